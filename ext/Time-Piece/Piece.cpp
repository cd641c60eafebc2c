// Time::Piece: the native half of the broken-down time class: formatting
// with the platform's strftime, parsing with its strptime, normalising a
// broken-down time without any time zone, and re-reading the time zone.
#include <string.h>
#include <time.h>

#include "quon.h"
#include "xsub.h"

// ---- Static helpers ----

// Normalises *tm in place with no time zone: out-of-range seconds,
// minutes, hours, days and months carry into the larger units (a leap
// second of 60 stays), and the day of the year and of the week are
// recomputed; isdst is left alone. This is the core's normaliser, told
// that the day of the week is unknown so that it is always recomputed.
static void my_mini_mktime(struct tm *tm) {
  tm->tm_wday = -1;
  Quon_mini_mktime(tm);
}

// The broken-down time of epoch second 0 in UTC.
static void S_epoch_tm(struct tm *tm) {
  memset(tm, 0, sizeof *tm);
  Quon_init_tm(tm);
  tm->tm_mday = 1;
  tm->tm_year = 70;
  tm->tm_wday = 4;
}

// The 11 values of a broken-down time: its first eight fields and three
// zeros for the script half's isdst, epoch and local-time slots.
static void S_return_fields(I32 ax, const struct tm &tm) {
  SV **sp = QN_stack_base + ax - 1;
  EXTEND(sp, 11);
  const int fields[] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_wday, tm.tm_yday};
  for (const int f : fields) PUSHs(Quon_sv_2mortal(Quon_newSViv(f)));
  for (int i = 0; i < 3; ++i) PUSHs(Quon_sv_2mortal(Quon_newSViv(0)));
  QN_stack_sp = sp;
}

// The formatted text, or null when the format yields nothing even in a
// buffer a hundred times its length (an empty format gives "").
static SV *S_format(const char *fmt, const struct tm &tm) {
  const size_t fmtlen = strlen(fmt);
  char small[128];
  const size_t n = strftime(small, sizeof small, fmt, &tm);
  if (n > 0 || fmtlen == 0) return Quon_newSVpvn(small, n);
  size_t size = fmtlen + 128;
  char *buf = nullptr;
  for (;;) {
    Safefree(buf);
    Newx(buf, size, char);
    const size_t len = strftime(buf, size, fmt, &tm);
    if (len > 0 && len < size) {
      SV *const text = Quon_newSVpvn(buf, len);
      Safefree(buf);
      return text;
    }
    if (size > 100 * fmtlen) break;
    size *= 2;
  }
  Safefree(buf);
  return Quon_newSVpvn("", 0);
}

// ---- Native subs ----

extern "C" void XS_Time__Piece__strftime(CV *cv) {
  dXSARGS;
  if (items < 7 || items > 10)
    Quon_croak_xs_usage(cv, "fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1");
  const char *const fmt = SvPV_nolen(ST(0));
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  Quon_init_tm(&tm);
  int f[9] = {0, 0, 0, 0, 0, 0, -1, -1, -1};
  for (I32 i = 1; i < items; ++i) f[i - 1] = (int)SvIV(ST(i));
  tm.tm_sec = f[0];
  tm.tm_min = f[1];
  tm.tm_hour = f[2];
  tm.tm_mday = f[3];
  tm.tm_mon = f[4];
  tm.tm_year = f[5];
  tm.tm_wday = f[6];
  tm.tm_yday = f[7];
  tm.tm_isdst = f[8];
  my_mini_mktime(&tm);
  ST(0) = Quon_sv_2mortal(S_format(fmt, tm));
  XSRETURN(1);
}

extern "C" void XS_Time__Piece__tzset(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  tzset();
  XSRETURN_EMPTY;
}

extern "C" void XS_Time__Piece__strptime(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "string, format");
  const char *const string = SvPV_nolen(ST(0));
  const char *const format = SvPV_nolen(ST(1));
  struct tm tm;
  S_epoch_tm(&tm);
  const char *const rest = strptime(string, format, &tm);
  if (!rest) Quon_croak("Error parsing time");
  if (*rest) Quon_warn("garbage at end of string in strptime: %s", rest);
  my_mini_mktime(&tm);
  S_return_fields(ax, tm);
}

extern "C" void XS_Time__Piece__mini_mktime(CV *cv) {
  dXSARGS;
  if (items != 6) Quon_croak_xs_usage(cv, "sec, min, hour, mday, mon, year");
  struct tm tm;
  S_epoch_tm(&tm);
  tm.tm_sec = (int)SvIV(ST(0));
  tm.tm_min = (int)SvIV(ST(1));
  tm.tm_hour = (int)SvIV(ST(2));
  tm.tm_mday = (int)SvIV(ST(3));
  tm.tm_mon = (int)SvIV(ST(4));
  tm.tm_year = (int)SvIV(ST(5));
  my_mini_mktime(&tm);
  S_return_fields(ax, tm);
}

// ---- Boot ----

extern "C" void boot_Time__Piece(CV *) {
  dXSARGS;
  static const char file[] = "Piece";
  XS_VERSION_CHECK("1.15_01");
  Quon_newXS_flags("Time::Piece::_strftime", XS_Time__Piece__strftime, file, "$$$$$$$;$$$", 0);
  Quon_newXS_flags("Time::Piece::_tzset", XS_Time__Piece__tzset, file, "", 0);
  Quon_newXS_flags("Time::Piece::_strptime", XS_Time__Piece__strptime, file, "$$", 0);
  Quon_newXS_flags("Time::Piece::_mini_mktime", XS_Time__Piece__mini_mktime, file, "$$$$$$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
