// Buffer arguments, status values and object checks of the compression
// modules.
#include "compress_buffers.h"

#include <cstdio>
#include <cstring>

#include "xsub.h"

static bool S_in_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES); }

// Follows a reference to the scalar it names, refusing containers, code
// and references to references.
static SV *S_deref_scalar(SV *sv, const char *name) {
  sv = SvRV(sv);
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
  if (!SvOK(sv)) sv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  return sv;
}

SV *deRef_l(SV *sv, const char *name) {
  SvGETMAGIC(sv);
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
  if (!SvPVX(sv) || !SvLEN(sv)) {
    const STRLEN cur = SvPVX(sv) ? SvCUR(sv) : 0;
    SvCUR_set(sv, cur);
    SvGROW(sv, cur + 1);
    SvPVX(sv)[cur] = '\0';
  }
  SvPOK_only(sv);
  return sv;
}

void check_distinct(SV *buf, SV *output, const char *name) {
  if (SvROK(output)) output = SvRV(output);
  if (output == buf) Quon_croak("%s: input and output buffers must be different variables", name);
}

void DispHex(const void *ptr, long count) {
  const unsigned char *p = (const unsigned char *)ptr;
  for (long i = 0; i < count; ++i) printf(" %02x", (unsigned)p[i]);
}

const char *buf_bytes(SV *sv, STRLEN *len, const char *message) {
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
  SvNOK_on(sv);
  return sv;
}

bool want_list(void) {
  const U8 want = QN_op ? (QN_op->op_flags & OPf_WANT) : 0;
  if (want) return want == OPf_WANT_LIST;
  return Quon_dowantarray() == G_ARRAY;
}

void *stream_arg(SV *sv, const LiveRecords &live, const char *klass, const char *method, const char *arg) {
  bool typed;
  void *const record = live.object(sv, klass, &typed);
  if (!typed || !record) {
    char sub[128];
    snprintf(sub, sizeof sub, "%s::%s", klass, method);
    if (!typed) Quon_croak("%s: %s is not of type %s", sub, arg, klass);
    Quon_croak("%s: %s has been destroyed", sub, arg);
  }
  return record;
}

void *stream_destroy_arg(SV *sv, const LiveRecords &live, const char *klass) {
  char sub[128];
  snprintf(sub, sizeof sub, "%s::DESTROY", klass);
  return live.destroyed(sv, sub, "s");
}

SV *inflate_input(SV *buf_arg, SV *output_arg, int flags, const char *name, const char *sub) {
  SV *const buf = deRef(buf_arg, name);
  check_distinct(buf, output_arg, name);
  if ((flags & FLAG_CONSUME) && SvREADONLY(buf))
    Quon_croak("%s input parameter cannot be read-only when ConsumeInput is specified", sub);
  if (SvUTF8(buf) && !S_in_bytes() && !Quon_sv_utf8_downgrade(buf, true))
    Quon_croak("Wide character in %s input parameter", sub);
  STRLEN len;
  (void)SvPVbyte(buf, len);
  force_bytes(buf);
  check_input_size(SvCUR(buf), name);
  return buf;
}

const char *deflate_input(SV *buf, STRLEN *len, const char *name, const char *wide_message) {
  const char *const bytes = buf_bytes(buf, len, wide_message);
  check_input_size(*len, name);
  return bytes;
}

const char *optional_bytes(SV *sv) {
  if (!sv || !SvOK(sv)) return nullptr;
  STRLEN len;
  return SvPVbyte(sv, len);
}

void register_xs(const char *klass, const char *method, XSUBADDR_t fn, int alias, const char *file) {
  char name[160];
  snprintf(name, sizeof name, "%s::%s", klass, method);
  CvXSUBANY(Quon_newXS(name, fn, file)).any_i32 = alias;
}

void return_object(SV **mark, const char *klass, void *record, SV *status) {
  SV **sp = mark;
  EXTEND(sp, 2);
  *++sp = Quon_sv_setref_pv(Quon_sv_newmortal(), klass, record);
  if (want_list()) *++sp = status;
  QN_stack_sp = sp;
}

void return_uv(I32 ax, UV value) {
  dXSTARG;
  Quon_sv_setuv(targ, value);
  SvSETMAGIC(targ);
  ST(0) = targ;
}

void return_iv(I32 ax, IV value) {
  dXSTARG;
  Quon_sv_setiv(targ, value);
  SvSETMAGIC(targ);
  ST(0) = targ;
}

void return_constant(I32 ax, SV *value) {
  SV **sp = QN_stack_base + ax;
  EXTEND(sp, 1);
  ST(0) = &QN_sv_undef;
  ST(1) = value;
  QN_stack_sp = QN_stack_base + ax + 1;
}

void return_pv(I32 ax, const char *text) {
  SV **sp = QN_stack_base + ax;
  EXTEND(sp, 1);
  dXSTARG;
  Quon_sv_setpv(targ, text);
  SvSETMAGIC(targ);
  ST(0) = targ;
  QN_stack_sp = QN_stack_base + ax;
}

const char *disp_enabled(int flags, int bit) { return (flags & bit) ? "Enabled" : "Disabled"; }

void disp_pointer(const char *label, const void *p) {
  printf("%s0x%lx", label, (unsigned long)(uintptr_t)p);
  if (p) {
    printf(" =>");
    DispHex(p, 4);
  }
  printf("\n");
}

void complete_output(SV *output, STRLEN len, bool upgrade) {
  SvPOK_only(output);
  SvUTF8_off(output);
  SvCUR_set(output, len);
  SvPVX(output)[len] = '\0';
  if (upgrade) Quon_sv_utf8_upgrade_flags_grow(output, SV_GMAGIC, 0);
  SvSETMAGIC(output);
}

void keep_unconsumed(SV *buf, const void *next_in, STRLEN left) {
  if (left) memmove(SvPVX(buf), next_in, left);
  SvCUR_set(buf, left);
  SvPVX(buf)[left] = '\0';
  SvSETMAGIC(buf);
}

void force_bytes(SV *buf) {
  if ((SvFLAGS(buf) & (SVf_POK | SVf_UTF8 | SVf_THINKFIRST)) != SVf_POK || !SvLEN(buf)) {
    STRLEN len;
    Quon_sv_pvbyten_force(buf, &len);
  }
}
