// The sorting engine: both algorithms, ascending and descending, stability,
// presorted input, and large inputs that take the heap work areas.
#include <algorithm>
#include <random>
#include <vector>

#include "ppop_support.h"

namespace {

using SortTest = PPOpTest;

// Values with a key (their integer) and their input position (in the
// number slot) so that stability can be checked.
std::vector<SV *> MakeItems(const std::vector<IV> &keys) {
  std::vector<SV *> out;
  for (size_t i = 0; i < keys.size(); i++) {
    // Mortal values belong to the temporaries stack, so the tests never release them.
    SV *sv = Quon_sv_2mortal(Quon_newSViv(keys[i]));
    // The upgrade adds the number slot next to the integer one; SvNV_set needs it to exist.
    Quon_sv_upgrade(sv, SVt_PVNV);
    SvNV_set(sv, (NV)i);
    out.push_back(sv);
  }
  return out;
}

// Compares instead of subtracting, which could overflow for keys far apart.
I32 ByKey(SV *a, SV *b) { return SvIVX(a) < SvIVX(b) ? -1 : SvIVX(a) > SvIVX(b) ? 1 : 0; }

// Looks at neighbours only, which is enough for a total order. Equal keys must have rising input
// positions in descending order too: keys 5, 7, 5 sorted downwards give positions 1, 0, 2.
void CheckSorted(const std::vector<SV *> &v, bool descending, bool stable) {
  for (size_t i = 1; i < v.size(); i++) {
    const IV a = SvIVX(v[i - 1]), b = SvIVX(v[i]);
    ASSERT_TRUE(descending ? a >= b : a <= b) << i;
    if (stable && a == b) {
      ASSERT_LT(SvNVX(v[i - 1]), SvNVX(v[i])) << i;
    }
  }
}

TEST_F(SortTest, EngineOrdersAndKeepsTies) {
  std::mt19937 rng(7);
  for (size_t n : {0, 1, 2, 3, 10, 199, 200, 201, 1000, 5000}) {
    std::vector<IV> keys(n);
    // Only 50 different keys, so 5000 items have about 100 ties per key and stability is really
    // put to the test.
    for (auto &k : keys) k = (IV)(rng() % 50);
    for (U32 flags : {0u, (U32)SORT_DESCENDING, (U32)(SORT_QUICKSORT | SORT_STABLE),
                      (U32)(SORT_QUICKSORT | SORT_STABLE | SORT_DESCENDING), (U32)SORT_QUICKSORT}) {
      auto items = MakeItems(keys);
      Quon_sortsv_flags(items.data(), items.size(), ByKey, flags);
      // Ties are checked for every combination except plain quicksort, which does not promise
      // their order.
      CheckSorted(items, flags & SORT_DESCENDING, !(flags & SORT_QUICKSORT) || (flags & SORT_STABLE));
    }
  }
}

TEST_F(SortTest, PresortedAndReversedInput) {
  std::vector<IV> keys(1000);
  for (size_t i = 0; i < keys.size(); i++) keys[i] = (IV)i;
  auto items = MakeItems(keys);
  Quon_sortsv(items.data(), items.size(), ByKey);
  CheckSorted(items, false, true);
  std::reverse(keys.begin(), keys.end());
  items = MakeItems(keys);
  Quon_sortsv(items.data(), items.size(), ByKey);
  CheckSorted(items, false, true);
}

TEST_F(SortTest, SortOperatorWithoutComparator) {
  // Runs the operator on a hand-made op: marks the stack, pushes the operands, and joins whatever
  // lies above the old top into one string.
  auto run = [&](std::initializer_list<Operand> items, U8 priv, U8 want = OPf_WANT_LIST) {
    LISTOP op;
    memset(&op, 0, sizeof op);
    op.op_type = OP_SORT;
    op.op_flags = want;
    op.op_private = priv;
    QN_op = (OP *)&op;
    SV **const base = QN_stack_sp;
    SV **sp = base;
    PUSHMARK(sp);
    for (const Operand &o : items) *++sp = Quon_sv_2mortal(Make(o));
    QN_stack_sp = sp;
    std::string out;
    EXPECT_EQ(RunCatching([&] {
                Quon_pp_sort();
                for (SV **p = base + 1; p <= QN_stack_sp; p++) {
                  if (p > base + 1) out += ',';
                  out += Describe(*p);
                }
              }),
              0);
    QN_stack_sp = base;
    // The op is local to the lambda, so QN_op must go back to the fixture's own before returning.
    QN_op = (OP *)&op_;
    return out;
  };
  EXPECT_EQ(run({S("pear"), S("apple"), S("fig")}, 0), "s:apple,s:fig,s:pear");
  // Without flags the values compare as strings, so "100" comes before "9". Adding 0x1 compares
  // them as numbers, and 0x4 reverses the result.
  EXPECT_EQ(run({I(10), I(9), I(100)}, 0), "i:10,i:100,i:9");
  EXPECT_EQ(run({I(10), I(9), I(100)}, 0x1), "i:9,i:10,i:100");
  EXPECT_EQ(run({I(10), N(9.5), I(100)}, 0x1), "n:9.5,i:10,i:100");
  EXPECT_EQ(run({I(10), I(9), I(100)}, 0x1 | 0x4), "i:100,i:10,i:9");
  EXPECT_EQ(run({S("b"), S("a")}, 0, OPf_WANT_SCALAR), "undef");
}

}  // namespace
