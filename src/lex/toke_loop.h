// The token loop's shared services: the token queue, forced words and
// versions, sub-lexing of quoted constructs, and the small diagnostics the
// scanners and the word rules share. All work on QN_parser.
#ifndef QUON_TOKE_LOOP_H
#define QUON_TOKE_LOOP_H

#include "quon.h"
#include "lex/toke_scan.h"

// Byte classes of program text (ASCII only; never the locale's).
static inline bool lex_isspace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
static inline bool lex_isdigit(char c) { return c >= '0' && c <= '9'; }
static inline bool lex_isalpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool lex_islower(char c) { return c >= 'a' && c <= 'z'; }
static inline bool lex_isword(char c) { return lex_isalpha(c) || lex_isdigit(c) || c == '_'; }

// Token queue capacity.
#define QUEUE_MAX 5

extern "C" {
extern const char QN_warn_nosemi[];
extern const char QN_warn_reserved[];

// Token queue and forced tokens.
void Quon_force_next(I32 type);
// Queue a token with its value.
void Quon_force_next_op(OP *o, I32 type);
void Quon_force_next_ival(IV v, I32 type);
char *Quon_force_word(char *start, int token, bool check_keyword, bool allow_pack, bool allow_initial_tick);
void Quon_force_ident(const char *name, int kind);
char *Quon_force_version(char *s, bool guessing);
char *Quon_force_strict_version(char *s);
// White space and comments after s, reading further lines where allowed.
char *Quon_skipspace(char *s);
// Where lexing resumes at offset bytes into the line buffer after a look
// ahead: never before the last line read, since the line end before it,
// lexed again, would drop the text read after it.
char *Quon_lex_resume_at(STRLEN offset);
// Finishes a list operator's token.
int Quon_lop(I32 op_type, int expect, char *s);
void Quon_check_uni(void);
SV *Quon_newSV_maybe_utf8(const char *start, STRLEN len);
NV Quon_str_to_version(SV *sv);
// Quoted constructs: start, enter the nested level, end one part.
SV *Quon_tokeq(SV *sv);
int Quon_sublex_start(void);
int Quon_sublex_push(void);
int Quon_sublex_done(void);
void Quon_readpipe_override(void);
// Diagnostics.
void Quon_yywarn(const char *msg);
void Quon_no_op(const char *what, char *s);
[[noreturn]] void Quon_missingterm(char *s);
int Quon_deprecate_commaless_var_list(void);
int Quon_ao(int toketype);
bool Quon_feature_is_enabled(const char *name, STRLEN namelen);
HV *Quon_find_in_my_stash(const char *pkgname, STRLEN len);
// True for a byte that starts an identifier at p (UTF-8 aware).
bool Quon_lex_is_ident_start(const char *p);
// Dispatches ordinary text at s (token_start already set).
int Quon_yylex_retry(char *s);
// The word rules: the token for the word starting at s.
int Quon_yylex_word(char *s);
// Attribute lists after ':'; -1 when the colon is a plain TK_COLON.
int Quon_yylex_attrs(char *s);
}

#endif
