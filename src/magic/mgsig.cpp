// %ENV and %SIG: the magic that keeps them in step with the process, and
// the signal machinery behind %SIG.
//
// Delivery is deferred by default: the system's catcher only counts the
// signal, and the run loop despatches the script's handlers between
// operations. Handlers that must run at once (faults, or every signal under
// unsafe delivery) run inside the catcher, where nothing may throw: a die
// there is recorded and raised by the next despatch.
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "quon.h"
#include "sys/process.h"
#include "value/strsearch.h"

static constexpr I32 S_max_pending = 120;

// Set by the catcher while a script handler runs inside it.
static volatile sig_atomic_t S_in_catcher = 0;
// A handler run inside the catcher died: its error is raised by the next
// despatch.
static volatile sig_atomic_t S_deferred_die = 0;
// Too many signals were counted without a despatch.
static volatile sig_atomic_t S_pending_overflow = 0;

// The key of an element record: its bytes, or the string of a key value.
static const char *S_record_key(const MAGIC *mg, STRLEN *len) {
  if (mg->mg_len == HEf_SVKEY) return SvPV((SV *)mg->mg_ptr, *len);
  *len = mg->mg_len > 0 ? (STRLEN)mg->mg_len : 0;
  return mg->mg_ptr ? mg->mg_ptr : "";
}

// ---- Environment ----

// Under taint checks, a PATH entry is unsafe when it is relative (an empty
// entry is the current directory, wherever it stands), too long to check,
// or a directory others may write.
static bool S_unsafe_path(const char *s, const char *end) {
  if (s == end) return true;
  while (s <= end) {
    char piece[256];
    I32 len = 0;
    const char *next = Quon_delimcpy(piece, piece + sizeof piece, s, end, ':', &len);
    if (len >= (I32)sizeof piece || piece[0] != '/') return true;
    struct stat st;
    if (stat(piece, &st) == 0 && (st.st_mode & S_IWOTH)) return true;
    if (next >= end) break;
    s = next + 1;
  }
  return false;
}

extern "C" int Quon_magic_setenv(SV *sv, MAGIC *mg) {
  STRLEN keylen;
  const char *key = S_record_key(mg, &keylen);
  STRLEN len = 0;
  const char *text = SvOK(sv) ? SvPV(sv, len) : "";
  std::string name(key, keylen);
  std::string value(text, len);
  Quon_my_setenv(name.c_str(), value.c_str());
  if (QN_tainting) {
    mg->mg_flags &= ~MGf_TAINTEDDIR;
    if (keylen == 4 && memcmp(key, "PATH", 4) == 0 && S_unsafe_path(text, text + len))
      mg->mg_flags |= MGf_TAINTEDDIR;
  }
  return 0;
}

extern "C" int Quon_magic_clearenv(SV *, MAGIC *mg) {
  STRLEN keylen;
  const char *key = S_record_key(mg, &keylen);
  std::string name(key, keylen);
  Quon_my_setenv(name.c_str(), nullptr);
  return 0;
}

extern "C" int Quon_magic_set_all_env(SV *sv, MAGIC *) {
  // Outside local %ENV each element carries its own set magic.
  if (!QN_localizing) return 0;
  Quon_my_clearenv();
  HV *hv = (HV *)sv;
  Quon_hv_iterinit(hv);
  while (HE *entry = Quon_hv_iternext_flags(hv, 0)) {
    I32 keylen;
    const char *key = Quon_hv_iterkey(entry, &keylen);
    SV *value = Quon_hv_iterval(hv, entry);
    STRLEN len;
    const char *text = SvPV(value, len);
    Quon_my_setenv(std::string(key, (size_t)keylen).c_str(), std::string(text, len).c_str());
  }
  return 0;
}

extern "C" int Quon_magic_clear_all_env(SV *, MAGIC *) {
  Quon_my_clearenv();
  return 0;
}

// ---- Signal names ----

extern "C" I32 Quon_whichsig(const char *name) {
  for (int i = 0; QN_sig_name[i]; i++)
    if (strEQ(name, QN_sig_name[i])) return QN_sig_num[i];
  if (strEQ(name, "CHLD") || strEQ(name, "CLD")) return SIGCHLD;
  return -1;
}

// The signal number of a %SIG element, cached in its record: 0 or below
// for a name that is no signal.
static I32 S_signal_of(const MAGIC *mg) {
  MAGIC *rec = (MAGIC *)mg;
  if (rec->mg_private == 0) {
    STRLEN len;
    const char *key = S_record_key(mg, &len);
    const I32 sig = Quon_whichsig(std::string(key, len).c_str());
    rec->mg_private = (U16)(sig > 0 ? sig : -1);
  }
  const I16 cached = (I16)rec->mg_private;
  return cached > 0 && cached < QUON_SIG_SIZE ? cached : -1;
}

// ---- Reading and assigning %SIG elements ----

extern "C" int Quon_magic_getsig(SV *sv, MAGIC *mg) {
  const I32 sig = S_signal_of(mg);
  if (sig <= 0) return 0;
  if (QN_psig_ptr[sig]) {
    Quon_sv_setsv_flags(sv, QN_psig_ptr[sig], SV_GET_MAGIC);
    return 0;
  }
  if (Quon_rsignal_state(sig) == SIG_IGN)
    Quon_sv_setpvn(sv, "IGNORE", 6);
  else
    Quon_sv_setsv_flags(sv, &QN_sv_undef, 0);
  QN_psig_ptr[sig] = SvREFCNT_inc(sv);
  SvTEMP_off(sv);
  return 0;
}

static void S_restore_sigmask(void *saved) {
  SV *bytes = (SV *)saved;
  sigprocmask(SIG_SETMASK, (const sigset_t *)SvPVX(bytes), nullptr);
}

// Blocks sig until the scope opened here closes.
static void S_block_in_scope(int sig) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &old);
  Quon_push_scope();
  SV *saved = Quon_newSVpvn((const char *)&old, sizeof old);
  Quon_save_pushptr(saved, SAVEt_FREESV);
  Quon_save_destructor_x(S_restore_sigmask, saved);
}

// Which hook slot a key beginning with '_' names; null for no hook.
static SV **S_hook_slot(const char *key, STRLEN len) {
  if (len == 7 && memcmp(key, "__DIE__", 7) == 0) return &QN_diehook;
  if (len == 8 && memcmp(key, "__WARN__", 8) == 0) return &QN_warnhook;
  return nullptr;
}

enum S_disposition { S_DEFAULT, S_IGNORE, S_CATCH };

// What the new %SIG value asks for. A bare sub name is qualified with
// "main::" in the value itself.
static S_disposition S_disposition_of(SV *sv) {
  if (!sv || !SvOK(sv)) return S_DEFAULT;
  const bool glob = SvTYPE(sv) == SVt_PVGV ||
                    (SvTYPE(sv) == SVt_PVLV && (SvFLAGS(sv) & SVp_SCREAM) && !(SvFLAGS(sv) & SVp_POK));
  if (glob || SvROK(sv)) return S_CATCH;
  STRLEN len;
  const char *s = Quon_sv_pvn_force_flags(sv, &len, SV_GET_MAGIC);
  if (len == 6 && memcmp(s, "IGNORE", 6) == 0) return S_IGNORE;
  if (len == 0 || (len == 7 && memcmp(s, "DEFAULT", 7) == 0)) return S_DEFAULT;
  if (!memchr(s, ':', len) && !memchr(s, '\'', len)) Quon_sv_insert_flags(sv, 0, 0, "main::", 6, SV_GET_MAGIC);
  return S_CATCH;
}

static int S_set_hook(SV *sv, const char *key, STRLEN len) {
  SV **slot = S_hook_slot(key, len);
  if (!slot) {
    if (sv) Quon_croak("No such hook: %s", std::string(key, len).c_str());
    return 0;
  }
  if (!sv && *slot == WARNHOOK_FATAL) return 0;
  SV *old = *slot == WARNHOOK_FATAL ? nullptr : *slot;
  *slot = nullptr;
  if (sv && S_disposition_of(sv) == S_CATCH) *slot = SvREFCNT_inc(sv);
  SvREFCNT_dec(old);
  return 0;
}

extern "C" int Quon_magic_setsig(SV *sv, MAGIC *mg) {
  STRLEN len;
  const char *key = S_record_key(mg, &len);
  if (len > 0 && key[0] == '_') return S_set_hook(sv, key, len);
  const I32 sig = S_signal_of(mg);
  if (sig <= 0) {
    if (sv && Quon_ckwarn(packWARN(WARNCAT_26)))
      Quon_warner(packWARN(WARNCAT_26), "No such signal: SIG%s", std::string(key, len).c_str());
    return 0;
  }
  S_block_in_scope(sig);
  if (QN_sig_pending) Quon_despatch_signals();
  SV *old = QN_psig_ptr[sig];
  if (sv) {
    QN_psig_ptr[sig] = SvREFCNT_inc(sv);
    SvTEMP_off(sv);
    if (!QN_psig_name[sig]) {
      QN_psig_name[sig] = Quon_newSVpvn(key, len);
      SvREADONLY_on(QN_psig_name[sig]);
    }
  } else {
    SvREFCNT_dec(QN_psig_name[sig]);
    QN_psig_name[sig] = nullptr;
    QN_psig_ptr[sig] = nullptr;
  }
  switch (S_disposition_of(sv)) {
    case S_DEFAULT:
      Quon_rsignal(sig, SIG_DFL);
      break;
    case S_IGNORE:
      Quon_rsignal(sig, SIG_IGN);
      break;
    case S_CATCH:
      Quon_rsignal(sig, QN_csighandlerp);
      break;
  }
  Quon_pop_scope();
  if (old) Quon_sv_free(old);
  return 0;
}

extern "C" int Quon_magic_clearsig(SV *sv, MAGIC *mg) {
  Quon_magic_setsig(nullptr, mg);
  return Quon_sv_unmagic(sv, mg->mg_type);
}

// ---- Delivery ----

extern "C" void Quon_csighandler(int sig) {
  if (sig == SIGILL || sig == SIGBUS || sig == SIGSEGV || (QN_signals & 1)) {
    S_in_catcher = 1;
    QN_sighandlerp(sig, nullptr, nullptr);
    S_in_catcher = 0;
    return;
  }
  if (!QN_psig_pend || sig <= 0 || sig >= QUON_SIG_SIZE) return;
  QN_psig_pend[sig]++;
  QN_sig_pending = QN_sig_pending + 1;
  if (QN_sig_pending >= (U32)S_max_pending) S_pending_overflow = 1;
}

static void S_set_blocked(int sig, int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(how, &set, nullptr);
}

extern "C" void Quon_despatch_signals(void) {
  QN_sig_pending = 0;
  if (S_pending_overflow) {
    S_pending_overflow = 0;
    Quon_croak("Maximal count of pending signals (%lu) exceeded", (unsigned long)S_max_pending);
  }
  if (S_deferred_die) {
    S_deferred_die = 0;
    Quon_die(nullptr);
  }
  if (!QN_psig_pend) return;
  for (int sig = 1; sig < QUON_SIG_SIZE; sig++) {
    if (!QN_psig_pend[sig]) continue;
    QN_psig_pend[sig] = 0;
    S_set_blocked(sig, SIG_BLOCK);
    QN_sighandlerp(sig, nullptr, nullptr);
    S_set_blocked(sig, SIG_UNBLOCK);
  }
}

// Reservation flags: which stacks were given room before the handler ran.
enum : U32 {
  S_SAVES = 0x1,
  S_MARKS = 0x4,
  S_SCOPES = 0x10,
  S_NAME_HELD = 0x40,
};

// Runs when a handler dies and the save stack unwinds through its entry.
// The flags live on the heap: the handler's C++ frame is gone by then.
static void S_unwind_handler_stack(void *p) {
  const U32 flags = *(U32 *)p;
  Safefree(p);
  if (flags & S_SAVES) QN_savestack_ix -= 5;
  if (flags & S_NAME_HELD) SvREFCNT_dec(QN_sig_sv);
}

[[noreturn]] static void S_no_handler(int sig) {
  QuonIO *err = QN_stderrgv && isGV_with_GP(QN_stderrgv) && GvIOp(QN_stderrgv) && IoOFP(GvIOp(QN_stderrgv))
                    ? IoOFP(GvIOp(QN_stderrgv))
                    : Quon_QuonIO_stderr();
  QuonIO_printf(err, "Signal SIG%s received, but no signal handler set.\n", QN_sig_name[sig]);
  exit(sig);
}

// The sub a handler value names; warns and returns null when there is none.
static CV *S_handler_code(int sig, SV *handler) {
  CV *cv = nullptr;
  GV *gv = nullptr;
  if (SvROK(handler) && SvTYPE(SvRV(handler)) == SVt_PVCV) {
    cv = (CV *)SvRV(handler);
  } else {
    HV *stash;
    cv = Quon_sv_2cv(handler, &stash, &gv, 1);
  }
  if (cv && (CvROOT(cv) || CvXSUB(cv))) return cv;
  if (Quon_ckwarn(packWARN(WARNCAT_26))) {
    GV *named = gv ? gv : cv ? CvGV(cv) : nullptr;
    if (named && GvEGV(named)) named = GvEGV(named);
    const char *name = named ? GvNAME(named) : "__ANON__";
    Quon_warner(packWARN(WARNCAT_26), "SIG%s handler \"%s\" not defined.\n", QN_sig_name[sig], name);
  }
  return nullptr;
}

// A hash of the fields of the signal record that scripts may look at.
static void S_push_siginfo(SV **&sp, const siginfo_t *info) {
  HV *hv = Quon_newHV();
  Quon_hv_store(hv, "signo", 5, Quon_newSViv(info->si_signo), 0);
  Quon_hv_store(hv, "code", 4, Quon_newSViv(info->si_code), 0);
  EXTEND(sp, 2);
  PUSHs(Quon_sv_2mortal(Quon_newRV_noinc((SV *)hv)));
  PUSHs(Quon_sv_2mortal(Quon_newSVpvn((const char *)info, sizeof *info)));
}

static bool S_handler_has_siginfo(int sig) {
  struct sigaction act;
  return sigaction(sig, nullptr, &act) == 0 && (act.sa_flags & SA_SIGINFO);
}

static bool S_error_is_true(void) {
  SV *err = GvSV(QN_errgv);
  return err && Quon_sv_2bool(err);
}

static void S_call_handler(int sig, CV *cv, U32 *flags, siginfo_t *info) {
  SV *name;
  if (QN_psig_name[sig]) {
    name = SvREFCNT_inc(QN_psig_name[sig]);
    *flags |= S_NAME_HELD;
    QN_sig_sv = name;
  } else {
    name = Quon_sv_2mortal(Quon_newSVpv(QN_sig_name[sig], 0));
  }
  PUSHSTACKi(QUONSI_SIGNAL);
  dSP;
  PUSHMARK(sp);
  XPUSHs(name);
  if (info && S_handler_has_siginfo(sig)) S_push_siginfo(sp, info);
  PUTBACK;
  Quon_call_sv((SV *)cv, G_DISCARD | G_EVAL);
  POPSTACK;
  if (!S_error_is_true()) return;
  S_set_blocked(sig, SIG_UNBLOCK);
  if (S_in_catcher) {
    // Nothing may throw out of the system's catcher.
    S_deferred_die = 1;
    QN_sig_pending = 1;
    return;
  }
  Quon_die(nullptr);
}

extern "C" void Quon_sighandler(int sig, siginfo_t *info, void *) {
  OP *const saved_op = QN_op;
  U32 *flags;
  Newxz(flags, 1, U32);
  if (QN_savestack_ix + 15 <= QN_savestack_max) *flags |= S_SAVES;
  if (QN_markstack_ptr < QN_markstack_max - 2) *flags |= S_MARKS;
  if (QN_scopestack_ix < QN_scopestack_max - 3) *flags |= S_SCOPES;
  if (sig <= 0 || sig >= QUON_SIG_SIZE || !QN_psig_ptr || !QN_psig_ptr[sig]) {
    Safefree(flags);
    S_no_handler(sig);
  }
  // Code interrupted in the middle of a push keeps its entries: the
  // handler's own pushes go above a gap.
  const I32 saves_base = QN_savestack_ix;
  if (*flags & S_SAVES) {
    QN_savestack_ix += 5;
    Quon_save_destructor_x(S_unwind_handler_stack, flags);
  }
  if (*flags & S_MARKS) QN_markstack_ptr++;
  if (*flags & S_SCOPES) QN_scopestack_ix++;
  if (CV *cv = S_handler_code(sig, QN_psig_ptr[sig])) S_call_handler(sig, cv, flags, info);
  if (*flags & S_SAVES) QN_savestack_ix = saves_base;
  if (*flags & S_MARKS) QN_markstack_ptr--;
  if (*flags & S_SCOPES) QN_scopestack_ix--;
  if (*flags & S_NAME_HELD) SvREFCNT_dec(QN_sig_sv);
  Safefree(flags);
  QN_op = saved_op;
}
