// Element access and slices: negative and missing indexes, lvalue creation
// and its refusal, deferred elements, list slices, dereference errors and
// autovivification.
#include "ppop_support.h"

namespace {

// RunItems turns the outcome into text that is compared whole: "i:" before an integer, "s:" before
// a string, commas between list items, and "die:" before the message when the op dies.
class ElemTest : public PPOpTest {
 protected:
  // The array is mortal, so a test must not release it itself.
  AV *MakeArray(std::initializer_list<IV> values) {
    AV *av = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
    for (IV v : values) Quon_av_push(av, Quon_newSViv(v));
    return av;
  }
};

TEST_F(ElemTest, ArrayElements) {
  AV *av = MakeArray({10, 20, 30});
  auto at = [&](IV i, U8 flags = OPf_WANT_SCALAR) {
    return RunItems(Quon_pp_aelem, OP_AELEM, {(SV *)av, Quon_sv_2mortal(Quon_newSViv(i))}, flags);
  };
  EXPECT_EQ(at(0), "i:10");
  EXPECT_EQ(at(-1), "i:30");
  EXPECT_EQ(at(7), "undef");
  EXPECT_EQ(Quon_av_len(av), 2);  // an rvalue fetch creates nothing
  // av_len gives the highest index, not the count: creating element 5 moves it from 2 to 5, past
  // the unset 3 and 4.
  EXPECT_EQ(at(5, OPf_WANT_SCALAR | OPf_MOD), "undef");
  EXPECT_EQ(Quon_av_len(av), 5);  // an lvalue fetch creates the element
  // In an empty array -1 resolves to 0 - 1, still before the start, so there is no slot to create
  // and the lvalue fetch dies.
  AV *empty = MakeArray({});
  EXPECT_EQ(RunItems(Quon_pp_aelem, OP_AELEM, {(SV *)empty, Quon_sv_2mortal(Quon_newSViv(-1))},
                     OPf_WANT_SCALAR | OPf_MOD),
            "die:Modification of non-creatable array value attempted, subscript -1.\n");
}

TEST_F(ElemTest, DeferredElementIsNotCreatedUntilAssigned) {
  AV *av = MakeArray({1});
  const std::string r = RunItems(Quon_pp_aelem, OP_AELEM, {(SV *)av, Quon_sv_2mortal(Quon_newSViv(4))},
                                 OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_DEFER);
  EXPECT_EQ(r, "undef");
  EXPECT_EQ(Quon_av_len(av), 0);
}

TEST_F(ElemTest, HashElementsAndVivification) {
  HV *hv = (HV *)Quon_sv_2mortal((SV *)Quon_newHV());
  Quon_hv_common(hv, nullptr, "k", 1, 0, HVACT_STORE, Quon_newSVpv("v", 0), 0);
  auto key = [](const char *k) { return Quon_sv_2mortal(Quon_newSVpv(k, 0)); };
  EXPECT_EQ(RunItems(Quon_pp_helem, OP_HELEM, {(SV *)hv, key("k")}), "s:v");
  EXPECT_EQ(RunItems(Quon_pp_helem, OP_HELEM, {(SV *)hv, key("missing")}), "undef");
  EXPECT_EQ(HvUSEDKEYS(hv), 1u);
  // $h{new}[0]: the lvalue fetch stores a new array reference.
  RunItems(Quon_pp_helem, OP_HELEM, {(SV *)hv, key("new")}, OPf_WANT_SCALAR | OPf_MOD, OPpDEREF_AV);
  EXPECT_EQ(HvUSEDKEYS(hv), 2u);
  // Action 0 is a plain fetch, so this lookup cannot itself create the key it checks for.
  HE *he = (HE *)Quon_hv_common(hv, nullptr, "new", 3, 0, 0, nullptr, 0);
  ASSERT_NE(he, nullptr);
  ASSERT_TRUE(SvROK(HeVAL(he)));
  EXPECT_EQ(SvTYPE(SvRV(HeVAL(he))), SVt_PVAV);
}

TEST_F(ElemTest, Slices) {
  AV *av = MakeArray({10, 20, 30});
  auto idx = [](IV i) { return Quon_sv_2mortal(Quon_newSViv(i)); };
  // A nullptr item opens a list; the array lies on top, after the indexes, and the results follow
  // index order.
  EXPECT_EQ(RunItems(Quon_pp_aslice, OP_ASLICE, {nullptr, idx(2), idx(0), (SV *)av}, OPf_WANT_LIST), "i:30,i:10");
  // Scalar context keeps the last element of the slice, here that of index 0.
  EXPECT_EQ(RunItems(Quon_pp_aslice, OP_ASLICE, {nullptr, idx(2), idx(0), (SV *)av}, OPf_WANT_SCALAR), "i:10");
  // (1, 2, 3)[i]
  auto lslice = [&](IV i, U8 want) {
    return RunItems(Quon_pp_lslice, OP_LSLICE, {nullptr, idx(i), nullptr, idx(1), idx(2), idx(3)}, want);
  };
  EXPECT_EQ(lslice(1, OPf_WANT_LIST), "i:2");
  EXPECT_EQ(lslice(5, OPf_WANT_LIST), "");
  EXPECT_EQ(lslice(5, OPf_WANT_SCALAR), "undef");
  // -1 counts from the end of the list: 3 - 1 = 2, the third value.
  EXPECT_EQ(lslice(-1, OPf_WANT_LIST), "i:3");
}

TEST_F(ElemTest, DereferenceOfTheWrongTypeDies) {
  // The reference takes over the hash's one count, while Quon_newRV below adds its own because the
  // array is already mortal.
  SV *ref = Quon_sv_2mortal(Quon_newRV_noinc((SV *)Quon_newHV()));
  EXPECT_EQ(RunItems(Quon_pp_rv2av, OP_RV2AV, {ref}, OPf_WANT_LIST), "die:Not an ARRAY reference.\n");
  AV *av = MakeArray({4, 5});
  SV *aref = Quon_sv_2mortal(Quon_newRV((SV *)av));
  EXPECT_EQ(RunItems(Quon_pp_rv2av, OP_RV2AV, {aref}, OPf_WANT_LIST), "i:4,i:5");
  // Scalar context gives the element count, 2, not the last value or the highest index.
  EXPECT_EQ(RunItems(Quon_pp_rv2av, OP_RV2AV, {aref}, OPf_WANT_SCALAR), "i:2");
}

}  // namespace
