// Statements, assignments, the logical and conditional operators, ranges,
// and given/when.
#include "quon.h"

#include <initializer_list>

// Builds the op trees for statements, assignments, logical and conditional operators, ranges and
// given/when. Most builders make a record, hang the operands under it as siblings and set op_next
// and op_other by hand, wrapping the result in an op where the branches meet. Conditions that are
// constant are folded and the dead branch is freed. Assignment works with Quon_mod through shared
// globals: QN_eval_start tells whether an assignment to $[ was consumed, and QN_modcount supplies
// the limit for split. QN_generation marks variables already met while looking for ones used
// twice.
static inline OP *S_first(const OP *o) { return (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr; }
static inline void S_retype(OP *o, unsigned type) {
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
}
static inline OP *S_start(OP *o) { return o->op_next ? o->op_next : Quon_linklist(o); }

// Code that outlives its package works in the package of that name, made
// anew if need be; a package that had lost its name leaves main.
extern "C" HV *Quon_cop_stash(const COP *c) {
  AV *ref = c->cop_stash_ref;
  // Without a reference record the plain cop_stash pointer is used.
  if (!ref) return c->cop_stash;
  // Slot 0 holds a reference to the package and slot 1, when present, its name. The name matters
  // once slot 0 has stopped being a reference.
  SV *weak = AvARRAY(ref)[0];
  if (SvROK(weak)) return (HV *)SvRV(weak);
  if (AvFILLp(ref) < 1) return QN_defstash;
  SV *name = AvARRAY(ref)[1];
  return Quon_gv_stashsv(name, GVFETCH_ADD);
}

// The low byte of flags goes to op_flags and the next byte to op_private, where bit 1 is set as
// well: flags of 0x200 give an op_private of 3. op_next and op_other stay null for the caller to
// fill in.
static OP *S_new_logop_record(unsigned type, I32 flags, OP *first) {
  LOGOP *logop = (LOGOP *)calloc(1, sizeof(LOGOP));
  if (!logop) Quon_write_no_mem();
  logop->op_type = (U16)type;
  logop->op_ppaddr = QN_ppaddr[type];
  logop->op_first = first;
  logop->op_flags = (U8)(flags | OPf_KIDS);
  logop->op_private = (U8)(1 | (flags >> 8));
  return (OP *)logop;
}

// The mask-and-check step for records built by hand here; its result is
// not used, as the records are already linked.
static void S_mask_and_check(OP *o) {
  if (QN_op_mask && QN_op_mask[o->op_type]) {
    Quon_op_free(o);
    Quon_croak("'%s' trapped by operation mask", QN_op_desc[o->op_type]);
  }
  (void)QN_check[o->op_type](o);
}

static U32 *S_copy_warnings(WarningsMask w) {
  // Marker values are not real buffers and are passed on as they are. In a real mask w[0] is the
  // number of bytes after the first word, so a w[0] of 12 means copying 16.
  if (WARNBITS_IS_MARKER(w)) return w;
  const size_t bytes = sizeof(U32) + w[0];
  U32 *copy = (U32 *)malloc(bytes);
  if (!copy) Quon_write_no_mem();
  memcpy(copy, w, bytes);
  return copy;
}

// ---- Statements ----

extern "C" OP *Quon_newSTATEOP(I32 flags, char *label, OP *o) {
  const U32 seq = Quon_intro_my();
  // Statements in the debugger's own package, or without a line number, stay plain NEXTSTATE ops
  // even while debugging.
  const bool debugging = (QN_quondb & 0x2) && QN_curcop && CopLINE(QN_curcop) && QN_curstash != QN_debstash;
  COP *cop = (COP *)calloc(1, sizeof(COP));
  if (!cop) Quon_write_no_mem();
  S_retype((OP *)cop, debugging ? OP_DBSTATE : OP_NEXTSTATE);
  cop->op_flags = (U8)flags;
  cop->cop_hints = QN_hints;
  QN_compiling.cop_hints = QN_hints;
  // Pointing at itself marks a leaf whose thread starts at the op itself.
  cop->op_next = (OP *)cop;
  cop->cop_seq = seq;
  cop->cop_warnings = S_copy_warnings(QN_curcop->cop_warnings);
  cop->cop_hints_hash = QN_curcop->cop_hints_hash;
  // The hints chain is shared with the current statement, so it gains a reference before a label
  // is added on top.
  if (cop->cop_hints_hash) Quon_refcounted_he_inc(cop->cop_hints_hash);
  if (label) {
    cop->cop_hints_hash = Quon_store_cop_label(cop->cop_hints_hash, label);
    QN_hints |= 0x100;
    SAVEFREEPV(label);
  }
  // A pending statement line is used once and reset to -1, so the next statement falls back to the
  // current line.
  if (QN_parser && QN_parser->statement_line != -1) {
    cop->cop_line = (U32)QN_parser->statement_line;
    QN_parser->statement_line = -1;
  } else {
    cop->cop_line = CopLINE(QN_curcop);
  }
  cop->cop_filegv = (GV *)SvREFCNT_inc((SV *)CopFILEGV(QN_curcop));
  cop->cop_stash_ref = QN_curstash ? Quon_stash_cop_ref(QN_curstash) : nullptr;

  if ((QN_quondb & (0x2 | 0x400)) && QN_curstash != QN_debstash && cop->cop_filegv && GvGP(cop->cop_filegv) &&
      GvAV(cop->cop_filegv)) {
    SV **line = Quon_av_fetch(GvAV(cop->cop_filegv), (SSize_t)cop->cop_line, 0);
    if (line && *line != &QN_sv_undef) {
      // The op's address is stored as the integer value of the saved source line, beside its text.
      // The scalar has to be able to hold an integer before SvIV_set writes one.
      SvUPGRADE(*line, SVt_PVIV);
      SvFLAGS(*line) |= SVf_IOK | SVp_IOK;
      SvIV_set(*line, PTR2IV(cop));
    }
  }
  if (flags & OPf_SPECIAL) Quon_op_null((OP *)cop);
  return Quon_prepend_elem(OP_LINESEQ, (OP *)cop, o);
}

// ---- Assignment ----

static bool S_is_list_assignment(OP *o) {
  // A missing left side counts as a list.
  if (!o) return true;
  if (o->op_type == OP_NULL && (o->op_flags & OPf_KIDS)) o = cUNOPx(o)->op_first;
  if (o->op_type == OP_COND_EXPR) {
    // Both branches of a conditional target have to agree: ($c ? @a : @b) is a list, while one
    // array and one plain scalar is an error.
    OP *t = cLOGOPx(o)->op_first->op_sibling;
    const bool left = S_is_list_assignment(t);
    const bool right = S_is_list_assignment(t->op_sibling);
    if (left && right) return true;
    if (!left && !right) return false;
    Quon_yyerror("Assignment to both a list and a scalar");
    return false;
  }
  if (o->op_type == OP_LIST) {
    // A list already put in scalar context counts as scalar when it declares variables with my,
    // and as a list otherwise.
    if ((o->op_flags & OPf_WANT) == OPf_WANT_SCALAR) return !(o->op_private & OPpLVAL_INTRO);
    return true;
  }
  // Parentheses alone decide it, so ($x) = f() is a list assignment although $x is a scalar.
  if (o->op_flags & OPf_PARENS) return true;
  switch (o->op_type) {
    case OP_PADAV: case OP_PADHV: case OP_RV2AV: case OP_RV2HV: case OP_ASLICE: case OP_HSLICE:
      return true;
    default:
      return false;
  }
}

static bool S_is_pad_var(const OP *o) {
  return o->op_type == OP_PADSV || o->op_type == OP_PADAV || o->op_type == OP_PADHV || o->op_type == OP_PADANY;
}

// Whether the two sides of a list assignment may share variables.
static bool S_may_share(OP *lhs) {
  bool maybe = false;
  for (OP *kid = S_first(lhs); kid; kid = kid->op_sibling) {
    if (S_is_pad_var(kid)) {
      if (kid->op_private & OPpPAD_STATE)
        Quon_yyerror("Initialization of state variables in list context currently forbidden");
      if (!(kid->op_private & OPpLVAL_INTRO)) maybe = true;
    } else if (kid->op_type != OP_UNDEF && kid->op_type != OP_PUSHMARK) {
      maybe = true;
    }
  }
  return maybe;
}

static bool S_stamp_glob(GV *gv) {
  if (!gv) return true;
  // QN_defgv counts as seen at first sight, so an assignment that touches it is treated as
  // sharing.
  if (gv == QN_defgv || GvASSIGN_GENERATION(gv) == (U32)QN_generation) return false;
  GvASSIGN_GENERATION(gv) = (U32)QN_generation;
  return true;
}

static bool S_walk_for_common(OP *o) {
  // Raising the number makes the marks of earlier walks stale without clearing them.
  ++QN_generation;
  OP *prev = nullptr;
  // Both sides are walked as one thread. For my variables in ($x, $y) = ($y, $x), the right side
  // stamps both and the first one on the left is found stamped. A variable used twice on one side
  // also counts, so the answer leans towards sharing.
  for (OP *cur = S_start(o); cur && cur != o; prev = cur, cur = cur->op_next) {
    if (!(QN_opargs[cur->op_type] & OA_DANGEROUS)) continue;
    switch (cur->op_type) {
      case OP_GV:
        if (!S_stamp_glob((GV *)cSVOPx(cur)->op_sv)) return true;
        break;
      case OP_PADSV: case OP_PADAV: case OP_PADHV: case OP_PADANY: {
        SV *name = AvARRAY(QN_comppad_name)[cur->op_targ];
        if (PAD_GENERATION(name) == (U32)QN_generation) return true;
        PAD_GENERATION(name) = (U32)QN_generation;
        break;
      }
      case OP_RV2SV: case OP_RV2AV: case OP_RV2HV: case OP_RV2GV:
        // A dereference that does not directly follow a GV op could reach any variable, so sharing
        // is assumed.
        if (!prev || prev->op_type != OP_GV) return true;
        break;
      case OP_PUSHRE:
        // The array that a split fills directly is written too, so its glob takes part in the
        // check.
        if (GV *target = cPMOPx(cur)->op_pmreplrootu.op_pmtargetgv)
          if (!S_stamp_glob(target)) return true;
        break;
      default:
        return true;
    }
  }
  return false;
}

static OP *S_list_assign(I32 flags, OP *left, OP *right) {
  // Reset before Quon_mod walks the left side, because the value it leaves is used for the split
  // limit further down.
  QN_modcount = 0;
  QN_eval_start = left && left->op_type == OP_CONST ? right : nullptr;
  left = Quon_mod(left, OP_AASSIGN);
  // Still set means Quon_mod did not consume the assignment. If it was cleared and the left side
  // is a constant, the whole assignment is replaced by the constant 1.
  if (QN_eval_start) {
    QN_eval_start = nullptr;
  } else if (left && left->op_type == OP_CONST) {
    return Quon_newSVOP(OP_CONST, 0, Quon_newSViv(1));
  }
  OP *lhs = Quon_list(Quon_force_list(left));
  // The right list is the first operand, so its values are evaluated before the left side is.
  OP *o = Quon_newBINOP(OP_AASSIGN, flags, Quon_list(Quon_force_list(right)), lhs);
  o->op_private = (U8)(flags >> 8);
  if (S_may_share(lhs) && S_walk_for_common(o)) o->op_private |= OPpASSIGN_COMMON;

  if (right && right->op_type == OP_SPLIT) {
    OP *pushre = S_first(right);
    if (pushre && pushre->op_type == OP_PUSHRE) {
      PMOP *pm = cPMOPx(pushre);
      OP *gvop = left->op_type == OP_RV2AV ? S_first(left) : nullptr;
      // Everything split reads is evaluated before it empties the array,
      // and it keeps the string alive, so sharing a variable with the
      // array is harmless unless the pattern runs code while splitting.
      // A tied array is then still filled as the assignment would fill it.
      const bool shared = (o->op_private & OPpASSIGN_COMMON) != 0;
      // Sharing matters here when the pattern is computed at run time, is not compiled yet or
      // contains code.
      const bool common = shared && ((pushre->op_flags & OPf_KIDS) || !pm->op_pmregexp ||
                                     (ReANY(pm->op_pmregexp)->extflags & RXf_EVAL_SEEN));
      if (left->op_type == OP_RV2AV && !(left->op_private & OPpLVAL_INTRO) && !common && gvop &&
          gvop->op_type == OP_GV && !pm->op_pmreplrootu.op_pmtargetgv) {
        // split stores into the array itself.
        pm->op_pmreplrootu.op_pmtargetgv = (GV *)cSVOPx(gvop)->op_sv;
        // The glob now belongs to the pattern op. Clearing the old slot keeps Quon_op_free(o) from
        // releasing it.
        cSVOPx(gvop)->op_sv = nullptr;
        pm->op_pmflags |= PMf_ONCE;
        if (shared) right->op_private |= OPpSPLIT_SHARED;
        OP *rightlist = cBINOPx(o)->op_first;
        OP *pushmark = S_first(rightlist);
        // Cuts right out of the tree before o is freed. The op after the mark, where the operands
        // of split begin, is kept as the entry point of right.
        pushmark->op_sibling = nullptr;
        right->op_next = pushmark->op_next;
        Quon_op_free(o);
        // Clears the list context imposed by the assignment, so that the surrounding code can set
        // its own.
        right->op_flags &= ~OPf_WANT;
        return right;
      }
      if (QN_modcount < 0x3fffffff) {
        OP *limit = cLISTOPx(right)->op_last;
        SV *value = limit && limit->op_type == OP_CONST ? cSVOPx(limit)->op_sv : nullptr;
        // A literal limit of 0 becomes one more than the number of targets. For two scalars the
        // limit is 3, so the rest of the string is not split further.
        if (value && SvIOK(value) && SvIVX(value) == 0) Quon_sv_setiv(value, QN_modcount + 1);
      }
    }
  }
  return o;
}

extern "C" OP *Quon_newASSIGNOP(I32 flags, OP *left, I32 optype, OP *right) {
  if (optype) {
    // For $x ||= 5 the right side becomes an SASSIGN holding just the 5. S_new_logop marks it
    // OPpASSIGN_BACKWARDS, because the target is the operator's left operand and not a child of
    // the SASSIGN.
    if (optype == OP_ANDASSIGN || optype == OP_ORASSIGN || optype == OP_DORASSIGN)
      return Quon_newLOGOP(optype, 0, Quon_mod(Quon_scalar(left), optype), Quon_newUNOP(OP_SASSIGN, 0, Quon_scalar(right)));
    return Quon_newBINOP(optype, OPf_STACKED, Quon_mod(Quon_scalar(left), optype), Quon_scalar(right));
  }
  if (S_is_list_assignment(left)) return S_list_assign(flags, left, right);
  if (!right) right = Quon_newOP(OP_UNDEF, 0);
  if (right->op_type == OP_READLINE) {
    QN_eval_start = nullptr;  // "$[ = <FH>" is no constant assignment
    right->op_flags |= OPf_STACKED;
    // The target comes first and a null op replaces SASSIGN: a stacked readline stores into the
    // target itself. S_warn_maybe_zero recognises this shape.
    return Quon_newBINOP(OP_NULL, flags, Quon_mod(Quon_scalar(left), OP_SASSIGN), Quon_scalar(right));
  }
  // Offers the right side to Quon_mod. A null pointer afterwards means the assignment to $[ was
  // carried out while compiling.
  QN_eval_start = right;
  OP *o = Quon_newBINOP(OP_SASSIGN, flags, Quon_scalar(right), Quon_mod(Quon_scalar(left), OP_SASSIGN));
  if (QN_eval_start) {
    QN_eval_start = nullptr;
    return o;
  }
  // "$[ = CONSTANT" was consumed at compile time.
  if (Quon_ckwarn_d(WARNCAT_02)) Quon_warner(WARNCAT_02, "Use of assignment to $[ is deprecated");
  Quon_op_free(o);
  // The freed assignment is replaced by its value, the array base now in force.
  OP *constant = Quon_newSVOP(OP_CONST, 0, Quon_newSViv(Quon_cop_arybase(&QN_compiling)));
  constant->op_private |= OPpCONST_ARYBASE;
  return constant;
}

// ---- Logical and conditional operators ----

static OP *S_search_const(OP *o) {
  if (!o) return nullptr;
  switch (o->op_type) {
    case OP_CONST:
      return o;
    case OP_NULL:
      return (o->op_flags & OPf_KIDS) ? S_search_const(cUNOPx(o)->op_first) : nullptr;
    case OP_LINESEQ: case OP_LEAVE: case OP_SCOPE: {
      if (!(o->op_flags & OPf_KIDS)) return nullptr;
      OP *kid = cLISTOPx(o)->op_first;
      // Statement markers are skipped, and the first real op counts if it is also the last. A
      // block holding just 1 is constant, but f(); 1 is not, since folding it would drop the call.
      while (kid && (kid->op_type == OP_NULL || kid->op_type == OP_NEXTSTATE || kid->op_type == OP_ENTER))
        kid = kid->op_sibling;
      if (!kid) return S_search_const(cLISTOPx(o)->op_last);
      return kid == cLISTOPx(o)->op_last ? S_search_const(kid) : nullptr;
    }
    default:
      return nullptr;
  }
}

static void S_report_bareword_condition(OP *cstop) {
  if (cstop->op_private & OPpCONST_STRICT)
    Quon_no_bareword_allowed(cstop);
  else if ((cstop->op_private & OPpCONST_BARE) && Quon_ckwarn(WARNCAT_30))
    Quon_warner(WARNCAT_30, "Bareword found in conditional");
}

static OP *S_wrap_leave(OP *o) {
  return o->op_type == OP_LEAVE ? Quon_newUNOP(OP_NULL, OPf_SPECIAL, o) : o;
}

static void S_warn_maybe_zero(OP *first) {
  OP *k1 = cUNOPx(first)->op_first;
  OP *k2 = k1 ? k1->op_sibling : nullptr;
  OP *culprit = nullptr;
  // Matches the null op that Quon_newASSIGNOP builds for $x = <FH>.
  if (first->op_type == OP_NULL && k2 && k2->op_type == OP_READLINE && (k2->op_flags & OPf_STACKED) &&
      (k1->op_flags & OPf_WANT) == OPf_WANT_SCALAR) {
    culprit = k2;
  } else if (first->op_type == OP_SASSIGN && k1 &&
             (k1->op_type == OP_READDIR || k1->op_type == OP_GLOB || k1->op_type == OP_EACH ||
              (k1->op_type == OP_NULL && k1->op_targ == OP_GLOB))) {
    // A nulled glob keeps its old type in op_targ, so its description has to be looked up through
    // OP_GLOB and not through its current type.
    culprit = k1->op_type == OP_NULL ? nullptr : k1;
    if (!culprit) {
      const U32 line = CopLINE(QN_curcop);
      if (QN_parser && QN_parser->statement_line != -1) CopLINE(QN_curcop) = (U32)QN_parser->statement_line;
      Quon_warner(WARNCAT_12, "Value of %s%s can be \"0\"; test with defined()", QN_op_desc[OP_GLOB], " construct");
      CopLINE(QN_curcop) = line;
      return;
    }
  }
  if (!culprit) return;
  const char *suffix = (culprit->op_type == OP_READLINE || culprit->op_type == OP_GLOB) ? " construct" : "() operator";
  const U32 line = CopLINE(QN_curcop);
  // The current line is moved to the start of the statement for the warning and put back
  // afterwards.
  if (QN_parser && QN_parser->statement_line != -1) CopLINE(QN_curcop) = (U32)QN_parser->statement_line;
  Quon_warner(WARNCAT_12, "Value of %s%s can be \"0\"; test with defined()", QN_op_desc[culprit->op_type], suffix);
  CopLINE(QN_curcop) = line;
}

static bool S_is_intro_my(const OP *o) {
  // In a list the first element is the mark, so the op after it is tested.
  if (o->op_type == OP_LIST && (o->op_flags & OPf_KIDS)) o = cLISTOPx(o)->op_first->op_sibling;
  return o && (o->op_type == OP_PADSV || o->op_type == OP_PADAV || o->op_type == OP_PADHV) &&
         (o->op_private & OPpLVAL_INTRO) && !(o->op_private & OPpPAD_STATE);
}

static OP *S_new_logop(I32 type, I32 flags, OP **firstp, OP **otherp) {
  OP *first = *firstp;
  OP *other = *otherp;
  // xor needs both operands whatever the first one is, so it is a plain binary op without a
  // branch.
  if (type == OP_XOR) return Quon_newBINOP(OP_XOR, flags, Quon_scalar(first), Quon_scalar(other));
  Quon_scalarboolean(first);

  bool negate = false;
  // A true operand of the not now ends the operator early, which is why and turns into or, and or
  // into and. The not op is nulled in place and its operand stays below it.
  if ((type == OP_AND || type == OP_OR) && first->op_type == OP_NOT && (first->op_flags & OPf_KIDS) &&
      ((first->op_flags & OPf_SPECIAL) || (other && other->op_type == OP_NOT))) {
    type = type == OP_AND ? OP_OR : OP_AND;
    Quon_op_null(first);
    // "!a && !b" runs as "!(a || b)"; an unless only swaps the operator, as
    // "!a && b" is "a || b" without any negation of the result.
    if (other && other->op_type == OP_NOT) {
      Quon_op_null(other);
      negate = true;
    }
  }

  if (OP *cstop = S_search_const(first)) {
    S_report_bareword_condition(cstop);
    SV *value = cSVOPx(cstop)->op_sv;
    const bool truth = value && SvTRUE(value);
    const bool defined = value && SvOK(value);
    // The constant lets control through to the second operand, which replaces the whole
    // expression: 1 && f() becomes f().
    if ((type == OP_AND && truth) || (type == OP_OR && !truth) || (type == OP_DOR && !defined)) {
      *firstp = nullptr;
      if (other && other->op_type == OP_CONST) other->op_private |= OPpCONST_SHORTCIRCUIT;
      Quon_op_free(first);
      return other ? S_wrap_leave(other) : nullptr;
    }
    if (other && S_is_intro_my(other) && Quon_ckwarn_d(WARNCAT_02))
      Quon_warner(WARNCAT_02, "Deprecated use of my() in false conditional");
    *otherp = nullptr;
    if (first->op_type == OP_CONST) first->op_private |= OPpCONST_SHORTCIRCUIT;
    // The constant decides the result, so 0 && f() keeps the 0 and f() is freed without ever
    // running.
    Quon_op_free(other);
    return first;
  }
  // The defined-or test is left out because a value of "0" is defined and does not end it early.
  if ((first->op_flags & OPf_KIDS) && type != OP_DOR && Quon_ckwarn(WARNCAT_12)) S_warn_maybe_zero(first);
  if (!other) return first;
  if (type == OP_ANDASSIGN || type == OP_ORASSIGN || type == OP_DORASSIGN) other->op_private |= OPpASSIGN_BACKWARDS;

  LOGOP *logop = (LOGOP *)S_new_logop_record((unsigned)type, flags, first);
  logop->op_other = S_start(other);
  // Has to come before the next line: once first points at logop, S_start would return logop
  // itself and the condition would be skipped.
  logop->op_next = S_start(first);
  first->op_next = (OP *)logop;
  first->op_sibling = other;
  S_mask_and_check((OP *)logop);
  OP *o = Quon_newUNOP(negate ? OP_NOT : OP_NULL, 0, (OP *)logop);
  // The second operand rejoins at the wrapper, which is also where the result is negated if need
  // be.
  other->op_next = o;
  return o;
}

extern "C" OP *Quon_newLOGOP(I32 type, I32 flags, OP *first, OP *other) {
  return S_new_logop(type, flags, &first, &other);
}

extern "C" OP *Quon_newCONDOP(I32 flags, OP *first, OP *trueop, OP *falseop) {
  // With one branch missing the conditional is a logical operator: if (c) { a } becomes c && a,
  // and an else part alone becomes c || b.
  if (!falseop) return Quon_newLOGOP(OP_AND, 0, first, trueop);
  if (!trueop) return Quon_newLOGOP(OP_OR, 0, first, falseop);
  Quon_scalarboolean(first);
  if (OP *cstop = S_search_const(first)) {
    const bool truth = SvTRUE(cSVOPx(cstop)->op_sv);
    // The branch that is kept replaces the whole conditional; the condition and the other branch
    // are freed.
    OP *live = truth ? trueop : falseop;
    OP *dead = truth ? falseop : trueop;
    if (cstop->op_private & OPpCONST_STRICT) Quon_no_bareword_allowed(cstop);
    Quon_op_free(first);
    Quon_op_free(dead);
    return S_wrap_leave(live);
  }
  LOGOP *logop = (LOGOP *)S_new_logop_record(OP_COND_EXPR, flags, first);
  // The true branch hangs on op_other and the false branch on op_next.
  logop->op_other = S_start(trueop);
  logop->op_next = S_start(falseop);
  S_mask_and_check((OP *)logop);
  // The condition's start is taken before its thread is laid: a leaf's
  // start is its own next pointer.
  OP *const start = S_start(first);
  first->op_next = (OP *)logop;
  first->op_sibling = trueop;
  trueop->op_sibling = falseop;
  OP *o = Quon_newUNOP(OP_NULL, 0, (OP *)logop);
  // Both branches leave through the wrapper, so whatever follows is reached from either one.
  trueop->op_next = falseop->op_next = o;
  o->op_next = start;
  return o;
}

// ---- Ranges ----

extern "C" OP *Quon_newRANGE(I32 flags, OP *left, OP *right) {
  LOGOP *range = (LOGOP *)S_new_logop_record(OP_RANGE, 0, left);
  range->op_private = (U8)(1 | (flags >> 8));
  // Both starts are taken before laying the thread, which rewrites them.
  OP *const leftstart = S_start(left);
  range->op_other = S_start(right);
  left->op_sibling = right;
  // The range op runs first (it decides whether the left or the right test
  // is due), so its thread must start at itself, not at its operands.
  range->op_next = (OP *)range;
  OP *flip = Quon_newUNOP(OP_FLIP, flags, (OP *)range);
  OP *flop = Quon_newUNOP(OP_FLOP, 0, flip);
  OP *o = Quon_newUNOP(OP_NULL, 0, flop);
  Quon_linklist(flop);
  // Set after Quon_linklist, which has now used the self pointer as the entry of the thread. From
  // here op_next leads to the left test and op_other to the right one.
  range->op_next = leftstart;
  left->op_next = flip;
  right->op_next = flop;
  // The range and flip ops get their own pad slots, so their state can last from one evaluation to
  // the next. The slots are upgraded to hold a string as well as numbers.
  for (OP *holder : {(OP *)range, flip}) {
    holder->op_targ = Quon_pad_alloc(holder->op_type, SVs_PADMY);
    SvUPGRADE(QN_curpad[holder->op_targ], SVt_PVNV);
  }
  // A constant end is marked OPpFLIP_LINENUM: in scalar context 2..5 is compared with the input
  // line number, not tested for truth.
  flip->op_private = left->op_type == OP_CONST ? OPpFLIP_LINENUM : 0;
  flop->op_private = right->op_type == OP_CONST ? OPpFLIP_LINENUM : 0;
  // flip leaves straight to the wrapper and bypasses the right operand and flop.
  flip->op_next = o;
  if (!(left->op_type == OP_CONST && right->op_type == OP_CONST)) Quon_linklist(o);
  return o;
}

// ---- given and when ----

extern "C" OP *Quon_ref_array_or_hash(OP *o) {
  if (o && (o->op_type == OP_PADAV || o->op_type == OP_PADHV || o->op_type == OP_RV2AV || o->op_type == OP_RV2HV))
    return Quon_newUNOP(OP_REFGEN, 0, Quon_mod(o, OP_REFGEN));
  return o;
}

static OP *S_newGIVWHENOP(OP *cond, OP *block, unsigned enter_type, unsigned leave_type, PADOFFSET entertarg) {
  LOGOP *enter = (LOGOP *)S_new_logop_record(enter_type, 0, nullptr);
  // Undoes the bit that S_new_logop_record sets.
  enter->op_private = 0;
  enter->op_targ = entertarg == NOT_IN_PAD ? 0 : entertarg;
  OP *o = Quon_newUNOP((I32)leave_type, 0, (OP *)enter);
  if (cond) {
    enter->op_first = Quon_scalar(cond);
    cond->op_sibling = block;
    // The start of the condition is read before its op_next is redirected to enter on the next
    // line.
    o->op_next = S_start(cond);
    cond->op_next = (OP *)enter;
  } else {
    enter->op_first = block;
    // No condition means a default block. OPf_SPECIAL marks it, and the thread starts at enter
    // directly.
    enter->op_flags |= OPf_SPECIAL;
    o->op_next = (OP *)enter;
  }
  S_mask_and_check((OP *)enter);
  enter->op_next = S_start(block);
  // op_other lets enter skip the block, and the block itself ends at the same leave op. The
  // block's start was read just before, while its op_next was still unchanged.
  block->op_next = enter->op_other = o;
  return o;
}

// Decides whether a when condition is used as it is or matched against the topic.
static bool S_looks_like_bool(const OP *o) {
  switch (o->op_type) {
    case OP_OR:
    case OP_DOR:
      // For || and // the left operand decides, while && needs both. So $x > 5 || 3 counts as a
      // test, but $x > 5 && 3 does not.
      return S_looks_like_bool(cLOGOPx(o)->op_first);
    case OP_AND:
      return S_looks_like_bool(cLOGOPx(o)->op_first) && S_looks_like_bool(cLOGOPx(o)->op_first->op_sibling);
    case OP_NULL:
    case OP_SCALAR:
      return (o->op_flags & OPf_KIDS) && S_looks_like_bool(cUNOPx(o)->op_first);
    case OP_CONST: {
      SV *sv = cSVOPx(o)->op_sv;
      // Compares addresses, so a literal 1 is no boolean and when (1) is matched against the
      // topic.
      return sv == &QN_sv_yes || sv == &QN_sv_no;
    }
    case OP_MATCH: case OP_DEFINED: case OP_NOT: case OP_SMARTMATCH: case OP_EXISTS: case OP_FLOP:
    case OP_XOR: case OP_ENTERSUB: case OP_EOF:
      return true;
    default:
      // These ranges rely on the numbering of the opcodes: the comparison and file test ops have
      // to stay adjacent and in order.
      return (o->op_type >= OP_LT && o->op_type <= OP_I_NE) || (o->op_type >= OP_SLT && o->op_type <= OP_SNE) ||
             (o->op_type >= OP_FTRREAD && o->op_type <= OP_FTIS) ||
             (o->op_type >= OP_FTROWNED && o->op_type <= OP_FTBINARY);
  }
}

extern "C" OP *Quon_newGIVENOP(OP *cond, OP *block, PADOFFSET defsv_off) {
  return S_newGIVWHENOP(Quon_ref_array_or_hash(cond), block, OP_ENTERGIVEN, OP_LEAVEGIVEN, defsv_off);
}

extern "C" OP *Quon_newWHENOP(OP *cond, OP *block) {
  // when (3) becomes a smart match of the topic against 3, whereas when ($x > 3) keeps its own
  // test. A null condition is the default block.
  if (cond && !S_looks_like_bool(cond))
    cond = Quon_newBINOP(OP_SMARTMATCH, OPf_SPECIAL, Quon_newDEFSVOP(), Quon_scalar(Quon_ref_array_or_hash(cond)));
  // The added break ends the enclosing construct after the block has run, so a later when is not
  // tried.
  block = Quon_append_elem(block->op_type, block, Quon_newOP(OP_BREAK, OPf_SPECIAL));
  return S_newGIVWHENOP(cond, block, OP_ENTERWHEN, OP_LEAVEWHEN, 0);
}
