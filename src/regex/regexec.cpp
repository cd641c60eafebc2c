// The match driver, the attempt routine and the backtracking matcher with
// its explicit stack of records in slabs; simple-node repetition, class
// membership, capture save and restore, and the capture accessors.
#include "regex/internal.h"
#include "value/internal.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <malloc.h>
#include <string.h>

#include <string>
#include <vector>

#include "value/strsearch.h"


// Trace statements are compiled into the tracing build only, so that the
// core's matcher and start-position search come out exactly as without
// them.
#ifdef QUON_RE_TRACING
#define TRACE_STMT(...) __VA_ARGS__
#else
#define TRACE_STMT(...)
#endif

// ---- Hopping ----

static char *S_reghop3(char *s, I32 off, const char *lim) {
  if (off >= 0) {
    while (off-- && s < lim) s += S_reg_utf8skip((U8)*s);
  } else {
    while (off++ && s > lim) {
      s--;
      if ((U8)*s & 0x80)
        while (s > lim && ((U8)*s & 0xC0) == 0x80) s--;
    }
  }
  return s;
}

static inline char *S_hop(char *s, I32 n) {
  if (!QN_regutf8) return s + n;
  return S_reghop3(s, n, n >= 0 ? QN_regsubjend : QN_regsubjbeg);
}

// The highest position a call entered at pos, with the active calls
// `caller` as its chain, or any of those calls started at.
static inline char *S_chain_top(const RegexMatchState *caller, char *pos) {
  return caller && caller->u.eval.chain_top > pos ? caller->u.eval.chain_top : pos;
}

// ---- Capture save and restore ----

static I32 S_regcppush(I32 floor) {
  const I32 n = (I32)QN_reghighopen - floor;
  if (n < 0) Quon_croak("panic: paren_elems_to_push < 0");
  const I32 total = 4 * n + 7;
  if (QN_savestack_ix + total > QN_savestack_max) Quon_savestack_grow_cnt(total);
  const I32 before = QN_savestack_ix;
  ANY *ss = QN_savestack;
  I32 ix = QN_savestack_ix;
  const bool trace = REG_TRACING(TRACE_BUFFERS);
  for (I32 p = (I32)QN_reghighopen; p > floor; p--) {
    if (trace)
      Quon_reg_trace("     saving \\%lu %ld(%ld)..%ld\n", (unsigned long)p, (long)QN_regoffs[p].start,
                     QN_regopenpos[p] ? (long)(QN_regopenpos[p] - QN_regsubjbeg) : -1L, (long)QN_regoffs[p].end);
    ss[ix++].any_i32 = QN_regoffs[p].end;
    ss[ix++].any_i32 = QN_regoffs[p].start;
    ss[ix++].any_ptr = QN_regopenpos[p];
    ss[ix++].any_i32 = p;
  }
  ss[ix++].any_ptr = QN_regoffs;
  ss[ix++].any_i32 = (I32)QN_reghighopen;
  ss[ix++].any_i32 = (I32)*QN_reglastparen;
  ss[ix++].any_i32 = (I32)*QN_reglastcloseparen;
  ss[ix++].any_ptr = QN_regpos;
  ss[ix++].any_i32 = 4 * n + 5;
  ss[ix++].any_i32 = SAVEt_REGCONTEXT;
  QN_savestack_ix = ix;
  return before;
}

static char *S_regcppop(const struct regexp *rex) {
  ANY *ss = QN_savestack;
  I32 ix = QN_savestack_ix;
  if (ss[--ix].any_i32 != SAVEt_REGCONTEXT) Quon_croak("panic: corrupt saved regexp context");
  I32 count = ss[--ix].any_i32;
  char *const pos = (char *)ss[--ix].any_ptr;
  *QN_reglastcloseparen = (U32)ss[--ix].any_i32;
  *QN_reglastparen = (U32)ss[--ix].any_i32;
  QN_reghighopen = (U32)ss[--ix].any_i32;
  QN_regoffs = (RegexParenPair *)ss[--ix].any_ptr;
  const bool trace = REG_TRACING(TRACE_BUFFERS);
  for (count -= 5; count > 0; count -= 4) {
    const U32 p = (U32)ss[--ix].any_i32;
    QN_regopenpos[p] = (char *)ss[--ix].any_ptr;
    QN_regoffs[p].start = ss[--ix].any_i32;
    const I32 end = ss[--ix].any_i32;
    if (p <= *QN_reglastparen) QN_regoffs[p].end = end;
    if (trace)
      Quon_reg_trace("     restoring \\%lu to %ld(%ld)..%ld%s\n", (unsigned long)p, (long)QN_regoffs[p].start,
                     QN_regopenpos[p] ? (long)(QN_regopenpos[p] - QN_regsubjbeg) : -1L, (long)QN_regoffs[p].end,
                     p > *QN_reglastparen ? "(no)" : "");
  }
  if (trace && *QN_reglastparen + 1 <= rex->nparens)
    Quon_reg_trace("     restoring \\%ld..\\%ld to undef\n", (long)*QN_reglastparen + 1, (long)rex->nparens);
  for (U32 i = *QN_reglastparen + 1; i <= rex->nparens; i++) {
    if (i > QN_reghighopen) QN_regoffs[i].start = -1;
    QN_regoffs[i].end = -1;
  }
  QN_savestack_ix = ix;
  return pos;
}

// Unwinds the save stack to a checkpoint (capture-save blocks above it are
// discarded whole).
static inline void S_unwind_to(I32 checkpoint) {
  if (QN_savestack_ix > checkpoint) Quon_leave_scope(checkpoint);
}

static I32 S_reg_check_named_buff_matched(const REGEXP *rx, const regnode *scan) {
  const RegexPrivate *ri = RXi_GET(rx);
  SV *const sv_dat = (SV *)ri->data->data[ARG(scan)];
  const I32 *nums = (const I32 *)SvPVX(sv_dat);
  const IV k = SvIVX(sv_dat);
  const struct regexp *r = ReANY(rx);
  for (IV i = 0; i < k; i++) {
    const I32 g = nums[i];
    if ((I32)r->lastparen >= g && r->offs[g].end != -1) return g;
  }
  return 0;
}

// ---- Class membership ----

static bool S_class_bit_test(int cls, U8 c) {
  const bool neg = cls & 1;
  bool r;
  switch (cls & ~1) {
    case ANYOF_ALNUM: r = isalnum(c) || c == '_'; break;
    case ANYOF_SPACE: r = isspace(c); break;
    case ANYOF_DIGIT: r = isdigit(c); break;
    case ANYOF_ALNUMC: r = isalnum(c); break;
    case ANYOF_ALPHA: r = isalpha(c); break;
    case ANYOF_ASCII: r = c < 128; break;
    case ANYOF_CNTRL: r = iscntrl(c); break;
    case ANYOF_GRAPH: r = isgraph(c); break;
    case ANYOF_LOWER: r = islower(c); break;
    case ANYOF_PRINT: r = isprint(c); break;
    case ANYOF_PUNCT: r = ispunct(c); break;
    case ANYOF_UPPER: r = isupper(c); break;
    case ANYOF_XDIGIT: r = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); break;
    case ANYOF_PSXSPC: r = (c >= 9 && c <= 13) || c == 32; break;
    case ANYOF_BLANK: r = c == 32 || c == 9; break;
    default: r = false;
  }
  return r != neg;
}

static bool S_reginclass(const REGEXP *prog, const regnode *n, const U8 *p, STRLEN *lenp, bool do_utf8) {
  const U8 flags = ANYOF_FLAGS(n);
  UV c = *p;
  STRLEN len = 1;
  bool match = false;
  if (do_utf8 && c >= 0x80) {
    const U8 *const end = (const U8 *)QN_regsubjend;
    if (!utf8_whole_char_len(p, end)) Quon_croak("Malformed UTF-8 character (fatal)");
    c = S_reg_decode(p, end, &len);
    if (len == 1 && *p >= 0xC0) Quon_croak("Malformed UTF-8 character (fatal)");
  }
  const STRLEN plen = lenp ? *lenp : S_reg_uvlen(c);
  (void)plen;
  if (do_utf8 || (flags & ANYOF_UNICODE)) {
    if (lenp) *lenp = 0;
    if (do_utf8 && !(flags & 0x0F) && c < 256) {
      if (ANYOF_BITMAP_TEST(n, c)) match = true;
    }
    if (!match && do_utf8 && (flags & ANYOF_UNICODE_ALL) && c >= 256) match = true;
    if (!match && ((do_utf8 && c >= 128) || (flags & ANYOF_UNICODE))) {
      SV *const sw = Quon_regclass_swash(prog, n, true, nullptr, nullptr);
      U8 tmp[16];
      const U8 *u = p;
      if (!do_utf8) {
        S_reg_encode(tmp, c);
        u = tmp;
      }
      if (sw && Quon_swash_fetch(sw, u, true)) match = true;
    }
    if (!match && c >= 256 && (flags & ANYOF_FOLD)) {
      // A wide character whose fold is one listed byte (U+212A, "k").
      U8 fold[48];
      STRLEN flen = 0;
      const UV f = Quon_to_uni_fold(c, fold, &flen);
      if (f < 256 && flen == S_reg_uvlen(f) && (ANYOF_BITMAP_TEST(n, f) || ANYOF_BITMAP_TEST(n, QN_reg_fold[f])))
        match = true;
    }
    if (match && lenp && *lenp == 0) *lenp = S_reg_uvlen(c);
  }
  if (!match && c < 256) {
    if (ANYOF_BITMAP_TEST(n, c)) {
      match = true;
    } else if (flags & ANYOF_FOLD) {
      const U8 f = QN_reg_fold[c];
      if (flags & ANYOF_LOCALE) QN_regmatchflags |= REGMATCH_TAINTED;
      if (f != c && ANYOF_BITMAP_TEST(n, f)) match = true;
    }
    if (!match && (flags & ANYOF_CLASS)) {
      QN_regmatchflags |= REGMATCH_TAINTED;
      for (int cls = 0; cls < 30 && !match; cls++)
        if (ANYOF_CLASS_TEST(n, cls) && S_class_bit_test(cls, (U8)c)) match = true;
    }
  }
  return (flags & ANYOF_INVERT) ? !match : match;
}

// ---- Simple-node tests ----

static inline bool S_vertws_unit(const U8 *s, const U8 *e, bool utf8, STRLEN *lenp) {
  if (s >= e) return false;
  if (*s >= 0x0A && *s <= 0x0D) {
    *lenp = 1;
    return true;
  }
  if (!utf8) {
    if (*s == 0x85) {
      *lenp = 1;
      return true;
    }
    return false;
  }
  if (e - s >= 2 && s[0] == 0xC2 && s[1] == 0x85) {
    *lenp = 2;
    return true;
  }
  if (e - s >= 3 && s[0] == 0xE2 && s[1] == 0x80 && (s[2] == 0xA8 || s[2] == 0xA9)) {
    *lenp = 3;
    return true;
  }
  return false;
}

static inline bool S_horizws_unit(const U8 *s, const U8 *e, bool utf8, STRLEN *lenp) {
  if (s >= e) return false;
  if (*s == '\t' || *s == ' ') {
    *lenp = 1;
    return true;
  }
  if (!utf8) {
    if (*s == 0xA0) {
      *lenp = 1;
      return true;
    }
    return false;
  }
  if (e - s >= 2 && s[0] == 0xC2 && s[1] == 0xA0) {
    *lenp = 2;
    return true;
  }
  if (e - s >= 3) {
    const U8 a = s[0], b = s[1], c = s[2];
    if ((a == 0xE1 && b == 0x9A && c == 0x80) || (a == 0xE1 && b == 0xA0 && c == 0x8E) ||
        (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xAF)) ||
        (a == 0xE2 && b == 0x81 && c == 0x9F) || (a == 0xE3 && b == 0x80 && c == 0x80)) {
      *lenp = 3;
      return true;
    }
  }
  return false;
}

static inline bool S_lnbreak_unit(const U8 *s, const U8 *e, bool utf8, STRLEN *lenp) {
  if (s >= e) return false;
  if (*s == '\r' && e - s >= 2 && s[1] == '\n') {
    *lenp = 2;
    return true;
  }
  return S_vertws_unit(s, e, utf8, lenp);
}

// Word-character test of a code point for the Unicode-aware nodes; code
// points beyond ASCII go to the property tables.
static bool S_uni_isword(UV c) {
  if (c < 128) return S_reg_isword((U8)c);
  return Quon_is_uni_alnum(c);
}

static bool S_uni_isspace(UV c) {
  if (c < 128) return S_reg_isspace((U8)c);
  return Quon_is_uni_space(c);
}

static bool S_uni_isdigit(UV c) {
  if (c < 128) return S_reg_isdigit((U8)c);
  return Quon_is_uni_digit(c);
}

static inline bool S_locale_isword(U8 c) { return isalnum(c) || c == '_'; }

// The named classes (LEAF_WORD, LEAF_SPACE, LEAF_DIGIT) outside a locale,
// as S_reg_isword, S_reg_isspace and S_reg_isdigit have them: bit k of
// entry b is set when byte b is in class k, bit LEAF_NEG + k when it is
// not. A node's leaf bits (LEAF_NEG | LEAF_CLASS) index its test's bit.
static constexpr U8 S_named_bits(int b) {
  const bool digit = b >= '0' && b <= '9';
  const bool word = digit || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
  const bool space = b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
  const int in = (word ? 1 << LEAF_WORD : 0) | (space ? 1 << LEAF_SPACE : 0) | (digit ? 1 << LEAF_DIGIT : 0);
  const int all = (1 << LEAF_WORD) | (1 << LEAF_SPACE) | (1 << LEAF_DIGIT);
  return (U8)(in | ((all & ~in) << LEAF_NEG));
}
#define NB4(n) S_named_bits(n), S_named_bits(n + 1), S_named_bits(n + 2), S_named_bits(n + 3)
#define NB16(n) NB4(n), NB4(n + 4), NB4(n + 8), NB4(n + 12)
#define NB64(n) NB16(n), NB16(n + 16), NB16(n + 32), NB16(n + 48)
static constexpr U8 S_byte_named[256] = {NB64(0), NB64(64), NB64(128), NB64(192)};
#undef NB4
#undef NB16
#undef NB64

static inline bool S_uni_named(unsigned cls, UV c) {
  return cls == LEAF_WORD ? S_uni_isword(c) : cls == LEAF_SPACE ? S_uni_isspace(c) : S_uni_isdigit(c);
}

static inline bool S_locale_named(unsigned cls, U8 c) {
  return cls == LEAF_WORD ? S_locale_isword(c) : cls == LEAF_SPACE ? isspace(c) != 0 : isdigit(c) != 0;
}

// The test of a named-class node (its leaf bits given) on the character
// at s (s < e). Outside a locale a byte, or an ASCII character of a UTF-8
// subject, is judged by the ASCII table and a wider character by the
// Unicode tables; in a locale the first 256 code points go to the C
// library's tests, which taints the match.
static inline bool S_named_class_match(U8 leaf, const U8 *s, const U8 *e, bool utf8) {
  const unsigned cls = leaf & LEAF_CLASS;
  const bool neg = (leaf & LEAF_NEG) != 0;
  UV c = *s;
  STRLEN l;
  if (!(leaf & LEAF_LOC)) {
    if (!utf8 || c < 0x80) return (S_byte_named[c] >> (leaf & (LEAF_NEG | LEAF_CLASS))) & 1;
    return S_uni_named(cls, S_reg_decode(s, e, &l)) != neg;
  }
  QN_regmatchflags |= REGMATCH_TAINTED;
  if (utf8 && c >= 0x80) c = S_reg_decode(s, e, &l);
  return (c < 256 ? S_locale_named(cls, (U8)c) : S_uni_named(cls, c)) != neg;
}

// Tests one character of a simple class node at s (s < subject end);
// *lenp gets its byte length.
static bool S_simple_match(const REGEXP *prog, const regnode *p, const U8 *s, STRLEN *lenp) {
  const U8 *const e = (const U8 *)QN_regsubjend;
  const bool utf8 = QN_regutf8;
  const U8 op = OP(p);
  *lenp = utf8 ? S_reg_utf8skip(*s) : 1;
  if ((size_t)(e - s) < *lenp) *lenp = (STRLEN)(e - s);
  const U8 leaf = reg_leaf(op);
  if (leaf & LEAF_CLASS) return S_named_class_match(leaf, s, e, utf8);
  switch (op) {
    case REG_ANY: return *s != '\n';
    case SANY: return true;
    case CANY: *lenp = 1; return true;
    case ANYOF:
      if (utf8) {
        STRLEN l = (STRLEN)(e - s);
        const bool m = S_reginclass(prog, p, s, &l, true);
        if (m && l) *lenp = l;
        return m;
      }
      // In a byte subject only the bitmap and the locale, fold, invert,
      // class-bit and Unicode-list flags count.
      return (ANYOF_FLAGS(p) & ~(ANYOF_UNICODE_ALL | ANYOF_LARGE)) ? S_reginclass(prog, p, s, nullptr, false)
                                                                    : ANYOF_BITMAP_TEST(p, *s) != 0;
    case VERTWS: return S_vertws_unit(s, e, utf8, lenp);
    case HORIZWS: return S_horizws_unit(s, e, utf8, lenp);
    case NVERTWS: {
      STRLEN l;
      return !S_vertws_unit(s, e, utf8, &l);
    }
    case NHORIZWS: {
      STRLEN l;
      return !S_horizws_unit(s, e, utf8, &l);
    }
    default:
      return false;
  }
}

// The end of the run of bytes from u (below e) in named class Cls, or
// outside it when Neg, for a byte subject outside a locale.
template <unsigned Cls, bool Neg>
static inline const U8 *S_named_run(const U8 *u, const U8 *e) {
  static_assert(Cls == LEAF_WORD || Cls == LEAF_SPACE || Cls == LEAF_DIGIT, "a named class");
  if constexpr (Cls == LEAF_WORD)
    while (u < e && S_reg_isword(*u) != Neg) u++;
  else if constexpr (Cls == LEAF_SPACE)
    while (u < e && S_reg_isspace(*u) != Neg) u++;
  else
    while (u < e && S_reg_isdigit(*u) != Neg) u++;
  return u;
}

// The end of the run of bytes from scan (below loceol) that the byte-only
// node p matches, in a byte subject; null for the nodes whose test has
// side effects or needs more than the byte (locale, Unicode lists, class
// bits), which go through S_simple_match.
static char *S_repeat_bytes(const regnode *p, char *scan, const char *loceol) {
  const U8 *u = (const U8 *)scan;
  const U8 *const e = (const U8 *)loceol;
  // One switch on the node type, each byte-only node with its own loop:
  // runs are often a few bytes long, so a second lookup per run would show.
  switch (OP(p)) {
    case REG_ANY: {
      const void *const nl = memchr(u, '\n', (size_t)(e - u));
      return nl ? (char *)nl : (char *)e;
    }
    case ANYOF:
      if (ANYOF_FLAGS(p) & ~(ANYOF_UNICODE_ALL | ANYOF_LARGE)) return nullptr;
      while (u < e && ANYOF_BITMAP_TEST(p, *u)) u++;
      break;
    case ALNUM: u = S_named_run<LEAF_WORD, false>(u, e); break;
    case NALNUM: u = S_named_run<LEAF_WORD, true>(u, e); break;
    case SPACE: u = S_named_run<LEAF_SPACE, false>(u, e); break;
    case NSPACE: u = S_named_run<LEAF_SPACE, true>(u, e); break;
    case DIGIT: u = S_named_run<LEAF_DIGIT, false>(u, e); break;
    case NDIGIT: u = S_named_run<LEAF_DIGIT, true>(u, e); break;
    default: return nullptr;
  }
  return (char *)u;
}

// Whether S_repeat_bytes runs node p (kept apart from it, which stays
// inlined in S_regrepeat).
static inline bool S_repeats_bytes(const regnode *p) {
  switch (OP(p)) {
    case REG_ANY:
    case ALNUM:
    case NALNUM:
    case SPACE:
    case NSPACE:
    case DIGIT:
    case NDIGIT: return true;
    case ANYOF: return !(ANYOF_FLAGS(p) & ~(ANYOF_UNICODE_ALL | ANYOF_LARGE));
    default: return false;
  }
}

// Counts how many times the simple node p matches from QN_regpos, up to max;
// QN_regpos ends after the last repetition counted.
static I32 S_regrepeat(const REGEXP *prog, const regnode *p, I32 max) {
  char *scan = QN_regpos;
  char *const start = scan;
  if (max == REG_INFTY) max = I32_MAX;
  char *loceol = QN_regsubjend;
  if ((size_t)max < (size_t)(loceol - scan)) loceol = scan + max;
  const bool utf8 = QN_regutf8;
  I32 count = 0;
  switch (OP(p)) {
    case EXACT: {
      const U8 c = (U8)*STRING(p);
      while (scan < loceol && (U8)*scan == c) scan++;
      break;
    }
    case EXACTF:
    case EXACTFL: {
      if (OP(p) == EXACTFL) QN_regmatchflags |= REGMATCH_TAINTED;
      const U8 c = (U8)*STRING(p);
      const U8 f = QN_reg_fold[c];
      while (scan < loceol && ((U8)*scan == c || (U8)*scan == f)) scan++;
      break;
    }
    case CANY:
      scan = loceol;
      break;
    case SANY:
      if (!utf8) {
        scan = loceol;
        break;
      }
      [[fallthrough]];
    default:
      if (utf8 || OP(p) == LNBREAK || OP(p) == VERTWS || OP(p) == HORIZWS) {
        const U8 op = OP(p);
        if (!reg_is_simple(op) && op != LNBREAK) break;
        const char *const end = QN_regsubjend;
        while (count < max && scan < end) {
          STRLEN len;
          bool ok;
          if (op == LNBREAK)
            ok = S_lnbreak_unit((const U8 *)scan, (const U8 *)end, utf8, &len);
          else
            ok = S_simple_match(prog, p, (const U8 *)scan, &len);
          if (!ok || len == 0) break;
          scan += len;
          count++;
        }
        if (scan > end) scan = (char *)end;
        QN_regpos = scan;
        return count;
      } else {
        if (char *const run = S_repeat_bytes(p, scan, loceol)) {
          scan = run;
          break;
        }
        const U8 op = OP(p);
        if (!reg_is_simple(op)) break;
        STRLEN len;
        while (scan < loceol && S_simple_match(prog, p, (const U8 *)scan, &len)) scan++;
      }
      break;
  }
  QN_regpos = scan;
  return (I32)(scan - start);
}

// ---- The backtracking matcher ----

#ifdef QUON_RE_TRACING
// The code point at p, as a trace line shows it.
static UV S_trace_cp(const char *p, bool utf8) {
  if (p >= QN_regsubjend) return 0;
  STRLEN l;
  return utf8 ? S_reg_decode((const U8 *)p, (const U8 *)QN_regsubjend, &l) : (U8)*p;
}
#endif

// S_regrepeat with its trace line.
static inline I32 S_repeat_traced(const REGEXP *prog, const regnode *p, I32 max, bool trace_exec, I32 depth) {
  const I32 n = S_regrepeat(prog, p, max);
  if (trace_exec)
    Quon_reg_trace("%*s  %s can match %ld times out of %ld...\n", (int)(32 + 2 * depth), "",
                   Quon_reg_prop_text(const_cast<REGEXP *>(prog), p), (long)n, (long)max);
  return n;
}

static RegexMatchState *S_push_slab(void) {
  RegexMatchSlab *s = QN_regmatch_slab->next;
  if (!s) {
    Newx(s, 1, RegexMatchSlab);
    s->prev = QN_regmatch_slab;
    s->next = nullptr;
    s->index = QN_regmatch_slab->index + 1;
    QN_regmatch_slab_last = s->index;
    QN_regmatch_slab->next = s;
  }
  QN_regmatch_slab = s;
  return &s->states[0];
}

// Ends a matcher call, from the save stack (so also when a die ends it):
// the caller's record, given, becomes the current one again, its slab the
// current slab, and the slabs after that one past 16 MB of them are freed.
// One entry does all three, as each match attempt pays for it. The spare
// slabs stay for the next call: a deep match repeated in a loop (a group
// counted in thousands, searched from each position) would otherwise grow
// and give back the heap on every attempt, mostly in page faults.
static void S_restore_match_records(void *saved) {
  RegexMatchState *const state = (RegexMatchState *)saved;
  const uintptr_t at = (uintptr_t)state;
  RegexMatchSlab *slab = QN_regmatch_slab;
  while (slab && !(at >= (uintptr_t)&slab->states[0] && at < (uintptr_t)&slab->states[REGMATCH_SLAB_RECORDS]))
    slab = slab->prev;
  if (slab) {
    QN_regmatch_slab = slab;
    QN_regmatch_state = state;
  }
  // The chain is walked only when it is longer than the spares allowed,
  // so only after a call that grew it: its records paid for the walk.
  constexpr size_t spare_slabs = ((size_t)16 << 20) / sizeof(RegexMatchSlab);
  if (QN_regmatch_slab_last - QN_regmatch_slab->index <= spare_slabs) return;
  RegexMatchSlab *last = QN_regmatch_slab;
  for (size_t kept = 0; kept < spare_slabs; ++kept) last = last->next;
  QN_regmatch_slab_last = last->index;
  RegexMatchSlab *s = last->next;
  last->next = nullptr;
  while (s) {
    RegexMatchSlab *const n = s->next;
    Safefree(s);
    s = n;
  }
}

static inline bool S_at_end(const char *pos) { return pos >= QN_regsubjend; }

// The list of the words a trie found at one position, beginning with
// `first`: it lives in a scope of its own, left when the trie is done.
static SV *S_trie_accept_list(RegexTrieAccept first, U32 *cap) {
  Quon_push_scope();
  SV *const buf = Quon_newSV(0);
  Quon_sv_upgrade(buf, SVt_PV);
  *cap = 4;
  Quon_sv_grow(buf, *cap * sizeof(RegexTrieAccept));
  SAVEFREESV(buf);
  ((RegexTrieAccept *)SvPVX(buf))[0] = first;
  return buf;
}

// First character a tail can begin with, for the simple quantifiers.
static void S_predict(const regnode *tail, bool pat_utf8, I32 *c1, I32 *c2) {
  *c1 = *c2 = PREDICT_NONE;
  const regnode *t = tail;
  for (;;) {
    if (!t) return;
    switch (OP(t)) {
      case OPEN:
      case CLOSE:
      case MINMOD:
      case KEEPS:
        t = t->next_off ? t + t->next_off : nullptr;
        continue;
      case PLUS:
        t = t + 1;
        continue;
      case CURLY:
      case CURLYN:
      case CURLYM:
        if (ARG1(t) == 0) return;
        t = t + 2;
        continue;
      case EXACT:
      case EXACTF:
      case EXACTFL:
        break;
      default:
        return;
    }
    break;
  }
  if (STR_LEN(t) == 0) return;
  const U8 *s = (const U8 *)STRING(t);
  if (pat_utf8) {
    STRLEN l;
    const UV c = S_reg_decode(s, s + STR_LEN(t), &l);
    if (c >= 0x80 && OP(t) != EXACT) return;  // folds beyond ASCII: no prediction
    *c1 = *c2 = (I32)c;
    if (OP(t) == EXACTF && c < 0x80) *c2 = QN_reg_fold[c];
  } else {
    *c1 = *c2 = *s;
    if (OP(t) != EXACT) *c2 = QN_reg_fold[*s];
  }
}

static inline I32 S_char_at(const char *pos, bool utf8) {
  if (pos >= QN_regsubjend) return -1;
  if (!utf8) return (U8)*pos;
  STRLEN l;
  return (I32)S_reg_decode((const U8 *)pos, (const U8 *)QN_regsubjend, &l);
}

static inline char *S_back_one(char *pos) {
  if (pos <= QN_regsubjbeg) return pos;
  pos--;
  if (QN_regutf8)
    while (pos > QN_regsubjbeg && ((U8)*pos & 0xC0) == 0x80) pos--;
  return pos;
}

static inline char *S_fwd_one(char *pos) {
  if (pos >= QN_regsubjend) return pos + 1;
  return pos + (QN_regutf8 ? S_reg_utf8skip((U8)*pos) : 1);
}

// Sets the group of a CURLYN around its last repetition (one character
// before pos), or unsets its end when nothing was repeated.
static inline void S_set_curly_group(U32 paren, I32 count, char *pos) {
  if (!paren) return;
  if (count > 0) {
    char *const start = QN_regutf8 ? S_back_one(pos) : pos - 1;
    QN_regoffs[paren].start = (I32)(start - QN_regsubjbeg);
    QN_regoffs[paren].end = (I32)(pos - QN_regsubjbeg);
    *QN_reglastcloseparen = paren;
  } else {
    QN_regoffs[paren].end = -1;
  }
}

static I32 S_char_count(const char *s, I32 len);


// Runs the code block of an EVAL node in a scope of its own: the match
// state, the pad, the current op and statement are put back afterwards, so
// a match inside the block or a die leaves the outer match intact. Returns
// a new value holding the block's result.
static SV *S_run_code_block(REGEXP *rx, const regnode *node, RegexMatchInfo *reginfo, char *cur_pos, SV *mark) {
  const RegexPrivate *const ri = RXi_GET(rx);
  OP *const start = (OP *)ri->data->data[ARG(node)];
  AV *const pad = (AV *)ri->data->data[ARG(node) + 2];
  SV *const subject = reginfo->subject;
  const char *const subj_buf = subject && SvPOK(subject) ? SvPVX(subject) : nullptr;
  const STRLEN subj_len = subj_buf ? SvCUR(subject) : 0;
  ENTER;
  SAVEI32(QN_regblockdepth);
  if (++QN_regblockdepth > 1000) Quon_croak("Code blocks nested more than 1000 deep in regex");
  // The subject must outlive the block for the check below.
  if (subject) SAVEFREESV(SvREFCNT_inc(subject));
  ReANY(rx)->offs[0].end = (I32)(cur_pos - QN_regsubjbeg);
  if (QN_regposmagic) QN_regposmagic->mg_len = (I32)(cur_pos - QN_regsubjbeg);
  if (mark) Quon_sv_setsv_flags(Quon_get_sv("REGMARK", GVFETCH_ADD), mark, 0);
  Quon_save_re_context();
  SAVEVPTR(QN_op);
  SAVEVPTR(QN_comppad);
  SAVEVPTR(QN_curpad);
  SAVEVPTR(QN_regmatch_slab);
  SAVEVPTR(QN_regmatch_state);
  QN_comppad = pad && SvTYPE(pad) == SVt_PVAV ? pad : nullptr;
  QN_curpad = QN_comppad ? AvARRAY(QN_comppad) : nullptr;
  const SSize_t base = QN_stack_sp - QN_stack_base;
  // The block's statements reset the stack to the frame's base: make that
  // the current top, so the block's value lands above it.
  if (cxstack_ix >= 0) {
    SAVESTACK_CXPOS();
    cxstack[cxstack_ix].blk_oldsp = (I32)base;
  }
  TRACE_STMT(if (REG_TRACING(TRACE_STATE)) Quon_reg_trace("  re_eval 0x%lx\n", (unsigned long)PTR2UV(start));)
  // The block runs inside this C frame: a die that an eval in the block
  // catches must resume in the block's own loop, not in whatever loop
  // called the match, which would run the block's rest there and then end.
  Quon_runops_catching(start);
  // The value itself (a postponed pattern may keep its compiled form on it).
  SV *const ret = QN_stack_sp - QN_stack_base > base ? SvREFCNT_inc(*QN_stack_sp) : Quon_newSV(0);
  QN_stack_sp = QN_stack_base + base;
  const bool changed = subject && (SvREFCNT(subject) <= 1 || (SvPOK(subject) ? SvPVX(subject) : nullptr) != subj_buf ||
                                   (subj_buf && SvCUR(subject) != subj_len));
  LEAVE;
  if (changed) {
    SvREFCNT_dec(ret);
    Quon_croak("Subject of a match changed by a code block in regex");
  }
  return ret;
}

// The pattern a postponed block's value stands for: a light copy of a
// compiled pattern it is, refers to or carries (qr magic), else its text
// compiled, and then kept on the value for the next time.
static REGEXP *S_postponed_pattern(SV *ret) {
  SV *target = SvROK(ret) ? SvRV(ret) : ret;
  if (target && SvTYPE(target) == SVt_REGEXP) return Quon_reg_temp_copy(nullptr, (REGEXP *)target);
  MAGIC *const mg = SvTYPE(ret) >= SVt_PVMG && SvMAGIC(ret) ? Quon_mg_find(ret, QUON_MAGIC_qr) : nullptr;
  if (mg && mg->mg_obj && SvTYPE(mg->mg_obj) == SVt_REGEXP) return Quon_reg_temp_copy(nullptr, (REGEXP *)mg->mg_obj);
  SV *text = ret;
  if (SvUTF8(ret) && QN_curcop && (QN_curcop->cop_hints & 0x8)) {
    STRLEN len;
    const char *const p = SvPV_const(ret, len);
    text = Quon_sv_2mortal(Quon_newSVpvn(p, len));
  }
  const U32 highopen = QN_reghighopen;
  REGEXP *const rx = Quon_pregcomp(text, 0);
  QN_reghighopen = highopen;
  if (!SvTEMP(ret) && !SvPADTMP(ret) && !SvREADONLY(ret) && !SvGMAGICAL(ret) && ret != &QN_sv_undef) {
    // Assigning to the value drops the magic, and the pattern with it.
    Quon_sv_magic(ret, (SV *)rx, QUON_MAGIC_qr, nullptr, 0);
    REGEXP *const copy = Quon_reg_temp_copy(nullptr, rx);
    SvREFCNT_dec(rx);
    return copy;
  }
  return rx;
}

// The name of a verb written with one (data slot "S").
static SV *S_verb_name(REGEXP *rx, const regnode *verb) {
  const RegexPrivate *const ri = RXi_GET(rx);
  return (SV *)ri->data->data[ARG(verb)];
}

// Where the driver resumes after a cut at p: the character before p, or
// null when p is the subject's start.
static char *S_before(char *p) {
  if (p <= QN_regsubjbeg) return nullptr;
  return QN_regutf8 ? S_back_one(p) : p - 1;
}

// The match records' first slab, made by the first match.
static void S_first_slab(void) {
  if (QN_regmatch_slab) return;
  Newx(QN_regmatch_slab, 1, RegexMatchSlab);
  QN_regmatch_slab->prev = QN_regmatch_slab->next = nullptr;
  QN_regmatch_slab->index = 0;
  QN_regmatch_slab_last = 0;
  QN_regmatch_state = &QN_regmatch_slab->states[0];
}

static I32 S_regmatch(RegexMatchInfo *reginfo, regnode *prog) {
  // The running pattern: a postponed sub-pattern switches it.
  REGEXP *rex_sv = reginfo->prog;
  struct regexp *rex = ReANY(rex_sv);
  bool pat_utf8 = (QN_regmatchflags & REGMATCH_PATTERN_UTF8) != 0;
  const bool utf8 = QN_regutf8;
  // Patterns made by (??{ }) during this match; freed at its end, also
  // when a die ends it. Made here, below every capture checkpoint of the
  // match: a failing sub-pattern call unwinds the save stack to its
  // checkpoint, and must not free the list with it.
  AV *postponed = nullptr;
  // Trace bits (always 0 in the core build, where every test below folds away).
  const U32 trace = REG_TRACE_FLAGS();
  const bool trace_exec = (trace & TRACE_EXECUTE_MASK) != 0;
  TRACE_STMT(if (trace_exec && (trace & TRACE_OPTIMISE)) Quon_reg_trace("regmatch start\n");)

  S_first_slab();
  const I32 save_floor = QN_savestack_ix;
  if (rex->extflags & RXf_EVAL_SEEN) {
    postponed = Quon_newAV();
    SAVEFREESV(postponed);
  }
  // Code blocks may leave entries of their own above the restoring one, so
  // a match that can run them puts it on the save stack; any other match
  // restores the caller's record itself (S_regmatch_guarded does it when a
  // die leaves early), which saves the entry and a scope unwind per call.
  RegexMatchState *const caller_state = QN_regmatch_state;
  const bool state_saved = (rex->extflags & RXf_EVAL_SEEN) != 0;
  if (state_saved) SAVEDESTRUCTOR_X(S_restore_match_records, QN_regmatch_state);
  RegexMatchState *st = QN_regmatch_state + 1;
  if (st > &QN_regmatch_slab->states[REGMATCH_SLAB_RECORDS - 1]) st = S_push_slab();
  QN_regmatch_state = st;

  RegexMatchState *yes_state = nullptr;
  RegexMatchState *cur_curlyx = nullptr;
  // $^R as the match found it: code blocks localise it, and its last
  // value is copied out here before their scopes go.
  SV *const outer_replsv = (rex->extflags & RXf_EVAL_SEEN) && QN_replgv ? GvSVn(QN_replgv) : nullptr;
  // The innermost active sub-pattern call, calls in a row that have not
  // moved on, and the outcome of the last condition.
  RegexMatchState *cur_sub = nullptr;
  I32 nochange_count = 0;
  const I32 nochange_limit = rex->nparens * 3 > 1000 ? (I32)rex->nparens * 3 : 1000;
  U8 cond_mode = 0;
  bool cond_result = false;
  // Backtracking control: a failure with no_retry set goes straight to the
  // innermost yes record; the names reported in $REGERROR and $REGMARK.
  bool no_retry = false, cutgroup_pending = false;
  SV *fail_name = nullptr, *success_mark = nullptr, *skip_target = nullptr;
  RegexMatchState *cur_mark = nullptr;
  U32 last_open = 0;
  const bool cutgroup_seen = (rex->intflags & INTF_CUTGROUP_SEEN) != 0;
  char *const start_pos = QN_regpos;
  I32 depth = 0;
  I32 result = 0;
  bool lazy_next = false;
  char *cur_pos = QN_regpos;
  regnode *scan = prog;
  regnode *next = nullptr;
  int dispatch;
  int outcome = 0;  // 1 when a yes record is resumed for its failure case

#define SWITCH_PATTERN(to)                                      \
  do {                                                          \
    rex_sv = (to);                                              \
    rex = ReANY(rex_sv);                                        \
    pat_utf8 = (QN_regmatchflags & REGMATCH_PATTERN_UTF8) != 0;                     \
    if (QN_regcodeready) QN_regcodepm->op_pmregexp = rex_sv;    \
  } while (0)
#define PUSH_STATE_GOTO(state, node) \
  do {                               \
    st->resume = (state);            \
    scan = (node);                   \
    goto push_state;                 \
  } while (0)
#define PUSH_YES_STATE_GOTO(state, node) \
  do {                                   \
    st->u.branch.yes_link = yes_state;   \
    yes_state = st;                      \
    PUSH_STATE_GOTO(state, node);        \
  } while (0)

  for (;;) {
  loop_top:
    if (!scan) Quon_croak("corrupted regexp pointers");
    {
      const U32 off = OP(scan) < REG_NODE_COUNT && reg_off_by_arg[OP(scan)] ? ARG(scan) : scan->next_off;
      next = off ? scan + off : nullptr;
    }
    TRACE_STMT(if (trace_exec) Quon_reg_trace_node(rex_sv, scan, next, cur_pos, depth);)
    dispatch = OP(scan);
  resume:
    switch (dispatch) {
      case BOL:
      case SBOL:
        if (cur_pos != QN_regsubjbeg) goto no;
        break;
      case MBOL:
        if (cur_pos == QN_regsubjbeg || (!S_at_end(cur_pos) && cur_pos[-1] == '\n')) break;
        goto no;
      case GPOS:
        if (cur_pos != reginfo->ganch) goto no;
        break;
      case EOS:
        if (cur_pos < QN_regsubjend) goto no;
        break;
      case EOL:
      case SEOL:
        if (!S_at_end(cur_pos) && *cur_pos != '\n') goto no;
        if (QN_regsubjend - cur_pos > 1) goto no;
        break;
      case MEOL:
        if (!S_at_end(cur_pos) && *cur_pos != '\n') goto no;
        break;
      case BOUND:
      case BOUNDL:
      case NBOUND:
      case NBOUNDL: {
        const bool loc = dispatch == BOUNDL || dispatch == NBOUNDL;
        if (loc) QN_regmatchflags |= REGMATCH_TAINTED;
        bool prev_w, cur_w;
        if (cur_pos == QN_regsubjbeg) {
          prev_w = false;
        } else if (utf8) {
          char *const pp = S_back_one(cur_pos);
          STRLEN l;
          const UV c = S_reg_decode((const U8 *)pp, (const U8 *)QN_regsubjend, &l);
          prev_w = loc && c < 256 ? S_locale_isword((U8)c) : S_uni_isword(c);
        } else {
          prev_w = loc ? S_locale_isword((U8)cur_pos[-1]) : S_reg_isword((U8)cur_pos[-1]);
        }
        if (S_at_end(cur_pos)) {
          cur_w = false;
        } else if (utf8) {
          STRLEN l;
          const UV c = S_reg_decode((const U8 *)cur_pos, (const U8 *)QN_regsubjend, &l);
          cur_w = loc && c < 256 ? S_locale_isword((U8)c) : S_uni_isword(c);
        } else {
          cur_w = loc ? S_locale_isword((U8)*cur_pos) : S_reg_isword((U8)*cur_pos);
        }
        const bool boundary = prev_w != cur_w;
        if ((dispatch == BOUND || dispatch == BOUNDL) ? !boundary : boundary) goto no;
        break;
      }
      REG_SIMPLE_CASES {
        // One character.
        if (S_at_end(cur_pos)) goto no;
        STRLEN len;
        if (!S_simple_match(rex_sv, scan, (const U8 *)cur_pos, &len)) {
          if (dispatch == ANYOF && (ANYOF_FLAGS(scan) & (ANYOF_UNICODE | ANYOF_FOLD)) ==
                                       (ANYOF_UNICODE | ANYOF_FOLD) &&
              ANYOF_BITMAP_TEST(scan, 0xDF) && QN_regsubjend - cur_pos >= 2 &&
              (cur_pos[0] | 0x20) == 's' && (cur_pos[1] | 0x20) == 's') {
            cur_pos += 2;
            break;
          }
          goto no;
        }
        if (len == 0) len = 1;
        cur_pos += len;
        if (cur_pos > QN_regsubjend) goto no;
        break;
      }
      case LNBREAK: {
        STRLEN len;
        if (!S_lnbreak_unit((const U8 *)cur_pos, (const U8 *)QN_regsubjend, utf8, &len)) goto no;
        cur_pos += len;
        break;
      }
      case CLUMP:
        if (S_at_end(cur_pos)) goto no;
        if (*cur_pos == '\r' && QN_regsubjend - cur_pos >= 2 && cur_pos[1] == '\n') {
          cur_pos += 2;
        } else if (!utf8) {
          cur_pos++;
        } else {
          // An extended grapheme cluster: a character and the extending
          // characters after it (a malformed byte stands alone).
          const U8 *const e = (const U8 *)QN_regsubjend;
          STRLEN w = utf8_whole_char_len((const U8 *)cur_pos, e);
          cur_pos += w ? w : 1;
          while (cur_pos < QN_regsubjend && (w = utf8_whole_char_len((const U8 *)cur_pos, e)) &&
                 Quon_is_utf8_X_extend((const U8 *)cur_pos))
            cur_pos += w;
        }
        break;
      case EXACT: {
        const char *s = STRING(scan);
        const STRLEN ln = STR_LEN(scan);
        if (utf8 == pat_utf8) {
          if ((size_t)(QN_regsubjend - cur_pos) < ln) goto no;
          if (ln && *s != *cur_pos) goto no;
          if (ln > 1 && memcmp(s, cur_pos, ln) != 0) goto no;
          cur_pos += ln;
        } else if (pat_utf8) {
          const U8 *ps = (const U8 *)s, *pe = ps + ln;
          while (ps < pe) {
            STRLEN l;
            const UV c = S_reg_decode(ps, pe, &l);
            if (S_at_end(cur_pos) || (U8)*cur_pos != c || c > 255) goto no;
            ps += l;
            cur_pos++;
          }
        } else {
          for (STRLEN i = 0; i < ln; i++) {
            if (S_at_end(cur_pos)) goto no;
            STRLEN l;
            const UV c = S_reg_decode((const U8 *)cur_pos, (const U8 *)QN_regsubjend, &l);
            if (c != (U8)s[i]) goto no;
            cur_pos += l;
          }
        }
        break;
      }
      case EXACTF:
      case EXACTFL: {
        const char *s = STRING(scan);
        const STRLEN ln = STR_LEN(scan);
        if (dispatch == EXACTFL) QN_regmatchflags |= REGMATCH_TAINTED;
        if (utf8 || pat_utf8) {
          // Fold both sides: a character may fold to several, which must
          // then match several of the other side.
          char *e = (char *)QN_regsubjend;
          if (Quon_ibcmp_utf8(s, nullptr, ln, pat_utf8, cur_pos, &e, 0, utf8)) goto no;
          cur_pos = e;
        } else {
          if ((size_t)(QN_regsubjend - cur_pos) < ln) goto no;
          for (STRLEN i = 0; i < ln; i++) {
            const U8 a = (U8)s[i], b = (U8)cur_pos[i];
            if (a != b && QN_reg_fold[a] != b) goto no;
          }
          cur_pos += ln;
        }
        break;
      }
      case FOLDCHAR: {
        // A character whose fold is several characters (U+00DF, "ss").
        if (S_at_end(cur_pos)) goto no;
        U8 folded[UTF8_MAXBYTES_CASE + 1];
        STRLEN flen = 0;
        Quon_to_uni_fold((UV)ARG(scan), folded, &flen);
        char *e = (char *)QN_regsubjend;
        if (Quon_ibcmp_utf8((const char *)folded, nullptr, flen, true, cur_pos, &e, 0, utf8)) goto no;
        cur_pos = e;
        break;
      }

      case BACK:
      case NOTHING:
      case TAIL:
      case OPTIMIZED:
        break;
      case LONGJMP:
        next = ARG(scan) ? scan + ARG(scan) : nullptr;
        break;
      case MINMOD:
        lazy_next = true;
        break;

      // Alternation.
      case BRANCHJ:
      case BRANCH: {
        regnode *const body = scan + (dispatch == BRANCHJ ? 2 : 1);
        if (dispatch == BRANCHJ) next = ARG(scan) ? scan + ARG(scan) : nullptr;
        st->u.branch.saved_lastparen = *QN_reglastparen;
        st->u.branch.next_branch = next;
        st->u.branch.checkpoint = QN_savestack_ix;
        QN_regpos = cur_pos;
        // A (*THEN) failure inside the alternative comes back here.
        if (cutgroup_seen) PUSH_YES_STATE_GOTO(BRANCH_next, body);
        PUSH_STATE_GOTO(BRANCH_next, body);
      }
      case BRANCH_next:
        goto yes;
      case BRANCH_next_fail: {
        if (cutgroup_pending) cutgroup_pending = no_retry = false;
        S_unwind_to(st->u.branch.checkpoint);
        for (U32 n = *QN_reglastparen; n > st->u.branch.saved_lastparen; n--) QN_regoffs[n].end = -1;
        *QN_reglastparen = st->u.branch.saved_lastparen;
        scan = st->u.branch.next_branch;
        if (!scan || (OP(scan) != BRANCH && OP(scan) != BRANCHJ)) {
          TRACE_STMT(if (trace_exec)
            Quon_reg_trace("%*s  %sBRANCH failed...%s\n", (int)(32 + 2 * depth), "", QN_colors[4], QN_colors[5]);)
          goto no_silent;
        }
        goto loop_top;
      }

      // Tries.
      case TRIEC:
      case TRIE: {
        if (dispatch == TRIEC && (scan->flags == EXACT || !utf8)) {
          const U8 b = S_at_end(cur_pos) ? 0 : (U8)*cur_pos;
          const U8 *const bits = (const U8 *)(scan + 2);
          if (S_at_end(cur_pos) || !(bits[b >> 3] & (1U << (b & 7)))) {
            TRACE_STMT(if (trace_exec)
              Quon_reg_trace("%*s  %sfailed to match trie start class...%s\n", (int)(32 + 2 * depth), "",
                             QN_colors[4], QN_colors[5]);)
            goto no_silent;
          }
        }
        const RegexPrivate *const ri = RXi_GET(rex_sv);
        const TrieData *const trie = (const TrieData *)ri->data->data[ARG(scan)];
        U32 state = trie->start_state;
        if (trie->first_bytes) {
          const U8 b = S_at_end(cur_pos) ? 0 : (U8)*cur_pos;
          if (S_at_end(cur_pos) || !(trie->first_bytes[b >> 3] & (1U << (b & 7)))) {
            const bool empty = trie->state_table[state].accept_word != 0;
            TRACE_STMT(if (trace_exec)
              Quon_reg_trace("%*s  %s%s...%s\n", (int)(32 + 2 * depth), "", QN_colors[4],
                             empty ? "matched empty string" : "failed to match trie start class", QN_colors[5]);)
            if (empty) break;  // matched the empty word
            goto no_silent;
          }
        }
        st->u.trie.accept_count = 0;
        st->u.trie.after = next;
        st->u.trie.jumps = trie->word_jumps;
        st->u.trie.node = scan;
        SV *accept_buff = nullptr;
        U32 cap = 0;
        // The only word found until a second one needs the list.
        RegexTrieAccept first_accept{nullptr, 0};
        char *u = cur_pos;
        // Folded words meet the subject folded; a word accepted in the
        // middle of one subject character's fold does not count.
        const bool folded = scan->flags == EXACTF;
        RegFoldReader folder;
        while (state && u <= QN_regsubjend) {
          U16 aw = folder.pending() ? 0 : trie->state_table[state].accept_word;
          while (aw) {
            if (st->u.trie.accept_count == 0) {
              first_accept.end = u;
              first_accept.wordnum = aw;
            } else {
              if (!accept_buff) accept_buff = S_trie_accept_list(first_accept, &cap);
              if (st->u.trie.accept_count == cap) {
                cap *= 2;
                Quon_sv_grow(accept_buff, cap * sizeof(RegexTrieAccept));
              }
              RegexTrieAccept *const acc = (RegexTrieAccept *)SvPVX(accept_buff);
              acc[st->u.trie.accept_count].end = u;
              acc[st->u.trie.accept_count].wordnum = aw;
            }
            st->u.trie.accept_count++;
            aw = trie->dup_next ? trie->dup_next[aw] : 0;
          }
          const TrieState *const ts = &trie->state_table[state];
          TRACE_STMT(if (trace & TRACE_TRIE_EXECUTE) {
            Quon_reg_dump_exec_pos(u, scan, QN_regsubjend, QN_regsubjbeg, QN_regtrystart, utf8);
            Quon_reg_trace("%*s  %sState: %4lx Accepted: %4lx ", (int)(2 + 2 * depth), "", QN_colors[4],
                           (unsigned long)state, (unsigned long)st->u.trie.accept_count);
          })
          if (!ts->base || (u >= QN_regsubjend && !folder.pending())) {
            TRACE_STMT(if (trace & TRACE_TRIE_EXECUTE) Quon_reg_trace("%s\n", QN_colors[5]);)
            state = 0;
            break;
          }
          // A UTF-8 subject is read by character; characters beyond the
          // byte range are in the wide-column hash.
          STRLEN clen = 1;
          U16 c;
          if (folded) {
            const UV ch = folder.next((const U8 *)u, (const U8 *)QN_regsubjend, utf8, &clen);
            c = ch < 256 ? trie->char_columns[ch]
                         : Quon_reg_trie_column(trie, (HV *)ri->data->data[ARG(scan) + 1], ch);
          } else if (utf8) {
            const UV ch = S_reg_decode((const U8 *)u, (const U8 *)QN_regsubjend, &clen);
            c = ch < 256 ? trie->char_columns[ch]
                         : Quon_reg_trie_column(trie, (HV *)ri->data->data[ARG(scan) + 1], ch);
          } else {
            c = trie->char_columns[(U8)*u];
          }
          U32 to;
          state = Quon_reg_trie_trans(trie, state, c, &to) ? to : 0;
          TRACE_STMT(if (trace & TRACE_TRIE_EXECUTE)
            Quon_reg_trace("Charid:%3x CP:%4lx After State: %4lx%s\n", (unsigned)c,
                           (unsigned long)S_trace_cp(u, utf8),
                           (unsigned long)state, QN_colors[5]);)
          u += clen;
        }
        if (!st->u.trie.accept_count) goto no;
        TRACE_STMT(if (trace_exec)
          Quon_reg_trace("%*s  %sgot %ld possible matches%s\n", (int)(32 + 2 * depth), "", QN_colors[4],
                         (long)st->u.trie.accept_count, QN_colors[5]);)
        if (!accept_buff) {
          // One word: nothing to come back to, so no list and no scope.
          if (!cutgroup_seen) {
            const U16 w = first_accept.wordnum;
            cur_pos = QN_regpos = first_accept.end;
            TRACE_STMT(if (trace_exec)
              Quon_reg_trace("%*s  %sonly one match left: #%d <%s>%s\n", (int)(32 + 2 * depth), "", QN_colors[4],
                             (int)w, Quon_reg_trie_word(rex_sv, ARG(scan), w), QN_colors[5]);)
            scan = trie->word_jumps && trie->word_jumps[w] ? scan + trie->word_jumps[w] : next;
            goto loop_top;
          }
          accept_buff = S_trie_accept_list(first_accept, &cap);
        }
        st->u.trie.accepts = (RegexTrieAccept *)SvPVX(accept_buff);
        goto trie_first_try;
      }
      case TRIE_next_fail:
        if (st->u.trie.jumps) {
          S_unwind_to(st->u.trie.checkpoint);
          for (U32 n = *QN_reglastparen; n > st->u.trie.saved_lastparen; n--) QN_regoffs[n].end = -1;
          *QN_reglastparen = st->u.trie.saved_lastparen;
        }
        // A (*THEN) failure moves on to the next word; any other cut
        // fails the whole alternation, as it does plain alternatives.
        if (cutgroup_pending) {
          cutgroup_pending = no_retry = false;
        } else if (no_retry) {
          Quon_pop_scope();
          goto no;
        }
      trie_first_try : {
        if (st->u.trie.jumps) {
          st->u.trie.saved_lastparen = *QN_reglastparen;
          st->u.trie.checkpoint = QN_savestack_ix;
        }
        RegexTrieAccept *const acc = st->u.trie.accepts;
        if (st->u.trie.accept_count == 1 && !cutgroup_seen) {
          const U16 w = acc[0].wordnum;
          cur_pos = QN_regpos = acc[0].end;
          regnode *const cont = st->u.trie.jumps && st->u.trie.jumps[w] ? st->u.trie.node + st->u.trie.jumps[w]
                                                                        : st->u.trie.after;
          TRACE_STMT(if (trace_exec)
            Quon_reg_trace("%*s  %sonly one match left: #%d <%s>%s\n", (int)(32 + 2 * depth), "", QN_colors[4], (int)w,
                           Quon_reg_trie_word(rex_sv, ARG(st->u.trie.node), w), QN_colors[5]);)
          Quon_pop_scope();
          scan = cont;
          goto loop_top;
        }
        if (st->u.trie.accept_count == 0) {
          TRACE_STMT(if (trace_exec)
            Quon_reg_trace("%*s  %sTRIE failed...%s\n", (int)(32 + 2 * depth), "", QN_colors[4], QN_colors[5]);)
          Quon_pop_scope();
          goto no_silent;
        }
        st->u.trie.accept_count--;
        U32 best = 0;
        for (U32 k = 1; k <= st->u.trie.accept_count; k++) {
          TRACE_STMT(if (trace & TRACE_TRIE_EXECUTE)
            Quon_reg_trace("%*s  %sgot %ld (%d) as best, looking at %ld (%d)%s\n", (int)(32 + 2 * depth), "",
                           QN_colors[4], (long)best, (int)acc[best].wordnum, (long)k, (int)acc[k].wordnum, QN_colors[5]);)
          if (acc[k].wordnum < acc[best].wordnum) best = k;
        }
        if (best < st->u.trie.accept_count) {
          const RegexTrieAccept tmp = acc[best];
          acc[best] = acc[st->u.trie.accept_count];
          acc[st->u.trie.accept_count] = tmp;
        }
        const RegexTrieAccept chosen = acc[st->u.trie.accept_count];
        QN_regpos = chosen.end;
        regnode *const cont = st->u.trie.jumps && st->u.trie.jumps[chosen.wordnum]
                                  ? st->u.trie.node + st->u.trie.jumps[chosen.wordnum]
                                  : st->u.trie.after;
        TRACE_STMT(if (trace_exec)
          Quon_reg_trace("%*s  %strying alternation #%d <%s> at node #%d %s\n", (int)(32 + 2 * depth), "",
                         QN_colors[4], (int)chosen.wordnum, Quon_reg_trie_word(rex_sv, ARG(st->u.trie.node), chosen.wordnum),
                         cont ? (int)(cont - prog) : -1, QN_colors[5]);)
        PUSH_YES_STATE_GOTO(TRIE_next, cont);
      }
      case TRIE_next:
        if (outer_replsv && GvSV(QN_replgv) != outer_replsv) Quon_sv_setsv_flags(outer_replsv, GvSV(QN_replgv), 0);
        Quon_pop_scope();
        goto yes;

      // Captures and back-references.
      case OPEN: {
        const U32 n = ARG(scan);
        QN_regopenpos[n] = cur_pos;
        if (n > QN_reghighopen) QN_reghighopen = n;
        last_open = n;
        break;
      }
      case CLOSE: {
        const U32 n = ARG(scan);
        QN_regoffs[n].start = (I32)(QN_regopenpos[n] - QN_regsubjbeg);
        QN_regoffs[n].end = (I32)(cur_pos - QN_regsubjbeg);
        if (n > *QN_reglastparen) *QN_reglastparen = n;
        *QN_reglastcloseparen = n;
        // The group a call entered is complete: the call returns.
        if (cur_sub && !cur_sub->u.eval.whole && cur_sub->u.eval.close_paren == n) goto fake_end;
        break;
      }
      case NREF:
      case NREFF:
      case NREFFL:
      case REF:
      case REFF:
      case REFFL: {
        U32 n;
        U8 type = dispatch;
        if (type == NREF || type == NREFF || type == NREFFL) {
          n = (U32)S_reg_check_named_buff_matched(rex_sv, scan);
          if (!n) goto no;
          type = type == NREF ? REF : type == NREFF ? REFF : REFFL;
        } else {
          n = ARG(scan);
        }
        if (type == REFFL) QN_regmatchflags |= REGMATCH_TAINTED;
        QN_regcachecountdown = QN_regcachedelay;
        if (*QN_reglastparen < n || QN_regoffs[n].start == -1) goto no;
        if (QN_regoffs[n].start == QN_regoffs[n].end) break;
        const char *s = QN_regsubjbeg + QN_regoffs[n].start;
        const I32 ln = QN_regoffs[n].end - QN_regoffs[n].start;
        if (ln < 0 || QN_regsubjend - cur_pos < ln) goto no;
        if (type == REF) {
          if (memcmp(s, cur_pos, (size_t)ln) != 0) goto no;
        } else if (utf8) {
          // Caseless back-reference of characters: compare their lower
          // case forms, each side stepping by its own characters.
          const char *const e = s + ln;
          const char *l = cur_pos;
          while (s < e) {
            if (l >= QN_regsubjend) goto no;
            // A malformed byte equals only the same malformed byte.
            const STRLEN ws = utf8_whole_char_len((const U8 *)s, (const U8 *)e);
            const STRLEN wl = utf8_whole_char_len((const U8 *)l, (const U8 *)QN_regsubjend);
            if (!ws || !wl) {
              if (ws || wl || *s != *l) goto no;
              s++;
              l++;
              continue;
            }
            U8 a[UTF8_MAXBYTES_CASE + 1], b[UTF8_MAXBYTES_CASE + 1];
            STRLEN la = 0, lb = 0;
            Quon_to_utf8_lower((const U8 *)s, a, &la);
            Quon_to_utf8_lower((const U8 *)l, b, &lb);
            if (la != lb || memcmp(a, b, la) != 0) goto no;
            s += ws;
            l += wl;
          }
          if (l > QN_regsubjend) goto no;
          cur_pos = (char *)l;
          break;
        } else {
          for (I32 i = 0; i < ln; i++) {
            const U8 a = (U8)s[i], b = (U8)cur_pos[i];
            if (a != b && QN_reg_fold[a] != b) goto no;
          }
        }
        cur_pos += ln;
        break;
      }

      // Simple quantifiers.
      case STAR:
      case PLUS:
      case CURLYN:
      case CURLY: {
        st->u.curly.paren = 0;
        if (dispatch == CURLYN) {
          // One character in one group: the group's OPEN and CLOSE are
          // not run, the group is set around the last repetition.
          const U32 paren = scan->flags;
          st->u.curly.paren = paren;
          if (paren > QN_reghighopen) QN_reghighopen = paren;
          if (paren > *QN_reglastparen) *QN_reglastparen = paren;
          st->u.curly.min = ARG1(scan);
          st->u.curly.max = ARG2(scan);
          st->u.curly.body = scan + 4;
        } else if (dispatch == CURLY) {
          st->u.curly.min = ARG1(scan);
          st->u.curly.max = ARG2(scan);
          st->u.curly.body = scan + 2;
        } else {
          st->u.curly.min = dispatch == PLUS ? 1 : 0;
          st->u.curly.max = REG_INFTY;
          st->u.curly.body = scan + 1;
        }
        if (st->u.curly.min > st->u.curly.max) goto no;
        S_predict(next, pat_utf8, &st->u.curly.predict1, &st->u.curly.predict2);
        st->u.curly.after = next;
        QN_regpos = cur_pos;
        if (lazy_next) {
          lazy_next = false;
          if (st->u.curly.min > 0 &&
              S_repeat_traced(rex_sv, st->u.curly.body, st->u.curly.min, trace_exec, depth) < st->u.curly.min)
            goto no;
          st->u.curly.count = st->u.curly.min;
          cur_pos = QN_regpos;
          st->u.curly.checkpoint = QN_savestack_ix;
          goto curly_try_b_min;
        }
        st->u.curly.count = S_repeat_traced(rex_sv, st->u.curly.body, st->u.curly.max, trace_exec, depth);
        cur_pos = QN_regpos;
        if (st->u.curly.count < st->u.curly.min) goto no;
        if (st->u.curly.count > st->u.curly.min && next && REGNODE_KIND(OP(next)) == EOL &&
            OP(next) != MEOL) {
          st->u.curly.min = st->u.curly.count;
          if (QN_regpos > QN_regsubjbeg && QN_regpos[-1] == '\n' && OP(next) != EOS) st->u.curly.min--;
        }
        st->u.curly.checkpoint = QN_savestack_ix;
        goto curly_try_b_max;
      }
      curly_try_b_max:
        for (;;) {
          if (st->u.curly.predict1 != PREDICT_NONE) {
            const I32 c = S_char_at(QN_regpos, utf8);
            if (c != st->u.curly.predict1 && c != st->u.curly.predict2) {
              // Back off one repetition without trying the tail.
              S_unwind_to(st->u.curly.checkpoint);
              if (--st->u.curly.count < st->u.curly.min) goto no;
              cur_pos = QN_regpos = S_back_one(QN_regpos);
              continue;
            }
          }
          cur_pos = QN_regpos;
          S_set_curly_group(st->u.curly.paren, st->u.curly.count, cur_pos);
          PUSH_STATE_GOTO(CURLY_B_max, st->u.curly.after);
        }
      case CURLY_B_max:
        goto yes;  // never dispatched
      case CURLY_B_max_fail:
        if (st->u.curly.paren && st->u.curly.count) QN_regoffs[st->u.curly.paren].end = -1;
        S_unwind_to(st->u.curly.checkpoint);
        if (--st->u.curly.count < st->u.curly.min) goto no;
        cur_pos = QN_regpos = S_back_one(cur_pos);
        goto curly_try_b_max;
      curly_try_b_min:
        QN_regpos = cur_pos;
        S_set_curly_group(st->u.curly.paren, st->u.curly.count, cur_pos);
        PUSH_STATE_GOTO(CURLY_B_min, st->u.curly.after);
      case CURLY_B_min:
        goto yes;  // never dispatched
      case CURLY_B_min_fail:
        if (st->u.curly.paren && st->u.curly.count) QN_regoffs[st->u.curly.paren].end = -1;
        S_unwind_to(st->u.curly.checkpoint);
        QN_regpos = cur_pos;
        if (S_repeat_traced(rex_sv, st->u.curly.body, 1, trace_exec, depth) == 0) goto no;
        st->u.curly.count++;
        cur_pos = QN_regpos;
        if (st->u.curly.count <= st->u.curly.max || (st->u.curly.max == REG_INFTY && st->u.curly.count > 0))
          goto curly_try_b_min;
        goto no;

      // Fixed-length bodies: the body runs once per repetition, and the
      // tail backs off by the body's length.
      case CURLYM: {
        st->u.curlym.node = scan;
        regnode *body = scan + 2;
        if (scan->flags) {
          const U32 paren = scan->flags;
          if (paren > QN_reghighopen) QN_reghighopen = paren;
          if (paren > *QN_reglastparen) *QN_reglastparen = paren;
          body = body + body->next_off;
        }
        st->u.curlym.body = body;
        st->u.curlym.after = next;
        st->u.curlym.body_len = 0;
        st->u.curlym.count = 0;
        st->u.curlym.lazy = lazy_next;
        lazy_next = false;
        st->u.curlym.predict1 = PREDICT_UNSET;
        st->u.curlym.checkpoint = QN_savestack_ix;
        if ((st->u.curlym.lazy ? ARG1(scan) : ARG2(scan)) == 0) goto curlym_do_B;
        goto curlym_do_A;
      }
      curlym_do_A:
        QN_regpos = cur_pos;
        PUSH_YES_STATE_GOTO(CURLYM_A, st->u.curlym.body);
      case CURLYM_A: {
        const regnode *const node = st->u.curlym.node;
        const I32 limit = st->u.curlym.lazy ? ARG1(node) : ARG2(node);
        st->u.curlym.count++;
        if (st->u.curlym.count == 1) {
          st->u.curlym.body_len = utf8 ? (I32)S_char_count(st->pos, (I32)(cur_pos - st->pos)) : (I32)(cur_pos - st->pos);
          if (st->u.curlym.body_len == 0) goto curlym_do_B;
        }
        TRACE_STMT(if (trace_exec)
          Quon_reg_trace("%*s  CURLYM now matched %ld times, len=%ld...\n", (int)(32 + 2 * depth), "",
                         (long)st->u.curlym.count, (long)st->u.curlym.body_len);)
        if (limit == REG_INFTY || st->u.curlym.count < limit) goto curlym_do_A;
        goto curlym_do_B;
      }
      case CURLYM_A_fail:
        S_unwind_to(st->u.curlym.checkpoint);
        if (st->u.curlym.lazy || st->u.curlym.count < (I32)ARG1(st->u.curlym.node)) goto no;
        goto curlym_do_B;
      curlym_do_B: {
        QN_regpos = cur_pos;
        const regnode *const node = st->u.curlym.node;
        if (st->u.curlym.predict1 == PREDICT_UNSET)
          S_predict(st->u.curlym.after, pat_utf8, &st->u.curlym.predict1, &st->u.curlym.predict2);
        TRACE_STMT(if (trace_exec)
          Quon_reg_trace("%*s  CURLYM trying tail with matches=%ld...\n", (int)(32 + 2 * depth), "",
                         (long)st->u.curlym.count);)
        if (st->u.curlym.predict1 != PREDICT_NONE) {
          const I32 c = S_char_at(cur_pos, utf8);
          if (c != st->u.curlym.predict1 && c != st->u.curlym.predict2) {
            TRACE_STMT(if (trace_exec && (trace & TRACE_OPTIMISE))
              Quon_reg_trace("%*s  CURLYM Fast bail c1=%ld c2=%ld\n", (int)(32 + 2 * depth), "",
                             (long)st->u.curlym.predict1, (long)st->u.curlym.predict2);)
            dispatch = CURLYM_B_fail;
            goto resume;
          }
        }
        if (node->flags) {
          const U32 paren = node->flags;
          if (st->u.curlym.count > 0) {
            char *start = cur_pos;
            for (I32 k = 0; k < st->u.curlym.body_len; k++) start = S_back_one(start);
            if (!utf8) start = cur_pos - st->u.curlym.body_len;
            QN_regoffs[paren].start = (I32)(start - QN_regsubjbeg);
            QN_regoffs[paren].end = (I32)(cur_pos - QN_regsubjbeg);
          } else {
            QN_regoffs[paren].end = -1;
          }
        }
        PUSH_STATE_GOTO(CURLYM_B, st->u.curlym.after);
      }
      case CURLYM_B:
        goto yes;  // never dispatched
      case CURLYM_B_fail: {
        S_unwind_to(st->u.curlym.checkpoint);
        const regnode *const node = st->u.curlym.node;
        if (st->u.curlym.lazy) {
          if (ARG2(node) != REG_INFTY && st->u.curlym.count == (I32)ARG2(node)) goto no;
          goto curlym_do_A;
        }
        if (st->u.curlym.count == (I32)ARG1(node)) goto no;
        st->u.curlym.count--;
        if (utf8) {
          for (I32 k = 0; k < st->u.curlym.body_len; k++) cur_pos = S_back_one(cur_pos);
        } else {
          cur_pos -= st->u.curlym.body_len;
        }
        goto curlym_do_B;
      }

      // General loops.
      case CURLYX: {
        if (!next) Quon_croak("corrupted regexp pointers");
        if (OP(next - 1) == NOTHING) next = next + ARG(next);
        I32 floor = scan->flags;
        if ((U32)floor > *QN_reglastparen) floor = (I32)*QN_reglastparen;
        st->u.curlyx.paren_floor = floor;
        st->u.curlyx.prev_curlyx = cur_curlyx;
        cur_curlyx = st;
        st->u.curlyx.checkpoint = QN_savestack_ix;
        st->u.curlyx.min = ARG1(scan);
        st->u.curlyx.max = ARG2(scan);
        st->u.curlyx.body = scan + 2;
        st->u.curlyx.after = next;
        st->u.curlyx.lazy = lazy_next;
        lazy_next = false;
        st->u.curlyx.count = -1;
        st->u.curlyx.last_pos = nullptr;
        st->u.curlyx.tried_at = nullptr;
        st->u.curlyx.empty_tried = false;
        QN_regpos = cur_pos;
        PUSH_YES_STATE_GOTO(CURLYX_end, next - 1);
      }
      case CURLYX_end:
        cur_curlyx = st->u.curlyx.prev_curlyx;
        goto yes;
      case CURLYX_end_fail:
        S_unwind_to(st->u.curlyx.checkpoint);
        cur_curlyx = st->u.curlyx.prev_curlyx;
        goto no;

      case WHILEM: {
        RegexMatchState *const cx = cur_curlyx;
        if (!cx) Quon_croak("panic: WHILEM without a loop");
        const I32 n = ++cx->u.curlyx.count;
        st->u.whilem.saved_last_pos = cx->u.curlyx.last_pos;
        st->u.whilem.saved_empty_tried = cx->u.curlyx.empty_tried;
        st->u.whilem.cache_byte = 0;
        st->u.whilem.cache_bit = 0;
        QN_regpos = cur_pos;
        TRACE_STMT(if (trace_exec)
          Quon_reg_trace("%*s  whilem: matched %ld out of %ld..%ld\n", (int)(32 + 2 * depth), "", (long)n,
                         (long)cx->u.curlyx.min, (long)cx->u.curlyx.max);)
        if (n < cx->u.curlyx.min) {
          // Below the minimum, an iteration that matched the empty string
          // leaves the loop where it was with one more iteration done.
          // When another way through the same iteration has already done
          // so, everything after it failed from the same place and count;
          // unless the pattern is stateful, captures and \K cannot change
          // that, so it fails again. Without this a body with two empty
          // alternatives doubles the work with each required iteration.
          if (cur_pos == cx->u.curlyx.last_pos && !(rex->intflags & INTF_STATEFUL)) {
            if (cx->u.curlyx.empty_tried) {
              TRACE_STMT(if (trace_exec)
                Quon_reg_trace("%*s  whilem: empty iteration already tried here...\n", (int)(32 + 2 * depth), "");)
              cx->u.curlyx.count--;
              goto no;
            }
            st->u.whilem.saved_empty_tried = true;
          }
          cx->u.curlyx.last_pos = cur_pos;
          cx->u.curlyx.empty_tried = false;  // for the iteration about to start
          PUSH_STATE_GOTO(WHILEM_A_pre, cx->u.curlyx.body);
        }
        if (cur_pos == cx->u.curlyx.last_pos) {
          // An iteration matched the empty string. When the continuation
          // has already failed from here, it fails again: it only sees
          // the position unless the pattern is stateful. Trying it again
          // would double the work at every level of nested loops.
          if (cx->u.curlyx.tried_at == cur_pos && !(rex->intflags & INTF_STATEFUL)) {
            cx->u.curlyx.count--;
            goto no;
          }
          TRACE_STMT(if (trace_exec)
            Quon_reg_trace("%*s  whilem: empty match detected, trying continuation...\n", (int)(32 + 2 * depth), "");)
          goto do_whilem_B_max;
        }
        if (scan->flags) {
          const U32 f = scan->flags;
          if (!QN_regcachedelay) {
            const I64 d = ((I64)(QN_regsubjend - QN_regsubjbeg) + 1) * (I64)(f >> 4);
            QN_regcachedelay = d > I32_MAX ? I32_MAX : (I32)d;
            QN_regcachecountdown = QN_regcachedelay;
          }
          if (QN_regcachecountdown-- == 0) {
            const size_t size = ((size_t)QN_regcachedelay + 7) / 8;
            if (QN_regcache && QN_regcachesize >= size) {
              memset(QN_regcache, 0, size);
            } else {
              Safefree(QN_regcache);
              Newxz(QN_regcache, size, U8);
              QN_regcachesize = size;
            }
            TRACE_STMT(if (trace_exec)
              Quon_reg_trace("%swhilem: Detected a super-linear match, switching on caching%s...\n", QN_colors[4],
                             QN_colors[5]);)
          }
          if (QN_regcachecountdown < 0) {
            const I64 bit = (I64)((f & 0xF) - 1) + (I64)(cur_pos - QN_regsubjbeg) * (I64)(f >> 4);
            const I64 byte = bit / 8;
            if (byte >= 0 && (size_t)byte < QN_regcachesize) {
              if (QN_regcache[byte] & (1U << (bit % 8))) {
                TRACE_STMT(if (trace_exec)
                  Quon_reg_trace("%*s  whilem: (cache) already tried at this position...\n", (int)(32 + 2 * depth),
                                 "");)
                // Like every other failure here, this one undoes the
                // iteration it counted: a count left too high would let a
                // later way through the loop pass its minimum early.
                cx->u.curlyx.count--;
                goto no;
              }
              st->u.whilem.cache_byte = (I32)byte;
              st->u.whilem.cache_bit = (U8)(1U << (bit % 8));
            }
          }
        }
        if (cx->u.curlyx.lazy) {
          cx->u.curlyx.tried_at = cur_pos;
          st->u.whilem.saved_curlyx = cx;
          cur_curlyx = cx->u.curlyx.prev_curlyx;
          st->u.whilem.checkpoint = S_regcppush(cx->u.curlyx.paren_floor);
          st->u.whilem.paren_checkpoint = QN_savestack_ix;
          PUSH_YES_STATE_GOTO(WHILEM_B_min, cx->u.curlyx.after);
        }
        if (n < cx->u.curlyx.max) {
          st->u.whilem.checkpoint = S_regcppush(cx->u.curlyx.paren_floor);
          cx->u.curlyx.last_pos = cur_pos;
          st->u.whilem.paren_checkpoint = QN_savestack_ix;
          PUSH_STATE_GOTO(WHILEM_A_max, cx->u.curlyx.body);
        }
        goto do_whilem_B_max;
      }
      do_whilem_B_max : {
        RegexMatchState *const cx = cur_curlyx;
        if (cx->u.curlyx.count >= REG_INFTY && Quon_ckwarn(WARNCAT_REGEXP) && !(QN_regmatchflags & REGMATCH_WARNED_RECURSION)) {
          QN_regmatchflags |= REGMATCH_WARNED_RECURSION;
          Quon_warner(WARNCAT_REGEXP, "%s limit (%d) exceeded", "Complex regular subexpression recursion",
                      REG_INFTY - 1);
        }
        cx->u.curlyx.tried_at = cur_pos;
        st->u.whilem.saved_curlyx = cx;
        cur_curlyx = cx->u.curlyx.prev_curlyx;
        PUSH_YES_STATE_GOTO(WHILEM_B_max, cx->u.curlyx.after);
      }
      case WHILEM_A_pre:
      case WHILEM_A_min:
      case WHILEM_A_max:
        goto yes;  // never dispatched
      case WHILEM_A_min_fail:
        S_unwind_to(st->u.whilem.paren_checkpoint);
        S_regcppop(rex);
        [[fallthrough]];
      case WHILEM_A_pre_fail:
        cur_curlyx->u.curlyx.last_pos = st->u.whilem.saved_last_pos;
        cur_curlyx->u.curlyx.empty_tried = st->u.whilem.saved_empty_tried;
        cur_curlyx->u.curlyx.count--;
        if (st->u.whilem.cache_bit) QN_regcache[st->u.whilem.cache_byte] |= st->u.whilem.cache_bit;
        goto no;
      case WHILEM_A_max_fail:
        S_unwind_to(st->u.whilem.paren_checkpoint);
        S_regcppop(rex);
        QN_regpos = cur_pos;
        // An empty iteration has tried the continuation from here already.
        if (cur_curlyx->u.curlyx.tried_at == cur_pos && !(rex->intflags & INTF_STATEFUL)) {
          cur_curlyx->u.curlyx.last_pos = st->u.whilem.saved_last_pos;
          cur_curlyx->u.curlyx.count--;
          if (st->u.whilem.cache_bit) QN_regcache[st->u.whilem.cache_byte] |= st->u.whilem.cache_bit;
          goto no;
        }
        TRACE_STMT(if (trace_exec)
          Quon_reg_trace("%*s  whilem: failed, trying continuation...\n", (int)(32 + 2 * depth), "");)
        goto do_whilem_B_max;
      case WHILEM_B_min:
      case WHILEM_B_max:
        cur_curlyx = st->u.whilem.saved_curlyx;
        goto yes;
      case WHILEM_B_max_fail:
        cur_curlyx = st->u.whilem.saved_curlyx;
        cur_curlyx->u.curlyx.last_pos = st->u.whilem.saved_last_pos;
        cur_curlyx->u.curlyx.count--;
        if (st->u.whilem.cache_bit) QN_regcache[st->u.whilem.cache_byte] |= st->u.whilem.cache_bit;
        goto no;
      case WHILEM_B_min_fail: {
        cur_curlyx = st->u.whilem.saved_curlyx;
        RegexMatchState *const cx = cur_curlyx;
        S_unwind_to(st->u.whilem.paren_checkpoint);
        S_regcppop(rex);
        if (cx->u.curlyx.count >= cx->u.curlyx.max) {
          if (cx->u.curlyx.count >= REG_INFTY && Quon_ckwarn(WARNCAT_REGEXP) && !(QN_regmatchflags & REGMATCH_WARNED_RECURSION)) {
            QN_regmatchflags |= REGMATCH_WARNED_RECURSION;
            Quon_warner(WARNCAT_REGEXP, "%s limit (%d) exceeded", "Complex regular subexpression recursion",
                        REG_INFTY - 1);
          }
          cx->u.curlyx.count--;
          if (st->u.whilem.cache_bit) QN_regcache[st->u.whilem.cache_byte] |= st->u.whilem.cache_bit;
          goto no;
        }
        TRACE_STMT(if (trace_exec) Quon_reg_trace("%*s  trying longer...\n", (int)(32 + 2 * depth), "");)
        QN_regpos = cur_pos;
        cx->u.curlyx.last_pos = cur_pos;
        st->u.whilem.checkpoint = S_regcppush(cx->u.curlyx.paren_floor);
        st->u.whilem.paren_checkpoint = QN_savestack_ix;
        PUSH_STATE_GOTO(WHILEM_A_min, cx->u.curlyx.body);
      }

      // Independent groups and lookahead.
      case IFMATCH:
      case UNLESSM:
      case SUSPEND:
        st->u.curlym.predict1 = dispatch == UNLESSM ? 0 : 1;  // wanted
        st->u.curlym.predict2 = dispatch == SUSPEND ? 0 : cond_mode;  // the outcome is a condition
        st->u.curlym.node = scan;
        QN_regpos = cur_pos;
        if (dispatch != SUSPEND && scan->flags) {
          // A lookbehind runs its fixed-length body from that many
          // characters back; too near the start it cannot match.
          char *from = cur_pos;
          for (U32 k = 0; k < scan->flags; k++) {
            if (from <= QN_regsubjbeg) {
              from = nullptr;
              break;
            }
            from = utf8 ? S_back_one(from) : from - 1;
          }
          if (!from) {
            if (cond_mode) {
              cond_mode = 0;
              cond_result = dispatch != IFMATCH;
            } else if (dispatch == IFMATCH) {
              goto no;
            }
            break;
          }
          QN_regpos = from;
        }
        cond_mode = 0;
        PUSH_YES_STATE_GOTO(IFMATCH_A, scan + 2);
      case IFMATCH_A_fail:
        st->u.curlym.predict1 = !st->u.curlym.predict1;
        [[fallthrough]];
      case IFMATCH_A: {
        regnode *const node = st->u.curlym.node;
        if (st->u.curlym.predict2)
          cond_result = st->u.curlym.predict1 != 0;
        else if (!st->u.curlym.predict1)
          goto no;
        if (OP(node) == SUSPEND) {
          if (dispatch == IFMATCH_A_fail) goto no;
        } else {
          cur_pos = st->pos;
        }
        scan = ARG(node) ? node + ARG(node) : nullptr;
        goto loop_top;
      }

      case END:
      fake_end:
        if (cur_sub) {
          // A call is complete: go on with the caller's continuation, its
          // captures back as they were when it called.
          RegexMatchState *const sub = cur_sub;
          st->u.eval.flag_toggle = sub->u.eval.flag_toggle;
          QN_regmatchflags ^= st->u.eval.flag_toggle;
          st->u.eval.prev_rex = rex_sv;
          st->u.eval.prev_curlyx = cur_curlyx;
          cur_curlyx = sub->u.eval.prev_curlyx;
          st->u.eval.checkpoint = S_regcppush(0);
          SWITCH_PATTERN(sub->u.eval.prev_rex);
          QN_reglastparen = &rex->lastparen;
          QN_reglastcloseparen = &rex->lastcloseparen;
          st->u.eval.paren_checkpoint = QN_savestack_ix;
          QN_regpos = cur_pos;
          const I32 top = QN_savestack_ix;
          QN_savestack_ix = sub->u.eval.paren_checkpoint;
          S_regcppop(rex);
          QN_savestack_ix = top;
          st->u.eval.prev_sub = sub;
          st->u.eval.chain_top = sub->u.eval.chain_top;
          st->u.eval.close_paren = sub->u.eval.close_paren;
          st->u.eval.whole = sub->u.eval.whole;
          cur_sub = sub->u.eval.prev_sub;
          TRACE_STMT(if (trace_exec)
            Quon_reg_trace("%*s  EVAL trying tail ... %lx\n", (int)(32 + 2 * depth), "", (unsigned long)PTR2UV(cur_sub));)
          if (nochange_count > 0) nochange_count--;
          PUSH_YES_STATE_GOTO(EVAL_AB, sub->u.eval.after);
        }
        if (cur_pos < reginfo->min_end) {
          TRACE_STMT(if (trace_exec)
            Quon_reg_trace("%sMatch possible, but length=%ld is smaller than requested=%ld, failing!%s\n", QN_colors[4],
                           (long)(cur_pos - QN_regtrystart), (long)(reginfo->min_end - QN_regtrystart), QN_colors[5]);)
          goto no_silent;
        }
        goto yes;
      case SUCCEED:
        TRACE_STMT(if (trace_exec)
          Quon_reg_trace("%*s  %ssubpattern success...%s\n", (int)(32 + 2 * depth), "", QN_colors[4], QN_colors[5]);)
        QN_regpos = cur_pos;
        goto yes;
      case OPFAIL:
        goto no;

      // Conditions.
      case LOGICAL:
        cond_mode = scan->flags;
        break;
      case GROUPP: {
        const U32 n = ARG(scan);
        cond_result = *QN_reglastparen >= n && QN_regoffs[n].end != -1;
        break;
      }
      case NGROUPP:
        cond_result = S_reg_check_named_buff_matched(rex_sv, scan) != 0;
        break;
      case INSUBP:
        cond_result = cur_sub && (ARG(scan) == 0 || cur_sub->u.eval.close_paren == ARG(scan));
        break;
      case DEFINEP:
        cond_result = false;
        break;
      case IFTHEN:
        QN_regcachecountdown = QN_regcachedelay;
        if (cond_result) {
          next = scan + 2;
        } else if (next && OP(next) == IFTHEN) {
          next = next + 2;
        }
        break;

      // Sub-pattern calls: the running pattern calls a group of its own
      // ((?1), (?&name)) or itself ((?R)).
      case GOSUB:
      case GOSTART: {
        const bool whole = dispatch == GOSTART;
        const U32 paren = whole ? 0 : ARG(scan);
        // Entering a group again where a call of it that started at this
        // very position is still active can only repeat that call. Each call
        // knows the highest position any call of its chain started at, so
        // the search stops where no older call can have started here: a
        // recursion that moves on at each level is checked at once, not
        // through all its levels (which made it quadratic in its depth).
        for (const RegexMatchState *c = cur_sub; c && cur_pos <= c->u.eval.chain_top; c = c->u.eval.prev_sub)
          if (c->pos == cur_pos && c->u.eval.whole == whole && c->u.eval.close_paren == paren)
            Quon_croak("Infinite recursion in regex");
        if (cur_sub && cur_pos == cur_sub->pos) {
          if (++nochange_count > nochange_limit)
            Quon_croak("Pattern subroutine nesting without pos change exceeded limit in regex");
        } else {
          nochange_count = 0;
        }
        regnode *const start = whole ? RXi_GET(rex_sv)->program + 1 : scan + ARG2L(scan);
        if (!whole && !ARG2L(scan)) Quon_croak("corrupted regexp pointers");
        st->u.eval.checkpoint = S_regcppush(0);
        TRACE_STMT(if (trace & TRACE_STATE)
                       Quon_reg_trace("  Setting an EVAL scope, savestack=%ld\n", (long)QN_savestack_ix);)
        st->u.eval.paren_checkpoint = QN_savestack_ix;
        *QN_reglastparen = 0;
        *QN_reglastcloseparen = 0;
        QN_regpos = cur_pos;
        QN_reghighopen = 0;
        QN_regcachedelay = 0;
        st->u.eval.prev_curlyx = cur_curlyx;
        cur_curlyx = nullptr;
        st->u.eval.after = next;
        st->u.eval.prev_sub = cur_sub;
        st->u.eval.chain_top = S_chain_top(cur_sub, cur_pos);
        st->u.eval.close_paren = paren;
        st->u.eval.whole = whole;
        st->u.eval.prev_rex = rex_sv;
        st->u.eval.flag_toggle = 0;
        cur_sub = st;
        PUSH_YES_STATE_GOTO(EVAL_AB, start);
      }
      case EVAL_AB:
        // Everything after this record matched.
        QN_regmatchflags ^= st->u.eval.flag_toggle;
        SWITCH_PATTERN(st->u.eval.prev_rex);
        S_unwind_to(st->u.eval.checkpoint);
        cur_sub = st->u.eval.prev_sub;
        cur_curlyx = st->u.eval.prev_curlyx;
        QN_reglastparen = &rex->lastparen;
        QN_reglastcloseparen = &rex->lastcloseparen;
        QN_regoffs = rex->offs;
        QN_regcachedelay = 0;
        if (nochange_count > 0) nochange_count--;
        goto yes;
      case EVAL_AB_fail:
        QN_regmatchflags ^= st->u.eval.flag_toggle;
        SWITCH_PATTERN(st->u.eval.prev_rex);
        QN_reglastparen = &rex->lastparen;
        QN_reglastcloseparen = &rex->lastcloseparen;
        QN_regpos = cur_pos;
        TRACE_STMT(if ((trace & TRACE_STATE) && QN_savestack_ix != st->u.eval.paren_checkpoint)
                       Quon_reg_trace("  Clearing an EVAL scope, savestack=%ld..%ld\n",
                                      (long)st->u.eval.paren_checkpoint, (long)QN_savestack_ix);)
        S_unwind_to(st->u.eval.paren_checkpoint);
        S_regcppop(rex);
        cur_sub = st->u.eval.prev_sub;
        cur_curlyx = st->u.eval.prev_curlyx;
        QN_regcachedelay = 0;
        if (nochange_count > 0) nochange_count--;
        goto no_silent;

      case EVAL: {
        if (cur_sub && cur_pos == cur_sub->pos) {
          if (++nochange_count > nochange_limit) Quon_croak("EVAL without pos change exceeded limit in regex");
        } else {
          nochange_count = 0;
        }
        SV *const ret = S_run_code_block(rex_sv, scan, reginfo, cur_pos, success_mark);
        if (cond_mode == 2) {
          // A postponed pattern: match the pattern the block returned here.
          cond_mode = 0;
          REGEXP *const nrx = S_postponed_pattern(ret);
          SvREFCNT_dec(ret);
          if (!postponed) {
            postponed = Quon_newAV();
            SAVEFREESV(postponed);
          }
          Quon_av_push(postponed, (SV *)nrx);
          struct regexp *const nr = ReANY(nrx);
          if (nr->extflags & RXf_COPY_DONE) Safefree(nr->subbeg);
          nr->extflags &= ~RXf_COPY_DONE;
          nr->subbeg = rex->subbeg;
          nr->sublen = rex->sublen;
          nr->suboffset = rex->suboffset;
          nr->sub_stretch = rex->sub_stretch;
          TRACE_STMT(if (trace_exec) Quon_reg_debug_start_match(nrx, utf8, cur_pos, QN_regsubjend, "Matching embedded");)
          if (QN_regopencap <= nr->nparens) {
            const U64 cap = (U64)nr->nparens * 3 / 2 + 3;
            if (cap > U32_MAX) Quon_croak("%s", QN_memory_wrap);
            QN_regopencap = (U32)cap;
            Renew(QN_regopenpos, QN_regopencap, char *);
          }
          st->u.eval.checkpoint = S_regcppush(0);
          st->u.eval.paren_checkpoint = QN_savestack_ix;
          QN_regoffs = nr->offs;
          QN_reglastparen = &nr->lastparen;
          QN_reglastcloseparen = &nr->lastcloseparen;
          nr->lastparen = nr->lastcloseparen = 0;
          for (U32 i = 0; i <= nr->nparens; i++) nr->offs[i].start = nr->offs[i].end = -1;
          QN_regpos = cur_pos;
          QN_reghighopen = 0;
          QN_regcachedelay = 0;
          const U32 old_flags = QN_regmatchflags;
          if (SvUTF8(nrx))
            QN_regmatchflags |= REGMATCH_PATTERN_UTF8;
          else
            QN_regmatchflags &= ~(U32)REGMATCH_PATTERN_UTF8;
          st->u.eval.flag_toggle = old_flags ^ QN_regmatchflags;
          st->u.eval.prev_rex = rex_sv;
          SWITCH_PATTERN(nrx);
          st->u.eval.prev_curlyx = cur_curlyx;
          cur_curlyx = nullptr;
          st->u.eval.after = next;
          st->u.eval.prev_sub = cur_sub;
          st->u.eval.chain_top = S_chain_top(cur_sub, cur_pos);
          st->u.eval.close_paren = 0;
          st->u.eval.whole = false;
          cur_sub = st;
          PUSH_YES_STATE_GOTO(EVAL_AB, RXi_GET(nrx)->program + 1);
        }
        if (cond_mode == 1) {
          cond_mode = 0;
          cond_result = SvTRUE(ret);
        } else {
          // $^R lives until the match's scope is left.
          Quon_save_scalar(QN_replgv);
          Quon_sv_setsv_flags(GvSVn(QN_replgv), ret, 0);
        }
        SvREFCNT_dec(ret);
        break;
      }
      // Backtracking control.
      case ACCEPT:
        if (ARG(scan)) {
          // Close the groups still open, innermost first. A group whose
          // opening comes after the (*ACCEPT) does not hold it: what an
          // earlier, failed way left in its start is stale.
          U32 opened_after = 0;
          for (regnode *c = scan; c && OP(c) != END; c = Quon_regnext(c)) {
            if (OP(c) == OPEN && (!opened_after || ARG(c) < opened_after)) opened_after = ARG(c);
            if (OP(c) != CLOSE) continue;
            const U32 n = ARG(c);
            if (n > last_open || (opened_after && n >= opened_after)) continue;
            QN_regoffs[n].start = (I32)(QN_regopenpos[n] - QN_regsubjbeg);
            QN_regoffs[n].end = (I32)(cur_pos - QN_regsubjbeg);
            if (n > *QN_reglastparen) *QN_reglastparen = n;
            *QN_reglastcloseparen = n;
            if (n == ARG(scan) || (cur_sub && n == cur_sub->u.eval.close_paren)) break;
          }
        }
        goto fake_end;
      case COMMIT:
        reginfo->cutpoint = QN_regsubjend;
        [[fallthrough]];
      case PRUNE:
        QN_regpos = cur_pos;
        if (!scan->flags) success_mark = fail_name = S_verb_name(rex_sv, scan);
        PUSH_STATE_GOTO(COMMIT_next, next);
      case COMMIT_next:
        goto yes;
      case COMMIT_next_fail:
        no_retry = true;
        goto no;
      case MARKPOINT:
        st->u.mark.prev_mark = cur_mark;
        st->u.mark.mark_name = success_mark = fail_name = S_verb_name(rex_sv, scan);
        cur_mark = st;
        st->u.mark.mark_pos = QN_regpos = cur_pos;
        PUSH_YES_STATE_GOTO(MARKPOINT_next, next);
      case MARKPOINT_next:
        cur_mark = st->u.mark.prev_mark;
        goto yes;
      case MARKPOINT_next_fail:
        if (skip_target && Quon_sv_eq(skip_target, st->u.mark.mark_name)) {
          if (st->u.mark.mark_pos > start_pos) reginfo->cutpoint = S_before(st->u.mark.mark_pos);
          skip_target = nullptr;
          fail_name = st->u.mark.mark_name;
          TRACE_STMT(if (trace_exec)
            Quon_reg_trace("%*s  %ssetting cutpoint to mark:%s...%s\n", (int)(32 + 2 * depth), "", QN_colors[4],
                           SvPV_nolen(st->u.mark.mark_name), QN_colors[5]);)
        }
        cur_mark = st->u.mark.prev_mark;
        success_mark = cur_mark ? cur_mark->u.mark.mark_name : nullptr;
        goto no;
      case SKIP:
        QN_regpos = cur_pos;
        if (scan->flags) {
          st->u.mark.mark_name = nullptr;
          st->u.mark.mark_pos = cur_pos;
          PUSH_STATE_GOTO(SKIP_next, next);
        } else {
          SV *const name = S_verb_name(rex_sv, scan);
          for (RegexMatchState *m = cur_mark; m; m = m->u.mark.prev_mark) {
            if (Quon_sv_eq(m->u.mark.mark_name, name)) {
              st->u.mark.mark_name = name;
              PUSH_STATE_GOTO(SKIP_next, next);
            }
          }
        }
        break;  // a named SKIP without its mark does nothing
      case SKIP_next:
        goto yes;
      case SKIP_next_fail:
        if (st->u.mark.mark_name) {
          skip_target = st->u.mark.mark_name;
        } else {
          if (st->u.mark.mark_pos > start_pos) reginfo->cutpoint = S_before(st->u.mark.mark_pos);
          if (cur_mark) fail_name = cur_mark->u.mark.mark_name;
        }
        no_retry = true;
        goto no;
      case CUTGROUP:
        QN_regpos = cur_pos;
        st->u.mark.mark_name = success_mark = scan->flags ? nullptr : S_verb_name(rex_sv, scan);
        PUSH_STATE_GOTO(CUTGROUP_next, next);
      case CUTGROUP_next:
        goto yes;
      case CUTGROUP_next_fail:
        cutgroup_pending = no_retry = true;
        if (st->u.mark.mark_name) fail_name = st->u.mark.mark_name;
        goto no;
      case KEEPS:
        st->u.mark.saved_start = QN_regoffs[0].start;
        QN_regpos = cur_pos;
        QN_regoffs[0].start = (I32)(cur_pos - QN_regsubjbeg);
        PUSH_STATE_GOTO(KEEPS_next, next);
      case KEEPS_next:
        goto yes;
      case KEEPS_next_fail:
        QN_regoffs[0].start = st->u.mark.saved_start;
        goto no_silent;
      default:
        Quon_croak("regexp memory corruption");
    }
    scan = next;
    continue;

  push_state:
    TRACE_STMT(if (trace & (TRACE_STATE | TRACE_STACK)) Quon_reg_trace_stack(st, yes_state, depth);)
    st->pos = cur_pos;
    depth++;
    st++;
    if (st > &QN_regmatch_slab->states[REGMATCH_SLAB_RECORDS - 1]) st = S_push_slab();
    QN_regmatch_state = st;
    cur_pos = QN_regpos;
    goto loop_top;

  yes:
    if (yes_state) {
      // Discard the records above the yes record and resume its success
      // case (its failure case after a cut).
      outcome = 0;
    to_yes_record:
      while (st != yes_state) {
        if (st == &QN_regmatch_slab->states[0]) {
          QN_regmatch_slab = QN_regmatch_slab->prev;
          st = &QN_regmatch_slab->states[REGMATCH_SLAB_RECORDS];
        }
        st--;
        TRACE_STMT(if (trace & TRACE_STATE)
          Quon_reg_trace_pop(st, no_retry ? "(no final) " : "(yes) ", yes_state, cur_mark, st->pos, depth);)
        depth--;
      }
      yes_state = st->u.branch.yes_link;
      QN_regmatch_state = st;
      if (outcome) cur_pos = st->pos;
      dispatch = st->resume + outcome;
      goto resume;
    }
    TRACE_STMT(if (trace_exec) Quon_reg_trace("%sMatch successful!%s\n", QN_colors[4], QN_colors[5]);)
    if (outer_replsv && GvSV(QN_replgv) != outer_replsv) Quon_sv_setsv_flags(outer_replsv, GvSV(QN_replgv), 0);
    result = 1;
    goto final_exit;

  no:
    TRACE_STMT(if (trace_exec) Quon_reg_trace("%*s  %sfailed...%s\n", (int)(32 + 2 * depth), "", QN_colors[4], QN_colors[5]);)
  no_silent:
    if (no_retry) {
      // A cut: every record up to the innermost yes record is discarded
      // and that record's failure case runs.
      if (!yes_state) goto final_exit;
      outcome = 1;
      goto to_yes_record;
    }
    if (depth == 0) goto final_exit;
    if (st == &QN_regmatch_slab->states[0]) {
      QN_regmatch_slab = QN_regmatch_slab->prev;
      st = &QN_regmatch_slab->states[REGMATCH_SLAB_RECORDS];
    }
    st--;
    QN_regmatch_state = st;
    cur_pos = st->pos;
    TRACE_STMT(if (trace & TRACE_STATE) Quon_reg_trace_pop(st, "", yes_state, cur_mark, cur_pos, depth);)
    depth--;
    if (st == yes_state) yes_state = st->u.branch.yes_link;
    dispatch = st->resume + 1;
    goto resume;
  }

final_exit:
  if (rex->intflags & INTF_VERBARG_SEEN) {
    if (result) {
      fail_name = &QN_sv_no;
      if (!success_mark) success_mark = &QN_sv_yes;
    } else {
      if (!fail_name) fail_name = &QN_sv_yes;
      success_mark = &QN_sv_no;
    }
    Quon_sv_setsv_flags(Quon_get_sv("REGERROR", GVFETCH_ADD), fail_name, SV_GMAGIC);
    Quon_sv_setsv_flags(Quon_get_sv("REGMARK", GVFETCH_ADD), success_mark, SV_GMAGIC);
  }
  QN_regpos = cur_pos;
  // Restores the caller's record and frees the slabs only this call used.
  if (QN_savestack_ix > save_floor) Quon_leave_scope(save_floor);
  if (!state_saved) S_restore_match_records(caller_state);
  return result;
#undef PUSH_STATE_GOTO
#undef PUSH_YES_STATE_GOTO
#undef SWITCH_PATTERN
}

// Runs S_regmatch; for a match without code blocks, which does not put its
// restoring entry on the save stack, a die out of it still gives the
// caller's record back before the die goes on.
static I32 S_regmatch_guarded(RegexMatchInfo *reginfo, regnode *prog) {
  if (ReANY(reginfo->prog)->extflags & RXf_EVAL_SEEN) return S_regmatch(reginfo, prog);
  S_first_slab();
  RegexMatchState *const caller_state = QN_regmatch_state;
  try {
    return S_regmatch(reginfo, prog);
  } catch (...) {
    S_restore_match_records(caller_state);
    throw;
  }
}

// ---- Attempts and the driver ----

// Undoes what an attempt changed for code blocks (see S_setup_code_blocks).
static void S_restore_pos(void *p) {
  struct regexp *const rex = (struct regexp *)p;
  if (!QN_regcodeready) return;
  if (QN_regsavedsubj) {
    rex->subbeg = QN_regsavedsubj;
    rex->sublen = QN_regsavedsubjlen;
    rex->suboffset = 0;
    rex->sub_stretch = 0;
    rex->extflags |= RXf_COPY_DONE;
  }
  if (QN_regposmagic) QN_regposmagic->mg_len = QN_regsavedpos;
  QN_regcodeready = false;
  QN_curpm = QN_regsavedcurpm;
}

// Once per match of a pattern with code blocks: the blocks see the subject
// as $_ with pos() at the current position, and $1... of the live match.
static void S_setup_code_blocks(RegexMatchInfo *reginfo) {
  REGEXP *const rx = reginfo->prog;
  struct regexp *const prog = ReANY(rx);
  QN_regcodeready = true;
  SAVETMPS;
  QN_regposmagic = nullptr;
  if (SV *const subject = reginfo->subject) {
    if (GvSV(QN_defgv) != subject) {
      Quon_save_sptr(&GvSV(QN_defgv));
      GvSV(QN_defgv) = subject;
    }
    MAGIC *mg = SvTYPE(subject) >= SVt_PVMG ? Quon_mg_find(subject, QUON_MAGIC_regex_global) : nullptr;
    if (!mg) {
      Quon_sv_magic(subject, nullptr, QUON_MAGIC_regex_global, nullptr, 0);
      mg = Quon_mg_find(subject, QUON_MAGIC_regex_global);
      if (mg) mg->mg_len = -1;
    }
    QN_regposmagic = mg;
    QN_regsavedpos = mg ? mg->mg_len : -1;
  }
  SAVEDESTRUCTOR_X(S_restore_pos, prog);
  if (!QN_regcodepm) Newxz(QN_regcodepm, 1, PMOP);
  QN_regcodepm->op_pmregexp = rx;
  QN_regsavedcurpm = QN_curpm;
  QN_curpm = QN_regcodepm;
  if (prog->extflags & RXf_COPY_DONE) {
    QN_regsavedsubj = prog->subbeg;
    QN_regsavedsubjlen = prog->sublen;
    prog->extflags &= ~RXf_COPY_DONE;
  } else {
    QN_regsavedsubj = nullptr;
  }
  prog->subbeg = QN_regsubjbeg;
  prog->sublen = (I32)(QN_regsubjend - QN_regsubjbeg);
  prog->suboffset = 0;
  prog->sub_stretch = 0;
}

static I32 S_regtry(RegexMatchInfo *reginfo, char **startpos);

// Tries, in order, the starts from s to last whose bytes fit the prefix
// filter; the start of the first match, or null. Patterns with verbs have
// no filter, so no attempt moves the scan on.
// The first byte from u before stop that can start a way of the filter, or
// stop. The subject is readable from lo.
// Bit i of the block at p: the bytes at p + i and p + i + 1 fit one of
// the filter's pair tests (c: eq0, or0, eq1, or1 of each); without Fold
// every or is 0.
template <int N, bool Fold>
static inline unsigned S_pair_bits(const __m128i (&c)[N][4], const U8 *p) {
  const __m128i x = _mm_loadu_si128((const __m128i *)p), y = _mm_loadu_si128((const __m128i *)(p + 1));
  __m128i any = _mm_setzero_si128();
  for (int k = 0; k < N; k++) {
    const __m128i a = Fold ? _mm_or_si128(x, c[k][1]) : x, b = Fold ? _mm_or_si128(y, c[k][3]) : y;
    any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(a, c[k][0]), _mm_cmpeq_epi8(b, c[k][2])));
  }
  return (unsigned)_mm_movemask_epi8(any);
}

// The first start from u whose two bytes fit a pair test, or stop.
template <int N, bool Fold>
[[gnu::noinline]] static const U8 *S_pair_skip(const RegexPrefix *pf, const U8 *u, const U8 *stop, const U8 *lo) {
  __m128i c[N][4];
  for (int k = 0; k < N; k++)
    for (int f = 0; f < 4; f++) c[k][f] = _mm_loadu_si128((const __m128i *)pf->pair[k][f]);
  // A pair must lie before stop: a start at stop - 1 has no room for a way.
  for (; stop - u >= 17; u += 16)
    if (const unsigned m = S_pair_bits<N, Fold>(c, u)) return u + __builtin_ctz(m);
  if (stop - u < 2) return stop;
  if (stop - lo >= 17) {
    // The last block's pairs end at stop; its bits for starts before u are
    // shifted out.
    const U8 *const q = stop - 17;
    const unsigned m = S_pair_bits<N, Fold>(c, q) >> (u - q);
    return m ? u + __builtin_ctz(m) : stop;
  }
  for (; u + 1 < stop; u++)
    for (int k = 0; k < N; k++)
      if ((U8)(u[0] | pf->pair[k][1][0]) == pf->pair[k][0][0] && (U8)(u[1] | pf->pair[k][3][0]) == pf->pair[k][2][0])
        return u;
  return stop;
}

// The same 32 starts at a time, on processors that have the wider compares.
template <int N, bool Fold>
[[gnu::target("avx2")]] static inline unsigned S_pair_bits32(const __m256i (&c)[N][4], const U8 *p) {
  const __m256i x = _mm256_loadu_si256((const __m256i *)p), y = _mm256_loadu_si256((const __m256i *)(p + 1));
  __m256i any = _mm256_setzero_si256();
  for (int k = 0; k < N; k++) {
    const __m256i a = Fold ? _mm256_or_si256(x, c[k][1]) : x, b = Fold ? _mm256_or_si256(y, c[k][3]) : y;
    any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(a, c[k][0]), _mm256_cmpeq_epi8(b, c[k][2])));
  }
  return (unsigned)_mm256_movemask_epi8(any);
}

template <int N, bool Fold>
[[gnu::noinline, gnu::target("avx2")]] static const U8 *S_pair_skip32(const RegexPrefix *pf, const U8 *u,
                                                                      const U8 *stop, const U8 *lo) {
  __m256i c[N][4];
  for (int k = 0; k < N; k++)
    for (int f = 0; f < 4; f++) c[k][f] = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)pf->pair[k][f]));
  for (; stop - u >= 33; u += 32)
    if (const unsigned m = S_pair_bits32<N, Fold>(c, u)) return u + __builtin_ctz(m);
  if (stop - u < 2) return stop;
  if (stop - lo >= 33) {
    const U8 *const q = stop - 33;
    const unsigned m = S_pair_bits32<N, Fold>(c, q) >> (u - q);
    return m ? u + __builtin_ctz(m) : stop;
  }
  return S_pair_skip<N, Fold>(pf, u, stop, lo);
}

static const bool S_wide_compares = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Bit j of the block at p: the bytes from p + j keep some bucket of the
// filter's nibble tests over all K bytes (l, h: the tables of each byte,
// the same in both lanes).
template <int K, typename V>
[[gnu::target("avx2")]] static inline unsigned S_nibble_bits(const V (&l)[K], const V (&h)[K], const U8 *p) {
  if constexpr (sizeof(V) == 32) {
    const __m256i low = _mm256_set1_epi8(0x0f);
    __m256i acc = _mm256_set1_epi8(-1);
    for (int i = 0; i < K; i++) {
      const __m256i x = _mm256_loadu_si256((const __m256i *)(p + i));
      const __m256i a = _mm256_shuffle_epi8(l[i], _mm256_and_si256(x, low));
      const __m256i b = _mm256_shuffle_epi8(h[i], _mm256_and_si256(_mm256_srli_epi16(x, 4), low));
      acc = _mm256_and_si256(acc, _mm256_and_si256(a, b));
    }
    return ~(unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(acc, _mm256_setzero_si256()));
  } else {
    const __m128i low = _mm_set1_epi8(0x0f);
    __m128i acc = _mm_set1_epi8(-1);
    for (int i = 0; i < K; i++) {
      const __m128i x = _mm_loadu_si128((const __m128i *)(p + i));
      const __m128i a = _mm_shuffle_epi8(l[i], _mm_and_si128(x, low));
      const __m128i b = _mm_shuffle_epi8(h[i], _mm_and_si128(_mm_srli_epi16(x, 4), low));
      acc = _mm_and_si128(acc, _mm_and_si128(a, b));
    }
    return ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) & 0xffffu;
  }
}

// The first start from u whose first K bytes, all before stop, pass the
// nibble tests, or stop: 32 starts at a time, then the last 32 (or 16)
// ending at stop, then one by one in a short subject.
template <int K>
[[gnu::noinline, gnu::target("avx2")]] static const U8 *S_nibble_skip(const RegexPrefix *pf, const U8 *u,
                                                                     const U8 *stop, const U8 *lo) {
  __m256i l[K], h[K];
  for (int i = 0; i < K; i++) {
    l[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)pf->tlo[i]));
    h[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)pf->thi[i]));
  }
  constexpr int W = 32 + K - 1;  // bytes a block of starts reads
  for (; stop - u >= W; u += 32)
    if (const unsigned m = S_nibble_bits<K>(l, h, u)) return u + __builtin_ctz(m);
  if (stop - u < K) return stop;
  if (stop - lo >= W) {
    // The block ends at stop; its bits for starts before u are shifted out.
    const U8 *const q = stop - W;
    const unsigned m = S_nibble_bits<K>(l, h, q) >> (u - q);
    return m ? u + __builtin_ctz(m) : stop;
  }
  constexpr int W16 = 16 + K - 1;
  if (stop - lo >= W16) {
    __m128i l16[K], h16[K];
    for (int i = 0; i < K; i++) l16[i] = _mm256_castsi256_si128(l[i]), h16[i] = _mm256_castsi256_si128(h[i]);
    if (stop - u >= W16) {
      if (const unsigned m = S_nibble_bits<K>(l16, h16, u)) return u + __builtin_ctz(m);
      u += 16;
      if (stop - u < K) return stop;
    }
    const U8 *const q = stop - W16;
    const unsigned m = S_nibble_bits<K>(l16, h16, q) >> (u - q);
    return m ? u + __builtin_ctz(m) : stop;
  }
  for (; stop - u >= K; u++) {
    unsigned m = 0xff;
    for (int i = 0; i < K; i++) m &= pf->tlo[i][u[i] & 15] & pf->thi[i][u[i] >> 4];
    if (m) return u;
  }
  return stop;
}

[[gnu::noinline]] static const U8 *S_nibble_dispatch(const RegexPrefix *pf, const U8 *u, const U8 *stop, const U8 *lo) {
  switch (pf->tlen) {
    case 1: return S_nibble_skip<1>(pf, u, stop, lo);
    case 2: return S_nibble_skip<2>(pf, u, stop, lo);
    case 3: return S_nibble_skip<3>(pf, u, stop, lo);
    default: return S_nibble_skip<4>(pf, u, stop, lo);
  }
}

static inline const U8 *S_prefix_skip(const RegexPrefix *pf, const U8 *u, const U8 *stop, const U8 *lo) {
  if (pf->tlen && S_wide_compares) return S_nibble_dispatch(pf, u, stop, lo);
#define PAIR_SKIP(n)                                                                   \
  (pf->pair_fold ? S_pair_skip<n, true>(pf, u, stop, lo)                                \
                 : S_wide_compares ? S_pair_skip32<n, false>(pf, u, stop, lo) : S_pair_skip<n, false>(pf, u, stop, lo))
  switch (pf->npairs) {
    case 1: return PAIR_SKIP(1);
    case 2: return PAIR_SKIP(2);
    case 3: return PAIR_SKIP(3);
    case 4: return PAIR_SKIP(4);
    default: break;
  }
#undef PAIR_SKIP
  if (pf->nfirst == 1) {
    const void *const p = memchr(u, pf->first[0], (size_t)(stop - u));
    return p ? (const U8 *)p : stop;
  }
  if (pf->nfirst == 2) {
    const __m128i a = _mm_set1_epi8((char)pf->first[0]), b = _mm_set1_epi8((char)pf->first[1]);
    for (; stop - u >= 16; u += 16) {
      const __m128i x = _mm_loadu_si128((const __m128i *)u);
      const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)));
      if (m) return u + __builtin_ctz((unsigned)m);
    }
    if (u == stop) return u;
    if (stop - lo >= 16) {
      // The last block ends at stop and reaches back before u: its bits for
      // the bytes before u are shifted out.
      const U8 *const q = stop - 16;
      const __m128i x = _mm_loadu_si128((const __m128i *)q);
      const unsigned m =
          (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b))) >> (u - q);
      return m ? u + __builtin_ctz(m) : stop;
    }
    while (u < stop && *u != pf->first[0] && *u != pf->first[1]) u++;
    return u;
  }
  const U64 init = pf->init;
  while (u < stop && !(pf->mask[*u] & init)) u++;
  return u;
}

// The end of the next start's bytes that fit a way of the filter, from u
// before stop, with the automaton's state in d; null when there is none.
static inline const U8 *S_prefix_next(const RegexPrefix *pf, const U8 *u, const U8 *stop, const U8 *lo, U64 &d) {
  const U64 init = pf->init, accept = pf->accept;
  while (u < stop) {
    // With no way under way only a first byte changes the state.
    if (!d && (u = S_prefix_skip(pf, u, stop, lo)) == stop) break;
    d = ((d << 1) | init) & pf->mask[*u++];
    if (d & accept) return u;
  }
  return nullptr;
}

// The first start that fits the filter of the subject the last
// Quon_reg_prefix_rejects let through, for the match run at once after it
// (with EXEC_PREFIX_FITS) to search from there.
static struct {
  const REGEXP *rx;
  const char *beg, *end, *fit;
} S_fit_seen;

extern "C" bool Quon_reg_prefix_rejects(REGEXP *rx, const char *s, const char *end) {
  if (ReANY(rx)->engine != &QN_core_reg_engine) return false;
  const RegexPrefix *const pf = RXi_GET(rx)->prefix;
  // A trace shows every attempt, so a traced match goes without the filter.
  if (!pf || REG_TRACE_FLAGS()) return false;
  U64 d = 0;
  const U8 *const fit = S_prefix_next(pf, (const U8 *)s, (const U8 *)end, (const U8 *)s, d);
  if (!fit) return true;
  S_fit_seen = {rx, s, end, (const char *)fit - pf->len};
  return false;
}

// The start-position search's first test for a pattern anchored at the
// start with its required substring at offset 0: the subject's first bytes
// are that substring, or no match is possible. A search that fails here
// counts the substring useful, as that search does.
extern "C" bool Quon_reg_start_rejects(REGEXP *rx, const char *s, const char *end) {
  struct regexp *const prog = ReANY(rx);
  const U32 flags = prog->extflags;
  if (prog->engine != &QN_core_reg_engine || !(flags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) ||
      (flags & (RXf_ANCH_GPOS | RXf_CANY_SEEN)) || SvUTF8(rx) || REG_TRACE_FLAGS())
    return false;
  if (!((flags & RXf_ANCH_SBOL) || ((flags & RXf_ANCH_BOL) && !(flags & RXf_PMf_MULTILINE)))) return false;
  if (!prog->substrs) return false;
  const RegexSubstr *const chk = &prog->substrs->data[2];
  SV *const check = chk->substr;
  if (chk->min_offset != 0 || chk->max_offset != 0 || !check || check == &QN_sv_undef || SvTAIL(check))
    return false;
  if (prog->minlen > end - s) return true;
  const STRLEN n = SvCUR(check);
  if ((STRLEN)(end - s) >= n && (n == 0 || memcmp(s, SvPVX(check), n) == 0)) return false;
  BmUSEFUL(check) += 5;
  return true;
}

// `fit` is a start already seen to fit, the first from s on, or null: it
// is tried without the filter's look at it.
static char *S_prefix_scan(RegexMatchInfo *reginfo, const RegexPrefix *pf, char *s, char *last, char *fit) {
  const U8 *u = (const U8 *)s;
  const U8 *const e = (const U8 *)QN_regsubjend, *const lo = (const U8 *)QN_regsubjbeg;
  // The last byte of a prefix that starts at `last` at the latest.
  const U8 *const stop = e - (const U8 *)last > (ptrdiff_t)pf->len ? (const U8 *)last + pf->len : e;
  if (fit == s && fit <= last) {
    char *t = fit;
    if (S_regtry(reginfo, &t)) return t;
    u++;
  }
  U64 d = 0;
  while ((u = S_prefix_next(pf, u, stop, lo, d))) {
    char *t = (char *)u - pf->len;
    if (S_regtry(reginfo, &t)) return t;
  }
  return nullptr;
}

// ---- Linear programs ----

static inline const regnode *S_linear_next(const regnode *n) {
  const U32 off = OP(n) < REG_NODE_COUNT && reg_off_by_arg[OP(n)] ? ARG(n) : n->next_off;
  return off ? n + off : nullptr;
}

enum class Linear { kNo, kYes, kOther };

// Matches the fixed nodes (literals, one-byte tests, zero-width marks)
// from *np at *curp in a byte subject, as the matcher tests them; stops at
// the first other node (left in *np, null past the last). False when one
// fails. Its nodes are those S_fixed_node (regprefix.cpp) lets into a
// linear program: the literals and marks by name, the one-byte tests by
// reg_byte_node.
static bool S_linear_fixed(const REGEXP *rx, const regnode **np, char **curp) {
  const regnode *n = *np;
  char *cur = *curp;
  const char *const end = QN_regsubjend;
  for (; n; n = S_linear_next(n)) {
    const U8 op = OP(n);
    switch (op) {
      case NOTHING:
      case TAIL: continue;
      case EXACT:
      case EXACTF: {
        const U8 *const s = (const U8 *)STRING(n);
        const STRLEN ln = STR_LEN(n);
        if ((size_t)(end - cur) < ln) return false;
        const U8 *const c = (const U8 *)cur;
        if (op == EXACT) {
          if (ln && memcmp(s, c, ln) != 0) return false;
        } else {
          for (STRLEN i = 0; i < ln; i++)
            if (s[i] != c[i] && QN_reg_fold[s[i]] != c[i]) return false;
        }
        cur += ln;
        continue;
      }
      default:
        if (!reg_byte_node(n)) goto other;
        break;
    }
    // One byte.
    STRLEN len;
    if (cur >= end || !S_simple_match(rx, n, (const U8 *)cur, &len)) return false;
    cur++;
  }
other:
  *np = n;
  *curp = cur;
  return true;
}

// The rest of a way: fixed nodes to END, which a match must not reach
// before min_end.
static Linear S_linear_finish(const REGEXP *rx, const regnode *n, char *cur, const char *min_end, char **endp) {
  if (!S_linear_fixed(rx, &n, &cur)) return Linear::kNo;
  if (!n || OP(n) != END) return Linear::kOther;
  if (cur < min_end) return Linear::kNo;
  *endp = cur;
  return Linear::kYes;
}

// One attempt of a linear program at cur, finding what the backtracking
// matcher finds: the ways of the alternation in their order, the first
// whose rest matches. kOther when the program is not of that form.
static Linear S_linear_try(const REGEXP *rx, const RegexPrivate *ri, char *cur, const char *min_end, char **endp) {
  const regnode *n = ri->program + 1;
  if (!S_linear_fixed(rx, &n, &cur)) return Linear::kNo;
  if (!n) return Linear::kOther;
  switch (OP(n)) {
    case END: return S_linear_finish(rx, n, cur, min_end, endp);
    case BRANCH:
      for (const regnode *b = n; b && OP(b) == BRANCH; b = S_linear_next(b)) {
        const Linear r = S_linear_finish(rx, b + 1, cur, min_end, endp);
        if (r != Linear::kNo) return r;
      }
      return Linear::kNo;
    case TRIE:
    case TRIEC: break;
    default: return Linear::kOther;
  }
  // A trie of plain words: the words found here, lowest number first.
  if (n->flags != EXACT) return Linear::kOther;
  const char *const end = QN_regsubjend;
  if (OP(n) == TRIEC) {
    const U8 *const bits = (const U8 *)(n + 2);
    if (cur >= end || !(bits[(U8)*cur >> 3] & (1U << ((U8)*cur & 7)))) return Linear::kNo;
  }
  const TrieData *const trie = (const TrieData *)ri->data->data[ARG(n)];
  const regnode *const after = S_linear_next(n);
  if (trie->first_bytes && (cur >= end || !(trie->first_bytes[(U8)*cur >> 3] & (1U << ((U8)*cur & 7))))) {
    // No word starts here: the empty word, if there is one, goes on after
    // the trie, as in the matcher.
    if (!trie->state_table[trie->start_state].accept_word) return Linear::kNo;
    return S_linear_finish(rx, after, cur, min_end, endp);
  }
  RegexTrieAccept found[8];
  U32 nfound = 0;
  U32 state = trie->start_state;
  for (char *u = cur; state; u++) {
    for (U16 aw = trie->state_table[state].accept_word; aw; aw = trie->dup_next ? trie->dup_next[aw] : 0) {
      if (nfound == sizeof found / sizeof found[0]) return Linear::kOther;
      found[nfound++] = RegexTrieAccept{u, aw};
    }
    if (!trie->state_table[state].base || u >= end) break;
    U32 to;
    state = reg_trie_step(trie, trie->state_table, state, trie->char_columns[(U8)*u], &to) ? to : 0;
  }
  while (nfound) {
    U32 best = 0;
    for (U32 k = 1; k < nfound; k++)
      if (found[k].wordnum < found[best].wordnum) best = k;
    const U16 w = found[best].wordnum;
    const regnode *const cont = trie->word_jumps && trie->word_jumps[w] ? n + trie->word_jumps[w] : after;
    const Linear r = S_linear_finish(rx, cont, found[best].end, min_end, endp);
    if (r != Linear::kNo) return r;
    found[best] = found[--nfound];
  }
  return Linear::kNo;
}

static I32 S_regtry(RegexMatchInfo *reginfo, char **startpos) {
  REGEXP *const rx = reginfo->prog;
  struct regexp *const prog = ReANY(rx);
  RegexPrivate *const ri = RXi_GET(rx);
  // A pattern that only looks around matches the empty string where it
  // starts, which cannot reach an end the caller demands further on (the
  // start after an empty /g match): the attempt would run and be refused.
  // Nothing stateful runs in it, so leaving it out changes nothing else.
  if ((prog->intflags & INTF_ZERO_WIDTH) && *startpos < reginfo->min_end && !QN_tainting &&
      !REG_TRACE_FLAGS())
    return 0;
  reginfo->cutpoint = nullptr;
  if ((prog->extflags & RXf_EVAL_SEEN) && !QN_regcodeready) S_setup_code_blocks(reginfo);
  const U32 trace = REG_TRACE_FLAGS();
  if (trace & TRACE_EXECUTE_MASK) QN_regtrystart = *startpos;
  prog->offs[0].start = (I32)(*startpos - QN_regsubjbeg);
  QN_regpos = *startpos;
  QN_reglastparen = &prog->lastparen;
  QN_reglastcloseparen = &prog->lastcloseparen;
  prog->lastparen = 0;
  prog->lastcloseparen = 0;
  QN_reghighopen = 0;
  QN_regoffs = prog->offs;
  if (QN_regopencap <= prog->nparens) {
    const U64 cap = (U64)prog->nparens * 3 / 2 + 3;
    if (cap > U32_MAX) Quon_croak("%s", QN_memory_wrap);
    QN_regopencap = (U32)cap;
    Renew(QN_regopenpos, QN_regopencap, char *);
  }
  for (U32 i = 1; i <= prog->nparens; i++) prog->offs[i].start = prog->offs[i].end = -1;
  if ((prog->intflags & INTF_LINEAR) && !trace && !QN_regutf8 && !(QN_regmatchflags & REGMATCH_PATTERN_UTF8)) {
    char *end;
    const Linear r = S_linear_try(rx, ri, *startpos, reginfo->min_end, &end);
    if (r == Linear::kYes) {
      QN_regpos = end;
      prog->offs[0].end = (I32)(end - QN_regsubjbeg);
      return 1;
    }
    if (r == Linear::kNo) return 0;
  }
  const I32 save = QN_savestack_ix;
  if (trace & TRACE_STATE) Quon_reg_trace("  Setting an EVAL scope, savestack=%ld\n", (long)save);
  if (S_regmatch_guarded(reginfo, ri->program + 1)) {
    prog->offs[0].end = (I32)(QN_regpos - QN_regsubjbeg);
    return 1;
  }
  if (reginfo->cutpoint) *startpos = reginfo->cutpoint;
  if ((trace & TRACE_STATE) && QN_savestack_ix > save)
    Quon_reg_trace("  Clearing an EVAL scope, savestack=%ld..%ld\n", (long)save, (long)QN_savestack_ix);
  S_unwind_to(save);
  return 0;
}

// The position n characters (bytes outside UTF-8 mode) before p, or null
// when fewer than n stand between lim and p.
static char *S_hop_back_exact(char *p, U32 n, const char *lim) {
  if (!QN_regutf8) return (U64)(p - lim) < n ? nullptr : p - n;
  for (; n; --n) {
    if (p <= lim) return nullptr;
    p--;
    while (p > lim && ((U8)*p & 0xC0) == 0x80) p--;
  }
  return p;
}

// ---- Required substrings in the form for the subject ----

// Hops n characters (bytes outside UTF-8 mode) from p, never past lim.
static inline char *S_hop_lim(char *p, I64 n, const char *lim) {
  if (n == 0) return p;
  if ((n > 0 && lim < p) || (n < 0 && lim > p)) return p;
  if (QN_regutf8) {
    if (n > I32_MAX) n = I32_MAX;
    if (n < -I32_MAX) n = -I32_MAX;
    char *const r = S_reghop3(p, (I32)n, lim);
    return n >= 0 ? (r > lim ? (char *)lim : r) : (r < lim ? (char *)lim : r);
  }
  if (n >= 0) return (I64)(lim - p) < n ? (char *)lim : p + n;
  return (I64)(p - lim) < -n ? (char *)lim : p + n;
}

static STRLEN S_chars_between(const char *a, const char *b) {
  if (!QN_regutf8 || b <= a) return b > a ? (STRLEN)(b - a) : 0;
  STRLEN n = 0;
  while (a < b) {
    a += S_reg_utf8skip((U8)*a);
    n++;
  }
  return n;
}

// Character length of a required substring, its trailing "\n" excluded
// when it is a tail string.
static I32 S_must_chars(SV *must) {
  I32 n = (I32)SvCUR(must);
  if (QN_regutf8) n = (I32)S_char_count(SvPVX(must), n);
  return n - (SvTAIL(must) ? 1 : 0);
}

static SV *S_recompile_form(SV *src, const char *text, STRLEN len, bool utf8) {
  const bool tail = SvTAIL(src);
  if (tail && len) len--;
  SV *const sv = Quon_newSVpvn(text, len);
  if (utf8) SvFLAGS(sv) |= SVf_UTF8;
  if (SvVALID(src)) Quon_fbm_compile(sv, tail ? FBMcf_TAIL : 0);
  return sv;
}

// Makes the UTF-8 form of the floating and the anchored substring.
[[gnu::noinline]] static void S_to_utf8_substr(struct regexp *prog) {
  for (int i = 1; i >= 0; i--) {
    RegexSubstr *const rs = &prog->substrs->data[i];
    if (!rs->substr || rs->utf8_substr || rs->substr == &QN_sv_undef) continue;
    std::string u;
    const U8 *p = (const U8 *)SvPVX(rs->substr);
    for (STRLEN k = 0; k < SvCUR(rs->substr); k++) {
      U8 buf[8];
      u.append((const char *)buf, (size_t)(S_reg_encode(buf, p[k]) - buf));
    }
    rs->utf8_substr = S_recompile_form(rs->substr, u.data(), u.size(), true);
    if (prog->substrs->data[2].substr == rs->substr) prog->substrs->data[2].utf8_substr = rs->utf8_substr;
  }
}

// Makes the byte form; QN_sv_undef marks a substring no byte subject holds.
[[gnu::noinline]] static void S_to_byte_substr(struct regexp *prog) {
  for (int i = 1; i >= 0; i--) {
    RegexSubstr *const rs = &prog->substrs->data[i];
    if (!rs->utf8_substr || rs->substr) continue;
    std::string b;
    const U8 *p = (const U8 *)SvPVX(rs->utf8_substr);
    const U8 *const e = p + SvCUR(rs->utf8_substr);
    bool ok = true;
    while (p < e) {
      STRLEN l;
      const UV c = S_reg_decode(p, e, &l);
      if (c > 255) {
        ok = false;
        break;
      }
      b += (char)c;
      p += l;
    }
    rs->substr = ok ? S_recompile_form(rs->utf8_substr, b.data(), b.size(), false) : &QN_sv_undef;
    if (prog->substrs->data[2].utf8_substr == rs->utf8_substr) prog->substrs->data[2].substr = rs->substr;
  }
}

// The substring of record i in the form for the subject, made on demand.
static inline SV *S_form(struct regexp *prog, int i) {
  RegexSubstr *const rs = &prog->substrs->data[i];
  if (QN_regutf8) {
    if (!rs->utf8_substr && rs->substr) S_to_utf8_substr(prog);
    return rs->utf8_substr;
  }
  if (!rs->substr && rs->utf8_substr) S_to_byte_substr(prog);
  return rs->substr;
}

static inline bool S_has_form(struct regexp *prog, int i) {
  SV *const f = S_form(prog, i);
  return f && f != &QN_sv_undef;
}

static char *S_fbm(char *from, char *to, SV *must, bool ml) {
  if (!from || !to || from > to) return nullptr;
  return Quon_fbm_instr((unsigned char *)from, (unsigned char *)to, must, ml ? FBMrf_MULTILINE : 0);
}

// ---- Studied subjects ----

// The study tables describe the value study last prepared, as bytes of its
// own buffer: they serve a search only over that whole buffer.
static bool S_study_usable(SV *sv, const char *strbeg, const char *strend, U32 flags) {
  return (flags & EXEC_STUDIED) && sv && sv == QN_lastscream && QN_screamfirst &&
         (SvFLAGS(sv) & (SVp_SCREAM | SVp_POK | SVf_UTF8)) == (SVp_SCREAM | SVp_POK) && SvPVX(sv) == strbeg &&
         strbeg + SvCUR(sv) == strend;
}

// Finds str at or after byte offset start through the study tables. The
// shared iterator is restarted when it belongs to another string or has
// already passed an occurrence that starts at or after start.
static char *S_scream(SV *sv, SV *str, SSize_t start, SSize_t end_shift, struct re_study_pos *st, bool last) {
  if (!SvVALID(str) || !SvCUR(str)) return nullptr;
  if (start < 0) start = 0;
  if (st->iter_for != str || (st->iter >= 0 && st->iter - (SSize_t)BmPREVIOUS(str) >= start)) {
    st->iter_for = str;
    st->iter = -1;
  }
  return Quon_screaminstr(sv, str, start, end_shift, &st->iter, last ? 1 : 0);
}

// ---- Start-class scan ----

static bool S_class_test(const REGEXP *rx, const regnode *c, const char *s, const char *strend, STRLEN *lenp) {
  if (s >= strend) return false;
  return S_simple_match(rx, c, (const U8 *)s, lenp);
}

static char *S_find_byclass_trie(REGEXP *rx, const regnode *c, char *s, char *strend, RegexMatchInfo *reginfo);

// The class scan below for a node S_repeat_bytes runs (one byte each, no
// effect, in a byte subject), with the byte test read straight from the
// node: the same starts tried in the same order, without a call per byte.
static char *S_find_byclass_bytes(const regnode *c, char *s, char *strend, RegexMatchInfo *reginfo, bool doevery) {
  const U8 leaf = reg_leaf(OP(c));
  const bool named = (leaf & LEAF_CLASS) != 0;
  const unsigned bit = leaf & (LEAF_NEG | LEAF_CLASS);
  auto in = [&](U8 b) { return named ? ((S_byte_named[b] >> bit) & 1) != 0 : ANYOF_BITMAP_TEST(c, b) != 0; };
  bool may_try = true;
  while (s < strend) {
    if (!in((U8)*s)) {
      do s++;
      while (s < strend && !in((U8)*s));
      may_try = true;
      continue;
    }
    char *const here = s++;
    if (!may_try) continue;
    may_try = doevery;
    if (!reginfo) return here;
    char *t = here;
    if (S_regtry(reginfo, &t)) return t;
    if (t != here) s = S_hop_lim(t, 1, strend);
  }
  return nullptr;
}

// The first position from s (below strend) where the start class can match;
// with reginfo, the first where the whole pattern matches.
static char *S_find_byclass(REGEXP *rx, const regnode *c, char *s, char *strend, RegexMatchInfo *reginfo) {
  struct regexp *const prog = ReANY(rx);
  const bool utf8 = QN_regutf8;
  const bool doevery = !(prog->intflags & INTF_SKIP);
  const U8 op = OP(c);
#define TRY_AT(pos)                                        \
  do {                                                     \
    char *tp_ = (pos);                                     \
    if (!reginfo) return tp_;                              \
    if (S_regtry(reginfo, &tp_)) return tp_;               \
    if (tp_ != (pos)) { s = S_hop_lim(tp_, 1, strend); goto rescan; } \
  } while (0)
  switch (op) {
    case ANYOF:
    case ALNUM:
    case ALNUML:
    case NALNUM:
    case NALNUML:
    case SPACE:
    case SPACEL:
    case NSPACE:
    case NSPACEL:
    case DIGIT:
    case DIGITL:
    case NDIGIT:
    case NDIGITL:
    case LNBREAK:
    case VERTWS:
    case NVERTWS:
    case HORIZWS:
    case NHORIZWS: {
      if (op == ALNUML || op == NALNUML || op == SPACEL || op == NSPACEL || op == DIGITL || op == NDIGITL)
        QN_regmatchflags |= REGMATCH_TAINTED;
      if (!utf8 && S_repeats_bytes(c)) return S_find_byclass_bytes(c, s, strend, reginfo, doevery);
      bool may_try = true;
    rescan:
      while (s < strend) {
        STRLEN len = 1;
        bool ok;
        if (op == LNBREAK) {
          ok = S_lnbreak_unit((const U8 *)s, (const U8 *)strend, utf8, &len);
          if (ok && utf8) len = S_reg_utf8skip((U8)*s);
          if (ok && !utf8) len = 1;
        } else if (op == DIGITL || op == NDIGITL) {
          ok = (isdigit((U8)*s) != 0) == (op == DIGITL);
          if (utf8) len = S_reg_utf8skip((U8)*s);
        } else {
          ok = S_class_test(rx, c, s, QN_regsubjend, &len);
          if (!ok && op == ANYOF && !utf8 && (ANYOF_FLAGS(c) & (ANYOF_UNICODE | ANYOF_FOLD)) == (ANYOF_UNICODE | ANYOF_FOLD) &&
              ANYOF_BITMAP_TEST(c, 0xDF) && strend - s >= 2 && (s[0] | 0x20) == 's' && (s[1] | 0x20) == 's') {
            ok = true;
            len = 2;
          }
          if (utf8 && !(ok && len == 2 && op == ANYOF && (s[0] | 0x20) == 's')) len = S_reg_utf8skip((U8)*s);
          if (!utf8 && !(ok && len == 2)) len = 1;
        }
        if (len == 0) len = 1;
        if (utf8 && s + len > strend) break;
        if (ok) {
          if (may_try) {
            char *const here = s;
            s += len;
            may_try = doevery;
            TRY_AT(here);
            continue;
          }
        } else {
          may_try = true;
        }
        s += len;
      }
      return nullptr;
    }
    case CANY:
      if (s >= strend) return nullptr;
      if (!reginfo) return s;
      {
        bool first = true;
        while (s < strend) {
          if (first || doevery) {
            char *t = s;
            if (S_regtry(reginfo, &t)) return t;
            if (t != s) {
              s = t;
              continue;
            }
          }
          first = false;
          s++;
        }
      }
      return nullptr;
    case EXACTF:
    case EXACTFL: {
      const U8 *const m = (const U8 *)STRING(c);
      const STRLEN ln = STR_LEN(c);
      if (op == EXACTFL) QN_regmatchflags |= REGMATCH_TAINTED;
      if (!ln) return reginfo ? nullptr : s;
      const bool pat_utf8 = (QN_regmatchflags & REGMATCH_PATTERN_UTF8) != 0;
      if (utf8 || pat_utf8) {
        // Only an ASCII first character is compared here; the matcher
        // judges the rest. A subject character beyond ASCII may fold to
        // several of the text's characters (U+00DF to "ss"), so it is
        // always a candidate, and the text may end in fewer characters
        // than it has.
        STRLEN l;
        const UV c0 = pat_utf8 ? S_reg_decode(m, m + ln, &l) : m[0];
        while (s < strend) {
          STRLEN len;
          const UV ch = utf8 ? S_reg_decode((const U8 *)s, (const U8 *)strend, &len) : (len = 1, (U8)*s);
          const bool cand = c0 >= 128 || ch >= 128 || ch == c0 || QN_reg_fold[c0] == ch;
          if (cand) {
            char *const here = s;
            s += len;
            if (!reginfo) return here;
            char *t = here;
            if (S_regtry(reginfo, &t)) return t;
            if (t != here) s = S_hop_lim(t, 1, strend);
            continue;
          }
          s += len;
        }
        return nullptr;
      }
      const U8 c1 = m[0];
      const U8 c2 = op == EXACTFL ? QN_fold_locale[c1] : QN_fold[c1];
      if ((STRLEN)(strend - s) < ln) return nullptr;
      char *const e = strend - ln;
      while (s <= e) {
        const U8 b = (U8)*s;
        if ((b == c1 || b == c2) &&
            (ln == 1 || (op == EXACTFL ? Quon_ibcmp_locale(s, (const char *)m, (I32)ln) : Quon_ibcmp(s, (const char *)m, (I32)ln)) == 0)) {
          if (!reginfo) return s;
          char *t = s;
          if (S_regtry(reginfo, &t)) return t;
          if (t != s) {
            s = t;
            continue;
          }
        }
        s++;
      }
      return nullptr;
    }
    case BOUND:
    case BOUNDL:
    case NBOUND:
    case NBOUNDL: {
      const bool loc = op == BOUNDL || op == NBOUNDL;
      const bool is_bound = op == BOUND || op == BOUNDL;
      if (loc) QN_regmatchflags |= REGMATCH_TAINTED;
      auto isw = [&](const char *p, STRLEN *lenp) -> bool {
        if (!utf8) {
          *lenp = 1;
          return loc ? S_locale_isword((U8)*p) : S_reg_isword((U8)*p);
        }
        const UV ch = S_reg_decode((const U8 *)p, (const U8 *)QN_regsubjend, lenp);
        return loc && ch < 256 ? S_locale_isword((U8)ch) : S_uni_isword(ch);
      };
      bool w = false;
      if (s > QN_regsubjbeg) {
        char *const pp = utf8 ? S_back_one(s) : s - 1;
        STRLEN l;
        w = isw(pp, &l);
      }
      while (s < strend) {
        STRLEN len;
        const bool cw = isw(s, &len);
        if (utf8 && s + len > strend) break;
        bool try_here = false;
        if (cw != w) {
          w = cw;
          try_here = is_bound;
        } else {
          try_here = !is_bound;
        }
        if (try_here) {
          if (!reginfo) return s;
          char *t = s;
          if (S_regtry(reginfo, &t)) return t;
          if (t != s) {
            s = t;
            continue;
          }
        }
        s += len;
      }
      if (prog->minlen == 0 && (is_bound ? w : !w)) {
        if (!reginfo) return s;
        char *t = s;
        if (S_regtry(reginfo, &t)) return t;
      }
      return nullptr;
    }
    case AHOCORASICK:
    case AHOCORASICKC:
      return S_find_byclass_trie(rx, c, s, strend, reginfo);
    default:
      Quon_croak("panic: unknown regstclass %d", (int)op);
  }
#undef TRY_AT
}

// Scans for every word of a trie start class at once by its failure table.
static char *S_find_byclass_trie(REGEXP *rx, const regnode *c, char *s, char *strend, RegexMatchInfo *reginfo) {
  const RegexPrivate *const ri = RXi_GET(rx);
  const TrieFail *const aho = (const TrieFail *)ri->data->data[ARG(c)];
  const TrieData *const trie = (const TrieData *)ri->data->data[aho->trie_index];
  HV *const wide = (HV *)ri->data->data[aho->trie_index + 1];
  const bool utf8 = QN_regutf8;
  const U8 *const bitmap = trie->first_bytes ? trie->first_bytes : OP(c) == AHOCORASICKC ? (const U8 *)(c + 2) : nullptr;
  // Folded words are counted in folded characters, which a subject
  // character can hold several of.
  const bool folded = c->flags == EXACTF;
  if (trie->min_chars == 0 || s >= strend || (!folded && (STRLEN)(strend - s) < trie->min_chars)) return nullptr;
  char *const last_start = folded ? strend - 1 : strend - trie->min_chars;
  const U32 ring_size = trie->max_chars ? trie->max_chars : 1;
  std::vector<char *> ring(ring_size);
  const bool trace = REG_TRACING(TRACE_TRIE_EXECUTE);
  char *const scan_start = s;
  while (s <= last_start) {
    U32 state = 1, count = 0;
    char *leftmost = nullptr;
    char *uc = s;
    // The ring keeps, for each character read, where its subject character
    // starts: a word found from inside a fold proposes that character's
    // start, which the try then confirms or refutes.
    RegFoldReader folder;
    char *char_start = s;
    while (state && uc <= strend) {
      if (state == 1) {
        if (bitmap) {
          if (trace && uc <= last_start && !(bitmap[(U8)*uc >> 3] & (1U << ((U8)*uc & 7))))
            Quon_reg_trace(" Scanning for legal start char...\n");
          while (uc <= last_start && (!(bitmap[(U8)*uc >> 3] & (1U << ((U8)*uc & 7))) ||
                                      (utf8 && ((U8)*uc & 0xC0) == 0x80)))
            uc++;
          s = uc;
        }
        if (uc > last_start) break;
      }
      const U16 word = aho->states[state].accept_word;
      if (word) {
        char *const p = ring[(count - trie->word_lengths[word - 1]) % ring_size];
        if (!leftmost || p < leftmost) leftmost = p;
        if (!aho->states[state].base) break;
      }
      if (!folder.pending()) char_start = uc;
      ring[count % ring_size] = char_start;
      count++;
      STRLEN len = 0;
      U32 col = 0;
      if (folded && (uc < strend || folder.pending())) {
        const UV ch = folder.next((const U8 *)uc, (const U8 *)strend, utf8, &len);
        col = ch < 256 ? trie->char_columns[ch] : Quon_reg_trie_column(trie, wide, ch);
      } else if (uc < strend) {
        UV ch;
        if (utf8)
          ch = S_reg_decode((const U8 *)uc, (const U8 *)strend, &len);
        else
          ch = (U8)*uc, len = 1;
        col = ch < 256 ? trie->char_columns[ch] : Quon_reg_trie_column(trie, wide, ch);
        if (trace) {
          Quon_reg_dump_exec_pos(uc, c, strend, QN_regsubjbeg, s, utf8);
          Quon_reg_trace(" Charid:%3u CP:%4lx ", (unsigned)col, (unsigned long)ch);
        }
      }
      bool failed = false;
      for (;;) {
        if (trace)
          Quon_reg_trace("%sState: %4lx, word=%lx", failed ? " Fail transition to " : "", (unsigned long)state,
                         (unsigned long)aho->states[state].accept_word);
        if (aho->states[state].base) {
          U32 to;
          if (col && reg_trie_step(trie, trie->state_table, state, col, &to)) {
            state = to;
            failed = false;
            if (trace) Quon_reg_trace(" - legal\n");
            break;
          }
          failed = true;
          if (trace) Quon_reg_trace(" - fail\n");
          state = aho->fail[state];
        } else {
          failed = true;
          if (trace) Quon_reg_trace(" - accepting\n");
          break;
        }
        if (!state) break;
      }
      uc += len;
      if (failed) {
        if (leftmost) break;
        if (!state) state = 1;
      }
      if (len == 0 && uc >= strend && !leftmost && state == 1) break;
    }
    if (state && aho->states[state].accept_word) {
      const U16 word = aho->states[state].accept_word;
      if (count >= trie->word_lengths[word - 1]) {
        char *const p = ring[(count - trie->word_lengths[word - 1]) % ring_size];
        if (!leftmost || p < leftmost) leftmost = p;
      }
    }
    if (!leftmost) {
      if (trace) Quon_reg_trace("No match.\n");
      break;
    }
    s = leftmost;
    if (trace)
      Quon_reg_trace("Matches word #%lx at position %ld. Trying full pattern...\n",
                     (unsigned long)aho->states[state].accept_word, (long)(s - scan_start));
    if (!reginfo) return s;
    char *t = s;
    if (S_regtry(reginfo, &t)) return t;
    if (trace) Quon_reg_trace("Pattern failed. Looking for new start point...\n");
    // A cut moves the scan on to the character after the cut point.
    s = S_hop_lim(t != leftmost ? t : s, 1, strend);
    if (s == leftmost) break;
  }
  return nullptr;
}

// ---- Start-position search ----

#ifdef QUON_RE_TRACING
// "Found anchored substr ..." or "Did not find ...": the check substring's search.
static void S_trace_check_found(struct regexp *prog, SV *check, const char *s, const char *origin) {
  const RegexSubstr *const anch = &prog->substrs->data[0];
  const bool is_anch = check == anch->substr || check == anch->utf8_substr;
  Quon_reg_trace("%s %s substr %s%s%s", s ? "Found" : "Did not find", is_anch ? "anchored" : "floating",
                 Quon_reg_trace_quoted(SvPVX(check), SvCUR(check) - (SvTAIL(check) ? 1 : 0), 30, SvUTF8(check) != 0),
                 SvTAIL(check) ? "$" : "", s ? " at offset " : "...\n");
  if (s) Quon_reg_trace("%ld...\n", (long)(s - origin));
}

// The other substring's search: "Found"/"Contradicts", its kind and text.
static void S_trace_other(const char *verdict, const char *kind, SV *must) {
  const bool have = must && must != &QN_sv_undef;
  Quon_reg_trace("%s %s substr %s%s", verdict, kind,
                 have ? Quon_reg_trace_quoted(SvPVX(must), SvCUR(must) - (SvTAIL(must) ? 1 : 0), 30, SvUTF8(must) != 0)
                      : "\"\"",
                 have && SvTAIL(must) ? "$" : "");
}
#endif

// The start search of a pattern marked INTF_FIXED_CHECK over a byte subject
// no study serves: what the general search below comes to for it, one text
// search and the start it implies, with the same counts of the text's
// usefulness.
static char *S_intuit_fixed(struct regexp *prog, SV *check, char *strbeg, char *strpos, char *strend) {
  const RegexSubstr *const chk = &prog->substrs->data[2];
  const I64 es = chk->end_shift < 0 ? 0 : chk->end_shift;
  char *const at = S_fbm(S_hop_lim(strpos, chk->min_offset, strend), S_hop_lim(strend, -es, strbeg), check,
                         (prog->extflags & RXf_PMf_MULTILINE) != 0);
  if (!at) {
    BmUSEFUL(check) += 5;
    return nullptr;
  }
  if (at - strpos > chk->max_offset) {
    BmUSEFUL(check)++;
    return at - chk->max_offset;
  }
  if (!(prog->intflags & INTF_NAUGHTY)) --BmUSEFUL(check);
  return strpos;
}

static char *S_intuit(REGEXP *rx, SV *sv, char *strbeg, char *strpos, char *strend, U32 flags,
                      struct re_study_pos *study) {
  struct regexp *const prog = ReANY(rx);
  RegexPrivate *const ri = RXi_GET(rx);
  const bool do_utf8 = sv && (SvFLAGS(sv) & SVf_UTF8);
  if (do_utf8)
    prog->extflags |= RXf_MATCH_UTF8;
  else
    prog->extflags &= ~RXf_MATCH_UTF8;
  QN_regutf8 = do_utf8;
  if (SvFLAGS(rx) & SVf_UTF8) QN_regmatchflags |= REGMATCH_PATTERN_UTF8;
  const bool ml = (prog->extflags & RXf_PMf_MULTILINE) != 0;
  // Trace bits (0 in the core build); offsets in the lines count from origin.
  TRACE_STMT(const U32 trace = REG_TRACE_FLAGS(); const bool tr = (trace & TRACE_EXECUTE_MASK) != 0;
             const bool tr_more =
                 (trace & (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE)) == (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE);
             char *const origin = strpos; const char *what = "";)
  TRACE_STMT(if (tr)
    Quon_reg_debug_start_match(rx, do_utf8, strpos, strend,
                               sv ? "Guessing start of match in sv for" : "Guessing start of match in string for");)
  // A rejection before the search has begun.
  auto reject = [&](const char *why) -> char * {
    TRACE_STMT(if (tr) {
      if (why) Quon_reg_trace("%s", why);
      Quon_reg_trace("%sMatch rejected by optimizer%s\n", QN_colors[4], QN_colors[5]);
    })
    (void)why;
    return nullptr;
  };
  if (prog->minlen > strend - strpos) return reject("String too short... [re_intuit_start]\n");
  QN_regsubjend = strend;
  if (!QN_regsubjbeg || QN_regsubjbeg > strbeg) QN_regsubjbeg = strbeg;
  RegexSubstr *const chk = &prog->substrs->data[2];
  RegexSubstr *const anch = &prog->substrs->data[0];
  RegexSubstr *const flt = &prog->substrs->data[1];
  SV *check = S_form(prog, 2);
  if (!check) return strpos;
  if (check == &QN_sv_undef) return reject("Non-utf8 string cannot match utf8 check string\n");
  const bool check_is_float = check == flt->substr || check == flt->utf8_substr;

  TRACE_STMT(if (!tr))
  if (!do_utf8 && check == re_fixed_check(prog) && !S_study_usable(sv, strbeg, strend, flags))
    return S_intuit_fixed(prog, check, strbeg, strpos, strend);

  bool ml_anch = false;
  char *s = strpos;
  char *t = nullptr;
  char *check_at = nullptr;
  char *other_last = nullptr;
  // Starts before this one are ruled out: a restart never goes back to them.
  char *lowest = strpos;
  I32 start_shift = 0, end_shift = 0;
  const bool anchored = (prog->extflags & RXf_ANCH) != 0;
  const U32 cany = prog->extflags & RXf_CANY_SEEN;

  if (anchored) {
    ml_anch = !((prog->extflags & RXf_ANCH_SINGLE) || ((prog->extflags & RXf_ANCH_BOL) && !ml));
    if (!ml_anch) {
      if (!(prog->extflags & RXf_ANCH_GPOS) && !(prog->intflags & INTF_IMPLICIT) && sv && !SvROK(sv) &&
          strpos != strbeg)
        return reject("Not at start...\n");
      if (chk->min_offset == chk->max_offset && !cany && chk->min_offset >= 0) {
        // The substring must sit at its fixed distance.
        s = S_hop_lim(strpos, chk->min_offset, strend);
        const I64 slen = strend - s;
        const I64 n = (I64)SvCUR(check);
        const char *const text = SvPVX(check);
        if (SvTAIL(check)) {
          if (slen > n || slen < n - 1 || (slen == n && strend[-1] != '\n')) {
            TRACE_STMT(if (tr) Quon_reg_trace("String too long...\n");)
            goto fail_finish;
          }
          if (n - 1 > 0 && memcmp(s, text, (size_t)(n - 1)) != 0) {
            TRACE_STMT(if (tr) Quon_reg_trace("String not equal...\n");)
            goto fail_finish;
          }
        } else {
          if (slen < n || (n && memcmp(s, text, (size_t)n) != 0)) {
            TRACE_STMT(if (tr) Quon_reg_trace("String not equal...\n");)
            goto fail_finish;
          }
        }
        check_at = s;
        start_shift = end_shift = 0;
        goto success_at_start;
      }
    }
  }
  s = strpos;
  start_shift = chk->min_offset;
  end_shift = chk->end_shift;
  if (anchored && !ml_anch) {
    const I64 e = (I64)S_chars_between(s, strend) - ((I64)chk->max_offset + S_must_chars(check));
    if (e > end_shift) end_shift = (I32)(e > I32_MAX ? I32_MAX : e);
  }

restart : {
  check = S_form(prog, 2);
  if (!check) goto giveup;
  if (check == &QN_sv_undef) goto fail;
  I64 ss = start_shift, es = end_shift;
  if (ss < 0 && strbeg - s > ss) {
    es -= (strbeg - s) - ss;
    ss = strbeg - s;
  }
  if (es < 0) es = 0;
  TRACE_STMT(if (tr && tr_more)
    Quon_reg_trace("Check offset min: %ld Start shift: %ld End shift %ld Real End Shift: %ld\n",
                   (long)chk->min_offset, (long)ss, (long)es, (long)chk->end_shift);)
  if (S_study_usable(sv, strbeg, strend, flags) && SvVALID(check) && SvCUR(check)) {
    struct re_study_pos local{nullptr, -1};
    struct re_study_pos *const st = study ? study : &local;
    const U8 rare = BmRARE(check);
    const bool tail_nl = SvTAIL(check) && rare == '\n' && (STRLEN)BmPREVIOUS(check) == SvCUR(check) - 1;
    if (QN_screamfirst[rare] < 0 && !tail_nl) goto fail_finish;
    s = S_scream(sv, check, (SSize_t)(ss + (s - strbeg)), (SSize_t)es, st, false);
    TRACE_STMT(if (tr) S_trace_check_found(prog, check, s, origin);)
    if (!s) goto fail_finish;
    check_at = s;
    goto found_check;
  }
  char *from, *to;
  if (cany) {
    from = (I64)(strend - s) < ss ? strend : s + ss;
    to = (I64)(strend - strbeg) < es ? strbeg : strend - es;
  } else {
    from = S_hop_lim(s, ss, ss < 0 ? strbeg : strend);
    to = S_hop_lim(strend, -es, strbeg);
  }
  TRACE_STMT(if (tr && tr_more)
    Quon_reg_trace("fbm_instr len=%d str=<%.*s>\n", (int)(to - from), (int)(to - from < 20 ? (to > from ? to - from : 0) : 20),
                   from);)
  s = S_fbm(from, to, check, ml);
  TRACE_STMT(if (tr) S_trace_check_found(prog, check, s, origin);)
  if (!s) goto fail_finish;
  check_at = s;
}

found_check:

  if (S_has_form(prog, 0) && S_has_form(prog, 1)) {
    if (!other_last) other_last = strpos;
    if (check_is_float) goto other_anchored;
    goto other_floating;
  }
  goto check_position;

other_anchored : {
  SV *const must = S_form(prog, 0);
  // The start the check implies; a negative shift (a check that can
  // begin before the match does) moves forward, and the restart below
  // must then still move past this check.
  char *const last = S_hop_lim(s, -(I64)start_shift, start_shift >= 0 ? strbeg : strend);
  char *const saved = s;
  if (s - strpos > chk->max_offset && chk->max_offset >= 0)
    t = S_hop_lim(s, -(I64)chk->max_offset, strpos);
  else
    t = strpos;
  t = S_hop_lim(t, anch->min_offset, strend);
  if (t < other_last) t = other_last;
  char *last1 = S_hop_lim(strend, -(I64)prog->minlen, strbeg);
  char *const last2 = last1;
  if (last < last1) last1 = last;
  char *p = nullptr;
  if (must && must != &QN_sv_undef) {
    char *end = S_hop_lim(last1, anch->min_offset, strend);
    const I64 more = (I64)SvCUR(must) - (SvTAIL(must) ? 1 : 0);
    end = (I64)(strend - end) < more ? strend : end + more;
    p = S_fbm(t, end, must, ml);
  }
  TRACE_STMT(if (tr) S_trace_other(p ? "Found" : "Contradicts", "anchored", must);)
  if (!p) {
    if (last1 >= last2) {
      TRACE_STMT(if (tr) Quon_reg_trace(", giving up...\n");)
      goto fail_finish;
    }
    TRACE_STMT(if (tr)
      Quon_reg_trace(", trying floating at offset %ld...\n", (long)(S_hop_lim(saved, 1, strend) - origin));)
    other_last = S_hop_lim(last1, (I64)anch->min_offset + 1, strend);
    s = S_hop_lim(last, 1, strend);
    goto restart;
  }
  TRACE_STMT(if (tr) Quon_reg_trace(" at offset %ld...\n", (long)(p - origin));)
  t = S_hop_lim(p, -(I64)anch->min_offset, strbeg);
  other_last = S_hop_lim(p, 1, strend);
  s = saved;
  if (t == strpos) goto at_start;
  goto at_offset;
}

other_floating : {
  SV *const must = S_form(prog, 1);
  t = S_hop_lim(s, -(I64)start_shift, start_shift >= 0 ? strbeg : strend);
  char *const saved = s;
  char *const last1 = S_hop_lim(strend, (I64)flt->min_offset - prog->minlen, strbeg);
  char *last = last1;
  if ((I64)S_chars_between(t, last) > flt->max_offset) last = S_hop_lim(t, flt->max_offset, strend);
  char *from = S_hop_lim(t, flt->min_offset, strend);
  if (from < other_last) from = other_last;
  char *p = nullptr;
  if (must && must != &QN_sv_undef) {
    const I64 more = (I64)SvCUR(must) - (SvTAIL(must) ? 1 : 0);
    char *const end = (I64)(strend - last) < more ? strend : last + more;
    p = S_fbm(from, end, must, ml);
  }
  TRACE_STMT(if (tr) S_trace_other(p ? "Found" : "Contradicts", "floating", must);)
  if (!p) {
    if (last1 == last) {
      TRACE_STMT(if (tr) Quon_reg_trace(", giving up...\n");)
      goto fail_finish;
    }
    TRACE_STMT(if (tr) Quon_reg_trace(", trying anchored starting at offset %ld...\n", (long)(saved + 1 - origin));)
    other_last = last;
    s = S_hop_lim(t, 1, strend);
    goto restart;
  }
  TRACE_STMT(if (tr) Quon_reg_trace(" at offset %ld...\n", (long)(p - origin));)
  other_last = p;
  s = saved;
  if (t == strpos) goto at_start;
  goto at_offset;
}

check_position:
  TRACE_STMT(if (tr && tr_more)
    Quon_reg_trace("Check offset min:%ld max:%ld S:%ld t:%ld D:%ld end:%ld\n", (long)chk->min_offset,
                   (long)chk->max_offset, (long)(s - strpos), (long)(S_hop_lim(s, -(I64)chk->max_offset, strpos) - strpos),
                   (long)(S_hop_lim(s, -(I64)chk->max_offset, strpos) - s), (long)(strend - strpos));)
  if (chk->max_offset >= 0 && chk->max_offset != I32_MAX && s - strpos > chk->max_offset) {
    t = S_hop_lim(s, -(I64)chk->max_offset, strpos);
    if (t > strpos) goto at_offset;
  }
  goto at_start;

at_offset:
  if (ml_anch && t > strbeg && t[-1] != '\n') goto anchor_search;
  TRACE_STMT(if (tr) Quon_reg_trace("Starting position does not contradict /%s^%s/m...\n", QN_colors[0], QN_colors[1]);)
  s = t < lowest ? lowest : t;
  goto useful;

anchor_search:
  while (t < strend - prog->minlen) {
    if (*t == '\n') {
      if (check_at && t < check_at - chk->min_offset) {
        if (S_has_form(prog, 0) && S_form(prog, 2)) {
          strpos = t + 1;
          TRACE_STMT(if (tr)
            Quon_reg_trace("Found /%s^%s/m at offset %ld, rescanning for anchored from offset %ld...\n",
                           QN_colors[0], QN_colors[1], (long)(strpos - origin),
                           (long)(strpos - origin + anch->min_offset));)
          s = check_at;
          if (!other_last || other_last < strpos) other_last = strpos;
          goto other_anchored;
        }
        s = t + 1;
        TRACE_STMT(if (tr) Quon_reg_trace("Found /%s^%s/m at offset %ld...\n", QN_colors[0], QN_colors[1], (long)(s - origin));)
        goto useful;
      }
      TRACE_STMT(if (tr)
        Quon_reg_trace("Found /%s^%s/m, restarting lookup for check-string at offset %ld...\n", QN_colors[0],
                       QN_colors[1], (long)(t + 1 - origin));)
      other_last = strpos = s = t + 1;
      if (!S_form(prog, 2)) goto giveup;
      goto restart;
    }
    t++;
  }
  TRACE_STMT(if (tr) Quon_reg_trace("Did not find /%s^%s/m...\n", QN_colors[0], QN_colors[1]);)
  goto fail_finish;

useful:
  if ((check = S_form(prog, 2)) && check != &QN_sv_undef) BmUSEFUL(check)++;
  goto starting_class;

at_start:
  if (ml_anch && sv && !SvROK(sv) && strpos != strbeg && strpos[-1] != '\n' && !(prog->intflags & INTF_IMPLICIT)) {
    t = strpos;
    goto anchor_search;
  }
  TRACE_STMT(if (tr && ml_anch)
    Quon_reg_trace("Position at offset %ld does not contradict /%s^%s/m...\n", (long)(strpos - origin), QN_colors[0],
                   QN_colors[1]);)

success_at_start:
  check = S_form(prog, 2);
  if (!(prog->intflags & INTF_NAUGHTY) && check && check != &QN_sv_undef && --BmUSEFUL(check) < 0 &&
      (check == flt->substr || check == flt->utf8_substr)) {
    // A check that never moves the start costs more than it saves.
    TRACE_STMT(if (tr) Quon_reg_trace("... Disabling check substring...\n");)
    SvREFCNT_dec(chk->substr);
    SvREFCNT_dec(chk->utf8_substr);
    chk->substr = chk->utf8_substr = nullptr;
    flt->substr = flt->utf8_substr = nullptr;
    prog->extflags &= ~(RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML);
    check = nullptr;
  }
  s = strpos < lowest ? lowest : strpos;

starting_class:
  if (ri->regstclass && REGNODE_KIND(OP(ri->regstclass)) != TRIE) {
    const regnode *const cl = ri->regstclass;
    const I32 cl_l = REGNODE_KIND(OP(cl)) == EXACT ? (QN_regutf8 ? S_char_count(STRING(cl), STR_LEN(cl)) : STR_LEN(cl)) : 1;
    char *endpos;
    if (S_has_form(prog, 0) || ml_anch)
      endpos = S_hop_lim(s, prog->minlen ? cl_l : 0, strend);
    else if (S_has_form(prog, 1) && check_at)
      endpos = S_hop_lim(S_hop_lim(check_at, -(I64)start_shift, strbeg), cl_l, strend);
    else
      endpos = strend;
    // A zero-width class (a word boundary) still has to look at the
    // character at s.
    if (endpos <= s && s < strend) endpos = S_hop_lim(s, 1, strend);
    TRACE_STMT(if (tr)
      Quon_reg_trace("start_shift: %ld check_at: %ld s: %ld endpos: %ld\n", (long)start_shift,
                     (long)(check_at ? check_at - strbeg : -1), (long)(s - strbeg), (long)(endpos - strbeg));)
    t = s;
    char *const found = S_find_byclass(rx, cl, s, endpos, nullptr);
    if (found) {
      s = found;
      TRACE_STMT(if (tr) {
        if (s != t)
          Quon_reg_trace("By STCLASS: moving %ld --> %ld\n", (long)(t - origin), (long)(s - origin));
        else
          Quon_reg_trace("Does not contradict STCLASS...\n");
      })
      goto giveup;
    }
    if (endpos == strend) {
      TRACE_STMT(if (tr) Quon_reg_trace("Could not match STCLASS...\n");)
      goto fail;
    }
    TRACE_STMT(if (tr) Quon_reg_trace("This position contradicts STCLASS...\n");)
    if (anchored && !ml_anch) goto fail;
    if (S_has_form(prog, 0)) {
      if (S_form(prog, 2) == S_form(prog, 0)) {
        TRACE_STMT(what = "anchored";)
        goto hop_and_restart;
      }
      if (check_at && t + start_shift >= check_at) goto retry_floating;
      s = check_at;
      if (!S_form(prog, 2) || !s) goto giveup;
      TRACE_STMT(if (tr)
        Quon_reg_trace("Looking for anchored substr starting at offset %ld...\n",
                       (long)((other_last ? other_last : strpos) - origin));)
      goto other_anchored;
    }
    if (ml_anch) {
      s = t = t + 1;
      if (!S_form(prog, 2)) goto giveup;
      TRACE_STMT(if (tr)
        Quon_reg_trace("Looking for /%s^%s/m starting at offset %ld...\n", QN_colors[0], QN_colors[1],
                       (long)(t - origin));)
      goto at_offset;
    }
    if (!S_has_form(prog, 1)) goto fail;
  retry_floating:
    t = check_at ? S_hop_lim(check_at, -(I64)start_shift, strbeg) : t;
    TRACE_STMT(what = "floating";)
  hop_and_restart:
    s = S_hop_lim(t, 1, strend);
    // No start before endpos matched the class. (A floating substring can
    // be found at the same place again, which would give the same t.)
    if (s < endpos) s = endpos;
    lowest = s;
    if ((I64)(strend - s) < (I64)start_shift + end_shift) {
      TRACE_STMT(if (tr) Quon_reg_trace("Could not match STCLASS...\n");)
      goto fail;
    }
    if (!S_form(prog, 2)) goto giveup;
    TRACE_STMT(if (tr)
      Quon_reg_trace("Looking for %s substr starting at offset %ld...\n", what,
                     (long)(s + start_shift - origin));)
    check = S_form(prog, 2);
    goto restart;
  }

giveup:
  TRACE_STMT(if (tr)
    Quon_reg_trace("%s%s:%s match at offset %ld\n", QN_colors[4], S_form(prog, 2) ? "Guessed" : "Giving up",
                   QN_colors[5], (long)(s - origin));)
  return s;

fail_finish:
  if ((check = S_form(prog, 2)) && check != &QN_sv_undef) BmUSEFUL(check) += 5;
fail:
  TRACE_STMT(if (tr) Quon_reg_trace("%sMatch rejected by optimizer%s\n", QN_colors[4], QN_colors[5]);)
  return nullptr;
}

extern "C" char *Quon_re_intuit_start(REGEXP *rx, SV *sv, char *strpos, char *strend, U32 flags,
                                      struct re_study_pos *study) {
  if (!rx || !strpos || !strend || strpos > strend) return nullptr;
  char *strbeg = strpos;
  if (sv && SvPOK(sv) && SvPVX(sv) <= strpos && strend <= SvPVX(sv) + SvCUR(sv)) strbeg = SvPVX(sv);
  const char *const oldbeg = QN_regsubjbeg;
  QN_regsubjbeg = strbeg;
  char *const r = S_intuit(rx, sv, strbeg, strpos, strend, flags, study);
  (void)oldbeg;
  return r;
}

extern "C" SV *Quon_re_intuit_string(REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  if (!r->substrs) return nullptr;
  RegexSubstr *const check = &r->substrs->data[2];
  if (REG_TRACING(TRACE_COMPILE_MASK)) {
    SV *const text = check->substr ? check->substr : check->utf8_substr;
    if (!QN_colorset) Quon_reginitcolors();
    const char *const t = text ? SvPV_nolen(text) : "";
    Quon_reg_trace("%sUsing REx %ssubstr:%s \"%s%.60s%s%s\"\n", QN_colors[4], check->substr ? "" : "utf8 ", QN_colors[5],
                   QN_colors[0], t, QN_colors[1], strlen(t) > 60 ? "..." : "");
  }
  return check->substr ? check->substr : check->utf8_substr;
}

extern "C" char *Quon_re_intuit_fixed(REGEXP *rx, SV *check, SV *sv, char *strpos, char *strend) {
  if (!strpos || !strend || strpos > strend) return nullptr;
  char *strbeg = strpos;
  if (sv && SvPOK(sv) && SvPVX(sv) <= strpos && strend <= SvPVX(sv) + SvCUR(sv)) strbeg = SvPVX(sv);
  struct regexp *const prog = ReANY(rx);
  prog->extflags &= ~RXf_MATCH_UTF8;
  QN_regutf8 = false;
  QN_regsubjbeg = strbeg;
  if (prog->minlen > strend - strpos) return nullptr;
  QN_regsubjend = strend;
  return S_intuit_fixed(prog, check, strbeg, strpos, strend);
}

// ---- The match driver ----

// Bytes of the character at s as the matcher reads it (a malformed or cut
// sequence counts as its first byte).
static inline STRLEN S_step_len(const char *s, const char *end) {
  STRLEN l;
  (void)S_reg_decode((const U8 *)s, (const U8 *)end, &l);
  return l;
}

// The byte span from the earliest group start to the latest group end.
static void S_groups_span(const struct regexp *prog, I32 *lo, I32 *hi) {
  I32 a = prog->offs[0].start, b = prog->offs[0].end;
  for (U32 i = 1; i <= prog->nparens; i++) {
    const RegexParenPair &p = prog->offs[i];
    if (p.start == -1 || p.end == -1) continue;
    if (p.start < a) a = p.start;
    if (p.end > b) b = p.end;
  }
  *lo = a < *lo ? *lo : a;
  *hi = b > *hi ? *hi : b;
}

// Keeps len bytes from text as the pattern's copy of the subject, starting
// at subject offset off; the previous copy's block is reused when it has the
// room. A new block has some to spare, so that subjects of varying length,
// the lines of a file, mostly fit the one before.
void Quon_reg_keep_text(struct regexp *prog, const char *text, size_t len, I32 off, bool stretch) {
  if ((prog->extflags & RXf_COPY_DONE) && prog->subbeg && malloc_usable_size(prog->subbeg) > len) {
    memmove(prog->subbeg, text, len);
    prog->subbeg[len] = '\0';
  } else {
    if (prog->extflags & RXf_COPY_DONE) Safefree(prog->subbeg);
    const size_t room = len < 96 ? 128 : len + len / 4 + 32;
    char *const copy = (char *)Quon_safesysmalloc(room);
    memcpy(copy, text, len);
    copy[len] = '\0';
    prog->subbeg = copy;
  }
  prog->extflags |= RXf_COPY_DONE;
  prog->suboffset = off;
  prog->sublen = off + (I32)len;
  prog->sub_stretch = stretch;
}

extern "C" I32 Quon_regexec_flags(REGEXP *rx, char *stringarg, char *strend, char *strbeg, I32 minend, SV *sv,
                                  void *data, U32 flags) {
  if (!rx || !stringarg) Quon_croak("NULL regexp parameter");
  struct regexp *const prog = ReANY(rx);
  RegexPrivate *const ri = RXi_GET(rx);
  const bool do_utf8 = sv && (SvFLAGS(sv) & SVf_UTF8) && !(QN_curcop && (QN_curcop->cop_hints & 0x8));
  if (do_utf8)
    prog->extflags |= RXf_MATCH_UTF8;
  else
    prog->extflags &= ~RXf_MATCH_UTF8;
  QN_regutf8 = do_utf8;
  const bool multiline = prog->extflags & RXf_PMf_MULTILINE;
  const bool tracing = REG_TRACING(TRACE_EXECUTE_MASK);
  if (tracing) Quon_reg_debug_start_match(rx, do_utf8, stringarg, strend, "Matching");
  I32 minlen_check = prog->minlen;
  if (prog->substrs && prog->substrs->data[2].min_offset < 0) minlen_check += prog->substrs->data[2].min_offset;
  if (strend - stringarg < minlen_check) {
    if (tracing) Quon_reg_trace("String too short [regexec_flags]...\n");
    return 0;
  }
  if (ri->program[0].flags != REG_MAGIC) Quon_croak("corrupted regexp program");

  QN_regmatchflags = 0;
  QN_regcodeready = false;
  QN_regcachedelay = 0;
  if (SvFLAGS(rx) & SVf_UTF8) QN_regmatchflags |= REGMATCH_PATTERN_UTF8;
  RegexMatchInfo reginfo{};
  reginfo.prog = rx;
  reginfo.first_pos = stringarg;
  reginfo.min_end = stringarg + minend;
  reginfo.subject = sv;
  QN_regsubjbeg = strbeg;
  QN_regsubjend = strend;
  char *s = stringarg;
  char *const startpos = stringarg;
  // A trace shows every attempt, so a traced match goes without the filter.
  const RegexPrefix *const prefix = !do_utf8 && !REG_TRACE_FLAGS() ? ri->prefix : nullptr;
  // No match starts where no way of the filter fits, whichever search runs
  // below: a subject without such a start fails here, before any setup.
  // The scans below then start at the first start that fits, not again
  // from stringarg.
  char *first_fit = stringarg, *known_fit = nullptr;
  if (prefix && (flags & EXEC_PREFIX_FITS)) {
    if (S_fit_seen.rx == rx && S_fit_seen.beg == strbeg && S_fit_seen.end == strend && S_fit_seen.fit >= stringarg)
      first_fit = known_fit = (char *)S_fit_seen.fit;
    S_fit_seen.rx = nullptr;
  } else if (prefix) {
    U64 d = 0;
    const U8 *const fit = S_prefix_next(prefix, (const U8 *)stringarg, (const U8 *)strend, (const U8 *)strbeg, d);
    if (!fit) return 0;
    first_fit = known_fit = (char *)fit - prefix->len;
  }

  // No match starts before stringarg: a \G anchored gpos_offset characters
  // into the match that would need an earlier start cannot match.
  const bool trace_gpos = REG_TRACING(TRACE_GPOS);
  if (prog->extflags & RXf_GPOS_SEEN) {
    if (flags & EXEC_IGNORE_POS) {
      reginfo.ganch = S_hop_lim(stringarg, prog->gpos_offset, strend);
      if (trace_gpos)
        Quon_reg_trace("GPOS IGNOREPOS: reginfo.ganch = startpos + %lx\n", (unsigned long)prog->gpos_offset);
    } else if (data && PTR2IV(data) > 0) {
      reginfo.ganch = PTR2IV(data) < strend - strbeg ? strbeg + PTR2IV(data) : strend;
      if (trace_gpos) Quon_reg_trace("GPOS DATA: reginfo.ganch= strbeg + %lx\n", (unsigned long)PTR2IV(data));
    } else {
      reginfo.ganch = strbeg;
      if (trace_gpos) Quon_reg_trace("GPOS: reginfo.ganch = strbeg\n");
    }
    if ((prog->extflags & RXf_ANCH_GPOS) && !(flags & EXEC_IGNORE_POS) && data) {
      if (s > reginfo.ganch) return 0;
      s = S_hop_back_exact(reginfo.ganch, prog->gpos_offset, strbeg);
      if (trace_gpos) Quon_reg_trace("GPOS ANCH_GPOS: s = ganch - %lx\n", (unsigned long)prog->gpos_offset);
      if (!s || s < stringarg) return 0;
    }
  }

  // A failed match keeps the captures of the last successful one: they
  // are put aside (on the C stack for a few groups) and the match starts
  // from a cleared table.
  RegexParenPair kept_small[8];
  RegexParenPair *kept = nullptr;
  const size_t pairs = (size_t)prog->nparens + 1;
  if (QN_curpm && QN_curpm->op_pmregexp == rx) {
    if (pairs <= sizeof kept_small / sizeof kept_small[0])
      kept = kept_small;
    else
      Newx(kept, pairs, RegexParenPair);
    if (pairs == 1) {
      // A pattern without groups, the common case: no library calls.
      kept[0] = prog->offs[0];
      prog->offs[0] = RegexParenPair{};
    } else {
      Copy(prog->offs, kept, pairs, RegexParenPair);
      Zero(prog->offs, pairs, RegexParenPair);
    }
  }
  bool found = false;
  RegexSubstr *const substrs = prog->substrs->data;
  const bool studied = S_study_usable(sv, strbeg, strend, flags);
  struct re_study_pos study{nullptr, -1};
#define DRIVER_TRY(pos)              \
  do {                               \
    char *t_ = (pos);                \
    if (S_regtry(&reginfo, &t_)) {   \
      s = t_;                        \
      found = true;                  \
      goto done;                     \
    }                                \
    if (t_ != (pos)) s = t_;         \
  } while (0)

  if (!(flags & EXEC_INTUITED) && (substrs[2].substr || substrs[2].utf8_substr)) {
    s = S_intuit(rx, sv, strbeg, s, strend, flags, studied ? &study : nullptr);
    if (!s) {
      if (tracing) Quon_reg_trace("Not present...\n");
      goto done;
    }
  }

  if (prog->extflags & (RXf_ANCH_BOL | RXf_ANCH_MBOL | RXf_ANCH_SBOL)) {
    if (s == startpos) {
      char *t = startpos;
      if (S_regtry(&reginfo, &t)) {
        s = t;
        found = true;
        goto done;
      }
    }
    if (multiline || (prog->intflags & INTF_IMPLICIT) || (prog->extflags & RXf_ANCH_MBOL)) {
      // No match starts after the last position that leaves minlen
      // characters (the end itself when minlen is 0: an empty match after
      // a final newline counts).
      char *const end = S_hop_lim(strend, -(I64)prog->minlen, strbeg);
      if (substrs[2].substr || substrs[2].utf8_substr) {
        bool skip_first = s == startpos;
        for (;;) {
          if (!skip_first) DRIVER_TRY(s);
          skip_first = false;
          if (s > end || s >= strend) break;
          char *const nx = s + (QN_regutf8 && s < strend ? S_step_len(s, strend) : 1);
          if (prog->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) {
            s = S_intuit(rx, sv, strbeg, nx > strend ? strend : nx, strend, flags, nullptr);
            if (!s) break;
          } else {
            s = nx;
          }
        }
      } else {
        if (s > startpos) s--;
        while (s < end) {
          if (*s++ == '\n') DRIVER_TRY(s);
        }
      }
    }
    goto done;
  }
  if ((prog->extflags & RXf_GPOS_SEEN) && (prog->extflags & RXf_ANCH_GPOS)) {
    char *const t = S_hop_back_exact(reginfo.ganch, prog->gpos_offset, strbeg);
    if (t && t >= stringarg && t <= strend) DRIVER_TRY(t);
    goto done;
  }
  if (S_has_form(prog, 0) && (prog->intflags & INTF_SKIP)) {
    // A leading repeated character: only the first of each run is tried.
    SV *const must = S_form(prog, 0);
    if (!SvCUR(must)) goto general;
    const char ch = SvPVX(must)[0];
    bool seen = false;
    while (s < strend) {
      if (*s == ch) {
        seen = true;
        DRIVER_TRY(s);
        s++;
        while (s < strend && *s == ch) s += QN_regutf8 ? S_step_len(s, strend) : 1;
      } else {
        s++;
      }
    }
    if (tracing && !seen) Quon_reg_trace("Did not find anchored character...\n");
    goto done;
  }
  if (S_has_form(prog, 0) || (S_has_form(prog, 1) && substrs[1].max_offset < strend - s)) {
    const bool anch = S_has_form(prog, 0);
    SV *const must = S_form(prog, anch ? 0 : 1);
    const I32 back_max = anch ? substrs[0].min_offset : substrs[1].max_offset;
    const I32 back_min = anch ? substrs[0].min_offset : substrs[1].min_offset;
    char *const last = back_min < 0 ? strend : S_hop_lim(strend, -((I64)S_must_chars(must) + back_min), strbeg);
    char *last1 = s > strbeg ? S_hop_lim(s, -1, strbeg) : nullptr;  // null: before the subject
    char *prev_hit = nullptr;
    while (s <= last) {
      char *from = S_hop_lim(s, back_min, back_min < 0 ? strbeg : strend);
      // Each search starts after the last hit: over malformed UTF-8,
      // hopping back and forth need not come back to the same place.
      if (prev_hit && from <= prev_hit) from = prev_hit + 1;
      if (from > strend) break;
      char *const h = studied ? S_scream(sv, must, from - strbeg, 0, &study, false) : S_fbm(from, strend, must, multiline);
      if (!h) break;
      prev_hit = h;
      char *const a = S_hop_lim(h, -(I64)back_max, strbeg);
      char *const b = S_hop_lim(h, -(I64)back_min, back_min < 0 ? strend : strbeg);
      if (!last1 || a > last1)
        s = a;
      else
        s = S_hop_lim(last1, 1, strend);
      if (s < stringarg) s = stringarg;
      last1 = b;
      while (s <= last1 && s <= strend) {
        DRIVER_TRY(s);
        if (s >= strend) goto done;  // nothing starts after the end
        s = S_hop_lim(s, 1, strend);
      }
    }
    if (tracing && !prev_hit)
      Quon_reg_trace("Did not find %s substr %s%s...\n", anch ? "anchored" : "floating",
                     Quon_reg_trace_quoted(SvPVX(must), SvCUR(must) - (SvTAIL(must) ? 1 : 0), 30, QN_regutf8),
                     SvTAIL(must) ? "$" : "");
    goto done;
  }
  if (ri->regstclass) {
    const regnode *const c = ri->regstclass;
    char *end = strend;
    const bool trimmed = prog->minlen && REGNODE_KIND(OP(c)) != EXACT && OP(c) != CANY && REGNODE_KIND(OP(c)) != TRIE;
    if (trimmed) end = S_hop_lim(strend, -(I64)(prog->minlen - 1), strbeg);
    // The filter stands in for the class scan (not where only the first
    // start of a run of class characters is tried), over the same starts:
    // below `end` for a trimmed class, else any start that leaves room.
    if (prefix && !(prog->intflags & INTF_SKIP)) {
      char *const from = s < first_fit ? first_fit : s;
      char *const r = !trimmed ? S_prefix_scan(&reginfo, prefix, from, strend, known_fit)
                      : end > s ? S_prefix_scan(&reginfo, prefix, from, end - 1, known_fit) : nullptr;
      if (r) {
        s = r;
        found = true;
      }
      goto done;
    }
    if (tracing) {
      const char *const desc = Quon_reg_prop_text(rx, c);
      Quon_reg_trace("Matching stclass %.*s against %s (%d chars)\n", (int)strlen(desc), desc,
                     Quon_reg_trace_quoted(s, (STRLEN)(end - s), 60, QN_regutf8), (int)(end - s));
    }
    char *const r = S_find_byclass(rx, c, s, end, &reginfo);
    if (r) {
      s = r;
      found = true;
    } else if (tracing) {
      Quon_reg_trace("Contradicts stclass... [regexec_flags]\n");
    }
    goto done;
  }
general : {
  char *end = strend;
  if (S_has_form(prog, 1)) {
    SV *const must = S_form(prog, 1);
    const STRLEN len = SvCUR(must);
    const char *const little = SvPVX(must);
    char *lastp = nullptr;
    bool plain = !studied;
    if (studied) {
      // A fresh walk: the last occurrence may lie before where the shared
      // iterator stands.
      study.iter_for = nullptr;
      lastp = S_scream(sv, must, s - strbeg, 0, &study, true);
    } else if (SvTAIL(must)) {
      plain = false;
      if ((STRLEN)(strend - s) >= len - 1 && memcmp(strend - (len - 1), little, len - 1) == 0)
        lastp = strend - len + 1;
      else if (!multiline)
        lastp = (STRLEN)(strend - s) >= len && memcmp(strend - len, little, len) == 0 ? strend - len : nullptr;
      else
        plain = true;
    }
    if (plain) lastp = len ? Quon_rninstr(s, strend, little, little + len) : strend;
    if (!lastp) {
      if (tracing)
        Quon_reg_trace("%sCan't trim the tail, match fails (should not happen)%s\n", QN_colors[4], QN_colors[5]);
      goto done;
    }
    I64 skip = (I64)(strend - lastp) + substrs[1].min_offset;
    if (prog->minlen && skip < prog->minlen) skip = prog->minlen - 1;
    end = skip > strend - s ? s : strend - skip;
  } else if (prog->minlen > 1) {
    end = S_hop_lim(strend, -(I64)(prog->minlen - 1), strbeg);
  }
  if (prefix) {
    if (char *const r = S_prefix_scan(&reginfo, prefix, s < first_fit ? first_fit : s, end > s ? end : s, known_fit)) {
      s = r;
      found = true;
    }
    goto done;
  }
  if (QN_regutf8) {
    for (;;) {
      DRIVER_TRY(s);
      if (s >= end || s >= strend) break;
      // Malformed UTF-8 steps as the matcher reads it: one byte.
      s += S_step_len(s, strend);
    }
  } else {
    for (;;) {
      DRIVER_TRY(s);
      if (s >= end) break;
      s++;
    }
  }
}
done:
#undef DRIVER_TRY
  if (tracing && !found) Quon_reg_trace("%sMatch failed%s\n", QN_colors[4], QN_colors[5]);
  if (QN_regcodeready) S_restore_pos(prog);
  if (!found) {
    if (pairs == 1 && kept)
      prog->offs[0] = kept[0];
    else if (kept)
      Copy(kept, prog->offs, pairs, RegexParenPair);
  }
  if (kept && kept != kept_small) Safefree(kept);
  if (!found) return 0;
  if (QN_regmatchflags & REGMATCH_TAINTED)
    prog->extflags |= RXf_TAINTED_SEEN;
  else
    prog->extflags &= ~RXf_TAINTED_SEEN;
  if (RX_PAREN_NAMES(rx)) Quon_hv_iterinit(RX_PAREN_NAMES(rx));
  if (flags & EXEC_NOT_FIRST) return 1;
  // The match variables always read a private copy: a subject that is
  // changed or freed later must not leave them pointing into its buffer.
  I32 lo = 0, hi = (I32)(QN_regsubjend - strbeg);
  const bool stretch = (flags & EXEC_COPY_STRETCH) && !QN_regutf8 && !(prog->extflags & (RXf_EVAL_SEEN | RXf_PMf_KEEPCOPY));
  if (stretch) S_groups_span(prog, &lo, &hi);
  Quon_reg_keep_text(prog, strbeg + lo, (size_t)(hi - lo), lo, stretch);
  return 1;
}

// ---- Capture variables ----

static void S_set_pvn(SV *sv, const char *s, STRLEN len) {
  if (SvTYPE(sv) < SVt_PV) Quon_sv_upgrade(sv, SVt_PV);
  // The buffer of the last value read usually holds the next one.
  char *buf = !SvROK(sv) && !SvOOK(sv) && SvLEN(sv) > len ? SvPVX(sv) : Quon_sv_grow(sv, len + 1);
  memcpy(buf, s, len);
  buf[len] = '\0';
  SvCUR_set(sv, len);
  SvFLAGS(sv) = (SvFLAGS(sv) & SVf_OK_CLEAR_MASK & ~(U32)SVf_UTF8) | SVf_POK | SVp_POK;
}

static void S_set_undef(SV *sv) { Quon_sv_setsv_flags(sv, &QN_sv_undef, SV_GMAGIC); }

// Marks a capture tainted; an existing first magic entry stays first.
static void S_taint_capture(SV *sv) {
  if (Quon_sv_tainted(sv)) return;
  MAGIC *const first = SvTYPE(sv) >= SVt_PVMG ? SvMAGIC(sv) : nullptr;
  MAGIC *mg = first ? Quon_mg_find(sv, QUON_MAGIC_taint) : nullptr;
  if (!mg) {
    Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
    mg = Quon_mg_find(sv, QUON_MAGIC_taint);
    if (first && mg && SvMAGIC(sv) == mg && mg->mg_moremagic == first) {
      SvMAGIC_set(sv, first);
      mg->mg_moremagic = first->mg_moremagic;
      first->mg_moremagic = mg;
    }
  }
  if (mg) mg->mg_len |= 1;
}

extern "C" void Quon_reg_numbered_buff_fetch(REGEXP *rx, I32 paren, SV *sv) {
  struct regexp *const r = ReANY(rx);
  const char *s = nullptr;
  I32 i = -1;
  I32 at = 0;
  if (r->subbeg && r->offs) {
    if (paren == CAPTURE_PREMATCH && r->offs[0].start != -1 && !r->sub_stretch) {
      at = r->suboffset;
      i = r->offs[0].start - at;
    } else if (paren == CAPTURE_POSTMATCH && r->offs[0].end != -1 && !r->sub_stretch) {
      at = r->offs[0].end;
      i = r->sublen - at;
    } else if (paren >= 0 && (U32)paren <= r->nparens && r->offs[paren].start != -1 &&
               r->offs[paren].end != -1) {
      at = r->offs[paren].start;
      i = r->offs[paren].end - at;
    }
    if (i >= 0 && at >= r->suboffset && at + i <= r->sublen) s = RX_SUBTEXT(r, at);
  }
  if (!s) {
    S_set_undef(sv);
    return;
  }
  const bool oldtainted = QN_tainted;
  QN_tainted = false;
  S_set_pvn(sv, s, (STRLEN)i);
  QN_tainted = oldtainted;
  if (r->extflags & RXf_MATCH_UTF8) {
    // A pattern that matches single bytes may have split a character.
    if (!(r->extflags & RXf_CANY_SEEN) || i == 0 || Quon_is_utf8_string((const U8 *)s, (STRLEN)i))
      SvFLAGS(sv) |= SVf_UTF8;
  }
  if (QN_tainting) {
    if (r->extflags & RXf_TAINTED_SEEN) {
      QN_tainted = true;
      S_taint_capture(sv);
    } else {
      Quon_sv_untaint(sv);
    }
  }
}

extern "C" void Quon_reg_numbered_buff_store(REGEXP *rx, I32 paren, SV const *value) {
  (void)rx;
  (void)paren;
  (void)value;
  if (!QN_localizing) Quon_croak("%s", QN_no_modify);
}

static I32 S_char_count(const char *s, I32 len) {
  I32 n = 0;
  for (I32 i = 0; i < len; n++) i += (I32)S_reg_utf8skip((U8)s[i]);
  return n;
}

extern "C" I32 Quon_reg_numbered_buff_length(REGEXP *rx, const SV *sv, I32 paren) {
  struct regexp *const r = ReANY(rx);
  I32 s1 = 0, len = 0;
  if (r->offs && paren == CAPTURE_PREMATCH && r->offs[0].start != -1 && !r->sub_stretch) {
    if (r->offs[0].start <= 0) return 0;
    len = r->offs[0].start;
  } else if (r->offs && paren == CAPTURE_POSTMATCH && r->offs[0].end != -1 && !r->sub_stretch) {
    if (r->sublen - r->offs[0].end <= 0) return 0;
    s1 = r->offs[0].end;
    len = r->sublen - s1;
  } else if (r->offs && paren >= 0 && (U32)paren <= r->nparens && r->offs[paren].start != -1 &&
             r->offs[paren].end != -1) {
    s1 = r->offs[paren].start;
    len = r->offs[paren].end - s1;
    if (len <= 0) return len;
  } else {
    if (Quon_ckwarn(WARNCAT_41)) Quon_report_uninit(sv);
    return 0;
  }
  if ((r->extflags & RXf_MATCH_UTF8) && r->subbeg && s1 >= r->suboffset && s1 + len <= r->sublen) {
    const U8 *ep;
    STRLEN chars;
    const U8 *const text = (const U8 *)RX_SUBTEXT(r, s1);
    if (Quon_is_utf8_string_loclen(text, (STRLEN)len, &ep, &chars) && ep == text + len)
      return (I32)chars;
  }
  return len;
}

// ---- Named captures ----

// Group numbers listed under a name: the value's integer slot counts them,
// its string holds them as native 32-bit integers.
static inline I32 S_name_count(SV *v) { return (I32)SvIVX(v); }
static inline I32 S_name_group(SV *v, I32 k) {
  I32 g;
  memcpy(&g, SvPVX(v) + (size_t)k * sizeof(I32), sizeof g);
  return g;
}

static bool S_group_took_part(const struct regexp *r, I32 g, bool by_lastparen) {
  if (g < 0 || (U32)g > (by_lastparen ? r->lastparen : r->nparens) || !r->offs) return false;
  return r->offs[g].start != -1 && r->offs[g].end != -1;
}

static SV *S_named_fetch(REGEXP *rx, SV *key, U32 flags) {
  struct regexp *const r = ReANY(rx);
  HV *const names = RX_PAREN_NAMES(rx);
  AV *const all = (flags & NAMEDBUF_ALL) ? Quon_newAV() : nullptr;
  HE *const he = names && key ? Quon_hv_fetch_ent(names, key, 0, 0) : nullptr;
  if (he) {
    SV *const v = HeVAL(he);
    for (I32 k = 0; k < S_name_count(v); k++) {
      const I32 g = S_name_group(v, k);
      if (S_group_took_part(r, g, false)) {
        SV *const out = Quon_newSVpvn("", 0);
        r->engine->numbered_buff_fetch(rx, g, out);
        if (!all) return out;
        Quon_av_push(all, out);
      } else if (all) {
        Quon_av_push(all, Quon_newSV(0));
      }
    }
  }
  if (all) return Quon_newRV_noinc((SV *)all);
  return nullptr;
}

static bool S_named_exists(REGEXP *rx, SV *key, U32 flags) {
  HV *const names = RX_PAREN_NAMES(rx);
  if (!names || !key) return false;
  if (flags & NAMEDBUF_ALL) return Quon_hv_exists_ent(names, key, 0);
  SV *const v = ReANY(rx)->engine->named_buff(rx, key, nullptr, flags | NAMEDBUF_FETCH);
  if (!v) return false;
  SvREFCNT_dec(v);
  return true;
}

static SV *S_named_nextkey(REGEXP *rx, U32 flags) {
  struct regexp *const r = ReANY(rx);
  HV *const names = RX_PAREN_NAMES(rx);
  if (!names) return nullptr;
  while (HE *const he = Quon_hv_iternext_flags(names, 0)) {
    SV *const v = HeVAL(he);
    bool ok = (flags & NAMEDBUF_ALL) != 0;
    for (I32 k = 0; !ok && k < S_name_count(v); k++) ok = S_group_took_part(r, S_name_group(v, k), true);
    if (ok) return Quon_newSVhek(HeKEY_hek(he));
  }
  return nullptr;
}

static SV *S_named_all(REGEXP *rx, U32 flags) {
  struct regexp *const r = ReANY(rx);
  HV *const names = RX_PAREN_NAMES(rx);
  AV *const av = Quon_newAV();
  if (names) {
    Quon_hv_iterinit(names);
    while (HE *const he = Quon_hv_iternext_flags(names, 0)) {
      SV *const v = HeVAL(he);
      bool ok = (flags & NAMEDBUF_ALL) != 0;
      for (I32 k = 0; !ok && k < S_name_count(v); k++) ok = S_group_took_part(r, S_name_group(v, k), true);
      if (ok) Quon_av_push(av, Quon_newSVhek(HeKEY_hek(he)));
    }
  }
  return Quon_newRV_noinc((SV *)av);
}

static SV *S_named_scalar(REGEXP *rx, U32 flags) {
  HV *const names = RX_PAREN_NAMES(rx);
  if (!names) return &QN_sv_undef;
  if (flags & (NAMEDBUF_ALL | NAMEDBUF_REGNAMES_COUNT)) return Quon_newSViv((IV)HvUSEDKEYS(names));
  if (flags & NAMEDBUF_ONE) {
    SV *const ref = ReANY(rx)->engine->named_buff(rx, nullptr, nullptr, flags | NAMEDBUF_REGNAMES);
    const IV n = ref && SvROK(ref) ? (IV)AvFILLp((AV *)SvRV(ref)) + 1 : 0;
    SvREFCNT_dec(ref);
    return Quon_newSViv(n);
  }
  Quon_croak("panic: Unknown flags %d in named_buff_scalar", (int)flags);
}

extern "C" SV *Quon_reg_named_buff(REGEXP *rx, SV *key, SV *value, U32 flags) {
  (void)value;
  if (flags & NAMEDBUF_FETCH) return S_named_fetch(rx, key, flags);
  if (flags & (NAMEDBUF_STORE | NAMEDBUF_DELETE | NAMEDBUF_CLEAR)) Quon_croak("%s", QN_no_modify);
  if (flags & NAMEDBUF_EXISTS) return S_named_exists(rx, key, flags) ? &QN_sv_yes : &QN_sv_no;
  if (flags & NAMEDBUF_REGNAMES) return S_named_all(rx, flags);
  if (flags & (NAMEDBUF_SCALAR | NAMEDBUF_REGNAMES_COUNT)) return S_named_scalar(rx, flags);
  Quon_croak("panic: Unknown flags %d in named_buff", (int)flags);
}

extern "C" SV *Quon_reg_named_buff_iter(REGEXP *rx, const SV *lastkey, U32 flags) {
  (void)lastkey;
  if (flags & NAMEDBUF_FIRSTKEY) {
    HV *const names = RX_PAREN_NAMES(rx);
    if (!names) return nullptr;
    Quon_hv_iterinit(names);
    return ReANY(rx)->engine->named_buff_iter(rx, nullptr, (flags & ~(U32)NAMEDBUF_FIRSTKEY) | NAMEDBUF_NEXTKEY);
  }
  if (flags & NAMEDBUF_NEXTKEY) return S_named_nextkey(rx, flags);
  Quon_croak("panic: Unknown flags %d in named_buff_iter", (int)flags);
}
