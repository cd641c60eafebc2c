// Hash tables, iteration, whole-hash operations and the shared key table.
#include <map>
#include <set>
#include <vector>

#include "support.h"

namespace {

// Built by appending: GCC 12 warns falsely about "k" + std::to_string(i).
std::string Key(int i) {
  std::string key("k");
  key += std::to_string(i);
  return key;
}

class HvTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    saved_seed_ = QN_hash_seed;
    saved_rehash_seed_ = QN_rehash_seed;
    QN_hash_seed = 0;
    QN_rehash_seed = 0x5eed1234;
  }
  void TearDown() override {
    QN_hash_seed = saved_seed_;
    QN_rehash_seed = saved_rehash_seed_;
    InterpTest::TearDown();
  }

  static SV *NewIV(IV value) {
    SV *sv = Quon_newSV(0);
    Quon_sv_upgrade(sv, SVt_IV);
    SvIV_set(sv, value);
    SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
    return sv;
  }
  static void Store(HV *hv, const std::string &key, SV *val) {
    Quon_hv_store(hv, key.data(), (I32)key.size(), val, 0);
  }
  // A store that asks for a record from the shared key table.
  static void StoreShared(HV *hv, const std::string &key, SV *val) {
    Quon_hv_common(hv, nullptr, key.data(), key.size(), HEKf_SHARE, HVACT_STORE, val, 0);
  }
  static SV *Fetch(HV *hv, const std::string &key) {
    SV **svp = Quon_hv_fetch(hv, key.data(), (I32)key.size(), 0);
    return svp ? *svp : nullptr;
  }
  static IV FetchIV(HV *hv, const std::string &key) {
    SV *sv = Fetch(hv, key);
    return sv ? SvIVX(sv) : -1;
  }
  static bool Exists(HV *hv, const std::string &key) {
    return Quon_hv_exists(hv, key.data(), (I32)key.size());
  }
  static void DeleteDiscard(HV *hv, const std::string &key) {
    Quon_hv_delete(hv, key.data(), (I32)key.size(), G_DISCARD);
  }
  static U32 BucketOf(const std::string &key, STRLEN max) {
    return Quon_hash_oaat(QN_hash_seed, key.data(), key.size()) & (U32)max;
  }
  // Keys "k0", "k1", ... grouped by their bucket under the mask.
  static std::map<U32, std::vector<std::string>> KeysByBucket(STRLEN mask, int count) {
    std::map<U32, std::vector<std::string>> groups;
    for (int i = 0; i < count; ++i) {
      std::string key = Key(i);
      groups[BucketOf(key, mask)].push_back(key);
    }
    return groups;
  }
  // Sixteen keys that share their bucket even after one doubling from 256.
  static std::vector<std::string> SixteenInOneBucket() {
    for (auto &g : KeysByBucket(511, 20000))
      if (g.second.size() >= 16) return {g.second.begin(), g.second.begin() + 16};
    return {};
  }
  static std::vector<std::string> Iterate(HV *hv, I32 flags = 0) {
    std::vector<std::string> keys;
    Quon_hv_iterinit(hv);
    while (HE *he = Quon_hv_iternext_flags(hv, flags)) keys.emplace_back(HeKEY(he), (size_t)HeKLEN(he));
    return keys;
  }
  // Makes a hash restricted, with the placeholder-count record attached.
  static void Restrict(HV *hv) {
    Quon_sv_magicext((SV *)hv, nullptr, '%', nullptr, nullptr, 0);
    SvREADONLY_on(hv);
  }
  static void Release(HV *hv) {
    SvREADONLY_off(hv);
    SvREFCNT_dec(hv);
  }

  U32 saved_seed_ = 0;
  U32 saved_rehash_seed_ = 0;
};

TEST_F(HvTest, HashFunctionIsOneAtATimeFromTheSeed) {
  // Worked by hand: "a" from seed 0.
  U32 h = 0;
  h += 'a';
  h += h << 10;
  h ^= h >> 6;
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  EXPECT_EQ(Quon_hash_oaat(0, "a", 1), h);
  // An empty key is the seed put through the final steps.
  U32 e = 7;
  e += e << 3;
  e ^= e >> 11;
  e += e << 15;
  EXPECT_EQ(Quon_hash_oaat(7, "", 0), e);
}

TEST_F(HvTest, StoreFetchReplaceAndExists) {
  HV *hv = Quon_newHV();
  EXPECT_EQ(HvARRAY(hv), nullptr);
  EXPECT_EQ(Fetch(hv, "a"), nullptr);  // no bucket array: nothing allocated
  EXPECT_EQ(HvARRAY(hv), nullptr);
  Store(hv, "a", NewIV(1));
  Store(hv, "b", NewIV(2));
  EXPECT_NE(HvARRAY(hv), nullptr);
  EXPECT_EQ(HvMAX(hv), 7u);
  EXPECT_EQ(FetchIV(hv, "a"), 1);
  EXPECT_EQ(FetchIV(hv, "b"), 2);
  SV *old = Fetch(hv, "a");
  SvREFCNT_inc(old);
  Store(hv, "a", NewIV(3));  // a store releases the old value
  EXPECT_EQ(SvREFCNT(old), 1u);
  SvREFCNT_dec(old);
  EXPECT_EQ(FetchIV(hv, "a"), 3);
  EXPECT_EQ(HvKEYS_RAW(hv), 2);
  EXPECT_TRUE(Exists(hv, "b"));
  EXPECT_FALSE(Exists(hv, "c"));

  SV **slot = Quon_hv_fetch(hv, "c", 1, 1);  // lvalue fetch creates
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(SvOK(*slot));
  EXPECT_TRUE(Exists(hv, "c"));
  EXPECT_EQ(Quon_hv_fetch(hv, "c", 1, 1), slot);

  DeleteDiscard(hv, "b");
  EXPECT_FALSE(Exists(hv, "b"));
  EXPECT_EQ(HvKEYS_RAW(hv), 2);
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, NullAndEmptyHashesAnswerNothing) {
  EXPECT_EQ(Quon_hv_common(nullptr, nullptr, "a", 1, 0, HVACT_STORE, &QN_sv_yes, 0), nullptr);
  EXPECT_EQ(Quon_hv_delete(nullptr, "a", 1, G_DISCARD), nullptr);
  HV *hv = Quon_newHV();
  EXPECT_EQ(Quon_hv_delete(hv, "a", 1, 0), nullptr);
  EXPECT_FALSE(Exists(hv, "a"));
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, SplittingFollowsKeysAndChainLength) {
  auto groups = KeysByBucket(7, 400);
  std::vector<std::string> spread;  // one key per bucket
  for (auto &g : groups) spread.push_back(g.second[0]);
  ASSERT_EQ(spread.size(), 8u);

  // Eight keys in eight buckets never split.
  HV *hv = Quon_newHV();
  for (auto &k : spread) Store(hv, k, &QN_sv_yes);
  EXPECT_EQ(HvMAX(hv), 7u);
  EXPECT_EQ(HvFILL(hv), 8u);
  // The ninth lands in a used bucket with KEYS above MAX: doubled.
  Store(hv, groups.begin()->second[1], &QN_sv_yes);
  EXPECT_EQ(HvMAX(hv), 15u);
  for (auto &k : spread) EXPECT_TRUE(Exists(hv, k)) << k;
  SvREFCNT_dec(hv);

  // An insert into an empty bucket never splits, even past MAX.
  hv = Quon_newHV();
  auto it = groups.begin();
  Store(hv, it->second[0], &QN_sv_yes);
  Store(hv, it->second[1], &QN_sv_yes);
  for (++it; it != groups.end(); ++it) Store(hv, it->second[0], &QN_sv_yes);
  EXPECT_EQ(HvKEYS_RAW(hv), 9);
  EXPECT_EQ(HvMAX(hv), 7u);
  EXPECT_EQ(HvFILL(hv), 8u);
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, LongChainSplitsThenRehashesKeepingEveryKey) {
  // Sixteen keys that share their bucket even after one doubling.
  HV *hv = Quon_newHV();
  Quon_hv_ksplit(hv, 256);
  ASSERT_EQ(HvMAX(hv), 255u);
  const std::vector<std::string> chain = SixteenInOneBucket();
  ASSERT_EQ(chain.size(), 16u);
  for (int i = 0; i < 15; ++i) Store(hv, chain[i], NewIV(i));
  EXPECT_EQ(HvMAX(hv), 255u);  // a chain of 15 is tolerated
  EXPECT_FALSE(HvREHASH(hv));
  Store(hv, chain[15], NewIV(15));
  EXPECT_EQ(HvMAX(hv), 511u);  // the 16th splits although KEYS is far below MAX
  EXPECT_TRUE(HvREHASH(hv));   // and the chain survived the split
  EXPECT_FALSE(HvSHAREKEYS(hv));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(FetchIV(hv, chain[i]), i) << chain[i];
  HE *he = (HE *)Quon_hv_common(hv, nullptr, chain[0].data(), chain[0].size(), 0, 0, nullptr, 0);
  ASSERT_NE(he, nullptr);
  EXPECT_TRUE(HEK_FLAGS(HeKEY_hek(he)) & HEKf_REHASH);
  EXPECT_EQ(HeHASH(he), Quon_hash_oaat(QN_rehash_seed, chain[0].data(), chain[0].size()));
  // Later stores, deletions and a precomputed (standard) hash all agree.
  Store(hv, "late", NewIV(99));
  EXPECT_EQ(FetchIV(hv, "late"), 99);
  EXPECT_EQ(Quon_hv_store(hv, "late", 4, NewIV(98), Quon_hash_oaat(0, "late", 4)) != nullptr, true);
  EXPECT_EQ(FetchIV(hv, "late"), 98);
  EXPECT_EQ(HvKEYS_RAW(hv), 17);
  DeleteDiscard(hv, chain[3]);
  EXPECT_FALSE(Exists(hv, chain[3]));
  EXPECT_EQ(Iterate(hv).size(), 16u);

  // The copy is on the standard seed and announces key sharing again;
  // every key is found.
  HV *copy_src = Quon_newHV();
  Quon_hv_ksplit(copy_src, 256);
  for (auto &k : chain) Store(copy_src, k, &QN_sv_yes);
  Store(copy_src, "other", &QN_sv_no);
  ASSERT_TRUE(HvREHASH(copy_src));
  HV *copy = Quon_newHVhv(copy_src);
  EXPECT_FALSE(HvREHASH(copy));
  EXPECT_TRUE(HvSHAREKEYS(copy));
  EXPECT_EQ(HvKEYS_RAW(copy), 17);
  for (auto &k : chain) EXPECT_EQ(Fetch(copy, k), &QN_sv_yes) << k;
  EXPECT_EQ(Fetch(copy, "other"), &QN_sv_no);
  SvREFCNT_dec(copy);
  SvREFCNT_dec(copy_src);
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, DeleteHandsBackAMortalAndCopiesAreIndependent) {
  HV *hv = Quon_newHV();
  SV *val = NewIV(5);
  Store(hv, "a", val);
  const SSize_t floor = QN_tmps_ix;
  SV *gone = Quon_hv_delete(hv, "a", 1, 0);
  EXPECT_EQ(gone, val);
  EXPECT_EQ(QN_tmps_ix, floor + 1);  // mortal: released with the temporaries
  EXPECT_FALSE(Exists(hv, "a"));
  Quon_free_tmps();

  Store(hv, "b", NewIV(6));
  HV *copy = Quon_newHVhv(hv);
  SV *orig = Fetch(hv, "b");
  SV *dup = Fetch(copy, "b");
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup, orig);
  EXPECT_EQ(SvIV(dup), 6);
  SvIV_set(orig, 7);
  EXPECT_EQ(SvIV(dup), 6);
  SvREFCNT_dec(copy);
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, ScalarValueCountsUsedBuckets) {
  HV *hv = Quon_newHV();
  SV *none = Quon_hv_scalar(hv);
  EXPECT_TRUE(SvIOK(none));
  EXPECT_EQ(SvIVX(none), 0);
  std::set<U32> used;
  for (int i = 0; used.size() < 3; ++i) {
    const std::string key = Key(i);
    if (used.insert(BucketOf(key, 7)).second) Store(hv, key, &QN_sv_yes);
  }
  SV *text = Quon_hv_scalar(hv);
  ASSERT_TRUE(SvPOK(text));
  EXPECT_EQ(std::string(SvPVX(text), SvCUR(text)), "3/8");
  Quon_free_tmps();
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, CopySharesImmortalsAndKeepsChainOrder) {
  HV *hv = Quon_newHV();
  Store(hv, "u", &QN_sv_undef);
  Store(hv, "y", &QN_sv_yes);
  Store(hv, "n", &QN_sv_no);
  HV *copy = Quon_newHVhv(hv);
  EXPECT_EQ(Fetch(copy, "u"), &QN_sv_undef);
  EXPECT_EQ(Fetch(copy, "y"), &QN_sv_yes);
  EXPECT_EQ(Fetch(copy, "n"), &QN_sv_no);
  EXPECT_EQ(HvMAX(copy), HvMAX(hv));
  EXPECT_EQ(HvFILL(copy), HvFILL(hv));
  EXPECT_EQ(Iterate(copy), Iterate(hv));
  SvREFCNT_dec(copy);
  SvREFCNT_dec(hv);

  HV *empty = Quon_newHVhv(nullptr);
  EXPECT_EQ(HvKEYS_RAW(empty), 0);
  SvREFCNT_dec(empty);
}

TEST_F(HvTest, Utf8KeysMeetTheirByteForms) {
  HV *hv = Quon_newHV();
  Store(hv, "\xe9", NewIV(1));  // e-acute as one byte
  SV **svp = Quon_hv_fetch(hv, "\xc3\xa9", -2, 0);  // and as UTF-8
  ASSERT_NE(svp, nullptr);
  EXPECT_EQ(SvIVX(*svp), 1);
  // A character above 0xFF stays UTF-8 and differs from the same bytes.
  Quon_hv_store(hv, "\xc4\x80", -2, NewIV(2), 0);
  Store(hv, "\xc4\x80", NewIV(3));
  EXPECT_EQ(HvKEYS_RAW(hv), 3);
  EXPECT_EQ(SvIVX(*Quon_hv_fetch(hv, "\xc4\x80", -2, 0)), 2);
  EXPECT_EQ(FetchIV(hv, "\xc4\x80"), 3);
  EXPECT_TRUE(HvHASKFLAGS(hv));

  // Storing the byte key as UTF-8 marks it WASUTF8 in place of the old record.
  Quon_hv_store(hv, "\xc3\xa9", -2, NewIV(4), 0);
  HE *he = (HE *)Quon_hv_common(hv, nullptr, "\xe9", 1, 0, 0, nullptr, 0);
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(HeKFLAGS(he) & (HEKf_UTF8 | HEKf_WASUTF8), HEKf_WASUTF8);
  EXPECT_EQ(SvIVX(HeVAL(he)), 4);
  EXPECT_EQ(HvKEYS_RAW(hv), 3);

  Quon_hv_delete(hv, "\xc3\xa9", -2, G_DISCARD);
  EXPECT_FALSE(Exists(hv, "\xe9"));
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, RestrictedHashKeepsItsKeysAsPlaceholders) {
  HV *hv = Quon_newHV();
  Store(hv, "a", NewIV(1));
  Store(hv, "b", NewIV(2));
  Restrict(hv);

  testing::internal::CaptureStderr();
  int code = RunCatching([&] { Fetch(hv, "zz"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Attempt to access disallowed key"), std::string::npos) << err;
  EXPECT_FALSE(Exists(hv, "zz"));  // exists may ask
  testing::internal::CaptureStderr();
  code = RunCatching([&] { DeleteDiscard(hv, "zz"); });
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Attempt to delete disallowed key"), std::string::npos) << err;

  DeleteDiscard(hv, "a");
  EXPECT_EQ(Quon_hv_placeholders_get(hv), 1);
  EXPECT_EQ(HvKEYS_RAW(hv), 2);
  EXPECT_EQ(HvUSEDKEYS(hv), 1);
  EXPECT_EQ(Fetch(hv, "a"), nullptr);
  EXPECT_FALSE(Exists(hv, "a"));
  EXPECT_EQ(Iterate(hv), std::vector<std::string>{"b"});
  EXPECT_EQ(Iterate(hv, HV_ITERNEXT_WANTPLACEHOLDERS).size(), 2u);
  Store(hv, "a", NewIV(5));  // an allowed key comes back
  EXPECT_EQ(FetchIV(hv, "a"), 5);
  EXPECT_EQ(Quon_hv_placeholders_get(hv), 0);

  // A read-only value cannot be deleted; clearing keeps every key.
  SvREADONLY_on(Fetch(hv, "b"));
  testing::internal::CaptureStderr();
  code = RunCatching([&] { DeleteDiscard(hv, "b"); });
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Attempt to delete readonly key"), std::string::npos) << err;
  SvREADONLY_off(Fetch(hv, "b"));
  Quon_hv_clear(hv);
  EXPECT_EQ(HvKEYS_RAW(hv), 2);
  EXPECT_EQ(Quon_hv_placeholders_get(hv), 2);
  EXPECT_TRUE(Iterate(hv).empty());
  Store(hv, "b", NewIV(7));
  EXPECT_EQ(FetchIV(hv, "b"), 7);

  // Unrestricted again, the placeholders go and the keys drop.
  SvREADONLY_off(hv);
  Quon_hv_clear_placeholders(hv);
  EXPECT_EQ(HvKEYS_RAW(hv), 1);
  EXPECT_EQ(Quon_hv_placeholders_get(hv), 0);
  EXPECT_EQ(FetchIV(hv, "b"), 7);
  Release(hv);
}

TEST_F(HvTest, DeletingTheIteratorsEntryIsDeferred) {
  HV *hv = Quon_newHV();
  std::set<std::string> all;
  for (int i = 0; i < 40; ++i) {
    all.insert(Key(i));
    Store(hv, Key(i), NewIV(i));
  }
  std::multiset<std::string> seen;
  Quon_hv_iterinit(hv);
  int n = 0;
  while (HE *he = Quon_hv_iternext(hv)) {
    std::string key(HeKEY(he), (size_t)HeKLEN(he));
    seen.insert(key);
    if (n++ % 3 == 0) {
      DeleteDiscard(hv, key);  // the current entry
      EXPECT_TRUE(HvLAZYDEL(hv));
      EXPECT_EQ(HvAUX(hv)->xhv_eiter, he);  // still allocated
    }
  }
  EXPECT_FALSE(HvLAZYDEL(hv));
  EXPECT_EQ(seen, std::multiset<std::string>(all.begin(), all.end()));
  EXPECT_EQ(HvKEYS_RAW(hv), 40 - 14);
  EXPECT_EQ(HvAUX(hv)->xhv_riter, -1);

  // Reset with a deferred entry frees it.
  Quon_hv_iterinit(hv);
  HE *he = Quon_hv_iternext(hv);
  DeleteDiscard(hv, std::string(HeKEY(he), (size_t)HeKLEN(he)));
  Quon_hv_iterinit(hv);
  EXPECT_FALSE(HvLAZYDEL(hv));
  EXPECT_EQ(Iterate(hv).size(), (size_t)(40 - 15));
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, IteratorStateAndEmptyHashes) {
  EXPECT_NE(RunCatching([] { Quon_hv_iterinit(nullptr); }), 0);
  HV *hv = Quon_newHV();
  EXPECT_EQ(Quon_hv_iterinit(hv), 0);
  EXPECT_EQ(Quon_hv_iternext(hv), nullptr);
  EXPECT_EQ(*Quon_hv_riter_p(hv), -1);
  Store(hv, "x", &QN_sv_yes);
  Quon_hv_iterinit(hv);
  HE *he = Quon_hv_iternext(hv);
  ASSERT_NE(he, nullptr);
  I32 len;
  EXPECT_STREQ(Quon_hv_iterkey(he, &len), "x");
  EXPECT_EQ(len, 1);
  EXPECT_EQ(Quon_hv_iterval(hv, he), &QN_sv_yes);
  SV *keysv = Quon_hv_iterkeysv(he);
  EXPECT_EQ(std::string(SvPVX(keysv), SvCUR(keysv)), "x");
  EXPECT_NE(SvPVX(keysv), HeKEY(he));  // an unshared key is copied: the entry may go first
  EXPECT_EQ(*Quon_hv_eiter_p(hv), he);
  EXPECT_EQ(Quon_hv_iternext(hv), nullptr);
  EXPECT_EQ(*Quon_hv_riter_p(hv), -1);
  EXPECT_NE(Quon_hv_iternext(hv), nullptr);  // starts over
  SvREFCNT_dec(hv);

  // Setting a reset state creates no record.
  hv = Quon_newHV();
  Quon_hv_riter_set(hv, -1);
  Quon_hv_eiter_set(hv, nullptr);
  EXPECT_FALSE(SvOOK(hv));
  Quon_hv_riter_set(hv, 3);
  EXPECT_TRUE(SvOOK(hv));
  EXPECT_EQ(*Quon_hv_riter_p(hv), 3);
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, PresizingRoundsUpToAPowerOfTwo) {
  HV *hv = Quon_newHV();
  for (int i = 0; i < 6; ++i) Store(hv, Key(i), NewIV(i));
  Quon_hv_ksplit(hv, 5);  // not above the bucket count
  EXPECT_EQ(HvMAX(hv), 7u);
  Quon_hv_ksplit(hv, 100);
  EXPECT_EQ(HvMAX(hv), 127u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FetchIV(hv, Key(i)), i);
  Quon_hv_ksplit(hv, 128);
  EXPECT_EQ(HvMAX(hv), 127u);
  SvREFCNT_dec(hv);
}

TEST_F(HvTest, UndefFreesTheArrayAndTheStashName) {
  HV *cache = Quon_newHV();
  HV *saved_cache = QN_stashcache;
  QN_stashcache = cache;
  const U8 saved_dirty = QN_dirty;
  QN_dirty = 1;  // no class data to recompute here
  HV *stash = Quon_newHV();
  Quon_hv_name_set(stash, "Foo::Bar", 8, 0);
  EXPECT_STREQ(HvNAME_get(stash), "Foo::Bar");
  Store(cache, "Foo::Bar", &QN_sv_yes);
  Store(stash, "y", NewIV(2));
  Quon_hv_iterinit(stash);
  Quon_hv_undef(stash);
  EXPECT_EQ(HvNAME_get(stash), nullptr);
  EXPECT_EQ(HvARRAY(stash), nullptr);
  EXPECT_EQ(HvMAX(stash), 7u);
  EXPECT_FALSE(Exists(cache, "Foo::Bar"));
  Store(stash, "z", NewIV(3));  // usable as new
  EXPECT_EQ(FetchIV(stash, "z"), 3);
  SvREFCNT_dec(stash);
  QN_dirty = saved_dirty;
  QN_stashcache = saved_cache;
  SvREFCNT_dec(cache);

  EXPECT_NE(RunCatching([] { Quon_hv_name_set(Quon_newHV(), "x", 0x80000000u, 0); }), 0);
}

// ---- Shared key table ----

class StrtabTest : public HvTest {
 protected:
  void SetUp() override {
    HvTest::SetUp();
    saved_ = QN_strtab;
    QN_strtab = nullptr;  // a fresh table, made on first use
  }
  void TearDown() override {
    if (QN_strtab) {
      Safefree(HvARRAY(QN_strtab));
      HvARRAY(QN_strtab) = nullptr;
    }
    QN_strtab = saved_;
    HvTest::TearDown();
  }
  HV *saved_ = nullptr;
};

TEST_F(StrtabTest, SharingCountsHoldersAndUnsharingRemoves) {
  const U32 h = Quon_hash_oaat(0, "abc", 3);
  HEK *a = Quon_share_hek("abc", 3, h);
  HEK *b = Quon_share_hek("abc", 3, h);
  EXPECT_EQ(a, b);
  EXPECT_EQ(SHARED_HEK_REFCNT(a), 2u);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 1);
  EXPECT_EQ(HvMAX(QN_strtab), 511u);
  EXPECT_FALSE(HvSHAREKEYS(QN_strtab));
  Quon_unshare_hek(a);
  EXPECT_EQ(SHARED_HEK_REFCNT(a), 1u);
  Quon_unsharepvn("abc", 3, h);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
  EXPECT_EQ(HvFILL(QN_strtab), 0u);

  testing::internal::CaptureStderr();
  Quon_unsharepvn("abc", 3, h);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Attempt to free non-existent shared string 'abc'", 0), 0u) << err;
  EXPECT_EQ(err.find("(utf8)"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  Quon_unsharepvn("\xc4\x80", -2, 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("' (utf8)"), std::string::npos) << err;
}

TEST_F(StrtabTest, Utf8KeysAreStoredDowngradedAndApart) {
  HEK *bytes = Quon_share_hek("\xe9", 1, Quon_hash_oaat(0, "\xe9", 1));
  HEK *was = Quon_share_hek("\xc3\xa9", -2, 12345);
  EXPECT_NE(bytes, was);
  EXPECT_EQ(HEK_LEN(was), 1);
  EXPECT_EQ((U8)HEK_KEY(was)[0], 0xe9);
  EXPECT_EQ(HEK_FLAGS(was), HEKf_WASUTF8);
  EXPECT_EQ(HEK_HASH(was), HEK_HASH(bytes));  // the hash of the stored bytes
  HEK *wide = Quon_share_hek("\xc4\x80", -2, 7);
  EXPECT_EQ(HEK_FLAGS(wide), HEKf_UTF8);
  EXPECT_EQ(HEK_LEN(wide), 2);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 3);
  Quon_unshare_hek(bytes);
  Quon_unshare_hek(was);
  Quon_unshare_hek(wide);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
}

TEST_F(StrtabTest, HashesHoldOneCountPerEntry) {
  HV *one = Quon_newHV();
  HV *two = Quon_newHV();
  StoreShared(one, "key", &QN_sv_yes);
  StoreShared(two, "key", &QN_sv_no);
  HE *he = (HE *)Quon_hv_common(one, nullptr, "key", 3, 0, 0, nullptr, 0);
  HEK *hek = HeKEY_hek(he);
  EXPECT_EQ(HEK_FLAGS(hek), 0);  // the request is not stored
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 2u);
  SV *keysv = Quon_hv_iterkeysv(he);  // a shared key stays shared
  EXPECT_EQ(SvPVX(keysv), HEK_KEY(hek));
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 3u);
  DeleteDiscard(one, "key");
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 2u);
  Quon_free_tmps();
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 1u);
  // A copy shares what its source shares and copies the rest.
  Store(two, "own", &QN_sv_yes);
  HV *copy = Quon_newHVhv(two);
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 2u);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 1);
  EXPECT_EQ(Fetch(copy, "own"), &QN_sv_yes);
  SvREFCNT_dec(copy);
  SvREFCNT_dec(two);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
  SvREFCNT_dec(one);

  // Ordinary stores announce sharing but leave the table alone, also when
  // the key comes from a shared-key string.
  HV *plain = Quon_newHV();
  EXPECT_TRUE(HvSHAREKEYS(plain));
  Store(plain, "key", &QN_sv_yes);
  SV *shared_key = Quon_newSVpvn_share("other", 5, 0);
  Quon_hv_common(plain, shared_key, nullptr, 0, 0, HVACT_STORE, &QN_sv_no, 0);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 1);  // the shared-key string's own count
  SvREFCNT_dec(shared_key);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
  EXPECT_EQ(Fetch(plain, "other"), &QN_sv_no);
  // A shared record replaced by a store with other key flags, and the
  // hash cleared, give every count back.
  StoreShared(plain, "wide", &QN_sv_yes);
  Quon_hv_common(plain, nullptr, "wide", 4, HEKf_WASUTF8, HVACT_STORE, &QN_sv_no, 0);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 1);
  Quon_hv_clear(plain);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
  EXPECT_TRUE(HvSHAREKEYS(plain));
  SvREFCNT_dec(plain);
}

TEST_F(StrtabTest, RehashingASharingHashGivesUpItsCounts) {
  HV *hv = Quon_newHV();
  Quon_hv_ksplit(hv, 256);
  const std::vector<std::string> chain = SixteenInOneBucket();
  ASSERT_EQ(chain.size(), 16u);
  // Shared and inline keys in one chain.
  for (int i = 0; i < 16; ++i) (i % 2 ? Store : StoreShared)(hv, chain[i], NewIV(i));
  EXPECT_TRUE(HvREHASH(hv));
  EXPECT_FALSE(HvSHAREKEYS(hv));
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(FetchIV(hv, chain[i]), i) << chain[i];
  // Without the flag a request to share is not honoured: the table holds
  // no record hashed under the second seed.
  StoreShared(hv, "late", NewIV(16));
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
  EXPECT_EQ(FetchIV(hv, "late"), 16);
  DeleteDiscard(hv, chain[0]);
  EXPECT_EQ(Iterate(hv).size(), 16u);
  SvREFCNT_dec(hv);
}

TEST_F(StrtabTest, TableFirstSplitsPastFiveHundredElevenKeys) {
  Quon_unshare_hek(Quon_share_hek("seed", 4, 1));  // make the table
  std::vector<HEK *> heks;
  U32 i = 0;
  // Hashes chosen by hand: 511 keys in 511 distinct buckets ...
  for (; i < 511; ++i) heks.push_back(Quon_share_hek("k", 1, i));
  EXPECT_EQ(HvMAX(QN_strtab), 511u);
  // ... one more into the empty bucket does not split ...
  heks.push_back(Quon_share_hek("k", 1, 511));
  EXPECT_EQ(HvMAX(QN_strtab), 511u);
  // ... the next, into a used bucket with KEYS above MAX, does.
  heks.push_back(Quon_share_hek("k", 1, 512));
  EXPECT_EQ(HvMAX(QN_strtab), 1023u);
  EXPECT_FALSE(HvREHASH(QN_strtab));
  for (HEK *hek : heks) Quon_unshare_hek(hek);
  EXPECT_EQ(HvKEYS_RAW(QN_strtab), 0);
}

TEST_F(StrtabTest, TheTableRefusesChangesThroughTheHashInterface) {
  HEK *hek = Quon_share_hek("abc", 3, Quon_hash_oaat(0, "abc", 3));
  for (auto action : {HVACT_STORE, HVACT_DELETE | G_DISCARD}) {
    testing::internal::CaptureStderr();
    int code = RunCatching([&] { Quon_hv_common(QN_strtab, nullptr, "abc", 3, 0, action, &QN_sv_yes, 0); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0);
    EXPECT_EQ(err.rfind("Cannot modify shared string table in hv_", 0), 0u) << err;
  }
  testing::internal::CaptureStderr();
  RunCatching([&] { Quon_hv_common(QN_strtab, nullptr, "new", 3, 0, HVACT_LVALUE, nullptr, 0); });
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Cannot modify shared string table in hv_fetch", 0), 0u);
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 1u);
  Quon_unshare_hek(hek);
}

}  // namespace
