// Small runtime services: calendar normalisation without time zones,
// strftime into a growing buffer, the random and hash seeds, the parser of
// the Unicode switch, bounded snprintf, the unsuitable-handle warning, the
// debugger's $DB::sub, and accessors handing tables to extensions.
#ifndef QUON_UTIL_H
#define QUON_UTIL_H

#include <cstdarg>
#include <ctime>

#include "value/sv.h"
#include "magic/mg.h"

// Op types that mark a handle opened only for input or only for output in
// Quon_report_evil_fh.
#define OP_IN_ONLY (-1)
#define OP_OUT_ONLY (-2)

// The magic vtables by number, as Quon_get_vtbl hands them out; 11 has none.
#define QUON_VTBL_NUMBERS(X) \
  X(0, sv)                   \
  X(1, env)                  \
  X(2, envelem)              \
  X(3, sig)                  \
  X(4, sigelem)              \
  X(5, pack)                 \
  X(6, packelem)             \
  X(7, dbline)               \
  X(8, isa)                  \
  X(9, isaelem)              \
  X(10, arylen)              \
  X(12, mglob)               \
  X(13, nkeys)               \
  X(14, taint)               \
  X(15, substr)              \
  X(16, vec)                 \
  X(17, pos)                 \
  X(18, bm)                  \
  X(19, fm)                  \
  X(20, uvar)                \
  X(21, defelem)             \
  X(22, regexp)              \
  X(23, collxfrm)            \
  X(24, amagic)              \
  X(25, amagicelem)          \
  X(26, regdata)             \
  X(27, regdatum)            \
  X(28, backref)             \
  X(29, utf8)

extern "C" {
void Quon_mini_mktime(struct tm *ptm);
void Quon_init_tm(struct tm *ptm);
char *Quon_my_strftime(const char *fmt, int sec, int min, int hour, int mday, int mon, int year, int wday,
                       int yday, int isdst);
U32 Quon_seed(void);
U32 Quon_get_hash_seed(void);
U32 Quon_parse_unicode_opts(const char **popt);

// Bounded formatting with the system formatter (floating conversions and
// other callers that need the C library's exact text). Die on overflow.
int Quon_my_snprintf(char *buffer, size_t len, const char *format, ...) __attribute__((format(printf, 3, 4)));
int Quon_my_vsnprintf(char *buffer, size_t len, const char *format, va_list ap);
// The significant-digit conversion: "%.<ndigits>g" (no trailing zeros
// unless asked for, as "%#.<ndigits>g"); buf needs ndigits + 10 bytes.
// Returns buf.
char *Quon_gconvert(NV value, int ndigits, bool trailing_zeros, char *buf);

void Quon_report_evil_fh(const GV *gv, const IO *io, I32 op);
void Quon_get_db_sub(SV **svp, CV *cv);
REGEXP *Quon_get_re_arg(SV *sv);
void Quon_my_swabn(void *ptr, int n);

const char *Quon_get_no_modify(void);
MGVTBL *Quon_get_vtbl(int vtbl_id);
void *Quon_get_context(void);
void Quon_set_context(void *thx);
void Quon_sv_nosharing(SV *sv);
void Quon_sv_nounlocking(SV *sv);

// The C stack. Native recursion whose depth a program decides (the
// compiler's walks over deeply nested source, native calls that call back
// into code that calls them again) is refused before the stack runs out:
// the budget is half of the stack the process may grow to, measured from
// the highest frame noted, which leaves the rest for reporting the error.
void Quon_stack_note_top(void);
bool Quon_stack_exhausted(void);
// Dies with "%s nested too deeply" once the budget is used up.
void Quon_stack_check(const char *what);
}

#endif
