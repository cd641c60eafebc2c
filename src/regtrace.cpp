// Trace output of the engine's tracing build: the trace flags, the colour
// strings and the shared display of patterns and subjects. Empty in the
// core build.
#include "regtrace.h"

#ifdef QUON_RE_TRACING
#include <cstdarg>

U32 Quon_reg_trace_flags(void) {
  SV *const sv = Quon_get_sv("\022E_DEBUG_FLAGS", GVFETCH_ADD);
  if (!sv) return 0;
  if (!(SvFLAGS(sv) & SVf_IOK)) Quon_sv_setiv(sv, 0xFF08);
  return (U32)SvIVX(sv);
}

void Quon_reg_trace(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SV *const line = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_sv_vcatpvf(line, fmt, &ap);
  va_end(ap);
  QuonIO_printf(Quon_QuonIO_stderr(), "%s", SvPV_nolen(line));
}

static SV *S_pad(int i) {
  if (!QN_debug_pad[i]) QN_debug_pad[i] = Quon_newSVpvn("", 0);
  return QN_debug_pad[i];
}

const char *Quon_reg_trace_text(const char *s, STRLEN len, bool utf8, int pad) {
  if (!QN_colorset) Quon_reginitcolors();
  SV *const dsv = S_pad(pad);
  Quon_sv_setpvn(dsv, "", 0);
  return Quon_pv_pretty(dsv, s, len, 60, QN_colors[0], QN_colors[1], 0x8003 | (utf8 ? 0x100 : 0));
}

const char *Quon_reg_trace_pattern(REGEXP *rx, int pad) {
  const STRLEN prefix = ReANY(rx)->wrap_prefix_len;
  const STRLEN len = SvCUR(rx);
  const STRLEN n = len > prefix + 1 ? len - prefix - 1 : 0;
  return Quon_reg_trace_text(SvPVX(rx) + (prefix < len ? prefix : len), n, SvUTF8(rx) != 0, pad);
}

void Quon_reg_debug_start_match(REGEXP *rx, bool utf8, const char *start, const char *end, const char *blurb) {
  if (!QN_colorset) Quon_reginitcolors();
  const char *const s0 = Quon_reg_trace_pattern(rx, 0);
  const char *const s1 = Quon_reg_trace_text(start, (STRLEN)(end - start), utf8, 1);
  Quon_reg_trace("%s%s REx%s %s against %s\n", QN_colors[4], blurb, QN_colors[5], s0, s1);
  const bool pat8 = SvUTF8(rx) != 0;
  if (pat8 || utf8)
    Quon_reg_trace("UTF-8 %s%s%s...\n", pat8 ? "pattern" : "", pat8 && utf8 ? " and " : "", utf8 ? "string" : "");
}
#endif
