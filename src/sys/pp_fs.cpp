// Run functions of the operators that change the file system or the
// process's view of it (chdir, chmod, chown, utime, unlink, kill, chroot,
// rename, link, symlink, readlink, mkdir, rmdir) and of the directory
// streams (opendir, readdir, telldir, seekdir, rewinddir, closedir).
//
// A system call's failure is the operator's result (0, undef or a smaller
// count) with errno telling why; none of them dies for it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "quon.h"
#include "sys/sysid.h"

// ---- Shared steps ----

static int S_maxarg(void) { return QN_op->op_private & 15; }

static void S_taint_proper(const char *what) {
  if (QN_tainting) Quon_taint_proper(nullptr, what);
}

static bool S_is_glob(const void *p) {
  const SV *const sv = (const SV *)p;
  return sv && isGV_with_GP(sv) && GvGP(sv);
}

// The glob a value names as a handle: a real glob, or a reference to one.
static GV *S_handle_glob(SV *sv) {
  if (!sv) return nullptr;
  if (S_is_glob(sv)) return (GV *)sv;
  if (SvROK(sv) && S_is_glob(SvRV(sv))) return (GV *)SvRV(sv);
  return nullptr;
}

static IO *S_glob_io(GV *gv) { return S_is_glob(gv) ? GvIOp(gv) : nullptr; }

static const char *S_handle_name(GV *gv) {
  if (!gv || !GvGP(gv)) return "";
  GV *const egv = GvEGV(gv) ? GvEGV(gv) : gv;
  return GvNAME_HEK(egv) ? GvNAME(egv) : "";
}

// A path with a NUL inside would reach the system cut short, naming
// another file: such a call fails as for a missing file.
static bool S_path_ok(const char *path, STRLEN len) {
  if (len && memchr(path, '\0', len)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

// The string of a path operand, get-magic run; NULL (errno ENOENT) when it
// cannot be given to the system.
static const char *S_path(SV *sv) {
  STRLEN len;
  const char *const path = SvPV_const(sv, len);
  return S_path_ok(path, len) ? path : nullptr;
}

static SV *S_target(void) { return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal(); }

static SV *S_int_target(IV value) {
  SV *const targ = S_target();
  Quon_sv_setiv_mg(targ, value);
  return targ;
}

// Replaces the operands, from the stack index base up, by one result.
static OP *S_result_at(I32 base, SV *result) {
  SV **sp = QN_stack_base + base;
  sp = stack_extend(sp - 1, 1) + 1;
  *sp = result;
  QN_stack_sp = sp;
  return NORMAL;
}

// The index where the operands of an op with n fixed operands start.
static I32 S_operand_base(I32 n) { return (I32)(QN_stack_sp - QN_stack_base) - n + 1; }

static OP *S_call_result(I32 base, int rc) { return S_result_at(base, S_int_target(rc >= 0 ? 1 : 0)); }

// ---- chdir ----

// The home directory from %ENV: HOME, else LOGDIR; NULL when neither is set.
static SV *S_home_directory(void) {
  HV *const env = GvHVn(QN_envgv);
  SV **svp = Quon_hv_fetch(env, "HOME", 4, 0);
  if (!svp) svp = Quon_hv_fetch(env, "LOGDIR", 6, 0);
  return svp ? *svp : nullptr;
}

static int S_chdir_handle(GV *gv) {
  IO *const io = S_glob_io(gv);
  if (io && IoDIRP(io)) return fchdir(Quon_my_dirfd((DIR *)IoDIRP(io)));
  if (io && IoIFP(io)) return fchdir(Quon_QuonIO_fileno(IoIFP(io)));
  if (Quon_ckwarn(packWARN2(WARNCAT_06, WARNCAT_11))) Quon_report_evil_fh(gv, io, QN_op->op_type);
  errno = EBADF;
  return -1;
}

extern "C" OP *Quon_pp_chdir(void) {
  const bool given = S_maxarg() == 1;
  const I32 base = given ? S_operand_base(1) : S_operand_base(0);
  GV *gv = nullptr;
  SV *namesv = nullptr;
  if (given) {
    SV *const sv = QN_stack_base[base];
    if (QN_op->op_flags & OPf_SPECIAL) {
      // A bareword: the handle of that name when there is one, else the
      // directory of that name.
      gv = Quon_gv_fetchsv(sv, 0, SVt_PVIO);
      if (!S_glob_io(gv)) gv = nullptr;
      if (!gv) namesv = sv;
    } else {
      gv = S_handle_glob(sv);
      if (!gv) namesv = sv;
    }
  }
  STRLEN len = 0;
  const char *name = namesv ? SvPV_const(namesv, len) : nullptr;
  if (!gv && (!name || !*name)) {
    SV *const home = S_home_directory();
    if (!home) {
      S_taint_proper("chdir");
      return S_result_at(base, S_int_target(0));
    }
    if (given)
      Quon_ck_warner_d(packWARN(WARNCAT_02), "Use of chdir('') or chdir(undef) as chdir() is deprecated");
    name = SvPV_const(home, len);
  }
  S_taint_proper("chdir");
  int rc;
  if (gv)
    rc = S_chdir_handle(gv);
  else
    rc = S_path_ok(name, len) ? chdir(name) : -1;
  return S_call_result(base, rc);
}

// ---- chmod, chown, utime, unlink, kill ----

// A handle item's descriptor, or -1 (errno EBADF) when it has no open
// input stream.
static int S_item_descriptor(GV *gv) {
  IO *const io = S_glob_io(gv);
  if (io && IoIFP(io)) return Quon_QuonIO_fileno(IoIFP(io));
  errno = EBADF;
  return -1;
}

static I32 S_apply_chmod(const std::vector<SV *> &items, const char *what) {
  S_taint_proper(what);
  if (items.empty()) return 0;
  const mode_t mode = (mode_t)SvIV(items[0]);
  S_taint_proper(what);
  I32 count = (I32)items.size() - 1;
  for (size_t i = 1; i < items.size(); ++i) {
    int rc;
    S_taint_proper(what);
    if (GV *const gv = S_handle_glob(items[i])) {
      const int fd = S_item_descriptor(gv);
      rc = fd < 0 ? -1 : fchmod(fd, mode);
    } else {
      const char *const path = S_path(items[i]);
      rc = path ? chmod(path, mode) : -1;
    }
    if (rc < 0) --count;
  }
  return count;
}

static I32 S_apply_chown(const std::vector<SV *> &items, const char *what) {
  S_taint_proper(what);
  if (items.size() <= 2) return 0;
  uid_t uid = 0;
  gid_t gid = 0;
  const bool known = Quon_id_from(SvIV(items[0]), &uid) && Quon_id_from(SvIV(items[1]), &gid);
  S_taint_proper(what);
  if (!known) return 0;
  I32 count = (I32)items.size() - 2;
  for (size_t i = 2; i < items.size(); ++i) {
    int rc;
    S_taint_proper(what);
    if (GV *const gv = S_handle_glob(items[i])) {
      const int fd = S_item_descriptor(gv);
      rc = fd < 0 ? -1 : fchown(fd, uid, gid);
    } else {
      const char *const path = S_path(items[i]);
      rc = path ? chown(path, uid, gid) : -1;
    }
    if (rc < 0) --count;
  }
  return count;
}

// The signal an item names: a name (with or without "SIG") or a number.
static IV S_signal_of(SV *sv) {
  const char *s = SvPV_nolen_const(sv);
  if (!isalpha((unsigned char)*s)) return SvIV(sv);
  if (strncmp(s, "SIG", 3) == 0) s += 3;
  const I32 sig = Quon_whichsig(s);
  if (sig < 0) Quon_croak("Unrecognized signal name \"%s\"", s);
  return sig;
}

static I32 S_apply_kill(const std::vector<SV *> &items, const char *what) {
  S_taint_proper(what);
  if (items.empty()) return 0;
  const IV sig = S_signal_of(items[0]);
  S_taint_proper(what);
  // Every process id is checked before any signal goes out.
  for (size_t i = 1; i < items.size(); ++i) {
    SV *const sv = items[i];
    SvGETMAGIC(sv);
    if (!(SvIOK(sv) || SvNOK(sv) || Quon_looks_like_number(sv))) Quon_croak("Can't kill a non-numeric process ID");
  }
  I32 count = (I32)items.size() - 1;
  for (size_t i = 1; i < items.size(); ++i) {
    // A number that the system's types cannot hold names no signal and no
    // process: cut down to them it would name another (2**32 would become
    // 0, this process's own group).
    pid_t pid = 0;
    int rc = -1;
    if (sig < -INT_MAX || sig > INT_MAX)
      errno = EINVAL;
    else if (Quon_pid_from(SvIV_nomg(items[i]), &pid))
      rc = sig < 0 ? killpg(pid, (int)-sig) : kill(pid, (int)sig);
    if (rc < 0) --count;
  }
  return count;
}

// As root (without -U) unlink refuses directories: unlinking one would
// orphan its entries.
static int S_unlink_one(const char *path) {
  if (QN_euid == 0 && !QN_unsafe) {
    if (lstat(path, &QN_statbuf) < 0) return -1;
    if (S_ISDIR(QN_statbuf.st_mode)) {
      errno = EISDIR;
      return -1;
    }
  }
  return unlink(path);
}

static I32 S_apply_unlink(const std::vector<SV *> &items, const char *what) {
  S_taint_proper(what);
  I32 count = (I32)items.size();
  for (SV *const item : items) {
    const char *const path = S_path(item);
    S_taint_proper(what);
    if (!path || S_unlink_one(path) < 0) --count;
  }
  return count;
}

static I32 S_apply_utime(const std::vector<SV *> &items, const char *what) {
  S_taint_proper(what);
  if (items.size() <= 2) return 0;
  // Both given as the literal undef: the system takes the current time.
  const bool now = items[0] == &QN_sv_undef && items[1] == &QN_sv_undef;
  struct timespec times[2] = {};
  if (!now) {
    times[0].tv_sec = (time_t)SvIV(items[0]);
    times[1].tv_sec = (time_t)SvIV(items[1]);
  }
  const struct timespec *const tp = now ? nullptr : times;
  S_taint_proper(what);
  I32 count = (I32)items.size() - 2;
  for (size_t i = 2; i < items.size(); ++i) {
    int rc;
    if (GV *const gv = S_handle_glob(items[i])) {
      const int fd = S_item_descriptor(gv);
      rc = fd < 0 ? -1 : futimens(fd, tp);
    } else {
      const char *const path = S_path(items[i]);
      S_taint_proper(what);
      rc = path ? utimensat(AT_FDCWD, path, tp, 0) : -1;
    }
    if (rc < 0) --count;
  }
  return count;
}

extern "C" I32 Quon_apply(I32 type, SV **mark, SV **sp) {
  // A copy: get-magic run on an item may move the stack.
  const std::vector<SV *> items(mark + 1, sp + 1);
  const char *const what = QN_op_name[type];
  if (QN_tainting) {
    for (SV *const item : items)
      if (SvMAGICAL(item) && Quon_sv_tainted(item)) {
        QN_tainted = true;
        break;
      }
  }
  switch (type) {
    case OP_CHMOD: return S_apply_chmod(items, what);
    case OP_CHOWN: return S_apply_chown(items, what);
    case OP_KILL: return S_apply_kill(items, what);
    case OP_UNLINK: return S_apply_unlink(items, what);
    case OP_UTIME: return S_apply_utime(items, what);
    default: return 0;
  }
}

extern "C" OP *Quon_pp_chown(void) {
  const I32 origmark = POPMARK;
  const I32 count = Quon_apply(QN_op->op_type, QN_stack_base + origmark, QN_stack_sp);
  return S_result_at(origmark + 1, S_int_target(count));
}

// ---- chroot, rename, link, symlink ----

extern "C" OP *Quon_pp_chroot(void) {
  const I32 base = S_operand_base(1);
  const char *const path = S_path(QN_stack_base[base]);
  S_taint_proper("chroot");
  return S_call_result(base, path ? chroot(path) : -1);
}

// The two names of rename, link and symlink, the new one on top.
static bool S_two_paths(I32 base, std::vector<char> *from, std::vector<char> *to) {
  STRLEN newlen, oldlen;
  // Each name is checked as it is taken: the copy of an empty one has no
  // bytes to look at, and the second fetch may run magic that changes the
  // first value.
  const char *const newp = SvPV_const(QN_stack_base[base + 1], newlen);
  const bool new_ok = S_path_ok(newp, newlen);
  to->assign(newp, newp + newlen);
  const char *const oldp = SvPV_const(QN_stack_base[base], oldlen);
  const bool old_ok = S_path_ok(oldp, oldlen);
  from->assign(oldp, oldp + oldlen);
  from->push_back('\0');
  to->push_back('\0');
  if (old_ok && new_ok) return true;
  errno = ENOENT;
  return false;
}

extern "C" OP *Quon_pp_rename(void) {
  const I32 base = S_operand_base(2);
  std::vector<char> from, to;
  const bool ok = S_two_paths(base, &from, &to);
  S_taint_proper("rename");
  return S_call_result(base, ok ? rename(from.data(), to.data()) : -1);
}

extern "C" OP *Quon_pp_link(void) {
  const I32 base = S_operand_base(2);
  std::vector<char> from, to;
  const bool ok = S_two_paths(base, &from, &to);
  const bool is_symlink = QN_op->op_type == OP_SYMLINK;
  S_taint_proper(QN_op_desc[QN_op->op_type]);
  int rc = -1;
  if (ok) rc = is_symlink ? symlink(from.data(), to.data()) : link(from.data(), to.data());
  return S_call_result(base, rc);
}

// ---- readlink ----

// The whole contents of a link, however long; false with errno set when it
// cannot be read.
static bool S_read_link(const char *path, std::vector<char> *buf) {
  buf->resize(1024);
  for (;;) {
    const ssize_t n = readlink(path, buf->data(), buf->size());
    if (n < 0) return false;
    if ((size_t)n < buf->size()) {
      buf->resize((size_t)n);
      return true;
    }
    buf->resize(buf->size() * 2);
  }
}

extern "C" OP *Quon_pp_readlink(void) {
  if (QN_tainting) QN_tainted = true;
  const I32 base = S_operand_base(1);
  const char *const path = S_path(QN_stack_base[base]);
  std::vector<char> contents;
  if (!path || !S_read_link(path, &contents)) return S_result_at(base, &QN_sv_undef);
  SV *const targ = S_target();
  Quon_sv_setpvn_mg(targ, contents.data(), contents.size());
  return S_result_at(base, targ);
}

// ---- mkdir, rmdir ----

// The name without trailing slashes (one character at least).
static std::string S_trimmed_dir_name(SV *sv, bool *ok) {
  STRLEN len;
  const char *const name = SvPV_const(sv, len);
  *ok = S_path_ok(name, len);
  while (len > 1 && name[len - 1] == '/') --len;
  return std::string(name, len);
}

extern "C" OP *Quon_pp_mkdir(void) {
  const bool with_mode = S_maxarg() == 2;
  const I32 base = S_operand_base(with_mode ? 2 : 1);
  const mode_t mode = with_mode ? (mode_t)SvIV(QN_stack_base[base + 1]) : 0777;
  bool ok;
  const std::string name = S_trimmed_dir_name(QN_stack_base[base], &ok);
  S_taint_proper("mkdir");
  return S_call_result(base, ok ? mkdir(name.c_str(), mode) : -1);
}

extern "C" OP *Quon_pp_rmdir(void) {
  const I32 base = S_operand_base(1);
  bool ok;
  const std::string name = S_trimmed_dir_name(QN_stack_base[base], &ok);
  S_taint_proper("rmdir");
  return S_call_result(base, ok ? rmdir(name.c_str()) : -1);
}

// ---- Directory streams ----

static void S_close_dir_stream(IO *io) {
  if (!(IoFLAGS(io) & IOFLAG_FAKE_DIR)) closedir((DIR *)IoDIRP(io));
  IoDIRP(io) = nullptr;
  IoFLAGS(io) &= ~IOFLAG_FAKE_DIR;
}

static void S_errno_bad_handle(void) {
  if (errno == 0) errno = EBADF;
}

extern "C" OP *Quon_pp_open_dir(void) {
  const I32 base = S_operand_base(2);
  const char *const path = S_path(QN_stack_base[base + 1]);
  GV *const gv = (GV *)QN_stack_base[base];
  if (!S_is_glob(gv)) Quon_die(QN_no_usym, "filehandle");
  IO *const io = GvIOn(gv);
  if (IoIFP(io) || IoOFP(io))
    Quon_ck_warner_d(packWARN2(WARNCAT_05, WARNCAT_02), "Opening filehandle %s also as a directory", S_handle_name(gv));
  if (IoDIRP(io)) S_close_dir_stream(io);
  DIR *const dir = path ? opendir(path) : nullptr;
  IoDIRP(io) = dir;
  if (!dir) {
    S_errno_bad_handle();
    return S_result_at(base, &QN_sv_undef);
  }
  return S_result_at(base, &QN_sv_yes);
}

// The directory stream of the glob operand; warns "NAME() attempted on
// invalid dirhandle" and sets errno when there is none.
static DIR *S_dir_stream(GV *gv, const char *what) {
  IO *const io = S_is_glob(gv) ? S_glob_io(gv) : nullptr;
  if (io && IoDIRP(io)) return (DIR *)IoDIRP(io);
  Quon_ck_warner(packWARN(WARNCAT_05), "%s() attempted on invalid dirhandle %s", what,
                 S_is_glob(gv) ? S_handle_name(gv) : "");
  S_errno_bad_handle();
  return nullptr;
}

static SV *S_entry_value(const struct dirent *entry, IO *io) {
  SV *const sv = sv_2mortal(Quon_newSVpvn(entry->d_name, strlen(entry->d_name)));
  if (QN_tainting && !(IoFLAGS(io) & IOFLAG_UNTAINT)) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  return sv;
}

extern "C" OP *Quon_pp_readdir(void) {
  const U8 gimme = op_value_context();
  const I32 base = S_operand_base(1);
  GV *const gv = (GV *)QN_stack_base[base];
  DIR *const dir = S_dir_stream(gv, "readdir");
  QN_stack_sp = QN_stack_base + base - 1;
  if (!dir) return gimme == G_ARRAY ? NORMAL : S_result_at(base, &QN_sv_undef);
  IO *const io = GvIOp(gv);
  const struct dirent *entry = readdir(dir);
  if (!entry) {
    S_errno_bad_handle();
    return gimme == G_ARRAY ? NORMAL : S_result_at(base, &QN_sv_undef);
  }
  if (gimme != G_ARRAY) return S_result_at(base, S_entry_value(entry, io));
  dSP;
  do {
    XPUSHs(S_entry_value(entry, io));
    entry = readdir(dir);
  } while (entry);
  PUTBACK;
  return NORMAL;
}

extern "C" OP *Quon_pp_telldir(void) {
  const I32 base = S_operand_base(1);
  DIR *const dir = S_dir_stream((GV *)QN_stack_base[base], "telldir");
  if (!dir) return S_result_at(base, &QN_sv_undef);
  return S_result_at(base, S_int_target((IV)telldir(dir)));
}

extern "C" OP *Quon_pp_seekdir(void) {
  const I32 base = S_operand_base(2);
  const long where = (long)SvIV(QN_stack_base[base + 1]);
  DIR *const dir = S_dir_stream((GV *)QN_stack_base[base], "seekdir");
  if (!dir) return S_result_at(base, &QN_sv_undef);
  seekdir(dir, where);
  return S_result_at(base, &QN_sv_yes);
}

extern "C" OP *Quon_pp_rewinddir(void) {
  const I32 base = S_operand_base(1);
  DIR *const dir = S_dir_stream((GV *)QN_stack_base[base], "rewinddir");
  if (!dir) return S_result_at(base, &QN_sv_undef);
  rewinddir(dir);
  return S_result_at(base, &QN_sv_yes);
}

extern "C" OP *Quon_pp_closedir(void) {
  const I32 base = S_operand_base(1);
  GV *const gv = (GV *)QN_stack_base[base];
  if (!S_dir_stream(gv, "closedir")) return S_result_at(base, &QN_sv_undef);
  IO *const io = GvIOp(gv);
  const bool fake = IoFLAGS(io) & IOFLAG_FAKE_DIR;
  const int rc = fake ? 0 : closedir((DIR *)IoDIRP(io));
  IoDIRP(io) = nullptr;
  IoFLAGS(io) &= ~IOFLAG_FAKE_DIR;
  if (rc < 0) {
    S_errno_bad_handle();
    return S_result_at(base, &QN_sv_undef);
  }
  return S_result_at(base, &QN_sv_yes);
}
