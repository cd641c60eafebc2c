// The formatting engine: Quon_sv_vcatpvfn and its wrappers.
//
// A pattern is a sequence of literal text and directives. Each directive
// becomes one piece (sign or prefix, zeros from the precision, body) laid
// out in its field and appended straight into the target's buffer; a
// vector directive becomes one piece per character, joined by the join
// string. Arguments come either from a va_list (native callers) or from an
// array of values (the language's sprintf); only the array mode honours
// explicit indexes and warns about missing arguments and invalid
// directives.
#include <charconv>
#include <cmath>

#include "quon.h"
#include "value/internal.h"  // S_in_bytes, S_op_name, S_op_desc
#include "lex/internal.h"   // Quon_scan_vstring

namespace {

const U32 VECTOR_DECODE_FLAGS = UTF8_ACCEPT_EMPTY | UTF8_ACCEPT_FE_FF | UTF8_ACCEPT_SURROGATE | UTF8_ACCEPT_FFFF;
// Integer digits are written backwards into a buffer of this size: 64
// binary digits and a margin.
const size_t INT_BUF_SIZE = 80;
// Largest digit count of the "%.Ng" shortcut.
const STRLEN GCONVERT_MAX_DIGITS = 61;
// Bytes beyond the digit estimate that a floating conversion may add:
// sign, point, exponent, NUL.
const STRLEN EFLOAT_SLACK = 20;
// Numbers below this magnitude are rounded to an integer by S_F0convert.
const NV F0_LIMIT = 4294967295.0;
const size_t UTF8_MAX_ENCODED = 16;
// The exact decimal expansion of a long double ends within 16445 places
// after the point (its smallest subnormal is 2^-16445) and within as many
// significant digits; a double's within 1074. Digits asked for beyond this
// are zeros and are written here, not by the system formatter, which
// cannot produce more than 2^31 bytes and needs memory for each digit.
const STRLEN FLOAT_EXACT_DIGITS = 16500;

// The output of one call.
struct Output {
  SV *sv;
  STRLEN origlen;  // length on entry, for %n
  bool pat_utf8;   // the pattern is UTF-8
  bool has_utf8;   // the output is UTF-8
  SV *scratch;     // mortal for upgrading byte text, made on first need
};

// Where the arguments come from: the va_list when args is not NULL, else
// the value array.
struct Args {
  va_list *args;
  SV **svargs;
  I32 svmax;
  I32 svix;  // the next value not yet taken
};

// One directive as parsed. The small fields lie together, so that making
// one costs a few stores.
struct Directive {
  bool left = false;
  char plus = 0;  // 0, '+' or ' '
  bool alt = false;
  char fill = ' ';
  bool has_precis = false;
  char intsize = 0;  // 0, 'h', 'l', 'q' or 'V'
  char c = 0;        // the conversion
  bool asterisk = false;
  bool vectorize = false;
  bool join_from_arg = false;
  bool vec_utf8 = false;
  I32 efix = 0;  // explicit value index, 1-based; 0 when none
  I32 ewix = 0;  // explicit index of the width argument
  I32 join_ix = 0;
  STRLEN width = 0;
  STRLEN precis = 0;
  const char *dotstr = ".";
  STRLEN dotstrlen = 1;
  const U8 *vecstr = nullptr;
  STRLEN veclen = 0;
};

// The layout of a piece that is appended as it is: no field, no flags.
const Directive plain_layout{};

// A piece ready for layout.
struct Piece {
  const char *esign = nullptr;  // sign or prefix
  STRLEN esignlen = 0;
  STRLEN zeros = 0;  // from the precision
  const char *body = nullptr;
  STRLEN len = 0;
  bool utf8 = false;
};

}  // namespace

// ---- Small helpers ----

static inline char S_peek(const char *q, const char *end) { return q < end ? *q : '\0'; }
static inline bool S_isdigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] static void S_format_overflow(void) {
  const char *const name = S_op_name();
  Quon_croak("Integer overflow in format string for %s", name ? name : "sv_vcatpvfn");
}

// Reads a decimal number starting with 1 to 9 (a leading '0' is no
// number); numbers beyond 32 bits are refused.
static STRLEN S_expect_number(const char **pq, const char *end) {
  const char *q = *pq;
  I64 var = 0;
  if (q < end && *q >= '1' && *q <= '9') {
    while (q < end && S_isdigit(*q)) {
      var = var * 10 + (*q++ - '0');
      if (var > I32_MAX) S_format_overflow();
    }
  }
  *pq = q;
  return (STRLEN)var;
}

static SV *S_vcatpvfn_missing_argument(void) {
  if (Quon_ckwarn(WARNCAT_41)) {
    const char *const desc = S_op_desc();
    Quon_warner(WARNCAT_41, "Missing argument in %s", desc ? desc : "sv_vcatpvfn()");
  }
  return &QN_sv_no;
}

static inline SV *S_next_arg(Args &a) {
  return a.svix < a.svmax ? a.svargs[a.svix++] : S_vcatpvfn_missing_argument();
}

static inline SV *S_arg_at(Args &a, I32 ix) {
  return ix > 0 && ix <= a.svmax ? a.svargs[ix - 1] : S_vcatpvfn_missing_argument();
}

static inline IV S_sv_iv(SV *sv) { return SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags(sv, SV_GET_MAGIC); }
static inline UV S_sv_uv(SV *sv) { return SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv_flags(sv, SV_GET_MAGIC); }
static inline NV S_sv_nv(SV *sv) { return SvNOK(sv) ? SvNVX(sv) : Quon_sv_2nv(sv); }

static inline const char *S_sv_pv(SV *sv, STRLEN *len, U32 flags) {
  if (SvPOK(sv)) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  const char *const s = Quon_sv_2pv_flags(sv, len, flags);
  if (!s) *len = 0;
  return s ? s : "";
}

static inline bool S_sv_is_utf8(const SV *sv) { return SvUTF8(sv) && !S_in_bytes(); }

static bool S_is_ascii(const char *s, STRLEN len) {
  for (STRLEN i = 0; i < len; ++i)
    if ((U8)s[i] & 0x80) return false;
  return true;
}

// Characters of a UTF-8 string (every byte that is not a continuation).
static STRLEN S_utf8_chars(const char *s, STRLEN len) {
  STRLEN n = 0;
  for (STRLEN i = 0; i < len; ++i) n += ((U8)s[i] & 0xC0) != 0x80;
  return n;
}

// Byte offset of character n of a UTF-8 string, at most len.
static STRLEN S_utf8_offset(const char *s, STRLEN len, STRLEN n) {
  STRLEN i = 0;
  for (; i < len; ++i)
    if (((U8)s[i] & 0xC0) != 0x80 && n-- == 0) break;
  return i;
}

// ---- Output buffer ----

// Keeps the flag invariant of a string that was written directly: a plain
// string, whose integer and number slots no longer count.
static inline void S_pok_only(SV *sv) {
  SvFLAGS(sv) &= SVf_OK_CLEAR_MASK_PV;
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
}

static inline bool S_points_into(const SV *sv, const char *p) {
  return SvPVX(sv) && p >= SvPVX(sv) && p < SvPVX(sv) + SvLEN(sv);
}

// Grows the target to hold extra more bytes and a NUL, by at least half
// its size so that a pattern of many pieces grows the buffer a few times
// only. Pointers into the target's own buffer are moved along with it.
[[gnu::noinline]] static char *S_grow_more(SV *sv, STRLEN extra, const char **inside, const char **inside2) {
  const STRLEN cur = SvCUR(sv);
  if (extra > SIZE_MAX - cur - 1) Quon_croak("%s", QN_memory_wrap);
  STRLEN want = cur + extra + 1;
  if (want > SvLEN(sv)) {
    const char *const old = SvPVX(sv);
    const bool move1 = inside && S_points_into(sv, *inside);
    const bool move2 = inside2 && S_points_into(sv, *inside2);
    const STRLEN grown = SvLEN(sv) + SvLEN(sv) / 2;
    if (want < grown && cur > 0) want = grown;
    Quon_sv_grow(sv, want);
    if (move1) *inside = SvPVX(sv) + (*inside - old);
    if (move2) *inside2 = SvPVX(sv) + (*inside2 - old);
  }
  return SvPVX(sv) + cur;
}

// Most pieces fit in the room the target has: that test is all they cost.
static inline char *S_grow_by(SV *sv, STRLEN extra, const char **inside, const char **inside2 = nullptr) {
  const STRLEN cur = SvCUR(sv);
  if (LIKELY(SvLEN(sv) > cur && extra < SvLEN(sv) - cur)) return SvPVX(sv) + cur;
  return S_grow_more(sv, extra, inside, inside2);
}

static inline void S_cat_raw(Output &o, const char *s, STRLEN len) {
  char *d = S_grow_by(o.sv, len, &s);
  S_copy_short(d, s, len);
  d[len] = '\0';
  SvCUR_set(o.sv, SvCUR(o.sv) + len);
  S_pok_only(o.sv);
}

static SV *S_scratch(Output &o) {
  if (!o.scratch) o.scratch = Quon_sv_newmortal();
  return o.scratch;
}

// Makes the output so far UTF-8.
static void S_upgrade_output(Output &o) {
  if (!o.has_utf8 && !SvUTF8(o.sv) && !S_is_ascii(SvPVX(o.sv), SvCUR(o.sv)))
    Quon_sv_utf8_upgrade_flags_grow(o.sv, SV_GET_MAGIC, 0);
  o.has_utf8 = true;
  SvUTF8_on(o.sv);
}

// Byte text of the pattern appended to UTF-8 output, upgraded.
[[gnu::noinline]] static void S_cat_upgraded_literal(Output &o, const char *s, STRLEN len) {
  SV *const scratch = S_scratch(o);
  Quon_sv_setpvn(scratch, s, len);
  SvUTF8_off(scratch);
  Quon_sv_utf8_upgrade_flags_grow(scratch, SV_GET_MAGIC, 0);
  S_cat_raw(o, SvPVX(scratch), SvCUR(scratch));
}

// Pattern text copied as it is, upgraded when the output is UTF-8 and the
// pattern is not. Pure ASCII needs no upgrade.
static inline void S_cat_literal(Output &o, const char *s, STRLEN len) {
  if (UNLIKELY(o.has_utf8 && !o.pat_utf8) && !S_is_ascii(s, len))
    S_cat_upgraded_literal(o, s, len);
  else
    S_cat_raw(o, s, len);
}

// Brings a piece to the output's encoding: the output becomes UTF-8 for a
// UTF-8 piece, a byte piece for UTF-8 output is upgraded (its width counts
// characters, so it grows by the bytes the upgrade adds).
[[gnu::noinline]] static void S_piece_to_output(Output &o, Piece &pc, STRLEN &width) {
  if (pc.utf8) {
    S_upgrade_output(o);
  } else if (!S_is_ascii(pc.body, pc.len)) {
    SV *const copy = Quon_sv_2mortal(Quon_newSVpvn(pc.body, pc.len));
    Quon_sv_utf8_upgrade_flags_grow(copy, SV_GET_MAGIC, 0);
    width += SvCUR(copy) - pc.len;
    pc.body = SvPVX(copy);
    pc.len = SvCUR(copy);
  }
}

// Writes n copies of c at p and returns the end. The gaps of fields are
// mostly a few bytes, for which a library call costs more than the stores.
static inline char *S_fill(char *p, char c, STRLEN n) {
  if (n > 16) return (char *)memset(p, c, n) + n;
  if (n >= 4) {
    const U32 w = 0x01010101U * (U8)c;
    for (STRLEN i = 0; i + 4 <= n; i += 4) memcpy(p + i, &w, 4);
    memcpy(p + n - 4, &w, 4);
  } else if (n) {
    p[0] = c;
    p[n / 2] = c;
    p[n - 1] = c;
  }
  return p + n;
}

// Writes a piece laid out in its field, gap bytes wider than the piece, at
// p, which has room for it; returns the end. Zeros of the field go after
// the sign, spaces before it.
static inline char *S_lay_out(char *p, const Directive &d, const Piece &pc, STRLEN gap) {
  if (d.fill != '0') {
    if (!d.left) p = S_fill(p, d.fill, gap);
    S_copy_short(p, pc.esign, pc.esignlen);
    p += pc.esignlen;
  } else {
    S_copy_short(p, pc.esign, pc.esignlen);
    p += pc.esignlen;
    if (!d.left) p = S_fill(p, '0', gap);
  }
  p = S_fill(p, '0', pc.zeros);
  S_copy_short(p, pc.body, pc.len);  // the body may lie in the output: copied as memmove copies
  p += pc.len;
  if (d.left) p = S_fill(p, ' ', gap);
  return p;
}

// Ends the output where the last piece ended, at p.
static inline void S_end_output(Output &o, char *p) {
  *p = '\0';
  SvCUR_set(o.sv, (STRLEN)(p - SvPVX(o.sv)));
  S_pok_only(o.sv);
  if (o.has_utf8) SvUTF8_on(o.sv);
}

// Lays one piece out in its field and appends it, followed by the join
// string when join is set. The piece is the caller's scratch: its body may
// be moved.
[[gnu::noinline]] static void S_cat_piece_general(Output &o, const Directive &d, Piece &pc, STRLEN width, bool join) {
  if (UNLIKELY(pc.utf8 != o.has_utf8)) S_piece_to_output(o, pc, width);
  STRLEN need = pc.esignlen + pc.zeros;
  if (pc.len > SIZE_MAX - need) Quon_croak("%s", QN_memory_wrap);
  need += pc.len;
  const STRLEN field = width > need ? width : need;
  const STRLEN joinlen = join ? d.dotstrlen : 0;
  if (field > SIZE_MAX / 2 - joinlen) Quon_croak("%s", QN_memory_wrap);
  const char *dotstr = d.dotstr;
  char *p = S_grow_by(o.sv, field + joinlen, &pc.body, &dotstr);
  p = S_lay_out(p, d, pc, field - need);
  if (join) {
    memmove(p, dotstr, joinlen);
    p += joinlen;
  }
  S_end_output(o, p);
}

// Most pieces are short, in a short field, of the output's encoding and
// fit in the room it has: those are written here with no call.
static inline void S_cat_piece(Output &o, const Directive &d, Piece &pc, STRLEN width, bool join) {
  if (LIKELY(!join && pc.utf8 == o.has_utf8 && pc.len <= 16 && pc.zeros <= 16 && width <= 64)) {
    const STRLEN need = pc.esignlen + pc.zeros + pc.len;
    const STRLEN field = width > need ? width : need;
    const STRLEN cur = SvCUR(o.sv);
    if (LIKELY(SvLEN(o.sv) > cur && field < SvLEN(o.sv) - cur)) {
      S_end_output(o, S_lay_out(SvPVX(o.sv) + cur, d, pc, field - need));
      return;
    }
  }
  S_cat_piece_general(o, d, pc, width, join);
}

// ---- Integers ----

// Writes the digits of one integer backwards, ending at end, and fills in
// the piece. neg gives a signed value's sign; base is 2, 8, 10 or 16.
static inline void S_integer_piece(const Directive &d, UV uv, bool neg, unsigned base, char plus, char *end,
                                   char *esignbuf, Piece &pc) {
  char *ptr = end;
  const UV value = uv;
  STRLEN esignlen = 0;
  if (base == 10) {
    if (neg)
      esignbuf[esignlen++] = '-';
    else if (plus)
      esignbuf[esignlen++] = plus;
    ptr = S_uv_decimal_text(uv, end);
  } else if (base == 16) {
    const char *const digits = QN_hexdigit + (d.c == 'X' ? 16 : 0);
    do {
      *--ptr = digits[uv & 15];
    } while (uv >>= 4);
    if (d.alt && value) {
      esignbuf[esignlen++] = '0';
      esignbuf[esignlen++] = d.c;
    }
  } else if (base == 8) {
    do {
      *--ptr = (char)('0' + (uv & 7));
    } while (uv >>= 3);
    if (d.alt && *ptr != '0') *--ptr = '0';
  } else {
    do {
      *--ptr = (char)('0' + (uv & 1));
    } while (uv >>= 1);
    if (d.alt && value) {
      esignbuf[esignlen++] = '0';
      esignbuf[esignlen++] = d.c;
    }
  }
  pc.esign = esignbuf;
  pc.esignlen = esignlen;
  pc.body = ptr;
  pc.len = (STRLEN)(end - ptr);
  pc.zeros = 0;
  pc.utf8 = false;
  if (d.has_precis) {
    if (d.precis > pc.len)
      pc.zeros = d.precis - pc.len;
    else if (d.precis == 0 && pc.len == 1 && *ptr == '0' && !(base == 8 && d.alt))
      pc.len = 0;
  }
}

// The signed integer argument of a directive, by its size.
static IV S_signed_arg(Args &a, const Directive &d, SV *argsv) {
  if (!a.args) {
    const IV iv = S_sv_iv(argsv);
    return d.intsize == 'h' ? (IV)(short)iv : iv;
  }
  switch (d.intsize) {
    case 'h': return (short)va_arg(*a.args, int);
    case 'l': return va_arg(*a.args, long);
    case 'q': return va_arg(*a.args, long long);
    case 'V': return va_arg(*a.args, IV);
    default: return va_arg(*a.args, int);
  }
}

static UV S_unsigned_arg(Args &a, const Directive &d, SV *argsv) {
  if (!a.args) {
    const UV uv = S_sv_uv(argsv);
    return d.intsize == 'h' ? (UV)(unsigned short)uv : uv;
  }
  switch (d.intsize) {
    case 'h': return (unsigned short)va_arg(*a.args, unsigned);
    case 'l': return va_arg(*a.args, unsigned long);
    case 'q': return va_arg(*a.args, unsigned long long);
    case 'V': return va_arg(*a.args, UV);
    default: return va_arg(*a.args, unsigned);
  }
}

static unsigned S_base_of(char c) {
  switch (c) {
    case 'o': return 8;
    case 'x':
    case 'X':
    case 'p': return 16;
    case 'b':
    case 'B': return 2;
    default: return 10;
  }
}

// One piece per character of the vector string, joined by the join
// string; the plus character applies to the first number only.
static void S_cat_vector(Output &o, Directive d, STRLEN width) {
  const bool is_signed = d.c == 'd' || d.c == 'i';
  const unsigned base = S_base_of(d.c);
  char plus = d.plus;
  char ebuf[INT_BUF_SIZE];
  char esignbuf[4];
  const U8 *s = d.vecstr;
  STRLEN left = d.veclen;
  while (left > 0) {
    STRLEN ulen = 1;
    UV uv = *s;
    if (d.vec_utf8) {
      uv = Quon_utf8n_to_uvuni(s, left, &ulen, VECTOR_DECODE_FLAGS);
      if (ulen == 0 || ulen > left) ulen = 1;
    }
    s += ulen;
    left -= ulen;
    Piece pc;
    S_integer_piece(d, uv, false, base, is_signed ? plus : 0, ebuf + sizeof ebuf, esignbuf, pc);
    plus = 0;
    S_cat_piece(o, d, pc, width, left > 0);
  }
}

// ---- Floating numbers ----

// The number rounded to an integer, as text ending at end, or NULL when
// the number is not below 2^32 in magnitude. Halves go to the even
// neighbour: the result is that of "%.0f".
static char *S_F0convert(NV nv, char *end, STRLEN *len) {
  if (!(std::fabs(nv) < F0_LIMIT)) return nullptr;
  const bool neg = std::signbit(nv);
  UV uv = (UV)std::fabs(std::nearbyint(nv));
  char *p = end;
  do {
    *--p = (char)('0' + uv % 10);
  } while (uv /= 10);
  if (neg) *--p = '-';
  *len = (STRLEN)(end - p);
  return p;
}

static void S_ensure_efloatbuf(STRLEN need) {
  if (QN_efloatsize < need) {
    Safefree(QN_efloatbuf);
    QN_efloatsize = need;
    Newx(QN_efloatbuf, QN_efloatsize, char);
    QN_efloatbuf[0] = '\0';
  }
}

// Digits before the point of a finite number (at most), from its binary
// exponent. It sizes a buffer: below 2^30 the ten digits of 2^30 do.
static STRLEN S_integer_digits(long double nv, bool is_long) {
  if (nv < 1073741824.0L && nv > -1073741824.0L) return 10;
  if (!(nv * 0 == 0)) return 0;
  int i = 0;
  if (is_long)
    (void)std::frexp(nv, &i);
  else
    (void)std::frexp((double)nv, &i);
  return i > 0 ? (STRLEN)(146 * (I64)i / 485) + 1 : 0;
}

// %f, %e and %E of a finite double under the standard numeric locale:
// the library's exact conversion gives the digits printf would (correctly
// rounded, two-digit exponent at least) at a fraction of the cost, and the
// sign, padding and width are laid out here as printf lays them out. 0
// when the directive needs printf itself.
// 10^0 to 10^18, every power of ten a U64 holds.
static const U64 S_powers_of_ten[19] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
                                        100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL,
                                        1000000000000ULL, 10000000000000ULL, 100000000000000ULL, 1000000000000000ULL,
                                        10000000000000000ULL, 100000000000000000ULL, 1000000000000000000ULL};

// Writes v as exactly n decimal digits, leading zeros included (v below
// 10^n, n at most 18) and returns the end: 10^n + v has a one and then
// those digits.
static char *S_fixed_digits(char *out, U64 v, unsigned n) {
  char tmp[IV_TEXT_SIZE];
  char *const end = tmp + sizeof tmp;
  S_uv_decimal_text(S_powers_of_ten[n] + v, end);
  memcpy(out, end - n, n);
  return out + n;
}

// The fixed text of v with precis decimals (at most nine) into out, for a
// magnitude below 1e9: the exact binary value times the power of ten,
// rounded to nearest with ties to even, as the general conversion rounds.
// Returns the end of the text, or null when v is outside that range.
static char *S_small_fixed_text(char *out, double v, unsigned precis) {
  const double mag = std::fabs(v);
  if (precis > 9 || !(mag < 1e9)) return nullptr;
  U64 q = 0;
  if (mag != 0) {
    U64 bits;
    memcpy(&bits, &mag, sizeof bits);
    const int biased = (int)(bits >> 52);
    const U64 fraction = bits & ((U64(1) << 52) - 1);
    // mag == m * 2^-shift exactly; shift is at least 23, as mag < 2^30.
    const U64 m = biased ? fraction | (U64(1) << 52) : fraction;
    const int shift = biased ? 1075 - biased : 1074;
    const unsigned __int128 scaled = (unsigned __int128)m * S_powers_of_ten[precis];
    if (shift >= 128) {
      q = 0;  // below 2^-75 times the power of ten: far under a half
    } else {
      q = (U64)(scaled >> shift);
      const unsigned __int128 rem = scaled & ((((unsigned __int128)1) << shift) - 1);
      const unsigned __int128 half = ((unsigned __int128)1) << (shift - 1);
      if (rem > half || (rem == half && (q & 1))) q++;
    }
  }
  if (std::signbit(v)) *out++ = '-';
  const U64 whole = q / S_powers_of_ten[precis], frac = q % S_powers_of_ten[precis];
  char tmp[IV_TEXT_SIZE];
  const char *const t = S_uv_decimal_text(whole, tmp + sizeof tmp);
  const STRLEN wlen = (STRLEN)(tmp + sizeof tmp - t);
  S_copy_short(out, t, wlen);
  out += wlen;
  if (precis) {
    *out++ = '.';
    out = S_fixed_digits(out, frac, precis);
  }
  return out;
}

// round(m * 10^j / 2^shift) with ties to even, for j from -9 to 18 and a
// shift from 1 to 82 (m below 2^53): every product and divisor fits.
static U64 S_scaled_round(U64 m, int j, int shift) {
  if (j < 0 && shift < 63 && !(S_powers_of_ten[-j] >> (63 - shift))) {
    // A divisor below 2^63: the quotient in plain integers.
    const U64 den = S_powers_of_ten[-j] << shift;
    U64 q = m / den;
    const U64 rem2 = (m % den) * 2;
    if (rem2 > den || (rem2 == den && (q & 1))) q++;
    return q;
  }
  unsigned __int128 num = m, den = ((unsigned __int128)1) << shift;
  if (j >= 0)
    num *= S_powers_of_ten[j];
  else
    den *= S_powers_of_ten[-j];
  U64 q = (U64)(num / den);
  const unsigned __int128 rem2 = (num % den) * 2;
  if (rem2 > den || (rem2 == den && (q & 1))) q++;
  return q;
}

// The %.Ne text of v (N at most nine) into out, for a magnitude from 1e-9
// to below 1e9 or zero: the exact binary value scaled by a power of ten,
// rounded to nearest with ties to even, as the general conversion rounds.
// Returns the end of the text, or null when v is outside that range.
static char *S_small_exp_text(char *out, double v, unsigned precis, char e_letter) {
  const double mag = std::fabs(v);
  if (precis > 9 || !(mag < 1e9) || (mag != 0 && !(mag >= 1e-9))) return nullptr;
  U64 digits = 0;
  int exp10 = 0;
  if (mag != 0) {
    U64 bits;
    memcpy(&bits, &mag, sizeof bits);
    const int biased = (int)(bits >> 52);  // normal: mag is at least 1e-9
    const U64 m = (bits & ((U64(1) << 52) - 1)) | (U64(1) << 52);
    const int shift = 1075 - biased;  // from 23 to 82 in this range
    // The decimal exponent from the binary one, off by one at most: the
    // loop below settles it.
    exp10 = (int)std::floor((biased - 1023) * 0.30102999566398120);
    for (int tries = 0;; tries++) {
      const int j = (int)precis - exp10;
      if (tries == 4 || j > 18 || j < -9) return nullptr;
      digits = S_scaled_round(m, j, shift);
      if (digits >= S_powers_of_ten[precis + 1]) {
        exp10++;
      } else if (digits < S_powers_of_ten[precis]) {
        exp10--;
      } else {
        break;
      }
    }
  }
  if (std::signbit(v)) *out++ = '-';
  // The leading digit, the point, then the rest.
  *out++ = (char)('0' + digits / S_powers_of_ten[precis]);
  if (precis) {
    *out++ = '.';
    out = S_fixed_digits(out, digits % S_powers_of_ten[precis], precis);
  }
  *out++ = e_letter;
  *out++ = exp10 < 0 ? '-' : '+';
  const int ae = exp10 < 0 ? -exp10 : exp10;
  *out++ = (char)('0' + ae / 10);
  *out++ = (char)('0' + ae % 10);
  return out;
}

static STRLEN S_exact_float_text(const Directive &d, double v) {
  if (d.alt || !std::isfinite(v) || !QN_numeric_standard || (d.has_precis && d.precis > 64)) return 0;
  char digits[400];  // the 309 integer digits of the largest double, a point and 64 decimals
  const std::chars_format form = d.c == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
  const unsigned precis = d.has_precis ? (unsigned)d.precis : 6;
  char *end = d.c == 'f' ? S_small_fixed_text(digits, v, precis) : S_small_exp_text(digits, v, precis, 'e');
  if (!end) {
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v, form, (int)precis);
    if (r.ec != std::errc()) return 0;
    end = r.ptr;
  }
  const bool neg = digits[0] == '-';
  const char *const body = digits + neg;
  const STRLEN blen = (STRLEN)(end - body);
  const char sign = neg ? '-' : d.plus;
  const STRLEN len = blen + (sign ? 1 : 0);
  const STRLEN pad = d.width > len ? d.width - len : 0;
  char *out = QN_efloatbuf;
  if (!d.left && d.fill != '0') out = S_fill(out, ' ', pad);
  if (sign) *out++ = sign;
  if (!d.left && d.fill == '0') out = S_fill(out, '0', pad);
  S_copy_short(out, body, blen);
  if (d.c == 'E')
    for (char *e = out; e < out + blen; ++e)
      if (*e == 'e') *e = 'E';
  out += blen;
  if (d.left) out = S_fill(out, ' ', pad);
  *out = '\0';
  return (STRLEN)(out - QN_efloatbuf);
}

// Formats a floating directive into QN_efloatbuf (its width included).
static STRLEN S_float_text(const Directive &d, long double nv) {
  const bool is_long = d.intsize == 'q';
  STRLEN need = (d.c == 'e' || d.c == 'E') ? 0 : S_integer_digits(nv, is_long);
  need += d.has_precis ? d.precis : 6;
  if (need < d.width) need = d.width;
  S_ensure_efloatbuf(need + EFLOAT_SLACK);

  if (!d.width && !d.left && !d.plus && !d.alt && d.fill != '0' && d.has_precis && !is_long) {
    if (d.c == 'g' && d.precis) {
      Quon_gconvert((NV)nv, (int)d.precis, false, QN_efloatbuf);
      if (*QN_efloatbuf) return strlen(QN_efloatbuf);
    } else if (d.c == 'f' && !d.precis) {
      STRLEN len;
      char *const end = QN_efloatbuf + QN_efloatsize;
      if (char *const s = S_F0convert((NV)nv, end, &len)) {
        memmove(QN_efloatbuf, s, len);
        QN_efloatbuf[len] = '\0';
        return len;
      }
    }
  }
  if (!is_long && (d.c == 'f' || d.c == 'e' || d.c == 'E')) {
    if (const STRLEN len = S_exact_float_text(d, (double)nv)) return len;
  }
  char fmt[64];
  char *f = fmt;
  *f++ = '%';
  if (d.alt) *f++ = '#';
  if (d.plus) *f++ = d.plus;
  if (d.left) *f++ = '-';
  if (d.fill == '0') *f++ = '0';
  if (d.width) f += Quon_my_snprintf(f, (size_t)(fmt + sizeof fmt - f), "%lu", (unsigned long)d.width);
  if (d.has_precis) f += Quon_my_snprintf(f, (size_t)(fmt + sizeof fmt - f), ".%lu", (unsigned long)d.precis);
  if (is_long) *f++ = 'L';
  *f++ = d.c;
  *f = '\0';
  if (is_long) return (STRLEN)Quon_my_snprintf(QN_efloatbuf, QN_efloatsize, fmt, nv);
  return (STRLEN)Quon_my_snprintf(QN_efloatbuf, QN_efloatsize, fmt, (double)nv);
}

// ---- Directives ----

// The "%-Np" directive of native callers: a value's string, cut to N bytes.
static void S_cat_value_directive(Output &o, Args &a, STRLEN precis) {
  SV *const vsv = va_arg(*a.args, SV *);
  Piece pc;
  pc.body = S_sv_pv(vsv, &pc.len, SV_GET_MAGIC | SV_CONST_RETURN);
  if (precis && precis < pc.len) pc.len = precis;
  pc.utf8 = S_sv_is_utf8(vsv);
  S_cat_piece(o, plain_layout, pc, 0, false);
}

// A string that lives in the target's buffer is copied first, since the
// target grows while it is read.
static const char *S_away_from_target(Output &o, const char *s, STRLEN len) {
  return S_points_into(o.sv, s) ? SvPVX(Quon_sv_2mortal(Quon_newSVpvn(s, len))) : s;
}

// The join string and the vector string of a vector directive; false when
// the directive is invalid.
static bool S_vector_setup(Output &o, Args &a, Directive &d) {
  if (d.join_from_arg) {
    SV *dsv;
    if (a.args)
      dsv = va_arg(*a.args, SV *);
    else if (d.join_ix)
      dsv = S_arg_at(a, d.join_ix);
    else
      dsv = S_next_arg(a);
    d.dotstr = S_sv_pv(dsv, &d.dotstrlen, SV_GET_MAGIC);
    if (S_sv_is_utf8(dsv)) {
      S_upgrade_output(o);
    } else if (o.has_utf8 && !S_is_ascii(d.dotstr, d.dotstrlen)) {
      SV *const copy = Quon_sv_mortalcopy(dsv);
      Quon_sv_utf8_upgrade_flags_grow(copy, SV_GET_MAGIC, 0);
      d.dotstr = S_sv_pv(copy, &d.dotstrlen, SV_GET_MAGIC);
    }
    d.dotstr = S_away_from_target(o, d.dotstr, d.dotstrlen);
  }
  SV *vecsv = nullptr;
  if (a.args)
    vecsv = va_arg(*a.args, SV *);
  else if (d.efix)
    vecsv = d.efix > 0 && d.efix <= a.svmax ? a.svargs[d.efix - 1] : nullptr;
  else if (a.svix < a.svmax)
    vecsv = a.svargs[a.svix++];
  if (!vecsv) return true;
  if (!a.args && SvROK(vecsv) && SvOBJECT(SvRV(vecsv)) && Quon_sv_derived_from(vecsv, "version")) {
    SV *const obj = SvRV(vecsv);
    if (SvTYPE(obj) == SVt_PVHV && Quon_hv_common_key_len((HV *)obj, "alpha", 5, HVACT_EXISTS, nullptr, 0)) {
      if (Quon_ckwarn(WARN_INTERNAL))
        Quon_warner(WARN_INTERNAL, "vector argument not supported with alpha versions");
      return false;
    }
    STRLEN vlen;
    const char *const vtext = S_sv_pv(vecsv, &vlen, SV_GET_MAGIC);
    SV *const scanned = Quon_sv_newmortal();
    Quon_scan_vstring(vtext, vtext + vlen, scanned);
    vecsv = scanned;
  }
  STRLEN len;
  const char *const vec = S_sv_pv(vecsv, &len, SV_GET_MAGIC);
  d.vecstr = (const U8 *)S_away_from_target(o, vec, len);
  d.veclen = len;
  d.vec_utf8 = S_sv_is_utf8(vecsv);
  return true;
}

// An integer read for a '*' width or precision.
static IV S_star_arg(Args &a, I32 ix, bool use_ix) {
  if (a.args) return va_arg(*a.args, int);
  SV *sv = nullptr;
  if (use_ix)
    sv = ix <= a.svmax ? a.svargs[ix - 1] : nullptr;
  else if (a.svix < a.svmax)
    sv = a.svargs[a.svix++];
  return sv ? S_sv_iv(sv) : 0;
}

// A width or precision taken from an argument has the same bound as one
// written in the pattern: the system formatter cannot take more.
static STRLEN S_abs_width(IV i) {
  const UV n = i < 0 ? -(UV)i : (UV)i;
  if (n > (UV)I32_MAX) S_format_overflow();
  return (STRLEN)n;
}

// A letter right after the '%' that is the conversion itself, with no
// flags, width, precision or size before it: any letter but the vector
// flag and the size letters.
static inline bool S_bare_conversion(char c) {
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return c != 'v' && c != 'h' && c != 'l' && c != 'q' && c != 'L' && c != 'V';
}

// Flags, width, vector flags and explicit indexes, up to the precision;
// false when the directive is invalid.
static bool S_parse_head(Output &o, Args &a, Directive &d, const char *&q, const char *end) {
  if (S_isdigit(S_peek(q, end)) && S_peek(q, end) != '0') {
    const STRLEN n = S_expect_number(&q, end);
    if (S_peek(q, end) != '$') {
      d.width = n;  // a plain width: no flags or vector follow
      return true;
    }
    ++q;
    d.efix = (I32)n;
  }
  for (;; ++q) {
    const char c = S_peek(q, end);
    if (c == '-')
      d.left = true;
    else if (c == '+')
      d.plus = '+';
    else if (c == ' ') {
      if (d.plus != '+') d.plus = ' ';
    } else if (c == '0')
      d.fill = '0';
    else if (c == '#')
      d.alt = true;
    else
      break;
  }
  for (;;) {
    if (S_peek(q, end) == '*') {
      ++q;
      d.asterisk = true;
      d.ewix = 0;
      if (S_isdigit(S_peek(q, end))) {
        d.ewix = (I32)S_expect_number(&q, end);
        if (S_peek(q, end) != '$') return false;
        ++q;
      }
    }
    if (S_peek(q, end) != 'v') break;
    ++q;
    if (d.vectorize) return false;
    d.vectorize = true;
    if (d.asterisk) {
      // A '*' directly before the 'v' asks for the join string instead.
      d.join_from_arg = true;
      d.join_ix = d.ewix;
      d.asterisk = false;
      d.ewix = 0;
    }
  }
  if (!d.asterisk) {
    if (S_peek(q, end) == '0') {
      d.fill = '0';
      ++q;
    }
    d.width = S_expect_number(&q, end);
  }
  if (d.vectorize && !S_vector_setup(o, a, d)) return false;
  if (d.asterisk) {
    const IV i = S_star_arg(a, d.ewix, d.ewix != 0);
    if (i < 0) d.left = true;
    d.width = S_abs_width(i);
  }
  return true;
}

static bool S_parse_precision(Args &a, Directive &d, const char *&q, const char *end) {
  if (S_peek(q, end) != '.') return true;
  ++q;
  if (S_peek(q, end) == '*') {
    ++q;
    if (S_isdigit(S_peek(q, end))) return false;
    const IV i = S_star_arg(a, 0, false);
    d.has_precis = i >= 0;
    d.precis = i >= 0 ? S_abs_width(i) : 0;
    return true;
  }
  I64 n = 0;
  while (S_isdigit(S_peek(q, end))) {
    n = n * 10 + (*q++ - '0');
    if (n > I32_MAX) S_format_overflow();
  }
  d.precis = (STRLEN)n;
  d.has_precis = true;
  return true;
}

static void S_parse_size(Directive &d, const char *&q, const char *end) {
  switch (S_peek(q, end)) {
    case 'L':
    case 'q':
      d.intsize = 'q';
      ++q;
      break;
    case 'l':
      ++q;
      if (S_peek(q, end) == 'l') {
        d.intsize = 'q';
        ++q;
      } else {
        d.intsize = 'l';
      }
      break;
    case 'h':
    case 'V':
      d.intsize = *q++;
      break;
    default:
      break;
  }
}

// "%c": a character, encoded as UTF-8 when it cannot be one byte.
static void S_cat_char(Output &o, Args &a, const Directive &d, SV *argsv) {
  const UV uv = a.args ? (UV)(IV)va_arg(*a.args, int) : (UV)S_sv_iv(argsv);
  U8 buf[UTF8_MAX_ENCODED];
  Piece pc;
  pc.body = (const char *)buf;
  if ((uv > 255 || (uv > 127 && SvUTF8(o.sv))) && !S_in_bytes()) {
    pc.len = (STRLEN)(Quon_uvuni_to_utf8_flags(buf, uv, 0) - buf);
    pc.utf8 = true;
  } else {
    buf[0] = (U8)uv;
    pc.len = 1;
  }
  S_cat_piece(o, d, pc, d.width, false);
}

// "%s": a native string or a value's string form, cut to the precision,
// which counts characters in a UTF-8 value.
static void S_cat_string(Output &o, Args &a, const Directive &d, SV *argsv) {
  Piece pc;
  STRLEN width = d.width;
  STRLEN precis = d.precis;
  if (a.args) {
    const char *s = va_arg(*a.args, const char *);
    if (!s) s = "(null)";
    pc.body = s;
    pc.len = d.has_precis ? strnlen(s, precis) : strlen(s);
  } else {
    pc.body = S_sv_pv(argsv, &pc.len, SV_GET_MAGIC);
    if (S_sv_is_utf8(argsv)) {
      if (d.has_precis && precis < pc.len) {
        const STRLEN chars = S_utf8_chars(pc.body, pc.len);
        precis = S_utf8_offset(pc.body, pc.len, precis < chars ? precis : chars);
      }
      const STRLEN printed = d.has_precis && precis < pc.len ? precis : pc.len;
      width += printed - S_utf8_chars(pc.body, printed);
      pc.utf8 = true;
    }
  }
  if (d.has_precis && precis < pc.len) pc.len = precis;
  S_cat_piece(o, d, pc, width, false);
}

static bool S_cat_integer(Output &o, Args &a, Directive &d, SV *argsv) {
  if (d.c == 'p' && (d.alt || d.vectorize)) return false;
  if (d.has_precis) d.fill = ' ';
  if (d.vectorize) {
    S_cat_vector(o, d, d.width);
    return true;
  }
  UV uv;
  bool neg = false;
  if (d.c == 'p') {
    uv = a.args ? PTR2UV(va_arg(*a.args, void *)) : PTR2UV(argsv);
  } else if (d.c == 'd' || d.c == 'i') {
    const IV iv = S_signed_arg(a, d, argsv);
    neg = iv < 0;
    // The value's signed integer, even when it is held as unsigned: ~0 is -1
    // here, and %u, %x, %o and %b give the unsigned view.
    uv = neg ? -(UV)iv : (UV)iv;
  } else {
    uv = S_unsigned_arg(a, d, argsv);
  }
  char ebuf[INT_BUF_SIZE];
  char esignbuf[4];
  Piece pc;
  const bool is_signed = d.c == 'd' || d.c == 'i';
  S_integer_piece(d, uv, neg, S_base_of(d.c), is_signed ? d.plus : 0, ebuf + sizeof ebuf, esignbuf, pc);
  S_cat_piece(o, d, pc, d.width, false);
  return true;
}

static void S_cat_count(Output &o, Args &a, const Directive &d, SV *argsv) {
  const STRLEN count = SvCUR(o.sv) - o.origlen;
  if (!a.args) {
    Quon_sv_setuv_mg(argsv, (UV)count);
    return;
  }
  switch (d.intsize) {
    case 'h': *va_arg(*a.args, short *) = (short)count; break;
    case 'l': *va_arg(*a.args, long *) = (long)count; break;
    case 'q': *va_arg(*a.args, long long *) = (long long)count; break;
    case 'V': *va_arg(*a.args, IV *) = (IV)count; break;
    default: *va_arg(*a.args, int *) = (int)count; break;
  }
}

// A floating directive whose precision or width lies beyond
// FLOAT_EXACT_DIGITS: the system formatter gives the text at that precision
// without a width, and the precision's further zeros (before the exponent)
// and the field's padding are written here, so that the result costs its
// own length and no more.

// The field of such a directive, kept while the formatter sees none.
struct LongFloatField {
  STRLEN width;
  bool left;
  char fill;
  STRLEN zeros;  // the precision's zeros beyond the formatter's text
};

// Turns d into the directive the formatter sees and returns its field.
static LongFloatField S_long_float_field(Directive &d, long double nv) {
  LongFloatField f{d.width, d.left, d.fill, 0};
  d.width = 0;
  d.left = false;
  d.fill = ' ';
  if (d.has_precis && d.precis > FLOAT_EXACT_DIGITS) {
    // %g drops trailing zeros unless '#' keeps them.
    if (std::isfinite(nv) && (d.alt || (d.c != 'g' && d.c != 'G'))) f.zeros = d.precis - FLOAT_EXACT_DIGITS;
    d.precis = FLOAT_EXACT_DIGITS;
  }
  return f;
}

// Appends the formatter's text with the zeros and the padding; out of line,
// so that the common directives' path stays as it is.
[[gnu::noinline]] static void S_cat_long_float(Output &o, const LongFloatField &f, char c, bool finite,
                                                const char *text, STRLEN len) {
  const STRLEN signlen = len && (text[0] == '-' || text[0] == '+' || text[0] == ' ');
  STRLEN split = len;  // where the zeros go: before the exponent, if any
  if (finite && c != 'f') {
    const void *const e = memrchr(text, c == 'E' || c == 'G' ? 'E' : 'e', len);
    if (e) split = (STRLEN)((const char *)e - text);
  }
  const STRLEN need = len + f.zeros;
  const STRLEN gap = f.width > need ? f.width - need : 0;
  const STRLEN cur = SvCUR(o.sv);
  if (f.zeros > SIZE_MAX / 4 || gap > SIZE_MAX / 4 || cur > SIZE_MAX / 4) Quon_croak("%s", QN_memory_wrap);
  Quon_sv_grow(o.sv, cur + need + gap + 1);
  char *p = SvPVX(o.sv) + cur;
  if (!f.left && f.fill == '0' && finite) {
    p = (char *)memcpy(p, text, signlen) + signlen;
    p = (char *)memset(p, '0', gap) + gap;
    p = (char *)memcpy(p, text + signlen, split - signlen) + (split - signlen);
  } else {
    if (!f.left) p = (char *)memset(p, ' ', gap) + gap;
    p = (char *)memcpy(p, text, split) + split;
  }
  p = (char *)memset(p, '0', f.zeros) + f.zeros;
  p = (char *)memcpy(p, text + split, len - split) + (len - split);
  if (f.left) p = (char *)memset(p, ' ', gap) + gap;
  *p = '\0';
  SvCUR_set(o.sv, (STRLEN)(p - SvPVX(o.sv)));
  S_pok_only(o.sv);
  if (o.has_utf8) SvUTF8_on(o.sv);
}

static bool S_cat_float(Output &o, Args &a, Directive &d, SV *argsv) {
  if (d.intsize == 'h' || d.vectorize) return false;
  if (d.c == 'F') d.c = 'f';
  long double nv;
  if (a.args)
    nv = d.intsize == 'q' ? va_arg(*a.args, long double) : (long double)va_arg(*a.args, double);
  else
    nv = (long double)S_sv_nv(argsv);
  const bool huge = d.width > FLOAT_EXACT_DIGITS || (d.has_precis && d.precis > FLOAT_EXACT_DIGITS);
  LongFloatField field;
  if (UNLIKELY(huge)) field = S_long_float_field(d, nv);
  Piece pc;
  pc.len = S_float_text(d, nv);
  pc.body = QN_efloatbuf;
  if (UNLIKELY(huge)) {
    S_cat_long_float(o, field, d.c, std::isfinite(nv), pc.body, pc.len);
    return true;
  }
  S_cat_piece(o, plain_layout, pc, 0, false);  // the formatter applied width and flags
  return true;
}

// Warns about an invalid directive of sprintf or printf: the text from
// after the '%' up to stop, unprintable bytes in octal.
static void S_warn_invalid(const char *after_percent, const char *stop, const char *end) {
  if (!QN_op || (QN_op->op_type != OP_SPRINTF && QN_op->op_type != OP_PRTF)) return;
  if (!Quon_ckwarn(WARNCAT_34)) return;
  SV *const msg = Quon_sv_newmortal();
  Quon_sv_setpvf(msg, "Invalid conversion in %sprintf: ", QN_op->op_type == OP_SPRINTF ? "s" : "");
  if (after_percent >= end) {
    Quon_sv_catpvf(msg, "end of string");
  } else {
    Quon_sv_catpvf(msg, "\"%%");
    for (const char *f = after_percent; f < stop && f < end; ++f) {
      const U8 b = (U8)*f;
      if (b >= 0x20 && b <= 0x7e)
        Quon_sv_catpvf(msg, "%c", b);
      else
        Quon_sv_catpvf(msg, "\\%03lo", (unsigned long)b);
    }
    Quon_sv_catpvf(msg, "\"");
  }
  Quon_warner(WARNCAT_34, "%-p", msg);
}

// Parses and outputs one directive; q starts after its '%'. False when the
// directive is invalid, with q where parsing stopped.
static bool S_do_directive(Output &o, Args &a, const char *&q, const char *end) {
  if (a.args) {
    const char *r = q;
    if (S_peek(r, end) == '-') {
      ++r;
      const STRLEN n = S_expect_number(&r, end);
      if (S_peek(r, end) == 'p') {
        S_cat_value_directive(o, a, n);
        q = r + 1;
        return true;
      }
    } else if (S_isdigit(S_peek(r, end))) {
      const STRLEN n = S_expect_number(&r, end);
      if (n >= 1 && S_peek(r, end) == 'p' && Quon_ckwarn_d(WARN_INTERNAL))
        Quon_warner(WARN_INTERNAL, "internal %%<num>p might conflict with future printf extensions");
    }
  }
  Directive d;
  if (S_bare_conversion(S_peek(q, end))) {
    d.c = *q++;
  } else {
    if (!S_parse_head(o, a, d, q, end) || !S_parse_precision(a, d, q, end)) return false;
    S_parse_size(d, q, end);
    d.c = S_peek(q, end);
    if (q < end) ++q;
  }
  if (d.c == '%') {
    if (d.vectorize) return false;
    Piece pc;
    pc.body = "%";
    pc.len = d.has_precis && d.precis < 1 ? 0 : 1;
    S_cat_piece(o, d, pc, d.width, false);
    return true;
  }
  SV *argsv = nullptr;
  if (!a.args && !d.vectorize) argsv = d.efix ? S_arg_at(a, d.efix) : S_next_arg(a);
  switch (d.c) {
    case 'c':
      if (d.vectorize) return false;
      S_cat_char(o, a, d, argsv);
      return true;
    case 's':
      if (d.vectorize) return false;
      S_cat_string(o, a, d, argsv);
      return true;
    case 'D':
    case 'U':
    case 'O':
      d.intsize = 'l';
      d.c = d.c == 'D' ? 'd' : d.c == 'U' ? 'u' : 'o';
      return S_cat_integer(o, a, d, argsv);
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'b':
    case 'B':
    case 'p':
      return S_cat_integer(o, a, d, argsv);
    case 'n':
      if (d.vectorize) return false;
      S_cat_count(o, a, d, argsv);
      return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      return S_cat_float(o, a, d, argsv);
    default:
      return false;
  }
}

// One directive starting at its '%'; returns where the pattern continues.
// An invalid directive is copied to the output as it stands and gives back
// the arguments it took.
static const char *S_directive(Output &o, Args &a, const char *fmtstart, const char *end) {
  const char *q = fmtstart + 1;
  const I32 svix_saved = a.svix;
  if (S_do_directive(o, a, q, end)) return q;
  if (!a.args) S_warn_invalid(fmtstart + 1, q, end);
  S_cat_literal(o, fmtstart, (STRLEN)(q - fmtstart));
  a.svix = svix_saved;
  return q;
}

// ---- The engine ----

// The next '%' from p on, or null. The text between directives is mostly
// a few bytes, looked through here before the library is called.
static inline const char *S_find_percent(const char *p, const char *end) {
  const char *const near = end - p > 8 ? p + 8 : end;
  for (; p < near; ++p)
    if (*p == '%') return p;
  return p < end ? (const char *)memchr(p, '%', (size_t)(end - p)) : nullptr;
}

// The shortcut for a lone "%.Nf" or "%.Ng" over a value array; false when
// the general loop must run.
static bool S_float_shortcut(Output &o, const char *pat, STRLEN patlen, const Args &a) {
  if (patlen < 4 || patlen > 5 || pat[0] != '%' || pat[1] != '.') return false;
  const char c = pat[patlen - 1];
  if (c != 'f' && c != 'g') return false;
  STRLEN digits = 0;
  for (const char *p = pat + 2; p < pat + patlen - 1; ++p) {
    if (!S_isdigit(*p)) return false;
    digits = digits * 10 + (STRLEN)(*p - '0');
  }
  if (a.svmax == 0) return true;
  const NV nv = S_sv_nv(a.svargs[0]);
  char ebuf[GCONVERT_MAX_DIGITS + EFLOAT_SLACK];
  if (c == 'g' && digits > 0 && digits <= GCONVERT_MAX_DIGITS) {
    Quon_gconvert(nv, (int)digits, false, ebuf);
    if (!*ebuf) return false;
    S_cat_raw(o, ebuf, strlen(ebuf));
    return true;
  }
  if (c == 'f' && digits == 0) {
    STRLEN len;
    const char *const s = S_F0convert(nv, ebuf + sizeof ebuf, &len);
    if (!s) return false;
    S_cat_raw(o, s, len);
    return true;
  }
  return false;
}

// A whole value's string appended as one piece.
static void S_cat_sv_string(Output &o, SV *ssv) {
  Piece pc;
  pc.body = S_sv_pv(ssv, &pc.len, SV_GET_MAGIC);
  pc.utf8 = S_sv_is_utf8(ssv);
  S_cat_piece(o, plain_layout, pc, 0, false);
}

// The shortcuts of the commonest patterns; true when one applied.
static bool S_shortcut(Output &o, const char *pat, STRLEN patlen, Args &a) {
  if (patlen == 2 && pat[0] == '%' && pat[1] == 's') {
    if (a.args) {
      const char *const s = va_arg(*a.args, const char *);
      Piece pc;
      pc.body = s ? s : "(null)";
      pc.len = strlen(pc.body);
      S_cat_piece(o, plain_layout, pc, 0, false);
    } else if (a.svmax) {
      S_cat_sv_string(o, a.svargs[0]);
    }
    return true;
  }
  if (a.args && patlen == 3 && memEQ(pat, "%-p", 3)) {
    S_cat_sv_string(o, va_arg(*a.args, SV *));
    return true;
  }
  return !a.args && S_float_shortcut(o, pat, patlen, a);
}

// Empties sv for a set: a plain string that owns its buffer is emptied
// where it is (its UTF-8 flag kept, as the string setters keep it).
static inline void S_empty(SV *sv) {
  if (SvTYPE(sv) >= SVt_PV && SvTYPE(sv) <= SVt_PVMG && SvLEN(sv) && SvPVX(sv) &&
      !(SvFLAGS(sv) & (SVf_THINKFIRST | SVf_OOK)) && !(QN_tainting && QN_tainted)) {
    SvCUR_set(sv, 0);
    *SvPVX(sv) = '\0';
    SvPOK_only(sv);
  } else {
    Quon_sv_setpvn(sv, "", 0);
  }
}

// The engine behind the set and the append, which empties sv first when
// set holds: one body, so that a set costs no call of its own.
[[gnu::noinline]] static void S_vcatpvfn(SV *sv, const char *pat, STRLEN patlen, va_list *args, SV **svargs,
                                         I32 svmax, bool set) {
  if (set) S_empty(sv);
  if (patlen == 0) return;
  if (!(SvPOK(sv) && !(SvFLAGS(sv) & (SVf_ROK | SVf_FAKE | SVf_READONLY)))) {
    STRLEN len;
    Quon_sv_pvn_force_flags(sv, &len, SV_GET_MAGIC);
  }
  // A pattern inside the target's own buffer would move as the target grows.
  if (S_points_into(sv, pat)) pat = SvPVX(Quon_sv_2mortal(Quon_newSVpvn(pat, patlen)));
  Output o{sv, SvCUR(sv), SvUTF8(sv) && !S_in_bytes(), false, nullptr};
  o.has_utf8 = o.pat_utf8;
  Args a{args, svargs, svmax, 0};
  if (S_shortcut(o, pat, patlen, a)) return;
  if (!args && svmax > 0 && S_sv_is_utf8(svargs[0])) S_upgrade_output(o);
  const char *p = pat;
  const char *const end = pat + patlen;
  while (p < end) {
    const char *const q = S_find_percent(p, end);
    const char *const lit_end = q ? q : end;
    if (lit_end > p) S_cat_literal(o, p, (STRLEN)(lit_end - p));
    if (!q) break;
    p = S_directive(o, a, q, end);
  }
}

extern "C" void Quon_sv_vcatpvfn(SV *sv, const char *pat, STRLEN patlen, va_list *args, SV **svargs, I32 svmax,
                                 bool *maybe_tainted) {
  (void)maybe_tainted;
  S_vcatpvfn(sv, pat, patlen, args, svargs, svmax, false);
}

extern "C" void Quon_sv_vsetpvfn(SV *sv, const char *pat, STRLEN patlen, va_list *args, SV **svargs, I32 svmax,
                                 bool *maybe_tainted) {
  (void)maybe_tainted;
  S_vcatpvfn(sv, pat, patlen, args, svargs, svmax, true);
}

// ---- Wrappers ----

extern "C" void Quon_sv_vsetpvf(SV *sv, const char *pat, va_list *args) {
  Quon_sv_vsetpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
}

extern "C" void Quon_sv_setpvf(SV *sv, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_sv_vsetpvf(sv, pat, &args);
  va_end(args);
}

extern "C" void Quon_sv_vsetpvf_mg(SV *sv, const char *pat, va_list *args) {
  Quon_sv_vsetpvf(sv, pat, args);
  SvSETMAGIC(sv);
}

extern "C" void Quon_sv_setpvf_mg(SV *sv, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_sv_vsetpvf_mg(sv, pat, &args);
  va_end(args);
}

extern "C" void Quon_sv_vcatpvf(SV *sv, const char *pat, va_list *args) {
  Quon_sv_vcatpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
}

extern "C" void Quon_sv_catpvf(SV *sv, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_sv_vcatpvf(sv, pat, &args);
  va_end(args);
}

extern "C" void Quon_sv_vcatpvf_mg(SV *sv, const char *pat, va_list *args) {
  Quon_sv_vcatpvf(sv, pat, args);
  SvSETMAGIC(sv);
}

extern "C" void Quon_sv_catpvf_mg(SV *sv, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_sv_vcatpvf_mg(sv, pat, &args);
  va_end(args);
}

extern "C" SV *Quon_vnewSVpvf(const char *pat, va_list *args) {
  const STRLEN patlen = strlen(pat);
  // A fresh empty string, room for the pattern's own length.
  SV *const sv = Quon_newSV(patlen + 1);
  SvCUR_set(sv, 0);
  *SvPVX(sv) = '\0';
  SvFLAGS_on(sv, SVf_POK | SVp_POK);
  Quon_sv_vcatpvfn(sv, pat, patlen, args, nullptr, 0, nullptr);
  return sv;
}

extern "C" SV *Quon_newSVpvf(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  SV *const sv = Quon_vnewSVpvf(pat, &args);
  va_end(args);
  return sv;
}
