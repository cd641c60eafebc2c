// Kirvan: a hash tied to an sdbm database (the library beside this file).
#include "dbm_template.h"
#include "sdbm.h"

// ---- The library's traits ----

namespace {
// Adapter that DbmTie takes as its template argument: static members only, so it keeps no state.
// Every call works on the sdbm_handle stored in the record.
struct KirvanTraits {
  typedef sdbm_handle *Handle;
  typedef sdbm_item Datum;
  static constexpr const char *package = "Kirvan";
  static constexpr const char *tie_usage = "dbtype, filename, flags, mode";
  static constexpr I32 tie_max_items = 4;
  static constexpr const char *store_usage = "db, key, value, flags = DBM_REPLACE";
  static constexpr int store_default_flags = DBM_REPLACE;

  static void *open(const char *name, int flags, int mode) { return sdbm_open(name, flags, mode); }
  static void close(dbm_record *db) {
    // A null record is accepted. sdbm_close frees the handle, so db->handle must not be used
    // afterwards.
    if (db) sdbm_close((Handle)db->handle);
  }
  static Handle handle(CV *, dbm_record *db) { return (Handle)db->handle; }
  static Datum item(DbmBytes b) {
    sdbm_item item;
    item.dptr = (char *)b.ptr;
    // A length that does not fit becomes -1, which sdbm refuses with EINVAL. A bare cast would
    // wrap: 4294967297 bytes would pass as 1 and address another key.
    item.dsize = b.len > (STRLEN)INT32_MAX ? -1 : (int32_t)b.len;
    return item;
  }
  static Datum fetch(Handle h, Datum key) { return sdbm_fetch(h, key); }
  static int store(Handle h, Datum key, Datum value, int flags) { return sdbm_store(h, key, value, flags); }
  static void store_failed(Handle, int r, int err, DbmBytes key) { DBM_store_failed("sdbm", r, err, key); }
  static int del(Handle h, Datum key) { return sdbm_delete(h, key); }
  static int exists(Handle h, Datum key) { return sdbm_exists(h, key); }
  static Datum firstkey(Handle h) { return sdbm_firstkey(h); }
  // The scan goes on in the handle; the key argument is converted (so its
  // filter runs and a wide character dies) but not needed.
  static Datum nextkey(Handle h, Datum) { return sdbm_nextkey(h); }
};
}  // namespace

typedef DbmTie<KirvanTraits> S_tie;

// ---- Native subs ----

extern "C" void XS_Kirvan_error(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_tie::record(cv, ST(0));
  // Gives the bit itself, 2 when set. The end of a key scan sets it too, so a completed walk also
  // leaves it on.
  DBM_return_iv(ax, KirvanTraits::handle(cv, db)->flags & SDBM_IO_ERROR);
  XSRETURN(1);
}

extern "C" void XS_Kirvan_clearerr(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  sdbm_handle *const handle = KirvanTraits::handle(cv, S_tie::record(cv, ST(0)));
  // Drops only the error bit. SDBM_READ_ONLY stays, so writes are still refused and the call
  // returns 1 on a read-only database, 0 otherwise.
  handle->flags &= ~SDBM_IO_ERROR;
  DBM_return_iv(ax, handle->flags);
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Kirvan(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.06");
  S_tie::register_methods();
  Quon_newXS("Kirvan::error", XS_Kirvan_error, "Kirvan");
  Quon_newXS("Kirvan::clearerr", XS_Kirvan_clearerr, "Kirvan");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
