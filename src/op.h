// Op records: the base fields every op class begins with.
#ifndef QUON_OP_H
#define QUON_OP_H

#include "sv.h"

typedef U32 PADOFFSET;

#define BASEOP               \
  OP *op_next;               \
  OP *op_sibling;            \
  OP *(*op_ppaddr)(void);    \
  PADOFFSET op_targ;         \
  U16 op_type : 9;           \
  U16 op_opt : 1;            \
  U16 op_latefree : 1;       \
  U16 op_latefreed : 1;      \
  U16 op_attached : 1;       \
  U16 op_spare : 3;          \
  U8 op_flags;               \
  U8 op_private;

struct op {
  BASEOP
};


#endif
