// Generation of the leaves of expressions: variables and array elements,
// fields, and numeric, string and pattern literals.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "walk.h"

static const char *S_var_prefix(int type)
{
    switch (type) {
    case STAR: return "*";
    case DELETE: return "delete $";
    case DEFINED: return "exists $";
    default: return "$";
    }
}

// awk's special variables that become an expression in Quon.
struct SpecialText {
    const char *awk_text;
    const char *quon_text;
    int numeric;  // -1: keep the variable's own flag
};

static const SpecialText special_texts[] = {
    {"$FNR", "($.-$FNRbase)", NUM_SURE},
    {"$NR", "$.", NUM_SURE},
    {"$NF", "scalar(@Fld)", NUM_SURE},
    {"$0", "$_", NUM_NONE},  // the record: text that may look like a number
    {"$ARGC", "($#ARGV+2)", NUM_SURE},
};

static void S_plain_variable(Gen &g, StrBuf *text, const char *name)
{
    g.numeric = is_scalar_param(name)      ? NUM_NONE
                : symtab_string_var(name) ? NUM_STR
                : symtab_numeric(name)    ? NUM_VAR
                                          : NUM_NONE;
    for (const SpecialText &special : special_texts) {
        if (strcmp(text->text, special.awk_text) != 0)
            continue;
        str_set(text, special.quon_text);
        // Before the first record (and after an empty input) NR is 0.
        if (strcmp(special.awk_text, "$NR") == 0 && !in_main_loop)
            str_set(text, "($. || 0)");
        if (special.numeric >= 0)
            g.numeric = special.numeric;
        if (strcmp(special.awk_text, "$FNR") == 0)
            saw_FNR++;
        break;
    }
}

// Arrays are hashes unless they are indexed by numbers (split targets and
// ARGV), whose awk subscripts start at 1.
static void S_subscript(Gen &g, StrBuf *text, const char *name)
{
    StrBuf *key = str_make(name);
    str_cat(key, "[]");
    bool numeric_index = symtab_numeric(key->text);
    str_free(key);
    str_cat(text, numeric_index ? "[(" : "{");
    // A number used as a key is made text through CONVFMT.
    if (numeric_index)
        cat_val(text, g.level, opnd(g.node, 2), 0);
    else
        str_take(text, walk_as_text(g.level, opnd(g.node, 2), 0, "$CONVFMT"));
    const char *close = numeric_index ? ")-1]" : "}";
    char first = protect(close[0]);
    str_ncat(text, &first, 1);
    str_cat(text, close + 1);
    g.numeric = NUM_NONE;
    // Reading an element creates it, unset, as in awk.
    if (g.useval && node_type(g.node) == VAR && strcmp(name, "ARGV") != 0 &&
        strcmp(name, "ENV") != 0) {
        StrBuf *created = str_make("(");
        str_scat(created, text);
        str_cat(created, " //= undef)");
        str_sset(text, created);
        str_free(created);
    }
}

// delete of a whole array empties it.
static StrBuf *S_delete_array(const char *name)
{
    StrBuf *key = str_make(name);
    str_cat(key, "[]");
    StrBuf *text = str_make(symtab_numeric(key->text) ? "@" : "%");
    str_free(key);
    str_cat(text, name);
    str_cat(text, " = ()");
    return text;
}

StrBuf *gen_var(Gen &g)
{
    const char *name = node_text(opnd(g.node, 1));
    if (node_type(g.node) == DELETE && node_len(g.node) < 2)
        return S_delete_array(name);
    StrBuf *text = str_make(S_var_prefix(node_type(g.node)));
    str_cat(text, name);
    if (node_len(g.node) < 2)
        S_plain_variable(g, text, name);
    else
        S_subscript(g, text, name);
    if (node_type(g.node) == DEFINED) {
        g.prec = PREC_DEFINED;
        g.numeric = NUM_SURE;
        return bool_value(g, text);
    }
    return text;
}

StrBuf *gen_fld(Gen &g)
{
    int n = field_number(node_text(opnd(g.node, 1)));
    StrBuf *text = str_make("");
    if (split_to_array) {
        char element[40];
        snprintf(element, sizeof element, "$Fld[(%d)-1]", n);
        str_cat(text, element);
    } else {
        cat_field(text, n);
    }
    return text;
}

// A computed field number may be 0, the record itself; the test is made
// when the number can be read twice.
StrBuf *gen_vfld(Gen &g)
{
    int number = opnd(g.node, 1);
    if (node_type(number) == PAREN)
        number = opnd(number, 1);
    StrBuf *text;
    if (field_walk_text(number, &text))
        return text;
    // $NF: the last field, or the record when there is none.
    if (is_plain_var(number, "NF") && split_to_array) {
        g.prec = PREC_COND;
        return str_make("@Fld ? $Fld[-1] : $_");
    }
    text = str_make("$Fld[(");
    cat_val(text, g.level, number, 0);
    str_cat(text, ")-1]");
    if (target_change(g.node) != CHANGE_EITHER)
        return text;
    StrBuf *either = walk_val(g.level, number, PREC_COND + 1);
    str_cat(either, " ? ");
    str_take(either, text);
    str_cat(either, " : $_");
    g.prec = PREC_COND;
    return either;
}

StrBuf *gen_num(Gen &g)
{
    g.numeric = NUM_SURE;
    return str_make(node_text(opnd(g.node, 1)));
}

StrBuf *gen_string(Gen &g)
{
    return str_make(node_text(g.node));
}

// Literals and concatenations are strings for sure.

static void S_protect_str(StrBuf *text, const char *s)
{
    protect_cat(text, s, static_cast<int>(strlen(s)));
}

static void S_protect_char(StrBuf *text, char c)
{
    protect_cat(text, &c, 1);
}

// Escapes that mean the same in awk and in a double-quoted Quon string;
// the backslash of any other is doubled so that it survives.
static bool S_kept_escape(char c)
{
    return c && (strchr("\"$\\ntrfba/", c) || (c >= '0' && c <= '7'));
}

// A body with a quote or an escape needs double quotes; there "@" would
// interpolate an array, so it is escaped.
StrBuf *gen_str(Gen &g)
{
    const char *body = node_text(opnd(g.node, 1));
    char quote = strpbrk(body, "'\\") ? '"' : '\'';
    StrBuf *text = str_new(0);
    str_nset(text, &quote, 1);
    for (const char *s = body; *s; s++) {
        if (s[0] == '\\' && s[1] == 'v') {
            // Quon's strings have no escape for the vertical tab.
            S_protect_str(text, "\\x{0b}");
            s++;
        } else if (*s == '\\') {
            S_protect_char(text, '\\');
            if (S_kept_escape(s[1]))
                S_protect_char(text, *++s);
            else
                S_protect_char(text, '\\');
        } else if (*s == '@' && quote == '"') {
            S_protect_str(text, "\\@");
        } else {
            S_protect_char(text, *s);
        }
    }
    str_ncat(text, &quote, 1);
    g.numeric = NUM_STR;
    return text;
}

static bool S_is_octal_escape(const char *s)
{
    return s[0] == '\\' && isdigit(static_cast<unsigned char>(s[1])) &&
           isdigit(static_cast<unsigned char>(s[2])) && isdigit(static_cast<unsigned char>(s[3]));
}

// The text a pattern matches when it is nothing but printable ASCII
// characters that stand for themselves (a metacharacter escaped by a
// backslash is one), as a quoted Quon string; null for any other pattern.
StrBuf *regex_literal_text(const char *body)
{
    if (!*body)
        return nullptr;
    StrBuf *text = str_make("'");
    for (const char *s = body; *s; s++) {
        char c = *s;
        if (c == '\\') {
            c = *++s;
            if (!c || !strchr("\\^$.[]|()*+?{}/", c)) {
                str_free(text);
                return nullptr;
            }
        } else if (c < 0x20 || c > 0x7e || strchr("^$.[]|()*+?{}", c)) {
            str_free(text);
            return nullptr;
        }
        if (c == '\\' || c == '\'')
            S_protect_char(text, '\\');
        S_protect_char(text, c);
    }
    str_cat(text, "'");
    return text;
}

// A literal pattern tested on the record alone is a search for its text,
// which runs fewer steps than the matcher and sets nothing else either.
static StrBuf *S_record_search(const char *body)
{
    StrBuf *literal = regex_literal_text(body);
    if (!literal)
        return nullptr;
    StrBuf *text = str_make("index($_, ");
    str_take(text, literal);
    str_cat(text, ") >= 0");
    return text;
}

// The pattern being walked as the operand of a match, a split or a
// substitution; any other pattern used as a value is a truth value, 1 or 0.
static int pattern_operand;

StrBuf *walk_pattern(int level, int node, int minprec)
{
    int outer = pattern_operand;
    pattern_operand = node;
    StrBuf *text = walk_val(level, node, minprec);
    pattern_operand = outer;
    return text;
}

// Pattern literal: an octal escape outside a bracket expression is put in
// brackets so that it cannot read as a back-reference; "@" is escaped so it
// does not interpolate an array.
StrBuf *gen_regex(Gen &g)
{
    const char *body = node_text(opnd(g.node, 1));
    if (g.useval && g.boolean) {
        if (StrBuf *search = S_record_search(body)) {
            g.prec = PREC_COMPARE;
            return search;
        }
    }
    StrBuf *text = str_make("/");
    bool in_brackets = false;
    for (const char *s = body; *s; s++) {
        if (!in_brackets && S_is_octal_escape(s)) {
            S_protect_char(text, '[');
            protect_cat(text, s, 4);
            S_protect_char(text, ']');
            s += 3;
        } else if (s[0] == '\\' && s[1] == 'v') {
            // In Quon's patterns \v is any vertical space, newline too.
            S_protect_str(text, "\\x{0b}");
            s++;
        } else if (*s == '\\' && s[1]) {
            protect_cat(text, s, 2);
            s++;
        } else if (*s == '@') {
            S_protect_str(text, "\\@");
        } else if (*s == '$' && (in_brackets || (s[1] && s[1] != '|' && s[1] != ')'))) {
            // A "$" that would name a variable: a literal inside brackets,
            // an anchor (the very end) elsewhere.
            S_protect_str(text, in_brackets ? "\\$" : "\\z");
        } else {
            if (*s == '[')
                in_brackets = true;
            else if (*s == ']')
                in_brackets = false;
            S_protect_char(text, *s);
        }
    }
    str_cat(text, "/");
    if (g.node != pattern_operand)
        return bool_value(g, text);
    return text;
}
