// The internal interface of run/: what the run loop and the run functions
// share besides what quon.h carries (the run functions of run/pp.h, context
// records of run/cop.h, the stacks of run/scope.h). The sources of run/
// include it, as do the other folders that push or unwind context frames
// (the life cycle), and the privileged extensions that walk the context
// stack (List-Util, mro); everything else includes quon.h only.
#ifndef QUON_RUN_INTERNAL_H
#define QUON_RUN_INTERNAL_H

#include "quon.h"

// ==== Context frames ====
// Steps shared by the operators that push, leave and unwind context frames.
//
// A frame records where the argument stack, the mark stack, the scope stack
// and the last successful match stood when its construct began. Leaving a
// construct restores them from the frame; a frame's own references (the
// sub's extra counts, a foreach array, string-range values, a format's
// output glob, a require's file name) are given back exactly once, by the
// release steps below or by Quon_dounwind.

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
// The copies of a fused `my (...) = @_;` (self its left list's pushmark)
// from av, an array without magic, in a run that does not taint; returns
// the op to run next.
OP *Quon_lexicals_from_array(OP *self, AV *av);
}

// Takes the next frame slot (growing the array when it is full) and fills
// the common header; the kind part is the caller's.
static inline void fill_frame(struct context_frame *cx, U8 kind, U8 gimme, SV **sp) {
  CxTYPEBYTE(cx) = kind;
  cx->blk_gimme = gimme;
  cx->blk_oldsp = (I32)(sp - QN_stack_base);
  cx->blk_oldcop = QN_curcop;
  cx->blk_oldmarksp = (I32)(QN_markstack_ptr - QN_markstack);
  cx->blk_oldscopesp = QN_scopestack_ix;
  cx->blk_oldpm = QN_curpm;
}

static inline struct context_frame *push_frame(U8 kind, U8 gimme, SV **sp) {
  const I32 ix = cxstack_ix < cxstack_max ? cxstack_ix + 1 : Quon_cxinc();
  cxstack_ix = ix;
  struct context_frame *cx = &cxstack[ix];
  fill_frame(cx, kind, gimme, sp);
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

// The clear-at-exit entry of a `my` lexical pushed directly through a
// local pointer, the save stack having room for it at ix: the slot is
// scheduled to be cleared or renewed at scope exit and is live from now.
// put_clear_lexical writes it and gives the new top, for a caller keeping
// the top in a local; push_clear_lexical also publishes that top.
[[gnu::always_inline]] static inline I32 put_clear_lexical(SV **slot, I32 ix) {
  ANY *const entry = QN_savestack + ix;
  entry[0].any_ptr = slot;
  entry[1].any_i32 = SAVEt_CLEARSV;
  SvFLAGS(*slot) &= ~(U32)SVs_PADSTALE;
  return ix + 2;
}
[[gnu::always_inline]] static inline void push_clear_lexical(SV **slot, I32 ix) {
  QN_savestack_ix = put_clear_lexical(slot, ix);
}

// `my $x` (not `state`) at its introduction.
static inline void intro_lexical_in_line(const OP *o) {
  if ((o->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) != OPpLVAL_INTRO) return;
  SV **const slot = &QN_curpad[o->op_targ];
  SSCHECK(2);
  push_clear_lexical(slot, QN_savestack_ix);
}

// A call's frame takes the caller's pad and temporaries floor; the callee
// starts with its own temporaries above the floor.
static inline void frame_takes_pad_and_floor(struct context_frame *cx) {
  cx->blk_sub.oldcomppad = QN_comppad;
  cx->blk_sub.oldtmpsfloor = QN_tmps_floor;
  QN_tmps_floor = QN_tmps_ix;
}

// The argument stack holds no counts. Script code that runs over a list
// lying there (a grep or map block over its items, a sub's body over @_)
// may empty the container the values came from; each value that nothing
// else is sure to keep gets a count held by the temporaries stack, so it
// stays alive until the statement's temporaries go. Temporaries are owned
// already, and pad temporaries by the running sub's pad. The caller makes
// room for n entries first (tmps_room) and raises the temporaries floor
// above them afterwards, so that the code run over the list does not drop
// them with its own. Returns the new top of the temporaries stack.
static inline SSize_t keep_value_alive(SV *sv, SV **tmps, SSize_t ix) {
  if (!(SvFLAGS(sv) & (SVs_TEMP | SVs_PADTMP)) && sv != &QN_sv_undef) {
    SvREFCNT_inc_simple_void_NN(sv);
    tmps[++ix] = sv;
  }
  return ix;
}

static inline void tmps_room(SSize_t n) {
  if (UNLIKELY(QN_tmps_ix + n >= QN_tmps_max)) Quon_tmps_grow(n);
}

// The same for a whole list, which then lies below a raised floor.
static inline void keep_values_alive(SV *const *first, SSize_t n) {
  tmps_room(n);
  SV **const tmps = QN_tmps_stack;
  SSize_t ix = QN_tmps_ix;
  for (SSize_t i = 0; i < n; i++)
    if (SV *const sv = first[i]) ix = keep_value_alive(sv, tmps, ix);
  QN_tmps_ix = ix;
}

// Whether reading a value may run script code (get-magic, overloading).
static inline bool value_runs_code(const SV *sv) {
  const U32 f = SvFLAGS(sv);
  if (LIKELY(!(f & (SVs_GMG | SVf_ROK)))) return false;
  return (f & SVs_GMG) || SvAMAGIC(sv);
}

// Whether reading any of n values may run script code; holes (null) are
// skipped. The flags are gathered first, so that a list of plain values
// costs one pass with no branches per value.
static inline bool values_run_code(SV *const *first, SSize_t n, U32 which) {
  U32 any = 0;
  for (SSize_t i = 0; i < n; i++) any |= first[i] ? SvFLAGS(first[i]) : 0;
  if (LIKELY(!(any & (SVs_GMG | (which & SVf_ROK))))) return false;
  for (SSize_t i = 0; i < n; i++)
    if (first[i] && ((which & SVf_ROK) ? value_runs_code(first[i]) : SvGMAGICAL(first[i]) != 0)) return true;
  return false;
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

// The chomp of every line a loop reads: a plain byte string, no magic on
// either side, and a separator of one ASCII byte. Returns -1 for anything
// else.
[[gnu::always_inline]] static inline I32 chomp_plain(SV *sv) {
  const SV *const rs = QN_rs;
  if (!rs || (SvFLAGS(rs) & (SVf_POK | SVf_ROK | SVs_GMG | SVf_UTF8)) != SVf_POK || SvCUR(rs) != 1) return -1;
  const char sep = SvPVX_const(rs)[0];
  if ((U8)sep >= 0x80 || (SvFLAGS(sv) & (SVf_POK | SVf_THINKFIRST | SVf_UTF8 | SVs_GMG | SVs_SMG | SVs_RMG)) != SVf_POK ||
      SvTYPE(sv) < SVt_PV || SvTYPE(sv) > SVt_PVMG || !SvLEN(sv))
    return -1;
  char *const buf = SvPVX(sv);
  const STRLEN len = SvCUR(sv);
  if (!len || buf[len - 1] != sep) return 0;
  SvCUR_set(sv, len - 1);
  buf[len - 1] = '\0';
  SvFLAGS(sv) &= ~(U32)(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV);
  return 1;
}

// The stack depth the innermost frame of this run level recorded: where
// each statement starts; the base when there is none. Read only while ops
// run, when the run levels exist, so their absence is not tested for.
static inline SV **frame_stack_floor(void) {
  const STACKINFO *const si = QN_curstackinfo;
  const I32 ix = si->si_cxix;
  return QN_stack_base + (ix >= 0 ? si->si_cxstack[ix].cx_u.cx_blk.hdr.cx_oldsp : 0);
}

// A new statement, the work of its statement op: its line and hints, no
// taint carried over, the stack back at the frame's floor and the
// temporaries of the last one freed.
static inline void begin_statement(const OP *cop) {
  QN_curcop = (COP *)cop;
  QN_tainted = false;
  QN_stack_sp = frame_stack_floor();
  FREETMPS;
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

// The save stack's entries from ix down to base that are the usual ones,
// plain lexical scalars that nothing else holds, undone newest first: they
// just lose their values here, as Quon_leave_scope would do. A reference
// that holds its referent's last count is dropped too when may_free (its
// destructor may run), else it stops the walk, as any other entry does.
// Returns the index of the first entry left (base when none is); the
// caller publishes it.
//
// renew(slot, sv) may take a plain scalar that something else holds too,
// as the pad's fresh value in its place does (put_fresh_lexical); it
// returns false to stop the walk there.
template <bool may_free, class Renew>
[[gnu::always_inline]] static inline I32 leave_plain_lexicals(I32 ix, I32 base, Renew renew) {
  while (ix > base && QN_savestack[ix - 1].any_i32 == SAVEt_CLEARSV) {
    SV **const slot = (SV **)QN_savestack[ix - 2].any_ptr;
    SV *const sv = *slot;
    if (UNLIKELY(SvREFCNT(sv) > 1 || SvTYPE(sv) >= SVt_PVMG || QN_keep_main_lexicals)) {
      if (QN_keep_main_lexicals || SvTYPE(sv) >= SVt_PVMG || !renew(slot, sv)) break;
      ix -= 2;
      continue;
    }
    const U32 awkward = SvFLAGS(sv) & (SVf_THINKFIRST | SVs_GMG | SVs_SMG | SVs_RMG | SVf_OOK);
    if (UNLIKELY(awkward)) {
      if (awkward != SVf_ROK || SvWEAKREF(sv)) break;
      SV *const target = SvRV(sv);
      if (LIKELY(target && SvREFCNT(target) > 1)) {
        // A referent that something else holds too: dropping the count
        // frees nothing, so no code runs.
        --SvREFCNT(target);
        SvRV_set(sv, nullptr);
        SvOK_off(sv);
        SvFLAGS(sv) |= SVs_PADSTALE;
        ix -= 2;
        continue;
      }
      if (!may_free) break;
      ix = drop_lexical_reference(sv, ix);
      continue;
    }
    SvOK_off(sv);
    SvFLAGS(sv) |= SVs_PADSTALE;
    ix -= 2;
  }
  return ix;
}

// The save stack's entries above base undone, newest first, only when
// there are any: the usual ones in line, Quon_leave_scope takes the rest
// from the first other one down.
[[gnu::always_inline]] static inline void leave_scope_to(I32 base) {
  I32 ix = QN_savestack_ix;
  if (ix <= base) return;
  ix = leave_plain_lexicals<true>(ix, base, [](SV **, SV *) { return false; });
  QN_savestack_ix = ix;
  if (ix > base) Quon_leave_scope(base);
}

// A `my` variable that something else holds at the end of its scope is
// replaced in the pad by fresh, a new value with no body; the old one is
// the caller's to give its count back.
static inline void put_fresh_lexical(SV **slot, const SV *sv, SV *fresh) {
  SvFLAGS(fresh) |= (SvFLAGS(sv) & (SVs_PADMY | SVs_PADTMP)) | SVs_PADSTALE;
  *slot = fresh;
}

// LEAVE in line.
[[gnu::always_inline]] static inline void leave_scope_now(void) { leave_scope_to(QN_scopestack[--QN_scopestack_ix]); }

// Removes the top frame and restores the statement, the mark stack and the
// scope index from it. QN_curpm is left to the caller, which restores it
// once the return values are copied (so $1 and kin stay valid meanwhile).
// The slot stays intact until the next push.
// pop_top_frame: the same for a caller that has the top frame at hand.
[[gnu::always_inline]] static inline void pop_top_frame(const struct context_frame *cx) {
  cxstack_ix--;
  QN_curcop = cx->blk_oldcop;
  QN_markstack_ptr = QN_markstack + cx->blk_oldmarksp;
  QN_scopestack_ix = cx->blk_oldscopesp;
}
[[gnu::always_inline]] static inline struct context_frame *pop_frame(SV ***newspp) {
  struct context_frame *cx = &cxstack[cxstack_ix];
  pop_top_frame(cx);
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

// A call's @_ that owns nothing, emptied for the next call at its depth
// (a shift moved its start).
[[gnu::always_inline]] static inline void empty_call_args(AV *args) {
  AvMAX(args) += AvARRAY(args) - AvALLOC(args);
  AvARRAY(args) = AvALLOC(args);
  AvFILLp(args) = -1;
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
      empty_call_args(args);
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
    bool kept = false;
    for (SV **p = from + 1; p <= sp; p++) {
      SV *sv = *p ? *p : &QN_sv_undef;
      if (SvFLAGS(sv) & keep) {
        *++dst = sv;
      } else {
        // A copy's get-magic may empty the array the results came from.
        if (UNLIKELY(!kept && SvGMAGICAL(sv))) {
          keep_values_alive(p, sp - p + 1);
          kept = true;
        }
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

// ==== Match state ====
// Match state shared by the pattern operators (match, substitution, split):
// target selection, the UTF-8 rule, the position magic and the state vector
// that keeps a pattern's results between the matches of a substitution.

// The state vector `rxres`: machine words, 6 + 2 * nparens long.
//   [0] the subject copy the vector owns (null when none)
//   [1] nparens   [2] subbeg   [3] sublen
//   [4 + 2i] offs[i].start   [5 + 2i] offs[i].end   for i = 0 .. nparens
extern "C" {
void Quon_rxres_save(void **rsp, REGEXP *rx);
void Quon_rxres_restore(void **rsp, REGEXP *rx);
void Quon_rxres_free(void **rsp);
}

// A value counts as UTF-8 unless the statement is under the bytes pragma.
static inline bool match_counts_as_utf8(SV *sv) {
  return SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES));
}

// Records whether the coming match runs on a UTF-8 subject.
static inline void match_set_utf8(REGEXP *rx, bool utf8) {
  if (utf8)
    ReANY(rx)->extflags |= RXf_MATCH_UTF8;
  else
    ReANY(rx)->extflags &= ~(U32)RXf_MATCH_UTF8;
  QN_regutf8 = utf8;
}

// Length of the pattern's own text inside its wrapped form; 0 for //.
static inline STRLEN match_source_len(REGEXP *rx) { return rx_source_len(rx); }

// The engine may confirm a match from its required substring alone.
static inline bool match_intuit_usable(REGEXP *rx) {
  return (ReANY(rx)->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) != 0;
}

// A pattern that is nothing but its required text, which the engine's plain
// text search finds (INTF_FIXED_CHECK) where the match starts: the place
// that search reports is the match the engine would report, and nothing
// reads the subject's text around it. That text, or null for any other
// pattern. Not for the tracing engine, whose attempts are shown.
static inline SV *match_literal_text(REGEXP *rx) {
  struct regexp *const re = ReANY(rx);
  const U32 ext = re->extflags;
  if (re->engine != &QN_core_reg_engine || !(ext & RXf_CHECK_ALL) || QN_sawampersand || re->nparens != 0 ||
      (ext & (RXf_PMf_KEEPCOPY | RXf_EVAL_SEEN | RXf_INTUIT_TAIL | RXf_GPOS_SEEN | RXf_PMf_LOCALE | RXf_PMf_FOLD |
              RXf_ANCH | RXf_LOOKBEHIND_SEEN)) ||
      SvUTF8(rx) || RX_PAREN_NAMES(rx) || re->minlenret <= 0 || !match_intuit_usable(rx))
    return nullptr;
  SV *const check = re_fixed_check(re);
  return check && SvPOK(check) && SvCUR(check) == (STRLEN)re->minlenret && re->substrs->data[2].min_offset == 0
             ? check
             : nullptr;
}

// The operand of match and subst: the stacked value (popped), a lexical $_
// or the global $_ (for which the stack gets one slot of room).
static inline SV *match_take_target(SV ***spp) {
  if (QN_op->op_flags & OPf_STACKED) return *(*spp)--;
  if (QN_op->op_private & OPpTARGET_MY) return QN_curpad[QN_op->op_targ];
  *spp = stack_extend(*spp, 1);
  return GvSVn(QN_defgv);
}

// The position n characters (bytes for a byte subject) before p, or base
// when fewer stand before it.
static inline char *match_back_chars(char *p, U32 n, char *base, bool utf8) {
  if (!utf8) return (U64)(p - base) < n ? base : p - n;
  for (; n && p > base; --n) {
    p--;
    while (p > base && ((U8)*p & 0xC0) == 0x80) p--;
  }
  return p;
}

static inline MAGIC *match_find_pos(SV *sv) {
  return SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? Quon_mg_find(sv, QUON_MAGIC_regex_global) : nullptr;
}

// The position magic of sv, created (with no position) when missing.
static inline MAGIC *match_pos_magic(SV *sv) {
  MAGIC *mg = match_find_pos(sv);
  if (mg) return mg;
  mg = Quon_sv_magicext(sv, nullptr, QUON_MAGIC_regex_global, &QN_vtbl_mglob, nullptr, 0);
  mg->mg_len = -1;
  return mg;
}

// The code blocks of a pattern run on the argument stack above
// QN_stack_sp: what an op has pushed before a match but not yet handed
// back is put under that mark for the match. Returns the depth to find the
// op's top at again afterwards (the stack may have moved).
static inline SSize_t match_guard_stack(SV **sp) {
  if (sp > QN_stack_sp) QN_stack_sp = sp;
  return sp - QN_stack_base;
}

static inline void match_unwind(I32 oldsave) {
  if (QN_savestack_ix > oldsave) Quon_leave_scope(oldsave);
}

// The last successful match's op stands in for the empty pattern.
static inline PMOP *match_effective_pm(PMOP *pm) {
  REGEXP *rx = pm->op_pmregexp;
  if (rx && match_source_len(rx) == 0 && QN_curpm && QN_curpm->op_pmregexp) return QN_curpm;
  return pm;
}

#endif
