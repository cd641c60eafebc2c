// Subroutine calls and returns, and which code value is running.
#include "run/internal.h"
#include "value/internal.h"

// ---- What to call ----

// The outcome of resolving the value on top of the stack.
struct S_callee {
  CV *cv;     // the sub, or null
  GV *gv;     // a glob without a sub: try its AUTOLOAD
  bool noop;  // an import that was not found: the call does nothing
};

[[noreturn]] static void S_not_code(void) { Quon_die("Not a CODE reference"); }

// Follows &{} overloading until a plain reference remains, then requires
// a code referent.
static CV *S_deref_code(SV *sv) {
  while (SvAMAGIC(sv)) {
    SV *tmp = Quon_amagic_call(sv, &QN_sv_undef, AMG_CV_DEREF, AMCALL_NORIGHT | AMCALL_UNARY);
    if (!tmp) break;
    if (!SvROK(tmp)) Quon_croak("Overloaded dereference did not return a reference");
    if (tmp == sv || SvRV(tmp) == SvRV(sv)) {
      sv = tmp;
      break;
    }
    sv = tmp;
  }
  SV *referent = SvRV(sv);
  if (!referent || SvTYPE(referent) != SVt_PVCV) S_not_code();
  return (CV *)referent;
}

[[noreturn]] static void S_undefined_sub(GV *gv) {
  SV *name = Quon_sv_newmortal();
  Quon_gv_efullname4(name, gv, nullptr, true);
  Quon_die("Undefined subroutine &%-p called", (void *)name);
}

static CV *S_autoload(GV *gv) {
  GV *autogv = Quon_gv_autoload4(GvSTASH(gv), GvNAME(gv), GvNAMELEN(gv), 0);
  if (!autogv) S_undefined_sub(gv);
  CV *cv = GvCV(autogv);
  if (!cv) S_not_code();
  return cv;
}

// A sub named by a string: refused under strict refs, else looked up
// (a new name becomes a stub declaration).
static CV *S_named_code(SV *sv) {
  const char *sym = nullptr;
  STRLEN len = 0;
  if (SvGMAGICAL(sv)) {
    if (SvPOKp(sv)) {
      sym = SvPVX_const(sv);
      len = SvCUR(sv);
    }
  } else if (SvOK(sv)) {
    sym = SvPV_flags(sv, len, 0);
  }
  if (!sym) Quon_die(QN_no_usym, "a subroutine");
  if (QN_op->op_private & 0x2)
    Quon_die("Can't use string (\"%.32s\"%s) as a subroutine ref while \"strict refs\" in use", sym,
             len > 32 ? "..." : "");
  const I32 utf8 = SvUTF8(sv) ? SVf_UTF8 : 0;
  if (CV *cv = Quon_get_cvn_flags(sym, len, 1 | utf8)) return cv;
  // No sub could be declared under the name: its package's AUTOLOAD, or
  // the usual error.
  GV *gv = Quon_gv_fetchpvn_flags(sym, len, GVFETCH_ADD | utf8, SVt_PVCV);
  if (!gv) Quon_die("Undefined subroutine called");
  return S_autoload(gv);
}

static S_callee S_resolve_callee(SV *sv) {
  if (!sv) S_not_code();
  // A glob, also one held by an lvalue value.
  if (SvTYPE(sv) == SVt_PVGV || (SvTYPE(sv) == SVt_PVLV && isGV_with_GP(sv))) {
    if (!isGV_with_GP(sv)) S_not_code();
    GV *gv = (GV *)sv;
    CV *cv = GvCV(gv);
    if (!cv || GvCVGEN(gv)) {
      HV *stash;
      cv = Quon_sv_2cv(sv, &stash, &gv, 0);
    }
    return {cv, cv ? nullptr : gv, false};
  }
  switch (SvTYPE(sv)) {
    case SVt_PVCV:
      return {(CV *)sv, nullptr, false};
    case SVt_PVAV:
    case SVt_PVHV:
      S_not_code();
    default:
      break;
  }
  if (sv == &QN_sv_yes) return {nullptr, nullptr, true};
  if (!SvROK(sv)) {
    SvGETMAGIC(sv);
    if (!SvROK(sv)) return {S_named_code(sv), nullptr, false};
  }
  return {S_deref_code(sv), nullptr, false};
}

// A declared but undefined sub: its glob's newer body, or its package's
// AUTOLOAD.
static CV *S_defined_sub(CV *cv) {
  while (!CvROOT(cv)) {
    GV *gv = CvGV(cv);
    if ((CvFLAGS(cv) & CVf_ANON) || !gv) Quon_die("Undefined subroutine called");
    if (GvCV(gv) && GvCV(gv) != cv)
      cv = GvCV(gv);
    else
      cv = S_autoload(gv);
  }
  return cv;
}

// The debugger's sub that runs in place of the callee. The called value
// goes along, so that a sub its glob no longer holds (a BEGIN block while
// it runs) is passed to the debugger as a reference, not a dead name.
static CV *S_debugger_sub(SV **called, CV *cv) {
  Quon_get_db_sub(called, cv);
  if (CvISXSUB(cv)) QN_curcopdb = QN_curcop;
  CV *dbcv = nullptr;
  if (CvFLAGS(cv) & CVf_LVALUE) {
    GV *lsub = Quon_gv_fetchpvn_flags("DB::lsub", 8, GVFETCH_ADDMULTI, SVt_PVHV);
    Quon_gv_add_by_type(lsub, SVt_PVHV);
    dbcv = GvCV(lsub);
  }
  if (!dbcv) dbcv = GvCV(QN_DBsub);
  if (!dbcv || !(CvISXSUB(dbcv) ? CvXSUB(dbcv) != nullptr : CvSTART(dbcv) != nullptr))
    Quon_die("No DB::sub routine defined");
  return dbcv;
}

// ---- Calling ----

// LEAVE of a native sub's call. Its scope mostly holds only the
// temporaries floor that S_enter_xsub_scope saved: that is put back in
// line; anything the sub saved besides is undone in full.
static inline void S_leave_xsub_scope(void) {
  const I32 base = QN_scopestack[QN_scopestack_ix - 1];
  const ANY *const entry = QN_savestack + base;
  if (LIKELY(QN_savestack_ix == base + 3 && entry[2].any_i32 == SAVEt_IV && entry[1].any_ptr == &QN_tmps_floor)) {
    QN_tmps_floor = entry[0].any_iv;
    QN_savestack_ix = base;
    QN_scopestack_ix--;
    return;
  }
  LEAVE;
}

[[gnu::always_inline]] static inline OP *S_run_xsub(CV *cv, U8 gimme, bool hasargs) {
  dSP;
  const I32 markix = TOPMARK;
  if (!hasargs) {
    // The native sub sees the caller's @_ on the stack.
    AV *av = GvAV(QN_defgv);
    const SSize_t n = av ? AvFILLp(av) + 1 : 0;
    EXTEND(sp, n);
    for (SSize_t i = 0; i < n; i++) {
      SV *elem = AvARRAY(av)[i];
      *++sp = elem ? elem : &QN_sv_undef;
    }
    PUTBACK;
  }
  if (QN_curcopdb) {
    SAVEVPTR(QN_curcop);
    QN_curcop = QN_curcopdb;
    QN_curcopdb = nullptr;
  }
  CvXSUB(cv)(cv);
  if (gimme == G_SCALAR) {
    SPAGAIN;
    SV **const want = QN_stack_base + markix + 1;
    if (want != sp) {
      SV *last = sp > want - 1 ? *sp : &QN_sv_undef;
      EXTEND(sp, 1);
      QN_stack_base[markix + 1] = last;
      QN_stack_sp = QN_stack_base + markix + 1;
    }
  }
  S_leave_xsub_scope();
  return QN_op->op_next;
}

static OP *S_call_xsub(CV *cv, U8 gimme, bool hasargs) { return S_run_xsub(cv, gimme, hasargs); }

// ENTER and SAVETMPS of a native sub's call, as S_leave_xsub_scope
// expects them.
static inline void S_enter_xsub_scope(void) {
  enter_scope();
  save_tmps_floor();
}

// Puts the arguments mark[from + 1 .. n] into slots[from .. n - 1]. @_ takes
// no references: each argument nothing else owns gets a count on the
// temporaries stack, below the callee's floor, so that a body which empties
// the array the arguments came from does not free them under @_. A call
// whose arguments are all the caller's lexicals and constants (`owned`, the
// peephole pass's choice) needs none: the caller's pad and op tree hold
// them for as long as the call runs.
template <bool owned>
[[gnu::always_inline]] static inline void S_fill_args(SV **slots, SV **mark, SSize_t from, SSize_t n) {
  if (owned) {
    for (SSize_t i = from; i < n; i++) {
      SV *const arg = mark[i + 1];
      slots[i] = arg;
      if (arg) SvTEMP_off(arg);
    }
    return;
  }
  tmps_room(n);
  SV **const tmps = QN_tmps_stack;
  SSize_t ix = QN_tmps_ix;
  for (SSize_t i = from; i < n; i++) {
    SV *const arg = mark[i + 1];
    slots[i] = arg;
    if (arg) {
      ix = keep_value_alive(arg, tmps, ix);
      SvTEMP_off(arg);
    }
  }
  QN_tmps_ix = QN_tmps_floor = ix;
}

// Makes the call's arguments the callee's @_; @_ takes no references, the
// temporaries stack keeps the arguments alive below the callee's floor.
template <bool owned>
[[gnu::always_inline]] static inline void S_set_up_args(struct context_frame *cx, SV **mark, SV **sp) {
  AV *av = (AV *)QN_curpad[0];
  if (AvREAL(av)) {
    Quon_av_clear(av);
    AvREIFY_only(av);
  }
  cx->blk_sub.savearray = GvAV(QN_defgv);
  GvAV(QN_defgv) = (AV *)SvREFCNT_inc((SV *)av);
  cx->blk_sub.argarray = av;
  // Only now is there an @_ to give back when the frame is unwound.
  CxTYPEBYTE(cx) |= CXp_HASARGS;
  const SSize_t n = sp - mark;
  if (n > AvMAX(av) + 1) {
    AvMAX(av) += AvARRAY(av) - AvALLOC(av);
    AvARRAY(av) = AvALLOC(av);
    if (n > AvMAX(av) + 1) {
      AvMAX(av) = n - 1;
      Quon_av_realloc_slots(av, (size_t)n);
    }
  }
  S_fill_args<owned>(AvARRAY(av), mark, 0, n);
  AvFILLp(av) = n - 1;
}

// The body's first statement op runs here, with the frame just pushed:
// the stack goes back to the frame's floor (the arguments are in @_). The
// callee's temporaries made since its start go.
static inline OP *S_run_first_statement(OP *start, SV **floor) {
  QN_curcop = (COP *)start;
  QN_tainted = false;
  QN_stack_sp = floor;
  FREETMPS;
  return start->op_next;
}

// The same when nothing has run since the frame took the temporaries floor:
// there are none of the callee's to free yet.
static inline OP *S_start_body(OP *start, SV **floor) {
  QN_curcop = (COP *)start;
  QN_tainted = false;
  QN_stack_sp = floor;
  return start->op_next;
}

// The first argument's copy into the lexical, any value but a plain
// integer: a reference (`my $self = shift`) into a head that can hold one
// as the copy itself would make it, anything else by the copy.
[[gnu::noinline]] static void S_copy_first_arg(SV *targ, SV *value) {
  const U32 vf = SvFLAGS(value), tf = SvFLAGS(targ);
  if ((vf & (SVTYPEMASK | SVf_ROK | SVs_GMG | SVs_SMG | SVs_RMG)) == (SVt_IV | SVf_ROK) &&
      (tf & SVTYPEMASK) == SVt_IV) {
    SvRV_set(targ, SvREFCNT_inc(SvRV(value)));
    SvFLAGS(targ) = (tf & SVf_OK_CLEAR_MASK) | SVf_ROK;
    return;
  }
  Quon_sv_setsv_flags(targ, value, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  SvSETMAGIC(targ);
}

// A body whose first statement is `my $x = shift;` (fused into its glob
// op): the statement (and the next one's start) runs with the call, the
// arguments making @_ and the first taken off again at once (the
// debugger's view of the frame's arguments still has it). Taken for a
// value whose copy runs no code (no get-magic; into a lexical without
// magic or a reference to drop), from the pad's own @_ when it owns
// nothing, has room and no magic. Returns the op to run next (never null:
// a statement is followed at least by the body's last op), or null
// (nothing done) for the general steps.
template <bool owned>
[[gnu::always_inline]] static inline OP *S_args_shift_into_lexical(struct context_frame *cx, OP *start, SV **mark,
                                                                   SV **sp) {
  SV *const value = mark[1];
  // statement, glob, array deref, shift: the lexical's op.
  const OP *const padsv = start->op_next->op_next->op_next->op_next;
  SV *const targ = QN_curpad[padsv->op_targ];
  AV *const av = (AV *)QN_curpad[0];
  const SSize_t n = sp - mark;
  const U32 magic = SVs_GMG | SVs_SMG | SVs_RMG;
  if (!value || (SvFLAGS(av) & (SVf_READONLY | SVpav_REAL | magic)) || n > AvMAX(av) + 1) return nullptr;
  const U32 vf = SvFLAGS(value), tf = SvFLAGS(targ);
  const bool plain_iv = (vf & (SVf_OK | SVf_IVisUV | magic)) == (SVf_IOK | SVp_IOK) &&
                        !(tf & (SVf_THINKFIRST | SVf_OOK | magic)) && ((IV_SLOT_TYPES >> (tf & SVTYPEMASK)) & 1);
  if (!plain_iv && ((vf & SVs_GMG) || (vf & SVTYPEMASK) > SVt_PVMG || (tf & (SVf_THINKFIRST | magic)) ||
                    (tf & SVTYPEMASK) > SVt_PVMG))
    return nullptr;
  cx->blk_sub.savearray = GvAV(QN_defgv);
  GvAV(QN_defgv) = (AV *)SvREFCNT_inc_simple_NN((SV *)av);
  cx->blk_sub.argarray = av;
  CxTYPEBYTE(cx) |= CXp_HASARGS;
  SV **const slots = AvARRAY(av);
  slots[0] = value;
  SvTEMP_off(value);
  // The first argument is copied at once; the rest stay in @_.
  S_fill_args<owned>(slots, mark, 1, n);
  AvARRAY(av) = slots + 1;
  AvMAX(av) -= 1;
  AvFILLp(av) = n - 2;
  QN_tainted = false;
  intro_lexical_in_line(padsv);
  if (LIKELY(plain_iv)) {
    plain_store_iv(targ, SvIVX(value));
  } else if (!owned && (vf & (SVTYPEMASK | SVf_ROK | magic)) == (SVt_IV | SVf_ROK) &&
             (tf & SVTYPEMASK) == SVt_IV) {
    // A plain reference (`my $node = shift`), as S_copy_first_arg takes
    // it: in line for the calls that pass elements and other values; the
    // steps of the owned calls stay shorter without it.
    SvRV_set(targ, SvREFCNT_inc(SvRV(value)));
    SvFLAGS(targ) = (SvFLAGS(targ) & SVf_OK_CLEAR_MASK) | SVf_ROK;
  } else {
    QN_curcop = (COP *)start;
    S_copy_first_arg(targ, value);
  }
  OP *const next = padsv->op_next->op_next;  // after the assignment
  if (LIKELY(next->op_ppaddr == Quon_pp_nextstate || next->op_ppaddr == Quon_pp_nextstate_shift)) {
    // The next statement starts here too (a plain integer's copy makes
    // no temporaries).
    QN_curcop = (COP *)next;
    QN_stack_sp = mark;
    if (!plain_iv) FREETMPS;
    return next->op_next;
  }
  QN_curcop = (COP *)start;
  mark[1] = targ;
  QN_stack_sp = mark + 1;
  return next;
}

static inline void S_check_depth(CV *cv, I32 depth) {
  if (depth == 100 && Quon_ckwarn(packWARN(WARNCAT_18)) &&
      !((QN_quondb & 0x1) && QN_DBsub && GvCV(QN_DBsub) == cv))
    Quon_sub_crush_depth(cv);
}

// A copy of the copies below that is not one of their plain ones. Undef
// (passed, or an argument missing) into a plain lexical only undefines it.
[[gnu::noinline]] static void S_copy_argument(SV *targ, SV *value) {
  const U32 tf = SvFLAGS(targ);
  if ((SvFLAGS(value) & SVTYPEMASK) == SVt_NULL && !(tf & (SVf_THINKFIRST | SVf_OOK | SVs_GMG | SVs_SMG | SVs_RMG)) &&
      ((IV_SLOT_TYPES >> (tf & SVTYPEMASK)) & 1)) {
    SvOK_off(targ);
    return;
  }
  Quon_sv_setsv_flags(targ, value, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  SvSETMAGIC(targ);
}

// The copies of a fused `my (...) = @_;` from av (see internal.h).
// floor: the frame's stack floor, where the next statement starts.
[[gnu::always_inline]] static inline OP *S_lexicals_from_array(OP *self, AV *av, SV **floor) {
  SSize_t count = AvFILLp(av) + 1;
  SV **args = AvARRAY(av);
  SSize_t i = 0;
  OP *last = self;
  const U32 magic = SVs_GMG | SVs_SMG | SVs_RMG;
  // The pad and the save stack's top are kept in locals for the plain
  // copies, which run no code; a general copy may (a tied argument's
  // FETCH), so they are published before it and read again after it.
  SV **pad = QN_curpad;
  I32 ssix = QN_savestack_ix;
  for (OP *o = self->op_sibling; o; last = o, o = o->op_sibling, i++) {
    SV **const slot = &pad[o->op_targ];
    SV *const targ = *slot;
    // As intro_lexical_in_line, with the locals.
    if (LIKELY((o->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) == OPpLVAL_INTRO)) {
      if (UNLIKELY(ssix + 2 > QN_savestack_max)) {
        QN_savestack_ix = ssix;
        Quon_savestack_grow();
      }
      ssix = put_clear_lexical(slot, ssix);
    }
    const U32 tf = SvFLAGS(targ);
    SV *const value = i < count && args[i] ? args[i] : &QN_sv_undef;
    const U32 vf = SvFLAGS(value);
    if (!(tf & (SVf_THINKFIRST | SVf_OOK | magic)) && ((IV_SLOT_TYPES >> (tf & SVTYPEMASK)) & 1)) {
      // The usual arguments into a fresh plain lexical, as the copy would
      // make them: a plain integer, or a reference (`my ($self) = @_`)
      // into a head that can hold one.
      if ((vf & (SVf_OK | SVf_IVisUV | magic)) == (SVf_IOK | SVp_IOK)) {
        plain_store_iv(targ, SvIVX(value));
        continue;
      }
      if ((vf & (SVTYPEMASK | SVf_ROK | magic)) == (SVt_IV | SVf_ROK) && (tf & SVTYPEMASK) == SVt_IV) {
        SvRV_set(targ, SvREFCNT_inc(SvRV(value)));
        SvFLAGS(targ) = (tf & SVf_OK_CLEAR_MASK) | SVf_ROK;
        continue;
      }
    }
    QN_savestack_ix = ssix;
    S_copy_argument(targ, value);
    pad = QN_curpad;
    ssix = QN_savestack_ix;
    count = AvFILLp(av) + 1;
    args = AvARRAY(av);
  }
  QN_savestack_ix = ssix;
  // The peephole pass left the assignment right after the last lexical;
  // a plain statement op after it starts the next statement here.
  OP *const next = last->op_next->op_next;
  if (next->op_ppaddr != Quon_pp_nextstate) return next;
  return S_run_first_statement(next, floor);
}

extern "C" OP *Quon_lexicals_from_array(OP *self, AV *av) {
  return S_lexicals_from_array(self, av, frame_stack_floor());
}

// A body whose first statement is `my (...) = @_;` (fused into its glob
// op): the statement runs with the call, its lexicals copied from the
// call's own @_ when the copies run no code of the array's (no magic) and
// do not taint; else its steps run as they are. Returns the op to run next.
static OP *S_first_statement_lexicals(OP *start, const struct context_frame *cx, bool hasargs) {
  OP *const first = S_run_first_statement(start, QN_stack_base + cx->blk_oldsp);
  AV *const av = cx->blk_sub.argarray;
  if (!hasargs || SvMAGICAL(av) || QN_tainting) return first;
  // The right list's pushmark, the glob, the array deref: the left list's
  // pushmark, which the copies run as.
  OP *const left = first->op_next->op_next->op_next;
  QN_op = left;
  return Quon_lexicals_from_array(left, av);
}

// The rest of a call whose body starts otherwise than with a plain
// statement op.
template <bool owned>
[[gnu::noinline]] static OP *S_enter_body(struct context_frame *cx, CV *cv, OP *start, bool hasargs, SV **mark,
                                          SV **sp) {
  if (hasargs) S_set_up_args<owned>(cx, mark, sp);
  PUTBACK;
  S_check_depth(cv, CvDEPTH(cv));
  if (start->op_ppaddr == Quon_pp_nextstate_lexicals) return S_first_statement_lexicals(start, cx, hasargs);
  if (start->op_ppaddr != Quon_pp_nextstate_shift) return start;
  return S_run_first_statement(start, QN_stack_base + cx->blk_oldsp);
}

// A body whose first statement is `my (...) = @_;`, called with arguments
// at a depth the depth check has nothing to say about: @_ is made and the
// copies run at once.
template <bool owned>
[[gnu::always_inline]] static inline OP *S_enter_with_lexicals(struct context_frame *cx, OP *start, SV **mark, SV **sp) {
  S_set_up_args<owned>(cx, mark, sp);
  OP *const first = S_start_body(start, mark);
  AV *const av = cx->blk_sub.argarray;
  if (SvMAGICAL(av) || QN_tainting) return first;
  // As S_first_statement_lexicals, with the copies in line.
  OP *const left = first->op_next->op_next->op_next;
  QN_op = left;
  return S_lexicals_from_array(left, av, mark);
}

// Whether the call's scalar result may be left in its own target: an
// operand its operator reads at once (marked in the spare bits), or a value
// its consumer reads or copies at once (marked by the call's step).
static inline bool S_result_to_target(const OP *op) {
  return (op->op_spare & OPSPARE_RESULT_TO_TARGET) || op->op_ppaddr == Quon_pp_entersub_to_target ||
         op->op_ppaddr == Quon_pp_entersub_owned_to_target;
}

template <bool owned>
[[gnu::always_inline]] static inline OP *S_call_sub(CV *cv, U8 gimme, bool hasargs, SV **mark) {
  dSP;
  OP *const op = QN_op;
  struct context_frame *cx = push_frame((U8)CXt_SUB, gimme, mark);
  frame_takes_pad_and_floor(cx);
  // The depth is read once: the frame's stores could otherwise be taken
  // to change it.
  const I32 olddepth = CvDEPTH(cv);
  cx->blk_sub.cv = cv;
  cx->blk_sub.olddepth = olddepth;
  cx->blk_sub.retop = op->op_next;
  cx->blk_u16 = op->op_private & (OPpLVAL_INTRO | OPpENTERSUB_INARGS);
  cx->blk_sub.callop = op;
  // The outermost call holds a count until its depth returns to 0, so
  // that a sub redefined while it runs stays alive (an unwinding gives it
  // back only after the call's scope is left, whose entries name slots
  // of its pad).
  if (olddepth == 0) SvREFCNT_inc_simple_void_NN(cv);
  const I32 depth = olddepth + 1;
  CvDEPTH(cv) = depth;
  PADLIST *padlist = CvPADLIST(cv);
  if (depth > AvFILLp(padlist)) Quon_pad_push(padlist, depth);
  AV *const pad = (AV *)AvARRAY(padlist)[depth];
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  OP *const start = CvSTART(cv);
  if (UNLIKELY(start->op_ppaddr != Quon_pp_nextstate)) {
    if (hasargs && LIKELY(depth != 100)) {
      if (start->op_ppaddr == Quon_pp_nextstate_shift) {
        if (LIKELY(sp > mark))
          if (OP *const next = S_args_shift_into_lexical<owned>(cx, start, mark, sp)) return next;
      } else if (start->op_ppaddr == Quon_pp_nextstate_lexicals) {
        return S_enter_with_lexicals<owned>(cx, start, mark, sp);
      }
    }
    return S_enter_body<owned>(cx, cv, start, hasargs, mark, sp);
  }
  if (hasargs) S_set_up_args<owned>(cx, mark, sp);
  if (UNLIKELY(depth == 100)) {
    PUTBACK;
    S_check_depth(cv, depth);
    return S_run_first_statement(start, mark);
  }
  return S_start_body(start, mark);
}

// The usual callees resolved in line: a sub (a method call's), or a plain
// reference to one (a closure's) that no overloading stands between.
static inline S_callee S_resolve_callee_fast(SV *sv) {
  if (LIKELY(sv)) {
    const U32 f = SvFLAGS(sv);
    if ((f & SVTYPEMASK) == SVt_PVCV) return {(CV *)sv, nullptr, false};
    if ((f & SVf_ROK) && (f & SVTYPEMASK) <= SVt_PVMG) {
      SV *const referent = SvRV(sv);
      if (referent && SvTYPE(referent) == SVt_PVCV && !SvAMAGIC(sv))
        return {(CV *)referent, nullptr, false};
    }
  }
  return S_resolve_callee(sv);
}

template <bool owned>
static inline OP *S_entersub(void) {
  OP *const op = QN_op;
  const bool hasargs = op->op_flags & OPf_STACKED;
  SV *sv = *QN_stack_sp--;
  S_callee callee = S_resolve_callee_fast(sv);
  if (callee.noop) {
    // Returns nothing: an empty list, or undef where one value is wanted.
    if (hasargs) QN_stack_sp = QN_stack_base + POPMARK;
    if (op_context() == G_SCALAR) {
      dSP;
      XPUSHs(&QN_sv_undef);
      PUTBACK;
    }
    return op->op_next;
  }
  enter_scope();
  CV *cv = callee.cv ? callee.cv : S_autoload(callee.gv);
  if (UNLIKELY(!CvROOT(cv))) cv = S_defined_sub(cv);
  const U8 gimme = op_context();
  if ((op->op_private & OPpENTERSUB_DB) && QN_DBsub && GvCV(QN_DBsub) && !(CvFLAGS(cv) & CVf_NODEBUG))
    cv = S_debugger_sub(&sv, cv);
  if (CvISXSUB(cv)) {
    save_tmps_floor();
    return S_call_xsub(cv, gimme, hasargs);
  }
  return S_call_sub<owned>(cv, gimme, hasargs, QN_stack_base + POPMARK);
}

extern "C" OP *Quon_pp_entersub(void) { return S_entersub<false>(); }
extern "C" OP *Quon_pp_entersub_owned(void) { return S_entersub<true>(); }
extern "C" OP *Quon_pp_entersub_to_target(void) { return S_entersub<false>(); }
extern "C" OP *Quon_pp_entersub_owned_to_target(void) { return S_entersub<true>(); }

// A sub that the glob holds, not a cached method, with no debugger to run
// instead: it needs no resolving. native: a native sub is wanted (always
// defined), else a sub of ops with its body (without one its glob's
// newer body or AUTOLOAD is looked for).
template <bool native>
static inline CV *S_plain_named_sub(GV *gv, const OP *call) {
  // A glob with a GP (isGV_with_GP for a plain glob) in one test.
  if (UNLIKELY((SvFLAGS(gv) & (SVTYPEMASK | SVp_POK | SVp_SCREAM)) != (SVt_PVGV | SVp_SCREAM))) return nullptr;
  CV *const cv = GvCV(gv);
  if (LIKELY(cv && !GvCVGEN(gv) && (native ? CvISXSUB(cv) : !CvISXSUB(cv) && CvROOT(cv)) &&
             !(call->op_private & OPpENTERSUB_DB)))
    return cv;
  return nullptr;
}


// A call by name (its mark pushed) of a sub that is not a plain sub of
// ops. A native sub that the glob holds, with no debugger to run instead,
// takes S_entersub's steps for it without the glob's resolving; any other
// callee is resolved from the glob.
template <bool owned>
[[gnu::noinline]] static OP *S_call_through_glob(GV *gv) {
  const OP *const call = QN_op;
  if (CV *const cv = S_plain_named_sub<true>(gv, call)) {
    S_enter_xsub_scope();
    return S_run_xsub(cv, op_context(), call->op_flags & OPf_STACKED);
  }
  SV **sp = stack_extend(QN_stack_sp, 1);
  *++sp = (SV *)gv;
  QN_stack_sp = sp;
  return S_entersub<owned>();
}

// A list's pushmark whose call or return finds its mark itself: it goes
// on to the next op at once, as if it were not in the thread (the
// debugging run loop passes it by itself, so that it traces the next op).
extern "C" OP *Quon_pp_unused_mark(void) {
  OP *const next = QN_op->op_next;
  QN_op = next;
  return next->op_ppaddr();
}

// `f(...)`: the glob that names the sub and the call as one step, run in
// the glob op, whose next op is the call. A defined sub that the glob
// holds, with no debugger to run instead, needs no resolving: it is
// called at once.
template <bool owned>
static inline OP *S_gv_entersub(void) {
  GV *const gv = (GV *)cSVOPx(QN_op)->op_sv;
  OP *const call = QN_op->op_next;
  QN_op = call;
  if (CV *const cv = S_plain_named_sub<false>(gv, call)) {
    enter_scope();
    return S_call_sub<owned>(cv, op_context(), call->op_flags & OPf_STACKED, QN_stack_base + POPMARK);
  }
  return S_call_through_glob<owned>(gv);
}

// The same for a call whose one argument is on top of the stack, with no
// mark pushed for it: the mark is just below the argument.
template <bool owned>
static inline OP *S_gv_entersub_one(void) {
  GV *const gv = (GV *)cSVOPx(QN_op)->op_sv;
  OP *const call = QN_op->op_next;
  QN_op = call;
  if (CV *const cv = S_plain_named_sub<false>(gv, call)) {
    enter_scope();
    return S_call_sub<owned>(cv, op_context(), true, QN_stack_sp - 1);
  }
  markstack_push(QN_stack_sp - 1);
  return S_call_through_glob<owned>(gv);
}

extern "C" OP *Quon_pp_gv_entersub(void) { return S_gv_entersub<false>(); }
extern "C" OP *Quon_pp_gv_entersub_owned(void) { return S_gv_entersub<true>(); }
extern "C" OP *Quon_pp_gv_entersub_one(void) { return S_gv_entersub_one<false>(); }
extern "C" OP *Quon_pp_gv_entersub_one_owned(void) { return S_gv_entersub_one<true>(); }

extern "C" void Quon_sub_crush_depth(CV *cv) {
  if (CvFLAGS(cv) & CVf_ANON) {
    Quon_warner(packWARN(WARNCAT_18), "Deep recursion on anonymous subroutine");
    return;
  }
  SV *name = Quon_sv_newmortal();
  Quon_gv_efullname4(name, CvGV(cv), nullptr, true);
  Quon_warner(packWARN(WARNCAT_18), "Deep recursion on subroutine \"%-p\"", (void *)name);
}

// ---- Returning ----

// The results of a sub, copied down to dst+1 by context. Only the mortal
// flag decides: a sub's pad variables are always returned as copies.
// A plain integer result, and the callee's newest temporary, which only
// the temporaries stack holds and which owns nothing (a bodyless head with
// no reference): the temporary can carry the result instead of being
// freed while a fresh copy is made. Returns it, taken off the stack.
static SV *S_take_temporary_for(SV *result) {
  if (QN_tmps_ix <= QN_tmps_floor) return nullptr;
  const U32 rf = SvFLAGS(result);
  if ((rf & (SVf_OK | SVs_GMG | SVs_SMG | SVs_RMG)) != (SVf_IOK | SVp_IOK) || SvTYPE(result) > SVt_PVMG)
    return nullptr;
  SV *const t = QN_tmps_stack[QN_tmps_ix];
  if (!t || t == result || SvREFCNT(t) != 1) return nullptr;
  const U32 owned = SVTYPEMASK | SVf_ROK | SVf_READONLY | SVf_BREAK | SVs_PADTMP | SVs_TEMP | SVs_OBJECT;
  if ((SvFLAGS(t) & owned) != (SVt_IV | SVs_TEMP)) return nullptr;
  QN_tmps_stack[QN_tmps_ix--] = nullptr;
  return t;
}

// The calling op's target that takes a scalar result (marked on the call
// op), found when the result is known: in the caller's pad, at the depth
// it runs at; or null.
static inline SV *S_result_target(const struct context_frame *cx) {
  const OP *const op = cx->blk_sub.callop;
  if (!op || !S_result_to_target(op)) return nullptr;
  return AvARRAY(cx->blk_sub.oldcomppad)[op->op_targ];
}

// A scalar result the calling op's target can take as a plain copy: a
// defined value (an undefined temporary would not be reported as
// uninitialized), no reference (an object's lifetime stays with mortals),
// no magic, and not already a mortal the caller can have as it is.
static inline bool S_result_for_target(const SV *sv) {
  const U32 magic = SVs_GMG | SVs_SMG | SVs_RMG;
  return (SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK)) && !(SvFLAGS(sv) & (SVs_TEMP | SVf_ROK | magic)) &&
         SvTYPE(sv) <= SVt_PVMG;
}

// A target that is itself plain.
static inline bool S_plain_target(const SV *targ) {
  return !(SvFLAGS(targ) & (SVf_THINKFIRST | SVs_GMG | SVs_SMG | SVs_RMG)) && SvTYPE(targ) <= SVt_PVMG;
}

[[gnu::always_inline]] static inline void S_copy_to_target(SV *targ, SV *sv) {
  if ((SvFLAGS(sv) & (SVf_OK | SVf_IVisUV)) == (SVf_IOK | SVp_IOK) && target_takes_plain(targ, IV_SLOT_TYPES))
    plain_store_iv(targ, SvIVX(sv));
  else
    Quon_sv_setsv_flags(targ, sv, 0);
}

// A mortal copy of a result; a plain integer's, the usual one, made in line.
static inline SV *S_mortal_copy(SV *sv) {
  const U32 f = SvFLAGS(sv);
  if ((f & (SVf_OK | SVs_GMG | SVs_SMG | SVs_RMG)) == (SVf_IOK | SVp_IOK) && (f & SVTYPEMASK) <= SVt_PVMG)
    return S_new_mortal_iv(SvIVX(sv), f & SVf_IVisUV);
  return Quon_sv_mortalcopy(sv);
}

// frame: the sub's; a scalar result is copied into the calling op's target
// when the call's value is one its consumer reads at once (S_result_target)
// instead of into a new mortal.
[[gnu::always_inline]] static inline SV **S_sub_results(SV **dst, SV **from, SV **sp, U8 gimme,
                                                        const struct context_frame *frame) {
  if (UNLIKELY(gimme != G_SCALAR)) {
    // One value in list context (a call that is another call's argument,
    // an element of an anonymous list): a temporary as it is, a value
    // with no get-magic copied.
    if (gimme == G_ARRAY && sp == from + 1) {
      SV *const sv = *sp ? *sp : &QN_sv_undef;
      const U32 f = SvFLAGS(sv);
      if (f & SVs_TEMP) {
        *++dst = sv;
        return dst;
      }
      if (!(f & SVs_GMG)) {
        *++dst = S_mortal_copy(sv);
        QN_tainted = false;
        return dst;
      }
    }
    return cx_copy_results(dst, from, sp, gimme, CX_KEEP_TEMP);
  }
  if (sp <= from) {
    EXTEND(dst, 1);
    *++dst = &QN_sv_undef;
    return dst;
  }
  CV *const cv = frame->blk_sub.cv;
  SV *sv = *sp ? *sp : &QN_sv_undef;
  SV *targ;
  if (S_result_for_target(sv) && (targ = S_result_target(frame)) && S_plain_target(targ)) {
    S_copy_to_target(targ, sv);
    // The callee's own temporaries go now, as below.
    if (CvDEPTH(cv) > 1) FREETMPS;
    *++dst = targ;
    return dst;
  }
  if (CvDEPTH(cv) > 1) {
    // The callee's own temporaries go now; the result outlives them.
    const bool mortal = SvTEMP(sv);
    SvREFCNT_inc_simple_void_NN(sv);
    SV *const carrier = mortal ? nullptr : S_take_temporary_for(sv);
    FREETMPS;
    if (carrier) {
      SvIV_set(carrier, SvIVX(sv));
      SvFLAGS(carrier) = SVt_IV | SVs_TEMP | SVf_IOK | SVp_IOK | (SvFLAGS(sv) & SVf_IVisUV);
      QN_tmps_stack[++QN_tmps_ix] = carrier;
      *++dst = carrier;
      SvREFCNT_dec(sv);
    } else if (mortal) {
      *++dst = Quon_sv_2mortal(sv);
    } else {
      *++dst = S_mortal_copy(sv);
      SvREFCNT_dec(sv);
    }
    return dst;
  }
  *++dst = SvTEMP(sv) ? sv : S_mortal_copy(sv);
  return dst;
}

// Leaves the call's scope and gives back the frame's holdings. The
// caller's pad and floor come back first, so that they are current also
// when something undone in the scope dies. (A format's frame that a
// goto &sub took over keeps them on the save stack.)
[[gnu::always_inline]] static inline void S_release_call(struct context_frame *frame) {
  CV *drop = release_sub_frame(frame);
  QN_curpm = frame->blk_oldpm;
  SvREFCNT_dec(drop);
}

[[gnu::always_inline]] static inline void S_finish_sub(struct context_frame *frame) {
  if (LIKELY(CxTYPE(frame) == CXt_SUB)) frame_restores_pad_and_floor(frame);
  leave_scope_now();
  S_release_call(frame);
}

// The rest of a quick leave (below) whose scope holds other entries than
// plain lexicals': undoing them may run code that pushes frames, so the
// popped frame is copied first.
[[gnu::noinline]] static OP *S_leave_rest_of_scope(const struct context_frame *cx, I32 base) {
  struct context_frame frame = *cx;
  Quon_leave_scope(base);
  S_release_call(&frame);
  return frame.blk_sub.retop;
}

// The usual way out of a sub, as a step that calls nothing: the sub's own
// frame, whose @_ owns nothing and is still the one in use, and whose sub
// keeps a count after the depth goes back; no result, or one result that
// is a plain integer (copied into the calling op's target or a new mortal)
// or a mortal (taken as it is), where S_sub_results would have no
// temporaries of the callee's to free. The steps and their order are those
// of S_leave_sub with these conditions known. Anything else returns false
// with nothing done.
//
// Few values are kept in locals across the steps (the frame's fields are
// read where they are needed), so that the step needs no registers that it
// would have to save.

// The top frame when it is such a frame, else null.
[[gnu::always_inline]] static inline struct context_frame *S_quick_frame(void) {
  struct context_frame *const cx = &cxstack[cxstack_ix];
  AV *const args = cx->blk_sub.argarray;
  if (CxTYPEBYTE(cx) != (CXt_SUB | CXp_HASARGS) || !args || GvAV(QN_defgv) != args || SvREFCNT(args) < 2 ||
      AvREAL(args))
    return nullptr;
  // (Another owner besides the outermost call's count: the usual case, so
  // the depth need not be looked at yet.)
  if (SvREFCNT(cx->blk_sub.cv) < 2) return nullptr;
  return cx;
}

// Whether a scalar result may be copied with no temporaries to free first.
[[gnu::always_inline]] static inline bool S_quick_scalar_depth(const struct context_frame *cx) {
  return CvDEPTH(cx->blk_sub.cv) <= 1 || QN_tmps_ix <= QN_tmps_floor;
}

// The calling op's target that takes a plain integer in scalar context:
// *targ is it, or null when the result goes to a new mortal; false when
// the target is one the general copy must fill.
[[gnu::always_inline]] static inline bool S_quick_iv_target(const struct context_frame *cx, SV **targ) {
  SV *const t = cx->blk_gimme == G_SCALAR ? S_result_target(cx) : nullptr;
  *targ = nullptr;
  if (!t || !S_plain_target(t)) return true;
  if (!target_takes_plain(t, IV_SLOT_TYPES)) return false;
  *targ = t;
  return true;
}

// The frame's holdings given back once its scope is left, as
// release_sub_frame gives them back, the counts known not to drop to 0:
// the op to run next (null when native code made the call).
[[gnu::always_inline]] static inline OP *S_quick_release(const struct context_frame *cx) {
  AV *const args = cx->blk_sub.argarray;
  --SvREFCNT(args);
  GvAV(QN_defgv) = cx->blk_sub.savearray;
  empty_call_args(args);
  CV *const cv = cx->blk_sub.cv;
  if ((CvDEPTH(cv) = cx->blk_sub.olddepth) == 0) --SvREFCNT(cv);
  QN_curpm = cx->blk_oldpm;
  return cx->blk_sub.retop;
}

static inline bool S_no_renewing(SV **, SV *) { return false; }

// A lexical whose one other holder is an entry of the temporaries stack
// near its top (an argument the body passed on to a call that keeps its
// arguments alive): the entry is emptied and its count dropped now, as
// the caller's next freeing of temporaries would drop it, so that the
// lexical stays in the pad as one nothing else holds instead of being
// renewed. True when it was such a lexical. Nothing can tell: the entry
// is reachable by nothing but the freeing.
static bool S_drop_kept_argument(SV *sv) {
  if (SvREFCNT(sv) != 2 || (SvFLAGS(sv) & SVs_TEMP)) return false;
  SV **const tmps = QN_tmps_stack;
  const SSize_t low = QN_tmps_ix - 4 > QN_tmps_floor ? QN_tmps_ix - 4 : QN_tmps_floor;
  for (SSize_t i = QN_tmps_ix; i > low; i--) {
    if (tmps[i] == sv) {
      tmps[i] = nullptr;
      SvREFCNT(sv) = 1;
      return true;
    }
  }
  return false;
}

// The rest of a quick leave whose scope the plain lexicals' walk left at
// an entry other than theirs: a lexical that something else holds too (an
// argument the body passed on, which the temporaries stack keeps) is left
// alone by the stack (S_drop_kept_argument) or else renewed in line, as
// Quon_leave_scope would renew it, when a head is at hand; anything else
// is S_leave_rest_of_scope's.
[[gnu::noinline]] static OP *S_quick_leave_held(const struct context_frame *cx, I32 base) {
  const I32 ix = leave_plain_lexicals<false>(QN_savestack_ix, base, [](SV **slot, SV *sv) {
    // A plain value only: one that holds a reference keeps it as long as
    // it did, until the entry would have been freed.
    if (!(SvFLAGS(sv) & (SVf_THINKFIRST | SVs_GMG | SVs_SMG | SVs_RMG | SVf_OOK)) && S_drop_kept_argument(sv)) {
      SvOK_off(sv);
      SvFLAGS(sv) |= SVs_PADSTALE;
      return true;
    }
    if (!QN_sv_root) return false;
    put_fresh_lexical(slot, sv, S_clear_head(S_take_listed_head()));
    --SvREFCNT(sv);
    return true;
  });
  QN_savestack_ix = ix;
  if (ix > base) return S_leave_rest_of_scope(cx, base);
  return S_quick_release(cx);
}

// The frame popped and its holdings given back, the results in place up
// to top: the op to run next (null when native code made the call).
[[gnu::always_inline]] static inline OP *S_quick_pop(struct context_frame *cx, SV **top) {
  QN_stack_sp = top;
  // What the checks read is read again where it is used: kept in
  // registers across the steps, it would need registers to be saved.
  asm volatile("" ::: "memory");
  QN_tainted = false;
  pop_top_frame(cx);
  frame_restores_pad_and_floor(cx);
  const I32 base = QN_scopestack[--QN_scopestack_ix];
  if (QN_savestack_ix > base) {
    const I32 ix = leave_plain_lexicals<false>(QN_savestack_ix, base, S_no_renewing);
    QN_savestack_ix = ix;
    if (UNLIKELY(ix > base)) return S_quick_leave_held(cx, base);
  }
  return S_quick_release(cx);
}

// The frame popped once a scalar result is in the calling op's target (top
// the stack's new top), as S_sub_results and S_leave_sub would leave it:
// the callee's temporaries go first when a deeper call of a recursing sub
// has any. Their destructors may run code, which may push frames (moving
// the frame stack) or change what the quick pop relies on: the frame is
// found and checked again after them.
[[gnu::noinline]] static OP *S_quick_pop_after_tmps(SV **top) {
  // The result is below the stack's top while they run.
  QN_stack_sp = top;
  FREETMPS;
  if (struct context_frame *const cx = S_quick_frame()) return S_quick_pop(cx, top);
  struct context_frame frame = cxstack[cxstack_ix];
  QN_tainted = false;
  (void)pop_frame(nullptr);
  S_finish_sub(&frame);
  return frame.blk_sub.retop;
}

[[gnu::always_inline]] static inline OP *S_quick_pop_target(struct context_frame *cx, SV **top) {
  if (UNLIKELY(!S_quick_scalar_depth(cx))) return S_quick_pop_after_tmps(top);
  return S_quick_pop(cx, top);
}

// The results above mark (the frame's floor when null) up to sp; *next is
// set to the op to run next.
[[gnu::always_inline]] static inline bool S_leave_sub_quick(SV **mark, SV **sp, OP **next) {
  struct context_frame *const cx = S_quick_frame();
  if (!cx) return false;
  SV **const floor = QN_stack_base + cx->blk_oldsp;
  const U8 gimme = cx->blk_gimme;
  if (gimme == G_VOID) {
    *next = S_quick_pop(cx, floor);
    return true;
  }
  SV **const from = mark ? mark : floor;
  if (gimme == G_SCALAR ? sp <= from : sp != from + 1) return false;
  SV *const sv = *sp;
  if (!sv) return false;
  const U32 f = SvFLAGS(sv);
  if (f & SVs_TEMP) {
    if (gimme == G_SCALAR && !S_quick_scalar_depth(cx)) return false;
    floor[1] = sv;
  } else {
    const U32 magic = SVs_GMG | SVs_SMG | SVs_RMG;
    SV *targ;
    if (UNLIKELY((f & (SVf_OK | magic)) == (SVf_NOK | SVp_NOK))) {
      // A plain number into the calling op's target, where the copy would
      // store it as it is: a number's body into one with its slot, a
      // double-typed one into the same type.
      const U32 slots = (f & SVTYPEMASK) == SVt_NV ? 1u << SVt_NV | 1u << SVt_PVNV
                        : (f & SVTYPEMASK) == SVt_PVNV ? 1u << SVt_PVNV
                                                       : 0;
      if (gimme != G_SCALAR || !slots || !(targ = S_result_target(cx)) || !S_plain_target(targ) ||
          !target_takes_plain(targ, slots))
        return false;
      plain_store_nv(targ, SvNVX(sv));
      floor[1] = targ;
      *next = S_quick_pop_target(cx, floor + 1);
      return true;
    }
    if ((f & (SVf_OK | SVf_IVisUV | magic)) != (SVf_IOK | SVp_IOK) || (f & SVTYPEMASK) > SVt_PVMG ||
        !S_quick_iv_target(cx, &targ))
      return false;
    if (targ) {
      plain_store_iv(targ, SvIVX(sv));
      floor[1] = targ;
      *next = S_quick_pop_target(cx, floor + 1);
      return true;
    } else {
      if ((gimme == G_SCALAR && !S_quick_scalar_depth(cx)) || !QN_sv_root || QN_tmps_ix + 1 >= QN_tmps_max)
        return false;
      floor[1] = S_make_mortal_iv(S_take_listed_head(), SvIVX(sv), 0);
    }
  }
  *next = S_quick_pop(cx, floor + 1);
  return true;
}

// The quick leave's steps for a plain reference as the one result (`return
// $self`), which goes to a new mortal as its copy would make it (a strong
// reference, also the copy of a weak one; the calling op's target never
// takes one), with the conditions of S_leave_sub_quick. Tried only after
// that said no, so that its steps for the other results stay as short as
// they are. False with nothing done in any other case.
[[gnu::noinline]] static bool S_leave_sub_reference(SV **mark, SV **sp, OP **next) {
  // The top value first: the other results need no more tests here.
  SV *const sv = *sp;
  if (!sv || (SvFLAGS(sv) & (SVTYPEMASK | SVf_OK | SVs_TEMP | SVs_GMG | SVs_SMG | SVs_RMG)) != (SVt_IV | SVf_ROK))
    return false;
  struct context_frame *const cx = S_quick_frame();
  if (!cx) return false;
  SV **const floor = QN_stack_base + cx->blk_oldsp;
  const U8 gimme = cx->blk_gimme;
  SV **const from = mark ? mark : floor;
  if (gimme == G_VOID || (gimme == G_SCALAR ? sp <= from : sp != from + 1)) return false;
  // A new mortal carries it as for an integer there.
  if ((gimme == G_SCALAR && !S_quick_scalar_depth(cx)) || !QN_sv_root || QN_tmps_ix + 1 >= QN_tmps_max)
    return false;
  floor[1] = S_make_rv_head(S_take_listed_head(), SvREFCNT_inc(SvRV(sv)), SVs_TEMP);
  QN_tmps_stack[++QN_tmps_ix] = floor[1];
  *next = S_quick_pop(cx, floor + 1);
  return true;
}

// Leaves the results above mark (the frame's own stack floor when null)
// where the caller expects them, pops the sub's frame and ends the call.
// The results are copied while the frame is still in place: a tied
// result's FETCH that dies then unwinds it like any other, giving the
// caller its @_ and pad back.
[[gnu::always_inline]] static inline OP *S_leave_sub(SV **mark, SV **sp) {
  struct context_frame frame = cxstack[cxstack_ix];
  SV **const newsp = QN_stack_base + frame.blk_oldsp;
  QN_tainted = false;
  sp = S_sub_results(newsp, mark ? mark : newsp, sp, frame.blk_gimme, &frame);
  PUTBACK;
  (void)pop_frame(nullptr);
  S_finish_sub(&frame);
  return frame.blk_sub.retop;
}

[[gnu::noinline]] static OP *S_leavesub_general(void) {
  if (CxMULTICALL(&cxstack[cxstack_ix])) return nullptr;
  OP *next;
  if (S_leave_sub_reference(nullptr, QN_stack_sp, &next)) return next;
  return S_leave_sub(nullptr, QN_stack_sp);
}

extern "C" OP *Quon_pp_leavesub(void) {
  OP *next;
  if (S_leave_sub_quick(nullptr, QN_stack_sp, &next)) return next;
  return S_leavesub_general();
}

// ---- Lvalue subs ----

static void S_tmps_push(SV *sv) {
  if (QN_tmps_ix + 1 >= QN_tmps_max) Quon_tmps_grow(1);
  QN_tmps_stack[++QN_tmps_ix] = SvREFCNT_inc(sv);
}

[[noreturn]] static void S_lvalue_fail(struct context_frame *frame, const char *pat, const char *what) {
  S_finish_sub(frame);
  Quon_die(pat, what);
}

// A value the caller will modify: it must be a variable, not a copy.
static bool S_is_modifiable(SV *sv) {
  if (SvFLAGS(sv) & (SVs_TEMP | SVs_PADTMP)) return false;
  if (SvREADONLY(sv) && !SvFAKE(sv)) return false;
  return true;
}

static SV **S_lvalue_scalar(struct context_frame *frame, SV **newsp, SV **sp) {
  if (sp != newsp + 1)
    S_lvalue_fail(frame, "%s returned from lvalue subroutine in scalar context",
                  sp <= newsp ? "Empty array" : "Array");
  SV *sv = *sp ? *sp : &QN_sv_undef;
  const bool tied = SvRMAGICAL(sv) && Quon_mg_find(sv, QUON_MAGIC_tiedelem);
  if (!tied && !S_is_modifiable(sv)) {
    const char *what = sv == &QN_sv_undef ? "undef" : SvREADONLY(sv) ? "a readonly value" : "a temporary";
    S_lvalue_fail(frame, "Can't return %s from lvalue subroutine", what);
  }
  S_tmps_push(sv);
  *++newsp = sv;
  return newsp;
}

static SV **S_lvalue_list(struct context_frame *frame, SV **newsp, SV **sp) {
  for (SV **p = newsp + 1; p <= sp; p++) {
    SV *sv = *p ? *p : &QN_sv_undef;
    if (sv != &QN_sv_undef && (SvFLAGS(sv) & (SVs_TEMP | SVs_PADTMP | SVf_READONLY)))
      S_lvalue_fail(frame, "Can't return a %s from lvalue subroutine",
                    SvREADONLY(sv) ? "readonly value" : "temporary");
  }
  for (SV **p = newsp + 1; p <= sp; p++) {
    if (!*p) *p = &QN_sv_undef;
    S_tmps_push(*p);
  }
  return sp;
}

// An lvalue sub's results passed as arguments: variables stay themselves.
static SV **S_lvalue_args(SV **newsp, SV **sp) {
  const SSize_t n = sp - newsp;
  if (QN_tmps_ix + n >= QN_tmps_max) Quon_tmps_grow(n);
  for (SV **p = newsp + 1; p <= sp; p++) {
    SV *sv = *p ? *p : &QN_sv_undef;
    if (SvTEMP(sv)) {
      *p = sv;
    } else if (SvFLAGS(sv) & (SVs_PADTMP | SVf_READONLY)) {
      *p = Quon_sv_mortalcopy(sv);
    } else {
      *p = sv;
      S_tmps_push(sv);
    }
  }
  return sp;
}

extern "C" OP *Quon_pp_leavesublv(void) {
  if (CxMULTICALL(&cxstack[cxstack_ix])) return nullptr;
  const struct context_frame *top = &cxstack[cxstack_ix];
  const U16 how = top->blk_u16;
  const bool lvsub = CvFLAGS(top->blk_sub.cv) & CVf_LVALUE;
  const bool as_args = (how & OPpENTERSUB_INARGS) && top->blk_gimme == G_ARRAY && lvsub;
  // A call that wants copies leaves as any sub does, its results copied
  // with the frame still in place.
  if (!as_args && !(how && !(how & OPpENTERSUB_INARGS))) return S_leave_sub(nullptr, QN_stack_sp);
  dSP;
  SV **newsp;
  struct context_frame frame = *pop_frame(&newsp);
  QN_tainted = false;
  const U8 gimme = frame.blk_gimme;
  if (as_args) {
    sp = S_lvalue_args(newsp, sp);
  } else {
    if (!lvsub) S_lvalue_fail(&frame, "%s", "Can't modify non-lvalue subroutine call");
    if (gimme == G_SCALAR)
      sp = S_lvalue_scalar(&frame, newsp, sp);
    else if (gimme == G_ARRAY)
      sp = S_lvalue_list(&frame, newsp, sp);
    else
      sp = newsp;
  }
  PUTBACK;
  S_finish_sub(&frame);
  return frame.blk_sub.retop;
}

// ---- return ----

// The value of a return that starts its statement, an integer, when the
// sub was called in scalar context by a caller that reads the result
// from its own plain target (S_result_target), with nothing else on
// the stack above the frame's floor (floor), in a quick leave
// (S_leave_sub_quick): the integer goes straight there and the sub
// returns, *next being the op to run next; false (nothing done) in any
// other case, where the operator's and the return's own steps run.
[[gnu::always_inline]] static inline bool S_return_iv(IV value, SV **floor, OP **next) {
  if (UNLIKELY(cxstack_ix < 0)) return false;
  struct context_frame *const cx = S_quick_frame();
  SV *targ;
  if (!cx || QN_stack_base + cx->blk_oldsp != floor || cx->blk_gimme != G_SCALAR || !S_quick_iv_target(cx, &targ) ||
      !targ)
    return false;
  plain_store_iv(targ, value);
  floor[1] = targ;
  *next = S_quick_pop_target(cx, floor + 1);
  return true;
}

// `return $x + $y;`, `return $n < 2 ? $n : f($n - 1) + f($n - 2);`: the
// sum (difference, product) of two plain integers as such a value.
// Anything else is the operator's own step, after which the return runs
// as usual.
template <int kind>
[[gnu::always_inline]] static inline OP *S_arith_return(OP *(*general)(void)) {
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(!plain_integers(sp[-1], sp[0]))) return general();
  IV r;
  const IV a = SvIVX(sp[-1]), b = SvIVX(sp[0]);
  if (kind == 0 ? __builtin_add_overflow(a, b, &r)
                : kind == 1 ? __builtin_sub_overflow(a, b, &r) : __builtin_mul_overflow(a, b, &r))
    return general();
  OP *next;
  return S_return_iv(r, sp - 2, &next) ? next : general();
}

// `return $n;`, `return $n < 2 ? $n : ...`: a plain lexical holding a plain
// integer as such a value; else the lexical's own step, then the return.
extern "C" OP *Quon_pp_padsv_return(void) {
  SV *const sv = op_target();
  OP *next;
  if ((SvFLAGS(sv) & (SVf_OK | SVf_ROK | SVf_IVisUV | SVs_GMG | SVs_SMG | SVs_RMG)) == (SVf_IOK | SVp_IOK) &&
      SvTYPE(sv) <= SVt_PVMG && S_return_iv(SvIVX(sv), QN_stack_sp, &next))
    return next;
  return Quon_pp_padsv();
}

extern "C" OP *Quon_pp_add_return(void) { return S_arith_return<0>(Quon_pp_add); }
extern "C" OP *Quon_pp_subtract_return(void) { return S_arith_return<1>(Quon_pp_subtract); }
extern "C" OP *Quon_pp_multiply_return(void) { return S_arith_return<2>(Quon_pp_multiply); }

// A sort block or similar callback ends its run loop with the value.
static OP *S_return_from_multicall(U8 gimme) {
  SV **sp = QN_stack_sp;
  if (gimme == G_VOID) {
    QN_stack_sp = QN_stack_base;
  } else if (gimme == G_SCALAR) {
    QN_stack_base[1] = *sp;
    QN_stack_sp = QN_stack_base + 1;
  }
  return nullptr;
}

// Pops the eval frame a return leaves; a required file must end true.
static bool S_return_from_eval(struct context_frame *frame, SV **mark, SV **sp) {
  const bool clear_err = !(QN_in_eval & EVAL_KEEPERR);
  QN_in_eval = CxOLD_IN_EVAL(frame);
  QN_eval_root = frame->blk_eval.old_eval_root;
  SV *namesv = frame->blk_eval.old_namesv;
  if (namesv) Quon_sv_2mortal(namesv);
  if (CxTRYBLOCK(frame)) return clear_err;
  Quon_lex_end();
  if (CxOLD_OP_TYPE(frame) == OP_REQUIRE &&
      (sp <= mark || (frame->blk_gimme == G_SCALAR && !(*sp && Quon_sv_2bool(*sp))))) {
    STRLEN len;
    const char *name = SvPV_flags(namesv, len, 0);
    Quon_hv_delete(GvHVn(QN_incgv), name, (I32)len, G_DISCARD);
    Quon_die("%-p did not return a true value", (void *)namesv);
  }
  return clear_err;
}

// Out of frames above the sub's, out of an eval, a format or a callback.
[[gnu::noinline]] static OP *S_return_general(SV **mark, SV **sp) {
  const I32 cxix = Quon_dopoptosub_at(cxstack, cxstack_ix);
  if (cxix < 0) {
    if (cxstack_ix >= 0 && CxMULTICALL(&cxstack[0])) {
      Quon_dounwind(0);
      QN_stack_base[1] = *QN_stack_sp;
      QN_stack_sp = QN_stack_base + 1;
      return nullptr;
    }
    Quon_die("Can't return outside a subroutine");
  }
  if (cxix < cxstack_ix) Quon_dounwind(cxix);
  if (CxMULTICALL(&cxstack[cxix])) return S_return_from_multicall(cxstack[cxix].blk_gimme);
  if (CxTYPE(&cxstack[cxix]) == CXt_SUB) return S_leave_sub(mark, sp);

  SV **newsp;
  struct context_frame frame = *pop_frame(&newsp);
  bool clear_err = false;
  OP *retop;
  switch (CxTYPE(&frame)) {
    case CXt_SUB:
      retop = frame.blk_sub.retop;
      break;
    case CXt_EVAL:
      clear_err = S_return_from_eval(&frame, mark, sp);
      retop = frame.blk_eval.retop;
      break;
    case CXt_FORMAT:
      Quon_format_abandoned();
      Quon_setdefout(frame.blk_format.dfoutgv);
      SvREFCNT_dec(frame.blk_format.dfoutgv);
      retop = frame.blk_format.retop;
      break;
    default:
      Quon_die("panic: return");
  }
  QN_tainted = false;
  if (CxTYPE(&frame) == CXt_SUB)
    sp = S_sub_results(newsp, mark, sp, frame.blk_gimme, &frame);
  else
    sp = cx_copy_results(newsp, mark, sp, frame.blk_gimme, CX_KEEP_NONE);
  PUTBACK;
  if (CxTYPE(&frame) == CXt_SUB) {
    S_finish_sub(&frame);
  } else {
    LEAVE;
    QN_curpm = frame.blk_oldpm;
  }
  if (clear_err) clear_errsv();
  return retop;
}

// A return that starts its statement: its pushmark made no mark, which
// would be the statement's start.
[[gnu::noinline]] static OP *S_return_at_floor_general(SV **sp) {
  OP *next;
  if (LIKELY(cxstack_ix >= 0) && S_leave_sub_reference(nullptr, sp, &next)) return next;
  if (LIKELY(cxstack_ix >= 0)) {
    const struct context_frame *top = &cxstack[cxstack_ix];
    if (CxTYPE(top) == CXt_SUB && !CxMULTICALL(top)) return S_leave_sub(nullptr, sp);
  }
  return S_return_general(frame_stack_floor(), sp);
}

extern "C" OP *Quon_pp_return_at_floor(void) {
  SV **const sp = QN_stack_sp;
  OP *next;
  if (LIKELY(cxstack_ix >= 0) && S_leave_sub_quick(nullptr, sp, &next)) return next;
  return S_return_at_floor_general(sp);
}

[[gnu::noinline]] static OP *S_return_from(SV **mark, SV **sp) {
  OP *next;
  if (LIKELY(cxstack_ix >= 0) && S_leave_sub_reference(mark, sp, &next)) return next;
  if (LIKELY(cxstack_ix >= 0)) {
    const struct context_frame *top = &cxstack[cxstack_ix];
    // Straight out of the sub's own frame (no loop or block frame above
    // it), the usual case.
    if (CxTYPE(top) == CXt_SUB && !CxMULTICALL(top)) return S_leave_sub(mark, sp);
  }
  return S_return_general(mark, sp);
}

extern "C" OP *Quon_pp_return(void) {
  dSP;
  dMARK;
  OP *next;
  if (LIKELY(cxstack_ix >= 0) && S_leave_sub_quick(mark, sp, &next)) return next;
  return S_return_from(mark, sp);
}

// ---- The running code value ----

extern "C" CV *Quon_find_runcv(U32 *db_seqp) {
  if (db_seqp) *db_seqp = QN_curcop ? QN_curcop->cop_seq : 0;
  for (STACKINFO *si = QN_curstackinfo; si; si = si->si_prev) {
    for (I32 ix = si->si_cxix; ix >= 0; ix--) {
      const struct context_frame *cx = &si->si_cxstack[ix];
      const U8 kind = CxTYPE(cx);
      if (kind == CXt_SUB || kind == CXt_FORMAT) {
        CV *cv = cx->blk_sub.cv;
        if (db_seqp && QN_debstash && CvSTASH(cv) == QN_debstash) {
          *db_seqp = cx->blk_oldcop->cop_seq;
          continue;
        }
        return cv;
      }
      if (kind == CXt_EVAL && !CxTRYBLOCK(cx)) return QN_compcv;
    }
  }
  return QN_main_cv;
}
