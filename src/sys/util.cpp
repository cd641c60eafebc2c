// Small runtime services: calendar normalisation, strftime into a growing
// buffer, seeds, the Unicode switch parser, bounded snprintf, the warning
// about I/O on an unsuitable handle, $DB::sub, and table accessors.
#include "quon.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

// ---- Calendar normalisation ----
//
// Day numbers count days in a calendar whose years begin on March 1st, so
// that the leap day is the last day of a year. All divisions truncate
// toward zero; intermediate sums are 64-bit so that absurd field values
// cannot overflow.

static const IV DAYS_PER_YEAR = 365;
static const IV DAYS_PER_QYEAR = 4 * DAYS_PER_YEAR + 1;      // 1461
static const IV DAYS_PER_CENT = 25 * DAYS_PER_QYEAR - 1;     // 36524
static const IV DAYS_PER_QCENT = 4 * DAYS_PER_CENT + 1;      // 146097
static const IV MONTH_TO_DAYS_NUM = 153;                     // month x 153 / 5
static const IV MONTH_TO_DAYS_DEN = 5;
static const IV YEAR_ADJUST = 4 * MONTH_TO_DAYS_NUM / MONTH_TO_DAYS_DEN + 1;  // 123
static const IV SECS_PER_DAY = 86400;
static const IV SECS_PER_HOUR = 3600;
static const IV WEEKDAY_BIAS = 6;

static inline IV S_days_before_year(IV year) { return DAYS_PER_YEAR * year + year / 4 - year / 100 + year / 400; }

// The day number of the record's date, with March-based months.
static IV S_day_number(const struct tm *ptm) {
  IV year = (IV)ptm->tm_year + 1900;
  IV month = ptm->tm_mon;
  IV mday = ptm->tm_mday;
  IV extra = 0;
  // A day of year with no day and month given decides the date.
  if (ptm->tm_yday >= 0 && mday <= 0 && month <= 0) {
    month = 0;
    mday = 0;
    extra = (IV)ptm->tm_yday + 1;
  }
  if (month >= 2) {
    month += 2;
  } else {
    month += 14;
    --year;
  }
  return S_days_before_year(year) + month * MONTH_TO_DAYS_NUM / MONTH_TO_DAYS_DEN + mday + extra;
}

// Moves whole days of the time fields into the day number and leaves
// hours, minutes and seconds in range. A seconds field of 0 to 60 (a leap
// second) stays where it is.
static IV S_normalise_clock(struct tm *ptm, IV day) {
  IV secs = 0;
  if ((unsigned)ptm->tm_sec > 60) {
    secs = ptm->tm_sec;
    ptm->tm_sec = 0;
  }
  secs += 60 * (IV)ptm->tm_min + SECS_PER_HOUR * (IV)ptm->tm_hour;
  if (secs < 0) {
    const IV whole = secs / SECS_PER_DAY;
    day += whole;
    secs -= whole * SECS_PER_DAY;
    if (secs < 0) {
      --day;
      secs += SECS_PER_DAY;
    }
  } else if (secs >= SECS_PER_DAY) {
    day += secs / SECS_PER_DAY;
    secs %= SECS_PER_DAY;
  }
  ptm->tm_hour = (int)(secs / SECS_PER_HOUR);
  secs %= SECS_PER_HOUR;
  ptm->tm_min = (int)(secs / 60);
  ptm->tm_sec += (int)(secs % 60);
  return day;
}

extern "C" void Quon_mini_mktime(struct tm *ptm) {
  const IV day = S_normalise_clock(ptm, S_day_number(ptm));
  IV rest = day - YEAR_ADJUST;
  IV year = 400 * (rest / DAYS_PER_QCENT);
  rest %= DAYS_PER_QCENT;
  const IV cent = rest / DAYS_PER_CENT;
  rest %= DAYS_PER_CENT;
  year += 100 * cent;
  year += 4 * (rest / DAYS_PER_QYEAR);
  rest %= DAYS_PER_QYEAR;
  const IV odd_year = rest / DAYS_PER_YEAR;
  year += odd_year;
  rest %= DAYS_PER_YEAR;
  IV month, mday;
  if (rest == 0 && (cent == 4 || odd_year == 4)) {
    // The extra day of a leap cycle: February 29th.
    month = 1;
    mday = 29;
  } else {
    rest += YEAR_ADJUST;
    month = rest * MONTH_TO_DAYS_DEN / MONTH_TO_DAYS_NUM;
    mday = rest - month * MONTH_TO_DAYS_NUM / MONTH_TO_DAYS_DEN;
    if (mday == 0) {
      --month;
      mday = 31;
    }
    if (month > 13) {
      month -= 14;
      ++year;
    } else {
      month -= 2;
    }
  }
  ptm->tm_year = (int)(year - 1900);
  ptm->tm_mon = (int)month;
  ptm->tm_mday = (int)mday;
  ptm->tm_yday = (int)(day - (S_days_before_year(year - 1) + 429));
  if ((unsigned)ptm->tm_wday > 6) ptm->tm_wday = (int)((day + WEEKDAY_BIAS) % 7);
}

extern "C" void Quon_init_tm(struct tm *ptm) { (void)ptm; }

// strftime has no way to say "the buffer was too small" apart from an
// empty result, so an empty result of a non-empty format is retried with
// larger buffers up to 100 times the format's length.
extern "C" char *Quon_my_strftime(const char *fmt, int sec, int min, int hour, int mday, int mon, int year, int wday,
                                  int yday, int isdst) {
  struct tm mytm;
  memset(&mytm, 0, sizeof mytm);
  mytm.tm_sec = sec;
  mytm.tm_min = min;
  mytm.tm_hour = hour;
  mytm.tm_mday = mday;
  mytm.tm_mon = mon;
  mytm.tm_year = year;
  mytm.tm_wday = wday;
  mytm.tm_yday = yday;
  mytm.tm_isdst = isdst;
  Quon_init_tm(&mytm);
  Quon_mini_mktime(&mytm);

  const size_t fmtlen = strlen(fmt);
  size_t bufsize = 64;
  char *buf;
  Newx(buf, bufsize, char);
  size_t buflen = strftime(buf, bufsize, fmt, &mytm);
  if ((buflen > 0 && buflen < bufsize) || fmtlen == 0) return buf;
  bufsize = fmtlen + 64;
  Renew(buf, bufsize, char);
  for (;;) {
    buflen = strftime(buf, bufsize, fmt, &mytm);
    if (buflen > 0 && buflen < bufsize) return buf;
    if (bufsize > 100 * fmtlen) {
      Safefree(buf);
      return nullptr;
    }
    bufsize *= 2;
    Renew(buf, bufsize, char);
  }
}

// ---- Seeds ----

extern "C" U32 Quon_seed(void) {
  U32 u = 0;
  const int fd = open("/dev/urandom", O_RDONLY);
  if (fd >= 0) {
    const ssize_t got = read(fd, &u, sizeof u);
    close(fd);
    if (got == (ssize_t)sizeof u && u != 0) return u;
  }
  struct timeval when;
  gettimeofday(&when, nullptr);
  int local_marker = 0;
  UV mix = (UV)when.tv_sec * 1000003U + (UV)when.tv_usec * 3U;
  mix += (UV)getpid() * 269U;
  mix += PTR2UV(QN_stack_sp) * 73819U;
  mix += PTR2UV(&local_marker) * 26107U;
  return (U32)mix;
}

static U32 S_random_u32(void) { return (U32)(drand48() * 4294967295.0); }

extern "C" U32 Quon_get_hash_seed(void) {
  U32 myseed = 0;
  bool have_seed = false;
  if (const char *s = getenv("QUON_HASH_SEED")) {
    while (*s == '\t' || *s == '\n' || *s == '\f' || *s == '\r' || *s == ' ') ++s;
    if (*s >= '0' && *s <= '9') {
      myseed = (U32)strtoul(s, nullptr, 10);
      have_seed = true;
    }
  }
  if (!have_seed) {
    srand48((long)Quon_seed());
    myseed = S_random_u32();
    if (myseed == 0) {
      myseed = S_random_u32();
      if (myseed == 0) Quon_croak("Your random numbers are not that random");
    }
  }
  QN_rehash_seed_set = 1;
  return myseed;
}

// ---- The Unicode switch ----

static const U32 UNICODE_DEFAULT = 0x5F;
static const U32 UNICODE_ALL_BITS = 511;

static U32 S_unicode_letter(char c) {
  switch (c) {
    case 'I': return 1;
    case 'O': return 2;
    case 'E': return 4;
    case 'S': return 7;
    case 'i': return 8;
    case 'o': return 16;
    case 'D': return 24;
    case 'A': return 32;
    case 'L': return 64;
    case 'a': return 256;
    default: Quon_croak("Unknown Unicode option letter '%c'", c);
  }
}

extern "C" U32 Quon_parse_unicode_opts(const char **popt) {
  const char *p = *popt;
  U32 opt = 0;
  if (!*p) {
    opt = UNICODE_DEFAULT;
  } else if (*p >= '0' && *p <= '9') {
    // Values beyond 32 bits saturate, so that they fail the range check.
    const unsigned long value = strtoul(p, nullptr, 10);
    opt = value > U32_MAX ? U32_MAX : (U32)value;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p && *p != '\n' && *p != '\r') Quon_croak("Unknown Unicode option letter '%c'", *p);
  } else {
    for (; *p; ++p)
      if (*p != '\n' && *p != '\r') opt |= S_unicode_letter(*p);
  }
  if (opt & ~UNICODE_ALL_BITS) Quon_croak("Unknown Unicode option value %lu", (unsigned long)(opt & ~UNICODE_ALL_BITS));
  *popt = p;
  return opt;
}

// ---- Bounded formatting ----

extern "C" int Quon_my_vsnprintf(char *buffer, size_t len, const char *format, va_list ap) {
  const int retval = vsnprintf(buffer, len, format, ap);
  if (retval < 0 || (size_t)retval >= len) Quon_croak("panic: my_vsnprintf buffer overflow");
  return retval;
}

extern "C" int Quon_my_snprintf(char *buffer, size_t len, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int retval = vsnprintf(buffer, len, format, ap);
  va_end(ap);
  if (retval < 0 || (size_t)retval >= len) Quon_croak("panic: my_snprintf buffer overflow");
  return retval;
}

extern "C" char *Quon_gconvert(NV value, int ndigits, bool trailing_zeros, char *buf) {
  Quon_my_snprintf(buf, (size_t)ndigits + 10, trailing_zeros ? "%#.*g" : "%.*g", ndigits, value);
  return buf;
}

// ---- I/O on an unsuitable handle ----

static const U32 WARN_IO = 5;
static const U32 WARN_CLOSED = 6;
static const U32 WARN_UNOPENED = 11;

static const char *S_handle_name(const GV *gv) {
  if (!gv || SvTYPE(gv) != SVt_PVGV || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
  const GV *const egv = GvEGV(gv) ? GvEGV(gv) : gv;
  const char *const name = GvNAME_HEK(egv) ? GvNAME(egv) : nullptr;
  return name && *name ? name : nullptr;
}

static const char *S_op_text(I32 op) {
  if (op == OP_READLINE) return "readline";
  if (op == OP_LEAVEWRITE) return "write";
  if (op < 0 || op >= MAXO) return "";
  return QN_op_desc[op];
}

extern "C" void Quon_report_evil_fh(const GV *gv, const IO *io, I32 op) {
  const char *const name = S_handle_name(gv);
  if (op == OP_IN_ONLY || op == OP_OUT_ONLY) {
    if (!Quon_ckwarn(WARN_IO)) return;
    const char *const direction = op == OP_IN_ONLY ? "in" : "out";
    if (name)
      Quon_warner(WARN_IO, "Filehandle %s opened only for %sput", name, direction);
    else
      Quon_warner(WARN_IO, "Filehandle opened only for %sput", direction);
    return;
  }
  const bool closed = io && IoTYPE(io) == ' ';
  const U32 category = closed ? WARN_CLOSED : WARN_UNOPENED;
  if (!Quon_ckwarn(category)) return;
  const char *const vile = closed ? "closed" : "unopened";
  const char *const func = S_op_text(op);
  const char *const pars = op >= OP_FTRREAD && op <= OP_FTBINARY ? "" : "()";
  const bool socket = (op >= OP_SEND && op <= OP_GETPEERNAME) || (gv && io && IoTYPE(io) == 's');
  const char *const type = socket ? "socket" : "filehandle";
  const bool dirhandle = io && IoDIRP(io) && !(IoFLAGS(io) & IOFLAG_FAKE_DIR);
  if (name) {
    Quon_warner(category, "%s%s on %s %s %s", func, pars, vile, type, name);
    if (dirhandle) Quon_warner(category, "\t(Are you trying to call %s%s on dirhandle %s?)\n", func, pars, name);
  } else {
    Quon_warner(category, "%s%s on %s %s", func, pars, vile, type);
    if (gv && dirhandle) Quon_warner(category, "\t(Are you trying to call %s%s on dirhandle?)\n", func, pars);
  }
}

// ---- The debugger's $DB::sub ----

static const U32 QUONDB_SUB_ADDRESS = 0x40;

// True when the sub can be named by the glob: it is neither anonymous nor
// a clone, the glob is not END, and the glob still holds it.
static bool S_named_by(const CV *cv, const GV *gv) {
  return gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvGP(gv) && GvCV(gv) == cv &&
         !strEQ(GvNAME(gv), "END");
}

extern "C" void Quon_get_db_sub(SV **svp, CV *cv) {
  GV *const dbgv = QN_DBsub;
  SV *const dbsv = GvSV(dbgv) ? GvSV(dbgv) : GvSV(Quon_gv_add_by_type(dbgv, SVt_NULL));
  Quon_save_item(dbsv);
  if (QN_quondb & QUONDB_SUB_ADDRESS) {
    // The address replaces whatever the value held, so that no stale
    // name stays readable beside it.
    if (SvTYPE(dbsv) < SVt_PVIV && SvTYPE(dbsv) != SVt_IV) Quon_sv_upgrade(dbsv, SVt_PVIV);
    SvOK_off(dbsv);
    SvIV_set(dbsv, PTR2IV(cv));
    SvFLAGS_on(dbsv, SVf_IOK | SVp_IOK);
    return;
  }
  GV *const gv = CvGV(cv);
  if (!svp) {
    if (gv) {
      Quon_gv_efullname4(dbsv, gv, nullptr, true);
      return;
    }
  } else if (!(CvFLAGS(cv) & (CVf_ANON | CVf_CLONED)) && gv) {
    GV *const called = (GV *)*svp;
    const GV *const namer = S_named_by(cv, gv) ? gv : S_named_by(cv, called) ? called : nullptr;
    if (namer) {
      Quon_gv_efullname4(dbsv, namer, nullptr, true);
      return;
    }
  }
  SV *const ref = Quon_newRV((SV *)cv);
  Quon_sv_setsv_flags(dbsv, ref, 0x602);
  SvREFCNT_dec(ref);
}

// ---- Small accessors ----

extern "C" REGEXP *Quon_get_re_arg(SV *sv) {
  if (!sv) return nullptr;
  if (SvMAGICAL(sv)) Quon_mg_get(sv);
  if (SvROK(sv)) sv = SvRV(sv);
  return sv && SvTYPE(sv) == SVt_REGEXP ? (REGEXP *)sv : nullptr;
}

extern "C" void Quon_my_swabn(void *ptr, int n) {
  if (n < 2) return;
  U8 *lo = (U8 *)ptr;
  U8 *hi = lo + n - 1;
  for (; lo < hi; ++lo, --hi) {
    const U8 tmp = *lo;
    *lo = *hi;
    *hi = tmp;
  }
}

extern "C" const char *Quon_get_no_modify(void) { return QN_no_modify; }

extern "C" MGVTBL *Quon_get_vtbl(int vtbl_id) {
  switch (vtbl_id) {
#define QUON_VTBL_CASE(num, name) \
  case num:                       \
    return &QN_vtbl_##name;
    QUON_VTBL_NUMBERS(QUON_VTBL_CASE)
#undef QUON_VTBL_CASE
    default:
      return nullptr;
  }
}

// There is one interpreter, so there is no context to hand around.
extern "C" void *Quon_get_context(void) { return nullptr; }
extern "C" void Quon_set_context(void *thx) { (void)thx; }
extern "C" void Quon_sv_nosharing(SV *sv) { (void)sv; }

extern "C" void Quon_sv_nounlocking(SV *sv) { (void)sv; }

// ---- The C stack ----

extern "C" void Quon_stack_note_top(void) {
  char *const here = (char *)__builtin_frame_address(0);
  if (!QN_stack_top || here > QN_stack_top) QN_stack_top = here;
  if (QN_stack_budget) return;
  const size_t fallback = (size_t)64 << 20;
  struct rlimit rl;
  size_t limit = getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? (size_t)rl.rlim_cur : fallback;
  if (limit > fallback) limit = fallback;
  QN_stack_budget = limit / 2;
}

extern "C" bool Quon_stack_exhausted(void) {
  char *const here = (char *)__builtin_frame_address(0);
  if (!QN_stack_top) Quon_stack_note_top();
  return here < QN_stack_top && (size_t)(QN_stack_top - here) > QN_stack_budget;
}

extern "C" void Quon_stack_check(const char *what) {
  if (UNLIKELY(Quon_stack_exhausted())) Quon_croak("%s nested too deeply", what);
}
