// Byte-string search: plain search, delimited copies, caseless compare,
// repetition, compiled (Boyer-Moore) search strings and studied subjects.
#ifndef QUON_STRSEARCH_H
#define QUON_STRSEARCH_H

#include "value/sv.h"

// Fields of a compiled search string (a value of type PVGV with VALID set).
#define BmPREVIOUS(sv) (((struct xpvgv *)SvANY(sv))->xnv_u.xbm_s.xbm_previous)
#define BmFLAGS(sv) (((struct xpvgv *)SvANY(sv))->xnv_u.xbm_s.xbm_flags)
#define BmRARE(sv) (((struct xpvgv *)SvANY(sv))->xnv_u.xbm_s.xbm_rare)
#define BmUSEFUL(sv) (((struct xpvgv *)SvANY(sv))->xiv_u.xivu_i32)
#define SvVALID(sv) (SvFLAGS(sv) & SVpbm_VALID)
#define SvTAIL(sv) ((SvFLAGS(sv) & (SVpbm_VALID | SVpbm_TAIL)) == (SVpbm_VALID | SVpbm_TAIL))
#define FBMcf_TAIL_DOLLAR 1
#define FBMcf_TAIL_DOLLARM 2
#define FBMcf_TAIL_Z 4
#define FBMcf_TAIL_z 8
#define FBMcf_TAIL (FBMcf_TAIL_DOLLAR | FBMcf_TAIL_DOLLARM | FBMcf_TAIL_Z | FBMcf_TAIL_z)
#define FBMrf_MULTILINE 1

extern "C" {
extern const U8 QN_fold[256];
extern U8 QN_fold_locale[256];
extern const U8 QN_freq[256];

char *Quon_instr(const char *big, const char *little);
char *Quon_ninstr(const char *big, const char *bigend, const char *little, const char *lend);
char *Quon_rninstr(const char *big, const char *bigend, const char *little, const char *lend);
char *Quon_delimcpy(char *to, const char *toend, const char *from, const char *fromend, int delim, I32 *retlen);
I32 Quon_ibcmp(const char *a, const char *b, I32 len);
I32 Quon_ibcmp_locale(const char *a, const char *b, I32 len);
void Quon_repeatcpy(char *to, const char *from, STRLEN len, IV count);
void Quon_fbm_compile(SV *sv, U32 flags);
char *Quon_fbm_instr(unsigned char *big, unsigned char *bigend, SV *littlestr, U32 flags);
char *Quon_screaminstr(SV *bigstr, SV *littlestr, SSize_t start_shift, SSize_t end_shift, SSize_t *old_posp, I32 last);
}

// The first place of little (llen bytes, at least one) in big..bigend:
// each place its first byte stands is found by the library's byte search
// and then compared whole. Inline for callers that search short strings
// often (index); Quon_ninstr is this with the empty string handled.
static inline const char *ninstr_bytes(const char *big, const char *bigend, const char *little, size_t llen) {
  if ((size_t)(bigend - big) < llen) return nullptr;
  const char *const last = bigend - llen;
  for (const char *p = big; p <= last; ++p) {
    p = (const char *)memchr(p, *little, (size_t)(last - p) + 1);
    if (!p) return nullptr;
    if (memcmp(p, little, llen) == 0) return p;
  }
  return nullptr;
}

#endif
