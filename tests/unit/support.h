// Shared set-up for the unit tests: a minimal interpreter state (immortal
// values, stacks) and a way to run code under a catch point.
#ifndef QUON_TEST_SUPPORT_H
#define QUON_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quon.h"

// Runs fn under a catch point; returns the code of the jump that ended it,
// or 0 when it returned normally.
inline int RunCatching(const std::function<void()> &fn) {
  int result = 0;
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    if (code == 0)
      fn();
    else
      result = code;
  });
  return result;
}

class InterpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SV *sv : {&QN_sv_undef, &QN_sv_yes, &QN_sv_no, &QN_sv_placeholder}) {
      sv->sv_any = nullptr;
      sv->sv_refcnt = SvREFCNT_IMMORTAL;
      sv->sv_flags = SVf_READONLY;
      sv->sv_u.svu_ptr = nullptr;
    }
    Quon_init_stacks();
  }
  void TearDown() override {
    Quon_nuke_stacks();
    QN_top_env = &QN_start_env;
    errno = 0;
    QN_statusvalue = 0;
  }
};

#endif
