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

// Inside the brackets "^" would negate the class and "/" would end the
// pattern, so they (and a backslash) are escaped.
void cat_const_fs_pattern(StrBuf *str)
{
    str_cat(str, "/[");
    if (strchr("^/\\", const_FS))
        str_cat(str, "\\");
    str_ncat(str, &const_FS, 1);
    str_cat(str, "\\n]/");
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
    case UMINUS: case CNOT: case PNOT: return gen_unary(g);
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
    case SRAND: case SYSTEM:
        return gen_func1(g);
    case SPLIT: return gen_split(g);
    case SUB: case GSUB: return gen_subst(g);
    default: return gen_generic(g);
    }
}

StrBuf *walk(int useval, int level, int node, int *numeric, int minprec)
{
    Gen g{useval, level, node, NUM_NONE, PREC_ATOM};
    StrBuf *text = node ? S_dispatch(g) : str_make("");
    *numeric = g.numeric;
    if (useval && g.prec < minprec) {
        StrBuf *wrapped = str_make("(");
        str_take(wrapped, text);
        str_cat(wrapped, ")");
        text = wrapped;
    }
    return text;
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
    if (do_split && need_entire && !absmaxfld)
        split_to_array = 1;
    if (fswitch && !const_FS)
        const_FS = fswitch;
    if (saw_FS > 1 || saw_RS)
        const_FS = 0;
    if (saw_ORS && need_entire)
        do_chop = 1;
}

static bool S_is_regex_meta(char c)
{
    return c && strchr("*+?.[]()|^$\\", c);
}

static void S_preamble(StrBuf *w)
{
    if (fswitch) {
        str_cat(w, "$FS = '");
        // A quote would end the quoted separator.
        if (S_is_regex_meta(fswitch) || fswitch == '\'')
            str_cat(w, "\\");
        str_ncat(w, &fswitch, 1);
        str_cat(w, "';\t\t# field separator from -F switch\n");
    } else if (saw_FS && !const_FS) {
        str_cat(w, "$FS = ' ';\t\t# set field separator\n");
    }
    if (saw_OFS)
        str_cat(w, "$, = ' ';\t\t# set output field separator\n");
    if (saw_ORS)
        str_cat(w, "$\\ = \"\\n\";\t\t# set output record separator\n");
}

void emit_split(StrBuf *str, int level)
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
        str_cat(str, ", $_, -1);\n");
    } else if (saw_FS) {
        str_cat(str, " = split($FS, $_, -1);\n");
    } else {
        // Splitting at white space never yields an empty field in awk; a
        // limit would keep one after trailing blanks.
        str_cat(str, " = split(' ', $_);\n");
    }
    tab(str, level);
}

static const char chomp_line[] = "chomp;\t# strip record separator\n";

static void S_main_loop(StrBuf *w, StrBuf *hunks, int level)
{
    if (saw_line_op)
        str_cat(w, "line: ");
    str_cat(w, "while (<>) {\n");
    tab(w, level + 1);
    if (saw_FS && !const_FS)
        do_chop = 1;
    if (do_chop) {
        str_cat(w, chomp_line);
        tab(w, level + 1);
    }
    if (do_split)
        emit_split(w, level + 1);
    str_scat(w, hunks);
    fixtab(w, level);
    str_cat(w, "}\n");
    if (saw_FNR)
        str_cat(w, "continue {\n    $FNRbase = $. if eof;\n}\n");
}

// Getline sub number `i`: bit 0 set, the line goes into a variable (so $_
// is local); bit 1 set, it comes from a named file or command.
static void S_getline_sub(StrBuf *w, int i, int level)
{
    char head[32];
    snprintf(head, sizeof head, "\nsub Getline%d {\n", i);
    str_cat(w, head);
    if (i & 2) {
        str_cat(w, do_fancy_opens ? "    &Pick('',@_);\n" : "    ($fh) = @_;\n");
        if (i & 1)
            str_cat(w, "    local($_);\n");
        str_cat(w, "    if ($getline_ok = (($_ = <$fh>) ne ''))");
    } else {
        if (saw_FNR)
            str_cat(w, "    $FNRbase = $. if eof;\n");
        if (i & 1)
            str_cat(w, "    local($_);\n");
        str_cat(w, "    if ($getline_ok = (($_ = <>) ne ''))");
    }
    str_cat(w, " {\n");
    tab(w, level + 2);
    bool split_here = do_split && !(i & 1);
    // A line read into a variable never keeps its separator.
    if (do_chop || (i & 1)) {
        str_cat(w, chomp_line);
        tab(w, level + 2);
    }
    if (split_here)
        emit_split(w, level + 2);
    else if (!do_chop && !(i & 1))
        str_cat(w, ";\n");
    fixtab(w, level + 1);
    str_cat(w, "}\n    $_;\n}\n");
}

static const char pick_sub[] =
    "\nsub Pick {\n    local($mode,$name,$pipe) = @_;\n    $fh = $name;\n"
    "    open($name,$mode.$name.$pipe) unless $opened{$name}++;\n}\n";

StrBuf *gen_prog(Gen &g)
{
    int level = g.level;
    S_split_namelist();
    opens = str_make("");
    subs = str_make("");
    StrBuf *w = walk_stmt(level, opnd(g.node, 1));
    S_settle_record_handling();
    S_preamble(w);
    if (str_len(w) > 20)
        str_cat(w, "\n");
    if (opnd(g.node, 2)) {
        // With no END part to run, an exit in BEGIN ends the script at once
        // (there is no main loop around it to leave yet).
        realexit = !opnd(g.node, 4);
        in_begin_exit = !realexit;
        cat_stmt(w, level, opnd(g.node, 2));
        realexit = in_begin_exit = 0;
        str_cat(w, "\n\n");
    }
    StrBuf *hunks = walk_stmt(level + 1, opnd(g.node, 3));
    if (str_len(hunks))
        S_main_loop(w, hunks, level);
    else if (old_awk || opnd(g.node, 4))
        str_cat(w, "while (<>) { }\t\t# (no line actions)\n");
    str_free(hunks);
    if (opnd(g.node, 4)) {
        realexit = 1;
        str_cat(w, "\n");
        tab(w, level);
        if (saw_begin_exit)
            str_cat(w, "end_part: ;\n");
        cat_stmt(w, level, opnd(g.node, 4));
        str_cat(w, "\n");
    }
    if (exitval)
        str_cat(w, "exit $ExitValue;\n");
    str_cat(w, "\n");
    str_scat(w, subs);
    for (int i = 0; i < 4; i++)
        if (saw_getline & (1 << i))
            S_getline_sub(w, i, level);
    if (do_fancy_opens)
        str_cat(w, pick_sub);
    return w;
}
