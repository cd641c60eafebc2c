// The environment, piped children, waits, signal installation, -S script
// search and the current directory.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "quon.h"

extern char **environ;

// ---- The environment ----

// The environ array this file built, or NULL. Only that array and its
// strings are ours to free or reallocate: whatever the process started
// with, or what the C library installed since, is copied first.
static char **S_env_copy;

static char *S_env_entry(const char *name, STRLEN nlen, const char *value) {
  const STRLEN vlen = value ? strlen(value) : 0;
  char *entry;
  Newx(entry, nlen + vlen + 2, char);
  Copy(name, entry, nlen, char);
  entry[nlen] = '=';
  if (vlen) Copy(value, entry + nlen + 1, vlen, char);
  entry[nlen + 1 + vlen] = '\0';
  return entry;
}

static STRLEN S_env_count(char **env) {
  STRLEN n = 0;
  while (env && env[n]) ++n;
  return n;
}

// Makes environ an array of our own, every string copied.
static void S_own_environ(void) {
  if (environ && environ == S_env_copy) return;
  const STRLEN count = S_env_count(environ);
  char **copy;
  Newx(copy, count + 2, char *);
  for (STRLEN i = 0; i < count; ++i) copy[i] = Quon_savepv(environ[i]);
  copy[count] = nullptr;
  environ = S_env_copy = copy;
}

extern "C" void Quon_my_setenv(const char *name, const char *value) {
  const STRLEN nlen = strlen(name);
  if (QN_use_safe_putenv) {
    // putenv keeps the string itself: it is never freed.
    putenv(S_env_entry(name, nlen, value));
    return;
  }
  S_own_environ();
  STRLEN i = 0;
  while (environ[i] && !(strnEQ(environ[i], name, nlen) && environ[i][nlen] == '=')) ++i;
  if (!value) {
    if (!environ[i]) return;
    Safefree(environ[i]);
    for (; environ[i]; ++i) environ[i] = environ[i + 1];
    return;
  }
  if (!environ[i]) {
    Renew(environ, i + 2, char *);
    S_env_copy = environ;
    environ[i + 1] = nullptr;
  } else {
    Safefree(environ[i]);
  }
  environ[i] = S_env_entry(name, nlen, value);
}

extern "C" void Quon_my_clearenv(void) {
  if (QN_use_safe_putenv) {
    if (environ) environ[0] = nullptr;
    return;
  }
  if (!environ || environ != S_env_copy) {
    // The strings of an array that is not ours are left alone.
    char **fresh;
    Newx(fresh, 1, char *);
    fresh[0] = nullptr;
    environ = S_env_copy = fresh;
    return;
  }
  for (STRLEN i = 0; environ[i]; ++i) Safefree(environ[i]);
  environ[0] = nullptr;
}

extern "C" char *Quon_getenv_len(const char *name, STRLEN *len) {
  char *value = getenv(name);
  if (value) *len = strlen(value);
  return value;
}

// ---- Children on pipes ----

// The element of QN_fdpid for a descriptor, created when missing.
static SV *S_fdpid_slot(int fd) {
  if (!QN_fdpid) QN_fdpid = Quon_newAV();
  return *Quon_av_fetch(QN_fdpid, fd, 1);
}

static void S_close_pair(int p[2]) {
  for (int i = 0; i < 2; ++i)
    if (p[i] >= 0) close(p[i]);
  p[0] = p[1] = -1;
}

// Forks, retrying every 5 seconds while the system is out of processes.
static pid_t S_fork_retrying(void) {
  pid_t pid;
  while ((pid = Quon_my_fork()) < 0 && errno == EAGAIN) {
    Quon_ck_warner(packWARN(WARNCAT_10), "Can't fork, trying again in 5 seconds");
    sleep(5);
  }
  return pid;
}

// In a new child: $$ is read-only, so its flag is lifted for the store.
extern "C" void Quon_refresh_pid_var(void) {
  GV *gv = Quon_gv_fetchpv("$", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  if (gv) {
    SV *sv = GvSVn(gv);
    SvREADONLY_off(sv);
    Quon_sv_setiv(sv, (IV)getpid());
    SvREADONLY_on(sv);
  }
}

static void S_set_child_pid(void) {
  Quon_refresh_pid_var();
  QN_forkprocess = 0;
}

// The child's side: its pipe end becomes standard input (mode "w") or
// standard output (mode "r").
static void S_child_plumb(int p[2], int mine, int theirs, int pp[2]) {
  if (pp[0] >= 0) close(pp[0]);
  if (pp[1] >= 0) fcntl(pp[1], F_SETFD, FD_CLOEXEC);
  const int want = mine == 1 ? 0 : 1;  // the parent writes: the child reads stdin
  if (p[theirs] != want) {
    dup2(p[theirs], want);
    close(p[theirs]);
  }
  if (p[mine] != want) close(p[mine]);
}

// Reads the child's errno from the exec-error pipe: 0 bytes means the
// exec succeeded.
static STRLEN S_read_exec_errno(int fd, int *err) {
  STRLEN got = 0;
  while (got < sizeof *err) {
    const ssize_t n = read(fd, (char *)err + got, sizeof *err - got);
    if (n <= 0) break;
    got += (STRLEN)n;
  }
  close(fd);
  return got;
}

struct S_popen_exec {
  const char *cmd;  // NULL: exec the argument list
  int argc;
  SV **args;
};

static QuonIO *S_popen(const char *mode, const S_popen_exec &what) {
  const bool is_fork = what.cmd && strEQ(what.cmd, "-");
  Quon_my_fflush_all();
  if (!is_fork && QN_tainting) {
    Quon_taint_env();
    Quon_taint_proper("Insecure %s%s", "EXEC");
  }
  const int mine = *mode == 'w' ? 1 : 0, theirs = 1 - mine;
  int p[2] = {-1, -1}, pp[2] = {-1, -1};
  if (pipe(p) < 0) return nullptr;
  if (!is_fork && pipe(pp) < 0) pp[0] = pp[1] = -1;
  const bool did_pipes = pp[1] >= 0;

  const pid_t pid = S_fork_retrying();
  if (pid < 0) {
    const int err = errno;
    S_close_pair(p);
    S_close_pair(pp);
    errno = err;
    if (is_fork) Quon_croak("Can't fork: %s", strerror(err));
    return nullptr;
  }
  if (pid == 0) {
    S_child_plumb(p, mine, theirs, pp);
    if (is_fork) {
      S_set_child_pid();
      return nullptr;
    }
    // The child never returns to the script, even when the warning about
    // a failed exec was made fatal.
    try {
      if (what.cmd)
        Quon_do_exec3(what.cmd, pp[1], did_pipes);
      else
        Quon_do_aexec5(nullptr, what.args - 1, what.args + what.argc - 1, pp[1], did_pipes);
      Quon_my_fflush_all();
    } catch (...) {
    }
    _exit(1);
  }

  if (!is_fork) Quon_do_execfree();  // a fork without exec copied no arguments
  if (did_pipes) close(pp[1]);
  // The parent's handle takes the lower of the two descriptors.
  if (p[theirs] < p[mine]) {
    dup2(p[mine], p[theirs]);
    close(p[mine]);
    p[mine] = p[theirs];
  } else {
    close(p[theirs]);
  }
  SV *slot = S_fdpid_slot(p[mine]);
  SvUPGRADE(slot, SVt_IV);
  SvIV_set(slot, (IV)pid);
  QN_forkprocess = pid;

  if (did_pipes) {
    int err = 0;
    const STRLEN got = S_read_exec_errno(pp[0], &err);
    if (got) {
      close(p[mine]);
      // The child is reaped here: its descriptor's entry must not name it.
      Quon_sv_setsv_flags(slot, &QN_sv_undef, 0);
      if (got != sizeof err) Quon_croak("panic: kid popen errno read");
      int status;
      while (Quon_wait4pid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      errno = err;
      return nullptr;
    }
  }
  return QuonIO_fdopen(p[mine], mode);
}

extern "C" QuonIO *Quon_my_popen(const char *cmd, const char *mode) {
  return S_popen(mode, S_popen_exec{cmd, 0, nullptr});
}

extern "C" QuonIO *Quon_my_popen_list(const char *mode, int n, SV **args) {
  return S_popen(mode, S_popen_exec{nullptr, n, args});
}

extern "C" I32 Quon_my_pclose(QuonIO *handle) {
  const int fd = Quon_QuonIO_fileno(handle);
  pid_t pid = -1;
  if (fd >= 0) {
    SV **svp = Quon_av_fetch(QN_fdpid ? QN_fdpid : (QN_fdpid = Quon_newAV()), fd, 1);
    if (SvTYPE(*svp) == SVt_IV) pid = (pid_t)SvIVX(*svp);
    SvREFCNT_dec(*svp);
    *svp = &QN_sv_undef;
  }
  const bool close_failed = Quon_QuonIO_close(handle) != 0;
  const int close_errno = errno;

  int status = 0;
  pid_t reaped = -1;
  if (pid > 0) {
    // A terminal's interrupt must not kill us while the child winds up.
    Sigsave_t hup, intr, quit;
    Quon_rsignal_save(SIGHUP, SIG_IGN, &hup);
    Quon_rsignal_save(SIGINT, SIG_IGN, &intr);
    Quon_rsignal_save(SIGQUIT, SIG_IGN, &quit);
    while ((reaped = Quon_wait4pid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    Quon_rsignal_restore(SIGHUP, &hup);
    Quon_rsignal_restore(SIGINT, &intr);
    Quon_rsignal_restore(SIGQUIT, &quit);
  } else {
    // No child is known for this handle: waiting for any child instead
    // could reap an unrelated one or block.
    errno = ECHILD;
  }
  if (close_failed) {
    errno = close_errno;
    return -1;
  }
  if (reaped < 0) return -1;
  if (status == 0) return 0;
  errno = 0;
  return status;
}

extern "C" pid_t Quon_wait4pid(pid_t pid, int *statusp, int flags) {
  if (!pid) return -1;
  const pid_t result = waitpid(pid, statusp, flags);
  if (result < 0 && errno == EINTR) {
    if (QN_sig_pending) Quon_despatch_signals();
    errno = EINTR;
  }
  return result;
}

extern "C" pid_t Quon_my_fork(void) { return fork(); }
extern "C" void Quon_atfork_lock(void) {}
extern "C" void Quon_atfork_unlock(void) {}

// ---- Signals ----

// Under unsafe delivery interrupted calls restart; otherwise they return
// EINTR so that pending signals are delivered between operations.
static void S_signal_action(struct sigaction *act, int sig, Sighandler_t handler) {
  memset(act, 0, sizeof *act);
  act->sa_handler = handler;
  sigemptyset(&act->sa_mask);
  act->sa_flags = (QN_signals & 1) ? SA_RESTART : 0;
  if (sig == SIGCHLD && handler == SIG_IGN) act->sa_flags |= SA_NOCLDWAIT;
}

extern "C" Sighandler_t Quon_rsignal(int sig, Sighandler_t handler) {
  struct sigaction act, old;
  S_signal_action(&act, sig, handler);
  if (sigaction(sig, &act, &old) == -1) return SIG_ERR;
  return old.sa_handler;
}

extern "C" Sighandler_t Quon_rsignal_state(int sig) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == -1) return SIG_ERR;
  return old.sa_handler;
}

extern "C" int Quon_rsignal_save(int sig, Sighandler_t handler, Sigsave_t *save) {
  struct sigaction act;
  S_signal_action(&act, sig, handler);
  return sigaction(sig, &act, save);
}

extern "C" int Quon_rsignal_restore(int sig, Sigsave_t *save) { return sigaction(sig, save, nullptr); }

// ---- Small wrappers ----

extern "C" int Quon_my_socketpair(int domain, int type, int protocol, int fd[2]) {
  return socketpair(domain, type, protocol, fd);
}

extern "C" I32 Quon_my_fflush_all(void) { return Quon_QuonIO_flush(nullptr); }

extern "C" int Quon_my_dirfd(DIR *dir) { return dir ? dirfd(dir) : -1; }

extern "C" bool Quon_getcwd_sv(SV *sv) {
  if (QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf - 1)) {
    Quon_sv_setpv(sv, buf);
    return true;
  }
  Quon_sv_setsv_flags(sv, &QN_sv_undef, 0);
  return false;
}

// ---- Finding a script on PATH (-S) ----

static bool S_is_file_entry(const char *path) { return stat(path, &QN_statbuf) == 0 && !S_ISDIR(QN_statbuf.st_mode); }

extern "C" char *Quon_find_script(const char *name, bool dosearch, const char *const *, I32 flags) {
  const char *path = getenv("PATH");
  if (!dosearch || strchr(name, '/') || !path) return Quon_savepv(name);
  const STRLEN namelen = strlen(name);
  const char *s = path, *end = path + strlen(path);
  char buf[1024];
  bool seen_dot = false;
  char *failed = nullptr;
  char *found = nullptr;
  while (s < end) {
    I32 len;
    s = Quon_delimcpy(buf, buf + sizeof buf, s, end, ':', &len);
    if (s < end) ++s;
    if ((STRLEN)len + namelen + 1 >= sizeof buf) continue;
    if (len == 1 && buf[0] == '.') seen_dot = true;
    if (len) buf[len++] = '/';
    Copy(name, buf + len, namelen + 1, char);
    if (!S_is_file_entry(buf)) continue;
    if (S_ISREG(QN_statbuf.st_mode) && Quon_cando(S_IRUSR, true, &QN_statbuf) &&
        Quon_cando(S_IXUSR, true, &QN_statbuf)) {
      found = Quon_savepv(buf);
      break;
    }
    if (!failed) failed = Quon_savepv(buf);
  }
  if (found) {
    Safefree(failed);
    return found;
  }
  // The hint about "." only helps when the script is right here.
  if (!seen_dot && !failed && !S_is_file_entry(name)) seen_dot = true;
  if (flags & 1) {
    if (failed) {
      SAVEFREEPV(failed);
      Quon_croak("Can't %s %s%s%s", "execute", failed, "", "");
    }
    Quon_croak("Can't %s %s%s%s", "find", name, " on PATH", seen_dot ? "" : ", '.' not in PATH");
  }
  Safefree(failed);
  return nullptr;
}
