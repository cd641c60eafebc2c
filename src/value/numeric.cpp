// Numeric parsing and casts: saturating casts from NV to the integer types,
// the binary/octal/hexadecimal digit parsers, the classifier of decimal
// number texts, and the interpreter's own decimal-to-floating conversion.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "quon.h"

#define S_TWO63 9223372036854775808.0
#define S_TWO64 18446744073709551616.0
#define S_UV_TOP ((UV)1 << 63)
#define S_MAX32 4294967295.0

// The white space this file skips: tab, line feed, form feed, carriage
// return and space (not vertical tab).
static bool S_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
static bool S_is_digit(char c) { return c >= '0' && c <= '9'; }
static int S_upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The locale hint of the running statement, or of the compile-time hints
// while a statement is being compiled.
static bool S_locale_hint_in_force(void) {
  if (!QN_curcop) return false;
  const U32 hints = QN_curcop == &QN_compiling ? QN_hints : QN_curcop->cop_hints;
  return (hints & HINTBIT_LOCALE) != 0;
}

// ---- Casts from NV ----
//
// Every comparison is against an exact power of two, so the hardware
// conversion only ever sees a value it can represent; NaN fails every
// comparison and ends at 0.

extern "C" IV Quon_cast_iv(NV f) {
  if (f < S_TWO63) return f < -S_TWO63 ? IV_MIN : (IV)f;
  if (f < S_TWO64) return (IV)((UV)(f - S_TWO63) | S_UV_TOP);
  return f > 0 ? (IV)-1 : 0;
}

extern "C" IV Quon_cast_i32(NV f) { return Quon_cast_iv(f); }

extern "C" UV Quon_cast_uv(NV f) {
  if (f < 0.0) return f < -S_TWO63 ? S_UV_TOP : (UV)(IV)f;
  if (f < S_TWO63) return (UV)f;
  if (f < S_TWO64) return (UV)(f - S_TWO63) | S_UV_TOP;
  return f > 0 ? UV_MAX : 0;
}

extern "C" UV Quon_cast_ulong(NV f) { return Quon_cast_uv(f); }

// ---- Digit parsers ----

struct S_digit_base {
  unsigned base;
  char prefix;    // 'x' or 'b' ("x"/"0x", "b"/"0b"); 0: none
  UV last_safe;   // the largest value that may take another digit
  const char *overflow;     // category 15, on by default
  const char *illegal;      // category 31, a format taking the byte
  const char *nonportable;  // category 17
};

static const S_digit_base S_binary = {2, 'b', UV_MAX >> 1, "Integer overflow in binary number",
                                      "Illegal binary digit '%c' ignored",
                                      "Binary number > 0b11111111111111111111111111111111 non-portable"};
static const S_digit_base S_octal = {8, 0, UV_MAX >> 3, "Integer overflow in octal number",
                                     "Illegal octal digit '%c' ignored", "Octal number > 037777777777 non-portable"};
static const S_digit_base S_hex = {16, 'x', UV_MAX >> 4, "Integer overflow in hexadecimal number",
                                   "Illegal hexadecimal digit '%c' ignored",
                                   "Hexadecimal number > 0xffffffff non-portable"};

// The value of c as a digit of the base, or -1.
static int S_digit_value(const S_digit_base &b, char c) {
  if (b.base == 16) {
    const char *p = c ? strchr(QN_hexdigit, c) : nullptr;
    return p ? (int)((p - QN_hexdigit) & 15) : -1;
  }
  const int d = c - '0';
  return d >= 0 && (unsigned)d < b.base ? d : -1;
}

// Whether the byte that ended the digits is worth the "Illegal ... digit"
// warning. Octal texts end silently unless an 8 or 9 ended them (or an
// underscore in front of one); the other bases name any byte.
static bool S_illegal_is_reported(const S_digit_base &b, const char *s, STRLEN len, I32 flags) {
  if (b.base != 8) return true;
  if (*s == '8' || *s == '9') return true;
  return *s == '_' && (flags & SCAN_ALLOW_UNDERSCORES) && len >= 2 && (s[1] == '8' || s[1] == '9');
}

static STRLEN S_skip_prefix(const S_digit_base &b, const char *s, STRLEN len, I32 flags) {
  if (!b.prefix || (flags & SCAN_DISALLOW_PREFIX)) return 0;
  if (len >= 1 && s[0] == b.prefix) return 1;
  if (len >= 2 && s[0] == '0' && s[1] == b.prefix) return 2;
  return 0;
}

static UV S_grok_digits(const S_digit_base &b, const char *start, STRLEN *len_p, I32 *flags, NV *result) {
  const I32 in = *flags;
  const STRLEN prefix = S_skip_prefix(b, start, *len_p, in);
  const char *s = start + prefix;
  STRLEN len = *len_p - prefix;
  UV value = 0;
  NV value_nv = 0;
  bool overflowed = false;
  while (len > 0 && *s) {
    int d = S_digit_value(b, *s);
    if (d < 0 && *s == '_' && (in & SCAN_ALLOW_UNDERSCORES) && len >= 2 && (d = S_digit_value(b, s[1])) >= 0) {
      s++;
      len--;
    }
    if (d < 0) {
      if (!(in & SCAN_SILENT_ILLDIGIT) && S_illegal_is_reported(b, s, len, in))
        Quon_ck_warner(WARNCAT_31, b.illegal, *s);
      break;
    }
    if (!overflowed && value <= b.last_safe) {
      value = value * b.base + (UV)d;
    } else {
      if (!overflowed) {
        Quon_ck_warner_d(WARNCAT_15, "%s", b.overflow);
        overflowed = true;
        value_nv = (NV)value;
      }
      value_nv = value_nv * b.base + d;
    }
    s++;
    len--;
  }
  *len_p = (STRLEN)(s - start);
  // The rule of numeric literals: a value above 32 bits fits this build but
  // not a 32-bit one.
  if (overflowed ? value_nv > S_MAX32 : value > (UV)S_MAX32) Quon_ck_warner(WARNCAT_17, "%s", b.nonportable);
  if (!overflowed) {
    *flags = 0;
    return value;
  }
  *flags = SCAN_GREATER_THAN_UV_MAX;
  if (result) *result = value_nv;
  return UV_MAX;
}

extern "C" UV Quon_grok_bin(const char *start, STRLEN *len_p, I32 *flags, NV *result) {
  return S_grok_digits(S_binary, start, len_p, flags, result);
}

extern "C" UV Quon_grok_oct(const char *start, STRLEN *len_p, I32 *flags, NV *result) {
  return S_grok_digits(S_octal, start, len_p, flags, result);
}

extern "C" UV Quon_grok_hex(const char *start, STRLEN *len_p, I32 *flags, NV *result) {
  return S_grok_digits(S_hex, start, len_p, flags, result);
}

static NV S_scan(UV (*grok)(const char *, STRLEN *, I32 *, NV *), const char *start, STRLEN len, STRLEN *retlen) {
  I32 flags = *retlen ? SCAN_ALLOW_UNDERSCORES : 0;
  NV exact = 0;
  const UV uv = grok(start, &len, &flags, &exact);
  *retlen = len;
  return (flags & SCAN_GREATER_THAN_UV_MAX) ? exact : (NV)uv;
}

extern "C" NV Quon_scan_bin(const char *start, STRLEN len, STRLEN *retlen) {
  return S_scan(Quon_grok_bin, start, len, retlen);
}

extern "C" NV Quon_scan_oct(const char *start, STRLEN len, STRLEN *retlen) {
  return S_scan(Quon_grok_oct, start, len, retlen);
}

extern "C" NV Quon_scan_hex(const char *start, STRLEN len, STRLEN *retlen) {
  return S_scan(Quon_grok_hex, start, len, retlen);
}

// ---- Decimal texts ----

// A full stop is a radix also where a locale radix is in force.
extern "C" bool Quon_grok_numeric_radix(const char **sp, const char *send) {
  const char *s = *sp;
  SV *const radix = QN_numeric_radix_sv;
  if (radix && SvPOK(radix) && S_locale_hint_in_force()) {
    const STRLEN len = SvCUR(radix);
    if (len && s < send && len <= (STRLEN)(send - s) && memEQ(s, SvPVX(radix), len)) {
      *sp = s + len;
      return true;
    }
  }
  if (s < send && *s == '.') {
    *sp = s + 1;
    return true;
  }
  return false;
}

static const char *S_skip_digits(const char *s, const char *send) {
  while (s < send && S_is_digit(*s)) s++;
  return s;
}

// The integer part of a number text: sets IS_NUMBER_IN_UV (storing the
// value) or IS_NUMBER_GREATER_THAN_UV_MAX.
static const char *S_grok_integer(const char *s, const char *send, int *numtype, UV *valuep) {
  UV value = 0;
  // 19 digits always fit 64 bits.
  for (int n = 0; n < 19 && s < send && S_is_digit(*s); n++, s++) value = value * 10 + (UV)(*s - '0');
  for (; s < send && S_is_digit(*s); s++) {
    const UV d = (UV)(*s - '0');
    if (value > UV_MAX / 10 || (value == UV_MAX / 10 && d > UV_MAX % 10)) {
      *numtype |= IS_NUMBER_GREATER_THAN_UV_MAX;
      return S_skip_digits(s, send);
    }
    value = value * 10 + d;
  }
  *numtype |= IS_NUMBER_IN_UV;
  if (valuep) *valuep = value;
  return s;
}

// "INF", "INFINITY" or "NAN", in any case; NULL for anything else.
static const char *S_grok_infnan(const char *s, const char *send, int *numtype) {
  auto spells = [&](const char *word) {
    const STRLEN n = strlen(word);
    if ((STRLEN)(send - s) < n) return false;
    for (STRLEN i = 0; i < n; i++)
      if (S_upper(s[i]) != word[i]) return false;
    s += n;
    return true;
  };
  if (spells("INF")) {
    if (s < send && S_upper(*s) == 'I' && !spells("INITY")) return nullptr;
    *numtype |= IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT;
    return s;
  }
  if (spells("NAN")) {
    *numtype |= IS_NUMBER_NAN | IS_NUMBER_NOT_INT;
    return s;
  }
  return nullptr;
}

// A letter other than the first of "Inf" and "NaN", and not the first of
// a locale radix, starts no number: a word is refused without the radix
// and infinity tests.
static bool S_letter_starting_no_number(char c) {
  const int u = S_upper(c);
  if (u < 'A' || u > 'Z' || u == 'I' || u == 'N') return false;
  SV *const radix = QN_numeric_radix_sv;
  return !(radix && SvPOK(radix) && SvCUR(radix) && SvPVX(radix)[0] == c);
}

extern "C" int Quon_grok_number(const char *pv, STRLEN len, UV *valuep) {
  const char *s = pv;
  const char *const send = pv + len;
  int numtype = 0;
  while (s < send && S_is_space(*s)) s++;
  if (s == send) return 0;
  if (*s == '-') {
    numtype = IS_NUMBER_NEG;
    s++;
  } else if (*s == '+') {
    s++;
  }
  if (s == send) return 0;

  const char *radix_end = s;
  if (S_is_digit(*s)) {
    s = S_grok_integer(s, send, &numtype, valuep);
    // Digits to the end, the commonest text of all.
    if (s == send) return numtype;
    if (Quon_grok_numeric_radix(&s, send)) {
      numtype |= IS_NUMBER_NOT_INT;
      s = S_skip_digits(s, send);
    }
  } else if (S_letter_starting_no_number(*s)) {
    return 0;
  } else if (Quon_grok_numeric_radix(&radix_end, send) && radix_end < send && S_is_digit(*radix_end)) {
    numtype |= IS_NUMBER_NOT_INT | IS_NUMBER_IN_UV;
    if (valuep) *valuep = 0;
    s = S_skip_digits(radix_end, send);
  } else {
    s = S_grok_infnan(s, send, &numtype);
    if (!s) return 0;
    goto trailing;
  }

  if (s < send && (*s == 'e' || *s == 'E')) {
    s++;
    if (s < send && (*s == '-' || *s == '+')) s++;
    if (s == send || !S_is_digit(*s)) return 0;
    s = S_skip_digits(s, send);
    numtype = (numtype & IS_NUMBER_NEG) | IS_NUMBER_NOT_INT;
  }

trailing:
  while (s < send && S_is_space(*s)) s++;
  if (s == send) return numtype;
  if (len == 10 && memEQ(pv, "0 but true", 10)) {
    if (valuep) *valuep = 0;
    return IS_NUMBER_IN_UV;
  }
  return 0;
}

// value x 10^exponent, the power built by repeated squaring.
static NV S_mulexp10(NV value, I32 exponent) {
  if (exponent == 0 || value == 0) return value;
  const bool negative = exponent < 0;
  U32 e = negative ? (U32)0 - (U32)exponent : (U32)exponent;
  // A power beyond 10^308 is infinite; dividing by it would lose results
  // that are themselves in range, so such a division is made in stages.
  while (negative && e > 308) {
    value /= 1e308;
    e -= 308;
    if (value == 0) return value;
  }
  NV power = 10.0, factor = 1.0;
  for (;;) {
    if (e & 1) factor *= power;
    e >>= 1;
    if (!e) break;
    power *= power;
  }
  return negative ? value / factor : value * factor;
}

// One part of a decimal number (integer or fraction): digits gathered in
// an unsigned accumulator, flushed into a floating partial sum before the
// accumulator could overflow. held counts the digits in the accumulator
// since the last flush (it starts at -1; the partial sum is 0 until then).
struct S_decimal_part {
  UV acc = 0;
  NV partial = 0;
  I32 held = -1;

  void add(int digit) {
    if (acc > (UV_MAX - 9) / 10) {
      partial = S_mulexp10(partial, held) + (NV)acc;
      acc = 0;
      held = 0;
    }
    acc = acc * 10 + (UV)digit;
    held++;
  }
  NV result() const { return S_mulexp10(partial, held) + (NV)acc; }
};

// Significant digits that take part; the next one only rounds.
#define S_MAX_SIG_DIGITS 17

// The exponent after "e"/"E", saturating far beyond any finite result.
static I64 S_scan_exponent(const char **sp) {
  const char *s = *sp;
  bool negative = false;
  if (*s == '-') {
    negative = true;
    s++;
  } else if (*s == '+') {
    s++;
  }
  I64 exponent = 0;
  for (; S_is_digit(*s); s++)
    if (exponent < 1000000000) exponent = exponent * 10 + (*s - '0');
  *sp = s;
  return negative ? -exponent : exponent;
}

static I32 S_clamp_exponent(I64 e) { return e > I32_MAX ? I32_MAX : e < -I32_MAX ? -I32_MAX : (I32)e; }

// digits x 10^exponent, correctly rounded. Powers of ten built by repeated
// squaring are themselves rounded, which put results like 1e-300 several
// units off (printed as 9.99999999999999e-301). Both operands are exact
// in the fast cases; the rest goes through the C library's conversion of
// the same digits, which does not depend on the locale's radix.
static UV S_pow10_uv(I64 n) {
  UV p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

[[gnu::noinline]] static NV S_scaled_digits_by_library(UV digits, I64 exponent) {
  char text[64];
  snprintf(text, sizeof text, "%llue%lld", (unsigned long long)digits, (long long)exponent);
  const int saved_errno = errno;
  const NV value = strtod(text, nullptr);
  errno = saved_errno;
  return value;
}

// The powers of ten that are exact as doubles.
static const NV S_exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

static NV S_scaled_digits(UV digits, I64 exponent) {
  if (digits == 0 || exponent == 0) return (NV)digits;
  if (digits <= ((UV)1 << 53) && exponent >= -22 && exponent <= 22)
    return exponent > 0 ? (NV)digits * S_exact_pow10[exponent] : (NV)digits / S_exact_pow10[-exponent];
  return S_scaled_digits_by_library(digits, exponent);
}

// The decimal digits at p added to *acc; returns where they end. Eight are
// taken at a time while eight bytes of the text remain before send (a
// field like "-322224680" costs a third of the byte loop); a caller that
// knows no length passes send = p.
[[gnu::always_inline]] static inline const char *S_digit_run(const char *p, const char *send, UV *acc) {
  UV v = *acc;
  while (send - p >= 8) {
    U64 w;
    memcpy(&w, p, 8);
    // Every byte 0x30..0x39: its high half is 3, and adding 6 keeps it 3.
    // (A carry out of a byte comes only from one that failed already.)
    if ((w & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull ||
        ((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull)
      break;
    // Pairs, then fours, then the eight: the first byte is the most significant.
    w -= 0x3030303030303030ull;
    w = (w * 10) + (w >> 8);
    w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    v = v * 100000000u + (UV)(U32)w;
    p += 8;
  }
  for (unsigned d; (d = (unsigned)(U8)*p - '0') <= 9; ++p) v = v * 10 + d;
  *acc = v;
  return p;
}

// A number of at most 15 digits at s, with or without a radix point and
// digits after it but with no exponent, the commonest text read as a
// number ("42", "563ms", "12.5"): its digits are exact as an integer and
// scaled as the general reading scales them. Returns the end of the number,
// or null for any other text; *whole gets the digits before the point and
// *point whether there was one. The locale's radix is looked at unless the
// caller has found the locale hint off already (see_radix false).
[[gnu::always_inline]] static inline const char *S_short_number(const char *s, const char *send, bool see_radix, NV *value,
                                                               UV *whole, bool *point) {
  // The digits are counted once they end: past 15 the sum may wrap, but
  // such a text is then turned down anyway.
  UV v = 0;
  const char *p = S_digit_run(s, send, &v);
  *whole = v;
  const char *fraction = p;
  *point = *p == '.';
  if (*point) {
    // A point with no digit after it is left to the general reading.
    if (!S_is_digit(p[1])) return nullptr;
    fraction = ++p;
    p = S_digit_run(p, send, &v);
  }
  const I64 k = p - fraction;
  const I64 n = (p - s) - (*point ? 1 : 0);
  if (n == 0 || n > 15 || *p == 'e' || *p == 'E') return nullptr;
  if (see_radix) {
    SV *const radix = QN_numeric_radix_sv;
    if (radix && SvPOK(radix) && S_locale_hint_in_force()) return nullptr;
  }
  // S_scaled_digits(v, -k), whose exact case this always is (fewer than
  // 2**53 digits and a power of at most 10**15), with no call.
  *value = k ? (NV)v / S_exact_pow10[k] : (NV)v;
  return p;
}

extern "C" char *Quon_my_atof2(const char *orig, NV *value) {
  const char *s = orig;
  bool negative = false;
  while (S_is_space(*s)) s++;
  if (*s == '-') {
    negative = true;
    s++;
  } else if (*s == '+') {
    s++;
  }
  UV short_whole;
  bool short_point;
  if (const char *const end = S_short_number(s, s, true, value, &short_whole, &short_point)) {
    if (negative) *value = -*value;
    return (char *)end;
  }
  // Text that starts with no digit, point or infinity reads as zero; most
  // words reach here, and the full reading below would find the same.
  if (!S_is_digit(*s) && *s != '.' && *s != 'I' && *s != 'i' && *s != 'N' && *s != 'n') {
    SV *const radix = QN_numeric_radix_sv;
    if (!(radix && SvPOK(radix) && S_locale_hint_in_force())) {
      *value = negative ? -0.0 : 0.0;
      return (char *)s;
    }
  }
  const STRLEN textlen = strlen(orig);
  // A radix is recognised only when some byte follows it.
  const char *const send = orig + (textlen ? textlen - 1 : 0);
  if (*s == 'I' || *s == 'i' || *s == 'N' || *s == 'n') {
    const char *from = negative ? s - 1 : s;
    char *endp;
    const NV nv = strtod(from, &endp);
    if (endp != from) {
      *value = nv;
      return endp;
    }
  }

  S_decimal_part part[2];  // integer, fraction
  I64 adjust[2] = {0, 0};
  int ipart = 0, sig_digits = 0, digit = 0;
  bool seen_digit = false, seen_radix = false;
  for (;;) {
    if (S_is_digit(*s)) {
      seen_digit = true;
      const int previous = digit;
      digit = *s++ - '0';
      if (ipart) adjust[1]++;
      if (digit == 0 && sig_digits == 0) continue;  // leading zeros
      if (++sig_digits <= S_MAX_SIG_DIGITS) {
        part[ipart].add(digit);
        continue;
      }
      // Rounds half to odd on the first digit past the limit; the rest
      // only scale the integer part.
      if (digit > 5 || (digit == 5 && (previous & 1))) part[ipart].acc++;
      if (ipart)
        adjust[1]--;
      else
        adjust[0]++;
      for (; S_is_digit(*s); s++)
        if (!ipart) adjust[0]++;
    } else if (!ipart && Quon_grok_numeric_radix(&s, send)) {
      ipart = 1;
      seen_radix = true;
      if (sig_digits > S_MAX_SIG_DIGITS) {
        while (S_is_digit(*s)) s++;
        break;
      }
    } else {
      break;
    }
  }

  I64 exponent = 0;
  if (seen_digit && (*s == 'e' || *s == 'E')) {
    s++;
    exponent = S_scan_exponent(&s);
  }
  // At most 18 significant digits are held, so both parts fit one integer
  // (the accumulators never flushed into their partial sums).
  const UV whole = part[0].acc, fraction = seen_radix ? part[1].acc : 0;
  UV digits = 0;
  NV result;
  if (fraction == 0) {
    result = S_scaled_digits(whole, exponent + adjust[0]);
  } else if (whole == 0) {
    result = S_scaled_digits(fraction, exponent - adjust[1]);
  } else if (adjust[0] == 0 && adjust[1] < 20 && !__builtin_mul_overflow(whole, S_pow10_uv(adjust[1]), &digits) &&
             !__builtin_add_overflow(digits, fraction, &digits)) {
    result = S_scaled_digits(digits, exponent - adjust[1]);
  } else {
    result = S_mulexp10(part[0].result(), S_clamp_exponent(exponent + adjust[0]));
    result += S_mulexp10(part[1].result(), S_clamp_exponent(exponent - adjust[1]));
  }
  *value = negative ? -result : result;
  return (char *)s;
}

// Both general readings, out of line so that the short one makes no call
// of its own.
[[gnu::noinline]] static int S_grok_number_nv_general(const char *pv, STRLEN len, UV *valuep, NV *nvp) {
  const int numtype = Quon_grok_number(pv, len, valuep);
  if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) != IS_NUMBER_IN_UV) *nvp = Quon_my_atof(pv);
  return numtype;
}

// Quon_grok_number and Quon_my_atof of one text in a single pass, for the
// texts most often turned from strings into numbers (fields such as "42",
// " -12.5" or "563ms"): the short reading above gives the number, and the
// classification follows from the sign, the point and what comes after
// the digits (blanks to the end, or other text, which is not numeric). It
// is not taken under the locale hint, where either decimal point may be
// meant, nor for "0 but true", exponents, long digit strings, "12." or
// infinities; those take both general readings.

extern "C" int Quon_grok_number_nv(const char *pv, STRLEN len, UV *valuep, NV *nvp) {
  const char *s = pv;
  const char *const send = pv + len;
  if (!S_locale_hint_in_force()) {
    while (s < send && S_is_space(*s)) s++;
    const bool negative = s < send && *s == '-';
    if (s < send && (*s == '-' || *s == '+')) s++;
    UV whole;
    bool point;
    const char *end = s < send ? S_short_number(s, send, false, nvp, &whole, &point) : nullptr;
    if (end && end <= send) {
      if (negative) *nvp = -*nvp;
      if (valuep) *valuep = whole;
      while (end < send && S_is_space(*end)) end++;
      if (end == send) return IS_NUMBER_IN_UV | (negative ? IS_NUMBER_NEG : 0) | (point ? IS_NUMBER_NOT_INT : 0);
      if (len != 10) return 0;
    }
  }
  return S_grok_number_nv_general(pv, len, valuep, nvp);
}

extern "C" NV Quon_my_atof(const char *s) {
  NV x = 0.0;
  if (!(QN_numeric_local && S_locale_hint_in_force())) {
    Quon_my_atof2(s, &x);
    return x;
  }
  // Under "use locale" either decimal point may have been meant: the
  // reading that takes in more of the text (the larger magnitude) wins.
  NV y = 0.0;
  Quon_my_atof2(s, &x);
  Quon_set_numeric_standard();
  Quon_my_atof2(s, &y);
  Quon_set_numeric_local();
  if ((y < 0 && y < x) || (y > 0 && y > x)) x = y;
  return x;
}

extern "C" int Quon_signbit(NV f) { return f < 0.0 ? 1 : 0; }
