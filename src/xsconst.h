// The constant mechanisms that extensions share, the status result of a
// system call, and the result helpers of native subs. Include after
// quon.h and xsub.h.
//
// Two ways to hand a script the platform's symbolic constants:
//
// 1. Proxy constants, installed once at boot into the package's symbol
//    table. A defined name becomes a symbol-table entry holding a reference
//    to a read-only value (the core makes the real constant sub when code
//    first names it); a name the platform lacks is declared as a body-less
//    sub and recorded in the package's missing-names hash, so a call
//    reaches the script half's AUTOLOAD, which asks the native sub
//    `constant` for the error text.
//
//      static const XsProxyTables tables = {xsc_iv, xsc_nv, xsc_uv, xsc_pv, xsc_yes, xsc_missing};
//      XSCONST_PROXY_SUB(XS_Fcntl_constant, "Fcntl")        // the native sub
//      ...in boot: Quon_newXS("Fcntl::constant", XS_Fcntl_constant, file);
//                  HV *symtab = xsconst_install("Fcntl", tables);
//                  xsconst_add_symbol("Fcntl", symtab, "NAME", 4, value); // computed ones
//                  ++QN_sub_generation;
//
// 2. Lookup constants: one native sub answers a name at a time, with
//    (undef, value), or one error text for a name that is not found, not
//    defined on this platform, or of an unexpected kind.
//
//      XSCONST_LOOKUP_SUB(XS_IPC__SysV__constant, "IPC::SysV", xsc_lookup)
//    or, when some values are computed at lookup time, a routine of the form
//      static int my_lookup(const char *name, STRLEN len, IV *value);
//    built on xsconst_lookup(), passed to xsconst_lookup_answer().
//
// The tables come from tools/gen-xsconst.py, which the build runs over the
// extension's constants list (quon_extension(... CONSTANTS <list>)): it
// asks this machine's compiler which names exist and writes
// "xsconst_tables.h", in which every defined name's value is the symbol
// itself, so the compiler sees the real macros. Each table ends with a
// record whose name is null; the lookup table is sorted by length, then
// bytes, and has xsc_lookup_count entries.
#ifndef QUON_XSCONST_H
#define QUON_XSCONST_H

#include <cstring>

#include "quon.h"
#include "xsub.h"

// ---- Records ----

struct XsConstIV {
  const char *name;
  I32 len;
  IV value;
};
struct XsConstNV {
  const char *name;
  I32 len;
  NV value;
};
struct XsConstUV {
  const char *name;
  I32 len;
  UV value;
};
struct XsConstPV {
  const char *name;
  I32 len;
  const char *value;
};
// A name without a value: the true table (each is QN_sv_yes) and the
// missing table.
struct XsConstName {
  const char *name;
  I32 len;
};

// What a module installs; a table it does not have is null.
struct XsProxyTables {
  const XsConstIV *iv;
  const XsConstNV *nv;
  const XsConstUV *uv;
  const XsConstPV *pv;
  const XsConstName *yes;
  const XsConstName *missing;
};

// Lookup results.
enum { XSCONST_NOTFOUND = 1, XSCONST_NOTDEF = 2, XSCONST_IV = 3 };

struct XsLookupEntry {
  const char *name;
  I32 len;
  int kind;  // XSCONST_NOTDEF or XSCONST_IV
  IV value;
};

// ---- Status result ----

// A system call's integer result as scripts see it: -1 is undef, 0 is
// "0 but true" (true, and 0 as a number), anything else that integer.
// Always a new mortal; errno is left as the call set it.
static inline SV *xs_status_result(IV rc) {
  if (rc == -1) return Quon_sv_newmortal();
  if (rc == 0) return Quon_sv_2mortal(Quon_newSVpvn("0 but true", 10));
  return Quon_sv_2mortal(Quon_newSViv(rc));
}

// ---- Results in the call's target ----

// One integer or floating result in the calling op's target (else a new
// mortal), its set-magic run; returns from the native sub.
#define XSRETURN_TARG_IV(v)          \
  do {                               \
    SV *const t_ = Quon_xs_target(); \
    Quon_sv_setiv(t_, (IV)(v));      \
    SvSETMAGIC(t_);                  \
    ST(0) = t_;                      \
    XSRETURN(1);                     \
  } while (0)
#define XSRETURN_TARG_NV(v)          \
  do {                               \
    SV *const t_ = Quon_xs_target(); \
    Quon_sv_setnv(t_, (NV)(v));      \
    SvSETMAGIC(t_);                  \
    ST(0) = t_;                      \
    XSRETURN(1);                     \
  } while (0)
// A status result (see xs_status_result); returns from the native sub.
#define XSRETURN_STATUS(rc)               \
  do {                                    \
    ST(0) = xs_status_result((IV)(rc));   \
    XSRETURN(1);                          \
  } while (0)

// Room for n results from ST(0) on (the stack may move; ST() follows it).
#define XS_RESERVE(n)            \
  do {                           \
    sp = QN_stack_base + ax - 1; \
    EXTEND(sp, (n));             \
  } while (0)

// Whether the call is in list context (void counts as scalar).
static inline bool xs_want_list(void) {
  const U8 want = QN_op ? (QN_op->op_flags & OPf_WANT) : 0;
  if (want) return want == OPf_WANT_LIST;
  return Quon_dowantarray() == G_ARRAY;
}

// ---- Proxy constants ----

[[noreturn]] static inline void S_xsconst_cannot_add(const char *package, const char *name) {
  Quon_croak("Couldn't add key '%s' to %%%s::", name, package);
}

// The entry `name` of symtab, created when absent.
static inline SV *S_xsconst_entry(const char *package, HV *symtab, const char *name, I32 len) {
  SV **const svp = (SV **)Quon_hv_common_key_len(symtab, name, len, HVACT_SLOT | HVACT_LVALUE, nullptr, 0);
  if (!svp || !*svp) S_xsconst_cannot_add(package, name);
  return *svp;
}

// Makes `entry` hold a reference to target (it takes over one count).
static inline void S_xsconst_store_ref(SV *entry, SV *target) {
  if (SvTYPE(entry) < SVt_IV) Quon_sv_upgrade(entry, SVt_IV);
  SvRV_set(entry, target);
  SvROK_on(entry);
}

// A value already declared at the entry: a defined value (a binding's
// bound value) or a glob.
static inline bool S_xsconst_taken(SV *entry) {
  SV *const seen = SvTYPE(entry) == SVt_BIND && SvRV(entry) ? SvRV(entry) : entry;
  return SvTYPE(entry) == SVt_PVGV || SvOK(seen);
}

// Installs one constant, taking over one reference of value: a proxy
// entry when the name is free, else a real constant sub.
static inline void xsconst_add_symbol(const char *package, HV *symtab, const char *name, I32 len, SV *value) {
  SV *const entry = S_xsconst_entry(package, symtab, name, len);
  if (S_xsconst_taken(entry)) {
    Quon_newCONSTSUB(symtab, name, value);
    return;
  }
  S_xsconst_store_ref(entry, value);
  SvREADONLY_on(value);
}

// The package's hash of missing names, under its package name in
// %QuonExt::Constant::ProxySubs::Missing; created on first use.
static inline HV *xsconst_missing_hash(const char *package) {
  HV *const all = Quon_get_hv("QuonExt::Constant::ProxySubs::Missing", 2);
  if (!all) return nullptr;
  SV **const svp =
      (SV **)Quon_hv_common_key_len(all, package, (I32)strlen(package), HVACT_SLOT | HVACT_LVALUE, nullptr, 0);
  if (!svp || !*svp) return nullptr;
  if (SvROK(*svp)) return (HV *)SvRV(*svp);
  HV *const missing = (HV *)Quon_newSV_type(SVt_PVHV);
  S_xsconst_store_ref(*svp, (SV *)missing);
  return missing;
}

// Declares one missing name as a body-less sub and records it.
static inline void S_xsconst_add_missing(const char *package, HV *symtab, HV *missing, const XsConstName &m) {
  SV *const entry = S_xsconst_entry(package, symtab, m.name, m.len);
  if (!S_xsconst_taken(entry)) {
    Quon_sv_setpvn(entry, "", 0);
  } else if (!(SvPOK(entry) && SvCUR(entry) == 0 && SvTYPE(entry) != SVt_PVGV)) {
    // Something was there before: leave a sub with no body so that calls
    // reach AUTOLOAD.
    CV *const cv = Quon_newCONSTSUB(symtab, m.name, &QN_sv_yes);
    SvREFCNT_dec(CvXSUBANY(cv).any_sv);
    // Without its native-entry mark too, nothing jumps to the cleared entry:
    // every call finds a sub without a body.
    CvFLAGS(cv) &= ~(U32)(CVf_CONST | CVf_ISXSUB);
    CvXSUB(cv) = nullptr;
    CvXSUBANY(cv).any_ptr = nullptr;
  }
  if (!missing || !Quon_hv_common_key_len(missing, m.name, m.len, HVACT_STORE | HVACT_SLOT, &QN_sv_yes, 0))
    Quon_croak("Couldn't add key '%s' to missing_hash", m.name);
}

// Installs every table of t into "<package>::", in the order integer,
// number, unsigned, string, true, missing; returns the symbol table for
// the module's computed constants. The caller bumps QN_sub_generation
// once it has added those.
static inline HV *xsconst_install(const char *package, const XsProxyTables &t) {
  const size_t plen = strlen(package);
  char *const stashname = (char *)Quon_safesysmalloc(plen + 3);
  memcpy(stashname, package, plen);
  memcpy(stashname + plen, "::", 3);
  HV *const symtab = Quon_get_hv(stashname, 1);
  Quon_safesysfree(stashname);
  HV *const missing = xsconst_missing_hash(package);
  for (const XsConstIV *c = t.iv; c && c->name; ++c)
    xsconst_add_symbol(package, symtab, c->name, c->len, Quon_newSViv(c->value));
  for (const XsConstNV *c = t.nv; c && c->name; ++c)
    xsconst_add_symbol(package, symtab, c->name, c->len, Quon_newSVnv(c->value));
  for (const XsConstUV *c = t.uv; c && c->name; ++c)
    xsconst_add_symbol(package, symtab, c->name, c->len, Quon_newSVuv(c->value));
  for (const XsConstPV *c = t.pv; c && c->name; ++c)
    xsconst_add_symbol(package, symtab, c->name, c->len, Quon_newSVpv(c->value, 0));
  for (const XsConstName *c = t.yes; c && c->name; ++c)
    xsconst_add_symbol(package, symtab, c->name, c->len, &QN_sv_yes);
  for (const XsConstName *c = t.missing; c && c->name; ++c) S_xsconst_add_missing(package, symtab, missing, *c);
  return symtab;
}

// The body of a proxy module's `constant`: one argument, one error text.
static inline void xsconst_proxy_answer(CV *cv, const char *package) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const arg = ST(0);
  STRLEN len;
  const char *const s = SvPV(arg, len);
  HV *const missing = xsconst_missing_hash(package);
  const I32 klen = SvUTF8(arg) ? -(I32)len : (I32)len;
  const bool is_missing = missing && Quon_hv_common_key_len(missing, s, klen, HVACT_EXISTS, nullptr, 0);
  ST(0) = Quon_sv_2mortal(is_missing
                              ? Quon_newSVpvf("Your vendor has not defined %s macro %-p, used", package, (void *)arg)
                              : Quon_newSVpvf("%-p is not a valid %s macro", (void *)arg, package));
  XSRETURN(1);
}

#define XSCONST_PROXY_SUB(xsname, package) \
  extern "C" void xsname(CV *cv) { xsconst_proxy_answer(cv, package); }

// ---- Lookup constants ----

// An exact match of all len bytes against a table sorted by (len, bytes);
// returns the entry or null.
static inline const XsLookupEntry *xsconst_find(const XsLookupEntry *table, size_t count, const char *name,
                                                 STRLEN len) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const XsLookupEntry &e = table[mid];
    int cmp = (STRLEN)e.len < len ? -1 : (STRLEN)e.len > len ? 1 : memcmp(e.name, name, len);
    if (cmp == 0) return &e;
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// The result code for name, with *value set for XSCONST_IV.
static inline int xsconst_lookup(const XsLookupEntry *table, size_t count, const char *name, STRLEN len,
                                 IV *value) {
  const XsLookupEntry *const e = xsconst_find(table, count, name, len);
  if (!e) return XSCONST_NOTFOUND;
  if (e->kind == XSCONST_IV) *value = e->value;
  return e->kind;
}

typedef int (*XsLookupFn)(const char *name, STRLEN len, IV *value);

// The body of a lookup module's constant sub.
static inline void xsconst_lookup_answer(CV *cv, const char *module, XsLookupFn lookup) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const arg = ST(0);
  STRLEN len;
  const char *const s = SvPV(arg, len);
  SV *const name = Quon_sv_2mortal(Quon_newSVpvn(s, len));
  if (SvUTF8(arg)) SvUTF8_on(name);
  IV value = 0;
  const int kind = lookup(s, len, &value);
  switch (kind) {
    case XSCONST_NOTFOUND:
      ST(0) = Quon_sv_2mortal(Quon_newSVpvf("%-p is not a valid %s macro", (void *)name, module));
      XSRETURN(1);
    case XSCONST_NOTDEF:
      ST(0) = Quon_sv_2mortal(Quon_newSVpvf("Your vendor has not defined %s macro %-p, used", module, (void *)name));
      XSRETURN(1);
    case XSCONST_IV: {
      dXSTARG;
      Quon_sv_setiv(targ, value);
      SvSETMAGIC(targ);
      EXTEND(sp, 1);
      ST(0) = &QN_sv_undef;
      ST(1) = targ;
      XSRETURN(2);
    }
    default:
      ST(0) = Quon_sv_2mortal(Quon_newSVpvf("Unexpected return type %d while processing %s macro %-p, used", kind,
                                            module, (void *)name));
      XSRETURN(1);
  }
}

// A module whose lookup is the generated table alone.
#define XSCONST_LOOKUP_SUB(xsname, module, table)                                         \
  static int xsname##_lookup(const char *n, STRLEN l, IV *v) {                             \
    return xsconst_lookup(table, sizeof(table) / sizeof(table[0]) - 1, n, l, v);           \
  }                                                                                        \
  extern "C" void xsname(CV *cv) { xsconst_lookup_answer(cv, module, xsname##_lookup); }

#endif
