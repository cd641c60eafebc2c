// Entry points whose subsystems are not built yet. Each dies with a panic
// naming itself, so that reaching one is never silent; the code that builds
// the subsystem removes its stubs from here.
#include "quon.h"

[[noreturn]] static void S_not_implemented(const char *name) {
  Quon_croak("panic: %s not implemented", name);
}

#define QUON_STUB(ret, name, params) \
  extern "C" ret name params { S_not_implemented(#name); }

// Strings and conversions.
QUON_STUB(void, Quon_sv_force_normal_flags, (SV *, U32))
QUON_STUB(void, Quon_sv_unref_flags, (SV *, U32))
QUON_STUB(char *, Quon_sv_2pv_flags, (SV *, STRLEN *, U32))
QUON_STUB(SV *, Quon_newRV, (SV *))
QUON_STUB(void, Quon_leave_scope, (I32))
// Containers, magic and globs.
QUON_STUB(int, Quon_mg_free, (SV *))
QUON_STUB(void, Quon_sv_del_backref, (SV *, SV *))
QUON_STUB(void, Quon_sv_kill_backrefs, (SV *, AV *))
QUON_STUB(void, Quon_av_undef, (AV *))
QUON_STUB(void, Quon_av_tied_extend, (AV *, MAGIC *, SSize_t))
QUON_STUB(void, Quon_hv_undef, (HV *))
QUON_STUB(void, Quon_hv_kill_backrefs, (HV *))
QUON_STUB(void, Quon_unshare_hek, (HEK *))
QUON_STUB(void, Quon_gp_free, (GV *))
QUON_STUB(GV *, Quon_gv_fetchpvn_flags, (const char *, STRLEN, I32, svtype))
QUON_STUB(CV *, Quon_gv_handler, (HV *, I32))
QUON_STUB(void, Quon_mro_method_changed_in, (HV *))
// Compiler, operators and the call interface.
QUON_STUB(void, Quon_cv_undef, (CV *))
QUON_STUB(void, Quon_pregfree2, (REGEXP *))
QUON_STUB(void, Quon_dounwind, (I32))
QUON_STUB(I32, Quon_call_sv, (SV *, I32))
QUON_STUB(void, Quon_despatch_signals, (void))
// Layered I/O.
QUON_STUB(QuonIO *, Quon_QuonIO_stdin, (void))
QUON_STUB(QuonIO *, Quon_QuonIO_stdout, (void))
QUON_STUB(QuonIO *, Quon_QuonIO_stderr, (void))
QUON_STUB(int, Quon_QuonIO_fileno, (QuonIO *))
QUON_STUB(bool, Quon_io_close, (IO *, bool))
// Formatting and runtime services: conversions, string operations and
// constructors of the scalar area.
QUON_STUB(IV, Quon_sv_2iv_flags, (SV *, U32))
QUON_STUB(UV, Quon_sv_2uv_flags, (SV *, U32))
QUON_STUB(NV, Quon_sv_2nv, (SV *))
QUON_STUB(void, Quon_sv_setiv, (SV *, IV))
QUON_STUB(void, Quon_sv_setuv_mg, (SV *, UV))
QUON_STUB(void, Quon_sv_setpvn, (SV *, const char *, STRLEN))
QUON_STUB(void, Quon_sv_catpvn_flags, (SV *, const char *, STRLEN, U32))
QUON_STUB(void, Quon_sv_catpv, (SV *, const char *))
QUON_STUB(void, Quon_sv_catsv_flags, (SV *, SV *, U32))
QUON_STUB(void, Quon_sv_setsv_flags, (SV *, SV *, U32))
QUON_STUB(char *, Quon_sv_pvn_force_flags, (SV *, STRLEN *, U32))
QUON_STUB(SV *, Quon_sv_newmortal, (void))
QUON_STUB(SV *, Quon_sv_2mortal, (SV *))
QUON_STUB(SV *, Quon_sv_mortalcopy, (SV *))
QUON_STUB(SV *, Quon_newSVpvn, (const char *, STRLEN))
// UTF-8.
QUON_STUB(STRLEN, Quon_sv_utf8_upgrade_flags_grow, (SV *, U32, STRLEN))
QUON_STUB(U8 *, Quon_uvuni_to_utf8_flags, (U8 *, UV, UV))
QUON_STUB(UV, Quon_utf8n_to_uvuni, (const U8 *, STRLEN, STRLEN *, U32))
// Op names of custom ops; the op tables themselves stand empty until the
// compiler's tables land.
QUON_STUB(const char *, Quon_custom_op_name, (const OP *))
QUON_STUB(const char *, Quon_custom_op_desc, (const OP *))
extern "C" {
const char *const QN_op_name[366] = {};
const char *const QN_op_desc[366] = {};
}
// Magic, class checks, version strings, hashes, globs, the save stack.
QUON_STUB(int, Quon_mg_get, (SV *))
QUON_STUB(int, Quon_mg_set, (SV *))
QUON_STUB(bool, Quon_sv_derived_from, (SV *, const char *))
QUON_STUB(char *, Quon_scan_vstring, (const char *, const char *, SV *))
QUON_STUB(void *, Quon_hv_common_key_len, (HV *, const char *, I32, int, SV *, U32))
QUON_STUB(void, Quon_gv_efullname4, (SV *, const GV *, const char *, bool))
QUON_STUB(GV *, Quon_gv_add_by_type, (GV *, svtype))
QUON_STUB(void, Quon_save_item, (SV *))
// The magic vtables stand as empty tables until the magic area lands;
// Quon_get_vtbl only hands out their addresses.
extern "C" {
#define QUON_VTBL_PLACEHOLDER(num, name) MGVTBL QN_vtbl_##name = {};
QUON_VTBL_NUMBERS(QUON_VTBL_PLACEHOLDER)
#undef QUON_VTBL_PLACEHOLDER
}
