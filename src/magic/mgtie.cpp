// Tied variables: the magic handlers that turn reads and writes of tied
// hashes, arrays, their elements and tied scalars into method calls on the
// tie object.
//
// Every call runs on a run level of its own, so the argument stack of the
// interrupted operation is left alone; a die inside a method unwinds
// through the scope opened here like any other.
#include "quon.h"

// The tie object of a record: its object, or a reference to the tied
// value itself when it has none.
static SV *S_tied_obj(SV *sv, const MAGIC *mg) {
  return mg->mg_obj ? mg->mg_obj : Quon_sv_2mortal(Quon_newRV(sv));
}

// Pushes the tie object, the key (for n > 1) and val (for n > 2), calls
// the method and returns the number of results.
static I32 S_magic_methcall(SV *sv, const MAGIC *mg, const char *meth, I32 flags, int n, SV *val) {
  dSP;
  PUSHMARK(sp);
  EXTEND(sp, n);
  PUSHs(S_tied_obj(sv, mg));
  if (n > 1) {
    if (mg->mg_ptr) {
      if (mg->mg_len >= 0)
        PUSHs(Quon_sv_2mortal(Quon_newSVpvn(mg->mg_ptr, (STRLEN)mg->mg_len)));
      else if (mg->mg_len == HEf_SVKEY)
        PUSHs((SV *)mg->mg_ptr);
    } else if (mg->mg_type == QUON_MAGIC_tiedelem) {
      PUSHs(Quon_sv_2mortal(Quon_newSViv(mg->mg_len)));
    }
  }
  if (n > 2) PUSHs(val);
  PUTBACK;
  return Quon_call_method(meth, flags);
}

// A method whose result becomes the value; temporaries it makes are freed
// when it is done.
static int S_magic_methpack(SV *sv, const MAGIC *mg, const char *meth) {
  ENTER;
  SAVETMPS;
  PUSHSTACKi(QUONSI_MAGIC);
  if (S_magic_methcall(sv, mg, meth, G_SCALAR, 2, nullptr)) {
    dSP;
    SV *result = POPs;
    PUTBACK;
    Quon_sv_setsv_flags(sv, result, SV_GET_MAGIC);
  }
  POPSTACK;
  FREETMPS;
  LEAVE;
  return 0;
}

extern "C" int Quon_magic_getpack(SV *sv, MAGIC *mg) {
  // One access of a hash element makes one FETCH: the get walk skips the
  // record until the element is assigned.
  if (mg->mg_ptr) mg->mg_flags |= MGf_GSKIP;
  return S_magic_methpack(sv, mg, "FETCH");
}

extern "C" int Quon_magic_setpack(SV *sv, MAGIC *mg) {
  ENTER;
  PUSHSTACKi(QUONSI_MAGIC);
  S_magic_methcall(sv, mg, "STORE", G_SCALAR | G_DISCARD, 3, sv);
  POPSTACK;
  LEAVE;
  return 0;
}

extern "C" int Quon_magic_clearpack(SV *sv, MAGIC *mg) { return S_magic_methpack(sv, mg, "DELETE"); }

extern "C" int Quon_magic_existspack(SV *sv, const MAGIC *mg) { return S_magic_methpack(sv, mg, "EXISTS"); }

extern "C" U32 Quon_magic_sizepack(SV *sv, MAGIC *mg) {
  IV highest = 0;
  ENTER;
  SAVETMPS;
  PUSHSTACKi(QUONSI_MAGIC);
  if (S_magic_methcall(sv, mg, "FETCHSIZE", G_SCALAR, 2, nullptr)) {
    dSP;
    SV *result = POPs;
    PUTBACK;
    const IV size = SvIOK(result) ? SvIVX(result) : Quon_sv_2iv_flags(result, SV_GET_MAGIC);
    if (size < 0) Quon_croak("FETCHSIZE returned a negative value");
    highest = size - 1;
  }
  POPSTACK;
  FREETMPS;
  LEAVE;
  return (U32)highest;
}

extern "C" int Quon_magic_wipepack(SV *sv, MAGIC *mg) {
  ENTER;
  PUSHSTACKi(QUONSI_MAGIC);
  dSP;
  PUSHMARK(sp);
  XPUSHs(S_tied_obj(sv, mg));
  PUTBACK;
  Quon_call_method("CLEAR", G_SCALAR | G_DISCARD);
  POPSTACK;
  LEAVE;
  return 0;
}

extern "C" int Quon_magic_nextpack(SV *sv, MAGIC *mg, SV *key) {
  const bool next = SvOK(key);
  ENTER;
  SAVETMPS;
  PUSHSTACKi(QUONSI_MAGIC);
  dSP;
  PUSHMARK(sp);
  EXTEND(sp, 2);
  PUSHs(S_tied_obj(sv, mg));
  if (next) PUSHs(key);
  PUTBACK;
  if (Quon_call_method(next ? "NEXTKEY" : "FIRSTKEY", G_SCALAR)) {
    SPAGAIN;
    SV *result = POPs;
    PUTBACK;
    Quon_sv_setsv_flags(key, result, SV_GET_MAGIC);
  }
  POPSTACK;
  FREETMPS;
  LEAVE;
  return 0;
}

static bool S_iterating(HV *hv) { return SvOOK(hv) && HvARRAY(hv) && HvAUX(hv)->xhv_eiter; }

extern "C" SV *Quon_magic_scalarpack(HV *hv, MAGIC *mg) {
  SV *obj = S_tied_obj((SV *)hv, mg);
  HV *stash = SvROK(obj) && SvOBJECT(SvRV(obj)) ? SvSTASH(SvRV(obj)) : nullptr;
  if (stash && Quon_gv_fetchmethod_autoload(stash, "SCALAR", 0)) {
    SV *result = &QN_sv_undef;
    ENTER;
    PUSHSTACKi(QUONSI_MAGIC);
    dSP;
    PUSHMARK(sp);
    XPUSHs(obj);
    PUTBACK;
    if (Quon_call_method("SCALAR", G_SCALAR)) {
      SPAGAIN;
      result = POPs;
      PUTBACK;
    }
    POPSTACK;
    LEAVE;
    return result;
  }
  // Without SCALAR: true while an iteration is under way, else when the
  // hash has a first key.
  if (S_iterating(hv)) return &QN_sv_yes;
  SV *key = Quon_sv_newmortal();
  Quon_magic_nextpack((SV *)hv, mg, key);
  Quon_hv_eiter_set(hv, nullptr);
  return SvOK(key) ? &QN_sv_yes : &QN_sv_no;
}
