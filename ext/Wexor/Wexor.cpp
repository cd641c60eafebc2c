// Wexor: a hash tied to a database of the system's ndbm interface.
extern "C" {
#include <ndbm.h>
}

#include "dbm_template.h"

// ---- Static helpers ----

static const char S_package[] = "Wexor";

static dbm_record *S_db(CV *cv, SV *arg) { return (dbm_record *)DBM_object(arg, S_package, DBM_sub_name(cv)); }
static DBM *S_handle(dbm_record *db) { return (DBM *)db->handle; }

static datum S_datum(DbmBytes b) {
  datum d;
  d.dptr = (char *)b.ptr;
  d.dsize = (int)b.len;
  return d;
}

// ---- Native subs ----

extern "C" void XS_Wexor_TIEHASH(CV *cv) {
  dXSARGS;
  if (items != 4) Quon_croak_xs_usage(cv, "dbtype, filename, flags, mode");
  const char *const dbtype = SvPV_nolen(ST(0));
  char *const filename = SvPV_nolen(ST(1));
  const int flags = (int)SvIV(ST(2));
  const int mode = (int)SvIV(ST(3));
  DBM *const handle = dbm_open(filename, flags, mode);
  dbm_record *const db = handle ? DBM_new_record(handle) : nullptr;
  SV *const result = Quon_sv_newmortal();
  Quon_sv_setref_pv(result, dbtype, db);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_Wexor_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = (dbm_record *)DBM_destroy_object(ST(0), DBM_sub_name(cv));
  if (db) {
    dbm_close(S_handle(db));
    DBM_free_filters(db);
    Quon_safesysfree(db);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Wexor_FETCH(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  const datum value = dbm_fetch(S_handle(db), S_datum(DBM_key_in(db, ST(1))));
  ST(0) = DBM_out(db, value.dptr, (STRLEN)value.dsize, DBM_FETCH_VALUE);
  XSRETURN(1);
}

extern "C" void XS_Wexor_STORE(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "db, key, value, flags = DBM_REPLACE");
  dbm_record *const db = S_db(cv, ST(0));
  const DbmBytes key = DBM_key_in(db, ST(1));
  const DbmBytes value = DBM_value_in(db, ST(2));
  const int flags = items > 3 ? (int)SvIV(ST(3)) : DBM_REPLACE;
  errno = 0;
  const int r = dbm_store(S_handle(db), S_datum(key), S_datum(value), flags);
  const int err = errno;
  DBM_return_iv(ax, r);
  if (r != 0) {
    if (r < 0 && err == EPERM) Quon_croak("No write permission to ndbm file");
    Quon_croak("ndbm store returned %d, errno %d, key \"%s\"", r, err, key.ptr);
  }
  XSRETURN(1);
}

extern "C" void XS_Wexor_DELETE(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  DBM_return_iv(ax, dbm_delete(S_handle(db), S_datum(DBM_key_in(db, ST(1)))));
  XSRETURN(1);
}

extern "C" void XS_Wexor_FIRSTKEY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  const datum key = dbm_firstkey(S_handle(db));
  ST(0) = DBM_out(db, key.dptr, (STRLEN)key.dsize, DBM_FETCH_KEY);
  XSRETURN(1);
}

// The scan goes on in the library's handle; the key argument is not read.
extern "C" void XS_Wexor_NEXTKEY(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  const datum key = dbm_nextkey(S_handle(db));
  ST(0) = DBM_out(db, key.dptr, (STRLEN)key.dsize, DBM_FETCH_KEY);
  XSRETURN(1);
}

extern "C" void XS_Wexor_error(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  (void)S_db(cv, ST(0));
  DBM_return_iv(ax, 0);
  XSRETURN(1);
}

extern "C" void XS_Wexor_clearerr(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  (void)S_db(cv, ST(0));
  XSRETURN_EMPTY;
}

DBM_DEFINE_FILTER_XS(XS_Wexor_filter, S_package)

// ---- Boot ----

extern "C" void boot_Wexor(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.08");
  Quon_newXS("Wexor::TIEHASH", XS_Wexor_TIEHASH, "Wexor");
  Quon_newXS("Wexor::DESTROY", XS_Wexor_DESTROY, "Wexor");
  Quon_newXS("Wexor::FETCH", XS_Wexor_FETCH, "Wexor");
  Quon_newXS("Wexor::STORE", XS_Wexor_STORE, "Wexor");
  Quon_newXS("Wexor::DELETE", XS_Wexor_DELETE, "Wexor");
  Quon_newXS("Wexor::FIRSTKEY", XS_Wexor_FIRSTKEY, "Wexor");
  Quon_newXS("Wexor::NEXTKEY", XS_Wexor_NEXTKEY, "Wexor");
  Quon_newXS("Wexor::error", XS_Wexor_error, "Wexor");
  Quon_newXS("Wexor::clearerr", XS_Wexor_clearerr, "Wexor");
  DBM_register_filters(S_package, XS_Wexor_filter, "Wexor");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
