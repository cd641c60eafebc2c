// Generation of the program structure: hunks, blocks, statement lists,
// separators and comments, control statements and function definitions.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "walk.h"

StrBuf *gen_hunks(Gen &g)
{
    StrBuf *text = str_make("");
    for (int i = 1; i <= node_len(g.node); i++)
        cat_stmt(text, g.level, opnd(g.node, i));
    return text;
}

// A pattern is tested for truth.
static StrBuf *S_pattern(int level, int pattern)
{
    if (node_type(pattern) == PAT)
        return walk_cond(level, opnd(pattern, 1), 0);
    return walk_stmt(level, pattern);
}

// The test of the record alone comes first; the split and the rest of the
// pattern only for a record that passes it.
static StrBuf *S_lazy_split_rule(int level, int test, int rest, int action)
{
    StrBuf *text = str_make("if (");
    str_take(text, walk_cond(level, test, 0));
    str_cat(text, ") {\n");
    tab(text, level + 1);
    emit_split(text, level + 1);
    int inner = level + 1;
    if (rest) {
        str_cat(text, "if (");
        str_take(text, walk_cond(inner, rest, 0));
        str_cat(text, ") {\n");
        inner++;
        tab(text, inner);
    }
    cat_stmt(text, inner, action);
    if (rest) {
        fixtab(text, level + 1);
        str_cat(text, "}\n");
    }
    fixtab(text, level);
    str_cat(text, "}\n");
    tab(text, level);
    return text;
}

// Whether an action's text is one plain statement: a single line ending in
// its only ";", with no block and no statement modifier of its own. It
// loses that ";" and any blanks after it when it is.
static bool S_one_statement(StrBuf *action)
{
    const char *t = str_text(action);
    int n = action->length;
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t' || t[n - 1] == '\n'))
        n--;
    if (n < 2 || t[n - 1] != ';')
        return false;
    for (int i = 0; i < n - 1; i++) {
        char c = t[i];
        if (c == RAW_BYTE) {
            i++;
            continue;
        }
        if (c == ';' || c == '{' || c == '}' || c == '\n' || c == '#')
            return false;
    }
    // Protected text (literals, patterns) has bit 7 set and matches none
    // of these.
    static const char *const modifiers[] = {" if ", " unless ", " while ", " until ", " for ", " foreach "};
    StrBuf *head = str_make("");
    str_ncat(head, t, n - 1);
    bool plain = true;
    for (const char *m : modifiers)
        if (strstr(str_text(head), m))
            plain = false;
    str_free(head);
    if (!plain)
        return false;
    action->length = n - 1;
    action->text[n - 1] = '\0';
    return true;
}

// A pattern alone prints the record; a pattern with an action guards it.
StrBuf *gen_hunk(Gen &g)
{
    int level = g.level;
    int pattern = opnd(g.node, 1);
    if (node_len(g.node) == 1) {
        StrBuf *text = walk_stmt(level, oper1(PRINT, 0));
        str_cat(text, " if ");
        str_take(text, S_pattern(level, pattern));
        str_cat(text, ";");
        return text;
    }
    if (g.node == lazy_split.hunk)
        return S_lazy_split_rule(level, lazy_split.test, lazy_split.rest, opnd(g.node, 2));
    StrBuf *text = S_pattern(level, pattern);
    if (!str_len(text)) {
        str_free(text);
        return walk_stmt(level, opnd(g.node, 2));
    }
    StrBuf *action = walk_stmt(level + 1, opnd(g.node, 2));
    if (S_one_statement(action)) {
        // The same test as a statement modifier: no block to enter and
        // leave for each record that passes it.
        str_cat(action, " if ");
        str_take(action, text);
        str_cat(action, ";\n");
        tab(action, level);
        return action;
    }
    StrBuf *guarded = str_make("if (");
    str_take(guarded, text);
    str_cat(guarded, ") {\n");
    tab(guarded, level + 1);
    str_take(guarded, action);
    fixtab(guarded, level);
    str_cat(guarded, "}\n");
    tab(guarded, level);
    return guarded;
}

StrBuf *gen_range(Gen &g)
{
    StrBuf *text = walk_cond(g.level, opnd(g.node, 1), PREC_RANGE + 1);
    str_cat(text, " .. ");
    cat_cond(text, g.level, opnd(g.node, 2), PREC_RANGE + 1);
    g.prec = PREC_RANGE;
    return text;
}

StrBuf *gen_block(Gen &g)
{
    int level = g.level;
    StrBuf *text = str_make("{");
    if (node_len(g.node) >= 2)
        cat_stmt(text, level, opnd(g.node, 2));
    fixtab(text, level + 1);
    cat_stmt(text, level + 1, opnd(g.node, 1));
    addsemi(text);
    fixtab(text, level);
    str_cat(text, "}\n");
    tab(text, level);
    if (node_len(g.node) == 3)
        cat_stmt(text, level, opnd(g.node, 3));
    return text;
}

StrBuf *gen_states(Gen &g)
{
    StrBuf *text = walk_stmt(g.level, opnd(g.node, 1));
    cat_stmt(text, g.level, opnd(g.node, 2));
    return text;
}

// The statement, its ";" right after it, then the rest of its separator
// (which always begins with ";").
StrBuf *gen_state(Gen &g)
{
    if (node_len(g.node) == 0)
        return str_make("");
    // A statement that only names an element creates it.
    int statement = opnd(g.node, 1);
    bool element = node_type(statement) == VAR && node_len(statement) == 2;
    StrBuf *text = element ? walk_val(g.level, statement, 0) : walk_stmt(g.level, statement);
    if (node_len(g.node) >= 2 && opnd(g.node, 2)) {
        StrBuf *separator = walk_stmt(g.level, opnd(g.node, 2));
        addsemi(text);
        const char *rest = str_text(separator);
        if (*rest)
            str_cat(text, rest + 1);
        str_free(separator);
    }
    return text;
}

StrBuf *gen_separator(Gen &g)
{
    StrBuf *text = str_make(node_type(g.node) == NEWLINE ? "\n" : ";\n");
    tab(text, g.level);
    return text;
}

// An awk comment is kept at the end of its line, protected up to its newline.
StrBuf *gen_comment(Gen &g)
{
    StrBuf *text = str_make(node_type(g.node) == SCOMMENT ? ";" : "");
    const char *comment = node_text(opnd(g.node, 1));
    const char *newline = strchr(comment, '\n');
    int len = newline ? static_cast<int>(newline - comment) : static_cast<int>(strlen(comment));
    protect_cat(text, comment, len);
    str_cat(text, comment + len);
    tab(text, g.level);
    return text;
}

StrBuf *gen_if(Gen &g)
{
    int level = g.level;
    StrBuf *text = str_make("if (");
    cat_cond(text, level, opnd(g.node, 1), 0);
    str_cat(text, ") ");
    cat_stmt(text, level, opnd(g.node, 2));
    if (node_len(g.node) < 3)
        return text;
    int other = opnd(g.node, 3);
    int inner = opnd(other, 1);
    if (node_type(other) == BLOCK && node_type(inner) == IF) {
        str_cat(text, "els");
        cat_stmt(text, level, inner);
    } else {
        str_cat(text, "else ");
        cat_stmt(text, level, other);
    }
    return text;
}

StrBuf *gen_while(Gen &g)
{
    StrBuf *text = str_make("while (");
    cat_cond(text, g.level, opnd(g.node, 1), 0);
    str_cat(text, ") ");
    cat_stmt(text, g.level, opnd(g.node, 2));
    return text;
}

StrBuf *gen_do(Gen &g)
{
    StrBuf *text = str_make("do ");
    cat_val(text, g.level, opnd(g.node, 1), 0);
    if (text->length && text->text[text->length - 1] == '\n')
        text->text[--text->length] = '\0';
    str_cat(text, " while (");
    cat_cond(text, g.level, opnd(g.node, 2), 0);
    str_cat(text, ");");
    return text;
}

static bool S_is_loop_var_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$';
}

// A condition that starts with the numeric loop variable of the init part
// compares numbers for sure: its doubt mark is dropped.
static void S_clear_loop_var_doubt(StrBuf *init, StrBuf *cond)
{
    const char *head = str_text(init);
    int n = 0;
    while (S_is_loop_var_char(head[n]))
        n++;
    char *mark = find_uncertain(cond->text);
    if (n >= 2 && mark && strncmp(cond->text, head, n) == 0)
        *mark = ' ';
}

// Loop variables known to be at least 1 in the body being generated.
static const char *positive_vars[16];
static int positive_count;

bool positive_loop_var(const char *name)
{
    for (int i = 0; i < positive_count; i++)
        if (strcmp(positive_vars[i], name) == 0)
            return true;
    return false;
}

static bool S_is_var(int node, const char *name)
{
    return node_type(node) == VAR && strcmp(node_text(opnd(node, 1)), name) == 0;
}

static bool S_mentions(int node, const char *name)
{
    if (!node || node_type(node) == STRING)
        return false;
    if (S_is_var(node, name))
        return true;
    for (int i = 1; i <= node_len(node); i++)
        if (S_mentions(opnd(node, i), name))
            return true;
    return false;
}

// Whether a subtree may give the variable a new value; a call may change
// any variable.
static bool S_may_change(int node, const char *name)
{
    switch (node_type(node)) {
    case 0: case STRING:
        return false;
    case USERFUN:
        return true;
    case ASSIGN:
        if (S_is_var(opnd(node, 2), name))
            return true;
        break;
    case POSTINCR: case POSTDECR: case PREINCR: case PREDECR:
        if (S_is_var(opnd(node, 1), name))
            return true;
        break;
    case GETLINE: case SUB: case GSUB: case SPLIT: case FORIN: case DELETE: case STAR:
        if (S_mentions(node, name))
            return true;
        break;
    default:
        break;
    }
    for (int i = 1; i <= node_len(node); i++)
        if (S_may_change(opnd(node, i), name))
            return true;
    return false;
}

static bool S_positive_literal(int node)
{
    return node_type(node) == NUM && atof(node_text(opnd(node, 1))) > 0;
}

// The variable of for (i = 1; ...; i++) when nothing else changes it: the
// loop only counts it up from at least 1, so $i in the body is a field and
// never the record.
static const char *S_counting_var(int loop)
{
    int init = opnd(loop, 1), step = opnd(loop, 3);
    if (node_type(init) != ASSIGN || strcmp(node_text(opnd(init, 1)), "=") != 0)
        return nullptr;
    int var = opnd(init, 2);
    if (node_type(var) != VAR || node_len(var) != 1 || !S_positive_literal(opnd(init, 3)) ||
        atof(node_text(opnd(opnd(init, 3), 1))) < 1)
        return nullptr;
    const char *name = node_text(opnd(var, 1));
    static const char *const implicit[] = {"NR", "FNR", "NF", "RSTART", "RLENGTH", "ARGC", "FILENAME", "0"};
    for (const char *special : implicit)
        if (strcmp(name, special) == 0)
            return nullptr;
    bool counts = ((node_type(step) == POSTINCR || node_type(step) == PREINCR) && S_is_var(opnd(step, 1), name)) ||
                  (node_type(step) == ASSIGN && strcmp(node_text(opnd(step, 1)), "+=") == 0 &&
                   S_is_var(opnd(step, 2), name) && S_positive_literal(opnd(step, 3)));
    if (!counts || S_may_change(opnd(loop, 2), name) || S_may_change(opnd(loop, 4), name))
        return nullptr;
    return name;
}

static int S_strip_parens(int node)
{
    while (node_type(node) == PAREN || node_type(node) == CPAREN)
        node = opnd(node, 1);
    return node;
}

// The field whose number is the plain variable `name` ($name, $(name)).
static bool S_is_field_of(int node, const char *name)
{
    if (node_type(node) != VFLD)
        return false;
    int number = S_strip_parens(opnd(node, 1));
    return node_type(number) == VAR && node_len(number) == 1 && strcmp(node_text(opnd(number, 1)), name) == 0;
}

// Whether a loop body may leave the loop early or change a field, NF or
// the record, or names the variable other than as a field number.
static bool S_breaks_field_walk(int node, const char *name)
{
    switch (node_type(node)) {
    case 0: case STRING:
        return false;
    case VFLD:
        if (S_is_field_of(node, name))
            return false;
        break;
    case VAR:
        if (node_len(node) == 1 && strcmp(node_text(opnd(node, 1)), name) == 0)
            return true;
        break;
    case USERFUN: case GETLINE: case BREAK: case NEXT: case EXIT: case RETURN:
        return true;
    case ASSIGN:
        if (target_change(opnd(node, 2)) != CHANGE_NONE || is_plain_var(opnd(node, 2), "0"))
            return true;
        break;
    case POSTINCR: case POSTDECR: case PREINCR: case PREDECR:
        if (target_change(opnd(node, 1)) != CHANGE_NONE || is_plain_var(opnd(node, 1), "0"))
            return true;
        break;
    case SUB: case GSUB: {
        int target = opnd(node, 3);
        if (!target || target_change(target) != CHANGE_NONE || is_plain_var(target, "0"))
            return true;
        break;
    }
    default:
        break;
    }
    for (int i = 1; i <= node_len(node); i++)
        if (S_breaks_field_walk(opnd(node, i), name))
            return true;
    return false;
}

// The field being visited by a walk over the fields, for $name in its body.
static const char *field_walk_var;
static const char field_walk_alias[] = "$Tavo_field";

bool field_walk_text(int number, StrBuf **text)
{
    if (!field_walk_var)
        return false;
    number = S_strip_parens(number);
    if (node_type(number) != VAR || node_len(number) != 1 ||
        strcmp(node_text(opnd(number, 1)), field_walk_var) != 0)
        return false;
    *text = str_make(field_walk_alias);
    return true;
}

// The one simple statement of a loop body made of nothing else (no
// comment either), or 0.
static int S_single_simple(int node, int *found)
{
    switch (node_type(node)) {
    case 0: case NEWLINE: case SEMICOLON: case SNEWLINE:
        return 1;
    case BLOCK: case JUNK: case STATES:
        for (int i = 1; i <= node_len(node); i++)
            if (!S_single_simple(opnd(node, i), found))
                return 0;
        return 1;
    case STATE:
        if (!opnd(node, 1))
            return S_single_simple(opnd(node, 2), found);
        if (*found)
            return 0;
        *found = opnd(node, 1);
        return S_single_simple(opnd(node, 2), found);
    default:
        return 0;
    }
}

// Whether an expression may read the record: the record itself, a
// pattern, length or print of it, a field that may be the record.
static bool S_may_read_record(int node, const char *name)
{
    switch (node_type(node)) {
    case 0: case STRING:
        return false;
    case REGEX: case SUB: case GSUB: case MATCH: case GETLINE: case USERFUN:
        return true;
    case LENGTH: case PRINT: case PRINTF:
        if (!opnd(node, 1))
            return true;
        break;
    case VAR:
        if (is_plain_var(node, "0"))
            return true;
        break;
    case VFLD:
        if (!S_is_field_of(node, name))
            return true;
        return false;
    default:
        break;
    }
    for (int i = 1; i <= node_len(node); i++)
        if (S_may_read_record(opnd(node, i), name))
            return true;
    return false;
}

// A walk whose body is one counting or assigning statement that reads the
// record nowhere is written as that statement over the fields, with $_
// (the record, put back after the loop) standing for the field: the loop
// then runs no statement step per field. Null for any other body.
static StrBuf *S_field_walk_modifier(Gen &g, int body, const char *counter)
{
    int simple = 0;
    if (!S_single_simple(body, &simple) || !simple)
        return nullptr;
    switch (node_type(simple)) {
    case ASSIGN: case POSTINCR: case PREINCR: case POSTDECR: case PREDECR:
        break;
    default:
        return nullptr;
    }
    if (S_may_read_record(simple, counter))
        return nullptr;
    StrBuf *text = walk_stmt(g.level, simple);
    const char *t = str_text(text);
    if (strstr(t, "$_") || strpbrk(t, "\n;")) {
        str_free(text);
        return nullptr;
    }
    StrBuf *spelled = str_make("");
    const size_t alias_len = strlen(field_walk_alias);
    for (const char *s = t; *s;) {
        if (strncmp(s, field_walk_alias, alias_len) == 0 &&
            !(isalnum(static_cast<unsigned char>(s[alias_len])) || s[alias_len] == '_')) {
            str_cat(spelled, "$_");
            s += alias_len;
        } else {
            str_ncat(spelled, s, 1);
            s++;
        }
    }
    str_free(text);
    str_cat(spelled, " foreach @Fld;\n");
    tab(spelled, g.level);
    return spelled;
}

// for (i = 1; i <= NF; i++) whose body reads i only as a field number and
// leaves the fields, the record and NF alone, and the loop only by its
// test: a walk over the array of fields, which runs fewer steps per field;
// the variable is then given the value the counting loop leaves, NF + 1.
static StrBuf *S_field_walk(Gen &g, const char *counter)
{
    if (field_walk_var || !split_to_array)
        return nullptr;
    int init = opnd(g.node, 1), cond = S_strip_parens(opnd(g.node, 2)), step = opnd(g.node, 3);
    int body = opnd(g.node, 4);
    if (atof(node_text(opnd(opnd(init, 3), 1))) != 1 || node_type(step) == ASSIGN)
        return nullptr;
    if (node_type(cond) != RELOP || strcmp(node_text(opnd(cond, 1)), "<=") != 0 ||
        !S_is_var(opnd(cond, 2), counter) || node_len(opnd(cond, 2)) != 1 || !is_plain_var(opnd(cond, 3), "NF"))
        return nullptr;
    if (S_breaks_field_walk(body, counter) || S_mentions(body, field_walk_alias + 1))
        return nullptr;
    field_walk_var = counter;
    positive_vars[positive_count++] = counter;
    StrBuf *text = S_field_walk_modifier(g, body, counter);
    if (!text) {
        text = str_make("foreach my ");
        str_cat(text, field_walk_alias);
        str_cat(text, " (@Fld) ");
        cat_stmt(text, g.level, body);
    }
    positive_count--;
    field_walk_var = nullptr;
    str_take(text, walk_lvalue(g.level, opnd(init, 2), 0));
    str_cat(text, " = @Fld + 1;\n");
    tab(text, g.level);
    return text;
}

StrBuf *gen_for(Gen &g)
{
    int level = g.level;
    const char *walker = positive_count < 16 ? S_counting_var(g.node) : nullptr;
    if (walker)
        if (StrBuf *text = S_field_walk(g, walker))
            return text;
    int init_numeric;
    StrBuf *init = walk_val(level, opnd(g.node, 1), 0, &init_numeric);
    StrBuf *cond = walk_cond(level, opnd(g.node, 2), 0);
    if (init_numeric & (NUM_SURE | NUM_VAR))
        S_clear_loop_var_doubt(init, cond);
    StrBuf *text = str_make("for (");
    str_take(text, init);
    str_cat(text, "; ");
    str_take(text, cond);
    str_cat(text, "; ");
    cat_val(text, level, opnd(g.node, 3), 0);
    str_cat(text, ") ");
    const char *const counter = walker;
    if (counter)
        positive_vars[positive_count++] = counter;
    cat_stmt(text, level, opnd(g.node, 4));
    if (counter)
        positive_count--;
    return text;
}

// The first byte at or after `s` whose low 7 bits are one of `stops`, raw
// bytes skipped; the end of the text when there is none.
static const char *S_find_low7(const char *s, const char *stops)
{
    for (; *s; s++) {
        if (*s == RAW_BYTE) {
            if (!*++s)
                break;
            continue;
        }
        if (strchr(stops, unprotect(*s)))
            break;
    }
    return s;
}

// The awk subscript of a numerically indexed array is written "(k)-1"; the
// loop variable is k itself and runs over awk's subscripts 1 to $#A+1.
static bool S_strip_numeric_key(StrBuf *key)
{
    const char *k = key->text;
    int len = key->length;
    if (len < 4 || k[0] != '(' || unprotect(k[len - 3]) != ')' || strcmp(k + len - 2, "-1") != 0)
        return false;
    str_nset(key, k + 1, len - 4);
    return true;
}

[[noreturn]] static void S_illegal_for_loop(const char *test)
{
    Myfatal("Illegal for loop: %s", restore_text(test)->text);
}

static StrBuf *S_forin_head(StrBuf *test, int key_node)
{
    const char *dollar = strchr(test->text, '$');
    if (!dollar)
        S_illegal_for_loop(test->text);
    const char *bracket = strchr(dollar, '{');
    if (!bracket)
        bracket = strchr(dollar, '[');
    if (!bracket)
        S_illegal_for_loop(dollar);
    StrBuf *array = str_new(0);
    str_nset(array, dollar + 1, static_cast<int>(bracket - dollar - 1));
    StrBuf *key = str_new(0);
    const char *end = S_find_low7(bracket + 1, "}]");
    str_nset(key, bracket + 1, static_cast<int>(end - bracket - 1));
    StrBuf *numeric_key = str_make(array->text);
    str_cat(numeric_key, "[]");
    StrBuf *head = str_make("foreach ");
    if (symtab_numeric(numeric_key->text) && S_strip_numeric_key(key)) {
        str_scat(head, key);
        str_cat(head, " (1 .. $#");
        str_scat(head, array);
        str_cat(head, "+1) ");
    } else {
        // The loop variable itself, not the text it is made as a subscript.
        if (node_type(key_node) == VAR && node_len(key_node) == 1) {
            str_set(key, "$");
            str_cat(key, node_text(opnd(key_node, 1)));
        }
        str_scat(head, key);
        str_cat(head, " (keys %");
        str_scat(head, array);
        str_cat(head, ") ");
    }
    str_free(array);
    str_free(key);
    str_free(numeric_key);
    return head;
}

StrBuf *gen_forin(Gen &g)
{
    StrBuf *test = walk_lvalue(g.level, opnd(g.node, 1), 0);
    StrBuf *text = S_forin_head(test, opnd(opnd(g.node, 1), 2));
    str_free(test);
    cat_stmt(text, g.level, opnd(g.node, 2));
    return text;
}

StrBuf *gen_jump(Gen &g)
{
    switch (node_type(g.node)) {
    case BREAK: return str_make("last");
    case NEXT: return str_make("next line");
    default: return str_make("next");
    }
}

static bool in_function;

// An exit in a function ends the script at once when there is no END part
// to run; otherwise it does what an exit does where the function was called.
static StrBuf *S_function_exit(StrBuf *text)
{
    saw_function_exit = 1;
    saw_begin_exit = 1;
    str_cat(text, "exit $ExitValue if $Tavo::phase > 1; goto end_part unless $Tavo::phase; ");
    str_cat(text, "last line");
    return text;
}

// In the END part exit ends the script; elsewhere it leaves the main loop
// and the script ends with the saved value.
StrBuf *gen_exit(Gen &g)
{
    int value = opnd(g.node, 1);
    if (realexit || (in_function && !end_part_follows)) {
        StrBuf *text = str_make("exit");
        if (value) {
            str_cat(text, " ");
            cat_val(text, g.level, value, PREC_EXIT + 1);
            exitval = 1;
        } else if (exitval && end_part_follows) {
            // An exit in END with no value keeps the status an earlier
            // exit gave.
            str_cat(text, " $ExitValue");
        }
        g.prec = PREC_EXIT;
        return text;
    }
    StrBuf *text = str_make("");
    if (value) {
        str_cat(text, "$ExitValue = ");
        cat_val(text, g.level, value, PREC_ASSIGN);
        str_cat(text, "; ");
        exitval = 1;
    }
    if (in_function)
        return S_function_exit(text);
    if (in_begin_exit) {
        // No loop to leave yet: the jump passes over the main loop.
        str_cat(text, "goto end_part");
        saw_begin_exit = 1;
        return text;
    }
    str_cat(text, "last line");
    return text;
}

StrBuf *gen_return(Gen &g)
{
    StrBuf *text = str_make("return");
    int value = opnd(g.node, 1);
    if (value) {
        int numeric;
        str_cat(text, " ");
        cat_val(text, g.level, value, PREC_EXIT + 1, &numeric);
        if (numeric & (NUM_SURE | NUM_VAR))
            subretnum = 1;
    }
    return text;
}

// The last return of a function body becomes the body's value when it is
// its last statement: exactly one ";" or "}" follows it.
static void S_drop_last_return(StrBuf *body)
{
    const char *last = nullptr;
    for (const char *at = instr(body->text, "return "); at; at = instr(at + 1, "return "))
        last = at;
    if (!last || !last[7])
        return;
    int ends = 0;
    for (const char *s = last + 7; *s; s++)
        ends += *s == ';' || *s == '}';
    if (ends != 1)
        return;
    int at = static_cast<int>(last - body->text);
    memmove(body->text + at, body->text + at + 7, body->length - at - 7 + 1);
    body->length -= 7;
}

StrBuf *gen_userdef(Gen &g)
{
    int level = g.level;
    bool main_loop = in_main_loop;
    in_main_loop = false;
    current_userdef = g.node;
    subretnum = 0;
    StrBuf *params = walk_val(level - 1, opnd(g.node, 2), 0);
    int body_numeric;
    in_function = true;
    StrBuf *body = walk_val(level, opnd(g.node, 5), 0, &body_numeric);
    in_function = false;
    if (body_numeric & (NUM_SURE | NUM_VAR))
        subretnum = 1;
    S_drop_last_return(body);

    StrBuf *def = str_make("\n");
    tab(def, level - 1);
    str_cat(def, "sub ");
    StrBuf *name = walk_val(level - 1, opnd(g.node, 1), 0);
    cat_user_sub_name(def, name);
    str_cat(def, " {\n");
    tab(def, level);
    if (str_len(params)) {
        str_cat(def, "local(");
        str_scat(def, params);
        str_cat(def, ") = @_;");
    }
    cat_val(def, level, opnd(g.node, 3), 0);
    fixtab(def, level);
    cat_val(def, level, opnd(g.node, 4), 0);
    fixtab(def, level);
    str_take(def, body);
    fixtab(def, level - 1);
    str_cat(def, "}\n");
    tab(def, level - 1);
    str_take(subs, def);

    str_cat(name, "(");
    hstore(symtab, name->text, str_make(subretnum ? "1" : ""));
    str_free(name);
    str_free(params);
    in_main_loop = main_loop;
    current_userdef = 0;
    return str_make("");
}
