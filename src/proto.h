// Exported functions that belong to no single record family.
#ifndef QUON_PROTO_H
#define QUON_PROTO_H

#include <cstdarg>

#include "run/cop.h"
#include "value/sv.h"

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

// Warning categories. A category argument packs up to four of them, one per
// byte, the first in the least significant byte.
#define WARNCAT_00 0
#define WARNCAT_01 1
#define WARNCAT_02 2
#define WARNCAT_03 3
#define WARNCAT_04 4
#define WARNCAT_05 5
#define WARNCAT_06 6
#define WARNCAT_07 7
#define WARNCAT_08 8
#define WARNCAT_09 9
#define WARNCAT_10 10
#define WARNCAT_11 11
#define WARNCAT_12 12  // misc
#define WARNCAT_13 13  // numeric
#define WARNCAT_14 14
#define WARNCAT_15 15
#define WARNCAT_16 16
#define WARNCAT_17 17
#define WARNCAT_18 18
#define WARNCAT_19 19  // redefine
#define WARNCAT_20 20
#define WARNCAT_22 22
#define WARNCAT_23 23
#define WARNCAT_24 24
#define WARNCAT_26 26
#define WARNCAT_27 27
#define WARNCAT_28 28
#define WARNCAT_29 29
#define WARNCAT_30 30
#define WARNCAT_31 31
#define WARNCAT_32 32
#define WARNCAT_33 33
#define WARNCAT_34 34  // printf
#define WARNCAT_35 35
#define WARNCAT_36 36
#define WARNCAT_37 37
#define WARNCAT_38 38
#define WARNCAT_39 39
#define WARNCAT_41 41  // uninitialized
#define WARNCAT_42 42
#define WARNCAT_43 43
#define WARNCAT_44 44
#define WARNCAT_45 45
#define WARNCAT_46 46
#define WARNCAT_47 47
#define WARNCAT_MAX 47
#define WARN_INTERNAL WARNCAT_24

#define packWARN(a) ((U32)(a))
#define packWARN2(a, b) ((U32)(a) | ((U32)(b) << 8))
#define packWARN3(a, b, c) ((U32)(a) | ((U32)(b) << 8) | ((U32)(c) << 16))
#define packWARN4(a, b, c, d) ((U32)(a) | ((U32)(b) << 8) | ((U32)(c) << 16) | ((U32)(d) << 24))

// Bits of QN_dowarn.
#define G_WARN_ON 1
#define G_WARN_ALL_ON 2
#define G_WARN_ALL_OFF 4
#define G_WARN_ONCE 8

// Under this marker in QN_warnhook every categorised warning is fatal.
#define WARNHOOK_FATAL (&QN_sv_placeholder)

#define QUON_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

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

// Messages, fatal errors and warnings. Patterns are formats of the
// interpreter's formatting engine; "%-p" formats a value.
char *Quon_form(const char *pat, ...) QUON_PRINTF(1, 2);
char *Quon_vform(const char *pat, va_list *args);
SV *Quon_mess(const char *pat, ...) QUON_PRINTF(1, 2);
SV *Quon_vmess(const char *pat, va_list *args);
void Quon_write_to_stderr(SV *msv);
void Quon_write_to_error_log(const char *text, STRLEN len);
[[noreturn]] void Quon_croak(const char *pat, ...) QUON_PRINTF(1, 2);
[[noreturn]] void Quon_vcroak(const char *pat, va_list *args);
[[noreturn]] OP *Quon_die(const char *pat, ...) QUON_PRINTF(1, 2);
void Quon_warn(const char *pat, ...) QUON_PRINTF(1, 2);
void Quon_vwarn(const char *pat, va_list *args);
void Quon_warner(U32 err, const char *pat, ...) QUON_PRINTF(2, 3);
void Quon_vwarner(U32 err, const char *pat, va_list *args);
void Quon_ck_warner(U32 err, const char *pat, ...) QUON_PRINTF(2, 3);
void Quon_ck_warner_d(U32 err, const char *pat, ...) QUON_PRINTF(2, 3);
bool Quon_ckwarn(U32 w);
bool Quon_ckwarn_d(U32 w);
WarningsMask Quon_new_warnings_bitfield(WarningsMask buffer, const char *bits, STRLEN size);
[[noreturn]] void Quon_croak_xs_usage(const CV *cv, const char *params);
// The end of every fatal error: unwinds to the innermost eval, or reports
// the message and exits.
[[noreturn]] void Quon_die_where(SV *msv);

// Exit and the run loop.
[[noreturn]] void Quon_my_exit(U32 status);
// Whether freeing the values the program leaves behind could be seen: a
// destructor, a weak reference, a piped child to reap, a traced pattern.
bool Quon_freeing_observable(void);
[[noreturn]] void Quon_my_failure_exit(void);
int Quon_runops_standard(void);
void Quon_despatch_signals(void);
void Quon_init_stacks(void);
void Quon_nuke_stacks(void);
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

// The stat cache and the operators over the file system.
extern "C" {
I32 Quon_my_stat(void);
I32 Quon_my_lstat(void);
I32 Quon_apply(I32 type, SV **mark, SV **sp);
// Signal number of a name without "SIG"; -1 when it names no signal.
I32 Quon_whichsig(const char *name);
}

// provisional: owned by the lexer (compile-time state)
struct parser_state;
extern "C" {
void Quon_parser_free(const struct parser_state *parser);
}

#endif
