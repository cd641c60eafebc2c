// Lexical pads: the pad names and pads of the code being compiled.
#ifndef QUON_PAD_H
#define QUON_PAD_H

#include "compile/op.h"

typedef AV PADLIST;
typedef AV PAD;
#define NOT_IN_PAD ((PADOFFSET)-1)
#define PAD_NOT_FOUND NOT_IN_PAD

#define PAD_NEW_CLONE 1
#define PAD_NEW_SAVE 2
#define PAD_NEW_SAVESUB 4
#define PAD_ADD_OUR 1
#define PAD_ADD_STATE 2
#define PAD_ADD_NODUPCHECK 4
#define PAD_TIDY_SUB 0
#define PAD_TIDY_CLONEABLE_SUB 1
#define PAD_TIDY_FORMAT 2
#define PAD_FAKELEX_ANON 1
#define PAD_FAKELEX_MULTI 2

#define SvPADSTALE(sv) (SvFLAGS(sv) & SVs_PADSTALE)
// The list-assignment generation stamp of a pad name.
#define PAD_GENERATION(sv) (((struct xpviv *)SvANY(sv))->xiv_u.xivu_uv)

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
PADOFFSET Quon_find_rundefsvoffset(void);
void Quon_do_dump_pad(I32 level, QuonIO *file, PADLIST *padlist, int full);
CV *Quon_cv_clone(CV *proto);
void Quon_pad_push(PADLIST *padlist, int depth);
void Quon_pad_fixup_inner_anons(PADLIST *padlist, CV *old_cv, CV *new_cv);
// Starts the pad of a sub or format being compiled; returns the save stack
// index its definition takes as the floor.
I32 Quon_start_subparse(I32 is_format, U32 flags);
}

#endif
