// The basic run functions: lists, empty expressions, state guards,
// statement boundaries, package and lexical variables, scalar and list
// assignment, and the ops that must never run.
#include <unistd.h>

#include "pp_testutil.h"

namespace {

using Strings = std::vector<std::string>;

// Takes its stack, pad and current statement from PpTest. The numbers given to Pad and to the last
// argument of Op are slots in that pad.
class PpHotTest : public PpTest {};

TEST_F(PpHotTest, ListLeavesItemsOrLastItemByContext) {
  // Items are kept in full in list context and cut to the last one otherwise, even for void. An
  // empty list still gives one undef in scalar context.
  struct Case {
    std::vector<IV> items;
    U8 want;
    Strings expected;
  } cases[] = {
      {{}, OPf_WANT_SCALAR, {"undef"}},
      {{1, 2, 3}, OPf_WANT_SCALAR, {"3"}},
      {{1, 2, 3}, OPf_WANT_LIST, {"1", "2", "3"}},
      {{}, OPf_WANT_LIST, {}},
      {{4, 5}, OPf_WANT_VOID, {"5"}},
  };
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    std::vector<OP *> chain = {Mark()};
    for (IV iv : c.items) chain.push_back(ConstIV(iv));
    chain.push_back(Op(OP_LIST, c.want));
    Run(chain);
    EXPECT_EQ(Items(), c.expected) << c.items.size() << " items, want " << int(c.want);
    // The list op has to take its mark off in all these contexts, or the next op that reads a mark
    // would pick up the wrong one.
    EXPECT_EQ(QN_markstack_ptr, QN_markstack);
  }
}

TEST_F(PpHotTest, StubGivesUndefOnlyInScalarContext) {
  Run({Op(OP_STUB, OPf_WANT_SCALAR)});
  EXPECT_EQ(Depth(), 1);
  EXPECT_EQ(Item(1), &QN_sv_undef);
  QN_stack_sp = QN_stack_base;
  Run({Op(OP_STUB, OPf_WANT_LIST)});
  EXPECT_EQ(Depth(), 0);
}

TEST_F(PpHotTest, OnceRunsTheInitialisationOnlyWhileTheSlotIsStale) {
  // The stale flag on the slot is what records that the initialisation has not run yet.
  SvFLAGS(pad_[3]) |= SVs_PADSTALE;
  LOGOP *once = Op<LOGOP>(OP_ONCE, 0, 0, 3);
  OP *init = ConstPV("init");
  OP *after = ConstPV("after");
  // The chain forks, so it is threaded by hand: op_other goes through init and then to after,
  // while op_next goes straight to after.
  once->op_other = init;
  init->op_next = after;
  once->op_next = after;
  after->op_next = nullptr;
  QN_op = (OP *)once;
  Quon_runops_standard();
  EXPECT_EQ(Items(), (Strings{"init", "after"}));
  EXPECT_FALSE(SvPADSTALE(pad_[3]));
  QN_stack_sp = QN_stack_base;
  // The first pass cleared the stale flag, so the same ops now take the short path and init is
  // skipped.
  QN_op = (OP *)once;
  Quon_runops_standard();
  EXPECT_EQ(Items(), (Strings{"after"}));
}

TEST_F(PpHotTest, NextstateDropsLeftoversAndFreesTemporaries) {
  // Built as a whole COP, because nextstate makes it the current statement and it must carry the
  // statement fields, such as the stash.
  COP next{};
  next.op_type = OP_NEXTSTATE;
  next.op_ppaddr = QN_ppaddr[OP_NEXTSTATE];
  next.cop_stash = QN_defstash;
  SV *mortal = Quon_sv_2mortal(Quon_newSVpvn("x", 1));
  // The count is now 2. Freeing temporaries drops one and leaves 1, so the value can still be
  // examined after nextstate has run.
  SvREFCNT_inc(mortal);
  QN_tainted = true;
  Run({ConstIV(1), ConstIV(2), (OP *)&next});
  EXPECT_EQ(Depth(), 0);
  EXPECT_EQ(QN_curcop, &next);
  EXPECT_FALSE(QN_tainted);
  // An index of -1 means that the temporaries stack is empty.
  EXPECT_EQ(QN_tmps_ix, -1);
  EXPECT_EQ(SvREFCNT(mortal), 1u);
  SvREFCNT_dec(mortal);
}

TEST_F(PpHotTest, UnstackUnwindsTheLoopScopeButKeepsItOpen) {
  GV *gv = Quon_gv_fetchpvn_flags("x", 1, GVFETCH_ADD, SVt_PV);
  Quon_sv_setiv(GvSVn(gv), 1);
  // Opens the scope that stands for the loop. The local below saves $x in it, and the unstack must
  // undo that save without closing the scope.
  ENTER;
  const I32 scopes = QN_scopestack_ix;
  SVOP *local = Op<SVOP>(OP_GVSV, OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_INTRO);
  local->op_sv = (SV *)gv;
  Run({(OP *)local, Op(OP_UNSTACK)});
  EXPECT_EQ(Depth(), 0);
  EXPECT_EQ(QN_scopestack_ix, scopes);
  // The value from before the local is back although LEAVE has not run yet: this is how one pass
  // of a loop is cleaned up before the next.
  EXPECT_EQ(SvIV(GvSV(gv)), 1);
  LEAVE;
}

TEST_F(PpHotTest, LocalScalarIsFreshAndRestoredAtScopeExit) {
  GV *gv = Quon_gv_fetchpvn_flags("y", 1, GVFETCH_ADD, SVt_PV);
  SV *old = GvSVn(gv);
  Quon_sv_setpv(old, "old");
  ENTER;
  SVOP *local = Op<SVOP>(OP_GVSV, OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_INTRO);
  local->op_sv = (SV *)gv;
  Run({(OP *)local});
  ASSERT_EQ(Depth(), 1);
  // local puts a new scalar in the glob's slot and does not clear the old one. The old scalar is
  // kept aside unchanged, so the same pointer with the same text returns at LEAVE.
  EXPECT_NE(Item(1), old);
  EXPECT_FALSE(SvOK(Item(1)));
  EXPECT_EQ(GvSV(gv), Item(1));
  LEAVE;
  EXPECT_EQ(GvSV(gv), old);
  EXPECT_EQ(Str(GvSV(gv)), "old");
}

TEST_F(PpHotTest, GvsvCreatesAMissingScalarSlot) {
  // Asking for an array leaves the scalar slot empty, which is the state the op has to repair.
  GV *gv = Quon_gv_fetchpvn_flags("z", 1, GVFETCH_ADD, SVt_PVAV);
  ASSERT_EQ(GvSV(gv), nullptr);
  SVOP *o = Op<SVOP>(OP_GVSV, OPf_WANT_SCALAR);
  o->op_sv = (SV *)gv;
  Run({(OP *)o});
  ASSERT_NE(GvSV(gv), nullptr);
  EXPECT_EQ(Item(1), GvSV(gv));
}

TEST_F(PpHotTest, MyClearsAtScopeExitButStateDoesNot) {
  // "my" registers the variable for clearing at scope exit. Adding the state bit cancels that, and
  // a plain use registers nothing.
  struct Case {
    U8 priv;
    bool cleared;
  } cases[] = {{OPpLVAL_INTRO, true}, {OPpLVAL_INTRO | OPpPAD_STATE, false}, {0, false}};
  for (const Case &c : cases) {
    Quon_sv_setpv(pad_[2], "kept");
    // The clearing is put off until the scope closes, so the op needs a scope of its own around
    // it.
    ENTER;
    Run({Pad(OP_PADSV, 2, OPf_WANT_SCALAR | OPf_MOD, c.priv)});
    EXPECT_EQ(Item(1), pad_[2]);
    LEAVE;
    // Read through the current pad, so the check also holds if leaving the scope puts a different
    // scalar in the slot.
    EXPECT_EQ(!SvOK(QN_curpad[2]), c.cleared) << int(c.priv);
    QN_stack_sp = QN_stack_base;
  }
}

TEST_F(PpHotTest, UndefinedLexicalVivifiesIntoTheReferenceItIsUsedAs) {
  // Each bit names the kind of thing the undefined variable is about to be used as, and the new
  // referent must be of that kind. For a scalar it is a still undefined one, hence SVt_NULL.
  struct Case {
    U8 deref;
    svtype kind;
  } cases[] = {{OPpDEREF_AV, SVt_PVAV}, {OPpDEREF_HV, SVt_PVHV}, {OPpDEREF_SV, SVt_NULL}};
  for (const Case &c : cases) {
    QN_stack_sp = QN_stack_base;
    // Keeps its own pointer to the scalar, since the op changes it in place to a reference.
    SV *lexical = pad_[2] = Quon_newSV(0);
    Run({Pad(OP_PADSV, 2, OPf_WANT_SCALAR | OPf_MOD, c.deref)});
    ASSERT_TRUE(SvROK(lexical)) << int(c.deref);
    EXPECT_EQ(SvTYPE(SvRV(lexical)), c.kind);
  }
  Quon_sv_setpv(pad_[3], "name");
  // A defined string is left alone here: just undefined values are turned into references.
  Run({Pad(OP_PADSV, 3, OPf_WANT_SCALAR | OPf_MOD, OPpDEREF_AV)});
  EXPECT_FALSE(SvROK(pad_[3]));
  SvREADONLY_on(pad_[4]);
  // Creating the reference would write to the variable, so a read-only one dies instead.
  EXPECT_EQ(RunStderr({Pad(OP_PADSV, 4, OPf_WANT_SCALAR | OPf_MOD, OPpDEREF_HV)}),
            "Modification of a read-only value attempted at t.qn line 7.\n");
}

TEST_F(PpHotTest, LexicalArrayAndHashByContext) {
  AV *av = Quon_newAV();
  for (IV i = 10; i < 13; i++) Quon_av_push(av, Quon_newSViv(i));
  pad_[4] = (SV *)av;
  // The same array gives its three elements in list context, the count 3 in scalar context, the
  // array itself with OPf_REF, and nothing in void context.
  Run({Pad(OP_PADAV, 4, OPf_WANT_LIST)});
  EXPECT_EQ(Items(), (Strings{"10", "11", "12"}));
  QN_stack_sp = QN_stack_base;
  Run({Pad(OP_PADAV, 4, OPf_WANT_SCALAR)});
  EXPECT_EQ(Items(), (Strings{"3"}));
  QN_stack_sp = QN_stack_base;
  Run({Pad(OP_PADAV, 4, OPf_WANT_SCALAR | OPf_REF)});
  EXPECT_EQ(Item(1), (SV *)av);
  QN_stack_sp = QN_stack_base;
  Run({Pad(OP_PADAV, 4, OPf_WANT_VOID)});
  EXPECT_EQ(Depth(), 0);

  HV *hv = Quon_newHV();
  pad_[5] = (SV *)hv;
  Run({Pad(OP_PADHV, 5, OPf_WANT_SCALAR)});
  EXPECT_EQ(Items(), (Strings{"0"}));
  QN_stack_sp = QN_stack_base;
  // Unlike the array above, the hash itself stays on the stack in void context.
  Run({Pad(OP_PADHV, 5, OPf_WANT_VOID)});
  EXPECT_EQ(Item(1), (SV *)hv);
}

TEST_F(PpHotTest, StringifyCopiesTheStringIntoTheTarget) {
  Run({ConstIV(42), Op(OP_STRINGIFY, OPf_WANT_SCALAR, 0, 6)});
  ASSERT_EQ(Depth(), 1);
  // The result is the target slot, not the operand, so the number 42 keeps its form while the copy
  // holds the string.
  EXPECT_EQ(Item(1), pad_[6]);
  EXPECT_TRUE(SvPOK(pad_[6]));
  EXPECT_EQ(Str(pad_[6]), "42");
}

TEST_F(PpHotTest, ScalarAssignmentInBothOperandOrders) {
  // In the normal order the value is pushed first and the variable second. OPpASSIGN_BACKWARDS
  // tells the op that they come the other way round, as after a short-circuit assignment. The
  // variable itself is the result in both cases.
  Run({ConstPV("v"), Pad(OP_PADSV, 2), Op(OP_SASSIGN, OPf_WANT_SCALAR)});
  EXPECT_EQ(Items(), (Strings{"v"}));
  EXPECT_EQ(Item(1), pad_[2]);
  QN_stack_sp = QN_stack_base;
  Run({Pad(OP_PADSV, 3), ConstPV("w"), Op(OP_SASSIGN, OPf_WANT_SCALAR, OPpASSIGN_BACKWARDS)});
  EXPECT_EQ(Str(pad_[3]), "w");
  EXPECT_EQ(Item(1), pad_[3]);
}

TEST_F(PpHotTest, AssigningToAReadOnlyValueDies) {
  SV *ro = Quon_newSViv(1);
  SvREADONLY_on(ro);
  // The second operand is the one assigned to, so the read-only value goes there.
  const std::string err = RunStderr({ConstIV(2), Const(ro), Op(OP_SASSIGN, OPf_WANT_SCALAR)});
  EXPECT_EQ(err, "Modification of a read-only value attempted at t.qn line 7.\n");
}

// ---- List assignment ----

class AassignTest : public PpTest {
 protected:
  // Runs (lvalues) = (values) in the given context; lvalues are pad slots.
  void Assign(const std::vector<SV *> &values, const std::vector<PADOFFSET> &lvalues, U8 want, U8 priv = 0) {
    // List assignment needs two marks: the first starts the values and the second, pushed after
    // them, starts the variables. The values come first because the right side is evaluated before
    // the left.
    std::vector<OP *> chain = {Mark()};
    for (SV *v : values) chain.push_back(Const(v));
    chain.push_back(Mark());
    for (PADOFFSET po : lvalues) chain.push_back(Pad(OP_PADSV, po, OPf_WANT_SCALAR | OPf_MOD | OPf_REF));
    chain.push_back(Op(OP_AASSIGN, want, priv, 9));
    Run(chain);
  }
  static SV *IV_(IV iv) { return Quon_newSViv(iv); }
  static SV *PV_(const char *pv) { return Quon_newSVpvn(pv, strlen(pv)); }
};

TEST_F(AassignTest, ScalarContextCountsRightHandItems) {
  Assign({IV_(7), IV_(8), IV_(9)}, {2, 3}, OPf_WANT_SCALAR);
  // The count is that of the right side: three values for two variables give 3, not 2, and the 9
  // is dropped.
  EXPECT_EQ(Items(), (Strings{"3"}));
  EXPECT_EQ(Str(pad_[2]), "7");
  EXPECT_EQ(Str(pad_[3]), "8");
  EXPECT_EQ(QN_delaymagic, 0u);
}

TEST_F(AassignTest, HashWithRepeatedKeyCountsWithoutTheDuplicatePair) {
  HV *hv = Quon_newHV();
  pad_[4] = (SV *)hv;
  Assign({PV_("a"), IV_(1), PV_("a"), IV_(2)}, {4}, OPf_WANT_SCALAR);
  // Four items were given, but the repeated "a" overwrites its first value, so one pair of two
  // items is not counted: 4 - 2 = 2.
  EXPECT_EQ(Items(), (Strings{"2"}));
  SV **val = Quon_hv_fetch(hv, "a", 1, 0);
  ASSERT_NE(val, nullptr);
  EXPECT_EQ(Str(*val), "2");
  QN_stack_sp = QN_stack_base;
  Assign({PV_("a"), IV_(1), PV_("a"), IV_(2), PV_("b"), IV_(3)}, {4}, OPf_WANT_LIST);
  // Six items less the repeated pair leave 4, namely two keys with their values.
  EXPECT_EQ(Depth(), 4);
}

TEST_F(AassignTest, OddHashListWarnsAndStoresUndef) {
  // Both messages are optional warnings, so they have to be switched on for this test.
  QN_dowarn = G_WARN_ON;
  HV *hv = Quon_newHV();
  pad_[4] = (SV *)hv;
  testing::internal::CaptureStderr();
  // The pairs are 1 with 2, and 3 with nothing; the last key is still stored, with an undefined
  // value.
  Assign({IV_(1), IV_(2), IV_(3)}, {4}, OPf_WANT_VOID);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Odd number of elements in hash assignment at t.qn line 7.\n");
  SV **val = Quon_hv_fetch(hv, "3", 1, 0);
  ASSERT_NE(val, nullptr);
  EXPECT_FALSE(SvOK(*val));
  EXPECT_EQ(Depth(), 0);

  // A single reference is also an odd list, but it gets its own message, since the likely mistake
  // is {...} written where (...) was meant.
  SV *ref = Quon_newRV_noinc((SV *)Quon_newHV());
  testing::internal::CaptureStderr();
  Assign({ref}, {4}, OPf_WANT_VOID);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reference found where even-sized list expected at t.qn line 7.\n");
}

TEST_F(AassignTest, UndefOnTheLeftSkipsOneItem) {
  // The shared undef among the variables is a placeholder: it uses up the 2 without storing it, so
  // the next variable gets 3.
  std::vector<OP *> chain = {Mark(), Const(IV_(1)), Const(IV_(2)), Const(IV_(3)), Mark(),
                             Pad(OP_PADSV, 2, OPf_WANT_SCALAR | OPf_MOD), Const(&QN_sv_undef),
                             Pad(OP_PADSV, 3, OPf_WANT_SCALAR | OPf_MOD), Op(OP_AASSIGN, OPf_WANT_VOID, 0, 9)};
  Run(chain);
  EXPECT_EQ(Str(pad_[2]), "1");
  EXPECT_EQ(Str(pad_[3]), "3");
}

TEST_F(AassignTest, ListContextReturnsEveryLvalueWhenItemsRunOut) {
  Quon_sv_setpv(pad_[3], "stale");
  // Two variables are left without a value. They become undefined, which is why slot 3 was given
  // old text, and they are still returned in list context.
  Assign({IV_(1)}, {2, 3, 4}, OPf_WANT_LIST);
  ASSERT_EQ(Depth(), 3);
  EXPECT_EQ(Item(1), pad_[2]);
  EXPECT_EQ(Item(2), pad_[3]);
  EXPECT_EQ(Item(3), pad_[4]);
  EXPECT_EQ(Str(pad_[2]), "1");
  EXPECT_FALSE(SvOK(pad_[3]));
}

TEST_F(AassignTest, CommonAssignmentSwapsTwoVariables) {
  Quon_sv_setpv(pad_[2], "a");
  Quon_sv_setpv(pad_[3], "b");
  // The right side pushes the variables themselves, not copies: slot 3 (b), then slot 2 (a).
  // Without OPpASSIGN_COMMON, storing b in slot 2 first would make the second store read b again,
  // and both would end up as b. The flag has the values copied beforehand.
  std::vector<OP *> chain = {Mark(),
                             Pad(OP_PADSV, 3),
                             Pad(OP_PADSV, 2),
                             Mark(),
                             Pad(OP_PADSV, 2, OPf_WANT_SCALAR | OPf_MOD),
                             Pad(OP_PADSV, 3, OPf_WANT_SCALAR | OPf_MOD),
                             Op(OP_AASSIGN, OPf_WANT_VOID, OPpASSIGN_COMMON, 9)};
  Run(chain);
  EXPECT_EQ(Str(pad_[2]), "b");
  EXPECT_EQ(Str(pad_[3]), "a");
}

TEST_F(AassignTest, ArrayTakesEveryRemainingItem) {
  AV *av = Quon_newAV();
  // An old element that must disappear, since the array is cleared before it takes the new items.
  Quon_av_push(av, Quon_newSViv(99));
  pad_[5] = (SV *)av;
  std::vector<OP *> chain = {Mark(), Const(IV_(1)), Const(IV_(2)), Const(IV_(3)), Mark(),
                             Pad(OP_PADSV, 2, OPf_WANT_SCALAR | OPf_MOD), Pad(OP_PADAV, 5, OPf_MOD | OPf_REF),
                             Op(OP_AASSIGN, OPf_WANT_LIST, 0, 9)};
  Run(chain);
  EXPECT_EQ(Str(pad_[2]), "1");
  // AvFILL is the highest index, so 1 means two elements: the scalar took the 1, and the 2 and 3
  // were left for the array.
  ASSERT_EQ(AvFILL(av), 1);
  EXPECT_EQ(Str(AvARRAY(av)[0]), "2");
  EXPECT_EQ(Str(AvARRAY(av)[1]), "3");
  EXPECT_EQ(Items(), (Strings{"1", "2", "3"}));
}

// Stands in for the set-magic of $<: records its change while a list
// assignment defers, else counts an immediate system call.
int g_immediate_calls = 0;
// A nonzero QN_delaymagic means that a list assignment is under way, so the change is noted as a
// bit for the end of the assignment. At zero the change would have to take effect at once, which
// is counted instead.
int IdLikeSet(SV *, MAGIC *) {
  if (QN_delaymagic)
    QN_delaymagic |= DELAYMAGIC_RUID;
  else
    ++g_immediate_calls;
  return 0;
}
// Fills in the set hook alone, so reading or freeing the scalars calls nothing of ours.
MGVTBL g_id_like_vtbl = {nullptr, IdLikeSet, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(AassignTest, IdChangesWaitForTheEndOfTheAssignment) {
  // Both ids are saved and put back at the end, because they are globals that outlast this test.
  const uid_t uid = QN_uid, euid = QN_euid;
  // The ids are set to those the process really has, so that the deferred step at the end of the
  // assignment has no change to make.
  QN_uid = getuid();
  QN_euid = geteuid();
  g_immediate_calls = 0;
  for (PADOFFSET po : {2, 3}) Quon_sv_magicext(pad_[po], nullptr, '~', &g_id_like_vtbl, nullptr, 0);
  // Without set-magic the hook would not be called, and a count of 0 immediate calls would prove
  // nothing.
  ASSERT_TRUE(SvSMAGICAL(pad_[2]));
  Assign({IV_(1), IV_(2)}, {2, 3}, OPf_WANT_VOID);
  EXPECT_EQ(g_immediate_calls, 0);
  // Back at 0 after the assignment, so that a later single assignment is not deferred by mistake.
  EXPECT_EQ(QN_delaymagic, 0u);
  EXPECT_EQ(QN_uid, getuid());
  QN_uid = uid;
  QN_euid = euid;
}

// ---- Ops that must never run ----

TEST_F(PpHotTest, UnimplementedOpsDieWithNameAndNumber) {
  // The messages contain the op numbers, so adding or moving an op ahead of these two changes the
  // expected text.
  struct Case {
    int type;
    const char *message;
  } cases[] = {
      {OP_MAPSTART, "panic: unimplemented op mapstart (#159) called at t.qn line 7.\n"},
      {OP_PADANY, "panic: unimplemented op padany (#12) called at t.qn line 7.\n"},
  };
  for (const Case &c : cases) {
    int code = 0;
    EXPECT_EQ(RunStderr({Op(c.type)}, &code), c.message);
    EXPECT_NE(code, 0);
  }
}

}  // namespace
