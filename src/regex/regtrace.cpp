// Trace output of the engine's tracing build: the trace flags, the colour
// strings and the shared display of patterns and subjects. Empty in the
// core build.
#include "regex/internal.h"

#ifdef QUON_RE_TRACING
#include <cstdarg>
#include <string>

// Turns compiled patterns, match positions and backtracking records into readable text while
// patterns are compiled and run. Most output is formatted by Quon_reg_trace and sent to standard
// error, while the stack dump writes to the handle behind the script's STDERR. Quon_reg_prop
// renders a single node, and both the execution lines and the recursive program dump build on it.
// Rendered fragments live either in the shared QN_debug_pad scalars, which the next use of the
// same index overwrites, or in mortal scalars. The QN_colors strings are shared too, and several
// entry points load them first if QN_colorset is not yet set.
U32 Quon_reg_trace_flags(void) {
  SV *const sv = Quon_get_sv("\022E_DEBUG_FLAGS", GVFETCH_ADD);
  if (!sv) return 0;
  // An integer already stored, 0 included, is kept. A variable without one gets the default
  // written into it, so later calls read the same value.
  if (!(SvFLAGS(sv) & SVf_IOK)) Quon_sv_setiv(sv, 0xFF08);
  return (U32)SvIVX(sv);
}

// The arguments are expanded into a mortal scalar first, and the result is then printed through
// "%s". A percent sign in a traced pattern or subject is therefore not taken as a format
// directive.
void Quon_reg_trace(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SV *const line = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_sv_vcatpvf(line, fmt, &ap);
  va_end(ap);
  QuonIO_printf(Quon_QuonIO_stderr(), "%s", SvPV_nolen(line));
}

// Each pad is created on first use and then kept for reuse. The index must be valid for
// QN_debug_pad, as it is not checked here.
static SV *S_pad(int i) {
  if (!QN_debug_pad[i]) QN_debug_pad[i] = Quon_newSVpvn("", 0);
  return QN_debug_pad[i];
}

// The text is held in the chosen pad and lasts until that pad is used again, so two texts meant
// for one output line need different pad numbers. Quon_reg_dump_exec_pos uses pads 0 to 2 as well.
const char *Quon_reg_trace_text(const char *s, STRLEN len, bool utf8, int pad) {
  if (!QN_colorset) Quon_reginitcolors();
  SV *const dsv = S_pad(pad);
  Quon_sv_setpvn(dsv, "", 0);
  return Quon_pv_pretty(dsv, s, len, 60, QN_colors[0], QN_colors[1], 0x8003 | (utf8 ? 0x100 : 0));
}

// Shows the pattern without the wrapper around it: wrap_prefix_len bytes in front and one byte at
// the end are left out. With 11 bytes of text and a prefix of 8, n is 11 - 8 - 1 = 2.
const char *Quon_reg_trace_pattern(REGEXP *rx, int pad) {
  const STRLEN prefix = ReANY(rx)->wrap_prefix_len;
  const STRLEN len = SvCUR(rx);
  // The lengths are unsigned, so the comparison has to come before the subtraction. A text no
  // longer than prefix + 1 gives 0 instead of wrapping to a huge length.
  const STRLEN n = len > prefix + 1 ? len - prefix - 1 : 0;
  return Quon_reg_trace_text(SvPVX(rx) + (prefix < len ? prefix : len), n, SvUTF8(rx) != 0, pad);
}

void Quon_reg_debug_start_match(REGEXP *rx, bool utf8, const char *start, const char *end, const char *blurb) {
  if (!QN_colorset) Quon_reginitcolors();
  // Both pointers are read by the same trace call below, hence pads 0 and 1.
  const char *const s0 = Quon_reg_trace_pattern(rx, 0);
  const char *const s1 = Quon_reg_trace_text(start, (STRLEN)(end - start), utf8, 1);
  Quon_reg_trace("%s%s REx%s %s against %s\n", QN_colors[4], blurb, QN_colors[5], s0, s1);
  // The second line appears only if the pattern or the subject is UTF-8. If both are, it reads
  // "UTF-8 pattern and string...".
  const bool pat8 = SvUTF8(rx) != 0;
  if (pat8 || utf8)
    Quon_reg_trace("UTF-8 %s%s%s...\n", pat8 ? "pattern" : "", pat8 && utf8 ? " and " : "", utf8 ? "string" : "");
}

// Unlike Quon_reg_trace_text, this takes a fresh mortal scalar for each call, so several results
// can be held at once until the temporaries are freed. The caller also picks the length limit.
const char *Quon_reg_trace_quoted(const char *s, STRLEN len, STRLEN max, bool utf8) {
  if (!QN_colorset) Quon_reginitcolors();
  SV *const dsv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  return Quon_pv_pretty(dsv, s, len, max, QN_colors[0], QN_colors[1], 0x8003 | (utf8 ? 0x100 : 0));
}

// ---- Execution lines ----

static bool S_any_colour(void) { return *QN_colors[0] || *QN_colors[2] || *QN_colors[4]; }

// Prints the subject around the current position in three pieces: text before the start of this
// attempt, text from there to the position, and text still ahead. The pieces use colour pairs 4/5,
// 2/3 and 0/1.
void Quon_reg_dump_exec_pos(const char *locinput, const regnode *scan, const char *loc_regeol, const char *loc_bostr,
                            const char *loc_reg_starttry, bool utf8) {
  const bool coloured = S_any_colour();
  const I64 taill = coloured ? 10 : 7;
  const I64 rest = loc_regeol - locinput;
  const I64 l = rest < taill ? (rest < 0 ? 0 : rest) : taill;
  const I64 before = locinput - loc_bostr;
  // The less text lies ahead, the more is shown behind. Without colours taill is 7, so 3 bytes
  // ahead give 7 - 3 + 5 = 9 bytes behind, while 7 or more ahead give 5. The next line keeps this
  // from reaching back past the start of the subject.
  I64 pref_len = taill - l + 5;
  if (pref_len > before) pref_len = before;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. The window grows backwards over them so
  // that it does not begin in the middle of a character, but never past the subject's start.
  if (utf8)
    while (pref_len < before && ((U8)locinput[-pref_len] & 0xC0) == 0x80) pref_len++;
  // Splits the window where the attempt began. With the position at offset 8, a window of 5 and
  // the attempt begun at offset 6, the window starts at 3, giving 3 bytes before the attempt and 2
  // after. The clamps cover an attempt that began outside the window.
  I64 pref0_len = loc_reg_starttry - (locinput - pref_len);
  if (pref0_len < 0) pref0_len = 0;
  if (pref0_len > pref_len) pref0_len = pref_len;
  // At a CANY node the 0x100 bit is left out even when the subject is UTF-8.
  const U32 flags = 0x8000 | (utf8 && OP(scan) != CANY ? 0x100 : 0);
  SV *const pad0 = S_pad(0), *const pad1 = S_pad(1), *const pad2 = S_pad(2);
  const char *const s0 =
      Quon_pv_pretty(pad0, locinput - pref_len, (STRLEN)pref0_len, 60, QN_colors[4], QN_colors[5], flags);
  // The length is read back from the pad because the rendered text can differ in length from the
  // source bytes.
  const int len0 = (int)SvCUR(pad0);
  const char *const s1 = Quon_pv_pretty(pad1, locinput - pref_len + pref0_len, (STRLEN)(pref_len - pref0_len), 60,
                                        QN_colors[2], QN_colors[3], flags);
  const int len1 = (int)SvCUR(pad1);
  // A position beyond the end of the subject makes rest negative; it becomes 0 here, since the
  // cast to an unsigned length would otherwise produce a huge value.
  const char *const s2 =
      Quon_pv_pretty(pad2, locinput, (STRLEN)(rest < 0 ? 0 : rest), 10, QN_colors[0], QN_colors[1], flags);
  const int len2 = (int)SvCUR(pad2);
  const int sum = len0 + len1 + len2;
  // The three pieces are padded to 19 characters so that the node column lines up: a total of 12
  // adds 7 spaces, and 19 or more adds none. Without colours, "> <" marks the current position.
  Quon_reg_trace("%4ld <%.*s%.*s%s%.*s>%*s|", (long)before, len0, s0, len1, s1, coloured ? "" : "> <", len2, s2,
                 sum <= 19 ? 19 - sum : 0, "");
}

// The returned pointer belongs to a mortal scalar and must not be kept after the temporaries are
// freed.
const char *Quon_reg_prop_text(REGEXP *rx, const regnode *o) {
  SV *const sv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_reg_prop(rx, sv, o);
  return SvPVX(sv);
}

// Node positions are printed as word offsets from the start of the program. The subject bounds and
// the start of the attempt come from the QN_reg globals, so these must describe the match that pos
// belongs to.
void Quon_reg_trace_node(REGEXP *rx, const regnode *scan, const regnode *next, const char *pos, I32 depth) {
  const regnode *const program = RXi_GET(rx)->program;
  Quon_reg_dump_exec_pos(pos, scan, QN_regsubjend, QN_regsubjbeg, QN_regtrystart, QN_regutf8);
  // An END node, or one without a successor, shows 0 as its continuation.
  const long after = REGNODE_KIND(OP(scan)) == END || !next ? 0 : (long)(next - program);
  Quon_reg_trace("%3ld:%*s%s(%ld)\n", (long)(scan - program), (int)(2 * depth), "", Quon_reg_prop_text(rx, scan),
                 after);
}

// The push dump goes to the handle of STDERR as the script sees it.
static QuonIO *S_stderr_handle(void) {
  IO *const io = QN_stderrgv ? GvIO(QN_stderrgv) : nullptr;
  // Falls back to the process's standard error when the script's STDERR has no IO object or no
  // output handle.
  return io && IoOFP(io) ? IoOFP(io) : Quon_QuonIO_stderr();
}

// Lists the records from the newest back, numbered from depth down to 0. top must lie in the slab
// QN_regmatch_slab points to, because slab borders are recognised by comparing against that slab's
// first record.
void Quon_reg_trace_stack(const RegexMatchState *top, const RegexMatchState *yes_state, I32 depth) {
  const RegexMatchSlab *slab = QN_regmatch_slab;
  const RegexMatchState *st = top;
  QuonIO *const f = S_stderr_handle();
  for (I32 d = depth; d >= 0; d--) {
    bool yes = false;
    // The records marked "yes" form their own linked list, which is searched from its head for
    // each record printed.
    for (const RegexMatchState *y = yes_state; y; y = y->u.branch.yes_link)
      if (y == st) {
        yes = true;
        break;
      }
    QuonIO_printf(f, "%*s#%-3d %-10s %s\n", (int)(34 + 2 * depth), "", (int)d,
                  st->resume >= 0 && st->resume < REG_NAME_COUNT ? QN_reg_name[st->resume] : "?", yes ? "yes" : "");
    if (d == 0) break;
    // The first record of a slab is preceded by the last one of the previous slab. st is set to
    // index REGMATCH_SLAB_RECORDS there so that the decrement below lands on the final record.
    if (st == &slab->states[0]) {
      slab = slab->prev;
      if (!slab) break;
      st = &slab->states[REGMATCH_SLAB_RECORDS];
    }
    st--;
  }
}

void Quon_reg_trace_pop(const RegexMatchState *st, const char *kind, const RegexMatchState *yes_state,
                        const RegexMatchState *cur_mark, const char *pos, I32 depth) {
  // One record can be both the current yes state and the current mark, in which case the line ends
  // in "[YM]".
  const bool y = st == yes_state, m = st == cur_mark;
  // The position display reads the opcode of the node it is given. A pop has no node to offer, so
  // a zero-initialised one stands in.
  static const regnode plain{};
  Quon_reg_dump_exec_pos(pos, &plain, QN_regsubjend, QN_regsubjbeg, QN_regtrystart, QN_regutf8);
  Quon_reg_trace("    %*spop %s%s%s%s%s%s\n", (int)(2 * depth), "", kind, QN_reg_name[st->resume], y || m ? "[" : "",
                 y ? "Y" : "", m ? "M" : "", y || m ? "]" : "");
}

// Word numbers start at 1 while the list is indexed from 0, so word 0 is turned away before the
// subtraction. The list sits two data slots after the trie, the layout S_dump_trie_words also
// relies on.
const char *Quon_reg_trie_word(REGEXP *rx, U32 slot, U32 w) {
  const RegexPrivate *const ri = RXi_GET(rx);
  AV *const list = (AV *)ri->data->data[slot + 2];
  SV **const svp = list && w >= 1 ? Quon_av_fetch(list, (I32)(w - 1), 0) : nullptr;
  if (!svp || !*svp) return "not compiled under -Dr";
  SV *const dsv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  return Quon_pv_pretty(dsv, SvPVX(*svp), SvCUR(*svp), 60, QN_colors[0], QN_colors[1], SvUTF8(*svp) ? 0x100 : 0);
}

// tab[0] holds the number of nodes n, and node i has its pair at tab[2i-1] and tab[2i]; node 3
// uses tab[5] and tab[6]. The table thus needs 2n + 1 entries. Nodes whose pair is all zero are
// skipped.
void Quon_reg_dump_offsets(const RegexPrivate *ri) {
  const U32 *const tab = ri->u.offsets;
  if (!tab) return;
  Quon_reg_trace("Offsets: [%lu]\n\t", (unsigned long)tab[0]);
  for (U32 i = 1; i <= tab[0]; i++)
    if (tab[2 * i - 1] || tab[2 * i])
      Quon_reg_trace("%lu:%lu[%lu] ", (unsigned long)i, (unsigned long)tab[2 * i - 1], (unsigned long)tab[2 * i]);
  Quon_reg_trace("\n");
}

// ---- Trie dumps ----

// A column's character, cw wide.
void Quon_reg_trace_trie_column(AV *revcharmap, U32 k, int cw) {
  SV **const svp = Quon_av_fetch(revcharmap, (I32)k, 0);
  if (!svp || !*svp) return;
  SV *const dsv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_reg_trace("%*s", cw,
                 Quon_pv_pretty(dsv, SvPVX(*svp), SvCUR(*svp), (STRLEN)cw, QN_colors[0], QN_colors[1],
                                SvUTF8(*svp) ? 0x108 : 8));
}

// Prints one row per state, starting from state 1, and one column per trie character. All states
// share one packed transition array, so each cell has to be checked for ownership before it is
// shown.
void Quon_reg_dump_trie(const TrieData *trie, HV *wide, AV *revcharmap, U32 depth) {
  const int w = (int)(depth * 2 + 2);
  const int cw = wide ? 6 : 4;
  const U32 cols = trie->column_count;
  Quon_reg_trace("%*sChar : %-6s%-6s%-4s ", w, "", "Match", "Base", "Ofs");
  for (U32 k = 0; k < cols; k++) Quon_reg_trace_trie_column(revcharmap, k, cw);
  Quon_reg_trace("\n%*sState|-----------------------", w, "");
  for (U32 k = 0; k < cols; k++) Quon_reg_trace("%.*s", cw, "--------");
  Quon_reg_trace("\n");
  // Whether entry base + k of the packed array is state s's.
  auto owned = [&](U32 s, U32 base, U32 k) {
    // This test must come first, since base + k - cols is unsigned and would wrap. With 4 columns,
    // base 5 and k 2 the index is 3, and the entry counts only if its check field names state s.
    if (base + k < cols) return false;
    const U32 i = base + k - cols;
    return i < trie->trans_used && trie->transitions[i].check == s;
  };
  for (U32 s = 1; s < trie->state_count; s++) {
    const TrieState *const ts = &trie->state_table[s];
    Quon_reg_trace("%*s#%4lX|", w, "", (unsigned long)s);
    if (ts->accept_word)
      Quon_reg_trace(" W%4X", (unsigned)ts->accept_word);
    else
      Quon_reg_trace("%6s", "");
    Quon_reg_trace(" @%4lX ", (unsigned long)ts->base);
    if (ts->base) {
      // Finds the first column offset whose entry belongs to this state. Running past trans_used
      // also ends the search, so a state that owns no entry cannot loop forever.
      U32 ofs = 0;
      while (!(ts->base + ofs >= cols && (ts->base + ofs - cols >= trie->trans_used || owned(s, ts->base, ofs)))) ofs++;
      Quon_reg_trace("+%2lX[ ", (unsigned long)ofs);
      for (U32 k = 0; k < cols; k++) {
        if (owned(s, ts->base, k))
          Quon_reg_trace("%*lX", cw, (unsigned long)trie->transitions[ts->base + k - cols].next_state);
        else
          Quon_reg_trace("%*s", cw, "   .");
      }
      Quon_reg_trace("]");
    }
    Quon_reg_trace("\n");
  }
}

// ---- Program dumps ----

static void S_put_byte(SV *sv, int c) {
  // Bytes outside printable ASCII are written in octal, such as \12 for 10 and \377 for 255.
  // Characters with a meaning inside a class get a backslash, so a literal dash cannot be mistaken
  // for a range.
  if (c < 32 || c > 126)
    Quon_sv_catpvf(sv, "\\%o", c);
  else if (c == '-' || c == ']' || c == '\\' || c == '^')
    Quon_sv_catpvf(sv, "\\%c", c);
  else
    Quon_sv_catpvf(sv, "%c", c);
}

// Runs of set bits: up to three values one by one, longer ones as a range.
// Returns whether anything was written.
// Runs of the values 0 to 255 for which in[] holds: up to three values one
// by one, longer ones as a range; put writes one value. Returns whether
// anything was written.
static bool S_ranges(SV *sv, const bool in[256], void (*put)(SV *, int)) {
  bool any = false;
  for (int i = 0; i < 256;) {
    if (!in[i]) {
      i++;
      continue;
    }
    int j = i;
    while (j + 1 < 256 && in[j + 1]) j++;
    any = true;
    // j is the last value of the run, so a difference below 3 means one to three values. The bytes
    // a to c come out as "abc", and a to d as "a-d".
    if (j - i < 3) {
      for (int k = i; k <= j; k++) put(sv, k);
    } else {
      put(sv, i);
      Quon_sv_catpvf(sv, "-");
      put(sv, j);
    }
    i = j + 1;
  }
  return any;
}

// The set bits of a 32-byte bitmap, bytes in class-listing notation.
static bool S_byte_ranges(SV *sv, const U8 *bits) {
  bool in[256];
  // Value c is bit c & 7 of byte c >> 3. For 'A', which is 65, that is bit 1 of byte 8.
  for (int c = 0; c < 256; c++) in[c] = (bits[c >> 3] >> (c & 7)) & 1;
  return S_ranges(sv, in, S_put_byte);
}

// Indexed by the class number given to ANYOF_CLASS_TEST, with each class directly followed by its
// negation. The order must stay in step with those numbers.
static const char *const S_class_names[30] = {
    "\\w",         "\\W",          "\\s",         "\\S",          "\\d",         "\\D",
    "[:alnum:]",  "[:^alnum:]",  "[:alpha:]",  "[:^alpha:]",  "[:ascii:]",  "[:^ascii:]",
    "[:cntrl:]",  "[:^cntrl:]",  "[:graph:]",  "[:^graph:]",  "[:lower:]",  "[:^lower:]",
    "[:print:]",  "[:^print:]",  "[:punct:]",  "[:^punct:]",  "[:upper:]",  "[:^upper:]",
    "[:xdigit:]", "[:^xdigit:]", "[:space:]",  "[:^space:]",  "[:blank:]",  "[:^blank:]",
};

// The code points 0 to 255 that a class's Unicode table holds, each
// written as the bytes of its UTF-8 form.
static void S_table_ranges(SV *sv, SV *sw) {
  bool in[256];
  for (int c = 0; c < 256; c++) {
    U8 buf[8];
    S_reg_encode(buf, (UV)c);
    in[c] = Quon_swash_fetch(sw, buf, true) != 0;
  }
  // Members above 127 show up as several octal bytes; code point 0xE9 becomes \303\251.
  S_ranges(sv, in, [](SV *dst, int c) {
    U8 buf[8];
    U8 *const e = S_reg_encode(buf, (UV)c);
    for (U8 *p = buf; p < e; p++) S_put_byte(dst, *p);
  });
}

// The class's own list of wide members: its text after the first line,
// one line per member, joined by spaces.
static void S_class_list_text(SV *sv, SV *list) {
  const char *const t = SvPV_nolen(list);
  const char *nl = strchr(t, '\n');
  // A list without a newline has no members to show. Otherwise a text such as "x\na\nb\n" yields
  // "a b", the last separator being dropped.
  if (!nl) return;
  std::string rest(nl + 1);
  for (char &c : rest)
    if (c == '\n') c = ' ';
  if (!rest.empty() && rest.back() == ' ') rest.pop_back();
  Quon_sv_catpvf(sv, "%s", rest.c_str());
}

// Appends the sections in a fixed order: flags, bitmap, named classes, Unicode markers, wide
// members. A "][" follows a bitmap or named-class section that wrote something, and an inverted
// class repeats its caret after it. Without colours, an inverted a to c plus the Unicode flag
// reads "[^abc][^{unicode}]".
static void S_class_listing(REGEXP *rx, SV *sv, const regnode *o) {
  const U8 fl = ANYOF_FLAGS(o);
  if (fl & ANYOF_LOCALE) Quon_sv_catpvf(sv, "{loc}");
  if (fl & ANYOF_FOLD) Quon_sv_catpvf(sv, "{i}");
  Quon_sv_catpvf(sv, "[%s", QN_colors[0]);
  if (fl & ANYOF_INVERT) Quon_sv_catpvf(sv, "^");
  if (S_byte_ranges(sv, ANYOF_BITMAP(o))) {
    Quon_sv_catpvf(sv, "%s][%s", QN_colors[1], QN_colors[0]);
    if (fl & ANYOF_INVERT) Quon_sv_catpvf(sv, "^");
  }
  if (fl & ANYOF_CLASS) {
    bool any = false;
    for (int i = 0; i < 30; i++)
      if (ANYOF_CLASS_TEST(o, i)) {
        Quon_sv_catpvf(sv, "%s", S_class_names[i]);
        any = true;
      }
    if (any) {
      Quon_sv_catpvf(sv, "%s][%s", QN_colors[1], QN_colors[0]);
      if (fl & ANYOF_INVERT) Quon_sv_catpvf(sv, "^");
    }
  }
  if (fl & ANYOF_UNICODE)
    Quon_sv_catpvf(sv, "{unicode}");
  else if (fl & ANYOF_UNICODE_ALL)
    Quon_sv_catpvf(sv, "{unicode_all}");
  // list stays null unless the call fills it in, and then neither the table nor the wide members
  // are printed.
  SV *list = nullptr;
  SV *const sw = Quon_regclass_swash(rx, o, false, &list, nullptr);
  if (list) {
    if (sw) {
      S_table_ranges(sv, sw);
      Quon_sv_catpvf(sv, "...");
    }
    S_class_list_text(sv, list);
  }
  Quon_sv_catpvf(sv, "%s]", QN_colors[1]);
}

// The name of group g, or null.
static SV *S_group_name(const RegexPrivate *ri, I32 g) {
  // Index 0 means that the pattern has no name list.
  if (!ri->name_list_idx) return nullptr;
  SV **const svp = Quon_av_fetch((AV *)ri->data->data[ri->name_list_idx], g, 0);
  return svp && *svp && SvOK(*svp) ? *svp : nullptr;
}

// Group nodes of a pattern with named groups: the numbers behind a name
// (named back-references) and the name.
static void S_group_names(REGEXP *rx, SV *sv, const regnode *o) {
  const RegexPrivate *const ri = RXi_GET(rx);
  if (!ri->name_list_idx) return;
  const U8 t = OP(o);
  if (t == NREF || t == NREFF || t == NREFFL) {
    SV *const list = (SV *)ri->data->data[ARG(o)];
    // The scalar's string buffer is used as an array of I32 group numbers, and its integer value
    // holds their count.
    const I32 *const nums = (const I32 *)SvPVX(list);
    const I32 count = (I32)SvIVX(list);
    // The name of the first group stands for them all, as they share it. Groups 1 and 3 named x
    // give "1,3 'x'".
    SV *const name = count > 0 ? S_group_name(ri, nums[0]) : nullptr;
    if (!name) return;
    for (I32 i = 0; i < count; i++) Quon_sv_catpvf(sv, "%s%ld", i ? "," : "", (long)nums[i]);
    Quon_sv_catpvf(sv, " '%s'", SvPV_nolen(name));
  } else if (SV *const name = S_group_name(ri, (I32)ARG(o))) {
    Quon_sv_catpvf(sv, " '%s'", SvPV_nolen(name));
  }
}

// Replaces the contents of sv with the node's name and operands. o must belong to rx, because many
// operands are indexes into that pattern's data table.
void Quon_reg_prop(REGEXP *rx, SV *sv, const regnode *o) {
  Quon_sv_setpvn(sv, "", 0);
  const U8 t = OP(o);
  // Has to run before the name lookup, as a larger opcode would index outside the table.
  if (t > REGNODE_MAX) Quon_croak("Corrupted regexp opcode %d > %d", (int)t, (int)REGNODE_MAX);
  Quon_sv_catpvf(sv, "%s", QN_reg_name[t]);
  const U8 k = REGNODE_KIND(t);
  const RegexPrivate *const ri = RXi_GET(rx);
  if (k == EXACT) {
    Quon_sv_catpvf(sv, " ");
    SV *const tmp = Quon_sv_2mortal(Quon_newSVpvn("", 0));
    Quon_pv_pretty(tmp, STRING(o), STR_LEN(o), 60, QN_colors[0], QN_colors[1], 0x4206);
    Quon_sv_catsv_flags(sv, tmp, 0);
  } else if (k == TRIE) {
    Quon_sv_catpvf(sv, "-%s", QN_reg_name[o->flags]);
    U32 idx = ARG(o);
    // For the Aho-Corasick nodes the slot holds a TrieFail record, which in turn gives the slot of
    // the trie itself.
    if (t == AHOCORASICK || t == AHOCORASICKC) idx = ((const TrieFail *)ri->data->data[idx])->trie_index;
    const TrieData *const trie = (const TrieData *)ri->data->data[idx];
    if (Quon_reg_trace_flags() & TRACE_TRIE_COMPILE)
      Quon_sv_catpvf(sv, "<S:%lu/%ld W:%lu L:%lu/%lu C:%lu/%lu>", (unsigned long)trie->start_state,
                     (long)trie->state_count - 1, (unsigned long)trie->word_count, (unsigned long)trie->min_chars,
                     (unsigned long)trie->max_chars, (unsigned long)trie->char_total,
                     (unsigned long)trie->column_count);
    // TRIEC and AHOCORASICKC carry their start-byte bitmap in the node, from its third word on.
    // The other kinds use the trie's own bitmap, which may be null.
    const U8 *const bits = (t == TRIEC || t == AHOCORASICKC) ? (const U8 *)(o + 2) : trie->first_bytes;
    if (bits) {
      Quon_sv_catpvf(sv, "[");
      S_byte_ranges(sv, bits);
      Quon_sv_catpvf(sv, "]");
    }
  } else if (k == CURLY) {
    if (t == CURLYN || t == CURLYM || t == CURLYX) Quon_sv_catpvf(sv, "[%d]", o->flags);
    Quon_sv_catpvf(sv, " {%d,%d}", ARG1(o), ARG2(o));
  } else if (k == WHILEM) {
    // The flags byte packs two numbers, low half first: 0x31 prints as [1/3].
    if (o->flags) Quon_sv_catpvf(sv, "[%d/%d]", o->flags & 0xF, o->flags >> 4);
  } else if (k == OPEN || k == CLOSE || k == REF || t == GROUPP || t == ACCEPT) {
    Quon_sv_catpvf(sv, "%d", (int)ARG(o));
    S_group_names(rx, sv, o);
  } else if (t == GOSUB) {
    Quon_sv_catpvf(sv, "%d[%+d]", (int)ARG(o), (int)ARG2L(o));
  } else if (k == VERB) {
    // The argument slot is read only when flags is 0; a verb with flags set prints just its name.
    if (!o->flags) Quon_sv_catpvf(sv, ":%s", SvPV_nolen((SV *)ri->data->data[ARG(o)]));
  } else if (t == LOGICAL) {
    Quon_sv_catpvf(sv, "[%d]", o->flags);
  } else if (t == FOLDCHAR) {
    Quon_sv_catpvf(sv, "[0x%lX]", (unsigned long)ARG(o));
  } else if (t == ANYOF) {
    S_class_listing(rx, sv, o);
  } else if (t == IFMATCH || t == UNLESSM) {
    // The stored distance is shown as a negative offset, so 3 prints as [-3].
    Quon_sv_catpvf(sv, "[%d]", -(int)o->flags);
  }
}

struct DumpRun {
  const regnode *start = nullptr;  // first OPTIMIZED word of a pending run
};

// Ends a pending run of OPTIMIZED words with its count line.
static void S_close_run(DumpRun *run, const regnode *at, bool optimise) {
  // The count is the distance in words: a run from word 5 closed at word 9 prints "(4 nodes)". The
  // run is forgotten even when nothing is printed.
  if (run->start && optimise) Quon_reg_trace(" (%ld nodes)\n", (long)(at - run->start));
  run->start = nullptr;
}

// Declared ahead because this function and S_dump_trie_words call each other.
static const regnode *S_dumpuntil(REGEXP *rx, const regnode *start, const regnode *node, const regnode *last,
                                  const regnode *plast, SV *sv, int indent, int depth);

// The words of a trie node, each with the continuation it leads to.
static const regnode *S_dump_trie_words(REGEXP *rx, const regnode *start, const regnode *node, const regnode *next,
                                        const regnode *end, SV *sv, int indent, int depth) {
  const RegexPrivate *const ri = RXi_GET(rx);
  const TrieData *const trie = (const TrieData *)ri->data->data[ARG(node)];
  AV *const words = (AV *)ri->data->data[ARG(node) + 2];
  // The branch that ends the current word's continuation. It is set at the first word that has a
  // jump and moves on one branch per word.
  const regnode *nextbranch = nullptr;
  Quon_sv_setpvn(sv, "", 0);
  for (U32 i = 0; i < trie->word_count; i++) {
    SV **const svp = words ? Quon_av_fetch(words, (I32)i, 0) : nullptr;
    SV *const dsv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
    const char *const text = svp && *svp ? Quon_pv_pretty(dsv, SvPVX(*svp), SvCUR(*svp), 60, QN_colors[0], QN_colors[1],
                                                          6 | (SvUTF8(*svp) ? 0x100 : 0))
                                         : "???";
    Quon_reg_trace("%*s%s ", 2 * (indent + 3), "", text);
    if (trie->word_jumps) {
      // Entry 0 leads to the first branch, so word i uses entry i + 1. A value of 0 means that the
      // word has no continuation of its own and goes on at next.
      const U16 d = trie->word_jumps[i + 1];
      Quon_reg_trace("(%lu)\n", (unsigned long)(d ? node + d - start : next ? next - start : 0));
      if (d) {
        if (!nextbranch) nextbranch = node + trie->word_jumps[0];
        S_dumpuntil(rx, start, node + d, nextbranch, end, sv, indent + 1, depth + 1);
      }
      if (nextbranch && REGNODE_KIND(OP(nextbranch)) == BRANCH)
        nextbranch = Quon_regnext(const_cast<regnode *>(nextbranch));
    } else {
      Quon_reg_trace("\n");
    }
  }
  // Tells the caller where to resume: at the successor, but not beyond end. If both are null the
  // result is null, which stops the caller's loop.
  return next && (!end || next <= end) ? next : end;
}

// Prints nodes in storage order and calls itself for the bodies of branches and quantifiers,
// continuing from the address that call returns. With no bound given it runs until an END node has
// been printed.
static const regnode *S_dumpuntil(REGEXP *rx, const regnode *start, const regnode *node, const regnode *last,
                                  const regnode *plast, SV *sv, int indent, int depth) {
  const bool optimise = (Quon_reg_trace_flags() & TRACE_OPTIMISE) != 0;
  // plast is the bound of the enclosing dump. Taking the nearer of the two keeps a nested dump
  // from running past it.
  const regnode *const end = plast && (!last || plast < last) ? plast : last;
  DumpRun run;
  U8 prev = PSEUDO;
  // The loop tests the node just handled rather than the next one, so END itself is still printed.
  while (REGNODE_KIND(prev) != END && (!end || node < end)) {
    const U8 t = OP(node);
    // The indent drops before the node is printed and rises only after OPEN or CURLYX, so opening
    // and closing nodes line up.
    if (t == CLOSE || t == WHILEM) indent--;
    const regnode *const next = Quon_regnext(const_cast<regnode *>(node));
    if (t == OPTIMIZED) {
      // Only the first node of a run is printed, without a newline; S_close_run later completes
      // the line with the count.
      if (optimise && !run.start) {
        Quon_reg_prop(rx, sv, node);
        Quon_reg_trace("%4ld:%*s%s", (long)(node - start), 2 * indent + 1, "", SvPVX(sv));
      }
      if (!run.start) run.start = node;
    } else {
      S_close_run(&run, node, optimise);
      Quon_reg_prop(rx, sv, node);
      Quon_reg_trace("%4ld:%*s%s", (long)(node - start), 2 * indent + 1, "", SvPVX(sv));
      // A branch whose successor is not another branch is the last alternative, and is shown as
      // (FAIL).
      if (!next)
        Quon_reg_trace(" (0)\n");
      else if (REGNODE_KIND(t) == BRANCH && REGNODE_KIND(OP(next)) != BRANCH)
        Quon_reg_trace(" (FAIL)\n");
      else
        Quon_reg_trace(" (%ld)\n", (long)(next - start));
    }
    const U8 k = REGNODE_KIND(t);
    const regnode *from = nullptr, *upto = nullptr;
    if (k == BRANCHJ) {
      // A LONGJMP successor is followed to its own target, which then bounds the body.
      const regnode *n = next && OP(next) == LONGJMP ? Quon_regnext(const_cast<regnode *>(next)) : next;
      if (end && n > end) n = end;
      from = node + 2;
      upto = n;
    } else if (k == BRANCH) {
      from = node + 1;
      upto = next;
    } else if (k == TRIE && (t == TRIE || t == TRIEC)) {
      S_close_run(&run, node, optimise);
      node = S_dump_trie_words(rx, start, node, next, end, sv, indent, depth);
    } else if (t == CURLY) {
      from = node + 2;
      // A bound one word past the body's start admits exactly one node, whatever its length,
      // because the loop compares only where a node begins. PLUS and STAR do the same.
      upto = node + 3;
    } else if (k == CURLY && t != CURLYX) {
      from = node + 2;
      upto = next;
    } else if (t == PLUS || t == STAR) {
      from = node + 1;
      upto = node + 2;
    } else if (t == ANYOF) {
      node += (ANYOF_FLAGS(node) & ANYOF_LARGE) ? 12 : 11;
    } else if (k == EXACT) {
      // String bytes are packed four to a word and rounded up: 5 bytes take 2 words, so the node
      // spans 3.
      node += 1 + (STR_LEN(node) + 3) / 4;
    } else {
      // CURLYX also lands here, so its body is printed by this same loop at a deeper indent
      // instead of by a nested call.
      node += 1 + regarglen[t];
    }
    if (from) {
      S_close_run(&run, node, optimise);
      node = S_dumpuntil(rx, start, from, upto, end, sv, indent + 1, depth + 1);
    }
    if (t == CURLYX || t == OPEN) indent++;
    prev = t;
    if (!node) break;
  }
  if (node) S_close_run(&run, node, optimise);
  return node;
}

// Prints the program listing first and then a summary of what the matcher can use to reject or
// place a match early.
void Quon_reg_dump(REGEXP *rx) {
  if (!QN_colorset) Quon_reginitcolors();
  struct regexp *const r = ReANY(rx);
  const RegexPrivate *const ri = RXi_GET(rx);
  SV *const sv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  S_dumpuntil(rx, ri->program, ri->program + 1, nullptr, nullptr, sv, 0, 0);
  SV *const tmp = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  const RegexSubstr *const d = r->substrs ? r->substrs->data : nullptr;
  for (int i = 0; d && i < 2; i++) {
    // The byte form is preferred, and the UTF-8 form is used only when there is none. Entry 0 is
    // the anchored substring and entry 1 the floating one.
    SV *const f = d[i].substr ? d[i].substr : d[i].utf8_substr;
    if (!f || f == &QN_sv_undef) continue;
    const bool tail = SvTAIL(f);
    // With the tail mark set, the last stored byte is left out and "$" is printed in its place: 4
    // stored bytes show as 3 plus "$". The length test avoids wrapping below zero.
    const STRLEN len = SvCUR(f) - (tail && SvCUR(f) ? 1 : 0);
    const bool u = !d[i].substr;
    Quon_pv_pretty(tmp, SvPVX(f), len, 30, QN_colors[0], QN_colors[1], u ? 0x8103 : 0x8003);
    if (i == 0)
      Quon_reg_trace("anchored %s%s%s at %ld ", u ? "utf8 " : "", SvPVX(tmp), tail ? "$" : "", (long)d[i].min_offset);
    else
      Quon_reg_trace("floating %s%s%s at %ld..%lu ", u ? "utf8 " : "", SvPVX(tmp), tail ? "$" : "",
                     (long)d[i].min_offset, (unsigned long)(U32)d[i].max_offset);
  }
  // Entry 2 is the substring to check first. It counts as floating only when both of its forms are
  // the same pointers as in entry 1.
  const bool check = d && (d[2].substr || d[2].utf8_substr);
  if (check)
    Quon_reg_trace("(checking %s", d[2].substr == d[1].substr && d[2].utf8_substr == d[1].utf8_substr ? "floating" : "anchored");
  if (r->extflags & RXf_NOSCAN) Quon_reg_trace(" noscan");
  if (r->extflags & RXf_CHECK_ALL) Quon_reg_trace(" isall");
  // Closes the bracket opened above; without a check string, noscan and isall are printed with no
  // brackets.
  if (check) Quon_reg_trace(") ");
  if (ri->regstclass) {
    Quon_reg_prop(rx, sv, ri->regstclass);
    Quon_reg_trace("stclass %s ", SvPVX(sv));
  }
  if (r->extflags & RXf_ANCH) {
    Quon_reg_trace("anchored");
    if (r->extflags & RXf_ANCH_BOL) Quon_reg_trace("(BOL)");
    if (r->extflags & RXf_ANCH_MBOL) Quon_reg_trace("(MBOL)");
    if (r->extflags & RXf_ANCH_SBOL) Quon_reg_trace("(SBOL)");
    if (r->extflags & RXf_ANCH_GPOS) Quon_reg_trace("(GPOS)");
    Quon_reg_trace(" ");
  }
  if (r->extflags & RXf_GPOS_SEEN) Quon_reg_trace("GPOS:%lu ", (unsigned long)r->gpos_offset);
  if (r->intflags & INTF_SKIP) Quon_reg_trace("plus ");
  if (r->intflags & INTF_IMPLICIT) Quon_reg_trace("implicit ");
  Quon_reg_trace("minlen %ld ", (long)r->minlen);
  if (r->extflags & RXf_EVAL_SEEN) Quon_reg_trace("with eval ");
  Quon_reg_trace("\n");
  if (Quon_reg_trace_flags() & 0x10) {
    // Delays the heading until a set bit is found and also picks the closing text. A value of 0x5
    // lists the names of bits 0 and 2, and 0 prints "[none-set]".
    bool any = false;
    for (int b = 0; b < 32; b++)
      if (r->extflags & (1U << b)) {
        if (!any) Quon_reg_trace("r->extflags: ");
        any = true;
        Quon_reg_trace("%s ", QN_reg_extflags_name[b]);
      }
    Quon_reg_trace(any ? "\n" : "r->extflags: [none-set]\n");
  }
}
#endif
