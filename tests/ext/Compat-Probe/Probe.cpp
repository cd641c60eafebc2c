// The older entry points as native code sees them: every name is looked up
// in the running interpreter, and a sample is called on script values.
#include <dlfcn.h>

#include "quon.h"
#include "xsub.h"

static const char S_version[] = "0.01";

static const char *const S_entry_points[] = {
#define ENTRY_POINT(name) #name,
#include "entry_points.def"
#undef ENTRY_POINT
};

// Compat::Probe::unresolved(): the names the interpreter does not export,
// after the count of names looked up.
static void XS_Compat__Probe_unresolved(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  sp = mark;
  const IV count = (IV)(sizeof(S_entry_points) / sizeof(*S_entry_points));
  XPUSHs(Quon_sv_2mortal(Quon_newSViv(count)));
  for (const char *name : S_entry_points)
    if (!dlsym(RTLD_DEFAULT, name)) XPUSHs(Quon_sv_2mortal(Quon_newSVpvn(name, strlen(name))));
  PUTBACK;
}

// Compat::Probe::append(target, bytes, with_set_magic)
static void XS_Compat__Probe_append(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "target, bytes, with_set_magic");
  STRLEN len;
  const char *bytes = Quon_sv_pvn(ST(1), &len);
  if (SvTRUE(ST(2)))
    Quon_sv_catpvn_mg(ST(0), bytes, len);
  else
    Quon_sv_catpvn(ST(0), bytes, len);
  XSRETURN_EMPTY;
}

// Compat::Probe::copy(target, source): target = source, through sv_setsv.
static void XS_Compat__Probe_copy(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "target, source");
  Quon_sv_setsv(ST(0), ST(1));
  XSRETURN_EMPTY;
}

// Compat::Probe::numbers(sv): sv_2iv, sv_2uv and sv_nv of the value.
static void XS_Compat__Probe_numbers(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *sv = ST(0);
  sp = mark;
  XPUSHs(Quon_sv_2mortal(Quon_newSViv(Quon_sv_2iv(sv))));
  XPUSHs(Quon_sv_2mortal(Quon_newSVuv(Quon_sv_2uv(sv))));
  XPUSHs(Quon_sv_2mortal(Quon_newSVnv(Quon_sv_nv(sv))));
  PUTBACK;
}

// Compat::Probe::bytes(sv): the value's string through sv_pvbyten, which
// croaks on a wide character.
static void XS_Compat__Probe_bytes(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  STRLEN len;
  const char *s = Quon_sv_pvbyten(ST(0), &len);
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn(s, len));
  XSRETURN(1);
}

// Compat::Probe::names(globref): gv_fullname and gv_efullname3 with "*".
static void XS_Compat__Probe_names(CV *cv) {
  dXSARGS;
  if (items != 1 || !SvROK(ST(0)) || SvTYPE(SvRV(ST(0))) != SVt_PVGV) Quon_croak_xs_usage(cv, "globref");
  GV *gv = (GV *)SvRV(ST(0));
  SV *plain = Quon_sv_newmortal();
  SV *effective = Quon_sv_newmortal();
  Quon_gv_fullname(plain, gv);
  Quon_gv_efullname3(effective, gv, "*");
  ST(0) = plain;
  ST(1) = effective;
  XSRETURN(2);
}

// Compat::Probe::fetch(hashref, key): hv_fetch with the key's length
// negated when the key is UTF-8; undef when there is no such entry.
static void XS_Compat__Probe_fetch(CV *cv) {
  dXSARGS;
  if (items != 2 || !SvROK(ST(0)) || SvTYPE(SvRV(ST(0))) != SVt_PVHV) Quon_croak_xs_usage(cv, "hashref, key");
  STRLEN len;
  const char *key = Quon_sv_pvn(ST(1), &len);
  SV **slot = Quon_hv_fetch((HV *)SvRV(ST(0)), key, SvUTF8(ST(1)) ? -(I32)len : (I32)len, 0);
  ST(0) = slot ? *slot : &QN_sv_undef;
  XSRETURN(1);
}

// Compat::Probe::method(class, name): the full name of the sub that
// gv_fetchmethod finds, or undef.
static void XS_Compat__Probe_method(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "class, name");
  HV *stash = Quon_gv_stashsv(ST(0), 0);
  GV *gv = stash ? Quon_gv_fetchmethod(stash, Quon_sv_pv(ST(1))) : nullptr;
  SV *name = Quon_sv_newmortal();
  if (gv && SvTYPE(gv) == SVt_PVGV) Quon_gv_efullname3(name, GvCV(gv) ? CvGV(GvCV(gv)) : gv, "");
  ST(0) = name;
  XSRETURN(1);
}

extern "C" void boot_Compat__Probe(CV *cv) {
  (void)cv;
  dXSARGS;
  XS_VERSION_CHECK(S_version);
  Quon_newXS("Compat::Probe::unresolved", XS_Compat__Probe_unresolved, "Probe.cpp");
  Quon_newXS("Compat::Probe::append", XS_Compat__Probe_append, "Probe.cpp");
  Quon_newXS("Compat::Probe::copy", XS_Compat__Probe_copy, "Probe.cpp");
  Quon_newXS("Compat::Probe::numbers", XS_Compat__Probe_numbers, "Probe.cpp");
  Quon_newXS("Compat::Probe::bytes", XS_Compat__Probe_bytes, "Probe.cpp");
  Quon_newXS("Compat::Probe::names", XS_Compat__Probe_names, "Probe.cpp");
  Quon_newXS("Compat::Probe::fetch", XS_Compat__Probe_fetch, "Probe.cpp");
  Quon_newXS("Compat::Probe::method", XS_Compat__Probe_method, "Probe.cpp");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
