// Arrays: growth, element access with negative indices, push, pop, shift,
// unshift, fill, clear, undef, delete, exists, reification, and the calls
// that a tied array turns these operations into.
//
// Invariants: ARRAY - ALLOC slots lie before element 0; the allocation holds
// at least ARRAY - ALLOC + MAX + 1 slots; in an owning array (SVpav_REAL) every slot
// above FILL up to MAX, and every slot before element 0, holds QN_sv_undef.
#include "value/internal.h"

#include <sys/mman.h>

// One more than the largest index an array may reach: past it an extension
// dies (catchably) before it asks for memory that cannot be had.
static const size_t AV_MAX_SLOTS = 1073741824;
static const char S_no_modify[] = "Modification of a read-only value attempted";
static const char S_ISA_MAGIC = 'I';
static const U32 DELAYMAGIC_ISA = 0x4;

static inline void S_fill_undef(SV **from, SV **to) {
  while (from < to) *from++ = &QN_sv_undef;
}

static inline void S_check_modifiable(AV *av) {
  if (UNLIKELY(SvREADONLY(av))) Quon_croak("%s", S_no_modify);
}

static inline MAGIC *S_tied_magic(AV *av) { return SvRMAGICAL(av) ? Quon_mg_find((SV *)av, 'P') : nullptr; }

static inline void S_reify_if_borrowing(AV *av) {
  if (!AvREAL(av) && AvREIFY(av)) Quon_av_reify(av);
}

// ---- Tied arrays ----

// Calls a method of the tie object on a run level of its own, in a scope
// whose temporaries are released afterwards; with want_result the result
// is copied out before the level goes.
static SV *S_tie_call(AV *av, MAGIC *mg, const char *method, I32 flags, SV *const *args, SSize_t nargs,
                      bool want_result) {
  SV *result = &QN_sv_undef;
  ENTER;
  SAVETMPS;
  PUSHSTACKi(QUONSI_MAGIC);
  dSP;
  EXTEND(SP, nargs + 1);
  PUSHMARK(SP);
  PUSHs(mg->mg_obj ? mg->mg_obj : Quon_sv_2mortal(Quon_newRV((SV *)av)));
  for (SSize_t i = 0; i < nargs; ++i) PUSHs(args[i]);
  PUTBACK;
  const I32 count = Quon_call_method(method, flags);
  if (want_result && count > 0) {
    SPAGAIN;
    result = Quon_newSVsv(POPs);
    PUTBACK;
  }
  POPSTACK;
  FREETMPS;
  LEAVE;
  return result;
}

static void S_tie_call_count(AV *av, MAGIC *mg, const char *method, SSize_t n) {
  SV *arg = Quon_sv_2mortal(Quon_newSViv((IV)n));
  S_tie_call(av, mg, method, G_SCALAR | G_DISCARD, &arg, 1, false);
}

// A tie class that declares $NEGATIVE_INDICES true receives negative
// indices unchanged.
static bool S_tie_takes_negative(MAGIC *tied) {
  SV *obj = tied->mg_obj;
  if (!obj || !SvROK(obj) || !SvOBJECT(SvRV(obj))) return false;
  SV **gvp = Quon_hv_fetch(SvSTASH(SvRV(obj)), "NEGATIVE_INDICES", 16, 0);
  if (!gvp || !*gvp || SvTYPE(*gvp) != SVt_PVGV || !isGV_with_GP(*gvp)) return false;
  SV *flag = GvSV((GV *)*gvp);
  return flag && SvTRUE(flag);
}

// A negative index counts from the end; false when it lies before the start.
static inline bool S_resolve_index(AV *av, SSize_t *key) {
  if (*key >= 0) return true;
  *key += Quon_av_len(av) + 1;
  return *key >= 0;
}

// The proxy magic of tied arrays and of @- / @+: 'P' or 'D'.
static MAGIC *S_element_magic(AV *av, MAGIC **tied) {
  *tied = nullptr;
  if (!SvRMAGICAL(av)) return nullptr;
  if ((*tied = Quon_mg_find((SV *)av, 'P'))) return *tied;
  return Quon_mg_find((SV *)av, 'D');
}

static inline bool S_resolve_proxied_index(AV *av, MAGIC *tied, SSize_t *key) {
  if (*key >= 0 || (tied && S_tie_takes_negative(tied))) return true;
  return S_resolve_index(av, key);
}

// ---- Small slot blocks ----
//
// Blocks of up to SMALL_BLOCK_SLOTS slots, in two sizes, are carved from one
// region reserved on first use (each size from its own part) and go back to
// a free list per size, so that the many small arrays a program makes and
// drops cost no allocator call. A block is known, and its size read, by its
// address alone: neither MAX nor the offset a shift leaves has to record how
// the block was made. Once a part is used up, or when the region cannot be
// reserved, blocks of that size come from malloc as before.
static const size_t SMALL_BLOCK_SLOTS = 8;
static const size_t SMALL_CLASS_SLOTS[2] = {4, SMALL_BLOCK_SLOTS};
static const size_t SMALL_CLASS_PART[2] = {(size_t)16 << 20, (size_t)48 << 20};  // bytes of the region
static uintptr_t S_region_start, S_region_size;  // size 0: no region
static char *S_class_next[2];                     // the first block of each part never handed out
static void *S_free_small_blocks[2];
static bool S_region_tried;

static inline int S_small_class(size_t slots) { return slots <= SMALL_CLASS_SLOTS[0] ? 0 : 1; }

// The slots of a small block, or 0 for any other block.
static inline size_t S_small_block_slots(const void *block) {
  const uintptr_t offset = (uintptr_t)block - S_region_start;
  if (offset >= S_region_size) return 0;
  return SMALL_CLASS_SLOTS[offset < SMALL_CLASS_PART[0] ? 0 : 1];
}

[[gnu::noinline]] static SV **S_carve_small_block(int cls) {
  if (!S_region_tried) {
    S_region_tried = true;
    const size_t size = SMALL_CLASS_PART[0] + SMALL_CLASS_PART[1];
    void *const region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region != MAP_FAILED) {
      S_region_start = (uintptr_t)region;
      S_region_size = size;
      S_class_next[0] = (char *)region;
      S_class_next[1] = (char *)region + SMALL_CLASS_PART[0];
    }
  }
  const size_t bytes = SMALL_CLASS_SLOTS[cls] * sizeof(SV *);
  const uintptr_t part_end = S_region_start + (cls == 0 ? SMALL_CLASS_PART[0] : S_region_size);
  if (!S_region_size || (uintptr_t)S_class_next[cls] + bytes > part_end) return (SV **)Quon_safesysmalloc(bytes);
  SV **const block = (SV **)S_class_next[cls];
  S_class_next[cls] += bytes;
  return block;
}

// A block of at least `slots` (at most SMALL_BLOCK_SLOTS) slots, their
// contents unset.
static inline SV **S_take_small_block(size_t slots) {
  const int cls = S_small_class(slots);
  void *const block = S_free_small_blocks[cls];
  if (UNLIKELY(!block)) return S_carve_small_block(cls);
  S_free_small_blocks[cls] = *(void **)block;
  return (SV **)block;
}

// Frees a slot block of any size (never the inline slots).
extern "C" void Quon_av_release_slots(SV **block) {
  if (const size_t slots = S_small_block_slots(block)) {
    const int cls = S_small_class(slots);
    *(void **)block = S_free_small_blocks[cls];
    S_free_small_blocks[cls] = block;
  } else {
    Safefree(block);
  }
}

// ---- Growth ----

// Allocates a slot vector for at least newmax + 1 slots, the byte size
// doubling from 16 until it covers them less 16 bytes of allocator
// overhead (a small block holds that many or more); returns it and the
// usable maximum.
static SV **S_alloc_vector(SSize_t newmax, SSize_t *usable_max) {
  if (newmax < 0) Quon_croak("%s", "Out of memory during array extend");
  if ((size_t)newmax >= AV_MAX_SLOTS) newmax = AV_MAX_SLOTS - 1;  // the headroom of a growth step
  const size_t bytes = ((size_t)newmax + 1) * sizeof(SV *);
  size_t size = 16;
  while (size - 16 < bytes) {
    if (size > SIZE_MAX / 2) Quon_croak("%s", QN_memory_wrap);
    size *= 2;
  }
  *usable_max = (SSize_t)((size - 16) / sizeof(SV *)) - 1;
  if (size - 16 <= SMALL_BLOCK_SLOTS * sizeof(SV *)) return S_take_small_block((size - 16) / sizeof(SV *));
  return (SV **)Quon_safesysmalloc(size - 16);
}

// Moves the elements down over the slots a shift left before element 0.
static void S_slide_to_front(AV *av) {
  SV **const alloc = AvALLOC(av);
  const SSize_t slide = AvARRAY(av) - alloc;
  Move(AvARRAY(av), alloc, AvFILLp(av) + 1, SV *);
  AvMAX(av) += slide;
  AvARRAY(av) = alloc;
  if (AvREAL(av)) S_fill_undef(alloc + AvFILLp(av) + 1, alloc + AvFILLp(av) + 1 + slide);
}

static void S_reallocate(AV *av, SSize_t newmax) {
  SV **const alloc = AvALLOC(av);
  const SSize_t oldmax = AvMAX(av);
  SSize_t usable;
  SV **vector = S_alloc_vector(newmax, &usable);
  Copy(alloc, vector, oldmax + 1, SV *);
  if (oldmax > 64)
    Quon_offer_nice_chunk(alloc, (size_t)(oldmax + 1) * sizeof(SV *));
  else if (alloc != AvINLINE(av))
    Quon_av_release_slots(alloc);
  if (av == QN_curstack) {
    QN_stack_sp = vector + (QN_stack_sp - QN_stack_base);
    QN_stack_base = vector;
    QN_stack_max = vector + usable;
  }
  if (AvREAL(av)) S_fill_undef(vector + oldmax + 1, vector + usable + 1);
  AvALLOC(av) = AvARRAY(av) = vector;
  AvMAX(av) = usable;
}

extern "C" void Quon_av_extend(AV *av, SSize_t key) {
  if (MAGIC *mg = S_tied_magic(av)) {
    S_tie_call_count(av, mg, "EXTEND", key + 1);
    return;
  }
  if (key <= AvMAX(av)) return;
  if (key < 0 || (size_t)key >= AV_MAX_SLOTS) Quon_croak("%s", "Out of memory during array extend");
  SV **const alloc = AvALLOC(av);
  if (alloc && AvARRAY(av) != alloc) {
    S_slide_to_front(av);
    if (key <= AvMAX(av) - 10) return;
    S_reallocate(av, key + AvMAX(av));
  } else if (alloc) {
    S_reallocate(av, key + AvMAX(av) / 5);
  } else {
    SSize_t usable;
    SV **vector = S_alloc_vector(key < 3 ? 3 : key, &usable);
    vector[0] = &QN_sv_undef;
    if (AvREAL(av)) S_fill_undef(vector + 1, vector + usable + 1);
    AvALLOC(av) = AvARRAY(av) = vector;
    AvMAX(av) = usable;
  }
}

// Gives the array an allocation of exactly `slots` slots starting at
// element 0 (which must be the allocation's start), keeping the slots it
// had; the caller sets MAX.
extern "C" void Quon_av_realloc_slots(AV *av, size_t slots) {
  if (slots == 0 || slots > AV_MAX_SLOTS) Quon_croak("%s", "Out of memory during array extend");
  SV **alloc = AvALLOC(av);
  const size_t held = !alloc ? 0 : alloc == AvINLINE(av) ? AvINLINE_SLOTS : S_small_block_slots(alloc);
  if (alloc && !held) {
    Renew(alloc, slots, SV *);
  } else if (slots > held) {
    // From no block, the inline slots or a small block to a larger one.
    SV **vector;
    if (slots <= SMALL_BLOCK_SLOTS)
      vector = S_take_small_block(slots);
    else
      Newx(vector, slots, SV *);
    if (held) {
      Copy(alloc, vector, held, SV *);
      if (alloc != AvINLINE(av)) Quon_av_release_slots(alloc);
    }
    alloc = vector;
  }
  AvALLOC(av) = AvARRAY(av) = alloc;
}

// ---- Construction ----

extern "C" AV *Quon_newAV(void) { return S_new_plain_av(); }

// Sets element i from item when that needs no call (see S_quick_element).
static inline bool S_set_quick_element(AV *av, SSize_t i, SV *item) {
  if (!item) return false;
  SV *const sv = S_quick_element(item);
  if (!sv) return false;
  AvARRAY(av)[i] = sv;
  AvFILLp(av) = AvMAX(av) = i;
  return true;
}

// The elements from index i on, copying those that cannot be taken.
[[gnu::noinline]] static AV *S_make_rest(AV *av, SSize_t i, SSize_t size, SV **strp) {
  for (; i < size; ++i) {
    SV *const item = strp[i];
    if (S_set_quick_element(av, i, item)) continue;
    SV *sv = S_new_sv();
    AvARRAY(av)[i] = sv;
    AvFILLp(av) = AvMAX(av) = i;
    Quon_sv_setsv_flags(sv, item, SV_GET_MAGIC | SV_NO_STEAL | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  }
  return av;
}

extern "C" AV *Quon_av_make(SSize_t size, SV **strp) {
  AV *av = S_new_plain_av();
  if (size == 0) return av;
  if ((size_t)size > AV_MAX_SLOTS) Quon_croak("%s", QN_memory_wrap);
  SV **ary;
  if (size <= AvINLINE_SLOTS)
    ary = AvINLINE(av);
  else if ((size_t)size <= SMALL_BLOCK_SLOTS)
    ary = S_take_small_block((size_t)size);
  else
    Newx(ary, size, SV *);
  AvALLOC(av) = AvARRAY(av) = ary;
  // FILL and MAX follow the elements, so that a failing copy leaves a sound
  // array (no slot up to MAX left unwritten). Quick elements call nothing;
  // the other copies are made out of line.
  for (SSize_t i = 0; i < size; ++i)
    if (!S_set_quick_element(av, i, strp[i])) return S_make_rest(av, i, size, strp);
  return av;
}

extern "C" void Quon_av_create_and_push(AV **avp, SV *val) {
  if (!*avp) *avp = Quon_newAV();
  Quon_av_push(*avp, val);
}

extern "C" SV **Quon_av_create_and_unshift_one(AV **avp, SV *val) {
  if (!*avp) *avp = Quon_newAV();
  Quon_av_unshift(*avp, 1);
  return Quon_av_store(*avp, 0, val);
}

// ---- Element access ----

// A proxy for element key of a tied array or of @- / @+: a mortal whose
// element magic runs FETCH or reads the capture.
static SV **S_proxy_element(AV *av, SSize_t key) {
  SV *sv = Quon_sv_newmortal();
  Quon_sv_upgrade(sv, SVt_PVLV);
  Quon_mg_copy((SV *)av, sv, nullptr, (I32)key);
  LvTYPE(sv) = 't';
  LvTARG(sv) = sv;
  return &LvTARG(sv);
}

extern "C" SV **Quon_av_fetch(AV *av, SSize_t key, I32 lval) {
  MAGIC *tied;
  if (S_element_magic(av, &tied)) {
    if (!S_resolve_proxied_index(av, tied, &key)) return nullptr;
    return S_proxy_element(av, key);
  }
  if (!S_resolve_index(av, &key)) return nullptr;
  if (key > AvFILLp(av)) return lval ? Quon_av_store(av, key, Quon_newSV(0)) : nullptr;
  SV *const sv = AvARRAY(av)[key];
  // A NULL slot counts as no element in every array, so that no caller is
  // handed the address of a NULL element.
  if (sv == &QN_sv_undef || !sv || (AvREIFY(av) && SvIS_FREED(sv))) {
    AvARRAY(av)[key] = &QN_sv_undef;
    return lval ? Quon_av_store(av, key, Quon_newSV(0)) : nullptr;
  }
  return &AvARRAY(av)[key];
}

// Element magic for a value stored into an array with set magic, then the
// array's own set magic (deferred for @ISA inside a list assignment).
static void S_store_magic(AV *av, SV *val, SSize_t key) {
  const MAGIC *first = SvMAGIC(av);
  if (!first) return;
  const char type = first->mg_type;
  if (val != &QN_sv_undef) {
    const char elem = (type >= 'A' && type <= 'Z') ? (char)(type - 'A' + 'a') : type;
    Quon_sv_magic(val, (SV *)av, elem, nullptr, (I32)key);
  }
  if (QN_delaymagic && type == S_ISA_MAGIC)
    QN_delaymagic |= DELAYMAGIC_ISA;
  else
    Quon_mg_set((SV *)av);
}

extern "C" SV **Quon_av_store(AV *av, SSize_t key, SV *val) {
  if (!val) val = &QN_sv_undef;
  if (MAGIC *tied = S_tied_magic(av)) {
    if (!S_resolve_proxied_index(av, tied, &key)) return nullptr;
    if (val != &QN_sv_undef) Quon_mg_copy((SV *)av, val, nullptr, (I32)key);
    return nullptr;
  }
  if (!S_resolve_index(av, &key)) return nullptr;
  if (SvREADONLY(av) && key >= Quon_av_len(av)) Quon_croak("%s", S_no_modify);
  S_reify_if_borrowing(av);
  if (key > AvMAX(av)) Quon_av_extend(av, key);
  SV **const ary = AvARRAY(av);
  SV *old = nullptr;
  if (AvFILLp(av) < key) {
    if (!AvREAL(av)) {
      if (av == QN_curstack && key > QN_stack_sp - QN_stack_base) QN_stack_sp = QN_stack_base + key;
      S_fill_undef(ary + AvFILLp(av) + 1, ary + key + 1);
    }
    AvFILLp(av) = key;
  } else if (AvREAL(av)) {
    old = ary[key];
  }
  ary[key] = val;
  SvREFCNT_dec(old);
  if (SvSMAGICAL(av)) S_store_magic(av, val, key);
  return &AvARRAY(av)[key];
}

// ---- Whole-array operations ----

// Releases the elements from FILL down to keep + 1, emptying each slot
// before its element goes, so that no destructor sees a released element.
// Each slot is visited once: a destructor that stores into the array
// (one that keeps its object there, say) cannot make the walk endless,
// and one that shrinks it moves the walk down to the new end.
// Elements whose release runs no code go first, in one tight walk.
static void S_release_above(AV *av, SSize_t keep) {
  Quon_av_release_simple(av, keep);
  for (SSize_t i = AvFILLp(av); i > keep; i--) {
    if (i > AvFILLp(av)) {
      i = AvFILLp(av);
      if (i <= keep) break;
    }
    AvFILLp(av) = i - 1;
    if (i > AvMAX(av)) continue;
    SV *sv = AvARRAY(av)[i];
    AvARRAY(av)[i] = &QN_sv_undef;
    SvREFCNT_dec(sv);
  }
}

extern "C" void Quon_av_clear(AV *av) {
  S_check_modifiable(av);
  if (SvRMAGICAL(av)) {
    if (QN_delaymagic && SvMAGIC(av) && SvMAGIC(av)->mg_type == S_ISA_MAGIC)
      QN_delaymagic |= DELAYMAGIC_ISA;
    else
      Quon_mg_clear((SV *)av);
  }
  if (AvMAX(av) < 0) return;
  if (AvREAL(av)) S_release_above(av, -1);
  if (const SSize_t slide = AvARRAY(av) - AvALLOC(av)) {
    AvMAX(av) += slide;
    AvARRAY(av) = AvALLOC(av);
  }
  AvFILLp(av) = -1;
}

extern "C" void Quon_av_undef(AV *av) {
  if (!av) return;
  if (S_tied_magic(av)) Quon_av_fill(av, -1);
  if (AvREAL(av)) S_release_above(av, -1);
  if (AvALLOC(av) && AvALLOC(av) != AvINLINE(av)) Quon_av_release_slots(AvALLOC(av));
  AvALLOC(av) = AvARRAY(av) = nullptr;
  AvFILLp(av) = AvMAX(av) = -1;
  if (SvRMAGICAL(av)) Quon_mg_clear((SV *)av);
}

extern "C" void Quon_av_fill(AV *av, SSize_t fill) {
  if (fill < -1) fill = -1;
  if (MAGIC *mg = S_tied_magic(av)) {
    S_tie_call_count(av, mg, "STORESIZE", fill + 1);
    return;
  }
  if (fill > AvMAX(av)) {
    Quon_av_store(av, fill, &QN_sv_undef);
    return;
  }
  if (AvREAL(av))
    S_release_above(av, fill);
  else if (fill > AvFILLp(av))
    S_fill_undef(AvARRAY(av) + AvFILLp(av) + 1, AvARRAY(av) + fill + 1);
  AvFILLp(av) = fill;
  if (SvSMAGICAL(av)) Quon_mg_set((SV *)av);
}

extern "C" SSize_t Quon_av_len(AV *av) { return SvRMAGICAL(av) ? Quon_mg_size((SV *)av) : AvFILLp(av); }

// ---- Ends of the array ----

extern "C" void Quon_av_push(AV *av, SV *val) {
  S_check_modifiable(av);
  if (MAGIC *mg = S_tied_magic(av)) {
    S_tie_call(av, mg, "PUSH", G_SCALAR | G_DISCARD, &val, 1, false);
    return;
  }
  Quon_av_store(av, AvFILLp(av) + 1, val);
}

extern "C" SV *Quon_av_pop(AV *av) {
  S_check_modifiable(av);
  if (MAGIC *mg = S_tied_magic(av)) return S_tie_call(av, mg, "POP", G_SCALAR, nullptr, 0, true);
  if (Quon_av_len(av) < 0 || AvFILLp(av) < 0) return &QN_sv_undef;
  SV *retval = AvARRAY(av)[AvFILLp(av)];
  AvARRAY(av)[AvFILLp(av)--] = &QN_sv_undef;
  if (SvSMAGICAL(av)) Quon_mg_set((SV *)av);
  return retval ? retval : &QN_sv_undef;
}

[[gnu::noinline]] static SV *S_shift_general(AV *av);

extern "C" SV *Quon_av_shift(AV *av) {
  // Neither read-only nor magical (a sub's @_): the first slot is taken
  // directly, in a function that saves no registers.
  if (LIKELY(!(SvFLAGS(av) & (SVf_READONLY | SVs_GMG | SVs_SMG | SVs_RMG)))) {
    if (AvFILLp(av) < 0) return &QN_sv_undef;
    SV *first = *AvARRAY(av);
    if (AvREAL(av)) *AvARRAY(av) = &QN_sv_undef;
    AvARRAY(av) += 1;
    --AvMAX(av);
    --AvFILLp(av);
    return first ? first : &QN_sv_undef;
  }
  return S_shift_general(av);
}

static SV *S_shift_general(AV *av) {
  S_check_modifiable(av);
  if (MAGIC *mg = S_tied_magic(av)) return S_tie_call(av, mg, "SHIFT", G_SCALAR, nullptr, 0, true);
  if (Quon_av_len(av) < 0 || AvFILLp(av) < 0) return &QN_sv_undef;
  SV *retval = *AvARRAY(av);
  if (AvREAL(av)) *AvARRAY(av) = &QN_sv_undef;
  AvARRAY(av) += 1;
  --AvMAX(av);
  --AvFILLp(av);
  if (SvSMAGICAL(av)) Quon_mg_set((SV *)av);
  return retval ? retval : &QN_sv_undef;
}

static void S_tie_unshift(AV *av, MAGIC *mg, SSize_t num) {
  if (num <= 0) {
    S_tie_call(av, mg, "UNSHIFT", G_SCALAR | G_DISCARD, nullptr, 0, false);
    return;
  }
  if ((size_t)num > AV_MAX_SLOTS) Quon_croak("%s", QN_memory_wrap);
  SV **args;
  Newx(args, num, SV *);
  S_fill_undef(args, args + num);
  SAVEFREEPV(args);
  S_tie_call(av, mg, "UNSHIFT", G_SCALAR | G_DISCARD, args, num, false);
}

extern "C" void Quon_av_unshift(AV *av, SSize_t num) {
  S_check_modifiable(av);
  if (MAGIC *mg = S_tied_magic(av)) {
    ENTER;
    S_tie_unshift(av, mg, num);
    LEAVE;
    return;
  }
  if (num <= 0) return;
  S_reify_if_borrowing(av);
  // The slots given up by earlier shifts come back first; they become
  // elements, so they hold no element.
  SSize_t reuse = AvARRAY(av) - AvALLOC(av);
  if (reuse > num) reuse = num;
  if (reuse) {
    AvARRAY(av) -= reuse;
    S_fill_undef(AvARRAY(av), AvARRAY(av) + reuse);
    AvMAX(av) += reuse;
    AvFILLp(av) += reuse;
    num -= reuse;
  }
  if (!num) return;
  // The rest moves the elements up, leaving a reserve as large as the
  // array before element 0 so that further unshifts need no move.
  const SSize_t fill = AvFILLp(av);
  const SSize_t slide = fill > 0 ? fill : 0;
  if (num > (SSize_t)AV_MAX_SLOTS - slide - fill - 1) Quon_croak("%s", QN_memory_wrap);
  num += slide;
  Quon_av_extend(av, fill + num);
  SV **const ary = AvARRAY(av);
  Move(ary, ary + num, fill + 1, SV *);
  S_fill_undef(ary, ary + num);
  AvFILLp(av) = fill + num - slide;
  AvMAX(av) -= slide;
  AvARRAY(av) += slide;
}

// ---- Delete and exists ----

static SV *S_proxied_delete(AV *av, MAGIC *tied, SSize_t key) {
  if (!S_resolve_proxied_index(av, tied, &key)) return nullptr;
  SV **svp = Quon_av_fetch(av, key, 1);
  if (!svp || !*svp) return nullptr;
  SV *sv = *svp;
  Quon_mg_clear(sv);
  if (!Quon_mg_find(sv, 'p')) return nullptr;
  Quon_sv_unmagic(sv, 'p');
  return sv;
}

extern "C" SV *Quon_av_delete(AV *av, SSize_t key, I32 flags) {
  S_check_modifiable(av);
  MAGIC *tied;
  if (S_element_magic(av, &tied)) return S_proxied_delete(av, tied, key);
  if (!S_resolve_index(av, &key) || key > AvFILLp(av)) return nullptr;
  S_reify_if_borrowing(av);
  SV **const ary = AvARRAY(av);
  SV *sv = ary[key];
  ary[key] = &QN_sv_undef;
  if (key == AvFILLp(av)) {
    do {
      --AvFILLp(av);
    } while (AvFILLp(av) >= 0 && (ary[AvFILLp(av)] == &QN_sv_undef || !ary[AvFILLp(av)]));
  }
  if (SvSMAGICAL(av)) Quon_mg_set((SV *)av);
  if (!sv || sv == &QN_sv_undef) return nullptr;
  // Only an owning array holds a count it can release or hand out.
  if (flags & G_DISCARD) {
    if (AvREAL(av)) SvREFCNT_dec(sv);
    return nullptr;
  }
  return AvREAL(av) ? Quon_sv_2mortal(sv) : sv;
}

extern "C" bool Quon_av_exists(AV *av, SSize_t key) {
  MAGIC *tied;
  if (S_element_magic(av, &tied)) {
    if (!S_resolve_proxied_index(av, tied, &key)) return false;
    SV *sv = Quon_sv_newmortal();
    Quon_mg_copy((SV *)av, sv, nullptr, (I32)key);
    if (MAGIC *mg = Quon_mg_find(sv, 'p')) {
      Quon_magic_existspack(sv, mg);
      return SvTRUE(sv);
    }
  } else if (!S_resolve_index(av, &key)) {
    return false;
  }
  if (key < 0 || key > AvFILLp(av)) return false;
  SV *const sv = AvARRAY(av)[key];
  return sv && sv != &QN_sv_undef;
}

// ---- Ownership ----

extern "C" void Quon_av_reify(AV *av) {
  if (AvREAL(av)) return;
  SV **const ary = AvARRAY(av);
  if (ary) {
    S_fill_undef(ary + AvFILLp(av) + 1, ary + AvMAX(av) + 1);
    for (SSize_t key = AvFILLp(av); key >= 0; --key) {
      SV *sv = ary[key];
      // A borrowed element that is gone cannot be owned: no element.
      if (!sv || SvIS_FREED(sv))
        ary[key] = &QN_sv_undef;
      else if (sv != &QN_sv_undef)
        SvREFCNT_inc_simple_void_NN(sv);
    }
    S_fill_undef(AvALLOC(av), ary);
  }
  AvREIFY_off(av);
  AvREAL_on(av);
}

// ---- $#array and the each() iterator ----

static MAGIC *S_get_aux_mg(AV *av) {
  MAGIC *mg = Quon_mg_find((SV *)av, QUON_MAGIC_arylen_p);
  if (!mg) {
    mg = Quon_sv_magicext((SV *)av, nullptr, QUON_MAGIC_arylen_p, &QN_vtbl_arylen_p, nullptr, 0);
    if (!mg) Quon_croak("panic: av_arylen_p");
    mg->mg_flags |= MGf_REFCOUNTED;
  }
  return mg;
}

extern "C" SV **Quon_av_arylen_p(AV *av) { return &S_get_aux_mg(av)->mg_obj; }

extern "C" I32 *Quon_av_iter_p(AV *av) { return &S_get_aux_mg(av)->mg_len; }
