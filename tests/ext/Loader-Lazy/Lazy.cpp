// A library with an unresolved function: it loads under lazy binding
// (the function is never called) and is refused when every symbol must
// bind at load time.
#include "quon.h"
#include "xsub.h"

extern "C" int quon_probe_missing_function(void);

static void XS_Loader__Lazy_missing(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  ST(0) = Quon_sv_2mortal(Quon_newSViv(quon_probe_missing_function()));
  XSRETURN(1);
}

extern "C" void boot_Loader__Lazy(CV *cv) {
  (void)cv;
  dXSARGS;
  XS_VERSION_CHECK("0.01");
  Quon_newXS("Loader::Lazy::missing", XS_Loader__Lazy_missing, "Lazy.cpp");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
