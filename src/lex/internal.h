// The internal interface of lex/: what the lexer's sources share besides
// what quon.h carries (the lexer state and buffer interface of lex/parser.h,
// the parser driver of lex/quony.h). The lexer's sources and the grammar
// include it, as do the few other places that call a scanner or the keyword
// plugin default (the formatting engine reads version strings, the
// interpreter globals start the plugin chain); extensions include quon.h.
#ifndef QUON_LEX_INTERNAL_H
#define QUON_LEX_INTERNAL_H

#include <algorithm>

#include "quon.h"
#include "value/internal.h"  // S_in_bytes: whether "use bytes" is in force

// ==== Tokens ====
// The tokens that pass from the token loop to the parser. A single-character
// token is the character's own code; the named tokens are 258 to 328. The
// grammar declares the same names with the same numbers.

enum quon_token {
  TK_EOF = 0,
  TK_ERROR_MARK = 1,
  TK_BANG = 33,
  TK_DOLLAR = 36,
  TK_PERCENT = 37,
  TK_AMPERSAND = 38,
  TK_LPAREN = 40,
  TK_RPAREN = 41,
  TK_STAR = 42,
  TK_PLUS = 43,
  TK_COMMA = 44,
  TK_MINUS = 45,
  TK_COLON = 58,
  TK_SEMICOLON = 59,
  TK_QUESTION = 63,
  TK_AT = 64,
  TK_LBRACKET = 91,
  TK_RBRACKET = 93,
  TK_LBRACE = 123,
  TK_RBRACE = 125,
  TK_TILDE = 126,
  TK_BAREWORD = 258,
  TK_METHOD_NAME = 259,
  TK_METHOD_CALL_PAREN = 260,
  TK_TERM = 261,
  TK_PATTERN_OP = 262,
  TK_LEXICAL_VAR = 263,
  TK_SUB_CALL_NOARGS = 264,
  TK_SUB_CALL_UNARY = 265,
  TK_SUB_CALL_BLOCK = 266,
  TK_PLUGIN_EXPR = 267,
  TK_PLUGIN_STMT = 268,
  TK_LABEL = 269,
  TK_FORMAT = 270,
  TK_SUB = 271,
  TK_ANON_SUB = 272,
  TK_PACKAGE = 273,
  TK_USE = 274,
  TK_WHILE = 275,
  TK_UNTIL = 276,
  TK_IF = 277,
  TK_UNLESS = 278,
  TK_ELSE = 279,
  TK_ELSIF = 280,
  TK_CONTINUE = 281,
  TK_FOR = 282,
  TK_GIVEN = 283,
  TK_WHEN = 284,
  TK_DEFAULT = 285,
  TK_LOOP_EXIT = 286,
  TK_RANGE = 287,
  TK_ELLIPSIS = 288,
  TK_FUNC_NOARGS = 289,
  TK_FUNC_UNARY_PAREN = 290,
  TK_FUNC_PAREN = 291,
  TK_UNARY_OP = 292,
  TK_LIST_OP = 293,
  TK_RELATIONAL_OP = 294,
  TK_EQUALITY_OP = 295,
  TK_MULTIPLICATIVE_OP = 296,
  TK_ADDITIVE_OP = 297,
  TK_ARRAY_LAST_INDEX = 298,
  TK_DO = 299,
  TK_ANON_HASH_BRACE = 300,
  TK_NO_AMPERSAND = 301,
  TK_LOCAL = 302,
  TK_MY = 303,
  TK_MY_SUB = 304,
  TK_REQUIRE = 305,
  TK_ATTR_COLON = 306,
  TK_PREC_LOWEST = 307,
  TK_LOW_DEFINED_OR = 308,
  TK_LOW_OR = 309,
  TK_LOW_AND = 310,
  TK_LOW_NOT = 311,
  TK_ASSIGN_OP = 312,
  TK_DEFINED_OR = 313,
  TK_OR = 314,
  TK_AND = 315,
  TK_BIT_OR_OP = 316,
  TK_BIT_AND_OP = 317,
  TK_SHIFT_OP = 318,
  TK_MATCH_OP = 319,
  TK_REFERENCE = 320,
  TK_UNARY_MINUS = 321,
  TK_POWER_OP = 322,
  TK_POSTDEC = 323,
  TK_POSTINC = 324,
  TK_PREDEC = 325,
  TK_PREINC = 326,
  TK_ARROW = 327,
  TK_UNUSED = 328,
};

// The first and last named tokens.
#define TK_FIRST_NAMED TK_BAREWORD
#define TK_LAST_NAMED TK_UNUSED

// ==== Keywords ====
// The keyword table: codes, classes and the row of each keyword. The lookup
// and the keyword plugin hook are in lex/parser.h.

// How the token loop turns a keyword into a token.
enum keyword_class : U8 {
  KWC_OWN,        // a rule of its own
  KWC_UNARY,      // named unary operator; a term follows
  KWC_UNARY_OPT,  // named unary operator with an optional argument
  KWC_LIST,       // list operator; a term follows
  KWC_LIST_REF,   // list operator whose first operand may be a handle or block
  KWC_NOARGS,     // built-in without arguments
  KWC_RELOP,      // string relational operator
  KWC_EQOP,       // string equality operator
};

enum keyword_code {
  KEY_NONE = 0,
#define KEYWORD(code, ident, word, reserved, feature, cls, op) KEY_##ident = code,
#include "lex/keywords.def"
#undef KEYWORD
  KEY_COUNT
};
static_assert(KEY_COUNT == 253, "252 keywords");

struct keyword_info {
  const char *word;
  const char *feature;  // nullptr: always a keyword
  U16 op_type;
  U8 len;
  bool reserved;
  keyword_class cls;
};

extern "C" {
// The row of a keyword code (1 to 252).
const struct keyword_info *Quon_keyword_info(I32 code);
}

// ==== Scanners ====
// The lexer's scanners: quoted constructs, here-documents, input symbols,
// format pictures, numbers, identifiers, version strings, the constant text
// of interpolated strings, identifier resolution, constant overloading and
// the program's preamble and source sections. The token loop calls them with
// positions in the current line buffer (QN_parser->linestr); each returns the
// position at which lexing goes on.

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

// ==== Token loop ====
// The token loop's shared services: the token queue, forced words and
// versions, sub-lexing of quoted constructs, and the small diagnostics the
// scanners and the word rules share. All work on QN_parser.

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

// ==== Scanner helpers ====
// Helpers shared by the scanner files: ASCII character classes (never the
// locale's), the source's UTF-8 state and the current line.

static inline bool S_isALPHA(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool S_isDIGIT(int c) { return c >= '0' && c <= '9'; }
static inline bool S_isWORD(int c) { return S_isALPHA(c) || S_isDIGIT(c) || c == '_'; }
static inline bool S_isIDFIRST(int c) { return S_isALPHA(c) || c == '_'; }
static inline bool S_isUPPER(int c) { return c >= 'A' && c <= 'Z'; }
static inline bool S_isLOWER(int c) { return c >= 'a' && c <= 'z'; }
static inline bool S_isXDIGIT(int c) {
  return S_isDIGIT(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Space, tab, newline, carriage return and form feed.
static inline bool S_isSPACE(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
static inline bool S_isBLANK(int c) { return c == ' ' || c == '\t'; }

// The source text is to be read as UTF-8.
static inline bool S_source_utf8(void) { return Quon_lex_bufutf8(); }

static inline void S_line_inc(void) {
  if (QN_curcop) ++QN_curcop->cop_line;
}
static inline U32 S_line(void) { return QN_curcop ? QN_curcop->cop_line : 0; }
static inline void S_line_set(U32 line) {
  if (QN_curcop) QN_curcop->cop_line = line;
}

// The statement line of the construct being built is the lowest line any of
// its parts started on; -1 (all bits set) means none yet.
static inline void S_lower_construct_line(void) {
  if ((U32)QN_parser->statement_line > S_line()) QN_parser->statement_line = (I32)S_line();
}

// A character of a UTF-8 source that may start an identifier.
static inline bool S_utf8_idfirst(const char *s) {
  return (U8)*s >= 0xC0 && (U8)*s <= 0xFD && Quon_is_utf8_idcont((const U8 *)s) && !Quon_is_utf8_digit((const U8 *)s);
}

// An identifier start at s, in the sense of the source's encoding.
static inline bool S_is_idfirst_at(const char *s) {
  if (S_isIDFIRST((U8)*s)) return true;
  return !UTF8_IS_INVARIANT(*s) && S_source_utf8() && S_utf8_idfirst(s);
}

// Gives the room of a finished text value back when more than 5 bytes are
// spare.
static inline void S_shrink(SV *sv) {
  if (SvLEN(sv) - SvCUR(sv) > 5) {
    SvPV_set(sv, (char *)Quon_safesysrealloc(SvPVX(sv), SvCUR(sv) + 1));
    SvLEN_set(sv, SvCUR(sv) + 1);
  }
}

#endif
