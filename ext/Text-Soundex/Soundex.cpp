// Text::Soundex: the Soundex code of a name, a letter and three digits
// that names sounding alike share.
#include <cctype>
#include <cstring>

#include "quon.h"
#include "xsub.h"

// ---- Module state ----

// Code digit of each byte that is an ASCII letter, 0 for every other.
static char sv_soundex_table[256];

static void sv_soundex_initialize(void) {
  static const char *const groups[] = {"aeiouyhw", "bfpv", "cgjkqsxz", "dt", "l", "mn", "r"};
  memset(sv_soundex_table, 0, sizeof sv_soundex_table);
  for (int digit = 0; digit < 7; digit++) {
    for (const char *p = groups[digit]; *p; p++) {
      sv_soundex_table[(U8)*p] = (char)('0' + digit);
      sv_soundex_table[(U8)toupper((U8)*p)] = (char)('0' + digit);
    }
  }
}

// ---- Coding ----

// The value of $Text::Soundex::nocode (its count raised), or undef.
static SV *S_nocode(void) {
  SV *const sv = Quon_get_sv("Text::Soundex::nocode", 0);
  return sv ? SvREFCNT_inc(sv) : &QN_sv_undef;
}

// Builds a code from a stream of characters; next() yields the next one,
// or -1 at the end.
template <typename Next>
static SV *S_code(Next next) {
  long c;
  while ((c = next()) >= 0 && (c > 255 || !sv_soundex_table[c])) {
  }
  if (c < 0) return S_nocode();
  char code[5];
  code[0] = (char)toupper((int)c);
  char last = sv_soundex_table[c];
  int len = 1;
  while (len < 4 && (c = next()) >= 0) {
    const char digit = c > 255 ? 0 : sv_soundex_table[c];
    if (!digit || digit == last) continue;
    last = digit;
    if (digit != '0') code[len++] = digit;
  }
  while (len < 4) code[len++] = '0';
  code[4] = '\0';
  return Quon_newSVpvn(code, 4);
}

static SV *sv_soundex(SV *source) {
  STRLEN len;
  const U8 *s = (const U8 *)SvPV(source, len);
  const U8 *const end = s + len;
  return S_code([&]() -> long { return s < end ? *s++ : -1; });
}

static SV *sv_soundex_utf8(SV *source) {
  STRLEN len;
  const U8 *s = (const U8 *)SvPV(source, len);
  const U8 *const end = s + len;
  return S_code([&]() -> long {
    if (s >= end) return -1;
    STRLEN used = 0;
    const UV uv = Quon_utf8n_to_uvuni(s, (STRLEN)(end - s), &used, 0);
    if (!used) return -1;
    s += used;
    return uv > 255 ? 256 : (long)uv;
  });
}

// ---- Native subs ----

extern "C" void XS_Text__Soundex_soundex_xs(CV *) {
  dXSARGS;
  sv_soundex_initialize();
  const bool bytes = QN_curcop && (QN_curcop->cop_hints & 0x8);
  for (I32 i = 0; i < items; i++) {
    SV *const name = ST(i);
    SvGETMAGIC(name);
    SV *const code = SvUTF8(name) && !bytes ? sv_soundex_utf8(name) : sv_soundex(name);
    ST(i) = Quon_sv_2mortal(code);
  }
  XSRETURN(items);
}

// ---- Boot ----

extern "C" void boot_Text__Soundex(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("3.03_01");
  Quon_newXS("Text::Soundex::soundex_xs", XS_Text__Soundex_soundex_xs, "Soundex");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
