// Run functions of the BSD socket operators: socket, socketpair, bind,
// connect, listen, accept, shutdown, getsockopt, setsockopt, getsockname
// and getpeername. A socket lives in a glob's I/O value like a file: IFP
// and OFP are two handles on the one descriptor and TYPE is 's'. Addresses
// and option values are packed byte strings passed to the system as they
// are. None of these operators dispatches to a tied handle.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "io/doio.h"
#include "quon.h"
#include "sys/util.h"

// Room for the peer address of accept: more than any address family needs.
static const socklen_t SOCK_ACCEPT_ADDRLEN = 1024;
// Room for the results of the name and option queries.
static const STRLEN SOCK_QUERY_LEN = 256;

// ---- Operands and results ----

// Index of the first operand of an operator with n operands.
static I32 S_operands_base(I32 n) { return (I32)(QN_stack_sp - QN_stack_base) - n + 1; }

static OP *S_push_result(I32 base, SV *result) {
  QN_stack_sp = QN_stack_base + base;
  *QN_stack_sp = result;
  return QN_op->op_next;
}

static OP *S_push_undef(I32 base) { return S_push_result(base, &QN_sv_undef); }

static SV *S_op_target(void) {
  return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal();
}

// The glob's I/O value, created when missing; a value that is not a glob
// dies with the glob code's "Bad symbol" message.
static IO *S_glob_ion(GV *gv) {
  if (!gv) return nullptr;
  if (SvTYPE(gv) == SVt_PVGV && GvGP(gv)) return GvIOn(gv);
  return GvIOp(Quon_gv_add_by_type(gv, SVt_PVIO));
}

static void S_taint_proper(const char *what) {
  if (QN_tainting) Quon_taint_proper(nullptr, what);
}

// Descriptors above $^F are closed across exec; the system ones stay open.
static void S_set_cloexec(int fd) { fcntl(fd, F_SETFD, fd > QN_maxsysfd ? FD_CLOEXEC : 0); }

// The warning for a socket that is not open, given only when warnings
// about closed handles are on.
static void S_report_closed(GV *gv, IO *io) {
  if (Quon_ckwarn(packWARN(WARNCAT_06))) Quon_report_evil_fh(gv, io, QN_op->op_type);
}

// The same for the operators that create sockets: unopened handles too.
static void S_report_unopened(GV *gv, IO *io) {
  if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06))) Quon_report_evil_fh(gv, io, QN_op->op_type);
}

// An operator on a socket that is not open: the report, EBADF, undef.
static OP *S_not_open(I32 base, GV *gv, IO *io) {
  S_report_closed(gv, io);
  errno = EBADF;
  return S_push_undef(base);
}

// The descriptor of an open socket operand, or -1 when it is not open.
static int S_socket_fd(IO *io) { return io && IoIFP(io) ? Quon_QuonIO_fileno(IoIFP(io)) : -1; }

// ---- Opening a socket on a glob ----

// Makes IFP and OFP on the descriptor and marks the value a socket. When
// either handle cannot be made, the descriptor is given up (through the
// handle that was made, or directly) and both slots are left empty.
static bool S_open_socket(IO *io, int fd) {
  QuonIO *const ifp = QuonIO_fdopen(fd, "r");
  QuonIO *const ofp = ifp ? QuonIO_fdopen(fd, "w") : nullptr;
  if (!ifp || !ofp) {
    if (ifp)
      Quon_QuonIO_close(ifp);
    else
      close(fd);
    IoIFP(io) = IoOFP(io) = nullptr;
    return false;
  }
  IoIFP(io) = ifp;
  IoOFP(io) = ofp;
  IoTYPE(io) = 's';
  return true;
}

// ---- socket, socketpair ----

extern "C" OP *Quon_pp_socket(void) {
  const I32 base = S_operands_base(4);
  SV **const args = QN_stack_base + base;
  GV *const gv = (GV *)args[0];
  const int domain = (int)SvIV(args[1]);
  const int type = (int)SvIV(args[2]);
  const int protocol = (int)SvIV(args[3]);
  IO *const io = S_glob_ion(gv);
  if (!io) {
    S_report_unopened(gv, io);
    errno = EBADF;
    return S_push_undef(base);
  }
  if (IoIFP(io)) Quon_do_close(gv, false);
  S_taint_proper("socket");
  const int fd = socket(domain, type, protocol);
  if (fd < 0) return S_push_undef(base);
  if (!S_open_socket(io, fd)) return S_push_undef(base);
  S_set_cloexec(fd);
  return S_push_result(base, &QN_sv_yes);
}

extern "C" OP *Quon_pp_sockpair(void) {
  const I32 base = S_operands_base(5);
  SV **const args = QN_stack_base + base;
  GV *const gv1 = (GV *)args[0];
  GV *const gv2 = (GV *)args[1];
  const int domain = (int)SvIV(args[2]);
  const int type = (int)SvIV(args[3]);
  const int protocol = (int)SvIV(args[4]);
  IO *const io1 = S_glob_ion(gv1);
  IO *const io2 = S_glob_ion(gv2);
  if (!io1 || !io2) {
    if (!io1) S_report_unopened(gv1, io1);
    if (!io2) S_report_unopened(gv2, io2);
    if (io1 && IoIFP(io1)) Quon_do_close(gv1, false);
    if (io2 && IoIFP(io2)) Quon_do_close(gv2, false);
    return S_push_undef(base);
  }
  if (IoIFP(io1)) Quon_do_close(gv1, false);
  if (IoIFP(io2)) Quon_do_close(gv2, false);
  S_taint_proper("socketpair");
  int fd[2];
  if (socketpair(domain, type, protocol, fd) < 0) return S_push_undef(base);
  const bool ok1 = S_open_socket(io1, fd[0]);
  const bool ok2 = S_open_socket(io2, fd[1]);
  if (!ok1 || !ok2) {
    if (ok1) Quon_do_close(gv1, false);
    if (ok2) Quon_do_close(gv2, false);
    return S_push_undef(base);
  }
  S_set_cloexec(fd[0]);
  S_set_cloexec(fd[1]);
  return S_push_result(base, &QN_sv_yes);
}

// ---- bind, connect, listen ----

extern "C" OP *Quon_pp_bind(void) {
  const I32 base = S_operands_base(2);
  GV *const gv = (GV *)QN_stack_base[base];
  SV *const addrsv = QN_stack_base[base + 1];
  IO *const io = S_glob_ion(gv);
  const int fd = S_socket_fd(io);
  if (fd < 0) return S_not_open(base, gv, io);
  STRLEN len;
  const char *const addr = SvPV(addrsv, len);
  const bool is_bind = QN_op->op_type == OP_BIND;
  S_taint_proper(is_bind ? "bind" : "connect");
  const int result = is_bind ? bind(fd, (const struct sockaddr *)addr, (socklen_t)len)
                             : connect(fd, (const struct sockaddr *)addr, (socklen_t)len);
  return S_push_result(base, result >= 0 ? &QN_sv_yes : &QN_sv_undef);
}

extern "C" OP *Quon_pp_connect(void) { return Quon_pp_bind(); }

extern "C" OP *Quon_pp_listen(void) {
  const I32 base = S_operands_base(2);
  GV *const gv = (GV *)QN_stack_base[base];
  const int backlog = (int)SvIV(QN_stack_base[base + 1]);
  IO *const io = S_glob_ion(gv);
  const int fd = S_socket_fd(io);
  if (fd < 0) return S_not_open(base, gv, io);
  return S_push_result(base, listen(fd, backlog) >= 0 ? &QN_sv_yes : &QN_sv_undef);
}

// ---- accept ----

extern "C" OP *Quon_pp_accept(void) {
  const I32 base = S_operands_base(2);
  GV *const ngv = (GV *)QN_stack_base[base];
  GV *const ggv = (GV *)QN_stack_base[base + 1];
  if (!ngv) return S_push_undef(base);
  IO *const gio = ggv && SvTYPE(ggv) == SVt_PVGV && GvGP(ggv) ? GvIOp(ggv) : nullptr;
  const int lfd = S_socket_fd(gio);
  if (lfd < 0) return S_not_open(base, ggv, gio);
  IO *const nio = S_glob_ion(ngv);
  char namebuf[SOCK_ACCEPT_ADDRLEN];
  socklen_t len = SOCK_ACCEPT_ADDRLEN;
  const int fd = accept(lfd, (struct sockaddr *)namebuf, &len);
  if (fd < 0) return S_push_undef(base);
  if (IoIFP(nio)) Quon_do_close(ngv, false);
  if (!S_open_socket(nio, fd)) return S_push_undef(base);
  S_set_cloexec(fd);
  SV *const targ = S_op_target();
  Quon_sv_setpvn(targ, namebuf, len > SOCK_ACCEPT_ADDRLEN ? SOCK_ACCEPT_ADDRLEN : len);
  SvSETMAGIC(targ);
  return S_push_result(base, targ);
}

// ---- shutdown ----

extern "C" OP *Quon_pp_shutdown(void) {
  const I32 base = S_operands_base(2);
  GV *const gv = (GV *)QN_stack_base[base];
  const int how = (int)SvIV(QN_stack_base[base + 1]);
  IO *const io = S_glob_ion(gv);
  const int fd = S_socket_fd(io);
  if (fd < 0) return S_not_open(base, gv, io);
  SV *const targ = S_op_target();
  Quon_sv_setiv(targ, shutdown(fd, how) >= 0 ? 1 : 0);
  SvSETMAGIC(targ);
  return S_push_result(base, targ);
}

// ---- getsockopt, setsockopt, getsockname, getpeername ----

// A new mortal string of SOCK_QUERY_LEN bytes (NUL after them) for a query
// to fill in.
static SV *S_query_buffer(void) {
  SV *const sv = Quon_sv_2mortal(Quon_newSV(SOCK_QUERY_LEN + 1));
  Quon_sv_setpvn(sv, "", 0);
  SvGROW(sv, SOCK_QUERY_LEN + 1);
  SvPOK_only(sv);
  SvCUR_set(sv, SOCK_QUERY_LEN);
  *SvEND(sv) = '\0';
  return sv;
}

// The query filled len bytes of the buffer.
static SV *S_query_result(SV *sv, socklen_t len) {
  SvCUR_set(sv, len > SOCK_QUERY_LEN ? SOCK_QUERY_LEN : len);
  *SvEND(sv) = '\0';
  return sv;
}

extern "C" OP *Quon_pp_ssockopt(void) {
  const bool is_get = QN_op->op_type == OP_GSOCKOPT;
  const I32 base = S_operands_base(is_get ? 3 : 4);
  SV **const args = QN_stack_base + base;
  SV *const result = is_get ? S_query_buffer() : nullptr;
  SV *const value = is_get ? nullptr : args[3];
  GV *const gv = (GV *)args[0];
  const unsigned level = (unsigned)SvUV(args[1]);
  const unsigned optname = (unsigned)SvUV(args[2]);
  IO *const io = S_glob_ion(gv);
  const int fd = S_socket_fd(io);
  if (fd < 0) return S_not_open(base, gv, io);
  if (is_get) {
    socklen_t len = SOCK_QUERY_LEN;
    if (getsockopt(fd, (int)level, (int)optname, SvPVX(result), &len) < 0) return S_push_undef(base);
    return S_push_result(base, S_query_result(result, len));
  }
  const char *buf;
  STRLEN len;
  int aint;
  if (SvPOKp(value)) {
    buf = SvPV(value, len);
  } else {
    aint = (int)SvIV(value);
    buf = (const char *)&aint;
    len = sizeof aint;
  }
  if (setsockopt(fd, (int)level, (int)optname, buf, (socklen_t)len) < 0) return S_push_undef(base);
  return S_push_result(base, &QN_sv_yes);
}

extern "C" OP *Quon_pp_getpeername(void) {
  const I32 base = S_operands_base(1);
  GV *const gv = (GV *)QN_stack_base[base];
  IO *const io = S_glob_ion(gv);
  const int fd = S_socket_fd(io);
  if (fd < 0) return S_not_open(base, gv, io);
  SV *const sv = S_query_buffer();
  socklen_t len = SOCK_QUERY_LEN;
  struct sockaddr *const addr = (struct sockaddr *)SvPVX(sv);
  const int rc = QN_op->op_type == OP_GETSOCKNAME ? getsockname(fd, addr, &len) : getpeername(fd, addr, &len);
  if (rc < 0) return S_push_undef(base);
  return S_push_result(base, S_query_result(sv, len));
}
