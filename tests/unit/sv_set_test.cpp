// Setting numbers and converting between integers, numbers and strings.
#include <cmath>

#include "sv_testutil.h"

using SvSetTest = SvFixture;

// Holds the public flags (SVf_) and the private ones (SVp_) of each kind of value. Comparing under
// this mask therefore shows up a leftover of an earlier kind as well as a missing flag.
static const U32 OK_BITS = SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVp_IOK | SVp_NOK | SVp_POK;

TEST_F(SvSetTest, SettersChooseTheTypeAndLeaveOneKind) {
  struct Case {
    svtype from;
    bool integer;
    svtype expect;
  } cases[] = {
      {SVt_NULL, true, SVt_IV},   {SVt_NV, true, SVt_PVNV},   {SVt_PV, true, SVt_PVIV},
      {SVt_PVMG, true, SVt_PVMG}, {SVt_NULL, false, SVt_NV},  {SVt_IV, false, SVt_PVNV},
      {SVt_PV, false, SVt_PVNV},  {SVt_PVIV, false, SVt_PVNV}, {SVt_PVLV, false, SVt_PVLV},
  };
  for (const Case &c : cases) {
    SV *sv = Quon_newSV_type(c.from);
    // Types that can hold a string get one first, with the UTF-8 flag. The exact flag comparison
    // below then proves that a numeric setter removes both.
    if (c.from >= SVt_PV) {
      Quon_sv_setpv(sv, "text");
      SvUTF8_on(sv);
    }
    if (c.integer)
      Quon_sv_setiv(sv, -5);
    else
      Quon_sv_setnv(sv, 2.5);
    // A setter raises the type only as far as the new value needs. A PV given an integer becomes
    // PVIV, an IV given a number becomes PVNV, and the larger PVMG and PVLV stay as they are.
    EXPECT_EQ(SvTYPE(sv), c.expect) << c.from;
    EXPECT_EQ(SvFLAGS(sv) & (OK_BITS | SVf_UTF8), c.integer ? (U32)(SVf_IOK | SVp_IOK) : (U32)(SVf_NOK | SVp_NOK));
    if (c.integer)
      EXPECT_EQ(SvIVX(sv), -5);
    else
      EXPECT_EQ(SvNVX(sv), 2.5);
    SvREFCNT_dec(sv);
  }
}

TEST_F(SvSetTest, UnsignedAboveIvMaxIsMarked) {
  SV *sv = Quon_newSV(0);
  // IV_MAX still fits a signed integer, so no mark is needed. UV_MAX does not; without its mark
  // the same bits would read as -1.
  Quon_sv_setuv(sv, (UV)IV_MAX);
  EXPECT_FALSE(SvIsUV(sv));
  Quon_sv_setuv(sv, UV_MAX);
  EXPECT_TRUE(SvIsUV(sv));
  EXPECT_TRUE(SvIOK(sv));
  EXPECT_EQ(SvUVX(sv), UV_MAX);
  EXPECT_EQ(PvOf(sv), "18446744073709551615");
  SvREFCNT_dec(sv);
}

TEST_F(SvSetTest, SettingAContainerOrReadOnlyValueDies) {
  SV *hv = Quon_newSV_type(SVt_PVHV);
  SV *av = Quon_newSV_type(SVt_PVAV);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setiv(hv, 1); }), "Can't coerce HASH to integer"));
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setnv(av, 1.0); }), "Can't coerce ARRAY to number"));
  // With a current op the message says where it happened. The integer setter adds the op's
  // description, "list assignment", and the number setter its short name, "aassign".
  OP op{};
  op.op_type = OP_AASSIGN;
  QN_op = &op;
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setiv(av, 1); }), "Can't coerce ARRAY to integer in list assignment"));
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setnv(hv, 1.0); }), "Can't coerce HASH to number in aassign"));
  QN_op = nullptr;
  SV *ro = Quon_newSViv(3);
  SvREADONLY_on(ro);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setiv(ro, 4); }), "Modification of a read-only value attempted"));
  // The check comes before the store, so the refused call has left the old value in place.
  EXPECT_EQ(SvIVX(ro), 3);
  // While a statement is being compiled, read-only values may change.
  QN_curcop = &QN_compiling;
  Quon_sv_setiv(ro, 4);
  EXPECT_EQ(SvIVX(ro), 4);
  SvREFCNT_dec(ro);  // containers are not freed: their release is built elsewhere
}

TEST_F(SvSetTest, IntegersStringifyExactly) {
  struct Case {
    IV iv;
    const char *text;
  } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {IV_MAX, "9223372036854775807"}, {IV_MIN, "-9223372036854775808"}};
  for (const Case &c : cases) {
    SV *sv = Quon_newSViv(c.iv);
    // IV_MIN is the hard row: its magnitude is one more than IV_MAX, so it cannot be negated as a
    // signed integer before the digits are made.
    EXPECT_EQ(PvOf(sv), c.text);
    // The string becomes public beside the integer, the type PVIV.
    EXPECT_EQ(SvFLAGS(sv) & OK_BITS, (U32)(SVf_IOK | SVp_IOK | SVf_POK | SVp_POK));
    EXPECT_EQ(SvTYPE(sv), SVt_PVIV);
    EXPECT_EQ(SvPVX(sv)[SvCUR(sv)], '\0');
    SvREFCNT_dec(sv);
  }
}

TEST_F(SvSetTest, NumbersStringifyWithFifteenSignificantDigits) {
  struct Case {
    NV nv;
    const char *text;
  } cases[] = {{0.1 + 0.2, "0.3"},   {1e21, "1e+21"},      {3.0, "3"},          {-0.5, "-0.5"},
               {1e15, "1e+15"},      {123456789012345.0, "123456789012345"}, {1.0 / 3, "0.333333333333333"},
               {1e-5, "1e-05"},      {INFINITY, "inf"},    {-INFINITY, "-inf"}, {-0.0, "-0"}};
  for (const Case &c : cases) {
    SV *sv = Quon_newSVnv(c.nv);
    errno = 42;
    // Fifteen digits turn 0.1 + 0.2, stored as 0.30000000000000004, into "0.3". 123456789012345
    // has exactly fifteen and is written out, whereas 1e15 would need sixteen and gets an
    // exponent.
    EXPECT_EQ(PvOf(sv), c.text);
    EXPECT_EQ(errno, 42);  // the conversion leaves errno alone
    EXPECT_EQ(SvTYPE(sv), SVt_PVNV);
    EXPECT_TRUE(SvPOK(sv) && SvNOK(sv));
    SvREFCNT_dec(sv);
  }
  SV *nan = Quon_newSVnv(NAN);
  // Only the letters "nan" are looked for, since C libraries may put a sign in front.
  EXPECT_EQ(PvOf(nan).find("nan") != std::string::npos, true);
  SvREFCNT_dec(nan);
}

TEST_F(SvSetTest, IntegersBecomeExactNumbers) {
  SV *sv = Quon_newSViv(-42);
  EXPECT_EQ(Quon_sv_2nv(sv), -42.0);
  EXPECT_EQ(SvTYPE(sv), SVt_PVNV);
  EXPECT_TRUE(SvNOK(sv));  // exact: public
  SvREFCNT_dec(sv);
  SV *big = Quon_newSVuv(UV_MAX);
  // The nearest double to UV_MAX is 2^64, and the literal rounds to it as well. Reading the bits
  // as signed would give -1 instead.
  EXPECT_EQ(Quon_sv_2nv(big), 18446744073709551615.0);
  SvREFCNT_dec(big);
  // A private-only integer gives a private-only number.
  SV *priv = Quon_newSViv(5);
  // Only the public flag goes; the private one keeps the 5 usable. The number made from it must
  // not claim more certainty than its source, so it is private too.
  SvFLAGS_off(priv, SVf_IOK);
  EXPECT_EQ(Quon_sv_2nv(priv), 5.0);
  EXPECT_EQ(SvFLAGS(priv) & (SVf_NOK | SVp_NOK), (U32)SVp_NOK);
  SvREFCNT_dec(priv);
}

TEST_F(SvSetTest, UndefinedValuesConvertToZeroAndEmpty) {
  SV *sv = Quon_newSV(0);
  EXPECT_EQ(Quon_sv_2iv_flags(sv, 0), 0);
  // The conversion raises the type but sets no value flag, so the value is still undefined
  // afterwards.
  EXPECT_EQ(SvTYPE(sv), SVt_IV);
  EXPECT_FALSE(SvOK(sv));
  EXPECT_EQ(Quon_sv_2nv(sv), 0.0);
  // Starts at a value no result here has, so the 0 below shows that the length was written even
  // for an undefined value.
  STRLEN len = 99;
  EXPECT_STREQ(Quon_sv_2pv_flags(sv, &len, 0), "");
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(Quon_sv_2pv_flags(sv, &len, SV_UNDEF_NULL), nullptr);
  // The length pointer may be null when the caller does not need the length.
  EXPECT_EQ(Quon_sv_2pv_flags(&QN_sv_undef, nullptr, SV_UNDEF_NULL), nullptr);
  EXPECT_STREQ(Quon_sv_2pv_flags(&QN_sv_undef, &len, 0), "");
  EXPECT_EQ(Quon_sv_2iv_flags(&QN_sv_undef, 0), 0);
  EXPECT_FALSE(SvOK(sv));
  SvREFCNT_dec(sv);
}

TEST_F(SvSetTest, TruthOfStringsIntegersAndNumbers) {
  struct Case {
    const char *text;
    bool truth;
  } strings[] = {{"0", false}, {"", false}, {"00", true}, {"0.0", true}, {" ", true}, {"a", true}, {"0 ", true}};
  for (const Case &c : strings) {
    // For the empty string strlen passes 0, which means "measure it" and gives the same empty
    // string.
    SV *sv = Quon_newSVpv(c.text, strlen(c.text));
    EXPECT_EQ((bool)Quon_sv_true(sv), c.truth) << c.text;
    // As strings only "" and "0" are false. "00" and "0.0" are true although their numeric value
    // is zero, so truth must be decided from the text and not from a conversion.
    EXPECT_EQ(Quon_sv_2bool(sv), c.truth) << c.text;
    SvFLAGS_off(sv, SVf_POK);  // a private-only string decides the same way
    EXPECT_EQ(Quon_sv_2bool(sv), c.truth) << c.text;
    SvREFCNT_dec(sv);
  }
  for (NV nv : {0.0, -0.0}) {
    SV *sv = Quon_newSVnv(nv);
    // Negative zero is false as a number, although its text "-0" would be true as a string.
    EXPECT_FALSE(Quon_sv_true(sv));
    SvREFCNT_dec(sv);
  }
  SV *half = Quon_newSVnv(0.5);
  SV *zero = Quon_newSViv(0);
  SV *undef = Quon_newSV(0);
  EXPECT_TRUE(Quon_sv_true(half));
  EXPECT_FALSE(Quon_sv_true(zero));
  EXPECT_FALSE(Quon_sv_true(undef));
  EXPECT_FALSE(Quon_sv_true(nullptr));
  SV *ref = Quon_newRV(undef);
  // A reference is true whatever it points at, here an undefined value.
  EXPECT_TRUE(Quon_sv_true(ref));
  for (SV *sv : {half, zero, ref, undef}) SvREFCNT_dec(sv);
}

TEST_F(SvSetTest, CopyAndDecimalSetters) {
  SV *src = Quon_newSVpvn("\xc3\xa9", 2);
  SvUTF8_on(src);
  SV *dst = Quon_newSViv(1);
  Quon_sv_copypv(dst, src);
  EXPECT_EQ(PvOf(dst), "\xc3\xa9");
  EXPECT_TRUE(SvUTF8(dst));
  EXPECT_FALSE(SvIOK(dst));
  Quon_sv_setpviv(dst, IV_MIN);
  EXPECT_EQ(PvOf(dst), "-9223372036854775808");
  // The decimal setter stores text alone: no integer flag is set, although the source was an
  // integer.
  EXPECT_EQ(SvFLAGS(dst) & OK_BITS, (U32)(SVf_POK | SVp_POK));
  for (SV *sv : {src, dst}) SvREFCNT_dec(sv);
}

TEST_F(SvSetTest, ReferencesNumifyToTheirAddress) {
  SV *target = Quon_newSV(0);
  SV *ref = Quon_newRV_noinc(target);
  EXPECT_EQ(Quon_sv_2uv_flags(ref, 0), PTR2UV(target));
  EXPECT_EQ(Quon_sv_2iv_flags(ref, 0), PTR2IV(target));
  EXPECT_EQ(Quon_sv_2nv(ref), (NV)PTR2UV(target));
  SV *num = Quon_sv_2num(ref);
  // A reference is turned into a new temporary number and stays a reference itself. A value that
  // is no reference comes back as the same pointer, so the caller must not assume it got a copy.
  EXPECT_NE(num, ref);
  EXPECT_TRUE(SvTEMP(num));
  EXPECT_EQ(SvUVX(num), PTR2UV(target));
  SV *plain = Quon_newSViv(3);
  EXPECT_EQ(Quon_sv_2num(plain), plain);
  for (SV *sv : {ref, plain}) SvREFCNT_dec(sv);
}

TEST_F(SvSetTest, LooksLikeNumberOfNonStrings) {
  SV *iv = Quon_newSViv(1);
  SV *undef = Quon_newSV(0);
  EXPECT_TRUE(Quon_looks_like_number(iv));
  EXPECT_FALSE(Quon_looks_like_number(undef));
  for (SV *sv : {iv, undef}) SvREFCNT_dec(sv);
}

// ---- Strings as numbers ----

TEST_F(SvSetTest, IntegerStringsConvertExactly) {
  struct Case {
    const char *text;
    IV iv;
    bool is_uv;
  } cases[] = {{"0", 0, false},
               {"  42  ", 42, false},
               {"-17", -17, false},
               {"9223372036854775807", IV_MAX, false},
               {"-9223372036854775808", IV_MIN, false},
               {"9223372036854775808", (IV)((UV)IV_MAX + 1), true},
               {"18446744073709551615", (IV)UV_MAX, true}};
  for (const Case &c : cases) {
    SV *sv = Quon_newSVpv(c.text, 0);
    // One above IV_MAX, the result has the bits of a negative IV, so the expected value is a cast
    // from UV. SvIsUV tells a reader to take those bits as unsigned.
    EXPECT_EQ(Quon_sv_2iv_flags(sv, SV_GET_MAGIC), c.iv) << c.text;
    EXPECT_TRUE(SvIOK(sv)) << c.text;
    EXPECT_EQ((bool)SvIsUV(sv), c.is_uv) << c.text;
    EXPECT_EQ(SvTYPE(sv), SVt_PVIV);
    // and back: the string is kept as it was
    EXPECT_EQ(PvOf(sv), c.text);
    SvREFCNT_dec(sv);
  }
  SV *sv = newSVpvs("18446744073709551615");
  EXPECT_EQ(Quon_sv_2uv_flags(sv, 0), UV_MAX);
  EXPECT_EQ(Quon_sv_2nv(sv), 18446744073709551615.0);
  SvREFCNT_dec(sv);
}

TEST_F(SvSetTest, BelowIvMinOnlyTheNumberIsExact) {
  SV *sv = newSVpvs("-9223372036854775809");
  // The string is one below IV_MIN, so the integer is clamped and stays private. The public number
  // is what later readers should use.
  EXPECT_EQ(Quon_sv_2iv_flags(sv, 0), IV_MIN);
  EXPECT_EQ(SvNVX(sv), -9223372036854775809.0);
  EXPECT_TRUE(SvNOK(sv));
  EXPECT_FALSE(SvIOK(sv));
  EXPECT_TRUE(SvIOKp(sv));
  EXPECT_FALSE(SvIsUV(sv));
  SvREFCNT_dec(sv);
}

TEST_F(SvSetTest, LargeNumbersSaturateAsUnsigned) {
  SV *sv = Quon_newSVnv(1e20);
  // 1e20 lies above UV_MAX, about 1.8e19, so the integer is clamped and only private. In the same
  // way 2.75 below gives a private 2, while -3.0 converts without loss and is public.
  EXPECT_EQ(Quon_sv_2uv_flags(sv, 0), UV_MAX);
  EXPECT_TRUE(SvIsUV(sv));
  EXPECT_FALSE(SvIOK(sv));
  EXPECT_TRUE(SvIOKp(sv));
  SvREFCNT_dec(sv);
  SV *exact = Quon_newSVnv(-3.0);
  EXPECT_EQ(Quon_sv_2iv_flags(exact, 0), -3);
  EXPECT_TRUE(SvIOK(exact));  // exact: public
  SvREFCNT_dec(exact);
  SV *frac = Quon_newSVnv(2.75);
  EXPECT_EQ(Quon_sv_2iv_flags(frac, 0), 2);
  EXPECT_FALSE(SvIOK(frac));
  SvREFCNT_dec(frac);
}

TEST_F(SvSetTest, FloatStringsKeepTheirNumber) {
  struct Case {
    const char *text;
    NV nv;
    IV iv;
    bool iok;
  } cases[] = {{"1.5", 1.5, 1, false}, {"1e3", 1000.0, 1000, true}, {"-0.25", -0.25, 0, false}, {"1e100", 1e100, -1, false}};
  for (const Case &c : cases) {
    SV *sv = Quon_newSVpv(c.text, 0);
    EXPECT_DOUBLE_EQ(Quon_sv_2nv(sv), c.nv) << c.text;  // the text parser may round 1e100 differently
    EXPECT_TRUE(SvNOK(sv));
    // A second value is used because sv already has its number cached; this way the integer
    // conversion starts from the text.
    SV *again = Quon_newSVpv(c.text, 0);
    const IV iv = Quon_sv_2iv_flags(again, 0);
    // An iv of -1 marks a row whose integer is not compared, here 1e100, which is far out of
    // range. Its flags are still checked.
    if (c.iv != -1) {
      EXPECT_EQ(iv, c.iv) << c.text;
    }
    EXPECT_EQ((bool)SvIOK(again), c.iok) << c.text;
    EXPECT_TRUE(SvNOK(again));
    for (SV *v : {sv, again}) SvREFCNT_dec(v);
  }
}

TEST_F(SvSetTest, InfinityAndNanRoundTrip) {
  for (NV nv : {(NV)INFINITY, -(NV)INFINITY}) {
    SV *sv = Quon_newSVnv(nv);
    SV *text = newSVpvs("");
    Quon_sv_copypv(text, sv);
    // The number goes out as text and is read back, so the words used by the formatter must be
    // ones that the parser knows. NaN needs isnan below because it never equals itself.
    EXPECT_EQ(Quon_sv_2nv(text), nv) << PvOf(text);
    for (SV *v : {sv, text}) SvREFCNT_dec(v);
  }
  SV *nan = Quon_newSVnv(NAN);
  SV *text = newSVpvs("");
  Quon_sv_copypv(text, nan);
  EXPECT_TRUE(std::isnan(Quon_sv_2nv(text))) << PvOf(text);
  for (SV *v : {nan, text}) SvREFCNT_dec(v);
}

TEST_F(SvSetTest, NonNumericStringsWarnOnceAndStayPrivate) {
  QN_dowarn = 1;
  SV *sv = newSVpvs("12abc");
  IV iv = 0;
  const std::string err = StderrOf([&] { iv = Quon_sv_2iv_flags(sv, SV_GET_MAGIC); });
  EXPECT_EQ(iv, 12);
  EXPECT_TRUE(StartsWith(err, "Argument \"12abc\" isn't numeric")) << err;
  // The second search starts one character after the first hit, so finding nothing proves that the
  // warning came once, although both an integer and a number were stored.
  EXPECT_EQ(err.find("isn't numeric", err.find("isn't numeric") + 1), std::string::npos);
  EXPECT_TRUE(SvIOKp(sv) && SvNOKp(sv));
  EXPECT_FALSE(SvIOK(sv) || SvNOK(sv));
  EXPECT_EQ(StderrOf([&] { (void)Quon_sv_2iv_flags(sv, 0); }), "");  // cached now
  SV *hex = newSVpvs("0x1A");
  // Hex digits are not read: the conversion stops at the x, gives 0 and warns.
  EXPECT_TRUE(StartsWith(StderrOf([&] { EXPECT_EQ(Quon_sv_2nv(hex), 0.0); }), "Argument \"0x1A\" isn't numeric"));
  SV *but_true = newSVpvs("0 but true");
  // This one text gives 0 without a warning, while as a string it is true because it is not "0".
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(Quon_sv_2iv_flags(but_true, 0), 0); }), "");
  EXPECT_TRUE(Quon_sv_true(but_true));
  OP op{};
  op.op_type = OP_AASSIGN;
  QN_op = &op;
  SV *other = newSVpvs("x");
  EXPECT_TRUE(StartsWith(StderrOf([&] { (void)Quon_sv_2nv(other); }),
                         "Argument \"x\" isn't numeric in list assignment"));
  QN_dowarn = 0;
  for (SV *v : {sv, hex, but_true, other}) SvREFCNT_dec(v);
}

TEST_F(SvSetTest, NonNumericExcerptEscapesAndCuts) {
  QN_dowarn = 1;
  // Newline, backslash and NUL appear as backslash escapes, and control characters such as tab
  // with a caret. A high byte gets "M-" and its low seven bits: c9 becomes 49, the letter I. Of 70
  // characters 56 are kept, followed by three dots.
  struct Case {
    std::string text, excerpt;
  } cases[] = {
      {std::string("a\nb\tc\\\0", 7), "a\\nb^Ic\\\\\\0"},
      {"\xc9z\x7f", "M-Iz^?"},
      {std::string(70, 'q'), std::string(56, 'q') + "..."},
  };
  for (const Case &c : cases) {
    // The length is passed explicitly, because the first text ends in a NUL that counts as part of
    // it.
    SV *sv = Quon_newSVpvn(c.text.data(), c.text.size());
    const std::string err = StderrOf([&] { (void)Quon_sv_2nv(sv); });
    EXPECT_TRUE(StartsWith(err, "Argument \"" + c.excerpt + "\" isn't numeric")) << err;
    SvREFCNT_dec(sv);
  }
  QN_dowarn = 0;
}

TEST_F(SvSetTest, LooksLikeNumberOfStrings) {
  struct Case {
    const char *text;
    bool numeric;
  } cases[] = {{"12", true}, {" 1.5e3 ", true}, {"abc", false}, {"12abc", false}, {"", false}, {"Inf", true}};
  for (const Case &c : cases) {
    SV *sv = Quon_newSVpv(c.text, strlen(c.text));
    // The whole text has to be numeric apart from spaces around it, so "12abc" fails here although
    // it converts to 12. The result is compared with 0 because it is a set of flags or a count,
    // not a bool.
    EXPECT_EQ(Quon_looks_like_number(sv) != 0, c.numeric) << c.text;
    SvREFCNT_dec(sv);
  }
}
