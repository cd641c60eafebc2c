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

#include "value/sv.h"
#include "value/ptrtable.h"
#include "sys/util.h"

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

#endif
