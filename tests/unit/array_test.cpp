// Whole-array and hash built-ins: push/unshift order and counts, shift and
// pop, splice in its forms, reverse of lists and strings, array each/keys,
// delete and exists, the anonymous constructors.
#include "ppop_support.h"

namespace {

// The helpers hand out mortal values, so the tests can pass them straight into an item list
// without releasing them.
class ArrayFnTest : public PPOpTest {
 protected:
  AV *MakeArray(std::initializer_list<IV> values) {
    AV *av = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
    // The array takes over the single count of each new value, so only the array itself needs to
    // be mortal.
    for (IV v : values) Quon_av_push(av, Quon_newSViv(v));
    return av;
  }
  static std::string Contents(AV *av) {
    std::string out;
    // Quon_av_len gives the last index, not the number of elements: hence the <=, and an empty
    // array, at -1, skips the loop. Fetching without the lvalue flag leaves a hole as it is, and
    // it is written as "none".
    for (SSize_t i = 0; i <= Quon_av_len(av); i++) {
      SV **svp = Quon_av_fetch(av, i, 0);
      if (i) out += ',';
      out += svp ? Describe(*svp) : "none";
    }
    return out;
  }
  static SV *Int(IV i) { return Quon_sv_2mortal(Quon_newSViv(i)); }
  // Length 0 asks for the length to be measured, so the text must end at its first NUL byte.
  static SV *Str(const char *s) { return Quon_sv_2mortal(Quon_newSVpv(s, 0)); }
};

TEST_F(ArrayFnTest, PushUnshiftShiftPop) {
  AV *av = MakeArray({3});
  // The operators that take a list are given a leading nullptr item before the array; shift and
  // pop, with their one operand, are not.
  EXPECT_EQ(RunItems(Quon_pp_unshift, OP_UNSHIFT, {nullptr, (SV *)av, Int(1), Int(2)}), "i:3");
  EXPECT_EQ(Contents(av), "i:1,i:2,i:3");
  EXPECT_EQ(RunItems(Quon_pp_push, OP_PUSH, {nullptr, (SV *)av, Int(4)}, OPf_WANT_VOID), "");
  EXPECT_EQ(Contents(av), "i:1,i:2,i:3,i:4");
  EXPECT_EQ(RunItems(Quon_pp_shift, OP_SHIFT, {(SV *)av}), "i:1");
  // One function serves both ends of the array: the op type alone makes this take 4 from the back
  // rather than 2 from the front.
  EXPECT_EQ(RunItems(Quon_pp_shift, OP_POP, {(SV *)av}), "i:4");
  AV *empty = MakeArray({});
  EXPECT_EQ(RunItems(Quon_pp_shift, OP_SHIFT, {(SV *)empty}), "undef");
}

// Negative numbers count from the end: offset -1 picks the last element, and length -1 stops one
// short of it. In scalar context the result is the last element removed, so taking 2, 3 and 4
// yields 4, and taking none yields undef.
TEST_F(ArrayFnTest, Splice) {
  struct {
    std::initializer_list<IV> start;
    // An initializer_list does not own its elements. Their arrays live as long as the table
    // because the members are initialised in place; a row copied out of it would not keep them
    // alive. The values are made once, before the first row runs, so they must also outlive the
    // rows before their own.
    std::initializer_list<SV *> args;  // offset, length, replacement items
    U8 want;
    const char *result;
    const char *after;
  } cases[] = {
      {{1, 2, 3}, {Int(-1)}, OPf_WANT_LIST, "i:3", "i:1,i:2"},
      {{1, 2, 3}, {Int(0), Int(-1)}, OPf_WANT_LIST, "i:1,i:2", "i:3"},
      {{1, 2, 3}, {Int(1), Int(1), Int(7), Int(8)}, OPf_WANT_LIST, "i:2", "i:1,i:7,i:8,i:3"},
      {{1, 2, 3, 4, 5}, {Int(1), Int(3)}, OPf_WANT_SCALAR, "i:4", "i:1,i:5"},
      {{1, 2, 3}, {Int(1), Int(0)}, OPf_WANT_SCALAR, "undef", "i:1,i:2,i:3"},
      {{1, 2}, {Int(0), Int(0), Int(9)}, OPf_WANT_LIST, "", "i:9,i:1,i:2"},
      {{1, 2, 3, 4, 5, 6}, {Int(4), Int(1)}, OPf_WANT_LIST, "i:5", "i:1,i:2,i:3,i:4,i:6"},
      {{1, 2, 3, 4, 5, 6}, {Int(1), Int(1)}, OPf_WANT_LIST, "i:2", "i:1,i:3,i:4,i:5,i:6"},
      {{1}, {Int(5), Int(0), Int(2)}, OPf_WANT_LIST, " warn:splice() offset past end of array.\n", "i:1,i:2"},
  };
  // The last row expects a warning, which needs this switch. Its result text begins with a space
  // because the list before the warning is empty.
  QN_dowarn = 1;
  for (const auto &c : cases) {
    AV *av = MakeArray(c.start);
    std::vector<SV *> items{nullptr, (SV *)av};
    items.insert(items.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunItems(Quon_pp_splice, OP_SPLICE, items, c.want), c.result);
    EXPECT_EQ(Contents(av), c.after);
  }
  QN_dowarn = 0;
}

// List context reverses the order of the items. Scalar context joins them first and then reverses
// the characters, so "ab" and "cd" give "dcba" and not "cdab".
TEST_F(ArrayFnTest, Reverse) {
  EXPECT_EQ(RunItems(Quon_pp_reverse, OP_REVERSE, {nullptr, Int(1), Int(2), Int(3)}, OPf_WANT_LIST),
            "i:3,i:2,i:1");
  EXPECT_EQ(RunItems(Quon_pp_reverse, OP_REVERSE, {nullptr, Str("abc")}), "s:cba");
  EXPECT_EQ(RunItems(Quon_pp_reverse, OP_REVERSE, {nullptr, Str("ab"), Str("cd")}), "s:dcba");
  SV *wide = Str("a\xc3\xa9z");
  // With the flag on, the two bytes c3 a9 are one character and must keep their order while the
  // characters around them swap.
  SvUTF8_on(wide);
  // The literal is split because a hex escape takes every hex digit after it, and the final "a"
  // would be read as part of \xa9.
  EXPECT_EQ(RunItems(Quon_pp_reverse, OP_REVERSE, {nullptr, wide}), "s:z\xc3\xa9" "a");
}

TEST_F(ArrayFnTest, ArrayEachAndKeys) {
  AV *av = MakeArray({10, 20});
  EXPECT_EQ(RunItems(Quon_pp_aeach, OP_AEACH, {(SV *)av}, OPf_WANT_LIST), "i:0,i:10");
  EXPECT_EQ(RunItems(Quon_pp_aeach, OP_AEACH, {(SV *)av}, OPf_WANT_LIST), "i:1,i:20");
  // Running off the end gives an empty list once and rewinds, which is why the next call starts
  // again at index 0.
  EXPECT_EQ(RunItems(Quon_pp_aeach, OP_AEACH, {(SV *)av}, OPf_WANT_LIST), "");
  EXPECT_EQ(RunItems(Quon_pp_aeach, OP_AEACH, {(SV *)av}, OPf_WANT_LIST), "i:0,i:10");
  // Asking for the keys also rewinds the iterator: the call before it had moved to index 1, yet
  // the scalar each that follows yields 0.
  EXPECT_EQ(RunItems(Quon_pp_akeys, OP_AKEYS, {(SV *)av}, OPf_WANT_LIST), "i:0,i:1");
  EXPECT_EQ(RunItems(Quon_pp_aeach, OP_AEACH, {(SV *)av}, OPf_WANT_SCALAR), "i:0");
  EXPECT_EQ(RunItems(Quon_pp_akeys, OP_AVALUES, {(SV *)av}, OPf_WANT_LIST), "i:10,i:20");
  EXPECT_EQ(RunItems(Quon_pp_akeys, OP_AKEYS, {(SV *)av}, OPf_WANT_SCALAR), "i:2");
}

TEST_F(ArrayFnTest, DeleteExistsAndConstructors) {
  HV *hv = (HV *)Quon_sv_2mortal((SV *)Quon_newHV());
  Quon_hv_common(hv, nullptr, "a", 1, 0, HVACT_STORE, Quon_newSViv(1), 0);
  EXPECT_EQ(RunItems(Quon_pp_exists, OP_EXISTS, {(SV *)hv, Str("a")}), "yes");
  EXPECT_EQ(RunItems(Quon_pp_delete, OP_DELETE, {(SV *)hv, Str("a")}), "i:1");
  EXPECT_EQ(RunItems(Quon_pp_exists, OP_EXISTS, {(SV *)hv, Str("a")}), "no");
  EXPECT_EQ(RunItems(Quon_pp_delete, OP_DELETE, {Int(3), Str("a")}), "die:Not a HASH reference.\n");
  // OPf_SPECIAL makes the constructor return a reference to the new array; without it the bare
  // container is left on the stack, as the last part of this test uses.
  EXPECT_EQ(RunItems(Quon_pp_anonlist, OP_ANONLIST, {nullptr, Int(1), Int(2)}, OPf_WANT_SCALAR | OPf_SPECIAL),
            "ref:ARRAY");
  QN_dowarn = 1;
  EXPECT_EQ(RunItems(Quon_pp_anonhash, OP_ANONHASH, {nullptr, Str("a")}, OPf_WANT_SCALAR | OPf_SPECIAL),
            "ref:HASH warn:Odd number of elements in anonymous hash.\n");
  QN_dowarn = 0;
  // (a, 1, a, 2): the later value wins.
  op_.op_type = OP_ANONHASH;
  // Called by hand from here on, because RunItems gives back only text and the checks need the
  // hash itself.
  op_.op_flags = OPf_WANT_SCALAR;
  SV **sp = QN_stack_sp;
  SV **const base = sp;
  // The mark must be pushed before the items: it tells the operator where its list begins.
  PUSHMARK(sp);
  for (SV *sv : {Str("a"), Int(1), Str("a"), Int(2)}) *++sp = sv;
  QN_stack_sp = sp;
  ASSERT_EQ(RunCatching([] { Quon_pp_anonhash(); }), 0);
  HV *made = (HV *)*QN_stack_sp;
  QN_stack_sp = base;
  ASSERT_EQ(SvTYPE(made), SVt_PVHV);
  EXPECT_EQ(HvUSEDKEYS(made), 1u);
  // With no action and no value this is a plain lookup, which returns the entry and leaves the
  // hash unchanged.
  HE *he = (HE *)Quon_hv_common(made, nullptr, "a", 1, 0, 0, nullptr, 0);
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(Describe(HeVAL(he)), "i:2");
}

}  // namespace
