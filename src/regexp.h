// Compiled patterns. The engine owns the layout behind the private pointer.
#ifndef QUON_REGEXP_H
#define QUON_REGEXP_H

#include "sv.h"

struct regexp_engine;
struct regexp_paren_pair {
  I32 start;
  I32 end;
};

// Body of a value of type SVt_REGEXP: the PVMG fields without the number
// slot, then the compiled-pattern fields.
struct regexp {
  _XPV_HEAD;
  _XPVMG_HEAD;
  const struct regexp_engine *engine;
  REGEXP *mother_re;
  U32 extflags;
  I32 minlen;
  I32 minlenret;
  U32 gofs;
  struct reg_substr_data *substrs;
  U32 nparens;
  void *pprivate;
  U32 lastparen;
  U32 lastcloseparen;
  struct regexp_paren_pair *offs;
  char *subbeg;
  I32 sublen;
  HV *paren_names;
  SV *saved_copy;
  U8 pre_prefix_byte;  // prefix length of the wrapping in the top four bits
  U32 intflags;
};

extern "C" {
void Quon_pregfree2(REGEXP *rx);
}

#endif
