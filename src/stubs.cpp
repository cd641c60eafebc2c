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
QUON_STUB(void, Quon_pad_free, (PADOFFSET))
QUON_STUB(void, Quon_gv_try_downgrade, (GV *))
QUON_STUB(MAGIC *, Quon_mg_find, (const SV *, int))
QUON_STUB(void, Quon_refcounted_he_free, (struct refcounted_he *))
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
