// What the tied-hash database classes share: the native record behind an
// object, the object check, the conversion of keys and values between
// values and byte items, the four filter hooks with their runner, and the
// tie methods themselves, generated from a small traits record that says
// how one library opens, reads, writes and walks a database.
// Each module that includes this gets its own copy of these helpers.
#ifndef QUON_DBM_TEMPLATE_H
#define QUON_DBM_TEMPLATE_H

#include <cstring>

#include "quon.h"
#include "xsub.h"

// The filter hooks in the order of their alias numbers.
enum DbmFilterKind { DBM_FETCH_KEY = 0, DBM_STORE_KEY = 1, DBM_FETCH_VALUE = 2, DBM_STORE_VALUE = 3 };
static const char *const DBM_filter_names[4] = {"filter_fetch_key", "filter_store_key", "filter_fetch_value",
                                                "filter_store_value"};

// The filters of one tied object, indexed by DbmFilterKind; each slot
// holds one count of its filter, or null.
struct DbmFilters {
  SV *slot[4];
  int active;  // nonzero while one of the filters runs
};

// One per tied object; the object is a reference to a scalar holding the
// record's address.
struct dbm_record {
  void *handle;
  DbmFilters filters;
};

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

// A constructor's result: a new mortal reference to record blessed into
// dbtype, or undef when there is no record.
static inline void DBM_return_object(I32 ax, const char *dbtype, void *record) {
  SV *const result = Quon_sv_newmortal();
  Quon_sv_setref_pv(result, dbtype, record);
  ST(0) = result;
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

// A key or value on its way in, through its store filter: the filtered copy.
static inline SV *DBM_store_filtered(DbmFilters *f, SV *value, DbmFilterKind kind) {
  return DBM_run_filter(f->slot[kind], &f->active, value, DBM_filter_names[kind], true);
}

// A key or value read from a library, changed in place by its fetch filter.
static inline void DBM_fetch_filtered(DbmFilters *f, SV *value, DbmFilterKind kind) {
  DBM_run_filter(f->slot[kind], &f->active, value, DBM_filter_names[kind], false);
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
  return DBM_bytes(DBM_store_filtered(&db->filters, key, DBM_STORE_KEY));
}

// A stored value: an undefined one (after the filter) is the empty string.
static inline DbmBytes DBM_value_in(DbmFilters *f, SV *value) {
  value = DBM_store_filtered(f, value, DBM_STORE_VALUE);
  SvGETMAGIC(value);
  if (!SvOK(value)) return DbmBytes{"", 0};
  return DBM_bytes(value);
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

static inline void DBM_free_filters(DbmFilters *f) {
  for (SV *&slot : f->slot) {
    SvREFCNT_dec(slot);
    slot = nullptr;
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

// Registers the four filter setters of a class: one native entry, the
// alias number choosing the slot.
static inline void DBM_register_filters(const char *package, XSUBADDR_t xs, const char *file) {
  for (int kind = 0; kind < 4; ++kind) {
    SV *const name = Quon_sv_2mortal(Quon_newSVpvf("%s::%s", package, DBM_filter_names[kind]));
    CV *const cv = Quon_newXS(SvPVX(name), xs, file);
    CvXSUBANY(cv).any_i32 = kind;
  }
}

// The usual death of a store the library refused: r is its result, err
// the errno it left, kind the library's name in the messages.
static inline void DBM_store_failed(const char *kind, int r, int err, DbmBytes key) {
  if (r < 0 && err == EPERM) Quon_croak("No write permission to %s file", kind);
  Quon_croak("%s store returned %d, errno %d, key \"%s\"", kind, r, err, key.ptr);
}

// ---- The tie methods of one library ----
//
// T, the library's traits record, provides:
//   package                the class name (also the file name of its subs)
//   store_usage            STORE's usage text
//   store_default_flags    STORE's flags when the call gives none
//   Handle, Datum          the library's handle and key/value item types
//                          (a Datum has dptr and dsize)
//   handle(cv, db)         the open handle of a record (may die)
//   item(bytes)            a Datum over bytes
//   fetch(h, key)          the value of a key (dptr null when absent)
//   store(h, key, value, flags) and store_failed(h, r, err, key), the
//                          death when store returned r (nonzero)
//   del(h, key)            the result of a delete
//   firstkey(h)            the first key
//   nextkey(h) or nextkey(h, key)
//                          the next key; the second form gets the previous
//                          key, converted (so its filter runs)
//   close(db)              called by DESTROY, db null when the object no
//                          longer had a record
// and optionally:
//   open(name, flags, mode), tie_usage, tie_max_items
//                          for a generated TIEHASH (dbtype, name, flags,
//                          mode, and up to tie_max_items arguments)
//   exists(h, key)         for an EXISTS method
//   release(d)             frees a Datum that fetch or a key walk returned
// Every library-level error check (a broken database, a closed handle)
// lives in these functions, so the methods below are the same for all.
template <class T>
struct DbmTie {
  typedef typename T::Handle Handle;
  typedef typename T::Datum Datum;

  static dbm_record *record(CV *cv, SV *arg) { return (dbm_record *)DBM_object(arg, T::package, DBM_sub_name(cv)); }

  // A Datum the library returned: a new mortal (undef for no data),
  // passed through the matching fetch filter.
  static SV *out(dbm_record *db, Datum d, DbmFilterKind kind) {
    SV *const sv = Quon_sv_newmortal();
    if (d.dptr) Quon_sv_setpvn(sv, d.dptr, (STRLEN)d.dsize);
    if constexpr (requires { T::release(d); }) T::release(d);
    DBM_fetch_filtered(&db->filters, sv, kind);
    return sv;
  }

  static void TIEHASH(CV *cv) {
    dXSARGS;
    if (items < 4 || items > T::tie_max_items) Quon_croak_xs_usage(cv, T::tie_usage);
    const char *const dbtype = SvPV_nolen(ST(0));
    const char *const filename = SvPV_nolen(ST(1));
    const int flags = (int)SvIV(ST(2));
    const int mode = (int)SvIV(ST(3));
    void *const handle = T::open(filename, flags, mode);
    DBM_return_object(ax, dbtype, handle ? DBM_new_record(handle) : nullptr);
    XSRETURN(1);
  }

  static void DESTROY(CV *cv) {
    dXSARGS;
    if (items != 1) Quon_croak_xs_usage(cv, "db");
    dbm_record *const db = (dbm_record *)DBM_destroy_object(ST(0), DBM_sub_name(cv));
    T::close(db);
    if (db) {
      DBM_free_filters(&db->filters);
      Quon_safesysfree(db);
    }
    XSRETURN_EMPTY;
  }

  static void FETCH(CV *cv) {
    dXSARGS;
    if (items != 2) Quon_croak_xs_usage(cv, "db, key");
    dbm_record *const db = record(cv, ST(0));
    const Handle h = T::handle(cv, db);
    ST(0) = out(db, T::fetch(h, T::item(DBM_key_in(db, ST(1)))), DBM_FETCH_VALUE);
    XSRETURN(1);
  }

  static void STORE(CV *cv) {
    dXSARGS;
    if (items < 3 || items > 4) Quon_croak_xs_usage(cv, T::store_usage);
    dbm_record *const db = record(cv, ST(0));
    const Handle h = T::handle(cv, db);
    const DbmBytes key = DBM_key_in(db, ST(1));
    const DbmBytes value = DBM_value_in(&db->filters, ST(2));
    const int flags = items > 3 ? (int)SvIV(ST(3)) : T::store_default_flags;
    const int r = T::store(h, T::item(key), T::item(value), flags);
    const int err = errno;
    DBM_return_iv(ax, r);
    if (r != 0) T::store_failed(h, r, err, key);
    XSRETURN(1);
  }

  static void DELETE(CV *cv) {
    dXSARGS;
    if (items != 2) Quon_croak_xs_usage(cv, "db, key");
    dbm_record *const db = record(cv, ST(0));
    const Handle h = T::handle(cv, db);
    DBM_return_iv(ax, T::del(h, T::item(DBM_key_in(db, ST(1)))));
    XSRETURN(1);
  }

  static void EXISTS(CV *cv) {
    dXSARGS;
    if (items != 2) Quon_croak_xs_usage(cv, "db, key");
    dbm_record *const db = record(cv, ST(0));
    const Handle h = T::handle(cv, db);
    DBM_return_iv(ax, T::exists(h, T::item(DBM_key_in(db, ST(1)))));
    XSRETURN(1);
  }

  static void FIRSTKEY(CV *cv) {
    dXSARGS;
    if (items != 1) Quon_croak_xs_usage(cv, "db");
    dbm_record *const db = record(cv, ST(0));
    ST(0) = out(db, T::firstkey(T::handle(cv, db)), DBM_FETCH_KEY);
    XSRETURN(1);
  }

  static void NEXTKEY(CV *cv) {
    dXSARGS;
    if (items != 2) Quon_croak_xs_usage(cv, "db, key");
    dbm_record *const db = record(cv, ST(0));
    const Handle h = T::handle(cv, db);
    Datum key;
    if constexpr (requires(Handle hh, Datum d) { T::nextkey(hh, d); })
      key = T::nextkey(h, T::item(DBM_key_in(db, ST(1))));
    else
      key = T::nextkey(h);
    ST(0) = out(db, key, DBM_FETCH_KEY);
    XSRETURN(1);
  }

  static void filter(CV *cv) {
    dXSARGS;
    if (items != 2) Quon_croak_xs_usage(cv, "db, code");
    dbm_record *const db = record(cv, ST(0));
    ST(0) = DBM_set_filter(&db->filters.slot[CvXSUBANY(cv).any_i32 & 3], ST(1));
    XSRETURN(1);
  }

  static void add(const char *method, XSUBADDR_t xs) {
    SV *const name = Quon_sv_2mortal(Quon_newSVpvf("%s::%s", T::package, method));
    Quon_newXS(SvPVX(name), xs, T::package);
  }

  // Registers the generated methods and the filter setters; a TIEHASH
  // of the class's own is registered by its boot function.
  static void register_methods(void) {
    if constexpr (requires { T::open; }) add("TIEHASH", TIEHASH);
    add("DESTROY", DESTROY);
    add("FETCH", FETCH);
    add("STORE", STORE);
    add("DELETE", DELETE);
    if constexpr (requires { T::exists; }) add("EXISTS", EXISTS);
    add("FIRSTKEY", FIRSTKEY);
    add("NEXTKEY", NEXTKEY);
    DBM_register_filters(T::package, filter, T::package);
  }
};

#endif
