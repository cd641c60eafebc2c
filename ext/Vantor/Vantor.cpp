// Vantor: hashes tied to hashed (DB_HASH) or sorted-key (DB_BTREE)
// Berkeley DB databases, and arrays tied to record-number (DB_RECNO) ones,
// with the library's direct interface as methods.
//
// The library calls back into scripts (key comparison, prefix, hashing)
// from inside its own frames. A die must not unwind through them: each
// callback runs its sub under eval, keeps the error, returns a neutral
// answer, and the native sub raises the error once the library call has
// returned.
#include <db.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbm_template.h"
#include "xsconst.h"
#include "xsconst_tables.h"

// ---- Module state ----

#define R_FIXEDLEN 0x8000

// One per tied object; the object is a reference to a scalar holding the
// record's address.
namespace {
struct vantor_record {
  U32 type;  // DB_BTREE, DB_HASH or DB_RECNO
  DB *db;    // null when the open failed
  SV *compare;
  bool in_compare;
  SV *prefix;
  bool in_prefix;
  SV *hash;
  bool in_hash;
  bool aborted;  // an error was raised in a callback or an index conversion
  I32 in_memory;
  DBC *cursor;
  DbmFilters filters;
};
}  // namespace

// The record whose operation is running: the callbacks get only the
// library's handle.
static vantor_record *S_current_db = nullptr;
// The key of a record-number database while a call runs.
static db_recno_t S_recno_key = 0;
// An error raised inside a callback, raised again after the library call.
static SV *S_pending_error = nullptr;

static const char S_package[] = "Vantor";

// ---- Static helpers ----

static void S_raise_pending(void) {
  if (!S_pending_error) return;
  SV *const err = Quon_sv_2mortal(S_pending_error);
  S_pending_error = nullptr;
  if (SvROK(err)) Quon_die_where(Quon_newSVsv(err));
  Quon_croak("%-p", (void *)err);
}

static void S_keep_error(SV *err) {
  if (!S_pending_error) S_pending_error = err;
  else SvREFCNT_dec(err);
}

static vantor_record *S_db(CV *cv, SV *arg) {
  vantor_record *const db = (vantor_record *)DBM_object(arg, S_package, DBM_sub_name(cv));
  S_current_db = db;
  return db;
}

// The array subs name themselves without their package.
static vantor_record *S_array_db(CV *cv, SV *arg) {
  GV *const gv = CvGV(cv);
  vantor_record *const db = (vantor_record *)DBM_object(arg, S_package, gv ? GvNAME(gv) : "?");
  S_current_db = db;
  return db;
}

static DBT S_dbt(const void *data, size_t size) {
  DBT d;
  memset(&d, 0, sizeof d);
  d.data = (void *)data;
  d.size = (u_int32_t)size;
  return d;
}

static DBT S_empty_dbt(void) { return S_dbt(nullptr, 0); }

static bool S_is_recno(const vantor_record *db) { return db->type == DB_RECNO; }

// The number of records: the number of the last one, 0 when empty.
static I32 S_array_length(vantor_record *db) {
  DBT key = S_empty_dbt(), value = S_empty_dbt();
  const int status = db->cursor->get(db->cursor, &key, &value, DB_LAST);
  S_raise_pending();
  if (status != 0 || key.size != sizeof(db_recno_t)) return 0;
  db_recno_t n;
  memcpy(&n, key.data, sizeof n);
  return (I32)n;
}

// The record number of an array index (from the end when negative).
static db_recno_t S_recno(vantor_record *db, IV index) {
  if (index >= 0) return (db_recno_t)(index + 1);
  const IV n = S_array_length(db) + index + 1;
  if (n <= 0) {
    db->aborted = true;
    Quon_croak("Modification of non-creatable array value attempted, subscript %ld", (long)index);
  }
  return (db_recno_t)n;
}

// A key argument as the library takes it, through the store-key filter.
static DBT S_key_in(vantor_record *db, SV *key) {
  key = DBM_store_filtered(&db->filters, key, DBM_STORE_KEY);
  SvGETMAGIC(key);
  if (S_is_recno(db)) {
    S_recno_key = SvOK(key) ? S_recno(db, SvIV(key)) : 1;
    return S_dbt(&S_recno_key, sizeof S_recno_key);
  }
  if (!SvOK(key)) return S_empty_dbt();
  const DbmBytes b = DBM_bytes(key);
  return S_dbt(b.ptr, b.len);
}

static DBT S_value_in(vantor_record *db, SV *value) {
  const DbmBytes b = DBM_value_in(&db->filters, value);
  return S_dbt(b.ptr, b.len);
}

// Fills sv with a key or value the library gave, marks it as outside
// data and runs the fetch filter on it.
static void S_out(vantor_record *db, SV *sv, const DBT &d, bool is_key) {
  SvGETMAGIC(sv);
  if (is_key && S_is_recno(db)) {
    db_recno_t n = 0;
    if (d.size == sizeof n) memcpy(&n, d.data, sizeof n);
    Quon_sv_setiv(sv, (IV)n - 1);
  } else {
    Quon_sv_setpvn(sv, d.size ? (const char *)d.data : "", d.size);
  }
  QN_tainted = true;
  if (QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  SvUTF8_off(sv);
  DBM_fetch_filtered(&db->filters, sv, is_key ? DBM_FETCH_KEY : DBM_FETCH_VALUE);
}

static SV *S_new_out(vantor_record *db, const DBT &d, bool is_key) {
  SV *const sv = Quon_sv_newmortal();
  S_out(db, sv, d, is_key);
  return sv;
}

// Status of the direct interface: library errors become -1, "not found"
// (or "key exists" for put) 1.
static IV S_map_status(int status, int soft) {
  if (status > 0) return -1;
  if (status == soft) return 1;
  return status;
}

static U32 S_flags(I32 ax, I32 items, int index) { return items > index ? (U32)SvUV(ST(index)) : 0; }

// ---- Callbacks ----

// Runs a callback sub under eval with the given byte strings; the one
// result as an integer. Re-entry, a wrong result count and a die are
// kept for the native sub to raise.
static IV S_callback(vantor_record *db, SV *code, bool *busy, const char *recursion, const char *count_text,
                     const DBT *a, const DBT *b) {
  if (!db || !code || S_pending_error) return 0;
  if (*busy) {
    db->aborted = true;
    S_keep_error(Quon_newSVpv(recursion, 0));
    return 0;
  }
  ENTER;
  SAVETMPS;
  SAVEVPTR(S_current_db);
  SAVEBOOL(*busy);
  *busy = true;
  dSP;
  PUSHMARK(sp);
  XPUSHs(Quon_sv_2mortal(Quon_newSVpvn((const char *)a->data, a->size)));
  if (b) XPUSHs(Quon_sv_2mortal(Quon_newSVpvn((const char *)b->data, b->size)));
  PUTBACK;
  const I32 count = Quon_call_sv(code, G_SCALAR | G_EVAL);
  SPAGAIN;
  IV result = 0;
  SV *const err = GvSV(QN_errgv);
  if (err && SvTRUE(err)) {
    S_keep_error(Quon_newSVsv(err));
  } else if (count != 1) {
    db->aborted = true;
    S_keep_error(Quon_newSVpvf(count_text, (int)count));
  } else {
    SV *const value = POPs;
    result = SvIV(value);
  }
  PUTBACK;
  FREETMPS;
  LEAVE;
  return result;
}

static int S_btree_compare(DB *, const DBT *a, const DBT *b) {
  vantor_record *const db = S_current_db;
  if (!db) return 0;
  const IV r = S_callback(db, db->compare, &db->in_compare, "Vantor btree_compare: recursion detected\n",
                          "Vantor btree_compare: expected 1 return value from compare sub, got %d\n", a, b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

static size_t S_btree_prefix(DB *, const DBT *a, const DBT *b) {
  vantor_record *const db = S_current_db;
  if (!db) return b->size;
  const IV r = S_callback(db, db->prefix, &db->in_prefix, "Vantor btree_prefix: recursion detected\n",
                          "Vantor btree_prefix: expected 1 return value from prefix sub, got %d\n", a, b);
  // A prefix longer than the key, or negative, would mislead the library.
  return r < 0 ? 0 : (size_t)r > b->size ? b->size : (size_t)r;
}

static u_int32_t S_hash_cb(DB *, const void *bytes, u_int32_t length) {
  vantor_record *const db = S_current_db;
  if (!db) return 0;
  const DBT d = S_dbt(bytes, length);
  return (u_int32_t)S_callback(db, db->hash, &db->in_hash, "Vantor hash callback: recursion detected\n",
                               "Vantor hash_cb: expected 1 return value from hash sub, got %d\n", &d, nullptr);
}

static void S_db_errcall(const DB_ENV *, const char *prefix, const char *message) {
  SV *const error = Quon_get_sv("Vantor::Error", 0);
  if (!error) return;
  if (prefix)
    Quon_sv_setpvf(error, "%s: %s", prefix, message);
  else
    Quon_sv_setpv(error, message);
}

// ---- Opening ----

// An option that was given: its key exists in the "GOT" hash (and, for
// some, is defined).
static SV *S_option(HV *got, const char *key, bool must_be_defined) {
  SV **const svp = Quon_hv_fetch(got, key, (I32)strlen(key), 0);
  if (!svp) return nullptr;
  if (must_be_defined && !SvOK(*svp)) return nullptr;
  return *svp;
}

static void S_cachesize(DB *dbp, HV *got) {
  if (SV *const v = S_option(got, "cachesize", false)) dbp->set_cachesize(dbp, 0, (u_int32_t)SvUV(v), 0);
}
static void S_lorder(DB *dbp, HV *got) {
  if (SV *const v = S_option(got, "lorder", false)) dbp->set_lorder(dbp, (int)SvIV(v));
}

static void S_hash_options(vantor_record *db, bool is_hash, HV *got) {
  if (!is_hash) Quon_croak("Vantor can only tie an associative array to a DB_HASH database");
  DB *const dbp = db->db;
  db->type = DB_HASH;
  if (SV *const v = S_option(got, "hash", true)) {
    db->hash = Quon_newSVsv(v);
    dbp->set_h_hash(dbp, S_hash_cb);
  }
  if (SV *const v = S_option(got, "ffactor", false)) dbp->set_h_ffactor(dbp, (u_int32_t)SvUV(v));
  if (SV *const v = S_option(got, "nelem", false)) dbp->set_h_nelem(dbp, (u_int32_t)SvUV(v));
  if (SV *const v = S_option(got, "bsize", false)) dbp->set_pagesize(dbp, (u_int32_t)SvUV(v));
  S_cachesize(dbp, got);
  S_lorder(dbp, got);
}

static void S_btree_options(vantor_record *db, bool is_hash, HV *got) {
  if (!is_hash) Quon_croak("Vantor can only tie an associative array to a DB_BTREE database");
  DB *const dbp = db->db;
  db->type = DB_BTREE;
  if (SV *const v = S_option(got, "compare", true)) {
    db->compare = Quon_newSVsv(v);
    dbp->set_bt_compare(dbp, S_btree_compare);
  }
  if (SV *const v = S_option(got, "prefix", true)) {
    db->prefix = Quon_newSVsv(v);
    dbp->set_bt_prefix(dbp, S_btree_prefix);
  }
  if (SV *const v = S_option(got, "flags", false)) dbp->set_flags(dbp, (u_int32_t)SvUV(v));
  S_cachesize(dbp, got);
  if (SV *const v = S_option(got, "psize", false)) dbp->set_pagesize(dbp, (u_int32_t)SvUV(v));
  S_lorder(dbp, got);
}

// Record-number options; returns the database's own file name (the tie's
// file becomes the text source).
static const char *S_recno_options(vantor_record *db, bool is_hash, HV *got, const char *name) {
  if (is_hash) Quon_croak("Vantor can only tie an array to a DB_RECNO database");
  DB *const dbp = db->db;
  db->type = DB_RECNO;
  IV flags = 0;
  if (SV *const v = S_option(got, "flags", false)) flags = SvIV(v);
  const bool fixed = flags & R_FIXEDLEN;
  S_cachesize(dbp, got);
  if (SV *const v = S_option(got, "psize", false)) dbp->set_pagesize(dbp, (u_int32_t)SvUV(v));
  S_lorder(dbp, got);
  if (SV *const v = S_option(got, "bval", true)) {
    const int byte = SvPOK(v) ? (int)(signed char)SvPVX(v)[0] : (int)SvIV(v);
    if (fixed)
      dbp->set_re_pad(dbp, byte);
    else
      dbp->set_re_delim(dbp, byte);
  }
  if (fixed)
    if (SV *const v = S_option(got, "reclen", false)) dbp->set_re_len(dbp, (u_int32_t)SvUV(v));
  const char *dbname = nullptr;
  if (name) {
    dbp->set_re_source(dbp, name);
    if (SV *const v = S_option(got, "bfname", true)) {
      const char *const s = SvPV_nolen(v);
      if (*s) dbname = s;
    }
  }
  dbp->set_flags(dbp, DB_RENUMBER);
  if (flags & ~(IV)R_FIXEDLEN) dbp->set_flags(dbp, (u_int32_t)(flags & ~(IV)R_FIXEDLEN));
  return dbname;
}

static void S_free_record(vantor_record *db) {
  SvREFCNT_dec(db->hash);
  SvREFCNT_dec(db->compare);
  SvREFCNT_dec(db->prefix);
  DBM_free_filters(&db->filters);
  Quon_safesysfree(db);
}

// Applies the option object, when one was given; returns the database
// file name to open.
static const char *S_apply_options(vantor_record *db, bool is_hash, const char *name, SV *info) {
  if (!info) return name;
  if (!SvROK(info)) Quon_croak("type parameter is not a reference");
  SV **const gotp = SvTYPE(SvRV(info)) == SVt_PVHV ? Quon_hv_fetch((HV *)SvRV(info), "GOT", 3, 0) : nullptr;
  if (!gotp || !SvOK(*gotp) || !SvROK(*gotp) || SvTYPE(SvRV(*gotp)) != SVt_PVHV) Quon_croak("internal error");
  HV *const got = (HV *)SvRV(*gotp);
  const char *const cls = SvOBJECT(SvRV(info)) ? HvNAME_get(SvSTASH(SvRV(info))) : "";
  if (strcmp(cls, "Vantor::HASHINFO") == 0) {
    S_hash_options(db, is_hash, got);
  } else if (strcmp(cls, "Vantor::BTREEINFO") == 0) {
    S_btree_options(db, is_hash, got);
  } else if (strcmp(cls, "Vantor::RECNOINFO") == 0) {
    return S_recno_options(db, is_hash, got, name);
  } else {
    Quon_croak("type is not of type Vantor::HASHINFO, Vantor::BTREEINFO or Vantor::RECNOINFO");
  }
  return name;
}

// The library trusts the header page of a file it opens, and a damaged one
// can make it crash or loop. So an existing file is opened only when its
// header names a hash or btree database of a version this library writes,
// in either byte order, with a valid page size, and the file holds at
// least that page; a hash header's bucket masks must agree, and a btree's
// root must lie inside the file. A missing or empty file is left to the
// library.
static const uint32_t S_META_BYTES = 96;
static const uint8_t S_P_HASHMETA = 8, S_P_BTREEMETA = 9;

static uint32_t S_meta_word(const unsigned char *p, bool swapped) {
  uint32_t w;
  memcpy(&w, p, 4);
  return swapped ? __builtin_bswap32(w) : w;
}

static bool S_sound_meta(const char *path, DBTYPE type) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return true;
  struct stat st;
  unsigned char meta[S_META_BYTES];
  const bool have_stat = fstat(fd, &st) == 0;
  const ssize_t got = have_stat && st.st_size > 0 ? pread(fd, meta, sizeof meta, 0) : 0;
  close(fd);
  if (!have_stat || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
  if (got != (ssize_t)sizeof meta) return false;
  bool swapped = false;
  uint32_t magic = S_meta_word(meta + 12, false);
  if (magic != DB_HASHMAGIC && magic != DB_BTREEMAGIC) {
    swapped = true;
    magic = S_meta_word(meta + 12, true);
  }
  const bool hash = magic == DB_HASHMAGIC;
  if (!hash && magic != DB_BTREEMAGIC) return false;
  if (type == DB_HASH && !hash) return false;
  if ((type == DB_BTREE || type == DB_RECNO) && hash) return false;
  const uint32_t version = S_meta_word(meta + 16, swapped);
  if (version < 8 || version > (hash ? DB_HASHVERSION : DB_BTREEVERSION)) return false;
  const uint32_t pagesize = S_meta_word(meta + 20, swapped);
  if (pagesize < 512 || pagesize > 65536 || (pagesize & (pagesize - 1)) != 0) return false;
  if ((uint64_t)st.st_size < pagesize) return false;
  if (meta[25] != (hash ? S_P_HASHMETA : S_P_BTREEMETA)) return false;
  if (hash) {
    const uint32_t max_bucket = S_meta_word(meta + 72, swapped);
    const uint32_t high_mask = S_meta_word(meta + 76, swapped);
    const uint32_t low_mask = S_meta_word(meta + 80, swapped);
    return (high_mask & (high_mask + 1)) == 0 && low_mask == high_mask >> 1 && max_bucket <= high_mask;
  }
  const uint32_t minkey = S_meta_word(meta + 76, swapped);
  const uint32_t root = S_meta_word(meta + 88, swapped);
  return minkey >= 2 && root > 0 && ((uint64_t)root + 1) * pagesize <= (uint64_t)st.st_size;
}

// Opens the database; the record has no database when that fails.
static vantor_record *S_parse_open_info(bool is_hash, const char *name, int flags, int mode, SV *info) {
  vantor_record *const db = (vantor_record *)Quon_safesysmalloc(sizeof(vantor_record));
  memset(db, 0, sizeof *db);
  db->type = DB_HASH;
  db->in_memory = name == nullptr;
  S_current_db = db;
  if (db_create(&db->db, nullptr, 0) != 0) {
    db->db = nullptr;
    return db;
  }
  db->db->set_errcall(db->db, S_db_errcall);
  const char *dbname;
  try {
    dbname = S_apply_options(db, is_hash, name, info);
  } catch (...) {
    db->db->close(db->db, 0);
    S_free_record(db);
    throw;
  }
  u_int32_t dbflags = 0;
  if (flags & O_CREAT)
    dbflags = DB_CREATE;
  else if ((flags & O_ACCMODE) == O_RDONLY && flags == 0)
    dbflags = DB_RDONLY;
  if (flags & O_TRUNC) dbflags |= DB_TRUNCATE;
  if (dbname && !(flags & O_TRUNC) && !S_sound_meta(dbname, (DBTYPE)db->type)) {
    S_db_errcall(nullptr, dbname, "not a database file of this library, or its header is damaged");
    db->db->close(db->db, 0);
    db->db = nullptr;
    errno = EINVAL;
    return db;
  }
  int status = db->db->open(db->db, nullptr, dbname, nullptr, (DBTYPE)db->type, dbflags, mode);
  if (status == 0) status = db->db->cursor(db->db, nullptr, &db->cursor, 0);
  S_raise_pending();
  if (status != 0) {
    if (db->cursor) db->cursor->close(db->cursor);
    db->cursor = nullptr;
    db->db->close(db->db, 0);
    db->db = nullptr;
  }
  return db;
}

// ---- Native subs: opening and closing ----

extern "C" void XS_Vantor_DoTie_(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 6)
    Quon_croak_xs_usage(cv, "isHASH, dbtype, name=undef, flags=O_CREAT|O_RDWR, mode=0666, type=DB_HASH");
  const bool is_hash = SvIV(ST(0)) != 0;
  const char *const dbtype = SvPV_nolen(ST(1));
  const char *const name = items > 2 && SvOK(ST(2)) ? SvPV_nolen(ST(2)) : nullptr;
  const int flags = items > 3 ? (int)SvIV(ST(3)) : O_CREAT | O_RDWR;
  const int mode = items > 4 ? (int)SvIV(ST(4)) : 0666;
  SV *const info = items > 5 ? ST(5) : nullptr;
  vantor_record *const db = S_parse_open_info(is_hash, name, flags, mode, info);
  if (!db->db) {
    S_free_record(db);
    XSRETURN_UNDEF;
  }
  DBM_return_object(ax, dbtype, db);
  XSRETURN(1);
}

// Closes the cursor and the database (also after an error was raised in a
// callback: the library was never left in the middle of a call, so its
// state is whole and closing keeps what was written).
extern "C" void XS_Vantor_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  vantor_record *const db = (vantor_record *)DBM_destroy_object(ST(0), DBM_sub_name(cv));
  if (!db) XSRETURN_EMPTY;
  S_current_db = db;
  int status = 0;
  if (db->db) {
    if (db->cursor) db->cursor->close(db->cursor);
    status = db->db->close(db->db, 0);
  }
  SvREFCNT_dec(S_pending_error);
  S_pending_error = nullptr;
  S_current_db = nullptr;
  S_free_record(db);
  DBM_return_iv(ax, status != 0 ? 1 : 0);
  XSRETURN(1);
}

XSCONST_LOOKUP_SUB(XS_Vantor_constant, S_package, xsc_lookup)

// ---- Native subs: tie methods ----

extern "C" void XS_Vantor_FETCH(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "db, key, flags=0");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  const U32 flags = S_flags(ax, items, 2);
  DBT value = S_empty_dbt();
  const int status = db->db->get(db->db, nullptr, &key, &value, flags);
  S_raise_pending();
  ST(0) = status == 0 ? S_new_out(db, value, false) : &QN_sv_undef;
  XSRETURN(1);
}

extern "C" void XS_Vantor_STORE(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "db, key, value, flags=0");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  DBT value = S_value_in(db, ST(2));
  (void)S_flags(ax, items, 3);
  const int status = db->db->put(db->db, nullptr, &key, &value, 0);
  S_raise_pending();
  DBM_return_iv(ax, status);
  XSRETURN(1);
}

extern "C" void XS_Vantor_DELETE(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "db, key, flags=0");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  (void)S_flags(ax, items, 2);
  const int status = db->db->del(db->db, nullptr, &key, 0);
  S_raise_pending();
  DBM_return_iv(ax, status);
  XSRETURN(1);
}

extern "C" void XS_Vantor_EXISTS(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  DBT value = S_empty_dbt();
  const int status = db->db->get(db->db, nullptr, &key, &value, 0);
  S_raise_pending();
  DBM_return_iv(ax, status == 0 ? 1 : 0);
  XSRETURN(1);
}

static void S_cursor_key(CV *cv, I32 ax, u_int32_t how) {
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_empty_dbt(), value = S_empty_dbt();
  const int status = db->cursor->get(db->cursor, &key, &value, how);
  S_raise_pending();
  ST(0) = status == 0 ? S_new_out(db, key, true) : &QN_sv_undef;
}

extern "C" void XS_Vantor_FIRSTKEY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  S_cursor_key(cv, ax, DB_FIRST);
  XSRETURN(1);
}

extern "C" void XS_Vantor_NEXTKEY(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, key");
  S_cursor_key(cv, ax, DB_NEXT);
  XSRETURN(1);
}

// ---- Native subs: arrays ----

// length (alias 0) and FETCHSIZE (alias 1).
extern "C" void XS_Vantor_length(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  vantor_record *const db = S_array_db(cv, ST(0));
  DBM_return_iv(ax, S_array_length(db));
  XSRETURN(1);
}

// push (alias 0) and PUSH (alias 1).
extern "C" void XS_Vantor_push(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "db, ...");
  vantor_record *const db = S_array_db(cv, ST(0));
  DBT key = S_empty_dbt(), value = S_empty_dbt();
  int status = db->cursor->get(db->cursor, &key, &value, DB_LAST);
  S_raise_pending();
  db_recno_t n = 0;
  if (status == 0 && key.size == sizeof n) memcpy(&n, key.data, sizeof n);
  for (I32 i = 1; i < items; ++i) {
    DBT v = S_value_in(db, ST(i));
    S_recno_key = ++n;
    DBT k = S_dbt(&S_recno_key, sizeof S_recno_key);
    status = db->db->put(db->db, nullptr, &k, &v, 0);
    S_raise_pending();
    if (status != 0) break;
  }
  DBM_return_iv(ax, status);
  XSRETURN(1);
}

// pop and shift (alias 0) and POP and SHIFT (alias 1): the last or first
// record, removed.
static void S_take(CV *cv, I32 ax, u_int32_t where) {
  vantor_record *const db = S_array_db(cv, ST(0));
  DBT key = S_empty_dbt(), value = S_empty_dbt();
  int status = db->cursor->get(db->cursor, &key, &value, where);
  S_raise_pending();
  SV *result = &QN_sv_undef;
  if (status == 0) {
    result = S_new_out(db, value, false);
    status = db->cursor->del(db->cursor, 0);
    S_raise_pending();
    if (status != 0) result = &QN_sv_undef;
  }
  ST(0) = result;
}

extern "C" void XS_Vantor_pop(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  S_take(cv, ax, DB_LAST);
  XSRETURN(1);
}

extern "C" void XS_Vantor_shift(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  S_take(cv, ax, DB_FIRST);
  XSRETURN(1);
}

// unshift (alias 0) and UNSHIFT (alias 1).
extern "C" void XS_Vantor_unshift(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "db, ...");
  vantor_record *const db = S_array_db(cv, ST(0));
  DBT key = S_empty_dbt(), value = S_empty_dbt();
  const int first = db->cursor->get(db->cursor, &key, &value, DB_FIRST);
  S_raise_pending();
  int status = 0;
  if (first == DB_NOTFOUND) {
    // An empty array has no record to insert before: the values become
    // records 1, 2, ... in their order.
    for (I32 i = 1; i < items; ++i) {
      DBT v = S_value_in(db, ST(i));
      S_recno_key = (db_recno_t)i;
      DBT k = S_dbt(&S_recno_key, sizeof S_recno_key);
      status = db->db->put(db->db, nullptr, &k, &v, 0);
      S_raise_pending();
      if (status != 0) break;
    }
    DBM_return_iv(ax, status);
    XSRETURN(1);
  }
  for (I32 i = items - 1; i >= 1; --i) {
    DBT v = S_value_in(db, ST(i));
    S_recno_key = 1;
    DBT k = S_dbt(&S_recno_key, sizeof S_recno_key);
    status = db->cursor->put(db->cursor, &k, &v, DB_BEFORE);
    S_raise_pending();
    if (status != 0) break;
  }
  DBM_return_iv(ax, status);
  XSRETURN(1);
}

// ---- Native subs: the direct interface ----

static int S_db_put(vantor_record *db, DBT *key, DBT *value, u_int32_t flags) {
  const u_int32_t low = flags & 0xFF;
  if (low == DB_AFTER || low == DB_BEFORE) {
    DBC *temp = nullptr;
    if (db->db->cursor(db->db, nullptr, &temp, 0) != 0) return -1;
    DBT k = S_dbt(key->data, key->size), v = S_dbt(value->data, value->size);
    if (temp->get(temp, &k, &v, DB_SET) != 0) {
      temp->close(temp);
      return -1;
    }
    const int status = temp->put(temp, key, value, flags);
    temp->close(temp);
    return status;
  }
  if (low == DB_SET_RANGE) return db->cursor->put(db->cursor, key, value, DB_CURRENT);
  return db->db->put(db->db, nullptr, key, value, flags);
}

extern "C" void XS_Vantor_get(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "db, key, value, flags=0");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  const U32 flags = S_flags(ax, items, 3);
  DBT value = S_empty_dbt();
  const int status = db->db->get(db->db, nullptr, &key, &value, flags);
  S_raise_pending();
  if (status == 0) S_out(db, ST(2), value, false);
  SvSETMAGIC(ST(2));
  DBM_return_iv(ax, S_map_status(status, DB_NOTFOUND));
  XSRETURN(1);
}

extern "C" void XS_Vantor_put(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "db, key, value, flags=0");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  DBT value = S_value_in(db, ST(2));
  const U32 flags = S_flags(ax, items, 3);
  const int status = S_db_put(db, &key, &value, flags);
  S_raise_pending();
  const u_int32_t low = flags & 0xFF;
  if (status == 0 && (low == DB_AFTER || low == DB_BEFORE)) S_out(db, ST(1), key, true);
  SvSETMAGIC(ST(1));
  DBM_return_iv(ax, S_map_status(status, DB_KEYEXIST));
  XSRETURN(1);
}

extern "C" void XS_Vantor_del(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "db, key, flags=0");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  const U32 flags = S_flags(ax, items, 2);
  const int status = (flags & 0xFF) == DB_SET_RANGE ? db->cursor->del(db->cursor, 0)
                                                     : db->db->del(db->db, nullptr, &key, flags);
  S_raise_pending();
  DBM_return_iv(ax, S_map_status(status, DB_NOTFOUND));
  XSRETURN(1);
}

extern "C" void XS_Vantor_seq(CV *cv) {
  dXSARGS;
  if (items != 4) Quon_croak_xs_usage(cv, "db, key, value, flags");
  vantor_record *const db = S_db(cv, ST(0));
  DBT key = S_key_in(db, ST(1));
  const U32 flags = S_flags(ax, items, 3);
  DBT value = S_empty_dbt();
  const int status = db->cursor->get(db->cursor, &key, &value, flags);
  S_raise_pending();
  if (status == 0) {
    S_out(db, ST(1), key, true);
    S_out(db, ST(2), value, false);
  }
  SvSETMAGIC(ST(1));
  SvSETMAGIC(ST(2));
  DBM_return_iv(ax, S_map_status(status, DB_NOTFOUND));
  XSRETURN(1);
}

extern "C" void XS_Vantor_fd(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "db");
  vantor_record *const db = S_db(cv, ST(0));
  int fd = -1;
  if (!db->in_memory && db->db->fd(db->db, &fd) != 0) fd = -1;
  DBM_return_iv(ax, fd);
  XSRETURN(1);
}

extern "C" void XS_Vantor_sync(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "db, flags=0");
  vantor_record *const db = S_db(cv, ST(0));
  const int status = db->db->sync(db->db, S_flags(ax, items, 1));
  S_raise_pending();
  DBM_return_iv(ax, status > 0 ? -1 : status);
  XSRETURN(1);
}

// The four filter setters; the alias number chooses the slot.
extern "C" void XS_Vantor_filter(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "db, code");
  vantor_record *const db = S_db(cv, ST(0));
  ST(0) = DBM_set_filter(&db->filters.slot[CvXSUBANY(cv).any_i32 & 3], ST(1));
  XSRETURN(1);
}

// ---- Boot ----

// The library in use must be the version the module was built against
// (any patch level).
static void S_check_library_version(void) {
  int major = 0, minor = 0, patch = 0;
  db_version(&major, &minor, &patch);
  if (major != DB_VERSION_MAJOR || minor != DB_VERSION_MINOR)
    Quon_croak("\nVantor was build with libdb version %d.%d.%d,\nbut you are attempting to run it with libdb version "
               "%d.%d.%d\n",
               DB_VERSION_MAJOR, DB_VERSION_MINOR, DB_VERSION_PATCH, major, minor, patch);
  Quon_sv_setpvf(Quon_get_sv("Vantor::db_version", GVFETCH_ADD | GVFETCH_ADDMULTI), "%d.%d", major, minor);
  Quon_sv_setpvf(Quon_get_sv("Vantor::db_ver", GVFETCH_ADD | GVFETCH_ADDMULTI), "%d.%03d%03d", major, minor, patch);
  Quon_sv_setiv(Quon_get_sv("Vantor::db_185_compat", GVFETCH_ADD | GVFETCH_ADDMULTI), 0);
}

static void S_newXS_alias(const char *name, XSUBADDR_t fn, I32 alias) {
  CV *const cv = Quon_newXS(name, fn, "Vantor");
  CvXSUBANY(cv).any_i32 = alias;
}

extern "C" void boot_Vantor(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.82");
  Quon_newXS("Vantor::constant", XS_Vantor_constant, "Vantor");
  Quon_newXS("Vantor::DoTie_", XS_Vantor_DoTie_, "Vantor");
  Quon_newXS("Vantor::DESTROY", XS_Vantor_DESTROY, "Vantor");
  Quon_newXS("Vantor::DELETE", XS_Vantor_DELETE, "Vantor");
  Quon_newXS("Vantor::EXISTS", XS_Vantor_EXISTS, "Vantor");
  Quon_newXS("Vantor::FETCH", XS_Vantor_FETCH, "Vantor");
  Quon_newXS("Vantor::STORE", XS_Vantor_STORE, "Vantor");
  Quon_newXS("Vantor::FIRSTKEY", XS_Vantor_FIRSTKEY, "Vantor");
  Quon_newXS("Vantor::NEXTKEY", XS_Vantor_NEXTKEY, "Vantor");
  S_newXS_alias("Vantor::UNSHIFT", XS_Vantor_unshift, 1);
  S_newXS_alias("Vantor::unshift", XS_Vantor_unshift, 0);
  S_newXS_alias("Vantor::POP", XS_Vantor_pop, 1);
  S_newXS_alias("Vantor::pop", XS_Vantor_pop, 0);
  S_newXS_alias("Vantor::SHIFT", XS_Vantor_shift, 1);
  S_newXS_alias("Vantor::shift", XS_Vantor_shift, 0);
  S_newXS_alias("Vantor::push", XS_Vantor_push, 0);
  S_newXS_alias("Vantor::PUSH", XS_Vantor_push, 1);
  S_newXS_alias("Vantor::length", XS_Vantor_length, 0);
  S_newXS_alias("Vantor::FETCHSIZE", XS_Vantor_length, 1);
  Quon_newXS("Vantor::del", XS_Vantor_del, "Vantor");
  Quon_newXS("Vantor::get", XS_Vantor_get, "Vantor");
  Quon_newXS("Vantor::put", XS_Vantor_put, "Vantor");
  Quon_newXS("Vantor::fd", XS_Vantor_fd, "Vantor");
  Quon_newXS("Vantor::sync", XS_Vantor_sync, "Vantor");
  Quon_newXS("Vantor::seq", XS_Vantor_seq, "Vantor");
  DBM_register_filters(S_package, XS_Vantor_filter, "Vantor");
  Quon_get_sv("Vantor::Error", GVFETCH_ADD | GVFETCH_ADDMULTI);
  S_check_library_version();
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
