// The token loop's shared services: the token queue, forced words and
// versions, sub-lexing of quoted constructs, and the small diagnostics the
// scanners and the word rules share. All work on QN_parser.
#ifndef QUON_TOKE_LOOP_H
#define QUON_TOKE_LOOP_H

#include "quon.h"

// Compile-time hint bits the lexer reads.
#define HINTBIT_BLOCK_SCOPE 0x100     // set by die: the block needs a scope
#define HINTBIT_STRICT_SUBS 0x200
#define HINTBIT_NEW_STRING 0x8000     // string constants go through the handler
#define HINTBIT_NEW_RE 0x10000        // pattern constants go through the handler
#define HINTBIT_LOCALIZE_HH 0x20000   // %^H is in use
#define HINTBIT_UTF8 0x800000         // use utf8
#define HINTBIT_STMT_BYTES 0x8        // a statement's "use bytes"

// The closing delimiter the quote scanner leaves in a construct's integer
// slot; a value of '\'' means no interpolation.
#define SVrepl_CODE 0x40000000        // the replacement of s///e

// Token queue capacity.
#define QUEUE_MAX 5

extern "C" {
extern const char QN_warn_nosemi[];
extern const char QN_warn_reserved[];

// Token queue and forced tokens.
void Quon_force_next(I32 type);
char *Quon_force_word(char *start, int token, bool check_keyword, bool allow_pack, bool allow_initial_tick);
void Quon_force_ident(const char *name, int kind);
char *Quon_force_version(char *s, bool guessing);
char *Quon_force_strict_version(char *s);
// White space and comments after s, reading further lines where allowed.
char *Quon_skipspace(char *s);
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
// The word rules: the token for the word starting at s.
int Quon_yylex_word(char *s);
// Attribute lists after ':'; -1 when the colon is a plain TK_COLON.
int Quon_yylex_attrs(char *s);
}

// provisional: owned by the scanners
extern "C" {
char *Quon_scan_str(char *start, int keep_quoted, int keep_delims);
char *Quon_scan_pat(char *start, I32 type);
char *Quon_scan_subst(char *start);
char *Quon_scan_trans(char *start);
char *Quon_scan_heredoc(char *s);
char *Quon_scan_inputsymbol(char *start);
char *Quon_scan_formline(char *s);
char *Quon_scan_num(const char *start, union yystype_value *lvalp);
char *Quon_scan_word(char *s, char *dest, STRLEN destlen, int allow_package, STRLEN *slp);
char *Quon_scan_ident(char *s, const char *send, char *dest, STRLEN destlen, I32 ck_uni);
char *Quon_scan_const(char *start);
bool Quon_intuit_more(char *s);
int Quon_intuit_method(char *s, GV *gv, CV *cv);
int Quon_pending_ident(void);
void Quon_checkcomma(const char *s, const char *name, const char *what);
SV *Quon_new_constant(const char *s, STRLEN len, const char *key, STRLEN keylen, SV *sv, SV *pv, const char *type,
                      STRLEN typelen);
// End of the buffer with a source handle: the preamble and the next line.
// Returns -1 to go on at *sp, else the token to return.
int Quon_lex_next_line(char **sp, bool fake_eof);
// __END__, __DATA__ (word) or control-D/Z (word null): the end of the text.
int Quon_lex_end_of_text(char **sp, const char *word);
// '=' with a letter at a line start: embedded documentation; the position
// to go on from.
char *Quon_lex_skip_pod(char *s);
}

#endif
