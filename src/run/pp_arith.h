// Operand steps shared by the arithmetic, comparison and bitwise operators.
#ifndef QUON_PP_ARITH_H
#define QUON_PP_ARITH_H

#include "run/pp.h"

#include <climits>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

extern "C" {
// Offers a value that has a number or a string but no integer form an exact
// integer form; true when it counts as an integer afterwards.
bool Quon_integer_probe(SV *sv);
// The magnitude of an integer value and whether it is non-negative.
UV Quon_sign_magnitude(const SV *sv, bool *nonneg);
// Stores a signed magnitude as a signed or unsigned integer, or as a double
// when it is more negative than the integers reach.
void Quon_store_signed_magnitude(SV *targ, UV magnitude, bool nonneg);
// False for the undefined plain left operand of an assignment form, which
// then counts as 0 without a conversion (and its warning).
bool Quon_left_operand_counts(SV *left);
// Bitwise and/or/xor of two strings into the target.
void Quon_do_vop(I32 optype, SV *sv, SV *left, SV *right);
void Quon_sv_inc(SV *sv);
// Whether local on an element of the aggregate can restore its absence.
bool Quon_can_exist_delete(SV *agg);
// While a reference's referent overloads the dereference, the method's
// result takes its place.
SV *Quon_overload_deref(SV *sv, int method);
// Frees a string buffer (or makes room) so that sv can hold a reference.
void Quon_prepare_for_ref(SV *sv);
void Quon_sv_dec(SV *sv);
// The general form of an operator's step run in its right operand's op:
// the right operand pushed, then the operator's own step, run as the
// operator (the op after the operand).
OP *Quon_right_operand_general(SV *right);
}

// The right operand of a lexical's fused arithmetic or comparison step:
// another lexical, a constant, or a read-only constant the peephole pass
// found to be a plain integer (which it stays).
enum class fused_right { lexical, constant, integer };

// The combining rules of + - and *, shared by their steps and the
// numeric expression step: the integer result and whether it overflows
// (the operator's own step then decides), and the float result.
enum class arith_op { add, subtract, multiply };
template <arith_op kind>
[[gnu::always_inline]] static inline bool arith_overflows(IV a, IV b, IV *r) {
  return kind == arith_op::add        ? __builtin_add_overflow(a, b, r)
         : kind == arith_op::subtract ? __builtin_sub_overflow(a, b, r)
                                      : __builtin_mul_overflow(a, b, r);
}
template <arith_op kind>
[[gnu::always_inline]] static inline NV arith_float(NV lv, NV rv) {
  return kind == arith_op::add ? rv + lv : kind == arith_op::subtract ? lv - rv : lv * rv;
}

// The rules of / once both operands are integers: an exact quotient stays
// an integer (1, in *iq), any other is a double (2, in *nq); a zero
// divisor and a divisor of -1, whose quotient may not fit, are the
// general step's (0).
static inline int integer_quotient(IV a, IV b, IV *iq, NV *nq) {
  if (b == 0 || b == -1) return 0;
  if (a % b == 0) {
    *iq = a / b;
    return 1;
  }
  *nq = (NV)a / (NV)b;
  return 2;
}
// And once one of them is not: a zero divisor is the general step's (0,
// which dies), anything else a double (2). The dividend's value is asked
// for only past the divisor's test.
template <class Dividend>
static inline int float_quotient(Dividend dividend, NV rv, NV *nq) {
  if (rv == 0.0) return 0;
  *nq = dividend() / rv;
  return 2;
}

// Unary minus negates an integer as an integer when the operand's flags
// say it is one (a public integer, or a private one with no private
// double), anything else as a double; before are the flags before any
// conversion.
static inline bool negates_as_integer(U32 before) {
  return (before & SVf_IOK) || ((before & SVp_IOK) && !(before & SVp_NOK));
}

// The left lexical is a plain integer, and so is the right operand.
template <fused_right kind>
static inline bool fused_plain_integers(const SV *left, const SV *right) {
  if (kind != fused_right::integer) return plain_integers(left, right);
  return left && (SvFLAGS(left) & (SVf_IOK | SVf_ROK | SVs_GMG | SVf_IVisUV)) == SVf_IOK;
}

// The fused step's general form: both operands pushed, the operator's own
// step.
template <fused_right kind>
static inline OP *fused_general_step(void) {
  return kind == fused_right::lexical ? Quon_pp_padsv_padsv_binop() : Quon_pp_padsv_const_binop();
}

// The right operand of an operator whose step runs in that operand's op
// (a plain lexical, a constant or a plain integer constant), the left one
// standing on the stack already.
template <fused_right kind>
static inline SV *right_operand_value(const OP *right_op) {
  return kind == fused_right::lexical ? QN_curpad[right_op->op_targ] : cSVOPx(right_op)->op_sv;
}

// An operand after the numeric conversion of references.
static inline SV *numeric_operand(SV *sv) { return SvROK(sv) ? Quon_sv_2num(sv) : sv; }

// Quon_integer_probe with its common cases inline: a value that already
// has its integer field answers at once, and a plain double with room for
// one (no magic, no string, a body with an integer slot) and within the
// range where every integer is a double gets it cached here exactly as the
// conversion would cache it: the private integer always, the public one
// when the double is whole.
// The inline part alone, for run functions that make no calls: 1 or 0 when
// it settles the probe, -1 (having changed nothing) when the full probe is
// needed.
// The integer form the conversion gives a double within the range where
// every integer is a double: 1 when it is whole, 0 when not (*iv then
// holds it truncated, as the private integer caches it), -1 outside that
// range, where the conversion itself decides.
static inline int double_integer_form(NV nv, IV *iv) {
  if (!(nv > -9007199254740992.0 && nv < 9007199254740992.0)) return -1;
  *iv = (IV)nv;
  return (NV)*iv == nv;
}
static inline int leaf_integer_probe(SV *sv) {
  const U32 f = SvFLAGS(sv);
  if ((f & SVp_IOK) || !(f & (SVf_NOK | SVf_POK))) return (f & SVf_IOK) != 0;
  const U32 type = f & SVTYPEMASK;
  if ((f & (SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVf_FAKE | SVs_GMG)) == SVf_NOK && (type == SVt_PVNV || type == SVt_PVMG)) {
    IV iv;
    const int whole = double_integer_form(SvNVX(sv), &iv);
    if (whole >= 0) {
      SvIV_set(sv, iv);
      SvFLAGS(sv) = f | (whole ? SVp_IOK | SVf_IOK : SVp_IOK);
      return whole;
    }
  }
  return -1;
}
static inline bool integer_probe(SV *sv) {
  const int settled = leaf_integer_probe(sv);
  return settled >= 0 ? settled : Quon_integer_probe(sv);
}

// A defined number with no conversion to run first: a public signed
// integer or double, not a reference, without get-magic.
static inline bool plain_number(const SV *sv) {
  const U32 f = SvFLAGS(sv);
  return (f & (SVf_IOK | SVf_NOK)) && !(f & (SVf_ROK | SVs_GMG | SVf_IVisUV));
}

// The floating value of an operand.
static inline NV float_of(SV *sv) {
  const U32 f = SvFLAGS(sv);
  if (f & SVf_NOK) return SvNVX(sv);
  if ((f & (SVf_IOK | SVf_IVisUV | SVf_ROK | SVs_GMG)) == SVf_IOK) return (NV)SvIVX(sv);
  return Quon_sv_2nv(sv);
}

// The floating value of an operand plain_number accepts (also after its
// integer probe), with no call.
static inline NV plain_float_of(const SV *sv) {
  return (SvFLAGS(sv) & SVf_NOK) ? SvNVX(sv) : (NV)SvIVX(sv);
}

// A number the integer probe would turn down: finite, not whole and within
// the signed range, so floating point decides with no conversion first.
static inline bool plain_fraction(const SV *sv) {
  if ((SvFLAGS(sv) & (SVf_NOK | SVf_IOK | SVf_ROK | SVs_GMG)) != SVf_NOK) return false;
  const NV nv = SvNVX(sv);
#if defined(__x86_64__)
  // The truncating conversion gives the lowest integer for NaN, the
  // infinities and anything past the signed range, all of them turned
  // down here as the range test below turns them down; every other double
  // that large is whole.
  const long long iv = _mm_cvttsd_si64(_mm_set_sd(nv));
  return iv != LLONG_MIN && (NV)iv != nv;
#else
  return nv > -9.2e18 && nv < 9.2e18 && (NV)(IV)nv != nv;
#endif
}

// A plain holder of the result type with no set-magic, while no taint is to
// be carried (target_takes_plain with the set-magic bit in the same test).
static inline bool plain_result_target(const SV *sv, U32 types) {
  const U32 f = SvFLAGS(sv);
  const U32 type = f & SVTYPEMASK;
  return !(f & (SVf_THINKFIRST | SVf_OOK | SVs_SMG)) && type < SVt_LAST && ((types >> type) & 1) &&
         !(QN_tainting && QN_tainted);
}

// Ends a two-operand op: the target, after its set-magic, takes the left
// operand's slot and the right operand is popped.
static inline OP *finish_binary(SV **sp, SV *targ) {
  set_target(sp - 1, targ);
  QN_stack_sp = sp - 1;
  return NORMAL;
}

// A value counts as characters when it is UTF-8 and the statement is not
// under use bytes.
static inline bool counts_as_utf8(const SV *sv) {
  return SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES));
}

// A string of at most 18 decimal digits, with a minus sign or none, in a
// plain body with an integer slot that holds no number yet (no magic, not
// read-only, a buffer of its own): its integer is cached here as the
// integer conversion would cache it, which is the commonest number text of
// all (a field split off a record). False, changing nothing, for anything
// else.
static inline bool cache_decimal_integer(SV *sv) {
  const U32 f = SvFLAGS(sv);
  const U32 type = f & SVTYPEMASK;
  if ((f & (SVf_POK | SVp_IOK | SVp_NOK | SVf_IOK | SVf_NOK | SVf_THINKFIRST | SVs_GMG)) != SVf_POK ||
      !(type == SVt_PVIV || type == SVt_PVNV || type == SVt_PVMG) || !SvLEN(sv))
    return false;
  const char *s = SvPVX_const(sv);
  STRLEN n = SvCUR(sv);
  const bool neg = n && *s == '-';
  if (neg) {
    s++;
    n--;
  }
  if (n == 0 || n > 18) return false;
  UV value = 0;
  for (STRLEN i = 0; i < n; i++) {
    const unsigned d = (unsigned)(U8)s[i] - '0';
    if (d > 9) return false;
    value = value * 10 + d;
  }
  if (neg)
    SvIV_set(sv, (IV)((UV)0 - value));
  else
    SvUV_set(sv, value);
  SvFLAGS(sv) = f | SVf_IOK | SVp_IOK;
  return true;
}

// ++ and -- in place on a plain signed integer with no magic away from its
// limit, as the general step would leave it; false, changing nothing, for
// anything else. It makes no call, so that leaf run functions can use it.
template <IV by>
static inline bool leaf_step(SV *sv) {
  const U32 f = SvFLAGS(sv);
  if ((f & (SVf_IVisUV | SVf_READONLY | SVf_POK | SVf_NOK | SVf_IOK | SVs_GMG | SVs_SMG)) != SVf_IOK ||
      (f & SVTYPEMASK) > SVt_PVMG || SvIVX(sv) == (by > 0 ? IV_MAX : IV_MIN))
    return false;
  SvIV_set(sv, SvIVX(sv) + by);
  SvFLAGS(sv) = f & ~(U32)(SVp_NOK | SVp_POK);
  return true;
}

// The array base $[ of the running statement (0 unless it was set).
static inline IV Quon_array_base(void) {
  return QN_curcop && (QN_curcop->cop_hints & HINTBIT_ARYBASE) ? Quon_cop_arybase(QN_curcop) : 0;
}

#endif
