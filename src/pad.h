// Lexical pads: the pad names and pads of the code being compiled.
#ifndef QUON_PAD_H
#define QUON_PAD_H

#include "op.h"

typedef AV PADLIST;
// Both names are plain AV, so the compiler will not catch a pad passed where a pad list is
// expected.
typedef AV PAD;
// PADOFFSET is unsigned, so this is its largest value. It differs from 0, which Quon_op_clear
// takes as no slot.
#define NOT_IN_PAD ((PADOFFSET)-1)

extern "C" {
PADLIST *Quon_pad_new(int flags);
PADOFFSET Quon_pad_alloc(I32 optype, U32 tmptype);
void Quon_pad_free(PADOFFSET po);
void Quon_pad_swipe(PADOFFSET po, bool refadjust);
PADOFFSET Quon_pad_add_name(const char *name, STRLEN len, U32 flags, HV *typestash, HV *ourstash);
HV *Quon_pad_compname_type(PADOFFSET po);
void Quon_pad_block_start(int full);
void Quon_pad_leavemy(void);
U32 Quon_intro_my(void);
PADOFFSET Quon_pad_findmy(const char *name, STRLEN len, U32 flags);
PADOFFSET Quon_pad_add_anon(SV *sv, I32 op_type);
void Quon_pad_tidy(int type);
void Quon_pad_undef(CV *cv);
}

#endif
