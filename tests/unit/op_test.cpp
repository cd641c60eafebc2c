// Op records: freeing, nulling and the execution thread.
#include "support.h"

using OpTest = InterpTest;

template <class T>
static T *MakeOp(opcode type, U8 flags = 0) {
  T *o = (T *)calloc(1, sizeof(T));
  o->op_type = type;
  o->op_ppaddr = QN_ppaddr[type];
  o->op_flags = flags;
  return o;
}

static LISTOP *MakeList(opcode type, std::initializer_list<OP *> kids) {
  LISTOP *list = MakeOp<LISTOP>(type, OPf_KIDS);
  OP *prev = nullptr;
  for (OP *kid : kids) {
    if (prev)
      prev->op_sibling = kid;
    else
      list->op_first = kid;
    prev = kid;
  }
  list->op_last = prev;
  return list;
}

TEST_F(OpTest, FreeingNullDoesNothingAndNullingIsIdempotent) {
  Quon_op_free(nullptr);
  OP *o = MakeOp<OP>(OP_PUSHMARK, OPf_WANT_LIST);
  o->op_private = 0x5;
  EXPECT_EQ(Quon_op_null(o), o);
  EXPECT_EQ(o->op_type, OP_NULL);
  EXPECT_EQ(o->op_targ, (PADOFFSET)OP_PUSHMARK);
  EXPECT_EQ(o->op_ppaddr, QN_ppaddr[OP_NULL]);
  EXPECT_EQ(o->op_flags, OPf_WANT_LIST);
  EXPECT_EQ(o->op_private, 0x5);
  Quon_op_null(o);  // already null: former type kept
  EXPECT_EQ(o->op_targ, (PADOFFSET)OP_PUSHMARK);
  Quon_op_free(o);
}

TEST_F(OpTest, ThreadRunsChildrenLeftToRightThenTheParent) {
  OP *a = MakeOp<OP>(OP_PUSHMARK);
  OP *b = MakeOp<OP>(OP_STUB);
  OP *c = MakeOp<OP>(OP_STUB);
  for (OP *leaf : {a, b, c}) leaf->op_next = leaf;  // leaves point at themselves
  LISTOP *inner = MakeList(OP_LIST, {b, c});
  // A subtree linked on its own keeps its start in its root's next.
  EXPECT_EQ(Quon_linklist((OP *)inner), b);
  LISTOP *outer = MakeList(OP_LIST, {a, (OP *)inner});
  OP *start = Quon_linklist((OP *)outer);
  EXPECT_EQ(start, a);
  std::vector<OP *> order;
  for (OP *o = start; o != (OP *)outer; o = o->op_next) order.push_back(o);
  std::vector<OP *> want = {a, b, c, (OP *)inner};
  EXPECT_EQ(order, want);
  EXPECT_EQ(Quon_linklist((OP *)outer), start);  // already linked: its start
  Quon_op_free((OP *)outer);
}

TEST_F(OpTest, ARefcountedRootWithOtherOwnersSurvives) {
  PMOP *match = MakeOp<PMOP>(OP_MATCH);
  LISTOP *root = MakeList(OP_LEAVE, {(OP *)match});
  root->op_private = OPpREFCOUNTED;
  root->op_targ = 2;
  QN_curpm = match;
  Quon_op_free((OP *)root);
  EXPECT_EQ(root->op_targ, 1u);
  EXPECT_EQ(root->op_type, OP_LEAVE);
  EXPECT_EQ(QN_curpm, nullptr);  // the pattern op was forgotten
  QN_curpm = match;
  Quon_op_free((OP *)root);  // last owner: freed, pattern forgotten again
  EXPECT_EQ(QN_curpm, nullptr);
}

TEST_F(OpTest, LoopExitsReleaseOnlyRealLabels) {
  struct Case {
    opcode type;
    U8 flags;
    bool has_label;
  } cases[] = {{OP_LAST, 0, true},           {OP_DUMP, 0, true},          {OP_NEXT, OPf_SPECIAL, false},
               {OP_GOTO, OPf_STACKED, false}, {OP_REDO, OPf_KIDS, false}};
  for (const Case &c : cases) {
    PVOP *o = MakeOp<PVOP>(c.type, c.flags);
    if (c.has_label) o->op_pv = Quon_savepv("LABEL");
    if (c.flags & OPf_KIDS) {
      // a computed label: the child sits where the label would be
      cUNOPx(o)->op_first = nullptr;
    }
    Quon_op_free((OP *)o);  // the sanitizer build catches a bad release
  }
}

TEST_F(OpTest, LatefreeOpsAreClearedButKept) {
  SVOP *o = MakeOp<SVOP>(OP_CONST);
  o->op_sv = Quon_newSV(0);
  SV *sv = o->op_sv;
  o->op_latefree = 1;
  Quon_op_free((OP *)o);
  EXPECT_TRUE(o->op_latefreed);
  EXPECT_EQ(o->op_sv, nullptr);
  EXPECT_TRUE(SvIS_FREED(sv));
  Quon_op_free((OP *)o);  // still latefree: kept
  o->op_latefree = 0;
  Quon_op_free((OP *)o);  // now released
}

TEST_F(OpTest, ConstantsDropTheirValues) {
  SVOP *o = MakeOp<SVOP>(OP_CONST);
  SV *sv = Quon_newSV(0);
  SvREFCNT_inc(sv);
  o->op_sv = sv;
  Quon_op_free((OP *)o);
  EXPECT_EQ(SvREFCNT(sv), 1u);
  SvREFCNT_dec(sv);
}
