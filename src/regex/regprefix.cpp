// The prefix filter of a compiled byte pattern: which bytes the first few
// bytes of a match can be, way by way, read from the finished program.
// Compiled into both builds of the engine.
//
// A way is followed through nodes whose test in a byte subject is a fixed
// set of one byte with no side effect (literals, folded literals, classes
// without locale, class bits or Unicode list, the named byte classes),
// through the zero-width group marks, and through the mandatory part of a
// quantifier over such a node. It ends at the first other node. Every set
// is exactly what the matcher accepts there, so a start whose bytes fit no
// way fails inside those nodes, before anything with an effect runs.
#include "regex/internal.h"

namespace {

// A set of byte values: value v is bit v & 63 of word v >> 6.
struct ByteSet {
  U64 w[4];
  void clear() { w[0] = w[1] = w[2] = w[3] = 0; }
  void add(U8 b) { w[b >> 6] |= (U64)1 << (b & 63); }
  bool operator==(const ByteSet &o) const {
    return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && w[3] == o.w[3];
  }
};

// Longest prefix any way keeps; more bytes reject few more starts.
constexpr U32 kMaxLen = 16;
constexpr U32 kMaxWays = 64;

struct Way {
  ByteSet sets[kMaxLen];
  U32 len;
};

// The byte sets of the named classes as the matcher tests a byte subject,
// made once.
struct NamedSets {
  ByteSet cls[4];  // by class number (LEAF_WORD, LEAF_SPACE, LEAF_DIGIT)
  ByteSet vertws, horizws;
  NamedSets() {
    for (ByteSet &c : cls) c.clear();
    vertws.clear(), horizws.clear();
    for (int b = 0; b < 256; b++) {
      if (S_reg_isword((U8)b)) cls[LEAF_WORD].add((U8)b);
      if (S_reg_isspace((U8)b)) cls[LEAF_SPACE].add((U8)b);
      if (S_reg_isdigit((U8)b)) cls[LEAF_DIGIT].add((U8)b);
      if ((b >= 0x0A && b <= 0x0D) || b == 0x85) vertws.add((U8)b);
      if (b == '\t' || b == ' ' || b == 0xA0) horizws.add((U8)b);
    }
  }
};

static ByteSet S_invert(ByteSet s) {
  for (U64 &x : s.w) x = ~x;
  return s;
}

struct Builder {
  const RegexPrivate *ri;
  Way *ways;  // kMaxWays entries
  U32 count = 0;
  bool give_up = false;

  static const regnode *next_of(const regnode *n) {
    const U32 off = OP(n) < REG_NODE_COUNT && reg_off_by_arg[OP(n)] ? ARG(n) : n->next_off;
    return off ? n + off : nullptr;
  }

  void finish(const Way &w) {
    if (give_up) return;
    if (count == kMaxWays) {
      give_up = true;
      return;
    }
    ways[count++] = w;
  }

  // The bytes a one-byte node accepts in a byte subject; false when its
  // test is not a fixed byte set.
  static bool byte_set(const regnode *n, ByteSet *set) {
    static const NamedSets named;
    set->clear();
    switch (OP(n)) {
      case REG_ANY:
        *set = S_invert(*set);
        set->w[0] &= ~((U64)1 << '\n');
        return true;
      case SANY:
      case CANY: *set = S_invert(*set); return true;
      case VERTWS: *set = named.vertws; return true;
      case NVERTWS: *set = S_invert(named.vertws); return true;
      case HORIZWS: *set = named.horizws; return true;
      case NHORIZWS: *set = S_invert(named.horizws); return true;
      case EXACT:
      case EXACTF: {
        if (STR_LEN(n) != 1) return false;
        const U8 c = (U8)STRING(n)[0];
        set->add(c);
        if (OP(n) == EXACTF) set->add(QN_reg_fold[c]);
        return true;
      }
      case ANYOF: {
        const U8 flags = ANYOF_FLAGS(n);
        if (flags & (ANYOF_LOCALE | ANYOF_CLASS | ANYOF_UNICODE)) return false;
        const U8 *const bitmap = (const U8 *)ANYOF_BITMAP(n);
        for (int i = 0; i < ANYOF_BITMAP_SIZE; i++) set->w[i >> 3] |= (U64)bitmap[i] << (8 * (i & 7));
        if (flags & ANYOF_FOLD) {
          // A byte is in when its case partner is.
          const ByteSet plain = *set;
          for (int b = 0; b < 256; b++) {
            const U8 f = QN_reg_fold[b];
            if (f != b && ((plain.w[f >> 6] >> (f & 63)) & 1)) set->add((U8)b);
          }
        }
        if (flags & ANYOF_INVERT) *set = S_invert(*set);
        return true;
      }
      default: {
        // The named classes outside a locale.
        const U8 leaf = reg_leaf(OP(n));
        if (!(leaf & LEAF_BYTE) || !(leaf & LEAF_CLASS)) return false;
        *set = named.cls[leaf & LEAF_CLASS];
        if (leaf & LEAF_NEG) *set = S_invert(*set);
        return true;
      }
    }
  }

  // Follows one way from node n with the sets gathered so far; `forks` is
  // how many more alternations it may split at.
  void walk(const regnode *n, Way w, int forks) {
    while (n && !give_up) {
      if (w.len >= kMaxLen) break;
      const U8 op = OP(n);
      switch (op) {
        case OPEN:
        case CLOSE:
        case NOTHING:
        case TAIL:
        case MINMOD:
          n = next_of(n);
          continue;
        case EXACT:
        case EXACTF: {
          const U8 *const s = (const U8 *)STRING(n);
          for (U32 i = 0; i < STR_LEN(n) && w.len < kMaxLen; i++) {
            ByteSet &set = w.sets[w.len++];
            set.clear();
            set.add(s[i]);
            if (op == EXACTF) set.add(QN_reg_fold[s[i]]);
          }
          n = next_of(n);
          continue;
        }
        case PLUS:
        case CURLY: {
          const regnode *const body = op == PLUS ? n + 1 : n + 2;
          const U32 min = op == PLUS ? 1 : ARG1(n);
          const U32 max = op == PLUS ? REG_INFTY : ARG2(n);
          ByteSet set;
          if (min > max || !byte_set(body, &set)) break;
          for (U32 i = 0; i < min && w.len < kMaxLen; i++) w.sets[w.len++] = set;
          if (min != max) break;
          n = next_of(n);
          continue;
        }
        case BRANCH:
          if (forks <= 0) break;
          for (const regnode *b = n; b && OP(b) == BRANCH && !give_up; b = next_of(b)) walk(b + 1, w, forks - 1);
          return;
        case TRIE:
        case TRIEC:
          if (forks <= 0 || n->flags != EXACT) break;
          walk_trie(n, w, forks - 1);
          return;
        default:
          if (!byte_set(n, &w.sets[w.len])) break;
          w.len++;
          n = next_of(n);
          continue;
      }
      break;
    }
    finish(w);
  }

  // Each word of a trie node is a way on into its continuation. A byte
  // trie has at most 256 columns.
  void walk_trie(const regnode *node, Way &w, int forks) {
    const TrieData *const trie = (const TrieData *)ri->data->data[ARG(node)];
    // More words than ways: the walk would give up after a long search.
    if (trie->column_count > 256 || trie->word_count > kMaxWays) return finish(w);
    ByteSet columns[257];
    for (U32 c = 0; c <= trie->column_count; c++) columns[c].clear();
    for (int b = 0; b < 256; b++)
      if (trie->char_columns[b]) columns[trie->char_columns[b]].add((U8)b);
    walk_state(node, trie, columns, trie->start_state, w, forks);
  }

  void walk_state(const regnode *node, const TrieData *trie, const ByteSet *columns, U32 state, Way &w, int forks) {
    if (give_up) return;
    if (w.len >= kMaxLen) {
      finish(w);
      return;
    }
    for (U32 word = trie->state_table[state].accept_word; word && !give_up;
         word = trie->dup_next ? trie->dup_next[word] : 0) {
      const regnode *const cont =
          trie->word_jumps && trie->word_jumps[word] ? node + trie->word_jumps[word] : next_of(node);
      walk(cont, w, forks);
    }
    if (!trie->state_table[state].base) return;
    for (U32 col = 1; col <= trie->column_count && !give_up; col++) {
      U32 to;
      if (!Quon_reg_trie_trans(trie, state, col, &to)) continue;
      w.sets[w.len++] = columns[col];
      walk_state(node, trie, columns, to, w, forks);
      w.len--;
    }
  }
};

// A byte set as tests (b | or) == eq, or 0 for 0x20: a byte and the one
// that differs from it in bit 0x20 take one test. Returns how many, or
// more than `room` when they do not fit.
static U32 S_units(const ByteSet &s, U8 eq[], U8 orv[], U32 room) {
  U32 n = 0;
  for (int c = 0; c < 256; c++) {
    if (!((s.w[c >> 6] >> (c & 63)) & 1)) continue;
    const int partner = c ^ 0x20;
    const bool both = (s.w[partner >> 6] >> (partner & 63)) & 1;
    if (both && partner < c) continue;  // taken with its partner
    if (n == room) return room + 1;
    eq[n] = both ? (U8)(c | 0x20) : (U8)c;
    orv[n] = both ? 0x20 : 0;
    n++;
  }
  return n;
}

// The pair tests of a filter whose ways all check at least two bytes:
// every (first, second) byte pair some way accepts fits one of them and no
// other pair does.
static void S_pair_tests(RegexPrefix *pf, const Way *ways, U32 count) {
  constexpr U32 kMax = 4;
  U8 t[kMax][4];
  U32 n = 0;
  for (U32 a = 0; a < count; a++) {
    U8 eq0[kMax], or0[kMax], eq1[kMax], or1[kMax];
    const U32 n0 = S_units(ways[a].sets[0], eq0, or0, kMax), n1 = S_units(ways[a].sets[1], eq1, or1, kMax);
    if (n0 > kMax || n1 > kMax || n0 * n1 > kMax) return;
    for (U32 i = 0; i < n0; i++)
      for (U32 j = 0; j < n1; j++) {
        const U8 e[4] = {eq0[i], or0[i], eq1[j], or1[j]};
        bool dup = false;
        for (U32 k = 0; k < n && !dup; k++) dup = memcmp(t[k], e, 4) == 0;
        if (dup) continue;
        if (n == kMax) return;
        memcpy(t[n++], e, 4);
      }
  }
  for (U32 k = 0; k < n; k++) {
    for (int f = 0; f < 4; f++) memset(pf->pair[k][f], t[k][f], 16);
    pf->pair_fold |= (t[k][1] | t[k][3]) != 0;
  }
  pf->npairs = n;
}

// The nibble tests of the first bytes of the ways (see reg_prefix), where
// they reject more starts than the pair or first-byte tests: over three or
// more bytes, or over two where neither of those applies. Trailing bytes
// that let most values through are not tested.
static void S_nibble_tests(RegexPrefix *pf, const Way *ways, U32 count) {
  U32 t = pf->len < 4 ? pf->len : 4;
  for (U32 a = 0; a < count; a++) {
    const U8 bucket = (U8)(1u << (a % 8));
    for (U32 i = 0; i < t; i++) {
      const ByteSet &set = ways[a].sets[i];
      for (int c = 0; c < 256; c++)
        if ((set.w[c >> 6] >> (c & 63)) & 1) {
          pf->tlo[i][c & 15] |= bucket;
          pf->thi[i][c >> 4] |= bucket;
        }
    }
  }
  while (t > 1) {
    U32 pass = 0;
    for (int c = 0; c < 256; c++) pass += (pf->tlo[t - 1][c & 15] & pf->thi[t - 1][c >> 4]) != 0;
    if (pass <= 128) break;
    t--;
  }
  // The pair tests cost less a call; folded pairs let through four times
  // the starts. A single byte is left to the first-byte loop, which wins
  // on the common classes that find a start within a few bytes.
  if (t >= 3 ? !pf->npairs || pf->pair_fold : t == 2 && !pf->npairs && !pf->nfirst) pf->tlen = t;
}

}  // namespace

RegexPrefix *Quon_reg_prefix_build(const RegexPrivate *ri) {
  // One compilation at a time: the ways found are kept in one buffer.
  static Way store[kMaxWays];
  Builder b{ri, store};
  Way start;
  start.len = 0;
  b.walk(ri->program + 1, start, 1);
  if (b.give_up || !b.count) return nullptr;
  U32 len = kMaxLen;
  for (U32 a = 0; a < b.count; a++) len = b.ways[a].len < len ? b.ways[a].len : len;
  if (len == 0) return nullptr;
  // Ways cut to one length may become the same.
  U32 ways = 0;
  for (U32 a = 0; a < b.count; a++) {
    bool dup = false;
    for (U32 o = 0; o < ways && !dup; o++) {
      dup = true;
      for (U32 i = 0; i < len && dup; i++) dup = b.ways[o].sets[i] == b.ways[a].sets[i];
    }
    if (!dup) b.ways[ways++] = b.ways[a];
  }
  if (len * ways > 64) len = 64 / ways;
  RegexPrefix *pf;
  Newxz(pf, 1, RegexPrefix);
  pf->len = len;
  pf->ways = ways;
  for (U32 a = 0; a < ways; a++) {
    const U32 base = a * len;
    pf->init |= (U64)1 << base;
    pf->accept |= (U64)1 << (base + len - 1);
    for (U32 i = 0; i < len; i++) {
      const U64 bit = (U64)1 << (base + i);
      for (int k = 0; k < 4; k++)
        for (U64 x = b.ways[a].sets[i].w[k]; x; x &= x - 1) pf->mask[k * 64 + __builtin_ctzll(x)] |= bit;
    }
  }
  // While no way is under way, only a byte that can start one changes the
  // state: with one or two such bytes the scan skips straight to them.
  U32 nfirst = 0;
  for (U32 c = 0; c < 256 && nfirst <= 2; c++)
    if (pf->mask[c] & pf->init) {
      if (nfirst < 2) pf->first[nfirst] = (U8)c;
      nfirst++;
    }
  pf->nfirst = nfirst <= 2 ? nfirst : 0;
  if (len >= 2) S_pair_tests(pf, b.ways, ways);
  S_nibble_tests(pf, b.ways, ways);
  return pf;
}

namespace {
const regnode *S_next(const regnode *n) {
  const U32 off = OP(n) < REG_NODE_COUNT && reg_off_by_arg[OP(n)] ? ARG(n) : n->next_off;
  return off ? n + off : nullptr;
}

// Nodes a linear program runs through: literals, one-byte tests with no
// side effect in a byte subject (reg_byte_node), zero-width marks.
// S_linear_fixed in regexec.cpp runs the same nodes.
bool S_fixed_node(const regnode *n) {
  switch (OP(n)) {
    case EXACT:
    case EXACTF:
    case NOTHING:
    case TAIL: return true;
    default: return reg_byte_node(n);
  }
}

// The node after the fixed nodes from n on, or null.
const regnode *S_after_fixed(const regnode *n) {
  while (n && S_fixed_node(n)) n = S_next(n);
  return n;
}

bool S_ends(const regnode *n) {
  n = S_after_fixed(n);
  return n && OP(n) == END;
}
}  // namespace

bool Quon_reg_linear(const RegexPrivate *ri) {
  const regnode *const n = S_after_fixed(ri->program + 1);
  if (!n) return false;
  switch (OP(n)) {
    case END: return true;
    case TRIE:
    case TRIEC: {
      // Plain words, each going on through fixed nodes to the end.
      if (n->flags != EXACT) return false;
      const TrieData *const trie = (const TrieData *)ri->data->data[ARG(n)];
      for (U32 w = 1; w <= trie->word_count; w++)
        if (!S_ends(trie->word_jumps && trie->word_jumps[w] ? n + trie->word_jumps[w] : S_next(n))) return false;
      return true;
    }
    case BRANCH:
      for (const regnode *b = n; b; b = S_next(b))
        if (OP(b) != BRANCH || !S_ends(b + 1)) return false;
      return true;
    default: return false;
  }
}
