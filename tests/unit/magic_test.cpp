// Magic attachment, removal and weak back-references.
#include "support.h"

using MagicTest = InterpTest;

namespace {
// The counters are shared by the tests in this file and no SetUp clears them, so a test that
// checks one must set it back to zero itself.
int g_get_calls, g_set_calls, g_free_calls;
int CountGet(SV *, MAGIC *) { return ++g_get_calls, 0; }
int CountSet(SV *, MAGIC *) { return ++g_set_calls, 0; }
int CountFree(SV *, MAGIC *) { return ++g_free_calls, 0; }
// The slots go by position: get is first, set is second and free is fifth. A null slot means the
// record has no such callback.
MGVTBL get_set_vtbl = {CountGet, CountSet, nullptr, nullptr, CountFree, nullptr, nullptr, nullptr};
MGVTBL set_only_vtbl = {nullptr, CountSet, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
MGVTBL free_only_vtbl = {nullptr, nullptr, nullptr, nullptr, CountFree, nullptr, nullptr, nullptr};

// Raised beforehand to the type that can carry magic, so that the tests see just the effect of the
// attaching.
SV *NewPlain() {
  SV *sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PVMG);
  return sv;
}
}  // namespace

TEST_F(MagicTest, MagicextChainsRecordsAndSetsFlagBits) {
  SV *sv = Quon_newSV(0);
  // Both the public and the private integer flag are set, so that the checks can tell which of
  // them attaching clears.
  SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
  Quon_sv_magicext(sv, nullptr, '~', &set_only_vtbl, nullptr, 0);
  // The value began without a body; attaching raised its type by itself.
  EXPECT_EQ(SvTYPE(sv), SVt_PVMG);
  EXPECT_TRUE(SvSMAGICAL(sv));
  EXPECT_FALSE(SvGMAGICAL(sv));
  EXPECT_TRUE(SvIOK(sv));  // no get-magic: public bits stay

  MAGIC *mg = Quon_sv_magicext(sv, nullptr, '~', &get_set_vtbl, "abc", 3);
  EXPECT_EQ(SvMAGIC(sv), mg);  // new records go in front
  EXPECT_TRUE(SvGMAGICAL(sv));
  EXPECT_FALSE(SvIOK(sv));  // every read must now go through get-magic
  EXPECT_TRUE(SvIOKp(sv));
  EXPECT_STREQ(mg->mg_ptr, "abc");
  EXPECT_EQ(mg->mg_len, 3);

  // Removes both '~' records in one call. The free count is still 1, because set_only_vtbl has no
  // free callback.
  Quon_sv_unmagic(sv, '~');
  EXPECT_EQ(SvMAGIC(sv), nullptr);
  EXPECT_FALSE(SvMAGICAL(sv));
  EXPECT_TRUE(SvIOK(sv));  // the private content is public again
  EXPECT_EQ(g_free_calls, 1);
  g_free_calls = 0;
}

TEST_F(MagicTest, ObjectsAreCountedUnlessTheyWouldOwnTheValue) {
  SV *sv = NewPlain();
  SV *obj = Quon_newSV(0);
  MAGIC *counted = Quon_sv_magicext(sv, obj, '~', nullptr, nullptr, 0);
  // One count is the test's own and the other belongs to the record.
  EXPECT_EQ(SvREFCNT(obj), 2u);
  EXPECT_TRUE(counted->mg_flags & MGf_REFCOUNTED);
  // A counted record pointing at its own value would keep that value alive for good, so no count
  // is taken. The '#' record below takes none either, and obj stays at 2.
  MAGIC *self = Quon_sv_magicext(sv, sv, '~', nullptr, nullptr, 0);
  EXPECT_FALSE(self->mg_flags & MGf_REFCOUNTED);
  MAGIC *arylen = Quon_sv_magicext(sv, obj, '#', nullptr, nullptr, 0);
  EXPECT_FALSE(arylen->mg_flags & MGf_REFCOUNTED);
  EXPECT_EQ(SvREFCNT(obj), 2u);
  Quon_mg_free(sv);
  EXPECT_EQ(SvREFCNT(obj), 1u);  // only the counted record gave its count back
  EXPECT_EQ(SvMAGIC(sv), nullptr);
  EXPECT_FALSE(SvMAGICAL(sv));
}

TEST_F(MagicTest, OneRecordPerTypeAndTaintIsRemarked) {
  SV *sv = NewPlain();
  Quon_sv_magic(sv, nullptr, 'L', nullptr, 0);
  // The repeated call finds the existing 'L' record and adds no second one to the chain.
  Quon_sv_magic(sv, nullptr, 'L', nullptr, 0);
  int count = 0;
  for (MAGIC *mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic) ++count;
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(SvRMAGICAL(sv));  // no vtable, still magical
  Quon_sv_magic(sv, nullptr, 't', nullptr, 0);
  MAGIC *taint = Quon_mg_find(sv, 't');
  ASSERT_NE(taint, nullptr);
  EXPECT_EQ(taint->mg_len, 1);
  // The low bit of mg_len is the taint mark. It is cleared by hand so that the next attach must
  // set it again in the same record.
  taint->mg_len = 0;
  Quon_sv_magic(sv, nullptr, 't', nullptr, 0);
  EXPECT_EQ(Quon_mg_find(sv, 't'), taint);
  EXPECT_EQ(taint->mg_len & 1, 1);
  EXPECT_EQ(Quon_mg_find(nullptr, 't'), nullptr);
}

TEST_F(MagicTest, AttachingRefusesReadOnlyValuesAndUnknownTypes) {
  SV *ro = NewPlain();
  SvREADONLY_on(ro);
  // Run time is anything but QN_curcop pointing at QN_compiling, so a null pointer counts as run
  // time too.
  QN_curcop = nullptr;  // at run time
  testing::internal::CaptureStderr();
  int code = RunCatching([&] { Quon_sv_magic(ro, nullptr, 't', nullptr, 0); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_EQ(err.rfind("Modification of a read-only value attempted", 0), 0u) << err;
  // The refusal comes before any record is linked, so the value is left as it was.
  EXPECT_EQ(Quon_mg_find(ro, 't'), nullptr);

  // m//g positions may be kept on read-only values
  Quon_sv_magic(ro, nullptr, 'g', nullptr, 0);
  EXPECT_NE(Quon_mg_find(ro, 'g'), nullptr);

  // while compiling nothing is refused
  QN_curcop = &QN_compiling;
  Quon_sv_magic(ro, nullptr, 't', nullptr, 0);
  EXPECT_NE(Quon_mg_find(ro, 't'), nullptr);
  QN_curcop = nullptr;
}

TEST_F(MagicTest, UnknownTypeCroaks) {
  SV *sv = NewPlain();
  testing::internal::CaptureStderr();
  int code = RunCatching([&] { Quon_sv_magic(sv, nullptr, 'N', nullptr, 0); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  // The type is printed in octal: 'N' is 78, which is 64 + 8 + 6, or 116.
  EXPECT_EQ(err.rfind("Don't know how to handle magic of type \\116", 0), 0u) << err;
}

TEST_F(MagicTest, MagicalFlagsFollowTheChain) {
  SV *sv = NewPlain();
  MAGIC *mg = Quon_sv_magicext(sv, nullptr, '~', &get_set_vtbl, nullptr, 0);
  EXPECT_TRUE(SvGMAGICAL(sv) && SvSMAGICAL(sv));
  // The skip flag takes a record's get callback out of the summary, while its set callback still
  // counts. The flags on the value are a summary of the chain, so Quon_mg_magical must run after a
  // record is changed by hand.
  mg->mg_flags |= MGf_GSKIP;
  Quon_mg_magical(sv);
  EXPECT_FALSE(SvGMAGICAL(sv));
  EXPECT_TRUE(SvSMAGICAL(sv));
  mg->mg_virtual = &free_only_vtbl;
  Quon_mg_magical(sv);
  EXPECT_TRUE(SvRMAGICAL(sv));  // neither get nor set: "other" magic
  EXPECT_FALSE(SvGMAGICAL(sv) || SvSMAGICAL(sv));
}

TEST_F(MagicTest, FreeNeverReleasesPosPointersAndAlwaysUtf8Caches) {
  SV *sv = NewPlain();
  // Static storage with length 0: the record borrows this pointer, and freeing it would be an
  // error.
  static char pos_data[8];
  Quon_sv_magicext(sv, nullptr, 'g', nullptr, pos_data, 0);
  MAGIC *cache = Quon_sv_magicext(sv, nullptr, 'w', nullptr, nullptr, 0);
  // The length is 0 here as well, but a 'w' record owns its block, so the type and not the length
  // must decide what is freed.
  cache->mg_ptr = (char *)Quon_safesysmalloc(32);  // the sanitizer build sees a leak or bad free
  Quon_mg_free(sv);
  EXPECT_EQ(SvMAGIC(sv), nullptr);
}
