// Identifier resolution (the name a sigil left pending becomes a lexical or
// a package variable), the comma check after print and sort, constant
// overloading of literals, and the default keyword plugin.
#include "lex/toke_scan_priv.h"

// Turns the name held in tokenbuf into a parser token and checks what may follow or replace such
// tokens. Quon_pending_ident is the entry for variables: it consumes pending_sigil, reads the
// declaration state in declaring, tries the pad, and falls back to a package variable, leaving the
// resulting op in token_value.opval. Quon_checkcomma only looks ahead in the source text and
// either returns or dies. Quon_new_constant passes a literal to a handler found in the hints table
// and hands back the value to use in its place. Most failures are queued with Quon_yyerror, so the
// code must still return something usable afterwards.
static const U16 S_KEY_my = 131;
static const U16 S_KEY_our = 141;
static const U16 S_KEY_state = 210;

// Globs named while an eval is compiled are made multi-use and in-eval.

static const char S_no_myglob[] = "\"%s\" variable %s can't be in a package";

// The value kind a sigil names.
static svtype S_kind_of(char sigil) {
  return sigil == '$' ? SVt_PV : sigil == '@' ? SVt_PVAV : SVt_PVHV;
}

// The op carries only the pad offset; the sigil is not recorded in it.
static OP *S_pad_op(PADOFFSET off) {
  OP *o = Quon_newOP(OP_PADANY, 0);
  o->op_targ = off;
  return o;
}

static I32 S_add_flags(void) { return QN_in_eval ? GVFETCH_ADDMULTI | GVFETCH_ADDINEVAL : GVFETCH_ADD; }

// An our variable: the package variable its declaration named.
static int S_our_variable(SV *namesv) {
  struct parser_state *p = QN_parser;
  // The stash comes from the declaration, not from the package now being compiled: "our $x"
  // declared in Foo gives "Foo::x" even when used after a switch to another package.
  HV *stash = SvOURSTASH(namesv);
  SV *sym = Quon_newSVpvn(HvNAME_get(stash), HvNAMELEN_get(stash));
  sv_catpvs(sym, "::");
  sv_catpvn(sym, p->tokenbuf + 1, strlen(p->tokenbuf + 1));
  OP *o = Quon_newSVOP(OP_CONST, 0, sym);
  o->op_private = OPpCONST_ENTERED;
  // Called for its side effect, since the result is dropped: the glob must exist because the
  // constant op holds nothing but its name.
  Quon_gv_fetchpvn_flags(SvPVX(sym), SvCUR(sym), QN_in_eval ? GVFETCH_ADDMULTI | GVFETCH_ADDINEVAL : GVFETCH_ADDMULTI,
                         S_kind_of(p->tokenbuf[0]));
  p->token_value.opval = o;
  return TK_BAREWORD;
}

// "my $a" or "my $b" cannot be the sort block's operands.
static void S_check_sort_lexical(void) {
  struct parser_state *p = QN_parser;
  const char *t = p->tokenbuf;
  // Passes only the exact names "$a" and "$b"; the t[2] test lets "$ab" through unharmed.
  if (p->last_listop_type != OP_SORT || t[0] != '$' || (t[1] != 'a' && t[1] != 'b') || t[2]) return;
  const char *d = QN_in_eval ? p->prev_token_start : p->line_start;
  if (!d) return;
  const char *end = d;
  while (end < p->buffer_end && *end != '\n') ++end;
  // Slides a three-byte window along the rest of the line, stopping when fewer than three bytes
  // remain.
  for (; end - d >= 3; ++d)
    if (memEQ(d, "<=>", 3) || memEQ(d, "cmp", 3)) Quon_croak("Can't use \"my %s\" in sort comparison", t);
}

// "@name" in a string where no such array exists.
static void S_warn_unintended(void) {
  struct parser_state *p = QN_parser;
  const char *t = p->tokenbuf;
  const STRLEN len = strlen(t);
  // "@-" and "@+" are exempt, so a string holding them draws no warning.
  if (len == 2 && (t[1] == '-' || t[1] == '+')) return;
  // Flags of 0 look the name up without creating it; creating it here would defeat the test for a
  // missing variable.
  GV *gv = Quon_gv_fetchpvn_flags(t + 1, len - 1, 0, SVt_PVAV);
  const bool missing = !gv || SvTYPE((SV *)gv) != SVt_PVGV || !GvGP(gv) || (t[0] == '@' ? !GvAV(gv) : !GvHV(gv));
  if (missing) Quon_warner(packWARN(WARNCAT_29), "Possible unintended interpolation of %s in string", t);
}

static int S_package_variable(char sigil) {
  struct parser_state *p = QN_parser;
  const char *t = p->tokenbuf;
  const STRLEN len = strlen(t);
  // The caller's sigil decides whether to warn, while tokenbuf[0] picks the array or hash slot.
  // Inside brackets in a string the text is code, so nothing is warned.
  if (sigil == '@' && p->lexer_state != LS_NORMAL && !p->bracket_depth && Quon_ckwarn(packWARN(WARNCAT_29)))
    S_warn_unintended();
  OP *o = Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(t + 1, len - 1));
  o->op_private = OPpCONST_ENTERED;
  // Naming a package's symbol table does not create the package.
  const bool stash_name = t[0] == '%' && len >= 3 && t[len - 1] == ':' && t[len - 2] == ':';
  Quon_gv_fetchpvn_flags(t + 1, len - 1, stash_name ? 0 : S_add_flags(), S_kind_of(t[0]));
  p->token_value.opval = o;
  return TK_BAREWORD;
}

extern "C" int Quon_pending_ident(void) {
  struct parser_state *p = QN_parser;
  const char sigil = p->pending_sigil;
  // Cleared before any return, so the same name is not resolved twice.
  p->pending_sigil = 0;
  const char *t = p->tokenbuf;
  const STRLEN len = strlen(t);
  const bool qualified = strchr(t, ':') != nullptr;
  PADOFFSET off = NOT_IN_PAD;
  if (p->declaring == S_KEY_our) {
    if (qualified) Quon_yyerror(Quon_form("No package name allowed for variable %s in \"our\"", t));
    // With off already set, the pad search below is skipped and the new entry leads to
    // S_our_variable. A qualified name has only queued an error, so it goes on as a package
    // variable.
    off = Quon_allocmy(t, len, 0);
    if (qualified) return S_package_variable(sigil);
  } else if (p->declaring == S_KEY_my || p->declaring == S_KEY_state) {
    if (qualified) Quon_yyerror(Quon_form(S_no_myglob, p->declaring == S_KEY_my ? "my" : "state", t));
    p->token_value.opval = S_pad_op(Quon_allocmy(t, len, 0));
    return TK_LEXICAL_VAR;
  }
  if (!qualified) {
    if (off == NOT_IN_PAD) off = Quon_pad_findmy(t, len, 0);
    if (off != NOT_IN_PAD) {
      SV *namesv = QN_comppad_name ? AvARRAY(QN_comppad_name)[off] : nullptr;
      if (namesv && (SvFLAGS(namesv) & (SVpad_NAME | SVpad_OUR)) == (SVpad_NAME | SVpad_OUR))
        return S_our_variable(namesv);
      S_check_sort_lexical();
      p->token_value.opval = S_pad_op(off);
      return TK_LEXICAL_VAR;
    }
  }
  return S_package_variable(sigil);
}

// ---- The comma after print FH and sort SUBNAME ----

extern "C" void Quon_checkcomma(const char *s, const char *name, const char *what) {
  struct parser_state *p = QN_parser;
  const char *const end = p->buffer_end;
  // Applies only to exactly one space before the parenthesis. For "print (1+2)*3" the walk stops
  // after the matching ")" and finds "*", which is not in the list, so it warns; "print (1) or
  // ..." finds "o" and stays quiet.
  if (*s == ' ' && s[1] == '(' && Quon_ckwarn(packWARN(WARNCAT_28))) {
    int level = 1;
    const char *w = s + 2;
    for (; *w && level; ++w) {
      if (*w == '(')
        ++level;
      else if (*w == ')')
        --level;
    }
    while (S_isSPACE((U8)*w)) ++w;
    // The end of the text is tested first because strchr would match the list's own NUL.
    if (!*w || !strchr(";&/|})]oaiuwef!=", *w))
      Quon_warner(packWARN(WARNCAT_28), "%s (...) interpreted as function", name);
  }
  while (s < end && S_isSPACE((U8)*s)) ++s;
  if (*s == '(') ++s;
  while (s < end && S_isSPACE((U8)*s)) ++s;
  if (!S_is_idfirst_at(s)) return;
  const char *w = s;
  const bool utf8 = S_source_utf8();
  s += UTF8_IS_INVARIANT(*s) ? 1 : UTF8SKIP(s);
  while (S_isWORD((U8)*s) || (utf8 && !UTF8_IS_INVARIANT(*s) && Quon_is_utf8_alnum((const U8 *)s)))
    s += UTF8_IS_INVARIANT(*s) ? 1 : UTF8SKIP(s);
  const char *wend = s;
  while (s < end && S_isSPACE((U8)*s)) ++s;
  // "print FH 1" leaves here; "print FH, 1" goes on to the checks that can still excuse the word.
  if (*s != ',') return;
  // A keyword or a defined sub before the comma is an ordinary first argument, as in "print time,
  // 1".
  if (Quon_keyword(w, (I32)(wend - w), false)) return;
  GV *gv = Quon_gv_fetchpvn_flags(w, (STRLEN)(wend - w), 0, SVt_PVCV);
  if (gv && SvTYPE((SV *)gv) == SVt_PVGV && GvGP(gv) && GvCV(gv) && !GvCVGEN(gv)) return;
  Quon_croak("No comma allowed after %s", what);
}

// ---- Constant overloading ----

// The type as shown in messages.
static SV *S_type_text(const char *type, STRLEN typelen) {
  return Quon_sv_2mortal(type ? Quon_newSVpvn(type, typelen) : newSVpvs("undef"));
}

// Calls the handler on its own argument stack; a die outside an eval is
// reported as a compile error and the literal keeps its plain value.
static SV *S_call_handler(SV *handler, SV *sv, SV *pv, SV *typesv) {
  PUSHSTACKi(QUONSI_OVERLOAD);
  ENTER;
  SAVETMPS;
  dSP;
  PUSHMARK(sp);
  EXTEND(sp, 3);
  // The handler gets three arguments (source text, value, type) when there is source text,
  // otherwise the value alone.
  if (pv) PUSHs(pv);
  PUSHs(sv);
  if (pv) PUSHs(typesv);
  PUTBACK;
  // Outside an eval, G_EVAL catches a die so that it can be read from errsv; inside one, the die
  // unwinds to that eval.
  Quon_call_sv(handler, G_SCALAR | (QN_in_eval ? 0 : G_EVAL));
  SPAGAIN;
  SV *res;
  SV *errsv = QN_errgv && GvGP(QN_errgv) ? GvSV(QN_errgv) : nullptr;
  if (!QN_in_eval && errsv && SvTRUE(errsv)) {
    sv_catpvs(errsv, "Propagated");
    Quon_yyerror(Quon_sv_2pv_flags(errsv, nullptr, SV_GMAGIC));
    (void)POPs;
    res = SvREFCNT_inc(sv);
  } else {
    // The reference is taken before FREETMPS, which could otherwise free a temporary result.
    res = SvREFCNT_inc(POPs);
  }
  PUTBACK;
  FREETMPS;
  LEAVE;
  POPSTACK;
  return res;
}

// The caller gives up its reference to sv and owns the one returned, which may be sv itself when
// no handler could be called.
extern "C" SV *Quon_new_constant(const char *s, STRLEN len, const char *key, STRLEN keylen, SV *sv, SV *pv,
                                 const char *type, STRLEN typelen) {
  const bool charnames = keylen == 9 && memEQ(key, "charnames", 9);
  HV *table = QN_hintgv && GvGP(QN_hintgv) ? GvHV(QN_hintgv) : nullptr;
  if (!table || !(QN_hints & HINTBIT_LOCALIZE_HH)) {
    Quon_yyerror(Quon_form("Constant(%-p) unknown: %s", (void *)S_type_text(type, typelen),
                           charnames ? "(possibly a missing \"use charnames ...\")" : ""));
    return sv;
  }
  if (QN_parser && QN_parser->error_count > 0 && charnames) {
    SvREFCNT_dec(sv);
    return &QN_sv_undef;
  }
  SV **cvp = Quon_hv_fetch(table, key, (I32)keylen, 0);
  if (!cvp || !SvOK(*cvp)) {
    Quon_yyerror(Quon_form("Constant(%-p): %s%.*s%s", (void *)S_type_text(type, typelen), "$^H{", (int)keylen, key,
                           "} is not defined"));
    return sv;
  }
  // From here the handler's result replaces sv, so sv is released later but stays alive through
  // the call.
  Quon_sv_2mortal(sv);
  if (!pv && s) pv = Quon_sv_2mortal(Quon_newSVpvn(s, len));
  SV *typesv = type && pv ? Quon_sv_2mortal(Quon_newSVpvn(type, typelen)) : &QN_sv_undef;
  SV *res = S_call_handler(*cvp, sv, pv, typesv);
  if (!SvOK(res))
    Quon_yyerror(Quon_form("Constant(%-p): %s%.*s%s", (void *)S_type_text(type, typelen), "Call to &{$^H{",
                           (int)keylen, key, "}} did not return a defined value"));
  return res;
}

extern "C" int Quon_keyword_plugin_standard(char *keyword_ptr, STRLEN keyword_len, OP **op_ptr) {
  (void)keyword_ptr;
  (void)keyword_len;
  (void)op_ptr;
  return KWPLUGIN_DECLINE;
}
