// Magic records and vtables.
#ifndef QUON_MG_H
#define QUON_MG_H

#include "sv.h"

struct mgvtbl {
  int (*svt_get)(SV *sv, MAGIC *mg);
  int (*svt_set)(SV *sv, MAGIC *mg);
  U32 (*svt_len)(SV *sv, MAGIC *mg);
  int (*svt_clear)(SV *sv, MAGIC *mg);
  int (*svt_free)(SV *sv, MAGIC *mg);
  int (*svt_copy)(SV *sv, MAGIC *mg, SV *nsv, const char *name, I32 namlen);
  int (*svt_dup)(MAGIC *mg, void *param);
  int (*svt_local)(SV *nsv, MAGIC *mg);
};
typedef struct mgvtbl MGVTBL;

struct magic {
  MAGIC *mg_moremagic;
  MGVTBL *mg_virtual;
  U16 mg_private;
  char mg_type;
  U8 mg_flags;
  // In the ':' magic that op.cpp edits, this is the byte size of the pointer array in mg_ptr, not
  // its element count.
  I32 mg_len;
  SV *mg_obj;
  char *mg_ptr;
};

#define MGf_TAINTEDDIR 1
// Same bit as MGf_TAINTEDDIR, so the flag alone cannot tell the two apart; code testing it must
// know which kind of record it holds.
#define MGf_MINMATCH 1
#define MGf_REFCOUNTED 2
#define MGf_GSKIP 4
#define MGf_COPY 8
#define MGf_DUP 0x10
#define MGf_LOCAL 0x20

extern "C" {
int Quon_mg_free(SV *sv);
void Quon_sv_del_backref(SV *tsv, SV *sv);
}

#endif
