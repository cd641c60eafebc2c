// The interpreter stacks and run levels.
#include "support.h"

using StacksTest = InterpTest;

// Grows the interpreter's stacks and switches run levels by driving the stack macros and grow
// routines directly and reading the globals. The sizes checked in InitialSizes are the starting
// points for the arithmetic in later tests. Some tests move an index by hand to force growth
// without storing entries, so the index must return to its empty value before anything unwinds or
// frees through it.
TEST_F(StacksTest, InitialSizes) {
  EXPECT_GE(AvMAX(QN_curstack) + 1, 128);
  EXPECT_EQ(QN_curstackinfo->si_cxmax + 1, 169);
  EXPECT_EQ(QN_curstackinfo->si_cxix, -1);
  EXPECT_EQ(QN_curstackinfo->si_type, QUONSI_MAIN);
  EXPECT_EQ(QN_tmps_max, 128);
  EXPECT_EQ(QN_markstack_max - QN_markstack, 32);
  EXPECT_EQ(QN_scopestack_max, 32);
  EXPECT_EQ(QN_savestack_max, 128);
  EXPECT_EQ(QN_stack_sp, QN_stack_base);
  EXPECT_EQ(*QN_stack_base, &QN_sv_undef);
}

TEST_F(StacksTest, ArgumentStackGrowsKeepingItsContents) {
  dSP;
  for (int i = 0; i < 1000; ++i) XPUSHs(i % 2 ? &QN_sv_yes : &QN_sv_no);
  PUTBACK;
  EXPECT_EQ(QN_stack_sp - QN_stack_base, 1000);
  EXPECT_GE(QN_stack_max - QN_stack_base, 1000);
  EXPECT_EQ(QN_stack_base, AvARRAY(QN_curstack));
  // Slot 0 holds the undef checked in InitialSizes, so push i lands at index i + 1: index 1 holds
  // no (i = 0), index 2 holds yes.
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(QN_stack_base[i], (i - 1) % 2 ? &QN_sv_yes : &QN_sv_no);
  SPAGAIN;
  // EXTEND makes room but pushes nothing, so the depth stays 1000.
  EXTEND(SP, 5000);
  EXPECT_GE(QN_stack_max - sp, 5000);
  EXPECT_EQ(sp - QN_stack_base, 1000);
}

TEST_F(StacksTest, MarksScopesAndSavesGrow) {
  for (int i = 0; i < 100; ++i) PUSHMARK(QN_stack_sp);
  EXPECT_EQ(QN_markstack_ptr - QN_markstack, 100);
  EXPECT_GT(QN_markstack_max - QN_markstack, 100);
  for (int i = 0; i < 100; ++i) ENTER;
  EXPECT_EQ(QN_scopestack_ix, 100);
  // Leaving scopes that saved nothing never reaches the save-stack unwinder.
  for (int i = 0; i < 100; ++i) LEAVE;
  EXPECT_EQ(QN_scopestack_ix, 0);

  Quon_savestack_grow();
  EXPECT_EQ(QN_savestack_max, 128 * 3 / 2 + 4);
  // A counted request grows by half again at least, however small it is.
  const I32 before = QN_savestack_max;
  // 194 used plus 7 needs 201, but half again gives 196 * 3 / 2 + 4 = 298, and the larger wins.
  QN_savestack_ix = before - 2;
  Quon_savestack_grow_cnt(7);
  EXPECT_EQ(QN_savestack_max, before * 3 / 2 + 4);
  // Here the request wins: 10 + 1000 = 1010 exceeds 298 * 3 / 2 + 4 = 451.
  QN_savestack_ix = 10;
  Quon_savestack_grow_cnt(1000);
  EXPECT_EQ(QN_savestack_max, 1010);
  QN_savestack_ix = 0;
}

TEST_F(StacksTest, TemporariesGrowGeometrically) {
  // Index 127 means all 128 slots are in use. The sizes expected here fit used slots plus the
  // request, raised to at least 128: 128 + 128 = 256, then 600 + 128 = 728, and later 600 + 1000 =
  // 1600.
  QN_tmps_ix = 127;
  Quon_tmps_grow(1);
  EXPECT_EQ(QN_tmps_max, 256);
  QN_tmps_ix = 599;
  Quon_tmps_grow(1);
  EXPECT_EQ(QN_tmps_max, 728);
  // Room enough already: nothing moves.
  SV **const stack = QN_tmps_stack;
  Quon_tmps_grow(1);
  EXPECT_EQ(QN_tmps_max, 728);
  EXPECT_EQ(QN_tmps_stack, stack);
  Quon_tmps_grow(1000);
  EXPECT_EQ(QN_tmps_max, 1600);
  // One item at a time: each growth adds half the size at least, so a
  // million pushes take few reallocations.
  int growths = 0;
  // Growing by half from 1600 passes a million in 16 steps, well under the limit of 30.
  for (SSize_t top = QN_tmps_max; top < 1000000; ++top) {
    QN_tmps_ix = top - 1;
    const SSize_t old_max = QN_tmps_max;
    Quon_tmps_grow(1);
    if (QN_tmps_max != old_max) {
      ++growths;
      EXPECT_GE(QN_tmps_max, old_max + old_max / 2);
    }
  }
  EXPECT_LT(growths, 30);
  QN_tmps_ix = -1;
}

TEST_F(StacksTest, FreeTmpsReleasesDownToTheFloor) {
  SV *a = Quon_newSV(0);
  SV *b = Quon_newSV(0);
  SV *below = Quon_newSV(0);
  QN_tmps_stack[++QN_tmps_ix] = below;
  // The floor sits on below itself, so the first free stops just above it; moving the floor to -1
  // later releases it too.
  QN_tmps_floor = QN_tmps_ix;
  for (SV *sv : {a, (SV *)nullptr, &QN_sv_undef, b}) {
    if (sv && sv != &QN_sv_undef) SvTEMP_on(sv);
    QN_tmps_stack[++QN_tmps_ix] = sv;
  }
  // The second reference lets b outlive the free with a count of 1, while a, with a single one, is
  // freed.
  SvREFCNT_inc(b);
  Quon_free_tmps();
  EXPECT_EQ(QN_tmps_ix, QN_tmps_floor);
  EXPECT_TRUE(SvIS_FREED(a));
  EXPECT_EQ(SvREFCNT(b), 1u);
  EXPECT_FALSE(SvTEMP(b));
  EXPECT_EQ(SvTYPE(below), SVt_NULL);
  EXPECT_EQ(SvREFCNT(&QN_sv_undef), SvREFCNT_IMMORTAL);
  QN_tmps_floor = -1;
  Quon_free_tmps();
  EXPECT_TRUE(SvIS_FREED(below));
  SvREFCNT_dec(b);
}

TEST_F(StacksTest, FrameArrayGrowsByHalf) {
  STACKINFO *si = Quon_new_stackinfo(32, 41);
  STACKINFO *saved = QN_curstackinfo;
  QN_curstackinfo = si;
  // Index 40 is the last of 41 frames. One more raises the top index to 40 * 3 / 2 = 60, which
  // adds the 20 frames 41 to 60 whose fill is checked below.
  si->si_cxix = 40;
  EXPECT_EQ(Quon_cxinc(), 41);
  EXPECT_EQ(si->si_cxmax, 60);
  const unsigned char *bytes = (const unsigned char *)&si->si_cxstack[41];
  for (size_t i = 0; i < 20 * sizeof(struct context_frame); ++i) ASSERT_EQ(bytes[i], 0xAB);
  QN_curstackinfo = saved;
}

TEST_F(StacksTest, RunLevelsAreSwitchedAndReused) {
  dSP;
  XPUSHs(&QN_sv_yes);
  PUTBACK;
  STACKINFO *main_level = QN_curstackinfo;
  PUSHSTACKi(QUONSI_DESTROY);
  STACKINFO *level1 = QN_curstackinfo;
  EXPECT_NE(level1, main_level);
  EXPECT_EQ(level1->si_type, QUONSI_DESTROY);
  EXPECT_EQ(level1->si_prev, main_level);
  EXPECT_EQ(QN_stack_sp, QN_stack_base);
  // Switching away records how far the old stack was filled: the undef in slot 0 and one value
  // give index 1.
  EXPECT_EQ(AvFILLp(main_level->si_stack), 1);
  PUSHSTACKi(QUONSI_MAGIC);  // a nested level gets a record of its own
  EXPECT_NE(QN_curstackinfo, level1);
  POPSTACK;
  EXPECT_EQ(QN_curstackinfo, level1);
  POPSTACK;
  EXPECT_EQ(QN_curstackinfo, main_level);
  EXPECT_EQ(QN_stack_sp - QN_stack_base, 1);
  EXPECT_EQ(*QN_stack_sp, &QN_sv_yes);
  PUSHSTACKi(QUONSI_SIGNAL);
  EXPECT_EQ(QN_curstackinfo, level1);  // same depth, same record
  EXPECT_EQ(level1->si_type, QUONSI_SIGNAL);
  POPSTACK;
}

TEST_F(StacksTest, PopWithoutPreviousLevelPanics) {
  // The main level has no predecessor. The call runs in a child process, so its exit does not end
  // the test run.
  EXPECT_EXIT(Quon_pop_stackinfo(), testing::ExitedWithCode(1), "^panic: POPSTACK\n$");
}
