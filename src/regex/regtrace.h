// Trace output of the engine's tracing build (the re module). In the core
// build every trace test is a constant false, so the calls compile away.
#ifndef QUON_REGTRACE_H
#define QUON_REGTRACE_H

#include "regex/regcomp.h"

// Bits of ${^RE_DEBUG_FLAGS}.
#define TRACE_PARSE 0x1U
#define TRACE_OPTIMISE 0x2U
#define TRACE_TRIE_COMPILE 0x4U
#define TRACE_DUMP 0x8U
#define TRACE_FLAGS 0x10U
#define TRACE_COMPILE_MASK 0xFFU
#define TRACE_INTUIT 0x100U
#define TRACE_MATCH 0x200U
#define TRACE_TRIE_EXECUTE 0x400U
#define TRACE_EXECUTE_MASK 0xFF00U
#define TRACE_TRIE_MORE 0x10000U
#define TRACE_OFFSETS 0x20000U
#define TRACE_OFFSETS_DEBUG 0x40000U
#define TRACE_STATE 0x80000U
#define TRACE_OPTIMISE_MORE 0x100000U
#define TRACE_STACK 0x200000U
#define TRACE_BUFFERS 0x400000U
#define TRACE_GPOS 0x800000U

#ifdef QUON_RE_TRACING
// ${^RE_DEBUG_FLAGS}, read afresh by each traced routine; a value without
// an integer becomes 0xFF08 first.
U32 Quon_reg_trace_flags(void);
void Quon_reg_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The pattern's own text, shown for a trace line (at most 60 characters).
const char *Quon_reg_trace_pattern(REGEXP *rx, int pad);
const char *Quon_reg_trace_text(const char *s, STRLEN len, bool utf8, int pad);
// The same with another length limit, into a fresh mortal value.
const char *Quon_reg_trace_quoted(const char *s, STRLEN len, STRLEN max, bool utf8);
void Quon_reg_debug_start_match(REGEXP *rx, bool utf8, const char *start, const char *end, const char *blurb);
// The printable description of one node, and the dump of a whole program
// with the optimiser's findings.
void Quon_reg_prop(REGEXP *rx, SV *sv, const regnode *o);
// The description in a mortal value, for one trace line.
const char *Quon_reg_prop_text(REGEXP *rx, const regnode *o);
void Quon_reg_dump(REGEXP *rx);
// The position part of an execution line, without its newline.
void Quon_reg_dump_exec_pos(const char *locinput, const regnode *scan, const char *loc_regeol, const char *loc_bostr,
                            const char *loc_reg_starttry, bool utf8);
// One matcher line: the position and the node about to run.
void Quon_reg_trace_node(REGEXP *rx, const regnode *scan, const regnode *next, const char *pos, I32 depth);
// The backtracking records of this matcher call, top first.
void Quon_reg_trace_stack(const RegexMatchState *top, const RegexMatchState *yes_state, I32 depth);
// A record taken off the stack: kind is "", "(yes) " or "(no final) ".
void Quon_reg_trace_pop(const RegexMatchState *st, const char *kind, const RegexMatchState *yes_state,
                        const RegexMatchState *cur_mark, const char *pos, I32 depth);
// The trie of data slot `slot`: its word number `w` as shown in traces.
const char *Quon_reg_trie_word(REGEXP *rx, U32 slot, U32 w);
// The offsets table of a freshly compiled program.
void Quon_reg_dump_offsets(const RegexPrivate *ri);
// Column k's character of a trie, cw wide.
void Quon_reg_trace_trie_column(AV *revcharmap, U32 k, int cw);
// A finished trie.
void Quon_reg_dump_trie(const TrieData *trie, HV *wide, AV *revcharmap, U32 depth);
#define REG_TRACE_FLAGS() Quon_reg_trace_flags()
#define REG_TRACING(mask) ((Quon_reg_trace_flags() & (mask)) != 0)
#else
#define REG_TRACE_FLAGS() 0U
#define REG_TRACING(mask) false
static inline void Quon_reg_trace(const char *, ...) {}
static inline void Quon_reg_debug_start_match(REGEXP *, bool, const char *, const char *, const char *) {}
static inline const char *Quon_reg_trace_pattern(REGEXP *, int) { return ""; }
static inline void Quon_reg_dump(REGEXP *) {}
static inline const char *Quon_reg_trace_text(const char *, STRLEN, bool, int) { return ""; }
static inline const char *Quon_reg_trace_quoted(const char *, STRLEN, STRLEN, bool) { return ""; }
static inline const char *Quon_reg_prop_text(REGEXP *, const regnode *) { return ""; }
static inline void Quon_reg_dump_exec_pos(const char *, const regnode *, const char *, const char *, const char *,
                                          bool) {}
static inline void Quon_reg_trace_node(REGEXP *, const regnode *, const regnode *, const char *, I32) {}
static inline void Quon_reg_trace_stack(const RegexMatchState *, const RegexMatchState *, I32) {}
static inline void Quon_reg_trace_pop(const RegexMatchState *, const char *, const RegexMatchState *,
                                      const RegexMatchState *, const char *, I32) {}
static inline const char *Quon_reg_trie_word(REGEXP *, U32, U32) { return ""; }
static inline void Quon_reg_dump_offsets(const RegexPrivate *) {}
#endif

#endif
