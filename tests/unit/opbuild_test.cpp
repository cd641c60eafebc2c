// Op constructors, list building and context propagation.
#include "support.h"

using OpBuildTest = InterpTest;

static OP *Gvsv() { return Quon_newSVOP(OP_GVSV, 0, nullptr); }

TEST_F(OpBuildTest, UnaryOpWithoutChildGetsAStub) {
  OP *o = Quon_newUNOP(OP_NOT, 0, nullptr);
  ASSERT_EQ(o->op_type, OP_NOT);
  ASSERT_TRUE(o->op_flags & OPf_KIDS);
  EXPECT_EQ(cUNOPx(o)->op_first->op_type, OP_STUB);
  EXPECT_EQ(o->op_private & 0x3, 1);
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_SCALAR);  // returns a scalar
  Quon_op_free(o);
}

TEST_F(OpBuildTest, DISABLED_BinaryOpCountsItsChildren) {
  OP *a = Gvsv();
  OP *b = Gvsv();
  OP *two = Quon_newBINOP(OP_ADD, 0, a, b);
  EXPECT_EQ(two->op_private & 0x3, 2);
  EXPECT_EQ(cBINOPx(two)->op_first, a);
  EXPECT_EQ(cBINOPx(two)->op_last, b);
  OP *one = Quon_newBINOP(OP_ADD, 0, Gvsv(), nullptr);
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

  OP *x = Gvsv();
  OP *list = Quon_append_elem(OP_LIST, empty, x);
  EXPECT_EQ(list, empty);
  EXPECT_EQ(cLISTOPx(list)->op_last, x);
  OP *y = Gvsv();
  EXPECT_EQ(Quon_prepend_elem(OP_LIST, y, list), list);
  EXPECT_EQ(cLISTOPx(list)->op_first->op_sibling, y);  // after the pushmark
  EXPECT_EQ(y->op_sibling, x);

  // A parenthesised list is one element of the outer list.
  list->op_flags |= OPf_PARENS;
  OP *z = Gvsv();
  OP *outer = Quon_append_elem(OP_LIST, list, z);
  EXPECT_NE(outer, list);
  EXPECT_EQ(cLISTOPx(outer)->op_first->op_sibling, list);
  EXPECT_EQ(cLISTOPx(outer)->op_last, z);
  Quon_op_free(outer);
}

TEST_F(OpBuildTest, AppendListMovesTheChildren) {
  OP *a = Gvsv(), *b = Gvsv();
  OP *first = Quon_newLISTOP(OP_LINESEQ, 0, a, nullptr);
  OP *second = Quon_newLISTOP(OP_LINESEQ, 0, b, nullptr);
  OP *joined = Quon_append_list(OP_LINESEQ, first, second);
  EXPECT_EQ(joined, first);
  EXPECT_EQ(cLISTOPx(joined)->op_first, a);
  EXPECT_EQ(a->op_sibling, b);
  EXPECT_EQ(cLISTOPx(joined)->op_last, b);
  Quon_op_free(joined);
}

TEST_F(OpBuildTest, DISABLED_VoidContextRewritesPostfixAndNegatedConditions) {
  OP *inc = Quon_newUNOP(OP_POSTINC, 0, Gvsv());
  Quon_scalarvoid(inc);
  EXPECT_EQ(inc->op_type, OP_PREINC);
  EXPECT_EQ(inc->op_ppaddr, QN_ppaddr[OP_PREINC]);
  EXPECT_EQ(inc->op_flags & OPf_WANT, OPf_WANT_VOID);
  Quon_op_free(inc);

  // "!$x or f()" runs as "$x and f()"
  LOGOP *orop = (LOGOP *)calloc(1, sizeof(LOGOP));
  orop->op_type = OP_OR;
  orop->op_ppaddr = QN_ppaddr[OP_OR];
  OP *notop = Quon_newUNOP(OP_NOT, 0, Gvsv());
  notop->op_flags &= ~OPf_WANT;
  notop->op_sibling = Gvsv();
  orop->op_first = notop;
  orop->op_flags = OPf_KIDS;
  Quon_scalarvoid((OP *)orop);
  EXPECT_EQ(orop->op_type, OP_AND);
  EXPECT_EQ(notop->op_type, OP_NULL);
  EXPECT_EQ(notop->op_targ, (PADOFFSET)OP_NOT);
  EXPECT_EQ(notop->op_sibling->op_flags & OPf_WANT, OPf_WANT_VOID);
  Quon_op_free((OP *)orop);
}

TEST_F(OpBuildTest, DecidedContextIsKeptExceptThatVoidWins) {
  OP *o = Gvsv();  // scalar already, from its argument word
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_SCALAR);
  Quon_list(o);
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_SCALAR);
  testing::internal::CaptureStderr();
  Quon_scalarvoid(o);  // may warn "Useless use of scalar variable"
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(o->op_flags & OPf_WANT, OPf_WANT_VOID);
  Quon_op_free(o);
}

