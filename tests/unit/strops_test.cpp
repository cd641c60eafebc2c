// String operators and routines: concatenation and its aliasing, repetition
// limits, comparisons across UTF-8 and bytes, oct/hex, substr ranges,
// index/rindex, vec, chop/chomp and join.
#include "ppop_support.h"

namespace {

using StringOpsTest = PPOpTest;

// Runs string op functions on hand-built operands and compares a short text of the outcome: "s:"
// for a string, "i:" for an integer, yes, no or undef, "die:" with the message, and a trailing
// "warn:" part. Tests that need aliased or UTF-8 operands push them on the stack themselves, call
// the function under RunCatching and pop the result. Chop, chomp and stores through vec are called
// as plain routines.
struct Case {
  OP *(*fn)(void);
  I32 type;
  std::initializer_list<Operand> operands;
  const char *expect;
  U8 priv = 0;
};

// Several functions serve more than one op, such as Quon_pp_sle for four comparisons and
// Quon_pp_oct for hex and oct, so a row names the op type as well. In the substr and index rows
// the last number is the operand count, passed in the op's private byte.
TEST_F(StringOpsTest, ScalarOperators) {
  // In "hello", substr offset 5 is the end and gives an empty string, while 6 is outside and gives
  // undef. Offset -10 is clipped to the start, but with length 2 the range covers -5 to -3, wholly
  // before the string, so it is undef. vec counts in elements of the given width, high byte first:
  // 16 bits of "abc" give 97 * 256 + 98 = 24930, and at 32 bits the missing fourth byte reads as
  // zero. Below 8 bits the low bits come first, so "\x0f" has 15 in element 0 and 0 in element 1.
  const Case cases[] = {
      {Quon_pp_concat, OP_CONCAT, {S("ab"), S("cd")}, "s:abcd"},
      {Quon_pp_concat, OP_CONCAT, {I(1), N(2.5)}, "s:12.5"},
      {Quon_pp_repeat, OP_REPEAT, {S("ab"), I(3)}, "s:ababab"},
      {Quon_pp_repeat, OP_REPEAT, {S("ab"), I(-1)}, "s:"},
      {Quon_pp_repeat, OP_REPEAT, {S("ab"), I(0)}, "s:"},
      {Quon_pp_sle, OP_SLT, {S("abc"), S("abd")}, "yes"},
      {Quon_pp_sle, OP_SGT, {S("abc"), S("ab")}, "yes"},
      {Quon_pp_sle, OP_SLE, {S(""), S("")}, "yes"},
      {Quon_pp_sle, OP_SGE, {S(""), S("a")}, "no"},
      {Quon_pp_seq, OP_SEQ, {S("10"), I(10)}, "yes"},
      {Quon_pp_sne, OP_SNE, {S("1.0"), I(1)}, "yes"},
      {Quon_pp_scmp, OP_SCMP, {S("b"), S("a")}, "i:1"},
      {Quon_pp_scmp, OP_SCMP, {S(""), S("a")}, "i:-1"},
      {Quon_pp_oct, OP_HEX, {S("ff")}, "i:255"},
      {Quon_pp_oct, OP_OCT, {S("  0x1F")}, "i:31"},
      {Quon_pp_oct, OP_OCT, {S("0b101")}, "i:5"},
      {Quon_pp_oct, OP_OCT, {S("b11")}, "i:3"},
      {Quon_pp_oct, OP_OCT, {S("755")}, "i:493"},
      {Quon_pp_oct, OP_OCT, {S("1_0")}, "i:8"},
      {Quon_pp_length, OP_LENGTH, {S("hello")}, "i:5"},
      {Quon_pp_length, OP_LENGTH, {Undef()}, "undef"},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(1), I(3)}, "s:ell", 3},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(5)}, "s:", 2},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(-3)}, "s:llo", 2},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(-10)}, "s:hello", 2},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(1), I(-10)}, "s:", 3},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(1), I(-1)}, "s:ell", 3},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(6)}, "undef", 2},
      {Quon_pp_substr, OP_SUBSTR, {S("hello"), I(-10), I(2)}, "undef", 3},
      {Quon_pp_index, OP_INDEX, {S("hello"), S("l")}, "i:2", 2},
      {Quon_pp_index, OP_INDEX, {S("hello"), S("l"), I(3)}, "i:3", 3},
      {Quon_pp_index, OP_INDEX, {S("hello"), S("z")}, "i:-1", 2},
      {Quon_pp_index, OP_RINDEX, {S("hello"), S("l")}, "i:3", 2},
      {Quon_pp_index, OP_RINDEX, {S("hello"), S("lo"), I(3)}, "i:3", 3},
      {Quon_pp_index, OP_RINDEX, {S("hello"), S("l"), I(2)}, "i:2", 3},
      {Quon_pp_index, OP_INDEX, {S("hello"), S("")}, "i:0", 2},
      {Quon_pp_vec, OP_VEC, {S("abc"), I(1), I(8)}, "i:98"},
      {Quon_pp_vec, OP_VEC, {S("abc"), I(0), I(16)}, "i:24930"},
      {Quon_pp_vec, OP_VEC, {S("abc"), I(0), I(32)}, "i:1633837824"},
      {Quon_pp_vec, OP_VEC, {S("\x0f"), I(1), I(4)}, "i:0"},
      {Quon_pp_vec, OP_VEC, {S("\x0f"), I(0), I(4)}, "i:15"},
      {Quon_pp_vec, OP_VEC, {S("a"), I(0), I(3)}, "die:Illegal number of bits in vec.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(Run(c.fn, c.type, c.operands, c.priv), c.expect) << QN_op_name[c.type];
}

TEST_F(StringOpsTest, SubstrOutsideWarnsOnlyUnderWarnings) {
  EXPECT_EQ(Run(Quon_pp_substr, OP_SUBSTR, {S("hello"), I(6)}, 2), "undef");
  QN_dowarn = 1;
  EXPECT_EQ(Run(Quon_pp_substr, OP_SUBSTR, {S("hello"), I(6)}, 2), "undef warn:substr outside of string.\n");
  QN_dowarn = 0;
  // A fourth operand makes this a replacement, and then an offset outside the string is fatal even
  // with warnings off.
  EXPECT_EQ(Run(Quon_pp_substr, OP_SUBSTR, {S("hello"), I(6), I(1), S("x")}, 4),
            "die:substr outside of string.\n");
}

TEST_F(StringOpsTest, ConcatenationIntoItsRightOperand) {
  // $x = "a" . $x: the old value of the right side is kept.
  SV *x = Quon_sv_2mortal(Quon_newSVpv("old", 0));
  // The pad slot that receives the result is the right operand itself. Storing "new-" there first
  // would destroy "old" before it could be appended.
  QN_curpad[1] = x;
  SV **sp = QN_stack_sp;
  *++sp = Quon_sv_2mortal(Quon_newSVpv("new-", 0));
  *++sp = x;
  QN_stack_sp = sp;
  op_.op_type = OP_CONCAT;
  ASSERT_EQ(RunCatching([] { Quon_pp_concat(); }), 0);
  EXPECT_EQ(Describe(x), "s:new-old");
  QN_stack_sp -= 1;
  // x is a mortal and goes with the temporaries, so the pad slot needs a scalar of its own again.
  QN_curpad[1] = Quon_newSV(0);
}

TEST_F(StringOpsTest, MixedUtf8ConcatenationUpgradesTheByteSide) {
  // Both operands are the same character, once as the flagged bytes C3 A9 and once as the single
  // byte E9. Joining them turns E9 into C3 A9, which makes four bytes, and the comparison at the
  // end finds the two forms equal.
  SV *wide = Quon_sv_2mortal(Quon_newSVpvn("\xc3\xa9", 2));
  SvUTF8_on(wide);
  SV **sp = QN_stack_sp;
  *++sp = Quon_sv_2mortal(Quon_newSVpvn("\xe9", 1));  // e-acute as a byte
  *++sp = wide;
  QN_stack_sp = sp;
  op_.op_type = OP_CONCAT;
  ASSERT_EQ(RunCatching([] { Quon_pp_concat(); }), 0);
  SV *r = *QN_stack_sp;
  EXPECT_TRUE(SvUTF8(r));
  EXPECT_EQ(std::string(SvPVX(r), SvCUR(r)), "\xc3\xa9\xc3\xa9");
  QN_stack_sp -= 1;
  EXPECT_TRUE(Quon_sv_eq(Quon_sv_2mortal(Quon_newSVpvn("\xe9", 1)), wide));
}

TEST_F(StringOpsTest, ListOperators) {
  EXPECT_EQ(RunList(Quon_pp_join, OP_JOIN, {S(", "), S("a"), I(2), S("c")}), "s:a, 2, c");
  // The first item is the separator, so with nothing after it the result is empty.
  EXPECT_EQ(RunList(Quon_pp_join, OP_JOIN, {S("-")}), "s:");
  EXPECT_EQ(RunList(Quon_pp_sprintf, OP_SPRINTF, {S("%s=%03d"), S("x"), I(7)}), "s:x=007");
}

TEST_F(StringOpsTest, ChopAndChomp) {
  QN_rs = Quon_newSVpvn("\n", 1);
  // The count is the number of characters removed: 2 for the separator "--". An empty separator
  // means paragraph mode, which strips the whole run of trailing newlines, here 3.
  struct {
    const char *in;
    const char *rs;
    I32 count;
    const char *left;
  } cases[] = {
      {"line\n", "\n", 1, "line"}, {"line", "\n", 0, "line"},   {"para\n\n\n", "", 3, "para"},
      {"a--", "--", 2, "a"},       {"", "\n", 0, ""},
  };
  for (const auto &c : cases) {
    Quon_sv_setpvn(QN_rs, c.rs, strlen(c.rs));
    SV *sv = Quon_sv_2mortal(Quon_newSVpv(c.in, 0));
    EXPECT_EQ(Quon_do_chomp(sv), c.count) << c.in;
    EXPECT_EQ(std::string(SvPVX(sv), SvCUR(sv)), c.left);
  }
  SV *removed = Quon_sv_2mortal(Quon_newSV(0));
  SV *sv = Quon_sv_2mortal(Quon_newSVpv("abc", 0));
  // Chop takes off the last character whatever it is and hands it over in the first argument.
  Quon_do_chop(removed, sv);
  EXPECT_EQ(Describe(removed), "s:c");
  EXPECT_EQ(Describe(sv), "s:ab");
  SvREFCNT_dec(QN_rs);
  QN_rs = nullptr;
}

TEST_F(StringOpsTest, VecStoresGrowTheString) {
  SV *str = Quon_sv_2mortal(Quon_newSVpv("", 0));
  SV *lv = Quon_sv_2mortal(Quon_newSV(0));
  Quon_sv_upgrade(lv, SVt_PVLV);
  // The lvalue holds a counted reference of its own, because both scalars are mortals and are
  // released separately.
  LvTARG(lv) = SvREFCNT_inc(str);
  // Element 1 of 16 bits covers bytes 2 and 3, so storing into the empty string extends it to four
  // bytes, the first two zero. 0x4142 is stored high byte first, as "AB".
  LvTARGOFF(lv) = 1;
  LvTARGLEN(lv) = 16;
  Quon_sv_setiv(lv, 0x4142);
  Quon_do_vecset(lv);
  EXPECT_EQ(std::string(SvPVX(str), SvCUR(str)), std::string("\0\0AB", 4));
  // The offset is checked when the value is stored, so the failure comes from Quon_do_vecset and
  // not from setting the field.
  LvTARGOFF(lv) = -1;
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([lv] { Quon_do_vecset(lv); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Negative offset to vec in lvalue context.\n");
}

}  // namespace
