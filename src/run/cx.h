// Steps shared by the operators that push, leave and unwind context frames.
//
// A frame records where the argument stack, the mark stack, the scope stack
// and the last successful match stood when its construct began. Leaving a
// construct restores them from the frame; a frame's own references (the
// sub's extra counts, a foreach array, string-range values, a format's
// output glob, a require's file name) are given back exactly once, by the
// release steps below or by Quon_dounwind.
#ifndef QUON_CX_H
#define QUON_CX_H

#include "quon.h"

// Where a call popped by an unwinding began: its scope's save entries
// from base up, the caller's pad and temporaries floor.
struct call_scope_exit {
  I32 base;
  AV *pad;
  SSize_t floor;
};
// Pops every frame above cxix as Quon_dounwind does, each call's frame
// giving the caller's pad and floor back at once, but leaves the save
// stack alone; the outermost call popped is described in *outermost
// (base -1 when there was none).
void Quon_unwind_frames(I32 cxix, struct call_scope_exit *outermost);

extern "C" {
// Compiles the text the lexer was started on inside the eval frame the
// caller pushed; true when it is ready to run from QN_eval_start.
bool Quon_doeval(U8 gimme, OP **startop, CV *outside, U32 seq);
// A write whose format frame is left other than by its end (a die, a loop
// jump, return): its partial record is dropped, so that it is never printed
// later on another handle, and the body's accumulator is in use again.
void Quon_format_abandoned(void);
// Runs ops from o in a nested run loop that resumes after dies caught by
// evals entered inside it.
OP *Quon_docatch(OP *o);
// The first op of an eval body: run at once in a nested loop when the
// innermost catch point must catch, else returned to the running loop.
OP *Quon_run_eval_body(OP *start);
}

// Takes the next frame slot (growing the array when it is full) and fills
// the common header; the kind part is the caller's.
static inline struct context_frame *push_frame(U8 kind, U8 gimme, SV **sp) {
  const I32 ix = cxstack_ix < cxstack_max ? cxstack_ix + 1 : Quon_cxinc();
  cxstack_ix = ix;
  struct context_frame *cx = &cxstack[ix];
  CxTYPEBYTE(cx) = kind;
  cx->blk_gimme = gimme;
  cx->blk_oldsp = (I32)(sp - QN_stack_base);
  cx->blk_oldcop = QN_curcop;
  cx->blk_oldmarksp = (I32)(QN_markstack_ptr - QN_markstack);
  cx->blk_oldscopesp = QN_scopestack_ix;
  cx->blk_oldpm = QN_curpm;
  return cx;
}

// ENTER, pushed directly.
static inline void enter_scope(void) {
  if (UNLIKELY(QN_scopestack_ix == QN_scopestack_max))
    Quon_push_scope();
  else
    QN_scopestack[QN_scopestack_ix++] = QN_savestack_ix;
}

// SAVETMPS, pushed directly: a native sub's call starts with ENTER and it.
static inline void save_tmps_floor(void) {
  SSCHECK(3);
  // Through a local pointer: the stores cannot then be taken to change
  // the globals read around them.
  ANY *const entry = QN_savestack + QN_savestack_ix;
  const SSize_t floor = QN_tmps_floor, top = QN_tmps_ix;
  entry[0].any_iv = floor;
  entry[1].any_ptr = &QN_tmps_floor;
  entry[2].any_i32 = SAVEt_IV;
  QN_savestack_ix += 3;
  QN_tmps_floor = top;
}

// `my $x` (not `state`) at its introduction: the slot is scheduled to be
// cleared or renewed at scope exit, the save entry pushed directly through
// a local pointer.
static inline void intro_lexical_in_line(const OP *o) {
  if ((o->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) != OPpLVAL_INTRO) return;
  SV **const slot = &QN_curpad[o->op_targ];
  SSCHECK(2);
  ANY *const entry = QN_savestack + QN_savestack_ix;
  entry[0].any_ptr = slot;
  entry[1].any_i32 = SAVEt_CLEARSV;
  QN_savestack_ix += 2;
  SvFLAGS(*slot) &= ~(U32)SVs_PADSTALE;
}

// A call's frame takes the caller's pad and temporaries floor; the callee
// starts with its own temporaries above the floor.
static inline void frame_takes_pad_and_floor(struct context_frame *cx) {
  cx->blk_sub.oldcomppad = QN_comppad;
  cx->blk_sub.oldtmpsfloor = QN_tmps_floor;
  QN_tmps_floor = QN_tmps_ix;
}

// The call's frame gives the caller's pad and floor back: after the
// call's scope is left, whose lexical entries name the callee's slots.
static inline void frame_restores_pad_and_floor(const struct context_frame *cx) {
  AV *const pad = cx->blk_sub.oldcomppad;
  QN_comppad = pad;
  QN_curpad = LIKELY(pad != nullptr) ? AvARRAY(pad) : nullptr;
  QN_tmps_floor = cx->blk_sub.oldtmpsfloor;
}

// A sub frame that holds its caller's pad and floor: every one but a
// callback's (sort and other multicalls keep them on the save stack).
static inline bool frame_holds_pad(const struct context_frame *cx) {
  return CxTYPE(cx) == CXt_SUB && !(CxTYPEBYTE(cx) & CXp_MULTICALL);
}

// The stack depth the innermost frame of this run level recorded: where
// each statement starts.
static inline SV **frame_stack_floor(void) {
  const STACKINFO *si = QN_curstackinfo;
  if (!si || si->si_cxix < 0) return QN_stack_base;
  return QN_stack_base + si->si_cxstack[si->si_cxix].cx_u.cx_blk.hdr.cx_oldsp;
}

// A lexical holding a strong reference, the entry at ix - 2 being its
// clear-at-exit entry: the reference is dropped now. The referent's
// destructor may push entries of its own, so the index is published
// first; returns it as the destructor left it.
[[gnu::noinline]] static inline I32 drop_lexical_reference(SV *sv, I32 ix) {
  SV *const target = SvRV(sv);
  SvRV_set(sv, nullptr);
  SvOK_off(sv);
  SvFLAGS(sv) |= SVs_PADSTALE;
  QN_savestack_ix = ix - 2;
  const bool was_tainted = QN_tainted;
  QN_tainted = false;
  SvREFCNT_dec(target);
  QN_tainted = was_tainted;
  return QN_savestack_ix;
}

// LEAVE in line: the scope's entries are undone only when there are any.
// The usual ones, plain lexical scalars that nothing else holds, just lose
// their values here, as Quon_leave_scope would do; it takes the rest.
[[gnu::always_inline]] static inline void leave_scope_now(void) {
  const I32 oldsave = QN_scopestack[--QN_scopestack_ix];
  I32 ix = QN_savestack_ix;
  if (ix <= oldsave) return;
  while (ix > oldsave && QN_savestack[ix - 1].any_i32 == SAVEt_CLEARSV) {
    SV *const sv = *(SV **)QN_savestack[ix - 2].any_ptr;
    if (SvREFCNT(sv) > 1 || SvTYPE(sv) >= SVt_PVMG || QN_keep_main_lexicals) break;
    const U32 awkward = SvFLAGS(sv) & (SVf_THINKFIRST | SVs_GMG | SVs_SMG | SVs_RMG | SVf_OOK);
    if (UNLIKELY(awkward)) {
      if (awkward != SVf_ROK || SvWEAKREF(sv)) break;
      ix = drop_lexical_reference(sv, ix);
      continue;
    }
    SvOK_off(sv);
    SvFLAGS(sv) |= SVs_PADSTALE;
    ix -= 2;
  }
  QN_savestack_ix = ix;
  if (ix > oldsave) Quon_leave_scope(oldsave);
}

// Removes the top frame and restores the statement, the mark stack and the
// scope index from it. QN_curpm is left to the caller, which restores it
// once the return values are copied (so $1 and kin stay valid meanwhile).
// The slot stays intact until the next push.
[[gnu::always_inline]] static inline struct context_frame *pop_frame(SV ***newspp) {
  struct context_frame *cx = &cxstack[cxstack_ix--];
  QN_curcop = cx->blk_oldcop;
  QN_markstack_ptr = QN_markstack + cx->blk_oldmarksp;
  QN_scopestack_ix = cx->blk_oldscopesp;
  if (newspp) *newspp = QN_stack_base + cx->blk_oldsp;
  return cx;
}

// Puts the stacks back where they were when the frame was pushed, keeping
// the frame.
static inline void reset_to_frame(const struct context_frame *cx) {
  QN_stack_sp = QN_stack_base + cx->blk_oldsp;
  QN_markstack_ptr = QN_markstack + cx->blk_oldmarksp;
  QN_scopestack_ix = cx->blk_oldscopesp;
  QN_curpm = cx->blk_oldpm;
}

// The pad the frame's call runs with (slot 0 holds its @_).
static inline AV *callee_pad(const struct context_frame *cx) {
  return (AV *)AvARRAY(CvPADLIST(cx->blk_sub.cv))[cx->blk_sub.olddepth + 1];
}

// Gives back what a sub frame holds: the caller's @_ returns, the call's
// @_ is emptied for the next call at this depth, the depth is restored.
// Returns the sub when its depth went back to 0: the caller then drops the
// reference the outermost call took.
[[gnu::always_inline]] static inline CV *release_sub_frame(struct context_frame *cx) {
  if (CxHASARGS(cx)) {
    SvREFCNT_dec(GvAV(QN_defgv));
    GvAV(QN_defgv) = cx->blk_sub.savearray;
    AV *args = cx->blk_sub.argarray;
    if (!args) {
      // A sort comparator's frame: its @_ is the pad's own array.
    } else if (AvREAL(args)) {
      // The sub took ownership of its arguments: start the next call with a
      // fresh array that owns nothing.
      const SSize_t fill = AvFILLp(args);
      SvREFCNT_dec(args);
      args = Quon_newAV();
      Quon_av_extend(args, fill);
      AvREIFY_only(args);
      cx->blk_sub.argarray = args;
      AvARRAY(callee_pad(cx))[0] = (SV *)args;
    } else {
      AvMAX(args) += AvARRAY(args) - AvALLOC(args);
      AvARRAY(args) = AvALLOC(args);
      AvFILLp(args) = -1;
    }
  }
  CV *cv = cx->blk_sub.cv;
  if (!cv) return nullptr;
  CvDEPTH(cv) = cx->blk_sub.olddepth;
  return CvDEPTH(cv) == 0 ? cv : nullptr;
}

static inline void release_loop_frame(struct context_frame *cx) {
  switch (CxTYPE(cx)) {
    case CXt_LOOP_LAZYSV:
      SvREFCNT_dec(cx->blk_loop.state_u.lazysv.cur);
      SvREFCNT_dec(cx->blk_loop.state_u.lazysv.end);
      break;
    case CXt_LOOP_FOR:
      SvREFCNT_dec(cx->blk_loop.state_u.ary.ary);
      break;
    default:
      break;
  }
}

// Which results a leaving construct hands back unchanged; the others are
// replaced by mortal copies.
#define CX_KEEP_NONE 0U
#define CX_KEEP_TEMP ((U32)SVs_TEMP)
#define CX_KEEP_TEMP_PADTMP ((U32)(SVs_TEMP | SVs_PADTMP))

// Copies the results lying above from (up to sp) down to start at dst+1,
// by context; returns the new stack top. A scalar context with no result
// yields undef.
static inline SV **cx_copy_results(SV **dst, SV **from, SV **sp, U8 gimme, U32 keep) {
  if (gimme == G_SCALAR) {
    if (sp > from) {
      SV *sv = *sp ? *sp : &QN_sv_undef;
      *++dst = (SvFLAGS(sv) & keep) ? sv : Quon_sv_mortalcopy(sv);
    } else {
      EXTEND(dst, 1);
      *++dst = &QN_sv_undef;
    }
    return dst;
  }
  if (gimme == G_ARRAY) {
    for (SV **p = from + 1; p <= sp; p++) {
      SV *sv = *p ? *p : &QN_sv_undef;
      if (SvFLAGS(sv) & keep) {
        *++dst = sv;
      } else {
        *++dst = Quon_sv_mortalcopy(sv);
        QN_tainted = false;
      }
    }
  }
  return dst;
}

// Empties $@ after a successful eval: a read-only $@ is replaced, any
// other is left a plain empty string.
static inline void clear_errsv(void) {
  GV *gv = QN_errgv;
  if (!GvSV(gv)) {
    Quon_sv_setpvn(GvSVn(gv), "", 0);
    return;
  }
  SV *sv = GvSV(gv);
  if (SvREADONLY(sv)) {
    SvREFCNT_dec(sv);
    GvSV(gv) = Quon_newSVpvn("", 0);
    return;
  }
  Quon_sv_setpvn(sv, "", 0);
  if (SvMAGICAL(sv)) Quon_mg_free(sv);
  SvUTF8_off(sv);
  SvPOK_only(sv);
}

#endif
