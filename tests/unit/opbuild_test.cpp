// Op constructors, list building and context propagation.
#include "support.h"

// Op constructors may allocate pad targets, so a sub must be under compilation while a test builds
// its tree. It is set up after the interpreter and taken down before it.
class OpBuildTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpCompilingSub();  // targets come from this pad
  }
  void TearDown() override {
    TearDownCompilingSub();
    InterpTest::TearDown();
  }
};

// Makes a leaf op with a fresh pad slot of its own, so it works only while the fixture's sub is
// compiling. Once attached to a parent, the leaf is released by freeing the topmost op.
static OP *LexicalScalar() {
  OP *o = Quon_newOP(OP_PADSV, 0);
  o->op_targ = Quon_pad_alloc(OP_PADSV, SVs_PADMY);
  return o;
}

TEST_F(OpBuildTest, UnaryOpWithoutChildGetsAStub) {
  OP *o = Quon_newUNOP(OP_NOT, 0, nullptr);
  ASSERT_EQ(o->op_type, OP_NOT);
  ASSERT_TRUE(o->op_flags & OPf_KIDS);
  EXPECT_EQ(cUNOPx(o)->op_first->op_type, OP_STUB);
  // The low two bits of op_private count the children, and the stub counts as one.
  EXPECT_EQ(o->op_private & 0x3, 1);
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_SCALAR);  // returns a scalar
  Quon_op_free(o);
}

TEST_F(OpBuildTest, BinaryOpCountsItsChildren) {
  OP *a = LexicalScalar();
  OP *b = LexicalScalar();
  OP *two = Quon_newBINOP(OP_ADD, 0, a, b);
  EXPECT_EQ(two->op_private & 0x3, 2);
  EXPECT_EQ(cBINOPx(two)->op_first, a);
  EXPECT_EQ(cBINOPx(two)->op_last, b);
  // A missing second operand is allowed: the count is 1 and op_last stays null.
  OP *one = Quon_newBINOP(OP_ADD, 0, LexicalScalar(), nullptr);
  EXPECT_EQ(one->op_private & 0x3, 1);
  EXPECT_EQ(cBINOPx(one)->op_last, nullptr);
  Quon_op_free(two);
  Quon_op_free(one);
}

TEST_F(OpBuildTest, ListsStartWithAPushmark) {
  OP *empty = Quon_newLISTOP(OP_LIST, 0, nullptr, nullptr);
  EXPECT_EQ(cLISTOPx(empty)->op_first->op_type, OP_PUSHMARK);
  EXPECT_EQ(cLISTOPx(empty)->op_last, cLISTOPx(empty)->op_first);
  EXPECT_TRUE(empty->op_flags & OPf_KIDS);

  OP *x = LexicalScalar();
  // The unparenthesised list is extended in place, so the same op comes back.
  OP *list = Quon_append_elem(OP_LIST, empty, x);
  EXPECT_EQ(list, empty);
  EXPECT_EQ(cLISTOPx(list)->op_last, x);
  OP *y = LexicalScalar();
  EXPECT_EQ(Quon_prepend_elem(OP_LIST, y, list), list);
  EXPECT_EQ(cLISTOPx(list)->op_first->op_sibling, y);  // after the pushmark
  EXPECT_EQ(y->op_sibling, x);

  // A parenthesised list is one element of the outer list.
  list->op_flags |= OPf_PARENS;
  OP *z = LexicalScalar();
  // With OPf_PARENS set, the list is no longer extended: a new outer list takes it as its first
  // element after the pushmark, and z follows.
  OP *outer = Quon_append_elem(OP_LIST, list, z);
  EXPECT_NE(outer, list);
  EXPECT_EQ(cLISTOPx(outer)->op_first->op_sibling, list);
  EXPECT_EQ(cLISTOPx(outer)->op_last, z);
  Quon_op_free(outer);
}

TEST_F(OpBuildTest, AppendListMovesTheChildren) {
  OP *a = LexicalScalar(), *b = LexicalScalar();
  OP *first = Quon_newLISTOP(OP_LINESEQ, 0, a, nullptr);
  OP *second = Quon_newLISTOP(OP_LINESEQ, 0, b, nullptr);
  OP *joined = Quon_append_list(OP_LINESEQ, first, second);
  EXPECT_EQ(joined, first);
  // Unlike OP_LIST, an OP_LINESEQ gets no pushmark, so a comes first. After the call only the
  // returned op is used and freed.
  EXPECT_EQ(cLISTOPx(joined)->op_first, a);
  EXPECT_EQ(a->op_sibling, b);
  EXPECT_EQ(cLISTOPx(joined)->op_last, b);
  Quon_op_free(joined);
}

TEST_F(OpBuildTest, VoidContextRewritesPostfixAndNegatedConditions) {
  OP *inc = Quon_newUNOP(OP_POSTINC, 0, LexicalScalar());
  // In void context nobody reads the old value, so the postfix form can become the prefix one.
  // op_type and op_ppaddr must change together, since the latter is the function that runs.
  Quon_scalarvoid(inc);
  EXPECT_EQ(inc->op_type, OP_PREINC);
  EXPECT_EQ(inc->op_ppaddr, QN_ppaddr[OP_PREINC]);
  EXPECT_EQ(inc->op_flags & OPf_WANT, OPf_WANT_VOID);
  Quon_op_free(inc);

  // "!$x or f()" runs as "$x and f()"
  LOGOP *orop = (LOGOP *)calloc(1, sizeof(LOGOP));
  orop->op_type = OP_OR;
  orop->op_ppaddr = QN_ppaddr[OP_OR];
  OP *notop = Quon_newUNOP(OP_NOT, 0, LexicalScalar());
  notop->op_flags &= ~OPf_WANT;
  notop->op_sibling = LexicalScalar();
  orop->op_first = notop;
  orop->op_flags = OPf_KIDS;
  Quon_scalarvoid((OP *)orop);
  EXPECT_EQ(orop->op_type, OP_AND);
  EXPECT_EQ(notop->op_type, OP_NULL);
  // A nulled op stays in the tree and keeps its former type in op_targ.
  EXPECT_EQ(notop->op_targ, (PADOFFSET)OP_NOT);
  EXPECT_EQ(notop->op_sibling->op_flags & OPf_WANT, OPf_WANT_VOID);
  Quon_op_free((OP *)orop);
}

TEST_F(OpBuildTest, DecidedContextIsKeptExceptThatVoidWins) {
  OP *o = LexicalScalar();  // scalar already, from its argument word
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_SCALAR);
  Quon_list(o);
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_SCALAR);
  // The capture just keeps a possible warning out of the test output; its text is not checked.
  testing::internal::CaptureStderr();
  Quon_scalarvoid(o);  // may warn "Useless use of scalar variable"
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_VOID);
  Quon_op_free(o);
}

