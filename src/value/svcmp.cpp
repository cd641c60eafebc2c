// String equality and ordering of values: byte-wise, aware of UTF-8 strings
// and of the encoding pragma, and by cached collation keys under the locale.
#include "quon.h"
#include "value/internal.h"

// False when there is no current op record. When true, the callers skip reconciling the encodings
// and compare the stored bytes as they are.
static inline bool S_under_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & 0x8); }

// A null value reads as the empty string of length 0. The pointer is borrowed, so callers never
// free it, and they test the UTF-8 flag only after this call, to see it as the conversion leaves
// it.
static inline const char *S_string_of(SV *sv, STRLEN *len) {
  if (!sv) {
    *len = 0;
    return "";
  }
  if (SvPOK(sv)) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  return Quon_sv_2pv_flags(sv, len, SV_GMAGIC | SV_CONST_RETURN);
}

static inline bool S_is_utf8(const SV *sv) { return sv && SvUTF8(sv); }

extern "C" I32 Quon_sv_eq(SV *sv1, SV *sv2) {
  // Two strings already held as strings, both bytes or both UTF-8: their
  // bytes decide, as below.
  const int held = S_sv_eq_held(sv1, sv2);
  // A negative result means undecided; 0 or 1 is the final answer.
  if (held >= 0) return held;
  // With one value on both sides, the second string conversion could overwrite the text the first
  // one returned, so the first result is kept in a mortal copy.
  if (sv1 && sv1 == sv2 && (SvFLAGS(sv1) & (SVf_READONLY | SVf_FAKE | SVs_GMG | SVf_ROK))) {
    // Get-magic and overloading run once per side.
    STRLEN len;
    const char *pv = S_string_of(sv1, &len);
    SV *const copy = Quon_sv_2mortal(Quon_newSVpvn(pv, len));
    if (SvUTF8(sv1)) SvUTF8_on(copy);
    sv1 = copy;
  }
  STRLEN cur1, cur2;
  const char *pv1 = S_string_of(sv1, &cur1);
  const char *pv2 = S_string_of(sv2, &cur2);
  char *owned = nullptr;
  // Empty strings skip this, as their lengths alone decide whatever the encoding.
  if (cur1 && cur2 && S_is_utf8(sv1) != S_is_utf8(sv2) && !S_under_bytes()) {
    if (QN_encoding) {
      SV *const bytes_side = Quon_newSVpvn(S_is_utf8(sv1) ? pv2 : pv1, S_is_utf8(sv1) ? cur2 : cur1);
      Quon_sv_recode_to_utf8(bytes_side, QN_encoding);
      const STRLEN len = SvCUR(bytes_side);
      const I32 eq = (S_is_utf8(sv1) ? cur1 : cur2) == len &&
                     memcmp(S_is_utf8(sv1) ? pv1 : pv2, SvPVX(bytes_side), len) == 0;
      SvREFCNT_dec(bytes_side);
      return eq;
    }
    // The character side as bytes; a character above 0xFF matches no
    // byte string.
    bool is_utf8 = true;
    const bool first = S_is_utf8(sv1);
    // The conversion updates the length in place, which the final comparison relies on: UTF-8 C3
    // A9 shrinks from 2 bytes to 1 and then equals the byte string E9.
    STRLEN *const lenp = first ? &cur1 : &cur2;
    owned = (char *)Quon_bytes_from_utf8((const U8 *)(first ? pv1 : pv2), lenp, &is_utf8);
    if (is_utf8) return 0;
    (first ? pv1 : pv2) = owned;
  }
  const I32 eq = cur1 == cur2 && (pv1 == pv2 || memcmp(pv1, pv2, cur1) == 0);
  if (owned) Quon_safesysfree(owned);
  return eq;
}

// The byte ordering of two strings.
static I32 S_compare_bytes(const char *pv1, STRLEN cur1, const char *pv2, STRLEN cur2) {
  // Only the sign of memcmp is used, and a common prefix falls through to the lengths: "ab"
  // against "abc" ties over 2 bytes, then gives -1.
  if (!cur1) return cur2 ? -1 : 0;
  if (!cur2) return 1;
  const int r = memcmp(pv1, pv2, cur1 < cur2 ? cur1 : cur2);
  if (r) return r < 0 ? -1 : 1;
  return cur1 < cur2 ? -1 : cur1 > cur2 ? 1 : 0;
}

extern "C" I32 Quon_sv_cmp(SV *sv1, SV *sv2) {
  STRLEN cur1, cur2;
  const char *pv1 = S_string_of(sv1, &cur1);
  const char *pv2 = S_string_of(sv2, &cur2);
  if (!cur1 || !cur2) return S_compare_bytes(pv1, cur1, pv2, cur2);
  if (S_is_utf8(sv1) == S_is_utf8(sv2) || S_under_bytes()) return S_compare_bytes(pv1, cur1, pv2, cur2);
  const bool first_is_bytes = !S_is_utf8(sv1);
  if (QN_encoding) {
    SV *const copy = Quon_newSVpvn(first_is_bytes ? pv1 : pv2, first_is_bytes ? cur1 : cur2);
    Quon_sv_recode_to_utf8(copy, QN_encoding);
    const I32 r = first_is_bytes ? S_compare_bytes(SvPVX(copy), SvCUR(copy), pv2, cur2)
                                 : S_compare_bytes(pv1, cur1, SvPVX(copy), SvCUR(copy));
    SvREFCNT_dec(copy);
    return r;
  }
  // The byte side is widened, since characters above 0xFF have no byte form yet still need an
  // order. Byte E9 against U+0100 (C4 80) becomes C3 A9 and sorts first; raw bytes would say the
  // opposite.
  STRLEN len = first_is_bytes ? cur1 : cur2;
  U8 *const up = Quon_bytes_to_utf8((const U8 *)(first_is_bytes ? pv1 : pv2), &len);
  const I32 r = first_is_bytes ? S_compare_bytes((const char *)up, len, pv2, cur2)
                               : S_compare_bytes(pv1, cur1, (const char *)up, len);
  Quon_safesysfree(up);
  return r;
}

extern "C" char *Quon_sv_collxfrm(SV *sv, STRLEN *nxp) {
  MAGIC *mg = (SvFLAGS(sv) & (SVs_GMG | SVs_SMG | SVs_RMG)) ? Quon_mg_find(sv, QUON_MAGIC_collxfrm) : nullptr;
  // A cached key begins with the collation index it was made under; a different current index
  // makes it stale and it is rebuilt.
  if (!mg || !mg->mg_ptr || *(U32 *)mg->mg_ptr != QN_collation_ix) {
    STRLEN len;
    const char *s = S_string_of(sv, &len);
    STRLEN xlen = 0;
    char *key = Quon_mem_collxfrm(s, len, &xlen);
    if (!mg) {
      if (key) mg = Quon_sv_magicext(sv, nullptr, QUON_MAGIC_collxfrm, &QN_vtbl_collxfrm, nullptr, 0);
    } else {
      Safefree(mg->mg_ptr);
    }
    if (mg) {
      // The magic record takes over the key buffer itself, which is why the old one is freed
      // above.
      mg->mg_ptr = key;
      mg->mg_len = key ? (I32)xlen : -1;
    }
    if (!key) {
      *nxp = 0;
      return nullptr;
    }
  }
  if (!mg->mg_ptr) {
    *nxp = 0;
    return nullptr;
  }
  *nxp = (STRLEN)mg->mg_len;
  return mg->mg_ptr + sizeof(U32);
}

extern "C" I32 Quon_sv_cmp_locale(SV *sv1, SV *sv2) {
  if (QN_collation_standard) return Quon_sv_cmp(sv1, sv2);
  STRLEN len1 = 0, len2 = 0;
  const char *key1 = sv1 ? Quon_sv_collxfrm(sv1, &len1) : nullptr;
  const char *key2 = sv2 ? Quon_sv_collxfrm(sv2, &len2) : nullptr;
  // A value without a key sorts before one with a key; if neither has one, the plain comparison
  // decides.
  if (!key1 || !len1) return key2 && len2 ? -1 : Quon_sv_cmp(sv1, sv2);
  if (!sv2) return 1;
  if (!key2 || !len2) return 1;
  const int r = memcmp(key1, key2, len1 < len2 ? len1 : len2);
  if (r) return r < 0 ? -1 : 1;
  // Keys that tie over the shorter length leave the decision to the string comparison, so
  // different strings that collate alike still get an order.
  return Quon_sv_cmp(sv1, sv2);
}
