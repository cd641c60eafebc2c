// Unicode character classes, case mappings and swashes; display of UTF-8
// text in diagnostics; caseless compare.
#ifndef QUON_UTF8UNI_H
#define QUON_UTF8UNI_H

#include "quon.h"

// Display flags of Quon_pv_uni_display.
#define UNI_SHOW_PRINTABLE 1
#define UNI_SHOW_ESCAPES 2

extern "C" {
SV *Quon_swash_init(const char *pkg, const char *name, SV *listsv, I32 minbits, I32 none);
UV Quon_swash_fetch(SV *swash, const U8 *ptr, bool do_utf8);

bool Quon_is_utf8_alnum(const U8 *p);
bool Quon_is_utf8_idfirst(const U8 *p);
bool Quon_is_utf8_idcont(const U8 *p);
bool Quon_is_utf8_alpha(const U8 *p);
bool Quon_is_utf8_ascii(const U8 *p);
bool Quon_is_utf8_space(const U8 *p);
bool Quon_is_utf8_quon_space(const U8 *p);
bool Quon_is_utf8_quon_word(const U8 *p);
bool Quon_is_utf8_digit(const U8 *p);
bool Quon_is_utf8_posix_digit(const U8 *p);
bool Quon_is_utf8_upper(const U8 *p);
bool Quon_is_utf8_lower(const U8 *p);
bool Quon_is_utf8_cntrl(const U8 *p);
bool Quon_is_utf8_graph(const U8 *p);
bool Quon_is_utf8_print(const U8 *p);
bool Quon_is_utf8_punct(const U8 *p);
bool Quon_is_utf8_xdigit(const U8 *p);
bool Quon_is_utf8_mark(const U8 *p);
bool Quon_is_utf8_X_begin(const U8 *p);
bool Quon_is_utf8_X_extend(const U8 *p);
bool Quon_is_utf8_X_prepend(const U8 *p);
bool Quon_is_utf8_X_non_hangul(const U8 *p);
bool Quon_is_utf8_X_L(const U8 *p);
bool Quon_is_utf8_X_LV(const U8 *p);
bool Quon_is_utf8_X_LVT(const U8 *p);
bool Quon_is_utf8_X_T(const U8 *p);
bool Quon_is_utf8_X_V(const U8 *p);
bool Quon_is_utf8_X_LV_LVT_V(const U8 *p);

bool Quon_is_uni_alnum(UV c);
bool Quon_is_uni_idfirst(UV c);
bool Quon_is_uni_alpha(UV c);
bool Quon_is_uni_ascii(UV c);
bool Quon_is_uni_space(UV c);
bool Quon_is_uni_digit(UV c);
bool Quon_is_uni_upper(UV c);
bool Quon_is_uni_lower(UV c);
bool Quon_is_uni_cntrl(UV c);
bool Quon_is_uni_graph(UV c);
bool Quon_is_uni_print(UV c);
bool Quon_is_uni_punct(UV c);
bool Quon_is_uni_xdigit(UV c);
bool Quon_is_uni_alnum_lc(UV c);
bool Quon_is_uni_idfirst_lc(UV c);
bool Quon_is_uni_alpha_lc(UV c);
bool Quon_is_uni_ascii_lc(UV c);
bool Quon_is_uni_space_lc(UV c);
bool Quon_is_uni_digit_lc(UV c);
bool Quon_is_uni_upper_lc(UV c);
bool Quon_is_uni_lower_lc(UV c);
bool Quon_is_uni_cntrl_lc(UV c);
bool Quon_is_uni_graph_lc(UV c);
bool Quon_is_uni_print_lc(UV c);
bool Quon_is_uni_punct_lc(UV c);
bool Quon_is_uni_xdigit_lc(UV c);

// Maps the character at p; writes the mapping's UTF-8 bytes to ustrp
// (room for UTF8_MAXBYTES_CASE + 1) and their count to *lenp; returns the
// mapping's first code point.
UV Quon_to_utf8_case(const U8 *p, U8 *ustrp, STRLEN *lenp, SV **cache, const char *normal, const char *special);
UV Quon_to_utf8_upper(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_title(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_lower(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_fold(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_uni_upper(UV c, U8 *p, STRLEN *lenp);
UV Quon_to_uni_title(UV c, U8 *p, STRLEN *lenp);
UV Quon_to_uni_lower(UV c, U8 *p, STRLEN *lenp);
UV Quon_to_uni_fold(UV c, U8 *p, STRLEN *lenp);
U32 Quon_to_uni_upper_lc(U32 c);
U32 Quon_to_uni_title_lc(U32 c);
U32 Quon_to_uni_lower_lc(U32 c);

char *Quon_pv_uni_display(SV *dsv, const U8 *spv, STRLEN len, STRLEN pvlim, UV flags);
char *Quon_sv_uni_display(SV *dsv, SV *ssv, STRLEN pvlim, UV flags);
// 0 when the two strings are equal under case folding; see the bounds
// rules in the implementation.
I32 Quon_ibcmp_utf8(const char *s1, char **pe1, UV l1, bool u1, const char *s2, char **pe2, UV l2, bool u2);
}

#endif
