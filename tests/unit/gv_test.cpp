// Globs, stashes and symbol lookup.
#include "support.h"

// Pairs the interpreter set-up with a main stash, against which the tests resolve names. FullName
// turns a glob back into text, so a test can check a lookup in both directions.
class GvTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
  }
  void TearDown() override {
    TearDownMainStash();
    InterpTest::TearDown();
  }
  static std::string FullName(GV *gv, bool keepmain) {
    SV *sv = Quon_sv_2mortal(Quon_newSV(0));
    Quon_gv_fullname4(sv, gv, nullptr, keepmain);
    // The length comes from SvCUR, and a scalar that got no string reads as "<undef>", which keeps
    // it apart from an empty name.
    return SvPOK(sv) ? std::string(SvPVX(sv), SvCUR(sv)) : "<undef>";
  }
};

TEST_F(GvTest, QualifiedNamesCreateNestedStashes) {
  GV *baz = Quon_gv_fetchpv("Foo::Bar::baz", GVFETCH_ADD, SVt_PV);
  ASSERT_NE(baz, nullptr);
  EXPECT_TRUE(isGV_with_GP(baz));
  EXPECT_STREQ(GvNAME(baz), "baz");
  EXPECT_STREQ(HvNAME_get(GvSTASH(baz)), "Foo::Bar");
  EXPECT_EQ(FullName(baz, false), "Foo::Bar::baz");
  EXPECT_EQ(Quon_gv_fetchpv("Foo'Bar'baz", 0, SVt_PV), baz);  // ' is a separator too
  HV *foo = Quon_gv_stashpv("Foo", 0);
  ASSERT_NE(foo, nullptr);
  EXPECT_STREQ(HvNAME_get(foo), "Foo");
  // With a trailing "::" the name means the glob that holds the stash, so its hash slot is the
  // stash itself.
  GV *foogv = Quon_gv_fetchpv("Foo::", 0, SVt_PVHV);
  ASSERT_NE(foogv, nullptr);
  EXPECT_EQ(GvHV(foogv), foo);
}

TEST_F(GvTest, MainNamesAndFullNames) {
  GV *x = Quon_gv_fetchpv("x", GVFETCH_ADD, SVt_PV);
  EXPECT_EQ(Quon_gv_fetchpv("main::x", 0, SVt_PV), x);
  EXPECT_EQ(Quon_gv_fetchpv("::x", 0, SVt_PV), x);
  EXPECT_EQ(FullName(x, false), "x");
  EXPECT_EQ(FullName(x, true), "main::x");
  EXPECT_EQ(Quon_gv_fetchpv("nosuch", 0, SVt_PV), nullptr);

  // STDERR lives in main whatever the current package.
  QN_curstash = Quon_gv_stashpv("Other", GVFETCH_ADD);
  // Package Other is set both as current stash and on the current statement, so the lookup sees it
  // whichever of the two it consults.
  QN_curcop->cop_stash = QN_curstash;
  GV *err = Quon_gv_fetchpv("STDERR", GVFETCH_ADD, SVt_PVIO);
  EXPECT_EQ(GvSTASH(err), QN_defstash);
  // One letter more than STDERR: the whole name must match before main is forced.
  GV *errx = Quon_gv_fetchpv("STDERRX", GVFETCH_ADD, SVt_PVIO);
  EXPECT_STREQ(HvNAME_get(GvSTASH(errx)), "Other");
}

TEST_F(GvTest, MagicalNames) {
  for (const char *name : {"1", "&", "0"}) {
    SV *sv = Quon_sv_2mortal(Quon_newSVpvn(name, strlen(name)));
    EXPECT_EQ(Quon_is_gv_magical_sv(sv, 0), strcmp(name, "0") != 0) << name;
  }
  SV *isa = Quon_sv_2mortal(Quon_newSVpvn("ISA", 3));
  EXPECT_TRUE(Quon_is_gv_magical_sv(isa, 0));
  SV *isax = Quon_sv_2mortal(Quon_newSVpvn("ISAX", 4));
  EXPECT_FALSE(Quon_is_gv_magical_sv(isax, 0));
  SV *digits = Quon_sv_2mortal(Quon_newSVpvn("123", 3));
  EXPECT_TRUE(Quon_is_gv_magical_sv(digits, 0));
}

TEST_F(GvTest, AddByTypeCreatesSlots) {
  GV *gv = Quon_gv_fetchpv("thing", GVFETCH_ADD, SVt_PVGV);
  // The array slot starts out empty, so the array seen below can only come from
  // Quon_gv_add_by_type.
  EXPECT_EQ(GvAV(gv), nullptr);
  Quon_gv_add_by_type(gv, SVt_PVAV);
  ASSERT_NE(GvAV(gv), nullptr);
  EXPECT_EQ(SvTYPE(GvAV(gv)), SVt_PVAV);
  Quon_gv_add_by_type(gv, SVt_PVHV);
  EXPECT_EQ(SvTYPE(GvHV(gv)), SVt_PVHV);
}
