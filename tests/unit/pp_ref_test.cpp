// References: symbolic references and strict refs, scalar and glob
// dereference, making references, ref, bless, glob elements, prototypes of
// built-ins, the last index of an array and lock.
#include "pp_testutil.h"

namespace {

using Strings = std::vector<std::string>;

class PpRefTest : public PpTest {
 protected:
  static SV *PV_(const char *pv) { return Quon_newSVpvn(pv, strlen(pv)); }
  static SV *RefTo(SV *sv) { return Quon_newRV_noinc(sv); }
  // Runs one unary op on a constant operand and returns the result.
  SV *Unary(int type, SV *operand, U8 flags = OPf_WANT_SCALAR, U8 priv = 0, PADOFFSET targ = 0) {
    QN_stack_sp = QN_stack_base;
    OP *o = Unop(type, flags, priv, targ);
    Run({Const(operand), o});
    EXPECT_EQ(Depth(), 1);
    return Item(1);
  }
};

TEST_F(PpRefTest, StrictRefsRefuseStringsAndUndef) {
  const std::string forty(40, 'x');
  struct Case {
    SV *name;
    const char *message;
  } cases[] = {
      {PV_("abc"), "Can't use string (\"abc\") as a SCALAR ref while \"strict refs\" in use at t.qn line 7.\n"},
      {PV_(forty.c_str()), nullptr},
      {Quon_newSV(0), "Can't use an undefined value as a SCALAR reference at t.qn line 7.\n"},
  };
  const std::string long_message = "Can't use string (\"" + std::string(32, 'x') +
                                   "\"...) as a SCALAR ref while \"strict refs\" in use at t.qn line 7.\n";
  for (const Case &c : cases) {
    int code = 0;
    const std::string err = RunStderr({Const(c.name), Unop(OP_RV2SV, OPf_WANT_SCALAR, HINTBIT_STRICT_REFS)}, &code);
    EXPECT_EQ(err, c.message ? c.message : long_message);
    EXPECT_NE(code, 0);
    QN_stack_sp = QN_stack_base;
  }
}

TEST_F(PpRefTest, SymbolicScalarOfUndefIsDroppedInListContext) {
  // An array or hash dereference drops the value from the list.
  QN_op = Unop(OP_RV2AV, OPf_WANT_LIST);
  SV **sp = QN_stack_base + 1;
  *sp = Quon_newSV(0);
  EXPECT_EQ(Quon_softref2xv(*sp, "an ARRAY", SVt_PVAV, &sp), nullptr);
  EXPECT_EQ(sp, QN_stack_base);
  EXPECT_EQ(Unary(OP_RV2SV, Quon_newSV(0), OPf_WANT_LIST), &QN_sv_undef);
}

TEST_F(PpRefTest, ScalarDereferenceByNameReferenceAndGlob) {
  GV *gv = Quon_gv_fetchpvn_flags("s", 1, GVFETCH_ADD, SVt_PV);
  SV *target = GvSVn(gv);
  EXPECT_EQ(Unary(OP_RV2SV, PV_("s")), target);
  EXPECT_EQ(Unary(OP_RV2SV, (SV *)gv), target);
  SV *referent = Quon_newSViv(5);
  EXPECT_EQ(Unary(OP_RV2SV, Quon_newRV(referent)), referent);
  EXPECT_EQ(RunStderr({Const(RefTo((SV *)Quon_newAV())), Unop(OP_RV2SV, OPf_WANT_SCALAR)}),
            "Not a SCALAR reference at t.qn line 7.\n");
  EXPECT_EQ(RunStderr({Const(Quon_newRV(referent)), Unop(OP_RV2SV, OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_INTRO)}),
            "Can't localize through a reference at t.qn line 7.\n");
}

TEST_F(PpRefTest, GlobDereference) {
  GV *gv = Quon_gv_fetchpvn_flags("FH", 2, GVFETCH_ADD, SVt_PVGV);
  EXPECT_EQ(Unary(OP_RV2GV, PV_("FH")), (SV *)gv);
  EXPECT_EQ(Unary(OP_RV2GV, Quon_newRV((SV *)gv)), (SV *)gv);
  // An rvalue test of a missing name creates nothing.
  EXPECT_EQ(Unary(OP_RV2GV, PV_("Nowhere"), OPf_WANT_SCALAR | OPf_SPECIAL), &QN_sv_undef);
  EXPECT_EQ(Quon_gv_fetchpvn_flags("Nowhere", 7, 0, SVt_PVGV), nullptr);
  EXPECT_EQ(RunStderr({Const(RefTo(Quon_newSViv(1))), Unop(OP_RV2GV, OPf_WANT_SCALAR)}),
            "Not a GLOB reference at t.qn line 7.\n");
  // An I/O value is wrapped in a nameless glob.
  SV *io = Quon_newSV_type(SVt_PVIO);
  SV *wrapped = Unary(OP_RV2GV, Quon_newRV(io));
  ASSERT_TRUE(is_real_glob(wrapped));
  EXPECT_EQ((SV *)GvIOp((GV *)wrapped), io);
}

TEST_F(PpRefTest, GlobVivifiesIntoAnUndefinedLexicalUnderItsName) {
  Quon_sv_setpv(pad_[8], "$fh");
  SV *lexical = Quon_newSV(0);
  SV *result = Unary(OP_RV2GV, lexical, OPf_WANT_SCALAR, OPpDEREF_SV, 8);
  ASSERT_TRUE(SvROK(lexical));
  EXPECT_EQ(SvRV(lexical), result);
  EXPECT_STREQ(GvNAME((GV *)result), "$fh");
  EXPECT_EQ(Quon_gv_fetchpvn_flags("$fh", 3, 0, SVt_PVGV), nullptr);
}

TEST_F(PpRefTest, RefgenByContextAndPadTemporaries) {
  SV *a = Quon_newSViv(1), *b = Quon_newSViv(2);
  Run({Mark(), Const(a), Const(b), Op(OP_REFGEN, OPf_WANT_LIST)});
  ASSERT_EQ(Depth(), 2);
  EXPECT_EQ(SvRV(Item(1)), a);
  EXPECT_EQ(SvRV(Item(2)), b);
  QN_stack_sp = QN_stack_base;
  Run({Mark(), Const(a), Const(b), Op(OP_REFGEN, OPf_WANT_SCALAR)});
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(SvRV(Item(1)), b);
  QN_stack_sp = QN_stack_base;
  Run({Mark(), Op(OP_REFGEN, OPf_WANT_SCALAR)});
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(SvRV(Item(1)), &QN_sv_undef);

  SV *tmp = Quon_newSViv(3);
  SvFLAGS(tmp) |= SVs_PADTMP;
  SV *ref = Unary(OP_SREFGEN, tmp);
  EXPECT_NE(SvRV(ref), tmp);
  Quon_sv_setiv(tmp, 4);
  EXPECT_EQ(SvIV(SvRV(ref)), 3);
}

TEST_F(PpRefTest, RefNamesTheReferentsKind) {
  HV *anon = Quon_newHV();
  Quon_hv_name_set(anon, "Obj", 3, 0);
  SV *blessed = Quon_newRV_noinc((SV *)Quon_newAV());
  Quon_sv_bless(blessed, Quon_gv_stashpvn("Obj", 3, GVFETCH_ADD));
  struct Case {
    SV *sv;
    const char *name;
  } cases[] = {
      {RefTo(Quon_newSViv(1)), "SCALAR"},
      {RefTo(RefTo(Quon_newSViv(1))), "REF"},
      {RefTo((SV *)Quon_newAV()), "ARRAY"},
      {RefTo((SV *)Quon_newHV()), "HASH"},
      {RefTo(Quon_newSV_type(SVt_PVCV)), "CODE"},
      {blessed, "Obj"},
      {Quon_newSViv(1), ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Str(Unary(OP_REF, c.sv, OPf_WANT_SCALAR, 0, 7)), c.name);
}

TEST_F(PpRefTest, BlessIntoTheEmptyNameOrAReference) {
  QN_dowarn = G_WARN_ON;
  SV *ref = RefTo((SV *)Quon_newHV());
  QN_stack_sp = QN_stack_base;
  EXPECT_EQ(RunStderr({Const(ref), ConstPV(""), Op(OP_BLESS, OPf_WANT_SCALAR, 2)}),
            "Explicit blessing to '' (assuming package main) at t.qn line 7.\n");
  EXPECT_EQ(SvSTASH(SvRV(ref)), QN_defstash);
  QN_stack_sp = QN_stack_base;
  EXPECT_EQ(RunStderr({Const(ref), Const(RefTo(Quon_newSViv(1))), Op(OP_BLESS, OPf_WANT_SCALAR, 2)}),
            "Attempt to bless into a reference at t.qn line 7.\n");
  QN_stack_sp = QN_stack_base;
  Run({Const(ref), Op(OP_BLESS, OPf_WANT_SCALAR, 1)});
  EXPECT_EQ(SvSTASH(SvRV(ref)), QN_defstash);
}

TEST_F(PpRefTest, GlobElementsByKey) {
  QN_dowarn = G_WARN_ON;
  GV *gv = Quon_gv_fetchpvn_flags("E", 1, GVFETCH_ADD, SVt_PVAV);
  AV *av = GvAVn(gv);
  auto elem = [&](const char *key) {
    QN_stack_sp = QN_stack_base;
    Run({Const((SV *)gv), ConstPV(key), Op(OP_GELEM, OPf_WANT_SCALAR)});
    EXPECT_EQ(Depth(), 1);
    return Item(1);
  };
  EXPECT_EQ(SvRV(elem("ARRAY")), (SV *)av);
  EXPECT_EQ(SvRV(elem("GLOB")), (SV *)gv);
  EXPECT_EQ(SvRV(elem("SCALAR")), GvSV(gv));
  EXPECT_EQ(Str(elem("NAME")), "E");
  EXPECT_EQ(Str(elem("PACKAGE")), "main");
  EXPECT_EQ(elem("HASH"), &QN_sv_undef);
  EXPECT_EQ(elem("BOGUS"), &QN_sv_undef);
  testing::internal::CaptureStderr();
  EXPECT_EQ(elem("FILEHANDLE"), &QN_sv_undef);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Use of *glob{FILEHANDLE} is deprecated at t.qn line 7.\n");
}

TEST_F(PpRefTest, PrototypesOfBuiltins) {
  struct Case {
    const char *name;
    const char *proto;  // NULL: undef
  } cases[] = {
      {"CORE::lc", "_"},         {"CORE::splice", "\\@;$$@"}, {"CORE::push", "\\@@"},
      {"CORE::open", "*;$@"},    {"CORE::mkdir", "_;$"},      {"CORE::keys", "\\[@%]"},
      {"CORE::system", nullptr}, {"CORE::if", nullptr},
  };
  for (const Case &c : cases) {
    SV *proto = Unary(OP_PROTOTYPE, PV_(c.name));
    if (c.proto)
      EXPECT_EQ(Str(proto), c.proto) << c.name;
    else
      EXPECT_EQ(proto, &QN_sv_undef) << c.name;
  }
  EXPECT_EQ(RunStderr({ConstPV("CORE::nosuch"), Unop(OP_PROTOTYPE, OPf_WANT_SCALAR)}),
            "Can't find an opnumber for \"nosuch\" at t.qn line 7.\n");
}

TEST_F(PpRefTest, PrototypeOfASubIsItsString) {
  CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
  Quon_sv_setpvn((SV *)cv, "$$", 2);
  EXPECT_EQ(Str(Unary(OP_PROTOTYPE, Quon_newRV((SV *)cv))), "$$");
  EXPECT_EQ(Unary(OP_PROTOTYPE, Quon_newRV(Quon_newSV_type(SVt_PVCV))), &QN_sv_undef);
}

TEST_F(PpRefTest, LastIndexAndLock) {
  AV *av = Quon_newAV();
  for (int i = 0; i < 3; i++) Quon_av_push(av, Quon_newSViv(i));
  EXPECT_EQ(SvIV(Unary(OP_AV2ARYLEN, (SV *)av)), 2);
  SV *locked = Unary(OP_LOCK, (SV *)av);
  ASSERT_TRUE(SvROK(locked));
  EXPECT_EQ(SvRV(locked), (SV *)av);
  SV *scalar = Quon_newSViv(1);
  EXPECT_EQ(Unary(OP_LOCK, scalar), scalar);
}

TEST_F(PpRefTest, PosWithoutAMatchIsUndef) {
  EXPECT_EQ(Unary(OP_POS, PV_("abc"), OPf_WANT_SCALAR, 0, 7), &QN_sv_undef);
}

}  // namespace
