// Trace output of the engine's tracing build: the trace flags, the colour
// strings and the shared display of patterns and subjects. Empty in the
// core build.
#include "regtrace.h"

#ifdef QUON_RE_TRACING
#include <cstdarg>

U32 Quon_reg_trace_flags(void) {
  // The octal escape ends after three digits, so the name is the control-R byte followed by the
  // letter E and the rest. GVFETCH_ADD creates the variable if it does not exist yet.
  SV *const sv = Quon_get_sv("\022E_DEBUG_FLAGS", GVFETCH_ADD);
  if (!sv) return 0;
  // Only the integer flag is tested, so a value held purely as a string is replaced too. The
  // default sets TRACE_DUMP and all of TRACE_EXECUTE_MASK.
  if (!(SvFLAGS(sv) & SVf_IOK)) Quon_sv_setiv(sv, 0xFF08);
  return (U32)SvIVX(sv);
}

void Quon_reg_trace(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SV *const line = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_sv_vcatpvf(line, fmt, &ap);
  va_end(ap);
  // The finished line goes through "%s", so percent signs that came from a pattern or subject are
  // not read as conversions.
  QuonIO_printf(Quon_QuonIO_stderr(), "%s", SvPV_nolen(line));
}

// Each slot is created on first use and then kept, so later calls reuse the same buffer.
static SV *S_pad(int i) {
  if (!QN_debug_pad[i]) QN_debug_pad[i] = Quon_newSVpvn("", 0);
  return QN_debug_pad[i];
}

// The returned pointer lies in the buffer of the given pad and holds only until the next call with
// that pad. Two texts shown in one message therefore need different pads.
const char *Quon_reg_trace_text(const char *s, STRLEN len, bool utf8, int pad) {
  if (!QN_colorset) Quon_reginitcolors();
  SV *const dsv = S_pad(pad);
  Quon_sv_setpvn(dsv, "", 0);
  return Quon_pv_pretty(dsv, s, len, 60, QN_colors[0], QN_colors[1], 0x8003 | (utf8 ? 0x100 : 0));
}

const char *Quon_reg_trace_pattern(REGEXP *rx, int pad) {
  const STRLEN prefix = ReANY(rx)->wrap_prefix_len;
  const STRLEN len = SvCUR(rx);
  // Drops the wrapping prefix and the one closing character: length 12 with prefix 8 leaves 3
  // bytes from offset 8. The test keeps the unsigned subtraction from wrapping when the text is
  // shorter than its wrapping.
  const STRLEN n = len > prefix + 1 ? len - prefix - 1 : 0;
  return Quon_reg_trace_text(SvPVX(rx) + (prefix < len ? prefix : len), n, SvUTF8(rx) != 0, pad);
}

void Quon_reg_debug_start_match(REGEXP *rx, bool utf8, const char *start, const char *end, const char *blurb) {
  if (!QN_colorset) Quon_reginitcolors();
  const char *const s0 = Quon_reg_trace_pattern(rx, 0);
  const char *const s1 = Quon_reg_trace_text(start, (STRLEN)(end - start), utf8, 1);
  Quon_reg_trace("%s%s REx%s %s against %s\n", QN_colors[4], blurb, QN_colors[5], s0, s1);
  const bool pat8 = SvUTF8(rx) != 0;
  if (pat8 || utf8)
    Quon_reg_trace("UTF-8 %s%s%s...\n", pat8 ? "pattern" : "", pat8 && utf8 ? " and " : "", utf8 ? "string" : "");
}

// ---- Program dumps ----

static void S_put_byte(SV *sv, int c) {
  // Bytes outside printable ASCII appear in octal, so a newline becomes \12. Characters with a
  // meaning inside brackets get a backslash, which keeps a literal dash distinct from the dash of
  // a range.
  if (c < 32 || c > 126)
    Quon_sv_catpvf(sv, "\\%o", c);
  else if (c == '-' || c == ']' || c == '\\' || c == '^')
    Quon_sv_catpvf(sv, "\\%c", c);
  else
    Quon_sv_catpvf(sv, "%c", c);
}

// Runs of set bits: up to three values one by one, longer ones as a range.
// Returns whether anything was written.
static bool S_byte_ranges(SV *sv, const U8 *bits) {
  bool any = false;
  for (int i = 0; i < 256;) {
    // Bit i sits in byte i / 8 at position i % 8, so value 65 is bit 1 of byte 8.
    if (!(bits[i >> 3] & (1U << (i & 7)))) {
      i++;
      continue;
    }
    int j = i;
    while (j + 1 < 256 && (bits[(j + 1) >> 3] & (1U << ((j + 1) & 7)))) j++;
    any = true;
    // j is the last value of the run, so the difference is one less than its length: a to c gives
    // 2 and prints abc, a to d gives 3 and prints a-d.
    if (j - i < 3) {
      for (int k = i; k <= j; k++) S_put_byte(sv, k);
    } else {
      S_put_byte(sv, i);
      Quon_sv_catpvf(sv, "-");
      S_put_byte(sv, j);
    }
    i = j + 1;
  }
  return any;
}

// Indexed by the class number that S_class_listing tests, so the order is fixed. Each even entry
// is followed by its negation, as with 4 for \d and 5 for \D.
static const char *const S_class_names[30] = {
    "\\w",         "\\W",          "\\s",         "\\S",          "\\d",         "\\D",
    "[:alnum:]",  "[:^alnum:]",  "[:alpha:]",  "[:^alpha:]",  "[:ascii:]",  "[:^ascii:]",
    "[:cntrl:]",  "[:^cntrl:]",  "[:graph:]",  "[:^graph:]",  "[:lower:]",  "[:^lower:]",
    "[:print:]",  "[:^print:]",  "[:punct:]",  "[:^punct:]",  "[:upper:]",  "[:^upper:]",
    "[:xdigit:]", "[:^xdigit:]", "[:space:]",  "[:^space:]",  "[:blank:]",  "[:^blank:]",
};

static void S_class_listing(SV *sv, const regnode *o) {
  const U8 fl = ANYOF_FLAGS(o);
  if (fl & ANYOF_LOCALE) Quon_sv_catpvf(sv, "{loc}");
  if (fl & ANYOF_FOLD) Quon_sv_catpvf(sv, "{i}");
  Quon_sv_catpvf(sv, "[%s", QN_colors[0]);
  if (fl & ANYOF_INVERT) Quon_sv_catpvf(sv, "^");
  // Once bytes are written, the bracket is closed and a second one opened for classes and Unicode
  // marks. Colours aside, a class of just the digits prints as [0-9][]. An inverted class repeats
  // the caret in each bracket.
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
  Quon_sv_catpvf(sv, "%s]", QN_colors[1]);
}

// Replaces whatever sv held, so a caller can pass the same buffer for node after node.
void Quon_reg_prop(REGEXP *rx, SV *sv, const regnode *o) {
  Quon_sv_setpvn(sv, "", 0);
  const U8 t = OP(o);
  // Must come before the name lookup, since the opcode indexes the table directly.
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
    // For the Aho-Corasick opcodes the argument leads to a TrieFail record, which in turn gives
    // the data slot of the trie itself.
    if (t == AHOCORASICK || t == AHOCORASICKC) idx = ((const TrieFail *)ri->data->data[idx])->trie_index;
    const TrieData *const trie = (const TrieData *)ri->data->data[idx];
    // TRIEC and AHOCORASICKC carry the first-byte bitmap inside the node, two units in. The other
    // forms take it from the trie, where it may be null, and then no set is printed.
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
    // Two numbers share the byte, low half first: flags of 0x21 print as [1/2].
    if (o->flags) Quon_sv_catpvf(sv, "[%d/%d]", o->flags & 0xF, o->flags >> 4);
  } else if (k == OPEN || k == CLOSE || k == REF || t == GROUPP || t == ACCEPT) {
    Quon_sv_catpvf(sv, "%d", (int)ARG(o));
  } else if (t == GOSUB) {
    Quon_sv_catpvf(sv, "%d[%+d]", (int)ARG(o), (int)ARG2L(o));
  } else if (k == VERB) {
    if (!o->flags) Quon_sv_catpvf(sv, ":%s", SvPV_nolen((SV *)ri->data->data[ARG(o)]));
  } else if (t == LOGICAL) {
    Quon_sv_catpvf(sv, "[%d]", o->flags);
  } else if (t == FOLDCHAR) {
    Quon_sv_catpvf(sv, "[0x%lX]", (unsigned long)ARG(o));
  } else if (t == ANYOF) {
    S_class_listing(sv, o);
  } else if (t == IFMATCH || t == UNLESSM) {
    // The count is shown negated: flags of 3 print as [-3], and 0 prints as [0].
    Quon_sv_catpvf(sv, "[%d]", -(int)o->flags);
  }
}

// Lists nodes in memory order until an END node has been printed or last is reached; a null last
// means no bound. Bodies of branches and quantifiers are listed by recursion one level deeper, and
// the returned node is where the caller's walk resumes.
static const regnode *S_dumpuntil(REGEXP *rx, const regnode *start, const regnode *node, const regnode *last,
                                  SV *sv, int indent) {
  U8 prev = PSEUDO;
  while (REGNODE_KIND(prev) != END && (!last || node < last)) {
    const U8 t = OP(node);
    // Closing nodes step back before they are printed and opening ones indent after, so both ends
    // of a pair line up.
    if (t == CLOSE || t == WHILEM) indent--;
    const regnode *const next = Quon_regnext(const_cast<regnode *>(node));
    // Optimised-away nodes are not shown, but the walk below still has to step over them.
    if (t != OPTIMIZED) {
      Quon_reg_prop(rx, sv, node);
      Quon_reg_trace("%4ld:%*s%s", (long)(node - start), 2 * indent + 1, "", SvPVX(sv));
      if (!next)
        Quon_reg_trace(" (0)\n");
      else if (REGNODE_KIND(t) == BRANCH && REGNODE_KIND(OP(next)) != BRANCH)
        Quon_reg_trace(" (FAIL)\n");
      else
        Quon_reg_trace(" (%ld)\n", (long)(next - start));
    }
    const U8 k = REGNODE_KIND(t);
    if (k == BRANCHJ) {
      // When the branch leads to a LONGJMP, the body's limit is that jump's target. It is then
      // clamped so that the recursion stays inside the caller's range.
      const regnode *n = next && OP(next) == LONGJMP ? Quon_regnext(const_cast<regnode *>(next)) : next;
      if (last && n > last) n = last;
      node = S_dumpuntil(rx, start, node + 2, n, sv, indent + 1);
    } else if (k == BRANCH) {
      node = S_dumpuntil(rx, start, node + 1, next, sv, indent + 1);
    } else if (k == TRIE && (t == TRIE || t == TRIEC)) {
      // Jumps straight to the following node, so whatever lies between the trie and it is not
      // listed.
      node = next && (!last || next <= last) ? next : last;
    } else if (t == CURLY) {
      // The limit is one unit past the body's start, so exactly one node is listed. The returned
      // position is beyond that whole node, however long it is.
      node = S_dumpuntil(rx, start, node + 2, node + 3, sv, indent + 1);
    } else if (k == CURLY && t != CURLYX) {
      node = S_dumpuntil(rx, start, node + 2, next, sv, indent + 1);
    } else if (t == PLUS || t == STAR) {
      node = S_dumpuntil(rx, start, node + 1, node + 2, sv, indent + 1);
    } else if (t == ANYOF) {
      node += (ANYOF_FLAGS(node) & ANYOF_LARGE) ? 12 : 11;
    } else if (k == EXACT) {
      // The string is padded to units of four bytes after the header: 5 bytes take 2 units, so the
      // step is 3.
      node += 1 + (STR_LEN(node) + 3) / 4;
    } else {
      node += 1 + regarglen[t];
    }
    if (t == CURLYX || t == OPEN) indent++;
    prev = t;
    // The trie case can yield null when there is neither a next node nor a limit.
    if (!node) break;
  }
  return node;
}

void Quon_reg_dump(REGEXP *rx) {
  if (!QN_colorset) Quon_reginitcolors();
  struct regexp *const r = ReANY(rx);
  const RegexPrivate *const ri = RXi_GET(rx);
  SV *const sv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  // Offsets count from the start of the program while the walk begins one unit in, so the first
  // node is numbered 1.
  S_dumpuntil(rx, ri->program, ri->program + 1, nullptr, sv, 0);
  SV *const tmp = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  const RegexSubstr *const d = r->substrs ? r->substrs->data : nullptr;
  for (int i = 0; d && i < 2; i++) {
    SV *const f = d[i].substr ? d[i].substr : d[i].utf8_substr;
    if (!f || f == &QN_sv_undef) continue;
    const bool tail = SvTAIL(f);
    // With the tail flag the last byte is left out and a $ is printed after the text instead. The
    // length test keeps an empty string from wrapping below zero.
    const STRLEN len = SvCUR(f) - (tail && SvCUR(f) ? 1 : 0);
    const bool u = !d[i].substr;
    Quon_pv_pretty(tmp, SvPVX(f), len, 30, QN_colors[0], QN_colors[1], u ? 0x8103 : 0x8003);
    if (i == 0)
      Quon_reg_trace("anchored %s%s%s at %ld ", u ? "utf8 " : "", SvPVX(tmp), tail ? "$" : "", (long)d[i].min_offset);
    else
      Quon_reg_trace("floating %s%s%s at %ld..%lu ", u ? "utf8 " : "", SvPVX(tmp), tail ? "$" : "",
                     (long)d[i].min_offset, (unsigned long)(U32)d[i].max_offset);
  }
  const bool check = d && (d[2].substr || d[2].utf8_substr);
  // Entry 2 is the substring to check. It is called floating when both its pointers match entry 1,
  // and anchored otherwise.
  if (check)
    Quon_reg_trace("(checking %s", d[2].substr == d[1].substr && d[2].utf8_substr == d[1].utf8_substr ? "floating" : "anchored");
  if (r->extflags & RXf_NOSCAN) Quon_reg_trace(" noscan");
  if (r->extflags & RXf_CHECK_ALL) Quon_reg_trace(" isall");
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
    bool any = false;
    for (int b = 0; b < 32; b++)
      if (r->extflags & (1U << b)) {
        if (!any) Quon_reg_trace("r->extflags: ");
        any = true;
        Quon_reg_trace("%s ", QN_reg_extflags_name[b]);
      }
    // The heading is printed only with the first set bit, so the empty case supplies the whole
    // line itself.
    Quon_reg_trace(any ? "\n" : "r->extflags: [none-set]\n");
  }
}
#endif
