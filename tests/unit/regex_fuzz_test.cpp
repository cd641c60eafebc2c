// Random patterns and subjects through compilation and matching: every
// input either compiles and matches or dies with a message, never crashes.
// Inputs that once crashed are kept in the regression table.
#include <random>
#include <string>

#include "regex/internal.h"
#include "support.h"

namespace {

SV *NewPV(const std::string &s, bool utf8) {
  SV *sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PV);
  char *buf = Quon_sv_grow(sv, s.size() + 1);
  memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  SvCUR_set(sv, s.size());
  SvFLAGS(sv) |= SVf_POK | SVp_POK | (utf8 ? SVf_UTF8 : 0);
  return sv;
}

class RegexFuzzTest : public InterpTest {
 protected:
  // Compiles and runs one pattern against one subject under a catch point,
  // then unwinds what the attempt left on the save stack.
  void SetUp() override {
    InterpTest::SetUp();
    QN_curcop = nullptr;
  }

  void Exercise(const std::string &pat, U32 flags, const std::string &subject, bool utf8, bool pat_utf8 = false) {
    const I32 floor = QN_savestack_ix;
    REGEXP *rx = nullptr;
    testing::internal::CaptureStderr();
    RunCatching([&] {
      SV *p = NewPV(pat, pat_utf8);
      rx = Quon_re_compile(p, flags);
      SvREFCNT_dec(p);
      if (!rx) return;
      SV *sv = NewPV(subject, utf8);
      char *s = SvPVX(sv);
      for (size_t start = 0; start <= subject.size(); start += 3) {
        const I32 got = Quon_regexec_flags(rx, s + start, s + subject.size(), s, 0, sv, nullptr, EXEC_COPY_SUBJECT);
        const RegexParenPair whole = ReANY(rx)->offs[0];
        // The same match without the optimiser's shortcuts (required
        // substrings, start class, leading-run skip) must agree.
        struct regexp *const r = ReANY(rx);
        RegexPrivate *const ri = RXi_GET(rx);
        const struct reg_substr_data saved = *r->substrs;
        regnode *const stclass = ri->regstclass;
        const U32 intflags = r->intflags;
        memset(r->substrs, 0, sizeof *r->substrs);
        ri->regstclass = nullptr;
        r->intflags &= ~INTF_SKIP;
        const I32 plain = Quon_regexec_flags(rx, s + start, s + subject.size(), s, 0, sv, nullptr, EXEC_COPY_SUBJECT);
        *r->substrs = saved;
        ri->regstclass = stclass;
        r->intflags = intflags;
        EXPECT_EQ(got, plain) << pat << " =~ " << subject;
        if (got && plain) {
          EXPECT_EQ(whole.start, ReANY(rx)->offs[0].start) << pat << " =~ " << subject;
          EXPECT_EQ(whole.end, ReANY(rx)->offs[0].end) << pat << " =~ " << subject;
        }
      }
      SvREFCNT_dec(sv);
    });
    testing::internal::GetCapturedStderr();
    if (QN_savestack_ix > floor) Quon_leave_scope(floor);
  }
};

TEST_F(RegexFuzzTest, RegressionInputs) {
  const char *const crashers[] = {
      "(",     ")",        "[",       "\\",          "(?",      "(?<",    "(?P",   "(*",     "[[:",
      "[\\",   "\\x{",     "\\N{",    "\\N{U+",      "a{1,",    "x{2}{3}", "(?(",  "(?(1",   "\\g{",
      "\\k<",  "[a-\\d]",  "[\\d-z]", "[[:alpha:]-z]", "(?#",   "a|*",     "\\p{", "[\\p{",  "(?i",
      "((((((((((a))))))))))\\10", "(a)|\\1", "(?:a|)*", "(?:)*", "(?:a*)+b", "\\c", "[\\c",
      // Optimiser paths that once went wrong: a tail literal at the very
      // end, a trie start class at the end of the program, a hop of zero.
      "\\z", "foo|bar", "abc", "a.c", "(?<=a)b", "(ab)+?b", "x(?:a|)y", "ab|ab",
  };
  for (const char *pat : crashers) {
    Exercise(pat, 0, "aab\nba ab", false);
    Exercise(pat, RXf_PMf_EXTENDED | RXf_PMf_FOLD, "AaB\xC3\xA9", true);
  }
}

// A subject flagged UTF-8 that holds malformed sequences: every start
// loop steps over a bad byte as the matcher reads it, one byte, and never
// past the end.
TEST_F(RegexFuzzTest, MalformedUtf8Subjects) {
  for (const char *pat : {"\\x41(?:a|)", "\\z", "\\Z", "A", "(?:A|B)", "A$"})
    for (const char *subject : {"xSs\xDF" "A\xC9", "\xE2\x82" "A", "\xC3"})
      Exercise(pat, 0, subject, true);
}

TEST_F(RegexFuzzTest, RandomPatterns) {
  static const char *const atoms[] = {
      "a", "b", "ab", ".", "\\d", "\\w", "\\s", "\\W", "\\b", "\\B", "^", "$", "\\A", "\\z", "\\Z",
      "[ab]", "[^a]", "[a-c]", "[[:digit:]]", "(", ")", "(?:", "(?=", "(?!", "(?>", "|", "*", "+",
      "?", "{2}", "{1,3}", "{2,}", "*?", "+?", "??", "\\1", "\\2", "\\x41", "\\n", "\\", "[", "]",
      "{", "}", "-", "\\h", "\\v", "\\R", "\\G", "#", " ", "\xC3\xA9", "(?i)", "(?x)", "\\g{-1}",
      // Shapes the optimiser rewrites: literal alternations (tries, shared
      // prefixes, empty words), single-character and fixed-length groups,
      // lookbehinds, long literals, named groups.
      "(?:ab|ac|ad)", "foo|fob", "(?:a|)", "(?:ba|ba)", "(x)", "(ab)", "(?:ab){2}", "(?<=a)", "(?<!b)",
      "(?<=ab)", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "(?<n>a)", "\\k<n>", ".*", "\\d+",
      // Caseless alternations of a UTF-8 pattern become folded tries
      // (multi-character folds, Latin-1 capitals).
      "(?:\xC3\x9F|ss|\xC3\x89x)", "(?:st|\xC3\x9F" "a|k)", "(?:\xC3\xA9|\xC3\x9F|s)"};
  std::mt19937 rng(getenv("FZSEED") ? atoi(getenv("FZSEED")) : 12345);
  const std::string subjects[] = {"",         "a",         "aab",  "ab\nab",         "bbbbaaaa", "a1 b2_c",
                                  "AbAb\n",  "\xC3\xA9" "ab", "fobfoo", "acadab abab", "xaxbay", "baab\n",
                                  "STRASSE \xC3\x9F" "a", "\xC3\x89X kX", "xSs\xDF" "A\xC9"};
  for (int i = 0; i < (getenv("FZN") ? atoi(getenv("FZN")) : 4000); i++) {
    std::string pat;
    const int n = 1 + (int)(rng() % 8);
    for (int k = 0; k < n; k++) pat += atoms[rng() % (sizeof atoms / sizeof atoms[0])];
    const U32 flags = rng() % 16;
    const std::string &subject = subjects[rng() % (sizeof subjects / sizeof subjects[0])];
    bool high = false;
    for (char ch : pat) high |= (U8)ch >= 0x80;
    const bool pat_utf8 = high && (rng() & 1);
    Exercise(pat, flags, subject, (rng() & 1) != 0, pat_utf8);
  }
}

TEST_F(RegexFuzzTest, RandomBytes) {
  std::mt19937 rng(777);
  for (int i = 0; i < 2000; i++) {
    std::string pat;
    const int n = (int)(rng() % 12);
    for (int k = 0; k < n; k++) pat += (char)(rng() % 256);
    std::string subject;
    const int m = (int)(rng() % 16);
    for (int k = 0; k < m; k++) subject += (char)(rng() % 256);
    Exercise(pat, rng() % 64, subject, false);
  }
}

}  // namespace
