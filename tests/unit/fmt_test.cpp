// The formatting engine: directives from native argument lists and from
// value arrays, vectors, explicit indexes, "%-p", invalid directives and the
// wrappers.
#include "support.h"

#include <cmath>
#include <vector>

namespace {

// Two routes lead into Quon_sv_vcatpvfn: Fmt hands it a va_list of C arguments, Sprintf an array
// of values. A test picks the route, since the same directive can read its argument differently in
// each.
class FmtTest : public InterpTest {
 protected:
  void SetUp() override {
    // The base class sets up first and tears down last, so the values and globals below are
    // touched only between the two.
    InterpTest::SetUp();
    // The substitute of a missing argument: empty string, integer 0.
    SV *no = &QN_sv_no;
    Quon_sv_upgrade(no, SVt_PVNV);
    SvPV_set(no, (char *)"");
    SvCUR_set(no, 0);
    // The string is a literal, and a length of 0 marks the buffer as one the value does not own
    // and must not free.
    SvLEN_set(no, 0);
    SvIV_set(no, 0);
    SvNV_set(no, 0);
    // With all three forms flagged as valid, a missing "%s" reads the empty string and a missing
    // "%d" reads 0, with no conversion in between.
    SvFLAGS(no) |= SVf_POK | SVp_POK | SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK;
    saved_dowarn_ = QN_dowarn;
  }
  void TearDown() override {
    // Drops the one reference the fixture holds on a value, so a test must not release what is in
    // made_.
    for (SV *sv : made_) SvREFCNT_dec(sv);
    QN_op = nullptr;
    QN_dowarn = saved_dowarn_;
    InterpTest::TearDown();
  }

  // A plain string value (the bytes as given, UTF-8 when asked).
  SV *Str(const std::string &s, bool utf8 = false) {
    // One byte more than the text leaves room for the closing NUL, which SvCUR does not count. The
    // length comes from the std::string, so zero bytes inside it survive.
    SV *sv = Quon_newSV(s.size() + 1);
    memcpy(SvPVX(sv), s.data(), s.size());
    SvCUR_set(sv, s.size());
    SvPVX(sv)[s.size()] = '\0';
    SvFLAGS(sv) |= SVf_POK | SVp_POK | (utf8 ? SVf_UTF8 : 0);
    made_.push_back(sv);
    return sv;
  }
  SV *Int(IV iv) {
    SV *sv = Quon_newSV(0);
    // The upgrade has to come before SvIV_set, which needs a body with an integer slot to write
    // into.
    Quon_sv_upgrade(sv, SVt_IV);
    SvIV_set(sv, iv);
    SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
    made_.push_back(sv);
    return sv;
  }
  SV *Num(NV nv) {
    SV *sv = Quon_newSV(0);
    Quon_sv_upgrade(sv, SVt_NV);
    SvNV_set(sv, nv);
    SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
    made_.push_back(sv);
    return sv;
  }
  // Reads the buffer directly without converting, so the value must already hold a string. UTF-8
  // text comes back as raw bytes, which is why tests check SvUTF8 separately.
  static std::string Text(SV *sv) { return std::string(SvPVX(sv), SvCUR(sv)); }

  // Formats with a native argument list into a fresh string.
  std::string Fmt(const char *pat, ...) {
    // The arguments pass through C varargs unchecked: a caller must give exactly the type the
    // directive reads, such as 5L for "%ld".
    SV *target = Str("");
    va_list ap;
    va_start(ap, pat);
    Quon_sv_vcatpvfn(target, pat, strlen(pat), &ap, nullptr, 0, nullptr);
    va_end(ap);
    return Text(target);
  }
  // Formats over a value array, appending to target (a fresh string when
  // NULL).
  std::string Sprintf(const std::string &pat, std::vector<SV *> args, SV *target = nullptr) {
    // The text returned is the whole target, including what it held before the call. Passing a
    // target also lets a test look at its flags afterwards.
    if (!target) target = Str("");
    Quon_sv_vcatpvfn(target, pat.data(), pat.size(), nullptr, args.data(), (I32)args.size(), nullptr);
    return Text(target);
  }
  // Runs fn with -w on and the current op of the given type; returns what
  // was written to standard error.
  std::string Warnings(int op_type, const std::function<void()> &fn) {
    OP op{};
    op.op_type = op_type;
    // Type 0 leaves no current op, and messages then name sv_vcatpvfn instead of an op such as
    // sprintf. The op is a local, so QN_op must be cleared again before returning.
    QN_op = op_type ? &op : nullptr;
    // Set before fn runs and left on afterwards; TearDown restores the saved value. A test that
    // wants silence has to clear it inside fn.
    QN_dowarn = 1;
    testing::internal::CaptureStderr();
    fn();
    std::string err = testing::internal::GetCapturedStderr();
    QN_op = nullptr;
    return err;
  }

  // Values to release in TearDown, one reference apiece. Those created outside Str, Int and Num
  // have to be added by hand.
  std::vector<SV *> made_;
  U8 saved_dowarn_ = 0;
};

// The value is passed as a long, so a pattern in the table must read an argument of that size.
struct NativeIntCase {
  const char *pat;
  long value;
  const char *want;
};

TEST_F(FmtTest, NativeIntegerDirectives) {
  // The pairs fix how flags combine. A precision turns off zero fill, so "%05.3ld" of 7 gives two
  // spaces and 007. Zeros go between prefix and digits: "%#08lx" of 255 is 0x and six digits. "+"
  // beats a space, and unsigned conversions ignore both. For zero at precision 0, "#" still yields
  // a digit in octal but nothing in hex.
  const NativeIntCase cases[] = {
      {"%ld", 42, "42"},          {"%ld", -42, "-42"},       {"%+ld", 7, "+7"},        {"% ld", 7, " 7"},
      {"%+ ld", 7, "+7"},         {"% +ld", 7, "+7"},        {"%#lo", 0, "0"},         {"%#lo", 8, "010"},
      {"%#lx", 0, "0"},           {"%#lx", 255, "0xff"},     {"%#lX", 255, "0XFF"},    {"%#lb", 5, "0b101"},
      {"%#lB", 5, "0B101"},       {"%lb", 0, "0"},           {"%.0ld", 0, ""},         {"%#.0lo", 0, "0"},
      {"%#.0lx", 0, ""},          {"%05.3ld", 7, "  007"},   {"%-05ld", 7, "7    "},   {"%+05ld", 7, "+0007"},
      {"%05ld", -7, "-0007"},     {"%5ld", -7, "   -7"},     {"%-5ld|", -7, "-7   |"}, {"%.3ld", -7, "-007"},
      {"%#08lx", 255, "0x0000ff"}, {"%#8lx", 255, "    0xff"}, {"%lu", -1L, "18446744073709551615"},
      {"%lx", -1L, "ffffffffffffffff"}, {"%ld", IV_MIN, "-9223372036854775808"},
      {"%ld", IV_MAX, "9223372036854775807"},
      {"%+lu", 5, "5"},           {"% lx", 255, "ff"},       {"%+lo", 8, "10"},
      {"%lo", 8, "10"},           {"%lX", 0xabcL, "ABC"},    {"%Vd", -3, "-3"},        {"%lD", 12, "12"},
      {"%lU", 12, "12"},          {"%lO", 8, "10"},          {"%lc", 'A', "A"},
  };
  for (const NativeIntCase &c : cases) EXPECT_EQ(Fmt(c.pat, c.value), c.want) << c.pat << " of " << c.value;
}

TEST_F(FmtTest, NativeSizesReadTheirOwnWidth) {
  EXPECT_EQ(Fmt("%d|%d", INT32_MIN, -1), "-2147483648|-1");
  EXPECT_EQ(Fmt("%u", 4294967295u), "4294967295");
  // The h size keeps the low 16 bits: 70000 - 65536 = 4464, and 65537 - 65536 = 1.
  EXPECT_EQ(Fmt("%hd", 70000), "4464");
  EXPECT_EQ(Fmt("%hu", 65537), "1");
  EXPECT_EQ(Fmt("%lld|%qd|%Ld", (long long)IV_MIN, (long long)-2, (long long)3), "-9223372036854775808|-2|3");
  EXPECT_EQ(Fmt("%llu %llx", (unsigned long long)UV_MAX, (unsigned long long)0xdeadbeefcafeULL),
            "18446744073709551615 deadbeefcafe");
  EXPECT_EQ(Fmt("%D", 5L), "5");  // D is ld
  EXPECT_EQ(Fmt("%c%c", 'o', 'k'), "ok");
}

TEST_F(FmtTest, NativeWidthsPrecisionsAndStrings) {
  // "%%" with a width consumes no argument and is padded like a one-character string.
  EXPECT_EQ(Fmt("%5%"), "    %");
  EXPECT_EQ(Fmt("%-5%"), "%    ");
  EXPECT_EQ(Fmt("%5s|%-5s|", "ab", "ab"), "   ab|ab   |");
  EXPECT_EQ(Fmt("%.2s|%5.1s|", "abc", "xyz"), "ab|    x|");
  EXPECT_EQ(Fmt("%05s", "ab"), "000ab");
  EXPECT_EQ(Fmt("%s", (const char *)nullptr), "(null)");
  EXPECT_EQ(Fmt("[%s]", (const char *)nullptr), "[(null)]");
  // A negative width from "*" means left-justify, so -4 acts as "-" with 4. A negative precision
  // counts as none given, so -1 prints a bare 7.
  EXPECT_EQ(Fmt("%*d|%-*d|%*d", 4, 42, 4, 42, -4, 42), "  42|42  |42  ");
  EXPECT_EQ(Fmt("%.*d|%.*d", 3, 7, -1, 7), "007|7");
  // A precision bounds the read of a string that need not be terminated.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Fmt("%.3s", unterminated), "abc");
  // Explicit indexes are accepted and ignored for native callers.
  EXPECT_EQ(Fmt("%2$s %1$s", "a", "b"), "a b");
  EXPECT_EQ(Fmt("plain text"), "plain text");
  EXPECT_EQ(Fmt(""), "");
}

TEST_F(FmtTest, NativeValueDirective) {
  SV *v = Str("hello");
  EXPECT_EQ(Fmt("[%-p]", v), "[hello]");
  // The number limits how many bytes are taken: 3 cuts "hello" to "hel", and 10 exceeds its five
  // bytes, so nothing is cut or padded.
  EXPECT_EQ(Fmt("[%-3p]", v), "[hel]");
  EXPECT_EQ(Fmt("[%-10p]", v), "[hello]");  // a byte count, not a width
  EXPECT_EQ(Fmt("%-p and %-p", v, Str("x")), "hello and x");
  SV *u = Str("\xc3\xa9", true);
  SV *target = Str("");
  Quon_sv_catpvf(target, "<%-p>", u);
  // The bytes alone would look the same in a byte string; the flag check below shows that the
  // argument's encoding reached the target.
  EXPECT_EQ(Text(target), "<\xc3\xa9>");
  EXPECT_TRUE(SvUTF8(target));
}

TEST_F(FmtTest, NativePointerAndCount) {
  int x = 0;
  char buf[32];
  // The address varies from run to run, so the expected text is made here: bare lowercase hex
  // without a 0x prefix.
  snprintf(buf, sizeof buf, "%lx", (unsigned long)(uintptr_t)&x);
  EXPECT_EQ(Fmt("%p", (void *)&x), buf);
  std::string out;
  const std::string err = Warnings(0, [&] { out = Fmt("%20p", (void *)&x); });
  EXPECT_EQ(out, std::string(20 - strlen(buf), ' ') + buf);
  EXPECT_EQ(err.rfind("internal %<num>p might conflict with future printf extensions", 0), 0u) << err;
  EXPECT_EQ(Fmt("%#p", (void *)&x), "%#p");
  int n = -1;
  long ln = -1;
  short sn = -1;
  SV *target = Str("pre");
  // The three counts are written through int, long and short pointers. "abc" makes 3 and the
  // two-byte e-acute makes 5; the existing "pre" is not counted.
  Quon_sv_catpvf(target, "abc%n\xc3\xa9%ln%hn", &n, &ln, &sn);
  EXPECT_EQ(n, 3);  // bytes appended by this call, not the characters
  EXPECT_EQ(ln, 5);
  EXPECT_EQ(sn, 5);
}

// Holds no expected text, because snprintf supplies it from the same pattern and value.
struct FloatCase {
  const char *pat;
  double value;
};

// Floating directives give exactly the C library's text.
TEST_F(FmtTest, FloatsMatchTheCLibrary) {
  // The "%.0f" rows probe rounding: ties go to the even neighbour, so 0.5 gives 0 while 1.5 and
  // 2.5 both give 2. 0.5000000000000001 is just above the tie and gives 1, and -0.4 keeps its sign
  // as -0.
  const FloatCase cases[] = {
      {"%.0f", 0.5},   {"%.0f", 1.5},     {"%.0f", 2.5},       {"%.0f", -0.4},       {"%.0f", -0.0},
      {"%.0f", 0.5000000000000001}, {"%.0f", 4294967294.5}, {"%.0f", 1e300},   {"%.0f", -3.7},
      {"%f", 3.14159}, {"%.3f", 2.0005}, {"%10.4f", -3.14159}, {"%-10.2e|", 12345.678}, {"%+.1f", 2.25},
      {"%#.0f", 3.0},  {"%e", 0.000123}, {"%E", 1e100},       {"%g", 0.0001},      {"%g", 1e-5},
      {"%G", 1e-10},   {"%.15g", 0.1},   {"%.17g", 0.1},      {"%#g", 1.0},        {"%08.3f", -1.5},
      {"% f", 1.0},    {"%f", 1e308},    {"%.2f", NAN},       {"%f", INFINITY},    {"%5.1f", -INFINITY},
      {"%.61g", 1.0 / 3}, {"%.100f", 1.0 / 7}, {"%F", 2.5},
  };
  for (const FloatCase &c : cases) {
    // The longest row is "%f" of 1e308, with 309 digits, a point and six decimals, so a larger
    // value or precision may need a bigger buffer.
    char want[512];
    snprintf(want, sizeof want, c.pat, c.value);
    EXPECT_EQ(Fmt(c.pat, c.value), want) << c.pat << " of " << c.value;
  }
  char want[8192];
  // 1e4000L and 1e400L lie beyond the range of a double, so an engine that narrowed the argument
  // would print inf here.
  snprintf(want, sizeof want, "%.40Lf|%Lg", 1.0L / 3, 1e4000L);
  EXPECT_EQ(Fmt("%.40Lf|%Lg", 1.0L / 3, 1e4000L), want);
  snprintf(want, sizeof want, "%Lf", 1e400L);
  EXPECT_EQ(Fmt("%Lf", 1e400L), want);  // thousands of digits
  // The h size does not combine with a floating conversion, so the directive is copied as text.
  EXPECT_EQ(Fmt("%hf", 1.0), "%hf");
}

TEST_F(FmtTest, ArrayFloatShortcutsAgreeWithTheGeneralLoop) {
  const double values[] = {0.5, 1.5, 2.5, -0.4, 3.14159, 1e20, 123456.789, 4294967296.5, NAN};
  for (double v : values) {
    // The pattern is the entire format with a single argument, and snprintf again sets the
    // expected text, so any special path for such formats must agree with it to the last digit.
    for (const char *pat : {"%.0f", "%.1f", "%.3g", "%.15g", "%.61g", "%.9f"}) {
      char want[128];
      snprintf(want, sizeof want, pat, v);
      EXPECT_EQ(Sprintf(pat, {Num(v)}), want) << pat << " of " << v;
    }
  }
  // With no argument at all the result is empty, not the "0" that the substitute's number would
  // give.
  EXPECT_EQ(Sprintf("%.0f", {}), "");
}

TEST_F(FmtTest, ArrayExplicitIndexesAndMissingArguments) {
  SV *a = Str("a");
  SV *b = Str("b");
  EXPECT_EQ(Sprintf("%2$s %1$s", {a, b}), "b a");
  EXPECT_EQ(Sprintf("%1$s%1$s%s", {a, b}), "aaa");  // indexes do not move the cursor
  EXPECT_EQ(Sprintf("%s-%s", {a, b}), "a-b");
  // The explicit index fetches only the width, value 2, which is 3. The number still comes from
  // the cursor, which stands at the first value, 7.
  EXPECT_EQ(Sprintf("%*2$d|", {Int(7), Int(3)}), "  7|");
  // Without an index "*" takes its value from the cursor first, so the width precedes the number
  // in the list.
  EXPECT_EQ(Sprintf("%-*d|", {Int(3), Int(7)}), "7  |");
  EXPECT_EQ(Sprintf("%*d|", {Int(-3), Int(7)}), "7  |");
  EXPECT_EQ(Sprintf("%.*f", {Int(2), Num(3.14159)}), "3.14");

  std::string out;
  std::string err = Warnings(OP_SPRINTF, [&] { out = Sprintf("[%3$s]", {a, b}); });
  EXPECT_EQ(out, "[]");
  EXPECT_NE(err.find("Missing argument in sprintf"), std::string::npos) << err;
  // Only the first "%s" has a value. The second adds nothing and "%d" adds 0, giving "a0"; with no
  // current op the warning names the function.
  err = Warnings(0, [&] { out = Sprintf("%s%s%d", {a}); });
  EXPECT_EQ(out, "a0");
  EXPECT_NE(err.find("Missing argument in sv_vcatpvfn()"), std::string::npos) << err;
  // A missing width or precision gives 0 without a warning.
  err = Warnings(OP_SPRINTF, [&] { out = Sprintf("%1$*2$d|%d%1$.*d|", {Int(5)}); });
  // The width at index 2 is missing, so the first directive prints a plain 5. "%d" then takes
  // value 1 from the cursor, and the last directive finds no precision left but still prints value
  // 1 by its index.
  EXPECT_EQ(out, "5|55|");
  EXPECT_EQ(err, "");
  QN_dowarn = 0;
  // Warnings switches QN_dowarn on just before calling the lambda, so the lambda has to switch it
  // off again.
  err = Warnings(0, [&] { QN_dowarn = 0; out = Sprintf("%s", {}); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(FmtTest, ArrayIntegersAre64Bit) {
  // Unlike the native route, where a bare "%d" reads an int, a value array gives the full 64 bits
  // without a size letter.
  EXPECT_EQ(Sprintf("%d %i", {Int(IV_MIN), Int(IV_MAX)}), "-9223372036854775808 9223372036854775807");
  EXPECT_EQ(Sprintf("%u %x %o %b", {Int(-1), Int(255), Int(8), Int(5)}),
            "18446744073709551615 ff 10 101");
  EXPECT_EQ(Sprintf("%hd %hu", {Int(70000), Int(65537)}), "4464 1");
  EXPECT_EQ(Sprintf("%lld %qd %Ld %ld", {Int(1), Int(2), Int(3), Int(4)}), "1 2 3 4");
  EXPECT_EQ(Sprintf("%c", {Int(65)}), "A");
  EXPECT_EQ(Sprintf("%+.3d|%-+5d|", {Int(5), Int(5)}), "+005|+5   |");
}

TEST_F(FmtTest, VectorDirectives) {
  EXPECT_EQ(Sprintf("%vd", {Str("\x01\x02\x03")}), "1.2.3");
  // The vector prints character codes, not the digits in the text: "1" is 49, "." is 46 and "2" is
  // 50.
  EXPECT_EQ(Sprintf("%vd", {Str("1.2")}), "49.46.50");
  // The "*" before "v" takes the join string, and it comes ahead of the vector in the list.
  EXPECT_EQ(Sprintf("%*vx", {Str(":"), Str("\x0a\x0b\x0c")}), "a:b:c");
  EXPECT_EQ(Sprintf("%+vd", {Str("\x01\x02")}), "+1.2");
  EXPECT_EQ(Sprintf("%#vx", {Str("\x0a\x00", false), Str("")}), "0xa");
  // The explicit length 2 keeps the zero byte, which a bare literal would lose on conversion to
  // std::string. The prefix is decided per element, so 8 gives 010 and 0 stays 0; width and
  // precision after "v" also apply per element.
  EXPECT_EQ(Sprintf("%#vo|%v02x|%v3d", {Str(std::string("\x08\x00", 2)), Str("\x01\x0a"), Str("\x01\x02")}),
            "010.0|01.0a|  1.  2");
  EXPECT_EQ(Sprintf("%-v3d|%v.2d", {Str("\x01\x02"), Str("\x01")}), "1  .2  |01");
  EXPECT_EQ(Sprintf("%3vd", {Str("\x01")}), "%3vd") << "a plain width ends the flags";
  EXPECT_EQ(Sprintf("%vd", {Str("")}), "");
  // The join string comes from index 3 while the vector comes from the cursor, so the second value
  // is never used.
  EXPECT_EQ(Sprintf("%*3$vd", {Str("\x01\x02"), Str("unused"), Str("-")}), "1-2");
  EXPECT_EQ(Sprintf("%2$vd", {Str("x"), Str("\x05\x06")}), "5.6");
  EXPECT_EQ(Sprintf("%vd|%s", {Str("\x07"), Str("next")}), "7|next");
  // Native callers pass values for the vector and the join string.
  EXPECT_EQ(Fmt("%vd", Str("\x01\x16")), "1.22");
  EXPECT_EQ(Fmt("%*vX", Str("/"), Str("\xfa\xfb")), "FA/FB");

  std::string out;
  std::string err = Warnings(OP_SPRINTF, [&] { out = Sprintf("[%vd]", {}); });
  EXPECT_EQ(out, "[]");
  EXPECT_EQ(err, "") << "an empty vector is no missing argument";
  // Conversions other than integers refuse the vector flag, as does a doubled "v"; the directive
  // then stays in the output as written.
  for (const char *pat : {"%vs", "%vc", "%vf", "%vp", "%v%", "%vvd", "%vn"}) {
    err = Warnings(0, [&] { out = Sprintf(pat, {Str("\x01")}); });
    EXPECT_EQ(out, pat);
  }
}

TEST_F(FmtTest, InvalidDirectivesAreCopiedAndGiveBackTheirArguments) {
  // Rows ending in "%s" show the giving back: the list holds one value, so "%y%s" can print x only
  // if the bad directive left it unused.
  struct {
    const char *pat;
    const char *want;
  } cases[] = {
      {"%z", "%z"},        {"a%", "a%"},        {"%", "%"},           {"%5", "%5"},
      {"%-5y!", "%-5y!"},  {"%*3d", "%*3d"},    {"%.*3d", "%.*3d"},   {"%y%s", "%yx"},
      {"%lz%s", "%lzx"},   {"%#p", "%#p"},      {"%hhd", "%hhd"},     {"%vvd%s", "%vvdx"},
      {"%z\xe9", "%z\xe9"},
  };
  for (const auto &c : cases) EXPECT_EQ(Sprintf(c.pat, {Str("x")}), c.want) << c.pat;
}

TEST_F(FmtTest, ExpectNumberRefusesOverflow) {
  testing::internal::CaptureStderr();
  // 99999999999 does not fit in a 32-bit int. The error goes to standard error, so the capture has
  // to start before the call and end after RunCatching has returned.
  const int code = RunCatching([&] { Fmt("%99999999999d", 1); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_EQ(err.rfind("Integer overflow in format string for sv_vcatpvfn", 0), 0u) << err;
  testing::internal::CaptureStderr();
  OP op{};
  op.op_type = OP_SPRINTF;
  // Set by hand so that the message names sprintf. RunCatching returns even when the call dies, so
  // the reset below is reached before op goes out of scope.
  QN_op = &op;
  RunCatching([&] { Sprintf("%.99999999999f", {Num(1)}); });
  QN_op = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Integer overflow in format string for sprintf", 0), 0u);
}

TEST_F(FmtTest, AppendsAfterExistingTextAndKeepsIt) {
  SV *target = Str("abc");
  Quon_sv_catpvf(target, "-%ld-%s", 5L, "x");
  EXPECT_EQ(Text(target), "abc-5-x");
  // Source and destination share one buffer that may move as it grows, so the text must be taken
  // in a way that survives this. The old content then appears exactly twice.
  Quon_sv_catpvf(target, "%-p", target);  // the target itself as the argument
  EXPECT_EQ(Text(target), "abc-5-xabc-5-x");
  SV *self = Str("self");
  // "[" is already appended when "%-p" reads the value, so the argument is "self[" at that moment.
  Quon_sv_catpvf(self, "[%-p|%5s]", self, "z");
  EXPECT_EQ(Text(self), "self[self[|    z]");  // the argument as it stands then
  EXPECT_TRUE(SvPOK(target));
  EXPECT_FALSE(SvIOK(target));
}

TEST_F(FmtTest, WrappersCreate) {
  SV *v = Str("9");
  Quon_sv_catpvf_mg(v, "%d", 8);
  EXPECT_EQ(Text(v), "98");
  SV *fresh = Quon_newSVpvf("%s-%s", "a", "b");
  // The new value arrives with one reference that belongs to the caller; adding it to made_ passes
  // that reference to TearDown.
  made_.push_back(fresh);
  EXPECT_EQ(Text(fresh), "a-b");
  EXPECT_EQ(SvREFCNT(fresh), 1u);
  SV *empty = Quon_newSVpvf("%s", "");
  made_.push_back(empty);
  EXPECT_EQ(SvCUR(empty), 0u);
  // An empty result must still be a defined string, not an undefined value.
  EXPECT_TRUE(SvPOK(empty));
}

}  // namespace

namespace {

TEST_F(FmtTest, Utf8PiecesUpgradeTheOutput) {
  SV *target = Str("");
  std::string out = Sprintf("a%cb", {Int(256)}, target);
  // Character 256 becomes the two bytes c4 80. The literal is split because "b" is a hex digit and
  // would otherwise be read as part of the \x80 escape.
  EXPECT_EQ(out, "a\xc4\x80" "b");
  EXPECT_TRUE(SvUTF8(target));

  target = Str("");
  EXPECT_EQ(Sprintf("\xe9%c", {Int(0x263a)}, target), "\xc3\xa9\xe2\x98\xba") << "the bytes so far are upgraded";
  EXPECT_TRUE(SvUTF8(target));

  target = Str("x", true);
  // Code 200 fits in a byte, so the target decides its form: c3 88 in a UTF-8 target, the single
  // byte c8 in a byte target, which then stays unflagged.
  EXPECT_EQ(Sprintf("%c", {Int(200)}, target), "x\xc3\x88") << "above 127 in a UTF-8 target";
  target = Str("");
  EXPECT_EQ(Sprintf("%c", {Int(200)}, target), "\xc8");
  EXPECT_FALSE(SvUTF8(target));

  // Three characters of two bytes each: the precision and the width count
  // characters.
  target = Str("");
  // Precision 2 keeps two characters, and width 5 adds three spaces. Counting their four bytes
  // instead would add just one.
  EXPECT_EQ(Sprintf("[%5.2s]", {Str("\xc3\xa9\xc3\xa9\xc3\xa9", true)}, target), "[   \xc3\xa9\xc3\xa9]");
  EXPECT_TRUE(SvUTF8(target));
  EXPECT_EQ(Sprintf("[%-4s]", {Str("\xc3\xa9\xc3\xa9", true)}), "[\xc3\xa9\xc3\xa9  ]");
  EXPECT_EQ(Sprintf("[%.9s]", {Str("\xc3\xa9", true)}), "[\xc3\xa9]");

  // The characters of a UTF-8 vector are code points.
  EXPECT_EQ(Sprintf("%vd", {Str("\x01\x16\xc5\x8d", true)}), "1.22.333");
  EXPECT_EQ(Sprintf("%vd", {Str("\x01\x16\xc5\x8d", false)}), "1.22.197.141");

  // A UTF-8 first argument makes the output UTF-8 from the start, and the
  // target's earlier bytes are upgraded with it.
  target = Str("\xe9");
  EXPECT_EQ(Sprintf("<%s>", {Str("ab", true)}, target), "\xc3\xa9<ab>");
  EXPECT_TRUE(SvUTF8(target));
}

}  // namespace

namespace {

TEST_F(FmtTest, SetWrappersEmptyTheValueFirst) {
  SV *v = Str("old text");
  Quon_sv_setpvf(v, "%s=%ld", "n", 3L);
  EXPECT_EQ(Text(v), "n=3");
  Quon_sv_setpvf_mg(v, "%d", 9);
  EXPECT_EQ(Text(v), "9");
  SV *num = Int(12);
  // The integer flag must go as well, since 12 no longer matches the text "12+1".
  Quon_sv_catpvf(num, "+%d", 1);  // an integer becomes its string first
  EXPECT_EQ(Text(num), "12+1");
  EXPECT_FALSE(SvIOK(num));
  SV *undef = Quon_newSV(0);
  made_.push_back(undef);
  Quon_sv_setpvf(undef, "%s", "x");
  EXPECT_EQ(Text(undef), "x");
}

TEST_F(FmtTest, ArgumentsConvertThroughTheValueConversions) {
  // "2.25" converts to an exact tie at one decimal, which rounds to the even digit and gives 2.2.
  EXPECT_EQ(Sprintf("%d|%x|%.1f|%s", {Str("42"), Str("255"), Str("2.25"), Int(-7)}), "42|ff|2.2|-7");
  EXPECT_EQ(Sprintf("%.2g", {Int(1234)}), "1.2e+03");
  EXPECT_EQ(Sprintf("%s", {Num(0.5)}), "0.5");
  EXPECT_EQ(Sprintf("%s", {}), "");
  SV *count = Quon_newSV(0);
  made_.push_back(count);
  // With a value array "%n" stores into the argument itself and prints nothing. The count is in
  // bytes: a, b and two for the e-acute make 4.
  EXPECT_EQ(Sprintf("ab\xc3\xa9%n!", {count}), "ab\xc3\xa9!");
  EXPECT_TRUE(SvIOK(count));
  EXPECT_EQ(SvIVX(count), 4);
}

TEST_F(FmtTest, ByteTextJoinsAUtf8OutputUpgraded) {
  SV *target = Str("");
  // The literal e-acute after a UTF-8 piece, and a byte argument.
  EXPECT_EQ(Sprintf("%c\xe9%s", {Int(0x100), Str("\xe8")}, target), "\xc4\x80\xc3\xa9\xc3\xa8");
  EXPECT_TRUE(SvUTF8(target));
  target = Str("");
  // The byte e8 takes two bytes in the output but is one character, so width 3 leaves two spaces.
  EXPECT_EQ(Sprintf("%c[%3s]", {Int(0x100), Str("\xe8")}, target), "\xc4\x80[  \xc3\xa8]")
      << "the width counts the character";
  // A UTF-8 join string.
  EXPECT_EQ(Sprintf("%*vd", {Str("\xc3\xa9", true), Str("\x01\x02")}), "1\xc3\xa9" "2");
  // The shortcut of a lone "%s" reconciles the encodings too.
  target = Str("\xe9");
  EXPECT_EQ(Sprintf("%s", {Str("\xc4\x80", true)}, target), "\xc3\xa9\xc4\x80");
  EXPECT_TRUE(SvUTF8(target));
}
}  // namespace

namespace {

TEST_F(FmtTest, InvalidConversionsWarnInSprintfAndPrintf) {
  // The quoted part of the warning ends at the character that made the directive invalid, so the
  // "y" after \x01 is left out. Unprintable bytes appear in octal, e9 as 351. A format ending
  // right after "%" has nothing to quote and says "end of string".
  struct {
    int op;
    const char *pat;
    const char *want_out;
    const char *want_warning;
  } cases[] = {
      {OP_SPRINTF, "%z", "%z", "Invalid conversion in sprintf: \"%z\""},
      {OP_PRTF, "%z", "%z", "Invalid conversion in printf: \"%z\""},
      {OP_SPRINTF, "a%", "a%", "Invalid conversion in sprintf: end of string"},
      {OP_SPRINTF, "%5.3", "%5.3", "Invalid conversion in sprintf: \"%5.3\""},
      {OP_SPRINTF, "%\x01y", "%\x01y", "Invalid conversion in sprintf: \"%\\001\""},
      {OP_SPRINTF, "%-\xe9", "%-\xe9", "Invalid conversion in sprintf: \"%-\\351\""},
  };
  for (const auto &c : cases) {
    std::string out;
    const std::string err = Warnings(c.op, [&] { out = Sprintf(c.pat, {Str("arg")}); });
    EXPECT_EQ(out, c.want_out) << c.pat;
    // Only the start of the message is compared, so text after the quoted directive does not
    // matter.
    EXPECT_EQ(err.rfind(c.want_warning, 0), 0u) << c.pat << " gave: " << err;
  }
  // Other ops and native callers copy the directive without a warning.
  std::string out;
  // Silence is checked from two sides: a value array under an op that is neither sprintf nor
  // printf, then a native call under OP_SPRINTF. Warnings are switched on in both.
  EXPECT_EQ(Warnings(OP_PRINT, [&] { out = Sprintf("%z", {Str("arg")}); }), "");
  EXPECT_EQ(Warnings(OP_SPRINTF, [&] { out = Fmt("%z"); }), "");
  EXPECT_EQ(out, "%z");
}

}  // namespace
