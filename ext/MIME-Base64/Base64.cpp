// MIME::Base64 and MIME::QuotedPrint: the base64 and quoted-printable
// codecs of RFC 2045. Encoders take bytes (a string that cannot shed its
// UTF-8 flag dies); decoders never fail on malformed text.
#include <cstring>

#include "quon.h"
#include "xsub.h"

// ---- Tables ----

static constexpr char S_basis_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// index_64 values beside the 64 digit values.
static const unsigned char PAD_MARK = 254;  // "="
static const unsigned char IGNORED = 255;   // any byte outside the alphabet

namespace {
struct Index64 {
  unsigned char value[256];
  constexpr Index64() : value() {
    for (unsigned char &v : value) v = IGNORED;
    for (int i = 0; i < 64; ++i) value[(unsigned char)S_basis_64[i]] = (unsigned char)i;
    value['='] = PAD_MARK;
  }
};
}  // namespace

static constexpr Index64 S_index_64;

static const STRLEN B64_LINE_GROUPS = 19;  // 76 characters a line
static const STRLEN QP_MAX_LINE = 76;

// ---- Static helpers ----

// These codecs warn under -w only, whatever the lexical warnings say.
static bool S_dowarn(void) { return (QN_dowarn & G_WARN_ON) != 0; }

// The end-of-line text of an encoder: the argument's bytes when it is
// given and defined (possibly empty), else a newline.
static const char *S_eol_arg(I32 ax, I32 items, STRLEN *len) {
  if (items > 1) {
    SV *const eol = ST(1);
    SvGETMAGIC(eol);
    if (SvOK(eol)) return SvPV_nomg(eol, *len);
  }
  *len = 1;
  return "\n";
}

// An encoder's input: the first argument downgraded in place to bytes
// (a character above 255 dies there), then its bytes.
static const unsigned char *S_encoder_bytes(I32 ax, STRLEN *len) {
  SV *const sv = ST(0);
  Quon_sv_utf8_downgrade(sv, false);
  return (const unsigned char *)SvPV(sv, *len);
}

// A new mortal string of room for len bytes, empty and plain.
static SV *S_new_result(STRLEN len) {
  SV *const sv = Quon_sv_2mortal(Quon_newSV(len ? len : 1));
  SvPOK_only(sv);
  SvCUR_set(sv, 0);
  *SvPVX(sv) = '\0';
  return sv;
}

static void S_finish_result(SV *sv, const char *end) {
  SvCUR_set(sv, (STRLEN)(end - SvPVX(sv)));
  *SvEND(sv) = '\0';
}

// ---- Base64 ----

extern "C" void XS_MIME__Base64_encode_base64(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "sv, ...");
  STRLEN len;
  const unsigned char *str = S_encoder_bytes(ax, &len);
  STRLEN eollen;
  const char *const eol = S_eol_arg(ax, items, &eollen);

  STRLEN rlen = (len + 2) / 3 * 4;
  if (rlen) rlen += ((rlen - 1) / 76 + 1) * eollen;
  SV *const result = S_new_result(rlen);
  char *r = SvPVX(result);

  for (STRLEN chunk = 0; len > 0; len -= len < 3 ? len : 3, ++chunk) {
    if (chunk == B64_LINE_GROUPS) {
      memcpy(r, eol, eollen);
      r += eollen;
      chunk = 0;
    }
    const unsigned c1 = *str++;
    const unsigned c2 = len > 1 ? *str++ : 0;
    *r++ = S_basis_64[c1 >> 2];
    *r++ = S_basis_64[((c1 & 0x3) << 4) | ((c2 & 0xF0) >> 4)];
    if (len > 2) {
      const unsigned c3 = *str++;
      *r++ = S_basis_64[((c2 & 0xF) << 2) | ((c3 & 0xC0) >> 6)];
      *r++ = S_basis_64[c3 & 0x3F];
    } else if (len == 2) {
      *r++ = S_basis_64[(c2 & 0xF) << 2];
      *r++ = '=';
    } else {
      *r++ = '=';
      *r++ = '=';
    }
  }
  if (rlen) {
    memcpy(r, eol, eollen);
    r += eollen;
  }
  S_finish_result(result, r);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_MIME__Base64_decode_base64(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  STRLEN len;
  const unsigned char *str = (const unsigned char *)SvPVbyte(ST(0), len);
  const unsigned char *const end = str + len;
  SV *const result = S_new_result(3 * len / 4);
  unsigned char *r = (unsigned char *)SvPVX(result);

  while (str < end) {
    unsigned char c[4];
    int have = 0;
    // Collect four values, skipping bytes outside the alphabet.
    while (have < 4 && str < end) {
      const unsigned char v = S_index_64.value[*str++];
      if (v != IGNORED) c[have++] = v;
    }
    if (have < 4) {
      if (have > 0 && S_dowarn()) Quon_warn("Premature end of base64 data");
      if (have < 2) break;
      if (have == 2) c[2] = PAD_MARK;
      c[3] = PAD_MARK;
    }
    if (c[0] == PAD_MARK || c[1] == PAD_MARK) {
      if (S_dowarn()) Quon_warn("Premature padding of base64 data");
      break;
    }
    *r++ = (unsigned char)((c[0] << 2) | ((c[1] & 0x30) >> 4));
    if (c[2] == PAD_MARK) break;
    *r++ = (unsigned char)(((c[1] & 0x0F) << 4) | ((c[2] & 0x3C) >> 2));
    if (c[3] == PAD_MARK) break;
    *r++ = (unsigned char)(((c[2] & 0x03) << 6) | c[3]);
  }
  S_finish_result(result, (const char *)r);
  ST(0) = result;
  XSRETURN(1);
}

// ---- Quoted-printable ----

// Bytes written as themselves: tab and the printable ASCII range but "=".
static bool S_qp_plain(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126 && c != '='); }
static bool S_blank(unsigned char c) { return c == ' ' || c == '\t'; }
static bool S_line_end(const unsigned char *p, const unsigned char *end) { return p == end || *p == '\n'; }

static void S_soft_break(SV *result, const char *eol, STRLEN eollen) {
  sv_catpvn(result, "=", 1);
  sv_catpvn(result, eol, eollen);
}

// Grows the result towards the size the input read so far predicts, so
// that appending chunk by chunk does not reallocate at every escape.
static void S_qp_grow(SV *result, STRLEN inlen, STRLEN consumed) {
  if (SvLEN(result) <= 80 || SvLEN(result) - SvCUR(result) >= 3 || consumed == 0) return;
  const STRLEN expected = SvCUR(result) / consumed * inlen + SvCUR(result) % consumed * inlen / consumed;
  if (expected > SvLEN(result)) SvGROW(result, expected);
}

// Writes one run of plain bytes, putting soft breaks where the line would
// grow past its limit; after is the first byte past the run.
static void S_qp_run(SV *result, const unsigned char *run, STRLEN runlen, const unsigned char *after,
                     const unsigned char *end, const char *eol, STRLEN eollen, STRLEN *linelen) {
  if (eollen) {
    STRLEN limit = 72;
    if (S_line_end(after, end))
      limit = QP_MAX_LINE;
    else if (S_line_end(after + 1, end))
      limit = 73;
    while (runlen + *linelen > limit) {
      STRLEN chunk = *linelen < 75 ? 75 - *linelen : 0;
      if (chunk > runlen) chunk = runlen;
      sv_catpvn(result, (const char *)run, chunk);
      run += chunk;
      runlen -= chunk;
      S_soft_break(result, eol, eollen);
      *linelen = 0;
    }
  }
  if (runlen) {
    sv_catpvn(result, (const char *)run, runlen);
    *linelen += runlen;
  }
}

extern "C" void XS_MIME__QuotedPrint_encode_qp(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "sv, ...");
  STRLEN len;
  const unsigned char *const beg = S_encoder_bytes(ax, &len);
  const unsigned char *const end = beg + len;
  STRLEN eollen;
  const char *const eol = S_eol_arg(ax, items, &eollen);
  const bool binary = items > 2 && SvTRUE(ST(2));

  SV *const result = S_new_result(len + 1);
  STRLEN linelen = 0;
  const unsigned char *p = beg;
  for (;;) {
    const unsigned char *const run = p;
    while (p < end && S_qp_plain(*p)) ++p;
    // Blanks before a line end are escaped, not written plain.
    if (S_line_end(p, end))
      while (p > run && S_blank(p[-1])) --p;
    if (p > run) S_qp_run(result, run, (STRLEN)(p - run), p, end, eol, eollen, &linelen);
    if (p == end) break;
    if (*p == '\n' && eollen && !binary) {
      sv_catpvn(result, eol, eollen);
      linelen = 0;
    } else {
      if (eollen && linelen > 72) {
        S_soft_break(result, eol, eollen);
        linelen = 0;
      }
      Quon_sv_catpvf(result, "=%02X", (unsigned)*p);
      linelen += 3;
    }
    ++p;
    S_qp_grow(result, len, (STRLEN)(p - beg));
  }
  if (SvCUR(result) && eollen && linelen) S_soft_break(result, eol, eollen);
  ST(0) = result;
  XSRETURN(1);
}

static int S_hexval(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

extern "C" void XS_MIME__QuotedPrint_decode_qp(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  STRLEN len;
  const unsigned char *str = (const unsigned char *)SvPVbyte(ST(0), len);
  const unsigned char *const end = str + len;
  SV *const result = S_new_result(len);
  unsigned char *r = (unsigned char *)SvPVX(result);
  const unsigned char *blanks = nullptr;  // start of a pending run of blanks

  while (str < end) {
    if (S_blank(*str)) {
      if (!blanks) blanks = str;
      ++str;
    } else if (*str == '\r' && str + 1 < end && str[1] == '\n') {
      ++str;
    } else if (*str == '\n') {
      blanks = nullptr;
      *r++ = *str++;
    } else {
      if (blanks) {
        while (blanks < str) *r++ = *blanks++;
        blanks = nullptr;
      }
      if (*str != '=') {
        *r++ = *str++;
      } else if (str + 2 < end && S_hexval(str[1]) >= 0 && S_hexval(str[2]) >= 0) {
        *r++ = (unsigned char)(S_hexval(str[1]) << 4 | S_hexval(str[2]));
        str += 3;
      } else {
        const unsigned char *q = str + 1;
        while (q < end && S_blank(*q)) ++q;
        if (q < end && *q == '\n')
          str = q + 1;
        else if (q + 1 < end && *q == '\r' && q[1] == '\n')
          str = q + 2;
        else
          *r++ = *str++;
      }
    }
  }
  if (blanks)
    while (blanks < str) *r++ = *blanks++;
  S_finish_result(result, (const char *)r);
  ST(0) = result;
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_MIME__Base64(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("3.08");
  Quon_newXS_flags("MIME::Base64::encode_base64", XS_MIME__Base64_encode_base64, "Base64", "$;$", 0);
  Quon_newXS_flags("MIME::Base64::decode_base64", XS_MIME__Base64_decode_base64, "Base64", "$", 0);
  Quon_newXS_flags("MIME::QuotedPrint::encode_qp", XS_MIME__QuotedPrint_encode_qp, "Base64", "$;$$", 0);
  Quon_newXS_flags("MIME::QuotedPrint::decode_qp", XS_MIME__QuotedPrint_decode_qp, "Base64", "$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
