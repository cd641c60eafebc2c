// Helpers shared by the scanner files: ASCII character classes (never the
// locale's), the source's UTF-8 state and the current line.
#ifndef QUON_TOKE_SCAN_PRIV_H
#define QUON_TOKE_SCAN_PRIV_H

#include <algorithm>

#include "quon.h"
#include "lex/tokens.h"
#include "lex/toke_loop.h"
#include "lex/toke_scan.h"
#include "value/svpriv.h"  // S_in_bytes: whether "use bytes" is in force

static inline bool S_isALPHA(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool S_isDIGIT(int c) { return c >= '0' && c <= '9'; }
static inline bool S_isWORD(int c) { return S_isALPHA(c) || S_isDIGIT(c) || c == '_'; }
static inline bool S_isIDFIRST(int c) { return S_isALPHA(c) || c == '_'; }
static inline bool S_isUPPER(int c) { return c >= 'A' && c <= 'Z'; }
static inline bool S_isLOWER(int c) { return c >= 'a' && c <= 'z'; }
static inline bool S_isXDIGIT(int c) {
  return S_isDIGIT(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Space, tab, newline, carriage return and form feed.
static inline bool S_isSPACE(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
static inline bool S_isBLANK(int c) { return c == ' ' || c == '\t'; }

// The source text is to be read as UTF-8.
static inline bool S_source_utf8(void) { return Quon_lex_bufutf8(); }

static inline void S_line_inc(void) {
  if (QN_curcop) ++QN_curcop->cop_line;
}
static inline U32 S_line(void) { return QN_curcop ? QN_curcop->cop_line : 0; }
static inline void S_line_set(U32 line) {
  if (QN_curcop) QN_curcop->cop_line = line;
}

// The statement line of the construct being built is the lowest line any of
// its parts started on; -1 (all bits set) means none yet.
static inline void S_lower_construct_line(void) {
  if ((U32)QN_parser->statement_line > S_line()) QN_parser->statement_line = (I32)S_line();
}

// A character of a UTF-8 source that may start an identifier.
static inline bool S_utf8_idfirst(const char *s) {
  return (U8)*s >= 0xC0 && (U8)*s <= 0xFD && Quon_is_utf8_idcont((const U8 *)s) && !Quon_is_utf8_digit((const U8 *)s);
}

// An identifier start at s, in the sense of the source's encoding.
static inline bool S_is_idfirst_at(const char *s) {
  if (S_isIDFIRST((U8)*s)) return true;
  return !UTF8_IS_INVARIANT(*s) && S_source_utf8() && S_utf8_idfirst(s);
}

// Gives the room of a finished text value back when more than 5 bytes are
// spare.
static inline void S_shrink(SV *sv) {
  if (SvLEN(sv) - SvCUR(sv) > 5) {
    SvPV_set(sv, (char *)Quon_safesysrealloc(SvPVX(sv), SvCUR(sv) + 1));
    SvLEN_set(sv, SvCUR(sv) + 1);
  }
}

#endif
