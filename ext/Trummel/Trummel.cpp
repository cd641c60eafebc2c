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

// ---- The library's traits ----

namespace {
// The handle is a placeholder: the calls name no database.
struct TrummelTraits {
  typedef void *Handle;
  typedef ::datum Datum;
  static constexpr const char *package = "Trummel";
  static constexpr const char *store_usage = "db, key, value, flags = DBM_REPLACE";
  static constexpr int store_default_flags = 0;  // the old interface takes no flags

  // Every object's end closes the process's database, also one whose
  // record an explicit DESTROY already took.
  static void close(dbm_record *) {
    --S_open_count;
    S_old_dbmclose();
  }
  static Handle handle(CV *, dbm_record *db) { return db->handle; }
  static Datum item(DbmBytes b) {
    datum d;
    d.dptr = (char *)b.ptr;
    d.dsize = (int)b.len;
    return d;
  }
  static Datum fetch(Handle, Datum key) { return S_old_fetch(key); }
  // errno is cleared first, so that a failure shows this call's error.
  static int store(Handle, Datum key, Datum value, int) {
    errno = 0;
    return S_old_store(key, value);
  }
  static void store_failed(Handle, int r, int err, DbmBytes key) { DBM_store_failed("trummel", r, err, key); }
  static int del(Handle, Datum key) { return S_old_delete(key); }
  static Datum firstkey(Handle) { return S_old_firstkey(); }
  static Datum nextkey(Handle, Datum key) { return S_old_nextkey(key); }
};
}  // namespace

typedef DbmTie<TrummelTraits> S_tie;

// ---- Static helpers ----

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
  DBM_return_object(ax, dbtype, db);
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Trummel(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.07");
  Quon_newXS("Trummel::TIEHASH", XS_Trummel_TIEHASH, "Trummel");
  S_tie::register_methods();
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
