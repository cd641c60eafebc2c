// Constructors, mortals, references and blessing, shared-key string values,
// the handle or code value a value stands for, taint accessors and the
// reset operator's clearing of package variables.
#include "value/internal.h"

extern "C" {
const char QN_no_modify[] = "Modification of a read-only value attempted";
const char QN_no_usym[] = "Can't use an undefined value as %s reference";
}

// ---- Constructors ----

extern "C" SV *Quon_newSViv(IV i) {
  // Under taint checks a value made while tainted data is in play carries it.
  if (LIKELY(!(QN_tainting && QN_tainted))) return Quon_newSV_int(i);
  SV *sv = Quon_newSV(0);
  if (UNLIKELY(QN_tainting)) {
    Quon_sv_setiv(sv, i);
    return sv;
  }
  // Made as the upgrade and the setter would make it: an integer without
  // a body of its own.
  SvANY(sv) = (char *)&sv->sv_u.svu_iv - offsetof(struct xpviv, xiv_u);
  sv->sv_u.svu_iv = i;
  SvFLAGS(sv) = SVt_IV | SVf_IOK | SVp_IOK;
  return sv;
}

extern "C" SV *Quon_newSVuv(UV u) {
  // What the setter makes of a value that fits: a plain integer.
  if (u <= (UV)IV_MAX) return Quon_newSViv((IV)u);
  SV *sv = Quon_newSV(0);
  Quon_sv_setuv(sv, u);
  return sv;
}

extern "C" SV *Quon_newSVnv(NV n) {
  SV *sv = Quon_newSV(0);
  if (UNLIKELY(QN_tainting && QN_tainted)) {
    Quon_sv_setnv(sv, n);
    return sv;
  }
  // What the setter makes of a new value: a number body and its flags.
  Quon_sv_upgrade(sv, SVt_NV);
  SvNV_set(sv, n);
  SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
  return sv;
}

extern "C" SV *Quon_newSVpvn(const char *s, STRLEN len) {
  // Every field of a string read in, a split field or a hash key handed
  // out comes through here: the string is made directly, as the setter
  // would leave it (buffer of len + 1 rounded up to 4), without the
  // general upgrade and growth.
  if (UNLIKELY(!s || (SSize_t)len < 0 || len >= SIZE_MAX - 7)) {
    SV *sv = Quon_newSV(0);
    Quon_sv_setpvn(sv, s, len);
    return sv;
  }
  SV *const sv = Quon_newSV_type(SVt_PV);
  const STRLEN size = (len + 1 + 3) & ~(STRLEN)3;
  char *const d = (char *)Quon_safesysmalloc(size);
  memcpy(d, s, len);
  d[len] = '\0';
  SvPV_set(sv, d);
  SvLEN_set(sv, size);
  SvCUR_set(sv, len);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  S_taint_if_tainted(sv);
  return sv;
}

extern "C" SV *Quon_newSVpv(const char *s, STRLEN len) {
  return Quon_newSVpvn(s, (s && !len) ? strlen(s) : len);
}

extern "C" SV *Quon_newSVpvn_flags(const char *s, STRLEN len, U32 flags) {
  SV *sv = Quon_newSVpvn(s, len);
  SvFLAGS(sv) |= flags;
  if (flags & SVs_TEMP) S_push_tmp(sv);
  return sv;
}

// Makes a fresh head a string value sharing the key bytes of a shared HEK
// (whose count the caller has already taken).
static SV *S_shared_key_value(HEK *hek, bool utf8) {
  SV *sv = Quon_newSV_type(SVt_PV);
  SvPV_set(sv, HEK_KEY(hek));
  SvCUR_set(sv, (STRLEN)HEK_LEN(hek));
  SvLEN_set(sv, 0);
  SvFLAGS(sv) |= SVf_READONLY | SVf_FAKE | SVf_POK | SVp_POK | (utf8 ? SVf_UTF8 : 0);
  return sv;
}

extern "C" SV *Quon_newSVhek(const HEK *chek) {
  if (!chek) return Quon_newSV(0);
  HEK *hek = (HEK *)chek;
  if (HEK_LEN(hek) == HEf_SVKEY) return Quon_newSVsv(*(SV **)HEK_KEY(hek));
  const U8 flags = HEK_FLAGS(hek);
  if (flags & HEKf_WASUTF8) {
    // Stored downgraded: give the caller the characters back as UTF-8.
    STRLEN len = (STRLEN)HEK_LEN(hek);
    U8 *as_utf8 = Quon_bytes_to_utf8((const U8 *)HEK_KEY(hek), &len);
    SV *sv = Quon_newSVpvn((const char *)as_utf8, len);
    SvUTF8_on(sv);
    Safefree(as_utf8);
    return sv;
  }
  if (flags & (HEKf_REHASH | HEKf_UNSHARED)) {
    SV *sv = Quon_newSVpvn(HEK_KEY(hek), (STRLEN)HEK_LEN(hek));
    if (flags & HEKf_UTF8) SvUTF8_on(sv);
    return sv;
  }
  S_share_hek_hek(hek);
  return S_shared_key_value(hek, flags & HEKf_UTF8);
}

extern "C" SV *Quon_newSVpvn_share(const char *src, I32 len, U32 hash) {
  bool is_utf8 = false;
  const char *const orig = src;
  STRLEN bytes = len < 0 ? (STRLEN)(-(IV)len) : (STRLEN)len;
  if (len < 0) {
    is_utf8 = true;
    src = (const char *)Quon_bytes_from_utf8((const U8 *)src, &bytes, &is_utf8);
  }
  if (!hash) QUON_HASH(hash, src, bytes);
  HEK *hek = Quon_share_hek(src, is_utf8 ? -(I32)bytes : (I32)bytes, hash);
  SV *sv = S_shared_key_value(hek, is_utf8);
  if (src != orig) Safefree(src);
  return sv;
}

extern "C" SV *Quon_newSVsv(SV *old) {
  if (!old) return nullptr;
  if (SvTYPE(old) == (svtype)SVTYPEMASK) {
    if (Quon_ckwarn_d(WARNCAT_24)) Quon_warner(WARNCAT_24, "semi-panic: attempt to dup freed string");
    return nullptr;
  }
  SV *sv = Quon_newSV(0);
  Quon_sv_setsv_flags(sv, old, SV_GET_MAGIC | SV_NO_STEAL);
  return sv;
}

// ---- Mortals ----

extern "C" SV *Quon_sv_2mortal(SV *sv) {
  if (!sv) return nullptr;
  if (SvREADONLY(sv) && SvIMMORTAL(sv)) return sv;
  S_push_tmp(sv);
  SvTEMP_on(sv);
  return sv;
}

extern "C" SV *Quon_sv_newmortal(void) {
  SV *sv = Quon_newSV(0);
  SvFLAGS(sv) = SVs_TEMP;
  S_push_tmp(sv);
  return sv;
}

extern "C" SV *Quon_sv_mortalcopy(SV *old) {
  const U32 sflags = old ? SvFLAGS(old) : 0;
  const svtype stype = old ? SvTYPE(old) : SVt_NULL;
  if ((sflags & (SVp_POK | SVs_GMG | SVs_SMG | SVs_RMG | SVf_THINKFIRST | SVs_TEMP)) == SVp_POK &&
      (stype == SVt_PV || stype == SVt_PVIV || stype == SVt_PVNV) && !QN_tainting) {
    // A string, with any numbers it holds, that is not a temporary to take
    // over (map's and a sub's results, sort's copies): made as the
    // assignment makes it, a value of the source's type, one buffer.
    SV *sv;
    if (stype == SVt_PV) {
      sv = Quon_newSVpvn(SvPVX_const(old), SvCUR(old));
    } else {
      sv = Quon_newSV_type(stype);
      const STRLEN len = SvCUR(old);
      const STRLEN size = (len + 1 + 3) & ~(STRLEN)3;
      char *const d = (char *)Quon_safesysmalloc(size);
      memcpy(d, SvPVX_const(old), len);
      d[len] = '\0';
      SvPV_set(sv, d);
      SvLEN_set(sv, size);
      SvCUR_set(sv, len);
      if ((sflags & SVp_NOK) && stype == SVt_PVNV) SvNV_set(sv, SvNVX(old));
      if (sflags & SVp_IOK) {
        SvIV_set(sv, SvIVX(old));
        if (sflags & SVf_IVisUV) SvIsUV_on(sv);
      }
      SvFLAGS(sv) |= SVf_POK | SVp_POK;
    }
    SvFLAGS(sv) |= sflags & (SVf_UTF8 | SVp_NOK | SVp_IOK | SVf_NOK | SVf_IOK);
    S_push_tmp(sv);
    SvTEMP_on(sv);
    return sv;
  }
  // A plain integer (a sub's returned lexical or temporary).
  if (old && (sflags & (SVf_OK | SVs_GMG | SVs_SMG | SVs_RMG)) == (SVf_IOK | SVp_IOK) && stype <= SVt_PVMG)
    return S_new_mortal_iv(SvIVX(old), sflags & SVf_IVisUV);
  SV *sv = Quon_newSV(0);
  Quon_sv_setsv_flags(sv, old, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  S_push_tmp(sv);
  SvTEMP_on(sv);
  return sv;
}

// ---- References ----

extern "C" SV *Quon_newRV_noinc(SV *referent) {
  SV *sv = Quon_newSV_type(SVt_IV);
  SvTEMP_off(referent);
  SvRV_set(sv, referent);
  SvROK_on(sv);
  return sv;
}

extern "C" SV *Quon_newRV(SV *referent) { return Quon_newRV_noinc(SvREFCNT_inc(referent)); }

extern "C" void Quon_sv_unref_flags(SV *ref, U32 flags) {
  SV *const target = SvRV(ref);
  if (SvWEAKREF(ref)) {
    if (target) Quon_sv_del_backref(target, ref);
    SvFLAGS_off(ref, SVf_ROK | SVprv_WEAKREF);
    SvRV_set(ref, nullptr);
    return;
  }
  SvRV_set(ref, nullptr);
  SvFLAGS_off(ref, SVf_ROK);
  if (!target) return;
  // The last count is deferred to the next release of temporaries, so that
  // a caller still reading the referent is not left with a freed value.
  if (SvREFCNT(target) != 1 || (flags & SV_IMMEDIATE_UNREF))
    SvREFCNT_dec(target);
  else
    Quon_sv_2mortal(target);
}

// Empties rv so that it can take a reference: whatever it held is released.
static void S_prepare_for_rv(SV *rv) {
  if (SvTYPE(rv) >= SVt_PVMG) {
    const U32 refcnt = SvREFCNT(rv);
    SvREFCNT(rv) = 0;
    Quon_sv_clear(rv);
    SvFLAGS(rv) = 0;
    SvREFCNT(rv) = refcnt;
    Quon_sv_upgrade(rv, SVt_IV);
  } else if (SvROK(rv)) {
    SvREFCNT_dec(SvRV(rv));
  } else if (SvTYPE(rv) >= SVt_PV) {
    if (SvPVX(rv)) {
      SvOOK_off(rv);
      if (SvLEN(rv)) Safefree(SvPVX(rv));
    }
    SvPV_set(rv, nullptr);
    SvCUR_set(rv, 0);
    SvLEN_set(rv, 0);
  } else if (SvTYPE(rv) != SVt_IV) {
    Quon_sv_upgrade(rv, SVt_IV);
  }
  SvOK_off(rv);
  SvOOK_off(rv);
}

extern "C" SV *Quon_newSVrv(SV *rv, const char *classname) {
  SV *sv = Quon_newSV(0);
  if (S_thinkfirst(rv)) {
    Quon_sv_force_normal_flags(rv, SV_COW_DROP_PV);
    if (SvROK(rv) && SvRV(rv)) SvFLAGS_off(SvRV(rv), SVf_OVERLOAD);
  }
  S_prepare_for_rv(rv);
  SvRV_set(rv, sv);
  SvROK_on(rv);
  if (classname) Quon_sv_bless(rv, Quon_gv_stashpv(classname, GVFETCH_ADD));
  return sv;
}

extern "C" SV *Quon_sv_setref_pv(SV *rv, const char *classname, void *pv) {
  if (!pv) {
    Quon_sv_setsv_flags(rv, &QN_sv_undef, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    SvSETMAGIC(rv);
  } else {
    Quon_sv_setiv(Quon_newSVrv(rv, classname), PTR2IV(pv));
  }
  return rv;
}

extern "C" SV *Quon_sv_setref_iv(SV *rv, const char *classname, IV iv) {
  Quon_sv_setiv(Quon_newSVrv(rv, classname), iv);
  return rv;
}

extern "C" SV *Quon_sv_setref_uv(SV *rv, const char *classname, UV uv) {
  Quon_sv_setuv(Quon_newSVrv(rv, classname), uv);
  return rv;
}

extern "C" SV *Quon_sv_setref_nv(SV *rv, const char *classname, NV nv) {
  Quon_sv_setnv(Quon_newSVrv(rv, classname), nv);
  return rv;
}

extern "C" SV *Quon_sv_setref_pvn(SV *rv, const char *classname, const char *pv, STRLEN n) {
  Quon_sv_setpvn(Quon_newSVrv(rv, classname), pv, n);
  return rv;
}

// ---- Blessing and class queries ----

extern "C" SV *Quon_sv_bless(SV *sv, HV *stash) {
  if (!SvROK(sv) || !SvRV(sv)) Quon_croak("Can't bless non-reference value");
  SV *const referent = SvRV(sv);
  if (SvFLAGS(referent) & (SVs_OBJECT | SVf_READONLY)) {
    if ((SvFLAGS(referent) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
      Quon_sv_force_normal_flags(referent, 0);
    if (SvREADONLY(referent)) Quon_croak("%s", QN_no_modify);
    if (SvOBJECT(referent)) {
      if (SvTYPE(referent) != SVt_PVIO) --QN_sv_objcount;
      SvREFCNT_dec(SvSTASH(referent));
    }
  }
  SvOBJECT_on(referent);
  if (SvTYPE(referent) != SVt_PVIO) {
    ++QN_sv_objcount;
    SvUPGRADE(referent, SVt_PVMG);
  }
  SvSTASH_set(referent, (HV *)SvREFCNT_inc(stash));
  if (QN_amagic_generation && stash && Quon_Gv_AMupdate(stash, false) > 0)
    SvFLAGS_on(referent, SVf_OVERLOAD);
  else if (SvROK(sv))
    SvFLAGS_off(referent, SVf_OVERLOAD);
  if (SvSMAGICAL(referent) && (Quon_mg_find(referent, '~') || Quon_mg_find(referent, 'U'))) Quon_mg_set(referent);
  return sv;
}

extern "C" int Quon_sv_isobject(SV *sv) {
  if (!sv) return 0;
  SvGETMAGIC(sv);
  if (!SvROK(sv) || !SvRV(sv)) return 0;
  return SvOBJECT(SvRV(sv)) ? 1 : 0;
}

extern "C" int Quon_sv_isa(SV *sv, const char *name) {
  if (!sv) return 0;
  SvGETMAGIC(sv);
  if (!SvROK(sv) || !SvRV(sv)) return 0;
  SV *const referent = SvRV(sv);
  if (!SvOBJECT(referent) || !SvSTASH(referent)) return 0;
  const char *hvname = HvNAME_get(SvSTASH(referent));
  return hvname && strcmp(hvname, name) == 0;
}

// ---- Handles and code values ----

extern "C" IO *Quon_sv_2io(SV *sv) {
  for (;;) {
    if (SvTYPE(sv) == SVt_PVIO) return (IO *)sv;
    if (isGV_with_GP(sv)) {
      GV *gv = (GV *)sv;
      IO *io = (SvTYPE(sv) == SVt_PVGV && GvGP(gv)) ? GvIOp(gv) : nullptr;
      if (!io) Quon_croak("Bad filehandle: %s", GvNAME_HEK(gv) ? GvNAME(gv) : "");
      return io;
    }
    if (!SvOK(sv)) Quon_croak(QN_no_usym, "filehandle");
    if (SvROK(sv)) {
      if (!SvRV(sv)) Quon_croak("Bad filehandle: %-p", (void *)sv);
      sv = SvRV(sv);
      continue;
    }
    GV *gv = Quon_gv_fetchsv(sv, 0, SVt_PVIO);
    if (gv && isGV_with_GP(gv) && GvGP(gv) && GvIOp(gv)) return GvIOp(gv);
    Quon_croak("Bad filehandle: %-p", (void *)sv);
  }
}

// Follows the "&{}" overloads of a reference until one returns nothing or
// the same referent.
static SV *S_deref_code_overload(SV *sv) {
  while (SvROK(sv) && SvAMAGIC(sv)) {
    SV *tmp = Quon_amagic_call(sv, &QN_sv_undef, AMG_CV_DEREF, AMCALL_NORIGHT | AMCALL_UNARY);
    if (!tmp) break;
    if (!SvROK(tmp)) Quon_croak("Overloaded dereference did not return a reference");
    const bool same = tmp == sv || SvRV(tmp) == SvRV(sv);
    sv = tmp;
    if (same) break;
  }
  return sv;
}

// Declares a stub sub for the glob so that it can be referred to before
// it is defined.
static CV *S_declare_stub(GV *gv, SV *asked) {
  Quon_push_scope();
  SV *name = Quon_newSV(0);
  Quon_gv_efullname4(name, gv, nullptr, true);
  const I32 floor = Quon_start_subparse(0, 0);
  Quon_newSUB(floor, Quon_newSVOP(OP_CONST, 0, name), nullptr, nullptr);
  Quon_pop_scope();
  if (!GvGP(gv) || !GvCV(gv) || GvCVGEN(gv)) {
    SV *shown = SvOK(asked) ? asked : Quon_newSVpvn_flags("", 0, SVs_TEMP);
    Quon_croak("Unable to create sub named \"%-p\"", (void *)shown);
  }
  return GvCV(gv);
}

extern "C" CV *Quon_sv_2cv(SV *sv, HV **st, GV **gvp, I32 lref) {
  *st = nullptr;
  *gvp = nullptr;
  if (!sv) return nullptr;
  GV *gv = nullptr;
  switch (SvTYPE(sv)) {
    case SVt_PVCV:
      *st = CvSTASH((CV *)sv);
      return (CV *)sv;
    case SVt_PVAV:
    case SVt_PVHV:
      return nullptr;
    default:
      if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv)) {
        gv = (GV *)sv;
      } else if (SvROK(sv)) {
        SvGETMAGIC(sv);
        sv = S_deref_code_overload(sv);
        SV *referent = SvRV(sv);
        if (referent && SvTYPE(referent) == SVt_PVCV) {
          *st = CvSTASH((CV *)referent);
          return (CV *)referent;
        }
        if (!referent || !isGV_with_GP(referent)) Quon_croak("Not a subroutine reference");
        gv = (GV *)referent;
      } else if (isGV_with_GP(sv)) {
        SvGETMAGIC(sv);
        gv = (GV *)sv;
      } else {
        gv = Quon_gv_fetchsv(sv, lref, SVt_PVCV);
      }
  }
  *gvp = gv;
  if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
  GV *const egv = GvEGV(gv) ? GvEGV(gv) : gv;
  *st = GvSTASH(egv);
  if (lref && !(GvCV(gv) && !GvCVGEN(gv))) return S_declare_stub(gv, sv);
  return GvCVGEN(gv) ? nullptr : GvCV(gv);
}

// ---- Taint ----

static MAGIC *S_taint_magic(SV *sv) {
  if (SvTYPE(sv) < SVt_PVMG || !SvMAGIC(sv)) return nullptr;
  return Quon_mg_find(sv, 't');
}

extern "C" bool Quon_sv_tainted(SV *sv) {
  MAGIC *mg = S_taint_magic(sv);
  return mg && (mg->mg_len & 1);
}

extern "C" void Quon_sv_untaint(SV *sv) {
  if (MAGIC *mg = S_taint_magic(sv)) mg->mg_len &= ~1;
}

// ---- The reset operator ----

// Re-arms the package's match-once patterns.
static void S_reset_match_once(HV *stash) {
  MAGIC *mg = SvTYPE(stash) >= SVt_PVMG && SvMAGIC(stash) ? Quon_mg_find((SV *)stash, ':') : nullptr;
  if (!mg || !mg->mg_ptr) return;
  PMOP **pmops = (PMOP **)mg->mg_ptr;
  const size_t count = (size_t)mg->mg_len / sizeof(PMOP *);
  for (size_t i = 0; i < count; ++i)
    if (pmops[i]) pmops[i]->op_pmflags &= ~(U32)PMf_USED;
}

// Empties a package scalar, unless it is read-only or a reference (a
// reference is only dropped). Returns false when the glob's array and
// hash must be left alone.
static bool S_reset_scalar(SV *sv) {
  if (S_thinkfirst(sv)) {
    if (SvROK(sv) && !SvREADONLY(sv)) Quon_sv_unref_flags(sv, 0);
    return false;
  }
  SvOK_off(sv);
  SvOOK_off(sv);
  if (SvTYPE(sv) >= SVt_PV && SvTYPE(sv) != SVt_PVAV && SvTYPE(sv) != SVt_PVHV) {
    SvCUR_set(sv, 0);
    if (SvPVX(sv)) SvPVX(sv)[0] = '\0';
  }
  S_taint_if_tainted(sv);
  return true;
}

static void S_reset_glob(GV *gv) {
  if (!isGV_with_GP(gv) || !GvGP(gv)) return;
  if (GvSV(gv) && !S_reset_scalar(GvSV(gv))) return;
  if (GvAV(gv)) Quon_av_clear(GvAV(gv));
  if (GvHV(gv) && !HvNAME_get(GvHV(gv))) {
    Quon_hv_clear(GvHV(gv));
    if (gv == QN_envgv) Quon_my_clearenv();
  }
}

// Clears the variables of every name whose first byte is marked.
static void S_reset_sweep(HV *stash, const bool marked[256]) {
  HE **buckets = HvARRAY(stash);
  for (STRLEN i = 0; i <= HvMAX(stash); ++i) {
    for (HE *entry = buckets[i]; entry; entry = HeNEXT(entry)) {
      if (!HeKLEN(entry) || !marked[(U8)HeKEY(entry)[0]]) continue;
      SV *value = HeVAL(entry);
      if (value && SvTYPE(value) == SVt_PVGV) S_reset_glob((GV *)value);
    }
  }
}

extern "C" void Quon_sv_reset(const char *s, HV *stash) {
  if (!stash) return;
  if (!*s) {
    S_reset_match_once(stash);
    return;
  }
  if (!HvARRAY(stash)) return;
  bool marked[256];
  memset(marked, 0, sizeof marked);
  while (*s) {
    const U8 first = (U8)*s++;
    U8 last = first;
    if (*s == '-') {
      ++s;
      if (!*s) break;
      last = (U8)*s++;
    }
    for (unsigned c = first; c <= last; ++c) marked[c] = true;
    S_reset_sweep(stash, marked);
  }
}
