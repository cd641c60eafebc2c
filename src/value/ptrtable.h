// Pointer tables: a hash map from one address to another, used while
// copying or serialising a graph of values so that each value is handled
// once and shared references stay shared.
#ifndef QUON_PTRTABLE_H
#define QUON_PTRTABLE_H

#include "handy.h"

// One entry; entries come from the free list of integer bodies.
struct ptr_tbl_ent {
  struct ptr_tbl_ent *next;  // next entry of the same bucket
  const void *oldval;
  void *newval;
};

// Invariant: tbl_max + 1 is a power of two, the bucket count; tbl_items
// counts the entries of all chains.
struct ptr_tbl {
  struct ptr_tbl_ent **tbl_ary;
  U32 tbl_max;
  U32 tbl_items;
};
typedef struct ptr_tbl PtrTable;

extern "C" {
PtrTable *Quon_ptr_table_new(void);
void *Quon_ptr_table_fetch(PtrTable *tbl, const void *sv);
void Quon_ptr_table_store(PtrTable *tbl, const void *oldsv, void *newsv);
void Quon_ptr_table_split(PtrTable *tbl);
void Quon_ptr_table_clear(PtrTable *tbl);
void Quon_ptr_table_free(PtrTable *tbl);
}

#endif
