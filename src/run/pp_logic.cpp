// Short-circuit operators, the conditional, negation, xor, defined and
// undef. The branching ops are LOGOPs: `other` starts the right operand (or
// the true branch), `next` continues after the whole expression.
#include "quon.h"

#define cLOGOP_other (cLOGOPx(QN_op)->op_other)

extern "C" OP *Quon_pp_and(void) {
  if (!value_is_true(*QN_stack_sp)) return NORMAL;
  // andassign leaves the variable about to be assigned on the stack.
  if (QN_op->op_type != OP_ANDASSIGN) QN_stack_sp--;
  return cLOGOP_other;
}

extern "C" OP *Quon_pp_or(void) {
  if (value_is_true(*QN_stack_sp)) return NORMAL;
  if (QN_op->op_type != OP_ORASSIGN) QN_stack_sp--;
  return cLOGOP_other;
}

extern "C" OP *Quon_pp_cond_expr(void) {
  SV *cond = *QN_stack_sp--;
  return value_is_true(cond) ? cLOGOP_other : NORMAL;
}

// ---- defined ----

static bool S_array_defined(AV *av) {
  return AvMAX(av) >= 0 || SvGMAGICAL(av) || (SvRMAGICAL(av) && Quon_mg_find((SV *)av, QUON_MAGIC_tied));
}

static bool S_hash_defined(HV *hv) {
  return HvARRAY(hv) || SvGMAGICAL(hv) || (SvRMAGICAL(hv) && Quon_mg_find((SV *)hv, QUON_MAGIC_tied));
}

// A null slot or a bodiless value is not defined; aggregates and code by
// their storage, anything else by its value (after get-magic).
static bool S_is_defined(SV *sv) {
  if (!sv || !SvANY(sv)) return false;
  switch (SvTYPE(sv)) {
    case SVt_PVAV:
      return S_array_defined((AV *)sv);
    case SVt_PVHV:
      return S_hash_defined((HV *)sv);
    case SVt_PVCV:
      return CvROOT((CV *)sv) || CvXSUB((CV *)sv);
    default:
      SvGETMAGIC(sv);
      return value_is_defined(sv);
  }
}

extern "C" OP *Quon_pp_defined(void) {
  const unsigned type = QN_op->op_type;
  if (type == OP_DOR || type == OP_DORASSIGN) {
    SV *sv = *QN_stack_sp;
    const bool defined = sv && SvANY(sv) && S_is_defined(sv);
    if (defined) return NORMAL;
    if (type == OP_DOR) QN_stack_sp--;
    return cLOGOP_other;
  }
  SV **sp = QN_stack_sp;
  SV *sv = *sp;
  const bool defined = S_is_defined(sv);
  sp = QN_stack_sp;
  *sp = defined ? &QN_sv_yes : &QN_sv_no;
  return NORMAL;
}

// Runs in the defined op, whose next op is the conditional, `and` or `or`
// that tests it: the branch is taken at once, with the value that op would
// have left on the stack.
extern "C" OP *Quon_pp_defined_branch(void) {
  const bool defined = S_is_defined(*QN_stack_sp);
  const LOGOP *const branch = cLOGOPx(QN_op->op_next);
  QN_op = (OP *)branch;
  --QN_stack_sp;
  return logop_branch(branch, defined, defined ? &QN_sv_yes : &QN_sv_no);
}

extern "C" OP *Quon_pp_not(void) {
  if (Quon_try_overload_unary(AMG_NOT)) return NORMAL;
  SV **sp = QN_stack_sp;
  const bool truth = value_is_true(*sp);
  sp = QN_stack_sp;
  *sp = truth ? &QN_sv_no : &QN_sv_yes;
  return NORMAL;
}

// Get-magic runs on the lower operand first.
extern "C" OP *Quon_pp_xor(void) {
  const bool left = value_is_true(QN_stack_sp[-1]);
  const bool right = value_is_true(QN_stack_sp[0]);
  SV **sp = QN_stack_sp - 1;
  *sp = left == right ? &QN_sv_no : &QN_sv_yes;
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- undef ----

// Empties a code value; its glob stays its name.
static void S_undef_keeping_name(CV *cv) {
  GV *gv = CvGV(cv);
  SvREFCNT_inc((SV *)gv);
  Quon_cv_undef(cv);
  CvGV(cv) = gv;
}

static void S_undef_code(CV *cv) {
  if (Quon_cv_const_sv(cv)) {
    GV *gv = CvGV(cv);
    if (gv && GvGP(gv) && GvEGV(gv)) gv = GvEGV(gv);
    const char *name = (CvFLAGS(cv) & CVf_ANON) || !gv ? "(anonymous)" : GvNAME(gv);
    Quon_ck_warner(packWARN(WARNCAT_12), "Constant subroutine %s undefined", name);
  }
  S_undef_keeping_name(cv);
}

static void S_undef_format(CV *cv) {
  S_undef_keeping_name(cv);
}

// A real glob gets a fresh record: an empty scalar, this statement's line,
// itself as effective glob.
static void S_undef_glob(GV *gv) {
  HV *stash = GvHV(gv);
  if (stash && HvNAME_get(stash)) {
    Quon_mro_isa_changed_in(stash);
  } else if (GvCV(gv) && !GvCVGEN(gv) && (stash = GvSTASH(gv)) && HvNAME_get(stash)) {
    Quon_mro_method_changed_in(stash);
  }
  Quon_gp_free(gv);
  GP *gp;
  Newxz(gp, 1, GP);
  gp->gp_refcnt = 1;
  GvGP(gv) = gp;
  GvSV(gv) = Quon_newSV(0);
  GvLINE(gv) = QN_curcop ? CopLINE(QN_curcop) : 0;
  GvEGV(gv) = gv;
  GvFLAGS(gv) |= GVf_MULTI;
}

// A compiled pattern keeps its text: the engine reads it for every match.
static void S_undef_scalar(SV *sv) {
  if (SvTYPE(sv) >= SVt_PV && SvTYPE(sv) != SVt_REGEXP && SvPVX(sv) && SvLEN(sv)) {
    SvOOK_off(sv);
    Safefree(SvPVX(sv));
    SvPV_set(sv, nullptr);
    SvLEN_set(sv, 0);
    SvCUR_set(sv, 0);
  }
  SvOK_off(sv);
  SvOOK_off(sv);
  SvSETMAGIC(sv);
}

static void S_undef_value(SV *sv) {
  if (SvTHINKFIRST(sv)) Quon_sv_force_normal_flags(sv, SV_COW_DROP_PV);
  switch (SvTYPE(sv)) {
    case SVt_NULL:
      return;
    case SVt_PVAV:
      Quon_av_undef((AV *)sv);
      return;
    case SVt_PVHV:
      Quon_hv_undef((HV *)sv);
      return;
    case SVt_PVCV:
      S_undef_code((CV *)sv);
      return;
    case SVt_PVFM:
      S_undef_format((CV *)sv);
      return;
    case SVt_PVGV:
      if (SvFAKE(sv)) {
        Quon_sv_setsv_mg(sv, &QN_sv_undef);
        return;
      }
      if (is_real_glob(sv)) {
        S_undef_glob((GV *)sv);
        return;
      }
      break;
    default:
      break;
  }
  S_undef_scalar(sv);
}

extern "C" OP *Quon_pp_undef(void) {
  SV **sp = QN_stack_sp;
  if (!QN_op->op_private) {
    sp = stack_extend(sp, 1);
    PUSHs(&QN_sv_undef);
    RETURN;
  }
  SV *sv = *sp;
  if (sv) S_undef_value(sv);
  sp = QN_stack_sp;
  *sp = &QN_sv_undef;
  RETURN;
}
