// I18N::Langinfo: the current locale's names of days and months, date and
// time formats, radix, character set and yes/no expressions, through the
// platform's nl_langinfo, and the item codes by name.
#include <langinfo.h>

#include "quon.h"
#include "xsub.h"
#include "xsconst_tables.h"

// ---- Native subs ----

XSCONST_LOOKUP_SUB(XS_I18N__Langinfo_constant, "I18N::Langinfo", xsc_lookup)

extern "C" void XS_I18N__Langinfo_langinfo(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "code");
  const char *const text = nl_langinfo((nl_item)SvIV(ST(0)));
  ST(0) = text ? Quon_sv_2mortal(Quon_newSVpv(text, 0)) : Quon_sv_newmortal();
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_I18N__Langinfo(CV *) {
  dXSARGS;
  static const char file[] = "Langinfo";
  XS_VERSION_CHECK("0.03");
  Quon_newXS_flags("I18N::Langinfo::constant", XS_I18N__Langinfo_constant, file, "$", 0);
  Quon_newXS_flags("I18N::Langinfo::langinfo", XS_I18N__Langinfo_langinfo, file, "$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
