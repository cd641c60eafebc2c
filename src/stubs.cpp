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
QUON_STUB(const char *, Quon_custom_op_name, (const OP *))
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
// Needed by the I/O library; owned by other areas.
QUON_STUB(SV *, Quon_newSVpvn, (const char *, STRLEN))
QUON_STUB(SV *, Quon_newSViv, (IV))
QUON_STUB(SV *, Quon_newSVsv, (SV *))
QUON_STUB(SV *, Quon_newRV_noinc, (SV *))
QUON_STUB(SV *, Quon_sv_bless, (SV *, HV *))
QUON_STUB(void, Quon_sv_setpvn, (SV *, const char *, STRLEN))
QUON_STUB(bool, Quon_sv_2bool, (SV *))
QUON_STUB(IV, Quon_sv_2iv_flags, (SV *, I32))
QUON_STUB(SV *, Quon_sv_2mortal, (SV *))
QUON_STUB(void, Quon_sv_vcatpvfn, (SV *, const char *, STRLEN, va_list *, SV **, I32, bool *))
QUON_STUB(int, Quon_my_vsnprintf, (char *, size_t, const char *, va_list))
QUON_STUB(AV *, Quon_newAV, (void))
QUON_STUB(void, Quon_av_push, (AV *, SV *))
QUON_STUB(HV *, Quon_gv_stashpvn, (const char *, U32, I32))
QUON_STUB(CV *, Quon_get_cvn_flags, (const char *, STRLEN, I32))
QUON_STUB(void, Quon_save_int, (int *))
QUON_STUB(void, Quon_save_generic_svref, (SV **))
QUON_STUB(CV *, Quon_newXS, (const char *, XSUBADDR_t, const char *))
extern "C" void Quon_load_module(U32, SV *, SV *, ...) { S_not_implemented("Quon_load_module"); }

// Layers whose behaviour is built later: their tables are registered, and
// every entry of their own dies here until then.
QUON_STUB(int, QuonIOCrlf_pushed, (QuonIO *, const char *, SV *, const QuonIO_layer_vtable *))
QUON_STUB(SSize_t, QuonIOCrlf_get_cnt, (QuonIO *))
QUON_STUB(void, QuonIOCrlf_set_ptrcnt, (QuonIO *, char *, SSize_t))
QUON_STUB(SSize_t, QuonIOCrlf_unread, (QuonIO *, const void *, Size_t))
QUON_STUB(SSize_t, QuonIOCrlf_write, (QuonIO *, const void *, Size_t))
QUON_STUB(int, QuonIOCrlf_flush, (QuonIO *))
QUON_STUB(int, QuonIOCrlf_binmode, (QuonIO *))
QUON_STUB(int, QuonIOStdio_pushed, (QuonIO *, const char *, SV *, const QuonIO_layer_vtable *))
QUON_STUB(QuonIO *, QuonIOStdio_open,
          (const QuonIO_layer_vtable *, QuonIO_layer_list *, IV, const char *, int, int, int, QuonIO *, int, SV **))
QUON_STUB(int, QuonIOStdio_fileno, (QuonIO *))
QUON_STUB(QuonIO *, QuonIOStdio_dup, (QuonIO *, QuonIO *, CLONE_PARAMS *, int))
QUON_STUB(SSize_t, QuonIOStdio_read, (QuonIO *, void *, Size_t))
QUON_STUB(SSize_t, QuonIOStdio_unread, (QuonIO *, const void *, Size_t))
QUON_STUB(SSize_t, QuonIOStdio_write, (QuonIO *, const void *, Size_t))
QUON_STUB(int, QuonIOStdio_seek, (QuonIO *, Off_t, int))
QUON_STUB(Off_t, QuonIOStdio_tell, (QuonIO *))
QUON_STUB(int, QuonIOStdio_close, (QuonIO *))
QUON_STUB(int, QuonIOStdio_flush, (QuonIO *))
QUON_STUB(int, QuonIOStdio_fill, (QuonIO *))
QUON_STUB(int, QuonIOStdio_eof, (QuonIO *))
QUON_STUB(int, QuonIOStdio_error, (QuonIO *))
QUON_STUB(void, QuonIOStdio_clearerr, (QuonIO *))
QUON_STUB(void, QuonIOStdio_setlinebuf, (QuonIO *))
QUON_STUB(char *, QuonIOStdio_get_base, (QuonIO *))
QUON_STUB(SSize_t, QuonIOStdio_get_bufsiz, (QuonIO *))
QUON_STUB(char *, QuonIOStdio_get_ptr, (QuonIO *))
QUON_STUB(SSize_t, QuonIOStdio_get_cnt, (QuonIO *))
QUON_STUB(QuonIO *, QuonIO_importFILE, (FILE *, const char *))
QUON_STUB(FILE *, QuonIO_exportFILE, (QuonIO *, const char *))
QUON_STUB(FILE *, QuonIO_findFILE, (QuonIO *))
QUON_STUB(void, QuonIO_releaseFILE, (QuonIO *, FILE *))
QUON_STUB(char *, QuonIOMmap_get_base, (QuonIO *))
QUON_STUB(SSize_t, QuonIOMmap_unread, (QuonIO *, const void *, Size_t))
QUON_STUB(SSize_t, QuonIOMmap_write, (QuonIO *, const void *, Size_t))
QUON_STUB(int, QuonIOMmap_flush, (QuonIO *))
QUON_STUB(int, QuonIOMmap_fill, (QuonIO *))
QUON_STUB(int, QuonIOMmap_close, (QuonIO *))
QUON_STUB(QuonIO *, QuonIOMmap_dup, (QuonIO *, QuonIO *, CLONE_PARAMS *, int))
