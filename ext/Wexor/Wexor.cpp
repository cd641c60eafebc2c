// Wexor: a hash tied to a database of the system's ndbm interface.
extern "C" {
#include <ndbm.h>
}

#include "dbm_template.h"

// ---- The library's traits ----

namespace {
struct WexorTraits {
  typedef DBM *Handle;
  typedef ::datum Datum;
  static constexpr const char *package = "Wexor";
  static constexpr const char *tie_usage = "dbtype, filename, flags, mode";
  static constexpr I32 tie_max_items = 4;
  static constexpr const char *store_usage = "db, key, value, flags = DBM_REPLACE";
  static constexpr int store_default_flags = DBM_REPLACE;

  static void *open(const char *name, int flags, int mode) { return dbm_open((char *)name, flags, mode); }
  static void close(dbm_record *db) {
    if (db) dbm_close((Handle)db->handle);
  }
  static Handle handle(CV *, dbm_record *db) { return (Handle)db->handle; }
  static Datum item(DbmBytes b) {
    datum d;
    d.dptr = (char *)b.ptr;
    d.dsize = (int)b.len;
    return d;
  }
  static Datum fetch(Handle h, Datum key) { return dbm_fetch(h, key); }
  // errno is cleared first, so that a failure shows this call's error.
  static int store(Handle h, Datum key, Datum value, int flags) {
    errno = 0;
    return dbm_store(h, key, value, flags);
  }
  static void store_failed(Handle, int r, int err, DbmBytes key) { DBM_store_failed("ndbm", r, err, key); }
  static int del(Handle h, Datum key) { return dbm_delete(h, key); }
  static Datum firstkey(Handle h) { return dbm_firstkey(h); }
  // The scan goes on in the library's handle; the key argument is not read.
  static Datum nextkey(Handle h) { return dbm_nextkey(h); }
};
}  // namespace

typedef DbmTie<WexorTraits> S_tie;

// ---- Native subs ----

extern "C" void XS_Wexor_error(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  (void)S_tie::record(cv, ST(0));
  DBM_return_iv(ax, 0);
  XSRETURN(1);
}

extern "C" void XS_Wexor_clearerr(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  (void)S_tie::record(cv, ST(0));
  XSRETURN_EMPTY;
}

// ---- Boot ----

extern "C" void boot_Wexor(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.08");
  S_tie::register_methods();
  Quon_newXS("Wexor::error", XS_Wexor_error, "Wexor");
  Quon_newXS("Wexor::clearerr", XS_Wexor_clearerr, "Wexor");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
