// Helpers shared by the scalar-value tests.
#ifndef QUON_SV_TESTUTIL_H
#define QUON_SV_TESTUTIL_H

#include <string>

#include "support.h"

// Runs fn, which must die; returns what it wrote to standard error.
inline std::string DiesWith(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  const int code = RunCatching(fn);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0) << "did not die";
  return err;
}

// Runs fn, which must not die; returns what it wrote to standard error.
inline std::string StderrOf(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  const int code = RunCatching(fn);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << err;
  return err;
}

inline bool StartsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

inline std::string PvOf(SV *sv) {
  STRLEN len;
  const char *s = SvPV(sv, len);
  return std::string(s, len);
}

// The fixture of the scalar-value tests: warnings off, no current op or
// statement, temporaries released after each test.
class SvFixture : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    QN_op = nullptr;
    QN_curcop = nullptr;
    QN_dowarn = 0;
  }
  void TearDown() override {
    FREETMPS;
    QN_op = nullptr;
    QN_curcop = nullptr;
    QN_dowarn = 0;
    InterpTest::TearDown();
  }
};

#endif
