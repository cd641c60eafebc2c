// Encode: the Encode::XS objects over compiled tables and their conversion
// driver, the UTF-8 codec of Encode::utf8, the string-mark utilities and
// the CHECK constants.
#include <cstring>

#include "encengine.h"
#include "encode_xs_encoding.h"
#include "run/pp.h"
#include "quon.h"
#include "xsub.h"

// The four tables Encode itself carries (def_t.cpp), in registration order.
const encoding_record *const *Encode_def_t_records(void) __attribute__((visibility("hidden")));

// ---- CHECK word ----

#define ENCODE_DIE_ON_ERR 0x0001
// Tested before RETURN_ON_ERR in both the driver and the UTF-8 codec, so a word with the two bits
// warns first and then stops.
#define ENCODE_WARN_ON_ERR 0x0002
#define ENCODE_RETURN_ON_ERR 0x0004
// Matters only in a nonzero word: S_removes_source already answers false for 0.
#define ENCODE_LEAVE_SRC 0x0008
// When several substitution bits are set, this one is tested first, then HTMLCREF; XMLCREF is what
// remains.
#define ENCODE_QUONQQ 0x0100
#define ENCODE_HTMLCREF 0x0200
#define ENCODE_XMLCREF 0x0400
// Read only by S_process_utf8, where it makes a character cut off at the end of the source stop
// the loop instead of counting as malformed.
#define ENCODE_STOP_AT_PARTIAL 0x0800
// Mask for "some textual substitution is wanted"; with none of these bits a replacement character
// is written instead.
#define ENCODE_SUBST (ENCODE_QUONQQ | ENCODE_HTMLCREF | ENCODE_XMLCREF)

// Zero means: replace what can't be converted, carry on to the end and leave the source as it is.
#define ENCODE_FB_DEFAULT 0
#define ENCODE_FB_CROAK ENCODE_DIE_ON_ERR
#define ENCODE_FB_QUIET ENCODE_RETURN_ON_ERR
// Works out as 0x0006: one warning, then a stop at the offending character, which stays in the
// source with everything after it.
#define ENCODE_FB_WARN (ENCODE_RETURN_ON_ERR | ENCODE_WARN_ON_ERR)
// The three substituting fallbacks carry LEAVE_SRC because they convert the whole source and so
// have no rest to hand back. This one is 0x0108.
#define ENCODE_FB_QUONQQ (ENCODE_QUONQQ | ENCODE_LEAVE_SRC)
#define ENCODE_FB_HTMLCREF (ENCODE_HTMLCREF | ENCODE_LEAVE_SRC)
#define ENCODE_FB_XMLCREF (ENCODE_XMLCREF | ENCODE_LEAVE_SRC)

// Every constant sub, in registration order.
#define ENCODE_CONSTANTS(X) \
  X(DIE_ON_ERR)             \
  X(WARN_ON_ERR)            \
  X(LEAVE_SRC)              \
  X(RETURN_ON_ERR)          \
  X(QUONQQ)                 \
  X(HTMLCREF)               \
  X(XMLCREF)                \
  X(STOP_AT_PARTIAL)        \
  X(FB_DEFAULT)             \
  X(FB_CROAK)               \
  X(FB_QUIET)               \
  X(FB_WARN)                \
  X(FB_QUONQQ)              \
  X(FB_HTMLCREF)            \
  X(FB_XMLCREF)

// Used in the messages of the codec for strict and non-strict objects alike.
#define UTF8_NAME "utf8"

// A CHECK argument: a reference is a fallback callback (with QUONQQ |
// LEAVE_SRC); anything else is the word itself.
static int S_check_word(SV *check_sv, SV **callback) {
  if (SvROK(check_sv)) {
    *callback = check_sv;
    // The QUONQQ bit also steers S_process_utf8 into its substitution branch, where the callback
    // is then found; LEAVE_SRC keeps the source intact.
    return ENCODE_FB_QUONQQ;
  }
  *callback = &QN_sv_undef;
  // callback is the undefined value by now, which S_substitute tests with SvOK to tell a plain
  // word from a callback.
  return (int)SvIV(check_sv);
}

// FB_QUIET (0x0004) gives true, FB_QUONQQ (0x0108) gives false because of its LEAVE_SRC bit, and 0
// gives false.
static bool S_removes_source(int check) { return check && !(check & ENCODE_LEAVE_SRC); }

// Leaves sv holding only its bytes after the first consumed ones.
static void S_keep_rest(SV *sv, const U8 *start, STRLEN len, STRLEN consumed) {
  // Everything was consumed, so the string becomes empty; testing this first also keeps len -
  // consumed from wrapping below zero.
  if (consumed >= len) {
    Quon_sv_setpvn(sv, "", 0);
  } else {
    // With len 5 and consumed 2, the three bytes from index 2 on remain.
    Quon_sv_setpvn(sv, (const char *)start + consumed, len - consumed);
  }
}

// ---- Static helpers ----

// The record behind an Encode::XS object.
static const encoding_record *S_record(SV *obj, const char *method) {
  // Being derived from the class is not enough: the record pointer sits in extension magic on the
  // referent, and the private tag tells it from other extension magic. The pointer returned is
  // borrowed from that magic.
  if (Quon_sv_derived_from(obj, "Encode::XS")) {
    SV *const referent = SvRV(obj);
    // Only types from SVt_PVMG up can carry a magic chain, so the type is checked before SvMAGIC
    // is read.
    if (SvTYPE(referent) >= SVt_PVMG)
      for (const MAGIC *mg = SvMAGIC(referent); mg; mg = mg->mg_moremagic)
        if (mg->mg_type == QUON_MAGIC_ext && mg->mg_private == ENCODE_XS_MAGIC_TAG)
          return (const encoding_record *)mg->mg_ptr;
  }
  // Reached both for an object of another class and for one of the right class without a tagged
  // record.
  Quon_croak("Encode::XS::%s: obj is not of type Encode::XS", method);
}

// Calls the fallback callback for one code point or byte; the result
// belongs to the caller.
static SV *S_do_fallback_cb(UV ch, SV *callback) {
  // Created outside the ENTER/SAVETMPS scope and not mortal, so it outlives the FREETMPS below.
  SV *const r = Quon_newSVpvn("", 0);
  dSP;
  ENTER;
  SAVETMPS;
  PUSHMARK(sp);
  XPUSHs(Quon_sv_2mortal(Quon_newSVnv((NV)ch)));
  PUTBACK;
  const I32 argc = Quon_call_sv(callback, G_SCALAR);
  // The callback may have moved the argument stack, so the local stack pointer is fetched again
  // before anything is popped.
  SPAGAIN;
  if (argc != 1) {
    SvREFCNT_dec(r);
    Quon_croak("fallback sub must return scalar!");
  }
  // The returned value may be a temporary, so its text has to be copied into r before FREETMPS
  // releases it.
  Quon_sv_catsv_flags(r, POPs, SV_GET_MAGIC);
  PUTBACK;
  FREETMPS;
  LEAVE;
  return r;
}

// Appends the substitution for an unconvertible character of the driver.
static void S_substitute(SV *dst, const encoding_record *enc, bool encoding, int check, SV *callback, UV ch) {
  // A callback takes precedence over the substitution bits, which S_check_word sets for it as
  // well.
  if (SvOK(callback)) {
    SV *const r = S_do_fallback_cb(ch, callback);
    STRLEN len;
    const char *const p = SvPV(r, len);
    Quon_sv_catpvn_flags(dst, p, len, 0);
    SvREFCNT_dec(r);
    return;
  }
  char buf[64];
  int n;
  // No textual form asked for: encoding writes the table's own replacement bytes, decoding writes
  // U+FFFD as its three UTF-8 bytes.
  if (!(check & ENCODE_SUBST)) {
    if (encoding) {
      Quon_sv_catpvn_flags(dst, (const char *)enc->rep, (STRLEN)enc->replen, 0);
    } else {
      Quon_sv_catpvn_flags(dst, "\xEF\xBF\xBD", 3, 0);
    }
    return;
  }
  // Decoding has a raw byte and no code point to show, so all three substitution bits give the
  // same form: byte 0xE9 becomes \xE9.
  if (!encoding) {
    n = snprintf(buf, sizeof buf, "\\x%02lX", (unsigned long)ch);
  } else if (check & ENCODE_QUONQQ) {
    // For U+20AC this gives \x{20ac}, the HTML form below gives &#8364; and the last one &#x20ac;.
    n = snprintf(buf, sizeof buf, "\\x{%04lx}", (unsigned long)ch);
  } else if (check & ENCODE_HTMLCREF) {
    n = snprintf(buf, sizeof buf, "&#%lu;", (unsigned long)ch);
  } else {
    n = snprintf(buf, sizeof buf, "&#x%lx;", (unsigned long)ch);
  }
  Quon_sv_catpvn_flags(dst, buf, (STRLEN)n, 0);
}

// The conversion driver: runs the engine over src, growing the output and
// applying the CHECK word at each unconvertible character. Returns a new
// mortal byte string.
static SV *S_encode_method(const encoding_record *enc, const page_entry *dir, SV *src, int check, STRLEN *offset,
                           SV *term, int *retcode, SV *callback) {
  STRLEN slen;
  const U8 *s = (const U8 *)(SvPOK(src) ? (slen = SvCUR(src), SvPVX(src)) : Quon_sv_2pv_flags(src, &slen, SV_GET_MAGIC));
  // The direction is worked out from which of the record's two tables was passed; it selects the
  // messages, the substitution and how far to skip after a failure.
  const bool encoding = dir == enc->from_utf8;
  const U8 *const source = s;
  const STRLEN source_len = slen;
  // Mortal from the start, so a croak further down doesn't leak it. The first size assumes one
  // output byte for each source byte plus the closing NUL; the loop grows it when that falls
  // short.
  SV *const dst = Quon_sv_2mortal(Quon_newSV(slen + 1));
  Quon_sv_setpvn(dst, "", 0);
  SvGROW(dst, slen + 1);
  STRLEN tlen = 0;
  const U8 *const trm = term ? (const U8 *)SvPV(term, tlen) : nullptr;
  if (offset) {
    s += *offset;
    // An offset at or past the end gives length 0 rather than a wrapped unsigned value; the
    // conversion is then skipped and *offset keeps its value.
    slen = *offset < slen ? slen - *offset : 0;
  }
  const U8 *const start = s;  // where this conversion started
  const STRLEN total = slen;
  int code = CONV_OK;
  // Running totals over all engine calls. Positions are kept as counts because growing dst can
  // move its buffer.
  STRLEN done_src = 0, done_dst = 0;
  if (slen == 0) goto finish;
  for (;;) {
    // On the way in sl is the number of bytes available, on the way out the number consumed; dl
    // returns the number written.
    size_t sl = total - done_src;
    size_t dl = 0;
    U8 *const d = (U8 *)SvPVX(dst) + done_dst;
    // The output room leaves out one byte, kept for the closing NUL.
    code = do_encode(dir, start + done_src, &sl, d, SvLEN(dst) - done_dst - 1, &dl, check == 0, trm, tlen);
    done_src += sl;
    done_dst += dl;
    // The length has to be current before any substitution, since S_substitute appends at the end
    // of dst as SvCUR gives it.
    SvCUR_set(dst, done_dst);
    SvPOK_only(dst);
    if (code == CONV_OK || code == CONV_FALLBACK || code == CONV_PARTIAL || code == CONV_FOUND_TERM) break;
    // Out of room: estimate the growth from the output size per source byte so far, then call the
    // engine again from where it stopped.
    if (code == CONV_NOSPACE) {
      const STRLEN left = total - done_src;
      // With SvLEN 15, 8 bytes consumed and 4 left, this gives 16 / 8 * 4 = 8, and the 13 below
      // makes it 21. With nothing consumed there is no ratio to use and the division by zero is
      // avoided; the constant alone then ensures progress.
      STRLEN more = done_src == 0 ? 0 : (STRLEN)(uint32_t)(((double)SvLEN(dst) + 1.0) / (double)done_src * (double)left);
      more += 13;
      Quon_sv_grow(dst, SvLEN(dst) + more);
      if (done_dst >= SvLEN(dst)) Quon_croak("Destination couldn't be grown.");
      continue;
    }
    // What is left should be an unmapped character; any other code can't be handled below.
    if (code != CONV_NOREP) Quon_croak("Unexpected code %d converting %s %s", code, encoding ? "to" : "from", enc->names[0]);
    const U8 *const at = start + done_src;
    const STRLEN remain = total - done_src;
    UV ch;
    STRLEN clen;
    if (encoding) {
      // Decodes the character that has no mapping, to get its code point for the message or
      // substitution and its length in clen for the skip.
      ch = Quon_utf8n_to_uvuni(at, remain, &clen, UTF8_PROBE_ONLY | UTF8_ACCEPT_ALL);
      // A character cut off by the end of the source ends the conversion
      // before it.
      if (clen == (STRLEN)-1 || clen == 0 || clen > remain || (STRLEN)QN_utf8skip[*at] > remain) {
        // Treated as a normal end. done_src still stands before the cut-off character, so a source
        // that is to be shortened keeps its bytes.
        code = CONV_OK;
        break;
      }
      // A croak leaves before S_keep_rest runs, so the source isn't shortened.
      if (check & ENCODE_DIE_ON_ERR) Quon_croak("\"\\x{%04lx}\" does not map to %s", (unsigned long)ch, enc->names[0]);
      if (check & ENCODE_WARN_ON_ERR)
        Quon_warner(packWARN(WARNCAT_44), "\"\\x{%04lx}\" does not map to %s", (unsigned long)ch, enc->names[0]);
    } else {
      // When decoding, a single byte is reported and skipped, and the engine resumes at the byte
      // after it.
      ch = *at;
      clen = 1;
      if (check & ENCODE_DIE_ON_ERR) Quon_croak("%s \"\\x%02lX\" does not map to Unicode", enc->names[0], (unsigned long)ch);
      if (check & ENCODE_WARN_ON_ERR)
        Quon_warner(packWARN(WARNCAT_44), "%s \"\\x%02lX\" does not map to Unicode", enc->names[0], (unsigned long)ch);
    }
    // done_src has not moved past the character, so the caller finds it at the start of the
    // remaining source.
    if (check & ENCODE_RETURN_ON_ERR) break;
    S_substitute(dst, enc, encoding, check, callback, ch);
    done_src += clen;
    // The substitution was appended behind the loop's back, so the output count is taken again
    // from the string.
    done_dst = SvCUR(dst);
    // The engine is given SvLEN - done_dst - 1 bytes, so there must be more than one spare byte.
    // With SvLEN 20 and done_dst 19 that room would be 0.
    if (SvLEN(dst) <= done_dst + 1) Quon_sv_grow(dst, done_dst + (total - done_src) + 14);
  }
  // The unconverted rest stays in the source when the caller asked for that.
  if (S_removes_source(check) && !offset) S_keep_rest(src, source, source_len, done_src);
  SvCUR_set(dst, done_dst);
  SvPOK_only(dst);
  // done_src counts from start, so adding it gives a position in the whole source: offset 3 with 4
  // bytes consumed becomes 7.
  if (offset) *offset += done_src;
finish:
  // An empty source jumps straight here, so room for the NUL is ensured again rather than assumed.
  SvGROW(dst, SvCUR(dst) + 1);
  SvPVX(dst)[SvCUR(dst)] = '\0';
  if (retcode) *retcode = code;
  return dst;
}

// ---- Encode::XS methods ----

extern "C" void XS_Encode__XS_renew(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  // ST(0) still holds obj, so the caller gets the same object back, not a copy.
  XSRETURN(1);
}

extern "C" void XS_Encode__XS_renewed(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  // S_renewed asks this method; renew above changes nothing in the object, so the answer is a
  // constant 0.
  ST(0) = Quon_sv_2mortal(Quon_newSViv(0));
  XSRETURN(1);
}

extern "C" void XS_Encode__XS_name(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  const encoding_record *const enc = S_record(ST(0), "name");
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn(enc->names[0], strlen(enc->names[0])));
  XSRETURN(1);
}

// A UTF-8-marked source is turned back into bytes first.
static void S_downgrade(SV *src) {
  // The string itself is changed, so the caller's variable holds bytes afterwards, whatever CHECK
  // says.
  if (SvUTF8(src)) Quon_sv_utf8_downgrade(src, false);
}

extern "C" void XS_Encode__XS_cat_decode(CV *cv) {
  dXSARGS;
  if (items < 5 || items > 6) Quon_croak_xs_usage(cv, "obj, dst, src, off, term, check_sv = &QN_sv_no");
  const encoding_record *const enc = S_record(ST(0), "cat_decode");
  SV *const dst = ST(1), *const src = ST(2), *const off = ST(3), *const term = ST(4);
  SV *callback;
  const int check = S_check_word(items > 5 ? ST(5) : &QN_sv_no, &callback);
  IV start = SvIV(off);
  // A negative offset starts at the beginning of the source.
  STRLEN offset = start < 0 ? 0 : (STRLEN)start;
  S_downgrade(src);
  int code = 0;
  // Because an offset is passed, the driver leaves src unshortened even when CHECK would remove
  // it; progress is reported through off instead.
  SV *const out = S_encode_method(enc, enc->to_utf8, src, check, &offset, term, &code, callback);
  // Marked before it is appended, so that dst receives characters and not the separate bytes of
  // their UTF-8 form.
  SvUTF8_on(out);
  Quon_sv_catsv_flags(dst, out, SV_GET_MAGIC);
  Quon_sv_setiv_mg(off, (IV)offset);
  // True only when the terminator was found; reaching the end of the source or stopping at a bad
  // character gives false.
  ST(0) = code == CONV_FOUND_TERM ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

// decode and encode: the source becomes bytes or characters in place
// first, then the driver runs over the matching direction.
static SV *S_convert(CV *cv, I32 ax, I32 items, bool decoding) {
  // There is no dXSARGS here: ax and items come from the calling sub, and ST uses them to reach
  // that sub's arguments.
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "obj, src, check_sv = &QN_sv_no");
  const encoding_record *const enc = S_record(ST(0), decoding ? "decode" : "encode");
  SV *const src = ST(1);
  SV *callback;
  const int check = S_check_word(items > 2 ? ST(2) : &QN_sv_no, &callback);
  if (decoding) {
    S_downgrade(src);
  } else {
    Quon_sv_utf8_upgrade_flags_grow(src, SV_GET_MAGIC, 0);
  }
  // No offset is passed, so this is the path on which CHECK can shorten src to its unconverted
  // rest.
  SV *const out = S_encode_method(enc, decoding ? enc->to_utf8 : enc->from_utf8, src, check, nullptr, nullptr,
                                  nullptr, callback);
  // The decoded output is UTF-8 and needs the mark to be read as characters; encoded output stays
  // unmarked bytes.
  if (decoding) SvUTF8_on(out);
  return out;
}

extern "C" void XS_Encode__XS_decode(CV *cv) {
  dXSARGS;
  ST(0) = S_convert(cv, ax, items, true);
  XSRETURN(1);
}

extern "C" void XS_Encode__XS_encode(CV *cv) {
  dXSARGS;
  ST(0) = S_convert(cv, ax, items, false);
  XSRETURN(1);
}

extern "C" void XS_Encode__XS_needs_lines(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  ST(0) = &QN_sv_no;
  XSRETURN(1);
}

// True when evaluating text left $@ false.
static bool S_eval_ok(const char *text) {
  // The 0 asks for errors to be left in $@ instead of being thrown, and the lines below read them
  // from there.
  Quon_eval_pv(text, 0);
  SV *const err = QN_errgv ? GvSV(QN_errgv) : nullptr;
  return !(err && SvTRUE(err));
}

extern "C" void XS_Encode__XS_quonio_ok(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  const bool ok = S_eval_ok("require QuonIO::encoding");
  ST(0) = ok ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

extern "C" void XS_Encode__XS_mime_name(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  const encoding_record *const enc = S_record(ST(0), "mime_name");
  // Without the module there is no name to look up, so the answer is undef and not an error.
  if (!S_eval_ok("require Encode::MIME::Name")) XSRETURN_UNDEF;
  SV *result;
  {
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(sp);
    XPUSHs(Quon_sv_2mortal(Quon_newSVpvn(enc->names[0], strlen(enc->names[0]))));
    PUTBACK;
    const I32 n = Quon_call_pv("Encode::MIME::Name::get_mime_name", G_SCALAR);
    SPAGAIN;
    // A copy owned by this sub, taken before FREETMPS can release the returned value. It becomes
    // mortal only after LEAVE, or the same FREETMPS would free it.
    result = n == 1 ? Quon_newSVsv(POPs) : Quon_newSV(0);
    PUTBACK;
    FREETMPS;
    LEAVE;
  }
  ST(0) = Quon_sv_2mortal(result);
  XSRETURN(1);
}

// ---- The UTF-8 codec ----

// True when obj is a hash reference whose "strict_utf8" element is true.
static bool S_strict_utf8(SV *obj) {
  // Anything that isn't a hash reference counts as not strict.
  if (!SvROK(obj) || SvTYPE(SvRV(obj)) != SVt_PVHV) return false;
  // 11 is the length of the key, and the final 0 keeps the lookup from creating a missing element.
  SV **const v = Quon_hv_fetch((HV *)SvRV(obj), "strict_utf8", 11, 0);
  return v && SvTRUE(*v);
}

// Appends the text for a malformed character of the UTF-8 codec.
static void S_utf8_substitute(SV *dst, int check, SV *check_sv, bool encode, UV u, STRLEN len) {
  if (SvROK(check_sv)) {
    SV *const r = S_do_fallback_cb(u, check_sv);
    // Encoding builds a byte string, so the callback's text is appended as its bare UTF-8 bytes.
    if (encode) SvUTF8_off(r);
    Quon_sv_catsv_flags(dst, r, 0);
    SvREFCNT_dec(r);
    return;
  }
  char buf[64];
  int n;
  // Length 1 means that u is a lone byte: 0xFF gives \xFF. A longer sequence refused as a whole
  // has a code point, so 0x110000 gives \x{110000}.
  if ((check & ENCODE_QUONQQ) && len == 1) {
    n = snprintf(buf, sizeof buf, "\\x%02lX", (unsigned long)u);
  } else if (check & ENCODE_QUONQQ) {
    n = snprintf(buf, sizeof buf, "\\x{%04lX}", (unsigned long)u);
  } else if (check & ENCODE_HTMLCREF) {
    n = snprintf(buf, sizeof buf, "&#%lu;", (unsigned long)u);
  } else {
    n = snprintf(buf, sizeof buf, "&#x%lx;", (unsigned long)u);
  }
  Quon_sv_catpvn_flags(dst, buf, (STRLEN)n, 0);
}

// The sequence length at s when it is one well-formed character, else 0.
static STRLEN S_wellformed(const U8 *s, STRLEN n, bool strict, UV *u, STRLEN *len) {
  // u and len are written only when the strict rules refuse something that the looser reading
  // accepts. Otherwise they keep the caller's values, the first byte and length 1.
  STRLEN got;
  if (!strict) {
    Quon_utf8n_to_uvuni(s, n, &got, UTF8_PROBE_ONLY | 0x79);
    return got != (STRLEN)-1 ? n : 0;
  }
  const UV v = Quon_utf8n_to_uvuni(s, n, &got, UTF8_PROBE_ONLY);
  // The upper bound is Unicode's last code point; a larger value goes on to the looser reading
  // below.
  if (got != (STRLEN)-1 && v <= 0x10FFFF) return n;
  // Refused by the strict rules but still a character: reported whole.
  const UV w = Quon_utf8n_to_uvuni(s, n, &got, UTF8_PROBE_ONLY | 0x79);
  if (got != (STRLEN)-1) *u = w, *len = got;
  return 0;
}

// Copies the well-formed characters of [s, e) to dst and deals with the
// rest as the CHECK word says; returns where it stopped.
static const U8 *S_process_utf8(SV *dst, const U8 *s, const U8 *e, SV *check_sv, bool encode, bool strict,
                                bool stop_at_partial) {
  SV *callback;
  const int check = S_check_word(check_sv, &callback);
  Quon_sv_setpvn(dst, "", 0);
  SvPOK_only(dst);
  // Either source is enough: the bit in CHECK or the caller's own flag.
  if (check & ENCODE_STOP_AT_PARTIAL) stop_at_partial = true;
  const U8 *run = s;  // start of the well-formed bytes not copied yet
  while (s < e) {
    const U8 b = *s;
    if (b < 0x80) {
      ++s;
      continue;
    }
    UV u = b;
    STRLEN len = 1;
    // Other bytes from 0x80 up, namely continuation bytes and 0xFE and 0xFF, can't start a
    // sequence here and fall through as malformed with length 1.
    if (b >= 0xC0 && b <= 0xFD) {
      const STRLEN n = QN_utf8skip[b];
      if ((STRLEN)(e - s) < n) {
        // s stays on the lead byte, so the caller can keep the incomplete character for the next
        // call. Without the flag the lead byte is handled as malformed.
        if (stop_at_partial) break;
      } else if (S_wellformed(s, n, strict, &u, &len)) {
        s += n;
        continue;
      }
    }
    // Flushes the good bytes before the bad one, so the output stays in source order.
    Quon_sv_catpvn_flags(dst, (const char *)run, (STRLEN)(s - run), 0);
    // Makes the pending run empty, so a break below leaves nothing for the final append to copy
    // twice.
    run = s;
    if (check & ENCODE_DIE_ON_ERR) {
      if (encode) Quon_croak("\"\\x{%04lx}\" does not map to %s", (unsigned long)u, UTF8_NAME);
      Quon_croak("%s \"\\x%02lX\" does not map to Unicode", UTF8_NAME, (unsigned long)u);
    }
    if (check & ENCODE_WARN_ON_ERR) {
      if (encode) {
        Quon_warner(packWARN(WARNCAT_44), "\"\\x{%04lx}\" does not map to %s", (unsigned long)u, UTF8_NAME);
      } else {
        Quon_warner(packWARN(WARNCAT_44), "%s \"\\x%02lX\" does not map to Unicode", UTF8_NAME, (unsigned long)u);
      }
    }
    if (check & ENCODE_RETURN_ON_ERR) break;
    // A callback comes this way too, since S_check_word answers QUONQQ for it.
    if (check & ENCODE_SUBST) {
      S_utf8_substitute(dst, check, check_sv, encode, u, len);
    } else {
      Quon_sv_catpvn_flags(dst, "\xEF\xBF\xBD", 3, 0);
    }
    // Only the refused length is skipped, and scanning resumes right after it: in E2 41 42 the E2
    // is replaced alone, and 41 42 are then copied as plain ASCII.
    s += len;
    run = s;
  }
  // Copies the last run: up to the end, or up to an incomplete character where the loop stopped.
  Quon_sv_catpvn_flags(dst, (const char *)run, (STRLEN)(s - run), 0);
  SvGROW(dst, SvCUR(dst) + 1);
  SvPVX(dst)[SvCUR(dst)] = '\0';
  return s;
}

// The bytes and length of a source value; the undefined value itself reads
// as an empty string.
static const U8 *S_source(SV **srcp, STRLEN *len) {
  // The caller's pointer is redirected as well, so a later S_keep_rest writes to the temporary
  // string and not to the shared undefined value.
  if (*srcp == &QN_sv_undef) *srcp = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  SV *const src = *srcp;
  return (const U8 *)(SvPOK(src) ? (*len = SvCUR(src), SvPVX(src)) : Quon_sv_2pv_flags(src, len, SV_GET_MAGIC));
}

// Asks obj whether the :encoding layer renewed it.
static bool S_renewed(SV *obj) {
  dSP;
  ENTER;
  SAVETMPS;
  PUSHMARK(sp);
  XPUSHs(obj);
  PUTBACK;
  const I32 n = Quon_call_method("renewed", G_SCALAR);
  SPAGAIN;
  bool renewed = false;
  if (n == 1) {
    SV *const answer = POPs;
    // Read into a bool before FREETMPS, which may release the answer.
    renewed = SvIV(answer) != 0;
  }
  PUTBACK;
  FREETMPS;
  LEAVE;
  return renewed;
}

extern "C" void XS_Encode__utf8_decode_xs(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "obj, src, check_sv = &QN_sv_no");
  SV *const obj = ST(0);
  SV *src = ST(1);
  SV *const check_sv = items > 2 ? ST(2) : &QN_sv_no;
  STRLEN slen;
  const U8 *s = S_source(&src, &slen);
  SV *const dst = Quon_sv_2mortal(Quon_newSV(slen ? slen : 1));
  SV *callback;
  const int check = S_check_word(check_sv, &callback);
  const bool stop_at_partial = S_renewed(obj);
  // Decoding works on bytes, so a marked source is narrowed in place first; this fails when a
  // character doesn't fit in one byte.
  if (SvUTF8(src)) {
    STRLEN n = slen;
    if (!Quon_utf8_to_bytes((U8 *)SvPVX(src), &n)) Quon_croak("Cannot decode string with wide characters");
    SvCUR_set(src, n);
    SvUTF8_off(src);
    // Pointer and length are taken again because the narrowing can shorten the string: C3 A9
    // becomes the single byte E9.
    s = (const U8 *)SvPVX(src);
    slen = n;
  }
  // Takes check_sv and not the decoded word, because the callback has to be reachable for
  // substitutions.
  const U8 *const stop = S_process_utf8(dst, s, s + slen, check_sv, false, S_strict_utf8(obj), stop_at_partial);
  if (S_removes_source(check)) S_keep_rest(src, s, slen, (STRLEN)(stop - s));
  SvUTF8_on(dst);
  ST(0) = dst;
  XSRETURN(1);
}

extern "C" void XS_Encode__utf8_encode_xs(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "obj, src, check_sv = &QN_sv_no");
  SV *const obj = ST(0);
  SV *src = ST(1);
  SV *const check_sv = items > 2 ? ST(2) : &QN_sv_no;
  SV *callback;
  const int check = S_check_word(check_sv, &callback);
  STRLEN slen;
  const U8 *const s = S_source(&src, &slen);
  const U8 *const e = s + slen;
  SV *const dst = Quon_sv_2mortal(Quon_newSV(slen ? slen : 1));
  const U8 *stop = e;
  if (SvUTF8(src)) {
    // A marked source already holds UTF-8. Strict objects still have each character checked; for
    // others the bytes are copied as they are.
    if (S_strict_utf8(obj)) {
      stop = S_process_utf8(dst, s, e, check_sv, true, true, false);
    } else {
      Quon_sv_setpvn(dst, (const char *)s, slen);
    }
  } else {
    Quon_sv_setpvn(dst, "", 0);
    // Each byte becomes at most two, plus one for the NUL, so the loop can write without checking
    // for room.
    U8 *d = (U8 *)SvGROW(dst, 2 * slen + 1);
    // Unmarked bytes are taken as code points 0 to 255. 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 |
    // 0x29 = 0xA9.
    for (const U8 *p = s; p < e; ++p) {
      if (*p < 0x80) {
        *d++ = *p;
      } else {
        *d++ = (U8)(0xC0 | (*p >> 6));
        *d++ = (U8)(0x80 | (*p & 0x3F));
      }
    }
    SvCUR_set(dst, (STRLEN)(d - (U8 *)SvPVX(dst)));
    *d = '\0';
  }
  // stop differs from the end only when the strict check ended early; on the other paths the
  // source is emptied.
  if (S_removes_source(check)) S_keep_rest(src, s, slen, (STRLEN)(stop - s));
  SvPOK_only(dst);
  ST(0) = dst;
  XSRETURN(1);
}

// ---- String-mark utilities ----

extern "C" void XS_Encode__bytes_to_utf8(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "sv, ...");
  SV *const sv = ST(0);
  if (items == 2) {
    (void)SvPV_nolen(ST(1));
    Quon_croak("panic_unimplemented");
  }
  STRLEN len;
  const U8 *const s = (const U8 *)SvPV(sv, len);
  // Returns a separate buffer and updates len to its size. The buffer is freed here once the
  // string has been set from it.
  U8 *const converted = Quon_bytes_to_utf8(s, &len);
  Quon_sv_setpvn(sv, (const char *)converted, len);
  SvUTF8_on(sv);
  Safefree(converted);
  dXSTARG;
  // The answer is the new length in bytes, so a string of the one byte 0xE9 gives 2.
  Quon_sv_setiv(targ, (IV)len);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Encode__utf8_to_bytes(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "sv, ...");
  SV *const sv = ST(0);
  if (items > 1) {
    (void)SvPV_nolen(ST(1));
    Quon_croak("panic_unimplemented");
  }
  STRLEN len;
  (void)SvPV_force(sv, len);
  IV result = 0;
  // Converts in place; length and mark are changed only on success. C3 A9 gives 1, while a failure
  // gives 0, the same answer as for an empty string.
  if (Quon_utf8_to_bytes((U8 *)SvPVX(sv), &len)) {
    SvCUR_set(sv, len);
    SvUTF8_off(sv);
    result = (IV)len;
  }
  dXSTARG;
  Quon_sv_setiv(targ, result);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Encode_is_utf8(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "sv, check = 0");
  SV *sv = ST(0);
  const IV check = items > 1 ? SvIV(ST(1)) : 0;
  bool copied = false;
  // For a value with get magic, mark and bytes are read from a plain copy, so both come from one
  // fetch. The copy is released below.
  if (SvGMAGICAL(sv)) {
    sv = Quon_newSVsv(sv);
    copied = true;
  }
  bool result = SvUTF8(sv) != 0;
  // The bytes are checked only if the caller asks and the mark is set; an unmarked string is false
  // whatever it holds.
  if (result && check) {
    STRLEN len;
    const U8 *const s = (const U8 *)SvPV(sv, len);
    result = Quon_is_utf8_string(s, len);
  }
  if (copied) SvREFCNT_dec(sv);
  ST(0) = result ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

// Sets or clears the mark of a string; answers the mark as it was.
static void S_utf8_mark(CV *cv, bool on) {
  // Runs dXSARGS itself, so a calling sub must not do so as well and has to leave the return to
  // this helper.
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const sv = ST(0);
  // A value that isn't a string has no mark to change; it is left alone and the answer is undef.
  if (!SvPOK(sv)) XSRETURN_UNDEF;
  // Taken before the change below. It is the raw flag bit, so a set mark reads as nonzero and not
  // necessarily 1.
  SV *const was = Quon_sv_2mortal(Quon_newSViv((IV)(SvFLAGS(sv) & SVf_UTF8)));
  if (on) {
    // Only the flag changes: the bytes are neither converted nor checked.
    SvUTF8_on(sv);
  } else {
    SvUTF8_off(sv);
  }
  ST(0) = was;
  XSRETURN(1);
}

extern "C" void XS_Encode__utf8_on(CV *cv) { S_utf8_mark(cv, true); }
extern "C" void XS_Encode__utf8_off(CV *cv) { S_utf8_mark(cv, false); }

// ---- Constants ----

#define ENCODE_CONSTANT_SUB(name)                     \
  extern "C" void XS_Encode_##name(CV *cv) {          \
    dXSARGS;                                          \
    if (items != 0) Quon_croak_xs_usage(cv, "");      \
    dXSTARG;                                          \
    Quon_sv_setiv(targ, (IV)ENCODE_##name);           \
    EXTEND(sp, 1);                                    \
    ST(0) = targ;                                     \
    XSRETURN(1);                                      \
  }
// Defines one sub for each name in the list. A name added there needs a matching ENCODE_ macro and
// is registered at boot through the same list.
ENCODE_CONSTANTS(ENCODE_CONSTANT_SUB)

// ---- Boot ----

extern "C" void boot_Encode(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("2.39");
  const char *const file = "Encode";
  // These two are registered without a prototype, unlike the subs that follow.
  Quon_newXS("Encode::utf8::decode_xs", XS_Encode__utf8_decode_xs, file);
  Quon_newXS("Encode::utf8::encode_xs", XS_Encode__utf8_encode_xs, file);
  Quon_newXS_flags("Encode::XS::renew", XS_Encode__XS_renew, file, "$", 0);
  Quon_newXS_flags("Encode::XS::renewed", XS_Encode__XS_renewed, file, "$", 0);
  Quon_newXS_flags("Encode::XS::name", XS_Encode__XS_name, file, "$", 0);
  // The prototype matches the sub's own count check: five required arguments and an optional
  // CHECK.
  Quon_newXS_flags("Encode::XS::cat_decode", XS_Encode__XS_cat_decode, file, "$$$$$;$", 0);
  Quon_newXS_flags("Encode::XS::decode", XS_Encode__XS_decode, file, "$$;$", 0);
  Quon_newXS_flags("Encode::XS::encode", XS_Encode__XS_encode, file, "$$;$", 0);
  Quon_newXS_flags("Encode::XS::needs_lines", XS_Encode__XS_needs_lines, file, "$", 0);
  Quon_newXS_flags("Encode::XS::quonio_ok", XS_Encode__XS_quonio_ok, file, "$", 0);
  Quon_newXS_flags("Encode::XS::mime_name", XS_Encode__XS_mime_name, file, "$", 0);
  Quon_newXS_flags("Encode::_bytes_to_utf8", XS_Encode__bytes_to_utf8, file, "$;@", 0);
  Quon_newXS_flags("Encode::_utf8_to_bytes", XS_Encode__utf8_to_bytes, file, "$;@", 0);
  Quon_newXS_flags("Encode::is_utf8", XS_Encode_is_utf8, file, "$;$", 0);
  Quon_newXS_flags("Encode::_utf8_on", XS_Encode__utf8_on, file, "$", 0);
  Quon_newXS_flags("Encode::_utf8_off", XS_Encode__utf8_off, file, "$", 0);
#define ENCODE_REGISTER_CONSTANT(name) Quon_newXS_flags("Encode::" #name, XS_Encode_##name, file, "", 0);
  // The empty prototype fits subs that refuse arguments.
  ENCODE_CONSTANTS(ENCODE_REGISTER_CONSTANT)
  for (const encoding_record *const *r = Encode_def_t_records(); *r; ++r) Encode_XSEncoding(*r);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
