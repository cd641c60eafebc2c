// Math::BigInt::Sumvex: the simplest operations on numbers kept as arrays
// of decimal limbs, least significant first, each limb one digit of base
// XS_BASE = 10 ** XS_BASE_LEN. Limbs may be strings, integers or floats;
// each operation reads them through the form it states.
#include "quon.h"
#include "xsub.h"

// ---- Module state ----

// Set by the script half through _set_XS_BASE; 0 until then.
extern "C" {
// The exclusive upper bound of a limb, and the weight of one limb step in _num. While it is 0 no
// unsigned integer is below it, so _new takes its string path.
double XS_BASE = 0;
// The number of digits in a full limb. Kept as a double, so _new casts it to a length and _len
// multiplies it by a limb index.
double XS_BASE_LEN = 0;
}

// ---- Static helpers ----

static inline NV S_nv(SV *sv) { return SvNOK(sv) ? SvNVX(sv) : Quon_sv_2nv(sv); }
// Reads the integer form, which drops a fraction. The tests for small constants and for parity use
// it, while arithmetic and ordering go through S_nv.
static inline IV S_iv(SV *sv) { return SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags(sv, SV_GMAGIC); }

// A number argument: a reference to its array of limbs.
static AV *S_number(SV *ref) {
  // SvROK comes first because SvRV has a meaning on a reference only. The type test looks at the
  // referent's body, so a blessed array passes too.
  if (!SvROK(ref) || SvTYPE(SvRV(ref)) != SVt_PVAV) Quon_croak("Not an ARRAY reference");
  return (AV *)SvRV(ref);
}

// A limb that is missing (an empty number, a hole) reads as undef.
static inline SV *S_limb(AV *av, SSize_t i) {
  // The lower bound matters: an empty number has AvFILLp -1, and callers pass that as the top
  // index. The result may be the shared undef, so it is for reading; code that assigns goes
  // through S_limb_lv.
  SV *const sv = i >= 0 && i <= AvFILLp(av) ? AvARRAY(av)[i] : nullptr;
  return sv ? sv : &QN_sv_undef;
}

// A limb slot that can be assigned, created when empty.
static SV *S_limb_lv(AV *av, SSize_t i) {
  SV **const slot = Quon_av_fetch(av, i, 1);
  return *slot;
}

// Counts the characters of a limb's text. That equals its digit count when the limb has no leading
// zeros, which _len and _acmp rely on for the top limb.
static STRLEN S_strlen(SV *sv) {
  STRLEN len;
  (void)SvPV(sv, len);
  return len;
}

// Ownership passes along without extra counts: the array takes the new limb, the reference takes
// the array, and the mortal reference frees both unless the caller keeps it.
static void S_return_new_number(I32 ax, IV limb) {
  AV *const av = Quon_newAV();
  Quon_av_push(av, Quon_newSViv(limb));
  ST(0) = Quon_sv_2mortal(Quon_newRV_noinc((SV *)av));
}

// ---- Native subs ----

extern "C" void XS_Math__BigInt__Sumvex__set_XS_BASE(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "BASE, BASE_LEN");
  XS_BASE = S_nv(ST(0));
  XS_BASE_LEN = (double)S_iv(ST(1));
  XSRETURN_EMPTY;
}

extern "C" void XS_Math__BigInt__Sumvex__new(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  SV *const x = ST(1);
  AV *const av = Quon_newAV();
  // An unsigned integer below the base is already one limb and is stored as an integer. Other
  // input is split from its text.
  if (SvIOK(x) && SvIsUV(x) && (NV)SvUVX(x) < XS_BASE) {
    Quon_av_push(av, Quon_newSVuv(SvUVX(x)));
  } else {
    STRLEN n;
    const char *const s = SvPV(x, n);
    // Before a base length is set the whole string is one limb.
    const STRLEN part_len = XS_BASE_LEN >= 1 ? (STRLEN)XS_BASE_LEN : n;
    const char *end = s + n;
    // Cuts pieces off the right end, so the least significant limb is pushed first. With a base
    // length of 3, "1234567" gives "567", "234", "1". Inner pieces keep leading zeros ("1002"
    // gives "002", "1"), and an empty string gives no limbs at all.
    while (n > 0) {
      const STRLEN len = part_len > n ? n : part_len;
      n -= len;
      end -= len;
      Quon_av_push(av, Quon_newSVpvn(end, len));
    }
  }
  ST(0) = Quon_sv_2mortal(Quon_newRV_noinc((SV *)av));
  XSRETURN(1);
}

extern "C" void XS_Math__BigInt__Sumvex__copy(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  AV *const x = S_number(ST(1));
  const SSize_t n = AvFILLp(x) + 1;
  AV *const copy = Quon_newAV();
  Quon_av_extend(copy, n);
  // Fresh float scalars are pushed, so _inc or _dec on the copy leaves the source limbs alone. A
  // hole in the source becomes 0 in the copy.
  for (SSize_t i = 0; i < n; i++) Quon_av_push(copy, Quon_newSVnv(S_nv(S_limb(x, i))));
  ST(0) = Quon_sv_2mortal(Quon_newRV_noinc((SV *)copy));
  XSRETURN(1);
}

extern "C" void XS_Math__BigInt__Sumvex___strip_zeros(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "x");
  AV *const x = S_number(ST(0));
  const SSize_t top = AvFILLp(x);
  // An empty number becomes [0]. Otherwise zero limbs are popped from the top, but index 0 stays:
  // [5, 0, 0] becomes [5] and [0, 0] becomes [0]. The array is changed in place, and the argument
  // still in ST(0) is the result.
  if (top < 0) {
    Quon_av_push(x, Quon_newSViv(0));
  } else if (top > 0) {
    SSize_t keep = top;
    while (keep > 0 && S_nv(S_limb(x, keep)) == 0) keep--;
    while (AvFILLp(x) > keep) SvREFCNT_dec(Quon_av_pop(x));
  }
  XSRETURN(1);
}

extern "C" void XS_Math__BigInt__Sumvex__inc(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  AV *const x = S_number(ST(1));
  const SSize_t n = AvFILLp(x) + 1;
  // Carries upwards until a limb stays below the base. With base 1000, [999, 4] becomes [0, 5] and
  // returns from inside the loop.
  for (SSize_t i = 0; i < n; i++) {
    SV *const limb = S_limb_lv(x, i);
    Quon_sv_setnv(limb, S_nv(limb) + 1);
    // SvNVX can be read directly because the assignment just above left a float in the limb.
    if (SvNVX(limb) < XS_BASE) {
      ST(0) = ST(1);
      XSRETURN(1);
    }
    Quon_sv_setiv(limb, 0);
  }
  // Reached when no limb absorbed the carry: [999, 999] becomes [0, 0, 1], and an empty number
  // becomes [1].
  Quon_av_push(x, Quon_newSViv(1));
  ST(0) = ST(1);
  XSRETURN(1);
}

extern "C" void XS_Math__BigInt__Sumvex__dec(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  AV *const x = S_number(ST(1));
  const SSize_t n = AvFILLp(x) + 1;
  // Borrows upwards until a limb stays at 0 or more: with base 1000, [0, 5] becomes [999, 4]. The
  // value must be above zero on entry, since there is no sign to hold a negative result.
  for (SSize_t i = 0; i < n; i++) {
    SV *const limb = S_limb_lv(x, i);
    Quon_sv_setnv(limb, S_nv(limb) - 1);
    if (SvNVX(limb) >= 0) break;
    Quon_sv_setnv(limb, XS_BASE - 1);
  }
  // A borrow can empty the top limb, as when [0, 1] becomes [999, 0], and it is dropped to give
  // [999]. A lone limb stays, so 1 becomes [0].
  if (AvFILLp(x) > 0 && S_iv(S_limb(x, AvFILLp(x))) == 0) SvREFCNT_dec(Quon_av_pop(x));
  ST(0) = ST(1);
  XSRETURN(1);
}

extern "C" void XS_Math__BigInt__Sumvex__num(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  AV *const x = S_number(ST(1));
  const SSize_t n = AvFILLp(x) + 1;
  // A single limb is returned as it is, whether string, integer or float. Longer numbers are
  // summed in floating point, so large ones can lose low digits; an empty number gives 0.
  if (n == 1) {
    ST(0) = S_limb(x, 0);
    XSRETURN(1);
  }
  NV sum = 0, factor = 1;
  for (SSize_t i = 0; i < n; i++) {
    sum += S_nv(S_limb(x, i)) * factor;
    factor *= XS_BASE;
  }
  ST(0) = Quon_sv_2mortal(Quon_newSVnv(sum));
  XSRETURN(1);
}

// _zero (0), _one (1), _two (2), _ten (10): the alias is the value.
extern "C" void XS_Math__BigInt__Sumvex__zero(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "class");
  S_return_new_number(ax, CvXSUBANY(cv).any_i32);
  XSRETURN(1);
}

// _is_zero (0), _is_one (1), _is_two (2), _is_ten (10).
extern "C" void XS_Math__BigInt__Sumvex__is_zero(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  AV *const x = S_number(ST(1));
  // Needs exactly one limb, so [0, 0] does not count as zero until __strip_zeros has run, and an
  // empty number matches none of the constants.
  const bool yes = AvFILLp(x) == 0 && S_iv(S_limb(x, 0)) == CvXSUBANY(cv).any_i32;
  ST(0) = yes ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

// _is_even (0) and _is_odd (1): the alias is the wanted lowest bit.
extern "C" void XS_Math__BigInt__Sumvex__is_even(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  AV *const x = S_number(ST(1));
  // The lowest limb decides parity because the base, a power of ten, is even. An empty number
  // reads as 0 and so is even.
  const bool yes = (S_iv(S_limb(x, 0)) & 1) == CvXSUBANY(cv).any_i32;
  ST(0) = yes ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

extern "C" void XS_Math__BigInt__Sumvex__len(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, x");
  AV *const x = S_number(ST(1));
  const SSize_t top = AvFILLp(x);
  // Limbs below the top count as full whatever their text, so with a base length of 3, [567, 234,
  // 1] has 1 + 3 * 2 = 7 digits.
  const IV len = (IV)S_strlen(S_limb(x, top)) + (IV)(XS_BASE_LEN * (double)top);
  ST(0) = Quon_sv_2mortal(Quon_newSViv(len));
  XSRETURN(1);
}

extern "C" void XS_Math__BigInt__Sumvex__acmp(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "class, cx, cy");
  AV *const x = S_number(ST(1));
  AV *const y = S_number(ST(2));
  const SSize_t top = AvFILLp(x);
  IV result = 0;
  // Compares limb counts, then the text length of the top limbs, then values from the top down.
  // The first two steps are valid only for numbers without zero limbs or leading zeros at the top.
  if (top != AvFILLp(y)) {
    result = top > AvFILLp(y) ? 1 : -1;
  } else {
    const STRLEN lx = S_strlen(S_limb(x, top));
    const STRLEN ly = S_strlen(S_limb(y, top));
    if (lx != ly) {
      result = lx > ly ? 1 : -1;
    } else {
      for (SSize_t i = top; i >= 0 && !result; i--) {
        // Limbs are compared by value, as "002" and 2 are the same limb in different forms.
        const NV diff = S_nv(S_limb(x, i)) - S_nv(S_limb(y, i));
        if (diff) result = diff > 0 ? 1 : -1;
      }
    }
  }
  ST(0) = Quon_sv_2mortal(Quon_newSViv(result));
  XSRETURN(1);
}

// ---- Boot ----

static void S_alias(const char *name, XSUBADDR_t entry, I32 ix) {
  // The value is stored on the sub itself, so one C function can serve several names and read its
  // own constant through CvXSUBANY.
  CV *const cv = Quon_newXS(name, entry, "Sumvex");
  CvXSUBANY(cv).any_i32 = ix;
}

extern "C" void boot_Math__BigInt__Sumvex(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("0.19");
  Quon_newXS("Math::BigInt::Sumvex::_set_XS_BASE", XS_Math__BigInt__Sumvex__set_XS_BASE, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::_new", XS_Math__BigInt__Sumvex__new, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::_copy", XS_Math__BigInt__Sumvex__copy, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::__strip_zeros", XS_Math__BigInt__Sumvex___strip_zeros, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::_inc", XS_Math__BigInt__Sumvex__inc, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::_dec", XS_Math__BigInt__Sumvex__dec, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::_num", XS_Math__BigInt__Sumvex__num, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::_len", XS_Math__BigInt__Sumvex__len, "Sumvex");
  Quon_newXS("Math::BigInt::Sumvex::_acmp", XS_Math__BigInt__Sumvex__acmp, "Sumvex");
  static const struct {
    const char *suffix;
    I32 value;
  } constants[] = {{"zero", 0}, {"one", 1}, {"two", 2}, {"ten", 10}};
  // Each row registers a maker and a test with the same value: "ten" gives _ten and _is_ten, both
  // with 10.
  for (const auto &c : constants) {
    SV *const make = Quon_sv_2mortal(Quon_newSVpvf("Math::BigInt::Sumvex::_%s", c.suffix));
    SV *const test = Quon_sv_2mortal(Quon_newSVpvf("Math::BigInt::Sumvex::_is_%s", c.suffix));
    S_alias(SvPVX(make), XS_Math__BigInt__Sumvex__zero, c.value);
    S_alias(SvPVX(test), XS_Math__BigInt__Sumvex__is_zero, c.value);
  }
  S_alias("Math::BigInt::Sumvex::_is_even", XS_Math__BigInt__Sumvex__is_even, 0);
  S_alias("Math::BigInt::Sumvex::_is_odd", XS_Math__BigInt__Sumvex__is_even, 1);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
