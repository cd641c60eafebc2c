// Truth, the short-circuit operators and their assignment forms, the
// conditional, not, xor, defined and undef.
#include "pp_testutil.h"

namespace {

using Strings = std::vector<std::string>;

// Tests whose ops branch thread them by hand and start the run loop themselves; the straight
// chains go through Run.
class PpLogicTest : public PpTest {
 protected:
  // Runs `left OP right` as a LOGOP chain and returns what is left.
  Strings Logical(int type, SV *left, SV *right) {
    QN_stack_sp = QN_stack_base;
    LOGOP *logop = Op<LOGOP>(type, OPf_WANT_SCALAR);
    OP *rhs = Const(right);
    // Both branches meet at this op. When the left side decides, op_next leads here and skips rhs;
    // otherwise op_other runs rhs, which then leads here too.
    OP *end = Op(OP_NULL);
    OP *lhs = Const(left);
    lhs->op_next = (OP *)logop;
    logop->op_other = rhs;
    logop->op_next = end;
    rhs->op_next = end;
    end->op_next = nullptr;
    QN_op = lhs;
    Quon_runops_standard();
    return Items();
  }
  static SV *PV_(const char *pv) { return Quon_newSVpvn(pv, strlen(pv)); }
};

TEST_F(PpLogicTest, TruthOfValues) {
  // Has the string type but holds no string, so its truth must come from the flags without reading
  // a buffer.
  SV *no_body_pv = Quon_newSV(0);
  Quon_sv_upgrade(no_body_pv, SVt_PV);
  // Of the strings, the empty one and "0" are false. "0.0" and "00" are true although both are
  // zero as numbers, while the number 0.0 is false. A null pointer counts as false.
  struct Case {
    SV *sv;
    bool truth;
  } cases[] = {
      {PV_("0"), false},     {PV_(""), false},       {PV_("0.0"), true},         {PV_("00"), true},
      {PV_(" "), true},      {Quon_newSViv(0), false}, {Quon_newSViv(-1), true}, {Quon_newSVnv(0.0), false},
      {Quon_newSVnv(0.5), true}, {&QN_sv_undef, false}, {no_body_pv, false},     {nullptr, false},
  };
  for (const Case &c : cases) EXPECT_EQ(value_is_true(c.sv), c.truth) << (c.sv ? Str(c.sv) : "null");
}

TEST_F(PpLogicTest, ShortCircuitKeepsTheDecidingValue) {
  // When the left side decides, it stays on the stack as the result; otherwise it is popped and
  // the right side takes its place. OP_DOR asks whether the value is defined and not whether it is
  // true, so it keeps the 0 that OP_OR rejects.
  EXPECT_EQ(Logical(OP_AND, PV_("0"), PV_("r")), (Strings{"0"}));
  EXPECT_EQ(Logical(OP_AND, PV_("0.0"), PV_("r")), (Strings{"r"}));
  EXPECT_EQ(Logical(OP_OR, PV_("l"), PV_("r")), (Strings{"l"}));
  EXPECT_EQ(Logical(OP_OR, Quon_newSViv(0), PV_("r")), (Strings{"r"}));
  EXPECT_EQ(Logical(OP_DOR, Quon_newSViv(0), PV_("r")), (Strings{"0"}));
  EXPECT_EQ(Logical(OP_DOR, &QN_sv_undef, Quon_newSViv(7)), (Strings{"7"}));
}

TEST_F(PpLogicTest, AssignmentFormsLeaveTheVariableForTheAssignment) {
  // The variable is not popped when the right side runs, because the assignment that would follow
  // needs both, variable below and value on top. When the left side decides, as with the defined 0
  // below, the variable alone is left as the result.
  EXPECT_EQ(Logical(OP_ORASSIGN, Quon_newSViv(0), PV_("r")), (Strings{"0", "r"}));
  EXPECT_EQ(Logical(OP_ANDASSIGN, PV_("1"), PV_("r")), (Strings{"1", "r"}));
  EXPECT_EQ(Logical(OP_DORASSIGN, Quon_newSViv(0), PV_("r")), (Strings{"0"}));
  EXPECT_EQ(Logical(OP_DORASSIGN, Quon_newSV(0), PV_("r")), (Strings{"undef", "r"}));
}

TEST_F(PpLogicTest, ConditionalPopsTheConditionAndBranches) {
  for (bool truth : {true, false}) {
    QN_stack_sp = QN_stack_base;
    LOGOP *cond = Op<LOGOP>(OP_COND_EXPR, OPf_WANT_SCALAR);
    OP *yes = ConstPV("yes");
    OP *no = ConstPV("no");
    OP *test = ConstIV(truth ? 1 : 0);
    test->op_next = (OP *)cond;
    // op_other is the true branch and op_next the false one. Both strings end the run, so a single
    // item left on the stack shows that the condition was popped.
    cond->op_other = yes;
    cond->op_next = no;
    yes->op_next = no->op_next = nullptr;
    QN_op = test;
    Quon_runops_standard();
    EXPECT_EQ(Items(), (Strings{truth ? "yes" : "no"}));
  }
}

TEST_F(PpLogicTest, NotAndXor) {
  Run({ConstPV("0"), Op(OP_NOT, OPf_WANT_SCALAR)});
  // The results are the shared yes and no values, so they are compared by address.
  EXPECT_EQ(Item(1), &QN_sv_yes);
  QN_stack_sp = QN_stack_base;
  Run({ConstPV("a"), Op(OP_NOT, OPf_WANT_SCALAR)});
  EXPECT_EQ(Item(1), &QN_sv_no);
  struct Case {
    const char *l, *r;
    SV *expected;
  } cases[] = {{"1", "1", &QN_sv_no}, {"1", "0", &QN_sv_yes}, {"0", "1", &QN_sv_yes}, {"", "0", &QN_sv_no}};
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    Run({ConstPV(c.l), ConstPV(c.r), Op(OP_XOR, OPf_WANT_SCALAR)});
    // xor needs both operands, so it has no branch: it takes two items and leaves one.
    ASSERT_EQ(Depth(), 1);
    EXPECT_EQ(Item(1), c.expected) << c.l << " xor " << c.r;
  }
}

TEST_F(PpLogicTest, DefinedByKind) {
  // This array is empty again but has had storage allocated, and that makes it defined. An array
  // that has not been used is not.
  AV *shifted = Quon_newAV();
  Quon_av_push(shifted, Quon_newSViv(1));
  SvREFCNT_dec(Quon_av_shift(shifted));
  // A code value without a body or native function, which counts as declared but not defined.
  CV *declared = (CV *)Quon_newSV_type(SVt_PVCV);
  struct Case {
    SV *sv;
    bool defined;
  } cases[] = {
      {Quon_newSViv(0), true},     {Quon_newSV(0), false},  {PV_(""), true},
      {(SV *)Quon_newAV(), false}, {(SV *)shifted, true},   {(SV *)Quon_newHV(), false},
      {(SV *)declared, false},     {&QN_sv_undef, false},
  };
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    // The 1 in op_private says that an operand is on the stack.
    Run({Const(c.sv), Op(OP_DEFINED, OPf_WANT_SCALAR, 1)});
    ASSERT_EQ(Depth(), 1);
    EXPECT_EQ(Item(1), c.defined ? &QN_sv_yes : &QN_sv_no) << "type " << SvTYPE(c.sv);
  }
}

TEST_F(PpLogicTest, UndefEmptiesValuesOfEveryKind) {
  SV *str = PV_("text");
  AV *av = Quon_newAV();
  Quon_av_push(av, Quon_newSViv(1));
  for (SV *sv : {str, (SV *)av}) {
    QN_stack_sp = QN_stack_base;
    Run({Const(sv), Op(OP_UNDEF, OPf_WANT_SCALAR, 1)});
    EXPECT_EQ(Item(1), &QN_sv_undef);
  }
  EXPECT_FALSE(SvOK(str));
  // The string buffer itself is released; clearing the flags alone would leave the length above 0.
  EXPECT_EQ(SvLEN(str), 0u);
  EXPECT_EQ(AvFILL(av), -1);
  QN_stack_sp = QN_stack_base;
  // Without an operand bit, undef takes nothing from the stack and just gives the undefined value.
  Run({Op(OP_UNDEF, OPf_WANT_SCALAR)});
  EXPECT_EQ(Item(1), &QN_sv_undef);
}

TEST_F(PpLogicTest, UndefOfAGlobGivesAFreshRecordAndOfAGlobCopyOnlyTheCopy) {
  GV *gv = Quon_gv_fetchpvn_flags("g", 1, GVFETCH_ADD, SVt_PV);
  Quon_sv_setpv(GvSVn(gv), "old");
  SV *copy = Quon_newSV(0);
  // Assigning a glob to a scalar makes the scalar a glob copy, marked by SvFAKE, which shares the
  // glob's contents. Undefining it has to detach the copy and leave those contents alone.
  Quon_sv_setsv_flags(copy, (SV *)gv, SV_GET_MAGIC);
  ASSERT_TRUE(SvFAKE(copy));
  Run({Const(copy), Op(OP_UNDEF, OPf_WANT_SCALAR, 1)});
  EXPECT_FALSE(SvOK(copy));
  EXPECT_EQ(Str(GvSV(gv)), "old");

  QN_stack_sp = QN_stack_base;
  Run({Const((SV *)gv), Op(OP_UNDEF, OPf_WANT_SCALAR, 1)});
  ASSERT_NE(GvGP(gv), nullptr);
  ASSERT_NE(GvSV(gv), nullptr);
  EXPECT_FALSE(SvOK(GvSV(gv)));
  EXPECT_EQ(GvEGV(gv), gv);
  EXPECT_EQ(GvLINE(gv), 7u);
  EXPECT_TRUE(GvMULTI(gv));
}

TEST_F(PpLogicTest, UndefOfAReadOnlyValueDies) {
  SV *ro = Quon_newSViv(1);
  SvREADONLY_on(ro);
  // The operand is checked before it is emptied, so a constant in the program text cannot be
  // changed this way.
  EXPECT_EQ(RunStderr({Const(ro), Op(OP_UNDEF, OPf_WANT_SCALAR, 1)}),
            "Modification of a read-only value attempted at t.qn line 7.\n");
}

TEST_F(PpLogicTest, UndefOfAConstantSubWarnsWithItsName) {
  QN_dowarn = G_WARN_ON;
  GV *gv = Quon_gv_fetchpvn_flags("PI", 2, GVFETCH_ADD, SVt_PVCV);
  for (bool named : {true, false}) {
    // Made without a package or name, so the test can attach the glob and choose whether the sub
    // counts as anonymous.
    CV *cv = Quon_newCONSTSUB(nullptr, nullptr, Quon_newSViv(3));
    ASSERT_NE(cv, nullptr);
    // Clears the anonymous bit, then sets it again for the second case. The glob is attached both
    // times, so this bit alone decides whether the warning says PI or (anonymous).
    CvFLAGS(cv) = (U16)((CvFLAGS(cv) & ~CVf_ANON) | (named ? 0 : CVf_ANON));
    Quon_cv_set_gv(cv, gv);
    QN_stack_sp = QN_stack_base;
    EXPECT_EQ(RunStderr({Const((SV *)cv), Op(OP_UNDEF, OPf_WANT_SCALAR, 1)}),
              named ? "Constant subroutine PI undefined at t.qn line 7.\n"
                    : "Constant subroutine (anonymous) undefined at t.qn line 7.\n");
    EXPECT_EQ(Quon_cv_const_sv(cv), nullptr);
    // Undefining takes the constant away but keeps the link to the glob, so the emptied sub can
    // still be named and defined again.
    EXPECT_EQ(CvGV(cv), gv);
  }
}

}  // namespace
