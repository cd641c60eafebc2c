// Numeric parsing and casts.
#include <cmath>
#include <limits>

#include "support.h"

namespace {

const NV kNaN = std::numeric_limits<NV>::quiet_NaN();
const NV kInf = std::numeric_limits<NV>::infinity();
// 2^63 and 2^64 are powers of two and so exact in a double, which lets the cast tables test the
// very edges of the integer ranges.
const NV kTwo63 = 9223372036854775808.0;
const NV kTwo64 = 18446744073709551616.0;

// Runs each numeric test with warnings switched on and afterwards resets the interpreter globals
// the tests touch, so that no test inherits a hint, a radix or a current op from the one before.
class NumericTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    QN_dowarn = 1;  // categorised warnings on (no lexical warnings in scope)
  }
  // The globals are cleared before the base fixture goes down. QN_curcop is among them because a
  // test may point it at a COP on its own stack.
  void TearDown() override {
    QN_dowarn = 0;
    QN_curcop = nullptr;
    QN_hints = 0;
    QN_numeric_radix_sv = nullptr;
    InterpTest::TearDown();
  }

  // Returns whatever fn writes to stderr. The code from RunCatching is dropped, so a caller that
  // cares whether fn ran to its end must check a value that fn sets. GoogleTest allows one stderr
  // capture at a time, so calls must not nest.
  static std::string Stderr(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    RunCatching(fn);
    return testing::internal::GetCapturedStderr();
  }
};

// The signed cast clamps only on the negative side. From 2^63 up the value is converted as
// unsigned and its bits are reread as signed: 1.5 * 2^63 minus 2^64 gives -4611686018427387904,
// and 2^64 - 2048 gives -2048. From 2^64 on the unsigned result sticks at all ones, which reads as
// -1. NaN gives 0.
TEST_F(NumericTest, CastToSignedSaturates) {
  const struct {
    NV in;
    IV out;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-1e19, IV_MIN},
      {-kTwo63, IV_MIN},
      {-kInf, IV_MIN},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {kTwo63, IV_MIN},                                // 2^63's bits taken as signed
      {kTwo63 * 1.5, -4611686018427387904},
      {18446744073709549568.0, -2048},  // largest double below 2^64
      {kTwo64, -1},
      {1e20, -1},
      {kInf, -1},
      {kNaN, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Quon_cast_iv(c.in), c.out) << c.in;
    // The same 64-bit expectations apply here, so this cast must not narrow its result to 32 bits
    // despite its name.
    EXPECT_EQ(Quon_cast_i32(c.in), c.out) << c.in;
  }
}

// Negative input is truncated toward zero and then wrapped modulo 2^64: -1.5 becomes -1 and so
// UV_MAX, while -0.5 becomes 0. Below -2^63 the result stays at the bit pattern of IV_MIN, which
// is 2^63, and from 2^64 up it stays at UV_MAX.
TEST_F(NumericTest, CastToUnsignedSaturates) {
  const struct {
    NV in;
    UV out;
  } cases[] = {
      {3.7, 3},
      {-0.5, 0},
      {-1.0, UV_MAX},
      {-1.5, UV_MAX},
      {-2.0, UV_MAX - 1},
      {-1e19, (UV)1 << 63},
      {-kInf, (UV)1 << 63},
      {kTwo63, (UV)1 << 63},
      {18446744073709549568.0, 18446744073709549568u},
      {kTwo64, UV_MAX},
      {1e20, UV_MAX},
      {kInf, UV_MAX},
      {kNaN, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Quon_cast_uv(c.in), c.out) << c.in;
    EXPECT_EQ(Quon_cast_ulong(c.in), c.out) << c.in;
  }
}

enum Base { kBin, kOct, kHex };

// The flags go in; value, consumed and warning are what must come out. The consumed count includes
// a prefix and accepted underscores, not just digits.
struct GrokCase {
  Base base;
  const char *text;
  I32 flags;
  UV value;
  STRLEN consumed;
  const char *warning;  // "" when silent
};

// Picks the parser for a base, with kHex as the default branch. Both len and flags are read and
// then overwritten: they carry the text length and SCAN_ options in, and the consumed length and
// result flags out. Set them afresh before every call.
UV Grok(Base base, const char *text, STRLEN *len, I32 *flags, NV *nv) {
  switch (base) {
    case kBin:
      return Quon_grok_bin(text, len, flags, nv);
    case kOct:
      return Quon_grok_oct(text, len, flags, nv);
    default:
      return Quon_grok_hex(text, len, flags, nv);
  }
}

// A bad digit ends the number without failing it: "0b12" yields 1 with three bytes consumed. Octal
// warns only about 8 and 9, so "1a" stops silently. After an underscore the next character decides
// whether octal warns, though the message names the underscore: "1_9" warns and "1_a" does not.
TEST_F(NumericTest, DigitParsers) {
  const GrokCase cases[] = {
      {kHex, "0x1F", 0, 31, 4, ""},
      {kHex, "x1f", 0, 31, 3, ""},
      {kHex, "0x1F", SCAN_DISALLOW_PREFIX, 0, 1, "Illegal hexadecimal digit 'x' ignored.\n"},
      {kHex, "41 42", SCAN_DISALLOW_PREFIX | SCAN_SILENT_ILLDIGIT, 0x41, 2, ""},
      {kHex, "dead_BEEF", SCAN_ALLOW_UNDERSCORES, 0xdeadbeef, 9, ""},
      // Above 32 bits a value fits but is not portable, as in a literal.
      {kHex, "ffffffff", 0, 0xffffffffu, 8, ""},
      {kHex, "100000000", 0, 0x100000000u, 9, "Hexadecimal number > 0xffffffff non-portable.\n"},
      {kHex, "ffffffffffffffff", 0, UV_MAX, 16, "Hexadecimal number > 0xffffffff non-portable.\n"},
      {kHex, "", 0, 0, 0, ""},
      {kHex, "0x", 0, 0, 2, ""},
      {kBin, "1_0_1", SCAN_ALLOW_UNDERSCORES, 5, 5, ""},
      {kBin, "1__1", SCAN_ALLOW_UNDERSCORES, 1, 1, "Illegal binary digit '_' ignored.\n"},
      {kBin, "1_", SCAN_ALLOW_UNDERSCORES, 1, 1, "Illegal binary digit '_' ignored.\n"},
      {kBin, "1_1", 0, 1, 1, "Illegal binary digit '_' ignored.\n"},
      {kBin, "b101", 0, 5, 4, ""},
      {kBin, "0b12", 0, 1, 3, "Illegal binary digit '2' ignored.\n"},
      {kBin, "11111111111111111111111111111111", 0, 0xffffffffu, 32, ""},
      {kBin, "100000000000000000000000000000000", 0, 0x100000000u, 33,
       "Binary number > 0b11111111111111111111111111111111 non-portable.\n"},
      {kBin, "1111111111111111111111111111111111111111111111111111111111111111", 0, UV_MAX, 64,
       "Binary number > 0b11111111111111111111111111111111 non-portable.\n"},
      {kOct, "1_0", SCAN_ALLOW_UNDERSCORES, 8, 3, ""},
      {kOct, "7_7", SCAN_ALLOW_UNDERSCORES, 63, 3, ""},
      {kOct, "18", 0, 1, 1, "Illegal octal digit '8' ignored.\n"},
      {kOct, "1_9", SCAN_ALLOW_UNDERSCORES, 1, 1, "Illegal octal digit '_' ignored.\n"},
      {kOct, "1a", 0, 1, 1, ""},
      {kOct, "1_a", SCAN_ALLOW_UNDERSCORES, 1, 1, ""},
      {kOct, "0x17", 0, 0, 1, ""},  // no prefix for octal
      {kOct, "37777777777", 0, 0xffffffffu, 11, ""},
      {kOct, "40000000000", 0, 0x100000000u, 11, "Octal number > 037777777777 non-portable.\n"},
      {kOct, "1777777777777777777777", 0, UV_MAX, 22, "Octal number > 037777777777 non-portable.\n"},
  };
  for (const auto &c : cases) {
    STRLEN len = strlen(c.text);
    I32 flags = c.flags;
    NV nv = -1;
    // The odd starting values serve as markers: 99 is no case's result, so a parser that never
    // returned would show, and nv must still be -1 afterwards.
    UV value = 99;
    EXPECT_EQ(Stderr([&] { value = Grok(c.base, c.text, &len, &flags, &nv); }), c.warning) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(len, c.consumed) << c.text;
    EXPECT_EQ(flags, 0) << c.text;
    EXPECT_EQ(nv, -1) << c.text;  // untouched without overflow
  }
}

TEST_F(NumericTest, DigitParsersStopAtTheLengthAndAtNul) {
  // Three bytes of "0x1F" leave the prefix and one digit, hence 1 rather than 31.
  STRLEN len = 3;
  I32 flags = 0;
  EXPECT_EQ(Quon_grok_hex("0x1F", &len, &flags, nullptr), 1u);
  EXPECT_EQ(len, 3u);
  // The literal is split so that the 3 is not swallowed into the octal escape. Within the four
  // bytes given, parsing stops at the NUL: octal 12 is 10, with two bytes consumed.
  const char with_nul[] = "12\0" "3";
  len = 4;
  EXPECT_EQ(Quon_grok_oct(with_nul, &len, &flags, nullptr), 10u);
  EXPECT_EQ(len, 2u);
  // An underscore needs its digit within the length.
  len = 2;
  flags = SCAN_ALLOW_UNDERSCORES;
  std::string err = Stderr([&] { EXPECT_EQ(Quon_grok_bin("1_1", &len, &flags, nullptr), 1u); });
  EXPECT_EQ(err, "Illegal binary digit '_' ignored.\n");
  EXPECT_EQ(len, 1u);
}

// On overflow the return value is pinned to UV_MAX, the flag is set and the magnitude goes to nv,
// yet the digits are still consumed to the end. Seventeen f's are 2^68 - 1, which a double rounds
// to 2^68, just as the literal in the table does.
TEST_F(NumericTest, DigitParsersHandOverflowAsNV) {
  const struct {
    Base base;
    const char *text;
    NV exact;
    const char *warnings;
  } cases[] = {
      {kHex, "fffffffffffffffff", 295147905179352825855.0,
       "Integer overflow in hexadecimal number.\nHexadecimal number > 0xffffffff non-portable.\n"},
      {kHex, "0x10000000000000000", kTwo64,
       "Integer overflow in hexadecimal number.\nHexadecimal number > 0xffffffff non-portable.\n"},
      {kOct, "2000000000000000000000", kTwo64,
       "Integer overflow in octal number.\nOctal number > 037777777777 non-portable.\n"},
      {kBin, "10000000000000000000000000000000000000000000000000000000000000000", kTwo64,
       "Integer overflow in binary number.\n"
       "Binary number > 0b11111111111111111111111111111111 non-portable.\n"},
  };
  for (const auto &c : cases) {
    STRLEN len = strlen(c.text);
    I32 flags = 0;
    NV nv = 0;
    UV value = 0;
    EXPECT_EQ(Stderr([&] { value = Grok(c.base, c.text, &len, &flags, &nv); }), c.warnings);
    EXPECT_EQ(value, UV_MAX);
    EXPECT_EQ(flags, SCAN_GREATER_THAN_UV_MAX);
    EXPECT_EQ(nv, c.exact) << c.text;
    EXPECT_EQ(len, strlen(c.text));
  }
  // Without warnings switched on only the default-on overflow warning shows.
  QN_dowarn = 0;
  STRLEN len = 17;
  I32 flags = 0;
  // A null nv is accepted even when the number overflows.
  EXPECT_EQ(Stderr([&] { Quon_grok_hex("fffffffffffffffff", &len, &flags, nullptr); }),
            "Integer overflow in hexadecimal number.\n");
}

TEST_F(NumericTest, ScanWrappers) {
  // retlen works both ways: nonzero on entry allows underscores, and on return it holds the bytes
  // consumed. With 1, "ff_ff" reads as 65535; with 0 it stops at the underscore and gives 255.
  STRLEN retlen = 1;
  EXPECT_EQ(Quon_scan_hex("ff_ff", 5, &retlen), 65535.0);
  EXPECT_EQ(retlen, 5u);
  retlen = 0;
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(Quon_scan_hex("ff_ff", 5, &retlen), 255.0); }),
            "Illegal hexadecimal digit '_' ignored.\n");
  EXPECT_EQ(retlen, 2u);
  // The last call left 2 here, which the next one would take as leave to accept underscores.
  retlen = 0;
  // These wrappers return an NV, so an overflowing number comes back directly. Stderr only keeps
  // the expected warnings out of the test output.
  Stderr([&] { EXPECT_EQ(Quon_scan_hex("fffffffffffffffff", 17, &retlen), 295147905179352825855.0); });
  retlen = 0;
  EXPECT_EQ(Quon_scan_oct("755", 3, &retlen), 493.0);
  retlen = 0;
  EXPECT_EQ(Quon_scan_bin("0b1010", 6, &retlen), 10.0);
  EXPECT_EQ(retlen, 6u);
}

// A result of 0 means the text is not a number. The stored integer is a magnitude, with the sign
// reported apart as IS_NUMBER_NEG: "-5" stores 5. A fraction still stores its integer part, so
// "1.5" stores 1, but an exponent drops IS_NUMBER_IN_UV altogether. "0 but true" is accepted only
// in that exact form.
TEST_F(NumericTest, ClassifiesNumberTexts) {
  const struct {
    const char *text;
    int type;
    UV value;  // checked when the type has IS_NUMBER_IN_UV
  } cases[] = {
      {"", 0, 0},
      {"   ", 0, 0},
      {" 12 ", IS_NUMBER_IN_UV, 12},
      {"+7", IS_NUMBER_IN_UV, 7},
      {"1\n", IS_NUMBER_IN_UV, 1},
      {"\v1", 0, 0},
      {"-5", IS_NUMBER_IN_UV | IS_NUMBER_NEG, 5},
      {"-", 0, 0},
      {"18446744073709551615", IS_NUMBER_IN_UV, UV_MAX},
      {"-9223372036854775808", IS_NUMBER_IN_UV | IS_NUMBER_NEG, (UV)1 << 63},
      {"18446744073709551616", IS_NUMBER_GREATER_THAN_UV_MAX, 0},
      {"99999999999999999999", IS_NUMBER_GREATER_THAN_UV_MAX, 0},
      {"0000000000000000000000000000001", IS_NUMBER_IN_UV, 1},
      {"1.5", IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT, 1},
      {"5.", IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT, 5},
      {".5", IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT, 0},
      {".", 0, 0},
      {"1e5", IS_NUMBER_NOT_INT, 0},
      {"-1e5", IS_NUMBER_NOT_INT | IS_NUMBER_NEG, 0},
      {"1.5E-3", IS_NUMBER_NOT_INT, 0},
      {"1e", 0, 0},
      {"1e+", 0, 0},
      {"12abc", 0, 0},
      {"Inf", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT, 0},
      {"infinity", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT, 0},
      {"INF ", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT, 0},
      {"-inf", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT | IS_NUMBER_NEG, 0},
      {"nan", IS_NUMBER_NAN | IS_NUMBER_NOT_INT, 0},
      {"infin", 0, 0},
      {"nanx", 0, 0},
      {"inf1e5", 0, 0},
      {"0 but true", IS_NUMBER_IN_UV, 0},
      {"0 but true ", 0, 0},
  };
  for (const auto &c : cases) {
    // The marker shows that a number too large for a UV leaves the caller's variable alone.
    UV value = 12345;
    EXPECT_EQ(Quon_grok_number(c.text, strlen(c.text), &value), c.type) << '"' << c.text << '"';
    if (c.type & IS_NUMBER_IN_UV) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    if (c.type & IS_NUMBER_GREATER_THAN_UV_MAX) {
      EXPECT_EQ(value, 12345u) << c.text;
    }
  }
  // Exactly the given length counts.
  UV value = 0;
  EXPECT_EQ(Quon_grok_number("12", 1, &value), IS_NUMBER_IN_UV);
  EXPECT_EQ(value, 1u);
  // The value pointer may be null when only the classification is wanted.
  EXPECT_EQ(Quon_grok_number("1x", 1, nullptr), IS_NUMBER_IN_UV);
}

// The conversion reads the longest numeric prefix and returns where it stopped: "  -12.5e2xyz"
// stops at offset 9, before the x. A final point is left unread in "5.", but the e of "1e" is
// consumed. Near 1.2e17 doubles lie 16 apart, so the text ending in 665 and the literal ending in
// 660 both mean the double ending in 664.
TEST_F(NumericTest, ConvertsDecimalTexts) {
  const struct {
    const char *text;
    NV value;
    STRLEN stop;  // offset where the conversion stopped
  } cases[] = {
      {"  -12.5e2xyz", -1250.0, 9},
      {"5.", 5.0, 1},
      {"1e", 1.0, 2},
      {".5", 0.5, 2},
      {"  +3", 3.0, 4},
      {"0.000123", 0.000123, 8},
      {"123456789012345678", 123456789012345680.0, 18},
      {"123456789012345665", 123456789012345660.0, 18},
      {"1234567890123456789.5", 1234567890123456800.0, 21},
      {"-inf", -kInf, 4},
      {"Infinity", kInf, 8},
      {"nothing", 0.0, 0},
      {"0x10", 0.0, 1},
      {"1_000", 1.0, 1},
      {"1e400", kInf, 5},
      {"0e999999999999", 0.0, 14},
      {"3.14159", 3.14159, 7},
  };
  for (const auto &c : cases) {
    NV value = -99;
    const char *end = Quon_my_atof2(c.text, &value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ((STRLEN)(end - c.text), c.stop) << c.text;
    EXPECT_EQ(Quon_my_atof(c.text), c.value) << c.text;
  }
  // NaN never equals itself, so it cannot go in the table above.
  NV nan = 0;
  Quon_my_atof2("nan", &nan);
  EXPECT_TRUE(std::isnan(nan));
}

// Random number-like texts: the conversion stays inside the text, and the
// classifier and the conversion agree on every integer they both read.
TEST_F(NumericTest, ClassifierAndConversionAgreeOnRandomTexts) {
  U32 seed = 4242;
  // A linear congruential generator with a fixed seed, so a failure repeats on every run. The low
  // eight bits are shifted out because they cycle with short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  const char alphabet[] = "0123456789999000.eE+- \tinfa_x";
  for (int iter = 0; iter < 20000; iter++) {
    std::string text;
    const size_t n = next() % 30;
    // Repeated digits in the alphabet make numbers likelier, and the - 1 keeps the terminating NUL
    // from being picked.
    for (size_t i = 0; i < n; i++) text += alphabet[next() % (sizeof alphabet - 1)];
    NV nv = 0;
    const char *end = Quon_my_atof2(text.c_str(), &nv);
    ASSERT_GE(end, text.c_str());
    ASSERT_LE(end, text.c_str() + text.size());
    UV uv = 0;
    const int type = Quon_grok_number(text.data(), text.size(), &uv);
    // Only plain integers that fit a UV pass this mask, since "1.5" also has IS_NUMBER_IN_UV set.
    // Large magnitudes are rounded by the cast, and the conversion must round the same way.
    if ((type & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV) {
      const NV magnitude = (NV)uv;
      EXPECT_EQ(nv, (type & IS_NUMBER_NEG) ? -magnitude : magnitude) << '"' << text << '"';
    }
  }
}

// The one-pass reading gives what the classifier and the conversion give
// apart: the same classification, the same stored integer and the same
// number (bit for bit, so -0.0 counts) for every text not an integer.
TEST_F(NumericTest, OnePassReadingAgreesWithTheTwoReadings) {
  // An ASSERT failure returns from this lambda only, so the remaining texts are still checked.
  auto check = [](const std::string &text) {
    UV uv = 7, uv1 = 7;
    const int type = Quon_grok_number(text.data(), text.size(), &uv);
    NV nv1 = 0;
    const int type1 = Quon_grok_number_nv(text.c_str(), text.size(), &uv1, &nv1);
    ASSERT_EQ(type1, type) << '"' << text << '"';
    if (type & IS_NUMBER_IN_UV) {
      EXPECT_EQ(uv1, uv) << '"' << text << '"';
    }
    // For plain integers nv1 is deliberately left unchecked: the result there is the stored
    // integer.
    if ((type & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) != IS_NUMBER_IN_UV) {
      const NV nv = Quon_my_atof(text.c_str());
      // NaNs may differ in their bits, so two of them count as equal here.
      EXPECT_TRUE(memcmp(&nv, &nv1, sizeof nv) == 0 || (std::isnan(nv) && std::isnan(nv1)))
          << '"' << text << "\" " << nv << " " << nv1;
    }
  };
  for (const char *text : {"42", "-0", "-0.0", "+7", " 12 ", "\t-3.5\n", "563ms", "12.", "12.x", ".5", "-.5", ".",
                           "1e5x", "0x1A", "0 but true", "0 but truth", "1 but true", "12345678901234.5",
                           "123456789012345.5", "1234567890123456", "99999999999999999999", "inf", "-nan", "",
                           " ", "-", "+ 1"})
    check(text);
  // The explicit length keeps the embedded NUL in the string. The classifiers get all five bytes,
  // while Quon_my_atof sees a C string that ends at the NUL.
  check(std::string("12\0ab", 5));
  check(std::string("1.5\0", 4));
  U32 seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  const char alphabet[] = "0123456789000.eE+- \tinfam";
  for (int iter = 0; iter < 20000; iter++) {
    std::string text;
    const size_t n = next() % 20;
    for (size_t i = 0; i < n; i++) text += alphabet[next() % (sizeof alphabet - 1)];
    check(text);
  }
}

// 10^320 is beyond the largest double, about 1.8e308, so scaling by that power in one step would
// give 0 even where the true result is representable, as with 1.23e-303.
TEST_F(NumericTest, TinyResultsSurviveLargeNegativeExponents) {
  EXPECT_DOUBLE_EQ(Quon_my_atof("1e-320"), 1e-320);
  EXPECT_DOUBLE_EQ(Quon_my_atof("123456789012345678e-320"), 1.2345678901234568e-303);
  EXPECT_DOUBLE_EQ(Quon_my_atof("4.94065645841247e-324"), 4.94065645841247e-324);
  EXPECT_EQ(Quon_my_atof("1e-999999999"), 0.0);
}

TEST_F(NumericTest, FifteenDigitTextsRoundTrip) {
  const NV values[] = {0.1 + 0.2, 1e21,   3.0,        -0.000001234,       123456.789, 1.797693134862e308,
                       2.2250738585072014e-308, 5e-324, 1e15 + 0.3, 9007199254740993.0, -1e-5};
  for (NV v : values) {
    char text[64], again[64];
    snprintf(text, sizeof text, "%.15g", v);
    // The printed texts are compared, not the doubles: 0.1 + 0.2 prints as 0.3 and reads back as a
    // slightly different double, yet prints as 0.3 again.
    snprintf(again, sizeof again, "%.15g", Quon_my_atof(text));
    EXPECT_STREQ(again, text);
  }
}

TEST_F(NumericTest, LocaleRadixCountsUnderTheLocaleHint) {
  // The radix string is built by hand: the byte, its NUL, the length, then the flags that mark it
  // as a string.
  SV *radix = Quon_newSV(1);
  SvPVX(radix)[0] = ',';
  SvPVX(radix)[1] = '\0';
  SvCUR_set(radix, 1);
  SvFLAGS(radix) |= SVf_POK | SVp_POK;
  QN_numeric_radix_sv = radix;

  COP cop{};
  QN_curcop = &cop;
  NV v = 0;
  Quon_my_atof2("1,5", &v);
  EXPECT_EQ(v, 1.0);  // no hint: the comma ends the number
  EXPECT_EQ(Quon_grok_number("1,5", 3, nullptr), 0);

  cop.cop_hints = HINTBIT_LOCALE;
  Quon_my_atof2("1,5", &v);
  EXPECT_EQ(v, 1.5);
  Quon_my_atof2("1.5", &v);
  EXPECT_EQ(v, 1.5);  // a full stop still counts
  EXPECT_EQ(Quon_grok_number("1,5", 3, nullptr), IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT);
  // A radix is recognised only when a byte follows it.
  const char *const trailing = "5,";
  // The comma is the last byte here, so it stays unread although the hint is on.
  EXPECT_EQ(Quon_my_atof2(trailing, &v), trailing + 1);
  EXPECT_EQ(v, 5.0);

  // While compiling, the compile-time hints decide.
  QN_curcop = &QN_compiling;
  QN_hints = 0;
  Quon_my_atof2("1,5", &v);
  EXPECT_EQ(v, 1.0);
  QN_hints = HINTBIT_LOCALE;
  Quon_my_atof2("1,5", &v);
  EXPECT_EQ(v, 1.5);

  // The global is cleared before the reference is dropped, so it never points at a released SV.
  QN_numeric_radix_sv = nullptr;
  SvREFCNT_dec(radix);
}

// Behaves like x < 0 rather than the standard signbit: negative zero and NaN both give 0, so it
// cannot tell -0.0 from 0.0.
TEST_F(NumericTest, Signbit) {
  EXPECT_EQ(Quon_signbit(-1.5), 1);
  EXPECT_EQ(Quon_signbit(-kInf), 1);
  EXPECT_EQ(Quon_signbit(0.0), 0);
  EXPECT_EQ(Quon_signbit(-0.0), 0);
  EXPECT_EQ(Quon_signbit(kNaN), 0);
  EXPECT_EQ(Quon_signbit(2.0), 0);
}

}  // namespace
