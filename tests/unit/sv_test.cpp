// Heads, bodies, arenas and upgrades.
#include "support.h"

using SvTest = InterpTest;

static void MakeIV(SV *sv, IV value) {
  Quon_sv_upgrade(sv, SVt_IV);
  SvIV_set(sv, value);
  SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
}

TEST_F(SvTest, NewHeadsComeFromArenasAndAreRecycled) {
  SV *a = Quon_newSV(0);
  EXPECT_EQ(SvTYPE(a), SVt_NULL);
  EXPECT_EQ(SvREFCNT(a), 1u);
  EXPECT_EQ(SvFLAGS(a), 0u);
  const IV live = QN_sv_count;
  SvREFCNT_dec(a);
  EXPECT_EQ(QN_sv_count, live - 1);
  EXPECT_EQ(SvFLAGS(a), (U32)SVTYPEMASK);
  SV *b = Quon_newSV(0);
  EXPECT_EQ(a, b);  // the freed head is the first free one
  SvREFCNT_dec(b);
}

TEST_F(SvTest, HeadArenaHoldsSlotsMinusItsRecord) {
  while (QN_sv_root) Quon_newSV(0);
  SV *first = Quon_newSV(0);
  SV *arena = QN_sv_arenaroot;
  EXPECT_EQ(first, arena + 1);
  EXPECT_EQ(arena->sv_refcnt, 4080 / sizeof(SV));
  size_t free_heads = 0;
  for (SV *sv = QN_sv_root; sv; sv = (SV *)sv->sv_any) ++free_heads;
  EXPECT_EQ(free_heads + 1, 4080 / sizeof(SV) - 1);
}

TEST_F(SvTest, NiceChunkBecomesTheNextHeadArena) {
  while (QN_sv_root) Quon_newSV(0);
  const size_t size = 100 * sizeof(SV);
  Quon_offer_nice_chunk(Quon_safesysmalloc(size), size);
  Quon_offer_nice_chunk(Quon_safesysmalloc(16), 16);  // smaller: freed
  EXPECT_EQ(QN_nice_chunk_size, size);
  Quon_newSV(0);
  EXPECT_EQ(QN_nice_chunk, nullptr);
  EXPECT_EQ(QN_sv_arenaroot->sv_refcnt, 100u);
  size_t free_heads = 0;
  for (SV *sv = QN_sv_root; sv; sv = (SV *)sv->sv_any) ++free_heads;
  EXPECT_EQ(free_heads, 100u - 2);
}

TEST_F(SvTest, UpgradePathsKeepTheirFields) {
  SV *iv = Quon_newSV(0);
  MakeIV(iv, 42);
  EXPECT_EQ(SvIVX(iv), 42);
  Quon_sv_upgrade(iv, SVt_NV);
  EXPECT_EQ(SvTYPE(iv), SVt_PVNV);
  EXPECT_EQ(SvIVX(iv), 42);

  SV *iv2 = Quon_newSV(0);
  MakeIV(iv2, -7);
  Quon_sv_upgrade(iv2, SVt_PV);
  EXPECT_EQ(SvTYPE(iv2), SVt_PVIV);
  EXPECT_EQ(SvIVX(iv2), -7);
  Quon_sv_upgrade(iv2, SVt_PVMG);
  EXPECT_EQ(SvIVX(iv2), -7);
  EXPECT_EQ(SvMAGIC(iv2), nullptr);
  EXPECT_EQ(SvSTASH(iv2), nullptr);

  SV *nv = Quon_newSV(0);
  Quon_sv_upgrade(nv, SVt_NV);
  SvNV_set(nv, 2.5);
  Quon_sv_upgrade(nv, SVt_PV);
  EXPECT_EQ(SvTYPE(nv), SVt_PVNV);
  EXPECT_EQ(SvNVX(nv), 2.5);
  Quon_sv_upgrade(nv, SVt_PVLV);
  EXPECT_EQ(SvNVX(nv), 2.5);

  SV *str = Quon_newSV(20);
  strcpy(SvPVX(str), "hello");
  SvCUR_set(str, 5);
  const STRLEN len = SvLEN(str);
  Quon_sv_upgrade(str, SVt_PVNV);
  EXPECT_STREQ(SvPVX(str), "hello");
  EXPECT_EQ(SvCUR(str), 5u);
  EXPECT_EQ(SvLEN(str), len);
  EXPECT_EQ(SvNVX(str), 0.0);

  for (SV *sv : {iv, iv2, nv, str}) SvREFCNT_dec(sv);
}

TEST_F(SvTest, UpgradingAReferenceKeepsTheReferent) {
  SV *target = Quon_newSV(0);
  SV *ref = Quon_newSV(0);
  Quon_sv_upgrade(ref, SVt_IV);
  SvRV_set(ref, target);
  SvROK_on(ref);
  Quon_sv_upgrade(ref, SVt_PV);
  EXPECT_EQ(SvTYPE(ref), SVt_PV);
  EXPECT_EQ(SvRV(ref), target);
  SV *ref2 = Quon_newSV(0);
  Quon_sv_upgrade(ref2, SVt_IV);
  SvRV_set(ref2, Quon_SvREFCNT_inc(target));
  SvROK_on(ref2);
  Quon_sv_upgrade(ref2, SVt_NV);  // a reference asked for NV becomes PVNV
  EXPECT_EQ(SvTYPE(ref2), SVt_PVNV);
  EXPECT_EQ(SvRV(ref2), target);
  SvREFCNT_dec(ref2);
  const U32 before = SvREFCNT(target);
  SvREFCNT_dec(ref);  // freeing the reference drops the referent's count
  EXPECT_EQ(SvREFCNT(target), before - 1);
}

TEST_F(SvTest, ContainersStartEmpty) {
  SV *av = Quon_newSV(0);
  Quon_sv_upgrade(av, SVt_PVAV);
  EXPECT_EQ(AvFILLp((AV *)av), -1);
  EXPECT_EQ(AvMAX((AV *)av), -1);
  EXPECT_EQ(AvALLOC((AV *)av), nullptr);
  EXPECT_TRUE(AvREAL((AV *)av));
  EXPECT_FALSE(AvREIFY((AV *)av));

  SV *hv = Quon_newSV(0);
  Quon_sv_upgrade(hv, SVt_PVHV);
  EXPECT_EQ(HvMAX((HV *)hv), 7u);
  EXPECT_EQ(HvFILL((HV *)hv), 0u);
  EXPECT_TRUE(HvSHAREKEYS((HV *)hv));
  EXPECT_EQ(HvARRAY((HV *)hv), nullptr);
}

TEST_F(SvTest, IllegalUpgradesCroak) {
  struct Case {
    svtype from, to;
    const char *message;
  } cases[] = {
      {SVt_PVHV, SVt_PVIO, "Can't upgrade HASH (12) to 15"},
      {SVt_PVAV, SVt_PVHV, "Can't upgrade ARRAY (11) to 12"},
      {SVt_PVCV, SVt_PVIO, "Can't upgrade CODE (13) to 15"},
      {SVt_PVMG, SVt_PV, "sv_upgrade from type 7 down to type 4"},
      {SVt_PVNV, SVt_IV, "sv_upgrade from type 6 down to type 2"},
  };
  for (const Case &c : cases) {
    SV *sv = Quon_newSV(0);
    Quon_sv_upgrade(sv, c.from);
    testing::internal::CaptureStderr();
    int code = RunCatching([&] { Quon_sv_upgrade(sv, c.to); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, JMPENV_CODE_EXIT);
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    EXPECT_EQ(SvTYPE(sv), c.from);
  }
}

TEST_F(SvTest, GrowCopiesAnUnownedBuffer) {
  static char borrowed[] = "borrowed";
  SV *sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PV);
  SvPV_set(sv, borrowed);
  SvCUR_set(sv, 8);
  SvLEN_set(sv, 0);
  char *buf = Quon_sv_grow(sv, 13);
  EXPECT_NE(buf, borrowed);
  EXPECT_EQ(SvLEN(sv), 16u);
  EXPECT_EQ(memcmp(buf, "borrowed", 8), 0);
  EXPECT_STREQ(borrowed, "borrowed");
  // Growing within the allocation keeps the buffer.
  EXPECT_EQ(Quon_sv_grow(sv, 10), buf);
  SvREFCNT_dec(sv);
}

TEST_F(SvTest, GrowingAgainGrowsByHalfAtLeast) {
  SV *sv = Quon_newSV(0);
  Quon_sv_setpvn(sv, "ab", 2);
  // Appending a byte at a time reallocates only a logarithmic number of times.
  int moves = 0;
  for (STRLEN want = SvLEN(sv) + 1; want < 1000000; ++want) {
    const STRLEN before = SvLEN(sv);
    Quon_sv_grow(sv, want);
    if (SvLEN(sv) != before) {
      ++moves;
      EXPECT_GE(SvLEN(sv), before + before / 2);
    }
    ASSERT_GE(SvLEN(sv), want);
  }
  EXPECT_LT(moves, 40);
  // A first buffer is sized to the request.
  SV *fresh = Quon_newSV(0);
  Quon_sv_grow(fresh, 1000);
  EXPECT_LT(SvLEN(fresh), 1100u);
  SvREFCNT_dec(fresh);
  SvREFCNT_dec(sv);
}

TEST_F(SvTest, GrowRefusesWrappingLengths) {
  SV *sv = Quon_newSV(4);
  testing::internal::CaptureStderr();
  int code = RunCatching([&] { Quon_sv_grow(sv, SIZE_MAX - 3); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_EQ(err.rfind("panic: memory wrap", 0), 0u);
  SvREFCNT_dec(sv);
}

// Cuts n bytes off the front the way the string routines do.
static void CutFront(SV *sv, size_t n) {
  char *pv = SvPVX(sv) + n;
  if (n < 256) {
    pv[-1] = (char)n;
  } else {
    pv[-1] = 0;
    memcpy(pv - 1 - sizeof(size_t), &n, sizeof(size_t));
  }
  SvPV_set(sv, pv);
  SvCUR_set(sv, SvCUR(sv) - n);
  SvLEN_set(sv, SvLEN(sv) - n);
  SvFLAGS(sv) |= SVf_OOK;
}

TEST_F(SvTest, FrontOffsetIsUndoneByBackoffAndGrow) {
  for (size_t cut : {1, 255, 300}) {
    SV *sv = Quon_newSV(400);
    char *start = SvPVX(sv);
    memset(start, 'a', cut);
    strcpy(start + cut, "tail");
    SvCUR_set(sv, cut + 4);
    const STRLEN len = SvLEN(sv);
    CutFront(sv, cut);
    if (cut == 300) {
      EXPECT_EQ(SvPVX(sv)[-1], 0);
      size_t stored;
      memcpy(&stored, SvPVX(sv) - 1 - sizeof(size_t), sizeof stored);
      EXPECT_EQ(stored, 300u);
    }
    Quon_sv_backoff(sv);
    EXPECT_EQ(SvPVX(sv), start);
    EXPECT_EQ(SvLEN(sv), len);
    EXPECT_STREQ(SvPVX(sv), "tail");
    EXPECT_FALSE(SvOOK(sv));

    CutFront(sv, 2);
    char *buf = Quon_sv_grow(sv, 10);  // fits once the offset is undone
    EXPECT_EQ(buf, start);
    EXPECT_STREQ(buf, "il");
    SvREFCNT_dec(sv);
  }
}

TEST_F(SvTest, ReftypeNames) {
  struct Case {
    svtype type;
    const char *name;
  } cases[] = {{SVt_NULL, "SCALAR"}, {SVt_PVAV, "ARRAY"}, {SVt_PVHV, "HASH"},
               {SVt_PVCV, "CODE"},   {SVt_PVFM, "FORMAT"}, {SVt_PVLV, "LVALUE"},
               {SVt_REGEXP, "REGEXP"}};
  for (const Case &c : cases) {
    SV *sv = Quon_newSV(0);
    Quon_sv_upgrade(sv, c.type);
    EXPECT_STREQ(Quon_sv_reftype(sv, 0), c.name);
  }
}
