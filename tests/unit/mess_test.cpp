// Messages: the location suffix, fatal errors, queued compile errors,
// categorised warnings and their enable and fatal tests.
#include "support.h"

#include <string>

namespace {

SV *NewString(const char *text) {
  const STRLEN len = strlen(text);
  SV *sv = Quon_newSV(len + 1);
  memcpy(SvPVX(sv), text, len + 1);
  SvCUR_set(sv, len);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  return sv;
}

HEK *NewHek(const char *name) {
  const size_t len = strlen(name);
  HEK *hek = (HEK *)calloc(1, sizeof(HEK) + len + 2);
  hek->hek_len = (I32)len;
  memcpy(hek->hek_key, name, len + 1);
  return hek;
}

// A glob with a name and a record; never freed (its record has no owner
// code yet).
GV *NewGlob(const char *name) {
  GV *gv = (GV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)gv, SVt_PVGV);
  SvFLAGS(gv) |= SVp_SCREAM;
  GP *gp;
  Newxz(gp, 1, GP);
  gp->gp_refcnt = 1;
  GvGP(gv) = gp;
  GvNAME_HEK(gv) = NewHek(name);
  return gv;
}

// A named stash: its name lives in the record after the bucket array.
HV *NewStash(const char *name) {
  HV *hv = (HV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)hv, SVt_PVHV);
  char *array = (char *)calloc(1, sizeof(HE *) + sizeof(struct xpvhv_aux));
  HvARRAY(hv) = (HE **)array;
  HvMAX(hv) = 0;
  SvFLAGS(hv) |= SVf_OOK;
  HvAUX(hv)->xhv_name = NewHek(name);
  return hv;
}

class MessTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    file_ = NewGlob("_<t.qn");
    GvSV(file_) = NewString("t.qn");
    cop_ = {};
    cop_.op_type = OP_NEXTSTATE;
    cop_.cop_filegv = file_;
    CopLINE(&cop_) = 7;
    QN_curcop = &cop_;
  }
  void TearDown() override {
    QN_curcop = nullptr;
    QN_last_in_gv = nullptr;
    QN_argvgv = nullptr;
    QN_rs = nullptr;
    QN_dirty = 0;
    QN_errors = nullptr;
    QN_errgv = nullptr;
    QN_warnhook = nullptr;
    QN_dowarn = 0;
    QN_op = nullptr;
    InterpTest::TearDown();
  }
  static std::string Text(SV *sv) { return std::string(SvPVX(sv), SvCUR(sv)); }
  // Runs fn under a catch point and returns what it wrote on standard error.
  static std::string Stderr(const std::function<void()> &fn, int *code = nullptr) {
    testing::internal::CaptureStderr();
    const int c = RunCatching(fn);
    if (code) *code = c;
    return testing::internal::GetCapturedStderr();
  }
  GV *file_;
  COP cop_;
};

void WarnsAt(const char *pat) { Quon_warn("%s", pat); }

}  // namespace

TEST_F(MessTest, LocationSuffix) {
  EXPECT_EQ(Text(Quon_mess("Oops")), "Oops at t.qn line 7.\n");
  EXPECT_EQ(Text(Quon_mess("Oops\n")), "Oops\n");
  EXPECT_EQ(Text(Quon_mess("%s", "")), " at t.qn line 7.\n");  // even an empty message
  EXPECT_EQ(Text(Quon_mess("%d apples and %s", 3, "pears")), "3 apples and pears at t.qn line 7.\n");
  EXPECT_EQ(Text(Quon_mess("value %-p here", NewString("V"))), "value V here at t.qn line 7.\n");
  EXPECT_EQ(Text(Quon_mess("%ld", (long)IV_MIN)), "-9223372036854775808 at t.qn line 7.\n");
  CopLINE(&cop_) = 0;
  EXPECT_EQ(Text(Quon_mess("Oops")), "Oops.\n");
  QN_curcop = nullptr;
  EXPECT_EQ(Text(Quon_mess("Oops")), "Oops.\n");
  CopLINE(&cop_) = 7;
  QN_curcop = &cop_;
  GvSV(file_) = nullptr;
  EXPECT_EQ(Text(Quon_mess("Oops")), "Oops at - line 7.\n");
}

TEST_F(MessTest, MessagesAreMortal) {
  const SSize_t before = QN_tmps_ix;
  SV *msv = Quon_mess("x");
  EXPECT_TRUE(SvTEMP(msv));
  ASSERT_EQ(QN_tmps_ix, before + 1);
  EXPECT_EQ(QN_tmps_stack[QN_tmps_ix], msv);
  const char *form = Quon_form("no %s", "suffix");
  EXPECT_STREQ(form, "no suffix");
  EXPECT_EQ(QN_tmps_ix, before + 2);
}

TEST_F(MessTest, LastReadHandleIsNamed) {
  GV *fh = NewGlob("FH");
  // An I/O value without its class (the glob lookup that blesses it is not
  // built yet).
  IO *io = (IO *)Quon_newSV(0);
  io->sv_any = (struct xpvio *)calloc(1, sizeof(struct xpvio));
  SvFLAGS(io) = SVt_PVIO;
  GvIOp(fh) = io;
  IoLINES(io) = 3;
  QN_last_in_gv = fh;
  CopLINE(&cop_) = 9;
  struct Case {
    SV *rs;
    bool argv;
    const char *want;
  } cases[] = {
      {NewString("\n"), false, "W at t.qn line 9, <FH> line 3.\n"},
      {NewString(""), false, "W at t.qn line 9, <FH> chunk 3.\n"},
      {&QN_sv_undef, false, "W at t.qn line 9, <FH> chunk 3.\n"},
      {NewString("\n\n"), false, "W at t.qn line 9, <FH> chunk 3.\n"},
      {NewString("\n"), true, "W at t.qn line 9, <> line 3.\n"},
  };
  for (const Case &c : cases) {
    QN_rs = c.rs;
    QN_argvgv = c.argv ? fh : nullptr;
    EXPECT_EQ(Text(Quon_mess("W")), c.want);
  }
  IoLINES(io) = 0;  // nothing read yet: no handle part
  EXPECT_EQ(Text(Quon_mess("W")), "W at t.qn line 9.\n");
}

TEST_F(MessTest, GlobalDestructionUsesOneBufferOutsideTheArenas) {
  QN_dirty = 1;
  SV *first = Quon_mess("first");
  EXPECT_EQ(Text(first), "first at t.qn line 7 during global destruction.\n");
  EXPECT_EQ(first, QN_mess_sv);
  EXPECT_EQ(SvREFCNT(first), 1u << 30);
  EXPECT_EQ(SvTYPE(first), SVt_PVMG);
  SV *second = Quon_mess("second\n");
  EXPECT_EQ(second, first);
  EXPECT_EQ(Text(second), "second\n");
}

// The statement reported is the one closest to the running op, including a
// statement the optimiser turned into a null op.
TEST_F(MessTest, ClosestStatementToTheRunningOp) {
  COP nulled = {};
  nulled.op_type = OP_NULL;
  nulled.op_targ = OP_NEXTSTATE;
  nulled.cop_filegv = file_;
  CopLINE(&nulled) = 12;
  OP running = {};
  OP other = {};
  nulled.op_sibling = &running;
  UNOP list = {};
  list.op_flags = OPf_KIDS;
  list.op_first = (OP *)&nulled;
  cop_.op_sibling = (OP *)&list;
  QN_op = &running;
  EXPECT_EQ(Text(Quon_mess("here")), "here at t.qn line 12.\n");
  QN_op = &other;  // not in the tree: the current statement
  EXPECT_EQ(Text(Quon_mess("here")), "here at t.qn line 7.\n");
  QN_op = (OP *)&list;  // the op right after the statement
  EXPECT_EQ(Text(Quon_mess("here")), "here at t.qn line 7.\n");
}

TEST_F(MessTest, FatalErrorWithoutEvalReportsAndFails) {
  int code = 0;
  errno = 0;
  EXPECT_EQ(Stderr([] { Quon_croak("Oops"); }, &code), "Oops at t.qn line 7.\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_EQ(QN_statusvalue, 255);
  errno = 0;
  EXPECT_EQ(Stderr([] { Quon_die("Oops\n"); }, &code), "Oops\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  errno = 2;
  EXPECT_EQ(Stderr([] { Quon_croak("%s", "panic: something"); }, &code), "panic: something at t.qn line 7.\n");
  EXPECT_EQ(QN_statusvalue, 2);
}

TEST_F(MessTest, QueuedCompileErrorsComeFirstAndAreEmptied) {
  QN_errors = NewString("first error\n");
  EXPECT_EQ(Stderr([] { Quon_croak("second"); }), "first error\nsecond at t.qn line 7.\n");
  EXPECT_EQ(SvCUR(QN_errors), 0u);
  // A fatal warning does not take them.
  QN_errors = NewString("queued\n");
  QN_warnhook = WARNHOOK_FATAL;
  EXPECT_EQ(Stderr([] { Quon_warner(packWARN(WARNCAT_13), "fatal"); }), "fatal at t.qn line 7.\n");
  EXPECT_EQ(SvCUR(QN_errors), 7u);
}

TEST_F(MessTest, CroakWithoutPatternRaisesTheErrorVariableAgain) {
  QN_errgv = NewGlob("@");
  GvSV(QN_errgv) = NewString("earlier failure\n");
  int code = 0;
  EXPECT_EQ(Stderr([] { Quon_croak(nullptr); }, &code), "earlier failure\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
}

TEST_F(MessTest, UnconditionalWarningsGoToStandardError) {
  int code = -1;
  EXPECT_EQ(Stderr([] { WarnsAt("careful"); }, &code), "careful at t.qn line 7.\n");
  EXPECT_EQ(code, 0);
}

namespace {
// A warnings field with the given enable and fatal categories.
WarningsMask Field(std::initializer_list<int> enabled, std::initializer_list<int> fatal) {
  char bytes[12] = {};
  for (int c : enabled) bytes[c / 4] |= (char)(1 << (2 * c % 8));
  for (int c : fatal) bytes[c / 4] |= (char)(1 << ((2 * c + 1) % 8));
  return Quon_new_warnings_bitfield(WARNBITS_STD, bytes, sizeof bytes);
}
}  // namespace

TEST_F(MessTest, EnableTests) {
  WarningsMask field = Field({14}, {});
  struct Case {
    WarningsMask bits;
    U8 dowarn;
    U32 category;
    bool ckwarn, ckwarn_d;
  } cases[] = {
      {WARNBITS_STD, 0, WARNCAT_14, false, true},
      {WARNBITS_STD, G_WARN_ON, WARNCAT_14, true, true},
      {WARNBITS_ALL, 0, WARNCAT_14, true, true},
      {WARNBITS_NONE, G_WARN_ON, WARNCAT_14, false, false},
      {field, 0, WARNCAT_14, true, true},
      {field, G_WARN_ON, WARNCAT_03, false, false},
      {field, 0, packWARN2(WARNCAT_03, WARNCAT_14), true, true},
      {field, 0, packWARN4(WARNCAT_01, WARNCAT_02, WARNCAT_03, WARNCAT_14), true, true},
      {field, 0, 0, false, false},  // a packed 0 tests category 0
      {field, 0, 60, false, false},  // beyond the stored bytes: disabled
  };
  for (const Case &c : cases) {
    cop_.cop_warnings = c.bits;
    QN_dowarn = c.dowarn;
    EXPECT_EQ(Quon_ckwarn(c.category), c.ckwarn) << c.category;
    EXPECT_EQ(Quon_ckwarn_d(c.category), c.ckwarn_d) << c.category;
  }
  cop_.cop_warnings = WARNBITS_STD;
  free(field);
}

TEST_F(MessTest, FatalCategoriesDieAndOthersWarn) {
  WarningsMask fatal13 = Field({13}, {13});
  WarningsMask enabled13 = Field({13}, {});
  WarningsMask fatal_all = Field({13}, {0});
  WarningsMask fatal6 = Field({6, 11}, {6});
  struct Case {
    WarningsMask bits;
    U32 category;
    bool dies;
  } cases[] = {
      {fatal13, WARNCAT_13, true},
      {enabled13, WARNCAT_13, false},
      {fatal_all, WARNCAT_13, true},
      {fatal6, packWARN2(WARNCAT_11, WARNCAT_06), true},
      {fatal6, WARNCAT_11, false},
      {WARNBITS_ALL, WARNCAT_13, false},
  };
  for (const Case &c : cases) {
    cop_.cop_warnings = c.bits;
    const U32 category = c.category;
    int code = -1;
    const std::string err =
        Stderr([&] { Quon_warner(category, "Argument \"%s\" isn't numeric in %s", "x", "addition (+)"); }, &code);
    EXPECT_EQ(err, "Argument \"x\" isn't numeric in addition (+) at t.qn line 7.\n");
    EXPECT_EQ(code, c.dies ? JMPENV_CODE_EXIT : 0) << category;
  }
  // Every categorised warning dies under the marker hook.
  cop_.cop_warnings = WARNBITS_STD;
  QN_warnhook = WARNHOOK_FATAL;
  int code = -1;
  Stderr([] { Quon_warner(WARNCAT_12, "misc"); }, &code);
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  // ... but unconditional warnings do not.
  EXPECT_EQ(Stderr([] { Quon_warn("plain"); }, &code), "plain at t.qn line 7.\n");
  EXPECT_EQ(code, 0);
  for (WarningsMask w : {fatal13, enabled13, fatal_all, fatal6}) free(w);
}

TEST_F(MessTest, CheckedWarnersTestTheEnableBitsFirst) {
  cop_.cop_warnings = WARNBITS_NONE;
  EXPECT_EQ(Stderr([] {
              Quon_ck_warner(WARNCAT_13, "hidden");
              Quon_ck_warner_d(WARNCAT_13, "hidden");
            }),
            "");
  cop_.cop_warnings = WARNBITS_STD;
  QN_dowarn = 0;
  EXPECT_EQ(Stderr([] {
              Quon_ck_warner(WARNCAT_13, "needs -w");
              Quon_ck_warner_d(WARNCAT_13, "default on");
            }),
            "default on at t.qn line 7.\n");
}

TEST_F(MessTest, NewWarningsBitfield) {
  const char bits[3] = {1, 2, 3};
  WarningsMask w = Quon_new_warnings_bitfield(WARNBITS_ALL, bits, sizeof bits);
  ASSERT_FALSE(WARNBITS_IS_MARKER(w));
  EXPECT_EQ(*w, 3u);
  EXPECT_EQ(memcmp(w + 1, bits, 3), 0);
  const char more[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  w = Quon_new_warnings_bitfield(w, more, sizeof more);
  EXPECT_EQ(*w, 12u);
  EXPECT_EQ(memcmp(w + 1, more, 12), 0);
  free(w);
}

TEST_F(MessTest, UsageMessagesOfNativeSubs) {
  CV *cv = (CV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)cv, SVt_PVCV);
  GV *gv = NewGlob("isa");
  Quon_cv_set_gv(cv, gv);
  GvSTASH(gv) = NewStash("UNIVERSAL");
  EXPECT_EQ(Stderr([cv] { Quon_croak_xs_usage(cv, "reference, kind"); }),
            "Usage: UNIVERSAL::isa(reference, kind) at t.qn line 7.\n");
  GvSTASH(gv) = nullptr;
  EXPECT_EQ(Stderr([cv] { Quon_croak_xs_usage(cv, "x"); }), "Usage: isa(x) at t.qn line 7.\n");
  Quon_cv_set_gv(cv, nullptr);
  char want[96];
  snprintf(want, sizeof want, "Usage: CODE(0x%lx)() at t.qn line 7.\n", (unsigned long)PTR2UV(cv));
  EXPECT_EQ(Stderr([cv] { Quon_croak_xs_usage(cv, ""); }), want);
}

TEST_F(MessTest, WriteToStderrWritesTheBytes) {
  SV *msv = NewString("raw bytes\n");
  EXPECT_EQ(Stderr([msv] { Quon_write_to_stderr(msv); }), "raw bytes\n");
}

namespace {
int g_hook_calls;

// Counts its calls and raises an error of its own.
void NativeHook(CV *) {
  g_hook_calls++;
  Quon_croak("inner");
}

CV *NewCode(bool with_body, I32 depth) {
  CV *cv = (CV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)cv, SVt_PVCV);
  if (with_body) {
    CvXSUB(cv) = NativeHook;
    CvFLAGS(cv) |= CVf_ISXSUB;
  }
  CvDEPTH(cv) = depth;
  return cv;
}
}  // namespace

// A hook variable that names no runnable sub leaves the message to the
// normal path, and the variable keeps its value.
TEST_F(MessTest, HooksThatCannotRunAreSkipped) {
  SV *array = Quon_newSV(0);
  Quon_sv_upgrade(array, SVt_PVAV);
  SV *hooks[] = {array, (SV *)NewCode(false, 0), (SV *)NewCode(true, 1), &QN_sv_undef};
  for (SV *hook : hooks) {
    QN_diehook = hook;
    int code = -1;
    EXPECT_EQ(Stderr([] { Quon_croak("fatal"); }, &code), "fatal at t.qn line 7.\n");
    EXPECT_EQ(code, JMPENV_CODE_EXIT);
    EXPECT_EQ(QN_diehook, hook);
    QN_diehook = nullptr;
    QN_warnhook = hook;
    EXPECT_EQ(Stderr([] { Quon_warn("warning"); }, &code), "warning at t.qn line 7.\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QN_warnhook, hook);
    QN_warnhook = nullptr;
  }
}

// A hook with a body is called; an error raised inside the hook's call
// never re-enters the hook: it is reported once, on the normal path.
TEST_F(MessTest, RunnableHooksAreCalledWithoutReentry) {
  QN_diehook = (SV *)NewCode(true, 0);
  g_hook_calls = 0;
  int code = -1;
  EXPECT_EQ(Stderr([] { Quon_croak("fatal"); }, &code), "inner at t.qn line 7.\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_EQ(g_hook_calls, 1);
  QN_warnhook = QN_diehook;
  QN_diehook = nullptr;
  EXPECT_EQ(Stderr([] { Quon_warn("warning"); }, &code), "inner at t.qn line 7.\n");
  EXPECT_EQ(g_hook_calls, 2);
}

// A tied STDERR gets the message through its PRINT method; while PRINT
// runs, output goes straight to the error log, so an error in the call
// cannot recurse. The method call is not built yet and ends in its panic.
TEST_F(MessTest, TiedStderrIsCalledWithoutRecursion) {
  GV *stderr_gv = NewGlob("STDERR");
  IO *io = (IO *)Quon_newSV(0);
  io->sv_any = (struct xpvio *)calloc(1, sizeof(struct xpvio));
  SvFLAGS(io) = SVt_PVIO;
  GvIOp(stderr_gv) = io;
  Quon_sv_magicext((SV *)io, NewString("tie object"), QUON_MAGIC_tiedscalar, nullptr, nullptr, 0);
  QN_stderrgv = stderr_gv;
  int code = -1;
  const std::string err = Stderr([] { Quon_warn("to the tie"); }, &code);
  // The tie object names no class with a PRINT method: the call fails once,
  // with its own message, instead of warning about itself again.
  EXPECT_NE(err.find("Can't locate object method \"PRINT\" via package \"tie object\""), std::string::npos) << err;
  EXPECT_EQ(err.find("Can't locate", 1), std::string::npos) << err;
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_EQ(QN_stderrgv, stderr_gv);  // restored by the unwinding
  QN_stderrgv = nullptr;
}
