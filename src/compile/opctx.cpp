// Context propagation and lvalue marking: each op learns whether its value
// is discarded, used as a scalar or as a list, and which ops are written.
#include "quon.h"

// Marks an lvalue that can take any number of values. It leaves room for later increments without
// overflowing I32: a lexical array sets it and then adds one, so the count can exceed this value
// and should not be tested for equality.
static const I32 MODCOUNT_UNLIMITED = 0x3fffffff;

static inline bool S_errors(void) { return Quon_parser_error_count() != 0; }
static inline U8 S_want(const OP *o) { return o->op_flags & OPf_WANT; }
// The old want bits are cleared first, since or-ing a new context onto an old one could form a
// third value.
static inline void S_set_want(OP *o, U8 want) { o->op_flags = (U8)((o->op_flags & ~OPf_WANT) | want); }
static inline OP *S_first(const OP *o) { return (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr; }
// Private bits are reused between op types, so the flag counts only where the argument word also
// has OA_TARGLEX. Such an op stores its result straight into a lexical, so its value is used even
// when nothing above it reads it.
static inline bool S_targlex(const OP *o) {
  return (o->op_private & OPpTARGET_MY) && (QN_opargs[o->op_type] & OA_TARGLEX);
}
// A nulled op keeps its former type in op_targ, which is how a statement op is still recognised
// after nulling.
static inline bool S_is_stmt(const OP *o) {
  return o->op_type == OP_NEXTSTATE || o->op_type == OP_DBSTATE ||
         (o->op_type == OP_NULL && (o->op_targ == OP_NEXTSTATE || o->op_targ == OP_DBSTATE));
}

static const char *S_desc(const OP *o) {
  return o->op_type == OP_CUSTOM ? Quon_custom_op_desc(o) : QN_op_desc[o->op_type];
}

// Accepts null and childless ops, and returns its argument so that calls can be chained. The
// children's return values are dropped.
extern "C" OP *Quon_scalarkids(OP *o) {
  if (o && (o->op_flags & OPf_KIDS))
    for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) Quon_scalar(kid);
  return o;
}

extern "C" OP *Quon_listkids(OP *o) {
  if (o && (o->op_flags & OPf_KIDS))
    for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) Quon_list(kid);
  return o;
}

extern "C" OP *Quon_modkids(OP *o, I32 type) {
  if (o && (o->op_flags & OPf_KIDS))
    for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) Quon_mod(kid, type);
  return o;
}

// All children but the last get void context, the last `last_ctx`.
static void S_sequence_kids(OP *kid, OP *(*last_ctx)(OP *)) {
  for (; kid; kid = kid->op_sibling) {
    if (kid->op_sibling)
      Quon_scalarvoid(kid);
    else
      last_ctx(kid);
  }
  // Quon_scalarvoid points QN_curcop at each statement it visits so that warnings carry the right
  // line. It is put back here so that later messages are not tied to a statement inside this tree.
  QN_curcop = &QN_compiling;
}

// ---- Scalar context ----

extern "C" OP *Quon_scalar(OP *o) {
  // The first context given wins: a later call leaves an op with any want bits alone. A return is
  // skipped because its context comes from the caller of the sub at run time.
  if (!o || S_errors() || S_want(o) || o->op_type == OP_RETURN) return o;
  Quon_stack_check("Code");
  S_set_want(o, OPf_WANT_SCALAR);
  OP *first = S_first(o);
  switch (o->op_type) {
    case OP_AND:
    case OP_OR:
    case OP_COND_EXPR:
      // The first child is the condition, which is tested and does not supply the result, so only
      // the branches inherit the context.
      for (OP *kid = first ? first->op_sibling : nullptr; kid; kid = kid->op_sibling) Quon_scalar(kid);
      break;
    case OP_LINESEQ:
    case OP_SCOPE:
    case OP_LIST:
      S_sequence_kids(first, Quon_scalar);
      break;
    case OP_LEAVE:
    case OP_LEAVETRY:
      if (first) {
        // The first child is handled apart from the statements; as a member of the sequence it
        // would get void context instead.
        Quon_scalar(first);
        S_sequence_kids(first->op_sibling, Quon_scalar);
      }
      break;
    case OP_REPEAT:
      // Only the left operand is visited; the repeat count keeps whatever context it has.
      Quon_scalar(first);
      break;
    case OP_SORT:
      if (Quon_ckwarn(WARNCAT_45)) Quon_warner(WARNCAT_45, "Useless use of sort in scalar context");
      break;
    default:
      Quon_scalarkids(o);
      break;
  }
  return o;
}

// ---- Void context ----

static bool S_introducing(const OP *o) { return !(o->op_private & (OPpLVAL_INTRO | OPpOUR_INTRO)); }

// Types that are useless in void context unless they introduce a variable.
static bool S_useless_unless_introducing(unsigned type) {
  switch (type) {
    case OP_WANTARRAY: case OP_GVSV: case OP_GV: case OP_PADSV: case OP_PADAV: case OP_PADHV:
    case OP_PADANY: case OP_AV2ARYLEN: case OP_PROTOTYPE: case OP_REFGEN: case OP_SREFGEN:
    case OP_REF: case OP_DEFINED: case OP_SMARTMATCH: case OP_HEX: case OP_OCT: case OP_LENGTH:
    case OP_VEC: case OP_INDEX: case OP_RINDEX: case OP_SPRINTF: case OP_AELEMFAST: case OP_AELEM:
    case OP_ASLICE: case OP_HELEM: case OP_HSLICE: case OP_UNPACK: case OP_PACK: case OP_JOIN:
    case OP_LSLICE: case OP_ANONLIST: case OP_ANONHASH: case OP_SORT: case OP_REVERSE: case OP_RANGE:
    case OP_FLIP: case OP_FLOP: case OP_CALLER: case OP_FILENO: case OP_EOF: case OP_TELL:
    case OP_GETSOCKNAME: case OP_GETPEERNAME: case OP_READLINK: case OP_TELLDIR: case OP_GETPPID:
    case OP_GETPGRP: case OP_GETPRIORITY: case OP_TIME: case OP_TMS: case OP_LOCALTIME: case OP_GMTIME:
    case OP_GHBYNAME: case OP_GHBYADDR: case OP_GHOSTENT: case OP_GNBYNAME: case OP_GNBYADDR:
    case OP_GNETENT: case OP_GPBYNAME: case OP_GPBYNUMBER: case OP_GPROTOENT: case OP_GSBYNAME:
    case OP_GSBYPORT: case OP_GSERVENT: case OP_GPWNAM: case OP_GPWUID: case OP_GGRNAM: case OP_GGRGID:
    case OP_GETLOGIN:
      return true;
    default:
      return false;
  }
}

// A constant in void context: returns the text to warn with, or NULL.
static const char *S_useless_constant(OP *o, SV **holder) {
  // A strict bareword is reported as an error of its own, so it returns without a second message
  // and without being nulled.
  if (o->op_private & OPpCONST_STRICT) {
    Quon_no_bareword_allowed(o);
    return nullptr;
  }
  const char *text = nullptr;
  SV *sv = cSVOPx(o)->op_sv;
  if (Quon_ckwarn(WARNCAT_45) && !(o->op_private & (OPpCONST_ARYBASE | OPpCONST_SHORTCIRCUIT))) {
    SV *probe = sv;
    // Looks one level through a binding so that the tests below see the bound value.
    if (probe && SvTYPE(probe) == SVt_BIND && SvRV(probe)) probe = SvRV(probe);
    bool quiet = false;
    if (probe && SvNIOK(probe)) {
      const NV value = SvNOK(probe) ? SvNVX(probe) : (NV)SvIVX(probe);
      // The numbers 0 and 1 are accepted as idle statements, such as the closing 1; of a module. A
      // constant 5 would warn.
      quiet = value == 0.0 || value == 1.0;
    } else if (probe && SvPOK(probe)) {
      const char *s = SvPVX(probe);
      // Only the first two characters are compared, so a longer string such as "display" is silent
      // too.
      quiet = strnEQ(s, "di", 2) || strnEQ(s, "ds", 2) || strnEQ(s, "ig", 2);
    }
    if (!quiet) {
      *holder = probe && SvOK(probe) ? Quon_newSVpvf("a constant (%-p)", (void *)sv)
                                     : Quon_newSVpvn(STR_WITH_LEN("a constant (undef)"));
      // The text points into *holder, so the caller must keep that SV until the warning has been
      // issued and then release it.
      text = SvPVX(*holder);
    }
  }
  // The constant is nulled whether or not it warns, and only after the message has been built from
  // its value.
  Quon_op_null(o);
  return text;
}

// For conditional ops: the first child decides which way to go, so its value is used and it must
// not become void.
static void S_void_kids_after_first(OP *o) {
  OP *first = S_first(o);
  for (OP *kid = first ? first->op_sibling : nullptr; kid; kid = kid->op_sibling) Quon_scalarvoid(kid);
}

static void S_void_kids(OP *o) {
  for (OP *kid = S_first(o); kid; kid = kid->op_sibling) Quon_scalarvoid(kid);
}

// Unlike Quon_scalar and Quon_list, this needs a non-null op. It also differs in overriding an
// earlier scalar context; void and list contexts stay as they are.
extern "C" OP *Quon_scalarvoid(OP *o) {
  Quon_stack_check("Code");
  // Done before the early returns, so that warnings for the following siblings name this
  // statement's line even when its own context is already set.
  if (S_is_stmt(o)) QN_curcop = (COP *)o;
  const U8 want = S_want(o);
  if (want == OPf_WANT_VOID || want == OPf_WANT_LIST || S_errors() || o->op_type == OP_RETURN ||
      o->op_type == OP_REQUIRE)
    return o;
  // The result goes into a lexical, so the op has to produce a scalar even though its parent
  // discards it.
  if (S_targlex(o)) return Quon_scalar(o);
  S_set_want(o, OPf_WANT_VOID);

  const char *useless = nullptr;
  SV *holder = nullptr;
  const unsigned type = o->op_type;
  OP *first = S_first(o);
  switch (type) {
    case OP_LIST: case OP_LINESEQ: case OP_LEAVE: case OP_SCOPE: case OP_LEAVELOOP:
    case OP_LEAVEGIVEN: case OP_LEAVEWHEN: case OP_LEAVETRY:
      S_void_kids(o);
      break;
    case OP_NEXTSTATE: case OP_DBSTATE: case OP_ENTER: case OP_ENTERTRY:
      S_void_kids(o);
      break;
    case OP_NULL:
      if ((o->op_flags & OPf_KIDS) && !(o->op_flags & OPf_STACKED)) S_void_kids(o);
      break;
    case OP_DOR: case OP_COND_EXPR: case OP_ENTERGIVEN: case OP_ENTERWHEN:
      S_void_kids_after_first(o);
      break;
    case OP_AND:
    case OP_OR:
      // With the value unused, only the short circuit matters, so the negation can be dropped by
      // swapping the operator. "!a && b" runs b when a is false, and so does "a || b". The values
      // left behind differ, so this holds in void context alone.
      if (first && first->op_type == OP_NOT && (first->op_flags & OPf_KIDS)) {
        const unsigned swapped = type == OP_AND ? OP_OR : OP_AND;
        // Type and run function must change together: the type selects table data, while op_ppaddr
        // is what gets run.
        o->op_type = (U16)swapped;
        o->op_ppaddr = QN_ppaddr[swapped];
        Quon_op_null(first);
      }
      S_void_kids_after_first(o);
      break;
    case OP_ENTEREVAL:
      // The string to evaluate is still needed, so the operands are scalar although the result is
      // void.
      Quon_scalarkids(o);
      break;
    case OP_POSTINC: case OP_I_POSTINC: case OP_POSTDEC: case OP_I_POSTDEC: {
      // The value is unused: the prefix form does the same, cheaper.
      const unsigned prefix = type == OP_POSTINC    ? OP_PREINC
                              : type == OP_I_POSTINC ? OP_I_PREINC
                              : type == OP_POSTDEC   ? OP_PREDEC
                                                     : OP_I_PREDEC;
      o->op_type = (U16)prefix;
      o->op_ppaddr = QN_ppaddr[prefix];
      break;
    }
    case OP_SCALAR:
      return Quon_scalar(o);
    case OP_CONST:
      useless = S_useless_constant(o, &holder);
      break;
    case OP_RV2GV: case OP_RV2SV: case OP_RV2AV: case OP_RV2HV:
      // A variable followed by a readline sibling is exempt, as is one that is being declared or
      // localized.
      if (S_introducing(o) && !(o->op_sibling && o->op_sibling->op_type == OP_READLINE)) useless = "a variable";
      break;
    case OP_NOT:
      // "$x !~ /re/" is held as a negated match, so the message names the operator that was
      // written instead of describing the not.
      if (first && (first->op_type == OP_MATCH || first->op_type == OP_SUBST || first->op_type == OP_TRANS))
        useless = "negative pattern binding (!~)";
      else if (S_introducing(o))
        useless = S_desc(o);
      break;
    case OP_SPLIT:
      // A split with a target array recorded in its pattern op fills that array itself, so its
      // unused return value is no mistake.
      if (first && first->op_type == OP_PUSHRE && !cPMOPx(first)->op_pmreplrootu.op_pmtargetgv) useless = S_desc(o);
      break;
    case OP_SUBSTR:
      if (o->op_private != 4 && S_introducing(o)) useless = S_desc(o);
      break;
    case OP_REPEAT:
      // The stacked form is the assignment operator x=, which changes its left operand and is
      // therefore useful in void context.
      if (!(o->op_flags & OPf_STACKED) && S_introducing(o)) useless = S_desc(o);
      break;
    default:
      if (S_useless_unless_introducing(type)) {
        if (S_introducing(o)) useless = S_desc(o);
      } else if ((QN_opargs[type] & OA_FOLDCONST) && !(o->op_flags & OPf_STACKED) && S_introducing(o)) {
        // Types that may be folded compute a value and do nothing else, so discarding it makes
        // them useless. The stacked form, as in "$a += 1", writes its operand and is spared.
        useless = S_desc(o);
      }
      break;
  }
  if (useless && Quon_ckwarn(WARNCAT_45)) Quon_warner(WARNCAT_45, "Useless use of %s in void context", useless);
  // Released only now because the warning text may lie inside it. It stays null unless a constant
  // built a message.
  SvREFCNT_dec(holder);
  return o;
}

// ---- List context ----

// A range of constants long enough that keeping its list in the program
// would cost more than making it afresh each time: the folded list lives
// beside every array filled from it, and a fresh list's values become the
// elements themselves. A very long one could not be built at all.
static bool S_long_constant_range(OP *flop) {
  static constexpr IV S_FOLD_LIMIT = 1000;
  // The tree runs flop, flip, range, and the range's first two children are the bounds. A missing
  // link or a bound that is not a constant gives false.
  OP *const flip = cUNOPx(flop)->op_first;
  OP *const range = flip ? cUNOPx(flip)->op_first : nullptr;
  OP *const left = range ? cLOGOPx(range)->op_first : nullptr;
  OP *const right = left ? left->op_sibling : nullptr;
  if (!right || left->op_type != OP_CONST || right->op_type != OP_CONST) return false;
  SV *const lo = cSVOPx(left)->op_sv, *const hi = cSVOPx(right)->op_sv;
  return lo && hi && Quon_range_is_long(lo, hi, S_FOLD_LIMIT);
}

extern "C" OP *Quon_list(OP *o) {
  if (!o) return nullptr;
  // An op that stores into a lexical yields a single scalar, so it is left out of list context.
  if (S_want(o) || S_errors() || o->op_type == OP_RETURN || S_targlex(o)) return o;
  Quon_stack_check("Code");
  S_set_want(o, OPf_WANT_LIST);
  OP *first = S_first(o);
  switch (o->op_type) {
    case OP_REPEAT:
    case OP_FLOP:
      // Only the first child takes list context; for a repeat, the count on the right is not a
      // list.
      Quon_list(first);
      break;
    case OP_LIST:
      Quon_listkids(o);
      break;
    case OP_AND:
    case OP_OR:
    case OP_COND_EXPR:
      for (OP *kid = first ? first->op_sibling : nullptr; kid; kid = kid->op_sibling) Quon_list(kid);
      break;
    case OP_LINESEQ:
    case OP_SCOPE:
      S_sequence_kids(first, Quon_list);
      break;
    case OP_LEAVE:
    case OP_LEAVETRY:
      if (first) {
        Quon_list(first);
        S_sequence_kids(first->op_sibling, Quon_list);
      }
      break;
    default:
      if (!(o->op_flags & OPf_KIDS)) break;
      // A null op_next means the op has not been threaded into execution order yet, so a range
      // below it can still be replaced by a ready-made list.
      if (!o->op_next && first && first->op_type == OP_FLOP) {
        Quon_list(first);
        if (S_long_constant_range(first)) {
          // Too long to fold: the op is linked as ordinary code, and the range is built when it
          // runs.
          Quon_linklist(o);
          return o;
        }
        return Quon_gen_constant_list(o);
      }
      Quon_listkids(o);
      break;
  }
  return o;
}

// Gives void context to the statements of a block except the last, whose context depends on how
// the block is used and is decided later. A null block becomes a stub, so the result is never a
// null passed through.
extern "C" OP *Quon_scalarseq(OP *o) {
  if (!o) return Quon_newOP(OP_STUB, 0);
  switch (o->op_type) {
    case OP_LINESEQ: case OP_LEAVE: case OP_SCOPE: case OP_LEAVETRY:
      for (OP *kid = S_first(o); kid; kid = kid->op_sibling)
        if (kid->op_sibling) Quon_scalarvoid(kid);
      QN_curcop = &QN_compiling;
      break;
    default:
      break;
  }
  o->op_flags &= ~OPf_PARENS;
  // The parentheses flag is reused to carry hint bit 0x100 to whoever builds the block. Quon_mod
  // raises that bit when it marks package variables or a local.
  if (QN_hints & 0x100) o->op_flags |= OPf_PARENS;
  return o;
}

extern "C" OP *Quon_scalarboolean(OP *o) {
  // Catches conditions such as "if ($x = 5)": the first operand of a scalar assignment is the
  // value being assigned. Both o and, for an assignment, its first child must be non-null.
  if (o->op_type == OP_SASSIGN && cBINOPx(o)->op_first->op_type == OP_CONST && Quon_ckwarn(WARNCAT_28)) {
    const U32 oldline = CopLINE(QN_curcop);
    // The line is moved to the start of the statement for the length of the warning, since a
    // condition may span several lines, and restored afterwards. A statement_line of -1 means none
    // is recorded.
    if (QN_parser && QN_parser->statement_line != -1) CopLINE(QN_curcop) = (U32)QN_parser->statement_line;
    Quon_warner(WARNCAT_28, "Found = in conditional, should be ==");
    CopLINE(QN_curcop) = oldline;
  }
  return Quon_scalar(o);
}

extern "C" OP *Quon_sawparens(OP *o) {
  // Read later to tell list forms from scalar ones, for example "\(@a)" from "\@a" in Quon_mod,
  // and to silence the missing-parentheses warning in Quon_localize.
  if (o) o->op_flags |= OPf_PARENS;
  return o;
}

// ---- Lvalue marking ----

static bool S_scalar_mod_type(const OP *o, I32 type) {
  // Tells whether the modifying op works on one scalar, in which case a whole array or hash cannot
  // be its target. Scalar assignment makes an exception for globs, so "*x = ..." is allowed.
  switch (type) {
    case OP_SASSIGN:
      return o->op_type != OP_RV2GV;
    case OP_SUBST: case OP_TRANS: case OP_LEFT_SHIFT: case OP_RIGHT_SHIFT: case OP_BIT_AND:
    case OP_BIT_XOR: case OP_BIT_OR: case OP_ANDASSIGN: case OP_ORASSIGN: case OP_DORASSIGN:
    case OP_READ: case OP_SYSREAD: case OP_RECV:
      return true;
    default:
      // Relies on the types numbered from OP_PREINC to OP_CONCAT all being scalar modifiers; a row
      // inserted between them joins this group.
      return type >= OP_PREINC && type <= OP_CONCAT;
  }
}

// The unary rv2cv that checks at run time whether a method may be assigned
// to; it has no child and runs after the method op.
static OP *S_alloc_lvalue_rv2cv(void) {
  // Zeroed memory leaves op_first null and OPf_KIDS clear, so tree walkers find no child to visit.
  UNOP *rv2cv = (UNOP *)calloc(1, sizeof(UNOP));
  if (!rv2cv) {
    Quon_write_no_mem();
  }
  rv2cv->op_type = OP_RV2CV;
  rv2cv->op_ppaddr = QN_ppaddr[OP_RV2CV];
  rv2cv->op_next = (OP *)rv2cv;
  rv2cv->op_private = OPpLVAL_INTRO;
  return (OP *)rv2cv;
}

static bool S_accepts_anything(I32 type) { return type == OP_GREPSTART || type == OP_ENTERSUB || type == OP_REFGEN; }

// Reports an op that cannot be assigned to. Returns true when marking goes
// on anyway (sub arguments, foreach aliases and references take anything).
static bool S_cant_modify(OP *o, I32 type) {
  if (S_accepts_anything(type)) return true;
  // A nulled op with the special flag stands for a do block, and a type of 0 stands for local, so
  // neither can be described through the table alone.
  const char *what = (o->op_type == OP_NULL && (o->op_flags & OPf_SPECIAL)) ? "do block"
                     : o->op_type == OP_ENTERSUB                           ? "non-lvalue subroutine call"
                                                                           : S_desc(o);
  SV *msg = Quon_newSVpvf("Can't modify %s in %s", what, type ? QN_op_desc[type] : "local");
  Quon_yyerror(SvPVX(msg));
  SvREFCNT_dec(msg);
  return false;
}

// Re-threads a nulled rv2cv so the sub is checked at run time.
static void S_revive_rv2cv(OP *null_op, OP *kid) {
  null_op->op_type = OP_RV2CV;
  null_op->op_ppaddr = QN_ppaddr[OP_RV2CV];
  // While the op was nulled this field held its old type; a live op would take it for a pad index.
  null_op->op_targ = 0;
  null_op->op_private = (U8)((null_op->op_private | OPpLVAL_INTRO) & ~1);
  // Inserts the op into execution order right after its child: kid, X becomes kid, null_op, X. A
  // child whose op_next is null or points to itself is not threaded yet, so there is nothing to
  // splice.
  if (kid->op_next && kid->op_next != kid) {
    null_op->op_next = kid->op_next;
    kid->op_next = null_op;
  } else {
    null_op->op_next = nullptr;
  }
}

// Checks at compile time that a called sub may be assigned to. Returns
// false when it may not.
static bool S_check_lvalue_call(OP *o) {
  // The arguments start either directly with a pushmark or inside a nulled list that holds it.
  // Other shapes are an internal error.
  OP *args = cUNOPx(o)->op_first;
  if (args->op_type != OP_PUSHMARK && !(args->op_type == OP_NULL && args->op_targ == OP_LIST))
    Quon_croak("panic: unexpected lvalue entersub args: type/targ %ld:%lu", (long)args->op_type,
               (unsigned long)args->op_targ);
  if (args->op_type == OP_NULL) args = cUNOPx(args)->op_first;
  // The op that yields the sub is the last sibling, after the arguments.
  OP *code = args;
  while (code->op_sibling) code = code->op_sibling;
  switch (code->op_type) {
    case OP_NULL: {
      if (code->op_targ != OP_RV2CV) break;
      OP *kid = cUNOPx(code)->op_first;
      if (kid->op_type == OP_NULL && kid->op_targ == OP_RV2SV) kid = cUNOPx(kid)->op_first;
      if (kid->op_type == OP_NULL)
        Quon_croak("Unexpected constant lvalue entersub entry via type/targ %ld:%lu", (long)kid->op_type,
                   (unsigned long)kid->op_targ);
      if (kid->op_type == OP_GV) {
        GV *gv = (GV *)cSVOPx(kid)->op_sv;
        CV *cv = gv && isGV_with_GP(gv) && GvGP(gv) ? GvCV(gv) : nullptr;
        // A sub that already exists settles the question now through its lvalue flag. If none is
        // defined yet, or the sub comes from a reference, the lookup op is revived and the check
        // waits until run time.
        if (cv) return (CvFLAGS(cv) & CVf_LVALUE) != 0;
      }
      S_revive_rv2cv(code, kid);
      return true;
    }
    case OP_METHOD:
    case OP_METHOD_NAMED: {
      UNOP *rv2cv = (UNOP *)S_alloc_lvalue_rv2cv();
      // Placed after the method op because the sub is known only once the method has been
      // resolved.
      code->op_sibling = (OP *)rv2cv;
      return true;
    }
    case OP_RV2CV:
      code->op_private |= OPpLVAL_INTRO;
      return true;
    default:
      break;
  }
  Quon_croak("panic: unexpected lvalue entersub entry via type/targ %ld:%lu", (long)code->op_type,
             (unsigned long)code->op_targ);
}

// $[ is a compile-time setting: "$[ = CONSTANT" takes effect now (the
// assignment builder sees QN_eval_start cleared and drops the assignment),
// and "local $[" saves the base for the end of the enclosing compiled scope
// and starts again from 0. QN_eval_start is the assignment builder's channel
// only while it marks the left side of an assignment; at other times it may
// still name the start op of an eval that has finished and been freed.
static void S_arybase_assign(I32 type) {
  if ((type == OP_SASSIGN || type == OP_AASSIGN) && QN_eval_start && QN_eval_start->op_type == OP_CONST) {
    SV *const value = cSVOPx(QN_eval_start)->op_sv;
    Quon_set_compiling_arybase(value ? SvIV(value) : 0);
    QN_eval_start = nullptr;
    return;
  }
  if (type == 0) {
    // The old base must be saved before it is set to 0, or the scope would end by restoring 0.
    Quon_save_cop_arybase(&QN_compiling);
    Quon_set_compiling_arybase(0);
    return;
  }
  Quon_croak("That use of $[ is unsupported");
}

// A call turned into a plain sub lookup no longer takes an argument list:
// its list's mark must not be pushed, or it would be left on the mark stack.
static void S_disable_pushmark(OP *list) {
  if (!list) return;
  // Callers pass the first child of the call, which may be the mark itself or a list beginning
  // with it; both layouts occur.
  if (list->op_type == OP_PUSHMARK) {
    Quon_op_null(list);
    return;
  }
  if ((list->op_flags & OPf_KIDS) && cLISTOPx(list)->op_first->op_type == OP_PUSHMARK)
    Quon_op_null(cLISTOPx(list)->op_first);
}

// Marks o as written to by an op of the given type, with 0 meaning local. Containers and blocks
// pass the mark on to the children that supply their value, and QN_modcount grows by the number of
// values the lvalue can absorb. An op that cannot be written is reported through S_cant_modify.
extern "C" OP *Quon_mod(OP *o, I32 type) {
  if (!o || S_errors() || S_targlex(o)) return o;
  // Used when type is 0: 1 means the op can be localized, 0 means nothing to mark and no
  // complaint, and -1 means local has no effect here and warns.
  int localize = -1;
  OP *first = S_first(o);
  bool modifiable = true;

  switch (o->op_type) {
    case OP_UNDEF:
      // An undef in a list, as in "(undef, $x) = f()", uses up one value but stores nothing, so it
      // is counted and gets no flags.
      ++QN_modcount;
      return o;
    case OP_CONST:
      if (!(o->op_private & OPpCONST_ARYBASE)) {
        modifiable = false;
        break;
      }
      if (type == OP_REFGEN) {
        modifiable = false;
        break;
      }
      // local $[ takes effect (at the end of the compiled scope), so it is
      // not reported as a useless localization.
      S_arybase_assign(type);
      localize = 0;
      break;
    case OP_STUB:
      // Empty parentheses are a valid target, as in "() = f()"; a stub without them is not.
      if (!(o->op_flags & OPf_PARENS)) modifiable = false;
      break;
    case OP_ENTERSUB:
      // In "\&foo" or "undef &foo" the sub itself is meant, not its result, so the call becomes a
      // lookup and its argument mark is disabled.
      if ((type == OP_UNDEF || type == OP_REFGEN) && !(o->op_flags & OPf_STACKED)) {
        o->op_type = OP_RV2CV;
        o->op_ppaddr = QN_ppaddr[OP_RV2CV];
        o->op_private &= ~1;
        S_disable_pushmark(first);
        break;
      }
      if (o->op_private & OPpENTERSUB_NOMOD) return o;
      o->op_private |= OPpLVAL_INTRO;
      // A call may return any number of lvalues, so the count cannot be known here.
      QN_modcount = MODCOUNT_UNLIMITED;
      if (S_accepts_anything(type)) {
        // As an argument or a referenced value the call need not return an lvalue, so the
        // compile-time check is skipped and the op is flagged instead.
        o->op_private |= OPpENTERSUB_INARGS;
        break;
      }
      modifiable = S_check_lvalue_call(o);
      break;
    case OP_PREINC: case OP_PREDEC: case OP_POW: case OP_MULTIPLY: case OP_I_MULTIPLY:
    case OP_DIVIDE: case OP_I_DIVIDE: case OP_MODULO: case OP_I_MODULO: case OP_REPEAT:
    case OP_ADD: case OP_I_ADD: case OP_SUBTRACT: case OP_I_SUBTRACT: case OP_CONCAT:
    case OP_LEFT_SHIFT: case OP_RIGHT_SHIFT: case OP_BIT_AND: case OP_BIT_XOR: case OP_BIT_OR:
      // Only the assignment form leaves a variable behind: "($x += 2) *= 3" works, while "($x + 2)
      // *= 3" has nothing to store into.
      if (o->op_flags & OPf_STACKED)
        ++QN_modcount;
      else
        modifiable = false;
      break;
    case OP_COND_EXPR:
      localize = 1;
      for (OP *kid = first ? first->op_sibling : nullptr; kid; kid = kid->op_sibling) Quon_mod(kid, type);
      break;
    case OP_RV2AV:
    case OP_RV2HV:
      if (type == OP_REFGEN && (o->op_flags & OPf_PARENS)) {
        // "\(@a)" makes references to the elements, not to the array, so it returns before the
        // array is flagged as a reference target.
        QN_modcount = MODCOUNT_UNLIMITED;
        return o;
      }
      [[fallthrough]];
    case OP_RV2GV:
      if (S_scalar_mod_type(o, type)) {
        modifiable = false;
        break;
      }
      Quon_doref(first, o->op_type, true);
      if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
      localize = 1;
      QN_modcount = MODCOUNT_UNLIMITED;
      break;
    case OP_ASLICE:
    case OP_HSLICE:
      if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
      localize = 1;
      QN_modcount = MODCOUNT_UNLIMITED;
      break;
    case OP_AASSIGN:
    case OP_NEXTSTATE:
    case OP_DBSTATE:
      QN_modcount = MODCOUNT_UNLIMITED;
      break;
    case OP_AV2ARYLEN:
      QN_hints |= 0x100;
      if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
      ++QN_modcount;
      break;
    case OP_RV2SV:
      Quon_doref(first, OP_RV2SV, true);
      localize = 1;
      QN_hints |= 0x100;
      ++QN_modcount;
      break;
    case OP_GV:
      QN_hints |= 0x100;
      ++QN_modcount;
      break;
    case OP_SASSIGN: case OP_ANDASSIGN: case OP_ORASSIGN: case OP_DORASSIGN: case OP_AELEMFAST:
      ++QN_modcount;
      break;
    case OP_PADAV:
    case OP_PADHV:
      QN_modcount = MODCOUNT_UNLIMITED;
      if (type == OP_REFGEN && (o->op_flags & OPf_PARENS)) return o;
      if (S_scalar_mod_type(o, type)) {
        modifiable = false;
        break;
      }
      if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
      [[fallthrough]];
    case OP_PADSV:
      ++QN_modcount;
      // Arrays and hashes arrive here as well by falling through. A lexical has no package value
      // to save, so local on it is fatal, and the name for the message is found by pad index.
      if (type == 0) {
        SV *name = AvARRAY(QN_comppad_name)[o->op_targ];
        Quon_croak("Can't localize lexical variable %s", name && SvPOK(name) ? SvPVX(name) : "");
      }
      break;
    case OP_PUSHMARK:
      localize = 0;
      break;
    case OP_KEYS:
      if (type != OP_SASSIGN) {
        modifiable = false;
        break;
      }
      // "keys(%h) = 200" presizes the hash and is the only form accepted. The jump skips the flag
      // meant for values returned from lvalue subs.
      goto lvalue_func;
    case OP_SUBSTR:
      if (o->op_private == 4) {
        modifiable = false;
        break;
      }
      [[fallthrough]];
    case OP_POS:
    case OP_VEC:
      if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
    lvalue_func:
      // The old target must be released before its index is overwritten, or the slot could no
      // longer be found.
      Quon_pad_free(o->op_targ);
      o->op_targ = Quon_pad_alloc(o->op_type, SVs_PADMY);
      // The variable being written is the second child; Quon_mod accepts null when there is none.
      if (first) Quon_mod(first->op_sibling, type);
      break;
    case OP_AELEM:
    case OP_HELEM:
      Quon_doref(first, o->op_type, true);
      // Passing "$h{x}" to a sub should not create the element unless the sub assigns to it, so
      // creation is deferred. An op with one of the 0xe0 bits already set keeps its present
      // meaning.
      if (type == OP_ENTERSUB && !(o->op_private & 0xe0)) o->op_private |= OPpLVAL_DEFER;
      if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
      localize = 1;
      ++QN_modcount;
      break;
    case OP_LINESEQ: case OP_ENTER: case OP_LEAVE: case OP_SCOPE:
      localize = 0;
      // A block's value is that of its last statement, so the earlier ones are not written to.
      if (o->op_flags & OPf_KIDS) Quon_mod(cLISTOPx(o)->op_last, type);
      break;
    case OP_NULL:
      if (o->op_flags & OPf_SPECIAL) {
        modifiable = false;
        break;
      }
      localize = 0;
      if (!(o->op_flags & OPf_KIDS)) break;
      // A nulled list still stands for all of its children; another nulled op merely wraps its
      // first.
      if (o->op_targ != OP_LIST) {
        Quon_mod(first, type);
        break;
      }
      [[fallthrough]];
    case OP_LIST:
      localize = 0;
      for (OP *kid = first; kid; kid = kid->op_sibling) Quon_mod(kid, type);
      break;
    case OP_RETURN:
      if (type != OP_LEAVESUBLV) modifiable = false;
      break;
    default:
      modifiable = false;
      break;
  }
  // A rejected op leaves with no flags set. For sub arguments, foreach aliases and references,
  // marking continues below.
  if (!modifiable && !S_cant_modify(o, type)) return o;

  // File tests are recognised by their shared check routine and keep their flags unchanged when a
  // reference is taken.
  if (type == OP_REFGEN && QN_check[o->op_type] == Quon_ck_ftst) return o;
  if (type != OP_LEAVESUBLV) o->op_flags |= OPf_MOD;
  if (type == OP_SASSIGN || type == OP_AASSIGN) {
    o->op_flags |= OPf_SPECIAL | OPf_REF;
    return o;
  }
  if (type == 0) {
    if (localize == 1) {
      // The special flag is cleared because the op is being introduced, and hint 0x100 tells
      // Quon_scalarseq that the block has something to restore.
      o->op_flags &= ~OPf_SPECIAL;
      o->op_private |= OPpLVAL_INTRO;
      QN_hints |= 0x100;
    } else if (localize == -1 && Quon_ckwarn(WARNCAT_28)) {
      Quon_warner(WARNCAT_28, "Useless localization of %s", S_desc(o));
    }
    return o;
  }
  // Aliases, sub arguments and lvalue sub results may be modified but need not be, so they go
  // without the reference flag.
  if (type != OP_GREPSTART && type != OP_ENTERSUB && type != OP_LEAVESUBLV) o->op_flags |= OPf_REF;
  return o;
}

// ---- Reference marking ----

static void S_deref_step(OP *o, I32 type) {
  // Tells an op holding a reference which kind its parent will dereference, so that an undefined
  // value can be created as that kind. Other parent types return before the modify flag is set.
  switch (type) {
    case OP_RV2SV: o->op_private |= OPpDEREF_SV; break;
    case OP_RV2AV: o->op_private |= OPpDEREF_AV; break;
    case OP_RV2HV: o->op_private |= OPpDEREF_HV; break;
    default: return;
  }
  o->op_flags |= OPf_MOD;
}

// Prepares o to be dereferenced by an op of the given type, working down the chain. For "$x->[0]"
// the element marks the rv2av, which passes its own type down, and $x receives OPpDEREF_AV. The
// set argument decides whether arrays and hashes get OPf_REF.
extern "C" OP *Quon_doref(OP *o, I32 type, bool set) {
  if (!o || S_errors()) return o;
  OP *first = S_first(o);
  switch (o->op_type) {
    case OP_NULL:
    case OP_SCALAR:
      if (first) Quon_doref(first, type, set);
      break;
    case OP_PADSV:
      S_deref_step(o, type);
      break;
    case OP_PADAV:
    case OP_PADHV:
      if (set) o->op_flags |= OPf_REF;
      break;
    case OP_RV2SV:
      if (type == OP_DEFINED) {
        o->op_flags |= OPf_SPECIAL;
        Quon_doref(first, OP_RV2SV, set);
        break;
      }
      Quon_doref(first, OP_RV2SV, set);
      S_deref_step(o, type);
      break;
    case OP_RV2AV:
    case OP_RV2HV:
      if (set) o->op_flags |= OPf_REF;
      if (type == OP_DEFINED) o->op_flags |= OPf_SPECIAL;
      Quon_doref(first, o->op_type, set);
      break;
    case OP_RV2GV:
      if (type == OP_DEFINED) o->op_flags |= OPf_SPECIAL;
      Quon_doref(first, OP_RV2GV, set);
      break;
    case OP_AELEM:
    case OP_HELEM:
      // The container below is prepared under this op's own type, while the element itself is
      // prepared for the parent. In "$a[0][1]" the inner element is thus marked to hold an array
      // reference.
      Quon_doref(first, o->op_type, set);
      S_deref_step(o, type);
      break;
    case OP_COND_EXPR:
      for (OP *kid = first ? first->op_sibling : nullptr; kid; kid = kid->op_sibling) Quon_doref(kid, type, set);
      break;
    case OP_ENTERSUB:
      // "defined &foo" asks about the sub without calling it, so the call turns into a lookup, as
      // it does in Quon_mod.
      if ((type == OP_DEFINED || type == OP_EXISTS || type == OP_LOCK) && !(o->op_flags & OPf_STACKED)) {
        o->op_type = OP_RV2CV;
        o->op_ppaddr = QN_ppaddr[OP_RV2CV];
        S_disable_pushmark(first);
        o->op_flags |= OPf_SPECIAL;
        o->op_private &= ~1;
      }
      break;
    case OP_LIST:
    case OP_ENTER:
      if (o->op_flags & OPf_KIDS) Quon_doref(cLISTOPx(o)->op_last, type, set);
      break;
    case OP_LEAVE:
    case OP_SCOPE:
      // Passing false keeps OPf_REF off an array or hash that ends the block.
      if (o->op_flags & OPf_KIDS) Quon_doref(cLISTOPx(o)->op_last, type, false);
      break;
    default:
      break;
  }
  // A dereference needs one value, so scalar context is given here; an op that already has a
  // context keeps it.
  return Quon_scalar(o);
}

// ---- Declarations and local ----

static bool S_is_name_byte(char c) {
  // Bytes with the high bit set count as part of a name, which keeps multibyte UTF-8 characters
  // whole.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (c & 0x80);
}

// Looks ahead in the source for more variables that belong in the list.
static void S_warn_missing_parens(I32 lex) {
  // Scanning starts just after the comma the caller has seen. For "my $x, $y = 1" it skips the
  // space, reads $y, stops at "=" and warns. The source is only read; bufptr does not move.
  const char *s = QN_parser->bufptr;
  const char *skip = ", \t\n";
  while (*s && strchr(skip, *s)) ++s;
  bool seen = false;
  while (*s && strchr("@$%*", *s)) {
    const char c = s[1];
    if (!c) return;
    if (S_is_name_byte(c)) {
      s += 1;
      while (S_is_name_byte(*s)) ++s;
      seen = true;
      if (*s && strchr(skip, *s)) {
        while (*s && strchr(skip, *s)) ++s;
        continue;
      }
      break;
    }
    if (strchr(":;<=>?@", c)) {
      ++s;
      break;
    }
    return;  // punctuation: give up without a warning
  }
  // The list has to run up to the end of the statement or an assignment. In "f(my $x, $y)" the
  // scan stops at the parenthesis and nothing is reported.
  if (!seen || (*s != ';' && *s != '=')) return;
  const char *what = !lex ? "local" : QN_parser->declaring == 141 ? "our" : QN_parser->declaring == 210 ? "state" : "my";
  Quon_warner(WARNCAT_32, "Parentheses missing around \"%s\" list", what);
}

extern "C" OP *Quon_localize(OP *o, I32 lex) {
  if (!(o->op_flags & OPf_PARENS) && QN_parser && QN_parser->bufptr > QN_parser->token_start &&
      QN_parser->bufptr[-1] == ',' && Quon_ckwarn(WARNCAT_32))
    S_warn_missing_parens(lex);
  OP *result = lex ? Quon_my_attrs(o, nullptr) : Quon_mod(o, 0);
  if (QN_parser) {
    // Reset only after the warning and the declaration are done, because the warning reads
    // declaring to choose between our, state and my.
    QN_parser->declaring = 0;
    QN_parser->declaring_stash = nullptr;
  }
  return result;
}
