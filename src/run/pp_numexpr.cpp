// The numeric expression statement: `$zi = 2.0 * $zr * $zi + $ci;`,
// `my $t = $i * 2 * $j + $k;` as one step of the statement op. Such a
// statement is otherwise a step per operator (the fused lexical and
// constant steps), each paying for its dispatch, its flag tests and the
// store of its value into a target that only the next step reads; here
// the chain of operators is worked out with the value so far kept in
// registers. The step takes a left-deep chain of + - * / whose right
// operands are plain lexicals or constants, three operators or more
// (the fused steps of one or two cost no more), assigned to a plain
// lexical.
//
// It goes on only while every operand is a plain number (S_plain_leaf)
// and every result follows the operators' fast rules (no integer
// overflow, no zero divisor or divisor of -1, no double beyond the range
// where every integer is one), applying the operators' own rules (the
// shared helpers of run/pp_arith.h), with each operand probed for its
// integer form in the order the operators probe it, so the flags cached
// on the variables are the ones the operators leave. Anything else gives
// up before storing a thing and runs the statement's ops one by one,
// which repeat the probes made so far (a probe that settled answers again
// from the flags) and give every warning, overload and conversion as
// before.
#include <vector>

#include "quon.h"
#include "run/internal.h"
#include "run/pp_arith.h"
#include "run/pp_numexpr.h"

// An operand's integer and double fields are read only after its kind
// says they were written, which gcc cannot follow.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

// The most ops of a chain the step takes on.
constexpr size_t kMaxOps = 24;

// An operand: a variable or constant not yet probed (sv), or a value
// worked out here, an integer or a double.
struct operand {
  SV *sv;
  IV iv;
  NV nv;
  bool integer;
};

// A defined number with no conversion to run first, as plain_number,
// which the operator's probes and floating values then settle.
inline bool S_plain_leaf(const operand &x) { return !x.sv || plain_number(x.sv); }

// The operator's integer probe of an operand: 1 when it counts as an
// integer (x.iv then holds it), 0 when not, -1 when only the general
// conversion can tell (nothing changed). A value worked out here stands
// for the operator's target, a double with nothing cached.
inline int S_probe(operand &x) {
  if (x.sv) {
    const int r = leaf_integer_probe(x.sv);
    if (r > 0) x.iv = SvIVX(x.sv);
    return r;
  }
  if (x.integer) return 1;
  return double_integer_form(x.nv, &x.iv);
}

// The floating value of an operand the probe has seen.
inline NV S_float(const operand &x) {
  if (x.sv) return plain_float_of(x.sv);
  return x.integer ? (NV)x.iv : x.nv;
}

inline void S_set_integer(operand &x, IV iv) {
  x.sv = nullptr;
  x.iv = iv;
  x.integer = true;
}
inline void S_set_double(operand &x, NV nv) {
  x.sv = nullptr;
  x.nv = nv;
  x.integer = false;
}

// + - *: the right operand probed first, the left one only when the right
// is an integer; two integers give an integer unless it overflows (which
// the operator's own step settles), anything else a double.
template <arith_op kind>
inline bool S_arith(operand &l, operand &r) {
  if (!S_plain_leaf(l) || !S_plain_leaf(r)) return false;
  const int ri = S_probe(r);
  if (ri < 0) return false;
  if (ri) {
    const int li = S_probe(l);
    if (li < 0) return false;
    if (li) {
      IV result;
      if (arith_overflows<kind>(l.iv, r.iv, &result)) return false;
      S_set_integer(l, result);
      return true;
    }
  }
  const NV rv = S_float(r);
  S_set_double(l, arith_float<kind>(S_float(l), rv));
  return true;
}

// / with the probes in the same order.
inline bool S_divide(operand &l, operand &r) {
  if (!S_plain_leaf(l) || !S_plain_leaf(r)) return false;
  const int ri = S_probe(r);
  if (ri < 0) return false;
  IV iq;
  NV nq;
  int settled;
  if (ri) {
    const int li = S_probe(l);
    if (li < 0) return false;
    if (li) {
      settled = integer_quotient(l.iv, r.iv, &iq, &nq);
      if (settled == 1) {
        S_set_integer(l, iq);
        return true;
      }
      if (!settled) return false;
      S_set_double(l, nq);
      return true;
    }
  }
  if (!float_quotient([&l] { return S_float(l); }, S_float(r), &nq)) return false;
  S_set_double(l, nq);
  return true;
}

// The worked-out value into a target that takes it as it is.
inline void S_put(SV *targ, const operand &x) {
  if (x.integer)
    plain_store_iv(targ, x.iv);
  else
    plain_store_nv(targ, x.nv);
}

// The value into the assignment's plain lexical as the copy of the
// operator's target would leave it (a body that needs no upgrade, no
// magic): false, changing nothing, for anything else.
inline bool S_copy_into(SV *targ, const operand &x) {
  const U32 tf = SvFLAGS(targ);
  if (tf & (SVf_THINKFIRST | SVf_OOK | SVs_GMG | SVs_SMG | SVs_RMG)) return false;
  const U32 type = tf & SVTYPEMASK;
  if (x.integer ? !(type == SVt_IV || type == SVt_PVIV || type == SVt_PVNV) : !(type == SVt_NV || type == SVt_PVNV))
    return false;
  S_put(targ, x);
  return true;
}

// The value into the operator's own target (the lexical of `$x = A op B`),
// as the operator stores it.
inline bool S_store_into(SV *targ, const operand &x) {
  if (!plain_result_target(targ, x.integer ? IV_SLOT_TYPES : NV_SLOT_TYPES)) return false;
  S_put(targ, x);
  return true;
}

// A leaf of the tree: its variable or constant (null for an empty pad
// slot).
inline SV *S_leaf(const OP *kid, SV **pad) {
  return kid->op_type == OP_CONST ? cSVOPx(kid)->op_sv : pad[kid->op_targ];
}

// The statement's chain of operators, each with a leaf as its right
// operand and the one before it (or a leaf, for the first) as its left:
// the thread runs leaf, leaf, operator, then leaf, operator up to the
// last one, root. The value so far stays in registers.
inline bool S_evaluate(const OP *first, const OP *root, operand *result) {
  SV **const pad = QN_curpad;
  operand acc;
  if (!(acc.sv = S_leaf(first, pad))) return false;
  const OP *o = first->op_next->op_next;
  for (;;) {
    operand r;
    if (!(r.sv = S_leaf(cBINOPx(o)->op_last, pad))) return false;
    switch (o->op_type) {
      case OP_ADD:
        if (!S_arith<arith_op::add>(acc, r)) return false;
        break;
      case OP_SUBTRACT:
        if (!S_arith<arith_op::subtract>(acc, r)) return false;
        break;
      case OP_MULTIPLY:
        if (!S_arith<arith_op::multiply>(acc, r)) return false;
        break;
      default:
        if (!S_divide(acc, r)) return false;
        break;
    }
    if (o == root) break;
    o = o->op_next->op_next;
  }
  *result = acc;
  return true;
}

// ---- The peephole side ----

bool S_leaf_op(const OP *o) {
  if (o->op_type == OP_CONST) return !(o->op_private & OPpCONST_STRICT) && cSVOPx(o)->op_sv;
  return o->op_type == OP_PADSV && !(o->op_flags & OPf_MOD) &&
         !(o->op_private & (OPpLVAL_INTRO | OPpDEREF | OPpPAD_STATE));
}

// The chain's ops in the order they run (operands first), or false when
// it is not a chain of + - * / the step can take: the right operand of
// each a leaf, the left one a leaf or the operator before. Only the top
// operator may put its value into a lexical of its own.
bool S_collect(OP *o, bool top, std::vector<OP *> &order) {
  if (order.size() >= kMaxOps) return false;
  if (S_leaf_op(o)) {
    order.push_back(o);
    return true;
  }
  if (o->op_type != OP_ADD && o->op_type != OP_SUBTRACT && o->op_type != OP_MULTIPLY && o->op_type != OP_DIVIDE)
    return false;
  if (o->op_ppaddr != QN_ppaddr[o->op_type] || !(o->op_flags & OPf_KIDS) || (o->op_flags & OPf_STACKED) ||
      !o->op_targ || (!top && (o->op_private & OPpTARGET_MY)))
    return false;
  OP *const first = cBINOPx(o)->op_first;
  OP *const second = first->op_sibling;
  if (!second || second->op_sibling || cBINOPx(o)->op_last != second || !S_leaf_op(second) ||
      !S_collect(first, false, order))
    return false;
  order.push_back(second);
  order.push_back(o);
  return true;
}

}  // namespace

// The statement op's work, then the chain; the statement's ops when the
// step gives up.
extern "C" OP *Quon_pp_nextstate_numexpr(void) {
  const OP *const self = QN_op;
  begin_statement(self);
  const OP *const stmt = self->op_sibling;
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1 || QN_tainting)) return self->op_next;
  const bool assign = stmt->op_type == OP_SASSIGN;
  const OP *const stop = assign ? cBINOPx(stmt)->op_last : stmt->op_next;
  operand value;
  if (!S_evaluate(self->op_next, assign ? cBINOPx(stmt)->op_first : stmt, &value)) return self->op_next;
  SV *targ;
  if (assign) {
    SV **const slot = &QN_curpad[stop->op_targ];
    const bool intro = stop->op_private & OPpLVAL_INTRO;
    const I32 ix = QN_savestack_ix;
    if (UNLIKELY(intro && ix + 2 > QN_savestack_max) || !S_copy_into(*slot, value)) return self->op_next;
    // `my $x = ...`: cleared at scope exit, as the lexical's own step
    // schedules it.
    if (intro) push_clear_lexical(slot, ix);
    targ = *slot;
  } else {
    targ = QN_curpad[stmt->op_targ];
    if (!S_store_into(targ, value)) return self->op_next;
  }
  sp[1] = targ;
  QN_stack_sp = sp + 1;
  return stmt->op_next;
}

// `$x = A op B op C op D;`, `my $x = ...;` take the numeric expression
// step in their statement op when the statement's thread is exactly the
// chain's ops in the order they run, nothing between them.
extern "C" void Quon_try_numexpr_statement(OP *nextstate) {
  if (nextstate->op_ppaddr != Quon_pp_nextstate) return;
  OP *const stmt = nextstate->op_sibling;
  if (!stmt) return;
  std::vector<OP *> order;
  if (stmt->op_type == OP_SASSIGN) {
    if (stmt->op_ppaddr != Quon_pp_sassign || (stmt->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV)) ||
        !(stmt->op_flags & OPf_KIDS))
      return;
    OP *const value = cBINOPx(stmt)->op_first;
    OP *const target = cBINOPx(stmt)->op_last;
    if (!value || value->op_sibling != target || target->op_type != OP_PADSV || !(target->op_flags & OPf_MOD) ||
        (target->op_private & ~OPpLVAL_INTRO))
      return;
    if (!S_collect(value, false, order)) return;
    order.push_back(target);
    order.push_back(stmt);
  } else {
    if (!(stmt->op_private & OPpTARGET_MY)) return;
    if (!S_collect(stmt, true, order)) return;
  }
  // One or two operators (three or five ops) cost no more as their own
  // fused steps.
  const size_t chain = order.size() - (stmt->op_type == OP_SASSIGN ? 2 : 0);
  if (chain < 7) return;
  OP *o = nextstate->op_next;
  for (OP *expected : order) {
    if (o != expected) return;
    o = o->op_next;
  }
  if (!stmt->op_next) return;
  nextstate->op_ppaddr = Quon_pp_nextstate_numexpr;
}
