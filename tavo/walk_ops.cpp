// Generation of operators: comparisons (numeric or string, with doubt marks
// where the operand types are uncertain), matches, assignments, arithmetic,
// concatenation and the logical operators.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "walk.h"

static bool S_has_quote(const char *text)
{
    return strchr(text, '\'') || strchr(text, '"');
}

static const char *S_string_form(const char *op)
{
    static const char *const forms[][2] = {
        {"==", "eq"}, {"!=", "ne"}, {"<", "lt"}, {"<=", "le"}, {">", "gt"}, {">=", "ge"},
    };
    for (const auto &form : forms)
        if (strcmp(op, form[0]) == 0)
            return form[1];
    return op;
}

// A number (or a variable only ever given numbers) compared with a value
// that may be a string (a field, say); a variable that the typing pass
// only guessed numeric counts as unknown.
static int S_number_kind(int node, int numeric)
{
    if (numeric & NUM_SURE)
        return NUM_SURE;
    if (!(numeric & NUM_VAR))
        return NUM_NONE;
    bool number = node_type(node) == VAR && node_len(node) == 1 &&
                  symtab_mark("=", node_text(opnd(node, 1)), "n");
    return number ? NUM_SURE : NUM_NONE;
}

// Whether the comparison's kind is decided at run time: a number against a
// value that may be a string, or two values of unknown kinds. Two
// variables that the typing pass found numeric compare as numbers (the
// comparison is marked as doubtful).
static bool S_runtime_compare(int left, int left_num, int right, int right_num)
{
    int left_kind = S_number_kind(left, left_num);
    int right_kind = S_number_kind(right, right_num);
    if (left_kind == NUM_SURE && right_kind == NUM_SURE)
        return false;
    if (left_kind == NUM_NONE && right_kind == NUM_NONE)
        return !((left_num & NUM_VAR) && (right_num & NUM_VAR));
    return true;
}

// A field past the last one is the empty string, never a number (an unset
// variable is both).
static bool S_is_field(int node)
{
    switch (node_type(node)) {
    case FLD: case VFLD:
        return true;
    case PAREN:
        return S_is_field(opnd(node, 1));
    default:
        return false;
    }
}

// The test that a value compares as a string: it does not look like a
// number and, unless it is a field, it is set.
static void S_cat_string_test(StrBuf *text, StrBuf *value, int node)
{
    if (!S_is_field(node)) {
        str_cat(text, "defined(");
        str_scat(text, value);
        str_cat(text, ") && ");
    }
    str_cat(text, "!looks_like_number(");
    str_scat(text, value);
    str_cat(text, ")");
}

// A field passed to the sub Cmp, which takes an unset value for a number.
static StrBuf *S_field_as_string(StrBuf *value, int node)
{
    if (!S_is_field(node))
        return value;
    StrBuf *text = str_make("(");
    str_take(text, value);
    str_cat(text, " // '')");
    return text;
}

// An integer literal compared with a value that may be a string: the value
// compares as a number when it looks like one (or is unset), as a string
// with the literal's digits otherwise.
static StrBuf *S_number_or_string(Gen &g, StrBuf *value, int value_node, StrBuf *number,
                                  bool number_left, const char *op, bool literal)
{
    need_looks_like_number = 1;
    StrBuf *text = str_make("(");
    S_cat_string_test(text, value, value_node);
    str_cat(text, " ? ");
    StrBuf *quoted = str_make(literal ? "'" : "");
    str_scat(quoted, number);
    str_cat(quoted, literal ? "'" : "");
    for (int form = 0; form < 2; form++) {
        StrBuf *num = form ? number : quoted;
        str_scat(text, number_left ? num : value);
        str_cat(text, " ");
        str_cat(text, form ? op : S_string_form(op));
        str_cat(text, " ");
        str_scat(text, number_left ? value : num);
        str_cat(text, form ? ")" : " : ");
    }
    str_free(quoted);
    g.prec = PREC_ATOM;
    g.numeric = NUM_SURE;
    return text;
}

// An operand read more than once at no real cost: a variable, a field, a
// literal, or an element or field whose subscript is one of these.
static bool S_cheap(int node)
{
    switch (node_type(node)) {
    case NUM: case STR: case FLD:
        return true;
    case VAR:
        return node_len(node) < 2 || S_cheap(opnd(node, 2));
    case PAREN: case VFLD:
        return S_cheap(opnd(node, 1));
    default:
        return false;
    }
}

StrBuf *gen_relop(Gen &g)
{
    int left_num, right_num;
    StrBuf *left = walk_val(g.level, opnd(g.node, 2), PREC_COMPARE + 1, &left_num);
    int right_node = opnd(g.node, 3);
    if (later_changes(opnd(g.node, 2), &right_node, 1))
        left = copy_operand(left, COPY_VALUE);
    StrBuf *op = walk_stmt(g.level, opnd(g.node, 1));
    StrBuf *right = walk_val(g.level, opnd(g.node, 3), PREC_COMPARE + 1, &right_num);
    int flags = left_num | right_num;
    const char *r = str_text(right);
    const char *oper = str_text(op);
    // A string that is surely a string makes the comparison one of strings,
    // as in awk.
    if (flags & NUM_STR) {
        oper = S_string_form(oper);
        flags = NUM_SURE;
    } else if (S_runtime_compare(opnd(g.node, 2), left_num, opnd(g.node, 3), right_num)) {
        int number_side = S_number_kind(opnd(g.node, 2), left_num) == NUM_SURE ? 2 : 3;
        int other_side = 5 - number_side;
        int number = opnd(g.node, number_side);
        int other = opnd(g.node, other_side);
        bool plain_number = (node_type(number) == NUM && is_integer_sure(number)) ||
                            (node_type(number) == VAR && node_len(number) == 1);
        if (flags && plain_number && is_pure(other) &&
            S_number_kind(number, number_side == 2 ? left_num : right_num) == NUM_SURE) {
            StrBuf *text = S_number_or_string(g, number_side == 2 ? right : left, other,
                                              number_side == 2 ? left : right, number_side == 2,
                                              str_text(op), node_type(number) == NUM);
            str_free(number_side == 2 ? right : left);
            str_free(number_side == 2 ? left : right);
            str_free(op);
            return bool_value(g, text);
        }
        // Neither side is known: as in awk, two values that look like
        // numbers compare as numbers, any others as strings. Two operands
        // that are cheap to read again are tested in place, sparing a sub
        // call per comparison; the value is the sub Cmp's.
        if (S_cheap(opnd(g.node, 2)) && S_cheap(opnd(g.node, 3))) {
            need_looks_like_number = 1;
            StrBuf *text = str_make("(");
            for (int side = 0; side < 2; side++) {
                str_cat(text, side ? " || " : "(");
                S_cat_string_test(text, side ? right : left, opnd(g.node, side ? 3 : 2));
            }
            str_cat(text, ") ? ");
            for (int form = 0; form < 2; form++) {
                str_scat(text, left);
                str_cat(text, form ? " <=> " : " cmp ");
                str_scat(text, right);
                str_cat(text, form ? ") " : " : ");
            }
            str_scat(text, op);
            str_cat(text, " 0");
            str_free(left);
            str_free(right);
            str_free(op);
            g.prec = PREC_COMPARE;
            g.numeric = NUM_SURE;
            return bool_value(g, text);
        }
        need_cmp_sub = 1;
        StrBuf *call = str_make("&Cmp(");
        str_take(call, S_field_as_string(left, opnd(g.node, 2)));
        str_cat(call, ", ");
        str_take(call, S_field_as_string(right, opnd(g.node, 3)));
        str_cat(call, ") ");
        str_scat(call, op);
        str_cat(call, " 0");
        str_free(op);
        g.prec = PREC_COMPARE;
        g.numeric = NUM_SURE;
        return bool_value(g, call);
    } else if (right_num == 0 && (r[0] == '"' || r[0] == '\'')) {
        oper = S_string_form(oper);
        if (!S_has_quote(oper) && !S_has_quote(r))
            flags |= NUM_VAR;
    }
    bool doubtful = (flags & NUM_VAR) && !(flags & NUM_SURE);
    char separator = doubtful ? UNCERTAIN : ' ';
    str_ncat(left, &separator, 1);
    str_cat(left, oper);
    str_cat(left, " ");
    str_take(left, right);
    str_free(op);
    g.prec = PREC_COMPARE;
    g.numeric = NUM_SURE;
    return bool_value(g, left);
}

StrBuf *gen_matchop(Gen &g)
{
    // A pattern of plain characters is a search for its text.
    int pattern = opnd(g.node, 3);
    StrBuf *literal = node_type(pattern) == REGEX ? regex_literal_text(node_text(opnd(pattern, 1))) : nullptr;
    if (literal) {
        StrBuf *text = str_make("index(");
        cat_val(text, g.level, opnd(g.node, 2), PREC_LIST + 1);
        str_cat(text, ", ");
        str_take(text, literal);
        str_cat(text, strcmp(node_text(opnd(g.node, 1)), "~") == 0 ? ") >= 0" : ") < 0");
        g.prec = PREC_COMPARE;
        g.numeric = NUM_SURE;
        return bool_value(g, text);
    }
    StrBuf *text = walk_val(g.level, opnd(g.node, 2), PREC_MATCHOP + 1);
    StrBuf *op = walk_stmt(g.level, opnd(g.node, 1));
    str_cat(text, strcmp(str_text(op), "~") == 0 ? " =~ " : " !~ ");
    str_free(op);
    str_take(text, walk_pattern(g.level, opnd(g.node, 3), PREC_MATCHOP + 1));
    g.prec = PREC_MATCHOP;
    g.numeric = NUM_SURE;
    return bool_value(g, text);
}

// NF and ARGC are counts kept as the last index of an array: assigning
// one sets the index.
static StrBuf *S_assign_count(Gen &g, const char *base, int offset, const char *op)
{
    char off[8];
    snprintf(off, sizeof off, "%d", offset);
    StrBuf *text = str_make(base);
    str_cat(text, " = ");
    if (strcmp(op, "=") != 0) {
        str_cat(text, "(");
        str_cat(text, base);
        str_cat(text, "+");
        str_cat(text, off);
        str_cat(text, ") ");
        str_ncat(text, op, static_cast<int>(strlen(op)) - 1);
        str_cat(text, " ");
    }
    cat_val(text, g.level, opnd(g.node, 3), PREC_MULT + 1);
    str_cat(text, " - ");
    str_cat(text, off);
    g.numeric = NUM_SURE;
    g.prec = PREC_ASSIGN;
    if (g.useval) {
        StrBuf *value = str_make("((");
        str_take(value, text);
        str_cat(value, ") + ");
        str_cat(value, off);
        str_cat(value, ")");
        g.prec = PREC_ATOM;
        return value;
    }
    return text;
}

// Quon's own remainder is awk's when the dividend is a count and the
// divisor a positive integer.
static bool S_plain_remainder(int left, int right)
{
    bool count = is_plain_var(left, "NR") || is_plain_var(left, "FNR") ||
                 is_plain_var(left, "NF") || node_type(left) == LENGTH ||
                 (node_type(left) == NUM && is_integer_sure(left));
    return count && node_type(right) == NUM && is_integer_sure(right) &&
           atof(node_text(opnd(right, 1))) > 0;
}

// Whether an expression holds a remainder written out in place, which
// reads its operands twice.
static bool S_holds_remainder(int node)
{
    switch (node_type(node)) {
    case MOD:
        if (!S_plain_remainder(opnd(node, 1), opnd(node, 2)))
            return true;
        [[fallthrough]];
    case ADD: case SUBTRACT: case MULT: case DIV: case POW: case CONCAT:
        return S_holds_remainder(opnd(node, 1)) || S_holds_remainder(opnd(node, 2));
    case VAR:
        return node_len(node) >= 2 && S_holds_remainder(opnd(node, 2));
    case PAREN: case UMINUS: case UPLUS: case VFLD:
        return S_holds_remainder(opnd(node, 1));
    default:
        return false;
    }
}

// A remainder is written out in place when both operands can be read twice:
// they have no side effects and hold no remainder written out in place
// themselves (its text would double at every level of nesting).
static bool S_mod_in_place(int left, int right)
{
    return is_pure(left) && is_pure(right) && !S_holds_remainder(left) &&
           !S_holds_remainder(right);
}

// A remainder as awk computes it: truncated toward zero, on fractions too.
// The sub Mod computes it where the operands cannot be read twice.
static StrBuf *S_mod_text(StrBuf *left, int left_node, StrBuf *right, int right_node)
{
    StrBuf *text = str_make("");
    if (S_mod_in_place(left_node, right_node)) {
        str_scat(text, left);
        str_cat(text, " - ");
        str_scat(text, right);
        str_cat(text, " * int(");
        str_scat(text, left);
        str_cat(text, " / ");
        str_scat(text, right);
        str_cat(text, ")");
    } else {
        need_mod_sub = 1;
        str_cat(text, "&Mod(");
        str_scat(text, left);
        str_cat(text, ", ");
        str_scat(text, right);
        str_cat(text, ")");
    }
    str_free(left);
    str_free(right);
    return text;
}

StrBuf *gen_assign(Gen &g)
{
    int target = opnd(g.node, 2);
    StrBuf *op = walk_stmt(g.level, opnd(g.node, 1));
    const char *base;
    int offset;
    if (is_count_var(target, &base, &offset)) {
        StrBuf *text = S_assign_count(g, base, offset, str_text(op));
        str_free(op);
        return after_change(g, text, target);
    }
    StrBuf *text = walk_lvalue(g.level, target, PREC_ASSIGN + 1);
    if (record_string_flag && is_plain_var(target, "0")) {
        StrBuf *flagged = str_make(record_flag_text(opnd(g.node, 3)));
        str_take(flagged, text);
        text = flagged;
    }
    g.numeric = NUM_NONE;
    if (strcmp(str_text(op), "%=") == 0 && !is_pure(target)) {
        // A target with side effects in its subscript or field number is
        // evaluated once: the sub Modset assigns through its alias.
        need_modset_sub = 1;
        StrBuf *call = str_make("&Modset(");
        str_take(call, text);
        str_cat(call, ", ");
        cat_val(call, g.level, opnd(g.node, 3), PREC_MULT + 1);
        str_cat(call, ")");
        str_free(op);
        g.numeric = NUM_SURE;
        g.prec = PREC_ATOM;
        return after_change(g, call, target);
    }
    if (strcmp(str_text(op), "%=") == 0 && !S_plain_remainder(target, opnd(g.node, 3))) {
        StrBuf *left = walk_lvalue(g.level, target, PREC_MULT);
        StrBuf *right = walk_val(g.level, opnd(g.node, 3), PREC_MULT + 1);
        str_cat(text, " = ");
        str_take(text, S_mod_text(left, target, right, opnd(g.node, 3)));
        g.numeric = NUM_SURE;
    } else {
        str_cat(text, " ");
        str_scat(text, op);
        str_cat(text, " ");
        cat_val(text, g.level, opnd(g.node, 3), PREC_ASSIGN, &g.numeric);
        if (str_len(op) > 1)
            g.numeric = NUM_SURE;
    }
    str_free(op);
    g.prec = PREC_ASSIGN;
    return after_change(g, text, target);
}

// Two-operand operators: the operator text, the precedence of the result
// and the minprecs of the operands (left, right).
struct BinaryOp {
    int type;
    const char *text;
    int prec, left_min, right_min, numeric;
};

static const BinaryOp binary_ops[] = {
    {CONCAT, " . ", PREC_CONCAT, PREC_CONCAT + 1, PREC_CONCAT + 1, NUM_NONE},
    {ADD, " + ", PREC_ADD, PREC_ADD, PREC_ADD + 1, NUM_SURE},
    {SUBTRACT, " - ", PREC_ADD, PREC_ADD, PREC_ADD + 1, NUM_SURE},
    {MULT, " * ", PREC_MULT, PREC_MULT, PREC_MULT + 1, NUM_SURE},
    {DIV, " / ", PREC_MULT, PREC_MULT, PREC_MULT + 1, NUM_SURE},
    {MOD, " % ", PREC_MULT, PREC_MULT, PREC_MULT + 1, NUM_SURE},
    {POW, " ** ", PREC_POW, PREC_POW + 1, PREC_POW, NUM_SURE},
};

// A concatenation inside a concatenation needs no parentheses.
static int S_operand_min(int type, int operand, int min)
{
    return type == CONCAT && node_type(operand) == CONCAT ? PREC_CONCAT : min;
}

StrBuf *gen_binary(Gen &g)
{
    int type = node_type(g.node);
    const BinaryOp *op = binary_ops;
    while (op->type != type)
        op++;
    int left = opnd(g.node, 1);
    int right = opnd(g.node, 2);
    g.prec = op->prec;
    g.numeric = op->numeric;
    if (type == MOD && !S_plain_remainder(left, right)) {
        StrBuf *l = walk_val(g.level, left, PREC_MULT);
        if (later_changes(left, &right, 1))
            l = copy_operand(l, COPY_NUMBER);
        StrBuf *r = walk_val(g.level, right, PREC_MULT + 1);
        g.prec = S_mod_in_place(left, right) ? PREC_ADD : PREC_ATOM;
        return S_mod_text(l, left, r, right);
    }
    if (type == CONCAT) {
        // Numbers become text through CONVFMT.
        StrBuf *text = walk_as_text(g.level, left, S_operand_min(type, left, op->left_min),
                                    "$CONVFMT");
        if (later_changes(left, &right, 1))
            text = copy_operand(text, COPY_TEXT);
        str_cat(text, op->text);
        str_take(text, walk_as_text(g.level, right, S_operand_min(type, right, op->right_min),
                                    "$CONVFMT"));
        g.numeric = NUM_STR;
        return text;
    }
    StrBuf *text = walk_val(g.level, left, S_operand_min(type, left, op->left_min));
    if (later_changes(left, &right, 1))
        text = copy_operand(text, COPY_NUMBER);
    str_cat(text, op->text);
    cat_val(text, g.level, right, S_operand_min(type, right, op->right_min));
    return text;
}

// NF and ARGC step their array's last index.
static StrBuf *S_incdec_count(Gen &g, const char *base, int offset, const char *op, bool prefix)
{
    StrBuf *text = str_make(prefix ? op : "");
    str_cat(text, base);
    if (!prefix)
        str_cat(text, op);
    g.prec = PREC_INCR;
    if (g.useval) {
        char off[8];
        snprintf(off, sizeof off, " + %d)", offset);
        StrBuf *value = str_make("(");
        str_take(value, text);
        str_cat(value, off);
        g.prec = PREC_ATOM;
        return value;
    }
    return text;
}

// Arrays whose elements change only by ++, -- or an arithmetic
// assignment hold numbers (or nothing): "+name" is "n" in symtab, and "x"
// once anything else may give an element a value.
static void S_mark_array(const char *name, const char *mark)
{
    StrBuf *key = str_make("+");
    str_cat(key, name);
    if (*mark == 'x' || !hfetch(symtab, key->text))
        hstore(symtab, key->text, str_make(mark));
    str_free(key);
}

// Every variable named in the subtree may be given any value there.
static void S_any_value(int node)
{
    if (!node || node_type(node) == STRING)
        return;
    if (node_type(node) == VAR || node_type(node) == STAR)
        S_mark_array(node_text(opnd(node, 1)), "x");
    for (int i = 1; i <= node_len(node); i++)
        S_any_value(opnd(node, i));
}

void scan_counted_arrays(int node)
{
    switch (node_type(node)) {
    case 0: case STRING:
        return;
    case ASSIGN: {
        int target = opnd(node, 2);
        if (node_type(target) == VAR && node_len(target) >= 2)
            S_mark_array(node_text(opnd(target, 1)), strcmp(node_text(opnd(node, 1)), "=") ? "n" : "x");
        break;
    }
    case POSTINCR: case POSTDECR: case PREINCR: case PREDECR: {
        int target = opnd(node, 1);
        if (node_type(target) == VAR && node_len(target) >= 2)
            S_mark_array(node_text(opnd(target, 1)), "n");
        break;
    }
    case SPLIT:
        if (node_type(opnd(node, 2)) == STRING)  // the array, by name
            S_mark_array(node_text(opnd(node, 2)), "x");
        S_any_value(node);
        return;
    case GETLINE: case SUB: case GSUB: case USERFUN: case STAR:
        S_any_value(node);
        return;
    case USERDEF:
        S_any_value(opnd(node, 2));  // a parameter may be any caller's array
        break;
    case FORIN:
        S_any_value(opnd(node, 1));  // the key variable takes the keys
        break;
    default:
        break;
    }
    for (int i = 1; i <= node_len(node); i++)
        scan_counted_arrays(opnd(node, i));
}

static bool S_counted_element(int target)
{
    if (node_type(target) != VAR || node_len(target) < 2)
        return false;
    const char *name = node_text(opnd(target, 1));
    return strcmp(name, "ARGV") != 0 && strcmp(name, "ENVIRON") != 0 && symtab_mark("+", name, "n");
}

StrBuf *gen_incdec(Gen &g)
{
    int type = node_type(g.node);
    const char *op = type == POSTINCR || type == PREINCR ? "++" : "--";
    bool prefix = type == PREINCR || type == PREDECR;
    int target = opnd(g.node, 1);
    g.numeric = NUM_SURE;
    const char *base;
    int offset;
    if (is_count_var(target, &base, &offset))
        return after_change(g, S_incdec_count(g, base, offset, op, prefix), target);
    // Quon's ++ steps a string like "a9" to "b0"; awk adds 1 to its value.
    // A variable only ever given numbers holds a number.
    bool number = (node_type(target) == VAR && node_len(target) == 1 &&
                   symtab_mark("=", node_text(opnd(target, 1)), "n")) ||
                  S_counted_element(target);
    if (op[0] == '+' && !number) {
        StrBuf *text = str_make(prefix || !g.useval ? "" : "((");
        str_take(text, walk_lvalue(g.level, target, PREC_ASSIGN + 1));
        str_cat(text, " += 1");
        if (!prefix && g.useval)
            str_cat(text, ") - 1)");
        g.prec = prefix || !g.useval ? PREC_ASSIGN : PREC_ATOM;
        return after_change(g, text, target);
    }
    StrBuf *text = str_make(prefix ? op : "");
    str_take(text, walk_lvalue(g.level, target, PREC_INCR + 1));
    if (!prefix)
        str_cat(text, op);
    g.prec = PREC_INCR;
    return after_change(g, text, target);
}

// An expression of literals that cannot be zero.
static bool S_nonzero_constant(int node)
{
    switch (node_type(node)) {
    case NUM:
        return atof(node_text(opnd(node, 1))) != 0;
    case PAREN:
        return S_nonzero_constant(opnd(node, 1));
    case MULT: case DIV: case POW:
        return S_nonzero_constant(opnd(node, 1)) && S_nonzero_constant(opnd(node, 2));
    default:
        return false;
    }
}

// awk's numbers are doubles, so the negation of zero is negative zero;
// Quon's negation of an integer zero is zero. A literal is negated in
// place, anything else is taken from zero, with -0.0 where that is zero.
static StrBuf *S_negation(Gen &g)
{
    int operand = opnd(g.node, 1);
    g.numeric = NUM_SURE;
    if (node_type(operand) == NUM && atof(node_text(opnd(operand, 1))) == 0) {
        g.prec = PREC_UNARY;
        return str_make("-0.0");
    }
    if (S_nonzero_constant(operand)) {
        StrBuf *text = str_make("-");
        cat_val(text, g.level, operand, PREC_UNARY);
        g.prec = PREC_UNARY;
        return text;
    }
    // The sign of a zero shows in atan2(zero, -1): pi or -pi. An operand
    // other than a variable or a field is read once, into $Tavo::m.
    StrBuf *value = walk_val(g.level, operand, PREC_ADD + 1);
    StrBuf *text = str_make("(0 - ");
    bool leaf = (node_type(operand) == VAR && node_len(operand) == 1) ||
                node_type(operand) == FLD;
    if (!leaf) {
        str_cat(text, "($Tavo::m = ");
        str_take(text, value);
        str_cat(text, ")");
        value = str_make("$Tavo::m");
    } else {
        str_scat(text, value);
    }
    str_cat(text, " || (atan2(");
    str_take(text, value);
    str_cat(text, ", -1) < 0 ? 0 : -0.0))");
    g.prec = PREC_ATOM;
    return text;
}

StrBuf *gen_unary(Gen &g)
{
    int type = node_type(g.node);
    if (type == UPLUS) {
        // Unary plus makes a number of its operand.
        StrBuf *text = str_make("(0 + ");
        cat_val(text, g.level, opnd(g.node, 1), PREC_ADD + 1);
        str_cat(text, ")");
        g.numeric = NUM_SURE;
        return text;
    }
    if (type == UMINUS)
        return S_negation(g);
    StrBuf *text = str_make("!");
    cat_cond(text, g.level, opnd(g.node, 1), PREC_UNARY);
    g.prec = PREC_UNARY;
    g.numeric = type == PNOT ? NUM_NONE : NUM_SURE;
    return bool_value(g, text);
}

StrBuf *gen_cond(Gen &g)
{
    StrBuf *text = walk_cond(g.level, opnd(g.node, 1), PREC_COND + 1);
    str_cat(text, " ? ");
    cat_val(text, g.level, opnd(g.node, 2), PREC_COND + 1);
    str_cat(text, " : ");
    cat_val(text, g.level, opnd(g.node, 3), PREC_COND + 1);
    g.prec = PREC_COND;
    return text;
}

// The newlines after a comma are an operand of their own, so a list that
// awk continues on the next line goes on there in the script too.
// A list's values are taken by alias, all of them before they are used (as
// a sub's arguments, say): an element that an element after it may change
// is copied. `S_after_list` holds the elements after the list being
// generated, for the list nested in it.
static std::vector<int> S_after_list;

static StrBuf *S_list_part(int level, int node, int minprec, const std::vector<int> &after)
{
    if (node_type(node) == COMMA)
        S_after_list = after;
    StrBuf *text = walk_val(level, node, minprec);
    S_after_list.clear();
    if (node_type(node) != COMMA && later_changes(node, after.data(), static_cast<int>(after.size())))
        text = copy_operand(text, COPY_VALUE);
    return text;
}

StrBuf *gen_comma(Gen &g)
{
    std::vector<int> after;
    after.swap(S_after_list);
    std::vector<int> after_left = after;
    after_left.push_back(opnd(g.node, 3));
    StrBuf *text = S_list_part(g.level, opnd(g.node, 1), PREC_LIST, after_left);
    str_cat(text, ", ");
    cat_val(text, g.level, opnd(g.node, 2), 0);
    str_take(text, S_list_part(g.level, opnd(g.node, 3), PREC_LIST + 1, after));
    g.prec = PREC_LIST;
    return text;
}

StrBuf *gen_paren(Gen &g)
{
    int numeric;
    StrBuf *text = str_make("(");
    StrBuf *inner = g.boolean ? walk_cond(g.level, opnd(g.node, 1), 0, &numeric)
                              : walk(g.useval, g.level, opnd(g.node, 1), &numeric, 0);
    str_take(text, inner);
    str_cat(text, ")");
    g.numeric = node_type(g.node) == PPAREN ? NUM_NONE : numeric;
    return text;
}

StrBuf *gen_logical(Gen &g)
{
    int type = node_type(g.node);
    bool is_and = type == CANDAND || type == PANDAND;
    int prec = is_and ? PREC_ANDAND : PREC_OROR;
    StrBuf *text = walk_cond(g.level, opnd(g.node, 1), prec);
    str_cat(text, is_and ? " && " : " || ");
    cat_val(text, g.level, opnd(g.node, 2), prec + 1);
    cat_cond(text, g.level, opnd(g.node, 3), prec + 1);
    g.prec = prec;
    g.numeric = type == CANDAND || type == COROR ? NUM_SURE : NUM_NONE;
    return bool_value(g, text);
}
