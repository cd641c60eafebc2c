// Exported functions that belong to no single record family.
#ifndef QUON_PROTO_H
#define QUON_PROTO_H

#include <cstdarg>

#include "sv.h"

// Call flags of Quon_call_sv, Quon_eval_sv and kin.
#define G_VOID 0x1
#define G_SCALAR 0x2
#define G_ARRAY 0x3
#define G_WANT 0x3
#define G_DISCARD 0x4
#define G_EVAL 0x8
#define G_NOARGS 0x10
#define G_KEEPERR 0x20
#define G_NODEBUG 0x40
#define G_METHOD 0x80
#define G_FAKINGEVAL 0x100

// Warning categories used by the core before the warnings machinery names
// them all.
#define WARNCAT_24 24
#define WARN_INTERNAL WARNCAT_24

extern "C" {
// Memory wrappers and saved strings.
void *Quon_malloc(size_t size);
void *Quon_calloc(size_t count, size_t size);
void *Quon_realloc(void *block, size_t size);
void Quon_mfree(void *block);
char *Quon_savepv(const char *pv);
char *Quon_savepvn(const char *pv, size_t len);
char *Quon_savesharedpv(const char *pv);
char *Quon_savesharedpvn(const char *pv, size_t len);
char *Quon_savesvpv(SV *sv);
char *Quon_sv_2pv_flags(SV *sv, STRLEN *lp, U32 flags);

// Messages (the full machinery formats through the interpreter's own
// engine; see util.cpp).
[[noreturn]] void Quon_croak(const char *pat, ...) __attribute__((format(printf, 1, 2)));
void Quon_warn(const char *pat, ...) __attribute__((format(printf, 1, 2)));
void Quon_warner(U32 err, const char *pat, ...) __attribute__((format(printf, 2, 3)));
bool Quon_ckwarn(U32 w);
bool Quon_ckwarn_d(U32 w);
void Quon_write_to_stderr(const char *text, size_t len);

// Exit and the run loop.
[[noreturn]] void Quon_my_exit(U32 status);
[[noreturn]] void Quon_my_failure_exit(void);
int Quon_runops_standard(void);
void Quon_despatch_signals(void);
void Quon_init_stacks(void);
void Quon_nuke_stacks(void);
void Quon_av_tied_extend(AV *av, MAGIC *mg, SSize_t key);
void Quon_dounwind(I32 cxix);

// The call interface.
I32 Quon_call_sv(SV *sv, I32 flags);

// Constructors used by the freeing code.
SV *Quon_newRV(SV *sv);

// Glob, method and overload lookups used by the freeing code.
CV *Quon_gv_handler(HV *stash, I32 id);
GV *Quon_gv_fetchpvn_flags(const char *name, STRLEN len, I32 flags, svtype sv_type);
void Quon_mro_method_changed_in(HV *stash);
void Quon_unshare_hek(HEK *hek);
void Quon_hv_undef(HV *hv);
void Quon_hv_kill_backrefs(HV *hv);
bool Quon_io_close(IO *io, bool not_implicit);

// Descriptor of the error log handle (see memory.cpp).
int Quon_error_log_fd(void);

// The I/O library's standard handles.
QuonIO *Quon_QuonIO_stdin(void);
QuonIO *Quon_QuonIO_stdout(void);
QuonIO *Quon_QuonIO_stderr(void);
int Quon_QuonIO_fileno(QuonIO *f);
}

#define DESTROY_amg 68

#endif
