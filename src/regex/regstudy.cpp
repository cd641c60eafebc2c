// The optimiser: one study of the emitted program (a second one after a
// trie replaced a leading alternation) that finds the minimum length, the
// anchored and floating required substrings, the start class and the
// anchoring flags, and rewrites the program in place: adjacent literals
// merge, empty nodes fold into distances, fixed-length loops become CURLYN
// or CURLYM, WHILEM nodes get their cache coordinates, lookbehinds their
// lengths and literal alternations become tries.
//
// What the study finds is a necessary condition of a match, never a
// sufficient one: minlen is a lower bound of the subject length, the start
// class a superset of the characters a match can begin with, and a
// required substring (anchored: at one offset from the start; floating:
// within an offset range) appears in every match. The matcher only rejects
// by them, so wherever the study cannot be sure it widens instead (any
// character, unbounded, floating), and an (*ACCEPT), which can end a match
// early, cancels what was learnt from the nodes after it.
//
// Lengths and offsets are in characters (code points in a UTF-8 pattern)
// and saturate at INF; a repeat count of REG_INFTY means unbounded. The
// rewrites keep the program's meaning and its distances valid: a node that
// absorbs others (a literal join, a folded run of empty nodes) takes over
// their distance, and in the tracing build the words absorbed are marked
// OPTIMIZED so that program dumps step over them.
//
// The start class is worked out in a scratch class record and installed
// (a copy in an 'f' data slot) only when it excludes some character and
// cannot be empty; a leading folded literal, trie, word boundary or
// simple node other than "." serves as the start class itself (a plain
// literal is found by the substring search). The second study, after a leading trie was made,
// starts again from a copy of the compile state taken before the first,
// so that both see the same counters.
#include "regex/internal.h"

#include <deque>
#include <string>
#include <vector>

#include "value/strsearch.h"

// ---- Start classes ----

void Quon_reg_cl_anything(const RExC_state_t *st, RegexClass *cl) {
  memset(cl->classflags, 0, sizeof cl->classflags);
  memset(cl->bitmap, 0xFF, sizeof cl->bitmap);
  cl->flags = ANYOF_EOS | ANYOF_UNICODE_ALL;
  if (st->flags & RXf_PMf_LOCALE) cl->flags |= ANYOF_LOCALE;
}

void Quon_reg_cl_init(const RExC_state_t *st, RegexClass *cl) {
  memset(cl, 0, sizeof *cl);
  cl->type = ANYOF;
  Quon_reg_cl_anything(st, cl);
}

int Quon_reg_cl_is_anything(const RegexClass *cl) {
  for (int c = 0; c < 32; c += 2)
    if (ANYOF_CLASS_TEST(cl, c) && ANYOF_CLASS_TEST(cl, c + 1)) return 1;
  if (!(cl->flags & ANYOF_UNICODE_ALL)) return 0;
  for (U8 b : cl->bitmap)
    if (b != 0xFF) return 0;
  return 1;
}

void Quon_reg_cl_and(RegexClass *cl, const RegexClass *and_with) {
  if (!(and_with->flags & ANYOF_CLASS) && !(cl->flags & ANYOF_CLASS) &&
      (and_with->flags & ANYOF_LOCALE) == (cl->flags & ANYOF_LOCALE) && !(and_with->flags & ANYOF_FOLD) &&
      !(cl->flags & ANYOF_FOLD)) {
    const bool inv = (and_with->flags & ANYOF_INVERT) != 0;
    for (int i = 0; i < ANYOF_BITMAP_SIZE; i++) cl->bitmap[i] &= inv ? (U8)~and_with->bitmap[i] : and_with->bitmap[i];
  }
  if (!(and_with->flags & ANYOF_EOS)) cl->flags &= ~ANYOF_EOS;
  if ((cl->flags & ANYOF_UNICODE_ALL) && (and_with->flags & ANYOF_UNICODE) && !(and_with->flags & ANYOF_INVERT)) {
    cl->flags &= ~ANYOF_UNICODE_ALL;
    cl->flags |= ANYOF_UNICODE;
    cl->arg1 = and_with->arg1;
  }
  if (!(and_with->flags & (ANYOF_UNICODE_ALL | ANYOF_INVERT))) cl->flags &= ~ANYOF_UNICODE_ALL;
  if (!(and_with->flags & (ANYOF_UNICODE | ANYOF_UNICODE_ALL | ANYOF_INVERT))) cl->flags &= ~ANYOF_UNICODE;
}

void Quon_reg_cl_or(const RExC_state_t *st, RegexClass *cl, const RegexClass *or_with) {
  const bool same_locale = (or_with->flags & ANYOF_LOCALE) == (cl->flags & ANYOF_LOCALE);
  if (or_with->flags & ANYOF_INVERT) {
    if (same_locale && !(or_with->flags & ANYOF_FOLD) && !(cl->flags & ANYOF_FOLD)) {
      for (int i = 0; i < ANYOF_BITMAP_SIZE; i++) cl->bitmap[i] |= (U8)~or_with->bitmap[i];
    } else {
      Quon_reg_cl_anything(st, cl);
    }
  } else if (same_locale && (!(or_with->flags & ANYOF_FOLD) || (cl->flags & ANYOF_FOLD))) {
    for (int i = 0; i < ANYOF_BITMAP_SIZE; i++) cl->bitmap[i] |= or_with->bitmap[i];
    if (or_with->flags & ANYOF_CLASS) {
      for (int i = 0; i < ANYOF_CLASSBITMAP_SIZE; i++) cl->classflags[i] |= or_with->classflags[i];
      cl->flags |= ANYOF_CLASS;
    }
  } else {
    Quon_reg_cl_anything(st, cl);
  }
  if (or_with->flags & ANYOF_EOS) cl->flags |= ANYOF_EOS;
  if ((cl->flags & ANYOF_UNICODE) && (or_with->flags & ANYOF_UNICODE) && cl->arg1 != or_with->arg1) {
    cl->flags |= ANYOF_UNICODE_ALL;
    cl->flags &= ~ANYOF_UNICODE;
  }
  if (or_with->flags & ANYOF_UNICODE_ALL) {
    cl->flags |= ANYOF_UNICODE_ALL;
    cl->flags &= ~ANYOF_UNICODE;
  }
}

// ---- Study ----

namespace {

constexpr I32 INF = I32_MAX;

enum : I32 {
  SCAN_BEFORE_EOL = 0x1,
  SCAN_BEFORE_MEOL = 0x2,
  SCAN_FIXED_BEFORE_EOL = 0x4,
  SCAN_FIXED_BEFORE_MEOL = 0x8,
  SCAN_FLOAT_BEFORE_EOL = 0x10,
  SCAN_FLOAT_BEFORE_MEOL = 0x20,
  SCAN_UNBOUNDED = 0x40,
  SCAN_HAS_PARENS = 0x80,
  SCAN_IN_PAREN = 0x100,
  SCAN_HAS_EVAL = 0x200,
  STUDY_SUBSTR = 0x400,
  STUDY_CLASS_AND = 0x800,
  STUDY_CLASS_OR = 0x1000,
  STUDY_CLASS = STUDY_CLASS_AND | STUDY_CLASS_OR,
  STUDY_WHILEM_VISITED = 0x2000,
  SCAN_RESTUDY = 0x4000,
  SCAN_SEEN_ACCEPT = 0x8000,
};

// A literal collected by the study; lengths are characters in a UTF-8
// pattern.
struct Lit {
  std::string text;
  bool utf8 = false;
  I32 chars() const {
    if (!utf8) return (I32)text.size();
    I32 n = 0;
    for (size_t i = 0; i < text.size(); n++) i += S_reg_utf8skip((U8)text[i]);
    return n;
  }
};

struct ScanData {
  I32 min_pos = 0;
  I32 pos_spread = 0;
  Lit last_found;
  I32 found_end = 0;
  I32 found_start_min = 0;
  I32 found_start_max = 0;
  bool best_is_float = false;  // best_slot: fixed_best or float_best
  Lit fixed_best;
  I32 fixed_offset = 0;
  Lit float_best;
  I32 float_offset_min = 0;
  I32 float_offset_max = 0;
  I32 scan_flags = 0;
  I32 whilem_count = 0;
  I32 *close_ref = nullptr;
  RegexClass *start_class = nullptr;
};

struct StudyFrame {
  regnode *resume_node;
  regnode *end_node;
  I32 stop_paren;
};

inline I32 sat(I64 v) { return v >= INF ? INF : v <= -INF ? -INF : (I32)v; }

inline regnode *regnext(regnode *p) {
  if (!p) return nullptr;
  const U32 off = reg_off_by_arg[p->type] ? ARG(p) : p->next_off;
  return off ? p + off : nullptr;
}

inline bool is_simple(U8 op) { return reg_is_simple(op); }
inline bool is_varies(U8 op) { return op && op < REG_NODE_COUNT && memchr(QN_varies, op, sizeof QN_varies - 1); }

struct Study {
  RExC_state_t *st;
  bool utf8;
  std::deque<RegexClass> *saved_classes;  // and_withp records live until the compilation ends
  bool quiet = false;                      // the second study warns no more
  U32 trace = REG_TRACE_FLAGS();           // trace bits (0 in the core build)

  // The study record's state under a label ("Peep:", "commit: ", ...).
  void study_data(const char *label, const ScanData *data, U32 depth, bool is_inf) {
    if ((trace & (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE)) != (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE) || !data) return;
    Quon_reg_trace("%*s%sPos:%ld/%ld Flags: 0x%lX Whilem_c: %ld Lcp: %ld %s", (int)(depth * 2), "", label,
                   (long)data->min_pos, (long)data->pos_spread, (unsigned long)data->scan_flags,
                   (long)data->whilem_count, data->close_ref ? (long)*data->close_ref : -1L, is_inf ? "INF " : "");
    Quon_reg_trace("Last:'%s' %ld:%ld/%ld %sFixed:'%s' @ %ld %sFloat: '%s' @ %ld/%ld", data->last_found.text.c_str(),
                   (long)data->found_end, (long)data->found_start_min, (long)data->found_start_max,
                   data->best_is_float ? "" : "*", data->fixed_best.text.c_str(), (long)data->fixed_offset,
                   data->best_is_float ? "*" : "", data->float_best.text.c_str(), (long)data->float_offset_min,
                   (long)data->float_offset_max);
    Quon_reg_trace("\n");
  }

  // "Peep>", "join>" ... : a node the optimiser looks at.
  void peep(const char *label, regnode *n, U32 depth) {
    if (!(trace & TRACE_OPTIMISE)) return;
    const regnode *const program = st->rxi->program;
    const regnode *const nx = regnext(n);
    Quon_reg_trace("%*s%s>%3d: %s (%d)\n", (int)(depth * 2), "", label, (int)(n - program),
                   Quon_reg_prop_text(st->rx_sv, n), nx ? (int)(nx - program) : 0);
  }

  void commit(ScanData *data, bool is_inf) {
    const I32 l = data->last_found.chars();
    Lit &best = data->best_is_float ? data->float_best : data->fixed_best;
    const I32 old = best.chars();
    if (l >= old && (l > old || (data->scan_flags & (SCAN_BEFORE_EOL | SCAN_BEFORE_MEOL)))) {
      best = data->last_found;
      const I32 eol = data->scan_flags & (SCAN_BEFORE_EOL | SCAN_BEFORE_MEOL);
      if (!data->best_is_float) {
        data->fixed_offset = l ? data->found_start_min : data->min_pos;
        data->scan_flags &= ~(SCAN_FIXED_BEFORE_EOL | SCAN_FIXED_BEFORE_MEOL);
        data->scan_flags |= eol << 2;
      } else {
        data->float_offset_min = l ? data->found_start_min : data->min_pos;
        const I64 mx = l ? (I64)data->found_start_max : (I64)data->min_pos + data->pos_spread;
        data->float_offset_max = (is_inf || mx > INF || mx < 0) ? INF : (I32)mx;
        data->scan_flags &= ~(SCAN_FLOAT_BEFORE_EOL | SCAN_FLOAT_BEFORE_MEOL);
        data->scan_flags |= eol << 4;
      }
    }
    data->last_found.text.clear();
    data->found_end = -1;
    data->scan_flags &= ~(SCAN_BEFORE_EOL | SCAN_BEFORE_MEOL);
    study_data("commit: ", data, 0, is_inf);
  }

  // Merges the literal nodes after scan into it.
  void join_exact(regnode *scan, I64 *min, U32 depth) {
    peep("join", scan, depth);
    regnode *n = regnext(scan);
    regnode *next = scan + NODE_SZ_STR(scan);
    regnode *stop = scan;
    bool stringok = true;
    int merged = 0;
    while (n && (REGNODE_KIND(OP(n)) == NOTHING || (stringok && OP(n) == OP(scan))) && NEXT_OFF(n) &&
           (U32)NEXT_OFF(n) + NEXT_OFF(scan) < REG_INFTY) {
      if (OP(n) == TAIL || n > next) stringok = false;
      if (REGNODE_KIND(OP(n)) == NOTHING) {
        peep("skip:", n, depth);
        NEXT_OFF(scan) += NEXT_OFF(n);
        next = n + 1;
        if (stringok) stop = n;
        n = regnext(n);
      } else if (stringok) {
        peep("merg", n, depth);
        merged++;
        const U32 oldl = STR_LEN(scan);
        if (oldl + STR_LEN(n) > 255) break;
        regnode *const nnext = regnext(n);
        NEXT_OFF(scan) += NEXT_OFF(n);
        STR_LEN(scan) = (U8)(oldl + STR_LEN(n));
        memmove(STRING(scan) + oldl, STRING(n), STR_LEN(n));
        next = n + NODE_SZ_STR(n);
        stop = next - 1;
        n = nnext;
      } else {
        break;
      }
    }
    (void)stop;
#ifdef QUON_RE_TRACING
    // Dumps skip the words the join absorbed.
    for (regnode *w = scan + NODE_SZ_STR(scan); w <= stop; w++)
      if (OP(w) != TAIL && OP(w) != OPTIMIZED) {
        OP(w) = OPTIMIZED;
        NEXT_OFF(w) = 0;
      }
#endif
    // The folded forms of U+0390 and U+03B0 are six bytes that can match
    // a two-byte subject character.
    if (utf8 && OP(scan) == EXACTF && STR_LEN(scan) >= 6) {
      const char *const s = STRING(scan);
      const I32 len = STR_LEN(scan);
      static const char seq[3] = {'\xCC', '\x88', '\xCC'};
      for (I32 from = 2; from < len - 5;) {
        const char *const hit = Quon_ninstr(s + from, s + len - 1, seq, seq + 3);
        if (!hit) break;
        const I32 p = (I32)(hit - s);
        if (p >= 2 && (((U8)s[p - 2] == 0xCE && (U8)s[p - 1] == 0xB9) || ((U8)s[p - 2] == 0xCF && (U8)s[p - 1] == 0x85)))
          *min -= 4;
        from = p + 4;
      }
    }
    if (merged) peep("finl", scan, depth);
  }

  RegexClass *new_saved_class() {
    saved_classes->emplace_back();
    return &saved_classes->back();
  }

  I32 study(regnode **scanp, I32 *deltap, regnode *last, ScanData *data, I32 stop_paren,
            std::vector<U8> *recursed, I32 flags, U32 depth);
};

// Word characters, space bytes and digits as the start class sees them.
void cl_keep_only(RegexClass *cl, bool (*pred)(U8), bool keep) {
  for (int v = 0; v < 256; v++)
    if (pred((U8)v) != keep) ANYOF_BITMAP_CLEAR(cl, v);
}
void cl_add(RegexClass *cl, bool (*pred)(U8), bool want) {
  for (int v = 0; v < 256; v++)
    if (pred((U8)v) == want) ANYOF_BITMAP_SET(cl, v);
}
bool is_vert(U8 c) { return (c >= 10 && c <= 13) || c == 133; }
bool is_horiz(U8 c) { return c == 9 || c == 32 || c == 160; }
bool is_word(U8 c) { return S_reg_isword(c); }
bool is_space(U8 c) { return S_reg_isspace(c); }
bool is_digit(U8 c) { return S_reg_isdigit(c); }

// ---- The study walk ----
//
// A walk studies the nodes from a start node up to `last` (or an END, or
// the CLOSE of `stop_paren`) and keeps, after each node:
// - min: the fewest characters the nodes walked so far can match;
// - delta: how many more they can match (max - min), saturated at INF;
// - is_inf: the match position here has no upper bound, counting what the
//   enclosing walks had already passed (SCAN_UNBOUNDED in their record);
//   is_inf_internal: the nodes of this walk alone can match without bound,
//   so the walk reports delta INF;
// - the start class sc (data->start_class, with STUDY_CLASS): a superset of
//   the characters a match of the walked nodes can begin with. Under
//   STUDY_CLASS_AND every node so far has matched nothing for sure, and the
//   class narrows by intersection with the next node's first characters.
//   Once a node that may match nothing (an optional repeat) has been seen,
//   the walk switches to STUDY_CLASS_OR: sc is the union of the first
//   characters of the optional nodes and what follows them, and and_withp
//   keeps the class the earlier nodes demanded, intersected in at the end.
//   ANYOF_EOS in sc: the walked nodes may match nothing at all. The first
//   node that must match a character settles the class, and the flags drop.
// - with STUDY_SUBSTR, the substring record `data`: min_pos and pos_spread
//   are the least offset from the match start and its spread; last_found
//   is the literal text ending here (found_end) with its least and greatest
//   start offsets; commit() moves it to the fixed or floating best slot
//   when it is longer than what that slot holds (best_is_float: the offset
//   is no longer exact).
// The walk returns min (or the offset of an (*ACCEPT) reached sooner) and
// sets *deltap; groups studied in line (independent groups, calls) push a
// frame to resume from after them, not a recursion.

// What the walk does after one node's step.
enum class Step {
  Next,    // go on with the node after this one
  Moved,   // the step has set scan to the node to study next
  EndRun,  // this run is over (the CLOSE of the group studied in line)
  Finish,  // the whole walk is over (a WHILEM: the body of a loop ends)
};

struct Walk {
  Study &s;
  RExC_state_t *const st;
  ScanData *const data;
  RegexClass *const sc;
  regnode *scan;
  regnode *last;
  I32 stop_paren;
  std::vector<U8> *recursed;
  I32 flags;
  const U32 depth;
  I64 min = 0, delta = 0;
  I32 pars = 0;  // groups met (decides SCAN_HAS_PARENS / SCAN_IN_PAREN)
  bool is_inf;
  bool is_inf_internal = false;
  U32 is_par;         // the group the walk starts in, while it is the only one
  I64 stopmin = INF;  // offset of the first (*ACCEPT) reached
  std::vector<StudyFrame> frames;
  RegexClass *and_withp = nullptr;
  regnode *first_non_open;
  IV trie_maxbuf = 0;
  bool have_maxbuf = false;
  std::vector<U8> local_recursed;
  I32 local_close = 0;

  Walk(Study &s_, regnode *scan_, regnode *last_, ScanData *data_, I32 stop_paren_, std::vector<U8> *recursed_,
       I32 flags_, U32 depth_)
      : s(s_), st(s_.st), data(data_), sc(data_ ? data_->start_class : nullptr), scan(scan_), last(last_),
        stop_paren(stop_paren_), recursed(recursed_), flags(flags_), depth(depth_),
        is_inf((flags_ & STUDY_SUBSTR) && data_ && (data_->scan_flags & SCAN_UNBOUNDED)),
        is_par((scan_ && OP(scan_) == OPEN) ? ARG(scan_) : 0), first_non_open(scan_) {
    if (depth == 0)
      while (first_non_open && OP(first_non_open) == OPEN) first_non_open = regnext(first_non_open);
    if (!sc) flags &= ~STUDY_CLASS;
    if (!data) flags &= ~STUDY_SUBSTR;
  }

  void run();
  I32 finish(regnode **scanp, I32 *deltap);
  Step visit();
  void fold_empty_successors();

  void mark_unbounded() { is_inf = is_inf_internal = true; }
  void go_floating() { data->best_is_float = true; }
  void switch_to_or(const RegexClass *x);
  void prep_scratch(ScanData *scratch);
  void after_alternative(ScanData *scratch, I32 *min1);
  void finish_alternation(I32 min1, I32 max1, RegexClass *accum);
  void unknown_width();

  // The steps stay out of line: a nested part recurses through study(),
  // run() and the step that studies it, and with up to 2000 levels of
  // groups each of those frames has to stay small. The steps that recurse
  // keep the others' locals out of their frames the same way.
#define STEP [[gnu::noinline]]
  STEP Step alternation(U8 code);
  STEP void make_tries(regnode *startbranch);
  STEP Step enter_in_line(U8 op);
  STEP void literal();
  STEP void folded_literal(U8 op);
  STEP Step repeat(U8 op, U8 kind);
  STEP void repeat_body(regnode *oscan, regnode *next, I32 mincount, I32 maxcount, bool next_is_eval);
  STEP void to_curlyn(regnode *oscan);
  STEP bool to_curlym(regnode *oscan);
  STEP void repeat_substr(I32 mincount, I32 maxcount, I32 minnext, I32 deltanext, I32 pos_before);
  STEP void line_break();
  STEP void fold_char();
  STEP void one_char(U8 op, U8 kind);
  STEP void lookaround(U8 op);
  Step close_group();
  void end_like(U8 op);
  void gpos();
  STEP Step trie();
#undef STEP
};

void Walk::switch_to_or(const RegexClass *x) {
  if (!and_withp) and_withp = s.new_saved_class();
  *and_withp = *sc;
  *sc = *x;
  flags &= ~STUDY_CLASS_AND;
  flags |= STUDY_CLASS_OR;
  sc->flags |= ANYOF_EOS;
}

// A record for studying a part on its own (an alternative, a lookaround):
// no substring state, the current spread, and the shared loop counter and
// last-closed-group slot.
void Walk::prep_scratch(ScanData *scratch) {
  scratch->scan_flags = 0;
  scratch->whilem_count = data ? data->whilem_count : 0;
  scratch->close_ref = data ? data->close_ref : &local_close;
  scratch->pos_spread = sat(delta);
  scratch->start_class = nullptr;
}

// Carries back what one alternative's study found: groups, an (*ACCEPT)
// (after which no substring is required), code blocks, the loop counter.
void Walk::after_alternative(ScanData *scratch, I32 *min1) {
  if (scratch->scan_flags & (SCAN_HAS_PARENS | SCAN_IN_PAREN)) pars++;
  if (scratch->scan_flags & SCAN_SEEN_ACCEPT) {
    if (min + *min1 < stopmin) stopmin = min + *min1;
    flags &= ~STUDY_SUBSTR;
    if (data) data->scan_flags |= SCAN_SEEN_ACCEPT;
  }
  if (data) {
    if (scratch->scan_flags & SCAN_HAS_EVAL) data->scan_flags |= SCAN_HAS_EVAL;
    data->whilem_count = scratch->whilem_count;
  }
}

// An alternation as one node of width min1 to max1: its position advances,
// and the union of its ways' first characters (accum) joins the class. A
// way that may match nothing (min1 0) leaves the class open.
void Walk::finish_alternation(I32 min1, I32 max1, RegexClass *accum) {
  if (flags & STUDY_SUBSTR) {
    data->min_pos = sat((I64)data->min_pos + min1);
    data->pos_spread = sat((I64)data->pos_spread + max1 - min1);
    if (max1 != min1 || is_inf) go_floating();
  }
  min += min1;
  delta = sat(delta + max1 - min1);
  if (flags & STUDY_CLASS_OR) {
    Quon_reg_cl_or(st, sc, accum);
    if (min1) {
      Quon_reg_cl_and(sc, and_withp);
      flags &= ~STUDY_CLASS;
    }
  } else if (flags & STUDY_CLASS_AND) {
    if (min1) {
      Quon_reg_cl_and(sc, accum);
      flags &= ~STUDY_CLASS;
    } else {
      switch_to_or(accum);
    }
  }
}

// A node of unknown width (a back-reference, a call not studied, a test of
// code): after it no offset is exact and any character may come first.
void Walk::unknown_width() {
  if (flags & STUDY_SUBSTR) {
    s.commit(data, is_inf);
    go_floating();
  }
  mark_unbounded();
  if (flags & STUDY_CLASS_OR) Quon_reg_cl_anything(st, sc);
  flags &= ~STUDY_CLASS;
}

// Empty nodes after this one fold into its distance.
void Walk::fold_empty_successors() {
  const bool by_arg = reg_off_by_arg[OP(scan)] != 0;
  const I64 limit = by_arg ? INF : 65535;
  I64 off = by_arg ? (I64)ARG(scan) : (I64)NEXT_OFF(scan);
  regnode *n = regnext(scan);
  while (n) {
    I64 noff;
    if (REGNODE_KIND(OP(n)) == NOTHING && NEXT_OFF(n))
      noff = NEXT_OFF(n);
    else if (OP(n) == LONGJMP && ARG(n))
      noff = ARG(n);
    else
      break;
    if (off + noff >= limit) break;
    off += noff;
    n = regnext(n);
  }
  if (off) {
    if (by_arg)
      ARG_SET(scan, off);
    else
      NEXT_OFF(scan) = (U16)off;
  }
}

// BRANCH, BRANCHJ, IFTHEN: each way is studied on its own from the current
// state (a recursion with a scratch record), then the alternation counts
// as one node. A BRANCH not followed by another is a plain group and is
// stepped into.
Step Walk::alternation(U8 code) {
  regnode *next = regnext(scan);
  if (!((next && OP(next) == code) || code == IFTHEN)) {
    scan = scan + 1 + (code == BRANCHJ ? 1 : 0);
    return Step::Moved;
  }
  // The literal before the alternation is complete.
  if (flags & STUDY_SUBSTR) s.commit(data, is_inf);
  RegexClass accum;
  if (flags & STUDY_CLASS) Quon_reg_cl_init(st, &accum);
  I32 min1 = INF, max1 = 0, num = 0;
  regnode *const startbranch = scan;
  while (scan && OP(scan) == code) {
    num++;
    ScanData scratch;
    prep_scratch(&scratch);
    next = regnext(scan);
    scan = scan + 1 + (code == BRANCHJ || code == IFTHEN ? 1 : 0);
    I32 f = 0;
    RegexClass thiscl;
    if (flags & STUDY_CLASS) {
      Quon_reg_cl_init(st, &thiscl);
      scratch.start_class = &thiscl;
      f = STUDY_CLASS_AND;
    }
    if (flags & STUDY_WHILEM_VISITED) f |= STUDY_WHILEM_VISITED;
    I32 deltanext;
    const I32 minnext = s.study(&scan, &deltanext, next, &scratch, stop_paren, recursed, f, depth + 1);
    if (minnext < min1) min1 = minnext;
    const I32 mx = sat((I64)minnext + deltanext);
    if (mx > max1) max1 = mx;
    if (deltanext == INF) mark_unbounded();
    scan = next;
    after_alternative(&scratch, &min1);
    if (flags & STUDY_CLASS) Quon_reg_cl_or(st, &accum, &thiscl);
  }
  // A condition without an else may match nothing.
  if (code == IFTHEN && num < 2) min1 = 0;
  if (min1 == INF) min1 = 0;
  finish_alternation(min1, max1, &accum);
  if (OP(startbranch) == BRANCH && !st->extralen) make_tries(startbranch);
  return Step::Moved;
}

// Runs of literal ways of the alternation from startbranch to scan become
// tries. A trie made at the very start of the program asks for a second
// study (SCAN_RESTUDY): the start class and the substrings then come from
// the trie.
void Walk::make_tries(regnode *startbranch) {
  if (!have_maxbuf) {
    trie_maxbuf = Quon_reg_trie_maxbuf();
    have_maxbuf = true;
  }
  if (trie_maxbuf < 0) return;
  regnode *tail = scan;
  while (tail && OP(tail) == TAIL) {
    regnode *const t = regnext(tail);
    if (!t) break;
    tail = t;
  }
  regnode *first = nullptr, *lastb = nullptr;
  U8 optype = 0;
  U32 count = 0;
  const int tw = (int)(depth * 2 + 2);
  const regnode *const program = st->rxi->program;
  const U32 trace = s.trace;
  if (trace & TRACE_OPTIMISE)
    Quon_reg_trace("%*s%s%s\n", tw, "", "Looking for TRIE'able sequences. Tail node is: ",
                   Quon_reg_prop_text(st->rx_sv, tail));
  for (regnode *cur = startbranch; cur && cur != scan; cur = regnext(cur)) {
    regnode *const noper = cur + 1;
    if (trace & TRACE_OPTIMISE) {
      Quon_reg_trace("%*s- %s (%d)", tw, "", Quon_reg_prop_text(st->rx_sv, cur), (int)(cur - program));
      Quon_reg_trace(" -> %s", Quon_reg_prop_text(st->rx_sv, noper));
      if (regnext(noper)) Quon_reg_trace("\t=> %s\t", Quon_reg_prop_text(st->rx_sv, regnext(noper)));
      Quon_reg_trace("(First==%d,Last==%d,Cur==%d)\n", first ? (int)(first - program) : -1,
                     lastb ? (int)(lastb - program) : -1, (int)(cur - program));
    }
    // A way joins the run when it starts with a literal of the run's type
    // (or is empty); a run is [first, cur) with at least two ways.
    const bool qualifies =
        ((first && optype != NOTHING) ? OP(noper) == optype : REGNODE_KIND(OP(noper)) == EXACT) || OP(noper) == NOTHING;
    if (qualifies && count < 65535) {
      count++;
      if (!first || optype == NOTHING) {
        if (!first) first = cur;
        optype = OP(noper);
      } else {
        lastb = cur;
      }
    } else {
      if (lastb && (s.utf8 || optype == EXACT))
        Quon_reg_make_trie(st, startbranch, first, cur, tail, count, optype, depth + 1);
      if (REGNODE_KIND(OP(noper)) == EXACT) {
        count = 1;
        first = cur;
        optype = OP(noper);
      } else {
        count = 0;
        first = nullptr;
        optype = 0;
      }
      lastb = nullptr;
    }
  }
  if (trace & TRACE_OPTIMISE)
    Quon_reg_trace("%*s- %s (%d) <SCAN FINISHED>\n", tw, "", Quon_reg_prop_text(st->rx_sv, scan), (int)(scan - program));
  if (lastb && (s.utf8 || optype == EXACT)) {
    const U32 made = Quon_reg_make_trie(st, startbranch, first, scan, tail, count, optype, depth + 1);
    if (depth == 0 && made && ((made == MADE_EXACT_TRIE && first == startbranch) || first == first_non_open)) {
      flags |= SCAN_RESTUDY;
      if (first == startbranch && scan == tail) st->seen &= ~REG_TOP_LEVEL_BRANCHES;
    }
  }
}

// SUSPEND, GOSUB, GOSTART: the group's (or the called group's) nodes are
// studied in line, resuming after the node when they end. A call is
// entered once per walk chain (`recursed` marks the groups entered), so a
// recursion is seen as of unknown width.
Step Walk::enter_in_line(U8 op) {
  regnode *start = nullptr, *end = nullptr;
  I32 paren;
  bool enter = true;
  if (op == SUSPEND) {
    paren = stop_paren;
    start = scan + 2;
    end = regnext(scan);
  } else {
    if (op == GOSUB) {
      paren = (I32)ARG(scan);
      if (st->recurse && ARG2L(scan) >= 0 && ARG2L(scan) < st->recurse_count) st->recurse[ARG2L(scan)] = scan;
      if (paren >= 1 && st->open_parens && st->close_parens && paren < st->npar) {
        start = st->open_parens[paren - 1];
        end = st->close_parens[paren - 1];
      }
    } else {
      paren = 0;
      start = st->rxi->program + 1;
      end = st->opend;
    }
    if (!recursed) {
      local_recursed.assign(((size_t)st->npar >> 3) + 2, 0);
      recursed = &local_recursed;
    }
    const size_t bit = (size_t)paren + 1;
    if (!start || !end || bit / 8 >= recursed->size() || ((*recursed)[bit / 8] & (1U << (bit % 8)))) {
      enter = false;
    } else {
      (*recursed)[bit / 8] |= (U8)(1U << (bit % 8));
    }
  }
  if (!enter || !start) {
    unknown_width();
    scan = regnext(scan);
    return Step::Moved;
  }
  frames.push_back({regnext(scan), last, stop_paren});
  scan = start;
  stop_paren = paren;
  last = end;
  return Step::Moved;
}

// EXACT: the text extends the current literal at an exact width, and its
// first character settles the start class.
void Walk::literal() {
  const bool utf8 = s.utf8;
  const I32 l = utf8 ? (I32)Quon_utf8_length((const U8 *)STRING(scan), (const U8 *)STRING(scan) + STR_LEN(scan))
                     : STR_LEN(scan);
  STRLEN ul;
  const UV uc = !STR_LEN(scan) ? 0
                : utf8         ? S_reg_decode((const U8 *)STRING(scan), (const U8 *)STRING(scan) + STR_LEN(scan), &ul)
                               : (UV)(U8)*STRING(scan);
  min += l;
  if (flags & STUDY_SUBSTR) {
    if (data->found_end == -1) {
      data->found_start_min = data->min_pos;
      data->found_start_max = is_inf ? INF : sat((I64)data->min_pos + data->pos_spread);
    }
    data->last_found.text.append(STRING(scan), STR_LEN(scan));
    data->last_found.utf8 = utf8;
    data->found_end = sat((I64)data->min_pos + l);
    data->min_pos = sat((I64)data->min_pos + l);
    data->scan_flags &= ~(SCAN_BEFORE_EOL | SCAN_BEFORE_MEOL);
  }
  if (STR_LEN(scan)) {
    if (flags & STUDY_CLASS_AND) {
      // The class keeps the character only if it allowed it already.
      const bool compat = uc < 256 && ((sc->flags & (ANYOF_CLASS | ANYOF_LOCALE)) || ANYOF_BITMAP_TEST(sc, uc) ||
                                       ((sc->flags & ANYOF_FOLD) && ANYOF_BITMAP_TEST(sc, QN_fold[uc])));
      memset(sc->classflags, 0, sizeof sc->classflags);
      memset(sc->bitmap, 0, sizeof sc->bitmap);
      if (compat) ANYOF_BITMAP_SET(sc, uc);
      sc->flags &= ~ANYOF_EOS;
      if (uc < 256) sc->flags &= ~ANYOF_UNICODE_ALL;
    } else if (flags & STUDY_CLASS_OR) {
      if (uc < 256)
        ANYOF_BITMAP_SET(sc, uc);
      else
        sc->flags |= ANYOF_UNICODE_ALL;
      sc->flags &= ~ANYOF_EOS;
      Quon_reg_cl_and(sc, and_withp);
    }
    flags &= ~STUDY_CLASS;
  }
}

// EXACTF, EXACTFL: a folded literal is no required substring (the
// substring search is exact), and in a UTF-8 pattern its width varies.
void Walk::folded_literal(U8 op) {
  const bool utf8 = s.utf8;
  if (flags & STUDY_SUBSTR) s.commit(data, is_inf);
  const I32 l = utf8 ? (I32)Quon_utf8_length((const U8 *)STRING(scan), (const U8 *)STRING(scan) + STR_LEN(scan))
                     : STR_LEN(scan);
  STRLEN ul;
  const UV uc = !STR_LEN(scan) ? 0
                : utf8         ? S_reg_decode((const U8 *)STRING(scan), (const U8 *)STRING(scan) + STR_LEN(scan), &ul)
                               : (UV)(U8)*STRING(scan);
  // Caseless UTF-8 text matches by full folds: one subject character
  // can cover up to three of its characters (U+00DF for "ss"), and
  // one of its characters up to three subject characters.
  const bool multi = utf8 && op == EXACTF;
  const I32 lo = multi ? (l + 2) / 3 : l;
  const I32 spread = multi ? sat(3 * (I64)l) - lo : 0;
  min += lo;
  delta = sat(delta + spread);
  if (flags & STUDY_SUBSTR) {
    data->min_pos = sat((I64)data->min_pos + lo);
    if (spread) {
      data->pos_spread = sat((I64)data->pos_spread + spread);
      go_floating();
    }
  }
  if (STR_LEN(scan)) {
    if (flags & STUDY_CLASS_AND) {
      const bool compat = uc < 256 && ((sc->flags & (ANYOF_CLASS | ANYOF_LOCALE)) || ANYOF_BITMAP_TEST(sc, uc) ||
                                       ANYOF_BITMAP_TEST(sc, QN_fold[uc]));
      memset(sc->classflags, 0, sizeof sc->classflags);
      memset(sc->bitmap, 0, sizeof sc->bitmap);
      if (compat) {
        ANYOF_BITMAP_SET(sc, uc);
        sc->flags &= ~ANYOF_EOS;
        sc->flags |= ANYOF_FOLD;
        if (op == EXACTFL) sc->flags |= ANYOF_LOCALE;
      }
    } else if (flags & STUDY_CLASS_OR) {
      if (sc->flags & ANYOF_FOLD) {
        if (uc < 256) ANYOF_BITMAP_SET(sc, uc);
        sc->flags &= ~ANYOF_EOS;
      }
      Quon_reg_cl_and(sc, and_withp);
    }
    flags &= ~STUDY_CLASS;
  }
}

// The quantifiers and the other nodes of varying width (QN_varies). A
// WHILEM ends the walk of a CURLYX body. STAR and PLUS are studied as
// repeats only when a class or a literal is wanted from them; otherwise
// PLUS adds its one character and both leave the width unbounded.
Step Walk::repeat(U8 op, U8 kind) {
  I32 mincount = 0, maxcount = 0;
  regnode *next = nullptr;
  regnode *const oscan = scan;
  bool next_is_eval = false;
  bool do_repeat = false, cleanup_only = false;
  if (kind == WHILEM) {
    scan = scan + 1;
    return Step::Finish;
  } else if (kind == PLUS || kind == STAR) {
    if (kind == PLUS && (flags & (STUDY_SUBSTR | STUDY_CLASS)) && (OP(scan + 1) == EXACT || (flags & STUDY_CLASS))) {
      mincount = 1;
      maxcount = REG_INFTY;
      do_repeat = true;
    } else if (kind == STAR && (flags & STUDY_CLASS)) {
      mincount = 0;
      maxcount = REG_INFTY;
      do_repeat = true;
    } else {
      if (kind == PLUS) {
        if (flags & STUDY_SUBSTR) data->min_pos = sat((I64)data->min_pos + 1);
        min += 1;
      }
      mark_unbounded();
      scan = regnext(scan);
      if (flags & STUDY_SUBSTR) {
        s.commit(data, is_inf);
        go_floating();
      }
      cleanup_only = true;
    }
    if (!cleanup_only) {
      next = regnext(oscan);
      scan = oscan + 1;
    }
  } else if (kind == CURLY) {
    // A loop over the group being studied in line runs once here.
    if (stop_paren > 0 && (op == CURLYN || op == CURLYM) && FLAGS(scan) == stop_paren) {
      mincount = maxcount = 1;
    } else {
      mincount = ARG1(scan);
      maxcount = ARG2(scan);
    }
    next = regnext(scan);
    if (op == CURLYX) {
      // The group closed last before the loop, for the matcher's cache.
      const I32 lp = data ? *data->close_ref : 0;
      scan->flags = (U8)(lp <= 255 ? (lp < 0 ? 0 : lp) : 255);
    }
    scan = scan + 2;
    next_is_eval = OP(scan) == EVAL;
    do_repeat = true;
  } else {
    // REF kinds, CLUMP, BACK.
    unknown_width();
    if (op == CLUMP) min += 1;
  }
  if (do_repeat) repeat_body(oscan, next, mincount, maxcount, next_is_eval);
  if (do_repeat || cleanup_only) {
    if (OP(oscan) != CURLYX) {
      regnode *n2;
      while ((n2 = regnext(oscan)) && REGNODE_KIND(OP(n2)) == NOTHING && NEXT_OFF(n2) &&
             (U32)NEXT_OFF(oscan) + NEXT_OFF(n2) <= 0xFFFF)
        NEXT_OFF(oscan) += NEXT_OFF(n2);
    }
    return Step::Moved;
  }
  return Step::Next;
}

// The body of a repeat (from scan; `next` follows the loop) studied once,
// then scaled by the counts: width min + mincount * minnext, spread up to
// maxcount bodies. An optional body (mincount 0) is studied without the
// substring search, and its class only widens the start class.
void Walk::repeat_body(regnode *oscan, regnode *next, I32 mincount, I32 maxcount, bool next_is_eval) {
  I32 pos_before = 0, fl = 0;
  if (flags & STUDY_SUBSTR) {
    if (mincount == 0) s.commit(data, is_inf);
    pos_before = data->min_pos;
  }
  if (data) {
    fl = data->scan_flags;
    data->scan_flags &= ~(SCAN_HAS_PARENS | SCAN_IN_PAREN | SCAN_HAS_EVAL);
    if (is_inf) data->scan_flags |= SCAN_UNBOUNDED;
  }
  I32 f = flags;
  RegexClass thiscl;
  if (flags & STUDY_CLASS) {
    Quon_reg_cl_init(st, &thiscl);
    data->start_class = &thiscl;
    f |= STUDY_CLASS_AND;
    f &= ~STUDY_CLASS_OR;
  }
  // The loop cache is for unbounded loops and counts n to n + 1 only.
  if (mincount != maxcount - 1 && maxcount != REG_INFTY) f &= ~STUDY_WHILEM_VISITED;
  I32 deltanext;
  const I32 minnext =
      s.study(&scan, &deltanext, last, data, stop_paren, recursed, mincount == 0 ? (f & ~STUDY_SUBSTR) : f, depth + 1);
  if (flags & STUDY_CLASS) data->start_class = sc;
  if (mincount == 0 || minnext == 0) {
    if (flags & STUDY_CLASS_OR) {
      Quon_reg_cl_or(st, sc, &thiscl);
    } else if (flags & STUDY_CLASS_AND) {
      switch_to_or(&thiscl);
    }
  } else {
    if (flags & STUDY_CLASS_OR) {
      Quon_reg_cl_or(st, sc, &thiscl);
      Quon_reg_cl_and(sc, and_withp);
    } else if (flags & STUDY_CLASS_AND) {
      Quon_reg_cl_and(sc, &thiscl);
    }
    flags &= ~STUDY_CLASS;
  }
  if (!scan) scan = next;
  if ((next_is_eval || !(mincount == 0 && maxcount == 1)) && minnext == 0 && deltanext == 0 && data &&
      !(data->scan_flags & (SCAN_HAS_PARENS | SCAN_IN_PAREN)) && maxcount <= REG_INFTY / 3 && !s.quiet)
    Quon_reg_warn_marked(st, "Quantifier unexpected on zero-length expression");

  min = sat(min + (I64)minnext * mincount);
  is_inf_internal |= (maxcount == REG_INFTY && (I64)minnext + deltanext > 0) || deltanext == INF;
  is_inf |= is_inf_internal;
  delta = sat(delta + ((I64)minnext + deltanext) * maxcount - (I64)minnext * mincount);

  // A general loop over a fixed-width body can take a cheaper form.
  bool made_curlym = false;
  if (OP(oscan) == CURLYX && data && !st->extralen && (data->scan_flags & SCAN_IN_PAREN) &&
      !(data->scan_flags & SCAN_HAS_EVAL) && deltanext == 0 && minnext == 1)
    to_curlyn(oscan);
  if (OP(oscan) == CURLYX && data && !st->extralen && !(data->scan_flags & (SCAN_HAS_PARENS | SCAN_HAS_EVAL)) &&
      deltanext == 0 && minnext != 0)
    made_curlym = to_curlym(oscan);
  // An unbounded CURLYX left as it is gets one of the 15 cache slots of
  // the match (the WHILEM's flags: slot, and the count of loops before).
  if (!made_curlym && OP(oscan) == CURLYX && (flags & STUDY_WHILEM_VISITED) && maxcount == REG_INFTY && data &&
      ++data->whilem_count < 16) {
    regnode *nw = oscan + NEXT_OFF(oscan);
    if (OP(nw - 1) == NOTHING) nw += ARG(nw);
    (nw - 1)->flags = (U8)(data->whilem_count | (st->whilem_seen << 4));
  }
  if (data && (fl & (SCAN_HAS_PARENS | SCAN_IN_PAREN))) pars++;
  if (flags & STUDY_SUBSTR) repeat_substr(mincount, maxcount, minnext, deltanext, pos_before);
  if (data && (fl & SCAN_HAS_EVAL)) data->scan_flags |= SCAN_HAS_EVAL;
}

// One character in one group, repeated: CURLYN, which sets the group
// itself. The group's OPEN becomes NOTHING and the loop stands for it.
void Walk::to_curlyn(regnode *oscan) {
  regnode *const open = oscan + 2;
  regnode *const x = regnext(open);
  regnode *const close = regnext(x);
  if (OP(open) == OPEN && x && (is_simple(OP(x)) || (REGNODE_KIND(OP(x)) == EXACT && STR_LEN(x) == 1)) && close &&
      OP(close) == CLOSE && ARG(close) <= 255 && ARG(close) == ARG(open)) {
    if (st->open_parens && ARG(open) >= 1) {
      st->open_parens[ARG(open) - 1] = oscan;
      st->close_parens[ARG(open) - 1] = close + 2;
    }
    oscan->flags = (U8)ARG(close);
    OP(oscan) = CURLYN;
    OP(open) = NOTHING;
#ifdef QUON_RE_TRACING
    // Dumps step over the former group's words.
    OP(open + 1) = OPTIMIZED;
    NEXT_OFF(open + 1) = 0;
    OP(close) = OPTIMIZED;
    NEXT_OFF(close) = 0;
    OP(close + 1) = OPTIMIZED;
    NEXT_OFF(close + 1) = 0;
    NEXT_OFF(x) = 0;
#endif
  }
}

// A fixed-length body without inner groups (or one group around it all):
// CURLYM, whose body ends in SUCCEED. True when the loop was rewritten.
bool Walk::to_curlym(regnode *oscan) {
  regnode *nxt = oscan + 2;
  regnode *nxt2;
  while ((nxt2 = regnext(nxt)) && OP(nxt2) != WHILEM) nxt = nxt2;
  if (!nxt2) return false;
  const bool in_paren = (data->scan_flags & SCAN_IN_PAREN) != 0;
  regnode *const open = oscan + 2;
  if (in_paren && (OP(nxt) != CLOSE || OP(open) != OPEN || ARG(nxt) > 255)) Quon_reg_fail(st, "Panic opt close");
  OP(oscan) = CURLYM;
  OP(nxt2) = SUCCEED;
  if (in_paren) {
    oscan->flags = (U8)ARG(nxt);
    if (st->open_parens && ARG(open) >= 1) {
      st->open_parens[ARG(open) - 1] = oscan;
      st->close_parens[ARG(open) - 1] = nxt2 + 1;
    }
    OP(open) = OPTIMIZED;
    OP(nxt) = OPTIMIZED;
#ifdef QUON_RE_TRACING
    OP(open + 1) = OPTIMIZED;
    NEXT_OFF(open + 1) = 0;
    OP(nxt + 1) = OPTIMIZED;
    NEXT_OFF(nxt + 1) = 0;
#endif
    // The body without its group marks is studied again for its own
    // rewrites.
    regnode *body = open;
    I32 dn;
    s.study(&body, &dn, nxt, nullptr, stop_paren, recursed, 0, depth + 1);
  } else {
    oscan->flags = 0;
  }
  return true;
}

// The substring record after a repeat. A literal ending the body stays the
// current literal when the body must run (mincount > 0): repeated in full
// when the count is fixed and small, otherwise only its last copy, whose
// offset then moves by the other copies. A count range ends the literal.
void Walk::repeat_substr(I32 mincount, I32 maxcount, I32 minnext, I32 deltanext, I32 pos_before) {
  const bool utf8 = s.utf8;
  bool have_last = false;
  Lit last_str;
  const I32 counted = mincount != 0;
  if (data->found_end > 0 && mincount != 0) {
    const I32 b = pos_before >= data->found_start_min ? pos_before : data->found_start_min;
    const std::string &str = data->last_found.text;
    I32 oldc = b - data->found_start_min;
    size_t old = (size_t)oldc;
    if (utf8) {
      old = 0;
      for (I32 k = 0; k < oldc && old < str.size(); k++) old += S_reg_utf8skip((U8)str[old]);
    }
    if (old > str.size()) old = str.size();
    last_str.text = str.substr(old);
    last_str.utf8 = utf8;
    have_last = true;
    const size_t l = last_str.text.size();
    if (deltanext == 0 && pos_before == b) {
      // A literal repeated a fixed number of times grows, up to
      // a sane size; beyond it only its last copy is required.
      if (mincount > 1 && l && (U64)mincount * l <= 4096) {
        std::string rep;
        for (I32 k = 0; k < mincount; k++) rep += last_str.text;
        last_str.text = rep;
        data->last_found.text.resize(data->last_found.text.size() - l);
        data->last_found.text += last_str.text;
        data->found_end = sat(data->found_end + (I64)last_str.chars() / mincount * (mincount - 1));
      } else if (mincount > 1) {
        data->found_start_min = sat(data->found_start_min + (I64)minnext * (mincount - 1));
        data->found_start_max =
            data->found_start_max == INF ? INF : sat(data->found_start_max + (I64)minnext * (mincount - 1));
      }
    } else {
      data->found_start_min = sat(data->found_start_min + (I64)minnext * (mincount - 1));
      data->found_start_max =
          is_inf ? INF : sat(data->found_start_max + (I64)(maxcount - 1) * ((I64)minnext + data->pos_spread));
    }
  }
  data->min_pos = sat(data->min_pos + (I64)minnext * (mincount - counted));
  data->pos_spread = sat(data->pos_spread + ((I64)minnext + deltanext) * maxcount - (I64)counted * deltanext -
                         (I64)minnext * mincount);
  if (mincount != maxcount) {
    s.commit(data, is_inf);
    if (mincount && have_last) {
      data->last_found = last_str;
      data->found_end = data->min_pos;
      const I32 lc = last_str.chars();
      data->found_start_min = data->min_pos - lc;
      data->found_start_max = is_inf ? INF : sat((I64)data->min_pos + data->pos_spread - lc);
    }
    go_floating();
  }
}

// LNBREAK: one or two characters ("\r\n"), the first a vertical space.
void Walk::line_break() {
  if (flags & STUDY_CLASS) {
    sc->flags &= ~ANYOF_EOS;
    if (flags & STUDY_CLASS_AND) {
      cl_keep_only(sc, is_vert, true);
    } else {
      cl_add(sc, is_vert, true);
      Quon_reg_cl_and(sc, and_withp);
    }
    flags &= ~STUDY_CLASS;
  }
  min += 1;
  delta = sat(delta + 1);
  if (flags & STUDY_SUBSTR) {
    s.commit(data, is_inf);
    data->min_pos = sat((I64)data->min_pos + 1);
    data->pos_spread = sat((I64)data->pos_spread + 1);
    go_floating();
  }
}

// FOLDCHAR: a character with a multi-character fold, matching one to
// three subject characters (two for U+00DF); no class is taken from it.
void Walk::fold_char() {
  const I32 d = ARG(scan) == 0xDF ? 1 : 2;
  flags &= ~STUDY_CLASS;
  min += 1;
  delta = sat(delta + d);
  if (flags & STUDY_SUBSTR) {
    s.commit(data, is_inf);
    data->min_pos = sat((I64)data->min_pos + 1);
    data->pos_spread = sat((I64)data->pos_spread + d);
    go_floating();
  }
}

// A simple node: one character, from the node's own set, which settles the
// start class. A locale class can only be recorded as a class bit (its
// members are known at match time), and narrows nothing.
void Walk::one_char(U8 op, U8 kind) {
  if (flags & STUDY_SUBSTR) {
    s.commit(data, is_inf);
    data->min_pos = sat((I64)data->min_pos + 1);
  }
  min += 1;
  if (!(flags & STUDY_CLASS)) return;
  const bool is_and = (flags & STUDY_CLASS_AND) != 0;
  const bool loc = (sc->flags & ANYOF_LOCALE) != 0;
  sc->flags &= ~ANYOF_EOS;
  switch (kind) {
    case REG_ANY:
      if (op == SANY) {
        if (!is_and) Quon_reg_cl_anything(st, sc);
      } else if (is_and) {
        ANYOF_BITMAP_CLEAR(sc, '\n');
      } else {
        const bool v = ANYOF_BITMAP_TEST(sc, '\n') || (sc->flags & ANYOF_CLASS);
        Quon_reg_cl_anything(st, sc);
        if (!v) ANYOF_BITMAP_CLEAR(sc, '\n');
      }
      break;
    case ANYOF:
      if (is_and)
        Quon_reg_cl_and(sc, (const RegexClass *)scan);
      else
        Quon_reg_cl_or(st, sc, (const RegexClass *)scan);
      break;
    case ALNUM:
    case NALNUM:
    case SPACE:
    case NSPACE: {
      bool (*pred)(U8) = (kind == ALNUM || kind == NALNUM) ? is_word : is_space;
      const bool neg = kind == NALNUM || kind == NSPACE;
      const int cls = kind == ALNUM ? ANYOF_ALNUM : kind == NALNUM ? ANYOF_NALNUM : kind == SPACE ? ANYOF_SPACE : ANYOF_NSPACE;
      if (is_and) {
        if (!loc) {
          ANYOF_CLASSBITS(sc)[(cls ^ 1) >> 3] &= (U8) ~(1U << ((cls ^ 1) & 7));
          cl_keep_only(sc, pred, !neg);
        }
      } else if (loc) {
        ANYOF_CLASS_SET(sc, cls);
      } else {
        cl_add(sc, pred, !neg);
      }
      break;
    }
    case DIGIT:
    case NDIGIT: {
      const bool neg = kind == NDIGIT;
      const int cls = neg ? ANYOF_NDIGIT : ANYOF_DIGIT;
      if (is_and) {
        ANYOF_CLASSBITS(sc)[(cls ^ 1) >> 3] &= (U8) ~(1U << ((cls ^ 1) & 7));
        cl_keep_only(sc, is_digit, !neg);
      } else if (loc) {
        ANYOF_CLASS_SET(sc, cls);
      } else {
        cl_add(sc, is_digit, !neg);
      }
      break;
    }
    case VERTWS:
    case NVERTWS:
      if (is_and)
        cl_keep_only(sc, is_vert, kind == VERTWS);
      else
        cl_add(sc, is_vert, kind == VERTWS);
      break;
    case HORIZWS:
    case NHORIZWS:
      if (is_and)
        cl_keep_only(sc, is_horiz, kind == HORIZWS);
      else
        cl_add(sc, is_horiz, kind == HORIZWS);
      break;
    default:
      if (!is_and) Quon_reg_cl_anything(st, sc);
      break;
  }
  if (!is_and) Quon_reg_cl_and(sc, and_withp);
  flags &= ~STUDY_CLASS;
}

// IFMATCH, UNLESSM: zero width. The body is studied for its rewrites and
// a lookbehind's length (scan->flags: it must be fixed, at most 255); a
// positive lookahead's first characters also narrow the start class.
void Walk::lookaround(U8 op) {
  ScanData scratch;
  prep_scratch(&scratch);
  I32 f = 0;
  RegexClass inner;
  if ((flags & STUDY_CLASS) && op == IFMATCH && !scan->flags) {
    Quon_reg_cl_init(st, &inner);
    scratch.start_class = &inner;
    f = STUDY_CLASS_AND;
  }
  if (flags & STUDY_WHILEM_VISITED) f |= STUDY_WHILEM_VISITED;
  regnode *body = scan + 2;
  I32 deltanext;
  const I32 minnext = s.study(&body, &deltanext, last, &scratch, stop_paren, recursed, f, depth + 1);
  if (scan->flags) {
    if (deltanext) Quon_reg_fail(st, "Variable length lookbehind not implemented");
    if (minnext > 255) {
      I32 len = (I32)(st->end - st->precomp);
      const char *ellipsis = "";
      if (len > 127) {
        len = 117;
        ellipsis = "...";
      }
      Quon_croak("Lookbehind longer than %lu not implemented in regex m/%.*s%s/", 255UL, (int)len, st->precomp,
                 ellipsis);
    }
    scan->flags = (U8)minnext;
  }
  if (data) {
    if (scratch.scan_flags & (SCAN_HAS_PARENS | SCAN_IN_PAREN)) pars++;
    if (scratch.scan_flags & SCAN_HAS_EVAL) data->scan_flags |= SCAN_HAS_EVAL;
    data->whilem_count = scratch.whilem_count;
  }
  if (f & STUDY_CLASS_AND) {
    if (flags & STUDY_CLASS_OR) {
      Quon_reg_cl_init(st, sc);
    } else {
      const bool was_eos = (sc->flags & ANYOF_EOS) != 0;
      Quon_reg_cl_and(sc, &inner);
      if (was_eos) sc->flags |= ANYOF_EOS;
    }
  }
}

// CLOSE: the end of the group studied in line ends the run. The walk
// stays "in one group" only while that group's CLOSE is its last node.
Step Walk::close_group() {
  if ((I32)ARG(scan) == stop_paren) return Step::EndRun;
  regnode *const nx = regnext(scan);
  if (ARG(scan) == is_par && nx && OP(nx) != WHILEM && nx < last) is_par = 0;
  if (data) *data->close_ref = (I32)ARG(scan);
  return Step::Next;
}

// END-like nodes (OPFAIL, ACCEPT): nothing after them is required; an
// (*ACCEPT) can end the match here, so the minimum is at most min.
void Walk::end_like(U8 op) {
  if (flags & STUDY_SUBSTR) {
    s.commit(data, is_inf);
    flags &= ~STUDY_SUBSTR;
  }
  if (op == ACCEPT && data) {
    data->scan_flags |= SCAN_SEEN_ACCEPT;
    if (min < stopmin) stopmin = min;
  }
}

// \G: anchored when it stands at an exact offset from the start, which
// is then how far before pos() a match starts; floating otherwise.
void Walk::gpos() {
  struct regexp *const r = st->rx;
  if (!(r->extflags & RXf_GPOS_FLOAT) && !delta && !is_inf && !(data && data->pos_spread)) {
    if ((flags & STUDY_SUBSTR) && !(r->extflags & RXf_ANCH)) r->extflags |= RXf_ANCH_GPOS;
    if ((I64)r->gpos_offset < min) r->gpos_offset = (U32)min;
  } else {
    r->extflags |= RXf_GPOS_FLOAT;
    r->gpos_offset = 0;
  }
}

// A trie (made by the first study) counts as an alternation of its words,
// each followed by its continuation when the trie jumps.
Step Walk::trie() {
  regnode *const trie_node = scan;
  regnode *const tail = regnext(scan);
  const TrieData *const trie = (const TrieData *)st->rxi->data->data[ARG(scan)];
  if (flags & STUDY_SUBSTR) s.commit(data, is_inf);
  RegexClass accum;
  if (flags & STUDY_CLASS) Quon_reg_cl_init(st, &accum);
  I32 min1, max1;
  // Folded words are counted in folded characters (see folded_literal).
  const bool folded = trie_node->flags == EXACTF;
  const I32 wmin = folded ? (I32)((trie->min_chars + 2) / 3) : (I32)trie->min_chars;
  const I32 wmax = folded ? sat(3 * (I64)trie->max_chars) : (I32)trie->max_chars;
  if (!trie->word_jumps) {
    min1 = wmin;
    max1 = wmax;
    if (flags & STUDY_CLASS) Quon_reg_cl_anything(st, &accum);
  } else {
    min1 = INF;
    max1 = 0;
    regnode *nextbranch = nullptr;
    for (U32 w = 1; w <= trie->word_count; w++) {
      ScanData scratch;
      prep_scratch(&scratch);
      I32 f = 0;
      RegexClass thiscl;
      if (flags & STUDY_CLASS) {
        Quon_reg_cl_init(st, &thiscl);
        scratch.start_class = &thiscl;
        f = STUDY_CLASS_AND;
      }
      if (flags & STUDY_WHILEM_VISITED) f |= STUDY_WHILEM_VISITED;
      I32 minnext = 0, deltanext = 0;
      if (trie->word_jumps[w]) {
        if (!nextbranch) nextbranch = trie_node + trie->word_jumps[0];
        regnode *cont = trie_node + trie->word_jumps[w];
        minnext = s.study(&cont, &deltanext, nextbranch, &scratch, stop_paren, recursed, f, depth + 1);
      }
      if (nextbranch && REGNODE_KIND(OP(nextbranch)) == BRANCH) nextbranch = regnext(nextbranch);
      const I32 lo = sat((I64)minnext + wmin);
      if (lo < min1) min1 = lo;
      const I32 hi = sat((I64)minnext + deltanext + wmax);
      if (hi > max1) max1 = hi;
      if (deltanext == INF) mark_unbounded();
      after_alternative(&scratch, &min1);
      if (flags & STUDY_CLASS) Quon_reg_cl_or(st, &accum, &thiscl);
    }
    if (min1 == INF) min1 = 0;
  }
  finish_alternation(min1, max1, &accum);
  scan = tail;
  return Step::Moved;
}

// One node: EXACT nodes first absorb the literals after them, and every
// node but CURLYX the empty nodes after it; then its family's step.
Step Walk::visit() {
  const U8 op0 = OP(scan);
  if (op0 >= REG_NODE_COUNT) Quon_croak("panic: corrupted regexp opcode %d", (int)op0);
  s.study_data("Peep:", data, depth, is_inf);
  s.peep("Peep", scan, depth);
  if (REGNODE_KIND(op0) == EXACT) s.join_exact(scan, &min, depth + 1);
  if (OP(scan) != CURLYX) fold_empty_successors();

  const U8 op = OP(scan);
  const U8 kind = REGNODE_KIND(op);
  if (op == BRANCH || op == BRANCHJ || op == IFTHEN) return alternation(op);
  if (op == SUSPEND || op == GOSUB || op == GOSTART) return enter_in_line(op);
  if (op == EXACT) {
    literal();
  } else if (kind == EXACT) {
    folded_literal(op);
  } else if (is_varies(op)) {
    return repeat(op, kind);
  } else if (op == LNBREAK) {
    line_break();
  } else if (op == FOLDCHAR) {
    fold_char();
  } else if (is_simple(op)) {
    one_char(op, kind);
  } else if (kind == EOL && (flags & STUDY_SUBSTR)) {
    // The current literal may be checked against the subject's end.
    data->scan_flags |= op == MEOL ? SCAN_BEFORE_MEOL : SCAN_BEFORE_EOL;
  } else if ((op == IFMATCH || op == UNLESSM) && (scan->flags || data || (flags & STUDY_CLASS))) {
    lookaround(op);
  } else if (op == OPEN) {
    if ((I32)ARG(scan) != stop_paren) pars++;
  } else if (op == CLOSE) {
    return close_group();
  } else if (op == EVAL) {
    if (data) data->scan_flags |= SCAN_HAS_EVAL;
  } else if (kind == ENDLIKE) {
    end_like(op);
  } else if (op == LOGICAL && scan->flags == 2) {
    // A condition on code: its width is unknown.
    unknown_width();
  } else if (op == GPOS) {
    gpos();
  } else if (kind == TRIE) {
    return trie();
  }
  // Every other node has zero width.
  return Step::Next;
}

void Walk::run() {
  for (;;) {
    while (scan && OP(scan) != END && scan < last) {
      const Step step = visit();
      if (step == Step::Finish) return;
      if (step == Step::EndRun) break;
      if (step == Step::Next) scan = regnext(scan);
    }
    if (frames.empty()) return;
    // The end of a group studied in line: back after its node.
    const StudyFrame fr = frames.back();
    frames.pop_back();
    last = fr.end_node;
    scan = fr.resume_node;
    stop_paren = fr.stop_paren;
  }
}

// The walk's results: *scanp where it stopped, *deltap, and the group and
// loop facts for the caller's record.
I32 Walk::finish(regnode **scanp, I32 *deltap) {
  s.study_data("pre-fin:", data, depth, is_inf);
  *scanp = scan;
  *deltap = is_inf_internal ? INF : sat(delta);
  if ((flags & STUDY_SUBSTR) && is_inf) data->pos_spread = INF - data->min_pos;
  if (is_par > 255) is_par = 0;
  if (is_par && pars == 1 && data) {
    data->scan_flags |= SCAN_IN_PAREN;
    data->scan_flags &= ~SCAN_HAS_PARENS;
  } else if (pars && data) {
    data->scan_flags |= SCAN_HAS_PARENS;
    data->scan_flags &= ~SCAN_IN_PAREN;
  }
  if (flags & STUDY_CLASS_OR) Quon_reg_cl_and(sc, and_withp);
  if ((flags & SCAN_RESTUDY) && data) data->scan_flags |= SCAN_RESTUDY;
  s.study_data("post-fin:", data, depth, is_inf);
  I64 res = min < stopmin ? min : stopmin;
  if (res < 0) res = 0;
  return sat(res);
}

I32 Study::study(regnode **scanp, I32 *deltap, regnode *last, ScanData *data, I32 stop_paren,
                 std::vector<U8> *recursed, I32 flags, U32 depth) {
  Walk w(*this, *scanp, last, data, stop_paren, recursed, flags, depth);
  w.run();
  return w.finish(scanp, deltap);
}

}  // namespace

// ---- The optimisation block of the compiler ----

static SV *S_lit_value(const Lit &l) {
  SV *const sv = Quon_newSVpvn(l.text.data(), l.text.size());
  if (l.utf8) SvFLAGS(sv) |= SVf_UTF8;
  return sv;
}

// Copies `bytes` bytes of a class (or trie) node into a new 'f' slot.
static RegexClass *S_install_class(RExC_state_t *st, const void *cl, size_t bytes = sizeof(RegexClass)) {
  const U32 n = Quon_reg_add_data(st, 1, "f");
  RegexClass *copy;
  Newxz(copy, 1, RegexClass);
  memcpy((void *)copy, cl, bytes < sizeof(RegexClass) ? bytes : sizeof(RegexClass));
  st->rxi->data->data[n] = copy;
  return copy;
}

void Quon_reg_study(RExC_state_t *st, REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  RegexPrivate *const ri = RXi_GET(rx);
  std::deque<RegexClass> saved_classes;
  // Every GOSUB is entered in the recursion table, studied or not.
  for (regnode *p = ri->program + 1; p < st->emit && OP(p) != END;) {
    const U8 op = OP(p);
    if (op == GOSUB && st->recurse && ARG2L(p) >= 0 && ARG2L(p) < st->recurse_count) st->recurse[ARG2L(p)] = p;
    if (REGNODE_KIND(op) == EXACT)
      p += NODE_SZ_STR(p);
    else if (op == ANYOF)
      p += (ANYOF_FLAGS(p) & ANYOF_LARGE) ? ANYOF_CLASS_SKIP + 1 : ANYOF_SKIP + 1;
    else
      p += 1 + (op < REG_NODE_COUNT ? regarglen[op] : 0);
  }
  Study study{st, st->utf8 != 0, &saved_classes};
  const RExC_state_t copy = *st;
  bool restudied = false;
  regnode *const scan0 = ri->program + 1;
  I32 minlen = 0;

again:
  // The saved classes are referenced only during one study call.
  saved_classes.clear();
  r->minlen = 0;
  minlen = 0;
  memset(r->substrs, 0, sizeof *r->substrs);
  if (restudied) {
    const U32 top = st->seen & REG_TOP_LEVEL_BRANCHES;
    *st = copy;
    st->seen = (st->seen & ~REG_TOP_LEVEL_BRANCHES) | top;
  }
  r->extflags = st->flags;
  if (st->utf8) SvFLAGS(rx) |= SVf_UTF8;
  ri->regstclass = nullptr;
  if (st->naughty >= 10) r->intflags |= INTF_NAUGHTY;
  ScanData data;
  I32 close_local = 0;
  I32 delta;
  RegexClass ch_class;
  regnode *const last = scan0 + st->size;

  if (!(st->seen & REG_TOP_LEVEL_BRANCHES)) {
    // Past the nodes that do not change what the first character can be
    // (group opens, a lone branch, positive lookaheads, mandatory loops),
    // to the node that decides the start class or an anchor.
    bool sawplus = false, sawopen = false;
    regnode *first = scan0;
    regnode *first_next = regnext(first);
    while (first && ((OP(first) == OPEN && (sawopen = true)) || (OP(first) == BRANCH && first_next && OP(first_next) != BRANCH) ||
                     (OP(first) == IFMATCH && !first->flags) || OP(first) == PLUS || OP(first) == MINMOD ||
                     (REGNODE_KIND(OP(first)) == CURLY && ARG1(first) > 0) ||
                     (OP(first) == NOTHING && first_next && REGNODE_KIND(OP(first_next)) != END))) {
      if (OP(first) == PLUS) {
        sawplus = true;
        first = first + 1;
      } else {
        first = first + 1 + regarglen[OP(first)];
      }
      first_next = regnext(first);
    }
    for (;;) {
      const U8 op = OP(first);
      const U8 kind = REGNODE_KIND(op);
      if (kind == EXACT) {
        if (op != EXACT) ri->regstclass = first;
      } else if (kind == TRIE && op != AHOCORASICK && op != AHOCORASICKC &&
                 ((const TrieData *)ri->data->data[ARG(first)])->min_chars > 0) {
        RegexClass *const acnode = S_install_class(st, first, (op == TRIEC ? 10 : 2) * sizeof(regnode));
        acnode->type = (U8)(op + 2);
        Quon_reg_make_trie_failtable(st, first, (regnode *)acnode, 0);
        ri->regstclass = (regnode *)acnode;
      } else if (is_simple(op) || kind == BOUND || kind == NBOUND) {
        ri->regstclass = first;
      } else if (kind == BOL) {
        r->extflags |= op == MBOL ? RXf_ANCH_MBOL : op == SBOL ? RXf_ANCH_SBOL : RXf_ANCH_BOL;
        first = first + 1;
        continue;
      } else if (op == GPOS) {
        r->extflags |= RXf_ANCH_GPOS;
        first = first + 1;
        continue;
      } else if (op == STAR && REGNODE_KIND(OP(first + 1)) == REG_ANY && (!sawopen || !st->sawback) &&
                 !(r->extflags & RXf_ANCH) && !(st->seen & REG_SEEN_EVAL)) {
        r->extflags |= OP(first + 1) == REG_ANY ? RXf_ANCH_MBOL : RXf_ANCH_SBOL;
        r->intflags |= INTF_IMPLICIT;
        first = first + 1;
        continue;
      }
      break;
    }
    // A leading x+ that failed at one start fails at the starts inside the
    // run too: the start-class scan may skip them (unless a back-reference
    // or code could tell the starts apart).
    if (sawplus && (!sawopen || !st->sawback) && !(st->seen & REG_SEEN_EVAL)) r->intflags |= INTF_SKIP;

    data.best_is_float = false;
    data.close_ref = &close_local;
    data.found_end = -1;
    I32 class_flag = 0;
    if (!ri->regstclass) {
      Quon_reg_cl_init(st, &ch_class);
      data.start_class = &ch_class;
      class_flag = STUDY_CLASS_AND;
    }
    regnode *sfirst = scan0;
    minlen = study.study(&sfirst, &delta, last, &data, -1, nullptr, STUDY_SUBSTR | STUDY_WHILEM_VISITED | class_flag, 0);
    if ((data.scan_flags & SCAN_RESTUDY) && !restudied) {
      restudied = true;
      study.quiet = true;
      goto again;
    }
    // The pattern is its literal alone: finding the substring is the match.
    if (st->npar == 1 && !data.best_is_float && data.found_start_min == 0 && data.found_end > 0 && !st->seen_zerolen &&
        !(st->seen & REG_SEEN_VERBARG) && (!(st->seen & REG_SEEN_GPOS) || (r->extflags & RXf_ANCH_GPOS)))
      r->extflags |= RXf_CHECK_ALL;
    study.commit(&data, false);
    data.last_found.text.clear();

    const bool ml = (st->flags & RXf_PMf_MULTILINE) != 0;
    RegexSubstr *const anch = &r->substrs->data[0];
    RegexSubstr *const flt = &r->substrs->data[1];
    RegexSubstr *const chk = &r->substrs->data[2];
    I32 fl = data.float_best.chars();
    const bool fl_eol = (data.scan_flags & (SCAN_FLOAT_BEFORE_EOL | SCAN_FLOAT_BEFORE_MEOL)) &&
                        (!(data.scan_flags & SCAN_FLOAT_BEFORE_MEOL) || ml);
    if ((fl > 0 || fl_eol) &&
        !(!data.fixed_best.text.empty() && data.fixed_offset == data.float_offset_min &&
          data.fixed_best.text.size() == data.float_best.text.size())) {
      SV *const v = S_lit_value(data.float_best);
      if (data.float_best.utf8)
        flt->utf8_substr = v;
      else
        flt->substr = v;
      flt->end_shift = minlen - data.float_offset_min - fl;
      if (flt->end_shift < 0) flt->end_shift = 0;
      flt->min_offset = data.float_offset_min;
      flt->max_offset = data.float_offset_max;
      Quon_fbm_compile(v, fl_eol ? FBMcf_TAIL : 0);
    } else {
      fl = 0;
    }
    I32 al = data.fixed_best.chars();
    const bool fx_eol = (data.scan_flags & (SCAN_FIXED_BEFORE_EOL | SCAN_FIXED_BEFORE_MEOL)) &&
                        (!(data.scan_flags & SCAN_FIXED_BEFORE_MEOL) || ml);
    if (al > 0 || fx_eol) {
      SV *const v = S_lit_value(data.fixed_best);
      if (data.fixed_best.utf8)
        anch->utf8_substr = v;
      else
        anch->substr = v;
      anch->end_shift = minlen - data.fixed_offset - al;
      if (anch->end_shift < 0) anch->end_shift = 0;
      anch->min_offset = data.fixed_offset;
      Quon_fbm_compile(v, fx_eol ? FBMcf_TAIL : 0);
    } else {
      al = 0;
    }
    if (ri->regstclass && (OP(ri->regstclass) == REG_ANY || OP(ri->regstclass) == SANY)) ri->regstclass = nullptr;
    // A match can end at an (*ACCEPT) before what the class was built from
    // after it, so then the class does not say where a match may start.
    if ((!(anch->substr || anch->utf8_substr) || anch->min_offset != 0) && class_flag &&
        !(data.scan_flags & SCAN_SEEN_ACCEPT) && !(ch_class.flags & ANYOF_EOS) &&
        !Quon_reg_cl_is_anything(&ch_class)) {
      ri->regstclass = (regnode *)S_install_class(st, &ch_class);
      r->intflags &= ~INTF_SKIP;
    }
    // The check substring, searched first, is the longer of the two.
    if ((U32)al > (U32)fl) {
      chk->end_shift = anch->end_shift;
      chk->substr = anch->substr;
      chk->utf8_substr = anch->utf8_substr;
      chk->min_offset = chk->max_offset = anch->min_offset;
      if (r->extflags & RXf_ANCH_SINGLE) r->extflags |= RXf_NOSCAN;
    } else {
      *chk = *flt;
    }
    if ((chk->substr || chk->utf8_substr) && !(r->extflags & RXf_ANCH_GPOS)) {
      r->extflags |= RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML;
      SV *const c = chk->substr ? chk->substr : chk->utf8_substr;
      if (SvTAIL(c)) r->extflags |= RXf_INTUIT_TAIL;
    }
  } else {
    Quon_reg_cl_init(st, &ch_class);
    data.start_class = &ch_class;
    data.close_ref = &close_local;
    data.found_end = -1;
    regnode *sfirst = scan0;
    minlen = study.study(&sfirst, &delta, last, &data, -1, nullptr, STUDY_CLASS_AND | STUDY_WHILEM_VISITED, 0);
    if ((data.scan_flags & SCAN_RESTUDY) && !restudied) {
      restudied = true;
      study.quiet = true;
      goto again;
    }
    if (!(data.scan_flags & SCAN_SEEN_ACCEPT) && !(ch_class.flags & ANYOF_EOS) &&
        !Quon_reg_cl_is_anything(&ch_class)) {
      ri->regstclass = (regnode *)S_install_class(st, &ch_class);
      r->intflags &= ~INTF_SKIP;
    }
  }
  r->minlenret = minlen;
  if (r->minlen < minlen) r->minlen = minlen;
}
