// The table walker: converts as far as the tables allow and says why it
// stopped; what to do about it is the caller's business.
#include "encengine.h"

#include <cstring>

int do_encode(const page_entry *page, const U8 *src, size_t *src_len, U8 *dst, size_t dst_size, size_t *dst_len,
              int approx, const U8 *term, size_t term_len) {
  // Output positions are offsets, so that a null destination only counts.
  const U8 *s = src;
  const U8 *const send = src + *src_len;
  const U8 *last = src;
  size_t d = 0, dlast = 0;
  int code = CONV_OK;
  const page_entry *const root = page;
  const page_entry *cur = page;
  while (s < send) {
    const U8 b = *s;
    const page_entry *e = cur;
    while (b > e->max) ++e;
    if (b < e->min || (e->slen & 0x7F) == 0 || ((e->slen & ENCODE_APPROX) && !approx)) {
      code = CONV_NOREP;
      break;
    }
    const size_t need = e->slen & 0x7F;
    if ((size_t)(send - s) < need) {
      code = CONV_PARTIAL;
      break;
    }
    if (e->dlen) {
      if (dst) {
        if (dst_size - d < e->dlen) {
          code = CONV_NOSPACE;
          break;
        }
        memcpy(dst + d, e->seq + (size_t)e->dlen * (b - e->min), e->dlen);
      }
      d += e->dlen;
    }
    cur = e->next ? e->next : root;
    ++s;
    if (need != 1) continue;
    if (approx && (e->slen & ENCODE_APPROX)) code = CONV_FALLBACK;
    last = s;
    if (term && dst && d - dlast == term_len && memcmp(dst + dlast, term, term_len) == 0) {
      code = CONV_FOUND_TERM;
      break;
    }
    dlast = d;
  }
  *src_len = (size_t)(last - src);
  *dst_len = d;
  return code;
}
