// Sys::Hostname: the native sub ghname, the name the system gives this host.
#include <unistd.h>

#include <cstring>

#include "quon.h"
#include "xsub.h"

// Room for the longest host name the system gives, and its NUL.
static const size_t HOSTNAME_BUFFER = 256;

// ---- Native subs ----

extern "C" void XS_Sys__Hostname_ghname(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  char name[HOSTNAME_BUFFER + 1];
  if (gethostname(name, HOSTNAME_BUFFER) == -1) XSRETURN_UNDEF;
  // A name that fills the buffer may come without its NUL.
  name[HOSTNAME_BUFFER] = '\0';
  EXTEND(sp, 1);
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn(name, strlen(name)));
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Sys__Hostname(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.11");
  Quon_newXS("Sys::Hostname::ghname", XS_Sys__Hostname_ghname, "Hostname");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
