// The token queue, forced words and versions, and sub-lexing.
#include "toke_loop.h"

// Dies through Quon_croak with the caller's name filled into the message, so control never comes
// back. The noreturn mark lets the functions below that have a result type end without a return
// statement; it holds only as long as Quon_croak itself does not return.
[[noreturn]] static void S_todo(const char *name) { Quon_croak("panic: %s not implemented", name); }

extern "C" {
// A const array at namespace scope is private to its file by default in C++; the extern
// declarations in toke_loop.h are what make these two visible to other files.
const char QN_warn_nosemi[] = "Semicolon seems to be missing";
// A format, not finished text: whoever prints it must supply exactly one string, the word.
const char QN_warn_reserved[] = "Unquoted string \"%s\" may clash with future reserved word";
void Quon_force_next(I32) { S_todo("Quon_force_next"); }
char *Quon_force_word(char *, int, bool, bool, bool) { S_todo("Quon_force_word"); }
void Quon_force_ident(const char *, int) { S_todo("Quon_force_ident"); }
char *Quon_force_version(char *, bool) { S_todo("Quon_force_version"); }
char *Quon_force_strict_version(char *) { S_todo("Quon_force_strict_version"); }
char *Quon_skipspace(char *) { S_todo("Quon_skipspace"); }
int Quon_lop(I32, int, char *) { S_todo("Quon_lop"); }
void Quon_check_uni(void) { S_todo("Quon_check_uni"); }
SV *Quon_newSV_maybe_utf8(const char *, STRLEN) { S_todo("Quon_newSV_maybe_utf8"); }
NV Quon_str_to_version(SV *) { S_todo("Quon_str_to_version"); }
SV *Quon_tokeq(SV *) { S_todo("Quon_tokeq"); }
int Quon_sublex_start(void) { S_todo("Quon_sublex_start"); }
int Quon_sublex_push(void) { S_todo("Quon_sublex_push"); }
int Quon_sublex_done(void) { S_todo("Quon_sublex_done"); }
void Quon_readpipe_override(void) { S_todo("Quon_readpipe_override"); }
void Quon_yywarn(const char *) { S_todo("Quon_yywarn"); }
void Quon_no_op(const char *, char *) { S_todo("Quon_no_op"); }
// The header declares this one noreturn, so no path through its body may return.
void Quon_missingterm(char *) { S_todo("Quon_missingterm"); }
int Quon_deprecate_commaless_var_list(void) { S_todo("Quon_deprecate_commaless_var_list"); }
int Quon_ao(int) { S_todo("Quon_ao"); }
bool Quon_feature_is_enabled(const char *, STRLEN) { S_todo("Quon_feature_is_enabled"); }
HV *Quon_find_in_my_stash(const char *, STRLEN) { S_todo("Quon_find_in_my_stash"); }
bool Quon_lex_is_ident_start(const char *) { S_todo("Quon_lex_is_ident_start"); }
}
