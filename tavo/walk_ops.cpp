// Generation of operators: comparisons (numeric or string, with doubt marks
// where the operand types are uncertain), matches, assignments, arithmetic,
// concatenation and the logical operators.
#include <cstring>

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

StrBuf *gen_relop(Gen &g)
{
    int left_num, right_num;
    StrBuf *left = walk_val(g.level, opnd(g.node, 2), PREC_COMPARE + 1, &left_num);
    StrBuf *op = walk_stmt(g.level, opnd(g.node, 1));
    StrBuf *right = walk_val(g.level, opnd(g.node, 3), PREC_COMPARE + 1, &right_num);
    int flags = left_num | right_num;
    const char *r = str_text(right);
    const char *oper = str_text(op);
    if (flags == 0 || (right_num == 0 && (r[0] == '"' || r[0] == '\''))) {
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
    return left;
}

StrBuf *gen_matchop(Gen &g)
{
    StrBuf *text = walk_val(g.level, opnd(g.node, 2), PREC_MATCHOP + 1);
    StrBuf *op = walk_stmt(g.level, opnd(g.node, 1));
    str_cat(text, strcmp(str_text(op), "~") == 0 ? " =~ " : " !~ ");
    str_free(op);
    cat_val(text, g.level, opnd(g.node, 3), PREC_MATCHOP + 1);
    g.prec = PREC_MATCHOP;
    g.numeric = NUM_SURE;
    return text;
}

StrBuf *gen_assign(Gen &g)
{
    StrBuf *text = walk(0, g.level, opnd(g.node, 2), &g.numeric, PREC_ASSIGN + 1);
    StrBuf *op = walk_stmt(g.level, opnd(g.node, 1));
    str_cat(text, " ");
    str_scat(text, op);
    str_cat(text, " ");
    cat_val(text, g.level, opnd(g.node, 3), PREC_ASSIGN, &g.numeric);
    if (str_len(op) > 1)
        g.numeric = NUM_SURE;
    str_free(op);
    // awk's paragraph mode: an empty RS separates records by blank lines.
    if (strcmp(text->text, "$/ = ''") == 0)
        str_set(text, "$/ = \"\\n\\n\"");
    g.prec = PREC_ASSIGN;
    return text;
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
    StrBuf *text = walk_val(g.level, left, S_operand_min(type, left, op->left_min));
    str_cat(text, op->text);
    cat_val(text, g.level, right, S_operand_min(type, right, op->right_min));
    g.prec = op->prec;
    g.numeric = op->numeric;
    return text;
}

StrBuf *gen_incdec(Gen &g)
{
    int type = node_type(g.node);
    const char *op = type == POSTINCR || type == PREINCR ? "++" : "--";
    bool prefix = type == PREINCR || type == PREDECR;
    StrBuf *text = str_make(prefix ? op : "");
    cat_val(text, g.level, opnd(g.node, 1), PREC_INCR + 1);
    if (!prefix)
        str_cat(text, op);
    g.prec = PREC_INCR;
    g.numeric = NUM_SURE;
    return text;
}

StrBuf *gen_unary(Gen &g)
{
    int type = node_type(g.node);
    StrBuf *text = str_make(type == UMINUS ? "-" : "!");
    cat_val(text, g.level, opnd(g.node, 1), PREC_UNARY);
    g.prec = PREC_UNARY;
    g.numeric = type == PNOT ? NUM_NONE : NUM_SURE;
    return text;
}

StrBuf *gen_cond(Gen &g)
{
    StrBuf *text = walk_val(g.level, opnd(g.node, 1), PREC_COND);
    str_cat(text, " ? ");
    cat_val(text, g.level, opnd(g.node, 2), PREC_COND + 1);
    str_cat(text, " : ");
    cat_val(text, g.level, opnd(g.node, 3), PREC_COND + 1);
    g.prec = PREC_COND;
    return text;
}

// The newlines after a comma are an operand of their own, so a list that
// awk continues on the next line goes on there in the script too.
StrBuf *gen_comma(Gen &g)
{
    StrBuf *text = walk_val(g.level, opnd(g.node, 1), PREC_LIST);
    str_cat(text, ", ");
    cat_val(text, g.level, opnd(g.node, 2), 0);
    cat_val(text, g.level, opnd(g.node, 3), PREC_LIST + 1);
    g.prec = PREC_LIST;
    return text;
}

StrBuf *gen_paren(Gen &g)
{
    int numeric;
    StrBuf *text = str_make("(");
    str_take(text, walk(g.useval, g.level, opnd(g.node, 1), &numeric, 0));
    str_cat(text, ")");
    g.numeric = node_type(g.node) == PPAREN ? NUM_NONE : numeric;
    return text;
}

StrBuf *gen_logical(Gen &g)
{
    int type = node_type(g.node);
    bool is_and = type == CANDAND || type == PANDAND;
    int prec = is_and ? PREC_ANDAND : PREC_OROR;
    StrBuf *text = walk_val(g.level, opnd(g.node, 1), prec);
    str_cat(text, is_and ? " && " : " || ");
    cat_val(text, g.level, opnd(g.node, 2), prec + 1);
    cat_val(text, g.level, opnd(g.node, 3), prec + 1);
    g.prec = prec;
    g.numeric = type == CANDAND || type == COROR ? NUM_SURE : NUM_NONE;
    return text;
}
