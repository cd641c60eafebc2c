// Trummel: a hash tied to the old dbm interface, which keeps one database
// per process and has no handles: every call works on that database.
#include <fcntl.h>
#include <gdbm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dbm_template.h"

// The old interface's functions. Its header names one of them "delete",
// which C++ cannot declare, so they are bound here by their symbol names.
extern "C" {
int S_old_dbminit(char *file) __asm__("dbminit");
datum S_old_fetch(datum key) __asm__("fetch");
int S_old_store(datum key, datum value) __asm__("store");
int S_old_delete(datum key) __asm__("delete");
datum S_old_firstkey(void) __asm__("firstkey");
datum S_old_nextkey(datum key) __asm__("nextkey");
int S_old_dbmclose(void) __asm__("dbmclose");
}

// ---- Module state ----

// Trummel objects alive: the interface allows one open database.
static I32 S_open_count = 0;

// ---- Static helpers ----

static const char S_package[] = "Trummel";

static dbm_record *S_db(CV *cv, SV *arg) { return (dbm_record *)DBM_object(arg, S_package, DBM_sub_name(cv)); }

static datum S_datum(DbmBytes b) {
  datum d;
  d.dptr = (char *)b.ptr;
  d.dsize = (int)b.len;
  return d;
}

// Creates an empty file; false when that fails.
static bool S_create(const std::string &path, int mode) {
  const int fd = creat(path.c_str(), (mode_t)mode);
  return fd >= 0 && close(fd) == 0;
}

// ---- Native subs ----

extern "C" void XS_Trummel_TIEHASH(CV *cv) {
  dXSARGS;
  if (items != 4) Quon_croak_xs_usage(cv, "dbtype, filename, flags, mode");
  const char *const dbtype = SvPV_nolen(ST(0));
  const char *const filename = SvPV_nolen(ST(1));
  const int flags = (int)SvIV(ST(2));
  const int mode = (int)SvIV(ST(3));
  if (S_open_count) Quon_croak("Old dbm can only open one database");
  const std::string dir = std::string(filename) + ".dir";
  if (stat(dir.c_str(), &QN_statbuf) < 0) {
    if (!(flags & O_CREAT)) Quon_croak("TRUMMEL: Can't open %s", filename);
    if (mode < 0 || !S_create(dir, mode)) Quon_croak("Trummel: Can't create %s", filename);
    if (!S_create(std::string(filename) + ".pag", mode)) Quon_croak("Trummel: Can't create %s", filename);
  }
  std::string name(filename);
  // A file the library cannot open as a database gives no object, as the
  // other dbm classes do: every later call would reach a database that
  // was never opened. errno stays as the library left it, for $!.
  if (S_old_dbminit(&name[0]) < 0) {
    ST(0) = &QN_sv_undef;
    XSRETURN(1);
  }
  dbm_record *const db = DBM_new_record((void *)&S_open_count);
  ++S_open_count;
  SV *const result = Quon_sv_newmortal();
  Quon_sv_setref_iv(result, dbtype, (IV)(UV)db);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_Trummel_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = (dbm_record *)DBM_destroy_object(ST(0), DBM_sub_name(cv));
  --S_open_count;
  S_old_dbmclose();
  if (db) {
    DBM_free_filters(db);
    Quon_safesysfree(db);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Trummel_FETCH(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  const datum value = S_old_fetch(S_datum(DBM_key_in(db, ST(1))));
  ST(0) = DBM_out(db, value.dptr, (STRLEN)value.dsize, DBM_FETCH_VALUE);
  XSRETURN(1);
}

extern "C" void XS_Trummel_STORE(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "db, key, value, flags = DBM_REPLACE");
  dbm_record *const db = S_db(cv, ST(0));
  const DbmBytes key = DBM_key_in(db, ST(1));
  const DbmBytes value = DBM_value_in(db, ST(2));
  if (items > 3) (void)SvIV(ST(3));
  errno = 0;
  const int r = S_old_store(S_datum(key), S_datum(value));
  const int err = errno;
  DBM_return_iv(ax, r);
  if (r != 0) {
    if (r < 0 && err == EPERM) Quon_croak("No write permission to trummel file");
    Quon_croak("trummel store returned %d, errno %d, key \"%s\"", r, err, key.ptr);
  }
  XSRETURN(1);
}

extern "C" void XS_Trummel_DELETE(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  DBM_return_iv(ax, S_old_delete(S_datum(DBM_key_in(db, ST(1)))));
  XSRETURN(1);
}

extern "C" void XS_Trummel_FIRSTKEY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  dbm_record *const db = S_db(cv, ST(0));
  const datum key = S_old_firstkey();
  ST(0) = DBM_out(db, key.dptr, (STRLEN)key.dsize, DBM_FETCH_KEY);
  XSRETURN(1);
}

extern "C" void XS_Trummel_NEXTKEY(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  dbm_record *const db = S_db(cv, ST(0));
  const datum key = S_old_nextkey(S_datum(DBM_key_in(db, ST(1))));
  ST(0) = DBM_out(db, key.dptr, (STRLEN)key.dsize, DBM_FETCH_KEY);
  XSRETURN(1);
}

DBM_DEFINE_FILTER_XS(XS_Trummel_filter, S_package)

// ---- Boot ----

extern "C" void boot_Trummel(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.07");
  Quon_newXS("Trummel::TIEHASH", XS_Trummel_TIEHASH, "Trummel");
  Quon_newXS("Trummel::DESTROY", XS_Trummel_DESTROY, "Trummel");
  Quon_newXS("Trummel::FETCH", XS_Trummel_FETCH, "Trummel");
  Quon_newXS("Trummel::STORE", XS_Trummel_STORE, "Trummel");
  Quon_newXS("Trummel::DELETE", XS_Trummel_DELETE, "Trummel");
  Quon_newXS("Trummel::FIRSTKEY", XS_Trummel_FIRSTKEY, "Trummel");
  Quon_newXS("Trummel::NEXTKEY", XS_Trummel_NEXTKEY, "Trummel");
  DBM_register_filters(S_package, XS_Trummel_filter, "Trummel");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
