// Run functions of the file-handle operators: open, close, fileno,
// binmode, eof and the one-argument select, and the default output handle.
#include <cerrno>
#include <vector>

#include "doio.h"
#include "quon.h"
#include "util.h"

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

static MAGIC *S_tied(IO *io) { return io && SvMAGICAL(io) ? Quon_mg_find((SV *)io, QUON_MAGIC_tiedscalar) : nullptr; }

static SV *S_tie_object(IO *io, MAGIC *mg) { return mg->mg_obj ? mg->mg_obj : sv_2mortal(Quon_newRV((SV *)io)); }

// Calls a tied handle's method with the tie object in the handle's stack
// slot at index base and the operands above it; its result is the
// operator's.
static OP *S_tied_method(const char *method, IO *io, MAGIC *mg, I32 base, I32 flags) {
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
