// The pattern engine through its entry points: compile, match, captures.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "regex/internal.h"
#include "support.h"

namespace {

// Builds a string scalar the caller owns and must release. The buffer gets one byte more than the
// text so the closing NUL sits past SvCUR, and copying by size keeps embedded NULs. The utf8
// argument only sets the flag; the bytes are stored as given, so they must already be in that
// encoding.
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

// Fixture for the engine tests. Patterns go through Compile, which records them in compiled_, and
// TearDown releases them, so a test uses the returned pointer without dropping its reference.
class RegexTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    QN_curcop = nullptr;  // no statement: no bytes pragma
  }
  void TearDown() override {
    // The patterns are dropped before the base class TearDown, the reverse of the order in SetUp.
    for (REGEXP *rx : compiled_) Release(rx);
    compiled_.clear();
    InterpTest::TearDown();
  }

  // Patterns whose classes keep arrays are released once arrays can be
  // freed; until then they are left for the process to reclaim.
  static void Release(REGEXP *rx) {
    RegexPrivate *ri = RXi_GET(rx);
    // A pattern may have no private part or no data array; both cases skip the scan and go
    // straight to the release. One entry of kind 's' is enough to leave the whole pattern alone.
    if (ri && ri->data)
      for (U32 i = 0; i < ri->data->count; i++)
        if (ri->data->what[i] == 's') return;
    SvREFCNT_dec(rx);
  }

  // Returns a borrowed pointer, since the reference belongs to compiled_. The pattern scalar is
  // released straight after compiling, so each test also relies on the compiled form not needing
  // the test's own reference to its source text. A null result is passed on without being
  // recorded, which is why some callers assert on it.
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
    // The search starts at the beginning of the subject, so the start pointer and the string
    // beginning are both s. EXEC_COPY_SUBJECT lets tests read captures after this helper has
    // released the subject.
    const bool ok = Quon_regexec_flags(rx, s, s + SvCUR(sv), s, 0, sv, nullptr, EXEC_COPY_SUBJECT) != 0;
    if (ok && caps) {
      caps->clear();
      // Index 0 is the whole match, so the bound is inclusive and caps ends up with nparens + 1
      // entries: "(a)|(b)" gives three. On a failed match caps is left as the caller passed it.
      for (U32 i = 0; i <= ReANY(rx)->nparens; i++) {
        SV *out = Quon_newSV(0);
        Quon_reg_numbered_buff_fetch(rx, (I32)i, out);
        // SvPOK separates a group that never took part from one that matched nothing: the first
        // becomes "<undef>", the second an empty string.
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
    // RunCatching gives a nonzero code when the compile dies. A pattern that compiles after all is
    // reported by the check below, and the text captured so far is still returned.
    int code = RunCatching([&] { Compile(pat, flags); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0) << pat;
    return err;
  }

  // One reference per pattern compiled by the current test, emptied in TearDown.
  std::vector<REGEXP *> compiled_;
};

// One row of the match table. On rows that should fail, whole is left empty and is not compared.
struct MatchCase {
  const char *pattern;
  U32 flags;
  const char *subject;
  bool matches;
  const char *whole;  // $& when it matches
};

TEST_F(RegexTest, MatchTable) {
  // Several rows differ from a neighbour in one point. "a$" accepts "ba\n" because $ may stop
  // before a final newline, while "a\z" refuses "a\n". "a{,3}" is literal text because the lower
  // bound is missing. In "(a(?i)b)c" the case folding ends with the group, so "aBC" fails on its
  // last letter. In "a.{2}bcd" the first "a" is a false start: ".b" fills the gap and "cd " does
  // not fit, so the match begins at "aXYbcd".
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
      // Found by the fuzz harness: a tail literal searched up to the very
      // end, the empty match after a final newline, a word boundary as the
      // start class of a pattern that can match empty.
      {"${1,3}\\z", 0, "fobfoo", true, ""},
      {".*(?<!b)\\Z", 0, "baab\n", true, ""},
      {"^\\b.*$", RXf_PMf_MULTILINE, "ab\nab", true, "ab"},
  };
  for (const MatchCase &c : cases) {
    REGEXP *rx = Compile(c.pattern, c.flags);
    ASSERT_NE(rx, nullptr) << c.pattern;
    std::vector<std::string> caps;
    EXPECT_EQ(Match(rx, c.subject, &caps), c.matches) << c.pattern << " =~ " << c.subject;
    // The expectation above does not stop the test, so caps can be empty here when a match was
    // expected but failed; the check keeps caps[0] from being read then.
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

  // Both groups are counted whichever branch matched, so the group of the branch not taken is
  // reported as unset and the numbering stays fixed.
  rx = Compile("(a)|(b)");
  ASSERT_TRUE(Match(rx, "b", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"b", "<undef>", "b"}));

  rx = Compile("(\\w)\\1");
  ASSERT_TRUE(Match(rx, "abccd", &caps));
  EXPECT_EQ(caps[1], "c");
  // A backreference to an unset group fails: on "b" the optional group is skipped and \1 has
  // nothing to compare. The next pattern is the counterpart, where (a*) is set to the empty string
  // and \1 then matches emptily.
  rx = Compile("(a)?b\\1");
  EXPECT_FALSE(Match(rx, "b"));
  rx = Compile("(a*)b\\1");
  ASSERT_TRUE(Match(rx, "b", &caps));
  EXPECT_EQ(caps[1], "");
  rx = Compile("(A)\\1", RXf_PMf_FOLD);
  EXPECT_TRUE(Match(rx, "aA"));
  // \g{-1} counts back from its own place in the pattern, so after two groups it means group 2.
  // "abba" is then a, b, group 2 again, group 1 again.
  rx = Compile("(a)(b)\\g{-1}\\g1");
  EXPECT_TRUE(Match(rx, "abba"));

  // A loop's last iteration wins; groups of failed iterations are unset.
  rx = Compile("(?:(a)|(b))+");
  // The first iteration sets group 1 to "a" and the second sets group 2 to "b". Group 1 keeps its
  // value, because a later successful iteration through the other branch does not clear it.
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
  // "o w" covers bytes 4 to 7 of the 11 in "hello world". That leaves "hell" before and "orld"
  // after, so the lengths checked below are 4, 4 and 3.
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
  // Overwriting the buffer before releasing it makes a capture that still pointed into the subject
  // read as z's instead of passing by luck on memory not yet reused.
  memset(s, 'z', 5);
  SvREFCNT_dec(sv);
  SV *out = Quon_newSV(0);
  Quon_reg_numbered_buff_fetch(rx, 1, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "bbb");
  SvREFCNT_dec(out);
}

TEST_F(RegexTest, UncopiedMatchStillOutlivesTheSubject) {
  REGEXP *rx = Compile("(c+)");
  // The same pattern matches two subjects in turn without EXEC_COPY_SUBJECT, and each buffer is
  // overwritten and released before the next match. The checks below expect the second subject's
  // values, "c" and "x", so nothing from "acccd" may remain.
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
  // This is set before either match, so that when the second one fails, the pattern is already
  // known as the one whose captures must be kept.
  QN_curpm = &pm;
  ASSERT_TRUE(Match(rx, "a12b", &caps));
  EXPECT_FALSE(Match(rx, "none"));
  SV *out = Quon_newSV(0);
  Quon_reg_numbered_buff_fetch(rx, 1, out);
  EXPECT_EQ(std::string(SvPVX(out), SvCUR(out)), "12");
  SvREFCNT_dec(out);
  // pm is a local variable, so its address must not stay in the interpreter after the test
  // returns.
  QN_curpm = nullptr;
}

TEST_F(RegexTest, Utf8SubjectsAndPatterns) {
  std::vector<std::string> caps;
  REGEXP *rx = Compile("(.)b");
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one:
  // joined, \xA9b would be read as a single escape.
  ASSERT_TRUE(Match(rx, "\xC3\xA9" "b", &caps, true));
  EXPECT_EQ(caps[1], "\xC3\xA9");
  // The capture is two bytes long, as the line above shows, but the length is given in characters
  // for a UTF-8 subject.
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, nullptr, 1), 1);
  // A byte pattern with \x{100} is recompiled as UTF-8.
  rx = Compile("a\\x{100}");
  EXPECT_TRUE(SvFLAGS(rx) & SVf_UTF8);
  // C4 80 is the UTF-8 form of U+0100. The next subject differs only in its last byte and encodes
  // U+0101, so the comparison has to cover the whole character.
  EXPECT_TRUE(Match(rx, "xa\xC4\x80", nullptr, true));
  EXPECT_FALSE(Match(rx, "xa\xC4\x81", nullptr, true));
  // A malformed trailing byte never makes a step run past the subject.
  rx = Compile(".+");
  // E2 announces a three-byte character, but the subject ends right after it. Only success is
  // checked, not what the capture holds.
  ASSERT_TRUE(Match(rx, "ab\xE2", &caps, true));
}

TEST_F(RegexTest, ProgramShapes) {
  REGEXP *rx = Compile("a");
  RegexPrivate *ri = RXi_GET(rx);
  // The first node holds the magic value, so the program starts at index 1. EXACT takes its own
  // node plus one for the text "a", which makes next_off 2 and puts END at index 3.
  EXPECT_EQ(ri->program[0].flags, REG_MAGIC);
  EXPECT_EQ(OP(&ri->program[1]), EXACT);
  EXPECT_EQ(STR_LEN(&ri->program[1]), 1);
  EXPECT_EQ(ri->program[1].next_off, 2);
  EXPECT_EQ(OP(&ri->program[3]), END);
  // The stored text wraps the pattern in a group that names its flags, those on before the minus
  // and those off after it. With all four on, as in the 0xF case below, the minus part disappears.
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
  // Under the extended flag "#c" is a comment that runs to the end of the line. The added newline
  // ends it, so the closing parenthesis of the wrapper is not swallowed.
  rx = Compile("a#c", RXf_PMf_EXTENDED);
  EXPECT_EQ(std::string(SvPVX(rx), SvCUR(rx)), "(?x-ism:a#c\n)");

  rx = Compile("^");
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_START_ONLY);
  rx = Compile("\\s+");
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_WHITE);
  // The split flag makes the difference: the same one-space pattern compiled without it, two lines
  // below, must not get RXf_SKIPWHITE.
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
  // The repeat node depends on the body. A single character in one group gives CURLYN, while
  // alternatives of different length, as in the next pattern, need the general CURLYX.
  rx = Compile("(x)*");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), CURLYN);
  rx = Compile("(?:x|yy)*");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), CURLYX);
  // A class with one member is reduced to a literal node; with two members it stays a class with a
  // bitmap. Adding \d to the class sets ANYOF_LARGE as well.
  rx = Compile("[a]");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), EXACT);
  rx = Compile("[ab]");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), ANYOF);
  EXPECT_FALSE(ANYOF_FLAGS(&RXi_GET(rx)->program[1]) & ANYOF_LARGE);
  rx = Compile("[a\\d]");
  EXPECT_TRUE(ANYOF_FLAGS(&RXi_GET(rx)->program[1]) & ANYOF_LARGE);
  rx = Compile("[^a-z]");
  // The test is for equality, so ANYOF_INVERT must be absent: the negation has already been worked
  // into the class, which also takes in every code point above 255.
  EXPECT_EQ(ANYOF_FLAGS(&RXi_GET(rx)->program[1]), ANYOF_UNICODE_ALL);
  EXPECT_EQ(ReANY(rx)->minlen, 1);
  rx = Compile("ab(cd|e)f{2}");
  // Two characters for "ab", one for the shorter branch "e" and two for "f{2}" make 5.
  EXPECT_EQ(ReANY(rx)->minlen, 5);
  // The longest literal at a fixed offset is the anchored substring.
  rx = Compile("a.{2}bcd");
  const RegexSubstr *rs = &ReANY(rx)->substrs->data[0];
  ASSERT_NE(rs->substr, nullptr);
  EXPECT_EQ(std::string(SvPVX(rs->substr), SvCUR(rs->substr)), "bcd");
  // One character for "a" and two for ".{2}" put "bcd" at offset 3. It is preferred to the "a" at
  // offset 0 because it is longer.
  EXPECT_EQ(rs->min_offset, 3);
  // The repeated literal joins the one after it.
  rx = Compile("x+yz");
  rs = &ReANY(rx)->substrs->data[1];
  ASSERT_NE(rs->substr, nullptr);
  // The last "x" of the run always stands directly before "yz", so "xyz" must occur in a match
  // although the length of the run is unknown. With a single "x" it begins at the start of the
  // match, hence the minimum offset of 0.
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
    // The message is looked for anywhere in the output, so a row may give just the opening part of
    // a message. Rows with the full marker also fix the place where the parser stopped.
    EXPECT_NE(err.find(c.message), std::string::npos) << c.pattern << ": " << err;
  }
  std::string longpat(200, 'a');
  longpat += "\\";
  const std::string err = CompileError(longpat);
  // The pattern is 201 bytes long. The message shows its first 117 followed by three dots, 120
  // characters in all.
  EXPECT_NE(err.find("m/" + std::string(117, 'a') + ".../"), std::string::npos) << err;
}

TEST_F(RegexTest, DeepNestingIsRefusedNotACrash) {
  // Each open parenthesis nests the parse one level deeper, so this input tests that a depth limit
  // ends the compile with a message before the stack runs out.
  std::string pat(100000, '(');
  const std::string err = CompileError(pat);
  EXPECT_NE(err.find("Regexp nested too deeply"), std::string::npos) << err;
}

TEST_F(RegexTest, ManyPendingChoicesSpillIntoSlabs) {
  std::string pat;
  for (int i = 0; i < 200; i++) pat += "(?:a|b)";
  REGEXP *rx = Compile(pat + "c");
  // The pattern needs 201 characters and this subject has 200, so it cannot match. The next
  // subject adds the "c" and has to pass through all 200 alternations.
  EXPECT_FALSE(Match(rx, std::string(200, 'a')));
  EXPECT_TRUE(Match(rx, std::string(200, 'a') + "c"));
  ASSERT_NE(QN_regmatch_slab, nullptr);
  // The first slab stays allocated after the matches, but no second one may still be chained to
  // it.
  EXPECT_EQ(QN_regmatch_slab->next, nullptr);
}

TEST_F(RegexTest, EngineTableAndLightCopy) {
  REGEXP *rx = Compile("(b)");
  EXPECT_EQ(ReANY(rx)->engine, &QN_core_reg_engine);
  REGEXP *copy = Quon_reg_temp_copy(nullptr, rx);
  // The copy points to the original through parent_re and shares its private program instead of
  // duplicating it. That is why the original is matched again after the copy is released.
  EXPECT_EQ(ReANY(copy)->parent_re, rx);
  EXPECT_EQ(RXi_GET(copy), RXi_GET(rx));
  EXPECT_TRUE(Match(copy, "abc"));
  SvREFCNT_dec(copy);  // drops its reference to rx, leaves the program
  EXPECT_TRUE(Match(rx, "abc"));
  // A brace counts as a quantifier when it starts with a number and is closed. "{,2}" is refused
  // for lack of a lower bound, in line with the literal "a{,3}" in the match table.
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

// Adds nothing to RegexTest; it groups the trie tests under a suite name of their own.
class RegexTrieTest : public RegexTest {};

TEST_F(RegexTrieTest, LiteralAlternationsBecomeTries) {
  REGEXP *rx = Compile("foo|bar|baz");
  const U8 op = OP(&RXi_GET(rx)->program[1]);
  EXPECT_TRUE(op == TRIE || op == TRIEC) << (int)op;
  // The node's argument is an index into the pattern's data array, and that entry is the trie. The
  // pointer is valid for as long as the pattern lives.
  const TrieData *trie = (const TrieData *)RXi_GET(rx)->data->data[ARG(&RXi_GET(rx)->program[1])];
  EXPECT_EQ(trie->word_count, 3u);
  // f, o, b, a, r and z make six columns. The states are the root, then f, fo, foo, b, ba, bar and
  // baz, eight in all; numbering starts at 1, so the count is 9 with slot 0 included.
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
  // Words are numbered from 1 in pattern order. Words 1, 3 and 4 are all "foo", and dup_next links
  // them as 1 to 3 to 4, so each alternative can still be tried in turn.
  EXPECT_EQ(trie->dup_next[1], 3);
  EXPECT_EQ(trie->dup_next[3], 4);
  EXPECT_TRUE(Match(rx, "afoo"));
}

TEST_F(RegexTrieTest, WordsAreTriedInPatternOrder) {
  // Order in the pattern decides, not length: "(?:fo|foo)" takes "fo" from "foo". A word that
  // leads nowhere is given up for a later one: in the first row "foo" is followed by "b" instead
  // of "x", so "foobar" is tried next. In the last row one round of the lazy loop is enough,
  // because "ab" is already followed by "c".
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
  // The second and third alternatives both begin with "c". Group 2 must remain unset after "c(d)"
  // has failed on the "e" and "ce" has matched.
  EXPECT_EQ(caps, (std::vector<std::string>{"ce", "<undef>", "<undef>"}));
  rx = Compile("(a|ab)(c|bcd)(d*)");
  ASSERT_TRUE(Match(rx, "abcd", &caps));
  // "a" comes first in its group and is kept because the rest can match: "c" fails on the "b",
  // "bcd" succeeds and nothing is left for d*. Splitting into "ab", "c" and "d" would also fit but
  // is never reached.
  EXPECT_EQ(caps, (std::vector<std::string>{"abcd", "a", "bcd", ""}));
}

}  // namespace

namespace {

class RegexStudyTest : public RegexTest {
 protected:
  static std::string Str(SV *sv) { return sv ? std::string(SvPVX(sv), SvCUR(sv)) : "<none>"; }
  // Slot 0 is the substring at a fixed offset and slot 1 the floating one. Slot 2 is the check
  // substring and points to the same scalar as one of the other two.
  static const RegexSubstr &Sub(REGEXP *rx, int i) { return ReANY(rx)->substrs->data[i]; }
};

TEST_F(RegexStudyTest, RequiredSubstringsAndAnchoring) {
  // Offsets count from the start of the match. In "a.{2,4}bcd" the literal begins 3 to 5
  // characters in, and the minimum length is 1 + 2 + 3 = 6. "x(?:abc){3}y" is fixed text, so it
  // becomes one literal of 11 characters. "foo.*bar" has two literals of equal length and checks
  // the floating one, while the longer "foooo" wins over "bar". A lookahead adds neither length
  // nor literal.
  struct {
    const char *pattern;
    I32 minlen;
    const char *anchored;
    I32 anchored_at;
    const char *floating;  // "<none>" when there is none
    I32 float_min, float_max;
    bool check_is_floating;
  } cases[] = {
      {"abc", 3, "abc", 0, "<none>", 0, 0, false},
      {"\\d+abc", 4, "<none>", 0, "abc", 1, I32_MAX, true},
      {"foo.*bar", 6, "foo", 0, "bar", 3, I32_MAX, true},
      {"foooo.*bar", 8, "foooo", 0, "bar", 5, I32_MAX, false},
      {"(a)+", 1, "a", 0, "<none>", 0, 0, false},
      {"x(?:abc){3}y", 11, "xabcabcabcy", 0, "<none>", 0, 0, false},
      {"a.{2,4}bcd", 6, "a", 0, "bcd", 3, 5, true},
      {"(?=xyz)ab", 2, "ab", 0, "<none>", 0, 0, false},
  };
  for (const auto &c : cases) {
    REGEXP *rx = Compile(c.pattern);
    ASSERT_NE(rx, nullptr) << c.pattern;
    EXPECT_EQ(ReANY(rx)->minlen, c.minlen) << c.pattern;
    EXPECT_EQ(Str(Sub(rx, 0).substr), c.anchored) << c.pattern;
    // Offsets are compared only when the substring is there; on other rows the numbers are
    // fillers.
    if (Sub(rx, 0).substr) {
      EXPECT_EQ(Sub(rx, 0).min_offset, c.anchored_at) << c.pattern;
    }
    EXPECT_EQ(Str(Sub(rx, 1).substr), c.floating) << c.pattern;
    if (Sub(rx, 1).substr) {
      EXPECT_EQ(Sub(rx, 1).min_offset, c.float_min) << c.pattern;
      EXPECT_EQ(Sub(rx, 1).max_offset, c.float_max) << c.pattern;
    }
    EXPECT_EQ(Sub(rx, 2).substr, c.check_is_floating ? Sub(rx, 1).substr : Sub(rx, 0).substr) << c.pattern;
  }

  REGEXP *rx = Compile("abc");
  // The literal is the whole pattern, so nothing has to follow it (end_shift is 0) and no start
  // class is needed to find candidates.
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_CHECK_ALL);
  EXPECT_EQ(Sub(rx, 0).end_shift, 0);
  EXPECT_EQ(RXi_GET(rx)->regstclass, nullptr);
  rx = Compile("\\d+abc");
  EXPECT_TRUE(ReANY(rx)->intflags & INTF_SKIP);
  EXPECT_EQ(RXi_GET(rx)->regstclass, &RXi_GET(rx)->program[2]);  // the DIGIT node itself
  rx = Compile(".*foo");
  // Without the single-line flag "." stops at a newline, so a leading ".*" that fails at one
  // position cannot do better later on the same line, and trying line starts is enough. With the
  // flag, as in the next pattern, only the start of the string is left.
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_ANCH_MBOL);
  EXPECT_TRUE(ReANY(rx)->intflags & INTF_IMPLICIT);
  rx = Compile(".*foo", RXf_PMf_SINGLELINE);
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_ANCH_SBOL);
  rx = Compile("a\\G");
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_ANCH_GPOS);
  // The match has to begin exactly one character before the \G position. With "a*" in front the
  // distance varies, so RXf_GPOS_FLOAT is set instead of a fixed offset.
  EXPECT_EQ(ReANY(rx)->gpos_offset, 1u);
  rx = Compile("a*\\G");
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_GPOS_FLOAT);
  // A tail literal: the check may also match before a final newline.
  rx = Compile("abc$");
  ASSERT_NE(Sub(rx, 2).substr, nullptr);
  EXPECT_TRUE(ReANY(rx)->extflags & RXf_INTUIT_TAIL);
}

TEST_F(RegexStudyTest, StartClasses) {
  // A class is installed only when it restricts the first character.
  struct {
    const char *pattern;
    bool has_class;
    const char *starts;      // bytes the class must accept
    const char *not_starts;  // bytes it must reject
  } cases[] = {
      {"(?:a|\\d)c", false, "", ""},
      {"[xy]+z", true, "xy", "z"},
      {"\\s*[ab]", true, " \tab", "c"},
      {"x?[ab]", true, "xab", "c"},
      {"(?:ab|c\\d)", true, "ac", "b"},
      {"a?b?", false, "", ""},
  };
  for (const auto &c : cases) {
    REGEXP *rx = Compile(c.pattern);
    const regnode *cl = RXi_GET(rx)->regstclass;
    // "a?b?" can match the empty string and so cannot restrict the first character. In "\s*[ab]"
    // the spaces may be absent, so the class is the union of both parts: space, tab, a and b are
    // in, c is out.
    EXPECT_EQ(cl != nullptr, c.has_class) << c.pattern;
    // The bitmap tests below make sense for an ANYOF node alone; a start class of another kind is
    // checked only for being there.
    if (!cl || OP(cl) != ANYOF) continue;
    for (const char *p = c.starts; *p; p++) EXPECT_TRUE(ANYOF_BITMAP_TEST(cl, (U8)*p)) << c.pattern << " " << *p;
    for (const char *p = c.not_starts; *p; p++) EXPECT_FALSE(ANYOF_BITMAP_TEST(cl, (U8)*p)) << c.pattern << " " << *p;
  }
  // A top-level literal alternation is searched for by its failure table
  // after the second study.
  REGEXP *rx = Compile("foo|bar");
  ASSERT_NE(RXi_GET(rx)->regstclass, nullptr);
  EXPECT_EQ(REGNODE_KIND(OP(RXi_GET(rx)->regstclass)), TRIE);
  EXPECT_TRUE(OP(RXi_GET(rx)->regstclass) == AHOCORASICK || OP(RXi_GET(rx)->regstclass) == AHOCORASICKC);
  EXPECT_EQ(ReANY(rx)->minlen, 3);
  EXPECT_TRUE(Match(rx, "xxxbar"));
  // The condition is constantly true, so the subject is "fo ba". It is long enough for the minimum
  // length of 3 but contains neither word.
  EXPECT_FALSE(Match(rx, "fobaro"[0] == 'f' ? "fo ba" : ""));
  rx = Compile("(?:a|b)c");
  ASSERT_NE(RXi_GET(rx)->regstclass, nullptr);
  EXPECT_EQ(REGNODE_KIND(OP(RXi_GET(rx)->regstclass)), TRIE);
}

TEST_F(RegexStudyTest, ClassOperations) {
  RExC_state_t st{};
  RegexClass a, b;
  Quon_reg_cl_init(&st, &a);
  EXPECT_TRUE(Quon_reg_cl_is_anything(&a));
  // A fresh class accepts everything: each byte, the code points above 255 and the end of the
  // string. Intersections narrow it from there, which is why it is the starting value.
  EXPECT_EQ(a.flags, ANYOF_EOS | ANYOF_UNICODE_ALL);
  st.flags = RXf_PMf_LOCALE;
  Quon_reg_cl_init(&st, &b);
  EXPECT_TRUE(b.flags & ANYOF_LOCALE);
  st.flags = 0;

  // A named class with its complement matches anything; a full bitmap
  // without the code points above 255 does not.
  memset(&b, 0, sizeof b);
  b.type = ANYOF;
  ANYOF_CLASS_SET(&b, ANYOF_SPACE);
  ANYOF_CLASS_SET(&b, ANYOF_NSPACE);
  EXPECT_TRUE(Quon_reg_cl_is_anything(&b));
  memset(&b, 0, sizeof b);
  memset(b.bitmap, 0xFF, sizeof b.bitmap);
  EXPECT_FALSE(Quon_reg_cl_is_anything(&b));

  // Intersection with an inverted one-byte class clears that byte only.
  memset(&b, 0, sizeof b);
  b.type = ANYOF;
  b.flags = ANYOF_INVERT;
  ANYOF_BITMAP_SET(&b, 'a');
  // The inverted operand accepts every byte except "a" and everything above 255, so
  // ANYOF_UNICODE_ALL survives. It does not accept the end of the string, so ANYOF_EOS is dropped.
  Quon_reg_cl_and(&a, &b);
  EXPECT_FALSE(ANYOF_BITMAP_TEST(&a, 'a'));
  EXPECT_TRUE(ANYOF_BITMAP_TEST(&a, 'b'));
  EXPECT_TRUE(a.flags & ANYOF_UNICODE_ALL);
  EXPECT_FALSE(a.flags & ANYOF_EOS);
  // A folded class keeps its bitmap under intersection.
  RegexClass f;
  memset(&f, 0, sizeof f);
  f.type = ANYOF;
  f.flags = ANYOF_FOLD;
  ANYOF_BITMAP_SET(&f, 'x');
  Quon_reg_cl_and(&f, &b);
  EXPECT_TRUE(ANYOF_BITMAP_TEST(&f, 'x'));

  // Unions: locale mismatch or a folded operand widen to anything.
  RegexClass u, l;
  memset(&u, 0, sizeof u);
  u.type = ANYOF;
  ANYOF_BITMAP_SET(&u, 'q');
  l = u;
  // The two classes have the same bitmap and differ in this flag alone, so the widening checked
  // below can only come from the locale mismatch.
  l.flags = ANYOF_LOCALE;
  Quon_reg_cl_or(&st, &u, &l);
  EXPECT_TRUE(Quon_reg_cl_is_anything(&u));
  memset(&u, 0, sizeof u);
  u.type = ANYOF;
  Quon_reg_cl_or(&st, &u, &f);
  EXPECT_TRUE(Quon_reg_cl_is_anything(&u));
  RegexClass g = f;
  ANYOF_BITMAP_SET(&u, 'y');
  // The union before this left u accepting anything, so its flags and bitmap are cleared to make
  // it the plain one-byte class "y". Here the folded class is the first operand and the result is
  // the exact union of "x" and "y"; as the second operand above it caused widening.
  u.flags = 0;
  memset(u.bitmap, 0, sizeof u.bitmap);
  ANYOF_BITMAP_SET(&u, 'y');
  Quon_reg_cl_or(&st, &g, &u);
  EXPECT_TRUE(ANYOF_BITMAP_TEST(&g, 'x') && ANYOF_BITMAP_TEST(&g, 'y'));
  // Two Unicode lists: different ones widen to every code point.
  RegexClass p1, p2;
  memset(&p1, 0, sizeof p1);
  p1.type = p2.type = ANYOF;
  p1.flags = ANYOF_UNICODE;
  // arg1 tells which Unicode list a class uses. Equal values, 3 and 3, keep the list; 3 against 4
  // cannot be merged, so the result takes every code point above 255 and gives up its list flag.
  p1.arg1 = 3;
  p2 = p1;
  Quon_reg_cl_or(&st, &p1, &p2);
  EXPECT_TRUE(p1.flags & ANYOF_UNICODE);
  p2.arg1 = 4;
  Quon_reg_cl_or(&st, &p1, &p2);
  EXPECT_TRUE(p1.flags & ANYOF_UNICODE_ALL);
  EXPECT_FALSE(p1.flags & ANYOF_UNICODE);
}

TEST_F(RegexStudyTest, ProgramRewrites) {
  // Literal runs merge up to 255 bytes per node.
  REGEXP *rx = Compile(std::string(300, 'a'));
  const regnode *n = &RXi_GET(rx)->program[1];
  ASSERT_EQ(OP(n), EXACT);
  // The 300 bytes are split into 254 here and 46 in the node that next_off leads to.
  EXPECT_EQ(STR_LEN(n), 254);
  const regnode *n2 = n + n->next_off;
  ASSERT_EQ(OP(n2), EXACT);
  EXPECT_EQ(STR_LEN(n2), 46);
  EXPECT_TRUE(Match(rx, std::string("b").append(300, 'a')));
  EXPECT_FALSE(Match(rx, std::string(299, 'a')));

  // One character in one group repeats as CURLYN, a fixed-length body
  // as CURLYM; both set their group around the last repetition.
  std::vector<std::string> caps;
  rx = Compile("(x)*y");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), CURLYN);
  ASSERT_TRUE(Match(rx, "axxxy", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"xxxy", "x"}));
  ASSERT_TRUE(Match(rx, "y", &caps));
  // With no repetition at all the group is unset, not empty.
  EXPECT_EQ(caps, (std::vector<std::string>{"y", "<undef>"}));
  rx = Compile("(ab)+?b");
  // A lazy repeat puts a MINMOD node in front, which moves the repeat node itself to index 2.
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), MINMOD);
  EXPECT_EQ(OP(&RXi_GET(rx)->program[2]), CURLYM);
  ASSERT_TRUE(Match(rx, "abababb", &caps));
  EXPECT_EQ(caps, (std::vector<std::string>{"abababb", "ab"}));
  rx = Compile("(?:ab){2,3}c");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), CURLYM);
  EXPECT_TRUE(Match(rx, "abababc"));
  EXPECT_FALSE(Match(rx, "abc"));
  rx = Compile("(\\d\\d)*x");
  ASSERT_TRUE(Match(rx, "12345x", &caps));
  // Pairs counted from the "1" end before the "5", which is not "x", so the match starts one digit
  // later with "23" and "45". The group reports the last pair.
  EXPECT_EQ(caps, (std::vector<std::string>{"2345x", "45"}));

  // Lookbehinds get their length.
  rx = Compile("(?<=ab)c");
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), IFMATCH);
  // The flags byte holds how far the lookbehind steps back, here two characters. On the subject
  // "c" there is not that much text before the match, so the assertion fails; a negative
  // lookbehind, as with "(?<!a)b" on "b", succeeds in the same situation.
  EXPECT_EQ(RXi_GET(rx)->program[1].flags, 2);
  EXPECT_TRUE(Match(rx, "abc"));
  EXPECT_FALSE(Match(rx, "xbc"));
  EXPECT_FALSE(Match(rx, "c"));
  rx = Compile("(?<!a)b");
  EXPECT_TRUE(Match(rx, "b"));
  EXPECT_FALSE(Match(rx, "ab"));
  // 255 is the longest lookbehind accepted; one more character gives the error checked at the end
  // of this test.
  rx = Compile("(?<=" + std::string(255, 'x') + ")y");
  EXPECT_EQ(RXi_GET(rx)->program[1].flags, 255);
  EXPECT_NE(CompileError("(?<=ab|c)x").find("Variable length lookbehind not implemented in regex m/(?<=ab|c)x/"),
            std::string::npos);
  EXPECT_NE(CompileError("(?<=a*)x").find("Variable length lookbehind"), std::string::npos);
  EXPECT_NE(CompileError("(?<=" + std::string(256, 'x') + ")y").find("Lookbehind longer than 255 not implemented in regex m/"),
            std::string::npos);
}

TEST_F(RegexStudyTest, ZeroLengthQuantifierWarning) {
  const U8 saved = QN_dowarn;
  // The warning setting belongs to the interpreter rather than to a pattern, so the old value is
  // kept and put back after the loop.
  QN_dowarn = 1;
  struct {
    const char *pattern;
    bool warns;
  } cases[] = {{"(?=a){3}", true}, {"(?=a)?", false}, {"(){3}", false}, {"(?:\\b){2}", true}, {"a{3}", false}};
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    Compile(c.pattern);
    const std::string err = testing::internal::GetCapturedStderr();
    // Whether the text is present is compared with warns, so a missing warning and an unwanted one
    // both fail.
    EXPECT_EQ(err.find("Quantifier unexpected on zero-length expression in regex; marked by <-- HERE in m/") !=
                  std::string::npos,
              c.warns)
        << c.pattern << ": " << err;
  }
  QN_dowarn = saved;
}

TEST_F(RegexStudyTest, TriePrefixesDuplicatesAndEmptyWords) {
  // A prefix shared by every word becomes a literal node before the trie.
  REGEXP *rx = Compile("foobar|foobaz");
  regnode *n = &RXi_GET(rx)->program[1];
  ASSERT_EQ(OP(n), EXACT);
  EXPECT_EQ(std::string(STRING(n), STR_LEN(n)), "fooba");
  regnode *t = n + n->next_off;
  ASSERT_EQ(REGNODE_KIND(OP(t)), TRIE);
  const TrieData *trie = (const TrieData *)RXi_GET(rx)->data->data[ARG(t)];
  // The five characters of "fooba" lead from root state 1 to state 6. Matching resumes there
  // because the literal node has already consumed them, and "r" or "z" is left: one character at
  // least and at most.
  EXPECT_EQ(trie->start_state, 6u);
  EXPECT_EQ(trie->min_chars, 1u);
  EXPECT_EQ(trie->max_chars, 1u);
  std::vector<std::string> caps;
  ASSERT_TRUE(Match(rx, "xfoobaz", &caps));
  EXPECT_EQ(caps[0], "foobaz");
  EXPECT_FALSE(Match(rx, "foobay"));

  // Identical words: the alternation is one literal.
  rx = Compile("ab|ab");
  n = &RXi_GET(rx)->program[1];
  ASSERT_EQ(OP(n), EXACT);
  EXPECT_EQ(std::string(STRING(n), STR_LEN(n)), "ab");
  EXPECT_TRUE(Match(rx, "xab"));

  // An empty word: the root accepts, no first-byte node.
  rx = Compile("x(?:a|)y");
  // Follows next_off from node to node until it meets the trie. END stops the walk if there is
  // none, and the assertion after the loop then fails.
  for (n = &RXi_GET(rx)->program[1]; OP(n) != END && REGNODE_KIND(OP(n)) != TRIE; n += n->next_off) {
  }
  ASSERT_EQ(OP(n), TRIE);
  trie = (const TrieData *)RXi_GET(rx)->data->data[ARG(n)];
  EXPECT_EQ(trie->min_chars, 0u);
  EXPECT_NE(trie->first_bytes, nullptr);
  EXPECT_TRUE(Match(rx, "xy"));
  EXPECT_TRUE(Match(rx, "xay"));
  EXPECT_FALSE(Match(rx, "xby"));

  // Words with bytes above 127 match UTF-8 subjects by character.
  rx = Compile("\xE9t\xE9|\xE0");
  // The pattern is in single bytes and the subject in UTF-8, so C3 A9 has to be decoded to E9
  // before it is looked up in the trie. A lone C3 A9, tested last, is only the first letter of a
  // word and must not match.
  EXPECT_TRUE(Match(rx, "l\xC3\xA9t\xC3\xA9", nullptr, true));
  EXPECT_TRUE(Match(rx, "\xC3\xA0", nullptr, true));
  EXPECT_FALSE(Match(rx, "\xC3\xA9", nullptr, true));
}

TEST_F(RegexStudyTest, TrieBufferLimitSelectsTheListMethod) {
  COP cop{};
  HV *const saved_stash = QN_defstash;
  SetUpMainStash(&cop);
  QN_curcop = nullptr;
  const char *const pats[] = {"foo|bar|baz|fab|a", "(?:abc|abd|b|bcd)e", "x(?:alpha|beta|gamma|delta)!"};
  const char *const subjects[] = {"xxfab", "abde bcde", "zz xgamma! x", "nothing here", "ab"};
  for (const char *pat : pats) {
    std::vector<bool> table_results;
    std::vector<U32> table_states;
    for (int method = 0; method < 2; method++) {
      // The variable's name starts with the control character written as octal 022. A limit of
      // 65536 lets the trie be built as a full table; 0 forces the list method. It must be set
      // before Compile, because the choice is made while the trie is built.
      Quon_sv_setiv(Quon_get_sv("\022E_TRIE_MAXBUF", GVFETCH_ADD), method ? 0 : 65536);
      REGEXP *rx = Compile(pat);
      regnode *n = &RXi_GET(rx)->program[1];
      while (OP(n) != END && REGNODE_KIND(OP(n)) != TRIE) n = n + (n->next_off ? n->next_off : 1);
      ASSERT_EQ(REGNODE_KIND(OP(n)), TRIE) << pat;
      const TrieData *trie = (const TrieData *)RXi_GET(rx)->data->data[ARG(n)];
      // Same states, accept words and transitions as the walk reads them.
      std::vector<U32> seen;
      // States and columns both start at 1. A missing transition is stored as 0, so the two
      // sequences have equal length and can be compared entry by entry.
      for (U32 s = 1; s < trie->state_count; s++) {
        seen.push_back(trie->state_table[s].accept_word);
        for (U32 col = 1; col <= trie->column_count; col++) {
          U32 to = 0;
          seen.push_back(Quon_reg_trie_trans(trie, s, col, &to) ? to : 0);
        }
      }
      if (method == 0)
        table_states = seen;
      else
        EXPECT_EQ(table_states, seen) << pat;
      for (size_t k = 0; k < sizeof subjects / sizeof subjects[0]; k++) {
        const bool m = Match(rx, subjects[k]);
        if (method == 0)
          table_results.push_back(m);
        else
          EXPECT_EQ(table_results[k], m) << pat << " =~ " << subjects[k];
      }
    }
  }
  // A negative limit turns tries off.
  Quon_sv_setiv(Quon_get_sv("\022E_TRIE_MAXBUF", GVFETCH_ADD), -1);
  REGEXP *rx = Compile("foo|bar");
  // The alternation keeps its BRANCH nodes and must still find the same match.
  EXPECT_EQ(OP(&RXi_GET(rx)->program[1]), BRANCH);
  EXPECT_TRUE(Match(rx, "xbar"));
  // The limit lives in the interpreter, so it is put back to 65536 before the saved stashes are
  // restored.
  Quon_sv_setiv(Quon_get_sv("\022E_TRIE_MAXBUF", GVFETCH_ADD), 65536);
  QN_defstash = saved_stash;
  QN_curstash = saved_stash;
  QN_curcop = nullptr;
}

TEST_F(RegexStudyTest, FailureTableAcceptsSuffixWords) {
  REGEXP *rx = Compile("she|he|hers");
  const regnode *cl = RXi_GET(rx)->regstclass;
  ASSERT_NE(cl, nullptr);
  ASSERT_TRUE(OP(cl) == AHOCORASICK || OP(cl) == AHOCORASICKC);
  const TrieFail *aho = (const TrieFail *)RXi_GET(rx)->data->data[ARG(cl)];
  // The failure table does not hold the trie itself but its index in the same data array.
  const TrieData *trie = (const TrieData *)RXi_GET(rx)->data->data[aho->trie_index];
  // The state after "sh"+"e" accepts "she" already; "h" after "s" fails
  // over to the state of "h", whose "e" accepts "he".
  U32 s = 1;
  ASSERT_TRUE(Quon_reg_trie_trans(trie, s, trie->char_columns['s'], &s));
  ASSERT_TRUE(Quon_reg_trie_trans(trie, s, trie->char_columns['h'], &s));
  U32 h = 1;
  ASSERT_TRUE(Quon_reg_trie_trans(trie, h, trie->char_columns['h'], &h));
  // After "sh" the longest ending that also begins a word is "h", so a failed step continues from
  // that state without reading a character again. States 0 and 1 have nowhere to fall back to and
  // hold 0.
  EXPECT_EQ(aho->fail[s], h);
  EXPECT_EQ(aho->fail[0], 0u);
  EXPECT_EQ(aho->fail[1], 0u);
  std::vector<std::string> caps;
  ASSERT_TRUE(Match(rx, "ushers", &caps));
  // "she" starts at offset 1, while "he" and "hers" start at offset 2. The leftmost match wins
  // before the order of the alternatives matters.
  EXPECT_EQ(caps[0], "she");
  ASSERT_TRUE(Match(rx, "xxhhers", &caps));  // the earlier alternative wins at one position
  EXPECT_EQ(caps[0], "he");
  EXPECT_FALSE(Match(rx, "shx hx"));
}

TEST_F(RegexStudyTest, PathologicalPatternsFinish) {
  const std::string longa(5000, 'a');
  // The loops are nested or overlap, so a run of n letters can be divided among the rounds in a
  // number of ways that grows exponentially with n. A plain backtracking search would not finish
  // on 5000 letters followed by "!", so returning at all is the main point.
  const char *pats[] = {"^(a+)+$", "(a|aa)+$", "^(?:a*)*b", "(?:a+|b)*c", "^((a)*)*$"};
  for (const char *pat : pats) {
    REGEXP *rx = Compile(pat);
    EXPECT_FALSE(Match(rx, longa + "!")) << pat;
  }
}

}  // namespace

namespace {

class RegexNamedTest : public RegexTest {
 protected:
  static std::string Text(SV *sv) { return sv && SvPOK(sv) ? std::string(SvPVX(sv), SvCUR(sv)) : "<undef>"; }
  // The key is mortal: it is freed with the interpreter's temporaries, and callers must not
  // release it.
  static SV *Key(const char *k) { return Quon_sv_2mortal(Quon_newSVpvn(k, strlen(k))); }
  // The names the iteration entry gives, in hash order, sorted.
  static std::vector<std::string> Keys(REGEXP *rx, U32 view) {
    std::vector<std::string> out;
    // FIRSTKEY starts the walk again and NEXTKEY continues it, with the position kept in the
    // pattern's name table, so two walks over one pattern must not be mixed. Each key comes with a
    // reference that is dropped once its text is copied; null ends the walk.
    for (SV *k = Quon_reg_named_buff_iter(rx, nullptr, NAMEDBUF_FIRSTKEY | view); k;
         k = Quon_reg_named_buff_iter(rx, nullptr, NAMEDBUF_NEXTKEY | view)) {
      out.push_back(Text(k));
      SvREFCNT_dec(k);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(RegexNamedTest, OneAndAllViews) {
  // The name a covers groups 1 and 2, and matching "y" sets the second. The one-value view gives
  // the first group that is set, "y"; the all view gives an array with one entry per group, undef
  // and then "y".
  REGEXP *rx = Compile("(?<a>x)|(?<a>y)|(?<b>z)");
  ASSERT_TRUE(Match(rx, "y"));
  SV *one = Quon_reg_named_buff(rx, Key("a"), nullptr, NAMEDBUF_FETCH | NAMEDBUF_ONE);
  EXPECT_EQ(Text(one), "y");
  SvREFCNT_dec(one);
  SV *all = Quon_reg_named_buff(rx, Key("a"), nullptr, NAMEDBUF_FETCH | NAMEDBUF_ALL);
  ASSERT_TRUE(all && SvROK(all));
  AV *av = (AV *)SvRV(all);
  ASSERT_EQ(AvFILLp(av), 1);
  EXPECT_FALSE(SvOK(AvARRAY(av)[0]));
  EXPECT_EQ(Text(AvARRAY(av)[1]), "y");
  SvREFCNT_dec(all);
  EXPECT_EQ(Quon_reg_named_buff(rx, Key("b"), nullptr, NAMEDBUF_FETCH | NAMEDBUF_ONE), nullptr);
  EXPECT_EQ(Quon_reg_named_buff(rx, Key("nope"), nullptr, NAMEDBUF_FETCH | NAMEDBUF_ONE), nullptr);

  // A name whose groups all failed is listed by %- only.
  EXPECT_EQ(Quon_reg_named_buff(rx, Key("b"), nullptr, NAMEDBUF_EXISTS | NAMEDBUF_ONE), &QN_sv_no);
  EXPECT_EQ(Quon_reg_named_buff(rx, Key("b"), nullptr, NAMEDBUF_EXISTS | NAMEDBUF_ALL), &QN_sv_yes);
  EXPECT_EQ(Keys(rx, NAMEDBUF_ONE), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Keys(rx, NAMEDBUF_ALL), (std::vector<std::string>{"a", "b"}));
  SV *n = Quon_reg_named_buff(rx, nullptr, nullptr, NAMEDBUF_SCALAR | NAMEDBUF_ONE);
  EXPECT_EQ(SvIV(n), 1);
  SvREFCNT_dec(n);
  n = Quon_reg_named_buff(rx, nullptr, nullptr, NAMEDBUF_SCALAR | NAMEDBUF_ALL);
  EXPECT_EQ(SvIV(n), 2);
  SvREFCNT_dec(n);
  SV *names = Quon_reg_named_buff(rx, nullptr, nullptr, NAMEDBUF_REGNAMES | NAMEDBUF_ALL);
  EXPECT_EQ(AvFILLp((AV *)SvRV(names)), 1);
  SvREFCNT_dec(names);

  // Groups above the last one opened do not count, whatever their offsets.
  rx = Compile("(?<p>a)(?<q>b)?");
  // The first match fills the group q and the second, on "a", does not reach it, so old offsets
  // may still be there. The name must not be listed on their account.
  ASSERT_TRUE(Match(rx, "ab"));
  ASSERT_TRUE(Match(rx, "a"));
  EXPECT_EQ(Keys(rx, NAMEDBUF_ONE), (std::vector<std::string>{"p"}));

  // No names at all.
  rx = Compile("(x)");
  ASSERT_TRUE(Match(rx, "x"));
  EXPECT_EQ(Quon_reg_named_buff(rx, nullptr, nullptr, NAMEDBUF_SCALAR | NAMEDBUF_ONE), &QN_sv_undef);
  names = Quon_reg_named_buff(rx, nullptr, nullptr, NAMEDBUF_REGNAMES | NAMEDBUF_ONE);
  // A top index of -1 means an empty array: without names the call still returns a reference to an
  // array, whereas the scalar form gives undef.
  EXPECT_EQ(AvFILLp((AV *)SvRV(names)), -1);
  SvREFCNT_dec(names);
  EXPECT_EQ(Quon_reg_named_buff_iter(rx, nullptr, NAMEDBUF_FIRSTKEY | NAMEDBUF_ONE), nullptr);
}

TEST_F(RegexNamedTest, RefusedChangesAndUnknownFlags) {
  REGEXP *rx = Compile("(?<a>x)");
  ASSERT_TRUE(Match(rx, "x"));
  struct {
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {[&] { Quon_reg_named_buff(rx, Key("a"), nullptr, NAMEDBUF_STORE); }, "Modification of a read-only value attempted"},
      {[&] { Quon_reg_named_buff(rx, Key("a"), nullptr, NAMEDBUF_DELETE); }, "Modification of a read-only value attempted"},
      {[&] { Quon_reg_named_buff(rx, nullptr, nullptr, NAMEDBUF_CLEAR); }, "Modification of a read-only value attempted"},
      {[&] { Quon_reg_numbered_buff_store(rx, 1, nullptr); }, "Modification of a read-only value attempted"},
      {[&] { Quon_reg_named_buff(rx, nullptr, nullptr, 0); }, "panic: Unknown flags 0 in named_buff"},
      {[&] { Quon_reg_named_buff_iter(rx, nullptr, 0); }, "panic: Unknown flags 0 in named_buff_iter"},
      {[&] { Quon_reg_named_buff(rx, nullptr, nullptr, NAMEDBUF_SCALAR); }, "panic: Unknown flags 32 in named_buff_scalar"},
  };
  // Each call must both die and print its message. The last row passes NAMEDBUF_SCALAR without
  // saying which view is meant, which is refused although the action itself is known.
  for (auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_NE(RunCatching(c.call), 0) << c.message;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
  }
  // While local() saves or restores a capture variable, stores are ignored.
  QN_localizing = 1;
  EXPECT_EQ(RunCatching([&] { Quon_reg_numbered_buff_store(rx, 1, nullptr); }), 0);
  QN_localizing = 0;
}

TEST_F(RegexNamedTest, LengthsCountCharactersOfUtf8Matches) {
  REGEXP *rx = Compile("(b.)");
  ASSERT_TRUE(Match(rx, "ab\xC3\xA9z", nullptr, true));
  // Read as UTF-8 the subject is a, b, one two-byte character and z, so the match has two
  // characters with one on each side. Read as bytes below, "." takes just the first half of that
  // character. A group number the pattern does not have gives length 0.
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, nullptr, 1), 2);
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, nullptr, CAPTURE_PREMATCH), 1);
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, nullptr, CAPTURE_POSTMATCH), 1);
  ASSERT_TRUE(Match(rx, "ab\xC3\xA9z", nullptr, false));
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, nullptr, 1), 2);  // bytes: "b\xC3"
  EXPECT_EQ(Quon_reg_numbered_buff_length(rx, nullptr, 5), 0);
}

}  // namespace

namespace {

class RegexIntuitTest : public RegexTest {
 protected:
  // The start-position search over the whole subject from `from`; -1 when
  // it rejects the subject.
  long Intuit(REGEXP *rx, const std::string &subject, size_t from = 0, bool utf8 = false) {
    SV *sv = NewPV(subject, utf8);
    char *s = SvPVX(sv);
    char *r = Quon_re_intuit_start(rx, sv, s + from, s + subject.size(), 0, nullptr);
    // The offset is worked out before the subject is released, because both pointers refer to its
    // buffer.
    const long out = r ? (long)(r - s) : -1;
    SvREFCNT_dec(sv);
    return out;
  }
};

TEST_F(RegexIntuitTest, CandidatePositions) {
  // The result is a candidate start, not a match. For "\d+abc" in "xx12abc" the literal is found
  // at 4 and the start class then gives the first digit, at 2. For the multiline "^foo" the
  // literal at 8 is accepted because a newline stands before it. In "aab aaab" the needed "aaab"
  // begins at 4.
  struct {
    const char *pattern;
    U32 flags;
    const char *subject;
    size_t from;
    long expect;
  } cases[] = {
      {"abc", 0, "ab", 0, -1},                         // shorter than the minimum length
      {"abc", 0, "xxabcx", 0, 2},                      // the literal moves the start
      {"\\d+abc", 0, "xx12abc", 0, 2},                 // the start class before the floating literal
      {"x\\d+abc", 0, "xx12abc", 0, 0},                // the anchored literal first
      {"^abc", 0, "xabc", 1, -1},                      // anchored: not at the start
      {"^abc", 0, "abcx", 0, 0},
      {"abc$", 0, "xxabc", 0, 2},                      // tail literal at the end
      {"abc$", 0, "xxabc\n", 0, 2},                    // or before a final newline
      {"abc$", 0, "xxabcd", 0, -1},
      {"^abc$", 0, "abc\nx", 0, -1},                   // fixed place, subject too long
      {"^foo", RXf_PMf_MULTILINE, "bar\nbaz\nfoo", 0, 8},  // after the newline before the literal
      {"^foo", RXf_PMf_MULTILINE, "barfoo", 0, -1},    // no newline before it
      {"foo.*bar", 0, "foo xx bar", 0, 0},             // both literals present
      {"foo.*bar", 0, "bar foo", 0, -1},               // the other literal is missing
      {"a{3}b", 0, "aab aaab", 0, 4},
  };
  for (const auto &c : cases) {
    REGEXP *rx = Compile(c.pattern, c.flags);
    ASSERT_NE(rx, nullptr) << c.pattern;
    EXPECT_EQ(Intuit(rx, c.subject, c.from), c.expect) << c.pattern << " in " << c.subject;
    // The search never rejects a subject the pattern matches.
    if (c.from == 0 && Match(rx, c.subject)) {
      EXPECT_GE(c.expect, 0) << c.pattern;
    }
  }
}

TEST_F(RegexIntuitTest, UselessFloatingCheckIsDropped) {
  REGEXP *rx = Compile("a*bcd");
  RegexSubstr *chk = &ReANY(rx)->substrs->data[2];
  ASSERT_NE(chk->substr, nullptr);
  ASSERT_EQ(chk->substr, ReANY(rx)->substrs->data[1].substr);
  // The counter tells how much the check substring has helped so far. A hit at offset 0 does not
  // move the start, so each such call lowers it, and the loop makes one call more than its value
  // to bring about the removal.
  const I32 useful = BmUSEFUL(chk->substr);
  EXPECT_EQ(Intuit(rx, "x"), -1);  // too short: the count stays
  EXPECT_EQ(BmUSEFUL(chk->substr), useful);
  for (int i = 0; i <= useful; i++) ASSERT_EQ(Intuit(rx, "bcdx"), 0);
  // The check and floating slots share one scalar, so both must become null together. The flags
  // that ask for this search are cleared too, and the matches below show that the results do not
  // depend on it.
  EXPECT_EQ(chk->substr, nullptr);
  EXPECT_EQ(ReANY(rx)->substrs->data[1].substr, nullptr);
  EXPECT_FALSE(ReANY(rx)->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML));
  EXPECT_TRUE(Match(rx, "aabcd"));
  EXPECT_FALSE(Match(rx, "aabce"));

  // An anchored check is never dropped.
  rx = Compile("bcd");
  chk = &ReANY(rx)->substrs->data[2];
  for (int i = 0; i < 200; i++) ASSERT_EQ(Intuit(rx, "bcd"), 0);
  EXPECT_NE(chk->substr, nullptr);
}

TEST_F(RegexIntuitTest, Utf8CheckWithoutByteForm) {
  REGEXP *rx = Compile("x\xC4\x80y", 0, true);  // U+0100 has no byte form
  // The buffer holds the same bytes as the pattern, but without the UTF-8 flag they are separate
  // one-byte characters, none of which is U+0100. The search can therefore reject the subject
  // outright.
  EXPECT_EQ(Intuit(rx, "x\xC4\x80y"), -1);
  EXPECT_FALSE(Match(rx, "x\xC4\x80y"));
  EXPECT_EQ(Intuit(rx, "ax\xC4\x80y", 0, true), 1);
  EXPECT_TRUE(Match(rx, "ax\xC4\x80y", nullptr, true));
  // A byte pattern's literal is found in a UTF-8 subject by its UTF-8 form.
  rx = Compile("\xE9t\xE9");
  // The literal is converted to UTF-8 before the search, and the result is a byte offset: 1, just
  // after the "l".
  EXPECT_EQ(Intuit(rx, "l\xC3\xA9t\xC3\xA9", 0, true), 1);
}

}  // namespace
