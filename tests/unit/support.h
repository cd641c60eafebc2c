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

// A main stash named "main" with its "main::" entry, current for lookups
// and as the statement's package. The stray stash the first lookup of
// "main::" makes stays: freeing a named stash needs the method caches.
inline void SetUpMainStash(COP *cop) {
  QN_defstash = Quon_newHV();
  Quon_hv_name_set(QN_defstash, "main", 4, 0);
  GV *maingv = Quon_gv_fetchpvn_flags("main::", 6, GVFETCH_ADD, SVt_PVHV);
  GvHV(maingv) = (HV *)SvREFCNT_inc((SV *)QN_defstash);
  QN_curstash = QN_defstash;
  cop->cop_stash = QN_defstash;
  QN_curcop = cop;
}

// The same with a zeroed statement of its own as the current one.
inline void SetUpMainStash(void) {
  static COP cop;
  memset(&cop, 0, sizeof cop);
  SetUpMainStash(&cop);
}

inline void TearDownMainStash(void) {
  QN_defstash = QN_curstash = nullptr;
  QN_curcop = nullptr;
}

// A code value being compiled, with its own pad.
inline void SetUpCompilingSub(void) {
  QN_compcv = (CV *)Quon_newSV_type(SVt_PVCV);
  CvPADLIST(QN_compcv) = Quon_pad_new(0);
}

inline void TearDownCompilingSub(void) {
  QN_comppad = nullptr;
  QN_curpad = nullptr;
  QN_comppad_name = nullptr;
  QN_compcv = nullptr;
}

#endif
