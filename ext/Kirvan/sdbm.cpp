// The sdbm database handle: opening, page lookup through the directory's
// tree of splits, fetch, store with page splitting, delete and the key
// scan. Every change is written to disk before the call returns.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sdbm.h"

const sdbm_item sdbm_nullitem = {nullptr, 0};

// Byte offsets were formed in 32-bit arithmetic: pages and directory
// blocks from these numbers on cannot be reached.
static const int64_t S_PAGE_LIMIT = 2097152;
static const int64_t S_BLOCK_LIMIT = 524288;
// Deepest node of the split tree: a hash has 32 bits, the masks 31.
static const int S_MAX_DEPTH = 31;

static inline uint32_t S_mask(int depth) { return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1; }

static bool S_bad(const sdbm_handle *db, sdbm_item key) { return !db || !key.dptr || key.dsize < 0; }

static bool S_seek(int fd, int64_t number, int64_t size, int64_t limit) {
  if (number < 0 || number >= limit) {
    errno = EINVAL;
    return false;
  }
  return lseek(fd, (off_t)(number * size), SEEK_SET) != (off_t)-1;
}

static bool S_write_page(sdbm_handle *db, const char *page, int64_t pageno) {
  return S_seek(db->page_fd, pageno, SDBM_PAGE_SIZE, S_PAGE_LIMIT) &&
         write(db->page_fd, page, SDBM_PAGE_SIZE) == SDBM_PAGE_SIZE;
}

sdbm_handle *sdbm_prep(const char *dirname, const char *pagname, int flags, int mode) {
  sdbm_handle *const db = (sdbm_handle *)malloc(sizeof(sdbm_handle));
  if (!db) {
    errno = ENOMEM;
    return nullptr;
  }
  db->flags = 0;
  db->hash_mask = 0;
  db->scan_page = 0;
  db->scan_key = 0;
  db->cur_bit = 0;
  // A write-only database could not find its pages.
  if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  if ((flags & O_ACCMODE) == O_RDONLY) db->flags = SDBM_READ_ONLY;
  db->page_fd = open(pagname, flags, mode);
  if (db->page_fd < 0) {
    free(db);
    return nullptr;
  }
  db->dir_fd = open(dirname, flags, mode);
  struct stat st;
  if (db->dir_fd < 0 || fstat(db->dir_fd, &st) < 0) {
    const int saved = errno;
    if (db->dir_fd >= 0) close(db->dir_fd);
    close(db->page_fd);
    free(db);
    errno = saved;
    return nullptr;
  }
  const int64_t bits = (int64_t)st.st_size * 8;
  db->dir_bits = bits > INT32_MAX ? INT32_MAX : (int32_t)bits;
  db->dir_block_no = st.st_size == 0 ? 0 : -1;
  db->page_no = -1;
  memset(db->page_buf, 0, sizeof db->page_buf);
  memset(db->dir_buf, 0, sizeof db->dir_buf);
  return db;
}

sdbm_handle *sdbm_open(const char *name, int flags, int mode) {
  if (!name || !*name) {
    errno = EINVAL;
    return nullptr;
  }
  const size_t n = strlen(name);
  char *const dirname = (char *)malloc(2 * (n + 5));
  if (!dirname) {
    errno = ENOMEM;
    return nullptr;
  }
  char *const pagname = dirname + n + 5;
  memcpy(dirname, name, n);
  memcpy(dirname + n, ".dir", 5);
  memcpy(pagname, name, n);
  memcpy(pagname + n, ".pag", 5);
  sdbm_handle *const db = sdbm_prep(dirname, pagname, flags, mode);
  const int saved = errno;
  free(dirname);
  errno = saved;
  return db;
}

void sdbm_close(sdbm_handle *db) {
  if (!db) {
    errno = EINVAL;
    return;
  }
  close(db->dir_fd);
  close(db->page_fd);
  free(db);
}

// Loads directory block b into dir_buf; a block past the end of the file
// reads as zeros.
static bool S_load_dir_block(sdbm_handle *db, int64_t block) {
  if (block == db->dir_block_no) return true;
  if (!S_seek(db->dir_fd, block, SDBM_DIR_BLOCK_SIZE, S_BLOCK_LIMIT)) return false;
  const ssize_t got = read(db->dir_fd, db->dir_buf, SDBM_DIR_BLOCK_SIZE);
  if (got < 0) return false;
  if (got < SDBM_DIR_BLOCK_SIZE) memset(db->dir_buf + got, 0, (size_t)(SDBM_DIR_BLOCK_SIZE - got));
  db->dir_block_no = (int32_t)block;
  return true;
}

// Directory bit d: 1 or 0, or -1 when its block cannot be read (the walk
// cannot tell then which page holds a key, so the lookup fails).
static int S_getdbit(sdbm_handle *db, int64_t d) {
  const int64_t byte = d / 8;
  if (!S_load_dir_block(db, byte / SDBM_DIR_BLOCK_SIZE)) return -1;
  return (db->dir_buf[byte % SDBM_DIR_BLOCK_SIZE] >> (d % 8)) & 1;
}

static bool S_setdbit(sdbm_handle *db, int64_t d) {
  const int64_t byte = d / 8;
  const int64_t block = byte / SDBM_DIR_BLOCK_SIZE;
  if (!S_load_dir_block(db, block)) return false;
  db->dir_buf[byte % SDBM_DIR_BLOCK_SIZE] |= (char)(1 << (d % 8));
  const int64_t bits = (block + 1) * SDBM_DIR_BLOCK_SIZE * 8;
  if (db->dir_bits < bits) db->dir_bits = bits > INT32_MAX ? INT32_MAX : (int32_t)bits;
  return S_seek(db->dir_fd, block, SDBM_DIR_BLOCK_SIZE, S_BLOCK_LIMIT) &&
         write(db->dir_fd, db->dir_buf, SDBM_DIR_BLOCK_SIZE) == SDBM_DIR_BLOCK_SIZE;
}

// Reads the page at the file position into page_buf. A short read (the
// end of the file, or a hole) leaves zeros, an empty page. A failed read
// or a page that fails the check leaves no page cached and an empty page
// in the buffer (so that nothing walks the damaged bytes) and gives -1;
// otherwise the result is the number of bytes read.
static ssize_t S_read_page(sdbm_handle *db) {
  const ssize_t got = read(db->page_fd, db->page_buf, SDBM_PAGE_SIZE);
  if (got >= 0 && got < SDBM_PAGE_SIZE) memset(db->page_buf + got, 0, (size_t)(SDBM_PAGE_SIZE - got));
  if (got < 0 || !sdbm__chkpage(db->page_buf)) {
    memset(db->page_buf, 0, SDBM_PAGE_SIZE);
    db->page_no = -1;
    return -1;
  }
  return got;
}

// Finds the page of hash h through the split tree and loads it.
static bool S_getpage(sdbm_handle *db, uint32_t h) {
  int64_t d = 0;
  int depth = 0;
  while (d < db->dir_bits && depth < S_MAX_DEPTH) {
    const int bit = S_getdbit(db, d);
    if (bit < 0) return false;
    if (!bit) break;
    d = (h & (1u << depth)) ? 2 * d + 2 : 2 * d + 1;
    ++depth;
  }
  db->cur_bit = d > INT32_MAX ? INT32_MAX : (int32_t)d;
  db->hash_mask = (int32_t)S_mask(depth);
  const int64_t pageno = h & S_mask(depth);
  if (pageno == db->page_no) return true;
  if (!S_seek(db->page_fd, pageno, SDBM_PAGE_SIZE, S_PAGE_LIMIT)) return false;
  if (S_read_page(db) < 0) return false;
  db->page_no = (int32_t)pageno;
  return true;
}

static sdbm_item S_io_error(sdbm_handle *db) {
  db->flags |= SDBM_IO_ERROR;
  return sdbm_nullitem;
}

sdbm_item sdbm_fetch(sdbm_handle *db, sdbm_item key) {
  if (S_bad(db, key)) {
    errno = EINVAL;
    return sdbm_nullitem;
  }
  if (!S_getpage(db, sdbm_hash(key.dptr, key.dsize))) return S_io_error(db);
  return sdbm__getpair(db->page_buf, key);
}

int sdbm_exists(sdbm_handle *db, sdbm_item key) {
  if (S_bad(db, key)) {
    errno = EINVAL;
    return -1;
  }
  if (!S_getpage(db, sdbm_hash(key.dptr, key.dsize))) {
    S_io_error(db);
    return -1;
  }
  return sdbm__exipair(db->page_buf, key) ? 1 : 0;
}

// Splits the current page until a pair of `need` bytes fits on the side
// of hash h; new pages reach the disk before the directory leads to them.
static bool S_makroom(sdbm_handle *db, uint32_t h, int32_t need) {
  char newpage[SDBM_PAGE_SIZE];
  for (int pass = 0; pass < SDBM_SPLTMAX; ++pass) {
    const uint32_t mask = (uint32_t)db->hash_mask;
    if (mask >= 0x7FFFFFFFu) return false;
    const uint32_t sbit = mask + 1;
    sdbm__splpage(db->page_buf, newpage, sbit);
    const int64_t newp = (int64_t)((h & mask) | sbit);
    if (h & sbit) {
      if (!S_write_page(db, db->page_buf, db->page_no)) return false;
      db->page_no = (int32_t)(newp < INT32_MAX ? newp : INT32_MAX);
      memcpy(db->page_buf, newpage, SDBM_PAGE_SIZE);
    } else if (!S_write_page(db, newpage, newp)) {
      return false;
    }
    if (!S_setdbit(db, db->cur_bit)) return false;
    if (sdbm__fitpair(db->page_buf, need)) return true;
    db->cur_bit = 2 * db->cur_bit + ((h & sbit) ? 2 : 1);
    db->hash_mask = (int32_t)(mask | sbit);
    if (!S_write_page(db, db->page_buf, db->page_no)) return false;
  }
  static const char message[] = "sdbm: cannot insert after SPLTMAX attempts.\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  return false;
}

// Whether a store or delete may change the database: a valid handle and
// key, opened for writing.
static bool S_writable(const sdbm_handle *db, sdbm_item key) {
  if (S_bad(db, key)) {
    errno = EINVAL;
    return false;
  }
  if (db->flags & SDBM_READ_ONLY) {
    errno = EPERM;
    return false;
  }
  return true;
}

int sdbm_store(sdbm_handle *db, sdbm_item key, sdbm_item value, int mode) {
  if (!S_writable(db, key)) return -1;
  const int64_t need = (int64_t)key.dsize + value.dsize;
  if (need < 0 || need > SDBM_PAIR_MAX || value.dsize < 0 || (value.dsize > 0 && !value.dptr)) {
    errno = EINVAL;
    return -1;
  }
  const uint32_t h = sdbm_hash(key.dptr, key.dsize);
  if (!S_getpage(db, h)) {
    S_io_error(db);
    return -1;
  }
  if (mode == DBM_REPLACE)
    (void)sdbm__delpair(db->page_buf, key);
  else if (sdbm__duppair(db->page_buf, key))
    return 1;
  if (!sdbm__fitpair(db->page_buf, (int32_t)need) && !S_makroom(db, h, (int32_t)need)) {
    S_io_error(db);
    return -1;
  }
  sdbm__putpair(db->page_buf, key, value);
  if (!S_write_page(db, db->page_buf, db->page_no)) {
    S_io_error(db);
    return -1;
  }
  return 0;
}

int sdbm_delete(sdbm_handle *db, sdbm_item key) {
  if (!S_writable(db, key)) return -1;
  if (!S_getpage(db, sdbm_hash(key.dptr, key.dsize))) {
    S_io_error(db);
    return -1;
  }
  if (!sdbm__delpair(db->page_buf, key)) return -1;
  if (!S_write_page(db, db->page_buf, db->page_no)) {
    S_io_error(db);
    return -1;
  }
  return 0;
}

// One step of the key scan: the next key of the current page, else the
// first key of the next page; the end of the page file ends the scan.
static sdbm_item S_getnext(sdbm_handle *db) {
  // A fetch or store between two steps may have loaded another page into
  // the buffer: the scan goes on over its own page.
  if (db->page_no != db->scan_page) {
    if (!S_seek(db->page_fd, db->scan_page, SDBM_PAGE_SIZE, S_PAGE_LIMIT) || S_read_page(db) < 0) {
      db->page_no = -1;
      return S_io_error(db);
    }
    db->page_no = db->scan_page;
  }
  for (;;) {
    ++db->scan_key;
    const sdbm_item key = sdbm__getnkey(db->page_buf, db->scan_key);
    if (key.dptr) return key;
    db->scan_key = 0;
    ++db->scan_page;
    db->page_no = db->scan_page;
    if (!S_seek(db->page_fd, db->scan_page, SDBM_PAGE_SIZE, S_PAGE_LIMIT)) {
      db->page_no = -1;
      return S_io_error(db);
    }
    // Reading no bytes at all is the end of the page file.
    if (S_read_page(db) <= 0) {
      db->page_no = -1;
      return S_io_error(db);
    }
  }
}

sdbm_item sdbm_firstkey(sdbm_handle *db) {
  if (!db) {
    errno = EINVAL;
    return sdbm_nullitem;
  }
  if (!S_seek(db->page_fd, 0, SDBM_PAGE_SIZE, S_PAGE_LIMIT) || S_read_page(db) < 0) {
    db->page_no = -1;
    return S_io_error(db);
  }
  db->page_no = 0;
  db->scan_page = 0;
  db->scan_key = 0;
  return S_getnext(db);
}

sdbm_item sdbm_nextkey(sdbm_handle *db) {
  if (!db) {
    errno = EINVAL;
    return sdbm_nullitem;
  }
  return S_getnext(db);
}
