// Op trees: freeing, clearing, nulling and laying the execution thread.
#include <vector>

#include "quon.h"

// Builds op trees, joins and retypes them, threads them for execution and frees them. A
// constructor fills a zeroed record and hands it to S_check, whose check routine may return a
// different op, so callers go on with the returned pointer only. Once a tree is complete,
// S_linklist sets its op_next links, and S_mark_refcounted_root turns the root's op_targ into an
// owner count. Quon_op_free drops one owner and, when none is left, clears and releases the tree.
// The word op_targ thus has three uses: pad slot, owner count on a counted root, and former type
// on a nulled op.
static inline bool S_is_refcounted_root_type(unsigned type) {
  switch (type) {
    case OP_LEAVESUB:
    case OP_LEAVESUBLV:
    case OP_LEAVE:
    case OP_SCOPE:
    case OP_LEAVEWRITE:
    case OP_LEAVEEVAL:
      return true;
    default:
      return false;
  }
}

static inline bool S_is_pattern_op(unsigned type) {
  return type == OP_PUSHRE || type == OP_MATCH || type == OP_QR || type == OP_SUBST;
}

// Releases a record alone: no clearing, children untouched.
static void S_op_destroy(OP *o) {
  // A record with op_latefree set outlives its contents: it is only marked here, and a later
  // Quon_op_free releases the memory once op_latefree has been cleared.
  if (o->op_latefree) {
    o->op_latefreed = 1;
    return;
  }
  free(o);
}

// Removes a pattern op from its package's list of once-only patterns, and
// from the last successful match.
static void S_forget_pmop(PMOP *pm) {
  HV *stash = pm->op_pmstashstartu.op_pmstash;
  // The stash shares a union with op_pmreplstart, so the pointer means a package only when
  // PMf_ONCE is set.
  if ((pm->op_pmflags & PMf_ONCE) && stash && !SvIS_FREED(stash)) {
    MAGIC *mg = Quon_mg_find((SV *)stash, ':');
    if (mg && mg->mg_ptr) {
      PMOP **list = (PMOP **)mg->mg_ptr;
      size_t count = (size_t)mg->mg_len / sizeof(PMOP *);
      for (size_t i = count; i-- > 0;) {
        if (list[i] != pm) continue;
        // Order is not kept: the last entry fills the hole. Removing index 0 of three moves entry
        // 2 to slot 0 and leaves two. The length mg_len is in bytes, hence the division above and
        // the multiplication below.
        list[i] = list[count - 1];
        --count;
        mg->mg_len = (I32)(count * sizeof(PMOP *));
        if (count == 0) {
          Safefree(mg->mg_ptr);
          mg->mg_ptr = nullptr;
        }
        break;
      }
    }
  }
  // Without this the last-match pointer would go on naming an op that is being released.
  if (QN_curpm == pm) QN_curpm = nullptr;
}

// Visits the ops below o but not o itself. It serves a counted root that loses one owner while its
// tree lives on.
static void S_find_and_forget_pmops(OP *o) {
  if (!(o->op_flags & OPf_KIDS)) return;
  for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) {
    if (S_is_pattern_op(kid->op_type)) S_forget_pmop((PMOP *)kid);
    S_find_and_forget_pmops(kid);
  }
}

// Releases what a statement op owns. The cop_stash field holds no count and is left alone; the
// others are reset so that a kept record holds no stale pointers.
static void S_cop_free(COP *cop) {
  SvREFCNT_dec(cop->cop_filegv);
  cop->cop_filegv = nullptr;
  SvREFCNT_dec((SV *)cop->cop_stash_ref);
  cop->cop_stash_ref = nullptr;
  // The markers are small integers cast to pointers, so they must never reach Safefree.
  if (!WARNBITS_IS_MARKER(cop->cop_warnings)) Safefree(cop->cop_warnings);
  cop->cop_warnings = WARNBITS_STD;
  if (cop->cop_hints_hash) Quon_refcounted_he_free(cop->cop_hints_hash);
  cop->cop_hints_hash = nullptr;
}

// Subtrees deeper than this below the op being freed are set aside and
// freed after it, so that a tree of any depth (a chain of a million
// operators) is freed without running the C stack out. An op's clearing
// never looks at its kids, so freeing them later is the same.
static const unsigned S_FREE_DEPTH = 256;

static void S_op_free_at(OP *o, unsigned depth, std::vector<OP *> *later) {
  // The contents went in an earlier call; at most the memory is left to release.
  if (o->op_latefreed) {
    if (!o->op_latefree) free(o);
    return;
  }
  const unsigned type = o->op_type;
  if ((o->op_private & OPpREFCOUNTED) && S_is_refcounted_root_type(type)) {
    // The old count is tested: with 2 owners op_targ becomes 1 and the tree stays; with 1 it
    // becomes 0 and freeing goes on. That zero also keeps Quon_op_clear from taking the count for
    // a pad slot.
    const PADOFFSET owners = o->op_targ--;
    if (owners != 1) {
      S_find_and_forget_pmops(o);
      return;
    }
  }
  if (QN_opfreehook) QN_opfreehook(o);
  if (o->op_flags & OPf_KIDS) {
    OP *kid = cUNOPx(o)->op_first;
    while (kid) {
      // Read first, because the kid's record may be gone after the call.
      OP *next = kid->op_sibling;
      if (depth < S_FREE_DEPTH)
        S_op_free_at(kid, depth + 1, later);
      else
        later->push_back(kid);
      kid = next;
    }
  }
  // A nulled statement still owns its COP members, and only op_targ tells what it was. This must
  // come before Quon_op_clear, which zeroes op_targ on an OP_NULL.
  if (type == OP_NEXTSTATE || type == OP_DBSTATE ||
      (type == OP_NULL && (o->op_targ == OP_NEXTSTATE || o->op_targ == OP_DBSTATE)))
    S_cop_free((COP *)o);
  Quon_op_clear(o);
  S_op_destroy(o);
}

extern "C" void Quon_op_free(OP *o) {
  if (!o) return;
  std::vector<OP *> later;
  S_op_free_at(o, 0, &later);
  // A set-aside subtree starts again at depth 0 and may set aside more. A chain of 600 single-kid
  // ops goes in three rounds of 257, 257 and 86.
  while (!later.empty()) {
    OP *const next = later.back();
    later.pop_back();
    S_op_free_at(next, 0, &later);
  }
}

// Drops the glob of a gv or gvsv op; a glob left with only its package as
// owner becomes a candidate for downgrading.
static void S_clear_gv(SVOP *op) {
  SV *gv = op->op_sv;
  op->op_sv = nullptr;
  if (!gv) return;
  if (SvREFCNT(gv) == 0) return;
  SvREFCNT_inc_simple_void_NN(gv);
  SvREFCNT_dec(gv);
  const U32 remaining = SvREFCNT(gv);
  SvREFCNT_dec(gv);
  if (remaining == 1 && SvTYPE(gv) == SVt_PVGV) Quon_gv_try_downgrade((GV *)gv);
}

// The replacement root is only forgotten here, not freed. Callers whose op owns something in that
// union must release it first, as the OP_PUSHRE and OP_SUBST cases do.
static void S_clear_pattern(PMOP *pm) {
  S_forget_pmop(pm);
  pm->op_pmreplrootu.op_pmreplroot = nullptr;
  SvREFCNT_dec(pm->op_pmregexp);
  pm->op_pmregexp = nullptr;
}

// Releases what an op owns besides its record and kids, chosen by op_type. Nulling uses it as well
// as freeing, so released pointers are set to null for a record that lives on.
extern "C" void Quon_op_clear(OP *o) {
  switch (o->op_type) {
    case OP_NULL:
    case OP_ENTEREVAL:
    case OP_ENTERTRY:
      // On an OP_NULL this is the former type, not a pad slot; going on to the end of the function
      // would free an unrelated slot of that number.
      o->op_targ = 0;
      return;
    case OP_CONST:
    case OP_METHOD_NAMED:
    case OP_HINTSEVAL:
      SvREFCNT_dec(cSVOPx(o)->op_sv);
      cSVOPx(o)->op_sv = nullptr;
      break;
    case OP_GVSV:
    case OP_GV:
      S_clear_gv(cSVOPx(o));
      break;
    case OP_AELEMFAST:
      if (!(o->op_flags & OPf_SPECIAL)) {
        SvREFCNT_dec(cSVOPx(o)->op_sv);
        cSVOPx(o)->op_sv = nullptr;
      }
      break;
    case OP_PUSHRE:
      SvREFCNT_dec(cPMOPx(o)->op_pmreplrootu.op_pmtargetgv);
      S_clear_pattern(cPMOPx(o));
      break;
    case OP_SUBST:
      Quon_op_free(cPMOPx(o)->op_pmreplrootu.op_pmreplroot);
      S_clear_pattern(cPMOPx(o));
      break;
    case OP_MATCH:
    case OP_QR:
      S_clear_pattern(cPMOPx(o));
      break;
    case OP_TRANS:
      // The flags tell which kind of table the shared word holds: a counted SV, or a plain memory
      // block.
      if (o->op_private & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) {
        SvREFCNT_dec(cSVOPx(o)->op_sv);
        cSVOPx(o)->op_sv = nullptr;
      } else {
        Safefree(cPVOPx(o)->op_pv);
        cPVOPx(o)->op_pv = nullptr;
      }
      break;
    case OP_LAST:
    case OP_NEXT:
    case OP_REDO:
    case OP_DUMP:
    case OP_GOTO:
      // Only an exit with a plain label owns a string. With kids, the same word is op_first, and
      // Safefree would hit an op.
      if (!(o->op_flags & (OPf_KIDS | OPf_STACKED | OPf_SPECIAL))) {
        Safefree(cPVOPx(o)->op_pv);
        cPVOPx(o)->op_pv = nullptr;
      }
      break;
    default:
      // A file test that holds a glob.
      if ((o->op_flags & OPf_REF) && QN_check[o->op_type] == Quon_ck_ftst) {
        SvREFCNT_dec(cSVOPx(o)->op_sv);
        cSVOPx(o)->op_sv = nullptr;
      }
      break;
  }
  if (o->op_targ > 0) {
    Quon_pad_free(o->op_targ);
    o->op_targ = 0;
  }
}

// Turns an op into a no-op in place, keeping its kids and links. Clearing comes first because it
// needs the real type and may free the pad slot in op_targ, which then takes the old type. The
// early return keeps a second call from wiping that remembered type.
extern "C" OP *Quon_op_null(OP *o) {
  if (o->op_type == OP_NULL) return o;
  Quon_op_clear(o);
  o->op_targ = o->op_type;
  o->op_type = OP_NULL;
  o->op_ppaddr = QN_ppaddr[OP_NULL];
  return o;
}

extern "C" void Quon_op_refcnt_lock(void) {}
extern "C" void Quon_op_refcnt_unlock(void) {}

// Lays the execution thread of a subtree: children left to right, each
// child's subtree before the child, the parent last. Returns the first op.
static OP *S_linklist(OP *o) {
  // Already threaded, or a leaf that its constructor pointed at itself; either way op_next is the
  // first op to run.
  if (o->op_next) return o->op_next;
  // The recursion goes as deep as the tree is nested.
  Quon_stack_check("Code");
  OP *first = (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr;
  if (!first) {
    o->op_next = o;
    return o;
  }
  // For an add with leaf kids a and b: the add points to a, a to b, b to the add, and a is
  // returned. The parent's own op_next stays on its first op until the level above overwrites it.
  o->op_next = S_linklist(first);
  for (OP *kid = first; kid; kid = kid->op_sibling)
    kid->op_next = kid->op_sibling ? S_linklist(kid->op_sibling) : o;
  return o->op_next;
}

// Exported for the other compiler files and the tests.
extern "C" OP *Quon_linklist(OP *o) { return S_linklist(o); }
extern "C" void Quon_op_destroy_record(OP *o) { S_op_destroy(o); }

// ---- Constructors ----
//
// Every constructor ends with the mask-and-check step; the unary, binary
// and list-converting ones then try to fold the op into a constant.

static inline U32 S_opargs(unsigned type) { return QN_opargs[type]; }

static OP *S_alloc_op(size_t size, I32 type) {
  // Zeroing matters: a null op_next means "not yet threaded" to S_linklist and to the folding
  // tests in the constructors.
  OP *o = (OP *)calloc(1, size);
  if (!o) {
    Quon_write_no_mem();
  }
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
  return o;
}

static OP *S_check(OP *o) {
  // Saved because the op is already freed when the message is built.
  const unsigned type = o->op_type;
  if (QN_op_mask && QN_op_mask[type]) {
    Quon_op_free(o);
    Quon_croak("'%s' trapped by operation mask", QN_op_desc[type]);
  }
  return QN_check[type](o);
}

// Leaf ops: scalar context and a target where the type asks for them.
static OP *S_finish_leaf(OP *o) {
  const U32 args = S_opargs(o->op_type);
  if (args & OA_RETSCALAR) Quon_scalar(o);
  if (args & OA_TARGET) o->op_targ = Quon_pad_alloc(o->op_type, SVs_PADTMP);
  return S_check(o);
}

extern "C" OP *Quon_newOP(I32 type, I32 flags) {
  OP *o = S_alloc_op(sizeof(OP), type);
  // A leaf is its own thread, so S_linklist returns it at once.
  o->op_next = o;
  o->op_flags = (U8)flags;
  // One argument carries both bytes: flags 0x1080 gives op_flags 0x80 and op_private 0x10.
  o->op_private = (U8)(flags >> 8);
  return S_finish_leaf(o);
}

// Returns a nulled list whose kids, the pushmark included, stay in the thread. A null argument
// gives a list holding just the pushmark.
static OP *S_force_list(OP *o) {
  if (!o || o->op_type != OP_LIST) o = Quon_newLISTOP(OP_LIST, 0, o, nullptr);
  Quon_op_null(o);
  return o;
}

extern "C" OP *Quon_newUNOP(I32 type, I32 flags, OP *first) {
  if (!first) first = Quon_newOP(OP_STUB, 0);
  // A type that works from a stack mark gets its operand wrapped in a list, which brings the
  // pushmark.
  if (S_opargs(type) & OA_MARK) first = S_force_list(first);
  UNOP *unop = (UNOP *)S_alloc_op(sizeof(UNOP), type);
  unop->op_first = first;
  unop->op_flags = (U8)(flags | OPf_KIDS);
  // The low bits of op_private hold the number of kids, here 1.
  unop->op_private = (U8)(1 | (flags >> 8));
  OP *o = S_check((OP *)unop);
  // A fresh unary op has no thread yet, so a set op_next shows that the check routine returned
  // something already threaded, which is not folded.
  if (o->op_next) return o;
  return Quon_fold_constants(o);
}

extern "C" OP *Quon_newBINOP(I32 type, I32 flags, OP *first, OP *last) {
  BINOP *binop = (BINOP *)S_alloc_op(sizeof(BINOP), type);
  if (!first) first = Quon_newOP(OP_NULL, 0);
  binop->op_first = first;
  binop->op_flags = (U8)(flags | OPf_KIDS);
  if (last) {
    first->op_sibling = last;
    binop->op_private = (U8)(2 | (flags >> 8));
  } else {
    binop->op_private = (U8)(1 | (flags >> 8));
  }
  OP *o = S_check((OP *)binop);
  if (o->op_next || o->op_type != (unsigned)type) return o;
  // Taken from the sibling link, since the check routine may have replaced the second kid.
  cBINOPx(o)->op_last = cBINOPx(o)->op_first->op_sibling;
  return Quon_fold_constants(o);
}

extern "C" OP *Quon_newLISTOP(I32 type, I32 flags, OP *first, OP *last) {
  LISTOP *listop = (LISTOP *)S_alloc_op(sizeof(LISTOP), type);
  listop->op_flags = (U8)flags;
  // A single kid serves as both ends of the list.
  if (!last && first)
    last = first;
  else if (!first && last)
    first = last;
  else if (first)
    first->op_sibling = last;
  listop->op_first = first;
  listop->op_last = last;
  if (type == OP_LIST) {
    // An OP_LIST starts with a pushmark: a and b become pushmark, a, b. With no kids the pushmark
    // is also op_last, which Quon_prepend_elem relies on.
    OP *pushop = Quon_newOP(OP_PUSHMARK, 0);
    pushop->op_sibling = first;
    listop->op_first = pushop;
    listop->op_flags |= OPf_KIDS;
    if (!last) listop->op_last = pushop;
  }
  if (first) listop->op_flags |= OPf_KIDS;
  return S_check((OP *)listop);
}

extern "C" OP *Quon_newSVOP(I32 type, I32 flags, SV *sv) {
  // A named method call needs the larger record for its class cache, which starts out empty
  // because the memory is zeroed.
  SVOP *svop = (SVOP *)S_alloc_op(type == OP_METHOD_NAMED ? sizeof(METHOP) : sizeof(SVOP), type);
  // The op takes over the caller's reference; Quon_newGVOP adds one of its own instead.
  svop->op_sv = sv;
  svop->op_next = (OP *)svop;
  svop->op_flags = (U8)flags;
  return S_finish_leaf((OP *)svop);
}

extern "C" OP *Quon_newGVOP(I32 type, I32 flags, GV *gv) {
  return Quon_newSVOP(type, flags, SvREFCNT_inc((SV *)gv));
}

extern "C" OP *Quon_newPVOP(I32 type, I32 flags, char *pv) {
  PVOP *pvop = (PVOP *)S_alloc_op(sizeof(PVOP), type);
  pvop->op_pv = pv;
  pvop->op_next = (OP *)pvop;
  pvop->op_flags = (U8)flags;
  return S_finish_leaf((OP *)pvop);
}

extern "C" OP *Quon_newPMOP(I32 type, I32 flags) {
  PMOP *pmop = (PMOP *)S_alloc_op(sizeof(PMOP), type);
  pmop->op_flags = (U8)flags;
  pmop->op_private = (U8)(flags >> 8);
  if (QN_hints & 0x100000) pmop->op_pmflags |= PMf_RETAINT;
  // Here 0x4 is HINTBIT_LOCALE.
  if (QN_hints & 0x4) pmop->op_pmflags |= PMf_LOCALE;
  return S_check((OP *)pmop);
}

extern "C" OP *Quon_convert(I32 type, I32 flags, OP *o) {
  if (!o || o->op_type != OP_LIST)
    o = Quon_newLISTOP(OP_LIST, 0, o, nullptr);
  else
    o->op_flags &= ~OPf_WANT;
  // The pushmark stays as first kid but no longer does anything, for types that take no mark.
  if (!(S_opargs(type) & OA_MARK)) Quon_op_null(cLISTOPx(o)->op_first);
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
  o->op_flags |= (U8)flags;
  o = S_check(o);
  // The check routine may have changed the type, and then folding is left out.
  if (o->op_type != (unsigned)type) return o;
  return Quon_fold_constants(o);
}

extern "C" OP *Quon_newNULLLIST(void) { return Quon_newOP(OP_STUB, 0); }

extern "C" OP *Quon_newSLICEOP(I32 flags, OP *subscript, OP *listval) {
  return Quon_newBINOP(OP_LSLICE, flags, Quon_list(S_force_list(subscript)), Quon_list(S_force_list(listval)));
}

// An op for $_: the lexical one when it is in scope, else the global.
extern "C" OP *Quon_newDEFSVOP(void) {
  const PADOFFSET offset = Quon_pad_findmy("$_", 2, 0);
  if (offset != NOT_IN_PAD) {
    SV *name = AvARRAY(QN_comppad_name)[offset];
    const bool is_our = (SvFLAGS(name) & (SVpad_NAME | SVpad_OUR)) == (SVpad_NAME | SVpad_OUR);
    // An "our $_" has a pad entry too but names the package variable, so it falls through to the
    // global.
    if (!is_our) {
      OP *o = Quon_newOP(OP_PADSV, 0);
      o->op_targ = offset;
      return o;
    }
  }
  return Quon_newSVREF(Quon_newGVOP(OP_GV, 0, QN_defgv));
}

// Turns a list subscript into a join on $;, so that $h{1,2} uses one key made of 1, the value of
// $; and 2. Other ops come back unchanged.
extern "C" OP *Quon_jmaybe(OP *o) {
  if (o->op_type != OP_LIST) return o;
  GV *semicolon = Quon_gv_fetchpvn_flags(";", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  return Quon_convert(OP_JOIN, 0, Quon_prepend_elem(OP_LIST, Quon_newSVREF(Quon_newGVOP(OP_GV, 0, semicolon)), o));
}

// ---- List building ----

extern "C" OP *Quon_append_elem(I32 type, OP *first, OP *last) {
  if (!first) return last;
  if (!last) return first;
  // A parenthesised list stays a single element of a new list instead of being extended.
  if (first->op_type != (unsigned)type || (type == OP_LIST && (first->op_flags & OPf_PARENS)))
    return Quon_newLISTOP(type, 0, first, last);
  LISTOP *list = cLISTOPx(first);
  if (list->op_flags & OPf_KIDS) {
    list->op_last->op_sibling = last;
  } else {
    list->op_first = last;
    list->op_flags |= OPf_KIDS;
  }
  list->op_last = last;
  return first;
}

extern "C" OP *Quon_prepend_elem(I32 type, OP *first, OP *last) {
  if (!first) return last;
  if (!last) return first;
  if (last->op_type != (unsigned)type) return Quon_newLISTOP(type, 0, first, last);
  LISTOP *list = cLISTOPx(last);
  if (type == OP_LIST) {
    // After the pushmark at the head of the list.
    OP *pushmark = list->op_first;
    first->op_sibling = pushmark->op_sibling;
    pushmark->op_sibling = first;
    // If the list held only its pushmark, the tail must move to the new element, or a later append
    // would cut it off.
    if (list->op_last == pushmark) list->op_last = first;
    if (!(first->op_flags & OPf_PARENS)) last->op_flags &= ~OPf_PARENS;
  } else {
    if (!(last->op_flags & OPf_KIDS)) {
      list->op_last = first;
      list->op_flags |= OPf_KIDS;
    }
    first->op_sibling = list->op_first;
    list->op_first = first;
  }
  last->op_flags |= OPf_KIDS;
  return last;
}

extern "C" OP *Quon_append_list(I32 type, OP *first, OP *last) {
  if (!first) return last;
  if (!last) return first;
  if (first->op_type != (unsigned)type) return Quon_prepend_elem(type, first, last);
  if (last->op_type != (unsigned)type) return Quon_append_elem(type, first, last);
  LISTOP *f = cLISTOPx(first);
  LISTOP *l = cLISTOPx(last);
  if (f->op_last)
    f->op_last->op_sibling = l->op_first;
  else
    f->op_first = l->op_first;
  f->op_last = l->op_last;
  f->op_flags |= (l->op_flags & OPf_KIDS);
  // Only the record goes: the kids now belong to the first list, so Quon_op_free would be wrong
  // here.
  S_op_destroy(last);
  return first;
}

// ---- Blocks ----

extern "C" int Quon_block_start(int full) {
  const int retval = QN_savestack_ix;
  Quon_pad_block_start(full);
  Quon_save_hints();
  // Clears HINTBIT_NEEDS_SCOPE so that the bit reflects this block alone. The hints were saved
  // just before, so the outer value comes back on leaving.
  QN_hints &= ~0x100U;
  Quon_save_pushptr((void *)QN_compiling.cop_warnings, SAVEt_COMPILE_WARNINGS);
  WarningsMask w = QN_compiling.cop_warnings;
  if (!WARNBITS_IS_MARKER(w)) {
    // A private copy of the bit field, its length word included.
    const size_t bytes = sizeof(U32) + w[0];
    U32 *copy = (U32 *)malloc(bytes);
    if (!copy) {
      Quon_write_no_mem();
    }
    memcpy(copy, w, bytes);
    QN_compiling.cop_warnings = copy;
  }
  return retval;
}

extern "C" OP *Quon_block_end(I32 floor, OP *seq) {
  // Read before Quon_leave_scope restores the outer hints; it is set again below so that the
  // enclosing block gets a full scope too.
  const bool needs_scope = QN_hints & 0x100;
  OP *retval = Quon_scalarseq(seq);
  if (QN_savestack_ix > floor) Quon_leave_scope(floor);
  QN_compiling.cop_hints = QN_hints;
  if (needs_scope) QN_hints |= 0x100;
  Quon_pad_leavemy();
  return retval;
}

extern "C" OP *Quon_scope(OP *o) {
  if (!o) return nullptr;
  // These cases get a real ENTER and LEAVE pair. Otherwise a statement list becomes a lighter
  // OP_SCOPE in place, with up to two leading statement ops nulled.
  if ((o->op_flags & OPf_PARENS) || (QN_quondb & 0x4) || QN_tainting) {
    o = Quon_prepend_elem(OP_LINESEQ, Quon_newOP(OP_ENTER, 0), o);
    o->op_type = OP_LEAVE;
    o->op_ppaddr = QN_ppaddr[OP_LEAVE];
    return o;
  }
  if (o->op_type == OP_LINESEQ) {
    o->op_type = OP_SCOPE;
    o->op_ppaddr = QN_ppaddr[OP_SCOPE];
    OP *kid = cLISTOPx(o)->op_first;
    if (kid && (kid->op_type == OP_NEXTSTATE || kid->op_type == OP_DBSTATE)) {
      Quon_op_null(kid);
      kid = kid->op_sibling;
      if (kid && (kid->op_type == OP_NEXTSTATE || kid->op_type == OP_DBSTATE)) Quon_op_null(kid);
    }
    return o;
  }
  return Quon_newLISTOP(OP_SCOPE, 0, o, nullptr);
}

// Call this after S_linklist, which leaves the root's op_next on the first op; the null makes the
// thread end at the root. The new tree starts with one owner.
static void S_mark_refcounted_root(OP *root) {
  root->op_next = nullptr;
  root->op_targ = 1;
  root->op_private |= OPpREFCOUNTED;
}

extern "C" void Quon_newPROG(OP *o) {
  if (QN_in_eval) {
    if (QN_eval_root) return;
    QN_eval_root = Quon_newUNOP(OP_LEAVEEVAL, (QN_in_eval & EVAL_KEEPERR) ? OPf_SPECIAL : 0, o);
    QN_eval_start = S_linklist(QN_eval_root);
    S_mark_refcounted_root(QN_eval_root);
    if (QN_peepp) QN_peepp(QN_eval_start);
    return;
  }
  // An empty program gets no main root; the stub has no kids, so dropping its record is enough.
  if (o->op_type == OP_STUB) {
    QN_comppad_name = nullptr;
    QN_compcv = nullptr;
    S_op_destroy(o);
    return;
  }
  QN_main_root = Quon_scope(Quon_sawparens(Quon_scalarvoid(o)));
  QN_curcop = &QN_compiling;
  QN_main_start = S_linklist(QN_main_root);
  S_mark_refcounted_root(QN_main_root);
  if (QN_peepp) QN_peepp(QN_main_start);
  QN_compcv = nullptr;
  if (QN_quondb & 0x8) {
    if (CV *postponed = Quon_get_cvn_flags("DB::postponed", 13, 0)) {
      dSP;
      PUSHMARK(SP);
      XPUSHs((SV *)CopFILEGV(&QN_compiling));
      PUTBACK;
      Quon_call_sv((SV *)postponed, G_DISCARD);
    }
  }
}

// ---- Dereference and variable-kind constructors ----

static void S_retype(OP *o, unsigned type) {
  // Type and run function must change together, or the compiler and the run loop would disagree
  // about the op.
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
}

static OP *S_newAGGREF(OP *o, unsigned padtype, unsigned rvtype, const char *warning) {
  // A lexical whose kind was still open is settled in place and keeps its pad slot in op_targ;
  // anything else is wrapped in a dereference.
  if (o->op_type == OP_PADANY) {
    S_retype(o, padtype);
    return o;
  }
  if ((o->op_type == rvtype || o->op_type == padtype) && Quon_ckwarn_d(WARNCAT_02))
    Quon_warner(WARNCAT_02, "%s", warning);
  return Quon_newUNOP((I32)rvtype, 0, Quon_scalar(o));
}

extern "C" OP *Quon_newAVREF(OP *o) {
  return S_newAGGREF(o, OP_PADAV, OP_RV2AV, "Using an array as a reference is deprecated");
}

extern "C" OP *Quon_newHVREF(OP *o) {
  return S_newAGGREF(o, OP_PADHV, OP_RV2HV, "Using a hash as a reference is deprecated");
}

extern "C" OP *Quon_newSVREF(OP *o) {
  if (o->op_type == OP_PADANY) {
    S_retype(o, OP_PADSV);
    return o;
  }
  return Quon_newUNOP(OP_RV2SV, 0, Quon_scalar(o));
}

extern "C" OP *Quon_newCVREF(I32 flags, OP *o) { return Quon_newUNOP(OP_RV2CV, flags, Quon_scalar(o)); }

extern "C" OP *Quon_newGVREF(I32 type, OP *o) {
  // For these three the operand is only wrapped in a null op, with no glob dereference.
  if (type == OP_MAPSTART || type == OP_GREPSTART || type == OP_SORT) return Quon_newUNOP(OP_NULL, 0, o);
  return Quon_doref(Quon_newUNOP(OP_RV2GV, OPf_REF, o), type, true);
}

// Changes an op built as a scalar into an array in place, then applies Quon_doref again for the
// new kind. Quon_oopsHV does the same for hashes and also accepts array ops.
extern "C" OP *Quon_oopsAV(OP *o) {
  switch (o->op_type) {
    case OP_PADSV:
      S_retype(o, OP_PADAV);
      return Quon_doref(o, OP_RV2AV, true);
    case OP_RV2SV:
      S_retype(o, OP_RV2AV);
      return Quon_doref(o, OP_RV2AV, true);
    default:
      if (Quon_ckwarn_d(WARNCAT_24)) Quon_warner(WARNCAT_24, "oops: oopsAV");
      return o;
  }
}

extern "C" OP *Quon_oopsHV(OP *o) {
  switch (o->op_type) {
    case OP_PADSV:
    case OP_PADAV:
      S_retype(o, OP_PADHV);
      return Quon_doref(o, OP_RV2HV, true);
    case OP_RV2SV:
    case OP_RV2AV:
      S_retype(o, OP_RV2HV);
      return Quon_doref(o, OP_RV2HV, true);
    default:
      if (Quon_ckwarn_d(WARNCAT_24)) Quon_warner(WARNCAT_24, "oops: oopsHV");
      return o;
  }
}

// A null o works: Quon_convert then builds a list with no elements.
extern "C" OP *Quon_newANONLIST(OP *o) { return Quon_convert(OP_ANONLIST, OPf_SPECIAL, o); }
extern "C" OP *Quon_newANONHASH(OP *o) { return Quon_convert(OP_ANONHASH, OPf_SPECIAL, o); }
extern "C" OP *Quon_force_list(OP *o) { return S_force_list(o); }
