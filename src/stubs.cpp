// Entry points whose subsystems are not built yet. Each dies with a panic
// naming itself, so that reaching one is never silent; the code that builds
// the subsystem removes its stubs from here.
#include "quon.h"

[[noreturn]] static void S_not_implemented(const char *name) {
  Quon_croak("panic: %s not implemented", name);
}

#define QUON_STUB(ret, name, params) \
  extern "C" ret name params { S_not_implemented(#name); }

// UTF-8 codec, UTF-8 state of scalars, numeric parsing (being built).
QUON_STUB(U8 *, Quon_uvuni_to_utf8_flags, (U8 *, UV, UV))
QUON_STUB(U8 *, Quon_uvchr_to_utf8_flags, (U8 *, UV, UV))
QUON_STUB(U8 *, Quon_uvchr_to_utf8, (U8 *, UV))
QUON_STUB(UV, Quon_utf8n_to_uvuni, (const U8 *, STRLEN, STRLEN *, U32))
QUON_STUB(UV, Quon_utf8n_to_uvchr, (const U8 *, STRLEN, STRLEN *, U32))
QUON_STUB(UV, Quon_utf8_to_uvchr, (const U8 *, STRLEN *))
QUON_STUB(UV, Quon_utf8_to_uvuni, (const U8 *, STRLEN *))
QUON_STUB(bool, Quon_is_ascii_string, (const U8 *, STRLEN))
QUON_STUB(STRLEN, Quon_is_utf8_char, (const U8 *))
QUON_STUB(bool, Quon_is_utf8_string, (const U8 *, STRLEN))
QUON_STUB(bool, Quon_is_utf8_string_loclen, (const U8 *, STRLEN, const U8 **, STRLEN *))
QUON_STUB(STRLEN, Quon_utf8_length, (const U8 *, const U8 *))
QUON_STUB(IV, Quon_utf8_distance, (const U8 *, const U8 *))
QUON_STUB(U8 *, Quon_utf8_hop, (const U8 *, I32))
QUON_STUB(U8 *, Quon_utf8_to_bytes, (U8 *, STRLEN *))
QUON_STUB(U8 *, Quon_bytes_from_utf8, (const U8 *, STRLEN *, bool *))
QUON_STUB(U8 *, Quon_bytes_to_utf8, (const U8 *, STRLEN *))
QUON_STUB(U8 *, Quon_utf16_to_utf8, (U8 *, U8 *, I32, I32 *))
QUON_STUB(U8 *, Quon_utf16_to_utf8_reversed, (U8 *, U8 *, I32, I32 *))
QUON_STUB(STRLEN, Quon_sv_utf8_upgrade_flags_grow, (SV *, I32, STRLEN))
QUON_STUB(bool, Quon_sv_utf8_downgrade, (SV *, bool))
QUON_STUB(void, Quon_sv_utf8_encode, (SV *))
QUON_STUB(bool, Quon_sv_utf8_decode, (SV *))
QUON_STUB(IV, Quon_cast_iv, (NV))
QUON_STUB(IV, Quon_cast_i32, (NV))
QUON_STUB(UV, Quon_cast_uv, (NV))
QUON_STUB(UV, Quon_cast_ulong, (NV))
QUON_STUB(UV, Quon_grok_bin, (const char *, STRLEN *, I32 *, NV *))
QUON_STUB(UV, Quon_grok_oct, (const char *, STRLEN *, I32 *, NV *))
QUON_STUB(UV, Quon_grok_hex, (const char *, STRLEN *, I32 *, NV *))
QUON_STUB(NV, Quon_scan_bin, (const char *, STRLEN, STRLEN *))
QUON_STUB(NV, Quon_scan_oct, (const char *, STRLEN, STRLEN *))
QUON_STUB(NV, Quon_scan_hex, (const char *, STRLEN, STRLEN *))
QUON_STUB(bool, Quon_grok_numeric_radix, (const char **, const char *))
QUON_STUB(int, Quon_grok_number, (const char *, STRLEN, UV *))
QUON_STUB(NV, Quon_my_atof, (const char *))
QUON_STUB(char *, Quon_my_atof2, (const char *, NV *))
QUON_STUB(int, Quon_signbit, (NV))
// Locale switching.
QUON_STUB(void, Quon_set_numeric_standard, (void))
QUON_STUB(void, Quon_set_numeric_local, (void))
// Recoding under the encoding pragma.
QUON_STUB(char *, Quon_sv_recode_to_utf8, (SV *, SV *))
// Strings and conversions.
QUON_STUB(char *, Quon_sv_pvn_force_flags, (SV *, STRLEN *, I32))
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
QUON_STUB(const char *, Quon_custom_op_desc, (const OP *))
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

// provisional: owned by ops. No op can be current before the op tables
// exist, so no description is looked up; every row says what is missing.
#define QUON_OPDESC_1 "panic: op tables not built",
#define QUON_OPDESC_10 QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1 \
  QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1
#define QUON_OPDESC_100 QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10 \
  QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10
extern "C" const char *const QN_op_desc[366] = {QUON_OPDESC_100 QUON_OPDESC_100 QUON_OPDESC_100
                                                QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10
                                                QUON_OPDESC_10 QUON_OPDESC_10 QUON_OPDESC_10
                                                QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1
                                                QUON_OPDESC_1 QUON_OPDESC_1 QUON_OPDESC_1};
