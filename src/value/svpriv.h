// Internal helpers shared by the scalar-value sources (sv*.cpp); not part of
// the exported interface.
#ifndef QUON_SVPRIV_H
#define QUON_SVPRIV_H

#include "quon.h"
#include "value/utf8uni.h"

// Number-to-text sizes: the decimal text of any 64-bit integer with its
// sign; significant digits of a number and the buffer that takes them.
#define IV_TEXT_SIZE 24
#define NV_DIG_TEXT 15
#define NV_TEXT_SIZE 35

// A value that is an integer and nothing else: no string, no number, no
// reference, no get-magic. Where only its text is wanted, writing the
// digits into a buffer of the caller's spares it a string buffer of its own
// (and every copy of it one more).
static inline bool S_is_plain_integer(const SV *sv) {
  return (SvFLAGS(sv) & (SVf_IOK | SVp_POK | SVp_NOK | SVs_GMG | SVf_ROK)) == SVf_IOK;
}

// The decimal text of a plain integer, ending just before end; returns
// its start. end needs IV_TEXT_SIZE bytes before it.
static inline char *S_plain_integer_text(const SV *sv, char *end) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char *p = end;
  const bool negative = !SvIsUV(sv) && SvIVX(sv) < 0;
  UV magnitude = SvIsUV(sv) ? SvUVX(sv) : negative ? (UV)0 - (UV)SvIVX(sv) : (UV)SvIVX(sv);
  while (magnitude >= 100) {  // two digits per division
    const unsigned pair = (unsigned)(magnitude % 100) * 2;
    magnitude /= 100;
    *--p = pairs[pair + 1];
    *--p = pairs[pair];
  }
  if (magnitude >= 10) {
    *--p = pairs[magnitude * 2 + 1];
    *--p = pairs[magnitude * 2];
  } else {
    *--p = (char)('0' + magnitude);
  }
  if (negative) *--p = '-';
  return p;
}

// Copies n bytes where the regions may overlap; the pieces of fields and
// concatenations are mostly a few bytes, for which a library call costs
// more than the copy: two overlapping words cover 4 to 16 bytes.
template <typename Word>
static inline void S_copy_words(char *d, const char *s, STRLEN n) {
  Word a, b;
  memcpy(&a, s, sizeof a);
  memcpy(&b, s + n - sizeof b, sizeof b);
  memcpy(d, &a, sizeof a);
  memcpy(d + n - sizeof b, &b, sizeof b);
}
static inline void S_copy_short(char *d, const char *s, STRLEN n) {
  if (n > 16) {
    memmove(d, s, n);
  } else if (n >= 8) {
    S_copy_words<U64>(d, s, n);
  } else if (n >= 4) {
    S_copy_words<U32>(d, s, n);
  } else if (n) {
    const char a = s[0], b = s[n / 2], c = s[n - 1];
    d[0] = a;
    d[n / 2] = b;
    d[n - 1] = c;
  }
}

// Makes a head of type NULL (and no awkward flags) a bodyless IV: the
// number lives in the head's own word, so no body is allocated.
static inline void S_null_to_iv(SV *sv) {
  sv->sv_u.svu_iv = 0;
  SvANY(sv) = (char *)&sv->sv_u.svu_iv - offsetof(struct xpviv, xiv_u);
  SvFLAGS(sv) = (SvFLAGS(sv) & ~(U32)SVTYPEMASK) | SVt_IV;
}

// Pushes one entry for sv on the temporaries stack (no flag change).
static inline void S_push_tmp(SV *sv) {
  if (UNLIKELY(QN_tmps_ix + 1 >= QN_tmps_max)) Quon_tmps_grow(1);
  QN_tmps_stack[++QN_tmps_ix] = sv;
}

// ---- Heads and bodies made in place ----
// Values are made most often by the operators that build references, arrays
// and temporaries: they pop the free lists here, and only refilling a list
// (a new arena) is a call.
extern "C" {
SV *Quon_more_sv(void);
void *Quon_more_bodies(svtype type);
}

// A head off the free list, counted as live; its fields are the caller's.
static inline SV *S_take_head(void) {
  SV *sv = QN_sv_root;
  if (UNLIKELY(!sv)) return Quon_more_sv();
  QN_sv_root = (SV *)sv->sv_any;
  ++QN_sv_count;
  return sv;
}

// A head with no body, count 1 and no flags.
static inline SV *S_new_sv(void) {
  SV *sv = S_take_head();
  sv->sv_any = nullptr;
  sv->sv_refcnt = 1;
  sv->sv_flags = 0;
  sv->sv_u.svu_ptr = nullptr;
  return sv;
}

// A bodyless head of count 1 referring to target (which the caller has
// counted), with flags besides the type and SVf_ROK.
static inline SV *S_new_rv_head(SV *target, U32 flags) {
  SV *sv = S_take_head();
  SvANY(sv) = (char *)&sv->sv_u.svu_iv - offsetof(struct xpviv, xiv_u);
  sv->sv_refcnt = 1;
  sv->sv_flags = SVt_IV | SVf_ROK | flags;
  sv->sv_u.svu_rv = target;
  return sv;
}

// A new empty owning array. An array body is allocated from its number
// slot on (the slot itself is not allocated), so the record starts that many
// bytes before the allocation. The inline element slots are written when used.
static inline AV *S_new_plain_av(void) {
  void *body = QN_body_roots[SVt_PVAV];
  if (UNLIKELY(!body)) body = Quon_more_bodies(SVt_PVAV);
  QN_body_roots[SVt_PVAV] = *(void **)body;
  SV *sv = S_take_head();
  struct xpvav *const any = (struct xpvav *)((char *)body - sizeof(union _xnvu));
  any->xav_fill = -1;
  any->xav_max = -1;
  any->xav_alloc = nullptr;
  any->xmg_u.xmg_magic = nullptr;
  any->xmg_stash = nullptr;
  sv->sv_any = any;
  sv->sv_refcnt = 1;
  sv->sv_flags = SVt_PVAV | SVpav_REAL;
  sv->sv_u.svu_array = nullptr;
  return (AV *)sv;
}

// The value is read-only, a shared-key or fake string, or a reference.
static inline bool S_thinkfirst(const SV *sv) { return SvFLAGS(sv) & SVf_THINKFIRST; }

// The name and the description of the current op, or NULL when none runs.
static inline const char *S_op_name(void) {
  if (!QN_op) return nullptr;
  return QN_op->op_type == OP_CUSTOM ? Quon_custom_op_name(QN_op) : OP_NAME(QN_op);
}
static inline const char *S_op_desc(void) {
  if (!QN_op) return nullptr;
  return QN_op->op_type == OP_CUSTOM ? Quon_custom_op_desc(QN_op) : OP_DESC(QN_op);
}
// "use bytes" is in force for the current statement.
static inline bool S_in_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES); }
// A statement is being compiled (read-only values may then be changed).
static inline bool S_compiling(void) { return QN_curcop == &QN_compiling; }
static inline HV *S_curcop_stash(void) { return QN_curcop ? CopSTASH(QN_curcop) : nullptr; }
static inline U32 S_curcop_line(void) { return QN_curcop ? CopLINE(QN_curcop) : 0; }

// One more user of a shared key.
static inline void S_share_hek_hek(HEK *hek) { ++SHARED_HEK_REFCNT(hek); }
static inline HEK *S_shared_hek_of(const char *key) {
  return (HEK *)(key - offsetof(struct hek, hek_key));
}

// The value is tainted (taint magic marked as such).
#define SvTAINTED(sv) (SvMAGICAL(sv) && Quon_sv_tainted(sv))

// Taint magic for a value set while the current expression is tainted.
static inline void S_taint_if_tainted(SV *sv) {
  if (UNLIKELY(QN_tainting && QN_tainted)) Quon_sv_magic(sv, nullptr, 't', nullptr, 0);
}


#endif
