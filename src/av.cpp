// Arrays.
#include "quon.h"

// The largest slot count whose byte size still fits a size_t.
static const size_t AV_MAX_SLOTS = SIZE_MAX / sizeof(SV *);

static void S_fill_undef(SV **from, SV **to) {
  while (from < to) *from++ = &QN_sv_undef;
}

// Allocates a slot vector for at least `newmax` + 1 slots, rounded so that
// the allocation doubles from 16 bytes; returns it and the usable maximum.
static SV **S_alloc_vector(SSize_t newmax, SSize_t *usable_max) {
  // Bounding newmax below AV_MAX_SLOTS keeps the multiplication on the next line from wrapping.
  if ((size_t)newmax >= AV_MAX_SLOTS) Quon_croak("%s", "Out of memory during array extend");
  const size_t bytes = ((size_t)newmax + 1) * sizeof(SV *);
  size_t size = 16;
  // With 8-byte pointers, newmax 3 needs 32 bytes: size goes 16, 32, 64, and 64 - 16 = 48 bytes
  // hold 6 slots, so the usable maximum is 5.
  while (size - 16 < bytes) {
    if (size > SIZE_MAX / 2) Quon_croak("%s", QN_memory_wrap);
    size *= 2;
  }
  *usable_max = (SSize_t)((size - 16) / sizeof(SV *)) - 1;
  return (SV **)Quon_safesysmalloc(size - 16);
}

static MAGIC *S_tied_magic(AV *av) {
  for (MAGIC *mg = SvMAGIC(av); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == 'P') return mg;
  return nullptr;
}

extern "C" void Quon_av_extend(AV *av, SSize_t key) {
  if (SvRMAGICAL(av)) {
    if (MAGIC *mg = S_tied_magic(av)) {
      Quon_av_tied_extend(av, mg, key);
      return;
    }
  }
  if (key <= AvMAX(av)) return;

  SV **const alloc = AvALLOC(av);
  SSize_t newmax;
  if (alloc && AvARRAY(av) != alloc) {
    // Reuse the slots that a shift left before element 0.
    const SSize_t slide = AvARRAY(av) - alloc;
    memmove(alloc, AvARRAY(av), (size_t)(AvFILLp(av) + 1) * sizeof(SV *));
    AvMAX(av) += slide;
    AvARRAY(av) = alloc;
    if (AvREAL(av)) S_fill_undef(alloc + AvFILLp(av) + 1, alloc + AvFILLp(av) + 1 + slide);
    // The slide alone is enough only if it leaves at least 10 slots beyond key; otherwise the
    // vector grows too, so that repeated shifts and pushes do not move the elements each time.
    if (key <= AvMAX(av) - 10) return;
    newmax = key + AvMAX(av);
  } else if (alloc) {
    newmax = key + AvMAX(av) / 5;
  } else {
    newmax = key < 3 ? 3 : key;
    SSize_t usable;
    SV **vector = S_alloc_vector(newmax, &usable);
    vector[0] = &QN_sv_undef;
    if (AvREAL(av)) S_fill_undef(vector + 1, vector + usable + 1);
    AvALLOC(av) = AvARRAY(av) = vector;
    AvMAX(av) = usable;
    return;
  }

  const SSize_t oldmax = AvMAX(av);
  SSize_t usable;
  SV **vector = S_alloc_vector(newmax, &usable);
  memcpy(vector, alloc, (size_t)(oldmax + 1) * sizeof(SV *));
  if (oldmax > 64)
    Quon_offer_nice_chunk(alloc, (size_t)(oldmax + 1) * sizeof(SV *));
  else
    Safefree(alloc);
  // The interpreter stack is itself an array, and its pointers are absolute addresses. sp must be
  // rebased before base is overwritten, since its offset is measured from the old base.
  if (av == QN_curstack) {
    QN_stack_sp = vector + (QN_stack_sp - QN_stack_base);
    QN_stack_base = vector;
    QN_stack_max = vector + usable;
  }
  if (AvREAL(av)) S_fill_undef(vector + oldmax + 1, vector + usable + 1);
  AvALLOC(av) = AvARRAY(av) = vector;
  AvMAX(av) = usable;
}
