// Syntax-error reports with the text near the error, and the encodings
// recognised at the start of a source file.
#include "support.h"
#include "lex/internal.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class SyntaxErrorTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    static COP cop;
    memset(&cop, 0, sizeof cop);
    CopLINE(&cop) = 5;
    QN_curcop = &cop;
    QN_errors = Quon_newSVpvn("", 0);
    QN_dowarn = 0;
    base_ = QN_savestack_ix;
    Quon_lex_start(Quon_sv_2mortal(newSVpvs("print 1 +;\n")), nullptr, 0);
  }
  void TearDown() override {
    Quon_leave_scope(base_);
    SvREFCNT_dec(QN_errors);
    QN_errors = nullptr;
    QN_curcop = nullptr;
    QN_in_eval = 0;
    InterpTest::TearDown();
  }
  std::string Report(const char *msg = "syntax error") {
    SvCUR_set(QN_errors, 0);
    Quon_yyerror(msg);
    return std::string(SvPVX(QN_errors), SvCUR(QN_errors));
  }
  // Puts the lexer's positions at offsets into the line.
  void At(int prev, int token, int pos) {
    char *buf = SvPVX(QN_parser->linestr);
    QN_parser->prev_token_start = buf + prev;
    QN_parser->token_start = buf + token;
    QN_parser->bufptr = buf + pos;
  }
  I32 base_ = 0;
};

TEST_F(SyntaxErrorTest, QuotesTheTextNearTheError) {
  QN_parser->source_handle = Quon_QuonIO_stdin();
  QN_parser->lookahead = ';';
  At(7, 9, 10);  // after "1", at ";", past ";"
  EXPECT_EQ(Report(), "syntax error at - line 5, near \"+;\"\n");
  At(9, 9, 10);  // no separate previous token: the current one
  EXPECT_EQ(Report(), "syntax error at - line 5, near \";\"\n");
  QN_parser->source_handle = nullptr;
  EXPECT_EQ(Report(), "syntax error at - line 5, at EOF\n");  // end of a string eval
  EXPECT_EQ(QN_parser->error_count, 3);
}

TEST_F(SyntaxErrorTest, DescribesThePlaceWhenNoTextCanBeQuoted) {
  At(10, 10, 10);
  const struct {
    I32 lookahead;
    U8 state;
    bool pattern;
    const char *place;
  } cases[] = {
      {0, LS_NORMAL, false, "at EOF"},
      {-2, LS_NORMAL, false, "at end of line"},
      {-2, LS_STRING_PART, false, "within string"},
      {-2, LS_STRING_PART, true, "within pattern"},
      {300, LS_NORMAL, false, "next token ???"},
      {1, LS_NORMAL, false, "next char ^A"},
      {'x', LS_NORMAL, false, "next char x"},
      {0xE9, LS_NORMAL, false, "next char \\351"},
  };
  OP dummy;
  for (const auto &c : cases) {
    QN_parser->lookahead = c.lookahead;
    QN_parser->lexer_state = c.state;
    QN_parser->pattern_op = c.pattern ? &dummy : nullptr;
    EXPECT_EQ(Report(), std::string("syntax error at - line 5, ") + c.place + "\n") << c.place;
  }
  QN_parser->pattern_op = nullptr;
}

TEST_F(SyntaxErrorTest, NamesARunawayStringOnce) {
  At(10, 10, 10);
  QN_parser->lookahead = 0;
  QN_parser->multi_start_line = 2;
  QN_parser->multi_end_line = 5;
  QN_parser->multi_open = QN_parser->multi_close = '"';
  EXPECT_EQ(Report(), "syntax error at - line 5, at EOF\n  (Might be a runaway multi-line \"\" string starting on line 2)\n");
  EXPECT_EQ(Report(), "syntax error at - line 5, at EOF\n");
}

TEST_F(SyntaxErrorTest, WarningsAreNotCounted) {
  At(10, 10, 10);
  QN_parser->lookahead = 0;
  testing::internal::CaptureStderr();
  Quon_yywarn("Bareword found where operator expected");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bareword found where operator expected at - line 5, at EOF\n");
  EXPECT_EQ(QN_parser->error_count, 0);
  EXPECT_EQ(QN_in_eval, 0);
  EXPECT_EQ(SvCUR(QN_errors), 0u);
}

TEST_F(SyntaxErrorTest, TheTenthErrorInAnEvalFollowsTheEarlierOnes) {
  At(10, 10, 10);
  QN_parser->lookahead = 0;
  QN_parser->error_count = 9;
  QN_in_eval = EVAL_INEVAL;
  SetUpMainStash(QN_curcop);
  QN_errgv = Quon_gv_fetchpv("@", GVFETCH_ADD, SVt_PV);
  Quon_sv_setpv(GvSVn(QN_errgv), "earlier\n");
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([] { Quon_yyerror("syntax error"); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "earlier\nsyntax error at - line 5, at EOF\n- has too many errors.\n");
  QN_errgv = nullptr;
  TearDownMainStash();
}

TEST_F(SyntaxErrorTest, AbandonsADeclarationInProgress) {
  At(10, 10, 10);
  QN_parser->lookahead = 0;
  QN_parser->declaring = 141;
  Report();
  EXPECT_EQ(QN_parser->declaring, 0);
}

// Source files starting with a byte-order mark or with UTF-16 text.
class SourceEncodingTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
    // The filters' I/O values are objects; their destructor lookup needs
    // method caches the fixture does not have.
    QN_destroyhook = [](SV *) { return false; };
    base_ = QN_savestack_ix;
    snprintf(path_, sizeof path_, "/tmp/quon_bom_%d.qn", (int)getpid());
  }
  void TearDown() override {
    Quon_leave_scope(base_);
    unlink(path_);
    QN_destroyhook = Quon_sv_destroyable;
    TearDownMainStash();
    InterpTest::TearDown();
  }
  // Opens the file as the source and reads its first line as the token
  // loop does; returns where lexing starts.
  char *Open(const std::string &bytes) {
    FILE *f = fopen(path_, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    Quon_lex_start(nullptr, QuonIO_open(path_, "r"), 0);
    SV *line = QN_parser->linestr;
    SvCUR_set(line, 0);
    Quon_filter_gets(line, 0);
    QN_parser->bufptr = SvPVX(line);
    QN_parser->buffer_end = SvPVX(line) + SvCUR(line);
    return Quon_swallow_bom(SvPVX(line));
  }
  // The text from s on, then every further line the filters give.
  static std::string Rest(const char *s) {
    std::string text(s, QN_parser->buffer_end - s);
    SV *more = Quon_sv_2mortal(Quon_newSVpvn("", 0));
    while (true) {
      SvCUR_set(more, 0);
      if (Quon_filter_read(0, more, 0) <= 0) break;
      text.append(SvPVX(more), SvCUR(more));
    }
    return text;
  }
  static std::string Utf16(const std::u16string &text, bool little) {
    std::string out;
    for (char16_t u : text) {
      const char hi = (char)(u >> 8), lo = (char)(u & 0xFF);
      out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  }
  I32 base_ = 0;
  char path_[64];
};

TEST_F(SourceEncodingTest, Utf8MarkIsSkipped) {
  char *s = Open("\xEF\xBB\xBF" "1;\n");
  EXPECT_EQ(s, SvPVX(QN_parser->linestr) + 3);
  EXPECT_EQ(Rest(s), "1;\n");
}

TEST_F(SourceEncodingTest, Utf32IsRefused) {
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([&] { Open(std::string("\xFF\xFE\0\0" "1\0\0\0", 8)); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported script encoding UTF-32LE.\n");
  Quon_leave_scope(base_);
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([&] { Open(std::string("\0\0\xFE\xFF\0\0\0" "1", 8)); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported script encoding UTF-32BE.\n");
}

TEST_F(SourceEncodingTest, Utf16WithAndWithoutMarkReadsAsUtf8) {
  const std::u16string text = u"$x = \"\u00e9\u20ac\";\nprint $x;\n";
  const std::string want = "$x = \"\xC3\xA9\xE2\x82\xAC\";\nprint $x;\n";
  const struct {
    std::string bytes;
    const char *what;
  } cases[] = {
      {"\xFE\xFF" + Utf16(text, false), "big-endian with mark"},
      {"\xFF\xFE" + Utf16(text, true), "little-endian with mark"},
      {Utf16(text, false), "big-endian without mark"},
      {Utf16(text, true), "little-endian without mark"},
  };
  for (const auto &c : cases) {
    char *s = Open(c.bytes);
    EXPECT_TRUE(SvUTF8(QN_parser->linestr)) << c.what;
    EXPECT_EQ(Rest(s), want) << c.what;
    Quon_leave_scope(base_);
  }
}

TEST_F(SourceEncodingTest, SurrogatePairSplitAcrossReads) {
  // "a\n" is the first line; the next read of 160 bytes ends with the
  // leading half of U+1F600.
  std::u16string text = u"a\n";
  text += std::u16string(79, u'b');
  text += u"\U0001F600\n";
  char *s = Open("\xFE\xFF" + Utf16(text, false));
  EXPECT_EQ(Rest(s), "a\n" + std::string(79, 'b') + "\xF0\x9F\x98\x80\n");
}

}  // namespace
