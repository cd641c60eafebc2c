// Run functions of the file-handle operators: open, close, pipe, fileno,
// umask, binmode, sysopen, getc, eof, tell, seek, sysseek, truncate,
// ioctl, fcntl, flock, both forms of select, the default output handle and
// the dispatch of a tied handle's operators to its tie object.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "io/doio.h"
#include "quon.h"
#include "sys/util.h"

// Operand count of an operator with optional operands.
static int S_maxarg(void) { return QN_op->op_private & 15; }

static SV *S_op_target(void) {
  return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal();
}

static SV *S_int_result(IV value) {
  SV *const targ = S_op_target();
  Quon_sv_setiv_mg(targ, value);
  return targ;
}

static IO *S_glob_io(GV *gv) { return gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvIOp(gv) : nullptr; }

static MAGIC *S_tied(IO *io) { return Quon_io_tiedmg(io); }

static OP *S_tied_method(const char *method, IO *io, MAGIC *mg, I32 base, I32 flags) {
  return Quon_io_tied_call(method, io, mg, base, flags);
}

// ---- Tied handles ----

extern "C" MAGIC *Quon_io_tiedmg(IO *io) {
  return io && SvMAGICAL(io) ? Quon_mg_find((SV *)io, QUON_MAGIC_tiedscalar) : nullptr;
}

// A handle tied to a reference to itself has no object in its magic.
static SV *S_tie_object(IO *io, MAGIC *mg) { return mg->mg_obj ? mg->mg_obj : sv_2mortal(Quon_newRV((SV *)io)); }

extern "C" OP *Quon_io_tied_call(const char *method, IO *io, MAGIC *mg, I32 base, I32 flags) {
  QN_stack_base[base] = S_tie_object(io, mg);
  SV **const mark = QN_stack_base + base - 1;
  PUSHMARK(mark);
  ENTER;
  Quon_call_method(method, flags);
  LEAVE;
  return QN_op->op_next;
}

// Pushes room for the tie object of a handle that was not on the stack;
// returns its index.
static I32 S_push_handle_slot(void) {
  dSP;
  XPUSHs(&QN_sv_undef);
  PUTBACK;
  return (I32)(sp - QN_stack_base);
}

static OP *S_push_result(I32 base, SV *result) {
  QN_stack_sp = QN_stack_base + base;
  *QN_stack_sp = result;
  return QN_op->op_next;
}

// ---- The default output handle ----

extern "C" void Quon_setdefout(GV *gv) {
  SvREFCNT_inc(gv);
  GV *const old = QN_defoutgv;
  QN_defoutgv = gv;
  SvREFCNT_dec(old);
}

// ---- open ----

static void S_warn_dirhandle(GV *gv, IO *io) {
  if (!IoDIRP(io) || (IoFLAGS(io) & IOFLAG_FAKE_DIR)) return;
  GV *const egv = GvEGV(gv) ? GvEGV(gv) : gv;
  Quon_ck_warner_d(packWARN2(WARNCAT_05, WARNCAT_02), "Opening dirhandle %s also as a file",
                   GvNAME_HEK(egv) ? GvNAME(egv) : "");
}

extern "C" OP *Quon_pp_open(void) {
  const I32 origmark = POPMARK;
  const I32 top = (I32)(QN_stack_sp - QN_stack_base);
  GV *const gv = top > origmark ? (GV *)QN_stack_base[origmark + 1] : nullptr;
  if (!gv || SvTYPE(gv) != SVt_PVGV || !GvGP(gv)) Quon_die(QN_no_usym, "filehandle");
  if (IO *const io = GvIOp(gv)) {
    IoFLAGS(io) &= ~IOFLAG_UNTAINT;
    S_warn_dirhandle(gv, io);
    if (MAGIC *const mg = S_tied(io)) return S_tied_method("OPEN", io, mg, origmark + 1, G_SCALAR);
  }
  I32 next = origmark + 2;
  SV *const modesv = next <= top ? QN_stack_base[next++] : GvSVn(gv);
  // the names are copied: magic run while opening may move the stack
  std::vector<SV *> names(QN_stack_base + next, QN_stack_base + top + 1);
  STRLEN len;
  const char *const mode = SvPV_const(modesv, len);
  const bool ok = Quon_do_openn(gv, mode, (I32)len, 0, 0, 0, nullptr, names.empty() ? nullptr : names.data(),
                                (I32)names.size());
  SV *result;
  if (ok)
    result = S_int_result(QN_forkprocess);
  else if (QN_forkprocess == 0)
    result = S_int_result(0);
  else
    result = &QN_sv_undef;
  return S_push_result(origmark + 1, result);
}

// ---- close, fileno, binmode ----

extern "C" OP *Quon_pp_close(void) {
  const bool given = S_maxarg() != 0;
  GV *const gv = given ? (GV *)*QN_stack_sp : QN_defoutgv;
  IO *const io = S_glob_io(gv);
  if (MAGIC *const mg = S_tied(io)) {
    const I32 base = given ? (I32)(QN_stack_sp - QN_stack_base) : S_push_handle_slot();
    return S_tied_method("CLOSE", io, mg, base, G_SCALAR);
  }
  if (given) --QN_stack_sp;
  SV *const result = Quon_do_close(gv, true) ? &QN_sv_yes : &QN_sv_no;
  dSP;
  XPUSHs(result);
  PUTBACK;
  return QN_op->op_next;
}

extern "C" OP *Quon_pp_fileno(void) {
  if (S_maxarg() == 0) {
    dSP;
    XPUSHs(&QN_sv_undef);
    PUTBACK;
    return QN_op->op_next;
  }
  const I32 base = (I32)(QN_stack_sp - QN_stack_base);
  GV *const gv = (GV *)QN_stack_base[base];
  IO *const io = S_glob_io(gv);
  if (MAGIC *const mg = S_tied(io)) return S_tied_method("FILENO", io, mg, base, G_SCALAR);
  if (!io || !IoIFP(io)) return S_push_result(base, &QN_sv_undef);
  return S_push_result(base, S_int_result(Quon_QuonIO_fileno(IoIFP(io))));
}

// Applies a layer specification to one stream of a handle.
static bool S_binmode_stream(QuonIO *fp, IO *io, const char *names, STRLEN len) {
  const int mode = Quon_mode_from_discipline(names, len);
  return QuonIO_binmode(fp, IoTYPE(io), mode, names) != 0;
}

extern "C" OP *Quon_pp_binmode(void) {
  const int maxarg = S_maxarg();
  if (maxarg == 0) {
    dSP;
    XPUSHs(&QN_sv_undef);
    PUTBACK;
    return QN_op->op_next;
  }
  const I32 base = (I32)(QN_stack_sp - QN_stack_base) - (maxarg > 1 ? 1 : 0);
  SV *const discp = maxarg > 1 ? QN_stack_base[base + 1] : nullptr;
  GV *const gv = (GV *)QN_stack_base[base];
  IO *const io = S_glob_io(gv);
  if (MAGIC *const mg = S_tied(io)) return S_tied_method("BINMODE", io, mg, base, G_SCALAR);
  if (!io || !IoIFP(io)) {
    if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06))) Quon_report_evil_fh(gv, io, QN_op->op_type);
    errno = EBADF;
    return S_push_result(base, &QN_sv_undef);
  }
  STRLEN len = 0;
  const char *const names = discp ? SvPV_const(discp, len) : nullptr;
  bool ok = S_binmode_stream(IoIFP(io), io, names, len);
  if (ok && IoOFP(io) && IoOFP(io) != IoIFP(io)) ok = S_binmode_stream(IoOFP(io), io, names, len);
  return S_push_result(base, ok ? &QN_sv_yes : &QN_sv_undef);
}

// ---- eof ----

// eof() before any read: standard input when @ARGV is empty, else the next
// file; false when there is nothing to read at all.
static bool S_eof_start_argv(GV *gv, IO *io) {
  if ((IoFLAGS(io) & IOFLAG_ARGV_START) && AvFILL(GvAVn(gv)) < 0) {
    IoLINES(io) = 0;
    IoFLAGS(io) &= ~IOFLAG_ARGV_START;
    Quon_do_openn(gv, "-", 1, 0, 0, 0, nullptr, nullptr, 0);
    SV *const argv = GvSVn(gv);
    Quon_sv_setpvn(argv, "-", 1);
    SvSETMAGIC(argv);
    return true;
  }
  return Quon_nextargv(gv) != nullptr;
}

extern "C" OP *Quon_pp_eof(void) {
  const bool special = (QN_op->op_flags & OPf_SPECIAL) != 0;
  const bool given = S_maxarg() != 0;
  I32 base;
  GV *gv;
  IV which;
  if (given) {
    base = (I32)(QN_stack_sp - QN_stack_base);
    gv = (GV *)QN_stack_base[base];
  } else {
    base = S_push_handle_slot();
  }
  if (special) {
    gv = QN_argvgv && GvGP(QN_argvgv) && GvEGV(QN_argvgv) ? GvEGV(QN_argvgv) : QN_argvgv;
    QN_last_in_gv = gv;
    which = 2;
  } else if (given) {
    QN_last_in_gv = gv;
    which = 1;
  } else {
    gv = QN_last_in_gv;
    which = 0;
  }
  if (!gv) return S_push_result(base, &QN_sv_no);
  IO *const io = S_glob_io(gv);
  if (MAGIC *const mg = S_tied(io)) {
    dSP;
    sp = QN_stack_base + base;
    XPUSHs(sv_2mortal(Quon_newSViv(which)));
    PUTBACK;
    return S_tied_method("EOF", io, mg, base, G_SCALAR);
  }
  if (special && io && !IoIFP(io) && !S_eof_start_argv(gv, io)) return S_push_result(base, &QN_sv_yes);
  return S_push_result(base, Quon_do_eof(gv) ? &QN_sv_yes : &QN_sv_no);
}

// ---- One-argument select ----

// The previously selected handle: its full name while it can still be
// found by that name, else a reference to its glob.
static SV *S_selected_handle(void) {
  GV *const defout = QN_defoutgv;
  if (!defout) return &QN_sv_undef;
  GV *const egv = GvGP(defout) && GvEGV(defout) ? GvEGV(defout) : defout;
  HV *const stash = GvSTASH(egv);
  if (!stash) return &QN_sv_undef;
  SV **const entry = Quon_hv_fetch(stash, GvNAME(egv), (I32)GvNAMELEN(egv), 0);
  if (entry && *entry == (SV *)egv) {
    SV *const targ = S_op_target();
    Quon_gv_efullname4(targ, defout, nullptr, true);
    SvSETMAGIC(targ);
    return targ;
  }
  return sv_2mortal(Quon_newRV((SV *)egv));
}

extern "C" OP *Quon_pp_select(void) {
  GV *newdefout = nullptr;
  if (QN_op->op_private > 0) newdefout = (GV *)*QN_stack_sp--;
  SV *const previous = S_selected_handle();
  dSP;
  XPUSHs(previous);
  PUTBACK;
  if (newdefout) {
    if (!GvIO(newdefout)) Quon_gv_add_by_type(newdefout, SVt_PVIO);
    Quon_setdefout(newdefout);
  }
  return QN_op->op_next;
}

// ---- Result helpers of the operators below ----

// Index of the first operand of an operator with n fixed operands.
static I32 S_operands_base(I32 n) { return (I32)(QN_stack_sp - QN_stack_base) - n + 1; }

static OP *S_push_undef(I32 base) { return S_push_result(base, &QN_sv_undef); }

static OP *S_push_bool(I32 base, bool ok) { return S_push_result(base, ok ? &QN_sv_yes : &QN_sv_no); }

static SV *S_zero_but_true(void) { return sv_2mortal(Quon_newSVpvn("0 but true", 10)); }

// A system call's integer result: -1 is undef, 0 "0 but true".
static SV *S_syscall_result(IV value) {
  if (value == -1) return &QN_sv_undef;
  if (value == 0) return S_zero_but_true();
  return S_int_result(value);
}

// Descriptors above $^F are closed across exec; the system ones stay open.
static void S_set_cloexec(int fd) { fcntl(fd, F_SETFD, fd > QN_maxsysfd ? FD_CLOEXEC : 0); }

static void S_report_unopened(GV *gv, IO *io) {
  if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06))) Quon_report_evil_fh(gv, io, QN_op->op_type);
}

// The I/O value of a glob operand, created when missing; a value that is
// not a glob dies with the glob code's "Bad symbol" message.
static IO *S_glob_ion(GV *gv) {
  if (!gv) return nullptr;
  if (SvTYPE(gv) == SVt_PVGV && GvGP(gv)) return GvIOn(gv);
  return GvIOp(Quon_gv_add_by_type(gv, SVt_PVIO));
}

static void S_taint_proper(const char *what) {
  if (QN_tainting) Quon_taint_proper(nullptr, what);
}

// ---- pipe ----

// An end of a new pipe: a glob whose I/O value is closed first.
static IO *S_pipe_end(GV *gv) {
  if (SvTYPE(gv) != SVt_PVGV || !GvGP(gv)) Quon_die(QN_no_usym, "filehandle");
  IO *const io = GvIOn(gv);
  if (IoIFP(io)) Quon_do_close(gv, false);
  return io;
}

extern "C" OP *Quon_pp_pipe_op(void) {
  const I32 base = S_operands_base(2);
  GV *const rgv = (GV *)QN_stack_base[base];
  GV *const wgv = (GV *)QN_stack_base[base + 1];
  if (!rgv || !wgv) return S_push_undef(base);
  IO *const rio = S_pipe_end(rgv);
  IO *const wio = S_pipe_end(wgv);
  int fd[2];
  if (pipe(fd) < 0) return S_push_undef(base);
  QuonIO *const rfp = QuonIO_fdopen(fd[0], "r");
  QuonIO *const wfp = QuonIO_fdopen(fd[1], "w");
  if (!rfp || !wfp) {
    if (rfp) Quon_QuonIO_close(rfp); else close(fd[0]);
    if (wfp) Quon_QuonIO_close(wfp); else close(fd[1]);
    IoIFP(rio) = IoOFP(rio) = IoIFP(wio) = IoOFP(wio) = nullptr;
    return S_push_undef(base);
  }
  IoIFP(rio) = IoOFP(rio) = rfp;
  IoIFP(wio) = IoOFP(wio) = wfp;
  IoTYPE(rio) = '<';
  IoTYPE(wio) = '>';
  S_set_cloexec(fd[0]);
  S_set_cloexec(fd[1]);
  return S_push_result(base, &QN_sv_yes);
}

// ---- umask ----

extern "C" OP *Quon_pp_umask(void) {
  const bool given = S_maxarg() != 0;
  const I32 base = given ? S_operands_base(1) : S_push_handle_slot();
  // the operand is read (and its taint noted) and checked before the mask
  // changes
  const IV wanted = given ? SvIV(QN_stack_base[base]) : 0;
  S_taint_proper("umask");
  mode_t old;
  if (given) {
    old = umask((mode_t)wanted);
  } else {
    old = umask(022);
    if (old != 022) umask(old);
  }
  return S_push_result(base, S_int_result((IV)old));
}

// ---- sysopen ----

extern "C" OP *Quon_pp_sysopen(void) {
  const bool with_perm = S_maxarg() > 3;
  const I32 base = S_operands_base(with_perm ? 4 : 3);
  SV **const args = QN_stack_base + base;
  const int perm = with_perm ? (int)SvIV(args[3]) : 0666;
  const int flags = (int)SvIV(args[2]);
  STRLEN len;
  const char *const name = SvPV_const(args[1], len);
  GV *const gv = (GV *)args[0];
  if (!gv || SvTYPE(gv) != SVt_PVGV || !GvGP(gv)) Quon_die(QN_no_usym, "filehandle");
  const std::string path(name, len);
  if (!Quon_do_openn(gv, path.data(), (I32)len, 1, flags, perm, nullptr, nullptr, 0)) return S_push_undef(base);
  IoLINES(GvIOp(gv)) = 0;
  return S_push_result(base, &QN_sv_yes);
}

// ---- getc ----

static OP *S_getc_tied(IO *io, MAGIC *mg, I32 base) {
  const U8 want = QN_op->op_flags & OPf_WANT;
  const U8 gimme = want ? want : Quon_block_gimme();
  const I32 flags = gimme == G_ARRAY ? G_ARRAY : G_SCALAR;
  OP *const next = S_tied_method("GETC", io, mg, base, flags);
  if (flags == G_SCALAR) {
    SV *const targ = S_op_target();
    SV *const result = QN_stack_base[base];
    SvGETMAGIC(result);
    Quon_sv_setsv_flags(targ, result, 0);
    SvSETMAGIC(targ);
    QN_stack_base[base] = targ;
  }
  return next;
}

// Reads the rest of a UTF-8 character whose first byte is in targ.
static void S_getc_utf8_rest(SV *targ, QuonIO *fp) {
  const STRLEN len = QN_utf8skip[(U8)*SvPVX(targ)];
  if (len > 1) {
    char *const buf = SvGROW(targ, len + 1);
    const SSize_t got = Quon_QuonIO_read(fp, buf + 1, len - 1);
    SvCUR_set(targ, 1 + (got > 0 ? (STRLEN)got : 0));
    *SvEND(targ) = '\0';
  }
  SvUTF8_on(targ);
}

extern "C" OP *Quon_pp_getc(void) {
  const bool given = S_maxarg() != 0;
  const I32 base = given ? S_operands_base(1) : S_push_handle_slot();
  GV *const gv = given ? (GV *)QN_stack_base[base] : QN_stdingv;
  IO *const io = S_glob_io(gv);
  if (MAGIC *const mg = S_tied(io)) return S_getc_tied(io, mg, base);
  if (!gv || Quon_do_eof(gv)) {
    if (!io || (!IoIFP(io) && IoTYPE(io) != '>')) S_report_unopened(gv, io);
    errno = EBADF;
    return S_push_undef(base);
  }
  QuonIO *const fp = IoIFP(io);
  if (QN_tainting) QN_tainted = true;
  SV *const targ = S_op_target();
  Quon_sv_setpvn(targ, " ", 1);
  *SvPVX(targ) = (char)QuonIO_getc(fp);
  if (QuonIO_isutf8(fp) > 0)
    S_getc_utf8_rest(targ, fp);
  else
    SvUTF8_off(targ);
  SvSETMAGIC(targ);
  return S_push_result(base, targ);
}

// ---- tell, seek, sysseek ----

extern "C" OP *Quon_pp_tell(void) {
  const bool given = S_maxarg() != 0;
  const I32 base = given ? S_operands_base(1) : S_push_handle_slot();
  if (given) QN_last_in_gv = (GV *)QN_stack_base[base];
  GV *const gv = QN_last_in_gv;
  IO *const io = S_glob_io(gv);
  if (MAGIC *const mg = S_tied(io)) return S_tied_method("TELL", io, mg, base, G_SCALAR);
  if (!gv) {
    if (!errno) errno = EBADF;
    return S_push_result(base, S_int_result(-1));
  }
  return S_push_result(base, S_int_result((IV)Quon_do_tell(gv)));
}

extern "C" OP *Quon_pp_sysseek(void) {
  const I32 base = S_operands_base(3);
  SV **const args = QN_stack_base + base;
  const int whence = (int)SvIV(args[2]);
  // positions are 64-bit and so are the interpreter's integers
  const Off_t offset = (Off_t)SvIV(args[1]);
  GV *const gv = (GV *)args[0];
  QN_last_in_gv = gv;
  IO *const io = S_glob_io(gv);
  if (MAGIC *const mg = S_tied(io)) {
    args[1] = sv_2mortal(Quon_newSViv((IV)offset));
    args[2] = sv_2mortal(Quon_newSViv(whence));
    return S_tied_method("SEEK", io, mg, base, G_SCALAR);
  }
  if (QN_op->op_type == OP_SEEK) return S_push_bool(base, Quon_do_seek(gv, offset, whence));
  const Off_t pos = Quon_do_sysseek(gv, offset, whence);
  if (pos < 0) return S_push_undef(base);
  return S_push_result(base, pos == 0 ? S_zero_but_true() : sv_2mortal(Quon_newSViv((IV)pos)));
}

// ---- truncate ----

// The I/O value a truncate operand names, or NULL for a file name; *is_handle
// tells the two apart (a handle that does not exist fails).
static IO *S_truncate_handle(SV *sv, bool *is_handle) {
  *is_handle = true;
  if (QN_op->op_flags & OPf_SPECIAL) {
    GV *const gv = Quon_gv_fetchsv(sv, 0, SVt_PVIO);
    return gv ? GvIO(gv) : nullptr;
  }
  if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv)) return GvIO((GV *)sv);
  if (SvROK(sv)) {
    SV *const target = SvRV(sv);
    if (SvTYPE(target) == SVt_PVGV && isGV_with_GP(target)) return GvIO((GV *)target);
    if (SvTYPE(target) == SVt_PVIO) return (IO *)target;
  }
  *is_handle = false;
  return nullptr;
}

extern "C" OP *Quon_pp_truncate(void) {
  const I32 base = S_operands_base(2);
  SV **const args = QN_stack_base + base;
  const Off_t len = (Off_t)SvIV(args[1]);
  errno = 0;
  bool is_handle;
  IO *const io = S_truncate_handle(args[0], &is_handle);
  S_taint_proper("truncate");
  bool ok;
  if (is_handle) {
    ok = io && IoIFP(io);
    if (ok) {
      Quon_QuonIO_flush(IoIFP(io));
      ok = ftruncate(Quon_QuonIO_fileno(IoIFP(io)), (off_t)len) == 0;
    }
  } else {
    STRLEN n;
    const char *const pv = SvPV_const(args[0], n);
    const std::string name(pv, n);
    ok = truncate(name.c_str(), (off_t)len) == 0;
  }
  if (ok) return S_push_result(base, &QN_sv_yes);
  if (!errno) errno = EBADF;
  return S_push_undef(base);
}

// ---- ioctl, fcntl ----

// A string argument is handed to the call as a buffer of at least this
// many bytes.
static const STRLEN IOCTL_MIN_BUFFER = 256;
// Guard bytes after the buffer: a call that writes into them wrote past
// the argument.
static const STRLEN IOCTL_GUARD = 256;
static const char IOCTL_GUARD_BYTE = 17;

// The number of bytes a call is known to read or write through its third
// argument: encoded in the request of an ioctl, fixed by the command of
// fcntl; 0 when the call does not say.
static STRLEN S_ioctl_arg_size(bool is_fcntl, unsigned long func) {
  if (!is_fcntl) return _IOC_DIR(func) != _IOC_NONE ? _IOC_SIZE(func) : 0;
  switch (func) {
    case F_GETLK: case F_SETLK: case F_SETLKW:
#ifdef F_OFD_GETLK
    case F_OFD_GETLK: case F_OFD_SETLK: case F_OFD_SETLKW:
#endif
      return sizeof(struct flock);
#ifdef F_GETOWN_EX
    case F_GETOWN_EX: case F_SETOWN_EX:
      return sizeof(struct f_owner_ex);
#endif
    default:
      return 0;
  }
}

// Calls ioctl or fcntl with a string argument as its buffer. The call
// works on a private copy followed by guard bytes, so that it can never
// write into memory it was not given; a call that wrote into the guard
// dies, and otherwise the buffer receives what the call left.
static IV S_ioctl_buffer_call(bool is_fcntl, int fd, unsigned long func, SV *argsv) {
  STRLEN len;
  SvPV_force(argsv, len);
  S_taint_proper(OP_DESC(QN_op));
  STRLEN size = len < IOCTL_MIN_BUFFER ? IOCTL_MIN_BUFFER : len;
  const STRLEN needed = S_ioctl_arg_size(is_fcntl, func);
  if (needed > size) size = needed;
  char *const buf = SvGROW(argsv, size + 1);
  if (size > len) Zero(buf + len, size - len, char);
  SvCUR_set(argsv, size);
  buf[size] = '\0';
  std::vector<char> scratch(size + IOCTL_GUARD, IOCTL_GUARD_BYTE);
  memcpy(scratch.data(), buf, size);
  const IV retval = is_fcntl ? (IV)fcntl(fd, (int)func, scratch.data()) : (IV)ioctl(fd, func, scratch.data());
  for (STRLEN i = size; i < scratch.size(); ++i)
    if (scratch[i] != IOCTL_GUARD_BYTE) Quon_die("Possible memory corruption: %s overflowed 3rd argument", OP_NAME(QN_op));
  memcpy(SvPVX(argsv), scratch.data(), size);
  SvSETMAGIC(argsv);
  return retval;
}

extern "C" OP *Quon_pp_ioctl(void) {
  const I32 base = S_operands_base(3);
  SV **const args = QN_stack_base + base;
  SV *const argsv = args[2];
  const unsigned long func = (unsigned long)SvUV(args[1]);
  GV *const gv = (GV *)args[0];
  const bool is_fcntl = QN_op->op_type == OP_FCNTL;
  IO *const io = S_glob_ion(gv);
  if (!io || !argsv || !IoIFP(io)) {
    S_report_unopened(gv, io);
    errno = EBADF;
    return S_push_undef(base);
  }
  const int fd = Quon_QuonIO_fileno(IoIFP(io));
  const bool buffer = SvPOK(argsv) || !SvNIOK(argsv);
  IV retval;
  if (buffer) {
    retval = S_ioctl_buffer_call(is_fcntl, fd, func, argsv);
  } else {
    // the argument is read before the taint check, which looks at it
    const IV arg = SvIV(argsv);
    S_taint_proper(OP_DESC(QN_op));
    retval = is_fcntl ? (IV)fcntl(fd, (int)func, arg) : (IV)ioctl(fd, func, arg);
  }
  return S_push_result(base, S_syscall_result(retval));
}

// ---- flock ----

// flock over whole-file record locks: a shared lock is a read lock, an
// exclusive one a write lock; LOCK_NB asks not to wait.
static int S_fcntl_emulate_flock(int fd, int operation) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  switch (operation & ~LOCK_NB) {
    case LOCK_SH: lock.l_type = F_RDLCK; break;
    case LOCK_EX: lock.l_type = F_WRLCK; break;
    case LOCK_UN: lock.l_type = F_UNLCK; break;
    default:
      errno = EINVAL;
      return -1;
  }
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  const int result = fcntl(fd, (operation & LOCK_NB) ? F_SETLK : F_SETLKW, &lock);
  if (result == -1 && (errno == EAGAIN || errno == EACCES)) errno = EWOULDBLOCK;
  return result;
}

extern "C" OP *Quon_pp_flock(void) {
  const bool given = S_maxarg() > 1;
  const I32 base = given ? S_operands_base(2) : S_operands_base(1);
  const int operation = (int)SvIV(QN_stack_base[given ? base + 1 : base]);
  GV *const gv = given ? (GV *)QN_stack_base[base] : QN_last_in_gv;
  IO *const io = S_glob_io(gv);
  QuonIO *const fp = io ? IoIFP(io) : nullptr;
  IV value = 0;
  if (fp) {
    Quon_QuonIO_flush(fp);
    value = S_fcntl_emulate_flock(Quon_QuonIO_fileno(fp), operation) >= 0;
  } else {
    S_report_unopened(gv, io);
    errno = EBADF;
  }
  return S_push_result(base, S_int_result(value));
}

// ---- Four-argument select ----

// The descriptor sets are arrays of words in which descriptor n is bit n
// mod W of word n div W; on this little-endian system that is the bit
// order of vec (bit n mod 8 of byte n div 8), so the strings are passed
// as they are, grown to whole words.
typedef unsigned long S_fd_word;

// Checks a bit-vector operand and returns its byte length (0 when it
// passes no set).
static STRLEN S_select_vector(SV *sv) {
  if (!SvOK(sv)) return 0;
  if (SvREADONLY(sv) && SvFAKE(sv)) Quon_sv_force_normal_flags(sv, 0);
  if (SvREADONLY(sv) && !(SvPOK(sv) && SvCUR(sv) == 0)) Quon_die("%s", QN_no_modify);
  if (!SvPOK(sv)) {
    Quon_ck_warner(packWARN(WARNCAT_12), "Non-string passed as bitmask");
    STRLEN n;
    SvPV_force(sv, n);
  }
  return SvCUR(sv);
}

extern "C" OP *Quon_pp_sselect(void) {
  const I32 base = S_operands_base(4);
  SV **const args = QN_stack_base + base;
  STRLEN maxlen = 0;
  for (int i = 0; i < 3; ++i) {
    const STRLEN len = S_select_vector(args[i]);
    if (len > maxlen) maxlen = len;
  }
  struct timeval timebuf;
  struct timeval *tbuf = nullptr;
  SV *const timeout = args[3];
  if (SvOK(timeout)) {
    NV value = SvNV(timeout);
    if (value < 0.0) value = 0.0;
    // Not a number is no time (the call fails with EINVAL, as the system
    // refuses a negative one); a time past what the system counts is
    // waited for as long as it can.
    if (value != value) {
      timebuf.tv_sec = -1;
      timebuf.tv_usec = 0;
    } else if (value >= 1e18) {
      timebuf.tv_sec = (time_t)1000000000000000000LL;
      timebuf.tv_usec = 0;
    } else {
      timebuf.tv_sec = (time_t)value;
      timebuf.tv_usec = (suseconds_t)((value - (NV)timebuf.tv_sec) * 1000000.0);
    }
    tbuf = &timebuf;
  }
  const STRLEN word = sizeof(S_fd_word);
  const STRLEN growsize = maxlen + word - maxlen % word;
  std::vector<S_fd_word> sets[3];
  fd_set *setp[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    SV *const sv = args[i];
    if (!SvOK(sv) || SvCUR(sv) == 0) continue;
    sets[i].assign(growsize / word, 0);
    memcpy(sets[i].data(), SvPVX(sv), SvCUR(sv));
    setp[i] = (fd_set *)(void *)sets[i].data();
  }
  const int nfound = select((int)(maxlen * 8), setp[0], setp[1], setp[2], tbuf);
  for (int i = 0; i < 3; ++i) {
    if (!setp[i]) continue;
    SV *const sv = args[i];
    char *const buf = SvGROW(sv, growsize + 1);
    memcpy(buf, sets[i].data(), growsize);
    SvSETMAGIC(sv);
  }
  const U8 want = QN_op->op_flags & OPf_WANT;
  const bool list = (want ? want : Quon_block_gimme()) == G_ARRAY;
  S_push_result(base, S_int_result(nfound));
  if (list && tbuf) {
    dSP;
    XPUSHs(sv_2mortal(Quon_newSVnv((NV)timebuf.tv_sec + (NV)timebuf.tv_usec / 1000000.0)));
    PUTBACK;
  }
  return QN_op->op_next;
}
