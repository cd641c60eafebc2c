// print and say on a handle or the selected output handle, the line
// reader behind <HANDLE>, the append form and file-name globbing, and the
// buffer operators read, sysread, recv, syswrite and send.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/doio.h"
#include "quon.h"
#include "io/internal.h"
#include "run/internal.h"
#include "value/internal.h"
#include "sys/util.h"

// Below this many spare bytes a list-context record keeps its buffer; a
// fresh buffer has this many bytes.
static const STRLEN LIST_SPARE_MAX = 20;
static const STRLEN RECORD_BUFSIZ = 80;
// Records read in list context up to this long are copied out of the
// read buffer rather than cut down in place.
static const STRLEN LIST_COPY_MAX = 4096;

static U8 S_op_context(void) {
  const U8 want = QN_op->op_flags & OPf_WANT;
  return want ? want : Quon_block_gimme();
}

static SV *S_op_target(void) {
  return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal();
}

static bool S_is_real_glob(const SV *sv) { return sv && SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv); }

static MAGIC *S_tied(IO *io) { return io && SvMAGICAL(io) ? Quon_mg_find((SV *)io, QUON_MAGIC_tiedscalar) : nullptr; }

static SV *S_tie_object(IO *io, MAGIC *mg) { return mg->mg_obj ? mg->mg_obj : sv_2mortal(Quon_newRV((SV *)io)); }

// ---- print and say ----

// Calls PRINT on the tie object; the items stay above the handle slot.
static OP *S_print_tied(IO *io, MAGIC *mg, I32 origmark, bool have_handle) {
  dSP;
  SV **mark = QN_stack_base + origmark;
  if (!have_handle) {
    EXTEND(sp, 1);
    mark = QN_stack_base + origmark;
    for (SV **p = sp; p > mark; --p) p[1] = p[0];
    ++sp;
  }
  mark[1] = S_tie_object(io, mg);
  PUSHMARK(mark);
  PUTBACK;
  ENTER;
  if (QN_op->op_type == OP_SAY) {
    SAVEGENERICSV(QN_ors_sv);
    QN_ors_sv = Quon_newSVpvn("\n", 1);
  }
  Quon_call_method("PRINT", G_SCALAR);
  LEAVE;
  SPAGAIN;
  SV *const result = *sp;
  sp = QN_stack_base + origmark;
  PUSHs(result);
  PUTBACK;
  return QN_op->op_next;
}

// Writes the items from stack index first to last, with $, between them.
static bool S_print_items(QuonIO *fp, I32 first, I32 last) {
  SV *const ofs = QN_ofsgv && GvGP(QN_ofsgv) ? GvSV(QN_ofsgv) : nullptr;
  const bool with_ofs = ofs && (SvGMAGICAL(ofs) || SvOK(ofs));
  // Code that printing an item (or $,) runs may empty the array the items
  // came from: from then on the items left are kept alive.
  bool kept = false;
  for (I32 i = first; i <= last; ++i) {
    SV *const item = QN_stack_base[i];
    if (!kept && ((item && value_runs_code(item)) || (with_ofs && SvGMAGICAL(ofs)))) {
      keep_values_alive(QN_stack_base + i, last - i + 1);
      kept = true;
    }
    if (!Quon_do_print(item, fp)) return false;
    if (with_ofs && i < last && !Quon_do_print(GvSV(QN_ofsgv), fp)) return false;
  }
  return true;
}

static bool S_print_terminator(QuonIO *fp, IO *io) {
  if (QN_op->op_type == OP_SAY) {
    if (Quon_QuonIO_write(fp, "\n", 1) == 0 || Quon_QuonIO_error(fp)) return false;
  } else if (QN_ors_sv && SvOK(QN_ors_sv)) {
    if (!Quon_do_print(QN_ors_sv, fp)) return false;
  }
  return !(IoFLAGS(io) & IOFLAG_FLUSH) || Quon_QuonIO_flush(fp) != -1;
}

static inline bool S_plain_bytes(const SV *sv) {
  return sv && (SvFLAGS(sv) & (SVf_POK | SVf_ROK | SVf_UTF8 | SVs_GMG)) == SVf_POK;
}

// print of plain byte strings, with a plain $, and $\ when they are set,
// to a handle that writes plainly and has room for all of them: each is
// copied straight into the buffer, as printing them one by one would copy
// them. False, having done nothing, for anything else: the bytes go in
// past the buffer's pointer in one pass, and only when all are in does
// the pointer move over them.
static bool S_print_plain(QuonIO *fp, I32 first, I32 last) {
  if (QN_op->op_type != OP_PRINT) return false;
  QuonIOBuf *const b = QuonIO_plain_writer(fp);
  if (!b) return false;
  SV *const ofs = last > first && QN_ofsgv && GvGP(QN_ofsgv) ? GvSV(QN_ofsgv) : nullptr;
  const bool with_ofs = ofs && (SvGMAGICAL(ofs) || SvOK(ofs));
  SV *const ors = QN_ors_sv && SvOK(QN_ors_sv) ? QN_ors_sv : nullptr;
  if ((with_ofs && !S_plain_bytes(ofs)) || (ors && !S_plain_bytes(ors))) return false;
  char *p = b->ptr;
  const char *const limit = b->buf + b->bufsiz;
  // The room must stay more than the bytes written, as the layer's own
  // write would leave it.
  if (limit <= p) return false;
  for (I32 i = first; i <= last; ++i) {
    const SV *const item = QN_stack_base[i];
    if (!S_plain_bytes(item)) return false;
    const STRLEN n = SvCUR(item);
    if ((STRLEN)(limit - p) <= n) return false;
    memcpy(p, SvPVX_const(item), n);
    p += n;
    if (with_ofs && i < last) {
      const STRLEN m = SvCUR(ofs);
      if ((STRLEN)(limit - p) <= m) return false;
      memcpy(p, SvPVX_const(ofs), m);
      p += m;
    }
  }
  if (ors) {
    const STRLEN n = SvCUR(ors);
    if ((STRLEN)(limit - p) <= n) return false;
    // Mostly one byte, "\n": no library call for it.
    if (n == 1)
      *p = *SvPVX_const(ors);
    else
      memcpy(p, SvPVX_const(ors), n);
    p += n;
  }
  if (p != b->ptr) b->base.flags |= LAYERF_WRBUF;
  b->ptr = p;
  return true;
}

// The output stream of the handle, or NULL after reporting why there is
// none.
static QuonIO *S_print_stream(GV *gv, IO *io) {
  if (!io) {
    if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06))) Quon_report_evil_fh(gv, nullptr, QN_op->op_type);
    errno = EBADF;
    return nullptr;
  }
  if (IoOFP(io)) return IoOFP(io);
  if (Quon_ckwarn(packWARN2(WARNCAT_06, WARNCAT_05))) {
    if (IoIFP(io))
      Quon_report_evil_fh(gv, io, OP_IN_ONLY);
    else if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06)))
      Quon_report_evil_fh(gv, io, QN_op->op_type);
  }
  errno = EBADF;
  return nullptr;
}

extern "C" OP *Quon_pp_print(void) {
  dSP;
  const I32 origmark = POPMARK;
  const bool have_handle = (QN_op->op_flags & OPf_STACKED) != 0;
  GV *const gv = have_handle ? (GV *)QN_stack_base[origmark + 1] : QN_defoutgv;
  IO *const io = GvIO(gv);
  IO *tieio = io;
  if (!io) {
    GV *const egv = gv && GvEGV(gv) && GvEGV(gv) != gv ? GvEGV(gv) : nullptr;
    tieio = GvIO(egv);
  }
  if (MAGIC *const mg = S_tied(tieio)) return S_print_tied(tieio, mg, origmark, have_handle);
  bool ok = false;
  if (QuonIO *const fp = S_print_stream(gv, io)) {
    const I32 first = origmark + 1 + (have_handle ? 1 : 0);
    const I32 last = (I32)(sp - QN_stack_base);
    if (S_print_plain(fp, first, last))
      ok = !(IoFLAGS(io) & IOFLAG_FLUSH) || Quon_QuonIO_flush(fp) != -1;
    else
      ok = S_print_items(fp, first, last) && S_print_terminator(fp, io);
  }
  sp = QN_stack_base + origmark;
  PUSHs(ok ? &QN_sv_yes : &QN_sv_undef);
  PUTBACK;
  return QN_op->op_next;
}

// ---- readline ----

[[gnu::noinline]] static OP *S_readline_operand(void);

[[gnu::noinline]] static OP *S_readline_general(void);
template <bool chomp_body = false>
[[gnu::always_inline]] static inline OP *S_readline_plain(GV *gv);

// <FH> on a glob, the loop that reads lines, goes straight to the reader.
extern "C" OP *Quon_pp_readline(void) {
  SV *const arg = *QN_stack_sp;
  if (!S_is_real_glob(arg)) return S_readline_operand();
  QN_last_in_gv = (GV *)arg;
  QN_stack_sp--;
  if (OP *const next = S_readline_plain((GV *)arg)) return next;
  return S_readline_general();
}

// Runs in the gv op of `<FH>`, whose next op is the readline: the glob is
// handed to the reader without its push and pop. A glob without its
// slots takes the two steps.
template <bool chomp_body>
[[gnu::always_inline]] static inline OP *S_gv_readline(void) {
  SV *const arg = cSVOPx(QN_op)->op_sv;
  if (!S_is_real_glob(arg)) return Quon_pp_gv();
  QN_op = QN_op->op_next;
  QN_last_in_gv = (GV *)arg;
  if (OP *const next = S_readline_plain<chomp_body>((GV *)arg)) return next;
  return S_readline_general();
}

extern "C" OP *Quon_pp_gv_readline(void) { return S_gv_readline<false>(); }

// The same in a loop whose body starts with `chomp;` (S_chomp_statement).
extern "C" OP *Quon_pp_gv_readline_chomp(void) { return S_gv_readline<true>(); }

// Any other operand: an object with <> overloaded, a reference to a glob,
// or a name.
static OP *S_readline_operand(void) {
  dSP;
  SV *const arg = TOPs;
  if (arg && SvROK(arg) && SvAMAGIC(arg)) {
    SV *const tmp = Quon_amagic_call(arg, &QN_sv_undef, AMG_ITER, AMCALL_NORIGHT | AMCALL_UNARY);
    if (tmp) {
      const bool stacked = (QN_op->op_flags & OPf_STACKED) != 0;
      SV *const targ = stacked ? sp[-1] : S_op_target();
      Quon_sv_setsv_flags(targ, tmp, 0x602);
      SvSETMAGIC(targ);
      if (stacked) --sp;
      *sp = targ;
      PUTBACK;
      return QN_op->op_next;
    }
  }
  SV *handle = POPs;
  if (!S_is_real_glob(handle)) {
    if (handle && SvROK(handle) && S_is_real_glob(SvRV(handle))) {
      handle = SvRV(handle);
    } else {
      PUSHs(handle);
      PUTBACK;
      Quon_pp_rv2gv();
      SPAGAIN;
      handle = POPs;
    }
  }
  QN_last_in_gv = (GV *)handle;
  PUTBACK;
  return Quon_do_readline();
}

// Data read from a handle not marked trusted is tainted.
static void S_taint_line(IO *io, SV *sv) {
  if (IoFLAGS(io) & IOFLAG_UNTAINT) return;
  QN_tainted = true;
  if (QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

static OP *S_readline_tied(IO *io, MAGIC *mg, SV *targ, U8 gimme) {
  dSP;
  PUSHMARK(sp);
  XPUSHs(S_tie_object(io, mg));
  PUTBACK;
  ENTER;
  Quon_call_method("READLINE", gimme);
  LEAVE;
  SPAGAIN;
  if (gimme == G_SCALAR) {
    SV *const result = POPs;
    if (result != targ) Quon_sv_setsv_flags(targ, result, 0x612);
    SvSETMAGIC(targ);
    PUSHs(targ);
  }
  PUTBACK;
  return QN_op->op_next;
}

// Opens the next input of the magic ARGV handle: standard input when @ARGV
// is empty at the start, else the next file named in it.
static QuonIO *S_argv_stream(GV *gv, IO *io) {
  if (IoFLAGS(io) & IOFLAG_START) {
    IoLINES(io) = 0;
    if (AvFILL(GvAVn(gv)) < 0) {
      IoFLAGS(io) &= ~IOFLAG_START;
      Quon_do_openn(gv, "-", 1, 0, 0, 0, nullptr, nullptr, 0);
      SV *const argv = GvSVn(gv);
      Quon_sv_setpvn(argv, "-", 1);
      SvSETMAGIC(argv);
      return IoIFP(io);
    }
  }
  QuonIO *const fp = Quon_nextargv(gv);
  if (!fp) Quon_do_close(gv, false);
  return fp;
}

static OP *S_readline_none(GV *gv, IO *io, SV *targ, U8 gimme, int type) {
  if ((!io || !(IoFLAGS(io) & IOFLAG_START)) && Quon_ckwarn(packWARN2(WARNCAT_04, WARNCAT_06))) {
    if (type == OP_GLOB)
      Quon_ck_warner(packWARN(WARNCAT_04), "glob failed (can't start child: %s)", strerror(errno));
    else
      Quon_report_evil_fh(gv, io, QN_op->op_type);
  }
  dSP;
  if (gimme == G_SCALAR) {
    if (type != OP_RCATLINE) {
      Quon_sv_force_normal_flags(targ, 0);
      SvOK_off(targ);
    }
    SvSETMAGIC(targ);
    XPUSHs(targ);
  }
  PUTBACK;
  return QN_op->op_next;
}

// Prepares the scalar target as the record buffer; returns the read
// position and whether it owned a buffer before.
static STRLEN S_scalar_buffer(SV *sv, int type, bool &had_buffer) {
  if (type == OP_RCATLINE) SvGETMAGIC(sv);
  STRLEN n;
  if (SvROK(sv)) {
    if (type == OP_RCATLINE)
      Quon_sv_pvn_force_flags(sv, &n, 0);
    else
      Quon_sv_unref_flags(sv, 0);
  } else if (isGV_with_GP(sv)) {
    Quon_sv_pvn_force_flags(sv, &n, 0);
  }
  SvUPGRADE(sv, SVt_PV);
  had_buffer = SvLEN(sv) != 0;
  if (!had_buffer && !SvREADONLY(sv)) Quon_sv_grow(sv, RECORD_BUFSIZ);
  if (type != OP_RCATLINE || !SvOK(sv)) return 0;
  if (!SvPOK(sv)) Quon_sv_pvn_force_flags(sv, &n, 0);
  return SvCUR(sv);
}

static void S_resize_buffer(SV *sv, STRLEN size) {
  if (SvOOK(sv) || !SvPVX(sv)) return;
  SvPV_set(sv, (char *)Quon_realloc(SvPVX(sv), size));
  SvLEN_set(sv, size);
}

// An empty file read whole yields one empty record before the end.
static bool S_empty_file_record(SV *sv, IO *io, QuonIO *fp, int type, U8 gimme) {
  return type != OP_GLOB && gimme == G_SCALAR && SvCUR(sv) == 0 && !(IoFLAGS(io) & IOFLAG_NOLINE) && QN_rs &&
         !SvOK(QN_rs) && !Quon_QuonIO_error(fp);
}

static void S_warn_bad_utf8(SV *sv, STRLEN offset) {
  if (!SvUTF8(sv) || !Quon_ckwarn(packWARN(WARNCAT_44))) return;
  const U8 *const s = (const U8 *)SvPVX(sv) + offset;
  const STRLEN len = SvCUR(sv) - offset;
  const U8 *ep = nullptr;
  if (Quon_is_utf8_string_loclen(s, len, &ep, nullptr)) return;
  const unsigned bad = ep && ep < s + len ? *ep : 0;
  Quon_warner(packWARN(WARNCAT_44), "utf8 \"\\x%02X\" does not map to Unicode", bad);
}

// A name from the glob child: its trailing separator byte is cut off; true
// when it holds a pattern character and names no existing file.
static bool S_glob_name_unmatched(SV *sv) {
  if (SvCUR(sv) > 0 && QN_rs && SvPOK(QN_rs) && SvCUR(QN_rs) > 0 && SvEND(sv)[-1] == *SvPVX(QN_rs)) {
    SvCUR_set(sv, SvCUR(sv) - 1);
    *SvEND(sv) = '\0';
  }
  static const char pattern_chars[] = "$&*(){}[]'\";\\|?<>~`";
  for (const char *p = SvPVX(sv), *end = SvEND(sv); p < end; ++p) {
    const char c = *p;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && strchr(pattern_chars, c) && c) {
      struct stat st;
      return lstat(SvPVX(sv), &st) < 0;
    }
  }
  return false;
}

// At the end of the input: ARGV moves on to its next file (true), other
// handles finish.
static bool S_readline_next_input(GV *gv, IO *io, QuonIO *&fp, int type) {
  Quon_QuonIO_clearerr(fp);
  if (IoFLAGS(io) & IOFLAG_ARGV) {
    fp = Quon_nextargv(gv);
    if (fp) return true;
    Quon_do_close(gv, false);
  } else if (type == OP_GLOB) {
    if (!Quon_do_close(gv, false))
      Quon_ck_warner(packWARN(WARNCAT_04), "glob failed (child exited with status %d%s)", (int)(QN_statusvalue >> 8),
                     (QN_statusvalue & 0x80) ? ", core dumped" : "");
  }
  return false;
}

// The records of a readline: `read_first` says whether the first one has
// been read already into the scalar target (got is then its result).
static OP *S_readline_loop(GV *gv, IO *io, QuonIO *fp, SV *targ, U8 gimme, int type, bool read_first = false,
                           const char *got = nullptr) {
  bool had_buffer = true;
  STRLEN offset = 0;
  SV *sv;
  if (read_first) {
    sv = targ;
  } else if (gimme == G_SCALAR) {
    sv = targ;
    offset = S_scalar_buffer(sv, type, had_buffer);
  } else {
    sv = sv_2mortal(Quon_newSV(RECORD_BUFSIZ));
  }
  for (;;) {
    if (!read_first) got = Quon_sv_gets(sv, fp, (SSize_t)offset);
    read_first = false;
    if (!got && !S_empty_file_record(sv, io, fp, type, gimme)) {
      if (S_readline_next_input(gv, io, fp, type)) continue;
      dSP;
      if (gimme == G_SCALAR) {
        if (type != OP_RCATLINE) {
          Quon_sv_force_normal_flags(sv, 0);
          SvOK_off(sv);
        }
        SvSETMAGIC(sv);
        XPUSHs(sv);
      }
      PUTBACK;
      S_taint_line(io, sv);
      return QN_op->op_next;
    }
    // In list context each record becomes a value of its own. One that
    // fills the buffer takes it; a short one is copied out to a buffer of
    // its size and the buffer reads the next, since cutting each buffer
    // down where it lies would leave a hole behind every line read.
    SV *rec = sv;
    if (gimme == G_ARRAY && SvLEN(sv) - SvCUR(sv) > LIST_SPARE_MAX && SvCUR(sv) < LIST_COPY_MAX && !SvOOK(sv)) {
      rec = sv_2mortal(Quon_newSVpvn_flags(SvPVX(sv), SvCUR(sv), SvUTF8(sv) ? SVf_UTF8 : 0));
    } else if (gimme == G_ARRAY) {
      if (SvLEN(sv) - SvCUR(sv) > LIST_SPARE_MAX) S_resize_buffer(sv, SvCUR(sv) + 1);
      sv = nullptr;
    }
    S_taint_line(io, rec);
    IoLINES(io)++;
    IoFLAGS(io) |= IOFLAG_NOLINE;
    SvSETMAGIC(rec);
    dSP;
    XPUSHs(rec);
    PUTBACK;
    if (type == OP_GLOB) {
      if (S_glob_name_unmatched(rec)) {
        --QN_stack_sp;
        if (!sv) sv = sv_2mortal(Quon_newSV(RECORD_BUFSIZ));
        continue;
      }
    } else {
      S_warn_bad_utf8(rec, offset);
    }
    if (gimme == G_ARRAY) {
      if (!sv) sv = sv_2mortal(Quon_newSV(RECORD_BUFSIZ));
      offset = 0;
      continue;
    }
    if (gimme == G_SCALAR && !had_buffer && SvLEN(sv) - SvCUR(sv) > RECORD_BUFSIZ)
      S_resize_buffer(sv, SvCUR(sv) < 60 ? RECORD_BUFSIZ : SvCUR(sv) + 40);
    return QN_op->op_next;
  }
}

// `while (<FH>) { chomp; ...`, a loop whose body the compiler saw start
// with the statement `chomp;` (Quon_pp_gv_readline_chomp): that statement,
// on the line just read into $_, is run here as its own ops would run it
// (its statement start included), and the op after it is returned; null,
// having done nothing, when the body is not, or no longer, that. The line
// came from the plain reader, which left the stack where the statement
// finds it and made no temporaries.
[[gnu::always_inline]] static inline OP *S_chomp_statement(OP *body, SV *line) {
  if (body->op_ppaddr != Quon_pp_nextstate) return nullptr;
  const OP *const push = body->op_next;
  if (push->op_ppaddr != Quon_pp_gvsv || cSVOPx(push)->op_sv != (SV *)QN_defgv ||
      (push->op_private & OPpLVAL_INTRO) || GvSV(QN_defgv) != line)
    return nullptr;
  const OP *const chomp = push->op_next;
  if (chomp->op_ppaddr != Quon_pp_schomp || (chomp->op_flags & OPf_WANT) != OPf_WANT_VOID) return nullptr;
  begin_statement(body);
  if (chomp_plain(line) < 0) (void)Quon_do_chomp(line);
  return chomp->op_next;
}

// A line in scalar context from an open handle into a plain value that
// owns its buffer, the commonest readline: the general path's steps for
// just that case. Returns nullptr (nothing changed) when the general path
// must run. The glob is a real one with its slots.
template <bool chomp_body>
[[gnu::always_inline]] static inline OP *S_readline_plain(GV *gv) {
  OP *const op = QN_op;
  IO *const io = GvIOp(gv);
  if (!io || SvMAGICAL(io) || IoTYPE(io) == '>') return nullptr;
  if ((op->op_flags & OPf_WANT) != OPf_WANT_SCALAR && S_op_context() != G_SCALAR) return nullptr;
  QuonIO *const fp = IoIFP(io);
  if (!fp) return nullptr;
  SV **sp = QN_stack_sp;
  SV *targ;
  if (op->op_flags & OPf_STACKED) {
    targ = *sp--;
  } else {
    if (!op->op_targ || !QN_curpad || QN_stack_max - sp < 1) return nullptr;
    targ = QN_curpad[op->op_targ];
  }
  if (!targ || !line_target_plain(targ) || SvTYPE(targ) > SVt_PVMG) return nullptr;
  QN_stack_sp = sp;
  const char *got = line_in_buffer(targ, fp);
  if (!got) got = Quon_sv_gets(targ, fp, 0);
  if (!got) return S_readline_loop(gv, io, fp, targ, G_SCALAR, OP_READLINE, true, got);
  sp = QN_stack_sp;
  S_taint_line(io, targ);
  IoLINES(io)++;
  IoFLAGS(io) |= IOFLAG_NOLINE;
  SvSETMAGIC(targ);
  if (SvUTF8(targ)) {
    *++sp = targ;
    QN_stack_sp = sp;
    S_warn_bad_utf8(targ, 0);
    return op->op_next;
  }
  // `while (<FH>)`: the defined test of the line just read, a string with
  // no get-magic, holds; its branch is taken here, as that test takes it.
  OP *const next = op->op_next;
  if (next->op_ppaddr == Quon_pp_defined_branch && !SvGMAGICAL(targ)) {
    const LOGOP *const branch = cLOGOPx(next->op_next);
    // A loop's test: its body runs next.
    if (branch->op_type == OP_AND) {
      if (chomp_body)
        if (OP *const after = S_chomp_statement(branch->op_other, targ)) return after;
      return branch->op_other;
    }
    QN_op = (OP *)branch;
    return logop_branch(branch, true, &QN_sv_yes);
  }
  *++sp = targ;
  QN_stack_sp = sp;
  return next;
}

extern "C" OP *Quon_do_readline(void) {
  GV *const gv = QN_last_in_gv;
  if (QN_op->op_type == OP_READLINE && gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv))
    if (OP *const next = S_readline_plain(gv)) return next;
  return S_readline_general();
}

static OP *S_readline_general(void) {
  dSP;
  const int type = QN_op->op_type;
  SV *const targ = (QN_op->op_flags & OPf_STACKED) ? POPs : S_op_target();
  PUTBACK;
  GV *const gv = QN_last_in_gv;
  IO *const io = gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvIOp(gv) : nullptr;
  const U8 gimme = S_op_context();
  if (MAGIC *const mg = S_tied(io)) return S_readline_tied(io, mg, targ, gimme);
  QuonIO *fp = io ? IoIFP(io) : nullptr;
  if (io && !fp) {
    if (IoFLAGS(io) & IOFLAG_ARGV)
      fp = S_argv_stream(gv, io);
    else if (type == OP_GLOB)
      fp = Quon_start_glob(*QN_stack_sp--, io);
  } else if (fp) {
    if (type == OP_GLOB) --QN_stack_sp;
    if (IoTYPE(io) == '>' && Quon_ckwarn(packWARN(WARNCAT_05))) Quon_report_evil_fh(gv, io, OP_OUT_ONLY);
  }
  if (!fp) return S_readline_none(gv, io, targ, gimme, type);
  return S_readline_loop(gv, io, fp, targ, gimme, type);
}

// $var .= <FH>: the line is appended to the target.
extern "C" OP *Quon_pp_rcatline(void) {
  QN_last_in_gv = (GV *)cSVOPx(QN_op)->op_sv;
  return Quon_do_readline();
}

// ---- File-name globbing ----

static const char S_no_security[] = "Insecure dependency in %s%s";

extern "C" OP *Quon_pp_glob(void) {
  dSP;
  SV *const pattern = sp[-1];
  if (pattern && SvROK(pattern) && SvAMAGIC(pattern)) {
    PUTBACK;
    SV *const tmp = Quon_amagic_call(pattern, &QN_sv_undef, AMG_ITER, AMCALL_NORIGHT | AMCALL_UNARY);
    SPAGAIN;
    if (tmp) {
      SV *const targ = (QN_op->op_flags & OPf_STACKED) ? sp[-1] : S_op_target();
      Quon_sv_setsv_flags(targ, tmp, SV_GET_MAGIC);
      SvSETMAGIC(targ);
      --sp;
      *sp = targ;
      PUTBACK;
      return QN_op->op_next;
    }
  }
  // Without csh nothing can expand the pattern: say so rather than
  // return no names as if none matched.
  if (access(QN_cshname, X_OK) != 0)
    Quon_croak("glob failed (can't start child: %s: %s)", QN_cshname, strerror(errno));
  GV *const gv = (GV *)POPs;
  PUTBACK;
  ENTER;
  if (QN_tainting) {
    QN_tainted = true;
    Quon_taint_proper(S_no_security, "glob");
  }
  SAVESPTR(QN_last_in_gv);
  QN_last_in_gv = gv;
  SAVESPTR(QN_rs);
  QN_rs = sv_2mortal(Quon_newSVpvn("", 1));
  OP *const next = Quon_do_readline();
  LEAVE;
  return next;
}

// ---- read, sysread, recv ----

static bool S_under_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES); }

// Replaces the operands above the mark at index origmark with one result.
static OP *S_buffer_result(I32 origmark, SV *result) {
  QN_stack_sp = QN_stack_base + origmark + 1;
  *QN_stack_sp = result;
  return QN_op->op_next;
}

static SV *S_count_result(SSize_t count) {
  SV *const targ = S_op_target();
  Quon_sv_setiv_mg(targ, (IV)count);
  return targ;
}

static void S_taint_buffer(IO *io, SV *sv) {
  if (QN_tainting && !(IoFLAGS(io) & IOFLAG_UNTAINT)) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

// Calls a tied handle's method with the operands above the mark.
static OP *S_call_tied_buffer(const char *method, IO *io, MAGIC *mg, I32 origmark) {
  return Quon_io_tied_call(method, io, mg, origmark + 1, G_SCALAR);
}

static OP *S_recv(GV *gv, IO *io, SV *bufsv, SSize_t length, int flags, I32 origmark) {
  char *const buffer = SvGROW(bufsv, (STRLEN)length + 1);
  struct sockaddr_storage from;
  socklen_t fromlen = sizeof from;
  memset(&from, 0, sizeof from);
  const SSize_t count = recvfrom(Quon_QuonIO_fileno(IoIFP(io)), buffer, (size_t)length, flags,
                                 (struct sockaddr *)&from, &fromlen);
  (void)gv;
  if (count < 0) return S_buffer_result(origmark, &QN_sv_undef);
  SvCUR_set(bufsv, (STRLEN)count);
  *SvEND(bufsv) = '\0';
  SvPOK_only(bufsv);
  SvUTF8_off(bufsv);
  if (QuonIO_isutf8(IoIFP(io)) > 0) SvUTF8_on(bufsv);
  SvSETMAGIC(bufsv);
  S_taint_buffer(io, bufsv);
  SV *const targ = S_op_target();
  Quon_sv_setpvn(targ, (const char *)&from, fromlen > sizeof from ? sizeof from : fromlen);
  SvSETMAGIC(targ);
  return S_buffer_result(origmark, targ);
}

// A character offset into character data as a byte offset.
static SSize_t S_char_to_byte_offset(SV *bufsv, SSize_t offset, STRLEN blen_chars) {
  const STRLEN blen = SvCUR(bufsv);
  if ((STRLEN)offset >= blen_chars) return offset + (SSize_t)(blen - blen_chars);
  const U8 *const start = (const U8 *)SvPVX(bufsv);
  return (SSize_t)(Quon_utf8_hop(start, offset) - start);
}

// One read of length bytes at byte offset of the buffer (or into tmp);
// returns the count, negative on error.
static SSize_t S_read_chunk(IO *io, SV *bufsv, SV *tmp, SSize_t length, SSize_t offset) {
  char *buffer = SvGROW(bufsv, (STRLEN)length + (STRLEN)offset + 1);
  if ((STRLEN)offset > SvCUR(bufsv)) Zero(buffer + SvCUR(bufsv), (STRLEN)offset - SvCUR(bufsv), char);
  char *target = buffer + offset;
  if (tmp) {
    SvCUR_set(bufsv, (STRLEN)offset);
    target = SvGROW(tmp, (STRLEN)length + 1);
  }
  QuonIO *const fp = IoIFP(io);
  SSize_t count;
  if (QN_op->op_type == OP_SYSREAD) {
    count = read(Quon_QuonIO_fileno(fp), target, (size_t)length);
  } else {
    count = Quon_QuonIO_read(fp, target, (Size_t)length);
    if (count == 0 && Quon_QuonIO_error(fp)) count = -1;
  }
  if (count < 0) return count;
  SV *const into = tmp ? tmp : bufsv;
  SvCUR_set(into, (STRLEN)(tmp ? count : offset + count));
  *SvEND(into) = '\0';
  SvPOK_only(into);
  return count;
}

// Reads length characters from a UTF-8 handle: a character cut off at the
// end of a read is completed, and a read that returned every byte asked
// for is followed by another for the characters still missing. Returns
// the characters read, negative on error.
static SSize_t S_read_utf8(IO *io, SV *bufsv, SSize_t length, SSize_t offset) {
  const SSize_t wanted = length;
  SSize_t got = 0;
  STRLEN charpos = (STRLEN)offset;  // where the next character starts
  for (;;) {
    const SSize_t count = S_read_chunk(io, bufsv, nullptr, length, offset);
    if (count < 0) return count;
    const STRLEN end = (STRLEN)(offset + count);
    STRLEN missing = 0;
    while (charpos < end) {
      const STRLEN skip = QN_utf8skip[(U8)SvPVX(bufsv)[charpos]];
      if (charpos + skip > end) {
        missing = charpos + skip - end;
        break;
      }
      charpos += skip;
      ++got;
    }
    if (count == 0) break;
    if (missing) {
      length = (SSize_t)missing;
    } else if (got < wanted && count == length) {
      length = wanted - got;
    } else {
      break;
    }
    offset = (SSize_t)end;
  }
  SvUTF8_on(bufsv);
  return got;
}

// The operands of the buffer operators: the mark, the items above it, and
// the handle named by the first.
struct S_buffer_operands {
  I32 origmark;
  SV **args;
  I32 nargs;
  GV *gv;
  IO *io;
};

static S_buffer_operands S_take_buffer_operands(void) {
  S_buffer_operands o;
  o.origmark = POPMARK;
  o.args = QN_stack_base + o.origmark + 1;
  o.nargs = (I32)(QN_stack_sp - QN_stack_base) - o.origmark;
  o.gv = (GV *)o.args[0];
  o.io = o.gv && SvTYPE(o.gv) == SVt_PVGV && GvGP(o.gv) ? GvIOp(o.gv) : nullptr;
  return o;
}

extern "C" OP *Quon_pp_sysread(void) {
  const auto [origmark, args, nargs, gv, io] = S_take_buffer_operands();
  const int type = QN_op->op_type;
  if (type != OP_RECV)
    if (MAGIC *const mg = S_tied(io)) return S_call_tied_buffer("READ", io, mg, origmark);
  if (!gv) return S_buffer_result(origmark, &QN_sv_undef);
  SV *const bufsv = args[1];
  if (!SvOK(bufsv)) Quon_sv_setpvn(bufsv, "", 0);
  SSize_t length = (SSize_t)SvIV(args[2]);
  errno = 0;
  SSize_t offset = nargs > 3 ? (SSize_t)SvIV(args[3]) : 0;
  if (!io || !IoIFP(io)) {
    if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06))) Quon_report_evil_fh(gv, io, type);
    errno = EBADF;
    return S_buffer_result(origmark, &QN_sv_undef);
  }
  const bool bytes = S_under_bytes();
  const bool fp_utf8 = QuonIO_isutf8(IoIFP(io)) > 0 && !bytes;
  STRLEN blen;
  if (fp_utf8)
    Quon_sv_pvutf8n_force(bufsv, &blen);
  else
    SvPV_force(bufsv, blen);
  const bool chars = SvUTF8(bufsv) && !bytes;
  if (length < 0) Quon_die("Negative length");
  if (type == OP_RECV) return S_recv(gv, io, bufsv, length, (int)offset, origmark);
  const STRLEN blen_chars = chars ? Quon_sv_len_utf8(bufsv) : blen;
  if (offset < 0) {
    if ((STRLEN)0 - (STRLEN)offset > blen_chars) Quon_die("Offset outside string");
    offset += (SSize_t)blen_chars;
  }
  if (chars) offset = S_char_to_byte_offset(bufsv, offset, blen_chars);
  SSize_t count;
  if (fp_utf8) {
    count = S_read_utf8(io, bufsv, length, offset);
  } else if (chars) {
    // bytes read into character data become characters
    SV *const tmp = sv_2mortal(Quon_newSV((STRLEN)length + 1));
    count = S_read_chunk(io, bufsv, tmp, length, offset);
    if (count > 0) {
      STRLEN n = (STRLEN)count;
      U8 *const up = Quon_bytes_to_utf8((const U8 *)SvPVX(tmp), &n);
      Quon_sv_catpvn_flags(bufsv, (const char *)up, n, 0);
      Safefree(up);
    }
  } else {
    count = S_read_chunk(io, bufsv, nullptr, length, offset);
  }
  if (count < 0) {
    if (IoTYPE(io) == '>' && Quon_ckwarn(packWARN(WARNCAT_05))) Quon_report_evil_fh(gv, io, OP_OUT_ONLY);
    return S_buffer_result(origmark, &QN_sv_undef);
  }
  SvSETMAGIC(bufsv);
  S_taint_buffer(io, bufsv);
  return S_buffer_result(origmark, S_count_result(count));
}

// ---- syswrite, send ----

// The bytes a buffer operator writes, with a converted copy when the
// handle wants another encoding than the buffer has; the copy is freed
// when the operator ends, also by a die.
struct S_WriteBuffer {
  const U8 *bytes = nullptr;
  STRLEN len = 0;
  bool chars = false;     // the bytes are UTF-8 character data
  STRLEN nchars = 0;      // characters in them (chars only)
  U8 *copy = nullptr;
  ~S_WriteBuffer() { Safefree(copy); }
};

// Takes the buffer's bytes once (get-magic and overloading run here) and
// converts them to what the handle takes.
static void S_write_buffer(SV *bufsv, QuonIO *fp, S_WriteBuffer &wb) {
  const char *pv = SvPV_const(bufsv, wb.len);
  wb.bytes = (const U8 *)pv;
  wb.chars = SvUTF8(bufsv) && !S_under_bytes();
  if (QuonIO_isutf8(fp) > 0) {
    if (!SvUTF8(bufsv)) {
      wb.nchars = wb.len;
      wb.copy = Quon_bytes_to_utf8(wb.bytes, &wb.len);
      wb.bytes = wb.copy;
      wb.chars = true;
      return;
    }
  } else if (wb.chars) {
    STRLEN n = wb.len;
    bool is_utf8 = true;
    U8 *const down = Quon_bytes_from_utf8(wb.bytes, &n, &is_utf8);
    if (is_utf8) {
      if (down != wb.bytes) Safefree(down);
      Quon_die("Wide character in %s", OP_DESC(QN_op));
    }
    if (down != wb.bytes) wb.copy = down;
    wb.bytes = down;
    wb.len = n;
    wb.chars = false;
    return;
  }
  wb.nchars = wb.chars ? Quon_utf8_length(wb.bytes, wb.bytes + wb.len) : wb.len;
}

// Characters that begin within n bytes of UTF-8 text.
static SSize_t S_chars_in(const U8 *s, SSize_t n) {
  SSize_t count = 0;
  for (SSize_t i = 0; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) ++count;
  return count;
}

static SSize_t S_syswrite(int fd, const S_WriteBuffer &wb, SV **args, I32 nargs) {
  const SSize_t count = (SSize_t)wb.nchars;
  SSize_t length = count;
  if (nargs > 2) {
    length = (SSize_t)SvIV(args[2]);
    if (length < 0) Quon_die("Negative length");
  }
  SSize_t offset = nargs > 3 ? (SSize_t)SvIV(args[3]) : 0;
  if (offset < 0) {
    if (offset < -count) Quon_die("Offset outside string");
    offset += count;
  } else if (offset > count) {
    Quon_die("Offset outside string");
  }
  if (length > count - offset) length = count - offset;
  const U8 *start = wb.bytes + offset;
  SSize_t nbytes = length;
  if (wb.chars) {
    start = Quon_utf8_hop(wb.bytes, offset);
    nbytes = (SSize_t)(Quon_utf8_hop(start, length) - start);
  }
  const SSize_t written = write(fd, start, (size_t)nbytes);
  if (written > 0 && wb.chars) return S_chars_in(start, written);
  return written;
}

static SSize_t S_send(int fd, const S_WriteBuffer &wb, SV **args, I32 nargs) {
  const int flags = nargs > 2 ? (int)SvIV(args[2]) : 0;
  SSize_t sent;
  if (nargs > 3) {
    STRLEN alen;
    const char *const addr = SvPVbyte(args[3], alen);
    sent = sendto(fd, wb.bytes, wb.len, flags, (const struct sockaddr *)addr, (socklen_t)alen);
  } else {
    sent = send(fd, wb.bytes, wb.len, flags);
  }
  if (sent > 0 && wb.chars) return S_chars_in(wb.bytes, sent);
  return sent;
}

extern "C" OP *Quon_pp_send(void) {
  const auto [origmark, args, nargs, gv, io] = S_take_buffer_operands();
  const int type = QN_op->op_type;
  if (type == OP_SYSWRITE) {
    if (MAGIC *const mg = S_tied(io)) {
      if (nargs == 2) {
        dSP;
        XPUSHs(sv_2mortal(Quon_newSViv((IV)Quon_sv_len(args[1]))));
        PUTBACK;
      }
      return S_call_tied_buffer("WRITE", io, mg, origmark);
    }
  }
  if (!gv) return S_buffer_result(origmark, &QN_sv_undef);
  errno = 0;
  if (!io || !IoIFP(io) || IoTYPE(io) == '<') {
    if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06)))
      Quon_report_evil_fh(gv, io, io && IoIFP(io) ? OP_IN_ONLY : type);
    errno = EBADF;
    return S_buffer_result(origmark, &QN_sv_undef);
  }
  QuonIO *const fp = IoIFP(io);
  S_WriteBuffer wb;
  S_write_buffer(args[1], fp, wb);
  const int fd = Quon_QuonIO_fileno(fp);
  const SSize_t result = type == OP_SYSWRITE ? S_syswrite(fd, wb, args, nargs) : S_send(fd, wb, args, nargs);
  if (result < 0) return S_buffer_result(origmark, &QN_sv_undef);
  return S_buffer_result(origmark, S_count_result(result));
}
