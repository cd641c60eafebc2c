// The lexer's scanners, driven through the buffer interface: each test
// starts a parser state on a text, calls a scanner at a position in it and
// checks the values, ops and messages it leaves.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "sv_testutil.h"
#include "lex/toke_scan.h"
#include "lex/tokens.h"

namespace {

// Fixture for driving single scanners. Start puts a text into a fresh parser state. The scanner
// then leaves its results in QN_parser: delimited text in stuffed and replacement, a token value
// in token_value, or an op picked up with Quon_lex_take_pending. Text and Repl take the strings
// out and free them, so flags or numbers stored on those strings have to be read first. Line
// numbers counted by the scanners show up in cop_.cop_line.
class LexScanTest : public InterpTest {
 protected:
  // The base class goes first because the stash, the scope and the flags belong to the interpreter
  // it sets up. Warnings and hints are globals, so they are cleared here and a test turns on what
  // it needs. ENTER and SAVETMPS open the scope that holds the parser state and the mortal values
  // made by Start; TearDown closes it.
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash(&cop_);
    // Line checks count from this value: a text with two newlines in it leaves cop_line at 3.
    // Start does not reset it, so a test that lexes several texts carries the count on unless it
    // sets the line itself.
    cop_.cop_line = 1;
    QN_dowarn = 0;
    QN_hints = 0;
    ENTER;
    SAVETMPS;
  }
  void TearDown() override {
    // The test's scope is left while the interpreter still exists, since leaving it releases the
    // parser state and temporaries. The depth check keeps LEAVE from running when no scope is
    // open.
    if (QN_scopestack_ix > 0) {
      FREETMPS;
      LEAVE;
    }
    QN_dowarn = 0;
    QN_hints = 0;
    if (!dir_.empty()) {
      std::string cmd = "rm -rf " + dir_;
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
    TearDownMainStash();
    InterpTest::TearDown();
  }

  // Starts lexing exactly text (no source handle, like a string eval,
  // unless one is given) and returns the start of the buffer.
  char *Start(const std::string &text, QuonIO *source = nullptr) {
    // The text goes in as a mortal, so the scope opened in SetUp or Dies releases it and callers
    // have nothing to free. Data and size are passed separately, which lets a text contain zero
    // bytes.
    Quon_lex_start(Quon_sv_2mortal(Quon_newSVpvn(text.data(), text.size())), source, 1);
    SV *line = QN_parser->linestr;
    // The length, the closing zero byte and buffer_end must agree, or a scanner would run past the
    // text or stop short of it. For "0.5" the length becomes 3, byte 3 is zero and buffer_end is
    // the start plus 3. Anything the lexer itself placed after the text is cut off, which lets
    // tests compare the rest of the buffer exactly.
    SvCUR_set(line, text.size());
    SvPVX(line)[text.size()] = '\0';
    QN_parser->buffer_end = SvPVX(line) + text.size();
    return QN_parser->bufptr;
  }

  // Runs fn, which must die; a die unwinds every scope (freeing the parser
  // state), so a new one is entered for what the test does next.
  static std::string Dies(const std::function<void()> &fn) {
    std::string err = DiesWith(fn);
    // Opening a scope regardless would leave one too many when some scope survived the die,
    // because TearDown leaves just one.
    if (QN_scopestack_ix == 0) {
      ENTER;
      SAVETMPS;
    }
    return err;
  }

  // A handle reading data from a file.
  QuonIO *Source(const std::string &data) {
    // The directory is made once per test and the file in it is reused. A second call truncates
    // and rewrites the same path, so a handle from an earlier call should have read its data by
    // then.
    if (dir_.empty()) {
      // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
      // array and not a string literal.
      char tmpl[] = "/tmp/lexscan_test_XXXXXX";
      EXPECT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
    }
    const std::string path = dir_ + "/src";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
    SV *name = Quon_newSVpvn(path.data(), path.size());
    QuonIO *f = QuonIO_openn(nullptr, "r", -1, 0, 0, nullptr, 1, &name);
    SvREFCNT_dec(name);
    EXPECT_NE(f, nullptr);
    return f;
  }

  // Takes the scanned text out of the parser state.
  static std::string Take(SV **slot) {
    SV *sv = *slot;
    *slot = nullptr;
    if (!sv) return "<none>";
    std::string text(SvPVX(sv), SvCUR(sv));
    SvREFCNT_dec(sv);
    return text;
  }
  // Often called just for its effect, to release the scanned text between two scans.
  static std::string Text() { return Take(&QN_parser->stuffed); }
  static std::string Repl() { return Take(&QN_parser->replacement); }

  COP cop_{};
  std::string dir_;
};

// ---- Delimited text ----

TEST_F(LexScanTest, QuotedTextDelimitersAndEscapes) {
  struct Case {
    const char *src;
    bool keep_bs, keep_delims;
    const char *text, *rest;
    char close;
  };
  // Brackets nest: in "{a{b}c} x" the depth goes 1, 2, 1, 0, so the scan ends at the second
  // closing brace and the inner pair stays in the text. A closing bracket used as the opener, as
  // in ")abc)", simply ends at its next occurrence. A backslash is dropped when it escapes a
  // delimiter; "\n" and a doubled backslash stay as written for a later stage to interpret.
  const Case cases[] = {
      {"{a{b}c} x", false, false, "a{b}c", " x", '}'},
      {"{a\\}b}", false, false, "a}b", "", '}'},
      {"(a\\(b)", false, false, "a(b", "", ')'},
      {"(a\\nb)", false, false, "a\\nb", "", ')'},
      {")abc)", false, false, "abc", "", ')'},
      {">abc>;", false, false, "abc", ";", '>'},
      {"<a<b>>", false, false, "a<b>", "", '>'},
      {"/a\\/b\\\\/", false, false, "a/b\\\\", "", '/'},
      {"(a\\(b)", true, true, "(a\\(b)", "", ')'},
  };
  for (const Case &c : cases) {
    char *s = Start(c.src);
    char *end = Quon_scan_str(s, c.keep_bs, c.keep_delims);
    ASSERT_NE(end, nullptr) << c.src;
    EXPECT_EQ(std::string(end), c.rest) << c.src;
    // The closing delimiter is kept as the integer value of the scanned string, so this check has
    // to come before Text frees that string.
    EXPECT_EQ(SvIVX(QN_parser->stuffed), c.close) << c.src;
    EXPECT_EQ(Text(), c.text) << c.src;
  }
}

TEST_F(LexScanTest, WhiteSpaceBeforeTheDelimiterIsSkipped) {
  char *end = Quon_scan_str(Start("  # note\n 'x';"), false, false);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(end, ";");
  EXPECT_EQ(Text(), "x");
  // s{a} {b}: the replacement's own delimiter may follow blanks.
  SetUpCompilingSub();
  // The returned pointer is past the "g" modifier, and the op waiting in pending_op already
  // carries the flag. Taking the pending op hands it to the test, which frees it.
  end = Quon_scan_subst(Start("{a} {b}g"));
  EXPECT_STREQ(end, "");
  EXPECT_TRUE(((PMOP *)QN_parser->pending_op)->op_pmflags & PMf_GLOBAL);
  Quon_op_free(Quon_lex_take_pending());
  EXPECT_EQ(Text(), "a");
  EXPECT_EQ(Repl(), "b");
  TearDownCompilingSub();
}

TEST_F(LexScanTest, EvalTextCountsLinesAndUnterminatedResetsThem) {
  char *s = Start("'a\nb\nc' x");
  ASSERT_NE(Quon_scan_str(s, false, false), nullptr);
  EXPECT_EQ(cop_.cop_line, 3u);
  EXPECT_EQ(QN_parser->multi_start_line, 1);
  EXPECT_EQ(QN_parser->multi_end_line, 3);
  EXPECT_EQ(Text(), "a\nb\nc");

  // The second text starts with the line still at 3 from the first one. Its inner braces balance
  // but the outer one never closes, so the scan crosses two newlines, fails with null and puts the
  // line back to 3.
  s = Start("{a\n{b}\n");
  EXPECT_EQ(Quon_scan_str(s, false, false), nullptr);
  EXPECT_EQ(cop_.cop_line, 3u);  // back at the construct's first line
  EXPECT_EQ(QN_parser->stuffed, nullptr);
}

TEST_F(LexScanTest, FileSourceReadsOnAndStoresLineEndsAsNewlines) {
  char *s = Start("q(ab\r\n", Source("cd\n\r\nef) rest\n"));
  char *end = Quon_scan_str(s + 1, false, false);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(Text(), "ab\ncd\n\nef");
  EXPECT_EQ(std::string(end), " rest\n");
  EXPECT_EQ(cop_.cop_line, 4u);
}

TEST_F(LexScanTest, Utf8DelimiterAndText) {
  QN_hints = HINTBIT_UTF8;
  // The literal is split because a hex escape takes as many hex digits as follow it, and the
  // letter a would be read as part of "\xab". With the UTF-8 hint on, the delimiter is one
  // character of two bytes, and the value stored for it is the code point 0xAB, not the first byte
  // 0xC2.
  char *s = Start("\xc2\xab" "a\xc3\xa9" "\xc2\xab;");  // « a é «
  char *end = Quon_scan_str(s, false, false);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::string(end), ";");
  EXPECT_EQ(SvIVX(QN_parser->stuffed), 0xAB);
  EXPECT_TRUE(SvUTF8(QN_parser->stuffed));
  EXPECT_EQ(Text(), "a\xc3\xa9");
}

// ---- Patterns, substitutions, transliterations ----

TEST_F(LexScanTest, PatternModifiersAndMatchOnce) {
  SetUpCompilingSub();
  char *s = Start("/ab/gimx;");
  char *end = Quon_scan_pat(s, OP_MATCH);
  EXPECT_STREQ(end, ";");
  PMOP *pm = (PMOP *)Quon_lex_take_pending();
  EXPECT_EQ(pm->op_pmflags & (PMf_GLOBAL | PMf_FOLD | PMf_MULTILINE | PMf_EXTENDED),
            (U32)(PMf_GLOBAL | PMf_FOLD | PMf_MULTILINE | PMf_EXTENDED));
  EXPECT_EQ(QN_parser->token_value.ival, OP_MATCH);
  EXPECT_EQ(Text(), "ab");
  Quon_op_free((OP *)pm);

  // The question mark as delimiter gives the once flag, and the "o" modifier gives PMf_KEEP.
  s = Start("?x?o");
  Quon_scan_pat(s, OP_MATCH);
  pm = (PMOP *)Quon_lex_take_pending();
  EXPECT_TRUE(pm->op_pmflags & PMf_ONCE);
  EXPECT_TRUE(pm->op_pmflags & PMf_KEEP);
  EXPECT_EQ(pm->op_pmstashstartu.op_pmstash, QN_curstash);
  // A match-once pattern is listed in magic on the current stash. mg_ptr is an array of op
  // pointers and mg_len its size in bytes, so a single entry means a length of sizeof(PMOP *).
  MAGIC *mg = Quon_mg_find((SV *)QN_curstash, QUON_MAGIC_symtab);
  ASSERT_NE(mg, nullptr);
  EXPECT_EQ(mg->mg_len, (I32)sizeof(PMOP *));
  EXPECT_EQ(((PMOP **)mg->mg_ptr)[0], pm);
  Text();

  // qr takes no g or c.
  s = Start("/x/gc");
  // Modifier scanning stops at the first letter this operator does not accept, so the "g" ends it
  // and both letters stay in the buffer.
  EXPECT_STREQ(Quon_scan_pat(s, OP_QR), "gc");
  Text();
  TearDownCompilingSub();
}

TEST_F(LexScanTest, MeaninglessContinueModifierWarns) {
  SetUpCompilingSub();
  QN_dowarn = G_WARN_ON;
  // For a match, "c" draws a warning when "g" is absent and is silent together with it. A
  // substitution has its own wording.
  std::string err = StderrOf([&] { Quon_scan_pat(Start("/x/c"), OP_MATCH); });
  EXPECT_NE(err.find("Use of /c modifier is meaningless without /g"), std::string::npos) << err;
  Text();
  err = StderrOf([&] { Quon_scan_pat(Start("/x/gc"), OP_MATCH); });
  EXPECT_EQ(err, "");
  Text();
  err = StderrOf([&] { Quon_scan_subst(Start("/x/y/c")); });
  EXPECT_NE(err.find("Use of /c modifier is meaningless in s///"), std::string::npos) << err;
  Text();
  Repl();
  TearDownCompilingSub();
}

TEST_F(LexScanTest, SubstitutionPartsAndEvalledReplacement) {
  SetUpCompilingSub();
  struct Case {
    const char *src, *pattern, *repl;
    bool code;
  };
  // With "e" the replacement becomes code: one "e" wraps it in "do {...}", and a second puts "eval
  // " in front. In "/a/b # c/e" the code holds a "#", whose comment would swallow the closing
  // brace, so a newline goes in before it: "do {b # c\n}". The two parts may use different
  // brackets, as in "(a)[b]".
  const Case cases[] = {
      {"/a/b/", "a", "b", false},
      {"(a)[b]", "a", "b", false},
      {"/a/b/e", "a", "do {b}", true},
      {"/a/b/ee", "a", "eval do {b}", true},
      {"/a/b # c/e", "a", "do {b # c\n}", true},
  };
  for (const Case &c : cases) {
    char *s = Start(c.src);
    char *end = Quon_scan_subst(s);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0') << c.src;
    PMOP *pm = (PMOP *)Quon_lex_take_pending();
    EXPECT_EQ(QN_parser->token_value.ival, OP_SUBST);
    EXPECT_EQ(bool(pm->op_pmflags & PMf_EVAL), c.code) << c.src;
    // The code flag sits on the replacement string itself, so it is read before Repl frees the
    // string.
    EXPECT_EQ(bool(SvFLAGS(QN_parser->replacement) & SVrepl_CODE), c.code) << c.src;
    EXPECT_EQ(Text(), c.pattern) << c.src;
    EXPECT_EQ(Repl(), c.repl) << c.src;
    Quon_op_free((OP *)pm);
  }
  TearDownCompilingSub();
}

TEST_F(LexScanTest, TransliterationTableSizeAndFlags) {
  SetUpCompilingSub();
  struct Case {
    const char *src;
    U8 priv;
  };
  const Case cases[] = {
      {"/a-z//c", OPpTRANS_COMPLEMENT},
      {"/a-z//cd", OPpTRANS_COMPLEMENT | OPpTRANS_DELETE},
      {"{a}{b}s", OPpTRANS_SQUASH},
  };
  for (const Case &c : cases) {
    char *end = Quon_scan_trans(Start(c.src));
    EXPECT_EQ(*end, '\0') << c.src;
    OP *o = Quon_lex_take_pending();
    EXPECT_EQ(o->op_type, OP_TRANS);
    // The whole private byte is compared, so a stray bit fails the test just as a missing one
    // does.
    EXPECT_EQ(o->op_private, c.priv) << c.src;
    Text();
    Repl();
    Quon_op_free(o);
  }
  TearDownCompilingSub();
}

TEST_F(LexScanTest, UnterminatedConstructsDie) {
  SetUpCompilingSub();
  struct Case {
    std::function<void(char *)> scan;
    const char *src, *msg;
  };
  // In the two-part constructs the message tells which part stayed open: "/abc" never closes the
  // pattern, while "/a/bc" closes "a" and runs out inside the replacement. An unclosed "?" gets
  // the longer message, because it may have been meant as a ternary operator.
  const Case cases[] = {
      {[](char *s) { Quon_scan_pat(s, OP_MATCH); }, "/abc", "Search pattern not terminated at"},
      {[](char *s) { Quon_scan_pat(s, OP_MATCH); }, "?abc",
       "Search pattern not terminated or ternary operator parsed as search pattern"},
      {[](char *s) { Quon_scan_subst(s); }, "/abc", "Substitution pattern not terminated"},
      {[](char *s) { Quon_scan_subst(s); }, "/a/bc", "Substitution replacement not terminated"},
      {[](char *s) { Quon_scan_trans(s); }, "/abc", "Transliteration pattern not terminated"},
      {[](char *s) { Quon_scan_trans(s); }, "{a}{b", "Transliteration replacement not terminated"},
  };
  for (const Case &c : cases) {
    // Every case starts its own parser state, since the die before it released the last one along
    // with the scopes.
    std::string err = Dies([&] { c.scan(Start(c.src)); });
    EXPECT_NE(err.find(c.msg), std::string::npos) << c.src << ": " << err;
  }
  TearDownCompilingSub();
}

// ---- Numbers ----

TEST_F(LexScanTest, NumericLiteralsTable) {
  struct Case {
    const char *src;
    char kind;  // i: IV, u: UV, n: NV, p: string
    double value;
    const char *rest;
  };
  // The kind depends on form and size. A fraction or exponent gives a float even for "0e0". Whole
  // numbers stay signed up to 2^63 - 1, become unsigned up to 2^64 - 1 and floating from 2^64 on.
  // "017" is octal, 1 * 8 + 7 = 15. "0X1F" stops after the zero because the capital X is no prefix
  // here, and "1..5" stops before the dots so that they can be read as the range operator.
  const Case cases[] = {
      {"0x1F", 'i', 31, ""},
      {"0b101", 'i', 5, ""},
      {"017;", 'i', 15, ";"},
      {"0", 'i', 0, ""},
      {"0X1F", 'i', 0, "X1F"},
      {"0.5", 'n', 0.5, ""},
      {"0e0", 'n', 0, ""},
      {"1_000", 'i', 1000, ""},
      {"1..5", 'i', 1, "..5"},
      {"1.5e3", 'n', 1500, ""},
      {".25", 'n', 0.25, ""},
      {"9223372036854775807", 'i', 9223372036854775807.0, ""},
      {"9223372036854775808", 'u', 9223372036854775808.0, ""},
      {"18446744073709551616", 'n', 18446744073709551616.0, ""},
      {"0xFFFFFFFFFFFFFFFF", 'u', 18446744073709551615.0, ""},
      {"12abc", 'i', 12, "abc"},
  };
  for (const Case &c : cases) {
    char *s = Start(c.src);
    union yystype_value v;
    char *end = Quon_scan_num(s, &v);
    EXPECT_STREQ(end, c.rest) << c.src;
    ASSERT_NE(v.opval, nullptr);
    SV *sv = cSVOPx(v.opval)->op_sv;
    switch (c.kind) {
      case 'i':
        EXPECT_TRUE(SvIOK(sv) && !SvIsUV(sv)) << c.src;
        // Both sides are compared as doubles, where 2^63 - 1 rounds to 2^63. What separates the
        // largest signed value from the next one up is therefore the flag check, not this
        // comparison.
        EXPECT_EQ((double)SvIVX(sv), c.value) << c.src;
        break;
      case 'u':
        EXPECT_TRUE(SvIOK(sv) && SvIsUV(sv)) << c.src;
        EXPECT_EQ((double)SvUVX(sv), c.value) << c.src;
        break;
      default:
        EXPECT_TRUE(SvNOK(sv) && !SvIOK(sv)) << c.src;
        EXPECT_EQ(SvNVX(sv), c.value) << c.src;
    }
    Quon_op_free(v.opval);
  }
}

TEST_F(LexScanTest, NumberWarningsAndErrors) {
  QN_dowarn = G_WARN_ON;
  struct Case {
    const char *src, *msg;
  };
  // An underscore must stand between two digits; doubled, trailing, or next to a dot, an exponent
  // or a prefix it draws the warning. "0x1_0000_0000" is 2^32, just above 0xffffffff, and
  // "0x10000000000000000" is 2^64, which no longer fits an integer. The last case is a well-placed
  // underscore and must stay silent.
  const Case cases[] = {
      {"1__000", "Misplaced _ in number"},
      {"1_ ", "Misplaced _ in number"},
      {"1._5", "Misplaced _ in number"},
      {"1e_5", "Misplaced _ in number"},
      {"0x_1", "Misplaced _ in number"},
      {"0x1_0000_0000", "Hexadecimal number > 0xffffffff non-portable"},
      {"0x10000000000000000", "Integer overflow in hexadecimal number"},
      {"0b2", "Illegal binary digit '2'"},
      {"018", "Illegal octal digit '8'"},
      {"1_000", nullptr},
  };
  for (const Case &c : cases) {
    // Zeroed so that the check after the scan can tell whether an op was made; without it, a scan
    // that sets no value would leave garbage to be freed.
    union yystype_value v{};
    std::string err = StderrOf([&] { Quon_scan_num(Start(c.src), &v); });
    if (c.msg)
      EXPECT_NE(err.find(c.msg), std::string::npos) << c.src << ": " << err;
    else
      EXPECT_EQ(err, "") << c.src;
    if (v.opval) Quon_op_free(v.opval);
  }
  const std::string digits(251, '7');
  std::string err = Dies([&] {
    union yystype_value v;
    Quon_scan_num(Start(digits), &v);
  });
  EXPECT_NE(err.find("Number too long"), std::string::npos) << err;
  // Overflow past 64 bits gives a floating value.
  union yystype_value v;
  // Capturing stderr here just keeps the overflow warning out of the test output. The value is
  // 16^16 = 2^64, which a double holds exactly, so the equality check below is sound.
  StderrOf([&] { Quon_scan_num(Start("0x10000000000000000"), &v); });
  EXPECT_EQ(SvNVX(cSVOPx(v.opval)->op_sv), 18446744073709551616.0);
  Quon_op_free(v.opval);
}

TEST_F(LexScanTest, VersionStrings) {
  struct Case {
    const char *src, *value, *rest;
    bool magic, utf8;
  };
  // Each number becomes one character: "v65" is "A", and "1.2.3" needs no "v" because it has two
  // dots. The 333 in the third case does not fit a byte, so it is stored as c5 8d and the string
  // is flagged UTF-8. Before "=>" the word is a plain string without magic. Underscores are
  // skipped in the value, so "v1_0.2" gives 10 and 2.
  const Case cases[] = {
      {"v65;", "A", ";", true, false},
      {"1.2.3 ", "\x01\x02\x03", " ", true, false},
      {"v1.22.333", "\x01\x16\xc5\x8d", "", true, true},
      {"v1 => 2", "v1", " => 2", false, false},
      {"v1_0.2", "\x0a\x02", "", true, false},
  };
  for (const Case &c : cases) {
    union yystype_value v;
    char *end = Quon_scan_num(Start(c.src), &v);
    EXPECT_STREQ(end, c.rest) << c.src;
    SV *sv = cSVOPx(v.opval)->op_sv;
    EXPECT_EQ(PvOf(sv), c.value) << c.src;
    EXPECT_EQ(bool(SvUTF8(sv)), c.utf8) << c.src;
    MAGIC *mg = SvMAGICAL(sv) ? Quon_mg_find(sv, QUON_MAGIC_vstring) : nullptr;
    EXPECT_EQ(mg != nullptr, c.magic) << c.src;
    if (mg) {
      // The magic keeps the literal as it was written, underscores included: the source text minus
      // whatever the scanner left over.
      EXPECT_EQ(std::string(mg->mg_ptr, mg->mg_len), std::string(c.src, strlen(c.src) - strlen(c.rest))) << c.src;
    }
    Quon_op_free(v.opval);
  }
  // A letter after the digits: no value.
  SV *sv = Quon_sv_2mortal(Quon_newSV(0));
  const char text[] = "v12abc";
  // The scanner stops at the letter, three bytes in after "v12", and leaves the target undefined,
  // so a caller can see that this is an ordinary word.
  EXPECT_EQ(Quon_scan_vstring(text, text + 6, sv), text + 3);
  EXPECT_FALSE(SvOK(sv));
}

// ---- Words and sigil names ----

TEST_F(LexScanTest, WordsAndTheirLengthLimit) {
  char buf[256];
  STRLEN len;
  // The old package separator ' is rewritten as "::", so 11 source bytes give the 12-byte name
  // "main::var::x". The last "::" is not followed by a word and stays in the buffer. With the
  // package flag off, as in the next call, the word ends at the quote.
  char *s = Start("main'var::x::$y");
  char *end = Quon_scan_word(s, buf, sizeof buf, true, &len);
  EXPECT_STREQ(buf, "main::var::x");
  EXPECT_STREQ(end, "::$y");
  EXPECT_EQ(len, 12u);
  end = Quon_scan_word(Start("a'b"), buf, sizeof buf, false, &len);
  EXPECT_STREQ(buf, "a");

  // A 256-byte buffer takes a word of 252 bytes; one more and the scanner dies rather than cut the
  // name.
  const std::string w252(252, 'w');
  Quon_scan_word(Start(w252 + " "), buf, sizeof buf, false, &len);
  EXPECT_EQ(len, 252u);
  std::string err = Dies([&] { Quon_scan_word(Start(w252 + "w"), buf, sizeof buf, false, &len); });
  EXPECT_NE(err.find("Identifier too long"), std::string::npos) << err;
}

TEST_F(LexScanTest, SigilNames) {
  struct Case {
    const char *src, *name, *rest;
  };
  // Unlike a plain word, a variable name keeps a trailing "::", so "$Foo::$x" gives "Foo::". A
  // caret name starts with a control character: W is 0x57, which becomes 0x17. A name that starts
  // with a digit takes digits alone. An empty name means the sigil dereferences what follows:
  // "$$x" stops before the second dollar, and "${ $x }" stops at the brace, which is left to open
  // a block.
  const Case cases[] = {
      {"$foo;", "foo", ";"},
      {"$main'var", "main::var", ""},
      {"$::x", "::x", ""},
      {"$Foo::$x", "Foo::", "$x"},
      {"$123a", "123", "a"},
      {"${^WARNING_BITS} ", "\x17" "ARNING_BITS", " "},
      {"${ foo }", "foo", ""},
      {"$^W", "\x17", ""},
      {"$$x", "", "$x"},
      {"${ $x }", "", "{ $x }"},
      {"$;", ";", ""},
  };
  for (const Case &c : cases) {
    char buf[256];
    char *s = Start(c.src);
    char *end = Quon_scan_ident(s, QN_parser->buffer_end, buf, sizeof buf, false);
    EXPECT_STREQ(buf, c.name) << c.src;
    EXPECT_STREQ(end, c.rest) << c.src;
  }
}

TEST_F(LexScanTest, BracedNameWithSubscriptGetsAFakeBracket) {
  char buf[256];
  char *s = Start("${name[1]}");
  char *end = Quon_scan_ident(s, QN_parser->buffer_end, buf, sizeof buf, false);
  EXPECT_STREQ(buf, "name");
  EXPECT_STREQ(end, "[1]}");
  // The opening brace has been consumed along with the name, but its closing partner is still in
  // the buffer after the subscript. The fake entry on the bracket stack is there to match it. The
  // depth is asserted because the next line reads entry 0.
  ASSERT_EQ(QN_parser->bracket_depth, 1);
  EXPECT_EQ((U8)QN_parser->bracket_stack[0], EXPECT_OPERATOR | EXPECT_FAKE_BRACKET);
}

// ---- Constant text of interpolated strings ----

class ScanConstTest : public LexScanTest {
 protected:
  // Scans s as the text of a construct of the given type; returns the
  // constant and leaves the end in rest_.
  std::string Scan(const char *src, I32 construct = OP_STRINGIFY, OP *pat = nullptr) {
    char *s = Start(src);
    // These fields are set after Start, which makes a new parser state. The construct and the
    // pattern op choose the rules the scanner follows.
    QN_parser->construct = (U16)construct;
    QN_parser->pattern_op = pat;
    QN_parser->token_value.opval = nullptr;
    char *end = Quon_scan_const(s);
    rest_ = end;
    utf8_ = false;
    OP *o = QN_parser->token_value.opval;
    if (!o) return "<none>";
    SV *sv = cSVOPx(o)->op_sv;
    utf8_ = SvUTF8(sv);
    std::string out = PvOf(sv);
    Quon_op_free(o);
    return out;
  }
  std::string rest_;
  bool utf8_ = false;
};

TEST_F(ScanConstTest, StringEscapes) {
  struct Case {
    const char *src, *value, *rest;
    bool utf8;
  };
  // The constant ends where interpolation or a case escape such as "\U" begins; an "@" before a
  // blank is plain text. Characters up to 0xff are stored as single bytes until one needs more. In
  // "\x{e9}\x{100}" the second escape forces the string to UTF-8, so the e9 already stored is
  // turned into c3 a9 and the flag is set for the whole.
  const Case cases[] = {
      {"a\\tb\\n", "a\tb\n", "", false},
      {"\\101\\x41\\x{41}", "AAA", "", false},
      {"\\xe9", "\xe9", "", false},
      {"\\x{100}", "\xc4\x80", "", true},
      {"\\x{e9}\\x{100}", "\xc3\xa9\xc4\x80", "", true},
      {"\\cA\\ca\\c?", "\x01\x01\x7f", "", false},
      {"\\.\\$\\@", ".$@", "", false},
      {"\\e\\a\\f\\r\\b", "\x1b\x07\x0c\x0d\x08", "", false},
      {"a$b c", "a", "$b c", false},
      {"a@b", "a", "@b", false},
      {"a@ b@-", "a@ b", "@-", false},
      {"x\\Uab", "x", "\\Uab", false},
      {"\\N{U+263A}", "\xe2\x98\xba", "", true},
      {"$x", "<none>", "$x", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Scan(c.src), c.value) << c.src;
    EXPECT_EQ(rest_, c.rest) << c.src;
    EXPECT_EQ(utf8_, c.utf8) << c.src;
  }
}

TEST_F(ScanConstTest, EscapeDiagnostics) {
  QN_dowarn = G_WARN_ON;
  struct Case {
    const char *src, *msg;
  };
  // An unknown letter or digit after a backslash draws a warning, while escaped punctuation such
  // as "\." is silent. "\N{LATIN}" fails because this fixture has no handler for character names;
  // OverloadTest installs one.
  const Case cases[] = {
      {"\\q", "Unrecognized escape \\q passed through"},
      {"\\8", "Unrecognized escape \\8 passed through"},
      {"\\x{41", "Missing right brace on \\x{}"},
      {"\\N", "Missing braces on \\N{}"},
      {"\\N{U+xy}", "Invalid hexadecimal number in \\N{U+...}"},
      {"\\N{LATIN}", "Constant(\\N{LATIN}) unknown: (possibly a missing \"use charnames ...\")"},
      {"\\.", nullptr},
  };
  for (const Case &c : cases) {
    std::string err = StderrOf([&] { Scan(c.src); });
    if (c.msg)
      EXPECT_NE(err.find(c.msg), std::string::npos) << c.src << ": " << err;
    else
      EXPECT_EQ(err, "") << c.src;
  }
  StderrOf([&] { EXPECT_EQ(Scan("\\q"), "q"); });
}

TEST_F(ScanConstTest, PatternTextKeepsItsSyntax) {
  SetUpCompilingSub();
  OP *pm = Quon_newPMOP(OP_MATCH, 0);
  struct Case {
    const char *src, *value, *rest;
  };
  // Escapes go through untouched, as the pattern compiler reads them itself. A dollar at the end,
  // or before ")" or "|", is an anchor and not a variable. Comments "(?#...)" and code blocks
  // "(?{...})" are copied whole, so the "$x" inside them does not end the constant, whereas the
  // bare one in "a$x" does. "\N{3}" is a repeat count, not a character name.
  const Case cases[] = {
      {"\\d\\.x", "\\d\\.x", ""},
      {"a$", "a$", ""},
      {"$)$|", "$)$|", ""},
      {"a@-", "a@-", ""},
      {"a(?#$x)b", "a(?#$x)b", ""},
      {"(?{ $x })c", "(?{ $x })c", ""},
      {"\\N{3}", "\\N{3}", ""},
      {"a$x", "a", "$x"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Scan(c.src, OP_MATCH, pm), c.value) << c.src;
    EXPECT_EQ(rest_, c.rest) << c.src;
  }
  ((PMOP *)pm)->op_pmflags |= PMf_EXTENDED;
  // With the extended flag on, a "#" comment is copied to the end of its line, so the variable
  // named in it is not interpolated.
  EXPECT_EQ(Scan("a # $x\nb", OP_MATCH, pm), "a # $x\nb");
  Quon_op_free(pm);
  TearDownCompilingSub();
}

TEST_F(ScanConstTest, BackslashDigitInReplacementReadsAsCapture) {
  QN_dowarn = G_WARN_ON;
  std::string err = StderrOf([&] { EXPECT_EQ(Scan("x\\1y", OP_SUBST), "x"); });
  EXPECT_NE(err.find("\\1 better written as $1"), std::string::npos) << err;
  // The constant stops before the capture, and the backslash in the buffer has been replaced by a
  // dollar, so the lexer goes on to read "$1" as a variable.
  EXPECT_EQ(rest_, "$1y");
}

TEST_F(ScanConstTest, TransliterationRanges) {
  SetUpCompilingSub();
  // One op with a zeroed 256-entry table serves all the cases. The parser states borrow it through
  // entering_op, so it outlives them and is freed once at the end.
  OP *trans = Quon_newPVOP(OP_TRANS, 0, (char *)Quon_safesyscalloc(256, sizeof(short)));
  struct Case {
    const char *src, *value;
  };
  // A hyphen makes a range just between two characters; first, last or escaped, it stands for
  // itself. An endpoint may be an escape: "\x41-C" runs from 0x41, which is "A", to "C".
  const Case cases[] = {
      {"a-e", "abcde"},
      {"-a", "-a"},
      {"a-", "a-"},
      {"a\\-c", "a-c"},
      {"\\x41-C", "ABC"},
  };
  for (const Case &c : cases) {
    char *s = Start(c.src);
    QN_parser->construct = OP_TRANS;
    QN_parser->entering_op = trans;
    QN_parser->replacement = newSVpvs("");  // the search list is lexed
    QN_parser->token_value.opval = nullptr;
    Quon_scan_const(s);
    // The test made this string, so it drops it, and the slot is cleared to keep the parser state
    // from releasing it again.
    SvREFCNT_dec(QN_parser->replacement);
    QN_parser->replacement = nullptr;
    OP *o = QN_parser->token_value.opval;
    ASSERT_NE(o, nullptr) << c.src;
    EXPECT_EQ(PvOf(cSVOPx(o)->op_sv), c.value) << c.src;
    Quon_op_free(o);
  }
  // A range must not run backwards, and its end cannot begin another one: in "a-c-e" the "c"
  // already closes the first range.
  const std::pair<const char *, const char *> bad[] = {
      {"e-a", "Invalid range \"e-a\" in transliteration operator"},
      {"a-c-e", "Ambiguous range in transliteration operator"},
  };
  for (const auto &b : bad) {
    std::string err = Dies([&] {
      char *s = Start(b.first);
      QN_parser->construct = OP_TRANS;
      QN_parser->entering_op = trans;
      Quon_scan_const(s);
    });
    EXPECT_NE(err.find(b.second), std::string::npos) << b.first << ": " << err;
  }
  Quon_op_free(trans);
  TearDownCompilingSub();
}

// ---- Subscript guesses ----

TEST_F(LexScanTest, IntuitMoreSubscriptOrLiteral) {
  SetUpCompilingSub();
  OP *pm = Quon_newPMOP(OP_MATCH, 0);
  struct Case {
    const char *src;
    bool in_pattern, subscript;
  };
  // Outside a pattern a bracket or brace is taken as a subscript at once, and an arrow counts when
  // one of these follows it. Inside a pattern it is a guess: "{2,3}" is a quantifier, "[abc]",
  // "[^a]" and "[]a]" are character classes, while "[1]" and "{foo}" look like subscripts. "[1"
  // has no closing bracket, so it cannot be a class.
  const Case cases[] = {
      {"[1]", false, true},   {"{foo}", false, true},   {"->[0]", false, true}, {"->x", false, false},
      {"x", false, false},    {"[1]", true, true},      {"[abc]", true, false}, {"{2,3}", true, false},
      {"{2}", true, false},   {"{foo}", true, true},    {"[^a]", true, false},  {"[]a]", true, false},
      {"[1", true, true},     {"[\\d]", true, false},
  };
  for (const Case &c : cases) {
    char *s = Start(c.src);
    QN_parser->pattern_op = c.in_pattern ? pm : nullptr;
    EXPECT_EQ(Quon_intuit_more(s), c.subscript) << c.src << (c.in_pattern ? " in a pattern" : "");
  }
  // Cleared before the op is freed, so that the parser state does not point at freed memory.
  QN_parser->pattern_op = nullptr;
  Quon_op_free(pm);
  TearDownCompilingSub();
}

// ---- Identifier resolution ----

class PendingIdentTest : public LexScanTest {
 protected:
  void SetUp() override {
    LexScanTest::SetUp();
    SetUpCompilingSub();
  }
  void TearDown() override {
    TearDownCompilingSub();
    LexScanTest::TearDown();
  }
  int Resolve(const char *name, char sigil, U16 declaring = 0) {
    // Needs a parser state, so Start has to be called first. The name is copied with its sigil,
    // and declaring is 0 for a plain use of a variable. In the tests below 131 leads to the
    // message about "my" and 141 to the one about "our".
    strcpy(QN_parser->tokenbuf, name);
    QN_parser->pending_sigil = sigil;
    QN_parser->declaring = declaring;
    return Quon_pending_ident();
  }
  static std::string ConstText() {
    // Frees the op after copying its text, so it can be called once for each Resolve that gives a
    // constant.
    OP *o = QN_parser->token_value.opval;
    std::string text = PvOf(cSVOPx(o)->op_sv);
    EXPECT_EQ(o->op_private & OPpCONST_ENTERED, OPpCONST_ENTERED);
    Quon_op_free(o);
    return text;
  }
};

TEST_F(PendingIdentTest, LexicalOurAndPackageVariables) {
  Start(";");
  ASSERT_EQ(Resolve("$x", '$', 131), TK_LEXICAL_VAR);
  OP *o = QN_parser->token_value.opval;
  EXPECT_EQ(o->op_type, OP_PADANY);
  const PADOFFSET x = o->op_targ;
  EXPECT_NE(x, 0u);
  Quon_op_free(o);
  // A declared name becomes visible to later lookups once it is introduced. The next lookup must
  // then find the same pad slot; without this call it would not see the new variable.
  Quon_intro_my();

  ASSERT_EQ(Resolve("$x", '$'), TK_LEXICAL_VAR);
  o = QN_parser->token_value.opval;
  EXPECT_EQ(o->op_targ, x);
  Quon_op_free(o);

  ASSERT_EQ(Resolve("$y", '$', 141), TK_BAREWORD);  // our in main
  EXPECT_EQ(ConstText(), "main::y");
  Quon_intro_my();
  ASSERT_EQ(Resolve("$y", '$'), TK_BAREWORD);
  EXPECT_EQ(ConstText(), "main::y");

  ASSERT_EQ(Resolve("@Foo::z", '@'), TK_BAREWORD);
  EXPECT_EQ(ConstText(), "Foo::z");
  // Looked up without the add flag, so a result proves that resolving the name created the
  // variable.
  GV *gv = Quon_gv_fetchpvn_flags("Foo::z", 6, 0, SVt_PVAV);
  EXPECT_NE(gv, nullptr);

  // Naming a stash does not create its package.
  ASSERT_EQ(Resolve("%Bar::", '%'), TK_BAREWORD);
  EXPECT_EQ(ConstText(), "Bar::");
  EXPECT_EQ(Quon_gv_stashpvn("Bar", 3, 0), nullptr);
}

TEST_F(PendingIdentTest, DeclarationErrors) {
  Start(";");
  // These errors are reported without a die: the scanner still returns a token, so lexing can go
  // on and the op has to be freed as usual.
  std::string err = StderrOf([&] { EXPECT_EQ(Resolve("$Foo::x", '$', 131), TK_LEXICAL_VAR); });
  EXPECT_NE(err.find("\"my\" variable $Foo::x can't be in a package"), std::string::npos) << err;
  Quon_op_free(QN_parser->token_value.opval);
  err = StderrOf([&] { EXPECT_EQ(Resolve("$Foo::y", '$', 141), TK_BAREWORD); });
  EXPECT_NE(err.find("No package name allowed for variable $Foo::y in \"our\""), std::string::npos) << err;
  EXPECT_EQ(ConstText(), "Foo::y");
}

TEST_F(PendingIdentTest, UnintendedArrayInterpolationWarns) {
  Start(";");
  QN_dowarn = G_WARN_ON;
  QN_parser->lexer_state = LS_STRING_PART;
  std::string err = StderrOf([&] { Resolve("@nosuch", '@'); });
  EXPECT_NE(err.find("Possible unintended interpolation of @nosuch in string"), std::string::npos) << err;
  Quon_op_free(QN_parser->token_value.opval);
  err = StderrOf([&] { Resolve("@-", '@'); });
  EXPECT_EQ(err, "");
  Quon_op_free(QN_parser->token_value.opval);
  QN_parser->lexer_state = LS_NORMAL;
}

TEST_F(PendingIdentTest, SortBlockRefusesMyAB) {
  // The die needs its setting: a lexical $a already introduced, sort as the last list operator,
  // and a buffer that holds the "<=>" comparison. The first Resolve is the declaration itself and
  // passes.
  Start("{ my $a; $a <=> $b } @l");
  Resolve("$a", '$', 131);
  Quon_op_free(QN_parser->token_value.opval);
  Quon_intro_my();
  QN_parser->last_listop_type = OP_SORT;
  std::string err = Dies([&] { Resolve("$a", '$'); });
  EXPECT_NE(err.find("Can't use \"my $a\" in sort comparison"), std::string::npos) << err;
}

// ---- Constant overloading without handlers ----

TEST_F(LexScanTest, OverloadingWithoutHintsHashIsAnError) {
  Start(";");
  SV *sv = newSVpvs("x");
  SV *res = nullptr;
  std::string err = StderrOf([&] { res = Quon_new_constant("x", 1, "q", 1, sv, nullptr, "q", 1); });
  // On error the caller gets its own value back instead of a new one, so the single release below
  // frees it. The error is counted but does not unwind.
  EXPECT_EQ(res, sv);
  EXPECT_NE(err.find("Constant(q) unknown: "), std::string::npos) << err;
  EXPECT_EQ(QN_parser->error_count, 1);
  SvREFCNT_dec(res);
}

}  // namespace

namespace {

// ---- Here-documents ----

TEST_F(LexScanTest, HeredocKindsInEvalText) {
  struct Case {
    const char *src;
    I32 op;
    IV quoting;
  };
  // The quoting style is stored as the integer value of the text: 0 interpolates, -1 is literal
  // for both the single-quoted and the backslashed form, and backticks store a backslash.
  const Case cases[] = {
      {"<<EOF;\nbody\nEOF\nrest", OP_SCALAR, 0},
      {"<< \"EOF\";\nbody\nEOF\nrest", OP_SCALAR, 0},
      {"<<'EOF';\nbody\nEOF\nrest", OP_CONST, -1},
      {"<<\\EOF;\nbody\nEOF\nrest", OP_CONST, -1},
      {"<<`EOF`;\nbody\nEOF\nrest", OP_BACKTICK, '\\'},
  };
  for (const Case &c : cases) {
    cop_.cop_line = 1;
    char *resume = Quon_scan_heredoc(Start(c.src));
    EXPECT_EQ(QN_parser->token_value.ival, c.op) << c.src;
    EXPECT_EQ(SvIVX(QN_parser->stuffed), c.quoting) << c.src;
    // The body and its terminator line are cut out of the buffer, so what is left of the first
    // line is followed directly by the text after the terminator.
    EXPECT_EQ(std::string(resume), ";\nrest") << c.src;
    EXPECT_EQ(cop_.cop_line, 3u) << c.src;  // the terminator line; the tail's newline counts next
    EXPECT_EQ(Text(), "body\n") << c.src;
  }
}

TEST_F(LexScanTest, HeredocTerminatorMustFillTheLine) {
  // The line "EOF " has a trailing blank, so it belongs to the body and the scan runs on to the
  // exact match. In the second call the body is empty, which must give an empty string and not a
  // missing one.
  Quon_scan_heredoc(Start("<<EOF\nEOF \nx\nEOF\n"));
  EXPECT_EQ(Text(), "EOF \nx\n");
  Quon_scan_heredoc(Start("<<EOF\nEOF\n"));
  EXPECT_EQ(Text(), "");
}

TEST_F(LexScanTest, BareHeredocOperatorWarnsAndEndsAtAnEmptyLine) {
  // The blank before the unquoted word makes the terminator empty, so the body ends at the first
  // empty line and "c" is not part of it.
  std::string err = StderrOf([&] { Quon_scan_heredoc(Start("<< EOF;\na\nb\n\nc\n")); });
  EXPECT_NE(err.find("Use of bare << to mean <<\"\" is deprecated"), std::string::npos) << err;
  EXPECT_EQ(Text(), "a\nb\n");
}

TEST_F(LexScanTest, HeredocsFromTheSourceFollowEachOther) {
  // With a source handle the bodies come from the handle while the rest of the line stays in the
  // buffer. The second document therefore starts reading where the first stopped. The offsets of 2
  // step over "f(" and ", ". Four lines are read, two bodies and two terminators, so the line is 1
  // + 4 = 5, and "next" is still unread.
  char *s = Start("f(<<ONE, <<TWO);\n", Source("a\nONE\nb\r\nTWO\nnext\n"));
  char *resume = Quon_scan_heredoc(s + 2);
  EXPECT_EQ(Text(), "a\n");
  EXPECT_EQ(std::string(resume), ", <<TWO);\n");
  resume = Quon_scan_heredoc(resume + 2);
  EXPECT_EQ(Text(), "b\n");
  EXPECT_EQ(std::string(resume), ");\n");
  EXPECT_EQ(cop_.cop_line, 5u);
}

TEST_F(LexScanTest, HeredocErrors) {
  std::string err = Dies([&] { Quon_scan_heredoc(Start("<<EOF;\nbody\n")); });
  EXPECT_NE(err.find("Can't find string terminator \"EOF\" anywhere before EOF at "), std::string::npos) << err;
  // The message names the line on which the document starts, not the end of the text where the
  // search gave up.
  EXPECT_NE(err.find(" line 1."), std::string::npos) << err;
  const std::string huge = "<<" + std::string(254, 'x') + "\n";
  err = Dies([&] { Quon_scan_heredoc(Start(huge)); });
  EXPECT_NE(err.find("Delimiter for here document is too long"), std::string::npos) << err;
}

// ---- Input symbols ----

TEST_F(PendingIdentTest, InputSymbolsReadOrGlob) {
  Start(";");
  // The declared name belongs to the sub being compiled and not to the parser state, so it is
  // still found after each Start below. That is why "<$lex>" reads from a pad variable while the
  // undeclared "<$g>" goes through a package variable.
  Resolve("$lex", '$', 131);
  Quon_op_free(QN_parser->token_value.opval);
  Quon_intro_my();
  struct Case {
    const char *src;
    I32 top, kid;  // kid 0: a glob
    const char *name;
  };
  // A plain name or a simple scalar between the brackets is a read, and an empty pair reads ARGV.
  // Everything else is a file pattern, including "<$x y>", where the blank rules out a simple
  // scalar.
  const Case cases[] = {
      {"<FH>;", OP_READLINE, OP_GV, "FH"},     {"<>;", OP_READLINE, OP_GV, "ARGV"},
      {"<$lex>;", OP_READLINE, OP_PADSV, ""},  {"<$g>;", OP_READLINE, OP_RV2SV, ""},
      {"<Pkg::FH>;", OP_READLINE, OP_GV, "Pkg::FH"}, {"<*.c>;", OP_GLOB, 0, "*.c"},
      {"<$x y>;", OP_GLOB, 0, "$x y"},
  };
  for (const Case &c : cases) {
    char *end = Quon_scan_inputsymbol(Start(c.src));
    EXPECT_STREQ(end, ";") << c.src;
    if (!c.kid) {
      EXPECT_EQ(QN_parser->token_value.ival, OP_GLOB) << c.src;
      EXPECT_EQ(Text(), c.name) << c.src;
      continue;
    }
    // A token value of 0 means that a finished op waits to be taken. A glob instead gives the
    // value OP_GLOB and leaves its text in stuffed, to be lexed like a string.
    EXPECT_EQ(QN_parser->token_value.ival, 0) << c.src;
    OP *o = Quon_lex_take_pending();
    ASSERT_EQ(o->op_type, c.top) << c.src;
    OP *kid = cUNOPx(o)->op_first;
    EXPECT_EQ(kid->op_type, c.kid) << c.src;
    // The special flag is expected just where the handle comes from a scalar and not from a name.
    EXPECT_EQ(bool(o->op_flags & OPf_SPECIAL), c.kid != OP_GV) << c.src;
    if (c.kid == OP_GV) {
      EXPECT_NE(GvIOp((GV *)cSVOPx(kid)->op_sv), nullptr) << c.src;
    }
    Quon_op_free(o);
  }
}

TEST_F(LexScanTest, InputSymbolErrors) {
  // The closing bracket must be on the same line, so the newline ends the search.
  std::string err = Dies([&] { Quon_scan_inputsymbol(Start("<FH\n>")); });
  EXPECT_NE(err.find("Unterminated <> operator"), std::string::npos) << err;
  err = Dies([&] { Quon_scan_inputsymbol(Start("<" + std::string(300, 'a') + ">")); });
  EXPECT_NE(err.find("Excessively long <> operator"), std::string::npos) << err;
}

TEST_F(LexScanTest, ImportedReadlineOverridesTheReadOp) {
  SetUpCompilingSub();
  GV *gv = Quon_gv_fetchpvn_flags("readline", 8, GVFETCH_ADD, SVt_PVCV);
  GvCV(gv) = (CV *)Quon_newSV_type(SVt_PVCV);
  // The sub is stored in the glob directly, which does not mark it as imported, so the flag is set
  // by hand. The read then becomes a call to that sub instead of a readline op.
  GvFLAGS(gv) |= GVf_IMPORTED_CV;
  Quon_scan_inputsymbol(Start("<FH>"));
  OP *o = Quon_lex_take_pending();
  EXPECT_EQ(o->op_type, OP_ENTERSUB);
  EXPECT_TRUE(o->op_flags & OPf_STACKED);
  Quon_op_free(o);
  TearDownCompilingSub();
}

// ---- Format pictures ----

TEST_F(LexScanTest, FormatPicturesAndTheirArguments) {
  char *s = Start("title\n@<< @>>\n$a, $b\n~~ ^<<\n.\n");
  s = Quon_scan_formline(s);
  // Read from the last slot down, the queue spells formline, picture, comma, and the arguments
  // then follow from the buffer. Lines are gathered until one with fields is reached, so "title"
  // and the "@<< @>>" line make one picture. The state switches to normal because the next line
  // holds expressions.
  ASSERT_EQ(QN_parser->queued_count, 3);
  EXPECT_EQ(QN_parser->queued_types[0], TK_COMMA);
  EXPECT_EQ(QN_parser->queued_types[1], TK_TERM);
  EXPECT_EQ(QN_parser->queued_types[2], TK_LIST_OP);
  EXPECT_EQ(QN_parser->queued_values[2].ival, OP_FORMLINE);
  OP *pic = QN_parser->queued_values[1].opval;
  EXPECT_EQ(PvOf(cSVOPx(pic)->op_sv), "title\n@<< @>>\n");
  Quon_op_free(pic);
  EXPECT_EQ(QN_parser->deferred_state, LS_NORMAL);
  EXPECT_STREQ(s, "$a, $b\n~~ ^<<\n.\n");

  // A repeated line starts its own call; a picture without fields keeps
  // the lexer on format lines.
  QN_parser->queued_count = 0;
  s = Quon_scan_formline(Start("plain\n~~ x\n.\n"));
  // Two entries instead of three: a picture without fields takes no arguments, so no comma is
  // queued. Slot 0 holds the picture.
  EXPECT_EQ(QN_parser->queued_count, 2);
  EXPECT_EQ(QN_parser->deferred_state, LS_FORMAT_LINE);
  Quon_op_free(QN_parser->queued_values[0].opval);
  EXPECT_STREQ(s, "~~ x\n.\n");

  QN_parser->queued_count = 0;
  QN_parser->format_depth = 1;
  s = Quon_scan_formline(Start(".\nrest"));
  EXPECT_EQ(QN_parser->queued_count, 0);
  EXPECT_EQ(QN_parser->format_depth, 0);
}

// ---- Preamble and source sections ----

class PreambleTest : public LexScanTest {
 protected:
  void SetUp() override {
    LexScanTest::SetUp();
    // The lexer treats a source file and eval text differently for documentation and end markers.
    // The tests start in file mode and set this to 1 for the eval part.
    QN_in_eval = 0;
    cop_.cop_line = 0;  // no line read yet
  }
  void TearDown() override {
    QN_minus_n = QN_minus_p = false;
    QN_minus_a = QN_minus_F = QN_minus_l = QN_minus_E = 0;
    // The tests point this global at local arrays, which are gone by now, so it must not reach the
    // next test.
    QN_splitstr = nullptr;
    QN_doextract = false;
    LexScanTest::TearDown();
  }
  // The text the preamble puts in the buffer.
  std::string Preamble() {
    Start("");
    // Asking for more text at the end of an empty, fresh buffer is what makes the lexer build the
    // preamble. Start runs on each call because the preamble is made once per parser state.
    char *s = QN_parser->buffer_end;
    EXPECT_EQ(Quon_lex_buffer_end(&s, false), LEX_RETRY);
    return std::string(SvPVX(QN_parser->linestr), SvCUR(QN_parser->linestr));
  }
  // Every line the source gives, through the end-of-buffer rule.
  std::string Lines() {
    std::string out;
    char *s = QN_parser->buffer_end;
    // The bound keeps a lexer that never reports the end from looping forever. Moving s to
    // buffer_end tells the lexer that the whole line has been used, and the bar in the output
    // marks where one refill ends.
    for (int i = 0; i < 20; ++i) {
      int tok = Quon_lex_buffer_end(&s, false);
      if (tok != LEX_RETRY) break;
      out += std::string(s, QN_parser->buffer_end) + "|";
      s = QN_parser->buffer_end;
    }
    return out;
  }
};

TEST_F(PreambleTest, SwitchesMakeThePreamble) {
  EXPECT_EQ(Preamble(), "\n");
  QN_minus_E = 1;
  EXPECT_EQ(Preamble(), "use feature ':5.12';\n");
  QN_minus_E = 0;
  QN_minus_n = true;
  QN_minus_l = 1;
  QN_minus_a = 1;
  // The order is fixed: the loop opens first, then the line end is removed, then the line is
  // split, so the last field carries no newline.
  EXPECT_EQ(Preamble(), "LINE: while (<>) {chomp;our @F=split(' ');\n");
  QN_minus_l = 0;
  QN_minus_F = 1;
  char colon[] = ":";
  QN_splitstr = colon;
  // The length is given because the text contains zero bytes: a separator without delimiters of
  // its own is quoted with q and a zero byte on each side. "/,/" already starts and ends with the
  // same delimiter and is used as it stands. An opening quote without a partner falls back to the
  // quoted form, where the backslash is doubled to keep its meaning.
  EXPECT_EQ(Preamble(), std::string("LINE: while (<>) {our @F=split(q\0:\0);\n", 38));
  char slashes[] = "/,/";
  QN_splitstr = slashes;
  EXPECT_EQ(Preamble(), "LINE: while (<>) {our @F=split(/,/);\n");
  char unclosed[] = "\"x\\";
  QN_splitstr = unclosed;
  EXPECT_EQ(Preamble(), std::string("LINE: while (<>) {our @F=split(q\0\"x\\\\\0);\n", 41));
}

TEST_F(PreambleTest, MinusNWrapsTheProgramInALoop) {
  QN_minus_n = true;
  Start("", Source("print\n"));
  // The closing ";}" is added when the source runs out. The switch is cleared at that point, so
  // the loop is closed once.
  EXPECT_EQ(Lines(), "LINE: while (<>) {\n|print\n|;}|");
  EXPECT_FALSE(QN_minus_n);
}

TEST_F(PreambleTest, ByteOrderMarkIsRemovedBeforeLineOne) {
  Start("", Source("\xef\xbb\xbfprint 1;\n"));
  // Skips the preamble, so that the first refill is the first line of the source.
  QN_parser->preamble_done = 1;
  char *s = QN_parser->buffer_end;
  ASSERT_EQ(Quon_lex_buffer_end(&s, false), LEX_RETRY);
  EXPECT_STREQ(s, "print 1;\n");
  EXPECT_EQ(cop_.cop_line, 1u);
}

TEST_F(PreambleTest, DocumentationIsSkippedToItsCutLine) {
  // "=cutting" merely begins like the end marker and must not stop the skipping. The loop over the
  // documentation runs inside the second refill, which eats everything up to "=cut". The program
  // line is then the fifth line of the source, and the line count includes the skipped ones.
  Start("", Source("=head1 x\nstuff\n=cutting\n=cut\nprint 1;\n"));
  QN_parser->preamble_done = 1;
  char *s = QN_parser->buffer_end;
  ASSERT_EQ(Quon_lex_buffer_end(&s, false), LEX_RETRY);
  EXPECT_EQ(Quon_lex_pod(&s), LEX_RETRY);
  EXPECT_TRUE(QN_doextract);
  ASSERT_EQ(Quon_lex_buffer_end(&s, false), LEX_RETRY);
  EXPECT_STREQ(s, "");  // the "=cut" line is dropped
  ASSERT_EQ(Quon_lex_buffer_end(&s, false), LEX_RETRY);
  EXPECT_STREQ(s, "print 1;\n");
  EXPECT_FALSE(QN_doextract);
  EXPECT_EQ(cop_.cop_line, 5u);

  // In eval text the documentation is skipped in the buffer.
  QN_in_eval = 1;
  s = Start("=pod\nx\n=cut\n1;");
  EXPECT_EQ(Quon_lex_pod(&s), LEX_RETRY);
  EXPECT_STREQ(s, "1;");
}

TEST_F(PreambleTest, EndAndDataSections) {
  Start("", Source("__END__\nline\n"));
  QN_parser->preamble_done = 1;
  char *s = QN_parser->buffer_end;
  Quon_lex_buffer_end(&s, false);
  // Kept before the call, because the handle moves from the parser to the DATA glob. The check
  // further down shows that it is the same handle and not a reopened one.
  QuonIO *src = QN_parser->source_handle;
  ASSERT_EQ(Quon_lex_end_of_text(&s, "__END__"), LEX_RETRY);
  EXPECT_EQ(QN_parser->source_handle, nullptr);
  EXPECT_STREQ(s, ";");
  GV *gv = Quon_gv_fetchpvn_flags("main::DATA", 10, 0, SVt_PVIO);
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(IoIFP(GvIOp(gv)), src);
  EXPECT_EQ(IoTYPE(GvIOp(gv)), '<');
  EXPECT_TRUE(IoFLAGS(GvIOp(gv)) & 0x10);

  // __DATA__ belongs to the current package.
  HV *foo = Quon_gv_stashpvn("Foo", 3, GVFETCH_ADD);
  // Set before the marker is handled, as "__DATA__" takes its package from here, while "__END__"
  // above filled main::DATA. It is a global, so it is put back afterwards.
  QN_curstash = foo;
  Start("", Source("__DATA__\n"));
  QN_parser->preamble_done = 1;
  s = QN_parser->buffer_end;
  Quon_lex_buffer_end(&s, false);
  Quon_lex_end_of_text(&s, "__DATA__");
  QN_curstash = QN_defstash;
  gv = Quon_gv_fetchpvn_flags("Foo::DATA", 9, 0, SVt_PVIO);
  ASSERT_NE(gv, nullptr);
  EXPECT_NE(GvIOp(gv), nullptr);

  // In eval text the section just ends the text.
  QN_in_eval = 1;
  s = Start("__END__ x");
  EXPECT_EQ(Quon_lex_end_of_text(&s, "__END__"), LEX_RETRY);
  EXPECT_STREQ(s, ";");
}

TEST_F(PreambleTest, ShebangSwitches) {
  Start("", Source("#!/usr/bin/quon -w\nprint;\n"));
  QN_parser->preamble_done = 1;
  char *s = QN_parser->buffer_end;
  ASSERT_EQ(Quon_lex_buffer_end(&s, false), LEX_RETRY);
  EXPECT_TRUE(QN_dowarn & G_WARN_ON);
  QN_dowarn = 0;

  cop_.cop_line = 0;
  Start("", Source("#!/usr/bin/quon -M strict\n"));
  QN_parser->preamble_done = 1;
  s = QN_parser->buffer_end;
  std::string err = Dies([&] { Quon_lex_buffer_end(&s, false); });
  EXPECT_NE(err.find("Too late for \"-M\" option"), std::string::npos) << err;
}

}  // namespace

namespace {

// ---- The comma after a filehandle or sort sub, ambiguous names ----

TEST_F(LexScanTest, CommaAfterFilehandle) {
  QN_dowarn = G_WARN_ON;
  // Giving foo a sub makes " foo, ..." a function call whose result is printed. STDOUT has none,
  // so a comma after it is taken as a mistake after a filehandle and dies.
  GV *gv = Quon_gv_fetchpvn_flags("foo", 3, GVFETCH_ADD, SVt_PVCV);
  GvCV(gv) = (CV *)Quon_newSV_type(SVt_PVCV);
  struct Case {
    const char *src, *warning;
  };
  // The parentheses warning comes when the list seems to go on after them, as with the comma in
  // the first case; "or" after them is normal use. "time" is a built-in and so is no filehandle
  // either.
  const Case fine[] = {
      {" ($x), \"\\n\";", "print (...) interpreted as function"},
      {" ($x) or die;", nullptr},
      {" foo, \"x\";", nullptr},
      {" foo , \"x\";", nullptr},
      {" (STDOUT $x);", nullptr},
      {" time, 1;", nullptr},
  };
  for (const Case &c : fine) {
    std::string err = StderrOf([&] { Quon_checkcomma(Start(c.src), "print", "filehandle"); });
    if (c.warning)
      EXPECT_NE(err.find(c.warning), std::string::npos) << c.src << ": " << err;
    else
      EXPECT_EQ(err, "") << c.src;
  }
  std::string err = Dies([&] { Quon_checkcomma(Start(" STDOUT, \"x\";"), "print", "filehandle"); });
  EXPECT_NE(err.find("No comma allowed after filehandle"), std::string::npos) << err;
}

TEST_F(LexScanTest, BracedKeywordNamesAreAmbiguous) {
  QN_dowarn = G_WARN_ON;
  char buf[256];
  std::string err = StderrOf([&] {
    char *s = Start("${time};");
    Quon_scan_ident(s, QN_parser->buffer_end, buf, sizeof buf, false);
  });
  EXPECT_STREQ(buf, "time");
  EXPECT_NE(err.find("Ambiguous use of ${time} resolved to $time"), std::string::npos) << err;
  // The subscript form has its own message, with the index shown as "[...]". A name that is no
  // keyword, like "plain" below, is silent.
  err = StderrOf([&] {
    char *s = Start("@{join[1]}");
    Quon_scan_ident(s, QN_parser->buffer_end, buf, sizeof buf, false);
  });
  EXPECT_NE(err.find("Ambiguous use of @{join[...]} resolved to @join[...]"), std::string::npos) << err;
  err = StderrOf([&] {
    char *s = Start("${plain}");
    Quon_scan_ident(s, QN_parser->buffer_end, buf, sizeof buf, false);
  });
  EXPECT_EQ(err, "");
}

// ---- Indirect-object method calls ----

TEST_F(LexScanTest, IndirectObjectMethodCalls) {
  // The package has to exist, since that is what makes the bare word Dog a class name.
  Quon_gv_stashpvn("Dog", 3, GVFETCH_ADD);
  struct Case {
    const char *src;
    int token;
    const char *queued;  // the class word queued, or null
  };
  // A parenthesis after the class gives a call with an argument list, anything else a plain method
  // name. The class word is queued without a trailing "::". For "$obj" nothing is queued, because
  // the variable is still in the buffer and is lexed from there. "Dog =>" is a string and "print"
  // a keyword, so neither is a class.
  const Case cases[] = {
      {"Dog (1)", TK_METHOD_CALL_PAREN, "Dog"},
      {"Dog 1", TK_METHOD_NAME, "Dog"},
      {"Dog::", TK_METHOD_NAME, "Dog"},
      {"Dog => 1", 0, nullptr},
      {"print 1", 0, nullptr},
      {"$obj (1)", TK_METHOD_CALL_PAREN, nullptr},
  };
  for (const Case &c : cases) {
    char *s = Start(c.src);
    strcpy(QN_parser->tokenbuf, "new");
    QN_parser->queued_count = 0;
    EXPECT_EQ(Quon_intuit_method(s, nullptr, nullptr), c.token) << c.src;
    if (c.queued) {
      ASSERT_EQ(QN_parser->queued_count, 1) << c.src;
      EXPECT_EQ(QN_parser->queued_types[0], TK_BAREWORD);
      OP *o = QN_parser->queued_values[0].opval;
      EXPECT_EQ(PvOf(cSVOPx(o)->op_sv), c.queued) << c.src;
      EXPECT_EQ(o->op_private, OPpCONST_BARE);
      Quon_op_free(o);
    } else {
      EXPECT_EQ(QN_parser->queued_count, 0) << c.src;
    }
  }
  // "new $obj" after a capitalised word is no method call.
  char *s = Start("$obj");
  strcpy(QN_parser->tokenbuf, "Foo");
  EXPECT_EQ(Quon_intuit_method(s, nullptr, nullptr), 0);
}

}  // namespace

namespace {

// ---- Constant overloading through a handler in %^H ----

std::string g_handler_args;

// Records its arguments and returns "<" + the value (the second argument,
// or the only one) + ">".
void S_wrapping_handler(CV *) {
  dSP;
  dMARK;
  std::string args, value;
  for (SV **p = mark + 1; p <= sp; ++p) args += (SvOK(*p) ? PvOf(*p) : "undef") + "|";
  // The value is copied out before the stack pointer is moved back, because the push below
  // overwrites the argument slots.
  if (sp - mark >= 2)
    value = PvOf(mark[2]);
  else if (sp - mark == 1)
    value = PvOf(mark[1]);
  g_handler_args = args;
  sp = mark;
  XPUSHs(Quon_sv_2mortal(Quon_newSVpvn(("<" + value + ">").data(), value.size() + 2)));
  // Publishes the local stack pointer; without it the caller would not see the pushed result.
  PUTBACK;
}

void S_undef_handler(CV *) {
  dSP;
  dMARK;
  sp = mark;
  XPUSHs(&QN_sv_undef);
  PUTBACK;
}

// Adds the hints hash %^H, in which handlers for constants are looked up by key. A test calls
// Install and then runs a scanner or Quon_new_constant; the handler's arguments can be read from
// g_handler_args and its result from the returned value.
class OverloadTest : public LexScanTest {
 protected:
  void SetUp() override {
    LexScanTest::SetUp();
    // The hash is named by control-H, one byte 0x08, so the length is 6 for "main::" plus 1.
    GV *gv = Quon_gv_fetchpvn_flags("main::\x08", 7, GVFETCH_ADD, SVt_PVHV);
    QN_hintgv = gv;
    hints_ = GvHVn(gv);
    QN_hints |= HINTBIT_LOCALIZE_HH;
    QN_errgv = Quon_gv_fetchpvn_flags("main::@", 7, GVFETCH_ADD, SVt_PV);  // handlers run under an eval
  }
  void TearDown() override {
    // Both globals point into the stash that the base class takes down, so they are cleared first.
    QN_hintgv = nullptr;
    QN_errgv = nullptr;
    LexScanTest::TearDown();
  }
  void Install(const char *key, XSUBADDR_t fn) {
    CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
    CvXSUB(cv) = fn;
    CvFLAGS(cv) |= CVf_ISXSUB;
    Quon_hv_store(hints_, key, (I32)strlen(key), Quon_newRV((SV *)cv), 0);
    // The new reference stored in the hash holds its own count on the sub, so dropping the
    // creator's count leaves the hash as sole owner.
    SvREFCNT_dec(cv);
  }
  HV *hints_ = nullptr;
};

TEST_F(OverloadTest, HandlerGetsTextValueAndType) {
  Start(";");
  Install("q", S_wrapping_handler);
  SV *res = Quon_new_constant("src", 3, "q", 1, newSVpvs("val"), nullptr, "qq", 2);
  EXPECT_EQ(PvOf(res), "<val>");
  EXPECT_EQ(g_handler_args, "src|val|qq|");
  SvREFCNT_dec(res);

  // Numbers: the handler sees the literal's text and value, no type.
  Install("integer", S_wrapping_handler);
  // Numbers are passed to a handler when their hint bit is set as well; the hash entry alone is
  // not enough. The text reaches the handler without its underscore, so "1_0" arrives as "10".
  QN_hints |= HINTBIT_NEW_INTEGER;
  union yystype_value v;
  Quon_scan_num(Start("1_0"), &v);
  EXPECT_EQ(PvOf(cSVOPx(v.opval)->op_sv), "<10>");
  EXPECT_EQ(g_handler_args, "10|10|undef|");
  Quon_op_free(v.opval);
}

TEST_F(OverloadTest, MissingOrUndefinedHandlersAreErrors) {
  Start(";");
  SV *sv = newSVpvs("x");
  SV *res = nullptr;
  std::string err = StderrOf([&] { res = Quon_new_constant("x", 1, "q", 1, sv, nullptr, "q", 1); });
  EXPECT_EQ(res, sv);
  EXPECT_NE(err.find("Constant(q): $^H{q} is not defined"), std::string::npos) << err;
  SvREFCNT_dec(res);

  Install("q", S_undef_handler);
  err = StderrOf([&] { res = Quon_new_constant("x", 1, "q", 1, newSVpvs("x"), nullptr, "q", 1); });
  // Here the undefined result itself is returned, unlike the missing handler above, where the
  // original value comes back. Either way the caller owns one reference.
  EXPECT_FALSE(SvOK(res));
  EXPECT_NE(err.find("Constant(q): Call to &{$^H{q}} did not return a defined value"), std::string::npos) << err;
  SvREFCNT_dec(res);
}

TEST_F(OverloadTest, NamedCharactersComeFromTheCharnamesHandler) {
  Install("charnames", S_wrapping_handler);
  const auto scan = [this](const char *src, OP *pat) {
    char *s = Start(src);
    QN_parser->construct = pat ? OP_MATCH : OP_STRINGIFY;
    QN_parser->pattern_op = pat;
    QN_parser->token_value.opval = nullptr;
    Quon_scan_const(s);
    QN_parser->pattern_op = nullptr;
    OP *o = QN_parser->token_value.opval;
    std::string out = PvOf(cSVOPx(o)->op_sv);
    Quon_op_free(o);
    return out;
  };
  // This handler gets one argument, the name between the braces, and its result is spliced into
  // the surrounding text.
  EXPECT_EQ(scan("a\\N{X}b", nullptr), "a<X>b");
  EXPECT_EQ(g_handler_args, "X|");
  SetUpCompilingSub();
  OP *pm = Quon_newPMOP(OP_MATCH, 0);
  // The handler returns "<X>", whose characters are 3C, 58 and 3E.
  EXPECT_EQ(scan("\\N{X}", pm), "\\N{U+3C.58.3E}");  // the pattern compiler gets the numbered form
  Quon_op_free(pm);
  TearDownCompilingSub();
}

}  // namespace
