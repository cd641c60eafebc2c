// The lexer's state record and its buffer interface: creating and freeing
// a compilation's record, inserting and removing text, reading chunks and
// characters, skipping white space.
#include "quon.h"

#include <cctype>
#include <initializer_list>
#include <string>

// Keeps one state record per compilation, chained through `enclosing`, and edits the text buffer
// that the current record, QN_parser, lexes. Lexing runs from bufptr to buffer_end: reading moves
// bufptr forward, stuffing and unstuffing change the text right after it, and discarding cuts text
// before it. When the text runs out, Quon_lex_next_chunk fetches more from the source handle, or
// adds the program's closing text once the source has ended. The positions are raw pointers into
// linestr, so code that may move the string has to re-point them, and code that changes its length
// has to keep SvCUR and buffer_end in step.
static const I32 PARSE_STACK_FRAMES = 200;

[[noreturn]] static void S_internal_error(const char *call) { Quon_croak("Lexing code internal error (%s)", call); }

static inline char *S_buf(void) { return SvPVX(QN_parser->linestr); }

// Re-points every buffer position after the string moved.
static void S_repoint(char *oldbuf, char *newbuf) {
  struct parser_state *p = QN_parser;
  auto move = [&](char *&pos) {
    // Keeps the distance from the buffer's start: a position 12 bytes into the old buffer ends up
    // 12 bytes into the new one. The old address serves for arithmetic only, and unset positions
    // stay null.
    if (pos) pos = newbuf + (pos - oldbuf);
  };
  move(p->bufptr);
  move(p->token_start);
  move(p->prev_token_start);
  move(p->buffer_end);
  move(p->line_start);
  move(p->last_unary);
  move(p->last_listop);
}

extern "C" void Quon_lex_start(SV *line, QuonIO *rsfp, U32 new_filter) {
  struct parser_state *parser;
  Newxz(parser, 1, struct parser_state);
  // Records form a stack: the new one becomes current here, and Quon_parser_free makes the
  // enclosing one current again.
  parser->enclosing = QN_parser;
  QN_parser = parser;
  Newxz(parser->stack, PARSE_STACK_FRAMES, struct yy_stack_frame);
  parser->stack_size = PARSE_STACK_FRAMES;
  parser->stack_top = parser->stack;
  parser->stack->state = 0;
  parser->lookahead = -2;
  parser->err_recovery = 0;
  SAVEPARSER(parser);

  parser->saved_curcop = QN_curcop;
  parser->queued_count = 0;
  parser->statement_line = -1;
  parser->lexer_state = LS_NORMAL;
  parser->expecting = EXPECT_STATEMENT;
  // A nested compilation starts with the error count of the one around it, so errors already found
  // still count.
  parser->error_count = parser->enclosing ? parser->enclosing->error_count : 0;
  parser->source_handle = rsfp;
  // The outermost compilation, or one that asks for it, gets its own filter list. Others share the
  // enclosing list and hold a counted reference, which Quon_parser_free gives back.
  if (new_filter || !parser->enclosing)
    parser->source_filters = Quon_newAV();
  else if (parser->enclosing->source_filters)
    parser->source_filters = (AV *)SvREFCNT_inc((SV *)parser->enclosing->source_filters);
  Newxz(parser->bracket_stack, 120, char);
  Newxz(parser->casemod_stack, 12, char);

  STRLEN len = 0;
  const char *s = line ? SvPV_const(line, len) : nullptr;
  SV *linestr;
  // Missing or empty source becomes "\n;", so the buffer is never empty at the start and s[len -
  // 1] below has a byte to look at.
  if (!line || len == 0) {
    linestr = Quon_newSVpvn(STR_WITH_LEN("\n;"));
  } else if (SvREADONLY(line)) {
    linestr = Quon_newSVpvn(s, len);
    // The newline comes before the semicolon so that a comment on the last line ends first: "f() #
    // x" becomes "f() # x\n;", where the semicolon still counts.
    if (s[len - 1] != ';') sv_catpvs(linestr, "\n;");
  } else if (s[len - 1] == ';') {
    // A writable string that already ends in ';' is shared, not copied, so later insertions and
    // cuts in the buffer act on the caller's own string.
    linestr = SvREFCNT_inc(line);
    SvTEMP_off(linestr);
  } else {
    linestr = Quon_newSVpvn(s, len);
    sv_catpvs(linestr, "\n;");
  }
  parser->linestr = linestr;
  char *buf = SvPVX(linestr);
  parser->bufptr = parser->token_start = parser->prev_token_start = parser->line_start = buf;
  parser->buffer_end = buf + SvCUR(linestr);
  parser->last_unary = parser->last_listop = nullptr;
}

// What the lexer still holds when a compilation ends part way (a die, an
// abandoned parse): queued tokens, the op of a construct not yet handed
// on, and the texts of a construct not yet read.
static void S_free_unread(struct parser_state *p) {
  Quon_lex_drop_queued(p, 0);
  // An op made with no unit compiling is left alone: its pad is unknown.
  if (p->pending_op && p->pending_cv) Quon_op_free_under(p->pending_op, p->pending_cv);
  // Each field is cleared once its reference is given up, so a second pass over the same record
  // would find nothing left to free.
  p->pending_op = nullptr;
  SvREFCNT_dec((SV *)p->pending_cv);
  p->pending_cv = nullptr;
  SvREFCNT_dec(p->stuffed);
  p->stuffed = nullptr;
  SvREFCNT_dec(p->replacement);
  p->replacement = nullptr;
}

extern "C" void Quon_parser_free(const struct parser_state *parser) {
  // Goes first, while the record's other fields are still in place. The record itself is released
  // last, because `enclosing` and the handle are read from it until then.
  S_free_unread((struct parser_state *)parser);
  QN_curcop = parser->saved_curcop;
  SvREFCNT_dec(parser->linestr);
  QuonIO *handle = parser->source_handle;
  // Standard input is never closed, only cleared of its error state. A handle that the enclosing
  // record also reads from is left open for it.
  if (handle == Quon_QuonIO_stdin())
    Quon_QuonIO_clearerr(handle);
  else if (handle && (!parser->enclosing || handle != parser->enclosing->source_handle))
    Quon_QuonIO_close(handle);
  SvREFCNT_dec((SV *)parser->source_filters);
  SvREFCNT_dec((SV *)parser->token_cv);
  Safefree(parser->stack);
  Safefree(parser->bracket_stack);
  Safefree(parser->casemod_stack);
  QN_parser = parser->enclosing;
  Safefree(parser);
}

extern "C" void Quon_lex_end(void) { QN_doextract = false; }

extern "C" bool Quon_lex_bufutf8(void) {
  SV *linestr = QN_parser ? QN_parser->linestr : nullptr;
  // The string's own UTF-8 flag decides unless the current cop carries the hint bit tested here.
  // In that case, or with an unflagged string, the bit in QN_hints decides alone.
  if (linestr && SvUTF8(linestr) && !(QN_curcop && (QN_curcop->cop_hints & 0x8))) return true;
  return QN_hints & 0x800000;
}

// Ensures room for len bytes in total, the final NUL included, not for len more. The record's
// positions follow a move, but pointers a caller holds in its own variables do not, so it must
// derive them again afterwards.
extern "C" char *Quon_lex_grow_linestr(STRLEN len) {
  SV *linestr = QN_parser->linestr;
  if (len <= SvLEN(linestr)) return SvPVX(linestr);
  char *old = SvPVX(linestr);
  char *fresh = Quon_sv_grow(linestr, len);
  if (fresh != old) S_repoint(old, fresh);
  return fresh;
}

// Opens a gap of `len` bytes at bufptr.
static char *S_open_gap(STRLEN len) {
  struct parser_state *p = QN_parser;
  // A length, not a pointer, so it stays right when the next call moves the buffer.
  const STRLEN tail = (STRLEN)(p->buffer_end - p->bufptr) + 1;  // with the NUL
  Quon_lex_grow_linestr(SvCUR(p->linestr) + len + 1);
  memmove(p->bufptr + len, p->bufptr, tail);
  SvCUR_set(p->linestr, SvCUR(p->linestr) + len);
  p->buffer_end += len;
  // bufptr itself does not advance, so what the caller writes into the gap is the next text to be
  // lexed.
  return p->bufptr;
}

// Decodes a malformed sequence with malformations made fatal.
static void S_fatal_malformation(const U8 *s, STRLEN len) {
  ENTER;
  SAVESPTR(QN_warnhook);
  // The setting is saved just above and restored by LEAVE, so only this one decoding treats a
  // warning as fatal.
  QN_warnhook = WARNHOOK_FATAL;
  STRLEN used;
  (void)Quon_utf8n_to_uvuni(s, len, &used, 0);
  LEAVE;
}

// Inserts text at bufptr in the buffer's own encoding. If text and buffer agree, the bytes are
// copied as they are; otherwise Latin-1 is widened to UTF-8, or UTF-8 narrowed to Latin-1.
extern "C" void Quon_lex_stuff_pvn(const char *pv, STRLEN len, U32 flags) {
  if (flags & ~(U32)LEXF_UTF8_TEXT) S_internal_error("lex_stuff_pvn");
  const bool text_utf8 = flags & LEXF_UTF8_TEXT;
  const U8 *s = (const U8 *)pv;
  const U8 *const e = s + len;
  if (Quon_lex_bufutf8() && !text_utf8) {
    // Each byte from 0x80 up takes two bytes in UTF-8, so counting them first gives the exact gap.
    // The byte 0xE9 becomes 0xC3 0xA9, and "caf" followed by it needs 4 + 1 = 5 bytes.
    STRLEN high = 0;
    for (const U8 *p = s; p < e; ++p) high += *p >= 0x80;
    char *dst = S_open_gap(len + high);
    for (const U8 *p = s; p < e; ++p) {
      if (*p >= 0x80) {
        *dst++ = (char)(0xC0 | (*p >> 6));
        *dst++ = (char)(0x80 | (*p & 0x3F));
      } else {
        *dst++ = (char)*p;
      }
    }
    return;
  }
  if (!Quon_lex_bufutf8() && text_utf8) {
    // The narrowed text is built apart from the buffer, so a croak half way leaves the buffer as
    // it was.
    std::string bytes;
    for (const U8 *p = s; p < e; ++p) {
      if (*p < 0x80) {
        bytes += (char)*p;
        continue;
      }
      // Lead bytes 0xC2 and 0xC3 cover U+0080 to U+00FF; from 0xC4 on, the character is above
      // U+00FF and has no Latin-1 byte.
      if (*p >= 0xC4) Quon_croak("Lexing code attempted to stuff non-Latin-1 character into Latin-1 input");
      if ((*p == 0xC2 || *p == 0xC3) && p + 1 < e && (p[1] & 0xC0) == 0x80) {
        // Joins the two low bits of the lead byte with six of the next: 0xC3 0xA9 gives 0xC0 |
        // 0x29 = 0xE9.
        bytes += (char)(((*p & 3) << 6) | (p[1] & 0x3F));
        ++p;
        continue;
      }
      S_fatal_malformation(p, (STRLEN)(e - p));
      bytes += (char)*p;  // not reached when the malformation is fatal
    }
    memcpy(S_open_gap(bytes.size()), bytes.data(), bytes.size());
    return;
  }
  memcpy(S_open_gap(len), pv, len);
}

extern "C" void Quon_lex_stuff_sv(SV *sv, U32 flags) {
  if (flags) S_internal_error("lex_stuff_sv");
  STRLEN len;
  const char *pv = SvPV_const(sv, len);
  Quon_lex_stuff_pvn(pv, len, SvUTF8(sv) ? LEXF_UTF8_TEXT : 0);
}

extern "C" void Quon_lex_unstuff(char *ptr) {
  struct parser_state *p = QN_parser;
  // ptr must lie between bufptr and buffer_end. The text between bufptr and ptr is removed as if
  // it had never been there, so its newlines are not counted, unlike in Quon_lex_read_to.
  if (ptr < p->bufptr || ptr > p->buffer_end) S_internal_error("lex_unstuff");
  if (ptr == p->bufptr) return;
  const STRLEN cut = (STRLEN)(ptr - p->bufptr);
  memmove(p->bufptr, ptr, (STRLEN)(p->buffer_end - ptr) + 1);
  SvCUR_set(p->linestr, SvCUR(p->linestr) - cut);
  p->buffer_end -= cut;
}

extern "C" void Quon_lex_read_to(char *ptr) {
  struct parser_state *p = QN_parser;
  if (ptr < p->bufptr || ptr > p->buffer_end) S_internal_error("lex_read_to");
  // Walks the consumed text byte by byte, since each newline in it advances the line number and
  // moves line_start to the byte after it.
  for (char *s = p->bufptr; s < ptr; ++s) {
    if (*s != '\n') continue;
    if (QN_curcop) ++QN_curcop->cop_line;
    p->line_start = s + 1;
  }
  p->bufptr = ptr;
}

extern "C" void Quon_lex_discard_to(char *ptr) {
  struct parser_state *p = QN_parser;
  char *const buf = S_buf();
  // Only text already read may go, so ptr cannot lie beyond bufptr.
  if (ptr < buf || ptr > p->bufptr) S_internal_error("lex_discard_to");
  if (ptr == buf) return;
  // Positions inside the discarded text are first raised to ptr, or set to null for the two
  // operator marks. After that, subtracting the cut cannot take any of them below the buffer's
  // start.
  if (p->token_start < ptr) p->token_start = ptr;
  if (p->prev_token_start < ptr) p->prev_token_start = ptr;
  if (p->last_unary && p->last_unary < ptr) p->last_unary = nullptr;
  if (p->last_listop && p->last_listop < ptr) p->last_listop = nullptr;
  if (p->line_start < ptr) p->line_start = ptr;
  const STRLEN cut = (STRLEN)(ptr - buf);
  memmove(buf, ptr, (STRLEN)(p->buffer_end - ptr) + 1);
  SvCUR_set(p->linestr, SvCUR(p->linestr) - cut);
  for (char **pos : {&p->bufptr, &p->token_start, &p->prev_token_start, &p->buffer_end, &p->line_start})
    *pos -= cut;
  if (p->last_unary) p->last_unary -= cut;
  if (p->last_listop) p->last_listop -= cut;
}

// The end of the program: the -p and -n loops are closed here.
static void S_end_of_input(STRLEN offset) {
  struct parser_state *p = QN_parser;
  // The steps below set a length and append, so linestr has to hold a string first.
  if (!SvPOK(p->linestr)) Quon_sv_setpvn(p->linestr, "", 0);
  if (QuonIO *handle = p->source_handle) {
    if (handle == Quon_QuonIO_stdin())
      Quon_QuonIO_clearerr(handle);
    else
      Quon_QuonIO_close(handle);
    // With the handle gone, a later plain Quon_lex_next_chunk call returns false, so the closing
    // text is added only once on that path.
    p->source_handle = nullptr;
  }
  QN_doextract = false;
  const char *text = ";";
  // -p is tested before -n and clears both flags, so one loop end is written. An eval's end is not
  // the program's end and gets a plain ";".
  if (!QN_in_eval && QN_minus_p) {
    text = ";}continue{print or die qq(-p destination: $!\\n);}";
    QN_minus_p = QN_minus_n = false;
  } else if (!QN_in_eval && QN_minus_n) {
    text = ";}";
    QN_minus_n = false;
  }
  // Cuts back to the text that was kept, so the closing text follows it directly.
  SvCUR_set(p->linestr, offset);
  sv_catpvn(p->linestr, text, strlen(text));
}

// Returns true when there is new text, which includes the closing text at the end of the source.
// It returns false only when no handle is left and LEXF_AS_AT_END is not given.
extern "C" bool Quon_lex_next_chunk(U32 flags) {
  if (flags & ~(LEXF_KEEP_TEXT | LEXF_AS_AT_END)) S_internal_error("lex_next_chunk");
  struct parser_state *p = QN_parser;
  char *const oldbuf = S_buf();
  STRLEN offset;
  // The buffer is emptied only if everything in it was read and the caller does not want it kept.
  // Otherwise the new chunk goes after the existing text.
  if (!(flags & LEXF_KEEP_TEXT) && p->bufptr == p->buffer_end) {
    // An operator mark standing exactly at the end is directly before the coming text, so it moves
    // to offset 0. An older mark points into text about to be dropped and becomes null.
    if (p->last_unary != p->buffer_end) p->last_unary = nullptr;
    if (p->last_listop != p->buffer_end) p->last_listop = nullptr;
    // All positions restart at offset 0.
    for (char **pos : {&p->bufptr, &p->token_start, &p->prev_token_start, &p->buffer_end, &p->line_start})
      *pos = oldbuf;
    if (p->last_unary) p->last_unary = oldbuf;
    if (p->last_listop) p->last_listop = oldbuf;
    SvCUR_set(p->linestr, 0);
    oldbuf[0] = '\0';
    offset = 0;
  } else {
    offset = (STRLEN)(p->buffer_end - oldbuf);
  }
  bool got = false;
  if (!(flags & LEXF_AS_AT_END) && p->source_handle) {
    got = Quon_filter_gets(p->linestr, offset) != nullptr;
    if (got && (QN_quondb & 0x402) && QN_curstash != QN_debstash) Quon_update_debugger_info(p->linestr, offset);
  }
  if (!got) {
    if (!(flags & LEXF_AS_AT_END) && !p->source_handle) return false;
    S_end_of_input(offset);
    got = true;
  }
  char *newbuf = S_buf();
  // Re-pointing comes before buffer_end is set, because S_repoint would shift a buffer_end that
  // already belonged to the new buffer.
  if (newbuf != oldbuf) S_repoint(oldbuf, newbuf);
  p->buffer_end = newbuf + SvCUR(p->linestr);
  return got;
}

extern "C" I32 Quon_lex_peek_unichar(U32 flags) {
  if (flags & ~LEXF_KEEP_TEXT) S_internal_error("lex_peek_unichar");
  struct parser_state *p = QN_parser;
  // -1 means the end of input; a NUL byte in the text comes back as 0.
  if (p->bufptr == p->buffer_end && !Quon_lex_next_chunk(flags)) return -1;
  const U8 c = (U8)*p->bufptr;
  if (!Quon_lex_bufutf8() || c < 0x80) return c;
  // A character may be split between chunks: if its lead byte says 3 bytes and only 1 is in the
  // buffer, chunks are appended until it is whole or no more come. A stray continuation byte, 0x80
  // to 0xBF, skips this and fails in the decoding below.
  if (c >= 0xC0) {
    const STRLEN need = QN_utf8skip[c];
    while ((STRLEN)(p->buffer_end - p->bufptr) < need)
      if (!Quon_lex_next_chunk(flags | LEXF_KEEP_TEXT)) break;
  }
  STRLEN used;
  const STRLEN avail = (STRLEN)(p->buffer_end - p->bufptr);
  const UV u = Quon_utf8n_to_uvuni((const U8 *)p->bufptr, avail, &used, UTF8_PROBE_ONLY);
  // A result of 0 is genuine only if the byte itself is NUL; otherwise it marks a sequence that
  // could not be decoded.
  if (used == (STRLEN)-1 || (u == 0 && *p->bufptr != '\0')) S_fatal_malformation((const U8 *)p->bufptr, avail);
  return (I32)u;
}

extern "C" I32 Quon_lex_read_unichar(U32 flags) {
  if (flags & ~LEXF_KEEP_TEXT) S_internal_error("lex_read_unichar");
  const I32 c = Quon_lex_peek_unichar(flags);
  if (c == -1) return -1;
  struct parser_state *p = QN_parser;
  if (c == '\n' && QN_curcop) ++QN_curcop->cop_line;
  // bufptr is read again from the record because peeking may have fetched a chunk and moved the
  // buffer.
  p->bufptr += Quon_lex_bufutf8() ? QN_utf8skip[(U8)*p->bufptr] : 1;
  return c;
}

extern "C" void Quon_lex_read_space(U32 flags) {
  if (flags & ~(LEXF_KEEP_TEXT | LEXF_NO_READ)) S_internal_error("lex_read_space");
  struct parser_state *p = QN_parser;
  // Set when a newline was the last byte in the buffer. Quon_incline has to see the start of the
  // following line to spot a line directive, so the call waits until that line is read.
  bool incline_owed = false;
  char *s = p->bufptr;
  for (;;) {
    const char c = *s;
    if (c == '#') {
      while (s < p->buffer_end && *s != '\n') ++s;
    } else if (c == '\n') {
      ++s;
      p->line_start = s;
      if (s < p->buffer_end)
        Quon_incline(s);
      else
        incline_owed = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      ++s;
    } else if (s == p->buffer_end && !(flags & LEXF_NO_READ)) {
      p->bufptr = s;
      // The number is raised only during the fetch, so that Quon_update_debugger_info files the
      // new line under its own number. The real step is made by Quon_incline.
      if (QN_curcop) ++QN_curcop->cop_line;
      const bool got = Quon_lex_next_chunk(flags);
      if (QN_curcop) --QN_curcop->cop_line;
      s = p->bufptr;
      if (!got) break;
      // source_handle is null once the source has ended; the closing text added then is not a
      // source line and is not counted.
      if (incline_owed && p->source_handle) {
        Quon_incline(s);
        incline_owed = false;
      }
    } else {
      break;
    }
  }
  p->bufptr = s;
}

// ---- Line accounting ----

static bool S_is_blank(char c) { return c == ' ' || c == '\t'; }

// Makes the eval's source lines and breakpoints findable under the name a
// line directive gives it.
static void S_alias_eval_lines(const char *name, STRLEN len) {
  const char *cur = Quon_cop_file(QN_curcop);
  if (!cur) return;
  const STRLEN curlen = strlen(cur);
  // Only names that begin like "(eval 5)" are handled; for an ordinary file nothing is aliased.
  if (curlen <= 7 || strncmp(cur, "(eval ", 6) != 0) return;
  std::string evalkey = std::string("_<") + std::string(cur, curlen);
  SV **evalslot = Quon_hv_fetch(QN_defstash, evalkey.data(), (I32)evalkey.size(), 0);
  if (!evalslot || !isGV_with_GP(*evalslot)) return;
  GV *evalgv = (GV *)*evalslot;
  std::string newkey = std::string("_<") + std::string(name, len);
  SV **slot = Quon_hv_fetch(QN_defstash, newkey.data(), (I32)newkey.size(), 1);
  GV *gv = (GV *)*slot;
  // A name that already has a glob keeps its own lines.
  if (isGV_with_GP(gv)) return;
  Quon_gv_init(gv, QN_defstash, newkey.data(), newkey.size(), 0);
  Quon_sv_setpvn(GvSVn(gv), name, len);
  // Both globs share the same array and hash, so lines or breakpoints added under one name show up
  // under the other.
  GvAV(gv) = (AV *)SvREFCNT_inc((SV *)GvAV(evalgv));
  GvHV(gv) = (HV *)SvREFCNT_inc((SV *)GvHV(evalgv));
}

extern "C" void Quon_incline(const char *s) {
  ++QN_curcop->cop_line;
  const char *const end = QN_parser ? QN_parser->buffer_end : s + strlen(s);
  if (*s++ != '#') return;
  while (S_is_blank(*s)) ++s;
  if (strncmp(s, "line", 4) != 0) return;
  s += 4;
  if (!S_is_blank(*s)) return;
  while (S_is_blank(*s)) ++s;
  if (!isdigit((unsigned char)*s)) return;
  const char *digits = s;
  while (isdigit((unsigned char)*s)) ++s;
  const char *const digits_end = s;
  if (S_is_blank(*s)) {
    while (S_is_blank(*s)) ++s;
  } else if (*s != '\r' && *s != '\n' && s < end) {
    return;
  }
  const char *name = nullptr;
  const char *name_end = nullptr;
  // Quotes count only if a closing one follows before the buffer's end; without it the quote is
  // taken as the first byte of an unquoted name.
  if (*s == '"' && memchr(s + 1, '"', (size_t)(end - s - 1))) {
    name = s + 1;
    name_end = (const char *)memchr(name, '"', (size_t)(end - name));
    s = name_end + 1;
  } else {
    name = s;
    while (s < end && !strchr(" \t\n\r\f", *s)) ++s;
    name_end = s;
  }
  while (s < end && (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\f')) ++s;
  // Other text after the name means an ordinary comment, so the directive is ignored.
  if (s < end && *s != '\n') return;
  const STRLEN namelen = (STRLEN)(name_end - name);
  // A directive may give just a number, in which case the file name stays.
  if (namelen > 0) {
    S_alias_eval_lines(name, namelen);
    GV *filegv = Quon_gv_fetchfile_flags(name, namelen, 0);
    SvREFCNT_dec((SV *)CopFILEGV(QN_curcop));
    QN_curcop->cop_filegv = (GV *)SvREFCNT_inc((SV *)filegv);
  }
  QN_curcop->cop_line = (U32)strtoul(std::string(digits, (size_t)(digits_end - digits)).c_str(), nullptr, 10) - 1;
}

extern "C" void Quon_update_debugger_info(SV *orig_sv, STRLEN offset) {
  GV *filegv = CopFILEGV(QN_curcop);
  if (!filegv || !GvGP(filegv) || !GvAV(filegv)) return;
  SV *line = Quon_newSV_type(SVt_PVMG);
  // Copies only the text from offset on, the part just read, and not what the buffer kept from
  // before.
  Quon_sv_setpvn(line, SvPVX(orig_sv) + offset, SvCUR(orig_sv) - offset);
  SvIV_set(line, 0);
  // The value is now valid as an integer, 0, as well as being the line's text.
  SvFLAGS(line) |= SVf_IOK | SVp_IOK;
  Quon_av_store(GvAV(filegv), (SSize_t)CopLINE(QN_curcop), line);
}

