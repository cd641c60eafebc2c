// Numeric built-ins: int and abs at the integer limits, the domain errors of
// log and sqrt, rand limits and srand repeatability.
#include <cmath>

#include "ppop_support.h"

namespace {

using MathTest = PPOpTest;

// The prefix in the expected text tells the kind of result: i for signed, u for unsigned, n for
// floating point. 1e19 is above IV_MAX but fits an unsigned value, while 1e20 fits neither and
// stays floating point. abs(IV_MIN) is 2^63, one more than IV_MAX, so it must come back unsigned.
TEST_F(MathTest, IntAndAbs) {
  const struct {
    OP *(*fn)(void);
    I32 type;
    Operand v;
    const char *expect;
  } cases[] = {
      {Quon_pp_int, OP_INT, N(3.7), "i:3"},
      {Quon_pp_int, OP_INT, N(-3.7), "i:-3"},
      {Quon_pp_int, OP_INT, N(1e20), "n:1e+20"},
      {Quon_pp_int, OP_INT, N(-1e20), "n:-1e+20"},
      {Quon_pp_int, OP_INT, N(1e19), "u:10000000000000000000"},
      {Quon_pp_int, OP_INT, S("12abc"), "i:12"},
      {Quon_pp_int, OP_INT, Undef(), "i:0"},
      {Quon_pp_abs, OP_ABS, I(IV_MIN), "u:9223372036854775808"},
      {Quon_pp_abs, OP_ABS, U(UV_MAX), "u:18446744073709551615"},
      {Quon_pp_abs, OP_ABS, N(-0.5), "n:0.5"},
      {Quon_pp_abs, OP_ABS, I(-7), "i:7"},
      {Quon_pp_sin, OP_SQRT, I(16), "n:4"},
      {Quon_pp_sin, OP_LOG, I(0), "die:Can't take log of 0.\n"},
      {Quon_pp_sin, OP_LOG, I(-1), "die:Can't take log of -1.\n"},
      {Quon_pp_sin, OP_SQRT, I(-1), "die:Can't take sqrt of -1.\n"},
      {Quon_pp_sin, OP_EXP, I(0), "n:1"},
      {Quon_pp_sin, OP_COS, I(0), "n:1"},
  };
  // The op type matters as well as the function: Quon_pp_sin serves sqrt, log, exp and cos and
  // picks by type.
  for (const auto &c : cases) EXPECT_EQ(Run(c.fn, c.type, {c.v}), c.expect) << QN_op_name[c.type];
  EXPECT_EQ(Run(Quon_pp_atan2, OP_ATAN2, {I(0), I(1)}), "n:0");
}

TEST_F(MathTest, RandIsBoundedAndSrandRepeats) {
  auto draw = [&](Operand limit) {
    const std::string r = Run(Quon_pp_rand, OP_RAND, {limit}, 1);
    // Skips the two-character kind prefix, such as "n:".
    return std::stod(r.substr(2));
  };
  for (int i = 0; i < 50; i++) {
    const double d = draw(N(2.5));
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 2.5);
    const double z = draw(I(0));  // rand(0) is rand(1)
    EXPECT_LT(z, 1.0);
  }
  EXPECT_EQ(Run(Quon_pp_srand, OP_SRAND, {I(5)}, 1), "yes");
  const double first = draw(I(100));
  // Seeding again with 5 restarts the sequence, so the next draw must equal the first one exactly.
  Run(Quon_pp_srand, OP_SRAND, {I(5)}, 1);
  EXPECT_EQ(draw(I(100)), first);
}

}  // namespace
