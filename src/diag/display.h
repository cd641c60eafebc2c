// Escaped, one-line display of bytes and values.
#ifndef QUON_DISPLAY_H
#define QUON_DISPLAY_H

#include "value/sv.h"

// Declares the escaping functions and the option bits they share. Quon_pv_pretty hands its whole
// flags word on to Quon_pv_escape, so the bits must stay distinct even where only one of the two
// reads them.
#define ESC_QUOTE 0x1
#define ESC_ELLIPSIS 0x2
#define ESC_ANGLES 0x4
#define ESC_FIRST_ONLY 0x8
#define ESC_UTF8 0x100
#define ESC_UTF8_DETECT 0x200
#define ESC_HEX_ALL 0x1000
#define ESC_NO_ESCAPES 0x2000
#define ESC_APPEND 0x4000
#define ESC_PERCENT 0x8000

extern "C" {
char *Quon_pv_escape(SV *dsv, const char *str, STRLEN count, STRLEN max, STRLEN *escaped, U32 flags);
char *Quon_pv_pretty(SV *dsv, const char *str, STRLEN count, STRLEN max, const char *start_color,
                     const char *end_color, U32 flags);
char *Quon_pv_display(SV *dsv, const char *pv, STRLEN cur, STRLEN len, STRLEN pvlim);
char *Quon_sv_peek(SV *sv);
}

#endif
