// The statement op's own work, and the numeric expression statement that
// does it before working out its arithmetic tree (run/pp_numexpr.cpp).
#ifndef QUON_PP_NUMEXPR_H
#define QUON_PP_NUMEXPR_H

#include "run/internal.h"
#include "run/pp.h"

// A new statement: its line and hints, no taint carried over, the stack
// back at the frame's floor and the temporaries of the last one freed.
static inline void begin_statement(void) {
  QN_curcop = (COP *)QN_op;
  QN_tainted = false;
  QN_stack_sp = frame_stack_floor();
  FREETMPS;
}

extern "C" {
OP *Quon_pp_nextstate_numexpr(void);
// Gives a statement op the numeric expression step when its statement
// is one the step can take (the peephole pass asks at each statement).
void Quon_try_numexpr_statement(OP *nextstate);
}

#endif
