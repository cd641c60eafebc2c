// Match state shared by the pattern operators (match, substitution, split):
// target selection, the UTF-8 rule, the position magic and the state vector
// that keeps a pattern's results between the matches of a substitution.
#ifndef QUON_PP_MATCH_H
#define QUON_PP_MATCH_H

#include "quon.h"

// The state vector `rxres`: machine words, 6 + 2 * nparens long.
//   [0] the subject copy the vector owns (null when none)
//   [1] nparens   [2] subbeg   [3] sublen
//   [4 + 2i] offs[i].start   [5 + 2i] offs[i].end   for i = 0 .. nparens
extern "C" {
void Quon_rxres_save(void **rsp, REGEXP *rx);
void Quon_rxres_restore(void **rsp, REGEXP *rx);
void Quon_rxres_free(void **rsp);
}

// A value counts as UTF-8 unless the statement is under the bytes pragma.
static inline bool match_counts_as_utf8(SV *sv) {
  return SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES));
}

// Records whether the coming match runs on a UTF-8 subject.
static inline void match_set_utf8(REGEXP *rx, bool utf8) {
  if (utf8)
    ReANY(rx)->extflags |= RXf_MATCH_UTF8;
  else
    ReANY(rx)->extflags &= ~(U32)RXf_MATCH_UTF8;
  QN_regutf8 = utf8;
}

// Length of the pattern's own text inside its wrapped form; 0 for //.
static inline STRLEN match_source_len(REGEXP *rx) { return rx_source_len(rx); }

// The engine may confirm a match from its required substring alone.
static inline bool match_intuit_usable(REGEXP *rx) {
  return (ReANY(rx)->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) != 0;
}

// The operand of match and subst: the stacked value (popped), a lexical $_
// or the global $_ (for which the stack gets one slot of room).
static inline SV *match_take_target(SV ***spp) {
  if (QN_op->op_flags & OPf_STACKED) return *(*spp)--;
  if (QN_op->op_private & OPpTARGET_MY) return QN_curpad[QN_op->op_targ];
  *spp = stack_extend(*spp, 1);
  return GvSVn(QN_defgv);
}

// The position n characters (bytes for a byte subject) before p, or base
// when fewer stand before it.
static inline char *match_back_chars(char *p, U32 n, char *base, bool utf8) {
  if (!utf8) return (U64)(p - base) < n ? base : p - n;
  for (; n && p > base; --n) {
    p--;
    while (p > base && ((U8)*p & 0xC0) == 0x80) p--;
  }
  return p;
}

static inline MAGIC *match_find_pos(SV *sv) {
  return SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? Quon_mg_find(sv, QUON_MAGIC_regex_global) : nullptr;
}

// The position magic of sv, created (with no position) when missing.
static inline MAGIC *match_pos_magic(SV *sv) {
  MAGIC *mg = match_find_pos(sv);
  if (mg) return mg;
  mg = Quon_sv_magicext(sv, nullptr, QUON_MAGIC_regex_global, &QN_vtbl_mglob, nullptr, 0);
  mg->mg_len = -1;
  return mg;
}

// The code blocks of a pattern run on the argument stack above
// QN_stack_sp: what an op has pushed before a match but not yet handed
// back is put under that mark for the match. Returns the depth to find the
// op's top at again afterwards (the stack may have moved).
static inline SSize_t match_guard_stack(SV **sp) {
  if (sp > QN_stack_sp) QN_stack_sp = sp;
  return sp - QN_stack_base;
}

static inline void match_unwind(I32 oldsave) {
  if (QN_savestack_ix > oldsave) Quon_leave_scope(oldsave);
}

// The last successful match's op stands in for the empty pattern.
static inline PMOP *match_effective_pm(PMOP *pm) {
  REGEXP *rx = pm->op_pmregexp;
  if (rx && match_source_len(rx) == 0 && QN_curpm && QN_curpm->op_pmregexp) return QN_curpm;
  return pm;
}

#endif
