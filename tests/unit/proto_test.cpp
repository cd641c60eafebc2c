// Prototypes applied to sub calls.
#include "support.h"

class ProtoTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
    SetUpCompilingSub();
    QN_errors = Quon_newSVpvn("", 0);
  }
  void TearDown() override {
    SvREFCNT_dec(QN_errors);
    QN_errors = nullptr;
    TearDownCompilingSub();
    TearDownMainStash();
    InterpTest::TearDown();
  }
  std::string Errors() { return std::string(SvPVX(QN_errors), SvCUR(QN_errors)); }

  // A sub named `name` in main with the given prototype (NULL: none).
  static GV *DeclareSub(const char *name, const char *proto) {
    GV *gv = Quon_gv_fetchpv(name, GVFETCH_ADD, SVt_PVCV);
    CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
    if (proto) {
      Quon_sv_grow((SV *)cv, strlen(proto) + 1);
      strcpy(SvPVX(cv), proto);
      SvCUR_set(cv, strlen(proto));
      SvFLAGS(cv) |= SVf_POK | SVp_POK;
    }
    GvCV(gv) = cv;
    Quon_cv_set_gv(cv, gv);
    return gv;
  }
  static OP *Const(IV v) { return Quon_newSVOP(OP_CONST, 0, Quon_newSViv(v)); }
  // f(args...) as the grammar builds it.
  static OP *Call(GV *gv, std::initializer_list<OP *> args) {
    OP *list = nullptr;
    for (OP *a : args) list = Quon_append_elem(OP_LIST, list, a);
    list = Quon_append_elem(OP_LIST, list, Quon_newCVREF(0, Quon_newGVOP(OP_GV, 0, gv)));
    return Quon_newUNOP(OP_ENTERSUB, OPf_STACKED, list);
  }
};

TEST_F(ProtoTest, ArgumentCountsAreChecked) {
  GV *f = DeclareSub("f", "$$");
  Quon_op_free(Call(f, {Const(1)}));
  EXPECT_NE(Errors().find("Not enough arguments for main::f"), std::string::npos) << Errors();
  Quon_sv_setpvn(QN_errors, "", 0);
  Quon_op_free(Call(f, {Const(1), Const(2), Const(3)}));
  EXPECT_NE(Errors().find("Too many arguments for main::f"), std::string::npos) << Errors();
  Quon_sv_setpvn(QN_errors, "", 0);
  Quon_op_free(Call(f, {Const(1), Const(2)}));
  EXPECT_EQ(Errors(), "");
}

TEST_F(ProtoTest, SpacesAndOptionalArguments) {
  GV *g = DeclareSub("g", "$ ;$");
  Quon_op_free(Call(g, {Const(1)}));
  Quon_op_free(Call(g, {Const(1), Const(2)}));
  EXPECT_EQ(Errors(), "");
}

TEST_F(ProtoTest, ReferencePrototypesWantTheRightKind) {
  GV *h = DeclareSub("h", "\\@");
  Quon_op_free(Call(h, {Const(1)}));
  EXPECT_NE(Errors().find("Type of arg 1 to main::h must be array (not constant item)"), std::string::npos)
      << Errors();
  Quon_sv_setpvn(QN_errors, "", 0);
  GV *k = DeclareSub("k", "\\[$@%]");
  Quon_op_free(Call(k, {Const(1)}));
  EXPECT_NE(Errors().find("Type of arg 1 to main::k must be one of [$@%] (not constant item)"), std::string::npos)
      << Errors();
}

TEST_F(ProtoTest, MalformedPrototypesAreFatal) {
  GV *m = DeclareSub("m", "_$");
  testing::internal::CaptureStderr();
  int code = RunCatching([&] { Call(m, {Const(1)}); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Malformed prototype for main::m: _$"), std::string::npos) << err;
}

TEST_F(ProtoTest, CallsWithoutPrototypeOrBeforeDefinition) {
  GV *late = Quon_gv_fetchpv("late", GVFETCH_ADD, SVt_PVCV);  // no sub yet
  OP *call = Call(late, {Const(1), Const(2), Const(3)});
  EXPECT_EQ(Errors(), "");
  EXPECT_TRUE(call->op_private & 0x20);  // has a target
  Quon_op_free(call);
}
