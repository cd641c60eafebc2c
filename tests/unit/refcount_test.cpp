// Reference counts, freeing and global destruction.
#include "support.h"

using RefcountTest = InterpTest;

TEST_F(RefcountTest, ImmortalsSurviveAnyNumberOfFrees) {
  for (SV *sv : {&QN_sv_undef, &QN_sv_yes, &QN_sv_no, &QN_sv_placeholder}) {
    SvREFCNT(sv) = 1;
    Quon_sv_free(sv);  // the drop to zero restores the immortal count
    EXPECT_EQ(SvREFCNT(sv), SvREFCNT_IMMORTAL);
    SvREFCNT(sv) = 0;
    Quon_sv_free(sv);  // already zero: no warning, count restored
    EXPECT_EQ(SvREFCNT(sv), SvREFCNT_IMMORTAL);
    for (int i = 0; i < 5; ++i) Quon_sv_free(sv);
    EXPECT_EQ(SvFLAGS(sv), (U32)SVf_READONLY);
    EXPECT_GT(SvREFCNT(sv), 0u);
  }
}

TEST_F(RefcountTest, FreeingTooOftenWarnsAndFreesNothing) {
  SV *sv = Quon_newSV(0);
  SvREFCNT(sv) = 0;
  SvFLAGS(sv) = SVt_IV;  // a live head whose count is already zero
  char expected[64];
  snprintf(expected, sizeof expected, "Attempt to free unreferenced scalar: SV 0x%lx",
           (unsigned long)PTR2UV(sv));
  testing::internal::CaptureStderr();
  Quon_sv_free(sv);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
  EXPECT_EQ(SvTYPE(sv), SVt_IV);

  // Under global destruction or on a broken value the drop is silent.
  SvFLAGS(sv) |= SVf_BREAK;
  testing::internal::CaptureStderr();
  Quon_sv_free(sv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RefcountTest, NewrefAndFreeBalance) {
  EXPECT_EQ(Quon_sv_newref(nullptr), nullptr);
  Quon_sv_free(nullptr);
  SV *sv = Quon_newSV(8);
  EXPECT_EQ(Quon_sv_newref(sv), sv);
  EXPECT_EQ(SvREFCNT(sv), 2u);
  Quon_sv_free(sv);
  EXPECT_EQ(SvTYPE(sv), SVt_PV);
  Quon_sv_free(sv);
  EXPECT_TRUE(SvIS_FREED(sv));
}

TEST_F(RefcountTest, ClearingReleasesBodiesToTheirFreeLists) {
  SV *sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PVMG);
  void *body = (char *)SvANY(sv);
  SvREFCNT_dec(sv);
  EXPECT_EQ(QN_body_roots[SVt_PVMG], body);
  SV *again = Quon_newSV(0);
  Quon_sv_upgrade(again, SVt_PVMG);
  EXPECT_EQ(SvANY(again), body);
  SvREFCNT_dec(again);

  SV *fm = Quon_newSV(0);
  Quon_sv_upgrade(fm, SVt_PVNV);
  Quon_sv_upgrade(fm, SVt_PVMG);  // the PVNV body went back
  EXPECT_NE(QN_body_roots[SVt_PVNV], nullptr);
  SvREFCNT_dec(fm);
}

TEST_F(RefcountTest, BrokenHeadsAreNotRecycled) {
  SV *sv = Quon_newSV(0);
  SvFLAGS(sv) |= SVf_BREAK;
  SvREFCNT_dec(sv);
  EXPECT_TRUE(SvIS_FREED(sv));
  EXPECT_NE(QN_sv_root, sv);
}

TEST_F(RefcountTest, GlobalDestructionFreesEverythingButTheKeyTableAndPipes) {
  EXPECT_EXIT(
      {
        SV *kept = Quon_newSV(0);
        QN_strtab = (HV *)kept;
        SV *target = Quon_newSV(3);
        SV *ref = Quon_newSV(0);
        Quon_sv_upgrade(ref, SVt_IV);
        SvRV_set(ref, target);
        SvROK_on(ref);
        // The run levels' stack arrays are values too; leave them out of
        // the sweep so that only plain values are visited.
        SvREFCNT(QN_curstack) = 0;
        const IV live = QN_sv_count;
        I32 cleaned = Quon_sv_clean_all();
        bool ok = cleaned >= 2 && SvREFCNT(kept) == 1 && SvTYPE(kept) == SVt_NULL &&
                  SvIS_FREED(ref) && QN_sv_count < live;
        Quon_sv_free_arenas();
        ok = ok && QN_sv_arenaroot == nullptr && QN_sv_root == nullptr && QN_body_arenas == nullptr;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RefcountTest, CleanObjsEmptiesReferencesToObjects) {
  EXPECT_EXIT(
      {
        SV *obj = Quon_newSV(0);
        Quon_sv_upgrade(obj, SVt_PVMG);
        SvOBJECT_on(obj);  // blessed, class stash left null for the test
        SvREFCNT(obj) = 2;
        SV *ref = Quon_newSV(0);
        Quon_sv_upgrade(ref, SVt_IV);
        SvRV_set(ref, obj);
        SvROK_on(ref);
        SV *plain = Quon_newSV(0);
        SV *ref2 = Quon_newSV(0);
        Quon_sv_upgrade(ref2, SVt_IV);
        SvRV_set(ref2, plain);
        SvROK_on(ref2);
        Quon_sv_clean_objs();
        bool ok = !SvROK(ref) && SvREFCNT(obj) == 1 && SvROK(ref2) && SvRV(ref2) == plain &&
                  !QN_in_clean_objs;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
