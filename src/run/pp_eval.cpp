// Error trapping: raising a die, eval STRING and eval BLOCK, native traps,
// and the nested run loop that resumes after a caught die.
#include "run/internal.h"

// ---- Raising a die ----

static SV *S_errsv(void) { return GvSVn(QN_errgv); }

// Keep-error mode: $@ keeps its text and the new message is appended
// (once) and warned about.
static void S_append_cleanup_error(SV *err, SV *msv) {
  STRLEN msglen;
  const char *msg = SvPV_flags(msv, msglen, SV_GMAGIC);
  if (SvPOK(err) && SvCUR(err) >= msglen + 14) {
    const char *tail = SvPVX_const(err) + SvCUR(err) - msglen;
    if (msglen == 0 || (*tail == *msg && memcmp(tail, msg, msglen) == 0)) return;
  }
  if (!SvPOK(err)) Quon_sv_setpvn(err, "", 0);
  const STRLEN start = SvCUR(err);
  SvGROW(err, start + msglen + 15);
  Quon_sv_catpvn_flags(err, "\t(in cleanup) ", 14, 0);
  Quon_sv_catpvn_flags(err, msg, msglen, 0);
  Quon_ck_warner(packWARN(WARNCAT_12), "%s", SvPVX_const(err) + start);
}

static void S_set_errsv(SV *msv) {
  SV *err = S_errsv();
  if (QN_in_eval & EVAL_KEEPERR) {
    S_append_cleanup_error(err, msv);
    return;
  }
  STRLEN len;
  const char *msg = SvPV_flags(msv, len, SV_GMAGIC);
  Quon_sv_setpvn(err, msg, len);
  if (SvUTF8(msv)) SvUTF8_on(err);
}

// The innermost eval frame, leaving run levels that have none (their
// scopes are left with the eval's).
static I32 S_find_eval_frame(void) {
  I32 cxix;
  while ((cxix = Quon_dopoptoeval(cxstack_ix)) < 0 && QN_curstackinfo->si_prev) {
    Quon_unwind_frames(-1, nullptr);
    POPSTACK;
  }
  return cxix;
}

static void S_store_inc_undef(SV *namesv) {
  STRLEN len;
  const char *name = SvPV_flags(namesv, len, 0);
  Quon_hv_store(GvHVn(QN_incgv), name, (I32)len, &QN_sv_undef, 0);
}

// The text of $@, or a stand-in when it is empty.
static const char *S_error_text(void) {
  SV *err = S_errsv();
  STRLEN len;
  const char *text = SvPV_flags(err, len, 0);
  return len ? text : "Unknown error\n";
}

[[noreturn]] static void S_write_and_exit(const char *prefix, SV *msv) {
  Quon_write_to_error_log(prefix, strlen(prefix));
  STRLEN len;
  const char *text = msv ? SvPV_flags(msv, len, 0) : "";
  if (!msv) len = 0;
  Quon_write_to_error_log(text, len);
  Quon_my_exit(1);
}

// Pops the eval frame a die unwinds to and resumes after it.
[[noreturn]] static void S_unwind_to_eval(I32 cxix, SV *msv) {
  if (cxix < cxstack_ix) Quon_unwind_frames(cxix, nullptr);
  SV **newsp;
  struct context_frame frame = *pop_frame(&newsp);
  QN_curpm = frame.blk_oldpm;
  if (CxTYPE(&frame) != CXt_EVAL) S_write_and_exit("panic: die ", msv ? msv : S_errsv());
  QN_in_eval = CxOLD_IN_EVAL(&frame);
  QN_eval_root = frame.blk_eval.old_eval_root;
  SV *namesv = frame.blk_eval.old_namesv;
  if (namesv) Quon_sv_2mortal(namesv);
  SV **sp = newsp;
  if (frame.blk_gimme == G_SCALAR) {
    EXTEND(sp, 1);
    *++sp = &QN_sv_undef;
  }
  PUTBACK;
  LEAVE;
  // The pads the scopes left on the way were switched to by entries
  // that came after a call's own (a sort block, a format, a pattern's
  // code block): the pad the eval started in is the one to go on with.
  QN_comppad = frame.blk_eval.oldcomppad;
  QN_curpad = QN_comppad ? AvARRAY(QN_comppad) : nullptr;
  QN_curcop = frame.blk_oldcop;
  if (CxOLD_OP_TYPE(&frame) == OP_REQUIRE) {
    S_store_inc_undef(namesv);
    Quon_croak("%sCompilation failed in require", S_error_text());
  }
  QN_restartop = frame.blk_eval.retop;
  JMPENV_JUMP(JMPENV_CODE_DIE);
}

extern "C" void Quon_die_where(SV *msv) {
  if (QN_in_eval) {
    if (msv) S_set_errsv(msv);
    const I32 cxix = S_find_eval_frame();
    if (cxix >= 0) S_unwind_to_eval(cxix, msv);
  }
  if (!msv && QN_errgv && GvGP(QN_errgv)) msv = GvSV(QN_errgv);
  if (msv) Quon_write_to_stderr(msv);
  Quon_my_failure_exit();
}

// ---- The nested run loop ----

// Runs ops under a catch point of its own: first() sets where the loop
// starts (and may run an op itself). A die that belongs to an eval entered
// inside this loop resumes here; every other jump goes on outward.
template <class First>
static OP *S_catching_loop(First first) {
  OP *const oldop = QN_op;
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    if (code == JMPENV_CODE_FIRST) {
      first(&env);
      if (QN_op) QN_runops();
      return;
    }
    if (code == JMPENV_CODE_DIE && QN_restartop && cxstack[cxstack_ix + 1].blk_eval.cur_top_env == QN_top_env) {
      QN_op = QN_restartop;
      QN_restartop = nullptr;
      QN_runops();
      return;
    }
    JMPENV_POP(&env);
    QN_op = oldop;
    JMPENV_JUMP(code);
  });
  QN_op = oldop;
  return nullptr;
}

// Runs the ops from o, the body of the eval frame on top.
extern "C" OP *Quon_docatch(OP *o) {
  return S_catching_loop([o](JMPENV *env) {
    QN_op = o;
    cxstack[cxstack_ix].blk_eval.cur_top_env = env;
  });
}

extern "C" void Quon_runops_catching(OP *start) {
  S_catching_loop([start](JMPENV *) { QN_op = start; });
}

extern "C" OP *Quon_run_eval_body(OP *start) { return QN_top_env->je_mustcatch ? Quon_docatch(start) : start; }

// A whole eval-entering op, compilation included, under a catch point of
// its own, then the ops that follow it. A die while the text compiles (a
// BEGIN block that fails, say) unwinds to the eval's frame and must resume
// after the eval in this nested loop: resuming in an outer loop would run
// the rest of the nested code there.
static OP *S_docatch_op(OP *(*pp)(void)) {
  return S_catching_loop([pp](JMPENV *) { QN_op = pp(); });
}

// ---- Compiling eval text ----

static void S_new_eval_unit(CV *outside, U32 seq) {
  SAVESPTR(QN_compcv);
  CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
  CvFLAGS(cv) |= CVf_UNIQUE;
  SvFAKE_off(cv);
  cxstack[cxstack_ix].blk_eval.cv = cv;
  CvOUTSIDE_SEQ(cv) = seq;
  CvOUTSIDE(cv) = outside ? (CV *)SvREFCNT_inc((SV *)outside) : nullptr;
  QN_compcv = cv;
  CvPADLIST(cv) = Quon_pad_new(PAD_NEW_SAVE);
  QN_op = nullptr;
  SAVEMORTALIZESV(cv);
}

// Each compilation gets block queues of its own.
static void S_fresh_queues(void) {
  SAVESPTR(QN_beginav);
  QN_beginav = Quon_newAV();
  SAVEFREESV(QN_beginav);
  SAVESPTR(QN_unitcheckav);
  QN_unitcheckav = Quon_newAV();
  SAVEFREESV(QN_unitcheckav);
}

// Eval text always starts with array base 0.
static void S_reset_arybase(void) {
  if (!(QN_hints & 0x10)) return;
  HV *hh = GvHVn(QN_hintgv);
  SV *zero = Quon_newSViv(0);
  SV **svp = Quon_hv_store(hh, "$[", 2, zero, 0);
  if (svp) SvSETMAGIC(*svp);
}

static void S_give_context(OP *root, U8 gimme) {
  if (gimme == G_VOID)
    Quon_scalarvoid(root);
  else if (gimme == G_ARRAY)
    Quon_list(root);
  else
    Quon_scalar(root);
}

static void S_announce_to_debugger(OP *saveop) {
  if (!(QN_quondb & 0x8) || !saveop || saveop->op_type != OP_REQUIRE) return;
  CV *cv = Quon_get_cvn_flags("DB::postponed", 13, 0);
  if (!cv) return;
  dSP;
  PUSHMARK(sp);
  XPUSHs((SV *)CopFILEGV(&QN_compiling));
  PUTBACK;
  Quon_call_sv((SV *)cv, G_DISCARD);
}

// A failed compilation: the frame and scope go, the caller is told.
static bool S_eval_failed(OP *saveop, OP **startop) {
  QN_op = saveop;
  if (QN_eval_root) {
    Quon_op_free(QN_eval_root);
    QN_eval_root = nullptr;
  }
  QN_stack_sp = QN_stack_base + POPMARK;
  unsigned optype = 0;
  SV *namesv = nullptr;
  if (!startop) {
    struct context_frame frame = *pop_frame(nullptr);
    QN_curpm = frame.blk_oldpm;
    QN_in_eval = CxOLD_IN_EVAL(&frame);
    QN_eval_root = frame.blk_eval.old_eval_root;
    namesv = frame.blk_eval.old_namesv;
    if (namesv) Quon_sv_2mortal(namesv);
    optype = CxOLD_OP_TYPE(&frame);
  }
  Quon_lex_end();
  LEAVE;
  if (optype == OP_REQUIRE) {
    S_store_inc_undef(namesv);
    Quon_croak("%sCompilation failed in require", S_error_text());
  }
  if (startop) {
    struct context_frame frame = *pop_frame(nullptr);
    QN_curpm = frame.blk_oldpm;
    QN_in_eval = CxOLD_IN_EVAL(&frame);
    QN_eval_root = frame.blk_eval.old_eval_root;
    Quon_croak("%sCompilation failed in regexp", S_error_text());
  }
  SV *err = S_errsv();
  if (!SvTRUE(err) && !(SvPOK(err) && SvCUR(err))) Quon_sv_setpvn(err, "Compilation error", 17);
  dSP;
  XPUSHs(&QN_sv_undef);
  PUTBACK;
  return false;
}

// Compiles the text the lexer was started on, inside the eval frame the
// caller pushed. True: ready to run from QN_eval_start.
extern "C" bool Quon_doeval(U8 gimme, OP **startop, CV *outside, U32 seq) {
  OP *const saveop = QN_op;
  const bool is_require = saveop && saveop->op_type == OP_REQUIRE;
  QN_in_eval = is_require ? (U8)(EVAL_INREQUIRE | (QN_in_eval & EVAL_INEVAL)) : (U8)EVAL_INEVAL;
  PUSHMARK(QN_stack_sp);
  S_new_eval_unit(outside, seq);
  if (CopSTASH(QN_curcop) != QN_curstash) {
    SAVESPTR(QN_curstash);
    QN_curstash = CopSTASH(QN_curcop);
  }
  S_fresh_queues();
  QN_eval_root = nullptr;
  QN_curcop = &QN_compiling;
  S_reset_arybase();
  if (saveop && !is_require && (saveop->op_flags & OPf_SPECIAL))
    QN_in_eval |= EVAL_KEEPERR;
  else
    clear_errsv();

  const int status = Quon_yyparse();
  if (status || Quon_parser_error_count() || !QN_eval_root) return S_eval_failed(saveop, startop);

  CopLINE(&QN_compiling) = 0;
  if (startop) {
    *startop = QN_eval_root;
  } else {
    // The tree is freed under the eval's own pad, put back just before:
    // a die while the scope is being left (a tied STORE undoing a local)
    // can leave another pad current when the rest of it is left.
    SAVEFREEOP(QN_eval_root);
    SAVECOMPPAD();
  }
  S_give_context(QN_eval_root, gimme);
  S_announce_to_debugger(saveop);
  if (QN_unitcheckav && AvFILLp(QN_unitcheckav) >= 0) Quon_call_list(QN_scopestack_ix, QN_unitcheckav);
  CvDEPTH(QN_compcv) = 1;
  QN_stack_sp = QN_stack_base + POPMARK;
  QN_op = saveop;
  if (QN_parser) QN_parser->lexer_state = 11;
  return true;
}

// ---- eval STRING ----

// The file name of the next eval: "_<(eval N)" or, for the debugger, with
// the calling file and line. Pattern code blocks name their caller id
// (giving "(re_eval N)").
static STRLEN S_eval_name(char *buf, size_t size, const char *id) {
  const unsigned long seq = ++QN_evalseq;
  if ((QN_quondb & 0x100) && QN_curcop && CopLINE(QN_curcop)) {
    const char *file = Quon_cop_file(QN_curcop);
    if (!file) file = "";
    const long line = (long)CopLINE(QN_curcop);
    if (id) return (STRLEN)Quon_my_snprintf(buf, size, "_<(%.10seval %lu)[%s:%ld]", id, seq, file, line);
    return (STRLEN)Quon_my_snprintf(buf, size, "_<(eval %lu)[%s:%ld]", seq, file, line);
  }
  if (id) return (STRLEN)Quon_my_snprintf(buf, size, "_<(%.10s_eval %lu)", id, seq);
  return (STRLEN)Quon_my_snprintf(buf, size, "_<(eval %lu)", seq);
}

// Compiling code starts with the running statement's warnings and hints.
static void S_inherit_compile_state(OP *op, HV *saved_hh) {
  SAVEHINTS();
  QN_hints = op->op_targ;
  if (saved_hh) {
    SvREFCNT_dec((SV *)GvHV(QN_hintgv));
    GvHV(QN_hintgv) = saved_hh;
  }
  SAVECOMPILEWARNINGS();
  WarningsMask w = QN_curcop->cop_warnings;
  QN_compiling.cop_warnings = WARNBITS_IS_MARKER(w) ? w
                                                    : Quon_new_warnings_bitfield(WARNBITS_STD, (const char *)(w + 1), *w);
  Quon_refcounted_he_free(QN_compiling.cop_hints_hash);
  struct refcounted_he *chain = QN_curcop->cop_hints_hash;
  STRLEN len;
  U32 flags;
  if (chain && Quon_fetch_cop_label(chain, &len, &flags)) chain = chain->refcounted_he_next;
  QN_compiling.cop_hints_hash = Quon_refcounted_he_inc(chain);
}

static void S_set_compiling_file(const char *name) {
  SAVEGENERICSV(QN_compiling.cop_filegv);
  QN_compiling.cop_filegv = (GV *)SvREFCNT_inc((SV *)Quon_gv_fetchfile(name));
  Quon_save_I32((I32 *)&QN_compiling.cop_line);
  CopLINE(&QN_compiling) = 1;
}

static struct context_frame *S_push_eval_frame(U8 kind, U8 gimme, unsigned optype, OP *retop) {
  struct context_frame *cx = push_frame(kind, gimme, QN_stack_sp);
  cx->blk_u16 = (U16)((optype << 7) | (QN_in_eval & 0x7F));
  cx->blk_eval.retop = retop;
  cx->blk_eval.old_namesv = nullptr;
  cx->blk_eval.old_eval_root = QN_eval_root;
  cx->blk_eval.cur_text = QN_parser ? QN_parser->linestr : nullptr;
  cx->blk_eval.cv = nullptr;
  cx->blk_eval.cur_top_env = QN_top_env;
  cx->blk_eval.oldcomppad = QN_comppad;
  return cx;
}

static void S_save_lines(AV *array, SV *sv) {
  STRLEN len;
  const char *s = SvPOK(sv) || SvOK(sv) ? SvPV_flags(sv, len, 0) : nullptr;
  if (!s) return;
  const char *const send = s + len;
  for (SSize_t line = 1; s < send; line++) {
    const char *nl = (const char *)memchr(s, '\n', (size_t)(send - s));
    const char *t = nl ? nl + 1 : send;
    SV *tmp = Quon_newSV_type(SVt_PVMG);
    Quon_sv_setpvn(tmp, s, (STRLEN)(t - s));
    Quon_av_store(array, line, tmp);
    s = t;
  }
}

// The eval's file glob is kept for the debugger only when it asked. A
// compilation that fails may leave the eval's scope by a die from deep
// inside the parser (an unterminated string, a BEGIN block that dies)
// without coming back here, so the failed case is decided by an entry on
// the save stack, when the scope is left; a successful compilation turns
// it off and decides at once.
struct eval_file_guard {
  bool compiled;
  U32 sub_gen;  // QN_breakable_sub_gen when the compilation began
  STRLEN len;
  char name[128];
};

static void S_drop_failed_file(void *arg) {
  struct eval_file_guard *guard = (struct eval_file_guard *)arg;
  if (!guard->compiled && QN_defstash) {
    const bool subs_defined = QN_breakable_sub_gen != guard->sub_gen;
    if (!(QN_quondb & (subs_defined ? 0x402 : 0x1000)))
      Quon_hv_delete(QN_defstash, guard->name, (I32)guard->len, G_DISCARD);
  }
  Safefree(guard);
}

static struct eval_file_guard *S_guard_file(const char *name, STRLEN len, U32 sub_gen) {
  struct eval_file_guard *guard;
  Newx(guard, 1, struct eval_file_guard);
  guard->compiled = false;
  guard->sub_gen = sub_gen;
  guard->len = len;
  memcpy(guard->name, name, len);
  Quon_save_destructor_x(S_drop_failed_file, guard);
  return guard;
}

static void S_keep_or_drop_compiled_file(const char *name, STRLEN len, bool subs_defined) {
  if (QN_quondb & (subs_defined ? 0x402 : 0x800)) return;
  SAVEDELETE(QN_defstash, Quon_savepvn(name, len), len);
}

extern "C" OP *Quon_pp_entereval(void) {
  if (QN_top_env->je_mustcatch) return S_docatch_op(Quon_pp_entereval);
  dSP;
  OP *const op = QN_op;
  const U8 gimme = op_context();
  const U32 was = QN_breakable_sub_gen;
  HV *saved_hh = nullptr;
  if (op->op_private & OPpEVAL_HAS_HH) saved_hh = (HV *)SvREFCNT_inc(POPs);
  SV *sv = POPs;
  if (!sv) sv = &QN_sv_undef;
  PUTBACK;
  if (SvMAGICAL(sv) && Quon_sv_tainted(sv)) QN_tainted = true;
  if (QN_tainting) Quon_taint_proper(nullptr, "eval");

  ENTER;
  Quon_lex_start(sv, nullptr, 0);
  SAVETMPS;
  char name[128];
  const STRLEN namelen = S_eval_name(name, sizeof name, nullptr);
  S_set_compiling_file(name + 2);
  struct eval_file_guard *const guard = S_guard_file(name, namelen, was);
  S_inherit_compile_state(op, saved_hh);
  U32 seq = 0;
  CV *runcv = Quon_find_runcv(&seq);
  S_push_eval_frame(CXt_EVAL | CXp_REAL, gimme, OP_ENTEREVAL, op->op_next);
  if ((QN_quondb & 0x402) && QN_curstash != QN_debstash)
    S_save_lines(GvAVn(CopFILEGV(&QN_compiling)), sv);

  // A failed compilation has left the scope: the guard is gone with it.
  if (!Quon_doeval(gimme, nullptr, runcv, seq)) return op->op_next;
  guard->compiled = true;
  S_keep_or_drop_compiled_file(name, namelen, QN_breakable_sub_gen != was);
  return Quon_run_eval_body(QN_eval_start);
}

// Pops an eval frame at its normal end, restoring the caller's eval state.
static struct context_frame S_pop_eval_frame(SV ***newspp) {
  struct context_frame frame = *pop_frame(newspp);
  QN_in_eval = CxOLD_IN_EVAL(&frame);
  QN_eval_root = frame.blk_eval.old_eval_root;
  if (frame.blk_eval.old_namesv) Quon_sv_2mortal(frame.blk_eval.old_namesv);
  QN_tainted = false;
  return frame;
}

extern "C" OP *Quon_pp_leaveeval(void) {
  dSP;
  const bool keep_err = QN_op->op_flags & OPf_SPECIAL;
  SV **newsp;
  struct context_frame frame = S_pop_eval_frame(&newsp);
  const U8 gimme = frame.blk_gimme;
  if (gimme != G_VOID) sp = cx_copy_results(newsp, newsp, sp, gimme, CX_KEEP_TEMP);
  PUTBACK;
  QN_curpm = frame.blk_oldpm;
  if (QN_compcv) CvDEPTH(QN_compcv) = 0;
  Quon_lex_end();
  if (CxOLD_OP_TYPE(&frame) == OP_REQUIRE) {
    const bool true_result = gimme == G_SCALAR ? value_is_true(*sp) : sp > newsp;
    if (!true_result) {
      SV *namesv = frame.blk_eval.old_namesv;
      STRLEN len;
      const char *name = SvPV_flags(namesv, len, 0);
      Quon_hv_delete(GvHVn(QN_incgv), name, (I32)len, G_DISCARD);
      Quon_die("%-p did not return a true value", (void *)namesv);
    }
  }
  LEAVE;
  if (!keep_err) clear_errsv();
  return frame.blk_eval.retop;
}

// ---- eval BLOCK and native traps ----

extern "C" struct context_frame *Quon_create_eval_scope(U32 flags) {
  const U8 gimme = QN_op ? op_context() : (U8)G_SCALAR;
  ENTER;
  SAVETMPS;
  struct context_frame *cx =
      S_push_eval_frame(CXt_EVAL | CXp_TRYBLOCK, gimme, QN_op ? QN_op->op_type : 0, nullptr);
  QN_in_eval = EVAL_INEVAL;
  if (flags & G_KEEPERR)
    QN_in_eval |= EVAL_KEEPERR;
  else
    clear_errsv();
  if (flags & G_FAKINGEVAL) QN_eval_root = QN_op;
  return cx;
}

extern "C" void Quon_delete_eval_scope(void) {
  struct context_frame frame = S_pop_eval_frame(nullptr);
  QN_curpm = frame.blk_oldpm;
  LEAVE;
}

extern "C" OP *Quon_pp_entertry(void) {
  struct context_frame *cx = Quon_create_eval_scope(0);
  cx->blk_eval.retop = cLOGOPx(QN_op)->op_other->op_next;
  return Quon_run_eval_body(QN_op->op_next);
}

extern "C" OP *Quon_pp_leavetry(void) {
  dSP;
  SV **newsp;
  struct context_frame frame = S_pop_eval_frame(&newsp);
  sp = cx_copy_results(newsp, newsp, sp, frame.blk_gimme, CX_KEEP_TEMP_PADTMP);
  PUTBACK;
  QN_curpm = frame.blk_oldpm;
  LEAVE;
  clear_errsv();
  return QN_op->op_next;
}

extern "C" OP *Quon_pp_hintseval(void) {
  dSP;
  EXTEND(sp, 1);
  PUSHs(Quon_sv_2mortal((SV *)Quon_hv_copy_hints_hv((HV *)cSVOPx(QN_op)->op_sv)));
  PUTBACK;
  return QN_op->op_next;
}

// ---- Pattern code blocks ----

// Compiles a code block inside the eval frame just pushed. A die raised
// while it compiles (an unterminated string, an op the mask denies) unwinds
// to that frame, which has no op to resume at: it is caught here and false
// returned, the frame already popped, so that the caller reports it as a
// failed compilation instead of jumping on with nowhere to restart.
static bool S_compile_code_block(OP **startop, CV *runcv, U32 seq) {
  bool died = false;
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    if (code == JMPENV_CODE_FIRST) {
      cxstack[cxstack_ix].blk_eval.cur_top_env = &env;
      Quon_doeval(G_SCALAR, startop, runcv, seq);
      return;
    }
    if (code == JMPENV_CODE_DIE && cxstack[cxstack_ix + 1].blk_eval.cur_top_env == &env) {
      QN_restartop = nullptr;
      died = true;
      return;
    }
    JMPENV_POP(&env);
    JMPENV_JUMP(code);
  });
  return !died;
}

extern "C" OP *Quon_sv_compile_2op(SV *sv, OP **startop, const char *code, AV **padp) {
  const bool runtime = QN_curcop != &QN_compiling;
  ENTER;
  Quon_lex_start(sv, nullptr, 0);
  SAVETMPS;
  if (!runtime) {
    SAVESPTR(QN_compiling.cop_stash);
    QN_compiling.cop_stash = QN_curstash;
  }
  char name[128];
  const STRLEN namelen = S_eval_name(name, sizeof name, code);
  S_set_compiling_file(name + 2);
  SAVEDELETE(QN_defstash, Quon_savepvn(name, namelen), namelen);
  SAVEHINTS();
  SAVEOP();

  U32 seq = 0;
  CV *runcv = runtime ? Quon_find_runcv(nullptr) : nullptr;
  static OP dummy;
  memset(&dummy, 0, sizeof dummy);
  dummy.op_type = OP_ENTEREVAL;
  QN_op = &dummy;
  S_push_eval_frame(runtime ? (U8)(CXt_EVAL | CXp_REAL) : (U8)CXt_EVAL, G_VOID, OP_ENTEREVAL, nullptr);
  if (runtime) {
    seq = QN_curcop->cop_seq;
  } else {
    runcv = QN_compcv;
    seq = QN_cop_seqmax;
  }
  if (!S_compile_code_block(startop, runcv, seq)) {
    Quon_lex_end();
    LEAVE;
    Quon_croak("%sCompilation failed in regexp", S_error_text());
  }

  struct context_frame frame = S_pop_eval_frame(nullptr);
  QN_curpm = frame.blk_oldpm;
  (*startop)->op_type = OP_NULL;
  (*startop)->op_ppaddr = QN_ppaddr[OP_NULL];
  Quon_lex_end();
  *padp = (AV *)SvREFCNT_inc((SV *)QN_comppad);
  LEAVE;
  if (!runtime) QN_compiling.cop_hints = QN_hints;
  return QN_eval_start;
}
