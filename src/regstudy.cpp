// Study pass over an emitted program: minimum lengths, anchoring, the
// capture floors of general loops, the super-linear cache coordinates of
// their WHILEM nodes, and the recursion table.
#include "regcomp.h"

#include <vector>

// Quon_reg_study runs over a finished node program, writes what it learns into the regexp struct
// and the nodes' own flags, and then rewrites literal alternations in place. Helpers move in two
// ways: S_next follows the links a match would follow, while S_node_words steps through memory
// order and so also reaches nodes inside groups and loops. S_min_chain gives the shortest length
// of a linked chain and serves both the overall minimum and the offsets in S_find_required. Tries
// must come last, because they overwrite the BRANCH and EXACT nodes the earlier steps read.
void Quon_reg_study(struct RExC_state_t *st, REGEXP *rx);
static void S_make_tries(struct RExC_state_t *st, regnode *start, regnode *end);

static inline regnode *S_next(regnode *p) {
  // Some node types keep their link in the argument word instead of the 16-bit next_off field. An
  // offset of 0 means the chain ends here.
  const U32 off = reg_off_by_arg[p->type] ? ARG(p) : p->next_off;
  return off ? p + off : nullptr;
}

// Words a node occupies, operands included.
static size_t S_node_words(const regnode *p) {
  // Linear walks add this to a node pointer, so it must cover the string or bitmap too; a short
  // count would make the walk read operand bytes as a node.
  switch (OP(p)) {
    case EXACT:
    case EXACTF:
    case EXACTFL:
      return 1 + STR_SZ(STR_LEN(p));
    case ANYOF:
      return (ANYOF_FLAGS(p) & ANYOF_LARGE) ? ANYOF_CLASS_SKIP + 1 : ANYOF_SKIP + 1;
    default:
      return OP(p) < REG_NODE_COUNT ? 1 + (size_t)regarglen[OP(p)] : 1;
  }
}

// Lengths are summed in 64 bits and capped after each step, so large repeat counts cannot overflow
// and the result still fits the I32 minlen.
static I64 S_clamp(I64 v) { return v > I32_MAX ? I32_MAX : v; }

static STRLEN S_utf8_chars(const char *s, STRLEN len) {
  STRLEN n = 0;
  // Each step jumps from one lead byte to the next, so n counts characters, not bytes.
  for (STRLEN i = 0; i < len; n++) i += S_reg_utf8skip((U8)s[i]);
  return n;
}

// Shortest text the chain from scan (up to stop, END or SUCCEED) can match,
// in characters. *accepted is set when an ACCEPT can end the match early.
static I64 S_min_chain(regnode *scan, const regnode *stop, bool utf8, bool *accepted) {
  I64 min = 0;
  while (scan && scan != stop) {
    const U8 op = OP(scan);
    regnode *next = S_next(scan);
    // The switch is on the node's kind, which several types can share, so some cases test op
    // again. SUSPEND, for example, arrives under BRANCH.
    switch (REGNODE_KIND(op)) {
      case END:
        return min;
      case EXACT:
        if (op == EXACT || !utf8)
          min += utf8 ? (I64)S_utf8_chars(STRING(scan), STR_LEN(scan)) : STR_LEN(scan);
        else if (STR_LEN(scan))
          min += 1;  // a fold may match fewer subject characters
        break;
      case BRANCH:
      case BRANCHJ:
        if (op == BRANCH || op == BRANCHJ) {
          regnode *br = scan;
          regnode *after = scan;
          while (after && (OP(after) == BRANCH || OP(after) == BRANCHJ)) after = S_next(after);
          // The shortest alternative counts, as any of them may match: for abc|de this adds 2. The
          // -1 marks that no alternative has been measured yet, since 0 is a valid length.
          I64 best = -1;
          for (br = scan; br && br != after; br = S_next(br)) {
            // BRANCHJ carries an extra argument word, so its body starts one word later. Passing
            // `after` as the stop keeps the text behind the alternation from being counted in each
            // alternative.
            regnode *body = br + (OP(br) == BRANCHJ ? 2 : 1);
            const I64 m = S_min_chain(body, after, utf8, accepted);
            if (best < 0 || m < best) best = m;
          }
          min += best < 0 ? 0 : best;
          // The alternatives are already measured, so the walk resumes behind the whole
          // alternation; the plain link would lead to the second branch.
          next = after;
        } else if (op == SUSPEND) {
          min += S_min_chain(scan + 2, nullptr, utf8, accepted);
        }
        break;
      case PLUS:
        min += 1;
        break;
      case CURLY:
        if (op == CURLYX) {
          regnode *body = scan + 2;
          // The loop's WHILEM is the one-word node just before the place CURLYX links to. It ends
          // the body, whose length is multiplied by the minimum count: (?:abc){2,} adds 2 * 3 = 6.
          regnode *whilem = next ? next - 1 : nullptr;
          if (OP(body) != NOTHING && whilem && OP(whilem) == WHILEM)
            min += S_clamp((I64)ARG1(scan) * S_min_chain(body, whilem, utf8, accepted));
        } else if (op == CURLY) {
          min += ARG1(scan);
        }
        break;
      case ENDLIKE:
        if (op == ACCEPT) {
          *accepted = true;
          return min;
        }
        break;
      case REG_ANY:
      case ANYOF:
      case ALNUM:
      case NALNUM:
      case SPACE:
      case NSPACE:
      case DIGIT:
      case NDIGIT:
      case CLUMP:
      case LNBREAK:
      case VERTWS:
      case NVERTWS:
      case HORIZWS:
      case NHORIZWS:
      case FOLDCHAR:
        min += 1;
        break;
      default:
        break;
    }
    min = S_clamp(min);
    scan = next;
  }
  return min;
}

// Lowest group number opened between from and to, or 0.
static U32 S_lowest_open(regnode *from, const regnode *to) {
  U32 low = 0;
  // Memory order is used so that groups nested at any depth between the two nodes are seen.
  for (regnode *p = from; p < to; p += S_node_words(p))
    if (OP(p) == OPEN && (low == 0 || ARG(p) < low)) low = ARG(p);
  return low;
}


// Widest match of a node that consumes exactly one character, or -1.
static bool S_one_char_node(U8 op) {
  // The last byte of QN_simple is left out of the search. FOLDCHAR is accepted too, although it
  // can take more than one byte, so callers that need an exact width must exclude it.
  return (op < REG_NODE_COUNT && memchr(QN_simple, op, sizeof QN_simple - 1)) || op == FOLDCHAR;
}

// The longest literal every match must contain, with the range of
// character offsets from the match start at which it can stand. Only the
// top-level chain of a byte pattern is studied; literals inside groups of
// alternatives or repetitions are not required.
static void S_find_required(struct RExC_state_t *st, REGEXP *rx, regnode *first, regnode *emit_end) {
  // Offsets here are advanced by STR_LEN, that is, in bytes, which equal characters only when the
  // pattern is not UTF-8.
  if (st->utf8) return;
  for (regnode *p = first; p < emit_end; p += S_node_words(p))
    if (OP(p) == ACCEPT || REGNODE_KIND(OP(p)) == VERB || OP(p) == EVAL || OP(p) == GOSUB || OP(p) == GOSTART)
      return;  // a match may end early or run other code
  const I64 INF = I32_MAX;
  // min and max bound how far from the match start the current node can stand. Once max reaches
  // INF it stays there, and later literals count as floating.
  I64 min = 0, max = 0;
  regnode *best = nullptr;
  I64 best_min = 0, best_max = 0;
  bool accepted = false;
  for (regnode *scan = first; scan && OP(scan) != END;) {
    const U8 op = OP(scan);
    regnode *next = S_next(scan);
    if (op == EXACT) {
      // The comparison is strict, so of two equally long literals the earlier one is kept.
      if (!best || STR_LEN(scan) > STR_LEN(best)) {
        best = scan;
        best_min = min;
        best_max = max;
      }
      min += STR_LEN(scan);
      if (max < INF) max += STR_LEN(scan);
    } else if (S_one_char_node(op) || op == LNBREAK || op == CLUMP) {
      // A folded class may match "ss" for one character; \R and \X may
      // take two bytes.
      const bool wide = op == LNBREAK || op == CLUMP || op == FOLDCHAR ||
                        (op == ANYOF && (ANYOF_FLAGS(scan) & ANYOF_FOLD));
      min += 1;
      if (max < INF) max += wide ? INF : 1;
    } else if (op == OPEN || op == CLOSE || op == NOTHING || op == TAIL || REGNODE_KIND(op) == BOL ||
               REGNODE_KIND(op) == EOL || REGNODE_KIND(op) == BOUND || REGNODE_KIND(op) == NBOUND ||
               op == GPOS || op == IFMATCH || op == UNLESSM || op == MINMOD || op == KEEPS) {
      // \K moves the reported start of the match, so the search is dropped here without recording
      // any literal.
      if (op == KEEPS) return;
    } else if (op == BRANCH || op == BRANCHJ) {
      regnode *after = scan;
      while (after && (OP(after) == BRANCH || OP(after) == BRANCHJ)) after = S_next(after);
      // Literals inside the alternatives are not candidates, since a match may take another way.
      // Only the shortest length is added, and the upper bound is given up.
      min += S_min_chain(scan, after, false, &accepted);
      max = INF;
      next = after;
    } else if (op == STAR || op == PLUS || op == CURLY || op == CURLYX || op == SUSPEND ||
               REGNODE_KIND(op) == REF || op == TRIE || op == TRIEC) {
      // With `next` as the stop, only this one node and its body are measured. A fixed count over
      // a one-byte node keeps the position exact: \d{3} adds 3 to both min and max.
      min += S_min_chain(scan, next, false, &accepted);
      if (op == CURLY && ARG1(scan) == ARG2(scan) && S_one_char_node(OP(scan + 2)) && OP(scan + 2) != ANYOF &&
          OP(scan + 2) != FOLDCHAR && max < INF)
        max += ARG1(scan);
      else
        max = INF;
    } else {
      // A literal found before this node is still required, so it is kept and stored below.
      break;  // conditions and anything unknown end the search
    }
    if (min > INF) min = INF;
    if (max > INF) max = INF;
    scan = next;
  }
  if (!best || STR_LEN(best) == 0 || accepted) return;
  struct regexp *const r = ReANY(rx);
  SV *const sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PV);
  char *buf = Quon_sv_grow(sv, STR_LEN(best) + 1);
  memcpy(buf, STRING(best), STR_LEN(best));
  buf[STR_LEN(best)] = '\0';
  SvCUR_set(sv, STR_LEN(best));
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  // Slot 0 holds a literal at one exact offset, slot 1 one with a range. In ab\dxyz, xyz has min =
  // max = 3 and goes to slot 0; in a.*foo, foo has 1 to I32_MAX and goes to slot 1. Slot 2 repeats
  // the chosen entry.
  const int which = best_min == best_max ? 0 : 1;
  RegexSubstr *const rs = &r->substrs->data[which];
  rs->substr = sv;
  rs->min_offset = (I32)best_min;
  rs->max_offset = (I32)best_max;
  r->substrs->data[2] = *rs;
}

void Quon_reg_study(struct RExC_state_t *st, REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  RegexPrivate *const ri = RXi_GET(rx);
  regnode *const first_node = ri->program + 1;
  regnode *const emit_end = st->emit;
  // The cache remembers failures by loop and position alone. Back-references, embedded code and
  // recursion make the outcome depend on more than that, so such patterns get no cache numbers.
  const bool cacheable = !st->sawback && !(st->seen & (REG_SEEN_EVAL | REG_SEEN_RECURSE));
  int cached = 0;
  for (regnode *p = first_node; p < emit_end; p += S_node_words(p)) {
    switch (OP(p)) {
      case CURLYX: {
        regnode *const end = S_next(p);
        const U32 low = S_lowest_open(p, end ? end : emit_end);
        // Groups 2 and 3 inside the loop give a floor of 1; a loop with no groups gets nparens.
        // The value is capped at 255 because flags is one byte.
        const U32 floor = low ? low - 1 : r->nparens;
        p->flags = (U8)(floor > 255 ? 255 : floor);
        break;
      }
      case WHILEM:
        // The low four bits hold the loop's number, so only 15 fit, and 0 means not cached. The
        // high bits hold the loop total: the second of three loops gets 2 | (3 << 4) = 50.
        if (cacheable && cached < 15) {
          cached++;
          p->flags = (U8)(cached | (st->whilem_seen << 4));
        } else {
          p->flags = 0;
        }
        break;
      case GOSUB:
        if (st->recurse && ARG2L(p) >= 0 && ARG2L(p) < st->recurse_count) st->recurse[ARG2L(p)] = p;
        break;
      default:
        break;
    }
  }

  bool accepted = false;
  const I64 minlen = S_min_chain(first_node, nullptr, st->utf8 != 0, &accepted);
  r->minlen = r->minlenret = (I32)minlen;

  // Anchoring by the first node (inside leading capture groups).
  regnode *first = first_node;
  while (OP(first) == OPEN) first += 2;
  switch (OP(first)) {
    case BOL: r->extflags |= RXf_ANCH_BOL; break;
    case MBOL: r->extflags |= RXf_ANCH_MBOL; break;
    case SBOL: r->extflags |= RXf_ANCH_SBOL; break;
    case GPOS: r->extflags |= RXf_ANCH_GPOS; break;
    default: break;
  }
  if (st->naughty >= 10) r->intflags |= INTF_NAUGHTY;
  S_find_required(st, rx, first_node, emit_end);
  // This has to stay last: S_min_chain has no case for trie nodes and would count them as length
  // 0.
  S_make_tries(st, first_node, emit_end);
}

// ---- Tries ----

static void *S_sys_calloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) Quon_croak("%s", QN_memory_wrap);
  // Zero sizes are raised to 1 so that a null result can only mean failure. The trie builder
  // relies on the zeroed memory, where 0 stands for no transition and no word.
  void *p = calloc(n ? n : 1, size ? size : 1);
  if (!p) Quon_croak("%s", "Out of memory!");
  return p;
}

// Builds the trie of the alternatives from `first` up to `last` (byte
// literals of type EXACT, or empty) and writes its node; returns MADE_* or 0
// when no trie was made.
static U32 S_make_trie(struct RExC_state_t *st, regnode *startbranch, regnode *first, regnode *last,
                       regnode *tail, U32 word_count) {
  // Columns, lengths and first bytes.
  U16 *char_columns = (U16 *)S_sys_calloc(256, sizeof(U16));
  U8 first_bytes[32] = {0};
  U16 column_count = 0;
  U32 char_total = 0, min_chars = 0, max_chars = 0;
  bool first_alt = true;
  for (regnode *cur = first; cur != last; cur = S_next(cur)) {
    regnode *const noper = cur + 1;
    U32 len = 0;
    if (OP(noper) == EXACT) {
      const U8 *s = (const U8 *)STRING(noper);
      len = STR_LEN(noper);
      if (len) first_bytes[s[0] >> 3] |= (U8)(1U << (s[0] & 7));
      // Columns are numbered from 1 in order of first appearance, leaving 0 for bytes that occur
      // in no word. For cat|car: c=1, a=2, t=3, r=4.
      for (U32 i = 0; i < len; i++)
        if (!char_columns[s[i]]) char_columns[s[i]] = ++column_count;
      char_total += len;
    }
    if (first_alt) {
      min_chars = max_chars = len;
      first_alt = false;
    } else if (len < min_chars) {
      min_chars = len;
    } else if (len > max_chars) {
      max_chars = len;
    }
  }
  // A run of empty words has no columns: nothing to index by.
  const U64 table_size = ((U64)char_total + 1) * column_count + 1;
  // This check comes before the trie and its data slot are created, so giving up only needs to
  // free the column map and leaves the program unchanged.
  if (column_count == 0 || table_size > 65536) {
    free(char_columns);
    return 0;
  }

  TrieData *trie = (TrieData *)S_sys_calloc(1, sizeof(TrieData));
  trie->refcount = 1;
  trie->start_state = 1;
  trie->word_count = word_count;
  trie->char_columns = char_columns;
  trie->column_count = column_count;
  trie->min_chars = min_chars;
  trie->max_chars = max_chars;
  trie->first_bytes = (U8 *)S_sys_calloc(32, 1);
  memcpy(trie->first_bytes, first_bytes, 32);
  trie->word_lengths = (U32 *)S_sys_calloc(word_count, sizeof(U32));
  const U32 slot = Quon_reg_add_data(st, 2, "tu");
  st->rxi->data->data[slot] = trie;

  // If the run covers the whole alternation, its first BRANCH becomes the trie. Otherwise that
  // BRANCH stays and the trie replaces its body, so the remaining alternatives can still be
  // reached through the branch chain.
  regnode *const convert = (first != startbranch || OP(last) == BRANCH) ? first + 1 : first;

  // Insertion by the table method: state s owns row (s-1)*cols+1 .. s*cols.
  TrieTrans *trans = (TrieTrans *)S_sys_calloc((size_t)table_size, sizeof(TrieTrans));
  TrieState *states = (TrieState *)S_sys_calloc(char_total + 2, sizeof(TrieState));
  // While building, next_state holds the index where the target's row starts, not a state number,
  // and check in a row's first cell counts its used transitions. For cat|car with 4 columns, rows
  // start at 1, 5, 9, 13 and 17.
  U32 next_alloc = column_count + 1;
  regnode *jumper = nullptr, *nextbranch = nullptr;
  U32 w = 0;
  for (regnode *cur = first; cur != last; cur = S_next(cur)) {
    regnode *const noper = cur + 1;
    w++;
    U32 r = 1;
    U32 len = 0;
    if (OP(noper) == EXACT) {
      const U8 *s = (const U8 *)STRING(noper);
      len = STR_LEN(noper);
      for (U32 i = 0; i < len; i++) {
        const U16 c = char_columns[s[i]];
        if (!c) Quon_croak("panic! In trie construction, no char mapping for %ld", (long)s[i]);
        TrieTrans *const e = &trans[r + c - 1];
        if (!e->next_state) {
          e->next_state = next_alloc;
          trans[r].check++;
          next_alloc += column_count;
        }
        r = e->next_state;
      }
    }
    // Turns a row start back into a state number: with 4 columns, row 13 is state (13 - 1) / 4 + 1
    // = 4.
    const U32 state = (r - 1) / column_count + 1;
    trie->word_lengths[w - 1] = len;
    regnode *noper_next = S_next(noper);
    while (noper_next && OP(noper_next) == TAIL && noper_next < tail) noper_next = S_next(noper_next);
    // The alternative goes on after its literal, as in foo\d, so the word records where matching
    // resumes, relative to the trie node. A word with entry 0 continues at the node's normal link.
    if (noper_next && noper_next < tail) {
      if (!trie->word_jumps) trie->word_jumps = (U16 *)S_sys_calloc(word_count + 1, sizeof(U16));
      trie->word_jumps[w] = (U16)(noper_next - convert);
      if (!jumper) jumper = noper_next;
      if (!nextbranch) nextbranch = S_next(cur);
    }
    // Words with the same literal, as in foo\d|foo\w, end in the same state. The later one is
    // appended to the end of the chain, so the alternatives keep their written order.
    if (states[state].accept_word) {
      if (!trie->dup_next) trie->dup_next = (U16 *)S_sys_calloc(word_count + 1, sizeof(U16));
      U16 d = states[state].accept_word;
      while (trie->dup_next[d]) d = trie->dup_next[d];
      trie->dup_next[d] = (U16)w;
    } else {
      states[state].accept_word = (U16)w;
    }
  }
  trie->state_count = (next_alloc - 1) / column_count + 1;

  // Compression in place.
  U32 pos = 0, zp = 0;
  // Rows are packed towards the front of the same array. Each state writes at most column_count
  // cells, so the write position never passes the row being read. For cat|car, 29 cells shrink to
  // 5.
  for (U32 s = 1; s < trie->state_count; s++) {
    const U32 row = (s - 1) * column_count + 1;
    const U32 used = trans[row].check;
    // The count must be cleared, as check from now on names the state that owns the cell.
    trans[row].check = 0;
    if (used == 0) continue;
    if (used == 1) {
      for (U32 k = 0; k < column_count; k++) {
        const U32 t = trans[row + k].next_state;
        if (!t) continue;
        while (zp < pos && trans[zp].next_state) zp++;
        // A single transition may fill a hole left in an earlier row. Base is offset by
        // column_count so that it stays positive; a lookup takes it off again and compares check
        // with its state.
        states[s].base = zp + column_count - k;
        trans[zp].next_state = (t - 1) / column_count + 1;
        trans[zp].check = s;
        zp++;
        if (zp > pos) pos = zp;
        break;
      }
    } else {
      U32 k = 0;
      while (!trans[row + k].next_state) k++;
      U32 lastk = column_count - 1;
      while (!trans[row + lastk].next_state) lastk--;
      // Only the span from the first to the last used column is stored. Unused cells within it
      // keep next_state 0 and can later be taken by single-transition states.
      states[s].base = pos + column_count - k;
      for (; k <= lastk; k++) {
        const U32 t = trans[row + k].next_state;
        trans[pos].next_state = t ? (t - 1) / column_count + 1 : 0;
        trans[pos].check = s;
        pos++;
      }
    }
  }
  trie->trans_used = pos + 1;
  // If shrinking fails, realloc leaves the old block valid, so the larger block is simply kept.
  trie->state_table = (TrieState *)realloc(states, trie->state_count * sizeof(TrieState));
  if (!trie->state_table) trie->state_table = states;
  trie->transitions = (TrieTrans *)realloc(trans, trie->trans_used * sizeof(TrieTrans));
  if (!trie->transitions) trie->transitions = trans;

  // Rewrite the program.
  if (convert == first + 1) first->next_off = (U16)(last - first);
  if (!jumper) jumper = last;
  if (max_chars == 0) return MADE_TRIE;
  convert->next_off = (U16)(tail - convert);
  ARG_SET(convert, slot);
  if (trie->word_jumps) trie->word_jumps[0] = (U16)(nextbranch ? nextbranch - convert : 0);
  // TRIEC stores the 32-byte first-byte map inside the node: two words plus eight make ten, which
  // must fit before the first node still in use. An empty word rules it out, since then a match
  // need not start with any listed byte.
  if (trie->state_table[1].accept_word == 0 && jumper - convert >= 10) {
    convert->type = TRIEC;
    memcpy((U8 *)(convert + 2), trie->first_bytes, 32);
    free(trie->first_bytes);
    trie->first_bytes = nullptr;
  } else {
    convert->type = TRIE;
  }
  // The prefix builder checks this field and follows only tries marked EXACT.
  convert->flags = EXACT;
  return trie->word_jumps ? MADE_JUMP_TRIE : MADE_TRIE;
}

// Finds runs of literal alternatives in every alternation and builds their
// tries. Distances must fit the 16-bit fields the trie uses.
static void S_make_tries(struct RExC_state_t *st, regnode *start, regnode *end) {
  if (st->utf8 || st->extralen) return;
  std::vector<bool> seen((size_t)(end - start), false);
  for (regnode *p = start; p < end; p += S_node_words(p)) {
    if (OP(p) != BRANCH || seen[(size_t)(p - start)]) continue;
    regnode *after = p;
    while (after && OP(after) == BRANCH) {
      // Marking every branch of the alternation makes the outer walk handle it once, from its
      // first branch.
      seen[(size_t)(after - start)] = true;
      after = S_next(after);
    }
    if (!after || OP(after) == BRANCH) continue;
    regnode *tail = after;
    while (OP(tail) == TAIL && S_next(tail)) tail = S_next(tail);
    regnode *first = nullptr, *last = nullptr;
    U32 count = 0;
    U8 optype = 0;
    for (regnode *cur = p; cur != after; cur = S_next(cur)) {
      regnode *const noper = cur + 1;
      // A run may mix EXACT and empty alternatives. If it starts with an empty one, the next
      // alternative sets its type.
      const bool qualifies = ((first && optype != NOTHING) ? OP(noper) == optype : OP(noper) == EXACT) ||
                             OP(noper) == NOTHING;
      if (qualifies && count < 65535) {
        count++;
        if (!first || optype == NOTHING) {
          if (!first) first = cur;
          optype = OP(noper);
        } else {
          // last is set only by a further word after the run's type is known, so a lone literal
          // never becomes a trie. In foo|bar|x+|baz, foo and bar form one and baz stays a branch.
          last = cur;
        }
      } else {
        if (last && optype == EXACT) S_make_trie(st, p, first, cur, tail, count);
        // A literal gets here when the run is full at 65535 words, the most a 16-bit word number
        // can hold; it then starts the next run.
        if (OP(noper) == EXACT) {
          count = 1;
          first = cur;
          optype = OP(noper);
        } else {
          count = 0;
          first = nullptr;
          optype = 0;
        }
        last = nullptr;
      }
    }
    // A run that reaches the end of the alternation has no later branch to close it, so it is
    // built here.
    if (last && optype == EXACT) S_make_trie(st, p, first, after, tail, count);
  }
}
