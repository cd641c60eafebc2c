// The parser driver: the parse stack, its entry point and the services the
// token loop shares with it (syntax errors, source encodings).
#ifndef QUON_QUONY_H
#define QUON_QUONY_H

#include "lex/parser.h"

struct cv;

// One entry of the parse stack. Every frame above the base holds one counted
// reference to the code value that was being compiled when it was pushed, so
// that its op tree can be freed with that code value's pad current.
struct yy_stack_frame {
  union yystype_value value;
  I16 state;
  I32 save_index;  // QN_savestack_ix when the frame was pushed
  struct cv *compcv;
};

// The token source the driver reads; tests replace it.
typedef int (*Quon_lexer_t)(void);

extern "C" {
// Parses the current compilation to its end: 0 when the input was accepted
// (errors that recovery absorbed are counted in the parser state), 1 when
// the parse was abandoned.
int Quon_yyparse(void);
// Replaces the token source of the driver (null: the token loop).
void Quon_yyparse_set_lexer(Quon_lexer_t lexer);
// The grammar's symbol names and external codes, for checking them against
// the token loop's numbers.
struct yy_token_code {
  const char *name;
  int code;
};
extern const struct yy_token_code QN_yy_token_codes[];
extern const int QN_yy_token_code_count;

// Ops a constructor holds while it calls code that may die (the pattern
// compiler): a die frees them as it leaves the scope, with the pad of the
// unit that was compiling when they were held. Held ops must be reachable
// from no other op. Quon_hold_ops opens that scope; Quon_release_ops gives
// the ops back to the caller and closes it.
struct held_ops;
struct held_ops *Quon_hold_ops(OP *a, OP *b, OP *c);
// A value the holder owns and nothing else yet refers to (a new anonymous
// sub): a die drops the holder's reference too.
void Quon_hold_value(struct held_ops *held, SV *sv);
void Quon_release_ops(struct held_ops *held);
// Frees an op tree with the pad of the code value it was built for.
void Quon_op_free_under(OP *o, struct cv *cv);

// Syntax errors: reports one error (or, under the warn-only bit of
// QN_in_eval, a syntax warning) with the position and the text near it;
// dies after the tenth error of a compilation.
void Quon_yyerror(const char *msg);
// Queues a compile error and counts it.
void Quon_qerror(SV *err);
// Looks at the first bytes of a source file: skips a byte-order mark and
// installs the UTF-16 filter; returns where lexing starts.
char *Quon_swallow_bom(char *s);

}

#endif
