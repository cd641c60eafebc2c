// One-line, escaped display of bytes and values for messages, dumps and
// the op trace.
#include "quon.h"
#include "diag/display.h"
#include "value/internal.h"

// Turns raw bytes and values into single-line text collected in an SV. Quon_pv_display calls
// Quon_pv_pretty, which puts delimiters around the output of Quon_pv_escape, where the bytes are
// decoded and escaped. Quon_sv_peek follows a chain of references down to a value and shows its
// string through Quon_pv_display. The returned pointers point into the destination SV's own
// buffer, so the next change to that SV may invalidate them.
static const char *const S_shorttypenames[] = {"UNDEF", "BIND", "IV", "NV",   "PV", "PVIV", "PVNV", "PVMG",
                                               "REGEXP", "GV",  "PVLV", "AV", "HV", "CV",   "FM",   "IO"};

// Appends piece unless the limit forbids it; false when the loop must stop.
static bool S_append_piece(SV *dsv, const char *piece, STRLEN len, STRLEN max, STRLEN *written) {
  // Pieces go in whole or not at all, so an escape is not cut in half: with max 5 and 4 bytes
  // written, a two-byte \n is refused. A max of 0 means no limit.
  if (max && *written + len > max) return false;
  Quon_sv_catpvn_flags(dsv, piece, len, 0);
  *written += len;
  return true;
}

// The limit max counts output bytes of this call only, while *escaped receives the number of
// source bytes consumed. Comparing *escaped with count tells a caller whether the text was cut.
extern "C" char *Quon_pv_escape(SV *dsv, const char *str, STRLEN count, STRLEN max, STRLEN *escaped, U32 flags) {
  const char esc = (flags & ESC_PERCENT) ? '%' : '\\';
  // Without ESC_QUOTE this equals esc, so the tests against dq below add nothing and double quotes
  // pass through unescaped.
  const char dq = (flags & ESC_QUOTE) ? '"' : esc;
  if (!(flags & ESC_APPEND)) Quon_sv_setpvn(dsv, "", 0);
  bool is_utf8 = flags & ESC_UTF8;
  if (!is_utf8 && (flags & ESC_UTF8_DETECT)) is_utf8 = Quon_is_utf8_string((const U8 *)str, count);
  const char *pv = str;
  const char *const end = str + count;
  STRLEN written = 0;
  char buf[32];
  while (pv < end && (!max || written < max)) {
    STRLEN readsize = 1;
    UV u;
    if (is_utf8) {
      u = Quon_utf8n_to_uvchr((const U8 *)pv, (STRLEN)(end - pv), &readsize, UTF8_ACCEPT_ALL);
      // Malformed input can yield a length of zero or one past the end; stepping one byte keeps
      // the loop advancing and inside the buffer.
      if (readsize == 0 || readsize > (STRLEN)(end - pv)) readsize = 1;
    } else {
      u = (U8)*pv;
    }
    STRLEN len;
    // Code points above 255 take this branch even under ESC_NO_ESCAPES. 0x263a becomes \x{263a},
    // or the bare digits 263a with ESC_FIRST_ONLY.
    if (u > 255 || (flags & ESC_HEX_ALL)) {
      len = (flags & ESC_FIRST_ONLY) ? (STRLEN)snprintf(buf, sizeof buf, "%lx", (unsigned long)u)
                                      : (STRLEN)snprintf(buf, sizeof buf, "%cx{%lx}", esc, (unsigned long)u);
    } else if (flags & ESC_NO_ESCAPES) {
      buf[0] = (char)u;
      len = 1;
    } else if (u >= 0x20 && u <= 0x7e && (char)u != dq && (char)u != esc) {
      buf[0] = (char)u;
      len = 1;
    } else {
      const char *named = nullptr;
      switch (u) {
        case '\t':
          named = "t";
          break;
        case '\n':
          named = "n";
          break;
        case '\v':
          named = "v";
          break;
        case '\f':
          named = "f";
          break;
        case '\r':
          named = "r";
          break;
      }
      if (named) {
        buf[0] = esc;
        buf[1] = named[0];
        len = 2;
      } else if ((char)u == dq || (char)u == esc) {
        buf[0] = esc;
        buf[1] = (char)u;
        len = 2;
      } else if (u == '%' || u == '\\' || u == '"') {
        buf[0] = (char)u;
        len = 1;
      } else {
        // A following digit would read as part of a short octal escape, so the number is then
        // padded to three digits: byte 1 before '2' gives \0012, but \1 at the end.
        const bool digit_next = pv + readsize < end && pv[readsize] >= '0' && pv[readsize] <= '9';
        len = (STRLEN)snprintf(buf, sizeof buf, digit_next ? "%c%03o" : "%c%o", esc, (unsigned)u);
      }
    }
    // Leaving before pv advances keeps the refused character out of *escaped.
    if (!S_append_piece(dsv, buf, len, max, &written)) break;
    pv += readsize;
    if (flags & ESC_FIRST_ONLY) break;
  }
  if (escaped) *escaped = (STRLEN)(pv - str);
  return SvPVX(dsv);
}

extern "C" char *Quon_pv_pretty(SV *dsv, const char *str, STRLEN count, STRLEN max, const char *start_color,
                                const char *end_color, U32 flags) {
  if (!(flags & ESC_APPEND)) Quon_sv_setpvn(dsv, "", 0);
  const bool quote = flags & ESC_QUOTE;
  const bool angles = !quote && (flags & ESC_ANGLES);
  if (quote) Quon_sv_catpvn_flags(dsv, "\"", 1, 0);
  if (angles) Quon_sv_catpvn_flags(dsv, "<", 1, 0);
  if (start_color) Quon_sv_catpvn_flags(dsv, start_color, strlen(start_color), 0);
  STRLEN escaped = 0;
  // ESC_APPEND is forced because the opening delimiter and colour are already in dsv and a reset
  // would erase them.
  Quon_pv_escape(dsv, str, count, max, &escaped, flags | ESC_APPEND);
  if (end_color) Quon_sv_catpvn_flags(dsv, end_color, strlen(end_color), 0);
  if (quote) Quon_sv_catpvn_flags(dsv, "\"", 1, 0);
  if (angles) Quon_sv_catpvn_flags(dsv, ">", 1, 0);
  // The dots go after the closing delimiter: abcde with max 3 gives "abc"... because 3 of 5 bytes
  // were consumed.
  if ((flags & ESC_ELLIPSIS) && escaped < count) Quon_sv_catpvn_flags(dsv, "...", 3, 0);
  return SvPVX(dsv);
}

extern "C" char *Quon_pv_display(SV *dsv, const char *pv, STRLEN cur, STRLEN len, STRLEN pvlim) {
  Quon_pv_pretty(dsv, pv, cur, pvlim, nullptr, nullptr, ESC_QUOTE | ESC_ELLIPSIS);
  // Only when len exceeds cur may pv[cur] be read. Callers without a known buffer size pass len 0,
  // which skips the look at the terminator.
  if (len > cur && pv[cur] == '\0') Quon_sv_catpvn_flags(dsv, "\\0", 2, 0);
  return SvPVX(dsv);
}

// ---- Quon_sv_peek ----

static bool S_pristine_immortal(const SV *sv) {
  const U32 f = SvFLAGS(sv);
  if (sv == &QN_sv_undef || sv == &QN_sv_placeholder) {
    const U32 watched = SVf_OK | SVf_FAKE | SVf_OOK | SVf_BREAK | SVf_READONLY | SVf_UTF8 | SVf_IVisUV;
    return (f & watched) == SVf_READONLY;
  }
  if (f & (SVf_OOK | SVs_OBJECT | SVs_GMG | SVs_SMG | SVs_RMG | SVf_ROK)) return false;
  const U32 need = SVf_READONLY | SVf_POK | SVp_POK | SVf_NOK | SVp_NOK;
  if ((f & need) != need) return false;
  // The false value must be an empty string with number 0, the true value "1" with number 1.
  // Anything else makes Quon_sv_peek print its contents as well.
  if (SvCUR(sv) == 0) return SvNVX(sv) == 0.0;
  return SvCUR(sv) == 1 && SvPVX(sv)[0] == '1' && SvNVX(sv) == 1.0;
}

extern "C" char *Quon_sv_peek(SV *sv) {
  SV *const t = Quon_sv_newmortal();
  Quon_sv_setpvn(t, "", 0);
  int unref = 0;
  SV *last = sv;
  for (;;) {
    // Remembers the value being examined, so the taint test at the end applies to the deepest one
    // reached.
    last = sv;
    if (!sv) {
      Quon_sv_catpvn_flags(t, "VOID", 4, 0);
      break;
    }
    if ((uintptr_t)sv == 0x55555555 || SvTYPE(sv) == 0x55) {
      Quon_sv_catpvn_flags(t, "WILD", 4, 0);
      break;
    }
    const char *immortal = sv == &QN_sv_undef         ? "SV_UNDEF"
                           : sv == &QN_sv_no          ? "SV_NO"
                           : sv == &QN_sv_yes         ? "SV_YES"
                           : sv == &QN_sv_placeholder ? "SV_PLACEHOLDER"
                                                      : nullptr;
    if (immortal) {
      Quon_sv_catpvn_flags(t, immortal, strlen(immortal), 0);
      if (S_pristine_immortal(sv)) break;
      Quon_sv_catpvn_flags(t, ":", 1, 0);
    } else if (SvREFCNT(sv) == 0) {
      Quon_sv_catpvn_flags(t, "(", 1, 0);
      unref++;
    }
    if (SvROK(sv)) {
      // Bounds long or circular reference chains. Eleven live references leave eleven backslashes,
      // so the twelfth cuts the text to three and adds "...". Each open parenthesis counts towards
      // the limit and widens the part kept.
      if (SvCUR(t) + unref > 10) {
        SvCUR_set(t, (STRLEN)unref + 3);
        SvPVX(t)[SvCUR(t)] = '\0';
        Quon_sv_catpvn_flags(t, "...", 3, 0);
        goto finish;
      }
      Quon_sv_catpvn_flags(t, "\\", 1, 0);
      sv = SvRV(sv);
      continue;
    }
    if (SvTYPE(sv) == SVt_PVCV) {
      GV *const gv = CvGV((CV *)sv);
      Quon_sv_catpvf(t, "CV(%s)", gv ? GvNAME(gv) : "");
      goto finish;
    }
    // The name table has sixteen entries, so larger type numbers must stop here.
    if (SvTYPE(sv) > 15) {
      Quon_sv_catpvn_flags(t, "FREED", 5, 0);
      break;
    }
    Quon_sv_catpvn_flags(t, S_shorttypenames[SvTYPE(sv)], strlen(S_shorttypenames[SvTYPE(sv)]), 0);
    if (SvTYPE(sv) == SVt_NULL) break;
    if (SvPOKp(sv)) {
      if (!SvPVX(sv)) {
        Quon_sv_catpvn_flags(t, "(null)", 6, 0);
      } else {
        SV *const tmp = Quon_newSVpvn("", 0);
        Quon_sv_catpvn_flags(t, "(", 1, 0);
        if (SvOOK(sv)) {
          // The bytes chopped off the front of the buffer.
          const char *const pv = SvPVX(sv);
          // The byte before the string holds the chopped length; zero there means the length is a
          // size_t stored just before that byte, copied with memcpy because it may be unaligned.
          STRLEN off = (U8)pv[-1];
          if (off == 0) memcpy(&off, pv - 1 - sizeof(size_t), sizeof(size_t));
          Quon_pv_display(tmp, SvPVX(sv) - off, off, off, 127);
          Quon_sv_catpvf(t, "[%s]", SvPVX(tmp));
        }
        Quon_pv_display(tmp, SvPVX(sv), SvCUR(sv), SvLEN(sv), 127);
        Quon_sv_catpvf(t, "%s)", SvPVX(tmp));
        if (SvUTF8(sv)) {
          Quon_sv_catpvf(t, " [UTF8 \"%s\"]", Quon_sv_uni_display(tmp, sv, 6 * SvCUR(sv), 3));
        }
        SvREFCNT_dec(tmp);
      }
    } else if (SvNOKp(sv)) {
      Quon_sv_catpvf(t, "(%g)", SvNVX(sv));
    } else if (SvIOKp(sv)) {
      if (SvIsUV(sv))
        Quon_sv_catpvf(t, "(%lu)", (unsigned long)SvUVX(sv));
      else
        Quon_sv_catpvf(t, "(%ld)", (long)SvIVX(sv));
    } else {
      Quon_sv_catpvn_flags(t, "()", 2, 0);
    }
    break;
  }
finish:
  while (unref-- > 0) Quon_sv_catpvn_flags(t, ")", 1, 0);
  if (QN_tainting && last && SvMAGICAL(last) && Quon_sv_tainted(last)) Quon_sv_catpvn_flags(t, " [tainted]", 10, 0);
  return SvPVX(t);
}
