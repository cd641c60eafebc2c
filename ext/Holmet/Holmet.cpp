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

static dbm_record *S_db(CV *cv, SV *arg) { return (dbm_record *)DBM_object(arg, S_package, DBM_sub_name(cv)); }

// The open database of an object; a closed one refuses further use.
static GDBM_FILE S_handle(CV *cv, dbm_record *db) {
  if (!db->handle) Quon_croak("%s: database is closed", DBM_sub_name(cv));
  return (GDBM_FILE)db->handle;
}

static datum S_datum(DbmBytes b) {
  datum d;
  d.dptr = (char *)b.ptr;
  d.dsize = (int)b.len;
  return d;
}

// Dies with gdbm's message when the last call left the database broken.
static void S_check_fatal(GDBM_FILE dbf) {
  if (dbf && gdbm_needs_recovery(dbf)) Quon_croak("%s", gdbm_strerror(gdbm_last_errno(dbf)));
}

// A datum that gdbm allocated: copied into a mortal, freed, then filtered.
static SV *S_out(dbm_record *db, datum d, DbmFilterKind kind) {
  SV *const sv = Quon_sv_newmortal();
  if (d.dptr) Quon_sv_setpvn(sv, d.dptr, (STRLEN)d.dsize);
  free(d.dptr);
  SV *const filter = kind == DBM_FETCH_KEY ? db->filter_fetch_key : db->filter_fetch_value;
  DBM_run_filter(filter, &db->filter_active, sv, DBM_filter_names[kind], false);
  return sv;
}

// ---- Constants ----

XSCONST_LOOKUP_SUB(XS_Holmet_constant, S_package, xsc_lookup)

// ---- Native subs ----

extern "C" void XS_Holmet_TIEHASH(CV *cv) {
  dXSARGS;
  if (items < 4 || items > 5) Quon_croak_xs_usage(cv, "dbtype, name, read_write, mode, fatal_func = (FATALFUNC)croak");
  const char *const dbtype = SvPV_nolen(ST(0));
  const char *const name = SvPV_nolen(ST(1));
  const int read_write = (int)SvIV(ST(2));
  const int mode = (int)SvIV(ST(3));
  GDBM_FILE const dbf = gdbm_open(name, 0, read_write, mode, nullptr);
  dbm_record *const db = dbf ? DBM_new_record(dbf) : nullptr;
  SV *const result = Quon_sv_newmortal();
  Quon_sv_setref_pv(result, dbtype, db);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_Holmet_close(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  if (db->handle) gdbm_close((GDBM_FILE)db->handle);
  db->handle = nullptr;
  XSRETURN_EMPTY;
}

extern "C" void XS_Holmet_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = (dbm_record *)DBM_destroy_object(ST(0), DBM_sub_name(cv));
  if (db) {
    if (db->handle) gdbm_close((GDBM_FILE)db->handle);
    DBM_free_filters(db);
    Quon_safesysfree(db);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Holmet_FETCH(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  const datum value = gdbm_fetch(dbf, S_datum(DBM_key_in(db, ST(1))));
  if (!value.dptr) S_check_fatal(dbf);
  ST(0) = S_out(db, value, DBM_FETCH_VALUE);
  XSRETURN(1);
}

extern "C" void XS_Holmet_STORE(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "db, key, value, flags = GDBM_REPLACE");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  const DbmBytes key = DBM_key_in(db, ST(1));
  const DbmBytes value = DBM_value_in(db, ST(2));
  const int flags = items > 3 ? (int)SvIV(ST(3)) : GDBM_REPLACE;
  errno = 0;
  const int r = gdbm_store(dbf, S_datum(key), S_datum(value), flags);
  const int err = errno;
  DBM_return_iv(ax, r);
  if (r != 0) {
    S_check_fatal(dbf);
    if (r < 0 && (err == EPERM || gdbm_last_errno(dbf) == GDBM_READER_CANT_STORE))
      Quon_croak("No write permission to gdbm file");
    const char *const nul = (const char *)memchr(key.ptr, '\0', key.len);
    const int shown = (int)(nul ? (STRLEN)(nul - key.ptr) : key.len);
    Quon_croak("gdbm store returned %d, errno %d, key \"%.*s\"", r, err, shown, key.ptr);
  }
  XSRETURN(1);
}

extern "C" void XS_Holmet_DELETE(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  const int r = gdbm_delete(dbf, S_datum(DBM_key_in(db, ST(1))));
  if (r) S_check_fatal(dbf);
  DBM_return_iv(ax, r);
  XSRETURN(1);
}

extern "C" void XS_Holmet_EXISTS(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  const int r = gdbm_exists(dbf, S_datum(DBM_key_in(db, ST(1))));
  if (!r) S_check_fatal(dbf);
  DBM_return_iv(ax, r);
  XSRETURN(1);
}

extern "C" void XS_Holmet_FIRSTKEY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  const datum key = gdbm_firstkey(dbf);
  if (!key.dptr) S_check_fatal(dbf);
  ST(0) = S_out(db, key, DBM_FETCH_KEY);
  XSRETURN(1);
}

extern "C" void XS_Holmet_NEXTKEY(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  GDBM_FILE const dbf = S_handle(cv, db);
  const datum key = gdbm_nextkey(dbf, S_datum(DBM_key_in(db, ST(1))));
  if (!key.dptr) S_check_fatal(dbf);
  ST(0) = S_out(db, key, DBM_FETCH_KEY);
  XSRETURN(1);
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

DBM_DEFINE_FILTER_XS(XS_Holmet_filter, S_package)

// ---- Boot ----

extern "C" void boot_Holmet(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.1");
  Quon_newXS("Holmet::constant", XS_Holmet_constant, "Holmet");
  Quon_newXS("Holmet::TIEHASH", XS_Holmet_TIEHASH, "Holmet");
  Quon_newXS("Holmet::close", XS_Holmet_close, "Holmet");
  Quon_newXS("Holmet::DESTROY", XS_Holmet_DESTROY, "Holmet");
  Quon_newXS("Holmet::FETCH", XS_Holmet_FETCH, "Holmet");
  Quon_newXS("Holmet::STORE", XS_Holmet_STORE, "Holmet");
  Quon_newXS("Holmet::DELETE", XS_Holmet_DELETE, "Holmet");
  Quon_newXS("Holmet::FIRSTKEY", XS_Holmet_FIRSTKEY, "Holmet");
  Quon_newXS("Holmet::NEXTKEY", XS_Holmet_NEXTKEY, "Holmet");
  Quon_newXS("Holmet::reorganize", XS_Holmet_reorganize, "Holmet");
  Quon_newXS("Holmet::sync", XS_Holmet_sync, "Holmet");
  Quon_newXS("Holmet::EXISTS", XS_Holmet_EXISTS, "Holmet");
  Quon_newXS("Holmet::setopt", XS_Holmet_setopt, "Holmet");
  DBM_register_filters(S_package, XS_Holmet_filter, "Holmet");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
