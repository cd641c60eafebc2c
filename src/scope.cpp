// The interpreter stacks: argument, mark, scope, save and temporaries
// stacks, and run levels (stack infos).
#include "quon.h"

// Allocates, grows and releases the interpreter's stacks, whose pointers and limits live in QN_
// globals that Quon_init_stacks must set up first. A run level pairs an argument stack with a
// context-frame array; S_make_current loads a level into the globals, and the live stack pointer
// is written back to the level being left before each switch. A scope is just a recorded
// save-stack height, so popping it unwinds what was saved since. Growing may move a block, so
// pointers into it go stale. S_check_wrap divides instead of multiplying, so the test itself
// cannot overflow.
static inline void S_check_wrap(size_t count, size_t size) {
  if (count > SIZE_MAX / size) Quon_croak("%s", QN_memory_wrap);
}

// Stores sp in the global before extending and returns the global afterwards. Callers must go on
// with the returned pointer, since the array may have moved. The 128 extra slots spare later small
// pushes another extension.
extern "C" SV **Quon_stack_grow(SV **sp, SV **p, SSize_t n) {
  QN_stack_sp = sp;
  Quon_av_extend(QN_curstack, (p - QN_stack_base) + n + 128);
  return QN_stack_sp;
}

// Fills fresh frames with a recognisable pattern; correct programs never
// read them before pushing.
static void S_poison_frames(struct context_frame *frames, I32 from, I32 to) {
  if (to > from) memset(frames + from, 0xAB, (size_t)(to - from) * sizeof(struct context_frame));
}

extern "C" STACKINFO *Quon_new_stackinfo(I32 stitems, I32 cxitems) {
  STACKINFO *si;
  Newxz(si, 1, STACKINFO);
  AV *stack = (AV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)stack, SVt_PVAV);
  AvREAL_off(stack);
  // The argument is a highest index: 32 items ask for 31, and zero or fewer still ask for slot 0,
  // which is written next.
  Quon_av_extend(stack, stitems > 0 ? stitems - 1 : 0);
  // Slot 0 is a filler, so an empty stack has its pointer on a valid element and a fill of 0, not
  // -1.
  AvARRAY(stack)[0] = &QN_sv_undef;
  AvFILLp(stack) = 0;
  si->si_stack = stack;
  if (cxitems < 1) cxitems = 1;
  S_check_wrap((size_t)cxitems, sizeof(struct context_frame));
  Newx(si->si_cxstack, cxitems, struct context_frame);
  S_poison_frames(si->si_cxstack, 0, cxitems);
  si->si_prev = nullptr;
  si->si_next = nullptr;
  si->si_cxix = -1;
  si->si_cxmax = cxitems - 1;
  si->si_type = QUONSI_UNDEF;
  return si;
}

extern "C" I32 Quon_cxinc(void) {
  STACKINFO *si = QN_curstackinfo;
  const I32 old_max = si->si_cxmax;
  // A level made with 41 frames has a highest index of 40; this gives 60, hence 61 frames are
  // allocated.
  const I32 new_max = old_max * 3 / 2;
  S_check_wrap((size_t)new_max + 1, sizeof(struct context_frame));
  Renew(si->si_cxstack, (size_t)new_max + 1, struct context_frame);
  S_poison_frames(si->si_cxstack, old_max + 1, new_max + 1);
  si->si_cxmax = new_max;
  // The new index is only returned; si_cxix stays as it was, so the caller has to store it.
  return si->si_cxix + 1;
}

extern "C" void Quon_push_scope(void) {
  if (UNLIKELY(QN_scopestack_ix == QN_scopestack_max)) {
    I32 new_max = QN_scopestack_max * 3 / 2;
    // 32 grows to 48, but at 1 the division gives 1 again, and this fallback makes it 5.
    if (new_max <= QN_scopestack_max) new_max = QN_scopestack_max + 4;
    S_check_wrap((size_t)new_max, sizeof(I32));
    Renew(QN_scopestack, new_max, I32);
    QN_scopestack_max = new_max;
  }
  QN_scopestack[QN_scopestack_ix++] = QN_savestack_ix;
}

extern "C" void Quon_pop_scope(void) {
  const I32 oldsave = QN_scopestack[--QN_scopestack_ix];
  if (QN_savestack_ix > oldsave) Quon_leave_scope(oldsave);
}

extern "C" void Quon_markstack_grow(void) {
  const size_t oldmax = (size_t)(QN_markstack_max - QN_markstack);
  const size_t newmax = oldmax * 3 / 2 > oldmax ? oldmax * 3 / 2 : oldmax + 4;
  // The depth is taken as an offset before Renew, because the old pointer means nothing once the
  // block has moved.
  const ptrdiff_t depth = QN_markstack_ptr - QN_markstack;
  S_check_wrap(newmax, sizeof(I32));
  Renew(QN_markstack, newmax, I32);
  QN_markstack_ptr = QN_markstack + depth;
  QN_markstack_max = QN_markstack + newmax;
}

extern "C" void Quon_savestack_grow(void) {
  const size_t newmax = (size_t)QN_savestack_max * 3 / 2 + 4;
  if (newmax > (size_t)I32_MAX) Quon_croak("%s", QN_memory_wrap);
  Renew(QN_savestack, newmax, ANY);
  QN_savestack_max = (I32)newmax;
}

extern "C" void Quon_savestack_grow_cnt(I32 need) {
  // Counts from the entries in use, not from the capacity: with 120 in use and a need of 20 the
  // new size is 140.
  const size_t newmax = (size_t)QN_savestack_ix + (size_t)need;
  if (need < 0 || newmax > (size_t)I32_MAX) Quon_croak("%s", QN_memory_wrap);
  Renew(QN_savestack, newmax, ANY);
  QN_savestack_max = (I32)newmax;
}

extern "C" void Quon_tmps_grow(SSize_t n) {
  if (n < 128) n = QN_tmps_max < 512 ? 128 : 512;
  // QN_tmps_ix is the index of the top entry, so one is added to count the entries. With a full
  // stack of 128 (index 127) and n = 1, n is raised to 128 and the new size is 256.
  const SSize_t newmax = QN_tmps_ix + 1 + n;
  S_check_wrap((size_t)newmax, sizeof(SV *));
  Renew(QN_tmps_stack, newmax, SV *);
  QN_tmps_max = newmax;
}

extern "C" void Quon_free_tmps(void) {
  // The index is read again on each pass, so temporaries pushed by a destructor during the loop
  // are released too.
  while (QN_tmps_ix > QN_tmps_floor) {
    // Empty the slot before freeing, so destructors may push new temporaries.
    SV *const sv = QN_tmps_stack[QN_tmps_ix];
    QN_tmps_stack[QN_tmps_ix--] = nullptr;
    if (sv && sv != &QN_sv_undef) {
      // Cleared before the count drops, since a value with other owners lives on and is no longer
      // a temporary.
      SvTEMP_off(sv);
      SvREFCNT_dec(sv);
    }
  }
}

extern "C" void Quon_cx_dump(struct context_frame *cx) { (void)cx; }

// ---- Run levels ----

static void S_make_current(STACKINFO *si) {
  AV *stack = si->si_stack;
  QN_stack_base = AvARRAY(stack);
  // Points at the last allocated slot, not one past it, unlike QN_markstack_max.
  QN_stack_max = QN_stack_base + AvMAX(stack);
  QN_stack_sp = QN_stack_base + AvFILLp(stack);
  QN_curstack = stack;
  QN_curstackinfo = si;
}

extern "C" void Quon_push_stackinfo(I32 type) {
  // A level popped earlier stays linked here and is reused, so repeated push and pop pairs do not
  // allocate.
  STACKINFO *next = QN_curstackinfo->si_next;
  if (!next) {
    next = Quon_new_stackinfo(32, 41);
    next->si_prev = QN_curstackinfo;
    QN_curstackinfo->si_next = next;
  }
  next->si_type = type;
  next->si_cxix = -1;
  AvFILLp(next->si_stack) = 0;
  // Must precede S_make_current, which overwrites QN_stack_sp; the saved fill is what brings the
  // pointer back on the pop.
  AvFILLp(QN_curstack) = QN_stack_sp - QN_stack_base;
  S_make_current(next);
}

extern "C" void Quon_pop_stackinfo(void) {
  STACKINFO *prev = QN_curstackinfo->si_prev;
  if (!prev) {
    static const char msg[] = "panic: POPSTACK\n";
    Quon_write_to_error_log(msg, sizeof msg - 1);
    Quon_my_exit(1);
  }
  AvFILLp(QN_curstack) = QN_stack_sp - QN_stack_base;
  S_make_current(prev);
}

// Creates the stacks with their initial sizes and the main run level.
extern "C" void Quon_init_stacks(void) {
  QN_curstackinfo = Quon_new_stackinfo(128, 169);
  QN_curstackinfo->si_type = QUONSI_MAIN;
  QN_curstack = QN_mainstack = QN_curstackinfo->si_stack;
  S_make_current(QN_curstackinfo);

  Newx(QN_tmps_stack, 128, SV *);
  // A floor of -1 lets Quon_free_tmps empty the stack down to and including slot 0.
  QN_tmps_floor = -1;
  QN_tmps_ix = -1;
  QN_tmps_max = 128;

  Newx(QN_markstack, 32, I32);
  QN_markstack_ptr = QN_markstack;
  QN_markstack_max = QN_markstack + 32;

  Newx(QN_scopestack, 32, I32);
  QN_scopestack_ix = 0;
  QN_scopestack_max = 32;

  Newx(QN_savestack, 128, ANY);
  QN_savestack_ix = 0;
  QN_savestack_max = 128;
}

// Frees every run level and the other stacks.
extern "C" void Quon_nuke_stacks(void) {
  while (QN_curstackinfo->si_next) QN_curstackinfo = QN_curstackinfo->si_next;
  while (QN_curstackinfo) {
    // The link is read before the record holding it is freed.
    STACKINFO *p = QN_curstackinfo->si_prev;
    Safefree(QN_curstackinfo->si_cxstack);
    Safefree(QN_curstackinfo);
    QN_curstackinfo = p;
  }
  Safefree(QN_tmps_stack);
  Safefree(QN_markstack);
  Safefree(QN_scopestack);
  Safefree(QN_savestack);
  QN_tmps_stack = nullptr;
  QN_markstack = QN_markstack_ptr = QN_markstack_max = nullptr;
  QN_scopestack = nullptr;
  QN_savestack = nullptr;
  QN_curstack = QN_mainstack = nullptr;
  QN_stack_base = QN_stack_sp = QN_stack_max = nullptr;
}
