// The awk lexer: turns the program into tokens, one input line at a time,
// and records what the program uses in the translation state.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "awkgram.hpp"
#include "walk.h"

FILE *program_input;

static StrBuf *linestr;             // the current line with its newline
static const char *bufptr = "";     // next character to read
static int expectterm = 1;          // 1: an operand may start ("/" opens a pattern)
static int idtype;                  // TK_CALLNAME when "(" follows the name
static StrBuf *tokenbuf;            // names, numbers, string and pattern bodies
static bool close_brace_pending;    // "}" is due: every "}" follows a ";"
// Inside the list of a print or printf, an unparenthesised ">" is the
// redirection; everywhere else it compares.
static bool in_print;
static int print_parens;
static bool after_function;         // the name after "function" is the function's

void lex_init(FILE *input)
{
    program_input = input;
    linestr = str_new(80);
    tokenbuf = str_new(2048);
}

void yyerror(const char *message)
{
    fprintf(stderr, "%s in file %s at line %d\n", message, filename, line);
}

// Reads the next line; false (and the input closed) at end of input.
static bool S_next_line()
{
    str_set(linestr, "");
    bufptr = linestr->text;
    if (!program_input)
        return false;
    line++;
    if (str_gets(linestr, program_input)) {
        bufptr = linestr->text;
        return true;
    }
    if (ferror(program_input))
        Myfatal("Error reading awk script \"%s\": %s\n", filename, strerror(errno));
    if (program_input != stdin)
        fclose(program_input);
    program_input = nullptr;
    return false;
}

static int S_text_token(int token, const char *text, int len, int term)
{
    yylval = string(text, len);
    expectterm = term;
    return token;
}

static int S_token(int token, int term)
{
    expectterm = term;
    return token;
}

static bool S_is_white(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Keywords and built-in functions return their own token whatever follows.
struct Keyword {
    const char *word;
    int token;
    int node_type;  // for TK_FUNC1 and TK_FUNCN
};

static const Keyword keywords[] = {
    {"BEGIN", TK_BEGIN, 0},       {"END", TK_END, 0},
    {"break", TK_BREAK, 0},       {"continue", TK_CONTINUE, 0},
    {"do", TK_DO, 0},             {"delete", TK_DELETE, 0},
    {"else", TK_ELSE, 0},         {"for", TK_FOR, 0},
    {"function", TK_FUNCTION, 0}, {"getline", TK_GETLINE, 0},
    {"gsub", TK_GSUB, 0},         {"if", TK_IF, 0},
    {"in", TK_IN, 0},             {"index", TK_INDEX, 0},
    {"match", TK_MATCH, 0},       {"print", TK_PRINT, 0},
    {"printf", TK_PRINTF, 0},     {"return", TK_RETURN, 0},
    {"sub", TK_SUB, 0},           {"substr", TK_SUBSTR, 0},
    {"while", TK_WHILE, 0},       {"exit", TK_EXIT, 0},
    {"next", TK_NEXT, 0},         {"split", TK_SPLIT, 0},
    {"sprintf", TK_SPRINTF, 0},   {"atan2", TK_FUNCN, ATAN2},
    {"cos", TK_FUNC1, COS},       {"exp", TK_FUNC1, EXP},
    {"int", TK_FUNC1, INT},       {"length", TK_FUNC1, LENGTH},
    {"log", TK_FUNC1, LOG},       {"rand", TK_FUNC1, RAND},
    {"sin", TK_FUNC1, SIN},       {"sqrt", TK_FUNC1, SQRT},
    {"srand", TK_FUNC1, SRAND},   {"system", TK_FUNC1, SYSTEM},
    {"close", TK_FUNC1, CLOSE},   {"tolower", TK_FUNC1, TOLOWER},
    {"toupper", TK_FUNC1, TOUPPER}, {"strftime", TK_FUNCN, STRFTIME},
};

static int S_keyword(const Keyword &kw)
{
    int term = 1;
    switch (kw.token) {
    case TK_EXIT:
    case TK_NEXT:
        saw_line_op = 1;
        break;
    case TK_PRINT:
    case TK_PRINTF:
        in_print = true;
        print_parens = 0;
        break;
    case TK_FUNCTION:
        after_function = true;
        break;
    case TK_SPLIT:
        term = 0;
        break;
    case TK_SPRINTF:
        expectterm = 1;
        return old_awk ? TK_SPRINTF_OLD : TK_SPRINTF;
    case TK_FUNC1:
        if (kw.node_type == CLOSE)
            do_fancy_opens = 1;
        yylval = kw.node_type;
        break;
    case TK_FUNCN:
        yylval = kw.node_type;
        break;
    }
    expectterm = term;
    return kw.token;
}

// awk's special variables and the Quon variables they become.
struct SpecialVar {
    const char *word;
    const char *quon_name;
};

static const SpecialVar special_vars[] = {
    {"ARGV", "ARGV"}, {"FILENAME", "ARGV"}, {"ENVIRON", "ENV"}, {"FS", "FS"}, {"NF", "NF"},
    {"OFMT", "OFMT"}, {"CONVFMT", "CONVFMT"}, {"OFS", ","}, {"ORS", "\\"}, {"RS", "/"},
    {"SUBSEP", ";"},
};

// Words that are Quon's own; their first letter is made upper case.
static const char *const reserved_words[] = {
    "chdir", "chmod", "chop", "chown", "crypt", "die", "each", "elsif", "eof",
    "eq", "eval", "exec", "fh", "foreach", "fork", "format", "ge", "gmtime",
    "goto", "gt", "hex", "join", "keys", "kill", "last", "le", "link", "local",
    "locatime", "lt", "m", "ne", "oct", "open", "ord", "pop", "push", "redo",
    "rename", "reset", "s", "seek", "select", "shift", "sleep", "sort", "stat",
    "study", "symlink", "tell", "time", "times", "tr", "umask", "unless",
    "unlink", "unshift", "until", "utime", "values", "wait", "write", "x", "y",
};

// FS = "c" right at the first reference in BEGIN makes c the constant
// field separator.
static void S_look_for_const_FS(const char *s)
{
    while (S_is_white(*s))
        s++;
    if (*s++ != '=')
        return;
    while (S_is_white(*s))
        s++;
    // A blank is no one-character separator: it splits at runs of white
    // space.
    if (s[0] == '"' && s[1] && s[1] != ' ' && s[2] == '"')
        const_FS = s[1];
}

static void S_note_special(const char *word, const char *after)
{
    if (strcmp(word, "FS") == 0) {
        if (saw_FS++ == 0 && in_begin && after)
            S_look_for_const_FS(after);
    } else if (strcmp(word, "NF") == 0) {
        split_to_array = do_split = do_chop = 1;
    } else if (strcmp(word, "OFS") == 0) {
        saw_OFS = 1;
    } else if (strcmp(word, "ORS") == 0) {
        saw_ORS = 1;
    } else if (strcmp(word, "RS") == 0) {
        saw_RS = 1;
    } else if (strcmp(word, "OFMT") == 0) {
        saw_OFMT = 1;
    } else if (strcmp(word, "CONVFMT") == 0) {
        saw_CONVFMT = 1;
    }
}

// Quon refuses identifiers longer than 251 bytes: a longer awk name keeps
// its first bytes and gets the hash of the whole name, so that two long
// names stay apart.
constexpr size_t NAME_MAX_LEN = 200;

static int S_long_name(const char *word)
{
    size_t len = strlen(word);
    if (len <= NAME_MAX_LEN)
        return string(word, 0);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < len; i++)
        hash = (hash ^ static_cast<unsigned char>(word[i])) * 16777619u;
    char buf[NAME_MAX_LEN + 16];
    snprintf(buf, sizeof buf, "%.*s_%08x", static_cast<int>(NAME_MAX_LEN - 9), word, hash);
    return string(buf, 0);
}

static const SpecialVar *S_special(const char *word)
{
    for (const SpecialVar &sv : special_vars)
        if (strcmp(word, sv.word) == 0)
            return &sv;
    return nullptr;
}

// The Quon name of an awk name (special variables, reserved words) as a
// STRING node. `after` is the text after the word, for the FS look-ahead;
// null when the name is not a plain variable reference.
static int S_name_node(const char *word, const char *after)
{
    if (const SpecialVar *sv = S_special(word)) {
        S_note_special(word, after);
        return string(sv->quon_name, 0);
    }
    // "_" alone is Quon's own (the record, the arguments of a sub).
    if (strcmp(word, "_") == 0)
        return string("Tavo::_", 0);
    for (const char *reserved : reserved_words) {
        if (strcmp(word, reserved) == 0) {
            StrBuf *renamed = str_make(word);
            renamed->text[0] = static_cast<char>(toupper(static_cast<unsigned char>(word[0])));
            int node = string(renamed->text, 0);
            str_free(renamed);
            return node;
        }
    }
    return S_long_name(word);
}

static bool S_is_word_char(int c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

static int S_word()
{
    const char *start = bufptr;
    while (S_is_word_char(*bufptr))
        bufptr++;
    str_nset(tokenbuf, start, static_cast<int>(bufptr - start));
    const char *word = tokenbuf->text;
    idtype = *bufptr == '(' ? TK_CALLNAME : TK_NAME;
    for (const Keyword &kw : keywords)
        if (strcmp(word, kw.word) == 0)
            return S_keyword(kw);
    expectterm = 0;
    if (after_function) {
        after_function = false;
        idtype = TK_CALLNAME;
    }
    if (strcmp(word, "ARGV") == 0) {
        yylval = numary(string("ARGV", 0));
        return TK_NAME;
    }
    yylval = S_name_node(word, bufptr);
    return idtype;
}

// Numeric literal: digits, an optional fraction, an optional exponent.
static int S_scannum()
{
    str_set(tokenbuf, "");
    const char *s = bufptr;
    auto copy_digits = [&s]() {
        while (isdigit(static_cast<unsigned char>(*s)))
            str_ncat(tokenbuf, s++, 1);
    };
    copy_digits();
    if (*s == '.') {
        if (isdigit(static_cast<unsigned char>(s[1]))) {
            str_ncat(tokenbuf, s++, 1);
            copy_digits();
        } else {
            s++;
        }
    }
    // An exponent needs digits: 2e+e is 2 followed by e+e.
    const bool exp = *s == 'e' || *s == 'E';
    const bool sign = exp && (s[1] == '+' || s[1] == '-');
    if (exp && isdigit(static_cast<unsigned char>(s[sign ? 2 : 1]))) {
        str_ncat(tokenbuf, s++, 1);
        if (*s == '+' || *s == '-')
            str_ncat(tokenbuf, s++, 1);
        copy_digits();
    }
    bufptr = s;
    // awk numbers are decimal: leading zeros would make an octal number.
    const char *digits = tokenbuf->text;
    while (digits[0] == '0' && isdigit(static_cast<unsigned char>(digits[1])))
        digits++;
    yylval = string(digits, 0);
    expectterm = 0;
    return TK_NUMBER;
}

// Bracket expression of a pattern literal, from its "[" up to its "]".
static const char *S_scan_brackets(const char *s)
{
    str_ncat(tokenbuf, s++, 1);
    if (*s == '^')
        str_ncat(tokenbuf, s++, 1);
    // A "]" first in the list is a member, not the end.
    if (*s == ']')
        str_cat(tokenbuf, "\\]"), s++;
    for (; *s && *s != ']'; s++) {
        if (*s == '\\' && s[1]) {
            str_ncat(tokenbuf, s++, 2);
        } else if (*s == '/') {
            str_cat(tokenbuf, "\\/");
        } else if (*s == '-' && s[1] == ']') {
            str_cat(tokenbuf, "\\-");
        } else {
            str_ncat(tokenbuf, s, 1);
        }
    }
    if (!*s)
        Myfatal("Search pattern not terminated:\n%s", linestr->text);
    str_ncat(tokenbuf, s, 1);
    return s;
}

static int S_scanpat()
{
    const char *s = bufptr;
    if (*s != '/')
        Myfatal("Search pattern not found:\n%s", linestr->text);
    str_set(tokenbuf, "");
    for (s++; *s && *s != '/'; s++) {
        if (*s == '\\') {
            str_ncat(tokenbuf, s, 1);
            if (s[1] == '/' || s[1] == '\\' || s[1] == '[')
                str_ncat(tokenbuf, ++s, 1);
        } else if (*s == '[') {
            s = S_scan_brackets(s);
        } else {
            str_ncat(tokenbuf, s, 1);
        }
    }
    if (!*s)
        Myfatal("Search pattern not terminated:\n%s", linestr->text);
    bufptr = s + 1;
    return S_text_token(TK_REGEX, tokenbuf->text, tokenbuf->length, 1);
}

static int S_string_literal()
{
    const char *end = cpy2(tokenbuf, bufptr + 1, '"');
    if (*end != '"')
        Myfatal("String not terminated:\n%s", linestr->text);
    bufptr = end + 1;
    return S_text_token(TK_STRING, tokenbuf->text, tokenbuf->length, 0);
}

static int S_dollar()
{
    const char *s = bufptr + 1;
    if (s[0] == '0' && !isdigit(static_cast<unsigned char>(s[1]))) {
        bufptr = s + 1;
        do_chop = need_entire = 1;
        idtype = TK_NAME;
        return S_text_token(TK_NAME, "0", 1, 0);
    }
    if (isdigit(static_cast<unsigned char>(*s))) {
        const char *start = s;
        while (isdigit(static_cast<unsigned char>(*s)))
            s++;
        bufptr = s;
        int number = field_number(start);
        if (number > maxfld)
            maxfld = number;
        do_split = 1;
        return S_text_token(TK_FIELD, start, static_cast<int>(s - start), 0);
    }
    // A computed field number may be 0: the record, without its newline.
    do_split = split_to_array = do_chop = 1;
    if (S_is_word_char(*s)) {
        const char *start = s;
        while (S_is_word_char(*s))
            s++;
        bufptr = s;
        // A field named by a variable follows the same renaming as the
        // variable itself, so $OFS is the field whose number OFS holds.
        StrBuf *word = str_new(0);
        str_nset(word, start, static_cast<int>(s - start));
        yylval = S_name_node(word->text, nullptr);
        str_free(word);
        // A field is an operand, so a "/" after it divides ($NF / 2).
        expectterm = 0;
        return TK_NAMEFIELD;
    }
    bufptr = s;
    return S_token(TK_DOLLAR, 0);
}

// "}" yields ";" now and "}" at the next call; when only white space
// follows on the line, the rest of the line yields nothing.
static int S_close_brace()
{
    const char *s = bufptr + 1;
    while (S_is_white(*s))
        s++;
    bufptr = *s ? bufptr + 1 : s;
    close_brace_pending = true;
    return S_token(';', 1);
}

static int S_vertical_bar()
{
    if (bufptr[1] == '|') {
        bufptr += 2;
        return S_token(TK_OROR, 1);
    }
    bufptr++;
    while (*bufptr == ' ' || *bufptr == '\t')
        bufptr++;
    if (strncmp(bufptr, "getline", 7) == 0)
        return S_token(TK_PIPE_GETLINE, 1);
    return S_token('|', 1);
}

// Operators that may be followed by "=" to form an assignment operator.
static int S_arith_op(char c)
{
    if (bufptr[1] == '=') {
        bufptr += 2;
        if (c == '^')
            return S_text_token(TK_ASSIGNOP, "**=", 3, 1);
        char op[2] = {c, '='};
        return S_text_token(TK_ASSIGNOP, op, 2, 1);
    }
    bufptr++;
    return S_token(c, 1);
}

static int S_two_char(int token, int term)
{
    const char *text = bufptr;
    bufptr += 2;
    return S_text_token(token, text, 2, term);
}

static int S_operator(char c)
{
    char next = bufptr[1];
    switch (c) {
    case '+':
    case '-':
        if (next == c) {
            bufptr += 2;
            return S_token(c == '+' ? TK_INCR : TK_DECR, 1);
        }
        return S_arith_op(c);
    case '%':
    case '*':
    case '^':
        return S_arith_op(c);
    case '&':
        if (next == '&') {
            bufptr += 2;
            return S_token(TK_ANDAND, 1);
        }
        bufptr++;
        return S_token('&', 1);
    case '|':
        return S_vertical_bar();
    case '=':
        if (next == '=')
            return S_two_char(TK_RELOP, 1);
        bufptr++;
        return S_text_token(TK_ASSIGNOP, "=", 1, 1);
    case '!':
        if (next == '=')
            return S_two_char(TK_RELOP, 1);
        if (next == '~')
            return S_two_char(TK_MATCHOP, 1);
        bufptr++;
        return S_token(TK_NOT, 1);
    case '<':
        if (next == '=')
            return S_two_char(TK_RELOP, 1);
        bufptr++;
        return S_token('<', 1);
    case '>':
        if (next == '=')
            return S_two_char(TK_RELOP, 1);
        if (next == '>')
            return S_two_char(TK_APPEND, 1);
        bufptr++;
        if (!in_print || print_parens > 0)
            return S_text_token(TK_RELOP, ">", 1, 1);
        in_print = false;
        return S_token('>', 1);
    case '/':
        if (expectterm)
            return S_scanpat();
        if (next == '=')
            return S_two_char(TK_ASSIGNOP, 1);
        bufptr++;
        return S_token('/', 1);
    case '~':
        bufptr++;
        return S_text_token(TK_MATCHOP, "~", 1, 1);
    }
    return -1;
}

// Single characters that are tokens of their own, with expectterm after.
static int S_punctuation(char c)
{
    switch (c) {
    case ';':
        in_print = false;
        if (bufptr[1] == '\n') {
            bufptr += 2;
            return S_token(TK_SEMINEWLINE, 1);
        }
        bufptr++;
        return S_token(';', 1);
    case '(':
        print_parens++;
        bufptr++;
        return S_token(c, 1);
    case ',':
        bufptr++;
        return S_token(c, 1);
    case ')':
        print_parens--;
        bufptr++;
        return S_token(c, 0);
    case ':':
    case '?':
    case '[':
    case ']':
    case '{':
        bufptr++;
        return S_token(c, 0);
    case '}':
        in_print = false;
        return S_close_brace();
    }
    return -1;
}

static int S_line_break(char c)
{
    if (c == '\n') {
        in_print = false;
        bufptr++;
        return S_token(TK_NEWLINE, 1);
    }
    // A comment runs to the end of the line, newline included; a NUL byte
    // in it is dropped.
    const char *start = bufptr;
    const char *end = linestr->text + linestr->length;
    StrBuf *comment = str_new(0);
    for (const char *c = start; c < end; c++)
        if (*c)
            str_ncat(comment, c, 1);
    bufptr = end;
    if (!comment->length || comment->text[comment->length - 1] != '\n')
        str_cat(comment, "\n");
    int token = S_text_token(TK_COMMENT, str_text(comment), comment->length, 1);
    str_free(comment);
    return token;
}

// Characters that produce no token: reported (or a line continuation) and skipped.
static void S_skip_unrecognized(char c)
{
    if (c == '\\') {
        if (bufptr[1] == '\0' || bufptr[1] == '\n') {
            bufptr += strlen(bufptr);
            return;
        }
        yyerror("Ignoring spurious backslash");
    } else {
        fprintf(stderr, "Unrecognized character %c in file %s line %d--ignoring.\n", c,
                filename, line);
    }
    bufptr++;
}

static int S_dispatch(char c)
{
    unsigned char uc = static_cast<unsigned char>(c);
    if (c == '\n' || c == '#')
        return S_line_break(c);
    if (c == '$')
        return S_dollar();
    if (c == '"')
        return S_string_literal();
    if (c == '.' || isdigit(uc))
        return S_scannum();
    if ((uc < 128 && isalpha(uc)) || c == '_')
        return S_word();
    int token = S_punctuation(c);
    if (token < 0)
        token = S_operator(c);
    return token;
}

static int S_next_token()
{
    if (close_brace_pending) {
        close_brace_pending = false;
        return S_token('}', 1);
    }
    for (;;) {
        if (!*bufptr && !S_next_line())
            return 0;
        while (*bufptr == ' ' || *bufptr == '\t')
            bufptr++;
        if (!*bufptr)
            continue;
        char c = *bufptr;
        int token = S_dispatch(c);
        if (token >= 0)
            return token;
        S_skip_unrecognized(c);
    }
}

// Outside braces, anything but BEGIN, its block and line breaks starts
// the rest of the program: an FS assigned from then on is not the
// separator of the first record, so it is no constant (a program
// without BEGIN would otherwise never leave in_begin).
int yylex()
{
    static int depth;
    static bool after_begin;
    int token = S_next_token();
    if (depth == 0 && in_begin) {
        bool junk = token == TK_NEWLINE || token == TK_SEMINEWLINE || token == TK_COMMENT || token == ';';
        if (token == TK_BEGIN)
            after_begin = true;
        else if (!(junk || (token == '{' && after_begin)))
            in_begin = 0;
        if (token == '{')
            after_begin = false;
    }
    if (token == '{')
        depth++;
    else if (token == '}' && depth > 0)
        depth--;
    return token;
}
