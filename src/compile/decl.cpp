// Lexical declarations with attributes, pattern binding, negated
// conditions, and the bareword error.
#include "quon.h"

// Turns declared variables into pad entries and flagged ops, and attaches patterns to their left
// operands. Declarations share QN_parser->declaring and declaring_stash: Quon_allocmy reads both
// to check a name and choose its pad flags, and Quon_my_attrs later walks the finished op tree and
// clears them. Attributes take two routes: for package variables the import runs during
// compilation, while for pad variables a call is built into the op tree. Quon_bind_match and
// Quon_invert use none of that state.
static const U16 KEYWORD_OUR = 141;
static const U16 KEYWORD_STATE = 210;

static inline U16 S_declaring(void) { return QN_parser ? QN_parser->declaring : 0; }
static inline void S_end_declaration(void) {
  if (!QN_parser) return;
  QN_parser->declaring = 0;
  QN_parser->declaring_stash = nullptr;
}
static inline const char *S_declarator(void) {
  // Any other value, including the 0 read when there is no parser, counts as "my".
  const U16 d = S_declaring();
  return d == KEYWORD_OUR ? "our" : d == KEYWORD_STATE ? "state" : "my";
}
static inline bool S_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

extern "C" void Quon_no_bareword_allowed(const OP *o) {
  SV *msg = Quon_mess("Bareword \"%-p\" not allowed while \"strict subs\" in use", (void *)cSVOPx(o)->op_sv);
  Quon_qerror(msg);
}

// The name includes its sigil, so name[1] is its first real character. A refused name is reported
// through Quon_yyerror and still gets a pad entry, so the caller receives an offset either way.
extern "C" PADOFFSET Quon_allocmy(const char *name, STRLEN len, U32 flags) {
  if (flags) Quon_croak("panic: allocmy illegal flag bits 0x%lx", (unsigned long)flags);
  const U16 declaring = S_declaring();
  if (declaring != KEYWORD_OUR && len > 1) {
    const unsigned char second = (unsigned char)name[1];
    // Underscore depends on sigil and length: "$_" passes, "@_" is refused because its length is
    // 2, and "@_x" passes.
    const bool accepted = S_is_letter((char)second) || ((QN_hints & 0x800000) && second >= 0xC0 && second <= 0xFD) ||
                          (second == '_' && (name[0] == '$' || len > 2));
    if (!accepted) {
      const char *what = declaring == KEYWORD_STATE ? "state" : "my";
      // An unprintable second byte is shown in caret form: 0x17 ^ 0x40 is 0x57, so a "$" followed
      // by byte 0x17 prints as "$^W". With a length of 2 the tail printed after it is empty.
      SV *msg = second >= 0x20 && second <= 0x7E
                    ? Quon_newSVpvf("Can't use global %.*s in \"%s\"", (int)len, name, what)
                    : Quon_newSVpvf("Can't use global %c^%c%.*s in \"%s\"", name[0], second ^ 0x40, (int)(len - 2),
                                    name + 2, what);
      Quon_yyerror(SvPVX(msg));
      SvREFCNT_dec(msg);
    }
  }
  HV *ourstash = nullptr;
  U32 padflags = 0;
  if (declaring == KEYWORD_OUR) {
    padflags = PAD_ADD_OUR;
    // "our $_" belongs to QN_defstash whatever package is current; other names use the current
    // package and fall back to QN_defstash when there is none.
    ourstash = (QN_curstash && !(len == 2 && memEQ(name, "$_", 2))) ? QN_curstash : QN_defstash;
  } else if (declaring == KEYWORD_STATE) {
    padflags = PAD_ADD_STATE;
  }
  const PADOFFSET offset =
      Quon_pad_add_name(name, len, padflags, QN_parser ? QN_parser->declaring_stash : nullptr, ourstash);
  if (declaring == KEYWORD_STATE && QN_compcv && (CvFLAGS(QN_compcv) & CVf_ANON)) CvFLAGS(QN_compcv) |= CVf_CLONE;
  return offset;
}

// ---- Attributes ----

static OP *S_dup_attrlist(OP *attrs) {
  // Each copy holds its own reference to the text, so it can be freed apart from the original.
  // Quon_my_attrs depends on this: it frees the original list at scope exit, and several variables
  // may each need the attributes.
  auto copy = [](OP *k) {
    OP *c = Quon_newSVOP(OP_CONST, 0, SvREFCNT_inc(cSVOPx(k)->op_sv));
    c->op_flags = k->op_flags;
    return c;
  };
  if (attrs->op_type == OP_CONST) return copy(attrs);
  OP *list = nullptr;
  // Taking only constants leaves out the list's own pushmark.
  for (OP *k = cLISTOPx(attrs)->op_first; k; k = k->op_sibling)
    if (k->op_type == OP_CONST) list = Quon_append_elem(OP_LIST, list, copy(k));
  return list;
}

static SV *S_package_name_sv(HV *stash) {
  HEK *name = stash ? HvNAME_HEK(stash) : nullptr;
  return name ? Quon_newSVhek(name) : &QN_sv_no;
}

static bool S_attributes_loaded(void) {
  HV *inc = QN_incgv && GvGP(QN_incgv) ? GvHV(QN_incgv) : nullptr;
  SV **entry = inc ? Quon_hv_fetch(inc, "attributes.qm", 13, 0) : nullptr;
  return entry && *entry && *entry != &QN_sv_undef;
}

// The attribute texts with the call's leading arguments put in front. A
// list of several attributes has a pushmark of its own: joining lists
// would leave it inside the call's arguments, so the others are prepended.
static OP *S_prepend_args(OP *attrs, OP *a, OP *b, OP *c = nullptr) {
  OP *list = attrs;
  // Prepending runs backwards, so c, b, a ends up as a, b, c and then the attributes. A null
  // argument is skipped.
  OP *const args[] = {c, b, a};
  for (OP *arg : args)
    if (arg) list = Quon_prepend_elem(OP_LIST, arg, list);
  return list;
}

// With for_my set, this only makes sure the module is loaded and leaves attrs unused, as
// S_apply_attrs_my builds the import call itself. Otherwise the import happens here, with the
// package name, a reference to the target and copies of the attributes.
static void S_apply_attrs(HV *stash, SV *target, OP *attrs, bool for_my) {
  ENTER;
  if (for_my) {
    if (!S_attributes_loaded()) Quon_load_module(QUON_LOADMOD_NOIMPORT, Quon_newSVpvn(STR_WITH_LEN("attributes")), nullptr);
  } else {
    OP *args = S_prepend_args(S_dup_attrlist(attrs), Quon_newSVOP(OP_CONST, 0, S_package_name_sv(stash)),
                              Quon_newSVOP(OP_CONST, 0, Quon_newRV(target)));
    Quon_load_module(QUON_LOADMOD_IMPORT_OPS, Quon_newSVpvn(STR_WITH_LEN("attributes")), nullptr, args);
  }
  LEAVE;
}

extern "C" void Quon_apply_attrs(HV *stash, SV *target, OP *attrs, bool for_my) {
  S_apply_attrs(stash, target, attrs, for_my);
}

static void S_apply_attrs_my(HV *stash, OP *target, OP *attrs, OP **imports) {
  if (!attrs) return;
  S_apply_attrs(stash, QN_curpad[target->op_targ], attrs, true);
  // The variable may be an array or hash, yet OP_PADSV is used for each kind: it names the pad
  // slot itself, so the reference is to the container and not to its elements.
  OP *var = Quon_newOP(OP_PADSV, 0);
  var->op_targ = target->op_targ;
  OP *list = S_prepend_args(S_dup_attrlist(attrs), Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(STR_WITH_LEN("attributes"))),
                            Quon_newSVOP(OP_CONST, 0, S_package_name_sv(stash)),
                            Quon_newUNOP(OP_REFGEN, 0, Quon_mod(var, OP_REFGEN)));
  // The method op has to come last, after the invocant and all arguments.
  list = Quon_append_elem(OP_LIST, list, Quon_newSVOP(OP_METHOD_NAMED, 0, Quon_newSVpvn_share("import", 6, 0)));
  OP *call = Quon_convert(OP_ENTERSUB, OPf_STACKED | OPf_SPECIAL | OPf_WANT_VOID, list);
  call->op_private |= OPpENTERSUB_NOMOD;
  *imports = Quon_append_elem(OP_LIST, *imports, call);
}

// A len of 0 means attrstr is zero-terminated and gets measured here. Text such as " foo  bar"
// gives the two words "foo" and "bar".
extern "C" void Quon_apply_attrs_string(const char *stashpv, CV *cv, const char *attrstr, STRLEN len) {
  if (!len) len = strlen(attrstr);
  OP *words = nullptr;
  const char *const end = attrstr + len;
  while (attrstr < end) {
    while (attrstr < end && strchr("\t\n\f\r ", *attrstr)) ++attrstr;
    const char *start = attrstr;
    while (attrstr < end && !strchr("\t\n\f\r ", *attrstr)) ++attrstr;
    // Trailing whitespace leaves start at the end of the text, which must not add an empty word.
    if (attrstr > start)
      words = Quon_append_elem(OP_LIST, words, Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(start, (STRLEN)(attrstr - start))));
  }
  OP *args = S_prepend_args(words, Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(stashpv, strlen(stashpv))),
                            Quon_newSVOP(OP_CONST, 0, Quon_newRV((SV *)cv)));
  Quon_load_module(QUON_LOADMOD_IMPORT_OPS, Quon_newSVpvn(STR_WITH_LEN("attributes")), nullptr, args);
}

// Applying attributes ends the declaration (loading the module compiles
// code), so whether it declares state variables is decided before.
static OP *S_my_kid(OP *o, OP *attrs, OP **imports, bool state) {
  // After a parse error the tree is returned as it stands, without flags or attributes.
  if (!o || Quon_parser_error_count()) return o;
  const unsigned type = o->op_type;
  if (type == OP_LIST) {
    for (OP *kid = cLISTOPx(o)->op_first; kid; kid = kid->op_sibling) S_my_kid(kid, attrs, imports, state);
  } else if (type == OP_UNDEF) {
    // An undef in a declared list only holds a place, so it gets no introduction flags.
    return o;
  } else if (type == OP_RV2SV || type == OP_RV2AV || type == OP_RV2HV) {
    OP *gvop = cUNOPx(o)->op_first;
    if (gvop->op_type != OP_GV) {
      SV *msg = Quon_newSVpvf("Can't declare %s in \"%s\"", QN_op_desc[type], S_declarator());
      Quon_yyerror(SvPVX(msg));
      SvREFCNT_dec(msg);
      return o;
    }
    if (attrs) {
      GV *gv = (GV *)cSVOPx(gvop)->op_sv;
      S_end_declaration();
      // The variable is created in its glob if absent, because the import needs something to refer
      // to.
      SV *target = type == OP_RV2SV ? GvSVn(gv) : type == OP_RV2AV ? (SV *)GvAVn(gv) : (SV *)GvHVn(gv);
      S_apply_attrs(GvSTASH(gv), target, attrs, false);
    }
    o->op_private |= OPpOUR_INTRO;
    return o;
  } else if (type != OP_PADSV && type != OP_PADAV && type != OP_PADHV && type != OP_PUSHMARK) {
    SV *msg = Quon_newSVpvf("Can't declare %s in \"%s\"", QN_op_desc[type], S_declarator());
    Quon_yyerror(SvPVX(msg));
    SvREFCNT_dec(msg);
    return o;
  } else if (attrs && type != OP_PUSHMARK) {
    S_end_declaration();
    // A variable declared with a class passes that class to the import; otherwise the current
    // package is passed.
    HV *stash = Quon_pad_compname_type(o->op_targ);
    S_apply_attrs_my(stash ? stash : QN_curstash, o, attrs, imports);
  }
  o->op_flags |= OPf_MOD;
  o->op_private |= OPpLVAL_INTRO;
  if (state) o->op_private |= OPpPAD_STATE;
  return o;
}

// Joins the attribute calls to a declared list one by one: a list of
// several calls has a pushmark of its own, which must not end up among the
// variables being assigned.
static OP *S_append_imports(OP *o, OP *imports) {
  if (imports->op_type != OP_LIST) return Quon_append_elem(OP_LIST, o, imports);
  OP *pushmark = cLISTOPx(imports)->op_first;
  OP *kid = pushmark->op_sibling;
  // Cutting the pushmark off from the calls first means that freeing the list frees only the list
  // op and its pushmark.
  pushmark->op_sibling = nullptr;
  cLISTOPx(imports)->op_last = pushmark;
  Quon_op_free(imports);
  while (kid) {
    OP *next = kid->op_sibling;
    kid->op_sibling = nullptr;
    o = Quon_append_elem(OP_LIST, o, kid);
    kid = next;
  }
  return o;
}

extern "C" OP *Quon_my_attrs(OP *o, OP *attrs) {
  // Freed when the enclosing scope unwinds, which also covers a handler that dies.
  if (attrs) SAVEFREEOP(attrs);
  OP *imports = nullptr;
  // A handler that refuses an attribute dies: the declared variables go
  // with it.
  struct held_ops *held = attrs ? Quon_hold_ops(o, nullptr, nullptr) : nullptr;
  o = S_my_kid(o, attrs, &imports, S_declaring() == KEYWORD_STATE);
  if (held) Quon_release_ops(held);
  if (imports) {
    if (o->op_type == OP_PADSV) {
      // The variable goes after the calls because a list in scalar context yields its last
      // element, leaving the variable as the target of an assignment.
      o = Quon_scalar(Quon_append_list(OP_LIST, imports, o));
      o->op_private |= OPpLVAL_INTRO;
    } else {
      o = S_append_imports(o, imports);
    }
  }
  S_end_declaration();
  return o;
}

// ---- Binding and negation ----

static bool S_is_pattern_type(unsigned type) { return type == OP_MATCH || type == OP_SUBST || type == OP_TRANS; }

extern "C" OP *Quon_bind_match(I32 type, OP *left, OP *right) {
  // Repeats until the right side is a pattern op with no operand bound yet. For "$x =~ $y" the
  // first pass wraps $y in a new match op and the second accepts it. An already bound match, as in
  // "$x =~ ($y =~ /a/)", is wrapped too, so its result serves as the pattern.
  for (;;) {
    const unsigned lt = left->op_type;
    if ((lt == OP_RV2AV || lt == OP_PADAV || lt == OP_RV2HV || lt == OP_PADHV) && Quon_ckwarn(WARNCAT_12)) {
      const char *what = (right->op_type == OP_SUBST || right->op_type == OP_TRANS) ? QN_op_desc[right->op_type]
                                                                                    : QN_op_desc[OP_MATCH];
      const char *sample = (lt == OP_RV2AV || lt == OP_PADAV) ? "@array" : "%hash";
      Quon_warner(WARNCAT_12, "Applying %s to %s will act on scalar(%s)", what, sample, sample);
    }
    if (right->op_type == OP_CONST && (right->op_private & OPpCONST_BARE) && (right->op_private & OPpCONST_STRICT))
      Quon_no_bareword_allowed(right);
    if (S_is_pattern_type(right->op_type) && (right->op_private & OPpTARGET_MY)) {
      right->op_targ = 0;
      right->op_private &= ~OPpTARGET_MY;
    }
    if (S_is_pattern_type(right->op_type) && !(right->op_flags & OPf_STACKED)) break;
    right = Quon_pmruntime(Quon_newPMOP(OP_MATCH, 0), right, false);
  }
  right->op_flags |= OPf_STACKED;
  // A plain match, or a transliteration flagged as identical, only reads the left side, so that
  // side need not be modifiable.
  if (right->op_type != OP_MATCH && !(right->op_type == OP_TRANS && (right->op_private & OPpTRANS_IDENTICAL)))
    left = Quon_mod(left, right->op_type);
  // A transliteration op does not take the operand as a child, so both are joined under a null op
  // instead.
  OP *o = right->op_type == OP_TRANS ? Quon_newBINOP(OP_NULL, OPf_STACKED, Quon_scalar(left), right)
                                     : Quon_prepend_elem(right->op_type, Quon_scalar(left), right);
  if (type == OP_NOT) return Quon_newUNOP(OP_NOT, 0, Quon_scalar(o));
  return o;
}

extern "C" OP *Quon_invert(OP *o) {
  if (!o) return nullptr;
  return Quon_newUNOP(OP_NOT, OPf_SPECIAL, Quon_scalar(o));
}
