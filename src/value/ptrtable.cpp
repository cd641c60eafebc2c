// Pointer tables. Entries are three words taken from the free list of
// integer bodies (values of type IV have no body, so that list is free for
// this use); the list is refilled with whole arenas and its memory goes back
// when the arenas are released at destruction.
#include "quon.h"
#include "value/internal.h"

static const U32 PTR_TABLE_FIRST_MAX = 511;
static const size_t PTR_TABLE_ARENA_BYTES = 4080;
// The largest bucket count a table may reach.
static const U32 PTR_TABLE_MAX_BUCKETS = 1073741823;

static void S_more_entries(void) {
  const size_t count = PTR_TABLE_ARENA_BYTES / sizeof(ptr_tbl_ent);
  ptr_tbl_ent *const start = (ptr_tbl_ent *)Quon_get_arena(PTR_TABLE_ARENA_BYTES, SVt_IV);
  for (size_t i = 0; i + 1 < count; ++i) *(void **)&start[i] = &start[i + 1];
  *(void **)&start[count - 1] = QN_body_roots[SVt_IV];
  QN_body_roots[SVt_IV] = start;
}

static ptr_tbl_ent *S_new_entry(void) {
  if (UNLIKELY(!QN_body_roots[SVt_IV])) S_more_entries();
  ptr_tbl_ent *const ent = (ptr_tbl_ent *)QN_body_roots[SVt_IV];
  QN_body_roots[SVt_IV] = *(void **)ent;
  return ent;
}

static inline void S_del_entry(ptr_tbl_ent *ent) {
  *(void **)ent = QN_body_roots[SVt_IV];
  QN_body_roots[SVt_IV] = ent;
}

// The bucket mixes the bits above the alignment of value heads; the shifts
// are those of a 32-bit address.
static inline U32 S_ptr_hash(const void *p) {
  const U32 a = (U32)PTR2UV(p);
  return (a >> 10) ^ (a >> 3) ^ (a >> 20);
}

extern "C" PtrTable *Quon_ptr_table_new(void) {
  PtrTable *tbl;
  Newx(tbl, 1, PtrTable);
  tbl->tbl_max = PTR_TABLE_FIRST_MAX;
  tbl->tbl_items = 0;
  Newxz(tbl->tbl_ary, (size_t)PTR_TABLE_FIRST_MAX + 1, ptr_tbl_ent *);
  return tbl;
}

static ptr_tbl_ent *S_ptr_table_find(PtrTable *tbl, const void *sv) {
  ptr_tbl_ent *ent = tbl->tbl_ary[S_ptr_hash(sv) & tbl->tbl_max];
  while (ent && ent->oldval != sv) ent = ent->next;
  return ent;
}

extern "C" void *Quon_ptr_table_fetch(PtrTable *tbl, const void *sv) {
  ptr_tbl_ent *const ent = S_ptr_table_find(tbl, sv);
  return ent ? ent->newval : nullptr;
}

extern "C" void Quon_ptr_table_store(PtrTable *tbl, const void *oldsv, void *newsv) {
  ptr_tbl_ent *const found = S_ptr_table_find(tbl, oldsv);
  if (found) {
    found->newval = newsv;
    return;
  }
  ptr_tbl_ent **const head = &tbl->tbl_ary[S_ptr_hash(oldsv) & tbl->tbl_max];
  ptr_tbl_ent *const ent = S_new_entry();
  ent->oldval = oldsv;
  ent->newval = newsv;
  ent->next = *head;
  *head = ent;
  ++tbl->tbl_items;
  // Splitting waits for a collision, so a table that hashes well stays small.
  if (ent->next && tbl->tbl_items > tbl->tbl_max) Quon_ptr_table_split(tbl);
}

extern "C" void Quon_ptr_table_split(PtrTable *tbl) {
  const U32 oldsize = tbl->tbl_max + 1;
  const U32 newsize = oldsize * 2;
  if (newsize > PTR_TABLE_MAX_BUCKETS) Quon_croak("%s", QN_memory_wrap);
  Renew(tbl->tbl_ary, newsize, ptr_tbl_ent *);
  ptr_tbl_ent **const ary = tbl->tbl_ary;
  Zero(&ary[oldsize], oldsize, ptr_tbl_ent *);
  tbl->tbl_max = newsize - 1;
  for (U32 i = 0; i < oldsize; ++i) {
    ptr_tbl_ent **link = &ary[i];
    while (ptr_tbl_ent *ent = *link) {
      if ((S_ptr_hash(ent->oldval) & tbl->tbl_max) != i) {
        *link = ent->next;
        ent->next = ary[i + oldsize];
        ary[i + oldsize] = ent;
      } else {
        link = &ent->next;
      }
    }
  }
}

extern "C" void Quon_ptr_table_clear(PtrTable *tbl) {
  if (!tbl || !tbl->tbl_items) return;
  ptr_tbl_ent **const ary = tbl->tbl_ary;
  for (U32 i = 0; i <= tbl->tbl_max; ++i) {
    ptr_tbl_ent *ent = ary[i];
    while (ent) {
      ptr_tbl_ent *const next = ent->next;
      S_del_entry(ent);
      ent = next;
    }
    ary[i] = nullptr;
  }
  tbl->tbl_items = 0;
}

extern "C" void Quon_ptr_table_free(PtrTable *tbl) {
  if (!tbl) return;
  Quon_ptr_table_clear(tbl);
  Safefree(tbl->tbl_ary);
  Safefree(tbl);
}
