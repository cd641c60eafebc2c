// The typing pass: learns which plain variables are used as numbers and
// which functions return numbers, and marks the call arguments that must be
// passed by reference. The generator chooses "==" or "eq" from these facts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "walk.h"

// Split targets are arrays indexed from 1, which holds only while every
// subscript is a positive integer: awk's w[x] for an unset x is w[""], and
// w["abc"] its own element, where an index would read the last element.
// The subscripts of those arrays are kept here and judged once the typing
// pass knows the variables; an array with one that may be anything else
// becomes a hash, as every other awk array is.
static std::vector<std::pair<std::string, int>> S_split_subscripts;
static std::vector<std::pair<std::string, std::string>> S_forin_keys;  // (key, array) of loops
static int S_forin_test;                       // the "key in array" of the loop being visited

// Visits a subtree and returns its numeric result.
static int S_visit(int numit, int level, int node)
{
    int numeric = 0;
    prewalk(numit, level, node, &numeric);
    return numeric;
}

static void S_visit_all(int level, int node)
{
    int count = node_len(node);
    if (count > 5)
        Myfatal("Garbage length in prewalk");
    for (int i = 1; i <= count; i++)
        S_visit(0, level, opnd(node, i));
}

static void numericize(int node)
{
    if (node_type(node) == VAR && node_len(node) == 1)
        hstore(symtab, node_text(opnd(node, 1)), str_make("1"));
}

// Values that are strings for sure.
static bool S_is_string_expr(int node)
{
    switch (node_type(node)) {
    case STR: case CONCAT: case SUBSTR: case SPRINTF: case TOLOWER: case TOUPPER:
    case STRFTIME:
        return true;
    case PAREN:
        return S_is_string_expr(opnd(node, 1));
    case COND:
        return S_is_string_expr(opnd(node, 2)) && S_is_string_expr(opnd(node, 3));
    default:
        return false;
    }
}

static void S_mark_var(const char *prefix, int target, const char *mark)
{
    StrBuf *key = str_make(prefix);
    str_cat(key, node_text(opnd(target, 1)));
    if (*mark == 'x' || !hfetch(symtab, key->text))
        hstore(symtab, key->text, str_make(mark));
    str_free(key);
}

// A plain variable given a value: it stays an integer variable ("#name"
// is not "x") while every value it is given is an integer, and a numeric
// one ("=name" is "n") while every value is a number.
static void S_note_number(int target, bool integer, bool number = false)
{
    if (node_type(target) != VAR || node_len(target) != 1)
        return;
    if (!integer)
        S_mark_var("#", target, "x");
    S_mark_var("=", target, integer || number ? "n" : "x");
}

// A plain variable given a value: it stays a string variable ("'name" is
// "s") while every value it is given is a string for sure.
static void S_note_value(int target, bool string_value)
{
    if (node_type(target) != VAR || node_len(target) != 1)
        return;
    StrBuf *key = str_make("'");
    str_cat(key, node_text(opnd(target, 1)));
    StrBuf *old = hfetch(symtab, key->text);
    if (!string_value)
        hstore(symtab, key->text, str_make("x"));
    else if (!old)
        hstore(symtab, key->text, str_make("s"));
    str_free(key);
}

// An array passed to a function is a hash there, so it is one everywhere.
static void S_array_as_hash(const char *name)
{
    StrBuf *key = str_make(name);
    str_cat(key, "[]");
    if (hfetch(symtab, key->text))
        hstore(symtab, key->text, str_make(""));
    str_free(key);
}

// Whether argument n of `function` is taken by reference ("function:n" is
// "*" in curarghash).
static bool S_byref_position(const char *function, int n)
{
    StrBuf *key = str_make(function);
    char position[16];
    snprintf(position, sizeof position, ":%d", n);
    str_cat(key, position);
    StrBuf *mark = hfetch(curarghash, key->text);
    str_free(key);
    return mark && strcmp(str_text(mark), "*") == 0;
}

// Marks the arguments of a call of `name` that the function takes by
// reference; returns n plus the number of arguments.
static int fixrargs(const char *name, int args, int n)
{
    if (!args)
        return n;
    if (node_type(args) == COMMA) {
        n = fixrargs(name, opnd(args, 1), n);
        return fixrargs(name, opnd(args, 3), n);
    }
    if (S_byref_position(name, n)) {
        int type = node_type(args);
        if (type != VAR && type != STAR)
            Myfatal("Can't pass expression by reference as arg %d of %s\n", n + 1, name);
        set_node_type(args, STAR);
        S_array_as_hash(node_text(opnd(args, 1)));
    }
    return n + 1;
}

static StrBuf *S_name_text(int useval, int level, int name)
{
    int ignored;
    return walk(useval, level, name, &ignored, 0);
}

// Parameters hold whatever the caller gives.
static void S_note_params(int params)
{
    if (node_type(params) == COMMA) {
        S_note_params(opnd(params, 1));
        S_note_params(opnd(params, 3));
    } else {
        S_note_value(params, false);
        S_note_number(params, false);
    }
}

static int S_userdef(int level, int node)
{
    subretnum = 0;
    StrBuf *name = S_name_text(0, level - 1, opnd(node, 1));
    S_note_params(opnd(node, 2));
    S_visit(0, level, opnd(node, 2));
    S_visit(0, level, opnd(node, 4));
    int body = S_visit(0, level, opnd(node, 5));
    str_cat(name, "(");
    hstore(symtab, name->text, str_make(subretnum || body ? "1" : ""));
    str_free(name);
    return 0;
}

static int S_userfun(int level, int node)
{
    StrBuf *name = S_name_text(1, level, opnd(node, 1));
    fixrargs(name->text, opnd(node, 2), 0);
    str_cat(name, "(");
    StrBuf *result = hfetch(symtab, name->text);
    int numeric = result && *str_text(result) ? atoi(str_text(result)) : 0;
    str_free(name);
    S_visit(0, level, opnd(node, 2));
    return numeric;
}

static int S_assign(int level, int node)
{
    int target = opnd(node, 2);
    int value = opnd(node, 3);
    int op = opnd(node, 1);
    S_visit(0, level, op);
    S_visit(0, level, target);
    int numeric = S_visit(0, level, value);
    bool string_value = strcmp(node_text(op), "=") == 0 && S_is_string_expr(value);
    S_note_value(target, string_value);
    if (string_value)
        S_note_number(target, false);
    else
        S_note_number(target, strchr("=+-*%", node_text(op)[0]) && is_integer_sure(value),
                      numeric || strlen(node_text(op)) > 1);
    if (numeric || strlen(node_text(op)) > 1) {
        numericize(target);
        if (!numeric)
            numericize(value);
    }
    return numeric;
}

static int S_statement_like(int level, int node)
{
    int type = node_type(node);
    int count = node_len(node);
    switch (type) {
    case PROG:
        S_visit(0, level, opnd(node, 1));
        S_visit(0, level, opnd(node, 2));
        S_visit(0, level + 1, opnd(node, 3));
        if (opnd(node, 3))
            S_visit(0, level, opnd(node, 4));
        break;
    case HUNK:
        S_visit(0, level, opnd(node, 1));
        if (count >= 2)
            S_visit(0, opnd(node, 1) ? level + 1 : level, opnd(node, 2));
        break;
    case BLOCK:
        if (count == 2) {
            S_visit(0, level, opnd(node, 2));
            S_visit(0, level + 1, opnd(node, 1));
        } else {
            S_visit(0, level + 1, opnd(node, 1));
        }
        break;
    case STATE:
        if (count >= 1)
            S_visit(0, level, opnd(node, 1));
        if (count >= 2)
            S_visit(0, level, opnd(node, 2));
        break;
    case FORIN: {
        S_visit(0, level, opnd(node, 2));
        const int test = opnd(node, 1);
        if (node_type(test) == DEFINED && node_type(opnd(test, 2)) == VAR && node_len(opnd(test, 2)) == 1)
            S_forin_keys.emplace_back(node_text(opnd(opnd(test, 2), 1)), node_text(opnd(test, 1)));
        const int outer_test = S_forin_test;
        S_forin_test = test;
        S_visit(0, level, test);
        S_forin_test = outer_test;
        // The keys of an array are strings.
        if (node_type(opnd(node, 1)) == DEFINED)
            S_note_value(opnd(opnd(node, 1), 2), true);
        break;
    }
    default:
        return -1;
    }
    return 0;
}

// Node types that visit their operands in order, with numit 1 for the
// arithmetic ones; their numeric result is fixed.
static int S_operands_in_order(int numit_all, int level, int node, int result)
{
    for (int i = 1; i <= node_len(node); i++)
        S_visit(numit_all, level, opnd(node, i));
    return result;
}

static int S_io_and_calls(int level, int node)
{
    int type = node_type(node);
    int count = node_len(node);
    switch (type) {
    case PRINT:
    case PRINTF:
        if (count == 3) {
            S_visit(0, level, opnd(node, 3));
            S_visit(0, level, opnd(node, 2));
        }
        S_visit(type == PRINT ? 1 : 0, level, opnd(node, 1));
        return 0;
    case SUBSTR:
        S_visit(0, level, opnd(node, 1));
        S_visit(1, level, opnd(node, 2));
        S_visit(1, level, opnd(node, 3));
        return 0;
    case SUB:
    case GSUB:
        if (count == 3) {
            S_visit(0, level, opnd(node, 3));
            S_note_value(opnd(node, 3), false);
            S_note_number(opnd(node, 3), false);
        }
        S_visit(0, level, opnd(opnd(node, 2), 1));
        S_visit(0, level, opnd(node, 1));
        return 1;
    case SPLIT:
        S_visit(0, level, opnd(node, 2));
        S_visit(0, level, opnd(node, 3));
        S_visit(0, level, opnd(node, 1));
        return 1;
    case LENGTH: case LOG: case EXP: case SQRT: case INT: case ATAN2:
    case SIN: case COS: case SRAND: case SYSTEM:
        S_visit(type == LENGTH || type == SYSTEM ? 0 : 1, level, opnd(node, 1));
        return 1;
    case TOLOWER: case TOUPPER: case STRFTIME:
        S_visit(0, level, opnd(node, 1));
        return 0;
    case GETLINE:
        S_note_value(opnd(node, 1), false);
        S_note_number(opnd(node, 1), false);
        for (int i = 1; i <= count; i++)
            S_visit(0, level, opnd(node, i));
        return 1;
    case USERDEF:
        return S_userdef(level, node);
    case USERFUN:
        return S_userfun(level, node);
    }
    return -1;
}

static int S_expressions(int numit, int level, int node)
{
    int type = node_type(node);
    switch (type) {
    case VAR: case DELETE: case DEFINED: case STAR:
        S_visit(0, level, opnd(node, 1));
        if (node_len(node) >= 2) {
            if (node != S_forin_test)
                S_split_subscripts.emplace_back(node_text(opnd(node, 1)), opnd(node, 2));
            S_visit(0, level, opnd(node, 2));
        }
        else if (numit)
            numericize(node);
        return 0;
    case RETURN:
        if (S_visit(0, level, opnd(node, 1)))
            subretnum = 1;
        return 0;
    case EXIT:
        if (node_len(node) == 1)
            S_visit(1, level, opnd(node, 1));
        return 0;
    case RANGE:
        return S_operands_in_order(1, level, node, 0);
    case CPAREN: case RPAREN: case MPAREN: case PAREN:
        return S_visit(0, level, opnd(node, 1));
    case CANDAND: case COROR:
        S_visit(0, level, opnd(node, 1));
        S_visit(0, level, opnd(node, 2));
        return 1;
    case CNOT:
        S_visit(0, level, opnd(node, 1));
        return 1;
    case RELOP: case MATCHOP:
        S_visit(0, level, opnd(node, 2));
        S_visit(0, level, opnd(node, 1));
        S_visit(0, level, opnd(node, 3));
        return 1;
    case ASSIGN:
        return S_assign(level, node);
    case ADD: case SUBTRACT: case MULT: case DIV: case MOD: case POW:
        S_visit(1, level, opnd(node, 1));
        S_visit(1, level, opnd(node, 2));
        return 1;
    case POSTINCR: case POSTDECR: case PREINCR: case PREDECR:
        S_note_value(opnd(node, 1), false);
        S_note_number(opnd(node, 1), true);
        S_visit(1, level, opnd(node, 1));
        return 1;
    case UMINUS: case UPLUS:
        S_visit(1, level, opnd(node, 1));
        return 1;
    case INDEX: case MATCH:
        S_visit(0, level, opnd(node, 1));
        S_visit(0, level, opnd(node, 2));
        return 1;
    case NUM:
        S_visit(0, level, opnd(node, 1));
        return 1;
    }
    return -1;
}

// Types whose listed operands are visited with numit 0 and whose result is
// not numeric.
static int S_plain(int level, int node)
{
    int count = node_len(node);
    switch (node_type(node)) {
    case STRING: case SNEWLINE: case NEWLINE: case COMMENT: case SEMICOLON:
    case SCOMMENT: case BREAK: case NEXT: case CONTINUE: case RAND:
        return 0;
    case HUNKS: case IF:
        S_visit(0, level, opnd(node, 1));
        S_visit(0, level, opnd(node, 2));
        if (count == 3)
            S_visit(0, level, opnd(node, 3));
        return 0;
    case FOR:
        for (int i = 1; i <= 4; i++)
            S_visit(0, level, opnd(node, i));
        return 0;
    case WHILE: case STATES: case CONCAT: case POROR: case PANDAND:
        S_visit(0, level, opnd(node, 1));
        S_visit(0, level, opnd(node, 2));
        return 0;
    case COMMA:
        for (int i = 1; i <= 3; i++)
            S_visit(0, level, opnd(node, i));
        return 0;
    case CLOSE: case VFLD: case FLD: case STR: case SPRINTF: case REGEX: case PNOT: case PPAREN:
        S_visit(0, level, opnd(node, 1));
        return 0;
    }
    return -1;
}

int prewalk(int numit, int level, int node, int *numeric)
{
    *numeric = 0;
    if (!node)
        return 0;
    int result = S_statement_like(level, node);
    if (result < 0)
        result = S_io_and_calls(level, node);
    if (result < 0)
        result = S_expressions(numit, level, node);
    if (result < 0)
        result = S_plain(level, node);
    if (result < 0) {
        // JUNK, PAT, REDIR, DO, COND and anything unknown.
        S_visit_all(level, node);
        result = 0;
    }
    *numeric = result;
    return 1;
}

// An array parameter that a function only passes on to another function's
// array parameter is an array parameter too: marked until nothing changes.
static int S_param_position(int params, const char *name, int *position)
{
    if (node_type(params) == COMMA) {
        int found = S_param_position(opnd(params, 1), name, position);
        return found ? found : S_param_position(opnd(params, 3), name, position);
    }
    if ((node_type(params) == VAR || node_type(params) == STAR) &&
        strcmp(node_text(opnd(params, 1)), name) == 0)
        return params;
    (*position)++;
    return 0;
}

static bool S_pass_args(int def, int args, const char *callee, int *n)
{
    if (node_type(args) == COMMA) {
        bool changed = S_pass_args(def, opnd(args, 1), callee, n);
        return S_pass_args(def, opnd(args, 3), callee, n) || changed;
    }
    int at = (*n)++;
    if (node_type(args) != VAR || node_len(args) != 1 || !S_byref_position(callee, at))
        return false;
    int position = 0;
    int param = S_param_position(opnd(def, 2), node_text(opnd(args, 1)), &position);
    if (!param || node_type(param) == STAR)
        return false;
    set_node_type(param, STAR);
    const char *function = node_text(opnd(def, 1));
    StrBuf *key = str_make(function);
    char digits[16];
    snprintf(digits, sizeof digits, ":%d", position);
    str_cat(key, digits);
    hstore(curarghash, key->text, str_make("*"));
    str_free(key);
    return true;
}

static bool S_pass_calls(int def, int node)
{
    if (!node || node_type(node) == STRING)
        return false;
    bool changed = false;
    if (node_type(node) == USERFUN) {
        int n = 0;
        changed = S_pass_args(def, opnd(node, 2), node_text(opnd(node, 1)), &n);
    }
    for (int i = 1; i <= node_len(node); i++)
        changed = S_pass_calls(def, opnd(node, i)) || changed;
    return changed;
}

static bool S_pass_defs(int node)
{
    if (!node || node_type(node) == STRING)
        return false;
    if (node_type(node) == USERDEF)
        return S_pass_calls(node, opnd(node, 5));
    bool changed = false;
    for (int i = 1; i <= node_len(node); i++)
        changed = S_pass_defs(opnd(node, i)) || changed;
    return changed;
}

static int S_find_def(int node, const char *name)
{
    if (!node || node_type(node) == STRING)
        return 0;
    if (node_type(node) == USERDEF)
        return strcmp(node_text(opnd(node, 1)), name) == 0 ? node : 0;
    for (int i = 1; i <= node_len(node); i++) {
        int def = S_find_def(opnd(node, i), name);
        if (def)
            return def;
    }
    return 0;
}

static void S_flatten(int list, std::vector<int> &items)
{
    if (node_type(list) == COMMA) {
        S_flatten(opnd(list, 1), items);
        S_flatten(opnd(list, 3), items);
    } else if (list) {
        items.push_back(list);
    }
}

// A global array passed to a function makes the parameter an array
// parameter, also where the function's body only gives it to length.
static void S_global_array_args(int root, int node, bool in_def)
{
    if (!node || node_type(node) == STRING)
        return;
    if (node_type(node) == USERDEF)
        in_def = true;
    int def = node_type(node) == USERFUN && !in_def ? S_find_def(root, node_text(opnd(node, 1))) : 0;
    if (def) {
        std::vector<int> args, params;
        S_flatten(opnd(node, 2), args);
        S_flatten(opnd(def, 2), params);
        for (size_t n = 0; n < args.size() && n < params.size(); n++) {
            int arg = args[n];
            if (node_type(arg) != VAR || node_len(arg) != 1 || node_type(params[n]) != VAR ||
                !symtab_mark("@", node_text(opnd(arg, 1)), "a"))
                continue;
            set_node_type(params[n], STAR);
            StrBuf *key = str_make(node_text(opnd(def, 1)));
            char digits[24];
            snprintf(digits, sizeof digits, ":%zu", n);
            str_cat(key, digits);
            hstore(curarghash, key->text, str_make("*"));
            str_free(key);
        }
    }
    for (int i = 1; i <= node_len(node); i++)
        S_global_array_args(root, opnd(node, i), in_def);
}

void propagate_byref(int node)
{
    scan_array_names(node);
    S_global_array_args(node, node, false);
    while (S_pass_defs(node)) {
    }
}

static bool S_split_array(const char *name)
{
    StrBuf *key = str_make(name);
    str_cat(key, "[]");
    const bool numeric = symtab_numeric(key->text);
    str_free(key);
    return numeric;
}

// A subscript that is a positive integer whenever it is used: a positive
// integer literal, a record or field count, the key of a loop over a split
// array, a variable given only integers, and sums and products of these.
static bool S_index_sure(int node)
{
    switch (node_type(node)) {
    case NUM: {
        const char *text = node_text(opnd(node, 1));
        return strspn(text, "0123456789") == strlen(text) && atol(text) > 0;
    }
    case VAR: {
        if (node_len(node) != 1)
            return false;
        if (is_plain_var(node, "NR") || is_plain_var(node, "FNR") || is_plain_var(node, "NF"))
            return true;
        const char *name = node_text(opnd(node, 1));
        for (const auto &[key, array] : S_forin_keys)
            if (key == name && S_split_array(array.c_str()) && symtab_integer_var(name))
                return true;
        StrBuf *assigned = str_make("=");
        str_cat(assigned, name);
        const bool given = hfetch(symtab, assigned->text) != nullptr;
        str_free(assigned);
        return given && symtab_integer_var(name);
    }
    case PAREN:
        return S_index_sure(opnd(node, 1));
    case ADD: case MULT:
        return S_index_sure(opnd(node, 1)) && S_index_sure(opnd(node, 2));
    default:
        return false;
    }
}

// A hash made here can make the keys of a loop over it strings, and so
// another array subscripted by them a hash: repeated until none changes.
void settle_split_arrays()
{
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &[name, subscript] : S_split_subscripts) {
            if (name == "ARGV" || !S_split_array(name.c_str()) || S_index_sure(subscript))
                continue;
            StrBuf *key = str_make(name.c_str());
            str_cat(key, "[]");
            hstore(symtab, key->text, str_make(""));
            str_free(key);
            changed = true;
        }
    }
}
