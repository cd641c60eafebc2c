// Subroutine definition: named and anonymous subs, forward declarations,
// prototype checks, redefinition warnings, constant subs, native subs,
// formats, and the queues of the special blocks BEGIN, UNITCHECK, CHECK,
// INIT and END.
#include "quon.h"

#include <initializer_list>

#define CVf_BUILTIN_ATTRS (CVf_METHOD | CVf_LVALUE)

static inline U16 S_builtin_attrs(const CV *cv) { return (U16)(CvFLAGS(cv) & CVf_BUILTIN_ATTRS); }

// The file name text of the statement being compiled; owned by its file glob.
static char *S_cop_file(const COP *cop) { return (char *)Quon_cop_file(cop); }

static const char *S_anon_name(void) { return QN_curstash ? "__ANON__" : "__ANON__::__ANON__"; }

// Warnings about a redefinition point at the line where the new definition
// began, when the parser knows it.
static U32 S_swap_in_statement_line(void) {
  const U32 line = QN_curcop ? CopLINE(QN_curcop) : 0;
  if (QN_curcop && QN_parser && QN_parser->statement_line != -1) CopLINE(QN_curcop) = (U32)QN_parser->statement_line;
  return line;
}
static void S_restore_line(U32 line) {
  if (QN_curcop) CopLINE(QN_curcop) = line;
}

static void S_restore_compiling_file(void *saved) {
  GV *current = QN_compiling.cop_filegv;
  QN_compiling.cop_filegv = (GV *)saved;
  SvREFCNT_dec(current);
}

// ---- Prototypes ----

extern "C" void Quon_cv_ckproto_len(const CV *cv, const GV *gv, const char *p, STRLEN len) {
  const bool old_has = SvPOK(cv);
  if (!p && !old_has) return;
  if (p && old_has && SvCUR(cv) == len && memcmp(SvPVX_const(cv), p, len) == 0) return;
  if (!Quon_ckwarn_d(WARNCAT_35)) return;
  SV *msg = Quon_sv_2mortal(Quon_newSVpvn("Prototype mismatch:", 19));
  if (gv) {
    SV *name = Quon_sv_2mortal(Quon_newSVpvn("", 0));
    Quon_gv_efullname4(name, gv, nullptr, true);
    Quon_sv_catpvf(msg, " sub %-p", name);
  }
  if (old_has)
    Quon_sv_catpvf(msg, " (%-p)", (SV *)cv);
  else
    Quon_sv_catpv(msg, ": none");
  Quon_sv_catpv(msg, " vs ");
  if (p)
    Quon_sv_catpvf(msg, "(%.*s)", (int)len, p);
  else
    Quon_sv_catpv(msg, "none");
  Quon_warner(WARNCAT_35, "%-p", msg);
}

// ---- Constant detection ----

static bool S_skippable(unsigned type) {
  return type == OP_NEXTSTATE || type == OP_NULL || type == OP_PUSHMARK || type == OP_DBSTATE;
}

static SV *S_first_pad_slot(CV *cv, PADOFFSET ix) {
  AV *padlist = CvPADLIST(cv);
  if (!padlist || AvFILLp(padlist) < 1) return nullptr;
  AV *pad = (AV *)AvARRAY(padlist)[1];
  if (!pad || (SSize_t)ix > AvFILLp(pad)) return nullptr;
  return AvARRAY(pad)[ix];
}

static bool S_pad_name_is_fake(PADOFFSET ix) {
  if (!QN_comppad_name || (SSize_t)ix > AvFILLp(QN_comppad_name)) return false;
  SV *name = AvARRAY(QN_comppad_name)[ix];
  return name && name != &QN_sv_undef && SvFAKE(name);
}

extern "C" SV *Quon_op_const_sv(const OP *o, CV *cv) {
  if (!o) return nullptr;
  if (o->op_type == OP_LINESEQ && cLISTOPx(o)->op_first) o = cLISTOPx(o)->op_first->op_sibling;
  if (!o) return nullptr;
  SV *sv = nullptr;
  for (; o; o = o->op_next) {
    const unsigned type = o->op_type;
    if (sv && o->op_next == o) return sv;
    if (o->op_next != o && S_skippable(type)) continue;
    if (type == OP_LEAVESUB || type == OP_RETURN) break;
    if (sv) return nullptr;
    if (type == OP_CONST) {
      sv = cSVOPx(o)->op_sv;
      if (!sv && cv) sv = S_first_pad_slot(cv, o->op_targ);
      if (!sv) return nullptr;
    } else if (type == OP_PADSV && cv) {
      if (CvCONST(cv)) {
        // A closure being cloned: the captured value is the constant when
        // nothing else refers to it.
        SV *slot = S_first_pad_slot(cv, o->op_targ);
        if (!slot || SvREFCNT(slot) != 2) return nullptr;
        sv = Quon_newSVsv(slot);
        SvREADONLY_on(sv);
        return sv;
      }
      if (S_pad_name_is_fake(o->op_targ)) sv = &QN_sv_undef;  // a marker; the walk goes on
    } else {
      return nullptr;
    }
  }
  return sv;
}

extern "C" SV *Quon_cv_const_sv(const CV *cv) {
  if (!cv || (SvTYPE(cv) != SVt_PVCV && SvTYPE(cv) != SVt_PVFM)) return nullptr;
  return CvCONST(cv) ? (SV *)CvXSUBANY(cv).any_ptr : nullptr;
}

// ---- Emptying a code value ----

extern "C" void Quon_cv_undef(CV *cv) {
  if (!CvISXSUB(cv) && CvROOT(cv)) {
    if (SvTYPE(cv) == SVt_PVCV && CvDEPTH(cv)) Quon_croak("Can't undef active subroutine");
    ENTER;
    SAVECOMPPAD();
    QN_comppad = nullptr;
    QN_curpad = nullptr;
    Quon_op_free(CvROOT(cv));
    CvROOT(cv) = nullptr;
    CvSTART(cv) = nullptr;
    LEAVE;
  }
  SvFLAGS(cv) &= ~(SVf_POK | SVp_POK);
  Quon_cv_set_gv(cv, nullptr);
  Quon_pad_undef(cv);
  if (SvREFCNT(cv) == 0 && CvOUTSIDE(cv)) {
    if (!(CvFLAGS(cv) & CVf_WEAKOUTSIDE)) SvREFCNT_dec(CvOUTSIDE(cv));
    CvOUTSIDE(cv) = nullptr;
  }
  if (CvCONST(cv)) {
    SvREFCNT_dec(CvXSUBANY(cv).any_sv);
    CvXSUBANY(cv).any_ptr = nullptr;
    CvFLAGS(cv) &= ~CVf_CONST;
  }
  if (CvISXSUB(cv) && CvXSUB(cv)) CvXSUB(cv) = nullptr;
  CvFLAGS(cv) &= CVf_WEAKOUTSIDE;
}

// ---- Special blocks ----

static void S_run_begin(GV *gv, CV *cv) {
  const I32 oldscope = QN_scopestack_ix;
  ENTER;
  SAVEDESTRUCTOR_X(S_restore_compiling_file, SvREFCNT_inc(QN_compiling.cop_filegv));
  SAVEI32(QN_compiling.cop_line);
  Quon_av_create_and_push(&QN_beginav, (SV *)cv);
  GvCV(gv) = nullptr;
  ++QN_method_stamp;
  Quon_call_list(oldscope, QN_beginav);
  QN_curcop = &QN_compiling;
  QN_compiling.cop_hints = QN_hints;
  LEAVE;
}

// Queues a special block by the last component of its name; the queue
// takes over the glob's reference. True when the block has run already
// (BEGIN) and its code value is not to be used any more.
static bool S_process_special_blocks(const char *fullname, GV *gv, CV *cv) {
  const char *colon = strrchr(fullname, ':');
  const char *name = colon ? colon + 1 : fullname;
  switch (*name) {
    case 'B':
      if (strcmp(name, "BEGIN") != 0) return false;
      S_run_begin(gv, cv);
      return true;
    case 'E':
      if (strcmp(name, "END") != 0) return false;
      Quon_av_create_and_unshift_one(&QN_endav, (SV *)cv);
      break;
    case 'U':
      if (strcmp(name, "UNITCHECK") != 0) return false;
      Quon_av_create_and_unshift_one(&QN_unitcheckav, (SV *)cv);
      break;
    case 'C':
      if (strcmp(name, "CHECK") != 0) return false;
      if (QN_main_start) Quon_ck_warner(WARNCAT_45, "Too late to run CHECK block");
      Quon_av_create_and_unshift_one(&QN_checkav, (SV *)cv);
      break;
    case 'I':
      if (strcmp(name, "INIT") != 0) return false;
      if (QN_main_start) Quon_ck_warner(WARNCAT_45, "Too late to run INIT block");
      Quon_av_create_and_push(&QN_initav, (SV *)cv);
      break;
    default:
      return false;
  }
  GvCV(gv) = nullptr;
  ++QN_method_stamp;
  return false;
}

// ---- Named and anonymous subs ----

namespace {
// What a definition is about, gathered before its steps run.
struct SubDef {
  const char *name;   // the name text, or null
  const char *ps;     // the prototype text, or null
  STRLEN ps_len;
  GV *gv;             // may be a plain stash entry for a bare declaration
  bool has_name;      // named, or named for the debugger
                      // (an anonymous sub named for the debugger is not
                      // put in its glob: its reference is the op's, and
                      // two of them on one line share the name)
  OP *attrs;
  OP *block;
};
}  // namespace

static GV *S_sub_glob(SubDef &d, I32 gv_fetch_flags) {
  if (d.name) {
    d.has_name = true;
    return Quon_gv_fetchpv(d.name, gv_fetch_flags, SVt_PVCV);
  }
  if ((QN_quondb & 0x200) && QN_curcop && CopLINE(QN_curcop)) {
    const char *file = S_cop_file(QN_curcop);
    SV *tmp = Quon_sv_2mortal(Quon_newSVpvn("", 0));
    Quon_sv_setpvf(tmp, "%s[%s:%ld]", S_anon_name(), file ? file : "", (long)CopLINE(QN_curcop));
    d.has_name = true;
    return Quon_gv_fetchpv(SvPVX(tmp), gv_fetch_flags, SVt_PVCV);
  }
  d.has_name = false;
  return Quon_gv_fetchpv(S_anon_name(), gv_fetch_flags, SVt_PVCV);
}

// "sub f;" or "sub f($$);" before the name is a glob: only the prototype
// (or -1 for none) is kept in the stash entry.
static void S_declare_in_entry(const SubDef &d) {
  SV *entry = (SV *)d.gv;
  const bool has_value = SvPOK(entry) || SvIOK(entry) || SvNOK(entry) || SvROK(entry);
  if (has_value && !SvPOK(entry) && !(SvIOK(entry) && SvIVX(entry) == -1) && Quon_ckwarn_d(WARNCAT_35))
    Quon_warner(WARNCAT_35, "Runaway prototype");
  if (has_value) Quon_cv_ckproto_len((CV *)entry, nullptr, d.ps, d.ps_len);
  if (d.ps)
    Quon_sv_setpvn(entry, d.ps, d.ps_len);
  else
    Quon_sv_setiv(entry, -1);
}

static void S_warn_redefined(const SubDef &d, CV *cv) {
  const U32 line = S_swap_in_statement_line();
  const char *name = d.name ? d.name : GvNAME(d.gv);
  if (CvCONST(cv))
    Quon_warner(WARNCAT_19, "Constant subroutine %s redefined", name);
  else
    Quon_warner(WARNCAT_19, "Subroutine %s redefined", name);
  S_restore_line(line);
}

static HV *S_method_stash(CV *cv) {
  if (CvGV(cv) && GvSTASH(CvGV(cv))) return GvSTASH(CvGV(cv));
  return CvSTASH(cv) ? CvSTASH(cv) : QN_curstash;
}

// Turns a definition with a constant body into a native constant sub.
static CV *S_install_constant(const SubDef &d, CV *reused, SV *const_sv) {
  SvREFCNT_inc_simple_void_NN(const_sv);
  CV *cv = reused;
  if (cv) {
    Quon_sv_setpvn((SV *)cv, "", 0);
    CvXSUBANY(cv).any_sv = const_sv;
    CvXSUB(cv) = Quon_const_sv_xsub;
    CvFLAGS(cv) |= CVf_CONST | CVf_ISXSUB;
  } else {
    if (d.name) GvCV(d.gv) = nullptr;
    cv = Quon_newCONSTSUB(nullptr, d.name, const_sv);
  }
  if (cv) Quon_mro_method_changed_in(S_method_stash(cv));
  Quon_op_free(d.block);
  SvREFCNT_dec(QN_compcv);
  QN_compcv = nullptr;
  return cv;
}

// A declared sub takes over the body being compiled.
static void S_take_over_compcv(CV *cv, bool with_body) {
  CV *compcv = QN_compcv;
  if (with_body) {
    const U16 former = S_builtin_attrs(cv);
    Quon_cv_undef(cv);
    CvFLAGS(cv) = (U16)(CvFLAGS(compcv) | former);
    if (!(CvFLAGS(cv) & CVf_WEAKOUTSIDE)) SvREFCNT_dec(CvOUTSIDE(cv));
    CvOUTSIDE(cv) = CvOUTSIDE(compcv);
    CvOUTSIDE_SEQ(cv) = CvOUTSIDE_SEQ(compcv);
    CvPADLIST(cv) = CvPADLIST(compcv);
    CvOUTSIDE(compcv) = nullptr;
    CvPADLIST(compcv) = nullptr;
    if (CvPADLIST(cv)) Quon_pad_fixup_inner_anons(CvPADLIST(cv), compcv, cv);
    if (QN_quondb & 0x8) ++QN_sub_generation;
  } else {
    CvFLAGS(cv) |= S_builtin_attrs(compcv);
  }
  SvREFCNT_dec(compcv);
  QN_compcv = cv;
}

[[noreturn]] static void S_begin_after_errors(void) {
  static const char msg[] = "BEGIN not safe after errors--compilation aborted";
  if (QN_in_eval & EVAL_KEEPERR) Quon_croak("%s", msg);
  SV *err = GvSVn(QN_errgv);
  Quon_sv_catpv(err, msg);
  Quon_croak("%-p", err);
}

static bool S_is_begin(const char *name) {
  const char *colon = strrchr(name, ':');
  return strcmp(colon ? colon + 1 : name, "BEGIN") == 0;
}

static void S_attach_root(CV *cv, OP *block) {
  if (CvFLAGS(cv) & CVf_LVALUE) {
    CvROOT(cv) = Quon_newUNOP(OP_LEAVESUBLV, 0, Quon_mod(Quon_scalarseq(block), OP_LEAVESUBLV));
    block->op_attached = 1;
  } else {
    if (block->op_type == OP_STUB) {
      Quon_op_free(block);
      block = Quon_newSTATEOP(0, nullptr, nullptr);
    } else {
      block->op_attached = 1;
    }
    CvROOT(cv) = Quon_newUNOP(OP_LEAVESUB, 0, Quon_scalarseq(block));
  }
  OP *root = CvROOT(cv);
  root->op_private |= OPpREFCOUNTED;
  root->op_targ = 1;  // the op tree's reference count
  CvSTART(cv) = Quon_linklist(root);
  root->op_next = nullptr;
  if (QN_peepp) QN_peepp(CvSTART(cv));
}

// Tells the debugger where the sub lives, and hands the name to a
// postponed breakpoint hook waiting for it.
static void S_record_for_debugger(GV *gv) {
  SV *full = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_gv_efullname4(full, gv, nullptr, true);
  const char *file = S_cop_file(QN_curcop);
  SV *where = Quon_newSVpvn("", 0);
  Quon_sv_setpvf(where, "%s:%ld-%ld", file ? file : "", (long)QN_subline, (long)CopLINE(QN_curcop));
  Quon_hv_store(GvHVn(QN_DBsub), SvPVX(full), (I32)SvCUR(full), where, 0);
  GV *db_postponed = Quon_gv_fetchpv("DB::postponed", GVFETCH_ADDMULTI, SVt_PVHV);
  HV *hv = GvHVn(db_postponed);
  if (!HvUSEDKEYS(hv) || !Quon_hv_exists(hv, SvPVX(full), (I32)SvCUR(full))) return;
  CV *pcv = GvCV(db_postponed);
  if (!pcv) return;
  dSP;
  PUSHMARK(sp);
  XPUSHs(full);
  PUTBACK;
  Quon_call_sv((SV *)pcv, G_DISCARD);
}

// Steps after the code value is settled: ownership, attributes, prototype,
// the body's root, the debugger's records and the special blocks.
static CV *S_finish_sub(SubDef &d, CV *cv) {
  if (!CvGV(cv)) {
    Quon_cv_set_gv(cv, d.gv);
    CvFILE(cv) = S_cop_file(QN_curcop);
    CvSTASH(cv) = QN_curstash;
  }
  if (d.attrs) {
    HV *stash = d.has_name && GvSTASH(CvGV(cv)) ? GvSTASH(CvGV(cv)) : QN_curstash;
    // A handler that refuses an attribute dies: the body goes with it,
    // and so does an anonymous sub, which nothing else holds yet.
    struct held_ops *held = Quon_hold_ops(d.block, nullptr, nullptr);
    if (!d.name) Quon_hold_value(held, (SV *)cv);
    Quon_apply_attrs(stash, (SV *)cv, d.attrs, false);
    Quon_release_ops(held);
  }
  if (d.ps) Quon_sv_setpvn((SV *)cv, d.ps, d.ps_len);

  if (Quon_parser_error_count()) {
    Quon_op_free(d.block);
    if (d.name && S_is_begin(d.name)) S_begin_after_errors();
    return cv;
  }
  if (!d.block) return cv;
  ++QN_breakable_sub_gen;
  S_attach_root(cv, d.block);

  Quon_pad_tidy((CvFLAGS(cv) & CVf_CLONE) ? PAD_TIDY_CLONEABLE_SUB : PAD_TIDY_SUB);
  if ((CvFLAGS(cv) & CVf_CLONE) && SvPOK(cv) && SvCUR(cv) == 0 && Quon_op_const_sv(CvSTART(cv), cv))
    CvFLAGS(cv) |= CVf_CONST;

  if (!d.has_name) return cv;
  if ((QN_quondb & 0x10) && QN_curstash != QN_debstash) S_record_for_debugger(d.gv);
  if (d.name && !Quon_parser_error_count() && S_process_special_blocks(d.name, d.gv, cv)) return nullptr;
  return cv;
}

// The steps of a definition up to the code value to fill; null means the
// definition is complete with *result as its outcome.
static CV *S_define(SubDef &d, bool *done, CV **result) {
  const bool has_builtin = QN_compcv && S_builtin_attrs(QN_compcv);
  *done = true;
  *result = nullptr;
  if (SvTYPE(d.gv) != SVt_PVGV) {
    S_declare_in_entry(d);
    SvREFCNT_dec(QN_compcv);
    QN_compcv = nullptr;
    return nullptr;
  }
  CV *cv = (!d.name || GvCVGEN(d.gv)) ? nullptr : GvCV(d.gv);
  SV *const_sv = nullptr;
  if (d.block && d.ps && d.ps_len == 0 && !d.attrs && !has_builtin) const_sv = Quon_op_const_sv(d.block, nullptr);

  if (cv) {
    const bool exists = CvROOT(cv) != nullptr;  // the root or the native entry
    if (exists || SvPOK(cv)) Quon_cv_ckproto_len(cv, d.gv, d.ps, d.ps_len);
    if (exists || (GvFLAGS(d.gv) & GVf_ASSUMECV)) {
      if (!d.block && !d.attrs) {
        if (CvFLAGS(QN_compcv)) {
          if ((CvFLAGS(QN_compcv) & CVf_LVALUE) && !(CvFLAGS(cv) & CVf_LVALUE))
            Quon_ck_warner(WARNCAT_12, "lvalue attribute ignored after the subroutine has been defined");
          CvFLAGS(cv) |= (U16)(CvFLAGS(QN_compcv) & CVf_METHOD);
        }
        SAVEFREESV(QN_compcv);
        *result = cv;
        return nullptr;
      }
      if (d.block) {
        if (Quon_ckwarn(WARNCAT_19) ||
            (CvCONST(cv) && (!const_sv || Quon_sv_cmp(Quon_cv_const_sv(cv), const_sv) != 0)))
          S_warn_redefined(d, cv);
        SvREFCNT_dec(cv);
        cv = nullptr;
      }
    }
  }
  if (const_sv) {
    *result = S_install_constant(d, cv, const_sv);
    return nullptr;
  }
  if (cv) {
    S_take_over_compcv(cv, d.block != nullptr);
  } else {
    cv = QN_compcv;
    if (d.name) {
      GvCV(d.gv) = cv;
      GvCVGEN(d.gv) = 0;
      Quon_mro_method_changed_in(GvSTASH(d.gv));
    }
  }
  *done = false;
  return cv;
}

extern "C" CV *Quon_newATTRSUB(I32 floor, OP *o, OP *proto, OP *attrs, OP *block) {
  const bool has_builtin = QN_compcv && S_builtin_attrs(QN_compcv);
  const I32 gv_fetch_flags =
      (block || attrs || has_builtin) ? GVFETCH_ADDMULTI : (GVFETCH_ADDMULTI | GVFETCH_NOINIT);
  SubDef d = {};
  d.name = o ? SvPV_nolen(cSVOPx(o)->op_sv) : nullptr;
  if (proto) {
    SV *psv = cSVOPx(proto)->op_sv;
    d.ps = SvPV(psv, d.ps_len);
  }
  d.attrs = attrs;
  d.block = block;
  d.gv = S_sub_glob(d, gv_fetch_flags);
  if (o) SAVEFREEOP(o);
  if (proto) SAVEFREEOP(proto);
  if (attrs) SAVEFREEOP(attrs);

  bool done;
  CV *result;
  CV *cv = S_define(d, &done, &result);
  if (!done) result = S_finish_sub(d, cv);
  if (QN_parser) QN_parser->statement_line = -1;
  Quon_leave_scope(floor);
  return result;
}

extern "C" CV *Quon_newSUB(I32 floor, OP *o, OP *proto, OP *block) {
  return Quon_newATTRSUB(floor, o, proto, nullptr, block);
}

extern "C" OP *Quon_newANONATTRSUB(I32 floor, OP *proto, OP *attrs, OP *block) {
  CV *cv = Quon_newATTRSUB(floor, nullptr, proto, attrs, block);
  return Quon_newUNOP(OP_REFGEN, 0, Quon_newSVOP(OP_ANONCODE, 0, (SV *)cv));
}

extern "C" OP *Quon_newANONSUB(I32 floor, OP *proto, OP *block) {
  return Quon_newANONATTRSUB(floor, proto, nullptr, block);
}

extern "C" CV *Quon_newMYSUB(I32 floor, OP *o, OP *proto, OP *attrs, OP *block) {
  (void)floor;
  for (OP *op : {o, proto, attrs, block})
    if (op) SAVEFREEOP(op);
  // The code value made for the body is held by nothing else.
  if (QN_compcv) SAVEFREESV(QN_compcv);
  Quon_croak("\"my sub\" not yet implemented");
}

// ---- Native and constant subs ----

extern "C" void Quon_const_sv_xsub(CV *cv) {
  SV **mark = QN_stack_base + POPMARK;
  SV **sp = mark;  // the arguments are ignored
  SV *value = CvXSUBANY(cv).any_sv;
  if (value) XPUSHs(value);
  PUTBACK;
}

// A redefinition of a native sub is only reported for subs that autouse
// stood in for.
static bool S_in_autouse(const CV *cv) {
  GV *gv = CvGV(cv);
  HV *stash = gv ? GvSTASH(gv) : nullptr;
  const char *name = stash ? HvNAME(stash) : nullptr;
  return name && strcmp(name, "autouse") == 0;
}

// The old code value of a glob a native sub is registered under: released,
// or emptied and handed back for reuse.
static CV *S_xs_replace(GV *gv, CV *old) {
  if (GvCVGEN(gv)) {
    SvREFCNT_dec(old);
    return nullptr;
  }
  if (!CvROOT(old) && !(GvFLAGS(gv) & GVf_ASSUMECV)) {
    Quon_cv_undef(old);
    return old;
  }
  if (Quon_ckwarn(WARNCAT_19) && S_in_autouse(old)) {
    const U32 line = S_swap_in_statement_line();
    const char *name = GvNAME(gv);
    if (CvCONST(old))
      Quon_warner(WARNCAT_19, "Constant subroutine %s redefined", name);
    else
      Quon_warner(WARNCAT_19, "Subroutine %s redefined", name);
    S_restore_line(line);
  }
  SvREFCNT_dec(old);
  return nullptr;
}

extern "C" CV *Quon_newXS(const char *name, XSUBADDR_t subaddr, const char *filename) {
  GV *gv = Quon_gv_fetchpv(name ? name : S_anon_name(), GVFETCH_ADDMULTI, SVt_PVCV);
  if (!subaddr) Quon_croak("panic: no address for '%s' in '%s'", name ? name : "", filename ? filename : "");
  CV *cv = nullptr;
  if (name && GvCV(gv)) cv = S_xs_replace(gv, GvCV(gv));
  if (!cv) {
    cv = (CV *)Quon_newSV_type(SVt_PVCV);
    if (name) {
      GvCV(gv) = cv;
      GvCVGEN(gv) = 0;
      Quon_mro_method_changed_in(GvSTASH(gv));
    }
  }
  Quon_cv_set_gv(cv, gv);
  if (filename) (void)Quon_gv_fetchfile(filename);
  CvFILE(cv) = (char *)filename;
  CvFLAGS(cv) |= CVf_ISXSUB;
  CvXSUB(cv) = subaddr;
  if (!name) {
    CvFLAGS(cv) |= CVf_ANON;
    return cv;
  }
  // A native BEGIN has run and been released already.
  return S_process_special_blocks(name, gv, cv) ? nullptr : cv;
}

extern "C" CV *Quon_newXS_flags(const char *name, XSUBADDR_t subaddr, const char *filename, const char *proto,
                                U32 flags) {
  CV *cv = Quon_newXS(name, subaddr, filename);
  if (!cv) return nullptr;
  if (!(flags & XSf_COPY_FILE)) {
    if (proto)
      Quon_sv_setpv((SV *)cv, proto);
    else
      SvFLAGS(cv) &= ~(SVf_POK | SVp_POK);
    return cv;
  }
  // One owned block: the prototype, its terminating zero, then the file
  // name, so that both read as strings.
  const char *file = filename ? filename : "";
  const STRLEN proto_len = proto ? strlen(proto) : 0;
  const STRLEN file_len = strlen(file);
  const STRLEN size = proto_len + 1 + file_len + 1;
  char *block;
  Newx(block, size, char);
  if (proto_len) memcpy(block, proto, proto_len);
  block[proto_len] = '\0';
  memcpy(block + proto_len + 1, file, file_len + 1);
  if (SvPVX(cv) && SvLEN(cv)) Safefree(SvPVX(cv));
  SvPV_set(cv, block);
  SvLEN_set(cv, size);
  SvCUR_set(cv, proto_len);
  if (proto)
    SvFLAGS(cv) |= SVf_POK | SVp_POK;
  else
    SvFLAGS(cv) &= ~(SVf_POK | SVp_POK);
  CvFILE(cv) = block + proto_len + 1;
  return cv;
}

extern "C" CV *Quon_newCONSTSUB(HV *stash, const char *name, SV *sv) {
  ENTER;
  if (QN_curcop != &QN_compiling) {
    SAVEVPTR(QN_curcop);
    QN_curcop = &QN_compiling;
  }
  SAVEI32(QN_compiling.cop_line);
  CopLINE(QN_curcop) = QN_parser ? (U32)QN_parser->statement_line : (U32)-1;
  SAVEHINTS();
  QN_hints &= ~0x100U;
  if (stash) {
    SAVEHPTR(QN_curstash);
    SAVEHPTR(QN_compiling.cop_stash);
    QN_curstash = stash;
    QN_compiling.cop_stash = stash;
  }
  const char *file = S_cop_file(QN_curcop);
  CV *cv = Quon_newXS_flags(name, Quon_const_sv_xsub, file ? file : "", "", XSf_COPY_FILE);
  if (cv) {
    CvXSUBANY(cv).any_sv = sv;
    CvFLAGS(cv) |= CVf_CONST;
  } else {
    SvREFCNT_dec(sv);
  }
  LEAVE;
  return cv;
}

// ---- Formats ----

extern "C" void Quon_newFORM(I32 floor, OP *o, OP *block) {
  if (Quon_parser_error_count()) {
    // A format whose text had errors may be half built: it is not
    // installed, and a format the name had before stays.
    CV *const cv = QN_compcv;
    Quon_op_free(block);
    Quon_op_free(o);
    if (QN_parser) QN_parser->statement_line = -1;
    Quon_leave_scope(floor);
    SvREFCNT_dec((SV *)cv);
    return;
  }
  GV *gv = o ? Quon_gv_fetchsv(cSVOPx(o)->op_sv, GVFETCH_ADD, SVt_PVFM)
             : Quon_gv_fetchpv("STDOUT", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PVFM);
  GvFLAGS(gv) |= GVf_MULTI;
  if (CV *old = GvFORM(gv)) {
    if (Quon_ckwarn(WARNCAT_19)) {
      const U32 line = S_swap_in_statement_line();
      if (o)
        Quon_warner(WARNCAT_19, "Format %-p redefined", cSVOPx(o)->op_sv);
      else
        Quon_warner(WARNCAT_19, "Format STDOUT redefined");
      S_restore_line(line);
    }
    SvREFCNT_dec(old);
  }
  CV *cv = QN_compcv;
  GvFORM(gv) = cv;
  Quon_cv_set_gv(cv, gv);
  CvFILE(cv) = S_cop_file(QN_curcop);
  Quon_pad_tidy(PAD_TIDY_FORMAT);
  OP *root = Quon_newUNOP(OP_LEAVEWRITE, 0, Quon_scalarseq(block));
  CvROOT(cv) = root;
  root->op_private |= OPpREFCOUNTED;
  root->op_targ = 1;
  CvSTART(cv) = Quon_linklist(root);
  root->op_next = nullptr;
  if (QN_peepp) QN_peepp(CvSTART(cv));
  Quon_op_free(o);
  if (QN_parser) QN_parser->statement_line = -1;
  Quon_leave_scope(floor);
}
