// Method lookup by class (with its per-class cache and the AUTOLOAD
// fallback) and the per-class operator overload tables.
#ifndef QUON_GVMETH_H
#define QUON_GVMETH_H

#include "gv.h"
#include "hv.h"

// Number of operator codes: () at 0 up to DESTROY at 68.
#define NofAMmeth 69

// Call flags of Quon_amagic_call.
#define AMCALL_NORIGHT 0x1
#define AMCALL_NOLEFT 0x2
#define AMCALL_ASSIGN 0x4
#define AMCALL_UNARY 0x8

// OverloadTable flags.
#define AMTf_FILLED 0x1    // at least one slot is set; the slots are valid
#define AMTf_OPERATOR 0x2  // at least one operator method (codes 1-67)

// Fallback settings of a class.
#define AMGfallNEVER 1
#define AMGfallNO 2
#define AMGfallYES 3

// The pointer of a stash's 'c' magic. A table without any method is stored
// short: only the fields before the slots.
struct OverloadTable {
  U32 flags;
  U32 method_generation;    // sub generation + the class's PKG_GEN + CACHE_GEN
  U32 overload_generation;  // QN_amagic_generation at build time
  U32 fallback;
  CV *slots[NofAMmeth];  // one reference each; a glob for DESTROY via AUTOLOAD
};

#define OVERLOAD_TABLE_SHORT_SIZE offsetof(struct OverloadTable, slots)

extern "C" {
extern const char *const QN_AMG_names[NofAMmeth];
extern const U8 QN_AMG_namelens[NofAMmeth];

GV *Quon_gv_fetchmeth(HV *stash, const char *name, STRLEN len, I32 level);
GV *Quon_gv_fetchmeth_autoload(HV *stash, const char *name, STRLEN len, I32 level);
GV *Quon_gv_fetchmethod_flags(HV *stash, const char *name, U32 flags);
GV *Quon_gv_fetchmethod_autoload(HV *stash, const char *name, I32 autoload);
GV *Quon_gv_autoload4(HV *stash, const char *name, STRLEN len, I32 method);

int Quon_Gv_AMupdate(HV *stash, bool destructing);
CV *Quon_gv_handler(HV *stash, I32 code);
int Quon_magic_freeovrld(SV *sv, MAGIC *mg);
SV *Quon_amagic_call(SV *left, SV *right, int code, int flags);
}

#if __has_include("mro.h")
#include "mro.h"
#else
// provisional: owned by the method resolution order
struct mro_alg;
struct mro_meta {
  HV *mro_linear_all;
  AV *mro_linear_current;
  HV *mro_nextmethod;
  U32 cache_gen;
  U32 pkg_gen;
  const struct mro_alg *mro_which;
  HV *isa;
};
#define HvMROMETA_get(stash) (HvAUX(stash)->xhv_mro_meta)
#define HvMROMETA(stash) (HvMROMETA_get(stash) ? HvMROMETA_get(stash) : Quon_mro_meta_init(stash))
#define CACHE_GEN(meta) ((meta)->cache_gen)
#define PKG_GEN(meta) ((meta)->pkg_gen)
extern "C" {
struct mro_meta *Quon_mro_meta_init(HV *stash);
AV *Quon_mro_get_linear_isa(HV *stash);
}
#endif

#endif
