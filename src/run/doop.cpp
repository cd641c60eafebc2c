// String routines behind the operators: the bitwise combination of two
// strings.
#include "quon.h"
#include "run/internal.h"
#include "run/pp_arith.h"
#include "value/internal.h"

// Carries out string and hash operators on scalar values: bitwise and, or and xor, join, sprintf,
// reading and writing bit fields, chop, chomp, and listing a hash's keys and values. The string
// entry points first settle whether the data is bytes or UTF-8 characters, because lengths,
// comparisons and cut positions depend on it. Join and chomp try a quick path for plain values and
// pass the rest to general code that also handles magic and conversions. Reading a value can run
// script code, so buffers, lengths and the stack pointer are fetched again, or values kept alive,
// around such reads. The hash operator works directly on the argument stack and the current op.
static inline UV S_combine(I32 optype, UV a, UV b) {
  switch (optype) {
    case OP_BIT_AND:
      return a & b;
    case OP_BIT_XOR:
      return a ^ b;
    default:
      return a | b;
  }
}

// Byte strings: eight bytes at a time, then the rest.
static void S_combine_bytes(I32 optype, char *d, const char *l, const char *r, STRLEN len) {
  STRLEN i = 0;
  for (; i + 8 <= len; i += 8) {
    // Copying through memcpy permits operands at unaligned addresses. Byte order does not matter,
    // since each result bit depends only on the two bits at the same position.
    U64 a, b;
    memcpy(&a, l + i, 8);
    memcpy(&b, r + i, 8);
    const U64 c = (U64)S_combine(optype, a, b);
    memcpy(d + i, &c, 8);
  }
  for (; i < len; i++) d[i] = (char)S_combine(optype, (U8)l[i], (U8)r[i]);
}

// Character data: code points are combined pairwise; and stops at the
// shorter string, or and xor append the rest of the longer one.
static STRLEN S_combine_chars(I32 optype, char *d, const char *l, STRLEN llen, const char *r, STRLEN rlen) {
  const U8 *lp = (const U8 *)l, *const lend = lp + llen;
  const U8 *rp = (const U8 *)r, *const rend = rp + rlen;
  U8 *out = (U8 *)d;
  while (lp < lend && rp < rend) {
    STRLEN la, ra;
    const UV a = Quon_utf8n_to_uvuni(lp, (STRLEN)(lend - lp), &la, UTF8_ACCEPT_ALL);
    const UV b = Quon_utf8n_to_uvuni(rp, (STRLEN)(rend - rp), &ra, UTF8_ACCEPT_ALL);
    // A decoder that reports length 0 must still move the pointer, or the loop would never end.
    lp += la ? la : 1;
    rp += ra ? ra : 1;
    out = Quon_uvuni_to_utf8_flags(out, S_combine(optype, a, b), 0xf);
  }
  // At most one string has bytes left here. When both ended together, rest equals rest_end and
  // nothing is copied.
  if (optype != OP_BIT_AND) {
    const U8 *rest = lp < lend ? lp : rp;
    const U8 *const rest_end = lp < lend ? lend : rend;
    memcpy(out, rest, (size_t)(rest_end - rest));
    out += rest_end - rest;
  }
  *out = '\0';
  return (STRLEN)((char *)out - d);
}

extern "C" void Quon_do_vop(I32 optype, SV *sv, SV *left, SV *right) {
  if (optype != OP_BIT_AND && optype != OP_BIT_OR && optype != OP_BIT_XOR)
    Quon_croak("panic: do_vop called for op %u (%s)", (unsigned)optype, QN_op_name[optype]);
  // When the target is also the left operand its text is needed and is not emptied. The exception
  // is an undefined target without get-magic under or and xor, which counts as an empty string:
  // undef | "ab" gives "ab".
  if (sv != left || (optype != OP_BIT_AND && !SvOK(sv) && !SvGMAGICAL(sv))) Quon_sv_setpvn(sv, "", 0);

  STRLEN llen, rlen;
  const char *lsave;
  if (sv == left) {
    lsave = Quon_sv_pvn_force_flags(left, &llen, 0);
  } else {
    lsave = SvPOK(left) ? (llen = SvCUR(left), SvPVX(left)) : Quon_sv_2pv_flags(left, &llen, SV_CONST_RETURN);
    STRLEN tl;
    if (!SvPOK(sv) || SvTHINKFIRST(sv)) (void)Quon_sv_pvn_force_flags(sv, &tl, 0);
  }
  const char *rsave = SvPOK(right) ? (rlen = SvCUR(right), SvPVX(right))
                                   : Quon_sv_2pv_flags(right, &rlen, SV_CONST_RETURN);

  // One character operand makes the other one characters too.
  const bool lutf = SvUTF8(left) != 0, rutf = SvUTF8(right) != 0;
  const bool chars = lutf || rutf;
  if (lutf != rutf) {
    // The conversion is done on a mortal copy, so the operand keeps its own form and the pointer
    // stays valid for the rest of this call. The length must be read again: the single byte 0xE9
    // becomes the two bytes 0xC3 0xA9.
    SV *const copy = Quon_sv_mortalcopy(lutf ? right : left);
    Quon_sv_utf8_upgrade_flags_grow(copy, SV_GMAGIC, 0);
    if (lutf)
      rsave = SvPVX(copy), rlen = SvCUR(copy);
    else
      lsave = SvPVX(copy), llen = SvCUR(copy);
  }
  const STRLEN len = llen < rlen ? llen : rlen;
  const STRLEN longer = llen > rlen ? llen : rlen;

  if (chars) {
    // A fresh buffer: the operands may be the target itself.
    const STRLEN room = (optype == OP_BIT_AND ? len : llen + rlen) * 2 + UTF8_MAXBYTES + 1;
    // For well formed input the room is ample: UTF-8 lengths change at powers of two, so an or or
    // xor of two code points never needs more bytes than the longer encoding, and an and never
    // more than the shorter.
    char *buf;
    Newxz(buf, room, char);
    const STRLEN out = S_combine_chars(optype, buf, lsave, llen, rsave, rlen);
    // The buffer passes to sv, so it is not freed here. The flag promises a NUL after the text,
    // which S_combine_chars has written.
    Quon_sv_usepvn_flags(sv, buf, out, SV_HAS_TRAILING_NUL);
    SvFLAGS(sv) &= SVf_OK_CLEAR_MASK_PV;
    SvFLAGS(sv) |= SVf_POK | SVp_POK | SVf_UTF8;
  } else {
    const STRLEN total = optype == OP_BIT_AND ? len : longer;
    // Save the operands when they share the target's buffer, which may move.
    char *buf;
    Newx(buf, total + 1, char);
    S_combine_bytes(optype, buf, lsave, rsave, len);
    // The tail of the longer string is kept as it is, as if the shorter one were padded with zero
    // bytes: "abc" | "a" combines one byte and then copies "bc".
    if (optype != OP_BIT_AND && longer > len) memcpy(buf + len, llen > rlen ? lsave + len : rsave + len, longer - len);
    buf[total] = '\0';
    Quon_sv_usepvn_flags(sv, buf, total, SV_HAS_TRAILING_NUL);
    SvFLAGS(sv) &= SVf_OK_CLEAR_MASK;
    SvFLAGS(sv) |= SVf_POK | SVp_POK;
  }
  S_taint_if_tainted(sv);
}

// ---- join and sprintf ----

// A byte string whose bytes an append reads as they are: no UTF-8, no
// get-magic, no reference to overload.
static inline bool S_plain_join_bytes(const SV *sv) {
  // One masked compare tests four flags: the string flag must be set and the other three clear.
  return sv && (SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVs_GMG | SVf_ROK)) == SVf_POK;
}

// The join's appends while the separator and the items are plain byte
// strings or plain integers into a result with no magic: each grows the
// result as the append would and copies the bytes (an integer's text made
// as the append makes it). Returns the first item not appended (from which
// the general loop goes on), or one past the last.
static SV **S_join_plain(SV *sv, SV *delim, SV **first, SV **sp) {
  const char *const dpv = SvPVX_const(delim);
  const STRLEN dlen = SvCUR(delim);
  SV **p = first;
  for (; p <= sp; p++) {
    SV *const item = *p;
    // An item that is the result itself would be read from the buffer being extended.
    if (!item || item == sv) break;
    const char *ipv;
    STRLEN len;
    if (S_plain_join_bytes(item)) {
      ipv = SvPVX_const(item);
      len = SvCUR(item);
    } else if (S_is_plain_integer(item)) {
      ipv = Quon_sv_2pv_flags(item, &len, SV_GET_MAGIC);
      if (!ipv || SvUTF8(item)) break;
    } else {
      break;
    }
    const STRLEN cur = SvCUR(sv);
    // Every exit for an item comes before its separator is written, and the general loop writes
    // the separator itself for p > first. Resuming at p therefore neither loses nor doubles one.
    const STRLEN sep = p > first ? dlen : 0;
    // Checks that cur + sep + len + 1 fits in a size without forming the sum, which could wrap.
    if (len > SIZE_MAX - cur - sep - 1) break;
    const char *const start = SvPVX_const(sv);
    // These bytes lie inside the result's own buffer, which SvGROW may move, leaving ipv dangling.
    if (ipv >= start && ipv < start + SvLEN(sv)) break;
    char *d;
    if (sep) {
      d = SvGROW(sv, cur + sep + 1);
      S_copy_short(d + cur, dpv, sep);
      d[cur + sep] = '\0';
      SvCUR_set(sv, cur + sep);
    }
    d = SvGROW(sv, cur + sep + len + 1);
    S_copy_short(d + cur + sep, ipv, len);
    d[cur + sep + len] = '\0';
    SvCUR_set(sv, cur + sep + len);
    SvPOK_only(sv);
  }
  return p;
}

extern "C" void Quon_do_join(SV *sv, SV *delim, SV **mark, SV **sp) {
  SV **const first = mark + 1;
  const SSize_t items = sp - mark;
  STRLEN delimlen;
  (void)SvPV_const(delim, delimlen);
  SvUPGRADE(sv, SVt_PV);
  // Assumes at least one byte per item to decide whether measuring is worthwhile: three items with
  // a two-byte separator need 2 * 2 + 3 = 7. The test for items > 0 comes first because items - 1
  // would wrap as an unsigned value.
  if (items > 0 && SvLEN(sv) < delimlen * (STRLEN)(items - 1) + (STRLEN)items) {
    // Presize once from the lengths that can be known without running
    // magic or overloading.
    STRLEN total = delimlen * (STRLEN)(items - 1);
    for (SV **p = first; p <= sp; p++) {
      SV *const item = *p;
      if (item && !SvGMAGICAL(item) && !SvAMAGIC(item) && SvOK(item) && SvPOK(item)) total += SvCUR(item);
    }
    SvGROW(sv, total + 1);
  }
  Quon_sv_setpvn(sv, "", 0);
  SvUTF8_off(sv);
  if (QN_tainting && SvMAGICAL(sv)) Quon_sv_untaint(sv);
  // Code that reading an item (or the separator) runs may empty the array
  // the items came from: from there on the items left are kept alive.
  bool kept = value_runs_code(delim);
  if (kept) keep_values_alive(first, items);
  SV **p = first;
  // S_join_plain writes straight into the buffer of sv, so it may run only when reading the
  // separator runs no code, no taint has to be carried, and sv holds an ordinary modifiable byte
  // string.
  if (!kept && !SvMAGICAL(sv) && !QN_tainting && S_plain_join_bytes(delim) && delim != sv &&
      (SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVf_THINKFIRST)) == SVf_POK)
    p = S_join_plain(sv, delim, first, sp);
  for (; p <= sp; p++) {
    if (p > first && delimlen) Quon_sv_catsv_flags(sv, delim, 0);
    SV *const item = *p;
    // A null entry adds no text but has already received its separator: "a", null, "b" joined by
    // "-" gives "a--b".
    if (!item) continue;
    if (!kept && value_runs_code(item)) {
      keep_values_alive(p, sp - p + 1);
      kept = true;
    }
    Quon_sv_catsv_flags(sv, item, SV_GMAGIC);
  }
  SvSETMAGIC(sv);
}

// Code that reading a format's arguments runs (get-magic, overloading) may
// empty the array they came from: they are kept alive first.
static inline void S_keep_args_if_code(SV **args, I32 n) {
  if (values_run_code(args, n, SVf_ROK)) keep_values_alive(args, n);
}

extern "C" void Quon_do_sprintf(SV *sv, I32 len, SV **sarg) {
  // Must come before the pattern is read, since that read can itself run code.
  S_keep_args_if_code(sarg, len);
  STRLEN patlen;
  const char *const pat = SvPV_const(*sarg, patlen);
  bool do_taint = false;
  SvUTF8_off(sv);
  if (SvUTF8(*sarg) && !(QN_curcop && (QN_curcop->cop_hints & 0x8))) SvUTF8_on(sv);
  // Element 0 is the pattern, so the formatter gets the arguments from sarg + 1 and a count one
  // smaller.
  Quon_sv_vsetpvfn(sv, pat, patlen, nullptr, sarg + 1, len - 1, &do_taint);
  SvSETMAGIC(sv);
  // Reading a tainted argument ran its taint magic, which marked the
  // expression tainted; the formatter copies bytes, so the mark is carried
  // to the result here.
  if (UNLIKELY(QN_tainting) && (do_taint || QN_tainted)) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

// ---- vec ----

static inline bool S_valid_vec_size(int size) { return size >= 1 && (size & (size - 1)) == 0; }

// The first byte and bit shift of element offset of the given width.
static inline void S_vec_position(SSize_t offset, int size, STRLEN *byte, int *shift) {
  // The width must already be validated and the offset non-negative; a width of 0 would divide by
  // zero. Elements narrower than a byte fill it from the low bits up: width 4, offset 3 gives byte
  // 3 / 2 = 1 and shift 12 % 8 = 4. Width 16, offset 3 gives byte 6.
  if (size < 8) {
    *byte = (STRLEN)offset / (STRLEN)(8 / size);
    *shift = (int)(((STRLEN)(offset % 8) * (STRLEN)size) % 8);
  } else if (size == 8) {
    *byte = (STRLEN)offset;
    *shift = 0;
  } else {
    *byte = (STRLEN)offset * (STRLEN)(size / 8);
    *shift = 0;
  }
}

extern "C" UV Quon_do_vecget(SV *sv, SSize_t offset, int size) {
  STRLEN srclen;
  const char *s = SvPV_const(sv, srclen);
  // A negative offset reads as 0, even with an illegal width, because this test comes first.
  // Quon_do_vecset raises an error for it instead.
  if (offset < 0) return 0;
  if (!S_valid_vec_size(size)) Quon_croak("Illegal number of bits in vec");
  if (SvUTF8(sv)) {
    (void)Quon_sv_utf8_downgrade(sv, true);
    // The downgrade may change the buffer and its length, so both are fetched again. Failure is
    // tolerated: the encoded bytes are then read as they stand.
    s = SvPVX(sv);
    srclen = SvCUR(sv);
  }
  const U8 *const b = (const U8 *)s;
  STRLEN byte;
  int shift;
  S_vec_position(offset, size, &byte, &shift);
  if (byte > srclen) return 0;
  // One past the last byte of the element. Narrow widths never cross a byte, so width 4 at shift 4
  // gives (4 + 4 + 7) / 8 = 1 byte; width 32 gives 4.
  const STRLEN needed = byte + (STRLEN)(shift + size + 7) / 8;
  if (needed <= srclen && needed >= byte) {
    if (size < 8) return (b[byte] >> shift) & ((1U << size) - 1);
    if (size == 8) return b[byte];
    if (size == 16) return ((UV)b[byte] << 8) | b[byte + 1];
    if (size == 32)
      return ((UV)b[byte] << 24) | ((UV)b[byte + 1] << 16) | ((UV)b[byte + 2] << 8) | b[byte + 3];
    if (size == 64) {
      UV v = 0;
      for (int i = 0; i < 8; i++) v = (v << 8) | b[byte + i];
      return v;
    }
    return 0;
  }
  // Short strings: the bytes that exist, in their big-endian places.
  if (size <= 8) return 0;
  // Missing low bytes count as zero: a 32-bit read at offset 0 of "AB" gives 0x41420000.
  UV v = 0;
  const int width = size / 8;
  if (width > 8) return 0;
  for (int i = 0; i < width; i++) {
    v <<= 8;
    if (byte + (STRLEN)i < srclen) v |= b[byte + i];
  }
  return v;
}

extern "C" void Quon_do_vecset(SV *sv) {
  // sv stands for an element of another string: it carries the target, offset and width, and its
  // own value is what gets stored. The target is turned into a byte string before offset and width
  // are checked, so an error leaves it already converted.
  SV *const targ = LvTARG(sv);
  if (!targ) return;
  STRLEN targlen;
  (void)SvPV_force_flags(targ, targlen, 0);
  if (SvUTF8(targ)) (void)Quon_sv_utf8_downgrade(targ, true);
  SvFLAGS(targ) &= SVf_OK_CLEAR_MASK;
  SvFLAGS(targ) |= SVf_POK | SVp_POK;
  targlen = SvCUR(targ);
  const UV lval = SvUV(sv);
  const SSize_t offset = (SSize_t)LvTARGOFF(sv);
  const int size = (int)LvTARGLEN(sv);
  if (offset < 0) Quon_croak("Negative offset to vec in lvalue context");
  if (!S_valid_vec_size(size)) Quon_croak("Illegal number of bits in vec");
  STRLEN byte;
  int shift;
  S_vec_position(offset, size, &byte, &shift);
  const STRLEN needed = byte + (STRLEN)(shift + size + 7) / 8;
  if (needed < byte) Quon_croak_memory_wrap();
  if (needed > targlen) {
    char *const buf = SvGROW(targ, needed + 1);
    // The fill covers the gap and the closing NUL. Storing 1 at offset 3, width 16, in an empty
    // string gives byte 6 and needed 8: seven zero bytes, then 0x01.
    memset(buf + targlen, 0, needed + 1 - targlen);
    SvCUR_set(targ, needed);
  }
  U8 *const b = (U8 *)SvPVX(targ);
  if (size < 8) {
    // Neighbouring elements in the byte are preserved and excess value bits dropped: width 4 at
    // shift 4 has mask 0xF0, so storing 0x1F sets the high half to 0xF.
    const U8 mask = (U8)(((1U << size) - 1) << shift);
    b[byte] = (U8)((b[byte] & ~mask) | ((lval << shift) & mask));
  } else if (size <= 64) {
    const int width = size / 8;
    for (int i = 0; i < width; i++) b[byte + (STRLEN)i] = (U8)(lval >> (8 * (width - 1 - i)));
  }
  SvSETMAGIC(targ);
}

// ---- chop and chomp ----

// Calls fn on every element of an array or value of a hash.
template <typename Fn>
static bool S_each_element(SV *sv, Fn fn) {
  // Returns true for any array or hash, even an empty one, and false for a scalar, which the
  // caller must then handle itself.
  if (SvTYPE(sv) == SVt_PVAV) {
    AV *const av = (AV *)sv;
    const SSize_t max = Quon_av_len(av);
    for (SSize_t i = 0; i <= max; i++) {
      // Fetching with 0 does not create missing elements; they are skipped.
      SV **const svp = Quon_av_fetch(av, i, 0);
      if (svp && *svp != &QN_sv_undef) fn(*svp);
    }
    return true;
  }
  if (SvTYPE(sv) == SVt_PVHV) {
    HV *const hv = (HV *)sv;
    (void)Quon_hv_iterinit(hv);
    while (HE *entry = Quon_hv_iternext_flags(hv, 0)) fn(Quon_hv_iterval(hv, entry));
    return true;
  }
  return false;
}

static void S_check_modifiable(SV *sv) {
  if (SvREADONLY(sv)) {
    // A read-only scalar also marked SvFAKE may become an ordinary one here, so the flag is tested
    // again before refusing.
    if (SvFAKE(sv)) Quon_sv_force_normal_flags(sv, 0);
    if (SvREADONLY(sv)) Quon_croak("%s", QN_no_modify);
  }
  if (QN_encoding && !SvUTF8(sv)) Quon_sv_recode_to_utf8(sv, QN_encoding);
}

static inline bool S_character_data(const SV *sv) {
  return SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & 0x8));
}

extern "C" void Quon_do_chop(SV *astr, SV *sv) {
  // Each element overwrites astr, so after a container it holds what the last visited element
  // lost; an empty container leaves it unchanged.
  if (S_each_element(sv, [astr](SV *elem) { Quon_do_chop(astr, elem); })) return;
  S_check_modifiable(sv);
  STRLEN len;
  char *s = SvPV(sv, len);
  // A value that is not yet a string, such as a number, needs a buffer of its own that can be cut.
  if (len && !SvPOK(sv)) s = SvPV_force_flags(sv, len, 0);
  if (!s || !len) {
    Quon_sv_setpvn(astr, "", 0);
    SvSETMAGIC(sv);
    return;
  }
  if (S_character_data(sv)) {
    char *const send = s + len;
    char *p = send - 1;
    while (p > s && ((U8)*p & 0xC0) == 0x80) p--;
    // p now stands on the lead byte, so a two-byte character is moved whole. If the tail is not
    // well formed, neither string is changed.
    if (Quon_is_utf8_string((const U8 *)p, (STRLEN)(send - p))) {
      Quon_sv_setpvn(astr, p, (STRLEN)(send - p));
      SvUTF8_on(astr);
      *p = '\0';
      SvCUR_set(sv, (STRLEN)(p - s));
      SvFLAGS(sv) &= ~(U32)(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV);
    }
  } else {
    Quon_sv_setpvn(astr, s + len - 1, 1);
    s[len - 1] = '\0';
    SvCUR_set(sv, len - 1);
    // A cached number would no longer match the shortened text: "123" becomes "12". The UTF-8 flag
    // goes too, because this branch may have cut a character in the middle.
    SvFLAGS(sv) &= ~(U32)(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV | SVf_UTF8);
  }
  SvSETMAGIC(sv);
}

// The number of characters of the separator that end the string, or 0;
// *cut receives the number of bytes they take.
static I32 S_chomp_count(SV *sv, const char *s, STRLEN len, STRLEN *cut) {
  // Requires len > 0, since the one-byte comparison below reads s[len - 1]. The count is in
  // characters while *cut is in bytes of the string's own encoding, so the two can differ.
  STRLEN rslen;
  const char *rsptr = SvPV_const(QN_rs, rslen);
  if (rslen == 0) {
    // Paragraph mode: every trailing newline.
    I32 count = 0;
    while (len > 0 && s[len - 1] == '\n') {
      len--;
      count++;
    }
    *cut = (STRLEN)count;
    return count;
  }
  I32 rs_chars = (I32)rslen;
  if (SvUTF8(QN_rs)) rs_chars = (I32)Quon_utf8_length((const U8 *)rsptr, (const U8 *)rsptr + rslen);
  SV *temp = nullptr;
  if (SvUTF8(QN_rs) != SvUTF8(sv)) {
    // Bytes can only be compared in the same encoding. The conversion works on a copy so that the
    // separator itself keeps its form.
    temp = Quon_newSVpvn(rsptr, rslen);
    if (SvUTF8(QN_rs)) {
      SvUTF8_on(temp);
      // A separator that cannot be written as bytes cannot end a byte string.
      if (!Quon_sv_utf8_downgrade(temp, true)) {
        SvREFCNT_dec(temp);
        return 0;
      }
    } else if (QN_encoding) {
      Quon_sv_recode_to_utf8(temp, QN_encoding);
    } else {
      Quon_sv_utf8_upgrade_flags_grow(temp, 0, 0);
    }
    rsptr = SvPVX(temp);
    rslen = SvCUR(temp);
  }
  I32 count = 0;
  if (rslen == 1) {
    if (s[len - 1] == rsptr[0]) count = 1;
  } else if (len >= rslen && memcmp(s + len - rslen, rsptr, rslen) == 0) {
    count = rs_chars;
  }
  *cut = rslen;
  if (temp) SvREFCNT_dec(temp);
  return count;
}

[[gnu::noinline]] static I32 S_chomp_general(SV *sv);

extern "C" I32 Quon_do_chomp(SV *sv) {
  // A negative answer means the quick path did not handle the value; 0 or more is the final count.
  if (const I32 plain = chomp_plain(sv); plain >= 0) return plain;
  return S_chomp_general(sv);
}

static I32 S_chomp_general(SV *sv) {
  if (!QN_rs || !SvOK(QN_rs)) return 0;
  // A separator that refers to a positive number names no text to remove.
  if (SvROK(QN_rs) && SvIV(SvRV(QN_rs)) > 0) return 0;
  I32 total = 0;
  // Elements go back through Quon_do_chomp, so plain ones get the quick path and nested containers
  // are followed.
  if (S_each_element(sv, [&total](SV *elem) { total += Quon_do_chomp(elem); })) return total;
  // Has to precede the read below, as it can replace the buffer or recode the text. It also means
  // a read-only value is refused here even if it does not end in the separator.
  S_check_modifiable(sv);
  STRLEN len;
  const char *s = SvPV_const(sv, len);
  if (!s || !len) return 0;
  STRLEN cut = 0;
  const I32 count = S_chomp_count(sv, s, len, &cut);
  if (!count) return 0;
  STRLEN flen;
  // The string form is forced only once something is to be removed, so a value without the
  // separator is not converted. The length is taken again from the forced buffer.
  char *const buf = SvPV_force_flags(sv, flen, 0);
  SvCUR_set(sv, flen - cut);
  buf[flen - cut] = '\0';
  SvFLAGS(sv) &= ~(U32)(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV);
  SvSETMAGIC(sv);
  return count;
}

// ---- keys and values ----

extern "C" OP *Quon_do_kv(void) {
  SV **sp = QN_stack_sp;
  HV *const hv = (HV *)*sp--;
  const bool lvalue = (QN_op->op_flags & OPf_MOD) || ((QN_op->op_private & OPpMAYBE_LVSUB) && Quon_is_lvalue_sub());
  // OP_KEYS yields keys only, OP_PADHV and OP_RV2HV yield both, and any other op yields values
  // only.
  const bool want_keys = QN_op->op_type == OP_KEYS || QN_op->op_type == OP_PADHV || QN_op->op_type == OP_RV2HV;
  const bool want_values = QN_op->op_type != OP_KEYS;
  if (!hv) {
    if (lvalue) {
      SV *const targ = op_target();
      // The op's target is reused between runs, so it must stop referring to the hash of an
      // earlier one.
      if (SvTYPE(targ) == SVt_PVLV) LvTARG(targ) = nullptr;
      *++sp = targ;
    }
    QN_stack_sp = sp;
    return NORMAL;
  }
  (void)Quon_hv_iterinit(hv);
  // The iterator has been reset by now, so even a void context has that effect.
  const U8 gimme = op_context();
  if (gimme == G_VOID) {
    QN_stack_sp = sp;
    return NORMAL;
  }
  if (gimme == G_SCALAR) {
    SV *const targ = op_target();
    if (lvalue) {
      if (SvTYPE(targ) < SVt_PVLV) {
        Quon_sv_upgrade(targ, SVt_PVLV);
        Quon_sv_magic(targ, nullptr, QUON_MAGIC_nkeys, nullptr, 0);
      }
      LvTYPE(targ) = 'k';
      if (LvTARG(targ) != (SV *)hv) {
        // The new reference is stored before the old one is dropped, so a destructor run by that
        // drop finds the target already consistent.
        SV *const old = LvTARG(targ);
        LvTARG(targ) = SvREFCNT_inc((SV *)hv);
        SvREFCNT_dec(old);
      }
      *++sp = targ;
      QN_stack_sp = sp;
      return NORMAL;
    }
    IV count;
    // A tied hash is counted by walking it, since its entries come from the tie's methods and not
    // from the stored table.
    if (SvRMAGICAL(hv) && Quon_mg_find((SV *)hv, QUON_MAGIC_tied)) {
      count = 0;
      while (Quon_hv_iternext_flags(hv, 0)) count++;
    } else {
      count = (IV)HvUSEDKEYS(hv);
    }
    Quon_sv_setiv(targ, count);
    *++sp = targ;
    QN_stack_sp = sp;
    return NORMAL;
  }
  const SSize_t per_entry = (want_keys ? 1 : 0) + (want_values ? 1 : 0);
  sp = stack_extend(sp, (SSize_t)HvUSEDKEYS(hv) * per_entry);
  // A null return means the entries were not pushed in bulk, and the loop below fetches them one
  // at a time.
  if (SV **const top = Quon_hv_push_entries(hv, sp, want_keys, want_values)) {
    QN_stack_sp = top;
    return NORMAL;
  }
  // The iteration calls may run script code that uses the stack and moves it. The pointer is
  // therefore published before them, key and value wait in locals, and sp is taken afresh from
  // QN_stack_sp before pushing.
  QN_stack_sp = sp;
  while (HE *entry = Quon_hv_iternext_flags(hv, 0)) {
    SV *key = want_keys ? Quon_hv_iterkeysv(entry) : nullptr;
    SV *val = want_values ? Quon_hv_iterval(hv, entry) : nullptr;
    sp = stack_extend(QN_stack_sp, 2);
    if (key) *++sp = key;
    if (val) *++sp = val;
    QN_stack_sp = sp;
  }
  return NORMAL;
}
