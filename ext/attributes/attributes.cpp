// attributes: the native half of attribute handling. _modify_attrs applies
// the built-in attributes (lvalue and method of subs, shared of variables)
// and hands back the names it does not know; _fetch_attrs reports a sub's
// built-in attributes; _guess_stash names the package a referenced thing
// belongs to; reftype gives the underlying type of a reference.
#include <cstring>

#include "quon.h"
#include "xsub.h"

// ---- Static helpers ----

// The referenced thing of the only (or first) argument, after the usage
// check every sub here shares.
static SV *S_referent(CV *cv, I32 ax, I32 items, bool exactly_one, const char *params, bool get_magic) {
  if (items < 1 || (exactly_one && items != 1)) Quon_croak_xs_usage(cv, params);
  SV *rv = ST(0);
  if (get_magic) SvGETMAGIC(rv);
  if (!SvOK(rv) || !SvROK(rv)) Quon_croak_xs_usage(cv, params);
  return SvRV(rv);
}

// One attribute applied to a sub; false when the name is not built in.
static bool S_modify_code(CV *code, const char *name, STRLEN len, bool negated) {
  U32 flag = 0;
  if (len == 6 && name[3] == 'l' && memcmp(name, "lvalue", 6) == 0) flag = CVf_LVALUE;
  if (len == 6 && name[3] == 'h' && memcmp(name, "method", 6) == 0) flag = CVf_METHOD;
  if (!flag) return false;
  if (negated)
    CvFLAGS(code) &= ~flag;
  else
    CvFLAGS(code) |= flag;
  return true;
}

static bool S_modify_variable(SV *sv, const char *name, STRLEN len, bool negated) {
  if (len < 6 || memcmp(name, "shared", 6) != 0) return false;
  if (negated) Quon_croak("A variable may not be unshared");
  QN_sharehook(sv);
  return true;
}

// Applies the built-in names among attrs[0 .. count-1] to sv and stores the
// others, in order, from retlist on; returns how many it stored.
static int S_modify_SV_attributes(SV *sv, SV **retlist, SV **attrs, int count) {
  int unknown = 0;
  for (int i = 0; i < count; i++) {
    SV *attr = attrs[i];
    if (!attr) break;
    STRLEN len = 0;
    const char *name = SvPV_const(attr, len);
    const bool negated = len > 0 && *name == '-';
    if (negated) name++, len--;
    const bool known = SvTYPE(sv) == SVt_PVCV ? S_modify_code((CV *)sv, name, len, negated)
                                              : S_modify_variable(sv, name, len, negated);
    if (!known) retlist[unknown++] = attr;
  }
  return unknown;
}

// ---- Native subs ----

extern "C" void XS_attributes__modify_attrs(CV *cv) {
  dXSARGS;
  SV *sv = S_referent(cv, ax, items, false, "@attributes", false);
  if (items <= 1) XSRETURN(0);
  XSRETURN(S_modify_SV_attributes(sv, &ST(0), &ST(1), (int)(items - 1)));
}

extern "C" void XS_attributes__fetch_attrs(CV *cv) {
  dXSARGS;
  SV *sv = S_referent(cv, ax, items, true, "$reference", false);
  if (SvTYPE(sv) != SVt_PVCV) XSRETURN(0);
  const U32 flags = CvFLAGS((CV *)sv);
  I32 n = 0;
  EXTEND(sp, 2);
  if (flags & CVf_LVALUE) ST(n++) = Quon_sv_2mortal(Quon_newSVpvn("lvalue", 6));
  if (flags & CVf_METHOD) ST(n++) = Quon_sv_2mortal(Quon_newSVpvn("method", 6));
  XSRETURN(n);
}

// The package a thing belongs to, or NULL.
static HV *S_guess_stash(SV *sv) {
  if (SvOBJECT(sv)) return SvSTASH(sv);
  if (SvTYPE(sv) == SVt_PVCV) {
    GV *gv = CvGV((CV *)sv);
    if (gv && isGV_with_GP(gv) && GvSTASH(gv)) return GvSTASH(gv);
    return CvSTASH((CV *)sv);
  }
  if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv)) {
    GV *gv = (GV *)sv;
    GV *egv = GvEGV(gv) ? GvEGV(gv) : gv;
    return GvSTASH(egv);
  }
  return nullptr;
}

extern "C" void XS_attributes__guess_stash(CV *cv) {
  dXSARGS;
  SV *sv = S_referent(cv, ax, items, true, "$reference", false);
  HV *stash = S_guess_stash(sv);
  const char *name = stash ? HvNAME_get(stash) : nullptr;
  // A fresh value each call: an earlier answer never shows through.
  SV *result = Quon_sv_newmortal();
  if (name) Quon_sv_setpvn(result, name, strlen(name));
  SvSETMAGIC(result);
  ST(0) = result;
  XSRETURN(1);
}

extern "C" void XS_attributes_reftype(CV *cv) {
  dXSARGS;
  SV *sv = S_referent(cv, ax, items, true, "$reference", true);
  const char *type = Quon_sv_reftype(sv, 0);
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn(type, strlen(type)));
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_attributes(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("0.12");
  Quon_newXS("attributes::_modify_attrs", XS_attributes__modify_attrs, "attributes");
  Quon_newXS_flags("attributes::_fetch_attrs", XS_attributes__fetch_attrs, "attributes", "$", 0);
  Quon_newXS_flags("attributes::_guess_stash", XS_attributes__guess_stash, "attributes", "$", 0);
  Quon_newXS_flags("attributes::reftype", XS_attributes_reftype, "attributes", "$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
