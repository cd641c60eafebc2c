// The context stack: frame searches, unwinding, calling context, bare
// blocks, loops and the jumps out of them.
#include "run/internal.h"
#include "run/pp_arith.h"

// Names of the kinds that warn when a loop jump leaves them.
static const char *const S_context_name[] = {
    "pseudo-block", nullptr, nullptr, nullptr, nullptr,  nullptr,
    nullptr,        nullptr, "subroutine", "format", "eval", "substitution",
};
static_assert(sizeof S_context_name / sizeof S_context_name[0] == CXt_SUBST + 1, "one name per kind");

// ---- Frame searches ----

extern "C" I32 Quon_dopoptosub_at(const struct context_frame *cxstk, I32 startingblock) {
  for (I32 i = startingblock; i >= 0; i--) {
    switch (CxTYPE(&cxstk[i])) {
      case CXt_SUB:
      case CXt_FORMAT:
      case CXt_EVAL:
        return i;
      default:
        break;
    }
  }
  return startingblock < 0 ? startingblock : -1;
}

extern "C" I32 Quon_dopoptoeval(I32 startingblock) {
  for (I32 i = startingblock; i >= 0; i--)
    if (CxTYPE(&cxstack[i]) == CXt_EVAL) return i;
  return -1;
}

// A pseudo-block (code called back from inside an operator) ends the
// searches for when and given: break and continue never leave the nested
// run of that code.
extern "C" I32 Quon_dopoptowhen(I32 startingblock) {
  for (I32 i = startingblock; i >= 0; i--) {
    if (CxTYPE(&cxstack[i]) == CXt_WHEN) return i;
    if (CxTYPE(&cxstack[i]) == CXt_NULL) return -1;
  }
  return -1;
}

extern "C" I32 Quon_dopoptogiven(I32 startingblock) {
  for (I32 i = startingblock; i >= 0; i--) {
    const struct context_frame *cx = &cxstack[i];
    if (CxTYPE(cx) == CXt_GIVEN) return i;
    if (CxTYPE(cx) == CXt_NULL) return -1;
    if (CxFOREACHDEF(cx)) return i;
  }
  return -1;
}

// A loop jump passing a frame that is not a loop: warns, and tells whether
// the search must stop (a pseudo-block ends it).
static bool S_exiting_frame(const struct context_frame *cx) {
  const U8 kind = CxTYPE(cx);
  if (Quon_ckwarn(packWARN(WARNCAT_03))) {
    const char *opname = QN_op->op_type == OP_CUSTOM ? Quon_custom_op_name(QN_op) : OP_NAME(QN_op);
    Quon_ck_warner(packWARN(WARNCAT_03), "Exiting %s via %s", S_context_name[kind], opname);
  }
  return kind == CXt_NULL;
}

// Walks down from start for a loop frame; with a label, only a loop whose
// statement carries that label counts.
static I32 S_dopopto_loop_or_label(I32 start, const char *label) {
  for (I32 i = start; i >= 0; i--) {
    const struct context_frame *cx = &cxstack[i];
    switch (CxTYPE(cx)) {
      case CXt_SUBST:
      case CXt_SUB:
      case CXt_FORMAT:
      case CXt_EVAL:
      case CXt_NULL:
        if (S_exiting_frame(cx)) return -1;
        break;
      case CXt_LOOP_FOR:
      case CXt_LOOP_PLAIN:
      case CXt_LOOP_LAZYSV:
      case CXt_LOOP_LAZYIV: {
        if (!label) return i;
        STRLEN len = 0;
        U32 flags = 0;
        const char *have = Quon_fetch_cop_label(cx->blk_oldcop->cop_hints_hash, &len, &flags);
        if (have && len == strlen(label) && memcmp(have, label, len) == 0) return i;
        break;
      }
      default:
        break;
    }
  }
  return -1;
}

extern "C" I32 Quon_dopoptoloop(I32 startingblock) { return S_dopopto_loop_or_label(startingblock, nullptr); }

extern "C" I32 Quon_dopoptolabel(const char *label) { return S_dopopto_loop_or_label(cxstack_ix, label); }

// ---- Calling context ----

extern "C" U8 Quon_block_gimme(void) {
  const I32 cxix = Quon_dopoptosub_at(cxstack, cxstack_ix);
  if (cxix < 0) return G_VOID;
  const U8 gimme = cxstack[cxix].blk_gimme;
  if (gimme < G_VOID || gimme > G_ARRAY) Quon_croak("panic: bad gimme: %d\n", (int)gimme);
  return gimme;
}

extern "C" U8 Quon_dowantarray(void) {
  const U8 gimme = Quon_block_gimme();
  return gimme == G_VOID ? (U8)G_SCALAR : gimme;
}

extern "C" I32 Quon_is_lvalue_sub(void) {
  const I32 cxix = Quon_dopoptosub_at(cxstack, cxstack_ix);
  if (cxix < 0) return 0;
  const struct context_frame *cx = &cxstack[cxix];
  CV *cv = CxTYPE(cx) == CXt_EVAL ? cx->blk_eval.cv : cx->blk_sub.cv;
  if (cx->blk_u16 && cv && (CvFLAGS(cv) & CVf_LVALUE)) return cx->blk_u16;
  return 0;
}

// ---- Unwinding ----

static void S_release_eval_frame(struct context_frame *cx) {
  QN_in_eval = CxOLD_IN_EVAL(cx);
  QN_eval_root = cx->blk_eval.old_eval_root;
  if (cx->blk_eval.old_namesv) Quon_sv_2mortal(cx->blk_eval.old_namesv);
}

static void S_release_format_frame(struct context_frame *cx) {
  Quon_format_abandoned();
  GV *dfout = cx->blk_format.dfoutgv;
  Quon_setdefout(dfout);
  SvREFCNT_dec(dfout);
}

void Quon_unwind_frames(I32 cxix, struct call_scope_exit *outermost) {
  if (outermost) outermost->base = -1;
  while (cxstack_ix > cxix) {
    struct context_frame *cx = &cxstack[cxstack_ix];
    if (frame_holds_pad(cx)) {
      // The call's scope is the one entered just before its frame.
      const I32 base = cx->blk_oldscopesp > 0 ? QN_scopestack[cx->blk_oldscopesp - 1] : 0;
      if (outermost) *outermost = {base, cx->blk_sub.oldcomppad, cx->blk_sub.oldtmpsfloor};
      // The count the outermost call held goes once the scopes are left.
      if (CV *cv = release_sub_frame(cx)) Quon_sv_2mortal((SV *)cv);
      frame_restores_pad_and_floor(cx);
      cxstack_ix--;
      continue;
    }
    switch (CxTYPE(cx)) {
      case CXt_SUBST:
        cxstack_ix--;
        // The pattern takes back the subject copy its results point into.
        if (cx->cx_u.cx_subst.sbu_rxres && cx->cx_u.cx_subst.sbu_rx)
          Quon_rxres_restore(&cx->cx_u.cx_subst.sbu_rxres, cx->cx_u.cx_subst.sbu_rx);
        Quon_rxres_free(&cx->cx_u.cx_subst.sbu_rxres);
        SvREFCNT_dec((SV *)cx->cx_u.cx_subst.sbu_rx);
        continue;
      case CXt_LOOP_FOR:
      case CXt_LOOP_PLAIN:
      case CXt_LOOP_LAZYSV:
      case CXt_LOOP_LAZYIV:
        release_loop_frame(cx);
        break;
      case CXt_SUB:
        if (CV *cv = release_sub_frame(cx)) SvREFCNT_dec(cv);
        break;
      case CXt_FORMAT:
        S_release_format_frame(cx);
        break;
      case CXt_EVAL:
        S_release_eval_frame(cx);
        break;
      default:
        break;
    }
    cxstack_ix--;
  }
}

// The scopes of the calls popped are left here, down to the outermost
// call's start: entries in them may have switched to other pads (a sort
// block's, a format's), and the caller's pad must be the current one
// once they are undone.
extern "C" void Quon_dounwind(I32 cxix) {
  struct call_scope_exit outermost;
  Quon_unwind_frames(cxix, &outermost);
  if (outermost.base < 0) return;
  if (QN_savestack_ix > outermost.base) Quon_leave_scope(outermost.base);
  QN_comppad = outermost.pad;
  QN_curpad = outermost.pad ? AvARRAY(outermost.pad) : nullptr;
  QN_tmps_floor = outermost.floor;
}

// ---- Bare blocks ----

[[gnu::noinline]] static OP *S_enter_general(void) {
  dSP;
  U8 gimme = QN_op->op_flags & OPf_WANT;
  if (!gimme) {
    if (cxstack_ix < 0)
      gimme = G_SCALAR;
    else if (QN_op->op_flags & OPf_SPECIAL)
      gimme = Quon_block_gimme();
    else
      gimme = cxstack[cxstack_ix].blk_gimme;
  }
  enter_scope();
  save_tmps_floor();
  push_frame(CXt_BLOCK, gimme, sp);
  return QN_op->op_next;
}

// A block whose context its op states, with room on the scope, save and
// frame stacks: the steps above with no calls, so nothing to save. With
// no temporaries above the floor, raising it to their top leaves it where
// it is, and the block's scope starts empty: whatever runs inside puts
// back any floor it moves, so there is nothing for the block to restore.
extern "C" OP *Quon_pp_enter(void) {
  const OP *const o = QN_op;
  const U8 gimme = o->op_flags & OPf_WANT;
  STACKINFO *const si = QN_curstackinfo;
  const I32 save_ix = QN_savestack_ix;
  if (UNLIKELY(!gimme || QN_scopestack_ix == QN_scopestack_max || save_ix + 3 > QN_savestack_max ||
               si->si_cxix >= si->si_cxmax))
    return S_enter_general();
  QN_scopestack[QN_scopestack_ix++] = save_ix;
  const SSize_t floor = QN_tmps_floor, top = QN_tmps_ix;
  if (floor != top) {
    ANY *const entry = QN_savestack + save_ix;
    entry[0].any_iv = floor;
    entry[1].any_ptr = &QN_tmps_floor;
    entry[2].any_i32 = SAVEt_IV;
    QN_savestack_ix = save_ix + 3;
    QN_tmps_floor = top;
  }
  const I32 ix = si->si_cxix + 1;
  si->si_cxix = ix;
  fill_frame(&si->si_cxstack[ix], CXt_BLOCK, gimme, QN_stack_sp);
  return o->op_next;
}

// LEAVE of a bare block. A block with nothing to undo (its entry found the
// floor where it would set it) or nothing but the temporaries floor its
// entry saved (the bottom entry of its scope) gives that back in line;
// plain lexicals above it go as leave_scope_now takes them.
[[gnu::always_inline]] static inline void S_leave_block_scope(void) {
  const I32 oldsave = QN_scopestack[QN_scopestack_ix - 1];
  ANY *const ss = QN_savestack;
  const I32 save_ix = QN_savestack_ix;
  if (LIKELY(save_ix == oldsave)) {
    QN_scopestack_ix--;
    return;
  }
  if (LIKELY(save_ix == oldsave + 3 && ss[oldsave + 2].any_i32 == SAVEt_IV)) {
    *(IV *)ss[oldsave + 1].any_ptr = ss[oldsave].any_iv;
    QN_savestack_ix = oldsave;
    QN_scopestack_ix--;
    return;
  }
  leave_scope_now();
}

// The main program's last scope: when freeing its lexicals one by one could
// show nothing, they stay for the process exit, which reclaims their memory
// at once (a large hash took most of a second).
static void S_leave_main(void) {
  QN_keep_main_lexicals = !Quon_freeing_observable();
  try {
    LEAVE;
  } catch (...) {
    QN_keep_main_lexicals = 0;
    throw;
  }
  QN_keep_main_lexicals = 0;
}

[[gnu::noinline]] static OP *S_leave_general(void) {
  dSP;
  if (QN_op->op_flags & OPf_SPECIAL) cxstack[cxstack_ix].blk_oldpm = QN_curpm;
  SV **newsp;
  struct context_frame *cx = pop_frame(&newsp);
  struct pmop *const newpm = cx->blk_oldpm;
  U8 gimme = QN_op->op_flags & OPf_WANT;
  if (!gimme) gimme = cxstack_ix >= 0 ? cx->blk_gimme : (U8)G_SCALAR;
  QN_tainted = false;
  sp = cx_copy_results(newsp, newsp, sp, gimme, CX_KEEP_TEMP_PADTMP);
  PUTBACK;
  QN_curpm = newpm;
  if (QN_op == QN_main_root) {
    S_leave_main();
    return QN_op->op_next;
  }
  S_leave_block_scope();
  return QN_op->op_next;
}

// A block in void context whose scope holds nothing, or nothing but its
// temporaries floor (an if or else block without lexicals or local): the
// frame is popped and the floor given back with no calls, so nothing to
// save.
extern "C" OP *Quon_pp_leave(void) {
  const OP *const o = QN_op;
  if (UNLIKELY((o->op_flags & (OPf_SPECIAL | OPf_WANT)) != OPf_WANT_VOID || o == QN_main_root)) return S_leave_general();
  STACKINFO *const si = QN_curstackinfo;
  const struct context_frame *const cx = &si->si_cxstack[si->si_cxix];
  const I32 scope_ix = cx->blk_oldscopesp - 1;
  const I32 oldsave = QN_scopestack[scope_ix];
  ANY *const ss = QN_savestack;
  const I32 save_ix = QN_savestack_ix;
  const bool floor_saved = save_ix != oldsave;
  if (UNLIKELY(floor_saved && (save_ix != oldsave + 3 || ss[oldsave + 2].any_i32 != SAVEt_IV))) return S_leave_general();
  si->si_cxix--;
  QN_curcop = cx->blk_oldcop;
  QN_markstack_ptr = QN_markstack + cx->blk_oldmarksp;
  QN_stack_sp = QN_stack_base + cx->blk_oldsp;
  QN_tainted = false;
  QN_curpm = cx->blk_oldpm;
  if (floor_saved) {
    *(IV *)ss[oldsave + 1].any_ptr = ss[oldsave].any_iv;
    QN_savestack_ix = oldsave;
  }
  QN_scopestack_ix = scope_ix;
  return o->op_next;
}

// A block in void context whose ops look for no frame of it (the peephole
// pass chose these run functions): a scope holding the statement in force
// at entry, and the match in force when the block holds a pattern op of
// its own, put back when the block ends; and the temporaries floor as a
// block's entry raises it. Nothing else of a frame is needed: the block's
// statements leave nothing to keep, so the stack stands at its statement's
// floor and its own statements find the same one in the enclosing frame.
// The statement and match are kept in an entry an unwinding drops, as it
// drops a frame, the frame it unwinds to giving them then.
template <bool keeps_match>
static constexpr I32 S_line_scope_slots = keeps_match ? 4 : 3;

template <bool keeps_match>
[[gnu::noinline]] static OP *S_enter_line_scope_general(void) {
  enter_scope();
  SSCHECK(S_line_scope_slots<keeps_match> + 3);
  SSPUSHPTR(QN_curcop);
  if (keeps_match) SSPUSHPTR(QN_curpm);
  SSPUSHINT(keeps_match ? 2 : 1);
  SSPUSHINT(SAVEt_ALLOC);
  save_tmps_floor();
  return NORMAL;
}

template <bool keeps_match>
static inline OP *S_enter_line_scope(void) {
  constexpr I32 slots = S_line_scope_slots<keeps_match>;
  const I32 scope_ix = QN_scopestack_ix, save_ix = QN_savestack_ix;
  const SSize_t floor = QN_tmps_floor, top = QN_tmps_ix;
  if (UNLIKELY(floor != top || scope_ix == QN_scopestack_max || save_ix + slots > QN_savestack_max))
    return S_enter_line_scope_general<keeps_match>();
  ANY *const entry = QN_savestack + save_ix;
  COP *const cop = QN_curcop;
  PMOP *const pm = QN_curpm;
  OP *const next = QN_op->op_next;
  QN_scopestack[scope_ix] = save_ix;
  entry[0].any_ptr = cop;
  if (keeps_match) entry[1].any_ptr = pm;
  entry[slots - 2].any_i32 = slots - 2;
  entry[slots - 1].any_i32 = SAVEt_ALLOC;
  QN_scopestack_ix = scope_ix + 1;
  QN_savestack_ix = save_ix + slots;
  return next;
}

// The end of such a block: the statement (and match) put back, then the
// scope left, in line when their entry is all it holds.
template <bool keeps_match>
static inline OP *S_leave_line_scope(void) {
  const I32 scope_ix = QN_scopestack_ix - 1;
  const I32 oldsave = QN_scopestack[scope_ix];
  const ANY *const entry = QN_savestack + oldsave;
  QN_curcop = (COP *)entry[0].any_ptr;
  if (keeps_match) QN_curpm = (PMOP *)entry[1].any_ptr;
  if (UNLIKELY(QN_savestack_ix != oldsave + S_line_scope_slots<keeps_match>)) {
    leave_scope_now();
    return NORMAL;
  }
  OP *const next = QN_op->op_next;
  QN_savestack_ix = oldsave;
  QN_scopestack_ix = scope_ix;
  return next;
}

extern "C" OP *Quon_pp_enter_line_scope(void) { return S_enter_line_scope<false>(); }
extern "C" OP *Quon_pp_leave_line_scope(void) { return S_leave_line_scope<false>(); }
extern "C" OP *Quon_pp_enter_match_scope(void) { return S_enter_line_scope<true>(); }
extern "C" OP *Quon_pp_leave_match_scope(void) { return S_leave_line_scope<true>(); }

extern "C" OP *Quon_pp_wantarray(void) {
  dSP;
  EXTEND(sp, 1);
  const I32 cxix = Quon_dopoptosub_at(cxstack, cxstack_ix);
  SV *answer = &QN_sv_undef;
  if (cxix >= 0) {
    switch (cxstack[cxix].blk_gimme) {
      case G_ARRAY:
        answer = &QN_sv_yes;
        break;
      case G_SCALAR:
        answer = &QN_sv_no;
        break;
      default:
        break;
    }
  }
  PUSHs(answer);
  PUTBACK;
  return QN_op->op_next;
}

// ---- Loops ----

static struct context_frame *S_push_loop(U8 kind, U8 gimme, SV **sp, I32 resetsp, void *itervar) {
  struct context_frame *cx = push_frame(kind, gimme, sp);
  LOOP *loop = cLOOPx(QN_op);
  cx->blk_loop.resetsp = resetsp;
  cx->blk_loop.my_op = loop;
  cx->blk_loop.next_op = loop->op_nextop;
  cx->blk_loop.itervar = itervar;
  cx->blk_loop.state_u.ary.ary = nullptr;
  cx->blk_loop.state_u.ary.ix = 0;
  return cx;
}

extern "C" OP *Quon_pp_enterloop(void) {
  dSP;
  const U8 gimme = op_context();
  ENTER;
  SAVETMPS;
  ENTER;
  S_push_loop(CXt_LOOP_PLAIN, gimme, sp, (I32)(sp - QN_stack_base), nullptr);
  return QN_op->op_next;
}

// The loop variable's slot: a lexical's pad slot, or the scalar slot of
// the glob on the stack, each restored when the loop's outer scope ends.
static SV **S_loop_variable(SV ***spp) {
  OP *const op = QN_op;
  if (op->op_targ) {
    if (op->op_private & OPpLVAL_INTRO)
      Quon_save_loop_lexical(op->op_targ);
    else
      Quon_save_padsv_and_mortalize(op->op_targ);
    return &QN_curpad[op->op_targ];
  }
  GV *gv = (GV *)*(*spp)--;
  SV **svp = &GvSV(gv);
  Quon_save_generic_svref(svp);
  *svp = Quon_newSV(0);
  return svp;
}

static bool S_range_end_is_numeric(SV *sv) { return SvNIOKp(sv) || (SvOK(sv) && !SvPOKp(sv)); }

static bool S_range_is_numeric(SV *left, SV *right) {
  if (S_range_end_is_numeric(left) || S_range_end_is_numeric(right)) return true;
  if (SvOK(right) && !Quon_looks_like_number(right)) return false;
  if (!SvOK(left)) return SvOK(right);
  return Quon_looks_like_number(left) && SvPVX_const(left)[0] != '0';
}

static void S_check_iv_range(SV *sv) {
  if (range_bound_outside_iv(sv)) Quon_croak("Range iterator outside integer range");
}

static void S_start_range(struct context_frame *cx, SV *left, SV *right) {
  if (S_range_is_numeric(left, right)) {
    CxTYPEBYTE(cx) = (U8)((CxTYPEBYTE(cx) & ~CXTYPEMASK) | CXt_LOOP_LAZYIV);
    S_check_iv_range(left);
    S_check_iv_range(right);
    cx->blk_loop.state_u.lazyiv.cur = SvIV_nomg(left);
    cx->blk_loop.state_u.lazyiv.end = SvIV_nomg(right);
    return;
  }
  CxTYPEBYTE(cx) = (U8)((CxTYPEBYTE(cx) & ~CXTYPEMASK) | CXt_LOOP_LAZYSV);
  SV *cur = Quon_newSVsv(left);
  STRLEN len;
  Quon_sv_pvn_force_flags(cur, &len, 0);
  cx->blk_loop.state_u.lazysv.cur = cur;
  SvREFCNT_inc_simple_void_NN(right);
  (void)SvPV_flags(right, len, 0);
  if (!SvOK(right)) {
    SvREFCNT_dec(right);
    right = &QN_sv_no;
  }
  cx->blk_loop.state_u.lazysv.end = right;
}

// The highest index of an array being walked. A tied array's size method
// may untie it: the plain array left then counts what it holds.
static SSize_t S_array_last_index(AV *av) {
  if (!SvMAGICAL(av)) return AvFILLp(av);
  const SSize_t last = Quon_mg_size((SV *)av);
  return SvMAGICAL(av) ? last : AvFILLp(av);
}

extern "C" OP *Quon_pp_enteriter(void) {
  dSP;
  dMARK;
  OP *const op = QN_op;
  // The iterator op itself is built in list context for its list; the
  // loop's own context is the one its leaving op was given.
  const OP *const leave = cLOOPx(op)->op_lastop;
  const U8 want = leave ? (leave->op_flags & OPf_WANT) : 0;
  const U8 gimme = want ? want : Quon_block_gimme();
  ENTER;
  SAVETMPS;
  SV **itervar = S_loop_variable(&sp);
  ENTER;
  U8 kind = CXt_LOOP_FOR;
  if (op->op_private & OPpITER_DEF) kind |= CXp_FOR_DEF;
  struct context_frame *cx = S_push_loop(kind, gimme, sp, (I32)(mark - QN_stack_base), itervar);
  if (op->op_flags & OPf_STACKED) {
    SV *top = *sp;
    if (top && SvTYPE(top) == SVt_PVAV) {
      AV *av = (AV *)top;
      SvREFCNT_inc_simple_void_NN(av);
      cx->blk_loop.state_u.ary.ary = av;
      SSize_t ix = -1;
      if (op->op_private & OPpITER_REVERSED) ix = S_array_last_index(av) + 1;
      cx->blk_loop.state_u.ary.ix = ix;
    } else {
      SV *right = POPs;
      SV *left = POPs;
      if (!left) left = &QN_sv_undef;
      if (!right) right = &QN_sv_undef;
      SvGETMAGIC(left);
      SvGETMAGIC(right);
      PUTBACK;
      S_start_range(cx, left, right);
    }
  } else {
    cx->blk_loop.state_u.ary.ix =
        (op->op_private & OPpITER_REVERSED) ? cx->blk_oldsp + 1 : cx->blk_loop.resetsp;
  }
  PUTBACK;
  return op->op_next;
}

// Gives the loop variable a new value, in place when nothing else holds
// the old one (so closures of earlier iterations keep theirs).
static void S_set_iter_value(SV **itersvp, SV *value, bool is_iv, IV iv) {
  SV *old = *itersvp;
  if (old && SvREFCNT(old) == 1 && !SvMAGICAL(old)) {
    if (is_iv)
      target_setiv(old, iv);
    else
      Quon_sv_setsv_flags(old, value, SV_GMAGIC);
    return;
  }
  *itersvp = is_iv ? Quon_newSViv(iv) : Quon_newSVsv(value);
  SvREFCNT_dec(old);
}

static SV *S_iter_lazysv(struct context_frame *cx, SV **itersvp) {
  SV *cur = cx->blk_loop.state_u.lazysv.cur;
  SV *end = cx->blk_loop.state_u.lazysv.end;
  STRLEN endlen;
  const char *endpv = SvPV_flags(end, endlen, 0);
  if (SvNIOK(cur) || SvCUR(cur) > endlen) return &QN_sv_no;
  S_set_iter_value(itersvp, cur, false, 0);
  if (SvCUR(cur) == endlen && memcmp(SvPVX_const(cur), endpv, endlen) == 0)
    Quon_sv_setiv(cur, 0);
  else
    Quon_sv_inc(cur);
  return &QN_sv_yes;
}

static SV *S_iter_lazyiv(struct context_frame *cx, SV **itersvp) {
  IV &cur = cx->blk_loop.state_u.lazyiv.cur;
  IV &end = cx->blk_loop.state_u.lazyiv.end;
  if (cur > end) return &QN_sv_no;
  S_set_iter_value(itersvp, nullptr, true, cur);
  if (cur == IV_MAX) {
    // The end is IV_MAX too: step past it without overflowing.
    cur = IV_MIN + 1;
    end = IV_MIN;
  } else {
    cur++;
  }
  return &QN_sv_yes;
}

// The next element of a foreach over an array or over the list on the
// stack; false when the iteration is over.
static bool S_iter_next_index(struct context_frame *cx, AV *av, bool reversed) {
  SSize_t &ix = cx->blk_loop.state_u.ary.ix;
  if (reversed) {
    const SSize_t low = av ? 0 : cx->blk_loop.resetsp + 1;
    if (ix <= low) return false;
    --ix;
    return true;
  }
  const SSize_t high = av ? S_array_last_index(av) : cx->blk_oldsp;
  if (ix >= high) return false;
  ++ix;
  return true;
}

static SV *S_iter_list(struct context_frame *cx, SV **itersvp) {
  AV *av = cx->blk_loop.state_u.ary.ary;
  if (!S_iter_next_index(cx, av, QN_op->op_private & OPpITER_REVERSED)) return &QN_sv_no;
  const SSize_t ix = cx->blk_loop.state_u.ary.ix;
  SV *sv;
  if (!av) {
    sv = QN_stack_base[ix];
  } else if (SvMAGICAL(av) || AvREIFY(av)) {
    SV **svp = Quon_av_fetch(av, ix, 0);
    sv = svp ? *svp : nullptr;
  } else {
    // The body may have shortened the array under a reversed loop.
    sv = ix <= AvFILLp(av) ? AvARRAY(av)[ix] : nullptr;
  }
  if (sv && SvIS_FREED(sv)) {
    *itersvp = nullptr;
    Quon_croak("Use of freed value in iteration");
  }
  if (sv) {
    SvTEMP_off(sv);
    SvREFCNT_inc_simple_void_NN(sv);
  } else {
    sv = &QN_sv_undef;
  }
  if (av && sv == &QN_sv_undef) {
    // A proxy for the missing element: assigning to it creates it.
    SV *lv = Quon_newSV_type(SVt_PVLV);
    LvTYPE(lv) = 'y';
    Quon_sv_magic(lv, nullptr, QUON_MAGIC_defelem, nullptr, 0);
    LvTARG(lv) = SvREFCNT_inc((SV *)av);
    LvTARGOFF(lv) = (STRLEN)ix;
    LvTARGLEN(lv) = (STRLEN)-1;
    sv = lv;
  }
  SV *old = *itersvp;
  *itersvp = sv;
  SvREFCNT_dec(old);
  return &QN_sv_yes;
}

[[gnu::noinline]] static OP *S_iter_general(void);

// The two commonest steps of a foreach whose test branches at once: a
// counting loop whose variable nothing else holds, and a forward walk over
// a plain array whose next element exists. Anything else, and the last
// step of each, goes the general way.
extern "C" OP *Quon_pp_iter(void) {
  OP *const next = QN_op->op_next;
  if (LIKELY(cxstack_ix >= 0 && next->op_type == OP_AND && cLOGOPx(next)->op_first == QN_op)) {
    struct context_frame *const cx = &cxstack[cxstack_ix];
    SV **const itersvp = (SV **)cx->blk_loop.itervar;
    if (CxTYPE(cx) == CXt_LOOP_LAZYIV) {
      IV &cur = cx->blk_loop.state_u.lazyiv.cur;
      SV *const old = *itersvp;
      if (cur <= cx->blk_loop.state_u.lazyiv.end && cur != IV_MAX && old && SvREFCNT(old) == 1 &&
          !SvMAGICAL(old)) {
        target_setiv(old, cur);
        ++cur;
        return cLOGOPx(next)->op_other;
      }
    } else if (CxTYPE(cx) == CXt_LOOP_FOR && !(QN_op->op_private & OPpITER_REVERSED)) {
      AV *const av = cx->blk_loop.state_u.ary.ary;
      const SSize_t ix = cx->blk_loop.state_u.ary.ix + 1;
      if (av && !SvMAGICAL(av) && !AvREIFY(av) && ix <= AvFILLp(av)) {
        SV *const sv = AvARRAY(av)[ix];
        if (sv && sv != &QN_sv_undef && !SvIS_FREED(sv)) {
          cx->blk_loop.state_u.ary.ix = ix;
          SvTEMP_off(sv);
          SvREFCNT_inc_simple_void_NN(sv);
          SV *const old = *itersvp;
          *itersvp = sv;
          SvREFCNT_dec(old);
          return cLOGOPx(next)->op_other;
        }
      }
    }
  }
  return S_iter_general();
}

static OP *S_iter_general(void) {
  dSP;
  EXTEND(sp, 1);
  struct context_frame *cx = &cxstack[cxstack_ix];
  if (cxstack_ix < 0 || !CxTYPE_is_LOOP(cx)) Quon_croak("panic: pp_iter");
  SV **itersvp = (SV **)cx->blk_loop.itervar;
  SV *answer;
  switch (CxTYPE(cx)) {
    case CXt_LOOP_LAZYSV:
      answer = S_iter_lazysv(cx, itersvp);
      break;
    case CXt_LOOP_LAZYIV:
      answer = S_iter_lazyiv(cx, itersvp);
      break;
    default:
      answer = S_iter_list(cx, itersvp);
      break;
  }
  sp = QN_stack_sp;
  // The loop's own test: the `and` after this op would pop the answer and
  // branch on it, so the branch is taken here (the chain is unchanged).
  OP *const next = QN_op->op_next;
  if (next->op_type == OP_AND && cLOGOPx(next)->op_first == QN_op) {
    if (answer == &QN_sv_yes) return cLOGOPx(next)->op_other;
    PUSHs(answer);
    PUTBACK;
    return next->op_next;
  }
  PUSHs(answer);
  PUTBACK;
  return QN_op->op_next;
}

// Ends a loop frame that is on top: copies its results down over the list
// it iterated, gives back what it holds and leaves both its scopes.
static void S_end_loop(void) {
  dSP;
  SV **newsp;
  struct context_frame frame = *pop_frame(&newsp);
  SV **dst = QN_stack_base + frame.blk_loop.resetsp;
  sp = cx_copy_results(dst, newsp, sp, frame.blk_gimme, CX_KEEP_NONE);
  PUTBACK;
  LEAVE;
  release_loop_frame(&frame);
  Quon_pop_loop_scope();
  QN_curpm = frame.blk_oldpm;
}

extern "C" OP *Quon_pp_leaveloop(void) {
  S_end_loop();
  return QN_op->op_next;
}

// The loop frame a last/next/redo targets, with the frames above it
// unwound.
static I32 S_loop_target(const char *opname) {
  I32 cxix;
  if (QN_op->op_flags & OPf_SPECIAL) {
    cxix = Quon_dopoptoloop(cxstack_ix);
    if (cxix < 0) Quon_die("Can't \"%s\" outside a loop block", opname);
  } else {
    const char *label = cPVOPx(QN_op)->op_pv;
    cxix = Quon_dopoptolabel(label);
    if (cxix < 0) Quon_die("Label not found for \"%s %s\"", opname, label);
  }
  if (cxix < cxstack_ix) {
    // What the frames above pushed (a foreach's list or array, a sub's
    // arguments, half-built expressions) is abandoned with them, never a
    // result of the target loop.
    const struct context_frame *inner = &cxstack[cxix + 1];
    const I32 entry = CxTYPE_is_LOOP(inner) ? inner->blk_loop.resetsp : inner->blk_oldsp;
    if (QN_stack_sp > QN_stack_base + entry) QN_stack_sp = QN_stack_base + entry;
    Quon_dounwind(cxix);
  }
  return cxix;
}

extern "C" OP *Quon_pp_last(void) {
  S_loop_target("last");
  OP *const next = cxstack[cxstack_ix].blk_loop.my_op->op_lastop->op_next;
  S_end_loop();
  return next;
}

extern "C" OP *Quon_pp_next(void) {
  S_loop_target("next");
  const struct context_frame *cx = &cxstack[cxstack_ix];
  const I32 inner = QN_scopestack_ix;
  reset_to_frame(cx);
  if (QN_scopestack_ix < inner) Quon_leave_scope(QN_scopestack[QN_scopestack_ix]);
  QN_curcop = cx->blk_oldcop;
  return cx->blk_loop.next_op;
}

extern "C" OP *Quon_pp_redo(void) {
  const char *label = (QN_op->op_flags & OPf_SPECIAL) ? nullptr : cPVOPx(QN_op)->op_pv;
  I32 cxix = label ? Quon_dopoptolabel(label) : Quon_dopoptoloop(cxstack_ix);
  if (cxix < 0) {
    if (label) Quon_die("Label not found for \"redo %s\"", label);
    Quon_die("Can't \"redo\" outside a loop block");
  }
  OP *redo_op = cxstack[cxix].blk_loop.my_op->op_redoop;
  // A body block's own frame stays: the redo resumes inside it. When no
  // such frame was pushed yet the enter op itself runs again.
  const bool keep_block =
      redo_op->op_type == OP_ENTER && cxix < cxstack_ix && CxTYPE(&cxstack[cxix + 1]) == CXt_BLOCK;
  if (cxix < cxstack_ix) Quon_dounwind(cxix);
  if (keep_block) {
    cxstack_ix++;
    redo_op = redo_op->op_next;
  }
  const struct context_frame *cx = &cxstack[cxstack_ix];
  reset_to_frame(cx);
  Quon_leave_scope(QN_scopestack[QN_scopestack_ix - 1]);
  FREETMPS;
  QN_curcop = cx->blk_oldcop;
  return redo_op;
}

extern "C" OP *Quon_pp_exit(void) {
  dSP;
  I32 status = 0;
  if (QN_op->op_flags & OPf_KIDS) {
    SV *sv = POPs;
    status = sv ? (I32)SvIV(sv) : 0;
  }
  PUTBACK;
  QN_exit_flags |= 0x1;
  Quon_my_exit((U32)status);
}
