// The call interface for native callers: package variables and subs by
// name, calls of subs and methods, string evaluation and require.
//
// A call runs through a transient op in this frame, so that the ordinary
// sub-call and eval run functions do the work.
#include "life/internal.h"

// ---- Lookups ----

extern "C" SV *Quon_get_sv(const char *name, I32 flags) {
  GV *gv = Quon_gv_fetchpv(name, flags, SVt_PV);
  if (!gv) return nullptr;
  return flags ? GvSVn(gv) : GvSV(gv);
}

extern "C" AV *Quon_get_av(const char *name, I32 flags) {
  GV *gv = Quon_gv_fetchpv(name, flags, SVt_PVAV);
  if (!gv) return nullptr;
  return flags ? GvAVn(gv) : GvAV(gv);
}

extern "C" HV *Quon_get_hv(const char *name, I32 flags) {
  GV *gv = Quon_gv_fetchpv(name, flags, SVt_PVHV);
  if (!gv) return nullptr;
  return flags ? GvHVn(gv) : GvHV(gv);
}

// Flags other than these ask for creation.
static const I32 S_NONCREATING_FLAGS = (I32)(SVf_UTF8 | 0xe0);

extern "C" CV *Quon_get_cvn_flags(const char *name, STRLEN len, I32 flags) {
  GV *gv = Quon_gv_fetchpvn_flags(name, len, flags, SVt_PVCV);
  const bool own_sub = gv && GvGP(gv) && GvCV(gv) && !GvCVGEN(gv);
  // A declaration takes its name as a C string: one holding a NUL would
  // declare another sub, so such a name gets none.
  if ((flags & ~S_NONCREATING_FLAGS) && !own_sub && !memchr(name, '\0', len)) {
    // A forward declaration, compiled in a scope of its own so that the
    // compile state it saves comes back at once.
    SV *sub_name = Quon_newSVpvn_flags(name, len, (U32)flags & SVf_UTF8);
    ENTER;
    CV *cv = Quon_newSUB(Quon_start_subparse(0, 0), Quon_newSVOP(OP_CONST, 0, sub_name), nullptr, nullptr);
    LEAVE;
    return cv;
  }
  return own_sub ? GvCV(gv) : nullptr;
}

extern "C" CV *Quon_get_cv(const char *name, I32 flags) { return Quon_get_cvn_flags(name, strlen(name), flags); }

// ---- Running a transient op ----

// Runs the call op (or the method op in front of it) to completion.
static void S_call_body(const OP *myop) {
  if (QN_op == myop) QN_op = myop->op_ppaddr();
  if (QN_op) QN_runops();
}

// $@ becomes an empty plain string.
static void S_clear_errsv(void) {
  SV **slot = &GvSV(QN_errgv);
  if (!*slot) {
    *slot = newSVpvs("");
    return;
  }
  if (SvREADONLY(*slot)) {
    SvREFCNT_dec(*slot);
    *slot = newSVpvs("");
    return;
  }
  SV *err = *slot;
  sv_setpvs(err, "");
  if (SvMAGICAL(err)) Quon_mg_free(err);
  SvPOK_only(err);
}

static I32 S_results_above(I32 oldmark) { return (I32)(QN_stack_sp - (QN_stack_base + oldmark)); }

// A die caught by the call's own eval: nothing in list context, one undef
// otherwise.
static I32 S_failed_results(I32 flags, I32 oldmark) {
  QN_stack_sp = QN_stack_base + oldmark;
  if ((flags & G_WANT) == G_ARRAY) return 0;
  *++QN_stack_sp = &QN_sv_undef;
  return 1;
}

// The catch point of an evaluating call: runs the op, resumes after a die
// caught inside the called code, and lets an exit travel on. clear_err:
// success clears $@ here; a string evaluation leaves that to the eval,
// which also leaves a compile error in $@ when it returns undef.
static I32 S_run_catching(const OP *myop, I32 flags, I32 oldmark, bool clear_err) {
  I32 retval = 0;
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    switch (code) {
      case JMPENV_CODE_DIE:
        if (!QN_restartop) {
          retval = S_failed_results(flags, oldmark);
          return;
        }
        QN_op = QN_restartop;
        QN_restartop = nullptr;
        [[fallthrough]];
      case JMPENV_CODE_FIRST:
        S_call_body(myop);
        retval = S_results_above(oldmark);
        if (clear_err && !(flags & G_KEEPERR)) S_clear_errsv();
        return;
      case JMPENV_CODE_FAILURE:
        QN_statusvalue = QN_statusvalue_posix = 1;
        [[fallthrough]];
      case JMPENV_CODE_EXIT:
        QN_curstash = QN_defstash;
        FREETMPS;
        Quon_jmpenv_pop(&env);
        Quon_my_exit_jump();
      default:
        return;
    }
  });
  return retval;
}

// The debugger sees the call through DB::sub.
static bool S_call_through_debugger(SV *sv, I32 flags) {
  if (!(QN_quondb & 1) || QN_curstash == QN_debstash || (flags & G_NODEBUG)) return false;
  // Looked up at each call: the script may define or undefine DB::sub.
  if (!QN_DBsub || !GvGP(QN_DBsub) || !GvCV(QN_DBsub)) return false;
  const bool in_db = SvTYPE(sv) == SVt_PVCV && CvSTASH((CV *)sv) == QN_debstash;
  return !in_db;
}

extern "C" I32 Quon_call_sv(SV *sv, I32 flags) {
  Quon_stack_check("Subroutine calls");
  OP *const saved_op = QN_op;
  const bool oldcatch = QN_top_env->je_mustcatch;
  if (flags & G_DISCARD) {
    ENTER;
    SAVETMPS;
  }
  if (!(flags & G_WANT)) flags |= G_SCALAR;
  LOGOP myop;
  Zero(&myop, 1, LOGOP);
  myop.op_flags = (U8)((flags & G_WANT) | (flags & G_NOARGS ? 0 : OPf_STACKED));
  myop.op_type = OP_ENTERSUB;
  myop.op_ppaddr = QN_ppaddr[OP_ENTERSUB];
  SAVEOP();
  QN_op = (OP *)&myop;
  dSP;
  EXTEND(sp, 1);
  PUSHs(sv);
  PUTBACK;
  const I32 oldmark = TOPMARK;
  const I32 oldscope = QN_scopestack_ix;
  if (S_call_through_debugger(sv, flags)) myop.op_private |= 0x10;
  UNOP method_op;
  if (flags & G_METHOD) {
    Zero(&method_op, 1, UNOP);
    method_op.op_type = OP_METHOD;
    method_op.op_ppaddr = QN_ppaddr[OP_METHOD];
    method_op.op_next = (OP *)&myop;
    QN_op = (OP *)&method_op;
  }
  const OP *first = QN_op;
  I32 retval;
  if (!(flags & G_EVAL)) {
    QN_top_env->je_mustcatch = true;
    S_call_body(first);
    retval = S_results_above(oldmark);
    QN_top_env->je_mustcatch = oldcatch;
  } else {
    myop.op_other = (OP *)&myop;
    // The eval frame records the mark below the call's own.
    --QN_markstack_ptr;
    Quon_create_eval_scope((U32)flags | G_FAKINGEVAL);
    ++QN_markstack_ptr;
    retval = S_run_catching(first, flags, oldmark, true);
    if (QN_scopestack_ix > oldscope) Quon_delete_eval_scope();
  }
  if (flags & G_DISCARD) {
    QN_stack_sp = QN_stack_base + oldmark;
    retval = 0;
    FREETMPS;
    LEAVE;
  }
  QN_op = saved_op;
  return retval;
}

extern "C" I32 Quon_eval_sv(SV *sv, I32 flags) {
  Quon_stack_check("Subroutine calls");
  OP *const saved_op = QN_op;
  if (flags & G_DISCARD) {
    ENTER;
    SAVETMPS;
  }
  if (!(flags & G_WANT)) flags |= G_SCALAR;
  UNOP myop;
  Zero(&myop, 1, UNOP);
  SAVEOP();
  QN_op = (OP *)&myop;
  dSP;
  const I32 oldmark = (I32)(sp - QN_stack_base);
  EXTEND(sp, 1);
  PUSHs(sv);
  PUTBACK;
  myop.op_flags = (U8)((flags & G_WANT) | (flags & G_NOARGS ? 0 : OPf_STACKED) | (flags & G_KEEPERR ? OPf_SPECIAL : 0));
  myop.op_type = OP_ENTEREVAL;
  myop.op_ppaddr = QN_ppaddr[OP_ENTEREVAL];
  // The check only acts on a tainted value.
  if (QN_tainting && QN_tainted) Quon_taint_proper(nullptr, "eval_sv()");
  I32 retval = S_run_catching((OP *)&myop, flags, oldmark, false);
  if (flags & G_DISCARD) {
    QN_stack_sp = QN_stack_base + oldmark;
    retval = 0;
    FREETMPS;
    LEAVE;
  }
  QN_op = saved_op;
  return retval;
}

extern "C" SV *Quon_eval_pv(const char *p, I32 croak_on_error) {
  SV *code = Quon_newSVpv(p, 0);
  Quon_eval_sv(code, G_SCALAR);
  SvREFCNT_dec(code);
  dSP;
  SV *result = POPs;
  PUTBACK;
  SV *err = GvSV(QN_errgv);
  if (croak_on_error && err && SvTRUE(err)) Quon_croak("%s", SvPV_nolen(err));
  return result;
}

extern "C" void Quon_require_pv(const char *pv) {
  PUSHSTACKi(QUONSI_REQUIRE);
  SV *code = Quon_sv_2mortal(Quon_newSVpvf("require q%c%s%c", 0, pv, 0));
  Quon_eval_sv(code, G_DISCARD);
  POPSTACK;
}

// ---- Calls by name ----

extern "C" I32 Quon_call_pv(const char *sub_name, I32 flags) {
  return Quon_call_sv((SV *)Quon_get_cv(sub_name, GVFETCH_ADD), flags);
}

extern "C" I32 Quon_call_method(const char *methname, I32 flags) {
  return Quon_call_sv(Quon_sv_2mortal(Quon_newSVpv(methname, 0)), flags | G_METHOD);
}

extern "C" I32 Quon_call_argv(const char *sub_name, I32 flags, char **argv) {
  dSP;
  PUSHMARK(sp);
  for (char **arg = argv; arg && *arg; ++arg) XPUSHs(Quon_sv_2mortal(Quon_newSVpv(*arg, 0)));
  PUTBACK;
  return Quon_call_pv(sub_name, flags);
}
