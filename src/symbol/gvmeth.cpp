// Method lookup by class. A method is searched in the class, then along its
// linearised inheritance list, then in UNIVERSAL. What an inherited lookup
// finds (or fails to find) is cached in the glob of the name in the starting
// class, stamped with the class's cache generation; any change of a sub or
// an inheritance list moves the generation and so retires the entry.
#include "quon.h"

#include <cstring>

static bool S_cv_defined(const CV *cv) { return cv && (CvROOT(cv) || CvXSUB(cv)); }

static bool S_name_is(const char *name, STRLEN len, const char *word) {
  const size_t wlen = strlen(word);
  return len == wlen && memcmp(name, word, len) == 0;
}

// Method lookups fetch names from packages far more often than anything
// else does: in a plain package table (stash_is_plain), a name of bytes is
// looked up here in line; a placeholder or another key with the same hash
// goes to the access routine, which finds the same.
static HE *S_plain_stash_entry(HV *stash, const char *name, STRLEN len, U32 hash) {
  if (!hash) hash = Quon_hash_oaat(QN_hash_seed, name, len);
  for (HE *entry = HvARRAY(stash)[hash & HvMAX(stash)]; entry; entry = HeNEXT(entry)) {
    const HEK *const hek = HeKEY_hek(entry);
    if (HEK_HASH(hek) != hash) continue;
    if (HEK_LEN(hek) == (I32)len && memcmp(HEK_KEY(hek), name, len) == 0 && !HEK_UTF8(hek) &&
        LIKELY(HeVAL(entry) != &QN_sv_placeholder))
      return entry;
    return (HE *)Quon_hv_common(stash, nullptr, name, len, 0, 0, nullptr, hash);
  }
  return nullptr;
}

extern "C" HE *Quon_stash_entry(HV *stash, const char *name, STRLEN len, U32 hash) {
  if (LIKELY(stash_is_plain(stash) && len <= (STRLEN)I32_MAX)) return S_plain_stash_entry(stash, name, len, hash);
  return (HE *)Quon_hv_common(stash, nullptr, name, len, 0, 0, nullptr, hash);
}

// The entry of name in stash as a glob, or NULL when absent (and not added).
static GV *S_stash_glob(HV *stash, const char *name, STRLEN len, bool add) {
  SV **gvp;
  if (stash_is_plain(stash) && len <= (STRLEN)I32_MAX) {
    // Found without the access routine as a rule; only a name to add goes
    // there.
    HE *const he = S_plain_stash_entry(stash, name, len, 0);
    gvp = he ? &HeVAL(he) : add ? Quon_hv_fetch(stash, name, (I32)len, 1) : nullptr;
  } else {
    gvp = Quon_hv_fetch(stash, name, (I32)len, add);
  }
  if (!gvp) return nullptr;
  GV *gv = (GV *)*gvp;
  if (SvTYPE(gv) != SVt_PVGV) Quon_gv_init(gv, stash, name, len, true);
  return gv;
}

static U32 S_cache_generation(HV *stash) { return QN_sub_generation + CACHE_GEN(HvMROMETA(stash)); }

// The linearisation whose tail lists the classes to search after stash. A
// "Pkg::SUPER" stash stands for the parents of Pkg.
static AV *S_search_order(HV *stash) {
  const char *hvname = HvNAME_get(stash);
  const I32 namelen = HvNAMELEN_get(stash);
  if (namelen >= 7 && memcmp(hvname + namelen - 7, "::SUPER", 7) == 0) {
    HV *base = Quon_gv_stashpvn(hvname, (U32)(namelen - 7), GVFETCH_ADD);
    if (base) return Quon_mro_get_linear_isa(base);
  }
  return Quon_mro_get_linear_isa(stash);
}

// The first glob holding an own (uncached) sub of name among the parents.
static GV *S_find_in_parents(HV *stash, const char *name, STRLEN len) {
  AV *linear = S_search_order(stash);
  const SSize_t last = AvFILLp(linear);
  for (SSize_t i = 1; i <= last; ++i) {
    SV *classname = AvARRAY(linear)[i];
    HV *cstash = Quon_gv_stashsv(classname, 0);
    if (!cstash) {
      Quon_ck_warner(packWARN(WARNCAT_28), "Can't locate package %-p for @%s::ISA", (void *)classname,
                     HvNAME_get(stash));
      continue;
    }
    GV *candidate = S_stash_glob(cstash, name, len, false);
    if (candidate && GvCV(candidate) && !GvCVGEN(candidate)) return candidate;
  }
  return nullptr;
}

extern "C" GV *Quon_gv_fetchmeth(HV *stash, const char *name, STRLEN len, I32 level) {
  bool create = level >= 0;
  if (!stash) {
    create = false;
    stash = Quon_gv_stashpvn("UNIVERSAL", 9, 0);
    if (!stash) return nullptr;
  }
  if (!HvNAME_get(stash)) Quon_croak("Can't use anonymous symbol table for method lookup");
  const U32 gen = S_cache_generation(stash);

  GV *topgv = S_stash_glob(stash, name, len, create);
  if (topgv) {
    if (CV *cv = GvCV(topgv)) {
      if (!GvCVGEN(topgv) || GvCVGEN(topgv) == gen) return topgv;
      GvCV(topgv) = nullptr;
      GvCVGEN(topgv) = 0;
      SvREFCNT_dec((SV *)cv);
    } else if (GvCVGEN(topgv) == gen) {
      return nullptr;
    }
  }

  GV *found = S_find_in_parents(stash, name, len);
  if (!found && (level == 0 || level == -1)) found = Quon_gv_fetchmeth(nullptr, name, len, 1);

  const bool cacheable = topgv && GvGP(topgv)->gp_refcnt == 1;
  if (found) {
    CV *cv = GvCV(found);
    if (cacheable && S_cv_defined(cv)) {
      CV *old = GvCV(topgv);
      GvCV(topgv) = (CV *)SvREFCNT_inc((SV *)cv);
      GvCVGEN(topgv) = gen;
      if (old) SvREFCNT_dec((SV *)old);
    }
    return found;
  }
  if (cacheable) GvCVGEN(topgv) = gen;
  return nullptr;
}

extern "C" GV *Quon_gv_fetchmeth_autoload(HV *stash, const char *name, STRLEN len, I32 level) {
  if (GV *gv = Quon_gv_fetchmeth(stash, name, len, level)) return gv;
  if (!stash || S_name_is(name, len, "AUTOLOAD")) return nullptr;
  GV *autogv = Quon_gv_fetchmeth(stash, "AUTOLOAD", 8, 0);
  if (!autogv || !S_cv_defined(GvCV(autogv))) return nullptr;
  if (level < 0) (void)Quon_gv_fetchmeth(stash, name, len, 0);
  SV **gvp = Quon_hv_fetch(stash, name, (I32)len, level >= 0);
  return gvp ? (GV *)*gvp : nullptr;
}

// The stash "Pkg::SUPER" whose @ISA names the current statement's package;
// its lookups search the parents of Pkg.
static HV *S_gv_get_super_pkg(const char *name, STRLEN len) {
  if (HV *stash = Quon_gv_stashpvn(name, (U32)len, 0)) return stash;
  HV *stash = Quon_gv_stashpvn(name, (U32)len, GVFETCH_ADD);
  GV *isagv = S_stash_glob(stash, "ISA", 3, true);
  GvFLAGS(isagv) |= GVf_MULTI;
  AV *superisa = GvAVn(isagv);
  Quon_sv_magic((SV *)superisa, (SV *)isagv, QUON_MAGIC_isa, nullptr, 0);
  HV *curstash = QN_curcop && CopSTASH(QN_curcop) ? CopSTASH(QN_curcop) : QN_defstash;
  if (curstash && HvNAME_HEK(curstash)) Quon_av_push(superisa, Quon_newSVhek(HvNAME_HEK(curstash)));
  return stash;
}

// The last "::" or "'" of name, or NULL; *method receives the text after it.
static const char *S_last_separator(const char *name, const char **method) {
  const char *split = nullptr;
  *method = name;
  for (const char *p = name; *p; ++p) {
    if (*p == '\'') {
      split = p;
      *method = p + 1;
    } else if (p[0] == ':' && p[1] == ':') {
      split = p;
      *method = p + 2;
      ++p;
    }
  }
  return split;
}

static HV *S_qualified_stash(const char *qual, STRLEN qlen) {
  if (S_name_is(qual, qlen, "SUPER")) {
    HV *cur = QN_curcop && CopSTASH(QN_curcop) ? CopSTASH(QN_curcop) : QN_defstash;
    const char *curname = cur && HvNAME_get(cur) ? HvNAME_get(cur) : "main";
    const STRLEN curlen = strlen(curname);
    char local[128];
    if (curlen + 8 > sizeof local) {
      SV *tmp = Quon_sv_2mortal(Quon_newSVpvf("%s::SUPER", curname));
      return S_gv_get_super_pkg(SvPVX(tmp), SvCUR(tmp));
    }
    memcpy(local, curname, curlen);
    memcpy(local + curlen, "::SUPER", 8);
    return S_gv_get_super_pkg(local, curlen + 7);
  }
  HV *stash = Quon_gv_stashpvn(qual, (U32)qlen, 0);
  if (!stash && qlen >= 7 && memcmp(qual + qlen - 7, "::SUPER", 7) == 0 &&
      Quon_gv_stashpvn(qual, (U32)(qlen - 7), 0))
    stash = S_gv_get_super_pkg(qual, qlen);
  return stash;
}

// A stub (declared, not defined) is served by the AUTOLOAD of the package
// that names it.
static GV *S_autoload_for_stub(GV *gv) {
  CV *cv = GvCV(gv);
  if (!cv || S_cv_defined(cv)) return gv;
  GV *stubgv = gv;
  if (!(CvFLAGS(cv) & CVf_ANON) && CvGV(cv) && GvCV(CvGV(cv)) == cv) stubgv = CvGV(cv);
  GV *autogv = Quon_gv_autoload4(GvSTASH(stubgv), GvNAME(stubgv), GvNAMELEN(stubgv), true);
  return autogv ? autogv : gv;
}

extern "C" GV *Quon_gv_fetchmethod_flags(HV *stash, const char *name, U32 flags) {
  HV *ostash = stash;  // the starting class for AUTOLOAD: a stash or a name value
  SV *classname = nullptr;
  if (stash && SvTYPE(stash) < SVt_PVHV) {
    classname = (SV *)stash;
    stash = nullptr;
  }
  const char *method;
  const char *split = S_last_separator(name, &method);
  if (split) {
    stash = S_qualified_stash(name, (STRLEN)(split - name));
    ostash = stash;
  }
  const STRLEN mlen = strlen(method);
  GV *gv = Quon_gv_fetchmeth(stash, method, mlen, 0);
  if (!gv) {
    if (S_name_is(method, mlen, "import") || S_name_is(method, mlen, "unimport")) return (GV *)&QN_sv_yes;
    if (flags & GVFETCH_AUTOLOAD) gv = Quon_gv_autoload4(ostash, method, mlen, true);
    if (!gv && (flags & GVFETCH_CROAK)) {
      if (stash)
        Quon_croak("Can't locate object method \"%s\" via package \"%.*s\"", method, (int)HvNAMELEN_get(stash),
                   HvNAME_get(stash));
      const char *pack = "";
      STRLEN packlen = 0;
      if (split) {
        pack = name;
        packlen = (STRLEN)(split - name);
      } else if (classname) {
        pack = SvPV_const(classname, packlen);
      }
      Quon_croak("Can't locate object method \"%s\" via package \"%.*s\" (perhaps you forgot to load \"%.*s\"?)",
                 method, (int)packlen, pack, (int)packlen, pack);
    }
    return gv;
  }
  if (flags & GVFETCH_AUTOLOAD) gv = S_autoload_for_stub(gv);
  return gv;
}

extern "C" GV *Quon_gv_fetchmethod_autoload(HV *stash, const char *name, I32 autoload) {
  return Quon_gv_fetchmethod_flags(stash, name, autoload ? GVFETCH_AUTOLOAD : 0);
}

// Tells a native AUTOLOAD what was asked for through its own fields: its
// package and its string, which then borrows the name bytes.
static void S_tell_native_autoload(CV *cv, HV *stash, const char *name, STRLEN len) {
  CvSTASH(cv) = stash;
  // A buffer the sub owns would be lost (and the borrowed bytes later freed
  // as if owned), so it is released first.
  if (SvLEN(cv)) {
    Safefree(SvPVX(cv));
    SvLEN_set(cv, 0);
  }
  SvPV_set(cv, (char *)name);
  SvCUR_set(cv, len);
}

static void S_set_autoload_var(CV *cv, GV *autogv, const char *pack, STRLEN packlen, const char *name,
                               STRLEN len) {
  HV *varstash = CvGV(cv) ? GvSTASH(CvGV(cv)) : GvSTASH(autogv);
  if (!varstash) return;
  ENTER;
  GV *vargv = S_stash_glob(varstash, "AUTOLOAD", 8, true);
  LEAVE;
  SV *varsv = GvSVn(vargv);
  Quon_sv_setpvn(varsv, pack, packlen);
  sv_catpvn(varsv, "::", 2);
  sv_catpvn(varsv, name, len);
}

extern "C" GV *Quon_gv_autoload4(HV *stash, const char *name, STRLEN len, I32 method) {
  if (S_name_is(name, len, "AUTOLOAD")) return nullptr;
  const char *pack = "";
  STRLEN packlen = 0;
  if (stash && SvTYPE(stash) < SVt_PVHV) {
    pack = SvPV_const((SV *)stash, packlen);
    stash = nullptr;
  } else if (stash && HvNAME_get(stash)) {
    pack = HvNAME_get(stash);
    packlen = (STRLEN)HvNAMELEN_get(stash);
  }
  GV *gv = Quon_gv_fetchmeth(stash, "AUTOLOAD", 8, 0);
  if (!gv) return nullptr;
  CV *cv = GvCV(gv);
  if (!S_cv_defined(cv)) return nullptr;
  if (!method && (GvCVGEN(gv) || GvSTASH(gv) != stash))
    Quon_ck_warner_d(packWARN(WARNCAT_02), "Use of inherited AUTOLOAD for non-method %s::%.*s() is deprecated",
                     pack, (int)len, name);
  if (CvISXSUB(cv))
    S_tell_native_autoload(cv, stash, name, len);
  else
    S_set_autoload_var(cv, gv, pack, packlen, name, len);
  return gv;
}
