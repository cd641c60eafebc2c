// Generation of print and printf with their redirections, of the getline
// forms and of close. Either every file is a string literal and gets its own
// handle opened at the top of the script ("plain opens"), or files are
// opened on first use by the sub Pick ("fancy opens").
#include <cstring>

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
static void S_open_failure(const char *start, const Literal &lit)
{
    str_cat(opens, start);
    if (lit.quote == '"') {
        str_cat(opens, "'.\"");
        str_scat(opens, lit.body);
        str_cat(opens, "\".'");
    } else {
        str_scat(opens, lit.body);
    }
    str_cat(opens, "\".';\n");
}

static bool S_already_open(const Literal &lit)
{
    return hfetch(symtab, lit.handle->text) != nullptr;
}

static void S_mark_open(const Literal &lit)
{
    hstore(symtab, lit.handle->text, str_make("x"));
}

static void S_output_open(const Literal &lit, const char *redir)
{
    if (S_already_open(lit))
        return;
    str_cat(opens, "open(");
    str_scat(opens, lit.handle);
    str_cat(opens, ", ");
    str_ncat(opens, &lit.quote, 1);
    str_cat(opens, redir);
    str_scat(opens, lit.body);
    str_ncat(opens, &lit.quote, 1);
    bool pipe = strcmp(redir, "|") == 0;
    S_open_failure(pipe ? ") || die 'Cannot pipe to \"" : ") || die 'Cannot create file \"", lit);
    S_mark_open(lit);
}

static void S_input_open(const Literal &lit, bool pipe)
{
    if (S_already_open(lit))
        return;
    do_opens = 1;
    str_cat(opens, "open(");
    str_scat(opens, lit.handle);
    str_cat(opens, ", ");
    str_ncat(opens, &lit.quote, 1);
    str_scat(opens, lit.body);
    if (pipe)
        str_cat(opens, "|");
    str_ncat(opens, &lit.quote, 1);
    S_open_failure(pipe ? ") || die 'Cannot pipe from \"" : ") || die 'Cannot open file \"", lit);
    S_mark_open(lit);
}

// The record rebuilt from its fields, for a print without arguments after
// a field was assigned.
static void S_print_fields(StrBuf *text)
{
    if (split_to_array) {
        str_cat(text, "join(");
        str_cat(text, ofs_text());
        str_cat(text, ",@Fld)");
        return;
    }
    for (int i = 1; i <= maxfld; i++) {
        cat_field(text, i);
        if (i < maxfld)
            str_cat(text, ", ");
    }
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
    } else if (lval_field) {
        str_cat(text, " ");
        S_print_fields(text);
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
        S_output_open(lit, str_text(redir));
        str_sset(target.handle, lit.handle);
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
    StrBuf *args = walk_val(g.level, opnd(g.node, 1), 0);
    S_print_args(text, args);
    str_free(args);
    str_cat(text, target.close_wrap);
    return text;
}

// The argument of Getline2 and Getline3: the handle under plain opens, the
// file expression under fancy opens, and '|' for a command.
static StrBuf *S_getline_source(int level, int node)
{
    StrBuf *redir = walk_val(level, opnd(node, 2), 0);
    StrBuf *file = walk_val(level, opnd(node, 3), 0);
    bool pipe = strcmp(str_text(redir), "|") == 0;
    StrBuf *arg = str_make("");
    if (do_fancy_opens) {
        str_scat(arg, file);
    } else {
        Literal lit = S_literal(file);
        S_input_open(lit, pipe);
        str_cat(arg, "'");
        str_scat(arg, lit.handle);
        str_cat(arg, "'");
        S_free_literal(lit);
    }
    if (pipe)
        str_cat(arg, ", '|'");
    str_free(redir);
    str_free(file);
    return arg;
}

StrBuf *gen_getline(Gen &g)
{
    int count = node_len(g.node);
    int target = opnd(g.node, 1);
    int number = (target ? 1 : 0) | (count == 3 ? 2 : 0);
    StrBuf *text = str_make(g.useval ? "(" : "");
    if (target)
        cat_val(text, g.level, target, 0);
    else
        str_cat(text, "$_");
    StrBuf *arg = count == 3 ? S_getline_source(g.level, g.node) : str_make("");
    char call[32];
    snprintf(call, sizeof call, " = &Getline%d(", number);
    str_cat(text, call);
    str_take(text, arg);
    str_cat(text, ")");
    if (g.useval)
        str_cat(text, ",$getline_ok)");
    saw_getline |= 1 << number;
    return text;
}

StrBuf *gen_close(Gen &g)
{
    StrBuf *file = walk_val(g.level, opnd(g.node, 1), 0);
    StrBuf *text = str_make("delete $opened{");
    str_scat(text, file);
    str_cat(text, "} && close(");
    str_take(text, file);
    str_cat(text, ")");
    return text;
}
