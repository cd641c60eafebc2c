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
#include "regcomp.h"

#include <vector>

namespace {

struct ByteSet {
  U64 w[4] = {0, 0, 0, 0};
  void add(U8 b) { w[b >> 6] |= (U64)1 << (b & 63); }
  bool has(U8 b) const { return (w[b >> 6] >> (b & 63)) & 1; }
  bool operator==(const ByteSet &o) const {
    return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && w[3] == o.w[3];
  }
};

// Longest prefix any way keeps; more bytes reject few more starts.
constexpr U32 kMaxLen = 16;
constexpr size_t kMaxWays = 64;

typedef std::vector<ByteSet> Way;

struct Builder {
  const RegexPrivate *ri;
  std::vector<Way> ways;
  bool give_up = false;

  static const regnode *next_of(const regnode *n) {
    const U32 off = OP(n) < REG_NODE_COUNT && reg_off_by_arg[OP(n)] ? ARG(n) : n->next_off;
    return off ? n + off : nullptr;
  }

  void finish(const Way &w) {
    if (give_up) return;
    if (ways.size() == kMaxWays) {
      give_up = true;
      return;
    }
    ways.push_back(w);
  }

  // The bytes a one-byte node accepts in a byte subject; false when its
  // test is not a fixed byte set.
  static bool byte_set(const regnode *n, ByteSet *set) {
    for (int b = 0; b < 256; b++) {
      bool in;
      switch (OP(n)) {
        case REG_ANY: in = b != '\n'; break;
        case SANY:
        case CANY: in = true; break;
        case ALNUM: in = S_reg_isword((U8)b); break;
        case NALNUM: in = !S_reg_isword((U8)b); break;
        case SPACE: in = S_reg_isspace((U8)b); break;
        case NSPACE: in = !S_reg_isspace((U8)b); break;
        case DIGIT: in = S_reg_isdigit((U8)b); break;
        case NDIGIT: in = !S_reg_isdigit((U8)b); break;
        case VERTWS:
        case NVERTWS: in = ((b >= 0x0A && b <= 0x0D) || b == 0x85) == (OP(n) == VERTWS); break;
        case HORIZWS:
        case NHORIZWS: in = (b == '\t' || b == ' ' || b == 0xA0) == (OP(n) == HORIZWS); break;
        case EXACT:
        case EXACTF: {
          if (STR_LEN(n) != 1) return false;
          const U8 c = (U8)STRING(n)[0];
          in = b == c || (OP(n) == EXACTF && b == QN_reg_fold[c]);
          break;
        }
        case ANYOF: {
          const U8 flags = ANYOF_FLAGS(n);
          if (flags & (ANYOF_LOCALE | ANYOF_CLASS | ANYOF_UNICODE)) return false;
          in = ANYOF_BITMAP_TEST(n, b) != 0;
          if (!in && (flags & ANYOF_FOLD)) {
            const U8 f = QN_reg_fold[b];
            in = f != b && ANYOF_BITMAP_TEST(n, f);
          }
          if (flags & ANYOF_INVERT) in = !in;
          break;
        }
        default: return false;
      }
      if (in) set->add((U8)b);
    }
    return true;
  }

  // Follows one way from node n with the sets gathered so far; `forks` is
  // how many more alternations it may split at.
  void walk(const regnode *n, Way w, int forks) {
    while (n && !give_up) {
      if (w.size() >= kMaxLen) break;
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
          for (U32 i = 0; i < STR_LEN(n) && w.size() < kMaxLen; i++) {
            ByteSet set;
            set.add(s[i]);
            if (op == EXACTF) set.add(QN_reg_fold[s[i]]);
            w.push_back(set);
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
          for (U32 i = 0; i < min && w.size() < kMaxLen; i++) w.push_back(set);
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
        default: {
          ByteSet set;
          if (!byte_set(n, &set)) break;
          w.push_back(set);
          n = next_of(n);
          continue;
        }
      }
      break;
    }
    finish(w);
  }

  // Each word of a trie node is a way on into its continuation.
  void walk_trie(const regnode *node, const Way &w, int forks) {
    const TrieData *const trie = (const TrieData *)ri->data->data[ARG(node)];
    std::vector<ByteSet> columns(trie->column_count + 1);
    for (int b = 0; b < 256; b++)
      if (trie->char_columns[b]) columns[trie->char_columns[b]].add((U8)b);
    walk_state(node, trie, columns, trie->start_state, w, forks);
  }

  void walk_state(const regnode *node, const TrieData *trie, const std::vector<ByteSet> &columns, U32 state, Way w,
                  int forks) {
    if (give_up) return;
    if (w.size() >= kMaxLen) {
      finish(w);
      return;
    }
    for (U32 word = trie->state_table[state].accept_word; word && !give_up;
         word = trie->dup_next ? trie->dup_next[word] : 0) {
      const regnode *const cont =
          trie->word_jumps && trie->word_jumps[word] ? node + trie->word_jumps[word] : next_of(node);
      walk(cont, w, forks);
    }
    for (U32 col = 1; col <= trie->column_count && !give_up; col++) {
      U32 to;
      if (!Quon_reg_trie_trans(trie, state, col, &to)) continue;
      Way longer = w;
      longer.push_back(columns[col]);
      walk_state(node, trie, columns, to, longer, forks);
    }
  }
};

}  // namespace

RegexPrefix *Quon_reg_prefix_build(const RegexPrivate *ri) {
  Builder b{ri, {}, false};
  b.walk(ri->program + 1, Way(), 1);
  if (b.give_up || b.ways.empty()) return nullptr;
  size_t len = kMaxLen;
  for (const Way &w : b.ways) len = w.size() < len ? w.size() : len;
  if (len == 0) return nullptr;
  // Ways cut to one length may become the same.
  std::vector<Way> ways;
  for (Way &w : b.ways) {
    w.resize(len);
    bool dup = false;
    for (const Way &o : ways) dup = dup || o == w;
    if (!dup) ways.push_back(w);
  }
  if (len * ways.size() > 64) len = 64 / ways.size();
  if (len == 0) return nullptr;
  RegexPrefix *pf;
  Newxz(pf, 1, RegexPrefix);
  pf->len = (U32)len;
  pf->ways = (U32)ways.size();
  for (size_t a = 0; a < ways.size(); a++) {
    const U32 base = (U32)(a * len);
    pf->init |= (U64)1 << base;
    pf->accept |= (U64)1 << (base + len - 1);
    for (size_t i = 0; i < len; i++)
      for (int c = 0; c < 256; c++)
        if (ways[a][i].has((U8)c)) pf->mask[c] |= (U64)1 << (base + i);
  }
  return pf;
}
