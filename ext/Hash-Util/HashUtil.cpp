// Hash::Util: the key lists of a restricted hash including its
// placeholders (entries kept for deleted or allowed-but-absent keys), and
// storing a value into a hash by alias.
#include "quon.h"
#include "xsub.h"

// ---- Static helpers ----

// The referent when sv is a reference to a value of the given type.
static SV *S_ref_to(SV *sv, svtype type) {
  return SvROK(sv) && SvTYPE(SvRV(sv)) == type ? SvRV(sv) : nullptr;
}

static inline bool S_is_placeholder(HE *he) { return HeVAL(he) == &QN_sv_placeholder; }

// Pushes the keys of hv (all, or only the placeholders) as new mortals.
static SV **S_push_keys(SV **sp, HV *hv, bool placeholders_only) {
  Quon_hv_iterinit(hv);
  while (HE *const he = Quon_hv_iternext_flags(hv, HV_ITERNEXT_WANTPLACEHOLDERS)) {
    if (placeholders_only && !S_is_placeholder(he)) continue;
    XPUSHs(Quon_sv_2mortal(Quon_newSVsv(Quon_hv_iterkeysv(he))));
  }
  return sp;
}

// ---- Native subs ----

extern "C" void XS_Hash__Util_all_keys(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "hash, keys, placeholder");
  HV *const hv = (HV *)S_ref_to(ST(0), SVt_PVHV);
  if (!hv) Quon_croak("First argument to all_keys() must be an HASH reference");
  AV *const keys = (AV *)S_ref_to(ST(1), SVt_PVAV);
  if (!keys) Quon_croak("Second argument to all_keys() must be an ARRAY reference");
  AV *const placeholder = (AV *)S_ref_to(ST(2), SVt_PVAV);
  if (!placeholder) Quon_croak("Third argument to all_keys() must be an ARRAY reference");
  Quon_av_clear(keys);
  Quon_av_clear(placeholder);
  Quon_hv_iterinit(hv);
  while (HE *const he = Quon_hv_iternext_flags(hv, HV_ITERNEXT_WANTPLACEHOLDERS)) {
    SV *const key = SvREFCNT_inc(Quon_hv_iterkeysv(he));
    Quon_av_push(S_is_placeholder(he) ? placeholder : keys, key);
  }
  XSRETURN(1);
}

extern "C" void XS_Hash__Util_hidden_ref_keys(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "hash");
  HV *const hv = (HV *)S_ref_to(ST(0), SVt_PVHV);
  if (!hv) Quon_croak("First argument to hidden_keys() must be an HASH reference");
  sp = mark;
  QN_stack_sp = S_push_keys(sp, hv, true);
}

extern "C" void XS_Hash__Util_legal_ref_keys(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "hash");
  HV *const hv = (HV *)S_ref_to(ST(0), SVt_PVHV);
  if (!hv) Quon_croak("First argument to legal_keys() must be an HASH reference");
  sp = mark;
  QN_stack_sp = S_push_keys(sp, hv, false);
}

extern "C" void XS_Hash__Util_hv_store(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "hvref, key, val");
  HV *const hv = (HV *)S_ref_to(ST(0), SVt_PVHV);
  if (!hv) Quon_croak("First argument to hv_store() must be a hash reference");
  SV *const val = SvREFCNT_inc(ST(2));
  if (!Quon_hv_common(hv, ST(1), nullptr, 0, 0, HVACT_STORE, val, 0)) {
    SvREFCNT_dec(val);
    ST(0) = &QN_sv_no;
    XSRETURN(1);
  }
  XSRETURN_YES;
}

// ---- Boot ----

extern "C" void boot_Hash__Util(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("0.07");
  Quon_newXS_flags("Hash::Util::all_keys", XS_Hash__Util_all_keys, "Util", "\\%\\@\\@", 0);
  Quon_newXS("Hash::Util::hidden_ref_keys", XS_Hash__Util_hidden_ref_keys, "Util");
  Quon_newXS("Hash::Util::legal_ref_keys", XS_Hash__Util_legal_ref_keys, "Util");
  Quon_newXS_flags("Hash::Util::hv_store", XS_Hash__Util_hv_store, "Util", "\\%$$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
