// The call interface: results, contexts, caught errors and $@.
#include "life/internal.h"
#include "support.h"

namespace {

// Native subs made by hand, so that no sub definition is involved.
void XS_two(CV *) {
  dSP;
  // Pops the mark the caller pushed and resets the stack to it, which drops any arguments and puts
  // the results where they were.
  SV **mark = QN_stack_base + POPMARK;
  sp = mark;
  XPUSHs(Quon_sv_2mortal(Quon_newSViv(1)));
  XPUSHs(Quon_sv_2mortal(Quon_newSViv(2)));
  // Publishes the local stack pointer; without it the caller would not see the two values.
  PUTBACK;
}

// The message ends in a newline and is expected to reach $@ exactly as written, with no place
// added.
void XS_dies(CV *) { Quon_croak("oops\n"); }

CV *NativeSub(XSUBADDR_t fn) {
  CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
  CvFLAGS(cv) |= CVf_ISXSUB;
  CvXSUB(cv) = fn;
  return cv;
}

// Sets up what the call interface needs beyond the plain interpreter: a main stash, the variable
// $@ and a run loop. The stash comes first, since looking up "@" needs it.
class CallSvTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash(&cop_);
    QN_errgv = Quon_gv_fetchpv("@", GVFETCH_ADD, SVt_PV);
    (void)GvSVn(QN_errgv);
    QN_runops = Quon_runops_standard;
  }
  void TearDown() override {
    QN_errgv = nullptr;
    QN_op = nullptr;
    TearDownMainStash();
    InterpTest::TearDown();
  }
  // Calls cv with a mark pushed; returns the count and the stack depth
  // above the mark afterwards.
  static I32 Call(CV *cv, I32 flags, I32 *depth) {
    dSP;
    // Kept as an offset because the stack can be moved while the sub runs, which would leave a
    // saved pointer dangling.
    const I32 base = (I32)(sp - QN_stack_base);
    PUSHMARK(sp);
    PUTBACK;
    // Stays -1 if the call is left by an error that was not caught inside it, which no real count
    // can be.
    I32 count = -1;
    RunCatching([&] { count = Quon_call_sv((SV *)cv, flags); });
    *depth = (I32)(QN_stack_sp - QN_stack_base) - base;
    // Drops whatever results were left, so one call cannot affect the depth measured for the next.
    QN_stack_sp = QN_stack_base + base;
    return count;
  }
  static std::string Err(void) { return SvPOK(GvSV(QN_errgv)) ? SvPVX(GvSV(QN_errgv)) : ""; }
  COP cop_ = {};
};

TEST_F(CallSvTest, ResultsAndContexts) {
  CV *two = NativeSub(XS_two);
  I32 depth;
  EXPECT_EQ(Call(two, G_ARRAY, &depth), 2);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(Call(two, G_ARRAY | G_DISCARD, &depth), 0);
  EXPECT_EQ(depth, 0) << "G_DISCARD leaves the stack as before the mark";
}

TEST_F(CallSvTest, CaughtErrorsAndTheErrorVariable) {
  CV *dies = NativeSub(XS_dies);
  CV *two = NativeSub(XS_two);
  I32 depth;
  // A caught error still honours the context: scalar callers get one value, list callers get none.
  EXPECT_EQ(Call(dies, G_EVAL | G_SCALAR, &depth), 1);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(Err(), "oops\n");
  EXPECT_EQ(Call(dies, G_EVAL | G_ARRAY, &depth), 0);
  EXPECT_EQ(depth, 0);
  // The successful call would normally clear $@; the flag keeps the text that the failed calls
  // before it left there.
  EXPECT_EQ(Call(two, G_EVAL | G_KEEPERR | G_DISCARD, &depth), 0);
  EXPECT_EQ(Err(), "oops\n") << "G_KEEPERR keeps an earlier error";
  EXPECT_EQ(Call(two, G_EVAL | G_DISCARD, &depth), 0);
  EXPECT_EQ(Err(), "") << "a successful G_EVAL call clears $@";
}

}  // namespace

namespace {

TEST_F(CallSvTest, EvaluatedText) {
  SV *result = nullptr;
  testing::internal::CaptureStderr();
  const int code = RunCatching([&] { result = Quon_eval_pv("2 + 3", 0); });
  const std::string err = testing::internal::GetCapturedStderr();
  // Skips the test, and does not fail it, when the evaluator reports that it is not implemented.
  if (err.find("not implemented") != std::string::npos) GTEST_SKIP() << err;
  ASSERT_EQ(code, 0) << err;
  EXPECT_EQ(SvIV(result), 5);
  testing::internal::CaptureStderr();
  RunCatching([&] { result = Quon_eval_pv("1 + ;", 0); });
  const std::string err2 = testing::internal::GetCapturedStderr();
  // With 0 as the second argument a syntax error does not escape: the result is undefined and the
  // message is left in $@.
  EXPECT_FALSE(SvOK(result));
  EXPECT_NE(Err().find("syntax error"), std::string::npos) << Err() << err2;
  RunCatching([&] { result = Quon_eval_pv("7", 0); });
  EXPECT_EQ(SvIV(result), 7);
  EXPECT_EQ(Err(), "") << "a successful evaluation clears the old error";
  testing::internal::CaptureStderr();
  // With 1 the same error is raised again, so it leaves the call and its text goes to stderr.
  const int died = RunCatching([&] { Quon_eval_pv("1 + ;", 1); });
  const std::string err3 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(died, JMPENV_CODE_EXIT);
  EXPECT_NE(err3.find("syntax error"), std::string::npos) << err3;
}

}  // namespace

namespace {

TEST_F(CallSvTest, RequireByName) {
  QN_incgv = Quon_gv_fetchpv("INC", GVFETCH_ADD, SVt_PVAV);
  (void)GvAVn(QN_incgv);
  // An entry in %INC marks the file as loaded, so the require succeeds although no such file is
  // read. The 7 is the length of the key.
  Quon_hv_store(GvHVn(QN_incgv), "Done.qm", 7, newSVpvs("/x/Done.qm"), 0);
  testing::internal::CaptureStderr();
  int code = RunCatching([] { Quon_require_pv("Done.qm"); });
  std::string err = testing::internal::GetCapturedStderr();
  if (err.find("not implemented") != std::string::npos) GTEST_SKIP() << err;
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(Err(), "");
  testing::internal::CaptureStderr();
  code = RunCatching([] { Quon_require_pv("NoSuch/Module.qm"); });
  err = testing::internal::GetCapturedStderr();
  // The failure is caught inside the call, so the code is 0 and only $@ tells that the file was
  // not found.
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(Err().rfind("Can't locate NoSuch/Module.qm in @INC", 0), 0u) << Err();
  // The failed require must also have returned to the main stack; being left on another one would
  // upset the calls that follow.
  EXPECT_EQ(QN_curstackinfo->si_type, QUONSI_MAIN);
  // Cleared here because TearDown resets $@ but not this pointer, which would outlive the stash it
  // came from.
  QN_incgv = nullptr;
}

}  // namespace
