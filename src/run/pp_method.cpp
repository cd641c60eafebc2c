// The method ops: turn the invocant into a package and find the code value
// that the following sub call runs.
#include "quon.h"
#include "symbol/mro.h"
#include "value/internal.h"

#include <cstring>

// The invocant: the first argument above the call's mark.
static inline SV **S_invocant_slot(void) { return QN_stack_base + TOPMARK + 1; }

static bool S_can_start_class_name(SV *sv, const char *name) {
  const U8 c = (U8)name[0];
  if (c >= 0xC0 && c <= 0xFD && SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & 0x8)))
    return Quon_is_utf8_idcont((const U8 *)name) && !Quon_is_utf8_digit((const U8 *)name);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The package's entry for a method name that is a shared key (hash its
// hash).
static HE *S_stash_entry(HV *stash, SV *meth, U32 hash) {
  if (LIKELY((SvFLAGS(meth) & (SVf_POK | SVf_UTF8 | SVs_GMG)) == SVf_POK))
    return Quon_stash_entry(stash, SvPVX_const(meth), SvCUR(meth), hash);
  return (HE *)Quon_hv_common(stash, meth, nullptr, 0, 0, 0, nullptr, hash);
}

// A code value cached in the package's glob for the name, when current.
static SV *S_cached_method(HV *stash, SV *meth, U32 hash) {
  HE *const he = S_stash_entry(stash, meth, hash);
  if (!he) return nullptr;
  GV *const gv = (GV *)HeVAL(he);
  if (!gv || !isGV_with_GP(gv) || !GvCV(gv)) return nullptr;
  const U32 gen = GvCVGEN(gv);
  if (gen == 0 || gen == QN_sub_generation + CACHE_GEN(HvMROMETA(stash))) return (SV *)GvCV(gv);
  return nullptr;
}

// A method name computed at run time finds the package's cached code as a
// constant name does, when it is a plain name: one with a package part,
// or with a NUL byte (where the lookup's name ends), is the resolver's.
static SV *S_cached_computed(HV *stash, SV *meth) {
  if ((SvFLAGS(meth) & (SVf_POK | SVf_UTF8 | SVs_GMG)) != SVf_POK) return nullptr;
  const char *const name = SvPVX_const(meth);
  const STRLEN len = SvCUR(meth);
  for (STRLEN i = 0; i < len; ++i)
    if (name[i] == ':' || name[i] == '\'' || name[i] == '\0') return nullptr;
  if (len == 0) return nullptr;
  return S_cached_method(stash, meth, Quon_hash_oaat(QN_hash_seed, name, len));
}

// The hash of a method name that is a shared key, else 0.
static inline U32 S_shared_name_hash(const SV *meth) {
  return SvPOK(meth) && SvREADONLY(meth) && SvFAKE(meth) && SvLEN(meth) == 0
             ? HEK_HASH((const struct hek *)(SvPVX_const(meth) - HEK_BASESIZE))
             : 0;
}

// What the method op's call site remembers for the class, when it is still
// what the name resolves to: the same class as last time, and nothing
// since that could change it.
static inline SV *S_site_memory(HV *stash, U32 stamp) {
  const METHOP *const site = cMETHOPx(QN_op);
  if (site->op_cache_stash == stash && site->op_cache_stamp == stamp && stash_is_plain(stash))
    return (SV *)site->op_cache_cv;
  return nullptr;
}

// The class-name cache holds what names resolved to since the last change
// to any package entry: an entry replaced or gone (even one whose old glob
// lives on elsewhere) empties it, so that a class-method call finds the
// package that bless and can find.
static U32 S_class_cache_stamp;

static HV *S_cached_class(SV *name) {
  HV *const cache = QN_stashcache;
  if (UNLIKELY(S_class_cache_stamp != QN_method_stamp)) {
    if (HvKEYS_RAW(cache)) Quon_hv_clear(cache);
    S_class_cache_stamp = QN_method_stamp;
    return nullptr;
  }
  HE *const he = (HE *)Quon_hv_common(cache, name, nullptr, 0, 0, 0, nullptr, 0);
  return he ? INT2PTR(HV *, SvIV(HeVAL(he))) : nullptr;
}

// The call site's memory of the classes before its last one, for a site
// that sees objects of several classes: what it holds for the class while
// the stamp is the one it was filled at.
static SV *S_site_earlier_class(HV *stash, U32 stamp) {
  const METHOP *const site = cMETHOPx(QN_op);
  if (site->op_cache_stamp != stamp || !stash_is_plain(stash)) return nullptr;
  for (int i = 0; i < METHOP_MORE_CLASSES; i++)
    if (site->op_cache_more_stash[i] == stash) return (SV *)site->op_cache_more_cv[i];
  return nullptr;
}

// The call site remembers code for a class as its last one; the classes
// it remembered move down one place while the stamp has not moved, else
// they are forgotten.
static void S_remember_at_site(HV *stash, CV *cv, U32 stamp, bool class_cached) {
  METHOP *const site = cMETHOPx(QN_op);
  if (site->op_cache_stamp == stamp && site->op_cache_stash) {
    for (int i = METHOP_MORE_CLASSES - 1; i > 0; i--) {
      site->op_cache_more_stash[i] = site->op_cache_more_stash[i - 1];
      site->op_cache_more_cv[i] = site->op_cache_more_cv[i - 1];
    }
    site->op_cache_more_stash[0] = site->op_cache_stash;
    site->op_cache_more_cv[0] = site->op_cache_cv;
  } else {
    for (int i = 0; i < METHOP_MORE_CLASSES; i++) {
      site->op_cache_more_stash[i] = nullptr;
      site->op_cache_more_cv[i] = nullptr;
    }
  }
  site->op_cache_stash = stash;
  site->op_cache_cv = cv;
  site->op_cache_stamp = stamp;
  site->op_cache_class = class_cached;
}

static bool S_is_own_name(HV *stash, const char *name, STRLEN len) {
  const HEK *const own = HvNAME_HEK(stash);
  return own && (STRLEN)HEK_LEN(own) == len && !HEK_UTF8(own) && memcmp(HEK_KEY(own), name, len) == 0;
}

// A class name at a call site that remembers what that name resolved to
// through the class-name cache: the cache still maps it so while nothing
// has moved the stamp (every entry leaving the cache moves it), and the
// cache maps a package only under its own name.
static inline SV *S_site_class_memory(SV *sv, const char *name, STRLEN len) {
  const METHOP *const site = cMETHOPx(QN_op);
  if (!site->op_cache_class || site->op_cache_stamp != QN_sub_generation + QN_method_stamp || SvUTF8(sv))
    return nullptr;
  HV *const stash = site->op_cache_stash;
  if (!S_is_own_name(stash, name, len) || !stash_is_plain(stash)) return nullptr;
  return (SV *)site->op_cache_cv;
}

// named: the method op names the method (its name is meth), and the call
// site remembers what a name that is a shared key resolved to.
[[gnu::always_inline]] static inline SV *S_method_common(SV *meth, bool named) {
  SV **const slot = S_invocant_slot();
  SV *sv = slot <= QN_stack_sp ? *slot : nullptr;
  if (!sv) Quon_croak("Can't call method \"%-p\" on an undefined value", meth);
  SvGETMAGIC(sv);
  if (SvGMAGICAL(sv)) {
    // A tied or magical invocant is fetched once: the value fetched is the
    // invocant from here on, so that looking its name up cannot fetch again
    // (and free the text being looked at) and the method sees that value.
    SV *const fetched = Quon_sv_newmortal();
    Quon_sv_setsv_flags(fetched, sv, 0);
    *slot = sv = fetched;
  }
  HV *stash = nullptr;
  SV *ob = nullptr;
  bool class_cached = false;  // stash is what the class-name cache holds for the name
  const char *name = nullptr;
  STRLEN len = 0;
  if (SvROK(sv)) {
    ob = SvRV(sv);
  } else {
    name = SvOK(sv) ? SvPV_nomg(sv, len) : nullptr;
    if (named && name)
      if (SV *const cv = S_site_class_memory(sv, name, len)) return cv;
    if (name && QN_stashcache) stash = S_cached_class(sv);
    class_cached = stash != nullptr;
    if (!stash && name) {
      GV *const iogv = Quon_gv_fetchsv(sv, 0, SVt_PVIO);
      if (iogv && isGV_with_GP(iogv) && GvIOp(iogv)) {
        *slot = sv = Quon_sv_2mortal(Quon_newRV((SV *)iogv));
        ob = (SV *)GvIOp(iogv);
      }
    }
    if (!stash && !ob) {
      if (!name || !len || !S_can_start_class_name(sv, name))
        Quon_croak("Can't call method \"%-p\" %s", meth,
                   SvOK(sv) ? "without a package or object reference" : "on an undefined value");
      stash = Quon_gv_stashpvn(name, (U32)len, 0);
      // Remembered only under the package's own name: that is the name its
      // entry is dropped by when the package goes, so that it cannot outlive
      // the package (an alias such as "main::Pkg" or a glob assigned over
      // would stay behind).
      if (stash && QN_stashcache && S_is_own_name(stash, name, len) && !SvUTF8(sv)) {
        Quon_hv_common_key_len(QN_stashcache, name, (I32)len, HVACT_STORE, Quon_newSViv(PTR2IV(stash)), 0);
        // Kept by the cache only if the lookup moved nothing.
        class_cached = S_class_cache_stamp == QN_method_stamp;
      }
    }
  }
  if (ob) {
    if (!SvOBJECT(ob)) {
      if (isGV_with_GP(ob) && GvIOp((GV *)ob) && SvOBJECT((SV *)GvIOp((GV *)ob))) {
        ob = (SV *)GvIOp((GV *)ob);
      } else {
        const bool does = (SvFLAGS(meth) & (SVp_SCREAM | SVp_POK)) == (SVp_SCREAM | SVp_POK) && SvCUR(meth) == 3 &&
                          memcmp(SvPVX(meth), "isa", 3) == 0;
        Quon_croak("Can't call method \"%s\" on unblessed reference", does ? "DOES" : SvPV_nolen(meth));
      }
    }
    stash = SvSTASH(ob);
  }
  if (named && stash) {
    // The call site's own memory first: the same class as last time, and
    // nothing since that could change what the name resolves to (only a
    // name that is a shared key is remembered, so its hash is needed only
    // when the memory does not serve).
    METHOP *const site = cMETHOPx(QN_op);
    const U32 stamp = QN_sub_generation + QN_method_stamp;
    if (SV *const cv = S_site_memory(stash, stamp)) {
      if (class_cached) site->op_cache_class = 1;
      return cv;
    }
    const U32 hash = S_shared_name_hash(meth);
    if (!hash) {
      // Not remembered: looked up as a name.
    } else if (SV *const cv = S_site_earlier_class(stash, stamp)) {
      return cv;
    } else if (SV *cv = S_cached_method(stash, meth, hash)) {
      if (stash_is_plain(stash)) S_remember_at_site(stash, (CV *)cv, stamp, class_cached);
      return cv;
    }
  }
  if (!named && stash) {
    if (SV *const cv = S_cached_computed(stash, meth)) return cv;
  }
  GV *const gv =
      Quon_gv_fetchmethod_flags(stash ? stash : (HV *)sv, SvPV_nolen(meth), GVFETCH_AUTOLOAD | GVFETCH_CROAK);
  if (gv && isGV_with_GP(gv)) return (SV *)GvCV(gv);
  return (SV *)gv;
}

extern "C" OP *Quon_pp_method(void) {
  SV **const sp = QN_stack_sp;
  SV *const sv = *sp;
  if (SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVCV) {
    *sp = SvRV(sv);
    return NORMAL;
  }
  SV *const cv = S_method_common(sv, false);
  *QN_stack_sp = cv;
  return NORMAL;
}

[[gnu::noinline]] static OP *S_method_named_general(void) {
  SV *const meth = cSVOPx(QN_op)->op_sv;
  SV *const cv = S_method_common(meth, true);
  SV **sp = stack_extend(QN_stack_sp, 1);
  *++sp = cv;
  QN_stack_sp = sp;
  return NORMAL;
}

// The usual call first, as a step that calls nothing: an object (a plain
// reference to a blessed value) whose class the call site remembers, with
// room on the stack; S_method_common's steps for it.
extern "C" OP *Quon_pp_method_named(void) {
  SV **const slot = S_invocant_slot();
  SV **const sp = QN_stack_sp;
  if (LIKELY(slot <= sp && QN_stack_max - sp >= 1)) {
    SV *const sv = *slot;
    if (sv && (SvFLAGS(sv) & (SVf_ROK | SVs_GMG)) == SVf_ROK && SvOBJECT(SvRV(sv))) {
      HV *const stash = SvSTASH(SvRV(sv));
      if (SV *const cv = stash ? S_site_memory(stash, QN_sub_generation + QN_method_stamp) : nullptr) {
        sp[1] = cv;
        QN_stack_sp = sp + 1;
        return NORMAL;
      }
    }
  }
  return S_method_named_general();
}
