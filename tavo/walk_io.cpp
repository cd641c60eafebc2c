// Generation of print and printf with their redirections, of the getline
// forms and of close. Either every file is a string literal and gets its own
// handle opened at the top of the script ("plain opens"), or files are
// opened on first use by the sub Pick ("fancy opens").
#include <cstring>
#include <vector>

#include "walk.h"

// The handle for a file or command: letters upper-cased, digits kept, any
// other character "_"; "_FH" is added when no "_" came out.
static StrBuf *S_handle_name(const char *name)
{
    StrBuf *handle = str_make("");
    bool underscore = false;
    for (const char *s = name; *s; s++) {
        char c = static_cast<char>(unprotect(*s));
        if (*s == RAW_BYTE) {
            if (s[1])
                s++;
            c = '_';
        }
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9'))
            c = '_';
        underscore |= c == '_';
        str_ncat(handle, &c, 1);
    }
    if (!underscore)
        str_cat(handle, "_FH");
    return handle;
}

// A generated string literal: its quote and its body between the quotes.
struct Literal {
    char quote;
    StrBuf *body;
    StrBuf *handle;
};

static Literal S_literal(StrBuf *file)
{
    const char *text = str_text(file);
    int len = file->length;
    Literal lit{text[0], str_new(0), nullptr};
    str_nset(lit.body, len >= 2 ? text + 1 : "", len >= 2 ? len - 2 : 0);
    lit.handle = S_handle_name(lit.body->text);
    return lit;
}

static void S_free_literal(Literal &lit)
{
    str_free(lit.body);
    str_free(lit.handle);
}

// The failure message names the file; a double-quoted name is joined to the
// single-quoted message.
static void S_open_failure(StrBuf *text, const char *start, const Literal &lit)
{
    str_cat(text, start);
    if (lit.quote == '"') {
        str_cat(text, "'.\"");
        str_scat(text, lit.body);
        str_cat(text, "\".'");
    } else {
        str_scat(text, lit.body);
    }
    str_cat(text, "\".'");
}

// Two files whose names make the same handle get handles of their own: the
// table maps "handle" to the file it writes.
static void S_own_handle(Literal &lit)
{
    StrBuf *base = str_make(lit.handle->text);
    for (int n = 2;; n++) {
        StrBuf *file = hfetch(symtab, lit.handle->text);
        if (!file) {
            hstore(symtab, lit.handle->text, str_make(lit.body->text));
            break;
        }
        if (strcmp(str_text(file), lit.body->text) == 0)
            break;
        char suffix[16];
        snprintf(suffix, sizeof suffix, "_%d", n);
        str_sset(lit.handle, base);
        str_cat(lit.handle, suffix);
    }
    str_free(base);
}

// A file or command named by a literal is opened when it is first written,
// as in awk: a file the program never writes is left as it is.
static StrBuf *S_output_open(Literal &lit, const char *redir, int level)
{
    S_own_handle(lit);
    StrBuf *text = str_make("open(");
    str_scat(text, lit.handle);
    bool pipe = strcmp(redir, "|") == 0;
    str_cat(text, pipe ? ", '|-', " : strcmp(redir, ">>") == 0 ? ", '>>', " : ", '>', ");
    str_ncat(text, &lit.quote, 1);
    str_scat(text, lit.body);
    str_ncat(text, &lit.quote, 1);
    S_open_failure(text, pipe ? ") || die 'Cannot pipe to \"" : ") || die 'Cannot create file \"",
                   lit);
    str_cat(text, "\n");
    tab(text, level + 1);
    str_cat(text, "unless $Tavo::opened{'");
    str_scat(text, lit.handle);
    str_cat(text, "'}++;\n");
    return text;
}

// printf and sprintf: a %c whose argument is not surely a number prints the
// first character of a string (and the character of a number's code).
struct FormatArgs {
    std::vector<int> nodes;  // the format, then the arguments
    std::vector<int> junk;   // the newlines before each argument
};

static void S_flatten_list(int node, FormatArgs &args, int junk)
{
    if (node_type(node) == COMMA) {
        S_flatten_list(opnd(node, 1), args, junk);
        S_flatten_list(opnd(node, 3), args, opnd(node, 2));
        return;
    }
    args.nodes.push_back(node);
    args.junk.push_back(junk);
}

// What a literal format's conversions need of their arguments (numbered
// from 1): a %c takes a character, a %s text.
struct Conversions {
    std::vector<bool> is_char, is_text;
};

// Scans `body` for the conversions that take each argument; with
// `to_string`, returns the body with the %c of each marked argument made %s.
// The grouping flag "'" is dropped: Quon's formatting does not know it and
// in the C locale it changes nothing.
static StrBuf *S_conversions(const char *body, Conversions &conv, int count,
                             const std::vector<bool> *to_string)
{
    StrBuf *out = str_make("");
    int arg = 1;
    for (const char *s = body; *s; s++) {
        str_ncat(out, s, 1);
        if (*s != '%')
            continue;
        if (s[1] == '%') {
            str_ncat(out, ++s, 1);
            continue;
        }
        while (s[1] && strchr("-+ #0123456789.*'", s[1])) {
            if (s[1] == '*')
                arg++;
            if (s[1] == '\'')
                s++;
            else
                str_ncat(out, ++s, 1);
        }
        if (!s[1])
            break;
        s++;
        bool is_c = *s == 'c' && arg < count;
        if (!to_string && arg < count) {
            conv.is_char[arg] = is_c;
            conv.is_text[arg] = *s == 's';
        }
        str_ncat(out, is_c && to_string && (*to_string)[arg] ? "s" : s, 1);
        arg++;
    }
    return out;
}

StrBuf *printf_args(int level, int list)
{
    FormatArgs args;
    if (list)
        S_flatten_list(list, args, 0);
    int count = static_cast<int>(args.nodes.size());
    Conversions conv{std::vector<bool>(count), std::vector<bool>(count)};
    std::vector<bool> to_string(count);
    int format = count ? args.nodes[0] : 0;
    if (is_str_literal(format))
        str_free(S_conversions(node_text(opnd(format, 1)), conv, count, nullptr));
    std::vector<StrBuf *> items(count);
    for (int i = 1; i < count; i++) {
        int numeric;
        // A number printed with %s is turned into text as in a
        // concatenation, through CONVFMT.
        bool changed = later_changes(args.nodes[i], args.nodes.data() + i + 1, count - i - 1);
        if (conv.is_text[i]) {
            items[i] = walk_as_text(level, args.nodes[i], PREC_LIST + 1, "$CONVFMT");
            if (changed)
                items[i] = copy_operand(items[i], COPY_TEXT);
            continue;
        }
        items[i] = walk_val(level, args.nodes[i], PREC_LIST + 1, &numeric);
        if (changed)
            items[i] = copy_operand(items[i], COPY_VALUE);
        if (!conv.is_char[i] || (numeric & NUM_SURE))
            continue;
        to_string[i] = true;
        // A string for sure gives its first character; a value that looks
        // like a number (a field, say) gives the character of that code.
        if (!(numeric & NUM_STR))
            need_looks_like_number = 1;
        StrBuf *one = str_make(numeric & NUM_STR ? "substr(" : "(looks_like_number($Tavo::n = ");
        str_take(one, items[i]);
        str_cat(one, numeric & NUM_STR ? ", 0, 1)"
                                       : ") ? chr($Tavo::n) : substr($Tavo::n, 0, 1))");
        items[i] = one;
    }
    if (is_str_literal(format)) {
        StrBuf *body = S_conversions(node_text(opnd(format, 1)), conv, count, &to_string);
        if (strcmp(body->text, node_text(opnd(format, 1))) != 0)
            format = oper1(STR, string(body->text, 0));
        str_free(body);
    }
    StrBuf *text = count ? walk_val(level, format, PREC_LIST + 1) : str_make("");
    for (int i = 1; i < count; i++) {
        str_cat(text, ", ");
        cat_val(text, level, args.junk[i], 0);
        str_take(text, items[i]);
    }
    return text;
}

// print: numbers are written through OFMT. An item that a later item (in
// `after`) may change is copied first.
static StrBuf *S_print_item(int level, int item, const std::vector<int> &after)
{
    StrBuf *text = walk_as_text(level, item, PREC_LIST + 1, "$OFMT");
    if (later_changes(item, after.data(), static_cast<int>(after.size())))
        text = copy_operand(text, COPY_TEXT);
    return text;
}

static StrBuf *S_print_list(int level, int list, const std::vector<int> &after = {})
{
    if (node_type(list) != COMMA)
        return S_print_item(level, list, after);
    std::vector<int> after_left = after;
    after_left.push_back(opnd(list, 3));
    StrBuf *text = S_print_list(level, opnd(list, 1), after_left);
    str_cat(text, ", ");
    cat_val(text, level, opnd(list, 2), 0);
    str_take(text, S_print_item(level, opnd(list, 3), after));
    return text;
}

static void S_print_args(StrBuf *text, StrBuf *args)
{
    if (str_len(args)) {
        str_cat(text, " ");
        // Parentheses first would read as print's own argument list.
        bool wrap = !saw_fh && args->text[0] == '(';
        if (wrap)
            str_cat(text, "(");
        str_scat(text, args);
        if (wrap)
            str_cat(text, ")");
    } else {
        str_cat(text, " $_");
    }
}

// Where a print goes: under fancy opens the file is opened through Pick
// first and the print is wrapped; under plain opens the handle of the
// literal file is named and its open statement collected.
struct PrintTarget {
    StrBuf *handle;
    const char *open_wrap;
    const char *close_wrap;
};

static PrintTarget S_print_target(StrBuf *text, int level, int node)
{
    PrintTarget target{str_make(""), "", ""};
    if (node_len(node) != 3)
        return target;
    StrBuf *redir = walk_val(level, opnd(node, 2), 0);
    StrBuf *file = walk_val(level, opnd(node, 3), 0);
    if (do_fancy_opens) {
        str_cat(text, "&Pick('");
        str_scat(text, redir);
        str_cat(text, "', ");
        str_scat(text, file);
        str_cat(text, ") &&\n");
        tab(text, level + 1);
        str_set(target.handle, "$fh");
        target.open_wrap = "(";
        target.close_wrap = ")";
    } else {
        Literal lit = S_literal(file);
        // The standard streams are written directly: opening them again
        // would start the output afresh.
        StrBuf *name = restore_text(lit.body->text);
        const char *body = name->text;
        if (strcmp(body, "/dev/stdout") == 0 || strcmp(body, "-") == 0) {
            str_set(target.handle, "STDOUT");
        } else if (strcmp(body, "/dev/stderr") == 0) {
            str_set(target.handle, "STDERR");
        } else {
            str_take(text, S_output_open(lit, str_text(redir), level));
            tab(text, level);
            str_sset(target.handle, lit.handle);
        }
        str_free(name);
        S_free_literal(lit);
    }
    str_free(redir);
    str_free(file);
    return target;
}

StrBuf *gen_print(Gen &g)
{
    StrBuf *text = str_make("");
    PrintTarget target = S_print_target(text, g.level, g.node);
    str_cat(text, target.open_wrap);
    str_cat(text, node_type(g.node) == PRINT ? "print" : "printf");
    saw_fh = 0;
    if (str_len(target.handle)) {
        str_cat(text, " ");
        str_scat(text, target.handle);
        saw_fh = 1;
    }
    str_free(target.handle);
    StrBuf *args = node_type(g.node) == PRINT ? S_print_list(g.level, opnd(g.node, 1))
                                              : printf_args(g.level, opnd(g.node, 1));
    S_print_args(text, args);
    str_free(args);
    str_cat(text, target.close_wrap);
    return text;
}

// The arguments of Getline2 and Getline3 after the target: the file or
// command, and '|' for a command.
static StrBuf *S_getline_source(int level, int node)
{
    StrBuf *redir = walk_val(level, opnd(node, 2), 0);
    StrBuf *arg = walk_val(level, opnd(node, 3), PREC_LIST + 1);
    if (strcmp(str_text(redir), "|") == 0)
        str_cat(arg, ", '|'");
    str_free(redir);
    return arg;
}

// A target whose change must be followed by more work (a field, NF, the
// record) is given the line through a variable of the translator's own.
static bool S_needs_plain_target(int target)
{
    const char *base;
    int offset;
    return target_change(target) != CHANGE_NONE || is_count_var(target, &base, &offset);
}

StrBuf *gen_getline(Gen &g)
{
    int count = node_len(g.node);
    int target = opnd(g.node, 1);
    int number = (target ? 1 : 0) | (count == 3 ? 2 : 0);
    saw_getline |= 1 << number;
    g.numeric = NUM_SURE;
    bool indirect = target && S_needs_plain_target(target);
    char call[32];
    snprintf(call, sizeof call, "&Getline%d(", number);
    StrBuf *text = str_make(call);
    if (indirect)
        str_cat(text, "$Tavo::v");
    else if (target)
        str_take(text, walk_lvalue(g.level, target, 0));
    if (count == 3) {
        if (target)
            str_cat(text, ", ");
        str_take(text, S_getline_source(g.level, g.node));
    }
    str_cat(text, ")");
    if (!indirect)
        return text;
    int value = oper1(VAR, string("Tavo::v", 0));
    int assign = oper3(ASSIGN, string("=", 0), target, value);
    StrBuf *done = str_make(g.useval ? "scalar(($Tavo::g = " : "");
    str_take(done, text);
    str_cat(done, g.useval ? ") > 0 && " : " > 0 && ");
    cat_val(done, g.level, assign, PREC_ANDAND + 1);
    if (g.useval)
        str_cat(done, ", $Tavo::g)");
    return done;
}

StrBuf *gen_close(Gen &g)
{
    StrBuf *file = walk_val(g.level, opnd(g.node, 1), 0);
    // Text read ahead of a file is dropped with it by the sub.
    if (g.useval || rs_pattern) {
        need_close_sub = 1;
        StrBuf *text = str_make("&Close(");
        str_take(text, file);
        str_cat(text, ")");
        g.numeric = NUM_SURE;
        return text;
    }
    StrBuf *text = str_make("delete $opened{");
    str_scat(text, file);
    str_cat(text, "} && close('Tavo::fh::' . ");
    str_free(file);
    cat_val(text, g.level, opnd(g.node, 1), PREC_CONCAT + 1);
    str_cat(text, ")");
    return text;
}
