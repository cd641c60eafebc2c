// Method lookup by class (with its per-class cache and the AUTOLOAD
// fallback) and the per-class operator overload tables.
#ifndef QUON_GVMETH_H
#define QUON_GVMETH_H

#include "symbol/gv.h"
#include "value/hv.h"

// Overload method codes: AMG_FALLBACK ("()") at 0 up to AMG_DESTROY at 68.
enum amagic_method {
#define AMAGIC(code, ENUM, name) AMG_##ENUM,
#include "symbol/amagic.def"
#undef AMAGIC
  NofAMmeth
};
#define AMAGIC(code, ENUM, name) static_assert(AMG_##ENUM == (code), "amagic.def rows in code order");
#include "symbol/amagic.def"
#undef AMAGIC
static_assert(NofAMmeth == 69, "69 overload method codes");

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

HE *Quon_stash_entry(HV *stash, const char *name, STRLEN len, U32 hash);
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

#include "symbol/mro.h"

// A package table looked up without any code of its own running (no tie,
// no other get or set magic, no rehash, not restricted), so that what it
// holds for a name may be remembered; magic that only rides along (the
// package's overload table) leaves a lookup as it is.
inline bool stash_is_plain(const HV *stash) {
  const U32 f = SvFLAGS(stash);
  if ((f & (SVTYPEMASK | SVs_GMG | SVs_SMG | SVphv_REHASH | SVf_READONLY)) != SVt_PVHV || !HvARRAY(stash))
    return false;
  if (f & SVs_RMG)
    for (const MAGIC *mg = SvMAGIC(stash); mg; mg = mg->mg_moremagic)
      if (mg->mg_type == 'P') return false;
  return true;
}

#endif
