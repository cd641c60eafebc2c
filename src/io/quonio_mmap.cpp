// The "mmap" layer: a buffering layer that reads regular files by mapping
// the rest of the file and letting readers consume it in place.
//
// The buffer is in one of three states: none, a mapping (read mode only) or
// a heap buffer. Writing, unreading bytes that are not the ones just read,
// and files that cannot be mapped use the heap buffer, which is kept aside
// in saved_buf while a mapping is in use and freed only on close or pop.
#include "quon.h"
#include "io/internal.h"

#include <sys/mman.h>
#include <sys/stat.h>

static inline QuonIOMmap *S_mmap(QuonIO *f) { return QuonIOSelf(f, QuonIOMmap); }

// Maps from the current position to the end of the file. 0 when mapped or
// when the caller must fall back to a heap buffer; -1 at end of file or
// when the file cannot be examined.
extern "C" int QuonIOMmap_map(QuonIO *f) {
  QuonIOMmap *m = S_mmap(f);
  QuonIOBuf *b = &m->base;
  if (!(b->base.flags & LAYERF_CANREAD)) return 0;
  struct stat st;
  const int code = fstat(Quon_QuonIO_fileno(f), &st);
  if (code != 0) return code;
  if (!S_ISREG(st.st_mode)) return 0;
  if (b->posn < 0 && b->base.next) b->posn = Quon_QuonIO_tell(QuonIONext(f));
  if (b->posn < 0) {
    // Without a known position there is nothing to map from.
    b->buf = nullptr;
    return 0;
  }
  if (st.st_size <= b->posn) {
    b->base.flags |= LAYERF_EOF | LAYERF_RDBUF;
    b->buf = nullptr;
    b->end = b->ptr;
    return -1;
  }
  const IV page = QN_mmap_page_size;
  if (page <= 0) Quon_croak("panic: bad pagesize %ld", (long)page);
  const Off_t offset = b->posn - b->posn % page;
  const Size_t len = (Size_t)(st.st_size - offset);
  void *addr = mmap(nullptr, len, PROT_READ, MAP_SHARED, Quon_QuonIO_fileno(f), (off_t)offset);
  if (addr == MAP_FAILED) {
    b->buf = nullptr;
    return 0;
  }
  b->base.flags &= ~(U32)LAYERF_EOF;
  b->base.flags |= LAYERF_RDBUF;
  m->map_base = (char *)addr;
  m->map_len = len;
  b->end = m->map_base + len;
  b->buf = b->ptr = m->map_base + (b->posn - offset);
  return 0;
}

// Drops the mapping and moves the layer below to the logical position.
extern "C" int QuonIOMmap_unmap(QuonIO *f) {
  QuonIOMmap *m = S_mmap(f);
  QuonIOBuf *b = &m->base;
  if (!m->map_len) return 0;
  int code = munmap(m->map_base, m->map_len);
  b->buf = m->map_base = nullptr;
  m->map_len = 0;
  if (b->base.next && Quon_QuonIO_seek(QuonIONext(f), b->posn, SEEK_SET) != 0) code = -1;
  b->ptr = b->end = b->buf;
  b->base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF);
  return code;
}

// Makes the heap buffer the current one: the one set aside, else a new one
// (or the one in use, which is then remembered).
static void S_use_heap_buffer(QuonIO *f) {
  QuonIOMmap *m = S_mmap(f);
  QuonIOBuf *b = &m->base;
  if (b->buf && b->buf == m->saved_buf) return;
  if (m->saved_buf) {
    b->buf = m->saved_buf;
    b->ptr = b->end = b->buf;
  } else {
    m->saved_buf = QuonIOBuf_get_base(f);
  }
}

extern "C" char *QuonIOMmap_get_base(QuonIO *f) {
  QuonIOMmap *m = S_mmap(f);
  QuonIOBuf *b = &m->base;
  if (b->buf && (b->base.flags & LAYERF_RDBUF)) return b->buf;
  if (b->buf) {
    m->saved_buf = b->buf;
    b->buf = nullptr;
  }
  QuonIOMmap_map(f);
  if (!m->map_len) b->buf = m->saved_buf;
  b->ptr = b->end = b->buf;
  return b->buf ? b->buf : QuonIOBuf_get_base(f);
}

extern "C" int QuonIOMmap_fill(QuonIO *f) {
  QuonIOBuf *b = &S_mmap(f)->base;
  int code = Quon_QuonIO_flush(f);
  if (code != 0) return code;
  if (!b->buf) {
    code = QuonIOMmap_map(f);
    if (code != 0) return code;
  }
  if (!(b->base.flags & LAYERF_RDBUF)) code = QuonIOBuf_fill(f);
  return code;
}

extern "C" int QuonIOMmap_flush(QuonIO *f) {
  QuonIOMmap *m = S_mmap(f);
  QuonIOBuf *b = &m->base;
  int code = QuonIOBuf_flush(f);
  if (m->map_len) {
    if (QuonIOMmap_unmap(f) != 0) code = -1;
  } else if (b->buf) {
    m->saved_buf = b->buf;
  }
  return code;
}

extern "C" SSize_t QuonIOMmap_write(QuonIO *f, const void *vbuf, Size_t count) {
  QuonIOMmap *m = S_mmap(f);
  // Dropping the mapping through a flush first accounts for the bytes
  // already read, so the data lands at the logical position.
  if (m->map_len && Quon_QuonIO_flush(f) != 0) return 0;
  S_use_heap_buffer(f);
  return QuonIOBuf_write(f, vbuf, count);
}

extern "C" SSize_t QuonIOMmap_unread(QuonIO *f, const void *vbuf, Size_t count) {
  QuonIOMmap *m = S_mmap(f);
  QuonIOBuf *b = &m->base;
  if (b->base.flags & LAYERF_WRBUF) Quon_QuonIO_flush(f);
  if (b->buf && (b->base.flags & LAYERF_RDBUF) && count <= (Size_t)(b->ptr - b->buf) &&
      memcmp(b->ptr - count, vbuf, count) == 0) {
    b->ptr -= count;
    b->base.flags &= ~(U32)LAYERF_EOF;
    return (SSize_t)count;
  }
  if (m->map_len) Quon_QuonIO_flush(f);
  S_use_heap_buffer(f);
  return QuonIOBuf_unread(f, vbuf, count);
}

// The heap buffer set aside is made current again so the buffering layer
// frees it.
static void S_reclaim_heap_buffer(QuonIOMmap *m) {
  QuonIOBuf *b = &m->base;
  if (m->saved_buf) {
    b->buf = m->saved_buf;
    m->saved_buf = nullptr;
    b->ptr = b->end = b->buf;
  }
}

extern "C" int QuonIOMmap_close(QuonIO *f) {
  QuonIOMmap *m = S_mmap(f);
  int code = Quon_QuonIO_flush(f);
  S_reclaim_heap_buffer(m);
  if (QuonIOBuf_close(f) != 0) code = -1;
  // Closing flushed again, which set the buffer aside once more before it
  // was freed.
  m->saved_buf = nullptr;
  return code;
}

// A pop without a close must neither free the mapping as if it were heap
// memory nor leak the buffer set aside.
extern "C" int QuonIOMmap_popped(QuonIO *f) {
  QuonIOMmap *m = S_mmap(f);
  if (m->map_len) QuonIOMmap_unmap(f);
  S_reclaim_heap_buffer(m);
  const int code = QuonIOBuf_popped(f);
  m->saved_buf = nullptr;
  return code;
}

extern "C" QuonIO *QuonIOMmap_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags) {
  return QuonIOBase_dup(f, o, param, flags);
}
