// The save stack: entries pushed and undone newest first at scope exit.
#include "support.h"

#include <vector>

using SaveStackTest = InterpTest;

namespace {

// Copies text together with its terminator, hence the len + 1 for both the allocation and the
// memcpy, while SvCUR excludes it: "old" takes 4 bytes and has length 3. The caller gets the value
// with a count of one.
SV *NewString(const char *text) {
  const STRLEN len = strlen(text);
  SV *sv = Quon_newSV(len + 1);
  memcpy(SvPVX(sv), text, len + 1);
  SvCUR_set(sv, len);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  return sv;
}

// Extends to the highest index, so 4 slots means index 3, and nulls each slot because the tests
// use AvARRAY directly as a pad or a stack. AvFILLp is left alone here; a test that needs a fill
// level sets it itself.
AV *NewArray(SSize_t slots) {
  AV *av = (AV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)av, SVt_PVAV);
  Quon_av_extend(av, slots - 1);
  for (SSize_t i = 0; i < slots; ++i) AvARRAY(av)[i] = nullptr;
  return av;
}

// Takes over the caller's reference to scalar without raising its count. The scalar may be null,
// as in the container test, which fills in only the array and hash slots.
GV *NewGlob(SV *scalar) {
  GV *gv = (GV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)gv, SVt_PVGV);
  SvFLAGS(gv) |= SVp_SCREAM;
  GP *gp;
  Newxz(gp, 1, GP);
  gp->gp_refcnt = 1;
  gp->gp_sv = scalar;
  GvGP(gv) = gp;
  return gv;
}

// Points at a vector local to the running test, so it must be set before any Record entry is
// undone.
std::vector<int> *g_calls;
// The argument is a small integer carried in the pointer itself; it is never dereferenced.
void Record(void *arg) { g_calls->push_back((int)(intptr_t)arg); }

}  // namespace

// The values are picked to expose a save that is too narrow: -70000 does not fit 16 bits, -300
// does not fit 8, and 1L << 40 does not fit 32. For i the two entries hold 1 and 2, so scope exit
// first writes 2 and then 1.
TEST_F(SaveStackTest, PlainVariablesAreRestoredNewestFirst) {
  int i = 1;
  I32 i32 = -70000;
  I16 i16 = -300;
  I8 i8 = -5;
  bool flag = true;
  long l = 1L << 40;
  IV iv = IV_MIN;
  SV *sp_ = &QN_sv_yes;
  char *pp = (char *)"old";
  void *vp = &i;
  AV *ap = nullptr;
  HV *hp = (HV *)&QN_sv_no;
  const I32 base = QN_savestack_ix;
  SAVEINT(i);
  i = 2;
  SAVEINT(i);  // the same variable twice: the older entry wins at the end
  i = 3;
  SAVEI32(i32);
  SAVEI16(i16);
  SAVEI8(i8);
  SAVEBOOL(flag);
  SAVELONG(l);
  SAVEIV(iv);
  SAVESPTR(sp_);
  SAVEPPTR(pp);
  SAVEVPTR(vp);
  SAVEAPTR(ap);
  SAVEHPTR(hp);
  i32 = i16 = i8 = 0;
  flag = false;
  l = iv = 0;
  sp_ = nullptr;
  pp = nullptr;
  vp = nullptr;
  ap = (AV *)&QN_sv_undef;
  hp = nullptr;
  Quon_leave_scope(base);
  EXPECT_EQ(QN_savestack_ix, base);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(i32, -70000);
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(i8, -5);
  EXPECT_TRUE(flag);
  EXPECT_EQ(l, 1L << 40);
  EXPECT_EQ(iv, IV_MIN);
  EXPECT_EQ(sp_, &QN_sv_yes);
  EXPECT_STREQ(pp, "old");
  EXPECT_EQ(vp, &i);
  EXPECT_EQ(ap, nullptr);
  EXPECT_EQ(hp, (HV *)&QN_sv_no);
}

// The inner LEAVE puts x back from 3 to 2, then calls Record with 3 and with 2. The outer one puts
// x back to 1 and calls Record with 1. Mixing variables and callbacks in both scopes shows that
// each LEAVE stops at its own ENTER.
TEST_F(SaveStackTest, ScopesUndoOnlyTheirOwnEntriesAndCallbacksRunInReverse) {
  std::vector<int> calls;
  g_calls = &calls;
  int x = 1;
  ENTER;
  SAVEDESTRUCTOR(Record, (void *)(intptr_t)1);
  SAVEINT(x);
  x = 2;
  ENTER;
  SAVEDESTRUCTOR_X(Record, (void *)(intptr_t)2);
  SAVEDESTRUCTOR(Record, (void *)(intptr_t)3);
  SAVEINT(x);
  x = 3;
  LEAVE;
  EXPECT_EQ(x, 2);
  EXPECT_EQ(calls, (std::vector<int>{3, 2}));
  LEAVE;
  EXPECT_EQ(x, 1);
  EXPECT_EQ(calls, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(QN_savestack_ix, 0);
}

TEST_F(SaveStackTest, ManyEntriesGrowTheStack) {
  // The vector gets its full size up front: the entries hold addresses of its elements, and a
  // reallocation would leave them dangling.
  std::vector<int> values(1000);
  for (int i = 0; i < 1000; ++i) {
    values[i] = i;
    SAVEINT(values[i]);
    values[i] = -1;
  }
  // Each SAVEINT takes three slots, so 1000 of them need at least 3000.
  EXPECT_GE(QN_savestack_max, 3000);
  Quon_leave_scope(0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i);
}

TEST_F(SaveStackTest, ValueReferencesAreRestoredWithBalancedCounts) {
  SV *freed = NewString("x");
  SV *kept = NewString("y");
  // The second count belongs to the test. SAVEFREESV uses up one at scope exit, so kept survives
  // with a count of 1 while freed, which had only one, is gone.
  SvREFCNT_inc(kept);
  SAVEFREESV(freed);
  SAVEFREESV(kept);

  // A generic slot: the value stored during the scope is released.
  SV *old = NewString("old");
  SV *slot = old;
  SAVEGENERICSV(slot);
  slot = NewString("during");
  // A second pointer to the value, because slot itself points at old again by the time the release
  // is checked.
  SV *during = slot;

  // A localised slot gets a fresh value; the old one comes back.
  SV *old2 = NewString("old2");
  SV *slot2 = old2;
  SV *fresh = Quon_save_svref(&slot2);
  EXPECT_EQ(slot2, fresh);
  EXPECT_NE(fresh, old2);
  EXPECT_FALSE(SvOK(fresh));
  // One count is the original and one is held for the pending entry; scope exit must bring it back
  // to 1, neither leaking nor releasing too much.
  EXPECT_EQ(SvREFCNT(old2), 2u);

  // An empty slot is localised too, and is empty again afterwards.
  SV *empty = nullptr;
  SV *filled = Quon_save_svref(&empty);
  EXPECT_EQ(empty, filled);

  // A single call undoes all five entries. The checks on freed values read only their flags, to
  // see that the head was marked as released.
  Quon_leave_scope(0);
  EXPECT_EQ(empty, nullptr);
  EXPECT_TRUE(SvIS_FREED(filled));
  EXPECT_TRUE(SvIS_FREED(freed));
  EXPECT_EQ(SvREFCNT(kept), 1u);
  EXPECT_EQ(slot, old);
  EXPECT_EQ(SvREFCNT(old), 1u);
  EXPECT_TRUE(SvIS_FREED(during));
  EXPECT_EQ(slot2, old2);
  EXPECT_EQ(SvREFCNT(old2), 1u);
  EXPECT_TRUE(SvIS_FREED(fresh));
  SvREFCNT_dec(kept);
  SvREFCNT_dec(old);
  SvREFCNT_dec(old2);
}

TEST_F(SaveStackTest, LocalisedGlobScalarComesBack) {
  SV *old = NewString("old");
  GV *gv = NewGlob(old);
  SV *local = Quon_save_scalar(gv);
  EXPECT_EQ(GvSV(gv), local);
  // The pending entry holds a reference to the glob itself, so the glob cannot disappear before
  // its scalar is put back.
  EXPECT_EQ(SvREFCNT(gv), 2u);
  Quon_leave_scope(0);
  EXPECT_EQ(GvSV(gv), old);
  EXPECT_EQ(SvREFCNT(old), 1u);
  EXPECT_EQ(SvREFCNT(gv), 1u);
  EXPECT_TRUE(SvIS_FREED(local));
}

// Scope exit compares the pointer in the slot with the saved one. For own and shared they differ,
// so the new buffer is released and the old pointer restored. For same they are equal, and freeing
// would destroy a string still in use.
TEST_F(SaveStackTest, StringSlotsFreeOnlyAReplacedBuffer) {
  char *own = Quon_savepv("old");
  char *const own_old = own;
  SAVEGENERICPV(own);
  own = Quon_savepv("new");  // released at scope exit
  char *same = Quon_savepv("same");
  SAVEGENERICPV(same);  // unchanged: nothing is freed
  char *shared = Quon_savesharedpv("old");
  char *const shared_old = shared;
  SAVESHAREDPV(shared);
  shared = Quon_savesharedpv("new");
  Quon_leave_scope(0);
  EXPECT_EQ(own, own_old);
  EXPECT_STREQ(own, "old");
  EXPECT_STREQ(same, "same");
  EXPECT_EQ(shared, shared_old);
  Safefree(own);
  Safefree(same);
  // The shared copy is released with free, the two ordinary ones with Safefree; the calls must
  // match the way each buffer was allocated.
  free(shared);

  char *buffer = Quon_savepv("scratch");
  SAVEFREEPV(buffer);  // a wrong free shows in the sanitizer build
  Quon_leave_scope(0);
}

TEST_F(SaveStackTest, FlagMaskClearsOnlyTheMaskedBits) {
  SV *sv = NewString("x");
  SvTEMP_on(sv);
  SvREADONLY_on(sv);
  const U32 before = SvFLAGS(sv);
  // The mask names the bits to change and the last argument their new value, here zero. READONLY
  // lies outside the mask, so it must still be set after scope exit, and the test turns it off by
  // hand.
  SAVESETSVFLAGS(sv, SVs_TEMP, 0);
  Quon_leave_scope(0);
  EXPECT_EQ(SvFLAGS(sv), before & ~(U32)SVs_TEMP);
  SvREADONLY_off(sv);
  SvREFCNT_dec(sv);
}

// SSNEW returns a byte offset from the base of the save stack, not a pointer, so it stays valid
// when the stack is moved by growth; SSPTR turns it into an address when needed. With 8-byte
// slots, 20 bytes round up to 3 slots. If SAVEINT ends at slot 3, the first area starts at byte 24
// and the index moves to 8.
TEST_F(SaveStackTest, ReservedAreasAreSkippedExactly) {
  int x = 1;
  SAVEINT(x);
  const I32 after_int = QN_savestack_ix;
  const I32 off = SSNEW(20);
  EXPECT_EQ(off, after_int * (I32)sizeof(ANY));
  memset(SSPTR(off, char *), 0x5a, 20);
  EXPECT_EQ(QN_savestack_ix, after_int + 3 + 2);  // three slots, the count and the kind
  const I32 zero = SSNEW(0);  // even an empty request takes one slot
  EXPECT_EQ(zero, (after_int + 5) * (I32)sizeof(ANY));
  EXPECT_EQ(QN_savestack_ix, after_int + 5 + 3);
  // The second argument shifts the returned offset by 3 bytes within the reserved area. Following
  // the example, the area starts at slot 11, so the result is 11 * 8 + 3 = 91.
  const I32 padded = Quon_save_alloc(8, 3);
  EXPECT_EQ(padded, (after_int + 8) * (I32)sizeof(ANY) + 3);
  x = 2;
  // Each area has to be skipped by exactly its recorded size, or the SAVEINT entry underneath
  // would not be found and x would stay 2.
  Quon_leave_scope(0);
  EXPECT_EQ(QN_savestack_ix, 0);
  EXPECT_EQ(x, 1);
}

TEST_F(SaveStackTest, InterpreterPositionsAreRestored) {
  dSP;
  XPUSHs(&QN_sv_yes);
  // The pushes go through the local stack pointer. PUTBACK publishes it to QN_stack_sp, which has
  // to include the first value before the position is saved; otherwise the depth after scope exit
  // would not be 1.
  PUTBACK;
  SAVESTACK_POS();
  SPAGAIN;
  XPUSHs(&QN_sv_no);
  XPUSHs(&QN_sv_no);
  PUTBACK;

  OP op1 = {}, op2 = {};
  QN_op = &op1;
  SAVEOP();
  QN_op = &op2;

  AV *pad = NewArray(4);
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  SAVECOMPPAD();
  QN_comppad = nullptr;
  QN_curpad = nullptr;

  // SAVESTACK_CXPOS works on the current context frame, so index 0 is made current first. The
  // saved cx_oldsp of 4 must replace the 9 written later.
  QN_curstackinfo->si_cxix = 0;
  QN_curstackinfo->si_cxstack[0].cx_u.cx_blk.hdr.cx_oldsp = 4;
  SAVESTACK_CXPOS();
  QN_curstackinfo->si_cxstack[0].cx_u.cx_blk.hdr.cx_oldsp = 9;

  Quon_leave_scope(0);
  EXPECT_EQ(QN_stack_sp - QN_stack_base, 1);
  EXPECT_EQ(QN_op, &op1);
  EXPECT_EQ(QN_comppad, pad);
  EXPECT_EQ(QN_curpad, AvARRAY(pad));
  EXPECT_EQ(QN_curstackinfo->si_cxstack[0].cx_u.cx_blk.hdr.cx_oldsp, 4);
  // Puts the interpreter back to having no context frame. QN_op is cleared as well because op1
  // lives in this function and must not be pointed at after it returns.
  QN_curstackinfo->si_cxix = -1;
  QN_op = nullptr;
  QN_comppad = nullptr;
  QN_curpad = nullptr;
}

TEST_F(SaveStackTest, SwitchedArgumentStackIsSwitchedBack) {
  dSP;
  XPUSHs(&QN_sv_yes);
  PUTBACK;
  AV *const main_stack = QN_curstack;
  AV *other = NewArray(16);
  AvARRAY(other)[0] = &QN_sv_undef;
  // A fill of 0 stands for an empty argument stack: slot 0 is the base, below the first real
  // value. After the switch the stack pointer therefore equals the base.
  AvFILLp(other) = 0;
  SAVESWITCHSTACK(main_stack, other);
  EXPECT_EQ(QN_curstack, other);
  EXPECT_EQ(QN_curstackinfo->si_stack, other);
  EXPECT_EQ(QN_stack_sp, QN_stack_base);
  Quon_leave_scope(0);
  EXPECT_EQ(QN_curstack, main_stack);
  EXPECT_EQ(QN_curstackinfo->si_stack, main_stack);
  EXPECT_EQ(QN_stack_sp - QN_stack_base, 1);
  EXPECT_EQ(AvFILLp(other), 0);
}

// The reference count at scope exit decides between the two cases: alone has a count of 1 and is
// reused in place, shared has 2 and has to leave the pad.
TEST_F(SaveStackTest, MyVariablesAreClearedOrReplacedAtScopeExit) {
  AV *pad = NewArray(4);
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);

  // Nothing else holds it: cleared in place and marked stale.
  SV *alone = NewString("value");
  SvFLAGS(alone) |= SVs_PADMY | SVs_PADSTALE;
  QN_curpad[1] = alone;
  SAVECLEARSV(QN_curpad[1]);
  EXPECT_FALSE(SvFLAGS(alone) & SVs_PADSTALE);

  // Still referenced elsewhere: the pad gets a fresh value, the outside
  // holder keeps the old contents.
  SV *shared = NewString("kept");
  SvFLAGS(shared) |= SVs_PADMY;
  SvREFCNT_inc(shared);
  QN_curpad[2] = shared;
  SAVECLEARSV(QN_curpad[2]);

  Quon_leave_scope(0);
  EXPECT_EQ(QN_curpad[1], alone);
  EXPECT_FALSE(SvOK(alone));
  EXPECT_TRUE(SvFLAGS(alone) & SVs_PADSTALE);
  EXPECT_NE(QN_curpad[2], shared);
  EXPECT_FALSE(SvOK(QN_curpad[2]));
  // The replacement must look like a variable whose scope has ended, ready for the next entry, so
  // it carries both the pad and the stale flag.
  EXPECT_EQ(SvFLAGS(QN_curpad[2]) & (SVs_PADMY | SVs_PADSTALE), (U32)(SVs_PADMY | SVs_PADSTALE));
  EXPECT_EQ(SvREFCNT(shared), 1u);
  EXPECT_STREQ(SvPVX(shared), "kept");
  SvREFCNT_dec(shared);
  QN_comppad = nullptr;
  QN_curpad = nullptr;
}

// Scope exit knows how to clear scalars, arrays and hashes in a pad slot. A code value there means
// a broken pad, and it ends in a panic that RunCatching reports as an exit code.
TEST_F(SaveStackTest, CodeValueInAPadSlotPanics) {
  AV *pad = NewArray(2);
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  SV *cv = Quon_newSV(0);
  Quon_sv_upgrade(cv, SVt_PVCV);
  QN_curpad[1] = cv;
  SAVECLEARSV(QN_curpad[1]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunCatching([] { Quon_leave_scope(0); }), JMPENV_CODE_EXIT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "panic: leave_scope pad code.\n");
}

TEST_F(SaveStackTest, PadValueSavedForMortalizingComesBack) {
  AV *pad = NewArray(2);
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  SV *old = NewString("old");
  QN_curpad[1] = old;
  Quon_save_padsv_and_mortalize(1);
  SV *during = NewString("during");
  QN_curpad[1] = during;
  SV *dying = NewString("dying");
  SAVEMORTALIZESV(dying);
  // Taken just before scope exit so that the new temporaries can be counted. Entries are undone
  // newest first, so dying lands at tmps + 1 and during at tmps + 2. Both stay alive until
  // Quon_free_tmps.
  const SSize_t tmps = QN_tmps_ix;
  Quon_leave_scope(0);
  EXPECT_EQ(QN_curpad[1], old);
  EXPECT_EQ(SvREFCNT(old), 2u);  // the pad's count and the one the entry took over
  ASSERT_EQ(QN_tmps_ix, tmps + 2);
  EXPECT_EQ(QN_tmps_stack[tmps + 1], dying);
  EXPECT_EQ(QN_tmps_stack[tmps + 2], during);
  Quon_free_tmps();
  EXPECT_TRUE(SvIS_FREED(during));
  EXPECT_TRUE(SvIS_FREED(dying));
  QN_comppad = nullptr;
  QN_curpad = nullptr;
}

TEST_F(SaveStackTest, CompileTimeStateIsRestored) {
  QN_compiling.cop_warnings = WARNBITS_ALL;
  SAVECOMPILEWARNINGS();
  const char bits[12] = {0x55};
  // Replaces the saved marker with an allocated bit field, which gives scope exit something to
  // release before it restores WARNBITS_ALL.
  QN_compiling.cop_warnings = Quon_new_warnings_bitfield(WARNBITS_STD, bits, sizeof bits);
  QN_hints = 0x2;
  SAVEHINTS();
  QN_hints = 0x402;
  Quon_leave_scope(0);  // releases the bit field
  EXPECT_EQ(QN_compiling.cop_warnings, WARNBITS_ALL);
  EXPECT_EQ(QN_hints, 0x2u);
  QN_compiling.cop_warnings = WARNBITS_STD;
  QN_hints = 0;
}

TEST_F(SaveStackTest, MatcherStateSlotsAreSkipped) {
  int x = 1;
  SAVEINT(x);
  x = 2;
  // Builds the entry by hand: four state slots, their count, then the kind, six in all. The kind
  // goes last because undoing reads from the top down, and the count tells it how many slots to
  // step over to reach the SAVEINT entry.
  SSCHECK(6);
  for (int i = 0; i < 4; ++i) SSPUSHPTR(nullptr);
  SSPUSHINT(4);
  SSPUSHINT(SAVEt_REGCONTEXT);
  Quon_leave_scope(0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(QN_savestack_ix, 0);
}

TEST_F(SaveStackTest, TaintFlagIsTheSameAfterScopeExit) {
  for (bool before : {false, true}) {
    // Static because a lambda converted to a plain function pointer cannot capture locals. It
    // starts as true, so the later check for false also proves that the callback ran.
    static bool seen;
    seen = true;
    QN_tainted = before;
    SAVEDESTRUCTOR(+[](void *) {
      seen = QN_tainted;
      QN_tainted = true;  // a restored tainted value
    }, nullptr);
    // With before set to true, the flag is cleared for the callback, set again by it, and ends as
    // true. With false the callback's change must not leak out, so the flag ends as false.
    Quon_leave_scope(0);
    EXPECT_FALSE(seen);  // each entry is undone untainted
    EXPECT_EQ(QN_tainted, before);
  }
  QN_tainted = false;
}

TEST_F(SaveStackTest, CorruptEntriesPanic) {
  struct Case {
    std::function<void()> fn;
    const char *message;
  } cases[] = {
      {[] { Quon_leave_scope(-2); }, "panic: corrupt saved stack index.\n"},
      {[] {
         SSCHECK(1);
         SSPUSHINT(SAVEt_LAST + 1);
         Quon_leave_scope(0);
       },
       "panic: leave_scope inconsistency.\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCatching(c.fn), JMPENV_CODE_EXIT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // A panic can leave the index wherever it was, so the next case starts from an empty stack.
    QN_savestack_ix = 0;
  }
}

// A fatal error between the push and the scope exit still undoes the entry:
// the unwinding leaves the save stack before the jump arrives.
TEST_F(SaveStackTest, DieBetweenPushAndScopeExitUndoesTheEntries) {
  int x = 1;
  testing::internal::CaptureStderr();
  const int code = RunCatching([&] {
    // This ENTER has no LEAVE: Quon_croak does not return, so only the unwinding can put x back to
    // 1 and empty the stack.
    ENTER;
    SAVEINT(x);
    x = 2;
    Quon_croak("died");
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "died.\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(QN_savestack_ix, 0);
}

// A callback that dies during scope exit: the entries above it are already
// undone, the ones below it are undone by the unwinding that follows.
TEST_F(SaveStackTest, CallbackThatDiesLeavesTheRestToTheUnwinding) {
  // The entries are undone in the order b, callback, a. A count of exactly 1 shows that the
  // callback's entry was already popped when it ran; otherwise the unwinding would call it a
  // second time.
  static int calls;
  calls = 0;
  int a = 1, b = 1;
  testing::internal::CaptureStderr();
  const int code = RunCatching([&] {
    SAVEINT(a);
    SAVEDESTRUCTOR(+[](void *) {
      ++calls;
      Quon_croak("in callback");
    }, nullptr);
    SAVEINT(b);
    a = b = 2;
    Quon_leave_scope(0);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "in callback.\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

// Unlike the slot tests, this one saves the contents and not the pointer: sv remains the same
// value throughout, and its text and length are copied back.
TEST_F(SaveStackTest, ItemTakesBackItsOldContents) {
  SV *sv = NewString("old");
  Quon_save_item(sv);
  Quon_sv_setpvn(sv, "new value", 9);
  Quon_leave_scope(0);
  EXPECT_STREQ(SvPVX(sv), "old");
  EXPECT_EQ(SvCUR(sv), 3u);
  EXPECT_EQ(SvREFCNT(sv), 1u);
  SvREFCNT_dec(sv);
}

TEST_F(SaveStackTest, LocalisedGlobRecordsComeBack) {
  SV *scalar = NewString("s");
  GV *gv = NewGlob(scalar);
  GP *const gp = GvGP(gv);
  Quon_save_gp(gv, 0);  // shared record: one more reference, INTRO set
  EXPECT_EQ(GvGP(gv), gp);
  EXPECT_EQ(gp->gp_refcnt, 2u);
  EXPECT_TRUE(GvFLAGS(gv) & GVf_INTRO);
  // Drops the extra reference to the record and the one held on the glob, so both counts are 1
  // again.
  Quon_leave_scope(0);
  EXPECT_EQ(GvGP(gv), gp);
  EXPECT_EQ(gp->gp_refcnt, 1u);
  EXPECT_EQ(SvREFCNT(gv), 1u);
}

TEST_F(SaveStackTest, MatcherStateComesBackAndScopeBuffersAreReleased) {
  U8 *outer_cache;
  Newx(outer_cache, 16, U8);
  QN_reg_state.re_state_regcache = outer_cache;
  QN_reg_state.re_state_regcachesize = 16;
  QN_reg_state.re_state_regopencap = 3;
  Quon_save_re_context();
  // Saving also nulls the live pointers. Without that, buffers allocated in the scope could not be
  // told from outer_cache, and scope exit might free the outer one.
  EXPECT_EQ(QN_reg_state.re_state_regcache, nullptr);
  Newx(QN_reg_state.re_state_regcache, 32, U8);  // allocated during the scope
  Newx(QN_reg_state.re_state_regopenpos, 4, char *);
  QN_reg_state.re_state_regopencap = 9;
  Quon_leave_scope(0);  // a wrong free shows in the sanitizer build
  EXPECT_EQ(QN_reg_state.re_state_regcache, outer_cache);
  EXPECT_EQ(QN_reg_state.re_state_regcachesize, 16u);
  EXPECT_EQ(QN_reg_state.re_state_regopencap, 3u);
  EXPECT_EQ(QN_reg_state.re_state_regopenpos, nullptr);
  Safefree(outer_cache);
  // Resets the state because it still points at outer_cache, which has just been freed.
  QN_reg_state = {};
}

namespace {
int g_sets;
U8 g_set_localizing;
int RecordSet(SV *, MAGIC *) {
  ++g_sets;
  // Keeps the value QN_localizing has during the call, since it is back to 0 once scope exit is
  // over.
  g_set_localizing = QN_localizing;
  return 0;
}
}  // namespace

TEST_F(SaveStackTest, RestoredValueRunsItsSetMagicWhileRestoring) {
  // Only the second member, the set hook, is filled in, so a call to RecordSet is the sole effect
  // of this magic.
  static const MGVTBL vtbl = {nullptr, RecordSet, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  SV *old = NewString("old");
  Quon_sv_magicext(old, nullptr, QUON_MAGIC_ext, &vtbl, nullptr, 0);
  SV *slot = old;
  Quon_save_svref(&slot);
  EXPECT_NE(slot, old);
  // Zeroed after the save, so that only set calls made by the restore are counted.
  g_sets = 0;
  Quon_leave_scope(0);
  EXPECT_EQ(slot, old);
  EXPECT_EQ(g_sets, 1);
  EXPECT_EQ(g_set_localizing, 2);
  EXPECT_EQ(QN_localizing, 0);
  EXPECT_EQ(SvREFCNT(old), 1u);
}

TEST_F(SaveStackTest, MyReferenceDropsItsOnlyReferentAtOnce) {
  AV *pad = NewArray(2);
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  SV *target = NewString("target");
  // The reference takes over the target's only count. Clearing ref in place at scope exit
  // therefore has to free target right away, which the unchanged QN_tmps_ix confirms.
  SV *ref = Quon_newRV_noinc(target);
  SvFLAGS(ref) |= SVs_PADMY;
  QN_curpad[1] = ref;
  SAVECLEARSV(QN_curpad[1]);
  const SSize_t tmps = QN_tmps_ix;
  Quon_leave_scope(0);
  EXPECT_EQ(QN_curpad[1], ref);
  EXPECT_FALSE(SvROK(ref));
  EXPECT_TRUE(SvIS_FREED(target));
  EXPECT_EQ(QN_tmps_ix, tmps);  // not left for the next release of temporaries
  QN_comppad = nullptr;
  QN_curpad = nullptr;
}

TEST_F(SaveStackTest, LocalisedGlobContainersComeBack) {
  GV *gv = NewGlob(nullptr);
  AV *old_av = Quon_newAV();
  Quon_av_push(old_av, NewString("a"));
  GvAV(gv) = old_av;
  HV *old_hv = Quon_newHV();
  GvHV(gv) = old_hv;
  // Both containers are localised through one glob, so two entries hold references to it; its
  // count must still be back to 1 at the end. The local array starts empty, with a fill of -1,
  // while the old one keeps its single element at index 0.
  AV *local_av = Quon_save_ary(gv);
  HV *local_hv = Quon_save_hash(gv);
  EXPECT_EQ(GvAV(gv), local_av);
  EXPECT_EQ(AvFILLp(local_av), -1);
  EXPECT_EQ(GvHV(gv), local_hv);
  EXPECT_NE(local_hv, old_hv);
  Quon_leave_scope(0);
  EXPECT_EQ(GvAV(gv), old_av);
  EXPECT_EQ(AvFILLp(old_av), 0);
  EXPECT_EQ(GvHV(gv), old_hv);
  EXPECT_EQ(SvREFCNT(old_av), 1u);
  EXPECT_EQ(SvREFCNT(old_hv), 1u);
  EXPECT_EQ(SvREFCNT(gv), 1u);
}

TEST_F(SaveStackTest, LocalisedElementsComeBack) {
  AV *av = Quon_newAV();
  SV *old_elem = NewString("two");
  Quon_av_store(av, 2, old_elem);
  // The comma operator saves the element first and then fetches it again, because saving puts a
  // fresh value in the slot. The first fetch asks for an lvalue slot, the second only reads.
  SV *local_elem = (save_aelem(av, 2, Quon_av_fetch(av, 2, 1)), *Quon_av_fetch(av, 2, 0));
  EXPECT_NE(local_elem, old_elem);
  HV *hv = Quon_newHV();
  SV *old_value = NewString("v");
  Quon_hv_store(hv, "k", 1, old_value, 0);
  SV *key = NewString("k");
  save_helem(hv, key, Quon_hv_fetch(hv, "k", 1, 1));
  EXPECT_NE(*Quon_hv_fetch(hv, "k", 1, 0), old_value);
  // Each pending element entry holds a count on its container, so the array and the hash outlive
  // the scope even if the last outside reference is dropped meanwhile.
  EXPECT_EQ(SvREFCNT(av), 2u);
  EXPECT_EQ(SvREFCNT(hv), 2u);
  Quon_leave_scope(0);
  EXPECT_EQ(*Quon_av_fetch(av, 2, 0), old_elem);
  EXPECT_EQ(SvREFCNT(old_elem), 1u);
  EXPECT_EQ(*Quon_hv_fetch(hv, "k", 1, 0), old_value);
  EXPECT_EQ(SvREFCNT(old_value), 1u);
  EXPECT_EQ(SvREFCNT(av), 1u);
  EXPECT_EQ(SvREFCNT(hv), 1u);
  SvREFCNT_dec(key);
}

TEST_F(SaveStackTest, DeferredDeletionsRemoveTheirEntries) {
  HV *hv = Quon_newHV();
  Quon_hv_store(hv, "gone", 4, NewString("1"), 0);
  Quon_hv_store(hv, "also", 4, NewString("2"), 0);
  Quon_hv_store(hv, "kept", 4, NewString("3"), 0);
  AV *av = Quon_newAV();
  for (int i = 0; i < 3; ++i) Quon_av_push(av, NewString("e"));
  // Three forms of deferred deletion: a hash key as an allocated buffer with its length, a hash
  // key as a value, and an array index. The test still owns key and releases it at the end, but
  // not the buffer.
  SAVEDELETE(hv, Quon_savepv("gone"), 4);
  SV *key = NewString("also");
  SAVEHDELETE(hv, key);
  SAVEADELETE(av, 1);
  Quon_leave_scope(0);
  EXPECT_FALSE(Quon_hv_exists(hv, "gone", 4));
  EXPECT_FALSE(Quon_hv_exists(hv, "also", 4));
  EXPECT_TRUE(Quon_hv_exists(hv, "kept", 4));
  EXPECT_FALSE(Quon_av_exists(av, 1));
  // Deleting index 1 only empties that slot; the later element keeps its index and does not move
  // down.
  EXPECT_TRUE(Quon_av_exists(av, 2));
  EXPECT_EQ(SvREFCNT(hv), 1u);
  EXPECT_EQ(SvREFCNT(av), 1u);
  SvREFCNT_dec(key);
}

// The array form of the pad rule: held has a count of 2 and is swapped for a new empty array, with
// its element intact for the outside holder, while alone is emptied and stays in its slot.
TEST_F(SaveStackTest, MyArrayStillReferencedIsReplacedInThePad) {
  AV *pad = NewArray(3);
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  AV *held = Quon_newAV();
  Quon_av_push(held, NewString("kept"));
  SvFLAGS(held) |= SVs_PADMY;
  SvREFCNT_inc(held);  // a reference from outside the scope
  QN_curpad[1] = (SV *)held;
  AV *alone = Quon_newAV();
  Quon_av_push(alone, NewString("cleared"));
  SvFLAGS(alone) |= SVs_PADMY;
  QN_curpad[2] = (SV *)alone;
  SAVECLEARSV(QN_curpad[1]);
  SAVECLEARSV(QN_curpad[2]);
  Quon_leave_scope(0);
  ASSERT_NE(QN_curpad[1], (SV *)held);
  EXPECT_EQ(SvTYPE(QN_curpad[1]), SVt_PVAV);
  EXPECT_EQ(AvFILLp((AV *)QN_curpad[1]), -1);
  EXPECT_TRUE(SvFLAGS(QN_curpad[1]) & SVs_PADSTALE);
  EXPECT_EQ(AvFILLp(held), 0);
  EXPECT_EQ(SvREFCNT(held), 1u);
  EXPECT_EQ(QN_curpad[2], (SV *)alone);
  EXPECT_EQ(AvFILLp(alone), -1);
  SvREFCNT_dec(held);
  QN_comppad = nullptr;
  QN_curpad = nullptr;
}
