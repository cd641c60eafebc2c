// Internal interface of the generator: one walk per node, split by area.
#ifndef TAVO_WALK_H
#define TAVO_WALK_H

#include "tavo.h"

// Precedences of generated texts; a caller states the least it accepts and
// a lower one is put in parentheses.
enum Prec {
    PREC_LIST = 10,
    PREC_ASSIGN = 15,
    PREC_COND = 20,
    PREC_RANGE = 25,
    PREC_OROR = 30,
    PREC_ANDAND = 35,
    PREC_MATCHFN = 35,
    PREC_COMPARE = 55,
    PREC_DEFINED = 60,
    PREC_EXIT = 60,
    PREC_CONCAT = 75,
    PREC_ADD = 75,
    PREC_MULT = 80,
    PREC_MATCHOP = 85,
    PREC_UNARY = 90,
    PREC_POW = 95,
    PREC_INCR = 100,
    PREC_ATOM = 999,
};

// Numeric flags: NUM_NONE string or unknown, NUM_SURE certainly a number,
// NUM_VAR a plain variable the typing pass found numeric.
enum { NUM_NONE = 0, NUM_SURE = 1, NUM_VAR = 2 };

// Generated text marks. A protected byte has bit 7 inverted, so that the
// statement routines and the line wrapping never take it for syntax. A byte
// that already has bit 7 set (or is DEL) is written as RAW_BYTE followed by
// the byte itself, so that it comes out unchanged. UNCERTAIN stands for the
// blank before a comparison whose operand types are in doubt.
constexpr char RAW_BYTE = static_cast<char>(0x80);
constexpr char UNCERTAIN = static_cast<char>(0xFF);

// One generation: the node and its context in, the text's precedence and
// numeric flag out.
struct Gen {
    int useval;
    int level;
    int node;
    int numeric;
    int prec;
};

// Sub-walks: value context with the given minprec, or statement context.
StrBuf *walk_val(int level, int node, int minprec, int *numeric = nullptr);
StrBuf *walk_stmt(int level, int node, int *numeric = nullptr);
void cat_val(StrBuf *dst, int level, int node, int minprec, int *numeric = nullptr);
void cat_stmt(StrBuf *dst, int level, int node, int *numeric = nullptr);

void tab(StrBuf *str, int level);
void fixtab(StrBuf *str, int level);
void addsemi(StrBuf *str);
void emit_split(StrBuf *str, int level);
void protect_cat(StrBuf *str, const char *text, int len);
char protect(char c);
int unprotect(char c);
bool symtab_numeric(const char *key);
char *find_uncertain(char *text);  // first doubt mark, raw bytes skipped
StrBuf *restore_text(const char *text);  // generated text as it will be written
void cat_field(StrBuf *str, int n);  // $Fld3, or $name for a -n name
const char *ofs_text();               // the output field separator to join with
void cat_const_fs_pattern(StrBuf *str);  // /[c\n]/ for the constant separator c

// Generators by area; each fills g.numeric and g.prec.
StrBuf *gen_generic(Gen &g);
StrBuf *gen_prog(Gen &g);

StrBuf *gen_hunks(Gen &g);
StrBuf *gen_hunk(Gen &g);
StrBuf *gen_range(Gen &g);
StrBuf *gen_block(Gen &g);
StrBuf *gen_states(Gen &g);
StrBuf *gen_state(Gen &g);
StrBuf *gen_separator(Gen &g);
StrBuf *gen_comment(Gen &g);
StrBuf *gen_if(Gen &g);
StrBuf *gen_while(Gen &g);
StrBuf *gen_do(Gen &g);
StrBuf *gen_for(Gen &g);
StrBuf *gen_forin(Gen &g);
StrBuf *gen_jump(Gen &g);
StrBuf *gen_exit(Gen &g);
StrBuf *gen_return(Gen &g);
StrBuf *gen_userdef(Gen &g);

StrBuf *gen_relop(Gen &g);
StrBuf *gen_matchop(Gen &g);
StrBuf *gen_assign(Gen &g);
StrBuf *gen_binary(Gen &g);
StrBuf *gen_incdec(Gen &g);
StrBuf *gen_unary(Gen &g);
StrBuf *gen_cond(Gen &g);
StrBuf *gen_comma(Gen &g);
StrBuf *gen_paren(Gen &g);
StrBuf *gen_logical(Gen &g);

StrBuf *gen_var(Gen &g);
StrBuf *gen_fld(Gen &g);
StrBuf *gen_vfld(Gen &g);
StrBuf *gen_num(Gen &g);
StrBuf *gen_string(Gen &g);
StrBuf *gen_str(Gen &g);
StrBuf *gen_regex(Gen &g);

StrBuf *gen_print(Gen &g);
StrBuf *gen_getline(Gen &g);
StrBuf *gen_close(Gen &g);

StrBuf *gen_substr(Gen &g);
StrBuf *gen_index(Gen &g);
StrBuf *gen_match(Gen &g);
StrBuf *gen_sprintf(Gen &g);
StrBuf *gen_rand(Gen &g);
StrBuf *gen_userfun(Gen &g);
StrBuf *gen_func1(Gen &g);
StrBuf *gen_split(Gen &g);
StrBuf *gen_subst(Gen &g);

#endif
