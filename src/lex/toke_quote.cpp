// Delimited text: quoted strings, patterns, substitutions and
// transliterations. The scanners take the raw text out of the source (a
// backslash before a delimiter is the only thing they remove) and leave it
// with its op in the parser state for sub-lexing.
#include "lex/internal.h"

// Opening brackets close with their partner five places further on; every
// other character closes with itself.
static const char S_brackets[] = "([{< )]}> )]}>";

// The closing delimiter of an opening one.
static char S_closing_of(char open) {
  const char *t = open ? strchr(S_brackets, open) : nullptr;
  return t ? t[5] : open;
}

// A line end copied at the end of a buffer is stored as "\n".
static void S_normalise_line_end(SV *sv) {
  char *const b = SvPVX(sv);
  STRLEN cur = SvCUR(sv);
  if (cur >= 2 && ((b[cur - 2] == '\r' && b[cur - 1] == '\n') || (b[cur - 2] == '\n' && b[cur - 1] == '\r'))) {
    b[cur - 2] = '\n';
    --cur;
  } else if (cur >= 1 && b[cur - 1] == '\r') {
    b[cur - 1] = '\n';
  }
  SvCUR_set(sv, cur);
  b[cur] = '\0';
}

// The delimiter of one scan.
struct S_delim {
  char open;
  char close;
  char text[UTF8_MAXBYTES + 1];  // the closing delimiter's bytes
  STRLEN len;
};

// Copies the text up to the closing delimiter from [s, end) into sv; returns
// the position of the delimiter, or end when the buffer ran out first.
// *depth counts open brackets.
static char *S_copy_quoted(char *s, char *end, SV *sv, const S_delim &d, bool keep_backslashes, I32 *depth,
                           bool *has_utf8) {
  const bool count_lines = !QN_parser->source_handle;
  const bool utf8_src = S_source_utf8();
  SvGROW(sv, SvCUR(sv) + (STRLEN)(end - s) + 1);
  char *to = SvPVX(sv) + SvCUR(sv);
  for (; s < end; ++s) {
    if (*s == '\\' && s + 1 < end && d.close != '\\') {
      const bool escapes_delim = s[1] == d.close || (d.open != d.close && s[1] == d.open);
      if (keep_backslashes || !escapes_delim) *to++ = *s;
      ++s;
    } else if (*s == d.close) {
      if (d.open == d.close || --*depth <= 0) {
        if (d.len == 1 || (s + d.len <= end && memEQ(s, d.text, d.len))) break;
        if (d.open != d.close) ++*depth;
      }
    } else if (d.open != d.close && *s == d.open) {
      ++*depth;
    }
    if (*s == '\n' && count_lines) S_line_inc();
    if (utf8_src && !UTF8_IS_INVARIANT(*s)) *has_utf8 = true;
    *to++ = *s;
  }
  SvCUR_set(sv, (STRLEN)(to - SvPVX(sv)));
  *to = '\0';
  return s;
}

// ---- Source text in the encoding of the encoding pragma ----

// Counts the newlines of eval text consumed in [from, to).
static void S_count_eval_lines(const char *from, const char *to) {
  if (QN_parser->source_handle) return;
  for (; from < to; ++from)
    if (*from == '\n') S_line_inc();
}

// The number of backslashes directly before the end of sv's text at end.
static STRLEN S_backslashes_before(const char *start, const char *end) {
  STRLEN n = 0;
  while (end > start && end[-1] == '\\') {
    ++n;
    --end;
  }
  return n;
}

// Bracket nesting in the text decoded since *from; a backslash before the
// opening delimiter is dropped unless it is kept.
static void S_weigh_decoded(SV *sv, STRLEN *from, const S_delim &d, bool keep_backslashes, I32 *depth) {
  char *b = SvPVX(sv);
  STRLEN r = *from, w = *from;
  const STRLEN last = SvCUR(sv) - d.len;  // the closing delimiter just found
  while (r < last) {
    if (b[r] == '\\' && r + 1 < last) {
      if (!keep_backslashes && b[r + 1] == d.open) ++r;
      else b[w++] = b[r++];
    } else if (b[r] == d.open) {
      ++*depth;
    }
    b[w++] = b[r++];
  }
  memmove(b + w, b + last, d.len);
  SvCUR_set(sv, w + d.len);
  b[SvCUR(sv)] = '\0';
  *from = SvCUR(sv);
  --*depth;
}

// The text up to the closing delimiter decoded through the encoding
// object. Returns the position after the delimiter, or null when the source
// ends first.
static char *S_decode_quoted(char *s, SV *sv, const S_delim &d, bool keep_backslashes, bool keep_delims) {
  struct parser_state *p = QN_parser;
  I32 depth = 1;
  STRLEN weighed = SvCUR(sv);
  for (;;) {
    int offset = (int)(s - SvPVX(p->linestr));
    const bool found = Quon_sv_cat_decode(sv, QN_encoding, p->linestr, &offset, const_cast<char *>(d.text), (int)d.len);
    char *ns = SvPVX(p->linestr) + offset;
    S_count_eval_lines(s, ns);
    s = ns;
    if (!found) {
      S_normalise_line_end(sv);
      S_line_inc();
      p->bufptr = p->buffer_end;
      if (!Quon_lex_next_chunk(0)) return nullptr;
      s = p->bufptr;
      continue;
    }
    char *b = SvPVX(sv);
    char *term = b + SvCUR(sv) - d.len;
    if (S_backslashes_before(b + weighed, term) % 2) {
      if (!keep_backslashes) {  // the backslash gives way to the delimiter
        memmove(term - 1, term, d.len);
        SvCUR_set(sv, SvCUR(sv) - 1);
        b[SvCUR(sv)] = '\0';
      }
      continue;
    }
    if (d.open != d.close) {
      S_weigh_decoded(sv, &weighed, d, keep_backslashes, &depth);
      if (depth > 0) continue;
    }
    break;
  }
  if (!keep_delims) {
    SvCUR_set(sv, SvCUR(sv) - d.len);
    SvPVX(sv)[SvCUR(sv)] = '\0';
  }
  SvUTF8_on(sv);
  return s;
}

// The quoted-text value becomes the construct's text, or its replacement
// part when the text is taken.
static void S_store_quoted(SV *sv) {
  struct parser_state *p = QN_parser;
  if (!p->stuffed)
    p->stuffed = sv;
  else
    p->replacement = sv;
}

extern "C" char *Quon_scan_str(char *start, bool keep_backslashes, bool keep_delims) {
  struct parser_state *p = QN_parser;
  char *s = start;
  if (S_isSPACE((U8)*s)) s = Quon_skipspace(s);
  S_lower_construct_line();

  S_delim d;
  bool has_utf8 = false;
  d.len = 1;
  if (!UTF8_IS_INVARIANT(*s) && S_source_utf8()) {
    d.len = std::min<STRLEN>(UTF8SKIP(s), (STRLEN)(p->buffer_end - s));
    has_utf8 = true;
  }
  memcpy(d.text, s, d.len);
  d.text[d.len] = '\0';
  d.open = *s;
  d.close = d.len == 1 ? S_closing_of(d.open) : d.open;
  if (d.close != d.open) d.text[0] = d.close;
  IV termcode = (U8)d.close;
  if (d.len > 1) termcode = (IV)Quon_utf8n_to_uvuni((const U8 *)d.text, d.len, nullptr, 0);

  p->multi_start_line = (I32)S_line();
  p->multi_open = d.open;
  p->multi_close = d.close;

  SV *sv = Quon_newSV_type(SVt_PVIV);
  SvGROW(sv, 80);
  SvIV_set(sv, termcode);
  SvPOK_only(sv);
  SvCUR_set(sv, 0);
  *SvPVX(sv) = '\0';
  if (keep_delims) sv_catpvn(sv, s, d.len);
  s += d.len;

  if (QN_encoding && !S_source_utf8()) {
    s = S_decode_quoted(s, sv, d, keep_backslashes, keep_delims);
    if (!s) {
      SvREFCNT_dec(sv);
      S_line_set((U32)p->multi_start_line);
      return nullptr;
    }
    p->multi_end_line = (I32)S_line();
    S_shrink(sv);
    S_store_quoted(sv);
    return s;
  }
  I32 depth = 1;
  for (;;) {
    s = S_copy_quoted(s, p->buffer_end, sv, d, keep_backslashes, &depth, &has_utf8);
    if (s < p->buffer_end) break;
    S_normalise_line_end(sv);
    S_line_inc();
    p->bufptr = p->buffer_end;
    if (!Quon_lex_next_chunk(0)) {
      SvREFCNT_dec(sv);
      S_line_set((U32)p->multi_start_line);
      return nullptr;
    }
    s = p->bufptr;
  }
  if (keep_delims) sv_catpvn(sv, s, d.len);
  s += d.len;
  if (has_utf8 || QN_encoding) SvUTF8_on(sv);
  p->multi_end_line = (I32)S_line();
  S_shrink(sv);
  S_store_quoted(sv);
  return s;
}

extern "C" U32 Quon_pmflag_add(U32 pmfl, int ch) {
  switch (ch) {
    case 'm': return pmfl | PMf_MULTILINE;
    case 's': return pmfl | PMf_SINGLELINE;
    case 'i': return pmfl | PMf_FOLD;
    case 'x': return pmfl | PMf_EXTENDED;
    case 'p': return pmfl | PMf_KEEPCOPY;
    case 'o': return pmfl | PMf_KEEP;
    case 'g': return pmfl | PMf_GLOBAL;
    case 'c': return pmfl | PMf_CONTINUE;
    default: return pmfl;
  }
}

extern "C" void Quon_pmflag(U32 *pmfl, int ch) {
  Quon_ck_warner_d(packWARN(WARNCAT_02), "Quon_pmflag() is deprecated, and will be removed from the XS API");
  if (ch >= 0 && ch < 256) *pmfl = Quon_pmflag_add(*pmfl, ch);
}

// The first significant byte at s within the buffer.
static char S_first_nonspace(const char *s) {
  while (s < QN_parser->buffer_end && S_isSPACE((U8)*s)) ++s;
  return s < QN_parser->buffer_end ? *s : '\0';
}

// Adds a match-once op to its package's list, which reset re-arms.
static void S_register_once(PMOP *pm) {
  HV *stash = QN_curstash;
  if (!stash) return;
  MAGIC *mg = Quon_mg_find((SV *)stash, QUON_MAGIC_symtab);
  if (!mg) mg = Quon_sv_magicext((SV *)stash, nullptr, QUON_MAGIC_symtab, nullptr, nullptr, 0);
  const STRLEN count = (STRLEN)mg->mg_len / sizeof(PMOP *);
  if (count + 1 > (STRLEN)I32_MAX / sizeof(PMOP *)) Quon_croak("%s", QN_memory_wrap);
  Renewc(mg->mg_ptr, count + 1, PMOP *, char);
  ((PMOP **)mg->mg_ptr)[count] = pm;
  mg->mg_len = (I32)((count + 1) * sizeof(PMOP *));
  pm->op_pmstashstartu.op_pmstash = stash;
}

// Modifier letters from s that are in valid; returns the position after them.
static char *S_read_modifiers(char *s, const char *valid, U32 *flags, int *evals) {
  for (; *s && strchr(valid, *s); ++s) {
    if (*s == 'e' && evals)
      ++*evals;
    else
      *flags = Quon_pmflag_add(*flags, (U8)*s);
  }
  return s;
}

extern "C" char *Quon_scan_pat(char *start, I32 type) {
  struct parser_state *p = QN_parser;
  const char first = S_first_nonspace(start);
  char *s = Quon_scan_str(start, false, false);
  if (!s) {
    if (first == '?') Quon_croak("Search pattern not terminated or ternary operator parsed as search pattern");
    Quon_croak("Search pattern not terminated");
  }
  PMOP *pm = (PMOP *)Quon_newPMOP(type, 0);
  if (p->multi_open == '?') {
    pm->op_pmflags |= PMf_ONCE;
    S_register_once(pm);
  }
  s = S_read_modifiers(s, type == OP_QR ? "msixop" : "msixopgc", &pm->op_pmflags, nullptr);
  if ((pm->op_pmflags & PMf_CONTINUE) && !(pm->op_pmflags & PMf_GLOBAL))
    Quon_ck_warner(packWARN(WARNCAT_20), "Use of /c modifier is meaningless without /g");
  Quon_lex_set_pending((OP *)pm);
  p->token_value.ival = OP_MATCH;
  return s;
}

// After the first part of s/// or tr///: with the same delimiter on both
// sides the middle one also opens the second part.
static char *S_second_part_start(char *s) {
  if (s[-1] == QN_parser->multi_open) --s;
  return s;
}

// Drops the scanned first part before dying about the second.
[[noreturn]] static void S_second_part_missing(const char *msg) {
  struct parser_state *p = QN_parser;
  if (p->stuffed) {
    SvREFCNT_dec(p->stuffed);
    p->stuffed = nullptr;
  }
  Quon_croak("%s", msg);
}

// The replacement of s///e as code: "do {...}" behind one "eval " per
// further "e"; a "#" in it could swallow the brace, so a newline goes first.
static SV *S_evalled_replacement(SV *repl, int evals) {
  SV *code = Quon_newSVpvn("", 0);
  while (--evals > 0) sv_catpvs(code, "eval ");
  sv_catpvs(code, "do {");
  sv_catsv(code, repl);
  if (memchr(SvPVX(repl), '#', SvCUR(repl))) sv_catpvs(code, "\n");
  sv_catpvs(code, "}");
  SvFLAGS(code) |= SVrepl_CODE;
  if (SvUTF8(repl)) SvUTF8_on(code);
  return code;
}

extern "C" char *Quon_scan_subst(char *start) {
  struct parser_state *p = QN_parser;
  p->token_value.ival = 0;
  char *s = Quon_scan_str(start, false, false);
  if (!s) Quon_croak("Substitution pattern not terminated");
  s = S_second_part_start(s);
  const I32 first_line = p->multi_start_line;
  s = Quon_scan_str(s, false, false);
  if (!s) S_second_part_missing("Substitution replacement not terminated");
  p->multi_start_line = first_line;

  PMOP *pm = (PMOP *)Quon_newPMOP(OP_SUBST, 0);
  int evals = 0;
  s = S_read_modifiers(s, "msixopgce", &pm->op_pmflags, &evals);
  if (pm->op_pmflags & PMf_CONTINUE) Quon_ck_warner(packWARN(WARNCAT_20), "Use of /c modifier is meaningless in s///");
  if (evals) {
    p->outer_bufptr = s;
    p->outer_bufend = p->buffer_end;
    p->multi_end_line = 0;
    pm->op_pmflags |= PMf_EVAL;
    SV *code = S_evalled_replacement(p->replacement, evals);
    SvREFCNT_dec(p->replacement);
    p->replacement = code;
  }
  Quon_lex_set_pending((OP *)pm);
  p->token_value.ival = OP_SUBST;
  return s;
}

extern "C" char *Quon_scan_trans(char *start) {
  struct parser_state *p = QN_parser;
  p->token_value.ival = 0;
  char *s = Quon_scan_str(start, false, false);
  if (!s) Quon_croak("Transliteration pattern not terminated");
  s = S_second_part_start(s);
  s = Quon_scan_str(s, false, false);
  if (!s) S_second_part_missing("Transliteration replacement not terminated");

  bool complement = false, del = false, squash = false;
  for (;; ++s) {
    if (*s == 'c')
      complement = true;
    else if (*s == 'd')
      del = true;
    else if (*s == 's')
      squash = true;
    else
      break;
  }
  // The table (or, for UTF-8 lists, the character map in the same field)
  // is made when the lists are joined to the op: until then the UTF-8 flags
  // below describe lists still being read, and an op given up on a syntax
  // error holds nothing to free.
  OP *o = Quon_newPVOP(OP_TRANS, 0, nullptr);
  U8 priv = o->op_private & ~(OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF | OPpTRANS_IDENTICAL | OPpTRANS_SQUASH |
                              OPpTRANS_COMPLEMENT | OPpTRANS_GROWS | OPpTRANS_DELETE);
  if (complement) priv |= OPpTRANS_COMPLEMENT;
  if (del) priv |= OPpTRANS_DELETE;
  if (squash) priv |= OPpTRANS_SQUASH;
  if (!S_in_bytes()) {
    if (SvUTF8(p->stuffed)) priv |= OPpTRANS_FROM_UTF;
    if (SvUTF8(p->replacement)) priv |= OPpTRANS_TO_UTF;
  }
  o->op_private = priv;
  Quon_lex_set_pending(o);
  p->token_value.ival = OP_TRANS;
  return s;
}
