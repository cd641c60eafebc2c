// Words in the token loop: keywords, overrides, declarations, barewords.
#include "toke_loop.h"

extern "C" int Quon_yylex_word(char *) { Quon_croak("panic: %s not implemented", "Quon_yylex_word"); }
extern "C" int Quon_yylex_attrs(char *) { Quon_croak("panic: %s not implemented", "Quon_yylex_attrs"); }
