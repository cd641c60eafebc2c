// The stat cache and the operators that fill or read it: stat, lstat and
// the single-letter file tests, with the permission checks behind -r -w -x.
//
// The cache is QN_statcache with the result of the call that filled it in
// QN_laststatval (0 or -1), the kind of the last name stat in QN_laststype
// (OP_STAT or OP_LSTAT), and what was stat'ed: the name in QN_statname (empty
// after a handle stat) or the glob in QN_statgv (null after a name stat; it
// holds no reference, and freeing the glob clears it). The handle `_` reads
// the cache instead of asking the system again.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "quon.h"

// The letters of the tests from OP_FTRREAD to OP_FTBINARY, in op order.
static const char S_test_letters[] = "RWXrwxesMACOozScbfdpugkltTB";
static_assert(sizeof S_test_letters - 1 == OP_FTBINARY - OP_FTRREAD + 1, "one letter per file test");

static const char S_no_prior_lstat[] = "The stat preceding -l _ wasn't an lstat";

// ---- Operands ----

static bool S_is_glob(const SV *sv) { return sv && isGV_with_GP(sv) && GvGP(sv); }

// The glob a stack value names as a handle: a real glob, or a reference to
// one; NULL for anything else.
static GV *S_handle_glob(SV *sv) {
  if (!sv) return nullptr;
  if (S_is_glob(sv)) return (GV *)sv;
  if (SvROK(sv) && S_is_glob(SvRV(sv))) return (GV *)SvRV(sv);
  return nullptr;
}

static IO *S_io_ref(SV *sv) { return sv && SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVIO ? (IO *)SvRV(sv) : nullptr; }

static IO *S_glob_io(GV *gv) { return gv && GvGP(gv) ? GvIOp(gv) : nullptr; }

// The name a handle warning shows; empty for a bare I/O value.
static const char *S_handle_name(GV *gv) {
  if (!gv || !GvGP(gv)) return "";
  GV *const egv = GvEGV(gv) ? GvEGV(gv) : gv;
  return GvNAME_HEK(egv) ? GvNAME(egv) : "";
}

static void S_report_closed(GV *gv, IO *io) {
  if (Quon_ckwarn(packWARN2(WARNCAT_06, WARNCAT_11))) Quon_report_evil_fh(gv, io, QN_op->op_type);
}

static void S_warn_newline(const char *name, STRLEN len, const char *what) {
  if (memchr(name, '\n', len) && Quon_ckwarn(packWARN(WARNCAT_09)))
    Quon_warner(packWARN(WARNCAT_09), "Unsuccessful %s on filename containing newline", what);
}

// A name with a NUL inside cannot be given to the system whole: the system
// would see only its start, another file.
static bool S_name_usable(const char *name, STRLEN len) {
  if (memchr(name, '\0', len)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

// The name of the last name stat; empty when there was none.
static const char *S_statname(STRLEN *len) {
  if (!SvPOK(QN_statname)) sv_setpvs(QN_statname, "");
  *len = SvCUR(QN_statname);
  return SvPVX(QN_statname);
}

// ---- Filling the cache ----

static I32 S_fstat_io(IO *io) {
  if (io && IoIFP(io)) return fstat(Quon_QuonIO_fileno(IoIFP(io)), &QN_statcache);
  if (io && IoDIRP(io)) return fstat(Quon_my_dirfd((DIR *)IoDIRP(io)), &QN_statcache);
  errno = EBADF;
  return -1;
}

// Stats an open handle into the cache; `_` leaves the cache as it is.
static I32 S_handle_stat(GV *gv, IO *io) {
  if (gv == QN_defgv) return QN_laststatval;
  QN_laststype = OP_STAT;
  QN_statgv = gv;
  sv_setpvs(QN_statname, "");
  const bool open = io && (IoIFP(io) || IoDIRP(io));
  QN_laststatval = S_fstat_io(io);
  if (!open) S_report_closed(gv, io);
  return QN_laststatval;
}

// Stats (or lstats) a file name into the cache.
static I32 S_name_stat(SV *namesv, U16 kind, const char *what) {
  STRLEN len;
  const char *const name = SvPV_const(namesv, len);
  QN_statgv = nullptr;
  Quon_sv_setpvn(QN_statname, name, len);
  QN_laststype = kind;
  const char *const path = SvPVX(QN_statname);
  if (!S_name_usable(path, len))
    QN_laststatval = -1;
  else
    QN_laststatval = kind == OP_LSTAT ? lstat(path, &QN_statcache) : stat(path, &QN_statcache);
  if (QN_laststatval < 0) S_warn_newline(path, len, what);
  return QN_laststatval;
}

// Room for the result of a test whose operand was not on the stack.
static void S_reserve_result_slot(void) {
  dSP;
  EXTEND(sp, 1);
  PUTBACK;
}

extern "C" I32 Quon_my_stat(void) {
  if (QN_op->op_flags & OPf_REF) {
    S_reserve_result_slot();
    GV *const gv = cGVOP_gv;
    return S_handle_stat(gv, S_glob_io(gv));
  }
  if (QN_op->op_private & OPpFT_STACKED) return QN_laststatval;
  SV *const sv = *QN_stack_sp--;
  if (GV *const gv = S_handle_glob(sv)) return S_handle_stat(gv, S_glob_io(gv));
  if (IO *const io = S_io_ref(sv)) return S_handle_stat(nullptr, io);
  return S_name_stat(sv, OP_STAT, "stat");
}

static I32 S_lstat_refused(GV *gv) {
  QN_laststatval = -1;
  if (Quon_ckwarn(packWARN(WARNCAT_05)))
    Quon_warner(packWARN(WARNCAT_05), "Use of -l on filehandle %s", S_handle_name(gv));
  return -1;
}

extern "C" I32 Quon_my_lstat(void) {
  if (QN_op->op_flags & OPf_REF) {
    S_reserve_result_slot();
    GV *const gv = cGVOP_gv;
    if (gv != QN_defgv) return S_lstat_refused(gv);
    if (QN_laststype != OP_LSTAT) Quon_croak(S_no_prior_lstat);
    return QN_laststatval;
  }
  if (QN_op->op_private & OPpFT_STACKED) {
    --QN_stack_sp;
    if (QN_laststype != OP_LSTAT && Quon_ckwarn(packWARN(WARNCAT_05))) Quon_croak(S_no_prior_lstat);
    return QN_laststatval;
  }
  QN_laststype = OP_LSTAT;
  QN_statgv = nullptr;
  SV *const sv = *QN_stack_sp--;
  if (SvROK(sv) && S_is_glob(SvRV(sv)) && Quon_ckwarn(packWARN(WARNCAT_05))) return S_lstat_refused((GV *)SvRV(sv));
  return S_name_stat(sv, OP_LSTAT, "lstat");
}

// ---- Permission checks ----

// True when gid is the process's real or effective group or one of its
// supplementary groups.
static bool S_ingroup(gid_t gid, bool effective) {
  if (gid == (effective ? QN_egid : QN_gid)) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  if (count > 1073741823) Quon_croak("panic: memory wrap");
  gid_t *groups;
  Newx(groups, count, gid_t);
  const int got = getgroups(count, groups);
  bool found = false;
  for (int i = got - 1; i >= 0 && !found; --i) found = groups[i] == gid;
  Safefree(groups);
  return found;
}

// True when the real (effective false) or effective ids may use the file in
// the way the owner bit names: S_IRUSR read, S_IWUSR write, S_IXUSR execute.
// Owner, group and other exclude each other: an owner lacking the owner bit
// is refused whatever the other bits say.
extern "C" bool Quon_cando(unsigned int bit, bool effective, const struct stat *st) {
  const uid_t id = effective ? QN_euid : QN_uid;
  if (id == 0) {
    if (bit != S_IXUSR) return true;
    return (st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) || S_ISDIR(st->st_mode);
  }
  if (st->st_uid == id) return (st->st_mode & bit) != 0;
  if (S_ingroup(st->st_gid, effective)) return (st->st_mode & (bit >> 3)) != 0;
  return (st->st_mode & (bit >> 6)) != 0;
}

// ---- Steps shared by the tests ----

static bool S_is_file_test(const OP *o) { return o && o->op_type >= OP_FTRREAD && o->op_type <= OP_FTBINARY; }

// An object of an overloading class as operand asks its "-X" method first.
// True when the method answered: its result (or, when a stacked test
// follows and the answer is true, the object itself) is then on the stack.
static bool S_overloaded_test(void) {
  if (!(QN_op->op_flags & OPf_KIDS)) return false;
  SV *const arg = *QN_stack_sp;
  if (!arg || !SvAMAGIC(arg)) return false;
  const char letter = S_test_letters[QN_op->op_type - OP_FTRREAD];
  SV *const result = Quon_amagic_call(arg, sv_2mortal(Quon_newSVpvn(&letter, 1)), AMG_FTEST, AMCALL_UNARY);
  if (!result) return false;
  const OP *const next = QN_op->op_next;
  const bool pass_on = S_is_file_test(next) && (next->op_private & OPpFT_STACKED) && value_is_true(result);
  if (!pass_on) *QN_stack_sp = result;
  return true;
}

// The first steps of every test but -l: the overload method, then, for a
// test stacked on another, the inner result. True when the op is done (a
// false inner result stands as this test's result); a true one is dropped
// and the test reads the cache the inner test filled.
static bool S_test_done_early(void) {
  if (S_overloaded_test()) return true;
  if (!(QN_op->op_private & OPpFT_STACKED)) return false;
  if (!value_is_true(*QN_stack_sp)) return true;
  --QN_stack_sp;
  return false;
}

static SV *S_target(void) { return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal(); }

static OP *S_push(SV *result) {
  dSP;
  XPUSHs(result);
  PUTBACK;
  return NORMAL;
}

static OP *S_push_bool(bool yes) { return S_push(yes ? &QN_sv_yes : &QN_sv_no); }

// ---- stat and lstat ----

static void S_push_stat_record(void) {
  const struct stat &st = QN_statcache;
  const IV ivs[] = {(IV)st.st_dev, (IV)st.st_ino, (IV)st.st_mode, (IV)st.st_nlink, (IV)st.st_uid,
                    (IV)st.st_gid, (IV)st.st_rdev, (IV)st.st_size, (IV)st.st_atime, (IV)st.st_mtime,
                    (IV)st.st_ctime, (IV)st.st_blksize, (IV)st.st_blocks};
  dSP;
  EXTEND(sp, 13);
  for (const IV v : ivs) PUSHs(sv_2mortal(Quon_newSViv(v)));
  PUTBACK;
}

static void S_warn_lstat_on_handle(GV *gv) {
  Quon_ck_warner(packWARN(WARNCAT_05), "lstat() on filehandle %s", S_handle_name(gv));
}

// The stat of a reference to an I/O value leaves the record of what was
// stat'ed (kind, name, glob) alone.
static I32 S_io_stat(IO *io) {
  const bool open = io && (IoIFP(io) || IoDIRP(io));
  QN_laststatval = S_fstat_io(io);
  if (!open) S_report_closed(nullptr, io);
  return QN_laststatval;
}

static I32 S_stat_operand(void) {
  const bool is_lstat = QN_op->op_type == OP_LSTAT;
  if (QN_op->op_flags & OPf_REF) {
    GV *const gv = cGVOP_gv;
    if (is_lstat && gv == QN_defgv) {
      if (QN_laststype != OP_LSTAT) Quon_croak("The stat preceding lstat() wasn't an lstat");
      return QN_laststatval;
    }
    if (is_lstat) S_warn_lstat_on_handle(gv);
    return S_handle_stat(gv, S_glob_io(gv));
  }
  SV *const sv = *QN_stack_sp--;
  if (GV *const gv = S_handle_glob(sv)) {
    if (is_lstat) S_warn_lstat_on_handle(gv);
    return S_handle_stat(gv, S_glob_io(gv));
  }
  if (IO *const io = S_io_ref(sv)) {
    if (is_lstat) S_warn_lstat_on_handle(nullptr);
    return S_io_stat(io);
  }
  return S_name_stat(sv, QN_op->op_type, "stat");
}

extern "C" OP *Quon_pp_stat(void) {
  const I32 result = S_stat_operand();
  const U8 gimme = op_context();
  if (gimme == G_ARRAY) {
    if (result >= 0) S_push_stat_record();
    return NORMAL;
  }
  if (gimme == G_SCALAR) return S_push_bool(result >= 0);
  return NORMAL;
}

// ---- -R -W -X -r -w -x ----

// In the filetest access mode the system's access check decides; it fills
// no cache, so the name is kept for a test stacked on this one.
static OP *S_access_test(int mode, bool effective) {
  if (!(QN_op->op_private & OPpFT_STACKED)) {
    SV *const sv = *QN_stack_sp--;
    STRLEN len;
    const char *const name = SvPV_const(sv, len);
    QN_statgv = nullptr;
    Quon_sv_setpvn(QN_statname, name, len);
  }
  STRLEN len;
  const char *const path = S_statname(&len);
  int r = -1;
  if (S_name_usable(path, len))
    r = effective ? faccessat(AT_FDCWD, path, mode, AT_EACCESS) : access(path, mode);
  return S_push(r == 0 ? &QN_sv_yes : r < 0 ? &QN_sv_undef : &QN_sv_no);
}

extern "C" OP *Quon_pp_ftrread(void) {
  if (S_test_done_early()) return NORMAL;
  unsigned bit;
  int mode;
  switch (QN_op->op_type) {
    case OP_FTRREAD: case OP_FTEREAD: bit = S_IRUSR, mode = R_OK; break;
    case OP_FTRWRITE: case OP_FTEWRITE: bit = S_IWUSR, mode = W_OK; break;
    default: bit = S_IXUSR, mode = X_OK; break;
  }
  const bool effective = QN_op->op_type >= OP_FTEREAD;
  // A handle has no name to give the access check: its stat decides.
  const bool access_mode = (QN_op->op_private & OPpFT_ACCESS) &&
                           ((QN_op->op_private & OPpFT_STACKED) ||
                            (!S_handle_glob(*QN_stack_sp) && !S_io_ref(*QN_stack_sp)));
  if (access_mode) return S_access_test(mode, effective);
  if (Quon_my_stat() < 0) return S_push(&QN_sv_undef);
  return S_push_bool(Quon_cando(bit, effective, &QN_statcache));
}

// ---- -e -s -M -A -C ----

extern "C" OP *Quon_pp_ftis(void) {
  if (S_test_done_early()) return NORMAL;
  if (Quon_my_stat() < 0) return S_push(&QN_sv_undef);
  const unsigned type = QN_op->op_type;
  if (type == OP_FTIS) return S_push(&QN_sv_yes);
  SV *const targ = S_target();
  if (type == OP_FTSIZE) {
    Quon_sv_setiv_mg(targ, (IV)QN_statcache.st_size);
  } else {
    const time_t when = type == OP_FTMTIME   ? QN_statcache.st_mtime
                        : type == OP_FTATIME ? QN_statcache.st_atime
                                             : QN_statcache.st_ctime;
    Quon_sv_setnv_mg(targ, ((NV)QN_basetime - (NV)when) / 86400.0);
  }
  return S_push(targ);
}

// ---- -O -o -z -S -c -b -f -d -p -u -g -k ----

static bool S_owned_test(unsigned type, const struct stat &st) {
  switch (type) {
    case OP_FTROWNED: return st.st_uid == QN_uid;
    case OP_FTEOWNED: return st.st_uid == QN_euid;
    case OP_FTZERO: return st.st_size == 0;
    case OP_FTSOCK: return S_ISSOCK(st.st_mode);
    case OP_FTCHR: return S_ISCHR(st.st_mode);
    case OP_FTBLK: return S_ISBLK(st.st_mode);
    case OP_FTFILE: return S_ISREG(st.st_mode);
    case OP_FTDIR: return S_ISDIR(st.st_mode);
    case OP_FTPIPE: return S_ISFIFO(st.st_mode);
    case OP_FTSUID: return (st.st_mode & S_ISUID) != 0;
    case OP_FTSGID: return (st.st_mode & S_ISGID) != 0;
    default: return (st.st_mode & S_ISVTX) != 0;
  }
}

extern "C" OP *Quon_pp_ftrowned(void) {
  if (S_test_done_early()) return NORMAL;
  if (Quon_my_stat() < 0) return S_push(&QN_sv_undef);
  return S_push_bool(S_owned_test(QN_op->op_type, QN_statcache));
}

// ---- -l ----

extern "C" OP *Quon_pp_ftlink(void) {
  if (S_overloaded_test()) return NORMAL;
  if (Quon_my_lstat() < 0) return S_push(&QN_sv_undef);
  return S_push_bool(S_ISLNK(QN_statcache.st_mode));
}

// ---- -t ----

// The descriptor -t tests: a handle's input stream, else a leading decimal
// number of the operand's string; -1 when there is neither.
static int S_tty_descriptor(void) {
  GV *gv = nullptr;
  SV *sv = nullptr;
  if (QN_op->op_flags & OPf_REF) {
    S_reserve_result_slot();
    gv = cGVOP_gv;
  } else if (QN_op->op_private & OPpFT_STACKED) {
    // The inner test named no handle of its own here: the last one stat'ed.
    gv = QN_statgv;
  } else {
    sv = *QN_stack_sp--;
    gv = S_handle_glob(sv);
    if (!gv) gv = Quon_gv_fetchsv(sv, 0, SVt_PVIO);
  }
  IO *const io = S_glob_io(gv);
  if (io && IoIFP(io)) return Quon_QuonIO_fileno(IoIFP(io));
  if (sv && SvOK(sv)) {
    const char *const s = SvPV_nolen_const(sv);
    if (isdigit((unsigned char)*s)) return (int)strtol(s, nullptr, 10);
  }
  return -1;
}

extern "C" OP *Quon_pp_fttty(void) {
  if (S_test_done_early()) return NORMAL;
  const int fd = S_tty_descriptor();
  if (fd < 0) return S_push(&QN_sv_undef);
  return S_push_bool(isatty(fd) != 0);
}

// ---- -T -B ----

static constexpr STRLEN S_SAMPLE_MAX = 512;

// True when a byte is fine in text: printable, one of the usual control
// characters, a letter of the locale under `use locale`, or (with the bytes
// that follow it) one well-formed UTF-8 character. *skip is the number of
// bytes it covers.
static bool S_text_byte(const U8 *s, STRLEN left, bool locale, STRLEN *skip) {
  const U8 c = *s;
  *skip = 1;
  if (c >= 0x80) {
    if (locale && isalpha(c)) return true;
    if (c >= 0xC0 && c <= 0xFD) {
      const STRLEN n = QN_utf8skip[c];
      if (n <= left) {
        STRLEN i = 1;
        while (i < n && s[i] >= 0x80 && s[i] <= 0xBF) ++i;
        if (i == n) {
          *skip = n;
          return true;
        }
      }
    }
    return false;
  }
  if (c >= 0x20) return true;
  return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 27;
}

// True when the sample is mostly odd: more than a third of its bytes are
// not text, or it holds a NUL.
static bool S_mostly_odd(const U8 *s, STRLEN len) {
  const bool locale = QN_curcop && (QN_curcop->cop_hints & HINTBIT_LOCALE);
  STRLEN odd = 0;
  for (STRLEN i = 0; i < len;) {
    if (s[i] == 0) {
      odd += len;
      break;
    }
    STRLEN skip;
    if (!S_text_byte(s + i, len - i, locale, &skip)) ++odd;
    i += skip;
  }
  return 3 * odd > len;
}

static OP *S_text_result(bool odd) { return S_push_bool(QN_op->op_type == OP_FTTEXT ? !odd : odd); }

// An empty file is both text and binary; a directory is binary.
static OP *S_text_of_nothing(void) {
  return S_push_bool(!(QN_op->op_type == OP_FTTEXT && S_ISDIR(QN_statcache.st_mode)));
}

static OP *S_text_of_handle(GV *gv) {
  QN_statgv = gv;
  QN_laststatval = -1;
  sv_setpvs(QN_statname, "");
  IO *const io = S_glob_io(gv);
  if (!io || !IoIFP(io)) {
    S_report_closed(gv, io);
    errno = EBADF;
    return S_push(&QN_sv_undef);
  }
  QuonIO *const fp = IoIFP(io);
  if (!QuonIO_has_base(fp)) Quon_die("-T and -B not implemented on filehandles");
  QN_laststatval = fstat(Quon_QuonIO_fileno(fp), &QN_statcache);
  if (QN_laststatval < 0) return S_push(&QN_sv_undef);
  if (S_ISDIR(QN_statcache.st_mode)) return S_text_result(true);
  if (Quon_QuonIO_get_cnt(fp) <= 0) {
    const int c = QuonIO_getc(fp);
    if (c != EOF) QuonIO_ungetc(fp, c);
  }
  if (Quon_QuonIO_get_cnt(fp) <= 0) return S_push(&QN_sv_yes);
  SSize_t len = Quon_QuonIO_get_bufsiz(fp);
  if (len > (SSize_t)S_SAMPLE_MAX) len = (SSize_t)S_SAMPLE_MAX;
  return S_text_result(S_mostly_odd((const U8 *)Quon_QuonIO_get_base(fp), (STRLEN)len));
}

// A file that cannot be opened leaves no valid record in the cache.
static OP *S_text_of_name(const char *name, STRLEN len) {
  QN_statgv = nullptr;
  QN_laststype = OP_STAT;
  if (name != SvPVX(QN_statname)) Quon_sv_setpvn(QN_statname, name, len);
  const char *const path = SvPVX(QN_statname);
  QuonIO *const fp = S_name_usable(path, len) ? QuonIO_open(path, "r") : nullptr;
  if (!fp) {
    QN_laststatval = -1;
    S_warn_newline(path, len, "open");
    return S_push(&QN_sv_undef);
  }
  QN_laststatval = fstat(Quon_QuonIO_fileno(fp), &QN_statcache);
  if (QN_laststatval < 0) {
    Quon_QuonIO_close(fp);
    return S_push(&QN_sv_undef);
  }
  QuonIO_binmode(fp, '<', 0, nullptr);
  U8 sample[S_SAMPLE_MAX];
  const SSize_t got = Quon_QuonIO_read(fp, sample, sizeof sample);
  Quon_QuonIO_close(fp);
  if (got <= 0) return S_text_of_nothing();
  return S_text_result(S_mostly_odd(sample, (STRLEN)got));
}

extern "C" OP *Quon_pp_fttext(void) {
  if (S_test_done_early()) return NORMAL;
  GV *gv = nullptr;
  SV *namesv = nullptr;
  if (QN_op->op_flags & OPf_REF) {
    S_reserve_result_slot();
    gv = cGVOP_gv;
  } else if (QN_op->op_private & OPpFT_STACKED) {
    // Stacked on another test: the file that test stat'ed, as with `_`.
    gv = QN_defgv;
  } else {
    SV *const sv = *QN_stack_sp--;
    gv = S_handle_glob(sv);
    if (!gv) namesv = sv;
  }
  if (gv == QN_defgv) {
    if (QN_statgv) return S_text_of_handle(QN_statgv);
    STRLEN len;
    const char *const name = S_statname(&len);
    return S_text_of_name(name, len);
  }
  if (gv) return S_text_of_handle(gv);
  STRLEN len;
  const char *const name = SvPV_const(namesv, len);
  return S_text_of_name(name, len);
}
