// Transliteration tables and pattern ops built at compile time.
#include "support.h"

using PmopTest = InterpTest;

// The length is explicit, so an empty list and bytes above 0x7f pass through as they are.
static OP *ConstString(const char *s, size_t len) { return Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(s, len)); }

// Builds tr/SEARCH/REPL/ with the given flags the way the lexer does.
static OP *Trans(const std::string &search, const std::string &repl, U8 flags) {
  // One entry per byte value makes 256. A complement without deletion gets two more entries after
  // them, and the complement test reads the first of these at index 256.
  const size_t entries = (flags & OPpTRANS_COMPLEMENT) && !(flags & OPpTRANS_DELETE) ? 258 : 256;
  I16 *table = (I16 *)Quon_safesyscalloc(entries, sizeof(I16));
  PVOP *o = (PVOP *)calloc(1, sizeof(PVOP));
  o->op_type = OP_TRANS;
  o->op_ppaddr = QN_ppaddr[OP_TRANS];
  // The zeroed table hangs on the op before Quon_pmtrans is called, which fills it in from the two
  // constant strings.
  o->op_pv = (char *)table;
  o->op_private = flags;
  return Quon_pmtrans((OP *)o, ConstString(search.data(), search.size()), ConstString(repl.data(), repl.size()));
}

static const I16 *Table(OP *o) { return (const I16 *)cPVOPx(o)->op_pv; }

TEST_F(PmopTest, CountingAndDeleting) {
  std::string az;
  for (char c = 'a'; c <= 'z'; ++c) az += c;
  OP *count = Trans(az, "", 0);
  // With an empty replacement and no deletion, the listed characters map to themselves, so the op
  // counts them without changing the string. An entry of -1 means the character is not in the
  // search list.
  EXPECT_TRUE(count->op_private & OPpTRANS_IDENTICAL);
  EXPECT_EQ(Table(count)['a'], 'a');
  EXPECT_EQ(Table(count)['z'], 'z');
  EXPECT_EQ(Table(count)['A'], -1);
  Quon_op_free(count);

  testing::internal::CaptureStderr();
  OP *del = Trans(az, "", OPpTRANS_DELETE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // tlen 26, rlen 0: no /d warning
  // An entry of -2 means delete. The replacement is empty here too, but with the delete flag that
  // no longer stands for "same as the search list".
  EXPECT_EQ(Table(del)['q'], -2);
  EXPECT_FALSE(del->op_private & OPpTRANS_IDENTICAL);
  Quon_op_free(del);
}

TEST_F(PmopTest, ShortReplacementsRepeatOrDelete) {
  // For "abc" to "xy", a gives x, b gives y, and c runs past the end and repeats the last one, y.
  // With the delete flag below, c is deleted instead.
  OP *o = Trans("abc", "xy", 0);
  EXPECT_EQ(Table(o)['a'], 'x');
  EXPECT_EQ(Table(o)['c'], 'y');
  Quon_op_free(o);
  OP *d = Trans("abc", "xy", OPpTRANS_DELETE);
  EXPECT_EQ(Table(d)['c'], -2);
  Quon_op_free(d);
  OP *first = Trans("aa", "xy", 0);
  EXPECT_EQ(Table(first)['a'], 'x');  // the first mention wins
  Quon_op_free(first);
}

TEST_F(PmopTest, ComplementKeepsTheSearchListAndCountsExtras) {
  std::string ay;
  for (char c = 'a'; c <= 'y'; ++c) ay += c;
  OP *o = Trans(ay, "", OPpTRANS_COMPLEMENT);
  // Under complement the listed letters are the ones left alone. The letter z, not in a to y, is
  // matched and maps to itself, as does byte 0.
  EXPECT_EQ(Table(o)['a'], -1);
  EXPECT_EQ(Table(o)['z'], 'z');
  EXPECT_EQ(Table(o)[0], 0);
  EXPECT_EQ(Table(o)[256], 0);
  EXPECT_TRUE(o->op_private & OPpTRANS_IDENTICAL);
  Quon_op_free(o);
}

TEST_F(PmopTest, GrowthIsNotedForHighReplacements) {
  // Byte 0xe9 takes two bytes in UTF-8 where "a" takes one, so the result can be longer than its
  // input.
  OP *o = Trans("a", "\xe9", 0);
  EXPECT_TRUE(o->op_private & OPpTRANS_GROWS);
  Quon_op_free(o);
}

TEST_F(PmopTest, ConstantPatternsCompileAtOnce) {
  OP *pm = Quon_newPMOP(OP_MATCH, 0);
  OP *o = Quon_pmruntime(pm, ConstString("abc", 3), true);
  // The pattern is known at build time, so it is compiled into the match op itself and the same op
  // comes back.
  EXPECT_EQ(o, pm);
  ASSERT_NE(cPMOPx(o)->op_pmregexp, nullptr);
  EXPECT_FALSE(o->op_flags & OPf_KIDS);  // no regcomp op
}
