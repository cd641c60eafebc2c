// Encode::Unicode: decode_xs and encode_xs, shared by every UTF-16, UTF-32
// and UCS-2 object. An object is a hash: "Name", "size" (2 or 4), "endian"
// (n, N, v, V, or empty for a byte-order mark), "ucs2", "renewed".
#include <cstring>

#include "run/pp.h"
#include "quon.h"
#include "xsub.h"

// Bits tested in check. ENCODE_DIE_ON_ERR matters only to encode_xs, for an incomplete character
// at the end; in decode_xs a bad unit croaks on any nonzero check.
#define ENCODE_DIE_ON_ERR 0x0001
#define ENCODE_WARN_ON_ERR 0x0002
#define ENCODE_LEAVE_SRC 0x0008

#define UNI_BOM 0xFEFF
#define UNI_REPLACEMENT 0xFFFD

static bool S_is_surrogate(UV u) { return u >= 0xD800 && u <= 0xDFFF; }
static bool S_is_hi_surrogate(UV u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool S_is_lo_surrogate(UV u) { return u >= 0xDC00 && u <= 0xDFFF; }
// Noncharacters: the last two code points of each plane, such as 0xFFFE or 0x1FFFF, and the block
// 0xFDD0 to 0xFDEF. The mask ignores the plane bits, so one test covers every plane.
static bool S_is_illegal(UV u) { return (u & 0xFFFE) == 0xFFFE || (u >= 0xFDD0 && u <= 0xFDEF); }

// ---- Static helpers ----

// An element of the object's hash, or null when absent.
static SV *S_attr(SV *obj, const char *key) {
  // Anything but a reference to a hash counts as having no attributes, so the helpers built on
  // this fall back to their defaults.
  if (!SvROK(obj) || SvTYPE(SvRV(obj)) != SVt_PVHV) return nullptr;
  SV **const v = Quon_hv_fetch((HV *)SvRV(obj), key, (I32)strlen(key), 0);
  return v ? *v : nullptr;
}

static bool S_attr_true(SV *obj, const char *key) {
  SV *const v = S_attr(obj, key);
  return v && SvTRUE(v);
}

static SV *S_name(SV *obj) {
  SV *const v = S_attr(obj, "Name");
  return v ? v : &QN_sv_undef;
}

// Returns 0 when the attribute is absent, undefined or empty, which tells both subs that the byte
// order is still open. Only the first byte of the string counts.
static U8 S_endian(SV *obj) {
  SV *const v = S_attr(obj, "endian");
  if (!v || !SvOK(v)) return 0;
  STRLEN len;
  const char *const s = SvPV(v, len);
  return len ? (U8)s[0] : 0;
}

// Bytes per unit: 4 for UTF-32, else 2.
static STRLEN S_size(SV *obj) {
  SV *const v = S_attr(obj, "size");
  return v && SvIV(v) == 4 ? 4 : 2;
}

// Dereferences obj unchecked. Both callers first see a true "renewed", which S_attr finds only in
// a hash reference.
static void S_store_endian(SV *obj, U8 endian) {
  const char letter = (char)endian;
  Quon_hv_store((HV *)SvRV(obj), "endian", 6, Quon_newSVpvn(&letter, 1), 0);
}

// Reads one unit at *sp and advances past it.
static UV S_enc_unpack(const U8 **sp, const U8 *e, STRLEN size, U8 endian) {
  // Works on a copy of the pointer, so *sp moves only after a whole unit has been read.
  const U8 *s = *sp;
  if ((STRLEN)(e - s) < size) Quon_croak("Partial character %c", (char)endian);
  UV v = 0;
  // The letter, not size, decides how many bytes are read here, so the two must agree: N and V
  // with 4, n and v with 2.
  switch (endian) {
    case 'N':
      v = ((UV)s[0] << 24) | ((UV)s[1] << 16) | ((UV)s[2] << 8) | s[3];
      s += 4;
      break;
    case 'n':
      v = ((UV)s[0] << 8) | s[1];
      s += 2;
      break;
    case 'V':
      v = ((UV)s[3] << 24) | ((UV)s[2] << 16) | ((UV)s[1] << 8) | s[0];
      s += 4;
      break;
    case 'v':
      v = ((UV)s[1] << 8) | s[0];
      s += 2;
      break;
    default:
      Quon_croak("Unknown endian %c", (char)endian);
  }
  *sp = s;
  return v;
}

// Appends the low size bytes of value; the caller has made room.
static void S_enc_pack(SV *result, STRLEN size, U8 endian, UV value) {
  U8 *d = (U8 *)SvPVX(result) + SvCUR(result);
  switch (endian) {
    case 'v':
    case 'V':
      for (STRLEN i = 0; i < size; ++i, value >>= 8) d[i] = (U8)(value & 0xFF);
      break;
    case 'n':
    case 'N':
      // Fills from the last byte back, so the high byte lands first: 0xFEFF with size 2 gives FE
      // FF, where the loop above gives FF FE.
      for (STRLEN i = size; i-- > 0; value >>= 8) d[i] = (U8)(value & 0xFF);
      break;
    default:
      Quon_croak("Unknown endian %c", (char)endian);
  }
  SvCUR_set(result, SvCUR(result) + size);
}

// Leaves in sv only its bytes from s on.
static void S_keep_rest(SV *sv, const U8 *s, const U8 *e) {
  Quon_sv_setpvn(sv, (const char *)s, (STRLEN)(e - s));
}

// An oversized buffer is trimmed, except for the layer's chunk size.
static void S_trim(SV *result, bool chunk) {
  // Up to 42 spare bytes are tolerated, as a smaller saving is not worth a reallocation.
  if (chunk || SvLEN(result) <= SvCUR(result) + 42) return;
  // The extra byte keeps the closing NUL, which both subs write before they call this.
  SvPV_set(result, (char *)Quon_safesysrealloc(SvPVX(result), SvCUR(result) + 1));
  SvLEN_set(result, SvCUR(result) + 1);
}

// ---- Native subs ----

extern "C" void XS_Encode__Unicode_decode_xs(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "obj, str, check = 0");
  SV *const obj = ST(0), *const str = ST(1);
  const IV check = items > 2 ? SvIV(ST(2)) : 0;
  U8 endian = S_endian(obj);
  const STRLEN size = S_size(obj);
  SV *const result = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  SvUTF8_on(result);
  STRLEN ulen;
  const U8 *s = (const U8 *)SvPVbyte(str, ulen);
  const U8 *const e = (const U8 *)SvPVX(str) + SvCUR(str);
  // Input shorter than one unit skips this block with endian still 0; the loop below then does not
  // run either, so S_enc_unpack never sees endian 0.
  if (endian == 0 && (STRLEN)(e - s) >= size) {
    // The mark is read as big-endian, so a little-endian one shows up reversed: bytes FF FE give
    // 0xFFFE and select 'v'. Reading it moves s on, which keeps the mark out of the result.
    const UV bom = S_enc_unpack(&s, e, size, size == 4 ? 'N' : 'n');
    if (bom == UNI_BOM) {
      endian = size == 4 ? 'N' : 'n';
    } else if (size == 2 && bom == 0xFFFE) {
      endian = 'v';
    } else if (size == 4 && bom == 0xFFFE0000) {
      endian = 'V';
    } else {
      Quon_croak("%-p:Unrecognised BOM %lx", (void *)S_name(obj), (unsigned long)bom);
    }
    // With "renewed" set, the order found is kept in the object, so a later call on the next piece
    // of a stream does not look for another mark.
    if (S_attr_true(obj, "renewed")) S_store_endian(obj, endian);
  }
  const bool chunk = ulen == 1024;
  SvGROW(result, chunk ? 1 + (ulen / size) * 13 : (ulen / size) + 14);
  // -1 means "ucs2" has not been looked up; the first surrogate in 16-bit input fetches it and
  // later ones reuse the answer.
  int ucs2 = -1;
  while ((STRLEN)(e - s) >= size) {
    UV u = S_enc_unpack(&s, e, size, endian);
    if (S_is_surrogate(u) && (size == 4 || (ucs2 < 0 ? (ucs2 = S_attr_true(obj, "ucs2")) : ucs2))) {
      if (check) Quon_croak("%-p:no surrogates allowed %lx", (void *)S_name(obj), (unsigned long)u);
      if ((STRLEN)(e - s) >= size) (void)S_enc_unpack(&s, e, size, endian);
      u = UNI_REPLACEMENT;
    } else if (S_is_lo_surrogate(u)) {
      if (check) Quon_croak("%-p:Malformed HI surrogate %lx", (void *)S_name(obj), (unsigned long)u);
      u = UNI_REPLACEMENT;
    } else if (S_is_hi_surrogate(u)) {
      if ((STRLEN)(e - s) < size) {
        // The second half has not arrived. Stepping back leaves the high surrogate unread, so
        // S_keep_rest can hand it back for the next call.
        s -= size;
        break;
      }
      const UV lo = S_enc_unpack(&s, e, size, endian);
      if (!S_is_lo_surrogate(lo)) {
        if (check) Quon_croak("%-p:Malformed LO surrogate %lx", (void *)S_name(obj), (unsigned long)u);
        u = UNI_REPLACEMENT;
      } else {
        // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      }
    }
    // Runs after pairs are joined, so a pair such as D83F DFFE, which makes 0x1FFFE, is caught
    // too.
    if (S_is_illegal(u)) {
      if (check) Quon_croak("%-p:Unicode character %lx is illegal", (void *)S_name(obj), (unsigned long)u);
      u = UNI_REPLACEMENT;
    }
    // Room for the longest character plus one byte must be free before each write; the spare byte
    // also holds the closing NUL.
    if (SvLEN(result) - SvCUR(result) < UTF8_MAXBYTES + 1) {
      // The added 1 is the unit already read but not yet written.
      const STRLEN units = (STRLEN)(e - s) / size + 1;
      // Allows 13 bytes per unit left, but from 699051 units on the smaller sum wins, which limits
      // the spare room for large input.
      const STRLEN grow = units * 13 < units + 8388608 ? units * 13 : units + 8388608;
      Quon_sv_grow(result, SvLEN(result) + grow);
    }
    U8 *const d = (U8 *)SvPVX(result) + SvCUR(result);
    U8 *const end = Quon_uvuni_to_utf8_flags(d, u, 0);
    SvCUR_set(result, SvCUR(result) + (STRLEN)(end - d));
  }
  if (s < e && (check & ENCODE_WARN_ON_ERR))
    Quon_warner(packWARN(WARNCAT_44), "%-p:Partial character", (void *)S_name(obj));
  // A nonzero check without ENCODE_LEAVE_SRC changes the caller's string: it keeps the unread
  // tail, or becomes empty when all was converted.
  if (check && !(check & ENCODE_LEAVE_SRC)) S_keep_rest(str, s, e);
  SvPVX(result)[SvCUR(result)] = '\0';
  S_trim(result, chunk);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_Encode__Unicode_encode_xs(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "obj, utf8, check = 0");
  SV *const obj = ST(0), *const utf8 = ST(1);
  const IV check = items > 2 ? SvIV(ST(2)) : 0;
  U8 endian = S_endian(obj);
  const STRLEN size = S_size(obj);
  SV *const result = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  STRLEN ulen;
  const U8 *s = (const U8 *)SvPVutf8(utf8, ulen);
  const U8 *const e = (const U8 *)SvPVX(utf8) + SvCUR(utf8);
  // S_enc_pack does not check space, so all of it is reserved here: one unit per source byte, one
  // for the mark and a NUL. "a" with size 2 gets 5 bytes. A surrogate pair fits because its
  // character takes at least four source bytes.
  SvGROW(result, (ulen + 1) * size + 1);
  if (endian == 0) {
    endian = size == 4 ? 'N' : 'n';
    S_enc_pack(result, size, endian, UNI_BOM);
    // Storing the order also stops later calls from writing a second mark in the middle of a
    // stream.
    if (S_attr_true(obj, "renewed")) S_store_endian(obj, endian);
  }
  int ucs2 = -1;
  // Stops before a character whose lead byte promises more bytes than remain, leaving s at its
  // start.
  while (s < e && s + QN_utf8skip[*s] <= e) {
    STRLEN len;
    UV u = Quon_utf8n_to_uvuni(s, (STRLEN)(e - s), &len, 0);
    // A reported length of 0 still moves one byte, so the loop must end.
    s += len ? len : 1;
    if (size == 4) {
      S_enc_pack(result, size, endian, u);
    } else if (S_is_surrogate(u)) {
      S_enc_pack(result, size, endian, UNI_REPLACEMENT);
    } else if (u <= 0xFFFF) {
      S_enc_pack(result, size, endian, u);
    } else if (ucs2 < 0 ? (ucs2 = S_attr_true(obj, "ucs2")) : ucs2) {
      if (check) Quon_croak("%-p:code point \"\\x{%lx}\" too high", (void *)S_name(obj), (unsigned long)u);
      S_enc_pack(result, size, endian, UNI_REPLACEMENT);
    } else if (u > 0x10FFFF) {
      // No surrogate pair reaches past U+10FFFF.
      if (check) Quon_croak("%-p:code point \"\\x{%lx}\" too high", (void *)S_name(obj), (unsigned long)u);
      S_enc_pack(result, size, endian, UNI_REPLACEMENT);
    } else {
      // Reverses the sum in decode_xs: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and lower ten bits 0x200 give DE00.
      S_enc_pack(result, size, endian, ((u - 0x10000) >> 10) + 0xD800);
      S_enc_pack(result, size, endian, ((u - 0x10000) & 0x3FF) + 0xDC00);
    }
  }
  // Without either bit an incomplete tail is no error: a nonzero check leaves it in the source for
  // the next call, and check 0 ignores it.
  if (s < e && (check & (ENCODE_DIE_ON_ERR | ENCODE_LEAVE_SRC)))
    Quon_croak("%-p:partial character is not allowed when CHECK = 0x%lu", (void *)S_name(obj), (unsigned long)check);
  if (check && !(check & ENCODE_LEAVE_SRC)) S_keep_rest(utf8, s, e);
  SvPVX(result)[SvCUR(result)] = '\0';
  S_trim(result, ulen == 1024);
  if (SvSMAGICAL(utf8)) Quon_mg_set(utf8);
  ST(0) = result;
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Encode__Unicode(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("2.07");
  Quon_newXS("Encode::Unicode::decode_xs", XS_Encode__Unicode_decode_xs, "Unicode");
  Quon_newXS("Encode::Unicode::encode_xs", XS_Encode__Unicode_encode_xs, "Unicode");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
