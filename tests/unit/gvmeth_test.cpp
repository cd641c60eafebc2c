// Method lookup: inheritance, the per-class cache and its generations, the
// AUTOLOAD fallback, qualified names; the overload table of a class.
#include <string>
#include <vector>

#include "support.h"

namespace {

// An empty body is enough here: the GvMethTest tests look subs up and compare CV pointers without
// calling them.
void XS_first(CV *) {}
void XS_second(CV *) {}

// A body that is never run: it only marks a sub as defined.
OP fake_root;

// Builds small class trees with Class and Define, then queries them through Lookup or the fetch
// functions. Method caches and overload tables are checked against generation counters, so a test
// that alters a glob by hand must also move a counter, as Define does for subs.
class GvMethTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash(&cop_);
    // The main stash must already be up, because the error glob is fetched by name.
    QN_errgv = Quon_gv_fetchpv("@", GVFETCH_ADD, SVt_PV);
    (void)GvSVn(QN_errgv);
    // Both tables are fresh for each test and in place before Quon_boot_core_mro runs.
    QN_isarev = Quon_newHV();
    QN_registered_mros = Quon_newHV();
    Quon_boot_core_mro();
  }
  void TearDown() override {
    QN_isarev = QN_registered_mros = nullptr;
    // Several tests switch warnings on; left on, they would reach the captured output of later
    // tests.
    QN_dowarn = 0;
    // The glob belongs to the main stash, so the pointer is dropped before that stash is torn
    // down.
    QN_errgv = nullptr;
    TearDownMainStash();
    InterpTest::TearDown();
  }

  // Installs a sub under a full name as its own method. Sub changes are
  // signalled by moving the global generation, as sub definition does.
  static CV *Define(const char *fullname, XSUBADDR_t fn) {
    CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
    // With a null fn the sub gets neither a native function nor a body. It is then only declared,
    // which is how the AUTOLOAD test makes its stub.
    if (fn) {
      CvFLAGS(cv) |= CVf_ISXSUB;
      CvXSUB(cv) = fn;
    }
    GV *gv = Quon_gv_fetchpv(fullname, GVFETCH_ADD, SVt_PVCV);
    // XS_record later reads the sub's name back through this link.
    Quon_cv_set_gv(cv, gv);
    CvSTASH(cv) = GvSTASH(gv);
    // The glob takes over the new sub's reference. A sub already in the slot is not released here,
    // so a caller that redefines a name has to release the old one first.
    GvCV(gv) = cv;
    // Zero marks the class's own method; an entry cached from a parent carries a non-zero
    // generation.
    GvCVGEN(gv) = 0;
    ++QN_sub_generation;
    return cv;
  }
  // A sub with a body written in the language (never run here).
  static CV *DefineScripted(const char *fullname) {
    CV *cv = Define(fullname, nullptr);
    // The non-null root makes the sub count as defined without being native. That matters for
    // AUTOLOAD: a scripted one gets the wanted name in a variable, a native one in its own fields.
    CvROOT(cv) = &fake_root;
    return cv;
  }
  // Finds or creates the stash and appends the parents to its @ISA in search order. Without
  // parents no @ISA glob is made. A second call with parents would add them again.
  static HV *Class(const char *name, std::initializer_list<const char *> parents = {}) {
    HV *stash = Quon_gv_stashpv(name, GVFETCH_ADD);
    if (parents.size()) {
      std::string isaname = std::string(name) + "::ISA";
      AV *isa = GvAVn(Quon_gv_fetchpv(isaname.c_str(), GVFETCH_ADD, SVt_PVAV));
      for (const char *p : parents) Quon_av_push(isa, Quon_newSVpvn(p, strlen(p)));
    }
    return stash;
  }
  // The level selects the kind of search: the tests use 0 for an ordinary lookup that may record a
  // miss, -1 for one that leaves no glob behind on a miss, and 1 for a nested one.
  static GV *Lookup(HV *stash, const char *name, I32 level = 0) {
    return Quon_gv_fetchmeth(stash, name, strlen(name), level);
  }
  // The message of a fatal error raised by fn (empty when none).
  static std::string Dies(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    const std::string err = testing::internal::GetCapturedStderr();
    // A zero code means fn returned normally. Its output is then dropped, so a mere warning cannot
    // pass for a fatal error.
    return code ? err : "";
  }
  // Serves as the current statement; a test sets its cop_stash to choose the package a call is
  // made from.
  COP cop_ = {};
};

TEST_F(GvMethTest, OwnAndInheritedMethodsAreCachedUntilASubChanges) {
  HV *base = Class("Base");
  HV *kid = Class("Kid", {"Base"});
  CV *first = Define("Base::hello", XS_first);

  GV *own = Lookup(base, "hello");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(GvCV(own), first);

  GV *found = Lookup(kid, "hello");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(GvSTASH(found), base) << "the glob where the method was found";
  // Fetched without GVFETCH_ADD, so a non-null result proves that the lookup itself created the
  // child's glob.
  GV *slot = Quon_gv_fetchpv("Kid::hello", 0, SVt_PVCV);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(GvCV(slot), first) << "cached in the child";
  EXPECT_NE(GvCVGEN(slot), 0u);
  // The first lookup returned the glob in Base; this one returns Kid's own slot, which shows that
  // the search was not repeated.
  EXPECT_EQ(Lookup(kid, "hello"), slot) << "a second lookup answers from the cache";

  // Replacing the parent's sub moves the generation: the child finds the new one.
  SvREFCNT_dec((SV *)GvCV(own));
  // Define overwrites the slot without releasing what it held, so the old sub is released and the
  // slot emptied by hand.
  GvCV(own) = nullptr;
  CV *second = Define("Base::hello", XS_second);
  found = Lookup(kid, "hello");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(GvCV(found), second);
  // The slot still held the old sub under an older generation. The mismatch made the lookup search
  // again and refill it.
  EXPECT_EQ(GvCV(slot), second);
}

TEST_F(GvMethTest, MissesAreCachedPerGeneration) {
  HV *base = Class("Base");
  HV *kid = Class("Kid", {"Base"});
  EXPECT_EQ(Lookup(kid, "nope"), nullptr);
  GV *slot = Quon_gv_fetchpv("Kid::nope", 0, SVt_PVCV);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(GvCV(slot), nullptr);
  // A recorded miss is an empty sub slot stamped with the sum of the global sub generation and the
  // class's own cache generation. It stops counting as soon as that sum changes.
  EXPECT_EQ(GvCVGEN(slot), QN_sub_generation + CACHE_GEN(HvMROMETA(kid)));

  // A negative lookup creates nothing when asked only to look.
  EXPECT_EQ(Lookup(kid, "absent", -1), nullptr);
  EXPECT_EQ(Quon_gv_fetchpv("Kid::absent", 0, SVt_PVCV), nullptr);

  // Define moves the global generation, which outdates the miss recorded for Kid, so the next
  // lookup gets as far as Base.
  Define("Base::nope", XS_first);
  GV *found = Lookup(kid, "nope");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(GvSTASH(found), base);
}

TEST_F(GvMethTest, UniversalIsSearchedLastAndOnlyAtTopLevels) {
  // Kid has no parents, so the method can only come from UNIVERSAL.
  HV *kid = Class("Kid");
  Class("UNIVERSAL");
  CV *cv = Define("UNIVERSAL::can_do", XS_first);
  GV *found = Lookup(kid, "can_do");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(GvCV(found), cv);
  EXPECT_EQ(Lookup(kid, "other_thing", 1), nullptr);
  EXPECT_EQ(Quon_gv_fetchmeth(nullptr, "can_do", 6, 0), found) << "no stash means UNIVERSAL";
}

TEST_F(GvMethTest, MissingParentWarnsAndTheSearchGoesOn) {
  Class("Base");
  // The unknown parent comes first, so the search has to step over it to reach Base.
  HV *kid = Class("Kid", {"Nowhere", "Base"});
  CV *cv = Define("Base::hello", XS_first);
  QN_dowarn = 1;
  testing::internal::CaptureStderr();
  GV *found = Lookup(kid, "hello");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(GvCV(found), cv);
  EXPECT_NE(err.find("Can't locate package Nowhere for @Kid::ISA"), std::string::npos) << err;
}

TEST_F(GvMethTest, AnonymousStashCannotBeSearched) {
  // A new hash has no name, which is what makes it an anonymous stash.
  HV *anon = Quon_newHV();
  const std::string err = Dies([&] { Lookup(anon, "x"); });
  EXPECT_NE(err.find("Can't use anonymous symbol table for method lookup"), std::string::npos) << err;
}

TEST_F(GvMethTest, CallLookupMessagesAndImport) {
  HV *kid = Class("Kid");
  // For import and unimport without a method the answer is the address of the true value cast to a
  // glob pointer. It must be compared, not used as a glob.
  EXPECT_EQ(Quon_gv_fetchmethod_autoload(kid, "import", 1), (GV *)&QN_sv_yes);
  EXPECT_EQ(Quon_gv_fetchmethod_autoload(kid, "unimport", 0), (GV *)&QN_sv_yes);
  // Without GVFETCH_CROAK an ordinary miss is a null result; the cases below turn the same kind of
  // miss into a fatal error.
  EXPECT_EQ(Quon_gv_fetchmethod_autoload(kid, "nothing", 1), nullptr);

  struct Case {
    HV *start;
    const char *name;
    const char *message;
  };
  // A plain string takes the place of the stash pointer. No stash of that name exists, so the
  // message adds the hint about loading the package.
  SV *classname = Quon_sv_2mortal(Quon_newSVpvn("Unloaded", 8));
  const Case cases[] = {
      {kid, "missing", "Can't locate object method \"missing\" via package \"Kid\""},
      {(HV *)classname, "missing",
       "Can't locate object method \"missing\" via package \"Unloaded\" (perhaps you forgot to load \"Unloaded\"?)"},
      {kid, "No::Such::missing",
       "Can't locate object method \"missing\" via package \"No::Such\" (perhaps you forgot to load \"No::Such\"?)"},
  };
  for (const Case &c : cases) {
    const std::string err = Dies([&] { Quon_gv_fetchmethod_flags(c.start, c.name, GVFETCH_CROAK); });
    // rfind with position 0 tests for a prefix, so whatever follows the message is not compared.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
  }
}

TEST_F(GvMethTest, QualifiedAndSuperNames) {
  HV *base = Class("Base");
  Class("Other");
  HV *kid = Class("Kid", {"Base"});
  CV *basecv = Define("Base::hello", XS_first);
  CV *kidcv = Define("Kid::hello", XS_second);
  CV *othercv = Define("Other::hello", XS_second);

  // The package in the name decides, not the class passed in: Kid has its own hello and does not
  // inherit from Other.
  GV *gv = Quon_gv_fetchmethod_autoload(kid, "Other::hello", 0);
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(GvCV(gv), othercv);

  // SUPER:: searches the parents of the calling statement's package.
  cop_.cop_stash = kid;
  // Base is passed as the start on purpose. The search still begins from Kid, the statement's
  // package, and skips Kid's own hello in favour of Base's.
  gv = Quon_gv_fetchmethod_autoload(base, "SUPER::hello", 0);
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(GvCV(gv), basecv);
  EXPECT_NE(GvCV(gv), kidcv);
  // The SUPER lookup leaves a helper stash behind whose @ISA names Kid; both are fetched without
  // the add flag to show that they exist.
  HV *super = Quon_gv_stashpv("Kid::SUPER", 0);
  ASSERT_NE(super, nullptr);
  GV *isagv = Quon_gv_fetchpv("Kid::SUPER::ISA", 0, SVt_PVAV);
  ASSERT_TRUE(isagv && GvAV(isagv));
  EXPECT_STREQ(SvPV_nolen(AvARRAY(GvAV(isagv))[0]), "Kid");

  // Here the class is spelled out in front of SUPER, with the same result.
  gv = Quon_gv_fetchmethod_autoload(base, "Kid::SUPER::hello", 0);
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(GvCV(gv), basecv);
}

TEST_F(GvMethTest, AutoloadServesMissingMethodsAndStubs) {
  HV *base = Class("Base");
  HV *kid = Class("Kid", {"Base"});
  CV *autoload = DefineScripted("Base::AUTOLOAD");
  Define("Kid::later", nullptr);  // declared, not defined

  GV *gv = Quon_gv_fetchmethod_autoload(kid, "missing", 1);
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(GvCV(gv), autoload);
  // The variable sits beside the AUTOLOAD sub in Base, but its text is qualified with the class
  // the call started from.
  GV *var = Quon_gv_fetchpv("Base::AUTOLOAD", 0, SVt_PV);
  ASSERT_TRUE(var && GvSV(var));
  EXPECT_STREQ(SvPV_nolen(GvSV(var)), "Kid::missing");

  gv = Quon_gv_fetchmethod_autoload(kid, "later", 1);
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(GvCV(gv), autoload) << "a stub resolves to the AUTOLOAD";
  EXPECT_STREQ(SvPV_nolen(GvSV(var)), "Kid::later");
  // With the last argument 0 a declared sub is a good enough answer, so the caller gets the stub.
  gv = Quon_gv_fetchmethod_autoload(kid, "later", 0);
  ASSERT_NE(gv, nullptr);
  EXPECT_NE(GvCV(gv), autoload) << "without the flag the stub itself is found";

  // Looking for AUTOLOAD itself must not fall back to AUTOLOAD, although Kid inherits one.
  EXPECT_EQ(Quon_gv_autoload4(kid, "AUTOLOAD", 8, 1), nullptr);
  // The glob of the name is created for a class that can AUTOLOAD.
  GV *made = Quon_gv_fetchmeth_autoload(kid, "fresh", 5, -1);
  ASSERT_NE(made, nullptr);
  // The new glob belongs to Kid, where the call started, not to Base, where the AUTOLOAD was
  // found. Loner can reach no AUTOLOAD and gets null.
  EXPECT_EQ(GvSTASH(made), kid);
  EXPECT_EQ(Quon_gv_fetchmeth_autoload(Class("Loner"), "fresh", 5, 0), nullptr);
  (void)base;
}

TEST_F(GvMethTest, InheritedAutoloadForAFunctionCallIsDeprecated) {
  Class("Base");
  HV *kid = Class("Kid", {"Base"});
  DefineScripted("Base::AUTOLOAD");
  QN_dowarn = 1;
  testing::internal::CaptureStderr();
  // The last argument tells a method call (1) from a function call (0). Both find the inherited
  // AUTOLOAD; only the function call warns.
  EXPECT_NE(Quon_gv_autoload4(kid, "func", 4, 0), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Use of inherited AUTOLOAD for non-method Kid::func() is deprecated"), std::string::npos)
      << err;
  testing::internal::CaptureStderr();
  EXPECT_NE(Quon_gv_autoload4(kid, "func", 4, 1), nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "") << "no warning for a method call";
}

TEST_F(GvMethTest, NativeAutoloadIsToldThroughItsFields) {
  HV *kid = Class("Kid");
  CV *autoload = Define("Kid::AUTOLOAD", XS_first);
  const char *name = "wanted";
  ASSERT_NE(Quon_gv_autoload4(kid, name, 6, 1), nullptr);
  EXPECT_EQ(CvSTASH(autoload), kid);
  // Compared by address: the sub's string pointer is the caller's own buffer, not a copy, and the
  // length is kept beside it.
  EXPECT_EQ(SvPVX(autoload), name);
  EXPECT_EQ(SvCUR(autoload), 6u);
  // The pointer refers to a string literal, so it is taken out of the sub before anything could
  // try to free it.
  SvPV_set(autoload, nullptr);
}

TEST_F(GvMethTest, ClassWithoutOverloadingHasNoTableButADestructor) {
  HV *base = Class("Base");
  HV *kid = Class("Kid", {"Base"});
  CV *destroy = Define("Base::DESTROY", XS_first);
  // The result 0 means no overloading, yet a table is still attached to the stash.
  EXPECT_EQ(Quon_Gv_AMupdate(kid, false), 0);
  MAGIC *mg = Quon_mg_find((SV *)kid, QUON_MAGIC_overload_table);
  ASSERT_NE(mg, nullptr);
  EXPECT_FALSE(((OverloadTable *)mg->mg_ptr)->flags & AMTf_OPERATOR) << "no marker: no overloading";
  EXPECT_EQ(Quon_gv_handler(kid, AMG_DESTROY), destroy) << "found through method lookup";
  EXPECT_EQ(Quon_gv_handler(base, AMG_DESTROY), destroy);
  EXPECT_EQ(Quon_gv_handler(Class("Plain"), AMG_DESTROY), nullptr);
  EXPECT_EQ(Quon_gv_handler(Quon_newHV(), AMG_DESTROY), nullptr) << "an anonymous stash has no handlers";
}

TEST_F(GvMethTest, OverloadTableFollowsTheMethods) {
  HV *num = Class("Num");
  // A method named "()" marks the class as overloaded; the operators themselves are methods whose
  // names start with "(".
  Define("Num::()", XS_first);
  CV *plus = Define("Num::(+", XS_first);
  EXPECT_EQ(Quon_Gv_AMupdate(num, false), 1);
  auto *table = (OverloadTable *)Quon_mg_find((SV *)num, QUON_MAGIC_overload_table)->mg_ptr;
  EXPECT_EQ(table->flags, (U32)(AMTf_FILLED | AMTf_OPERATOR));
  EXPECT_EQ(table->fallback, (U32)AMGfallNO);
  // Index 30 is the slot for "(+" and 32 the one for "(-", which is not defined until later in the
  // test.
  EXPECT_EQ(Quon_gv_handler(num, 30), plus);
  EXPECT_EQ(Quon_gv_handler(num, 32), nullptr);

  // A new method moves the generation; the handler rebuilds the table.
  CV *minus = Define("Num::(-", XS_second);
  EXPECT_EQ(Quon_gv_handler(num, 32), minus);

  // The marker's scalar sets the fallback.
  struct Case {
    SV *setting;
    U32 fallback;
  };
  const Case cases[] = {{Quon_newSViv(1), AMGfallYES}, {Quon_newSViv(0), AMGfallNEVER}, {nullptr, AMGfallNO}};
  GV *marker = Quon_gv_fetchpv("Num::()", 0, SVt_PVCV);
  for (const Case &c : cases) {
    // The glob owns its scalar, so the previous setting is released before it is replaced. The
    // last case leaves the slot empty.
    if (GvSV(marker)) SvREFCNT_dec(GvSV(marker));
    GvSV(marker) = c.setting;
    // Changing a scalar moves no generation by itself. Without this step the table would still
    // count as current and keep the old fallback.
    ++QN_amagic_generation;
    EXPECT_EQ(Quon_Gv_AMupdate(num, false), 1);
    // The table is looked up again after every update, because a pointer from before a rebuild may
    // no longer be the current one.
    table = (OverloadTable *)Quon_mg_find((SV *)num, QUON_MAGIC_overload_table)->mg_ptr;
    EXPECT_EQ(table->fallback, c.fallback);
  }
}

TEST_F(GvMethTest, OverloadPlaceholdersResolveByName) {
  HV *num = Class("Num");
  Class("overload");
  Define("Num::()", XS_first);
  // A slot that holds overload::nil is a placeholder: the method really meant is named by the
  // scalar of the same glob.
  CV *nil = Define("overload::nil", XS_first);
  CV *add = Define("Num::add", XS_second);
  GV *plus = Quon_gv_fetchpv("Num::(+", GVFETCH_ADD, SVt_PVCV);
  // The sub now sits in two globs, so the second one needs its own reference.
  GvCV(plus) = (CV *)SvREFCNT_inc((SV *)nil);
  (void)GvSVn(plus);
  Quon_sv_setpvn(GvSV(plus), "add", 3);
  // The glob was filled without Define, so the generation has to be moved by hand.
  ++QN_sub_generation;
  // The slot holds nil, but the name "add" in the scalar leads to Num::add.
  EXPECT_EQ(Quon_gv_handler(num, 30), add);

  Quon_sv_setpvn(GvSV(plus), "gone", 4);
  ++QN_sub_generation;
  EXPECT_EQ(Quon_Gv_AMupdate(num, true), -1) << "while destructing an unresolved name is reported, not fatal";
  const std::string err = Dies([&] { Quon_Gv_AMupdate(num, false); });
  EXPECT_NE(err.find("Can't resolve method \"gone\" overloading \"+\" in package \"Num\""), std::string::npos)
      << err;
}

}  // namespace

namespace {

// Overloading methods written natively: each call is recorded as
// "name(first,second,third)" and answers with the value set beforehand.
std::vector<std::string> calls;
// XS_record pushes this pointer without taking a reference, so the test must keep the value alive.
// Null stands for undef.
SV *answer = nullptr;

// The true and false immortals are recognised by address before SvOK is asked. They carry no
// values in this fixture and would otherwise read as "undef".
std::string Describe(SV *sv) {
  if (SvROK(sv)) return "obj";
  if (sv == &QN_sv_yes) return "yes";
  if (sv == &QN_sv_no) return "no";
  if (!SvOK(sv)) return "undef";
  return SvPV_nolen(sv);
}

// Follows the stack protocol of a native sub: it pops the mark, reads the arguments from mark + 1
// up to sp, and leaves one result in their place. For the stack (object, 1, false) called as "(+"
// it records "(+(obj,1,no)".
void XS_record(CV *cv) {
  dSP;
  SV **mark = QN_stack_base + POPMARK;
  std::string call = std::string(GvNAME(CvGV(cv))) + "(";
  for (SV **p = mark + 1; p <= sp; ++p) {
    if (p > mark + 1) call += ",";
    call += Describe(*p);
  }
  calls.push_back(call + ")");
  // Moving sp back drops the arguments, so the answer lands where the first one was; PUTBACK then
  // publishes the new top to the caller.
  sp = mark;
  XPUSHs(answer ? answer : &QN_sv_undef);
  PUTBACK;
}

// Extends the lookup fixture with overloaded classes whose operators are all XS_record. A test
// sets answer, calls Quon_amagic_call, then reads calls to see which method ran and with what
// arguments.
class AmagicTest : public GvMethTest {
 protected:
  void SetUp() override {
    GvMethTest::SetUp();
    // These tests really call methods, so they install a run loop, which the lookup tests do
    // without.
    QN_runops = Quon_runops_standard;
    // The record and the answer are globals that outlive a test, so both are reset before each
    // one.
    calls.clear();
    answer = nullptr;
  }
  void TearDown() override {
    QN_amagic_generation = 0;
    QN_op = nullptr;
    GvMethTest::TearDown();
  }
  // A class overloading the given operators; fallback from the marker's scalar.
  static HV *Overloading(const char *cls, std::initializer_list<const char *> ops, SV *fallback = nullptr) {
    // Operators are given with their leading parenthesis, so "(+" in class Num becomes "Num::(+".
    // The marker's glob takes over the fallback scalar; null leaves the fallback undecided.
    HV *stash = Class(cls);
    std::string base = std::string(cls) + "::";
    GV *marker = Quon_gv_fetchpv((base + "()").c_str(), GVFETCH_ADD, SVt_PVCV);
    Define((base + "()").c_str(), XS_record);
    GvSV(marker) = fallback;
    for (const char *op : ops) Define((base + op).c_str(), XS_record);
    // Moved last, when the marker, its scalar and all operators are in place, so no table built
    // earlier stays in use.
    ++QN_amagic_generation;
    return stash;
  }
  static SV *Object(HV *stash, IV value) {
    // The noinc form hands the number's only reference to the mortal, so the object goes away with
    // the temporaries unless a test copies the reference.
    SV *ref = Quon_sv_2mortal(Quon_newRV_noinc(Quon_newSViv(value)));
    Quon_sv_bless(ref, stash);
    return ref;
  }
  static SV *Num(IV n) { return Quon_sv_2mortal(Quon_newSViv(n)); }
};

TEST_F(AmagicTest, ComparisonsThroughSpaceship) {
  HV *cls = Overloading("Num", {"(<=>"});
  SV *a = Object(cls, 1);
  ASSERT_TRUE(SvAMAGIC(a)) << "blessing marks the object as overloaded";
  // Both comparisons are derived from one three-way result. For -1, "==" (21) gives no and "<"
  // (17) gives yes; for 0 it is the other way round.
  for (IV got : {0, 1, -1}) {
    answer = Num(got);
    EXPECT_EQ(Quon_amagic_call(a, Num(1), 21, 0), got == 0 ? &QN_sv_yes : &QN_sv_no);
    EXPECT_EQ(Quon_amagic_call(a, Num(1), 17, 0), got < 0 ? &QN_sv_yes : &QN_sv_no);
  }
  // The third argument is false because the operands were not swapped.
  EXPECT_EQ(calls.back(), "(<=>(obj,1,no)");
  EXPECT_EQ(Quon_amagic_call(a, Num(1), 63, 0), nullptr) << "concatenation falls back to the built-in";
}

TEST_F(AmagicTest, FallbackDecidesWhatAMissingMethodDoes) {
  // The class has "(<=>", from which "==" could be derived, but a fallback of 0 forbids that and
  // the call dies instead.
  HV *never = Overloading("Never", {"(<=>"}, Quon_newSViv(0));
  const std::string err = Dies([&] { Quon_amagic_call(Object(never, 1), Num(2), 21, 0); });
  EXPECT_EQ(err.rfind("Operation \"==\": no method found,\n\tleft argument in overloaded package Never,\n\tright "
                      "argument has no overloaded magic",
                      0),
            0u)
      << err;
  HV *yes = Overloading("Yes", {"(+"}, Quon_newSViv(1));
  EXPECT_EQ(Quon_amagic_call(Object(yes, 1), Num(2), 34, 0), nullptr) << "built-in multiplication";
  // No method ran in either half: the first died before calling one and the second left the work
  // to the built-in operator.
  EXPECT_TRUE(calls.empty());
}

TEST_F(AmagicTest, RightOperandIsCalledSwapped) {
  HV *cls = Overloading("Num", {"(+"});
  answer = Num(42);
  SV *result = Quon_amagic_call(Num(1), Object(cls, 5), 30, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(SvIV(result), 42);
  // The object is always passed first; the true third argument tells the method that it was really
  // the right operand.
  EXPECT_EQ(calls, std::vector<std::string>{"(+(obj,1,yes)"});
}

TEST_F(AmagicTest, IncrementThroughAdditionStoresTheResult) {
  HV *cls = Overloading("Num", {"(+"});
  // The copy is a variable of its own that refers to the same object, so the result can be
  // assigned to it.
  SV *x = Quon_sv_2mortal(Quon_newSVsv(Object(cls, 5)));
  answer = Num(6);
  EXPECT_EQ(Quon_amagic_call(x, &QN_sv_undef, 6, AMCALL_UNARY), x);
  // The undef in third place marks the assigning form, where an ordinary call has yes or no.
  EXPECT_EQ(calls, std::vector<std::string>{"(+(obj,yes,undef)"}) << "1 is passed as the true value";
  EXPECT_FALSE(SvROK(x));
  EXPECT_EQ(SvIV(x), 6);
}

TEST_F(AmagicTest, AssignmentCopiesASharedReferentFirst) {
  HV *cls = Overloading("Num", {"(+=", "(="});
  SV *x = Quon_sv_2mortal(Quon_newSVsv(Object(cls, 5)));
  // A second reference to the same referent; changing it in place would show through the alias, so
  // a copy has to be made first.
  SV *alias = Quon_sv_2mortal(Quon_newSVsv(x));
  SV *shared = SvRV(x);
  SV *fresh = Quon_newSViv(9);
  // Both methods return this same value: "(=" as the copy, then "(+=" as the result.
  answer = Quon_sv_2mortal(Quon_newRV_noinc(fresh));
  ASSERT_NE(Quon_amagic_call(x, Num(1), 30, AMCALL_ASSIGN), nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"(=(obj,undef,no)", "(+=(obj,1,undef)"}));
  EXPECT_EQ(SvRV(x), fresh) << "the copy replaced the shared referent";
  EXPECT_EQ(SvRV(alias), shared);

  SV *y = Quon_sv_2mortal(Quon_newSVsv(Object(cls, 5)));
  SV *yalias = Quon_sv_2mortal(Quon_newSVsv(y));
  (void)yalias;
  // A plain number cannot take the place of the shared referent, so the copy step fails.
  answer = Num(3);
  const std::string err = Dies([&] { Quon_amagic_call(y, Num(1), 30, AMCALL_ASSIGN); });
  EXPECT_NE(err.find("Copy method did not return a reference"), std::string::npos) << err;
}

TEST_F(AmagicTest, AbsAndNotBySubstitution) {
  HV *cls = Overloading("Num", {"(<", "(neg", "(bool"});
  SV *a = Object(cls, 5);
  // The fixture's immortals carry no values: answers are plain numbers.
  answer = Num(0);
  // With no "(abs", the operand is tested through "(<". The answer 0 means not below zero, so the
  // object comes back as it is; with 1 the result comes from "(neg".
  EXPECT_EQ(Quon_amagic_call(a, &QN_sv_undef, 13, AMCALL_UNARY), a) << "not negative: the operand itself";
  answer = Num(1);
  EXPECT_EQ(Quon_amagic_call(a, &QN_sv_undef, 13, AMCALL_UNARY), answer);
  EXPECT_EQ(calls.back(), "(neg(obj,undef,no)");
  EXPECT_EQ(Quon_amagic_call(a, &QN_sv_undef, 11, AMCALL_UNARY), &QN_sv_no) << "! is the negated (bool";
  EXPECT_EQ(Quon_amagic_call(a, &QN_sv_undef, 2, AMCALL_UNARY), a) << "dereference delegates back";
}

TEST_F(AmagicTest, NomethodGetsTheOperatorName) {
  HV *cls = Overloading("Num", {"(nomethod"}, Quon_newSViv(0));
  answer = Num(7);
  SV *result = Quon_amagic_call(Object(cls, 1), Num(2), 36, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(SvIV(result), 7);
  // The class has no "(/" and a fallback of 0, but "(nomethod" is tried before the call would die.
  // It gets the operator's name as a fourth argument.
  EXPECT_EQ(calls, std::vector<std::string>{"(nomethod(obj,2,no,/)"});
}

}  // namespace
