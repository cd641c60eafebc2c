// Buffer arguments, status values and object checks of the compression
// modules.
#include "compress_buffers.h"

#include <cstdio>

#include "xsub.h"

#ifndef HINT_BYTES
#define HINT_BYTES 0x00000008
#endif

static bool S_in_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINT_BYTES); }

// Follows a reference to the scalar it names, refusing containers, code
// and references to references.
static SV *S_deref_scalar(SV *sv, const char *name) {
  sv = SvRV(sv);
  // The caller ran get-magic on the reference only; the scalar behind it needs its own before its
  // type and flags are read.
  SvGETMAGIC(sv);
  switch (SvTYPE(sv)) {
    case SVt_PVAV:
    case SVt_PVHV:
    case SVt_PVCV:
      Quon_croak("%s: buffer parameter is not a SCALAR reference", name);
    default:
      break;
  }
  if (SvROK(sv)) Quon_croak("%s: buffer parameter is a reference to a reference", name);
  return sv;
}

SV *deRef(SV *sv, const char *name) {
  SvGETMAGIC(sv);
  if (SvROK(sv)) sv = S_deref_scalar(sv, name);
  // The substitute is mortal, so nobody has to free it, and the caller's undefined variable stays
  // undefined.
  if (!SvOK(sv)) sv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  return sv;
}

SV *deRef_l(SV *sv, const char *name) {
  SvGETMAGIC(sv);
  // Noted before the upgrade and SvPOK_only, after which an undefined scalar would look like a
  // defined string.
  bool wipe = !SvOK(sv);
  if (SvROK(sv)) {
    sv = S_deref_scalar(sv, name);
    wipe = !SvOK(sv);
  }
  if (SvREADONLY(sv) && QN_curcop != &QN_compiling) Quon_croak("%s: buffer parameter is read-only", name);
  SvUPGRADE(sv, SVt_PV);
  if (wipe) SvCUR_set(sv, 0);
  SvOOK_off(sv);
  // Output goes straight into the buffer: it must be there and be ours.
  if (SvFAKE(sv)) Quon_sv_force_normal_flags(sv, 0);
  // A zero SvLEN means the scalar does not own its buffer. A fresh undefined scalar gets cur 0 and
  // room for the NUL alone.
  if (!SvPVX(sv) || !SvLEN(sv)) {
    const STRLEN cur = SvPVX(sv) ? SvCUR(sv) : 0;
    SvCUR_set(sv, cur);
    SvGROW(sv, cur + 1);
    SvPVX(sv)[cur] = '\0';
  }
  SvPOK_only(sv);
  return sv;
}

void DispHex(const void *ptr, long count) {
  const unsigned char *p = (const unsigned char *)ptr;
  for (long i = 0; i < count; ++i) printf(" %02x", (unsigned)p[i]);
}

const char *buf_bytes(SV *sv, STRLEN *len, const char *message) {
  // Passing true makes a failed downgrade return false, so the croak carries the caller's message.
  // The bytes C3 A9 become E9.
  if (SvUTF8(sv) && !S_in_bytes() && !Quon_sv_utf8_downgrade(sv, true)) Quon_croak("%s", message);
  return SvPVbyte(sv, *len);
}

void check_input_size(STRLEN len, const char *name) {
  if (len > 0xffffffffUL) Quon_croak("%s: buffer parameter is longer than 4294967295 bytes", name);
}

bool buf_downgrade(SV *sv, const char *message) {
  if (!SvUTF8(sv) || S_in_bytes()) return false;
  if (!Quon_sv_utf8_downgrade(sv, true)) Quon_croak("%s", message);
  return true;
}

SV *status_value(SV *sv, int status, const char *message) {
  Quon_sv_setnv(sv, (NV)status);
  Quon_sv_setpv(sv, status ? message : "");
  // Setting the string turned the numeric flag off but left the number stored, so the flag goes
  // back on last.
  SvNOK_on(sv);
  return sv;
}

bool want_list(void) {
  // Zero means the op does not fix the context, so the calling frame decides.
  const U8 want = QN_op ? (QN_op->op_flags & OPf_WANT) : 0;
  if (want) return want == OPf_WANT_LIST;
  return Quon_dowantarray() == G_ARRAY;
}

void *stream_arg(SV *sv, const std::unordered_set<const void *> &live, const char *sub, const char *arg,
                 const char *klass) {
  if (!SvROK(sv) || !Quon_sv_derived_from(sv, klass)) Quon_croak("%s: %s is not of type %s", sub, arg, klass);
  void *const record = INT2PTR(void *, SvIV(SvRV(sv)));
  // The address is only compared with the live set, never dereferenced here.
  if (!live.count(record)) Quon_croak("%s: %s has been destroyed", sub, arg);
  return record;
}

void *stream_ref_arg(SV *sv, const std::unordered_set<const void *> &live, const char *sub) {
  if (!SvROK(sv)) Quon_croak("%s: %s is not a reference", sub, "s");
  void *const record = INT2PTR(void *, SvIV(SvRV(sv)));
  return live.count(record) ? record : nullptr;
}
