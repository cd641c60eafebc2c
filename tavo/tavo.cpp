// Entry of tavo: command line, the passes in order, and the script header.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "walk.h"

#ifndef TAVO_BIN_DIR
#define TAVO_BIN_DIR "/usr/local/bin"
#endif

int root, begins, ends;
char in_begin = 1;
int line;
char *filename;
int maxfld;
char absmaxfld;
char fswitch;
char const_FS;
int saw_FS;
char saw_RS, saw_OFS, saw_ORS;
char do_split, split_to_array, need_entire, do_chop, lval_field;
char record_may_unset;
char saw_line_op, do_opens, do_fancy_opens, old_awk;
char *namelist;
char *nameary[NAMEARY_MAX];
int arymax;
int saw_getline;
int saw_FNR;
char saw_fh, exitval, realexit, subretnum;
char in_begin_exit, saw_begin_exit;
char saw_function_exit, end_part_follows;
int checkers;
// One table holds several kinds of fact, kept apart by the key: in the typing pass "x" is a
// variable used as a number, "#x", "=x" and "'x" are its integer, number and string marks, "x[]"
// is an array and "x(" a function's result.
HashTable *symtab;
// Positions count from 0: if f(a, b) takes b by reference, "f:1" is "*".
HashTable *curarghash;
StrBuf *opens;
StrBuf *subs;

// Reads the switches; returns the index of the program argument (argc when
// there is none).
static int S_read_switches(int argc, char **argv)
{
    int i = 1;
    // A lone "-" is not a switch: it ends the loop and is taken as the program name, meaning
    // standard input.
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        const char *arg = argv[i];
        if (arg[1] >= '0' && arg[1] <= '9') {
            maxfld = field_number(arg + 1);
            absmaxfld = 1;
        } else if (arg[1] == 'F') {
            fswitch = arg[2];
        } else if (arg[1] == 'n') {
            namelist = savestr(arg + 2);
        } else if (arg[1] == 'o') {
            old_awk = 1;
        } else if (arg[1] == '-') {
            return i + 1;
        } else {
            Myfatal("Unrecognized switch: %s\n", arg);
        }
    }
    return i;
}

static FILE *S_open_program(const char *name)
{
    filename = savestr(name);
    if (!*name || strcmp(name, "-") == 0)
        return stdin;
    FILE *fp = fopen(name, "r");
    if (!fp)
        Myfatal("Awk script \"%s\" doesn't seem to exist.\n", name);
    return fp;
}

static StrBuf *S_header()
{
    StrBuf *script = str_make("#!" TAVO_BIN_DIR "/quon");
    // A shell runs this line by itself and execs quon on the same script. Quon reads on to the
    // "if" of the next line, which guards the exec.
    str_cat(script, "\neval 'exec ");
    str_cat(script, TAVO_BIN_DIR);
    str_cat(script,
            "/quon -S $0 ${1+\"$@\"}'\n    if $running_under_some_shell;\n"
            "\t\t\t# this emulates #! processing on NIH machines.\n"
            "\t\t\t# (remove #! line above if indigestible)\n\n");
    // A FOO=bar argument sets the variable to the text: it is not run as
    // code.
    // awk's separators have Quon names of their own.
    str_cat(script, "%Tavo::name = ('OFS', ',', 'ORS', '\\\\', 'RS', '/', 'SUBSEP', ';');\n");
    // OFS=- finds "," in the table and so sets "$,", while x=5 is not there and sets $x. The loop
    // stops at the first argument of another form, leaving the rest in @ARGV.
    str_cat(script, "${$Tavo::name{$1} // $1} = $2\n"
                    "    while $ARGV[0] =~ /^([A-Za-z_][A-Za-z_0-9]*)=(.*)/s && shift;\n");
    str_cat(script, "\t\t\t# process any FOO=bar switches\n\n");
    return script;
}

int main(int argc, char **argv)
{
    std::set_new_handler(out_of_memory);
    int prog = S_read_switches(argc, argv);
    lex_init(S_open_program(prog < argc ? argv[prog] : "-"));
    symtab = hnew();
    curarghash = hnew();

    if (yyparse())
        Myfatal("Translation aborted due to syntax errors.\n");
    int numeric;
    // Must run before prewalk, whose fixrargs reads the "*" marks as it visits each call.
    propagate_byref(root);
    prewalk(0, 0, root, &numeric);
    // Raised only after the whole tree was visited, since even the last assignment can mark a
    // variable "x". settle_split_arrays needs those final marks, and must itself finish before
    // walk generates text that depends on the kind of array.
    integer_vars_known = true;
    settle_split_arrays();
    StrBuf *body = walk(0, 0, root, &numeric, 0);

    StrBuf *script = S_header();
    if (do_opens) {
        str_scat(script, opens);
        str_cat(script, "\n");
    }
    // Releases body, which must not be used afterwards; opens was only copied by str_scat.
    str_take(script, body);
    fixup(script);
    putlines(script);
    str_free(script);
    // A script cut short by a full disk must not pass for a translation.
    if (fflush(stdout) != 0 || ferror(stdout))
        Myfatal("Error writing the script: %s\n", strerror(errno));

    // Goes to stderr, apart from the script on stdout, and leaves the exit status at 0.
    if (checkers)
        fprintf(stderr,
                "Please check my work on the %d line%s I've marked with \"#???\".\n"
                "The operation I've selected may be wrong for the operand types.\n",
                checkers, checkers == 1 ? "" : "s");
    return 0;
}
