// The internal interface of value/: what the data model defines besides
// what quon.h carries (the value records of value/sv.h, value/av.h and
// value/hv.h, the UTF-8 codec of value/utf8.h, numeric parsing, formatting
// and byte search). The sources of value/ include it; so may the other
// folders' sources that make values in place, classify Unicode text or copy
// graphs of values, and the privileged extensions that do the same (re
// through the pattern engine, Kesto, Storable). Everything else includes
// quon.h only.
#ifndef QUON_VALUE_INTERNAL_H
#define QUON_VALUE_INTERNAL_H

#include "quon.h"

// ==== Scalar-value helpers ====
// Internal helpers shared by the scalar-value sources (sv*.cpp); not part of
// the exported interface.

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

// The decimal digits of u, ending just before end; returns their start.
// end needs IV_TEXT_SIZE bytes before it.
static inline char *S_uv_decimal_text(UV u, char *end) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char *p = end;
  while (u > 0xffffffffU) {  // two digits per division
    const unsigned pair = (unsigned)(u % 100) * 2;
    u /= 100;
    *--p = pairs[pair + 1];
    *--p = pairs[pair];
  }
  // The rest in 32 bits, whose division by 100 is a shorter multiply.
  U32 rest = (U32)u;
  while (rest >= 100) {
    const U32 quotient = rest / 100, pair = (rest - quotient * 100) * 2;
    rest = quotient;
    *--p = pairs[pair + 1];
    *--p = pairs[pair];
  }
  if (rest >= 10) {
    *--p = pairs[rest * 2 + 1];
    *--p = pairs[rest * 2];
  } else {
    *--p = (char)('0' + rest);
  }
  return p;
}

// The decimal text of a plain integer, ending just before end; returns
// its start. end needs IV_TEXT_SIZE bytes before it.
static inline char *S_plain_integer_text(const SV *sv, char *end) {
  const bool negative = !SvIsUV(sv) && SvIVX(sv) < 0;
  const UV magnitude = SvIsUV(sv) ? SvUVX(sv) : negative ? (UV)0 - (UV)SvIVX(sv) : (UV)SvIVX(sv);
  char *p = S_uv_decimal_text(magnitude, end);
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

// Equality of n bytes at a and b. Most keys and strings compared are short,
// and a library call costs more than comparing them: two overlapping words
// cover 4 to 16 bytes, and bytes 0, n/2 and n-1 every byte of 1 to 3.
template <typename Word>
static inline bool S_words_equal(const char *a, const char *b, STRLEN n) {
  Word x, y, u, v;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  memcpy(&u, a + n - sizeof u, sizeof u);
  memcpy(&v, b + n - sizeof v, sizeof v);
  return ((x ^ y) | (u ^ v)) == 0;
}
static inline bool S_short_bytes_equal(const char *a, const char *b, STRLEN n) {
  if (n > 16) return memcmp(a, b, n) == 0;
  if (n >= 8) return S_words_equal<U64>(a, b, n);
  if (n >= 4) return S_words_equal<U32>(a, b, n);
  if (n == 0) return true;
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// String equality of two values already held as strings, both bytes or
// both UTF-8, as Quon_sv_eq decides it: 1 or 0, or -1 when Quon_sv_eq must
// (the same value, a value to read first, an encoding to bridge).
static inline int S_sv_eq_held(const SV *sv1, const SV *sv2) {
  if (!sv1 || !sv2 || sv1 == sv2 || !(SvFLAGS(sv1) & SvFLAGS(sv2) & SVf_POK) ||
      ((SvFLAGS(sv1) ^ SvFLAGS(sv2)) & SVf_UTF8))
    return -1;
  const STRLEN cur = SvCUR(sv1);
  return cur == SvCUR(sv2) && S_short_bytes_equal(SvPVX_const(sv1), SvPVX_const(sv2), cur);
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
// S_take_listed_head: the list is known not to be empty.
static inline SV *S_take_listed_head(void) {
  SV *sv = QN_sv_root;
  QN_sv_root = (SV *)sv->sv_any;
  ++QN_sv_count;
  return sv;
}
static inline SV *S_take_head(void) {
  if (UNLIKELY(!QN_sv_root)) return Quon_more_sv();
  return S_take_listed_head();
}

// A head with no body, count 1 and no flags; S_clear_head makes one of a
// head the caller took.
static inline SV *S_clear_head(SV *sv) {
  sv->sv_any = nullptr;
  sv->sv_refcnt = 1;
  sv->sv_flags = 0;
  sv->sv_u.svu_ptr = nullptr;
  return sv;
}
static inline SV *S_new_sv(void) { return S_clear_head(S_take_head()); }

// A new mortal bodyless integer (uv: SVf_IVisUV or 0), as the copy of a
// plain integer makes it. S_make_mortal_iv makes it in a head the caller
// took, the temporaries stack having room for it.
static inline SV *S_make_mortal_iv(SV *sv, IV iv, U32 uv) {
  SvANY(sv) = (char *)&sv->sv_u.svu_iv - offsetof(struct xpviv, xiv_u);
  sv->sv_refcnt = 1;
  sv->sv_flags = SVt_IV | SVs_TEMP | SVf_IOK | SVp_IOK | uv;
  sv->sv_u.svu_iv = iv;
  QN_tmps_stack[++QN_tmps_ix] = sv;
  return sv;
}
static inline SV *S_new_mortal_iv(IV iv, U32 uv) {
  if (UNLIKELY(QN_tmps_ix + 1 >= QN_tmps_max)) Quon_tmps_grow(1);
  return S_make_mortal_iv(S_take_head(), iv, uv);
}

// A bodyless head of count 1 referring to target (which the caller has
// counted), with flags besides the type and SVf_ROK. S_make_rv_head makes
// it in a head the caller took.
static inline SV *S_make_rv_head(SV *sv, SV *target, U32 flags) {
  SvANY(sv) = (char *)&sv->sv_u.svu_iv - offsetof(struct xpviv, xiv_u);
  sv->sv_refcnt = 1;
  sv->sv_flags = SVt_IV | SVf_ROK | flags;
  sv->sv_u.svu_rv = target;
  return sv;
}
static inline SV *S_new_rv_head(SV *target, U32 flags) { return S_make_rv_head(S_take_head(), target, flags); }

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

// Only the temporaries stack holds the value (a sub's returned value, a new
// reference), and nothing about it runs code: an array being made may take
// it as an element, since a copy would be indistinguishable.
static inline bool S_only_a_temporary(const SV *sv) {
  return SvTEMP(sv) && SvREFCNT(sv) == 1 &&
         !(SvFLAGS(sv) & (SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY | SVs_PADTMP)) && SvTYPE(sv) < SVt_PVAV;
}

// An array being made takes a temporary (see S_only_a_temporary) as its
// element: its count rises and it stops being a temporary, so that a
// second occurrence in the same list is copied.
static inline SV *S_take_temporary(SV *item) {
  SvTEMP_off(item);
  return SvREFCNT_inc_simple_NN(item);
}

// A copy of item made with no call, as the general copy would make it: of
// undef (in a head with at most a number's slot), of a plain integer or of
// a strong reference in a bodyless head. NULL for anything else.
static inline SV *S_quick_copy(SV *item) {
  if (item == &QN_sv_undef) return S_new_sv();
  const U32 f = SvFLAGS(item) & ~(U32)SVs_PADMY;
  if (f == SVt_NULL || f == SVt_IV || f == SVt_NV) return S_new_sv();
  if (f == (SVt_IV | SVf_ROK) && SvRV(item)) return S_new_rv_head(SvREFCNT_inc_simple_NN(SvRV(item)), 0);
  if ((f & ~(U32)SVf_IVisUV) == (SVt_IV | SVf_IOK | SVp_IOK)) {
    SV *const sv = S_new_rv_head(nullptr, 0);
    sv->sv_flags = f;
    sv->sv_u.svu_iv = SvIVX(item);
    return sv;
  }
  return nullptr;
}

// S_quick_copy gives a copy of item.
static inline bool S_quick_copy_ok(const SV *item) {
  if (item == &QN_sv_undef) return true;
  const U32 f = SvFLAGS(item) & ~(U32)SVs_PADMY;
  return f == SVt_NULL || f == SVt_IV || f == SVt_NV || (f == (SVt_IV | SVf_ROK) && SvRV(item)) ||
         (f & ~(U32)SVf_IVisUV) == (SVt_IV | SVf_IOK | SVp_IOK);
}

// The new element of an array being made that item gives, when that needs
// no call: item itself when it can be taken, else a quick copy. NULL for
// anything else.
static inline SV *S_quick_element(SV *item) {
  return S_only_a_temporary(item) ? S_take_temporary(item) : S_quick_copy(item);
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

// ==== Unicode classes and case mappings ====
// Unicode character classes, case mappings and swashes; display of UTF-8
// text in diagnostics; caseless compare.

// Display flags of Quon_pv_uni_display.
#define UNI_SHOW_PRINTABLE 1
#define UNI_SHOW_ESCAPES 2

extern "C" {
SV *Quon_swash_init(const char *pkg, const char *name, SV *listsv, I32 minbits, I32 none);
UV Quon_swash_fetch(SV *swash, const U8 *ptr, bool do_utf8);

bool Quon_is_utf8_alnum(const U8 *p);
bool Quon_is_utf8_idfirst(const U8 *p);
bool Quon_is_utf8_idcont(const U8 *p);
bool Quon_is_utf8_alpha(const U8 *p);
bool Quon_is_utf8_ascii(const U8 *p);
bool Quon_is_utf8_space(const U8 *p);
bool Quon_is_utf8_quon_space(const U8 *p);
bool Quon_is_utf8_quon_word(const U8 *p);
bool Quon_is_utf8_digit(const U8 *p);
bool Quon_is_utf8_posix_digit(const U8 *p);
bool Quon_is_utf8_upper(const U8 *p);
bool Quon_is_utf8_lower(const U8 *p);
bool Quon_is_utf8_cntrl(const U8 *p);
bool Quon_is_utf8_graph(const U8 *p);
bool Quon_is_utf8_print(const U8 *p);
bool Quon_is_utf8_punct(const U8 *p);
bool Quon_is_utf8_xdigit(const U8 *p);
bool Quon_is_utf8_mark(const U8 *p);
bool Quon_is_utf8_X_begin(const U8 *p);
bool Quon_is_utf8_X_extend(const U8 *p);
bool Quon_is_utf8_X_prepend(const U8 *p);
bool Quon_is_utf8_X_non_hangul(const U8 *p);
bool Quon_is_utf8_X_L(const U8 *p);
bool Quon_is_utf8_X_LV(const U8 *p);
bool Quon_is_utf8_X_LVT(const U8 *p);
bool Quon_is_utf8_X_T(const U8 *p);
bool Quon_is_utf8_X_V(const U8 *p);
bool Quon_is_utf8_X_LV_LVT_V(const U8 *p);

bool Quon_is_uni_alnum(UV c);
bool Quon_is_uni_idfirst(UV c);
bool Quon_is_uni_alpha(UV c);
bool Quon_is_uni_ascii(UV c);
bool Quon_is_uni_space(UV c);
bool Quon_is_uni_digit(UV c);
bool Quon_is_uni_upper(UV c);
bool Quon_is_uni_lower(UV c);
bool Quon_is_uni_cntrl(UV c);
bool Quon_is_uni_graph(UV c);
bool Quon_is_uni_print(UV c);
bool Quon_is_uni_punct(UV c);
bool Quon_is_uni_xdigit(UV c);
bool Quon_is_uni_alnum_lc(UV c);
bool Quon_is_uni_idfirst_lc(UV c);
bool Quon_is_uni_alpha_lc(UV c);
bool Quon_is_uni_ascii_lc(UV c);
bool Quon_is_uni_space_lc(UV c);
bool Quon_is_uni_digit_lc(UV c);
bool Quon_is_uni_upper_lc(UV c);
bool Quon_is_uni_lower_lc(UV c);
bool Quon_is_uni_cntrl_lc(UV c);
bool Quon_is_uni_graph_lc(UV c);
bool Quon_is_uni_print_lc(UV c);
bool Quon_is_uni_punct_lc(UV c);
bool Quon_is_uni_xdigit_lc(UV c);

// Maps the character at p; writes the mapping's UTF-8 bytes to ustrp
// (room for UTF8_MAXBYTES_CASE + 1) and their count to *lenp; returns the
// mapping's first code point.
UV Quon_to_utf8_case(const U8 *p, U8 *ustrp, STRLEN *lenp, SV **cache, const char *normal, const char *special);
UV Quon_to_utf8_upper(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_title(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_lower(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_utf8_fold(const U8 *p, U8 *ustrp, STRLEN *lenp);
UV Quon_to_uni_upper(UV c, U8 *p, STRLEN *lenp);
UV Quon_to_uni_title(UV c, U8 *p, STRLEN *lenp);
UV Quon_to_uni_lower(UV c, U8 *p, STRLEN *lenp);
UV Quon_to_uni_fold(UV c, U8 *p, STRLEN *lenp);
U32 Quon_to_uni_upper_lc(U32 c);
U32 Quon_to_uni_title_lc(U32 c);
U32 Quon_to_uni_lower_lc(U32 c);

char *Quon_pv_uni_display(SV *dsv, const U8 *spv, STRLEN len, STRLEN pvlim, UV flags);
char *Quon_sv_uni_display(SV *dsv, SV *ssv, STRLEN pvlim, UV flags);
// 0 when the two strings are equal under case folding; see the bounds
// rules in the implementation.
I32 Quon_ibcmp_utf8(const char *s1, char **pe1, UV l1, bool u1, const char *s2, char **pe2, UV l2, bool u2);
}

// ==== Pointer tables ====
// Pointer tables: a hash map from one address to another, used while
// copying or serialising a graph of values so that each value is handled
// once and shared references stay shared.

// One entry; entries come from the free list of integer bodies.
struct ptr_tbl_ent {
  struct ptr_tbl_ent *next;  // next entry of the same bucket
  const void *oldval;
  void *newval;
};

// Invariant: tbl_max + 1 is a power of two, the bucket count; tbl_items
// counts the entries of all chains.
struct ptr_tbl {
  struct ptr_tbl_ent **tbl_ary;
  U32 tbl_max;
  U32 tbl_items;
};
typedef struct ptr_tbl PtrTable;

extern "C" {
PtrTable *Quon_ptr_table_new(void);
void *Quon_ptr_table_fetch(PtrTable *tbl, const void *sv);
void Quon_ptr_table_store(PtrTable *tbl, const void *oldsv, void *newsv);
void Quon_ptr_table_split(PtrTable *tbl);
void Quon_ptr_table_clear(PtrTable *tbl);
void Quon_ptr_table_free(PtrTable *tbl);
}

#endif
