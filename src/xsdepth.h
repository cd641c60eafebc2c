// A stack budget for extensions that recurse over data a script made or
// an outside file described (dumpers, serialisers): deep nesting is
// refused before it exhausts the C stack. The budget is half of the stack
// the process may grow to, measured from the highest frame an entry point
// has noted; frames are larger in instrumented builds, so a fixed depth
// alone would not do. Each extension that includes this has its own copy.
#ifndef QUON_XSDEPTH_H
#define QUON_XSDEPTH_H

#include <sys/resource.h>

#include <cstddef>

static char *S_xsdepth_top = nullptr;
static size_t S_xsdepth_budget = 0;

// Called by every entry point before it starts a walk.
static inline void xsdepth_note_top(void) {
  char *const here = (char *)__builtin_frame_address(0);
  if (!S_xsdepth_top || here > S_xsdepth_top) S_xsdepth_top = here;
  if (!S_xsdepth_budget) {
    struct rlimit rl;
    const size_t fallback = (size_t)64 << 20;
    size_t limit = getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? (size_t)rl.rlim_cur : fallback;
    if (limit > fallback) limit = fallback;
    S_xsdepth_budget = limit / 2;
  }
}

// Whether the walk has used up its budget.
static inline bool xsdepth_exhausted(void) {
  char *const here = (char *)__builtin_frame_address(0);
  return here < S_xsdepth_top && (size_t)(S_xsdepth_top - here) > S_xsdepth_budget;
}

#endif
