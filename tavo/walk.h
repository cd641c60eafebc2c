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
// NUM_VAR a plain variable the typing pass found numeric, NUM_STR certainly
// a string (a literal, a concatenation, a variable only ever given strings):
// it compares as a string and is true when it is not empty.
enum { NUM_NONE = 0, NUM_SURE = 1, NUM_VAR = 2, NUM_STR = 4 };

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
    bool boolean;  // the value is only tested for truth
};

// What a change of a field, of the record or of NF leaves to be done.
enum Change { CHANGE_NONE, CHANGE_FIELD, CHANGE_RECORD, CHANGE_EITHER };

// Sub-walks: value context with the given minprec, or statement context.
StrBuf *walk_val(int level, int node, int minprec, int *numeric = nullptr);
StrBuf *walk_stmt(int level, int node, int *numeric = nullptr);
void cat_val(StrBuf *dst, int level, int node, int minprec, int *numeric = nullptr);
void cat_stmt(StrBuf *dst, int level, int node, int *numeric = nullptr);
// A walk whose value is only tested for truth.
StrBuf *walk_cond(int level, int node, int minprec, int *numeric = nullptr);
void cat_cond(StrBuf *dst, int level, int node, int minprec);
// A walk of an assignment target: no element is created by reading it.
StrBuf *walk_lvalue(int level, int node, int minprec);

// A truth value used as a value is 1 or 0, as in awk.
StrBuf *bool_value(Gen &g, StrBuf *text);
// The split of the record into its fields, as an expression.
void cat_split_expr(StrBuf *str);
// The record rebuilt from its fields, as an expression.
void cat_rebuild_expr(StrBuf *str);
// What assigning to `target` leaves to be done; for a computed field number
// the record or the fields are redone at run time.
Change target_change(int target);
// `text` (a change of `target`) followed by the rebuilding of the record or
// of the fields; in value context its value is that of `text`.
StrBuf *after_change(Gen &g, StrBuf *text, int target);
// The rebuilding that a change of `target` needs, as an expression.
void cat_redo(StrBuf *redo, Gen &g, int target);
bool is_count_var(int node, const char **base, int *offset);  // NF, ARGC
bool is_plain_var(int node, const char *name);
bool is_integer_sure(int node);
bool is_pure(int node);
bool positive_loop_var(const char *name);
// The walk of the pattern operand of a match, split or substitution.
StrBuf *walk_pattern(int level, int node, int minprec);
// A pattern of plain characters as the quoted text it matches, or null.
StrBuf *regex_literal_text(const char *body);
// Inside a walk over the fields, the text of the field numbered by its
// variable.
bool field_walk_text(int number, StrBuf **text);
void scan_counted_arrays(int node);  // before generating: arrays that only count
void scan_array_names(int node);     // before generating: names used as arrays
extern int current_userdef;          // the function being generated, or 0
// A parameter of that function that holds a value: whatever the caller
// gives, whatever is known of a global of the same name.
bool is_scalar_param(const char *name);

// Whether evaluating any of the `later` nodes may change the value that
// the text of `earlier` stands for by alias (a variable, an element, a
// field); such an operand is copied, as text, as a number, or as it is.
bool assigns_string_record(int node);
bool later_changes(int earlier, const int *later, int count);
enum CopyKind { COPY_TEXT, COPY_NUMBER, COPY_VALUE };
StrBuf *copy_operand(StrBuf *text, CopyKind kind);

// Set when the program gives the record a string, whose truth is that of
// a string: $Tavo::rs tells whether the record holds one.
extern char record_string_flag;
extern const char record_from_input[];  // the statement that clears it
const char *record_flag_text(int value);  // its setting before an assignment

// A print or concatenation operand as awk turns it into text.
StrBuf *walk_as_text(int level, int node, int minprec, const char *format_var);
// The main loop's rules are being generated (not BEGIN, END or a function).
extern bool in_main_loop;
extern char saw_OFMT, saw_CONVFMT, need_mod_sub, need_modset_sub, need_repl_sub, need_split_sub,
    need_splithash_sub, need_close_sub, need_fsre_sub, keep_last_record, need_cmp_sub,
    need_substr_sub, need_strftime_sub, rs_pattern,
    need_looks_like_number;

void tab(StrBuf *str, int level);
void fixtab(StrBuf *str, int level);
void addsemi(StrBuf *str);
void emit_split(StrBuf *str, int level);
// The one rule that splits the record itself, after `test`, the leading
// test of its pattern that reads only the record; `rest` is what must
// still hold after it (0 when nothing). `hunk` 0: the main loop splits
// every record first.
struct LazySplit {
    int hunk, test, rest;
};
extern LazySplit lazy_split;
void protect_cat(StrBuf *str, const char *text, int len);
char protect(char c);
int unprotect(char c);
bool symtab_numeric(const char *key);
bool symtab_string_var(const char *name);
bool symtab_integer_var(const char *name);
bool symtab_mark(const char *prefix, const char *name, const char *mark);
extern bool integer_vars_known;  // set once the typing pass is done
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
StrBuf *printf_args(int level, int list);  // the list of printf or sprintf
StrBuf *gen_getline(Gen &g);
StrBuf *gen_close(Gen &g);

StrBuf *gen_substr(Gen &g);
StrBuf *gen_index(Gen &g);
StrBuf *gen_match(Gen &g);
StrBuf *gen_sprintf(Gen &g);
StrBuf *gen_rand(Gen &g);
StrBuf *gen_userfun(Gen &g);
void cat_user_sub_name(StrBuf *dst, StrBuf *name);
StrBuf *gen_func1(Gen &g);
StrBuf *gen_split(Gen &g);
StrBuf *gen_strftime(Gen &g);
StrBuf *gen_subst(Gen &g);

#endif
