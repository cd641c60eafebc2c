// Op trees: freeing, clearing, nulling and laying the execution thread.
#include "quon.h"

// For these types, an op with OPpREFCOUNTED set keeps its owner count in op_targ instead of a pad
// offset.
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
  // A set op_latefree keeps the memory alive after clearing; once it is reset, another
  // Quon_op_free sees op_latefreed and releases only the record.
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
  if ((pm->op_pmflags & PMf_ONCE) && stash && !SvIS_FREED(stash)) {
    MAGIC *mg = Quon_mg_find((SV *)stash, ':');
    if (mg && mg->mg_ptr) {
      PMOP **list = (PMOP **)mg->mg_ptr;
      size_t count = (size_t)mg->mg_len / sizeof(PMOP *);
      for (size_t i = count; i-- > 0;) {
        if (list[i] != pm) continue;
        // Order does not matter, so the last entry fills the gap: removing A from [A, B, C] leaves
        // [C, B], and mg_len shrinks by one pointer.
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
  if (QN_curpm == pm) QN_curpm = nullptr;
}

// Visits descendants only; a pattern op passed as the root is not itself forgotten.
static void S_find_and_forget_pmops(OP *o) {
  if (!(o->op_flags & OPf_KIDS)) return;
  for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) {
    if (S_is_pattern_op(kid->op_type)) S_forget_pmop((PMOP *)kid);
    S_find_and_forget_pmops(kid);
  }
}

static void S_cop_free(COP *cop) {
  SvREFCNT_dec(cop->cop_filegv);
  cop->cop_filegv = nullptr;
  // Marker values stand for standard settings and are not heap blocks, so they must not reach
  // Safefree.
  if (!WARNBITS_IS_MARKER(cop->cop_warnings)) Safefree(cop->cop_warnings);
  cop->cop_warnings = WARNBITS_STD;
  if (cop->cop_hints_hash) Quon_refcounted_he_free(cop->cop_hints_hash);
  cop->cop_hints_hash = nullptr;
}

extern "C" void Quon_op_free(OP *o) {
  if (!o) return;
  if (o->op_latefreed) {
    if (!o->op_latefree) free(o);
    return;
  }
  const unsigned type = o->op_type;
  if ((o->op_private & OPpREFCOUNTED) && S_is_refcounted_root_type(type)) {
    // owners is the count before this release. With 3 owners it drops to 2 and the tree survives,
    // though its patterns are still forgotten; with 1 the tree is freed, and op_targ is already 0,
    // so Quon_op_clear does not take the count for a pad slot.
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
      // The sibling link must be read first, because freeing the child may release its record.
      OP *next = kid->op_sibling;
      Quon_op_free(kid);
      kid = next;
    }
  }
  // A nulled state op still owns its COP data, as Quon_op_null leaves that alone. Its old type is
  // found in op_targ, so this test must precede Quon_op_clear, which zeroes that field.
  if (type == OP_NEXTSTATE || type == OP_DBSTATE ||
      (type == OP_NULL && (o->op_targ == OP_NEXTSTATE || o->op_targ == OP_DBSTATE)))
    S_cop_free((COP *)o);
  Quon_op_clear(o);
  S_op_destroy(o);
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

// Expects the caller to have released whatever op_pmreplrootu held, since its members share
// storage and only the op type tells a target glob from a replacement tree.
static void S_clear_pattern(PMOP *pm) {
  S_forget_pmop(pm);
  pm->op_pmreplrootu.op_pmreplroot = nullptr;
  SvREFCNT_dec(pm->op_pmregexp);
  pm->op_pmregexp = nullptr;
}

extern "C" void Quon_op_clear(OP *o) {
  switch (o->op_type) {
    case OP_NULL:
    case OP_ENTEREVAL:
    case OP_ENTERTRY:
      // In a nulled op this field holds the former type, not a pad offset, so it must never reach
      // Quon_pad_free below.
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
      // With either UTF flag the table is a counted value; otherwise it is a plain block. Both use
      // the same op, so the flags must still be intact here.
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

// Turns an op into a no-op in place, keeping its children and links. The early return matters: a
// second pass would overwrite the remembered type with OP_NULL.
extern "C" OP *Quon_op_null(OP *o) {
  if (o->op_type == OP_NULL) return o;
  Quon_op_clear(o);
  // Must follow the clear, which releases the pad slot and zeroes op_targ.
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
  // A set op_next means this subtree is already threaded, so its entry point is returned
  // unchanged.
  if (o->op_next) return o->op_next;
  OP *first = (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr;
  if (!first) {
    // A leaf is its own first op; the self-link is temporary when a parent is being laid, as the
    // parent's loop redirects it.
    o->op_next = o;
    return o;
  }
  // For parent P with leaves A and B, the links become A to B, B to P and P to A, and A is
  // returned. P keeps pointing at the entry until its own parent or the caller relinks it.
  o->op_next = S_linklist(first);
  for (OP *kid = first; kid; kid = kid->op_sibling)
    kid->op_next = kid->op_sibling ? S_linklist(kid->op_sibling) : o;
  return o->op_next;
}

// Exported for the other compiler files and the tests.
extern "C" OP *Quon_linklist(OP *o) { return S_linklist(o); }
extern "C" void Quon_op_destroy_record(OP *o) { S_op_destroy(o); }
