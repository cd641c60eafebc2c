// Sys::Syslog: the platform's logger (openlog, syslog, setlogmask,
// closelog), its constants, and the priority arithmetic.
#include <syslog.h>

#include "quon.h"
#include "xsub.h"
#include "xsconst_tables.h"

// ---- Module state ----

// A private copy of the identity last given to openlog_xs: the logger
// keeps the pointer, so the text must live until closelog_xs.
static SV *S_ident = nullptr;

// ---- Native subs ----

XSCONST_PROXY_SUB(XS_Sys__Syslog_constant, "Sys::Syslog")

extern "C" void XS_Sys__Syslog_LOG_FAC(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "p");
  const IV p = SvIV(ST(0));
#ifdef LOG_FAC
  XSRETURN_TARG_IV(LOG_FAC(p));
#else
  (void)p;
  Quon_croak("Your vendor has not defined the Sys::Syslog macro LOG_FAC");
#endif
}

extern "C" void XS_Sys__Syslog_LOG_PRI(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "p");
  const IV p = SvIV(ST(0));
#ifdef LOG_PRI
  XSRETURN_TARG_IV(LOG_PRI(p));
#else
  (void)p;
  Quon_croak("Your vendor has not defined the Sys::Syslog macro LOG_PRI");
#endif
}

extern "C" void XS_Sys__Syslog_LOG_MAKEPRI(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "fac, pri");
  const IV fac = SvIV(ST(0));
  const IV pri = SvIV(ST(1));
#ifdef LOG_MAKEPRI
  XSRETURN_TARG_IV(LOG_MAKEPRI(fac, pri));
#else
  (void)fac;
  (void)pri;
  Quon_croak("Your vendor has not defined the Sys::Syslog macro LOG_MAKEPRI");
#endif
}

// The count is taken modulo 32, as the shift of a 32-bit mask.
extern "C" void XS_Sys__Syslog_LOG_MASK(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "pri");
  XSRETURN_TARG_IV((IV)(U32)(1U << (SvIV(ST(0)) & 31)));
}

extern "C" void XS_Sys__Syslog_LOG_UPTO(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "pri");
  XSRETURN_TARG_IV((IV)(U32)((1U << ((SvIV(ST(0)) + 1) & 31)) - 1));
}

extern "C" void XS_Sys__Syslog_openlog_xs(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "ident, option, facility");
  SV *const ident = Quon_newSVsv(ST(0));
  const int option = (int)SvIV(ST(1));
  const int facility = (int)SvIV(ST(2));
  openlog(SvPV_nolen(ident), option, facility);
  // The logger now holds the new copy; the old one may go.
  if (S_ident) SvREFCNT_dec(S_ident);
  S_ident = ident;
  XSRETURN_EMPTY;
}

extern "C" void XS_Sys__Syslog_syslog_xs(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "priority, message");
  const int priority = (int)SvIV(ST(0));
  syslog(priority, "%s", SvPV_nolen(ST(1)));
  XSRETURN_EMPTY;
}

extern "C" void XS_Sys__Syslog_setlogmask_xs(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "mask");
  XSRETURN_TARG_IV(setlogmask((int)SvIV(ST(0))));
}

extern "C" void XS_Sys__Syslog_closelog_xs(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  closelog();
  if (S_ident) {
    SvREFCNT_dec(S_ident);
    S_ident = nullptr;
  }
  XSRETURN_EMPTY;
}

// ---- Boot ----

extern "C" void boot_Sys__Syslog(CV *) {
  dXSARGS;
  static const char file[] = "Syslog";
  XS_VERSION_CHECK("0.27");
  Quon_newXS("Sys::Syslog::constant", XS_Sys__Syslog_constant, file);
  Quon_newXS("Sys::Syslog::LOG_FAC", XS_Sys__Syslog_LOG_FAC, file);
  Quon_newXS("Sys::Syslog::LOG_PRI", XS_Sys__Syslog_LOG_PRI, file);
  Quon_newXS("Sys::Syslog::LOG_MAKEPRI", XS_Sys__Syslog_LOG_MAKEPRI, file);
  Quon_newXS("Sys::Syslog::LOG_MASK", XS_Sys__Syslog_LOG_MASK, file);
  Quon_newXS("Sys::Syslog::LOG_UPTO", XS_Sys__Syslog_LOG_UPTO, file);
  Quon_newXS("Sys::Syslog::openlog_xs", XS_Sys__Syslog_openlog_xs, file);
  Quon_newXS("Sys::Syslog::syslog_xs", XS_Sys__Syslog_syslog_xs, file);
  Quon_newXS("Sys::Syslog::setlogmask_xs", XS_Sys__Syslog_setlogmask_xs, file);
  Quon_newXS("Sys::Syslog::closelog_xs", XS_Sys__Syslog_closelog_xs, file);
  static const XsProxyTables tables = {xsc_iv, nullptr, nullptr, xsc_pv, nullptr, xsc_missing};
  xsconst_install("Sys::Syslog", tables);
  ++QN_sub_generation;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
