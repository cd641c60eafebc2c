// Allocation wrappers and saved strings.
#include "support.h"

#include <functional>
#include <new>
#include <vector>

using MemoryTest = InterpTest;

TEST_F(MemoryTest, ZeroSizesStillGiveBlocks) {
  void *p = Quon_safesysmalloc(0);
  ASSERT_NE(p, nullptr);
  Quon_safesysfree(p);

  // A null block makes this a plain allocation.
  char *q = (char *)Quon_safesysrealloc(nullptr, 10);
  ASSERT_NE(q, nullptr);
  memset(q, 'x', 10);
  // Size 0 releases q and returns null, so q must not be freed again afterwards.
  EXPECT_EQ(Quon_safesysrealloc(q, 0), nullptr);  // freed, not a failure

  // No elements of 8 bytes still gives a block that can be read and is zeroed, as the loop over
  // its eight bytes checks.
  unsigned char *z = (unsigned char *)Quon_safesyscalloc(0, 8);
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], 0);
  Quon_safesysfree(z);
  Quon_safesysfree(nullptr);
}

TEST_F(MemoryTest, CallocRefusesOverflowAndZeroElementSize) {
  struct Case {
    // A zero element size is refused even though the product is 0, whereas a zero count was
    // accepted above. SIZE_MAX / 8 + 1 times 8 is exactly one past SIZE_MAX and would wrap to 0;
    // SIZE_MAX times 2 would wrap to SIZE_MAX - 1.
    size_t count, size;
  } cases[] = {{5, 0}, {SIZE_MAX / 8 + 1, 8}, {SIZE_MAX, 2}};
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    int code = RunCatching([&] { Quon_safesyscalloc(c.count, c.size); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, JMPENV_CODE_EXIT) << c.count << " x " << c.size;
    EXPECT_EQ(err.rfind("panic: memory wrap", 0), 0u) << err;
  }
}

TEST_F(MemoryTest, NewxRefusesWrappingCounts) {
  testing::internal::CaptureStderr();
  int code = RunCatching([] {
    SV **p;
    // With 8-byte pointers this asks for about twice SIZE_MAX bytes, so the count must be checked
    // before it is multiplied.
    Newx(p, SIZE_MAX / 4, SV *);
    (void)p;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  EXPECT_NE(err.find("panic: memory wrap"), std::string::npos);
}

TEST_F(MemoryTest, SavedStrings) {
  EXPECT_EQ(Quon_savepv(nullptr), nullptr);
  EXPECT_EQ(Quon_savesharedpv(nullptr), nullptr);

  // A null source gives a zeroed block of the length plus one for the ending NUL, hence four bytes
  // compared.
  char *zeros = Quon_savepvn(nullptr, 3);
  EXPECT_EQ(memcmp(zeros, "\0\0\0\0", 4), 0);
  Quon_safesysfree(zeros);

  char *abc = Quon_savepvn("abcdef", 3);
  EXPECT_STREQ(abc, "abc");
  Quon_safesysfree(abc);

  char *nul = Quon_savepvn("a\0b", 3);
  // A string comparison would stop at the embedded NUL, so the bytes are compared, with the added
  // terminator.
  EXPECT_EQ(memcmp(nul, "a\0b\0", 4), 0);
  Quon_safesysfree(nul);

  char *shared = Quon_savesharedpvn("xyz", 2);
  EXPECT_STREQ(shared, "xy");
  // Shared copies come from the plain C allocator and not from the wrappers, so they go back
  // through free.
  free(shared);

  char *copy = Quon_savepv("hello");
  EXPECT_STREQ(copy, "hello");
  Quon_safesysfree(copy);
}

TEST_F(MemoryTest, SavesvpvCopiesWholeStringWithEmbeddedNul) {
  SV *sv = Quon_newSV(10);
  // Six bytes are copied, the five of the text and its terminator; the length set next is 5.
  memcpy(SvPVX(sv), "ab\0cd", 6);
  SvCUR_set(sv, 5);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  char *copy = Quon_savesvpv(sv);
  EXPECT_EQ(memcmp(copy, "ab\0cd\0", 6), 0);
  Quon_safesysfree(copy);
  SvREFCNT_dec(sv);
}

// A standard container that cannot get its memory, or is asked for more
// than it can ever hold, ends at its catch point as our allocator does: the
// message, then the exit jump with status 1.
TEST_F(MemoryTest, ContainerFailuresEndAsOurAllocatorDoes) {
  const std::function<void()> failures[] = {
      [] { throw std::bad_alloc(); },
      [] {
        // Asking for one more than max_size makes reserve throw std::length_error, a different
        // exception from bad_alloc, yet it must end in the same way.
        std::vector<char> v;
        v.reserve(v.max_size() + 1);
      },
  };
  for (const auto &fail : failures) {
    // Cleared for each case, so that a status of 1 can't be left over from the previous one.
    QN_statusvalue = 0;
    testing::internal::CaptureStderr();
    const int code = RunCatching(fail);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, JMPENV_CODE_EXIT);
    EXPECT_EQ(QN_statusvalue, 1);
    EXPECT_EQ(err, "Out of memory!\n");
  }
}

#ifdef QUON_ALLOC_STRESS
// A value of 1 makes the next allocation fail.
extern "C" long Quon_debug_alloc_fail_countdown;

// The statement runs in a child process, so neither the exit nor the countdown reaches the
// remaining tests.
TEST_F(MemoryTest, OutOfMemoryEndsTheProcess) {
  EXPECT_EXIT(
      {
        Quon_debug_alloc_fail_countdown = 1;
        Quon_safesysmalloc(100);
      },
      testing::ExitedWithCode(1), "^Out of memory!\n$");
}

// QN_nomemok lets the ordinary wrappers return null, but shared copies must ignore it and still
// exit with status 1.
TEST_F(MemoryTest, SharedCopiesAlwaysEndTheProcessWhenMemoryRunsOut) {
  EXPECT_EXIT(
      {
        QN_nomemok = 1;
        Quon_debug_alloc_fail_countdown = 1;
        Quon_savesharedpv("text");
      },
      testing::ExitedWithCode(1), "^Out of memory!\n$");
}

TEST_F(MemoryTest, NomemokReturnsNullAndGoesOn) {
  QN_nomemok = 1;
  Quon_debug_alloc_fail_countdown = 1;
  EXPECT_EQ(Quon_safesysmalloc(100), nullptr);
  Quon_debug_alloc_fail_countdown = 1;
  void *block = Quon_safesysmalloc(8);
  Quon_debug_alloc_fail_countdown = 1;
  EXPECT_EQ(Quon_safesysrealloc(block, 4096), nullptr);
  QN_nomemok = 0;
  Quon_safesysfree(block);
}

// A value of size 0 needs just a head, so once the free list is used up the failing allocation is
// that of the arena itself.
TEST_F(MemoryTest, OutOfMemoryInsideAnArenaRefill) {
  EXPECT_EXIT(
      {
        // Use up the free heads so the next value needs a new arena.
        while (QN_sv_root) Quon_newSV(0);
        Quon_debug_alloc_fail_countdown = 1;
        Quon_newSV(0);
      },
      testing::ExitedWithCode(1), "^Out of memory!\n$");
}
#endif
