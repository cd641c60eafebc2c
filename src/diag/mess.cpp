// Messages, fatal errors and warnings: formatting with the location suffix,
// the __DIE__ and __WARN__ hooks, the lexical warnings tests, and writing
// to standard error.
#include "quon.h"

// Reference count of the global-destruction message buffer: never freed.
static const U32 S_MESS_SV_REFCNT = 1U << 30;

// The string of a value that the message code reads.
static const char *S_pv(SV *sv, STRLEN *len) {
  if (SvPOK(sv)) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  return Quon_sv_2pv_flags(sv, len, SV_GMAGIC | SV_CONST_RETURN);
}

// ---- Message values ----

// During global destruction no new values may be taken from the arenas, so
// every message is built in one buffer made outside them.
static SV *S_global_destruction_buffer(void) {
  if (!QN_mess_sv) {
    SV *sv = (SV *)Quon_safesysmalloc(sizeof(SV));
    sv->sv_any = Quon_safesyscalloc(1, sizeof(struct xpvmg));
    sv->sv_refcnt = S_MESS_SV_REFCNT;
    sv->sv_flags = SVt_PVMG;
    sv->sv_u.svu_pv = nullptr;
    QN_mess_sv = sv;
  }
  return QN_mess_sv;
}

static SV *S_mess_alloc(void) {
  if (QN_dirty) return S_global_destruction_buffer();
  return Quon_newSVpvn_flags("", 0, SVs_TEMP);
}

static inline void S_vsetpvfn(SV *msv, const char *pat, va_list *args) {
  Quon_sv_vsetpvfn(msv, pat, strlen(pat), args, nullptr, 0, nullptr);
}

// The statement op whose position best describes QN_op, searching o's
// subtree; statements nulled by the optimiser still count.
static const COP *S_closest_cop(const COP *cop, const OP *o) {
  if (!o || o == QN_op) return cop;
  // A tree too deep to search (the message may be about that very depth)
  // leaves the statement as it is.
  if (!(o->op_flags & OPf_KIDS) || Quon_stack_exhausted()) return nullptr;
  for (const OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) {
    if (kid->op_type == OP_NULL && kid->op_targ == OP_NEXTSTATE) cop = (const COP *)kid;
    const COP *found = S_closest_cop(cop, kid);
    if (found) return found;
  }
  return nullptr;
}

extern "C" const char *Quon_cop_file(const COP *cop) {
  GV *gv = cop ? CopFILEGV(cop) : nullptr;
  if (!gv || SvTYPE(gv) != SVt_PVGV || !GvGP(gv) || !GvSV(gv)) return nullptr;
  SV *sv = GvSV(gv);
  if (SvPOK(sv)) return SvPVX(sv);
  if (!SvOK(sv) || SvROK(sv)) return nullptr;
  return Quon_sv_2pv_flags(sv, nullptr, SV_CONST_RETURN | SV_UNDEF_NULL);
}

// A file with no name is shown as standard input is.
static const char *S_cop_file(const COP *cop) {
  const char *file = Quon_cop_file(cop);
  return file ? file : "-";
}

// "line" when $/ is exactly a newline, else "chunk".
static const char *S_record_word(void) {
  SV *rs = QN_rs;
  if (rs && SvPOK(rs) && SvCUR(rs) == 1 && SvPVX(rs)[0] == '\n') return "line";
  return "chunk";
}

static void S_add_location(SV *msv) {
  const COP *cop = nullptr;
  if (QN_curcop) {
    cop = S_closest_cop(QN_curcop, QN_curcop->op_sibling);
    if (!cop) cop = QN_curcop;
  }
  if (cop && CopLINE(cop)) Quon_sv_catpvf(msv, " at %s line %ld", S_cop_file(cop), (long)CopLINE(cop));

  GV *gv = QN_last_in_gv;
  if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvGP(gv) && GvIOp(gv) && IoLINES(GvIOp(gv))) {
    const char *name = gv == QN_argvgv ? "" : GvNAME(gv);
    Quon_sv_catpvf(msv, ", <%s> %s %ld", name, S_record_word(), (long)IoLINES(GvIOp(gv)));
  }
  if (QN_dirty) sv_catpvs(msv, " during global destruction");
  sv_catpvs(msv, ".\n");
}

extern "C" SV *Quon_vmess(const char *pat, va_list *args) {
  SV *msv = S_mess_alloc();
  S_vsetpvfn(msv, pat, args);
  if (!SvCUR(msv) || SvPVX(msv)[SvCUR(msv) - 1] != '\n') S_add_location(msv);
  return msv;
}

extern "C" SV *Quon_mess(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  SV *msv = Quon_vmess(pat, &args);
  va_end(args);
  return msv;
}

extern "C" char *Quon_vform(const char *pat, va_list *args) {
  SV *msv = S_mess_alloc();
  S_vsetpvfn(msv, pat, args);
  return SvPVX(msv);
}

extern "C" char *Quon_form(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  char *text = Quon_vform(pat, &args);
  va_end(args);
  return text;
}

// ---- Writing to standard error ----

// The error log handle: STDERR's output handle when the glob, its I/O value
// and the handle exist, else the I/O library's standard error.
static QuonIO *S_error_log(void) {
  GV *gv = QN_stderrgv;
  if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvGP(gv) && GvIOp(gv) && IoOFP(GvIOp(gv)))
    return IoOFP(GvIOp(gv));
  return Quon_QuonIO_stderr();
}

// Output errors on the error log are ignored: there is nowhere to report them.
extern "C" void Quon_write_to_error_log(const char *text, STRLEN len) {
  QuonIO *f = S_error_log();
  (void)Quon_QuonIO_write(f, text, len);
  (void)Quon_QuonIO_flush(f);
}

// The tie record of STDERR's I/O value, when STDERR is tied.
static MAGIC *S_tied_stderr(void) {
  GV *gv = QN_stderrgv;
  if (!gv || !SvREFCNT(gv) || SvTYPE(gv) != SVt_PVGV || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
  IO *io = GvIOp(gv);
  if (!io || SvTYPE(io) < SVt_PVMG || !SvMAGIC(io)) return nullptr;
  return Quon_mg_find((SV *)io, QUON_MAGIC_tiedscalar);
}

// Calls the tied STDERR's PRINT with the message. Output made while PRINT
// runs goes straight to the error log and cannot recurse.
static void S_print_to_tied_stderr(MAGIC *mg, SV *msv) {
  IO *io = GvIOp(QN_stderrgv);
  ENTER;
  SAVETMPS;
  Quon_save_re_context();
  SAVESPTR(QN_stderrgv);
  QN_stderrgv = nullptr;
  PUSHSTACKi(QUONSI_MAGIC);
  dSP;
  PUSHMARK(SP);
  EXTEND(SP, 2);
  PUSHs(mg->mg_obj ? mg->mg_obj : Quon_sv_2mortal(Quon_newRV((SV *)io)));
  PUSHs(msv);
  PUTBACK;
  Quon_call_method("PRINT", G_SCALAR);
  POPSTACK;
  FREETMPS;
  LEAVE;
}

extern "C" void Quon_write_to_stderr(SV *msv) {
  MAGIC *mg = S_tied_stderr();
  if (mg) {
    S_print_to_tied_stderr(mg, msv);
    return;
  }
  STRLEN len;
  const char *pv = S_pv(msv, &len);
  Quon_write_to_error_log(pv, len);
}

// ---- Hooks ----

// True while the __DIE__ hook is being called. A script hook is kept from
// re-entering itself by its recursion depth; a native hook has no depth, so
// this flag (restored at scope exit) does the same for every kind of hook.
static bool S_diehook_running = false;

// The code value a hook variable stands for, resolved with the variable
// cleared so that an error while resolving cannot re-enter the hook.
static CV *S_hook_cv(SV **hookp) {
  SV *hook = *hookp;
  if (!hook || hook == WARNHOOK_FATAL) return nullptr;
  ENTER;
  SAVESPTR(*hookp);
  *hookp = nullptr;
  HV *stash;
  GV *gv;
  CV *cv = Quon_sv_2cv(hook, &stash, &gv, 0);
  LEAVE;
  return cv;
}

// Calls the __WARN__ hook (warn true) or the __DIE__ hook with the message
// (NULL for a fatal error that re-raises $@). True when a hook sub ran.
static bool S_vdie_common(SV *msv, bool warn) {
  if (!warn && S_diehook_running) return false;
  CV *cv = S_hook_cv(warn ? &QN_warnhook : &QN_diehook);
  if (!cv || CvDEPTH(cv) || !(CvROOT(cv) || CvXSUB(cv))) return false;

  ENTER;
  if (!warn) {
    SAVEBOOL(S_diehook_running);
    S_diehook_running = true;
  }
  Quon_save_re_context();
  if (warn) {
    SAVESPTR(QN_warnhook);
    QN_warnhook = nullptr;
  }
  SV *arg;
  if (warn || msv) {
    arg = Quon_newSVsv(msv);
    SvREADONLY_on(arg);
    SAVEFREESV(arg);
  } else {
    arg = QN_errgv && GvGP(QN_errgv) && GvSV(QN_errgv) ? GvSV(QN_errgv) : &QN_sv_undef;
  }
  PUSHSTACKi(warn ? QUONSI_WARNHOOK : QUONSI_DIEHOOK);
  dSP;
  PUSHMARK(SP);
  XPUSHs(arg);
  PUTBACK;
  Quon_call_sv((SV *)cv, G_DISCARD);
  POPSTACK;
  LEAVE;
  return true;
}

// ---- Fatal errors ----

// Builds the message of a fatal error (NULL without a pattern), puts the
// queued compile errors in front of it, and runs the __DIE__ hook.
static SV *S_vdie_croak_common(const char *pat, va_list *args) {
  SV *msv = nullptr;
  if (pat) {
    msv = Quon_vmess(pat, args);
    SV *queued = QN_errors;
    if (queued && SvPOK(queued) && SvCUR(queued)) {
      Quon_sv_catsv_flags(queued, msv, SV_GET_MAGIC);
      msv = Quon_sv_mortalcopy(queued);
      SvCUR_set(queued, 0);
    }
  }
  if (QN_diehook) S_vdie_common(msv, false);
  return msv;
}

extern "C" void Quon_vcroak(const char *pat, va_list *args) {
  Quon_die_where(S_vdie_croak_common(pat, args));
}

extern "C" void Quon_croak(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  SV *msv = S_vdie_croak_common(pat, &args);
  va_end(args);
  Quon_die_where(msv);
}

extern "C" OP *Quon_die(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  SV *msv = S_vdie_croak_common(pat, &args);
  va_end(args);
  Quon_die_where(msv);
}

extern "C" void Quon_croak_xs_usage(const CV *cv, const char *params) {
  const GV *gv = CvGV(cv);
  if (!gv) Quon_croak("Usage: CODE(0x%lx)(%s)", (unsigned long)PTR2UV(cv), params);
  const HV *stash = GvSTASH(gv);
  const char *package = stash ? HvNAME_get(stash) : nullptr;
  if (package) Quon_croak("Usage: %s::%s(%s)", package, GvNAME(gv), params);
  Quon_croak("Usage: %s(%s)", GvNAME(gv), params);
}

// ---- Warnings ----

extern "C" void Quon_vwarn(const char *pat, va_list *args) {
  SV *msv = Quon_vmess(pat, args);
  if (QN_warnhook && S_vdie_common(msv, true)) return;
  Quon_write_to_stderr(msv);
}

extern "C" void Quon_warn(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_vwarn(pat, &args);
  va_end(args);
}

static inline WarningsMask S_current_warnings(void) {
  return QN_curcop ? QN_curcop->cop_warnings : WARNBITS_STD;
}

// Bit 2n (enable) or 2n+1 (fatal) of a bit field. A category beyond the
// stored bytes is disabled and not fatal.
static bool S_warn_bit(WarningsMask w, unsigned category, bool fatal) {
  const unsigned bit = 2 * category + (fatal ? 1 : 0);
  if (bit / 8 >= *w) return false;
  return (((const U8 *)(w + 1))[bit / 8] >> (bit % 8)) & 1;
}

static bool S_warning_is_fatal(U32 err) {
  if (QN_warnhook == WARNHOOK_FATAL) return true;
  const WarningsMask w = S_current_warnings();
  if (WARNBITS_IS_MARKER(w)) return false;
  if (S_warn_bit(w, WARNCAT_00, true)) return true;
  for (int i = 0; i < 4; ++i, err >>= 8)
    if (S_warn_bit(w, err & 0xff, true)) return true;
  return false;
}

extern "C" void Quon_vwarner(U32 err, const char *pat, va_list *args) {
  if (!S_warning_is_fatal(err)) {
    Quon_vwarn(pat, args);
    return;
  }
  // Queued compile errors are not put in front of a fatal warning.
  SV *msv = Quon_vmess(pat, args);
  if (QN_diehook) S_vdie_common(msv, false);
  Quon_die_where(msv);
}

extern "C" void Quon_warner(U32 err, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_vwarner(err, pat, &args);
  va_end(args);
}

static bool S_ckwarn_common(U32 w) {
  const WarningsMask bits = S_current_warnings();
  if (bits == WARNBITS_ALL) return true;
  if (bits == WARNBITS_NONE) return false;
  do {
    if (S_warn_bit(bits, w & 0xff, false)) return true;
    w >>= 8;
  } while (w);
  return false;
}

extern "C" bool Quon_ckwarn(U32 w) {
  if (S_current_warnings() == WARNBITS_STD) return QN_dowarn & G_WARN_ON;
  return S_ckwarn_common(w);
}

extern "C" bool Quon_ckwarn_d(U32 w) {
  if (S_current_warnings() == WARNBITS_STD) return true;
  return S_ckwarn_common(w);
}

extern "C" void Quon_ck_warner(U32 err, const char *pat, ...) {
  if (!Quon_ckwarn(err)) return;
  va_list args;
  va_start(args, pat);
  Quon_vwarner(err, pat, &args);
  va_end(args);
}

extern "C" void Quon_ck_warner_d(U32 err, const char *pat, ...) {
  if (!Quon_ckwarn_d(err)) return;
  va_list args;
  va_start(args, pat);
  Quon_vwarner(err, pat, &args);
  va_end(args);
}

// Statements free their fields with the system free, so the block comes
// from the system allocator (through the wrappers, which report failure).
extern "C" WarningsMask Quon_new_warnings_bitfield(WarningsMask buffer, const char *bits, STRLEN size) {
  if (size > U32_MAX - sizeof(U32)) Quon_croak("%s", QN_memory_wrap);
  const size_t bytes = sizeof(U32) + size;
  if (WARNBITS_IS_MARKER(buffer))
    buffer = (WarningsMask)Quon_safesysmalloc(bytes);
  else
    buffer = (WarningsMask)Quon_safesysrealloc(buffer, bytes);
  *buffer = (U32)size;
  memcpy(buffer + 1, bits, size);
  return buffer;
}
