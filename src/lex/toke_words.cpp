// Words in the token loop: the keyword plugin, strings before "=>",
// labels, overrides of built-ins, the token of every keyword, sub and
// format declarations, attribute lists, and barewords (sub calls, method
// calls, constants, filehandles and plain strings).
#include <string>

#include "lex/toke_loop.h"

// Turns one word of the source into a parser token. Quon_yylex_word reads the word and tries, in
// order, a qualified name, a string before "=>", the keyword plugin, a label, an override and the
// keyword's own rule; a word that none of them claims goes to S_bareword. Quon_yylex_attrs does
// the same job for a colon that may open an attribute list. Results travel through the shared
// parser state: token_value holds the token's value, bufptr the place where lexing goes on,
// expecting what may come next. Tokens that must follow are queued, and the one queued last is
// delivered first. Skipping space can read further lines and move the line buffer, so positions
// kept across it are offsets or are fetched again.
static inline struct parser_state *S_p(void) { return QN_parser; }

// What one word's rules know about it.
struct word_state {
  // Length of the word in tokenbuf; S_core replaces it with the length of the word after "CORE::".
  STRLEN len = 0;
  // Zero for an ordinary word. S_bareword does not guess at a method call when it is set, and S_do
  // and S_require turn it into their token's value and clear it.
  I32 orig_keyword = 0;  // the keyword an override or CORE:: replaced
  GV *gv = nullptr;      // a same-named sub's glob found by the override check
  bool global = false;   // the override comes from CORE::GLOBAL::
};

// ---- The returns (as in the byte dispatch) ----

static int S_plain(char *s, int tok) {
  // Leaves expecting as it is, so a caller whose token changes it must have set it already.
  S_p()->bufptr = s;
  return tok;
}

static int S_expect(char *s, int tok, U8 kind) {
  S_p()->expecting = kind;
  return S_plain(s, tok);
}

static int S_oper(char *s, int tok) { return S_expect(s, tok, EXPECT_TERM); }

static void S_lower_line(void) {
  struct parser_state *p = S_p();
  const U32 line = QN_curcop ? (U32)CopLINE(QN_curcop) : 0;
  if ((U32)p->statement_line > line) p->statement_line = (I32)line;
}

// Ends a complete operand: its line counts for the statement and an operator has to follow.
static int S_term(char *s, int tok) {
  S_lower_line();
  return S_expect(s, tok, EXPECT_OPERATOR);
}

static int S_valued(char *s, int tok, IV value, U8 kind) {
  S_p()->token_value.ival = value;
  return S_expect(s, tok, kind);
}

// For a quoted construct that a scanner has just left in the parser state. Quon_sublex_start takes
// no arguments, so expecting and bufptr must be in place before the call; its result is the token.
static int S_sublex_term(char *s) {
  S_lower_line();
  S_p()->expecting = EXPECT_OPERATOR;
  S_p()->bufptr = s;
  return Quon_sublex_start();
}

// Whether "(" follows s, perhaps on a later line. Reading that line may
// move the line buffer, and the line end before it must not be lexed again
// (that would drop the line read): s moves to where the look-ahead leaves
// the lexer, in the buffer as it is now.
static bool S_paren_follows(char *&s) {
  if (*s == '(') return true;
  struct parser_state *p = S_p();
  // The look-ahead starts from bufptr as well as s, which is why the new position can be read back
  // from bufptr two lines below.
  p->bufptr = s;
  // Only the character found is used. The pointer itself is dropped, since going on from there
  // would skip the line end that still has to be lexed.
  const bool paren = *Quon_skipspace(s) == '(';
  s = p->bufptr;
  return paren;
}

static int S_unary(char *s, I32 op_type, U8 kind) {
  struct parser_state *p = S_p();
  p->token_value.ival = op_type;
  p->expecting = kind;
  // S_paren_follows returns at once when "(" stands right at s and does not touch bufptr then, so
  // it has to be set here.
  p->bufptr = s;
  // S_bareword compares the previous token's start with this to see that a word is the operator's
  // first operand.
  p->last_unary = p->token_start;
  p->last_listop_type = (U16)op_type;
  return S_paren_follows(s) ? TK_FUNC_UNARY_PAREN : TK_UNARY_OP;
}



static U32 S_line(void) { return QN_curcop ? (U32)CopLINE(QN_curcop) : 0; }

// Stays inside the current buffer, unlike Quon_skipspace, so pointers into the line remain good.
// The result may be buffer_end.
static char *S_skip_white(char *s) {
  while (s < S_p()->buffer_end && lex_isspace(*s)) ++s;
  return s;
}

// Asks the hints stored with the current statement, not the QN_hints being compiled.
static bool S_stmt_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES); }

// Marks a word as UTF-8 only if the source or the utf8 hint says so, "use bytes" is off and the
// bytes are well formed; otherwise it stays a byte string.
static void S_maybe_utf8(SV *sv) {
  if (S_stmt_bytes() || !(Quon_lex_bufutf8() || (QN_hints & HINTBIT_UTF8))) return;
  STRLEN len;
  const char *pv = SvPV_const(sv, len);
  if (Quon_is_utf8_string((const U8 *)pv, len)) SvUTF8_on(sv);
}

static OP *S_bare_const(SV *sv) {
  OP *o = Quon_newSVOP(OP_CONST, 0, sv);
  o->op_private = OPpCONST_BARE;
  return o;
}

// QN_subname is created at first use and then overwritten by each declaration. Messages about
// prototypes and declarations print it.
static void S_set_subname(const char *text, STRLEN len) {
  if (!QN_subname) QN_subname = Quon_newSV(0);
  Quon_sv_setpvn(QN_subname, text, len);
}

static void S_anon_subname(void) {
  if (QN_curstash)
    S_set_subname(STR_WITH_LEN("__ANON__"));
  else
    S_set_subname(STR_WITH_LEN("__ANON__::__ANON__"));
}

// ---- Sub and format declarations ----

// Drops the white space of a prototype and warns about its oddities.
static void S_tidy_prototype(SV *proto, bool warn) {
  char *const start = SvPVX(proto);
  const char *const end = start + SvCUR(proto);
  // The text is compacted in place: d never gets ahead of s, so nothing is overwritten before it
  // is read. "$ $ ; @" becomes "$$;@".
  char *d = start;
  bool bad = false, after_greedy = false, in_brackets = false, after_slash = false;
  bool underscore = false, seen_underscore = false, greedy_seen = false;
  char greedy = 0;
  for (const char *s = start; s < end; ++s) {
    if (lex_isspace(*s)) continue;
    const char c = *s;
    if (warn) {
      // Tested before the current character is looked at, so a greedy character does not count as
      // following itself: "$@" is fine, while "@$" sets after_greedy at the "$".
      if (greedy_seen) after_greedy = true;
      // strchr also finds the terminating NUL of its string, so a zero byte needs a test of its
      // own to count as illegal.
      if (!c || !strchr("$@%*;[]&\\_", c)) {
        bad = true;
      } else if (underscore) {
        // Only ";" may come straight after "_": "_;$" passes and "_$" is reported.
        if (c != ';') bad = true;
        underscore = false;
      }
      if (c == '[') {
        in_brackets = true;
      } else if (c == ']') {
        in_brackets = false;
      } else if ((c == '@' || c == '%') && !after_slash && !in_brackets) {
        // Keeps the first greedy character, which is the one the warning names.
        if (!greedy_seen) greedy = c;
        greedy_seen = true;
      } else if (c == '_') {
        underscore = seen_underscore = true;
      }
      // Applies to the next character that is not white space: in "\@" the "@" takes one array and
      // is not greedy.
      after_slash = c == '\\';
    }
    *d++ = c;
  }
  *d = '\0';
  // Set before the warnings, so they show the prototype without its white space.
  SvCUR_set(proto, (STRLEN)(d - start));
  if (!warn) return;
  if (after_greedy)
    Quon_warner(WARNCAT_47, "Prototype after '%c' for %-p : %s", greedy, (void *)QN_subname, SvPVX(proto));
  if (bad)
    Quon_warner(WARNCAT_47, "Illegal character %sin prototype for %-p : %s", seen_underscore ? "after '_' " : "",
                (void *)QN_subname, SvPVX(proto));
}

// The declared name goes to the parser as a bareword. It is queued from
// the copy taken when it was read: a prototype or attribute list that runs
// over several lines replaces the text it stood in.
static void S_queue_sub_name(const char *name, STRLEN len) {
  // tokenbuf must have room for len bytes and the closing NUL.
  struct parser_state *p = S_p();
  memcpy(p->tokenbuf, name, len);
  p->tokenbuf[len] = '\0';
  OP *o = Quon_newSVOP(OP_CONST, 0, Quon_newSV_maybe_utf8(name, len));
  o->op_private |= OPpCONST_BARE;
  Quon_force_next_op(o, TK_BAREWORD);
}

// Reads the head of a sub, format, special block or "my sub"; key tells which. The name and
// prototype are queued and the token for the declaration itself is returned, so the parser sees
// declaration, name, prototype.
static int S_sub_decl(char *s, I32 key) {
  struct parser_state *p = S_p();
  s = Quon_skipspace(s);
  // Besides a letter or "_", a name may begin with either package separator, "'" or "::".
  const bool named = Quon_lex_is_ident_start(s) || *s == '\'' || (s[0] == ':' && s[1] == ':');
  U8 attrkind;
  char name[256];
  STRLEN len = 0;
  if (named) {
    p->expecting = EXPECT_BLOCK;
    attrkind = EXPECT_ATTR_BLOCK;
    s = Quon_scan_word(s, name, sizeof name, true, &len);
    // A name with a colon in it is taken as complete. Any other gets the current package in front:
    // "foo" in package Bar becomes "Bar::foo".
    if (memchr(name, ':', len)) {
      S_set_subname(name, len);
    } else {
      STRLEN plen = 0;
      const char *pkg = QN_curstname ? SvPV_const(QN_curstname, plen) : "";
      std::string full(pkg, plen);
      full.append("::").append(name, len);
      S_set_subname(full.data(), full.size());
    }
    s = Quon_skipspace(s);
  } else {
    if (key == KEY_my) Quon_croak("Missing name in \"my sub\"");
    p->expecting = EXPECT_TERM_BLOCK;
    attrkind = EXPECT_ATTR_TERM;
    // A provisional name for the prototype warnings; S_anon_subname replaces it once the head has
    // been read.
    S_set_subname(STR_WITH_LEN("?"));
  }
  if (key == KEY_format) {
    // A "=" here opens the format's body. A format has no prototype or attributes, so this branch
    // returns before they are looked for.
    if (*s == '=') p->format_depth = p->bracket_depth + 1;
    if (named) S_queue_sub_name(name, len);
    return S_oper(s, TK_FORMAT);
  }
  SV *proto = nullptr;
  if (*s == '(') {
    const bool warn = Quon_ckwarn(WARNCAT_47);
    s = Quon_scan_str(s, false, false);
    if (!s) Quon_croak("Prototype not terminated");
    // Quon_scan_str leaves the text in stuffed. Clearing that field makes proto the only holder,
    // and it must be queued or released from here on.
    proto = p->stuffed;
    p->stuffed = nullptr;
    S_tidy_prototype(proto, warn);
    s = Quon_skipspace(s);
  }
  if (*s == ':' && s[1] != ':') {
    // Tells Quon_yylex_attrs that the coming colon opens an attribute list and what follows it.
    // Without a colon, expecting keeps the block kind set above.
    p->expecting = attrkind;
  } else if (*s != '{' && key == KEY_sub) {
    // A named sub may end here with ";" or "}", as in the forward declaration "sub foo;". An
    // anonymous one needs a body or attributes.
    if (!named || (*s != ';' && *s != '}')) {
      // Released first because Quon_croak does not come back.
      if (proto) SvREFCNT_dec(proto);
      if (!named) Quon_croak("Illegal declaration of anonymous subroutine");
      Quon_croak("Illegal declaration of subroutine %-p", (void *)QN_subname);
    }
  }
  // Queued before the name, since the later entry is delivered first: the parser gets the name and
  // then the prototype.
  if (proto) Quon_force_next_op(Quon_newSVOP(OP_CONST, 0, proto), TK_TERM);
  if (!named) {
    S_anon_subname();
    return S_plain(s, TK_ANON_SUB);
  }
  S_queue_sub_name(name, len);
  return S_plain(s, key == KEY_my ? TK_MY_SUB : TK_SUB);
}

// ---- Attribute lists ----

static bool S_ends_attrs(const char *word, STRLEN len) {
  // Statement modifiers and low operators that can stand after a declaration, so a word from this
  // list ends the attributes instead of being one.
  static const char *const words[] = {"and", "for", "foreach", "if", "or", "unless", "until", "while"};
  if (!lex_islower(word[0])) return false;
  for (const char *w : words)
    if (strlen(w) == len && memcmp(w, word, len) == 0) return true;
  return false;
}

// An attribute without argument: the four handled at once return true.
static bool S_builtin_attr(const char *word, STRLEN len) {
  struct parser_state *p = S_p();
  // The names handled here all have six letters, so one length test rejects the rest.
  if (len != 6) return false;
  if (memcmp(word, "unique", 6) == 0) {
    // Comes before the test of declaring below because this attribute belongs to variables, the
    // other three to subs.
    if (p->declaring != KEY_our) Quon_croak("The 'unique' attribute may only be applied to 'our' variables");
    Quon_ck_warner_d(WARNCAT_02, "Use of :unique is deprecated");
    return true;
  }
  // While variables are being declared the sub attributes have no special meaning; they go into
  // the list like any other name.
  if (p->declaring) return false;
  if (memcmp(word, "lvalue", 6) == 0) {
    // Takes effect at once as a flag on the sub being compiled, so nothing is queued for it.
    if (QN_compcv) CvFLAGS(QN_compcv) |= CVf_LVALUE;
    return true;
  }
  if (memcmp(word, "locked", 6) == 0) {
    Quon_ck_warner_d(WARNCAT_02, "Use of :locked is deprecated");
    return true;
  }
  if (memcmp(word, "method", 6) == 0) {
    if (QN_compcv) CvFLAGS(QN_compcv) |= CVf_METHOD;
    return true;
  }
  return false;
}

// The ordinary colon, as in "? :", after which a term is expected.
static int S_colon(char *s) {
  S_p()->token_value.ival = 0;
  return S_oper(s, TK_COLON);
}

extern "C" int Quon_yylex_attrs(char *s) {
  struct parser_state *p = S_p();
  // An offset: looking for attributes may read further lines, which can
  // move the buffer.
  const STRLEN after_colon = (STRLEN)(s - SvPVX(p->linestr));
  switch (p->expecting) {
    case EXPECT_OPERATOR:
      // After an operand, a colon can open attributes only in a variable declaration and in plain
      // code. In "$a ? $b : $c" nothing is being declared, so it is an ordinary colon.
      if (!p->declaring || p->lexer_state != LS_NORMAL) return S_colon(s);
      p->bufptr = s;
      if (*s == '=') Quon_ck_warner_d(WARNCAT_02, "Use of := for an empty attribute list is deprecated");
      break;
    // The two attribute states hold for one colon only. They change back to the block kind that
    // S_sub_decl would have set without attributes.
    case EXPECT_ATTR_BLOCK: p->expecting = EXPECT_BLOCK; break;
    case EXPECT_ATTR_TERM: p->expecting = EXPECT_TERM_BLOCK; break;
    default: return S_colon(s);
  }
  OP *attrs = nullptr;
  // Stays true unless a word such as "if" ended the list; then the text after it needs no check.
  bool checked_end = true;
  s = Quon_skipspace(s);
  while (Quon_lex_is_ident_start(s)) {
    STRLEN len;
    char *d = Quon_scan_word(s, p->tokenbuf, sizeof p->tokenbuf, false, &len);
    if (S_ends_attrs(p->tokenbuf, len)) {
      checked_end = false;
      break;
    }
    SV *attr;
    // The argument must touch the name, since no space has been skipped yet.
    if (*d == '(') {
      // Backslashes and delimiters are kept, so the attribute's value is its source text:
      // "Foo(a,b)" is passed on whole.
      char *after = Quon_scan_str(d, true, true);
      if (!after) {
        // The search used up the text: d no longer points into it.
        p->bufptr = p->buffer_end;
        Quon_yyerror("Unterminated attribute parameter in attribute list");
        // The list belongs to this function until it is queued, so the error exits free it.
        if (attrs) Quon_op_free(attrs);
        return TK_EOF;
      }
      attr = Quon_newSVpvn(p->tokenbuf, len);
      Quon_sv_catsv_flags(attr, p->stuffed, 0);
      SvREFCNT_dec(p->stuffed);
      p->stuffed = nullptr;
      d = after;
      attrs = Quon_append_elem(OP_LIST, attrs, Quon_newSVOP(OP_CONST, 0, attr));
    } else if (!S_builtin_attr(p->tokenbuf, len)) {
      attrs = Quon_append_elem(OP_LIST, attrs, Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(p->tokenbuf, len)));
    }
    s = Quon_skipspace(d);
    // Attributes are separated by a colon or by white space. If s has not moved past d there was
    // neither, and the list is over: in ":lvalue{" both stand at the "{".
    if (*s == ':' && s[1] != ':')
      s = Quon_skipspace(s + 1);
    else if (s == d)
      break;
  }
  if (checked_end) {
    // True only for variable declarations, because the sub states were changed to block kinds
    // above.
    const bool oper = p->expecting == EXPECT_OPERATOR;
    // A list may end at ";" or "}". A variable's may also end at "=" or ")", a sub's at "{".
    const bool ends = *s == ';' || *s == '}' || (oper ? (*s == '=' || *s == ')') : *s == '{');
    if (!ends) {
      // No attribute was found after all, as in "$c ? my $x : $y" where "$" follows the colon.
      // Lexing resumes just after the colon, through the offset because the buffer may have moved.
      if (oper && !attrs) return S_colon(Quon_lex_resume_at(after_colon));
      p->bufptr = s;
      if (*s) {
        // Picks the quote that differs from the character shown: a comma is printed as ',' and a
        // single quote as "'".
        const char q = *s == '\'' ? '"' : '\'';
        Quon_yyerror(Quon_form("Invalid separator character %c%c%c in attribute list", q, *s, q));
      } else {
        Quon_yyerror("Unterminated attribute list");
      }
      if (attrs) Quon_op_free(attrs);
      return S_colon(s);
    }
  }
  // Delivered right after the colon token returned below. A list with only built-in attributes
  // queues nothing.
  if (attrs) Quon_force_next_op(attrs, TK_TERM);
  return S_plain(s, TK_ATTR_COLON);
}

// ---- Barewords ----

static bool S_first_operand_is_handle(U16 op_type) {
  // The operand classes sit above OASHIFT, three bits each, and the lowest three describe the
  // first operand. The MAXO test keeps the index inside the table.
  return op_type < MAXO && ((QN_opargs[op_type] >> OASHIFT) & 7) == OA_FILEREF;
}

static bool S_is_filetest(U16 op_type) {
  return op_type < MAXO && (QN_opargs[op_type] & OA_CLASS_MASK) == OA_FILESTATOP;
}

// The sub a call candidate (an rv2cv over the word) names, or null.
static CV *S_candidate_cv(OP *rv2cv) {
  // Quon_newCVREF may hand back another kind of op, so type and children are checked before the
  // operand is read.
  if (rv2cv->op_type != OP_RV2CV || !(rv2cv->op_flags & OPf_KIDS)) return nullptr;
  OP *kid = cUNOPx(rv2cv)->op_first;
  if (kid->op_type == OP_CONST) {
    SV *sv = cSVOPx(kid)->op_sv;
    return SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVCV ? (CV *)SvRV(sv) : nullptr;
  }
  if (kid->op_type == OP_GV) {
    GV *gv = (GV *)cSVOPx(kid)->op_sv;
    // A nonzero GvCVGEN marks a method cached from a base class, which is not a sub of this name
    // to call directly.
    if (!gv || !GvGP(gv) || GvCVGEN(gv)) return nullptr;
    CV *cv = GvCV(gv);
    return cv && SvTYPE(cv) == SVt_PVCV ? cv : nullptr;
  }
  return nullptr;
}

static bool S_all_lower(const char *w, STRLEN len) {
  for (STRLEN i = 0; i < len; ++i)
    if (!lex_islower(w[i])) return false;
  return len > 0;
}

// The end of every bareword: warnings about an operator taken for a sigil.
static int S_bareword_end(char *s, char lastchar) {
  struct parser_state *p = S_p();
  // lastchar stands directly before the word. A "*", "%" or "&" there was taken as an operator,
  // though the writer may have meant a sigil.
  if (lastchar == '*' || lastchar == '%' || lastchar == '&') {
    Quon_ck_warner_d(WARNCAT_29, "Operator or semicolon missing before %c%s", lastchar, p->tokenbuf);
    Quon_ck_warner_d(WARNCAT_29, "Ambiguous use of %c resolved as operator %c", lastchar, lastchar);
  }
  return S_plain(s, TK_BAREWORD);
}

// A plain string (or a filehandle or class name).
static int S_plain_bareword(char *s, char lastchar, OP *candidate, bool as_handle) {
  struct parser_state *p = S_p();
  OP *word = p->token_value.opval;
  const bool strict = QN_hints & HINTBIT_STRICT_SUBS;
  if (strict && !as_handle) {
    // Raises no error here; the op only carries the mark that strict subs applied to this word.
    word->op_private |= OPpCONST_STRICT;
  } else {
    // A word in handle position is normally exempt from strict subs, but after these operators it
    // is marked all the same.
    const U16 lop = p->last_listop_type;
    if (strict && (lop == OP_PRINT || lop == OP_PRTF || lop == OP_SAY || lop == OP_SYSTEM || lop == OP_EXEC))
      word->op_private |= OPpCONST_STRICT;
    const STRLEN len = strlen(p->tokenbuf);
    // An all-lowercase word may clash with a future keyword. A word after "-" and the name of an
    // existing package are left out.
    if (lastchar != '-' && Quon_ckwarn(WARNCAT_37) && S_all_lower(p->tokenbuf, len) &&
        !Quon_gv_stashpv(p->tokenbuf, 0))
      Quon_warner(WARNCAT_37, QN_warn_reserved, p->tokenbuf);
  }
  if (candidate) Quon_op_free(candidate);
  return S_bareword_end(s, lastchar);
}

// A call of a known sub without "&" or parentheses.
static int S_sub_call(char *s, char lastchar, OP *candidate, CV *cv) {
  struct parser_state *p = S_p();
  if (lastchar == '-')
    Quon_ck_warner_d(WARNCAT_29, "Ambiguous use of -%s resolved as -&%s()", p->tokenbuf, p->tokenbuf);
  OP *word = p->token_value.opval;
  // A constant sub is folded here: the word's op takes the value in place of the name and loses
  // its bareword flags, so strict subs no longer concerns it.
  if (SV *value = Quon_cv_const_sv(cv)) {
    Quon_op_free(candidate);
    SvREFCNT_dec(cSVOPx(word)->op_sv);
    cSVOPx(word)->op_sv = SvREFCNT_inc(value);
    word->op_private = 0;
    return S_plain(s, TK_BAREWORD);
  }
  // Here the call is what the parser needs, so the plain-word op goes and candidate takes its
  // place.
  Quon_op_free(word);
  candidate->op_private |= OPpENTERSUB_NOPAREN;
  p->token_value.opval = candidate;
  p->last_listop = p->token_start;
  p->last_listop_type = OP_ENTERSUB;
  // A sub's prototype is stored as the string value of the CV itself.
  if (SvPOK(cv)) {
    STRLEN plen;
    const char *proto = SvPV_const((SV *)cv, plen);
    // An empty prototype takes no arguments, so an operator comes next: "foo + 1" adds 1 to the
    // result of foo.
    if (!plen) return S_term(s, TK_SUB_CALL_NOARGS);
    // One scalar operand makes the sub parse like a built-in unary operator.
    if (plen == 1 && (*proto == '$' || *proto == '_')) return S_oper(s, TK_SUB_CALL_UNARY);
    while (plen && *proto == ';') ++proto, --plen;
    // With a prototype such as "&@", the "{" in "apply { ... } @list" opens an anonymous sub, not
    // a hash.
    if (plen && *proto == '&' && *s == '{') {
      S_anon_subname();
      return S_expect(s, TK_SUB_CALL_BLOCK, EXPECT_BLOCK);
    }
  }
  // The arguments follow the queued sub: a term is expected once the
  // queue is delivered.
  p->expecting = EXPECT_TERM;
  // The parser gets TK_NO_AMPERSAND, then the sub, then its arguments.
  Quon_force_next_op(candidate, TK_BAREWORD);
  return S_plain(s, TK_NO_AMPERSAND);
}

// Decides what a word that is not a keyword means. Two ops are built for it, the plain word in
// token_value and candidate for a sub call; an exit that does not use candidate must free it. The
// tests run from the most specific context to the plain string.
static int S_bareword(char *s, struct word_state &w) {
  struct parser_state *p = S_p();
  // 0 if the word stands where the previous token start is recorded; then the byte before it is
  // not read.
  const char lastchar = p->bufptr == p->prev_token_start ? 0 : p->bufptr[-1];
  STRLEN len = w.len;
  bool qualified = false;
  // The word was read without its package parts, so the rest is appended: "Foo" and "::Bar" give a
  // length of 3 + 5 = 8.
  if (*s == '\'' || (s[0] == ':' && s[1] == ':')) {
    STRLEN more;
    const char *sep = *s == '\'' ? "'" : "::";
    s = Quon_scan_word(s, p->tokenbuf + len, sizeof p->tokenbuf - len, true, &more);
    if (!more) Quon_croak("Bad name after %s%s", p->tokenbuf, sep);
    len += more;
    qualified = true;
  }
  if (p->expecting == EXPECT_OPERATOR) {
    // A word at a line start where an operator should be suggests a missing semicolon on the line
    // before. The line number is lowered by one for the warning and then restored.
    if (p->bufptr == p->line_start) {
      if (Quon_ckwarn(WARNCAT_38)) {
        if (QN_curcop) --QN_curcop->cop_line;
        Quon_warner(WARNCAT_38, "%s", QN_warn_nosemi);
        if (QN_curcop) ++QN_curcop->cop_line;
      }
    } else {
      Quon_no_op("Bareword", s);
    }
  }
  const bool package_name = len > 2 && p->tokenbuf[len - 2] == ':' && p->tokenbuf[len - 1] == ':';
  if (package_name) {
    if (Quon_ckwarn(WARNCAT_30) && !Quon_gv_fetchpvn_flags(p->tokenbuf, len, 0, SVt_PVHV))
      Quon_warner(WARNCAT_30, "Bareword \"%s\" refers to nonexistent package", p->tokenbuf);
    // "Foo::" names the package Foo, never a sub: its length goes from 5 to 3, and what the
    // override check found is dropped.
    len -= 2;
    p->tokenbuf[len] = '\0';
    w.gv = nullptr;
    w.global = false;
  } else if (!w.gv) {
    // Looks the name up without creating a glob, so mentioning a word does not define anything.
    w.gv = Quon_gv_fetchpvn_flags(p->tokenbuf, len, GVFETCH_NOADD_NOINIT, SVt_PVCV);
  }
  // An override from CORE::GLOBAL is called under its full name, which the plain word would not
  // reach.
  SV *sv = w.global ? Quon_newSVpvf("CORE::GLOBAL::%s", p->tokenbuf) : Quon_newSVpvn(p->tokenbuf, len);
  S_lower_line();
  S_maybe_utf8(sv);
  p->token_value.opval = S_bare_const(sv);
  if (package_name) return S_bareword_end(s, lastchar);

  // The word and the candidate share one string, so the second op needs a reference of its own.
  OP *candidate = Quon_newCVREF(0, S_bare_const(SvREFCNT_inc(sv)));
  CV *cv = S_candidate_cv(candidate);

  // Indirect object: "new Foo", "print STDERR ...".
  if (p->prev_token_start < p->bufptr &&
      (p->prev_token_start == p->last_listop || p->prev_token_start == p->last_unary) &&
      (p->expecting == EXPECT_REF || S_first_operand_is_handle(p->last_listop_type))) {
    // Noted before the space is skipped, because "print FOO (1)" and "print FOO(1)" differ: a
    // touching parenthesis speaks for a call.
    const bool immediate_paren = *s == '(';
    s = Quon_skipspace(s);
    if (Quon_lex_is_ident_start(s) || *s == '$') {
      const int tok = Quon_intuit_method(s, w.gv, cv);
      if (tok) {
        Quon_op_free(candidate);
        return tok;
      }
    }
    const U16 lop = p->last_listop_type;
    // After sort the word is the comparison sub. Otherwise an unknown word is the handle, except
    // after map and grep. "_" after a file test is the handle of the last stat.
    if ((!immediate_paren && (lop == OP_SORT || (!cv && lop != OP_MAPSTART && lop != OP_GREPSTART))) ||
        (len == 1 && p->tokenbuf[0] == '_' && S_is_filetest(lop))) {
      // After a handle, a list operator still wants its arguments, as in print STDERR "x", while a
      // unary operator is complete, as in "close FH;".
      p->expecting = p->last_listop == p->prev_token_start ? EXPECT_TERM : EXPECT_OPERATOR;
      return S_plain_bareword(s, lastchar, candidate, true);
    }
  }

  p->expecting = EXPECT_OPERATOR;
  s = Quon_skipspace(s);
  // Quon_yylex_word looks for "=>" on the same line only; here the skipped space may have crossed
  // line ends.
  if (s[0] == '=' && s[1] == '>' && !qualified) {
    Quon_op_free(candidate);
    S_lower_line();
    // Puts the plain word back, since the string may have been built with "CORE::GLOBAL::" in
    // front.
    Quon_sv_setpvn(sv, p->tokenbuf, len);
    S_maybe_utf8(sv);
    return S_term(s, TK_BAREWORD);
  }
  if (*s == '(') {
    S_lower_line();
    // Empty parentheses after a constant sub are consumed, so NAME() is folded just like NAME.
    if (cv && Quon_cv_const_sv(cv)) {
      char *d = s + 1;
      while (*d == ' ' || *d == '\t') ++d;
      // NAME() is a call, so -NAME() is not ambiguous.
      if (*d == ')') return S_sub_call(d + 1, 0, candidate, cv);
    }
    Quon_op_free(candidate);
    // The call is passed on as an ampersand token with the word behind it; the "(" is still in the
    // buffer and is lexed next.
    Quon_force_next_op(p->token_value.opval, TK_BAREWORD);
    p->expecting = EXPECT_OPERATOR;
    p->token_value.ival = 0;
    return S_plain(s, TK_AMPERSAND);
  }
  // An unknown word before "$" or "{" is a method with its object after it, as in "new $class".
  if ((*s == '$' || *s == '{') && (!w.gv || !cv)) {
    Quon_op_free(candidate);
    p->last_listop = p->token_start;
    p->last_listop_type = OP_METHOD;
    return S_expect(s, TK_METHOD_NAME, EXPECT_BLOCK);
  }
  // A word that overrides a keyword is known to be a call, so it is not tried as a method name.
  if (!w.orig_keyword && (Quon_lex_is_ident_start(s) || *s == '$')) {
    const int tok = Quon_intuit_method(s, w.gv, cv);
    if (tok) {
      Quon_op_free(candidate);
      return tok;
    }
  }
  if (cv) return S_sub_call(s, lastchar, candidate, cv);
  return S_plain_bareword(s, lastchar, candidate, false);
}

// ---- Keywords with rules of their own ----

static int S_file_line_package(char *s, I32 code) {
  struct parser_state *p = S_p();
  SV *sv;
  if (code == KEY_FILE_) {
    const char *name = Quon_cop_file(QN_curcop);
    sv = Quon_newSVpv(name ? name : "", 0);
  } else if (code == KEY_LINE_) {
    sv = Quon_newSVpvf("%ld", (long)S_line());
  } else {
    const char *name = QN_curstash ? HvNAME(QN_curstash) : nullptr;
    sv = name ? Quon_newSVpv(name, 0) : Quon_newSV(0);
  }
  p->token_value.opval = Quon_newSVOP(OP_CONST, 0, sv);
  return S_term(s, TK_TERM);
}

// "for" and "foreach" check their loop variable without consuming it.
static int S_for(char *s) {
  struct parser_state *p = S_p();
  s = Quon_skipspace(s);
  if (p->expecting == EXPECT_STATEMENT && Quon_lex_is_ident_start(s)) {
    char *t = s;
    // The space after "my" or "our" is required, so a class name such as "myth" is not cut apart.
    if ((strncmp(t, "my", 2) == 0 && lex_isspace(t[2])) || (strncmp(t, "our", 3) == 0 && lex_isspace(t[3])))
      t += t[0] == 'm' ? 2 : 3;
    t = S_skip_white(t);
    if (Quon_lex_is_ident_start(t)) {
      char word[256];
      STRLEN len;
      // Passes over a class name, as in "for my Dog $spot"; t only looks ahead and s stays where
      // it is.
      t = S_skip_white(Quon_scan_word(t, word, sizeof word, true, &len));
    }
    if (*t != '$') Quon_croak("Missing $ on loop variable");
  }
  // The keyword's line travels as the token's value.
  return S_valued(s, TK_FOR, S_line(), EXPECT_TERM);
}

static int S_do(char *s, struct word_state &w) {
  struct parser_state *p = S_p();
  s = Quon_skipspace(s);
  if (*s == '{') return S_expect(s, TK_DO, EXPECT_TERM_BLOCK);
  if (*s != '\'') s = Quon_force_word(s, TK_BAREWORD, true, true, false);
  // True only for CORE::do, which S_core records; it must be read before the field is cleared.
  const bool core = w.orig_keyword == KEY_do;
  w.orig_keyword = 0;
  p->token_value.ival = core ? 1 : 0;
  return S_oper(s, TK_DO);
}

static int S_eval(char *s) {
  struct parser_state *p = S_p();
  s = Quon_skipspace(s);
  // "eval {" traps errors in a compiled block, anything else is evaluated as source text, so the
  // next character picks the op.
  const bool block = *s == '{';
  p->expecting = block ? EXPECT_TERM_BLOCK : EXPECT_TERM;
  p->token_value.ival = block ? OP_ENTERTRY : OP_ENTEREVAL;
  p->bufptr = s;
  p->last_unary = p->token_start;
  return S_paren_follows(s) ? TK_FUNC_UNARY_PAREN : TK_UNARY_OP;
}

static int S_open(char *s) {
  struct parser_state *p = S_p();
  char *t = S_skip_white(s);
  if (Quon_lex_is_ident_start(t)) {
    const char *word = t;
    while (t < p->buffer_end && lex_isword(*t)) ++t;
    const int wlen = (int)(t - word);
    t = S_skip_white(t);
    // "open FOO || die" would apply "||" to FOO instead of to the result of open. "=>" is left out
    // because it merely quotes the word.
    if (*t && strchr("|&*+-=!?:.", *t) && !(t[0] == '=' && t[1] == '>') && Quon_ckwarn_d(WARNCAT_33))
      Quon_warner(WARNCAT_33, "Precedence problem: open %.*s should be open(%.*s)", wlen, word, wlen, word);
  }
  return Quon_lop(OP_OPEN, EXPECT_TERM, s);
}

static int S_sort(char *s) {
  struct parser_state *p = S_p();
  // Must run while tokenbuf still holds "sort"; Quon_force_word below may replace it.
  Quon_checkcomma(s, p->tokenbuf, "subroutine name");
  s = Quon_skipspace(s);
  if (*s == ';' || *s == ')') Quon_croak("sort is now a reserved word");
  p->expecting = EXPECT_TERM;
  s = Quon_force_word(s, TK_BAREWORD, true, true, false);
  return Quon_lop(OP_SORT, EXPECT_REF, s);
}

static char *S_quoted(char *s) {
  s = Quon_scan_str(s, false, false);
  if (!s) Quon_missingterm(nullptr);
  return s;
}

static void S_qw_word(OP *&list, const char *w, STRLEN len, bool utf8) {
  SV *sv = Quon_newSVpvn(w, len);
  if (utf8) SvUTF8_on(sv);
  list = Quon_append_elem(OP_LIST, list, Quon_newSVOP(OP_CONST, 0, Quon_tokeq(sv)));
}

static int S_qw(char *s) {
  struct parser_state *p = S_p();
  s = S_quoted(s);
  p->expecting = EXPECT_OPERATOR;
  // The closing parenthesis is queued first so that it comes out last: the parser sees "(", the
  // word list, ")".
  Quon_force_next_ival(0, TK_RPAREN);
  SV *text = p->stuffed;
  p->stuffed = nullptr;
  STRLEN len;
  const char *d = SvPV_const(text, len);
  const char *const end = d + len;
  const bool utf8 = SvUTF8(text) && !S_stmt_bytes();
  bool warned = false;
  OP *list = nullptr;
  while (d < end) {
    while (d < end && lex_isspace(*d)) ++d;
    if (d >= end) break;
    const char *b = d;
    bool this_warned = false;
    // Once a word has been warned about, the later ones are not examined: qw(a,b c,d) warns for
    // "a,b" only.
    const bool examine = !warned && Quon_ckwarn(WARNCAT_36);
    for (; d < end && !lex_isspace(*d); ++d) {
      if (!examine) continue;
      if (*d == ',') {
        Quon_warner(WARNCAT_36, "Possible attempt to separate words with commas");
        this_warned = true;
      } else if (*d == '#') {
        Quon_warner(WARNCAT_36, "Possible attempt to put comments in qw() list");
        this_warned = true;
      }
    }
    warned = warned || this_warned;
    S_qw_word(list, b, (STRLEN)(d - b), utf8);
  }
  SvREFCNT_dec(text);
  // An empty qw() queues no list, which leaves "()".
  if (list) Quon_force_next_op(list, TK_TERM);
  p->expecting = EXPECT_TERM;
  return S_plain(s, TK_LPAREN);
}

static int S_require(char *s, struct word_state &w) {
  struct parser_state *p = S_p();
  s = Quon_skipspace(s);
  bool word = true;
  if (lex_isdigit(*s)) {
    s = Quon_force_version(s, false);
    word = false;
  } else if (*s == 'v' && lex_isdigit(s[1])) {
    char *d = Quon_force_version(s, true);
    // Still standing at "v" means that the text was no version after all, so it is read as a word.
    word = *d == 'v';
    s = d;
  }
  if (word) {
    p->tokenbuf[0] = '\0';
    // Comparing the count afterwards shows whether a word was really queued; only then is its
    // package created.
    const I32 queued = p->queued_count;
    const bool ident = Quon_lex_is_ident_start(s);
    const bool angle = *s == '<';
    s = Quon_force_word(s, TK_BAREWORD, true, true, false);
    if (ident && p->queued_count > queued)
      (void)Quon_gv_stashpvn(p->tokenbuf, (U32)strlen(p->tokenbuf), GVFETCH_ADD);
    else if (angle)
      Quon_yyerror("<> should be quotes");
  }
  p->token_value.ival = w.orig_keyword == KEY_require ? 1 : 0;
  w.orig_keyword = 0;
  p->expecting = EXPECT_TERM;
  p->last_unary = p->token_start;
  p->last_listop_type = OP_REQUIRE;
  s = Quon_skipspace(s);
  return S_plain(s, TK_REQUIRE);
}

static char *S_tokenize_use(bool is_use, char *s) {
  struct parser_state *p = S_p();
  if (p->expecting != EXPECT_STATEMENT)
    Quon_yyerror(Quon_form("\"%s\" not allowed in expression", is_use ? "use" : "no"));
  s = Quon_skipspace(s);
  if (lex_isdigit(*s) || (*s == 'v' && lex_isdigit(s[1]))) {
    s = Quon_force_version(s, true);
    // The space is skipped only if no end stands right after the number, and s keeps the new
    // position for the branches below.
    if (*s == ';' || *s == '}' || (s = Quon_skipspace(s), *s == ';' || *s == '}')) {
      // With nothing after the number, a null op fills the place of the operand that was not
      // given.
      Quon_force_next_op(nullptr, TK_BAREWORD);
    } else if (*s == 'v') {
      s = Quon_force_word(s, TK_BAREWORD, false, true, false);
      s = Quon_force_version(s, false);
    }
  } else {
    s = Quon_force_word(s, TK_BAREWORD, false, true, false);
    s = Quon_force_version(s, false);
  }
  p->token_value.ival = is_use ? 1 : 0;
  return s;
}

static int S_my(char *s, I32 code) {
  struct parser_state *p = S_p();
  // Stays set after the return: Quon_yylex_attrs and S_builtin_attr read it to recognise
  // attributes of variables.
  p->declaring = (U16)code;
  s = Quon_skipspace(s);
  if (Quon_lex_is_ident_start(s)) {
    STRLEN len;
    char *after = Quon_scan_word(s, p->tokenbuf, sizeof p->tokenbuf, true, &len);
    if (len == 3 && memcmp(p->tokenbuf, "sub", 3) == 0) return S_sub_decl(after, KEY_my);
    // A word before the variable is its class, as in "my Dog $spot".
    p->declaring_stash = Quon_find_in_my_stash(p->tokenbuf, len);
    if (!p->declaring_stash) {
      p->bufptr = s;
      // The fixed text takes 14 bytes and the name at most 1000, so with the NUL 1015 of the 1024
      // are used.
      char msg[1024];
      (void)Quon_my_snprintf(msg, sizeof msg, "No such class %.1000s", p->tokenbuf);
      Quon_yyerror(msg);
    }
  }
  return S_valued(s, TK_MY, 1, EXPECT_TERM);
}

static int S_continue(char *s) {
  if ((QN_hints & HINTBIT_LOCALIZE_HH) && Quon_feature_is_enabled("switch", 6)) {
    s = Quon_skipspace(s);
    // With the switch feature on, continue without a block is an operator of its own that leaves a
    // when.
    if (*s != '{') return S_valued(s, TK_FUNC_NOARGS, OP_CONTINUE, EXPECT_OPERATOR);
  }
  return S_expect(s, TK_CONTINUE, EXPECT_BLOCK);
}

static bool S_is_special_block(I32 code) {
  return code == KEY_AUTOLOAD || code == KEY_BEGIN || code == KEY_UNITCHECK || code == KEY_DESTROY ||
         code == KEY_END || code == KEY_INIT || code == KEY_CHECK;
}

// The rules of the keywords that have their own.
static int S_own_rule(char *s, I32 code, struct word_state &w) {
  struct parser_state *p = S_p();
  switch (code) {
    case KEY_FILE_:
    case KEY_LINE_:
    case KEY_PACKAGE_: return S_file_line_package(s, code);
    case KEY_DATA_:
    case KEY_END_: {
      // May move s to where the token loop has to start again, in which case no token exists yet.
      const int tok = Quon_lex_end_of_text(&s, p->tokenbuf);
      return tok == LEX_RETRY ? Quon_yylex_retry(s) : tok;
    }
    case KEY_and: return S_oper(s, TK_LOW_AND);
    case KEY_or:
    case KEY_xor: return S_valued(s, TK_LOW_OR, code == KEY_or ? OP_OR : OP_XOR, EXPECT_TERM);
    case KEY_not:
      // S_paren_follows takes s by reference, so the return below uses a position in the buffer as
      // it is after the look-ahead.
      if (S_paren_follows(s)) return S_valued(s, TK_FUNC_UNARY_PAREN, OP_NOT, EXPECT_OPERATOR);
      return S_oper(s, TK_LOW_NOT);
    case KEY_if: return S_valued(s, TK_IF, S_line(), EXPECT_TERM);
    case KEY_unless: return S_valued(s, TK_UNLESS, S_line(), EXPECT_TERM);
    case KEY_while: return S_valued(s, TK_WHILE, S_line(), EXPECT_TERM);
    case KEY_until: return S_valued(s, TK_UNTIL, S_line(), EXPECT_TERM);
    case KEY_elsif: return S_valued(s, TK_ELSIF, S_line(), EXPECT_TERM);
    case KEY_given: return S_valued(s, TK_GIVEN, S_line(), EXPECT_TERM);
    case KEY_when: return S_valued(s, TK_WHEN, S_line(), EXPECT_TERM);
    case KEY_for:
    case KEY_foreach: return S_for(s);
    case KEY_else: return S_expect(s, TK_ELSE, EXPECT_BLOCK);
    case KEY_default: return S_expect(s, TK_DEFAULT, EXPECT_BLOCK);
    case KEY_continue: return S_continue(s);
    case KEY_do: return S_do(s, w);
    case KEY_eval: return S_eval(s);
    case KEY_next:
    case KEY_last:
    case KEY_redo:
    case KEY_goto:
    case KEY_dump: {
      // Queues a label if one follows; what the exit does comes from the keyword's op type.
      s = Quon_force_word(s, TK_BAREWORD, true, false, false);
      return S_valued(s, TK_LOOP_EXIT, Quon_keyword_info(code)->op_type, EXPECT_TERM);
    }
    case KEY_return: return S_valued(s, TK_LIST_OP, OP_RETURN, EXPECT_TERM);
    case KEY_local: return S_valued(s, TK_LOCAL, 0, EXPECT_TERM);
    case KEY_m:
    case KEY_qr: return S_sublex_term(Quon_scan_pat(s, code == KEY_m ? OP_MATCH : OP_QR));
    case KEY_tr:
    case KEY_y: return S_sublex_term(Quon_scan_trans(s));
    case KEY_s:
      s = Quon_scan_subst(s);
      // Without a pending op no substitution was built, so there is nothing to lex inside it.
      if (p->pending_op) return S_sublex_term(s);
      return S_plain(s, TK_ERROR_MARK);
    case KEY_q:
      s = S_quoted(s);
      p->token_value.ival = OP_CONST;
      return S_sublex_term(s);
    case KEY_qq:
      s = S_quoted(s);
      p->token_value.ival = OP_STRINGIFY;
      // qq'...' still interpolates.
      if (SvTYPE(p->stuffed) >= SVt_PVIV && SvIVX(p->stuffed) == '\'') SvIV_set(p->stuffed, 0);
      return S_sublex_term(s);
    case KEY_qx:
      s = S_quoted(s);
      Quon_readpipe_override();
      return S_sublex_term(s);
    case KEY_qw: return S_qw(s);
    case KEY_require: return S_require(s, w);
    case KEY_use:
    case KEY_no:
      s = S_tokenize_use(code == KEY_use, s);
      return S_expect(s, TK_USE, EXPECT_TERM);
    case KEY_package:
      s = Quon_force_word(s, TK_BAREWORD, false, true, false);
      s = Quon_skipspace(s);
      s = Quon_force_strict_version(s);
      return S_oper(s, TK_PACKAGE);
    case KEY_my:
    case KEY_our:
    case KEY_state: return S_my(s, code);
    case KEY_x:
      // After an operand "x" repeats, as in "$a x 3"; elsewhere it is an ordinary word.
      if (p->expecting == EXPECT_OPERATOR) {
        p->token_value.ival = OP_REPEAT;
        p->expecting = EXPECT_TERM;
        p->bufptr = s;
        return Quon_ao(TK_MULTIPLICATIVE_OP);
      }
      Quon_check_uni();
      return S_bareword(s, w);
    case KEY_sub:
    case KEY_format: return S_sub_decl(s, code);
    default:
      if (S_is_special_block(code)) {
        // bufptr still points at the start of the word, so S_sub_decl reads BEGIN itself as the
        // sub's name.
        if (p->expecting == EXPECT_STATEMENT) return S_sub_decl(p->bufptr, code);
        return S_bareword(s, w);
      }
      return S_bareword(s, w);
  }
}

// The rules of a keyword's class, then its own rule.
static int S_keyword_rule(char *s, I32 code, struct word_state &w) {
  struct parser_state *p = S_p();
  const struct keyword_info *k = Quon_keyword_info(code);
  const I32 op = k->op_type;
  switch (k->cls) {
    case KWC_UNARY:
      // chdir without an operand looks in %ENV, and write uses the form feed variable, so their
      // globs are made to exist now.
      if (code == KEY_chdir)
        (void)Quon_gv_fetchpvn_flags("ENV", 3, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PVHV);
      else if (code == KEY_write)
        (void)Quon_gv_fetchpvn_flags("\014", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
      return S_unary(s, op, EXPECT_TERM);
    case KWC_UNARY_OPT: return S_unary(s, op, EXPECT_TERM_OR_DOR);
    case KWC_LIST:
      if (code == KEY_die) QN_hints |= HINTBIT_NEEDS_SCOPE;
      if (code == KEY_dbmopen)
        (void)Quon_gv_fetchpvn_flags("AnyDBM_File::ISA", 16, GVFETCH_ADDMULTI, SVt_PVAV);
      if (code == KEY_open) return S_open(s);
      return Quon_lop(op, EXPECT_TERM, s);
    case KWC_LIST_REF:
      if (code == KEY_sort) return S_sort(s);
      // Must come before Quon_lop, while tokenbuf still holds the operator's name for the message.
      if (code == KEY_print || code == KEY_printf || code == KEY_say) Quon_checkcomma(s, p->tokenbuf, "filehandle");
      return Quon_lop(op, EXPECT_REF, s);
    case KWC_NOARGS: return S_valued(s, TK_FUNC_NOARGS, op, EXPECT_OPERATOR);
    case KWC_RELOP: return S_valued(s, TK_RELATIONAL_OP, op, EXPECT_TERM);
    case KWC_EQOP: return S_valued(s, TK_EQUALITY_OP, op, EXPECT_TERM);
    case KWC_OWN: break;
  }
  return S_own_rule(s, code, w);
}

// CORE::word: the keyword's own rule, never an override.
static int S_core(char *s, struct word_state &w) {
  struct parser_state *p = S_p();
  if (!(s[0] == ':' && s[1] == ':')) return S_bareword(s, w);
  s += 2;
  s = Quon_scan_word(s, p->tokenbuf, sizeof p->tokenbuf, false, &w.len);
  I32 code = Quon_keyword(p->tokenbuf, (I32)w.len, false);
  if (!code) Quon_croak("CORE::%s is not a keyword", p->tokenbuf);
  // A negative code marks a keyword that may be overridden. Dropping the sign without calling
  // S_override gives the built-in in every case.
  if (code < 0) code = -code;
  // Only these two rules tell their CORE:: form apart in the token's value.
  if (code == KEY_require || code == KEY_do) w.orig_keyword = code;
  return S_keyword_rule(s, code, w);
}

// The override check of an overridable keyword; the code to go on with.
static I32 S_override(char *s, I32 code, struct word_state &w) {
  struct parser_state *p = S_p();
  GV *over = nullptr, *hidden = nullptr;
  // Where an operator is expected the word cannot be a call, and before "::" it is only part of a
  // longer name.
  if (p->expecting != EXPECT_OPERATOR && !(s[0] == ':' && s[1] == ':')) {
    GV *gv = Quon_gv_fetchpvn_flags(p->tokenbuf, w.len, 0, SVt_PVCV);
    w.gv = gv;
    if (gv && isGV_with_GP(gv) && GvGP(gv) && GvCV(gv) && !GvCVGEN(gv)) {
      // Only an imported sub replaces a built-in. One defined in place is merely remembered for
      // the ambiguity warning, and a method is not even that.
      if (GvFLAGS(gv) & GVf_IMPORTED_CV)
        over = gv;
      else if (!(CvFLAGS(GvCV(gv)) & CVf_METHOD))
        hidden = gv;
    }
    // The current package is asked first; CORE::GLOBAL counts only if that gave no override.
    if (!over && QN_globalstash) {
      SV **slot = Quon_hv_fetch(QN_globalstash, p->tokenbuf, (I32)w.len, 0);
      GV *g = slot ? (GV *)*slot : nullptr;
      if (g && isGV_with_GP(g) && GvGP(g) && GvCV(g) && !GvCVGEN(g) && (GvFLAGS(g) & GVf_IMPORTED_CV)) {
        over = g;
        w.gv = g;
        w.global = true;
      }
    }
  }
  if (over) {
    // The code is still negative here, which is enough for S_bareword, as it only tests for
    // nonzero. Returning 0 sends the word there.
    w.orig_keyword = code;
    return 0;
  }
  if (w.gv && !w.global && -code == KEY_lock && GvGP(w.gv) && GvCV(w.gv) && !GvCVGEN(w.gv))
    return 0;  // any sub overrides lock
  code = -code;
  if (code == KEY_dump) Quon_ck_warner(WARNCAT_12, "dump() better written as CORE::dump()");
  // The built-in has won, so the glob found above must not be taken for a sub if the word still
  // ends in S_bareword.
  w.gv = nullptr;
  w.global = false;
  if (hidden && code != KEY_x && code != KEY_CORE)
    Quon_ck_warner(WARNCAT_29, "Ambiguous call resolved as CORE::%s(), %s", GvNAME(hidden),
                   "qualify as such or use &");
  return code;
}

// Quote-like operators take any delimiter, so in "s::a:" the colons belong to the construct and
// not to a package name.
static bool S_any_delimiter(const char *w, STRLEN len) {
  if (len == 1) return strchr("msyq", *w) != nullptr;
  if (len != 2) return false;
  return (w[0] == 't' && w[1] == 'r') || (w[0] == 'q' && strchr("qwxr", w[1]));
}

extern "C" int Quon_yylex_word(char *s) {
  struct parser_state *p = S_p();
  struct word_state w;
  // Start of the word; S_bareword and the special blocks rely on it.
  p->bufptr = s;
  s = Quon_scan_word(s, p->tokenbuf, sizeof p->tokenbuf, false, &w.len);
  if (!S_any_delimiter(p->tokenbuf, w.len) && s[0] == ':' && s[1] == ':' &&
      !(w.len == 4 && memcmp(p->tokenbuf, "CORE", 4) == 0))
    return S_bareword(s, w);

  char *d = S_skip_white(s);
  // Tested before plugin and keywords, so "print => 1" yields the string "print".
  if (d[0] == '=' && d[1] == '>') {
    S_lower_line();
    SV *sv = Quon_newSVpvn(p->tokenbuf, w.len);
    S_maybe_utf8(sv);
    p->token_value.opval = S_bare_const(sv);
    return S_term(s, TK_BAREWORD);
  }

  // Offsets: a plugin may read further lines, which can move the buffer.
  const STRLEN saved = (STRLEN)(p->bufptr - SvPVX(p->linestr));
  const STRLEN d_offset = (STRLEN)(d - SvPVX(p->linestr));
  // The plugin reads on from just after the word and leaves its end position in bufptr.
  p->bufptr = s;
  OP *plugin_op = nullptr;
  const int verdict = QN_keyword_plugin(p->tokenbuf, w.len, &plugin_op);
  s = p->bufptr;
  // Computed again from the offset because the buffer may have moved.
  d = SvPVX(p->linestr) + d_offset;
  if (verdict == KWPLUGIN_DECLINE) {
    // The plugin did not want the word, so bufptr returns to the word's start for the rules below.
    p->bufptr = SvPVX(p->linestr) + saved;
  } else if (verdict == KWPLUGIN_EXPR || verdict == KWPLUGIN_STMT) {
    p->token_value.opval = plugin_op;
    S_lower_line();
    p->expecting = verdict == KWPLUGIN_EXPR ? EXPECT_OPERATOR : EXPECT_STATEMENT;
    return verdict == KWPLUGIN_EXPR ? TK_PLUGIN_EXPR : TK_PLUGIN_STMT;
  } else {
    Quon_croak("Bad plugin affecting keyword '%s'", p->tokenbuf);
  }

  I32 code = Quon_keyword(p->tokenbuf, (I32)w.len, false);
  // A label must start a statement, must not be a keyword and may have space before its colon.
  // "::" is a package separator, not a label's end.
  if (!code && p->expecting == EXPECT_STATEMENT && d[0] == ':' && d[1] != ':') {
    // Copied, because tokenbuf is overwritten by the next word.
    p->token_value.pval = Quon_savepv(p->tokenbuf);
    S_lower_line();
    return S_plain(d + 1, TK_LABEL);
  }
  if (code < 0) code = S_override(s, code, w);
  if (code == 0) return S_bareword(s, w);
  if (code == KEY_CORE) return S_core(s, w);
  return S_keyword_rule(s, code, w);
}
