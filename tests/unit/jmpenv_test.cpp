// Catch points, exit codes and exit statuses.
#include "support.h"

using JmpenvTest = InterpTest;

namespace {
// Counts destructor runs through a pointer, so the count outlives the frame that a jump unwinds.
struct Witness {
  int *counter;
  ~Witness() { ++*counter; }
};
}  // namespace

TEST_F(JmpenvTest, JumpIsCaughtByTheInnermostCatchPointWithItsCode) {
  std::vector<std::pair<int, int>> seen;  // (level, code)
  int destroyed = 0;
  JMPENV outer;
  // The callable runs first with code 0. A jump that lands on this catch point makes it run again
  // with the jump's code, so both roles sit in one body, told apart by the code.
  Quon_jmpenv_run(&outer, [&](int code) {
    seen.push_back({1, code});
    if (code != 0) return;
    JMPENV inner;
    Quon_jmpenv_run(&inner, [&](int icode) {
      seen.push_back({2, icode});
      if (icode == 0) {
        Witness w{&destroyed};
        Quon_jmpenv_jump(3);
      }
      EXPECT_EQ(QN_top_env, &inner);
      EXPECT_EQ(inner.je_ret, 3);
    });
    EXPECT_EQ(QN_top_env, &outer);
    Witness w{&destroyed};
    // The inner run has returned and unlinked its catch point, so code 2 goes to the outer one and
    // gives the last pair, {1, 2}.
    Quon_jmpenv_jump(2);
  });
  EXPECT_EQ(QN_top_env, &QN_start_env);
  std::vector<std::pair<int, int>> want = {{1, 0}, {2, 0}, {2, 3}, {1, 2}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(destroyed, 2);  // destructors of the unwound frames ran
}

TEST_F(JmpenvTest, APoppedCatchPointPassesTheJumpOutward) {
  int outer_code = -1;
  JMPENV outer;
  Quon_jmpenv_run(&outer, [&](int code) {
    if (code != 0) {
      outer_code = code;
      return;
    }
    JMPENV inner;
    Quon_jmpenv_run(&inner, [&](int icode) {
      EXPECT_EQ(icode, 0);
      // Unlinking by hand puts the outer catch point on top before the jump. The failure below is
      // reached only if the inner run returns normally.
      JMPENV_POP(&inner);
      Quon_jmpenv_jump(2);
    });
    ADD_FAILURE() << "the inner catch point caught a jump after its pop";
  });
  EXPECT_EQ(outer_code, 2);
}

TEST_F(JmpenvTest, PushRecordsTheChainAndClearsMustCatch) {
  JMPENV env;
  // Set beforehand, so the later check proves that the push itself clears the flag.
  env.je_mustcatch = true;
  Quon_jmpenv_push(&env);
  EXPECT_EQ(env.je_prev, &QN_start_env);
  EXPECT_EQ(env.je_ret, 0);
  EXPECT_FALSE(env.je_mustcatch);
  EXPECT_EQ(QN_top_env, &env);
  Quon_jmpenv_pop(&env);
  EXPECT_EQ(QN_top_env, &QN_start_env);
  EXPECT_EQ(QN_start_env.je_prev, nullptr);
  EXPECT_EQ(QN_start_env.je_ret, -1);
  EXPECT_TRUE(QN_start_env.je_mustcatch);
}

TEST_F(JmpenvTest, JumpWithOnlyTheBottomCatchPointExits) {
  EXPECT_EXIT(
      {
        QN_statusvalue = 7;
        Quon_jmpenv_jump(2);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EXIT(Quon_jmpenv_jump(3), testing::ExitedWithCode(1), "^panic: top_env\n$");
}

TEST_F(JmpenvTest, ExitStatuses) {
  struct Case {
    U32 status;
    I32 statusvalue;
  } cases[] = {{0, 0}, {1, 1}, {7, 7}, {256, 256}, {(U32)-1, -1}, {0x12345, 0x2345}};
  // 0x12345 keeps its low 16 bits, 0x2345, while all ones is kept as -1 and not cut to 0xFFFF.
  for (const Case &c : cases) {
    int code = RunCatching([&] { Quon_my_exit(c.status); });
    EXPECT_EQ(code, JMPENV_CODE_EXIT);
    EXPECT_EQ(QN_statusvalue, c.statusvalue) << c.status;
  }
  // The system keeps the low 8 bits of an exit status: 256 becomes 0 and -1 becomes 255.
  EXPECT_EXIT(Quon_my_exit(256), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(Quon_my_exit((U32)-1), testing::ExitedWithCode(255), "");
}

TEST_F(JmpenvTest, FailureExitStatusComesFromErrnoThenChildStatus) {
  struct Case {
    int err;
    I32 before;
    I32 after;
  } cases[] = {{2, 0, 2}, {0, 768, 3}, {0, 0, 255}, {0x100, 0, 255}};
  // A usable errno wins. Otherwise 768 >> 8 gives 3, and if that is 0 too the status is 255. An
  // errno of 0x100 has a zero low byte, so it counts as none.
  for (const Case &c : cases) {
    QN_statusvalue = c.before;
    int code = RunCatching([&] {
      errno = c.err;
      Quon_my_failure_exit();
    });
    EXPECT_EQ(code, JMPENV_CODE_EXIT);
    EXPECT_EQ(QN_statusvalue, c.after) << c.err << " " << c.before;
  }
}
