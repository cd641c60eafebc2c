// Method resolution order: the per-package record that caches a class's
// linearised inheritance list and ancestor set, the registry of
// linearisation algorithms, and the invalidation entry points that keep
// method caches and overload tables current.
#ifndef QUON_MRO_H
#define QUON_MRO_H

#include "value/hv.h"

// One linearisation algorithm, registered under its name.
struct mro_alg {
  AV *(*resolve)(HV *stash, U32 level);  // level 0 from Quon_mro_get_linear_isa
  const char *name;                      // the registry key
  U16 length;
  U16 kflags;  // key flags of the name (HEKf_UTF8 ...)
  U32 hash;    // precomputed hash of the name, 0 = computed on use
};

// The method-resolution record of one stash, hung off its HashAux record.
// Invariant: while mro_linear_all is NULL, mro_linear_current is owned by
// the record; once it exists it owns every linearisation, and
// mro_linear_current borrows the entry of mro_which.
struct mro_meta {
  HV *mro_linear_all;       // algorithm name -> linearisation, or NULL
  AV *mro_linear_current;   // linearisation of mro_which, or NULL
  HV *mro_nextmethod;       // next-method cache, filled by the c3 module
  U32 cache_gen;            // moves when this package's method caches go stale
  U32 pkg_gen;              // moves on every change of own methods or @ISA
  const struct mro_alg *mro_which;
  HV *isa;  // ancestors, own name and "UNIVERSAL" -> QN_sv_undef; read-only
  AV *cop_ref;  // what the package's statements hold of it, or NULL
};

#define HvMROMETA_get(stash) (HvAUX(stash)->xhv_mro_meta)
// The stash's record, created on first use; the stash must have a HashAux.
#define HvMROMETA(stash) (HvMROMETA_get(stash) ? HvMROMETA_get(stash) : Quon_mro_meta_init(stash))

#define MRO_LINEAR_ALL(meta) ((meta)->mro_linear_all)
#define MRO_LINEAR_CURRENT(meta) ((meta)->mro_linear_current)
#define MRO_NEXTMETHOD(meta) ((meta)->mro_nextmethod)
#define CACHE_GEN(meta) ((meta)->cache_gen)
#define PKG_GEN(meta) ((meta)->pkg_gen)
#define MRO_WHICH(meta) ((meta)->mro_which)
#define MRO_ISA(meta) ((meta)->isa)

extern "C" {
struct mro_meta *Quon_mro_meta_init(HV *stash);
void Quon_mro_meta_free(struct mro_meta *meta);
AV *Quon_stash_cop_ref(HV *stash);
SV *Quon_mro_get_private_data(struct mro_meta *meta, const struct mro_alg *alg);
SV *Quon_mro_set_private_data(struct mro_meta *meta, const struct mro_alg *alg, SV *data);
void Quon_mro_register(const struct mro_alg *alg);
const struct mro_alg *Quon_mro_get_from_name(SV *name);
AV *Quon_mro_get_linear_isa(HV *stash);
void Quon_mro_isa_changed_in(HV *stash);
void Quon_mro_method_changed_in(HV *stash);
void Quon_mro_entry_changed(HV *stash, SV *val);
void Quon_mro_set_mro(struct mro_meta *meta, SV *name);
void Quon_boot_core_mro(void);
void XS_mro_method_changed_in(CV *cv);
}

#endif
