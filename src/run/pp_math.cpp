// Run functions of the numeric built-ins: atan2, sin, cos, exp, log, sqrt,
// rand, srand, int and abs.
#include <cmath>
#include <cstdlib>

#include "quon.h"

// Leaves the target in *sp after its set-magic.
static inline OP *S_result(SV **sp, SV *targ) {
  // The slot passed as sp becomes the new stack top: atan2 passes its lower operand's slot, rand
  // one it has made room for.
  set_target(sp, targ);
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_atan2(void) {
  if (Quon_try_overload_binary_direct(AMG_ATAN2)) {
    // The overload's result is already on top here. When the target is a lexical, the result is
    // copied into it and the lexical takes its place on the stack.
    SV **const sp = QN_stack_sp;
    SV *const targ = op_target();
    if (SvFLAGS(targ) & SVs_PADMY) {
      Quon_sv_setsv_flags(targ, *sp, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
      SvSETMAGIC(targ);
      *sp = targ;
    }
    return NORMAL;
  }
  SV **sp = QN_stack_sp;
  // Both operands become plain numbers before the target is written, so the target may be one of
  // them.
  const NV right = float_of(sp[0]);
  const NV left = float_of(sp[-1]);
  SV *const targ = op_target();
  Quon_sv_setnv(targ, atan2(left, right));
  return S_result(sp - 1, targ);
}

// Serves five ops: op_type picks the overload method and the C function together, and sine is the
// default.
extern "C" OP *Quon_pp_sin(void) {
  int method = AMG_SIN;
  NV (*fn)(NV) = sin;
  const char *check = nullptr;
  switch (QN_op->op_type) {
    case OP_COS:
      method = AMG_COS, fn = cos;
      break;
    case OP_EXP:
      method = AMG_EXP, fn = exp;
      break;
    case OP_LOG:
      method = AMG_LOG, fn = log, check = "log";
      break;
    case OP_SQRT:
      method = AMG_SQRT, fn = sqrt, check = "sqrt";
      break;
    default:
      break;
  }
  if (Quon_try_overload_unary(method)) return NORMAL;
  SV **const sp = QN_stack_sp;
  const NV value = float_of(*sp);
  // Zero is an error for log but not for sqrt. NaN fails both comparisons and goes on to the C
  // function.
  if (check && (QN_op->op_type == OP_LOG ? value <= 0.0 : value < 0.0)) {
    Quon_set_numeric_standard();
    Quon_die("Can't take %s of %g", check, value);
  }
  SV *const targ = op_target();
  Quon_sv_setnv(targ, fn(value));
  return S_result(sp, targ);
}

static inline void S_seed_once(void) {
  if (!QN_srand_called) {
    srand48((long)Quon_seed());
    QN_srand_called = true;
  }
}

extern "C" OP *Quon_pp_rand(void) {
  SV **sp = QN_stack_sp;
  NV limit = 1.0;
  if (QN_op->op_private & 15) limit = float_of(*sp--);
  // A zero limit counts as 1; with limit 10 a draw of 0.25 gives 2.5.
  if (limit == 0.0) limit = 1.0;
  S_seed_once();
  SV *const targ = op_target();
  Quon_sv_setnv(targ, limit * drand48());
  sp = stack_extend(sp, 1);
  return S_result(sp + 1, targ);
}

extern "C" OP *Quon_pp_srand(void) {
  SV **sp = QN_stack_sp;
  UV seed;
  if (QN_op->op_private & 15) {
    SV *const sv = *sp--;
    seed = SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv_flags(sv, SV_GMAGIC);
  } else {
    seed = Quon_seed();
  }
  srand48((long)seed);
  // Keeps a later rand from reseeding over this seed.
  QN_srand_called = true;
  sp = stack_extend(sp, 1);
  *++sp = &QN_sv_yes;
  QN_stack_sp = sp;
  return NORMAL;
}

// 2^64 - 0.5 and -2^63 - 0.5: the truncation limits of the integer forms.
static constexpr NV S_UV_TRUNC_LIMIT = 18446744073709551615.5;
// Where NV is a double, these round to 2^64 and -2^63, so exactly -2^63 takes the ceil branch and
// stays a float.
static constexpr NV S_IV_TRUNC_LIMIT = -9223372036854775808.5;

extern "C" OP *Quon_pp_int(void) {
  if (Quon_try_overload_unary(AMG_INT)) return NORMAL;
  SV **const sp = QN_stack_sp;
  SV *const v = Quon_sv_2num(*sp);
  SV *const targ = op_target();
  // Converted before the tests below, so that they see any integer flag the conversion sets on v.
  const IV iv = SvIOK(v) ? SvIVX(v) : Quon_sv_2iv_flags(v, SV_GMAGIC);
  if (!value_is_defined(v)) {
    Quon_sv_setuv(targ, 0);
  } else if (SvIOK(v)) {
    if (SvIsUV(v))
      Quon_sv_setuv(targ, SvUVX(v));
    else
      Quon_sv_setiv(targ, iv);
  } else {
    const NV d = float_of(v);
    // Truncates toward zero: 3.7 gives 3, -3.7 gives -3, and 1e20, too big for a UV, goes through
    // floor.
    if (d >= 0.0) {
      if (d < S_UV_TRUNC_LIMIT)
        Quon_sv_setuv(targ, Quon_cast_uv(d));
      else
        Quon_sv_setnv(targ, floor(d));
    } else if (d > S_IV_TRUNC_LIMIT) {
      Quon_sv_setiv(targ, Quon_cast_iv(d));
    } else {
      Quon_sv_setnv(targ, ceil(d));  // NaN too
    }
  }
  return S_result(sp, targ);
}

extern "C" OP *Quon_pp_abs(void) {
  if (Quon_try_overload_unary(AMG_ABS)) return NORMAL;
  SV **const sp = QN_stack_sp;
  SV *const v = Quon_sv_2num(*sp);
  SV *const targ = op_target();
  const IV iv = SvIOK(v) ? SvIVX(v) : Quon_sv_2iv_flags(v, SV_GMAGIC);
  if (!value_is_defined(v)) {
    Quon_sv_setuv(targ, 0);
  } else if (SvIOK(v)) {
    // An unsigned value is already its own absolute value. Negating IV_MIN would overflow, so its
    // result, 2^63, is stored unsigned.
    if (SvIsUV(v))
      Quon_sv_setuv(targ, SvUVX(v));
    else if (iv >= 0)
      Quon_sv_setiv(targ, iv);
    else if (iv == IV_MIN)
      Quon_sv_setuv(targ, (UV)IV_MAX + 1);
    else
      Quon_sv_setiv(targ, -iv);
  } else {
    // NaN is not below zero and passes through unchanged.
    const NV d = float_of(v);
    Quon_sv_setnv(targ, d < 0.0 ? -d : d);
  }
  return S_result(sp, targ);
}
