// The token loop: lexer states and the dispatch on the current byte.
#include "toke_loop.h"

extern "C" int Quon_yylex(void) { Quon_croak("panic: %s not implemented", "Quon_yylex"); }
