// Version objects: the two grammars of version text, parsing into parts,
// the renderings and the comparison.
//
// An object is a reference to a shared-key hash blessed into "version":
// "version" => [parts], "original" => the text, and the markers "qv"
// (dotted-decimal), "alpha" (underscore part) and "width". A part is a
// signed 64-bit integer; a text whose part does not fit is refused.
#include "quon.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const U32 S_warn_misc = 12;
static const U32 S_warn_overflow = WARNCAT_15;
static const char S_invalid_object[] = "Invalid version object";

// Explicit ASCII ranges keep the locale out of the grammar and give a negative char a defined
// answer, which isdigit() would not.
static inline bool S_digit(char c) { return c >= '0' && c <= '9'; }
static inline bool S_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static inline bool S_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// A version ends at the end of the text, ";", "}" or whitespace.
static inline bool S_end(char c) { return c == '\0' || c == ';' || c == '}' || S_space(c); }

// ---- The grammar ----

namespace {
// State of one scan. The caller sets strict and may preset qv; the scanners fill in the rest.
// error points to a string literal, so it stays valid after the scan has gone.
struct VersionScan {
  bool strict;
  bool qv;
  bool alpha = false;
  int saw_decimal = 0;
  const char *error = nullptr;
};
}  // namespace

// Needs a VersionScan named st in scope and leaves the enclosing function with a null pointer. msg
// is pasted between literals, so it must be a literal itself.
#define VBAD(msg)                                 \
  do {                                            \
    st.error = "Invalid version format (" msg ")"; \
    return nullptr;                               \
  } while (0)

// Dotted-decimal: the first part at d, then ".part" groups.
static const char *S_scan_dotted(VersionScan &st, const char *d) {
  if (st.strict && d[0] == '0' && S_digit(d[1])) VBAD("no leading zeros");
  while (S_digit(*d)) ++d;
  if (*d == '.') {
    ++st.saw_decimal;
    ++d;
  } else {
    // A lone first part such as "v1" is enough in lax mode and leaves saw_decimal at 0.
    if (st.strict) VBAD("dotted-decimal versions require at least three parts");
    return d;
  }
  // Counts the groups after the first part, so the strict minimum of two below means three parts
  // in all, as in "v1.2.3".
  int parts = 0;
  while (S_digit(*d)) {
    ++parts;
    for (int digits = 0; S_digit(*d); ++d)
      if (st.strict && ++digits > 3) VBAD("maximum 3 digits between decimals");
    if (*d == '_') {
      if (st.strict) VBAD("no underscores");
      if (st.alpha) VBAD("multiple underscores");
      ++d;
      st.alpha = true;
    } else if (*d == '.') {
      // The alpha part must be the last one: "1.2.3_4" passes, "1.2_3.4" does not.
      if (st.alpha) VBAD("underscores before decimal");
      ++st.saw_decimal;
      ++d;
    } else {
      break;
    }
  }
  if (st.strict && parts < 2) VBAD("dotted-decimal versions require at least three parts");
  return d;
}

// Decimal: integer digits, optionally "." and a fraction. Sets *restart when
// a lax text turns out to be dotted-decimal without its "v".
static const char *S_scan_decimal(VersionScan &st, const char *start, bool *restart) {
  const char *d = start;
  if (st.strict) {
    if (*d == '.') VBAD("0 before decimal required");
    if (d[0] == '0' && S_digit(d[1])) VBAD("no leading zeros");
  }
  while (S_digit(*d)) ++d;
  if (*d == '.') {
    ++st.saw_decimal;
    ++d;
  } else if (S_end(*d)) {
    // Reached with nothing read when the text is empty or starts with a blank, ";" or "}". A plain
    // integer such as "12" returns below with saw_decimal still 0.
    if (d == start) VBAD("version required");
    return d;
  } else if (d == start) {
    VBAD("non-numeric data");
  } else if (*d == '_') {
    if (st.strict) VBAD("no underscores");
    if (S_digit(d[1])) VBAD("alpha without decimal");
    VBAD("misplaced underscore");
  } else {
    VBAD("non-numeric data");
  }
  // Lax mode lets the fraction be empty, so "1." passes; strict mode wants a digit after the
  // point.
  if (!S_digit(*d) && (st.strict || !S_end(*d))) VBAD("fractional part required");
  while (S_digit(*d)) {
    ++d;
    // A second point shows the text was dotted-decimal all along, as in "1.2.3". The non-null
    // return keeps the caller from taking this for an error.
    if (*d == '.') {
      if (st.alpha) VBAD("underscores before decimal");
      if (st.strict) VBAD("dotted-decimal versions must begin with 'v'");
      *restart = true;
      return start;
    }
    if (*d == '_') {
      if (st.strict) VBAD("no underscores");
      if (st.alpha) VBAD("multiple underscores");
      if (!S_digit(d[1])) VBAD("misplaced underscore");
      // Steps over the underscore onto the digit just checked, so the loop goes on with the rest
      // of the fraction.
      ++d;
      st.alpha = true;
    }
  }
  return d;
}

// Picks the grammar: dotted for a leading "v" or for a digit when qv is preset, else decimal, with
// a second pass if that meets another point. Returns the position after the version and any
// blanks, or null with st.error set.
static const char *S_prescan(VersionScan &st, const char *s) {
  const char *d;
  if (st.qv && S_digit(*s)) {
    d = S_scan_dotted(st, s);
  } else if (*s == 'v') {
    if (!S_digit(s[1])) VBAD("dotted-decimal versions require at least three parts");
    st.qv = true;
    d = S_scan_dotted(st, s + 1);
  } else {
    bool restart = false;
    d = S_scan_decimal(st, s, &restart);
    if (restart) {
      // Starts afresh with qv on. The decimal pass has already counted one point, so without the
      // reset "1.2.3" would end with saw_decimal 3 instead of 2.
      st = VersionScan{st.strict, true};
      d = S_scan_dotted(st, s);
    }
  }
  if (!d) return nullptr;
  while (S_space(*d)) ++d;
  if (!S_digit(*d) && *d != '\0' && *d != ';' && *d != '}') VBAD("non-numeric data");
  return d;
}

// On failure returns s itself and sets just errstr; the other outputs keep their old values. A
// successful scan moves past at least one character, so a result equal to s means failure. sqv is
// read as well as written: true on entry asks for the dotted grammar.
extern "C" const char *Quon_prescan_version(const char *s, bool strict, const char **errstr, bool *sqv,
                                            int *ssaw_decimal, int *swidth, bool *salpha) {
  VersionScan st{strict, sqv ? *sqv : false};
  const char *d = S_prescan(st, s);
  if (!d) {
    if (errstr) *errstr = st.error;
    return s;
  }
  if (sqv) *sqv = st.qv;
  if (swidth) *swidth = 3;
  if (ssaw_decimal) *ssaw_decimal = st.saw_decimal;
  if (salpha) *salpha = st.alpha;
  return d;
}

// ---- Parsing ----

static inline void S_store_int(HV *hv, const char *key, IV value) {
  Quon_hv_store(hv, key, (I32)strlen(key), Quon_newSViv(value), 0);
}

// The value of one part's text [s, end). A fraction of a decimal version is
// weighted 100, 10, 1 so that "5" is 500. Returns false when the value
// does not fit a part.
static bool S_part_value(const char *s, const char *end, bool fraction, IV *out) {
  IV rev = 0;
  if (fraction) {
    IV mult = 100;
    // Digits past the third have no weight left and are dropped; underscores take no place. "25"
    // gives 200 + 50 = 250, and "2_3" gives 230.
    for (; s < end && mult > 0; ++s) {
      if (!S_digit(*s)) continue;
      rev += (*s - '0') * mult;
      mult /= 10;
    }
  } else {
    for (; s < end; ++s) {
      if (!S_digit(*s)) continue;
      const IV digit = *s - '0';
      // Tests before multiplying, since signed overflow is undefined. Were the limit 127, digit 8
      // would allow rev up to (127 - 8) / 10 = 11, so 118 passes and 128 is refused.
      if (rev > (VERSION_MAX - digit) / 10) return false;
      rev = rev * 10 + digit;
    }
  }
  *out = rev;
  return true;
}

// The end of the next part starting at pos.
static const char *S_next_part_end(const char *pos, bool qv) {
  if (qv) {
    while (S_digit(*pos)) ++pos;
    return pos;
  }
  // Decimal fractions are cut into groups of three digits. An underscore inside a group is stepped
  // over without being counted.
  for (int digits = 0; digits < 3 && (S_digit(*pos) || *pos == '_'); ++pos)
    if (*pos != '_') ++digits;
  return pos;
}

// Reads the parts; returns the end of the last part read (begin when
// none). A part too large for an integer warns, becomes the largest part,
// ends the reading and sets *infinite.
static const char *S_read_parts(std::vector<IV> &parts, const char *begin, bool qv, int saw_decimal,
                                bool *infinite) {
  const char *pos = begin;
  while (S_digit(*pos)) ++pos;
  // A letter here means there is no number to read, as with "undef"; the caller sees that from the
  // result being equal to begin.
  if (S_alpha(*pos)) return begin;
  const char *s = begin;
  for (;;) {
    IV rev;
    // The first part is a plain integer even in a decimal version; the later ones are weighted as
    // fractions. "1.2345" becomes 1, 234, 500, and ".5" becomes 0, 500 because its first part is
    // empty.
    if (!S_part_value(s, pos, !qv && s > begin && saw_decimal == 1, &rev)) {
      Quon_ck_warner(S_warn_overflow, "Integer overflow in version");
      // The part is capped rather than rejected, and the text after it stays unread for the caller
      // to see.
      parts.push_back(VERSION_MAX);
      *infinite = true;
      return pos;
    }
    parts.push_back(rev);
    if (*pos == '.')
      s = ++pos;
    else if ((*pos == '_' || *pos == ',') && S_digit(pos[1]))
      s = ++pos;
    else if (S_digit(*pos))
      s = pos;
    else
      return pos;
    pos = S_next_part_end(pos, qv);
  }
}

// Makes rv a reference to a new, empty version object; returns its hash.
static HV *S_new_object(SV *rv) {
  SV *obj = Quon_newSVrv(rv, "version");
  SvUPGRADE(obj, SVt_PVHV);
  SvFLAGS_on(obj, SVphv_SHAREKEYS);
  return (HV *)obj;
}

static void S_store_parts(HV *hv, const std::vector<IV> &parts) {
  AV *av = Quon_newAV();
  for (IV part : parts) Quon_av_push(av, Quon_newSViv(part));
  Quon_hv_store(hv, "version", 7, Quon_newRV_noinc((SV *)av), 0);
}

// Checks the text against the lax grammar, reads its parts and turns rv into the object. Returns
// the first character not used, which lets the caller report leftovers.
extern "C" const char *Quon_scan_version(const char *s, SV *rv, bool qv) {
  while (S_space(*s)) ++s;
  const char *const text = s;
  VersionScan st{false, qv};
  // "undef" fails the grammar but is let through; it ends up as version 0 below.
  if (!S_prescan(st, s) && strcmp(s, "undef") != 0) Quon_croak("%s", st.error);
  qv = st.qv;

  // The parts start after the "v", while text still includes it for "original".
  const char *begin = *s == 'v' ? s + 1 : s;
  std::vector<IV> parts;
  bool infinite = false;
  const char *end = S_read_parts(parts, begin, qv, st.saw_decimal, &infinite);
  // Dotted versions have at least three parts: "v1.2" is stored as 1, 2, 0.
  if (qv)
    while (parts.size() < 3) parts.push_back(0);

  // rv is not touched until parsing is over, so a text that croaks above leaves it as it was.
  HV *hv = S_new_object(rv);
  if (qv) S_store_int(hv, "qv", 1);
  if (st.alpha) S_store_int(hv, "alpha", 1);
  SV *original;
  if (infinite) {
    S_store_int(hv, "vinf", 1);
    original = newSVpvs("v.Inf");
  } else if (end > begin) {
    original = Quon_newSVpvn(text, (STRLEN)(end - text));
    // With qv requested, "1.2" is kept as "v1.2". Without the "v", reading the text again would
    // take it as decimal and give 1, 200.
    if (qv && st.saw_decimal == 1 && *text != 'v') Quon_sv_insert_flags(original, 0, 0, "v", 1, 0);
  } else {
    original = newSVpvs("0");
    parts.push_back(0);
  }
  Quon_hv_store(hv, "original", 8, original, 0);
  S_store_parts(hv, parts);
  // Counts the word as used, so the caller does not warn about it as invalid data.
  if (strncmp(end, "undef", 5) == 0) end += 5;
  return end;
}

// ---- Conversion ----

// The text of a number: "%.9f" in the "C" numeric locale, without
// trailing zeros and point.
static std::string S_number_text(NV nv) {
  char buf[64];
  // The grammar knows just "." as the decimal point, so a locale that prints a comma must be
  // switched off for the formatting and then put back.
  const bool was_local = !QN_numeric_standard;
  if (was_local) Quon_set_numeric_standard();
  Quon_my_snprintf(buf, sizeof buf, "%.9f", nv);
  if (was_local) Quon_set_numeric_local();
  std::string text(buf);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The point stops the loop above, so zeros of the integer stay: 10 goes from "10.000000000"
  // through "10." to "10".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

static inline MAGIC *S_vstring_magic(SV *sv) {
  return SvMAGICAL(sv) ? Quon_mg_find(sv, QUON_MAGIC_vstring) : nullptr;
}

// Turns ver into a version object in place. The text comes from its number, its v-string magic or
// its string value, in that order of preference.
extern "C" SV *Quon_upg_version(SV *ver, bool qv) {
  std::string text;
  // The number is passed over when the scalar also holds a string of exactly three characters; the
  // branches below then supply the text.
  if (SvNOK(ver) && !(SvPOK(ver) && SvCUR(ver) == 3)) {
    text = S_number_text(SvNVX(ver));
  } else if (MAGIC *mg = S_vstring_magic(ver)) {
    text.assign(mg->mg_ptr, (size_t)mg->mg_len);
    qv = true;
  } else {
    STRLEN len;
    const char *pv = SvPV(ver, len);
    text.assign(pv, len);
  }
  // ver is both the source of the text and the scalar being overwritten, hence the copy in text.
  // rest points into that copy.
  const char *rest = Quon_scan_version(text.c_str(), ver, qv);
  if (*rest)
    Quon_ck_warner(S_warn_misc, "Version string '%s' contains invalid data; ignoring: '%s'", text.c_str(), rest);
  return ver;
}

// The object's hash, or NULL when vs is not a valid object.
static HV *S_version_hv(SV *vs) {
  // Takes a reference or the bare hash. The test is on structure, a "version" entry that refers to
  // an array, and not on the class.
  if (SvROK(vs)) vs = SvRV(vs);
  if (SvTYPE(vs) != SVt_PVHV) return nullptr;
  SV **parts = Quon_hv_fetch((HV *)vs, "version", 7, 0);
  return parts && SvROK(*parts) && SvTYPE(SvRV(*parts)) == SVt_PVAV ? (HV *)vs : nullptr;
}

static HV *S_valid_hv(SV *vs) {
  HV *hv = S_version_hv(vs);
  if (!hv) Quon_croak("%s", S_invalid_object);
  return hv;
}

// Dereferences the fetched entry unchecked, so hv must have passed S_valid_hv first.
static inline AV *S_parts(HV *hv) { return (AV *)SvRV(*Quon_hv_fetch(hv, "version", 7, 0)); }
static inline bool S_has(HV *hv, const char *key) { return Quon_hv_exists(hv, key, (I32)strlen(key)); }

// A gap in the array reads as 0.
static IV S_part(AV *av, SSize_t i) {
  SV **svp = Quon_av_fetch(av, i, 0);
  return svp ? SvIV(*svp) : 0;
}

extern "C" bool Quon_vverify(SV *vs) { return S_version_hv(vs) != nullptr; }

// Builds a new parts array from the integers instead of sharing the source's, so changing one
// object's parts leaves the other's alone.
static void S_copy_version(SV *rv, HV *src) {
  HV *hv = S_new_object(rv);
  if (S_has(src, "qv")) S_store_int(hv, "qv", 1);
  if (S_has(src, "alpha")) S_store_int(hv, "alpha", 1);
  if (SV **width = Quon_hv_fetch(src, "width", 5, 0)) S_store_int(hv, "width", SvIV(*width));
  if (SV **orig = Quon_hv_fetch(src, "original", 8, 0)) Quon_hv_store(hv, "original", 8, Quon_newSVsv(*orig), 0);
  AV *from = S_parts(src);
  std::vector<IV> parts;
  for (SSize_t i = 0; i <= AvFILLp(from); ++i) parts.push_back(S_part(from, i));
  S_store_parts(hv, parts);
}

// A version object is copied; anything else is put into a new scalar that is then upgraded, so ver
// itself does not become the object.
extern "C" SV *Quon_new_version(SV *ver) {
  SV *rv = Quon_newSV(0);
  if (SvROK(ver) && SvOBJECT(SvRV(ver)) && Quon_sv_derived_from(ver, "version")) {
    S_copy_version(rv, S_valid_hv(ver));
    return rv;
  }
  if (MAGIC *mg = S_vstring_magic(ver)) {
    Quon_sv_setpvn(rv, "", 0);
    // A v-string written without its "v", such as 1.2.3, gets one here. That prefix selects the
    // dotted grammar, which is why qv can be passed as false below.
    if (mg->mg_len > 0 && S_digit(mg->mg_ptr[0])) sv_catpvs(rv, "v");
    sv_catpvn(rv, mg->mg_ptr, (STRLEN)mg->mg_len);
  } else {
    sv_setsv(rv, ver);
  }
  return Quon_upg_version(rv, false);
}

// ---- Renderings and comparison ----

// |part| without overflow for the most negative part.
static unsigned long S_magnitude(IV part) { return part < 0 ? 0UL - (unsigned long)part : (unsigned long)part; }

// Joins the parts after the first as zero-padded groups: 1, 2, 3 gives "1.002003", or "1.002_003"
// with the alpha marker. A single part 5 gives "5.000".
extern "C" SV *Quon_vnumify(SV *vs) {
  HV *hv = S_valid_hv(vs);
  SV **wsv = Quon_hv_fetch(hv, "width", 5, 0);
  const int width = wsv ? (int)SvIV(*wsv) : 3;
  const bool alpha = S_has(hv, "alpha");
  AV *av = S_parts(hv);
  const SSize_t last = AvFILLp(av);
  if (last < 0) return newSVpvs("0");
  SV *sv = Quon_newSVpvf("%lu.", S_magnitude(S_part(av, 0)));
  for (SSize_t i = 1; i < last; ++i) {
    const IV digit = S_part(av, i);
    if (width >= 3) {
      Quon_sv_catpvf(sv, "%0*ld", width, (long)digit);
    } else {
      // Narrow widths split a middle part with an underscore: 123 becomes "12_3" at width 2 and
      // "1_23" at width 1.
      const unsigned long denom = width == 2 ? 10 : 100;
      Quon_sv_catpvf(sv, "%0*lu_%lu", width, S_magnitude(digit) / denom, S_magnitude(digit) % denom);
    }
  }
  if (last > 0) {
    if (alpha && width == 3) sv_catpvs(sv, "_");
    Quon_sv_catpvf(sv, "%0*ld", width, (long)S_part(av, last));
  } else {
    sv_catpvs(sv, "000");
  }
  return sv;
}

extern "C" SV *Quon_vnormal(SV *vs) {
  HV *hv = S_valid_hv(vs);
  const bool alpha = S_has(hv, "alpha");
  AV *av = S_parts(hv);
  const SSize_t last = AvFILLp(av);
  if (last < 0) return newSVpvs("");
  SV *sv = Quon_newSVpvf("v%ld", (long)S_part(av, 0));
  for (SSize_t i = 1; i < last; ++i) Quon_sv_catpvf(sv, ".%ld", (long)S_part(av, i));
  // The last part is kept out of the loop because it alone can take the underscore: 1, 2, 3 with
  // alpha gives "v1.2_3".
  if (last > 0) Quon_sv_catpvf(sv, alpha ? "_%ld" : ".%ld", (long)S_part(av, last));
  // Fills up to three parts, so 1, 2 gives "v1.2.0".
  for (SSize_t parts = last + 1; parts < 3; ++parts) sv_catpvs(sv, ".0");
  return sv;
}

extern "C" SV *Quon_vstringify(SV *vs) {
  HV *hv = S_valid_hv(vs);
  // The text as written wins over any rendering, so "1.50" stays "1.50". An "original" that is not
  // a string yields a new empty scalar.
  if (SV **orig = Quon_hv_fetch(hv, "original", 8, 0)) return SvPOK(*orig) ? Quon_newSVsv(*orig) : Quon_newSV(0);
  return S_has(hv, "qv") ? Quon_vnormal(vs) : Quon_vnumify(vs);
}

// Extra parts decide only when one of them is not zero.
static int S_extra_parts(AV *av, SSize_t from, int sign) {
  for (SSize_t i = from; i <= AvFILLp(av); ++i)
    if (S_part(av, i) != 0) return sign;
  return 0;
}

// Returns -1, 0 or 1 by the first differing part, compared as integers, so 1, 10 is above 1, 9.
// Croaks if either side is not a valid object.
extern "C" int Quon_vcmp(SV *lhv, SV *rhv) {
  HV *lh = S_valid_hv(lhv);
  HV *rh = S_valid_hv(rhv);
  AV *lav = S_parts(lh);
  AV *rav = S_parts(rh);
  const SSize_t l = AvFILLp(lav);
  const SSize_t r = AvFILLp(rav);
  SSize_t i = 0;
  for (; i <= l && i <= r; ++i) {
    const IV left = S_part(lav, i);
    const IV right = S_part(rav, i);
    if (left != right) return left < right ? -1 : 1;
  }
  // The alpha marker is a tie-breaker for equal parts in equal number: "v1.2_3" sorts before
  // "v1.2.3".
  if (l == r) {
    const bool lalpha = S_has(lh, "alpha");
    const bool ralpha = S_has(rh, "alpha");
    if (lalpha == ralpha) return 0;
    return lalpha ? -1 : 1;
  }
  // i is now the length of the shorter list. 1, 2 equals 1, 2, 0 but is below 1, 2, 1; the sign is
  // given from the left side's view.
  return l < r ? S_extra_parts(rav, i, -1) : S_extra_parts(lav, i, 1);
}
