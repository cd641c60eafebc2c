// Trace output of the engine's tracing build (the re module). In the core
// build every trace test is a constant false, so the calls compile away.
#ifndef QUON_REGTRACE_H
#define QUON_REGTRACE_H

#include "regcomp.h"

#define TRACE_COMPILE_MASK 0xFFU
#define TRACE_DUMP 0x8U
#define TRACE_EXECUTE_MASK 0xFF00U

#ifdef QUON_RE_TRACING
// ${^RE_DEBUG_FLAGS}, read afresh by each traced routine; a value without
// an integer becomes 0xFF08 first.
U32 Quon_reg_trace_flags(void);
void Quon_reg_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The pattern's own text, shown for a trace line (at most 60 characters).
const char *Quon_reg_trace_pattern(REGEXP *rx, int pad);
const char *Quon_reg_trace_text(const char *s, STRLEN len, bool utf8, int pad);
void Quon_reg_debug_start_match(REGEXP *rx, bool utf8, const char *start, const char *end, const char *blurb);
// The printable description of one node, and the dump of a whole program
// with the optimiser's findings.
void Quon_reg_prop(REGEXP *rx, SV *sv, const regnode *o);
void Quon_reg_dump(REGEXP *rx);
#define REG_TRACING(mask) ((Quon_reg_trace_flags() & (mask)) != 0)
#else
#define REG_TRACING(mask) false
static inline void Quon_reg_trace(const char *, ...) {}
static inline void Quon_reg_debug_start_match(REGEXP *, bool, const char *, const char *, const char *) {}
static inline const char *Quon_reg_trace_pattern(REGEXP *, int) { return ""; }
static inline void Quon_reg_dump(REGEXP *) {}
static inline const char *Quon_reg_trace_text(const char *, STRLEN, bool, int) { return ""; }
#endif

#endif
