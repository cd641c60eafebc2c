// String comparison and the string routines behind the operators.
#ifndef QUON_DOOP_H
#define QUON_DOOP_H

#include "value/sv.h"

extern "C" {
I32 Quon_sv_eq(SV *sv1, SV *sv2);
I32 Quon_sv_cmp(SV *sv1, SV *sv2);
I32 Quon_sv_cmp_locale(SV *sv1, SV *sv2);
char *Quon_sv_collxfrm(SV *sv, STRLEN *nxp);
void Quon_do_chop(SV *astr, SV *sv);
I32 Quon_do_chomp(SV *sv);
// tr/// on the target through the current op's table; the characters matched.
I32 Quon_do_trans(SV *sv);
// join and sprintf into sv.
void Quon_do_join(SV *sv, SV *delim, SV **mark, SV **sp);
void Quon_do_sprintf(SV *sv, I32 len, SV **sarg);
// vec as an rvalue, and the store through a vec lvalue.
UV Quon_do_vecget(SV *sv, SSize_t offset, int size);
void Quon_do_vecset(SV *sv);
}

#endif
