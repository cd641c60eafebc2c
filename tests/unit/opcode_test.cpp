// The op tables.
#include "support.h"

TEST(OpcodeTest, RowsAreNumberedAndComplete) {
  EXPECT_STREQ(QN_op_name[OP_NULL], "null");
  EXPECT_STREQ(QN_op_name[OP_LEAVESUB], "leavesub");
  // These fixed numbers pin the row order: adding or removing an op ahead of them shifts them and
  // fails here.
  EXPECT_EQ(OP_LEAVESUB, 174);
  EXPECT_EQ(OP_NEXTSTATE, 181);
  EXPECT_STREQ(QN_op_name[OP_CUSTOM], "custom");
  EXPECT_STREQ(QN_op_desc[OP_CUSTOM], "unknown custom operator");
  EXPECT_STREQ(QN_op_desc[OP_DOFILE], "do \"file\"");
  EXPECT_STREQ(QN_op_desc[OP_BACKTICK], "quoted execution (``, qx)");
  EXPECT_STREQ(QN_op_desc[OP_PRINT], "print");  // no description of its own
  // Every table is indexed by opcode, so each needs an entry for all values below MAXO.
  for (int i = 0; i < MAXO; ++i) {
    ASSERT_NE(QN_op_name[i], nullptr);
    ASSERT_NE(QN_op_desc[i], nullptr);
    ASSERT_NE(QN_check[i], nullptr);
    ASSERT_NE(QN_ppaddr[i], nullptr);
  }
}

// The word holds flags and the op class below OASHIFT and four bits per operand above it, first
// operand lowest. The fourth operand therefore sits at OASHIFT + 12, and an optional one adds
// OA_OPTIONAL to its kind.
TEST(OpcodeTest, ArgumentWordsPackFlagsClassAndOperands) {
  struct Case {
    opcode type;
    U32 word;
  } cases[] = {{OP_SUBSTR, 0x1322280c}, {OP_SPLICE, 0x5326801}, {OP_AELEM, 0x26404},
               {OP_NEXTSTATE, 0x1404},  {OP_GOTO, 0x1a44},     {OP_SOCKPAIR, 0x222cc814}};
  for (const Case &c : cases) EXPECT_EQ(QN_opargs[c.type], c.word) << QN_op_name[c.type];
  // substr: scalar scalar scalar? scalar?, list operator, needs a target.
  const U32 w = QN_opargs[OP_SUBSTR];
  EXPECT_EQ(w & OA_CLASS_MASK, (U32)OA_LISTOP);
  EXPECT_TRUE(w & OA_TARGET);
  EXPECT_EQ((w >> OASHIFT) & 0xf, (U32)OA_SCALAR);
  EXPECT_EQ((w >> (OASHIFT + 12)) & 0xf, (U32)(OA_SCALAR | OA_OPTIONAL));
}

TEST(OpcodeTest, IntegerFormsFollowTheirOps) {
  int count = 0;
  for (int i = 0; i < MAXO; ++i) {
    // An op flagged OA_OTHERINT must have its integer form in the very next row, named with an
    // "i_" prefix.
    if (!(QN_opargs[i] & OA_OTHERINT)) continue;
    ++count;
    // Stops the test before the next row is read past the end of the table.
    ASSERT_LT(i + 1, MAXO);
    EXPECT_EQ(std::string("i_") + QN_op_name[i], QN_op_name[i + 1]);
  }
  // Without this the test would pass even if no op had the flag.
  EXPECT_GT(count, 0);
}

TEST(OpcodeTest, SharedRunFunctionsAndCheckRoutines) {
  // Ops can share a run function, so its address does not identify an op.
  EXPECT_EQ(QN_ppaddr[OP_SCALAR], QN_ppaddr[OP_NULL]);
  EXPECT_EQ(QN_ppaddr[OP_SLT], (Quon_ppaddr_t)Quon_pp_sle);
  EXPECT_EQ(QN_ppaddr[OP_KEYS], (Quon_ppaddr_t)Quon_do_kv);
  EXPECT_EQ(QN_ppaddr[OP_CUSTOM], (Quon_ppaddr_t)Quon_unimplemented_op);
  EXPECT_EQ(QN_check[OP_RV2HV], (Quon_check_t)Quon_ck_rvconst);
  EXPECT_EQ(QN_check[OP_ADD], (Quon_check_t)Quon_ck_null);
  // The getters hand out the tables themselves, not copies.
  EXPECT_EQ(Quon_get_op_names(), QN_op_name);
  EXPECT_EQ(Quon_get_ppaddr(), QN_ppaddr);
}

using OpRunTest = InterpTest;

TEST_F(OpRunTest, NullRunsOnAndUnimplementedOpsPanic) {
  OP next{};
  OP op{};
  op.op_next = &next;
  op.op_type = OP_NULL;
  // Run functions take no arguments and find their op through QN_op.
  QN_op = &op;
  EXPECT_EQ(QN_ppaddr[OP_NULL](), &next);

  op.op_type = OP_PADANY;
  testing::internal::CaptureStderr();
  int code = RunCatching([] { QN_ppaddr[OP_PADANY](); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  // rfind from position 0 makes this a prefix test, leaving the rest of the message open.
  EXPECT_EQ(err.rfind("panic: unimplemented op padany (#12) called", 0), 0u) << err;
  // QN_op points at a local, so it is cleared before that goes out of scope.
  QN_op = nullptr;
}
