// The peephole optimiser: one walk along a finished thread that skips null
// ops and rewrites short op sequences into cheaper ones; and the names and
// descriptions of custom ops.
#include <vector>

#include "quon.h"
#include "run/pp_numexpr.h"

static inline OP *S_first(const OP *o) { return (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr; }
static inline OP *S_last(const OP *o) { return (o->op_flags & OPf_KIDS) ? cLISTOPx(o)->op_last : nullptr; }
static inline void S_retype(OP *o, unsigned type) {
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
}
static inline bool S_was(const OP *o, unsigned type) { return o->op_type == OP_NULL && o->op_targ == type; }

// Advances past null ops along the thread.
static OP *S_skip_nulls(OP *o) {
  while (o && o->op_type == OP_NULL && o->op_next) o = o->op_next;
  return o;
}

// "$a[3]": a constant subscript of a named or lexical array.
static void S_try_aelemfast(OP *o) {
  OP *rv2av = nullptr;
  OP *pop = o->op_next;
  if (o->op_type == OP_GV) {
    rv2av = o->op_next;
    if (!rv2av || rv2av->op_type != OP_RV2AV) return;
    pop = rv2av->op_next;
  }
  if (!pop || pop->op_type != OP_CONST) return;
  OP *aelem = pop->op_next;
  if (!aelem || aelem->op_type != OP_AELEM || (aelem->op_private & 0xf8)) return;
  SV *index_sv = cSVOPx(pop)->op_sv;
  const IV i = SvIV(index_sv) - Quon_array_base();
  if (i < 0 || i > 255) return;
  if (pop->op_private & OPpCONST_STRICT) Quon_no_bareword_allowed(pop);
  if (rv2av) Quon_op_null(rv2av);
  Quon_op_null(aelem);
  Quon_op_null(pop);
  o->op_flags |= aelem->op_flags & OPf_MOD;
  o->op_next = aelem->op_next;
  const bool lexical = o->op_type == OP_PADAV;
  S_retype(o, OP_AELEMFAST);
  o->op_private = (U8)i;
  if (lexical)
    o->op_flags |= OPf_SPECIAL;
  else
    (void)GvAVn((GV *)cSVOPx(o)->op_sv);
  if (!(o->op_flags & OPf_MOD)) o->op_ppaddr = Quon_pp_aelemfast_rvalue;
}

// A fused step runs the ops of the thread from its own op to `last` at
// once and then continues after `last`. The thread itself stays as it is,
// so whatever follows it in execution order (dumps, profilers, coverage)
// still meets every op; the step's run function jumps past the ones it
// did. The ops it covers count as visited here, as their op does.
static OP *S_fused_run(OP *from, OP *last) {
  for (OP *o = from;; o = o->op_next) {
    o->op_opt = 1;
    if (o == last) break;
  }
  return last;
}

// `my $x = shift;` on @_: gv rv2av shift padsv sassign run as one step in
// the glob op, which goes on in the padsv's (the padsv's step, should a
// run start there, does the rest alone). The glob op stays first, so a
// branch that jumps to the start of the statement finds it unchanged.
// Returns the last op of the fused run, or null.
static OP *S_try_padsv_shift(OP *gv) {
  if ((GV *)cSVOPx(gv)->op_sv != QN_defgv) return nullptr;
  OP *rv2av = gv->op_next;
  if (!rv2av || rv2av->op_type != OP_RV2AV || S_first(rv2av) != gv || !(rv2av->op_flags & OPf_REF) ||
      (rv2av->op_private & OPpLVAL_INTRO))
    return nullptr;
  OP *shift = rv2av->op_next;
  if (!shift || shift->op_type != OP_SHIFT || S_first(shift) != rv2av) return nullptr;
  OP *padsv = shift->op_next;
  if (!padsv || padsv->op_type != OP_PADSV || (padsv->op_private & (OPpDEREF | OPpPAD_STATE)) ||
      !(padsv->op_flags & OPf_MOD))
    return nullptr;
  OP *sassign = padsv->op_next;
  if (!sassign || sassign->op_type != OP_SASSIGN || S_first(sassign) != shift || S_last(sassign) != padsv ||
      (sassign->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV)))
    return nullptr;
  padsv->op_ppaddr = Quon_pp_padsv_shift;
  gv->op_ppaddr = Quon_pp_gv_padsv_shift;
  // A sub's call recognizes its first statement by its statement op.
  OP *const start = (OP *)QN_curcop;
  if (start && start->op_type == OP_NEXTSTATE && start->op_next == gv && start->op_ppaddr == Quon_pp_nextstate)
    start->op_ppaddr = Quon_pp_nextstate_shift;
  return S_fused_run(gv, sassign);
}

// `my ($a, $b, ...) = @_;` in void context: gv rv2av pushmark padsv...
// aassign run as one step in the glob op, which goes on in the left
// list's pushmark (whose step, should a run start there, does the rest
// alone; the right list's pushmark stays before the glob op). Returns the
// last op of the fused run, or null.
static OP *S_try_lexicals_from_args(OP *gv) {
  if ((GV *)cSVOPx(gv)->op_sv != QN_defgv) return nullptr;
  OP *rv2av = gv->op_next;
  if (!rv2av || rv2av->op_type != OP_RV2AV || S_first(rv2av) != gv ||
      (rv2av->op_flags & (OPf_REF | OPf_MOD)) || (rv2av->op_private & OPpLVAL_INTRO))
    return nullptr;
  OP *mark = S_skip_nulls(rv2av->op_next);
  if (!mark || mark->op_type != OP_PUSHMARK || !mark->op_sibling) return nullptr;
  OP *last = mark;
  for (OP *kid = mark->op_sibling; kid; kid = kid->op_sibling) {
    if (kid->op_type != OP_PADSV || S_skip_nulls(last->op_next) != kid ||
        (kid->op_private & (OPpLVAL_INTRO | OPpDEREF | OPpPAD_STATE)) != OPpLVAL_INTRO)
      return nullptr;
    last = kid;
  }
  OP *aassign = S_skip_nulls(last->op_next);
  if (!aassign || aassign->op_type != OP_AASSIGN || (aassign->op_flags & OPf_WANT) != OPf_WANT_VOID ||
      (aassign->op_private & OPpASSIGN_COMMON))
    return nullptr;
  OP *right = S_first(aassign), *left = S_last(aassign);
  if (!right || !left || S_first(left) != mark || S_first(right) == nullptr ||
      S_first(right)->op_type != OP_PUSHMARK || S_first(right)->op_sibling != rv2av || rv2av->op_sibling)
    return nullptr;
  // The null ops in between leave the thread, as the walk would take them
  // out had it passed them.
  rv2av->op_next = mark;
  for (OP *kid = mark; kid != last; kid = kid->op_sibling) kid->op_next = kid->op_sibling;
  last->op_next = aassign;
  gv->op_ppaddr = Quon_pp_gv_lexicals_from_args;
  mark->op_ppaddr = Quon_pp_lexicals_from_args;
  // A sub's call recognizes its first statement by its statement op.
  OP *const start = (OP *)QN_curcop;
  if (start && start->op_type == OP_NEXTSTATE && start->op_ppaddr == Quon_pp_nextstate &&
      start->op_next == S_first(right) && S_first(right)->op_next == gv)
    start->op_ppaddr = Quon_pp_nextstate_lexicals;
  return S_fused_run(gv, aassign);
}

// "$n - 1", "$i < $max": a plain lexical (no introduction, lvalue use or
// dereference) and then a constant or another plain lexical as the two
// operands of an arithmetic or comparison op become one step run in the
// left lexical's op. The right operand is reached only from the left one,
// so no branch enters the skipped ops; a branch to the left lexical runs
// the whole step.
// A fused lexical-operand step (either form) and the forms of it that
// settle the common cases themselves, for one operator.
struct S_lexical_step {
  OP *(*plain)(void);
  OP *(*with_const)(void);
  OP *(*with_integer)(void);
  OP *(*with_lexical)(void);
};

// A constant that is and stays a plain integer.
static bool S_plain_integer_constant(const OP *o) {
  const SV *const sv = cSVOPx(o)->op_sv;
  return sv && SvREADONLY(sv) &&
         (SvFLAGS(sv) & (SVf_IOK | SVf_ROK | SVs_GMG | SVs_SMG | SVs_RMG | SVf_IVisUV)) == SVf_IOK;
}

// The fused lexical-operand step of `op`'s left operand moves to the form
// that does the operator's work itself (while the operator runs its usual
// step).
static void S_settle_lexical_step(const OP *op, const S_lexical_step &step) {
  OP *const left = S_first(op);
  if (!left || left->op_type != OP_PADSV || op->op_ppaddr != step.plain) return;
  if (left->op_ppaddr == Quon_pp_padsv_const_binop)
    left->op_ppaddr = S_plain_integer_constant(left->op_sibling) ? step.with_integer : step.with_const;
  else if (left->op_ppaddr == Quon_pp_padsv_padsv_binop)
    left->op_ppaddr = step.with_lexical;
}

// `my $dx = EXPR;`, `$x = $r->[0];`: a plain lexical, introduced or not,
// assigned the value before it runs the assignment in its own op, which
// goes on after the assignment.
static void S_try_padsv_sassign(OP *o) {
  if (o->op_ppaddr != QN_ppaddr[OP_PADSV] || !(o->op_flags & OPf_MOD) || (o->op_private & ~OPpLVAL_INTRO)) return;
  OP *const assign = o->op_next;
  if (!assign || assign->op_type != OP_SASSIGN || assign->op_ppaddr != Quon_pp_sassign || S_last(assign) != o ||
      (assign->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV)) || !assign->op_next)
    return;
  o->op_ppaddr = Quon_pp_padsv_sassign;
}

// `$i++;`, `--$n`: a plain lexical (no my) stepped by the ++ or -- after it
// runs the step in its own op, which goes on after the operator.
static void S_try_padsv_step(OP *o) {
  if (o->op_ppaddr != QN_ppaddr[OP_PADSV] || !(o->op_flags & OPf_MOD) || o->op_private) return;
  OP *const step = o->op_next;
  if (!step || S_first(step) != o || !step->op_next) return;
  if (step->op_type == OP_PREINC && step->op_ppaddr == Quon_pp_preinc)
    o->op_ppaddr = Quon_pp_padsv_preinc;
  else if (step->op_type == OP_PREDEC && step->op_ppaddr == Quon_pp_predec)
    o->op_ppaddr = Quon_pp_padsv_predec;
}

// `return EXPR;` as a statement of its own: the mark its pushmark would
// make is where the statement starts, which the return finds itself, so
// the pushmark makes none.
static void S_try_return_at_floor(OP *nextstate) {
  OP *ret = nextstate->op_sibling;
  if (!ret || ret->op_type != OP_RETURN || ret->op_ppaddr != Quon_pp_return) return;
  OP *mark = S_first(ret);
  if (!mark || mark->op_type != OP_PUSHMARK || S_skip_nulls(nextstate->op_next) != mark || !mark->op_next) return;
  mark->op_ppaddr = Quon_pp_unused_mark;
  ret->op_ppaddr = Quon_pp_return_at_floor;
}

// `return EXPR if COND;`, `if (COND) { return EXPR }`, `... unless COND`:
// a statement that is an `and` or `or` whose other branch is a return (on
// its own or as a block's one statement). The branch is taken with the
// condition popped, so the stack is where the statement started, as for a
// return that starts its statement.
static void S_try_branch_return_at_floor(OP *nextstate) {
  OP *top = nextstate->op_sibling;
  if (top && top->op_type == OP_NULL && (top->op_flags & OPf_KIDS) && !S_first(top)->op_sibling) top = S_first(top);
  if (!top || (top->op_type != OP_AND && top->op_type != OP_OR)) return;
  OP *const cond = S_first(top);
  OP *ret = cond ? cond->op_sibling : nullptr;
  if (ret && (ret->op_type == OP_SCOPE || S_was(ret, OP_SCOPE))) {
    OP *const stmt = S_first(ret);
    ret = stmt && S_was(stmt, OP_NEXTSTATE) ? stmt->op_sibling : nullptr;
    if (ret && ret->op_sibling) return;
  }
  if (!ret || ret->op_type != OP_RETURN || ret->op_ppaddr != Quon_pp_return) return;
  OP *const mark = S_first(ret);
  if (!mark || mark->op_type != OP_PUSHMARK || S_skip_nulls(cLOGOPx(top)->op_other) != mark || !mark->op_next)
    return;
  mark->op_ppaddr = Quon_pp_unused_mark;
  ret->op_ppaddr = Quon_pp_return_at_floor;
}

static bool S_plain_lexical(const OP *o) {
  return o->op_type == OP_PADSV && !(o->op_flags & OPf_MOD) &&
         !(o->op_private & (OPpLVAL_INTRO | OPpDEREF | OPpPAD_STATE));
}

// `$zr * $zr - $zi * $zi + $cr`, `$x += 0.5`, `$t / 2 < $n`: a plain
// lexical or a constant as the right operand of an operator whose left
// operand is computed before it (a temporary, an element, the variable of
// an assignment form): the operator's step (its settled one: the branching
// form of a comparison) runs in the right operand's op. Whatever reaches
// the right operand has left the left one on the stack; the operator
// itself stays in the thread, and the step goes on after it.
static void S_try_right_operand(const OP *binop, const S_lexical_step &step) {
  OP *const left = S_first(binop);
  OP *const right = S_last(binop);
  if (binop->op_ppaddr != step.plain || !left || !right || left->op_sibling != right || right->op_next != binop ||
      right->op_ppaddr != QN_ppaddr[right->op_type])
    return;
  if (right->op_type == OP_CONST && !(right->op_private & OPpCONST_STRICT))
    right->op_ppaddr = S_plain_integer_constant(right) && step.with_integer ? step.with_integer : step.with_const;
  else if (S_plain_lexical(right))
    right->op_ppaddr = step.with_lexical;
}

// `$n < 2 ? ...`, `if ($i <= $max)`, `$x == 0 or ...`: a numeric
// comparison that only the conditional, `and` or `or` after it reads
// branches itself, without making the boolean that op would test.
static void S_try_relation_branch(OP *branch) {
  if (branch->op_type == OP_COND_EXPR ? branch->op_ppaddr != Quon_pp_cond_expr
      : branch->op_type == OP_AND     ? branch->op_ppaddr != Quon_pp_and
                                      : branch->op_ppaddr != Quon_pp_or)
    return;
  OP *cmp = S_first(branch);
  if (!cmp || S_skip_nulls(cmp->op_next) != branch || (cmp->op_flags & OPf_STACKED)) return;
  OP *(*fused)(void);
  OP *(*plain)(void);
  S_lexical_step lexical{}, right{};
  switch (cmp->op_type) {
    case OP_PADSV:
      // `$x ? ...`, `if ($x)`: a plain lexical tested the same way.
      if (!S_plain_lexical(cmp)) return;
      fused = Quon_pp_padsv_branch;
      plain = Quon_pp_padsv;
      break;
    case OP_DEFINED:
      if (cmp->op_next != branch) return;
      fused = Quon_pp_defined_branch;
      plain = Quon_pp_defined;
      break;
    case OP_RV2AV:
      // `@$r ? ...`: the count of an array deref, only for the conditional
      // (`and` and `or` may give the count itself).
      if (branch->op_type != OP_COND_EXPR || cmp->op_next != branch ||
          (cmp->op_flags & (OPf_REF | OPf_MOD | OPf_WANT)) != OPf_WANT_SCALAR ||
          (cmp->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB)))
        return;
      fused = Quon_pp_rv2av_branch;
      plain = Quon_pp_rv2av;
      break;
#define S_RELATION(type, name)                                                                  \
  case type:                                                                                    \
    fused = Quon_pp_##name##_branch;                                                            \
    plain = Quon_pp_##name;                                                                     \
    lexical = {plain, Quon_pp_padsv_const_##name##_branch, Quon_pp_padsv_int_##name##_branch,   \
               Quon_pp_padsv_padsv_##name##_branch};                                        \
    right = {fused, Quon_pp_right_const_##name##_branch, Quon_pp_right_int_##name##_branch,     \
             Quon_pp_right_padsv_##name##_branch};                                          \
    break;
    S_RELATION(OP_LT, lt)
    S_RELATION(OP_GT, gt)
    S_RELATION(OP_LE, le)
    S_RELATION(OP_GE, ge)
    S_RELATION(OP_EQ, eq)
    S_RELATION(OP_NE, ne)
#undef S_RELATION
    default: return;
  }
  if (cmp->op_ppaddr != plain) return;
  // `$n < 2 ? ...`: operands fused into the left lexical branch there.
  if (lexical.plain) S_settle_lexical_step(cmp, lexical);
  cmp->op_next = branch;
  cmp->op_ppaddr = fused;
  if (right.plain) S_try_right_operand(cmp, right);
  // `@$t ? ...` on a plain lexical: the lexical's op runs the fused step too.
  if (fused == Quon_pp_rv2av_branch) {
    OP *const padsv = S_first(cmp);
    if (padsv && padsv->op_next == cmp && S_plain_lexical(padsv) && padsv->op_ppaddr == QN_ppaddr[OP_PADSV])
      padsv->op_ppaddr = Quon_pp_padsv_rv2av_branch;
  }
}

// The op whose value a conditional, `and` or `or` tests when that op is
// not its first operand: `while ($i < $n && $x <= 4.0)` tests the value of
// the inner `and`, which is the comparison's whenever that runs, since the
// comparison goes on to the outer op itself. Down the last operands of
// inner `and`, `or` and `//` (and the null ops wrapping them); the caller
// checks that the op found goes on to the branching op.
static OP *S_tested_operand(const OP *branch) {
  OP *tested = S_first(branch);
  for (;;) {
    // A null op standing for a former scope or expression wraps the inner one.
    while (tested && tested->op_type == OP_NULL && (tested->op_flags & OPf_KIDS) && !S_first(tested)->op_sibling)
      tested = S_first(tested);
    if (!tested || (tested->op_type != OP_AND && tested->op_type != OP_OR && tested->op_type != OP_DOR) ||
        S_skip_nulls(tested->op_next) != branch || !S_first(tested))
      return tested;
    tested = S_first(tested)->op_sibling;
  }
}

// `while ($i < 50 && $tr + $ti <= 4.0)`, `if ($ok || $x * 2 > $y)`: a
// numeric comparison whose value the branching op tests through inner
// `and`s and `or`s, with a plain lexical or a constant on its right and a
// computed left operand: the right operand's op runs the comparison and the
// branch (the comparison keeps its own step, which a run that shows every
// op takes after the right operand's).
static void S_try_inner_relation_branch(const OP *branch) {
  if (branch->op_type == OP_COND_EXPR ? branch->op_ppaddr != Quon_pp_cond_expr
      : branch->op_type == OP_AND     ? branch->op_ppaddr != Quon_pp_and
                                      : branch->op_ppaddr != Quon_pp_or)
    return;
  OP *const cmp = S_tested_operand(branch);
  if (!cmp || cmp == S_first(branch) || cmp->op_next != branch || (cmp->op_flags & OPf_STACKED)) return;
  switch (cmp->op_type) {
#define S_INNER_RELATION(type, name)                                                                     \
  case type:                                                                                             \
    S_try_right_operand(cmp, {Quon_pp_##name, Quon_pp_right_const_##name##_branch,                       \
                              Quon_pp_right_int_##name##_branch, Quon_pp_right_padsv_##name##_branch}); \
    break;
    S_INNER_RELATION(OP_LT, lt)
    S_INNER_RELATION(OP_GT, gt)
    S_INNER_RELATION(OP_LE, le)
    S_INNER_RELATION(OP_GE, ge)
    S_INNER_RELATION(OP_EQ, eq)
    S_INNER_RELATION(OP_NE, ne)
#undef S_INNER_RELATION
    default: break;
  }
}

static bool S_fusable_binop(unsigned type) {
  switch (type) {
    case OP_ADD: case OP_SUBTRACT: case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULO:
    case OP_I_ADD: case OP_I_SUBTRACT: case OP_I_MULTIPLY: case OP_I_DIVIDE: case OP_I_MODULO:
    case OP_LT: case OP_GT: case OP_LE: case OP_GE: case OP_EQ: case OP_NE: case OP_NCMP:
    case OP_I_LT: case OP_I_GT: case OP_I_LE: case OP_I_GE: case OP_I_EQ: case OP_I_NE: case OP_I_NCMP:
    case OP_SEQ: case OP_SNE:
      return true;
    default:
      return false;
  }
}

// Returns the last op of the fused run (the operator), or null.
static OP *S_try_padsv_binop(OP *left) {
  if (!S_plain_lexical(left)) return nullptr;
  OP *right = left->op_sibling;
  if (!right || left->op_next != right || right->op_sibling) return nullptr;
  const bool constant = right->op_type == OP_CONST && !(right->op_private & OPpCONST_STRICT);
  if (!constant && !S_plain_lexical(right)) return nullptr;
  OP *binop = right->op_next;
  if (!binop || !S_fusable_binop(binop->op_type) || (binop->op_flags & OPf_STACKED) || S_first(binop) != left ||
      S_last(binop) != right)
    return nullptr;
  left->op_ppaddr = constant ? Quon_pp_padsv_const_binop : Quon_pp_padsv_padsv_binop;
  S_fused_run(left, binop);
  if (!binop->op_targ) return binop;  // the result goes into the operator's target
  switch (binop->op_type) {
    case OP_ADD: S_settle_lexical_step(binop, {Quon_pp_add, Quon_pp_padsv_const_add, Quon_pp_padsv_int_add, Quon_pp_padsv_padsv_add}); break;
    case OP_SUBTRACT:
      S_settle_lexical_step(binop, {Quon_pp_subtract, Quon_pp_padsv_const_subtract, Quon_pp_padsv_int_subtract,
                                   Quon_pp_padsv_padsv_subtract});
      break;
    case OP_MULTIPLY:
      S_settle_lexical_step(binop, {Quon_pp_multiply, Quon_pp_padsv_const_multiply, Quon_pp_padsv_int_multiply,
                                   Quon_pp_padsv_padsv_multiply});
      break;
    case OP_DIVIDE:
      S_settle_lexical_step(binop, {Quon_pp_divide, Quon_pp_padsv_const_divide, Quon_pp_padsv_const_divide,
                                   Quon_pp_padsv_padsv_divide});
      break;
    default: break;
  }
  return binop;
}

// `2.0 * $zr`, `1 - $t`: a constant and then a plain lexical as the two
// operands of + - or * become one step run in the constant's op, as for a
// lexical and a constant. Returns the operator, or null.
static OP *S_try_const_padsv_binop(OP *left) {
  OP *const right = left->op_sibling;
  if ((left->op_private & OPpCONST_STRICT) || left->op_ppaddr != QN_ppaddr[OP_CONST] || !right ||
      left->op_next != right || right->op_sibling || !S_plain_lexical(right) || right->op_ppaddr != QN_ppaddr[OP_PADSV])
    return nullptr;
  OP *const binop = right->op_next;
  OP *(*step)(void);
  switch (binop ? (unsigned)binop->op_type : (unsigned)OP_NULL) {
    case OP_ADD: step = Quon_pp_const_padsv_add; break;
    case OP_SUBTRACT: step = Quon_pp_const_padsv_subtract; break;
    case OP_MULTIPLY: step = Quon_pp_const_padsv_multiply; break;
    default: return nullptr;
  }
  if (!binop->op_targ || (binop->op_flags & OPf_STACKED) || S_first(binop) != left || S_last(binop) != right ||
      binop->op_ppaddr != QN_ppaddr[binop->op_type])
    return nullptr;
  // `return 2 * $n` keeps the operator's returning step.
  const OP *const after = binop->op_next ? S_skip_nulls(binop->op_next) : nullptr;
  if (after && after->op_ppaddr == Quon_pp_return_at_floor) return nullptr;
  left->op_ppaddr = step;
  return S_fused_run(left, binop);
}

// `f($x) + f($y)`, `f() < 3`: an operand call in scalar context whose value
// the operator only reads may return a plain scalar in its own target (one
// per pad depth, so recursion cannot overwrite a value still on the stack)
// instead of a new mortal. Not for a modified operand (`+=`'s left side).
static void S_mark_call_operand(OP *kid) {
  if (!kid || kid->op_type != OP_ENTERSUB || !kid->op_targ) return;
  if ((kid->op_flags & (OPf_WANT | OPf_MOD | OPf_REF)) != OPf_WANT_SCALAR) return;
  if (kid->op_private & (OPpLVAL_INTRO | OPpENTERSUB_INARGS)) return;
  kid->op_spare |= OPSPARE_RESULT_TO_TARGET;
}

// `$x = f()`, `if (f())`, `f() ? A : B`, `g() or next`: a call in scalar
// context whose value its consumer only tests, or copies before anything
// else runs that could call it again at this pad depth, may do the same.
// Its step says so (the spare bits stay as they were).
static void S_mark_call_result_read(OP *kid) {
  if (!kid || kid->op_type != OP_ENTERSUB || !kid->op_targ || (kid->op_spare & OPSPARE_RESULT_TO_TARGET)) return;
  if ((kid->op_flags & (OPf_WANT | OPf_MOD | OPf_REF)) != OPf_WANT_SCALAR) return;
  if (kid->op_private & (OPpLVAL_INTRO | OPpENTERSUB_INARGS)) return;
  if (kid->op_ppaddr == QN_ppaddr[OP_ENTERSUB])
    kid->op_ppaddr = Quon_pp_entersub_to_target;
  else if (kid->op_ppaddr == Quon_pp_entersub_owned)
    kid->op_ppaddr = Quon_pp_entersub_owned_to_target;
}

// The consumers above: an assignment's value (not a glob's sub), a
// condition, and `and`/`or` in void context, whose value goes nowhere.
static void S_mark_read_result(OP *o) {
  switch (o->op_type) {
    case OP_SASSIGN:
      if (!(o->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV))) S_mark_call_result_read(S_first(o));
      break;
    case OP_AND: case OP_OR: case OP_DOR:
      if ((o->op_flags & OPf_WANT) == OPf_WANT_VOID) S_mark_call_result_read(S_first(o));
      break;
    case OP_COND_EXPR: case OP_NOT:
      S_mark_call_result_read(S_first(o));
      break;
    default:
      break;
  }
}

static void S_mark_call_operands(OP *binop) {
  if (!S_fusable_binop(binop->op_type)) return;
  OP *first = S_first(binop), *last = S_last(binop);
  if (!(binop->op_flags & OPf_STACKED)) S_mark_call_operand(first);
  if (last != first) S_mark_call_operand(last);
}

// A plain element op with no `local` (nor, only read, a place that may be
// an lvalue sub's) whose index is a non-negative integer constant, which it
// stays.
static bool S_plain_const_aelem(const OP *aelem, const OP *index) {
  if (aelem->op_ppaddr != Quon_pp_aelem ||
      (aelem->op_private & (OPpLVAL_INTRO | ((aelem->op_flags & OPf_MOD) ? 0 : OPpMAYBE_LVSUB))))
    return false;
  const SV *const key = cSVOPx(index)->op_sv;
  return key && SvREADONLY(key) &&
         (SvFLAGS(key) & (SVf_IOK | SVf_NOK | SVf_IVisUV | SVf_ROK | SVs_GMG)) == SVf_IOK && SvIVX(key) >= 0;
}

// `$r->[0]`: the deref of an array for an element op and a constant index
// become one step in the deref op. Only the deref reaches the constant.
// Returns the last op of the fused run (the element op), or null.
static OP *S_try_rv2av_const_aelem(OP *rv2av) {
  if (!(rv2av->op_flags & OPf_REF) || (rv2av->op_private & OPpLVAL_INTRO)) return nullptr;
  OP *index = rv2av->op_sibling;
  if (!index || rv2av->op_next != index || index->op_type != OP_CONST || (index->op_private & OPpCONST_STRICT) ||
      index->op_sibling)
    return nullptr;
  OP *aelem = index->op_next;
  if (!aelem || aelem->op_type != OP_AELEM || S_first(aelem) != rv2av || S_last(aelem) != index) return nullptr;
  rv2av->op_ppaddr = S_plain_const_aelem(aelem, index) ? Quon_pp_rv2av_plain_const_aelem : Quon_pp_rv2av_const_aelem;
  return S_fused_run(rv2av, aelem);
}

// `$p->[0]` on a plain lexical (`my` or `state` is no operand): the
// lexical's op runs the fused deref and element step after it too, for a
// plain element op with no `local` (nor, only read, a place that may be an
// lvalue sub's) and a non-negative integer constant as the index. The deref
// is reached only from the lexical.
// A package array's glob (`$_[0][1]`) runs the fused step after it the same
// way.
static void S_try_padsv_const_aelem(OP *rv2av) {
  OP *const padsv = S_first(rv2av);
  if (!padsv || padsv->op_next != rv2av || rv2av->op_ppaddr != Quon_pp_rv2av_plain_const_aelem) return;
  const bool glob = padsv->op_type == OP_GV;
  if (glob ? padsv->op_ppaddr != QN_ppaddr[OP_GV]
           : padsv->op_type != OP_PADSV || padsv->op_ppaddr != QN_ppaddr[OP_PADSV] ||
                 (padsv->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)))
    return;
  padsv->op_ppaddr = glob ? Quon_pp_gv_const_aelem : Quon_pp_padsv_const_aelem;
}

// `$v->[$i]`, `$v->[$_]`: a plain lexical holding the reference, its deref
// as an operand, a plain lexical or package scalar read as the index and
// the element op (plain, with no `local`, nor, only read, a place that may
// be an lvalue sub's) run as one step in the first lexical's op. Each op
// after it is reached only from the one before.
static void S_try_padsv_var_aelem(OP *aelem) {
  if (aelem->op_ppaddr != Quon_pp_aelem ||
      (aelem->op_private & (OPpLVAL_INTRO | ((aelem->op_flags & OPf_MOD) ? 0 : OPpMAYBE_LVSUB))))
    return;
  OP *const rv2av = S_first(aelem);
  if (!rv2av || rv2av->op_type != OP_RV2AV || rv2av->op_ppaddr != Quon_pp_rv2xv_operand) return;
  OP *const padsv = S_first(rv2av);
  if (!padsv || padsv->op_type != OP_PADSV || padsv->op_next != rv2av || padsv->op_ppaddr != QN_ppaddr[OP_PADSV] ||
      (padsv->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)))
    return;
  // A package scalar's glob and deref became one op, which the nulled
  // deref still holds.
  OP *const index = rv2av->op_next;
  OP *const subscript = S_last(aelem);
  if (!index || index->op_next != aelem || index->op_ppaddr != QN_ppaddr[index->op_type] || !subscript ||
      (subscript != index && !(S_was(subscript, OP_RV2SV) && S_first(subscript) == index)))
    return;
  if (index->op_type == OP_PADSV ? !S_plain_lexical(index)
                                 : index->op_type != OP_GVSV || (index->op_private & OPpLVAL_INTRO))
    return;
  padsv->op_ppaddr = Quon_pp_padsv_var_aelem;
}

// `$r->{k}`, `$r->[$i]`: an array or hash deref as an operand, with no
// `local`, takes a plain reference's aggregate in line.
static void S_try_deref_operand(OP *o) {
  if (o->op_ppaddr != QN_ppaddr[o->op_type] || !(o->op_flags & OPf_REF) || (o->op_private & OPpLVAL_INTRO)) return;
  o->op_ppaddr = Quon_pp_rv2xv_operand;
}

// Ops that leave exactly one value whatever their context.
static bool S_single_value(const OP *o) {
  switch (o->op_type) {
    case OP_PADSV: case OP_CONST: case OP_GVSV: case OP_RV2SV: case OP_AELEM: case OP_AELEMFAST: case OP_HELEM:
    case OP_SREFGEN: case OP_ANONLIST: case OP_ANONHASH:
    case OP_ADD: case OP_SUBTRACT: case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULO: case OP_NEGATE:
    case OP_I_ADD: case OP_I_SUBTRACT: case OP_I_MULTIPLY: case OP_I_DIVIDE: case OP_I_MODULO: case OP_I_NEGATE:
    case OP_CONCAT: case OP_STRINGIFY:
      return true;
    default:
      return false;
  }
}

// `[]`, `{}`: a constructor of a new reference whose list is its pushmark
// alone runs in the pushmark op.
static void S_try_empty_anon(OP *mark) {
  OP *const anon = mark->op_next;
  if (mark->op_ppaddr != QN_ppaddr[OP_PUSHMARK] || mark->op_sibling || !anon ||
      (anon->op_type != OP_ANONLIST && anon->op_type != OP_ANONHASH) || anon->op_ppaddr != QN_ppaddr[anon->op_type] ||
      !(anon->op_flags & OPf_SPECIAL))
    return;
  OP *kid = S_first(anon);
  while (kid && kid != mark && kid->op_type == OP_NULL && !kid->op_sibling) kid = S_first(kid);
  if (kid == mark) mark->op_ppaddr = Quon_pp_empty_anon;
}

// `f($n - 1)`: a call by name with one single-valued argument finds its
// mark just below that argument, so the list's pushmark makes none. The
// glob op runs the call as a step of its own kind.
static bool S_try_single_arg_call(OP *mark) {
  OP *const arg = mark->op_sibling;
  if (!arg || !S_single_value(arg) || !mark->op_next) return false;
  OP *const cvop = arg->op_sibling;
  if (!cvop || cvop->op_sibling || !S_was(cvop, OP_RV2CV)) return false;
  OP *const gv = S_first(cvop);
  if (!gv || gv->op_type != OP_GV || gv->op_ppaddr != QN_ppaddr[OP_GV] || !gv->op_next) return false;
  OP *const call = S_skip_nulls(gv->op_next);
  if (!call || call->op_type != OP_ENTERSUB || !(call->op_flags & OPf_STACKED)) return false;
  OP *const list = S_first(call);
  if (list != mark && !(list && S_was(list, OP_LIST) && S_first(list) == mark)) return false;
  mark->op_ppaddr = Quon_pp_unused_mark;
  gv->op_next = call;
  gv->op_ppaddr = Quon_pp_gv_entersub_one;
  return true;
}

// An argument that the caller's pad or op tree holds while the call runs:
// a lexical, a constant, or the value of an arithmetic or string operator
// that leaves its result in its own target (not an assigning form, which
// leaves its left operand).
static bool S_owned_arg(const OP *o) {
  switch (o->op_type) {
    case OP_PADSV: case OP_CONST:
      return true;
    case OP_ADD: case OP_SUBTRACT: case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULO: case OP_NEGATE:
    case OP_I_ADD: case OP_I_SUBTRACT: case OP_I_MULTIPLY: case OP_I_DIVIDE: case OP_I_MODULO: case OP_I_NEGATE:
    case OP_CONCAT:
      return o->op_targ && !(o->op_flags & OPf_STACKED);
    default:
      return false;
  }
}

// A call whose arguments are all the caller's lexicals and constants, which
// its pad and op tree hold while the call runs: its steps need not keep
// the arguments alive for @_ (the glob op's too, where it runs the call).
static void S_try_owned_args_call(OP *call) {
  if (!(call->op_flags & OPf_STACKED) || call->op_ppaddr != QN_ppaddr[OP_ENTERSUB]) return;
  OP *const list = S_first(call);
  OP *const mark = list && S_was(list, OP_LIST) ? S_first(list) : list;
  if (!mark || mark->op_type != OP_PUSHMARK) return;
  OP *cvop = mark->op_sibling;
  if (!cvop) return;
  for (; cvop->op_sibling; cvop = cvop->op_sibling)
    if (!S_owned_arg(cvop)) return;
  call->op_ppaddr = Quon_pp_entersub_owned;
  OP *const gv = S_was(cvop, OP_RV2CV) ? S_first(cvop) : nullptr;
  if (!gv || gv->op_type != OP_GV || gv->op_next != call) return;
  if (gv->op_ppaddr == Quon_pp_gv_entersub)
    gv->op_ppaddr = Quon_pp_gv_entersub_owned;
  else if (gv->op_ppaddr == Quon_pp_gv_entersub_one)
    gv->op_ppaddr = Quon_pp_gv_entersub_one_owned;
}

// `return $x + $y;`: + - or * (not the `use integer` forms) giving a
// return that starts its statement its only value.
static void S_try_arith_return(OP *o) {
  OP *(*fused)(void);
  if (o->op_ppaddr == Quon_pp_add)
    fused = Quon_pp_add_return;
  else if (o->op_ppaddr == Quon_pp_subtract)
    fused = Quon_pp_subtract_return;
  else if (o->op_ppaddr == Quon_pp_multiply)
    fused = Quon_pp_multiply_return;
  else
    return;
  // Not `return $x = A + B`, whose operator writes into the lexical.
  if (!o->op_targ || (o->op_flags & OPf_STACKED) || (o->op_private & OPpTARGET_MY) || !o->op_next) return;
  OP *const ret = S_skip_nulls(o->op_next);
  if (ret && ret->op_type == OP_RETURN && ret->op_ppaddr == Quon_pp_return_at_floor) o->op_ppaddr = fused;
}

// `$x += 0.5`, `$n -= $k`: + - or * in assignment form on a plain lexical
// (no my), whose right operand's op runs the operator's step: the
// lexical's op runs that step too. The right operand is reached only from
// the lexical, and the step goes on in it when it does not settle the case.
static void S_try_lexical_assign_operand(const OP *binop) {
  static const struct {
    OP *(*right)(void);
    OP *(*lexical)(void);
  } steps[] = {
      {Quon_pp_right_const_add, Quon_pp_lexical_const_add_assign},
      {Quon_pp_right_int_add, Quon_pp_lexical_int_add_assign},
      {Quon_pp_right_padsv_add, Quon_pp_lexical_padsv_add_assign},
      {Quon_pp_right_const_subtract, Quon_pp_lexical_const_subtract_assign},
      {Quon_pp_right_int_subtract, Quon_pp_lexical_int_subtract_assign},
      {Quon_pp_right_padsv_subtract, Quon_pp_lexical_padsv_subtract_assign},
      {Quon_pp_right_const_multiply, Quon_pp_lexical_const_multiply_assign},
      {Quon_pp_right_int_multiply, Quon_pp_lexical_int_multiply_assign},
      {Quon_pp_right_padsv_multiply, Quon_pp_lexical_padsv_multiply_assign},
  };
  if ((binop->op_type != OP_ADD && binop->op_type != OP_SUBTRACT && binop->op_type != OP_MULTIPLY) ||
      !(binop->op_flags & OPf_STACKED))
    return;
  OP *const left = S_first(binop);
  const OP *const right = S_last(binop);
  if (!left || left->op_type != OP_PADSV || left->op_ppaddr != QN_ppaddr[OP_PADSV] ||
      !(left->op_flags & OPf_MOD) || left->op_private || left->op_next != right || left->op_sibling != right ||
      right->op_next != binop)
    return;
  for (const auto &step : steps)
    if (right->op_ppaddr == step.right) left->op_ppaddr = step.lexical;
}

// + - * / and % whose right operand is a plain lexical or a constant and
// whose left one is computed first.
static void S_try_right_arith_operand(const OP *o) {
  switch (o->op_type) {
    case OP_ADD:
      S_try_right_operand(o, {Quon_pp_add, Quon_pp_right_const_add, Quon_pp_right_int_add, Quon_pp_right_padsv_add});
      break;
    case OP_SUBTRACT:
      S_try_right_operand(o, {Quon_pp_subtract, Quon_pp_right_const_subtract, Quon_pp_right_int_subtract,
                              Quon_pp_right_padsv_subtract});
      break;
    case OP_MULTIPLY:
      S_try_right_operand(o, {Quon_pp_multiply, Quon_pp_right_const_multiply, Quon_pp_right_int_multiply,
                              Quon_pp_right_padsv_multiply});
      break;
    case OP_DIVIDE:
      S_try_right_operand(o, {Quon_pp_divide, Quon_pp_right_const_divide, nullptr, Quon_pp_right_padsv_divide});
      break;
    case OP_MODULO:
      S_try_right_operand(o, {Quon_pp_modulo, Quon_pp_right_const_modulo, Quon_pp_right_int_modulo,
                              Quon_pp_right_padsv_modulo});
      break;
    default:
      break;
  }
  S_try_lexical_assign_operand(o);
}

// Returns the last op of a fused run that starts at o, or null.
static void S_helem_case(OP *o);

// `$a->[1]`, `$a->{name}` only read, on a package scalar (the sort block's
// usual operands): gv rv2sv rv2av/rv2hv const aelem/helem run as one step
// in the glob op. The ops after the glob keep their own steps, which run
// when the step's fast path does not apply.
static void S_try_gv_deref_const_elem(OP *gv) {
  OP *const rv2sv = gv->op_next;
  if (!rv2sv || rv2sv->op_type != OP_RV2SV || S_first(rv2sv) != gv || gv->op_sibling ||
      (rv2sv->op_private & OPpLVAL_INTRO))
    return;
  const U8 deref = rv2sv->op_private & OPpDEREF;
  const bool array = deref == OPpDEREF_AV;
  if (!array && deref != OPpDEREF_HV) return;
  OP *const agg = rv2sv->op_next;
  if (!agg || agg->op_type != (array ? OP_RV2AV : OP_RV2HV) || S_first(agg) != rv2sv || !(agg->op_flags & OPf_REF) ||
      (agg->op_private & OPpLVAL_INTRO))
    return;
  OP *const sub = agg->op_next;
  if (!sub || sub != agg->op_sibling || sub->op_type != OP_CONST || (sub->op_private & OPpCONST_STRICT) ||
      sub->op_sibling)
    return;
  OP *const elem = sub->op_next;
  if (!elem || elem->op_type != (array ? OP_AELEM : OP_HELEM) || S_first(elem) != agg || S_last(elem) != sub ||
      (elem->op_flags & OPf_MOD) ||
      (elem->op_private & (OPpLVAL_INTRO | OPpLVAL_DEFER | OPpDEREF | OPpMAYBE_LVSUB)))
    return;
  SV *const key = cSVOPx(sub)->op_sv;
  if (!key || (SvFLAGS(key) & (SVs_GMG | SVf_ROK))) return;
  if (array) {
    if ((SvFLAGS(key) & (SVf_IOK | SVf_NOK | SVf_IVisUV)) != SVf_IOK || SvIVX(key) < 0) return;
    gv->op_ppaddr = Quon_pp_gv_deref_const_aelem;
  } else {
    if (!SvPOK(key)) return;
    S_helem_case(elem);  // shares the key now: the step looks it up by its stored hash
    gv->op_ppaddr = Quon_pp_gv_deref_const_helem;
  }
}

// `while (<FH>) { chomp; ...`: the readline's defined test leads into a
// body whose first statement is `chomp;` on $_. The reader checks again
// at each line that the ops are still these.
static bool S_loop_starts_with_chomp(const OP *readline) {
  auto after_nulls = [](const OP *x) {
    while (x && x->op_type == OP_NULL) x = x->op_next;
    return x;
  };
  const OP *const test = after_nulls(readline->op_next);
  const OP *const branch = test && test->op_type == OP_DEFINED ? after_nulls(test->op_next) : nullptr;
  if (!branch || branch->op_type != OP_AND) return false;
  const OP *const st = after_nulls(cLOGOPx(branch)->op_other);
  if (!st || st->op_type != OP_NEXTSTATE) return false;
  const OP *const push = after_nulls(st->op_next);
  if (!push || push->op_type != OP_GVSV || (push->op_private & OPpLVAL_INTRO) ||
      cSVOPx(push)->op_sv != (SV *)QN_defgv)
    return false;
  const OP *const chomp = after_nulls(push->op_next);
  return chomp && chomp->op_type == OP_SCHOMP && (chomp->op_flags & OPf_WANT) == OPf_WANT_VOID;
}

static OP *S_gv_cases(OP *o) {
  OP *next = o->op_next;
  if (next && next->op_type == OP_RV2AV) {
    if (OP *last = S_try_padsv_shift(o)) return last;
    if (OP *last = S_try_lexicals_from_args(o)) return last;
    S_try_aelemfast(o);
    if (o->op_type != OP_GV) return nullptr;
  }
  if (next && next->op_type == OP_RV2SV && !(next->op_private & OPpDEREF)) {
    Quon_op_null(next);
    o->op_private |= (U8)(next->op_private & (OPpLVAL_INTRO | OPpOUR_INTRO));
    o->op_next = next->op_next;
    S_retype(o, OP_GVSV);
    return nullptr;
  }
  if (next && next->op_type == OP_RV2SV) {
    S_try_gv_deref_const_elem(o);
    if (o->op_ppaddr != QN_ppaddr[OP_GV]) return nullptr;
  }
  // The glob just before a call is what it calls: both run as one step.
  if (next && S_skip_nulls(next)->op_type == OP_ENTERSUB) {
    o->op_next = S_skip_nulls(next);
    if (o->op_ppaddr != Quon_pp_gv_entersub_one) o->op_ppaddr = Quon_pp_gv_entersub;
  }
  GV *gv = (GV *)cSVOPx(o)->op_sv;
  if ((o->op_private & OPpEARLY_CV) && Quon_ckwarn(WARNCAT_35)) {
    CV *cv = gv && GvGP(gv) ? GvCV(gv) : nullptr;
    if (cv && SvPOK(cv)) {
      SV *name = Quon_sv_newmortal();
      Quon_gv_efullname4(name, gv, nullptr, true);
      Quon_warner(WARNCAT_35, "%-p() called too early to check prototype", (void *)name);
    }
    return nullptr;
  }
  if (next && next->op_type == OP_READLINE && next->op_next && next->op_next->op_type == OP_CONCAT &&
      (next->op_next->op_flags & OPf_STACKED)) {
    OP *concat = next->op_next;
    S_retype(o, OP_RCATLINE);
    o->op_flags |= OPf_STACKED;
    o->op_next = concat->op_next;
    Quon_op_null(next);
    Quon_op_null(concat);
  } else if (next && next->op_type == OP_READLINE && next->op_ppaddr == QN_ppaddr[OP_READLINE] &&
             o->op_ppaddr == QN_ppaddr[OP_GV]) {
    // `<FH>`: the glob goes straight to the reader.
    o->op_ppaddr = S_loop_starts_with_chomp(next) ? Quon_pp_gv_readline_chomp : Quon_pp_gv_readline;
  }
  return nullptr;
}

// Wraps a hash tested for truth in a boolkeys op.
static OP *S_opt_scalarhv(OP *rep) {
  UNOP *unop = (UNOP *)calloc(1, sizeof(UNOP));
  if (!unop) Quon_write_no_mem();
  unop->op_type = OP_BOOLKEYS;
  unop->op_ppaddr = QN_ppaddr[OP_BOOLKEYS];
  unop->op_flags = (U8)(OPf_KIDS | OPf_WANT_SCALAR);
  unop->op_private = 1;
  unop->op_first = rep;
  unop->op_next = rep->op_next;
  rep->op_next = (OP *)unop;
  rep->op_flags |= OPf_REF | OPf_MOD;
  unop->op_sibling = rep->op_sibling;
  rep->op_sibling = nullptr;
  if (rep->op_type == OP_PADHV) rep->op_flags = (U8)((rep->op_flags & ~OPf_WANT) | OPf_WANT_LIST);
  return (OP *)unop;
}

static bool S_is_hash(const OP *o) { return o && (o->op_type == OP_PADHV || o->op_type == OP_RV2HV); }

static void S_hash_test(OP *o, OP *fop, OP *sop) {
  if (!S_is_hash(fop) && !S_is_hash(sop)) return;
  OP *lop = o;
  if ((o->op_flags & OPf_WANT) != OPf_WANT_VOID) {
    for (OP *cur = o->op_next; cur; cur = cur->op_next) {
      if (cur->op_type == OP_NOT || cur->op_type == OP_AND || cur->op_type == OP_OR || cur->op_type == OP_DOR)
        lop = cur;
      else if (cur->op_type != OP_NULL)
        break;
    }
  }
  if ((lop->op_flags & OPf_WANT) != OPf_WANT_VOID) return;
  if (S_is_hash(fop)) {
    OP *wrapped = S_opt_scalarhv(fop);
    cUNOPx(o)->op_first = wrapped;
  }
  if (S_is_hash(sop)) cUNOPx(o)->op_first->op_sibling = S_opt_scalarhv(sop);
}

static bool S_same_array(const OP *a, const OP *b) {
  if (a->op_type != b->op_type) return false;
  if (a->op_type == OP_PADAV) return a->op_targ == b->op_targ;
  OP *ga = S_first(a);
  OP *gb = S_first(b);
  return ga && gb && ga->op_type == OP_GV && gb->op_type == OP_GV && cSVOPx(ga)->op_sv == cSVOPx(gb)->op_sv;
}

// The array op of a list assignment whose whole right side is o and
// whose left side starts with one array, from the run that follows o;
// *aassign gets the assignment.
static OP *S_assigned_array(OP *o, OP **aassign) {
  OP *cur = o->op_next;
  if (!cur || cur->op_type != OP_NULL) return nullptr;
  cur = cur->op_next;
  if (!cur || cur->op_type != OP_PUSHMARK) return nullptr;
  cur = cur->op_next;
  if (cur && cur->op_type == OP_GV) cur = cur->op_next;
  OP *const oleft = cur;
  if (!oleft || (oleft->op_type != OP_PADAV && oleft->op_type != OP_RV2AV)) return nullptr;
  cur = oleft->op_next;
  if (!cur || cur->op_type != OP_NULL) return nullptr;
  OP *const assign = cur->op_next;
  if (!assign || assign->op_type != OP_AASSIGN) return nullptr;
  OP *const rightlist = S_first(assign);
  OP *const pushmark = rightlist && rightlist->op_type == OP_NULL ? S_first(rightlist) : nullptr;
  if (!pushmark || pushmark->op_type != OP_PUSHMARK || pushmark->op_sibling != o) return nullptr;
  *aassign = assign;
  return oleft;
}

// The left array of "@a = sort @a" when the statement has that shape.
static OP *S_is_inplace_av(OP *o, OP *oright) {
  if (!oright || (oright->op_type != OP_RV2AV && oright->op_type != OP_PADAV) || oright->op_next != o ||
      (oright->op_private & OPpLVAL_INTRO))
    return nullptr;
  OP *aassign;
  OP *const oleft = S_assigned_array(o, &aassign);
  if (!oleft || (oleft->op_private & OPpLVAL_INTRO) || (aassign->op_flags & OPf_WANT) != OPf_WANT_VOID)
    return nullptr;
  return S_same_array(oleft, oright) ? oleft : nullptr;
}

// Whether o is the whole right side of a plain list assignment to one
// array and nothing else.
static bool S_feeds_array_assignment(OP *o) {
  OP *aassign;
  OP *const oleft = S_assigned_array(o, &aassign);
  return oleft && !o->op_sibling && !oleft->op_sibling && aassign->op_ppaddr == Quon_pp_aassign;
}

// Takes the left side of "@a = sort @a" out of the run.
static void S_drop_inplace_lhs(OP *o, OP *operand, OP *oleft) {
  operand->op_flags = oleft->op_flags;
  OP *cur = o->op_next->op_next;  // the pushmark
  OP *aassign = oleft->op_next->op_next;
  while (cur && cur != aassign) {
    OP *next = cur->op_next;
    Quon_op_null(cur);
    cur = next;
  }
  Quon_op_null(aassign);
  o->op_next = aassign->op_next;
}

static void S_sort_cases(OP *o) {
  OP *pushmark = S_first(o);
  if (!pushmark || pushmark->op_type != OP_PUSHMARK) return;
  OP *reverse = o->op_next;
  if (!o->op_sibling && reverse && reverse->op_type == OP_REVERSE &&
      (reverse->op_flags & OPf_WANT) == OPf_WANT_LIST) {
    OP *rpush = S_first(reverse);
    if (rpush && rpush->op_type == OP_PUSHMARK && rpush->op_sibling == o) {
      o->op_private |= OPpSORT_REVERSE;
      Quon_op_null(reverse);
      rpush->op_next = pushmark->op_next;
      Quon_op_null(pushmark);
    }
  }
  OP *operand = pushmark->op_sibling;
  if (operand && operand->op_type == OP_NULL) operand = operand->op_sibling;
  if (OP *oleft = S_is_inplace_av(o, operand)) {
    o->op_private |= OPpSORT_INPLACE;
    S_drop_inplace_lhs(o, operand, oleft);
  } else if (S_feeds_array_assignment(o) && o->op_ppaddr == Quon_pp_sort) {
    o->op_ppaddr = Quon_pp_sort_copy;
  }
}

static void S_reverse_cases(OP *o) {
  OP *pushmark = S_first(o);
  if (!pushmark || pushmark->op_type != OP_PUSHMARK || !pushmark->op_sibling) return;
  if (OP *oleft = S_is_inplace_av(o, pushmark->op_sibling)) {
    o->op_private |= OPpREVERSE_INPLACE;
    S_drop_inplace_lhs(o, pushmark->op_sibling, oleft);
    return;
  }
  // foreach (reverse @a): iterate backwards without building the list.
  OP *cur = o->op_next;
  if (cur && cur->op_type == OP_NULL) cur = cur->op_next;
  OP *gvop = nullptr;
  if (cur && cur->op_type == OP_GV) {
    gvop = cur;
    cur = cur->op_next;
    if (cur && cur->op_type == OP_RV2GV) cur = cur->op_next;
  }
  OP *enteriter = cur;
  if (!enteriter || enteriter->op_type != OP_ENTERITER || !enteriter->op_next ||
      enteriter->op_next->op_type != OP_ITER)
    return;
  OP *expush = S_first(enteriter);
  if (!expush || !S_was(expush, OP_PUSHMARK)) return;
  OP *exlist = expush->op_sibling;
  if (!exlist || !S_was(exlist, OP_LIST) || S_last(exlist) != o) return;
  OP *listpush = S_first(exlist);
  if (!listpush || listpush->op_type != OP_PUSHMARK || listpush->op_sibling != o) return;
  OP *last = S_last(o);
  if (!last || last->op_next != o) return;
  OP *only = pushmark->op_sibling;
  if (only == last && only->op_type == OP_RV2AV && only->op_flags == 0x7 && enteriter->op_flags == 0x7) {
    only->op_flags = 0x16;
    enteriter->op_flags |= OPf_STACKED;
  }
  listpush->op_next = pushmark->op_next;
  listpush->op_flags = pushmark->op_flags;
  last->op_next = gvop ? gvop : enteriter;
  Quon_op_null(pushmark);
  Quon_op_null(o);
  enteriter->op_private |= OPpITER_REVERSED;
  enteriter->op_next->op_private |= OPpITER_REVERSED;
}

// The allowed keys of a typed lexical's class, or NULL.
static HV *S_fields_of(OP *var) {
  if (!var || var->op_type != OP_PADSV) return nullptr;
  SV *name = AvARRAY(QN_comppad_name)[var->op_targ];
  if (!name || (SvFLAGS(name) & (SVpad_NAME | SVpad_TYPED)) != (SVpad_NAME | SVpad_TYPED)) return nullptr;
  HV *stash = SvSTASH(name);
  SV **slot = Quon_hv_fetch(stash, "FIELDS", 6, 0);
  GV *fields = slot && isGV_with_GP(*slot) ? (GV *)*slot : nullptr;
  return fields && GvHV(fields) ? GvHV(fields) : nullptr;
}

static void S_check_field(HV *fields, OP *var, SV *key) {
  STRLEN len;
  const char *k = SvPV_const(key, len);
  if (Quon_hv_fetch(fields, k, SvUTF8(key) ? -(I32)len : (I32)len, 0)) return;
  SV *name = AvARRAY(QN_comppad_name)[var->op_targ];
  Quon_croak("No such class field \"%s\" in variable %s of type %s", k, SvPVX(name), HvNAME_get(SvSTASH(name)));
}

static void S_helem_case(OP *o) {
  OP *keyop = S_last(o);
  if (!keyop || keyop->op_type != OP_CONST) return;
  SV *key = cSVOPx(keyop)->op_sv;
  if ((SvFLAGS(key) & (SVf_READONLY | SVf_FAKE)) != (SVf_READONLY | SVf_FAKE)) {
    STRLEN len;
    const char *k = SvPV_const(key, len);
    SV *shared = Quon_newSVpvn_share(k, SvUTF8(key) ? -(I32)len : (I32)len, 0);
    SvREFCNT_dec(key);
    cSVOPx(keyop)->op_sv = shared;
    key = shared;
  }
  if (o->op_private & OPpLVAL_INTRO) return;
  OP *rv2hv = S_first(o);
  if (!rv2hv || rv2hv->op_type != OP_RV2HV) return;
  OP *var = S_first(rv2hv);
  if (HV *fields = S_fields_of(var)) S_check_field(fields, var, key);
}

static void S_hslice_case(OP *o) {
  if (o->op_private & OPpLVAL_INTRO) return;
  OP *list = S_first(o) ? S_first(o)->op_sibling : nullptr;
  if (!list || list->op_type != OP_LIST) return;
  OP *rv2hv = S_last(o);
  if (!rv2hv || rv2hv->op_type != OP_RV2HV) return;
  OP *var = S_first(rv2hv);
  if (var && var->op_type == OP_SCOPE) var = S_last(var);
  HV *fields = S_fields_of(var);
  if (!fields) return;
  for (OP *k = S_first(list) ? S_first(list)->op_sibling : nullptr; k; k = k->op_sibling)
    if (k->op_type == OP_CONST) S_check_field(fields, var, cSVOPx(k)->op_sv);
}

static void S_exec_case(OP *o) {
  OP *next = o->op_next;
  if (!next || next->op_type != OP_NEXTSTATE || !next->op_sibling) return;
  const unsigned t = next->op_sibling->op_type;
  if (t == OP_EXIT || t == OP_WARN || t == OP_DIE || !Quon_ckwarn(WARNCAT_28)) return;
  const U32 line = CopLINE(QN_curcop);
  CopLINE(QN_curcop) = CopLINE((COP *)next);
  Quon_warner(WARNCAT_07, "Statement unlikely to be reached");
  Quon_warner(WARNCAT_07, "\t(Maybe you meant system() when you said exec()?)\n");
  CopLINE(QN_curcop) = line;
}

static void S_sassign_case(OP *o) {
  if ((o->op_flags & OPf_WANT) != OPf_WANT_VOID || (o->op_private & ~OPpASSIGN_BACKWARDS) != 2) return;
  OP *value = S_first(o);
  OP *target = S_last(o);
  if (!target || target->op_type != OP_RV2GV || !value || value->op_type != OP_REFGEN) return;
  OP *exlist = S_first(value);
  if (!exlist || !S_was(exlist, OP_LIST)) return;
  OP *push = S_first(exlist);
  OP *rv2cv = S_last(exlist);
  if (!push || push->op_type != OP_PUSHMARK || !rv2cv || rv2cv->op_type != OP_RV2CV) return;
  o->op_private |= OPpASSIGN_CV_TO_GV;
  target->op_private |= OPpDONT_INIT_GV;
  rv2cv->op_private |= OPpMAY_RETURN_CONSTANT;
}

// The list of a list op or of one that was nulled from it.
static OP *S_list_first(OP *o) {
  if (!o || (o->op_type != OP_LIST && !S_was(o, OP_LIST))) return nullptr;
  OP *const pushmark = S_first(o);
  return pushmark && pushmark->op_type == OP_PUSHMARK ? pushmark->op_sibling : nullptr;
}

// "@a = (X .. Y)": the range fills the array without a list of its
// values in between (the run functions say how, and when it does not).
static void S_aassign_cases(OP *o) {
  OP *const right = S_first(o);
  OP *const range = S_list_first(right);
  OP *const lhs = right ? S_list_first(right->op_sibling) : nullptr;
  // "@a[...] = LIST" sharing values: only what is overwritten before it
  // is read gets copied.
  if (lhs && !lhs->op_sibling && lhs->op_type == OP_ASLICE && (o->op_private & OPpASSIGN_COMMON) &&
      o->op_ppaddr == Quon_pp_aassign) {
    o->op_ppaddr = Quon_pp_aassign_slices;
    return;
  }
  // "my ($k, $v) = each %h": the key is written into $k directly.
  if (range && !range->op_sibling && range->op_type == OP_EACH && range->op_ppaddr == Quon_pp_each &&
      (range->op_flags & OPf_WANT) == OPf_WANT_LIST && lhs && lhs->op_type == OP_PADSV && lhs->op_sibling &&
      lhs->op_sibling->op_type == OP_PADSV && !lhs->op_sibling->op_sibling && lhs->op_targ != lhs->op_sibling->op_targ &&
      !(o->op_private & OPpASSIGN_COMMON) && o->op_ppaddr == Quon_pp_aassign) {
    OP *const hash = S_first(range);
    if (hash && (hash->op_type == OP_PADHV || hash->op_type == OP_RV2HV) && hash->op_next == range &&
        range->op_next == S_first(right->op_sibling) && lhs->op_next == lhs->op_sibling &&
        lhs->op_sibling->op_next == o) {
      range->op_ppaddr = Quon_pp_each_pair;
      o->op_ppaddr = Quon_pp_aassign_pair;
    }
    return;
  }
  if (!range || range->op_sibling || !lhs || lhs->op_sibling) return;
  if (lhs->op_type != OP_PADAV && lhs->op_type != OP_RV2AV) return;
  OP *const flop = range->op_type == OP_NULL ? S_first(range) : nullptr;
  if (!flop || flop->op_type != OP_FLOP || (flop->op_flags & OPf_WANT) != OPf_WANT_LIST) return;
  if (flop->op_ppaddr != Quon_pp_flop || o->op_ppaddr != Quon_pp_aassign) return;
  flop->op_ppaddr = Quon_pp_flop_fill;
  o->op_ppaddr = Quon_pp_aassign_fill;
}

// `($zr, $zi) = (EXPR, EXPR);`, `my ($i, $s) = (0, 0.5);`: a list
// assignment in void context whose left side is plain lexicals only (with
// or without `my`) runs in the left list's pushmark, which goes on after
// the assignment (its run function says when it takes the skipped ops'
// own steps instead). The right list makes its mark as before.
static void S_try_aassign_lexicals(OP *o) {
  if (o->op_ppaddr != Quon_pp_aassign || (o->op_flags & OPf_WANT) != OPf_WANT_VOID) return;
  OP *const right = S_first(o);
  OP *const left = right ? right->op_sibling : nullptr;
  if (!left || (left->op_type != OP_LIST && !S_was(left, OP_LIST))) return;
  OP *const right_mark = S_first(right);
  if (!right_mark || right_mark->op_type != OP_PUSHMARK || right_mark->op_ppaddr != QN_ppaddr[OP_PUSHMARK]) return;
  OP *const mark = S_first(left);
  if (!mark || mark->op_type != OP_PUSHMARK || mark->op_ppaddr != QN_ppaddr[OP_PUSHMARK] || !mark->op_sibling) return;
  OP *last = mark;
  int count = 0;
  for (OP *kid = mark->op_sibling; kid; kid = kid->op_sibling) {
    if (kid->op_type != OP_PADSV || last->op_next != kid || (kid->op_private & ~OPpLVAL_INTRO) ||
        kid->op_ppaddr != QN_ppaddr[OP_PADSV])
      return;
    last = kid;
    count++;
  }
  if (last->op_next != o) return;
  // The usual pair and triple have steps that know their count.
  mark->op_ppaddr = count == 2 ? Quon_pp_aassign_2_lexicals : count == 3 ? Quon_pp_aassign_3_lexicals : Quon_pp_aassign_lexicals;
}

// "@a[X .. Y]": the slice walks the range's indices without a list of
// them (the run functions say how, and when it does not).
static void S_aslice_cases(OP *o) {
  OP *const pushmark = S_first(o);
  OP *const range = pushmark && pushmark->op_type == OP_PUSHMARK ? pushmark->op_sibling : nullptr;
  if (!range || range->op_type != OP_NULL || !range->op_sibling || range->op_sibling->op_sibling) return;
  OP *const flop = S_first(range);
  if (!flop || flop->op_type != OP_FLOP || (flop->op_flags & OPf_WANT) != OPf_WANT_LIST) return;
  if (flop->op_ppaddr != Quon_pp_flop || o->op_ppaddr != Quon_pp_aslice) return;
  // The bounds are handed over in the flip-flop's two values.
  OP *const flip = S_first(flop);
  OP *const inner = flip ? S_first(flip) : nullptr;
  if (!flip || flip->op_type != OP_FLIP || !inner || inner->op_type != OP_RANGE || !flip->op_targ ||
      !inner->op_targ || flip->op_targ == inner->op_targ)
    return;
  // Between the bounds and the slice, only a lexical array or a package
  // one's glob and deref may run, which run no code: the bounds can be
  // handed over as they are.
  const OP *const agg = flop->op_next;
  const bool lookup_only = agg && (agg->op_type == OP_PADAV ? agg->op_next == o
                                                            : agg->op_type == OP_GV && agg->op_next &&
                                                                  agg->op_next->op_type == OP_RV2AV && agg->op_next->op_next == o);
  flop->op_ppaddr = lookup_only ? Quon_pp_flop_bounds : Quon_pp_flop_bounds_copied;
  o->op_ppaddr = Quon_pp_aslice_range;
  // In list context the range and the flip only pass control on (to the
  // left bound, then to the right one): with a left bound of one op
  // (`0 .. $k`) the mark's step goes on to the left bound and the left
  // bound's to the right one, past them.
  OP *const left = S_first(inner);
  if ((inner->op_flags & OPf_WANT) == OPf_WANT_LIST && (flip->op_flags & OPf_WANT) == OPf_WANT_LIST &&
      pushmark->op_next == inner && left && inner->op_next == left && !(left->op_flags & OPf_KIDS) &&
      (left->op_type == OP_CONST || left->op_type == OP_PADSV) && left->op_next == flip &&
      cLOGOPx(inner)->op_other && pushmark->op_ppaddr == QN_ppaddr[OP_PUSHMARK] &&
      left->op_ppaddr == QN_ppaddr[left->op_type]) {
    pushmark->op_ppaddr = Quon_pp_range_slice_mark;
    left->op_ppaddr = left->op_type == OP_CONST ? Quon_pp_range_left_const : Quon_pp_range_left_padsv;
  }
}

// Whether a block's ops hold nothing that looks for the block's own frame:
// a label (a goto searches the frames' statements for it), a goto or a
// redo (which may resume inside the block, keeping its frame), here or in
// a substitution's replacement code. Code of other subs is not among the
// ops; an inner block already found so needs no second look. *matches
// tells whether a pattern op of the block's own may change the match in
// force (an inner block's puts back its own).
static bool S_frame_unneeded(const OP *first, bool *matches) {
  std::vector<const OP *> pending;
  if (first) pending.push_back(first);
  *matches = false;
  while (!pending.empty()) {
    const OP *o = pending.back();
    pending.pop_back();
    if (o->op_sibling) pending.push_back(o->op_sibling);
    const unsigned type = o->op_type == OP_NULL ? (unsigned)o->op_targ : o->op_type;
    if (type == OP_GOTO || type == OP_REDO || type == OP_DUMP || type == OP_DBSTATE) return false;
    if (type == OP_NEXTSTATE && Quon_fetch_cop_label(((const COP *)o)->cop_hints_hash, nullptr, nullptr))
      return false;
    if (OP_CLASS(o) == OA_PMOP) *matches = true;
    if (o->op_type == OP_SUBST && cPMOPx(o)->op_pmreplrootu.op_pmreplroot)
      pending.push_back(cPMOPx(o)->op_pmreplrootu.op_pmreplroot);
    if (o->op_ppaddr == Quon_pp_leave_line_scope || o->op_ppaddr == Quon_pp_leave_match_scope) continue;
    if (const OP *kid = S_first(o)) pending.push_back(kid);
  }
  return true;
}

// A block in void context (not the program's own) whose ops need no frame
// of it: its enter and leave keep only a scope with what a frame would
// restore at its end (their run functions say why that is all).
static void S_try_line_scope(OP *leave) {
  if ((leave->op_flags & (OPf_WANT | OPf_SPECIAL)) != OPf_WANT_VOID || leave->op_ppaddr != QN_ppaddr[OP_LEAVE] ||
      leave == QN_main_root || (leave->op_private & OPpREFCOUNTED) || QN_tainting || (QN_quondb & 0x4))
    return;
  OP *const enter = S_first(leave);
  bool matches;
  if (!enter || enter->op_type != OP_ENTER || enter->op_ppaddr != QN_ppaddr[OP_ENTER] ||
      !S_frame_unneeded(enter->op_sibling, &matches))
    return;
  enter->op_ppaddr = matches ? Quon_pp_enter_match_scope : Quon_pp_enter_line_scope;
  leave->op_ppaddr = matches ? Quon_pp_leave_match_scope : Quon_pp_leave_line_scope;
}

extern "C" void Quon_peep(OP *o) {
  if (!o || o->op_opt) return;
  Quon_stack_check("Code");
  ENTER;
  SAVEOP();
  Quon_save_vptr(&QN_curcop);
  OP *oldop = nullptr;
  for (; o && !o->op_opt; o = o->op_next) {
    o->op_opt = 1;
    QN_op = o;
    bool skip = false;
    OP *fused_last = nullptr;  // the last op of a fused run starting at o
    switch (o->op_type) {
      case OP_NULL:
        if (o->op_targ == OP_NEXTSTATE || o->op_targ == OP_DBSTATE) QN_curcop = (COP *)o;
        skip = true;
        break;
      case OP_SCALAR:
      case OP_LINESEQ:
      case OP_SCOPE:
        skip = true;
        break;
      case OP_STUB:
        skip = (o->op_flags & OPf_WANT) == OPf_WANT_LIST;
        break;
      case OP_NEXTSTATE:
      case OP_DBSTATE:
        QN_curcop = (COP *)o;
        if (o->op_type == OP_NEXTSTATE) {
          S_try_return_at_floor(o);
          S_try_branch_return_at_floor(o);
          Quon_try_numexpr_statement(o);
        }
        break;
      case OP_CONST:
        if (o->op_private & OPpCONST_STRICT) Quon_no_bareword_allowed(o);
        fused_last = S_try_const_padsv_binop(o);
        break;
      case OP_PUSHMARK:
        if (!S_try_single_arg_call(o)) S_try_empty_anon(o);
        break;
      case OP_ENTERSUB:
        S_try_owned_args_call(o);
        break;
      case OP_CONCAT: {
        OP *next = o->op_next;
        if (next && next->op_type == OP_STRINGIFY) {
          if (next->op_private & OPpTARGET_MY) {
            if (o->op_flags & OPf_STACKED) break;
            o->op_targ = next->op_targ;
            next->op_targ = 0;
            o->op_private |= OPpTARGET_MY;
          }
          Quon_op_null(next);
        }
        break;
      }
      case OP_PADAV:
        S_try_aelemfast(o);
        break;
      case OP_PADSV:
        S_try_padsv_sassign(o);
        S_try_padsv_step(o);
        fused_last = S_try_padsv_binop(o);
        // The only value of a return that starts its statement.
        if (o->op_ppaddr == QN_ppaddr[OP_PADSV] && S_plain_lexical(o) && o->op_next &&
            S_skip_nulls(o->op_next)->op_ppaddr == Quon_pp_return_at_floor)
          o->op_ppaddr = Quon_pp_padsv_return;
        break;
      case OP_RV2AV:
        fused_last = S_try_rv2av_const_aelem(o);
        if (fused_last) S_try_padsv_const_aelem(o);
        S_try_deref_operand(o);
        break;
      case OP_RV2HV:
        S_try_deref_operand(o);
        break;
      case OP_GV:
        fused_last = S_gv_cases(o);
        break;
      case OP_GREPWHILE: case OP_MAPWHILE: case OP_RANGE: case OP_COND_EXPR:
      case OP_ANDASSIGN: case OP_ORASSIGN: case OP_DORASSIGN: case OP_ONCE:
        cLOGOPx(o)->op_other = S_skip_nulls(cLOGOPx(o)->op_other);
        Quon_peep(cLOGOPx(o)->op_other);
        if (o->op_type == OP_COND_EXPR) {
          S_try_relation_branch(o);
          S_try_inner_relation_branch(o);
        }
        break;
      case OP_AND: case OP_OR: case OP_DOR: {
        cLOGOPx(o)->op_other = S_skip_nulls(cLOGOPx(o)->op_other);
        Quon_peep(cLOGOPx(o)->op_other);
        OP *fop = S_first(o);
        S_hash_test(o, fop, fop ? fop->op_sibling : nullptr);
        if (o->op_type != OP_DOR) {
          S_try_relation_branch(o);
          S_try_inner_relation_branch(o);
        }
        break;
      }
      case OP_NOT:
        S_hash_test(o, S_first(o), nullptr);
        break;
      case OP_ENTERLOOP:
      case OP_ENTERITER: {
        LOOP *loop = cLOOPx(o);
        loop->op_redoop = S_skip_nulls(loop->op_redoop);
        Quon_peep(loop->op_redoop);
        loop->op_nextop = S_skip_nulls(loop->op_nextop);
        Quon_peep(loop->op_nextop);
        loop->op_lastop = S_skip_nulls(loop->op_lastop);
        Quon_peep(loop->op_lastop);
        break;
      }
      case OP_SUBST: {
        PMOP *pm = cPMOPx(o);
        pm->op_pmstashstartu.op_pmreplstart = S_skip_nulls(pm->op_pmstashstartu.op_pmreplstart);
        Quon_peep(pm->op_pmstashstartu.op_pmreplstart);
        break;
      }
      case OP_EXEC:
        S_exec_case(o);
        break;
      case OP_HELEM:
        S_helem_case(o);
        break;
      case OP_HSLICE:
        S_hslice_case(o);
        break;
      case OP_SORT:
        S_sort_cases(o);
        break;
      case OP_REVERSE:
        S_reverse_cases(o);
        break;
      case OP_SASSIGN:
        S_sassign_case(o);
        break;
      case OP_AASSIGN:
        S_aassign_cases(o);
        S_try_aassign_lexicals(o);
        break;
      case OP_ASLICE:
        S_aslice_cases(o);
        break;
      default:
        if (o->op_type == OP_AELEM) S_try_padsv_var_aelem(o);
        if (o->op_type == OP_LEAVE) S_try_line_scope(o);
        S_mark_call_operands(o);
        S_try_arith_return(o);
        S_try_right_arith_operand(o);
        break;
    }
    S_mark_read_result(o);
    if (skip && oldop && o->op_next) {
      oldop->op_next = o->op_next;
      o->op_opt = 0;
      continue;
    }
    if (skip) o->op_opt = o->op_type == OP_NULL ? 0 : o->op_opt;
    // The walk goes on after the ops the fused step covers.
    if (fused_last) o = fused_last;
    oldop = o;
  }
  LEAVE;
}

// ---- Custom op names ----

static const char *S_custom_lookup(HV *table, const OP *o, const char *fallback) {
  if (!table) return fallback;
  SV *key = Quon_sv_2mortal(Quon_newSVuv(PTR2UV(o->op_ppaddr)));
  STRLEN len;
  const char *k = SvPV_const(key, len);
  SV **value = Quon_hv_fetch(table, k, (I32)len, 0);
  return value && *value ? SvPV_nolen(*value) : fallback;
}

extern "C" const char *Quon_custom_op_name(const OP *o) {
  return S_custom_lookup(QN_custom_op_names, o, "custom");
}

extern "C" const char *Quon_custom_op_desc(const OP *o) {
  return S_custom_lookup(QN_custom_op_descs, o, "unknown custom operator");
}
