// The formatting engine: one routine appends formatted text to a value's
// string, for native callers (a va_list) and for the language's sprintf
// (an array of values); the rest are wrappers around it.
//
// Directives: flags "-+ 0#", width and precision (digits or '*'), explicit
// indexes "N$" (value arrays only), vectors 'v' with an optional "*v" join
// string, sizes 'h', 'l', 'q' ("ll" and 'L' give 'q') and 'V', and the
// conversions c s d i D u U o O x X b B p n e E f F g G and "%%". Native
// callers also have "%-p": the value's string, "%-Np" cutting it to N bytes.
// On this platform IV and UV are 64-bit: "%ld"/"%lu"/"%lx" and the 'q' forms
// read 64-bit arguments; "%d" reads an int. 'z', 't' and 'j' are not size
// modifiers: pass lengths as "%lu" with a (unsigned long) STRLEN.
#ifndef QUON_SVPRINTF_H
#define QUON_SVPRINTF_H

#include <cstdarg>

#include "sv.h"
#include "ptrtable.h"
#include "util.h"

extern "C" {
void Quon_sv_vcatpvfn(SV *sv, const char *pat, STRLEN patlen, va_list *args, SV **svargs, I32 svmax,
                      bool *maybe_tainted);
void Quon_sv_vsetpvfn(SV *sv, const char *pat, STRLEN patlen, va_list *args, SV **svargs, I32 svmax,
                      bool *maybe_tainted);

void Quon_sv_setpvf(SV *sv, const char *pat, ...) __attribute__((format(printf, 2, 3)));
void Quon_sv_vsetpvf(SV *sv, const char *pat, va_list *args);
void Quon_sv_setpvf_mg(SV *sv, const char *pat, ...) __attribute__((format(printf, 2, 3)));
void Quon_sv_vsetpvf_mg(SV *sv, const char *pat, va_list *args);
void Quon_sv_catpvf(SV *sv, const char *pat, ...) __attribute__((format(printf, 2, 3)));
void Quon_sv_vcatpvf(SV *sv, const char *pat, va_list *args);
void Quon_sv_catpvf_mg(SV *sv, const char *pat, ...) __attribute__((format(printf, 2, 3)));
void Quon_sv_vcatpvf_mg(SV *sv, const char *pat, va_list *args);
SV *Quon_newSVpvf(const char *pat, ...) __attribute__((format(printf, 1, 2)));
SV *Quon_vnewSVpvf(const char *pat, va_list *args);
}

// provisional: owned by sv
extern "C" {
IV Quon_sv_2iv_flags(SV *sv, U32 flags);
UV Quon_sv_2uv_flags(SV *sv, U32 flags);
NV Quon_sv_2nv(SV *sv);
void Quon_sv_setiv(SV *sv, IV num);
void Quon_sv_setuv_mg(SV *sv, UV num);
void Quon_sv_setpvn(SV *sv, const char *ptr, STRLEN len);
void Quon_sv_catpvn_flags(SV *sv, const char *ptr, STRLEN len, U32 flags);
void Quon_sv_catpv(SV *sv, const char *ptr);
void Quon_sv_catsv_flags(SV *dsv, SV *ssv, U32 flags);
void Quon_sv_setsv_flags(SV *dsv, SV *ssv, U32 flags);
char *Quon_sv_pvn_force_flags(SV *sv, STRLEN *lp, U32 flags);
SV *Quon_sv_newmortal(void);
SV *Quon_sv_2mortal(SV *sv);
SV *Quon_sv_mortalcopy(SV *sv);
SV *Quon_newSVpvn(const char *ptr, STRLEN len);
}

// provisional: owned by utf8
extern "C" {
STRLEN Quon_sv_utf8_upgrade_flags_grow(SV *sv, U32 flags, STRLEN extra);
U8 *Quon_uvuni_to_utf8_flags(U8 *d, UV uv, UV flags);
UV Quon_utf8n_to_uvuni(const U8 *s, STRLEN curlen, STRLEN *retlen, U32 flags);
}

// provisional: owned by ops (op tables, custom op names)
enum { OP_SPRINTF = 116, OP_PRTF = 222, OP_CUSTOM = 365 };
extern "C" {
extern const char *const QN_op_name[366];
extern const char *const QN_op_desc[366];
const char *Quon_custom_op_name(const OP *o);
const char *Quon_custom_op_desc(const OP *o);
}

// provisional: owned by later areas (magic, class checks, the lexer's
// version-string scanner, hash lookup)
extern "C" {
int Quon_mg_get(SV *sv);
int Quon_mg_set(SV *sv);
bool Quon_sv_derived_from(SV *sv, const char *name);
char *Quon_scan_vstring(const char *s, const char *e, SV *sv);
void *Quon_hv_common_key_len(HV *hv, const char *key, I32 klen, int action, SV *val, U32 hash);
}

#endif
