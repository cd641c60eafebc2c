// Escaped display of bytes and values, and the uninitialized-value warning
// with the variable's name.
#include "ppop_support.h"

namespace {

using DisplayTest = PPOpTest;

// A limit of 0 means no limit. The result is built from pointer and length, so a NUL byte in the
// output would not cut it short.
std::string Escape(const std::string &in, STRLEN max, U32 flags) {
  SV *out = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_pv_escape(out, in.data(), in.size(), max, nullptr, flags);
  return std::string(SvPVX(out), SvCUR(out));
}

TEST_F(DisplayTest, Escapes) {
  EXPECT_EQ(Escape("a\tb", 0, 0), "a\\tb");
  // A NUL followed by a digit needs the full three octal digits, or the digit would be read as
  // part of the escape. The literal is split in two for the same reason, as "\01" would be a
  // single byte.
  EXPECT_EQ(Escape(std::string("\0" "1", 2), 0, 0), "\\0001");
  EXPECT_EQ(Escape(std::string("\0a", 2), 0, 0), "\\0a");
  EXPECT_EQ(Escape("say \"hi\"\\", 0, ESC_QUOTE), "say \\\"hi\\\"\\\\");
  EXPECT_EQ(Escape("50%", 0, ESC_PERCENT), "50%%");
  // With the UTF-8 flag the two bytes c4 80 are read as one character, U+0100, and shown by its
  // code.
  EXPECT_EQ(Escape("\xc4\x80z", 0, ESC_UTF8), "\\x{100}z");
  EXPECT_EQ(Escape("AB", 0, ESC_HEX_ALL), "\\x{41}\\x{42}");
  SV *out = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  // Five of the ten characters fit the limit, and the dots after the closing quote tell that text
  // was cut.
  Quon_pv_pretty(out, "abcdefghij", 10, 5, nullptr, nullptr, ESC_QUOTE | ESC_ELLIPSIS);
  EXPECT_STREQ(SvPVX(out), "\"abcde\"...");
  // The text is two bytes long in a buffer counted as three, so the byte after the text can be
  // examined. It is a NUL and is shown outside the quotes.
  const char buf[] = "ab\0";
  Quon_pv_display(out, buf, 2, 3, 127);
  EXPECT_STREQ(SvPVX(out), "\"ab\"\\0");
}

TEST_F(DisplayTest, Peek) {
  EXPECT_STREQ(Quon_sv_peek(nullptr), "VOID");
  EXPECT_STREQ(Quon_sv_peek(&QN_sv_undef), "SV_UNDEF");
  SV *inner = Quon_sv_2mortal(Quon_newSViv(42));
  // Two references are wrapped around the integer, and each adds one backslash to the display.
  SV *ref = Quon_sv_2mortal(Quon_newRV(Quon_newRV(inner)));
  EXPECT_STREQ(Quon_sv_peek(ref), "\\\\IV(42)");
  EXPECT_STREQ(Quon_sv_peek(Quon_sv_2mortal(Quon_newSV(0))), "UNDEF");
  EXPECT_STREQ(Quon_sv_peek(Quon_sv_2mortal(Quon_newSVpv("x\n", 0))), "PV(\"x\\n\"\\0)");
}

TEST_F(DisplayTest, UninitializedWarningNamesTheLexical) {
  QN_dowarn = 1;
  QN_op = nullptr;
  testing::internal::CaptureStderr();
  Quon_report_uninit(nullptr);
  // Without a current op the message ends after "value". Once QN_op points at an add op, the op's
  // description follows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Use of uninitialized value.\n");
  QN_op = (OP *)&op_;
  op_.op_type = OP_ADD;
  testing::internal::CaptureStderr();
  Quon_report_uninit(Quon_sv_2mortal(Quon_newSV(0)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Use of uninitialized value in addition (+).\n");
  QN_dowarn = 0;
}

}  // namespace
