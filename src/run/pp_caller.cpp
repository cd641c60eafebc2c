// caller, which describes an active sub, format or eval frame, and the
// statement op compiled under the debugger, which calls DB::DB.
#include "quon.h"
#include "run/internal.h"

// Null when DB::sub has no glob body or no code. S_caller_frame then skips no frames and never
// sets *dbframe.
static inline CV *S_dbsub_cv(void) { return QN_DBsub && GvGP(QN_DBsub) ? GvCV(QN_DBsub) : nullptr; }

// The frame count frames out, skipping calls of the debugger's DB::sub;
// *dbframe receives the debugger frame that called it, when there is one.
static const struct context_frame *S_caller_frame(I32 count, const struct context_frame **dbframe) {
  const STACKINFO *top_si = QN_curstackinfo;
  I32 cxix = Quon_dopoptosub_at(top_si->si_cxstack, top_si->si_cxix);
  CV *const dbcv = S_dbsub_cv();
  *dbframe = nullptr;
  for (;;) {
    // A stack info can run out of sub, format and eval frames while an outer one still has some,
    // so the search moves to the previous stack until it reaches the main one.
    while (cxix < 0 && top_si->si_type != QUONSI_MAIN && top_si->si_prev) {
      top_si = top_si->si_prev;
      cxix = Quon_dopoptosub_at(top_si->si_cxstack, top_si->si_cxix);
    }
    if (cxix < 0) return nullptr;
    const struct context_frame *cx = &top_si->si_cxstack[cxix];
    // The increment cancels the decrement in the next test, so a DB::sub frame uses up none of the
    // count. With count 0 it goes to 1, the test fails and leaves 0, and the next frame out is
    // returned.
    if (dbcv && CxTYPE(cx) == CXt_SUB && cx->blk_sub.cv == dbcv) count++;
    if (!count--) {
      if (CxTYPE(cx) == CXt_SUB || CxTYPE(cx) == CXt_FORMAT) {
        // Only the nearest frame further out is checked: if that is DB::sub, the sub was entered
        // through the debugger.
        const I32 below = Quon_dopoptosub_at(top_si->si_cxstack, cxix - 1);
        if (below >= 0 && dbcv) {
          const struct context_frame *d = &top_si->si_cxstack[below];
          if (CxTYPE(d) == CXt_SUB && d->blk_sub.cv == dbcv) *dbframe = d;
        }
      }
      return cx;
    }
    cxix = Quon_dopoptosub_at(top_si->si_cxstack, cxix - 1);
  }
}

// Returns a new SV that the caller owns; Quon_pp_caller makes it mortal. The standard setting
// counts as no warnings or as all warnings, depending on the low bit of QN_dowarn.
static SV *S_warning_bits(const COP *cop) {
  const WarningsMask w = cop->cop_warnings;
  if (w == WARNBITS_NONE || (w == WARNBITS_STD && !(QN_dowarn & 1))) return Quon_newSVpvn("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
  if (w == WARNBITS_ALL || w == WARNBITS_STD) {
    HV *const bits = Quon_get_hv("warnings::Bits", 0);
    if (bits) {
      SV **const all = Quon_hv_fetch(bits, "all", 3, 0);
      if (all) return Quon_newSVsv(*all);
    }
    return Quon_newSVpvn("UUUUUUUUUUUU", 12);
  }
  // A custom mask keeps its byte length in the first element, with the bits right after it.
  return Quon_newSVpvn((const char *)(w + 1), *w);
}

extern "C" OP *Quon_pp_caller(void) {
  SV **sp = QN_stack_sp;
  const bool has_arg = QN_op->op_private & 15;
  I32 count = 0;
  if (has_arg) {
    SV *const countsv = *sp--;
    count = (I32)SvIV(countsv);
  }
  const U8 want = QN_op->op_flags & OPf_WANT;
  // With no context fixed in the op flags, the context comes from the running frame.
  const U8 gimme = want == OPf_WANT_LIST ? G_ARRAY : want ? G_SCALAR : Quon_dowantarray();
  const struct context_frame *dbframe;
  const struct context_frame *const found = S_caller_frame(count, &dbframe);
  // Eleven is the longest result: package, file and line, then two values for the sub, one for
  // context, two for eval and three for hints and warnings. The pushes below do no further checks.
  sp = stack_extend(sp, 11);
  if (!found) {
    if (gimme != G_ARRAY) *++sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return NORMAL;
  }
  // The call site and context come from the DB::sub frame if there is one, since the real sub's
  // own frame records a call made inside DB::sub. Name, arguments and eval details still come from
  // found.
  const struct context_frame *const cx = dbframe ? dbframe : found;
  const COP *const cop = cx->blk_oldcop;
  HV *const stash = CopSTASH(cop);
  const char *const pkg = stash ? HvNAME_get(stash) : nullptr;
  if (gimme != G_ARRAY) {
    if (pkg) {
      SV *const targ = op_target();
      Quon_sv_setpv(targ, pkg);
      *++sp = targ;
    } else {
      *++sp = &QN_sv_undef;
    }
    QN_stack_sp = sp;
    return NORMAL;
  }
  *++sp = pkg ? Quon_sv_2mortal(Quon_newSVpv(pkg, 0)) : &QN_sv_undef;
  GV *const filegv = cop->cop_filegv;
  *++sp = filegv && GvGP(filegv) && GvSV(filegv) ? Quon_sv_mortalcopy(GvSV(filegv)) : Quon_sv_newmortal();
  *++sp = Quon_sv_2mortal(Quon_newSViv((IV)CopLINE(cop)));
  // Without an argument, list context gets just package, file and line.
  if (!has_arg) {
    QN_stack_sp = sp;
    return NORMAL;
  }
  const bool is_sub = CxTYPE(found) == CXt_SUB || CxTYPE(found) == CXt_FORMAT;
  if (is_sub) {
    GV *const cvgv = found->blk_sub.cv ? CvGV(found->blk_sub.cv) : nullptr;
    if (cvgv && isGV_with_GP(cvgv)) {
      SV *const name = Quon_sv_newmortal();
      Quon_gv_efullname4(name, cvgv, nullptr, true);
      *++sp = name;
    } else {
      *++sp = Quon_sv_2mortal(Quon_newSVpvn("(unknown)", 9));
    }
    *++sp = CxHASARGS(found) ? &QN_sv_yes : &QN_sv_no;
  } else {
    *++sp = Quon_sv_2mortal(Quon_newSVpvn("(eval)", 6));
    *++sp = Quon_sv_2mortal(Quon_newSViv(0));
  }
  // Three results: undef for void, true for list, false for scalar.
  const U8 frame_gimme = cx->blk_gimme;
  *++sp = frame_gimme == G_VOID ? &QN_sv_undef : frame_gimme == G_ARRAY ? &QN_sv_yes : &QN_sv_no;
  if (CxTYPE(found) == CXt_EVAL) {
    // A string eval gives its text and false, a frame with a saved name gives that name and true,
    // and any other eval gives two undefs.
    if (CxOLD_OP_TYPE(found) == OP_ENTEREVAL && found->blk_eval.cur_text) {
      *++sp = found->blk_eval.cur_text;
      *++sp = &QN_sv_no;
    } else if (found->blk_eval.old_namesv) {
      *++sp = Quon_sv_mortalcopy(found->blk_eval.old_namesv);
      *++sp = &QN_sv_yes;
    } else {
      *++sp = &QN_sv_undef;
      *++sp = &QN_sv_undef;
    }
  } else {
    *++sp = &QN_sv_undef;
    *++sp = &QN_sv_undef;
  }
  *++sp = Quon_sv_2mortal(Quon_newSViv((IV)cop->cop_hints));
  *++sp = Quon_sv_2mortal(S_warning_bits(cop));
  *++sp = cop->cop_hints_hash
              ? Quon_sv_2mortal(Quon_newRV_noinc((SV *)Quon_refcounted_he_chain_2hv(cop->cop_hints_hash)))
              : &QN_sv_undef;
  // The debugger sees the frame's arguments, shifted ones included.
  if (is_sub && CxHASARGS(found) && CxTYPE(found) == CXt_SUB && CopSTASH(QN_curcop) == QN_debstash &&
      QN_debstash) {
    AV *const args = found->blk_sub.argarray;
    if (!QN_dbargs) Quon_init_dbargs();
    // Shifting moves AvARRAY past AvALLOC, so the gap counts the shifted arguments. After one
    // shift of three, off is 1 and AvFILLp is 1, making total 3.
    const SSize_t off = AvARRAY(args) - AvALLOC(args);
    const SSize_t total = off + AvFILLp(args) + 1;
    if (AvMAX(QN_dbargs) < total) Quon_av_extend(QN_dbargs, total);
    // Copies bare pointers and takes no reference counts, so the extension above must come first
    // to make room.
    Copy(AvALLOC(args), AvARRAY(QN_dbargs), total, SV *);
    AvFILLp(QN_dbargs) = total - 1;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- The debugger's statement op ----

static inline bool S_true_iv(SV *sv) { return sv && SvIV(sv) != 0; }

extern "C" OP *Quon_pp_dbstate(void) {
  QN_curcop = (COP *)QN_op;
  QN_tainted = false;
  // Each statement starts with the stack cut back to the level its enclosing frame recorded, or to
  // the base when there is no frame.
  QN_stack_sp = QN_stack_base + (cxstack_ix >= 0 ? cxstack[cxstack_ix].blk_oldsp : 0);
  FREETMPS;
  // DB::DB is called if the op itself is flagged or if any one of the three debugger variables is
  // nonzero.
  if (!(QN_op->op_flags & OPf_SPECIAL) && !S_true_iv(QN_DBsingle) && !S_true_iv(QN_DBsignal) &&
      !S_true_iv(QN_DBtrace))
    return NORMAL;
  CV *const cv = QN_DBgv && GvGP(QN_DBgv) ? GvCV(QN_DBgv) : nullptr;
  if (!cv) Quon_die("No DB::DB routine defined");
  // Statements run by DB::DB itself also reach this op; the depth test keeps them from calling it
  // again, unless the debug bit allows that.
  if (CvDEPTH(cv) >= 1 && !(QN_debug & 0x40000000)) return NORMAL;
  ENTER;
  // Saved before it is cleared, so leaving the scope brings the old flags back.
  Quon_save_I32((I32 *)&QN_debug);
  SAVESTACK_POS();
  QN_debug = 0;
  if (CvISXSUB(cv)) {
    SAVETMPS;
    // Raised by hand because no sub frame is pushed here; the depth test above relies on it.
    CvDEPTH(cv)++;
    PUSHMARK(QN_stack_sp);
    CvXSUB(cv)(cv);
    CvDEPTH(cv)--;
    FREETMPS;
    LEAVE;
    return NORMAL;
  }
  struct context_frame *cx = push_frame(CXt_SUB, G_ARRAY, QN_stack_sp);
  frame_takes_pad_and_floor(cx);
  cx->blk_sub.cv = cv;
  cx->blk_sub.olddepth = CvDEPTH(cv);
  cx->blk_sub.savearray = nullptr;
  cx->blk_sub.argarray = nullptr;
  cx->blk_sub.callop = nullptr;
  // The frame resumes at the op after this statement op once DB::DB returns.
  cx->blk_sub.retop = QN_op->op_next;
  cx->blk_u16 = 0;
  SvREFCNT_inc_simple_void_NN(cv);
  // The outermost call takes a second reference, released when the scope unwinds, besides the one
  // taken for every call.
  if (CvDEPTH(cv) == 0) {
    SvREFCNT_inc_simple_void_NN(cv);
    SAVEFREESV(cv);
  }
  CvDEPTH(cv)++;
  QN_comppad = (AV *)AvARRAY(CvPADLIST(cv))[1];
  QN_curpad = AvARRAY(QN_comppad);
  return CvSTART(cv);
}
