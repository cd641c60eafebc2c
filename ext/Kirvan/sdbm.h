// The sdbm hashed-file library: a key/value database of byte strings in
// two files, NAME.dir (a bitmap of page splits, 4096-byte blocks) and
// NAME.pag (1024-byte pages of key/value pairs). It uses only the system's
// file calls, malloc and errno; nothing of the interpreter.
#ifndef KIRVAN_SDBM_H
#define KIRVAN_SDBM_H

#include <cstdint>

#define SDBM_PAGE_SIZE 1024
#define SDBM_DIR_BLOCK_SIZE 4096
#define SDBM_PAIR_MAX 1008
#define SDBM_SPLTMAX 10
#define SDBM_ENTRIES_MAX 512

#define SDBM_READ_ONLY 0x1
#define SDBM_IO_ERROR 0x2

#define DBM_INSERT 0
#define DBM_REPLACE 1

// A key or value: bytes and their count. A null pointer is "none".
struct sdbm_item {
  char *dptr;
  int32_t dsize;
};

// One open database. Items that fetch and the scan return point into
// page_buf and stay valid until the next call on the handle.
struct sdbm_handle {
  int dir_fd;
  int page_fd;
  int flags;             // SDBM_READ_ONLY, SDBM_IO_ERROR
  int32_t dir_bits;      // directory bits that may be set
  int32_t cur_bit;       // directory node of the last page lookup
  int32_t hash_mask;     // 2^L - 1 for that node's depth L
  int32_t scan_page;     // page the key scan stands on
  int32_t scan_key;      // keys of that page the scan has returned
  int32_t page_no;       // page held in page_buf, -1 for none
  char page_buf[SDBM_PAGE_SIZE];
  int32_t dir_block_no;  // directory block held in dir_buf, -1 for none
  char dir_buf[SDBM_DIR_BLOCK_SIZE];
};

extern const sdbm_item sdbm_nullitem;

sdbm_handle *sdbm_open(const char *name, int flags, int mode);
sdbm_handle *sdbm_prep(const char *dirname, const char *pagname, int flags, int mode);
void sdbm_close(sdbm_handle *db);
sdbm_item sdbm_fetch(sdbm_handle *db, sdbm_item key);
int sdbm_exists(sdbm_handle *db, sdbm_item key);
int sdbm_store(sdbm_handle *db, sdbm_item key, sdbm_item value, int mode);
int sdbm_delete(sdbm_handle *db, sdbm_item key);
sdbm_item sdbm_firstkey(sdbm_handle *db);
sdbm_item sdbm_nextkey(sdbm_handle *db);
uint32_t sdbm_hash(const char *s, int32_t len);

// Operations on one page in memory.
bool sdbm__fitpair(const char *page, int32_t need);
void sdbm__putpair(char *page, sdbm_item key, sdbm_item value);
sdbm_item sdbm__getpair(char *page, sdbm_item key);
bool sdbm__exipair(const char *page, sdbm_item key);
bool sdbm__duppair(const char *page, sdbm_item key);
sdbm_item sdbm__getnkey(char *page, int k);
bool sdbm__delpair(char *page, sdbm_item key);
void sdbm__splpage(char *page, char *newpage, uint32_t sbit);
bool sdbm__chkpage(const char *page);

#endif
