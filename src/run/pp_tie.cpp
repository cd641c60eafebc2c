// tie, untie, tied and the dbm pair: they attach, find and remove the
// magic that sends a variable's accesses to an object, and call the
// object's constructor and destructor methods. The accesses themselves go
// through the tied-variable magic handlers and the tied-handle dispatch.
#include <fcntl.h>

#include "quon.h"
#include "run/pp.h"

// A handle is tied through its glob's I/O value, never the glob itself.
static bool S_is_handle(SV *sv) { return SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv); }

static int S_magic_type_of(SV *sv) {
  return SvTYPE(sv) == SVt_PVHV || SvTYPE(sv) == SVt_PVAV ? QUON_MAGIC_tied : QUON_MAGIC_tiedscalar;
}

// The tie object of a tied variable: the record's object, or a reference
// to the variable when the variable is its own tie object.
static SV *S_tie_object(SV *sv, const MAGIC *mg) {
  return mg->mg_obj ? mg->mg_obj : Quon_sv_2mortal(Quon_newRV(sv));
}

[[noreturn]] static void S_no_method(const char *method, SV *klass) {
  Quon_die("Can't locate object method \"%s\" via package \"%-p\"", method,
           (void *)(SvOK(klass) ? klass : Quon_sv_2mortal(newSVpvs(""))));
}

// Calls the constructor with items[0..count) on a run level of its own and
// returns its result (a value owned by the caller's temporaries).
static SV *S_construct(const char *method, SV **items, SSize_t count) {
  SV *first = items[0];
  CV *code = nullptr;
  if (!Quon_sv_isobject(first)) {
    STRLEN len;
    const char *name = SvPV_nomg(first, len);
    HV *stash = Quon_gv_stashpvn(name, (U32)len, 0);
    GV *gv = stash ? Quon_gv_fetchmethod_autoload(stash, method, 1) : nullptr;
    if (!gv || !GvCV(gv)) S_no_method(method, first);
    code = GvCV(gv);
  }
  PUSHSTACKi(QUONSI_MAGIC);
  dSP;
  PUSHMARK(sp);
  EXTEND(sp, count);
  for (SSize_t i = 0; i < count; i++) PUSHs(items[i]);
  PUTBACK;
  if (code)
    Quon_call_sv((SV *)code, G_SCALAR);
  else
    Quon_call_method(method, G_SCALAR);
  SPAGAIN;
  SV *result = *sp;
  POPSTACK;
  return result;
}

extern "C" OP *Quon_pp_tie(void) {
  dSP;
  dMARK;
  const I32 markoff = (I32)(mark - QN_stack_base);
  SV *varsv = mark[1];
  const char *method;
  int how;
  switch (SvTYPE(varsv)) {
    case SVt_PVHV:
      method = "TIEHASH";
      how = QUON_MAGIC_tied;
      Quon_hv_eiter_set((HV *)varsv, nullptr);
      break;
    case SVt_PVAV:
      method = "TIEARRAY";
      how = QUON_MAGIC_tied;
      break;
    default:
      if (S_is_handle(varsv)) {
        method = "TIEHANDLE";
        how = QUON_MAGIC_tiedscalar;
        GV *gv = (GV *)varsv;
        if (!GvIOp(gv)) GvIOp(gv) = (IO *)Quon_newSV_type(SVt_PVIO);
        varsv = (SV *)GvIOp(gv);
      } else {
        method = "TIESCALAR";
        how = QUON_MAGIC_tiedscalar;
      }
      break;
  }
  ENTER;
  SV *obj = S_construct(method, mark + 2, sp - (mark + 1));
  if (Quon_sv_isobject(obj)) {
    Quon_sv_unmagic(varsv, how);
    SV *referent = SvRV(obj);
    if (referent == varsv && (SvTYPE(varsv) == SVt_PVAV || SvTYPE(varsv) == SVt_PVHV))
      Quon_croak("Self-ties of arrays and hashes are not supported");
    Quon_sv_magic(varsv, referent == varsv ? nullptr : obj, how, nullptr, 0);
  }
  LEAVE;
  sp = QN_stack_base + markoff;
  PUSHs(obj);
  RETURN;
}

// The variable whose tie magic untie and tied look at: a handle glob's I/O
// value (null when it has none), else the variable itself.
static SV *S_tied_target(SV *sv) {
  if (!S_is_handle(sv)) return sv;
  return (SV *)GvIOp((GV *)sv);
}

static void S_call_untie(SV *sv, MAGIC *mg, SV *obj) {
  GV *gv = Quon_gv_fetchmethod_autoload(SvSTASH(obj), "UNTIE", 0);
  if (gv && SvTYPE(gv) == SVt_PVGV && GvCV(gv)) {
    ENTER;
    dSP;
    PUSHMARK(sp);
    EXTEND(sp, 2);
    PUSHs(S_tie_object(sv, mg));
    PUSHs(Quon_sv_2mortal(Quon_newSViv((IV)SvREFCNT(obj) - 1)));
    PUTBACK;
    Quon_call_sv((SV *)GvCV(gv), G_VOID);
    LEAVE;
  } else if (SvREFCNT(obj) > 1 && Quon_ckwarn(packWARN(WARNCAT_43))) {
    Quon_warner(packWARN(WARNCAT_43), "untie attempted while %lu inner references still exist",
                (unsigned long)SvREFCNT(obj) - 1);
  }
}

extern "C" OP *Quon_pp_untie(void) {
  dSP;
  SV *sv = POPs;
  PUTBACK;
  const int how = S_magic_type_of(sv);
  sv = S_tied_target(sv);
  if (sv) {
    if (MAGIC *mg = Quon_mg_find(sv, how)) {
      SV *obj = SvRV(S_tie_object(sv, mg));
      if (obj && SvOBJECT(obj)) S_call_untie(sv, mg, obj);
      Quon_sv_unmagic(sv, how);
    }
  }
  SPAGAIN;
  XPUSHs(&QN_sv_yes);
  RETURN;
}

extern "C" OP *Quon_pp_tied(void) {
  dSP;
  SV *sv = POPs;
  const int how = S_magic_type_of(sv);
  sv = S_tied_target(sv);
  MAGIC *mg = sv ? Quon_mg_find(sv, how) : nullptr;
  if (!mg) {
    PUSHs(&QN_sv_undef);
    RETURN;
  }
  PUSHs(mg->mg_obj ? Quon_sv_mortalcopy(mg->mg_obj) : Quon_sv_2mortal(Quon_newRV(sv)));
  RETURN;
}

// The TIEHASH method of the dbm class, loading the class when needed.
static CV *S_dbm_constructor(void) {
  for (int attempt = 0; attempt < 2; attempt++) {
    HV *stash = Quon_gv_stashpvn("AnyDBM_File", 11, 0);
    GV *gv = stash ? Quon_gv_fetchmethod_autoload(stash, "TIEHASH", 1) : nullptr;
    if (gv && GvCV(gv)) return GvCV(gv);
    if (attempt == 0) Quon_require_pv("AnyDBM_File.qm");
  }
  Quon_die("No dbm on this machine");
}

static SV *S_dbm_call(CV *code, SV *klass, SV *file, SV *mode, UV flags) {
  dSP;
  PUSHMARK(sp);
  EXTEND(sp, 4);
  PUSHs(klass);
  PUSHs(file);
  PUSHs(Quon_sv_2mortal(Quon_newSVuv(flags)));
  PUSHs(mode);
  PUTBACK;
  Quon_call_sv((SV *)code, G_SCALAR);
  SPAGAIN;
  SV *result = POPs;
  PUTBACK;
  return result;
}

extern "C" OP *Quon_pp_dbmopen(void) {
  dSP;
  SV *mode = POPs;
  SV *file = POPs;
  HV *hv = (HV *)POPs;
  PUTBACK;
  SV *klass = Quon_sv_2mortal(newSVpvs("AnyDBM_File"));
  CV *code = S_dbm_constructor();
  ENTER;
  const UV flags = SvIV(mode) ? (UV)(O_RDWR | O_CREAT) : (UV)O_RDWR;
  SV *result = S_dbm_call(code, klass, file, mode, flags);
  if (!Quon_sv_isobject(result)) result = S_dbm_call(code, klass, file, mode, (UV)O_RDONLY);
  if (Quon_sv_isobject(result)) {
    Quon_sv_unmagic((SV *)hv, QUON_MAGIC_tied);
    Quon_sv_magic((SV *)hv, result, QUON_MAGIC_tied, nullptr, 0);
  }
  LEAVE;
  SPAGAIN;
  XPUSHs(result);
  RETURN;
}
