// Loop builders: the threaded cycle, constant conditions, loop exits.
#include "support.h"

// Builds loop op trees straight from the Quon_new* constructors and checks their shape and
// threading, without running the ops. The tests make operands with the small helpers, pass them to
// a builder, then walk op_first, op_sibling and op_last to reach the inner ops and compare
// op_next, op_other and the loop pointers. A successful builder takes over the ops passed in, so
// the tests keep raw pointers for comparison and free just the returned root. QN_curcop points at
// QN_compiling for the length of a test, and ForeachTest adds a sub being compiled so that loop
// variables can have pad slots.
class OpLoopTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    QN_curcop = &QN_compiling;
    // Starting from 0 lets LoopExits show that the hint bit it checks was set by building the op.
    QN_hints = 0;
  }
  void TearDown() override {
    QN_curcop = nullptr;
    InterpTest::TearDown();
  }
  // A package-variable op with a null value pointer. It serves as an operand that cannot be folded
  // as a constant, which works because the tree is inspected and not run.
  static OP *Gvsv() { return Quon_newSVOP(OP_GVSV, 0, nullptr); }
  static OP *Const(IV v) { return Quon_newSVOP(OP_CONST, 0, Quon_newSViv(v)); }
  static OP *Label(const char *text) { return Quon_newSVOP(OP_CONST, 0, Quon_newSVpv(text, 0)); }
};

TEST_F(OpLoopTest, WhileLoopThreadsACycleThroughTheCondition) {
  OP *cond = Gvsv();
  OP *body = Gvsv();
  OP *o = Quon_newWHILEOP(0, 1, nullptr, 3, cond, body, nullptr, 0);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->op_type, OP_LEAVELOOP);
  // The leaveloop's first child is the enterloop and its last child is the loop proper, wrapped in
  // a null op.
  LOOP *loop = cLOOPx(cBINOPx(o)->op_first);
  EXPECT_EQ(loop->op_type, OP_ENTERLOOP);
  EXPECT_EQ(loop->op_lastop, o);
  OP *null = cBINOPx(o)->op_last;  // the null over the "and"
  ASSERT_EQ(null->op_type, OP_NULL);
  OP *andop = cUNOPx(null)->op_first;
  ASSERT_EQ(andop->op_type, OP_AND);
  // The first child of the "and" is the condition. Its sibling is the lineseq that holds the body
  // and, at its end, the unstack.
  OP *listop = cLOGOPx(andop)->op_first->op_sibling;
  ASSERT_EQ(listop->op_type, OP_LINESEQ);
  OP *unstack = cLISTOPx(listop)->op_last;
  EXPECT_EQ(unstack->op_type, OP_UNSTACK);
  // Without a continue block, "next" has nothing to run before the unstack, so it lands there
  // directly.
  EXPECT_EQ(loop->op_nextop, unstack);  // no continue block
  // "redo" repeats the body without testing the condition again, hence the body and not cond.
  EXPECT_EQ(loop->op_redoop, body);
  EXPECT_EQ(unstack->op_next, cond);  // back to the test
  EXPECT_EQ(cLOGOPx(andop)->op_other, body);
  EXPECT_EQ(QN_parser, nullptr);
  Quon_op_free(o);
}

TEST_F(OpLoopTest, ConstantConditions) {
  // "while (0) {...}" compiles to nothing.
  EXPECT_EQ(Quon_newWHILEOP(0, 1, nullptr, 1, Const(0), Gvsv(), nullptr, 0), nullptr);

  // "while (1) {...}" loops without a condition op.
  OP *body = Gvsv();
  OP *o = Quon_newWHILEOP(0, 1, nullptr, 1, Const(1), body, nullptr, 0);
  ASSERT_NE(o, nullptr);
  // With a true constant there is no null and "and" pair: the lineseq sits directly under the
  // leaveloop, and its last op leads back to the body instead of to a test.
  OP *listop = cBINOPx(o)->op_last;
  ASSERT_EQ(listop->op_type, OP_LINESEQ);
  EXPECT_EQ(cLISTOPx(listop)->op_last->op_next, body);
  EXPECT_EQ(cLOOPx(cBINOPx(o)->op_first)->op_redoop, body);
  Quon_op_free(o);

  // "do {...} while 0" is the block alone, run once.
  OP *block = Quon_newUNOP(OP_NULL, OPf_SPECIAL, Gvsv());
  // The result is the same pointer that went in, so the block must be freed once, through either
  // name.
  EXPECT_EQ(Quon_newLOOPOP(0, 1, Const(0), block), block);
  Quon_op_free(block);
}

TEST_F(OpLoopTest, DoBlockRunsBeforeTheFirstTest) {
  OP *inner = Gvsv();
  // A null op flagged OPf_SPECIAL is how a do BLOCK is presented to the loop builder; the flag
  // selects the body-first entry checked below.
  OP *block = Quon_newUNOP(OP_NULL, OPf_SPECIAL, inner);
  OP *o = Quon_newLOOPOP(0, 1, Gvsv(), block);
  ASSERT_TRUE(o->op_flags & OPf_SPECIAL);
  // The scope holds the null over the "and"; entering it goes to the body.
  OP *null = o->op_type == OP_NULL ? o : cUNOPx(o)->op_first;
  while (null && null->op_type != OP_NULL) null = cUNOPx(null)->op_first;
  ASSERT_NE(null, nullptr);
  OP *andop = cUNOPx(null)->op_first;
  ASSERT_EQ(andop->op_type, OP_AND);
  // The "and" reaches the body through op_other, so entering the null there skips the condition on
  // the first pass. A loop that tests first would enter at the condition instead.
  EXPECT_EQ(null->op_next, cLOGOPx(andop)->op_other);
  Quon_op_free(o);
}

TEST_F(OpLoopTest, LoopExits) {
  OP *last = Quon_newLOOPEX(OP_LAST, Label("FOO"));
  EXPECT_EQ(last->op_type, OP_LAST);
  // A constant label is turned into the op's own string, so the exit op has no constant child to
  // evaluate.
  EXPECT_STREQ(cPVOPx(last)->op_pv, "FOO");
  EXPECT_TRUE(QN_hints & 0x100);
  Quon_op_free(last);

  OP *stub = Quon_newOP(OP_STUB, OPf_PARENS);
  // Empty parentheses mean no label at all, which is recorded as OPf_SPECIAL instead of as a
  // string.
  OP *bare = Quon_newLOOPEX(OP_NEXT, stub);
  EXPECT_EQ(bare->op_type, OP_NEXT);
  EXPECT_TRUE(bare->op_flags & OPf_SPECIAL);
  Quon_op_free(bare);

  // For redo, an operand that is not a constant is not kept: the label becomes the empty string.
  // Compare goto below, which keeps it.
  OP *empty = Quon_newLOOPEX(OP_REDO, Gvsv());
  EXPECT_STREQ(cPVOPx(empty)->op_pv, "");
  Quon_op_free(empty);

  // goto may compute its target at run time, so the operand stays as a child and OPf_STACKED says
  // that its value arrives on the stack.
  OP *computed = Quon_newLOOPEX(OP_GOTO, Gvsv());
  EXPECT_EQ(computed->op_type, OP_GOTO);
  EXPECT_TRUE(computed->op_flags & OPf_STACKED);
  EXPECT_EQ(cUNOPx(computed)->op_first->op_type, OP_GVSV);
  Quon_op_free(computed);
}

TEST_F(OpLoopTest, OnlyScalarVariablesCanBeLoopVariables) {
  OP *list = Gvsv();
  OP *body = Gvsv();
  OP *elem = Quon_newBINOP(OP_HELEM, 0, Gvsv(), Gvsv());
  testing::internal::CaptureStderr();
  // RunCatching gives a nonzero code when the callback dies. The hash element is refused before a
  // loop is built, so there is no result to free.
  EXPECT_NE(RunCatching([&] { Quon_newFOROP(0, nullptr, 1, elem, list, body, nullptr); }), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't use hash element for loop variable"),
            std::string::npos);
  // The failed call did not take these two over, so they still belong to the test.
  Quon_op_free(list);
  Quon_op_free(body);
}

// Adds a sub under compilation, whose pad receives the names that Lexical declares. It goes up
// after the base fixture and comes down before it.
class ForeachTest : public OpLoopTest {
 protected:
  void SetUp() override {
    OpLoopTest::SetUp();
    SetUpCompilingSub();
  }
  void TearDown() override {
    TearDownCompilingSub();
    OpLoopTest::TearDown();
  }
  // Adds a new pad name and stores its offset in op_targ. The priv bits go in unchanged:
  // OPpLVAL_INTRO makes the op a "my" declaration, 0 a plain use.
  static OP *Lexical(unsigned type, const char *name, U8 priv) {
    OP *o = Quon_newOP(type, 0);
    o->op_targ = Quon_pad_add_name(name, strlen(name), 0, nullptr, nullptr);
    o->op_private = priv;
    return o;
  }
  // The enteriter of "label: foreach ...": lineseq(nextstate, leaveloop(enteriter, ...)).
  static LOOP *Iter(OP *seq) {
    // EXPECT is used because ASSERT returns without a value and so cannot appear in a function
    // that returns a pointer. A wrong shape is reported, but the casts below still run.
    EXPECT_EQ(seq->op_type, OP_LINESEQ);
    OP *leave = cLISTOPx(seq)->op_last;
    EXPECT_EQ(leave->op_type, OP_LEAVELOOP);
    return cLOOPx(cBINOPx(leave)->op_first);
  }
};

TEST_F(ForeachTest, LexicalVariableOverAnArrayWalksTheArray) {
  OP *var = Lexical(OP_PADSV, "$x", OPpLVAL_INTRO);
  // Read before the builder runs, since it takes over var and the op may be gone afterwards.
  const PADOFFSET off = var->op_targ;
  OP *seq = Quon_newFOROP(0, nullptr, 1, var, Lexical(OP_PADAV, "@a", 0), Gvsv(), nullptr);
  LOOP *iter = Iter(seq);
  EXPECT_EQ(iter->op_type, OP_ENTERITER);
  // The variable's slot and its "my" bit move from the variable op to the enteriter, which then
  // owns the job of binding the loop variable.
  EXPECT_EQ(iter->op_targ, off);
  EXPECT_EQ(iter->op_private, OPpLVAL_INTRO);
  EXPECT_TRUE(iter->op_flags & OPf_STACKED);
  Quon_op_free(seq);
}

TEST_F(ForeachTest, RangeIsCountedWithoutBuildingTheList) {
  OP *left = Gvsv(), *right = Gvsv();
  OP *range = Quon_newRANGE(0, left, right);
  // Where the range began evaluating its operands.
  OP *r = cUNOPx(cUNOPx(cUNOPx(range)->op_first)->op_first)->op_first;
  // These two entry points have to be read now, because Quon_newFOROP takes the range apart and
  // rethreads its operands.
  OP *left_start = r->op_next;
  OP *right_start = cLOGOPx(r)->op_other;
  OP *seq = Quon_newFOROP(0, nullptr, 1, Lexical(OP_PADSV, "$_", 0), range, Gvsv(), nullptr);
  LOOP *iter = Iter(seq);
  EXPECT_TRUE(iter->op_flags & OPf_STACKED);
  // The variable op was made with private bits of 0, so this bit comes from the builder
  // recognising the slot's name as $_.
  EXPECT_EQ(iter->op_private, OPpITER_DEF);
  OP *list = iter->op_first->op_sibling;  // after the pushmark
  ASSERT_EQ(list->op_type, OP_NULL);
  // A null op keeps its former type in op_targ, so this was a list op before it was nulled.
  EXPECT_EQ(list->op_targ, (PADOFFSET)OP_LIST);
  OP *mark = cLISTOPx(list)->op_first;
  EXPECT_EQ(mark->op_type, OP_PUSHMARK);
  EXPECT_EQ(mark->op_sibling, left);
  EXPECT_EQ(left->op_sibling, right);
  // The bounds now run in a straight line: pushmark, left, right, then the nulled list. The range
  // op's branch between left and right is no longer part of the path.
  EXPECT_EQ(mark->op_next, left_start);
  EXPECT_EQ(left->op_next, right_start);
  EXPECT_EQ(right->op_next, list);
  Quon_op_free(seq);
}
