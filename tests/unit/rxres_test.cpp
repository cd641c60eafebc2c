// The state vector a substitution keeps its pattern's results in between
// matches: ownership of the subject copy and growth of the vector.
#include <string>
#include <vector>

#include "run/internal.h"
#include "support.h"

namespace {

class RxresTest : public InterpTest {
 protected:
  void TearDown() override {
    Quon_rxres_free(&vec_);
    for (SV *sv : owned_) SvREFCNT_dec(sv);
    InterpTest::TearDown();
  }

  SV *Str(const std::string &s) {
    SV *sv = Quon_newSVpvn(s.data(), s.size());
    owned_.push_back(sv);
    return sv;
  }

  REGEXP *Compile(const std::string &pat) {
    REGEXP *rx = Quon_re_compile(Str(pat), 0);
    owned_.push_back((SV *)rx);
    return rx;
  }

  bool Match(REGEXP *rx, SV *subject) {
    char *s = SvPVX(subject);
    return Quon_regexec_flags(rx, s, s + SvCUR(subject), s, 0, subject, nullptr, EXEC_COPY_SUBJECT) != 0;
  }

  static std::string Group(REGEXP *rx, I32 n) {
    SV *out = Quon_newSV(0);
    Quon_reg_numbered_buff_fetch(rx, n, out);
    std::string text = SvPOK(out) ? std::string(SvPVX(out), SvCUR(out)) : "<undef>";
    SvREFCNT_dec(out);
    return text;
  }

  void *vec_ = nullptr;
  std::vector<SV *> owned_;
};

// A nested match of the same pattern between save and restore must not
// disturb the saved results, nor free the copy the vector owns.
TEST_F(RxresTest, RestoreBringsBackResultsAndCopy) {
  REGEXP *rx = Compile("(a)(b)");
  SV *first = Str("xab");
  ASSERT_TRUE(Match(rx, first));
  Quon_rxres_save(&vec_, rx);
  EXPECT_FALSE(ReANY(rx)->extflags & RXf_COPY_DONE) << "the vector owns the copy now";

  SvPVX(first)[1] = 'Z';  // the subject changes meanwhile
  ASSERT_TRUE(Match(rx, Str("zzzab")));
  EXPECT_EQ(Group(rx, 0), "ab");
  EXPECT_EQ(ReANY(rx)->offs[0].start, 3);

  Quon_rxres_restore(&vec_, rx);
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_COPY_DONE);
  EXPECT_EQ(ReANY(rx)->offs[0].start, 1);
  EXPECT_EQ(Group(rx, 1), "a");
  EXPECT_EQ(Group(rx, 2), "b");
  EXPECT_EQ(Group(rx, -2), "x");
}

// One vector serves patterns with more groups than it was made for.
TEST_F(RxresTest, VectorGrowsWithTheGroupCount) {
  REGEXP *small = Compile("(b)");
  REGEXP *big = Compile("(a)(b)(c)(d)");
  ASSERT_TRUE(Match(small, Str("abc")));
  Quon_rxres_save(&vec_, small);
  ASSERT_TRUE(Match(big, Str("_abcd_")));
  Quon_rxres_save(&vec_, big);
  ASSERT_TRUE(Match(big, Str("abcd")));
  Quon_rxres_restore(&vec_, big);
  EXPECT_EQ(Group(big, 0), "abcd");
  EXPECT_EQ(ReANY(big)->offs[0].start, 1);
  EXPECT_EQ(Group(big, 4), "d");
  EXPECT_EQ(Group(big, -1), "_");
}

}  // namespace
