// Arithmetic, comparison and bitwise run functions on the argument stack:
// exact integer results at the 64-bit boundaries, the floating fallbacks,
// the string forms and the messages.
#include "ppop_support.h"

namespace {

using ArithTest = PPOpTest;

// One row of the table. The op type travels beside the function because one run function can serve
// several ops: Quon_pp_bit_or appears with OP_BIT_OR and with OP_BIT_XOR. The expected text
// carries the kind of result as well as its value, so "i:2" and "n:2" are different outcomes, and
// "die:" stands before the message of an operation that fails.
struct Case {
  OP *(*fn)(void);
  I32 type;
  Operand left, right;
  const char *expect;
};

// The rows sit where a result stops fitting one representation. IV_MAX + 1 still fits unsigned and
// stays exact, while UV_MAX + 1 becomes floating. Division stays integer only when it is exact:
// UV_MAX / -5 leaves no remainder, UV_MAX / -7 does. 9007199254740993 is 2**53 + 1, which a double
// cannot hold, so the exact quotient shows that the operands were not converted first. 3**32 is
// expected as an integer but 3**33 as floating, although its value would fit in 64 bits.
TEST_F(ArithTest, BinaryOperatorsAtTheIntegerBoundaries) {
  // Plain modulo takes the sign of the right operand: -7 by 3 gives 2, and -7 by UV_MAX gives
  // UV_MAX - 7. Operands are cut to integers first, so 7.9 counts as 7 and 0.5 becomes a zero
  // modulus. The OP_I_ forms work on signed values instead: the remainder of -7 by 2 is -1, and
  // UV_MAX equals -1. Bit operators on two strings go byte by byte: 0x41 | 0x20 is 0x61, so "AB"
  // turns into "ab", and xor keeps the unmatched tail "s" of the longer string.
  const Case cases[] = {
      {Quon_pp_add, OP_ADD, I(IV_MAX), I(1), "u:9223372036854775808"},
      {Quon_pp_add, OP_ADD, U(UV_MAX), I(1), "n:1.8446744073709552e+19"},
      {Quon_pp_add, OP_ADD, I(IV_MIN), I(0), "i:-9223372036854775808"},
      {Quon_pp_subtract, OP_SUBTRACT, I(IV_MIN), I(1), "n:-9.2233720368547758e+18"},
      {Quon_pp_subtract, OP_SUBTRACT, I(3), I(5), "i:-2"},
      {Quon_pp_add, OP_ADD, S("3"), S("4"), "i:7"},
      {Quon_pp_add, OP_ADD, S("1.5"), I(1), "n:2.5"},
      {Quon_pp_multiply, OP_MULTIPLY, U(4294967295U), U(4294967297U), "u:18446744073709551615"},
      {Quon_pp_multiply, OP_MULTIPLY, U(4294967296U), U(4294967296U), "n:1.8446744073709552e+19"},
      {Quon_pp_multiply, OP_MULTIPLY, I(-4294967296), I(2147483648), "i:-9223372036854775808"},
      {Quon_pp_divide, OP_DIVIDE, I(6), I(3), "i:2"},
      {Quon_pp_divide, OP_DIVIDE, I(7), I(2), "n:3.5"},
      {Quon_pp_divide, OP_DIVIDE, I(9007199254740993), I(3), "i:3002399751580331"},
      {Quon_pp_divide, OP_DIVIDE, U(UV_MAX), I(-5), "i:-3689348814741910323"},
      {Quon_pp_divide, OP_DIVIDE, U(UV_MAX), I(-7), "n:-2.6352491533870787e+18"},
      {Quon_pp_divide, OP_DIVIDE, U(UV_MAX), I(1), "u:18446744073709551615"},
      {Quon_pp_divide, OP_DIVIDE, I(IV_MIN), I(-1), "u:9223372036854775808"},
      {Quon_pp_divide, OP_DIVIDE, N(1e16), I(2), "n:5000000000000000"},
      {Quon_pp_divide, OP_DIVIDE, I(1), I(0), "die:Illegal division by zero.\n"},
      {Quon_pp_modulo, OP_MODULO, I(7), I(3), "i:1"},
      {Quon_pp_modulo, OP_MODULO, I(-7), I(3), "i:2"},
      {Quon_pp_modulo, OP_MODULO, I(7), I(-3), "i:-2"},
      {Quon_pp_modulo, OP_MODULO, I(-7), I(-3), "i:-1"},
      {Quon_pp_modulo, OP_MODULO, N(7.9), I(3), "i:1"},
      {Quon_pp_modulo, OP_MODULO, N(1e20), I(7), "n:2"},
      {Quon_pp_modulo, OP_MODULO, I(-7), N(18446744073709551616.0), "n:1.8446744073709552e+19"},
      {Quon_pp_modulo, OP_MODULO, I(-7), U(UV_MAX), "u:18446744073709551608"},
      {Quon_pp_modulo, OP_MODULO, I(1), N(0.5), "die:Illegal modulus zero.\n"},
      {Quon_pp_pow, OP_POW, I(2), I(10), "n:1024"},
      {Quon_pp_pow, OP_POW, I(-2), I(3), "n:-8"},
      {Quon_pp_pow, OP_POW, I(0), I(0), "n:1"},
      {Quon_pp_pow, OP_POW, I(3), I(32), "i:1853020188851841"},
      {Quon_pp_pow, OP_POW, I(-3), I(31), "i:-617673396283947"},
      {Quon_pp_pow, OP_POW, I(3), I(33), "n:5559060566555523"},
      {Quon_pp_pow, OP_POW, I(255), I(8), "u:17878103347812890625"},
      {Quon_pp_pow, OP_POW, I(2), I(-1), "n:0.5"},
      {Quon_pp_ncmp, OP_NCMP, U((UV)IV_MAX + 1), I(IV_MIN), "i:1"},
      {Quon_pp_ncmp, OP_NCMP, N(NAN), I(1), "undef"},
      {Quon_pp_gt, OP_GT, U(UV_MAX), I(-1), "yes"},
      {Quon_pp_eq, OP_EQ, U(UV_MAX), I(-1), "no"},
      {Quon_pp_eq, OP_EQ, N(NAN), N(NAN), "no"},
      {Quon_pp_ne, OP_NE, N(NAN), N(NAN), "yes"},
      {Quon_pp_lt, OP_LT, I(-1), U(0), "yes"},
      {Quon_pp_i_eq, OP_I_EQ, U(UV_MAX), I(-1), "yes"},
      {Quon_pp_left_shift, OP_LEFT_SHIFT, I(1), I(63), "u:9223372036854775808"},
      {Quon_pp_left_shift, OP_LEFT_SHIFT, I(1), I(64), "i:1"},
      {Quon_pp_right_shift, OP_RIGHT_SHIFT, I(-1), I(1), "i:9223372036854775807"},
      {Quon_pp_bit_and, OP_BIT_AND, I(12), I(10), "i:8"},
      {Quon_pp_bit_or, OP_BIT_OR, S("AB"), S("  "), "s:ab"},
      {Quon_pp_bit_or, OP_BIT_XOR, S("yes"), S("no"), "s:\x17\x0as"},
      {Quon_pp_bit_and, OP_BIT_AND, S("12"), S("10"), "s:10"},
      {Quon_pp_bit_or, OP_BIT_OR, S("a"), S("b"), "s:c"},
      {Quon_pp_i_add, OP_I_ADD, I(IV_MAX), I(1), "i:-9223372036854775808"},
      {Quon_pp_i_divide, OP_I_DIVIDE, I(-7), I(2), "i:-3"},
      {Quon_pp_i_divide, OP_I_DIVIDE, I(IV_MIN), I(-1), "i:-9223372036854775808"},
      {Quon_pp_i_modulo, OP_I_MODULO, I(-7), I(2), "i:-1"},
      {Quon_pp_i_modulo, OP_I_MODULO, I(IV_MIN), I(-1), "i:0"},
      {Quon_pp_i_modulo, OP_I_MODULO, I(5), I(0), "die:Illegal modulus zero.\n"},
  };
  for (const Case &c : cases) {
    // The op name is added to a failure because the rows share this single line, which would not
    // tell them apart.
    EXPECT_EQ(Run(c.fn, c.type, {c.left, c.right}), c.expect) << QN_op_name[c.type];
  }
}

// The integer flag changes how the same bits are read. With it, -8 shifted right keeps its sign
// and gives -4, and the complement of 0 is -1 rather than UV_MAX. A string is complemented byte by
// byte: 0x61 becomes 0x9e.
TEST_F(ArithTest, IntegerPragmaShiftsAndComplement) {
  EXPECT_EQ(Run(Quon_pp_right_shift, OP_RIGHT_SHIFT, {I(-8), I(1)}, OPpUSE_INTEGER), "i:-4");
  EXPECT_EQ(Run(Quon_pp_complement, OP_COMPLEMENT, {I(0)}), "u:18446744073709551615");
  EXPECT_EQ(Run(Quon_pp_complement, OP_COMPLEMENT, {I(0)}, OPpUSE_INTEGER), "i:-1");
  EXPECT_EQ(Run(Quon_pp_complement, OP_COMPLEMENT, {S("a")}), "s:\x9e");
}

// A string that is not a number has its sign edited as text: "foo" gains a minus and "-foo" turns
// to "+foo". "+1" also stays a string, while "12" and "1.5" become numbers. The last two integer
// rows are inverses: IV_MIN has no signed negative, so it gives unsigned 2**63, and negating that
// must come back to IV_MIN.
TEST_F(ArithTest, Negation) {
  const struct {
    Operand v;
    const char *expect;
  } cases[] = {
      {S("foo"), "s:-foo"},        {S("-foo"), "s:+foo"}, {S("+1"), "s:-1"},
      {S("12"), "i:-12"},          {S("1.5"), "n:-1.5"},  {I(IV_MIN), "u:9223372036854775808"},
      {U((UV)IV_MAX + 1), "i:-9223372036854775808"},
  };
  for (const auto &c : cases) EXPECT_EQ(Run(Quon_pp_negate, OP_NEGATE, {c.v}), c.expect);
}

TEST_F(ArithTest, AssignmentFormTakesUndefinedLeftAsZero) {
  SV *left = Quon_sv_2mortal(Quon_newSV(0));
  SV *right = Quon_sv_2mortal(Quon_newSViv(5));
  op_.op_type = OP_ADD;
  // OPf_STACKED selects the assignment form, in which the left operand on the stack is also the
  // place the result goes.
  op_.op_flags |= OPf_STACKED;
  SV **sp = QN_stack_sp;
  *++sp = left;
  *++sp = right;
  QN_stack_sp = sp;
  ASSERT_EQ(RunCatching([] { Quon_pp_add(); }), 0);
  // Compares addresses: the result must be the left value itself, updated in place, and not a
  // temporary holding the same number.
  EXPECT_EQ(*QN_stack_sp, left);
  EXPECT_EQ(Describe(left), "i:5");
  // Two values were pushed and the operator replaced them with one, so dropping one brings the
  // stack back to its starting depth.
  QN_stack_sp -= 1;
}

struct StepCase {
  Operand v;
  bool increment;
  const char *expect;
};

// Increment treats letters and digits as a counter in which each position keeps its class: "az"
// carries to "ba", "a9" to "b0", and "Zz" grows to "AAa". "inf" follows this pattern and is not
// read as infinity, while "a-1" does not match it and counts as 0. Decrement has no such text
// form, so "aa" also counts as 0 and gives -1.
TEST_F(ArithTest, IncrementAndDecrement) {
  const StepCase cases[] = {
      {S("a"), true, "s:b"},       {S("az"), true, "s:ba"},    {S("zz"), true, "s:aaa"},
      {S("a9"), true, "s:b0"},     {S("Zz"), true, "s:AAa"},   {S("09"), true, "s:10"},
      {S("9"), true, "s:10"},      {S("-1"), true, "i:0"},     {S("1.5"), true, "n:2.5"},
      {S("a-1"), true, "n:1"},     {S("inf"), true, "s:ing"},  {Undef(), true, "i:1"},
      {S(""), true, "i:1"},        {I(IV_MAX), true, "u:9223372036854775808"},
      {U(UV_MAX), true, "n:1.8446744073709552e+19"},           {Undef(), false, "i:-1"},
      {S(""), false, "n:-1"},      {S("aa"), false, "n:-1"},   {U(0), false, "i:-1"},
      {I(IV_MIN), false, "n:-9.2233720368547758e+18"},
  };
  for (const StepCase &c : cases) {
    SV *sv = Quon_sv_2mortal(Make(c.v));
    ASSERT_EQ(RunCatching([&] { c.increment ? Quon_sv_inc(sv) : Quon_sv_dec(sv); }), 0);
    // The string pointer can be null, as the fallback to "" allows for; streaming a null char
    // pointer is undefined.
    EXPECT_EQ(Describe(sv), c.expect) << (c.v.pv ? c.v.pv : "") << (c.increment ? " ++" : " --");
  }
  Quon_free_tmps();
}

// The two forms differ on purpose in the old value they yield: an undefined variable reads as 0
// after a post-increment but stays undefined after a post-decrement.
TEST_F(ArithTest, PostIncrementOfUndefinedYieldsZero) {
  EXPECT_EQ(Run(Quon_pp_postinc, OP_POSTINC, {Undef()}), "i:0");
  EXPECT_EQ(Run(Quon_pp_postdec, OP_POSTDEC, {Undef()}), "undef");
}

TEST_F(ArithTest, ReadOnlyValuesRefuseToStep) {
  SV *sv = Quon_sv_2mortal(Quon_newSViv(1));
  SvREADONLY_on(sv);
  // The message goes to stderr, so capturing has to begin before the call that dies.
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([&] { Quon_sv_inc(sv); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Modification of a read-only value attempted.\n");
  Quon_free_tmps();
}

}  // namespace
