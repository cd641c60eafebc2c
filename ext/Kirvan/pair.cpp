// Pages of the sdbm library. A page is 1024 bytes: a 16-bit entry count n,
// then n 16-bit offsets (host byte order), then free room, then the
// entries packed down from the end. Entry k runs from offset k up to
// offset k-1 (1024 for k = 1); odd entries are keys, even ones the value
// of the key before them.
#include <cstring>

#include "sdbm.h"

static inline int S_word(const char *page, int i) {
  int16_t w;
  memcpy(&w, page + 2 * i, 2);
  return w;
}

static inline void S_set_word(char *page, int i, int v) {
  const int16_t w = (int16_t)v;
  memcpy(page + 2 * i, &w, 2);
}

// The lowest entry offset: where the next entry's bytes end.
static inline int S_low(const char *page) {
  const int n = S_word(page, 0);
  return n > 0 ? S_word(page, n) : SDBM_PAGE_SIZE;
}

bool sdbm__fitpair(const char *page, int32_t need) {
  const int n = S_word(page, 0);
  const int32_t room = S_low(page) - 2 * (n + 1);
  return room >= need + 4;
}

void sdbm__putpair(char *page, sdbm_item key, sdbm_item value) {
  const int n = S_word(page, 0);
  int off = S_low(page);
  off -= key.dsize;
  memcpy(page + off, key.dptr, (size_t)key.dsize);
  S_set_word(page, n + 1, off);
  off -= value.dsize;
  memcpy(page + off, value.dptr, (size_t)value.dsize);
  S_set_word(page, n + 2, off);
  S_set_word(page, 0, n + 2);
}

// The entry number of the key on the page, or 0.
static int S_seepair(const char *page, int n, const char *key, int32_t size) {
  int prev = SDBM_PAGE_SIZE;
  for (int i = 1; i < n; i += 2) {
    const int off = S_word(page, i);
    if (prev - off == size && memcmp(key, page + off, (size_t)size) == 0) return i;
    prev = S_word(page, i + 1);
  }
  return 0;
}

sdbm_item sdbm__getpair(char *page, sdbm_item key) {
  const int n = S_word(page, 0);
  if (n == 0) return sdbm_nullitem;
  const int i = S_seepair(page, n, key.dptr, key.dsize);
  if (i == 0) return sdbm_nullitem;
  sdbm_item value;
  value.dptr = page + S_word(page, i + 1);
  value.dsize = S_word(page, i) - S_word(page, i + 1);
  return value;
}

bool sdbm__exipair(const char *page, sdbm_item key) {
  const int n = S_word(page, 0);
  return n != 0 && S_seepair(page, n, key.dptr, key.dsize) != 0;
}

bool sdbm__duppair(const char *page, sdbm_item key) { return sdbm__exipair(page, key); }

sdbm_item sdbm__getnkey(char *page, int k) {
  const int n = S_word(page, 0);
  const int i = 2 * k - 1;
  if (n == 0 || i > n) return sdbm_nullitem;
  const int top = i == 1 ? SDBM_PAGE_SIZE : S_word(page, i - 1);
  sdbm_item key;
  key.dptr = page + S_word(page, i);
  key.dsize = top - S_word(page, i);
  return key;
}

bool sdbm__delpair(char *page, sdbm_item key) {
  const int n = S_word(page, 0);
  if (n == 0) return false;
  const int i = S_seepair(page, n, key.dptr, key.dsize);
  if (i == 0) return false;
  if (i < n - 1) {
    // Move the data of the later entries up over the removed pair and
    // renumber their offsets; the pairs keep their order.
    const int top = i == 1 ? SDBM_PAGE_SIZE : S_word(page, i - 1);
    const int size = top - S_word(page, i + 1);
    const int dst = S_word(page, i + 1) + 0;
    const int src_low = S_word(page, n);
    memmove(page + src_low + size, page + src_low, (size_t)(dst - src_low));
    for (int k = i + 2; k <= n; ++k) S_set_word(page, k - 2, S_word(page, k) + size);
  }
  S_set_word(page, 0, n - 2);
  return true;
}

void sdbm__splpage(char *page, char *newpage, uint32_t sbit) {
  char copy[SDBM_PAGE_SIZE];
  memcpy(copy, page, SDBM_PAGE_SIZE);
  memset(page, 0, SDBM_PAGE_SIZE);
  memset(newpage, 0, SDBM_PAGE_SIZE);
  const int n = S_word(copy, 0);
  int prev = SDBM_PAGE_SIZE;
  for (int i = 1; i < n; i += 2) {
    sdbm_item key, value;
    key.dptr = copy + S_word(copy, i);
    key.dsize = prev - S_word(copy, i);
    value.dptr = copy + S_word(copy, i + 1);
    value.dsize = S_word(copy, i) - S_word(copy, i + 1);
    prev = S_word(copy, i + 1);
    sdbm__putpair((sdbm_hash(key.dptr, key.dsize) & sbit) ? newpage : page, key, value);
  }
}

// A page read from disk is used only when its offsets describe entries
// that lie inside the page, above its offset table, each below the one
// before; so every later operation stays within the page.
bool sdbm__chkpage(const char *page) {
  const int n = S_word(page, 0);
  if (n < 0 || n > SDBM_ENTRIES_MAX || n % 2 != 0) return false;
  if (n == 0) return true;
  if (2 * (n + 1) > SDBM_PAGE_SIZE) return false;
  const int table_end = 2 * (n + 1);
  int prev = SDBM_PAGE_SIZE;
  for (int i = 1; i < n; i += 2) {
    const int koff = S_word(page, i);
    const int voff = S_word(page, i + 1);
    if (koff > prev || voff > prev || voff > koff || voff < table_end) return false;
    prev = voff;
  }
  return true;
}
