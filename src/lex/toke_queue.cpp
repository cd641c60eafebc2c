// The token queue, forced words and versions, white space, sub-lexing of
// quoted constructs, and the small diagnostics the token loop shares with
// the scanners.
#include "lex/toke_loop.h"

extern "C" {
const char QN_warn_nosemi[] = "Semicolon seems to be missing";
const char QN_warn_reserved[] = "Unquoted string \"%s\" may clash with future reserved word";
}

static inline struct parser_state *S_p(void) { return QN_parser; }

static bool S_stmt_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES); }

// The source is read as UTF-8 (line buffer flagged or "use utf8"), and the
// statement is not under "use bytes".
static bool S_utf8_source(void) {
  return !S_stmt_bytes() && ((S_p()->linestr && SvUTF8(S_p()->linestr)) || (QN_hints & HINTBIT_UTF8));
}

// ASCII letters and the underscore pass whatever the encoding. Bytes 0x80 to 0xBF cannot begin a
// UTF-8 character, so they fail along with 0xFE and 0xFF. A lead byte counts just when the source
// is UTF-8 and the whole character may continue an identifier but is not a digit.
extern "C" bool Quon_lex_is_ident_start(const char *p) {
  const U8 c = (U8)*p;
  if (lex_isalpha(c) || c == '_') return true;
  if (c < 0xC0 || c > 0xFD || !S_utf8_source()) return false;
  return Quon_is_utf8_idcont((const U8 *)p) && !Quon_is_utf8_digit((const U8 *)p);
}

// ---- The token queue ----

extern "C" void Quon_force_next(I32 type) {
  struct parser_state *p = S_p();
  // The rules never queue more than the queue holds; a fault here would
  // overwrite the record.
  if (p->queued_count >= QUEUE_MAX) Quon_croak("panic: token queue overflow");
  // The value belongs in this slot before the call, because the count moves past it here. Clearing
  // the CV marks the slot as holding no op; Quon_force_next_op fills it in afterwards for values
  // that must be freed.
  p->queued_cvs[p->queued_count] = nullptr;
  p->queued_types[p->queued_count++] = type;
  // The first token queued saves the state to return to. A second one finds LS_QUEUED already set
  // and must leave the saved pair alone, or LS_QUEUED itself would become the state to go back to.
  if (p->lexer_state != LS_QUEUED) {
    p->deferred_state = p->lexer_state;
    p->deferred_expect = p->expecting;
    p->lexer_state = LS_QUEUED;
  }
}

extern "C" void Quon_force_next_op(OP *o, I32 type) {
  struct parser_state *p = S_p();
  if (p->queued_count >= QUEUE_MAX) Quon_croak("panic: token queue overflow");
  p->queued_values[p->queued_count].opval = o;
  Quon_force_next(type);
  // Quon_force_next has just raised the count and cleared this slot, so the CV goes in at count -
  // 1. The counted reference keeps the CV alive for as long as Quon_lex_drop_queued may need it to
  // free the op.
  if (o) p->queued_cvs[p->queued_count - 1] = (CV *)SvREFCNT_inc((SV *)QN_compcv);
}

// Pops from the top until the count is back at mark; a count already at or below mark changes
// nothing. Slots without a CV hold an integer, a null op or a bare token type, so their value is
// not treated as an op. The lexer state is left to the caller.
extern "C" void Quon_lex_drop_queued(struct parser_state *p, I32 mark) {
  while (p->queued_count > mark) {
    const I32 n = --p->queued_count;
    CV *const cv = p->queued_cvs[n];
    p->queued_cvs[n] = nullptr;
    if (!cv) continue;
    Quon_op_free_under(p->queued_values[n].opval, cv);
    SvREFCNT_dec((SV *)cv);
  }
}

extern "C" void Quon_lex_set_pending(OP *o) {
  struct parser_state *p = S_p();
  p->pending_op = o;
  SvREFCNT_dec((SV *)p->pending_cv);
  p->pending_cv = (CV *)SvREFCNT_inc((SV *)QN_compcv);
}

// Hands the op over to the caller and drops the CV reference taken by Quon_lex_set_pending. A
// second call returns null, which is how Quon_sublex_start can test pending_op to see whether a
// construct brought an op.
extern "C" OP *Quon_lex_take_pending(void) {
  struct parser_state *p = S_p();
  OP *const o = p->pending_op;
  p->pending_op = nullptr;
  SvREFCNT_dec((SV *)p->pending_cv);
  p->pending_cv = nullptr;
  return o;
}

extern "C" void Quon_force_next_ival(IV v, I32 type) {
  struct parser_state *p = S_p();
  if (p->queued_count >= QUEUE_MAX) Quon_croak("panic: token queue overflow");
  p->queued_values[p->queued_count].ival = v;
  Quon_force_next(type);
}


extern "C" SV *Quon_newSV_maybe_utf8(const char *start, STRLEN len) {
  SV *sv = Quon_newSVpvn(start, len);
  if (!S_utf8_source()) return sv;
  bool high = false;
  for (STRLEN i = 0; i < len && !high; ++i) high = (U8)start[i] >= 0x80;
  // Plain ASCII stays unflagged, and high bytes that do not form valid UTF-8 stay a byte string
  // even in UTF-8 source.
  if (high && Quon_is_utf8_string((const U8 *)start, len)) SvUTF8_on(sv);
  return sv;
}

static OP *S_bare_const(const char *word, STRLEN len) {
  OP *o = Quon_newSVOP(OP_CONST, 0, Quon_newSV_maybe_utf8(word, len));
  o->op_private |= OPpCONST_BARE;
  return o;
}

extern "C" char *Quon_force_word(char *start, int token, bool check_keyword, bool allow_pack,
                                 bool allow_initial_tick) {
  struct parser_state *p = S_p();
  char *s = Quon_skipspace(start);
  if (!(Quon_lex_is_ident_start(s) || (allow_pack && *s == ':') || (allow_initial_tick && *s == '\''))) return s;
  STRLEN len;
  char *after = Quon_scan_word(s, p->tokenbuf, sizeof p->tokenbuf, allow_pack, &len);
  // Returning s rather than after leaves the keyword unread, so the caller meets it again as
  // ordinary source and nothing is queued.
  if (check_keyword && Quon_keyword(p->tokenbuf, (I32)len, false)) return s;
  if (token == TK_METHOD_NAME) {
    after = Quon_skipspace(after);
    // This must come before the word is queued, since queueing copies expecting into
    // deferred_expect. With "foo (1)" the parenthesis found past the space gives EXPECT_TERM; with
    // "foo + 1" the result is EXPECT_OPERATOR.
    p->expecting = *after == '(' ? EXPECT_TERM : EXPECT_OPERATOR;
  }
  Quon_force_next_op(S_bare_const(p->tokenbuf, len), token);
  return after;
}

// Queues name as a constant; an empty name queues nothing. A nonzero kind is a sigil and also
// looks the name up as a symbol of the matching type, while zero stops after the queueing.
extern "C" void Quon_force_ident(const char *name, int kind) {
  const STRLEN len = strlen(name);
  if (!len) return;
  OP *o = Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(name, len));
  Quon_force_next_op(o, TK_BAREWORD);
  if (!kind) return;
  o->op_private = OPpCONST_ENTERED;
  const svtype type = kind == '$' ? SVt_PV : kind == '@' ? SVt_PVAV : kind == '%' ? SVt_PVHV : SVt_PVGV;
  // Inside an eval the name may be seen only once; it must not warn.
  (void)Quon_gv_fetchpvn_flags(name, len, QN_in_eval ? (GVFETCH_ADDMULTI | 0x08) : GVFETCH_ADD, type);
}

// ---- White space, unary and list operators ----

extern "C" char *Quon_skipspace(char *s) {
  struct parser_state *p = S_p();
  // In format text outside any deeper bracket a line end has meaning, so blanks and tabs are
  // passed but a newline is left for the caller to see.
  if (p->format_depth && p->bracket_depth <= p->format_depth) {
    while (s < p->buffer_end && (*s == ' ' || *s == '\t')) ++s;
    return s;
  }
  // Reading more source can move or replace the line buffer, so the old position is kept as an
  // offset and turned back into a pointer afterwards. For the same reason callers must go on from
  // the returned pointer, not from one they held before the call.
  const STRLEN old_offset = (STRLEN)(p->bufptr - SvPVX(p->linestr));
  p->bufptr = s;
  U32 flags = LEXF_KEEP_TEXT;
  if (p->entering_construct || p->lexer_state == LS_FORMAT_LINE) flags |= LEXF_NO_READ;
  Quon_lex_read_space(flags);
  s = p->bufptr;
  p->bufptr = Quon_lex_resume_at(old_offset);
  return s;
}

// The buffer may now begin its current line beyond the old offset. With offset 5 and line_start at
// offset 12, the answer is line_start, so lexing does not step back into an earlier line.
extern "C" char *Quon_lex_resume_at(STRLEN offset) {
  struct parser_state *p = S_p();
  char *const at = SvPVX(p->linestr) + offset;
  return at < p->line_start ? p->line_start : at;
}

extern "C" void Quon_check_uni(void) {
  struct parser_state *p = S_p();
  if (!p->last_unary || p->prev_token_start != p->last_unary) return;
  const char *s = p->last_unary;
  while (lex_isspace(*s)) ++s;
  const char *t = s;
  const bool utf8 = S_utf8_source();
  while (lex_isword(*t) || *t == '-' || (utf8 && (U8)*t >= 0x80)) ++t;
  // A parenthesis between the end of the operator's name and the current position means the
  // argument was bracketed, so there is nothing ambiguous to warn about.
  if (t < p->bufptr && memchr(t, '(', (size_t)(p->bufptr - t))) return;
  Quon_ck_warner_d(WARNCAT_29, "Warning: Use of \"%.*s\" without parentheses is ambiguous", (int)(t - s), s);
}

// Lowers the statement line to the current line (-1, none, is the
// largest).
static void S_lower_statement_line(void) {
  struct parser_state *p = S_p();
  const U32 line = QN_curcop ? (U32)CopLINE(QN_curcop) : 0;
  if ((U32)p->statement_line > line) p->statement_line = (I32)line;
}

extern "C" int Quon_lop(I32 op_type, int expect, char *s) {
  struct parser_state *p = S_p();
  p->token_value.ival = op_type;
  S_lower_statement_line();
  p->expecting = (U8)expect;
  p->bufptr = s;
  p->last_listop = p->token_start;
  p->last_listop_type = (U16)op_type;
  // With tokens queued, the next token is not the text at s, so a parenthesis there says nothing
  // about this operator's arguments.
  if (p->queued_count) return TK_LIST_OP;
  if (*s == '(') return TK_FUNC_PAREN;
  s = Quon_skipspace(s);
  return *s == '(' ? TK_FUNC_PAREN : TK_LIST_OP;
}

// ---- Versions ----

extern "C" NV Quon_str_to_version(SV *sv) {
  STRLEN len;
  const char *start = SvPV_const(sv, len);
  const char *const end = start + len;
  const bool utf8 = SvUTF8(sv);
  NV retval = 0.0;
  NV nshift = 1.0;
  while (start < end) {
    STRLEN skip = 1;
    UV n = (U8)*start;
    if (utf8 && n >= 0x80) n = Quon_utf8n_to_uvuni((const U8 *)start, (STRLEN)(end - start), &skip, 0);
    if (skip == 0 || skip == (STRLEN)-1) skip = 1;
    retval += (NV)n / nshift;
    start += skip;
    nshift *= 1000;
  }
  return retval;
}

// Scans a number with the standard radix in force.
static char *S_scan_num_std(char *s, union yystype_value *v) {
  const bool was_local = !QN_numeric_standard;
  if (was_local) Quon_set_numeric_standard();
  char *end = Quon_scan_num(s, v);
  if (was_local) Quon_set_numeric_local();
  return end;
}

// Digits count as a version just when a semicolon, white space, a closing brace or the end of the
// text follows. For "5.6x" a guessing caller gets the position back with nothing queued; otherwise
// a null op is queued, so the grammar still receives its token.
extern "C" char *Quon_force_version(char *s, bool guessing) {
  OP *version = nullptr;
  s = Quon_skipspace(s);
  char *d = s;
  if (*d == 'v') ++d;
  if (lex_isdigit(*d)) {
    while (lex_isdigit(*d) || *d == '_' || *d == '.') ++d;
    if (*d == ';' || lex_isspace(*d) || *d == '}' || !*d) {
      union yystype_value v;
      v.opval = nullptr;
      s = S_scan_num_std(s, &v);
      version = v.opval;
      SV *ver = version ? cSVOPx(version)->op_sv : nullptr;
      // A version scanned as a string, such as v5.10.1, gets a number beside its text, here
      // 5.010001, so it can be used in either form.
      if (ver && SvPOK(ver) && !SvNIOK(ver)) {
        SvUPGRADE(ver, SVt_PVNV);
        SvNV_set(ver, Quon_str_to_version(ver));
        SvNOK_on(ver);
      }
    } else if (guessing) {
      return s;
    }
  }
  Quon_force_next_op(version, TK_BAREWORD);
  return s;
}

extern "C" char *Quon_force_strict_version(char *s) {
  struct parser_state *p = S_p();
  OP *version = nullptr;
  const char *errstr = nullptr;
  while (lex_isspace(*s)) ++s;
  bool sqv = false;
  int saw_decimal = 0, width = 0;
  bool alpha = false;
  const char *end = Quon_prescan_version(s, true, &errstr, &sqv, &saw_decimal, &width, &alpha);
  if (!errstr && end && end > s) {
    SV *ver = Quon_newSV(0);
    s = (char *)Quon_scan_version(s, ver, false);
    version = Quon_newSVOP(OP_CONST, 0, ver);
  } else if (*s != ';' && *s != '}' && (s = Quon_skipspace(s), *s != ';' && *s != '}')) {
    p->bufptr = s;
    if (errstr) Quon_yyerror(errstr);
    return s;
  }
  Quon_force_next_op(version, TK_BAREWORD);
  return s;
}

// ---- Single-quoted text and sub-lexing ----

extern "C" SV *Quon_tokeq(SV *sv) {
  if (!SvLEN(sv) && !SvPOK(sv)) return sv;
  STRLEN len;
  char *s = SvPV_force(sv, len);
  SV *pv = sv;
  // Quon_scan_str stores the delimiter's code in this integer, which is zero or more, so -1 cannot
  // come from an ordinary quoted string.
  if (SvTYPE(sv) >= SVt_PVIV && SvIVX(sv) == -1) {
    // A here-document with a single-quoted terminator: kept as written.
  } else {
    char *const send = s + len;
    while (s < send && !(s[0] == '\\' && s + 1 < send && s[1] == '\\')) ++s;
    if (s < send) {
      // The text is about to be shortened in place, so a constant handler's view of the source as
      // written has to be copied first.
      if (QN_hints & HINTBIT_NEW_STRING) {
        pv = Quon_sv_2mortal(Quon_newSVpvn(SvPVX(sv), len));
        if (SvUTF8(sv)) SvUTF8_on(pv);
      }
      char *d = s;
      while (s < send) {
        if (s[0] == '\\' && s + 1 < send && s[1] == '\\') ++s;
        *d++ = *s++;
      }
      *d = '\0';
      SvCUR_set(sv, (STRLEN)(d - SvPVX(sv)));
    }
  }
  if (QN_hints & HINTBIT_NEW_STRING) return Quon_new_constant(nullptr, 0, "q", 1, sv, pv, "q", 1);
  return sv;
}

// The constant argument a readpipe override call was built with.
static OP *S_placeholder_arg(OP *o) {
  for (; o; o = (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr)
    for (OP *k = o; k; k = k->op_sibling)
      if (k->op_type == OP_CONST && cSVOPx(k)->op_sv == &QN_sv_undef) return k;
  return nullptr;
}

extern "C" int Quon_sublex_start(void) {
  struct parser_state *p = S_p();
  const I32 op_type = (I32)p->token_value.ival;
  if (op_type == OP_NULL) {
    p->token_value.opval = Quon_lex_take_pending();
    return TK_TERM;
  }
  // The text is the constant's from here: a constant handler that gets it
  // may die, and the handler's call owns it then.
  if (op_type == OP_CONST || op_type == OP_READLINE) {
    SV *sv = p->stuffed;
    p->stuffed = nullptr;
    sv = Quon_tokeq(sv);
    // The scanner's value carries the delimiter code as an integer. The copy leaves that behind,
    // so the program's constant is a plain string.
    if (SvTYPE(sv) == SVt_PVIV) {
      STRLEN len;
      const char *pv = SvPV_const(sv, len);
      SV *plain = Quon_newSVpvn(pv, len);
      if (SvUTF8(sv)) SvUTF8_on(plain);
      SvREFCNT_dec(sv);
      sv = plain;
    }
    p->token_value.opval = Quon_newSVOP(op_type, 0, sv);
    if (op_type == OP_READLINE) p->expecting = EXPECT_TERM_OR_DOR;
    return TK_TERM;
  }
  if (op_type == OP_BACKTICK && p->pending_op) {
    SV *sv = p->stuffed;
    p->stuffed = nullptr;
    sv = Quon_tokeq(sv);
    OP *call = Quon_lex_take_pending();
    if (OP *arg = S_placeholder_arg(call))
      cSVOPx(arg)->op_sv = sv;
    else
      SvREFCNT_dec(sv);
    p->token_value.opval = call;
    return TK_TERM;
  }
  p->super_state = p->lexer_state;
  p->entering_construct = (U16)op_type;
  // Recorded before Quon_lex_take_pending clears pending_op; Quon_sublex_push reads it later to
  // set the pattern op.
  p->entering_op = p->pending_op;
  p->lexer_state = LS_ENTER_CONSTRUCT;
  p->expecting = EXPECT_TERM;
  if (p->pending_op) {
    p->token_value.opval = Quon_lex_take_pending();
    return TK_PATTERN_OP;
  }
  return TK_FUNC_PAREN;
}

// Makes text the line buffer with every position at its start.
static void S_point_at(SV *text) {
  struct parser_state *p = S_p();
  p->linestr = text;
  char *buf = SvPVX(text);
  p->bufptr = p->token_start = p->prev_token_start = p->line_start = buf;
  p->buffer_end = buf + SvCUR(text);
  p->last_unary = p->last_listop = nullptr;
}

// The queue length when a piece of text starts, put back when its scope
// ends: tokens of the inner text still queued then (a die inside it) are
// freed, not just forgotten.
struct queue_mark {
  struct parser_state *p;
  I32 count;
};

static void S_restore_queue(void *arg) {
  struct queue_mark *const mark = (struct queue_mark *)arg;
  Quon_lex_drop_queued(mark->p, mark->count);
  Safefree(mark);
}

static void S_save_queue(struct parser_state *p) {
  struct queue_mark *mark;
  Newx(mark, 1, struct queue_mark);
  mark->p = p;
  mark->count = p->queued_count;
  Quon_save_destructor_x(S_restore_queue, mark);
}

// Saves what lexing one piece of text changes, so that the end of the scope
// puts the lexer back where it was. The token queue is empty when a piece
// starts and when it ends; a syntax error inside it can unwind the scope
// while tokens of the inner text are still queued: they go with it.
static void S_save_text_state(struct parser_state *p) {
  SAVEI8(p->joining);
  SAVEI32(p->bracket_depth);
  SAVEI32(p->casemod_depth);
  SAVEI32(p->part_count);
  SAVEI8(p->lexer_state);
  S_save_queue(p);
  SAVEVPTR(p->pattern_op);
  SAVEPPTR(p->bufptr);
  SAVEPPTR(p->buffer_end);
  SAVEPPTR(p->token_start);
  SAVEPPTR(p->prev_token_start);
  SAVEPPTR(p->last_listop);
  SAVEPPTR(p->last_unary);
  SAVEPPTR(p->line_start);
  SAVESPTR(p->linestr);
}

extern "C" int Quon_sublex_push(void) {
  struct parser_state *p = S_p();
  ENTER;
  // Put back before the state is saved, so that leaving the scope returns to the state outside the
  // construct and not to LS_ENTER_CONSTRUCT.
  p->lexer_state = p->super_state;
  S_save_text_state(p);
  SAVEI16(p->construct);
  if (QN_curcop) SAVEI32(QN_curcop->cop_line);
  SAVEGENERICPV(p->bracket_stack);
  SAVEGENERICPV(p->casemod_stack);

  SV *text = p->stuffed;
  // Besides passing ownership to this scope, clearing stuffed lets a quoted string scanned inside
  // the construct store its text there; S_store_quoted would otherwise take it for a replacement.
  p->stuffed = nullptr;
  if (!text) text = Quon_newSVpvn("", 0);
  S_point_at(text);
  SAVEFREESV(text);

  p->joining = 0;
  p->bracket_depth = 0;
  Newxz(p->bracket_stack, 120, char);
  Newxz(p->casemod_stack, 12, char);
  p->casemod_depth = 0;
  p->part_count = 0;
  p->lexer_state = LS_STRING_PART;
  if (QN_curcop) CopLINE(QN_curcop) = (U32)p->multi_start_line;
  p->construct = p->entering_construct;
  const bool pattern = p->construct == OP_MATCH || p->construct == OP_QR || p->construct == OP_SUBST;
  p->pattern_op = pattern ? p->entering_op : nullptr;
  return TK_LPAREN;
}

// Called at the end of each piece of text. For s/a/b/ the parser sees TK_LPAREN from
// Quon_sublex_push, the pattern's parts, TK_COMMA, the replacement's parts and TK_RPAREN. A piece
// that produced no part first yields one empty constant, and the raised count lets the next call
// go on.
extern "C" int Quon_sublex_done(void) {
  struct parser_state *p = S_p();
  if (p->part_count++ == 0) {
    SV *empty = Quon_newSVpvn("", 0);
    if (SvUTF8(p->linestr)) SvUTF8_on(empty);
    p->token_value.opval = Quon_newSVOP(OP_CONST, 0, empty);
    p->expecting = EXPECT_OPERATOR;
    return TK_TERM;
  }
  // Case modifiers still open at the end of the text are closed through LS_CASE_MODS before the
  // piece may end.
  if (p->casemod_depth) {
    p->lexer_state = LS_CASE_MODS;
    return Quon_yylex();
  }
  if (p->replacement && (p->construct == OP_SUBST || p->construct == OP_TRANS)) {
    SV *repl = p->replacement;
    // A syntax error in the replacement can unwind the scope down to a
    // point between the construct's start and here, freeing the text: the
    // lexer state saved here then goes back to the end of the pattern,
    // with no replacement left to read.
    p->replacement = nullptr;
    SAVEFREESV(repl);
    SAVEVPTR(p->replacement);
    S_save_text_state(p);
    S_point_at(repl);
    p->pattern_op = nullptr;
    p->bracket_depth = p->casemod_depth = 0;
    p->joining = 0;
    p->part_count = 0;
    p->casemod_stack[0] = '\0';
    if (SvFLAGS(repl) & SVrepl_CODE) {
      // The replacement stays set so that the end of the code can tell an
      // evaluated replacement from the rest of the construct.
      p->replacement = repl;
      p->lexer_state = LS_CODE_PART;
      // Counting one part already keeps the empty constant from being added after the code.
      p->part_count = 1;
    } else {
      p->lexer_state = LS_STRING_PART;
    }
    return TK_COMMA;
  }
  LEAVE;
  p->buffer_end = SvPVX(p->linestr) + SvCUR(p->linestr);
  p->expecting = EXPECT_OPERATOR;
  // Quon_skipspace refuses to read further source while this is set, so it is cleared once the
  // outer text is current again.
  p->entering_construct = 0;
  return TK_RPAREN;
}

extern "C" void Quon_readpipe_override(void) {
  struct parser_state *p = S_p();
  p->token_value.ival = OP_BACKTICK;
  GV *gv = Quon_gv_fetchpvn_flags("readpipe", 8, GVFETCH_NOTQUAL, SVt_PVCV);
  GV *over = nullptr;
  // Just an imported sub overrides the operator; one defined in the package itself does not. The
  // current package is tried first, then the global one.
  if (gv && GvGP(gv) && GvCV(gv) && !GvCVGEN(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV)) over = gv;
  if (!over && QN_globalstash) {
    SV **slot = Quon_hv_fetch(QN_globalstash, "readpipe", 8, 0);
    GV *g = slot ? (GV *)*slot : nullptr;
    if (g && isGV_with_GP(g) && GvGP(g) && GvCV(g) && !GvCVGEN(g) && (GvFLAGS(g) & GVf_IMPORTED_CV)) over = g;
  }
  if (!over) return;
  OP *args = Quon_append_elem(OP_LIST, Quon_newSVOP(OP_CONST, 0, &QN_sv_undef),
                              Quon_newCVREF(0, Quon_newGVOP(OP_GV, 0, over)));
  Quon_lex_set_pending(Quon_newUNOP(OP_ENTERSUB, OPf_STACKED, args));
}

// ---- Diagnostics and look-ups ----

extern "C" void Quon_yywarn(const char *msg) {
  QN_in_eval |= EVAL_WARNONLY;
  Quon_yyerror(msg);
  QN_in_eval &= (U8)~EVAL_WARNONLY;
}

extern "C" void Quon_no_op(const char *what, char *s) {
  struct parser_state *p = S_p();
  char *const oldbp = p->bufptr;
  const bool first_on_line = p->token_start == p->line_start;
  if (s)
    p->bufptr = s;
  else
    s = oldbp;
  Quon_yywarn(Quon_form("%s found where operator expected", what));
  if (Quon_ckwarn_d(WARNCAT_28)) {
    if (first_on_line) {
      Quon_warner(WARNCAT_28, "\t(Missing semicolon on previous line?)\n");
    } else if (p->prev_token_start && Quon_lex_is_ident_start(p->prev_token_start)) {
      const char *t = p->prev_token_start;
      while (lex_isword(*t) || *t == ':' || (S_utf8_source() && (U8)*t >= 0x80)) ++t;
      if (t < p->bufptr && lex_isspace(*t))
        Quon_warner(WARNCAT_28, "\t(Do you need to predeclare %.*s?)\n", (int)(t - p->prev_token_start),
                    p->prev_token_start);
    } else {
      Quon_warner(WARNCAT_28, "\t(Missing operator before %.*s?)\n", (int)(s - oldbp), oldbp);
    }
  }
  p->bufptr = oldbp;
}

extern "C" void Quon_missingterm(char *s) {
  char tmpbuf[3];
  if (s) {
    if (char *nl = strrchr(s, '\n')) *nl = '\0';
  } else {
    const U8 c = (U8)S_p()->multi_close;
    // Control characters are shown in caret form by flipping bit 64: 1 becomes "^A" and 127
    // becomes "^?".
    if (c < 32 || c == 127) {
      tmpbuf[0] = '^';
      tmpbuf[1] = (char)(c ^ 64);
      tmpbuf[2] = '\0';
    } else {
      tmpbuf[0] = (char)c;
      tmpbuf[1] = '\0';
    }
    s = tmpbuf;
  }
  const char q = strchr(s, '"') ? '\'' : '"';
  Quon_croak("Can't find string terminator %c%s%c anywhere before EOF", q, s, q);
}

extern "C" int Quon_deprecate_commaless_var_list(void) {
  S_p()->expecting = EXPECT_TERM;
  Quon_ck_warner_d(WARNCAT_02, "Use of comma-less variable list is deprecated");
  return TK_COMMA;
}

// Turns a logical operator directly followed by "=" into its assignment form: for "&&=" the "=" is
// consumed and the value is OP_ANDASSIGN. Without it nothing moves.
extern "C" int Quon_ao(int toketype) {
  struct parser_state *p = S_p();
  if (*p->bufptr != '=') return toketype;
  ++p->bufptr;
  if (toketype == TK_AND)
    p->token_value.ival = OP_ANDASSIGN;
  else if (toketype == TK_OR)
    p->token_value.ival = OP_ORASSIGN;
  else if (toketype == TK_DEFINED_OR)
    p->token_value.ival = OP_DORASSIGN;
  return TK_ASSIGN_OP;
}

extern "C" bool Quon_feature_is_enabled(const char *name, STRLEN namelen) {
  HV *hinthv = QN_hintgv && GvGP(QN_hintgv) ? GvHV(QN_hintgv) : nullptr;
  // The key buffer has room for the 8-byte prefix and 15 more bytes, so a longer name must be
  // turned away before the copy. No terminator is needed, as the length is passed along.
  if (!hinthv || namelen > 15) return false;
  char key[8 + 15];
  memcpy(key, "feature_", 8);
  memcpy(key + 8, name, namelen);
  return Quon_hv_exists(hinthv, key, (I32)(8 + namelen));
}

extern "C" HV *Quon_find_in_my_stash(const char *pkgname, STRLEN len) {
  if (len == 11 && memcmp(pkgname, "__PACKAGE__", 11) == 0) return QN_curstash;
  if (len > 2 && pkgname[len - 2] == ':' && pkgname[len - 1] == ':') {
    GV *gv = Quon_gv_fetchpvn_flags(pkgname, len, 0, SVt_PVHV);
    if (gv && GvGP(gv) && GvHV(gv)) return GvHV(gv);
  }
  GV *gv = Quon_gv_fetchpvn_flags(pkgname, len, 0, SVt_PVCV);
  if (gv && isGV_with_GP(gv) && GvGP(gv) && GvCV(gv)) {
    // A constant sub stands for the package it names: if Foo returns "Bar", both the name and its
    // length are replaced and the stash of Bar is looked up. The look-ups here pass no create
    // flag, and the result may be null.
    if (SV *sv = Quon_cv_const_sv(GvCV(gv))) pkgname = SvPV_const(sv, len);
  }
  return Quon_gv_stashpvn(pkgname, (U32)len, 0);
}
