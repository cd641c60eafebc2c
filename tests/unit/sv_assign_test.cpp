// Scalar assignment: kinds of value, string transfer, references, errors.
#include "sv_testutil.h"

using SvAssignTest = SvFixture;

// Assigns scalars of many kinds to one another through Quon_sv_setsv_flags and checks the type,
// flags, value, buffer and reference counts that result. VALUE_BITS masks out everything but the
// value flags, so a comparison shows exactly which kinds of value remain valid. The source is
// checked too where assignment may change it, since a temporary can lose its buffer. Refused
// assignments run inside DiesWith, and their messages are compared by prefix. Some tests point
// QN_op at a local op, because list assignment changes both buffer stealing and the message text.
static const U32 VALUE_BITS =
    SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVp_IOK | SVp_NOK | SVp_POK | SVf_UTF8 | SVf_IVisUV;

TEST_F(SvAssignTest, IntegersNumbersAndUndefTakeTheEarlyExits) {
  // A row gives the target's type before, after an integer and after a number. A target is widened
  // when its type lacks room for the new value: an integer target given a number becomes SVt_PVNV,
  // while SVt_PVMG holds either and stays.
  struct Case {
    svtype dtype;
    svtype after_iv, after_nv;
  } cases[] = {{SVt_NULL, SVt_IV, SVt_NV},
               {SVt_IV, SVt_IV, SVt_PVNV},
               {SVt_NV, SVt_PVNV, SVt_NV},
               {SVt_PV, SVt_PVIV, SVt_PVNV},
               {SVt_PVMG, SVt_PVMG, SVt_PVMG}};
  // UV_MAX does not fit a signed integer, so the copy is right only if SVf_IVisUV comes with it.
  SV *iv = Quon_newSVuv(UV_MAX);
  SV *nv = Quon_newSVnv(-2.25);
  for (const Case &c : cases) {
    SV *d = Quon_newSV_type(c.dtype);
    if (c.dtype >= SVt_PV) Quon_sv_setpv(d, "old text");
    Quon_sv_setsv_flags(d, iv, SV_GET_MAGIC);
    EXPECT_EQ(SvTYPE(d), c.after_iv) << c.dtype;
    EXPECT_EQ(SvFLAGS(d) & VALUE_BITS, (U32)(SVf_IOK | SVp_IOK | SVf_IVisUV));
    EXPECT_EQ(SvUVX(d), UV_MAX);
    SvREFCNT_dec(d);
    // The first assignment may have widened the target, so the number needs a new one of the
    // original type.
    d = Quon_newSV_type(c.dtype);
    Quon_sv_setsv_flags(d, nv, SV_GET_MAGIC);
    EXPECT_EQ(SvTYPE(d), c.after_nv) << c.dtype;
    EXPECT_EQ(SvFLAGS(d) & VALUE_BITS, (U32)(SVf_NOK | SVp_NOK));
    EXPECT_EQ(SvNVX(d), -2.25);
    Quon_sv_setsv_flags(d, nullptr, SV_GET_MAGIC);  // NULL means undef
    EXPECT_FALSE(SvOK(d));
    SvREFCNT_dec(d);
  }
  for (SV *sv : {iv, nv}) SvREFCNT_dec(sv);
}

TEST_F(SvAssignTest, StringsCopyWithTheirNumericState) {
  SV *src = newSVpvs("12");
  SvUTF8_on(src);
  Quon_sv_upgrade(src, SVt_PVNV);  // with an exact number beside the string
  SvNV_set(src, 12.0);
  SvNOK_on(src);
  // Only the public flag is cleared. SVp_POK stays set, and that is enough for the string to be
  // copied.
  SvFLAGS_off(src, SVf_POK);  // the string stays only privately valid
  SV *d = Quon_newSViv(5);
  Quon_sv_setsv_flags(d, src, SV_GET_MAGIC);
  EXPECT_EQ(PvOf(d), "12");
  // The source is no temporary, so the target must get a buffer of its own.
  EXPECT_NE(SvPVX(d), SvPVX(src));
  // A private-only string becomes public; numeric publicity is kept.
  EXPECT_EQ(SvFLAGS(d) & VALUE_BITS, (U32)(SVf_POK | SVp_POK | SVf_UTF8 | (SvFLAGS(src) & (SVf_NOK | SVp_NOK))));
  EXPECT_EQ(SvNVX(d), SvNVX(src));
  for (SV *sv : {src, d}) SvREFCNT_dec(sv);
}

TEST_F(SvAssignTest, TemporariesHandTheirBufferOver) {
  SV *tmp = Quon_sv_2mortal(newSVpvs("result"));
  char *buf = SvPVX(tmp);
  SV *d = newSVpvs("x");
  Quon_sv_setsv_flags(d, tmp, SV_GET_MAGIC | SV_SHARE_KEYS);
  // The same address shows that the buffer moved instead of being copied; the source is left
  // undefined, without a buffer.
  EXPECT_EQ(SvPVX(d), buf);
  EXPECT_EQ(PvOf(d), "result");
  EXPECT_FALSE(SvTEMP(d));
  EXPECT_FALSE(SvTEMP(tmp));
  EXPECT_EQ(SvPVX(tmp), nullptr);
  EXPECT_EQ(SvLEN(tmp), 0u);
  EXPECT_FALSE(SvOK(tmp));

  // Not stolen: with SV_NO_STEAL, from a shared temporary, or in a list
  // assignment.
  SV *tmp2 = Quon_sv_2mortal(newSVpvs("kept"));
  Quon_sv_setsv_flags(d, tmp2, SV_GET_MAGIC | SV_NO_STEAL);
  EXPECT_NE(SvPVX(d), SvPVX(tmp2));
  EXPECT_EQ(PvOf(tmp2), "kept");
  // With a second reference someone else could still read the temporary, so its buffer must stay.
  Quon_SvREFCNT_inc(tmp2);
  Quon_sv_setsv_flags(d, tmp2, SV_GET_MAGIC);
  EXPECT_NE(SvPVX(d), SvPVX(tmp2));
  // Back to one reference, so that the list assignment op set next is the one thing that prevents
  // stealing.
  SvREFCNT_dec(tmp2);
  OP op{};
  op.op_type = OP_AASSIGN;
  QN_op = &op;
  Quon_sv_setsv_flags(d, tmp2, SV_GET_MAGIC);
  EXPECT_NE(SvPVX(d), SvPVX(tmp2));
  EXPECT_EQ(PvOf(d), "kept");
  SV *copy = Quon_newSVsv(Quon_sv_2mortal(newSVpvs("dup")));
  EXPECT_EQ(PvOf(copy), "dup");
  for (SV *sv : {d, copy}) SvREFCNT_dec(sv);
}

TEST_F(SvAssignTest, ReferencesAreCountedAndNeverWeak) {
  SV *target = Quon_newSViv(1);
  SV *ref = Quon_newRV(target);
  SvFLAGS_on(ref, SVprv_WEAKREF);  // as a weakened reference looks
  SV *d = newSVpvs("some string");
  Quon_sv_setsv_flags(d, ref, SV_GET_MAGIC);
  EXPECT_TRUE(SvROK(d));
  EXPECT_FALSE(SvWEAKREF(d));
  EXPECT_EQ(SvRV(d), target);
  // Three owners: the test itself, ref and d. The weak flag is not copied, so d holds a counted
  // reference.
  EXPECT_EQ(SvREFCNT(target), 3u);
  EXPECT_EQ(SvLEN(d), 0u);  // its old buffer was freed
  // Assigning over a reference drops it.
  Quon_sv_setsv_flags(d, &QN_sv_undef, SV_GET_MAGIC);
  // The reference d dropped may be waiting among the temporaries; freeing them settles the count
  // before it is read.
  FREETMPS;
  EXPECT_EQ(SvREFCNT(target), 2u);
  // ref was counted when it was made, so it has to be released as an ordinary reference; freed as
  // a weak one it would not give its count back.
  SvFLAGS_off(ref, SVprv_WEAKREF);
  for (SV *sv : {d, ref, target}) SvREFCNT_dec(sv);
}

TEST_F(SvAssignTest, ContainersCannotBeCopied) {
  SV *av = Quon_newSV_type(SVt_PVAV);
  SV *hv = Quon_newSV_type(SVt_PVHV);
  SV *s = newSVpvs("x");
  // The wording tells the sides apart: "Bizarre copy of" when the source is a container, "Cannot
  // copy to" when the target is. With a current op its name is appended, as in the last two
  // checks.
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setsv_flags(s, av, 0); }), "Bizarre copy of ARRAY"));
  EXPECT_EQ(PvOf(s), "x");
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setsv_flags(hv, s, 0); }), "Cannot copy to HASH"));
  OP op{};
  op.op_type = OP_AASSIGN;
  QN_op = &op;
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setsv_flags(s, hv, 0); }), "Bizarre copy of HASH in aassign"));
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setsv_flags(av, s, 0); }), "Cannot copy to ARRAY in aassign"));
  SvREFCNT_dec(s);
}

TEST_F(SvAssignTest, FreedValuesAndReadOnlyTargetsDie) {
  SV *s = newSVpvs("x");
  SV dead{};  // a head as freeing leaves it (freed heads are soon reused)
  // Setting the whole type mask is what marks a head as freed.
  dead.sv_flags = SVTYPEMASK;
  SV *freed = &dead;
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setsv_flags(s, freed, 0); }), "panic: attempt to copy freed scalar"));
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setsv_flags(freed, s, 0); }), "panic: attempt to copy value"));
  SV *ro = Quon_newSViv(1);
  SvREADONLY_on(ro);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setsv_flags(ro, s, 0); }), "Modification of a read-only value"));
  EXPECT_EQ(SvIVX(ro), 1);
  Quon_sv_setsv_flags(s, s, 0);  // the same value on both sides: nothing
  EXPECT_EQ(PvOf(s), "x");
  for (SV *sv : {s, ro}) SvREFCNT_dec(sv);
}

TEST_F(SvAssignTest, MortalCopiesAndSetMagicForm) {
  SV *src = newSVpvs("abc");
  const SSize_t ix = QN_tmps_ix;
  SV *m = Quon_sv_mortalcopy(src);
  // The copy takes one slot on the temporaries stack, which owns it, so the test does not release
  // m itself.
  EXPECT_EQ(QN_tmps_ix, ix + 1);
  EXPECT_TRUE(SvTEMP(m));
  EXPECT_EQ(PvOf(m), "abc");
  SV *d = Quon_newSV(0);
  Quon_sv_setsv_mg(d, src);
  EXPECT_EQ(PvOf(d), "abc");
  for (SV *sv : {src, d}) SvREFCNT_dec(sv);
}

// Get-magic that sets an integer; afterwards it is only privately valid.
static int S_get_seven(SV *sv, MAGIC *) {
  // Runs on a read with SV_GET_MAGIC and stores a new 7, so the value comes from here and not from
  // an earlier assignment.
  Quon_sv_setiv(sv, 7);
  return 0;
}
// The first slot is the get handler; the empty others leave the remaining operations without one.
static const MGVTBL S_seven_vtbl = {S_get_seven, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(SvAssignTest, MagicalValuesGiveTheirGetValue) {
  SV *magical = Quon_newSV_type(SVt_PVMG);
  Quon_sv_magicext(magical, nullptr, '~', &S_seven_vtbl, nullptr, 0);
  ASSERT_TRUE(SvGMAGICAL(magical));
  STRLEN len;
  const char *s = Quon_sv_2pv_flags(magical, &len, SV_GET_MAGIC);
  // The handler supplies an integer, so the string "7" is made from it on request.
  EXPECT_EQ(std::string(s, len), "7");
  EXPECT_TRUE(SvPOKp(magical));
  EXPECT_FALSE(SvPOK(magical));  // the string stays private to the magic
  EXPECT_EQ(Quon_sv_2iv_flags(magical, SV_GET_MAGIC), 7);
  EXPECT_FALSE(SvIOK(magical));  // nothing is cached publicly
  SV *d = Quon_newSV(0);
  Quon_sv_setsv_flags(d, magical, SV_GET_MAGIC);
  EXPECT_EQ(PvOf(d), "7");
  EXPECT_TRUE(SvPOK(d));  // a public string in the copy
  // The string became public in the copy, but the integer beside it keeps its private flag alone.
  EXPECT_EQ(SvFLAGS(d) & (SVf_IOK | SVp_IOK), (U32)SVp_IOK);
  EXPECT_EQ(SvIVX(d), 7);
  SvREFCNT_dec(d);
}
