// The generator's core: the dispatch over node types, the parenthesis rule,
// the text routines shared by all generators, and the script skeleton.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "walk.h"

char protect(char c)
{
    return static_cast<char>(c ^ 0x80);
}

int unprotect(char c)
{
    return c & 0x7f;
}

void protect_cat(StrBuf *str, const char *text, int len)
{
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 127) {
            char raw[2] = {RAW_BYTE, static_cast<char>(c)};
            str_ncat(str, raw, 2);
        } else {
            char p = protect(static_cast<char>(c));
            str_ncat(str, &p, 1);
        }
    }
}

char *find_uncertain(char *text)
{
    for (; *text; text++) {
        if (*text == RAW_BYTE) {
            if (!*++text)
                break;
        } else if (*text == UNCERTAIN) {
            return text;
        }
    }
    return nullptr;
}

StrBuf *restore_text(const char *text)
{
    StrBuf *out = str_make("");
    for (; *text; text++) {
        char c = static_cast<char>(unprotect(*text));
        if (*text == RAW_BYTE && text[1])
            c = *++text;
        else if (*text == UNCERTAIN)
            c = ' ';
        str_ncat(out, &c, 1);
    }
    return out;
}

bool symtab_numeric(const char *key)
{
    StrBuf *value = hfetch(symtab, key);
    return value && atof(str_text(value)) != 0;
}

// The typing pass records a variable only ever given strings as "'name"
// with the value "s"; any other assignment makes the value "x".
bool symtab_string_var(const char *name)
{
    StrBuf *key = str_make("'");
    str_cat(key, name);
    StrBuf *value = hfetch(symtab, key->text);
    str_free(key);
    return value && strcmp(str_text(value), "s") == 0;
}

// The typing pass records "#name" as "i" for a variable only ever given
// integers (counters, sums of counts), and "x" for any other.
bool integer_vars_known;

bool symtab_mark(const char *prefix, const char *name, const char *mark)
{
    StrBuf *key = str_make(prefix);
    str_cat(key, name);
    StrBuf *value = hfetch(symtab, key->text);
    str_free(key);
    return value && strcmp(str_text(value), mark) == 0;
}

bool symtab_integer_var(const char *name)
{
    StrBuf *key = str_make("#");
    str_cat(key, name);
    StrBuf *value = hfetch(symtab, key->text);
    str_free(key);
    return !value || strcmp(str_text(value), "i") == 0;
}

void cat_field(StrBuf *str, int n)
{
    str_cat(str, "$");
    if (n >= 1 && n <= arymax) {
        str_cat(str, nameary[n]);
    } else {
        char name[24];
        snprintf(name, sizeof name, "Fld%d", n);
        str_cat(str, name);
    }
}

// Inside the brackets "^" would negate the class, "/" would end the
// pattern and "$" or "@" would name a variable, so they (and a backslash)
// are escaped. The record is split once its separator is gone, so a newline
// in the text split is a byte like any other, as in awk.
void cat_const_fs_pattern(StrBuf *str)
{
    str_cat(str, "/[");
    if (strchr("^/\\$@", const_FS))
        str_cat(str, "\\");
    str_ncat(str, &const_FS, 1);
    str_cat(str, "]/");
}

const char *ofs_text()
{
    return saw_OFS ? "$," : "' '";
}

void tab(StrBuf *str, int level)
{
    if (level < 0) {
        str_cat(str, "    ");
        return;
    }
    for (int i = level / 2; i > 0; i--)
        str_cat(str, "\t");
    if (level % 2)
        str_cat(str, "    ");
}

static bool S_is_blank_tab_nl(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

void fixtab(StrBuf *str, int level)
{
    str_text(str);
    while (str->length > 0 && S_is_blank_tab_nl(str->text[str->length - 1]))
        str->length--;
    if (str->capacity)
        str->text[str->length] = '\0';
    if (str->length)
        str_cat(str, "\n");
    tab(str, level);
}

void addsemi(StrBuf *str)
{
    const char *text = str_text(str);
    int i = str->length - 1;
    while (i >= 0 && S_is_blank_tab_nl(text[i]))
        i--;
    if (i >= 0 && text[i] != ';' && text[i] != '}')
        str_cat(str, ";");
}

static StrBuf *S_wrap(StrBuf *text, const char *open, const char *close)
{
    StrBuf *wrapped = str_make(open);
    str_take(wrapped, text);
    str_cat(wrapped, close);
    return wrapped;
}

static bool next_walk_boolean;  // the next walk is tested for truth only

StrBuf *walk_cond(int level, int node, int minprec, int *numeric)
{
    int ignored;
    next_walk_boolean = true;
    return walk(1, level, node, numeric ? numeric : &ignored, minprec);
}

void cat_cond(StrBuf *dst, int level, int node, int minprec)
{
    str_take(dst, walk_cond(level, node, minprec));
}

// Targets are atoms, except a computed field that may be the record: a
// conditional, put in parentheses where an operator follows it.
StrBuf *walk_lvalue(int level, int node, int minprec)
{
    int ignored;
    StrBuf *text = walk(0, level, node, &ignored, 0);
    if (minprec > PREC_COND && node_type(node) == VFLD && target_change(node) == CHANGE_EITHER)
        text = S_wrap(text, "(", ")");
    return text;
}

StrBuf *walk_val(int level, int node, int minprec, int *numeric)
{
    int ignored;
    return walk(1, level, node, numeric ? numeric : &ignored, minprec);
}

StrBuf *walk_stmt(int level, int node, int *numeric)
{
    int ignored;
    return walk(0, level, node, numeric ? numeric : &ignored, 0);
}

void cat_val(StrBuf *dst, int level, int node, int minprec, int *numeric)
{
    str_take(dst, walk_val(level, node, minprec, numeric));
}

void cat_stmt(StrBuf *dst, int level, int node, int *numeric)
{
    str_take(dst, walk_stmt(level, node, numeric));
}

// Concatenation of the operands in statement context: separators, patterns,
// redirections and unary plus.
StrBuf *gen_generic(Gen &g)
{
    int count = node_len(g.node);
    if (count > 5)
        Myfatal("Garbage length in walk");
    StrBuf *text = str_make("");
    for (int i = 1; i <= count; i++)
        cat_stmt(text, g.level, opnd(g.node, i));
    g.numeric = node_type(g.node) == UPLUS ? NUM_SURE : NUM_NONE;
    return text;
}

static StrBuf *S_dispatch(Gen &g)
{
    switch (node_type(g.node)) {
    case PROG: return gen_prog(g);
    case HUNKS: return gen_hunks(g);
    case HUNK: return gen_hunk(g);
    case RANGE: return gen_range(g);
    case BLOCK: return gen_block(g);
    case STATES: return gen_states(g);
    case STATE: return gen_state(g);
    case NEWLINE: case SNEWLINE: case SEMICOLON: return gen_separator(g);
    case COMMENT: case SCOMMENT: return gen_comment(g);
    case IF: return gen_if(g);
    case WHILE: return gen_while(g);
    case DO: return gen_do(g);
    case FOR: return gen_for(g);
    case FORIN: return gen_forin(g);
    case BREAK: case NEXT: case CONTINUE: return gen_jump(g);
    case EXIT: return gen_exit(g);
    case RETURN: return gen_return(g);
    case USERDEF: return gen_userdef(g);
    case RELOP: return gen_relop(g);
    case MATCHOP: return gen_matchop(g);
    case ASSIGN: return gen_assign(g);
    case CONCAT: case ADD: case SUBTRACT: case MULT: case DIV: case MOD: case POW:
        return gen_binary(g);
    case POSTINCR: case POSTDECR: case PREINCR: case PREDECR: return gen_incdec(g);
    case UMINUS: case UPLUS: case CNOT: case PNOT: return gen_unary(g);
    case COND: return gen_cond(g);
    case COMMA: return gen_comma(g);
    case PAREN: case CPAREN: case RPAREN: case MPAREN: case PPAREN: return gen_paren(g);
    case CANDAND: case COROR: case PANDAND: case POROR: return gen_logical(g);
    case VAR: case STAR: case DELETE: case DEFINED: return gen_var(g);
    case FLD: return gen_fld(g);
    case VFLD: return gen_vfld(g);
    case NUM: return gen_num(g);
    case STRING: return gen_string(g);
    case STR: return gen_str(g);
    case REGEX: return gen_regex(g);
    case PRINT: case PRINTF: return gen_print(g);
    case GETLINE: return gen_getline(g);
    case CLOSE: return gen_close(g);
    case SUBSTR: return gen_substr(g);
    case INDEX: return gen_index(g);
    case MATCH: return gen_match(g);
    case SPRINTF: return gen_sprintf(g);
    case RAND: return gen_rand(g);
    case USERFUN: return gen_userfun(g);
    case LENGTH: case LOG: case EXP: case SQRT: case INT: case ATAN2: case SIN: case COS:
    case SRAND: case SYSTEM: case TOLOWER: case TOUPPER:
        return gen_func1(g);
    case SPLIT: return gen_split(g);
    case SUB: case GSUB: return gen_subst(g);
    case STRFTIME: return gen_strftime(g);
    default: return gen_generic(g);
    }
}

// A string tested for truth is true when it is not empty, "0" included.
static StrBuf *S_string_truth(Gen &g, StrBuf *text)
{
    if (g.prec <= PREC_COMPARE)
        text = S_wrap(text, "(", ")");
    str_cat(text, " ne ''");
    g.prec = PREC_COMPARE;
    g.numeric = NUM_SURE;
    return text;
}

// The record and the fields come from input: one that looks like a number
// is true when its value is not 0, any other when it is not empty.
static bool S_input_value(int node)
{
    switch (node_type(node)) {
    case VAR:
        return is_plain_var(node, "0");
    case FLD: case VFLD:
        return true;
    default:
        return false;
    }
}

// The record given a string by the program is true when it is not empty
// ($Tavo::rs is set then, and cleared by a record read from input).
char record_string_flag;
const char record_from_input[] = "$Tavo::rs = 0;\n";

static bool S_string_value(int node)
{
    switch (node_type(node)) {
    case STR: case CONCAT: case SUBSTR: case SPRINTF: case TOLOWER: case TOUPPER:
        return true;
    case PAREN:
        return S_string_value(opnd(node, 1));
    case VAR:
        return node_len(node) == 1 && symtab_string_var(node_text(opnd(node, 1)));
    default:
        return false;
    }
}

bool assigns_string_record(int node)
{
    if (!node || node_type(node) == STRING)
        return false;
    if (node_type(node) == ASSIGN && is_plain_var(opnd(node, 2), "0") &&
        !strcmp(node_text(opnd(node, 1)), "=") && S_string_value(opnd(node, 3)))
        return true;
    for (int i = 1; i <= node_len(node); i++)
        if (assigns_string_record(opnd(node, i)))
            return true;
    return false;
}

// The flag's new value when `value` is assigned to the record.
const char *record_flag_text(int value)
{
    return S_string_value(value) ? "$Tavo::rs = 1, " : "$Tavo::rs = 0, ";
}

static StrBuf *S_input_truth(Gen &g, StrBuf *text)
{
    need_looks_like_number = 1;
    StrBuf *test = str_make("(looks_like_number(");
    if (record_string_flag && is_plain_var(g.node, "0"))
        str_set(test, "($Tavo::rs ? $_ ne '' : (looks_like_number(");
    if (node_type(g.node) == VFLD) {
        // A computed field is read once.
        str_cat(test, "$Tavo::b = ");
        str_take(test, g.prec <= PREC_ASSIGN ? S_wrap(text, "(", ")") : text);
        text = str_make("$Tavo::b");
    } else {
        str_scat(test, text);
    }
    str_cat(test, ") ? ");
    str_scat(test, text);
    str_cat(test, " != 0 : ");
    str_take(test, text);
    str_cat(test, " ne '')");
    if (record_string_flag && is_plain_var(g.node, "0"))
        str_cat(test, ")");
    g.prec = PREC_ATOM;
    g.numeric = NUM_SURE;
    return test;
}

StrBuf *bool_value(Gen &g, StrBuf *text)
{
    if (!g.useval || g.boolean)
        return text;
    if (g.prec <= PREC_COND)
        text = S_wrap(text, "(", ")");
    text = S_wrap(text, "(", " ? 1 : 0)");
    g.prec = PREC_ATOM;
    return text;
}

StrBuf *walk(int useval, int level, int node, int *numeric, int minprec)
{
    Gen g{useval, level, node, NUM_NONE, PREC_ATOM, next_walk_boolean};
    next_walk_boolean = false;
    StrBuf *text = node ? S_dispatch(g) : str_make("");
    if (g.boolean && useval && (g.numeric & NUM_STR) && str_len(text))
        text = S_string_truth(g, text);
    else if (g.boolean && useval && S_input_value(node))
        text = S_input_truth(g, text);
    *numeric = g.numeric;
    if (useval && g.prec < minprec) {
        StrBuf *wrapped = str_make("(");
        str_take(wrapped, text);
        str_cat(wrapped, ")");
        text = wrapped;
    }
    return text;
}

bool in_main_loop;
char saw_OFMT, saw_CONVFMT, need_mod_sub, need_modset_sub, need_repl_sub, need_split_sub,
    need_splithash_sub,
    need_close_sub, need_fsre_sub, keep_last_record, need_cmp_sub,
    need_substr_sub, need_strftime_sub,
    need_looks_like_number, rs_pattern;

// With a separator that can change at run time, its pattern is made again
// only when FS differs from the text it was made from; " " splits at runs
// of white space, as awk does.
static const char runtime_fs_split[] =
    " = $FS eq ' ' ? split(' ', $_) : split($FS eq $Tavo::fs ? $Tavo::fsre : &Setfs, $_, -1)";

void cat_split_expr(StrBuf *str)
{
    if (split_to_array) {
        str_cat(str, "@Fld");
    } else {
        str_cat(str, "(");
        for (int i = 1; i <= maxfld; i++) {
            cat_field(str, i);
            str_cat(str, i < maxfld ? "," : "");
        }
        str_cat(str, ")");
    }
    if (const_FS) {
        str_cat(str, " = split(");
        cat_const_fs_pattern(str);
        str_cat(str, ", $_, -1)");
    } else if (saw_FS) {
        str_cat(str, runtime_fs_split);
        need_fsre_sub = 1;
    } else {
        // Splitting at white space never yields an empty field in awk; a
        // limit would keep one after trailing blanks.
        str_cat(str, " = split(' ', $_)");
    }
}

void emit_split(StrBuf *str, int level)
{
    cat_split_expr(str);
    str_cat(str, ";\n");
    tab(str, level);
}

void cat_rebuild_expr(StrBuf *str)
{
    str_cat(str, "$_ = join(");
    str_cat(str, ofs_text());
    if (split_to_array) {
        str_cat(str, ", @Fld)");
        return;
    }
    for (int i = 1; i <= maxfld; i++) {
        str_cat(str, ", ");
        cat_field(str, i);
    }
    str_cat(str, ")");
}

bool is_plain_var(int node, const char *name)
{
    return node_type(node) == VAR && node_len(node) == 1 &&
           strcmp(node_text(opnd(node, 1)), name) == 0;
}

bool is_count_var(int node, const char **base, int *offset)
{
    if (is_plain_var(node, "NF")) {
        *base = "$#Fld";
        *offset = 1;
        return true;
    }
    if (is_plain_var(node, "ARGC")) {
        *base = "$#ARGV";
        *offset = 2;
        return true;
    }
    return false;
}

// A field number that is a literal other than 0 is never 0 (NF is, for an
// empty record, and then $NF is the record).
static bool S_field_number_nonzero(int number)
{
    if (node_type(number) == PAREN)
        number = opnd(number, 1);
    if (node_type(number) == VAR && node_len(number) == 1 && positive_loop_var(node_text(opnd(number, 1))))
        return true;
    return node_type(number) == NUM && atof(node_text(opnd(number, 1))) != 0;
}

bool is_pure(int node)
{
    switch (node_type(node)) {
    case NUM: case STR: case FLD:
        return true;
    case VAR:
        return node_len(node) < 2 || is_pure(opnd(node, 2));
    case PAREN: case UMINUS: case UPLUS: case VFLD:
        return is_pure(opnd(node, 1));
    case ADD: case SUBTRACT: case MULT: case DIV: case MOD: case POW: case CONCAT:
        return is_pure(opnd(node, 1)) && is_pure(opnd(node, 2));
    default:
        return false;
    }
}

// Whether a computed field appears in an expression. The test for the
// record doubles the field number's text, so a number holding computed
// fields of its own ($$$...$1) would double at every level.
static bool S_has_computed_field(int node)
{
    switch (node_type(node)) {
    case VFLD:
        return true;
    case VAR:
        return node_len(node) >= 2 && S_has_computed_field(opnd(node, 2));
    case PAREN: case UMINUS: case UPLUS:
        return S_has_computed_field(opnd(node, 1));
    case ADD: case SUBTRACT: case MULT: case DIV: case MOD: case POW: case CONCAT:
        return S_has_computed_field(opnd(node, 1)) || S_has_computed_field(opnd(node, 2));
    default:
        return false;
    }
}

Change target_change(int target)
{
    switch (node_type(target)) {
    case FLD:
        return CHANGE_FIELD;
    case VFLD: {
        int number = opnd(target, 1);
        if (S_field_number_nonzero(number) || !is_pure(number) || S_has_computed_field(number))
            return CHANGE_FIELD;
        return CHANGE_EITHER;
    }
    case VAR:
        if (is_plain_var(target, "NF"))
            return CHANGE_FIELD;
        if (is_plain_var(target, "0") && do_split)
            return CHANGE_RECORD;
        return CHANGE_NONE;
    default:
        return CHANGE_NONE;
    }
}

void cat_redo(StrBuf *redo, Gen &g, int target)
{
    Change change = target_change(target);
    if (change == CHANGE_FIELD) {
        cat_rebuild_expr(redo);
    } else if (change == CHANGE_RECORD) {
        cat_split_expr(redo);
    } else if (change == CHANGE_EITHER) {
        int number = opnd(target, 1);
        if (node_type(number) == PAREN)
            number = opnd(number, 1);
        cat_val(redo, g.level, number, PREC_COND + 1);
        str_cat(redo, " ? (");
        cat_rebuild_expr(redo);
        str_cat(redo, ") : (");
        cat_split_expr(redo);
        str_cat(redo, ")");
    }
}

StrBuf *after_change(Gen &g, StrBuf *text, int target)
{
    if (target_change(target) == CHANGE_NONE)
        return text;
    StrBuf *redo = str_make("");
    cat_redo(redo, g, target);
    if (!g.useval) {
        str_cat(text, "; ");
        str_take(text, redo);
        return text;
    }
    text = S_wrap(text, "(scalar(", "), ");
    str_take(text, redo);
    str_cat(text, ")[0]");
    g.prec = PREC_ATOM;
    return text;
}

bool is_integer_sure(int node)
{
    switch (node_type(node)) {
    case NUM:
        return strspn(node_text(opnd(node, 1)), "0123456789") == strlen(node_text(opnd(node, 1)));
    case VAR:
        return is_plain_var(node, "NR") || is_plain_var(node, "FNR") ||
               is_plain_var(node, "NF") || is_plain_var(node, "ARGC") ||
               (integer_vars_known && node_len(node) == 1 &&
                symtab_integer_var(node_text(opnd(node, 1))));
    case LENGTH: case INDEX: case INT: case SPLIT: case SUB: case GSUB: case MATCH:
    case RELOP: case MATCHOP: case CNOT: case CANDAND: case COROR: case DEFINED:
    case SYSTEM: case CLOSE: case GETLINE: case SRAND:
        return true;
    case PAREN: case UPLUS:
        return is_integer_sure(opnd(node, 1));
    case UMINUS:  // the negation of zero is not an integer
        return node_type(opnd(node, 1)) == NUM && is_integer_sure(opnd(node, 1)) &&
               atof(node_text(opnd(opnd(node, 1), 1))) != 0;
    case ADD: case SUBTRACT: case MULT: case MOD:
        return is_integer_sure(opnd(node, 1)) && is_integer_sure(opnd(node, 2));
    default:
        return false;
    }
}

// An integer is written as an integer, any other number through the format
// (OFMT or CONVFMT). A variable may be unset (written as nothing) and, when
// it is not only ever given numbers, may hold a string (written as it is):
// the string xor of a string with itself is not "0".
enum NumberSource { NUMBER_EXPR, NUMBER_VAR, NUMBER_OR_STRING_VAR };

static StrBuf *S_number_text(StrBuf *value, const char *format_var, int source)
{
    // The result is a new value (int, sprintf, a copy), never the temporary
    // itself, so that a list of several keeps each one.
    StrBuf *text;
    if (source == NUMBER_EXPR) {
        text = str_make("(($Tavo::n = ");
        str_take(text, value);
        str_cat(text, ") == int($Tavo::n)");
    } else {
        text = str_make(source == NUMBER_VAR ? "(!defined($Tavo::n = " : "((($Tavo::n = ");
        str_take(text, value);
        str_cat(text, source == NUMBER_VAR ? ") ? ''"
                                           : ") ^ $Tavo::n) ne '0' || !defined($Tavo::n) ?"
                                             " '' . $Tavo::n");
        str_cat(text, " : $Tavo::n == int($Tavo::n)");
    }
    str_cat(text, " ? int($Tavo::n) : sprintf(");
    str_cat(text, format_var);
    str_cat(text, ", $Tavo::n))");
    return text;
}

StrBuf *walk_as_text(int level, int node, int minprec, const char *format_var)
{
    int numeric;
    StrBuf *text = walk_val(level, node, minprec, &numeric);
    if ((numeric & NUM_STR) || !(numeric & (NUM_SURE | NUM_VAR)) || is_integer_sure(node))
        return text;
    if (!strcmp(format_var, "$OFMT"))
        saw_OFMT = 1;
    else
        saw_CONVFMT = 1;
    bool var = node_type(node) == VAR;
    bool number_var = var && node_len(node) == 1 && symtab_mark("=", node_text(opnd(node, 1)), "n");
    int source = (numeric & NUM_SURE) && !var ? NUMBER_EXPR
                 : number_var                 ? NUMBER_VAR
                                              : NUMBER_OR_STRING_VAR;
    return S_number_text(text, format_var, source);
}

// -n names: a name is a letter followed by letters, digits and "_"; other
// characters separate names.
static void S_split_namelist()
{
    if (!namelist || !isalpha(static_cast<unsigned char>(namelist[0])))
        return;
    const char *s = namelist;
    while (*s) {
        if (!isalpha(static_cast<unsigned char>(*s))) {
            s++;
            continue;
        }
        const char *start = s;
        while (isalnum(static_cast<unsigned char>(*s)) || *s == '_')
            s++;
        if (arymax + 1 >= NAMEARY_MAX)
            Myfatal("Too many field names after -n (at most %d)\n", NAMEARY_MAX - 1);
        StrBuf *name = str_new(0);
        str_nset(name, start, static_cast<int>(s - start));
        nameary[++arymax] = savestr(name->text);
        str_free(name);
    }
    if (arymax > maxfld)
        maxfld = arymax;
}

// Final choice of the record handling, before any statement is generated.
static void S_settle_record_handling()
{
    // A field that is assigned may lie beyond the fields the program names,
    // and the record is rebuilt from all of them.
    if (do_split && (need_entire || lval_field) && !absmaxfld)
        split_to_array = 1;
    if (saw_RS)
        do_chop = 1;
    if (fswitch && !const_FS && fswitch != ' ')
        const_FS = fswitch;
    if (saw_FS > 1 || saw_RS)
        const_FS = 0;
    if (saw_ORS && need_entire)
        do_chop = 1;
    // The fields of a record split at one character never hold its
    // separator.
    if (do_split && const_FS)
        do_chop = 1;
}

// Whether a pattern may match a newline: a negated class, a named class,
// an escape that is not a plain punctuation mark, a control byte.
static bool S_may_match_newline(const char *body)
{
    for (const char *s = body; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || (s[0] == '[' && (s[1] == '^' || s[1] == ':')))
            return true;
        if (s[0] == '\\' && s[1]) {
            if (isalnum(static_cast<unsigned char>(s[1])) || static_cast<unsigned char>(s[1]) < 0x20)
                return true;
            s++;
        }
    }
    return false;
}

// Whether a pattern tested on the record itself (not the subject of a
// match operator, a split, match() or a sub with a target) may match a
// newline, which the record keeps when it is not chomped.
static bool S_record_pattern_sees_newline(int node)
{
    int type = node_type(node);
    if (!node || type == STRING)
        return false;
    if (type == REGEX)
        return S_may_match_newline(node_text(opnd(node, 1)));
    for (int i = 1; i <= node_len(node); i++) {
        int part = opnd(node, i);
        bool subject_given = (type == MATCHOP && i == 3) || (type == SPLIT && i == 3) ||
                             (type == MATCH && i == 2) || ((type == SUB || type == GSUB) && i == 1 && node_len(node) == 3);
        if (subject_given && node_type(part) == REGEX)
            continue;
        if (S_record_pattern_sees_newline(part))
            return true;
    }
    return false;
}

static bool S_is_regex_meta(char c)
{
    return c && strchr("*+?.[]()|^$\\", c);
}

static void S_preamble(StrBuf *w)
{
    if (need_cmp_sub || need_looks_like_number)
        str_cat(w, "use Scalar::Util 'looks_like_number';\n");
    if (fswitch) {
        str_cat(w, "$FS = '");
        // A quote would end the quoted separator.
        if (S_is_regex_meta(fswitch) || fswitch == '\'')
            str_cat(w, "\\");
        str_ncat(w, &fswitch, 1);
        str_cat(w, "';\t\t# field separator from -F switch\n");
    } else if (saw_FS && !const_FS) {
        // An FS=... argument, already taken, is kept.
        str_cat(w, "$FS = ' ' unless defined $FS;\t# set field separator\n");
    }
    if (saw_OFS)
        str_cat(w, "$, = ' ' unless defined $,;\t# set output field separator\n");
    if (saw_ORS)
        str_cat(w, "$\\ = \"\\n\" unless defined $\\;\t# set output record separator\n");
    if (saw_OFMT)
        str_cat(w, "$OFMT = '%.6g';\t\t# set output number format\n");
    if (saw_CONVFMT)
        str_cat(w, "$CONVFMT = '%.6g';\t# set number to text format\n");
}

static const char chomp_line[] = "chomp;\t# strip record separator\n";
// A record cut at a pattern has lost its separator already.
static const char chomp_short_line[] = "chomp if length($/) < 2;\t# strip record separator\n";

static const char *S_chomp_line()
{
    return rs_pattern ? chomp_short_line : chomp_line;
}

// Whether the program may give RS a value longer than one character: an
// assignment of anything but a literal of one character (or none).
static bool S_sets_rs_pattern(int node)
{
    if (!node || node_type(node) == STRING)
        return false;
    if (node_type(node) == ASSIGN) {
        int target = opnd(node, 2), value = opnd(node, 3);
        if (is_plain_var(target, "/")) {
            if (!is_str_literal(value))
                return true;
            const char *text = node_text(opnd(value, 1));
            size_t len = strlen(text);
            if (len > 2 || (len == 2 && text[0] != '\\'))
                return true;
        }
    }
    for (int i = 1; i <= node_len(node); i++)
        if (S_sets_rs_pattern(opnd(node, i)))
            return true;
    return false;
}

// The condition of the main loop. Once the input has ended (also within a
// getline) it stays ended: reading on would start on standard input.
static const char *S_read_record(const char *var)
{
    bool flag = saw_getline & 3;
    if (rs_pattern) {
        if (var)
            return flag ? "!$Tavo::eof && (defined($Tavo::line = &Readrec(''))"
                          " || !($Tavo::eof = 1))"
                        : "defined($Tavo::line = &Readrec(''))";
        return flag ? "!$Tavo::eof && (defined($_ = &Readrec('')) || !($Tavo::eof = 1))"
                    : "defined($_ = &Readrec(''))";
    }
    if (var)
        return flag ? "!$Tavo::eof && (defined($Tavo::line = <>) || !($Tavo::eof = 1))"
                    : "defined($Tavo::line = <>)";
    return flag ? "!$Tavo::eof && (defined($_ = <>) || !($Tavo::eof = 1))" : "<>";
}

// The end of an input file, where FNR starts again; text cut from the file
// and not yet read is still part of it.
static const char *S_fnr_reset()
{
    return rs_pattern ? "$FNRbase = $. if eof && !exists $Tavo::rest{''};\n"
                      : "$FNRbase = $. if eof;\n";
}

static void S_main_loop(StrBuf *w, StrBuf *hunks, int level)
{
    if (saw_line_op)
        str_cat(w, "line: ");
    // The END part sees the last record: it is read into a variable of its
    // own, so that the end of the input leaves $_ alone.
    str_cat(w, "while (");
    str_cat(w, S_read_record(keep_last_record ? "$Tavo::line" : nullptr));
    str_cat(w, ") {\n");
    tab(w, level + 1);
    if (keep_last_record) {
        str_cat(w, "$_ = $Tavo::line;\n");
        tab(w, level + 1);
    }
    if (saw_FS && !const_FS)
        do_chop = 1;
    if (do_chop) {
        str_cat(w, S_chomp_line());
        tab(w, level + 1);
    }
    if (record_string_flag) {
        str_cat(w, record_from_input);
        tab(w, level + 1);
    }
    if (do_split && !lazy_split.hunk)
        emit_split(w, level + 1);
    str_scat(w, hunks);
    fixtab(w, level);
    str_cat(w, "}\n");
    if (saw_FNR) {
        str_cat(w, "continue {\n    ");
        str_cat(w, S_fnr_reset());
        str_cat(w, "}\n");
    }
}

// Getline sub number `i`: bit 0 set, the line goes into the variable given
// as the first argument; bit 1 set, it comes from a named file or command
// (the next arguments: the name and '|' for a command). Each returns awk's
// value: 1 for a line, 0 at the end, -1 when the file cannot be opened; at
// the end the record and the variable keep their values.
static void S_getline_sub(StrBuf *w, int i, int level)
{
    char head[32];
    snprintf(head, sizeof head, "\nsub Getline%d {\n", i);
    str_cat(w, head);
    if (i & 2) {
        str_cat(w, i & 1 ? "    &Pick($_[2] ? '-|' : '<', $_[1]) || return -1;\n"
                         : "    &Pick($_[1] ? '-|' : '<', $_[0]) || return -1;\n");
    } else if (saw_FNR) {
        str_cat(w, "    ");
        str_cat(w, S_fnr_reset());
    }
    if (i & 2) {
        str_cat(w, rs_pattern ? "    return 0 unless defined($Tavo::line = &Readrec($fh));\n"
                              : "    return 0 unless defined($Tavo::line = <$fh>);\n");
    } else {
        str_cat(w, rs_pattern ? "    return 0 if $Tavo::eof || !defined($Tavo::line = &Readrec(''))"
                                " && ($Tavo::eof = 1);\n"
                              : "    return 0 if $Tavo::eof || !defined($Tavo::line = <>)"
                                " && ($Tavo::eof = 1);\n");
    }
    if (i & 1)
        str_cat(w, "    local($_) = $Tavo::line;\n");
    else
        str_cat(w, "    $_ = $Tavo::line;\n");
    if (record_string_flag && !(i & 1))
        str_cat(w, "    $Tavo::rs = 0;\n");
    tab(w, level + 1);
    // A line read into a variable never keeps its separator.
    if (do_chop || (i & 1)) {
        str_cat(w, S_chomp_line());
        tab(w, level + 1);
    }
    if (i & 1) {
        str_cat(w, "$_[0] = $_;\n");
        tab(w, level + 1);
    } else if (do_split) {
        emit_split(w, level + 1);
    }
    str_cat(w, "1;\n}\n");
}

// Files are opened when first used; a file that cannot be opened for
// output ends the script as in awk, one for input gives the reader -1. Each
// file has a handle of its own, named apart from the file: a name that is
// also the name of a handle (STDERR) or a value never set opens the file of
// that name and nothing else.
static const char pick_sub[] =
    "\nsub Pick {\n    local($mode,$name) = ($_[0], defined $_[1] ? $_[1] : '');\n"
    "    if ($mode eq '>' || $mode eq '>>') {\n"
    "\treturn $fh = 'STDOUT' if $name eq '/dev/stdout' || $name eq '-';\n"
    "\treturn $fh = 'STDERR' if $name eq '/dev/stderr';\n    }\n"
    "    $fh = 'Tavo::fh::' . $name;\n"
    "    return 1 if $opened{$name}++;\n"
    "    return 1 if open($fh, $mode eq '|' ? '|-' : $mode, $name);\n"
    "    delete $opened{$name};\n"
    "    die \"Cannot open \\\"$name\\\": $!\\n\" unless $mode eq '<' || $mode eq '-|';\n"
    "    0;\n}\n";

// close as a value: 0 when closed, -1 when the file was not open, and the
// status of a command that ended with one.
static const char close_sub[] =
    "\nsub Close {\n    local($name) = @_;\n    return -1 unless delete $opened{$name};\n"
    "    delete $Tavo::rest{'Tavo::fh::' . $name};\n"
    "    close('Tavo::fh::' . $name) ? 0 : $! ? -1 : $? >> 8;\n}\n";

// awk's field separator as a pattern: one character stands for itself, a
// longer one is an extended pattern whose groups do not make fields, and in
// paragraph mode a newline also separates fields.
static const char fsre_sub[] =
    "\nsub Fsre {\n    local($re, $records) = @_;\n"
    "    if (length($re) == 1) {\n\t$re = quotemeta($re);\n    }\n"
    "    else {\n\t$re =~ s/(\\\\.|\\[\\^?\\]?[^\\]]*\\]|\\()/$1 eq '(' ? '(?:' : $1/ge;\n    }\n"
    "    $re .= '|\\n' if $records && $/ eq '';\n    qr/$re/;\n}\n";

static const char setfs_sub[] =
    "\nsub Setfs {\n    $Tavo::fs = $FS;\n    $Tavo::fsre = &Fsre($FS, 1);\n}\n";

static const char split_sub[] =
    "\nsub Split {\n    local($fs, $s) = @_;\n"
    "    $fs eq ' ' ? split(' ', $s) : split(&Fsre($fs), $s, -1);\n}\n";

// The elements of a split into an array that is also passed to functions,
// which keep their arrays in hashes.
static const char splithash_sub[] =
    "\nsub Splithash {\n    local(*Tavo::a) = shift;\n    %Tavo::a = ();\n"
    "    @Tavo::a{1 .. @_} = @_;\n    scalar(@_);\n}\n";

// awk's remainder keeps the sign of the dividend and works on fractions.
static const char mod_sub[] = "\nsub Mod {\n    $_[0] - $_[1] * int($_[0] / $_[1]);\n}\n";

// The same remainder assigned to the first argument, which the call aliases.
static const char modset_sub[] =
    "\nsub Modset {\n    $_[0] = $_[0] - $_[1] * int($_[0] / $_[1]);\n}\n";

// A computed replacement of sub and gsub: "&" is the matched text, "\&" an
// ampersand and "\\" a backslash.
static const char repl_sub[] =
    "\nsub Repl {\n    local($r, $m) = ($_[0], $&);\n"
    "    $r =~ s/\\\\([\\\\&])|&/defined($1) ? $1 : $m/ge;\n    $r;\n}\n";

static bool functions_use_record;

// A comparison of two values of unknown types: numbers when both look like
// numbers (an unset value does), strings otherwise.
static const char cmp_sub[] =
    "\nsub Cmp {\n"
    "    local($x, $y) = @_;\n"
    "    return $x cmp $y if defined($x) && !looks_like_number($x);\n"
    "    return $x cmp $y if defined($y) && !looks_like_number($y);\n"
    "    $x <=> $y;\n}\n";

// awk's substr: the characters at positions m to m+n-1 that exist, counted
// from 1, with m and n rounded.
static const char substr_sub[] =
    "\nsub Substr {\n"
    "    local($s, $m, $n) = @_;\n"
    "    $m = $m < 0 ? -int(.5 - $m) : int($m + .5);\n"
    "    local($e) = length($s) + 1;\n"
    "    $e = $m + ($n < 0 ? -int(.5 - $n) : int($n + .5)) if @_ > 2;\n"
    "    $m = 1 if $m < 1;\n"
    "    $e > $m ? substr($s, $m - 1, $e - $m) : '';\n}\n";

// A record separator of more than one character is an extended pattern, as
// in awk: the rest of the file is read at once and the records are cut from
// it, the separators left out. A "^" in the pattern matches at the start of
// the file only, and an empty match separates nothing. Until a separator
// like that is set the lines are read as before; the text already read is
// cut with whatever separator is set when the next record is asked for.
// `$h` is the handle, '' for the input files; those count records in $.
static const char readrec_sub[] =
    "\nsub Readrec {\n    local($h) = @_;\n    local($at, $from, $rec);\n"
    "    for (;;) {\n"
    "\twhile (!exists $Tavo::rest{$h}) {\n"
    "\t    return $h eq '' ? scalar(<>) : scalar(<$h>) if length($/) < 2;\n"
    "\t    { local($/); $rec = $h eq '' ? <> : <$h>; }\n"
    "\t    return undef unless defined $rec;\n"
    "\t    $.-- if $h eq '';\n"
    "\t    ($Tavo::rest{$h}, $Tavo::at{$h}) = ($rec, 0) if length($rec);\n"
    "\t}\n"
    "\tif (!defined $Tavo::rs || $Tavo::rs ne $/) {\n"
    "\t    $Tavo::rs = $/;\n"
    "\t    $Tavo::rsre = length($/) > 1 ? &Fsre($/) : length($/) ? quotemeta($/) : qr/\\n\\n+/;\n"
    "\t}\n"
    "\t$at = $Tavo::at{$h};\n"
    "\tif ($/ eq '') {\n"
    "\t    pos($Tavo::rest{$h}) = $at;\n"
    "\t    $at = $+[0] if $Tavo::rest{$h} =~ /\\G\\n+/g;\n"
    "\t}\n"
    "\tfor ($from = $at; $from < length($Tavo::rest{$h}); $from = $-[0] + 1) {\n"
    "\t    pos($Tavo::rest{$h}) = $from;\n"
    "\t    last unless $Tavo::rest{$h} =~ /$Tavo::rsre/g;\n"
    "\t    next if $+[0] == $-[0];\n"
    "\t    $rec = substr($Tavo::rest{$h}, $at, $-[0] - $at);\n"
    "\t    $Tavo::at{$h} = $+[0];\n"
    "\t    delete $Tavo::rest{$h} if $+[0] == length($Tavo::rest{$h});\n"
    "\t    $.++ if $h eq '';\n"
    "\t    return $rec;\n"
    "\t}\n"
    "\t$rec = substr($Tavo::rest{$h}, $at);\n"
    "\tdelete $Tavo::rest{$h};\n"
    "\tnext if $rec eq '';\n"
    "\t$.++ if $h eq '';\n"
    "\treturn $rec;\n"
    "    }\n}\n";

// awk's strftime: the format defaults to "%c" and the time to now; a true
// third argument gives the time in UTC.
static const char strftime_sub[] =
    "\nsub Strftime {\n    local($f, $t, $u) = @_;\n    require POSIX;\n"
    "    $f = '%c' unless @_;\n    $t = time unless @_ > 1;\n"
    "    POSIX::strftime($f, $u ? gmtime($t) : localtime($t));\n}\n";

// Whether a subtree uses the record, its fields or NF; a call, when some
// function does.
static bool S_uses_record(int node)
{
    int type = node_type(node);
    switch (type) {
    case 0: case STRING:
        return false;
    case USERFUN:
        if (functions_use_record)
            return true;
        break;
    case FLD: case VFLD: case REGEX:
        return true;
    case VAR:
        if (is_plain_var(node, "0") || is_plain_var(node, "NF"))
            return true;
        break;
    case PRINT: case LENGTH:
        if (!opnd(node, 1))
            return true;
        break;
    }
    for (int i = 1; i <= node_len(node); i++)
        if (S_uses_record(opnd(node, i)))
            return true;
    return false;
}

static bool S_functions_use_record(int node)
{
    if (!node || node_type(node) == STRING)
        return false;
    if (node_type(node) == USERDEF)
        return S_uses_record(opnd(node, 5));
    for (int i = 1; i <= node_len(node); i++)
        if (S_functions_use_record(opnd(node, i)))
            return true;
    return false;
}

LazySplit lazy_split;

// A test that reads nothing but the record as a whole and changes nothing:
// patterns matched against it, combined with !, && and ||.
static bool S_record_test(int node)
{
    switch (node_type(node)) {
    case REGEX:
        return true;
    case CNOT: case PNOT: case PAREN: case CPAREN: case PPAREN:
        return S_record_test(opnd(node, 1));
    case CANDAND: case COROR: case PANDAND: case POROR:
        return S_record_test(opnd(node, 1)) && S_record_test(opnd(node, 3));
    default:
        return false;
    }
}

// The longest leading part of a pattern's && chain that tests the record
// alone, or 0; `rest` gets the conditions after it (0 when none).
static int S_record_test_prefix(int cond, int *rest)
{
    *rest = 0;
    if (S_record_test(cond))
        return cond;
    int type = node_type(cond);
    if ((type != CANDAND && type != PANDAND) || opnd(cond, 2))
        return 0;
    int left_rest;
    int test = S_record_test_prefix(opnd(cond, 1), &left_rest);
    if (test)
        *rest = left_rest ? oper3(type, left_rest, 0, opnd(cond, 3)) : opnd(cond, 3);
    return test;
}

// The rules of the main loop (not BEGIN, END or functions): how many, and
// the last one found.
static void S_count_hunks(int node, int *count, int *found)
{
    if (!node)
        return;
    if (node_type(node) == HUNK) {
        ++*count;
        *found = node;
    } else if (node_type(node) == HUNKS) {
        for (int i = 1; i <= node_len(node); i++)
            S_count_hunks(opnd(node, i), count, found);
    }
}

// The rule whose fields can wait for its test: when the main loop has this
// one rule and its pattern starts with a test of the record alone, a record
// that fails the test is never split. Nothing else can see the fields of
// such a record: END does not use the record (else the last one is kept).
static LazySplit S_lazy_split(int hunks)
{
    int count = 0, found = 0;
    S_count_hunks(hunks, &count, &found);
    if (count != 1 || node_len(found) != 2 || node_type(opnd(found, 1)) != PAT)
        return {};
    int rest;
    int test = S_record_test_prefix(opnd(opnd(found, 1), 1), &rest);
    return test ? LazySplit{found, test, rest} : LazySplit{};
}

static void S_cat_helper_subs(StrBuf *w, int level)
{
    for (int i = 0; i < 4; i++)
        if (saw_getline & (1 << i))
            S_getline_sub(w, i, level);
    // Fsre serves both Setfs and Split.
    char need_fsre = need_fsre_sub || need_split_sub || rs_pattern;
    char need_pick = do_fancy_opens || (saw_getline & 12);
    const struct {
        const char *needed;
        const char *text;
    } helpers[] = {
        {&need_pick, pick_sub},           {&need_close_sub, close_sub},
        {&need_fsre_sub, setfs_sub},      {&need_split_sub, split_sub},
        {&need_fsre, fsre_sub},           {&need_splithash_sub, splithash_sub},
        {&need_mod_sub, mod_sub},         {&need_modset_sub, modset_sub},
        {&need_repl_sub, repl_sub},       {&need_cmp_sub, cmp_sub},
        {&need_substr_sub, substr_sub},   {&need_strftime_sub, strftime_sub},
        {&rs_pattern, readrec_sub},
    };
    for (const auto &helper : helpers)
        if (*helper.needed)
            str_cat(w, helper.text);
}

StrBuf *gen_prog(Gen &g)
{
    int level = g.level;
    S_split_namelist();
    scan_counted_arrays(g.node);
    scan_array_names(g.node);
    record_string_flag = assigns_string_record(g.node);
    rs_pattern = S_sets_rs_pattern(g.node);
    opens = str_make("");
    subs = str_make("");
    StrBuf *w = walk_stmt(level, opnd(g.node, 1));
    end_part_follows = opnd(g.node, 4) != 0;
    S_settle_record_handling();
    if (S_record_pattern_sees_newline(g.node))
        do_chop = 1;
    functions_use_record = S_functions_use_record(opnd(g.node, 3));
    keep_last_record = opnd(g.node, 4) && S_uses_record(opnd(g.node, 4));
    if (keep_last_record && !do_split && S_uses_record(opnd(g.node, 4)))
        do_split = do_chop = 1;
    StrBuf *begin = str_make("");
    if (opnd(g.node, 2)) {
        // With no END part to run, an exit in BEGIN ends the script at once
        // (there is no main loop around it to leave yet).
        realexit = !opnd(g.node, 4);
        in_begin_exit = !realexit;
        cat_stmt(begin, level, opnd(g.node, 2));
        realexit = in_begin_exit = 0;
        str_cat(begin, "\n\n");
    }
    lazy_split = do_split && !keep_last_record ? S_lazy_split(opnd(g.node, 3)) : LazySplit{};
    in_main_loop = true;
    StrBuf *hunks = walk_stmt(level + 1, opnd(g.node, 3));
    in_main_loop = false;
    StrBuf *end = str_make("");
    if (opnd(g.node, 4)) {
        realexit = 1;
        cat_stmt(end, level, opnd(g.node, 4));
    }
    S_preamble(w);
    if (str_len(w) > 20)
        str_cat(w, "\n");
    str_take(w, begin);
    if (saw_function_exit) {
        tab(w, level);
        str_cat(w, "$Tavo::phase = 1;\n");
    }
    if (str_len(hunks) || keep_last_record)
        S_main_loop(w, hunks, level);
    else if ((old_awk || opnd(g.node, 4)) && rs_pattern)
        str_cat(w, saw_getline & 3
                       ? "while (!$Tavo::eof && (defined($_ = &Readrec(''))"
                         " || !($Tavo::eof = 1))) { }\n"
                       : "while (defined($_ = &Readrec(''))) { }\t\t# (no line actions)\n");
    else if (old_awk || opnd(g.node, 4))
        str_cat(w, saw_getline & 3
                       ? "while (!$Tavo::eof && (defined($_ = <>) || !($Tavo::eof = 1))) { }\n"
                       : "while (<>) { }\t\t# (no line actions)\n");
    str_free(hunks);
    if (opnd(g.node, 4)) {
        str_cat(w, "\n");
        tab(w, level);
        if (saw_begin_exit)
            str_cat(w, "end_part: ;\n");
        if (saw_function_exit)
            str_cat(w, "$Tavo::phase = 2;\n");
        str_take(w, end);
        str_cat(w, "\n");
    } else {
        str_free(end);
    }
    if (exitval)
        str_cat(w, "exit $ExitValue;\n");
    str_cat(w, "\n");
    str_scat(w, subs);
    S_cat_helper_subs(w, level);
    return w;
}
