// The run side of tr///: byte tables with replacement, counting, deleting
// and squashing, on byte and UTF-8 targets, and the read-only checks.
#include <vector>

#include "ppop_support.h"

namespace {

class TransTest : public PPOpTest {
 protected:
  void SetUp() override {
    PPOpTest::SetUp();
    memset(&trop_, 0, sizeof trop_);
    trop_.op_type = OP_TRANS;
    table_.assign(257, -1);
    trop_.op_pv = (char *)table_.data();
    QN_op = (OP *)&trop_;
  }
  void TearDown() override {
    QN_op = nullptr;
    PPOpTest::TearDown();
  }
  std::string Trans(SV *sv, U8 priv, I32 *count) {
    trop_.op_private = priv;
    std::string err;
    testing::internal::CaptureStderr();
    const int code = RunCatching([&] { *count = Quon_do_trans(sv); });
    err = testing::internal::GetCapturedStderr();
    if (code) return "die:" + err;
    return std::string(SvPVX(sv), SvCUR(sv));
  }
  PVOP trop_;
  std::vector<I16> table_;
};

TEST_F(TransTest, ByteTables) {
  table_['a'] = 'x';
  table_['b'] = 'x';
  table_['c'] = -2;
  I32 n = 0;
  SV *sv = Quon_sv_2mortal(Quon_newSVpv("acb", 0));
  EXPECT_EQ(Trans(sv, OPpTRANS_SQUASH | OPpTRANS_DELETE, &n), "x");
  EXPECT_EQ(n, 3);
  // Upgraded, the deleted character breaks the squash run.
  SV *wide = Quon_sv_2mortal(Quon_newSVpv("acb", 0));
  SvUTF8_on(wide);
  EXPECT_EQ(Trans(wide, OPpTRANS_SQUASH | OPpTRANS_DELETE, &n), "xx");
  EXPECT_EQ(n, 3);
  SV *plain = Quon_sv_2mortal(Quon_newSVpv("abcab", 0));
  table_['c'] = -1;
  EXPECT_EQ(Trans(plain, 0, &n), "xxcxx");
  EXPECT_EQ(n, 4);
}

TEST_F(TransTest, CountingLeavesTheTargetAlone) {
  table_['1'] = '1';
  I32 n = 0;
  SV *num = Quon_sv_2mortal(Quon_newSViv(1121));
  (void)SvPV_nolen(num);
  EXPECT_EQ(Trans(num, OPpTRANS_IDENTICAL, &n), "1121");
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(SvIOK(num));
  SvREADONLY_on(num);
  EXPECT_EQ(Trans(num, OPpTRANS_IDENTICAL, &n), "1121");
  EXPECT_EQ(Trans(num, 0, &n), "die:Modification of a read-only value attempted.\n");
  SV *empty = Quon_sv_2mortal(Quon_newSVpv("", 0));
  EXPECT_EQ(Trans(empty, 0, &n), "");
  EXPECT_EQ(n, 0);
}

}  // namespace
