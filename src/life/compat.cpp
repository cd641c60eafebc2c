// The older entry points of the exported interface: thin forwarders that
// supply the flags, type numbers and defaults the older calls implied.
#include <cmath>

#include "quon.h"

// ---- Scalar values ----

extern "C" IV Quon_sv_2iv(SV *sv) { return Quon_sv_2iv_flags(sv, SV_GET_MAGIC); }
extern "C" UV Quon_sv_2uv(SV *sv) { return Quon_sv_2uv_flags(sv, SV_GET_MAGIC); }

// A valid integer or number is read from its slot: no magic runs.
extern "C" IV Quon_sv_iv(SV *sv) { return SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv(sv); }
extern "C" UV Quon_sv_uv(SV *sv) { return SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv(sv); }
extern "C" NV Quon_sv_nv(SV *sv) { return SvNOK(sv) ? SvNVX(sv) : Quon_sv_2nv(sv); }

extern "C" char *Quon_sv_2pv(SV *sv, STRLEN *lp) { return Quon_sv_2pv_flags(sv, lp, SV_GET_MAGIC); }
extern "C" char *Quon_sv_2pv_nolen(SV *sv) { return Quon_sv_2pv_flags(sv, nullptr, SV_GET_MAGIC); }
extern "C" char *Quon_sv_2pvbyte_nolen(SV *sv) { return Quon_sv_2pvbyte(sv, nullptr); }
extern "C" char *Quon_sv_2pvutf8_nolen(SV *sv) { return Quon_sv_2pvutf8(sv, nullptr); }

// A valid string is returned as it stands; anything else is stringified
// with the given flags. `lp` may be null.
static char *S_pvn(SV *sv, STRLEN *lp, U32 flags) {
  if (SvPOK(sv)) {
    if (lp) *lp = SvCUR(sv);
    return SvPVX(sv);
  }
  return Quon_sv_2pv_flags(sv, lp, flags);
}

extern "C" char *Quon_sv_pvn(SV *sv, STRLEN *lp) { return S_pvn(sv, lp, SV_GET_MAGIC); }
extern "C" char *Quon_sv_pvn_nomg(SV *sv, STRLEN *lp) { return S_pvn(sv, lp, 0); }
extern "C" char *Quon_sv_pv(SV *sv) { return S_pvn(sv, nullptr, SV_GET_MAGIC); }
extern "C" char *Quon_sv_pvn_force(SV *sv, STRLEN *lp) { return Quon_sv_pvn_force_flags(sv, lp, SV_GET_MAGIC); }

// Downgrading may not fail: a wide character croaks.
extern "C" char *Quon_sv_pvbyten(SV *sv, STRLEN *lp) {
  Quon_sv_utf8_downgrade(sv, false);
  return Quon_sv_pvn(sv, lp);
}
extern "C" char *Quon_sv_pvbyte(SV *sv) { return Quon_sv_pvbyten(sv, nullptr); }

extern "C" char *Quon_sv_pvutf8n(SV *sv, STRLEN *lp) {
  Quon_sv_utf8_upgrade_flags_grow(sv, SV_GET_MAGIC, 0);
  return Quon_sv_pvn(sv, lp);
}
extern "C" char *Quon_sv_pvutf8(SV *sv) { return Quon_sv_pvutf8n(sv, nullptr); }

extern "C" STRLEN Quon_sv_utf8_upgrade(SV *sv) { return Quon_sv_utf8_upgrade_flags_grow(sv, SV_GET_MAGIC, 0); }
extern "C" void Quon_sv_force_normal(SV *sv) { Quon_sv_force_normal_flags(sv, 0); }
extern "C" void Quon_sv_unref(SV *sv) { Quon_sv_unref_flags(sv, 0); }
extern "C" void Quon_sv_setsv(SV *dsv, SV *ssv) { Quon_sv_setsv_flags(dsv, ssv, SV_GET_MAGIC); }

extern "C" void Quon_sv_catpvn(SV *dsv, const char *ptr, STRLEN len) {
  Quon_sv_catpvn_flags(dsv, ptr, len, SV_GET_MAGIC);
}
extern "C" void Quon_sv_catpvn_mg(SV *dsv, const char *ptr, STRLEN len) {
  Quon_sv_catpvn_flags(dsv, ptr, len, SV_GET_MAGIC | SV_SET_MAGIC);
}
extern "C" void Quon_sv_catsv(SV *dsv, SV *ssv) { Quon_sv_catsv_flags(dsv, ssv, SV_GET_MAGIC); }
extern "C" void Quon_sv_catsv_mg(SV *dsv, SV *ssv) { Quon_sv_catsv_flags(dsv, ssv, SV_GET_MAGIC | SV_SET_MAGIC); }

extern "C" void Quon_sv_usepvn(SV *sv, char *ptr, STRLEN len) { Quon_sv_usepvn_flags(sv, ptr, len, 0); }
extern "C" void Quon_sv_usepvn_mg(SV *sv, char *ptr, STRLEN len) { Quon_sv_usepvn_flags(sv, ptr, len, SV_SET_MAGIC); }

extern "C" void Quon_sv_insert(SV *bigstr, STRLEN offset, STRLEN len, const char *little, STRLEN littlelen) {
  Quon_sv_insert_flags(bigstr, offset, len, little, littlelen, SV_GET_MAGIC);
}

extern "C" void Quon_sv_taint(SV *sv) { Quon_sv_magic(sv, nullptr, 't', nullptr, 0); }

// Values are never shared between threads here: there is nothing to lock.
extern "C" void Quon_sv_nolocking(SV *sv) { (void)sv; }

// ---- Constructors, globs, hashes and ops ----

extern "C" IO *Quon_newIO(void) { return (IO *)Quon_newSV_type(SVt_PVIO); }

extern "C" GV *Quon_gv_SVadd(GV *gv) { return Quon_gv_add_by_type(gv, SVt_NULL); }
extern "C" GV *Quon_gv_AVadd(GV *gv) { return Quon_gv_add_by_type(gv, SVt_PVAV); }
extern "C" GV *Quon_gv_HVadd(GV *gv) { return Quon_gv_add_by_type(gv, SVt_PVHV); }
extern "C" GV *Quon_gv_IOadd(GV *gv) { return Quon_gv_add_by_type(gv, SVt_PVIO); }

extern "C" void Quon_gv_fullname3(SV *sv, const GV *gv, const char *prefix) {
  Quon_gv_fullname4(sv, gv, prefix, true);
}
extern "C" void Quon_gv_efullname3(SV *sv, const GV *gv, const char *prefix) {
  Quon_gv_efullname4(sv, gv, prefix, true);
}

// A glob named into itself gets the "*" of its string form.
static const char *S_self_prefix(const SV *sv, const GV *gv) { return sv == (const SV *)gv ? "*" : ""; }

extern "C" void Quon_gv_fullname(SV *sv, const GV *gv) { Quon_gv_fullname3(sv, gv, S_self_prefix(sv, gv)); }
extern "C" void Quon_gv_efullname(SV *sv, const GV *gv) { Quon_gv_efullname3(sv, gv, S_self_prefix(sv, gv)); }

extern "C" GV *Quon_gv_fetchmethod(HV *stash, const char *name) {
  return Quon_gv_fetchmethod_autoload(stash, name, true);
}

extern "C" void Quon_hv_magic(HV *hv, GV *gv, int how) { Quon_sv_magic((SV *)hv, (SV *)gv, how, nullptr, 0); }

extern "C" OP *Quon_ref(OP *o, I32 type) { return Quon_doref(o, type, true); }

// ---- Save stack ----

extern "C" void Quon_save_freesv(SV *sv) { Quon_save_pushptr(sv, SAVEt_FREESV); }
extern "C" void Quon_save_mortalizesv(SV *sv) { Quon_save_pushptr(sv, SAVEt_MORTALIZESV); }
extern "C" void Quon_save_freeop(OP *o) { Quon_save_pushptr(o, SAVEt_FREEOP); }
extern "C" void Quon_save_freepv(char *pv) { Quon_save_pushptr(pv, SAVEt_FREEPV); }
extern "C" void Quon_save_op(void) { Quon_save_pushptr(QN_op, SAVEt_OP); }
extern "C" void Quon_save_nogv(GV *gv) { Quon_save_pushptr(gv, SAVEt_NSTAB); }

// Saves elements 1 to maxsarg (element 0 is the caller's own): each gets
// its current contents back at scope exit.
extern "C" void Quon_save_list(SV **sarg, I32 maxsarg) {
  for (I32 i = 1; i <= maxsarg; i++) {
    SV *const copy = Quon_newSV(0);
    Quon_sv_setsv_flags(copy, sarg[i], SV_GET_MAGIC | SV_COW_SHARED_HASH_KEYS | SV_COW_OTHER_PVS);
    Quon_save_pushptrptr(sarg[i], copy, SAVEt_ITEM);
  }
}

// ---- UTF-8 ----

extern "C" U8 *Quon_uvuni_to_utf8(U8 *d, UV uv) { return Quon_uvuni_to_utf8_flags(d, uv, 0); }

extern "C" bool Quon_is_utf8_string_loc(const U8 *s, STRLEN len, const U8 **ep) {
  return Quon_is_utf8_string_loclen(s, len, ep, nullptr);
}

// ---- Input and output, processes, packing ----

extern "C" int Quon_do_binmode(QuonIO *fp, int iotype, int mode) { return QuonIO_binmode(fp, iotype, mode, ":raw"); }

extern "C" bool Quon_do_aexec(SV *really, SV **mark, SV **sp) { return Quon_do_aexec5(really, mark, sp, 0, 0); }
extern "C" bool Quon_do_exec(const char *cmd) { return Quon_do_exec3(cmd, 0, 0); }

extern "C" I32 Quon_unpack_str(const char *pat, const char *patend, const char *s, const char *strbeg,
                               const char *strend, char **new_s, I32 ocnt, U32 flags) {
  (void)strbeg;
  (void)new_s;
  (void)ocnt;
  return (I32)Quon_unpackstring(pat, patend, s, strend, flags);
}

extern "C" void Quon_pack_cat(SV *cat, const char *pat, const char *patend, SV **beglist, SV **endlist,
                              SV ***next_in_list, U32 flags) {
  (void)next_in_list;
  (void)flags;
  Quon_packlist(cat, pat, patend, beglist, endlist);
}

extern "C" int Quon_fprintf_nocontext(QuonIO *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const SSize_t count = QuonIO_vprintf(stream, format, args);
  va_end(args);
  return (int)count;
}

extern "C" int Quon_printf_nocontext(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const SSize_t count = QuonIO_vprintf(Quon_QuonIO_stdout(), format, args);
  va_end(args);
  return (int)count;
}

// ---- Other ----

extern "C" int Quon_init_i18nl14n(int printwarn) { return Quon_init_i18nl10n(printwarn); }
extern "C" NV Quon_huge(void) { return HUGE_VAL; }

// ---- Run functions ----

#define QUON_COMPAT_DEFINE_RUN(name, ENUM, shared) \
  extern "C" OP *Quon_pp_##name(void) { return shared(); }
QUON_COMPAT_RUN_FUNCTIONS(QUON_COMPAT_DEFINE_RUN)
#undef QUON_COMPAT_DEFINE_RUN

// Ops that do nothing when run; the op table runs them as null ops.
extern "C" OP *Quon_pp_scalar(void) { return QN_op->op_next; }
extern "C" OP *Quon_pp_regcmaybe(void) { return QN_op->op_next; }
extern "C" OP *Quon_pp_lineseq(void) { return QN_op->op_next; }
extern "C" OP *Quon_pp_scope(void) { return QN_op->op_next; }

// Ops that never run: the compiler always replaces them.
extern "C" OP *Quon_pp_padany(void) { Quon_die("NOT IMPL LINE %d", 686); }
extern "C" OP *Quon_pp_mapstart(void) { Quon_die("panic: mapstart"); }
