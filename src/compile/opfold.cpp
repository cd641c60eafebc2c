// Constant folding: operators whose operands are all constants are run at
// compile time through the normal run loop, under a private catch point, and
// replaced by their value.
#include "quon.h"

// Finishes a newly built operator and, where possible, replaces it with its value.
// Quon_fold_constants first settles context, target and integer variant, then checks that the
// operator may fold and that its execution thread holds only constants; it runs that thread and
// returns either a new constant or the operator it was given. Quon_gen_constant_list runs a whole
// list instead and keeps the result as a constant array reference. Both cut the thread with a null
// op_next so that the run loop stops, and both borrow QN_op and the value stack.
static bool S_locale_dependent(unsigned type) {
  switch (type) {
    case OP_SLT: case OP_SGT: case OP_SLE: case OP_SGE: case OP_SCMP:
    case OP_UCFIRST: case OP_LCFIRST: case OP_UC: case OP_LC:
      return true;
    default:
      return false;
  }
}

// Only literal constants may feed a folded op.
static bool S_thread_is_constant(OP *start, OP *o) {
  // Follows execution order and stops before o, so the operator itself is not judged here.
  for (OP *cur = start; cur && cur != o; cur = cur->op_next) {
    switch (cur->op_type) {
      case OP_CONST:
        if (cur->op_private & OPpCONST_BARE) return false;
        break;
      case OP_LIST: case OP_SCALAR: case OP_NULL: case OP_PUSHMARK:
        break;
      default:
        return false;
    }
  }
  return true;
}

// $@ is left empty and plain after an abandoned fold.
static void S_clear_errsv(void) {
  GV *errgv = QN_errgv;
  if (!errgv) return;
  SV *errsv = GvSV(errgv);
  if (!errsv) {
    Quon_sv_setpvn(GvSVn(errgv), "", 0);
  } else if (SvREADONLY(errsv)) {
    // A read-only $@ cannot be emptied in place, so the glob gets a fresh scalar and drops its
    // reference to the old one.
    SvREFCNT_dec(errsv);
    GvSV(errgv) = Quon_newSVpvn("", 0);
  } else {
    Quon_sv_setpvn(errsv, "", 0);
    if (SvMAGICAL(errsv)) Quon_mg_free(errsv);
  }
}

extern "C" OP *Quon_fold_constants(OP *o) {
  const U32 args = QN_opargs[o->op_type];
  if (args & OA_RETSCALAR) Quon_scalar(o);
  if ((args & OA_TARGET) && !o->op_targ) o->op_targ = Quon_pad_alloc(o->op_type, SVs_PADTMP);

  // The integer variant of an operator is the next opcode number, so the two must stay adjacent.
  // This runs before type is read, so the fold flags tested below belong to the variant. A negated
  // bareword keeps the general operator.
  if ((args & OA_OTHERINT) && (QN_hints & 0x1)) {
    OP *kid = cUNOPx(o)->op_first;
    const bool bareword_negate = o->op_type == OP_NEGATE && kid->op_type == OP_CONST &&
                                 (kid->op_private & OPpCONST_BARE);
    if (!bareword_negate) {
      o->op_type = (U16)(o->op_type + 1);
      o->op_ppaddr = QN_ppaddr[o->op_type];
    }
  }
  const unsigned type = o->op_type;
  if (!(QN_opargs[type] & OA_FOLDCONST)) return o;
  if (type == OP_NEGATE) cUNOPx(o)->op_first->op_private &= ~OPpCONST_STRICT;
  if (S_locale_dependent(type) && (QN_hints & 0x4)) return o;
  if (Quon_parser_error_count()) return o;

  OP *const start = Quon_linklist(o);
  if (!S_thread_is_constant(start, o)) return o;

  OP *const old_next = o->op_next;
  o->op_next = nullptr;
  // The ops run here may be freed (folded away, or by error recovery later):
  // whatever reports "in <op>" after this must not find one of them current.
  OP *const saved_op = QN_op;
  QN_op = start;
  const I32 oldscope = QN_scopestack_ix;
  Quon_create_eval_scope(G_FAKINGEVAL);
  // Running under a copy makes QN_curcop differ from &QN_compiling, the test by which
  // Quon_newCONSTSUB recognizes compile time.
  COP not_compiling = QN_compiling;
  QN_curcop = &not_compiling;
  SV *const old_warnhook = QN_warnhook;
  SV *const old_diehook = QN_diehook;
  QN_warnhook = &QN_sv_placeholder;  // warnings become fatal
  QN_diehook = nullptr;

  SV *value = nullptr;
  bool failed = false;
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    switch (code) {
      case JMPENV_CODE_FIRST: {
        QN_runops();
        SV *result = *QN_stack_sp--;
        // The value must outlive the operator: a result in the operator's own target is taken out
        // of the pad, and a temporary gains a reference and loses its temporary mark.
        if (o->op_targ && result == QN_curpad[o->op_targ]) {
          Quon_pad_swipe(o->op_targ, false);
        } else if (SvTEMP(result)) {
          SvREFCNT_inc_simple_void_NN(result);
          SvTEMP_off(result);
        }
        value = result;
        break;
      }
      case JMPENV_CODE_DIE:
        failed = true;
        S_clear_errsv();
        // The operator survives a failed run, so its place in the thread is restored.
        o->op_next = old_next;
        break;
      default:
        JMPENV_POP(&env);
        QN_warnhook = old_warnhook;
        QN_diehook = old_diehook;
        Quon_croak("panic: fold_constants JMPENV_PUSH returned %d", code);
    }
  });
  QN_warnhook = old_warnhook;
  QN_diehook = old_diehook;
  QN_op = saved_op;
  QN_curcop = &QN_compiling;
  // Compares depths because a die may already have unwound the eval scope.
  if (QN_scopestack_ix > oldscope) Quon_delete_eval_scope();

  if (failed) return o;
  Quon_op_free(o);
  return Quon_newSVOP(OP_CONST, 0, value);
}

extern "C" OP *Quon_gen_constant_list(OP *o) {
  const SSize_t oldtmps_floor = QN_tmps_floor;
  Quon_list(o);
  if (Quon_parser_error_count()) return o;

  OP *const saved_op = QN_op;
  QN_op = Quon_linklist(o);
  OP *const start = QN_op;
  o->op_next = nullptr;
  if (QN_peepp) QN_peepp(start);
  // The mark records where the list's values begin on the stack; Quon_pp_anonlist then gathers
  // everything above it into one array reference.
  Quon_pp_pushmark();
  QN_runops();
  QN_op = start;
  Quon_pp_anonlist();
  QN_op = saved_op;
  QN_tmps_floor = oldtmps_floor;

  o->op_type = OP_RV2AV;
  o->op_ppaddr = QN_ppaddr[OP_RV2AV];
  o->op_flags &= ~OPf_REF;
  o->op_flags |= OPf_PARENS;
  o->op_opt = 0;
  OP *range = cUNOPx(o)->op_first;
  SV *ref = *QN_stack_sp--;
  // The constant holds its own reference, since the one on the stack is not handed over.
  OP *constant = Quon_newSVOP(OP_CONST, 0, SvREFCNT_inc(ref));
  constant->op_sibling = range->op_sibling;
  cUNOPx(o)->op_first = constant;
  range->op_sibling = nullptr;
  Quon_op_free(range);
  // The old thread ran through the range just freed, so the links are built again.
  o->op_next = nullptr;
  Quon_linklist(o);
  return Quon_list(o);
}
