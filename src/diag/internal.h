// The internal interface of diag/: what the diagnostics folder defines
// besides what quon.h declares (messages, warnings and the one-line display
// of diag/display.h). The sources of diag/ include it, as do the other
// folders that dump values or ops (pads, the interpreter globals) and the
// privileged extensions that print dumps (Zorar-Azur); everything else
// includes quon.h only.
#ifndef QUON_DIAG_INTERNAL_H
#define QUON_DIAG_INTERNAL_H

#include <cstdarg>
#include "value/sv.h"
#include "compile/op.h"

// ==== Dumps ====
// Structured dumps of values and op trees, and the debugging run loop. The
// texts are read by people and by extension tests: every label, spacing and
// line order is fixed.

struct magic;

extern "C" {
void Quon_dump_indent(I32 level, QuonIO *file, const char *pat, ...) __attribute__((format(printf, 3, 4)));
void Quon_dump_vindent(I32 level, QuonIO *file, const char *pat, va_list *args);
void Quon_do_sv_dump(I32 level, QuonIO *file, SV *sv, I32 nest, I32 maxnest, bool dumpops, STRLEN pvlim);
void Quon_do_magic_dump(I32 level, QuonIO *file, const struct magic *mg, I32 nest, I32 maxnest, bool dumpops,
                        STRLEN pvlim);
void Quon_do_hv_dump(I32 level, QuonIO *file, const char *name, HV *sv);
void Quon_do_gv_dump(I32 level, QuonIO *file, const char *name, GV *sv);
void Quon_do_gvgv_dump(I32 level, QuonIO *file, const char *name, GV *sv);
void Quon_sv_dump(SV *sv);
void Quon_magic_dump(const struct magic *mg);

void Quon_do_op_dump(I32 level, QuonIO *file, const OP *o);
void Quon_op_dump(const OP *o);
void Quon_do_pmop_dump(I32 level, QuonIO *file, const PMOP *pm);
void Quon_pmop_dump(PMOP *pm);
void Quon_dump_all(void);
void Quon_dump_all_quon(bool justquon);
void Quon_dump_packsubs(const HV *stash);
void Quon_dump_packsubs_quon(const HV *stash, bool justquon);
void Quon_dump_sub(const GV *gv);
void Quon_dump_sub_quon(const GV *gv, bool justquon);
void Quon_dump_form(const GV *gv);
void Quon_dump_eval(void);
void Quon_gv_dump(GV *gv);

int Quon_runops_debug(void);
I32 Quon_debop(const OP *o);
void Quon_debprofdump(void);
void Quon_watch(char **addr);
}

// The execution-order number of an op in dumps, 0 when it has none.
UV Quon_dump_sequence_num(const OP *o);

#endif
