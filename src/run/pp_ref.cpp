// References, globs and code values: making references, dereferencing
// scalars, globs and code, symbolic references under strict refs, the last
// index of an array, match positions, ref, bless, a glob's elements by key,
// prototypes, and lock.
#include "quon.h"

static const char S_no_localize_ref[] = "Can't localize through a reference";
static const char S_no_symref[] = "Can't use string (\"%-32p\"%s) as %s ref while \"strict refs\" in use";

static inline bool S_strict_refs(void) { return QN_op->op_private & HINTBIT_STRICT_REFS; }

// The string of a defined value is shown cut at 32 bytes, marked "...".
[[noreturn]] static void S_die_strict(SV *sv, const char *what) {
  const char *more = SvPOKp(sv) && SvCUR(sv) > 32 ? "..." : "";
  Quon_die(S_no_symref, (void *)sv, more, what);
}

static inline bool S_lvalue_use(void) {
  return (QN_op->op_flags & OPf_MOD) || ((QN_op->op_private & OPpMAYBE_LVSUB) && Quon_is_lvalue_sub());
}

// While the reference's referent overloads the dereference, the method's
// result takes its place; the stack must be stored before the call.
extern "C" SV *Quon_overload_deref(SV *sv, int method) {
  while (SvROK(sv) && SvRV(sv) && (SvFLAGS(SvRV(sv)) & SVf_OVERLOAD)) {
    SV *result = Quon_amagic_call(sv, &QN_sv_undef, method, AMCALL_NORIGHT | AMCALL_UNARY);
    if (!result) break;
    if (!SvROK(result)) Quon_croak("Overloaded dereference did not return a reference");
    const bool same = result == sv || SvRV(result) == SvRV(sv);
    sv = result;
    if (same) break;
  }
  return sv;
}

// Frees the string buffer (or makes room for the reference slot) so that
// sv can hold a reference.
extern "C" void Quon_prepare_for_ref(SV *sv) {
  if (SvTYPE(sv) < SVt_IV) {
    Quon_sv_upgrade(sv, SVt_IV);
  } else if (SvTYPE(sv) >= SVt_PV && SvPVX(sv) && SvLEN(sv)) {
    SvOOK_off(sv);
    Safefree(SvPVX(sv));
    SvPV_set(sv, nullptr);
    SvLEN_set(sv, 0);
    SvCUR_set(sv, 0);
  }
}

// ---- Symbolic references ----

extern "C" GV *Quon_softref2xv(SV *sv, const char *what, svtype type, SV ***spp) {
  if (S_strict_refs()) {
    if (SvOK(sv)) S_die_strict(sv, what);
    Quon_die(QN_no_usym, what);
  }
  if (!SvOK(sv)) {
    if (QN_op->op_flags & OPf_REF) Quon_die(QN_no_usym, what);
    if (Quon_ckwarn(packWARN(WARNCAT_41))) Quon_report_uninit(sv);
    if (type != SVt_PV && op_context() == G_ARRAY) {
      --*spp;
      return nullptr;
    }
    **spp = &QN_sv_undef;
    return nullptr;
  }
  if ((QN_op->op_flags & (OPf_SPECIAL | OPf_MOD)) == OPf_SPECIAL) {
    GV *gv = Quon_gv_fetchsv(sv, 0, type);
    if (!gv && Quon_is_gv_magical_sv(sv, 0)) gv = Quon_gv_fetchsv(sv, GVFETCH_ADD, type);
    if (!gv) **spp = &QN_sv_undef;
    return gv;
  }
  return Quon_gv_fetchsv(sv, GVFETCH_ADD, type);
}

// ---- Making references ----

static SV *S_refto(SV *sv) {
  if (SvTYPE(sv) == SVt_PVLV && LvTYPE(sv) == 'y') {
    if (LvTARGLEN(sv)) Quon_vivify_defelem(sv);
    sv = LvTARG(sv) ? LvTARG(sv) : &QN_sv_undef;
    SvREFCNT_inc(sv);
  } else if (SvPADTMP(sv) && SvTYPE(sv) != SVt_PVAV) {
    // A copy, so that reusing the temporary leaves the referent alone.
    sv = Quon_newSVsv(sv);
  } else {
    if (SvTYPE(sv) == SVt_PVAV && !AvREAL(sv) && AvREIFY(sv)) Quon_av_reify((AV *)sv);
    SvTEMP_off(sv);
    SvREFCNT_inc(sv);
  }
  SV *rv = Quon_sv_newmortal();
  Quon_sv_upgrade(rv, SVt_IV);
  SvRV_set(rv, sv);
  SvROK_on(rv);
  return rv;
}

extern "C" OP *Quon_pp_srefgen(void) {
  SV *sv = *QN_stack_sp ? *QN_stack_sp : &QN_sv_undef;
  SV *rv = S_refto(sv);
  *QN_stack_sp = rv;
  return NORMAL;
}

extern "C" OP *Quon_pp_refgen(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + markstack_pop();
  if (op_value_context() == G_ARRAY) {
    const SSize_t count = sp - mark;
    if (count > 0 && QN_tmps_ix + count >= QN_tmps_max) Quon_tmps_grow(count);
    while (++mark <= sp) *mark = S_refto(*mark ? *mark : &QN_sv_undef);
    return NORMAL;
  }
  SV *last = sp > mark && *sp ? *sp : &QN_sv_undef;
  if (sp == mark) mark = stack_extend(sp, 1);
  SV *rv = S_refto(last);
  mark[1] = rv;
  QN_stack_sp = mark + 1;
  return NORMAL;
}

// An anonymous sub expression: each evaluation of a closure gets a clone.
extern "C" OP *Quon_pp_anoncode(void) {
  CV *cv = (CV *)op_target();
  if (CvFLAGS(cv) & CVf_CLONE) cv = (CV *)Quon_sv_2mortal((SV *)Quon_cv_clone(cv));
  SV **sp = stack_extend(QN_stack_sp, 1);
  PUSHs((SV *)cv);
  RETURN;
}

// The default lock hook does nothing; an aggregate comes back as a
// reference to itself.
extern "C" OP *Quon_pp_lock(void) {
  SV *sv = *QN_stack_sp;
  QN_lockhook(sv);
  if (sv && (SvTYPE(sv) == SVt_PVAV || SvTYPE(sv) == SVt_PVHV)) {
    SV *rv = S_refto(sv);
    *QN_stack_sp = rv;
  }
  return NORMAL;
}

// ---- Glob dereference ----

// A value that is neither a glob nor a reference names a glob. Returns the
// result (a glob, QN_sv_undef) or NULL when the value stays as it is.
static SV *S_rv2gv_by_name(SV *sv) {
  if ((QN_op->op_flags & (OPf_SPECIAL | OPf_MOD)) == OPf_SPECIAL) {
    GV *gv = Quon_gv_fetchsv(sv, 0, SVt_PVGV);
    if (!gv && Quon_is_gv_magical_sv(sv, 0)) gv = Quon_gv_fetchsv(sv, GVFETCH_ADD, SVt_PVGV);
    return gv ? (SV *)gv : &QN_sv_undef;
  }
  if (S_strict_refs()) S_die_strict(sv, "a symbol");
  if ((QN_op->op_private & (OPpLVAL_INTRO | OPpDONT_INIT_GV)) == OPpDONT_INIT_GV) return nullptr;
  return (SV *)Quon_gv_fetchsv(sv, GVFETCH_ADD, SVt_PVGV);
}

// An undefined value made into a reference to a new glob: one named after
// the lexical (its name is in the op's pad slot) and entered in no stash,
// or a generated one of the current package.
static void S_vivify_glob(SV *sv) {
  GV *gv;
  HV *stash = QN_curcop ? CopSTASH(QN_curcop) : nullptr;
  if (QN_op->op_targ) {
    STRLEN len;
    const char *name = SvPV(op_target(), len);
    gv = (GV *)Quon_newSV(0);
    Quon_gv_init(gv, stash, name, len, 0);
  } else {
    const char *pack = stash && HvNAME_get(stash) ? HvNAME_get(stash) : "main";
    gv = (GV *)SvREFCNT_inc((SV *)Quon_newGVgen(pack));
  }
  Quon_prepare_for_ref(sv);
  SvRV_set(sv, (SV *)gv);
  SvROK_on(sv);
  SvSETMAGIC(sv);
}

// The glob a reference leads to; an I/O value is wrapped in a nameless one.
static SV *S_glob_of_ref(SV *sv) {
  sv = Quon_overload_deref(sv, AMG_GV_DEREF);
  SV *referent = SvRV(sv);
  if (SvTYPE(referent) == SVt_PVIO) {
    GV *gv = (GV *)Quon_sv_newmortal();
    Quon_gv_init(gv, nullptr, "", 0, 0);
    GvIOp(gv) = (IO *)SvREFCNT_inc(referent);
    return (SV *)gv;
  }
  if (!is_real_glob(referent)) Quon_die("Not a GLOB reference");
  return referent;
}

// The undefined, non-reference case; NULL when the op is done.
static SV *S_rv2gv_undefined(SV *sv) {
  if (SvREADONLY(sv)) Quon_croak("%s", QN_no_modify);
  if (QN_op->op_private & OPpDEREF) {
    S_vivify_glob(sv);
    return S_glob_of_ref(sv);
  }
  if ((QN_op->op_flags & OPf_REF) || S_strict_refs()) Quon_die(QN_no_usym, "a symbol");
  if (Quon_ckwarn(packWARN(WARNCAT_41))) Quon_report_uninit(sv);
  return &QN_sv_undef;
}

extern "C" OP *Quon_pp_rv2gv(void) {
  SV *sv = *QN_stack_sp;
  if (!sv) sv = &QN_sv_undef;
  if (!SvROK(sv) && !is_real_glob(sv)) SvGETMAGIC(sv);
  if (SvROK(sv)) {
    sv = S_glob_of_ref(sv);
  } else if (!is_real_glob(sv)) {
    SV *result = SvOK(sv) || sv == &QN_sv_undef ? S_rv2gv_by_name(sv) : S_rv2gv_undefined(sv);
    if (!result) return NORMAL;
    sv = result;
    if (!is_real_glob(sv)) {
      *QN_stack_sp = sv;
      return NORMAL;
    }
  }
  if (QN_op->op_private & OPpLVAL_INTRO) Quon_save_gp((GV *)sv, !(QN_op->op_flags & OPf_SPECIAL));
  *QN_stack_sp = sv;
  return NORMAL;
}

// ---- Scalar dereference ----

extern "C" OP *Quon_pp_rv2sv(void) {
  SV **sp = QN_stack_sp;
  SV *const original = *sp ? *sp : &QN_sv_undef;
  SV *sv = original;
  GV *gv = nullptr;
  if (!SvROK(sv)) {
    if (is_real_glob(sv)) {
      gv = (GV *)sv;
    } else {
      SvGETMAGIC(sv);
      if (!SvROK(sv)) {
        gv = Quon_softref2xv(sv, "a SCALAR", SVt_PV, &sp);
        QN_stack_sp = sp;
        if (!gv) return NORMAL;
      }
    }
    if (gv) sv = GvSVn(gv);
  }
  if (!gv) {
    sv = SvRV(Quon_overload_deref(sv, AMG_SV_DEREF));
    if (SvTYPE(sv) >= SVt_PVAV && SvTYPE(sv) <= SVt_PVIO) Quon_die("Not a SCALAR reference");
  }
  if (QN_op->op_flags & OPf_MOD) {
    if (QN_op->op_private & OPpLVAL_INTRO) {
      const OP *first = (QN_op->op_flags & OPf_KIDS) ? cUNOPx(QN_op)->op_first : nullptr;
      if (first && first->op_type == OP_NULL && is_real_glob(original))
        sv = Quon_save_scalar((GV *)original);
      else if (gv)
        sv = Quon_save_scalar(gv);
      else
        Quon_croak("%s", S_no_localize_ref);
    } else if (QN_op->op_private & OPpDEREF) {
      Quon_vivify_ref(sv, QN_op->op_private & OPpDEREF);
    }
  }
  *QN_stack_sp = sv;
  return NORMAL;
}

// ---- Array length and match position ----

[[gnu::noinline]] static OP *S_av2arylen_general(void);

// `$#a + 1`, the count that loops over an array test every time, for a
// plain array, a plain integer constant and a plain target: the sum goes
// straight into the addition's target, as the addition would put it there.
// A leaf with no call, so that it needs no registers saved; anything else
// takes the general path.
extern "C" OP *Quon_pp_av2arylen(void) {
  const OP *const op = QN_op;
  const OP *const k = op->op_next;
  const SV *const av = *QN_stack_sp;
  if (!(op->op_flags & OPf_MOD) && !(op->op_private & OPpMAYBE_LVSUB) && !SvRMAGICAL(av) && k &&
      k->op_type == OP_CONST) {
    const OP *const add = k->op_next;
    if (add && add->op_type == OP_ADD && cBINOPx(add)->op_first == op && cBINOPx(add)->op_last == k &&
        !(add->op_flags & OPf_STACKED) && !(add->op_private & OPpTARGET_MY)) {
      const SV *const c = cSVOPx(k)->op_sv;
      IV sum;
      if (c && (SvFLAGS(c) & (SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVf_IVisUV | SVs_GMG)) == SVf_IOK &&
          !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_ARYBASE)) &&
          !__builtin_add_overflow((IV)AvFILLp((const AV *)av), SvIVX(c), &sum)) {
        SV *const targ = QN_curpad[add->op_targ];
        if (target_takes_plain(targ, IV_SLOT_TYPES) && !SvSMAGICAL(targ)) {
          plain_store_iv(targ, sum);
          *QN_stack_sp = targ;
          return add->op_next;
        }
      }
    }
  }
  return S_av2arylen_general();
}

[[gnu::noinline]] static OP *S_av2arylen_general(void) {
  AV *av = (AV *)*QN_stack_sp;
  SV *result;
  if (S_lvalue_use()) {
    SV **slot = Quon_av_arylen_p(av);
    if (!*slot) {
      *slot = Quon_newSV_type(SVt_PVMG);
      Quon_sv_magic(*slot, (SV *)av, QUON_MAGIC_arylen, nullptr, 0);
    }
    result = *slot;
  } else {
    const SSize_t last = SvRMAGICAL(av) ? Quon_mg_size((SV *)av) : AvFILLp(av);
    const IV index = (IV)last + Quon_array_base();
    // `$#a + 1`, the count that loops over an array test every time: with
    // a plain integer constant the sum goes straight into the addition's
    // target, as the addition would put it there.
    const OP *const k = QN_op->op_next;
    if (k && k->op_type == OP_CONST) {
      const OP *const add = k->op_next;
      if (add && add->op_type == OP_ADD && cBINOPx(add)->op_first == QN_op && cBINOPx(add)->op_last == k &&
          !(add->op_flags & OPf_STACKED) && !(add->op_private & OPpTARGET_MY)) {
        SV *const c = cSVOPx(k)->op_sv;
        IV sum;
        if (c && (SvFLAGS(c) & (SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVf_IVisUV | SVs_GMG)) == SVf_IOK &&
            !__builtin_add_overflow(index, SvIVX(c), &sum)) {
          SV *const targ = QN_curpad[add->op_targ];
          target_setiv(targ, sum);
          set_target(QN_stack_sp, targ);
          return add->op_next;
        }
      }
    }
    result = Quon_sv_2mortal(Quon_newSViv(index));
  }
  *QN_stack_sp = result;
  return NORMAL;
}

// The op's target becomes a position lvalue bound to the operand.
static SV *S_pos_lvalue(SV *sv) {
  SV *targ = op_target();
  if (SvTYPE(targ) < SVt_PVLV) {
    Quon_sv_upgrade(targ, SVt_PVLV);
    Quon_sv_magic(targ, nullptr, QUON_MAGIC_pos, nullptr, 0);
  }
  LvTYPE(targ) = '.';
  if (LvTARG(targ) != sv) {
    SV *old = LvTARG(targ);
    LvTARG(targ) = SvREFCNT_inc(sv);
    SvREFCNT_dec(old);
  }
  return targ;
}

extern "C" OP *Quon_pp_pos(void) {
  SV *sv = *QN_stack_sp ? *QN_stack_sp : &QN_sv_undef;
  if (S_lvalue_use()) {
    *QN_stack_sp = S_pos_lvalue(sv);
    return NORMAL;
  }
  SV *result = &QN_sv_undef;
  if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) {
    MAGIC *mg = Quon_mg_find(sv, QUON_MAGIC_regex_global);
    if (mg && mg->mg_len >= 0) {
      I32 pos = mg->mg_len;
      if (SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES))) Quon_sv_pos_b2u(sv, &pos);
      SV *targ = op_target();
      Quon_sv_setiv(targ, (IV)pos + Quon_array_base());
      SvSETMAGIC(targ);
      result = targ;
    }
  }
  *QN_stack_sp = result;
  return NORMAL;
}

// ---- Code dereference ----

extern "C" OP *Quon_pp_rv2cv(void) {
  const U8 priv = QN_op->op_private;
  I32 flags = GVFETCH_ADD;
  if (QN_op->op_flags & OPf_SPECIAL)
    flags = 0;
  else if ((priv & (OPpLVAL_INTRO | OPpMAY_RETURN_CONSTANT)) == OPpMAY_RETURN_CONSTANT)
    flags = GVFETCH_ADD | GVFETCH_NOEXPAND;
  HV *stash;
  GV *gv;
  CV *cv = Quon_sv_2cv(*QN_stack_sp, &stash, &gv, flags);
  SV *result;
  if (cv) {
    if (CvFLAGS(cv) & CVf_CLONE) cv = (CV *)Quon_sv_2mortal((SV *)Quon_cv_clone(cv));
    if (priv & OPpLVAL_INTRO) {
      GV *autogv;
      if (gv && GvCV(gv) == cv && (autogv = Quon_gv_autoload4(GvSTASH(gv), GvNAME(gv), GvNAMELEN(gv), 0)))
        cv = GvCV(autogv);
      if (!(CvFLAGS(cv) & CVf_LVALUE)) Quon_die("Can't modify non-lvalue subroutine call");
    }
    result = (SV *)cv;
  } else if (flags == (GVFETCH_ADD | GVFETCH_NOEXPAND) && gv && SvROK(gv)) {
    result = (SV *)gv;  // a constant placeholder in the stash
  } else {
    result = &QN_sv_undef;
  }
  *QN_stack_sp = result;
  return NORMAL;
}

// ---- ref and bless ----

extern "C" OP *Quon_pp_ref(void) {
  SV *sv = *QN_stack_sp;
  if (sv) SvGETMAGIC(sv);
  if (!sv || !SvROK(sv)) {
    *QN_stack_sp = &QN_sv_no;
    return NORMAL;
  }
  SV *targ = op_target();
  Quon_sv_setpv(targ, Quon_sv_reftype(SvRV(sv), 1));
  set_target(QN_stack_sp, targ);
  return NORMAL;
}

extern "C" OP *Quon_pp_bless(void) {
  HV *stash;
  if ((QN_op->op_private & 15) <= 1) {
    stash = CopSTASH(QN_curcop);
  } else {
    SV *ssv = *QN_stack_sp--;
    if (!ssv) ssv = &QN_sv_undef;
    if (!SvGMAGICAL(ssv) && SvROK(ssv) && !(SvFLAGS(SvRV(ssv)) & SVf_OVERLOAD))
      Quon_croak("Attempt to bless into a reference");
    STRLEN len;
    const char *name = SvPV(ssv, len);
    if (len == 0) Quon_ck_warner(packWARN(WARNCAT_12), "Explicit blessing to '' (assuming package main)");
    stash = len ? Quon_gv_stashpvn(name, (U32)len, GVFETCH_ADD) : QN_defstash;
  }
  Quon_sv_bless(*QN_stack_sp, stash);
  return NORMAL;
}

// ---- A glob's element by key ----

// The slot named by the key, or NULL. *value receives a plain value for the
// keys that give one (NAME, PACKAGE).
static SV *S_glob_slot(GV *gv, const char *key, SV **value) {
  switch (*key) {
    case 'A':
      if (strEQ(key, "ARRAY")) return (SV *)GvAV(gv);
      break;
    case 'C':
      if (strEQ(key, "CODE") && !GvCVGEN(gv)) return (SV *)GvCV(gv);
      break;
    case 'F':
      if (strEQ(key, "FILEHANDLE")) {
        Quon_ck_warner_d(packWARN(WARNCAT_02), "Use of *glob{FILEHANDLE} is deprecated");
        return (SV *)GvIOp(gv);
      }
      if (strEQ(key, "FORMAT")) return (SV *)GvFORM(gv);
      break;
    case 'G':
      if (strEQ(key, "GLOB")) return (SV *)gv;
      break;
    case 'H':
      if (strEQ(key, "HASH")) return (SV *)GvHV(gv);
      break;
    case 'I':
      if (strEQ(key, "IO")) return (SV *)GvIOp(gv);
      break;
    case 'N':
      if (strEQ(key, "NAME")) *value = Quon_newSVhek(GvNAME_HEK(gv));
      break;
    case 'P':
      if (strEQ(key, "PACKAGE")) {
        HV *stash = GvSTASH(gv);
        *value = stash && HvNAME_HEK(stash) ? Quon_newSVhek(HvNAME_HEK(stash)) : Quon_newSVpvn(STR_WITH_LEN("__ANON__"));
      }
      break;
    case 'S':
      if (strEQ(key, "SCALAR")) return GvSVn(gv);
      break;
  }
  return nullptr;
}

extern "C" OP *Quon_pp_gelem(void) {
  SV *keysv = QN_stack_sp[0];
  GV *gv = (GV *)QN_stack_sp[-1];
  const char *key = keysv ? SvPV_nolen_const(keysv) : nullptr;
  SV *result = nullptr;
  if (key && gv && is_real_glob((SV *)gv)) {
    SV *slot = S_glob_slot(gv, key, &result);
    if (slot) result = Quon_newRV(slot);
  }
  result = result ? Quon_sv_2mortal(result) : &QN_sv_undef;
  SV **sp = QN_stack_sp - 1;
  *sp = result;
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- Prototypes ----

// The prototype an op's operand descriptors spell.
static SV *S_prototype_of_op(int opnum) {
  const U32 args = QN_opargs[opnum];
  const bool defgv = args & OA_DEFGV;
  char text[32];
  size_t n = 0;
  bool seen_optional = false;
  for (U32 oa = args >> OASHIFT; oa; oa >>= 4) {
    if ((oa & OA_OPTIONAL) && !seen_optional && !defgv) {
      seen_optional = true;
      text[n++] = ';';
    }
    const U32 kind = oa & 7;
    if (kind >= OA_AVREF && kind <= OA_SCALARREF && kind != OA_FILEREF) text[n++] = '\\';
    text[n++] = "?$@@%&*$"[kind];
  }
  if (defgv && n > 0 && text[n - 1] == '$') text[n - 1] = '_';
  return Quon_newSVpvn_flags(text, n, SVs_TEMP);
}

static int S_opnumber_of(const char *name) {
  for (int i = 0; i < MAXO; i++)
    if (strEQ(name, QN_op_name[i]) || strEQ(name, QN_op_desc[i])) return i;
  return -1;
}

// The prototype of a built-in named after "CORE::".
static SV *S_core_prototype(const char *name, STRLEN len) {
  const I32 code = Quon_keyword(name, (I32)len, true);
  if (code > 0) return &QN_sv_undef;
  if (code == 0) Quon_die("Can't find an opnumber for \"%s\"", name);
  if (strEQ(name, "chop") || strEQ(name, "chomp") || strEQ(name, "exec") || strEQ(name, "system"))
    return &QN_sv_undef;
  if (strEQ(name, "mkdir")) return Quon_newSVpvn_flags(STR_WITH_LEN("_;$"), SVs_TEMP);
  if (strEQ(name, "keys") || strEQ(name, "values") || strEQ(name, "each"))
    return Quon_newSVpvn_flags(STR_WITH_LEN("\\[@%]"), SVs_TEMP);
  const int opnum = S_opnumber_of(strEQ(name, "readpipe") ? "backtick" : name);
  if (opnum < 0) Quon_die("Can't find an opnumber for \"%s\"", name);
  return S_prototype_of_op(opnum);
}

extern "C" OP *Quon_pp_prototype(void) {
  SV *sv = *QN_stack_sp ? *QN_stack_sp : &QN_sv_undef;
  SV *result = &QN_sv_undef;
  if (SvPOK(sv) && SvCUR(sv) >= 7 && strnEQ(SvPVX(sv), "CORE::", 6)) {
    result = S_core_prototype(SvPVX(sv) + 6, SvCUR(sv) - 6);
  } else {
    HV *stash;
    GV *gv;
    CV *cv = Quon_sv_2cv(sv, &stash, &gv, 0);
    if (cv && SvPOK(cv)) result = Quon_newSVpvn_flags(SvPVX(cv), SvCUR(cv), SVs_TEMP);
  }
  *QN_stack_sp = result;
  return NORMAL;
}
