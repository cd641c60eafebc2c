// The smallest extension: boots with the version check every extension
// performs and offers one native sub, Loader::Probe::twice.
#include "quon.h"
#include "xsub.h"

static const char S_version[] = "0.02";

static void XS_Loader__Probe_twice(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "n");
  ST(0) = Quon_sv_2mortal(Quon_newSViv(SvIV(ST(0)) * 2));
  XSRETURN(1);
}

extern "C" void boot_Loader__Probe(CV *cv) {
  (void)cv;
  dXSARGS;
  XS_VERSION_CHECK(S_version);
  Quon_newXS("Loader::Probe::twice", XS_Loader__Probe_twice, "Probe.cpp");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
