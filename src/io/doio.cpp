// Glob handles: attaching a stream to a glob's I/O value (open and sysopen
// in all their forms), advancing the ARGV handle through @ARGV with
// in-place editing, closing, end-of-file tests, positions and printing one
// value.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "io/doio.h"
#include "value/internal.h"
#include "sys/process.h"
#include "quon.h"
#include "io/internal.h"
#include "sys/internal.h"
#include "sys/util.h"

// Blanks of two-argument open text.
static bool S_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
static bool S_is_digit(char c) { return c >= '0' && c <= '9'; }
static bool S_is_idfirst(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

static void S_taint_proper(const char *what) {
  if (QN_tainting) Quon_taint_proper(nullptr, what);
}

// The name a glob is known by in messages: its effective glob's name.
static const char *S_glob_name(GV *gv) {
  GV *const egv = GvEGV(gv) ? GvEGV(gv) : gv;
  return GvNAME_HEK(egv) ? GvNAME(egv) : "";
}

// ---- Opening ----

// Everything one open builds up; the saved streams are those of a glob that
// held a system descriptor, which the new stream is moved onto.
struct OpenState {
  GV *gv;
  IO *io;
  QuonIO *saveifp = nullptr;
  QuonIO *saveofp = nullptr;
  int savefd = -1;
  char savetype = ' ';
  char access = 'r';  // 'r', 'w' or 'a'
  bool plus = false;  // read and write
  bool writing = false;
  bool adopted = false;  // the "&=" form: the descriptor is shared
  bool nul_ended = false;  // a two-argument text ended by a NUL: nothing after the name is a mode
  std::string layers;    // layer text left after the mode
  char rawmode[8] = "";  // the '#' mode of sysopen
  // The fopen-style mode of this open.
  std::string Mode() const {
    if (rawmode[0]) return rawmode;
    std::string m(1, access);
    if (plus) m += '+';
    return m;
  }
  const char *Layers() const { return layers.empty() ? nullptr : layers.c_str(); }
};

static void S_warn_unclosed(GV *gv) {
  GV *const errgv = Quon_gv_fetchpvn_flags("STDERR", 6, 0, SVt_PVIO);
  IO *const errio = errgv ? GvIO(errgv) : nullptr;
  QuonIO *const log = errio && IoOFP(errio) ? IoOFP(errio) : Quon_QuonIO_stderr();
  QuonIO_printf(log, "Warning: unable to close filehandle %s properly.\n", S_glob_name(gv));
}

// Closes what the glob held, keeping the standard streams and saving the
// streams of a system descriptor so that the new stream can take its place.
static void S_close_previous(OpenState &st) {
  IO *const io = st.io;
  if (!IoIFP(io)) return;
  const int fd = Quon_QuonIO_fileno(IoIFP(io));
  int result = 0;
  if (IoTYPE(io) == '-') {
    // a standard stream is only detached
  } else if (fd >= 0 && fd <= QN_maxsysfd) {
    st.saveifp = IoIFP(io);
    st.saveofp = IoOFP(io);
    st.savetype = IoTYPE(io);
    st.savefd = fd;
  } else if (IoTYPE(io) == '|') {
    result = Quon_my_pclose(IoIFP(io));
  } else if (IoOFP(io) && IoOFP(io) != IoIFP(io)) {
    result = Quon_QuonIO_close(IoOFP(io));
    Quon_QuonIO_close(IoIFP(io));
  } else {
    result = Quon_QuonIO_close(IoIFP(io));
  }
  if (result == -1 && fd > QN_maxsysfd) S_warn_unclosed(st.gv);
  IoIFP(io) = IoOFP(io) = nullptr;
}

static QuonIO *S_open_sysopen(OpenState &st, const char *name, I32 len, int rawmode, int rawperm, I32 num) {
  if (num) Quon_croak("panic: sysopen with multiple args");
  if (rawmode & (O_WRONLY | O_RDWR | O_APPEND | O_CREAT | O_TRUNC)) S_taint_proper("sysopen");
  int writing = 0;
  st.rawmode[0] = '#';
  IoTYPE(st.io) = QuonIO_intmode2str(rawmode, st.rawmode + 1, &writing);
  st.writing = writing != 0;
  rawmode |= O_LARGEFILE;
  SV *namesv = sv_2mortal(Quon_newSVpvn(name, (STRLEN)len));
  return QuonIO_openn(nullptr, st.rawmode, -1, rawmode, rawperm, nullptr, 1, &namesv);
}

static bool S_missing_command(size_t len) {
  if (len) return false;
  Quon_ck_warner(packWARN(WARNCAT_10), "Missing command in piped open");
  errno = EPIPE;
  return true;
}

// Applies the layer text after a pipe mode; a failure closes the pipe.
static QuonIO *S_pipe_layers(QuonIO *fp, const char *mode, const char *p, const char *end) {
  while (p < end && S_is_blank(*p)) ++p;
  if (!fp || p >= end) return fp;
  const std::string names(p, end);
  if (QuonIO_apply_layers(fp, mode, names.c_str()) != 0) {
    Quon_my_pclose(fp);
    return nullptr;
  }
  return fp;
}

static QuonIO *S_open_pipe(OpenState &st, const char *cmd, bool bare_dash, const char *mode, I32 num, SV **svp) {
  if (QN_tainting) {
    if (!bare_dash) Quon_taint_env();
    Quon_taint_proper(nullptr, "piped open");
  }
  st.access = mode[0] == 'w' ? 'w' : 'r';
  st.writing = mode[0] == 'w';
  IoTYPE(st.io) = '|';
  if (num > 1) return Quon_my_popen_list(mode, (int)num, svp);
  return Quon_my_popen(cmd, mode);
}

// Resolves the source of a dup: a glob, a reference to one or to an I/O
// value, or the name of a glob; NULL when there is no such handle.
static IO *S_dup_source_io(SV *sv, const char *name, size_t len) {
  if (sv) {
    if (SvROK(sv)) sv = SvRV(sv);
    if (SvTYPE(sv) == SVt_PVIO) return (IO *)sv;
    if (isGV_with_GP(sv)) return GvIO((GV *)sv);
    STRLEN n;
    const char *pv = SvPV_const(sv, n);
    GV *gv = Quon_gv_fetchpvn_flags(pv, n, 0, SVt_PVIO);
    return gv ? GvIO(gv) : nullptr;
  }
  GV *gv = Quon_gv_fetchpvn_flags(name, len, 0, SVt_PVIO);
  return gv ? GvIO(gv) : nullptr;
}

// The dup forms "<&", ">&" and their "&=" sharing variants. p points after
// the '&'.
static QuonIO *S_open_dup(OpenState &st, const char *&p, const char *end, QuonIO *supplied_fp, I32 &num, SV **&svp) {
  bool share = false;
  if (p < end && *p == '=') {
    share = true;
    ++p;
  }
  if (num == 0 && p >= end && supplied_fp) return supplied_fp;
  if (num > 1) Quon_croak("More than one argument to '%c&' open", IoTYPE(st.io));
  while (p < end && S_is_blank(*p)) ++p;
  const bool with_args = num > 0;
  int wanted_fd = -1;
  if (with_args && (SvIOK(*svp) || (SvPOKp(*svp) && Quon_looks_like_number(*svp)))) {
    // A number no descriptor holds is none (cut down, 2**32 + 1 would be 1).
    wanted_fd = Quon_fd_from(SvIV(*svp));
    --num;
    ++svp;
  } else if (!with_args && p < end && S_is_digit(*p)) {
    wanted_fd = 0;
    while (p < end && S_is_digit(*p) && wanted_fd < 100000000) wanted_fd = wanted_fd * 10 + (*p++ - '0');
  } else {
    IO *const thatio = with_args ? S_dup_source_io(*svp, nullptr, 0) : S_dup_source_io(nullptr, p, (size_t)(end - p));
    if (with_args) {
      --num;
      ++svp;
    } else {
      p = end;
    }
    if (!thatio) {
      errno = EINVAL;
      return nullptr;
    }
    QuonIO *const that_fp = IoIFP(thatio);
    if (that_fp) {
      Quon_QuonIO_flush(that_fp);
      if (that_fp == Quon_QuonIO_stdout() || that_fp == Quon_QuonIO_stderr())
        IoTYPE(st.io) = '>';
      else if (that_fp == Quon_QuonIO_stdin())
        IoTYPE(st.io) = '<';
      else if (IoTYPE(thatio) == 's')
        IoTYPE(st.io) = 's';
      return QuonIO_fdupopen(that_fp, nullptr, share ? 0 : QUONIO_DUP_FD);
    }
    // a handle without a stream is descriptor -1: the open fails
  }
  if (with_args) st.layers.assign(p, end);
  if (!with_args) p = end;
  if (wanted_fd < 0) {
    // a handle without a stream has no descriptor to duplicate or share
    errno = EBADF;
    return nullptr;
  }
  const std::string mode = st.Mode();
  if (share) {
    st.adopted = true;
    return QuonIO_openn(st.Layers(), mode.c_str(), wanted_fd, 0, 0, nullptr, (int)num, svp);
  }
  const int newfd = dup(wanted_fd);
  if (newfd < 0) return nullptr;
  QuonIO *const fp = QuonIO_openn(st.Layers(), mode.c_str(), newfd, 0, 0, nullptr, (int)num, svp);
  if (!fp) close(newfd);
  return fp;
}

// Opens the file named by the rest of the open text (no arguments) or
// by the first argument, with the rest of the mode as layer text.
static QuonIO *S_open_file(OpenState &st, const char *&p, const char *end, I32 num, SV **svp) {
  SV *namesv = nullptr;
  if (num == 0) {
    namesv = sv_2mortal(Quon_newSVpvn(p, (STRLEN)(end - p)));
    svp = &namesv;
    num = 1;
    p = end;
  } else {
    st.layers.assign(p, end);
  }
  const std::string mode = st.Mode();
  return QuonIO_openn(st.Layers(), mode.c_str(), -1, 0, 0, nullptr, (int)num, svp);
}

static bool S_names_std(const char *p, const char *end) {
  return p < end && *p == '-' && (p + 1 == end || S_is_blank(p[1]) || p[1] == ':');
}

// The '>' and '<' forms; p points at the '>' or '<'.
static QuonIO *S_open_redirect(OpenState &st, const char *&p, const char *end, QuonIO *supplied_fp, I32 &num,
                               SV **&svp) {
  const bool output = *p++ == '>';
  if (output) {
    S_taint_proper("open");
    if (p < end && *p == '>') {
      IoTYPE(st.io) = 'a';
      st.access = 'a';
      ++p;
    } else {
      st.access = 'w';
    }
    st.writing = true;
  } else {
    while (p < end && S_is_blank(*p)) ++p;
    st.access = 'r';
  }
  if (p < end && *p == '&') {
    ++p;
    return S_open_dup(st, p, end, supplied_fp, num, svp);
  }
  while (p < end && S_is_blank(*p)) ++p;
  if (S_names_std(p, end)) {
    ++p;
    if (num > 1) Quon_croak(output ? "More than one argument to '>%c' open" : "More than one argument to '<%c' open", '-');
    IoTYPE(st.io) = '-';
    return output ? Quon_QuonIO_stdout() : Quon_QuonIO_stdin();
  }
  return S_open_file(st, p, end, num, svp);
}

// A pipe to a command: "|cmd" or the mode "|-" with arguments.
static QuonIO *S_open_pipe_to(OpenState &st, const char *oname, I32 len, const char *p, const char *end, I32 num,
                              SV **svp) {
  ++p;  // the '|'
  if (num) {
    if (p >= end || *p != '-') Quon_croak("Unknown open() mode '%.*s'", (int)len, oname);
    ++p;
  }
  while (p < end && S_is_blank(*p)) ++p;
  std::string cmd;
  if (num) {
    STRLEN n = 0;
    const char *pv = SvOK(svp[0]) ? SvPV_const(svp[0], n) : "";
    cmd.assign(pv, n);
  } else {
    cmd.assign(p, end);
    p = end;
  }
  if (S_missing_command(cmd.size())) return nullptr;
  if (num == 0 && cmd.size() > 1 && cmd.back() == '|') {
    cmd.pop_back();
    while (!cmd.empty() && S_is_blank(cmd.back())) cmd.pop_back();
    Quon_ck_warner(packWARN(WARNCAT_10), "Can't open bidirectional pipe");
  }
  QuonIO *fp = S_open_pipe(st, cmd.c_str(), num == 0 && cmd == "-", "w", num, svp);
  return num ? S_pipe_layers(fp, "w", p, end) : fp;
}

// Everything else: "-|" with arguments, "cmd|", or a file to read.
static QuonIO *S_open_other(OpenState &st, const char *oname, I32 len, const char *&p, const char *end, I32 num,
                            SV **svp) {
  if (num) {
    if (end - p < 2 || p[0] != '-' || p[1] != '|') Quon_croak("Unknown open() mode '%.*s'", (int)len, oname);
    p += 2;
    STRLEN n = 0;
    const char *pv = SvOK(svp[0]) ? SvPV_const(svp[0], n) : "";
    const std::string cmd(pv, n);
    if (S_missing_command(cmd.size())) return nullptr;
    QuonIO *fp = S_open_pipe(st, cmd.c_str(), false, "r", num, svp);
    return S_pipe_layers(fp, "r", p, end);
  }
  if (!st.nul_ended && end - p > 1 && end[-1] == '|') {
    const char *cend = end - 1;
    while (cend > p && S_is_blank(cend[-1])) --cend;
    const std::string cmd(p, cend);
    p = end;
    if (S_missing_command(cmd.size())) return nullptr;
    return S_open_pipe(st, cmd.c_str(), cmd == "-", "r", 0, nullptr);
  }
  IoTYPE(st.io) = '<';
  st.access = 'r';
  if (end - p == 1 && *p == '-') {
    ++p;
    IoTYPE(st.io) = '-';
    return Quon_QuonIO_stdin();
  }
  return S_open_file(st, p, end, num, svp);
}

static QuonIO *S_open_spec(OpenState &st, const char *oname, I32 len, QuonIO *supplied_fp, I32 num, SV **svp) {
  const std::string spec(oname, (size_t)len);
  const char *p = spec.data();
  const char *end = p + spec.size();
  while (p < end && S_is_blank(*p)) ++p;
  while (end > p && S_is_blank(end[-1])) --end;
  if (num == 0 && end > p && end[-1] == '\0') {
    --end;
    st.nul_ended = true;
  }
  IoTYPE(st.io) = p < end ? *p : '\0';
  if (p < end && *p == '+' && end - p > 1 && (p[1] == '<' || p[1] == '>') && (num == 0 || end[-1] != '|')) {
    S_taint_proper("open");
    st.plus = true;
    st.writing = true;
    ++p;
  }
  QuonIO *fp;
  if (p < end && *p == '|') return S_open_pipe_to(st, oname, len, p, end, num, svp);
  if (p < end && (*p == '>' || *p == '<')) {
    fp = S_open_redirect(st, p, end, supplied_fp, num, svp);
    if (!fp) {
      while (p < end && S_is_blank(*p)) ++p;
      if (num == 0) p = end;  // a two-argument name was used up whole
      if (p < end && *p != ':' && !S_is_idfirst(*p)) Quon_croak("Unknown open() mode '%.*s'", (int)len, oname);
    }
    return fp;
  }
  return S_open_other(st, oname, len, p, end, num, svp);
}

static bool S_open_failed(OpenState &st) {
  IoIFP(st.io) = st.saveifp;
  IoOFP(st.io) = st.saveofp;
  IoTYPE(st.io) = st.saveifp ? st.savetype : ' ';
  return false;
}

static void S_warn_std_reopened(OpenState &st) {
  if (!Quon_ckwarn(packWARN(WARNCAT_05)) || !st.saveifp) return;
  const char *const name = S_glob_name(st.gv);
  if (IoTYPE(st.io) == '<' && (st.saveifp == Quon_QuonIO_stdout() || st.saveifp == Quon_QuonIO_stderr()))
    Quon_warner(packWARN(WARNCAT_05), "Filehandle STD%s reopened as %s only for input",
                st.saveifp == Quon_QuonIO_stdout() ? "OUT" : "ERR", name);
  else if (IoTYPE(st.io) == '>' && st.saveifp == Quon_QuonIO_stdin())
    Quon_warner(packWARN(WARNCAT_05), "Filehandle STDIN reopened as %s only for output", name);
}

// Classifies the new descriptor; false when it cannot be examined.
static bool S_classify(OpenState &st, int fd) {
  if (IoTYPE(st.io) == '|' || IoTYPE(st.io) == '-' || fd < 0) return true;
  if (fstat(fd, &QN_statbuf) < 0) return false;
  if (S_ISSOCK(QN_statbuf.st_mode)) {
    IoTYPE(st.io) = 's';
  } else if (!(QN_statbuf.st_mode & S_IFMT) && IoTYPE(st.io) != '>' && IoTYPE(st.io) != '<') {
    char buf[256];
    socklen_t buflen = sizeof buf;
    if (getsockname(fd, (struct sockaddr *)buf, &buflen) >= 0 || errno != ENOTSOCK) IoTYPE(st.io) = 's';
  }
  return true;
}

static void S_move_fdpid(int from, int to) {
  if (!QN_fdpid) return;
  SV **const fromsv = Quon_av_fetch(QN_fdpid, from, 0);
  const IV pid = fromsv && *fromsv ? SvIV(*fromsv) : 0;
  if (fromsv && *fromsv) Quon_sv_setiv(*fromsv, 0);
  SV **const tosv = Quon_av_fetch(QN_fdpid, to, 1);
  if (tosv) Quon_sv_setiv(*tosv, pid);
}

// Moves the new stream onto the saved system descriptor and keeps the old
// handle object; false when the descriptor cannot be replaced.
static bool S_onto_saved(OpenState &st, QuonIO *&fp, int &fd) {
  if (st.saveofp) {
    Quon_QuonIO_flush(st.saveofp);
    if (st.saveofp != st.saveifp) Quon_QuonIO_close(st.saveofp);
  }
  if (fd != st.savefd) {
    if (dup2(fd, st.savefd) < 0) {
      Quon_QuonIO_close(fp);
      return false;
    }
    S_move_fdpid(fd, st.savefd);
    if (st.adopted) {
      // the shared descriptor must outlive the stream that adopted it
      const int spare = dup(fd);
      const int coe = spare >= 0 ? fcntl(spare, F_GETFD) : 0;
      Quon_QuonIO_close(fp);
      if (spare >= 0) {
        dup2(spare, fd);
        fcntl(fd, F_SETFD, coe);
        close(spare);
      }
    } else {
      Quon_QuonIO_close(fp);
    }
  }
  fp = st.saveifp;
  Quon_QuonIO_clearerr(fp);
  fd = Quon_QuonIO_fileno(fp);
  return true;
}

static bool S_record(OpenState &st, QuonIO *fp, int fd) {
  IO *const io = st.io;
  if (fd >= 0) {
    const int save_errno = errno;
    fcntl(fd, F_SETFD, fd > QN_maxsysfd ? FD_CLOEXEC : 0);
    errno = save_errno;
  }
  IoIFP(io) = fp;
  IoFLAGS(io) &= ~IOFLAG_EMPTY_READ;
  if (!st.writing) return true;
  if (IoTYPE(io) == 's' || (IoTYPE(io) == '>' && fd >= 0 && S_ISCHR(QN_statbuf.st_mode))) {
    std::string mode = st.Mode();
    mode[(mode[0] == '#' || mode[0] == 'I') ? 1 : 0] = 'w';
    IoOFP(io) = QuonIO_openn(st.Layers(), mode.c_str(), fd, 0, 0, nullptr, 0, nullptr);
    if (!IoOFP(io)) {
      Quon_QuonIO_close(fp);
      IoIFP(io) = nullptr;
      return false;
    }
  } else {
    IoOFP(io) = fp;
  }
  return true;
}

// A file name or command with a NUL inside would reach the system cut
// short, naming another file or running another command: such an open
// fails as for a missing file. A two-argument text may end with a NUL
// (blanks after it aside): that NUL marks the end of the name, which keeps
// any blanks before it.
static bool S_names_ok(const char *oname, I32 len, SV **svp, I32 num) {
  bool ok = true;
  if (num == 0) {
    const char *const end = oname + len;
    const char *p = (const char *)memchr(oname, '\0', (size_t)len);
    if (p)
      while (++p < end && ok) ok = S_is_blank(*p);
  } else if (num == 1 && svp && *svp && SvPOK(*svp)) {
    // Only a string can hold a NUL; other values are left unconverted.
    ok = !memchr(SvPVX_const(*svp), '\0', SvCUR(*svp));
  }
  if (!ok) errno = ENOENT;
  return ok;
}

extern "C" bool Quon_do_openn(GV *gv, const char *oname, I32 len, int as_raw, int rawmode, int rawperm,
                              QuonIO *supplied_fp, SV **svp, I32 num) {
  OpenState st;
  st.gv = gv;
  st.io = GvIO(gv) ? GvIOp(gv) : GvIOp(Quon_gv_add_by_type(gv, SVt_PVIO));
  QN_forkprocess = 1;
  // The name argument is read only after the mode's taint check: a tainted
  // name must count for that check already.
  if (QN_tainting && num > 0 && svp && *svp && SvTAINTED(*svp)) QN_tainted = true;
  S_close_previous(st);
  if (!S_names_ok(oname, len, svp, num)) return S_open_failed(st);
  QuonIO *fp = as_raw ? S_open_sysopen(st, oname, len, rawmode, rawperm, num)
                      : S_open_spec(st, oname, len, supplied_fp, num, svp);
  if (!fp) {
    if (IoTYPE(st.io) == '<' && Quon_ckwarn(packWARN(WARNCAT_09)) && memchr(oname, '\n', (size_t)len))
      Quon_warner(packWARN(WARNCAT_09), "Unsuccessful %s on filename containing newline", "open");
    return S_open_failed(st);
  }
  S_warn_std_reopened(st);
  int fd = Quon_QuonIO_fileno(fp);
  if (!S_classify(st, fd)) {
    Quon_QuonIO_close(fp);
    return S_open_failed(st);
  }
  if (st.saveifp && !S_onto_saved(st, fp, fd)) return S_open_failed(st);
  if (!S_record(st, fp, fd)) return S_open_failed(st);
  return true;
}

extern "C" bool Quon_do_open(GV *gv, const char *name, I32 len, int as_raw, int rawmode, int rawperm,
                             QuonIO *supplied_fp) {
  return Quon_do_openn(gv, name, len, as_raw, rawmode, rawperm, supplied_fp, nullptr, 0);
}

extern "C" bool Quon_do_open9(GV *gv, const char *name, I32 len, int as_raw, int rawmode, int rawperm,
                              QuonIO *supplied_fp, SV *svs, I32 num) {
  (void)num;
  return Quon_do_openn(gv, name, len, as_raw, rawmode, rawperm, supplied_fp, &svs, 1);
}

// ---- ARGV iteration and in-place editing ----

static void S_set_oldname(const char *name, STRLEN len) {
  Safefree(QN_oldname);
  QN_oldname = Quon_savepvn(name, len);
}

// The backup name of a file: every '*' of the suffix replaced by the name,
// or the suffix appended.
static SV *S_backup_name(const char *name, STRLEN len, const char *suffix) {
  SV *const sv = sv_2mortal(Quon_newSVpvn("", 0));
  if (!strchr(suffix, '*')) {
    Quon_sv_setpvn(sv, name, len);
    Quon_sv_catpv(sv, suffix);
    return sv;
  }
  for (const char *s = suffix; *s; ++s) {
    if (*s == '*')
      sv_catpvn(sv, name, len);
    else
      sv_catpvn(sv, s, 1);
  }
  return sv;
}

static bool S_has_backup(void) { return *QN_inplace && strcmp(QN_inplace, "*") != 0; }

// Moves the file being edited aside when a backup is asked for; false skips
// the file. The backup's name is remembered until the new contents are
// complete, so that a failed rewrite can move the original back. Without a
// backup the original stays where it is until its new contents are complete.
static bool S_inplace_backup(GV *gv, const char *name, STRLEN len) {
  if (!S_has_backup()) return true;
  SV *const backup = S_backup_name(name, len, QN_inplace);
  if (rename(name, SvPVX(backup)) < 0) {
    Quon_ck_warner_d(packWARN(WARNCAT_23), "Can't rename %s to %-p: %s, skipping file", name, (void *)backup,
                     strerror(errno));
    Quon_do_close(gv, false);
    return false;
  }
  QN_inplace_backup = Quon_savepvn(SvPVX(backup), SvCUR(backup));
  return true;
}

// A file moved aside whose new contents cannot be made or completed goes
// back to its name, over whatever was written there; false when even that
// fails (the original is then still under the backup name). Keeps errno.
static bool S_inplace_put_back(const char *backup, const char *name) {
  const int err = errno;
  const bool back = rename(backup, name) == 0;
  errno = err;
  return back;
}

// Opens ARGVOUT on a new file of a unique name in the directory of the one
// being edited (so that a rename can replace it), remembered with the name
// it is to take.
static bool S_open_beside(const char *name, STRLEN len) {
  const char *const slash = (const char *)memrchr(name, '/', len);
  std::string tmpl(name, slash ? (size_t)(slash + 1 - name) : 0);
  tmpl += "quon-inplace-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  char spec[32];
  const int speclen = snprintf(spec, sizeof spec, ">&=%d", fd);
  if (!Quon_do_openn(QN_argvoutgv, spec, speclen, 0, 0, 0, nullptr, nullptr, 0)) {
    const int err = errno;
    close(fd);
    unlink(tmpl.c_str());
    errno = err;
    return false;
  }
  QN_inplace_tmpname = Quon_savepvn(tmpl.data(), tmpl.size());
  QN_inplace_target = Quon_savepvn(name, len);
  return true;
}

// Opens ARGVOUT on the edited file's name (or, without a backup, on a file
// beside it) with the remembered mode and owner; false skips the file.
static bool S_inplace_output(GV *gv, const char *name, STRLEN len, uid_t owner, gid_t group) {
  errno = 0;
  const bool opened = S_has_backup() ? Quon_do_openn(QN_argvoutgv, name, (I32)len, 1, O_WRONLY | O_CREAT | O_EXCL,
                                                     0600, nullptr, nullptr, 0)
                                     : S_open_beside(name, len);
  if (!opened) {
    // a name someone else took meanwhile is theirs: the original stays
    // under its backup name
    if (QN_inplace_backup) {
      if (errno != EEXIST) S_inplace_put_back(QN_inplace_backup, name);
      Safefree(QN_inplace_backup);
      QN_inplace_backup = nullptr;
    }
    Quon_ck_warner_d(packWARN(WARNCAT_23), "Can't do inplace edit on %s: %s", name, strerror(errno));
    Quon_do_close(gv, false);
    return false;
  }
  if (QN_inplace_backup) QN_inplace_target = Quon_savepvn(name, len);
  Quon_setdefout(QN_argvoutgv);
  QN_lastfd = Quon_QuonIO_fileno(IoIFP(GvIOp(QN_argvoutgv)));
  fstat(QN_lastfd, &QN_statbuf);
  fchmod(QN_lastfd, (mode_t)(QN_filemode & 07777));
  if (QN_statbuf.st_uid != owner || QN_statbuf.st_gid != group) {
    if (fchown(QN_lastfd, owner, group) < 0) {
      // not permitted for others' files: the copy keeps our ids
    }
  }
  return true;
}

static void S_argv_open_failed(const char *name) {
  if (!Quon_ckwarn_d(packWARN(WARNCAT_23))) return;
  const int eno = errno;
  struct stat st;
  if (stat(name, &st) >= 0 && !S_ISREG(st.st_mode))
    Quon_warner(packWARN(WARNCAT_23), "Can't do inplace edit: %s is not a regular file", name);
  else
    Quon_warner(packWARN(WARNCAT_23), "Can't open %s: %s", name, strerror(eno));
}

// Starts editing the file just opened on ARGV; NULL skips it.
static QuonIO *S_start_inplace(GV *gv, const char *name, STRLEN len) {
  IO *const io = GvIOp(gv);
  S_taint_proper("inplace open");
  if (len == 1 && *name == '-') {
    Quon_setdefout(Quon_gv_fetchpvn_flags("STDOUT", 6, GVFETCH_ADD, SVt_PVIO));
    return IoIFP(io);
  }
  QN_filemode = (int)QN_statbuf.st_mode;
  const uid_t owner = QN_statbuf.st_uid;
  const gid_t group = QN_statbuf.st_gid;
  if (!S_ISREG(QN_statbuf.st_mode)) {
    Quon_ck_warner_d(packWARN(WARNCAT_23), "Can't do inplace edit: %s is not a regular file", name);
    Quon_do_close(gv, false);
    return nullptr;
  }
  if (!S_inplace_backup(gv, name, len) || !S_inplace_output(gv, name, len, owner, group)) return nullptr;
  return IoIFP(io);
}

static void S_restore_setid_bits(void) {
  if (QN_filemode & 0xC00) {
    IO *const outio = QN_argvoutgv ? GvIO(QN_argvoutgv) : nullptr;
    if (outio && IoIFP(outio)) Quon_QuonIO_flush(IoIFP(outio));
    if (QN_lastfd != -1) fchmod(QN_lastfd, (mode_t)(QN_filemode & 07777));
  }
  QN_lastfd = -1;
  QN_filemode = 0;
}

// How the edit of a file ended.
enum InplaceEnd { INPLACE_DONE, INPLACE_KEPT, INPLACE_AS_BACKUP };

// Ends the edit of a file: ARGVOUT is closed and, when every byte reached
// the file, the new contents stay (written beside the original, they take
// its name). Otherwise they are removed and the original stays or, moved to
// its backup name, goes back to its own. Unless the edit is done, errno
// holds the failure, *target the original's name and *backup its backup
// name or NULL (the caller frees both).
static InplaceEnd S_inplace_commit(char **target, char **backup) {
  char *const tmp = QN_inplace_tmpname;
  *target = QN_inplace_target;
  *backup = QN_inplace_backup;
  QN_inplace_tmpname = QN_inplace_target = QN_inplace_backup = nullptr;
  IO *const io = QN_argvoutgv ? GvIO(QN_argvoutgv) : nullptr;
  errno = 0;
  // A handle the program closed itself was flushed then.
  const bool written = !io || !IoIFP(io) || Quon_do_close(QN_argvoutgv, false);
  if (written && (!tmp || rename(tmp, *target) == 0)) {
    Safefree(tmp);
    Safefree(*target);
    Safefree(*backup);
    *target = *backup = nullptr;
    return INPLACE_DONE;
  }
  if (!errno) errno = EIO;
  QN_inplace_failed = true;
  if (!tmp) return S_inplace_put_back(*backup, *target) ? INPLACE_KEPT : INPLACE_AS_BACKUP;
  const int err = errno;
  unlink(tmp);
  Safefree(tmp);
  errno = err;
  return INPLACE_KEPT;
}

// The messages of a lost edit: the original in its place, or left under
// its backup name when it could not be moved back.
static const char S_edit_lost[] = "Can't do inplace edit on %s: %s, file left unchanged";
static const char S_edit_lost_aside[] = "Can't do inplace edit on %s: %s, the original is left as %s";

static bool S_inplace_pending(void) { return QN_inplace_tmpname || QN_inplace_target; }

static void S_inplace_next(void) {
  S_restore_setid_bits();
  if (!S_inplace_pending()) return;
  char *target, *backup;
  const InplaceEnd end = S_inplace_commit(&target, &backup);
  if (end == INPLACE_DONE) return;
  const int err = errno;
  SAVEFREEPV(target);
  if (backup) SAVEFREEPV(backup);
  if (end == INPLACE_KEPT)
    Quon_ck_warner_d(packWARN(WARNCAT_23), S_edit_lost, target, strerror(err));
  else
    Quon_ck_warner_d(packWARN(WARNCAT_23), S_edit_lost_aside, target, strerror(err), backup);
}

extern "C" bool Quon_inplace_finish(void) {
  S_restore_setid_bits();
  if (!S_inplace_pending()) return !QN_inplace_failed;
  char *target, *backup;
  const InplaceEnd end = S_inplace_commit(&target, &backup);
  if (end != INPLACE_DONE) {
    const char *const why = strerror(errno);
    if (end == INPLACE_KEPT)
      QuonIO_printf(Quon_QuonIO_stderr(), S_edit_lost, target, why);
    else
      QuonIO_printf(Quon_QuonIO_stderr(), S_edit_lost_aside, target, why, backup);
    QuonIO_printf(Quon_QuonIO_stderr(), ".\n");
    Safefree(target);
    Safefree(backup);
  }
  return !QN_inplace_failed;
}

// @ARGV is used up: restart next time and restore the default output.
static QuonIO *S_argv_exhausted(GV *gv) {
  IO *const io = GvIOp(gv);
  if (io && (IoFLAGS(io) & IOFLAG_ARGV)) IoFLAGS(io) |= IOFLAG_ARGV_START;
  if (!QN_inplace) return nullptr;
  Quon_do_close(QN_argvoutgv, false);
  if (io && (IoFLAGS(io) & IOFLAG_ARGV) && QN_argvout_stack && AvFILLp(QN_argvout_stack) >= 0) {
    GV *const oldout = (GV *)Quon_av_pop(QN_argvout_stack);
    Quon_setdefout(oldout);
    SvREFCNT_dec(oldout);
    return nullptr;
  }
  Quon_setdefout(Quon_gv_fetchpvn_flags("STDOUT", 6, GVFETCH_ADD, SVt_PVIO));
  return nullptr;
}

extern "C" QuonIO *Quon_nextargv(GV *gv) {
  if (!QN_argvoutgv) QN_argvoutgv = Quon_gv_fetchpvn_flags("ARGVOUT", 7, GVFETCH_ADD | GVFETCH_ADDMULTI, SVt_PVIO);
  IO *const io = GvIOn(gv);
  if ((IoFLAGS(io) & (IOFLAG_ARGV | IOFLAG_ARGV_START)) == (IOFLAG_ARGV | IOFLAG_ARGV_START)) {
    IoFLAGS(io) &= ~IOFLAG_ARGV_START;
    if (QN_inplace) Quon_av_create_and_push(&QN_argvout_stack, SvREFCNT_inc(QN_defoutgv));
  }
  S_inplace_next();
  AV *const av = GvAV(gv);
  if (!av) return nullptr;
  while (AvFILL(av) >= 0) {
    SV *const namesv = Quon_av_shift(av);
    SAVEFREESV(namesv);
    SV *const argvsv = GvSVn(gv);
    Quon_sv_setsv_flags(argvsv, namesv, SV_GET_MAGIC);
    SvSETMAGIC(argvsv);
    STRLEN len;
    const char *const pv = SvPV_const(argvsv, len);
    S_set_oldname(pv, len);
    const std::string name(QN_oldname, len);
    // under -i names are opened literally, except "-", which stays standard
    // input so that it can be read and the result written to standard output
    const bool literal = QN_inplace && name != "-";
    if (!Quon_do_openn(gv, name.data(), (I32)len, literal, O_RDONLY, 0, nullptr, nullptr, 0)) {
      S_argv_open_failed(name.c_str());
      continue;
    }
    if (!QN_inplace) return IoIFP(GvIOp(gv));
    QuonIO *const fp = S_start_inplace(gv, name.c_str(), len);
    if (fp) return fp;
  }
  return S_argv_exhausted(gv);
}

// ---- Closing ----

// $? from a raw wait status.
static I32 S_child_status(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status) << 8;
  if (WIFSIGNALED(status)) return (WTERMSIG(status) & 0x7F) | (WCOREDUMP(status) ? 128 : 0);
  return 0;
}

extern "C" bool Quon_io_close(IO *io, bool not_implicit) {
  QuonIO *const ifp = IoIFP(io);
  if (!ifp) {
    if (not_implicit) errno = EBADF;
    return false;
  }
  bool retval;
  QuonIO *const ofp = IoOFP(io);
  if (IoTYPE(io) == '|') {
    const I32 status = Quon_my_pclose(ifp);
    if (not_implicit) {
      QN_statusvalue_posix = status;
      QN_statusvalue = S_child_status(status);
      retval = QN_statusvalue == 0;
    } else {
      retval = status != -1;
    }
  } else if (IoTYPE(io) == '-') {
    retval = true;
  } else if (ofp && ofp != ifp) {
    const bool prev_err = Quon_QuonIO_error(ofp) != 0;
    const int r = Quon_QuonIO_close(ofp);
    Quon_QuonIO_close(ifp);
    retval = r != -1 && !prev_err;
  } else {
    const bool prev_err = Quon_QuonIO_error(ifp) != 0;
    retval = Quon_QuonIO_close(ifp) != -1 && !prev_err;
  }
  IoOFP(io) = IoIFP(io) = nullptr;
  return retval;
}

extern "C" bool Quon_do_close(GV *gv, bool not_implicit) {
  if (!gv) gv = QN_argvgv;
  if (!gv || SvTYPE(gv) != SVt_PVGV || !GvGP(gv)) {
    if (not_implicit) errno = EBADF;
    return false;
  }
  IO *const io = GvIOp(gv);
  if (!io) {
    if (not_implicit) {
      if (Quon_ckwarn(packWARN(WARNCAT_11))) Quon_report_evil_fh(gv, io, QN_op ? (I32)QN_op->op_type : (I32)OP_CLOSE);
      errno = EBADF;
    }
    return false;
  }
  const bool retval = Quon_io_close(io, not_implicit);
  if (not_implicit) {
    IoLINES(io) = 0;
    IoPAGE(io) = 0;
    IoLINES_LEFT(io) = IoPAGE_LEN(io);
  }
  IoTYPE(io) = ' ';
  return retval;
}

// ---- End of file and positions ----

extern "C" bool Quon_do_eof(GV *gv) {
  IO *const io = gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvIOp(gv) : nullptr;
  if (!io) return true;
  if (IoTYPE(io) == '>' && Quon_ckwarn(packWARN(WARNCAT_05))) Quon_report_evil_fh(gv, io, OP_OUT_ONLY);
  while (IoIFP(io)) {
    QuonIO *const fp = IoIFP(io);
    if (QuonIO_has_cntptr(fp) && Quon_QuonIO_get_cnt(fp) > 0) return false;
    const int save_errno = errno;
    const int ch = QuonIO_getc(fp);
    if (ch != -1) {
      QuonIO_ungetc(fp, ch);
      errno = save_errno;
      return false;
    }
    errno = save_errno;
    if (QuonIO_canset_cnt(fp) && Quon_QuonIO_get_cnt(fp) < -1) Quon_QuonIO_set_cnt(fp, -1);
    if (QN_op && QN_op->op_type == OP_EOF && (QN_op->op_flags & OPf_SPECIAL) && gv == QN_argvgv) {
      if (!Quon_nextargv(gv)) return true;
    } else {
      return true;
    }
  }
  return true;
}

// The input stream of a glob for tell and seek; reports a handle that is
// not open.
static QuonIO *S_position_stream(GV *gv) {
  IO *const io = gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvIOp(gv) : nullptr;
  if (io && IoIFP(io)) return IoIFP(io);
  if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06)))
    Quon_report_evil_fh(gv, io, QN_op ? (I32)QN_op->op_type : (I32)OP_TELL);
  errno = EBADF;
  return nullptr;
}

extern "C" Off_t Quon_do_tell(GV *gv) {
  QuonIO *const fp = S_position_stream(gv);
  return fp ? Quon_QuonIO_tell(fp) : (Off_t)-1;
}

extern "C" bool Quon_do_seek(GV *gv, Off_t pos, int whence) {
  QuonIO *const fp = S_position_stream(gv);
  return fp && Quon_QuonIO_seek(fp, pos, whence) >= 0;
}

extern "C" Off_t Quon_do_sysseek(GV *gv, Off_t pos, int whence) {
  QuonIO *const fp = S_position_stream(gv);
  return fp ? (Off_t)lseek(Quon_QuonIO_fileno(fp), (off_t)pos, whence) : (Off_t)-1;
}

// ---- Printing one value ----

// Room for the decimal text of any 64-bit integer with its sign.
#define IV_DECIMAL_SIZE 24

// Writes the decimal text of an integer value so that it ends at end;
// returns its start. Printing integers is frequent enough not to go
// through a formatted temporary.
static const char *S_integer_text(SV *sv, char *end) {
  const bool negative = !SvIsUV(sv) && SvIVX(sv) < 0;
  UV u = SvIsUV(sv) ? SvUVX(sv) : negative ? (UV)0 - (UV)SvIVX(sv) : (UV)SvIVX(sv);
  char *p = end;
  do {
    *--p = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (negative) *--p = '-';
  return p;
}

// Bytes printed to a handle whose top layer is the plain buffering layer,
// writing and not holding read-ahead, neither UTF-8 nor line-buffered nor
// unbuffered, in no error, with more room in its buffer than the bytes
// need: they are copied in place, as that layer's write copies them, and
// the buffer is not full after them, so that write would not flush.
static bool S_print_into_buffer(QuonIO *fp, const char *s, STRLEN len) {
  if (!len) return false;
  QuonIOBuf *const b = QuonIO_plain_writer(fp);
  if (!b || QuonIO_plain_room(b) <= len) return false;
  memcpy(b->ptr, s, len);
  b->ptr += len;
  b->base.flags |= LAYERF_WRBUF;
  return true;
}

extern "C" bool Quon_do_print(SV *sv, QuonIO *fp) {
  if (!sv) return true;
  if ((SvFLAGS(sv) & (SVf_POK | SVf_ROK | SVf_UTF8 | SVs_GMG)) == SVf_POK &&
      S_print_into_buffer(fp, SvPVX_const(sv), SvCUR(sv)))
    return true;
  if (SvTYPE(sv) == SVt_IV && SvIOK(sv)) {
    char buf[IV_DECIMAL_SIZE];
    const char *const text = S_integer_text(sv, buf + sizeof buf);
    Quon_QuonIO_write(fp, text, (Size_t)(buf + sizeof buf - text));
    return !Quon_QuonIO_error(fp);
  }
  STRLEN len;
  const char *tmps = SvPV_const(sv, len);
  U8 *tmpbuf = nullptr;
  const int handle_utf8 = QuonIO_isutf8(fp);
  if (handle_utf8 > 0) {
    if (!SvUTF8(sv)) tmps = (const char *)(tmpbuf = Quon_bytes_to_utf8((const U8 *)tmps, &len));
  } else if (SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & 0x8))) {
    STRLEN tmplen = len;
    bool utf8 = true;
    U8 *const result = Quon_bytes_from_utf8((const U8 *)tmps, &tmplen, &utf8);
    if (!utf8) {
      tmps = (const char *)(tmpbuf = result);
      len = tmplen;
    } else {
      if (result != (const U8 *)tmps) Safefree(result);
      Quon_ck_warner_d(packWARN(WARNCAT_44), "Wide character in %s", "print");
    }
  }
  bool happy = true;
  if (len && Quon_QuonIO_write(fp, tmps, len) == 0) happy = false;
  Safefree(tmpbuf);
  return happy && !Quon_QuonIO_error(fp);
}

// Binary and text open bits named by a layer specification: both are 0 on
// this system, so nothing is selected whatever the text says.
extern "C" int Quon_mode_from_discipline(const char *s, STRLEN len) {
  (void)s;
  (void)len;
  return 0;
}
