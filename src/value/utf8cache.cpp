// Byte and character lengths of values and the per-value cache of UTF-8
// offsets.
//
// The cache is 'w' magic: its length field is the string's length in
// characters (-1: not counted yet); its pointer is NULL or four offsets,
// upper character, upper byte, lower character, lower byte. An upper byte
// offset of 0 means no pair is known, a lower one of 0 that only the upper
// pair is; with both, the upper pair has the larger byte offset. Any
// assignment runs the set handler, which forgets everything.
#include <utility>

#include "quon.h"

enum { S_UPPER_CHAR, S_UPPER_BYTE, S_LOWER_CHAR, S_LOWER_BYTE };

static bool S_is_continuation(U8 c) { return (c & 0xC0) == 0x80; }

static bool S_cache_allowed(const SV *sv) { return QN_utf8cache && !SvREADONLY(sv); }

static MAGIC *S_find_cache(SV *sv) {
  return SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? Quon_mg_find(sv, QUON_MAGIC_utf8) : nullptr;
}

// Before a cache mismatch is reported, the cache is switched off for the
// rest of the scope, so that formatting the value cannot consult it again.
[[noreturn]] static void S_cache_panic(const char *func, STRLEN cached, STRLEN real, SV *sv) {
  Quon_save_I8(&QN_utf8cache);
  QN_utf8cache = 0;
  Quon_croak("panic: %s cache %lu real %lu for %-p", func, (unsigned long)cached, (unsigned long)real, sv);
}

// The string of a value for measuring: its own buffer when it has one.
static const U8 *S_string_of(SV *sv, STRLEN *len) {
  if (SvPOK(sv)) {
    *len = SvCUR(sv);
    return (const U8 *)SvPVX(sv);
  }
  return (const U8 *)Quon_sv_2pv_flags(sv, len, SV_GMAGIC | SV_CONST_RETURN);
}

// ---- Walking ----

// Bytes taken by n characters from start, never past end.
static STRLEN S_sv_pos_u2b_forwards(const U8 *start, const U8 *end, STRLEN n) {
  const U8 *s = start;
  while (n-- && s < end) s += QN_utf8skip[*s];
  return s > end ? (STRLEN)(end - start) : (STRLEN)(s - start);
}

// One character back from s, not before floor.
static const U8 *S_step_back(const U8 *s, const U8 *floor) {
  --s;
  while (s > floor && S_is_continuation(*s)) --s;
  return s;
}

// Bytes from start to character n, end being character total. Walking back
// costs about twice as much per character as walking forwards.
static STRLEN S_sv_pos_u2b_midway(const U8 *start, const U8 *end, STRLEN n, STRLEN total) {
  if (n >= total) return (STRLEN)(end - start);
  if (n < 2 * (total - n)) return S_sv_pos_u2b_forwards(start, end, n);
  const U8 *s = end;
  for (STRLEN back = total - n; back && s > start; --back) s = S_step_back(s, start);
  return (STRLEN)(s - start);
}

// Characters from start to the byte position target, end being character
// total.
static STRLEN S_sv_pos_b2u_midway(const U8 *start, const U8 *target, const U8 *end, STRLEN total) {
  if ((STRLEN)(target - start) < 2 * (STRLEN)(end - target)) return Quon_utf8_length(start, target);
  const U8 *s = end;
  while (s > target && total) {
    s = S_step_back(s, target);
    --total;
  }
  return total;
}

// ---- Recording a pair ----

static float S_gap_squared(STRLEN a, STRLEN b) {
  const float gap = a > b ? (float)(a - b) : (float)(b - a);
  return gap * gap;
}

// The sum of the squared gaps between 0, the two byte offsets and the end.
static float S_layout_score(STRLEN b1, STRLEN b2, STRLEN len) {
  const STRLEN lo = b1 < b2 ? b1 : b2, hi = b1 < b2 ? b2 : b1;
  return S_gap_squared(lo, 0) + S_gap_squared(hi, lo) + S_gap_squared(len, hi);
}

static void S_store_pairs(STRLEN *cache, STRLEN c1, STRLEN b1, STRLEN c2, STRLEN b2) {
  if (b1 < b2) {
    std::swap(c1, c2);
    std::swap(b1, b2);
  }
  cache[S_UPPER_CHAR] = c1;
  cache[S_UPPER_BYTE] = b1;
  cache[S_LOWER_CHAR] = c2;
  cache[S_LOWER_BYTE] = b2;
}

// Keeps the two pairs that spread the known points most evenly over the
// string; a tie keeps the present layout.
static void S_choose_pairs(STRLEN *cache, STRLEN byte, STRLEN utf8, STRLEN blen) {
  const float present = S_layout_score(cache[S_LOWER_BYTE], cache[S_UPPER_BYTE], blen);
  const float keep_lower = S_layout_score(cache[S_LOWER_BYTE], byte, blen);
  const float keep_upper = S_layout_score(cache[S_UPPER_BYTE], byte, blen);
  const bool lower_wins = keep_lower <= keep_upper;
  if ((lower_wins ? keep_lower : keep_upper) >= present) return;
  if (lower_wins)
    S_store_pairs(cache, cache[S_LOWER_CHAR], cache[S_LOWER_BYTE], utf8, byte);
  else
    S_store_pairs(cache, cache[S_UPPER_CHAR], cache[S_UPPER_BYTE], utf8, byte);
}

static void S_utf8_mg_pos_cache_update(SV *sv, MAGIC **mgp, STRLEN byte, STRLEN utf8, STRLEN blen) {
  if (SvREADONLY(sv)) return;
  if (!*mgp) {
    *mgp = S_find_cache(sv);
    if (!*mgp) {
      *mgp = Quon_sv_magicext(sv, nullptr, QUON_MAGIC_utf8, &QN_vtbl_utf8, nullptr, 0);
      (*mgp)->mg_len = -1;
    }
  }
  STRLEN *cache = (STRLEN *)(*mgp)->mg_ptr;
  if (!cache) {
    Newxz(cache, 4, STRLEN);
    (*mgp)->mg_ptr = (char *)cache;
  }
  if (QN_utf8cache < 0 && SvPOKp(sv)) {
    const STRLEN real = Quon_utf8_length((const U8 *)SvPVX(sv), (const U8 *)SvPVX(sv) + byte);
    if (real != utf8) S_cache_panic("utf8_mg_pos_cache_update", utf8, real, sv);
  }
  if (!cache[S_UPPER_BYTE]) {
    cache[S_UPPER_CHAR] = utf8;
    cache[S_UPPER_BYTE] = byte;
  } else if (!cache[S_LOWER_BYTE]) {
    S_store_pairs(cache, cache[S_UPPER_CHAR], cache[S_UPPER_BYTE], utf8, byte);
  } else {
    S_choose_pairs(cache, byte, utf8, blen);
  }
}

// ---- Lengths ----

extern "C" STRLEN Quon_sv_len(SV *sv) {
  if (!sv) return 0;
  if (SvGMAGICAL(sv)) return (STRLEN)Quon_mg_length(sv);
  if (SvPOK(sv)) return SvCUR(sv);
  STRLEN len;
  Quon_sv_2pv_flags(sv, &len, SV_GMAGIC | SV_CONST_RETURN);
  return len;
}

extern "C" STRLEN Quon_sv_len_utf8(SV *sv) {
  if (!sv) return 0;
  if (SvGMAGICAL(sv)) return (STRLEN)Quon_mg_length(sv);
  STRLEN len;
  const U8 *s = S_string_of(sv, &len);
  if (!QN_utf8cache) return Quon_utf8_length(s, s + len);
  MAGIC *mg = SvMAGICAL(sv) ? S_find_cache(sv) : nullptr;
  if (mg && mg->mg_len != -1) {
    const STRLEN cached = (STRLEN)mg->mg_len;
    if (QN_utf8cache < 0) {
      const STRLEN real = Quon_utf8_length(s, s + len);
      if (real != cached) S_cache_panic("sv_len_utf8", cached, real, sv);
    }
    return cached;
  }
  const STRLEN count = Quon_utf8_length(s, s + len);
  // The length field is 32 bits wide: longer counts are not remembered.
  if (!SvREADONLY(sv) && count <= (STRLEN)INT32_MAX) {
    if (!mg) mg = S_find_cache(sv);
    if (!mg) mg = Quon_sv_magicext(sv, nullptr, QUON_MAGIC_utf8, &QN_vtbl_utf8, nullptr, 0);
    mg->mg_len = (I32)count;
  }
  return count;
}

// ---- Character offsets to bytes ----

// The byte offset of character uoffset, knowing that character uoffset0 is
// at byte boffset0; *mgp caches the 'w' record between calls.
static STRLEN S_sv_pos_u2b_cached(SV *sv, MAGIC **mgp, const U8 *start, const U8 *send, STRLEN uoffset,
                                  STRLEN uoffset0, STRLEN boffset0) {
  const STRLEN known_u = uoffset0, known_b = boffset0;
  bool found = false;
  STRLEN boffset = 0;
  if (S_cache_allowed(sv) && (*mgp || (*mgp = S_find_cache(sv)))) {
    const STRLEN *cache = (const STRLEN *)(*mgp)->mg_ptr;
    const I32 ulen = (*mgp)->mg_len;
    if (cache && cache[S_UPPER_BYTE]) {
      if (cache[S_UPPER_CHAR] == uoffset) return cache[S_UPPER_BYTE];
      if (cache[S_LOWER_BYTE] && cache[S_LOWER_CHAR] == uoffset) return cache[S_LOWER_BYTE];
      const U8 *far;
      STRLEN far_u;
      if (cache[S_UPPER_CHAR] < uoffset) {
        if (cache[S_UPPER_CHAR] > uoffset0) {
          uoffset0 = cache[S_UPPER_CHAR];
          boffset0 = cache[S_UPPER_BYTE];
        }
        far = send;
        far_u = ulen != -1 ? (STRLEN)ulen : 0;
      } else if (cache[S_LOWER_CHAR] < uoffset) {
        if (cache[S_LOWER_CHAR] > uoffset0) {
          uoffset0 = cache[S_LOWER_CHAR];
          boffset0 = cache[S_LOWER_BYTE];
        }
        far = start + cache[S_UPPER_BYTE];
        far_u = cache[S_UPPER_CHAR];
      } else {
        far = start + cache[S_LOWER_BYTE];
        far_u = cache[S_LOWER_CHAR];
      }
      if (far == send && ulen == -1)
        boffset = boffset0 + S_sv_pos_u2b_forwards(start + boffset0, send, uoffset - uoffset0);
      else
        boffset = boffset0 + S_sv_pos_u2b_midway(start + boffset0, far, uoffset - uoffset0, far_u - uoffset0);
      found = true;
    } else if (ulen != -1) {
      boffset = boffset0 + S_sv_pos_u2b_midway(start + boffset0, send, uoffset - uoffset0, (STRLEN)ulen - uoffset0);
      found = true;
    }
  }
  if (!found) boffset = boffset0 + S_sv_pos_u2b_forwards(start + boffset0, send, uoffset - uoffset0);
  if (found && QN_utf8cache < 0) {
    const STRLEN real = known_b + S_sv_pos_u2b_forwards(start + known_b, send, uoffset - known_u);
    if (real != boffset) S_cache_panic("sv_pos_u2b_cache", boffset, real, sv);
  }
  // An offset beyond the last character says nothing about the string.
  if (S_cache_allowed(sv) && start + boffset < send)
    S_utf8_mg_pos_cache_update(sv, mgp, boffset, uoffset, (STRLEN)(send - start));
  return boffset;
}

extern "C" STRLEN Quon_sv_pos_u2b_flags(SV *sv, STRLEN uoffset, STRLEN *lenp, U32 flags) {
  STRLEN len;
  const U8 *start = (const U8 *)(SvPOK(sv) ? (len = SvCUR(sv), SvPVX(sv)) : Quon_sv_2pv_flags(sv, &len, flags));
  if (!len) {
    if (lenp) *lenp = 0;
    return 0;
  }
  const U8 *send = start + len;
  MAGIC *mg = nullptr;
  const STRLEN boffset = S_sv_pos_u2b_cached(sv, &mg, start, send, uoffset, 0, 0);
  if (lenp) {
    const STRLEN bend = S_sv_pos_u2b_cached(sv, &mg, start, send, uoffset + *lenp, uoffset, boffset);
    *lenp = bend - boffset;
  }
  return boffset;
}

extern "C" void Quon_sv_pos_u2b(SV *sv, I32 *offsetp, I32 *lenp) {
  const STRLEN uoffset = *offsetp > 0 ? (STRLEN)*offsetp : 0;
  if (lenp) {
    STRLEN len = *lenp > 0 ? (STRLEN)*lenp : 0;
    *offsetp = (I32)Quon_sv_pos_u2b_flags(sv, uoffset, &len, SV_GMAGIC | SV_CONST_RETURN);
    *lenp = (I32)len;
  } else {
    *offsetp = (I32)Quon_sv_pos_u2b_flags(sv, uoffset, nullptr, SV_GMAGIC | SV_CONST_RETURN);
  }
}

// ---- Byte offsets to characters ----

// The character count up to byte, from the cache's pairs; *exact is set
// when a pair answered outright.
static STRLEN S_b2u_from_cache(const MAGIC *mg, const U8 *start, STRLEN byte, STRLEN blen, bool *exact) {
  const STRLEN *cache = (const STRLEN *)mg->mg_ptr;
  const U8 *target = start + byte;
  *exact = false;
  if (cache && cache[S_UPPER_BYTE]) {
    if (cache[S_UPPER_BYTE] == byte || (cache[S_LOWER_BYTE] && cache[S_LOWER_BYTE] == byte)) {
      *exact = true;
      return cache[S_UPPER_BYTE] == byte ? cache[S_UPPER_CHAR] : cache[S_LOWER_CHAR];
    }
    if (cache[S_UPPER_BYTE] < byte) {
      const U8 *from = start + cache[S_UPPER_BYTE];
      if (mg->mg_len == -1) return cache[S_UPPER_CHAR] + Quon_utf8_length(from, target);
      return cache[S_UPPER_CHAR] +
             S_sv_pos_b2u_midway(from, target, start + blen, (STRLEN)mg->mg_len - cache[S_UPPER_CHAR]);
    }
    if (cache[S_LOWER_BYTE] < byte)
      return cache[S_LOWER_CHAR] + S_sv_pos_b2u_midway(start + cache[S_LOWER_BYTE], target,
                                                       start + cache[S_UPPER_BYTE],
                                                       cache[S_UPPER_CHAR] - cache[S_LOWER_CHAR]);
    return S_sv_pos_b2u_midway(start, target, start + cache[S_LOWER_BYTE], cache[S_LOWER_CHAR]);
  }
  if (mg->mg_len != -1) return S_sv_pos_b2u_midway(start, target, start + blen, (STRLEN)mg->mg_len);
  return Quon_utf8_length(start, target);
}

extern "C" void Quon_sv_pos_b2u(SV *sv, I32 *offsetp) {
  if (!sv) return;
  STRLEN blen;
  const U8 *start = S_string_of(sv, &blen);
  if (*offsetp < 0 || (STRLEN)*offsetp > blen) Quon_croak("panic: sv_pos_b2u: bad byte offset");
  const STRLEN byte = (STRLEN)*offsetp;
  MAGIC *mg = S_cache_allowed(sv) ? S_find_cache(sv) : nullptr;
  STRLEN len;
  bool exact = false;
  if (mg) {
    len = S_b2u_from_cache(mg, start, byte, blen, &exact);
    if (QN_utf8cache < 0) {
      const STRLEN real = Quon_utf8_length(start, start + byte);
      if (real != len) S_cache_panic("sv_pos_b2u", len, real, sv);
    }
  } else {
    len = Quon_utf8_length(start, start + byte);
  }
  *offsetp = (I32)len;
  if (S_cache_allowed(sv) && !exact && byte) S_utf8_mg_pos_cache_update(sv, &mg, byte, len, blen);
}

