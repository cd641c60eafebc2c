// The lexer's record and buffer interface.
#include "support.h"

class LexBufTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The COP is static and so shared by the tests, which is why its line number is set again for
    // each one.
    static COP cop;
    QN_curcop = &cop;
    cop.cop_line = 1;
    // Opens the scope that will own the save entries of Quon_lex_start; the LEAVE in TearDown
    // closes it.
    ENTER;
  }
  void TearDown() override {
    // Frees the record through its save entry (a croak inside a test
    // already unwound every scope).
    if (QN_scopestack_ix > 0) LEAVE;
    EXPECT_EQ(QN_parser, nullptr);
    InterpTest::TearDown();
  }
  std::string Buffer() { return std::string(SvPVX(QN_parser->linestr), SvCUR(QN_parser->linestr)); }
};

TEST_F(LexBufTest, StartCopiesOrSharesTheText) {
  Quon_lex_start(nullptr, nullptr, 1);
  EXPECT_EQ(Buffer(), "\n;");
  EXPECT_EQ(QN_parser->lookahead, -2);
  EXPECT_EQ(QN_parser->statement_line, -1);
  EXPECT_EQ(QN_parser->expecting, EXPECT_STATEMENT);
  EXPECT_EQ(QN_parser->lexer_state, LS_NORMAL);
  EXPECT_EQ(QN_parser->bufptr, SvPVX(QN_parser->linestr));
  EXPECT_EQ(QN_parser->buffer_end, QN_parser->bufptr + 2);

  // With flags 0, a writable text that ends in ';' is used in place, hence the second reference. A
  // text without the ';' has to be extended with "\n;", and a read-only one is left alone, so both
  // of those are copied.
  SV *own = Quon_newSVpvn("1;", 2);
  Quon_lex_start(own, nullptr, 0);
  EXPECT_EQ(QN_parser->linestr, own);  // shared, not copied
  EXPECT_EQ(SvREFCNT(own), 2u);
  SV *bare = Quon_sv_2mortal(Quon_newSVpvn("1", 1));
  Quon_lex_start(bare, nullptr, 0);
  EXPECT_EQ(Buffer(), "1\n;");
  EXPECT_NE(QN_parser->linestr, bare);
  SV *ro = Quon_sv_2mortal(Quon_newSVpvn("1;", 2));
  SvREADONLY_on(ro);
  Quon_lex_start(ro, nullptr, 0);
  EXPECT_EQ(Buffer(), "1;");
  EXPECT_NE(QN_parser->linestr, ro);
  // Gives up the test's own reference; the lexer's is released when its scope is left.
  SvREFCNT_dec(own);
}

TEST_F(LexBufTest, StuffingReadingAndDiscarding) {
  Quon_lex_start(Quon_sv_2mortal(Quon_newSVpvn("abc;", 4)), nullptr, 1);
  Quon_lex_stuff_pvn("xy", 2, 0);
  EXPECT_EQ(Buffer(), "xyabc;");
  EXPECT_EQ(*QN_parser->bufptr, 'x');  // the inserted text is read next
  Quon_lex_unstuff(QN_parser->bufptr);  // nothing
  // Unstuffing deletes from bufptr up to the given point, here the two bytes "xy" just inserted.
  Quon_lex_unstuff(QN_parser->bufptr + 2);
  EXPECT_EQ(Buffer(), "abc;");
  // Reading moves bufptr past "ab" but leaves the bytes in the buffer. Discarding then removes
  // them and brings bufptr back to the start.
  Quon_lex_read_to(QN_parser->bufptr + 2);
  Quon_lex_discard_to(SvPVX(QN_parser->linestr));  // nothing
  Quon_lex_discard_to(QN_parser->bufptr);
  EXPECT_EQ(Buffer(), "c;");
  EXPECT_EQ(QN_parser->bufptr, SvPVX(QN_parser->linestr));
  testing::internal::CaptureStderr();
  // One byte past buffer_end is out of range, and the call dies instead of moving bufptr there.
  int code = RunCatching([] { Quon_lex_read_to(QN_parser->buffer_end + 1); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Lexing code internal error (lex_read_to)"), std::string::npos) << err;
}

TEST_F(LexBufTest, Latin1AndUtf8Stuffing) {
  Quon_lex_start(Quon_sv_2mortal(Quon_newSVpvn(";", 1)), nullptr, 1);
  Quon_lex_stuff_pvn("\xc3\xa9", 2, LEXF_UTF8_TEXT);  // é into a Latin-1 buffer
  // The bytes C3 A9 decode to U+00E9, which fits in one Latin-1 byte. C4 81 below is U+0101, above
  // 0xFF, so that insertion dies.
  EXPECT_EQ(Buffer(), "\xe9;");
  EXPECT_EQ(Quon_lex_read_unichar(0), 0xE9);
  EXPECT_EQ(Quon_lex_read_unichar(0), ';');
  testing::internal::CaptureStderr();
  int code = RunCatching([] { Quon_lex_stuff_pvn("\xc4\x81", 2, LEXF_UTF8_TEXT); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Lexing code attempted to stuff non-Latin-1 character into Latin-1 input"), std::string::npos);
}

TEST_F(LexBufTest, ReadSpaceSkipsCommentsAndCountsLines) {
  Quon_lex_start(Quon_sv_2mortal(Quon_newSVpvn("  # note\n  x;", 13)), nullptr, 1);
  const U32 line = CopLINE(QN_curcop);
  Quon_lex_read_space(LEXF_NO_READ);
  EXPECT_EQ(*QN_parser->bufptr, 'x');
  // Two spaces, "# note" and the newline take 9 bytes, so the new line starts at offset 9, before
  // its own indentation.
  EXPECT_EQ(QN_parser->line_start, SvPVX(QN_parser->linestr) + 9);
  (void)line;
}

TEST_F(LexBufTest, LineDirectivesSetTheNextLineNumber) {
  struct Case {
    const char *text;
    U32 line;  // after the call; the current line starts at 10
  } cases[] = {{"# line 42\n", 41}, {"#line 7\n", 6}, {"# line 5x\n", 11}, {"x\n", 11}, {"# line 3 \r\n", 2}};
  for (const Case &c : cases) {
    QN_curcop->cop_line = 10;
    Quon_incline(c.text);
    EXPECT_EQ(CopLINE(QN_curcop), c.line) << c.text;
  }
}
