// Code values: constant detection in op chains, prototype comparison,
// constant subs' native body, emptying a code value.
#include "support.h"

#include <string>
#include <vector>

namespace {
// Supplies a current statement for warnings to refer to and keeps the op records that tests thread
// by hand, so that they can be released together at the end.
class OpSubTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The statement is cleared and filled in by hand before QN_curcop points at it. As a member it
    // lives as long as the test object.
    cop_ = {};
    cop_.op_type = OP_NEXTSTATE;
    CopLINE(&cop_) = 3;
    QN_curcop = &cop_;
    QN_dowarn = 0;
  }
  void TearDown() override {
    // cop_ goes away with the test object, so the global pointer to it must be cleared here.
    QN_curcop = nullptr;
    QN_dowarn = 0;
    for (OP *o : ops_) Quon_op_destroy_record(o);
    InterpTest::TearDown();
  }
  // Bare records threaded by hand; freed without their values.
  OP *Op(unsigned type, SV *sv = nullptr) {
    // Sized as an SVOP whatever the type, so that the op_sv slot can be written even for ops that
    // carry no value. The zero fill leaves op_next null until Thread sets it.
    OP *o = (OP *)calloc(1, sizeof(SVOP));
    o->op_type = (U16)type;
    o->op_ppaddr = QN_ppaddr[type];
    cSVOPx(o)->op_sv = sv;
    ops_.push_back(o);
    return o;
  }
  // Links each op to the one after it and returns the first. The last op's op_next is left as it
  // was, which is what keeps the self-loop in the constant-body test intact. The chain must not be
  // empty, because its first element is read.
  static OP *Thread(std::initializer_list<OP *> chain) {
    OP *prev = nullptr;
    for (OP *o : chain) {
      if (prev) prev->op_next = o;
      prev = o;
    }
    return *chain.begin();
  }
  // The prototype is stored as the code value's own string. A null proto leaves it without a
  // string, which differs from "", a prototype that takes no arguments.
  static CV *NewCV(const char *proto) {
    CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
    if (proto) Quon_sv_setpv((SV *)cv, proto);
    return cv;
  }
  // Returns what fn wrote to standard error, including the message if it dies. The exit code is
  // dropped, so a caller that needs it must run its own RunCatching inside fn.
  static std::string Warned(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    RunCatching(fn);
    return testing::internal::GetCapturedStderr();
  }
  COP cop_;
  std::vector<OP *> ops_;
};

TEST_F(OpSubTest, ConstantBodiesAreRecognised) {
  SV *v = Quon_newSViv(42);
  SV *w = Quon_newSViv(7);
  // nextstate, const, leavesub: the constant
  EXPECT_EQ(Quon_op_const_sv(Thread({Op(OP_NEXTSTATE), Op(OP_CONST, v), Op(OP_LEAVESUB)}), nullptr), v);
  // a value followed by an op that loops to itself ends the walk too
  OP *self = Op(OP_NULL);
  self->op_next = self;
  // Here the chain is const, then an op whose op_next is itself. The walk has to notice the
  // repeat, or it would not end.
  EXPECT_EQ(Quon_op_const_sv(Thread({Op(OP_CONST, v), self}), nullptr), v);
  // two values, or anything but a constant, is not a constant body
  EXPECT_EQ(Quon_op_const_sv(Thread({Op(OP_CONST, v), Op(OP_CONST, w), Op(OP_LEAVESUB)}), nullptr), nullptr);
  EXPECT_EQ(Quon_op_const_sv(Thread({Op(OP_GVSV), Op(OP_LEAVESUB)}), nullptr), nullptr);
  EXPECT_EQ(Quon_op_const_sv(Thread({Op(OP_PUSHMARK), Op(OP_LEAVESUB)}), nullptr), nullptr);
  EXPECT_EQ(Quon_op_const_sv(nullptr, nullptr), nullptr);
  // The hand-made records hold v and w without owning them, so the test drops the references
  // itself.
  SvREFCNT_dec(v);
  SvREFCNT_dec(w);
}

TEST_F(OpSubTest, PrototypeMismatchWarnsWithBothPrototypes) {
  CV *cv = NewCV("$$");
  // The new prototype is passed with an explicit length, here one character against the two
  // already stored.
  EXPECT_NE(Warned([&] { Quon_cv_ckproto_len(cv, nullptr, "$", 1); }).find("Prototype mismatch: ($$) vs ($)"),
            std::string::npos);
  EXPECT_EQ(Warned([&] { Quon_cv_ckproto_len(cv, nullptr, "$$", 2); }), "");
  EXPECT_NE(Warned([&] { Quon_cv_ckproto_len(cv, nullptr, nullptr, 0); }).find("Prototype mismatch: ($$) vs none"),
            std::string::npos);
  // A sub without a prototype matches a missing one silently, but not an empty one: "none" and
  // "()" are different declarations. The doubled colon belongs to the expected text.
  CV *bare = NewCV(nullptr);
  EXPECT_EQ(Warned([&] { Quon_cv_ckproto_len(bare, nullptr, nullptr, 0); }), "");
  EXPECT_NE(Warned([&] { Quon_cv_ckproto_len(bare, nullptr, "", 0); }).find("Prototype mismatch:: none vs ()"),
            std::string::npos);
  SvREFCNT_dec(cv);
  SvREFCNT_dec(bare);
}

TEST_F(OpSubTest, ConstantSubReturnsItsValueAndIgnoresArguments) {
  CV *cv = NewCV("");
  SV *value = Quon_newSViv(5);
  // The code value takes over the reference made above, which matters for the count checked after
  // it is emptied.
  CvXSUBANY(cv).any_sv = value;
  CvFLAGS(cv) |= CVf_CONST | CVf_ISXSUB;
  CvXSUB(cv) = Quon_const_sv_xsub;
  EXPECT_EQ(Quon_cv_const_sv(cv), value);

  // A native sub finds its arguments between the mark and the stack top, so the call is set up by
  // hand: mark, two arguments, then PUTBACK to publish the local stack pointer.
  dSP;
  PUSHMARK(sp);
  XPUSHs(&QN_sv_yes);
  XPUSHs(&QN_sv_no);
  PUTBACK;
  // Two arguments were pushed, so this is the stack top from before them. A single result must end
  // up at base + 1, in place of the first argument.
  SV **base = QN_stack_sp - 2;
  Quon_const_sv_xsub(cv);
  ASSERT_EQ(QN_stack_sp, base + 1);
  EXPECT_EQ(*QN_stack_sp, value);
  QN_stack_sp = base;

  // Emptying forgets the prototype and releases the value.
  SvREFCNT_inc_simple_void_NN(value);
  // The value has two references at this point, its own and the one just added. Emptying the sub
  // drops one, which leaves the count of 1 checked below and keeps value readable.
  Quon_cv_undef(cv);
  EXPECT_FALSE(SvPOK(cv));
  EXPECT_EQ(CvFLAGS(cv), 0);
  EXPECT_EQ(Quon_cv_const_sv(cv), nullptr);
  EXPECT_EQ(SvREFCNT(value), 1u);
  SvREFCNT_dec(value);
  SvREFCNT_dec(cv);
}

TEST_F(OpSubTest, ActiveSubCannotBeEmptied) {
  CV *cv = NewCV(nullptr);
  OP *root = Quon_newOP(OP_NULL, 0);
  CvROOT(cv) = root;
  // A depth above zero marks the sub as being called, which is what makes emptying it an error.
  CvDEPTH(cv) = 1;
  int code = 0;
  // The inner RunCatching catches the death and keeps its code, while Warned collects the message
  // around it.
  const std::string err = Warned([&] { code = RunCatching([&] { Quon_cv_undef(cv); }); });
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("Can't undef active subroutine"), std::string::npos);
  // The refusal must come before anything is released. With the root still in place, the second
  // attempt at depth 0 can free it normally.
  EXPECT_EQ(CvROOT(cv), root);
  CvDEPTH(cv) = 0;
  Quon_cv_undef(cv);
  EXPECT_EQ(CvROOT(cv), nullptr);
  SvREFCNT_dec(cv);
}
}  // namespace

namespace {
// Definitions that reach the symbol table.
class SubDefTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
  }
  void TearDown() override {
    QN_compcv = nullptr;
    QN_defstash = QN_curstash = nullptr;
    QN_curcop = nullptr;
    InterpTest::TearDown();
  }
  static OP *Str(const char *text) { return Quon_newSVOP(OP_CONST, 0, Quon_newSVpv(text, 0)); }
  // A bare declaration, as the parser hands it over: a fresh code value
  // being compiled and the save-stack floor below the name ops.
  static std::string Declare(const char *name, const char *proto, CV **result) {
    testing::internal::CaptureStderr();
    RunCatching([&] {
      // Taken before the code value is made, so that it marks the save stack as it was when the
      // declaration began.
      const I32 floor = QN_savestack_ix;
      // A fresh one is needed for each declaration, because Quon_newSUB uses it up and leaves
      // QN_compcv null.
      QN_compcv = (CV *)Quon_newSV_type(SVt_PVCV);
      *result = Quon_newSUB(floor, Str(name), proto ? Str(proto) : nullptr, nullptr);
    });
    return testing::internal::GetCapturedStderr();
  }
  // Looks the name up without creating it, so null means that the declaration left no entry.
  static SV *Entry(const char *name) {
    SV **svp = Quon_hv_fetch(QN_defstash, name, (I32)strlen(name), 0);
    return svp ? *svp : nullptr;
  }
};

TEST_F(SubDefTest, DeclarationsKeepOnlyThePrototypeInTheStashEntry) {
  // Starts as a non-null pointer, so that the null found afterwards must have been stored by the
  // call.
  CV *cv = (CV *)&QN_sv_undef;
  EXPECT_EQ(Declare("f", nullptr, &cv), "");
  EXPECT_EQ(cv, nullptr);
  EXPECT_EQ(QN_compcv, nullptr);
  SV *f = Entry("f");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(SvIOK(f));
  // A plain declaration needs no glob: the entry is just the integer -1, meaning declared without
  // a prototype. With a prototype, the entry is that string instead.
  EXPECT_EQ(SvIVX(f), -1);

  EXPECT_EQ(Declare("g", "$$", &cv), "");
  SV *g = Entry("g");
  ASSERT_TRUE(g && SvPOK(g));
  EXPECT_EQ(std::string(SvPVX(g), SvCUR(g)), "$$");
  // The mismatch is a warning and not an error, so the new prototype still replaces the old one.
  EXPECT_NE(Declare("g", "$", &cv).find("Prototype mismatch: ($$) vs ($)"), std::string::npos);
  EXPECT_EQ(std::string(SvPVX(g), SvCUR(g)), "$");

  // An integer other than -1 is neither of the two forms a declaration leaves behind, and so draws
  // a different warning.
  Quon_sv_setiv(g, 5);
  EXPECT_NE(Declare("g", "$", &cv).find("Runaway prototype"), std::string::npos);
}

TEST_F(SubDefTest, NativeSubWithoutEntryPointDies) {
  testing::internal::CaptureStderr();
  // A native sub without a function to call is refused when it is defined, not later when it is
  // called; the message names both the sub and its source.
  EXPECT_NE(RunCatching([] { Quon_newXS("Ext::f", nullptr, "ext.c"); }), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("panic: no address for 'Ext::f' in 'ext.c'"),
            std::string::npos);
}

TEST_F(SubDefTest, MySubIsNotImplemented) {
  testing::internal::CaptureStderr();
  const I32 floor = QN_savestack_ix;
  EXPECT_NE(RunCatching([] { Quon_newMYSUB(0, Str("f"), nullptr, nullptr, nullptr); }), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("\"my sub\" not yet implemented"), std::string::npos);
  Quon_leave_scope(floor);  // frees the scheduled op
}
}  // namespace
