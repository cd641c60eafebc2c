// Fcntl: the platform's open, fcntl, lock, mode and seek constants as
// proxy constant subs of the package, and `constant` for the names this
// platform lacks.
#include "quon.h"
#include "xsub.h"
#include "xsconst_tables.h"

// ---- Native subs ----

XSCONST_PROXY_SUB(XS_Fcntl_constant, "Fcntl")

// ---- Boot ----

extern "C" void boot_Fcntl(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.06");
  Quon_newXS("Fcntl::constant", XS_Fcntl_constant, "Fcntl");
  static const XsProxyTables tables = {xsc_iv, nullptr, nullptr, nullptr, nullptr, xsc_missing};
  xsconst_install("Fcntl", tables);
  ++QN_sub_generation;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
