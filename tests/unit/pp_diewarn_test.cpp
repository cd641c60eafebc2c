// warn and die build their message from the list, fall back on $@ and
// their default texts; printf refuses a glob without a handle.
#include "pp_testutil.h"

namespace {

class PpDieWarnTest : public PpTest {
 protected:
  SV *ErrSv() { return GvSV(QN_errgv); }
  // Runs warn or die over the given string operands; returns standard error.
  std::string Message(int type, const std::vector<const char *> &args, int *code = nullptr) {
    // The tests call this in a loop, so results of the previous case must be off the stack first.
    QN_stack_sp = QN_stack_base;
    std::vector<OP *> chain = {Mark()};
    for (const char *a : args) chain.push_back(ConstPV(a));
    // The last argument is the op's target slot in the pad; it is not the line number in the
    // messages.
    chain.push_back(Op(type, OPf_WANT_SCALAR, 0, 7));
    return RunStderr(chain, code);
  }
};

TEST_F(PpDieWarnTest, WarnFallsBackOnErrsvAndItsDefault) {
  // The operands are joined first, and the text then decides the rest. A final newline keeps it as
  // it is, otherwise the location is added. An empty text falls back on $@ with "\t...caught", or
  // on the default text if $@ is empty too.
  struct Case {
    const char *errsv;
    std::vector<const char *> args;
    const char *expected;
  } cases[] = {
      {"", {"careful"}, "careful at t.qn line 7.\n"},
      {"", {"done\n"}, "done\n"},
      {"", {"a", "b"}, "ab at t.qn line 7.\n"},
      {"", {}, "Warning: something's wrong at t.qn line 7.\n"},
      {"", {""}, "Warning: something's wrong at t.qn line 7.\n"},
      {"oops at x line 1.\n", {}, "oops at x line 1.\n\t...caught at t.qn line 7.\n"},
  };
  for (const Case &c : cases) {
    Quon_sv_setpv(ErrSv(), c.errsv);
    // Preset to a value other than 0, so that the 0 below shows that the run finished normally.
    int code = -1;
    EXPECT_EQ(Message(OP_WARN, c.args, &code), c.expected);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(Depth(), 1);
    EXPECT_EQ(Item(1), &QN_sv_yes);
  }
}

TEST_F(PpDieWarnTest, DieFallsBackOnErrsvAndItsDefault) {
  // The same rules as for warn, with "Died" and "\t...propagated" as the texts. The pair of empty
  // strings shows that the joined text counts, not the number of operands.
  struct Case {
    const char *errsv;
    std::vector<const char *> args;
    const char *expected;
  } cases[] = {
      {"", {"boom"}, "boom at t.qn line 7.\n"},
      {"", {"boom\n"}, "boom\n"},
      {"", {"x", "y\n"}, "xy\n"},
      {"", {"", ""}, "Died at t.qn line 7.\n"},
      {"", {}, "Died at t.qn line 7.\n"},
      {"", {""}, "Died at t.qn line 7.\n"},
      {"E\n", {}, "E\n\t...propagated at t.qn line 7.\n"},
  };
  for (const Case &c : cases) {
    Quon_sv_setpv(ErrSv(), c.errsv);
    // Starts at 0, so the nonzero code must come from the die itself.
    int code = 0;
    EXPECT_EQ(Message(OP_DIE, c.args, &code), c.expected);
    EXPECT_NE(code, 0);
  }
}

TEST_F(PpDieWarnTest, DieWithAReferenceRaisesItAsErrsv) {
  SV *ref = Quon_newRV_noinc((SV *)Quon_newHV());
  int code = 0;
  RunStderr({Mark(), Const(ref), Op(OP_DIE, OPf_WANT_SCALAR, 0, 7)}, &code);
  EXPECT_NE(code, 0);
  ASSERT_TRUE(SvROK(ErrSv()));
  // Compares what the two references point at: $@ is a scalar of its own that refers to the same
  // hash, which shows that the reference was not turned into text.
  EXPECT_EQ(SvRV(ErrSv()), SvRV(ref));
}

TEST_F(PpDieWarnTest, PrintfToAGlobWithoutAHandleFails) {
  GV *gv = Quon_gv_fetchpvn_flags("NOIO", 4, GVFETCH_ADD, SVt_PVGV);
  // The handle goes first after the mark, and OPf_STACKED on the printf op says that it is there.
  // The format and its argument follow.
  SVOP *handle = Op<SVOP>(OP_GV, OPf_WANT_SCALAR);
  handle->op_sv = (SV *)gv;
  // Cleared so that the EBADF below can be put down to this call.
  errno = 0;
  Run({Mark(), (OP *)handle, ConstPV("%s"), ConstPV("x"), Op(OP_PRTF, OPf_WANT_SCALAR | OPf_STACKED)});
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(Item(1), &QN_sv_undef);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
