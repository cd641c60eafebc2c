// Byte-string search primitives shared by the operators, the lexer and the
// pattern engine.
#include <emmintrin.h>

#include "quon.h"

extern "C" {
const U8 QN_fold[256] = {
#define F(c) ((c) >= 'A' && (c) <= 'Z' ? (c) + 32 : (c) >= 'a' && (c) <= 'z' ? (c) - 32 : (c))
#define R4(b) F(b), F(b + 1), F(b + 2), F(b + 3)
#define R16(b) R4(b), R4(b + 4), R4(b + 8), R4(b + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
};
U8 QN_fold_locale[256] = {
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R4
#undef F
};

// How common each byte is in text: higher is more common.
const U8 QN_freq[256] = {
    1,   2,   84,  151, 154, 155, 156, 157, 165, 246, 250, 3,   158, 7,   18,  29,
    40,  51,  62,  73,  85,  96,  107, 118, 129, 140, 147, 148, 149, 150, 152, 153,
    255, 182, 224, 205, 174, 176, 180, 217, 233, 232, 236, 187, 235, 228, 234, 226,
    222, 219, 211, 195, 188, 193, 185, 184, 191, 183, 201, 229, 181, 220, 194, 162,
    163, 208, 186, 202, 200, 218, 198, 179, 178, 214, 166, 170, 207, 199, 209, 206,
    204, 160, 212, 216, 215, 192, 175, 173, 243, 172, 161, 190, 203, 189, 164, 230,
    167, 248, 227, 244, 242, 255, 241, 231, 240, 253, 169, 210, 245, 237, 249, 247,
    239, 168, 252, 251, 254, 238, 223, 221, 213, 225, 177, 197, 171, 196, 159, 4,
    5,   6,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  19,  20,  21,  22,
    23,  24,  25,  26,  27,  28,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,
    41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  52,  53,  54,  55,  56,  57,
    58,  59,  60,  61,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  74,  75,
    76,  77,  78,  79,  80,  81,  82,  83,  86,  87,  88,  89,  90,  91,  92,  93,
    94,  95,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 141, 142, 143, 144, 145, 146,
};
}

// ---- Plain search ----

extern "C" char *Quon_instr(const char *big, const char *little) {
  if (!little || !*little) return (char *)big;
  const size_t llen = strlen(little);
  for (; *big; ++big) {
    if (*big != *little) continue;
    if (strncmp(big, little, llen) == 0) return (char *)big;
  }
  return nullptr;
}

extern "C" char *Quon_ninstr(const char *big, const char *bigend, const char *little, const char *lend) {
  if (little >= lend) return (char *)big;
  return (char *)ninstr_bytes(big, bigend, little, (size_t)(lend - little));
}

extern "C" char *Quon_rninstr(const char *big, const char *bigend, const char *little, const char *lend) {
  if (little >= lend) return (char *)bigend;
  const size_t llen = (size_t)(lend - little);
  if ((size_t)(bigend - big) < llen) return nullptr;
  for (const char *p = bigend - llen;; --p) {
    if (*p == *little && memcmp(p, little, llen) == 0) return (char *)p;
    if (p == big) break;
  }
  return nullptr;
}

extern "C" char *Quon_delimcpy(char *to, const char *toend, const char *from, const char *fromend, int delim,
                              I32 *retlen) {
  I32 count = 0;
  for (; from < fromend; ++from, ++count) {
    if (*from == '\\') {
      // A backslash before the delimiter is dropped; before anything else
      // it is copied with the byte after it. A backslash ending the range
      // is copied alone.
      if (from + 1 >= fromend) {
        if (to < toend) *to++ = *from;
        continue;
      }
      if (from[1] != delim) {
        if (to < toend) *to++ = *from;
        ++count;
      }
      ++from;
    } else if (*from == delim) {
      break;
    }
    if (to < toend) *to++ = *from;
  }
  if (to < toend) *to = '\0';
  *retlen = count;
  return (char *)from;
}

static I32 S_ibcmp_with(const U8 *table, const char *a, const char *b, I32 len) {
  const U8 *pa = (const U8 *)a;
  const U8 *pb = (const U8 *)b;
  for (I32 i = 0; i < len; ++i)
    if (pa[i] != pb[i] && pa[i] != table[pb[i]]) return 1;
  return 0;
}

extern "C" I32 Quon_ibcmp(const char *a, const char *b, I32 len) { return S_ibcmp_with(QN_fold, a, b, len); }

extern "C" I32 Quon_ibcmp_locale(const char *a, const char *b, I32 len) {
  return S_ibcmp_with(QN_fold_locale, a, b, len);
}

extern "C" void Quon_repeatcpy(char *to, const char *from, STRLEN len, IV count) {
  if (count <= 0) return;
  if (len == 1) {
    memset(to, *from, (size_t)count);
    return;
  }
  char *const start = to;
  IV copies = count < 4 ? count : 4;
  for (IV i = 0; i < copies; ++i) {
    memcpy(to, from, len);
    to += len;
  }
  // Double the filled area while that stays within the count.
  while (copies <= count / 2) {
    memcpy(to, start, (size_t)copies * len);
    to += (size_t)copies * len;
    copies *= 2;
  }
  if (copies < count) memcpy(to, start, (size_t)(count - copies) * len);
}

// ---- Compiled search strings ----

extern "C" void Quon_fbm_compile(SV *sv, U32 flags) {
  if (flags & FBMcf_TAIL) {
    MAGIC *cache = SvMAGICAL(sv) ? Quon_mg_find(sv, QUON_MAGIC_utf8) : nullptr;
    Quon_sv_catpvn_flags(sv, "\n", 1, SV_GMAGIC);
    if (cache && cache->mg_len >= 0) ++cache->mg_len;
  }
  STRLEN len;
  const U32 plain_mask = SVf_POK | SVf_ROK | SVf_READONLY | SVf_FAKE;
  const char *s = (SvFLAGS(sv) & plain_mask) == SVf_POK
                      ? (len = SvCUR(sv), SvPVX(sv))
                      : Quon_sv_pvn_force_flags(sv, &len, SV_GMAGIC | SV_MUTABLE_RETURN);
  if (len == 0) return;
  if (SvTYPE(sv) < SVt_PVGV) Quon_sv_upgrade(sv, SVt_PVGV);
  SvFLAGS(sv) |= SVpbm_VALID;
  SvFLAGS(sv) &= ~(U32)(SVpbm_TAIL | SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK);

  if (len >= 3) {
    const STRLEN m = len < 255 ? len : 255;
    U8 *table = (U8 *)Quon_sv_grow(sv, len + 257) + len + 1;
    s = SvPVX(sv);
    memset(table, (int)m, 256);
    const U8 *p = (const U8 *)s + len - 1;
    for (STRLEN dist = 0; dist < m; ++dist, --p)
      if (table[*p] == m) table[*p] = (U8)dist;
  } else {
    Quon_sv_grow(sv, len + 1);
    s = SvPVX(sv);
  }
  Quon_sv_magic(sv, nullptr, QUON_MAGIC_bm, nullptr, 0);

  U32 rarest = 0;
  U32 best = 256;
  for (STRLEN i = 0; i < len; ++i) {
    const U32 f = QN_freq[(U8)s[i]];
    if (f < best) {
      best = f;
      rarest = (U32)i;
    }
  }
  BmFLAGS(sv) = (U8)flags;
  BmRARE(sv) = (U8)s[rarest];
  BmPREVIOUS(sv) = rarest;
  BmUSEFUL(sv) = 100;
  if (flags & FBMcf_TAIL) SvFLAGS(sv) |= SVpbm_TAIL;
}

// Below this length a search compares its first and last bytes at sixteen
// places at a time, each candidate then checked whole; from it on the
// table's skips, which grow with the length, step further for the same work.
static const STRLEN WIDE_SEARCH_MAX = 12;

static inline bool S_same_middle(const U8 *c, const U8 *s, STRLEN n) {
  for (STRLEN i = 1; i + 1 < n; ++i)
    if (c[i] != s[i]) return false;
  return true;
}

static inline const U8 *S_first_of(unsigned bits, const U8 *at, const U8 *s, STRLEN n) {
  while (bits) {
    const U8 *const c = at + __builtin_ctz(bits);
    if (S_same_middle(c, s, n)) return c;
    bits &= bits - 1;
  }
  return nullptr;
}

// The leftmost place of the n bytes at s (2 <= n, have >= n) in big.
static const U8 *S_find_short(const U8 *big, const U8 *bigend, const U8 *s, STRLEN n) {
  const STRLEN places = (STRLEN)(bigend - big) - n + 1;
  if (places < 16) {
    for (const U8 *c = big, *last = big + places; c < last; ++c)
      if (c[0] == s[0] && c[n - 1] == s[n - 1] && S_same_middle(c, s, n)) return c;
    return nullptr;
  }
  const __m128i first = _mm_set1_epi8((char)s[0]);
  const __m128i last = _mm_set1_epi8((char)s[n - 1]);
  auto bits_at = [&](const U8 *c) {
    const __m128i a = _mm_loadu_si128((const __m128i *)c);
    const __m128i b = _mm_loadu_si128((const __m128i *)(c + n - 1));
    return (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last)));
  };
  const U8 *c = big;
  const U8 *const end = big + places;
  for (; end - c >= 16; c += 16)
    if (const unsigned bits = bits_at(c))
      if (const U8 *found = S_first_of(bits, c, s, n)) return found;
  if (c == end) return nullptr;
  // The places left are the last of one more block that ends at the end;
  // those it shares with the block before were tried.
  const U8 *const back = end - 16;
  return S_first_of(bits_at(back) >> (c - back) << (c - back), back, s, n);
}

extern "C" char *Quon_fbm_instr(unsigned char *big, unsigned char *bigend, SV *littlestr, U32 flags) {
  STRLEN n;
  const U8 *s = (const U8 *)(SvPOK(littlestr) ? (n = SvCUR(littlestr), SvPVX(littlestr))
                                              : Quon_sv_2pv_flags(littlestr, &n, SV_GMAGIC | SV_CONST_RETURN));
  const bool tail = SvTAIL(littlestr);
  const bool anchored_only = tail && !(flags & FBMrf_MULTILINE);
  const STRLEN have = (STRLEN)(bigend - big);

  if (have < n) {
    if (tail && have == n - 1 && (n == 1 || (big[0] == s[0] && memcmp(big + 1, s + 1, n - 2) == 0)))
      return (char *)big;
    return nullptr;
  }
  if (n == 0) return (char *)big;
  if (n == 1) {
    if (anchored_only) return (char *)(bigend[-1] == '\n' ? bigend - 1 : bigend);
    const U8 *p = (const U8 *)memchr(big, s[0], have);
    if (p) return (char *)p;
    return tail ? (char *)bigend : nullptr;
  }
  if (n == 2) {
    if (anchored_only) {
      if (bigend[-1] == '\n' && bigend[-2] == s[0]) return (char *)(bigend - 2);
      if (bigend[-1] == s[0]) return (char *)(bigend - 1);
      return nullptr;
    }
    if (const U8 *found = S_find_short(big, bigend, s, 2)) return (char *)found;
    return tail && bigend[-1] == s[0] ? (char *)(bigend - 1) : nullptr;
  }
  if (anchored_only) {
    const U8 *p = bigend - n;
    if (p >= big && bigend[-1] == '\n' && p[0] == s[0] && memcmp(p + 1, s + 1, n - 2) == 0) return (char *)p;
    if (p[1] == s[0] && memcmp(p + 2, s + 1, n - 2) == 0) return (char *)(p + 1);
    return nullptr;
  }
  if (!SvVALID(littlestr)) return Quon_ninstr((char *)big, (char *)bigend, (const char *)s, (const char *)s + n);

  const U8 *table = s + n + 1;
  const STRLEN k = n - 1;
  const U8 *probe = big + k;
  if (n < WIDE_SEARCH_MAX) {
    if (const U8 *found = S_find_short(big, bigend, s, n)) return (char *)found;
    probe = bigend;
  }
  while (probe < bigend) {
    const U8 skip = table[*probe];
    if (skip) {
      probe += skip;
      continue;
    }
    STRLEN i = k;
    while (i > 0 && probe[-(ptrdiff_t)(k - i + 1)] == s[i - 1]) --i;
    if (i == 0) return (char *)(probe - k);
    ++probe;
  }
  if (probe == bigend && (BmFLAGS(littlestr) & FBMcf_TAIL) && memcmp(bigend - k, s, k) == 0)
    return (char *)(bigend - k);
  return nullptr;
}

// ---- Studied subjects ----

static char *S_scream_tail(SV *bigstr, SV *littlestr, SSize_t end_shift) {
  if (!SvTAIL(littlestr) || end_shift > 0) return nullptr;
  const char *big = SvPVX(bigstr);
  const char *bigend = big + SvCUR(bigstr);
  const STRLEN llen = SvCUR(littlestr);
  if (llen == 1) return (char *)bigend;
  const char *p = bigend - (llen - 1);
  if (p >= big && memcmp(p, SvPVX(littlestr), llen - 1) == 0) return (char *)p;
  return nullptr;
}

extern "C" char *Quon_screaminstr(SV *bigstr, SV *littlestr, SSize_t start_shift, SSize_t end_shift,
                                  SSize_t *old_posp, I32 last) {
  const SSize_t previous = (SSize_t)BmPREVIOUS(littlestr);
  const U8 rare = BmRARE(littlestr);
  const STRLEN llen = SvCUR(littlestr);
  const U8 *little = (const U8 *)SvPVX(littlestr);
  const U8 *big = (const U8 *)SvPVX(bigstr);
  // A "\n" that ends the search string may also match the subject's end.
  const bool may_tail = rare == '\n' && (STRLEN)previous == llen - 1;

  // Positions are those of the rare byte; a chain step that lands on 0
  // ends the chain.
  SSize_t pos = *old_posp == -1 ? QN_screamfirst[rare] : *old_posp + QN_screamnext[*old_posp];
  const bool none = *old_posp == -1 ? pos < 0 : pos == 0;
  if (none) return may_tail ? S_scream_tail(bigstr, littlestr, end_shift) : nullptr;
  const SSize_t stop = previous + (SSize_t)SvCUR(bigstr) - (SSize_t)llen - end_shift + 1;
  if (previous + start_shift > stop) return nullptr;
  while (pos < previous + start_shift) {
    pos += QN_screamnext[pos];
    if (pos == 0) return may_tail ? S_scream_tail(bigstr, littlestr, end_shift) : nullptr;
  }
  bool found = false;
  while (pos < stop) {
    const U8 *candidate = big + pos - previous;
    if (candidate[0] == little[0] && memcmp(candidate + 1, little + 1, llen - 1) == 0) {
      *old_posp = pos;
      if (!last) return (char *)candidate;
      found = true;
    }
    pos += QN_screamnext[pos];
    if (pos == 0) break;
  }
  if (last && found) return (char *)(big + *old_posp - previous);
  return S_scream_tail(bigstr, littlestr, end_shift);
}
