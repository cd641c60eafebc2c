// The numeric expression statement: a statement op that works out its
// statement's arithmetic chain itself (run/pp_numexpr.cpp).
#ifndef QUON_PP_NUMEXPR_H
#define QUON_PP_NUMEXPR_H

#include "run/internal.h"
#include "run/pp.h"

extern "C" {
OP *Quon_pp_nextstate_numexpr(void);
// Gives a statement op the numeric expression step when its statement
// is one the step can take (the peephole pass asks at each statement).
void Quon_try_numexpr_statement(OP *nextstate);
}

#endif
