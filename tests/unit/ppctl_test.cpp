// The context stack at run time: blocks, sub calls and returns, loops and
// their jumps, die and eval, and the calling-context queries.
#include <climits>
#include <vector>

#include "run/internal.h"
#include "support.h"

namespace {

// Op records built by hand and chained through op_next; each runs its
// table's run function unless a probe replaces it.
class Ops {
 public:
  ~Ops() {
    for (OP *o : ops_) Safefree(o);
  }
  OP *op(int type, U8 flags = 0) {
    LOOP *o;
    Newxz(o, 1, LOOP);
    o->op_type = (U16)type;
    o->op_ppaddr = QN_ppaddr[type];
    o->op_flags = flags;
    ops_.push_back((OP *)o);
    return (OP *)o;
  }
  OP *konst(SV *sv, U8 flags = 0) {
    OP *o = op(OP_CONST, flags);
    cSVOPx(o)->op_sv = sv;
    return o;
  }
  OP *probe(OP *(*fn)(void)) {
    OP *o = op(OP_NULL);
    o->op_ppaddr = fn;
    return o;
  }
  // Links the ops in order; the last one's next is left as it is.
  static OP *chain(std::initializer_list<OP *> list) {
    OP *prev = nullptr;
    for (OP *o : list) {
      if (prev) prev->op_next = o;
      prev = o;
    }
    return *list.begin();
  }

 private:
  std::vector<OP *> ops_;
};

// What the probes saw.
std::vector<std::string> g_seen;
CV *g_cv;

OP *Record(void) {
  SV *top = QN_stack_sp > QN_stack_base ? *QN_stack_sp : nullptr;
  g_seen.push_back(top ? SvPV_nolen(top) : "<none>");
  return QN_op->op_next;
}

OP *DieBoom(void) { Quon_croak("boom\n"); }

OP *MarkAfter(void) {
  g_seen.push_back("after");
  return QN_op->op_next;
}

// A sub with one pad of depth 1 whose @_ owns nothing.
CV *MakeSub(OP *start, OP *root) {
  CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
  PADLIST *padlist = Quon_newAV();
  AV *pad = Quon_newAV();
  AV *args = Quon_newAV();
  AvREIFY_only(args);
  Quon_av_store(pad, 0, (SV *)args);
  Quon_av_store(padlist, 0, (SV *)Quon_newAV());
  Quon_av_store(padlist, 1, (SV *)pad);
  CvPADLIST(cv) = padlist;
  CvSTART(cv) = start;
  CvROOT(cv) = root;
  CvFLAGS(cv) |= CVf_ANON;
  return cv;
}

class CtlTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    MakeImmortal(&QN_sv_yes, "1", 1);
    MakeImmortal(&QN_sv_no, "", 0);
    memset(&cop_, 0, sizeof cop_);
    SetUpMainStash(&cop_);
    QN_defgv = Quon_gv_fetchpvn_flags("ctl_defgv", 9, GVFETCH_ADD, SVt_PVAV);
    QN_errgv = Quon_gv_fetchpvn_flags("ctl_errgv", 9, GVFETCH_ADD, SVt_PV);
    QN_incgv = Quon_gv_fetchpvn_flags("ctl_incgv", 9, GVFETCH_ADD, SVt_PVHV);
    QN_hintgv = Quon_gv_fetchpvn_flags("ctl_hintgv", 10, GVFETCH_ADD, SVt_PVHV);
    QN_runops = Quon_runops_standard;
    QN_dowarn = 0;
    QN_in_eval = 0;
    g_seen.clear();
    base_scope_ = QN_scopestack_ix;
  }
  void TearDown() override {
    QN_in_eval = 0;
    QN_dowarn = 0;
    QN_restartop = nullptr;
    QN_defgv = QN_errgv = QN_incgv = QN_hintgv = nullptr;
    TearDownMainStash();
    InterpTest::TearDown();
  }

  // Runs from start as the main run level does: a die caught by an eval
  // resumes at QN_restartop. Returns the code of a jump that ended the
  // run, 0 when it ended normally.
  int Run(OP *start, bool mustcatch = false) {
    int result = 0;
    JMPENV env;
    Quon_jmpenv_run(&env, [&](int code) {
      if (code == JMPENV_CODE_FIRST) {
        env.je_mustcatch = mustcatch;
        QN_op = start;
        Quon_runops_standard();
      } else if (code == JMPENV_CODE_DIE && QN_restartop) {
        resumes_++;
        QN_op = QN_restartop;
        QN_restartop = nullptr;
        Quon_runops_standard();
      } else {
        result = code;
      }
    });
    return result;
  }

  // The true and false values as the interpreter builds them: a string,
  // an integer and a number at once.
  static void MakeImmortal(SV *sv, const char *pv, IV iv) {
    SvFLAGS(sv) = SVt_NULL;
    Quon_sv_upgrade(sv, SVt_PVNV);
    Quon_sv_setpvn(sv, pv, strlen(pv));
    SvIV_set(sv, iv);
    SvNV_set(sv, (NV)iv);
    SvFLAGS(sv) |= SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_READONLY;
  }

  std::string Errsv() { return SvPV_nolen(GvSVn(QN_errgv)); }
  SSize_t Depth() { return QN_stack_sp - QN_stack_base; }

  COP cop_;
  I32 base_scope_ = 0;
  int resumes_ = 0;
  Ops ops_;
};

// ---- Blocks and calling context ----

TEST_F(CtlTest, BlockResultsByContext) {
  SV *var = Quon_newSVpvn("v", 1);
  SV *tmp = Quon_sv_2mortal(Quon_newSVpvn("t", 1));
  struct Case {
    U8 want;
    std::vector<SV *> values;
    SSize_t depth;
    bool first_is_copy;
  } cases[] = {
      {OPf_WANT_LIST, {var, tmp}, 2, true},
      {OPf_WANT_SCALAR, {var, tmp}, 1, false},
      {OPf_WANT_SCALAR, {}, 1, false},
      {OPf_WANT_VOID, {var}, 0, false},
  };
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    OP *enter = ops_.op(OP_ENTER, c.want);
    OP *prev = enter;
    for (SV *v : c.values) prev = prev->op_next = ops_.konst(v);
    prev->op_next = ops_.op(OP_LEAVE, c.want);
    ASSERT_EQ(Run(enter), 0);
    EXPECT_EQ(Depth(), c.depth);
    EXPECT_EQ(cxstack_ix, -1);
    EXPECT_EQ(QN_scopestack_ix, base_scope_);
    if (c.want == OPf_WANT_LIST) {
      EXPECT_NE(QN_stack_base[1], var) << "a variable comes back as a mortal copy";
      EXPECT_STREQ(SvPV_nolen(QN_stack_base[1]), "v");
      EXPECT_EQ(QN_stack_base[2], tmp) << "a mortal comes back as itself";
    } else if (c.want == OPf_WANT_SCALAR) {
      EXPECT_EQ(QN_stack_base[1], c.values.empty() ? &QN_sv_undef : tmp);
    }
  }
}

TEST_F(CtlTest, CallingContextOfInnermostSubFrame) {
  EXPECT_EQ(Quon_block_gimme(), G_VOID);
  EXPECT_EQ(Quon_dowantarray(), G_SCALAR);
  struct context_frame *sub = push_frame(CXt_SUB, G_ARRAY, QN_stack_sp);
  sub->blk_sub.cv = nullptr;
  frame_takes_pad_and_floor(sub);
  push_frame(CXt_BLOCK, G_SCALAR, QN_stack_sp);
  EXPECT_EQ(Quon_block_gimme(), G_ARRAY);
  EXPECT_EQ(Quon_is_lvalue_sub(), 0) << "a frame without a code value is no lvalue sub";
  cxstack[0].blk_gimme = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunCatching([] { Quon_block_gimme(); }), JMPENV_CODE_EXIT) << "a bad context panics";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "panic: bad gimme: 7\n");
  cxstack_ix = -1;
}

TEST_F(CtlTest, LabelSearchSkipsOtherLoopsAndWarnsWhenLeavingASub) {
  COP outer = cop_, inner = cop_;
  outer.cop_hints_hash = Quon_store_cop_label(nullptr, "OUTER");
  push_frame(CXt_LOOP_PLAIN, G_VOID, QN_stack_sp)->blk_oldcop = &outer;
  push_frame(CXt_LOOP_PLAIN, G_VOID, QN_stack_sp)->blk_oldcop = &inner;
  push_frame(CXt_SUB, G_VOID, QN_stack_sp);
  push_frame(CXt_BLOCK, G_VOID, QN_stack_sp);
  QN_dowarn = G_WARN_ON;
  QN_op = ops_.op(OP_LAST);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Quon_dopoptolabel("OUTER"), 0);
  EXPECT_EQ(Quon_dopoptoloop(cxstack_ix), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Exiting subroutine via last"), std::string::npos) << err;
  EXPECT_EQ(Quon_dopoptolabel("NOPE"), -1);
  push_frame(CXt_NULL, G_VOID, QN_stack_sp);
  QN_dowarn = 0;
  EXPECT_EQ(Quon_dopoptoloop(cxstack_ix), -1) << "a pseudo-block stops the search";
  cxstack_ix = -1;
  Quon_refcounted_he_free(outer.cop_hints_hash);
}

TEST_F(CtlTest, UnwindGivesBackWhatFramesHold) {
  SV *cur = Quon_newSVpvn("a", 1);
  SV *end = Quon_newSVpvn("b", 1);
  SvREFCNT_inc(end);
  AV *ary = Quon_newAV();
  SvREFCNT_inc(ary);
  struct context_frame *cx = push_frame(CXt_LOOP_LAZYSV, G_VOID, QN_stack_sp);
  cx->blk_loop.state_u.lazysv.cur = cur;
  cx->blk_loop.state_u.lazysv.end = end;
  cx = push_frame(CXt_LOOP_FOR, G_VOID, QN_stack_sp);
  cx->blk_loop.state_u.ary.ary = ary;
  cx->blk_loop.state_u.ary.ix = 0;
  push_frame(CXt_LOOP_LAZYIV, G_VOID, QN_stack_sp);
  Quon_dounwind(-1);
  EXPECT_EQ(cxstack_ix, -1);
  EXPECT_EQ(SvREFCNT(end), 1U);
  EXPECT_EQ(SvREFCNT(ary), 1U);
  SvREFCNT_dec(end);
  SvREFCNT_dec(ary);
}

TEST_F(CtlTest, ReleasingASubFrameReplacesAReifiedArgArray) {
  CV *cv = MakeSub(nullptr, nullptr);
  AV *pad = (AV *)AvARRAY(CvPADLIST(cv))[1];
  AV *args = (AV *)AvARRAY(pad)[0];
  for (int i = 0; i < 3; i++) Quon_av_push(args, Quon_newSViv(i));
  AvREAL_only(args);
  SvREFCNT_inc(args);  // the current @_
  AV *caller_args = Quon_newAV();
  GvAV(QN_defgv) = args;
  AV *caller_pad = QN_comppad;
  const SSize_t caller_floor = QN_tmps_floor;
  struct context_frame *cx = push_frame(CXt_SUB | CXp_HASARGS, G_VOID, QN_stack_sp);
  frame_takes_pad_and_floor(cx);
  cx->blk_sub.cv = cv;
  cx->blk_sub.olddepth = 0;
  CvDEPTH(cv) = 1;
  SvREFCNT_inc(cv);  // the count the call's depth holds
  cx->blk_sub.savearray = caller_args;
  cx->blk_sub.argarray = args;
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  Quon_dounwind(-1);
  AV *fresh = (AV *)AvARRAY(pad)[0];
  EXPECT_TRUE(AvREIFY(fresh) && !AvREAL(fresh));
  EXPECT_EQ(AvFILLp(fresh), -1);
  EXPECT_GE(AvMAX(fresh), 2);
  EXPECT_EQ(GvAV(QN_defgv), caller_args);
  EXPECT_EQ(CvDEPTH(cv), 0);
  EXPECT_EQ(SvREFCNT(cv), 2U) << "the depth's count outlives the call's scope";
  FREETMPS;
  EXPECT_EQ(SvREFCNT(cv), 1U) << "the depth's count is given back";
  EXPECT_EQ(QN_comppad, caller_pad) << "the caller's pad comes back";
  EXPECT_EQ(QN_tmps_floor, caller_floor);
  SvREFCNT_dec(cv);
}

// ---- Sub calls ----

TEST_F(CtlTest, SubCallSetsUpArgsAndReturnsMortalCopies) {
  static SSize_t seen_fill;
  static SV *seen_arg;
  static I32 seen_depth;
  OP *leavesub = ops_.op(OP_LEAVESUB);
  SV *body_value = Quon_newSVpvn("r", 1);
  OP *body = ops_.probe([]() -> OP * {
    AV *args = GvAV(QN_defgv);
    seen_fill = AvFILLp(args);
    seen_arg = seen_fill >= 0 ? AvARRAY(args)[0] : nullptr;
    seen_depth = CvDEPTH(g_cv);
    return QN_op->op_next;
  });
  Ops::chain({body, ops_.konst(body_value), leavesub});
  g_cv = MakeSub(body, leavesub);
  AV *caller_args = GvAV(QN_defgv);
  SV *arg = Quon_sv_2mortal(Quon_newSViv(7));
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst(arg), ops_.konst((SV *)g_cv),
                          ops_.op(OP_ENTERSUB, OPf_STACKED | OPf_WANT_SCALAR)});
  ASSERT_EQ(Run(start), 0);
  ASSERT_EQ(Depth(), 1);
  EXPECT_NE(QN_stack_base[1], body_value);
  EXPECT_STREQ(SvPV_nolen(QN_stack_base[1]), "r");
  EXPECT_EQ(seen_fill, 0);
  EXPECT_EQ(seen_arg, arg);
  EXPECT_FALSE(SvTEMP(arg)) << "arguments lose their mortal flag";
  EXPECT_EQ(seen_depth, 1);
  EXPECT_EQ(CvDEPTH(g_cv), 0);
  EXPECT_EQ(SvREFCNT(g_cv), 1U);
  EXPECT_EQ(GvAV(QN_defgv), caller_args);
  EXPECT_EQ(cxstack_ix, -1);
  EXPECT_EQ(QN_scopestack_ix, base_scope_);
}

TEST_F(CtlTest, DeepRecursionWarnsOnceAtDepth100) {
  static OP *recurse;
  static I32 max_depth;
  OP *leavesub = ops_.op(OP_LEAVESUB);
  OP *body = ops_.probe([]() -> OP * {
    if (CvDEPTH(g_cv) > max_depth) max_depth = CvDEPTH(g_cv);
    return CvDEPTH(g_cv) < 101 ? recurse : QN_op->op_next;
  });
  body->op_next = leavesub;
  g_cv = MakeSub(body, leavesub);
  recurse = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)g_cv), ops_.op(OP_ENTERSUB, OPf_STACKED | OPf_WANT_VOID),
                        leavesub});
  QN_dowarn = G_WARN_ON;
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)g_cv), ops_.op(OP_ENTERSUB, OPf_STACKED | OPf_WANT_VOID)});
  testing::internal::CaptureStderr();
  ASSERT_EQ(Run(start), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(max_depth, 101);
  const std::string msg = "Deep recursion on anonymous subroutine";
  const size_t at = err.find(msg);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(msg, at + 1), std::string::npos) << "warned more than once: " << err;
  EXPECT_EQ(CvDEPTH(g_cv), 0);
  EXPECT_EQ(cxstack_ix, -1);
}

TEST_F(CtlTest, CallErrors) {
  QN_in_eval = 0;
  struct Case {
    SV *callee;
    const char *message;
  } cases[] = {
      {(SV *)Quon_newAV(), "Not a CODE reference"},
      {Quon_sv_2mortal(Quon_newRV((SV *)Quon_newAV())), "Not a CODE reference"},
      {(SV *)MakeSub(nullptr, nullptr), "Undefined subroutine called"},
      {&QN_sv_undef, "Can't use an undefined value as a subroutine reference"},
  };
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst(c.callee), ops_.op(OP_ENTERSUB, OPf_STACKED)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(start), JMPENV_CODE_EXIT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(CtlTest, ImportThatWasNotFoundIsANoOp) {
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst(Quon_newSViv(1)), ops_.konst(&QN_sv_yes),
                          ops_.op(OP_ENTERSUB, OPf_STACKED | OPf_WANT_VOID)});
  const I32 marks = (I32)(QN_markstack_ptr - QN_markstack);
  ASSERT_EQ(Run(start), 0);
  EXPECT_EQ(Depth(), 0);
  EXPECT_EQ(QN_markstack_ptr - QN_markstack, marks);
}

TEST_F(CtlTest, ReturnOutsideASubDies) {
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.op(OP_RETURN)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(start), JMPENV_CODE_EXIT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't return outside a subroutine.\n");
}

TEST_F(CtlTest, ReturnInsideEvalBlockLeavesOnlyTheEval) {
  // sub { eval { return "e" }; "s" } in list context gives ("s").
  OP *leavesub = ops_.op(OP_LEAVESUB);
  OP *entertry = ops_.op(OP_ENTERTRY, OPf_WANT_VOID);
  OP *leavetry = ops_.op(OP_LEAVETRY);
  cLOGOPx(entertry)->op_other = leavetry;
  OP *after = ops_.konst(Quon_newSVpvn("s", 1));
  leavetry->op_next = after;
  after->op_next = leavesub;
  Ops::chain({entertry, ops_.op(OP_PUSHMARK), ops_.konst(Quon_newSVpvn("e", 1)), ops_.op(OP_RETURN), leavetry});
  g_cv = MakeSub(entertry, leavesub);
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)g_cv), ops_.op(OP_ENTERSUB, OPf_STACKED | OPf_WANT_LIST)});
  ASSERT_EQ(Run(start), 0);
  ASSERT_EQ(Depth(), 1);
  EXPECT_STREQ(SvPV_nolen(QN_stack_base[1]), "s");
  EXPECT_EQ(cxstack_ix, -1);
}

// ---- Loops ----

TEST_F(CtlTest, ForeachOverIntegerRangesStopsAtTheTop) {
  GV *var = Quon_gv_fetchpvn_flags("ctl_loopvar", 11, GVFETCH_ADD, SVt_PV);
  SV *outside = GvSVn(var);
  struct Case {
    IV from, to;
    std::vector<std::string> seen;
  } cases[] = {
      {1, 3, {"1", "2", "3"}},
      {IV_MAX - 1, IV_MAX, {std::to_string(IV_MAX - 1), std::to_string(IV_MAX)}},
      {3, 1, {}},
  };
  static GV *loopvar;
  loopvar = var;
  for (const Case &c : cases) {
    g_seen.clear();
    LOOP *enteriter = (LOOP *)ops_.op(OP_ENTERITER, OPf_STACKED | OPf_WANT_VOID);
    OP *iter = ops_.op(OP_ITER);
    OP *andop = ops_.op(OP_AND);
    OP *leaveloop = ops_.op(OP_LEAVELOOP);
    OP *body = ops_.probe([]() -> OP * {
      g_seen.push_back(SvPV_nolen(GvSV(loopvar)));
      return QN_op->op_next;
    });
    body->op_next = iter;
    cLOGOPx(andop)->op_other = body;
    enteriter->op_lastop = leaveloop;
    OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst(Quon_sv_2mortal(Quon_newSViv(c.from))),
                            ops_.konst(Quon_sv_2mortal(Quon_newSViv(c.to))), ops_.konst((SV *)var), (OP *)enteriter,
                            iter, andop, leaveloop});
    ASSERT_EQ(Run(start), 0);
    EXPECT_EQ(g_seen, c.seen);
    EXPECT_EQ(GvSV(var), outside) << "the loop variable is restored";
    EXPECT_EQ(cxstack_ix, -1);
    EXPECT_EQ(QN_scopestack_ix, base_scope_);
  }
}

TEST_F(CtlTest, ForeachOverAListAndAStringRange) {
  GV *var = Quon_gv_fetchpvn_flags("ctl_loopvar", 11, GVFETCH_ADD, SVt_PV);
  static GV *loopvar;
  loopvar = var;
  struct Case {
    std::vector<const char *> items;
    bool range;
    U8 private_bits;
    std::vector<std::string> seen;
  } cases[] = {
      {{"x", "y", "z"}, false, 0, {"x", "y", "z"}},
      {{"x", "y", "z"}, false, OPpITER_REVERSED, {"z", "y", "x"}},
      {{"aa", "ad"}, true, 0, {"aa", "ab", "ac", "ad"}},
      {{"abc", "z"}, true, 0, {}},
      {{"09", "11"}, true, 0, {"09", "10", "11"}},
  };
  for (const Case &c : cases) {
    g_seen.clear();
    QN_stack_sp = QN_stack_base;
    LOOP *enteriter = (LOOP *)ops_.op(OP_ENTERITER, (U8)((c.range ? OPf_STACKED : 0) | OPf_WANT_VOID));
    enteriter->op_private = c.private_bits;
    OP *iter = ops_.op(OP_ITER);
    iter->op_private = c.private_bits;
    OP *andop = ops_.op(OP_AND);
    OP *leaveloop = ops_.op(OP_LEAVELOOP);
    OP *body = ops_.probe([]() -> OP * {
      g_seen.push_back(SvPV_nolen(GvSV(loopvar)));
      return QN_op->op_next;
    });
    body->op_next = iter;
    cLOGOPx(andop)->op_other = body;
    OP *start = ops_.op(OP_PUSHMARK);
    OP *prev = start;
    for (const char *item : c.items) prev = prev->op_next = ops_.konst(Quon_sv_2mortal(Quon_newSVpv(item, 0)));
    prev->op_next = ops_.konst((SV *)var);
    Ops::chain({prev->op_next, (OP *)enteriter, iter, andop, leaveloop});
    ASSERT_EQ(Run(start), 0);
    EXPECT_EQ(g_seen, c.seen);
    EXPECT_EQ(Depth(), 0) << "the list is cut off the stack";
    EXPECT_EQ(cxstack_ix, -1);
  }
}

TEST_F(CtlTest, LastLeavesASubCalledFromTheLoop) {
  // while (1) { f() } with sub f { last }: the loop ends after the sub.
  LOOP *enterloop = (LOOP *)ops_.op(OP_ENTERLOOP, OPf_WANT_VOID);
  OP *leaveloop = ops_.op(OP_LEAVELOOP);
  enterloop->op_lastop = leaveloop;
  OP *last = ops_.op(OP_LAST, OPf_SPECIAL);
  g_cv = MakeSub(last, last);
  Ops::chain({(OP *)enterloop, ops_.op(OP_PUSHMARK), ops_.konst((SV *)g_cv), ops_.op(OP_ENTERSUB, OPf_STACKED),
              ops_.probe(Record), leaveloop, ops_.probe(MarkAfter)});
  QN_dowarn = G_WARN_ON;
  testing::internal::CaptureStderr();
  ASSERT_EQ(Run((OP *)enterloop), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Exiting subroutine via last"), std::string::npos) << err;
  EXPECT_EQ(g_seen, std::vector<std::string>{"after"}) << "the statement after the call never ran";
  EXPECT_EQ(CvDEPTH(g_cv), 0);
  EXPECT_EQ(cxstack_ix, -1);
  EXPECT_EQ(QN_scopestack_ix, base_scope_);
}

TEST_F(CtlTest, LoopJumpsOutsideALoopDie) {
  struct Case {
    int type;
    U8 flags;
    const char *label;
    const char *message;
  } cases[] = {
      {OP_LAST, OPf_SPECIAL, nullptr, "Can't \"last\" outside a loop block"},
      {OP_NEXT, OPf_SPECIAL, nullptr, "Can't \"next\" outside a loop block"},
      {OP_REDO, OPf_SPECIAL, nullptr, "Can't \"redo\" outside a loop block"},
      {OP_LAST, 0, "FOO", "Label not found for \"last FOO\""},
      {OP_NEXT, 0, "FOO", "Label not found for \"next FOO\""},
      {OP_REDO, 0, "FOO", "Label not found for \"redo FOO\""},
  };
  for (const Case &c : cases) {
    OP *o = ops_.op(c.type, c.flags);
    cPVOPx(o)->op_pv = (char *)c.label;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(o), JMPENV_CODE_EXIT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + ".\n");
  }
}

// ---- die and eval ----

TEST_F(CtlTest, DieInEvalBlockSetsErrsvAndResumesAfterTheBlock) {
  for (U8 want : {OPf_WANT_SCALAR, OPf_WANT_LIST}) {
    QN_stack_sp = QN_stack_base;
    g_seen.clear();
    OP *entertry = ops_.op(OP_ENTERTRY, want);
    OP *leavetry = ops_.op(OP_LEAVETRY);
    cLOGOPx(entertry)->op_other = leavetry;
    leavetry->op_next = ops_.probe(MarkAfter);
    Ops::chain({entertry, ops_.op(OP_ENTER), ops_.probe(DieBoom), leavetry});
    ASSERT_EQ(Run(entertry), 0);
    EXPECT_EQ(Errsv(), "boom\n");
    EXPECT_EQ(g_seen, std::vector<std::string>{"after"});
    EXPECT_EQ(Depth(), want == OPf_WANT_SCALAR ? 1 : 0);
    if (want == OPf_WANT_SCALAR) {
      EXPECT_EQ(QN_stack_base[1], &QN_sv_undef);
    }
    EXPECT_EQ(cxstack_ix, -1);
    EXPECT_EQ(QN_scopestack_ix, base_scope_);
    EXPECT_EQ(QN_in_eval, 0);
  }
}

TEST_F(CtlTest, SuccessfulEvalBlockClearsErrsv) {
  Quon_sv_setpv(GvSVn(QN_errgv), "old");
  OP *entertry = ops_.op(OP_ENTERTRY, OPf_WANT_SCALAR);
  OP *leavetry = ops_.op(OP_LEAVETRY);
  cLOGOPx(entertry)->op_other = leavetry;
  SV *value = Quon_newSVpvn("v", 1);
  Ops::chain({entertry, ops_.konst(value), leavetry});
  ASSERT_EQ(Run(entertry), 0);
  EXPECT_EQ(Errsv(), "");
  ASSERT_EQ(Depth(), 1);
  EXPECT_NE(QN_stack_base[1], value);
  EXPECT_STREQ(SvPV_nolen(QN_stack_base[1]), "v");
}

TEST_F(CtlTest, DieWithoutEvalReportsAndFails) {
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(Run(ops_.probe(DieBoom)), JMPENV_CODE_EXIT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "boom\n");
  EXPECT_EQ(QN_statusvalue, 255);
}

TEST_F(CtlTest, MustCatchRunsTheEvalBodyInANestedLoop) {
  OP *entertry = ops_.op(OP_ENTERTRY, OPf_WANT_VOID);
  OP *leavetry = ops_.op(OP_LEAVETRY);
  cLOGOPx(entertry)->op_other = leavetry;
  leavetry->op_next = ops_.probe(MarkAfter);
  Ops::chain({entertry, ops_.probe(DieBoom), leavetry});
  ASSERT_EQ(Run(entertry, true), 0);
  EXPECT_EQ(resumes_, 0) << "the nested loop caught the die itself";
  EXPECT_EQ(g_seen, std::vector<std::string>{"after"});
  EXPECT_EQ(Errsv(), "boom\n");
  EXPECT_EQ(cxstack_ix, -1);
}

TEST_F(CtlTest, DieInANestedRunLevelReachesAnOlderEval) {
  OP *entertry = ops_.op(OP_ENTERTRY, OPf_WANT_VOID);
  OP *leavetry = ops_.op(OP_LEAVETRY);
  cLOGOPx(entertry)->op_other = leavetry;
  leavetry->op_next = ops_.probe(MarkAfter);
  OP *nested = ops_.probe([]() -> OP * {
    PUSHSTACKi(QUONSI_SORT);
    push_frame(CXt_NULL, G_SCALAR, QN_stack_sp);
    Quon_croak("deep\n");
  });
  STACKINFO *main = QN_curstackinfo;
  Ops::chain({entertry, nested, leavetry});
  ASSERT_EQ(Run(entertry), 0);
  EXPECT_EQ(QN_curstackinfo, main);
  EXPECT_EQ(Errsv(), "deep\n");
  EXPECT_EQ(g_seen, std::vector<std::string>{"after"});
}

TEST_F(CtlTest, KeepErrorModeAppendsOnceAndWarns) {
  Quon_sv_setpv(GvSVn(QN_errgv), "first\n");
  QN_dowarn = G_WARN_ON;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(RunCatching([] {
                Quon_create_eval_scope(G_KEEPERR);
                Quon_croak("again\n");
              }),
              JMPENV_CODE_DIE);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Errsv(), "first\n\t(in cleanup) again\n");
  EXPECT_EQ(err, "\t(in cleanup) again\n");
  EXPECT_EQ(cxstack_ix, -1);
}

TEST_F(CtlTest, NativeTrapScopeRestoresEvalState) {
  Quon_sv_setpv(GvSVn(QN_errgv), "old");
  QN_in_eval = 0;
  const I32 scope = QN_scopestack_ix;
  struct context_frame *cx = Quon_create_eval_scope(0);
  EXPECT_EQ(CxTYPEBYTE(cx), CXt_EVAL | CXp_TRYBLOCK);
  EXPECT_EQ(QN_in_eval, EVAL_INEVAL);
  EXPECT_EQ(Errsv(), "") << "$@ is cleared on entry";
  EXPECT_EQ(Quon_find_runcv(nullptr), QN_main_cv) << "a try block is passed over";
  Quon_delete_eval_scope();
  EXPECT_EQ(QN_in_eval, 0);
  EXPECT_EQ(QN_scopestack_ix, scope);
  EXPECT_EQ(cxstack_ix, -1);
}

TEST_F(CtlTest, RunningCodeValue) {
  CV *sub = MakeSub(nullptr, nullptr);
  CV *compiling = MakeSub(nullptr, nullptr);
  QN_compcv = compiling;
  EXPECT_EQ(Quon_find_runcv(nullptr), QN_main_cv);
  push_frame(CXt_SUB, G_VOID, QN_stack_sp)->blk_sub.cv = sub;
  EXPECT_EQ(Quon_find_runcv(nullptr), sub);
  push_frame(CXt_EVAL | CXp_REAL, G_VOID, QN_stack_sp);
  EXPECT_EQ(Quon_find_runcv(nullptr), compiling);
  cxstack_ix = -1;
  QN_compcv = nullptr;
}

// ---- require ----

TEST_F(CtlTest, RequireRefusesAnEmptyNameAndAReloadAfterFailure) {
  Quon_hv_store(GvHVn(QN_incgv), "Bad.qm", 6, &QN_sv_undef, 0);
  struct Case {
    SV *name;
    const char *message;
  } cases[] = {
      {Quon_sv_2mortal(Quon_newSVpvn("", 0)), "Null filename used"},
      {Quon_sv_2mortal(Quon_newSVpvn("Bad.qm", 6)), "Attempt to reload Bad.qm aborted.\nCompilation failed in require"},
  };
  for (const Case &c : cases) {
    OP *start = Ops::chain({ops_.konst(c.name), ops_.op(OP_REQUIRE)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(start), JMPENV_CODE_EXIT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + ".\n");
  }
}

TEST_F(CtlTest, RequireOfALoadedFileIsTrueAndDoOfAMissingOneUndef) {
  Quon_hv_store(GvHVn(QN_incgv), "Ok.qm", 5, Quon_newSVpvn("/x/Ok.qm", 8), 0);
  OP *start = Ops::chain({ops_.konst(Quon_sv_2mortal(Quon_newSVpvn("Ok.qm", 5))), ops_.op(OP_REQUIRE)});
  ASSERT_EQ(Run(start), 0);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(QN_stack_base[1], &QN_sv_yes);

  QN_stack_sp = QN_stack_base;
  Quon_av_push(GvAVn(QN_incgv), Quon_newSVpvn("/nonexistent-dir", 16));
  start = Ops::chain({ops_.konst(Quon_sv_2mortal(Quon_newSVpvn("Missing.qm", 10))), ops_.op(OP_DOFILE)});
  ASSERT_EQ(Run(start), 0);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(QN_stack_base[1], &QN_sv_undef);
}

TEST_F(CtlTest, RequireOfAMissingFileListsTheSearchPath) {
  AV *inc = GvAVn(QN_incgv);
  Quon_av_push(inc, Quon_newSVpvn("/nonexistent-a", 14));
  Quon_av_push(inc, Quon_newSVpvn("/nonexistent-b", 14));
  OP *start = Ops::chain({ops_.konst(Quon_sv_2mortal(Quon_newSVpvn("No/Such.qm", 10))), ops_.op(OP_REQUIRE)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(start), JMPENV_CODE_EXIT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't locate No/Such.qm in @INC (@INC contains: /nonexistent-a /nonexistent-b).\n");
}

TEST_F(CtlTest, RequireVersion) {
  QN_patchlevel = Quon_newSVpvn("v5.12.3", 7);
  struct Case {
    SV *version;
    const char *message;
  } cases[] = {
      {Quon_newSVnv(5.006), nullptr},
      {Quon_newSViv(6), "Quon v6.0.0 required--this is only v5.12.3, stopped"},
      {Quon_newSVnv(5.6), "Quon v5.600.0 required (did you mean v5.6.0?)--this is only v5.12.3, stopped"},
      {Quon_newSVnv(5.14), "Quon v5.140.0 required (did you mean v5.14.0?)--this is only v5.12.3, stopped"},
  };
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    OP *start = Ops::chain({ops_.konst(Quon_sv_2mortal(c.version)), ops_.op(OP_REQUIRE)});
    testing::internal::CaptureStderr();
    const int code = Run(start);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.message) {
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(QN_stack_base[1], &QN_sv_yes);
    } else {
      EXPECT_EQ(code, JMPENV_CODE_EXIT);
      EXPECT_EQ(err, std::string(c.message) + ".\n");
    }
  }
  QN_patchlevel = nullptr;
}

}  // namespace

namespace {

// ---- More calls and jumps ----

TEST_F(CtlTest, NativeSubsGetTheCallersArgsAndYieldTheirLastValueInScalarContext) {
  static SSize_t seen_items;
  CV *xs = (CV *)Quon_newSV_type(SVt_PVCV);
  CvFLAGS(xs) |= CVf_ISXSUB;
  CvXSUB(xs) = [](CV *) {
    dSP;
    dMARK;
    seen_items = sp - mark;
    sp = mark;
    XPUSHs(Quon_sv_2mortal(Quon_newSVpvn("a", 1)));
    XPUSHs(Quon_sv_2mortal(Quon_newSVpvn("b", 1)));
    PUTBACK;
  };
  AV *caller_args = Quon_newAV();
  Quon_av_push(caller_args, Quon_newSViv(1));
  Quon_av_push(caller_args, Quon_newSViv(2));
  GvAV(QN_defgv) = caller_args;
  // &xs; without parentheses: no argument list of its own.
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)xs), ops_.op(OP_ENTERSUB, OPf_WANT_SCALAR)});
  ASSERT_EQ(Run(start), 0);
  EXPECT_EQ(seen_items, 2) << "the caller's @_ is on the stack";
  ASSERT_EQ(Depth(), 1);
  EXPECT_STREQ(SvPV_nolen(QN_stack_base[1]), "b");
  EXPECT_EQ(QN_scopestack_ix, base_scope_);
}

TEST_F(CtlTest, AStubWhoseGlobGotABodyCallsTheBody) {
  OP *leavesub = ops_.op(OP_LEAVESUB);
  SV *value = Quon_newSVpvn("body", 4);
  OP *body = ops_.konst(value);
  body->op_next = leavesub;
  CV *defined = MakeSub(body, leavesub);
  GV *gv = Quon_gv_fetchpvn_flags("ctl_named", 9, GVFETCH_ADD, SVt_PVCV);
  GvCV(gv) = defined;
  CV *stub = (CV *)Quon_newSV_type(SVt_PVCV);
  Quon_cv_set_gv(stub, gv);
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)stub), ops_.op(OP_ENTERSUB, OPf_STACKED | OPf_WANT_SCALAR)});
  ASSERT_EQ(Run(start), 0);
  ASSERT_EQ(Depth(), 1);
  EXPECT_STREQ(SvPV_nolen(QN_stack_base[1]), "body");
  Quon_cv_set_gv(stub, nullptr);

  // Called through the glob itself.
  QN_stack_sp = QN_stack_base;
  start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)gv), ops_.op(OP_ENTERSUB, OPf_STACKED | OPf_WANT_SCALAR)});
  ASSERT_EQ(Run(start), 0);
  ASSERT_EQ(Depth(), 1);
  EXPECT_STREQ(SvPV_nolen(QN_stack_base[1]), "body");
}

TEST_F(CtlTest, LvalueSubResults) {
  SV *var = Quon_newSVpvn("v", 1);
  struct Case {
    bool lvalue_sub;
    U8 want;
    std::vector<SV *> values;
    const char *message;  // null: the variable itself comes back
  } cases[] = {
      {true, OPf_WANT_SCALAR, {var}, nullptr},
      {true, OPf_WANT_LIST, {var, var}, nullptr},
      {false, OPf_WANT_SCALAR, {var}, "Can't modify non-lvalue subroutine call"},
      {true, OPf_WANT_SCALAR, {}, "Empty array returned from lvalue subroutine in scalar context"},
      {true, OPf_WANT_SCALAR, {var, var}, "Array returned from lvalue subroutine in scalar context"},
      {true, OPf_WANT_SCALAR, {&QN_sv_yes}, "Can't return a readonly value from lvalue subroutine"},
      {true, OPf_WANT_SCALAR, {&QN_sv_undef}, "Can't return undef from lvalue subroutine"},
      {true, OPf_WANT_LIST, {Quon_sv_2mortal(Quon_newSViv(1))}, "Can't return a temporary from lvalue subroutine"},
  };
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    OP *leave = ops_.op(OP_LEAVESUBLV);
    OP *body = ops_.op(OP_NULL);
    OP *prev = body;
    for (SV *v : c.values) prev = prev->op_next = ops_.konst(v);
    prev->op_next = leave;
    CV *cv = MakeSub(body, leave);
    if (c.lvalue_sub) CvFLAGS(cv) |= CVf_LVALUE;
    OP *call = ops_.op(OP_ENTERSUB, OPf_STACKED | c.want);
    call->op_private = OPpLVAL_INTRO;
    OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)cv), call});
    testing::internal::CaptureStderr();
    const int code = Run(start);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.message) {
      ASSERT_EQ(code, 0) << err;
      ASSERT_EQ(Depth(), (SSize_t)c.values.size());
      for (SSize_t i = 1; i <= Depth(); i++) EXPECT_EQ(QN_stack_base[i], var);
    } else {
      EXPECT_EQ(code, JMPENV_CODE_EXIT);
      EXPECT_EQ(err, std::string(c.message) + ".\n");
    }
    EXPECT_EQ(CvDEPTH(cv), 0) << "the frame is released before the error";
    EXPECT_EQ(cxstack_ix, -1);
  }
}

int g_value;

TEST_F(CtlTest, NextUndoesTheBodysLocalisationsAndRedoRepeatsTheBody) {
  // while (1) { local $v = 99; next } continue { check $v; last }
  LOOP *enterloop = (LOOP *)ops_.op(OP_ENTERLOOP, OPf_WANT_VOID);
  OP *leaveloop = ops_.op(OP_LEAVELOOP);
  enterloop->op_lastop = leaveloop;
  OP *check = ops_.probe([]() -> OP * {
    g_seen.push_back(std::to_string(g_value));
    return QN_op->op_next;
  });
  enterloop->op_nextop = check;
  Ops::chain({check, ops_.op(OP_LAST, OPf_SPECIAL)});
  OP *localise = ops_.probe([]() -> OP * {
    Quon_save_int(&g_value);
    g_value = 99;
    return QN_op->op_next;
  });
  Ops::chain({(OP *)enterloop, ops_.op(OP_ENTER), localise, ops_.op(OP_NEXT, OPf_SPECIAL)});
  leaveloop->op_next = ops_.probe(MarkAfter);
  g_value = 1;
  ASSERT_EQ(Run((OP *)enterloop), 0);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"1", "after"}));
  EXPECT_EQ(cxstack_ix, -1);
  EXPECT_EQ(QN_scopestack_ix, base_scope_);

  // while (1) { count; redo while count < 3; last }
  static OP *redo, *last;
  g_seen.clear();
  g_value = 0;
  LOOP *loop2 = (LOOP *)ops_.op(OP_ENTERLOOP, OPf_WANT_VOID);
  OP *leave2 = ops_.op(OP_LEAVELOOP);
  loop2->op_lastop = leave2;
  redo = ops_.op(OP_REDO, OPf_SPECIAL);
  last = ops_.op(OP_LAST, OPf_SPECIAL);
  OP *count = ops_.probe([]() -> OP * { return ++g_value < 3 ? redo : last; });
  loop2->op_redoop = count;
  loop2->op_next = count;
  ASSERT_EQ(Run((OP *)loop2), 0);
  EXPECT_EQ(g_value, 3);
  EXPECT_EQ(cxstack_ix, -1);
  EXPECT_EQ(QN_scopestack_ix, base_scope_);
}

}  // namespace

namespace {

// A module directory of its own, on @INC.
class RequireFileTest : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    QN_quonio_debug_fd = -1;
    char tmpl[] = "/tmp/ppctl_require_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Quon_av_push(GvAVn(QN_incgv), Quon_newSVpvn(dir_.data(), dir_.size()));
  }
  void TearDown() override {
    QuonIO_cleanup();
    QuonIO_teardown();
    QN_quonio_debug_fd = 0;
    ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0);
    CtlTest::TearDown();
  }
  void Write(const char *name, const char *text) {
    FILE *f = fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_TRUE(f);
    fputs(text, f);
    fclose(f);
  }
  std::string Require(const char *name) {
    OP *start = Ops::chain({ops_.konst(Quon_sv_2mortal(Quon_newSVpv(name, 0))), ops_.op(OP_REQUIRE)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(start), JMPENV_CODE_EXIT);
    return testing::internal::GetCapturedStderr();
  }
  std::string dir_;
};

TEST_F(RequireFileTest, AFileThatFailsToCompileBlocksLaterAttempts) {
  Write("Broken.qm", "1 +;\n");
  const std::string first = Require("Broken.qm");
  const std::string suffix = "Compilation failed in require.\n";
  ASSERT_GE(first.size(), suffix.size());
  EXPECT_EQ(first.substr(first.size() - suffix.size()), suffix) << first;
  SV **entry = Quon_hv_fetch(GvHVn(QN_incgv), "Broken.qm", 9, 0);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, &QN_sv_undef);
  EXPECT_EQ(Require("Broken.qm"), "Attempt to reload Broken.qm aborted.\nCompilation failed in require.\n");
  EXPECT_EQ(cxstack_ix, -1);
  EXPECT_EQ(QN_in_eval, 0);
}

TEST_F(RequireFileTest, ADirectoryNamedLikeTheModuleIsNotAModule) {
  ASSERT_EQ(mkdir((dir_ + "/Dir.qm").c_str(), 0755), 0);
  EXPECT_EQ(Require("Dir.qm"), "Can't locate Dir.qm in @INC (@INC contains: " + dir_ + ").\n");
}

}  // namespace

namespace {

TEST_F(CtlTest, ForeachOverAnArrayReadsItsBoundEachStepAndProxiesMissingElements) {
  static GV *loopvar;
  static AV *ary;
  loopvar = Quon_gv_fetchpvn_flags("ctl_loopvar", 11, GVFETCH_ADD, SVt_PV);
  ary = Quon_newAV();
  Quon_av_store(ary, 0, Quon_newSVpvn("a", 1));
  Quon_av_store(ary, 2, Quon_newSVpvn("c", 1));
  LOOP *enteriter = (LOOP *)ops_.op(OP_ENTERITER, OPf_STACKED | OPf_WANT_VOID);
  OP *iter = ops_.op(OP_ITER);
  OP *andop = ops_.op(OP_AND);
  OP *body = ops_.probe([]() -> OP * {
    SV *var = GvSV(loopvar);
    g_seen.push_back(SvTYPE(var) == SVt_PVLV ? "proxy" : SvPV_nolen(var));
    if (g_seen.size() == 1) Quon_av_push(ary, Quon_newSVpvn("d", 1));
    return QN_op->op_next;
  });
  body->op_next = iter;
  cLOGOPx(andop)->op_other = body;
  OP *start = Ops::chain({ops_.op(OP_PUSHMARK), ops_.konst((SV *)ary), ops_.konst((SV *)loopvar), (OP *)enteriter,
                          iter, andop, ops_.op(OP_LEAVELOOP)});
  ASSERT_EQ(Run(start), 0);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a", "proxy", "c", "d"}));
  EXPECT_EQ(SvREFCNT(ary), 1U) << "the loop gave its reference back";
  EXPECT_EQ(cxstack_ix, -1);
}

}  // namespace
