// Run functions of the time operators (time, times, localtime, gmtime,
// alarm, sleep) and the calendar behind localtime and gmtime.
//
// The calendar works for any year a time value can reach, not only for the
// years the system's 32-bit window of seconds covers (1901 to 2038). UTC
// dates are computed here; a local date outside the window borrows the
// time-zone rules of a year between 2010 and 2037 that starts on the same
// weekday and has the same leap status.
#include <unistd.h>

#include <cmath>
#include <climits>
#include <ctime>

#include "quon.h"
#include "value/svprintf.h"

// ---- The calendar ----

// A broken-down time in the field order of the system's record. The year
// (years since 1900) is 64-bit so that the whole accepted range of times,
// down to the year -2147483648, has its true year.
struct TM64 {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;  // 1..31
  int tm_mon;   // 0..11
  I64 tm_year;
  int tm_wday;  // 0 = Sunday
  int tm_yday;  // 0..365
  int tm_isdst;
};

static const int length_of_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

static const int julian_days_by_month[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

static const int length_of_year[2] = {365, 366};

static constexpr I64 years_per_gregorian_cycle = 400;
static constexpr NV days_in_gregorian_cycle = 146097.0;

// Years 2010..2037 indexed by their position in the 28-year cycle.
static const int safe_years[28] = {
    2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029,
    2030, 2031, 2032, 2033, 2034, 2035, 2036, 2037, 2010, 2011, 2012, 2013, 2014, 2015,
};

// Days from the epoch to 2008-01-01, where the walk over years may start.
static constexpr NV S_SHORTCUT_DAYS = 13879.0;
static constexpr I64 S_SHORTCUT_YEAR = 108;

// The times whose dates have a year that fits 32 bits.
static constexpr NV S_TIME_MIN = -67768100567755200.0;
static constexpr NV S_TIME_MAX = 67767976233316800.0;

static const char *const S_day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const S_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Leap status of a year given as years since 1900.
static int S_is_leap(I64 tm_year) {
  const I64 y = tm_year + 1900;
  return (y % 400 == 0 || (y % 4 == 0 && y % 100 != 0)) ? 1 : 0;
}

static bool S_is_exception_century(I64 year) { return year % 100 == 0 && year % 400 != 0; }

static I64 S_cycle_offset(I64 year) {
  I64 d = year - 2000;
  if (year > 2000) d -= 1;
  return (d / 100 - d / 400) * 16;
}

static int S_safe_year(I64 year) {
  I64 c = year + S_cycle_offset(year);
  if (S_is_exception_century(year)) c += 11;
  if (S_is_exception_century(year - 1)) c += 17;
  I64 r = c % 28;
  if (r < 0) r += 28;
  return safe_years[r];
}

static NV S_timegm64(const TM64 *date) {
  NV days = 0;
  if (date->tm_year > 70) {
    for (I64 y = 70; y < date->tm_year; ++y) days += length_of_year[S_is_leap(y)];
  } else if (date->tm_year < 70) {
    for (I64 y = 69; y >= date->tm_year; --y) days -= length_of_year[S_is_leap(y)];
  }
  days += julian_days_by_month[S_is_leap(date->tm_year)][date->tm_mon];
  days += date->tm_mday - 1;
  return days * 60.0 * 60.0 * 24.0 + date->tm_hour * 3600 + date->tm_min * 60 + date->tm_sec;
}

// Division that truncates toward zero, as the calendar's fields need.
static NV S_div_toward_zero(NV t, NV by) { return t >= 0 ? floor(t / by) : ceil(t / by); }

static TM64 *S_gmtime64_r(const NV *in, TM64 *p) {
  NV t = *in;
  p->tm_isdst = 0;
  int sec = (int)fmod(t, 60.0);
  t = S_div_toward_zero(t, 60.0);
  int min = (int)fmod(t, 60.0);
  t = S_div_toward_zero(t, 60.0);
  int hour = (int)fmod(t, 24.0);
  NV days = S_div_toward_zero(t, 24.0);
  if (sec < 0) {
    min -= 1;
    sec += 60;
  }
  if (min < 0) {
    hour -= 1;
    min += 60;
  }
  if (hour < 0) {
    days -= 1.0;
    hour += 24;
  }
  int wday = (int)fmod(days + 4.0, 7.0);  // 1970-01-01 was a Thursday
  if (wday < 0) wday += 7;

  NV m = days;
  I64 year = 70;
  if (m >= S_SHORTCUT_DAYS) {
    year = S_SHORTCUT_YEAR;
    m -= S_SHORTCUT_DAYS;
  }
  int mon, leap;
  if (m >= 0) {
    const I64 cycles = (I64)floor(m / days_in_gregorian_cycle);
    if (cycles) {
      year += cycles * years_per_gregorian_cycle;
      m -= (NV)cycles * days_in_gregorian_cycle;
    }
    for (leap = S_is_leap(year); m >= length_of_year[leap]; leap = S_is_leap(year)) {
      m -= length_of_year[leap];
      ++year;
    }
    mon = 0;
    while (m >= length_of_month[leap][mon]) m -= length_of_month[leap][mon++];
  } else {
    --year;
    const I64 cycles = (I64)ceil(m / days_in_gregorian_cycle + 1.0);
    if (cycles) {
      year += cycles * years_per_gregorian_cycle;
      m -= (NV)cycles * days_in_gregorian_cycle;
    }
    for (leap = S_is_leap(year); m < -length_of_year[leap]; leap = S_is_leap(year)) {
      m += length_of_year[leap];
      --year;
    }
    mon = 11;
    while (m < -length_of_month[leap][mon]) m += length_of_month[leap][mon--];
    m += length_of_month[leap][mon];
  }
  p->tm_year = year;
  p->tm_mday = (int)m + 1;
  p->tm_yday = julian_days_by_month[leap][mon] + (int)m;
  p->tm_mon = mon;
  p->tm_sec = sec;
  p->tm_min = min;
  p->tm_hour = hour;
  p->tm_wday = wday;
  return p;
}

static void S_copy_little_tm_to_big_TM(const struct tm *src, TM64 *dest) {
  if (!src) {
    *dest = TM64{};
    return;
  }
  dest->tm_sec = src->tm_sec;
  dest->tm_min = src->tm_min;
  dest->tm_hour = src->tm_hour;
  dest->tm_mday = src->tm_mday;
  dest->tm_mon = src->tm_mon;
  dest->tm_year = src->tm_year;
  dest->tm_wday = src->tm_wday;
  dest->tm_yday = src->tm_yday;
  dest->tm_isdst = src->tm_isdst;
}

// The system's local time of a time inside the 32-bit window.
static TM64 *S_localtime_r(I32 when, TM64 *p) {
  const time_t t = when;
  struct tm local;
  const struct tm *got = localtime_r(&t, &local);
  S_copy_little_tm_to_big_TM(got, p);
  return got ? p : nullptr;
}

static TM64 *S_localtime64_r(const NV *t, TM64 *p) {
  if (*t >= -2147483648.0 && *t <= 2147483647.0) {
    S_localtime_r((I32)*t, p);
    return p;
  }
  TM64 g;
  S_gmtime64_r(t, &g);
  const I64 y0 = g.tm_year;
  if (g.tm_year < 70 || g.tm_year > 137) g.tm_year = S_safe_year(y0 + 1900) - 1900;
  if (!S_localtime_r((I32)S_timegm64(&g), p)) return nullptr;
  p->tm_year = y0;
  // The local date may lie in the year before or after the UTC one.
  const int drift = p->tm_mon - g.tm_mon;
  if (drift == 11) p->tm_year -= 1;
  if (drift == -11) p->tm_year += 1;
  if (!S_is_leap(p->tm_year) && p->tm_yday == 365) p->tm_yday = 364;
  return p;
}

// ---- Run functions ----

static int S_maxarg(void) { return QN_op->op_private & 15; }

static SV *S_target(void) {
  return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal();
}

static NV S_number_of(SV *sv) { return SvNOK(sv) ? SvNVX(sv) : Quon_sv_2nv(sv); }

static IV S_int_of(SV *sv) { return SvIV(sv); }

// Writes an integer into the op's target and leaves it in *slot.
static OP *S_int_at(SV **slot, IV value) {
  SV *const targ = S_target();
  Quon_sv_setiv_mg(targ, value);
  *slot = targ;
  QN_stack_sp = slot;
  return QN_op->op_next;
}

// The date of a time, or NULL after the warning that says why there is
// none.
static TM64 *S_date_of(NV when, bool local, TM64 *date) {
  const char *const name = local ? "localtime" : "gmtime";
  const U32 cat = packWARN(WARNCAT_15);
  // A NaN has no date.
  if (std::isnan(when)) {
    Quon_ck_warner(cat, "%s(%.0f) too large", name, when);
    return nullptr;
  }
  if (when < S_TIME_MIN) {
    Quon_ck_warner(cat, "%s(%.0f) too small", name, when);
    return nullptr;
  }
  if (when > S_TIME_MAX) {
    Quon_ck_warner(cat, "%s(%.0f) too large", name, when);
    return nullptr;
  }
  TM64 *const got = local ? S_localtime64_r(&when, date) : S_gmtime64_r(&when, date);
  if (!got) Quon_ck_warner(cat, "%s(%.0f) failed", name, when);
  return got;
}

static SV **S_push_fields(SV **sp, const TM64 *d) {
  sp = stack_extend(sp, 9);
  *++sp = sv_2mortal(Quon_newSViv(d->tm_sec));
  *++sp = sv_2mortal(Quon_newSViv(d->tm_min));
  *++sp = sv_2mortal(Quon_newSViv(d->tm_hour));
  *++sp = sv_2mortal(Quon_newSViv(d->tm_mday));
  *++sp = sv_2mortal(Quon_newSViv(d->tm_mon));
  *++sp = sv_2mortal(Quon_newSVnv((NV)d->tm_year));
  *++sp = sv_2mortal(Quon_newSViv(d->tm_wday));
  *++sp = sv_2mortal(Quon_newSViv(d->tm_yday));
  *++sp = sv_2mortal(Quon_newSViv(d->tm_isdst));
  return sp;
}

static SV *S_date_string(const TM64 *d) {
  return sv_2mortal(Quon_newSVpvf("%s %s %2d %02d:%02d:%02d %.0f", S_day_names[d->tm_wday], S_month_names[d->tm_mon],
                                  d->tm_mday, d->tm_hour, d->tm_min, d->tm_sec, (NV)d->tm_year + 1900.0));
}

extern "C" OP *Quon_pp_gmtime(void) {
  SV **sp = QN_stack_sp;
  const bool local = QN_op->op_type == OP_LOCALTIME;
  NV when;
  if (S_maxarg() == 0)
    when = (NV)time(nullptr);
  else
    when = floor(S_number_of(*sp--));
  QN_stack_sp = sp;
  TM64 date;
  const TM64 *const got = S_date_of(when, local, &date);
  sp = QN_stack_sp;
  if (op_value_context() == G_ARRAY) {
    if (got) sp = S_push_fields(sp, got);
  } else {
    sp = stack_extend(sp, 1);
    *++sp = got ? S_date_string(got) : &QN_sv_undef;
  }
  QN_stack_sp = sp;
  return QN_op->op_next;
}

extern "C" OP *Quon_pp_time(void) {
  SV **const sp = stack_extend(QN_stack_sp, 1);
  return S_int_at(sp + 1, (IV)time(nullptr));
}

extern "C" OP *Quon_pp_tms(void) {
  SV **sp = stack_extend(QN_stack_sp, 4);
  (void)times(&QN_timesbuf);
  const NV tick = (NV)QN_clocktick;
  *++sp = sv_2mortal(Quon_newSVnv((NV)QN_timesbuf.tms_utime / tick));
  if (op_value_context() == G_ARRAY) {
    *++sp = sv_2mortal(Quon_newSVnv((NV)QN_timesbuf.tms_stime / tick));
    *++sp = sv_2mortal(Quon_newSVnv((NV)QN_timesbuf.tms_cutime / tick));
    *++sp = sv_2mortal(Quon_newSVnv((NV)QN_timesbuf.tms_cstime / tick));
  }
  QN_stack_sp = sp;
  return QN_op->op_next;
}

// Seconds for alarm() and sleep(), which count in an unsigned int: a count
// past it is the longest they can wait (cut down, 2**32 would be 0, which
// for alarm cancels the alarm and for sleep does not wait at all).
static unsigned int S_seconds(IV secs) {
  return secs > (IV)UINT_MAX ? UINT_MAX : (unsigned int)secs;
}

extern "C" OP *Quon_pp_alarm(void) {
  SV **sp = QN_stack_sp;
  const IV secs = S_maxarg() ? S_int_of(*sp--) : 0;
  const int left = (int)alarm(S_seconds(secs));
  sp = stack_extend(sp, 1);
  if (left < 0) {
    *++sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return QN_op->op_next;
  }
  return S_int_at(sp + 1, left);
}

extern "C" OP *Quon_pp_sleep(void) {
  SV **sp = QN_stack_sp;
  const time_t start = time(nullptr);
  if (S_maxarg()) {
    const IV secs = S_int_of(*sp--);
    QN_stack_sp = sp;
    sleep(S_seconds(secs));
  } else {
    pause();
  }
  sp = stack_extend(sp, 1);
  return S_int_at(sp + 1, (IV)(time(nullptr) - start));
}
