/* The awk grammar of tavo. The actions build the program's tree in the
   parse-tree store; the routines after the grammar keep the table of
   function parameters that lets arrays be passed by reference. */

%code top {
#include <cstring>

#include "tavo.h"

/* The parse stack holds 500 entries; running out of it is reported in the
   translator's own words. */
#define YYINITDEPTH 500
#define YYMAXDEPTH 500
static const char *S_parser_message(const char *message);
#define YY_(Msgid) S_parser_message(Msgid)
}

%define api.value.type {int}
%define parse.error simple
%expect 206

%token TK_BEGIN TK_END TK_REGEX TK_SEMINEWLINE TK_NEWLINE TK_COMMENT
%token TK_FUNC1 TK_FUNCN TK_APPEND TK_PRINT TK_PRINTF TK_SPRINTF_OLD
%token TK_SPRINTF TK_SPLIT TK_IF TK_ELSE TK_WHILE TK_FOR TK_IN TK_EXIT
%token TK_NEXT TK_BREAK TK_CONTINUE TK_RETURN TK_GETLINE TK_DO TK_SUB
%token TK_GSUB TK_MATCH TK_FUNCTION TK_CALLNAME TK_DELETE TK_ASSIGNOP
%token TK_OROR TK_ANDAND TK_NUMBER TK_NAME TK_SUBSTR TK_INDEX TK_MATCHOP
%token TK_RELOP TK_STRING TK_NOT TK_INCR TK_DECR TK_FIELD TK_DOLLAR
%token TK_NAMEFIELD TK_PIPE_GETLINE

%right TK_ASSIGNOP
%right '?' ':'
%left TK_OROR
%left TK_ANDAND
%left TK_IN
%left TK_NUMBER TK_NAME TK_SUBSTR TK_INDEX
%left TK_NOT
%left TK_RELOP '<' '>' TK_MATCHOP
%left '+' '-'
%left '*' '/' '%'
%right UNARY
%right '^'
%left TK_DOLLAR

%code {
static int S_junk_sep(int first, int second);
static int S_fancy_unless_literal(int file);
static int S_input_file(int file);
static int S_fix_lval(int node, int variable);
static int S_print(int type, int args, int redir, int file);
}

%start program

%%

program
    : junk hunks                { root = oper4(PROG, $1, begins, $2, ends); }
    ;

begin_block
    : TK_BEGIN '{' maybe states '}' junk
        { begins = oper4(JUNK, begins, $3, $4, $6); in_begin = 0; $$ = 0; }
    ;

end_block
    : TK_END '{' maybe states '}'   { ends = oper3(JUNK, ends, $3, $4); $$ = 0; }
    | end_block TK_NEWLINE          { $$ = $1; }
    ;

hunks
    : hunks hunk junk           { $$ = oper3(HUNKS, $1, $2, $3); }
    | %empty                    { $$ = 0; }
    ;

hunk
    : pattern                   { $$ = oper1(HUNK, $1); need_entire = 1; saw_OFS = saw_ORS = 1; }
    | pattern '{' maybe states '}'
        { int action = oper2(JUNK, $3, $4); $$ = oper2(HUNK, $1, action); }
    | TK_FUNCTION TK_CALLNAME '(' arg_list ')' maybe '{' maybe states '}'
        { fixfargs($2, $4, 0); $$ = oper5(USERDEF, $2, $4, $6, $8, $9); }
    | '{' maybe states '}'
        { int action = oper2(JUNK, $2, $3); $$ = oper2(HUNK, 0, action); }
    | begin_block
    | end_block
    ;

arg_list
    : expr_list                 { $$ = rememberargs($1); }
    ;

pattern
    : cond                      { $$ = oper1(PAT, $1); }
    | cond ',' cond             { $$ = oper2(RANGE, $1, $3); }
    ;

junk
    : junk hunk_sep             { $$ = oper2(JUNK, $1, $2); }
    | %empty                    { $$ = 0; }
    ;

hunk_sep
    : ';'                       { $$ = S_junk_sep(SEMICOLON, NEWLINE); }
    | TK_SEMINEWLINE            { $$ = S_junk_sep(SEMICOLON, NEWLINE); }
    | TK_NEWLINE                { $$ = oper0(NEWLINE); }
    | TK_COMMENT                { $$ = oper1(COMMENT, $1); }
    ;

maybe
    : maybe nl_item             { $$ = oper2(JUNK, $1, $2); }
    | %empty                    { $$ = 0; }
    ;

nl_item
    : TK_NEWLINE                { $$ = oper0(NEWLINE); }
    | TK_COMMENT                { $$ = oper1(COMMENT, $1); }
    ;

separator
    : ';' maybe                 { int s = oper0(SEMICOLON); $$ = oper2(JUNK, s, $2); }
    | TK_SEMINEWLINE maybe      { int s = oper0(SNEWLINE); $$ = oper2(JUNK, s, $2); }
    | TK_NEWLINE maybe          { int s = oper0(SNEWLINE); $$ = oper2(JUNK, s, $2); }
    | TK_COMMENT maybe          { int s = oper1(SCOMMENT, $1); $$ = oper2(JUNK, s, $2); }
    ;

states
    : states statement          { $$ = oper2(STATES, $1, $2); }
    | %empty                    { $$ = 0; }
    ;

statement
    : simple separator maybe    { int s = oper2(STATE, $1, $2); $$ = oper2(JUNK, s, $3); }
    | ';' maybe
        { int s = oper0(SEMICOLON); int j = oper2(JUNK, s, $2); $$ = oper2(STATE, 0, j); }
    | TK_SEMINEWLINE maybe
        { int s = oper0(SNEWLINE); int j = oper2(JUNK, s, $2); $$ = oper2(STATE, 0, j); }
    | compound
    ;

simple_opt
    : simple
    | %empty                    { $$ = 0; }
    ;

simple
    : cond
    | TK_PRINT expr_list redir expr     { $$ = S_print(PRINT, $2, $3, $4); }
    | TK_PRINT expr_list                { $$ = S_print(PRINT, $2, 0, 0); }
    | TK_PRINTF expr_list redir expr    { $$ = S_print(PRINTF, $2, $3, $4); }
    | TK_PRINTF expr_list               { $$ = S_print(PRINTF, $2, 0, 0); }
    | TK_BREAK                  { $$ = oper0(BREAK); }
    | TK_NEXT                   { $$ = oper0(NEXT); }
    | TK_EXIT                   { $$ = oper0(EXIT); }
    | TK_EXIT cond              { $$ = oper1(EXIT, $2); }
    | TK_CONTINUE               { $$ = oper0(CONTINUE); }
    | TK_RETURN                 { $$ = oper0(RETURN); }
    | TK_RETURN cond            { $$ = oper1(RETURN, $2); }
    | TK_DELETE TK_NAME '[' expr_list ']'
        { int name = aryrefarg($2); $$ = oper2(DELETE, name, $4); }
    | TK_DELETE TK_NAME         { int name = aryrefarg($2); $$ = oper1(DELETE, name); }
    ;

redir
    : '>'                       { $$ = oper1(REDIR, string(">", 0)); }
    | TK_APPEND                 { $$ = oper1(REDIR, string(">>", 0)); }
    | '|'                       { $$ = oper1(REDIR, string("|", 0)); }
    ;

compound
    : TK_IF '(' cond ')' maybe statement
        { int then = bl($6, $5); $$ = oper2(IF, $3, then); }
    | TK_IF '(' cond ')' maybe statement TK_ELSE maybe statement
        { int then = bl($6, $5); int other = bl($9, $8); $$ = oper3(IF, $3, then, other); }
    | TK_WHILE '(' cond ')' maybe statement
        { int body = bl($6, $5); $$ = oper2(WHILE, $3, body); }
    | TK_DO maybe statement TK_WHILE '(' cond ')' maybe
        /* The newlines after the loop belong to it, as they do after every
           other compound statement; they come out after it. */
        { int body = bl($3, $2); int loop = oper2(DO, body, $6);
          $$ = $8 ? oper2(JUNK, loop, $8) : loop; }
    | TK_FOR '(' simple_opt ';' cond ';' simple_opt ')' maybe statement
        { int body = bl($10, $9); $$ = oper4(FOR, $3, $5, $7, body); }
    | TK_FOR '(' simple_opt ';' ';' simple_opt ')' maybe statement
        { int always = string("", 0); int body = bl($9, $8);
          $$ = oper4(FOR, $3, always, $6, body); }
    | TK_FOR '(' expr ')' maybe statement
        { int body = bl($6, $5); $$ = oper2(FORIN, $3, body); }
    | '{' maybe states '}' maybe
        { int j = oper2(JUNK, $2, $3); $$ = oper3(BLOCK, j, 0, $5); }
    ;

cond
    : expr
    | match
    | rel
    | lcond
    | cond '?' expr ':' expr    { $$ = oper3(COND, $1, $3, $5); }
    ;

lcond
    : cond TK_ANDAND maybe cond { $$ = oper3(CANDAND, $1, $3, $4); }
    | cond TK_OROR maybe cond   { $$ = oper3(COROR, $1, $3, $4); }
    | TK_NOT cond               { $$ = oper1(CNOT, $2); }
    ;

/* A comparison or match ends where a concatenation could not go on: the
   rules take the precedence of TK_IN, below the tokens that start a term. */
rel
    : expr TK_RELOP expr %prec TK_IN { $$ = oper3(RELOP, $2, $1, $3); }
    | expr '<' expr %prec TK_IN { int op = string("<", 0); $$ = oper3(RELOP, op, $1, $3); }
    ;

match
    : expr TK_MATCHOP expr %prec TK_IN { $$ = oper3(MATCHOP, $2, $1, $3); }
    | expr TK_MATCHOP TK_REGEX  { int re = oper1(REGEX, $3); $$ = oper3(MATCHOP, $2, $1, re); }
    | TK_REGEX                  { $$ = oper1(REGEX, $1); }
    ;

expr
    : term
    | expr term                 { $$ = oper2(CONCAT, $1, $2); }
    | expr '?' expr ':' expr    { $$ = oper3(COND, $1, $3, $5); }
    | variable TK_ASSIGNOP cond { $$ = S_fix_lval(oper3(ASSIGN, $2, $1, $3), $1); }
    ;

sprintf_kw
    : TK_SPRINTF
    | TK_SPRINTF_OLD
    ;

expr_list
    : cond
    | clist
    | %empty                    { $$ = 0; }
    ;

clist
    : cond ',' maybe cond       { $$ = oper3(COMMA, $1, $3, $4); }
    | clist ',' maybe cond      { $$ = oper3(COMMA, $1, $3, $4); }
    | '(' clist ')'             { $$ = $2; }
    ;

term
    : variable
    | TK_NUMBER                 { $$ = oper1(NUM, $1); }
    | TK_STRING                 { $$ = oper1(STR, $1); }
    | term '+' term             { $$ = oper2(ADD, $1, $3); }
    | term '-' term             { $$ = oper2(SUBTRACT, $1, $3); }
    | term '*' term             { $$ = oper2(MULT, $1, $3); }
    | term '/' term             { $$ = oper2(DIV, $1, $3); }
    | term '%' term             { $$ = oper2(MOD, $1, $3); }
    | term '^' term             { $$ = oper2(POW, $1, $3); }
    | term TK_IN TK_NAME        { int name = aryrefarg($3); $$ = oper2(DEFINED, name, $1); }
    | '(' clist ')' TK_IN TK_NAME { int name = aryrefarg($5); $$ = oper2(DEFINED, name, $2); }
    | variable TK_INCR          { $$ = S_fix_lval(oper1(POSTINCR, $1), $1); }
    | variable TK_DECR          { $$ = S_fix_lval(oper1(POSTDECR, $1), $1); }
    | TK_INCR variable          { $$ = S_fix_lval(oper1(PREINCR, $2), $2); }
    | TK_DECR variable          { $$ = S_fix_lval(oper1(PREDECR, $2), $2); }
    | '-' term %prec UNARY      { $$ = oper1(UMINUS, $2); }
    | '+' term %prec UNARY      { $$ = oper1(UPLUS, $2); }
    | '(' cond ')'              { $$ = oper1(PAREN, $2); }
    | TK_GETLINE                { $$ = oper0(GETLINE); record_may_unset = 1; }
    | TK_GETLINE variable       { $$ = oper1(GETLINE, $2); record_may_unset = 1; }
    | TK_GETLINE '<' getline_file
        { int r = string("<", 0); $$ = oper3(GETLINE, 0, r, S_input_file($3)); record_may_unset = 1; }
    | TK_GETLINE variable '<' getline_file
        { int r = string("<", 0); $$ = oper3(GETLINE, $2, r, S_input_file($4)); record_may_unset = 1; }
    | term TK_PIPE_GETLINE TK_GETLINE
        { int r = string("|", 0); $$ = oper3(GETLINE, 0, r, S_input_file($1)); record_may_unset = 1; }
    | term TK_PIPE_GETLINE TK_GETLINE variable
        { int r = string("|", 0); $$ = oper3(GETLINE, $4, r, S_input_file($1)); }
    | TK_FUNC1                  { $$ = oper0($1); do_chop = need_entire = 1; }
    | TK_FUNC1 '(' ')'          { $$ = oper1($1, 0); do_chop = need_entire = 1; }
    | TK_FUNC1 '(' cond ')'     { $$ = oper1($1, $3); }
    | TK_FUNCN '(' expr_list ')' { $$ = oper1($1, $3); }
    | TK_CALLNAME '(' expr_list ')' { $$ = oper2(USERFUN, $1, $3); }
    | TK_SPRINTF '(' expr_list ')' { $$ = oper1(SPRINTF, $3); }
    | sprintf_kw expr_list      { $$ = oper1(SPRINTF, $2); }
    | TK_SUBSTR '(' cond ',' cond ',' cond ')' { $$ = oper3(SUBSTR, $3, $5, $7); }
    | TK_SUBSTR '(' cond ',' cond ')' { $$ = oper2(SUBSTR, $3, $5); }
    | TK_SPLIT '(' cond ',' TK_NAME ',' cond ')'
        { int a = aryrefarg(numary($5)); $$ = oper3(SPLIT, $3, a, $7); }
    | TK_SPLIT '(' cond ',' TK_NAME ',' TK_REGEX ')'
        { int a = aryrefarg(numary($5)); int re = oper1(REGEX, $7); $$ = oper3(SPLIT, $3, a, re); }
    | TK_SPLIT '(' cond ',' TK_NAME ')'
        { int a = aryrefarg(numary($5)); $$ = oper2(SPLIT, $3, a); }
    | TK_INDEX '(' cond ',' cond ')' { $$ = oper2(INDEX, $3, $5); }
    | TK_MATCH '(' cond ',' TK_REGEX ')' { int re = oper1(REGEX, $5); $$ = oper2(MATCH, $3, re); }
    | TK_MATCH '(' cond ',' cond ')' { $$ = oper2(MATCH, $3, $5); }
    // A substitution in the record sees it without its newline.
    | TK_SUB '(' cond ',' cond ')' { $$ = oper2(SUB, $3, $5); do_chop = 1; }
    | TK_SUB '(' TK_REGEX ',' cond ')'
        { int re = oper1(REGEX, $3); $$ = oper2(SUB, re, $5); do_chop = 1; }
    | TK_SUB '(' cond ',' cond ',' cond ')' { $$ = oper3(SUB, $3, $5, $7); }
    | TK_SUB '(' TK_REGEX ',' cond ',' cond ')'
        { int re = oper1(REGEX, $3); $$ = oper3(SUB, re, $5, $7); }
    | TK_GSUB '(' cond ',' cond ')' { $$ = oper2(GSUB, $3, $5); do_chop = 1; }
    | TK_GSUB '(' TK_REGEX ',' cond ')'
        { int re = oper1(REGEX, $3); $$ = oper2(GSUB, re, $5); do_chop = 1; }
    | TK_GSUB '(' cond ',' cond ',' cond ')' { $$ = oper3(GSUB, $3, $5, $7); }
    | TK_GSUB '(' TK_REGEX ',' cond ',' cond ')'
        { int re = oper1(REGEX, $3); $$ = oper3(GSUB, re, $5, $7); }
    ;

/* The file of "getline <" is a single operand, as in awk: what follows it
   (a concatenation, an operator) applies to getline's value. */
getline_file
    : variable
    | TK_NUMBER                 { $$ = oper1(NUM, $1); }
    | TK_STRING                 { $$ = oper1(STR, $1); }
    | '(' cond ')'              { $$ = oper1(PAREN, $2); }
    ;

variable
    : TK_NAME                   { $$ = oper1(VAR, $1); }
    | TK_NAME '[' expr_list ']' { int name = aryrefarg($1); $$ = oper2(VAR, name, $3); }
    | TK_FIELD                  { $$ = oper1(FLD, $1); }
    | TK_NAMEFIELD              { int v = oper1(VAR, $1); $$ = oper1(VFLD, v); }
    | TK_DOLLAR term            { $$ = oper1(VFLD, $2); }
    ;

%%

static const char *S_parser_message(const char *message)
{
    return strcmp(message, "memory exhausted") == 0 ? "yacc stack overflow" : message;
}

static int S_junk_sep(int first, int second)
{
    int a = oper0(first);
    int b = oper0(second);
    return oper2(JUNK, a, b);
}

// A redirection or getline source that is not a string literal makes every
// file go through the opening sub.
static int S_fancy_unless_literal(int file)
{
    if (!is_str_literal(file))
        do_fancy_opens = 1;
    return file;
}

// A file or command read by getline is opened by the sub Pick when first
// read, so that a file made by the program before can be read and a failed
// open is a value; the output files stay as they are.
static int S_input_file(int file)
{
    return S_fancy_unless_literal(file);
}

// Assigning to a field means the record must be rebuilt from the fields.
static int S_fix_lval(int node, int variable)
{
    int type = node_type(variable);
    if (type == FLD || type == VFLD)
        lval_field = 1;
    if (type == VAR && node_len(variable) == 1 && strcmp(node_text(opnd(variable, 1)), "0") == 0)
        record_may_unset = 1;
    return node;
}

static int S_print(int type, int args, int redir, int file)
{
    int node = redir ? oper3(type, args, redir, file) : oper1(type, args);
    if (!args)
        need_entire = 1;
    if (redir) {
        do_opens = 1;
        S_fancy_unless_literal(file);
    }
    if (type == PRINT)
        saw_OFS = saw_ORS = 1;
    return node;
}

static void S_mark(HashTable *table, const char *key, const char *value)
{
    hstore(table, key, str_make(value));
}

int numary(int name)
{
    StrBuf *key = str_make(node_text(name));
    str_cat(key, "[]");
    S_mark(symtab, key->text, "1");
    str_free(key);
    return name;
}

int rememberargs(int arglist)
{
    switch (node_type(arglist)) {
    case 0:
        break;
    case COMMA:
        rememberargs(opnd(arglist, 1));
        rememberargs(opnd(arglist, 3));
        break;
    case VAR:
        S_mark(curarghash, node_text(opnd(arglist, 1)), "");
        break;
    default:
        Myfatal("panic: unknown argument type %d, line %d\n", node_type(arglist), line);
    }
    return arglist;
}

int aryrefarg(int name)
{
    if (node_type(name) != STRING)
        Myfatal("panic: aryrefarg %d, line %d\n", node_type(name), line);
    if (hfetch(curarghash, node_text(name)))
        S_mark(curarghash, node_text(name), "*");
    return name;
}

// Turns a parameter that the body uses as an array into a by-reference
// parameter, and notes its position for the calls (name:position).
static void S_fix_array_param(int name, int param, int position)
{
    const char *param_name = node_text(opnd(param, 1));
    StrBuf *value = hfetch(curarghash, param_name);
    if (!value || strcmp(str_text(value), "*") != 0)
        return;
    S_mark(curarghash, param_name, "");
    set_node_type(param, STAR);
    StrBuf *key = str_make(node_text(name));
    char digits[16];
    snprintf(digits, sizeof digits, ":%d", position);
    str_cat(key, digits);
    S_mark(curarghash, key->text, "*");
    fprintf(stderr, "Adding %s\n", key->text);
    str_free(key);
}

int fixfargs(int name, int arglist, int n)
{
    switch (node_type(arglist)) {
    case 0:
        return n;
    case COMMA:
        n = fixfargs(name, opnd(arglist, 1), n);
        return fixfargs(name, opnd(arglist, 3), n);
    case VAR:
        S_fix_array_param(name, arglist, n);
        return n + 1;
    default:
        Myfatal("panic: unknown argument type %d, arg %d, line %d\n", node_type(arglist), n + 1,
                line);
    }
}

int bl(int statement, int maybe)
{
    if (!statement)
        return 0;
    if (node_type(statement) != BLOCK)
        return oper2(BLOCK, statement, maybe);
    if (node_len(statement) < 2)
        return oper2(BLOCK, opnd(statement, 1), maybe);
    return statement;
}
