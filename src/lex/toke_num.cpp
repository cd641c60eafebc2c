// Numeric literals, version strings, bare words and the names after
// sigils.
#include <cmath>

#include "lex/toke_scan_priv.h"

// Turns number literals and version strings into constant ops, and words and sigil names into
// NUL-terminated text, returning the position where lexing goes on. Quon_scan_num picks a scanner
// from the first one or two bytes, and the decimal scanner hands over to the version scanner when
// it meets a second point with a digit after it. Words and sigil names share one copying step that
// moves the source and destination pointers together. Number scanning consults QN_hints and may
// overwrite the parser's tokenbuf; Quon_scan_ident can also change the lexer state, the
// expectation and the bracket stack.
static void S_misplaced_underscore(void) { Quon_ck_warner(packWARN(WARNCAT_28), "Misplaced _ in number"); }

// The constant op of a literal's value (null stays null).
static void S_set_const(union yystype_value *lvalp, SV *sv) {
  lvalp->opval = sv ? Quon_newSVOP(OP_CONST, 0, sv) : nullptr;
}

// ---- Prefixed and octal integers ----

struct S_radix {
  int shift;  // bits per digit
  const char *name;
  const char *Name;
  const char *max32;  // the largest value 32 bits can hold, as written
};

// S_scan_prefixed picks its entry by fixed index, so the order binary, octal, hexadecimal must
// stay.
static const S_radix S_radixes[] = {
    {1, "binary", "Binary", "0b11111111111111111111111111111111"},
    {3, "octal", "Octal", "037777777777"},
    {4, "hexadecimal", "Hexadecimal", "0xffffffff"},
};

// The value of the digit at s in this base, or -1 when s ends the number.
// Illegal octal and binary digits are reported and still count.
static int S_digit_value(char c, int shift) {
  if (c >= '0' && c <= '9') {
    if (shift == 3 && c >= '8') Quon_yyerror(Quon_form("Illegal octal digit '%c'", c));
    if (shift == 1 && c >= '2') Quon_yyerror(Quon_form("Illegal binary digit '%c'", c));
    return c - '0';
  }
  // The low three bits of 'a' to 'f' are 1 to 6 in either case, so adding 9 gives 10 to 15. In the
  // other bases a letter ends the number.
  if (shift == 4 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return (c & 7) + 9;
  return -1;
}

// Expects start at a '0'. A lone "0" also comes here: it takes the octal row, finds no digits and
// leaves just_zero set.
static const char *S_scan_prefixed(const char *start, SV **svp) {
  const char *s = start;
  const S_radix *radix;
  if (s[1] == 'x') {
    radix = &S_radixes[2];
    s += 2;
  } else if (s[1] == 'b') {
    radix = &S_radixes[0];
    s += 2;
  } else {
    radix = &S_radixes[1];
    s += 1;
  }
  const int shift = radix->shift;
  const char *lastub = nullptr;
  if (*s == '_') {
    S_misplaced_underscore();
    lastub = s++;
  }
  UV u = 0;
  NV n = 0.0;
  bool overflowed = false, just_zero = true;
  for (;;) {
    if (*s == '_') {
      // lastub is the position of the last underscore, so a second one directly after it is
      // reported: "0x1__2" warns once and still gives 0x12.
      if (lastub && s == lastub + 1) S_misplaced_underscore();
      lastub = s++;
      continue;
    }
    const int b = S_digit_value(*s, shift);
    if (b < 0) break;
    ++s;
    just_zero = false;
    if (!overflowed) {
      const UV x = u << shift;
      // Shifting back reveals lost high bits. With HINTBIT_NEW_BINARY set the loss is not
      // reported, and the handler below is given the literal's source text as well as the value.
      if ((x >> shift) != u && !(QN_hints & HINTBIT_NEW_BINARY)) {
        overflowed = true;
        // u still lacks the current digit here; the floating step below adds it, and from then on
        // only n is updated.
        n = (NV)u;
        Quon_ck_warner_d(packWARN(WARNCAT_15), "Integer overflow in %s number", radix->name);
      } else {
        u = x | (UV)b;
      }
    }
    if (overflowed) n = n * (NV)(1 << shift) + (NV)b;
  }
  if (s[-1] == '_') S_misplaced_underscore();

  SV *sv;
  // The value is tested, not the digit count, so leading zeros do not matter: 0xffffffff is not
  // wide, 0x100000000 is.
  const bool wide = overflowed ? n > 4294967295.0 : u > 0xffffffffUL;
  if (wide) Quon_ck_warner(packWARN(WARNCAT_17), "%s number > %s non-portable", radix->Name, radix->max32);
  sv = overflowed ? Quon_newSVnv(n) : Quon_newSVuv(u);
  // A plain "0" counts as an integer constant when integer constants are overloaded, although it
  // was scanned as octal.
  if (just_zero && (QN_hints & HINTBIT_NEW_INTEGER))
    sv = Quon_new_constant(start, (STRLEN)(s - start), STR_WITH_LEN("integer"), sv, nullptr, nullptr, 0);
  else if (QN_hints & HINTBIT_NEW_BINARY)
    sv = Quon_new_constant(start, (STRLEN)(s - start), STR_WITH_LEN("binary"), sv, nullptr, nullptr, 0);
  *svp = sv;
  return s;
}

// ---- Decimal numbers ----

// Copies digits and underscores from s into the buffer at *dp (at most
// limit); returns the position after them.
static const char *S_copy_digits(const char *s, char **dp, const char *limit, const char **lastub) {
  for (; S_isDIGIT(*s) || *s == '_'; ++s) {
    // Checked before the byte is looked at, so once the buffer is full even an underscore, which
    // is not stored, ends in the error.
    if (*dp >= limit) Quon_croak("Number too long");
    if (*s == '_') {
      if (*lastub && s == *lastub + 1) S_misplaced_underscore();
      *lastub = s;
    } else {
      *(*dp)++ = *s;
    }
  }
  return s;
}

// The exponent after "e"; returns the position after it.
static const char *S_copy_exponent(const char *s, char **dp, const char *limit, const char **lastub) {
  *(*dp)++ = 'e';
  ++s;
  if (*s == '_') {
    S_misplaced_underscore();
    *lastub = s++;
  }
  if (*s == '+' || *s == '-') *(*dp)++ = *s++;
  if (*s == '_') {
    S_misplaced_underscore();
    *lastub = s++;
  }
  while (S_isDIGIT(*s) || *s == '_') {
    if (S_isDIGIT(*s)) {
      if (*dp >= limit) Quon_croak("Number too long");
      *(*dp)++ = *s++;
    } else {
      // An underscore in the exponent is misplaced if it follows another one or if neither a digit
      // nor an underscore comes next. It is skipped either way.
      if ((*lastub && s == *lastub + 1) || !(S_isDIGIT(s[1]) || s[1] == '_')) S_misplaced_underscore();
      *lastub = s++;
    }
  }
  return s;
}

// The value of the significant text in buf: an integer when it is one and
// fits, else a floating value.
static SV *S_decimal_value(const char *buf, STRLEN len, bool floatit) {
  if (!floatit) {
    UV uv = 0;
    const int flags = Quon_grok_number(buf, len, &uv);
    // The flags must match exactly; other results fall through to the floating conversion. Values
    // up to IV_MAX become signed integers and larger ones that still fit a UV become unsigned.
    if (flags == IS_NUMBER_IN_UV) return uv <= (UV)IV_MAX ? Quon_newSViv((IV)uv) : Quon_newSVuv(uv);
    if (flags == (IS_NUMBER_IN_UV | IS_NUMBER_NEG) && uv <= (UV)IV_MAX + 1) return Quon_newSViv(-(IV)(uv - 1) - 1);
  }
  return Quon_newSVnv(Quon_my_atof(buf));
}

// Builds a copy of the literal without underscores in tokenbuf, so "1_000.5" is converted from
// "1000.5". Whatever tokenbuf held before is lost.
static const char *S_scan_decimal(const char *start, SV **svp) {
  struct parser_state *p = QN_parser;
  char *d = p->tokenbuf;
  // The limit is enforced for digits only. The point, the 'e', the sign and the final NUL are
  // stored unchecked, so tokenbuf needs at least four bytes beyond it.
  const char *const limit = p->tokenbuf + 250;
  const char *lastub = nullptr;
  bool floatit = false;
  const char *s = S_copy_digits(start, &d, limit, &lastub);
  if (lastub && s == lastub + 1) S_misplaced_underscore();

  // A point followed by another point is left alone, so "1..5" yields the integer 1 and the ".."
  // stays for the lexer. "1." alone is a float.
  if (*s == '.' && s[1] != '.') {
    floatit = true;
    *d++ = *s++;
    if (*s == '_') {
      S_misplaced_underscore();
      lastub = s++;
    }
    s = S_copy_digits(s, &d, limit, &lastub);
    if (s[-1] == '_') S_misplaced_underscore();
    // A second point followed by a digit means a version string without the "v". "1.2.3" is
    // scanned again from start, and the text gathered in tokenbuf is dropped.
    if (*s == '.' && S_isDIGIT(s[1])) {
      SV *sv = Quon_newSV(5);
      s = Quon_scan_vstring(start, p->buffer_end, sv);
      *svp = sv;
      return s;
    }
  }
  // The test of s[1] is needed because strchr also finds the terminating NUL. With no sign, digit
  // or underscore next, the 'e' is not part of the number.
  if ((*s == 'e' || *s == 'E') && s[1] && strchr("+-0123456789_", s[1])) {
    floatit = true;
    s = S_copy_exponent(s, &d, limit, &lastub);
  }
  *d = '\0';
  const STRLEN len = (STRLEN)(d - p->tokenbuf);
  SV *sv = S_decimal_value(p->tokenbuf, len, floatit);
  if (QN_hints & (floatit ? HINTBIT_NEW_FLOAT : HINTBIT_NEW_INTEGER)) {
    const char *type = floatit ? "float" : "integer";
    // The handler gets the text without underscores, unlike the prefixed scanner, which passes the
    // source text.
    sv = Quon_new_constant(p->tokenbuf, len, type, strlen(type), sv, nullptr, nullptr, 0);
  }
  *svp = sv;
  return s;
}

extern "C" char *Quon_scan_num(const char *start, union yystype_value *lvalp) {
  SV *sv = nullptr;
  const char *s;
  switch (*start) {
    case '0':
      // "0.5" and "0e3" are decimal; other literals with a leading zero, such as "017", "0x1f" and
      // "0" itself, go to the prefixed scanner.
      if (start[1] == '.' || start[1] == 'e' || start[1] == 'E')
        s = S_scan_decimal(start, &sv);
      else
        s = S_scan_prefixed(start, &sv);
      break;
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9': case '.':
      s = S_scan_decimal(start, &sv);
      break;
    case 'v':
      sv = Quon_newSV(5);
      s = Quon_scan_vstring(start, QN_parser->buffer_end, sv);
      break;
    default:
      Quon_croak("panic: scan_num");
  }
  S_set_const(lvalp, sv);
  return (char *)s;
}

// ---- Version strings ----

// The number of the digits (and underscores) in [s, end).
static UV S_vstring_part(const char *s, const char *end) {
  // Works from the last digit backwards, with mult growing only on digits: "1_23" gives 3 + 20 +
  // 100 = 123. An empty range gives 0.
  UV rev = 0, mult = 1;
  for (const char *t = end; t > s; --t) {
    if (t[-1] == '_') continue;
    const UV orev = rev;
    rev += (UV)(t[-1] - '0') * mult;
    mult *= 10;
    if (orev > rev) Quon_ck_warner_d(packWARN(WARNCAT_15), "Integer overflow in decimal number");
  }
  return rev;
}

static const char *S_skip_version_digits(const char *pos, const char *e) {
  while (pos < e && (S_isDIGIT(*pos) || *pos == '_')) ++pos;
  return pos;
}

// Stores one character per dotted number in sv: "v1.22.333" becomes the characters 1, 22 and 333.
// Reading is bounded by e, and the result points just after the text used.
extern "C" char *Quon_scan_vstring(const char *s, const char *e, SV *sv) {
  const char *const start = s;
  const char *pos = s;
  if (pos < e && *pos == 'v') ++pos;
  pos = S_skip_version_digits(pos, e);
  // Without a point, a following "=>" makes this a plain string key: "v65 =>" keeps the text "v65"
  // instead of becoming the character 65.
  if (pos >= e || *pos != '.') {
    const char *next = pos;
    while (next < e && S_isSPACE((U8)*next)) ++next;
    if (e - next >= 2 && next[0] == '=' && next[1] == '>') {
      Quon_sv_setpvn(sv, s, (STRLEN)(pos - s));
      return (char *)pos;
    }
  }
  if (pos < e && S_isALPHA((U8)*pos)) return (char *)pos;

  if (*s == 'v') ++s;
  Quon_sv_setpvn(sv, "", 0);
  for (;;) {
    U8 tmp[UTF8_MAXBYTES + 1];
    const UV rev = S_vstring_part(s, pos);
    const U8 *tend = Quon_uvuni_to_utf8_flags(tmp, rev, 0);
    sv_catpvn(sv, (const char *)tmp, (STRLEN)(tend - tmp));
    // The bytes appended are UTF-8, which differs from plain bytes only above 127, so the flag is
    // needed from that value on.
    if (rev > 127) SvUTF8_on(sv);
    if (pos + 1 < e && *pos == '.' && S_isDIGIT(pos[1])) {
      s = ++pos;
      pos = S_skip_version_digits(pos, e);
    } else {
      break;
    }
  }
  SvPOK_on(sv);
  // The magic keeps the literal as written, including any "v" and underscores, because the string
  // value no longer shows them.
  Quon_sv_magic(sv, nullptr, QUON_MAGIC_vstring, start, (I32)(pos - start));
  SvFLAGS_on(sv, SVs_RMG);
  return (char *)pos;
}

// ---- Words and sigil names ----

// The start of a name after a "'" package separator.
static bool S_tick_name_start(const char *s) {
  if (S_isIDFIRST((U8)*s)) return true;
  return !UTF8_IS_INVARIANT(*s) && S_source_utf8() && Quon_is_utf8_idcont((const U8 *)s) &&
         !Quon_is_utf8_digit((const U8 *)s);
}

// In a UTF-8 source: a word character at s with its combining marks, copied
// to *dp; false when s holds none.
static bool S_copy_utf8_word_char(char **sp, char **dp, const char *limit) {
  char *s = *sp;
  if (UTF8_IS_INVARIANT(*s) || !S_source_utf8() || !Quon_is_utf8_alnum((const U8 *)s)) return false;
  char *t = s + UTF8SKIP(s);
  while (!UTF8_IS_INVARIANT(*t) && Quon_is_utf8_mark((const U8 *)t)) t += UTF8SKIP(t);
  if (*dp + (t - s) > limit) Quon_croak("Identifier too long");
  Copy(s, *dp, t - s, char);
  *dp += t - s;
  *sp = t;
  return true;
}

// Copies one step of a name: a word character, a package separator (as
// "::"), or a UTF-8 word character. dollar_sep: "::" is copied even before
// "$". False when nothing at s continues the name.
static bool S_copy_name_step(char **sp, char **dp, const char *limit, bool allow_package, bool dollar_sep) {
  char *s = *sp;
  char *d = *dp;
  if (S_isWORD((U8)*s)) {
    *d++ = *s++;
  } else if (allow_package && *s == '\'' && S_tick_name_start(s + 1)) {
    *d++ = ':';
    *d++ = ':';
    // One source byte has become two: "a'b" is stored as "a::b", so a copied name can be longer
    // than its source.
    ++s;
  } else if (allow_package && s[0] == ':' && s[1] == ':' && (dollar_sep || s[2] != '$')) {
    *d++ = *s++;
    *d++ = *s++;
  } else {
    // The helper advances *sp and *dp itself, so its result is returned without the stores below.
    return S_copy_utf8_word_char(sp, dp, limit);
  }
  *sp = s;
  *dp = d;
  return true;
}

// Copies the longest name at s into dest and its length into *slp. If no name starts there, dest
// is empty, *slp is 0 and s is returned unchanged.
extern "C" char *Quon_scan_word(char *s, char *dest, STRLEN destlen, bool allow_package, STRLEN *slp) {
  char *d = dest;
  const char *const limit = dest + destlen - 3;
  for (;;) {
    // Tested before each step, so a "::" begun one byte below the limit still fits in dest; the
    // next round then raises the error.
    if (d >= limit) Quon_croak("Identifier too long");
    if (!S_copy_name_step(&s, &d, limit, allow_package, false)) break;
  }
  *d = '\0';
  *slp = (STRLEN)(d - dest);
  return s;
}

// A "^" name: an upper-case letter or one of "[\]^_?".
static bool S_is_control_name(char c) { return S_isUPPER((U8)c) || (c && strchr("[\\]^_?", c)); }

static bool S_is_keyword(const char *name) { return Quon_keyword(name, (I32)strlen(name), false) != 0; }

// ${name[...]} and ${name{...}}: the subscript belongs to the variable and
// the closing brace is the lexer's own.
static char *S_fake_bracket(char *s, char sigil, const char *dest) {
  struct parser_state *p = QN_parser;
  if (Quon_ckwarn(packWARN(WARNCAT_29)) && S_is_keyword(dest)) {
    const char *brack = *s == '[' ? "[...]" : "{...}";
    Quon_warner(packWARN(WARNCAT_29), "Ambiguous use of %c{%s%s} resolved to %c%s%s", sigil, dest, brack, sigil, dest,
                brack);
  }
  // The stack is enlarged only beyond depth 100, so it must already have room for index 100 when
  // it gets here.
  if (p->bracket_depth > 100) Renew(p->bracket_stack, p->bracket_depth + 10, char);
  p->bracket_stack[p->bracket_depth++] = (char)(EXPECT_OPERATOR | EXPECT_FAKE_BRACKET);
  return s;
}

// The name inside "${...}" after its first character (at *d).
static char *S_braced_name(char *s, const char *send, char *dest, char *d, const char *limit, char sigil,
                           char *bracket) {
  struct parser_state *p = QN_parser;
  if (S_is_idfirst_at(d)) {
    ++d;
    for (;;) {
      // Colons are copied singly here, and a "'" is not turned into "::" but ends the name.
      if (S_isWORD((U8)*s) || *s == ':') {
        if (d >= limit) Quon_croak("Identifier too long");
        *d++ = *s++;
      } else if (!S_copy_utf8_word_char(&s, &d, limit)) {
        break;
      }
    }
    *d = '\0';
    while (s < send && S_isBLANK(*s)) ++s;
    // "sub" before '{' is excepted, so "${sub{...}}" is not taken for a subscript of a variable
    // named sub.
    if (*s == '[' || (*s == '{' && strcmp(dest, "sub") != 0)) return S_fake_bracket(s, sigil, dest);
  } else if (*d && (U8)*d < 32 && S_isWORD((U8)*s)) {
    ++d;
    while (S_isWORD((U8)*s)) {
      if (d >= limit) Quon_croak("Identifier too long");
      *d++ = *s++;
    }
    *d = '\0';
  }
  if (*s != '}') {
    *dest = '\0';
    // It was not a simple name after all. An empty dest and a return to the opening brace let the
    // caller treat the braces as an expression.
    return bracket;
  }
  ++s;
  if (p->lexer_state == LS_CODE_PART && !p->bracket_depth) {
    p->lexer_state = LS_INTERP_END;
    p->expecting = EXPECT_REF;
  }
  if (p->lexer_state == LS_NORMAL && Quon_ckwarn(packWARN(WARNCAT_29)) &&
      (S_is_keyword(dest) || Quon_get_cvn_flags(dest, strlen(dest), 0))) {
    if (sigil == '#') sigil = '@';
    Quon_warner(packWARN(WARNCAT_29), "Ambiguous use of %c{%s} resolved to %c%s", sigil, dest, sigil, dest);
  }
  return s;
}

// Expects s at the sigil. On return dest holds the name, or is empty when what follows is not a
// simple name, as in "$$x" or "${ expression }".
extern "C" char *Quon_scan_ident(char *s, const char *send, char *dest, STRLEN destlen, bool ck_uni) {
  struct parser_state *p = QN_parser;
  const char sigil = *s++;
  char *d = dest;
  const char *const limit = dest + destlen - 3;
  if (S_isSPACE((U8)*s)) {
    // The name may follow on a later line; reading it can move the buffer.
    const bool to_end = send == p->buffer_end;
    s = Quon_skipspace(s);
    if (to_end) send = p->buffer_end;
  }
  // A name that starts with a digit consists of digits only: "$1a" gives "1" and leaves the 'a'.
  if (S_isDIGIT((U8)*s)) {
    while (S_isDIGIT((U8)*s)) {
      if (d >= limit) Quon_croak("Identifier too long");
      *d++ = *s++;
    }
  } else {
    for (;;) {
      if (d >= limit) Quon_croak("Identifier too long");
      if (!S_copy_name_step(&s, &d, limit, true, true)) break;
    }
  }
  *d = '\0';
  d = dest;
  if (*d) {
    if (p->lexer_state != LS_NORMAL) p->lexer_state = LS_INTERP_END_MAYBE;
    return s;
  }
  // The second '$' starts another variable here, so it is left unread with dest empty. Otherwise
  // "$$" falls through and is the variable named "$".
  if (*s == '$' && s[1] &&
      (S_isWORD((U8)s[1]) || s[1] == '$' || s[1] == '{' || strnEQ(s + 1, "::", 2) ||
       (!UTF8_IS_INVARIANT(s[1]) && S_source_utf8() && Quon_is_utf8_alnum((const U8 *)s + 1))))
    return s;
  char *bracket = nullptr;
  if (*s == '{') {
    bracket = s++;
  } else if (ck_uni) {
    Quon_check_uni();
  }
  if (s < send) *d = *s++;
  d[1] = '\0';
  // Flipping bit 64 makes the control character: "^W" is stored as 87 ^ 64 = 23, and "^?" as 127.
  if (*d == '^' && *s && S_is_control_name(*s)) {
    *d = (char)(*s ^ 64);
    ++s;
  }
  if (bracket) {
    // The byte just taken as the name was white space, so the first byte that is not a blank
    // replaces it: "${ x}" names x.
    if (S_isSPACE((U8)s[-1])) {
      while (s < send) {
        const char ch = *s++;
        if (!S_isBLANK(ch)) {
          *d = ch;
          break;
        }
      }
    }
    return S_braced_name(s, send, dest, d, limit, sigil, bracket);
  }
  // In interpolated text outside brackets, a punctuation variable ends the code part unless
  // Quon_intuit_more accepts what follows as belonging to it.
  if (p->lexer_state == LS_CODE_PART && !p->bracket_depth && !Quon_intuit_more(s))
    p->lexer_state = LS_INTERP_END;
  return s;
}
