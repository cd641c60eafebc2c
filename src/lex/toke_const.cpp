// The constant stretches of interpolated text (escapes, transliteration
// ranges, named characters, pattern syntax kept for the pattern compiler)
// and the two guesses the token loop makes about ambiguous text: subscript
// or literal after a variable, and indirect-object method calls.
#include "lex/toke_scan_priv.h"

// The state of one constant stretch being built.
struct S_const_scan {
  SV *sv;         // the result
  char *d;        // write position in it
  char *s;        // read position in the source
  char *send;     // end of the construct's text
  char *start;    // where the stretch began
  bool has_utf8;  // the result is UTF-8
  bool this_utf8; // the source is UTF-8
  bool in_pat;
  bool in_trans;
  OP *trans_op;   // the trans op of a transliteration
  bool search;    // a transliteration's search list (else its replacement)
  bool produced;  // the last round wrote something (a range needs a start)
  STRLEN range_mark;    // where a pending range's end begins in the result
  bool marker_written;  // the UTF-8 range marker already stands before it
};

// Makes room for extra bytes beyond what the rest of the source needs.
static void S_room(S_const_scan &c, STRLEN extra) {
  const STRLEN off = (STRLEN)(c.d - SvPVX(c.sv));
  const STRLEN need = off + extra + (STRLEN)(c.send - c.s) + 1;
  if (need > SvLEN(c.sv)) c.d = Quon_sv_grow(c.sv, need) + off;
}

// Upgrades the part built so far to UTF-8, with room for extra more bytes.
static void S_upgrade(S_const_scan &c, STRLEN extra) {
  if (c.has_utf8) return;
  SvCUR_set(c.sv, (STRLEN)(c.d - SvPVX(c.sv)));
  SvPOK_on(c.sv);
  *c.d = '\0';
  Quon_sv_utf8_upgrade_flags_grow(c.sv, SV_GMAGIC | SV_FORCE_UTF8_UPGRADE, extra + (STRLEN)(c.send - c.s) + 1);
  c.d = SvPVX(c.sv) + SvCUR(c.sv);
  c.has_utf8 = true;
}

// A character of a transliteration that needs UTF-8 marks its list.
static void S_mark_trans_utf8(S_const_scan &c) {
  if (c.in_trans && c.trans_op) c.trans_op->op_private |= c.search ? OPpTRANS_FROM_UTF : OPpTRANS_TO_UTF;
}

// Writes a code point from an octal, hexadecimal or numbered escape.
static void S_put_code_point(S_const_scan &c, UV uv) {
  if (uv < 128 || (!c.has_utf8 && uv < 256)) {
    *c.d++ = (char)uv;
    return;
  }
  if (!c.has_utf8) S_upgrade(c, UNISKIP(uv));
  S_room(c, UNISKIP(uv));
  c.d = (char *)Quon_uvuni_to_utf8_flags((U8 *)c.d, uv, 0);
  S_mark_trans_utf8(c);
}

// ---- Transliteration ranges ----

// Completes a pending range: in a UTF-8 result the marker byte 0xFF goes
// before its last character; in bytes the range is expanded. An end that
// gave no character (an escape already reported as an error) leaves the
// dash as itself.
static void S_finish_range(S_const_scan &c) {
  if ((STRLEN)(c.d - SvPVX(c.sv)) <= c.range_mark) {
    if (c.marker_written) {
      c.d[-1] = '-';
    } else {
      S_room(c, 1);
      *c.d++ = '-';
    }
    return;
  }
  if (c.marker_written) return;
  if (c.has_utf8) {
    const STRLEN back = (STRLEN)(c.d - (char *)Quon_utf8_hop((const U8 *)c.d, -1));
    S_room(c, 1);
    char *last = c.d - back;
    memmove(last + 1, last, (size_t)(c.d - last));
    *last = (char)0xFF;
    ++c.d;
    return;
  }
  // Room for the whole range (at most 256 bytes) where its two ends stand:
  // asking for more than that each time would grow the buffer by half per
  // range, and a list of many ranges would run out of memory.
  S_room(c, 256);
  c.d -= 2;
  const U8 min = (U8)c.d[0], max = (U8)c.d[1];
  if (min > max) Quon_croak("Invalid range \"%c-%c\" in transliteration operator", (char)min, (char)max);
  for (unsigned i = min; i <= max; ++i) *c.d++ = (char)i;
}

// ---- Pattern syntax copied unchanged ----

// "(?#...)", "(?{...})", "(??{...})": copies the whole of it; false when s
// is none of them.
static bool S_copy_pattern_group(S_const_scan &c) {
  char *s = c.s;
  if (s[2] == '#') {
    while (s + 1 < c.send && *s != ')') *c.d++ = *s++;
    c.s = s;
    return true;
  }
  if (s[2] != '{' && !(s[2] == '?' && s[3] == '{')) return false;
  char *r = s + (s[2] == '{' ? 3 : 4);
  for (int depth = 1; depth && r < c.send && *r; ++r) {
    if (*r == '\\' && r[1])
      ++r;
    else if (*r == '{')
      ++depth;
    else if (*r == '}')
      --depth;
  }
  if (*r != ')') --r;  // leaves the last byte for the next round
  while (s < r) *c.d++ = *s++;
  c.s = s;
  return true;
}

// ---- Named characters ----

// The name is tested for characters that are not allowed in names.
static void S_check_charname(const char *name, const char *end, bool utf8) {
  if (!Quon_ckwarn_d(packWARN(WARNCAT_02))) return;
  const U8 *s = (const U8 *)name;
  const auto is_latin1_letter = [](unsigned ch) {
    return ch == 0xAA || ch == 0xB5 || ch == 0xBA || (ch >= 0xC0 && ch != 0xD7 && ch != 0xF7);
  };
  bool first = true;
  while (s < (const U8 *)end) {
    unsigned ch = *s;
    STRLEN len = 1;
    if (utf8 && ch >= 0xC2 && ch <= 0xC3 && s + 1 < (const U8 *)end) {
      ch = ((ch & 3) << 6) | (s[1] & 0x3F);
      len = 2;
    } else if (utf8 && ch >= 0xC4) {
      s += UTF8SKIP(s);  // above U+00FF: accepted
      first = false;
      continue;
    }
    bool ok = S_isALPHA((int)ch) || (ch >= 0x80 && is_latin1_letter(ch));
    if (!first) ok = ok || S_isDIGIT((int)ch) || (ch && strchr(" ()-:_", (int)ch)) || ch == 0xA0;
    if (!ok) {
      Quon_warner(packWARN(WARNCAT_02), "Deprecated character(s) in \\N{...} starting at '%.*s'",
                  (int)(end - (const char *)s), (const char *)s);
      return;
    }
    first = false;
    s += len;
  }
}

// "\N{U+hex}": false (with the error reported) when the digits are bad.
static bool S_numbered_char(S_const_scan &c, char *name, char *close) {
  STRLEN len = (STRLEN)(close - name - 2);
  I32 flags = SCAN_ALLOW_UNDERSCORES | SCAN_DISALLOW_PREFIX;
  const UV uv = Quon_grok_hex(name + 2, &len, &flags, nullptr);
  if (len == 0 || name + 2 + len != close) {
    Quon_yyerror("Invalid hexadecimal number in \\N{U+...}");
    return false;
  }
  if (c.in_pat) {
    const char *esc = name - 3;  // the backslash
    S_room(c, (STRLEN)(close + 1 - esc));
    memcpy(c.d, esc, (size_t)(close + 1 - esc));
    c.d += close + 1 - esc;
  } else {
    if (!c.has_utf8) S_upgrade(c, UNISKIP(uv));
    S_put_code_point(c, uv);
  }
  return true;
}

// The numbered form "\N{U+X.Y...}" of a resolved name, for the pattern
// compiler.
static void S_put_numbered_form(S_const_scan &c, SV *value) {
  SV *form = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  const U8 *v = (const U8 *)SvPVX(value);
  const U8 *vend = v + SvCUR(value);
  if (v == vend) sv_catpvs(form, "\\N{}");
  for (bool first = true; v < vend; first = false) {
    STRLEN len = 0;
    UV uv = Quon_utf8n_to_uvuni(v, (STRLEN)(vend - v), &len, 0);
    if (!len) len = 1;
    if (uv == 0 && *v) uv = 0xFFFD;
    Quon_sv_catpvf(form, first ? "\\N{U+%lX" : ".%lX", (unsigned long)uv);
    v += len;
  }
  if (SvCUR(value)) sv_catpvs(form, "}");
  S_room(c, SvCUR(form));
  memcpy(c.d, SvPVX(form), SvCUR(form));
  c.d += SvCUR(form);
}

// "\N{NAME}" through the charnames handler.
static void S_named_char(S_const_scan &c, char *name, char *close) {
  char *const esc = name - 3;
  SV *res = Quon_new_constant(nullptr, 0, STR_WITH_LEN("charnames"), Quon_newSVpvn(name, (STRLEN)(close - name)),
                              nullptr, esc, (STRLEN)(close + 1 - esc));
  if (!res || !SvOK(res)) return;
  Quon_sv_2mortal(res);
  if (!SvPOK(res)) (void)Quon_sv_2pv_flags(res, nullptr, SV_GMAGIC);
  if (!SvUTF8(res)) Quon_sv_utf8_upgrade_flags_grow(res, SV_GMAGIC, 0);
  if (!Quon_is_utf8_string((const U8 *)SvPVX(res), SvCUR(res))) {
    Quon_yyerror("Malformed UTF-8 returned by \\N");
    return;
  }
  if (c.in_pat) {
    S_put_numbered_form(c, res);
    return;
  }
  bool high = false;
  for (STRLEN i = 0; i < SvCUR(res) && !high; ++i) high = !UTF8_IS_INVARIANT(SvPVX(res)[i]);
  if (high) S_upgrade(c, SvCUR(res));
  S_room(c, SvCUR(res));
  memcpy(c.d, SvPVX(res), SvCUR(res));
  c.d += SvCUR(res);
  if (high) S_mark_trans_utf8(c);
}

// "\N" at c.s (the "N"): a named or numbered character.
static void S_escape_N(S_const_scan &c) {
  char *s = c.s + 1;
  if (*s != '{') {
    Quon_yyerror("Missing braces on \\N{}");
    c.s = s;
    return;
  }
  char *close = (char *)memchr(s, '}', (size_t)(c.send - s));
  if (!close) {
    Quon_yyerror(c.in_pat ? "Missing right brace on \\N{} or unescaped left brace after \\N."
                          : "Missing right brace on \\N{}");
    c.s = s + 1;
    return;
  }
  if (c.in_pat) S_upgrade(c, 0);
  char *name = s + 1;
  c.s = close + 1;
  if (name[0] == 'U' && name[1] == '+') {
    S_numbered_char(c, name, close);
    return;
  }
  S_check_charname(name, close, c.this_utf8);
  S_named_char(c, name, close);
}

// ---- Other escapes ----

// An escape outside the constructs that keep escapes for later: c.s is at
// the byte after the backslash.
static void S_interpret_escape(S_const_scan &c) {
  char *s = c.s;
  switch (*s) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      STRLEN len = std::min<STRLEN>(3, (STRLEN)(c.send - s));
      I32 flags = 0;
      const UV uv = Quon_grok_oct(s, &len, &flags, nullptr);
      c.s = s + len;
      S_put_code_point(c, uv);
      return;
    }
    case 'x': {
      ++s;
      if (*s == '{') {
        char *close = (char *)memchr(s, '}', (size_t)(c.send - s));
        if (!close) {
          Quon_yyerror("Missing right brace on \\x{}");
          c.s = s + 1;
          return;
        }
        STRLEN len = (STRLEN)(close - s - 1);
        I32 flags = SCAN_ALLOW_UNDERSCORES | SCAN_DISALLOW_PREFIX;
        const UV uv = Quon_grok_hex(s + 1, &len, &flags, nullptr);
        c.s = close + 1;
        S_put_code_point(c, uv);
        return;
      }
      STRLEN len = std::min<STRLEN>(2, (STRLEN)(c.send - s));
      I32 flags = SCAN_DISALLOW_PREFIX;
      const UV uv = Quon_grok_hex(s, &len, &flags, nullptr);
      c.s = s + len;
      S_put_code_point(c, uv);
      return;
    }
    case 'N': S_escape_N(c); return;
    case 'c':
      ++s;
      if (s < c.send) {
        U8 ch = (U8)*s++;
        if (S_isLOWER(ch)) ch = (U8)(ch - 'a' + 'A');
        S_put_code_point(c, (UV)(ch ^ 64));
      } else {
        Quon_yyerror("Missing control char name in \\c");
      }
      c.s = s;
      return;
    case 'a': *c.d++ = '\007'; break;
    case 'b': *c.d++ = '\b'; break;
    case 'e': *c.d++ = '\033'; break;
    case 'f': *c.d++ = '\f'; break;
    case 'n': *c.d++ = '\n'; break;
    case 'r': *c.d++ = '\r'; break;
    case 't': *c.d++ = '\t'; break;
    default: return;  // the byte itself, without the backslash
  }
  c.s = s + 1;
}

// Copies one source character (decoding a UTF-8 source, encoding into a
// UTF-8 result).
static void S_copy_char(S_const_scan &c) {
  if (UTF8_IS_INVARIANT(*c.s) || !(c.this_utf8 || c.has_utf8)) {
    *c.d++ = *c.s++;
    return;
  }
  STRLEN len = 1;
  UV uv = (U8)*c.s;
  if (c.this_utf8) uv = Quon_utf8n_to_uvuni((const U8 *)c.s, (STRLEN)(c.send - c.s), &len, 0);
  if (!len) len = 1;
  const STRLEN need = UNISKIP(uv);
  if (!c.has_utf8) S_upgrade(c, need);
  c.s += len;
  if (need > len) S_room(c, need);
  c.d = (char *)Quon_uvuni_to_utf8_flags((U8 *)c.d, uv, 0);
}

// What a backslash at c.s means here. Returns false when the stretch ends
// at it.
static bool S_backslash(S_const_scan &c, struct parser_state *p) {
  char *s = c.s + 1;
  if (p->construct == OP_SUBST && !c.in_pat && S_isDIGIT((U8)*s) && *s != '0' && !S_isDIGIT((U8)s[1])) {
    Quon_ck_warner(packWARN(WARNCAT_28), "\\%c better written as $%c", *s, *s);
    c.s[0] = '$';  // the token loop reads the capture variable
    return false;
  }
  if (!c.in_trans && *s && strchr("lLuUEQ", *s)) return false;
  if (c.in_pat && !(*s == 'N' && s[1] == '{' && !Quon_regcurly(s + 1))) {
    *c.d++ = '\\';
    c.s = s;
    S_copy_char(c);
    return true;
  }
  c.s = s;
  if (*s == '-' && c.in_trans) {
    *c.d++ = *c.s++;
    return true;
  }
  if (S_isALPHA((U8)*s) || S_isDIGIT((U8)*s)) {
    if (!strchr("01234567xNcabefnrt", *s))
      Quon_ck_warner(packWARN(WARNCAT_12), "Unrecognized escape \\%c passed through", *s);
    else {
      S_interpret_escape(c);
      return true;
    }
  }
  S_copy_char(c);
  return true;
}

// Whether the byte at c.s ends the stretch (a variable starts there).
static bool S_sigil_ends(S_const_scan &c) {
  const char *s = c.s;
  if (*s == '@') {
    if (!s[1] || s + 1 >= c.send) return false;
    if (S_isWORD((U8)s[1]) || strchr(":'{$", s[1])) return true;
    if (!UTF8_IS_INVARIANT(s[1]) && c.this_utf8 && Quon_is_utf8_alnum((const U8 *)s + 1)) return true;
    return !c.in_pat && (s[1] == '+' || s[1] == '-');
  }
  if (!c.in_pat) return true;
  if (s + 1 >= c.send || strchr("()| \r\n\t", s[1])) return false;
  if (s[1] == '\\') Quon_ck_warner(packWARN(WARNCAT_29), "Possible unintended interpolation of $\\ in regex");
  return true;
}

// One step of the transliteration range rules; true when it consumed the
// step (the loop continues), false when the byte at c.s is copied as usual.
static bool S_trans_range_step(S_const_scan &c, bool &dorange, bool &didrange) {
  if (dorange) {
    S_finish_range(c);
    dorange = false;
    didrange = true;
    return true;
  }
  if (c.s < c.send && *c.s == '-' && c.s + 1 < c.send && c.s != c.start && c.produced) {
    if (didrange) Quon_croak("Ambiguous range in transliteration operator");
    ++c.s;
    c.marker_written = c.has_utf8;
    if (c.has_utf8) {
      S_room(c, 1);
      *c.d++ = (char)0xFF;
    }
    // The range's end is copied now and the range completed on the next
    // round.
    c.range_mark = (STRLEN)(c.d - SvPVX(c.sv));
    dorange = true;
    return false;
  }
  didrange = false;
  return false;
}

// Pattern syntax and sigils; returns 1 to continue, 0 to end the stretch, -1
// when nothing applied.
static int S_special_byte(S_const_scan &c, struct parser_state *p) {
  const char ch = *c.s;
  if (c.in_pat && ch == '(' && c.s[1] == '?' && S_copy_pattern_group(c)) return 1;
  if (c.in_pat && ch == '#' && (((PMOP *)p->pattern_op)->op_pmflags & PMf_EXTENDED)) {
    // The "#" itself always goes, so that one ending the pattern ends the
    // scan too.
    do {
      *c.d++ = *c.s++;
    } while (c.s + 1 < c.send && *c.s != '\n');
    return 1;
  }
  // Transliteration lists are literal characters: no variable starts there.
  if ((ch == '@' || ch == '$') && !c.in_trans) return S_sigil_ends(c) ? 0 : -1;
  if (ch == '\\' && c.s + 1 < c.send) return S_backslash(c, p) ? 1 : 0;
  return -1;
}

// The finished value, through the constant handler when one is asked for.
static SV *S_finish_const(S_const_scan &c, struct parser_state *p) {
  *c.d = '\0';
  SvCUR_set(c.sv, (STRLEN)(c.d - SvPVX(c.sv)));
  if (SvCUR(c.sv) >= SvLEN(c.sv)) Quon_croak("panic: constant overflowed allocated space");
  SvPOK_on(c.sv);
  if (QN_encoding && !c.has_utf8) {
    Quon_sv_recode_to_utf8(c.sv, QN_encoding);
    if (SvUTF8(c.sv)) c.has_utf8 = true;
  }
  if (c.has_utf8) {
    SvUTF8_on(c.sv);
    S_mark_trans_utf8(c);
  }
  S_shrink(c.sv);
  SV *sv = c.sv;
  if (QN_hints & (c.in_pat ? HINTBIT_NEW_RE : HINTBIT_NEW_STRING)) {
    const char *key = c.in_pat ? "qr" : "q";
    const char *type = c.in_trans ? "tr" : (p->construct == OP_SUBST && !c.in_pat) ? "s" : "qq";
    sv = Quon_new_constant(c.start, (STRLEN)(c.s - c.start), key, strlen(key), sv, nullptr, type, strlen(type));
  }
  return sv;
}

extern "C" char *Quon_scan_const(char *start) {
  struct parser_state *p = QN_parser;
  S_const_scan c;
  c.send = p->buffer_end;
  c.sv = Quon_newSV((STRLEN)(c.send - start));
  c.d = SvPVX(c.sv);
  c.s = c.start = start;
  c.in_pat = p->pattern_op != nullptr;
  c.in_trans = p->construct == OP_TRANS;
  c.trans_op = c.in_trans ? p->entering_op : nullptr;
  c.search = p->replacement != nullptr;
  c.has_utf8 = false;
  c.this_utf8 = S_source_utf8();
  if (c.in_trans && c.trans_op) {
    const U8 priv = c.trans_op->op_private;
    c.has_utf8 = priv & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF);
    c.this_utf8 = priv & (c.search ? OPpTRANS_FROM_UTF : OPpTRANS_TO_UTF);
  }
  c.produced = false;
  c.range_mark = 0;
  c.marker_written = false;
  bool dorange = false, didrange = false;
  while (c.s < c.send || dorange) {
    const STRLEN before = (STRLEN)(c.d - SvPVX(c.sv));
    if (c.in_trans && S_trans_range_step(c, dorange, didrange)) {
      c.produced = true;
      continue;
    }
    const int special = S_special_byte(c, p);
    if (special == 0) break;
    if (special < 0) S_copy_char(c);
    c.produced = (STRLEN)(c.d - SvPVX(c.sv)) != before;
  }
  SV *sv = S_finish_const(c, p);
  if (c.s > p->bufptr) {
    p->token_value.opval = Quon_newSVOP(OP_CONST, 0, sv);
  } else {
    SvREFCNT_dec(sv);
  }
  return c.s;
}

// ---- Subscript or literal ----

// "{" in a pattern: a quantifier {n} or {n,} or {n,m}.
static bool S_is_quantifier(const char *s) {
  ++s;
  if (!S_isDIGIT((U8)*s)) return false;
  while (S_isDIGIT((U8)*s)) ++s;
  if (*s == ',') {
    ++s;
    while (S_isDIGIT((U8)*s)) ++s;
  }
  return *s == '}';
}

// The weight of the bytes between "[" and the first "]" in a pattern: a
// negative total means a subscript.
static int S_subscript_weight(char *s, const char *end) {
  int weight = 2;
  U8 seen[256] = {};
  unsigned char prev = 255;
  if (*s == '$')
    weight -= 3;
  else if (S_isDIGIT((U8)*s)) {
    if (s[1] != ']') {
      if (S_isDIGIT((U8)s[1]) && s[2] == ']') weight -= 10;
    } else {
      weight -= 100;
    }
  }
  for (; s < end; ++s) {
    unsigned char un = (U8)*s;
    switch (*s) {
      case '@': case '&': case '$': {
        weight -= seen[un] * 10;
        if (S_is_idfirst_at(s + 1) || S_isDIGIT((U8)s[1])) {
          char tmp[1024];
          // Only the name is wanted: the lexer state stays as it was.
          const U8 state = QN_parser->lexer_state;
          Quon_scan_ident(s, QN_parser->buffer_end, tmp, sizeof tmp, false);
          QN_parser->lexer_state = state;
          const STRLEN len = strlen(tmp);
          if (len > 1 && Quon_gv_fetchpvn_flags(tmp, len, 0, SVt_PV))
            weight -= 100;
          else
            weight -= 10;
        } else if (*s == '$' && s[1] && strchr("[#!%*<>()-=", s[1])) {
          if (s[2] && strchr("])} =", s[2])) weight -= 10; else weight -= 1;
        }
        break;
      }
      case '\\':
        un = 254;
        if (s[1]) {
          if (strchr("wds]", s[1]))
            weight += 100;
          else if (seen[(U8)'\''] || seen[(U8)'"'])
            weight += 1;
          else if (strchr("rnftbxcav", s[1]))
            weight += 40;
          else if (S_isDIGIT((U8)s[1])) {
            weight += 40;
            while (s[1] && S_isDIGIT((U8)s[1])) ++s;
          }
        } else {
          weight += 100;
        }
        break;
      case '-':
        if (s[1] == '\\') weight += 50;
        if (prev && strchr("aA01! ", prev)) weight += 30;
        if (s[1] && strchr("zZ79~", s[1])) weight += 30;
        if (prev == 255 && (S_isDIGIT((U8)s[1]) || s[1] == '$')) weight -= 5;
        break;
      default:
        if (!S_isWORD(prev) && (!prev || !strchr("$&@", prev)) && S_isALPHA((U8)*s) && s[1] && S_isALPHA((U8)s[1])) {
          char *d = s;
          while (S_isALPHA((U8)*s)) ++s;
          if (Quon_keyword(d, (I32)(s - d), false)) weight -= 150;
        }
        if (un == prev + 1) weight += 5;
        weight -= seen[un];
        break;
    }
    seen[un]++;
    prev = un;
  }
  return weight;
}

extern "C" bool Quon_intuit_more(char *s) {
  struct parser_state *p = QN_parser;
  if (p->bracket_depth) return true;
  if (*s == '-' && s[1] == '>' && (s[2] == '[' || s[2] == '{')) return true;
  if (*s != '{' && *s != '[') return false;
  if (!p->pattern_op) return true;
  if (*s == '{') return !S_is_quantifier(s);
  ++s;
  if (*s == ']' || *s == '^') return false;
  char *end = (char *)memchr(s, ']', (size_t)(p->buffer_end - s));
  if (!end) return true;
  return S_subscript_weight(s, end) < 0;
}

// ---- Indirect-object method calls ----

// The word after the bareword names a class (or handle) the call can be
// made on.
static bool S_names_class(const char *word, STRLEN len, GV *gv) {
  GV *indirgv = Quon_gv_fetchpvn_flags(word, len, 0, SVt_PVCV);
  if (indirgv && GvGP(indirgv) && GvCV(indirgv) && !GvCVGEN(indirgv)) return false;
  if (!gv) return true;
  if (indirgv && GvIO(indirgv)) return true;
  return Quon_gv_stashpvn(word, (U32)len, 0) != nullptr;
}

extern "C" int Quon_intuit_method(char *start, GV *gv, CV *cv) {
  struct parser_state *p = QN_parser;
  if (gv && SvTYPE((SV *)gv) == SVt_PVGV && GvIO(gv)) return 0;
  if (cv && SvPOK((SV *)cv)) {
    const char *proto = SvPVX((SV *)cv);
    if (*proto == ';') ++proto;
    if (*proto == '*') return 0;
  }
  if (!cv) gv = nullptr;
  char tmpbuf[256];
  STRLEN len;
  char *s = Quon_scan_word(start + (*start == '$'), tmpbuf, sizeof tmpbuf, true, &len);
  if (*start == '$') {
    if (cv || p->last_listop_type == OP_PRINT || p->last_listop_type == OP_SAY || S_isUPPER((U8)*p->tokenbuf))
      return 0;
    p->bufptr = start;
    p->expecting = EXPECT_REF;
    return *Quon_skipspace(s) == '(' ? TK_METHOD_CALL_PAREN : TK_METHOD_NAME;
  }
  if (Quon_keyword(tmpbuf, (I32)len, false)) return 0;
  if (len > 2 && tmpbuf[len - 2] == ':' && tmpbuf[len - 1] == ':') {
    len -= 2;
    tmpbuf[len] = '\0';
  } else {
    if (!S_names_class(tmpbuf, len, gv)) return 0;
    s = Quon_skipspace(s);
    if (s[0] == '=' && s[1] == '>') return 0;
  }
  p->expecting = EXPECT_TERM;
  OP *o = Quon_newSVOP(OP_CONST, 0, Quon_newSV_maybe_utf8(tmpbuf, len));
  o->op_private = OPpCONST_BARE;
  Quon_force_next_op(o, TK_BAREWORD);
  p->bufptr = s;
  return *s == '(' ? TK_METHOD_CALL_PAREN : TK_METHOD_NAME;
}
