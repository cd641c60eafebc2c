// Lengths in characters and offset conversions with the per-value cache.
#include <functional>
#include <string>

#include "support.h"

namespace {

// Checks character counts and offset conversions together with the cache that they leave in magic
// on the value. Several tests overwrite a cached number with a wrong one: getting it back proves
// that the cache answered, and in checking mode it must cause a panic. The mode is held in the
// global QN_utf8cache, which is put back to 1 after each test.
class Utf8CacheTest : public InterpTest {
 protected:
  void TearDown() override {
    QN_utf8cache = 1;
    InterpTest::TearDown();
  }

  static SV *Utf8(const std::string &bytes) {
    SV *sv = Quon_newSVpvn(bytes.data(), bytes.size());
    SvUTF8_on(sv);
    return sv;
  }

  // Ten characters of three bytes each.
  static SV *TenWide() {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "\xe2\x82\xac";
    return Utf8(s);
  }

  static const STRLEN *Pairs(SV *sv) {
    MAGIC *mg = Quon_mg_find(sv, QUON_MAGIC_utf8);
    // Four numbers: character and byte offset of the upper pair, then the same for the lower. Null
    // means that no magic is attached yet.
    return mg ? (const STRLEN *)mg->mg_ptr : nullptr;
  }

  static STRLEN U2B(SV *sv, STRLEN u) { return Quon_sv_pos_u2b_flags(sv, u, nullptr, SV_GMAGIC); }

  static std::string Croaked(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    const std::string err = testing::internal::GetCapturedStderr();
    return code ? err : "";
  }
};

TEST_F(Utf8CacheTest, CharacterLengthIsCachedUntilAssignment) {
  SV *sv = Utf8("a\xc3\xa9z");
  // A type this low cannot carry magic, so the magic found below was attached by the count.
  ASSERT_LT(SvTYPE(sv), SVt_PVMG);
  EXPECT_EQ(Quon_sv_len_utf8(sv), 3u);
  MAGIC *mg = Quon_mg_find(sv, QUON_MAGIC_utf8);
  ASSERT_NE(mg, nullptr);
  EXPECT_EQ(mg->mg_len, 3);
  mg->mg_len = 99;  // a second call answers from the cache
  EXPECT_EQ(Quon_sv_len_utf8(sv), 99u);
  Quon_sv_setpvn(sv, "\xc3\xa9", 2);
  SvSETMAGIC(sv);
  // -1 marks the count as unknown, and the next call walks the string again.
  EXPECT_EQ(mg->mg_len, -1);
  EXPECT_EQ(Quon_sv_len_utf8(sv), 1u);
  EXPECT_EQ(Quon_sv_len(sv), 2u);
}

TEST_F(Utf8CacheTest, NoCacheWhenDisabledOrReadOnly) {
  QN_utf8cache = 0;
  SV *sv = TenWide();
  EXPECT_EQ(Quon_sv_len_utf8(sv), 10u);
  EXPECT_EQ(U2B(sv, 4), 12u);
  EXPECT_LT(SvTYPE(sv), SVt_PVMG);
  QN_utf8cache = 1;
  SV *ro = TenWide();
  SvREADONLY_on(ro);
  EXPECT_EQ(Quon_sv_len_utf8(ro), 10u);
  EXPECT_EQ(U2B(ro, 4), 12u);
  EXPECT_LT(SvTYPE(ro), SVt_PVMG);  // no magic was attached
}

TEST_F(Utf8CacheTest, OffsetsAndLengthsConvert) {
  SV *sv = Utf8("a\xc3\xa9\xe2\x82\xac" "b");  // a, 2-byte, 3-byte, b
  STRLEN len = 2;
  EXPECT_EQ(Quon_sv_pos_u2b_flags(sv, 1, &len, SV_GMAGIC), 1u);
  // On entry len counts characters, on return bytes: 2 + 3 = 5.
  EXPECT_EQ(len, 5u);
  len = 3;
  EXPECT_EQ(Quon_sv_pos_u2b_flags(sv, 0, &len, SV_GMAGIC), 0u);
  EXPECT_EQ(len, 6u);

  SV *empty = Utf8("");
  len = 4;
  // An offset past the end is clamped to the end, leaving no length.
  EXPECT_EQ(Quon_sv_pos_u2b_flags(empty, 3, &len, SV_GMAGIC), 0u);
  EXPECT_EQ(len, 0u);

  for (I32 byte : {0, 1, 3, 6, 7}) {
    I32 off = byte;
    Quon_sv_pos_b2u(sv, &off);
    // Indexed by byte offset. Entries 2, 4 and 5 fall inside characters and are fillers that the
    // loop does not use.
    const I32 expect[] = {0, 1, 0, 2, 0, 0, 3, 4};
    EXPECT_EQ(off, expect[byte]) << byte;
  }
  EXPECT_NE(Croaked([&] {
              I32 off = 8;
              Quon_sv_pos_b2u(sv, &off);
            }).find("panic: sv_pos_b2u: bad byte offset"),
            std::string::npos);
}

TEST_F(Utf8CacheTest, RepeatedOffsetsAnswerFromAPair) {
  SV *sv = TenWide();
  EXPECT_EQ(U2B(sv, 6), 18u);
  STRLEN *pairs = (STRLEN *)Pairs(sv);
  ASSERT_NE(pairs, nullptr);
  EXPECT_EQ(pairs[0], 6u);
  EXPECT_EQ(pairs[1], 18u);
  pairs[1] = 17;  // a cached pair is trusted without walking
  EXPECT_EQ(U2B(sv, 6), 17u);
  // The reverse conversion uses the same pair, so the altered byte offset maps back to 6.
  I32 off = 17;
  Quon_sv_pos_b2u(sv, &off);
  EXPECT_EQ(off, 6);
}

TEST_F(Utf8CacheTest, PairsSpreadOverTheString) {
  // The score is the sum of squared gaps in bytes across the 30-byte string. With pairs at 3 and
  // 15 it is 9 + 144 + 225 = 378; with 15 and 24 it is 225 + 81 + 36 = 342, so the new pair goes
  // in.
  const struct {
    STRLEN order[3];
    STRLEN upper_char, upper_byte, lower_char, lower_byte;
  } cases[] = {
      {{5, 1, 8}, 8, 24, 5, 15},  // keeping the upper pair scores 342 < 378
      {{5, 2, 8}, 5, 15, 2, 6},   // 342 against 342: a tie does not replace
  };
  for (const auto &c : cases) {
    SV *sv = TenWide();
    for (STRLEN u : c.order) EXPECT_EQ(U2B(sv, u), 3 * u);
    const STRLEN *p = Pairs(sv);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], c.upper_char);
    EXPECT_EQ(p[1], c.upper_byte);
    EXPECT_EQ(p[2], c.lower_char);
    EXPECT_EQ(p[3], c.lower_byte);
  }
}

TEST_F(Utf8CacheTest, CheckingModeCatchesAFaultyCache) {
  // A negative setting keeps the cache but compares its answers with a real walk.
  QN_utf8cache = -1;
  SV *sv = TenWide();
  EXPECT_EQ(U2B(sv, 4), 12u);
  EXPECT_EQ(U2B(sv, 7), 21u);  // answers checked against a walk agree
  ((STRLEN *)Pairs(sv))[2] = 3;  // corrupt the lower pair
  // The lower pair now claims that character 3 is at byte 12, so an answer worked out from it
  // misses the true offset of character 2, which is 6.
  const std::string err = Croaked([&] { U2B(sv, 2); });
  EXPECT_NE(err.find("panic: sv_pos_u2b_cache cache"), std::string::npos) << err;

  QN_utf8cache = -1;
  SV *counted = TenWide();
  Quon_sv_len_utf8(counted);
  Quon_mg_find(counted, QUON_MAGIC_utf8)->mg_len = 4;
  EXPECT_NE(Croaked([&] { Quon_sv_len_utf8(counted); }).find("panic: sv_len_utf8 cache 4 real 10"),
            std::string::npos);
}

}  // namespace
