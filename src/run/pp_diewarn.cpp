// The message operators warn and die, which build a message from their
// list and hand it to the warning and fatal-error machinery, and printf,
// which formats its list and writes it to a handle.
#include "quon.h"

// Flush after every print ($|).
static const U8 S_IOFLAG_AUTOFLUSH = 0x04;

// $@, created when missing, able to hold a string.
static SV *S_errsv(void) {
  SV *err = GvSVn(QN_errgv);
  SvUPGRADE(err, SVt_PV);
  return err;
}

// The list mark+1 .. sp joined with the empty separator into the op's
// target; the stack ends at mark+1.
static SV *S_joined_message(SV **mark, SV **sp) {
  SV *targ = op_target();
  if (sp == mark) {
    // Joining nothing gives the empty string.
    sp = stack_extend(sp, 1);
    mark = sp;
    Quon_sv_setpvn(targ, "", 0);
    SvSETMAGIC(targ);
  } else {
    QN_stack_sp = sp;
    Quon_do_join(targ, &QN_sv_no, mark, sp);
  }
  QN_stack_sp = mark + 1;
  return targ;
}

static bool S_has_text(SV *sv) {
  STRLEN len = 0;
  if (!sv || SvROK(sv)) return sv != nullptr;
  (void)SvPV_const(sv, len);
  return len != 0;
}

extern "C" OP *Quon_pp_warn(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + markstack_pop();
  SV *msg;
  if (sp - mark > 1) {
    msg = S_joined_message(mark, sp);
  } else if (sp == mark) {
    msg = &QN_sv_no;
    sp = stack_extend(sp, 1);
    mark = sp;
    QN_stack_sp = mark + 1;
  } else {
    msg = *sp ? *sp : &QN_sv_undef;
  }
  if (!S_has_text(msg) && QN_errgv) {
    SV *err = S_errsv();
    if (SvPOK(err) && SvCUR(err)) sv_catpvs(err, "\t...caught");
    msg = err;
  }
  if (!S_has_text(msg)) msg = newSVpvs_flags("Warning: something's wrong", SVs_TEMP);
  Quon_warn("%-p", (void *)msg);
  *QN_stack_sp = &QN_sv_yes;
  return NORMAL;
}

// Dies with $@ itself as the exception.
[[noreturn]] static void S_die_with_errsv(void) {
  const char *no_pattern = nullptr;
  Quon_die(no_pattern);
}

// $@ holds an object: its PROPAGATE method, when it has one, replaces it.
static void S_propagate(SV *err) {
  SV *object = SvRV(err);
  HV *stash = SvOBJECT(object) ? SvSTASH(object) : nullptr;
  GV *gv = stash ? Quon_gv_fetchmethod_autoload(stash, "PROPAGATE", 1) : nullptr;
  if (!gv || SvTYPE(gv) != SVt_PVGV || !GvCV(gv)) return;
  const COP *cop = QN_curcop;
  GV *filegv = cop ? CopFILEGV(cop) : nullptr;
  SV *file = filegv && GvGP(filegv) && GvSV(filegv) ? GvSV(filegv) : &QN_sv_no;
  SV **sp = stack_extend(QN_stack_sp, 3);
  markstack_push(sp);
  PUSHs(err);
  PUSHs(Quon_sv_mortalcopy(file));
  PUSHs(Quon_sv_2mortal(Quon_newSViv(cop ? (IV)CopLINE(cop) : 0)));
  PUTBACK;
  Quon_call_sv((SV *)GvCV(gv), G_SCALAR | G_EVAL | G_KEEPERR);
  SPAGAIN;
  SV *result = POPs;
  PUTBACK;
  Quon_sv_setsv_flags(err, result, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
}

extern "C" OP *Quon_pp_die(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + markstack_pop();
  const bool joined = sp - mark != 1;
  SV *msg = joined ? S_joined_message(mark, sp) : (*sp ? *sp : &QN_sv_undef);
  bool has_text = joined || !SvROK(msg) ? S_has_text(msg) : false;
  if (!has_text) {
    SV *err = S_errsv();
    if (!joined && SvROK(msg)) {
      if (err != msg) Quon_sv_setsv_flags(err, msg, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
      S_die_with_errsv();
    }
    if (joined && SvROK(err)) {
      S_propagate(err);
      S_die_with_errsv();
    }
    if (SvPOK(err) && SvCUR(err)) sv_catpvs(err, "\t...propagated");
    if (SvOK(err)) {
      msg = err;
      has_text = S_has_text(err);
    }
  }
  if (!has_text) msg = newSVpvs_flags("Died", SVs_TEMP);
  Quon_die("%-p", (void *)msg);
}

// ---- printf ----

// A tied handle's PRINTF gets the tie object and the operands.
static OP *S_tied_printf(SV **origmark, SV **mark, SV **sp, IO *io, MAGIC *mg) {
  if (mark == origmark) {
    // No handle operand: make room for the tie object below the format.
    sp = stack_extend(sp, 1);
    ++mark;
    Move(mark, mark + 1, (sp - mark) + 1, SV *);
    ++sp;
  }
  *mark = mg->mg_obj ? mg->mg_obj : Quon_sv_2mortal(Quon_newRV((SV *)io));
  markstack_push(mark - 1);
  PUTBACK;
  ENTER;
  Quon_call_method("PRINTF", G_SCALAR);
  LEAVE;
  SPAGAIN;
  mark = origmark + 1;
  *mark = *sp;
  sp = mark;
  RETURN;
}

// Writes the formatted list; false on any failure (errno set).
static bool S_printf_to(GV *gv, IO *io, SV **mark, SV **sp) {
  if (!io) {
    Quon_report_evil_fh(gv, io, QN_op->op_type);
    errno = EBADF;
    return false;
  }
  QuonIO *fp = IoOFP(io);
  if (!fp) {
    if (Quon_ckwarn(packWARN2(WARNCAT_06, WARNCAT_05)))
      Quon_report_evil_fh(gv, io, IoIFP(io) ? -1 : QN_op->op_type);
    errno = EBADF;
    return false;
  }
  SV *format = mark[1];
  if (QN_tainting && format && SvMAGICAL(format) && Quon_sv_tainted(format)) Quon_taint_proper(nullptr, "printf");
  // The text is made in one buffer with room for the format and as much
  // again (up to a page more), so that short lines are formatted without
  // growing it piece by piece.
  const STRLEN flen = format && SvPOK(format) ? SvCUR(format) : 0;
  const STRLEN room = flen + (flen < 4096 ? flen : 4096) + 64;
  SV *text = Quon_sv_2mortal(Quon_newSV(room));
  Quon_do_sprintf(text, (I32)(sp - mark), mark + 1);
  if (!Quon_do_print(text, fp)) return false;
  if ((IoFLAGS(io) & S_IOFLAG_AUTOFLUSH) && Quon_QuonIO_flush(fp) == -1) return false;
  return true;
}

extern "C" OP *Quon_pp_prtf(void) {
  SV **sp = QN_stack_sp;
  SV **origmark = QN_stack_base + markstack_pop();
  SV **mark = origmark;
  GV *gv = (QN_op->op_flags & OPf_STACKED) ? (GV *)*++mark : QN_defoutgv;
  IO *io = gv ? GvIO(gv) : nullptr;
  if (io && SvRMAGICAL(io)) {
    if (MAGIC *mg = Quon_mg_find((SV *)io, QUON_MAGIC_tiedscalar)) return S_tied_printf(origmark, mark, sp, io, mg);
  }
  PUTBACK;
  const bool ok = S_printf_to(gv, io, mark, sp);
  sp = origmark;
  PUSHs(ok ? &QN_sv_yes : &QN_sv_undef);
  RETURN;
}
