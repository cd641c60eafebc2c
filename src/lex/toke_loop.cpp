// The token loop: the lexer states (queued tokens, format pictures, the
// inside of interpolated constructs) and, in ordinary text, the dispatch on
// the current byte. Every return sets what the parser and the next call
// need: the token's value, bufptr and what is expected next.
//
// One call returns one token. lexer_state says where the next one comes
// from: the queue, the case modifiers (\U \L \Q ... \E), the start or end
// of an interpolated variable, the constant text between them, a format
// picture line, or ordinary text (LS_NORMAL, and LS_CODE_PART for the code
// of an interpolated variable). Tokens the parser must see together are
// forced onto the queue and handed out last forced first; the state and
// the expectation to go back to are kept in deferred_state and
// deferred_expect until the queue is empty.
//
// `expecting` (EXPECT_*) is what the grammar can take next, and it alone
// decides the bytes that mean two things: "/" and "?" (a divide or a
// pattern), "{" (a block or a hash), "<" (less than or a readline), "%",
// "&" and "*" (an operator or a sigil), "-" (a minus or a file test), "."
// (concatenation or a number). Each return sets it for the next token: a
// term wants an operator after it, an operator a term.
//
// The step functions of ordinary text return a token with bufptr past it,
// or -1 when they only moved over text (space, a comment, a line end) with
// *sp at the next byte to look at. The text is linestr, with a NUL at
// buffer_end: reaching it reads the next line when there is a source
// handle, and ends the text otherwise.
//
// Every open bracket pushes the expectation to restore at its close on
// bracket_stack. EXPECT_FAKE_BRACKET marks the close of "${name[...]}" or
// "${name{...}}", whose brace belongs to the variable: it gives no token
// of its own. Inside
// an interpolation the parts are joined by generated tokens: a
// concatenation, or a comma where a pattern keeps its parts apart.
#include <string>

#include "lex/internal.h"

static inline struct parser_state *S_p(void) { return QN_parser; }

// ---- The returns ----

static int S_plain(char *s, int tok) {
  // The base of the other return helpers. It leaves expecting alone, so callers that use it
  // directly have already chosen the expectation, or forced tokens whose end restores one in
  // S_queued.
  S_p()->bufptr = s;
  return tok;
}

static int S_oper(char *s, int tok) {
  S_p()->expecting = EXPECT_TERM;
  return S_plain(s, tok);
}

static void S_lower_line(void) {
  struct parser_state *p = S_p();
  const U32 line = QN_curcop ? (U32)CopLINE(QN_curcop) : 0;
  if ((U32)p->statement_line > line) p->statement_line = (I32)line;
}

static int S_term(char *s, int tok) {
  S_lower_line();
  S_p()->expecting = EXPECT_OPERATOR;
  return S_plain(s, tok);
}

static int S_expect(char *s, int tok, U8 kind) {
  S_p()->expecting = kind;
  return S_plain(s, tok);
}

// An operator token that may be followed by "=" (x=, +=, &&= ...).
static int S_assignable(char *s, int tok, I32 op_type) {
  // Quon_ao is handed nothing but the token, so the operator type, the expectation and bufptr must
  // all be in the parser state before the call. The direct calls for "&&" and "||" follow the same
  // order.
  struct parser_state *p = S_p();
  p->token_value.ival = op_type;
  p->expecting = EXPECT_TERM;
  p->bufptr = s;
  return Quon_ao(tok);
}

static int S_valued_oper(char *s, int tok, I32 op_type) {
  S_p()->token_value.ival = op_type;
  return S_oper(s, tok);
}

// A piece joined to the previous ones of an interpolation: a comma inside a
// pattern at the outer case level, else a generated concatenation. The
// generated operator is never followed by source text of its own, so no
// "=" after it is taken for an assignment.
static int S_join_piece(char *s, bool as_list) {
  if (as_list) return S_valued_oper(s, TK_COMMA, 0);
  return S_valued_oper(s, TK_ADDITIVE_OP, OP_CONCAT);
}

// The counterpart of S_term for quoted constructs: the same line and expectation steps, but
// Quon_sublex_start chooses the token to return. Anything it needs, such as the operator type
// S_quote puts in token_value, must be set before this is called.
static int S_sublex_term(char *s) {
  S_lower_line();
  S_p()->expecting = EXPECT_OPERATOR;
  S_p()->bufptr = s;
  return Quon_sublex_start();
}

// ---- Lexer states ----

static int S_queued(void) {
  // Needs at least one queued token, since the count is lowered before it is used as an index.
  // bufptr is not touched: the source text was already consumed when the token was forced.
  struct parser_state *p = S_p();
  const I32 n = --p->queued_count;
  p->token_value = p->queued_values[n];
  // The slot held a reference of its own, so it is released and cleared here; a stale pointer
  // would be released again when the slot is next emptied.
  SvREFCNT_dec((SV *)p->queued_cvs[n]);
  p->queued_cvs[n] = nullptr;
  // The state and expectation come back together with the last queued token. This is why code that
  // forces tokens settles lexer_state, and often expecting, before the first force.
  if (n == 0) {
    p->lexer_state = p->deferred_state;
    p->expecting = p->deferred_expect;
    p->deferred_state = LS_NORMAL;
  }
  return p->queued_types[n];
}



static I32 S_casemod_op(char letter) {
  switch (letter) {
    case 'l': return OP_LCFIRST;
    case 'u': return OP_UCFIRST;
    case 'L': return OP_LC;
    case 'U': return OP_UC;
    case 'Q': return OP_QUOTEMETA;
    default: Quon_croak("panic: yylex");
  }
}

static int S_casemod(void) {
  struct parser_state *p = S_p();
  // bufptr is at a backslash or at the end of the text. At the end no bytes are consumed and the
  // state is kept, so each further call closes one more group until the stack is empty.
  if (p->bufptr == p->buffer_end || p->bufptr[1] == 'E') {
    if (p->casemod_depth) {
      const char oldmod = p->casemod_stack[--p->casemod_depth];
      // The stack is kept as a NUL-terminated string because strchr searches it below; each push
      // and pop has to rewrite the terminator.
      p->casemod_stack[p->casemod_depth] = '\0';
      // After \l or \u the same \E is read again: it closes the next group.
      if (p->bufptr != p->buffer_end && (oldmod == 'Q' || oldmod == 'L' || oldmod == 'U')) {
        p->bufptr += 2;
        p->lexer_state = LS_STRING_PART;
      }
      return TK_RPAREN;
    }
    // An \E with no group open is skipped without giving a token.
    if (p->bufptr != p->buffer_end) p->bufptr += 2;
    p->lexer_state = LS_STRING_PART;
    return Quon_yylex();
  }
  char *s = p->bufptr + 1;
  // An empty group such as "\L\E" is dropped here; opening it would give a function call with
  // nothing between its parentheses.
  if (s[1] == '\\' && s[2] == 'E') {
    p->bufptr = s + 3;
    p->lexer_state = LS_STRING_PART;
    return Quon_yylex();
  }
  // \L\u and \U\l are applied in the order \u\L, \l\U.
  if (strncmp(s, "L\\u", 3) == 0 || strncmp(s, "U\\l", 3) == 0) std::swap(s[0], s[2]);
  // \L and \U do not nest, so an open one is closed before the next starts. For "\Labc\Udef" the
  // stack is "L" when \U is met: the L is popped and TK_RPAREN returned with bufptr and state
  // unchanged. The next call reads the same \U with an empty stack and opens its group, giving
  // lc("abc") . uc("def"). Groups above the old one, such as a \Q, are popped one per call in the
  // same way.
  if ((*s == 'L' || *s == 'U') && (strchr(p->casemod_stack, 'L') || strchr(p->casemod_stack, 'U'))) {
    p->casemod_stack[--p->casemod_depth] = '\0';
    return TK_RPAREN;
  }
  const I32 op_type = S_casemod_op(*s);
  // A push writes the letter at index depth and the NUL at depth + 1, so depth + 2 bytes are the
  // least that will do.
  if (p->casemod_depth > 10) Renew(p->casemod_stack, p->casemod_depth + 2, char);
  p->casemod_stack[p->casemod_depth++] = *s;
  p->casemod_stack[p->casemod_depth] = '\0';
  // The state must be set before the two forces, because the queue returns to it once it is empty.
  // The forced pair comes out as function, then "(".
  p->lexer_state = LS_STRING_PART;
  Quon_force_next_ival(0, TK_LPAREN);
  Quon_force_next_ival(op_type, TK_FUNC_PAREN);
  p->bufptr = s + 1;
  // If something precedes the group, the joining operator is returned first and the call follows
  // from the queue. The count restarts at zero because the first piece inside the parentheses has
  // nothing to its left to be joined to.
  if (p->part_count) {
    p->part_count = 0;
    // The new group is already on the stack, so a depth of 1 here means it was opened at the outer
    // level, the same condition the other callers write as a depth of 0.
    return S_join_piece(p->bufptr, p->casemod_depth == 1 && p->pattern_op);
  }
  return Quon_yylex();
}

static int S_interp_start(void) {
  struct parser_state *p = S_p();
  if (p->bufptr == p->buffer_end) return Quon_sublex_done();
  p->expecting = EXPECT_TERM;
  // An array is interpolated as a join call, and joining remembers that S_interp_end still owes
  // the closing parenthesis. For "@a" the parser sees join, "(", "$", the name, ",", then the
  // tokens of @a, then ")".
  p->joining = *p->bufptr == '@';
  p->lexer_state = LS_CODE_PART;
  if (p->joining) {
    // join($", ...): the parser sees join ( $" , before the array.
    Quon_force_next_ival(0, TK_COMMA);
    Quon_force_ident("\"", '$');
    Quon_force_next_ival(0, TK_DOLLAR);
    Quon_force_next_ival(0, TK_LPAREN);
    Quon_force_next_ival(OP_JOIN, TK_FUNC_PAREN);
  }
  // The old count decides. In "a$b" the constant "a" raised it to 1, so the operator is returned
  // before the variable; in "$b" it is 0 and the variable comes without one. A forced join call
  // stays queued behind the operator.
  if (p->part_count++) return S_join_piece(p->bufptr, !p->casemod_depth && p->pattern_op);
  return Quon_yylex();
}

// The end of an interpolated variable; -1 to go on with constant text.
static int S_interp_end(void) {
  struct parser_state *p = S_p();
  // The flag is cleared and the state moved on before returning, so the next call goes straight to
  // the constant text and the parenthesis is given once.
  if (p->joining) {
    p->joining = 0;
    p->lexer_state = LS_STRING_PART;
    return TK_RPAREN;
  }
  // For a substitution whose replacement is code, the code must run to the end of its text;
  // anything left over means it closed too early, which is a fatal error. Clearing replacement
  // keeps this test from matching the same text again.
  if (p->construct == OP_SUBST && p->replacement && p->linestr == p->replacement &&
      (SvFLAGS(p->replacement) & SVrepl_CODE)) {
    if (p->bufptr != p->buffer_end) Quon_croak("Bad evalled substitution pattern");
    p->replacement = nullptr;
  }
  return -1;
}

// The opening delimiter is kept in the integer slot of the text's SV, and a single quote there
// turns interpolation off. The type is tested first because scalars below SVt_PVIV have no such
// slot beside their string.
static bool S_no_interpolation(SV *text) { return SvTYPE(text) >= SVt_PVIV && SvIVX(text) == '\''; }

static int S_interp_concat(void) {
  struct parser_state *p = S_p();
  if (p->bufptr == p->buffer_end) return Quon_sublex_done();
  char *s;
  // Single-quoted text becomes one constant, taken whole up to buffer_end, so the next call finds
  // nothing left and finishes the construct. Pattern text skips Quon_tokeq, which is applied to
  // plain strings, and goes through a "qr" constant handler when the hints ask for one.
  if (S_no_interpolation(p->linestr)) {
    SV *sv = Quon_newSVsv(p->linestr);
    if (!p->pattern_op)
      sv = Quon_tokeq(sv);
    else if (QN_hints & HINTBIT_NEW_RE)
      sv = Quon_new_constant(nullptr, 0, "qr", 2, sv, sv, "q", 1);
    p->token_value.opval = Quon_newSVOP(OP_CONST, 0, sv);
    s = p->buffer_end;
  } else {
    // The scan stops at the first thing that is not constant text. A backslash there means a case
    // modifier; anything else, the end of the text included, goes to S_interp_start, which tests
    // for the end itself.
    s = Quon_scan_const(p->bufptr);
    p->lexer_state = *s == '\\' ? LS_CASE_MODS : LS_INTERP_START;
  }
  // Nothing constant was found, as in "$a$b" between the two variables. Returning an empty piece
  // would add a needless join, so the new state is entered at once.
  if (s == p->bufptr) return Quon_yylex();
  // The constant is queued and the joining operator, if there is a left neighbour, returned ahead
  // of it. This comes after the state change above, so that the queue leads on to the right state.
  Quon_force_next_op(p->token_value.opval, TK_TERM);
  p->expecting = EXPECT_TERM;
  if (p->part_count++) return S_join_piece(s, !p->casemod_depth && p->pattern_op);
  p->bufptr = s;
  return Quon_yylex();
}

static int S_rbrace(char *s);

static int S_formline(void) {
  struct parser_state *p = S_p();
  p->lexer_state = LS_NORMAL;
  char *s = Quon_scan_formline(p->bufptr);
  // format_depth is read after the scan, as the scan can end the format. The format then closes
  // like a block, with S_rbrace stepping over one byte. Otherwise each picture line ends as a
  // statement, with a semicolon.
  if (!p->format_depth) return S_rbrace(s);
  return S_oper(s, TK_SEMICOLON);
}

// ---- Braces and brackets ----

// Every open bracket, "[" too, takes a slot, so that a "}" met at any
// depth reads a slot that exists and was written. The stack starts at 120
// slots and grows past depth 100.
static void S_push_bracket(U8 kind) {
  struct parser_state *p = S_p();
  if (p->bracket_depth > 100) Renew(p->bracket_stack, p->bracket_depth + 10, char);
  p->bracket_stack[p->bracket_depth++] = (char)kind;
}

static int S_rbrace(char *s) {
  // Also called by S_formline and S_dot to close a format, where s is not at a "}"; whatever byte
  // is there is the one stepped over.
  struct parser_state *p = S_p();
  ++s;
  if (p->bracket_depth <= 0)
    Quon_yyerror("Unmatched right curly bracket");
  else
    p->expecting = (U8)p->bracket_stack[--p->bracket_depth];
  if (p->bracket_depth < p->format_depth && p->lexer_state != LS_CODE_PART) p->format_depth = 0;
  // The outermost bracket of an interpolated variable has closed, so the following bytes decide
  // whether the variable goes on. After "$h{a}", a "[" or "{" stays in code, "->" is left for
  // Quon_intuit_more to judge on the next call, and any other byte returns to string text.
  if (p->lexer_state == LS_CODE_PART && p->bracket_depth == 0) {
    if (p->expecting & EXPECT_FAKE_BRACKET) {
      p->expecting &= (U8)~EXPECT_FAKE_BRACKET;
      p->lexer_state = LS_INTERP_END;
      p->bufptr = s;
      return Quon_yylex();
    }
    if (s[0] == '-' && s[1] == '>')
      p->lexer_state = LS_INTERP_END_MAYBE;
    else if (*s != '[' && *s != '{')
      p->lexer_state = LS_INTERP_END;
  }
  // The same kind of brace closed while other brackets are open, or in ordinary code: the flag is
  // removed so that a plain expectation remains, and the next token is returned in place of a
  // brace.
  if (p->expecting & EXPECT_FAKE_BRACKET) {
    p->expecting &= (U8)~EXPECT_FAKE_BRACKET;
    p->bufptr = s;
    return Quon_yylex();
  }
  // Each closing brace gives two tokens, ";" and then "}", which lets the last statement of a
  // block go without its own semicolon. expecting was restored above, before the force, so it is
  // in effect again once the brace has left the queue.
  Quon_force_next_ival(0, TK_RBRACE);
  return S_plain(s, TK_SEMICOLON);
}

// {-word} and {word} as a subscript: the word is a string. Returns the
// position after the forced word (or s).
static char *S_force_subscript_word(char *s) {
  struct parser_state *p = S_p();
  while (s < p->buffer_end && (*s == ' ' || *s == '\t')) ++s;
  char *d = s;
  p->tokenbuf[0] = '\0';
  if (d < p->buffer_end && *d == '-') {
    p->tokenbuf[0] = '-';
    ++d;
    while (d < p->buffer_end && (*d == ' ' || *d == '\t')) ++d;
  }
  if (d >= p->buffer_end || !Quon_lex_is_ident_start(d)) return s;
  STRLEN len;
  d = Quon_scan_word(d, p->tokenbuf + 1, sizeof p->tokenbuf - 1, false, &len);
  while (d < p->buffer_end && (*d == ' ' || *d == '\t')) ++d;
  // Anything but a closing brace after the word means an expression, such as {foo()} or {a . b}. s
  // is returned before the word and its minus, and they are lexed as ordinary code.
  if (*d != '}') return s;
  const bool minus = p->tokenbuf[0] == '-';
  s = Quon_force_word(s + minus, TK_BAREWORD, false, true, false);
  // Forced after the word so that it comes out before it: {-foo} gives "-" and then the word.
  if (minus) Quon_force_next_ival(0, TK_MINUS);
  return s;
}

// Past the first term inside braces, to tell a block from a hash; null
// when "q =>" already decides for a hash.
static const char *S_skip_first_term(const char *s) {
  struct parser_state *p = S_p();
  const char *t = s;
  const char *const end = p->buffer_end;
  if (*s == '\'' || *s == '"' || *s == '`') {
    for (++t; t < end && *t != *s;)
      if (*t++ == '\\' && (*t == '\\' || *t == *s)) ++t;
    return t + 1;
  }
  if (*s == 'q') {
    // Tells the quote operators q, qq and qx from a word that merely starts with q. "q(" and "qq{"
    // enter here; "quux" and "qw" do not, and are passed over as words.
    if (++t < end && (!lex_isword(*t) || ((*t == 'q' || *t == 'x') && ++t < end && !lex_isword(*t)))) {
      while (t < end && lex_isspace(*t)) ++t;
      if (t + 1 < end && t[0] == '=' && t[1] == '>') return nullptr;
      static const char pairs[] = "([{< )]}> )]}>";
      const char open = *t;
      const char *const pair = open ? strchr(pairs, open) : nullptr;
      // The closing delimiter stands five places after the opening one in the table: "[" is at
      // index 1 and "]" at index 6. A closing bracket used as opener, say ")" at 5, finds itself
      // at 10 and so counts as its own partner, as does a delimiter that is not in the table.
      const char close = pair ? pair[5] : open;
      if (open == close) {
        for (++t; t < end; ++t) {
          if (*t == '\\' && t + 1 < end && open != '\\')
            ++t;
          else if (*t == open)
            break;
        }
      } else {
        // Bracketing delimiters nest, so the depth is counted: in q(a(b)c) the first ")" lowers it
        // from 2 to 1 and the second ends the term. A backslash hides the byte after it from the
        // count.
        I32 depth = 1;
        for (++t; t < end; ++t) {
          if (*t == '\\' && t + 1 < end)
            ++t;
          else if (*t == close && --depth <= 0)
            break;
          else if (*t == open)
            ++depth;
        }
      }
      return t + 1;
    }
    while (t < end && lex_isword(*t)) ++t;
    return t;
  }
  while (t < end && (lex_isword(*t) || (U8)*t >= 0x80)) ++t;
  return t;
}

static int S_lbrace(char *s) {
  struct parser_state *p = S_p();
  ++s;
  // True when the brace directly follows a list operator, as in "map {". The text after the
  // closing brace is then a term, the operator's next argument, not an operator. The null test
  // matters because both pointers may be null.
  const bool first_lop_arg = p->last_listop && p->last_listop == p->prev_token_start;
  switch (p->expecting) {
    case EXPECT_TERM:
      // Inside a format the brace is not consumed: TK_DO is returned with bufptr still on it, and
      // the next call reads it again as a block that yields a term.
      if (p->format_depth) return S_expect(s - 1, TK_DO, EXPECT_TERM_BLOCK);
      S_push_bracket(first_lop_arg ? EXPECT_TERM : EXPECT_OPERATOR);
      return S_oper(s, TK_ANON_HASH_BRACE);
    case EXPECT_OPERATOR:
      s = S_force_subscript_word(s);
      [[fallthrough]];
    case EXPECT_BLOCK:
    case EXPECT_ATTR_BLOCK:
      S_push_bracket(EXPECT_STATEMENT);
      p->expecting = EXPECT_STATEMENT;
      break;
    case EXPECT_ATTR_TERM:
    case EXPECT_TERM_BLOCK:
      S_push_bracket(EXPECT_OPERATOR);
      p->expecting = EXPECT_STATEMENT;
      break;
    // Block or hash is guessed from the first term. A "=>" after it decides for a hash; so does a
    // comma, unless the term begins with a lowercase letter other than q, since that may be a
    // function call. So { foo => 1 } and { "a", 1 } are hashes, while { print, 1 } and { $x, 1 }
    // are blocks.
    default: {
      S_push_bracket(first_lop_arg ? EXPECT_TERM : EXPECT_OPERATOR);
      s = Quon_skipspace(s);
      if (*s == '}') {
        if (p->expecting == EXPECT_REF && p->lexer_state == LS_CODE_PART) {
          p->expecting = EXPECT_TERM;
          p->bufptr = s + 1;  // the message shows "${}"
          Quon_yyerror("syntax error");
          break;
        }
        return S_oper(s, TK_ANON_HASH_BRACE);
      }
      const char *t = S_skip_first_term(s);
      if (!t) return S_oper(s, TK_ANON_HASH_BRACE);
      while (t < p->buffer_end && lex_isspace(*t)) ++t;
      if (t < p->buffer_end && ((*t == ',' && (*s == 'q' || !lex_islower(*s))) || (t[0] == '=' && t[1] == '>')))
        return S_oper(s, TK_ANON_HASH_BRACE);
      // After a sigil, as in "${ ... }", the slot pushed above stays, since an operator or
      // argument follows the close. A bare block instead overwrites its slot: what comes after it
      // is a new statement.
      if (p->expecting == EXPECT_REF) {
        p->expecting = EXPECT_TERM;
      } else {
        p->bracket_stack[p->bracket_depth - 1] = EXPECT_STATEMENT;
        p->expecting = EXPECT_STATEMENT;
      }
      break;
    }
  }
  // The brace carries the line it was opened on as its value, which is 0 when there is no current
  // cop.
  p->token_value.ival = QN_curcop ? (IV)CopLINE(QN_curcop) : 0;
  if (lex_isspace(*s) || *s == '#') p->statement_line = -1;  // the statement line is not known yet
  return S_plain(s, TK_LBRACE);
}

// ---- Sigils ----

static void S_warn_multidim(char *s) {
  struct parser_state *p = S_p();
  // Passes over a simple first index and looks for a comma. For "$x[1,2]" the bracket ends at
  // offset 6 from the "$", so 6 + 1 = 7 bytes are shown in the message.
  const char *t = s + 1;
  while (lex_isspace(*t) || lex_isword(*t) || *t == '$') ++t;
  if (*t++ != ',') return;
  p->bufptr = Quon_skipspace(p->bufptr);
  while (t < p->buffer_end && *t != ']') ++t;
  Quon_warner(WARNCAT_28, "Multidimensional syntax %.*s not supported", (int)((t - p->bufptr) + 1), p->bufptr);
}

static void S_warn_sig_quote(char *s) {
  struct parser_state *p = S_p();
  char *t = strchr(s, '}');
  if (!t || !(t = strchr(t, '='))) return;
  do ++t;
  while (lex_isspace(*t));
  if (!Quon_lex_is_ident_start(t)) return;
  char word[sizeof p->tokenbuf];
  STRLEN len;
  t = Quon_scan_word(t, word, sizeof word, true, &len);
  while (lex_isspace(*t)) ++t;
  // Warns for text like "$SIG{INT} = handler;" when the bare word stands alone before the
  // semicolon and a sub of that name exists, as it would be called instead of named.
  if (*t == ';' && Quon_get_cvn_flags(word, len, 0)) Quon_warner(WARNCAT_28, "You need to quote \"%s\"", word);
}

// After "$name " following a list operator: is the variable a filehandle,
// with a term after it?
static bool S_term_follows_handle(const char *s) {
  if (*s && strchr("$@\"'`q", *s)) return true;
  if (*s && strchr("&*<%'", *s) && Quon_lex_is_ident_start(s + 1)) return true;
  if (Quon_lex_is_ident_start(s)) {
    char word[sizeof S_p()->tokenbuf];
    STRLEN len;
    Quon_scan_word((char *)s, word, sizeof word, true, &len);
    // A word after the variable is taken as the start of a term unless it is a binary operator:
    // "print $fh foo" has a handle, "print $x eq $y" does not.
    switch (Quon_keyword(word, (I32)len, false)) {
      case -KEY_x:
      case -KEY_eq:
      case -KEY_ne:
      case -KEY_gt:
      case -KEY_lt:
      case -KEY_ge:
      case -KEY_le:
      case -KEY_cmp: return false;  // binary operators exclude a handle
      default: return true;
    }
  }
  if (lex_isdigit(*s)) return true;
  if (*s == '.' && lex_isdigit(s[1])) return true;
  // Spacing settles the signs that have two readings: "$fh -1" reads as a handle and a term, "$x -
  // 1" and "$x -= 1" as operators. The tests for "/" and "<<" below work alike.
  if ((*s == '?' || *s == '-' || *s == '+') && !lex_isspace(s[1]) && s[1] != '=') return true;
  if (*s == '/' && !lex_isspace(s[1]) && s[1] != '=' && s[1] != '/') return true;
  return *s == '<' && s[1] == '<' && !lex_isspace(s[2]) && s[2] != '=';
}

static int S_dollar(char *s) {
  struct parser_state *p = S_p();
  S_lower_line();
  // Directly at the format's own bracket level, a second variable where an operator should be
  // means an argument list written without commas.
  if (p->expecting == EXPECT_OPERATOR && p->format_depth && p->bracket_depth == p->format_depth)
    return Quon_deprecate_commaless_var_list();
  // "$#" is the last index of an array if a name, or one of the listed bytes, follows. The name is
  // stored with "@" because it is the array that must be looked up; the "#" in pending_sigil tells
  // the two uses apart.
  if (s[1] == '#' && (Quon_lex_is_ident_start(s + 2) || (s[2] && strchr("{$:+-", s[2])))) {
    p->tokenbuf[0] = '@';
    s = Quon_scan_ident(s + 1, p->buffer_end, p->tokenbuf + 1, sizeof p->tokenbuf - 1, false);
    if (p->expecting == EXPECT_OPERATOR) Quon_no_op("Array length", s);
    if (!p->tokenbuf[1]) return S_expect(s, TK_ARRAY_LAST_INDEX, EXPECT_REF);
    p->expecting = EXPECT_OPERATOR;
    p->pending_sigil = '#';
    return S_plain(s, TK_ARRAY_LAST_INDEX);
  }
  p->tokenbuf[0] = '$';
  s = Quon_scan_ident(s, p->buffer_end, p->tokenbuf + 1, sizeof p->tokenbuf - 1, false);
  if (p->expecting == EXPECT_OPERATOR) Quon_no_op("Scalar", s);
  // No name was read, as in "$$x" or "${ ... }": what follows must yield a reference.
  if (!p->tokenbuf[1]) {
    if (s == p->buffer_end) Quon_yyerror("Final $ should be \\$ or $name");
    return S_expect(s, TK_DOLLAR, EXPECT_REF);
  }
  // The variable "$[" is replaced by a constant holding the array base in force at this point of
  // compilation, and flagged so that it can still be recognised.
  if (p->tokenbuf[1] == '[' && !p->tokenbuf[2]) {
    OP *const base = Quon_newSVOP(OP_CONST, 0, Quon_newSViv(Quon_cop_arybase(&QN_compiling)));
    base->op_private |= OPpCONST_ARYBASE;
    p->token_value.opval = base;
    return S_term(s, TK_TERM);
  }
  // The byte right after the name is saved before spaces are skipped, because the handle test
  // below needs to know whether there was a space.
  const char c = *s;
  // Inside a string, outside any bracket, a space is text: in "$x [1]" the bracket must not become
  // a subscript, so nothing is skipped.
  if (p->lexer_state == LS_NORMAL || p->bracket_depth) s = Quon_skipspace(s);
  const bool after_lop = p->last_listop && p->last_listop == p->prev_token_start;
  if ((p->expecting != EXPECT_REF || after_lop) && Quon_intuit_more(s)) {
    // The sigil in tokenbuf names the container, not the element: "$x[0]" looks up @x and "$x{a}"
    // looks up %x. pending_sigil stays "$" for the form that was written.
    if (*s == '[') {
      p->tokenbuf[0] = '@';
      if (Quon_ckwarn(WARNCAT_28)) S_warn_multidim(s);
    } else if (*s == '{') {
      p->tokenbuf[0] = '%';
      if (strcmp(p->tokenbuf + 1, "SIG") == 0 && Quon_ckwarn(WARNCAT_28)) S_warn_sig_quote(s);
    }
  }
  p->expecting = EXPECT_OPERATOR;
  // In "print $fh 'text'" a term follows the variable, so expecting an operator would make the
  // string an error. grep is left out, and so are variables inside interpolated text.
  if (p->lexer_state == LS_NORMAL && lex_isspace(c) && after_lop && p->last_listop_type != OP_GREPSTART &&
      S_term_follows_handle(s))
    p->expecting = EXPECT_TERM;
  p->pending_sigil = '$';
  return S_plain(s, TK_DOLLAR);
}

static int S_at(char *s) {
  struct parser_state *p = S_p();
  if (p->expecting == EXPECT_OPERATOR) Quon_no_op("Array", s);
  p->tokenbuf[0] = '@';
  s = Quon_scan_ident(s, p->buffer_end, p->tokenbuf + 1, sizeof p->tokenbuf - 1, false);
  if (!p->tokenbuf[1]) return S_expect(s, TK_AT, EXPECT_REF);
  if (p->lexer_state == LS_NORMAL) s = Quon_skipspace(s);
  const bool after_lop = p->last_listop && p->last_listop == p->prev_token_start;
  if ((p->expecting != EXPECT_REF || after_lop) && Quon_intuit_more(s)) {
    // "@h{...}" is a slice of a hash, so the name to look up is %h; "@a[...]" keeps its "@".
    if (*s == '{') p->tokenbuf[0] = '%';
    if ((*s == '[' || *s == '{') && Quon_ckwarn(WARNCAT_28)) {
      const char *t = s + 1;
      while (*t && (lex_isword(*t) || strchr(" \t$#+-'\"", *t))) ++t;
      if (*t == '}' || *t == ']') {
        ++t;
        p->bufptr = Quon_skipspace(p->bufptr);
        // For "@x[0]" the first length is 5; the second starts one byte later and is 4 long, which
        // drops the "@" and prints "$x[0]".
        Quon_warner(WARNCAT_28, "Scalar value %.*s better written as $%.*s", (int)(t - p->bufptr), p->bufptr,
                    (int)(t - p->bufptr - 1), p->bufptr + 1);
      }
    }
  }
  p->pending_sigil = '@';
  return S_term(s, TK_AT);
}

// ---- Operators ----

static I32 S_filetest_op(char letter) {
  switch (letter) {
    case 'r': return OP_FTEREAD;
    case 'w': return OP_FTEWRITE;
    case 'x': return OP_FTEEXEC;
    case 'o': return OP_FTEOWNED;
    case 'R': return OP_FTRREAD;
    case 'W': return OP_FTRWRITE;
    case 'X': return OP_FTREXEC;
    case 'O': return OP_FTROWNED;
    case 'e': return OP_FTIS;
    case 'z': return OP_FTZERO;
    case 's': return OP_FTSIZE;
    case 'f': return OP_FTFILE;
    case 'd': return OP_FTDIR;
    case 'l': return OP_FTLINK;
    case 'p': return OP_FTPIPE;
    case 'S': return OP_FTSOCK;
    case 'u': return OP_FTSUID;
    case 'g': return OP_FTSGID;
    case 'k': return OP_FTSVTX;
    case 'b': return OP_FTBLK;
    case 'c': return OP_FTCHR;
    case 't': return OP_FTTTY;
    case 'T': return OP_FTTEXT;
    case 'B': return OP_FTBINARY;
    case 'M': return OP_FTMTIME;
    case 'A': return OP_FTATIME;
    case 'C': return OP_FTCTIME;
    default: return 0;
  }
}

// "-X" file tests; -1 when the letter is no file test (a minus follows).
static int S_filetest(char *s) {
  struct parser_state *p = S_p();
  char *letter = s + 1;
  p->bufptr = letter;
  s = letter + 1;
  while (s < p->buffer_end && (*s == ' ' || *s == '\t')) ++s;
  // A letter before "=>" is a plain string, so "-e => 1" gives a minus and the word, with no file
  // test.
  if (s[0] == '=' && s[1] == '>') {
    s = Quon_force_word(letter, TK_BAREWORD, false, false, false);
    return S_oper(s, TK_MINUS);
  }
  p->last_unary = p->token_start;
  const I32 op_type = S_filetest_op(*letter);
  if (!op_type) {
    // bufptr was moved past the minus above and must go back on it, since the caller goes on to
    // lex the minus itself.
    p->bufptr = letter - 1;
    return -1;
  }
  // These three give file ages relative to the variable $^T, so its glob is created if the program
  // has not named it.
  if (*letter == 'M' || *letter == 'A' || *letter == 'C')
    (void)Quon_gv_fetchpvn_flags("\024", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  p->last_listop_type = (U16)op_type;
  p->token_value.ival = op_type;
  // The operand may be left out, so "-e // 1" must read "//" as defined-or; S_slash_or_question
  // tests for this expectation.
  return S_expect(s, TK_UNARY_OP, EXPECT_TERM_OR_DOR);
}

static int S_minus(char *s) {
  struct parser_state *p = S_p();
  // One letter with no word byte after it: "-e $f" is tried as a file test, "-foo" is not. This
  // comes before expecting is looked at, so it applies after a term too.
  if (s[1] && lex_isalpha(s[1]) && !lex_isword(s[2])) {
    const int tok = S_filetest(s);
    if (tok >= 0) return tok;
  }
  ++s;
  if (*s == '-') {
    ++s;
    return p->expecting == EXPECT_OPERATOR ? S_term(s, TK_POSTDEC) : S_oper(s, TK_PREDEC);
  }
  if (*s == '>') {
    s = Quon_skipspace(s + 1);
    // A method name is forced behind the arrow, and expecting is left for the end of the queue to
    // restore. After "->$" a term is wanted; in the other cases an operator is expected, which
    // makes a following "{" a subscript.
    if (Quon_lex_is_ident_start(s)) {
      s = Quon_force_word(s, TK_METHOD_NAME, false, true, false);
      return S_plain(s, TK_ARROW);
    }
    return *s == '$' ? S_oper(s, TK_ARROW) : S_term(s, TK_ARROW);
  }
  if (p->expecting == EXPECT_OPERATOR) return S_assignable(s, TK_ADDITIVE_OP, OP_SUBTRACT);
  if (lex_isspace(*s) || !lex_isspace(*p->bufptr)) Quon_check_uni();
  return S_oper(s, TK_MINUS);
}

static int S_plus(char *s) {
  struct parser_state *p = S_p();
  ++s;
  if (*s == '+') {
    ++s;
    return p->expecting == EXPECT_OPERATOR ? S_term(s, TK_POSTINC) : S_oper(s, TK_PREINC);
  }
  if (p->expecting == EXPECT_OPERATOR) return S_assignable(s, TK_ADDITIVE_OP, OP_ADD);
  if (lex_isspace(*s) || !lex_isspace(*p->bufptr)) Quon_check_uni();
  return S_oper(s, TK_PLUS);
}

static int S_star(char *s) {
  struct parser_state *p = S_p();
  if (p->expecting != EXPECT_OPERATOR) {
    s = Quon_scan_ident(s, p->buffer_end, p->tokenbuf, sizeof p->tokenbuf, true);
    // Set before the force, so that an operator is expected when the queued name has been handed
    // out.
    p->expecting = EXPECT_OPERATOR;
    Quon_force_ident(p->tokenbuf, '*');
    if (!*p->tokenbuf) return S_expect(s, TK_STAR, EXPECT_REF);
    return S_term(s, TK_STAR);
  }
  ++s;
  if (*s == '*') return S_assignable(s + 1, TK_POWER_OP, OP_POW);
  return S_assignable(s, TK_MULTIPLICATIVE_OP, OP_MULTIPLY);
}

static int S_percent(char *s) {
  struct parser_state *p = S_p();
  if (p->expecting == EXPECT_OPERATOR) return S_assignable(s + 1, TK_MULTIPLICATIVE_OP, OP_MODULO);
  p->tokenbuf[0] = '%';
  s = Quon_scan_ident(s, p->buffer_end, p->tokenbuf + 1, sizeof p->tokenbuf - 1, false);
  if (!p->tokenbuf[1]) return S_expect(s, TK_PERCENT, EXPECT_REF);
  p->pending_sigil = '%';
  return S_term(s, TK_PERCENT);
}

static int S_ampersand(char *s) {
  struct parser_state *p = S_p();
  if (s[1] == '&') {
    p->expecting = EXPECT_TERM;
    p->bufptr = s + 2;
    return Quon_ao(TK_AND);
  }
  if (p->expecting == EXPECT_OPERATOR) {
    // An "&name" at the start of a line where an operator is due often means a missing semicolon
    // on the line above. The line number is lowered for the warning alone and then put back.
    if (p->bufptr == p->line_start && Quon_ckwarn(WARNCAT_38) && Quon_lex_is_ident_start(s + 1)) {
      if (QN_curcop) --QN_curcop->cop_line;
      Quon_warner(WARNCAT_38, "%s", QN_warn_nosemi);
      if (QN_curcop) ++QN_curcop->cop_line;
    }
    return S_assignable(s + 1, TK_BIT_AND_OP, OP_BIT_AND);
  }
  s = Quon_scan_ident(s, p->buffer_end, p->tokenbuf, sizeof p->tokenbuf, true);
  if (!*p->tokenbuf) return S_expect(s, TK_AMPERSAND, EXPECT_REF);
  p->expecting = EXPECT_OPERATOR;
  Quon_force_ident(p->tokenbuf, '&');
  // Set after Quon_force_ident, which may use token_value itself; the flag marks the call as
  // written with "&".
  p->token_value.ival = OPpENTERSUB_AMPER << 8;
  return S_term(s, TK_AMPERSAND);
}

static int S_equals(char *s) {
  struct parser_state *p = S_p();
  const char next = s[1];
  if (next == '=') return S_valued_oper(s + 2, TK_EQUALITY_OP, OP_EQ);
  if (next == '>') return S_oper(s + 2, TK_COMMA);
  if (next == '~') return S_valued_oper(s + 2, TK_MATCH_OP, OP_MATCH);
  if (next && lex_isspace(s[2]) && strchr("+-*/%.^&|<", next) && Quon_ckwarn(WARNCAT_28))
    Quon_warner(WARNCAT_28, "Reversed %c= operator", (int)next);
  // A "=" and a letter at the start of a line, where a statement may begin, opens documentation.
  // LEX_RETRY means it was passed over and lexing goes on at the updated s.
  if (p->expecting == EXPECT_STATEMENT && lex_isalpha(next) && (s == p->line_start || s[-1] == '\n')) {
    const int tok = Quon_lex_pod(&s);
    return tok == LEX_RETRY ? Quon_yylex_retry(s) : tok;
  }
  // The "=" that ends a format's header line acts as its opening brace: with EXPECT_BLOCK set,
  // S_lbrace steps over it and pushes a bracket. S_line_end then compares that depth with
  // format_depth to start the picture lines.
  if (p->bracket_depth < p->format_depth) {
    const char *t = s + 1;
    while (*t == ' ' || *t == '\t' || *t == '\r') ++t;
    if (*t == '\n' || *t == '#') {
      p->expecting = EXPECT_BLOCK;
      return S_lbrace(s);
    }
  }
  return S_valued_oper(s + 1, TK_ASSIGN_OP, 0);
}

static bool S_pattern_follows(const char *t) {
  if (*t == '/' || *t == '?') return true;
  if ((*t == 'm' || *t == 's' || *t == 'y') && !lex_isword(t[1])) return true;
  return t[0] == 't' && t[1] == 'r' && !lex_isword(t[2]);
}

static int S_bang(char *s) {
  struct parser_state *p = S_p();
  if (s[1] == '=') {
    if (s[2] == '~' && Quon_ckwarn(WARNCAT_28)) {
      const char *t = s + 3;
      while (t < p->buffer_end && lex_isspace(*t)) ++t;
      if (S_pattern_follows(t)) Quon_warner(WARNCAT_28, "!=~ should be !~");
    }
    return S_valued_oper(s + 2, TK_EQUALITY_OP, OP_NE);
  }
  if (s[1] == '~') return S_valued_oper(s + 2, TK_MATCH_OP, OP_NOT);
  return S_oper(s + 1, TK_BANG);
}

static int S_less(char *s) {
  struct parser_state *p = S_p();
  if (p->expecting != EXPECT_OPERATOR) {
    // Without a ">" in the rest of the buffer this can hardly be a readline, so a preceding unary
    // operator is checked for ambiguity first.
    if (s[1] != '<' && !memchr(s, '>', (size_t)(p->buffer_end - s))) Quon_check_uni();
    s = s[1] == '<' ? Quon_scan_heredoc(s) : Quon_scan_inputsymbol(s);
    return S_sublex_term(s);
  }
  if (s[1] == '<') return S_assignable(s + 2, TK_SHIFT_OP, OP_LEFT_SHIFT);
  if (s[1] == '=') {
    // The longest operator is tried first; testing "<=" alone would split "<=>" in two.
    if (s[2] == '>') return S_valued_oper(s + 3, TK_EQUALITY_OP, OP_NCMP);
    return S_valued_oper(s + 2, TK_RELATIONAL_OP, OP_LE);
  }
  return S_valued_oper(s + 1, TK_RELATIONAL_OP, OP_LT);
}

static int S_greater(char *s) {
  if (s[1] == '>') return S_assignable(s + 2, TK_SHIFT_OP, OP_RIGHT_SHIFT);
  if (s[1] == '=') return S_valued_oper(s + 2, TK_RELATIONAL_OP, OP_GE);
  return S_valued_oper(s + 1, TK_RELATIONAL_OP, OP_GT);
}

static int S_slash_or_question(char *s) {
  struct parser_state *p = S_p();
  // After an operator whose operand is optional, "//" is defined-or and not an empty pattern. A
  // single "/" there still starts a pattern.
  if (*s == '/' && p->expecting == EXPECT_TERM_OR_DOR && s[1] == '/') return S_assignable(s + 2, TK_DEFINED_OR, 0);
  if (p->expecting == EXPECT_OPERATOR) {
    if (*s == '?') return S_oper(s + 1, TK_QUESTION);
    if (s[1] == '/') return S_assignable(s + 2, TK_DEFINED_OR, 0);
    return S_assignable(s + 1, TK_MULTIPLICATIVE_OP, OP_DIVIDE);
  }
  // "study /pat/" is not ambiguous.
  const char *u = p->last_unary;
  if (u && p->prev_token_start == u &&
      (*u != 's' || s - u < 5 || memcmp(u, "study", 5) != 0 || lex_isword(u[5])))
    Quon_check_uni();
  s = Quon_scan_pat(s, OP_MATCH);
  return S_sublex_term(s);
}

static int S_dot(char *s) {
  struct parser_state *p = S_p();
  const bool line_end = s[1] == '\n' || (s[1] == '\r' && s[2] == '\n');
  // A dot alone on its line at the format's own level ends the format. format_depth is cleared
  // before S_rbrace, which then closes it like any block.
  if (p->format_depth && p->bracket_depth == p->format_depth && line_end &&
      (s == p->line_start || s[-1] == '\n')) {
    p->format_depth = 0;
    p->expecting = EXPECT_STATEMENT;
    return S_rbrace(s);
  }
  if (p->expecting == EXPECT_STATEMENT && s[1] == '.' && s[2] == '.') return S_oper(s + 3, TK_ELLIPSIS);
  // With a term expected, a digit after the dot makes it a number, so ".5" is one; after a term,
  // "$x .5" is a concatenation with 5.
  if (p->expecting == EXPECT_OPERATOR || !lex_isdigit(s[1])) {
    if (s[1] == '.') {
      if (s[2] == '.') return S_valued_oper(s + 3, TK_RANGE, OPf_SPECIAL);
      return S_valued_oper(s + 2, TK_RANGE, 0);
    }
    return S_assignable(s + 1, TK_ADDITIVE_OP, OP_CONCAT);
  }
  return -1;  // a number such as .5
}

static int S_number(char *s) {
  struct parser_state *p = S_p();
  s = Quon_scan_num(s, &p->token_value);
  if (p->expecting == EXPECT_OPERATOR) Quon_no_op("Number", s);
  return S_term(s, TK_TERM);
}

// Drops the text a deprecated comma-less list scanned twice would leak.
static int S_commaless_string(void) {
  struct parser_state *p = S_p();
  SvREFCNT_dec(p->stuffed);
  p->stuffed = nullptr;
  return Quon_deprecate_commaless_var_list();
}

static int S_quote(char *s) {
  struct parser_state *p = S_p();
  const char q = *s;
  s = Quon_scan_str(s, false, false);
  if (p->expecting == EXPECT_OPERATOR) {
    if (q != '`' && p->format_depth && p->bracket_depth == p->format_depth) return S_commaless_string();
    Quon_no_op(q == '`' ? "Backticks" : "String", s);
  }
  if (!s) Quon_missingterm(nullptr);
  if (q == '`') {
    Quon_readpipe_override();
    return S_sublex_term(s);
  }
  p->token_value.ival = OP_CONST;
  // A double-quoted string with nothing to interpret stays a constant: "abc" keeps OP_CONST, while
  // "a$b", "a\n" or a byte of 0x80 and up makes it OP_STRINGIFY. One such byte is enough, so the
  // scan stops there.
  if (q == '"') {
    STRLEN len;
    const char *d = SvPV_const(p->stuffed, len);
    for (; len; --len, ++d)
      if (*d == '$' || *d == '@' || *d == '\\' || (U8)*d >= 0x80) {
        p->token_value.ival = OP_STRINGIFY;
        break;
      }
  }
  return S_sublex_term(s);
}

static int S_backslash(char *s) {
  struct parser_state *p = S_p();
  ++s;
  if (p->construct && lex_isdigit(*s))
    Quon_ck_warner(WARNCAT_28, "Can't use \\%c to mean $%c in expression", *s, *s);
  if (p->expecting == EXPECT_OPERATOR) Quon_no_op("Backslash", s);
  return S_oper(s, TK_REFERENCE);
}

static int S_rbracket(char *s) {
  struct parser_state *p = S_p();
  ++s;
  if (p->bracket_depth <= 0)
    Quon_yyerror("Unmatched right square bracket");
  else
    --p->bracket_depth;
  if (p->lexer_state == LS_CODE_PART && p->bracket_depth == 0) {
    if (s[0] == '-' && s[1] == '>')
      p->lexer_state = LS_INTERP_END_MAYBE;
    else if (*s != '[' && *s != '{')
      p->lexer_state = LS_INTERP_END;
  }
  return S_term(s, TK_RBRACKET);
}

static int S_lparen(char *s) {
  struct parser_state *p = S_p();
  if ((p->last_listop && p->last_listop == p->prev_token_start) ||
      (p->last_unary && p->last_unary == p->prev_token_start))
    p->token_start = p->prev_token_start;  // print(STDOUT ...) still sees its handle
  else
    p->expecting = EXPECT_TERM;
  s = Quon_skipspace(s + 1);
  return S_plain(s, TK_LPAREN);
}

static int S_rparen(char *s) {
  s = Quon_skipspace(s + 1);
  // A brace after ")" opens a block, as in "if (...) {"; otherwise it would be read as a
  // subscript.
  if (*s == '{') return S_expect(s, TK_RPAREN, EXPECT_BLOCK);
  return S_term(s, TK_RPAREN);
}

// ---- Unrecognized bytes ----

[[noreturn]] static void S_unrecognized(char *s) {
  struct parser_state *p = S_p();
  const bool utf8 = Quon_lex_bufutf8();
  const char *from = s;
  // Steps back over at most ten characters, not bytes: in UTF-8 text the continuation bytes
  // (10xxxxxx) are passed over, so the excerpt does not begin in the middle of a character. The
  // column counts characters from 1 in the same way, so a bad byte after three characters is at
  // column 4.
  for (int n = 0; n < 10 && from > p->line_start; ++n) {
    --from;
    while (utf8 && from > p->line_start && ((U8)*from & 0xC0) == 0x80) --from;
  }
  int column = 1;
  for (const char *c = p->line_start; c < s; ++c)
    if (!utf8 || ((U8)*c & 0xC0) != 0x80) ++column;
  const std::string before(from, (size_t)(s - from));
  Quon_croak("Unrecognized character \\x%02X; marked by <-- HERE after %s<-- HERE near column %d", (unsigned)(U8)*s,
             before.c_str(), column);
}

// ---- Comments and line ends ----

// -1: retry at *sp; else the token.
static int S_line_end(char **sp) {
  struct parser_state *p = S_p();
  char *s = *sp;
  const bool string_eval = QN_in_eval && !p->source_handle;
  // *sp stays where it is, now on the NUL just written, so the retry loop goes directly to
  // S_buffer_end. Text held whole in memory, as in a string eval, cannot be cut like this because
  // later lines follow in the same buffer.
  if (p->lexer_state == LS_NORMAL && !string_eval) {
    // The rest of the line is a comment: the next line is read at the NUL.
    *s = '\0';
    p->buffer_end = s;
    SvCUR_set(p->linestr, (STRLEN)(s - SvPVX(p->linestr)));
    return -1;
  }
  if (*s == '#' && s == p->line_start && string_eval) {
    // A line directive at the start of an eval's text.
    if (QN_curcop) --QN_curcop->cop_line;
    Quon_incline(s);
  }
  char *d = s;
  while (d < p->buffer_end && *d != '\n') ++d;
  if (d < p->buffer_end)
    ++d;
  else if (d > p->buffer_end)
    Quon_croak("panic: input overflow");
  s = d;
  Quon_incline(s);
  *sp = s;
  // Within a format the next line is a picture line and not code, so the lexer switches state
  // before any of it is read.
  if (p->format_depth && p->bracket_depth <= p->format_depth) {
    p->bufptr = s;
    p->lexer_state = LS_FORMAT_LINE;
    return Quon_yylex();
  }
  return -1;
}

// The NUL at or before the end of the buffer.
static int S_buffer_end(char **sp) {
  struct parser_state *p = S_p();
  char *s = *sp;
  if (!p->source_handle) {
    p->last_unary = p->last_listop = nullptr;
    if (p->bracket_depth)
      Quon_yyerror(p->format_depth ? "Format not terminated" : "Missing right curly or square bracket");
    // bufptr stays on the NUL, so a further call in this state meets it again and returns TK_EOF
    // once more.
    return S_plain(s, TK_EOF);
  }
  if (s < p->buffer_end) {
    *sp = s + 1;  // a NUL inside the text is ignored
    return -1;
  }
  return Quon_lex_buffer_end(sp, false);
}

// ---- Ordinary text ----

static int S_byte(char **sp) {
  struct parser_state *p = S_p();
  char *s = *sp;
  switch ((U8)*s) {
    case 0: return S_buffer_end(sp);
    case 4:
    case 26: return Quon_lex_end_of_text(sp, nullptr);
    case '\t':
    case '\v':
    case '\f':
    case '\r':
    case ' ': *sp = s + 1; return -1;
    case '\n':
    case '#': return S_line_end(sp);
    case '-': return S_minus(s);
    case '+': return S_plus(s);
    case '*': return S_star(s);
    case '%': return S_percent(s);
    case '^': return S_assignable(s + 1, TK_BIT_OR_OP, OP_BIT_XOR);
    case '[': S_push_bracket(EXPECT_OPERATOR); return S_oper(s + 1, TK_LBRACKET);
    case '~':
      // "~~" is a smart match just where an operator can stand; with a term expected it is two
      // complements, as in "~~$x", and they are returned one at a time.
      if (s[1] == '~' && (p->expecting == EXPECT_OPERATOR || p->expecting == EXPECT_TERM_OR_DOR))
        return S_valued_oper(s + 2, TK_EQUALITY_OP, OP_SMARTMATCH);
      return S_oper(s + 1, TK_TILDE);
    case ',': return S_oper(s + 1, TK_COMMA);
    case ':':
      if (s[1] == ':') return Quon_yylex_word(s);
      return Quon_yylex_attrs(s + 1);
    case '(': return S_lparen(s);
    case ';': S_lower_line(); return S_oper(s + 1, TK_SEMICOLON);
    case ')': return S_rparen(s);
    case ']': return S_rbracket(s);
    case '{': return S_lbrace(s);
    case '}': return S_rbrace(s);
    case '&': return S_ampersand(s);
    case '|':
      if (s[1] == '|') {
        p->expecting = EXPECT_TERM;
        p->bufptr = s + 2;
        return Quon_ao(TK_OR);
      }
      return S_assignable(s + 1, TK_BIT_OR_OP, OP_BIT_OR);
    case '=': return S_equals(s);
    case '!': return S_bang(s);
    case '<': return S_less(s);
    case '>': return S_greater(s);
    case '$': return S_dollar(s);
    case '@': return S_at(s);
    case '/':
    case '?': return S_slash_or_question(s);
    case '.': {
      const int tok = S_dot(s);
      return tok >= 0 ? tok : S_number(s);
    }
    case '\'':
    case '"':
    case '`': return S_quote(s);
    case '\\': return S_backslash(s);
    case 'v':
      // A "v" and digits may be a version string or a name. "v1.2" is a number at once. "v65"
      // alone is one if a term may start here, no letter follows and no sub has that name;
      // otherwise it goes on as a word.
      if (lex_isdigit(s[1]) && p->expecting != EXPECT_OPERATOR) {
        char *start = s + 2;
        while (lex_isdigit(*start) || *start == '_') ++start;
        if (*start == '.' && lex_isdigit(start[1])) return S_number(s);
        const U8 e = p->expecting;
        if (!lex_isalpha(*start) &&
            (e == EXPECT_TERM || e == EXPECT_REF || e == EXPECT_STATEMENT || e == EXPECT_TERM_OR_DOR)) {
          GV *gv = Quon_gv_fetchpvn_flags(s, (STRLEN)(start - s), 0, SVt_PVCV);
          if (!gv || !GvGP(gv) || !GvCV(gv)) return S_number(s);
        }
      }
      return Quon_yylex_word(s);
    case 'x':
      // "$s x3" has no space after the operator: just the "x" is consumed and the 3 is lexed as
      // the next token. Without this test "x3" would be read as a name.
      if (lex_isdigit(s[1]) && p->expecting == EXPECT_OPERATOR)
        return S_assignable(s + 1, TK_MULTIPLICATIVE_OP, OP_REPEAT);
      return Quon_yylex_word(s);
    default:
      if (lex_isdigit(*s)) return S_number(s);
      if (Quon_lex_is_ident_start(s)) return Quon_yylex_word(s);
      S_unrecognized(s);
  }
}

extern "C" int Quon_yylex_retry(char *s) {
  for (;;) {
    // Each -1 has moved s or changed the buffer under it, which is what lets the loop end. s is
    // passed by address for that reason.
    const int tok = S_byte(&s);
    if (tok != -1) return tok;
  }
}

static int S_ordinary(void) {
  struct parser_state *p = S_p();
  // Shifts the start of the last token back one place before the new one is recorded. The tests of
  // prev_token_start against last_listop and last_unary depend on this running once per token of
  // ordinary text, not once per retry.
  p->prev_token_start = p->token_start;
  p->token_start = p->bufptr;
  return Quon_yylex_retry(p->bufptr);
}

extern "C" int Quon_yylex(void) {
  struct parser_state *p = S_p();
  // Comes before the state is looked at: the name of the variable just returned is still in
  // tokenbuf, and lexing anything else first would overwrite it.
  if (p->pending_sigil) return Quon_pending_ident();
  switch (p->lexer_state) {
    case LS_QUEUED: return S_queued();
    case LS_CASE_MODS: return S_casemod();
    case LS_ENTER_CONSTRUCT: return Quon_sublex_push();
    case LS_INTERP_START: return S_interp_start();
    case LS_INTERP_END_MAYBE:
      if (Quon_intuit_more(p->bufptr)) {
        p->lexer_state = LS_CODE_PART;  // a subscript continues the variable
        break;
      }
      [[fallthrough]];
    case LS_INTERP_END: {
      // When S_interp_end has no token to give, control falls into the constant text that follows
      // the variable.
      const int tok = S_interp_end();
      if (tok >= 0) return tok;
      [[fallthrough]];
    }
    case LS_STRING_PART: return S_interp_concat();
    case LS_FORMAT_LINE: return S_formline();
    default: break;
  }
  return S_ordinary();
}
