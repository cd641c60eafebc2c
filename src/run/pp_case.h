// Case tables the case operators use.
#ifndef QUON_PP_CASE_H
#define QUON_PP_CASE_H

#include "value/sv.h"

// Room for the longest case mapping of one character.
#ifndef UTF8_MAXBYTES_CASE
#define UTF8_MAXBYTES_CASE 39
#endif

extern "C" {
extern const U8 *const QN_latin1_lc;
extern const U8 *const QN_mod_latin1_uc;
}

#endif
