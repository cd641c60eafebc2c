// Reading records from handles as $/ asks: lines, multi-byte separators,
// paragraphs, fixed-size records and whole files, through the handle's own
// buffer and through an unbuffered layer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sv_testutil.h"

namespace {

class SvGetsTest : public SvFixture {
 protected:
  void SetUp() override {
    SvFixture::SetUp();
    QN_quonio_debug_fd = -1;
    char tmpl[] = "/tmp/svgets_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    QN_rs = Quon_newSVpvn("\n", 1);
  }
  void TearDown() override {
    SvREFCNT_dec(QN_rs);
    QN_rs = nullptr;
    QuonIO_cleanup();
    QuonIO_teardown();
    QN_quonio_debug_fd = 0;
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
    SvFixture::TearDown();
  }

  // A handle reading `data`; `layers` ":unix" gives one without a buffer.
  QuonIO *Open(const std::string &data, const char *layers = nullptr) {
    const std::string path = dir_ + "/f" + std::to_string(n_++);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
    SV *name = Quon_newSVpvn(path.data(), path.size());
    QuonIO *f = QuonIO_openn(layers, "r", -1, 0, 0, nullptr, 1, &name);
    SvREFCNT_dec(name);
    EXPECT_NE(f, nullptr);
    return f;
  }

  // Every record until the end, each followed by "|".
  static std::string Records(QuonIO *f) {
    std::string out;
    ENTER;  // a reference's string form lives until the scope ends
    SV *sv = Quon_newSV(0);
    while (Quon_sv_gets(sv, f, 0)) out += PvOf(sv) + "|";
    SvREFCNT_dec(sv);
    LEAVE;
    return out;
  }

  void SetRs(SV *rs) {
    SvREFCNT_dec(QN_rs);
    QN_rs = rs;
  }

  std::string dir_;
  int n_ = 0;
};

struct RsCase {
  const char *what;
  std::function<SV *()> rs;
  std::string data;
  std::string want;
};

TEST_F(SvGetsTest, SeparatorsThroughBothPaths) {
  const std::string long_line(20000, 'x');
  const std::vector<RsCase> cases = {
      {"lines", [] { return Quon_newSVpvn("\n", 1); }, "a\nbc\n\nlast", "a\n|bc\n|\n|last|"},
      {"empty file", [] { return Quon_newSVpvn("\n", 1); }, "", ""},
      {"line longer than the buffer", [] { return Quon_newSVpvn("\n", 1); }, long_line + "\nz", long_line + "\n|z|"},
      {"two-byte separator", [] { return Quon_newSVpvn("ab", 2); }, "xbyaaabzb", "xbyaaab|zb|"},
      {"paragraphs", [] { return Quon_newSVpvn("", 0); }, "\n\np1\nl2\n\n\n\np2\n", "p1\nl2\n\n|p2\n|"},
      {"only newlines", [] { return Quon_newSVpvn("", 0); }, "\n\n\n", ""},
      {"whole file", [] { return Quon_newSV(0); }, "a\nb\n" + long_line, "a\nb\n" + long_line + "|"},
      {"records of 3", [] { return Quon_newRV_noinc(Quon_newSViv(3)); }, "abcdefgh", "abc|def|gh|"},
      {"reference to 0", [] { return Quon_newRV_noinc(Quon_newSViv(0)); }, "a\nb", "a\nb|"},
  };
  for (const char *layers : {(const char *)nullptr, ":unix"}) {
    for (const RsCase &c : cases) {
      SetRs(c.rs());
      QuonIO *f = Open(c.data, layers);
      EXPECT_EQ(QuonIO_fast_gets(f) != 0, layers == nullptr);
      EXPECT_EQ(Records(f), c.want) << c.what << (layers ? " unbuffered" : "");
      Quon_QuonIO_close(f);
    }
  }
}

TEST_F(SvGetsTest, LinesThroughTheCrlfLayer) {
  QuonIO *f = Open("a\r\nbb\r\n\r\nc\r", ":crlf");
  EXPECT_EQ(Records(f), "a\n|bb\n|\n|c\r|");
  Quon_QuonIO_close(f);
}

TEST_F(SvGetsTest, AppendKeepsTheFrontAndEndOfFileGivesNull) {
  QuonIO *f = Open("one\ntwo");
  SV *sv = Quon_newSVpvn("keep:", 5);
  ASSERT_NE(Quon_sv_gets(sv, f, 5), nullptr);
  EXPECT_EQ(PvOf(sv), "keep:one\n");
  ASSERT_NE(Quon_sv_gets(sv, f, (I32)SvCUR(sv)), nullptr);
  EXPECT_EQ(PvOf(sv), "keep:one\ntwo");
  EXPECT_EQ(Quon_sv_gets(sv, f, (I32)SvCUR(sv)), nullptr);
  EXPECT_EQ(PvOf(sv), "keep:one\ntwo");
  EXPECT_EQ(Quon_sv_gets(sv, f, 0), nullptr);
  EXPECT_EQ(SvCUR(sv), 0u);
  SvREFCNT_dec(sv);
  Quon_QuonIO_close(f);
}

TEST_F(SvGetsTest, WhileCompilingTheSeparatorIsANewline) {
  SetRs(Quon_newSV(0));
  QN_curcop = &QN_compiling;
  QuonIO *f = Open("a\nb\n");
  EXPECT_EQ(Records(f), "a\n|b\n|");
  Quon_QuonIO_close(f);
}

TEST_F(SvGetsTest, UnicodeSeparators) {
  // A UTF-8 $/ that fits in bytes is downgraded for a byte handle.
  SV *rs = Quon_newSVpvn("\xc3\xa9", 2);
  SvUTF8_on(rs);
  SetRs(rs);
  QuonIO *f = Open("a\xe9" "b");
  EXPECT_EQ(Records(f), "a\xe9|b|");
  Quon_QuonIO_close(f);

  rs = Quon_newSVpvn("\xc4\x80", 2);
  SvUTF8_on(rs);
  SetRs(rs);
  f = Open("abc");
  SV *sv = Quon_newSV(0);
  EXPECT_NE(DiesWith([&] { Quon_sv_gets(sv, f, 0); }).find("Wide character in $/"), std::string::npos);
  Quon_QuonIO_close(f);

  // On a UTF-8 handle the record is UTF-8 and the separator is matched in
  // UTF-8.
  f = Open("x\xc4\x80y", ":utf8");
  ASSERT_NE(Quon_sv_gets(sv, f, 0), nullptr);
  EXPECT_TRUE(SvUTF8(sv));
  EXPECT_EQ(PvOf(sv), "x\xc4\x80");
  SvREFCNT_dec(sv);
  Quon_QuonIO_close(f);
}

}  // namespace
