// Case tables the case operators use.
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

#endif
