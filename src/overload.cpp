// Per-class overload tables: the subs that serve each operator code,
// resolved through method lookup and attached to the stash as 'c' magic.
// A table stays valid while neither the class's methods nor any overload
// declaration changed; a stale one is replaced whole.
#include "quon.h"

#include <cstring>

extern "C" const char *const QN_AMG_names[NofAMmeth] = {
    "()",     "(${}", "(@{}", "(%{}",  "(*{}", "(&{}",  "(++",  "(--",      "(bool", "(0+",   "(\"\"", "(!",
    "(=",     "(abs", "(neg", "(<>",   "(int", "(<",    "(<=",  "(>",       "(>=",   "(==",   "(!=",   "(lt",
    "(le",    "(gt",  "(ge",  "(eq",   "(ne",  "(nomethod", "(+", "(+=",   "(-",    "(-=",   "(*",    "(*=",
    "(/",     "(/=",  "(%",   "(%=",   "(**",  "(**=",  "(<<",  "(<<=",     "(>>",   "(>>=",  "(&",    "(&=",
    "(|",     "(|=",  "(^",   "(^=",   "(<=>", "(cmp",  "(~",   "(atan2",   "(cos",  "(sin",  "(exp",  "(log",
    "(sqrt",  "(x",   "(x=",  "(.",    "(.=",  "(~~",   "(-X",  "(qr",      "DESTROY",
};

extern "C" const U8 QN_AMG_namelens[NofAMmeth] = {
    2, 4, 4, 4, 4, 4, 3, 3, 5, 3, 3, 2, 2, 4, 4, 3, 4, 2, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 9, 2, 3, 2, 3, 2,
    3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 2, 3, 2, 3, 2, 3, 4, 4, 2, 6, 4, 4, 4, 4, 5, 2, 3, 2, 3, 3, 3, 3, 7,
};

static U32 S_method_generation(HV *stash) {
  struct mro_meta *meta = HvMROMETA(stash);
  return QN_sub_generation + PKG_GEN(meta) + CACHE_GEN(meta);
}

static OverloadTable *S_table_of(HV *stash) {
  MAGIC *mg = Quon_mg_find((SV *)stash, QUON_MAGIC_overload_table);
  return mg ? (OverloadTable *)mg->mg_ptr : nullptr;
}

static bool S_table_current(const OverloadTable *table, U32 gen) {
  return table && table->overload_generation == QN_amagic_generation && table->method_generation == gen;
}

static void S_release_slots(OverloadTable *table) {
  for (int i = 1; i < NofAMmeth; ++i) {
    SV *held = (SV *)table->slots[i];
    table->slots[i] = nullptr;
    if (held) SvREFCNT_dec(held);
  }
}

static bool S_is_overload_placeholder(const CV *cv) {
  const GV *gv = CvGV(cv);
  if (!gv || GvNAMELEN(gv) != 3 || memcmp(GvNAME(gv), "nil", 3) != 0) return false;
  const char *pkg = GvSTASH(gv) ? HvNAME_get(GvSTASH(gv)) : nullptr;
  return pkg && strcmp(pkg, "overload") == 0;
}

// The sub a placeholder stands for: the method named by the found glob's
// scalar. NULL when it cannot be resolved.
static CV *S_resolve_placeholder(HV *stash, GV *gv) {
  SV *namesv = GvSV(gv);
  if (!namesv || !SvPOK(namesv)) return nullptr;
  GV *real = Quon_gv_fetchmethod_autoload(stash, SvPVX(namesv), false);
  if (!real || (SV *)real == &QN_sv_yes || SvTYPE(real) != SVt_PVGV) return nullptr;
  return GvCV(real);
}

[[noreturn]] static void S_croak_unresolved(HV *stash, GV *gv, int code) {
  SV *namesv = GvSV(gv);
  const char *opname = QN_AMG_names[code];
  if (*opname == '(') ++opname;
  Quon_croak("%s method \"%.256s\" overloading \"%s\" in package \"%.256s\"",
             GvCVGEN(gv) ? "Stub found while resolving" : "Can't resolve",
             namesv && SvPOK(namesv) ? SvPVX(namesv) : "???", opname, HvNAME_get(stash));
}

static void S_attach(HV *stash, const OverloadTable *table, bool full) {
  Quon_sv_magic((SV *)stash, nullptr, QUON_MAGIC_overload_table, (const char *)table,
                (I32)(full ? sizeof *table : OVERLOAD_TABLE_SHORT_SIZE));
}

// Fills the slots from first to DESTROY from the class's methods. Returns
// false when a placeholder could not be resolved while destructing (the
// slots are then released); croaks for that otherwise.
static bool S_fill_slots(HV *stash, OverloadTable *table, bool destructing, int first) {
  for (int code = first; code < NofAMmeth; ++code) {
    const char *name = QN_AMG_names[code];
    const STRLEN len = QN_AMG_namelens[code];
    GV *gv = code == DESTROY_amg ? Quon_gv_fetchmeth_autoload(stash, name, len, 0)
                                 : Quon_gv_fetchmeth(stash, name, len, -1);
    if (!gv) continue;
    SV *slot = (SV *)GvCV(gv);
    if (!slot) {
      slot = (SV *)gv;  // DESTROY served by AUTOLOAD: resolved when called
    } else if (S_is_overload_placeholder((CV *)slot)) {
      slot = (SV *)S_resolve_placeholder(stash, gv);
      if (!slot) {
        S_release_slots(table);
        if (destructing) return false;
        S_croak_unresolved(stash, gv, code);
      }
    }
    table->slots[code] = (CV *)SvREFCNT_inc(slot);
    table->flags |= AMTf_FILLED;
    if (code < DESTROY_amg) table->flags |= AMTf_OPERATOR;
  }
  return true;
}

extern "C" int Quon_Gv_AMupdate(HV *stash, bool destructing) {
  const U32 gen = S_method_generation(stash);
  if (OverloadTable *old = S_table_of(stash)) {
    if (S_table_current(old, gen)) return (old->flags & AMTf_OPERATOR) ? 1 : 0;
    Quon_sv_unmagic((SV *)stash, QUON_MAGIC_overload_table);
  }
  OverloadTable table;
  memset(&table, 0, sizeof table);
  table.method_generation = gen;
  table.overload_generation = QN_amagic_generation;
  table.fallback = AMGfallNO;

  GV *marker = Quon_gv_fetchmeth(stash, QN_AMG_names[0], 2, -1);
  if (!marker) {
    // No overloading, but the destructor is still served from the table.
    if (!S_fill_slots(stash, &table, destructing, DESTROY_amg)) return -1;
    S_attach(stash, &table, table.flags & AMTf_FILLED);
    return 0;
  }
  if (SV *setting = GvSV(marker)) {
    if (SvTRUE(setting))
      table.fallback = AMGfallYES;
    else if (SvOK(setting))
      table.fallback = AMGfallNEVER;
  }
  if (!S_fill_slots(stash, &table, destructing, 1)) return -1;
  const bool full = table.flags & AMTf_FILLED;
  S_attach(stash, &table, full);
  return full && (table.flags & AMTf_OPERATOR) ? 1 : 0;
}

extern "C" CV *Quon_gv_handler(HV *stash, I32 code) {
  if (!stash || !HvNAME_get(stash) || code < 0 || code >= NofAMmeth) return nullptr;
  const U32 gen = S_method_generation(stash);
  OverloadTable *table = S_table_of(stash);
  if (!S_table_current(table, gen)) {
    if (Quon_Gv_AMupdate(stash, code == DESTROY_amg) == -1) {
      if (code != DESTROY_amg) return nullptr;
      GV *gv = Quon_gv_fetchmethod_autoload(stash, "DESTROY", true);
      return gv && SvTYPE(gv) == SVt_PVGV ? GvCV(gv) : nullptr;
    }
    table = S_table_of(stash);
  }
  if (!table || !(table->flags & AMTf_FILLED)) return nullptr;
  CV *slot = table->slots[code];
  if (slot && SvTYPE(slot) == SVt_PVGV) {
    // Only a sub may be handed out: an AUTOLOAD that can no longer be found
    // gives no handler.
    GV *gv = Quon_gv_fetchmethod_autoload(stash, QN_AMG_names[code], true);
    return gv && SvTYPE(gv) == SVt_PVGV ? GvCV(gv) : nullptr;
  }
  return slot;
}

extern "C" int Quon_magic_freeovrld(SV *, MAGIC *mg) {
  auto *table = (OverloadTable *)mg->mg_ptr;
  if (table && (table->flags & AMTf_FILLED)) S_release_slots(table);
  return 0;
}
