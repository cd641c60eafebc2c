// The pattern engine through its entry points: compile, match, captures.
#include <string>
#include <utility>
#include <vector>

#include "regcomp.h"
#include "support.h"

namespace {

SV *NewPV(const std::string &s, bool utf8 = false) {
  SV *sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PV);
  char *buf = Quon_sv_grow(sv, s.size() + 1);
  memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  SvCUR_set(sv, s.size());
  SvFLAGS(sv) |= SVf_POK | SVp_POK | (utf8 ? SVf_UTF8 : 0);
  return sv;
}

class RegexTest : public InterpTest {
 protected:
  void TearDown() override {
    for (REGEXP *rx : compiled_) Release(rx);
    compiled_.clear();
    InterpTest::TearDown();
  }

  // Patterns whose classes keep arrays are released once arrays can be
  // freed; until then they are left for the process to reclaim.
  static void Release(REGEXP *rx) {
    RegexPrivate *ri = RXi_GET(rx);
    if (ri && ri->data)
      for (U32 i = 0; i < ri->data->count; i++)
        if (ri->data->what[i] == 's') return;
    SvREFCNT_dec(rx);
  }

  REGEXP *Compile(const std::string &pat, U32 flags = 0, bool utf8 = false) {
    SV *p = NewPV(pat, utf8);
    REGEXP *rx = Quon_re_compile(p, flags);
    SvREFCNT_dec(p);
    if (rx) compiled_.push_back(rx);
    return rx;
  }

  // Matches and returns the captures as strings ("<undef>" when unset).
  bool Match(REGEXP *rx, const std::string &subject, std::vector<std::string> *caps = nullptr,
             bool utf8 = false) {
    SV *sv = NewPV(subject, utf8);
    char *s = SvPVX(sv);
    const bool ok = Quon_regexec_flags(rx, s, s + SvCUR(sv), s, 0, sv, nullptr, EXEC_COPY_SUBJECT) != 0;
    if (ok && caps) {
      caps->clear();
      for (U32 i = 0; i <= ReANY(rx)->nparens; i++) {
        SV *out = Quon_newSV(0);
        Quon_reg_numbered_buff_fetch(rx, (I32)i, out);
        caps->push_back(SvPOK(out) ? std::string(SvPVX(out), SvCUR(out)) : "<undef>");
        SvREFCNT_dec(out);
      }
    }
    SvREFCNT_dec(sv);
    return ok;
  }

  // The message a failing compile dies with.
  std::string CompileError(const std::string &pat, U32 flags = 0) {
    testing::internal::CaptureStderr();
    int code = RunCatching([&] { Compile(pat, flags); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0) << pat;
    return err;
  }

  std::vector<REGEXP *> compiled_;
};

struct MatchCase {
  const char *pattern;
  U32 flags;
  const char *subject;
  bool matches;
  const char *whole;  // $& when it matches
};

TEST_F(RegexTest, MatchTable) {
  const MatchCase cases[] = {
      {"abc", 0, "xxabcxx", true, "abc"},
      {"abc", 0, "ab", false, ""},
      {"", 0, "abc", true, ""},
      {"a.c", 0, "a\nc abc", true, "abc"},
      {"a.c", RXf_PMf_SINGLELINE, "a\nc", true, "a\nc"},
      {"^b", 0, "ab", false, ""},
      {"^b", RXf_PMf_MULTILINE, "a\nb", true, "b"},
      {"a$", 0, "ba\n", true, "a"},
      {"a$", 0, "a\nb", false, ""},
      {"a$", RXf_PMf_MULTILINE, "a\nb", true, "a"},
      {"\\Aa", 0, "ba", false, ""},
      {"a\\z", 0, "a\n", false, ""},
      {"a\\Z", 0, "a\n", true, "a"},
      {"\\bfoo\\b", 0, "a foo b", true, "foo"},
      {"\\bfoo\\b", 0, "afoob", false, ""},
      {"\\Boo\\B", 0, "afoob", true, "oo"},
      {"x*", 0, "xxxy", true, "xxx"},
      {"x+y", 0, "aaxxy", true, "xxy"},
      {"x?y", 0, "y", true, "y"},
      {"x{2,3}", 0, "xxxxx", true, "xxx"},
      {"x{2,}", 0, "x", false, ""},
      {"x{2}", 0, "xxxx", true, "xx"},
      {"a{,3}", 0, "a{,3}", true, "a{,3}"},
      {"x*?y", 0, "xxy", true, "xxy"},
      {"a.*?b", 0, "aXbYb", true, "aXb"},
      {"a.*b", 0, "aXbYb", true, "aXbYb"},
      {"a++a", 0, "aaaa", false, ""},
      {"(?:ab)+", 0, "ababab", true, "ababab"},
      {"(?:ab)+?", 0, "ababab", true, "ab"},
      {"(?:ab){2}", 0, "ababab", true, "abab"},
      {"(?>a+)a", 0, "aaa", false, ""},
      {"cat|dog", 0, "hotdog", true, "dog"},
      {"a(b|c)d", 0, "acd", true, "acd"},
      {"[abc]+", 0, "xxcabx", true, "cab"},
      {"[^abc]+", 0, "abxyc", true, "xy"},
      {"[a-z]+", 0, "12hello34", true, "hello"},
      {"[]a]+", 0, "x]a]", true, "]a]"},
      {"[a-]+", 0, "x-a-", true, "-a-"},
      {"[\\d.]+", 0, "v1.25x", true, "1.25"},
      {"[[:alpha:]]+", 0, "12ab3", true, "ab"},
      {"[[:^digit:]]+", 0, "12ab3", true, "ab"},
      {"\\d+", 0, "abc123", true, "123"},
      {"\\w+", 0, "  foo_1 ", true, "foo_1"},
      {"\\s+", 0, "a \t\nb", true, " \t\n"},
      {"\\S+", 0, "  ab ", true, "ab"},
      {"\\h+", 0, "a \t b", true, " \t "},
      {"\\R", 0, "a\r\nb", true, "\r\n"},
      {"ABC", RXf_PMf_FOLD, "xabcx", true, "abc"},
      {"[A-C]+", RXf_PMf_FOLD, "xabcx", true, "abc"},
      {"(?i)abc", 0, "ABC", true, "ABC"},
      {"a(?i)b", 0, "aB", true, "aB"},
      {"(a(?i)b)c", 0, "aBC", false, ""},
      {"a b # comment\n c", RXf_PMf_EXTENDED, "abc", true, "abc"},
      {"a(?#comment)b", 0, "ab", true, "ab"},
      {"\\x41\\x{42}\\103", 0, "ABC", true, "ABC"},
      {"\\t\\n", 0, "a\t\n", true, "\t\n"},
      {"\\.", 0, "a.b", true, "."},
      {"foo(?=bar)", 0, "foobaz foobar", true, "foo"},
      {"foo(?!bar)", 0, "foobar foobaz", true, "foo"},
      {"(?!)", 0, "abc", false, ""},
      {"^(a+)+$", 0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false, ""},
      {"(a|b)*c", 0, "ababababx", false, ""},
      {"(?:a*)*b", 0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false, ""},
      {"a.{2}bcd", 0, "a.bcd aXYbcd", true, "aXYbcd"},
      {"x+yz", 0, "xy xxxyz", true, "xxxyz"},
      {"(?:a|bb)cde", 0, "acd bbcde", true, "bbcde"},
      {"\\d+foo", 0, "12 3foo", true, "3foo"},
      {"foo\\d*bar", 0, "foobar foo12bar", true, "foobar"},
      {"o\\d*bar", 0, "foo12bar", true, "o12bar"},
      {"[ab]cd", RXf_PMf_FOLD, "xBCD", true, "BCD"},
      {"a\\Rb", 0, "a\r\nb", true, "a\r\nb"},
  };
  for (const MatchCase &c : cases) {
    REGEXP *rx = Compile(c.pattern, c.flags);
    ASSERT_NE(rx, nullptr) << c.pattern;
    std::vector<std::string> caps;
    EXPECT_EQ(Match(rx, c.subject, &caps), c.matches) << c.pattern << " =~ " << c.subject;
    if (c.matches && !caps.empty()) {
      EXPECT_EQ(caps[0], c.whole) << c.pattern;
    }
  }
}

TEST_F(RegexTest, CapturesAndBackreferences) {
  std::vector<std::string> caps;
  REGEXP *rx = Compile("(\\w+)\\s+(\\w+)");
  ASSERT_TRUE(Match(rx, "  hello world ", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"hello world", "hello", "world"}));

  rx = Compile("(a)|(b)");
  ASSERT_TRUE(Match(rx, "b", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"b", "<undef>", "b"}));

  rx = Compile("(\\w)\\1");
  ASSERT_TRUE(Match(rx, "abccd", &caps));
  EXPECT_EQ(caps[1], "c");
  rx = Compile("(a)?b\\1");
  EXPECT_FALSE(Match(rx, "b"));
  rx = Compile("(a*)b\\1");
  ASSERT_TRUE(Match(rx, "b", &caps));
  EXPECT_EQ(caps[1], "");
  rx = Compile("(A)\\1", RXf_PMf_FOLD);
  EXPECT_TRUE(Match(rx, "aA"));
  rx = Compile("(a)(b)\\g{-1}\\g1");
  EXPECT_TRUE(Match(rx, "abba"));

  // A loop's last iteration wins; groups of failed iterations are unset.
  rx = Compile("(?:(a)|(b))+");
  ASSERT_TRUE(Match(rx, "ab", &caps));
  EXPECT_EQ(caps[1], "a");
  EXPECT_EQ(caps[2], "b");
  rx = Compile("(?:(x)|y)*z");
  ASSERT_TRUE(Match(rx, "xyz", &caps));
  EXPECT_EQ(caps[1], "x");
}

TEST_F(RegexTest, PrematchPostmatchAndLengths) {
  REGEXP *rx = Compile("o w");
  ASSERT_TRUE(Match(rx, "hello world"));
  SV *out = Quon_newSV(0);
  Quon_reg_numbered_buff_fetch(rx, CAPTURE_PREMATCH, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "hell");
  Quon_reg_numbered_buff_fetch(rx, CAPTURE_POSTMATCH, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "orld");
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, out, CAPTURE_PREMATCH), 4);
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, out, CAPTURE_POSTMATCH), 4);
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, out, CAPTURE_MATCH), 3);
  SvREFCNT_dec(out);
}

TEST_F(RegexTest, CopiedSubjectOutlivesTheSubject) {
  REGEXP *rx = Compile("(b+)");
  SV *sv = NewPV("abbbc");
  char *s = SvPVX(sv);
  ASSERT_TRUE(Quon_regexec_flags(rx, s, s + 5, s, 0, sv, nullptr, EXEC_COPY_SUBJECT));
  memset(s, 'z', 5);
  SvREFCNT_dec(sv);
  SV *out = Quon_newSV(0);
  Quon_reg_numbered_buff_fetch(rx, 1, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "bbb");
  SvREFCNT_dec(out);
}

TEST_F(RegexTest, UncopiedMatchStillOutlivesTheSubject) {
  REGEXP *rx = Compile("(c+)");
  for (const char *subject : {"acccd", "xc"}) {
    SV *sv = NewPV(subject);
    char *s = SvPVX(sv);
    ASSERT_TRUE(Quon_regexec_flags(rx, s, s + strlen(subject), s, 0, sv, nullptr, 0));
    memset(s, 'z', strlen(subject));
    SvREFCNT_dec(sv);
  }
  SV *out = Quon_newSV(0);
  Quon_reg_numbered_buff_fetch(rx, 1, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "c");
  Quon_reg_numbered_buff_fetch(rx, CAPTURE_PREMATCH, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "x");
  SvREFCNT_dec(out);
}

TEST_F(RegexTest, FailedMatchKeepsPreviousCaptures) {
  std::vector<std::string> caps;
  REGEXP *rx = Compile("(\\d+)");
  // The captures are those of the last successful match of this op.
  PMOP pm{};
  pm.op_pmregexp = rx;
  QN_curpm = &pm;
  ASSERT_TRUE(Match(rx, "a12b", &caps));
  EXPECT_FALSE(Match(rx, "none"));
  SV *out = Quon_newSV(0);
  Quon_reg_numbered_buff_fetch(rx, 1, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "12");
  SvREFCNT_dec(out);
  QN_curpm = nullptr;
}

TEST_F(RegexTest, Utf8SubjectsAndPatterns) {
  std::vector<std::string> caps;
  REGEXP *rx = Compile("(.)b");
  ASSERT_TRUE(Match(rx, "\xC3\xA9" "b", &caps, true));
  EXPECT_EQ(caps[1], "\xC3\xA9");
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, nullptr, 1), 1);
  // A byte pattern with \x{100} is recompiled as UTF-8.
  rx = Compile("a\\x{100}");
  EXPECT_TRUE(SvFLAGS(rx) & SVf_UTF8);
  EXPECT_TRUE(Match(rx, "xa\xC4\x80", nullptr, true));
  EXPECT_FALSE(Match(rx, "xa\xC4\x81", nullptr, true));
  // A malformed trailing byte never makes a step run past the subject.
  rx = Compile(".+");
  ASSERT_TRUE(Match(rx, "ab\xE2", &caps, true));
}

TEST_F(RegexTest, ProgramShapes) {
  REGEXP *rx = Compile("a");
  RegexPrivate *ri = RXi_GET(rx);
  EXPECT_EQ(ri->program[0].flags, REG_MAGIC);
  EXPECT_EQ(OP(&ri->program[1]), EXACT);
  EXPECT_EQ(STR_LEN(&ri->program[1]), 1);
  EXPECT_EQ(ri->program[1].next_off, 2);
  EXPECT_EQ(OP(&ri->program[3]), END);
  EXPECT_EQ(std::string(SvPVX(rx), SvCUR(rx)), "(?-xism:a)");

  rx = Compile("");
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_NULL);
  EXPECT_EQ(std::string(SvPVX(rx), SvCUR(rx)), "(?-xism:)");
  rx = Compile("ab", RXf_PMf_FOLD);
  EXPECT_EQ(std::string(SvPVX(rx), SvCUR(rx)), "(?i-xsm:ab)");
  rx = Compile("ab", 0xF);
  EXPECT_EQ(std::string(SvPVX(rx), SvCUR(rx)), "(?msix:ab)");
  rx = Compile("ab", RXf_PMf_FOLD | RXf_PMf_KEEPCOPY);
  EXPECT_EQ(std::string(SvPVX(rx), SvCUR(rx)), "(?pi-xsm:ab)");
  rx = Compile("a#c", RXf_PMf_EXTENDED);
  EXPECT_EQ(std::string(SvPVX(rx), SvCUR(rx)), "(?x-ism:a#c\n)");

  rx = Compile("^");
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_START_ONLY);
  rx = Compile("\\s+");
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_WHITE);
  rx = Compile(" ", RXf_SPLIT);
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_SKIPWHITE);
  rx = Compile(" ");
  EXPECT_FALSE(ReANY(rx)->extflags & RXf_SKIPWHITE);

  rx = Compile("x{2,5}");
  regnode *n = &RXi_GET(rx)->program[1];
  EXPECT_EQ(OP(n), CURLY);
  EXPECT_EQ(ARG1(n), 2);
  EXPECT_EQ(ARG2(n), 5);
  rx = Compile("x{2,}");
  EXPECT_EQ(ARG2(&RXi_GET(rx)->program[1]), REG_INFTY);
  rx = Compile("(x)*");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), CURLYN);
  rx = Compile("(?:x|yy)*");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), CURLYX);
  rx = Compile("[a]");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), EXACT);
  rx = Compile("[ab]");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), ANYOF);
  EXPECT_FALSE(ANYOF_FLAGS(&RXi_GET(rx)->program[1]) & ANYOF_LARGE);
  rx = Compile("[a\\d]");
  EXPECT_TRUE(ANYOF_FLAGS(&RXi_GET(rx)->program[1]) & ANYOF_LARGE);
  rx = Compile("[^a-z]");
  EXPECT_EQ(ANYOF_FLAGS(&RXi_GET(rx)->program[1]), ANYOF_UNICODE_ALL);
  EXPECT_EQ(ReANY(rx)->minlen, 1);
  rx = Compile("ab(cd|e)f{2}");
  EXPECT_EQ(ReANY(rx)->minlen, 5);
  // The longest literal at a fixed offset is the anchored substring.
  rx = Compile("a.{2}bcd");
  const RegexSubstr *rs = &ReANY(rx)->substrs->data[0];
  ASSERT_NE(rs->substr, nullptr);
  EXPECT_EQ(std::string(SvPVX(rs->substr), SvCUR(rs->substr)), "bcd");
  EXPECT_EQ(rs->min_offset, 3);
  // The repeated literal joins the one after it.
  rx = Compile("x+yz");
  rs = &ReANY(rx)->substrs->data[1];
  ASSERT_NE(rs->substr, nullptr);
  EXPECT_EQ(std::string(SvPVX(rs->substr), SvCUR(rs->substr)), "xyz");
  EXPECT_EQ(rs->min_offset, 0);
  EXPECT_EQ(Quon_re_intuit_string(rx), rs->substr);
}

TEST_F(RegexTest, CompileErrors) {
  struct {
    const char *pattern;
    const char *message;
  } cases[] = {
      {"a**", "Nested quantifiers in regex; marked by <-- HERE in m/a** <-- HERE /"},
      {"a*?+", "Nested quantifiers in regex; marked by <-- HERE in m/a*?+ <-- HERE /"},
      {"a{32767}", "Quantifier in {,} bigger than 32766 in regex; marked by <-- HERE in m/a{ <-- HERE 32767}/"},
      {"a{3,2}", "Can't do {n,m} with n > m"},
      {"(a", "Unmatched ( in regex; marked by <-- HERE in m/( <-- HERE a/"},
      {"a)", "Unmatched ) in regex; marked by <-- HERE in m/a) <-- HERE /"},
      {"[a", "Unmatched [ in regex; marked by <-- HERE in m/[ <-- HERE a/"},
      {"*a", "Quantifier follows nothing"},
      {"a\\", "Trailing \\ in regex m/a\\/"},
      {"[z-a]", "Invalid [] range \"z-a\" in regex"},
      {"[[:foo:]]", "POSIX class [:foo:] unknown"},
      {"(?i", "Unmatched ("},
      {"\\1", "Reference to nonexistent group"},
      {"(?-1)", "Reference to nonexistent group"},
      {"(*FOO)", "Unknown verb pattern 'FOO'"},
      {"(?(1)a|b|c)", "Switch (?(condition)... contains too many branches"},
      {"(?(DEFINE)a|b)", "(?(DEFINE)....) does not allow branches"},
      {"(?$)", "Sequence (?$...) not implemented"},
      {"(?#abc", "Sequence (?#... not terminated"},
      {"\\g0", "Reference to invalid group 0"},
  };
  for (const auto &c : cases) {
    const std::string err = CompileError(c.pattern);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.pattern << ": " << err;
  }
  std::string longpat(200, 'a');
  longpat += "\\";
  const std::string err = CompileError(longpat);
  EXPECT_NE(err.find("m/" + std::string(117, 'a') + ".../"), std::string::npos) << err;
}

TEST_F(RegexTest, DeepNestingIsRefusedNotACrash) {
  std::string pat(100000, '(');
  const std::string err = CompileError(pat);
  EXPECT_NE(err.find("Regexp nested too deeply"), std::string::npos) << err;
}

TEST_F(RegexTest, ManyPendingChoicesSpillIntoSlabs) {
  std::string pat;
  for (int i = 0; i < 200; i++) pat += "(?:a|b)";
  REGEXP *rx = Compile(pat + "c");
  EXPECT_FALSE(Match(rx, std::string(200, 'a')));
  EXPECT_TRUE(Match(rx, std::string(200, 'a') + "c"));
  ASSERT_NE(QN_regmatch_slab, nullptr);
  EXPECT_EQ(QN_regmatch_slab->next, nullptr);
}

TEST_F(RegexTest, EngineTableAndLightCopy) {
  REGEXP *rx = Compile("(b)");
  EXPECT_EQ(ReANY(rx)->engine, &QN_core_reg_engine);
  REGEXP *copy = Quon_reg_temp_copy(nullptr, rx);
  EXPECT_EQ(ReANY(copy)->parent_re, rx);
  EXPECT_EQ(RXi_GET(copy), RXi_GET(rx));
  EXPECT_TRUE(Match(copy, "abc"));
  SvREFCNT_dec(copy);  // drops its reference to rx, leaves the program
  EXPECT_TRUE(Match(rx, "abc"));
  EXPECT_TRUE(Quon_regcurly("{1}"));
  EXPECT_TRUE(Quon_regcurly("{1,}"));
  EXPECT_TRUE(Quon_regcurly("{1,2}"));
  EXPECT_FALSE(Quon_regcurly("{,2}"));
  EXPECT_FALSE(Quon_regcurly("{a}"));
  EXPECT_FALSE(Quon_regcurly("{12"));
  EXPECT_EQ(Quon_regnext(nullptr), nullptr);
}

}  // namespace

namespace {

class RegexTrieTest : public RegexTest {};

TEST_F(RegexTrieTest, LiteralAlternationsBecomeTries) {
  REGEXP *rx = Compile("foo|bar|baz");
  const U8 op = OP(&RXi_GET(rx)->program[1]);
  EXPECT_TRUE(op == TRIE || op == TRIEC) << (int)op;
  const TrieData *trie = (const TrieData *)RXi_GET(rx)->data->data[ARG(&RXi_GET(rx)->program[1])];
  EXPECT_EQ(trie->word_count, 3u);
  EXPECT_EQ(trie->column_count, 6);
  EXPECT_EQ(trie->state_count, 9u);
  EXPECT_EQ(trie->min_chars, 3u);
  std::vector<std::string> caps;
  ASSERT_TRUE(Match(rx, "xxbazz", &caps));
  EXPECT_EQ(caps[0], "baz");
  EXPECT_FALSE(Match(rx, "ba fo"));

  rx = Compile("foo|bar|foo|foo");
  trie = (const TrieData *)RXi_GET(rx)->data->data[ARG(&RXi_GET(rx)->program[1])];
  ASSERT_NE(trie->dup_next, nullptr);
  EXPECT_EQ(trie->dup_next[1], 3);
  EXPECT_EQ(trie->dup_next[3], 4);
  EXPECT_TRUE(Match(rx, "afoo"));
}

TEST_F(RegexTrieTest, WordsAreTriedInPatternOrder) {
  struct {
    const char *pattern;
    const char *subject;
    const char *whole;
  } cases[] = {
      {"(?:foo|foobar|fo)x", "foobarx", "foobarx"},
      {"(?:fo|foo)", "foo", "fo"},
      {"(?:foo|fo)", "foo", "foo"},
      {"(?:|ab)", "ab", ""},
      {"x(?:|ab)y", "xaby", "xaby"},
      {"(?:ab|cd)*e", "abcdabcdcde", "abcdabcdcde"},
      {"(?:ab|cd)+?d", "abcdd", "abcdd"},
      {"(?:ab|cd)+?c", "abcdc", "abc"},
  };
  for (const auto &c : cases) {
    REGEXP *rx = Compile(c.pattern);
    std::vector<std::string> caps;
    ASSERT_TRUE(Match(rx, c.subject, &caps)) << c.pattern;
    EXPECT_EQ(caps[0], c.whole) << c.pattern;
  }
}

TEST_F(RegexTrieTest, ContinuationsKeepTheirCaptures) {
  std::vector<std::string> caps;
  REGEXP *rx = Compile("(?:a(b)|c(d)|ce)");
  ASSERT_TRUE(Match(rx, "cd", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"cd", "<undef>", "d"}));
  ASSERT_TRUE(Match(rx, "ce", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"ce", "<undef>", "<undef>"}));
  rx = Compile("(a|ab)(c|bcd)(d*)");
  ASSERT_TRUE(Match(rx, "abcd", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"abcd", "a", "bcd", ""}));
}

}  // namespace
