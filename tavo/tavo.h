// Shared declarations of tavo, the awk-to-Quon translator: the node types,
// the parse-tree store and the translation state that all passes share.
#ifndef TAVO_H
#define TAVO_H

#include <cstdint>
#include <cstdio>

#include "hash.h"
#include "str.h"
#include "util.h"

// Every node type with its number; the numbers are fixed because the
// operand layouts and the diagnostic listing refer to them.
#define TAVO_NODE_TYPES(X)                                                    \
    X(PROG, 1) X(JUNK, 2) X(HUNKS, 3) X(RANGE, 4) X(PAT, 5) X(HUNK, 6)        \
    X(PPAREN, 7) X(PANDAND, 8) X(POROR, 9) X(PNOT, 10) X(CPAREN, 11)          \
    X(CANDAND, 12) X(COROR, 13) X(CNOT, 14) X(RELOP, 15) X(RPAREN, 16)        \
    X(MATCHOP, 17) X(MPAREN, 18) X(CONCAT, 19) X(ASSIGN, 20) X(ADD, 21)       \
    X(SUBTRACT, 22) X(MULT, 23) X(DIV, 24) X(MOD, 25) X(POSTINCR, 26)         \
    X(POSTDECR, 27) X(PREINCR, 28) X(PREDECR, 29) X(UMINUS, 30) X(UPLUS, 31)  \
    X(PAREN, 32) X(GETLINE, 33) X(SPRINTF, 34) X(SUBSTR, 35) X(STRING, 36)    \
    X(SPLIT, 37) X(SNEWLINE, 38) X(INDEX, 39) X(NUM, 40) X(STR, 41)           \
    X(VAR, 42) X(FLD, 43) X(NEWLINE, 44) X(COMMENT, 45) X(COMMA, 46)          \
    X(SEMICOLON, 47) X(SCOMMENT, 48) X(STATES, 49) X(STATE, 50) X(PRINT, 51)  \
    X(PRINTF, 52) X(BREAK, 53) X(NEXT, 54) X(EXIT, 55) X(CONTINUE, 56)        \
    X(REDIR, 57) X(IF, 58) X(WHILE, 59) X(FOR, 60) X(FORIN, 61) X(VFLD, 62)   \
    X(BLOCK, 63) X(REGEX, 64) X(LENGTH, 65) X(LOG, 66) X(EXP, 67)             \
    X(SQRT, 68) X(INT, 69) X(DO, 70) X(POW, 71) X(SUB, 72) X(GSUB, 73)        \
    X(MATCH, 74) X(USERFUN, 75) X(USERDEF, 76) X(CLOSE, 77) X(ATAN2, 78)      \
    X(SIN, 79) X(COS, 80) X(RAND, 81) X(SRAND, 82) X(DELETE, 83)              \
    X(SYSTEM, 84) X(COND, 85) X(RETURN, 86) X(DEFINED, 87) X(STAR, 88)       \
    X(TOLOWER, 89) X(TOUPPER, 90) X(STRFTIME, 91)

enum NodeType {
#define TAVO_NODE_ENUM(name, number) name = number,
    TAVO_NODE_TYPES(TAVO_NODE_ENUM)
#undef TAVO_NODE_ENUM
};

constexpr int LAST_NODE_TYPE = STRFTIME;
extern const char *const opname[LAST_NODE_TYPE + 2];

// The parse-tree store. A node is a type word, type | (operand count << 8),
// followed by its operands: node indexes (0 for an absent part), except the
// single operand of a STRING node, which points at its own copy of a text.
// Word 0 is never used, so node index 0 means "no node". Nodes are never
// freed or moved.
constexpr int OPSMAX = 50000;
union Word {
    int32_t ival;
    char *cval;
};
extern Word ops[OPSMAX];
extern int mop;

int oper0(int type);
int oper1(int type, int a);
int oper2(int type, int a, int b);
int oper3(int type, int a, int b, int c);
int oper4(int type, int a, int b, int c, int d);
int oper5(int type, int a, int b, int c, int d, int e);
int string(const char *text, int len);
void dump(int node);

// Safe readers of the store: a node index outside the store, or an operand
// the node does not have, reads as 0.
int node_type(int node);
int node_len(int node);
int opnd(int node, int i);
const char *node_text(int node); // text of a STRING node, "" otherwise
void set_node_type(int node, int type);
bool is_str_literal(int node);

// Translation state.
extern int root, begins, ends;
extern char in_begin;
extern int line;
extern char *filename;
extern int maxfld;
extern char absmaxfld;
extern char fswitch;
extern char const_FS;
extern int saw_FS;
extern char saw_RS, saw_OFS, saw_ORS;
extern char do_split, split_to_array, need_entire, do_chop, lval_field;
// The program assigns the record ($0 = ...) or holds a getline of any form
// (one from a file or command leaves the record unset at its end): the
// record may then be unset inside the main loop. Known once it is parsed.
extern char record_may_unset;
extern char saw_line_op, do_opens, do_fancy_opens, old_awk;
extern char *namelist;
constexpr int NAMEARY_MAX = 100;  // -n names 1 to 99
extern char *nameary[NAMEARY_MAX];
extern int arymax;
extern int saw_getline;
extern int saw_FNR;
extern char saw_fh, exitval, realexit, subretnum;
// An exit in the BEGIN part of a program with an END part: it skips the
// input and goes on with the END part (`in_begin_exit` while the BEGIN part
// is generated, `saw_begin_exit` once such an exit was written).
extern char in_begin_exit, saw_begin_exit;
// An exit in a function ends what called it, known only at run time: the
// script keeps its phase in $Tavo::phase (0 BEGIN, 1 the input, 2 END) once
// `saw_function_exit` is set; `end_part_follows` when the program has END.
extern char saw_function_exit, end_part_follows;
extern int checkers;
extern HashTable *symtab;
extern HashTable *curarghash;
extern StrBuf *opens;
extern StrBuf *subs;

// The passes.
extern FILE *program_input;  // the awk program; null once fully read
void lex_init(FILE *input);
int yylex();
void yyerror(const char *message);
int yyparse();
int prewalk(int numit, int level, int node, int *numeric);
void settle_split_arrays();  // after prewalk: split arrays with other subscripts become hashes
void propagate_byref(int root);
StrBuf *walk(int useval, int level, int node, int *numeric, int minprec);
void fixup(StrBuf *script);
void putlines(StrBuf *script);

// Parser bookkeeping of function parameters.
int numary(int name);
int rememberargs(int arglist);
int aryrefarg(int name);
int fixfargs(int name, int arglist, int n);
int bl(int statement, int maybe);

#endif
