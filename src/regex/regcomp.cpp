// Pattern compiler: a recursive-descent parser run twice over the pattern
// text, first to count program words (sizing pass, nothing written), then
// to emit the nodes into a program of exactly that size; then the study
// pass (regstudy.cpp) and the finishing of flags and tables.
//
// The two passes run the same code; SIZE_ONLY (emit pointing at
// QN_regdummy) tells them apart. Every emitter counts in the sizing pass
// exactly the words it writes in the emit pass, and every decision that
// changes a size is taken alike in both, from the text and from what the
// sizing pass found, which the emit pass starts with (the seen flags, the
// group count, the group names, the loop count, sawback, extralen). The
// emit pass checks each write against the counted end (S_check_room): an
// overrun is a fault of this file, not of the pattern. A byte pattern that
// turns out to need UTF-8 (a character above 255) is converted and sized
// again before anything is emitted.
//
// The program: word 0 carries REG_MAGIC, the nodes follow from word 1 and
// the last is END. A node is one word (flags, type, next_off) and then
// regarglen[type] argument words; a literal's bytes (at most 255) follow
// its node word padded to whole words, a class node takes 10 or 11 more
// words. next_off is the distance in words to the node that follows in
// sequence, 0 at the end of a chain; S_regtail links a chain's last node.
// Distances are 16 bits: a program of 0x10000 words or more is emitted
// with the long forms (BRANCHJ, LONGJMP, which keep the distance in their
// argument word), whose extra words the sizing pass counts in extralen.
//
// Nodes are built from the inside out: an atom is emitted first, and a
// quantifier, an alternation or a possessive wrapper is inserted in front
// of it afterwards (S_reginsert moves the operand and everything after it
// up, and the recorded group positions with it). Each parse routine
// reports in *flagp: HASWIDTH (matches at least one character), SIMPLE
// (exactly one character, so STAR, PLUS and CURLY can repeat it; anything
// else is repeated by the general loop CURLYX ... WHILEM), SPSTART (starts
// with a * or + loop), TRYAGAIN (nothing emitted, as for a comment or a
// modifier group: parse the next atom) and POSTPONED (a code block or a
// recursion, whose width is known only when it runs).
//
// Groups are numbered by their opening parenthesis; in a branch reset
// (?|...) every alternative starts again from the same number. A
// recursion's target is found after the emit pass, when the positions of
// all groups are known. Errors croak with the pattern marked at the parse
// position; a compilation that dies part way frees what it built through
// the scope around it (S_abandon_compile). naughty counts constructs that
// make matching expensive; a high count keeps the start-position search
// checking its substring even when the check seldom helps.
#include "regex/internal.h"

#include <climits>

// Compiles a pattern by descending from Quon_re_compile into S_re_compile, which calls S_reg once
// per pass; S_reg calls S_regbranch, that S_regpiece, and that S_regatom, which comes back to
// S_reg for a parenthesis. All routines share one state object: the scan position, the modifiers
// in force, the next group number and the emit position. S_init_pass must reset that state before
// a pass, and S_re_compile then puts back what the emit pass needs from the sizing pass. Parse
// routines hand back the first node they made; a null result with TRYAGAIN in the flags means that
// nothing was emitted.
typedef struct RExC_state_t RExC_state_t;

#define RExC_flags (st->flags)
#define RExC_precomp (st->precomp)
#define RExC_rx_sv (st->rx_sv)
#define RExC_rx (st->rx)
#define RExC_rxi (st->rxi)
#define RExC_start (st->start)
#define RExC_end (st->end)
#define RExC_parse (st->parse)
#define RExC_whilem_seen (st->whilem_seen)
#define RExC_emit_start (st->emit_start)
#define RExC_emit_bound (st->emit_bound)
#define RExC_emit (st->emit)
#define RExC_naughty (st->naughty)
#define RExC_sawback (st->sawback)
#define RExC_seen (st->seen)
#define RExC_size (st->size)
#define RExC_npar (st->npar)
#define RExC_nestroot (st->nestroot)
#define RExC_extralen (st->extralen)
#define RExC_seen_zerolen (st->seen_zerolen)
#define RExC_seen_evals (st->seen_evals)
#define RExC_open_parens (st->open_parens)
#define RExC_close_parens (st->close_parens)
#define RExC_opend (st->opend)
#define RExC_utf8 (st->utf8)
#define RExC_orig_utf8 (st->orig_utf8)
#define RExC_paren_names (st->paren_names)
#define RExC_recurse (st->recurse)
#define RExC_recurse_count (st->recurse_count)

// In the sizing pass the emitters return this same dummy address for each node, so a node pointer
// means nothing then. Code that writes through one must test SIZE_ONLY first; S_regtail does the
// test itself.
#define SIZE_ONLY (RExC_emit == (regnode *)&QN_regdummy)
#define UTF (RExC_utf8 != 0)
#define FOLD (RExC_flags & RXf_PMf_FOLD)
#define LOC (RExC_flags & RXf_PMf_LOCALE)

static regnode *S_reg(RExC_state_t *st, I32 paren, I32 *flagp, U32 depth);
static regnode *S_regbranch(RExC_state_t *st, I32 *flagp, I32 first, U32 depth);
static regnode *S_regpiece(RExC_state_t *st, I32 *flagp, U32 depth);
static regnode *S_regatom(RExC_state_t *st, I32 *flagp, U32 depth);
static regnode *S_regclass(RExC_state_t *st, U32 depth);

// ---- Error reporting ----

#define MARKER_SUFFIX " in regex; marked by <-- HERE in m/%.*s <-- HERE %s/"

// Reports an error without a scan position. A text longer than 127 bytes is cut to its first 117
// and gets an ellipsis: a pattern of 130 bytes shows 117 of them, one of 127 is shown whole.
[[noreturn]] static void S_fail(RExC_state_t *st, const char *msg) {
  I32 len = (I32)(RExC_end - RExC_precomp);
  const char *ellipsis = "";
  if (len > 127) {
    len = 117;
    ellipsis = "...";
  }
  Quon_croak("%s in regex m/%.*s%s/", msg, (int)len, RExC_precomp, ellipsis);
}

// Error sites step RExC_parse forward freely to place the marker, sometimes beyond the text.
// Clamping to the range from RExC_precomp to RExC_end here keeps both halves of the marked pattern
// inside the text.
static int S_mark_offset(RExC_state_t *st) {
  const char *p = RExC_parse;
  if (p > RExC_end) p = RExC_end;
  if (p < RExC_precomp) p = RExC_precomp;
  return (int)(p - RExC_precomp);
}

// Dies with the formatted message followed by the pattern with the scan
// position marked.
[[noreturn]] __attribute__((format(printf, 2, 3))) static void S_vfail(RExC_state_t *st,
                                                                       const char *fmt, ...) {
  // Holds just the message, cut to 511 bytes if longer. The pattern itself does not pass through
  // this buffer, so its length does not matter here.
  char msg[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(msg, sizeof msg, fmt, args);
  va_end(args);
  const int o = S_mark_offset(st);
  // The first half is printed by length, the second as a plain string from the marker on, so the
  // text must end in a NUL. With offset 2 in "ab)c" the reader sees "ab <-- HERE )c".
  Quon_croak("%s" MARKER_SUFFIX, msg, o, RExC_precomp, RExC_precomp + o);
}

__attribute__((format(printf, 2, 3))) static void S_ckwarn_reg(RExC_state_t *st, const char *fmt, ...) {
  // Tested before the formatting, so a disabled warning costs one call. The sites that warn are
  // bound to one of the two passes where the same text would otherwise be reported twice.
  if (!Quon_ckwarn(WARNCAT_REGEXP)) return;
  char msg[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(msg, sizeof msg, fmt, args);
  va_end(args);
  const int o = S_mark_offset(st);
  Quon_warner(WARNCAT_REGEXP, "%s" MARKER_SUFFIX, msg, o, RExC_precomp, RExC_precomp + o);
}

void Quon_reg_fail(RExC_state_t *st, const char *msg) { S_fail(st, msg); }

// The text goes in as an argument of "%s" and not as the format, since a percent sign in it would
// otherwise be read as a conversion.
void Quon_reg_warn_marked(RExC_state_t *st, const char *msg) { S_ckwarn_reg(st, "%s", msg); }

// ---- Values the compiler makes ----

static SV *S_new_pv(const char *s, STRLEN len, bool utf8) {
  // Builds a string value whose one reference belongs to the caller. The utf8 argument only sets
  // the flag: the bytes must already be in that encoding. A zero length is allowed and leaves an
  // empty string; the terminating NUL is stored but not counted in SvCUR.
  SV *sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PV);
  char *buf = Quon_sv_grow(sv, len + 1);
  if (len) memcpy(buf, s, len);
  buf[len] = '\0';
  SvCUR_set(sv, len);
  SvFLAGS(sv) |= SVf_POK | SVp_POK | (utf8 ? SVf_UTF8 : 0);
  return sv;
}

static void S_cat_pv(SV *sv, const char *s, STRLEN len) {
  const STRLEN cur = SvCUR(sv);
  // Growing may move the buffer, so the write goes through the returned pointer, and s must not
  // point into sv itself.
  char *buf = Quon_sv_grow(sv, cur + len + 1);
  memcpy(buf + cur, s, len);
  buf[cur + len] = '\0';
  SvCUR_set(sv, cur + len);
}

__attribute__((format(printf, 2, 3))) static void S_cat_fmt(SV *sv, const char *fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer, or a
  // negative number on failure. Both are brought into range before the copy, so that at most 255
  // bytes are appended.
  if (n < 0) n = 0;
  if ((size_t)n >= sizeof buf) n = sizeof buf - 1;
  S_cat_pv(sv, buf, (STRLEN)n);
}

// ---- Offsets table (tracing build) ----
//
// For the node at program word n, entry 2n-1 is its position in the pattern
// text and entry 2n the length of its text; entry 0 is the program size.

#ifdef QUON_RE_TRACING
static U32 *S_offsets(RExC_state_t *st) { return SIZE_ONLY || !RExC_rxi ? nullptr : RExC_rxi->u.offsets; }

// Entry 2n - 1 + which is the slot: for node 3 the offset goes to entry 5 and the length to entry
// 6. Without a table, as in the sizing pass, the call does nothing, and a node number above the
// program size is ignored.
static void S_offset_store(RExC_state_t *st, const regnode *node, U32 value, int which, int site) {
  U32 *const tab = S_offsets(st);
  if (!tab) return;
  const I64 n = node - RExC_emit_start;
  if (n < 0) Quon_croak(which ? "value of node is %d in Length macro" : "value of node is %d in Offset macro", (int)n);
  if ((U64)n > tab[0]) return;
  tab[2 * n - 1 + which] = value;
  if (REG_TRACING(TRACE_OFFSETS_DEBUG))
    Quon_warn("** (%d) %s of node %d is %d.\n", site, which ? "size" : "offset", (int)n, (int)value);
}

// The emitters' report of an offsets-table update.
static void S_offset_report(RExC_state_t *st, const char *emitter, int site, U8 type, const regnode *node, bool anode) {
  U32 *const tab = S_offsets(st);
  if (!tab || !REG_TRACING(TRACE_OFFSETS_DEBUG)) return;
  const unsigned long n = (unsigned long)(node - RExC_emit_start);
  const char *const over = n > tab[0] ? "Overwriting end of array!\n" : "";
  const unsigned long off = (unsigned long)(RExC_parse - RExC_start);
  if (anode)
    Quon_warn("%s(%d): (op %s) %s %lu <- %lu (max %lu).\n", emitter, site, QN_reg_name[type], over, n, off,
              (unsigned long)tab[0]);
  else
    Quon_warn("%s:%d: (op %s) %s %lu (len %lu) (max %lu).\n", emitter, site, QN_reg_name[type], over, n, off,
              (unsigned long)tab[0]);
}
#define SET_NODE_OFFSET(node, v, site) S_offset_store(st, (node), (U32)(v), 0, (site))
#define SET_NODE_LENGTH(node, v, site) S_offset_store(st, (node), (U32)(v), 1, (site))
#else
#define SET_NODE_OFFSET(node, v, site) ((void)0)
#define SET_NODE_LENGTH(node, v, site) ((void)0)
#endif
// The scan position as a text offset.
#define PARSE_OFFSET() (RExC_parse - RExC_start)

// ---- Parse trace (tracing build) ----

#ifdef QUON_RE_TRACING
// The start of a parse-trace line: the text ahead (when the scan moved),
// the node number (when it changed) and the routine's tag.
static void S_parse_prefix(RExC_state_t *st, const char *tag, U32 depth) {
  if (RExC_parse != st->lastparse) {
    const ptrdiff_t rest = RExC_end - RExC_parse;
    const int n = rest > 10 ? 10 : rest < 0 ? 0 : (int)rest;
    // Both forms of this column are 16 wide: two characters for the lead, n of text and a field of
    // 14 - n. With ten characters of text that is 2 + 10 + 4, equal to the "%16s" used when the
    // scan has not moved.
    Quon_reg_trace(" >%.*s%-*s", n, RExC_parse, 14 - n, rest > 10 ? "..." : "<");
    st->lastparse = RExC_parse;
  } else {
    Quon_reg_trace("%16s", "");
  }
  // While sizing, the number shown is the word the next node will take, one more than the size so
  // far because word 0 is the magic word. It is -1 as long as there is no program to measure from.
  const I32 num = SIZE_ONLY ? RExC_size + 1 : RExC_emit_start ? (I32)(RExC_emit - RExC_emit_start) : -1;
  if (num == st->lastnum)
    Quon_reg_trace("|%4s", "");
  else
    Quon_reg_trace("|%4d", (int)num);
  st->lastnum = num;
  Quon_reg_trace("|%*s%-4s", (int)(2 * depth), "", tag);
}

static void S_parse_trace(RExC_state_t *st, const char *tag, U32 depth) {
  if (!REG_TRACING(TRACE_PARSE)) return;
  S_parse_prefix(st, tag, depth);
  Quon_reg_trace("%4s", "\n");
}
#define PARSE_TRACE(tag) S_parse_trace(st, (tag), depth)
#else
#define PARSE_TRACE(tag) ((void)0)
#endif

// ---- Emitters ----

[[noreturn]] static void S_overrun(U8 type) {
  Quon_croak("panic: reg_node overrun trying to emit %d", (int)type);
}

// Must run before the words are written. RExC_emit_bound lies one past the last counted word, so a
// node may end exactly there. For literals the start is the node itself, and the count then
// includes the node word as well as the padded bytes.
static inline void S_check_room(RExC_state_t *st, const regnode *from, size_t words, U8 type) {
  if (from < RExC_emit_start || (size_t)(RExC_emit_bound - from) < words) S_overrun(type);
}

// Emits a node without arguments: one word. In the sizing pass the word is only counted. The new
// node has next_off 0, so it is the end of a chain until S_regtail links it.
static regnode *S_reg_node(RExC_state_t *st, U8 type) {
  if (SIZE_ONLY) {
    RExC_size += 1;
    return RExC_emit;
  }
  regnode *const ret = RExC_emit;
  S_check_room(st, ret, 1, type);
  // A filler: callers that give flags a meaning for their node type, as for LOGICAL or EVERY verb
  // with an argument, store it after this call.
  ret->flags = 0xDE;
  ret->type = type;
  ret->next_off = 0;
#ifdef QUON_RE_TRACING
  S_offset_report(st, "reg_node", 1, type, ret, false);
#endif
  SET_NODE_OFFSET(ret, PARSE_OFFSET() + (type == END ? 1 : 0), 1);
  RExC_emit = ret + 1;
  return ret;
}

// Emits a node with one argument word, two words in all. A type that takes more must count and
// step over the rest itself in both passes, as S_reg_recursion does for the second argument of
// GOSUB and S_regclass for the bitmap.
static regnode *S_reganode(RExC_state_t *st, U8 type, U32 arg) {
  if (SIZE_ONLY) {
    RExC_size += 2;
    return RExC_emit;
  }
  regnode *const ret = RExC_emit;
  S_check_room(st, ret, 2, type);
  ret->flags = 0xDE;
  ret->type = type;
  ret->next_off = 0;
  ARG_SET(ret, arg);
#ifdef QUON_RE_TRACING
  S_offset_report(st, "reganode", 2, type, ret, true);
#endif
  SET_NODE_OFFSET(ret, PARSE_OFFSET(), 2);
  RExC_emit = ret + 2;
  return ret;
}

// Moves the operand and everything emitted after it up and places a new
// node of `type` where the operand was.
static void S_reginsert(RExC_state_t *st, U8 type, regnode *opnd) {
  // Distances are relative, so links that lie wholly inside the moved block stay right. A link
  // from an earlier node into the block would not, which is why callers chain the preceding node
  // only after all insertions in front of the operand are done. The caller's operand pointer
  // afterwards denotes the new node, not the operand.
  const int size = 1 + regarglen[type];
  if (SIZE_ONLY) {
    RExC_size += size;
    return;
  }
  S_check_room(st, RExC_emit, (size_t)size, type);
#ifdef QUON_RE_TRACING
  if (REG_TRACING(TRACE_PARSE)) {
    S_parse_prefix(st, "inst", 0);
    Quon_reg_trace(" - %s\n", QN_reg_name[type]);
  }
#endif
  // The tables exist only when the sizing pass saw a recursion. Slots not filled yet are null,
  // compare below the operand and so stay null.
  if (RExC_open_parens) {
    // Every group recorded so far moves, also those of an earlier
    // alternative of a branch reset, whose numbers the current one reuses.
    for (I32 paren = 0; paren < st->paren_slots; paren++) {
      if (RExC_open_parens[paren] >= opnd) RExC_open_parens[paren] += size;
      if (RExC_close_parens[paren] >= opnd) RExC_close_parens[paren] += size;
    }
  }
  // Source and destination overlap, so the words are copied from the top down; starting at the
  // operand would overwrite words not yet moved. For a four-word operand and a two-word node the
  // last word goes up by two first.
  regnode *src = RExC_emit;
  RExC_emit += size;
  regnode *dst = RExC_emit;
  while (src > opnd) {
    *--dst = *--src;
#ifdef QUON_RE_TRACING
    // Moved words take their offsets entries with them.
    if (U32 *const tab = S_offsets(st)) {
      const I64 from = src - RExC_emit_start, to = dst - RExC_emit_start;
      if (from >= 1 && to >= 1 && (U64)to <= tab[0]) {
        if (REG_TRACING(TRACE_OFFSETS_DEBUG))
          Quon_warn("%s(%d): (op %s) %s copy %lu -> %lu (max %lu).\n", "reginsert", 3, QN_reg_name[type],
                    (U64)to > tab[0] ? "Overwriting end of array!\n" : "", (unsigned long)from, (unsigned long)to,
                    (unsigned long)tab[0]);
        tab[2 * to - 1] = tab[2 * from - 1];
        tab[2 * to] = tab[2 * from];
      }
    }
#endif
  }
#ifdef QUON_RE_TRACING
  S_offset_report(st, "reginsert", 4, type, opnd, true);
#endif
  SET_NODE_OFFSET(opnd, PARSE_OFFSET(), 4);
  SET_NODE_LENGTH(opnd, 1, 4);
  // The flags byte keeps what the operand's first word held. Callers for whose node it matters set
  // it afterwards, as S_regpiece does for STAR, PLUS, CURLY and SUSPEND.
  opnd->type = type;
  opnd->next_off = 0;
  // Clears the argument words, which still hold parts of the old operand. For the long forms a
  // zero argument also means "end of chain", which S_next_node relies on.
  for (int i = 1; i < size; i++) memset(opnd + i, 0, sizeof(regnode));
}

// Follows one link, taking the distance from the argument word for the long types and from
// next_off for the others. Returns null at the end of a chain, where the distance is 0.
static inline regnode *S_next_node(regnode *p) {
  const U32 off = reg_off_by_arg[p->type] ? ARG(p) : p->next_off;
  return off ? p + off : nullptr;
}

// Sets the distance of the last node of p's chain to `val`.
static void S_regtail(RExC_state_t *st, regnode *p, const regnode *val) {
  // The sizing pass has no nodes to link. Otherwise the walk goes from p to the node whose
  // distance is still 0 and links that one: if it sits at word 4 and val at word 9, it gets 5.
  // Calling this twice on one chain therefore extends it instead of replacing the first link.
  if (SIZE_ONLY) return;
  regnode *scan = p;
#ifdef QUON_RE_TRACING
  const bool trace = REG_TRACING(TRACE_PARSE);
  bool first_line = true;
#endif
  for (;;) {
    regnode *temp = S_next_node(scan);
#ifdef QUON_RE_TRACING
    if (trace) {
      S_parse_prefix(st, first_line ? "tail" : "", 0);
      first_line = false;
      Quon_reg_trace("~ %s (%d) %s %s\n", Quon_reg_prop_text(RExC_rx_sv, scan), (int)(scan - RExC_emit_start),
                     temp ? "" : "->", temp ? "" : QN_reg_name[val->type]);
    }
#endif
    if (!temp) break;
    scan = temp;
  }
  const ptrdiff_t dist = val - scan;
  if (reg_off_by_arg[scan->type]) {
    ARG_SET(scan, dist);
  } else {
    // A distance that does not fit the 16-bit field cannot be represented.
    if (dist < 0 || dist > 0xFFFF) S_fail(st, "Regexp too big");
    scan->next_off = (U16)dist;
  }
}

// Adds n slots to the pattern's data table, one type letter each, and returns the index of the
// first. With 2 slots present and n = 3 the count becomes 5 and the result is 2. The table may
// move, so callers reach it again through RExC_rxi after the call and keep the index, not a
// pointer.
U32 Quon_reg_add_data(RExC_state_t *st, U32 n, const char *letters) {
  RegexPrivate *ri = RExC_rxi;
  const U32 count = ri->data ? ri->data->count : 0;
  const size_t bytes = offsetof(RegexData, data) + sizeof(void *) * (count + n);
  if (ri->data) {
    ri->data = (RegexData *)Quon_safesysrealloc(ri->data, bytes);
    Renew(ri->data->what, count + n, U8);
  } else {
    ri->data = (RegexData *)Quon_safesysmalloc(bytes);
    Newx(ri->data->what, n, U8);
  }
  ri->data->count = count + n;
  memcpy(ri->data->what + count, letters, n);
  // New slots start as null, so a compilation that dies before the caller has stored its value
  // leaves no stray pointer in the table.
  for (U32 i = 0; i < n; i++) ri->data->data[count + i] = nullptr;
  return count;
}

// ---- Scanning ----

static inline bool S_isspace_x(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Moves past a # comment and its newline. A comment that runs to the end of the text returns false
// and is remembered, because S_wrap_pattern must then put a newline before its closing
// parenthesis, which would otherwise become part of the comment.
static bool S_reg_skipcomment(RExC_state_t *st) {
  while (RExC_parse < RExC_end) {
    if (*RExC_parse++ == '\n') return true;
  }
  RExC_seen |= REG_SEEN_RUN_ON_COMMENT;
  return false;
}

// Skips white space and # comments from a position of the caller's own and leaves RExC_parse
// alone, so that S_literal_run can look ahead and still back out.
static char *S_regwhite(RExC_state_t *st, char *p) {
  while (p < RExC_end) {
    if (S_isspace_x(*p)) {
      p++;
    } else if (*p == '#') {
      while (p < RExC_end && *p != '\n') p++;
      if (p < RExC_end)
        p++;
      else
        RExC_seen |= REG_SEEN_RUN_ON_COMMENT;
    } else {
      break;
    }
  }
  return p;
}

// Advances one byte, then skips (?#...) comments and, under /x, white
// space and # comments. Returns the position before the advance.
static void S_skip_ignored(RExC_state_t *st) {
  // Looks at the scan position itself, without stepping first. The loop goes round again after
  // each thing skipped, since (?#...) comments, blanks and # comments may follow one another in
  // any order.
  for (;;) {
    if (RExC_end - RExC_parse >= 3 && RExC_parse[0] == '(' && RExC_parse[1] == '?' &&
        RExC_parse[2] == '#') {
      RExC_parse += 3;
      while (RExC_parse < RExC_end && *RExC_parse != ')') RExC_parse++;
      if (RExC_parse >= RExC_end) S_fail(st, "Sequence (?#... not terminated");
      RExC_parse++;
      continue;
    }
    // The flags are read at each turn, so the modifiers in force at this place in the pattern
    // decide. S_reg depends on that when it restores the outer flags before it steps over its
    // closing parenthesis.
    if (RExC_flags & RXf_PMf_EXTENDED) {
      if (RExC_parse < RExC_end && S_isspace_x(*RExC_parse)) {
        RExC_parse++;
        continue;
      }
      if (RExC_parse < RExC_end && *RExC_parse == '#') {
        if (S_reg_skipcomment(st)) continue;
      }
    }
    return;
  }
}

// Returns the address of the byte it consumed, so a caller can step and test in one expression, as
// in *S_nextchar(st) != ')'. At the end of the text it does not move, and the byte tested is the
// one at RExC_end.
static char *S_nextchar(RExC_state_t *st) {
  char *const retval = RExC_parse;
  if (RExC_parse < RExC_end) RExC_parse++;
  S_skip_ignored(st);
  return retval;
}

// Gives NUL at or beyond the end, so a comparison with a syntax character simply fails there. A
// NUL byte inside the pattern looks the same; loops that must tell the two apart compare
// RExC_parse with RExC_end.
static inline char S_peek(RExC_state_t *st, ptrdiff_t off = 0) {
  const char *p = RExC_parse + off;
  return p < RExC_end ? *p : '\0';
}

// Decimal digits at p, saturating far above any legal count.
static I32 S_atoi_sat(const char *p, const char *end) {
  // A further digit is taken only while the value is below 100000000, so the result has at most
  // nine digits and fits an I32: "12345678901" gives 123456789. The remaining digits are still
  // passed over. Without digits the result is 0, which callers must tell from a written 0
  // themselves.
  I64 v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    if (v < 100000000) v = v * 10 + (*p - '0');
    p++;
  }
  return (I32)v;
}

// The end is tested first because Quon_regcurly gets only a start pointer. A brace that does not
// form a count such as {2,5} is an ordinary character.
static inline bool S_regcurly_at(RExC_state_t *st, const char *p) {
  return p < RExC_end && *p == '{' && Quon_regcurly(p);
}

static inline bool S_ismult2(RExC_state_t *st, const char *p) {
  if (p >= RExC_end) return false;
  return *p == '*' || *p == '+' || *p == '?' || S_regcurly_at(st, p);
}

static inline int S_hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits (underscores allowed between them) from p, at most
// `max` digits, stopping at end; *lenp gets the bytes read.
static UV S_grok_hex(const char *p, const char *end, STRLEN max, bool underscores, STRLEN *lenp) {
  // An underscore is passed over only in front of another hexadecimal digit and does not count
  // against max: "1_F" gives 0x1F with three bytes read. Without any digit the value is 0 and the
  // length 0, which is how callers notice a malformed number.
  UV v = 0;
  STRLEN digits = 0;
  const char *s = p;
  while (s < end && digits < max) {
    int d = S_hexval(*s);
    if (d < 0) {
      if (underscores && *s == '_' && s + 1 < end && S_hexval(s[1]) >= 0) {
        s++;
        continue;
      }
      break;
    }
    // Digits that would push bits out of the top are read but not added, so an overlong number
    // cannot wrap round to a small one.
    if (v <= (UV_MAX >> 4)) v = (v << 4) | (UV)d;
    s++;
    digits++;
  }
  *lenp = (STRLEN)(s - p);
  return v;
}

// There is no overflow test here; the callers pass a maximum of 3 digits, which gives at most 0777
// or 511.
static UV S_grok_oct(const char *p, const char *end, STRLEN max, STRLEN *lenp) {
  UV v = 0;
  const char *s = p;
  while (s < end && (STRLEN)(s - p) < max && *s >= '0' && *s <= '7') v = (v << 3) | (UV)(*s++ - '0');
  *lenp = (STRLEN)(s - p);
  return v;
}

// Letters are raised to upper case first, so both cases give the same control character: 'a'
// becomes 65, and 65 ^ 64 is 1. '[' (91) gives 27 and '?' (63) gives 127.
static inline UV S_ctrl(char c) {
  U8 u = (U8)c;
  if (u >= 'a' && u <= 'z') u = (U8)(u - 32);
  return (UV)(u ^ 64);
}

// Case fold of one code point as UTF-8; returns its byte length.
static STRLEN S_fold_uv(UV uv, U8 *buf) {
  // ASCII is folded here without a table lookup: 'A' becomes 'a' in one byte. A fold beyond ASCII
  // can take several bytes or even several characters, so buf must have room to spare; the callers
  // pass 64 bytes.
  if (uv < 0x80) {
    buf[0] = (U8)(uv >= 'A' && uv <= 'Z' ? uv + 32 : uv);
    return 1;
  }
  STRLEN len = 0;
  Quon_to_uni_fold(uv, buf, &len);
  return len;
}

// ---- Group names ----

static SV *S_reg_scan_name(RExC_state_t *st, U32 mode) {
  // Mode 0 only moves the scan past the name. Mode 1 returns the name as a new string, and mode 2
  // the list of group numbers recorded under it, dying when there is none. A name that is missing
  // or starts with a digit leaves the scan position where it was, which callers test against their
  // saved start.
  char *const name_start = RExC_parse;
  if (UTF && (U8)S_peek(st) >= 0x80) {
    // Identifier characters beyond ASCII are judged by the Unicode tables.
    while (RExC_parse < RExC_end && ((U8)*RExC_parse >= 0x80 || S_reg_isword((U8)*RExC_parse)))
      RExC_parse += S_reg_utf8skip((U8)*RExC_parse);
    // The last character may claim more bytes than the text has left, so the position is brought
    // back to the end.
    if (RExC_parse > RExC_end) RExC_parse = RExC_end;
  } else if (RExC_parse < RExC_end && (isalpha((U8)*RExC_parse) || *RExC_parse == '_')) {
    while (RExC_parse < RExC_end && (S_reg_isword((U8)*RExC_parse) || ((U8)*RExC_parse >= 0x80 && UTF)))
      RExC_parse += UTF ? S_reg_utf8skip((U8)*RExC_parse) : 1;
    if (RExC_parse > RExC_end) RExC_parse = RExC_end;
  }
  if (mode == 0) return nullptr;
  if (mode != 1 && mode != 2) Quon_croak("panic: bad flag in reg_scan_name");
  SV *sv_name = S_new_pv(name_start, (STRLEN)(RExC_parse - name_start), UTF);
  if (mode == 1) {
    // Mortal: the caller may die before it has stored the name.
    return Quon_sv_2mortal(sv_name);
  }
  SV *sv_dat = nullptr;
  if (RExC_paren_names) {
    // The sign of the key length carries the UTF-8 flag. S_record_group_name forms its key in the
    // same way; if the two differed, a recorded name would not be found.
    SV **svp = (SV **)Quon_hv_common_key_len(RExC_paren_names, SvPVX(sv_name),
                                              UTF ? -(I32)SvCUR(sv_name) : (I32)SvCUR(sv_name),
                                              HVACT_SLOT, nullptr, 0);
    if (svp) sv_dat = *svp;
  }
  // Released before the possible failure below, which does not return.
  SvREFCNT_dec(sv_name);
  if (!sv_dat) S_vfail(st, "Reference to nonexistent named group");
  return sv_dat;
}

// Records group `npar` under the name (sizing pass).
static void S_record_group_name(RExC_state_t *st, SV *svname) {
  // The value stored under a name is a string and an integer at once: the string buffer holds an
  // array of I32 group numbers, the integer tells how many. (?<n>a)|(?<n>b) ends up with the
  // numbers 1 and 2, the count 2 and SvCUR 8. Count and byte length must change together.
  if (!svname) Quon_croak("panic: reg_scan_name returned NULL");
  if (!RExC_paren_names) RExC_paren_names = Quon_newHV();
  SV **svp = (SV **)Quon_hv_common_key_len(RExC_paren_names, SvPVX(svname),
                                            UTF ? -(I32)SvCUR(svname) : (I32)SvCUR(svname),
                                            HVACT_LVALUE | HVACT_SLOT, nullptr, 0);
  if (!svp) Quon_croak("panic: paren_name hash element allocation failed");
  SV *sv_dat = *svp;
  // Runs before the group takes its number: S_reg raises RExC_npar only after this call, so the
  // current value is the number the named group is about to get.
  const I32 parno = RExC_npar;
#ifdef QUON_RE_TRACING
  if (!st->paren_name_list) st->paren_name_list = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  Quon_av_store(st->paren_name_list, parno, Quon_newSVsv(svname));
#endif
  if (SvPOK(sv_dat)) {
    I32 *pv = (I32 *)SvPVX(sv_dat);
    const IV count = SvIVX(sv_dat);
    // In a branch reset two alternatives can give the same name to the same number, as in
    // (?|(?<n>a)|(?<n>b)). The number is then listed once.
    for (IV i = 0; i < count; i++)
      if (pv[i] == parno) return;
    pv = (I32 *)Quon_sv_grow(sv_dat, SvCUR(sv_dat) + sizeof(I32) + 1);
    pv[count] = parno;
    SvCUR_set(sv_dat, SvCUR(sv_dat) + sizeof(I32));
    SvIV_set(sv_dat, count + 1);
  } else {
    // This body type has room for both a string buffer and an integer, which the number list
    // needs.
    Quon_sv_upgrade(sv_dat, SVt_PVNV);
    I32 *pv = (I32 *)Quon_sv_grow(sv_dat, sizeof(I32) + 1);
    pv[0] = parno;
    SvCUR_set(sv_dat, sizeof(I32));
    SvIV_set(sv_dat, 1);
    SvFLAGS(sv_dat) |= SVf_POK | SVp_POK | SVf_IOK | SVp_IOK;
  }
}

// A new 'S' slot holding one more reference to sv; returns its index.
static U32 S_add_sv_slot(RExC_state_t *st, SV *sv) {
  // The program holds a reference of its own to the number list, besides the one in the table of
  // names.
  const U32 n = Quon_reg_add_data(st, 1, "S");
  RExC_rxi->data->data[n] = SvREFCNT_inc(sv);
  return n;
}


// ---- Groups and alternation ----

// (*VERB) and (*VERB:ARG); the scan position is on the "*".
static regnode *S_reg_verb(RExC_state_t *st, I32 *flagp) {
  // Reads the name up to ":" or ")" and the argument up to the next ")". An argument may contain
  // further colons but no closing parenthesis, since there is no escape for it.
  char *const start_verb = ++RExC_parse;
  char *start_arg = nullptr;
  STRLEN verb_len = 0, arg_len = 0;
  while (RExC_parse < RExC_end && *RExC_parse != ')') {
    if (*RExC_parse == ':') {
      start_arg = RExC_parse + 1;
      break;
    }
    RExC_parse++;
  }
  verb_len = (STRLEN)(RExC_parse - start_verb);
  if (start_arg) {
    RExC_parse++;
    while (RExC_parse < RExC_end && *RExC_parse != ')') RExC_parse++;
    if (RExC_parse >= RExC_end) S_vfail(st, "Unterminated verb pattern argument");
    arg_len = (STRLEN)(RExC_parse - start_arg);
    // An empty argument counts as none: (*PRUNE:) is taken like (*PRUNE), and (*MARK:) fails below
    // because MARK must have one.
    if (!arg_len) start_arg = nullptr;
  } else if (RExC_parse >= RExC_end) {
    S_vfail(st, "Unterminated verb pattern");
  }
  struct verb_row {
    const char *name;
    U8 op;
    int argok;  // 0 none allowed, 1 optional, 2 mandatory
  };
  // The empty name is the short form of MARK, so (*:here) and (*MARK:here) produce the same node.
  static const verb_row verbs[] = {{"", MARKPOINT, 2},     {"MARK", MARKPOINT, 2}, {"ACCEPT", ACCEPT, 1},
                                   {"COMMIT", COMMIT, 1},  {"F", OPFAIL, 0},       {"FAIL", OPFAIL, 0},
                                   {"PRUNE", PRUNE, 1},    {"SKIP", SKIP, 1},      {"THEN", CUTGROUP, 1}};
  const verb_row *row = nullptr;
  for (const verb_row &v : verbs)
    if (strlen(v.name) == verb_len && memcmp(v.name, start_verb, verb_len) == 0) row = &v;
  if (!row) {
    RExC_parse++;
    S_vfail(st, "Unknown verb pattern '%.*s'", (int)verb_len, start_verb);
  }
  U32 internal_argval = 0;
  if (row->op == CUTGROUP) RExC_seen |= REG_SEEN_CUTGROUP;
  if (row->op == ACCEPT) {
    // The number of the outermost group open at this place, or 0 outside groups. S_reg keeps it in
    // the emit pass only; while sizing it is 0, so the argument error that follows can come up
    // only when emitting.
    internal_argval = (U32)RExC_nestroot;
    if (internal_argval && start_arg)
      S_vfail(st, "Verb pattern '%.*s' may not have an argument", (int)verb_len, start_verb);
  }
  if (row->argok == 2 && !start_arg)
    S_vfail(st, "Verb pattern '%.*s' has a mandatory argument", (int)verb_len, start_verb);
  if (row->argok == 0 && start_arg)
    S_vfail(st, "Verb pattern '%.*s' may not have an argument", (int)verb_len, start_verb);
  regnode *ret;
  if (row->op == OPFAIL) {
    ret = S_reg_node(st, OPFAIL);
  } else {
    ret = S_reganode(st, row->op, internal_argval);
    if (!internal_argval) {
      RExC_seen |= REG_SEEN_VERBARG;
      if (!SIZE_ONLY) {
        // The flags byte tells how to read the argument word: 0 means that it is the index of a
        // data slot with the argument text, 1 that there is no such text. An ACCEPT inside a group
        // also gets 1, since its argument word holds a group number.
        if (start_arg) {
          SV *sv = S_new_pv(start_arg, arg_len, UTF);
          const U32 n = Quon_reg_add_data(st, 1, "S");
          RExC_rxi->data->data[n] = sv;
          ARG_SET(ret, n);
          ret->flags = 0;
        } else {
          ret->flags = 1;
        }
      }
    } else if (!SIZE_ONLY) {
      ret->flags = 1;
    }
  }
  S_nextchar(st);
  (void)flagp;
  return ret;
}

// Recursion (?R) (?N) (?+N) (?-N) (?&name); the scan position is on the
// character after "?" (or after "P>", handled as "&").
static regnode *S_reg_recursion(RExC_state_t *st, I32 *flagp, char paren, char *seqstart) {
  I32 num;
  if (paren == '&') {
    char *const name_start = RExC_parse;
    // Names are looked up only when emitting. By then the sizing pass has collected all of them,
    // so a recursion or reference may name a group that comes later in the pattern. While sizing,
    // the name is just passed over.
    SV *sv_dat = S_reg_scan_name(st, SIZE_ONLY ? 0 : 2);
    if (RExC_parse == name_start) {
      RExC_parse++;
      S_vfail(st, "Sequence (%.*s...) not recognized", (int)(RExC_parse - seqstart), seqstart);
    }
    // A name shared by several groups recurses into the first one recorded.
    num = sv_dat && SvIVX(sv_dat) > 0 ? ((I32 *)SvPVX(sv_dat))[0] : 0;
  } else {
    // Recursion into the whole pattern needs no group number and gets a node without arguments. It
    // returns here, before the number parsing.
    if (paren == 'R' || paren == '0') {
      if (S_peek(st) != ')') S_fail(st, "Sequence (?R) not terminated");
      RExC_seen |= REG_SEEN_RECURSE;
      regnode *ret = S_reg_node(st, GOSTART);
      *flagp |= POSTPONED;
      S_nextchar(st);
      return ret;
    }
    bool isneg = false;
    if (paren == '-') isneg = true;
    if (paren != '-' && paren != '+') RExC_parse--;  // back on the first digit
    num = S_atoi_sat(RExC_parse, RExC_end);
    while (RExC_parse < RExC_end && isdigit((U8)*RExC_parse)) RExC_parse++;
    if (S_peek(st) != ')') S_vfail(st, "Expecting close bracket");
    if (isneg) {
      // Relative numbers count from RExC_npar, the number the next group will get. After two
      // opened groups it is 3: (?-1) gives 3 - 1 = 2, the group opened last, and (?+1) gives 3 + 1
      // - 1 = 3, the next to open.
      num = RExC_npar - num;
      if (num < 1) {
        RExC_parse++;
        S_vfail(st, "Reference to nonexistent group");
      }
    } else if (paren == '+') {
      num = RExC_npar + num - 1;
    }
  }
  regnode *ret = S_reganode(st, GOSUB, (U32)num);
  if (!SIZE_ONLY) {
    // The total is known only after the sizing pass, so the check waits until then; a recursion
    // into a later group must be accepted while sizing.
    if (num > (I32)RExC_rx->nparens) {
      RExC_parse++;
      S_vfail(st, "Reference to nonexistent group");
    }
    // For now the second argument is the ordinal of this recursion. S_re_compile replaces it by
    // the distance to the group's OPEN node once all positions are final.
    ARG2L(ret) = RExC_recurse_count++;
    if (REG_TRACING(TRACE_OPTIMISE) && REG_TRACING(TRACE_OPTIMISE_MORE))
      Quon_reg_trace("Recurse #%lu to %ld\n", (unsigned long)num, (long)ARG2L(ret));
    // S_reganode accounts for one argument only. The word of the second is checked and stepped
    // over here, and counted in the other branch.
    S_check_room(st, RExC_emit, 1, GOSUB);
    RExC_emit++;
  } else {
    RExC_size++;
  }
  RExC_seen |= REG_SEEN_RECURSE;
  *flagp |= POSTPONED;
  S_nextchar(st);
  return ret;
}

// (?{ code }) and (??{ code }); the scan position is on the "{".
static regnode *S_reg_codeblock(RExC_state_t *st, I32 *flagp, bool deferred) {
  // Finds the end of the code by counting braces. A backslash hides the byte after it; braces
  // inside strings or comments of the code count like any others, so they have to balance or be
  // escaped. The matching brace must be followed directly by ")".
  RExC_seen_zerolen++;
  RExC_seen |= REG_SEEN_EVAL;
  char *const code_start = ++RExC_parse;
  int depth = 1;
  while (RExC_parse < RExC_end && depth) {
    if (*RExC_parse == '\\' && RExC_parse + 1 < RExC_end)
      RExC_parse++;
    else if (*RExC_parse == '{')
      depth++;
    else if (*RExC_parse == '}')
      depth--;
    RExC_parse++;
  }
  if (depth || S_peek(st) != ')') {
    RExC_parse = code_start;
    S_vfail(st, "Sequence (?{...}) not terminated or not {}-balanced");
  }
  U32 n = 0;
  if (SIZE_ONLY) {
    // Counting the blocks and checking whether they are permitted belong to the sizing pass, so a
    // refused block stops the compilation before a program is allocated or its code is compiled.
    RExC_seen_evals++;
    if (RExC_seen_evals > QN_reginterp_cnt && QN_curcop != &QN_compiling)
      S_fail(st, "Eval-group not allowed at runtime, use re 'eval'");
    if (QN_tainting && QN_tainted) S_fail(st, "Eval-group in insecure regular expression");
    if (QN_curcop == &QN_compiling) QN_cv_has_eval = true;
  } else {
    // Compile the code as a fragment with a pad of its own; the op tree
    // is counted in its root's target and freed with the pattern.
    SV *const code = Quon_newSVpvn(code_start, (STRLEN)(RExC_parse - 1 - code_start));
    // The text handed on excludes both braces. It is released with the enclosing scope, also when
    // the code does not compile and the call below does not return.
    if (RExC_utf8) SvUTF8_on(code);
    SAVEFREESV(code);
    ENTER;
    Quon_save_re_context();
    OP *root = nullptr;
    AV *pad = nullptr;
    OP *const start = Quon_sv_compile_2op(code, &root, "re", &pad);
    root->op_private |= 0x40;
    root->op_targ = 1;
    LEAVE;
    // Three neighbouring slots, one for each letter: the start op, the root of the tree and the
    // pad, in that order. The node stores the index of the first, so the order here is part of the
    // format.
    n = Quon_reg_add_data(st, 3, "nop");
    RExC_rxi->data->data[n] = start;
    RExC_rxi->data->data[n + 1] = root;
    RExC_rxi->data->data[n + 2] = pad;
  }
  S_nextchar(st);
  if (deferred) {
    *flagp |= POSTPONED;
    // The deferred form is an EVAL preceded by LOGICAL with flags 2. S_reg_conditional uses the
    // same prefix with flags 1, so this value alone separates a result to be matched from one that
    // is a condition.
    regnode *ret = S_reg_node(st, LOGICAL);
    if (!SIZE_ONLY) ret->flags = 2;
    S_regtail(st, ret, S_reganode(st, EVAL, n));
    return ret;
  }
  return S_reganode(st, EVAL, n);
}

// (?(cond)yes|no); the scan position is just after "(?(".
static regnode *S_reg_conditional(RExC_state_t *st, I32 *flagp, U32 depth) {
  // Emits the condition node, an IFTHEN before the first branch, a LONGJMP behind it, then a
  // second IFTHEN and branch if there is a "|", and a TAIL where both ways meet. S_regbranch is
  // called with first set, so no BRANCH nodes appear.
  regnode *ret;
  bool is_define = false;
  const char c = S_peek(st);
  if (c == '<' || c == '\'') {
    const char close = c == '<' ? '>' : '\'';
    RExC_parse++;
    char *const name_start = RExC_parse;
    SV *sv_dat = S_reg_scan_name(st, SIZE_ONLY ? 0 : 2);
    if (RExC_parse == name_start || S_peek(st) != close) S_vfail(st, "Sequence (?(%c... not terminated", c);
    RExC_parse++;
    U32 num = 0;
    if (!SIZE_ONLY) num = S_add_sv_slot(st, sv_dat);
    ret = S_reganode(st, NGROUPP, num);
    st->reads_groups = true;
  } else if (c == '?' && (S_peek(st, 1) == '=' || S_peek(st, 1) == '!' || S_peek(st, 1) == '<' ||
                          S_peek(st, 1) == '{')) {
    // The condition is itself a parenthesized construct whose "(" has been consumed, so S_reg can
    // parse it and takes its ")" too. The jump passes over the check for a closing parenthesis,
    // which the other kinds of condition still need.
    I32 flag;
    ret = S_reg_node(st, LOGICAL);
    if (!SIZE_ONLY) ret->flags = 1;
    S_regtail(st, ret, S_reg(st, 1, &flag, depth + 1));
    goto branches;
  } else if (RExC_end - RExC_parse >= 6 && memcmp(RExC_parse, "DEFINE", 6) == 0) {
    ret = S_reganode(st, DEFINEP, 0);
    RExC_parse += 6;
    is_define = true;
  } else if (c == 'R') {
    // A bare R leaves the number at 0. (?(R2)...) gives 2, and (?(R&name)...) the first group
    // recorded under the name.
    U32 num = 0;
    RExC_parse++;
    if (S_peek(st) == '&') {
      RExC_parse++;
      SV *sv_dat = S_reg_scan_name(st, SIZE_ONLY ? 0 : 2);
      num = sv_dat && SvIVX(sv_dat) > 0 ? (U32)((I32 *)SvPVX(sv_dat))[0] : 0;
    } else {
      num = (U32)S_atoi_sat(RExC_parse, RExC_end);
      while (RExC_parse < RExC_end && isdigit((U8)*RExC_parse)) RExC_parse++;
    }
    ret = S_reganode(st, INSUBP, num);
  } else if (c >= '1' && c <= '9') {
    const U32 parno = (U32)S_atoi_sat(RExC_parse, RExC_end);
    while (RExC_parse < RExC_end && isdigit((U8)*RExC_parse)) RExC_parse++;
    ret = S_reganode(st, GROUPP, parno);
    st->reads_groups = true;
  } else {
    S_vfail(st, "Unknown switch condition (?(%.2s", RExC_parse);
  }
  if (*S_nextchar(st) != ')') S_vfail(st, "Switch condition not recognized");
branches : {
  I32 flags;
  regnode *const ifthen = S_reganode(st, IFTHEN, 0);
  // Links the condition to the IFTHEN. Later calls on ret walk the same chain, so they set the
  // distance of the IFTHEN, not of the condition node.
  S_regtail(st, ret, ifthen);
  regnode *br = S_regbranch(st, &flags, 1, depth + 1);
  // Ends the first branch with a jump, so that a match of it does not run on into the second. When
  // the branch is linked to the TAIL below, the walk ends at this node and gives it its target.
  regnode *const lj = S_reganode(st, LONGJMP, 0);
  if (br == nullptr)
    br = lj;
  else
    S_regtail(st, br, lj);
  char ch = *S_nextchar(st);
  if (flags & HASWIDTH) *flagp |= HASWIDTH;
  regnode *second = nullptr;
  if (ch == '|') {
    if (is_define) S_vfail(st, "(?(DEFINE)....) does not allow branches");
    // The first IFTHEN is linked to this one, the way taken when the condition fails. The contents
    // of the second branch start at second + 2, behind the node and its argument word, and are
    // linked to the TAIL separately.
    second = S_reganode(st, IFTHEN, 0);
    S_regbranch(st, &flags, 1, depth + 1);
    S_regtail(st, ret, second);
    if (flags & HASWIDTH) *flagp |= HASWIDTH;
    ch = *S_nextchar(st);
  }
  if (ch != ')') {
    if (RExC_parse > RExC_end) RExC_parse = RExC_end;
    S_vfail(st, "Switch (?(condition)... contains too many branches");
  }
  regnode *const ender = S_reg_node(st, TAIL);
  S_regtail(st, br, ender);
  if (second) {
    S_regtail(st, second, ender);
    S_regtail(st, second + 2, ender);
  } else {
    S_regtail(st, ret, ender);
  }
  RExC_size++;
  return ret;
}
}

// Inline modifiers (?imsx-imsx) and (?imsx-imsx:...); the scan position is
// on the first modifier letter. Returns true for the ":" form.
static bool S_reg_modifiers(RExC_state_t *st, char *seqstart) {
  // Letters are gathered in two sets and applied at the closing character: first those to switch
  // on, then those to switch off. A letter on both sides, as in (?i-i), therefore ends up off.
  U32 posflags = 0, negflags = 0;
  U32 *flagsp = &posflags;
  bool seen_o = false, seen_g = false, seen_c = false, neg = false;
  for (;;) {
    if (RExC_parse >= RExC_end) return false;  // reported as "Unmatched (" by the caller
    const char c = *RExC_parse;
    if (c == ')' || c == ':') break;
    U32 bit = 0;
    switch (c) {
      case 'i': bit = RXf_PMf_FOLD; break;
      case 'm': bit = RXf_PMf_MULTILINE; break;
      case 's': bit = RXf_PMf_SINGLELINE; break;
      case 'x': bit = RXf_PMf_EXTENDED; break;
      case 'p':
        if (!neg) {
          // The p modifier can only be switched on. After the "-" it yields a warning and no flag
          // bit.
          bit = RXf_PMf_KEEPCOPY;
        } else if (SIZE_ONLY) {
          RExC_parse++;
          S_ckwarn_reg(st, "Useless use of (?-p)");
          RExC_parse--;
        }
        break;
      case 'o':
      case 'g':
        if (SIZE_ONLY && !(c == 'o' ? seen_o : seen_g)) {
          RExC_parse++;
          S_ckwarn_reg(st, "Useless (%s%c) - %suse /%c modifier", neg ? "?-" : "?", c, neg ? "don't " : "", c);
          RExC_parse--;
        }
        (c == 'o' ? seen_o : seen_g) = true;
        break;
      case 'c':
        if (SIZE_ONLY && !seen_c) {
          RExC_parse++;
          S_ckwarn_reg(st, "Useless (%sc) - %suse /gc modifier", neg ? "?-" : "?", neg ? "don't " : "");
          RExC_parse--;
        }
        // Also marks g as reported, since the text of this warning covers both.
        seen_c = seen_g = true;
        break;
      case '-':
        if (neg) {
          RExC_parse++;
          S_vfail(st, "Sequence (%.*s...) not recognized", (int)(RExC_parse - seqstart), seqstart);
        }
        neg = true;
        flagsp = &negflags;
        // The letters after "-" get warnings of their own, so what was reported before it is
        // forgotten.
        seen_o = seen_g = seen_c = false;
        break;
      default:
        RExC_parse++;
        S_vfail(st, "Sequence (%.*s...) not recognized", (int)(RExC_parse - seqstart), seqstart);
    }
    *flagsp |= bit;
    RExC_parse++;
  }
  // The change lasts until the S_reg that restores its saved flags: for (?i:...) that is the group
  // itself, for (?i) the group around it. At the top level nothing restores them, and S_re_compile
  // reads them from here.
  RExC_flags |= posflags;
  RExC_flags &= ~negflags;
  return *RExC_parse == ':';
}

// Parses alternatives up to a closing parenthesis or the end of the text. The paren argument is 0
// for the whole pattern and 1 after a "(". From then on the variable holds the kind of group: 1
// for a capture, ':' for plain grouping, '>' for an atomic group, '=' and '!' for assertions.
// Constructs without alternatives of their own return early.
static regnode *S_reg(RExC_state_t *st, I32 paren, I32 *flagp, U32 depth) {
  PARSE_TRACE("reg ");
  regnode *ret = nullptr;
  regnode *br, *lastbr, *ender = nullptr;
  I32 parno = 0, flags;
  // Saved before modifiers are read, so that whatever this group switches, in its prefix or by
  // (?i) inside it, ends with it.
  const U32 oregflags = RExC_flags;
  bool have_branch = false, is_open = false;
  I32 freeze_paren = 0, after_freeze = 0;
  bool lookbehind = false;
  // The place right after the "(", where the marker goes when the closing parenthesis is missing.
  char *const oregcomp_parse = RExC_parse;
  *flagp = 0;
  // Each group level costs four parser frames; refuse nesting that would
  // exhaust the machine stack.
  if (depth > 4 * 2000) S_fail(st, "Regexp nested too deeply");

  if (paren) {
    if (S_peek(st) == '*') return S_reg_verb(st, flagp);
    if (S_peek(st) == '?') {
      char *const seqstart = RExC_parse;
      RExC_parse++;
      if (RExC_parse >= RExC_end) {
        RExC_parse--;
        S_vfail(st, "Sequence (? incomplete");
      }
      paren = (U8)*RExC_parse++;
      char close = '>';
      switch (paren) {
        // The P forms are other spellings: (?P<name>...) joins the named group code, (?P>name) the
        // recursion by name, and (?P=name) emits a back reference by name.
        case 'P': {
          const char c = S_peek(st);
          if (c == '<') {
            RExC_parse++;
            goto named_group;
          }
          if (c == '>') {
            RExC_parse++;
            return S_reg_recursion(st, flagp, '&', seqstart);
          }
          if (c == '=') {
            RExC_parse++;
            char *const name_start = RExC_parse;
            SV *sv_dat = S_reg_scan_name(st, SIZE_ONLY ? 0 : 2);
            if (RExC_parse == name_start || S_peek(st) != ')')
              S_vfail(st, "Sequence %.3s... not terminated", seqstart);
            U32 num = 0;
            if (!SIZE_ONLY) num = S_add_sv_slot(st, sv_dat);
            RExC_sawback = 1;
            ret = S_reganode(st, FOLD ? (LOC ? NREFFL : NREFF) : NREF, num);
            *flagp |= HASWIDTH;
            S_nextchar(st);
            return ret;
          }
          RExC_parse++;
          S_vfail(st, "Sequence (%.*s...) not recognized", (int)(RExC_parse - seqstart), seqstart);
        }
        case '<':
          // "<" begins either a look-behind or a group name. For a look-behind paren becomes '='
          // or '!' like a look-ahead, and the lookbehind variable is what later sets the node's
          // flags to 1.
          if (S_peek(st) == '=' || S_peek(st) == '!') {
            RExC_seen |= REG_SEEN_LOOKBEHIND;
            lookbehind = true;
            paren = (U8)*RExC_parse++;
            RExC_seen_zerolen++;
            break;
          }
          goto named_group;
        case '\'':
          close = '\'';
        named_group : {
          char *const name_start = RExC_parse;
          // The sizing pass reads and records the name. In the emit pass the table is complete
          // already, and the name is passed over.
          SV *svname = S_reg_scan_name(st, SIZE_ONLY ? 1 : 0);
          if (RExC_parse == name_start) {
            RExC_parse++;
            S_vfail(st, "Sequence (%.*s...) not recognized", (int)(RExC_parse - seqstart), seqstart);
          }
          if (S_peek(st) != close) S_vfail(st, "Sequence (?%c... not terminated", close == '>' ? '<' : close);
          if (SIZE_ONLY) S_record_group_name(st, svname);
          S_nextchar(st);
          paren = 1;
          goto capturing_parens;
        }
        case '=':
        case '!':
          RExC_seen_zerolen++;
          // An empty negative look-ahead can never succeed, so (?!) becomes a single OPFAIL
          // without a group around it.
          if (paren == '!' && S_peek(st) == ')') {
            ret = S_reg_node(st, OPFAIL);
            S_nextchar(st);
            return ret;
          }
          break;
        case ':':
        case '>':
          break;
        case '$':
        case '@':
          S_vfail(st, "Sequence (?%c...) not implemented", (int)paren);
        case '#':
          while (RExC_parse < RExC_end && *RExC_parse != ')') RExC_parse++;
          if (RExC_parse >= RExC_end) S_fail(st, "Sequence (?#... not terminated");
          S_nextchar(st);
          *flagp = TRYAGAIN;
          return nullptr;
        case 'R':
        case '0':
        case '1' ... '9':
        case '&':
        case '+':
          if (paren == '+' && !(S_peek(st) >= '1' && S_peek(st) <= '9')) {
            RExC_parse++;
            S_vfail(st, "Illegal pattern");
          }
          return S_reg_recursion(st, flagp, (char)paren, seqstart);
        case '-':
          // A digit makes this a relative recursion, as in (?-1). Otherwise the "-" switches
          // modifiers off, as in (?-i), and the scan steps back so that S_reg_modifiers sees it.
          if (S_peek(st) >= '1' && S_peek(st) <= '9') return S_reg_recursion(st, flagp, '-', seqstart);
          RExC_parse--;
          goto modifiers;
        case '?':
          if (S_peek(st) != '{') {
            RExC_parse++;
            S_vfail(st, "Sequence (%.*s...) not recognized", (int)(RExC_parse - seqstart), seqstart);
          }
          return S_reg_codeblock(st, flagp, true);
        case '{':
          RExC_parse--;
          return S_reg_codeblock(st, flagp, false);
        case '(':
          return S_reg_conditional(st, flagp, depth);
        case '|':
          // Group numbers start at 1, so a nonzero freeze_paren also says that this is a branch
          // reset.
          freeze_paren = after_freeze = RExC_npar;
          paren = ':';
          break;
        default:
          RExC_parse--;
        modifiers:
          if (!S_reg_modifiers(st, seqstart)) {
            if (RExC_parse >= RExC_end) {
              paren = ':';
              break;  // parses on; reported as "Unmatched ("
            }
            S_nextchar(st);
            *flagp = TRYAGAIN;
            return nullptr;
          }
          S_nextchar(st);
          paren = ':';
          break;
      }
    } else {
    capturing_parens:
      // Takes the next number, in order of opening parentheses. The emit pass starts again from 1
      // and walks the same text, so each group gets the number it had while sizing.
      parno = RExC_npar++;
      ret = S_reganode(st, OPEN, (U32)parno);
      if (!SIZE_ONLY) {
        // Stays with the outermost capture: inner groups find it set already, and only the group
        // that set it clears it at its CLOSE.
        if (!RExC_nestroot) RExC_nestroot = parno;
        // Slot parno - 1 belongs to group parno. A later alternative of a branch reset finds its
        // slot filled and leaves it, so a recursion goes to the first group with that number.
        if ((RExC_seen & REG_SEEN_RECURSE) && !RExC_open_parens[parno - 1]) {
          RExC_open_parens[parno - 1] = ret;
          if (REG_TRACING(TRACE_OPTIMISE) && REG_TRACING(TRACE_OPTIMISE_MORE))
            Quon_reg_trace("Setting open paren #%ld to %d\n", (long)parno, (int)(ret - RExC_emit_start));
        }
      }
      is_open = true;
      paren = 1;
    }
  }

  // The alternatives.
  br = S_regbranch(st, &flags, 1, depth + 1);
  if (freeze_paren) {
    // Remembers the highest number reached and goes back to the start. In (?|(a)(b)|(c))(d) the
    // first alternative ends with 3 as the next number and the second with 2; 3 is kept, so (d)
    // becomes group 3.
    if (RExC_npar > after_freeze) after_freeze = RExC_npar;
    RExC_npar = freeze_paren;
  }
  if (!br) return nullptr;
  // Whether there is more than one alternative shows only after the first, so its BRANCH is
  // inserted in front afterwards. A nonzero extralen while emitting means the long forms were
  // chosen. Without a "|", plain grouping passes SIMPLE on, so (?:a)* can use the cheap loop for
  // a.
  if (S_peek(st) == '|') {
    if (!SIZE_ONLY && RExC_extralen)
      S_reginsert(st, BRANCHJ, br);
    else
      S_reginsert(st, BRANCH, br);
    have_branch = true;
    // One word for the argument that BRANCHJ has and BRANCH lacks. For a|b the total is 1 here, 2
    // for the LONGJMP between the alternatives and 1 in S_regbranch for the second BRANCHJ, 4 in
    // all.
    if (SIZE_ONLY) RExC_extralen += 1;
  } else if (paren == ':') {
    *flagp |= flags & SIMPLE;
  }
  if (is_open)
    S_regtail(st, ret, br);
  else
    ret = br;
  *flagp |= flags & (SPSTART | HASWIDTH | POSTPONED);
  lastbr = br;
  while (S_peek(st) == '|') {
    // A long alternative ends with a LONGJMP of its own, whose argument word can hold the distance
    // to the end of the group. The contents start at lastbr + 2, after the BRANCHJ and its
    // argument.
    if (!SIZE_ONLY && RExC_extralen) {
      ender = S_reganode(st, LONGJMP, 0);
      S_regtail(st, lastbr + 2, ender);
    }
    if (SIZE_ONLY) RExC_extralen += 2;
    S_nextchar(st);
    if (freeze_paren) {
      if (RExC_npar > after_freeze) after_freeze = RExC_npar;
      RExC_npar = freeze_paren;
    }
    br = S_regbranch(st, &flags, 0, depth + 1);
    if (!br) return nullptr;
    // The alternatives form a chain of their own, BRANCH to BRANCH. Their contents are separate
    // chains, which are tied to the end of the group further down.
    S_regtail(st, lastbr, br);
    lastbr = br;
    *flagp |= flags & (SPSTART | HASWIDTH | POSTPONED);
  }
  // The last alternative's groups count too.
  if (freeze_paren && RExC_npar > after_freeze) after_freeze = RExC_npar;

  // Plain grouping around a single alternative needs no closing node, so (?:ab) leaves no trace of
  // its own in the program.
  if (have_branch || paren != ':') {
    switch (paren) {
      case ':':
        ender = S_reg_node(st, TAIL);
        break;
      case 1:
        ender = S_reganode(st, CLOSE, (U32)parno);
        SET_NODE_OFFSET(ender, PARSE_OFFSET() + 1, 6);
        SET_NODE_LENGTH(ender, 1, 6);
        if (!SIZE_ONLY && (RExC_seen & REG_SEEN_RECURSE)) {
          RExC_close_parens[parno - 1] = ender;
          if (REG_TRACING(TRACE_OPTIMISE) && REG_TRACING(TRACE_OPTIMISE_MORE))
            Quon_reg_trace("Setting close paren #%ld to %d\n", (long)parno, (int)(ender - RExC_emit_start));
        }
        // An (*ACCEPT) after this group is not inside it.
        if (!SIZE_ONLY && RExC_nestroot == parno) RExC_nestroot = 0;
        break;
      case '=':
      case '!':
        *flagp &= ~HASWIDTH;
        ender = S_reg_node(st, SUCCEED);
        break;
      case '>':
        ender = S_reg_node(st, SUCCEED);
        break;
      case 0:
        ender = S_reg_node(st, END);
        if (!SIZE_ONLY) RExC_opend = ender;
        break;
    }
    S_regtail(st, lastbr, ender);
    if (have_branch && !SIZE_ONLY) {
      // Depth 1 is the call for the whole pattern.
      if (depth == 1) RExC_seen |= REG_TOP_LEVEL_BRANCHES;
      // Walks from alternative to alternative and links the end of each one's contents to the
      // closing node. The contents start one word after a BRANCH and two after a BRANCHJ. Other
      // nodes on the way, such as the OPEN of a capture, are passed over.
      for (br = ret; br; br = S_next_node(br)) {
        const U8 op = br->type;
        if (REGNODE_KIND(op) == BRANCH)
          S_regtail(st, br + 1, ender);
        else if (op == BRANCHJ)
          S_regtail(st, br + 2, ender);
      }
    }
  }

  if (paren == '=' || paren == '!' || paren == '>') {
    // The contents already end in SUCCEED, so they form a program of their own. The wrapper goes
    // in front and is linked to a new TAIL: following its next link leads past the contents.
    const U8 node = paren == '>' ? SUSPEND : paren == '=' ? IFMATCH : UNLESSM;
    S_reginsert(st, node, ret);
    if (!SIZE_ONLY) ret->flags = lookbehind ? 1 : 0;
    S_regtail(st, ret, S_reg_node(st, TAIL));
  }

  if (paren) {
    // Must come before S_nextchar, which skips white space only under /x: what follows the ")" is
    // already outside the group and has to be read with the outer modifiers. In (?x: a ) b the
    // blank before b is a literal.
    RExC_flags = oregflags;
    if (RExC_parse >= RExC_end || *S_nextchar(st) != ')') {
      RExC_parse = oregcomp_parse;
      S_vfail(st, "Unmatched (");
    }
  } else if (RExC_parse < RExC_end) {
    if (*RExC_parse == ')') {
      RExC_parse++;
      S_vfail(st, "Unmatched )");
    }
    S_fail(st, "Junk on end of regexp");
  }
  // Numbering goes on after the alternative with the most groups, not after the last one.
  if (after_freeze) RExC_npar = after_freeze;
  return ret;
}

// One alternative: a sequence of pieces.
static regnode *S_regbranch(RExC_state_t *st, I32 *flagp, I32 first, U32 depth) {
  PARSE_TRACE("brnc");
  regnode *ret = nullptr, *chain = nullptr, *latest;
  I32 flags = 0, c = 0;
  // For the first alternative the caller decides later whether a BRANCH is needed and inserts it.
  // The others begin with one, in the form that the emit pass uses throughout.
  if (!first) {
    if (!SIZE_ONLY && RExC_extralen) {
      ret = S_reganode(st, BRANCHJ, 0);
    } else {
      ret = S_reg_node(st, BRANCH);
      SET_NODE_LENGTH(ret, 1, 5);
    }
    if (SIZE_ONLY) RExC_extralen += 1;
  }
  *flagp = 0;
  // The loop below tests the raw character for "|" and ")", so blanks and comments at the start
  // must be gone before that. After this, each atom and quantifier skips what follows it.
  S_skip_ignored(st);
  while (RExC_parse < RExC_end && *RExC_parse != '|' && *RExC_parse != ')') {
    flags &= ~TRYAGAIN;
    latest = S_regpiece(st, &flags, depth + 1);
    if (!latest) {
      // A modifier group or a comment emitted nothing, so there is no node to link. Parsing goes
      // on with the flags such a group may have changed.
      if (flags & TRYAGAIN) continue;
      return nullptr;
    }
    if (!ret) ret = latest;
    *flagp |= flags & (HASWIDTH | POSTPONED);
    // Only the first piece can make the alternative start with a loop, so SPSTART is taken from it
    // alone. Each further piece is linked to the one before it.
    if (!chain) {
      *flagp |= flags & SPSTART;
    } else {
      RExC_naughty++;
      S_regtail(st, chain, latest);
    }
    chain = latest;
    c++;
  }
  // An empty alternative, as the second one in a|, still needs a node that can be linked to the
  // end of the group.
  if (!chain) {
    regnode *n = S_reg_node(st, NOTHING);
    if (!ret) ret = n;
  }
  // Two pieces together match more than one character, so SIMPLE is passed on from a single piece
  // only.
  if (c == 1) *flagp |= flags & SIMPLE;
  return ret;
}

// One atom with its quantifier.
static regnode *S_regpiece(RExC_state_t *st, I32 *flagp, U32 depth) {
  PARSE_TRACE("piec");
  I32 flags;
  char *const origparse = RExC_parse;
  // The STAR and PLUS paths leave max as it is, and the warning about empty repeats reads it
  // later, so it has to start at the upper limit.
  I32 min = 0, max = REG_INFTY;
  regnode *ret = S_regatom(st, &flags, depth + 1);
  if (!ret) {
    if (flags & TRYAGAIN) *flagp |= TRYAGAIN;
    return nullptr;
  }
  const char op = S_peek(st);
  bool curly = false;
  if (op == '{' && S_regcurly_at(st, RExC_parse)) {
    // maxpos marks the comma, or the closing brace if there is none. For {3} the maximum is read
    // from the same digits as the minimum. For {2,} there are no digits after the comma: the value
    // is 0 but the character there is not '0', which means no upper limit. {0} and {0,0} do have
    // the '0' and keep 0.
    char *maxpos = nullptr;
    char *next = RExC_parse + 1;
    while (next < RExC_end && (isdigit((U8)*next) || *next == ',')) {
      if (*next == ',') {
        if (maxpos) break;
        maxpos = next;
      }
      next++;
    }
    if (next < RExC_end && *next == '}') {
      if (!maxpos) maxpos = next;
      RExC_parse++;
      min = S_atoi_sat(RExC_parse, RExC_end);
      if (*maxpos == ',')
        maxpos++;
      else
        maxpos = RExC_parse;
      max = S_atoi_sat(maxpos, RExC_end);
      if (!max && *maxpos != '0')
        max = REG_INFTY;
      else if (max >= REG_INFTY)
        S_vfail(st, "Quantifier in {,} bigger than %d", REG_INFTY - 1);
      // Put on the closing brace, so that S_nextchar consumes it and whatever may be ignored after
      // it.
      RExC_parse = next;
      S_nextchar(st);
      *flagp = flags;
      curly = true;
    }
  }
  if (!curly) {
    if (op != '*' && op != '+' && op != '?') {
      *flagp = flags;
      return ret;
    }
    S_nextchar(st);
    *flagp = op != '+' ? (HASWIDTH | SPSTART) : HASWIDTH;
    if (op == '*' && (flags & SIMPLE)) {
      S_reginsert(st, STAR, ret);
      ret->flags = 0;
      RExC_naughty += 4;
    } else if (op == '+' && (flags & SIMPLE)) {
      S_reginsert(st, PLUS, ret);
      ret->flags = 0;
      RExC_naughty += 3;
    } else {
      // The remaining cases are written as counts and share the code below: "?" becomes {0,1}, and
      // "*" or "+" on an operand that is not SIMPLE becomes {0,} or {1,}.
      min = op == '+' ? 1 : 0;
      max = op == '?' ? 1 : REG_INFTY;
      curly = true;
    }
  }
  if (curly) {
    if (flags & SIMPLE) {
      // Only "10 or more" is ever read: nested loops keep it from growing
      // past the integer.
      if (RExC_naughty < (1 << 24)) RExC_naughty += 2 + RExC_naughty / 2;
      S_reginsert(st, CURLY, ret);
    } else {
      // The general loop: CURLYX stands in front, WHILEM behind the body, and CURLYX is linked to
      // a closing NOTHING. WHILEM has to be emitted and linked before the insertions, while ret
      // still denotes the body.
      regnode *const w = S_reg_node(st, WHILEM);
      if (!SIZE_ONLY) w->flags = 0;
      S_regtail(st, ret, w);
      if (!SIZE_ONLY && RExC_extralen) {
        // The long loop reads CURLYX, NOTHING, LONGJMP, body. NOTHING skips 3 words, itself and
        // the two of the LONGJMP, to reach the body. CURLYX gets 3 as well, its own two words and
        // the NOTHING, which leads to the LONGJMP; the jump's argument then holds the distance to
        // the end.
        S_reginsert(st, LONGJMP, ret);
        S_reginsert(st, NOTHING, ret);
        ret->next_off = 3;
      }
      S_reginsert(st, CURLYX, ret);
      if (!SIZE_ONLY && RExC_extralen) ret->next_off = 3;
      S_regtail(st, ret, S_reg_node(st, NOTHING));
      if (SIZE_ONLY) {
        RExC_whilem_seen++;
        // The words of the long form: one for NOTHING and two for LONGJMP.
        RExC_extralen += 3;
      }
      if (RExC_naughty < (1 << 24)) RExC_naughty += 4 + RExC_naughty;
    }
    if (!SIZE_ONLY) ret->flags = 0;
    if (min > 0) *flagp = 0;
    if (max > 0) *flagp |= HASWIDTH;
    // Reached in the sizing pass first, so a{3,2} dies before a program exists.
    if (max < min) S_vfail(st, "Can't do {n,m} with n > m");
    if (!SIZE_ONLY) {
      ARG1(ret) = (U16)min;
      ARG2(ret) = (U16)max;
    }
  }
  // Emit pass only, so the warning comes once. A code block or a recursion is left out because its
  // width is unknown until it runs. The marker text covers the whole piece, from the atom to its
  // quantifier.
  if (!SIZE_ONLY && !(flags & (HASWIDTH | POSTPONED)) && max > REG_INFTY / 3) {
    const int len = RExC_parse > origparse ? (int)(RExC_parse - origparse) : 0;
    S_ckwarn_reg(st, "%.*s matches null string many times", len, origparse);
  }
  // A "?" after the quantifier asks for the shortest match. MINMOD is put in front of the loop and
  // linked to the node right behind it, which is the loop itself.
  if (S_peek(st) == '?') {
    S_nextchar(st);
    S_reginsert(st, MINMOD, ret);
    S_regtail(st, ret, ret + NODE_STEP_REGNODE);
  } else if (S_peek(st) == '+') {
    S_nextchar(st);
    // A possessive quantifier is built like an atomic group: a++ gives the same nodes as (?>a+),
    // with SUCCEED ending the inner program and TAIL following the wrapper.
    regnode *ender = S_reg_node(st, SUCCEED);
    S_regtail(st, ret, ender);
    S_reginsert(st, SUSPEND, ret);
    if (!SIZE_ONLY) ret->flags = 0;
    ender = S_reg_node(st, TAIL);
    S_regtail(st, ret, ender);
  }
  // By now "?" and "+" have been taken as modifiers of the quantifier, so one more, as in a** or
  // a+?*, has nothing to apply to.
  if (S_ismult2(st, RExC_parse)) {
    RExC_parse++;
    S_vfail(st, "Nested quantifiers");
  }
  return ret;
}

// ---- Atoms ----

// The three characters whose folds are several characters; returns the
// code point and its byte length at p, or 0.
static UV S_tricky_fold(RExC_state_t *st, const char *p, STRLEN *lenp) {
  // These characters are matched by a FOLDCHAR node and must not enter a literal run. Without /i,
  // or under locale rules, they are ordinary. The byte pairs tested are the UTF-8 forms of U+00DF,
  // U+0390 and U+03B0; a byte pattern can hold only the first, as one byte. lenp is meaningful
  // only with a nonzero result.
  if (!FOLD || LOC || p >= RExC_end) return 0;
  const U8 c = (U8)*p;
  if (UTF) {
    if (p + 1 >= RExC_end) return 0;
    const U8 d = (U8)p[1];
    *lenp = 2;
    if (c == 0xC3 && d == 0x9F) return 0xDF;
    if (c == 0xCE && d == 0x90) return 0x390;
    if (c == 0xCE && d == 0xB0) return 0x3B0;
    return 0;
  }
  *lenp = 1;
  return c == 0xDF ? 0xDF : 0;
}

// \N: any character but newline, or \N{U+hex.hex...}. With valuep (class
// use) stores the first code point and returns null, or returns a marker
// for empty braces.
static regnode *S_reg_namedseq(RExC_state_t *st, UV *valuep, I32 *flagp) {
  char *p = RExC_parse;
  if (RExC_flags & RXf_PMf_EXTENDED) p = S_regwhite(st, p);
  // \N followed by no brace, or by a count as in \N{3}, is the "not a newline" atom. The count is
  // left for S_regpiece to read as a quantifier.
  if (p >= RExC_end || *p != '{' || S_regcurly_at(st, p)) {
    if (valuep) S_vfail(st, "\\N in a character class must be a named character: \\N{...}");
    RExC_parse = p;
    S_skip_ignored(st);
    regnode *ret = S_reg_node(st, REG_ANY);
    *flagp |= HASWIDTH | SIMPLE;
    RExC_naughty++;
    return ret;
  }
  if (p != RExC_parse) S_vfail(st, "Missing braces on \\N{}");
  RExC_parse++;
  char *endbrace = (char *)memchr(RExC_parse, '}', (size_t)(RExC_end - RExC_parse));
  // Inside the braces only nothing at all or a U+ list is accepted.
  if (!endbrace || (endbrace != RExC_parse && !(endbrace - RExC_parse >= 2 && RExC_parse[0] == 'U' &&
                                                 RExC_parse[1] == '+'))) {
    if (endbrace) RExC_parse = endbrace;
    S_vfail(st, "\\N{NAME} must be resolved by the lexer");
  }
  if (endbrace == RExC_parse) {
    if (valuep) {
      if (SIZE_ONLY) S_ckwarn_reg(st, "Ignoring zero length \\N{} in character class");
      RExC_parse = endbrace + 1;
      *valuep = 0;
      // The dummy's address serves purely as a non-null result. S_class_item takes it as "no
      // member here" and does not look at the value.
      return (regnode *)&QN_regdummy;
    }
    RExC_parse = endbrace;
    S_nextchar(st);
    return S_reg_node(st, NOTHING);
  }
  // In a byte pattern this makes S_re_compile convert the text and size it again; in the emit pass
  // the flag is set already.
  RExC_utf8 = 1;
  RExC_parse += 2;
  // Read the code points.
  UV cps[64];
  int ncp = 0;
  char *dot_first = nullptr;
  char *q = RExC_parse;
  bool dropped = false;
  char *first_dropped = nullptr;
  while (q < endbrace) {
    STRLEN numlen;
    UV cp = S_grok_hex(q, endbrace, 64, true, &numlen);
    char *e = q + numlen;
    if (numlen == 0 || (e < endbrace && *e != '.')) {
      RExC_parse = e + (e < endbrace ? (UTF ? S_reg_utf8skip((U8)*e) : 1) : 0);
      if (RExC_parse > endbrace) RExC_parse = endbrace;
      S_vfail(st, "Invalid hexadecimal number in \\N{U+...}");
    }
    // Code points beyond the 64th are still checked for syntax but not kept. The position of the
    // first one dropped is saved for the warning.
    if (ncp < 64)
      cps[ncp++] = cp;
    else if (!dropped) {
      dropped = true;
      first_dropped = q;
    }
    if (e < endbrace) {
      if (!dot_first) dot_first = e;
      e++;
    }
    q = e;
  }
  // A class member is one code point, so the first is returned and the rest is warned about. On
  // this path flagp is not touched, and S_class_item passes null for it.
  if (valuep) {
    if (ncp > 1 && SIZE_ONLY) {
      RExC_parse = dot_first;
      S_ckwarn_reg(st, "Using just the first character returned by \\N{} in character class");
    }
    *valuep = cps[0];
    RExC_parse = endbrace + 1;
    return nullptr;
  }
  regnode *ret = S_reg_node(st, FOLD ? (LOC ? EXACTFL : EXACTF) : EXACT);
  char *s = SIZE_ONLY ? nullptr : STRING(ret);
  STRLEN len = 0;
  for (int i = 0; i < ncp; i++) {
    U8 buf[64];
    STRLEN n;
    // Under /i the text is stored folded. One code point may then take more bytes than it has in
    // the pattern.
    if (FOLD) {
      n = S_fold_uv(cps[i], buf);
    } else {
      n = (STRLEN)(S_reg_encode(buf, cps[i]) - buf);
    }
    // The length is kept in one byte, so a node holds at most 255 bytes. A character that does not
    // fit is left out whole, never split, and ends the sequence. Both passes compute the same
    // lengths and stop at the same character.
    if (len + n > 255) {
      dropped = true;
      break;
    }
    if (!SIZE_ONLY) {
      S_check_room(st, ret, 1 + STR_SZ(len + n), EXACT);
      memcpy(s + len, buf, n);
    }
    len += n;
  }
  if (dropped && SIZE_ONLY) {
    RExC_parse = first_dropped ? first_dropped : endbrace;
    S_ckwarn_reg(st, "Using just the first characters returned by \\N{}");
  }
  if (SIZE_ONLY) {
    // S_reg_node has counted the node word; this adds the words of the padded text.
    RExC_size += STR_SZ(len);
  } else {
    STR_LEN(ret) = (U8)len;
    RExC_emit += STR_SZ(len);
  }
  RExC_parse = endbrace;
  S_nextchar(st);
  *flagp |= HASWIDTH;
  return ret;
}

// One character of a literal run starting at p (a backslash escape or a
// plain character); returns false when the run must end before it.
static bool S_literal_char(RExC_state_t *st, char **pp, UV *enderp) {
  char *p = *pp;
  UV ender;
  STRLEN numlen;
  if (*p == '\\') {
    if (p + 1 >= RExC_end) S_fail(st, "Trailing \\");
    const char e = p[1];
    switch (e) {
      // These escapes are atoms of their own, so the literal run ends before them and leaves the
      // backslash for S_regatom.
      case 'A': case 'b': case 'B': case 'C': case 'd': case 'D': case 'g': case 'G': case 'h':
      case 'H': case 'k': case 'K': case 'N': case 'p': case 'P': case 'R': case 's': case 'S':
      case 'v': case 'V': case 'w': case 'W': case 'X': case 'z': case 'Z':
        return false;
      case 'n': ender = '\n'; p += 2; break;
      case 'r': ender = '\r'; p += 2; break;
      case 't': ender = '\t'; p += 2; break;
      case 'f': ender = '\f'; p += 2; break;
      case 'e': ender = 27; p += 2; break;
      case 'a': ender = 7; p += 2; break;
      case 'x':
        if (p + 2 < RExC_end && p[2] == '{') {
          char *const e2 = (char *)memchr(p + 3, '}', (size_t)(RExC_end - p - 3));
          if (!e2) {
            RExC_parse = p + 3;
            S_vfail(st, "Missing right brace on \\x{}");
          }
          ender = S_grok_hex(p + 3, e2, (STRLEN)(e2 - p - 3), true, &numlen);
          // The character does not fit a byte. In a byte pattern the flag makes S_re_compile
          // convert the text and repeat the sizing.
          if (ender > 0xFF) RExC_utf8 = 1;
          p = e2 + 1;
        } else {
          ender = S_grok_hex(p + 2, RExC_end, 2, false, &numlen);
          p += 2 + numlen;
        }
        break;
      case 'c':
        if (p + 2 >= RExC_end) S_fail(st, "Trailing \\");
        ender = S_ctrl(p[2]);
        p += 3;
        break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        // A leading 0 is always octal. Otherwise at least two digits are needed and a number not
        // below RExC_npar: with three groups opened, RExC_npar is 4 and \12 is the character 012
        // (10); once twelve are open it is a back reference. S_numbered_backref applies the same
        // limit, so that an escape it declines is accepted here.
        if (e == '0' ||
            (p + 2 < RExC_end && isdigit((U8)p[2]) && S_atoi_sat(p + 1, RExC_end) >= RExC_npar)) {
          ender = S_grok_oct(p + 1, RExC_end, 3, &numlen);
          if (ender >= 0x100 && !UTF && SIZE_ONLY && Quon_ckwarn_d(WARNCAT_REGEXP)) {
            char *const save = RExC_parse;
            RExC_parse = p + 1;
            const int o = S_mark_offset(st);
            Quon_warner(WARNCAT_REGEXP, "Use of octal value above 377 is deprecated" MARKER_SUFFIX, o,
                        RExC_precomp, RExC_precomp + o);
            RExC_parse = save;
          }
          // At least one digit is consumed even if it is not octal, so the scan moves on.
          p += 1 + (numlen ? numlen : 1);
          break;
        }
        return false;
      default:
        if (UTF && (U8)e >= 0xC0) {
          ender = S_reg_decode((const U8 *)p + 1, (const U8 *)RExC_end, &numlen);
          p += 1 + numlen;
        } else {
          // Warned about in the emit pass, which runs once, while the sizing pass may be repeated
          // for a converted pattern. RExC_parse is moved just for the marker and put back.
          if (!SIZE_ONLY && isalpha((U8)e)) {
            char *const save = RExC_parse;
            RExC_parse = p + 2;
            S_ckwarn_reg(st, "Unrecognized escape \\%c passed through", e);
            RExC_parse = save;
          }
          ender = (U8)e;
          p += 2;
        }
    }
  } else if (UTF && (U8)*p >= 0xC0) {
    ender = S_reg_decode((const U8 *)p, (const U8 *)RExC_end, &numlen);
    p += numlen;
  } else {
    ender = (U8)*p++;
  }
  *pp = p;
  *enderp = ender;
  return true;
}

// A run of literal characters packed into one EXACT, EXACTF or EXACTFL node.
static regnode *S_literal_run(RExC_state_t *st, I32 *flagp) {
  char *const run_start = RExC_parse;
  // The type is chosen once for the whole run. The modifiers cannot change within it, because a
  // "(" ends the run.
  regnode *const ret = S_reg_node(st, FOLD ? (LOC ? EXACTFL : EXACTF) : EXACT);
  SET_NODE_OFFSET(ret, run_start - RExC_start + 1, 7);
  char *const s = SIZE_ONLY ? nullptr : STRING(ret);
  STRLEN len = 0;
  UV ender = 0;
  char *p = RExC_parse;
  // A new character is taken only while fewer than 127 bytes are stored. Even after a fold that
  // fills the 64-byte buffer the length stays at 126 + 64 = 190 or less, within the one byte that
  // holds it. Longer text continues in another node.
  while (len < 127 && p < RExC_end) {
    // The start of the character about to be read, kept so that it can be given back.
    char *const oldp = p;
    if (RExC_flags & RXf_PMf_EXTENDED) p = S_regwhite(st, p);
    if (p >= RExC_end) break;
    const char c = *p;
    if (c == '^' || c == '$' || c == '.' || c == '[' || c == '(' || c == ')' || c == '|') break;
    STRLEN tlen;
    // These characters need a FOLDCHAR node, plain or behind a backslash, so the run stops and the
    // next atom begins with them.
    if (S_tricky_fold(st, p, &tlen)) break;
    if (c == '\\' && p + 1 < RExC_end && S_tricky_fold(st, p + 1, &tlen)) break;
    if (!S_literal_char(st, &p, &ender)) break;
    if (RExC_flags & RXf_PMf_EXTENDED) p = S_regwhite(st, p);
    U8 buf[64];
    STRLEN n;
    if (UTF && FOLD)
      n = S_fold_uv(ender, buf);
    else if (UTF)
      n = (STRLEN)(S_reg_encode(buf, ender) - buf);
    else {
      buf[0] = (U8)ender;
      n = 1;
    }
    // A quantifier applies to the last character only. For abc* the run gives c back and ends as
    // "ab"; the next atom is then c alone, which is stored, ends its run at the check below, and
    // is repeated by the caller.
    const bool quantified = S_ismult2(st, p);
    if (quantified && len) {
      p = oldp;
      break;
    }
    if (!SIZE_ONLY) {
      S_check_room(st, ret, 1 + STR_SZ(len + n), ret->type);
      memcpy(s + len, buf, n);
    }
    len += n;
    if (quantified) break;
  }
  RExC_parse = p;
  S_skip_ignored(st);
  if (len > 0) *flagp |= HASWIDTH;
  // Only one ASCII byte counts as exactly one character for the cheap loops. A character from 0x80
  // up takes more than one byte in UTF-8, so it is repeated by the general loop.
  if (len == 1 && ender < 0x80) *flagp |= SIMPLE;
  if (SIZE_ONLY) {
    RExC_size += STR_SZ(len);
  } else {
    STR_LEN(ret) = (U8)len;
    RExC_emit += STR_SZ(len);
  }
  (void)run_start;
  SET_NODE_LENGTH(ret, p - run_start, 7);
  return ret;
}

// \k<name>, \k'name', \k{name}, \g{name}; the scan position is on the k or g.
static regnode *S_named_backref(RExC_state_t *st, I32 *flagp, char *parse_start) {
  const char ch = S_peek(st, 1);
  if (ch != '<' && ch != '\'' && ch != '{') {
    RExC_parse++;
    S_vfail(st, "Sequence %.2s... not terminated", parse_start);
  }
  // The closing character follows from the opening one. The two-byte step goes over the letter and
  // that opening character.
  const char close = ch == '<' ? '>' : ch == '{' ? '}' : '\'';
  RExC_parse += 2;
  char *const name_start = RExC_parse;
  SV *sv_dat = S_reg_scan_name(st, SIZE_ONLY ? 0 : 2);
  if (RExC_parse == name_start || S_peek(st) != close) S_vfail(st, "Sequence %.3s... not terminated", parse_start);
  U32 num = 0;
  if (!SIZE_ONLY) num = S_add_sv_slot(st, sv_dat);
  RExC_sawback = 1;
  regnode *ret = S_reganode(st, FOLD ? (LOC ? NREFFL : NREFF) : NREF, num);
  *flagp |= HASWIDTH;
  S_nextchar(st);
  return ret;
}

// \g and \1..\9; the scan position is on the g or the digit. Returns null
// when the digits are an octal escape instead.
static regnode *S_numbered_backref(RExC_state_t *st, I32 *flagp, char *parse_start) {
  const bool isg = *RExC_parse == 'g';
  bool isrel = false, hasbrace = false;
  if (isg) {
    RExC_parse++;
    if (S_peek(st) == '{') {
      RExC_parse++;
      hasbrace = true;
    }
    if (S_peek(st) == '-') {
      RExC_parse++;
      isrel = true;
    }
    // \g{ without a digit is a reference by name. The scan goes back to the g, over the brace and,
    // if read, the minus, because S_named_backref expects to start there.
    if (hasbrace && !isdigit((U8)S_peek(st))) {
      if (isrel) RExC_parse--;
      RExC_parse -= 2;
      return S_named_backref(st, flagp, parse_start);
    }
  }
  I32 num = S_atoi_sat(RExC_parse, RExC_end);
  if (isg && num == 0) S_vfail(st, "Reference to invalid group 0");
  if (isrel) {
    // As in a relative recursion: after two opened groups RExC_npar is 3, and \g{-1} means group
    // 2.
    num = RExC_npar - num;
    if (num < 1) S_vfail(st, "Reference to nonexistent or unclosed group");
  }
  // \1 to \9 are always references. From 10 on the digits are a reference only if that many groups
  // have been opened; the null result makes S_regatom_escape read them as a character. The \g form
  // has no such double meaning.
  if (!isg && num > 9 && num >= RExC_npar) return nullptr;
  char *const digits = RExC_parse;
  while (RExC_parse < RExC_end && isdigit((U8)*RExC_parse)) RExC_parse++;
  if (RExC_parse == digits) S_vfail(st, "Unterminated \\g... pattern");
  if (hasbrace) {
    if (S_peek(st) != '}') S_vfail(st, "Unterminated \\g{...} pattern");
    RExC_parse++;
  }
  // Checked when emitting, since the total comes from the sizing pass. A reference may thus stand
  // before its group.
  if (!SIZE_ONLY && num > (I32)RExC_rx->nparens) S_vfail(st, "Reference to nonexistent group");
  RExC_sawback = 1;
  regnode *ret = S_reganode(st, FOLD ? (LOC ? REFFL : REFF) : REF, (U32)num);
  *flagp |= HASWIDTH;
  S_skip_ignored(st);
  return ret;
}

// \p{...} and \P{...} outside brackets: a class of that one property.
static regnode *S_property_class(RExC_state_t *st, I32 *flagp, U32 depth) {
  // S_regclass reads members until "]" or RExC_end, so moving the end right behind the property
  // makes it the whole class body. For \pL the body is the backslash and two letters, for \p{...}
  // it runs to the brace. The real end must be back before anything else is scanned.
  char *const oldregxend = RExC_end;
  const char letter = *RExC_parse;
  if (S_peek(st, 1) == '{') {
    char *const e = (char *)memchr(RExC_parse, '}', (size_t)(RExC_end - RExC_parse));
    if (!e) {
      RExC_parse += 2;
      S_vfail(st, "Missing right brace on \\%c{}", letter);
    }
    RExC_end = e + 1;
  } else {
    RExC_end = RExC_parse + 2;
    if (RExC_end > oldregxend) RExC_end = oldregxend;
  }
  RExC_parse--;  // on the backslash
  regnode *ret = S_regclass(st, depth + 1);
  RExC_end = oldregxend;
  S_skip_ignored(st);
  *flagp |= HASWIDTH | SIMPLE;
  return ret;
}

// A backslash escape at the start of an atom.
static regnode *S_regatom_escape(RExC_state_t *st, I32 *flagp, U32 depth) {
  // On the backslash. The literal run decodes the escape itself and has to start here, so the scan
  // is reset to this place when the escape turns out to be a plain character.
  char *const parse_start = RExC_parse;
  if (RExC_parse + 1 >= RExC_end) S_fail(st, "Trailing \\");
  RExC_parse++;
  regnode *ret;
  const char c = *RExC_parse;
  switch (c) {
    case 'A':
      RExC_seen_zerolen++;
      ret = S_reg_node(st, SBOL);
      *flagp |= SIMPLE;
      break;
    case 'G':
      ret = S_reg_node(st, GPOS);
      // The seen flag outlives the node: S_re_compile turns it into a flag of the finished
      // pattern, as it does for the flags set by \K, \C and \b.
      RExC_seen |= REG_SEEN_GPOS;
      *flagp |= SIMPLE;
      break;
    case 'K':
      RExC_seen_zerolen++;
      ret = S_reg_node(st, KEEPS);
      RExC_seen |= REG_SEEN_LOOKBEHIND;
      *flagp |= SIMPLE;
      break;
    case 'Z':
      RExC_seen_zerolen++;
      ret = S_reg_node(st, SEOL);
      *flagp |= SIMPLE;
      break;
    case 'z':
      RExC_seen_zerolen++;
      ret = S_reg_node(st, EOS);
      *flagp |= SIMPLE;
      break;
    case 'C':
      ret = S_reg_node(st, CANY);
      RExC_seen |= REG_SEEN_CANY;
      *flagp |= HASWIDTH | SIMPLE;
      break;
    case 'X':
      // Not SIMPLE, as what \X matches can be several characters long, so a quantifier on it uses
      // the general loop.
      ret = S_reg_node(st, CLUMP);
      *flagp |= HASWIDTH;
      break;
    case 'w': ret = S_reg_node(st, LOC ? ALNUML : ALNUM); *flagp |= HASWIDTH | SIMPLE; break;
    case 'W': ret = S_reg_node(st, LOC ? NALNUML : NALNUM); *flagp |= HASWIDTH | SIMPLE; break;
    case 's': ret = S_reg_node(st, LOC ? SPACEL : SPACE); *flagp |= HASWIDTH | SIMPLE; break;
    case 'S': ret = S_reg_node(st, LOC ? NSPACEL : NSPACE); *flagp |= HASWIDTH | SIMPLE; break;
    case 'd': ret = S_reg_node(st, DIGIT); *flagp |= HASWIDTH | SIMPLE; break;
    case 'D': ret = S_reg_node(st, NDIGIT); *flagp |= HASWIDTH | SIMPLE; break;
    case 'v': ret = S_reg_node(st, VERTWS); *flagp |= HASWIDTH | SIMPLE; break;
    case 'V': ret = S_reg_node(st, NVERTWS); *flagp |= HASWIDTH | SIMPLE; break;
    case 'h': ret = S_reg_node(st, HORIZWS); *flagp |= HASWIDTH | SIMPLE; break;
    case 'H': ret = S_reg_node(st, NHORIZWS); *flagp |= HASWIDTH | SIMPLE; break;
    case 'R': ret = S_reg_node(st, LNBREAK); *flagp |= HASWIDTH | SIMPLE; break;
    case 'b':
    case 'B':
      RExC_seen_zerolen++;
      // A word boundary depends on the character before the position as well, hence the same flag
      // as for a look-behind.
      RExC_seen |= REG_SEEN_LOOKBEHIND;
      ret = S_reg_node(st, c == 'b' ? (LOC ? BOUNDL : BOUND) : (LOC ? NBOUNDL : NBOUND));
      *flagp |= SIMPLE;
      break;
    case 'N':
      RExC_parse++;
      return S_reg_namedseq(st, nullptr, flagp);
    case 'p':
    case 'P':
      return S_property_class(st, flagp, depth);
    case 'k':
      return S_named_backref(st, flagp, parse_start);
    case 'g':
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      // Null means that the digits are an octal escape. Nothing has been emitted in that case, so
      // the literal run can start over from the backslash.
      ret = S_numbered_backref(st, flagp, parse_start);
      if (ret) return ret;
      RExC_parse = parse_start;
      return S_literal_run(st, flagp);
    }
    default: {
      STRLEN tlen;
      const UV cp = S_tricky_fold(st, RExC_parse, &tlen);
      if (cp) {
        // Stops on the last byte of the character, and S_nextchar then steps over that one.
        RExC_parse += tlen - 1;
        S_nextchar(st);
        *flagp |= HASWIDTH;
        return S_reganode(st, FOLDCHAR, (U32)cp);
      }
      RExC_parse = parse_start;
      return S_literal_run(st, flagp);
    }
  }
  // The common end of the single-letter escapes: the letter is consumed, together with anything to
  // be ignored behind it.
  S_nextchar(st);
  return ret;
}

static regnode *S_regatom(RExC_state_t *st, I32 *flagp, U32 depth) {
  PARSE_TRACE("atom");
  regnode *ret = nullptr;
  I32 flags = 0;
  *flagp = 0;
tryagain:
  if (RExC_parse >= RExC_end) {
    // Only reached after a construct that emitted nothing at the very end.
    *flagp = TRYAGAIN;
    return nullptr;
  }
  switch ((U8)*RExC_parse) {
    case '^':
      RExC_seen_zerolen++;
      S_nextchar(st);
      // With both modifiers on, /m decides. Without /m, /s selects SBOL, the node also used for
      // \A.
      return S_reg_node(st, (RExC_flags & RXf_PMf_MULTILINE)    ? MBOL
                            : (RExC_flags & RXf_PMf_SINGLELINE) ? SBOL
                                                                : BOL);
    case '$':
      S_nextchar(st);
      if (RExC_parse < RExC_end) RExC_seen_zerolen++;
      return S_reg_node(st, (RExC_flags & RXf_PMf_MULTILINE)    ? MEOL
                            : (RExC_flags & RXf_PMf_SINGLELINE) ? SEOL
                                                                : EOL);
    case '.':
      S_nextchar(st);
      ret = S_reg_node(st, (RExC_flags & RXf_PMf_SINGLELINE) ? SANY : REG_ANY);
      *flagp |= HASWIDTH | SIMPLE;
      RExC_naughty++;
      return ret;
    case '[': {
      // The position behind "[" is kept for the error message. S_regclass stops on the "]" without
      // consuming it, because its other caller has no bracket to close.
      char *const oregcomp_parse = ++RExC_parse;
      ret = S_regclass(st, depth + 1);
      if (RExC_parse >= RExC_end || *RExC_parse != ']') {
        RExC_parse = oregcomp_parse;
        S_vfail(st, "Unmatched [");
      }
      S_nextchar(st);
      *flagp |= HASWIDTH | SIMPLE;
      return ret;
    }
    case '(':
      S_nextchar(st);
      ret = S_reg(st, 1, &flags, depth + 1);
      if (!ret) {
        // A comment or modifier group emitted nothing, so the atom is looked for again right
        // behind it. A quantifier there, as in (?i)*, falls into the "follows nothing" case, since
        // it has no operand.
        if (flags & TRYAGAIN) {
          if (RExC_parse >= RExC_end) {
            *flagp |= TRYAGAIN;
            return nullptr;
          }
          goto tryagain;
        }
        return nullptr;
      }
      *flagp |= flags & (HASWIDTH | SPSTART | SIMPLE | POSTPONED);
      return ret;
    case '|':
    case ')':
      // Legal only after such an empty construct, as in (?:a(?i)). Otherwise S_regbranch would
      // have ended the alternative before calling.
      if (flags & TRYAGAIN) {
        *flagp |= TRYAGAIN;
        return nullptr;
      }
      S_vfail(st, "Internal urp");
    case '{':
      // A brace that forms no valid count is literal text: a{x} matches those four characters. As
      // the first thing of an atom, a valid count has nothing to repeat.
      if (!S_regcurly_at(st, RExC_parse)) return S_literal_run(st, flagp);
      [[fallthrough]];
    case '?':
    case '+':
    case '*':
      RExC_parse++;
      S_vfail(st, "Quantifier follows nothing");
    case '#':
      // Without /x, "#" is an ordinary character.
      if (RExC_flags & RXf_PMf_EXTENDED) {
        if (S_reg_skipcomment(st)) goto tryagain;
      }
      return S_literal_run(st, flagp);
    case '\\':
      return S_regatom_escape(st, flagp, depth);
    default: {
      STRLEN tlen;
      const UV cp = S_tricky_fold(st, RExC_parse, &tlen);
      if (cp) {
        RExC_parse += tlen - 1;
        S_nextchar(st);
        *flagp |= HASWIDTH;
        return S_reganode(st, FOLDCHAR, (U32)cp);
      }
      return S_literal_run(st, flagp);
    }
  }
}

// ---- Bracketed classes ----

struct named_class_row {
  // Written into the class's list as a line of the form +utf8::IsWord, or with "!" for the
  // complement, to cover what the bitmap cannot.
  const char *uname;  // Unicode property name
  // Asked for each of the values 0 to 255 when the bitmap is filled. Rows that use the C library's
  // tests keep to values below 128.
  bool (*test)(int c);
};
static bool S_nc_word(int c) { return S_reg_isword((U8)c); }
static bool S_nc_space(int c) { return S_reg_isspace((U8)c); }
static bool S_nc_digit(int c) { return c >= '0' && c <= '9'; }
static bool S_nc_alnum(int c) { return c < 128 && isalnum(c); }
static bool S_nc_alpha(int c) { return c < 128 && isalpha(c); }
static bool S_nc_ascii(int c) { return c < 128; }
static bool S_nc_cntrl(int c) { return c < 32 || c == 127; }
static bool S_nc_graph(int c) { return c >= 33 && c <= 126; }
static bool S_nc_lower(int c) { return c >= 'a' && c <= 'z'; }
static bool S_nc_print(int c) { return c >= 32 && c <= 126; }
static bool S_nc_punct(int c) { return c < 128 && ispunct(c); }
static bool S_nc_upper(int c) { return c >= 'A' && c <= 'Z'; }
static bool S_nc_xdigit(int c) { return c < 128 && isxdigit(c); }
// Includes the vertical tab (11), as part of the range 9 to 13.
static bool S_nc_psxspc(int c) { return (c >= 9 && c <= 13) || c == 32; }
static bool S_nc_blank(int c) { return c == 9 || c == 32; }
// Besides 10 to 13 this takes 133, the next-line control of Latin-1; the horizontal test likewise
// takes 160, the no-break space.
static bool S_nc_vertws(int c) { return (c >= 10 && c <= 13) || c == 133; }
static bool S_nc_horizws(int c) { return c == 9 || c == 32 || c == 160; }

// Indexed by named class / 2 for classes 0 to 29.
static const named_class_row S_named_classes[15] = {
    {"Word", S_nc_word},   {"SpaceQuon", S_nc_space}, {"Digit", S_nc_digit}, {"Alnum", S_nc_alnum},
    {"Alpha", S_nc_alpha}, {"ASCII", S_nc_ascii},     {"Cntrl", S_nc_cntrl}, {"Graph", S_nc_graph},
    {"Lower", S_nc_lower}, {"Print", S_nc_print},     {"Punct", S_nc_punct}, {"Upper", S_nc_upper},
    {"XDigit", S_nc_xdigit}, {"Space", S_nc_psxspc},  {"Blank", S_nc_blank}};

// [:name:] inside a class; the scan position is on the character after "[".
static I32 S_regpposixcc(RExC_state_t *st) {
  // Returns the class number, or -1 when the text is not of the form [:...:]. In the two early
  // cases the scan position is put back, so that the "[" counts as an ordinary member and the text
  // after it is read again.
  const char c = S_peek(st);
  if (c != ':' && c != '.' && c != '=') return -1;
  char *const s = RExC_parse++;
  while (RExC_parse < RExC_end && *RExC_parse != c) RExC_parse++;
  if (RExC_parse >= RExC_end) {
    RExC_parse = s;
    return -1;
  }
  char *const t = RExC_parse++;  // the closing c
  if (S_peek(st) != ']') {
    RExC_parse = s;
    return -1;
  }
  RExC_parse++;
  if (c != ':') {
    // The dot and equals forms are refused in the emit pass; the sizing pass treats them as no
    // named class.
    if (SIZE_ONLY) return -1;
    char *const e = (char *)memchr(RExC_parse, ']', (size_t)(RExC_end - RExC_parse));
    RExC_parse = e ? e : RExC_end;
    const int o = S_mark_offset(st);
    Quon_croak("POSIX syntax [%c %c] is reserved for future extensions" MARKER_SUFFIX, c, c, o, RExC_precomp,
               RExC_precomp + o);
  }
  const char *name = s + 1;
  bool complement = false;
  if (name < t && *name == '^') {
    complement = true;
    name++;
  }
  static const struct {
    const char *name;
    I32 cls;
  } names[] = {{"word", ANYOF_ALNUM},   {"alpha", ANYOF_ALPHA}, {"space", ANYOF_PSXSPC}, {"graph", ANYOF_GRAPH},
               {"ascii", ANYOF_ASCII},  {"blank", ANYOF_BLANK}, {"cntrl", ANYOF_CNTRL},  {"alnum", ANYOF_ALNUMC},
               {"lower", ANYOF_LOWER},  {"upper", ANYOF_UPPER}, {"digit", ANYOF_DIGIT},  {"print", ANYOF_PRINT},
               {"punct", ANYOF_PUNCT},  {"xdigit", ANYOF_XDIGIT}};
  const size_t len = (size_t)(t - name);
  // Each class number is followed by that of its complement, so [:^digit:] is ANYOF_DIGIT + 1.
  // S_class_named splits the pair again by the lowest bit.
  for (const auto &row : names)
    if (strlen(row.name) == len && memcmp(row.name, name, len) == 0) return row.cls + (complement ? 1 : 0);
  const int o = S_mark_offset(st);
  Quon_croak("POSIX class [:%.*s:] unknown" MARKER_SUFFIX, (int)(t - s - 1), s + 1, o, RExC_precomp,
             RExC_precomp + o);
}

// Warns about [:name:] written as the whole class body.
static void S_checkposixcc(RExC_state_t *st) {
  // Called on the first character of a class body. For [:alpha:] without outer brackets the word
  // is followed by the same character and "]", which gives the warning; the class is then compiled
  // as a plain set of those characters. The dot and equals forms die.
  const char c = S_peek(st);
  char *s = RExC_parse + 1;
  while (s < RExC_end && S_reg_isword((U8)*s)) s++;
  if (s < RExC_end && *s == c && s + 1 < RExC_end && s[1] == ']') {
    char *const save = RExC_parse;
    RExC_parse = s + 2;
    S_ckwarn_reg(st, "POSIX syntax [%c %c] belongs inside character classes", c, c);
    RExC_parse = save;
    if (c == '=' || c == '.') {
      char *const e = (char *)memchr(RExC_parse, ']', (size_t)(RExC_end - RExC_parse));
      RExC_parse = e ? e + 1 : RExC_end;
      if (RExC_parse > RExC_end) RExC_parse = RExC_end;
      const int o = S_mark_offset(st);
      Quon_croak("POSIX syntax [%c %c] is reserved for future extensions" MARKER_SUFFIX, c, c, o, RExC_precomp,
                 RExC_precomp + o);
    }
  }
}

// A new reference to a new array holding the given values.
static SV *S_new_array_ref(SV **elems, int n) {
  AV *av = (AV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)av, SVt_PVAV);
  // The slots are stored directly and the fill index is set by hand. The array takes over the
  // callers' references, and the returned reference owns the array.
  Quon_av_extend(av, n - 1);
  for (int i = 0; i < n; i++) AvARRAY(av)[i] = elems[i];
  AvFILLp(av) = n - 1;
  SV *rv = Quon_newSV(0);
  Quon_sv_upgrade(rv, SVt_IV);
  SvRV_set(rv, (SV *)av);
  SvROK_on(rv);
  return rv;
}

struct class_state {
  regnode *node;
  // Starts as null and is created by S_regclass once the emit pass has reserved the node. It
  // passes to the program's data, or is released if the class shrinks to a literal.
  SV *listsv;       // Unicode list (emit pass)
  AV *unicode_alt;  // multi-character folds (emit pass), or null
  // Counts members, for the choice of a one-byte literal: exactly 1 qualifies. Members that also
  // go into the list add 2, so they rule it out.
  I32 stored;
  // A named class or property occurred, so the node takes one more word. Set in both passes, as it
  // changes the size.
  bool need_class;
  // Cleared by a named class or property, after which the bitmap alone does not describe the set
  // and must not be flipped.
  bool optimize_invert;
};

static void S_class_store(RExC_state_t *st, class_state *cs, UV first, UV last) {
  regnode *const ret = cs->node;
  // The bitmap covers the values below 256. For a range such as 0xF0 to 0x120 it takes 0xF0 to
  // 0xFF, and the list gets the full range. Duplicates do not raise the count.
  for (UV v = first; v <= last && v < 256; v++) {
    if (!ANYOF_BITMAP_TEST(ret, v)) cs->stored++;
    ANYOF_BITMAP_SET(ret, v);
  }
  // In a byte pattern the bitmap is enough for these values. In a UTF-8 pattern every member goes
  // into the list too, which pushes the count past 1.
  if (last <= 255 && !UTF) return;
  cs->stored += 2;
  ANYOF_FLAGS(ret) |= ANYOF_UNICODE;
  if (first < last) {
    // One line per range, both ends in hexadecimal with a tab between them: a-z gives 0061 and
    // 007a. Single members have a line with one number.
    S_cat_fmt(cs->listsv, "%04lx\t%04lx\n", (unsigned long)first, (unsigned long)last);
    return;
  }
  S_cat_fmt(cs->listsv, "%04lx\n", (unsigned long)first);
  // Applies to single members; ranges have returned above. If the fold is one character it joins
  // the list. A fold of several characters cannot be a list entry and is kept as a string in the
  // separate array.
  if (FOLD) {
    U8 buf[64];
    const STRLEN n = S_fold_uv(first, buf);
    STRLEN flen;
    const UV f = S_reg_decode(buf, buf + n, &flen);
    if (flen == n) {
      if (f != first) S_cat_fmt(cs->listsv, "%04lx\n", (unsigned long)f);
    } else {
      if (!cs->unicode_alt) {
        cs->unicode_alt = (AV *)Quon_newSV(0);
        Quon_sv_upgrade((SV *)cs->unicode_alt, SVt_PVAV);
      }
      AV *const av = cs->unicode_alt;
      Quon_av_extend(av, AvFILLp(av) + 1);
      // The fill index is raised and the slot stored in one step. The array has been extended for
      // it just before, and it now owns the string.
      AvARRAY(av)[++AvFILLp(av)] = S_new_pv((const char *)buf, n, true);
    }
    // The final sigma U+03C2 is given its capital U+03A3 and the normal small form U+03C3 as well,
    // so all three match one another.
    if (first == 0x3C2) S_cat_pv(cs->listsv, "03a3\n03c3\n", 10);
    if (first == 0x3A3) S_cat_pv(cs->listsv, "03c3\n", 5);
  }
}

static void S_class_named(RExC_state_t *st, class_state *cs, I32 namedclass) {
  regnode *const ret = cs->node;
  if (namedclass < ANYOF_MAX) {
    // Numbers come in pairs: half the number selects the row, and an odd one is the complement.
    // Number 5 gives row 2, negated.
    const named_class_row &row = S_named_classes[namedclass / 2];
    const bool neg = namedclass & 1;
    // What belongs to the class then depends on the locale at match time, so a class bit is set
    // instead of characters in the bitmap.
    if (LOC) {
      ANYOF_CLASS_SET(ret, namedclass);
    } else {
      for (int v = 0; v < 256; v++)
        if (row.test(v) != neg) ANYOF_BITMAP_SET(ret, v);
    }
    S_cat_fmt(cs->listsv, "%cutf8::Is%s\n", neg ? '!' : '+', row.uname);
  } else if (namedclass != ANYOF_MAX) {
    // Only the vertical and horizontal space classes get this far. ANYOF_MAX itself stands for a
    // property that S_class_item has already written into the list, and adds nothing more.
    const bool vert = namedclass == ANYOF_VERTWS || namedclass == ANYOF_NVERTWS;
    const bool neg = namedclass == ANYOF_NVERTWS || namedclass == ANYOF_NHORIZWS;
    for (int v = 0; v < 256; v++)
      if ((vert ? S_nc_vertws(v) : S_nc_horizws(v)) != neg) ANYOF_BITMAP_SET(ret, v);
    S_cat_fmt(cs->listsv, "%cutf8::Is%s\n", neg ? '!' : '+', vert ? "VertSpace" : "HorizSpace");
  }
  if (LOC) ANYOF_FLAGS(ret) |= ANYOF_CLASS;
}

// One class item at the scan position: a value, or a named class number.
static void S_class_item(RExC_state_t *st, class_state *cs, UV *valuep, I32 *namedclassp, bool *skip) {
  // Consumes one member. A named class is reported through namedclassp and leaves valuep unset;
  // skip reports an item that adds nothing; otherwise valuep holds the code point.
  UV value;
  STRLEN numlen;
  *namedclassp = -1;
  *skip = false;
  if (UTF && (U8)*RExC_parse >= 0xC0) {
    value = S_reg_decode((const U8 *)RExC_parse, (const U8 *)RExC_end, &numlen);
    RExC_parse += numlen;
  } else {
    value = (U8)*RExC_parse++;
  }
  if (value == '[' && RExC_parse < RExC_end) {
    // A result below 0 leaves the "[" as the value, so an unpaired bracket inside a class is a
    // member like any other.
    const I32 nc = S_regpposixcc(st);
    if (nc >= 0) {
      *namedclassp = nc;
      return;
    }
  } else if (value == '\\' && RExC_parse < RExC_end) {
    if (UTF && (U8)*RExC_parse >= 0xC0) {
      value = S_reg_decode((const U8 *)RExC_parse, (const U8 *)RExC_end, &numlen);
      RExC_parse += numlen;
    } else {
      value = (U8)*RExC_parse++;
    }
    switch (value) {
      case 'w': *namedclassp = ANYOF_ALNUM; return;
      case 'W': *namedclassp = ANYOF_NALNUM; return;
      case 's': *namedclassp = ANYOF_SPACE; return;
      case 'S': *namedclassp = ANYOF_NSPACE; return;
      case 'd': *namedclassp = ANYOF_DIGIT; return;
      case 'D': *namedclassp = ANYOF_NDIGIT; return;
      case 'v': *namedclassp = ANYOF_VERTWS; return;
      case 'V': *namedclassp = ANYOF_NVERTWS; return;
      case 'h': *namedclassp = ANYOF_HORIZWS; return;
      case 'H': *namedclassp = ANYOF_NHORIZWS; return;
      case 'N': {
        UV v = 0;
        // The flags pointer may be null because S_reg_namedseq does not use it when it is given a
        // place for the value.
        if (S_reg_namedseq(st, &v, nullptr)) {
          *skip = true;
          return;
        }
        value = v;
        break;
      }
      case 'p':
      case 'P': {
        char letter = (char)value;
        if (RExC_parse >= RExC_end) S_vfail(st, "Empty \\%c{}", letter);
        const char *name;
        STRLEN n;
        if (*RExC_parse == '{') {
          char *const e = (char *)memchr(RExC_parse, '}', (size_t)(RExC_end - RExC_parse));
          if (!e) S_vfail(st, "Missing right brace on \\%c{}", letter);
          const char *b = RExC_parse + 1;
          // White space just inside the braces is dropped, and a name that is empty after that is
          // an error.
          const char *z = e;
          while (b < z && S_isspace_x(*b)) b++;
          while (z > b && S_isspace_x(z[-1])) z--;
          if (z == b) S_vfail(st, "Empty \\%c{}", letter);
          name = b;
          n = (STRLEN)(z - b);
          RExC_parse = e + 1;
        } else {
          name = RExC_parse;
          n = 1;
          RExC_parse++;
        }
        if (!SIZE_ONLY) {
          // A leading ^ inverts the property, so \p{^L} is written like \P{L} and \P{^L} like
          // \p{L}. A list line starts with "+" for members and "!" for the complement.
          if (n && *name == '^') {
            letter = letter == 'p' ? 'P' : 'p';
            name++;
            n--;
            while (n && S_isspace_x(*name)) {
              name++;
              n--;
            }
          }
          S_cat_fmt(cs->listsv, "%cutf8::%.*s\n", letter == 'p' ? '+' : '!', (int)n, name);
          ANYOF_FLAGS(cs->node) |= ANYOF_UNICODE;
        }
        *namedclassp = ANYOF_MAX;
        return;
      }
      case 'n': value = '\n'; break;
      case 'r': value = '\r'; break;
      case 't': value = '\t'; break;
      case 'f': value = '\f'; break;
      // Inside a class \b is the backspace character, not a word boundary.
      case 'b': value = '\b'; break;
      case 'e': value = 27; break;
      case 'a': value = 7; break;
      case 'x':
        if (S_peek(st) == '{') {
          char *const e = (char *)memchr(RExC_parse, '}', (size_t)(RExC_end - RExC_parse));
          if (!e) {
            RExC_parse++;
            S_vfail(st, "Missing right brace on \\x{}");
          }
          // Unlike in literal text, a value above 0xFF does not turn the pattern into UTF-8:
          // S_class_store puts it into the list.
          value = S_grok_hex(RExC_parse + 1, e, (STRLEN)(e - RExC_parse - 1), true, &numlen);
          RExC_parse = e + 1;
        } else {
          value = S_grok_hex(RExC_parse, RExC_end, 2, false, &numlen);
          RExC_parse += numlen;
        }
        break;
      case 'c':
        if (RExC_parse >= RExC_end) S_fail(st, "Trailing \\");
        value = S_ctrl(*RExC_parse++);
        break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        // Back onto the first digit. Digits are always octal here, since a class cannot hold a
        // back reference.
        RExC_parse--;
        value = S_grok_oct(RExC_parse, RExC_end, 3, &numlen);
        RExC_parse += numlen;
        break;
      default:
        if (!SIZE_ONLY && value < 128 && isalpha((int)value))
          S_ckwarn_reg(st, "Unrecognized escape \\%c in character class passed through", (int)value);
        break;
    }
  }
  *valuep = value;
}

static regnode *S_regclass(RExC_state_t *st, U32 depth) {
  PARSE_TRACE("clas");
  (void)depth;
  // Reads the members in a loop, marking them in the node while emitting, and afterwards picks the
  // final form. The sizing pass goes through the same loop, so syntax errors show up there and the
  // size depends on the text alone.
  class_state cs{};
  cs.optimize_invert = true;
  regnode *const ret = S_reganode(st, ANYOF, 0);
  cs.node = ret;
  if (!SIZE_ONLY) ANYOF_FLAGS(ret) = 0;
  if (S_peek(st) == '^') {
    RExC_naughty++;
    RExC_parse++;
    if (!SIZE_ONLY) ANYOF_FLAGS(ret) |= ANYOF_INVERT;
  }
  if (SIZE_ONLY) {
    // S_reganode has accounted for the node and its argument; this adds the rest of the fixed
    // part. The emit pass then clears both bit tables, as the program's memory is not zeroed when
    // it is allocated.
    RExC_size += ANYOF_SKIP - 1;
  } else {
    S_check_room(st, RExC_emit, ANYOF_SKIP - 1, ANYOF);
    RExC_emit += ANYOF_SKIP - 1;
    if (FOLD) ANYOF_FLAGS(ret) |= ANYOF_FOLD;
    if (LOC) ANYOF_FLAGS(ret) |= ANYOF_LOCALE;
    memset(ANYOF_BITMAP(ret), 0, ANYOF_BITMAP_SIZE);
    memset(ANYOF_CLASSBITS(ret), 0, ANYOF_CLASSBITMAP_SIZE);
    cs.listsv = S_new_pv("# comment\n", 10, false);
  }
  if (!SIZE_ONLY && (S_peek(st) == ':' || S_peek(st) == '.' || S_peek(st) == '=')) S_checkposixcc(st);

  UV value = 0, prevvalue = 0, lastvalue = 0;
  bool range = false, first_item = true;
  char *rangebegin = RExC_parse;
  // A "]" as the first member is literal, also after the ^, so []a] and [^]a] contain a bracket.
  while (RExC_parse < RExC_end && (first_item || *RExC_parse != ']')) {
    first_item = false;
    // Kept at the start of a pending range, so that the messages can quote it in full.
    if (!range) rangebegin = RExC_parse;
    I32 namedclass;
    bool skip;
    S_class_item(st, &cs, &value, &namedclass, &skip);
    if (skip) continue;
    if (namedclass >= 0) {
      cs.need_class = true;
      if (!SIZE_ONLY) {
        cs.optimize_invert = false;
        // A class cannot end a range. For [a-\d] the a and the "-" are stored as members of their
        // own, and the class is added after them.
        if (range) {
          const int w = (int)(RExC_parse - rangebegin);
          S_ckwarn_reg(st, "False [] range \"%*.*s\"", w, w, rangebegin);
          if (prevvalue < 256) {
            ANYOF_BITMAP_SET(ret, prevvalue);
            ANYOF_BITMAP_SET(ret, '-');
          } else {
            ANYOF_FLAGS(ret) |= ANYOF_UNICODE;
            S_cat_fmt(cs.listsv, "%04lx\n%04lx\n", (unsigned long)prevvalue, 0x2DUL);
          }
        }
        S_class_named(st, &cs, namedclass);
      }
      range = false;
      if (RExC_parse + 1 < RExC_end && *RExC_parse == '-' && RExC_parse[1] != ']') {
        // A named class cannot start a range: the "-" is a literal.
        if (SIZE_ONLY) {
          const int w = (int)(RExC_parse + 1 - rangebegin);
          char *const save = RExC_parse;
          RExC_parse++;
          S_ckwarn_reg(st, "False [] range \"%*.*s\"", w, w, rangebegin);
          RExC_parse = save + 1;
        }
      }
      continue;
    }
    if (range) {
      // A range of one character, as a-a, is allowed; z-a is not.
      if (prevvalue > value) {
        const int w = (int)(RExC_parse - rangebegin);
        const int o = S_mark_offset(st);
        Quon_croak("Invalid [] range \"%*.*s\"" MARKER_SUFFIX, w, w, rangebegin, o, RExC_precomp,
                   RExC_precomp + o);
      }
      range = false;
    } else {
      prevvalue = value;
      // The "-" makes a range only when something other than "]" follows it, so [a-] contains a
      // and "-". The start is kept in prevvalue until the next item supplies the end.
      if (RExC_parse + 1 < RExC_end && *RExC_parse == '-' && RExC_parse[1] != ']') {
        RExC_parse++;
        range = true;
        continue;
      }
    }
    if (!SIZE_ONLY) S_class_store(st, &cs, prevvalue, value);
    lastvalue = value;
    range = false;
  }
  // Extra room for the class bits. The test rests on the text alone and gives the same answer in
  // both passes.
  if (cs.need_class) {
    if (SIZE_ONLY)
      RExC_size += 1;
    else {
      S_check_room(st, RExC_emit, 1, ANYOF);
      RExC_emit += 1;
      ANYOF_FLAGS(ret) |= ANYOF_LARGE;
    }
  }
  if (SIZE_ONLY) return ret;

  // One plain member: a one-byte literal is cheaper.
  if (cs.stored == 1 && (lastvalue < 128 || (lastvalue < 256 && !UTF)) && ANYOF_FLAGS(ret) <= ANYOF_FOLD) {
    const bool fold = ANYOF_FLAGS(ret) & ANYOF_FOLD;
    // Goes back to the start of the node and writes a literal over it: [a] becomes EXACT. This
    // happens after sizing, so the program may end before the counted size, which the bound
    // allows. The list built for the class is not needed any more and is released.
    RExC_emit = ret;
    regnode *const lit = S_reg_node(st, fold ? EXACTF : EXACT);
    *STRING(lit) = (char)lastvalue;
    STR_LEN(lit) = 1;
    RExC_emit += STR_SZ(1);
    SvREFCNT_dec(cs.listsv);
    if (cs.unicode_alt) SvREFCNT_dec((SV *)cs.unicode_alt);
    return lit;
  }
  const U8 fl = ANYOF_FLAGS(ret);
  // If only folding is left to do, the other case of each member is marked now and the fold flag
  // dropped. This must come before the inversion: in [^a] under /i, adding cases after the flip
  // would bring the excluded letters back.
  if (fl == ANYOF_FOLD || fl == (ANYOF_FOLD | ANYOF_INVERT)) {
    for (int v = 0; v < 256; v++)
      if (ANYOF_BITMAP_TEST(ret, v)) ANYOF_BITMAP_SET(ret, QN_reg_fold[v]);
    ANYOF_FLAGS(ret) &= ~ANYOF_FOLD;
  }
  // A negated class described by its bitmap alone is flipped in place. Characters above 255 were
  // not named in it, so all of them match, which the new flag says.
  if (cs.optimize_invert && ANYOF_FLAGS(ret) == ANYOF_INVERT) {
    for (int i = 0; i < ANYOF_BITMAP_SIZE; i++) ANYOF_BITMAP(ret)[i] ^= 0xFF;
    ANYOF_FLAGS(ret) = ANYOF_UNICODE_ALL;
  }
  SV *alt = Quon_newSV(0);
  if (cs.unicode_alt) {
    Quon_sv_upgrade(alt, SVt_IV);
    SvRV_set(alt, (SV *)cs.unicode_alt);
    SvROK_on(alt);
  }
  // The node's data slot refers to an array of three: the list text, an empty value and the
  // reference to the folds of several characters, empty if there are none. The array takes over
  // all three.
  SV *elems[3] = {cs.listsv, Quon_newSV(0), alt};
  const U32 n = Quon_reg_add_data(st, 1, "s");
  RExC_rxi->data->data[n] = S_new_array_ref(elems, 3);
  ARG_SET(ret, n);
  return ret;
}

// ---- The driver ----

static void S_init_pass(RExC_state_t *st, char *text, STRLEN len, U32 flags) {
  // Must run before each pass. It drops the pointer to the table of names without freeing it, so
  // the caller has to have saved or released the table. The two UTF-8 fields are left alone, since
  // they carry the result of one sizing to the next.
  RExC_precomp = text;
  RExC_start = RExC_parse = text;
  RExC_end = text + len;
  RExC_flags = flags;
  RExC_sawback = 0;
  st->reads_groups = false;
  RExC_seen = 0;
  RExC_seen_evals = 0;
  RExC_extralen = 0;
  RExC_naughty = 0;
  RExC_nestroot = 0;
  RExC_size = 0;
  RExC_whilem_seen = 0;
  RExC_open_parens = RExC_close_parens = nullptr;
  st->paren_slots = 0;
  RExC_opend = nullptr;
  RExC_paren_names = nullptr;
  RExC_recurse = nullptr;
  RExC_recurse_count = 0;
  // Starts at -1 for a leading ^, which S_regatom will count; the total is then 0 when that is the
  // only zero-length item.
  RExC_seen_zerolen = (len && *text == '^') ? -1 : 0;
  RExC_npar = 1;
  // Puts the state into sizing mode. For the emit pass S_re_compile points RExC_emit into the
  // program afterwards.
  RExC_emit = (regnode *)&QN_regdummy;
}

// The pattern text as "(?" flags ":" text ")".
static void S_wrap_pattern(REGEXP *rx, const char *exp, STRLEN plen, U32 flags, bool run_on_comment,
                           bool utf8) {
  struct regexp *r = ReANY(rx);
  const bool has_p = (flags & RXf_PMf_KEEPCOPY) != 0;
  const bool has_runon = run_on_comment;
  // One bit per letter of "msix", lowest first. Letters that are off follow a "-", in reverse
  // order.
  const U32 reganch = flags & 0xF;
  const bool has_minus = reganch != 0xF;
  // All four letters appear, on one side or the other, so the fixed part is "(?", four letters,
  // ":" and ")", 8 bytes. For abc with only i on, the result is (?i-xsm:abc), 3 + 8 + 1 = 12
  // bytes.
  const STRLEN wraplen = plen + 8 + (has_minus ? 1 : 0) + (has_p ? 1 : 0) + (has_runon ? 1 : 0);
  char *const buf = Quon_sv_grow(rx, wraplen + 1);
  char *p = buf;
  *p++ = '(';
  *p++ = '?';
  if (has_p) *p++ = 'p';
  static const char letters[] = "msix";
  char off[4];
  int noff = 0;
  for (int i = 0; i < 4; i++) {
    if (reganch & (1U << i))
      *p++ = letters[i];
    else
      off[noff++] = letters[i];
  }
  if (has_minus) {
    *p++ = '-';
    for (int i = noff - 1; i >= 0; i--) *p++ = off[i];
  }
  *p++ = ':';
  // Where the pattern's own text begins in the wrapped string: 8 in that example.
  r->wrap_prefix_len = (U32)(p - buf);
  memcpy(p, exp, plen);
  p += plen;
  // Ends a # comment that ran to the end of the pattern, which would otherwise swallow the closing
  // parenthesis.
  if (has_runon) *p++ = '\n';
  *p++ = ')';
  *p = '\0';
  SvCUR_set(rx, (STRLEN)(p - buf));
  SvFLAGS(rx) |= SVf_POK | SVp_POK;
  if (utf8) SvFLAGS(rx) |= SVf_UTF8;
}

// A copy of a byte string in UTF-8 (bytes above 0x7F become two bytes).
static char *S_bytes_to_utf8(const char *s, STRLEN *lenp) {
  const STRLEN len = *lenp;
  char *d;
  // Each byte becomes at most two, plus the NUL. The caller owns the buffer and gets the new
  // length back through lenp.
  Newx(d, len * 2 + 1, char);
  char *p = d;
  for (STRLEN i = 0; i < len; i++) p = (char *)S_reg_encode((U8 *)p, (U8)s[i]);
  *p = '\0';
  *lenp = (STRLEN)(p - d);
  return d;
}

static REGEXP *S_re_compile(RExC_state_t *const st, SV *pattern, U32 orig_pm_flags) {
  if (!pattern) Quon_croak("NULL regexp argument");
  STRLEN plen;
  char *exp;
  // A plain string is read in place, not copied. Anything else is turned into a string first,
  // which also runs its get magic.
  if ((SvFLAGS(pattern) & (SVf_POK | SVs_GMG)) == SVf_POK) {
    exp = SvPVX(pattern);
    plen = SvCUR(pattern);
  } else {
    exp = Quon_sv_2pv_flags(pattern, &plen, SV_GMAGIC);
  }
  if (!QN_colorset) Quon_reginitcolors();
  const U32 pm_flags = orig_pm_flags & (RXf_PMf_COMPILETIME | RXf_SPLIT);
  if (REG_TRACING(TRACE_COMPILE_MASK))
    Quon_reg_trace("%sCompiling REx%s %s\n", QN_colors[4], QN_colors[5],
                   Quon_reg_trace_text(exp, plen, (SvFLAGS(pattern) & SVf_UTF8) != 0, 0));

  RExC_utf8 = RExC_orig_utf8 = (SvFLAGS(pattern) & SVf_UTF8) ? 1 : 0;
  I32 flags;
  // Runs at most twice. If the sizing found a need for UTF-8, the text is converted and both UTF-8
  // fields agree from then on, so the second turn cannot ask for it again.
  for (;;) {
    S_init_pass(st, exp, plen, pm_flags);
    if (REG_TRACING(TRACE_PARSE)) Quon_reg_trace("Starting first pass (sizing)\n");
    // A null result is no error of its own; what exists so far, the converted text and the names,
    // is released here.
    if (!S_reg(st, 0, &flags, 1)) {
      Safefree(st->utf8_copy);
      SvREFCNT_dec((SV *)RExC_paren_names);
      return nullptr;
    }
    if (RExC_utf8 && !RExC_orig_utf8) {
      // The names are gathered again from the converted text.
      SvREFCNT_dec((SV *)RExC_paren_names);
      RExC_paren_names = nullptr;
      exp = st->utf8_copy = S_bytes_to_utf8(exp, &plen);
      RExC_orig_utf8 = RExC_utf8;
      if (REG_TRACING(TRACE_PARSE)) Quon_reg_trace("UTF8 mismatch! Converting to utf8 for resizing and compile\n");
      continue;
    }
    break;
  }
  // Paren names were gathered by the sizing pass and survive into the emit pass.
  HV *const paren_names = RExC_paren_names;

  // Decides between short and long forms for the whole program. From 0x10000 words on the extra
  // words are added and extralen stays nonzero, which the emit pass reads as "use the long forms".
  // Below that it is set to 0, and the short forms are used.
  if (RExC_size >= 0x10000 && RExC_extralen)
    RExC_size += RExC_extralen;
  else
    RExC_extralen = 0;
  if (RExC_whilem_seen > 15) RExC_whilem_seen = 15;

  if (REG_TRACING(TRACE_PARSE))
    Quon_reg_trace("Required size %ld nodes\nStarting second pass (creation)\n", (long)RExC_size);
#ifdef QUON_RE_TRACING
  st->lastnum = 0;
  st->lastparse = nullptr;
#endif
  REGEXP *const rx = Quon_newSV(0);
  Quon_sv_upgrade(rx, SVt_REGEXP);
  struct regexp *const r = ReANY(rx);
  RegexPrivate *ri = (RegexPrivate *)Quon_safesysmalloc(RegexPrivate_bytes(RExC_size));
  // Clears the header and word 0 only. The words after it are written by the emitters.
  memset(ri, 0, offsetof(RegexPrivate, program) + sizeof(regnode));
  r->engine_private = ri;
  r->extflags = pm_flags;
  r->engine = REG_SELF_ENGINE;
  S_wrap_pattern(rx, exp, plen, pm_flags, (RExC_seen & REG_SEEN_RUN_ON_COMMENT) != 0, RExC_utf8 != 0);
  r->intflags = 0;
  // Has to be set before the emit pass, which checks numbered references and recursions against
  // it.
  r->nparens = (U32)(RExC_npar - 1);
#ifdef QUON_RE_TRACING
  {
    const size_t bytes = (2 * (size_t)RExC_size + 1) * sizeof(U32);
    Newxz(ri->u.offsets, 2 * (size_t)RExC_size + 1, U32);
    ri->u.offsets[0] = (U32)RExC_size;
    if (REG_TRACING(TRACE_OFFSETS))
      Quon_reg_trace("%s %lu bytes for offset annotations.\n", ri->u.offsets ? "Got" : "Couldn't get", (unsigned long)bytes);
  }
#else
  ri->u.size = (UV)RExC_size;
#endif

  // S_init_pass clears these fields, so they are saved around it. Missing extralen, the emit pass
  // would choose the short forms; missing the names, references by name would fail.
  const U32 seen_sizing = RExC_seen;
  const I32 whilem_seen = RExC_whilem_seen, extralen = RExC_extralen, sawback = RExC_sawback;
  const I32 size = RExC_size, seen_evals = RExC_seen_evals;
  const I32 npar_total = RExC_npar;
  const bool run_on = (RExC_seen & REG_SEEN_RUN_ON_COMMENT) != 0;
  S_init_pass(st, exp, plen, pm_flags);
  RExC_seen = seen_sizing;
  RExC_whilem_seen = whilem_seen;
  RExC_extralen = extralen;
  RExC_sawback = sawback;
  RExC_size = size;
  RExC_seen_evals = seen_evals;
  RExC_paren_names = paren_names;
  if (RExC_seen & REG_SEEN_RECURSE) {
    // One slot per group and one spare, needed only if something recurses. S_reginsert keeps the
    // recorded positions right while nodes move.
    Newxz(RExC_open_parens, npar_total, regnode *);
    Newxz(RExC_close_parens, npar_total, regnode *);
    st->paren_slots = npar_total;
  }
  // From here on S_abandon_compile can reach the new pattern and release it if the emit pass dies.
  RExC_rx_sv = rx;
  RExC_rx = r;
  RExC_rxi = ri;
  r->seen_evals = (U32)RExC_seen_evals;
  RExC_emit_start = ri->program;
  // One past the last counted word: word 0 is the magic word and not part of the size.
  RExC_emit_bound = ri->program + RExC_size + 1;
  ri->program[0].flags = REG_MAGIC;
  ri->program[0].type = 0;
  ri->program[0].next_off = 0;
  RExC_emit = ri->program + 1;
  const bool emitted = S_reg(st, 0, &flags, 1) != nullptr;
  if (emitted && RExC_emit > RExC_emit_bound)
    Quon_croak("panic: reg_node overrun trying to emit %d", 0);
  if (!emitted) {
    SvREFCNT_dec((SV *)paren_names);
    SvREFCNT_dec(rx);
    Safefree(RExC_open_parens);
    Safefree(RExC_close_parens);
    Safefree(st->utf8_copy);
    return nullptr;
  }
  // Allocated before the study pass, which receives the pattern next; the code after it reads the
  // substrings found.
  Newxz(r->substrs, 1, struct reg_substr_data);
  if (RExC_recurse_count) Newxz(RExC_recurse, RExC_recurse_count, regnode *);

  r->extflags = RExC_flags;  // top-level inline modifiers stay in force
  if (RExC_utf8) SvFLAGS(rx) |= SVf_UTF8;
  Quon_reg_study(st, rx);

  // Carries what the parser saw over to the finished pattern. The flags collected in the state end
  // with this call.
  if (RExC_seen & REG_SEEN_GPOS) r->extflags |= RXf_GPOS_SEEN;
  if (RExC_seen & REG_SEEN_LOOKBEHIND) r->extflags |= RXf_LOOKBEHIND_SEEN;
  if (RExC_seen & REG_SEEN_EVAL) r->extflags |= RXf_EVAL_SEEN;
  if (RExC_seen & REG_SEEN_CANY) r->extflags |= RXf_CANY_SEEN;
  if (RExC_seen & REG_SEEN_VERBARG) r->intflags |= INTF_VERBARG_SEEN;
  if (RExC_seen & REG_SEEN_CUTGROUP) r->intflags |= INTF_CUTGROUP_SEEN;
  if (RExC_sawback || st->reads_groups || (RExC_seen & (REG_SEEN_EVAL | REG_SEEN_VERBARG | REG_SEEN_CUTGROUP)))
    r->intflags |= INTF_STATEFUL;
#ifdef QUON_RE_TRACING
  // The group names by number, for descriptions of group nodes.
  if (paren_names && st->paren_name_list) {
    ri->name_list_idx = (I32)Quon_reg_add_data(st, 1, "u");
    ri->data->data[ri->name_list_idx] = SvREFCNT_inc((SV *)st->paren_name_list);
  }
#endif
  // The pattern owns the table of names from here. The state's pointer is cleared so that
  // S_abandon_compile would not release it a second time.
  RX_PAREN_NAMES_set(rx, paren_names);
  RExC_paren_names = nullptr;

  regnode *const first = ri->program + 1;
  const U8 fop = first->type;
  // The node after the first one: past its word and its argument words.
  regnode *const after_first = first + 1 + (fop < REG_NODE_COUNT ? regarglen[fop] : 0);
  // Recognizes a few trivial patterns by their first nodes: a split on a single blank, the empty
  // pattern, a lone ^ and \s+. Each gets a flag of its own, so they can be told apart without
  // running the program.
  if ((pm_flags & RXf_SPLIT) && plen == 1 && exp[0] == ' ') {
    r->extflags |= RXf_SKIPWHITE | RXf_WHITE;
  } else if (REGNODE_KIND(fop) == NOTHING && OP(after_first) == END) {
    r->extflags |= RXf_NULL;
  } else if (REGNODE_KIND(fop) == BOL && OP(after_first) == END) {
    r->extflags |= RXf_START_ONLY;
  } else if (fop == PLUS && OP(first + 1) == SPACE && first->next_off && OP(first + first->next_off) == END) {
    r->extflags |= RXf_WHITE;
  }
  // A pattern that is one assertion and nothing else, and does not depend on groups, code or
  // verbs.
  if ((fop == IFMATCH || fop == UNLESSM) && !(r->intflags & INTF_STATEFUL)) {
    const regnode *const next = Quon_regnext(first);
    if (next && OP(next) == END) r->intflags |= INTF_ZERO_WIDTH;
  }

  // Replaces the ordinals that S_reg_recursion stored by distances in words: a GOSUB at word 10
  // that calls a group opened at word 1 gets -9. This needs final positions, so it comes after all
  // insertions. A number without a recorded group gets 0.
  for (I32 i = RExC_recurse_count - 1; i >= 0; i--) {
    regnode *const scan = RExC_recurse[i];
    if (!scan) continue;
    const U32 group = ARG(scan);
    regnode *const open = group >= 1 && (I32)group < npar_total ? RExC_open_parens[group - 1] : nullptr;
    ARG2L(scan) = open ? (I32)(open - scan) : 0;
  }
  // One pair per group and one more for number 0.
  Newxz(r->offs, npar_total, RegexParenPair);
  // The prefix filter serves the start-position searches that have no
  // anchor and no anchored substring. Code blocks and verbs may act in
  // attempts that fail: the filter is for patterns whose skipped attempts
  // could do nothing.
  if (!RExC_utf8 && !(RExC_seen & (REG_SEEN_EVAL | REG_SEEN_VERBARG | REG_SEEN_CUTGROUP)) &&
      !(r->extflags & RXf_ANCH) && !r->substrs->data[0].substr && !r->substrs->data[0].utf8_substr)
    ri->prefix = Quon_reg_prefix_build(ri);
  if (ri->prefix) r->intflags |= INTF_PREFIX;
  // The pattern can match only at the start of the string, and its check substring lies at offset
  // 0, so it must be the first thing there.
  if (!RExC_utf8 && !(r->extflags & (RXf_ANCH_GPOS | RXf_CANY_SEEN)) &&
      ((r->extflags & RXf_ANCH_SBOL) || ((r->extflags & RXf_ANCH_BOL) && !(r->extflags & RXf_PMf_MULTILINE))) &&
      r->substrs && r->substrs->data[2].substr && r->substrs->data[2].min_offset == 0 &&
      r->substrs->data[2].max_offset == 0)
    r->intflags |= INTF_START_LITERAL;
  // For patterns without an anchor or a start class: the check substring is the anchored one, no
  // floating substring exists, and the distance from the match start to it is a single known
  // number.
  if (!RExC_utf8 && !(r->extflags & (RXf_ANCH | RXf_CANY_SEEN)) && !ri->regstclass && r->substrs) {
    const RegexSubstr *const chk = &r->substrs->data[2];
    const RegexSubstr *const flt = &r->substrs->data[1];
    SV *const check = chk->substr;
    if (check && check == r->substrs->data[0].substr && !flt->substr && !flt->utf8_substr && !SvTAIL(check) &&
        chk->min_offset >= 0 && chk->min_offset == chk->max_offset && chk->max_offset != I32_MAX)
      r->intflags |= INTF_FIXED_CHECK;
  }
  if (!RExC_utf8 && !(RExC_seen & (REG_SEEN_EVAL | REG_SEEN_VERBARG | REG_SEEN_CUTGROUP)) && Quon_reg_linear(ri))
    r->intflags |= INTF_LINEAR;
  if (REG_TRACING(TRACE_DUMP)) {
    Quon_reg_trace("Final program:\n");
    Quon_reg_dump(rx);
  }
  if (REG_TRACING(TRACE_OFFSETS)) Quon_reg_dump_offsets(ri);

  // The position tables serve the compilation only; the program now holds distances instead.
  Safefree(RExC_open_parens);
  Safefree(RExC_close_parens);
  Safefree(RExC_recurse);
  Safefree(st->utf8_copy);
  (void)run_on;
  return rx;
}

// A compilation that dies part way (a syntax error in the pattern, a code
// block that does not compile) leaves through the scope around it, which
// frees what it had built so far.
struct re_compile_guard {
  RExC_state_t *st;
  // Set once the normal return has released or handed over everything, which turns the cleanup
  // into a no-op.
  bool done;
};

static void S_abandon_compile(void *arg) {
  struct re_compile_guard *const guard = (struct re_compile_guard *)arg;
  // Runs on the normal way out as well, since it is registered with the scope.
  if (guard->done) return;
  RExC_state_t *const st = guard->st;
  // Releases what the state still owns. Pointers that were never filled are null, because the
  // state starts zeroed, and those handed over have been cleared.
  SvREFCNT_dec((SV *)RExC_paren_names);
  RExC_paren_names = nullptr;
  SvREFCNT_dec(RExC_rx_sv);
  RExC_rx_sv = nullptr;
  Safefree(RExC_open_parens);
  Safefree(RExC_close_parens);
  Safefree(RExC_recurse);
  Safefree(st->utf8_copy);
}

extern "C" REGEXP *Quon_re_compile(SV *pattern, U32 orig_pm_flags) {
  // State and guard live in this frame, and the destructor reaches them through a pointer, so the
  // scope must be left before the function returns. An error that unwinds the scope runs the same
  // destructor.
  RExC_state_t state{};
  struct re_compile_guard guard = {&state, false};
  ENTER;
  SAVEDESTRUCTOR_X(S_abandon_compile, &guard);
  REGEXP *const rx = S_re_compile(&state, pattern, orig_pm_flags);
  // Must precede LEAVE, which runs S_abandon_compile. With done still false it would release the
  // pattern about to be returned.
  guard.done = true;
  LEAVE;
  return rx;
}
