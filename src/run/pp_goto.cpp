// goto LABEL, goto &sub and dump.
//
// A label is searched in the op trees of the constructs that enclose the
// running statement, innermost first. The search records the entry ops of
// the constructs on the way down to the label, so that after the frames
// above the label's construct are popped, entering the inner constructs
// pushes their frames as running into them would have.
#include "run/internal.h"
#include "compile/hints.h"
#include "compile/pad.h"
#include "sys/util.h"

// The entry list holds at most this many ops, then a null.
static constexpr int S_goto_depth = 64;

[[noreturn]] static void S_too_deep(void) { Quon_croak("Target of goto is too deeply nested"); }

static bool S_is_statement(const OP *o) { return o->op_type == OP_NEXTSTATE || o->op_type == OP_DBSTATE; }

static bool S_has_label(const OP *o, const char *label) {
  if (!S_is_statement(o)) return false;
  STRLEN len = 0;
  U32 flags = 0;
  const char *have = Quon_fetch_cop_label(((const COP *)o)->cop_hints_hash, &len, &flags);
  return have && len == strlen(label) && memcmp(have, label, len) == 0;
}

// The entry list being filled: its first slot and its end.
struct S_entries {
  OP **base;
  OP **limit;
};

// Finds the statement bearing label below o. ops is the next free slot of
// the entry list; the list stays null-terminated.
static OP *S_dofindlabel(OP *o, const char *label, OP **ops, const S_entries &list) {
  if (ops >= list.limit) S_too_deep();
  switch (o->op_type) {
    case OP_LEAVE:
    case OP_SCOPE:
    case OP_LEAVELOOP:
    case OP_LEAVESUB:
    case OP_LEAVETRY:
      *ops++ = cUNOPx(o)->op_first;
      if (ops >= list.limit) S_too_deep();
      break;
    default:
      break;
  }
  *ops = nullptr;
  if (o->op_flags & OPf_KIDS) {
    // The label is likeliest among the direct children.
    for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling)
      if (S_has_label(kid, label)) return kid;
    for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) {
      if (kid == QN_lastgotoprobe) continue;
      if (S_is_statement(kid)) {
        // Consecutive statements collapse into the last one passed.
        if (ops > list.base && S_is_statement(ops[-1]))
          ops[-1] = kid;
        else
          *ops++ = kid;
      }
      if (OP *hit = S_dofindlabel(kid, label, ops, list)) return hit;
    }
  }
  *ops = nullptr;
  return nullptr;
}

// What the label search does with one frame.
struct S_probe {
  OP *tree;           // the tree to search, or null to skip the frame
  bool leaving_eval;  // the jump leaves an eval
  bool in_block;      // the tree is a bare block's rest
};

static S_probe S_probe_frame(I32 ix, struct context_frame **last_eval) {
  struct context_frame *cx = &cxstack[ix];
  switch (CxTYPE(cx)) {
    case CXt_EVAL:
      if (!CxTRYBLOCK(cx)) {
        OP *tree = *last_eval ? (*last_eval)->blk_eval.old_eval_root : QN_eval_root;
        *last_eval = cx;
        return {tree, true, false};
      }
      return {cx->blk_oldcop->op_sibling, true, false};
    case CXt_LOOP_FOR:
    case CXt_LOOP_PLAIN:
    case CXt_LOOP_LAZYSV:
    case CXt_LOOP_LAZYIV:
    case CXt_GIVEN:
    case CXt_WHEN:
      return {cx->blk_oldcop->op_sibling, false, false};
    case CXt_SUBST:
      return {nullptr, false, false};
    case CXt_BLOCK:
      if (ix == 0) return {QN_main_root, false, false};
      return {cx->blk_oldcop->op_sibling, false, true};
    case CXt_SUB:
      if (CvDEPTH(cx->blk_sub.cv) && !CxMULTICALL(cx)) return {CvROOT(cx->blk_sub.cv), false, false};
      [[fallthrough]];
    case CXt_FORMAT:
    case CXt_NULL:
      Quon_die("Can't \"goto\" out of a pseudo block");
    default:
      if (ix) Quon_die("panic: goto");
      return {QN_main_root, false, false};
  }
}

[[noreturn]] static void S_into_foreach(void) { Quon_die("Can't \"goto\" into the middle of a foreach loop"); }

// Searches every enclosing construct for the label, then moves there:
// pops the frames left, enters the constructs entered.
static OP *S_goto_label(const char *label) {
  OP *enterops[S_goto_depth + 1];
  enterops[0] = nullptr;
  QN_lastgotoprobe = nullptr;
  struct context_frame *last_eval = nullptr;
  bool leaving_eval = false;
  bool in_block = false;
  OP *target = nullptr;
  I32 ix = cxstack_ix;
  for (; ix >= 0; ix--) {
    if (CxTYPE(&cxstack[ix]) == CXt_SUBST) continue;
    const S_probe probe = S_probe_frame(ix, &last_eval);
    leaving_eval |= probe.leaving_eval;
    in_block = probe.in_block;
    if (probe.tree) {
      target = S_dofindlabel(probe.tree, label, enterops, {enterops, enterops + S_goto_depth});
      if (target) break;
    }
    QN_lastgotoprobe = probe.tree;
  }
  if (!target) Quon_die("Can't find label %s", label);

  const bool enters = enterops[0] && enterops[1];
  // Inside an eval the error must come before any frame is popped, so that
  // the eval can still catch it.
  if (leaving_eval && enters)
    for (int i = 1; enterops[i]; i++)
      if (enterops[i]->op_type == OP_ENTERITER) S_into_foreach();
  const int first = enters && enterops[1]->op_type == OP_ENTER && in_block ? 2 : 1;
  if (enters && enterops[first])
    Quon_ck_warner_d(packWARN(WARNCAT_02), "Use of \"goto\" to jump into a construct is deprecated");

  if (ix < cxstack_ix) {
    if (ix < 0) ix = 0;
    Quon_dounwind(ix);
    reset_to_frame(&cxstack[ix]);
    Quon_leave_scope(QN_scopestack[QN_scopestack_ix]);
  }
  if (enters) {
    OP *const oldop = QN_op;
    for (int i = first; enterops[i]; i++) {
      QN_op = enterops[i];
      if (QN_op->op_type == OP_ENTERITER) S_into_foreach();
      QN_op->op_ppaddr();
    }
    QN_op = oldop;
  }
  return target;
}

// ---- goto &sub ----

// The sub to go to, with AUTOLOAD standing in for an undefined one.
static CV *S_goto_target_sub(CV *cv) {
  while (!CvROOT(cv) && !CvXSUB(cv)) {
    GV *gv = CvGV(cv);
    if (!gv) Quon_die("Goto undefined subroutine");
    if (GvCV(gv) && GvCV(gv) != cv) {
      cv = GvCV(gv);
      continue;
    }
    GV *autogv = Quon_gv_autoload4(GvSTASH(gv), GvNAME(gv), GvNAMELEN(gv), 0);
    if (autogv && GvCV(autogv)) {
      cv = GvCV(autogv);
      continue;
    }
    SV *name = Quon_sv_newmortal();
    Quon_gv_efullname4(name, gv, nullptr, true);
    Quon_die("Goto undefined subroutine &%-p", (void *)name);
  }
  return cv;
}

// Moves the running sub's @_ onto the stack above sp; returns the new top
// and whether the values are owned (the array had been reified).
static SV **S_args_from_frame(struct context_frame *cx, SV **sp, bool *reified) {
  AV *av = GvAV(QN_defgv);
  const SSize_t items = AvFILLp(av) + 1;
  EXTEND(sp, items + 1);
  Copy(AvARRAY(av), sp + 1, items, SV *);
  sp += items;
  SvREFCNT_dec(GvAV(QN_defgv));
  GvAV(QN_defgv) = cx->blk_sub.savearray;
  AvMAX(av) += AvARRAY(av) - AvALLOC(av);
  AvARRAY(av) = AvALLOC(av);
  AvFILLp(av) = -1;
  if (AvREAL(av)) {
    // The values moved to the stack keep the array's counts.
    *reified = true;
    SvREFCNT_dec(av);
    av = Quon_newAV();
    Quon_av_extend(av, items - 1);
    AvREIFY_only(av);
    cx->blk_sub.argarray = av;
    AvARRAY(callee_pad(cx))[0] = (SV *)av;
  }
  return sp;
}

static SV **S_args_for_xsub(SV **sp) {
  AV *av = GvAV(QN_defgv);
  const SSize_t items = av ? AvFILLp(av) + 1 : 0;
  EXTEND(sp, items + 1);
  for (SSize_t i = 0; i < items; i++) {
    SV *elem = AvARRAY(av)[i];
    *++sp = elem ? elem : &QN_sv_undef;
  }
  return sp;
}

static OP *S_goto_xsub(CV *cv, struct context_frame *cx, SV **mark, SV **sp, bool reified) {
  OP *const retop = cx->blk_sub.retop;
  if (reified)
    for (SV **p = mark + 1; p <= sp; p++) Quon_sv_2mortal(*p);
  SV **ignored;
  pop_frame(&ignored);
  QN_curpm = cx->blk_oldpm;
  PUTBACK;
  PUSHMARK(mark);
  CvXSUB(cv)(cv);
  LEAVE;
  return retop;
}

// Makes the values above mark the new sub's @_.
static void S_set_goto_args(struct context_frame *cx, SV **mark, SSize_t items, bool reified) {
  AV *av = (AV *)QN_curpad[0];
  cx->blk_sub.savearray = GvAV(QN_defgv);
  GvAV(QN_defgv) = (AV *)SvREFCNT_inc((SV *)av);
  cx->blk_sub.argarray = av;
  if (items >= AvMAX(av) + 1) {
    AvMAX(av) += AvARRAY(av) - AvALLOC(av);
    AvARRAY(av) = AvALLOC(av);
    if (items >= AvMAX(av) + 1) {
      AvMAX(av) = items - 1;
      Quon_av_realloc_slots(av, (size_t)items + 1);
    }
  }
  Copy(mark + 1, AvARRAY(av), items, SV *);
  AvFILLp(av) = items - 1;
  if (reified) {
    AvREAL_on(av);
    AvREIFY_off(av);
  }
  for (SSize_t i = 1; i <= items; i++)
    if (mark[i]) SvTEMP_off(mark[i]);
}

static void S_goto_debugger(CV *cv) {
  if (!(QN_quondb & 0x1)) return;
  Quon_get_db_sub(nullptr, cv);
  if (!(QN_quondb & 0x80)) return;
  CV *gotocv = Quon_get_cvn_flags("DB::goto", 8, 0);
  if (!gotocv) return;
  dSP;
  PUSHMARK(sp);
  PUTBACK;
  Quon_call_sv((SV *)gotocv, G_SCALAR | G_NODEBUG);
  QN_stack_sp--;
}

static OP *S_goto_sub(CV *cv) {
  cv = S_goto_target_sub(cv);
  SvREFCNT_inc_simple_void_NN(cv);
  FREETMPS;
  const I32 cxix = Quon_dopoptosub_at(cxstack, cxstack_ix);
  if (cxix < 0) {
    SvREFCNT_dec(cv);
    Quon_die("Can't goto subroutine outside a subroutine");
  }
  if (cxix < cxstack_ix) Quon_dounwind(cxix);
  struct context_frame *cx = &cxstack[cxix];
  reset_to_frame(cx);
  if (CxTYPE(cx) == CXt_EVAL) {
    SvREFCNT_dec(cv);
    if (CxREALEVAL(cx)) Quon_die("Can't goto subroutine from an eval-string");
    Quon_die("Can't goto subroutine from an eval-block");
  }
  if (CxMULTICALL(cx)) {
    SvREFCNT_dec(cv);
    Quon_die("Can't goto subroutine from a sort sub (or similar callback)");
  }
  SV **const mark = QN_stack_base + cx->blk_oldsp;
  SV **sp = QN_stack_sp;
  bool reified = false;
  if (CxTYPE(cx) == CXt_SUB && CxHASARGS(cx))
    sp = S_args_from_frame(cx, sp, &reified);
  else if (CvISXSUB(cv))
    sp = S_args_for_xsub(sp);
  const SSize_t items = sp - mark;
  // The old sub's outermost call count goes once its scope is left.
  if (CxTYPE(cx) == CXt_SUB) {
    CV *old = cx->blk_sub.cv;
    CvDEPTH(old) = cx->blk_sub.olddepth;
    if (CvDEPTH(old) == 0) Quon_sv_2mortal((SV *)old);
  }
  // Back to the start of the call's scope; the new sub's count goes at
  // its exit. A call's frame keeps the caller's pad and floor for the new
  // sub.
  const bool holds = frame_holds_pad(cx);
  Quon_leave_scope(QN_scopestack[QN_scopestack_ix - 1]);
  cx = &cxstack[cxix];
  if (holds) frame_restores_pad_and_floor(cx);
  if (CvISXSUB(cv) || !holds)
    SAVETMPS;
  else
    QN_tmps_floor = QN_tmps_ix;
  SAVEFREESV(cv);
  if (CvISXSUB(cv)) return S_goto_xsub(cv, cx, mark, sp, reified);

  cx->blk_sub.cv = cv;
  cx->blk_sub.olddepth = CvDEPTH(cv);
  // A format's frame has no result target of a caller's.
  if (!holds) cx->blk_sub.callop = nullptr;
  const I32 depth = ++CvDEPTH(cv);
  PADLIST *padlist = CvPADLIST(cv);
  if (depth < 2) {
    SvREFCNT_inc_simple_void_NN(cv);
  } else {
    if (depth == 100 && Quon_ckwarn(packWARN(WARNCAT_18))) Quon_sub_crush_depth(cv);
    Quon_pad_push(padlist, depth);
  }
  if (!holds) SAVECOMPPAD();
  QN_comppad = (AV *)AvARRAY(padlist)[depth];
  QN_curpad = AvARRAY(QN_comppad);
  if (CxHASARGS(cx)) S_set_goto_args(cx, mark, items, reified);
  QN_stack_sp = mark;
  S_goto_debugger(cv);
  return CvSTART(cv);
}

// ---- The run function ----

extern "C" OP *Quon_pp_goto(void) {
  dSP;
  OP *const op = QN_op;
  const bool is_dump = op->op_type == OP_DUMP;
  const char *label = nullptr;
  if (op->op_flags & OPf_STACKED) {
    SV *sv = POPs;
    PUTBACK;
    if (SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVCV) return S_goto_sub((CV *)SvRV(sv));
    label = SvPV_nolen(sv);
    if (!*label && !is_dump) Quon_die("goto must have label");
  } else if (op->op_flags & OPf_SPECIAL) {
    if (!is_dump) Quon_die("goto must have label");
  } else {
    label = cPVOPx(op)->op_pv;
  }
  OP *target = label && *label ? S_goto_label(label) : nullptr;
  if (is_dump) {
    QN_restartop = target;
    QN_do_undump = 1;
    Quon_my_unexec();
    QN_restartop = nullptr;
    QN_do_undump = 0;
    if (!target) return op->op_next;
  }
  return target;
}
