// Generation of calls: awk's built-in functions (positions counted from 1
// become positions from 0; split, sub and gsub become Quon splits and
// substitutions; match also sets RSTART and RLENGTH) and user functions.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "walk.h"

constexpr int ARG_PREC = PREC_LIST + 1;

// A start that is a whole number of at least 1 maps onto Quon's substr;
// any other goes through the sub Substr, which keeps awk's clipping.
StrBuf *gen_substr(Gen &g)
{
    int start = opnd(g.node, 2);
    int length = opnd(g.node, 3);
    bool plain = node_type(start) == NUM && is_integer_sure(start) &&
                 atof(node_text(opnd(start, 1))) >= 1 &&
                 (node_len(g.node) < 3 || node_type(length) == NUM);
    StrBuf *text = str_make(plain ? "substr(" : "&Substr(");
    cat_val(text, g.level, opnd(g.node, 1), ARG_PREC);
    str_cat(text, plain ? ", (" : ", ");
    cat_val(text, g.level, start, ARG_PREC);
    if (plain)
        str_cat(text, ")-1");
    else
        need_substr_sub = 1;
    if (node_len(g.node) >= 3) {
        str_cat(text, ", ");
        cat_val(text, g.level, opnd(g.node, 3), ARG_PREC);
    }
    str_cat(text, ")");
    g.numeric = NUM_STR;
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
    str_take(text, walk_pattern(g.level, opnd(g.node, 2), PREC_MATCHOP + 1));
    // No match leaves RSTART 0 and RLENGTH -1. The offsets of the match
    // give both without naming the matched text, whose mention would make
    // every match of the script keep a copy of its subject.
    str_cat(text, " ? scalar($RLENGTH = $+[0] - $-[0], $RSTART = $-[0] + 1) :"
                  " scalar($RLENGTH = -1, $RSTART = 0)");
    g.prec = PREC_MATCHFN;
    g.numeric = NUM_SURE;
    return text;
}

StrBuf *gen_sprintf(Gen &g)
{
    StrBuf *text = str_make("sprintf(");
    str_take(text, printf_args(g.level, opnd(g.node, 1)));
    str_cat(text, ")");
    g.numeric = NUM_STR;
    return text;
}

// strftime([format [, time [, utc]]]), as mawk and gawk have it; the
// helper sub gives the defaults.
StrBuf *gen_strftime(Gen &g)
{
    need_strftime_sub = 1;
    StrBuf *text = str_make("&Strftime(");
    cat_val(text, g.level, opnd(g.node, 1), 0);
    str_cat(text, ")");
    g.numeric = NUM_STR;
    return text;
}

StrBuf *gen_rand(Gen &)
{
    return str_make("rand(1)");
}

// Whether a sub of this name is one the translation writes itself (the
// helpers and the getline subs) or one Quon treats specially.
static bool S_reserved_sub(const char *name, size_t len)
{
    static const char *const reserved[] = {
        "Pick", "Close", "Fsre", "Setfs", "Split", "Splithash", "Mod", "Modset", "Repl", "Cmp",
        "Substr", "Strftime", "Readrec", "INIT", "CHECK", "UNITCHECK", "DESTROY", "AUTOLOAD",
    };
    for (const char *r : reserved)
        if (strlen(r) == len && memcmp(r, name, len) == 0)
            return true;
    if (len > 7 && memcmp(name, "Getline", 7) == 0) {
        for (size_t i = 7; i < len; i++)
            if (name[i] < '0' || name[i] > '9')
                return false;
        return true;
    }
    return false;
}

// The sub name of an awk function: its own name, unless a reserved name
// shows through once trailing underscores are set aside; such a name gets
// one more underscore ("Mod" is written Mod_, "Mod_" Mod__), so that no two
// functions and no function and helper share a name.
void cat_user_sub_name(StrBuf *dst, StrBuf *name)
{
    const char *text = str_text(name);
    size_t len = strlen(text);
    size_t stem = len;
    while (stem > 0 && text[stem - 1] == '_')
        stem--;
    str_cat(dst, text);
    if (S_reserved_sub(text, stem))
        str_cat(dst, "_");
}

StrBuf *gen_userfun(Gen &g)
{
    StrBuf *name = walk_val(g.level, opnd(g.node, 1), 0);
    StrBuf *text = str_make("&");
    cat_user_sub_name(text, name);
    str_cat(text, "(");
    cat_val(text, g.level, opnd(g.node, 2), 0);
    str_cat(text, ")");
    str_cat(name, "(");
    StrBuf *result = hfetch(symtab, name->text);
    g.numeric = result && *str_text(result) ? atoi(str_text(result)) : NUM_NONE;
    str_free(name);
    return text;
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
    case TOLOWER: return "lc(";
    case TOUPPER: return "uc(";
    default: return "system('/bin/sh', '-c', ";
    }
}

// The names used as arrays anywhere: subscripted, deleted, tested with
// "in", split into or looped over ("@name" in symtab).
static void S_note_array(int name)
{
    StrBuf *key = str_make("@");
    str_cat(key, node_text(name));
    hstore(symtab, key->text, str_make("a"));
    str_free(key);
}

static int S_param(int params, const char *name);

// `def` is the function the node is in (0 outside any): its parameters
// are not the globals of the same names.
static void S_scan_arrays(int node, int def)
{
    int name = 0;
    switch (node_type(node)) {
    case 0: case STRING:
        return;
    case USERDEF:
        def = node;
        break;
    case VAR:
        if (node_len(node) >= 2)
            name = opnd(node, 1);
        break;
    case DELETE: case DEFINED: case STAR:
        name = opnd(node, 1);
        break;
    case SPLIT:
        name = opnd(node, 2);
        break;
    default:
        break;
    }
    if (name && !(def && S_param(opnd(def, 2), node_text(name))))
        S_note_array(name);
    for (int i = 1; i <= node_len(node); i++)
        S_scan_arrays(opnd(node, i), def);
}

void scan_array_names(int node)
{
    S_scan_arrays(node, 0);
}

int current_userdef;

// The parameter of the function being generated that has this name, or 0.
static int S_param(int params, const char *name)
{
    if (node_type(params) == COMMA) {
        int found = S_param(opnd(params, 1), name);
        return found ? found : S_param(opnd(params, 3), name);
    }
    if ((node_type(params) == VAR || node_type(params) == STAR) &&
        strcmp(node_text(opnd(params, 1)), name) == 0)
        return params;
    return 0;
}

bool is_scalar_param(const char *name)
{
    if (!current_userdef)
        return false;
    int param = S_param(opnd(current_userdef, 2), name);
    return param && node_type(param) != STAR;
}

// length of an array is its element count. In a function a parameter is an
// array when the function takes it by reference; a global array is one
// the program uses as an array somewhere.
static StrBuf *S_array_length(int operand)
{
    if (node_type(operand) != VAR || node_len(operand) != 1)
        return nullptr;
    const char *name = node_text(opnd(operand, 1));
    int param = current_userdef ? S_param(opnd(current_userdef, 2), name) : 0;
    if (param ? node_type(param) != STAR : !symtab_mark("@", name, "a"))
        return nullptr;
    StrBuf *key = str_make(name);
    str_cat(key, "[]");
    bool numeric_index = !param && symtab_numeric(key->text);
    str_free(key);
    StrBuf *text = str_make(numeric_index ? "scalar(@" : "scalar(keys %");
    str_cat(text, name);
    str_cat(text, ")");
    return text;
}

// system runs its command through the shell, as awk's does, and its value
// is the command's exit status.
StrBuf *gen_func1(Gen &g)
{
    int type = node_type(g.node);
    if (type == LENGTH) {
        StrBuf *count = S_array_length(opnd(g.node, 1));
        if (count) {
            g.numeric = NUM_SURE;
            return count;
        }
    }
    StrBuf *text = str_make(S_func1_head(type));
    int arg_numeric;
    StrBuf *arg = walk_val(g.level, opnd(g.node, 1), type == SYSTEM ? PREC_LIST + 1 : 0,
                           &arg_numeric);
    // srand() without a seed seeds from the clock, as awk's does.
    bool record = !str_len(arg) || strcmp(str_text(arg), "$_") == 0;
    if (str_len(arg) || type == SRAND)
        str_scat(text, arg);
    else
        str_cat(text, "$_");
    str_free(arg);
    str_cat(text, ")");
    // The length of a value never set is 0, not an empty value. The record
    // in the main loop is always set (it is the line read) unless the
    // program assigns it or a field, or reads with getline.
    bool record_set = record && in_main_loop && !lval_field && !record_may_unset;
    if (type == LENGTH && !(arg_numeric & NUM_STR) && !record_set) {
        StrBuf *counted = str_make("(");
        str_take(counted, text);
        str_cat(counted, " || 0)");
        text = counted;
    }
    g.numeric = type == TOLOWER || type == TOUPPER ? NUM_STR : NUM_SURE;
    if (type == SYSTEM && g.useval) {
        StrBuf *status = str_make("(");
        str_take(status, text);
        str_cat(status, " >> 8)");
        text = status;
    }
    return text;
}

// An extended pattern whose groups make no fields of their own when split
// uses it: every "(" outside a bracket expression opens a group that
// captures nothing.
static StrBuf *S_noncapturing(const char *body)
{
    StrBuf *out = str_make("");
    bool in_brackets = false;
    for (const char *s = body; *s; s++) {
        if (*s == '\\' && s[1]) {
            str_ncat(out, s++, 2);
            continue;
        }
        if (*s == '[' && !in_brackets) {
            in_brackets = true;
        } else if (*s == ']' && in_brackets) {
            in_brackets = false;
        } else if (*s == '(' && !in_brackets) {
            str_cat(out, "(?:");
            continue;
        }
        str_ncat(out, s, 1);
    }
    return out;
}

static bool S_is_split_meta(char c)
{
    return strchr("*+?.[]()|^$\\/", c) != nullptr;
}

// A one-character string separator becomes a pattern of that character; a
// longer literal or a pattern literal has its groups made non-capturing. A
// separator known only at run time goes through the sub Split.
static bool S_split_separator(Gen &g, StrBuf *text, const char **limit)
{
    int sep = opnd(g.node, 3);
    if (sep) {
        int type = node_type(sep);
        if (type != REGEX && !is_str_literal(sep))
            return false;
        if (type != REGEX && !*node_text(opnd(sep, 1))) {
            // An empty separator splits into characters.
            str_cat(text, "//");
            *limit = ")";
            return true;
        }
        StrBuf *s = walk_pattern(g.level, sep, ARG_PREC);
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
        } else if (strchr(node_text(opnd(sep, 1)), '(')) {
            int body = string(S_noncapturing(node_text(opnd(sep, 1)))->text, 0);
            str_take(text, walk_pattern(g.level, oper1(REGEX, body), ARG_PREC));
        } else if (type == REGEX) {
            str_scat(text, s);
        } else {
            str_take(text, walk_pattern(g.level, oper1(REGEX, opnd(sep, 1)), ARG_PREC));
        }
        str_free(s);
    } else if (const_FS) {
        cat_const_fs_pattern(text);
    } else if (saw_FS) {
        return false;
    } else {
        str_cat(text, "' '");
        *limit = ")";
    }
    return true;
}

// The elements: split(...) itself, or the sub Split for a separator known
// only at run time.
static StrBuf *S_split_elements(Gen &g)
{
    const char *limit = ", -1)";
    StrBuf *text = str_make("split(");
    if (!S_split_separator(g, text, &limit)) {
        need_split_sub = 1;
        str_set(text, "&Split(");
        if (opnd(g.node, 3))
            cat_val(text, g.level, opnd(g.node, 3), ARG_PREC);
        else
            str_cat(text, "$FS");
        limit = ")";
    }
    str_cat(text, ", ");
    cat_val(text, g.level, opnd(g.node, 1), ARG_PREC);
    str_cat(text, limit);
    return text;
}

// An array kept as a hash (one passed to functions) is filled by the sub
// Splithash.
StrBuf *gen_split(Gen &g)
{
    g.numeric = NUM_SURE;
    StrBuf *name = walk_val(g.level, opnd(g.node, 2), 0);
    StrBuf *key = str_make(name->text);
    str_cat(key, "[]");
    bool numeric_index = symtab_numeric(key->text);
    str_free(key);
    StrBuf *elements = S_split_elements(g);
    StrBuf *text;
    if (numeric_index) {
        text = str_make(g.useval ? "scalar(@" : "@");
        str_take(text, name);
        str_cat(text, " = ");
        str_take(text, elements);
        if (g.useval)
            str_cat(text, ")");
    } else {
        need_splithash_sub = 1;
        text = str_make("&Splithash(*");
        str_take(text, name);
        str_cat(text, ", ");
        str_take(text, elements);
        str_cat(text, ")");
    }
    return text;
}

// The text an awk string literal stands for, from the body the lexer
// delivered (which has a backslash before every "$").
static StrBuf *S_string_value(const char *body)
{
    StrBuf *value = str_make("");
    for (const char *s = body; *s; s++) {
        if (*s != '\\' || !s[1]) {
            str_ncat(value, s, 1);
            continue;
        }
        char c = *++s;
        const char *plain = strchr("ntrfbva", c);
        if (plain) {
            char ctl = "\n\t\r\f\b\v\a"[plain - "ntrfbva"];
            str_ncat(value, &ctl, 1);
        } else if (c >= '0' && c <= '7') {
            int code = 0;
            for (int i = 0; i < 3 && *s >= '0' && *s <= '7'; i++)
                code = code * 8 + (*s++ - '0');
            s--;
            char byte = static_cast<char>(code);
            str_ncat(value, &byte, 1);
        } else if (strchr("\"/\\$", c)) {
            str_ncat(value, &c, 1);
        } else {
            str_ncat(value, s - 1, 2);
        }
    }
    return value;
}

// A literal character of a replacement, written for a Quon substitution.
static void S_replacement_char(StrBuf *text, char c)
{
    char buf[8];
    if (c == '\n') {
        protect_cat(text, "\\n", 2);
    } else if (c == '\t') {
        protect_cat(text, "\\t", 2);
    } else if (static_cast<unsigned char>(c) < ' ' || c == 127) {
        snprintf(buf, sizeof buf, "\\x{%02x}", static_cast<unsigned char>(c));
        protect_cat(text, buf, static_cast<int>(strlen(buf)));
    } else if (strchr("\\$@/", c)) {
        char escaped[2] = {'\\', c};
        protect_cat(text, escaped, 2);
    } else {
        protect_cat(text, &c, 1);
    }
}

// A literal replacement: "&" is the matched text, "\&" an ampersand, "\\"
// one backslash, and every other character itself.
static void S_literal_replacement(StrBuf *text, const char *body)
{
    StrBuf *value = S_string_value(body);
    const char *v = value->text;
    for (int i = 0; i < value->length; i++) {
        if (v[i] == '\\' && (v[i + 1] == '&' || v[i + 1] == '\\'))
            S_replacement_char(text, v[++i]);
        else if (v[i] == '&')
            protect_cat(text, "$&", 2);
        else
            S_replacement_char(text, v[i]);
    }
    str_free(value);
}

static StrBuf *S_wrap_text(StrBuf *text, const char *open, const char *close)
{
    StrBuf *wrapped = str_make(open);
    str_take(wrapped, text);
    str_cat(wrapped, close);
    return wrapped;
}

// Pieces of a substitution, in the order they are written.
struct Subst {
    StrBuf *prefix;       // evaluation of a computed replacement
    StrBuf *target;       // "$x =~ s" or "s"
    StrBuf *replacement;
    const char *suffix;
};

// A field whose number has side effects: the number is evaluated once, into
// $Tavo::f, and `field` names the field through it. A number may hold a
// substitution of its own, which is done before $Tavo::f is set.
static StrBuf *S_subst_field_once(Gen &g, int target, StrBuf **field)
{
    int number = opnd(target, 1);
    if (node_type(number) == PAREN)
        number = opnd(number, 1);
    StrBuf *t = str_make("($Tavo::s = $Fld[$Tavo::f = (");
    cat_val(t, g.level, number, 0);
    str_cat(t, ")-1])");
    *field = str_make("$Fld[$Tavo::f]");
    return t;
}

// The target: "$x =~ s", or "s" for the record. A field is substituted in
// a copy, `field` holds its text, so that a field that does not match is
// neither created nor changed.
static void S_subst_target(Gen &g, Subst &s, int target, StrBuf **field)
{
    *field = nullptr;
    if (target && node_type(target) == VFLD && !is_pure(opnd(target, 1))) {
        s.target = S_subst_field_once(g, target, field);
        str_cat(s.target, " =~ s");
        return;
    }
    StrBuf *t = target ? walk_lvalue(g.level, target, PREC_MATCHOP + 1) : str_make("");
    if (target && strcmp(t->text, "$_") != 0) {
        Change change = target_change(target);
        if (change == CHANGE_FIELD || change == CHANGE_EITHER) {
            *field = t;
            t = str_make("($Tavo::s = ");
            str_scat(t, *field);
            str_cat(t, ")");
        }
        str_cat(t, " =~ s");
    } else {
        str_set(t, "s");
    }
    s.target = t;
}

// A computed replacement is evaluated once into $s_; the sub Repl expands
// it for each match.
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
    need_repl_sub = 1;
    str_cat(s.prefix, "$s_ = ");
    cat_val(s.prefix, g.level, repl, PREC_ASSIGN);
    str_cat(s.prefix, ", ");
    str_cat(s.replacement, "&Repl($s_)");
    s.suffix = global ? "/ge" : "/e";
}

// After a substitution that replaced something: a field is stored back and
// the record rebuilt, or the record is split again.
static StrBuf *S_subst_redo(Gen &g, int target, StrBuf *field)
{
    StrBuf *redo = str_make("(");
    if (field) {
        str_scat(redo, field);
        str_cat(redo, " = $Tavo::s, ");
    }
    cat_redo(redo, g, target);
    str_cat(redo, ")");
    return redo;
}

// Whether an extended pattern can match the empty string: some
// alternative is made of anchors and of parts that may be left out.
static bool S_empty_alternatives(const char **text);

static const char *S_skip_bracket(const char *s)
{
    s++;
    if (*s == '^')
        s++;
    if (*s == ']')
        s++;
    while (*s && *s != ']') {
        if (s[0] == '[' && (s[1] == ':' || s[1] == '.' || s[1] == '=')) {
            const char *close = strstr(s + 2, "]");
            s = close ? close + 1 : s + strlen(s);
        } else {
            s++;
        }
    }
    return *s ? s + 1 : s;
}

static bool S_empty_sequence(const char **text)
{
    const char *s = *text;
    bool empty = true;
    while (*s && *s != '|' && *s != ')') {
        bool atom_empty = false;
        if (*s == '^' || *s == '$') {
            atom_empty = true;
            s++;
        } else if (*s == '(') {
            s++;
            atom_empty = S_empty_alternatives(&s);
            if (*s == ')')
                s++;
        } else if (*s == '[') {
            s = S_skip_bracket(s);
        } else {
            s += s[0] == '\\' && s[1] ? 2 : 1;
        }
        if (*s == '*' || *s == '?' || (s[0] == '{' && s[1] == '0'))
            atom_empty = true;
        while (*s == '*' || *s == '+' || *s == '?' || *s == '{') {
            if (*s == '{') {
                const char *close = strchr(s, '}');
                s = close ? close + 1 : s + 1;
            } else {
                s++;
            }
        }
        empty = empty && atom_empty;
    }
    *text = s;
    return empty;
}

static bool S_empty_alternatives(const char **text)
{
    bool empty = S_empty_sequence(text);
    while (**text == '|') {
        ++*text;
        empty = S_empty_sequence(text) || empty;
    }
    return empty;
}

// awk's gsub never replaces an empty match right where the previous match
// ended; Quon's substitution does. The pattern for it matches as before
// away from the previous end (\G) and at the start, and only a non-empty
// text at the previous end.
static int S_gsub_pattern(int pattern)
{
    const char *body = node_text(opnd(pattern, 1));
    const char *scan = body;
    if (!S_empty_alternatives(&scan))
        return pattern;
    StrBuf *text = str_make("(?:(?!\\G)|\\A)(?:");
    str_cat(text, body);
    str_cat(text, ")|(?:");
    str_cat(text, body);
    str_cat(text, ")(?!\\G)");
    int node = oper1(REGEX, string(text->text, 0));
    str_free(text);
    return node;
}

StrBuf *gen_subst(Gen &g)
{
    Subst s{};
    int target = opnd(g.node, 3);
    StrBuf *field;
    S_subst_target(g, s, target, &field);
    S_subst_replacement(g, s);
    if (!target)
        target = oper1(VAR, string("0", 0));
    int pattern = opnd(g.node, 1);
    int type = node_type(pattern);
    if (type == REGEX && node_type(g.node) == GSUB)
        pattern = S_gsub_pattern(pattern);
    StrBuf *p = walk_pattern(g.level, pattern, 0);
    // Expressions before the substitution make a list, whose value is its
    // last element.
    StrBuf *list = str_make("");
    StrBuf *subst = str_make("");
    if (type == REGEX) {
        str_scat(list, s.prefix);
        str_scat(subst, s.target);
        str_scat(subst, p);
    } else if ((type == FLD && !split_to_array) || (type == VAR && node_len(pattern) == 1)) {
        str_scat(list, s.prefix);
        str_scat(subst, s.target);
        str_cat(subst, "/");
        str_scat(subst, p);
        str_cat(subst, "/");
    } else {
        str_cat(list, "$s = ");
        str_scat(list, p);
        str_cat(list, ", ");
        str_scat(list, s.prefix);
        str_scat(subst, s.target);
        str_cat(subst, "/$s/");
    }
    str_scat(subst, s.replacement);
    str_cat(subst, s.suffix);
    for (StrBuf *piece : {s.prefix, s.target, s.replacement, p})
        str_free(piece);
    g.numeric = NUM_SURE;
    bool changes = target_change(target) != CHANGE_NONE;
    bool scalar = g.useval && (str_len(list) || changes);
    StrBuf *text = str_make(scalar ? "scalar(" : "");
    str_take(text, list);
    if (changes) {
        if (g.useval)
            subst = S_wrap_text(subst, "($Tavo::c = ", ")");
        str_take(text, subst);
        str_cat(text, " && ");
        str_take(text, S_subst_redo(g, target, field));
        if (g.useval)
            str_cat(text, ", $Tavo::c");
    } else {
        str_take(text, subst);
    }
    if (field)
        str_free(field);
    if (!g.useval)
        return text;
    // The value is the count alone, 0 when nothing was replaced.
    if (scalar)
        str_cat(text, ")");
    if (!g.boolean)
        text = S_wrap_text(text, "(", " || 0)");
    return text;
}
