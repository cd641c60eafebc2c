// Assignments involving globs: glob to glob, glob to scalar and back,
// references and names assigned to globs; reset of package variables.
#include "sv_testutil.h"

// Gives each test a main stash on top of the plain value fixture, so that globs can be made by
// name. The cop is a member because its address goes to SetUpMainStash and a test later changes
// its cop_stash, so it has to outlive the test body.
class SvGlobTest : public SvFixture {
 protected:
  COP cop{};
  void SetUp() override {
    SvFixture::SetUp();
    SetUpMainStash(&cop);
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that neither that step nor the next test starts
    // with this test's stash.
    QN_defstash = QN_curstash = nullptr;
    SvFixture::TearDown();
  }
  // The add flag creates a glob that does not exist yet. Tests also use GvSV of the result at
  // once, so the scalar slot must be present from the start.
  static GV *Glob(const char *name) { return Quon_gv_fetchpv(name, GVFETCH_ADD, SVt_PV); }
};

TEST_F(SvGlobTest, GlobToGlobSharesTheRecord) {
  GV *x = Glob("x");
  GV *y = Glob("y");
  Quon_sv_setsv_flags((SV *)x, (SV *)y, SV_GET_MAGIC);
  EXPECT_EQ(GvGP(x), GvGP(y));
  // One count for each glob pointing at the record: y held the first and x joined it. The name is
  // kept outside the record, which is why x is still called "x" below.
  EXPECT_EQ(GvGP(y)->gp_refcnt, 2u);
  EXPECT_TRUE(GvFLAGS(x) & GVf_MULTI);
  EXPECT_STREQ(GvNAME(x), "x");
}

TEST_F(SvGlobTest, GlobCopiedIntoAScalarTurnsBackIntoItsName) {
  GV *x = Glob("x");
  SV *sv = newSVpvs("before");
  Quon_sv_setsv_flags(sv, (SV *)x, SV_GET_MAGIC);
  EXPECT_EQ(SvTYPE(sv), SVt_PVGV);
  EXPECT_TRUE(SvFAKE(sv));
  EXPECT_TRUE(isGV_with_GP(sv));
  EXPECT_EQ(GvGP((GV *)sv), GvGP(x));
  EXPECT_STREQ(Quon_sv_reftype(sv, 0), "GLOB");
  // Writing a string first turns it back into the glob's name, then assigns.
  Quon_sv_setpv(sv, "after");
  EXPECT_EQ(SvTYPE(sv), SVt_PVMG);
  EXPECT_FALSE(SvFAKE(sv));
  EXPECT_EQ(PvOf(sv), "after");
  // The copy had raised the count to 2; turning back into a string gave one up, leaving x as the
  // only holder.
  EXPECT_EQ(GvGP(x)->gp_refcnt, 1u);
  SV *again = Quon_newSV(0);
  Quon_sv_setsv_flags(again, (SV *)x, SV_GET_MAGIC);
  // With no new string to assign, the name that the value falls back to stays visible, unlike
  // after the sv_setpv above.
  Quon_sv_force_normal_flags(again, 0);
  EXPECT_EQ(PvOf(again), "*main::x");
  for (SV *v : {sv, again}) SvREFCNT_dec(v);
}

TEST_F(SvGlobTest, ReferencesReplaceOneSlot) {
  GV *x = Glob("x");
  SV *scalar = Quon_newSViv(5);
  SV *ref = Quon_newRV_noinc(scalar);
  Quon_sv_setsv_flags((SV *)x, ref, SV_GET_MAGIC);
  EXPECT_EQ(GvSV(x), scalar);
  // The reference took over the count from creation, and the slot added its own. Releasing ref at
  // the end leaves the slot's.
  EXPECT_EQ(SvREFCNT(scalar), 2u);
  EXPECT_FALSE(GvFLAGS(x) & GVf_IMPORTED_SV);  // assigned in its own package
  // From another package, the slot's import bit is set.
  cop.cop_stash = nullptr;
  AV *av = (AV *)Quon_newSV_type(SVt_PVAV);
  SV *aref = Quon_newRV_noinc((SV *)av);
  Quon_sv_setsv_flags((SV *)x, aref, SV_GET_MAGIC);
  EXPECT_EQ(GvAV(x), av);
  EXPECT_TRUE(GvFLAGS(x) & GVf_IMPORTED_AV);
  EXPECT_EQ(GvSV(x), scalar);  // the other slots stay
  SvREFCNT_dec(ref);
}

TEST_F(SvGlobTest, NamesAliasAndUndefWarns) {
  GV *x = Glob("x");
  GV *y = Glob("y");
  SV *name = newSVpvs("y");
  // A plain string assigned to a glob is taken as the name of another glob, so the result is the
  // same shared record as in a glob to glob assignment.
  Quon_sv_setsv_flags((SV *)x, name, SV_GET_MAGIC);
  EXPECT_EQ(GvGP(x), GvGP(y));
  QN_dowarn = 1;
  GP *before = GvGP(x);
  const std::string err = StderrOf([&] { Quon_sv_setsv_flags((SV *)x, &QN_sv_undef, SV_GET_MAGIC); });
  EXPECT_TRUE(StartsWith(err, "Undefined value assigned to typeglob")) << err;
  EXPECT_EQ(GvGP(x), before);
  SvREFCNT_dec(name);
}

TEST_F(SvGlobTest, GlobsAsNumbersAndStrings) {
  GV *x = Glob("x");
  SV *copy = Quon_newSV(0);
  Quon_sv_setsv_flags(copy, (SV *)x, SV_GET_MAGIC);
  STRLEN len;
  const char *s = Quon_sv_2pv_flags(copy, &len, 0);
  EXPECT_EQ(std::string(s, len), "*main::x");
  QN_dowarn = 1;
  const std::string err = StderrOf([&] { EXPECT_EQ(Quon_sv_2nv((SV *)x), 0.0); });
  EXPECT_TRUE(StartsWith(err, "Argument \"*main::x\" isn't numeric")) << err;
  EXPECT_TRUE(Quon_sv_2bool((SV *)x));
  EXPECT_TRUE(SvFAKE(copy));  // reading does not unglob
}

TEST_F(SvGlobTest, FilehandlesOfValues) {
  GV *fh = Glob("FH");
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_2io((SV *)fh); }), "Bad filehandle: FH"));
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_2io(&QN_sv_undef); }),
                         "Can't use an undefined value as filehandle reference"));
  IO *io = (IO *)Quon_newSV_type(SVt_PVIO);
  // The slot is filled by hand; until then the lookup on FH died. The same io must now be found
  // through the glob, a reference to it and its name.
  GvIOp(fh) = io;
  EXPECT_EQ(Quon_sv_2io((SV *)fh), io);
  SV *ref = Quon_newRV((SV *)fh);
  EXPECT_EQ(Quon_sv_2io(ref), io);
  SV *name = newSVpvs("FH");
  EXPECT_EQ(Quon_sv_2io(name), io);
  EXPECT_EQ(IoPAGE_LEN(io), 60);
  EXPECT_STREQ(HvNAME_get(SvSTASH(io)), "IO::File");
  for (SV *v : {ref, name}) SvREFCNT_dec(v);
}

TEST_F(SvGlobTest, ResetClearsVariablesByFirstLetter) {
  GV *apple = Glob("apple");
  GV *cherry = Glob("cherry");
  GV *zebra = Glob("zebra");
  GV *bref = Glob("bref");
  Quon_sv_setpv(GvSV(apple), "red");
  Quon_sv_setiv(GvSV(cherry), 3);
  Quon_sv_setpv(GvSV(zebra), "striped");
  SV *target = Quon_newSViv(1);
  Quon_sv_setsv_flags(GvSV(bref), Quon_sv_2mortal(Quon_newRV(target)), 0);
  AV *bav = (AV *)Quon_newSV_type(SVt_PVAV);
  Quon_av_push(bav, Quon_newSViv(1));
  GvAV(bref) = bav;
  // The range covers the first letters a, b and c, so apple, bref and cherry are reset and zebra
  // is not.
  Quon_sv_reset("a-c", QN_defstash);
  EXPECT_FALSE(SvOK(GvSV(apple)));
  EXPECT_FALSE(SvOK(GvSV(cherry)));
  EXPECT_EQ(PvOf(GvSV(zebra)), "striped");
  EXPECT_FALSE(SvROK(GvSV(bref)));  // the reference is only dropped
  // AvFILLp is the index of the last element, so 0 means that the one pushed element is still
  // there.
  EXPECT_EQ(AvFILLp(bav), 0);       // and the array is left alone
  FREETMPS;
  SvREFCNT_dec(target);
}
