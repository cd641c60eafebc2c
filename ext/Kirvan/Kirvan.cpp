// Kirvan: a hash tied to an sdbm database (the library beside this file).
#include "dbm_template.h"
#include "sdbm.h"

// ---- Static helpers ----

static const char S_package[] = "Kirvan";

static dbm_record *S_db(CV *cv, SV *arg) { return (dbm_record *)DBM_object(arg, S_package, DBM_sub_name(cv)); }
static sdbm_handle *S_handle(dbm_record *db) { return (sdbm_handle *)db->handle; }

static sdbm_item S_item(DbmBytes b) {
  sdbm_item item;
  item.dptr = (char *)b.ptr;
  item.dsize = b.len > (STRLEN)INT32_MAX ? -1 : (int32_t)b.len;
  return item;
}

// ---- Native subs ----

extern "C" void XS_Kirvan_TIEHASH(CV *cv) {
  dXSARGS;
  if (items != 4) Quon_croak_xs_usage(cv, "dbtype, filename, flags, mode");
  const char *const dbtype = SvPV_nolen(ST(0));
  const char *const filename = SvPV_nolen(ST(1));
  const int flags = (int)SvIV(ST(2));
  const int mode = (int)SvIV(ST(3));
  sdbm_handle *const handle = sdbm_open(filename, flags, mode);
  dbm_record *const db = handle ? DBM_new_record(handle) : nullptr;
  SV *const result = Quon_sv_newmortal();
  Quon_sv_setref_pv(result, dbtype, db);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_Kirvan_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = (dbm_record *)DBM_destroy_object(ST(0), DBM_sub_name(cv));
  if (db) {
    sdbm_close(S_handle(db));
    DBM_free_filters(db);
    Quon_safesysfree(db);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Kirvan_FETCH(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  const sdbm_item value = sdbm_fetch(S_handle(db), S_item(DBM_key_in(db, ST(1))));
  ST(0) = DBM_out(db, value.dptr, (STRLEN)value.dsize, DBM_FETCH_VALUE);
  XSRETURN(1);
}

extern "C" void XS_Kirvan_STORE(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "db, key, value, flags = DBM_REPLACE");
  dbm_record *const db = S_db(cv, ST(0));
  const DbmBytes key = DBM_key_in(db, ST(1));
  const DbmBytes value = DBM_value_in(db, ST(2));
  const int flags = items > 3 ? (int)SvIV(ST(3)) : DBM_REPLACE;
  const int r = sdbm_store(S_handle(db), S_item(key), S_item(value), flags);
  DBM_return_iv(ax, r);
  if (r != 0) {
    if (r < 0 && errno == EPERM) Quon_croak("No write permission to sdbm file");
    Quon_croak("sdbm store returned %d, errno %d, key \"%s\"", r, errno, key.ptr);
  }
  XSRETURN(1);
}

extern "C" void XS_Kirvan_DELETE(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  DBM_return_iv(ax, sdbm_delete(S_handle(db), S_item(DBM_key_in(db, ST(1)))));
  XSRETURN(1);
}

extern "C" void XS_Kirvan_EXISTS(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  DBM_return_iv(ax, sdbm_exists(S_handle(db), S_item(DBM_key_in(db, ST(1)))));
  XSRETURN(1);
}

extern "C" void XS_Kirvan_FIRSTKEY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  const sdbm_item key = sdbm_firstkey(S_handle(db));
  ST(0) = DBM_out(db, key.dptr, (STRLEN)key.dsize, DBM_FETCH_KEY);
  XSRETURN(1);
}

// The scan goes on in the handle; the key argument is converted (so its
// filter runs and a wide character dies) but not needed.
extern "C" void XS_Kirvan_NEXTKEY(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  (void)DBM_key_in(db, ST(1));
  const sdbm_item key = sdbm_nextkey(S_handle(db));
  ST(0) = DBM_out(db, key.dptr, (STRLEN)key.dsize, DBM_FETCH_KEY);
  XSRETURN(1);
}

extern "C" void XS_Kirvan_error(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  DBM_return_iv(ax, S_handle(db)->flags & SDBM_IO_ERROR);
  XSRETURN(1);
}

extern "C" void XS_Kirvan_clearerr(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  sdbm_handle *const handle = S_handle(db);
  handle->flags &= ~SDBM_IO_ERROR;
  DBM_return_iv(ax, handle->flags);
  XSRETURN(1);
}

DBM_DEFINE_FILTER_XS(XS_Kirvan_filter, S_package)

// ---- Boot ----

extern "C" void boot_Kirvan(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.06");
  Quon_newXS("Kirvan::TIEHASH", XS_Kirvan_TIEHASH, "Kirvan");
  Quon_newXS("Kirvan::DESTROY", XS_Kirvan_DESTROY, "Kirvan");
  Quon_newXS("Kirvan::FETCH", XS_Kirvan_FETCH, "Kirvan");
  Quon_newXS("Kirvan::STORE", XS_Kirvan_STORE, "Kirvan");
  Quon_newXS("Kirvan::DELETE", XS_Kirvan_DELETE, "Kirvan");
  Quon_newXS("Kirvan::EXISTS", XS_Kirvan_EXISTS, "Kirvan");
  Quon_newXS("Kirvan::FIRSTKEY", XS_Kirvan_FIRSTKEY, "Kirvan");
  Quon_newXS("Kirvan::NEXTKEY", XS_Kirvan_NEXTKEY, "Kirvan");
  Quon_newXS("Kirvan::error", XS_Kirvan_error, "Kirvan");
  Quon_newXS("Kirvan::clearerr", XS_Kirvan_clearerr, "Kirvan");
  DBM_register_filters(S_package, XS_Kirvan_filter, "Kirvan");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
