// Arrays: growth, element access, the ends, delete and exists, ownership.
#include <vector>

#include "support.h"

namespace {

class AvTest : public InterpTest {
 protected:
  // Builds an integer value from its parts. The caller gets its single count, and passing the
  // value to an array that owns its elements hands that count over.
  static SV *NewIV(IV value) {
    SV *sv = Quon_newSV(0);
    Quon_sv_upgrade(sv, SVt_IV);
    SvIV_set(sv, value);
    // Both flags are needed: the public one and the private one together mark the integer field as
    // valid.
    SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
    return sv;
  }
  static AV *Filled(int n) {
    AV *av = Quon_newAV();
    for (int i = 0; i < n; ++i) Quon_av_push(av, NewIV(i));
    return av;
  }
  // Gives -1 for a missing element, so a hole and a stored -1 look alike; the tests store no -1.
  static IV At(AV *av, SSize_t key) {
    SV **svp = Quon_av_fetch(av, key, 0);
    return svp ? SvIVX(*svp) : -1;
  }
  static std::vector<IV> Contents(AV *av) {
    std::vector<IV> out;
    for (SSize_t i = 0; i <= AvFILLp(av); ++i) out.push_back(At(av, i));
    return out;
  }
  static void ExpectReadOnlyCroak(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0);
    // rfind with position 0 can only match at the start, so this checks the prefix and ignores
    // what follows the message.
    EXPECT_EQ(err.rfind("Modification of a read-only value attempted", 0), 0u) << err;
  }
};

// An index is resolved by adding the element count: with three elements, -1 is slot 2 and -3 is
// slot 0, while -4 falls before the start and finds nothing. In an empty array even -1 is out of
// range.
TEST_F(AvTest, NegativeIndicesCountFromTheEnd) {
  AV *empty = Quon_newAV();
  EXPECT_EQ(Quon_av_fetch(empty, -1, 0), nullptr);
  EXPECT_EQ(Quon_av_fetch(empty, 0, 0), nullptr);
  EXPECT_FALSE(Quon_av_exists(empty, -1));
  SvREFCNT_dec(empty);

  AV *av = Filled(3);
  EXPECT_EQ(At(av, -1), 2);
  EXPECT_EQ(At(av, -3), 0);
  EXPECT_EQ(Quon_av_fetch(av, -4, 0), nullptr);
  SV **slot = Quon_av_store(av, -1, NewIV(20));
  ASSERT_NE(slot, nullptr);
  // The returned pointer is the slot inside the array, not a copy, so it is good only until the
  // storage moves.
  EXPECT_EQ(slot, &AvARRAY(av)[2]);
  EXPECT_EQ(At(av, 2), 20);
  SV *keep = NewIV(5);
  EXPECT_EQ(Quon_av_store(av, -5, keep), nullptr);  // not stored: the caller keeps its count
  EXPECT_EQ(SvREFCNT(keep), 1u);
  SvREFCNT_dec(keep);
  EXPECT_EQ(Quon_av_delete(av, -7, G_DISCARD), nullptr);
  EXPECT_TRUE(Quon_av_exists(av, -3));
  EXPECT_FALSE(Quon_av_exists(av, -4));
  SvREFCNT_dec(av);
}

TEST_F(AvTest, StoringPastTheEndLeavesHoles) {
  AV *av = Quon_newAV();
  Quon_av_store(av, 10, NewIV(10));
  EXPECT_EQ(AvFILLp(av), 10);
  for (SSize_t i = 0; i < 10; ++i) {
    // A hole is marked by the address of the shared undef. An element that exists but is undefined
    // holds a value of its own, which is how the lvalue fetch below turns slot 4 from a hole into
    // an element.
    EXPECT_EQ(AvARRAY(av)[i], &QN_sv_undef);
    EXPECT_FALSE(Quon_av_exists(av, i));
    EXPECT_EQ(Quon_av_fetch(av, i, 0), nullptr);
  }
  EXPECT_TRUE(Quon_av_exists(av, 10));
  SV **made = Quon_av_fetch(av, 4, 1);  // an lvalue fetch makes the element
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(SvOK(*made));
  EXPECT_TRUE(Quon_av_exists(av, 4));
  // An lvalue fetch past the end also extends the array: index 12 moves the last index from 10 to
  // 12, leaving 11 as a hole.
  SV **beyond = Quon_av_fetch(av, 12, 1);
  ASSERT_NE(beyond, nullptr);
  EXPECT_EQ(AvFILLp(av), 12);
  SvREFCNT_dec(av);
}

TEST_F(AvTest, GrowthUsesPowerOfTwoAllocationsOfEightByteSlots) {
  AV *av = Quon_newAV();
  EXPECT_EQ(AvMAX(av), -1);
  Quon_av_extend(av, 0);
  // Four slots wanted (32 bytes); 64 - 16 bytes give six.
  EXPECT_EQ(AvMAX(av), 5);
  EXPECT_EQ(AvARRAY(av)[0], &QN_sv_undef);
  SvREFCNT_dec(av);

  // Growing one push at a time shows the full series. An allocation of 2**k bytes less 16 holds
  // 2**k / 8 - 2 slots, and the highest index is one less: 128 bytes give 13, and 8192 bytes give
  // 1021.
  av = Quon_newAV();
  std::vector<SSize_t> maxima;
  for (int i = 0; i < 600; ++i) {
    const SSize_t before = AvMAX(av);
    Quon_av_push(av, NewIV(i));
    if (AvMAX(av) != before) maxima.push_back(AvMAX(av));
  }
  EXPECT_EQ(maxima, (std::vector<SSize_t>{5, 13, 29, 61, 125, 253, 509, 1021}));
  // Spare slots must hold the shared undef as well, because raising the fill index later exposes
  // them as holes without writing to them.
  for (SSize_t i = AvFILLp(av) + 1; i <= AvMAX(av); ++i) EXPECT_EQ(AvARRAY(av)[i], &QN_sv_undef);
  EXPECT_EQ(At(av, 599), 599);
  SvREFCNT_dec(av);
}

// Shifting moves no elements: the array start advances past the freed slot, and the highest index
// drops by the same amount. After 100 shifts, 1021 becomes 921. Only when those slots run out does
// the next push move the elements back to the start of the allocation, which restores 1021 without
// new memory.
TEST_F(AvTest, ShiftMovesTheStartAndExtensionSlidesBack) {
  AV *av = Filled(1000);
  const SSize_t max = AvMAX(av);
  SV **const alloc = AvALLOC(av);
  for (int i = 0; i < 100; ++i) {
    SV *sv = Quon_av_shift(av);
    EXPECT_EQ(SvIVX(sv), i);
    // Shift hands the array's count to the caller, who has to release it.
    SvREFCNT_dec(sv);
  }
  EXPECT_EQ(AvARRAY(av) - AvALLOC(av), 100);
  EXPECT_EQ(AvMAX(av), max - 100);
  EXPECT_EQ(AvFILLp(av), 899);
  EXPECT_EQ(At(av, 0), 100);
  while (AvFILLp(av) < AvMAX(av)) Quon_av_push(av, NewIV(0));
  EXPECT_EQ(AvARRAY(av) - AvALLOC(av), 100);  // the front slots are not used yet
  Quon_av_push(av, NewIV(7));                  // the next extension slides back
  EXPECT_EQ(AvARRAY(av), alloc);
  EXPECT_EQ(AvALLOC(av), alloc);  // no reallocation: room to spare
  EXPECT_EQ(AvMAX(av), max);
  EXPECT_EQ(At(av, 0), 100);
  EXPECT_EQ(At(av, AvFILLp(av)), 7);
  SvREFCNT_dec(av);
}

TEST_F(AvTest, UnshiftKeepsAReserveBeforeElementZero) {
  AV *av = Filled(5);
  Quon_av_unshift(av, 2);
  EXPECT_EQ(AvFILLp(av), 6);
  EXPECT_EQ(AvARRAY(av) - AvALLOC(av), 4);  // a reserve as large as the array
  EXPECT_EQ(AvARRAY(av)[0], &QN_sv_undef);
  EXPECT_EQ(AvARRAY(av)[1], &QN_sv_undef);
  const std::vector<IV> contents = Contents(av);
  // The first two slots are left out because they are holes, which At reports as -1.
  EXPECT_EQ(std::vector<IV>(contents.begin() + 2, contents.end()), (std::vector<IV>{0, 1, 2, 3, 4}));
  SV **const array = AvARRAY(av);
  Quon_av_unshift(av, 3);  // taken from the reserve: nothing moves
  // Three of the four reserved slots are used up, so the start moves down by three and the old
  // element 0 is now at index 2 + 3 = 5.
  EXPECT_EQ(AvARRAY(av), array - 3);
  EXPECT_EQ(AvFILLp(av), 9);
  EXPECT_EQ(At(av, 5), 0);
  Quon_av_unshift(av, 0);
  // Zero and negative counts change nothing.
  Quon_av_unshift(av, -3);
  EXPECT_EQ(AvFILLp(av), 9);

  SV **one = Quon_av_create_and_unshift_one(&av, NewIV(42));
  EXPECT_EQ(*one, AvARRAY(av)[0]);
  EXPECT_EQ(At(av, 0), 42);
  EXPECT_EQ(At(av, 6), 0);
  SvREFCNT_dec(av);

  AV *fresh = nullptr;
  // Takes the address of the pointer because it makes the array when the pointer is null.
  Quon_av_create_and_push(&fresh, NewIV(1));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(At(fresh, 0), 1);
  SvREFCNT_dec(fresh);
}

TEST_F(AvTest, PopAndShiftOfAnEmptyArrayGiveUndef) {
  AV *av = Quon_newAV();
  EXPECT_EQ(Quon_av_pop(av), &QN_sv_undef);
  EXPECT_EQ(Quon_av_shift(av), &QN_sv_undef);
  Quon_av_push(av, NewIV(3));
  SV *sv = Quon_av_pop(av);
  EXPECT_EQ(SvIVX(sv), 3);
  EXPECT_EQ(SvREFCNT(sv), 1u);  // the caller now holds the array's count
  EXPECT_EQ(AvFILLp(av), -1);
  // The vacated slot goes back to the shared undef, so no stale pointer stays behind the fill
  // index.
  EXPECT_EQ(AvARRAY(av)[0], &QN_sv_undef);
  SvREFCNT_dec(sv);
  SvREFCNT_dec(av);
}

// Slot 1 was never stored, so removing slot 2 takes the last index down to 0 and not just to 1.
// Only a delete at the end shrinks the array: deleting the hole at 1 later leaves the last index
// at 3.
TEST_F(AvTest, DeletingTheLastElementShrinksPastHoles) {
  AV *av = Quon_newAV();
  Quon_av_store(av, 0, NewIV(1));
  Quon_av_store(av, 2, NewIV(3));
  SV *last = AvARRAY(av)[2];
  // The extra count keeps the value readable after the delete, so the drop from 2 to 1 can be
  // seen.
  SvREFCNT_inc(last);
  EXPECT_EQ(Quon_av_delete(av, 2, G_DISCARD), nullptr);
  EXPECT_EQ(AvFILLp(av), 0);
  EXPECT_EQ(SvREFCNT(last), 1u);  // released by the discarding delete
  SvREFCNT_dec(last);
  EXPECT_EQ(Quon_av_delete(av, 5, G_DISCARD), nullptr);
  Quon_av_store(av, 3, NewIV(4));
  EXPECT_EQ(Quon_av_delete(av, 1, G_DISCARD), nullptr);  // a hole: nothing removed
  EXPECT_EQ(AvFILLp(av), 3);
  SvREFCNT_dec(av);
}

TEST_F(AvTest, FillClearAndUndef) {
  AV *av = Filled(6);
  SV *kept = AvARRAY(av)[4];
  SvREFCNT_inc(kept);
  // Lowering the fill index releases the elements above it, here slots 3 to 5, and resets their
  // slots. Raising it to 4 afterwards brings back holes, not the old values.
  Quon_av_fill(av, 2);
  EXPECT_EQ(AvFILLp(av), 2);
  EXPECT_EQ(SvREFCNT(kept), 1u);
  EXPECT_EQ(AvARRAY(av)[4], &QN_sv_undef);
  SvREFCNT_dec(kept);
  Quon_av_fill(av, 4);
  EXPECT_EQ(AvFILLp(av), 4);
  EXPECT_FALSE(Quon_av_exists(av, 4));
  Quon_av_fill(av, 40);  // past MAX: grows
  EXPECT_EQ(AvFILLp(av), 40);
  EXPECT_GE(AvMAX(av), 40);
  // Anything below -1 is taken as -1, the index of an empty array.
  Quon_av_fill(av, -9);
  EXPECT_EQ(AvFILLp(av), -1);
  EXPECT_EQ(Quon_av_len(av), -1);

  Quon_av_push(av, NewIV(1));
  // The shift moves the array start one slot past the allocation, so the clear below has something
  // to give back.
  Quon_av_shift(av);
  SV **const alloc = AvALLOC(av);
  Quon_av_push(av, NewIV(2));
  Quon_av_clear(av);  // keeps the storage, gives the front slots back
  EXPECT_EQ(AvFILLp(av), -1);
  EXPECT_EQ(AvALLOC(av), alloc);
  EXPECT_EQ(AvARRAY(av), alloc);
  // Unlike clear, this gives up the storage too, and leaves the array as it was when new.
  Quon_av_undef(av);
  EXPECT_EQ(AvALLOC(av), nullptr);
  EXPECT_EQ(AvARRAY(av), nullptr);
  EXPECT_EQ(AvMAX(av), -1);
  Quon_av_push(av, NewIV(9));  // usable as new
  EXPECT_EQ(At(av, 0), 9);
  SvREFCNT_dec(av);
}

TEST_F(AvTest, ReadOnlyArraysRefuseChanges) {
  AV *av = Filled(2);
  SvREADONLY_on(av);
  ExpectReadOnlyCroak([&] { Quon_av_push(av, &QN_sv_undef); });
  ExpectReadOnlyCroak([&] { Quon_av_pop(av); });
  ExpectReadOnlyCroak([&] { Quon_av_shift(av); });
  ExpectReadOnlyCroak([&] { Quon_av_unshift(av, 1); });
  ExpectReadOnlyCroak([&] { Quon_av_clear(av); });
  ExpectReadOnlyCroak([&] { Quon_av_delete(av, 0, G_DISCARD); });
  ExpectReadOnlyCroak([&] { Quon_av_store(av, 5, &QN_sv_undef); });
  // The refusals must come before any change, so both elements are still in place.
  EXPECT_EQ(Contents(av), (std::vector<IV>{0, 1}));
  SvREADONLY_off(av);
  SvREFCNT_dec(av);
}

TEST_F(AvTest, BorrowingArraysOwnTheirElementsOnFirstChange) {
  SV *a = NewIV(1);
  SV *b = NewIV(2);
  AV *av = Quon_newAV();
  // Marks the array as borrowing: it holds pointers without counting them, but may become their
  // owner. The slots are then filled by hand, after the extension has made room for them, and the
  // fill index is set to match.
  AvREIFY_only(av);
  Quon_av_extend(av, 3);
  AvARRAY(av)[0] = a;
  AvARRAY(av)[1] = b;
  AvFILLp(av) = 1;
  EXPECT_EQ(At(av, 1), 2);
  EXPECT_EQ(SvREFCNT(a), 1u);
  Quon_av_push(av, NewIV(3));  // the first change reifies
  EXPECT_TRUE(AvREAL(av));
  EXPECT_FALSE(AvREIFY(av));
  // Becoming the owner takes a count on each element already there, from 1 to 2. Without this,
  // releasing the array would free values their first holder still uses.
  EXPECT_EQ(SvREFCNT(a), 2u);
  EXPECT_EQ(SvREFCNT(b), 2u);
  SvREFCNT_dec(av);
  EXPECT_EQ(SvREFCNT(a), 1u);
  EXPECT_EQ(SvREFCNT(b), 1u);
  SvREFCNT_dec(a);
  SvREFCNT_dec(b);

  // An array that never owns its elements releases none of them.
  SV *c = NewIV(3);
  AV *stack = Quon_newAV();
  AvREAL_off(stack);
  Quon_av_store(stack, 2, c);
  // Storing at 2 in an empty array fills the slots below it with the hole marker, even when the
  // array owns nothing.
  EXPECT_EQ(AvARRAY(stack)[0], &QN_sv_undef);
  Quon_av_clear(stack);
  Quon_av_undef(stack);
  EXPECT_EQ(SvREFCNT(c), 1u);
  SvREFCNT_dec(stack);
  SvREFCNT_dec(c);
}

TEST_F(AvTest, MakeCopiesAndTheAuxRecordHoldsTheIterator) {
  SV *src[3] = {NewIV(1), NewIV(2), NewIV(3)};
  AV *av = Quon_av_make(3, src);
  EXPECT_EQ(AvFILLp(av), 2);
  // The storage is made to measure here, with no rounding up as there is in growth by pushes.
  EXPECT_EQ(AvMAX(av), 2);
  EXPECT_EQ(Contents(av), (std::vector<IV>{1, 2, 3}));
  EXPECT_NE(AvARRAY(av)[0], src[0]);  // copies, not the inputs
  for (SV *sv : src) {
    EXPECT_EQ(SvREFCNT(sv), 1u);
    SvREFCNT_dec(sv);
  }
  I32 *iter = Quon_av_iter_p(av);
  *iter = 2;
  // The iterator lives in a record attached to the array as '@' magic, so a second call finds the
  // same record and the position is kept. The array's own length is not affected.
  EXPECT_EQ(Quon_av_iter_p(av), iter);
  EXPECT_EQ(*Quon_av_iter_p(av), 2);
  EXPECT_EQ(*Quon_av_arylen_p(av), nullptr);
  MAGIC *mg = Quon_mg_find((SV *)av, '@');
  ASSERT_NE(mg, nullptr);
  EXPECT_TRUE(mg->mg_flags & MGf_REFCOUNTED);
  EXPECT_EQ(Quon_av_len(av), 2);
  SvREFCNT_dec(av);

  AV *none = Quon_av_make(0, nullptr);
  EXPECT_EQ(AvALLOC(none), nullptr);
  SvREFCNT_dec(none);
}

TEST_F(AvTest, GrowthBeyondAddressableSlotsFails) {
  AV *av = Quon_newAV();
  testing::internal::CaptureStderr();
  // The key is 2**61 - 1 with 64-bit sizes, so 2**61 slots of 8 bytes would need 2**64 bytes,
  // which wraps to 0. The size has to be checked before it is multiplied.
  const int code = RunCatching([&] { Quon_av_extend(av, (SSize_t)(SIZE_MAX / sizeof(SV *))); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_EQ(err.rfind("Out of memory during array extend", 0), 0u) << err;
  // The failed extension left the array as it was, so it can still be released normally.
  EXPECT_EQ(AvMAX(av), -1);
  SvREFCNT_dec(av);
}

}  // namespace
