// Tries: a run of literal alternatives collapses into one node whose walk
// finds every word present at a position, and the Aho-Corasick failure
// table with which the start-position search scans for all words at once.
#include "regex/internal.h"

#include <string>
#include <vector>

static inline regnode *S_next(regnode *p) {
  const U32 off = reg_off_by_arg[p->type] ? ARG(p) : p->next_off;
  return off ? p + off : nullptr;
}

// Trie records and their arrays come from the system allocator; the
// record's free releases them with free().
static void *S_sys_calloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) Quon_croak("%s", QN_memory_wrap);
  void *p = calloc(n ? n : 1, size ? size : 1);
  if (!p) Quon_croak("%s", "Out of memory!");
  return p;
}

static void *S_sys_realloc(void *p, size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) Quon_croak("%s", QN_memory_wrap);
  void *q = realloc(p, (n ? n : 1) * (size ? size : 1));
  if (!q) Quon_croak("%s", "Out of memory!");
  return q;
}

// ${^RE_TRIE_MAXBUF}, created when absent and set to 65536 when it holds
// no integer.
IV Quon_reg_trie_maxbuf(void) {
  SV *const sv = QN_defstash ? Quon_get_sv("\022E_TRIE_MAXBUF", GVFETCH_ADD) : nullptr;
  if (!sv) return 65536;
  if (!(SvFLAGS(sv) & SVf_IOK)) {
    if (SvFLAGS(sv) & (SVf_NOK | SVf_POK)) {
      const IV v = SvIV(sv);
      if (SvFLAGS(sv) & SVf_IOK) return v;
    }
    Quon_sv_setiv(sv, 65536);
    return 65536;
  }
  return SvIVX(sv);
}

namespace {

// Reads the characters of one word by the trie's reading rules: bytes in a
// byte pattern, decoded characters in a UTF-8 one.
// Folded words (a UTF-8 pattern under /i) are read by their characters'
// full folds.
struct WordReader {
  const U8 *p;
  const U8 *end;
  bool utf8;
  bool fold;
  RegFoldReader folder;
  U8 text[8];  // the last character read, as text (folded words)
  bool at_end() const { return p >= end && !folder.pending(); }
  // The next character; *cp and *lenp give its text.
  UV next(const U8 **cp, STRLEN *lenp) {
    if (fold) {
      STRLEN adv;
      const UV c = folder.next(p, end, true, &adv);
      p += adv;
      *cp = text;
      *lenp = (STRLEN)(S_reg_encode(text, c) - text);
      return c;
    }
    *cp = p;
    if (!utf8) {
      *lenp = 1;
      return *p++;
    }
    STRLEN l;
    const UV c = S_reg_decode(p, end, &l);
    p += l;
    *lenp = l;
    return c;
  }
};

struct TrieBuild {
  TrieData *trie;
  HV *wide;  // code point (4 native bytes) -> column
  bool utf8;

  U16 column_of(UV c) const {
    if (c < 256) return trie->char_columns[c];
    if (!wide) return 0;
    const U32 key = (U32)c;
    SV **const svp = Quon_hv_fetch(wide, (const char *)&key, 4, 0);
    return svp && *svp ? (U16)SvIV(*svp) : 0;
  }
};

bool S_trans(const TrieData *trie, const TrieState *states, U32 s, U32 col, U32 *to) {
  return reg_trie_step(trie, states, s, col, to);
}

}  // namespace

bool Quon_reg_trie_trans(const TrieData *trie, U32 state, U32 column, U32 *to) {
  return S_trans(trie, trie->state_table, state, column, to);
}

// The column of a code point (wide columns live in the hash of the slot
// after the trie record).
U16 Quon_reg_trie_column(const TrieData *trie, HV *wide, UV c) {
  TrieBuild b{const_cast<TrieData *>(trie), wide, true};
  return b.column_of(c);
}

static void S_set_bit(U8 *bits, U8 c) { bits[c >> 3] |= (U8)(1U << (c & 7)); }

// Marks the bytes a character can begin with in either kind of subject:
// its first pattern byte, its code point when below 256, and for a byte
// pattern's upper half the lead byte of its UTF-8 form.
static void S_set_first(U8 *bits, const std::string &text, bool utf8) {
  const U8 *const t = (const U8 *)text.data();
  S_set_bit(bits, t[0]);
  STRLEN l;
  const UV c = utf8 ? S_reg_decode(t, t + text.size(), &l) : t[0];
  if (c < 256) S_set_bit(bits, (U8)c);
  if (!utf8 && c >= 128) S_set_bit(bits, c < 192 ? 194 : 195);
}

// List method: every state keeps a list of its transitions while the words
// are inserted; the lists are then packed into the shared array.
struct TrieListItem {
  U16 column;  // column - 1
  U32 target;
};

static void S_insert_list(TrieBuild &b, std::vector<std::vector<TrieListItem>> &lists, U32 *next_alloc, U32 *trans_count,
                          U32 state, U16 col, U32 *to) {
  std::vector<TrieListItem> &l = lists[state];
  for (const TrieListItem &it : l)
    if (it.column == col - 1) {
      *to = it.target;
      return;
    }
  (void)b;
  l.push_back({(U16)(col - 1), *next_alloc});
  *to = (*next_alloc)++;
  (*trans_count)++;
}

static void S_compress_list(TrieData *trie, std::vector<std::vector<TrieListItem>> &lists, U32 trans_count) {
  const U32 cols = trie->column_count;
  U32 cap = trans_count > cols ? trans_count : cols + 1;
  TrieTrans *trans = (TrieTrans *)S_sys_calloc(cap, sizeof(TrieTrans));
  U32 tp = 0, zp = 0;
  for (U32 s = 1; s < trie->state_count; s++) {
    std::vector<TrieListItem> &l = lists[s];
    if (l.empty()) {
      trie->state_table[s].base = 0;
      continue;
    }
    U32 minid = l[0].column, maxid = l[0].column;
    for (size_t k = 1; k < l.size(); k++) {
      if (l[k].column < minid)
        minid = l[k].column;
      else if (l[k].column > maxid)
        maxid = l[k].column;
    }
    while (cap < tp + maxid - minid + 2) {
      const U32 old = cap;
      if (cap > (1U << 29)) Quon_croak("%s", QN_memory_wrap);
      cap *= 2;
      trans = (TrieTrans *)S_sys_realloc(trans, cap, sizeof(TrieTrans));
      memset(trans + old, 0, (cap - old) * sizeof(TrieTrans));
    }
    U32 base = cols + tp - minid;
    if (minid == maxid) {
      U32 z = zp;
      while (z < tp && trans[z].next_state) z++;
      if (z < tp) {
        trans[z].next_state = l[0].target;
        trans[z].check = s;
        base = cols + z - minid;
      } else {
        trans[tp].next_state = l[0].target;
        trans[tp].check = s;
        tp++;
        zp = tp;
      }
    } else {
      for (const TrieListItem &it : l) {
        trans[tp + it.column - minid].next_state = it.target;
        trans[tp + it.column - minid].check = s;
      }
      tp += maxid - minid + 1;
    }
    trie->state_table[s].base = base;
  }
  trie->trans_used = tp + 1;
  trie->transitions = (TrieTrans *)S_sys_realloc(trans, trie->trans_used, sizeof(TrieTrans));
}

// Table method: state s owns the row (s-1)*cols+1 .. s*cols while words are
// inserted; rows are then packed in place.
static void S_compress_table(TrieData *trie, TrieTrans *trans, U32 *pos_out) {
  const U32 cols = trie->column_count;
  U32 pos = 0, zp = 0;
  for (U32 s = 1; s < trie->state_count; s++) {
    const U32 row = (s - 1) * cols + 1;
    const U32 used = trans[row].check;
    trans[row].check = 0;
    if (used == 0) continue;
    if (used == 1) {
      for (U32 k = 0; k < cols; k++) {
        const U32 t = trans[row + k].next_state;
        if (!t) continue;
        while (zp < pos && trans[zp].next_state) zp++;
        trie->state_table[s].base = zp + cols - k;
        trans[zp].next_state = (t - 1) / cols + 1;
        trans[zp].check = s;
        zp++;
        if (zp > pos) pos = zp;
        break;
      }
    } else {
      U32 k = 0;
      while (!trans[row + k].next_state) k++;
      U32 lastk = cols - 1;
      while (!trans[row + lastk].next_state) lastk--;
      trie->state_table[s].base = pos + cols - k;
      for (; k <= lastk; k++) {
        const U32 t = trans[row + k].next_state;
        trans[pos].next_state = t ? (t - 1) / cols + 1 : 0;
        trans[pos].check = s;
        pos++;
      }
    }
  }
  *pos_out = pos;
}

// Builds the trie of the alternatives from `first` up to `last` and
// rewrites the program; returns MADE_TRIE, MADE_JUMP_TRIE or MADE_EXACT_TRIE,
// or 0 when the run was left alone.
#ifdef QUON_RE_TRACING
// The states and their transition lists as the list method left them.
static void S_dump_trie_interim_list(const TrieData *trie, const std::vector<std::vector<TrieListItem>> &lists,
                                     HV *wide, AV *revcharmap, U32 next_alloc, U32 depth) {
  const int w = (int)(depth * 2 + 2), cw = wide ? 6 : 4;
  Quon_reg_trace("%*sState :Word | Transition Data\n%*s%s", w, "", w, "", "------:-----+-----------------\n");
  for (U32 s = 1; s < next_alloc; s++) {
    Quon_reg_trace("%*s %4lX :", w, "", (unsigned long)s);
    if (trie->state_table[s].accept_word)
      Quon_reg_trace("W%4x| ", (unsigned)trie->state_table[s].accept_word);
    else
      Quon_reg_trace("%5s| ", "");
    U32 j = 0;
    for (const TrieListItem &it : lists[s]) {
      j++;
      SV **const svp = Quon_av_fetch(revcharmap, (I32)it.column, 0);
      if (!svp || !*svp) continue;
      Quon_reg_trace_trie_column(revcharmap, it.column, cw);
      Quon_reg_trace(":%3X=%4lX | ", (unsigned)it.column, (unsigned long)it.target);
      if (j % 10 == 0) Quon_reg_trace("\n%*s| ", (int)(depth * 2 + 14), "");
    }
    Quon_reg_trace("\n");
  }
}

// The rows of the table method before they are packed.
static void S_dump_trie_interim_table(const TrieData *trie, const TrieTrans *table, HV *wide, AV *revcharmap,
                                      U32 next_alloc, U32 depth) {
  const int w = (int)(depth * 2 + 2), cw = wide ? 6 : 4;
  const U32 cols = trie->column_count;
  Quon_reg_trace("%*sChar : ", w, "");
  for (U32 k = 0; k < cols; k++) Quon_reg_trace_trie_column(revcharmap, k, cw);
  Quon_reg_trace("\n%*sState+-", w, "");
  for (U32 k = 0; k < cols; k++) Quon_reg_trace("%.*s", cw, "--------");
  Quon_reg_trace("\n");
  for (U32 r = 1; r < next_alloc; r += cols) {
    const U32 s = (r - 1) / cols + 1;
    Quon_reg_trace("%*s%4lX : ", w, "", (unsigned long)s);
    for (U32 k = 0; k < cols; k++) {
      const U32 t = table[r + k].next_state;
      if (t)
        Quon_reg_trace("%*lX", cw, (unsigned long)((t - 1) / cols + 1));
      else
        Quon_reg_trace("%*s", cw, ".");
    }
    if (trie->state_table[s].accept_word)
      Quon_reg_trace(" (%4lX) W%4X\n", (unsigned long)table[r].check, (unsigned)trie->state_table[s].accept_word);
    else
      Quon_reg_trace(" (%4lX)\n", (unsigned long)table[r].check);
  }
}

// An array of texts as values, UTF-8 flagged in a UTF-8 pattern.
static AV *S_text_list(const std::vector<std::string> &texts, bool utf8) {
  AV *const av = Quon_newAV();
  for (const std::string &t : texts) {
    SV *const sv = Quon_newSVpvn(t.data(), t.size());
    if (utf8) SvFLAGS(sv) |= SVf_UTF8;
    Quon_av_push(av, sv);
  }
  return av;
}
#endif

U32 Quon_reg_make_trie(struct RExC_state_t *st, regnode *startbranch, regnode *first, regnode *last, regnode *tail,
                       U32 word_count, U32 flags, U32 depth) {
  const bool utf8 = st->utf8 != 0;
  const U8 node_type = (U8)(flags & 0xFF);
  // Byte patterns make tries of exact literals only; a UTF-8 pattern's
  // caseless words are stored folded, and the walk folds the subject.
  const bool fold = node_type == EXACTF && utf8;
  if (node_type != EXACT && !fold) return 0;
  // The trie's word jumps and next-node distances are 16 bits wide.
  if (!tail || tail <= startbranch || tail - startbranch >= 0xFFFF) return 0;

  const U32 trace = REG_TRACE_FLAGS();
  const int w_ind = (int)(depth * 2 + 2);
  const regnode *const program = st->rxi->program;
  if (trace & TRACE_OPTIMISE)
    Quon_reg_trace("%*smake_trie start==%d, first==%d, last==%d, tail==%d depth=%d\n", w_ind, "",
                   (int)(startbranch - program), (int)(first - program), last ? (int)(last - program) : -1,
                   (int)(tail - program), (int)depth);
#ifdef QUON_RE_TRACING
  // The trie record, its wide columns, its words and its columns' texts.
  const U32 slot = Quon_reg_add_data(st, 4, "tuuu");
  std::vector<std::string> word_list;
#else
  const U32 slot = Quon_reg_add_data(st, 2, "tu");
#endif
  TrieData *const trie = (TrieData *)S_sys_calloc(1, sizeof(TrieData));
  st->rxi->data->data[slot] = trie;
  trie->refcount = 1;
  trie->start_state = 1;
  trie->word_count = word_count;
  trie->char_columns = (U16 *)S_sys_calloc(256, sizeof(U16));
  // A folded word can begin with many bytes: no first-byte bitmap.
  if (!fold) trie->first_bytes = (U8 *)S_sys_calloc(32, 1);
  TrieBuild b{trie, nullptr, utf8};
  const IV maxbuf = Quon_reg_trie_maxbuf();
  regnode *convert = (first != startbranch || OP(last) == BRANCH) ? first + 1 : first;

  // First pass: columns, lengths, first bytes.
  std::vector<std::string> revcharmap;
  U32 char_total = 0;
  bool first_alt = true;
  for (regnode *cur = first; cur != last; cur = S_next(cur)) {
    regnode *const noper = cur + 1;
    U32 len = 0;
    if (OP(noper) != NOTHING) {
      const U8 *const text = (const U8 *)STRING(noper);
      WordReader r{text, text + STR_LEN(noper), utf8, fold, {}, {}};
      if (STR_LEN(noper) && trie->first_bytes) S_set_bit(trie->first_bytes, text[0]);
      bool first_char = true;
      while (!r.at_end()) {
        const U8 *cp;
        STRLEN cl;
        const UV c = r.next(&cp, &cl);
        len++;
        char_total++;
        if (c < 256) {
          if (!trie->char_columns[c]) {
            if (trie->column_count == 0xFFFF) Quon_croak("panic: trie column overflow");
            trie->char_columns[c] = ++trie->column_count;
            revcharmap.emplace_back((const char *)cp, cl);
          }
          if (first_char && trie->first_bytes) {
            S_set_first(trie->first_bytes, std::string((const char *)cp, cl), utf8);
            first_char = false;
          }
        } else {
          if (!b.wide) b.wide = Quon_newHV();
          const U32 key = (U32)c;
          SV **const svp = Quon_hv_fetch(b.wide, (const char *)&key, 4, 1);
          if (!svp || !*svp) Quon_croak("error creating/fetching widecharmap entry for 0x%lX", (unsigned long)c);
          if (!SvTRUE(*svp)) {
            if (trie->column_count == 0xFFFF) Quon_croak("panic: trie column overflow");
            Quon_sv_setiv(*svp, ++trie->column_count);
            revcharmap.emplace_back((const char *)cp, cl);
          }
        }
      }
    }
    if (first_alt) {
      trie->min_chars = trie->max_chars = len;
      first_alt = false;
    } else if (len < trie->min_chars) {
      trie->min_chars = len;
    } else if (len > trie->max_chars) {
      trie->max_chars = len;
    }
  }
  st->rxi->data->data[slot + 1] = b.wide;
  trie->word_lengths = (U32 *)S_sys_calloc(word_count, sizeof(U32));
#ifdef QUON_RE_TRACING
  trie->char_total = char_total;
#endif
  if (trace & TRACE_TRIE_COMPILE)
    Quon_reg_trace("%*sTRIE(%s): W:%d C:%d Uq:%d Min:%d Max:%d\n", w_ind, "", b.wide ? "UTF8" : "NATIVE",
                   (int)word_count, (int)char_total, (int)trie->column_count, (int)trie->min_chars,
                   (int)trie->max_chars);
  // A run of empty words has no columns to index by: it stays as it is.
  if (trie->column_count == 0) {
    st->rxi->data->data[slot] = nullptr;
    free(trie->char_columns);
    free(trie->first_bytes);
    free(trie->word_lengths);
    free(trie);
    return 0;
  }
  const U32 cols = trie->column_count;
  const U64 table_size = ((U64)char_total + 1) * cols + 1;
  const bool list_method = (I64)table_size > (I64)maxbuf;
  const bool trace_more = (trace & (TRACE_TRIE_COMPILE | TRACE_TRIE_MORE)) == (TRACE_TRIE_COMPILE | TRACE_TRIE_MORE);
  if (trace_more)
    Quon_reg_trace("%*sCompiling trie using %s compiler\n", w_ind, "", list_method ? "list" : "table");

  trie->state_table = (TrieState *)S_sys_calloc((size_t)char_total + 2, sizeof(TrieState));
  std::vector<std::vector<TrieListItem>> lists;
  TrieTrans *table = nullptr;
  U32 next_alloc, trans_count = 1;
  if (list_method) {
    lists.resize((size_t)char_total + 2);
    next_alloc = 2;
  } else {
    if (table_size > (U64)U32_MAX) Quon_croak("%s", QN_memory_wrap);
    table = (TrieTrans *)S_sys_calloc((size_t)table_size, sizeof(TrieTrans));
    next_alloc = cols + 1;
  }

#ifdef QUON_RE_TRACING
  AV *const revlist = S_text_list(revcharmap, utf8);
  st->rxi->data->data[slot + 3] = revlist;
#endif

  // Second pass: insert the words.
  regnode *jumper = nullptr, *nextbranch = nullptr;
  U32 w = 0;
  for (regnode *cur = first; cur != last; cur = S_next(cur)) {
    regnode *const noper = cur + 1;
    w++;
    U32 state = 1, row = 1, len = 0;
    if (OP(noper) != NOTHING) {
      const U8 *const text = (const U8 *)STRING(noper);
      WordReader r{text, text + STR_LEN(noper), utf8, fold, {}, {}};
      while (!r.at_end()) {
        const U8 *cp;
        STRLEN cl;
        const UV c = r.next(&cp, &cl);
        len++;
        const U16 col = b.column_of(c);
        if (!col) Quon_croak("panic! In trie construction, no char mapping for %ld", (long)c);
        if (list_method) {
          S_insert_list(b, lists, &next_alloc, &trans_count, state, col, &state);
        } else {
          TrieTrans *const e = &table[row + col - 1];
          if (!e->next_state) {
            e->next_state = next_alloc;
            table[row].check++;
            next_alloc += cols;
          }
          row = e->next_state;
        }
      }
    }
    if (!list_method) state = (row - 1) / cols + 1;
    trie->word_lengths[w - 1] = len;
#ifdef QUON_RE_TRACING
    word_list.emplace_back(OP(noper) == NOTHING ? "" : std::string(STRING(noper), STR_LEN(noper)));
#endif
    regnode *const cont = S_next(noper);
    if (cont && cont < tail) {
      if (!trie->word_jumps) trie->word_jumps = (U16 *)S_sys_calloc(word_count + 1, sizeof(U16));
      trie->word_jumps[w] = (U16)(cont - convert);
      if (!jumper) jumper = cont;
      if (!nextbranch) nextbranch = S_next(cur);
    }
    if (trie->state_table[state].accept_word) {
      if (!trie->dup_next) trie->dup_next = (U16 *)S_sys_calloc(word_count + 1, sizeof(U16));
      U16 d = trie->state_table[state].accept_word;
      while (trie->dup_next[d]) d = trie->dup_next[d];
      trie->dup_next[d] = (U16)w;
    } else {
      trie->state_table[state].accept_word = (U16)w;
    }
  }

  if (list_method) {
    trie->state_count = next_alloc;
#ifdef QUON_RE_TRACING
    if (trace_more) S_dump_trie_interim_list(trie, lists, b.wide, revlist, next_alloc, depth);
#endif
    S_compress_list(trie, lists, trans_count);
  } else {
#ifdef QUON_RE_TRACING
    if (trace_more) S_dump_trie_interim_table(trie, table, b.wide, revlist, next_alloc, depth);
#endif
    trie->state_count = (next_alloc - 1) / cols + 1;
    U32 pos;
    S_compress_table(trie, table, &pos);
    trie->trans_used = pos + 1;
    trie->transitions = (TrieTrans *)S_sys_realloc(table, trie->trans_used, sizeof(TrieTrans));
    if (trace_more)
      Quon_reg_trace("%*sAlloc: %d Orig: %ld elements, Final:%ld. Savings of %%%5.2f\n", w_ind, "",
                     (int)table_size, (long)next_alloc, (long)pos,
                     next_alloc ? ((double)next_alloc - pos) * 100 / next_alloc : 0.0);
  }
  if (trace_more)
    Quon_reg_trace("%*sStatecount:%lx Lasttrans:%lx\n", w_ind, "", (unsigned long)trie->state_count,
                   (unsigned long)trie->trans_used);
#ifdef QUON_RE_TRACING
  if (trace & TRACE_TRIE_COMPILE) Quon_reg_dump_trie(trie, b.wide, revlist, depth);
#endif
  trie->state_table = (TrieState *)S_sys_realloc(trie->state_table, trie->state_count, sizeof(TrieState));

  // The words' texts are kept for dumps and match traces.
  auto finish = [&](U32 made) {
#ifdef QUON_RE_TRACING
    st->rxi->data->data[slot + 2] = S_text_list(word_list, utf8);
#endif
    return made;
  };

  // Rewrite the program.
  if (convert == first + 1) first->next_off = (U16)(last - first);
#ifdef QUON_RE_TRACING
  // The trie node takes over the text position of the first literal and
  // the text lengths of everything it absorbs.
  U32 *const offsets = st->rxi->u.offsets;
  const regnode *const program_start = st->rxi->program;
  auto ofs = [&](const regnode *n, int which) -> U32 & { return offsets[2 * (n - program_start) - 1 + which]; };
  const U32 nerot_offset = offsets ? ofs(first + 1, 0) : 0;
  U32 nerot_length = offsets ? ofs(first + 1, 1) : 0;
  if (trace & TRACE_OPTIMISE)
    Quon_reg_trace("%*sNerot offset:%lu Nerot length:%lu\n", w_ind, "", (unsigned long)nerot_offset,
                   (unsigned long)nerot_length);
  // The words from `from` up to jumper are dead: dumps skip them, and the
  // node at `node` takes over their text lengths.
  auto absorb = [&](regnode *node, regnode *from) {
    for (regnode *k = from; k < jumper; k++) {
      OP(k) = OPTIMIZED;
      if (!offsets) continue;
      nerot_length += ofs(k, 1);
      ofs(k, 0) = ofs(k, 1) = 0;
    }
    if (offsets) {
      ofs(node, 0) = nerot_offset;
      ofs(node, 1) = nerot_length;
    }
  };
#endif
  if (!jumper) jumper = last;

  // A prefix shared by all words moves into a literal node in front.
  bool made_prefix = false;
  if (trie->first_bytes && !b.wide && !trie->word_jumps && trie->state_count > 2) {
    U32 s = 1;
    std::string prefix;
    for (; s < trie->state_count - 1; s++) {
      U32 ways = trie->state_table[s].accept_word ? 1 : 0;
      U32 lastcol = 0, to = 0;
      for (U32 col = 1; col <= cols; col++) {
        U32 t;
        if (S_trans(trie, trie->state_table, s, col, &t)) {
          ways++;
          lastcol = col;
          to = t;
        }
      }
      if (ways != 1 || !lastcol) {
        if (s > 1) {
          // The first bytes of the trie now start after the prefix.
          memset(trie->first_bytes, 0, 32);
          if (trace & TRACE_OPTIMISE) Quon_reg_trace("%*sNew Start State=%lu Class: [", w_ind, "", (unsigned long)s);
          for (U32 col = 1; col <= cols; col++) {
            U32 t;
            if (S_trans(trie, trie->state_table, s, col, &t)) {
              S_set_first(trie->first_bytes, revcharmap[col - 1], utf8);
              if (trace & TRACE_OPTIMISE) Quon_reg_trace("%s", revcharmap[col - 1].c_str());
            }
          }
          if (trace & TRACE_OPTIMISE) Quon_reg_trace("]\n");
        }
        break;
      }
      if (prefix.size() + revcharmap[lastcol - 1].size() > 255) break;
      if (trace & TRACE_OPTIMISE)
        Quon_reg_trace("%*sPrefix State: %lu Idx:%lu Char='%s'\n", w_ind, "", (unsigned long)s,
                       (unsigned long)(lastcol - 1),
                       Quon_pv_pretty(Quon_sv_2mortal(Quon_newSVpvn("", 0)), revcharmap[lastcol - 1].data(),
                                      revcharmap[lastcol - 1].size(), 6, QN_colors[0], QN_colors[1], utf8 ? 0x108 : 8));
      prefix += revcharmap[lastcol - 1];
      (void)to;
    }
    if (!prefix.empty() && s > 1) {
      made_prefix = true;
      // The literal node needs room in the space the alternatives occupied.
      const size_t words = 1 + STR_SZ(prefix.size());
      if ((size_t)(jumper - convert) < words + 2) {
        made_prefix = false;
      } else {
        convert->type = node_type;
        convert->flags = (U8)prefix.size();
        memcpy(STRING(convert), prefix.data(), prefix.size());
        convert->next_off = (U16)words;
#ifdef QUON_RE_TRACING
        for (std::string &t : word_list) t.erase(0, prefix.size() < t.size() ? prefix.size() : t.size());
        if (offsets) {
          ofs(convert, 0) = nerot_offset;
          ofs(convert, 1) = s - 1;
          for (size_t k = 1; k < words; k++) ofs(convert + k, 0) = ofs(convert + k, 1) = 0;
        }
        nerot_length++;
#endif
        trie->start_state = s;
        trie->min_chars -= s - 1;
        trie->max_chars -= s - 1;
        if (trie->max_chars > 0) {
          convert += words;
        } else {
          convert->next_off = (U16)(tail - convert);
#ifdef QUON_RE_TRACING
          absorb(convert, convert + words);
#endif
          return finish(MADE_EXACT_TRIE);
        }
      }
    }
    if (!made_prefix && s > 1) {
      // No room for the prefix node: the walk starts at the root again.
      memset(trie->first_bytes, 0, 32);
      for (regnode *cur = first; cur != last; cur = S_next(cur)) {
        regnode *const noper = cur + 1;
        if (OP(noper) != NOTHING && STR_LEN(noper)) {
          const U8 *const t = (const U8 *)STRING(noper);
          const STRLEN l = utf8 ? S_reg_utf8skip(t[0]) : 1;
          S_set_first(trie->first_bytes, std::string((const char *)t, l <= STR_LEN(noper) ? l : 1), utf8);
        }
      }
    }
  }
  if (!made_prefix && trie->max_chars == 0) return finish(MADE_TRIE);

  convert->next_off = (U16)(tail - convert);
  ARG_SET(convert, slot);
  if (trie->word_jumps) trie->word_jumps[0] = (U16)(nextbranch ? nextbranch - convert : 0);
  if (!trie->state_table[trie->start_state].accept_word && trie->first_bytes && jumper - convert >= 10) {
    convert->type = TRIEC;
    memcpy((U8 *)(convert + 2), trie->first_bytes, 32);
    free(trie->first_bytes);
    trie->first_bytes = nullptr;
  } else {
    convert->type = TRIE;
  }
  convert->flags = node_type;
#ifdef QUON_RE_TRACING
  {
    regnode *const node_end = convert + (OP(convert) == TRIEC ? 10 : 2);
    if (offsets)
      for (const regnode *k = convert + 1; k < node_end; k++) ofs(k, 0) = ofs(k, 1) = 0;
    absorb(convert, node_end);
  }
#endif
  if (trie->word_jumps) return finish(MADE_JUMP_TRIE);
  return finish(made_prefix ? MADE_EXACT_TRIE : MADE_TRIE);
}

// Adds the failure table of the trie at `source` to the start-class copy
// `stclass` (an AHOCORASICK or AHOCORASICKC node).
void Quon_reg_make_trie_failtable(struct RExC_state_t *st, regnode *source, regnode *stclass, U32 depth) {
  const U32 trie_index = ARG(source);
  const TrieData *const trie = (const TrieData *)st->rxi->data->data[trie_index];
  const U32 slot = Quon_reg_add_data(st, 1, "T");
  ARG_SET(stclass, slot);
  TrieFail *const aho = (TrieFail *)S_sys_calloc(1, sizeof(TrieFail));
  st->rxi->data->data[slot] = aho;
  aho->refcount = 1;
  aho->trie_index = trie_index;
  const U32 n = trie->state_count;
  aho->states = (TrieState *)S_sys_calloc(n, sizeof(TrieState));
  memcpy(aho->states, trie->state_table, (size_t)n * sizeof(TrieState));
  aho->fail = (U32 *)S_sys_calloc(n, sizeof(U32));
  std::vector<U32> queue(n ? n : 1, 0);
  U32 *const fail = aho->fail;
  const U32 cols = trie->column_count;
  U32 head = 0, tailq = 0;
  fail[0] = 1;
  if (n > 1) fail[1] = 1;
  for (U32 col = 1; col <= cols; col++) {
    U32 t;
    if (S_trans(trie, trie->state_table, 1, col, &t)) {
      queue[tailq++ % n] = t;
      fail[t] = 1;
    }
  }
  while (head != tailq) {
    const U32 cur = queue[head++ % n];
    for (U32 col = 1; col <= cols; col++) {
      U32 ch;
      if (!S_trans(trie, trie->state_table, cur, col, &ch)) continue;
      U32 f = cur, to = 0;
      do {
        f = fail[f];
      } while (!S_trans(trie, trie->state_table, f, col, &to) && f != 1);
      if (!S_trans(trie, trie->state_table, f, col, &to)) to = 1;
      fail[ch] = to;
      if (!aho->states[ch].accept_word && aho->states[to].accept_word)
        aho->states[ch].accept_word = aho->states[to].accept_word;
      queue[tailq++ % n] = ch;
    }
  }
  fail[0] = 0;
  if (n > 1) fail[1] = 0;
  if (REG_TRACING(TRACE_TRIE_COMPILE)) {
    Quon_reg_trace("%*sStclass Failtable (%lu states): 0", (int)(depth * 2), "", (unsigned long)n);
    for (U32 i = 1; i < n; i++) Quon_reg_trace(", %lu", (unsigned long)fail[i]);
    Quon_reg_trace("\n");
  }
  (void)depth;
}
