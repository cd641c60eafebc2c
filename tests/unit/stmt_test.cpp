// Statements, assignments, logical operators, check routine errors and
// compile-time warnings.
#include "support.h"

// Builds small op trees by hand, much as a parser would, and checks what the constructors, check
// routines and peephole pass make of them, together with queued errors and warnings. StmtTest
// provides a code value with a pad, from which Var takes its slots, and a string in which compile
// errors collect for Errors to read. MainStashStmtTest adds a main stash for tests that look up
// globals or change package. A test frees the root it still holds, and the operands go with it.
class StmtTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpCompilingSub();
    QN_errors = Quon_newSVpvn("", 0);  // queued compile errors collect here
    QN_curcop = &QN_compiling;
  }
  void TearDown() override {
    SvREFCNT_dec(QN_errors);
    QN_errors = nullptr;
    TearDownCompilingSub();
    // UselessConstantsWarnInVoidContext leaves warnings switched on, so they are cleared here for
    // the next test.
    QN_dowarn = 0;
    QN_curcop = nullptr;
    InterpTest::TearDown();
  }
  std::string Errors() { return std::string(SvPVX(QN_errors), SvCUR(QN_errors)); }
  static OP *Const(IV v) { return Quon_newSVOP(OP_CONST, 0, Quon_newSViv(v)); }
  // A lexical variable op with a newly allocated pad slot, so two calls stand for two different
  // variables.
  static OP *Var() {
    OP *o = Quon_newOP(OP_PADSV, 0);
    o->op_targ = Quon_pad_alloc(OP_PADSV, SVs_PADMY);
    return o;
  }
};

TEST_F(StmtTest, ArgumentCountErrorsAreQueued) {
  OP *list = Quon_newLISTOP(OP_LIST, 0, Var(), Var());
  // length takes one operand and the list brings two. The error is queued rather than thrown, so
  // an op still comes back and has to be freed.
  OP *o = Quon_newUNOP(OP_LENGTH, 0, list);
  EXPECT_NE(Errors().find("Too many arguments for length"), std::string::npos) << Errors();
  EXPECT_EQ(QN_parser, nullptr);
  Quon_op_free(o);
}

TEST_F(StmtTest, ConstantsCannotBeAssignedTo) {
  OP *c = Const(1);
  // The second argument names the operation that wants to modify the op; it supplies "scalar
  // assignment" in the message.
  Quon_mod(c, OP_SASSIGN);
  EXPECT_NE(Errors().find("Can't modify constant item in scalar assignment"), std::string::npos) << Errors();
  EXPECT_FALSE(c->op_flags & OPf_MOD);
  Quon_op_free(c);
}

TEST_F(StmtTest, ConstantConditionsKeepTheLiveOperand) {
  OP *other = Var();
  // A true left side decides nothing, so the right operand itself comes back and is the one op
  // left to free.
  EXPECT_EQ(Quon_newLOGOP(OP_AND, 0, Const(1), other), other);  // 1 && $x is $x
  Quon_op_free(other);

  // A false left side is already the result: the constant comes back, marked as a short circuit,
  // and the variable is dropped.
  OP *zero = Quon_newLOGOP(OP_AND, 0, Const(0), Var());  // 0 && $x is 0
  EXPECT_EQ(zero->op_type, OP_CONST);
  EXPECT_TRUE(zero->op_private & OPpCONST_SHORTCIRCUIT);
  Quon_op_free(zero);

  OP *yes = Var(), *no = Var();
  EXPECT_EQ(Quon_newCONDOP(0, Const(7), yes, no), yes);
  Quon_op_free(yes);

  OP *cond = Quon_newLOGOP(OP_OR, 0, Var(), Var());  // not constant: a real or op
  EXPECT_EQ(cond->op_type, OP_NULL);
  EXPECT_EQ(cUNOPx(cond)->op_first->op_type, OP_OR);
  Quon_op_free(cond);
}

TEST_F(StmtTest, ConditionalStartsAtItsCondition) {
  // $z ? $a : $b with a leaf condition: the thread starts at the condition,
  // which hands over to the test, which picks a branch.
  OP *test = Var(), *yes = Var(), *no = Var();
  OP *o = Quon_newCONDOP(0, test, yes, no);
  ASSERT_EQ(o->op_type, OP_NULL);
  EXPECT_EQ(o->op_next, test);
  // The constructor returns a null op wrapped around the conditional. The true branch hangs on
  // op_other and the false one on op_next, and both continue at the wrapper, so the expression has
  // a single exit.
  LOGOP *cond = (LOGOP *)cUNOPx(o)->op_first;
  EXPECT_EQ(test->op_next, (OP *)cond);
  EXPECT_EQ(cond->op_other, yes);
  EXPECT_EQ(cond->op_next, no);
  EXPECT_EQ(yes->op_next, o);
  EXPECT_EQ(no->op_next, o);
  Quon_op_free(o);
}

TEST_F(StmtTest, ScalarAssignmentPutsTheValueFirst) {
  OP *target = Var();
  OP *value = Var();
  // The target is passed first but stored last, so running the operands in order evaluates the
  // value before the target.
  OP *o = Quon_newASSIGNOP(0, target, 0, value);
  ASSERT_EQ(o->op_type, OP_SASSIGN);
  EXPECT_EQ(cBINOPx(o)->op_first, value);
  EXPECT_EQ(cBINOPx(o)->op_last, target);
  EXPECT_TRUE(target->op_flags & OPf_MOD);
  Quon_op_free(o);
}

TEST_F(StmtTest, UselessConstantsWarnInVoidContext) {
  QN_dowarn = 1;
  // 0 and 1 stay silent even with warnings on; 5 draws the message.
  struct Case {
    IV value;
    bool warns;
  } cases[] = {{5, true}, {0, false}, {1, false}};
  for (const Case &c : cases) {
    OP *o = Const(c.value);
    testing::internal::CaptureStderr();
    Quon_scalarvoid(o);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Useless use of a constant (" + std::to_string(c.value) + ") in void context") !=
                  std::string::npos,
              c.warns)
        << err;
    EXPECT_EQ(o->op_type, OP_NULL);  // a void constant is nulled
    Quon_op_free(o);
  }
}

TEST_F(StmtTest, RangesStartWithTheirLeftOperand) {
  OP *left = Var();
  OP *right = Var();
  OP *o = Quon_newRANGE(0, left, right);
  // The result nests from the outside in: o holds flop, flop holds flip, and flip holds the range
  // op with both operands.
  OP *flop = cUNOPx(o)->op_first;
  OP *flip = cUNOPx(flop)->op_first;
  LOGOP *range = (LOGOP *)cUNOPx(flip)->op_first;
  ASSERT_EQ(range->op_type, OP_RANGE);
  EXPECT_EQ(range->op_next, left);  // the flip-flop evaluates its left side first
  EXPECT_EQ(left->op_next, flip);
  // The right operand is off the main thread: the range op reaches it through op_other, and it
  // continues at flop, whereas the left one continues at flip.
  EXPECT_EQ(range->op_other, right);
  EXPECT_EQ(right->op_next, flop);
  EXPECT_EQ(flip->op_next, o);
  Quon_op_free(o);
}

TEST_F(StmtTest, SubBodiesGetTheirOwnPadUntilTheScopeEnds) {
  CV *outer = QN_compcv;
  AV *outer_pad = QN_comppad;
  // A recognisable sequence number, to show that the inner sub records the value current when it
  // starts.
  QN_cop_seqmax = 42;
  // Starting a sub replaces QN_compcv and the current pad and leaves the old ones to be restored
  // by the scope, so it needs this ENTER and the LEAVE below.
  ENTER;
  const I32 floor = Quon_start_subparse(0, CVf_ANON);
  EXPECT_GE(floor, 0);
  CV *inner = QN_compcv;
  EXPECT_NE(inner, outer);
  EXPECT_EQ(SvTYPE(inner), SVt_PVCV);
  EXPECT_TRUE(CvFLAGS(inner) & CVf_ANON);
  EXPECT_EQ(CvOUTSIDE(inner), outer);
  EXPECT_EQ(CvOUTSIDE_SEQ(inner), 42u);
  EXPECT_NE(QN_comppad, outer_pad);
  LEAVE;
  EXPECT_EQ(QN_compcv, outer);
  EXPECT_EQ(QN_comppad, outer_pad);
}

TEST_F(StmtTest, DeclaringPunctuationVariablesIsRefused) {
  Quon_allocmy("$1", 2, 0);
  EXPECT_NE(Errors().find("Can't use global $1 in \"my\""), std::string::npos) << Errors();
  // Messages accumulate in one string, so the first has to be emptied before the next two names
  // can be shown to add none.
  Quon_sv_setpvn(QN_errors, "", 0);
  Quon_allocmy("$_", 2, 0);
  Quon_allocmy("$x", 2, 0);
  EXPECT_EQ(Errors(), "");
  // A control character is reported in caret form: 0x17 + 0x40 = 0x57, which is W. The length of 2
  // covers the sigil and that byte.
  const char control[] = {'$', '\x17', '\0'};  // $^W
  Quon_allocmy(control, 2, 0);
  EXPECT_NE(Errors().find("Can't use global $^W in \"my\""), std::string::npos) << Errors();
}

class MainStashStmtTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    // Must follow the base set-up: both set QN_curcop, and the statement that carries the main
    // stash has to be the one left in place.
    SetUpMainStash();
  }
  void TearDown() override {
    TearDownMainStash();
    StmtTest::TearDown();
  }
};

TEST_F(MainStashStmtTest, ConstantSubscriptsAndGlobalScalarsGetShortForms) {
  GV *a = Quon_gv_fetchpv("a", GVFETCH_ADD, SVt_PVAV);
  OP *gvop = Quon_newGVOP(OP_GV, 0, a);
  OP *elem = Quon_newBINOP(OP_AELEM, 0, Quon_newAVREF(gvop), Const(3));
  // Linking threads the ops in execution order and returns the first, which is where the peephole
  // pass has to start.
  Quon_peep(Quon_linklist(elem));
  EXPECT_EQ(gvop->op_type, OP_AELEMFAST);
  // The whole of $a[3] now sits in the former gv op: the index is in op_private and op_next skips
  // past the element op.
  EXPECT_EQ(gvop->op_private, 3);
  EXPECT_EQ(gvop->op_next, elem->op_next);
  Quon_op_free(elem);

  OP *far = Quon_newGVOP(OP_GV, 0, a);
  OP *farelem = Quon_newBINOP(OP_AELEM, 0, Quon_newAVREF(far), Const(300));
  Quon_peep(Quon_linklist(farelem));
  EXPECT_EQ(far->op_type, OP_GV);  // beyond 255: stays an element op
  Quon_op_free(farelem);

  GV *x = Quon_gv_fetchpv("x", GVFETCH_ADD, SVt_PV);
  OP *xgv = Quon_newGVOP(OP_GV, 0, x);
  OP *rv2sv = Quon_newSVREF(xgv);
  Quon_peep(Quon_linklist(rv2sv));
  // The gv op now fetches the scalar itself, which leaves the dereference nothing to do, so it is
  // nulled.
  EXPECT_EQ(xgv->op_type, OP_GVSV);
  EXPECT_EQ(rv2sv->op_type, OP_NULL);
  Quon_op_free(rv2sv);
}

TEST_F(MainStashStmtTest, PackageLastsToTheEndOfTheBlock) {
  QN_curstname = Quon_newSVpvn("main", 4);
  // The package statement changes the current stash and its name for the enclosing scope; the
  // LEAVE below brings both back.
  ENTER;
  Quon_package(Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn("Foo::Bar", 8)));
  EXPECT_STREQ(HvNAME_get(QN_curstash), "Foo::Bar");
  EXPECT_STREQ(SvPVX(QN_curstname), "Foo::Bar");
  EXPECT_TRUE(QN_hints & 0x100);
  LEAVE;
  EXPECT_EQ(QN_curstash, QN_defstash);
  EXPECT_STREQ(SvPVX(QN_curstname), "main");
  SvREFCNT_dec(QN_curstname);
  QN_curstname = nullptr;
}

TEST_F(MainStashStmtTest, UseNeedsAConstantModuleName) {
  testing::internal::CaptureStderr();
  // A variable stands where the constant name belongs. The error prints its message and jumps, and
  // RunCatching turns the jump into a nonzero code.
  int code = RunCatching([&] { Quon_utilize(1, 0, nullptr, Var(), nullptr); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Module name must be constant"), std::string::npos) << err;
}
