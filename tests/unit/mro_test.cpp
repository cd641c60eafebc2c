// Method resolution order: linearisation, the ancestor hash, the
// algorithm registry and the generation counters that invalidation moves.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Checks how a package's ancestors are turned into a list, cached and invalidated. SetIsa writes
// @ISA without telling anyone, so a test decides itself when to call Quon_mro_isa_changed_in;
// Linear then resolves through the package's current algorithm, and Meta exposes the caches and
// generation counters that should have moved. A toy algorithm with a recognisable result serves
// the tests of the registry and of switching.
AV *S_resolve_rev(HV *stash, U32 level);
// Name and length are given separately, and the object's address doubles as the key under which
// its lists are cached, so there must be just one.
const struct mro_alg rev = {S_resolve_rev, "rev", 3, 0, 0};

AV *S_resolve_rev(HV *stash, U32) {
  struct mro_meta *meta = HvMROMETA(stash);
  // Resolves once per package and then serves the stored list. The value returned at the end is
  // the one the cache hands back, so callers and cache share one array.
  if (SV *have = Quon_mro_get_private_data(meta, &rev)) return (AV *)have;
  AV *out = Quon_newAV();
  Quon_av_push(out, Quon_newSVpv("Reversed", 0));
  return (AV *)Quon_mro_set_private_data(meta, &rev, (SV *)out);
}

// Gives every test empty inheritance tables of its own. Both hashes have to exist before
// Quon_boot_core_mro runs, after which "dfs" can be found in the registry.
class MroTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
    QN_isarev = Quon_newHV();
    QN_registered_mros = Quon_newHV();
    Quon_boot_core_mro();
  }
  void TearDown() override {
    QN_isarev = QN_registered_mros = nullptr;
    TearDownMainStash();
    InterpTest::TearDown();
  }

  static HV *Stash(const char *name) { return Quon_gv_stashpv(name, GVFETCH_ADD); }

  // Sets @pkg::ISA to the parents, without announcing the change.
  static void SetIsa(const char *pkg, const std::vector<const char *> &parents) {
    std::string full = std::string(pkg) + "::ISA";
    GV *gv = Quon_gv_fetchpv(full.c_str(), GVFETCH_ADD, SVt_PVAV);
    AV *isa = GvAVn(gv);
    // Slots are written directly, which bypasses the set magic of @ISA. That lets a test look at
    // caches before and after an announced change.
    AvFILLp(isa) = -1;
    for (const char *p : parents) {
      // Raw slot writes do not grow the array, so room is made first.
      Quon_av_extend(isa, AvFILLp(isa) + 1);
      AvARRAY(isa)[++AvFILLp(isa)] = Quon_newSVpv(p, 0);
    }
  }

  static std::vector<std::string> Names(AV *av) {
    std::vector<std::string> out;
    // Reads the string buffers directly, so every entry must already be a string.
    for (SSize_t i = 0; i <= AvFILLp(av); ++i) out.emplace_back(SvPVX(AvARRAY(av)[i]), SvCUR(AvARRAY(av)[i]));
    return out;
  }

  static std::vector<std::string> Linear(const char *pkg) { return Names(Quon_mro_get_linear_isa(Stash(pkg))); }

  static std::vector<std::string> Keys(HV *hv) {
    std::vector<std::string> out;
    // A dropped ancestor hash is a null pointer and counts as empty.
    if (!hv) return out;
    Quon_hv_iterinit(hv);
    while (HE *he = Quon_hv_iternext_flags(hv, 0)) out.emplace_back(HeKEY(he), HeKLEN(he));
    // Hash order is not fixed; sorting makes the result comparable with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }

  static struct mro_meta *Meta(const char *pkg) { return HvMROMETA(Stash(pkg)); }

  static std::string Croaked(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    const std::string err = testing::internal::GetCapturedStderr();
    return code ? err : "";
  }

  static void CallMethodChangedIn(const std::vector<SV *> &args) {
    CV *cv = GvCV(Quon_gv_fetchpv("mro::method_changed_in", 0, SVt_PVCV));
    ASSERT_NE(cv, nullptr);
    SV **sp = QN_stack_sp;
    // The mark goes down before the arguments, since the callee counts them as the distance from
    // mark to stack top. An empty vector therefore reaches it as a call without arguments.
    PUSHMARK(sp);
    // Growing the stack may move it and update sp, so this comes before the pushes.
    EXTEND(sp, (SSize_t)args.size());
    for (SV *arg : args) *++sp = arg;
    QN_stack_sp = sp;
    CvXSUB(cv)(cv);
  }
};

using NameList = std::vector<std::string>;

TEST_F(MroTest, LinearisesDepthFirstListingEachAncestorOnce) {
  EXPECT_EQ(Linear("Solo"), (NameList{"Solo"}));
  // The ancestor hash also holds the package itself and UNIVERSAL, though the linear list leaves
  // UNIVERSAL out.
  EXPECT_EQ(Keys(Meta("Solo")->isa), (NameList{"Solo", "UNIVERSAL"}));

  SetIsa("Left", {"Root"});
  SetIsa("Right", {"Root"});
  SetIsa("Child", {"Left", "Right"});
  Stash("Root");
  // Root is reached through Left first, so it stands before Right and is skipped when Right leads
  // to it again.
  EXPECT_EQ(Linear("Child"), (NameList{"Child", "Left", "Root", "Right"}));
  EXPECT_EQ(Keys(Meta("Child")->isa), (NameList{"Child", "Left", "Right", "Root", "UNIVERSAL"}));

  // Served from the cache, read-only, and its names share their keys.
  AV *lin = Quon_mro_get_linear_isa(Stash("Child"));
  EXPECT_EQ(lin, Quon_mro_get_linear_isa(Stash("Child")));
  EXPECT_TRUE(SvREADONLY(lin));
  for (SSize_t i = 0; i <= AvFILLp(lin); ++i) {
    SV *name = AvARRAY(lin)[i];
    EXPECT_TRUE(SvFAKE(name) && SvREADONLY(name) && SvLEN(name) == 0) << i;
  }
}

TEST_F(MroTest, MissingParentIsListedButNotFollowed) {
  // Stash is never called for the ghosts, so they exist only as names in @ISA. One and two missing
  // parents are both tried.
  SetIsa("Orphan", {"Ghost", "Ghost2"});
  EXPECT_EQ(Linear("Orphan"), (NameList{"Orphan", "Ghost", "Ghost2"}));
  SetIsa("Lone", {"Ghost"});
  EXPECT_EQ(Linear("Lone"), (NameList{"Lone", "Ghost"}));
  EXPECT_EQ(Keys(Meta("Lone")->isa), (NameList{"Ghost", "Lone", "UNIVERSAL"}));
}

TEST_F(MroTest, InheritanceCycleAndDepthLimit) {
  SetIsa("Alpha", {"Beta"});
  // Harmless so far, as Beta has no parents yet. The loop closes only when Beta names Alpha.
  Quon_mro_isa_changed_in(Stash("Alpha"));
  SetIsa("Beta", {"Alpha"});
  EXPECT_EQ(Croaked([] { Quon_mro_isa_changed_in(Stash("Beta")); })
                .rfind("Recursive inheritance detected in package '", 0),
            0u);
  // Breaks the loop again before anything else walks these packages.
  SetIsa("Beta", {});

  // A chain of 100 packages above the start linearises, 101 do not.
  auto chain = [](const std::string &prefix, int above) {
    for (int i = 0; i < above; ++i) {
      std::string parent = prefix + std::to_string(i + 1);
      SetIsa((prefix + std::to_string(i)).c_str(), {parent.c_str()});
      // Creates the parent package, since a parent that does not exist would be listed but not
      // followed and the chain would end there.
      Stash(parent.c_str());
    }
  };
  chain("Ok", 100);
  EXPECT_EQ(Linear("Ok0").size(), 101u);
  chain("Deep", 101);
  EXPECT_EQ(Croaked([] { Linear("Deep0"); }).rfind("Recursive inheritance detected in package 'Deep101'", 0), 0u);
  // Linearisations completed before the failure stay cached and end a
  // later descent early.
  EXPECT_EQ(Linear("Deep1").size(), 101u);
  // Deep1 has just 100 packages above it, so it was resolved and cached with 101 names. Deep0 now
  // climbs one step, finds that list and adds itself: 102.
  EXPECT_EQ(Linear("Deep0").size(), 102u);
}

TEST_F(MroTest, IsaChangeDropsSubclassCachesAndRecordsAncestors) {
  SetIsa("Parent", {"Base"});
  Stash("Base");
  Quon_mro_isa_changed_in(Stash("Parent"));
  SetIsa("Kid", {"Parent"});
  Quon_mro_isa_changed_in(Stash("Kid"));
  // QN_isarev maps a package to all its descendants, not only the direct ones: Kid appears under
  // Base through Parent.
  EXPECT_EQ(Keys((HV *)*Quon_hv_fetch(QN_isarev, "Base", 4, 0)), (NameList{"Kid", "Parent"}));
  EXPECT_EQ(Keys((HV *)*Quon_hv_fetch(QN_isarev, "Parent", 6, 0)), (NameList{"Kid"}));

  const U32 parent_pkg = Meta("Parent")->pkg_gen, parent_cache = Meta("Parent")->cache_gen;
  const U32 kid_pkg = Meta("Kid")->pkg_gen, kid_cache = Meta("Kid")->cache_gen;
  const U32 subgen = QN_sub_generation;
  SetIsa("Parent", {"Other"});
  Stash("Other");
  Quon_mro_isa_changed_in(Stash("Parent"));
  EXPECT_EQ(Meta("Parent")->pkg_gen, parent_pkg + 1);
  EXPECT_EQ(Meta("Parent")->cache_gen, parent_cache + 1);
  // The package generation belongs to the package whose own @ISA changed; a subclass only has its
  // cache generation moved.
  EXPECT_EQ(Meta("Kid")->pkg_gen, kid_pkg);
  EXPECT_EQ(Meta("Kid")->cache_gen, kid_cache + 1);
  // The subclasses are known by name, so the counter that invalidates every package stays put.
  EXPECT_EQ(QN_sub_generation, subgen);
  // The subclass's list and ancestor hash are dropped here and rebuilt by the next Linear call.
  EXPECT_EQ(Meta("Kid")->mro_linear_current, nullptr);
  EXPECT_EQ(Meta("Kid")->isa, nullptr);
  EXPECT_EQ(Linear("Kid"), (NameList{"Kid", "Parent", "Other"}));
  EXPECT_EQ(Keys((HV *)*Quon_hv_fetch(QN_isarev, "Other", 5, 0)), (NameList{"Kid", "Parent"}));

  // UNIVERSAL inheriting from a package makes changes to it universal.
  SetIsa("UNIVERSAL", {"Parent"});
  Quon_mro_isa_changed_in(Stash("UNIVERSAL"));
  EXPECT_EQ(QN_sub_generation, subgen + 1);
  const U32 kid_cache2 = Meta("Kid")->cache_gen;
  Quon_mro_isa_changed_in(Stash("Parent"));
  EXPECT_EQ(QN_sub_generation, subgen + 2);
  // Once Parent is an ancestor of UNIVERSAL, the global counter covers every package, so
  // subclasses are no longer visited one by one.
  EXPECT_EQ(Meta("Kid")->cache_gen, kid_cache2);
}

TEST_F(MroTest, MethodChangeMovesGenerations) {
  SetIsa("Sub", {"Top"});
  Stash("Top");
  Quon_mro_isa_changed_in(Stash("Sub"));
  HV *next = Quon_newHV();
  Quon_hv_store(next, "Sub::m", 6, Quon_newSViv(1), 0);
  // Planted by hand to stand for cached next-method lookups, which must not survive a method
  // change in a parent.
  Meta("Sub")->mro_nextmethod = next;

  const U32 top_pkg = Meta("Top")->pkg_gen, top_cache = Meta("Top")->cache_gen;
  const U32 sub_cache = Meta("Sub")->cache_gen, subgen = QN_sub_generation;
  Quon_mro_method_changed_in(Stash("Top"));
  EXPECT_EQ(Meta("Top")->pkg_gen, top_pkg + 1);
  // Unlike a change of @ISA, a method change leaves the package's own cache generation alone; only
  // its subclasses' moves.
  EXPECT_EQ(Meta("Top")->cache_gen, top_cache);
  EXPECT_EQ(Meta("Sub")->cache_gen, sub_cache + 1);
  // The table is emptied but not freed, so the local pointer stays usable.
  EXPECT_EQ(HvTOTALKEYS(next), 0);
  EXPECT_EQ(QN_sub_generation, subgen);

  Quon_mro_method_changed_in(Stash("UNIVERSAL"));
  EXPECT_EQ(QN_sub_generation, subgen + 1);
  // For UNIVERSAL the global counter alone moves, so the value is still the one from the change in
  // Top.
  EXPECT_EQ(Meta("Sub")->cache_gen, sub_cache + 1);
}

TEST_F(MroTest, MethodChangedInNativeSub) {
  Stash("Known");
  const U32 pkg = Meta("Known")->pkg_gen;
  CallMethodChangedIn({Quon_sv_2mortal(Quon_newSVpv("Known", 0))});
  EXPECT_EQ(Meta("Known")->pkg_gen, pkg + 1);

  EXPECT_EQ(Croaked([this] { CallMethodChangedIn({}); }).rfind("Usage: mro::method_changed_in(classname)", 0), 0u);
  EXPECT_EQ(Croaked([this] {
              // A name without a package is an error; the lookup does not create it.
              CallMethodChangedIn({Quon_sv_2mortal(Quon_newSVpv("No::Where", 0))});
            }).rfind("No such class: 'No::Where'!", 0),
            0u);
}

TEST_F(MroTest, RegistryAndAlgorithmSwitch) {
  SV *dfs = Quon_sv_2mortal(Quon_newSVpv("dfs", 0));
  const struct mro_alg *alg = Quon_mro_get_from_name(dfs);
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(Quon_mro_get_from_name(Quon_sv_2mortal(Quon_newSVpv("c3", 0))), nullptr);

  SetIsa("Switch", {"Root"});
  Stash("Root");
  // Resolved before the switch so that there is a "dfs" list to keep, and remembered by pointer to
  // tell keeping from rebuilding.
  AV *dfs_lin = Quon_mro_get_linear_isa(Stash("Switch"));
  struct mro_meta *meta = Meta("Switch");
  const U32 cache = meta->cache_gen;
  Quon_mro_set_mro(meta, dfs);  // already current: nothing moves
  EXPECT_EQ(meta->cache_gen, cache);
  EXPECT_EQ(meta->mro_linear_current, dfs_lin);

  // A second algorithm, which lists every package as "Reversed".
  Quon_mro_register(&rev);
  EXPECT_EQ(Quon_mro_get_from_name(Quon_sv_2mortal(Quon_newSVpv("rev", 0))), &rev);
  Quon_mro_set_mro(meta, Quon_sv_2mortal(Quon_newSVpv("rev", 0)));
  EXPECT_EQ(meta->cache_gen, cache + 1);
  // After a switch no list is current until the next resolution, while lists of both algorithms
  // are kept by name in mro_linear_all.
  EXPECT_EQ(meta->mro_linear_current, nullptr);
  ASSERT_NE(meta->mro_linear_all, nullptr);
  EXPECT_EQ(Quon_mro_get_private_data(meta, alg), (SV *)dfs_lin);  // kept under "dfs"
  EXPECT_EQ(Linear("Switch"), (NameList{"Reversed"}));
  EXPECT_EQ(Keys(meta->mro_linear_all), (NameList{"dfs", "rev"}));

  Quon_mro_set_mro(meta, dfs);
  EXPECT_EQ(Linear("Switch"), (NameList{"Switch", "Root"}));
  // Back under "dfs", the current pointer and the entry kept for that algorithm are the same
  // array.
  EXPECT_EQ(Quon_mro_get_private_data(meta, alg), (SV *)meta->mro_linear_current);

  EXPECT_EQ(Croaked([&] { Quon_mro_set_mro(meta, Quon_sv_2mortal(Quon_newSVpv("bogus", 0))); })
                .rfind("Invalid mro name: 'bogus'", 0),
            0u);
}

TEST_F(MroTest, AnonymousStashesAreRefused) {
  // A hash that was never given a name. Caches and QN_isarev work by package name, so all three
  // entry points have to refuse it.
  HV *anon = Quon_newHV();
  EXPECT_EQ(Croaked([&] { Quon_mro_get_linear_isa(anon); }).rfind("Can't linearize anonymous symbol table", 0), 0u);
  EXPECT_EQ(Croaked([&] { Quon_mro_isa_changed_in(anon); })
                .rfind("Can't call mro_isa_changed_in() on anonymous symbol table", 0),
            0u);
  EXPECT_EQ(Croaked([&] { Quon_mro_method_changed_in(anon); })
                .rfind("Can't call mro_method_changed_in() on anonymous symbol table", 0),
            0u);
  SvREFCNT_dec(anon);
}

}  // namespace
