// Run functions of ord, chr, ucfirst, lcfirst, uc, lc and quotemeta. Case
// changes follow one of four regimes per statement: Unicode mappings for
// character data, the locale for bytes under use locale, Latin-1 tables
// under Latin-1 case semantics, and ASCII letters otherwise.
#include <cctype>
#include <string>

#include "quon.h"
#include "run/pp_case.h"
#include "value/internal.h"

// Each run function reads its operand from the top of the stack and puts its result in the same
// slot, so the stack depth does not change. The case operators fetch the string through
// S_case_source, pick the operand or the op's target through S_result_value, and then map it.
// Which mapping applies is decided at run time from the hints of QN_curcop, with character data
// tested first, then locale, then Latin-1. A mapping that can change the length goes to the
// target, because the source must stay readable while the result is built.
static const U8 S_MARKER = 0xFF;

// Lower case of each byte under Latin-1 case semantics.
static const struct S_latin1_tables {
  U8 lc[256];
  U8 uc[256];
  S_latin1_tables() {
    for (int c = 0; c < 256; c++) {
      // 0xD7 and 0xF7 are the multiplication and division signs; they lie inside the letter ranges
      // but have no case, so both rows leave them alone. Elsewhere the two cases are 0x20 apart:
      // 0xC9 lowers to 0xE9 and 0xE9 raises to 0xC9.
      lc[c] = (U8)(((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) ? c + 0x20 : c);
      uc[c] = (U8)(((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ? c - 0x20 : c);
    }
    // The upper case of these three does not fit in one Latin-1 byte: U+039C, "SS" and U+0178. No
    // other byte maps to 0xFF, so comparing with S_MARKER picks out exactly these, and readers of
    // the table must then look at the source byte to tell them apart.
    uc[0xB5] = uc[0xDF] = uc[0xFF] = S_MARKER;
  }
} S_tables;

extern "C" const U8 *const QN_latin1_lc = S_tables.lc;
extern "C" const U8 *const QN_mod_latin1_uc = S_tables.uc;

// Without a current statement no hint is set, which selects the ASCII mappings for byte strings.
static inline U32 S_hints(void) { return QN_curcop ? QN_curcop->cop_hints : 0; }
static inline bool S_bytes(void) { return S_hints() & HINTBIT_BYTES; }
static inline bool S_locale(void) { return S_hints() & HINTBIT_LOCALE; }
// The bytes hint switches Latin-1 semantics off even when their own hint is set.
static inline bool S_latin1(void) { return (S_hints() & 0x800) && !S_bytes(); }

static inline bool S_plain_temporary(const SV *sv) {
  // Both temporary flags must be set and the read-only flag clear; including SVf_READONLY in the
  // mask but not in the expected value is what rejects read-only values.
  return (SvFLAGS(sv) & (SVs_PADTMP | SVs_TEMP | SVf_READONLY)) == (SVs_PADTMP | SVs_TEMP);
}

// The operand's string; an undefined one is reported and reads as empty.
static const char *S_case_source(SV *sv, STRLEN *len) {
  // Magic runs once, before the definedness test, since it may supply the value; the fetch at the
  // end therefore uses the form that does not run it again.
  SvGETMAGIC(sv);
  if (!SvOK(sv)) {
    if (Quon_ckwarn(packWARN(WARNCAT_41))) Quon_report_uninit(sv);
    *len = 0;
    return "";
  }
  return SvPV_nomg(sv, *len);
}

static void S_taint_locale_result(SV *sv) {
  QN_tainted = true;
  if (QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

// Prepares the result value: the operand itself in place, else the target
// as a plain string with room for len bytes.
static SV *S_result_value(SV *sv, bool in_place, STRLEN len) {
  // The length is ignored in place, so a caller whose result may outgrow the operand must pass
  // false. Forcing the string may also move the buffer, so callers write through SvPVX of the
  // returned value and not through a pointer fetched earlier.
  if (in_place) {
    STRLEN l;
    (void)SvPV_force_flags(sv, l, 0);
    return sv;
  }
  SV *const targ = op_target();
  Quon_sv_setpvn(targ, "", 0);
  SvGROW(targ, len + 1);
  return targ;
}

// ---- ord and chr ----

extern "C" OP *Quon_pp_ord(void) {
  SV **const sp = QN_stack_sp;
  SV *sv = *sp;
  STRLEN len;
  const char *s = SvPV_const(sv, len);
  if (QN_encoding && SvPOK(sv) && !counts_as_utf8(sv)) {
    // Recoding rewrites the string, so it is done on a mortal copy and the operand keeps its
    // bytes.
    sv = Quon_sv_2mortal(Quon_newSVpvn(s, len));
    Quon_sv_recode_to_utf8(sv, QN_encoding);
    s = SvPVX(sv);
    len = SvCUR(sv);
  }
  UV result = 0;
  if (len) {
    if (counts_as_utf8(sv))
      result = Quon_utf8n_to_uvuni((const U8 *)s, len < UTF8_MAXBYTES ? len : UTF8_MAXBYTES, nullptr, 0x69);
    else
      result = (U8)s[0];
  }
  SV *const targ = op_target();
  // A value above IV_MAX would turn negative as an IV, so it is stored unsigned.
  if (LIKELY(result <= (UV)IV_MAX))
    target_setiv(targ, (IV)result);
  else
    Quon_sv_setuv(targ, result);
  set_target(sp, targ);
  return NORMAL;
}

extern "C" OP *Quon_pp_chr(void) {
  SV **const sp = QN_stack_sp;
  SV *const sv = *sp;
  SvGETMAGIC(sv);
  UV value;
  const bool negative = (SvIOK(sv) && !SvIsUV(sv) && SvIVX(sv) < 0) || (!SvIOK(sv) && SvNOK(sv) && SvNVX(sv) < 0);
  // A negative number gives U+FFFD, which then takes the wide branch below. Under the bytes hint
  // its low eight bits are used instead: -1 gives the byte 0xFF.
  if (negative && !S_bytes())
    value = 0xFFFD;
  else
    value = SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv_flags(sv, 0);
  SV *const targ = op_target();
  SvUPGRADE(targ, SVt_PV);
  // Under the bytes hint large values are cut to eight bits rather than encoded: 300 gives 300 &
  // 0xff = 44, a comma.
  if (value > 255 && !S_bytes()) {
    char *const buf = SvGROW(targ, UTF8_MAXBYTES + 1);
    U8 *const end = Quon_uvchr_to_utf8_flags((U8 *)buf, value, 0);
    *end = '\0';
    SvCUR_set(targ, (STRLEN)((char *)end - buf));
    SvFLAGS(targ) &= SVf_OK_CLEAR_MASK;
    SvFLAGS(targ) |= SVf_POK | SVp_POK | SVf_UTF8;
  } else {
    char *const buf = SvGROW(targ, 2);
    buf[0] = (char)(value & 0xff);
    buf[1] = '\0';
    SvCUR_set(targ, 1);
    SvFLAGS(targ) &= SVf_OK_CLEAR_MASK;
    SvFLAGS(targ) |= SVf_POK | SVp_POK;
    if (QN_encoding && !S_bytes()) {
      Quon_sv_recode_to_utf8(targ, QN_encoding);
      const U8 *const p = (const U8 *)SvPVX(targ);
      // If recoding gives nothing, malformed UTF-8 or U+FFFD, the raw byte is put back and the
      // UTF-8 flag cleared. The validity test comes before the decode, so only well-formed text is
      // decoded.
      if (SvCUR(targ) == 0 || !Quon_is_utf8_string(p, SvCUR(targ)) ||
          Quon_utf8n_to_uvuni(p, SvCUR(targ), nullptr, UTF8_ACCEPT_ALL) == 0xFFFD) {
        Quon_sv_setpvn(targ, "", 0);
        char *const b = SvGROW(targ, 2);
        b[0] = (char)(value & 0xff);
        b[1] = '\0';
        SvCUR_set(targ, 1);
        SvUTF8_off(targ);
      }
    }
  }
  S_taint_if_tainted(targ);
  set_target(sp, targ);
  return NORMAL;
}

// ---- ucfirst and lcfirst ----

extern "C" OP *Quon_pp_ucfirst(void) {
  SV **const sp = QN_stack_sp;
  SV *const source = *sp;
  const bool upper = QN_op->op_type == OP_UCFIRST;
  STRLEN slen;
  const char *s = S_case_source(source, &slen);
  bool in_place = S_plain_temporary(source);
  // Asked only after the string was fetched, because magic or stringification can change the flag.
  const bool utf8 = counts_as_utf8(source);
  // Handled apart because the code below reads s[0] and computes slen - 1.
  if (slen == 0) {
    SV *const dest = S_result_value(source, in_place, 0);
    if (!in_place) SvCUR_set(dest, 0);
    SvSETMAGIC(dest);
    *sp = dest;
    return NORMAL;
  }
  if (utf8) {
    STRLEN first_len = utf8_whole_char_len((const U8 *)s, (const U8 *)s + slen);
    U8 mapped[UTF8_MAXBYTES_CASE + 1];
    STRLEN mapped_len;
    if (!first_len) {
      // A malformed first byte is no character: it stays as it is.
      first_len = mapped_len = 1;
      mapped[0] = (U8)s[0];
    } else if (upper) {
      Quon_to_utf8_title((const U8 *)s, mapped, &mapped_len);
    } else {
      Quon_to_utf8_lower((const U8 *)s, mapped, &mapped_len);
    }
    // A mapping of another length would mean moving the rest of the string, so the result is built
    // in the target. U+0131 takes two bytes while its title case "I" takes one.
    if (mapped_len != first_len) in_place = false;
    if (in_place) {
      SV *const dest = S_result_value(source, true, slen);
      memcpy(SvPVX(dest), mapped, mapped_len);
      SvSETMAGIC(dest);
      *sp = dest;
      return NORMAL;
    }
    SV *const dest = S_result_value(source, false, mapped_len + slen - first_len);
    Quon_sv_setpvn(dest, (const char *)mapped, mapped_len);
    Quon_sv_catpvn_flags(dest, s + first_len, slen - first_len, 0);
    SvUTF8_on(dest);
    SvSETMAGIC(dest);
    *sp = dest;
    return NORMAL;
  }
  const U8 c = (U8)s[0];
  U8 mapped_byte;
  const char *wide = nullptr;  // a first byte whose upper case is not one byte
  if (!upper) {
    // The argument is a U8, which keeps it in the range tolower accepts; a negative plain char
    // would be undefined behaviour. Lower case never needs the wide path, as every entry of the
    // lower-case table is a single byte.
    mapped_byte = S_locale() ? (U8)tolower(c) : S_latin1() ? QN_latin1_lc[c] : (c >= 'A' && c <= 'Z') ? c + 32 : c;
  } else if (S_locale()) {
    mapped_byte = (U8)toupper(c);
  } else if (!S_latin1()) {
    mapped_byte = (c >= 'a' && c <= 'z') ? c - 32 : c;
  } else {
    mapped_byte = QN_mod_latin1_uc[c];
    if (mapped_byte == S_MARKER && c != 0xFF) {
      if (c == 0xDF) wide = "Ss";
      else wide = "\xce\x9c";  // U+039C
    } else if (c == 0xFF) {
      wide = "\xc5\xb8";  // U+0178
    }
  }
  SV *dest;
  if (!wide) {
    dest = S_result_value(source, in_place, slen);
    if (!in_place) Quon_sv_setpvn(dest, s, slen);
    SvPVX(dest)[0] = (char)mapped_byte;
    // A flagged source reaches this point only when it does not count as characters, and its copy
    // keeps the flag.
    if (!in_place && SvUTF8(source)) SvUTF8_on(dest);
  } else if (c == 0xDF) {
    // The result stays a byte string and is one byte longer: DF 61 becomes 53 73 61.
    dest = S_result_value(source, false, slen + 1);
    Quon_sv_setpvn(dest, "Ss", 2);
    Quon_sv_catpvn_flags(dest, s + 1, slen - 1, 0);
  } else {
    // The result turns into character data, so the remaining Latin-1 bytes must be encoded too;
    // copied raw they would be malformed. Each takes at most two bytes, hence 2 * slen plus the
    // terminator: FF E9 becomes C5 B8 C3 A9.
    dest = S_result_value(source, false, 2 * slen + 1);
    char *const buf = SvPVX(dest);
    memcpy(buf, wide, 2);
    U8 *d = (U8 *)buf + 2;
    for (STRLEN i = 1; i < slen; i++) d = Quon_uvuni_to_utf8_flags(d, (U8)s[i], 0);
    *d = '\0';
    SvCUR_set(dest, (STRLEN)((char *)d - buf));
    SvUTF8_on(dest);
  }
  if (S_locale() && SvCUR(dest)) S_taint_locale_result(dest);
  SvSETMAGIC(dest);
  *sp = dest;
  return NORMAL;
}

// ---- uc and lc ----

// Maps every character of character data with fn into dest.
static void S_map_chars(SV *dest, const char *s, STRLEN len, void (*fn)(const U8 *, U8 *, STRLEN *)) {
  Quon_sv_setpvn(dest, "", 0);
  // This is only a first estimate; the appends below grow the buffer when mappings are longer than
  // their sources. dest must not be the value that owns s, since it is emptied before s is read.
  SvGROW(dest, len + 1);
  const char *const send = s + len;
  while (s < send) {
    const STRLEN clen = utf8_whole_char_len((const U8 *)s, (const U8 *)send);
    if (!clen) {
      // A malformed byte is no character: it stays as it is.
      Quon_sv_catpvn_flags(dest, s++, 1, 0);
      continue;
    }
    U8 mapped[UTF8_MAXBYTES_CASE + 1];
    STRLEN mlen;
    fn((const U8 *)s, mapped, &mlen);
    Quon_sv_catpvn_flags(dest, (const char *)mapped, mlen, 0);
    s += clen;
  }
  SvUTF8_on(dest);
}

static void S_to_upper(const U8 *p, U8 *out, STRLEN *len) { (void)Quon_to_utf8_upper(p, out, len); }
static void S_to_lower(const U8 *p, U8 *out, STRLEN *len) { (void)Quon_to_utf8_lower(p, out, len); }

// Upper case of a byte string under Latin-1 semantics; some bytes need more
// than one byte and some switch the result to character data.
static void S_uc_latin1(SV *dest, const char *s, STRLEN len) {
  // Output is collected as bytes until a character appears that forces UTF-8, so strings without
  // 0xB5 or 0xFF stay byte strings.
  std::string bytes;
  bytes.reserve(len + 1);
  STRLEN i = 0;
  for (; i < len; i++) {
    const U8 c = (U8)s[i];
    const U8 m = QN_mod_latin1_uc[c];
    if (m != S_MARKER) {
      bytes += (char)m;
    } else if (c == 0xDF) {
      bytes += "SS";
    } else {
      break;  // 0xFF or 0xB5: the result becomes character data
    }
  }
  if (i == len) {
    Quon_sv_setpvn(dest, bytes.data(), bytes.size());
    return;
  }
  // Upgrade what was written and go on in UTF-8.
  Quon_sv_setpvn(dest, "", 0);
  // Every byte already written and every source byte left yields at most two bytes. For 61 FF, one
  // byte is written and one is left: 2 + 2 + 2 = 6 bytes reserved, of which 41 C5 B8 and the
  // terminator use four.
  SvGROW(dest, bytes.size() * 2 + 2 * (len - i) + 2);
  U8 *d = (U8 *)SvPVX(dest);
  // The cast matters where char is signed: 0xC9 would otherwise widen to a huge code point.
  for (char b : bytes) d = Quon_uvuni_to_utf8_flags(d, (U8)b, 0);
  // Resumes at the byte that stopped the first loop, which has not been written yet.
  for (; i < len; i++) {
    const U8 c = (U8)s[i];
    const U8 m = QN_mod_latin1_uc[c];
    if (c == 0xDF) {
      *d++ = 'S';
      *d++ = 'S';
    } else if (c == 0xFF) {
      d = Quon_uvuni_to_utf8_flags(d, 0x178, 0);
    } else if (c == 0xB5) {
      d = Quon_uvuni_to_utf8_flags(d, 0x39C, 0);
    } else {
      d = Quon_uvuni_to_utf8_flags(d, m, 0);
    }
  }
  *d = '\0';
  SvCUR_set(dest, (STRLEN)((char *)d - SvPVX(dest)));
  SvUTF8_on(dest);
}

static OP *S_case_all(bool upper) {
  SV **const sp = QN_stack_sp;
  SV *const source = *sp;
  STRLEN len;
  const char *s = S_case_source(source, &len);
  const bool utf8 = counts_as_utf8(source);
  // Only mappings that keep the length may overwrite the operand. Character data can change
  // length, and so can Latin-1 upper case, where 0xDF becomes two letters; Latin-1 lower case is
  // one byte for one byte.
  const bool in_place = S_plain_temporary(source) && !SvAMAGIC(source) && !utf8 &&
                        (!upper || S_locale() || !S_latin1());
  SV *dest;
  if (utf8) {
    dest = S_result_value(source, false, len);
    S_map_chars(dest, s, len, upper ? S_to_upper : S_to_lower);
  } else if (upper && !S_locale() && S_latin1()) {
    dest = S_result_value(source, false, len);
    S_uc_latin1(dest, s, len);
  } else {
    dest = S_result_value(source, in_place, len);
    if (!in_place) {
      Quon_sv_setpvn(dest, s, len);
      if (SvUTF8(source)) SvUTF8_on(dest);
    }
    U8 *p = (U8 *)SvPVX(dest);
    const bool locale = S_locale(), latin1 = S_latin1();
    // One loop per mapping, so that no byte tests which mapping applies.
    if (locale) {
      for (STRLEN i = 0; i < len; i++) p[i] = (U8)(upper ? toupper(p[i]) : tolower(p[i]));
    } else if (!upper && latin1) {
      for (STRLEN i = 0; i < len; i++) p[i] = QN_latin1_lc[p[i]];
    } else if (upper) {
      // Upper case under Latin-1 semantics was handled by S_uc_latin1 above, so only the ASCII
      // regime arrives here.
      for (STRLEN i = 0; i < len; i++)
        if (p[i] >= 'a' && p[i] <= 'z') p[i] = (U8)(p[i] - 32);
    } else {
      for (STRLEN i = 0; i < len; i++)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = (U8)(p[i] + 32);
    }
    if (locale && len) S_taint_locale_result(dest);
  }
  SvSETMAGIC(dest);
  *sp = dest;
  return NORMAL;
}

extern "C" OP *Quon_pp_uc(void) { return S_case_all(true); }
extern "C" OP *Quon_pp_lc(void) { return S_case_all(false); }

// ---- quotemeta ----

static inline bool S_is_word_byte(U8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

extern "C" OP *Quon_pp_quotemeta(void) {
  SV **const sp = QN_stack_sp;
  SV *const sv = *sp;
  STRLEN len;
  const char *s = SvPV_const(sv, len);
  const bool utf8 = counts_as_utf8(sv);
  SV *const targ = op_target();
  // The target may still carry the flag from an earlier use; it is set again below only for
  // character data.
  SvUTF8_off(targ);
  if (len == 0) {
    Quon_sv_setpvn(targ, "", 0);
  } else {
    Quon_sv_setpvn(targ, "", 0);
    // Worst case: every byte gets a backslash, plus the terminator.
    char *const buf = SvGROW(targ, 2 * len + 1);
    char *d = buf;
    const char *const send = s + len;
    while (s < send) {
      const U8 c = (U8)*s;
      // Characters beyond ASCII are copied whole and unescaped, since a backslash between their
      // bytes would break the encoding. In a byte string the same values are escaped: E9 becomes
      // 5C E9.
      if (utf8 && c >= 0x80) {
        STRLEN n = QN_utf8skip[c];
        // A character cut off at the end of the string claims more bytes than remain; the clamp
        // keeps the copy inside the source.
        if (n > (STRLEN)(send - s)) n = (STRLEN)(send - s);
        memcpy(d, s, n);
        d += n;
        s += n;
        continue;
      }
      if (!S_is_word_byte(c)) *d++ = '\\';
      *d++ = *s++;
    }
    *d = '\0';
    SvCUR_set(targ, (STRLEN)(d - buf));
    SvFLAGS(targ) &= SVf_OK_CLEAR_MASK_PV;
    SvFLAGS(targ) |= SVf_POK | SVp_POK;
    if (utf8) SvUTF8_on(targ);
  }
  set_target(sp, targ);
  return NORMAL;
}
