// Lengths of values in bytes and characters, and conversions between
// character and byte offsets of UTF-8 strings, remembered per value in
// 'w' magic.
#ifndef QUON_UTF8CACHE_H
#define QUON_UTF8CACHE_H

#include "value/sv.h"

extern "C" {
STRLEN Quon_sv_len(SV *sv);
STRLEN Quon_sv_len_utf8(SV *sv);
STRLEN Quon_sv_pos_u2b_flags(SV *sv, STRLEN uoffset, STRLEN *lenp, U32 flags);
void Quon_sv_pos_u2b(SV *sv, I32 *offsetp, I32 *lenp);
void Quon_sv_pos_b2u(SV *sv, I32 *offsetp);
}

#endif
