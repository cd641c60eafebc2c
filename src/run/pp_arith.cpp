// Run functions of the arithmetic operators: + - * / % ** unary minus and
// the increments. Integer operands give exact integer results whenever the
// result fits the signed or unsigned range; overflow is detected before it
// happens and only then does the work move to floating point.
#include <cmath>

#include "quon.h"
#include "run/pp_arith.h"

// 2^64 as a double: the first value no unsigned integer reaches.
static constexpr NV S_UV_LIMIT = 18446744073709551616.0;

extern "C" bool Quon_integer_probe(SV *sv) {
  // integer_probe (run/pp_arith.h) is the inline form; keep them in step.
  const U32 f = SvFLAGS(sv);
  if (!(f & SVp_IOK) && (f & (SVf_NOK | SVf_POK)) && !(f & SVf_IOK)) (void)Quon_sv_2iv_flags(sv, SV_GMAGIC);
  return SvIOK(sv);
}

extern "C" UV Quon_sign_magnitude(const SV *sv, bool *nonneg) {
  if ((SvFLAGS(sv) & (SVf_IVisUV | SVf_IOK)) == (SVf_IVisUV | SVf_IOK)) {
    *nonneg = true;
    return SvUVX(sv);
  }
  const IV iv = SvIVX(sv);
  *nonneg = iv >= 0;
  return iv >= 0 ? (UV)iv : (UV)0 - (UV)iv;
}

extern "C" void Quon_store_signed_magnitude(SV *targ, UV magnitude, bool nonneg) {
  if (nonneg && magnitude <= (UV)IV_MAX)
    target_setiv(targ, (IV)magnitude);
  else if (nonneg)
    Quon_sv_setuv(targ, magnitude);
  else if (magnitude <= (UV)IV_MAX + 1)
    Quon_sv_setiv(targ, (IV)((UV)0 - magnitude));
  else
    target_setnv(targ, -(NV)magnitude);
}

extern "C" bool Quon_left_operand_counts(SV *left) {
  return value_is_defined(left) || SvGMAGICAL(left) || !(QN_op->op_flags & OPf_STACKED);
}



[[gnu::noinline]] static OP *S_add_or_subtract_slow(bool subtract);

// A result for a target that is not a plain integer or number holder (or
// has set-magic): out of line, so the fast paths save no registers.
[[gnu::noinline]] static OP *S_finish_iv(SV **sp, SV *targ, IV r) {
  Quon_sv_setiv(targ, r);
  return finish_binary(sp, targ);
}
[[gnu::noinline]] static OP *S_finish_nv(SV **sp, SV *targ, NV r) {
  Quon_sv_setnv(targ, r);
  return finish_binary(sp, targ);
}


// The integer result into the target and the end of the op.
static inline OP *S_result_iv(SV **sp, SV *targ, IV r) {
  if (LIKELY(plain_result_target(targ, IV_SLOT_TYPES))) {
    plain_store_iv(targ, r);
    sp[-1] = targ;
    QN_stack_sp = sp - 1;
    return NORMAL;
  }
  return S_finish_iv(sp, targ, r);
}
static inline OP *S_result_nv(SV **sp, SV *targ, NV r) {
  if (LIKELY(plain_result_target(targ, NV_SLOT_TYPES))) {
    plain_store_nv(targ, r);
    sp[-1] = targ;
    QN_stack_sp = sp - 1;
    return NORMAL;
  }
  return S_finish_nv(sp, targ, r);
}

// Both operands after the numeric conversion of references.
static inline void S_numeric_operands(SV **sp, SV **left, SV **right) {
  *left = numeric_operand(sp[-1]);
  *right = numeric_operand(sp[0]);
}

// Both operands are numbers that need no conversion, overloading or
// magic first (a double, or a signed integer): the slow paths' integer
// probes and floating values then settle the operation inline.
static inline bool S_plain_numbers(const SV *left, const SV *right) {
  return left && right && plain_number(left) && plain_number(right);
}

// The integer probe of a plain fraction, in line: the truncated integer
// cached with the private integer flag alone, as the conversion leaves it.
// A body without the integer slot is left to the general step, which
// upgrades it.
static inline bool S_probe_fraction(SV *sv) {
  if (SvFLAGS(sv) & SVp_IOK) return true;
  if (SvTYPE(sv) < SVt_PVNV) return false;
  SvIV_set(sv, (IV)SvNVX(sv));
  SvFLAGS(sv) |= SVp_IOK;
  return true;
}

// Two doubles whose operation can only give a double: one is a plain
// fraction and the other a plain number, neither a reference nor magical.
// The probes the operator takes are taken here: the right operand first,
// and the left only when the right one is an integer.
static inline bool S_plain_floats(SV *left, SV *right) {
  if (!left || !right) return false;
  if (plain_fraction(right)) return !(SvFLAGS(left) & (SVf_ROK | SVs_GMG)) && SvNOK(left) && S_probe_fraction(right);
  if (!plain_fraction(left) || (SvFLAGS(right) & (SVf_ROK | SVs_GMG | SVp_IOK | SVf_NOK)) != (SVp_IOK | SVf_NOK))
    return false;
  return !(SvFLAGS(right) & SVf_IOK) || S_probe_fraction(left);
}

[[gnu::always_inline]] static inline OP *S_add_or_subtract(bool subtract) {
  SV **sp = QN_stack_sp;
  if (plain_integers(sp[-1], sp[0])) {
    const IV a = SvIVX(sp[-1]), b = SvIVX(sp[0]);
    IV r;
    if (!(subtract ? __builtin_sub_overflow(a, b, &r) : __builtin_add_overflow(a, b, &r)))
      return S_result_iv(sp, op_stacked_target(sp), r);
  }
  SV *left = sp[-1], *right = sp[0];
  if (S_plain_floats(left, right)) {
    const NV rv = SvNVX(right);
    return S_result_nv(sp, op_stacked_target(sp), subtract ? SvNVX(left) - rv : rv + SvNVX(left));
  }
  return S_add_or_subtract_slow(subtract);
}

// Overloading, conversions, unsigned results and floating point. Two
// plain numbers are settled first, with the probes and floating values
// of the general steps below (which an integer overflow goes on to).
static OP *S_add_or_subtract_slow(bool subtract) {
  SV **sp = QN_stack_sp;
  if (S_plain_numbers(sp[-1], sp[0])) {
    SV *const left = sp[-1], *const right = sp[0];
    if (!(integer_probe(right) && integer_probe(left))) {
      const NV rv = float_of(right);
      return S_result_nv(sp, op_stacked_target(sp), subtract ? float_of(left) - rv : rv + float_of(left));
    }
    const IV a = SvIVX(left), b = SvIVX(right);
    IV r;
    if (!(subtract ? __builtin_sub_overflow(a, b, &r) : __builtin_add_overflow(a, b, &r)))
      return S_result_iv(sp, op_stacked_target(sp), r);
  }
  {
    // Decimal strings (`$sum += $field`): converted as the steps below
    // would convert them, right operand first and the left one only once
    // the right is an integer, and added at once when both are.
    SV *const left = sp[-1], *const right = sp[0];
    if (left && right && !((SvFLAGS(left) | SvFLAGS(right)) & (SVf_ROK | SVs_GMG))) {
      if (cache_decimal_integer(right) || SvIOK(right)) {
        (void)cache_decimal_integer(left);
        if (plain_integers(left, right)) {
          const IV a = SvIVX(left), b = SvIVX(right);
          IV r;
          if (!(subtract ? __builtin_sub_overflow(a, b, &r) : __builtin_add_overflow(a, b, &r)))
            return S_result_iv(sp, op_stacked_target(sp), r);
        }
      }
    }
  }
  if (try_overload_binary(subtract ? AMG_SUBTRACT : AMG_ADD)) return NORMAL;
  SV *targ = op_stacked_target(sp);
  SV *left, *right;
  S_numeric_operands(sp, &left, &right);
  const bool left_counts = Quon_left_operand_counts(left);
  if (integer_probe(right) && (!left_counts || integer_probe(left))) {
    bool a_nonneg = true, b_nonneg;
    const UV a = left_counts ? Quon_sign_magnitude(left, &a_nonneg) : 0;
    const UV b = Quon_sign_magnitude(right, &b_nonneg);
    if (subtract) b_nonneg = !b_nonneg;
    bool ok = true, r_nonneg;
    UV r;
    if (a_nonneg == b_nonneg) {
      r = a + b;
      ok = r >= a;
      r_nonneg = a_nonneg;
    } else if (a >= b) {
      r = a - b;
      r_nonneg = a_nonneg;
    } else {
      r = b - a;
      r_nonneg = b_nonneg;
    }
    if (ok) {
      Quon_store_signed_magnitude(targ, r, r_nonneg);
      return finish_binary(sp, targ);
    }
  }
  const NV rv = float_of(right);
  NV result;
  if (!left_counts)
    result = subtract ? -rv : rv;
  else
    result = subtract ? float_of(left) - rv : rv + float_of(left);
  target_setnv(targ, result);
  return finish_binary(sp, targ);
}

extern "C" OP *Quon_pp_add(void) { return S_add_or_subtract(false); }
extern "C" OP *Quon_pp_subtract(void) { return S_add_or_subtract(true); }

// The three operators the fused steps below settle themselves.
using S_arith = arith_op;

// The left operand of a fused step run in its op: a plain lexical, or a
// constant (`2.0 * $zr`, whose right operand is a plain lexical).
template <bool const_left>
static inline SV *S_fused_left(void) {
  return const_left ? cSVOPx(QN_op)->op_sv : QN_curpad[QN_op->op_targ];
}

// A fused step's result, already in its target, pushed as the binary op
// would leave it; the run goes on after that op.
static inline OP *S_fused_result(SV **sp, SV *targ, const OP *binop) {
  sp[1] = targ;
  QN_stack_sp = sp + 1;
  return binop->op_next;
}

// The fused step's general form: both operands pushed, the operator's own
// step.
template <fused_right right_kind, bool const_left>
static inline OP *S_fused_general(void) {
  return const_left ? Quon_pp_const_padsv_binop() : fused_general_step<right_kind>();
}

// `$n - 1`, `$i * $j`, `2.0 * $zr`: a plain lexical and a constant or
// another plain lexical, or a constant and a plain lexical, as the operands
// of + - or *, run in the left operand's op (the peephole pass chose this
// run function). The two cases the operator
// itself settles at once, two plain integers whose result fits and two
// plain numbers one of which is a fraction, give the result into its
// target here; anything else pushes both operands and takes the
// operator's own step.
//
// The same step for two other plain numbers, neither a fraction (whole
// doubles, or integers whose result does not fit): the operator's probes,
// right operand first, then the integer result when both are integers and
// it fits, else the float one. Out of line, so that the integer path saves
// no registers.
template <S_arith kind, fused_right right_kind, bool const_left>
[[gnu::noinline]] static OP *S_lexical_arith_numbers(void) {
  const OP *const right_op = QN_op->op_sibling;
  SV *const left = S_fused_left<const_left>();
  SV *const right = right_operand_value<right_kind>(right_op);
  const OP *const binop = right_op->op_next;
  SV *const targ = QN_curpad[binop->op_targ];
  SV **const sp = QN_stack_sp;
  if (S_plain_numbers(left, right)) {
    if (integer_probe(right) && integer_probe(left)) {
      // An unsigned form or an overflow is the operator's own step's.
      IV r;
      if (!((SvFLAGS(left) | SvFLAGS(right)) & SVf_IVisUV) && !arith_overflows<kind>(SvIVX(left), SvIVX(right), &r) &&
          plain_result_target(targ, IV_SLOT_TYPES)) {
        plain_store_iv(targ, r);
        return S_fused_result(sp, targ, binop);
      }
    } else if (plain_result_target(targ, NV_SLOT_TYPES)) {
      const NV lv = float_of(left), rv = float_of(right);
      plain_store_nv(targ, arith_float<kind>(lv, rv));
      return S_fused_result(sp, targ, binop);
    }
  }
  return S_fused_general<right_kind, const_left>();
}

template <S_arith kind, fused_right right_kind, bool const_left>
[[gnu::always_inline]] static inline OP *S_lexical_arith(void) {
  const OP *const right_op = QN_op->op_sibling;
  SV *const left = S_fused_left<const_left>();
  SV *const right = right_operand_value<right_kind>(right_op);
  const OP *const binop = right_op->op_next;
  SV *const targ = QN_curpad[binop->op_targ];
  SV **const sp = QN_stack_sp;
  // No room for the result: the general step grows the stack.
  if (UNLIKELY(QN_stack_max - sp < 1)) return S_fused_general<right_kind, const_left>();
  // An operand slot with no value: the general step settles it (an
  // integer constant on the right is always there).
  if (right_kind != fused_right::integer && UNLIKELY(!left || !right)) return S_fused_general<right_kind, const_left>();
  if (fused_plain_integers<right_kind>(left, right)) {
    const IV a = SvIVX(left), b = SvIVX(right);
    IV r;
    const bool overflows = arith_overflows<kind>(a, b, &r);
    if (!overflows && LIKELY(plain_result_target(targ, IV_SLOT_TYPES))) {
      plain_store_iv(targ, r);
      return S_fused_result(sp, targ, binop);
    }
  } else if (S_plain_floats(left, right)) {
    if (LIKELY(plain_result_target(targ, NV_SLOT_TYPES))) {
      const NV lv = SvNVX(left), rv = SvNVX(right);
      plain_store_nv(targ, arith_float<kind>(lv, rv));
      return S_fused_result(sp, targ, binop);
    }
    // The probes are taken; the operator's own step stores the result.
    return S_fused_general<right_kind, const_left>();
  }
  return S_lexical_arith_numbers<kind, right_kind, const_left>();
}

#define S_LEXICAL_ARITH(name, kind)                                                                                 \
  extern "C" OP *Quon_pp_padsv_const_##name(void) { return S_lexical_arith<kind, fused_right::constant, false>(); } \
  extern "C" OP *Quon_pp_padsv_int_##name(void) { return S_lexical_arith<kind, fused_right::integer, false>(); }    \
  extern "C" OP *Quon_pp_padsv_padsv_##name(void) { return S_lexical_arith<kind, fused_right::lexical, false>(); }  \
  extern "C" OP *Quon_pp_const_padsv_##name(void) { return S_lexical_arith<kind, fused_right::lexical, true>(); }
S_LEXICAL_ARITH(add, S_arith::add)
S_LEXICAL_ARITH(subtract, S_arith::subtract)
S_LEXICAL_ARITH(multiply, S_arith::multiply)
#undef S_LEXICAL_ARITH

extern "C" OP *Quon_right_operand_general(SV *right) {
  SV **const sp = stack_extend(QN_stack_sp, 1);
  sp[1] = right;
  QN_stack_sp = sp + 1;
  OP *const binop = QN_op->op_next;
  QN_op = binop;
  return binop->op_ppaddr();
}

// `$zr * $zr - $zi * $zi + $cr`, `$x += 0.5`, `$b->[3] - $dx`: a plain
// lexical or a constant as the right operand of + - or * whose left operand
// stands on the stack already (a temporary, an element, the variable of an
// assignment form), run in the right operand's op (the peephole pass chose
// this run function). The two cases the operator settles at once give the
// result into its target here, the left operand's slot taking it; anything
// else pushes the right operand and takes the operator's own step.
template <S_arith kind, fused_right right_kind>
[[gnu::always_inline]] static inline OP *S_right_operand_arith(void) {
  const OP *const right_op = QN_op;
  const OP *const binop = right_op->op_next;
  SV **const sp = QN_stack_sp;
  SV *const left = *sp;
  SV *const right = right_operand_value<right_kind>(right_op);
  if (right_kind != fused_right::integer && UNLIKELY(!left || !right)) return Quon_right_operand_general(right);
  if (fused_plain_integers<right_kind>(left, right)) {
    const IV a = SvIVX(left), b = SvIVX(right);
    IV r;
    const bool overflows = arith_overflows<kind>(a, b, &r);
    SV *const targ = (binop->op_flags & OPf_STACKED) ? left : QN_curpad[binop->op_targ];
    if (!overflows && LIKELY(plain_result_target(targ, IV_SLOT_TYPES))) {
      plain_store_iv(targ, r);
      *sp = targ;
      return binop->op_next;
    }
  } else if (S_plain_floats(left, right)) {
    SV *const targ = (binop->op_flags & OPf_STACKED) ? left : QN_curpad[binop->op_targ];
    if (LIKELY(plain_result_target(targ, NV_SLOT_TYPES))) {
      const NV lv = SvNVX(left), rv = SvNVX(right);
      plain_store_nv(targ, arith_float<kind>(lv, rv));
      *sp = targ;
      return binop->op_next;
    }
  }
  return Quon_right_operand_general(right);
}

#define S_RIGHT_OPERAND_ARITH(name, kind)                                                                     \
  extern "C" OP *Quon_pp_right_const_##name(void) { return S_right_operand_arith<kind, fused_right::constant>(); } \
  extern "C" OP *Quon_pp_right_int_##name(void) { return S_right_operand_arith<kind, fused_right::integer>(); }    \
  extern "C" OP *Quon_pp_right_padsv_##name(void) { return S_right_operand_arith<kind, fused_right::lexical>(); }
S_RIGHT_OPERAND_ARITH(add, S_arith::add)
S_RIGHT_OPERAND_ARITH(subtract, S_arith::subtract)
S_RIGHT_OPERAND_ARITH(multiply, S_arith::multiply)
#undef S_RIGHT_OPERAND_ARITH

// The lexical's own step (it is pushed), then the right operand's.
[[gnu::noinline]] static OP *S_lexical_then_right_operand(const OP *right_op) {
  SV **const sp = stack_extend(QN_stack_sp, 1);
  sp[1] = QN_curpad[QN_op->op_targ];
  QN_stack_sp = sp + 1;
  QN_op = (OP *)right_op;
  return right_op->op_ppaddr();
}

// `$x += 0.5`, `$n -= $k`: + - or * in assignment form on a plain lexical
// whose right operand's op runs the operator's step, run in the lexical's
// op (the peephole pass chose this run function). The two cases that step
// settles at once give the result into the lexical here, which is left on
// the stack as the operator leaves it; anything else pushes the lexical
// and goes on in the right operand's step.
template <S_arith kind, fused_right right_kind>
static inline OP *S_lexical_assign_arith(void) {
  const OP *const right_op = QN_op->op_next;
  SV *const left = QN_curpad[QN_op->op_targ];
  SV *const right = right_operand_value<right_kind>(right_op);
  const OP *const binop = right_op->op_next;
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1 || !left || (right_kind != fused_right::integer && !right)))
    return S_lexical_then_right_operand(right_op);
  if (fused_plain_integers<right_kind>(left, right)) {
    IV r;
    if (!arith_overflows<kind>(SvIVX(left), SvIVX(right), &r) && LIKELY(plain_result_target(left, IV_SLOT_TYPES))) {
      plain_store_iv(left, r);
      sp[1] = left;
      QN_stack_sp = sp + 1;
      return binop->op_next;
    }
  } else if (S_plain_floats(left, right) && LIKELY(plain_result_target(left, NV_SLOT_TYPES))) {
    const NV lv = SvNVX(left), rv = SvNVX(right);
    plain_store_nv(left, arith_float<kind>(lv, rv));
    sp[1] = left;
    QN_stack_sp = sp + 1;
    return binop->op_next;
  }
  return S_lexical_then_right_operand(right_op);
}

#define S_LEXICAL_ASSIGN_ARITH(name, kind)                                                                         \
  extern "C" OP *Quon_pp_lexical_const_##name##_assign(void) { return S_lexical_assign_arith<kind, fused_right::constant>(); } \
  extern "C" OP *Quon_pp_lexical_int_##name##_assign(void) { return S_lexical_assign_arith<kind, fused_right::integer>(); }    \
  extern "C" OP *Quon_pp_lexical_padsv_##name##_assign(void) { return S_lexical_assign_arith<kind, fused_right::lexical>(); }
S_LEXICAL_ASSIGN_ARITH(add, S_arith::add)
S_LEXICAL_ASSIGN_ARITH(subtract, S_arith::subtract)
S_LEXICAL_ASSIGN_ARITH(multiply, S_arith::multiply)
#undef S_LEXICAL_ASSIGN_ARITH

[[gnu::noinline]] static OP *S_multiply_slow(void);

extern "C" OP *Quon_pp_multiply(void) {
  SV **sp = QN_stack_sp;
  if (plain_integers(sp[-1], sp[0])) {
    IV r;
    if (!__builtin_mul_overflow(SvIVX(sp[-1]), SvIVX(sp[0]), &r)) return S_result_iv(sp, op_stacked_target(sp), r);
  }
  if (S_plain_floats(sp[-1], sp[0])) return S_result_nv(sp, op_stacked_target(sp), SvNVX(sp[-1]) * SvNVX(sp[0]));
  return S_multiply_slow();
}

// Overloading, conversions, unsigned results and floating point. Two
// plain numbers are settled first, as for + and -.
static OP *S_multiply_slow(void) {
  SV **sp = QN_stack_sp;
  if (S_plain_numbers(sp[-1], sp[0])) {
    SV *const left = sp[-1], *const right = sp[0];
    if (!(integer_probe(right) && integer_probe(left))) {
      const NV rv = float_of(right);
      return S_result_nv(sp, op_stacked_target(sp), float_of(left) * rv);
    }
    IV r;
    if (!__builtin_mul_overflow(SvIVX(left), SvIVX(right), &r)) return S_result_iv(sp, op_stacked_target(sp), r);
  }
  if (try_overload_binary(AMG_MULTIPLY)) return NORMAL;
  SV *targ = op_stacked_target(sp);
  SV *left, *right;
  S_numeric_operands(sp, &left, &right);
  if (integer_probe(right) && integer_probe(left)) {
    bool a_nonneg, b_nonneg;
    const UV a = Quon_sign_magnitude(left, &a_nonneg);
    const UV b = Quon_sign_magnitude(right, &b_nonneg);
    UV p;
    if (!__builtin_mul_overflow(a, b, &p)) {
      if (a_nonneg == b_nonneg) {
        Quon_sv_setuv(targ, p);
        return finish_binary(sp, targ);
      }
      if (p <= (UV)IV_MAX + 1) {
        Quon_sv_setiv(targ, (IV)((UV)0 - p));
        return finish_binary(sp, targ);
      }
    }
  }
  const NV rv = float_of(right);
  target_setnv(targ, float_of(left) * rv);
  return finish_binary(sp, targ);
}

[[gnu::noinline]] static OP *S_divide_slow(void);

// Two plain numbers divide in line: integers whose quotient is exact give
// it as an integer (1, in *iq), anything else a double (2, in *nq); a zero
// divisor and a divisor of -1, whose quotient may not fit, and anything
// but plain numbers are the general step's (0). A probe the inline part
// cannot settle has changed nothing, and one it settled answers again from
// the flags: the general step repeats them.
static inline int S_plain_quotient(SV *left, SV *right, IV *iq, NV *nq) {
  if (!S_plain_numbers(left, right)) return 0;
  const int right_integer = leaf_integer_probe(right);
  if (right_integer < 0) return 0;
  if (right_integer) {
    const int left_integer = leaf_integer_probe(left);
    if (left_integer < 0) return 0;
    if (left_integer) return integer_quotient(SvIVX(left), SvIVX(right), iq, nq);
  }
  return float_quotient([left] { return plain_float_of(left); }, plain_float_of(right), nq);
}

extern "C" OP *Quon_pp_divide(void) {
  SV **sp = QN_stack_sp;
  IV iq;
  NV nq;
  switch (S_plain_quotient(sp[-1], sp[0], &iq, &nq)) {
    case 1:
      return S_result_iv(sp, op_stacked_target(sp), iq);
    case 2:
      return S_result_nv(sp, op_stacked_target(sp), nq);
    default:
      return S_divide_slow();
  }
}

// A quotient S_plain_quotient settled (1: the integer iq, 2: the double
// nq) stored into a plain target; false when the target is not one.
[[gnu::always_inline]] static inline bool S_store_quotient(SV *targ, int settled, IV iq, NV nq) {
  if (!plain_result_target(targ, settled == 1 ? IV_SLOT_TYPES : NV_SLOT_TYPES)) return false;
  if (settled == 1)
    plain_store_iv(targ, iq);
  else
    plain_store_nv(targ, nq);
  return true;
}

// `$t / 2`, `$x / 3.0`: / with a plain lexical or a constant as its right
// operand and its left one on the stack, run in the right operand's op as
// for + - and *.
template <fused_right right_kind>
static inline OP *S_right_operand_divide(void) {
  const OP *const right_op = QN_op;
  const OP *const binop = right_op->op_next;
  SV **const sp = QN_stack_sp;
  SV *const left = *sp;
  SV *const right = right_operand_value<right_kind>(right_op);
  IV iq;
  NV nq;
  const int settled = S_plain_quotient(left, right, &iq, &nq);
  if (settled) {
    SV *const targ = (binop->op_flags & OPf_STACKED) ? left : QN_curpad[binop->op_targ];
    if (LIKELY(S_store_quotient(targ, settled, iq, nq))) {
      *sp = targ;
      return binop->op_next;
    }
  }
  return Quon_right_operand_general(right);
}

extern "C" OP *Quon_pp_right_const_divide(void) { return S_right_operand_divide<fused_right::constant>(); }
extern "C" OP *Quon_pp_right_padsv_divide(void) { return S_right_operand_divide<fused_right::lexical>(); }

// `$x / 3.0`, `$sum / $n`: / with a plain lexical as its left operand and
// a constant or another plain lexical as its right one, run in the left
// lexical's op as for + - and *: the quotients S_plain_quotient settles
// go into the target here, anything else takes the operator's own step.
template <fused_right right_kind>
static inline OP *S_lexical_divide(void) {
  const OP *const right_op = QN_op->op_sibling;
  SV *const left = QN_curpad[QN_op->op_targ];
  SV *const right = right_operand_value<right_kind>(right_op);
  const OP *const binop = right_op->op_next;
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1 || !left || !right)) return fused_general_step<right_kind>();
  IV iq;
  NV nq;
  const int settled = S_plain_quotient(left, right, &iq, &nq);
  if (settled) {
    SV *const targ = QN_curpad[binop->op_targ];
    if (LIKELY(S_store_quotient(targ, settled, iq, nq))) {
      return S_fused_result(sp, targ, binop);
    }
  }
  return fused_general_step<right_kind>();
}

extern "C" OP *Quon_pp_padsv_const_divide(void) { return S_lexical_divide<fused_right::constant>(); }
extern "C" OP *Quon_pp_padsv_padsv_divide(void) { return S_lexical_divide<fused_right::lexical>(); }

// Overloading, conversions, unsigned forms and zero divisors.
static OP *S_divide_slow(void) {
  if (try_overload_binary(AMG_DIVIDE)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_stacked_target(sp);
  SV *left, *right;
  S_numeric_operands(sp, &left, &right);
  // Two integers whose quotient is exact divide as integers: doubles hold
  // only 53 bits, integers 64.
  if (integer_probe(right) && integer_probe(left)) {
    bool lnonneg, rnonneg;
    const UV r = Quon_sign_magnitude(right, &rnonneg);
    const UV l = Quon_sign_magnitude(left, &lnonneg);
    if (r == 0) Quon_die("Illegal division by zero");
    if (l % r == 0) {
      Quon_store_signed_magnitude(targ, l / r, lnonneg == rnonneg || l == 0);
      return finish_binary(sp, targ);
    }
  }
  const NV rv = float_of(right);
  const NV lv = float_of(left);
  if (rv == 0.0) Quon_die("Illegal division by zero");
  target_setnv(targ, lv / rv);
  return finish_binary(sp, targ);
}

// One operand of %: its magnitude as an integer when it has one that fits,
// else as a double.
struct S_mod_operand {
  bool negative = false;
  bool is_integer = false;
  UV uv = 0;
  NV nv = 0.0;
};

[[gnu::noinline]] static OP *S_modulo_slow(void);

// The result takes the sign of the right operand.
extern "C" OP *Quon_pp_modulo(void) {
  SV **sp = QN_stack_sp;
  if (plain_integers(sp[-1], sp[0]) && SvIVX(sp[0]) > 0) {
    const IV r = SvIVX(sp[0]);
    IV m = SvIVX(sp[-1]) % r;
    if (m < 0) m += r;
    return S_result_iv(sp, op_stacked_target(sp), m);
  }
  return S_modulo_slow();
}

// `$n % 2`, `($i + $j) % $k`: % with a plain lexical or a constant as its
// right operand and its left one on the stack, run in the right operand's
// op as for + - and *: two plain integers with a positive divisor give
// the operator's fast result here, anything else takes its own step.
template <fused_right right_kind>
static inline OP *S_right_operand_modulo(void) {
  const OP *const right_op = QN_op;
  const OP *const binop = right_op->op_next;
  SV **const sp = QN_stack_sp;
  SV *const left = *sp;
  SV *const right = right_operand_value<right_kind>(right_op);
  if (fused_plain_integers<right_kind>(left, right) && SvIVX(right) > 0) {
    const IV r = SvIVX(right);
    IV m = SvIVX(left) % r;
    if (m < 0) m += r;
    SV *const targ = (binop->op_flags & OPf_STACKED) ? left : QN_curpad[binop->op_targ];
    if (LIKELY(plain_result_target(targ, IV_SLOT_TYPES))) {
      plain_store_iv(targ, m);
      *sp = targ;
      return binop->op_next;
    }
  }
  return Quon_right_operand_general(right);
}

extern "C" OP *Quon_pp_right_const_modulo(void) { return S_right_operand_modulo<fused_right::constant>(); }
extern "C" OP *Quon_pp_right_int_modulo(void) { return S_right_operand_modulo<fused_right::integer>(); }
extern "C" OP *Quon_pp_right_padsv_modulo(void) { return S_right_operand_modulo<fused_right::lexical>(); }

// Overloading, conversions, negative divisors, unsigned and floating
// operands.
static OP *S_modulo_slow(void) {
  if (try_overload_binary(AMG_MODULO)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_stacked_target(sp);
  bool double_mode = false;
  bool right_valid_double = false;
  S_mod_operand r, l;

  SV *right = numeric_operand(sp[0]);
  if (integer_probe(right)) {
    bool nonneg;
    r.uv = Quon_sign_magnitude(right, &nonneg);
    r.negative = !nonneg;
  } else {
    r.nv = float_of(right);
    r.negative = r.nv < 0;
    if (r.negative) r.nv = -r.nv;
    if (r.nv < S_UV_LIMIT) {
      r.uv = Quon_cast_uv(r.nv);
      right_valid_double = true;
    } else {
      double_mode = true;
    }
  }

  SV *left = numeric_operand(sp[-1]);
  const bool left_is_integer = integer_probe(left);
  if (!double_mode && left_is_integer) {
    bool nonneg;
    l.uv = Quon_sign_magnitude(left, &nonneg);
    l.negative = !nonneg;
  } else {
    l.nv = float_of(left);
    l.negative = l.nv < 0;
    if (l.negative) l.nv = -l.nv;
    if (!double_mode) {
      if (l.nv < S_UV_LIMIT) {
        l.uv = Quon_cast_uv(l.nv);
      } else {
        double_mode = true;
        l.nv = floor(l.nv + 0.5);
        r.nv = right_valid_double ? floor(r.nv + 0.5) : (NV)r.uv;
      }
    }
  }

  if (double_mode) {
    if (r.nv == 0.0) Quon_die("Illegal modulus zero");
    NV ans = fmod(l.nv, r.nv);
    if (l.negative != r.negative && ans != 0.0) ans = r.nv - ans;
    if (r.negative) ans = -ans;
    target_setnv(targ, ans);
  } else {
    if (r.uv == 0) Quon_die("Illegal modulus zero");
    UV ans = l.uv % r.uv;
    if (l.negative != r.negative && ans != 0) ans = r.uv - ans;
    if (r.negative)
      Quon_store_signed_magnitude(targ, ans, false);
    else
      Quon_sv_setuv(targ, ans);
  }
  return finish_binary(sp, targ);
}

// The smallest b with m < 2^b.
static int S_bit_length(UV m) {
  int bits = 0;
  for (int step = 32; step > 0; step >>= 1) {
    if (m >> step) {
      m >>= step;
      bits += step;
    }
  }
  return m ? bits + 1 : bits;
}

// m^exponent when it fits an unsigned integer.
static bool S_integer_power(UV m, UV exponent, UV *result) {
  const int bits = S_bit_length(m);
  if (bits != 0 && exponent > (UV)(64 / bits)) return false;
  UV base = m, acc = (exponent & 1) ? m : 1;
  for (UV e = exponent >> 1; e; e >>= 1) {
    base *= base;
    if (e & 1) acc *= base;
  }
  *result = acc;
  return true;
}

extern "C" OP *Quon_pp_pow(void) {
  if (try_overload_binary(AMG_POW)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_stacked_target(sp);
  SV *left, *right;
  S_numeric_operands(sp, &left, &right);
  if (integer_probe(right) && integer_probe(left)) {
    bool have_exponent = true;
    UV exponent = 0;
    if (SvIsUV(right))
      exponent = SvUVX(right);
    else if (SvIVX(right) >= 0)
      exponent = (UV)SvIVX(right);
    else
      have_exponent = false;
    if (have_exponent) {
      bool base_nonneg;
      const UV m = Quon_sign_magnitude(left, &base_nonneg);
      if ((m & (m - 1)) == 0) {
        // A power of two (or zero) is exact in a double at any size.
        NV base = base_nonneg ? (NV)m : -(NV)m, result = 1.0;
        for (UV e = exponent; e; e >>= 1) {
          if (e & 1) result *= base;
          base *= base;
        }
        target_setnv(targ, result);
        return finish_binary(sp, targ);
      }
      UV result;
      if (S_integer_power(m, exponent, &result)) {
        Quon_store_signed_magnitude(targ, result, base_nonneg || !(exponent & 1));
        return finish_binary(sp, targ);
      }
    }
  }
  const NV rv = float_of(right);
  target_setnv(targ, pow(float_of(left), rv));
  return finish_binary(sp, targ);
}

// Negation of an integer value; false when it does not fit an integer.
static bool S_negate_integer(SV *targ, SV *v) {
  if (SvIsUV(v)) {
    const UV u = SvUVX(v);
    if (u == (UV)IV_MAX + 1) {
      Quon_sv_setiv(targ, IV_MIN);
      return true;
    }
    if (u <= (UV)IV_MAX) {
      Quon_sv_setiv(targ, -(IV)u);
      return true;
    }
    return false;
  }
  const IV i = SvIVX(v);
  if (i == IV_MIN)
    Quon_sv_setuv(targ, (UV)IV_MAX + 1);
  else
    Quon_sv_setiv(targ, -i);
  return true;
}

static void S_negate_string(SV *targ, SV *v) {
  STRLEN len;
  const char *s = SvPOK(v) ? (len = SvCUR(v), SvPVX(v)) : Quon_sv_2pv_flags(v, &len, SV_GMAGIC | SV_CONST_RETURN);
  const char c = len ? s[0] : '\0';
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
    Quon_sv_setpvn(targ, "-", 1);
    Quon_sv_catsv_flags(targ, v, SV_GMAGIC);
    return;
  }
  if (c == '+' || c == '-') {
    Quon_sv_setsv_flags(targ, v, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    if (!SvPOK(targ) || (SvFLAGS(targ) & (SVf_READONLY | SVf_FAKE | SVf_ROK))) {
      STRLEN tl;
      (void)Quon_sv_pvn_force_flags(targ, &tl, SV_GMAGIC);
    }
    SvPVX(targ)[0] = c == '-' ? '+' : '-';
    return;
  }
  const bool chars = SvUTF8(v) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES));
  if (Quon_integer_probe(v)) {
    if (!S_negate_integer(targ, v)) target_setnv(targ, -float_of(v));
    return;
  }
  if (chars) {
    if (SvNOK(v)) {
      target_setnv(targ, -SvNVX(v));
    } else {
      Quon_sv_setpvn(targ, "-", 1);
      Quon_sv_catsv_flags(targ, v, SV_GMAGIC);
    }
    return;
  }
  target_setnv(targ, -float_of(v));
}

extern "C" OP *Quon_pp_negate(void) {
  if (Quon_try_overload_unary(AMG_NEG)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_target();
  SV *v = Quon_sv_2num(*sp);
  const U32 before = SvFLAGS(v);
  SvGETMAGIC(v);
  const U32 flags = SvFLAGS(v);
  bool done = false;
  if (negates_as_integer(before)) done = S_negate_integer(targ, v);
  if (!done) {
    if (flags & (SVp_IOK | SVp_NOK))
      target_setnv(targ, -float_of(v));
    else if (flags & SVp_POK)
      S_negate_string(targ, v);
    else
      target_setnv(targ, -float_of(v));
  }
  set_target(sp, targ);
  return NORMAL;
}

// ---- Increment and decrement ----

static void S_check_steppable(SV *sv) {
  if (SvTYPE(sv) >= SVt_PVAV || is_real_glob(sv)) Quon_croak("%s", QN_no_modify);
}

// The in-place step of a plain signed integer, when it applies.
static inline bool S_fast_step(SV *sv, IV by) {
  const U32 f = SvFLAGS(sv) & (SVf_IVisUV | SVf_READONLY | SVf_POK | SVf_NOK | SVf_IOK);
  if (f != SVf_IOK) return false;
  if (SvIVX(sv) == (by > 0 ? IV_MAX : IV_MIN)) return false;
  SvIV_set(sv, SvIVX(sv) + by);
  SvFLAGS(sv) &= ~(U32)(SVp_NOK | SVp_POK);
  return true;
}

static void S_step(SV *sv, IV by) {
  if (!S_fast_step(sv, by)) {
    if (by > 0)
      Quon_sv_inc(sv);
    else
      Quon_sv_dec(sv);
  }
  SvSETMAGIC(sv);
}

static OP *S_pre_step(IV by) {
  SV **sp = QN_stack_sp;
  SV *sv = *sp;
  S_check_steppable(sv);
  S_step(sv, by);
  return NORMAL;
}

static OP *S_post_step(IV by) {
  SV **sp = QN_stack_sp;
  SV *sv = *sp;
  S_check_steppable(sv);
  SV *targ = op_target();
  Quon_sv_setsv_flags(targ, sv, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  S_step(sv, by);
  if (by > 0 && !value_is_defined(targ)) Quon_sv_setiv(targ, 0);
  *sp = targ;
  return NORMAL;
}

[[gnu::noinline]] static OP *S_preinc_general(void) { return S_pre_step(1); }
[[gnu::noinline]] static OP *S_predec_general(void) { return S_pre_step(-1); }

extern "C" OP *Quon_pp_preinc(void) {
  if (leaf_step<1>(*QN_stack_sp)) return QN_op->op_next;
  return S_preinc_general();
}
extern "C" OP *Quon_pp_predec(void) {
  if (leaf_step<-1>(*QN_stack_sp)) return QN_op->op_next;
  return S_predec_general();
}
[[gnu::noinline]] static OP *S_postinc_general(void) { return S_post_step(1); }
[[gnu::noinline]] static OP *S_postdec_general(void) { return S_post_step(-1); }

// `$i++`, `$depth--` on a plain integer into a target with an integer slot
// and nothing to undo: the old value is stored and the variable stepped in
// place, as the copy and the step would.
template <IV by>
static inline bool S_quick_post_step(void) {
  SV *const sv = *QN_stack_sp;
  SV *const targ = op_target();
  constexpr U32 types = 1u << SVt_IV | 1u << SVt_PVIV | 1u << SVt_PVNV;
  if (targ == sv || !target_takes_plain(targ, types) || (SvFLAGS(sv) & (SVf_IOK | SVs_GMG)) != SVf_IOK) return false;
  const IV old = SvIVX(sv);
  if (!leaf_step<by>(sv)) return false;
  plain_store_iv(targ, old);
  *QN_stack_sp = targ;
  return true;
}

extern "C" OP *Quon_pp_postinc(void) {
  if (S_quick_post_step<1>()) return NORMAL;
  return S_postinc_general();
}
extern "C" OP *Quon_pp_postdec(void) {
  if (S_quick_post_step<-1>()) return NORMAL;
  return S_postdec_general();
}
// `$i++;`, `--$n`: a plain lexical (no my) that ++ or -- after it steps,
// run in the lexical's op (the peephole pass chose this run function): a
// plain integer away from its limit steps in place and stands on the stack
// as the operator leaves it; anything else, or no room on the stack, takes
// the lexical's own step and then the operator's.
template <IV by>
static inline OP *S_padsv_step(void) {
  const OP *const o = QN_op;
  SV **const sp = QN_stack_sp;
  SV *const sv = QN_curpad[o->op_targ];
  if (LIKELY(QN_stack_max - sp >= 1) && leaf_step<by>(sv)) {
    sp[1] = sv;
    QN_stack_sp = sp + 1;
    return o->op_next->op_next;
  }
  return Quon_pp_padsv();
}
extern "C" OP *Quon_pp_padsv_preinc(void) { return S_padsv_step<1>(); }
extern "C" OP *Quon_pp_padsv_predec(void) { return S_padsv_step<-1>(); }
