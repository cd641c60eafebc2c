// Argument-stack and mark-stack access for run functions and native subs.
#ifndef QUON_PP_H
#define QUON_PP_H

#include "intrpvar.h"

// Works on a local copy of the stack pointer: PUTBACK must publish it before calling code that
// uses the stack, and SPAGAIN must reload it afterwards.
#define dSP SV **sp = QN_stack_sp
#define SP sp
#define PUTBACK (QN_stack_sp = sp)
#define SPAGAIN (sp = QN_stack_sp)
#define TOPs (*sp)
#define POPs (*sp--)
#define PUSHs(s) (*++sp = (s))
#define EXTEND(p, n) \
  ((void)(UNLIKELY(QN_stack_max - (p) < (SSize_t)(n)) && ((p) = Quon_stack_grow((p), (p), (SSize_t)(n)), 0)))
#define XPUSHs(s) (EXTEND(sp, 1), *++sp = (s))

// Stores an offset rather than a pointer, so marks stay valid if the stack moves: a p five slots
// above the base is saved as 5.
#define PUSHMARK(p)                                           \
  do {                                                        \
    if (UNLIKELY(++QN_markstack_ptr == QN_markstack_max))     \
      Quon_markstack_grow();                                  \
    *QN_markstack_ptr = (I32)((p) - QN_stack_base);           \
  } while (0)
#define TOPMARK (*QN_markstack_ptr)
#define POPMARK (*QN_markstack_ptr--)
#define dMARK SV **mark = QN_stack_base + POPMARK
#define dORIGMARK const I32 origmark = (I32)(mark - QN_stack_base)

#endif
