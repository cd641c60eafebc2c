// Loops: statement-modifier loops, while/until and three-part for loops,
// foreach loops, and the loop exits. A loop's ops form a cycle through their
// next pointers; the LOOP record keeps where redo, next and last resume.
#include "quon.h"

static inline OP *S_first(const OP *o) { return (o && (o->op_flags & OPf_KIDS)) ? cUNOPx(o)->op_first : nullptr; }
static inline OP *S_start(OP *o) { return o->op_next ? o->op_next : Quon_linklist(o); }
static inline void S_retype(OP *o, unsigned type) {
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
}

static inline bool S_is_glob_like(const OP *o) {
  return o->op_type == OP_GLOB || (o->op_type == OP_NULL && o->op_targ == OP_GLOB);
}

// A value read from a handle may look false ("0", ""), so the loop tests
// definedness instead of truth.
static OP *S_defined_condition(OP *expr) {
  if (!expr) return expr;
  const unsigned type = expr->op_type;
  if (type == OP_READLINE || type == OP_READDIR || S_is_glob_like(expr))
    return Quon_newUNOP(OP_DEFINED, 0, Quon_newASSIGNOP(0, Quon_newDEFSVOP(), 0, expr));
  OP *k1 = S_first(expr);
  if (!k1) return expr;
  OP *k2 = k1->op_sibling;
  if (type == OP_NULL && k2 && (k2->op_type == OP_READLINE || k2->op_type == OP_READDIR) &&
      (k2->op_flags & OPf_STACKED) && (k1->op_flags & OPf_WANT) == OPf_WANT_SCALAR)
    return Quon_newUNOP(OP_DEFINED, 0, expr);
  if (type == OP_SASSIGN && (k1->op_type == OP_READDIR || k1->op_type == OP_EACH || S_is_glob_like(k1)))
    return Quon_newUNOP(OP_DEFINED, 0, expr);
  return expr;
}

static bool S_is_const_false(const OP *o) {
  return o && o->op_type == OP_CONST && !SvTRUE(cSVOPx(o)->op_sv);
}

extern "C" OP *Quon_newLOOPOP(I32 flags, I32 debuggable, OP *expr, OP *block) {
  (void)debuggable;
  // A do-block or do-sub body runs once before the first test.
  const bool once = block && (block->op_flags & OPf_SPECIAL) &&
                    (block->op_type == OP_ENTERSUB || block->op_type == OP_NULL);
  if (expr) {
    if (once && S_is_const_false(expr)) {
      Quon_op_free(expr);
      return block;
    }
    expr = S_defined_condition(expr);
  }
  if (!block) block = Quon_newOP(OP_NULL, 0);
  OP *listop = Quon_append_elem(OP_LINESEQ, block, Quon_newOP(OP_UNSTACK, 0));
  OP *cond = expr;
  // The logical builder frees the body when a constant condition makes it
  // dead, and then hands back the condition itself.
  OP *o = cond ? Quon_newLOGOP(OP_AND, 0, cond, listop) : listop;
  if (o != cond) {
    cLISTOPx(listop)->op_last->op_next = S_start(o);
    if (once && o != listop) o->op_next = cLOGOPx(cUNOPx(o)->op_first)->op_other;
  }
  if (o == listop) o = Quon_newUNOP(OP_NULL, 0, o);
  o->op_flags |= (U8)flags;
  o = Quon_scope(o);
  o->op_flags |= OPf_SPECIAL;
  return o;
}

static LOOP *S_new_enterloop(void) {
  LOOP *loop = (LOOP *)calloc(1, sizeof(LOOP));
  if (!loop) Quon_write_no_mem();
  S_retype((OP *)loop, OP_ENTERLOOP);
  loop->op_next = (OP *)loop;
  return loop;
}

extern "C" OP *Quon_newWHILEOP(I32 flags, I32 debuggable, LOOP *loop, I32 whileline, OP *expr, OP *block,
                               OP *cont, I32 has_my) {
  (void)debuggable;
  expr = S_defined_condition(expr);
  if (!block)
    block = Quon_newOP(OP_NULL, 0);
  else if (cont || has_my)
    block = Quon_scope(block);

  OP *next = cont ? S_start(cont) : nullptr;
  if (expr) {
    OP *unstack = Quon_newOP(OP_UNSTACK, 0);
    if (!next) next = unstack;
    cont = Quon_append_elem(OP_LINESEQ, cont, unstack);
  }
  OP *listop = Quon_append_list(OP_LINESEQ, block, cont);
  OP *redo = S_start(listop);

  OP *o;
  if (expr) {
    if (QN_parser) QN_parser->statement_line = whileline;
    Quon_scalar(listop);
    OP *cond = expr;
    o = Quon_newLOGOP(OP_AND, 0, expr, listop);
    if (o == cond) {
      // "while (0)": a constant that never lets the body run; the logical
      // builder has freed the body, and nothing of the loop is left.
      Quon_op_free(cond);
      Quon_op_free((OP *)loop);
      return nullptr;
    }
    if (o != cond) cLISTOPx(listop)->op_last->op_next = o == listop ? redo : S_start(o);
  } else {
    o = listop;
  }

  if (!loop) loop = S_new_enterloop();
  o = Quon_newBINOP(OP_LEAVELOOP, 0, (OP *)loop, o);
  loop->op_redoop = redo;
  loop->op_lastop = o;
  loop->op_nextop = next ? next : o;
  o->op_flags |= (U8)flags;
  o->op_private |= (U8)(flags >> 8);
  return o;
}

struct S_loopvar {
  OP *op;           // the op naming the variable, or null for a lexical
  PADOFFSET padoff;  // 0 for a global
  U8 iterflags;
};

static bool S_pad_name_is(PADOFFSET off, const char *text) {
  if (!QN_comppad_name || (SSize_t)off > AvFILLp(QN_comppad_name)) return false;
  SV *name = AvARRAY(QN_comppad_name)[off];
  return name && name != &QN_sv_undef && SvPOK(name) && strcmp(SvPVX(name), text) == 0;
}

static S_loopvar S_loop_variable(OP *sv) {
  S_loopvar v = {sv, 0, 0};
  if (!sv) {
    const PADOFFSET offset = Quon_pad_findmy("$_", 2, 0);
    SV *name = offset == NOT_IN_PAD ? nullptr : AvARRAY(QN_comppad_name)[offset];
    if (name && (SvFLAGS(name) & (SVpad_NAME | SVpad_OUR)) != (SVpad_NAME | SVpad_OUR))
      v.padoff = offset;
    else
      v.op = Quon_newGVOP(OP_GV, 0, QN_defgv);
    v.iterflags = OPpITER_DEF;
    return v;
  }
  if (sv->op_type == OP_RV2SV) {
    // The loop aliases the glob's scalar slot.
    S_retype(sv, OP_RV2GV);
    v.iterflags = sv->op_private & OPpOUR_INTRO;
    OP *kid = S_first(sv);
    if (kid && kid->op_type == OP_GV && (GV *)cSVOPx(kid)->op_sv == QN_defgv) v.iterflags |= OPpITER_DEF;
    return v;
  }
  if (sv->op_type == OP_PADSV) {
    v.iterflags = sv->op_private & OPpLVAL_INTRO;
    v.padoff = sv->op_targ;
    sv->op_targ = 0;
    Quon_op_free(sv);
    v.op = nullptr;
    if (S_pad_name_is(v.padoff, "$_")) v.iterflags |= OPpITER_DEF;
    return v;
  }
  const char *desc = QN_op_desc[sv->op_type];
  Quon_op_free(sv);
  Quon_croak("Can't use %s for loop variable", desc);
}

// "$a..$b" as the list: count from one end to the other instead of
// building the list. The range's operands become a nulled list.
static OP *S_unpack_range(OP *expr) {
  OP *flop = cUNOPx(expr)->op_first;
  OP *flip = cUNOPx(flop)->op_first;
  LOGOP *range = cLOGOPx(cUNOPx(flip)->op_first);
  OP *left = range->op_first;
  OP *right = left->op_sibling;
  OP *left_start = range->op_next;
  OP *right_start = range->op_other;
  range->op_first = nullptr;
  range->op_flags &= ~OPf_KIDS;
  left->op_sibling = nullptr;
  Quon_op_free(expr);

  OP *list = Quon_newLISTOP(OP_LIST, 0, left, right);
  OP *pushmark = cLISTOPx(list)->op_first;
  pushmark->op_next = left_start;
  left->op_next = right_start;
  right->op_next = list;
  list->op_next = pushmark;
  return Quon_op_null(list);
}

static bool S_is_range(const OP *o) {
  const OP *first = S_first(o);
  return o->op_type == OP_NULL && first && first->op_type == OP_FLOP;
}

extern "C" OP *Quon_newFOROP(I32 flags, char *label, I32 forline, OP *sv, OP *expr, OP *block, OP *cont) {
  S_loopvar var = S_loop_variable(sv);
  I32 iterflags = 0;
  if (expr->op_type == OP_RV2AV || expr->op_type == OP_PADAV) {
    expr = Quon_mod(Quon_force_list(Quon_scalar(Quon_doref(expr, OP_ITER, true))), OP_GREPSTART);
    iterflags = OPf_STACKED;
  } else if (S_is_range(expr)) {
    expr = S_unpack_range(expr);
    iterflags = OPf_STACKED;
  } else {
    expr = Quon_mod(Quon_force_list(expr), OP_GREPSTART);
  }

  OP *iter = Quon_list(
      Quon_convert(OP_ENTERITER, iterflags, Quon_append_elem(OP_LIST, expr, var.op ? Quon_scalar(var.op) : nullptr)));
  iter->op_private = var.iterflags;
  // The iterator needs the LOOP fields; nothing refers to the record yet,
  // so it may move.
  LOOP *loop = (LOOP *)realloc(iter, sizeof(LOOP));
  if (!loop) Quon_write_no_mem();
  memset((char *)loop + sizeof(LISTOP), 0, sizeof(LOOP) - sizeof(LISTOP));
  loop->op_targ = var.padoff;

  OP *wop = Quon_newWHILEOP(flags, 1, loop, forline, Quon_newOP(OP_ITER, 0), block, cont, 0);
  if (QN_parser) QN_parser->statement_line = forline;
  return Quon_newSTATEOP(0, label, wop);
}

extern "C" OP *Quon_newLOOPEX(I32 type, OP *label) {
  OP *o;
  if (type == OP_GOTO && label && label->op_type != OP_CONST) {
    // A computed target; "goto &sub" jumps through a reference to the sub.
    if (label->op_type == OP_ENTERSUB && !(label->op_flags & OPf_STACKED))
      label = Quon_newUNOP(OP_REFGEN, 0, Quon_mod(label, OP_REFGEN));
    o = Quon_newUNOP(type, OPf_STACKED, label);
  } else {
    if (label && label->op_type == OP_CONST)
      o = Quon_newPVOP(type, 0, Quon_savesharedpv(SvPV_nolen(cSVOPx(label)->op_sv)));
    else if (label && label->op_type == OP_STUB && (label->op_flags & OPf_PARENS))
      o = Quon_newOP(type, OPf_SPECIAL);
    else
      o = Quon_newPVOP(type, 0, Quon_savesharedpv(""));
    Quon_op_free(label);
  }
  QN_hints |= 0x100;
  return o;
}
