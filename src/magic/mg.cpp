// Magic: attaching and removing records, weak back-references, and the
// walkers that run a chain's handlers inside a guard.
#include "quon.h"

// Assigning to a compiled pattern, search string or format makes it a plain
// string again.
extern "C" int Quon_magic_setregexp(SV *sv, MAGIC *mg) {
  const int type = mg->mg_type;
  if (type == QUON_MAGIC_bm)
    SvFLAGS(sv) &= ~(U32)(SVpbm_TAIL | SVpbm_VALID);
  else if (type == QUON_MAGIC_fm && !SvIOK(sv))
    // The compiled-picture bit doubles as the unsigned-integer bit: an
    // integer just assigned owns it.
    SvFLAGS(sv) &= ~(U32)0x80000000U;
  Quon_sv_unmagic(sv, type);
  return 0;
}

// Save-stack kinds the guard pops again when nothing was pushed after it.
static const I32 S_SAVE_KIND_ALLOC = 28;
static const I32 S_SAVE_KIND_DESTRUCTOR_X = 30;

// ---- Attaching ----

// A glob whose record holds the value itself must not be counted by the
// value's magic: the two would own each other.
static bool S_glob_holds(SV *obj, SV *sv) {
  if (SvTYPE(obj) != SVt_PVGV || !isGV_with_GP(obj) || !GvGP((GV *)obj)) return false;
  GP *gp = GvGP((GV *)obj);
  return (SV *)gp->gp_sv == sv || (SV *)gp->gp_av == sv || (SV *)gp->gp_hv == sv ||
         (SV *)gp->gp_cv == sv || (SV *)gp->gp_io == sv || (SV *)gp->gp_form == sv;
}

extern "C" MAGIC *Quon_sv_magicext(SV *sv, SV *obj, int how, const MGVTBL *vtbl, const char *name,
                                   I32 namlen) {
  SvUPGRADE(sv, SVt_PVMG);
  MAGIC *mg;
  Newxz(mg, 1, MAGIC);
  mg->mg_moremagic = SvMAGIC(sv);
  SvMAGIC_set(sv, mg);

  if (obj) {
    if (obj == sv || how == QUON_MAGIC_arylen || how == QUON_MAGIC_symtab || S_glob_holds(obj, sv)) {
      mg->mg_obj = obj;
    } else {
      mg->mg_obj = SvREFCNT_inc(obj);
      mg->mg_flags |= MGf_REFCOUNTED;
    }
  }

  // A handle tied to its own glob (tie *$g, CLASS, $g) keeps a counted
  // reference to its tie object like every other tie: weakening it would
  // free the object as soon as the caller's copy of the glob reference goes.
  // The cycle handle -> object -> glob -> handle lasts until untie or global
  // destruction, which is what scripts that tie a handle to itself expect.

  mg->mg_type = (char)how;
  mg->mg_len = namlen;
  if (name) {
    if (namlen > 0)
      mg->mg_ptr = Quon_savepvn(name, (size_t)namlen);
    else if (namlen == HEf_SVKEY)
      mg->mg_ptr = (char *)SvREFCNT_inc((SV *)name);
    else
      mg->mg_ptr = (char *)name;
  }
  mg->mg_virtual = (MGVTBL *)vtbl;

  Quon_mg_magical(sv);
  if (SvGMAGICAL(sv)) SvFLAGS_off(sv, SVf_IOK | SVf_NOK | SVf_POK);
  return mg;
}

static MGVTBL *S_vtable_for(int how) {
  switch (how) {
    case QUON_MAGIC_sv: return &QN_vtbl_sv;
    case QUON_MAGIC_overload: return &QN_vtbl_amagic;
    case QUON_MAGIC_overload_elem: return &QN_vtbl_amagicelem;
    case QUON_MAGIC_overload_table: return &QN_vtbl_ovrld;
    case QUON_MAGIC_bm: return &QN_vtbl_bm;
    case QUON_MAGIC_regdata: return &QN_vtbl_regdata;
    case QUON_MAGIC_regdatum: return &QN_vtbl_regdatum;
    case QUON_MAGIC_env: return &QN_vtbl_env;
    case QUON_MAGIC_envelem: return &QN_vtbl_envelem;
    case QUON_MAGIC_fm: return &QN_vtbl_fm;
    case QUON_MAGIC_regex_global: return &QN_vtbl_mglob;
    case QUON_MAGIC_hints: return &QN_vtbl_hints;
    case QUON_MAGIC_hintselem: return &QN_vtbl_hintselem;
    case QUON_MAGIC_isa: return &QN_vtbl_isa;
    case QUON_MAGIC_isaelem: return &QN_vtbl_isaelem;
    case QUON_MAGIC_nkeys: return &QN_vtbl_nkeys;
    case QUON_MAGIC_dbline: return &QN_vtbl_dbline;
    case QUON_MAGIC_collxfrm: return &QN_vtbl_collxfrm;
    case QUON_MAGIC_tied: return &QN_vtbl_pack;
    case QUON_MAGIC_tiedelem:
    case QUON_MAGIC_tiedscalar: return &QN_vtbl_packelem;
    case QUON_MAGIC_qr: return &QN_vtbl_regexp;
    case QUON_MAGIC_sig: return &QN_vtbl_sig;
    case QUON_MAGIC_sigelem: return &QN_vtbl_sigelem;
    case QUON_MAGIC_taint: return &QN_vtbl_taint;
    case QUON_MAGIC_uvar: return &QN_vtbl_uvar;
    case QUON_MAGIC_vec: return &QN_vtbl_vec;
    case QUON_MAGIC_utf8: return &QN_vtbl_utf8;
    case QUON_MAGIC_substr: return &QN_vtbl_substr;
    case QUON_MAGIC_defelem: return &QN_vtbl_defelem;
    case QUON_MAGIC_arylen: return &QN_vtbl_arylen;
    case QUON_MAGIC_pos: return &QN_vtbl_pos;
    case QUON_MAGIC_backref: return &QN_vtbl_backref;
    default: return nullptr;
  }
}

// Types attached without a vtable.
static bool S_is_vtableless_type(int how) {
  switch (how) {
    case QUON_MAGIC_dbfile:
    case QUON_MAGIC_vstring:
    case QUON_MAGIC_rhash:
    case QUON_MAGIC_symtab:
    case QUON_MAGIC_arylen_p:
    case QUON_MAGIC_ext:
      return true;
    default:
      return false;
  }
}

extern "C" void Quon_sv_magic(SV *sv, SV *obj, int how, const char *name, I32 namlen) {
  const bool shared_key =
      (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE) && SvTYPE(sv) < SVt_PVMG;
  if (SvREADONLY(sv) && !shared_key && QN_curcop != &QN_compiling) {
    if (!(how == QUON_MAGIC_regex_global || how == QUON_MAGIC_bm || how == QUON_MAGIC_fm ||
          how == QUON_MAGIC_sv || how == QUON_MAGIC_backref))
      Quon_croak("%s", QN_no_modify);
  }
  if (SvMAGICAL(sv) || (how == QUON_MAGIC_taint && SvTYPE(sv) >= SVt_PVMG)) {
    if (MAGIC *existing = Quon_mg_find(sv, how)) {
      if (how == QUON_MAGIC_taint) {
        existing->mg_len |= 1;
        SvFLAGS_off(sv, SVf_IOK | SVf_NOK | SVf_POK);
      }
      return;
    }
  }
  MGVTBL *vtbl = S_vtable_for(how);
  if (!vtbl && !S_is_vtableless_type(how))
    Quon_croak("Don't know how to handle magic of type \\%o", (unsigned)(U8)how);
  MAGIC *mg = Quon_sv_magicext(sv, obj, how, vtbl, name, namlen);
  if (how == QUON_MAGIC_taint) mg->mg_len = 1;
  if (how == QUON_MAGIC_dbfile || how == QUON_MAGIC_ext) SvFLAGS_on(sv, SVs_RMG);
}

// Releases what a record owns apart from its handlers' own state.
static void S_release_record(MAGIC *mg) {
  if (mg->mg_ptr && mg->mg_type != QUON_MAGIC_regex_global) {
    if (mg->mg_len > 0 || mg->mg_type == QUON_MAGIC_utf8)
      Safefree(mg->mg_ptr);
    else if (mg->mg_len == HEf_SVKEY)
      SvREFCNT_dec((SV *)mg->mg_ptr);
  }
  if (mg->mg_flags & MGf_REFCOUNTED) SvREFCNT_dec(mg->mg_obj);
  Safefree(mg);
}

extern "C" int Quon_sv_unmagic(SV *sv, int type) {
  if (SvTYPE(sv) < SVt_PVMG || !SvMAGIC(sv)) return 0;
  MAGIC **link = &((struct xpvmg *)SvANY(sv))->xmg_u.xmg_magic;
  for (MAGIC *mg = *link; mg; mg = *link) {
    if (mg->mg_type != type) {
      link = &mg->mg_moremagic;
      continue;
    }
    *link = mg->mg_moremagic;
    if (mg->mg_virtual && mg->mg_virtual->svt_free) mg->mg_virtual->svt_free(sv, mg);
    S_release_record(mg);
  }
  if (!SvMAGIC(sv)) {
    SvFLAGS_off(sv, SVs_GMG | SVs_SMG | SVs_RMG);
    // Privately valid content becomes public again.
    SvFLAGS(sv) |= (SvFLAGS(sv) & (SVp_IOK | SVp_NOK | SVp_POK)) >> 4;
  } else if (SvMAGICAL(sv)) {
    Quon_mg_magical(sv);
  }
  return 0;
}

// ---- Weak references ----

extern "C" SV *Quon_sv_rvweaken(SV *sv) {
  SV *probe = sv;
  if (SvTYPE(probe) == SVt_BIND && SvRV(probe)) probe = SvRV(probe);
  if (!SvOK(probe)) return sv;
  if (!SvROK(sv)) Quon_croak("Can't weaken a nonreference");
  if (SvWEAKREF(sv)) {
    if (Quon_ckwarn(WARNCAT_12)) Quon_warner(WARNCAT_12, "Reference is already weak");
    return sv;
  }
  SV *target = SvRV(sv);
  Quon_sv_add_backref(target, sv);
  QN_sv_weakened = 1;
  SvFLAGS(sv) |= SVf_ROK | SVprv_WEAKREF;
  Quon_sv_free(target);
  return sv;
}

static AV *S_new_backref_array(void) {
  AV *av = Quon_newAV();
  AvREAL_off(av);
  SvREFCNT_inc_simple_void_NN(av);  // outlives its owner in global destruction
  return av;
}

extern "C" void Quon_sv_add_backref(SV *tsv, SV *sv) {
  AV *av;
  if (SvTYPE(tsv) == SVt_PVHV) {
    AV **slot = Quon_hv_backreferences_p((HV *)tsv);
    av = *slot;
    if (!av) {
      MAGIC *mg = SvMAGICAL(tsv) ? Quon_mg_find(tsv, QUON_MAGIC_backref) : nullptr;
      if (mg) {
        // Older code kept the list in magic; take it out of there.
        av = (AV *)mg->mg_obj;
        mg->mg_obj = nullptr;
        mg->mg_virtual = nullptr;
        mg->mg_flags &= ~MGf_REFCOUNTED;
        Quon_sv_unmagic(tsv, QUON_MAGIC_backref);
      } else {
        av = S_new_backref_array();
      }
      *slot = av;
    }
  } else {
    MAGIC *mg = SvMAGICAL(tsv) ? Quon_mg_find(tsv, QUON_MAGIC_backref) : nullptr;
    if (mg) {
      av = (AV *)mg->mg_obj;
    } else {
      av = Quon_newAV();
      AvREAL_off(av);
      Quon_sv_magic(tsv, (SV *)av, QUON_MAGIC_backref, nullptr, 0);  // takes the second count
    }
  }
  if (AvFILLp(av) >= AvMAX(av)) Quon_av_extend(av, AvFILLp(av) + 1);
  AvARRAY(av)[++AvFILLp(av)] = sv;
}

static AV *S_backref_array(SV *tsv) {
  if (SvTYPE(tsv) == SVt_PVHV && SvOOK(tsv)) {
    AV *av = *Quon_hv_backreferences_p((HV *)tsv);
    if (av) return av;
  }
  MAGIC *mg = SvMAGICAL(tsv) ? Quon_mg_find(tsv, QUON_MAGIC_backref) : nullptr;
  if (!mg || !mg->mg_obj) Quon_croak("panic: del_backref");
  return (AV *)mg->mg_obj;
}

extern "C" void Quon_sv_del_backref(SV *tsv, SV *sv) {
  AV *av = S_backref_array(tsv);
  SV **array = AvARRAY(av);
  for (SSize_t i = AvFILLp(av); i >= 0; --i) {
    if (array[i] != sv) continue;
    const SSize_t last = AvFILLp(av);
    array[i] = array[last];
    array[last] = nullptr;
    --AvFILLp(av);
  }
}

extern "C" int Quon_sv_kill_backrefs(SV *sv, AV *av) {
  (void)sv;
  SV **array = AvARRAY(av);
  for (SSize_t i = AvFILLp(av); array && i >= 0; --i) {
    SV *referrer = array[i];
    if (!referrer) continue;
    if (SvROK(referrer) && SvWEAKREF(referrer)) {
      SvRV_set(referrer, nullptr);
      SvOK_off(referrer);
      if (SvOOK(referrer)) Quon_sv_backoff(referrer);
      SvFLAGS_off(referrer, SVf_ROK | SVprv_WEAKREF);
      if (SvSMAGICAL(referrer)) Quon_mg_set(referrer);
    } else if (SvTYPE(referrer) == SVt_PVGV || SvTYPE(referrer) == SVt_PVLV) {
      GvSTASH((GV *)referrer) = nullptr;
    } else {
      Quon_croak("panic: magic_killbackrefs (flags=%lx)", (unsigned long)SvFLAGS(referrer));
    }
    array[i] = nullptr;
  }
  SvREFCNT_dec(av);
  return 0;
}

// ---- The guard ----

// Reserved on the save stack around every wrapped handler call.
struct MagicSaveRecord {
  SV *mgs_sv;
  I32 mgs_ss_ix;  // save index just after the guard's destructor entry
  U32 mgs_flags;  // magic bits at entry; 0: recompute from the chain
  bool mgs_readonly;
};

static inline MagicSaveRecord *S_mgs(I32 offset) {
  return (MagicSaveRecord *)((char *)QN_savestack + offset);
}

static I32 S_reserve_guard(void) { return Quon_save_alloc((I32)sizeof(MagicSaveRecord), 0); }

static void S_restore_magic(void *offset_as_ptr);

static void S_save_magic(I32 offset, SV *sv) {
  if ((SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
    Quon_sv_force_normal_flags(sv, 0);
  Quon_save_destructor_x(S_restore_magic, INT2PTR(void *, (IV)offset));
  MagicSaveRecord *mgs = S_mgs(offset);
  mgs->mgs_sv = sv;
  mgs->mgs_flags = SvFLAGS(sv) & (SVs_GMG | SVs_SMG | SVs_RMG);
  mgs->mgs_readonly = SvREADONLY(sv) != 0;
  mgs->mgs_ss_ix = QN_savestack_ix;
  SvFLAGS_off(sv, SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY);
  if (!(SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK)))
    SvFLAGS(sv) |= (SvFLAGS(sv) & (SVp_IOK | SVp_NOK | SVp_POK)) >> 4;
}

static void S_restore_magic(void *offset_as_ptr) {
  const I32 offset = (I32)PTR2IV(offset_as_ptr);
  MagicSaveRecord *mgs = S_mgs(offset);
  SV *sv = mgs->mgs_sv;
  if (!sv) return;
  if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) {
    if (mgs->mgs_readonly) SvREADONLY_on(sv);
    if (mgs->mgs_flags)
      SvFLAGS(sv) |= mgs->mgs_flags;
    else
      Quon_mg_magical(sv);
    if (SvGMAGICAL(sv) && (SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK))) {
      const U32 pub = SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK);
      SvFLAGS_off(sv, SVf_IOK | SVf_NOK | SVf_POK | SVp_IOK | SVp_NOK | SVp_POK);
      SvFLAGS(sv) |= pub << 4;
    }
  }
  mgs->mgs_sv = nullptr;
  if (QN_savestack_ix == mgs->mgs_ss_ix) {
    // Nothing was pushed since the guard: pop its destructor entry and the
    // reserved record, leaving the save stack as it was.
    if (QN_savestack[QN_savestack_ix - 1].any_i32 != S_SAVE_KIND_DESTRUCTOR_X)
      Quon_croak("panic: restore_magic: save stack out of step");
    QN_savestack_ix -= 3;  // function, argument, kind
    if (QN_savestack[QN_savestack_ix - 1].any_i32 != S_SAVE_KIND_ALLOC)
      Quon_croak("panic: restore_magic: save stack out of step");
    const I32 slots = QN_savestack[QN_savestack_ix - 2].any_i32;
    QN_savestack_ix -= 2 + slots;  // the reserved slots, their count, kind
  }
}

// ---- Walkers ----

// Value magic belongs to a value's content and stays behind when `local`
// makes a new value; every other kind belongs to the variable.
static bool S_is_container_magic(const MAGIC *mg) {
  switch (mg->mg_type) {
    case QUON_MAGIC_arylen:
    case QUON_MAGIC_rhash:
    case QUON_MAGIC_pos:
    case QUON_MAGIC_symtab:
    case QUON_MAGIC_backref:
    case QUON_MAGIC_arylen_p:
    case QUON_MAGIC_bm:
    case QUON_MAGIC_vstring:
    case QUON_MAGIC_fm:
    case QUON_MAGIC_regex_global:
    case QUON_MAGIC_nkeys:
    case QUON_MAGIC_collxfrm:
    case QUON_MAGIC_qr:
    case QUON_MAGIC_taint:
    case QUON_MAGIC_vec:
    case QUON_MAGIC_utf8:
    case QUON_MAGIC_substr:
    case QUON_MAGIC_defelem:
      return false;
    default:
      return true;
  }
}


// A capture variable that holds only its own record is read far more often
// than any other magic value. Its fetch writes the value and nothing else,
// so the guard's save-stack entries and the mortal that keep a general
// handler safe are left out; the magic bits are taken off and put back as
// the guard would, so the value ends with the same flags.
static bool S_quick_capture_get(SV *sv) {
  MAGIC *mg = SvMAGIC(sv);
  if (!mg || mg->mg_moremagic || mg->mg_type != QUON_MAGIC_sv || mg->mg_virtual != &QN_vtbl_sv ||
      (mg->mg_flags & MGf_GSKIP) ||
      (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
    return false;
  const I32 paren = Quon_magic_quick_capture(mg);
  if (paren == INT32_MIN) return false;
  const U32 bits = SvFLAGS(sv) & (SVs_GMG | SVs_SMG | SVs_RMG);
  const U32 readonly = SvFLAGS(sv) & SVf_READONLY;
  SvFLAGS_off(sv, SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY);
  if (!(SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK)))
    SvFLAGS(sv) |= (SvFLAGS(sv) & (SVp_IOK | SVp_NOK | SVp_POK)) >> 4;
  Quon_magic_fetch_capture(sv, paren);
  SvFLAGS(sv) |= bits | readonly;
  if (SvGMAGICAL(sv) && (SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK))) {
    const U32 pub = SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK);
    SvFLAGS_off(sv, SVf_IOK | SVf_NOK | SVf_POK | SVp_IOK | SVp_NOK | SVp_POK);
    SvFLAGS(sv) |= pub << 4;
  }
  return true;
}

extern "C" int Quon_mg_get(SV *sv) {
  if (S_quick_capture_get(sv)) return 0;
  const I32 offset = S_reserve_guard();
  const bool was_temp = SvTEMP(sv);
  Quon_sv_2mortal(SvREFCNT_inc(sv));
  if (!was_temp) SvTEMP_off(sv);
  S_save_magic(offset, sv);

  // Records a handler puts in front are walked at once; the walk then
  // resumes where it was. `head` is the first record of the part being
  // walked; reaching it again from the new front records ends that detour.
  MAGIC *mg = SvMAGIC(sv);
  MAGIC *head = mg;
  MAGIC *noted = nullptr;
  MAGIC *resume = nullptr;
  bool in_new_front = false;
  while (mg) {
    MAGIC *const next = mg->mg_moremagic;
    const MGVTBL *vtbl = mg->mg_virtual;
    if (!(mg->mg_flags & MGf_GSKIP) && vtbl && vtbl->svt_get) {
      vtbl->svt_get(sv, mg);
      if (!SvMAGIC(sv)) {
        // The handler removed all magic (an untie inside a fetch).
        S_mgs(offset)->mgs_flags = 0;
        break;
      }
      if (mg->mg_flags & MGf_GSKIP) S_mgs(offset)->mgs_flags = 0;
    }
    mg = next;
    if (in_new_front && mg == head) {
      in_new_front = false;
      mg = resume;
      head = noted;
    }
    if (!in_new_front && SvMAGIC(sv) != head) {
      noted = SvMAGIC(sv);
      resume = mg;
      mg = noted;
      in_new_front = true;
      S_mgs(offset)->mgs_flags = 0;
    }
  }
  S_restore_magic(INT2PTR(void *, (IV)offset));

  if (SvREFCNT(sv) == 1) {
    SvFLAGS_off(sv, 0xa000ff00U);
    if (SvOOK(sv)) Quon_sv_backoff(sv);
  }
  return 0;
}

// An SV whose one magic is the pos() record of a //g match (a line
// matched, then assigned or substituted into) only has its position
// cleared: that setter reaches no magic again, so the guard around the
// handlers, and the flag changes it would make and undo, are skipped.
// The guard's lasting effects (a shared read-only string made private,
// private flags made public) must have nothing to do for this.
static bool S_lone_mglob(SV *sv) {
  const MAGIC *const mg = SvMAGIC(sv);
  const U32 f = SvFLAGS(sv);
  return mg && !mg->mg_moremagic && mg->mg_virtual == &QN_vtbl_mglob && !(mg->mg_flags & MGf_GSKIP) &&
         QN_localizing != 2 && (f & (SVf_READONLY | SVf_FAKE)) != (SVf_READONLY | SVf_FAKE) &&
         ((f & (SVf_IOK | SVf_NOK | SVf_POK)) || !(f & (SVp_IOK | SVp_NOK | SVp_POK)));
}

extern "C" int Quon_mg_set(SV *sv) {
  if (S_lone_mglob(sv)) return Quon_magic_setmglob(sv, SvMAGIC(sv));
  const I32 offset = S_reserve_guard();
  S_save_magic(offset, sv);
  for (MAGIC *mg = SvMAGIC(sv), *next; mg; mg = next) {
    next = mg->mg_moremagic;
    if (mg->mg_flags & MGf_GSKIP) {
      mg->mg_flags &= ~MGf_GSKIP;
      S_mgs(offset)->mgs_flags = 0;
    }
    if (QN_localizing == 2 && !S_is_container_magic(mg)) continue;
    const MGVTBL *vtbl = mg->mg_virtual;
    if (vtbl && vtbl->svt_set) vtbl->svt_set(sv, mg);
  }
  S_restore_magic(INT2PTR(void *, (IV)offset));
  return 0;
}

static MAGIC *S_first_with_len(SV *sv) {
  for (MAGIC *mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (mg->mg_virtual && mg->mg_virtual->svt_len) return mg;
  return nullptr;
}

static U32 S_call_len(SV *sv, MAGIC *mg) {
  const I32 offset = S_reserve_guard();
  S_save_magic(offset, sv);
  const U32 len = mg->mg_virtual->svt_len(sv, mg);
  S_restore_magic(INT2PTR(void *, (IV)offset));
  return len;
}

extern "C" I32 Quon_mg_length(SV *sv) {
  if (MAGIC *mg = S_first_with_len(sv)) return (I32)S_call_len(sv, mg);
  STRLEN len;
  const char *s;
  if (SvPOK(sv)) {
    s = SvPVX(sv);
    len = SvCUR(sv);
  } else {
    s = Quon_sv_2pv_flags(sv, &len, SV_GMAGIC | SV_CONST_RETURN);
  }
  if (SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & 0x8)))
    return (I32)Quon_utf8_length((const U8 *)s, (const U8 *)s + len);
  return (I32)len;
}

extern "C" SSize_t Quon_mg_size(SV *sv) {
  if (MAGIC *mg = S_first_with_len(sv)) return (SSize_t)(I32)S_call_len(sv, mg);
  if (SvTYPE(sv) == SVt_PVAV) return AvFILLp((AV *)sv);
  Quon_croak("Size magic not implemented");
}

extern "C" int Quon_mg_clear(SV *sv) {
  const I32 offset = S_reserve_guard();
  S_save_magic(offset, sv);
  for (MAGIC *mg = SvMAGIC(sv), *next; mg; mg = next) {
    next = mg->mg_moremagic;
    const MGVTBL *vtbl = mg->mg_virtual;
    if (vtbl && vtbl->svt_clear) vtbl->svt_clear(sv, mg);
  }
  S_restore_magic(INT2PTR(void *, (IV)offset));
  return 0;
}

extern "C" MAGIC *Quon_mg_find(const SV *sv, int type) {
  // Bodies below PVMG have no magic slot to read.
  if (!sv || SvTYPE(sv) < SVt_PVMG) return nullptr;
  for (MAGIC *mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == type) return mg;
  return nullptr;
}

extern "C" int Quon_mg_copy(SV *sv, SV *nsv, const char *key, I32 klen) {
  int count = 0;
  for (MAGIC *mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic) {
    const MGVTBL *vtbl = mg->mg_virtual;
    if ((mg->mg_flags & MGf_COPY) && vtbl && vtbl->svt_copy) {
      count += vtbl->svt_copy(sv, mg, nsv, key, klen);
      continue;
    }
    const char type = mg->mg_type;
    if (type < 'A' || type > 'Z' || type == 'U') continue;
    SV *obj = mg->mg_obj;
    if (type == QUON_MAGIC_tied && !obj)
      obj = Quon_sv_2mortal(Quon_newRV(sv));
    else if (type == QUON_MAGIC_regdata && obj)
      obj = sv;
    Quon_sv_magic(nsv, obj, type - 'A' + 'a', key, klen);
    ++count;
  }
  return count;
}

extern "C" void Quon_mg_localize(SV *sv, SV *nsv, bool setmagic) {
  for (MAGIC *mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic) {
    if (!S_is_container_magic(mg)) continue;
    const MGVTBL *vtbl = mg->mg_virtual;
    if ((mg->mg_flags & MGf_LOCAL) && vtbl && vtbl->svt_local)
      vtbl->svt_local(nsv, mg);
    else
      Quon_sv_magicext(nsv, mg->mg_obj, mg->mg_type, vtbl, mg->mg_ptr, mg->mg_len);
    SvFLAGS(nsv) |= SvFLAGS(sv) & SVf_READONLY;
  }
  if (SvTYPE(nsv) >= SVt_PVMG && SvMAGIC(nsv)) {
    SvFLAGS(nsv) |= SvFLAGS(sv) & (SVs_GMG | SVs_SMG | SVs_RMG);
    if (setmagic) {
      QN_localizing = 1;
      if (SvSMAGICAL(nsv)) Quon_mg_set(nsv);
      QN_localizing = 0;
    }
  }
}

extern "C" int Quon_mg_free(SV *sv) {
  MAGIC **chain = &((struct xpvmg *)SvANY(sv))->xmg_u.xmg_magic;
  for (MAGIC *mg = *chain, *next; mg; mg = next) {
    next = mg->mg_moremagic;
    if (mg->mg_virtual && mg->mg_virtual->svt_free) mg->mg_virtual->svt_free(sv, mg);
    S_release_record(mg);
    *chain = next;  // the chain stays valid for the remaining handlers
  }
  SvFLAGS_off(sv, SVs_GMG | SVs_SMG | SVs_RMG);
  return 0;
}

extern "C" void Quon_mg_magical(SV *sv) {
  SvFLAGS_off(sv, SVs_GMG | SVs_SMG | SVs_RMG);
  MAGIC *mg = SvMAGIC(sv);
  if (!mg) return;
  for (; mg; mg = mg->mg_moremagic) {
    const MGVTBL *vtbl = mg->mg_virtual;
    if (!vtbl) continue;
    if (vtbl->svt_get && !(mg->mg_flags & MGf_GSKIP)) SvFLAGS_on(sv, SVs_GMG);
    if (vtbl->svt_set) SvFLAGS_on(sv, SVs_SMG);
    if (vtbl->svt_clear) SvFLAGS_on(sv, SVs_RMG);
  }
  if (!(SvFLAGS(sv) & (SVs_GMG | SVs_SMG))) SvFLAGS_on(sv, SVs_RMG);
}
