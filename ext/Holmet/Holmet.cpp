// Holmet: a hash tied to a gdbm database file.
//
// gdbm is opened without a fatal-error handler: a handler would have to
// leave the library by dying through its frames, or the library would end
// the process. Instead every call is followed by a look at whether the
// database needs recovery, and the method then dies with gdbm's message.
#include <gdbm.h>

#include <cstdlib>

#include "dbm_template.h"
#include "xsconst.h"
#include "xsconst_tables.h"

// ---- Static helpers ----

static const char S_package[] = "Holmet";

// The open database of an object; a closed one refuses further use.
static GDBM_FILE S_handle(CV *cv, dbm_record *db) {
  if (!db->handle) Quon_croak("%s: database is closed", DBM_sub_name(cv));
  return (GDBM_FILE)db->handle;
}

// Dies with gdbm's message when the last call left the database broken.
static void S_check_fatal(GDBM_FILE dbf) {
  if (dbf && gdbm_needs_recovery(dbf)) Quon_croak("%s", gdbm_strerror(gdbm_last_errno(dbf)));
}

// ---- The library's traits ----

namespace {
struct HolmetTraits {
  typedef GDBM_FILE Handle;
  typedef ::datum Datum;
  static constexpr const char *package = S_package;
  static constexpr const char *tie_usage = "dbtype, name, read_write, mode, fatal_func = (FATALFUNC)croak";
  static constexpr I32 tie_max_items = 5;
  static constexpr const char *store_usage = "db, key, value, flags = GDBM_REPLACE";
  static constexpr int store_default_flags = GDBM_REPLACE;

  static void *open(const char *name, int read_write, int mode) { return gdbm_open(name, 0, read_write, mode, nullptr); }
  static void close(dbm_record *db) {
    if (db && db->handle) gdbm_close((GDBM_FILE)db->handle);
  }
  static Handle handle(CV *cv, dbm_record *db) { return S_handle(cv, db); }
  static Datum item(DbmBytes b) {
    datum d;
    d.dptr = (char *)b.ptr;
    d.dsize = (int)b.len;
    return d;
  }
  // gdbm allocates what it returns.
  static void release(Datum d) { free(d.dptr); }
  static Datum fetch(Handle dbf, Datum key) {
    const Datum value = gdbm_fetch(dbf, key);
    if (!value.dptr) S_check_fatal(dbf);
    return value;
  }
  // errno is cleared first, so that a failure shows this call's error.
  static int store(Handle dbf, Datum key, Datum value, int flags) {
    errno = 0;
    return gdbm_store(dbf, key, value, flags);
  }
  static void store_failed(Handle dbf, int r, int err, DbmBytes key) {
    S_check_fatal(dbf);
    if (r < 0 && (err == EPERM || gdbm_last_errno(dbf) == GDBM_READER_CANT_STORE))
      Quon_croak("No write permission to gdbm file");
    const char *const nul = (const char *)memchr(key.ptr, '\0', key.len);
    const int shown = (int)(nul ? (STRLEN)(nul - key.ptr) : key.len);
    Quon_croak("gdbm store returned %d, errno %d, key \"%.*s\"", r, err, shown, key.ptr);
  }
  static int del(Handle dbf, Datum key) {
    const int r = gdbm_delete(dbf, key);
    if (r) S_check_fatal(dbf);
    return r;
  }
  static int exists(Handle dbf, Datum key) {
    const int r = gdbm_exists(dbf, key);
    if (!r) S_check_fatal(dbf);
    return r;
  }
  static Datum firstkey(Handle dbf) {
    const Datum key = gdbm_firstkey(dbf);
    if (!key.dptr) S_check_fatal(dbf);
    return key;
  }
  static Datum nextkey(Handle dbf, Datum previous) {
    const Datum key = gdbm_nextkey(dbf, previous);
    if (!key.dptr) S_check_fatal(dbf);
    return key;
  }
};
}  // namespace

typedef DbmTie<HolmetTraits> S_tie;

static dbm_record *S_db(CV *cv, SV *arg) { return S_tie::record(cv, arg); }

// ---- Constants ----

XSCONST_LOOKUP_SUB(XS_Holmet_constant, S_package, xsc_lookup)

// ---- Native subs ----

extern "C" void XS_Holmet_close(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  if (db->handle) gdbm_close((GDBM_FILE)db->handle);
  db->handle = nullptr;
  XSRETURN_EMPTY;
}

extern "C" void XS_Holmet_reorganize(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  const int r = gdbm_reorganize(dbf);
  if (r) S_check_fatal(dbf);
  DBM_return_iv(ax, r);
  XSRETURN(1);
}

extern "C" void XS_Holmet_sync(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  if (gdbm_sync(dbf)) S_check_fatal(dbf);
  XSRETURN_EMPTY;
}

extern "C" void XS_Holmet_setopt(CV *cv) {
  dXSARGS;
  if (items != 4) Quon_croak_xs_usage(cv, "db, optflag, optval, optlen");
  const int optflag = (int)SvIV(ST(1));
  int optval = (int)SvIV(ST(2));
  const int optlen = (int)SvIV(ST(3));
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  // The option value is an int; a longer length would let gdbm read past it.
  const int r = gdbm_setopt(dbf, optflag, &optval, optlen > (int)sizeof optval ? (int)sizeof optval : optlen);
  DBM_return_iv(ax, r);
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Holmet(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.1");
  Quon_newXS("Holmet::constant", XS_Holmet_constant, "Holmet");
  S_tie::register_methods();
  Quon_newXS("Holmet::close", XS_Holmet_close, "Holmet");
  Quon_newXS("Holmet::reorganize", XS_Holmet_reorganize, "Holmet");
  Quon_newXS("Holmet::sync", XS_Holmet_sync, "Holmet");
  Quon_newXS("Holmet::setopt", XS_Holmet_setopt, "Holmet");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
