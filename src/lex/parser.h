// The lexer and parser state of one compilation.
#ifndef QUON_PARSER_H
#define QUON_PARSER_H

#include "value/sv.h"

// The kinds of the lexer's state machine (lexer_state). Inside a quoted
// construct the states run STRING_PART -> INTERP_START (a variable) ->
// CODE_PART (its name and subscripts) -> INTERP_END[_MAYBE] -> STRING_PART.
#define LS_QUEUED 0
#define LS_FORMAT_LINE 1
#define LS_STRING_PART 3
#define LS_INTERP_END_MAYBE 4  // a subscript may still follow the variable
#define LS_INTERP_END 5        // the variable is complete
#define LS_INTERP_START 6      // a variable starts at bufptr
#define LS_ENTER_CONSTRUCT 7
#define LS_CASE_MODS 8
#define LS_CODE_PART 9
#define LS_NORMAL 10

// What the tokenizer expects next (expecting, and the bracket stack).
#define EXPECT_OPERATOR 0
#define EXPECT_TERM 1
#define EXPECT_REF 2
#define EXPECT_STATEMENT 3
#define EXPECT_BLOCK 4
#define EXPECT_ATTR_BLOCK 5
#define EXPECT_ATTR_TERM 6
#define EXPECT_TERM_BLOCK 7
#define EXPECT_TERM_OR_DOR 8
// On a bracket-stack entry: the brace was not seen by the parser.
#define EXPECT_FAKE_BRACKET 0x80

#define LEXF_UTF8_TEXT 1
#define LEXF_KEEP_TEXT 2
#define LEXF_AS_AT_END 0x80000000U
#define LEXF_NO_READ 0x80000000U

union yystype_value {
  IV ival;
  OP *opval;
  void *pval;
};

struct yy_stack_frame;

// One compilation in progress; nested compilations point back at the
// enclosing one. Every buffer position points into the string of linestr.
struct parser_state {
  struct parser_state *enclosing;
  union yystype_value token_value;
  I32 lookahead;  // -2: none
  CV *token_cv;   // the unit compiling when the lookahead was read
  I32 err_recovery;
  I32 stack_size;
  I32 rule_length;
  struct yy_stack_frame *stack;
  struct yy_stack_frame *stack_top;
  I32 bracket_depth;
  I32 casemod_depth;
  char *bracket_stack;  // 120 bytes
  char *casemod_stack;  // 12 bytes, NUL-terminated
  U8 deferred_state;
  U8 joining;
  U8 deferred_expect;
  U8 expecting;
  I32 format_depth;
  OP *pattern_op;
  OP *pending_op;  // owned, with a counted reference to the unit it was made in
  CV *pending_cv;
  SV *replacement;
  U16 construct;
  U16 last_listop_type;
  I32 part_count;
  SV *stuffed;
  I32 multi_start_line;
  I32 multi_end_line;
  I8 multi_open;
  I8 multi_close;
  I8 pending_sigil;
  I8 preamble_done;
  U8 super_state;
  U16 entering_construct;
  OP *entering_op;
  char *outer_bufptr;
  char *outer_bufend;
  SV *linestr;
  char *bufptr;
  char *token_start;
  char *prev_token_start;
  char *buffer_end;
  char *line_start;
  char *last_unary;
  char *last_listop;
  I32 statement_line;  // -1: none
  U16 declaring;
  U8 lexer_state;
  U8 error_count;
  HV *declaring_stash;
  QuonIO *source_handle;
  AV *source_filters;
  // Queued tokens; a slot filled with an op owns it, and holds a counted
  // reference to the unit it was made in (so that a compilation that dies
  // can free it with that unit's pad).
  union yystype_value queued_values[5];
  I32 queued_types[5];
  CV *queued_cvs[5];
  I32 queued_count;
  COP *saved_curcop;
  char tokenbuf[256];
};

extern "C" {
// The tokenizer: the next token, its value left in QN_parser->token_value.
int Quon_yylex(void);
void Quon_lex_start(SV *line, QuonIO *rsfp, U32 new_filter);
void Quon_parser_free(const struct parser_state *parser);
void Quon_lex_end(void);
// Frees the ops of the queued tokens from slot `mark` up and leaves the
// queue that long.
void Quon_lex_drop_queued(struct parser_state *parser, I32 mark);
// The op a scanner made for the construct it read (a pattern, a readline),
// handed to the parser by the next token.
void Quon_lex_set_pending(OP *o);
OP *Quon_lex_take_pending(void);
bool Quon_lex_bufutf8(void);
char *Quon_lex_grow_linestr(STRLEN len);
void Quon_lex_stuff_pvn(const char *pv, STRLEN len, U32 flags);
void Quon_lex_stuff_sv(SV *sv, U32 flags);
void Quon_lex_unstuff(char *ptr);
void Quon_lex_read_to(char *ptr);
void Quon_lex_discard_to(char *ptr);
bool Quon_lex_next_chunk(U32 flags);
I32 Quon_lex_peek_unichar(U32 flags);
I32 Quon_lex_read_unichar(U32 flags);
void Quon_lex_read_space(U32 flags);
// Source filters.
typedef I32 (*filter_t)(int idx, SV *buf_sv, int maxlen);
SV *Quon_filter_add(filter_t funcp, SV *datasv);
void Quon_filter_del(filter_t funcp);
I32 Quon_filter_read(int idx, SV *buf_sv, int maxlen);
char *Quon_filter_gets(SV *sv, STRLEN append);
// Line accounting.
void Quon_update_debugger_info(SV *orig_sv, STRLEN offset);
void Quon_incline(const char *s);
}

// Compile errors counted so far in this compilation.
#define Quon_parser_error_count() (QN_parser ? (int)QN_parser->error_count : 0)

// ---- Keywords ----
// The keyword lookup, and the hook through which an extension may claim a
// word before the keyword table does. What a keyword plugin returns:
#define KWPLUGIN_DECLINE 0
#define KWPLUGIN_STMT 1
#define KWPLUGIN_EXPR 2

struct op;
typedef int (*Quon_keyword_plugin_t)(char *word, STRLEN len, struct op **op_ptr);

extern "C" {
// The keyword code of the name (positive: reserved; negative: a sub may
// override it; 0: no keyword). With all_keywords (low byte) the
// feature-gated words count whatever the lexical features say.
I32 Quon_keyword(const char *name, I32 len, bool all_keywords);
}

#endif
