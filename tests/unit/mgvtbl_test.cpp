// The magic handlers behind pos, substr, $#array, keys, deferred elements,
// taint marks and %^H.
#include <functional>
#include <string>

#include "support.h"

namespace {

// Exercises set and get handlers on values built by hand rather than by compiled code. Most tests
// attach one kind of magic to a scalar, often a Proxy that refers to a target, then call
// Quon_mg_get or fire set magic and inspect the target. The fixture's cop_ is handed to
// SetUpMainStash as the current statement, so changing its hints changes how handlers count. Tests
// that touch QN_compiling, QN_dirty or other globals outside TearDown's reach restore them
// themselves.
class VtblTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash(&cop_);
  }
  void TearDown() override {
    TearDownMainStash();
    QN_localizing = 0;
    QN_tainted = false;
    InterpTest::TearDown();
  }

  static std::string Str(SV *sv) {
    STRLEN len;
    const char *s = SvPV(sv, len);
    return std::string(s, len);
  }

  static SV *Utf8(const char *bytes) {
    SV *sv = Quon_newSVpvn(bytes, strlen(bytes));
    // Only marks the bytes as UTF-8 and converts nothing, so the caller must pass well-formed
    // sequences without a NUL.
    SvUTF8_on(sv);
    return sv;
  }

  // A PVLV proxy with the given magic on target.
  static SV *Proxy(SV *target, char how, STRLEN off = 0, STRLEN len = 0) {
    SV *lv = Quon_newSV_type(SVt_PVLV);
    // The proxy holds its own reference to the target. Offset and length mean what the handler
    // makes of them: a range for substr, an index for a deferred array element.
    LvTARG(lv) = SvREFCNT_inc(target);
    LvTARGOFF(lv) = off;
    LvTARGLEN(lv) = len;
    LvTYPE(lv) = how;
    Quon_sv_magic(lv, nullptr, how, nullptr, 0);
    return lv;
  }

  static void SetIV(SV *sv, IV i) {
    Quon_sv_setiv(sv, i);
    SvSETMAGIC(sv);
  }

  // Runs statements with $[ = base.
  void SetArrayBase(IV base) {
    cop_.cop_hints |= 0x10;
    SV *key = Quon_newSVpvn("$[", 2);
    SV *value = Quon_newSViv(base);
    // Both the hint bit and the chain entry are set. The new entry is linked in front of the old
    // chain and becomes its head; key and value can be released afterwards.
    cop_.cop_hints_hash = Quon_refcounted_he_new(cop_.cop_hints_hash, key, value);
    SvREFCNT_dec(key);
    SvREFCNT_dec(value);
  }

  // Googletest builds a new fixture object for each test, so hints set here start from zero every
  // time.
  COP cop_{};
};

TEST_F(VtblTest, PosClampsCountsFromTheEndAndIsForgotten) {
  SV *s = Quon_newSVpvn("hello", 5);
  SV *pos = Proxy(s, QUON_MAGIC_pos);
  const struct {
    IV assigned;
    // For the 5 characters of "hello", -1 becomes 5 - 1 = 4, while 1000 is cut to 5 and -1000 to
    // 0.
    IV read;
  } cases[] = {{2, 2}, {-1, 4}, {1000, 5}, {-1000, 0}};
  for (const auto &c : cases) {
    SetIV(pos, c.assigned);
    Quon_mg_get(pos);
    EXPECT_EQ(SvIV(pos), c.read) << c.assigned;
  }
  Quon_sv_setsv_flags(pos, &QN_sv_undef, 0);
  SvSETMAGIC(pos);
  Quon_mg_get(pos);
  EXPECT_FALSE(SvOK(pos));

  SetIV(pos, 3);
  Quon_sv_setpvn(s, "other", 5);
  SvSETMAGIC(s);  // assigning to the string forgets the position
  Quon_mg_get(pos);
  EXPECT_FALSE(SvOK(pos));
}

TEST_F(VtblTest, PosCountsCharactersOfUtf8UnlessBytes) {
  SV *s = Utf8("\xc3\xa9\xc3\xa9x");  // three characters, five bytes
  SV *pos = Proxy(s, QUON_MAGIC_pos);
  SetIV(pos, 2);
  // The position is kept in bytes on the string itself: 2 characters of 2 bytes give 4. Assigning
  // -1 means character 3 - 1 = 2, the same byte.
  EXPECT_EQ(Quon_mg_find(s, QUON_MAGIC_regex_global)->mg_len, 4);
  Quon_mg_get(pos);
  EXPECT_EQ(SvIV(pos), 2);
  SetIV(pos, -1);
  EXPECT_EQ(Quon_mg_find(s, QUON_MAGIC_regex_global)->mg_len, 4);
  // Under this hint the stored byte offset is returned without conversion to characters.
  cop_.cop_hints |= 0x8;
  Quon_mg_get(pos);
  EXPECT_EQ(SvIV(pos), 4);
}

TEST_F(VtblTest, SubstrLvalueReadsAndReplaces) {
  SV *s = Quon_newSVpvn("abcd", 4);
  SV *sub = Proxy(s, QUON_MAGIC_substr, 1, 2);
  Quon_mg_get(sub);
  EXPECT_EQ(Str(sub), "bc");
  Quon_sv_setpvn(sub, "XYZ", 3);
  SvSETMAGIC(sub);
  EXPECT_EQ(Str(s), "aXYZd");
  // The proxy's length grows from 2 to 3, so it goes on covering the whole replacement.
  EXPECT_EQ(LvTARGLEN(sub), 3u);

  SV *u = Utf8("\xc3\xa9\xc3\xa8z");
  SV *usub = Proxy(u, QUON_MAGIC_substr, 1, 1);
  Quon_mg_get(usub);
  EXPECT_EQ(Str(usub), "\xc3\xa8");
  EXPECT_TRUE(SvUTF8(usub));
  Quon_sv_setpvn(usub, "\xff", 1);  // a byte string into a UTF-8 target
  // The get above left the UTF-8 flag on, which would make the lone byte 0xff malformed. With the
  // flag off it is a character of its own and is upgraded to c3 bf on its way into the target.
  SvUTF8_off(usub);
  SvSETMAGIC(usub);
  EXPECT_EQ(Str(u), "\xc3\xa9\xc3\xbfz");
}

TEST_F(VtblTest, ArrayLengthFollowsTheBaseAndOutlivesTheArray) {
  AV *av = Quon_newAV();
  for (int i = 0; i < 3; ++i) Quon_av_push(av, Quon_newSViv(i));
  SV *len = Quon_newSV_type(SVt_PVMG);
  Quon_sv_magic(len, (SV *)av, QUON_MAGIC_arylen, nullptr, 0);
  *Quon_av_arylen_p(av) = len;
  SetArrayBase(1);
  Quon_mg_get(len);
  // The last index is 2 and the base 1, so the length value reads 3; assigning 5 moves the last
  // index to 5 - 1 = 4.
  EXPECT_EQ(SvIV(len), 3);
  SetIV(len, 5);
  EXPECT_EQ(AvFILLp(av), 4);

  SvREFCNT_dec(av);  // the array's '@' record lets go of the value
  Quon_mg_get(len);
  EXPECT_FALSE(SvOK(len));
  // Warnings are switched on because the warning is the visible trace of an assignment that no
  // longer has an array to change.
  QN_dowarn = 1;
  testing::internal::CaptureStderr();
  SetIV(len, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  QN_dowarn = 0;
  EXPECT_EQ(err.rfind("Attempt to set length of freed array", 0), 0u) << err;
}

TEST_F(VtblTest, KeysLvalueCountsAndPresizes) {
  HV *hv = Quon_newHV();
  for (const char *k : {"a", "b", "c"}) Quon_hv_store(hv, k, 1, Quon_newSViv(1), 0);
  SV *keys = Proxy((SV *)hv, QUON_MAGIC_nkeys);
  Quon_mg_get(keys);
  EXPECT_EQ(SvIV(keys), 3);
  SetIV(keys, 100);
  // HvMAX is the highest bucket index, hence the + 1. Assigning to keys makes room and leaves the
  // three entries alone.
  EXPECT_GE(HvMAX(hv) + 1, 100u);
  EXPECT_EQ(HvTOTALKEYS(hv), 3u);
}

TEST_F(VtblTest, DeferredHashElementIsCreatedOnlyByAssignment) {
  HV *hv = Quon_newHV();
  SV *lv = Proxy((SV *)hv, QUON_MAGIC_defelem, 0, 1);
  MAGIC *mg = Quon_mg_find(lv, QUON_MAGIC_defelem);
  mg->mg_obj = Quon_newSVpvn("new", 3);
  // With this flag the magic owns the key object, so the handler can release it once the element
  // exists.
  mg->mg_flags |= MGf_REFCOUNTED;
  Quon_mg_get(lv);
  EXPECT_FALSE(SvOK(lv));
  EXPECT_EQ(Quon_hv_fetch(hv, "new", 3, 0), nullptr);
  Quon_sv_setiv(lv, 42);
  SvSETMAGIC(lv);
  SV **svp = Quon_hv_fetch(hv, "new", 3, 0);
  ASSERT_NE(svp, nullptr);
  EXPECT_EQ(SvIV(*svp), 42);
  EXPECT_EQ(LvTARGLEN(lv), 0u);
  // After the first store the proxy refers to the element itself and no longer to hash and key, so
  // later access needs no lookup.
  EXPECT_EQ(LvTARG(lv), *svp);
  EXPECT_EQ(mg->mg_obj, nullptr);
}

TEST_F(VtblTest, DeferredArrayElementBeyondTheEndIsNotCreated) {
  AV *av = Quon_newAV();
  // With a length of -1 a missing element is given up: the target becomes null and the array stays
  // empty. The second proxy, with length 1, may extend the array up to index 2.
  SV *lv = Proxy((SV *)av, QUON_MAGIC_defelem, 4, (STRLEN)-1);
  Quon_vivify_defelem(lv);
  EXPECT_EQ(LvTARG(lv), nullptr);
  EXPECT_EQ(AvFILLp(av), -1);

  SV *lv2 = Proxy((SV *)av, QUON_MAGIC_defelem, 2, 1);
  Quon_sv_setiv(lv2, 7);
  SvSETMAGIC(lv2);
  ASSERT_EQ(AvFILLp(av), 2);
  EXPECT_EQ(SvIV(AvARRAY(av)[2]), 7);
}

TEST_F(VtblTest, TaintMarkFollowsTheAssignment) {
  SV *sv = Quon_newSVpvn("x", 1);
  Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  MAGIC *mg = Quon_mg_find(sv, QUON_MAGIC_taint);
  QN_tainted = false;
  Quon_mg_set(sv);
  EXPECT_EQ(mg->mg_len & 1, 0);
  QN_tainted = true;
  Quon_mg_set(sv);
  EXPECT_EQ(mg->mg_len & 1, 1);
  // Cleared so that the flag can only come back through the get handler, which stays quiet while
  // QN_localizing is set.
  QN_tainted = false;
  QN_localizing = 1;
  Quon_mg_get(sv);
  EXPECT_FALSE(QN_tainted);
  QN_localizing = 0;
  Quon_mg_get(sv);
  EXPECT_TRUE(QN_tainted);
}

TEST_F(VtblTest, HintsHashEntersAndLeavesTheChain) {
  // This fixture does not save QN_compiling, so the test does.
  COP saved = QN_compiling;
  memset(&QN_compiling, 0, sizeof QN_compiling);
  HV *hints = GvHVn(Quon_gv_fetchpv("\x08", GVFETCH_ADD, SVt_PV));
  auto fetch = [](const char *key) {
    return Quon_refcounted_he_fetch(QN_compiling.cop_hints_hash, nullptr, key, strlen(key), 0, 0);
  };
  SV **svp = Quon_hv_store(hints, "k", 1, Quon_newSVpvn("v", 1), 0);
  // Storing into the hash does not by itself reach the chain; the element's set magic adds the
  // entry. Delete and clear below need no such extra step.
  SvSETMAGIC(*svp);
  EXPECT_EQ(Str(fetch("k")), "v");
  EXPECT_TRUE(QN_hints & 0x20000);

  Quon_hv_delete(hints, "k", 1, 0);
  EXPECT_EQ(fetch("k"), &QN_sv_placeholder);

  svp = Quon_hv_store(hints, "j", 1, Quon_newSVpvn("w", 1), 0);
  SvSETMAGIC(*svp);
  Quon_hv_clear(hints);
  // Clearing drops the whole chain at once and does not record a deletion for each key.
  EXPECT_EQ(QN_compiling.cop_hints_hash, nullptr);
  QN_compiling = saved;
  QN_hints = 0;
}

TEST_F(VtblTest, IsaElementsWaitForTheListAssignment) {
  // Neither case reaches the class data: a list assignment recomputes it
  // once at its end, and global destruction not at all.
  GV *isa = Quon_gv_fetchpv("Kid::ISA", GVFETCH_ADD, SVt_PVAV);
  AV *av = GvAVn(isa);
  SV *elem = Quon_newSVpvn("Base", 4);
  Quon_sv_magic(elem, (SV *)av, QUON_MAGIC_isaelem, nullptr, 0);
  QN_delaymagic = 0x100 | 0x4;
  EXPECT_EQ(Quon_mg_set(elem), 0);
  QN_delaymagic = 0;
  QN_dirty = 1;
  EXPECT_EQ(Quon_mg_set(elem), 0);
  EXPECT_EQ(Quon_magic_clearisa((SV *)av, Quon_mg_find((SV *)av, QUON_MAGIC_isa)), 0);
  // Reset before TearDown, which would otherwise run as if the interpreter were being destroyed.
  QN_dirty = 0;
}

TEST_F(VtblTest, UserCallbacksGetTheirIndex) {
  // Static because a lambda can only convert to a plain function pointer when it captures nothing.
  static IV seen_index;
  static int calls;
  struct ufuncs uf = {[](IV index, SV *) -> I32 { return seen_index = index, ++calls, 0; },
                      [](IV index, SV *) -> I32 { return seen_index = index + 100, ++calls, 0; }, 7};
  SV *sv = Quon_newSV(0);
  Quon_sv_magic(sv, nullptr, QUON_MAGIC_uvar, (const char *)&uf, sizeof uf);
  Quon_mg_get(sv);
  EXPECT_EQ(seen_index, 7);
  Quon_mg_set(sv);
  // The set callback adds 100 to the index, 7 + 100 = 107, which shows that it ran and not the get
  // callback.
  EXPECT_EQ(seen_index, 107);
  EXPECT_EQ(calls, 2);
}

}  // namespace
