// Generation of calls: awk's built-in functions (positions counted from 1
// become positions from 0; split, sub and gsub become Quon splits and
// substitutions; match also sets RSTART and RLENGTH) and user functions.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "walk.h"

constexpr int ARG_PREC = PREC_LIST + 1;

StrBuf *gen_substr(Gen &g)
{
    StrBuf *text = str_make("substr(");
    cat_val(text, g.level, opnd(g.node, 1), ARG_PREC);
    str_cat(text, ", (");
    cat_val(text, g.level, opnd(g.node, 2), ARG_PREC);
    str_cat(text, ")-1");
    if (node_len(g.node) >= 3) {
        str_cat(text, ", ");
        cat_val(text, g.level, opnd(g.node, 3), ARG_PREC);
    }
    str_cat(text, ")");
    return text;
}

StrBuf *gen_index(Gen &g)
{
    StrBuf *text = str_make("(1+index(");
    cat_val(text, g.level, opnd(g.node, 1), ARG_PREC);
    str_cat(text, ", ");
    cat_val(text, g.level, opnd(g.node, 2), ARG_PREC);
    str_cat(text, "))");
    g.numeric = NUM_SURE;
    return text;
}

StrBuf *gen_match(Gen &g)
{
    StrBuf *text = walk_val(g.level, opnd(g.node, 1), PREC_MATCHOP + 1);
    str_cat(text, " =~ ");
    cat_val(text, g.level, opnd(g.node, 2), PREC_MATCHOP + 1);
    str_cat(text, " ? scalar($RLENGTH = length($&), $RSTART = length($`)+1) : 0");
    g.prec = PREC_MATCHFN;
    g.numeric = NUM_SURE;
    return text;
}

StrBuf *gen_sprintf(Gen &g)
{
    StrBuf *text = str_make("sprintf(");
    cat_val(text, g.level, opnd(g.node, 1), 0);
    str_cat(text, ")");
    return text;
}

StrBuf *gen_rand(Gen &)
{
    return str_make("rand(1)");
}

StrBuf *gen_userfun(Gen &g)
{
    StrBuf *name = walk_val(g.level, opnd(g.node, 1), 0);
    StrBuf *text = str_make("&");
    str_scat(text, name);
    str_cat(text, "(");
    cat_val(text, g.level, opnd(g.node, 2), 0);
    str_cat(text, ")");
    str_cat(name, "(");
    StrBuf *result = hfetch(symtab, name->text);
    g.numeric = result && *str_text(result) ? atoi(str_text(result)) : NUM_NONE;
    str_free(name);
    return text;
}

// The whole record, for a one-argument function called without one: joined
// from the fields when a field was assigned.
static void S_record(StrBuf *text)
{
    if (!lval_field) {
        str_cat(text, "$_");
        return;
    }
    str_cat(text, "join(");
    str_cat(text, ofs_text());
    if (split_to_array) {
        str_cat(text, ",@Fld)");
        return;
    }
    str_cat(text, ", ");
    for (int i = 1; i <= maxfld; i++) {
        cat_field(text, i);
        str_cat(text, i < maxfld ? "," : ")");
    }
}

static const char *S_func1_head(int type)
{
    switch (type) {
    case LENGTH: return "length(";
    case LOG: return "log(";
    case EXP: return "exp(";
    case SQRT: return "sqrt(";
    case INT: return "int(";
    case ATAN2: return "atan2(";
    case SIN: return "sin(";
    case COS: return "cos(";
    case SRAND: return "srand(";
    default: return "system(";
    }
}

StrBuf *gen_func1(Gen &g)
{
    int type = node_type(g.node);
    StrBuf *text = str_make(S_func1_head(type));
    StrBuf *arg = walk_val(g.level, opnd(g.node, 1), 0);
    // srand() without a seed seeds from the clock, as awk's does.
    if (str_len(arg) || type == SRAND)
        str_scat(text, arg);
    else
        S_record(text);
    str_free(arg);
    str_cat(text, ")");
    g.numeric = NUM_SURE;
    return text;
}

static bool S_is_split_meta(char c)
{
    return strchr("*+?.[]()|^$\\/", c) != nullptr;
}

// A one-character string separator becomes a pattern of that character.
static void S_split_separator(Gen &g, StrBuf *text, const char **limit)
{
    int sep = opnd(g.node, 3);
    if (sep) {
        StrBuf *s = walk_val(g.level, sep, ARG_PREC);
        char c = s->length == 3 ? static_cast<char>(unprotect(s->text[1])) : 0;
        char pattern[8];
        if (s->length == 3 && s->text[0] == '\'' && c) {
            if (S_is_split_meta(c))
                snprintf(pattern, sizeof pattern, "/\\%c/", c);
            else if (c == ' ')
                snprintf(pattern, sizeof pattern, "' '");
            else
                snprintf(pattern, sizeof pattern, "/%c/", c);
            str_cat(text, pattern);
        } else {
            str_scat(text, s);
        }
        str_free(s);
    } else if (const_FS) {
        cat_const_fs_pattern(text);
    } else if (saw_FS) {
        str_cat(text, "$FS");
    } else {
        str_cat(text, "' '");
        *limit = ")";
    }
}

StrBuf *gen_split(Gen &g)
{
    const char *limit = ", -1)";
    StrBuf *text = str_make(g.useval ? "(@" : "@");
    cat_val(text, g.level, opnd(g.node, 2), 0);
    str_cat(text, " = split(");
    S_split_separator(g, text, &limit);
    str_cat(text, ", ");
    cat_val(text, g.level, opnd(g.node, 1), ARG_PREC);
    str_cat(text, limit);
    if (g.useval)
        str_cat(text, ")");
    g.numeric = NUM_SURE;
    return text;
}

// A literal replacement: "&" is the matched text, "$", "/" and "@" are
// escaped; a backslash pair (the lexer's "\$" among them) stays a pair.
static void S_literal_replacement(StrBuf *text, const char *body)
{
    for (const char *s = body; *s; s++) {
        if (*s == '\\' && s[1]) {
            protect_cat(text, s, 2);
            s++;
        } else if (*s == '&') {
            protect_cat(text, "$&", 2);
        } else if (*s == '$' || *s == '/' || *s == '@') {
            char escaped[2] = {'\\', *s};
            protect_cat(text, escaped, 2);
        } else {
            protect_cat(text, s, 1);
        }
    }
}

// Pieces of a substitution, in the order they are written.
struct Subst {
    StrBuf *prefix;       // evaluation of a computed replacement
    StrBuf *target;       // "$x =~ s" or "s"
    StrBuf *replacement;
    const char *suffix;
    int count;            // expressions before the substitution itself
};

static void S_subst_target(Gen &g, Subst &s)
{
    int target = opnd(g.node, 3);
    StrBuf *t = target ? walk_val(g.level, target, PREC_MATCHOP + 1) : str_make("");
    if (target && strcmp(t->text, "$_") != 0) {
        str_cat(t, " =~ s");
        s.count = 1;
    } else {
        str_set(t, "s");
        s.count = 0;
    }
    s.target = t;
}

static void S_subst_replacement(Gen &g, Subst &s)
{
    bool global = node_type(g.node) == GSUB;
    int repl = opnd(g.node, 2);
    s.prefix = str_make("");
    s.replacement = str_make("");
    if (is_str_literal(repl)) {
        S_literal_replacement(s.replacement, node_text(opnd(repl, 1)));
        s.suffix = global ? "/g" : "/";
        return;
    }
    str_cat(s.prefix, "($s_ = '\"'.(");
    cat_val(s.prefix, g.level, repl, 0);
    str_cat(s.prefix, ").'\"') =~ s/&/\\$&/g, ");
    str_cat(s.replacement, "eval $s_");
    s.suffix = global ? "/ge" : "/e";
    s.count++;
}

StrBuf *gen_subst(Gen &g)
{
    Subst s{};
    S_subst_target(g, s);
    S_subst_replacement(g, s);
    int pattern = opnd(g.node, 1);
    int type = node_type(pattern);
    StrBuf *p = walk_val(g.level, pattern, 0);
    StrBuf *text = str_make("");
    if (type == REGEX) {
        str_scat(text, s.prefix);
        str_scat(text, s.target);
        str_scat(text, p);
    } else if ((type == FLD && !split_to_array) || (type == VAR && node_len(pattern) == 1)) {
        str_scat(text, s.prefix);
        str_scat(text, s.target);
        str_cat(text, "/");
        str_scat(text, p);
        str_cat(text, "/");
    } else {
        str_cat(text, "$s = ");
        str_scat(text, p);
        str_cat(text, ", ");
        str_scat(text, s.prefix);
        str_scat(text, s.target);
        str_cat(text, "/$s/");
        s.count++;
    }
    str_scat(text, s.replacement);
    str_cat(text, s.suffix);
    for (StrBuf *piece : {s.prefix, s.target, s.replacement, p})
        str_free(piece);
    if (g.useval && s.count) {
        StrBuf *wrapped = str_make("(");
        str_take(wrapped, text);
        str_cat(wrapped, ")");
        text = wrapped;
    }
    g.numeric = NUM_SURE;
    return text;
}
