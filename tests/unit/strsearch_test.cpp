// Byte-string search.
#include "support.h"

using SearchTest = InterpTest;

// Checks byte-string helpers and the compiled Boyer-Moore search. The helpers work on plain memory
// and need no interpreter, so their tests use no fixture; the compiled search keeps its table in a
// scalar and runs under SearchTest. There CompiledString builds the scalar and its table,
// Quon_fbm_instr searches with it, and set-magic discards the table.
TEST(StrSearch, PlainSearchForwardsAndBackwards) {
  const char *subject = "abcabd";
  EXPECT_EQ(Quon_instr(subject, nullptr), subject);
  EXPECT_EQ(Quon_instr(subject, ""), subject);
  EXPECT_EQ(Quon_instr(subject, "abd"), subject + 3);
  EXPECT_EQ(Quon_instr(subject, "abdx"), nullptr);  // subject ends inside a partial match

  const char abab[] = "abab";
  // Both ranges are given by pointers one past their last byte. An empty needle matches at the end
  // the search starts from: abab + 4 going backwards, abab going forwards.
  EXPECT_EQ(Quon_rninstr(abab, abab + 4, "ab", "ab" + 2), abab + 2);
  EXPECT_EQ(Quon_rninstr(abab, abab + 4, "x", "x" + 0), abab + 4);  // empty needle
  EXPECT_EQ(Quon_rninstr(abab, abab + 4, "abc", "abc" + 3), nullptr);
  EXPECT_EQ(Quon_ninstr(abab, abab + 4, "ab", "ab" + 2), abab);
  EXPECT_EQ(Quon_ninstr(abab, abab + 4, "bab", "bab" + 3), abab + 1);  // ends at the end
  // With the end one byte earlier the only match would run past it, so it must not be reported.
  EXPECT_EQ(Quon_ninstr(abab, abab + 3, "bab", "bab" + 3), nullptr);
  EXPECT_EQ(Quon_ninstr(abab, abab + 4, "", "" + 0), abab);
}

TEST(StrSearch, DelimcpyDropsEscapesOfTheDelimiter) {
  const char src[] = "a\\/b/c";
  char buf[16];
  I32 len = -1;
  // The slash at index 2 is escaped: its backslash is dropped and copying goes on. The bare slash
  // at index 4 stops it, leaving "a/b" with length 3.
  const char *stop = Quon_delimcpy(buf, buf + sizeof buf, src, src + 6, '/', &len);
  EXPECT_STREQ(buf, "a/b");
  EXPECT_EQ(len, 3);
  EXPECT_EQ(stop, src + 4);

  // A backslash before another character is copied along with it. With no delimiter present, the
  // scan stops at the end of the source.
  const char other[] = "a\\nb";
  stop = Quon_delimcpy(buf, buf + sizeof buf, other, other + 4, '/', &len);
  EXPECT_STREQ(buf, "a\\nb");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(stop, other + 4);

  // Both bytes go to text and none is left for a terminating null, so the buffer is compared byte
  // by byte.
  char tiny[2];
  stop = Quon_delimcpy(tiny, tiny + 2, "abcd/", "abcd/" + 5, '/', &len);
  EXPECT_EQ(len, 4);  // the full length, although only two bytes fit
  EXPECT_EQ(tiny[0], 'a');
  EXPECT_EQ(tiny[1], 'b');
  (void)stop;
}

TEST(StrSearch, CaselessCompareAndRepeat) {
  EXPECT_EQ(Quon_ibcmp("HeLLo", "hello", 5), 0);
  EXPECT_EQ(Quon_ibcmp("hello", "help!", 5), 1);
  EXPECT_EQ(Quon_ibcmp("a", "b", 0), 0);
  // These two differ by 0x20, just as upper and lower case letters do, so folding by that bit
  // alone would call them equal.
  EXPECT_EQ(Quon_ibcmp("[", "{", 1), 1);  // only letters fold
  EXPECT_EQ(Quon_ibcmp_locale("ABC", "abc", 3), 0);

  char buf[64];
  memset(buf, '#', sizeof buf);
  Quon_repeatcpy(buf, "xyz", 3, 0);
  EXPECT_EQ(buf[0], '#');
  for (IV count : {1, 3, 4, 5, 7, 8, 9, 13}) {
    // The filler shows whether a copy runs past count * 3 bytes.
    memset(buf, '#', sizeof buf);
    Quon_repeatcpy(buf, "xyz", 3, count);
    std::string want;
    for (IV i = 0; i < count; ++i) want += "xyz";
    EXPECT_EQ(std::string(buf, (size_t)count * 3), want) << count;
    EXPECT_EQ(buf[count * 3], '#') << count;
  }
  Quon_repeatcpy(buf, "-", 1, 5);
  EXPECT_EQ(std::string(buf, 5), "-----");
}

// Writes the text straight into the buffer, so the length and string flags have to be set by hand
// before compiling.
static SV *CompiledString(const char *text, U32 flags = 0) {
  SV *sv = Quon_newSV(strlen(text) + 1);
  strcpy(SvPVX(sv), text);
  SvCUR_set(sv, strlen(text));
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  Quon_fbm_compile(sv, flags);
  return sv;
}

TEST_F(SearchTest, CompiledStringsCarryTheirTablesAndRareByte) {
  std::string long_text(300, 'a');
  long_text[299] = 'z';
  long_text[10] = 'q';
  SV *sv = CompiledString(long_text.c_str());
  EXPECT_TRUE(SvVALID(sv));
  EXPECT_FALSE(SvTAIL(sv));
  EXPECT_EQ(SvTYPE(sv), SVt_PVGV);
  EXPECT_FALSE(isGV_with_GP(sv));
  EXPECT_NE(Quon_mg_find(sv, QUON_MAGIC_bm), nullptr);
  // The table follows the 300 bytes of text and their null. An entry is the byte's distance from
  // the end of the text: 0 for the last, z, and 1 for the nearest a; bytes not found there hold
  // 255.
  const U8 *table = (const U8 *)SvPVX(sv) + 301;
  EXPECT_EQ(table['z'], 0);
  EXPECT_EQ(table['a'], 1);
  EXPECT_EQ(table['q'], 255);  // outside the last 255 bytes
  EXPECT_EQ(table['b'], 255);
  EXPECT_EQ(BmUSEFUL(sv), 100);

  SV *eat = CompiledString("eat");
  // The byte chosen as rarest is a, and BmPREVIOUS gives its index in "eat".
  EXPECT_EQ(BmRARE(eat), 'a');
  EXPECT_EQ(BmPREVIOUS(eat), 1u);

  SV *two = CompiledString("ab");
  EXPECT_TRUE(SvVALID(two));
  EXPECT_NE(Quon_mg_find(two, QUON_MAGIC_bm), nullptr);
}

TEST_F(SearchTest, BoyerMooreSearchFindsFirstMatches) {
  // The cases cover one-byte, two-byte and longer needles. In "aaab" the needle "aab" fails at 0
  // and fits at 1, so a mismatch must not shift too far; "xyz" is longer than its subject.
  struct Case {
    const char *needle, *subject;
    long offset;  // -1: not found
  } cases[] = {{"aa", "xaaa", 1},       {"ab", "xxab", 2},  {"ab", "ba", -1},        {"abc", "xxabcabc", 2},
               {"abc", "ababab", -1},   {"needle", "haystack with needle", 14},
               {"xyz", "xy", -1},       {"a", "bba", 2},    {"aab", "aaab", 1}};
  for (const Case &c : cases) {
    SV *needle = CompiledString(c.needle);
    unsigned char *subject = (unsigned char *)c.subject;
    char *found = Quon_fbm_instr(subject, subject + strlen(c.subject), needle, 0);
    long offset = found ? (long)(found - (char *)subject) : -1;
    EXPECT_EQ(offset, c.offset) << c.needle << " in " << c.subject;
  }
}

TEST_F(SearchTest, AssigningToACompiledStringDropsItsTable) {
  SV *sv = CompiledString("abcdef");
  ASSERT_TRUE(SvVALID(sv));
  // Assignment ends by running set-magic. Calling it directly is enough to drop the table,
  // although the text has not changed.
  Quon_mg_set(sv);
  EXPECT_FALSE(SvVALID(sv));
  EXPECT_EQ(Quon_mg_find(sv, QUON_MAGIC_bm), nullptr);
}
