// Run functions of the process operators (fork, wait, waitpid, system,
// exec, command output, the process-identity operators, getlogin, syscall)
// and the exec routines they share with the pipe openers.
//
// A forking parent and its child share an error-report pipe whose write
// end is close-on-exec in the child: a failed exec writes the child's errno
// there as 4 bytes in native order, so the parent reads 0 bytes after a
// successful exec, 4 after a failed one, and anything else is a broken
// protocol.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "io/doio.h"
#include "quon.h"
#include "sys/internal.h"

// Length of QN_cshname, fixed when the shell paths are configured.
static constexpr STRLEN S_CSHNAME_LEN = 9;

// ---- Shared steps ----

static int S_maxarg(void) { return QN_op->op_private & 15; }

static SV *S_target(void) {
  return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal();
}

// Writes an integer into the op's target and leaves it in *slot.
static OP *S_int_at(SV **slot, IV value) {
  SV *const targ = S_target();
  Quon_sv_setiv_mg(targ, value);
  *slot = targ;
  QN_stack_sp = slot;
  return QN_op->op_next;
}

// Pushes an integer result above sp.
static OP *S_push_int(SV **sp, IV value) {
  sp = stack_extend(sp, 1);
  return S_int_at(sp + 1, value);
}

static IV S_int_of(SV *sv) { return SvIV(sv); }

// A process or group id from an item; false (errno ESRCH) when no pid_t
// holds it.
static bool S_pid_of(SV *sv, pid_t *pid) { return Quon_pid_from(SvIV(sv), pid); }

// Stores a raw wait status in ${^CHILD_ERROR_NATIVE} and its portable form
// in $?: the exit code shifted left 8, or the signal number with 0x80 for a
// core dump, or 0 for a stopped child; -1 stays -1.
extern "C" void Quon_store_child_status(int raw) {
  QN_statusvalue_posix = raw;
  if (raw == -1)
    QN_statusvalue = -1;
  else if ((raw & 0xff) == 0)
    QN_statusvalue = raw & 0xff00;
  else if ((raw & 0xff00) == 0)
    QN_statusvalue = (raw & 0x7f) | (raw & 0x80);
  else
    QN_statusvalue = 0;
}

static void S_status_failed(void) { QN_statusvalue = QN_statusvalue_posix = -1; }

static bool S_is_tainted(SV *sv) { return sv && SvMAGICAL(sv) && Quon_sv_tainted(sv); }

// Under taint checks: the environment, then the first tainted item of the
// list makes the operation die.
static void S_taint_list(const char *what, SV **mark, SV **sp) {
  if (!QN_tainting) return;
  Quon_taint_env();
  for (SV **p = mark + 1; p <= sp; ++p) {
    if (*p) (void)SvPV_nolen(*p);
    if (S_is_tainted(*p)) {
      QN_tainted = true;
      break;
    }
  }
  Quon_taint_proper(nullptr, what);
}

// The three ways a list becomes an exec: an indirect program, one command
// string (shell rules apply), or an argument vector.
static void S_exec_list(SV **mark, SV **sp, int fd, int do_report) {
  if (QN_op->op_flags & OPf_STACKED) {
    SV *const really = *++mark;
    Quon_do_aexec5(really, mark, sp, fd, do_report);
  } else if (sp - mark == 1) {
    SV *const copy = Quon_sv_mortalcopy(sp[0]);
    Quon_do_exec3(SvPV_nolen(copy), fd, do_report);
  } else {
    Quon_do_aexec5(nullptr, mark, sp, fd, do_report);
  }
}

// ---- The exec routines ----

// A signal handler of the floating-point exception that the interpreter
// ignores for itself is given back to the program it runs.
struct S_fpe_for_exec {
  Sigsave_t saved;
  S_fpe_for_exec() { Quon_rsignal_save(SIGFPE, QN_sigfpe_saved.sa_handler, &saved); }
  void restore() { Quon_rsignal_restore(SIGFPE, &saved); }
};

// Descriptor 2 as it was before a " 2>&1" was carried out for an exec
// attempt: a copy of it, S_STDERR_WAS_CLOSED, or -1 when nothing was
// changed. A failed exec gives it back before saying why it failed.
static constexpr int S_STDERR_WAS_CLOSED = -2;
static int S_saved_stderr = -1;

static void S_restore_stderr(void) {
  const int saved = S_saved_stderr;
  if (saved == -1) return;
  S_saved_stderr = -1;
  const int err = errno;
  if (saved == S_STDERR_WAS_CLOSED) {
    close(2);
  } else {
    dup2(saved, 2);
    close(saved);
  }
  errno = err;
}

static void S_exec_failed(const char *name, int fd, int do_report) {
  const int err = errno;
  S_restore_stderr();
  // The report goes first: a warning made fatal must not leave the
  // parent believing the exec succeeded.
  if (do_report) {
    ssize_t n;
    do n = write(fd, &err, sizeof err);
    while (n < 0 && errno == EINTR);
    close(fd);
  }
  errno = err;
  if (Quon_ckwarn(packWARN(WARNCAT_07))) Quon_warn("Can't exec \"%s\": %s", name, strerror(err));
  errno = err;
}

extern "C" void Quon_do_execfree(void) {
  Safefree(QN_Argv);
  QN_Argv = nullptr;
  Safefree(QN_Cmd);
  QN_Cmd = nullptr;
}

extern "C" bool Quon_do_aexec5(SV *really, SV **mark, SV **sp, int fd, int do_report) {
  if (mark >= sp) {
    Quon_do_execfree();
    return false;
  }
  const SSize_t count = sp - mark;
  Newx(QN_Argv, (size_t)count + 1, char *);
  char **a = QN_Argv;
  for (SV **p = mark + 1; p <= sp; ++p) *a++ = *p ? SvPV_nolen(*p) : (char *)"";
  *a = nullptr;
  const char *program = QN_Argv[0];
  if (really) {
    STRLEN len;
    const char *name = SvPV(really, len);
    if (len) program = name;
  }
  if (QN_tainting && *program != '/') Quon_taint_env();
  S_fpe_for_exec fpe;
  execvp(program, QN_Argv);
  const int err = errno;
  fpe.restore();
  errno = err;
  S_exec_failed(program, fd, do_report);
  Quon_do_execfree();
  return false;
}

static bool S_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

static bool S_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

static bool S_is_word(char c) { return S_is_alpha(c) || (c >= '0' && c <= '9') || c == '_'; }

// The csh form "//bin/csh -c[f] '...'" runs csh directly; false when the
// command does not have that form (it then goes on by the other rules).
static bool S_exec_csh(char *cmd, int fd, int do_report) {
  if (strncmp(cmd, QN_cshname, S_CSHNAME_LEN) != 0 || strncmp(cmd + S_CSHNAME_LEN, " -c", 3) != 0) return false;
  char *s = cmd + S_CSHNAME_LEN + 3;
  const char *flags = "-c";
  if (*s == 'f') {
    flags = "-cf";
    ++s;
  }
  if (*s == ' ') ++s;
  if (*s++ != '\'') return false;
  char *const text = s;
  STRLEN len = strlen(text);
  if (len && text[len - 1] == '\n') text[--len] = '\0';
  if (!len || text[len - 1] != '\'') return false;
  text[--len] = '\0';
  S_fpe_for_exec fpe;
  execl(QN_cshname, "csh", flags, text, (char *)nullptr);
  const int err = errno;
  fpe.restore();
  text[len] = '\'';
  errno = err;
  S_exec_failed(QN_cshname, fd, do_report);
  return true;
}

// Commands that only a shell can run: ". file", "exec ...", "NAME=value".
static bool S_needs_shell_by_start(const char *s) {
  if (*s == '.' && S_is_space(s[1])) return true;
  if (strncmp(s, "exec", 4) == 0 && S_is_space(s[4])) return true;
  const char *t = s;
  while (S_is_word(*t)) ++t;
  return *t == '=';
}

// Where the trailing " 2>&1" starts when s (at '>') is its '>', else NULL.
static char *S_stderr_to_stdout_at(char *cmd, char *s) {
  if (s - cmd < 2 || s[-1] != '2' || !S_is_space(s[-2]) || s[1] != '&' || s[2] != '1') return nullptr;
  for (const char *t = s + 3; *t; ++t)
    if (!S_is_space(*t)) return nullptr;
  return s - 2;
}

// Scans for shell metacharacters. True when the command must go to the
// shell; otherwise the command may have been cut (a final newline, or a
// trailing " 2>&1" already carried out on descriptor 2).
static bool S_needs_shell(char *cmd) {
  static const char metachars[] = "$&*(){}[]'\";\\|?<>~`\n";
  for (char *s = cmd; *s; ++s) {
    if (*s == ' ' || S_is_alpha(*s) || !strchr(metachars, *s)) continue;
    if (*s == '\n' && !s[1]) {
      *s = '\0';
      return false;
    }
    if (*s == '>') {
      char *const cut = S_stderr_to_stdout_at(cmd, s);
      if (!cut) return true;
      S_saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
      if (S_saved_stderr < 0) S_saved_stderr = S_STDERR_WAS_CLOSED;
      if (dup2(1, 2) < 0) {
        S_restore_stderr();
        return true;
      }
      *cut = '\0';
      return false;
    }
    return true;
  }
  return false;
}

// Splits the command into words in QN_Cmd and execs the first; true when
// the program turned out not to be an executable (the shell may run it).
static bool S_exec_direct(const char *cmd, STRLEN len, int fd, int do_report) {
  Newx(QN_Argv, len / 2 + 2, char *);
  QN_Cmd = Quon_savepvn(cmd, len);
  char **a = QN_Argv;
  for (char *s = QN_Cmd; *s;) {
    while (*s && S_is_space(*s)) ++s;
    if (!*s) break;
    *a++ = s;
    while (*s && !S_is_space(*s)) ++s;
    if (*s) *s++ = '\0';
  }
  *a = nullptr;
  if (QN_Argv[0]) {
    S_fpe_for_exec fpe;
    execvp(QN_Argv[0], QN_Argv);
    const int err = errno;
    fpe.restore();
    errno = err;
    if (err == ENOEXEC) {
      Quon_do_execfree();
      return true;
    }
    S_exec_failed(QN_Argv[0], fd, do_report);
  }
  Quon_do_execfree();
  return false;
}

static void S_exec_shell(const char *cmd, int fd, int do_report) {
  S_fpe_for_exec fpe;
  execl(QN_sh_path, "sh", "-c", cmd, (char *)nullptr);
  const int err = errno;
  fpe.restore();
  errno = err;
  S_exec_failed(QN_sh_path, fd, do_report);
}

extern "C" bool Quon_do_exec3(const char *incmd, int fd, int do_report) {
  char *const buf = Quon_savepv(incmd);
  char *cmd = buf;
  while (*cmd && S_is_space(*cmd)) ++cmd;
  if (S_exec_csh(cmd, fd, do_report)) {
    Safefree(buf);
    return false;
  }
  const bool shell = S_needs_shell_by_start(cmd) || S_needs_shell(cmd);
  if (shell || S_exec_direct(cmd, strlen(cmd), fd, do_report)) S_exec_shell(cmd, fd, do_report);
  S_restore_stderr();
  Safefree(buf);
  return false;
}

// ---- fork, wait, waitpid ----

extern "C" OP *Quon_pp_fork(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  QN_stack_sp = sp;
  Quon_my_fflush_all();
  const pid_t pid = Quon_my_fork();
  if (pid < 0) {
    *++sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return QN_op->op_next;
  }
  if (pid == 0) Quon_refresh_pid_var();
  return S_push_int(sp, pid);
}

// Waits, retrying an interrupted wait unless signals are delivered unsafely
// (the handler has then already run inside the system call).
static pid_t S_wait(pid_t pid, int *status, int flags) {
  if (QN_signals & 1) return Quon_wait4pid(pid, status, flags);
  pid_t result;
  while ((result = Quon_wait4pid(pid, status, flags)) == -1 && errno == EINTR) {
    if (QN_sig_pending) Quon_despatch_signals();
  }
  return result;
}

static void S_store_wait_result(pid_t result, int status) {
  if (result > 0)
    Quon_store_child_status(status);
  else
    S_status_failed();
}

extern "C" OP *Quon_pp_wait(void) {
  int status = 0;
  const pid_t result = S_wait(-1, &status, 0);
  S_store_wait_result(result, status);
  return S_push_int(QN_stack_sp, result);
}

extern "C" OP *Quon_pp_waitpid(void) {
  SV **sp = QN_stack_sp;
  const int flags = (int)S_int_of(sp[0]);
  pid_t pid = 0;
  const bool known = S_pid_of(sp[-1], &pid);
  sp -= 1;
  QN_stack_sp = sp;
  int status = 0;
  pid_t result = -1;
  if (known)
    result = S_wait(pid, &status, flags);
  else
    errno = ECHILD;
  S_store_wait_result(result, status);
  return S_int_at(QN_stack_sp, result);
}

// ---- system and exec ----

// Forks, sleeping 5 seconds between tries while the system is out of
// processes.
static pid_t S_fork_patiently(void) {
  pid_t pid;
  while ((pid = Quon_my_fork()) < 0 && errno == EAGAIN) sleep(5);
  return pid;
}

// The child of system: never returns to the script, even when a warning
// about the failed exec was made fatal.
[[noreturn]] static void S_system_child(SV **mark, SV **sp, int pp[2]) {
  if (pp[0] >= 0) close(pp[0]);
  if (pp[1] >= 0) fcntl(pp[1], F_SETFD, FD_CLOEXEC);
  try {
    S_exec_list(mark, sp, pp[1], pp[1] >= 0);
    Quon_my_fflush_all();  // the warning about the failed exec
  } catch (...) {
  }
  _exit(-1);
}

// Reads the child's exec report; true when the exec failed (errno is then
// the child's).
static bool S_read_exec_report(int fd) {
  int err = 0;
  STRLEN got = 0;
  while (got < sizeof err) {
    const ssize_t n = read(fd, (char *)&err + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (STRLEN)n;
  }
  close(fd);
  if (got == 0) return false;
  if (got != sizeof err) Quon_croak("panic: kid popen errno read");
  errno = err;
  return true;
}

static pid_t S_system_wait(pid_t pid, int *status) {
  Sigsave_t intr, quit;
  Quon_rsignal_save(SIGINT, SIG_IGN, &intr);
  Quon_rsignal_save(SIGQUIT, SIG_IGN, &quit);
  pid_t result;
  while ((result = Quon_wait4pid(pid, status, 0)) == -1 && errno == EINTR) {
  }
  const int err = errno;
  Quon_rsignal_restore(SIGINT, &intr);
  Quon_rsignal_restore(SIGQUIT, &quit);
  errno = err;
  return result;
}

extern "C" OP *Quon_pp_system(void) {
  SV **const mark = QN_stack_base + POPMARK;
  SV **const sp = QN_stack_sp;
  S_taint_list("system", mark, sp);
  Quon_my_fflush_all();
  int pp[2] = {-1, -1};
  if (pipe(pp) < 0) pp[0] = pp[1] = -1;
  const pid_t pid = S_fork_patiently();
  if (pid < 0) {
    const int err = errno;
    if (pp[0] >= 0) {
      close(pp[0]);
      close(pp[1]);
    }
    errno = err;
    return S_int_at(mark + 1, -1);
  }
  if (pid == 0) S_system_child(mark, sp, pp);
  if (pp[1] >= 0) close(pp[1]);
  int status = 0;
  const pid_t result = S_system_wait(pid, &status);
  S_store_wait_result(result, status);
  Quon_do_execfree();
  QN_stack_sp = mark;
  if (pp[0] >= 0 && S_read_exec_report(pp[0])) {
    const int err = errno;
    S_status_failed();
    errno = err;
  }
  return S_int_at(mark + 1, QN_statusvalue);
}

extern "C" OP *Quon_pp_exec(void) {
  SV **const mark = QN_stack_base + POPMARK;
  SV **const sp = QN_stack_sp;
  S_taint_list("exec", mark, sp);
  Quon_my_fflush_all();
  S_exec_list(mark, sp, 0, 0);
  return S_int_at(mark + 1, 0);
}

// ---- Command output ----

// Reads and drops the rest of a child's output.
static void S_drain(QuonIO *fp) {
  char buf[256];
  while (Quon_QuonIO_read(fp, buf, sizeof buf) > 0) {
  }
}

static void S_taint_result(SV *sv) {
  if (QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

// The whole output as one string, whatever $/ holds.
static SV *S_slurp(QuonIO *fp) {
  SV *const targ = S_target();
  ENTER;
  SAVESPTR(QN_rs);
  QN_rs = Quon_sv_newmortal();
  Quon_sv_setpvn(targ, "", 0);
  while (Quon_sv_gets(targ, fp, (SSize_t)SvCUR(targ)) != nullptr) {
  }
  LEAVE;
  S_taint_result(targ);
  return targ;
}

// Gives back the room a short line left unused.
static void S_shrink(SV *sv) {
  const STRLEN want = SvCUR(sv) + 1;
  SvPV_set(sv, (char *)Quon_safesysrealloc(SvPVX(sv), want));
  SvLEN_set(sv, want);
}

// One value per record, as $/ separates them; returns the new top.
static SV **S_read_records(QuonIO *fp, SV **sp) {
  for (;;) {
    SV *const sv = Quon_newSV(79);
    if (!Quon_sv_gets(sv, fp, 0)) {
      SvREFCNT_dec(sv);
      return sp;
    }
    sp = stack_extend(sp, 1);
    *++sp = sv_2mortal(sv);
    if (SvLEN(sv) - SvCUR(sv) > 20) S_shrink(sv);
    S_taint_result(sv);
  }
}

extern "C" OP *Quon_pp_backtick(void) {
  SV **sp = QN_stack_sp;
  SV *const cmdsv = *sp--;
  QN_stack_sp = sp;
  const char *const cmd = SvPV_nolen(cmdsv);
  const U8 gimme = op_context();
  if (QN_tainting) Quon_taint_proper(nullptr, "``");
  const char *mode = "r";
  if (QN_op->op_private & 0x10)
    mode = "rb";
  else if (QN_op->op_private & 0x20)
    mode = "rt";
  QuonIO *const fp = Quon_my_popen(cmd, mode);
  if (!fp) {
    S_status_failed();
    if (gimme == G_SCALAR) {
      sp = stack_extend(sp, 1);
      *++sp = &QN_sv_undef;
    }
    QN_stack_sp = sp;
    return QN_op->op_next;
  }
  if (const char *layers = Quon_QuonIO_context_layers(mode)) QuonIO_apply_layers(fp, mode, layers);
  if (gimme == G_VOID) {
    S_drain(fp);
  } else if (gimme == G_SCALAR) {
    SV *const targ = S_slurp(fp);
    sp = stack_extend(QN_stack_sp, 1);
    *++sp = targ;
  } else {
    sp = S_read_records(fp, QN_stack_sp);
  }
  QN_stack_sp = sp;
  Quon_store_child_status(Quon_my_pclose(fp));
  QN_tainted = true;
  return QN_op->op_next;
}

// ---- Process identity ----

extern "C" OP *Quon_pp_getppid(void) { return S_push_int(QN_stack_sp, getppid()); }

extern "C" OP *Quon_pp_getpgrp(void) {
  SV **sp = QN_stack_sp;
  pid_t pid = 0;
  bool known = true;
  if (S_maxarg()) known = S_pid_of(*sp--, &pid);
  return S_push_int(sp, known ? getpgid(pid) : -1);
}

extern "C" OP *Quon_pp_setpgrp(void) {
  SV **sp = QN_stack_sp;
  const int args = S_maxarg();
  pid_t pid = 0, group = 0;
  bool known = true;
  if (args >= 2) {
    known = S_pid_of(*sp--, &group);
    known = S_pid_of(*sp, &pid) && known;
  } else if (args == 1) {
    known = S_pid_of(*sp, &pid);
  } else {
    sp = stack_extend(sp, 1);
    ++sp;
  }
  if (QN_tainting) Quon_taint_proper(nullptr, "setpgrp");
  if (!known) errno = ESRCH;
  return S_int_at(sp, known && setpgid(pid, group) >= 0 ? 1 : 0);
}

// The process, group or user a priority call names (false, errno ESRCH,
// when the number does not fit: cut down, it would name another).
static bool S_who_of(SV *sv, id_t *who) {
  const IV value = SvIV(sv);
  if (value < INT_MIN || value > (IV)UINT_MAX) {
    errno = ESRCH;
    return false;
  }
  *who = (id_t)value;
  return true;
}

extern "C" OP *Quon_pp_getpriority(void) {
  SV **sp = QN_stack_sp;
  id_t who = 0;
  const bool known = S_who_of(*sp--, &who);
  const int which = (int)S_int_of(*sp);
  errno = known ? 0 : ESRCH;
  return S_int_at(sp, known ? getpriority((__priority_which_t)which, who) : -1);
}

extern "C" OP *Quon_pp_setpriority(void) {
  SV **sp = QN_stack_sp;
  const int prio = (int)S_int_of(*sp--);
  id_t who = 0;
  const bool known = S_who_of(*sp--, &who);
  const int which = (int)S_int_of(*sp);
  if (QN_tainting) Quon_taint_proper(nullptr, "setpriority");
  if (!known) return S_int_at(sp, 0);
  return S_int_at(sp, setpriority((__priority_which_t)which, who, prio) >= 0 ? 1 : 0);
}

extern "C" OP *Quon_pp_getlogin(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  const char *const name = getlogin();
  if (!name) {
    *++sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return QN_op->op_next;
  }
  SV *const targ = S_target();
  Quon_sv_setpv_mg(targ, name);
  *++sp = targ;
  QN_stack_sp = sp;
  return QN_op->op_next;
}

// ---- syscall ----

// A value with a valid number goes by value; any other value goes as the
// address of its string buffer, which the call may read or fill.
static long S_syscall_word(SV *sv, bool first) {
  if (first || SvIOK(sv) || SvNOK(sv)) return (long)SvIV(sv);
  if (sv == &QN_sv_undef) return 0;
  STRLEN len;
  return (long)Quon_sv_pvn_force_flags(sv, &len, SV_GET_MAGIC);
}

extern "C" OP *Quon_pp_syscall(void) {
  SV **const mark = QN_stack_base + POPMARK;
  SV **const sp = QN_stack_sp;
  const SSize_t items = sp - mark;
  if (QN_tainting) {
    for (SV **p = mark + 1; p <= sp; ++p)
      if (S_is_tainted(*p)) {
        QN_tainted = true;
        break;
      }
    Quon_taint_proper(nullptr, "syscall");
  }
  if (items < 1) Quon_croak("Too few args to syscall");
  if (items > 8) Quon_croak("Too many args to syscall");
  long w[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (SSize_t i = 0; i < items; ++i) w[i] = S_syscall_word(mark[i + 1], i == 0);
  const long result = syscall(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  return S_int_at(mark + 1, result);
}

// ---- The csh glob child ----

// Reads the names a pattern matches from a csh child. The pattern stays
// one single-quoted word: each quote in it closes the quote, adds an
// escaped quote and reopens it.
extern "C" QuonIO *Quon_start_glob(SV *pattern, IO *io) {
  ENTER;
  SV *const cmd = Quon_newSVpvn(QN_cshname, S_CSHNAME_LEN);
  SAVEFREESV(cmd);
  Quon_sv_catpvn_flags(cmd, STR_WITH_LEN(" -cf 'set nonomatch; glob "), 0);
  STRLEN len;
  const char *const pat = SvPV(pattern, len);
  for (STRLEN i = 0; i < len; ++i) {
    if (pat[i] == '\'')
      Quon_sv_catpvn_flags(cmd, STR_WITH_LEN("'\\''"), 0);
    else
      Quon_sv_catpvn_flags(cmd, pat + i, 1, 0);
  }
  Quon_sv_catpvn_flags(cmd, STR_WITH_LEN("' 2>/dev/null |"), 0);
  const bool ok = Quon_do_openn(QN_last_in_gv, SvPVX(cmd), (I32)SvCUR(cmd), 0, 0, 0, nullptr, nullptr, 0);
  LEAVE;
  return ok ? IoIFP(io) : nullptr;
}
