// Scalar assignment: copying the value of one scalar into another, and the
// assignments to globs (a glob, a reference or a name assigned to a glob).
//
// Strings move by pointer where that is safe: the buffer of a temporary
// that nobody else holds is taken over, and a shared-key string is shared
// by reference count instead of copied.
#include "value/internal.h"

// Types whose body allocates the number slot.
static inline bool S_has_nv_slot(svtype t) {
  return t == SVt_NV || t == SVt_PVNV || t == SVt_PVMG || t == SVt_PVGV || t == SVt_PVLV || t == SVt_PVFM;
}

// Frees a string buffer the value owns (undoing a front offset first).
static inline void S_drop_own_buffer(SV *sv) {
  if (SvPVX(sv) && SvLEN(sv)) {
    SvOOK_off(sv);
    Safefree(SvPVX(sv));
  }
}

static inline bool S_is_named_isa(GV *gv) {
  return GvNAME_HEK(gv) && GvNAMELEN(gv) == 3 && memcmp(GvNAME(gv), "ISA", 3) == 0;
}

// Sets the four import bits unless they are all set already or the
// assignment happens in the glob's own package.
static void S_mark_imported(GV *gv, STRLEN bits) {
  if ((GvFLAGS(gv) & bits) != bits && S_curcop_stash() != GvSTASH(gv)) GvFLAGS(gv) |= bits;
}

static inline void S_taint_from(SV *dsv, SV *ssv) {
  if (SvTAINTED(ssv)) S_taint_if_tainted(dsv);
}

// ---- Glob assignment ----

static void S_glob_assign_glob(SV *dsv, SV *ssv, svtype dtype) {
  GV *const dgv = (GV *)dsv;
  GV *const sgv = (GV *)ssv;
  if (dtype < SVt_PVGV || dtype == SVt_PVLV) {
    if (dtype >= SVt_PV) {
      S_drop_own_buffer(dsv);
      SvLEN_set(dsv, 0);
      SvCUR_set(dsv, 0);
    }
    dsv->sv_u.svu_ptr = nullptr;
    if (dtype < SVt_PVGV) {
      Quon_sv_upgrade(dsv, SVt_PVGV);
      // The string slots of the old layout now hold the glob fields.
      GvFLAGS(dgv) = 0;
      GvNAME_HEK(dgv) = nullptr;
    }
    SvOK_off(dsv);
    SvFLAGS_on(dsv, SVp_SCREAM);
    GvSTASH(dgv) = GvSTASH(sgv);
    if (GvSTASH(dgv)) Quon_sv_add_backref((SV *)GvSTASH(dgv), dsv);
    Quon_gv_name_set(dgv, GvNAME(sgv), (U32)GvNAMELEN(sgv), GVFETCH_ADD);
    SvFAKE_on(dsv);
  }

  int mro_changes = 0;  // 1: a method changed, 2: @ISA changed
  if (GvGP(sgv) && GvCVGEN(sgv)) {
    SvREFCNT_dec(GvCV(sgv));
    GvCV(sgv) = nullptr;
    GvCVGEN(sgv) = 0;
  } else if (GvGP(sgv) && GvCV(sgv)) {
    mro_changes = 1;
  } else if (GvGP(dgv) && GvCV(dgv) && !GvCVGEN(dgv)) {
    mro_changes = 1;
  }
  if (S_is_named_isa(dgv)) mro_changes = 2;

  Quon_gp_free(dgv);
  SvOK_off(dsv);
  SvFLAGS_on(dsv, SVp_SCREAM);
  GvFLAGS(dgv) &= ~(STRLEN)GVf_INTRO;
  GvGP(dgv) = Quon_gp_ref(GvGP(sgv));
  S_taint_from(dsv, ssv);
  S_mark_imported(dgv, 0xf0);
  GvFLAGS(dgv) |= GVf_MULTI;
  if (mro_changes == 2)
    Quon_mro_isa_changed_in(GvSTASH(dgv));
  else if (mro_changes == 1)
    Quon_mro_method_changed_in(GvSTASH(dgv));
}

// Warns when a sub is redefined by assigning another sub to its glob.
// Replacing a constant by a different value always warns.
static void S_warn_redefined(GV *dgv, CV *old_cv, CV *new_cv) {
  SV *const old_const = CvCONST(old_cv) ? Quon_cv_const_sv(old_cv) : nullptr;
  SV *const new_const = CvCONST(new_cv) ? Quon_cv_const_sv(new_cv) : nullptr;
  if (old_const && new_const && old_const == new_const) return;
  const bool must = old_const && (!new_const || Quon_sv_cmp(old_const, new_const) != 0);
  if (!must && !Quon_ckwarn(WARNCAT_19)) return;
  GV *const named = (GvGP(dgv) && GvEGV(dgv)) ? GvEGV(dgv) : dgv;
  const char *stash = GvSTASH(dgv) ? HvNAME_get(GvSTASH(dgv)) : nullptr;
  Quon_warner(WARNCAT_19, old_const ? "Constant subroutine %s::%s redefined" : "Subroutine %s::%s redefined",
              stash ? stash : "", GvNAME(named));
}

// Leaving the scope of "local *name = \&code": the glob's code goes back, a
// method change for the package and its subclasses. The glob is kept alive
// by the saved glob record, undone after this.
static void S_local_code_undone(void *p) {
  HV *const stash = GvSTASH((GV *)p);
  if (stash && HvNAME_get(stash)) Quon_mro_method_changed_in(stash);
  else ++QN_method_stamp;
}

static void S_glob_assign_ref(SV *dsv, SV *ssv) {
  GV *const dgv = (GV *)dsv;
  SV *const sref = SvREFCNT_inc(SvRV(ssv));
  const svtype stype = SvTYPE(sref);
  const bool intro = GvFLAGS(dgv) & GVf_INTRO;
  if (intro) {
    GvFLAGS(dgv) &= ~(STRLEN)GVf_INTRO;
    GvLINE(dgv) = S_curcop_line();
    GvEGV(dgv) = dgv;
  }
  GvFLAGS(dgv) |= GVf_MULTI;

  SV **location;
  STRLEN import_bit = 0;
  switch (stype) {
    case SVt_PVAV:
      location = (SV **)&GvAV(dgv);
      import_bit = GVf_IMPORTED_AV;
      break;
    case SVt_PVHV:
      location = (SV **)&GvHV(dgv);
      import_bit = GVf_IMPORTED_HV;
      break;
    case SVt_PVCV:
      location = (SV **)&GvCV(dgv);
      import_bit = GVf_IMPORTED_CV;
      break;
    case SVt_PVFM:
      location = (SV **)&GvFORM(dgv);
      break;
    case SVt_PVIO:
      location = (SV **)&GvIOp(dgv);
      break;
    default:
      location = &GvSV(dgv);
      import_bit = GVf_IMPORTED_SV;
  }

  SV *old = nullptr;
  if (intro) {
    if (stype == SVt_PVCV && GvCVGEN(dgv) && GvCV(dgv) != (CV *)sref) {
      SvREFCNT_dec(GvCV(dgv));
      GvCV(dgv) = nullptr;
      GvCVGEN(dgv) = 0;
    }
    Quon_save_generic_svref(location);
    // Undone first on the way out, so that nothing remembers the local
    // code once the slot is restored and that code may be freed.
    if (stype == SVt_PVCV) SAVEDESTRUCTOR_X(S_local_code_undone, dgv);
  } else {
    old = *location;
  }

  if (stype == SVt_PVCV && (*location != sref || GvCVGEN(dgv))) {
    CV *const cv = (CV *)*location;
    if (cv) {
      if (!GvCVGEN(dgv) && (CvROOT(cv) || CvXSUB(cv))) S_warn_redefined(dgv, cv, (CV *)sref);
      if (!intro)
        Quon_cv_ckproto_len(cv, dgv, SvPOK(sref) ? SvPVX_const(sref) : nullptr, SvPOK(sref) ? SvCUR(sref) : 0);
    }
    GvCVGEN(dgv) = 0;
    GvFLAGS(dgv) |= GVf_ASSUMECV;
    if (GvSTASH(dgv)) Quon_mro_method_changed_in(GvSTASH(dgv));
  }
  *location = sref;
  if (import_bit && !(GvFLAGS(dgv) & import_bit) && S_curcop_stash() != GvSTASH(dgv))
    GvFLAGS(dgv) |= import_bit;
  if (stype == SVt_PVAV && S_is_named_isa(dgv)) {
    Quon_sv_magic(sref, dsv, 'I', nullptr, 0);
    Quon_mro_isa_changed_in(GvSTASH(dgv));
  }
  SvREFCNT_dec(old);
  S_taint_from(dsv, ssv);
}

// ---- Scalar assignment ----

[[noreturn]] static void S_croak_op(const char *with_op, const char *without_op, const char *type) {
  const char *opname = S_op_name();
  if (opname) Quon_croak(with_op, type, opname);
  Quon_croak(without_op, type);
}

// Step 1 of a string transfer: whether the target may share the source's
// shared key instead of copying it.
static inline bool S_can_share(const SV *dsv, U32 sflags, U32 flags) {
  return (flags & SV_SHARE_KEYS) && (sflags & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE) &&
         (SvFLAGS(dsv) & 0xff07f00U) == (SVf_POK | SVp_POK);
}

// The source is a temporary whose buffer nobody else holds.
static inline bool S_can_steal(const SV *ssv, U32 sflags, U32 flags) {
  return (sflags & SVs_TEMP) && !(sflags & SVf_OOK) && !(flags & SV_NO_STEAL) && SvREFCNT(ssv) == 1 &&
         SvLEN(ssv) && !(QN_op && QN_op->op_type == OP_AASSIGN);
}

// The target takes the temporary's buffer, which is left empty and undefined.
static inline void S_take_buffer(SV *dsv, SV *ssv) {
  S_drop_own_buffer(dsv);
  SvPV_set(dsv, SvPVX(ssv));
  SvLEN_set(dsv, SvLEN(ssv));
  SvCUR_set(dsv, SvCUR(ssv));
  SvTEMP_off(dsv);
  SvOK_off(ssv);
  SvPV_set(ssv, nullptr);
  SvLEN_set(ssv, 0);
  SvCUR_set(ssv, 0);
  SvTEMP_off(ssv);
}

static void S_copy_string(SV *dsv, SV *ssv, U32 sflags, U32 flags) {
  SvFLAGS(dsv) = (SvFLAGS(dsv) & SVf_OK_CLEAR_MASK) | SVf_POK | SVp_POK;
  if (S_can_share(dsv, sflags, flags)) {
    S_drop_own_buffer(dsv);
    S_share_hek_hek(S_shared_hek_of(SvPVX_const(ssv)));
    SvPV_set(dsv, SvPVX(ssv));
    SvLEN_set(dsv, 0);
    SvCUR_set(dsv, SvCUR(ssv));
    SvFLAGS_on(dsv, SVf_READONLY | SVf_FAKE);
  } else if (S_can_steal(ssv, sflags, flags)) {
    S_take_buffer(dsv, ssv);
  } else {
    const STRLEN len = SvCUR(ssv);
    char *d = SvGROW(dsv, len + 1);
    memmove(d, SvPVX_const(ssv), len);
    d[len] = '\0';
    SvCUR_set(dsv, len);
  }
  if ((sflags & SVp_NOK) && S_has_nv_slot(SvTYPE(dsv))) SvNV_set(dsv, SvNVX(ssv));
  if (sflags & SVp_IOK) {
    SvIV_set(dsv, SvIVX(ssv));
    if (sflags & SVf_IVisUV) SvIsUV_on(dsv);
  }
  SvFLAGS(dsv) |= sflags & (SVf_UTF8 | SVp_NOK | SVp_IOK | SVf_NOK | SVf_IOK);
  if ((sflags & SVs_RMG) && SvMAGIC(ssv)) {
    if (MAGIC *vstring = Quon_mg_find(ssv, 'V')) {
      Quon_sv_magic(dsv, nullptr, 'V', vstring->mg_ptr, vstring->mg_len);
      SvFLAGS_on(dsv, SVs_RMG);
    }
  }
}

// The text of a code value (its prototype) from the source's string form.
static void S_copy_to_code(SV *dsv, SV *ssv) {
  if (!SvOK(ssv)) {
    SvOK_off(dsv);
    return;
  }
  STRLEN len;
  const char *s = SvPOK(ssv) ? (len = SvCUR(ssv), SvPVX_const(ssv)) : Quon_sv_2pv_flags(ssv, &len, SV_GET_MAGIC);
  const U32 utf8 = SvFLAGS(ssv) & SVf_UTF8;
  char *d = SvGROW(dsv, len + 1);
  memmove(d, s, len);
  d[len] = '\0';
  SvCUR_set(dsv, len);
  SvOK_off(dsv);
  SvFLAGS(dsv) |= SVf_POK | SVp_POK | utf8;
}

static void S_copy_reference(SV *dsv, SV *ssv, svtype dtype) {
  if (dtype == SVt_PVGV && isGV_with_GP(dsv)) {
    SV *const ref = SvRV(ssv);
    if (SvTYPE(ref) == SVt_PVGV && isGV_with_GP(ref)) {
      if (ref == dsv) {
        S_mark_imported((GV *)dsv, 0xf0);
        GvFLAGS((GV *)dsv) |= GVf_MULTI;
        return;
      }
      S_glob_assign_glob(dsv, ref, dtype);
      return;
    }
    S_glob_assign_ref(dsv, ssv);
    return;
  }
  if (dtype >= SVt_PV && SvPVX(dsv)) {
    S_drop_own_buffer(dsv);
    SvLEN_set(dsv, 0);
    SvCUR_set(dsv, 0);
  }
  SvOK_off(dsv);
  SvRV_set(dsv, SvREFCNT_inc(SvRV(ssv)));
  SvFLAGS_on(dsv, SVf_ROK);  // a copy of a weak reference is strong
}

// A name assigned to a glob makes it an alias of the glob of that name.
static void S_glob_assign_name(SV *dsv, SV *ssv) {
  if (!SvOK(ssv)) {
    if (Quon_ckwarn(WARNCAT_12)) Quon_warner(WARNCAT_12, "Undefined value assigned to typeglob");
    return;
  }
  GV *gv = Quon_gv_fetchsv(ssv, GVFETCH_ADD, SVt_PVGV);
  if ((SV *)gv == dsv) return;
  Quon_gp_free((GV *)dsv);
  GvGP((GV *)dsv) = Quon_gp_ref(GvGP(gv));
}

// Clears the target's OK flags (undoing a front offset): it becomes undef.
static inline void S_set_undef(SV *dsv) {
  SvOK_off(dsv);
  SvOOK_off(dsv);
}

// Steps 1-6: the cases decided by the source's type alone. Returns true
// when the assignment is complete.
static bool S_setsv_by_type(SV *dsv, SV *ssv, U32 flags, svtype *stype_io) {
  svtype stype = *stype_io;
  const svtype dtype = SvTYPE(dsv);
  switch (stype) {
    case SVt_NULL:
      if (dtype == SVt_PVGV) return false;
      S_set_undef(dsv);
      return true;
    case SVt_IV:
      if (SvIOK(ssv)) {
        if (dtype == SVt_PVGV) return false;
        if (dtype == SVt_NULL || dtype == SVt_NV)
          Quon_sv_upgrade(dsv, SVt_IV);  // an NV target becomes PVNV
        else if (dtype == SVt_PV)
          Quon_sv_upgrade(dsv, SVt_PVIV);
        S_set_undef(dsv);
        SvIV_set(dsv, SvIVX(ssv));
        SvFLAGS(dsv) |= SVf_IOK | SVp_IOK | (SvFLAGS(ssv) & SVf_IVisUV);
        return true;
      }
      if (SvROK(ssv)) {
        if (dtype < SVt_PV && dtype != SVt_IV) Quon_sv_upgrade(dsv, SVt_IV);
        return false;
      }
      if (dtype == SVt_PVGV) return false;
      S_set_undef(dsv);
      return true;
    case SVt_NV:
      if (SvNOK(ssv)) {
        if (dtype == SVt_PVGV) return false;
        if (dtype <= SVt_IV) Quon_sv_upgrade(dsv, SVt_NV);
        else if (dtype == SVt_PV || dtype == SVt_PVIV) Quon_sv_upgrade(dsv, SVt_PVNV);
        SvNV_set(dsv, SvNVX(ssv));
        S_set_undef(dsv);
        SvFLAGS(dsv) |= SVf_NOK | SVp_NOK;
        return true;
      }
      if (dtype == SVt_PVGV) return false;
      S_set_undef(dsv);
      return true;
    case SVt_PV:
    case SVt_PVFM:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_REGEXP: {
      const svtype want = stype == SVt_PVFM ? SVt_PV : stype;
      if (dtype < want) Quon_sv_upgrade(dsv, want);
      return false;
    }
    case SVt_BIND:
    case SVt_PVAV:
    case SVt_PVHV:
    case SVt_PVCV:
    case SVt_PVIO:
      S_croak_op("Bizarre copy of %s in %s", "Bizarre copy of %s", Quon_sv_reftype(ssv, 0));
    case SVt_PVGV:
    case SVt_PVLV:
      if (isGV_with_GP(ssv) && dtype <= SVt_PVGV) {
        S_glob_assign_glob(dsv, ssv, dtype);
        return true;
      }
      [[fallthrough]];
    default:
      if (SvGMAGICAL(ssv) && (flags & SV_GET_MAGIC)) {
        Quon_mg_get(ssv);
        if (SvTYPE(ssv) != stype) {
          stype = *stype_io = SvTYPE(ssv);
          if (stype == SVt_PVGV && isGV_with_GP(ssv) && SvTYPE(dsv) <= SVt_PVGV) {
            S_glob_assign_glob(dsv, ssv, SvTYPE(dsv));
            return true;
          }
        }
      }
      if (stype == SVt_PVLV) {
        if (SvTYPE(dsv) < SVt_PVNV) Quon_sv_upgrade(dsv, SVt_PVNV);
      } else if (SvTYPE(dsv) < stype) {
        Quon_sv_upgrade(dsv, stype);
      }
      return false;
  }
}

// A bare integer, number or reference into a plain scalar that has the
// slot for it (or is new) and nothing to undo first: the flags and the
// slot are all that change.
static inline bool S_setsv_plain_number(SV *dsv, const SV *ssv) {
  const U32 sf = SvFLAGS(ssv), df = SvFLAGS(dsv);
  const U32 dtype = df & SVTYPEMASK;
  if ((df & (SVf_THINKFIRST | SVf_OOK)) || dtype >= SVt_LAST) return false;  // freed or odd
  if ((sf & (SVTYPEMASK | SVf_IOK)) == (SVt_IV | SVf_IOK)) {
    if (!(((1u << SVt_NULL | 1u << SVt_IV | 1u << SVt_PVIV | 1u << SVt_PVNV) >> dtype) & 1)) return false;
    if (dtype == SVt_NULL) S_null_to_iv(dsv);
    SvIV_set(dsv, SvIVX(ssv));
    SvFLAGS(dsv) = (SvFLAGS(dsv) & SVf_OK_CLEAR_MASK) | SVf_IOK | SVp_IOK | (sf & SVf_IVisUV);
    return true;
  }
  // A strong or weak reference in a bodyless head: the copy is strong.
  if ((sf & (SVTYPEMASK | SVf_ROK)) == (SVt_IV | SVf_ROK) && (dtype == SVt_NULL || dtype == SVt_IV)) {
    if (dtype == SVt_NULL) S_null_to_iv(dsv);
    SvRV_set(dsv, SvREFCNT_inc(SvRV(ssv)));
    SvFLAGS(dsv) = (SvFLAGS(dsv) & SVf_OK_CLEAR_MASK) | SVf_ROK;
    return true;
  }
  if ((sf & (SVTYPEMASK | SVf_NOK)) == (SVt_NV | SVf_NOK)) {
    if (!(((1u << SVt_NULL | 1u << SVt_NV | 1u << SVt_PVNV) >> dtype) & 1)) return false;
    if (dtype == SVt_NULL) Quon_sv_upgrade(dsv, SVt_NV);
    SvNV_set(dsv, SvNVX(ssv));
    SvFLAGS(dsv) = (SvFLAGS(dsv) & SVf_OK_CLEAR_MASK) | SVf_NOK | SVp_NOK;
    return true;
  }
  // A numeric body with no string, reference or magic, into a body at least
  // as large (so no upgrade is due).
  const U32 stype = sf & SVTYPEMASK;
  if ((stype == SVt_PVIV || stype == SVt_PVNV) && (sf & (SVp_IOK | SVp_NOK)) &&
      !(sf & (SVp_POK | SVf_ROK | SVs_GMG | SVs_SMG | SVs_RMG)) && dtype >= stype && dtype <= SVt_PVNV) {
    const U32 numeric = SVf_IVisUV | SVp_NOK | SVp_IOK | SVf_NOK | SVf_IOK;
    SvFLAGS(dsv) = (df & SVf_OK_CLEAR_MASK) | (sf & numeric);
    if (sf & SVp_IOK) SvIV_set(dsv, SvIVX(ssv));
    if ((sf & SVp_NOK) && dtype == SVt_PVNV) SvNV_set(dsv, SvNVX(ssv));
    return true;
  }
  return false;
}

// A target with magic, or an lvalue, that a string copy leaves as it is: a
// substr or tied lvalue, a tied scalar, holding no version string (which
// the general path drops) and no glob.
static inline bool S_magic_keeps_string_copy(const SV *dsv, U32 dtype) {
  if (dtype != SVt_PVMG && dtype != SVt_PVLV) return false;
  if (dtype == SVt_PVLV && isGV_with_GP(dsv)) return false;
  for (const MAGIC *mg = SvMAGIC(dsv); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == 'V') return false;
  return true;
}

// A plain string (a bare string body, its start offset or not: no number,
// reference, magic or shared key) into a string body, or a head without
// one, with nothing to undo first: the head gets its body and the bytes are
// copied or the buffer taken, as the general path does.
static inline bool S_setsv_plain_string(SV *dsv, const SV *ssv, U32 flags) {
  const U32 sf = SvFLAGS(ssv), df = SvFLAGS(dsv);
  const U32 odd_source = SVTYPEMASK | SVf_POK | SVp_POK | SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_ROK |
                         SVf_THINKFIRST | SVs_GMG | SVs_SMG | SVs_RMG;
  if ((sf & odd_source) != (SVt_PV | SVf_POK | SVp_POK)) return false;
  const U32 dtype = df & SVTYPEMASK;
  if (df & (SVf_THINKFIRST | SVf_OOK)) return false;
  // A temporary nobody else holds gives its buffer, as the general path
  // would, to a target without magic; one it copies (in a list assignment,
  // or held elsewhere) is copied here.
  const bool steal = (sf & SVs_TEMP) && S_can_steal(ssv, sf, flags);
  if (steal && (dtype > SVt_PVMG || (df & (SVs_GMG | SVs_SMG | SVs_RMG)))) return false;
  if (dtype < SVt_PV)
    Quon_sv_upgrade(dsv, SVt_PV);
  else if ((dtype > SVt_PVMG || (df & (SVs_GMG | SVs_SMG | SVs_RMG))) && !S_magic_keeps_string_copy(dsv, dtype))
    return false;
  if (steal) {
    SvFLAGS(dsv) = (SvFLAGS(dsv) & SVf_OK_CLEAR_MASK) | SVf_POK | SVp_POK | (sf & SVf_UTF8);
    S_take_buffer(dsv, (SV *)ssv);
    return true;
  }
  const STRLEN len = SvCUR(ssv);
  SvFLAGS(dsv) = (SvFLAGS(dsv) & SVf_OK_CLEAR_MASK) | SVf_POK | SVp_POK | (sf & SVf_UTF8);
  char *const d = SvGROW(dsv, len + 1);
  S_copy_short(d, SvPVX_const(ssv), len);
  d[len] = '\0';
  SvCUR_set(dsv, len);
  return true;
}

[[gnu::noinline]] static void S_setsv_general(SV *dsv, SV *ssv, U32 flags);

// A source with a string is never a plain number and one without is never a
// plain string: one test picks the shortcut to try.
extern "C" void Quon_sv_setsv_flags(SV *dsv, SV *ssv, U32 flags) {
  if (!ssv) ssv = &QN_sv_undef;
  if (ssv == dsv) return;
  if (SvFLAGS(ssv) & SVp_POK ? S_setsv_plain_string(dsv, ssv, flags) : S_setsv_plain_number(dsv, ssv)) return;
  S_setsv_general(dsv, ssv, flags);
}

static void S_setsv_general(SV *dsv, SV *ssv, U32 flags) {
  if (SvIS_FREED(dsv))
    Quon_croak("panic: attempt to copy value %-p to a freed scalar %p", (void *)ssv, (void *)dsv);
  if (S_thinkfirst(dsv)) Quon_sv_force_normal_flags(dsv, SV_COW_DROP_PV);
  if (SvIS_FREED(ssv)) Quon_croak("panic: attempt to copy freed scalar %p to %p", (void *)ssv, (void *)dsv);
  if (SvTYPE(dsv) >= SVt_PVMG && SvMAGIC(dsv) && Quon_mg_find(dsv, 'V')) Quon_mg_free(dsv);

  svtype stype = SvTYPE(ssv);
  if (S_setsv_by_type(dsv, ssv, flags, &stype)) return;

  const svtype dtype = SvTYPE(dsv);
  const U32 sflags = SvFLAGS(ssv);
  if (dtype == SVt_PVCV || dtype == SVt_PVFM) {
    S_copy_to_code(dsv, ssv);
  } else if (dtype == SVt_PVAV || dtype == SVt_PVHV) {
    S_croak_op("Cannot copy to %s in %s", "Cannot copy to %s", Quon_sv_reftype(dsv, 0));
  } else if (sflags & SVf_ROK) {
    S_copy_reference(dsv, ssv, dtype);
  } else if (dtype == SVt_PVGV && isGV_with_GP(dsv)) {
    S_glob_assign_name(dsv, ssv);
    return;
  } else if (dtype == SVt_REGEXP && stype == SVt_REGEXP) {
    Quon_reg_temp_copy((REGEXP *)dsv, (REGEXP *)ssv);
  } else if (sflags & SVp_POK) {
    S_copy_string(dsv, ssv, sflags, flags);
  } else if (sflags & (SVp_IOK | SVp_NOK)) {
    S_set_undef(dsv);
    SvFLAGS(dsv) |= sflags & (SVf_IVisUV | SVp_NOK | SVp_IOK | SVf_NOK | SVf_IOK);
    if (sflags & SVp_IOK) SvIV_set(dsv, SvIVX(ssv));
    if ((sflags & SVp_NOK) && S_has_nv_slot(dtype)) SvNV_set(dsv, SvNVX(ssv));
  } else if (isGV_with_GP(ssv)) {
    const U32 fake = sflags & SVf_FAKE;
    SvFAKE_off(ssv);
    Quon_gv_efullname4(dsv, (GV *)ssv, "*", true);
    SvFLAGS(ssv) |= fake;
  } else {
    S_set_undef(dsv);
  }
  S_taint_from(dsv, ssv);
}

extern "C" void Quon_sv_setsv_mg(SV *dsv, SV *ssv) {
  Quon_sv_setsv_flags(dsv, ssv, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  SvSETMAGIC(dsv);
}
