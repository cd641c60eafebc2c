// Filter::Util::Call: the native half of source filters written in the
// scripting language. Each filter is one entry of the parser's filter list
// whose driver, S_filter_call, feeds the lexer from the text the filter's
// code leaves in $_.
#include <cstring>

#include "quon.h"
#include "xsub.h"

// ---- Module state ----

// Index of the filter whose code is running; filter_read reads from the one
// after it. Saved and restored around each call of a filter.
static int S_current_idx = 0;

// ---- Filter records ----
//
// The data value of each filter (an I/O value owned by the filter list):
// its string holds text the filter produced and the lexer has not yet
// taken, from FILTER_OFFSET on; FILTER_NAME is the filter's package
// (owned, freed with the value); the object or code reference is kept as
// the mg_obj of '~' magic, which holds the reference.
#define FILTER_OFFSET(io) IoPAGE(io)
#define FILTER_IS_CODE(io) IoLINES_LEFT(io)
#define FILTER_ACTIVE(io) IoPAGE_LEN(io)
#define FILTER_NAME(io) IoFMT_NAME(io)

static SV *S_filter_object(SV *data) {
  MAGIC *mg = Quon_mg_find(data, QUON_MAGIC_ext);
  return mg ? mg->mg_obj : &QN_sv_undef;
}

static STRLEN S_pending(SV *data) { return SvCUR(data) - (STRLEN)FILTER_OFFSET(data); }

static void S_empty(SV *data) {
  SvGROW(data, 1);
  *SvPVX(data) = '\0';
  SvCUR_set(data, 0);
  FILTER_OFFSET(data) = 0;
}

// Moves n pending bytes to the end of out.
static void S_take(SV *data, SV *out, STRLEN n) {
  Quon_sv_catpvn_flags(out, SvPVX(data) + FILTER_OFFSET(data), n, 0);
  FILTER_OFFSET(data) += (IV)n;
  if (S_pending(data) == 0) S_empty(data);
}

// Delivers pending text: in block mode up to maxlen bytes, in line mode up
// to a newline. True when out is complete for this call.
static bool S_deliver(SV *data, SV *out, int maxlen) {
  const STRLEN n = S_pending(data);
  if (n == 0) return false;
  if (maxlen > 0) {
    S_take(data, out, n < (STRLEN)maxlen ? n : (STRLEN)maxlen);
    return true;
  }
  const char *start = SvPVX(data) + FILTER_OFFSET(data);
  if (const char *nl = (const char *)memchr(start, '\n', n)) {
    S_take(data, out, (STRLEN)(nl - start) + 1);
    return true;
  }
  S_take(data, out, n);
  return false;
}

// Runs the filter's code once; returns its status and keeps what it left
// in $_ as the filter's pending text.
static I32 S_filter_call(int idx, SV *out, int maxlen);

// A status beyond the range of the lexer's counts keeps its sign.
static I32 S_status(IV iv) { return iv > I32_MAX ? I32_MAX : iv < I32_MIN ? I32_MIN : (I32)iv; }

static I32 S_run_filter(int idx, SV *data) {
  dSP;
  ENTER;
  SAVETMPS;
  SAVEINT(S_current_idx);
  S_current_idx = idx;
  SV *topic = Quon_save_scalar(QN_defgv);
  // The filter's code may replace $_ itself (*_ = \"..."), which would
  // free the value made here while it is still read below.
  SAVEFREESV(SvREFCNT_inc(topic));
  Quon_sv_setpvn(topic, "", 0);
  PUSHMARK(sp);
  I32 count;
  if (FILTER_IS_CODE(data)) {
    PUTBACK;
    count = Quon_call_sv(S_filter_object(data), G_SCALAR);
  } else {
    XPUSHs(S_filter_object(data));
    PUTBACK;
    count = Quon_call_method("filter", G_SCALAR);
  }
  SPAGAIN;
  if (count != 1)
    Quon_croak("Filter::Util::Call - %s::filter returned %d values, 1 was expected \n", FILTER_NAME(data), (int)count);
  SV *result = POPs;
  const I32 status = S_status(SvIV(result));
  PUTBACK;
  // The text is what $_ holds now, whichever value that is.
  SV *now = GvSV(QN_defgv) ? GvSV(QN_defgv) : topic;
  STRLEN len = 0;
  const char *text = SvPV_const(now, len);
  if (len) {
    SvGROW(data, len + 1);
    memcpy(SvPVX(data), text, len);
    SvPVX(data)[len] = '\0';
    SvCUR_set(data, len);
    FILTER_OFFSET(data) = 0;
  }
  FREETMPS;
  LEAVE;
  return status;
}

static bool S_still_listed(AV *filters, int idx, SV *data) {
  return filters == (QN_parser ? QN_parser->source_filters : nullptr) && idx <= AvFILLp(filters) &&
         AvARRAY(filters)[idx] == data;
}

static I32 S_filter_loop(AV *filters, int idx, SV *data, SV *out, int maxlen) {
  for (;;) {
    if (S_deliver(data, out, maxlen)) return (I32)SvCUR(out);
    S_empty(data);
    const I32 status = FILTER_ACTIVE(data) ? S_run_filter(idx, data) : Quon_filter_read(idx + 1, data, maxlen);
    if (!S_still_listed(filters, idx, data)) {
      // The filter's code removed it: what it produced is delivered, and
      // the rest comes from below.
      if (S_pending(data)) S_take(data, out, S_pending(data));
      if (SvCUR(out) > 0) return (I32)SvCUR(out);
      return status < 0 ? status : Quon_filter_read(idx, out, maxlen);
    }
    if (status <= 0) {
      Quon_filter_del(S_filter_call);
      if (status < 0) return status;
      return SvCUR(out) > 0 ? (I32)SvCUR(out) : 0;
    }
  }
}

// The record is held for the whole call: the filter's own code may remove
// it from the list.
static I32 S_filter_call(int idx, SV *out, int maxlen) {
  AV *filters = QN_parser ? QN_parser->source_filters : nullptr;
  if (!filters || idx > AvFILLp(filters)) return -1;
  SV *data = SvREFCNT_inc(AvARRAY(filters)[idx]);
  I32 result;
  try {
    result = S_filter_loop(filters, idx, data, out, maxlen);
  } catch (...) {
    SvREFCNT_dec(data);
    throw;
  }
  SvREFCNT_dec(data);
  return result;
}

// ---- Native subs ----

extern "C" void XS_Filter__Util__Call_real_import(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "object, quonmodule, coderef");
  SV *data = Quon_newSVpvn("", 0);
  data = Quon_filter_add(S_filter_call, data);
  if (!data) XSRETURN_EMPTY;
  S_empty(data);
  FILTER_NAME(data) = Quon_savepv(SvPV_nolen(ST(1)));
  SV *object = Quon_newSVsv(ST(0));
  Quon_sv_magic(data, object, QUON_MAGIC_ext, nullptr, 0);
  SvREFCNT_dec(object);
  FILTER_ACTIVE(data) = 1;
  FILTER_IS_CODE(data) = SvIV(ST(2));
  XSRETURN_EMPTY;
}

extern "C" void XS_Filter__Util__Call_filter_read(CV *cv) {
  dXSARGS;
  if (items > 1) Quon_croak_xs_usage(cv, "size=0");
  const int size = items == 1 ? (int)SvIV(ST(0)) : 0;
  SV *topic = GvSVn(QN_defgv);
  if (SvREADONLY(topic)) Quon_croak("%s", QN_no_modify);
  if (!SvPOK(topic)) {
    STRLEN len = 0;
    (void)Quon_sv_pvn_force_flags(topic, &len, SV_GET_MAGIC);
  }
  const I32 status = Quon_filter_read(S_current_idx + 1, topic, size);
  SvSETMAGIC(topic);
  ST(0) = Quon_sv_2mortal(Quon_newSViv(status));
  XSRETURN(1);
}

extern "C" void XS_Filter__Util__Call_filter_del(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  AV *filters = QN_parser ? QN_parser->source_filters : nullptr;
  if (filters && S_current_idx <= AvFILLp(filters)) {
    SV *data = AvARRAY(filters)[S_current_idx];
    if (data && data != &QN_sv_undef && SvTYPE(data) == SVt_PVIO && FILTER_ACTIVE(data)) FILTER_ACTIVE(data) = 0;
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Filter__Util__Call_unimport(CV *cv) {
  dXSARGS;
  (void)cv;
  (void)items;
  Quon_filter_del(S_filter_call);
  XSRETURN_EMPTY;
}

// ---- Boot ----

extern "C" void boot_Filter__Util__Call(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.08");
  Quon_newXS_flags("Filter::Util::Call::real_import", XS_Filter__Util__Call_real_import, "Call", "$$$", 0);
  Quon_newXS_flags("Filter::Util::Call::filter_read", XS_Filter__Util__Call_filter_read, "Call", ";$", 0);
  Quon_newXS_flags("Filter::Util::Call::filter_del", XS_Filter__Util__Call_filter_del, "Call", "", 0);
  Quon_newXS_flags("Filter::Util::Call::unimport", XS_Filter__Util__Call_unimport, "Call", ";$@", 0);
  S_current_idx = 0;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
