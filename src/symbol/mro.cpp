// Method resolution order: per-stash records, the algorithm registry, the
// depth-first linearisation and cache invalidation after changes to @ISA
// or to a package's subs.
#include "quon.h"
#include "symbol/mro.h"

static AV *S_mro_get_linear_isa_dfs(HV *stash, U32 level);

static const struct mro_alg dfs_alg = {S_mro_get_linear_isa_dfs, "dfs", 3, 0, 0};

// Deeper inheritance than this is taken for a cycle.
static const U32 S_max_isa_depth = 100;

// ---- The record ----

extern "C" struct mro_meta *Quon_mro_meta_init(HV *stash) {
  // Callers pass stashes that have their HashAux record; one without gets
  // it here rather than a write past its buckets.
  if (!SvOOK(stash)) (void)Quon_hv_riter_p(stash);
  struct xpvhv_aux *aux = HvAUX(stash);
  struct mro_meta *meta;
  Newxz(meta, 1, struct mro_meta);
  meta->cache_gen = 1;
  meta->pkg_gen = 1;
  meta->mro_which = &dfs_alg;
  aux->xhv_mro_meta = meta;
  return meta;
}

// Drops every linearisation the record holds, honouring the ownership
// invariant of mro_linear_all / mro_linear_current.
static void S_drop_linearisations(struct mro_meta *meta) {
  if (meta->mro_linear_all) {
    SvREFCNT_dec(meta->mro_linear_all);
    meta->mro_linear_all = nullptr;
  } else if (meta->mro_linear_current) {
    SvREFCNT_dec(meta->mro_linear_current);
  }
  meta->mro_linear_current = nullptr;
}

static void S_drop_isa(struct mro_meta *meta) {
  if (meta->isa) {
    SvREFCNT_dec(meta->isa);
    meta->isa = nullptr;
  }
}

static void S_clear_nextmethod(struct mro_meta *meta) {
  if (meta->mro_nextmethod) Quon_hv_clear(meta->mro_nextmethod);
}

extern "C" void Quon_mro_meta_free(struct mro_meta *meta) {
  if (!meta) return;
  S_drop_linearisations(meta);
  if (meta->mro_nextmethod) SvREFCNT_dec(meta->mro_nextmethod);
  S_drop_isa(meta);
  SvREFCNT_dec(meta->cop_ref);
  Safefree(meta);
}

// A statement must not keep its package alive: the package's subs hold
// their statements, and the pair would never be freed. The statements of
// a package share a weak reference to it, with its name.
extern "C" AV *Quon_stash_cop_ref(HV *stash) {
  (void)Quon_hv_riter_p(stash);  // the record lives in the HashAux
  struct mro_meta *meta = HvMROMETA(stash);
  if (!meta->cop_ref) {
    AV *ref = Quon_newAV();
    // Nothing a script sees turns undefined with this reference, so it
    // does not make freeing at exit observable.
    const auto weakened = QN_sv_weakened;
    Quon_av_push(ref, Quon_sv_rvweaken(Quon_newRV((SV *)stash)));
    QN_sv_weakened = weakened;
    if (const HEK *name = HvNAME_HEK(stash)) Quon_av_push(ref, Quon_newSVhek(name));
    meta->cop_ref = ref;
  }
  return (AV *)SvREFCNT_inc((SV *)meta->cop_ref);
}

// The record of a stash that has a HashAux record, created when missing.
static struct mro_meta *S_meta_of(HV *stash) {
  struct mro_meta *meta = HvAUX(stash)->xhv_mro_meta;
  return meta ? meta : Quon_mro_meta_init(stash);
}

static HEK *S_name_hek(HV *stash) { return HvNAME_HEK(stash); }

// ---- Per-algorithm data ----

static HV *S_new_linear_all(void) {
  HV *hv = Quon_newHV();
  HvMAX(hv) = 1;
  return hv;
}

extern "C" SV *Quon_mro_get_private_data(struct mro_meta *meta, const struct mro_alg *alg) {
  if (!meta->mro_linear_all) return nullptr;
  SV **slot = (SV **)Quon_hv_common(meta->mro_linear_all, nullptr, alg->name, alg->length, alg->kflags, HVACT_SLOT,
                                    nullptr, alg->hash);
  if (!slot) return nullptr;
  if (alg == meta->mro_which) meta->mro_linear_current = (AV *)*slot;
  return *slot;
}

extern "C" SV *Quon_mro_set_private_data(struct mro_meta *meta, const struct mro_alg *alg, SV *data) {
  if (!meta->mro_linear_all) {
    if (alg == meta->mro_which) {
      meta->mro_linear_current = (AV *)data;
      return data;
    }
    meta->mro_linear_all = S_new_linear_all();
    if (meta->mro_linear_current)
      Quon_mro_set_private_data(meta, meta->mro_which, (SV *)meta->mro_linear_current);
  }
  if (alg == meta->mro_which) meta->mro_linear_current = (AV *)data;
  if (!Quon_hv_common(meta->mro_linear_all, nullptr, alg->name, alg->length, alg->kflags, HVACT_STORE, data,
                      alg->hash))
    Quon_croak("panic: hv_store() failed in set_mro_private_data() for '%.*s' %d", (int)alg->length, alg->name,
               (int)alg->kflags);
  return data;
}

// ---- The registry ----

extern "C" void Quon_mro_register(const struct mro_alg *alg) {
  SV *addr = Quon_newSVuv(PTR2UV(alg));
  if (!Quon_hv_common(QN_registered_mros, nullptr, alg->name, alg->length, alg->kflags, HVACT_STORE, addr,
                      alg->hash)) {
    SvREFCNT_dec(addr);
    Quon_croak("panic: hv_store() failed in mro_register() for '%.*s' %d", (int)alg->length, alg->name,
               (int)alg->kflags);
  }
}

extern "C" const struct mro_alg *Quon_mro_get_from_name(SV *name) {
  HE *entry = (HE *)Quon_hv_common(QN_registered_mros, name, nullptr, 0, 0, 0, nullptr, 0);
  if (!entry) return nullptr;
  SV *addr = HeVAL(entry);
  return INT2PTR(const struct mro_alg *, SvUV(addr));
}

// ---- Linearisation ----

extern "C" AV *Quon_mro_get_linear_isa(HV *stash) {
  if (!SvOOK(stash)) Quon_croak("Can't linearize anonymous symbol table");
  struct mro_meta *meta = S_meta_of(stash);
  if (!meta->mro_which) Quon_croak("panic: invalid MRO!");
  return meta->mro_which->resolve(stash, 0);
}

// The @ISA array of a stash when it can be walked, else NULL.
static AV *S_isa_array(HV *stash) {
  SV **slot = (SV **)Quon_hv_common(stash, nullptr, "ISA", 3, 0, HVACT_SLOT, nullptr, 0);
  if (!slot || !isGV_with_GP(*slot)) return nullptr;
  AV *isa = GvAV((GV *)*slot);
  return isa && AvFILLp(isa) >= 0 ? isa : nullptr;
}

// A copy of one name of a linearisation: a shared-key string shares its key.
static SV *S_copy_name(SV *name) {
  if (SvREADONLY(name) && SvFAKE(name) && SvPOK(name) && SvLEN(name) == 0)
    return Quon_newSVhek((const HEK *)(SvPVX_const(name) - HEK_BASESIZE));
  return Quon_newSVsv(name);
}

// result takes a copy of the whole of list after its own first element.
static void S_append_whole(AV *result, AV *list) {
  const SSize_t n = AvFILLp(list) + 1;
  Quon_av_extend(result, n);
  SV **src = AvARRAY(list);
  SV **dst = AvARRAY(result);
  for (SSize_t i = 0; i < n; ++i) dst[i + 1] = S_copy_name(src[i]);
  AvFILLp(result) = n;
}

// Turns the fresh value an lvalue fetch made into a shared-key string of
// its entry's key, so the merge pushes it without copying bytes.
static SV *S_name_from_entry(HV *seen, HE *entry, SV *fresh) {
  HEK *hek = HeKEY_hek(entry);
  if (!HvSHAREKEYS(seen) || (HEK_FLAGS(hek) & (HEKf_WASUTF8 | HEKf_REHASH | HEKf_UNSHARED))) {
    SvREFCNT_dec(fresh);
    return Quon_newSVhek(hek);
  }
  SvUPGRADE(fresh, SVt_PV);
  ++SHARED_HEK_REFCNT(hek);
  SvPV_set(fresh, HEK_KEY(hek));
  SvCUR_set(fresh, (STRLEN)HEK_LEN(hek));
  SvLEN_set(fresh, 0);
  SvFLAGS(fresh) |= SVf_READONLY | SVf_FAKE | SVf_POK | SVp_POK | (HEK_UTF8(hek) ? SVf_UTF8 : 0);
  return fresh;
}

// Adds each name of list not yet in seen, in order.
static void S_merge(AV *result, HV *seen, SV **names, SSize_t n) {
  for (SSize_t i = 0; i < n; ++i) {
    HE *entry = (HE *)Quon_hv_common(seen, names[i], nullptr, 0, HEKf_SHARE, HVACT_LVALUE, nullptr, 0);
    SV *val = HeVAL(entry);
    if (val == &QN_sv_undef) continue;
    HeVAL(entry) = &QN_sv_undef;
    Quon_av_push(result, S_name_from_entry(seen, entry, val));
  }
}

static void S_store_undef(HV *hv, SV *key) {
  Quon_hv_common(hv, key, nullptr, 0, HEKf_SHARE, HVACT_STORE, &QN_sv_undef, 0);
}

// The ancestor hash takes its keys from the shared key table: the names of
// a linearisation are shared-key strings of its entries, and its copies
// share them too.
static HV *S_new_seen(void) {
  HV *seen = (HV *)sv_2mortal((SV *)Quon_newHV());
  Quon_hv_common(seen, nullptr, "UNIVERSAL", 9, HEKf_SHARE, HVACT_STORE, &QN_sv_undef, 0);
  return seen;
}

// Walks @ISA in order, building result and the ancestor hash.
static HV *S_walk_isa(AV *result, AV *isa, U32 level) {
  HV *seen = nullptr;
  SV **elems = AvARRAY(isa);
  const SSize_t count = AvFILLp(isa) + 1;
  for (SSize_t i = 0; i < count; ++i) {
    SV *name = elems[i] ? elems[i] : &QN_sv_undef;
    HV *parent = Quon_gv_stashsv(name, 0);
    AV *list = parent ? S_mro_get_linear_isa_dfs(parent, level + 1) : nullptr;
    if (seen) {
      if (list)
        S_merge(result, seen, AvARRAY(list), AvFILLp(list) + 1);
      else
        S_merge(result, seen, &name, 1);
    } else if (list) {
      seen = (HV *)sv_2mortal((SV *)Quon_newHVhv(S_meta_of(parent)->isa));
      S_append_whole(result, list);
    } else {
      seen = S_new_seen();
      HE *entry = (HE *)Quon_hv_common(seen, name, nullptr, 0, HEKf_SHARE, HVACT_STORE, &QN_sv_undef, 0);
      Quon_av_push(result, Quon_newSVhek(HeKEY_hek(entry)));
    }
  }
  return seen;
}

static AV *S_mro_get_linear_isa_dfs(HV *stash, U32 level) {
  HEK *name = S_name_hek(stash);
  if (!name) Quon_croak("Can't linearize anonymous symbol table");
  if (level > S_max_isa_depth) Quon_croak("Recursive inheritance detected in package '%s'", HEK_KEY(name));
  struct mro_meta *meta = S_meta_of(stash);
  AV *cached = meta->mro_which == &dfs_alg ? meta->mro_linear_current
                                           : (AV *)Quon_mro_get_private_data(meta, &dfs_alg);
  if (cached) return cached;

  AV *result = (AV *)sv_2mortal((SV *)Quon_newAV());
  Quon_av_push(result, Quon_newSVhek(name));
  AV *isa = S_isa_array(stash);
  HV *seen = isa ? S_walk_isa(result, isa, level) : nullptr;
  if (!seen) seen = S_new_seen();
  S_store_undef(seen, AvARRAY(result)[0]);

  // From here on the record holds one reference to each; the mortal one
  // goes with the temporaries.
  SvTEMP_off(seen);
  SvREFCNT_inc_simple_void_NN(seen);
  SvREADONLY_on(seen);
  SvTEMP_off(result);
  SvREFCNT_inc_simple_void_NN(result);
  SvREADONLY_on(result);
  S_drop_isa(meta);
  meta->isa = seen;
  return (AV *)Quon_mro_set_private_data(meta, &dfs_alg, (SV *)result);
}

// ---- Invalidation ----

// The hash of packages that inherit from the named one, or NULL.
static HV *S_isarev_of(HEK *name) {
  if (!QN_isarev) return nullptr;
  SV **slot = (SV **)Quon_hv_common(QN_isarev, nullptr, HEK_KEY(name), (STRLEN)HEK_LEN(name),
                                    HEK_UTF8(name) ? HEKf_UTF8 : 0, HVACT_SLOT, nullptr, 0);
  return slot && SvTYPE(*slot) == SVt_PVHV ? (HV *)*slot : nullptr;
}

// A change is universal when it concerns UNIVERSAL or a package that
// UNIVERSAL inherits from: every class's method cache is then stale.
static bool S_is_universal(HEK *name, HV *isarev) {
  if (HEK_LEN(name) == 9 && memEQ(HEK_KEY(name), "UNIVERSAL", 9)) return true;
  return isarev && Quon_hv_common(isarev, nullptr, "UNIVERSAL", 9, 0, HVACT_EXISTS, nullptr, 0);
}

// Calls visit with the record of every existing package listed in isarev.
template <typename Visit>
static void S_each_subclass(HV *isarev, Visit visit) {
  if (!isarev) return;
  Quon_hv_iterinit(isarev);
  while (HE *entry = Quon_hv_iternext_flags(isarev, 0)) {
    I32 len;
    const char *key = Quon_hv_iterkey(entry, &len);
    HV *sub = Quon_gv_stashpvn(key, (U32)len, 0);
    if (sub) visit(S_meta_of(sub));
  }
}

// Tells every ancestor in the fresh linearisation about this package and
// all of its subclasses.
static void S_record_in_ancestors(HEK *name, HV *isarev, AV *list) {
  SV **elems = AvARRAY(list);
  for (SSize_t i = 1; i <= AvFILLp(list); ++i) {
    HE *entry = (HE *)Quon_hv_common(QN_isarev, elems[i], nullptr, 0, 0, HVACT_LVALUE, nullptr, 0);
    if (!entry) return;  // no map yet (very early set-up or late destruction)
    SV *val = HeVAL(entry);
    SvUPGRADE(val, SVt_PVHV);
    HV *revs = (HV *)val;
    Quon_hv_common(revs, nullptr, HEK_KEY(name), (STRLEN)HEK_LEN(name), HEK_UTF8(name) ? HEKf_UTF8 : 0,
                   HVACT_STORE, &QN_sv_yes, 0);
    if (!isarev) continue;
    Quon_hv_iterinit(isarev);
    while (HE *sub = Quon_hv_iternext_flags(isarev, 0)) {
      I32 len;
      const char *key = Quon_hv_iterkey(sub, &len);
      Quon_hv_common(revs, nullptr, key, (STRLEN)len, HeKUTF8(sub) ? HEKf_UTF8 : 0, HVACT_STORE, &QN_sv_yes, 0);
    }
  }
}

extern "C" void Quon_mro_isa_changed_in(HV *stash) {
  ++QN_method_stamp;
  HEK *name = S_name_hek(stash);
  if (!name) Quon_croak("Can't call mro_isa_changed_in() on anonymous symbol table");
  struct mro_meta *meta = S_meta_of(stash);
  S_drop_linearisations(meta);
  S_drop_isa(meta);
  ++meta->pkg_gen;

  HV *isarev = S_isarev_of(name);
  const bool universal = S_is_universal(name, isarev);
  if (universal)
    ++QN_sub_generation;
  else
    ++meta->cache_gen;
  S_clear_nextmethod(meta);

  S_each_subclass(isarev, [universal](struct mro_meta *sub) {
    S_drop_linearisations(sub);
    if (!universal) ++sub->cache_gen;
    S_clear_nextmethod(sub);
    S_drop_isa(sub);
  });

  AV *list = Quon_mro_get_linear_isa(stash);
  S_record_in_ancestors(name, isarev, list);
}

extern "C" void Quon_mro_method_changed_in(HV *stash) {
  ++QN_method_stamp;
  HEK *name = S_name_hek(stash);
  if (!name) Quon_croak("Can't call mro_method_changed_in() on anonymous symbol table");
  HV *isarev = S_isarev_of(name);
  ++S_meta_of(stash)->pkg_gen;
  if (S_is_universal(name, isarev)) {
    ++QN_sub_generation;
    return;
  }
  // The package's own cache generation stays: its own methods live in its
  // own globs, which the change itself rewrites.
  S_each_subclass(isarev, [](struct mro_meta *sub) {
    ++sub->cache_gen;
    S_clear_nextmethod(sub);
  });
}

// A package entry goes or comes back as a whole (deleted, put back when a
// scope ends): a sub its glob holds is what the package's subclasses may
// have inherited, and stops or starts being found; an @ISA glob changes
// the package's inheritance.
extern "C" void Quon_mro_entry_changed(HV *stash, SV *val) {
  if (!stash || !HvNAME_HEK(stash) || !val || SvTYPE(val) != SVt_PVGV || !isGV_with_GP(val)) return;
  GV *const gv = (GV *)val;
  if (!GvGP(gv)) return;
  if (GvAV(gv) && GvNAME_HEK(gv) && GvNAMELEN(gv) == 3 && memEQ(GvNAME(gv), "ISA", 3))
    Quon_mro_isa_changed_in(stash);
  else if (GvCV(gv) && GvCVGEN(gv) == 0)
    Quon_mro_method_changed_in(stash);
}

extern "C" void Quon_mro_set_mro(struct mro_meta *meta, SV *name) {
  const struct mro_alg *alg = Quon_mro_get_from_name(name);
  if (!alg) Quon_croak("Invalid mro name: '%-p'", (void *)name);
  if (alg == meta->mro_which) return;
  ++QN_method_stamp;
  if (meta->mro_linear_current && !meta->mro_linear_all) {
    // Kept under the old algorithm's name so that switching back is free.
    meta->mro_linear_all = S_new_linear_all();
    Quon_mro_set_private_data(meta, meta->mro_which, (SV *)meta->mro_linear_current);
  }
  meta->mro_which = alg;
  meta->mro_linear_current = nullptr;
  ++meta->cache_gen;
  S_clear_nextmethod(meta);
}

// ---- Native subs and set-up ----

extern "C" void XS_mro_method_changed_in(CV *cv) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + POPMARK;
  if (sp - mark != 1) Quon_croak_xs_usage(cv, "classname");
  SV *classname = mark[1];
  HV *stash = Quon_gv_stashsv(classname, 0);
  if (!stash) Quon_croak("No such class: '%-p'!", (void *)classname);
  Quon_mro_method_changed_in(stash);
  QN_stack_sp = mark;
}

extern "C" void Quon_boot_core_mro(void) {
  Quon_mro_register(&dfs_alg);
  Quon_newXS_flags("mro::method_changed_in", XS_mro_method_changed_in, "mro", "$", 0);
}
