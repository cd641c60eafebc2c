// Case tables and the Unicode case mappings the case operators use.
#ifndef QUON_PP_CASE_H
#define QUON_PP_CASE_H

#include "value/sv.h"

// Room a case mapping of one character may need: three characters of the
// longest form.
#define UTF8_MAXBYTES_CASE 39

extern "C" {
extern const U8 *const QN_latin1_lc;
extern const U8 *const QN_mod_latin1_uc;
}

// provisional: owned by the Unicode case mappings
extern "C" {
UV Quon_to_utf8_upper(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_title(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_lower(const U8 *p, U8 *ustrp, STRLEN *lenp);
}

#endif
