// POSIX: the platform's POSIX interface for scripts: signal sets and
// actions, terminal attributes, locale and character classes, string
// conversion, time conversion, descriptor, process and system calls, the
// math library, and some three hundred constants.
#include <ctype.h>
#include <fcntl.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include "live_records.h"

#include "quon.h"
#include "sys/sysid.h"
#include "xsub.h"
#include "xsconst_tables.h"

// ---- Module state ----

// The native records this module handed out and has not freed. An
// object's address is used only when it is one of these, so a blessed
// scalar holding a made-up number is refused instead of dereferenced.
// Made on first use and never destroyed, so that objects freed during the
// interpreter's last destruction still find them.
static LiveRecords &S_live_sigsets(void) {
  static LiveRecords *const set = new LiveRecords;
  return *set;
}
// A separate set for each record type means the address of a signal set is never accepted where a
// terminal record is wanted, even if the scalar holding it is blessed into the other class.
static LiveRecords &S_live_termios(void) {
  static LiveRecords *const set = new LiveRecords;
  return *set;
}


// Signals above this are not signals of this platform.
static const int S_max_signal = NSIG - 1;

// The most read(2) moves at once on Linux; larger requests are capped.
static const UV S_max_read = 0x7ffff000;

// ---- Static helpers: results ----

// A string result as a new mortal; undef for none.
#define RETURN_PV(s)                                                         \
  do {                                                                       \
    const char *const s_ = (s);                                              \
    ST(0) = s_ ? Quon_sv_2mortal(Quon_newSVpv(s_, 0)) : Quon_sv_newmortal(); \
    XSRETURN(1);                                                             \
  } while (0)

// Relies on the names items and cv being in scope, so a sub that uses it must name its CV
// parameter and run dXSARGS first. Both bounds are inclusive.
#define CHECK_ITEMS(lo, hi, params) \
  if (items < (lo) || items > (hi)) Quon_croak_xs_usage(cv, params)

// ---- Static helpers: argument conversions ----

// A floating value truncated to a 32-bit integer, out-of-range values
// clamped and NaN read as 0 (a plain cast would be undefined there).
static I32 S_nv_i32(SV *sv) {
  // The value is truncated toward zero: 3.9 gives 3 and -3.9 gives -3, while 5e9 gives 2147483647.
  // A -1 passes through unchanged, which matters to callers whose system call gives -1 a meaning.
  const NV nv = SvNV(sv);
  // NaN is the one value unequal to itself. It has to be caught first, because it would fail both
  // range tests below and reach the cast.
  if (nv != nv) return 0;
  if (nv >= 2147483647.0) return I32_MAX;
  if (nv <= -2147483648.0) return I32_MIN;
  return (I32)nv;
}
// A descriptor or signal number from an item: one no int holds is -1,
// which the system refuses (cut down, 2**32 + 1 would be descriptor 1).
static int S_fd_of(SV *sv) { return Quon_fd_from(SvIV(sv)); }
static int S_sig_of(SV *sv) { return Quon_fd_from(SvIV(sv)); }
// Accepts both the unsigned range and negative 32-bit numbers. A negative value goes through I32
// first, since casting a negative double straight to an unsigned type is undefined: -1 becomes
// 4294967295, and anything at or below -2147483648 becomes 0x80000000.
static U32 S_nv_u32(SV *sv) {
  const NV nv = SvNV(sv);
  if (nv != nv) return 0;
  if (nv >= 4294967295.0) return U32_MAX;
  if (nv <= -2147483648.0) return (U32)I32_MIN;
  return nv < 0 ? (U32)(I32)nv : (U32)nv;
}
// The 64-bit counterpart of S_nv_i32, for file offsets and, through S_nv_time, for times.
static Off_t S_nv_off(SV *sv) {
  const NV nv = SvNV(sv);
  if (nv != nv) return 0;
  // The bound is 2**63, the first double too large for the type. IV_MAX itself has no exact
  // double, so the test uses >= on 2**63 and returns IV_MAX as a constant instead of casting.
  if (nv >= 9.2233720368547758e18) return (Off_t)IV_MAX;
  if (nv <= -9.2233720368547758e18) return (Off_t)IV_MIN;
  return (Off_t)nv;
}
// Times share the offset conversion, so a huge or NaN time is clamped or zeroed before it reaches
// the C library.
static time_t S_nv_time(SV *sv) { return (time_t)S_nv_off(sv); }

// ---- Static helpers: native-record objects ----

// The record behind obj when obj is a reference to an object of cls (or
// a derived class) holding the address of a live record of the set; else
// dies with the type message.
static void *S_record(SV *obj, const char *cls, const LiveRecords &live, const char *sub, const char *param) {
  // Quon_croak does not come back, so callers use the returned pointer without a null test.
  if (void *const p = live.object(obj, cls)) return p;
  Quon_croak("%s: %s is not of type %s", sub, param, cls);
}

// The record when obj is exactly a cls object of a live record, else null.
static void *S_exact_record(SV *obj, const char *cls, const LiveRecords &live) {
  // Unlike S_record this refuses derived classes and reports failure by null, leaving each caller
  // to choose between an error, a default or a replacement object.
  if (!obj || !Quon_sv_isa(obj, cls)) return nullptr;
  return live.named_by(obj);
}

// Dies instead of returning null. sub and param only feed the error message, so they should name
// the script-level sub and its argument.
static sigset_t *S_sigset(SV *obj, const char *sub, const char *param) {
  return (sigset_t *)S_record(obj, "POSIX::SigSet", S_live_sigsets(), sub, param);
}
static struct termios *S_termios(SV *obj, const char *sub) {
  return (struct termios *)S_record(obj, "POSIX::Termios", S_live_termios(), sub, "termios_ref");
}

// Frees the record behind a reference once; anything else is left alone.
static void S_destroy_record(SV *obj, LiveRecords &live, const char *sub, const char *param) {
  // Only a non-null answer leads to destroy, so an object whose record is no longer live passes
  // through without a second free.
  if (void *const p = live.destroyed(obj, sub, param)) live.destroy(p);
}

// Creates a live record, copies from into it or empties it, and returns a mortal reference blessed
// into POSIX::SigSet. The record itself belongs to the live set until S_destroy_record releases
// it, normally from the object's DESTROY.
static SV *S_new_sigset_object(const sigset_t *from) {
  sigset_t *const set = (sigset_t *)S_live_sigsets().create(sizeof(sigset_t));
  if (from)
    *set = *from;
  else
    sigemptyset(set);
  // The scalar behind the reference holds the record's address as a number; XS_POSIX__SigSet_new
  // reads it back from there.
  return Quon_sv_setref_pv(Quon_sv_newmortal(), "POSIX::SigSet", set);
}

// ---- POSIX::SigSet ----

extern "C" void XS_POSIX__SigSet_new(CV *) {
  // The object is blessed into POSIX::SigSet whatever class name was passed, because ST(0) is not
  // consulted.
  dXSARGS;
  SV *const obj = S_new_sigset_object(nullptr);
  sigset_t *const set = INT2PTR(sigset_t *, SvIV(SvRV(obj)));
  // Starts at 1 to step over the class name. The result of sigaddset is not looked at, so a number
  // the library refuses, such as the -1 that S_sig_of gives for an oversized value, adds nothing
  // and raises no error.
  for (I32 i = 1; i < items; ++i) sigaddset(set, S_sig_of(ST(i)));
  ST(0) = obj;
  XSRETURN(1);
}

extern "C" void XS_POSIX__SigSet_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sigset");
  S_destroy_record(ST(0), S_live_sigsets(), "POSIX::SigSet::DESTROY", "sigset");
  XSRETURN_EMPTY;
}

// addset, delset and ismember: the sub's alias chooses the call.
extern "C" void XS_POSIX__SigSet_addset(CV *cv) {
  dXSARGS;
  static const char *const names[] = {"POSIX::SigSet::addset", "POSIX::SigSet::delset", "POSIX::SigSet::ismember"};
  // The alias comes from S_subs: 0 adds, 1 deletes, 2 tests. It also indexes names, so the two
  // orders must stay in step.
  const IV ix = CvXSUBANY(cv).any_i32;
  if (items != 2) Quon_croak_xs_usage(cv, "sigset, sig");
  // The signal is converted before the record is looked up, so nothing else runs between finding
  // the address and using it.
  const int sig = S_sig_of(ST(1));
  sigset_t *const set = S_sigset(ST(0), names[ix], "sigset");
  // A 0 from sigismember is an answer, not a success code, so it is returned as a plain integer
  // and not through the status macro. An invalid signal shows up here as -1.
  if (ix == 2) XSRETURN_TARG_IV(sigismember(set, sig));
  XSRETURN_STATUS(ix == 0 ? sigaddset(set, sig) : sigdelset(set, sig));
}

extern "C" void XS_POSIX__SigSet_emptyset(CV *cv) {
  dXSARGS;
  // Alias 0 is emptyset and 1 is fillset.
  const IV ix = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "sigset");
  sigset_t *const set = S_sigset(ST(0), ix ? "POSIX::SigSet::fillset" : "POSIX::SigSet::emptyset", "sigset");
  XSRETURN_STATUS(ix ? sigfillset(set) : sigemptyset(set));
}

// ---- Signal actions ----

// Puts back the signal mask saved in the string of sv.
static void S_restore_sigmask(void *p) {
  // p is a scalar whose string buffer holds the raw bytes of a sigset_t, so that scalar must still
  // be alive when this runs; XS_POSIX_sigaction arranges it by the order of its save-stack
  // entries.
  SV *const saved = (SV *)p;
  sigprocmask(SIG_SETMASK, (const sigset_t *)SvPVX(saved), nullptr);
}

// The signal number of POSIX::sigaction's first argument, or -1 after the
// "No such signal" warning.
static int S_action_signal(SV *arg) {
  // A signal name is not read as a number (which would only warn).
  const bool name_given = SvPOK(arg) && !SvNIOK(arg) && !Quon_looks_like_number(arg);
  // A name is given the number 0 so that it falls into the lookup below. The negative test after
  // it therefore only concerns arguments that were read as numbers, including the -1 S_sig_of
  // returns for a number no int holds.
  int sig = name_given ? 0 : S_sig_of(arg);
  if (sig < 0) Quon_croak("Negative signals are not allowed");
  if (sig == 0 && SvPOK(arg)) {
    const char *const name = SvPVX(arg);
    sig = Quon_whichsig(name);
    // Names are accepted with or without the prefix: for "SIGINT" the whole string is tried first,
    // then "INT".
    if (sig < 0 && strncmp(name, "SIG", 3) == 0) sig = Quon_whichsig(name + 3);
    if (sig < 0) {
      if (Quon_ckwarn(WARNCAT_26)) Quon_warner(WARNCAT_26, "No such signal: SIG%s", name);
      return -1;
    }
  }
  // Callers index QN_sig_name with the result, so anything above the last signal must be turned
  // away here.
  if (sig > S_max_signal) {
    Quon_warner(WARNCAT_26, "No such signal: %d", sig);
    return -1;
  }
  return sig;
}

// Fills the old-action hash with the current action of sig and what %SIG
// holds for it; false when the system cannot say.
static bool S_fill_oldaction(HV *old, int sig, SV *sigelem) {
  // The 1 asks for the element to be created when it is missing, so the caller may pass an empty
  // hash.
  SV **const handler = Quon_hv_fetch(old, "HANDLER", 7, 1);
  if (!handler) Quon_croak("Can't supply an oldaction without a HANDLER");
  // An unset or false %SIG entry means no handler was assigned, which is reported as the string
  // "DEFAULT".
  if (SvTRUE(sigelem))
    sv_setsv(*handler, sigelem);
  else
    Quon_sv_setpv(*handler, "DEFAULT");
  struct sigaction oact;
  // With a null new action, sigaction only queries. On failure HANDLER has already been written,
  // while MASK, FLAGS and SAFE are left as they were.
  if (sigaction(sig, nullptr, &oact) == -1) return false;
  SV **const mask = Quon_hv_fetch(old, "MASK", 4, 1);
  // If the caller's hash already holds an exact POSIX::SigSet, its record is overwritten in place,
  // so other references to that object see the new mask too. Otherwise a new object is stored.
  if (sigset_t *const set = (sigset_t *)S_exact_record(*mask, "POSIX::SigSet", S_live_sigsets()))
    *set = oact.sa_mask;
  else
    sv_setsv(*mask, S_new_sigset_object(&oact.sa_mask));
  Quon_sv_setiv(*Quon_hv_fetch(old, "FLAGS", 5, 1), oact.sa_flags);
  // SAFE is not kept anywhere by the system. It is deduced from which of the interpreter's two
  // handlers is installed, mirroring the choice made in S_install_action.
  Quon_sv_setiv(*Quon_hv_fetch(old, "SAFE", 4, 1), oact.sa_handler == QN_csighandlerp);
  return true;
}

// Installs the action hash as the action of sig, with %SIG in step.
static bool S_install_action(HV *action, int sig, SV *sigelem) {
  // Looked up without creating it: a hash lacking SAFE counts as false and is not changed by being
  // read.
  SV **const safe = Quon_hv_fetch(action, "SAFE", 4, 0);
  const bool deferred = safe && SvTRUE(*safe);
  SV **const handler = Quon_hv_fetch(action, "HANDLER", 7, 0);
  if (!handler) Quon_croak("Can't supply an action without a HANDLER");
  // %SIG is assigned and its magic run before the sigaction call at the end, so whatever that
  // magic sets up, the action built from the hash has the last word. The caller keeps signals
  // blocked throughout.
  sv_setsv(sigelem, *handler);
  SvSETMAGIC(sigelem);
  struct sigaction act;
  // Cleared first so that members not assigned below hold zero and not stack contents.
  memset(&act, 0, sizeof act);
  // Picks the interpreter's entry point, not the script's handler: the script handler is the %SIG
  // value stored above. Only one of the two members may be set, since they can share storage.
  if (deferred)
    act.sa_handler = QN_csighandlerp;
  else
    act.sa_sigaction = QN_sighandlerp;
  // Only the exact strings "IGNORE" and "DEFAULT" replace the entry point with a system
  // disposition. A code reference or the name of a sub keeps the one chosen above.
  if (SvPOK(*handler)) {
    if (strcmp(SvPVX(*handler), "IGNORE") == 0) act.sa_handler = SIG_IGN;
    if (strcmp(SvPVX(*handler), "DEFAULT") == 0) act.sa_handler = SIG_DFL;
  }
  SV **const mask = Quon_hv_fetch(action, "MASK", 4, 0);
  // A missing MASK, or one that is not an exact, live POSIX::SigSet, is not an error: the handler
  // then runs with no extra signals blocked.
  sigset_t *const set = mask ? (sigset_t *)S_exact_record(*mask, "POSIX::SigSet", S_live_sigsets()) : nullptr;
  if (set)
    act.sa_mask = *set;
  else
    sigemptyset(&act.sa_mask);
  SV **const flags = Quon_hv_fetch(action, "FLAGS", 5, 0);
  // Without FLAGS the action gets none, so for example SA_RESTART is in force only when the script
  // asks for it.
  act.sa_flags = flags ? (int)SvIV(*flags) : 0;
  return sigaction(sig, &act, nullptr) == 0;
}

// Checks its arguments and resolves the signal first, then blocks all signals, reports the old
// action, installs the new one and restores the mask. Either hash may be left out: a false second
// argument makes the call a pure query.
extern "C" void XS_POSIX_sigaction(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(2, 3, "sig, optaction, oldaction = 0");
  HV *old = nullptr;
  if (items > 2) {
    if (!SvROK(ST(2)) || SvTYPE(SvRV(ST(2))) != SVt_PVHV)
      Quon_croak("%s: %s is not a hash reference", "POSIX::sigaction", "oldaction");
    old = (HV *)SvRV(ST(2));
  }
  GV *const siggv = Quon_gv_fetchpv("SIG", GVFETCH_ADD, SVt_PVHV);
  // Resolved before any signal is blocked, since it can warn or die.
  const int sig = S_action_signal(ST(0));
  if (sig < 0) XSRETURN_UNDEF;
  // S_action_signal returned a number from 0 to S_max_signal, which is what bounds this index.
  const char *const signame = QN_sig_name[sig];
  // The element is created if absent, so sigelem can be both read for the old action and assigned
  // for the new one.
  SV **const sigelem = Quon_hv_fetch(GvHVn(siggv), signame, (I32)strlen(signame), 1);
  HV *action = nullptr;
  if (SvTRUE(ST(1))) {
    // The class test alone is not enough, because any kind of reference can be blessed; the cast
    // to HV below needs a real hash.
    if (!Quon_sv_isa(ST(1), "POSIX::SigAction") || SvTYPE(SvRV(ST(1))) != SVt_PVHV)
      Quon_croak("action is not of type POSIX::SigAction");
    action = (HV *)SvRV(ST(1));
  }
  // No handler may run between the update of %SIG and the system action.
  sigset_t all, before;
  sigfillset(&all);
  if (sigprocmask(SIG_BLOCK, &all, &before) == -1) XSRETURN_UNDEF;
  // ENTER and LEAVE bracket the blocked stretch. Should one of the helpers die in between,
  // unwinding the save stack still restores the signal mask.
  ENTER;
  SV *const saved = Quon_newSVpvn((const char *)&before, sizeof before);
  // The save stack runs last in, first out. The scalar's release is pushed before the restoring
  // call, so the mask is restored from the buffer first and the buffer freed afterwards; swapping
  // these two lines would have the restore read freed memory.
  SAVEFREESV(saved);
  SAVEDESTRUCTOR_X(S_restore_sigmask, saved);
  bool ok = true;
  // The old action must be captured before the new one is installed, or the hash would describe
  // the replacement. If the capture fails, nothing is installed.
  if (old) ok = S_fill_oldaction(old, sig, *sigelem);
  if (ok && action) ok = S_install_action(action, sig, *sigelem);
  // Runs the saved restore, so the mask is back in place before either the success or the failure
  // return below.
  LEAVE;
  if (!ok) XSRETURN_UNDEF;
  // "0 but true" is numerically zero yet true in a condition. With neither an old hash nor an
  // action there was nothing to do, and the result is undef.
  ST(0) = old || action ? Quon_sv_2mortal(Quon_newSVpvn("0 but true", 10)) : Quon_sv_newmortal();
  XSRETURN(1);
}

extern "C" void XS_POSIX_sigpending(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sigset");
  // The system writes the pending set into the caller's own object; the return value only tells
  // whether that worked.
  XSRETURN_STATUS(sigpending(S_sigset(ST(0), "POSIX::sigpending", "sigset")));
}

// A defined argument must be exactly a POSIX::SigSet.
static sigset_t *S_mask_arg(SV *arg, const char *param) {
  // Undef becomes a null pointer, which sigprocmask takes as "leave the mask alone" for the new
  // set and "do not report" for the old one. A script can therefore read the current mask by
  // passing undef as sigset.
  if (!arg || !SvOK(arg)) return nullptr;
  sigset_t *const set = (sigset_t *)S_exact_record(arg, "POSIX::SigSet", S_live_sigsets());
  if (!set) Quon_croak("%s is not of type POSIX::SigSet", param);
  return set;
}

extern "C" void XS_POSIX_sigprocmask(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(2, 3, "how, sigset, oldsigset = 0");
  const int how = (int)SvIV(ST(0));
  sigset_t *const set = S_mask_arg(ST(1), "sigset");
  sigset_t *const oldset = items > 2 ? S_mask_arg(ST(2), "oldsigset") : nullptr;
  XSRETURN_STATUS(sigprocmask(how, set, oldset));
}

extern "C" void XS_POSIX_sigsuspend(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "signal_mask");
  // The given mask replaces the current one only while waiting. sigsuspend returns after a handler
  // has run, and then always with -1 and EINTR, so a failure status is the normal outcome.
  XSRETURN_STATUS(sigsuspend(S_sigset(ST(0), "POSIX::sigsuspend", "signal_mask")));
}

// ---- POSIX::Termios ----

extern "C" void XS_POSIX__Termios_new(CV *) {
  dXSARGS;
  (void)items;
  // The record is memory only and belongs to no terminal until getattr fills it.
  void *const t = S_live_termios().create(sizeof(struct termios));
  ST(0) = Quon_sv_setref_pv(Quon_sv_newmortal(), "POSIX::Termios", t);
  XSRETURN(1);
}

extern "C" void XS_POSIX__Termios_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "termios_ref");
  S_destroy_record(ST(0), S_live_termios(), "POSIX::Termios::DESTROY", "termios_ref");
  XSRETURN_EMPTY;
}

extern "C" void XS_POSIX__Termios_getattr(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(1, 2, "termios_ref, fd = 0");
  // The descriptor defaults to 0, standard input. It is converted before the record is looked up,
  // as in the signal-set subs.
  const int fd = items > 1 ? S_fd_of(ST(1)) : 0;
  XSRETURN_STATUS(tcgetattr(fd, S_termios(ST(0), "POSIX::Termios::getattr")));
}

extern "C" void XS_POSIX__Termios_setattr(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(1, 3, "termios_ref, fd = 0, optional_actions = 0");
  const int fd = items > 1 ? S_fd_of(ST(1)) : 0;
  // The default 0 is TCSANOW on Linux, which applies the change at once without waiting for
  // pending output.
  const int actions = items > 2 ? (int)SvIV(ST(2)) : 0;
  XSRETURN_STATUS(tcsetattr(fd, actions, S_termios(ST(0), "POSIX::Termios::setattr")));
}

// The getters of one field; the alias chooses which.
enum { T_ISPEED, T_OSPEED, T_IFLAG, T_OFLAG, T_CFLAG, T_LFLAG };
// Indexed by the T_ values, so the order must follow the enum; the same holds for the two tables
// after it.
static const char *const S_termios_get_names[] = {
    "POSIX::Termios::getispeed", "POSIX::Termios::getospeed", "POSIX::Termios::getiflag",
    "POSIX::Termios::getoflag",  "POSIX::Termios::getcflag",  "POSIX::Termios::getlflag"};
static const char *const S_termios_set_names[] = {
    "POSIX::Termios::setispeed", "POSIX::Termios::setospeed", "POSIX::Termios::setiflag",
    "POSIX::Termios::setoflag",  "POSIX::Termios::setcflag",  "POSIX::Termios::setlflag"};
static const char *const S_termios_set_params[] = {"termios_ref, speed", "termios_ref, speed",
                                                   "termios_ref, iflag", "termios_ref, oflag",
                                                   "termios_ref, cflag", "termios_ref, lflag"};

// Serves all six getters. It reads the record in memory, so the values are those of the last
// getattr or setter and not necessarily the terminal's present state.
extern "C" void XS_POSIX__Termios_getispeed(CV *cv) {
  dXSARGS;
  const IV ix = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "termios_ref");
  const struct termios *const t = S_termios(ST(0), S_termios_get_names[ix]);
  // The cases need no break, since the macros return. The default case is T_LFLAG.
  switch (ix) {
    case T_ISPEED: XSRETURN_TARG_IV(cfgetispeed(t));
    case T_OSPEED: XSRETURN_TARG_IV(cfgetospeed(t));
    case T_IFLAG: XSRETURN_TARG_IV(t->c_iflag);
    case T_OFLAG: XSRETURN_TARG_IV(t->c_oflag);
    case T_CFLAG: XSRETURN_TARG_IV(t->c_cflag);
    default: XSRETURN_TARG_IV(t->c_lflag);
  }
}

// Serves all six setters and changes only the record; the terminal is not touched until setattr is
// called.
extern "C" void XS_POSIX__Termios_setispeed(CV *cv) {
  dXSARGS;
  const IV ix = CvXSUBANY(cv).any_i32;
  if (items != 2) Quon_croak_xs_usage(cv, S_termios_set_params[ix]);
  const IV value = SvIV(ST(1));
  struct termios *const t = S_termios(ST(0), S_termios_set_names[ix]);
  switch (ix) {
    // The speed setters go through the library because it owns the encoding of speeds and can
    // refuse a value, hence a status. The flag setters cannot fail and return an empty list.
    case T_ISPEED: XSRETURN_STATUS(cfsetispeed(t, (speed_t)value));
    case T_OSPEED: XSRETURN_STATUS(cfsetospeed(t, (speed_t)value));
    case T_IFLAG: t->c_iflag = (tcflag_t)value; break;
    case T_OFLAG: t->c_oflag = (tcflag_t)value; break;
    case T_CFLAG: t->c_cflag = (tcflag_t)value; break;
    default: t->c_lflag = (tcflag_t)value; break;
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_POSIX__Termios_getcc(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "termios_ref, ccix");
  const UV ccix = SvUV(ST(1));
  const struct termios *const t = S_termios(ST(0), "POSIX::Termios::getcc");
  // The index is unsigned, so this one upper bound is the whole range check: the valid subscripts
  // are 0 to NCCS - 1.
  if (ccix >= NCCS) Quon_croak("Bad getcc subscript");
  XSRETURN_TARG_IV(t->c_cc[ccix]);
}

extern "C" void XS_POSIX__Termios_setcc(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "termios_ref, ccix, cc");
  const UV ccix = SvUV(ST(1));
  const IV cc = SvIV(ST(2));
  struct termios *const t = S_termios(ST(0), "POSIX::Termios::setcc");
  if (ccix >= NCCS) Quon_croak("Bad setcc subscript");
  // Only the low byte is stored: 259 is stored as 3 and -1 as 255.
  t->c_cc[ccix] = (cc_t)(cc & 0xff);
  XSRETURN_EMPTY;
}

// ---- Terminal control ----

// tcflow, tcflush and tcsendbreak: fd and one integer; the alias chooses.
extern "C" void XS_POSIX_tcflow(CV *cv) {
  dXSARGS;
  static const char *const params[] = {"fd, action", "fd, queue_selector", "fd, duration"};
  // Alias 0 is tcflow, 1 tcflush and 2 tcsendbreak; params follows the same order for the usage
  // message.
  const IV ix = CvXSUBANY(cv).any_i32;
  if (items != 2) Quon_croak_xs_usage(cv, params[ix]);
  const int fd = S_fd_of(ST(0));
  const int arg = (int)SvIV(ST(1));
  XSRETURN_STATUS(ix == 0 ? tcflow(fd, arg) : ix == 1 ? tcflush(fd, arg) : tcsendbreak(fd, arg));
}

extern "C" void XS_POSIX_tcdrain(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "fd");
  XSRETURN_STATUS(tcdrain(S_fd_of(ST(0))));
}

extern "C" void XS_POSIX_tcgetpgrp(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "fd");
  // Returned as a plain number, so a failure appears to the script as -1.
  XSRETURN_TARG_NV(tcgetpgrp(S_fd_of(ST(0))));
}

extern "C" void XS_POSIX_tcsetpgrp(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "fd, pgrp_id");
  const int fd = S_fd_of(ST(0));
  XSRETURN_STATUS(tcsetpgrp(fd, (pid_t)S_nv_i32(ST(1))));
}

extern "C" void XS_POSIX_ttyname(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "fd");
  // ttyname answers null when the descriptor is not a terminal, and the script then gets undef.
  RETURN_PV(ttyname(S_fd_of(ST(0))));
}

extern "C" void XS_POSIX_ctermid(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(0, 1, "s = 0");
  // The optional argument is accepted but not used: the library writes to its own buffer, and
  // RETURN_PV copies the name from it.
  RETURN_PV(ctermid(nullptr));
}

// ---- Locale ----

extern "C" void XS_POSIX_setlocale(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(1, 2, "category, locale = 0");
  const int category = (int)SvIV(ST(0));
  // A null locale makes the call a query. The script can only get that by leaving the argument
  // out.
  const char *const locale = items > 1 ? SvPV_nolen(ST(1)) : nullptr;
  const char *const got = setlocale(category, locale);
  if (!got) XSRETURN_UNDEF;
  // Copied at once, because later setlocale calls may overwrite the library's string and the
  // LC_ALL branch makes three of them before the name is returned.
  char *const name = Quon_savepv(got);
  SAVEFREEPV(name);
  // The interpreter is told the new locale for the categories it follows itself; other categories
  // need nothing more. A query takes this path too and passes on the name already in force.
  if (category == LC_CTYPE) {
    Quon_new_ctype(name);
  } else if (category == LC_COLLATE) {
    Quon_new_collate(name);
  } else if (category == LC_NUMERIC) {
    Quon_new_numeric(name);
  } else if (category == LC_ALL) {
    // The name for LC_ALL may be a composite describing several categories, so each category's own
    // name is asked for separately.
    Quon_new_ctype(setlocale(LC_CTYPE, nullptr));
    Quon_new_collate(setlocale(LC_COLLATE, nullptr));
    Quon_new_numeric(setlocale(LC_NUMERIC, nullptr));
  }
  RETURN_PV(name);
}

extern "C" void XS_POSIX_localeconv(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  HV *const hv = Quon_newHV();
  // The mortal reference takes over the hash's only count, so the hash goes away with it if
  // anything below dies.
  SV *const ref = Quon_sv_2mortal(Quon_newRV_noinc((SV *)hv));
  if (const struct lconv *const lc = localeconv()) {
    const struct {
      const char *key;
      const char *value;
    } strings[] = {{"decimal_point", lc->decimal_point},     {"thousands_sep", lc->thousands_sep},
                   {"grouping", lc->grouping},               {"int_curr_symbol", lc->int_curr_symbol},
                   {"currency_symbol", lc->currency_symbol}, {"mon_decimal_point", lc->mon_decimal_point},
                   {"mon_thousands_sep", lc->mon_thousands_sep}, {"mon_grouping", lc->mon_grouping},
                   {"positive_sign", lc->positive_sign},     {"negative_sign", lc->negative_sign}};
    // Empty strings mean the locale does not define the item, and their keys are left out. In the
    // "C" locale decimal_point is the only key the script gets.
    for (const auto &s : strings)
      if (s.value && *s.value) Quon_hv_store(hv, s.key, (I32)strlen(s.key), Quon_newSVpv(s.value, 0), 0);
    const struct {
      const char *key;
      char value;
    } ints[] = {{"int_frac_digits", lc->int_frac_digits}, {"frac_digits", lc->frac_digits},
                {"p_cs_precedes", lc->p_cs_precedes},     {"p_sep_by_space", lc->p_sep_by_space},
                {"n_cs_precedes", lc->n_cs_precedes},     {"n_sep_by_space", lc->n_sep_by_space},
                {"p_sign_posn", lc->p_sign_posn},         {"n_sign_posn", lc->n_sign_posn}};
    // CHAR_MAX is the library's mark for "not available", so such keys are left out as well; a
    // script must test for a key's existence before using it.
    for (const auto &i : ints)
      if (i.value != CHAR_MAX) Quon_hv_store(hv, i.key, (I32)strlen(i.key), Quon_newSViv((signed char)i.value), 0);
  }
  ST(0) = ref;
  XSRETURN(1);
}

// ---- Character classes ----

typedef int (*S_ctype_fn)(int);
// The position in this table is the alias given in S_subs, from isalnum at 0 to isxdigit at 10. A
// reordering here must be made there too.
static const S_ctype_fn S_ctype_tests[] = {isalnum, isalpha, iscntrl, isdigit, isgraph, islower,
                                           isprint, ispunct, isspace, isupper, isxdigit};
static_assert(sizeof S_ctype_tests / sizeof S_ctype_tests[0] == 11, "one test per class sub");

// Every byte in the class (an empty string is): 1, else 0.
extern "C" void XS_POSIX_isalnum(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "charstring");
  const S_ctype_fn test = S_ctype_tests[CvXSUBANY(cv).any_i32];
  STRLEN len;
  // Bytes are read as unsigned because the ctype functions are undefined for negative values other
  // than EOF, which a plain char above 127 could give.
  const unsigned char *s = (const unsigned char *)SvPV(ST(0), len);
  const unsigned char *const end = s + len;
  while (s < end && test(*s)) ++s;
  // The scan stops at the first byte outside the class: isalpha on "ab1" stops at the "1", short
  // of the end, and gives 0.
  XSRETURN_TARG_IV(s == end);
}

// ---- Collation and string conversion ----

extern "C" void XS_POSIX_strcoll(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "s1, s2");
  const char *const s1 = SvPV_nolen(ST(0));
  const char *const s2 = SvPV_nolen(ST(1));
  // The library compares up to the first NUL, so bytes after an embedded NUL do not take part.
  // Only the sign of the result has a meaning.
  XSRETURN_TARG_IV(strcoll(s1, s2));
}

extern "C" void XS_POSIX_strxfrm(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "src");
  STRLEN n;
  const char *const src = SvPV(ST(0), n);
  // The source length plus its NUL, used both to size the buffer and as the limit for the first
  // attempt. For "abc" m is 4 and the buffer gets 17 bytes.
  const STRLEN m = n + 1;
  SV *const result = Quon_sv_newmortal();
  char *buf = Quon_sv_grow(result, 4 * m + 1);
  STRLEN k = strxfrm(buf, src, m);
  // strxfrm returns the length it needs, without the NUL. When that does not fit the limit, the
  // buffer's contents are unspecified and the call is repeated with exact room: a needed length of
  // 10 against m = 4 grows the buffer to 11.
  if (k >= m) {
    buf = Quon_sv_grow(result, k + 1);
    k = strxfrm(buf, src, k + 1);
  }
  // The bytes were written behind the scalar's back, so its length and string flag have to be set
  // by hand.
  SvCUR_set(result, k);
  buf[k] = '\0';
  SvPOK_only(result);
  ST(0) = result;
  XSRETURN(1);
}

// The count of characters after end in the string of sv, when the call
// is in list context.
#define RETURN_PARSED(result, sv, start, end)                                     \
  do {                                                                            \
    const bool list_ = xs_want_list();                                             \
    XS_RESERVE(2);                                                                \
    ST(0) = (result);                                                             \
    if (!list_) XSRETURN(1);                                                      \
    ST(1) = Quon_sv_2mortal(Quon_newSViv((IV)(len - (STRLEN)((end) - (start))))); \
    XSRETURN(2);                                                                  \
  } while (0)

extern "C" void XS_POSIX_strtod(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "str");
  // Makes the current locale's decimal point apply, so that strtod parses what the script's locale
  // writes.
  Quon_set_numeric_local();
  STRLEN len;
  const char *const str = SvPV(ST(0), len);
  char *end;
  const double num = strtod(str, &end);
  // In list context the count of unparsed characters follows the number: "1.5abc" gives 1.5 and 3.
  // A count equal to the string's length means nothing was parsed.
  RETURN_PARSED(Quon_sv_2mortal(Quon_newSVnv(num)), ST(0), str, end);
}

extern "C" void XS_POSIX_strtol(CV *cv) {
  dXSARGS;
  // Alias 0 is strtol and 1 is strtoul.
  const IV ix = CvXSUBANY(cv).any_i32;
  CHECK_ITEMS(1, 2, "str, base = 0");
  STRLEN len;
  const char *const str = SvPV(ST(0), len);
  // Base 0 lets the prefix decide: "0x1f" is read as 31 and "010" as 8.
  const int base = items > 1 ? (int)SvIV(ST(1)) : 0;
  // A base the library refuses parses nothing; the library's end pointer
  // is not to be trusted then, so such a base never reaches it.
  char *end = (char *)str;
  SV *result;
  // Here end still points at the start of the string, so a list-context caller gets 0 and the full
  // length: "12" in base 1 gives 0 and 2.
  if (base != 0 && (base < 2 || base > 36)) {
    errno = EINVAL;
    result = Quon_sv_2mortal(Quon_newSViv(0));
  } else if (ix == 0) {
    result = Quon_sv_2mortal(Quon_newSViv(strtol(str, &end, base)));
  } else {
    const unsigned long u = strtoul(str, &end, base);
    // A result above IV_MAX does not fit a signed integer and is returned as a floating number,
    // which holds it exactly only up to 2**53 or when its low bits happen to be zero.
    result = Quon_sv_2mortal(u <= (unsigned long)IV_MAX ? Quon_newSViv((IV)u) : Quon_newSVnv((NV)u));
  }
  RETURN_PARSED(result, ST(0), str, end);
}

// ---- Multibyte conversions ----
//
// The destination is the first argument's existing buffer, never grown:
// every count handed to the system is capped by what that buffer holds,
// and every source by what its string holds.

// The writable buffer of sv and its size in bytes (0 when it has none).
static char *S_dest_buffer(SV *sv, STRLEN *size) {
  // The size reported is the allocated room, not the current string length, so a script can widen
  // a buffer beforehand. Callers must treat a null result as "write nothing".
  STRLEN len;
  if (SvREADONLY(sv)) Quon_croak("Modification of a read-only value attempted");
  if (!SvPOK(sv) || !SvPVX(sv)) {
    *size = 0;
    return nullptr;
  }
  (void)SvPV_force(sv, len);
  *size = SvLEN(sv);
  // The pointer is read after the string has been forced, since forcing may move the buffer.
  return SvPVX(sv);
}

extern "C" void XS_POSIX_mblen(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "s, n");
  STRLEN len;
  // Undef becomes a null pointer, which asks the library about shift states instead of measuring a
  // character. len is not set in that case and must not be used.
  const char *const s = SvOK(ST(0)) ? SvPV(ST(0), len) : nullptr;
  UV n = SvUV(ST(1));
  // One more than the length, so that the string's own NUL may be examined: for "a" a count of 100
  // becomes 2.
  if (s && n > len + 1) n = len + 1;
  XSRETURN_TARG_IV(mblen(s, s ? (size_t)n : 0));
}

extern "C" void XS_POSIX_mbtowc(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "pwc, s, n");
  STRLEN size, len;
  char *const dest = S_dest_buffer(ST(0), &size);
  const char *const s = SvOK(ST(1)) ? SvPV(ST(1), len) : nullptr;
  UV n = SvUV(ST(2));
  if (s && n > len + 1) n = len + 1;
  // Converted into a local first, as the script's buffer may be too small for a wchar_t or not
  // aligned for one.
  wchar_t wc;
  const int rc = mbtowc(&wc, s, s ? (size_t)n : 0);
  // The character is stored only when all of it fits. The return value is the same either way, so
  // it does not tell whether the destination was written.
  if (rc >= 0 && s && dest && size >= sizeof wc) memcpy(dest, &wc, sizeof wc);
  XSRETURN_TARG_IV(rc);
}

extern "C" void XS_POSIX_mbstowcs(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "s, pwcs, n");
  STRLEN size, len;
  char *const dest = S_dest_buffer(ST(0), &size);
  const char *const src = SvPV(ST(1), len);
  UV n = SvUV(ST(2));
  // n counts wide characters and size counts bytes: with a 4-byte wchar_t a 16-byte buffer takes
  // at most 4.
  if (n > size / sizeof(wchar_t)) n = size / sizeof(wchar_t);
  size_t rc;
  // The library must not be called here: with no buffer dest is null, and mbstowcs would then
  // count the characters instead of converting them.
  if (n == 0) {
    rc = 0;
  } else {
    // The string's own NUL ends the source.
    wchar_t *const wide = (wchar_t *)dest;
    rc = mbstowcs(wide, src, (size_t)n);
  }
  SV *const t = Quon_xs_target();
  // A conversion failure is reported as 4294967295, unlike wcstombs below, which gives -1.
  Quon_sv_setuv(t, (UV)(rc == (size_t)-1 ? 4294967295U : rc));
  SvSETMAGIC(t);
  ST(0) = t;
  XSRETURN(1);
}

extern "C" void XS_POSIX_wcstombs(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "s, pwcs, n");
  STRLEN size, len;
  char *const dest = S_dest_buffer(ST(0), &size);
  const char *const src = SvPV(ST(1), len);
  UV n = SvUV(ST(2));
  // n counts bytes here, so it is capped by the buffer's size directly.
  if (n > size) n = size;
  // The wide characters of the source, ended within what it holds.
  const size_t count = len / sizeof(wchar_t);
  wchar_t *wide;
  // The source string need not be aligned for wchar_t and need not end in a wide NUL. The copy
  // provides both, which is what keeps wcstombs inside the data.
  Newx(wide, count + 1, wchar_t);
  memcpy(wide, src, count * sizeof(wchar_t));
  wide[count] = 0;
  // Skipped for a zero count, which also covers the null dest of a scalar without a buffer.
  const size_t rc = n ? wcstombs(dest, wide, (size_t)n) : 0;
  Safefree(wide);
  XSRETURN_TARG_IV(rc == (size_t)-1 ? -1 : (IV)rc);
}

extern "C" void XS_POSIX_wctomb(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "s, wchar");
  STRLEN size;
  char *const dest = S_dest_buffer(ST(0), &size);
  const wchar_t wc = (wchar_t)SvIV(ST(1));
  // Without a buffer the library is given null, which resets its shift state and reports whether
  // the encoding has one.
  if (!dest) XSRETURN_TARG_IV(wctomb(nullptr, wc));
  // MB_LEN_MAX bytes hold any single character in any locale, so the conversion itself cannot
  // overrun.
  char bytes[MB_LEN_MAX];
  const int rc = wctomb(bytes, wc);
  // Copies only what the buffer holds, while the return value remains the character's full length;
  // it can be larger than the number of bytes stored.
  if (rc > 0) memcpy(dest, bytes, (size_t)rc < size ? (size_t)rc : size);
  XSRETURN_TARG_IV(rc);
}

// ---- Time ----

// Fills tm from the fields of ST(first) on, with the defaults of the
// optional last three.
static void S_fill_tm(struct tm *tm, SV **args, I32 count, int dflt_wday, int dflt_yday) {
  // Clears the record and lets Quon_init_tm set it up, then overwrites the nine standard fields.
  // Arguments are taken in C's own terms: months count from 0 and years from 1900.
  memset(tm, 0, sizeof *tm);
  Quon_init_tm(tm);
  // The defaults in argument order. The six leading fields are always supplied by the callers'
  // count checks, and -1 for isdst leaves it to the library to decide about daylight saving time.
  int f[9] = {0, 0, 0, 0, 0, 0, dflt_wday, dflt_yday, -1};
  for (I32 i = 0; i < count && i < 9; ++i) f[i] = (int)SvIV(args[i]);
  tm->tm_sec = f[0];
  tm->tm_min = f[1];
  tm->tm_hour = f[2];
  tm->tm_mday = f[3];
  tm->tm_mon = f[4];
  tm->tm_year = f[5];
  tm->tm_wday = f[6];
  tm->tm_yday = f[7];
  tm->tm_isdst = f[8];
}

static const char S_tm_params[] = "sec, min, hour, mday, mon, year, wday = 0, yday = 0, isdst = -1";

extern "C" void XS_POSIX_asctime(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(6, 9, S_tm_params);
  struct tm tm;
  S_fill_tm(&tm, &ST(0), items, 0, 0);
  char buf[64];
  // A null from asctime_r becomes undef. The text is copied into the result before buf goes out of
  // scope.
  RETURN_PV(asctime_r(&tm, buf));
}

extern "C" void XS_POSIX_mktime(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(6, 9, S_tm_params);
  struct tm tm;
  S_fill_tm(&tm, &ST(0), items, 0, 0);
  // mktime normalizes the fields and works out wday and yday itself, but only in the local record;
  // the script receives just the time.
  XSRETURN_STATUS(mktime(&tm));
}

extern "C" void XS_POSIX_strftime(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(7, 10, "fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1");
  SV *const fmt = ST(0);
  struct tm tm;
  // The fields start at ST(1) because the format comes first, hence one item fewer. The weekday
  // and day of the year default to -1 here, not 0 as for asctime and mktime.
  S_fill_tm(&tm, &ST(1), items - 1, -1, -1);
  const char *const format = SvPV_nolen(fmt);
  char *const text = Quon_my_strftime(format, tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year,
                                      tm.tm_wday, tm.tm_yday, tm.tm_isdst);
  if (!text) XSRETURN(1);  // the format itself
  SV *const result = Quon_sv_newmortal();
  // Hands the allocated text over to the result instead of copying it, so it must not be freed
  // here.
  Quon_sv_usepvn_flags(result, text, strlen(text), SV_HAS_TRAILING_NUL);
  // The result takes its character encoding flag from the format.
  if (SvUTF8(fmt)) SvUTF8_on(result);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_POSIX_ctime(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "time");
  // Going through S_nv_time clamps an oversized time; one that ctime_r cannot express yields null
  // and so undef.
  const time_t t = S_nv_time(ST(0));
  char buf[64];
  RETURN_PV(ctime_r(&t, buf));
}

extern "C" void XS_POSIX_difftime(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "time1, time2");
  const time_t t1 = S_nv_time(ST(0));
  const time_t t2 = S_nv_time(ST(1));
  XSRETURN_TARG_NV(difftime(t1, t2));
}

extern "C" void XS_POSIX_clock(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  XSRETURN_TARG_IV(clock());
}

extern "C" void XS_POSIX_times(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  struct tms t;
  // All five values are in clock ticks, the unit whose rate the CLK_TCK constant gives. The
  // elapsed count starts from an arbitrary point, so only differences between two calls mean
  // anything.
  const clock_t real = times(&t);
  // The sub is called with no arguments, so stack room for the five results has to be reserved
  // before they are stored.
  XS_RESERVE(5);
  const IV values[] = {(IV)real, (IV)t.tms_utime, (IV)t.tms_stime, (IV)t.tms_cutime, (IV)t.tms_cstime};
  for (int i = 0; i < 5; ++i) ST(i) = Quon_sv_2mortal(Quon_newSViv(values[i]));
  XSRETURN(5);
}

extern "C" void XS_POSIX_tzset(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  tzset();
  XSRETURN_EMPTY;
}

extern "C" void XS_POSIX_tzname(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  XS_RESERVE(2);
  // Index 0 is the standard zone's name and 1 the daylight saving one. The library fills them in
  // when it reads the time zone, so a script that changes TZ should call tzset first.
  ST(0) = Quon_sv_2mortal(Quon_newSVpv(tzname[0], 0));
  ST(1) = Quon_sv_2mortal(Quon_newSVpv(tzname[1], 0));
  XSRETURN(2);
}

// ---- Wait status ----

extern "C" void XS_POSIX_WEXITSTATUS(CV *cv) {
  dXSARGS;
  // The case numbers are tied to the aliases in S_subs, which lists these subs in a different
  // order. On Linux a status of 256 is a normal exit with code 1, and a status of 9 is death by
  // signal 9.
  const IV ix = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "status");
  const int status = (int)SvIV(ST(0));
  switch (ix) {
    case 0: XSRETURN_TARG_IV(WEXITSTATUS(status));
    case 1: XSRETURN_TARG_IV(WIFEXITED(status) ? 1 : 0);
    case 2: XSRETURN_TARG_IV(WIFSIGNALED(status) ? 1 : 0);
    case 3: XSRETURN_TARG_IV(WIFSTOPPED(status) ? 1 : 0);
    case 4: XSRETURN_TARG_IV(WSTOPSIG(status));
    case 5: XSRETURN_TARG_IV(WTERMSIG(status));
    default: Quon_croak("Illegal alias %d for POSIX::W*", (int)ix);
  }
}

// ---- Descriptors ----

static const int S_write_flags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_EXCL | O_APPEND;

extern "C" void XS_POSIX_open(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(1, 3, "filename, flags = O_RDONLY, mode = 0666");
  const char *const path = SvPV_nolen(ST(0));
  const int flags = items > 1 ? (int)SvIV(ST(1)) : O_RDONLY;
  const mode_t mode = items > 2 ? (mode_t)S_nv_u32(ST(2)) : 0666;
  // Under taint checking, only an open whose flags can write, create or truncate is checked; a
  // plain read-only open passes without it.
  if (QN_tainting && (flags & S_write_flags)) Quon_taint_proper(nullptr, "open");
  // The mode has an effect only when the flags let the file be created, and the process's umask is
  // then applied to it.
  XSRETURN_STATUS(open(path, flags, mode));
}

extern "C" void XS_POSIX__exit(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "status");
  // Ends the process without running exit handlers or flushing stdio buffers, which suits a child
  // after fork.
  _exit((int)SvIV(ST(0)));
}

// close and dup: one descriptor; the alias chooses.
extern "C" void XS_POSIX_close(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "fd");
  const int fd = S_fd_of(ST(0));
  XSRETURN_STATUS(CvXSUBANY(cv).any_i32 ? dup(fd) : close(fd));
}

extern "C" void XS_POSIX_dup2(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "fd1, fd2");
  const int fd1 = S_fd_of(ST(0));
  XSRETURN_STATUS(dup2(fd1, S_fd_of(ST(1))));
}

extern "C" void XS_POSIX_lseek(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "fd, offset, whence");
  const int fd = S_fd_of(ST(0));
  const Off_t offset = S_nv_off(ST(1));
  const int whence = (int)SvIV(ST(2));
  // Returned as a floating number, exact up to 2**53. A failure is the plain value -1, and a
  // successful 0 stays a plain 0.
  XSRETURN_TARG_NV((NV)lseek(fd, offset, whence));
}

extern "C" void XS_POSIX_nice(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "incr");
  const int incr = (int)SvIV(ST(0));
  // -1 is also a valid new niceness, so errno is cleared first and only a -1 that set it counts as
  // failure.
  errno = 0;
  const int rc = nice(incr);
  if (rc == -1 && errno) XSRETURN_EMPTY;
  // Zero takes the status macro, which distinguishes success from failure; other values are
  // returned as ordinary integers.
  if (rc == 0) XSRETURN_STATUS(0);
  ST(0) = Quon_sv_2mortal(Quon_newSViv(rc));
  XSRETURN(1);
}

extern "C" void XS_POSIX_pipe(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  int fds[2];
  // A failure gives an empty list, so a list assignment from it is false in a condition.
  if (pipe(fds) == -1) XSRETURN_EMPTY;
  XS_RESERVE(2);
  // The read end comes first, then the write end, as pipe stores them.
  ST(0) = Quon_sv_2mortal(Quon_newSViv(fds[0]));
  ST(1) = Quon_sv_2mortal(Quon_newSViv(fds[1]));
  XSRETURN(2);
}

extern "C" void XS_POSIX_read(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "fd, buffer, nbytes");
  const int fd = S_fd_of(ST(0));
  // The buffer may be given directly or by reference; either way the caller's own scalar is
  // filled.
  SV *const buffer = SvROK(ST(1)) ? SvRV(ST(1)) : ST(1);
  // A negative count is refused; a larger one than read(2) moves at once
  // is capped, so the buffer is never grown for bytes that cannot come.
  if (!SvIsUV(ST(2)) && SvIV(ST(2)) < 0) {
    errno = EINVAL;
    XSRETURN_UNDEF;
  }
  UV nbytes = SvUV(ST(2));
  // A request for 5000000000 bytes is cut to 2147479552, and the buffer is sized for that.
  if (nbytes > S_max_read) nbytes = S_max_read;
  if (SvREADONLY(buffer)) Quon_croak("Modification of a read-only value attempted");
  // One byte more than requested, for the NUL written after the data.
  char *const buf = Quon_sv_grow(buffer, (STRLEN)nbytes + 1);
  const ssize_t got = read(fd, buf, (size_t)nbytes);
  // On failure the scalar keeps its old length and contents. At end of file got is 0 and the
  // buffer becomes an empty string, so the script must look at the result, not the buffer, to tell
  // the two apart.
  if (got >= 0) {
    SvCUR_set(buffer, (STRLEN)got);
    SvPOK_only(buffer);
    SvPVX(buffer)[got] = '\0';
    // Data from outside is marked as tainted before set magic runs.
    if (QN_tainting) Quon_sv_magic(buffer, nullptr, QUON_MAGIC_taint, nullptr, 0);
    SvSETMAGIC(buffer);
  }
  XSRETURN_STATUS(got);
}

extern "C" void XS_POSIX_write(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "fd, buffer, nbytes");
  const int fd = S_fd_of(ST(0));
  STRLEN len;
  const char *const buf = SvPV(ST(1), len);
  UV nbytes = SvUV(ST(2));
  // Never past the string's own bytes.
  if (nbytes > len) nbytes = len;
  // The system may write fewer bytes than asked; the count goes back to the script, which has to
  // send the rest itself.
  XSRETURN_STATUS(write(fd, buf, (size_t)nbytes));
}

// ---- Processes and identity ----

extern "C" void XS_POSIX_setpgid(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "pid, pgid");
  // A pid of 0 means the calling process, and a pgid of 0 means a group numbered after that
  // process.
  const pid_t pid = (pid_t)S_nv_i32(ST(0));
  XSRETURN_STATUS(setpgid(pid, (pid_t)S_nv_i32(ST(1))));
}

extern "C" void XS_POSIX_setsid(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  XSRETURN_TARG_NV(setsid());
}

extern "C" void XS_POSIX_uname(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  struct utsname u;
  if (uname(&u) == -1) XSRETURN_EMPTY;
  XS_RESERVE(5);
  // The order is fixed, since the script receives a plain list of five strings without names.
  const char *const parts[] = {u.sysname, u.nodename, u.release, u.version, u.machine};
  for (int i = 0; i < 5; ++i) ST(i) = Quon_sv_2mortal(Quon_newSVpv(parts[i], 0));
  XSRETURN(5);
}

// A name in the temporary directory that no file has: a file made
// there with a fresh unique name and removed again.
extern "C" void XS_POSIX_tmpnam(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  SV *const result = Quon_sv_newmortal();
  char *const buf = Quon_sv_grow(result, L_tmpnam + 1);
  // snprintf returns the length the whole name would have. More than L_tmpnam means it was cut
  // short, and mkstemp is then not tried.
  STRLEN len = (STRLEN)snprintf(buf, L_tmpnam + 1, "%s/qnXXXXXX", P_tmpdir);
  // mkstemp replaces the six X characters in buf itself, so the name's length stays as computed.
  const int fd = len <= L_tmpnam ? mkstemp(buf) : -1;
  if (fd >= 0) {
    close(fd);
    unlink(buf);
  } else {
    len = 0;
  }
  // On failure len is 0, and the script gets an empty string, not undef.
  buf[len] = '\0';
  SvCUR_set(result, len);
  SvPOK_only(result);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_POSIX_abort(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  abort();
}

extern "C" void XS_POSIX_mkfifo(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "filename, mode");
  const char *const path = SvPV_nolen(ST(0));
  // The taint check comes before the call, so that a refusal leaves no FIFO behind.
  if (QN_tainting) Quon_taint_proper(nullptr, "mkfifo");
  XSRETURN_STATUS(mkfifo(path, (mode_t)S_nv_u32(ST(1))));
}

extern "C" void XS_POSIX_access(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "filename, mode");
  const char *const path = SvPV_nolen(ST(0));
  // access tests with the process's real user and group, not the effective ones.
  XSRETURN_STATUS(access(path, (int)S_nv_u32(ST(1))));
}

extern "C" void XS_POSIX_cuserid(CV *cv) {
  dXSARGS;
  CHECK_ITEMS(0, 1, "s = 0");
  RETURN_PV(cuserid(nullptr));
}

extern "C" void XS_POSIX_fpathconf(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "fd, name");
  const int fd = S_fd_of(ST(0));
  XSRETURN_STATUS(fpathconf(fd, (int)SvIV(ST(1))));
}

extern "C" void XS_POSIX_pathconf(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "filename, name");
  const char *const path = SvPV_nolen(ST(0));
  XSRETURN_STATUS(pathconf(path, (int)SvIV(ST(1))));
}

extern "C" void XS_POSIX_pause(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  // Returns only after a signal handler has run, and then with -1 and EINTR, so a failure status
  // is the normal outcome.
  XSRETURN_STATUS(pause());
}

extern "C" void XS_POSIX_setgid(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "gid");
  const int rc = setgid((gid_t)S_nv_i32(ST(0)));
  // The interpreter keeps its own copies of the ids. They are read back from the system after a
  // success, since setgid may change the effective group alone or both; setuid below does the same
  // for the user ids.
  if (rc >= 0) {
    QN_gid = getgid();
    QN_egid = getegid();
  }
  XSRETURN_STATUS(rc);
}

extern "C" void XS_POSIX_setuid(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "uid");
  const int rc = setuid((uid_t)S_nv_i32(ST(0)));
  if (rc >= 0) {
    QN_uid = getuid();
    QN_euid = geteuid();
  }
  XSRETURN_STATUS(rc);
}

extern "C" void XS_POSIX_sysconf(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "name");
  XSRETURN_STATUS(sysconf((int)SvIV(ST(0))));
}

extern "C" void XS_POSIX_getcwd(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  SV *const t = Quon_xs_target();
  // When the directory cannot be found, the target is set to undef, so a value from an earlier
  // call does not remain in it.
  if (!Quon_getcwd_sv(t)) Quon_sv_setsv_flags(t, &QN_sv_undef, 0);
  SvSETMAGIC(t);
  ST(0) = t;
  XSRETURN(1);
}

extern "C" void XS_POSIX_lchown(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "uid, gid, path");
  // An id of -1 survives the conversion and tells lchown to leave that owner or group as it is.
  // The script passes the path last, whereas the system call takes it first.
  const uid_t uid = (uid_t)S_nv_i32(ST(0));
  const gid_t gid = (gid_t)S_nv_i32(ST(1));
  const char *const path = SvPV_nolen(ST(2));
  XSRETURN_STATUS(lchown(path, uid, gid));
}

// ---- Math ----

typedef double (*S_math1_fn)(double);
// Indexed by the alias from S_subs, acos at 0 to tanh at 9, so both must be reordered together.
static const S_math1_fn S_math1[] = {acos, asin, atan, ceil, cosh, floor, log10, sinh, tan, tanh};
static_assert(sizeof S_math1 / sizeof S_math1[0] == 10, "one function per one-argument math sub");

// One argument, one floating result; the alias chooses the function.
extern "C" void XS_POSIX_acos(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "x");
  XSRETURN_TARG_NV(S_math1[CvXSUBANY(cv).any_i32](SvNV(ST(0))));
}

extern "C" void XS_POSIX_fmod(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "x, y");
  const NV x = SvNV(ST(0));
  XSRETURN_TARG_NV(fmod(x, SvNV(ST(1))));
}

extern "C" void XS_POSIX_ldexp(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "x, exp");
  const NV x = SvNV(ST(0));
  const IV e = SvIV(ST(1));
  // Clamped, not cut down: an exponent of 2**32 + 1 would otherwise become 1. At the limits the
  // result is already infinite or zero for nonzero finite x, so nothing is lost.
  XSRETURN_TARG_NV(ldexp(x, e > INT_MAX ? INT_MAX : e < INT_MIN ? INT_MIN : (int)e));
}

extern "C" void XS_POSIX_frexp(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "x");
  int e = 0;
  // Splits x into a fraction of magnitude 0.5 up to but not including 1 and a power of two: 8
  // gives 0.5 and 4. Zero gives 0 and 0.
  const NV frac = frexp(SvNV(ST(0)), &e);
  XS_RESERVE(2);
  ST(0) = Quon_sv_2mortal(Quon_newSVnv(frac));
  ST(1) = Quon_sv_2mortal(Quon_newSViv(e));
  XSRETURN(2);
}

extern "C" void XS_POSIX_modf(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "x");
  double whole;
  // Both parts carry the sign of x: -3.25 gives -0.25 and then -3.
  const NV frac = modf(SvNV(ST(0)), &whole);
  XS_RESERVE(2);
  ST(0) = Quon_sv_2mortal(Quon_newSVnv(frac));
  ST(1) = Quon_sv_2mortal(Quon_newSVnv(whole));
  XSRETURN(2);
}

// ---- Constants ----

XSCONST_PROXY_SUB(XS_POSIX_constant, "POSIX")

// The values that need a call at load time, in their installation order.
static void S_install_computed(HV *symtab) {
  // These are evaluated once, when the module loads. MB_CUR_MAX depends on the locale, so the
  // constant keeps the load-time value even after a later setlocale.
  const struct {
    const char *name;
    SV *value;
  } computed[] = {
      {"CLK_TCK", Quon_newSViv(sysconf(_SC_CLK_TCK))},
      {"MB_CUR_MAX", Quon_newSViv((IV)MB_CUR_MAX)},
      {"SIG_DFL", Quon_newSViv(0)},
      {"SIG_ERR", Quon_newSViv(-1)},
      {"SIG_IGN", Quon_newSViv(1)},
      {"FLT_ROUNDS", Quon_newSVnv(FLT_ROUNDS)},
      {"HUGE_VAL", Quon_newSVnv(HUGE_VAL)},
      {"DBL_MAX", Quon_newSVnv(DBL_MAX)},
      {"FLT_MAX", Quon_newSVnv(FLT_MAX)},
      {"DBL_EPSILON", Quon_newSVnv(DBL_EPSILON)},
      {"DBL_MIN", Quon_newSVnv(DBL_MIN)},
      {"FLT_EPSILON", Quon_newSVnv(FLT_EPSILON)},
      {"FLT_MIN", Quon_newSVnv(FLT_MIN)},
      {"SIGRTMAX", Quon_newSViv(SIGRTMAX)},
      {"SIGRTMIN", Quon_newSViv(SIGRTMIN)},
  };
  for (const auto &c : computed) xsconst_add_symbol("POSIX", symtab, c.name, (I32)strlen(c.name), c.value);
}

// ---- Boot ----

static const char S_file[] = "POSIX";

// Every native sub, in registration order; the alias index is stored in
// the sub for the entries that serve several names.
namespace {
// Links a script-visible name to its C entry point. Entries sharing a function are told apart by
// alias alone, which the function reads back from its CV.
struct NativeSub {
  const char *name;
  XSUBADDR_t entry;
  IV alias;
};
}  // namespace

// An alias must match the switch, table or comparison in its entry function: a wrong number still
// compiles and quietly runs another call. Entries that serve one name use 0.
static const NativeSub S_subs[] = {
    {"POSIX::SigSet::new", XS_POSIX__SigSet_new, 0},
    {"POSIX::SigSet::DESTROY", XS_POSIX__SigSet_DESTROY, 0},
    {"POSIX::SigSet::addset", XS_POSIX__SigSet_addset, 0},
    {"POSIX::SigSet::delset", XS_POSIX__SigSet_addset, 1},
    {"POSIX::SigSet::emptyset", XS_POSIX__SigSet_emptyset, 0},
    {"POSIX::SigSet::fillset", XS_POSIX__SigSet_emptyset, 1},
    {"POSIX::SigSet::ismember", XS_POSIX__SigSet_addset, 2},
    {"POSIX::Termios::new", XS_POSIX__Termios_new, 0},
    {"POSIX::Termios::DESTROY", XS_POSIX__Termios_DESTROY, 0},
    {"POSIX::Termios::getattr", XS_POSIX__Termios_getattr, 0},
    {"POSIX::Termios::setattr", XS_POSIX__Termios_setattr, 0},
    {"POSIX::Termios::getispeed", XS_POSIX__Termios_getispeed, T_ISPEED},
    {"POSIX::Termios::getospeed", XS_POSIX__Termios_getispeed, T_OSPEED},
    {"POSIX::Termios::getiflag", XS_POSIX__Termios_getispeed, T_IFLAG},
    {"POSIX::Termios::getoflag", XS_POSIX__Termios_getispeed, T_OFLAG},
    {"POSIX::Termios::getcflag", XS_POSIX__Termios_getispeed, T_CFLAG},
    {"POSIX::Termios::getlflag", XS_POSIX__Termios_getispeed, T_LFLAG},
    {"POSIX::Termios::getcc", XS_POSIX__Termios_getcc, 0},
    {"POSIX::Termios::setispeed", XS_POSIX__Termios_setispeed, T_ISPEED},
    {"POSIX::Termios::setospeed", XS_POSIX__Termios_setispeed, T_OSPEED},
    {"POSIX::Termios::setiflag", XS_POSIX__Termios_setispeed, T_IFLAG},
    {"POSIX::Termios::setoflag", XS_POSIX__Termios_setispeed, T_OFLAG},
    {"POSIX::Termios::setcflag", XS_POSIX__Termios_setispeed, T_CFLAG},
    {"POSIX::Termios::setlflag", XS_POSIX__Termios_setispeed, T_LFLAG},
    {"POSIX::Termios::setcc", XS_POSIX__Termios_setcc, 0},
    {"POSIX::constant", XS_POSIX_constant, 0},
    {"POSIX::WIFSIGNALED", XS_POSIX_WEXITSTATUS, 2},
    {"POSIX::WIFSTOPPED", XS_POSIX_WEXITSTATUS, 3},
    {"POSIX::WIFEXITED", XS_POSIX_WEXITSTATUS, 1},
    {"POSIX::WEXITSTATUS", XS_POSIX_WEXITSTATUS, 0},
    {"POSIX::WTERMSIG", XS_POSIX_WEXITSTATUS, 5},
    {"POSIX::WSTOPSIG", XS_POSIX_WEXITSTATUS, 4},
    {"POSIX::isalnum", XS_POSIX_isalnum, 0},
    {"POSIX::isalpha", XS_POSIX_isalnum, 1},
    {"POSIX::iscntrl", XS_POSIX_isalnum, 2},
    {"POSIX::isdigit", XS_POSIX_isalnum, 3},
    {"POSIX::isgraph", XS_POSIX_isalnum, 4},
    {"POSIX::islower", XS_POSIX_isalnum, 5},
    {"POSIX::isprint", XS_POSIX_isalnum, 6},
    {"POSIX::ispunct", XS_POSIX_isalnum, 7},
    {"POSIX::isspace", XS_POSIX_isalnum, 8},
    {"POSIX::isupper", XS_POSIX_isalnum, 9},
    {"POSIX::isxdigit", XS_POSIX_isalnum, 10},
    {"POSIX::open", XS_POSIX_open, 0},
    {"POSIX::localeconv", XS_POSIX_localeconv, 0},
    {"POSIX::setlocale", XS_POSIX_setlocale, 0},
    {"POSIX::acos", XS_POSIX_acos, 0},
    {"POSIX::asin", XS_POSIX_acos, 1},
    {"POSIX::atan", XS_POSIX_acos, 2},
    {"POSIX::ceil", XS_POSIX_acos, 3},
    {"POSIX::cosh", XS_POSIX_acos, 4},
    {"POSIX::floor", XS_POSIX_acos, 5},
    {"POSIX::fmod", XS_POSIX_fmod, 0},
    {"POSIX::frexp", XS_POSIX_frexp, 0},
    {"POSIX::ldexp", XS_POSIX_ldexp, 0},
    {"POSIX::log10", XS_POSIX_acos, 6},
    {"POSIX::modf", XS_POSIX_modf, 0},
    {"POSIX::sinh", XS_POSIX_acos, 7},
    {"POSIX::tan", XS_POSIX_acos, 8},
    {"POSIX::tanh", XS_POSIX_acos, 9},
    {"POSIX::sigaction", XS_POSIX_sigaction, 0},
    {"POSIX::sigpending", XS_POSIX_sigpending, 0},
    {"POSIX::sigprocmask", XS_POSIX_sigprocmask, 0},
    {"POSIX::sigsuspend", XS_POSIX_sigsuspend, 0},
    {"POSIX::_exit", XS_POSIX__exit, 0},
    {"POSIX::close", XS_POSIX_close, 0},
    {"POSIX::dup", XS_POSIX_close, 1},
    {"POSIX::dup2", XS_POSIX_dup2, 0},
    {"POSIX::lseek", XS_POSIX_lseek, 0},
    {"POSIX::nice", XS_POSIX_nice, 0},
    {"POSIX::pipe", XS_POSIX_pipe, 0},
    {"POSIX::read", XS_POSIX_read, 0},
    {"POSIX::setpgid", XS_POSIX_setpgid, 0},
    {"POSIX::setsid", XS_POSIX_setsid, 0},
    {"POSIX::tcgetpgrp", XS_POSIX_tcgetpgrp, 0},
    {"POSIX::tcsetpgrp", XS_POSIX_tcsetpgrp, 0},
    {"POSIX::uname", XS_POSIX_uname, 0},
    {"POSIX::write", XS_POSIX_write, 0},
    {"POSIX::tmpnam", XS_POSIX_tmpnam, 0},
    {"POSIX::abort", XS_POSIX_abort, 0},
    {"POSIX::mblen", XS_POSIX_mblen, 0},
    {"POSIX::mbstowcs", XS_POSIX_mbstowcs, 0},
    {"POSIX::mbtowc", XS_POSIX_mbtowc, 0},
    {"POSIX::wcstombs", XS_POSIX_wcstombs, 0},
    {"POSIX::wctomb", XS_POSIX_wctomb, 0},
    {"POSIX::strcoll", XS_POSIX_strcoll, 0},
    {"POSIX::strtod", XS_POSIX_strtod, 0},
    {"POSIX::strtol", XS_POSIX_strtol, 0},
    {"POSIX::strtoul", XS_POSIX_strtol, 1},
    {"POSIX::strxfrm", XS_POSIX_strxfrm, 0},
    {"POSIX::mkfifo", XS_POSIX_mkfifo, 0},
    {"POSIX::tcdrain", XS_POSIX_tcdrain, 0},
    {"POSIX::tcflow", XS_POSIX_tcflow, 0},
    {"POSIX::tcflush", XS_POSIX_tcflow, 1},
    {"POSIX::tcsendbreak", XS_POSIX_tcflow, 2},
    {"POSIX::asctime", XS_POSIX_asctime, 0},
    {"POSIX::clock", XS_POSIX_clock, 0},
    {"POSIX::ctime", XS_POSIX_ctime, 0},
    {"POSIX::times", XS_POSIX_times, 0},
    {"POSIX::difftime", XS_POSIX_difftime, 0},
    {"POSIX::mktime", XS_POSIX_mktime, 0},
    {"POSIX::strftime", XS_POSIX_strftime, 0},
    {"POSIX::tzset", XS_POSIX_tzset, 0},
    {"POSIX::tzname", XS_POSIX_tzname, 0},
    {"POSIX::access", XS_POSIX_access, 0},
    {"POSIX::ctermid", XS_POSIX_ctermid, 0},
    {"POSIX::cuserid", XS_POSIX_cuserid, 0},
    {"POSIX::fpathconf", XS_POSIX_fpathconf, 0},
    {"POSIX::pathconf", XS_POSIX_pathconf, 0},
    {"POSIX::pause", XS_POSIX_pause, 0},
    {"POSIX::setgid", XS_POSIX_setgid, 0},
    {"POSIX::setuid", XS_POSIX_setuid, 0},
    {"POSIX::sysconf", XS_POSIX_sysconf, 0},
    {"POSIX::ttyname", XS_POSIX_ttyname, 0},
    {"POSIX::getcwd", XS_POSIX_getcwd, 0},
    {"POSIX::lchown", XS_POSIX_lchown, 0},
};
// Adding or removing a row means changing this number as well, so an accidental loss of a row
// stops the build.
static_assert(sizeof S_subs / sizeof S_subs[0] == 116, "116 native subs");

extern "C" void boot_POSIX(CV *) {
  dXSARGS;
  // Checked before anything is registered, so a mismatch between the script part and this native
  // part leaves no subs behind.
  XS_VERSION_CHECK("1.19");
  // Quon_newXS returns the new sub, and the alias is stored in it straight away, before a script
  // can call it.
  for (const NativeSub &sub : S_subs) CvXSUBANY(Quon_newXS(sub.name, sub.entry, S_file)).any_i32 = sub.alias;
  static const XsProxyTables tables = {xsc_iv, xsc_nv, xsc_uv, nullptr, xsc_yes, xsc_missing};
  // The table constants go in first, and the symbol table this returns is where the computed ones
  // are added.
  S_install_computed(xsconst_install("POSIX", tables));
  // Raised only after all subs and constants are in place.
  ++QN_sub_generation;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
