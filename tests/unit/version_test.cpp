// Version objects: grammars, parsing, renderings and comparison.
#include <string>
#include <vector>

#include "support.h"

namespace {

// Fixture whose helpers read a version object from the inside: a reference to a blessed hash, with
// the numeric parts in an array under "version", the source text under "original", and "qv" or
// "alpha" present as marks.
class VersionTest : public InterpTest {
 protected:
  // Blessing needs a symbol table to create the "version" stash in.
  void SetUp() override {
    InterpTest::SetUp();
    saved_defstash_ = QN_defstash;
    if (!QN_defstash) QN_defstash = Quon_newHV();
  }
  void TearDown() override {
    // Puts back the earlier pointer, null if there was none, before the base fixture takes its
    // turn.
    QN_defstash = saved_defstash_;
    InterpTest::TearDown();
  }
  HV *saved_defstash_ = nullptr;
  // The value is mortal, so callers don't free it. Passing false leaves it to the text whether the
  // version is dotted or decimal.
  static SV *Parse(const char *text) {
    SV *rv = Quon_sv_2mortal(Quon_newSV(0));
    Quon_scan_version(text, rv, false);
    return rv;
  }
  static HV *Hash(SV *rv) { return (HV *)SvRV(rv); }
  static std::vector<IV> Parts(SV *rv) {
    // The fetch result is dereferenced unchecked, so rv must already hold a parsed version. The
    // entry is itself a reference to the array, hence the second SvRV.
    AV *av = (AV *)SvRV(*Quon_hv_fetch(Hash(rv), "version", 7, 0));
    std::vector<IV> out;
    // AvFILLp is the highest index, not a count, and -1 for an empty array, so the loop runs up to
    // and including it.
    for (SSize_t i = 0; i <= AvFILLp(av); ++i) out.push_back(SvIV(*Quon_av_fetch(av, i, 0)));
    return out;
  }
  static std::string Text(SV *sv) {
    STRLEN len;
    const char *pv = SvPV(sv, len);
    return std::string(pv, len);
  }
  static std::string Original(SV *rv) { return Text(*Quon_hv_fetch(Hash(rv), "original", 8, 0)); }
  static bool Has(SV *rv, const char *key) { return Quon_hv_exists(Hash(rv), key, (I32)strlen(key)); }
  static std::string Strict(const char *text) {
    // Stays null when the text is accepted, which the helper returns as an empty string.
    const char *err = nullptr;
    bool qv = false;
    Quon_prescan_version(text, true, &err, &qv, nullptr, nullptr, nullptr);
    return err ? err : "";
  }
};

TEST_F(VersionTest, LaxParsing) {
  struct Case {
    const char *text;
    std::vector<IV> parts;
    const char *original;
    bool qv, alpha;
  };
  // Decimal fractions are cut into groups of three digits, the last padded on the right: "1.02_03"
  // has digits 0203, giving 020 and 300. Dotted parts are taken as they are and filled up to
  // three, so "v1.2" becomes 1, 2, 0. Leading blanks don't reach the original, and "undef" reads
  // as "0".
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}, "1.2.3", true, false},   {"v1.2", {1, 2, 0}, "v1.2", true, false},
      {"1.5", {1, 500}, "1.5", false, false},        {"1.02_03", {1, 20, 300}, "1.02_03", false, true},
      {"  1.002003", {1, 2, 3}, "1.002003", false, false}, {"5", {5}, "5", false, false},
      {"undef", {0}, "0", false, false},             {"1.10", {1, 100}, "1.10", false, false},
  };
  for (const auto &c : cases) {
    SV *v = Parse(c.text);
    EXPECT_EQ(Parts(v), c.parts) << c.text;
    EXPECT_EQ(Original(v), c.original) << c.text;
    EXPECT_EQ(Has(v, "qv"), c.qv) << c.text;
    EXPECT_EQ(Has(v, "alpha"), c.alpha) << c.text;
    EXPECT_TRUE(SvOBJECT(SvRV(v)));
    EXPECT_TRUE(Quon_vverify(v));
  }
}

TEST_F(VersionTest, GrammarErrors) {
  // Each text breaks one strict rule; "1.2.3" and "v1.2" are accepted by the lax parser above. The
  // second string is just the reason, which the loop wraps in the full message.
  const std::pair<const char *, const char *> strict[] = {
      {"1.2.3", "dotted-decimal versions must begin with 'v'"},
      {"v1.2", "dotted-decimal versions require at least three parts"},
      {"01.2", "no leading zeros"},
      {".5", "0 before decimal required"},
      {"1.2_3", "no underscores"},
      {"v1.2345.6", "maximum 3 digits between decimals"},
      {"1.", "fractional part required"},
      {"", "version required"},
      {"abc", "non-numeric data"},
  };
  for (const auto &c : strict)
    EXPECT_EQ(Strict(c.first), std::string("Invalid version format (") + c.second + ")") << c.first;
  EXPECT_EQ(Strict("v1.2.3"), "");
  EXPECT_EQ(Strict("1.23"), "");

  testing::internal::CaptureStderr();
  SV *rv = Quon_sv_2mortal(Quon_newSV(0));
  // Lax parsing has limits too: an underscore without a decimal point is fatal.
  EXPECT_NE(RunCatching([&] { Quon_scan_version("1_2", rv, false); }), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Invalid version format (alpha without decimal)", 0), 0u) << err;
}

TEST_F(VersionTest, Renderings) {
  struct Case {
    const char *text, *numify, *normal;
  };
  // numify prints every part after the first with three digits, so 1, 2, 0 becomes "1.002000", and
  // a lone 5 still gets ".000". normal fills up to three parts, turning "1.5" into "v1.500.0".
  // Both keep the underscore of an alpha version before its last part.
  const Case cases[] = {
      {"v1.2.3", "1.002003", "v1.2.3"}, {"1.5", "1.500", "v1.500.0"},  {"5", "5.000", "v5.0.0"},
      {"1.002_003", "1.002_003", "v1.2_3"}, {"v1.2", "1.002000", "v1.2.0"},
  };
  for (const auto &c : cases) {
    SV *v = Parse(c.text);
    EXPECT_EQ(Text(Quon_sv_2mortal(Quon_vnumify(v))), c.numify) << c.text;
    EXPECT_EQ(Text(Quon_sv_2mortal(Quon_vnormal(v))), c.normal) << c.text;
    EXPECT_EQ(Text(Quon_sv_2mortal(Quon_vstringify(v))), c.text) << c.text;
  }
  testing::internal::CaptureStderr();
  // A plain integer is not a version object, so rendering it must die rather than convert it.
  EXPECT_NE(RunCatching([&] { Quon_vnumify(Quon_sv_2mortal(Quon_newSViv(1))); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Invalid version object", 0), 0u);
}

TEST_F(VersionTest, Comparison) {
  struct Case {
    const char *left, *right;
    int want;
  };
  // Parts compare as numbers, so 2 is below 10 in the third case. Extra trailing parts count only
  // if nonzero. "1.002_003" and "1.002003" have equal parts, and there the alpha one sorts lower.
  const Case cases[] = {
      {"v1.2.3", "v1.2.3.0", 0}, {"1.002_003", "1.002003", -1}, {"v1.2.4", "v1.10.0", -1},
      {"v1.2", "v1.2.0", 0},     {"v1.2.3.1", "v1.2.3", 1},     {"2", "1.999", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Quon_vcmp(Parse(c.left), Parse(c.right)), c.want) << c.left << " " << c.right;
    // Swapping the operands must flip the sign, and equal stays 0.
    EXPECT_EQ(Quon_vcmp(Parse(c.right), Parse(c.left)), -c.want) << c.right << " " << c.left;
  }
}

TEST_F(VersionTest, ConversionOfValues) {
  // A number carries no trailing zero: 1.10 is stored as 1.1, yet padding still gives 100 as its
  // second part.
  SV *nv = Quon_sv_2mortal(Quon_newSVnv(1.10));
  Quon_upg_version(nv, false);
  EXPECT_EQ(Original(nv), "1.1");
  EXPECT_EQ(Parts(nv), (std::vector<IV>{1, 100}));

  SV *both = Quon_sv_2mortal(Quon_newSVpvn("1.0", 3));
  Quon_sv_setnv(both, 1.0);
  Quon_sv_setpvn(both, "1.0", 3);
  // Turns the number flag back on after the string was set, so the value is valid as both. The
  // string must win: "1.0" gives 1, 0, while the bare number 1.0 below gives a single 1.
  SvNOK_on(both);
  Quon_upg_version(both, false);
  EXPECT_EQ(Original(both), "1.0");
  EXPECT_EQ(Parts(both), (std::vector<IV>{1, 0}));

  SV *one = Quon_sv_2mortal(Quon_newSVnv(1.0));
  Quon_upg_version(one, false);
  EXPECT_EQ(Parts(one), (std::vector<IV>{1}));

  SV *copy = Quon_sv_2mortal(Quon_new_version(Quon_sv_2mortal(Quon_newSVpvn("1.2", 3))));
  EXPECT_EQ(Parts(copy), (std::vector<IV>{1, 200}));
  SV *dotted = Quon_sv_2mortal(Quon_newSVpvn("1.2", 3));
  // True forces the dotted reading, so "1.2" becomes 1, 2, 0 instead of 1, 200, and its text gains
  // a leading v.
  Quon_upg_version(dotted, true);
  EXPECT_EQ(Parts(dotted), (std::vector<IV>{1, 2, 0}));
  EXPECT_EQ(Text(Quon_sv_2mortal(Quon_vstringify(dotted))), "v1.2");
}

TEST_F(VersionTest, PartsAreSixtyFourBitAndOverflowIsInfinite) {
  EXPECT_EQ(Parts(Parse("99999999999")), (std::vector<IV>{99999999999}));
  EXPECT_EQ(Parts(Parse("v1.9223372036854775807")), (std::vector<IV>{1, IV_MAX, 0}));
  EXPECT_EQ(Text(Quon_sv_2mortal(Quon_vnumify(Parse("9223372036854775807.5")))), "9223372036854775807.500");
  // These differ only beyond 32 bits: cut to that width, 4294967296 would be 0 and compare as
  // smaller.
  EXPECT_EQ(Quon_vcmp(Parse("v1.4294967296"), Parse("v1.4294967295")), 1);

  // A part one past the largest warns, becomes the largest and ends the
  // reading; the object is infinite.
  struct Case {
    const char *text;
    std::vector<IV> parts;
    const char *rest;
  };
  // The first number is IV_MAX plus one. The third is 2 to the 64th plus one, which would wrap
  // round to 1 if overflow went unnoticed; its ".4" is left unread.
  const Case cases[] = {
      {"9223372036854775808", {IV_MAX}, ""},
      {"v1.2.99999999999999999999", {1, 2, IV_MAX}, ""},
      {"1.2.18446744073709551617.4", {1, 2, IV_MAX}, ".4"},
  };
  const U8 saved_dowarn = QN_dowarn;
  // The overflow message is a warning, so warnings must be on for it to appear; the zero from
  // RunCatching shows that parsing still completes.
  QN_dowarn = 1;
  for (const Case &c : cases) {
    SV *rv = Quon_sv_2mortal(Quon_newSV(0));
    testing::internal::CaptureStderr();
    const char *rest = nullptr;
    EXPECT_EQ(RunCatching([&] { rest = Quon_scan_version(c.text, rv, false); }), 0) << c.text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Integer overflow in version", 0), 0u) << c.text << ": " << err;
    // Stops here if no object was made, because the helpers below follow the reference without
    // checking.
    ASSERT_TRUE(SvROK(rv)) << c.text;
    EXPECT_EQ(Parts(rv), c.parts) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
    EXPECT_EQ(Original(rv), "v.Inf") << c.text;
    EXPECT_TRUE(Has(rv, "vinf")) << c.text;
    EXPECT_EQ(Text(Quon_sv_2mortal(Quon_vstringify(rv))), "v.Inf") << c.text;
  }
  QN_dowarn = saved_dowarn;
}

}  // namespace
