// threads: the interpreter is built without interpreter threads, so the
// module has no native operations; its boot only checks the version.
#include "quon.h"
#include "xsub.h"

extern "C" void boot_threads(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.75");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
