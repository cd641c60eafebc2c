// The parser driver: a table-driven LALR(1) automaton with one token of
// lookahead over the tables bison generates from quony.y. Every stack frame
// remembers the code value being compiled and the save-stack depth when it
// was pushed, so that an abandoned parse or a die through the parser frees
// every op tree not yet attached, under its own pad, and closes the scopes
// that half-reduced constructs opened.
#include "quon.h"
#include "lex/quony.h"

#include "quony_tab.h"

static_assert(YYFINAL == 3, "the final state is state 3");

// More frames than this would overflow the frame count.
static const I32 YY_MAX_FRAMES = 268435455;
static const int YY_ERROR_TERMINAL = 1;
static const int YY_UNDEF_TERMINAL = 2;

static Quon_lexer_t S_lexer = nullptr;

extern "C" void Quon_yyparse_set_lexer(Quon_lexer_t lexer) { S_lexer = lexer; }

static inline int S_next_token(void) { return S_lexer ? S_lexer() : Quon_yylex(); }

static inline bool S_frame_owns_op(const struct yy_stack_frame *f) {
  return yy_symbol_is_op[yystos[f->state]] && f->value.opval;
}

// Fills a frame with the current compilation's code value and depth.
static void S_fill_frame(struct yy_stack_frame *f, union yystype_value value, int state) {
  f->value = value;
  f->state = (I16)state;
  f->save_index = QN_savestack_ix;
  f->compcv = QN_compcv;
  (void)SvREFCNT_inc((SV *)QN_compcv);
}

static void S_grow_stack(struct parser_state *p) {
  const ptrdiff_t depth = p->stack_top - p->stack;
  if (depth + 1 < p->stack_size - 1) return;
  if (p->stack_size > YY_MAX_FRAMES / 2) Quon_croak("%s", QN_memory_wrap);
  p->stack_size *= 2;
  Renew(p->stack, p->stack_size, struct yy_stack_frame);
  p->stack_top = p->stack + depth;
}

// Frees an op tree with the pad of the code value it was built for current;
// the compiling unit is put back afterwards. The unit may be the current
// one while another pad is: an exit from code run at compile time (a
// constant handler) leaves the scopes with the pad of that code current.
static void S_free_under(OP *o, CV *cv) {
  CV *const saved_cv = QN_compcv;
  AV *const saved_pad = QN_comppad;
  SV **const saved_curpad = QN_curpad;
  if (cv && CvPADLIST(cv) && AvFILLp(CvPADLIST(cv)) >= 1) {
    AV *const pad = (AV *)AvARRAY(CvPADLIST(cv))[1];
    if (pad && (cv != QN_compcv || pad != QN_comppad)) {
      QN_compcv = cv;
      QN_comppad = pad;
      QN_curpad = AvARRAY(pad);
    }
  }
  Quon_op_free(o);
  QN_compcv = saved_cv;
  QN_comppad = saved_pad;
  QN_curpad = saved_curpad;
}

extern "C" void Quon_op_free_under(OP *o, CV *cv) { S_free_under(o, cv); }

struct held_ops {
  OP *ops[3];
  CV *cv;  // counted
  SV *value;
};

static void S_free_held(void *arg) {
  struct held_ops *held = (struct held_ops *)arg;
  for (OP *o : held->ops)
    if (o) S_free_under(o, held->cv);
  SvREFCNT_dec(held->value);
  SvREFCNT_dec((SV *)held->cv);
  Safefree(held);
}

extern "C" struct held_ops *Quon_hold_ops(OP *a, OP *b, OP *c) {
  Quon_push_scope();
  struct held_ops *held;
  Newx(held, 1, struct held_ops);
  held->ops[0] = a;
  held->ops[1] = b;
  held->ops[2] = c;
  held->cv = (CV *)SvREFCNT_inc((SV *)QN_compcv);
  held->value = nullptr;
  Quon_save_destructor_x(S_free_held, held);
  return held;
}

extern "C" void Quon_hold_value(struct held_ops *held, SV *sv) { held->value = sv; }

extern "C" void Quon_release_ops(struct held_ops *held) {
  held->ops[0] = held->ops[1] = held->ops[2] = nullptr;
  held->value = nullptr;
  Quon_pop_scope();
}

// Discards one frame: closes the scopes opened since it was pushed, frees
// the op tree it owns and drops its code-value reference.
static void S_discard_frame(struct yy_stack_frame *f, bool clear_latefree) {
  if (QN_savestack_ix > f->save_index) Quon_leave_scope(f->save_index);
  if (S_frame_owns_op(f)) {
    OP *o = f->value.opval;
    f->value.opval = nullptr;
    if (clear_latefree) o->op_latefree = 0;
    S_free_under(o, f->compcv);
  }
  CV *cv = f->compcv;
  f->compcv = nullptr;
  SvREFCNT_dec((SV *)cv);
}

static void S_pop_all(struct parser_state *p) {
  while (p->stack_top > p->stack) S_discard_frame(p->stack_top--, true);
}

// The op of a token was made for the pad of the unit compiling when the
// token was read; a reduction (the end of a sub body) or an unwinding may
// have switched units since, so the token keeps a reference to its own.
static void S_set_token_cv(struct parser_state *p, CV *cv) {
  CV *const old = p->token_cv;
  p->token_cv = cv ? (CV *)SvREFCNT_inc((SV *)cv) : nullptr;
  SvREFCNT_dec((SV *)old);
}

// A lookahead token that was read but never shifted still owns its op.
static void S_drop_lookahead(struct parser_state *p) {
  if (p->lookahead > 0) {
    const int terminal = p->lookahead > YYMAXUTOK ? YY_UNDEF_TERMINAL : yytranslate[p->lookahead];
    if (yy_symbol_is_op[terminal] && p->token_value.opval) S_free_under(p->token_value.opval, p->token_cv);
    p->token_value.opval = nullptr;
    p->lookahead = -2;
  }
  S_set_token_cv(p, nullptr);
}

// Runs when the parser's scope is left by a die: the frames still on the
// stack and a lookahead token not yet shifted are released. The operands
// of an interrupted reduction belong to its action, so only their
// references are dropped.
static void S_clear_yystack(void *arg) {
  struct parser_state *p = (struct parser_state *)arg;
  S_drop_lookahead(p);
  if (!p->stack || p->stack_top == p->stack) return;
  struct yy_stack_frame *f = p->stack_top;
  for (I32 i = 0; i < p->rule_length && f > p->stack; ++i, --f) {
    CV *cv = f->compcv;
    f->compcv = nullptr;
    SvREFCNT_dec((SV *)cv);
  }
  for (; f > p->stack; --f) S_discard_frame(f, false);
  p->stack_top = p->stack;
  p->rule_length = 0;
}

static int S_translate(struct parser_state *p) {
  if (p->lookahead == -2) {
    p->lookahead = S_next_token();
    S_set_token_cv(p, QN_compcv);
  }
  if (p->lookahead <= 0) {
    p->lookahead = 0;
    return 0;
  }
  if (p->lookahead > YYMAXUTOK) return YY_UNDEF_TERMINAL;
  return yytranslate[p->lookahead];
}

static void S_shift(struct parser_state *p, int state) {
  if (p->lookahead != 0) p->lookahead = -2;
  struct yy_stack_frame *const f = ++p->stack_top;
  S_fill_frame(f, p->token_value, state);
  if (p->token_cv) {
    // The frame's op belongs to the unit the token was read in.
    SvREFCNT_dec((SV *)f->compcv);
    f->compcv = p->token_cv;
    p->token_cv = nullptr;
  }
  if (p->err_recovery > 0) --p->err_recovery;
}

// Reduces by rule r and returns the state the goto leads to.
static int S_reduce(struct parser_state *p, int r) {
  const int n = yyr2[r];
  p->rule_length = n;
  union yystype_value result;
  if (n > 0)
    result = p->stack_top[1 - n].value;
  else
    result.ival = 0;
  S_yy_action(r, p->stack_top, result);
  for (int i = 0; i < n; ++i) {
    CV *cv = p->stack_top[-i].compcv;
    p->stack_top[-i].compcv = nullptr;
    SvREFCNT_dec((SV *)cv);
  }
  p->stack_top += 1 - n;
  const int lhs = yyr1[r] - YYNTOKENS;
  const int below = p->stack_top[-1].state;
  const int i = yypgoto[lhs] + below;
  const int state = (i >= 0 && i <= YYLAST && yycheck[i] == below) ? yytable[i] : yydefgoto[lhs];
  S_fill_frame(p->stack_top, result, state);
  p->rule_length = 0;
  return state;
}

enum yy_outcome { YY_CONTINUE, YY_ACCEPT, YY_ABANDON };

// After a syntax error: pops frames until a state can shift the error
// token, discarding lookahead tokens while the error repeats.
static enum yy_outcome S_recover(struct parser_state *p) {
  if (p->err_recovery == 0) Quon_yyerror("syntax error");
  if (p->err_recovery == 3) {
    if (p->lookahead == 0) {
      S_pop_all(p);
      return YY_ABANDON;
    }
    if (p->lookahead != -2) S_drop_lookahead(p);
  }
  p->err_recovery = 3;
  for (;;) {
    const int s = p->stack_top->state;
    if (yypact[s] != YYPACT_NINF) {
      const int i = yypact[s] + YY_ERROR_TERMINAL;
      if (i >= 0 && i <= YYLAST && yycheck[i] == YY_ERROR_TERMINAL && yytable[i] > 0) {
        if (yytable[i] == YYFINAL) return YY_ACCEPT;
        S_fill_frame(++p->stack_top, p->token_value, yytable[i]);
        return YY_CONTINUE;
      }
    }
    if (p->stack_top == p->stack) return YY_ABANDON;
    S_discard_frame(p->stack_top--, true);
  }
}

// Chooses the action of the top state: > 0 shift into that state, < 0
// reduce by the negated rule, 0 a syntax error.
static int S_action(struct parser_state *p, int s) {
  if (yypact[s] != YYPACT_NINF) {
    const int terminal = S_translate(p);
    const int i = yypact[s] + terminal;
    if (i >= 0 && i <= YYLAST && yycheck[i] == terminal) {
      const int v = yytable[i];
      if (v == 0 || v == YYTABLE_NINF) return 0;
      return v;
    }
  }
  return -(int)yydefact[s];
}

static void S_release_all(struct parser_state *p) {
  while (p->stack_top > p->stack) {
    CV *cv = p->stack_top->compcv;
    p->stack_top->compcv = nullptr;
    SvREFCNT_dec((SV *)cv);
    --p->stack_top;
  }
}

extern "C" int Quon_yyparse(void) {
  struct parser_state *p = QN_parser;
  Quon_push_scope();
  Quon_save_destructor_x(S_clear_yystack, p);
  for (;;) {
    p->rule_length = 0;
    S_grow_stack(p);
    const int v = S_action(p, p->stack_top->state);
    enum yy_outcome outcome = YY_CONTINUE;
    if (v == YYFINAL) {
      outcome = YY_ACCEPT;
    } else if (v > 0) {
      S_shift(p, v);
    } else if (v < 0) {
      S_reduce(p, -v);
    } else {
      outcome = S_recover(p);
    }
    if (outcome == YY_ACCEPT) {
      S_release_all(p);
      S_set_token_cv(p, nullptr);
      Quon_pop_scope();
      return 0;
    }
    if (outcome == YY_ABANDON) {
      S_drop_lookahead(p);
      Quon_pop_scope();
      return 1;
    }
  }
}
