// The lexer's scanners: quoted constructs, here-documents, input symbols,
// format pictures, numbers, identifiers, version strings, the constant text
// of interpolated strings, identifier resolution, constant overloading and
// the program's preamble and source sections. The token loop calls them with
// positions in the current line buffer (QN_parser->linestr); each returns the
// position at which lexing goes on.
#ifndef QUON_TOKE_SCAN_H
#define QUON_TOKE_SCAN_H

#include "lex/parser.h"
#include "value/utf8uni.h"

// The replacement of s///e: compiled as code, not interpolated.
#define SVrepl_CODE 0x40000000

// Returned by the source-section entry points when the token loop is to
// retry its dispatch at the position they leave in *sp.
#define LEX_RETRY (-1)

extern "C" {

// Delimited text (q, qq, qw, qx, m, s, tr, strings, attribute arguments).
// Returns the position after the closing delimiter, or null when the source
// ends first (the current line is back at the construct's first line).
char *Quon_scan_str(char *start, bool keep_backslashes, bool keep_delims);
// Patterns: type is OP_MATCH or OP_QR. Dies when unterminated.
char *Quon_scan_pat(char *start, I32 type);
char *Quon_scan_subst(char *start);
char *Quon_scan_trans(char *start);
// The pattern flag of a modifier letter added to flags (others unchanged).
U32 Quon_pmflag_add(U32 pmfl, int ch);
// Kept for extensions; warns that it is deprecated.
void Quon_pmflag(U32 *pmfl, int ch);

// Here-documents, <...> operators and format pictures.
char *Quon_scan_heredoc(char *s);
char *Quon_scan_inputsymbol(char *start);
char *Quon_scan_formline(char *s);

// Numeric literals, v-strings, words and sigil names.
char *Quon_scan_num(const char *start, union yystype_value *lvalp);
char *Quon_scan_vstring(const char *s, const char *e, SV *sv);
char *Quon_scan_word(char *s, char *dest, STRLEN destlen, bool allow_package, STRLEN *slp);
char *Quon_scan_ident(char *s, const char *send, char *dest, STRLEN destlen, bool ck_uni);

// Identifier resolution and constant overloading.
int Quon_pending_ident(void);
void Quon_checkcomma(const char *s, const char *name, const char *what);
SV *Quon_new_constant(const char *s, STRLEN len, const char *key, STRLEN keylen, SV *sv, SV *pv, const char *type,
                      STRLEN typelen);
int Quon_keyword_plugin_standard(char *keyword_ptr, STRLEN keyword_len, OP **op_ptr);

// Constant stretches of interpolated text and the lexer's guesses.
char *Quon_scan_const(char *start);
bool Quon_intuit_more(char *s);
int Quon_intuit_method(char *start, GV *gv, CV *cv);

// Source sections. Each returns LEX_RETRY (the loop retries at *sp) or the
// token to return.
// At the NUL that ends the buffer while a source handle exists: the
// preamble, the next line, "#!" switches, format bodies. fake_eof treats
// the source as finished.
int Quon_lex_buffer_end(char **sp, bool fake_eof);
// __END__ / __DATA__ (word: the keyword's text) or control-D / control-Z
// (word null): opens DATA where it applies, then ends the source.
int Quon_lex_end_of_text(char **sp, const char *word);
// Embedded documentation starting at *sp (a "=" plus a letter at a line
// start).
int Quon_lex_pod(char **sp);
}

#endif
