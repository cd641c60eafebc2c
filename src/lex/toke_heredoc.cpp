// Constructs whose text is not simply delimited: here-document bodies,
// the <...> operators (a line read or a file glob) and format pictures.
#include "lex/toke_scan_priv.h"

// ---- Here-documents ----

// The terminator after "<<" into tokenbuf (a leading "\n" for inline
// bodies, a trailing "\n" always); returns the position after it and sets
// *quote to the quoting character.
static char *S_heredoc_terminator(char *s, bool inline_body, char *quote) {
  struct parser_state *p = QN_parser;
  char *const buf = p->tokenbuf;
  char *const room = buf + sizeof p->tokenbuf - 1;  // the last byte stays for the NUL
  char *d = buf;
  if (inline_body) *d++ = '\n';
  char *peek = s;
  while (S_isBLANK(*peek)) ++peek;
  I32 len = 0;
  if (*peek == '"' || *peek == '\'' || *peek == '`') {
    *quote = *peek;
    s = Quon_delimcpy(d, room, peek + 1, p->buffer_end, *quote, &len);
    if (s < p->buffer_end) ++s;
  } else {
    *quote = '"';
    if (*s == '\\') {
      *quote = '\'';
      ++s;
    }
    const bool utf8 = S_source_utf8();
    char *w = s;
    while (S_isWORD((U8)*w) || (utf8 && !UTF8_IS_INVARIANT(*w) && Quon_is_utf8_alnum((const U8 *)w)))
      w += UTF8_IS_INVARIANT(*w) ? 1 : UTF8SKIP(w);
    if (w == s) Quon_ck_warner_d(packWARN(WARNCAT_02), "Use of bare << to mean <<\"\" is deprecated");
    len = (I32)(w - s);
    memcpy(d, s, (size_t)std::min<I32>(len, (I32)(room - d)));
    s = w;
  }
  if (d + len + 1 >= room) Quon_croak("Delimiter for here document is too long");
  d += len;
  *d++ = '\n';
  *d = '\0';
  return s;
}

// "\r\n", "\n\r" and a lone "\r" become "\n" in the buffer from s on.
static void S_normalise_rest(char *s) {
  struct parser_state *p = QN_parser;
  char *r = (char *)memchr(s, '\r', (size_t)(p->buffer_end - s));
  if (!r) return;
  char *w = r;
  while (r < p->buffer_end) {
    if (*r == '\r') {
      *w++ = '\n';
      r += r + 1 < p->buffer_end && r[1] == '\n' ? 2 : 1;
    } else if (*r == '\n' && r + 1 < p->buffer_end && r[1] == '\r') {
      *w++ = '\n';
      r += 2;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  p->buffer_end = w;
  SvCUR_set(p->linestr, (STRLEN)(w - SvPVX(p->linestr)));
}

// A line read from the source ends in "\n".
static void S_normalise_line_end(SV *line, STRLEN from) {
  char *b = SvPVX(line);
  STRLEN cur = SvCUR(line);
  if (cur >= from + 2 && ((b[cur - 2] == '\r' && b[cur - 1] == '\n') || (b[cur - 2] == '\n' && b[cur - 1] == '\r'))) {
    b[cur - 2] = '\n';
    --cur;
  } else if (cur > from && b[cur - 1] == '\r') {
    b[cur - 1] = '\n';
  }
  b[cur] = '\0';
  SvCUR_set(line, cur);
  QN_parser->buffer_end = b + cur;
}

// Dies for a missing terminator, reported at the here-document's line.
[[noreturn]] static void S_no_terminator(void) {
  S_line_set((U32)QN_parser->multi_start_line);
  char *term = QN_parser->tokenbuf;
  if (*term == '\n') ++term;
  Quon_missingterm(term);
}

// Counts the newlines in [from, to).
static void S_count_lines(const char *from, const char *to) {
  for (; from < to; ++from)
    if (*from == '\n') S_line_inc();
}

// The body inside the evalled replacement of s///e within a string eval:
// it follows the substitution's line in the enclosing buffer, which keeps
// its length (the removed text becomes trailing blanks).
static void S_body_from_outer(SV *body) {
  struct parser_state *p = QN_parser;
  const char *term = p->tokenbuf;
  const STRLEN tlen = strlen(term);
  char *start = p->outer_bufptr;
  char *const end = p->outer_bufend;
  char *nl = start ? (char *)memchr(start, '\n', (size_t)(end - start)) : nullptr;
  char *found = nl ? Quon_ninstr(nl, end, term, term + tlen) : nullptr;
  if (!found) S_no_terminator();
  S_count_lines(nl, found);
  Quon_sv_setpvn(body, nl + 1, (STRLEN)(found + 1 - (nl + 1)));
  char *after = found + tlen;
  const STRLEN rest = (STRLEN)(end - after);
  memmove(nl + 1, after, rest);
  memset(nl + 1 + rest, ' ', (size_t)(end - (nl + 1 + rest)));
}

// The body between the current line and the terminator line in the
// buffer; the buffer becomes the line's tail and what follows the
// terminator. Returns where lexing resumes.
static char *S_body_inline(SV *body, char *s) {
  struct parser_state *p = QN_parser;
  const char *term = p->tokenbuf;
  const STRLEN tlen = strlen(term);
  char *nl = (char *)memchr(s, '\n', (size_t)(p->buffer_end - s));
  char *found = nl ? Quon_ninstr(nl, p->buffer_end, term, term + tlen) : nullptr;
  if (!found) S_no_terminator();
  S_count_lines(nl, found);
  S_line_inc();
  Quon_sv_setpvn(body, nl + 1, found > nl ? (STRLEN)(found + 1 - (nl + 1)) : 0);
  // The tail starts one byte early so that no buffer position is left
  // pointing before it.
  SV *tail = Quon_sv_2mortal(Quon_newSVpvn(s - 1, (STRLEN)(nl + 1 - (s - 1))));
  sv_catpvn(tail, found + tlen, (STRLEN)(p->buffer_end - (found + tlen)));
  Quon_sv_setpvn(p->linestr, SvPVX(tail), SvCUR(tail));
  char *b = SvPVX(p->linestr);
  p->bufptr = p->token_start = p->prev_token_start = p->line_start = b;
  p->buffer_end = b + SvCUR(p->linestr);
  p->last_unary = p->last_listop = nullptr;
  return b + 1;
}

// The body read line by line from the source handle; the terminator line
// gets the operator line's tail appended, and lexing resumes at the tail.
static char *S_body_from_source(SV *body, char *s) {
  struct parser_state *p = QN_parser;
  const char *term = p->tokenbuf;
  const STRLEN tlen = strlen(term);
  SV *tail = Quon_sv_2mortal(Quon_newSVpvn(s, (STRLEN)(p->buffer_end - s)));
  for (;;) {
    S_line_inc();
    p->bufptr = p->buffer_end;
    if (!Quon_lex_next_chunk(0)) S_no_terminator();
    const STRLEN from = (STRLEN)(p->bufptr - SvPVX(p->linestr));
    S_normalise_line_end(p->linestr, from);
    p->last_unary = p->last_listop = nullptr;
    char *line = p->bufptr;
    const STRLEN llen = (STRLEN)(p->buffer_end - line);
    if (llen >= tlen && memEQ(line, term, tlen)) {
      line[tlen - 1] = ' ';
      const STRLEN at = (STRLEN)(line + tlen - SvPVX(p->linestr));
      SvCUR_set(p->linestr, at);
      sv_catsv(p->linestr, tail);
      char *b = SvPVX(p->linestr);
      p->bufptr = p->token_start = p->prev_token_start = p->line_start = b + from;
      p->buffer_end = b + SvCUR(p->linestr);
      return b + at;
    }
    sv_catpvn(body, line, llen);
  }
}

extern "C" char *Quon_scan_heredoc(char *s) {
  struct parser_state *p = QN_parser;
  const bool in_eval_text = !p->source_handle;
  const bool inline_body = in_eval_text || p->construct == OP_SCALAR;
  char quote;
  s = S_heredoc_terminator(s + 2, inline_body, &quote);
  S_normalise_rest(s);

  // Mortal until the construct takes it: a body with no terminator dies.
  SV *body = Quon_sv_2mortal(Quon_newSV_type(SVt_PVIV));
  SvGROW(body, 80);
  SvPOK_only(body);
  SvCUR_set(body, 0);
  *SvPVX(body) = '\0';
  SvIV_set(body, quote == '\'' ? -1 : quote == '`' ? '\\' : 0);
  S_lower_construct_line();
  p->multi_start_line = (I32)S_line();
  p->multi_open = p->multi_close = '<';

  char *resume = s;
  if (in_eval_text && p->construct == OP_SUBST && QN_in_eval)
    S_body_from_outer(body);
  else if (inline_body)
    resume = S_body_inline(body, s);
  else
    resume = S_body_from_source(body, s);

  p->multi_end_line = (I32)S_line();
  S_shrink(body);
  if (!S_in_bytes()) {
    if (S_source_utf8() && Quon_is_utf8_string((const U8 *)SvPVX(body), SvCUR(body)))
      SvUTF8_on(body);
    else if (QN_encoding)
      Quon_sv_recode_to_utf8(body, QN_encoding);
  }
  p->stuffed = SvREFCNT_inc(body);
  p->token_value.ival = quote == '\'' ? OP_CONST : quote == '`' ? OP_BACKTICK : OP_SCALAR;
  return resume;
}

// ---- Input symbols ----

// readline is overridden by an imported sub, here or in CORE::GLOBAL::.
static GV *S_readline_override(void) {
  GV *gv = Quon_gv_fetchpvn_flags("readline", 8, GVFETCH_NOTQUAL, SVt_PVCV);
  if (gv && SvTYPE((SV *)gv) == SVt_PVGV && GvGP(gv) && GvCV(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV)) return gv;
  if (!QN_globalstash) return nullptr;
  SV **gvp = Quon_hv_fetch(QN_globalstash, "readline", 8, 0);
  if (!gvp) return nullptr;
  gv = (GV *)*gvp;
  if (SvTYPE((SV *)gv) == SVt_PVGV && GvGP(gv) && GvCV(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV)) return gv;
  return nullptr;
}

// The op that yields the handle named in tokenbuf; *expr is set for the
// "$name" forms.
static OP *S_handle_op(bool *expr) {
  struct parser_state *p = QN_parser;
  const char *name = p->tokenbuf;
  const I32 multi = QN_in_eval ? GVFETCH_ADDMULTI | GVFETCH_ADDINEVAL : GVFETCH_ADDMULTI;
  *expr = false;
  if (*name != '$') return Quon_newGVOP(OP_GV, 0, Quon_gv_fetchpvn_flags(name, strlen(name), GVFETCH_ADD, SVt_PVIO));
  *expr = true;
  const PADOFFSET off = Quon_pad_findmy(name, strlen(name), 0);
  if (off != NOT_IN_PAD) {
    SV *namesv = QN_comppad_name ? AvARRAY(QN_comppad_name)[off] : nullptr;
    if (namesv && (SvFLAGS(namesv) & (SVpad_NAME | SVpad_OUR)) == (SVpad_NAME | SVpad_OUR)) {
      HV *stash = SvOURSTASH(namesv);
      SV *sym = Quon_sv_2mortal(Quon_newSVpvn(HvNAME_get(stash), HvNAMELEN_get(stash)));
      sv_catpvs(sym, "::");
      sv_catpvn(sym, name + 1, strlen(name + 1));
      GV *gv = Quon_gv_fetchpvn_flags(SvPVX(sym), SvCUR(sym), multi, SVt_PV);
      return Quon_newUNOP(OP_RV2SV, 0, Quon_newGVOP(OP_GV, 0, gv));
    }
    OP *o = Quon_newOP(OP_PADSV, 0);
    o->op_targ = off;
    return o;
  }
  GV *gv = Quon_gv_fetchpvn_flags(name + 1, strlen(name + 1), multi, SVt_PV);
  return Quon_newUNOP(OP_RV2SV, 0, Quon_newGVOP(OP_GV, 0, gv));
}

// The contents name a handle ("FH", "$fh", "Pkg::FH", ""); anything else
// makes the construct a glob.
static bool S_names_handle(const char *d, STRLEN len) {
  const char *const end = d + len;
  if (*d == '$' && d[1]) ++d;
  const bool utf8 = S_source_utf8();
  while (d < end) {
    if (S_isWORD((U8)*d) || *d == '\'' || *d == ':')
      ++d;
    else if (utf8 && !UTF8_IS_INVARIANT(*d) && Quon_is_utf8_alnum((const U8 *)d))
      d += UTF8SKIP(d);
    else
      break;
  }
  return d >= end;
}

extern "C" char *Quon_scan_inputsymbol(char *start) {
  struct parser_state *p = QN_parser;
  char *const buf = p->tokenbuf;
  char *end = (char *)memchr(start, '\n', (size_t)(p->buffer_end - start));
  if (!end) end = p->buffer_end;
  I32 len = 0;
  char *s = Quon_delimcpy(buf, buf + sizeof p->tokenbuf - 1, start + 1, end, '>', &len);
  if (len >= (I32)sizeof p->tokenbuf) Quon_croak("Excessively long <> operator");
  if (s >= end) Quon_croak("Unterminated <> operator");
  buf[len] = '\0';
  ++s;
  if (!S_names_handle(buf, (STRLEN)len)) {
    p->token_value.ival = OP_GLOB;
    s = Quon_scan_str(start, false, false);
    if (!s) Quon_croak("Glob not terminated");
    return s;
  }
  if (!len) strcpy(buf, "ARGV");
  bool expr;
  OP *handle = S_handle_op(&expr);
  OP *o;
  if (GV *override = S_readline_override()) {
    OP *args = Quon_append_elem(OP_LIST, handle, Quon_newCVREF(0, Quon_newGVOP(OP_GV, 0, override)));
    o = Quon_newUNOP(OP_ENTERSUB, OPf_STACKED, args);
  } else {
    o = Quon_newUNOP(OP_READLINE, expr ? OPf_SPECIAL : 0, handle);
  }
  Quon_lex_set_pending(o);
  p->token_value.ival = 0;
  return s;
}

// ---- Format pictures ----

// A line holding "." and blanks only ends the format.
static bool S_is_format_end(const char *s, const char *end) {
  if (*s != '.') return false;
  const char *t = s + 1;
  while (t < end && (*t == ' ' || *t == '\t' || *t == '\r')) ++t;
  return t >= end || *t == '\n';
}

// Appends the picture line [s, eol) with a final "\r\n" as "\n"; false
// when a repeated line ("~~") must start its own formline.
static bool S_add_picture_line(SV *picture, const char *s, const char *eol, bool *needargs) {
  // Decided before the fields are looked at: a line left for the next
  // formline must not make this one wait for arguments.
  if (SvCUR(picture))
    for (const char *t = s; t + 1 < eol; ++t)
      if (t[0] == '~' && t[1] == '~') return false;
  for (const char *t = s; t < eol; ++t)
    if (*t == '@' || *t == '^') *needargs = true;
  STRLEN len = (STRLEN)(eol - s);
  if (len >= 2 && eol[-2] == '\r' && eol[-1] == '\n') {
    sv_catpvn(picture, s, len - 2);
    sv_catpvs(picture, "\n");
  } else {
    sv_catpvn(picture, s, len);
  }
  return true;
}

// Queues formline, the picture and (when fields need values) a comma.
static void S_queue_formline(SV *picture, bool needargs) {
  struct parser_state *p = QN_parser;
  p->expecting = EXPECT_TERM;
  if (needargs) {
    p->lexer_state = LS_NORMAL;
    Quon_force_next_ival(0, TK_COMMA);
  } else {
    p->lexer_state = LS_FORMAT_LINE;
  }
  if (!S_in_bytes()) {
    if (S_source_utf8() && Quon_is_utf8_string((const U8 *)SvPVX(picture), SvCUR(picture)))
      SvUTF8_on(picture);
    else if (QN_encoding)
      Quon_sv_recode_to_utf8(picture, QN_encoding);
  }
  Quon_force_next_op(Quon_newSVOP(OP_CONST, 0, picture), TK_TERM);
  Quon_force_next_ival(OP_FORMLINE, TK_LIST_OP);
}

extern "C" char *Quon_scan_formline(char *s) {
  struct parser_state *p = QN_parser;
  SV *picture = Quon_newSVpvn("", 0);
  bool needargs = false, eofmt = false;
  while (!needargs) {
    if (S_is_format_end(s, p->buffer_end)) {
      eofmt = true;
      break;
    }
    char *eol = p->buffer_end;
    if (!p->source_handle) {
      char *nl = (char *)memchr(s, '\n', (size_t)(p->buffer_end - s));
      if (nl) eol = nl + 1;
    }
    if (*s != '#' && !S_add_picture_line(picture, s, eol, &needargs)) break;
    s = eol;
    if (p->source_handle) {
      p->bufptr = p->buffer_end;
      S_line_inc();
      const bool got = Quon_lex_next_chunk(0);
      S_line_set(S_line() - 1);
      s = p->bufptr;
      if (!got) break;
    } else if (s >= p->buffer_end) {
      break;
    }
    Quon_incline(s);
  }
  if (SvCUR(picture)) {
    S_queue_formline(picture, needargs);
  } else {
    SvREFCNT_dec(picture);
    if (eofmt) p->format_depth = 0;
    p->bufptr = s;
  }
  return s;
}
