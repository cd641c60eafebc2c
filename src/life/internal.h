// The internal interface of life/: what the life cycle (entry, switches,
// start-up symbols) defines besides the interpreter's life-cycle entry points
// of life/quonlife.h, which quon.h carries. The sources of life/ include it,
// and so may the other folders' sources that take part in start-up or exit
// (the call interface ends the process through Quon_my_exit_jump);
// extensions do not.
#ifndef QUON_LIFE_INTERNAL_H
#define QUON_LIFE_INTERNAL_H

#include "quon.h"

// ==== Life-cycle helpers ====
// Helpers shared by the files of the life cycle (entry, switches, start-up
// symbols); not part of the exported interface.

// What the command-line switch loop collects besides interpreter state.
struct SwitchScan {
  const char *scriptname;  // supplied by a switch (-V), else NULL
  bool dosearch;           // -S: search the program along PATH
  const char *cddir;       // -x: directory to change to, or NULL
};

// Blank-class characters of the switch syntax.
static inline bool S_is_blank_class(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

extern "C" {
// Unwinds every run level and the save stack, then jumps with the exit
// code.
[[noreturn]] void Quon_my_exit_jump(void);

// Switches: the command-line loop over argv[1..]; returns the index of the
// first argument that is not a switch (the program name), or argc.
int Quon_switch_loop(int argc, char **argv, struct SwitchScan *scan);
// Reads QUON5OPT (the caller checks that taint checks are off).
void Quon_switches_from_env(void);

// Start-up: set-id checks and the module search path.
void Quon_forbid_setid(char letter, bool suidscript);
void Quon_incpush(const char *dir, STRLEN len, U32 flags);
void Quon_incpush_use_sep(const char *list, STRLEN len, U32 flags);
void Quon_init_quonlib(void);
void Quon_init_ids(void);
void Quon_init_main_stash(void);
void Quon_init_predump_symbols(void);
void Quon_init_postdump_symbols(int argc, char **argv, char **env);
void Quon_set_caret_X(void);
QuonIO *Quon_open_script(const char *scriptname, bool dosearch, bool *suidscript);
void Quon_find_beginning(SV *linestr, QuonIO *rsfp);
I32 Quon_read_e_script(int idx, SV *buf_sv, int maxlen);
}

#endif
