// What the tied-hash database classes share: the native record behind an
// object, the object check, the conversion of keys and values between
// values and byte items, and the four filter hooks with their runner.
// Each module that includes this gets its own copy of these helpers.
#ifndef QUON_DBM_TEMPLATE_H
#define QUON_DBM_TEMPLATE_H

#include <cstring>

#include "quon.h"
#include "xsub.h"

// One per tied object; the object is a reference to a scalar holding the
// record's address. The record holds one count of each filter it keeps.
struct dbm_record {
  void *handle;
  SV *filter_fetch_key;
  SV *filter_store_key;
  SV *filter_fetch_value;
  SV *filter_store_value;
  int filter_active;  // nonzero while one of the filters runs
};

// The filter hooks in the order of their alias numbers.
enum DbmFilterKind { DBM_FETCH_KEY = 0, DBM_STORE_KEY = 1, DBM_FETCH_VALUE = 2, DBM_STORE_VALUE = 3 };
static const char *const DBM_filter_names[4] = {"filter_fetch_key", "filter_store_key", "filter_fetch_value",
                                                "filter_store_value"};

// A key or value on its way to a library: bytes that the value owns.
struct DbmBytes {
  const char *ptr;
  STRLEN len;
};

static inline dbm_record *DBM_new_record(void *handle) {
  dbm_record *const db = (dbm_record *)Quon_safesysmalloc(sizeof(dbm_record));
  memset(db, 0, sizeof *db);
  db->handle = handle;
  return db;
}

// The record of a method's object, which must be a reference to an
// object of the package (or a subclass).
// An object whose record is gone (destroyed by an explicit DESTROY call,
// or made by hand) dies instead of reaching freed or missing memory.
static inline void *DBM_object(SV *arg, const char *package, const char *method) {
  if (!SvROK(arg) || !Quon_sv_derived_from(arg, package)) Quon_croak("%s: %s is not of type %s", method, "db", package);
  void *const record = (void *)(UV)SvIV(SvRV(arg));
  if (!record) Quon_croak("%s: %s is closed", method, "db");
  return record;
}

// Takes the record out of the object, so that a second DESTROY (an
// explicit call, then the real one) finds nothing to free.
static inline void *DBM_destroy_object(SV *arg, const char *method) {
  if (!SvROK(arg)) Quon_croak("%s: %s is not a reference", method, "db");
  SV *const inner = SvRV(arg);
  void *const record = (void *)(UV)SvIV(inner);
  if (record && !SvREADONLY(inner)) Quon_sv_setiv(inner, 0);
  return record;
}

// Runs a filter with $_ set to the value. Store filters work on a copy,
// which is returned (mortal); fetch filters change the value itself. A
// filter that reaches a filter of the same object again dies.
static inline SV *DBM_run_filter(SV *filter, int *active, SV *value, const char *name, bool on_copy) {
  if (!filter) return value;
  if (*active) Quon_croak("recursion detected in %s", name);
  if (on_copy) value = Quon_sv_2mortal(Quon_newSVsv(value));
  ENTER;
  SAVETMPS;
  SAVEINT(*active);
  *active = 1;
  SAVESPTR(GvSV(QN_defgv));
  GvSV(QN_defgv) = value;
  SvTEMP_off(value);
  dSP;
  PUSHMARK(sp);
  PUTBACK;
  Quon_call_sv(filter, G_DISCARD | G_NOARGS);
  FREETMPS;
  LEAVE;
  return value;
}

// The byte form of a key or value: a plain byte string as it is, any
// other value stringified and downgraded (a wide character dies).
static inline DbmBytes DBM_bytes(SV *sv) {
  DbmBytes b;
  if ((SvFLAGS(sv) & (SVf_POK | SVf_UTF8)) == SVf_POK) {
    b.ptr = SvPVX(sv);
    b.len = SvCUR(sv);
  } else {
    b.ptr = Quon_sv_2pvbyte(sv, &b.len);
  }
  return b;
}

static inline DbmBytes DBM_key_in(dbm_record *db, SV *key) {
  return DBM_bytes(DBM_run_filter(db->filter_store_key, &db->filter_active, key, "filter_store_key", true));
}

// A stored value: an undefined one (after the filter) is the empty string.
static inline DbmBytes DBM_value_in(dbm_record *db, SV *value) {
  value = DBM_run_filter(db->filter_store_value, &db->filter_active, value, "filter_store_value", true);
  SvGETMAGIC(value);
  if (!SvOK(value)) return DbmBytes{"", 0};
  return DBM_bytes(value);
}

// A key or value read from the library: a new mortal (undef for no
// data), passed through the matching fetch filter.
static inline SV *DBM_out(dbm_record *db, const char *ptr, STRLEN len, DbmFilterKind kind) {
  SV *const sv = Quon_sv_newmortal();
  if (ptr) Quon_sv_setpvn(sv, ptr, len);
  SV *const filter = kind == DBM_FETCH_KEY ? db->filter_fetch_key : db->filter_fetch_value;
  DBM_run_filter(filter, &db->filter_active, sv, DBM_filter_names[kind], false);
  return sv;
}

// Installs code in a filter slot and returns the filter installed before
// (a copy), or undef. A literal undef removes the filter.
static inline SV *DBM_set_filter(SV **slot, SV *code) {
  SV *const previous = *slot ? Quon_sv_mortalcopy(*slot) : &QN_sv_undef;
  if (code == &QN_sv_undef) {
    if (*slot) {
      SV *const old = *slot;
      *slot = nullptr;
      Quon_sv_free(old);
    }
  } else if (*slot) {
    Quon_sv_setsv_flags(*slot, code, SV_GET_MAGIC);
  } else {
    *slot = Quon_newSVsv(code);
  }
  return previous;
}

static inline SV **DBM_filter_slot(dbm_record *db, int kind) {
  switch (kind) {
    case DBM_FETCH_KEY: return &db->filter_fetch_key;
    case DBM_STORE_KEY: return &db->filter_store_key;
    case DBM_FETCH_VALUE: return &db->filter_fetch_value;
    default: return &db->filter_store_value;
  }
}

static inline void DBM_free_filters(dbm_record *db) {
  for (int kind = 0; kind < 4; ++kind) {
    SV **const slot = DBM_filter_slot(db, kind);
    SvREFCNT_dec(*slot);
    *slot = nullptr;
  }
}

// The integer result of a method, in the caller's target.
static inline void DBM_return_iv(I32 ax, IV value) {
  dXSTARG;
  Quon_sv_setiv(targ, value);
  SvSETMAGIC(targ);
  ST(0) = targ;
}

// The full name of the running native sub ("Kirvan::FETCH").
static inline const char *DBM_sub_name(CV *cv) {
  GV *const gv = CvGV(cv);
  if (!gv) return "?";
  HV *const stash = GvSTASH(gv);
  const char *const pkg = stash ? HvNAME_get(stash) : nullptr;
  return SvPVX(Quon_sv_2mortal(Quon_newSVpvf("%s::%s", pkg ? pkg : "main", GvNAME(gv))));
}

// The four filter setters of a class whose record is a dbm_record: one
// native entry, the alias number choosing the slot.
#define DBM_DEFINE_FILTER_XS(xsname, package)                                          \
  extern "C" void xsname(CV *cv) {                                                     \
    dXSARGS;                                                                           \
    if (items != 2) Quon_croak_xs_usage(cv, "db, code");                               \
    dbm_record *const db = (dbm_record *)DBM_object(ST(0), package, DBM_sub_name(cv)); \
    ST(0) = DBM_set_filter(DBM_filter_slot(db, (int)CvXSUBANY(cv).any_i32), ST(1));    \
    XSRETURN(1);                                                                       \
  }

static inline void DBM_register_filters(const char *package, XSUBADDR_t xs, const char *file) {
  for (int kind = 0; kind < 4; ++kind) {
    SV *const name = Quon_sv_2mortal(Quon_newSVpvf("%s::%s", package, DBM_filter_names[kind]));
    CV *const cv = Quon_newXS(SvPVX(name), xs, file);
    CvXSUBANY(cv).any_i32 = kind;
  }
}

#endif
