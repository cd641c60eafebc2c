// Run functions of the numeric comparisons, shifts, bitwise operators and
// the integer-pragma family. Comparisons between integers are exact across
// the signed and unsigned forms; the integer family wraps around.
#include <cmath>

#include "quon.h"
#include "run/pp_arith.h"

static inline bool S_is_unsigned(const SV *sv) {
  return (SvFLAGS(sv) & (SVf_IVisUV | SVf_IOK)) == (SVf_IVisUV | SVf_IOK);
}

// Three-way comparison of two integer values: -1, 0 or 1.
static int S_compare_integers(const SV *left, const SV *right) {
  const bool lu = S_is_unsigned(left), ru = S_is_unsigned(right);
  if (!lu && !ru) {
    const IV a = SvIVX(left), b = SvIVX(right);
    return (a > b) - (a < b);
  }
  if (lu && !ru && SvIVX(right) < 0) return 1;
  if (!lu && ru && SvIVX(left) < 0) return -1;
  const UV a = SvUVX(left), b = SvUVX(right);
  return (a > b) - (a < b);
}

enum S_relation { S_LT, S_GT, S_LE, S_GE, S_EQ, S_NE };

static inline bool S_holds(S_relation rel, int cmp) {
  switch (rel) {
    case S_LT:
      return cmp < 0;
    case S_GT:
      return cmp > 0;
    case S_LE:
      return cmp <= 0;
    case S_GE:
      return cmp >= 0;
    case S_EQ:
      return cmp == 0;
    case S_NE:
      return cmp != 0;
  }
  return false;
}

static inline bool S_holds_nv(S_relation rel, NV a, NV b) {
  switch (rel) {
    case S_LT:
      return a < b;
    case S_GT:
      return a > b;
    case S_LE:
      return a <= b;
    case S_GE:
      return a >= b;
    case S_EQ:
      return a == b;
    case S_NE:
      return a != b;  // true when either side is NaN
  }
  return false;
}

// Both operands are numbers that need no conversion, overloading or
// magic first (a double, or a signed integer).
static inline bool S_plain_numbers(const SV *left, const SV *right) {
  return left && right && plain_number(left) && plain_number(right);
}

// The relation once overloading is settled: the right operand's integer
// probe, then the left's when the right is an integer; two integers
// compare exactly, anything else as doubles.
static inline bool S_relation_holds(S_relation rel, SV *left, SV *right) {
  if (integer_probe(right) && integer_probe(left)) return S_holds(rel, S_compare_integers(left, right));
  const NV b = float_of(right);
  return S_holds_nv(rel, float_of(left), b);
}

// integer_probe of a plain number (a signed integer or a double, nothing
// to convert first), in line: a value with its integer form decided
// answers from it, a double in a body with an integer slot and within the
// exact range caches its integer fields as integer_probe caches them. 1
// for an integer, 0 for none, -1 when the probe is not taken here (the
// value then stays as it was).
static inline int S_probe_plain_number(SV *sv, U32 f) {
  if ((f & SVp_IOK) || !(f & SVf_NOK)) return (f & SVf_IOK) != 0;
  const U32 type = f & SVTYPEMASK;
  if ((f & SVf_IOK) || (type != SVt_PVNV && type != SVt_PVMG)) return -1;
  const NV nv = SvNVX(sv);
  if (!(nv > -9007199254740992.0 && nv < 9007199254740992.0)) return -1;
  const IV iv = (IV)nv;
  SvIV_set(sv, iv);
  const bool whole = (NV)iv == nv;
  SvFLAGS(sv) = f | (whole ? SVp_IOK | SVf_IOK : SVp_IOK);
  return whole;
}

// Two plain numbers, not both plain integers at the start: the probes the
// relation takes (right, then left when the right is an integer) done in
// line, then two integers compare exactly and anything else as doubles.
// False when it is left to the general step (a probe taken here already
// answers from its cache there, so nothing is done twice).
template <S_relation rel>
static inline bool S_numbers_relation(SV *left, SV *right, bool *holds) {
  const U32 lf = SvFLAGS(left), rf = SvFLAGS(right);
  const U32 odd = SVf_POK | SVf_ROK | SVf_FAKE | SVs_GMG | SVf_IVisUV;
  if (((lf | rf) & odd) || !(lf & (SVf_IOK | SVf_NOK)) || !(rf & (SVf_IOK | SVf_NOK))) return false;
  const int right_int = S_probe_plain_number(right, rf);
  if (right_int < 0) return false;
  if (right_int) {
    const int left_int = S_probe_plain_number(left, lf);
    if (left_int < 0) return false;
    if (left_int) {
      const IV a = SvIVX(left), b = SvIVX(right);
      *holds = S_holds(rel, (a > b) - (a < b));
      return true;
    }
  }
  const NV a = (lf & SVf_NOK) ? SvNVX(left) : (NV)SvIVX(left);
  const NV b = (rf & SVf_NOK) ? SvNVX(right) : (NV)SvIVX(right);
  *holds = S_holds_nv(rel, a, b);
  return true;
}

// Everything but two plain integers: overloading, unsigned forms, floats
// and strings. Kept out of line so that the integer path saves no registers.
template <S_relation rel, int method>
[[gnu::noinline]] static OP *S_numeric_relation_general(void) {
  SV **sp = QN_stack_sp;
  SV *left = sp[-1], *right = sp[0];
  if (try_overload_binary_direct(method)) return NORMAL;
  sp[-1] = S_relation_holds(rel, left, right) ? &QN_sv_yes : &QN_sv_no;
  QN_stack_sp = sp - 1;
  return NORMAL;
}

// Two plain integers compare at once, and other plain numbers after the
// probes in line (S_numbers_relation).
template <S_relation rel, int method>
static inline OP *S_numeric_relation(void) {
  SV **sp = QN_stack_sp;
  SV *left = sp[-1], *right = sp[0];
  bool holds;
  if (LIKELY(plain_integers(left, right))) {
    const IV a = SvIVX(left), b = SvIVX(right);
    holds = S_holds(rel, (a > b) - (a < b));
  } else if (!left || !right || !S_numbers_relation<rel>(left, right, &holds)) {
    return S_numeric_relation_general<rel, method>();
  }
  sp[-1] = holds ? &QN_sv_yes : &QN_sv_no;
  QN_stack_sp = sp - 1;
  return NORMAL;
}

// A comparison whose next op is the conditional, `and` or `or` that
// tests it (the peephole pass chose this run function): two plain
// integers branch at once, as that op would on the boolean, which is
// left on the stack only where that op would leave it. Anything else
// takes the comparison's own steps and runs the branching op itself.
static inline OP *S_branch_on(bool holds) {
  return logop_branch((const LOGOP *)QN_op->op_next, holds, holds ? &QN_sv_yes : &QN_sv_no);
}

// Two plain numbers that are not both plain integers branch at once too;
// anything else takes the comparison's own steps and then the branching
// op's. Out of line, so that the integer path saves no registers.
template <S_relation rel, int method>
[[gnu::noinline]] static OP *S_relation_then_branch_general(void) {
  SV **sp = QN_stack_sp;
  SV *left = sp[-1], *right = sp[0];
  if (S_plain_numbers(left, right)) {
    const bool holds = S_relation_holds(rel, left, right);
    QN_stack_sp = sp - 2;
    return S_branch_on(holds);
  }
  OP *const branch = S_numeric_relation_general<rel, method>();
  QN_op = branch;
  return branch->op_ppaddr();
}

template <S_relation rel, int method>
static inline OP *S_relation_then_branch(void) {
  SV **sp = QN_stack_sp;
  SV *left = sp[-1], *right = sp[0];
  if (UNLIKELY(!plain_integers(left, right))) {
    bool holds;
    if (!left || !right || !S_numbers_relation<rel>(left, right, &holds)) return S_relation_then_branch_general<rel, method>();
    QN_stack_sp = sp - 2;
    return S_branch_on(holds);
  }
  const IV a = SvIVX(left), b = SvIVX(right);
  QN_stack_sp = sp - 2;
  return S_branch_on(S_holds(rel, (a > b) - (a < b)));
}

// `$n < 2 ? ...`, `while ($i < $max)`: the same comparison of a plain
// lexical with a constant or another plain lexical, run in the left
// lexical's op (the peephole pass chose this run function). Anything but
// two plain integers pushes both operands and takes the comparison's own
// step.
template <S_relation rel, fused_right right_kind>
static inline OP *S_lexical_branch_on(const OP *right_op, bool holds) {
  const LOGOP *const branch = (const LOGOP *)right_op->op_next->op_next;
  if (branch->op_type == OP_COND_EXPR) return holds ? branch->op_other : branch->op_next;
  // Without room for the value an `and` or `or` may leave, the general
  // step grows the stack (nothing was done yet but the probes, which are
  // not repeated).
  if (UNLIKELY(QN_stack_max - QN_stack_sp < 1)) return fused_general_step<right_kind>();
  return logop_branch(branch, holds, holds ? &QN_sv_yes : &QN_sv_no);
}

// Two plain numbers that are not both plain integers, out of line so that
// the integer path saves no registers.
template <S_relation rel, fused_right right_kind>
[[gnu::noinline]] static OP *S_lexical_relation_numbers(void) {
  const OP *const right_op = QN_op->op_sibling;
  SV *const left = QN_curpad[QN_op->op_targ];
  SV *const right = right_kind == fused_right::lexical ? QN_curpad[right_op->op_targ] : cSVOPx(right_op)->op_sv;
  if (!S_plain_numbers(left, right)) return fused_general_step<right_kind>();
  return S_lexical_branch_on<rel, right_kind>(right_op, S_relation_holds(rel, left, right));
}

template <S_relation rel, fused_right right_kind>
static inline OP *S_lexical_relation_branch(void) {
  const OP *const right_op = QN_op->op_sibling;
  SV *const left = QN_curpad[QN_op->op_targ];
  SV *const right = right_kind == fused_right::lexical ? QN_curpad[right_op->op_targ] : cSVOPx(right_op)->op_sv;
  if (UNLIKELY(!fused_plain_integers<right_kind>(left, right))) {
    bool holds;
    if (!left || !S_numbers_relation<rel>(left, right, &holds)) return S_lexical_relation_numbers<rel, right_kind>();
    return S_lexical_branch_on<rel, right_kind>(right_op, holds);
  }
  const IV a = SvIVX(left), b = SvIVX(right);
  const bool holds = rel == S_LT ? a < b : rel == S_GT ? a > b : rel == S_LE ? a <= b
                   : rel == S_GE ? a >= b : rel == S_EQ ? a == b : a != b;
  return S_lexical_branch_on<rel, right_kind>(right_op, holds);
}

#define S_LEXICAL_RELATION_BRANCH(name, rel)                                                                   \
  extern "C" OP *Quon_pp_padsv_const_##name##_branch(void) { return S_lexical_relation_branch<rel, fused_right::constant>(); } \
  extern "C" OP *Quon_pp_padsv_int_##name##_branch(void) { return S_lexical_relation_branch<rel, fused_right::integer>(); }   \
  extern "C" OP *Quon_pp_padsv_padsv_##name##_branch(void) { return S_lexical_relation_branch<rel, fused_right::lexical>(); }
S_LEXICAL_RELATION_BRANCH(lt, S_LT)
S_LEXICAL_RELATION_BRANCH(gt, S_GT)
S_LEXICAL_RELATION_BRANCH(le, S_LE)
S_LEXICAL_RELATION_BRANCH(ge, S_GE)
S_LEXICAL_RELATION_BRANCH(eq, S_EQ)
S_LEXICAL_RELATION_BRANCH(ne, S_NE)
#undef S_LEXICAL_RELATION_BRANCH

// `$zr * $zr + $zi * $zi > 4.0`, `$x * 1.5 > $y`: the comparison with a
// plain lexical or a constant as its right operand and its left one on the
// stack, run in the right operand's op, where the conditional, `and` or
// `or` after it tests it (the peephole pass chose this run function). Two
// plain numbers branch at once, the left operand popped; anything else
// pushes the right operand and takes the comparison's own branching step.
template <S_relation rel, fused_right right_kind>
static inline OP *S_right_operand_relation_branch(void) {
  const OP *const right_op = QN_op;
  SV **const sp = QN_stack_sp;
  SV *const left = *sp;
  SV *const right = right_operand_value<right_kind>(right_op);
  bool holds;
  if (LIKELY(fused_plain_integers<right_kind>(left, right))) {
    const IV a = SvIVX(left), b = SvIVX(right);
    holds = S_holds(rel, (a > b) - (a < b));
  } else if (!left || !S_numbers_relation<rel>(left, right, &holds)) {
    return Quon_right_operand_general(right);
  }
  QN_stack_sp = sp - 1;
  // The slot the left operand leaves takes the value an `and` or `or` may
  // leave.
  return logop_branch((const LOGOP *)right_op->op_next->op_next, holds, holds ? &QN_sv_yes : &QN_sv_no);
}

#define S_RIGHT_OPERAND_RELATION(name, rel)                                                                      \
  extern "C" OP *Quon_pp_right_const_##name##_branch(void) {                                                     \
    return S_right_operand_relation_branch<rel, fused_right::constant>();                                        \
  }                                                                                                              \
  extern "C" OP *Quon_pp_right_int_##name##_branch(void) { return S_right_operand_relation_branch<rel, fused_right::integer>(); } \
  extern "C" OP *Quon_pp_right_padsv_##name##_branch(void) { return S_right_operand_relation_branch<rel, fused_right::lexical>(); }
S_RIGHT_OPERAND_RELATION(lt, S_LT)
S_RIGHT_OPERAND_RELATION(gt, S_GT)
S_RIGHT_OPERAND_RELATION(le, S_LE)
S_RIGHT_OPERAND_RELATION(ge, S_GE)
S_RIGHT_OPERAND_RELATION(eq, S_EQ)
S_RIGHT_OPERAND_RELATION(ne, S_NE)
#undef S_RIGHT_OPERAND_RELATION

extern "C" OP *Quon_pp_lt_branch(void) { return S_relation_then_branch<S_LT, AMG_LT>(); }
extern "C" OP *Quon_pp_gt_branch(void) { return S_relation_then_branch<S_GT, AMG_GT>(); }
extern "C" OP *Quon_pp_le_branch(void) { return S_relation_then_branch<S_LE, AMG_LE>(); }
extern "C" OP *Quon_pp_ge_branch(void) { return S_relation_then_branch<S_GE, AMG_GE>(); }
extern "C" OP *Quon_pp_eq_branch(void) { return S_relation_then_branch<S_EQ, AMG_EQ>(); }
extern "C" OP *Quon_pp_ne_branch(void) { return S_relation_then_branch<S_NE, AMG_NE>(); }

extern "C" OP *Quon_pp_lt(void) { return S_numeric_relation<S_LT, AMG_LT>(); }
extern "C" OP *Quon_pp_gt(void) { return S_numeric_relation<S_GT, AMG_GT>(); }
extern "C" OP *Quon_pp_le(void) { return S_numeric_relation<S_LE, AMG_LE>(); }
extern "C" OP *Quon_pp_ge(void) { return S_numeric_relation<S_GE, AMG_GE>(); }
extern "C" OP *Quon_pp_eq(void) { return S_numeric_relation<S_EQ, AMG_EQ>(); }
extern "C" OP *Quon_pp_ne(void) { return S_numeric_relation<S_NE, AMG_NE>(); }

extern "C" OP *Quon_pp_ncmp(void) {
  SV **sp = QN_stack_sp;
  SV *left = sp[-1], *right = sp[0];
  int cmp;
  if (plain_integers(left, right)) {
    const IV a = SvIVX(left), b = SvIVX(right);
    cmp = (a > b) - (a < b);
  } else if (try_overload_binary(AMG_NCMP)) {
    return NORMAL;
  } else if (integer_probe(right) && integer_probe(left)) {
    cmp = S_compare_integers(left, right);
  } else {
    const NV b = float_of(right);
    const NV a = float_of(left);
    if (std::isnan(a) || std::isnan(b)) {
      sp[-1] = &QN_sv_undef;
      QN_stack_sp = sp - 1;
      return NORMAL;
    }
    cmp = (a > b) - (a < b);
  }
  SV *targ = op_target();
  target_setiv(targ, cmp);
  set_target(sp - 1, targ);
  QN_stack_sp = sp - 1;
  return NORMAL;
}

// ---- Shifts and bitwise operators ----

static inline bool S_use_integer(void) { return QN_op->op_private & OPpUSE_INTEGER; }
static inline IV S_signed_of(SV *sv, U32 flags) { return SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags(sv, flags); }
static inline UV S_unsigned_of(SV *sv, U32 flags) { return SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv_flags(sv, flags); }


static OP *S_shift(bool left_shift) {
  if (try_overload_binary(left_shift ? AMG_LSHIFT : AMG_RSHIFT)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_stacked_target(sp);
  // Only the low six bits of the count are used, as the machine does.
  const unsigned count = (unsigned)((UV)S_signed_of(sp[0], SV_GMAGIC) & 63);
  if (S_use_integer()) {
    const IV v = S_signed_of(sp[-1], SV_GMAGIC);
    Quon_sv_setiv(targ, left_shift ? (IV)((UV)v << count) : v >> count);
  } else {
    const UV v = S_unsigned_of(sp[-1], SV_GMAGIC);
    Quon_sv_setuv(targ, left_shift ? v << count : v >> count);
  }
  return finish_binary(sp, targ);
}

extern "C" OP *Quon_pp_left_shift(void) { return S_shift(true); }
extern "C" OP *Quon_pp_right_shift(void) { return S_shift(false); }

static inline bool S_numeric_operand(const SV *sv) { return SvFLAGS(sv) & (SVp_IOK | SVp_NOK); }

static OP *S_bitwise(I32 optype, int method) {
  if (try_overload_binary(method)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_stacked_target(sp);
  SV *left = sp[-1], *right = sp[0];
  SvGETMAGIC(left);
  SvGETMAGIC(right);
  if (S_numeric_operand(left) || S_numeric_operand(right)) {
    const bool left_counts = optype == OP_BIT_AND || Quon_left_operand_counts(left);
    if (S_use_integer()) {
      const IV a = left_counts ? S_signed_of(left, 0) : 0;
      const IV b = S_signed_of(right, 0);
      Quon_sv_setiv(targ, optype == OP_BIT_AND ? a & b : optype == OP_BIT_OR ? a | b : a ^ b);
    } else {
      const UV a = left_counts ? S_unsigned_of(left, 0) : 0;
      const UV b = S_unsigned_of(right, 0);
      Quon_sv_setuv(targ, optype == OP_BIT_AND ? a & b : optype == OP_BIT_OR ? a | b : a ^ b);
    }
  } else {
    Quon_do_vop(optype, targ, left, right);
  }
  return finish_binary(sp, targ);
}

extern "C" OP *Quon_pp_bit_and(void) { return S_bitwise(OP_BIT_AND, AMG_BAND); }

extern "C" OP *Quon_pp_bit_or(void) {
  const bool is_or = QN_op->op_type == OP_BIT_OR;
  return S_bitwise(is_or ? OP_BIT_OR : OP_BIT_XOR, is_or ? AMG_BOR : AMG_BXOR);
}

// The complement of character data: narrow results give a byte string,
// any wide character makes every character's complement wide. Code points
// are 32-bit, so the complement is taken in 32 bits.
static void S_complement_chars(SV *targ) {
  const U8 *s = (const U8 *)SvPVX(targ);
  const U8 *const send = s + SvCUR(targ);
  STRLEN chars = 0, wide = 0, needed = 0;
  for (const U8 *p = s; p < send;) {
    STRLEN len;
    const UV c = Quon_utf8n_to_uvuni(p, (STRLEN)(send - p), &len, 0x69);
    if (len == 0) len = 1;
    p += len;
    chars++;
    if (c > 0xff) wide++;
    needed += UNISKIP((UV)(U32)~c);
  }
  char *buf;
  STRLEN out = 0;
  if (!wide) {
    Newx(buf, chars + 1, char);
    for (const U8 *p = s; p < send;) {
      STRLEN len;
      const UV c = Quon_utf8n_to_uvuni(p, (STRLEN)(send - p), &len, 0x69);
      p += len ? len : 1;
      buf[out++] = (char)(~c & 0xff);
    }
  } else {
    Newx(buf, needed + 1, char);
    for (const U8 *p = s; p < send;) {
      STRLEN len;
      const UV c = Quon_utf8n_to_uvuni(p, (STRLEN)(send - p), &len, 0x69);
      p += len ? len : 1;
      U8 *const d = Quon_uvchr_to_utf8_flags((U8 *)buf + out, (UV)(U32)~c, 0xf);
      out = (STRLEN)((char *)d - buf);
    }
  }
  buf[out] = '\0';
  Quon_sv_usepvn_flags(targ, buf, out, SV_HAS_TRAILING_NUL);
  if (wide)
    SvUTF8_on(targ);
  else
    SvUTF8_off(targ);
}

extern "C" OP *Quon_pp_complement(void) {
  if (Quon_try_overload_unary(AMG_COMPL)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *sv = *sp;
  SV *targ = op_target();
  SvGETMAGIC(sv);
  if (S_numeric_operand(sv)) {
    if (S_use_integer())
      Quon_sv_setiv(targ, ~S_signed_of(sv, 0));
    else
      Quon_sv_setuv(targ, ~S_unsigned_of(sv, 0));
    set_target(sp, targ);
    return NORMAL;
  }
  if (!SvPOK(sv)) (void)Quon_sv_2pv_flags(sv, nullptr, SV_CONST_RETURN);
  Quon_sv_setsv_flags(targ, sv, SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  if (!SvPOK(targ) || (SvFLAGS(targ) & (SVf_READONLY | SVf_FAKE | SVf_ROK))) {
    STRLEN len;
    (void)Quon_sv_pvn_force_flags(targ, &len, 0);
  }
  if (!SvUTF8(targ)) {
    U8 *p = (U8 *)SvPVX(targ);
    for (STRLEN i = 0, n = SvCUR(targ); i < n; i++) p[i] = (U8)(255 - p[i]);
  } else {
    S_complement_chars(targ);
  }
  set_target(sp, targ);
  return NORMAL;
}

// ---- The integer family ----

// Wrapping arithmetic on the two's-complement forms.
static inline IV S_wrap_add(IV a, IV b) { return (IV)((UV)a + (UV)b); }
static inline IV S_wrap_sub(IV a, IV b) { return (IV)((UV)a - (UV)b); }
static inline IV S_wrap_mul(IV a, IV b) { return (IV)((UV)a * (UV)b); }

enum S_int_op { S_I_MUL, S_I_DIV, S_I_MOD, S_I_ADD, S_I_SUB };

static const int S_int_method[] = {AMG_MULTIPLY, AMG_DIVIDE, AMG_MODULO, AMG_ADD, AMG_SUBTRACT};

static OP *S_integer_arith(S_int_op which) {
  if (try_overload_binary(S_int_method[which])) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_stacked_target(sp);
  const IV b = S_signed_of(sp[0], SV_GMAGIC);
  if (b == 0 && which == S_I_DIV) Quon_die("Illegal division by zero");
  if (b == 0 && which == S_I_MOD) Quon_die("Illegal modulus zero");
  const bool left_counts = (which != S_I_ADD && which != S_I_SUB) || Quon_left_operand_counts(sp[-1]);
  const IV a = left_counts ? S_signed_of(sp[-1], SV_GMAGIC) : 0;
  IV r = 0;
  switch (which) {
    case S_I_MUL:
      r = S_wrap_mul(a, b);
      break;
    case S_I_DIV:
      r = b == -1 ? S_wrap_sub(0, a) : a / b;
      break;
    case S_I_MOD:
      r = b == -1 ? 0 : a % b;
      break;
    case S_I_ADD:
      r = S_wrap_add(a, b);
      break;
    case S_I_SUB:
      r = S_wrap_sub(a, b);
      break;
  }
  Quon_sv_setiv(targ, r);
  return finish_binary(sp, targ);
}

extern "C" OP *Quon_pp_i_multiply(void) { return S_integer_arith(S_I_MUL); }
extern "C" OP *Quon_pp_i_divide(void) { return S_integer_arith(S_I_DIV); }
extern "C" OP *Quon_pp_i_modulo(void) { return S_integer_arith(S_I_MOD); }
extern "C" OP *Quon_pp_i_add(void) { return S_integer_arith(S_I_ADD); }
extern "C" OP *Quon_pp_i_subtract(void) { return S_integer_arith(S_I_SUB); }

static OP *S_integer_relation(S_relation rel, int method) {
  if (try_overload_binary_direct(method)) return NORMAL;
  SV **sp = QN_stack_sp;
  const IV b = S_signed_of(sp[0], SV_GMAGIC);
  const IV a = S_signed_of(sp[-1], SV_GMAGIC);
  sp[-1] = S_holds(rel, (a > b) - (a < b)) ? &QN_sv_yes : &QN_sv_no;
  QN_stack_sp = sp - 1;
  return NORMAL;
}

extern "C" OP *Quon_pp_i_lt(void) { return S_integer_relation(S_LT, AMG_LT); }
extern "C" OP *Quon_pp_i_gt(void) { return S_integer_relation(S_GT, AMG_GT); }
extern "C" OP *Quon_pp_i_le(void) { return S_integer_relation(S_LE, AMG_LE); }
extern "C" OP *Quon_pp_i_ge(void) { return S_integer_relation(S_GE, AMG_GE); }
extern "C" OP *Quon_pp_i_eq(void) { return S_integer_relation(S_EQ, AMG_EQ); }
extern "C" OP *Quon_pp_i_ne(void) { return S_integer_relation(S_NE, AMG_NE); }

extern "C" OP *Quon_pp_i_ncmp(void) {
  if (try_overload_binary(AMG_NCMP)) return NORMAL;
  SV **sp = QN_stack_sp;
  const IV b = S_signed_of(sp[0], SV_GMAGIC);
  const IV a = S_signed_of(sp[-1], SV_GMAGIC);
  SV *targ = op_target();
  Quon_sv_setiv(targ, (a > b) - (a < b));
  return finish_binary(sp, targ);
}

extern "C" OP *Quon_pp_i_negate(void) {
  if (Quon_try_overload_unary(AMG_NEG)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *targ = op_target();
  Quon_sv_setiv(targ, S_wrap_sub(0, S_signed_of(*sp, SV_GMAGIC)));
  set_target(sp, targ);
  return NORMAL;
}
