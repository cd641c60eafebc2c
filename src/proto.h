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
#define WARNCAT_20 20  // regexp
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
// The "Use of uninitialized value" warning, naming the variable when it can.
void Quon_report_uninit(const SV *uninit_sv);

// Recoding through the object of the encoding pragma.
char *Quon_sv_recode_to_utf8(SV *sv, SV *encoding);
bool Quon_sv_cat_decode(SV *dsv, SV *encoding, SV *ssv, int *offset, char *tstr, int tlen);

// Descriptor of the error log handle (see memory.cpp).
int Quon_error_log_fd(void);
}

#endif
