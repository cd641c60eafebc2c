// Time::Zeptim: floating-point time of day, microsecond and nanosecond
// sleeps, alarms and interval timers in fractions of a second, the POSIX
// clocks, processor time, and a stat whose time stamps keep their
// nanoseconds. It also publishes two time functions for other modules in
// the module-global hash.
#include <climits>
#include <cmath>

#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "quon.h"
#include "xsub.h"
#include "xsconst_tables.h"

// ---- Static helpers ----

static NV S_tv_seconds(const struct timeval &tv) { return (NV)tv.tv_sec + (NV)tv.tv_usec * 0.000001; }

// A floating count of microseconds as a timer value, truncated toward
// zero; out-of-range values are clamped rather than left undefined.
static IV S_nv_iv(NV nv) {
  if (nv != nv) return 0;
  if (nv >= 9.2e18) return IV_MAX;
  if (nv <= -9.2e18) return IV_MIN;
  return (IV)nv;
}

// ---- Published functions and exported entry points ----

// The time of day in seconds, or -1.0 when the clock cannot be read.
static NV myNVtime(void) {
  struct timeval tv;
  return gettimeofday(&tv, nullptr) == 0 ? S_tv_seconds(tv) : -1.0;
}

// Fills ret with the seconds and microseconds of the time of day; the
// clock read's status. (Two words wide enough for a 64-bit time.)
static int myU2time(UV *ret) {
  struct timeval tv;
  const int status = gettimeofday(&tv, nullptr);
  ret[0] = (UV)tv.tv_sec;
  ret[1] = (UV)tv.tv_usec;
  return status;
}

// Sets the real-time interval timer to usec, repeating every uinterval
// microseconds, without reading the previous setting.
static int zpt_ualarm_itimero(struct itimerval *itv, IV usec, IV uinterval) {
  itv->it_value.tv_sec = usec / 1000000;
  itv->it_value.tv_usec = usec % 1000000;
  itv->it_interval.tv_sec = uinterval / 1000000;
  itv->it_interval.tv_usec = uinterval % 1000000;
  return setitimer(ITIMER_REAL, itv, nullptr);
}

extern "C" int zpt_ualarm_itimer(int usec, int uinterval) {
  struct itimerval itv;
  return zpt_ualarm_itimero(&itv, usec, uinterval);
}

extern "C" int zpt_ualarm(int usec, int uinterval) { return zpt_ualarm_itimer(usec, uinterval); }

// Sets the real-time timer and gives the time that was left on the
// previous one, in microseconds, as the system's own alarm calls do; -1
// when the timer cannot be set.
static IV S_set_real_timer(IV usec, IV uinterval) {
  struct itimerval itv, old;
  itv.it_value.tv_sec = usec / 1000000;
  itv.it_value.tv_usec = usec % 1000000;
  itv.it_interval.tv_sec = uinterval / 1000000;
  itv.it_interval.tv_usec = uinterval % 1000000;
  if (setitimer(ITIMER_REAL, &itv, &old) != 0) return -1;
  return (IV)old.it_value.tv_sec * 1000000 + (IV)old.it_value.tv_usec;
}

// ---- Native subs ----

static int S_constant(const char *name, STRLEN len, IV *value) {
  return xsconst_lookup(xsc_lookup, xsc_lookup_count, name, len, value);
}

extern "C" void XS_Time__Zeptim_constant(CV *cv) { xsconst_lookup_answer(cv, "Time::Zeptim", S_constant); }

// sleep() takes an unsigned count of seconds: a longer (or infinite)
// request goes in pieces, and a signal that cuts a piece short ends the
// whole sleep. False when it was cut short.
static bool S_sleep_seconds(NV seconds) {
  while (seconds >= 1) {
    const unsigned piece = seconds > (NV)UINT_MAX ? UINT_MAX : (unsigned)seconds;
    if (sleep(piece) != 0) return false;
    seconds -= piece;
  }
  return true;
}

extern "C" void XS_Time__Zeptim_usleep(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "useconds");
  NV us = SvNV(ST(0));
  struct timeval start, end;
  gettimeofday(&start, nullptr);
  if (us > 1000000) {
    const NV s = std::floor(us / 1000000);
    const bool whole = S_sleep_seconds(s);
    us = whole && std::isfinite(us) ? us - s * 1000000 : 0;
  } else if (!(us >= 0)) {
    Quon_croak("Time::Zeptim::usleep(%g): negative time not invented yet", us);
  }
  usleep((useconds_t)(U32)us);
  gettimeofday(&end, nullptr);
  XSRETURN_TARG_NV(1000000.0 * (NV)(end.tv_sec - start.tv_sec) + (NV)(end.tv_usec - start.tv_usec));
}

extern "C" void XS_Time__Zeptim_nanosleep(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "nsec");
  const NV ns = SvNV(ST(0));
  if (ns < 0) Quon_croak("Time::Zeptim::nanosleep(%g): negative time not invented yet", ns);
  struct timespec request, rest;
  request.tv_sec = (time_t)S_nv_iv(ns / 1e9);
  request.tv_nsec = (long)S_nv_iv(ns - (NV)request.tv_sec * 1e9);
  if (nanosleep(&request, &rest) == 0) XSRETURN_TARG_NV(ns);
  time_t sec = request.tv_sec - rest.tv_sec;
  long nsec = request.tv_nsec - rest.tv_nsec;
  if (nsec < 0) {
    sec -= 1;
    nsec += 1000000000;
  }
  XSRETURN_TARG_NV((NV)sec * 1e9 + (NV)nsec);
}

extern "C" void XS_Time__Zeptim_sleep(CV *) {
  dXSARGS;
  struct timeval start, end;
  gettimeofday(&start, nullptr);
  if (items == 0) {
    pause();
  } else {
    const NV seconds = SvNV(ST(0));
    if (!(seconds >= 0)) Quon_croak("Time::Zeptim::sleep(%g): negative time not invented yet", seconds);
    const NV whole = std::floor(seconds);
    const UV us = std::isfinite(seconds) ? (UV)((seconds - whole) * 1000000) : 0;
    if ((IV)us < 0)
      Quon_croak("Time::Zeptim::sleep(%g): internal error: useconds < 0 (unsigned %lu signed %ld)", seconds,
                 (unsigned long)us, (long)us);
    if (S_sleep_seconds(whole)) usleep((useconds_t)us);
  }
  gettimeofday(&end, nullptr);
  XSRETURN_TARG_NV((NV)(end.tv_sec - start.tv_sec) + 0.000001 * (NV)(end.tv_usec - start.tv_usec));
}

extern "C" void XS_Time__Zeptim_ualarm(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "useconds, uinterval=0");
  const IV us = SvIV(ST(0));
  const IV interval = items > 1 ? SvIV(ST(1)) : 0;
  if (us < 0 || interval < 0)
    Quon_croak("Time::Zeptim::ualarm(%d, %d): negative time not invented yet", (int)us, (int)interval);
  SV *const t = Quon_xs_target();
  Quon_sv_setiv(t, S_set_real_timer(us, interval));
  SvSETMAGIC(t);
  ST(0) = t;
  XSRETURN(1);
}

extern "C" void XS_Time__Zeptim_alarm(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "seconds, interval=0");
  const NV seconds = SvNV(ST(0));
  const NV interval = items > 1 ? SvNV(ST(1)) : 0;
  if (seconds < 0 || interval < 0)
    Quon_croak("Time::Zeptim::alarm(%g, %g): negative time not invented yet", seconds, interval);
  const IV left = S_set_real_timer(S_nv_iv(seconds * 1000000), S_nv_iv(interval * 1000000));
  XSRETURN_TARG_NV(left < 0 ? -1.0 : (NV)left / 1000000.0);
}

extern "C" void XS_Time__Zeptim_gettimeofday(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) XSRETURN_EMPTY;
  if (!xs_want_list()) XSRETURN_TARG_NV((NV)tv.tv_sec + (NV)tv.tv_usec / 1000000.0);
  XS_RESERVE(2);
  ST(0) = Quon_sv_2mortal(Quon_newSViv((IV)tv.tv_sec));
  ST(1) = Quon_sv_2mortal(Quon_newSViv((IV)tv.tv_usec));
  XSRETURN(2);
}

extern "C" void XS_Time__Zeptim_time(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  XSRETURN_TARG_NV(myNVtime());
}

// The value of a timer, and its interval in list context.
#define RETURN_TIMER(itv)                                                     \
  do {                                                                        \
    const bool list_ = xs_want_list();                                         \
    XS_RESERVE(2);                                                            \
    ST(0) = Quon_sv_2mortal(Quon_newSVnv(S_tv_seconds((itv).it_value)));      \
    if (!list_) XSRETURN(1);                                                  \
    ST(1) = Quon_sv_2mortal(Quon_newSVnv(S_tv_seconds((itv).it_interval)));   \
    XSRETURN(2);                                                              \
  } while (0)

static void S_set_timeval(struct timeval *tv, NV seconds) {
  tv->tv_sec = (time_t)S_nv_iv(seconds);
  tv->tv_usec = (suseconds_t)S_nv_iv((seconds - (NV)tv->tv_sec) * 1000000);
}

extern "C" void XS_Time__Zeptim_setitimer(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "which, seconds, interval = 0");
  const IV which = SvIV(ST(0));
  const NV seconds = SvNV(ST(1));
  const NV interval = items > 2 ? SvNV(ST(2)) : 0;
  if (seconds < 0 || interval < 0)
    Quon_croak("Time::Zeptim::setitimer(%ld, %g, %g): negative time not invented yet", (long)which, seconds,
               interval);
  struct itimerval itv, old;
  S_set_timeval(&itv.it_value, seconds);
  S_set_timeval(&itv.it_interval, interval);
  if (setitimer((int)which, &itv, &old) != 0) XSRETURN_EMPTY;
  RETURN_TIMER(old);
}

extern "C" void XS_Time__Zeptim_getitimer(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "which");
  struct itimerval itv;
  if (getitimer((int)SvIV(ST(0)), &itv) != 0) XSRETURN_EMPTY;
  RETURN_TIMER(itv);
}

// clock_gettime (alias 0) and clock_getres (alias 1) of a clock.
extern "C" void XS_Time__Zeptim_clock_gettime(CV *cv) {
  dXSARGS;
  if (items > 1) Quon_croak_xs_usage(cv, "clock_id = CLOCK_REALTIME");
  const clockid_t id = items ? (clockid_t)SvIV(ST(0)) : CLOCK_REALTIME;
  struct timespec ts;
  const int rc = CvXSUBANY(cv).any_i32 ? clock_getres(id, &ts) : clock_gettime(id, &ts);
  XSRETURN_TARG_NV(rc == 0 ? (NV)ts.tv_sec + (NV)ts.tv_nsec / 1e9 : -1.0);
}

extern "C" void XS_Time__Zeptim_clock_nanosleep(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  Quon_croak("Time::Zeptim::clock_nanosleep(): unimplemented in this platform");
}

extern "C" void XS_Time__Zeptim_clock(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  const clock_t ticks = clock();
  XSRETURN_TARG_NV(ticks == (clock_t)-1 ? -1.0 : (NV)ticks / (NV)CLOCKS_PER_SEC);
}

// The nanosecond parts of the access, modification and change times of
// the core's last stat.
static void zpstatns(long ns[3]) {
  ns[0] = QN_statcache.st_atim.tv_nsec;
  ns[1] = QN_statcache.st_mtim.tv_nsec;
  ns[2] = QN_statcache.st_ctim.tv_nsec;
}

// The core's stat of the argument (of $_ unless there is exactly one),
// with sub-second time stamps.
extern "C" void XS_Time__Zeptim_stat(CV *) {
  dXSARGS;
  SV *const what = Quon_sv_mortalcopy(items == 1 ? ST(0) : GvSVn(QN_defgv));
  sp = QN_stack_base + ax - 1;
  PUSHMARK(sp);
  XPUSHs(what);
  QN_stack_sp = sp;
  QN_laststatval = -1;
  // The stat run function reads its op; it gets one of its own, in list
  // context, instead of this call's.
  OP stat_op;
  memset(&stat_op, 0, sizeof stat_op);
  stat_op.op_type = OP_STAT;
  stat_op.op_flags = OPf_WANT_LIST;
  OP *const saved_op = QN_op;
  ENTER;
  SAVEVPTR(QN_op);
  QN_op = &stat_op;
  QN_ppaddr[OP_STAT]();
  LEAVE;
  QN_op = saved_op;
  sp = QN_stack_sp;
  SV **const first = QN_stack_base + ax;
  const I32 count = (I32)(sp - first + 1);
  if (QN_laststatval != 0 || count != 13) XSRETURN_EMPTY;
  long ns[3];
  zpstatns(ns);
  for (int i = 0; i < 3; ++i) {
    if (ns[i] == 0) continue;
    const UV secs = SvUV(first[8 + i]);
    first[8 + i] = Quon_sv_2mortal(Quon_newSVnv((NV)secs + 1e-9 * (NV)ns[i]));
  }
  XSRETURN(13);
}

// ---- Boot ----

extern "C" void boot_Time__Zeptim(CV *) {
  dXSARGS;
  static const char file[] = "Zeptim";
  XS_VERSION_CHECK("1.9719");
  Quon_newXS_flags("Time::Zeptim::constant", XS_Time__Zeptim_constant, file, "$", 0);
  Quon_newXS_flags("Time::Zeptim::usleep", XS_Time__Zeptim_usleep, file, "$", 0);
  Quon_newXS_flags("Time::Zeptim::nanosleep", XS_Time__Zeptim_nanosleep, file, "$", 0);
  Quon_newXS_flags("Time::Zeptim::sleep", XS_Time__Zeptim_sleep, file, ";@", 0);
  Quon_newXS_flags("Time::Zeptim::ualarm", XS_Time__Zeptim_ualarm, file, "$;$", 0);
  Quon_newXS_flags("Time::Zeptim::alarm", XS_Time__Zeptim_alarm, file, "$;$", 0);
  Quon_newXS_flags("Time::Zeptim::gettimeofday", XS_Time__Zeptim_gettimeofday, file, "", 0);
  Quon_newXS_flags("Time::Zeptim::time", XS_Time__Zeptim_time, file, "", 0);
  Quon_newXS_flags("Time::Zeptim::setitimer", XS_Time__Zeptim_setitimer, file, "$$;$", 0);
  Quon_newXS_flags("Time::Zeptim::getitimer", XS_Time__Zeptim_getitimer, file, "$", 0);
  Quon_newXS_flags("Time::Zeptim::clock_gettime", XS_Time__Zeptim_clock_gettime, file, ";$", 0);
  CvXSUBANY(Quon_newXS_flags("Time::Zeptim::clock_getres", XS_Time__Zeptim_clock_gettime, file, ";$", 0)).any_i32 = 1;
  Quon_newXS_flags("Time::Zeptim::clock_nanosleep", XS_Time__Zeptim_clock_nanosleep, file, "", 0);
  Quon_newXS_flags("Time::Zeptim::clock", XS_Time__Zeptim_clock, file, "", 0);
  Quon_newXS_flags("Time::Zeptim::stat", XS_Time__Zeptim_stat, file, ";$", 0);
  Quon_hv_common_key_len(QN_modglobal, "Time::NVtime", 12, HVACT_STORE | HVACT_SLOT,
                         Quon_newSViv(PTR2IV(myNVtime)), 0);
  Quon_hv_common_key_len(QN_modglobal, "Time::U2time", 12, HVACT_STORE | HVACT_SLOT,
                         Quon_newSViv(PTR2IV(myU2time)), 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
