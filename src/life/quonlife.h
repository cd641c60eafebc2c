// Life cycle of the interpreter: construction, parsing, running and
// destruction; command-line switches; start-up symbols and the module search
// path; the call interface for native callers; locale set-up.
#ifndef QUON_QUONLIFE_H
#define QUON_QUONLIFE_H

#include <sys/types.h>

#include "run/cop.h"
#include "value/sv.h"

// The interpreter handle: opaque, compared by identity. All interpreter
// state lives in the QN_ globals.
struct quon_interpreter;
typedef struct quon_interpreter QuonInterpreter;

// The extension-initialisation hook passed to quon_parse.
typedef void (*XSINIT_t)(void);
// A native callback of the exit list.
typedef void (*ATEXIT_t)(void *ptr);
typedef int (*Quon_threadhook_t)(void);

// One entry of the exit list.
struct AtExitEntry {
  ATEXIT_t fn;
  void *ptr;
};

// Bits of the flags of S_incpush.
#define INCPUSH_UNSHIFT 0x01
#define INCPUSH_ADD_OLD_VERS 0x02
#define INCPUSH_ADD_VERSIONED_SUB_DIRS 0x04
#define INCPUSH_ADD_ARCHONLY_SUB_DIRS 0x08
#define INCPUSH_NOT_BASEDIR 0x10
#define INCPUSH_CAN_RELOCATE 0x20

// Bits of QN_exit_flags: the program called exit; END blocks run in
// quon_destruct rather than in quon_run.
#define QUON_EXIT_EXPECTED 0x01
#define QUON_EXIT_DESTRUCT_END 2

extern "C" {
// ---- Life cycle ----
QuonInterpreter *quon_alloc(void);
void quon_construct(QuonInterpreter *interp);
int quon_parse(QuonInterpreter *interp, XSINIT_t xsinit, int argc, char **argv, char **env);
int quon_run(QuonInterpreter *interp);
int quon_destruct(QuonInterpreter *interp);
void quon_free(QuonInterpreter *interp);

void Quon_sys_init(int *argc, char ***argv);
void Quon_sys_init3(int *argc, char ***argv, char ***env);
void Quon_sys_term(void);
void Quon_call_atexit(ATEXIT_t fn, void *ptr);
int Quon_nothreadhook(void);
// Whether freeing the values the program leaves behind could be seen: a
// destructor, a weak reference, a piped child to reap, a traced pattern.
bool Quon_freeing_observable(void);

// ---- Block queues and exit ----
void Quon_call_list(I32 oldscope, AV *queue);
void Quon_my_unexec(void);

// ---- Switches ----
// Handles the one switch whose letter s points at; returns the next letter
// of the same cluster, or NULL when the argument is used up.
const char *Quon_moreswitches(const char *s);
// The trace entry points of a build without debugging output.
void Quon_deb(const char *pat, ...);
void Quon_vdeb(const char *pat, va_list *args);
I32 Quon_debstackptrs(void);
I32 Quon_debstack(void);
void Quon_deb_stack_all(void);

// ---- Start-up symbols and the module search path ----
void Quon_init_argv_symbols(int argc, char **argv);
void Quon_init_debugger(void);
void Quon_init_dbargs(void);
int Quon_doing_taint(int argc, char **argv, char **env);

// ---- Call interface for native callers ----
SV *Quon_get_sv(const char *name, I32 flags);
AV *Quon_get_av(const char *name, I32 flags);
HV *Quon_get_hv(const char *name, I32 flags);
CV *Quon_get_cvn_flags(const char *name, STRLEN len, I32 flags);
CV *Quon_get_cv(const char *name, I32 flags);
I32 Quon_call_sv(SV *sv, I32 flags);
I32 Quon_call_pv(const char *sub_name, I32 flags);
I32 Quon_call_method(const char *methname, I32 flags);
I32 Quon_call_argv(const char *sub_name, I32 flags, char **argv);
I32 Quon_eval_sv(SV *sv, I32 flags);
SV *Quon_eval_pv(const char *p, I32 croak_on_error);
void Quon_require_pv(const char *pv);

// ---- Locale ----
int Quon_init_i18nl10n(int printwarn);
void Quon_new_numeric(const char *newnum);
void Quon_new_collate(const char *newcoll);
void Quon_new_ctype(const char *newctype);
void Quon_set_numeric_standard(void);
void Quon_set_numeric_local(void);
void Quon_set_numeric_radix(void);
char *Quon_mem_collxfrm(const char *s, STRLEN len, STRLEN *xlen);

// ---- The extension loader ----
// Its native half, reached through DeziDeduvo::boot_DeziDeduvo.
void boot_DeziDeduvo(CV *cv);
}

#endif
