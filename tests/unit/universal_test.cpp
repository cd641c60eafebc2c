// The native subs registered at start-up, called the way the sub-call
// operator calls them: arguments above a mark, results left from the mark.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Runs native subs without an interpreter loop: SubOf builds a code value for a name, Call pushes
// the arguments above a mark, invokes the function and gathers what it left on the stack, and Str
// or Strs turn those values into text for comparison. Croaked wraps a call that is expected to die
// and hands back its message. Tests steer the subs through interpreter globals such as QN_op and
// QN_localizing, so these are reset between tests. The last test goes past the stack and calls the
// class check directly, with its own method resolution order registered first.
class UniversalTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
  }
  void TearDown() override {
    // One test points QN_op at an OP in its own stack frame, which is gone by now, so the pointer
    // is cleared before the rest of the teardown runs.
    QN_op = nullptr;
    QN_curpm = nullptr;
    QN_localizing = 0;
    TearDownMainStash();
    InterpTest::TearDown();
  }

  // A code value for the sub, named by its glob as registration names it.
  static CV *SubOf(const char *name) {
    static const struct {
      const char *name;
      XSUBADDR_t sub;
    } subs[] = {
#define QUON_XSUB_ROW(sub) {#sub, XS_##sub},
        QUON_CORE_XSUBS(QUON_XSUB_ROW)
#undef QUON_XSUB_ROW
    };
    std::string mangled;
    // The table is keyed by C identifiers, so each double colon becomes one underscore: at the
    // first colon p moves to the second, and that one is pushed as '_'. "utf8::is_utf8" thus turns
    // into "utf8_is_utf8".
    for (const char *p = name; *p; ++p) {
      if (p[0] == ':' && p[1] == ':') ++p;
      mangled.push_back(*p == ':' ? '_' : *p);
    }
    if (mangled == "Internals_hv_clear_placeholders") mangled = "Internals_hv_clear_placehold";
    for (const auto &row : subs) {
      if (mangled != row.name) continue;
      CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
      CvXSUB(cv) = row.sub;
      CvFLAGS(cv) |= CVf_ISXSUB;
      // The glob takes the original name with its colons; the mangled form serves the table lookup
      // alone.
      Quon_cv_set_gv(cv, Quon_gv_fetchpv(name, GVFETCH_ADD, SVt_PVCV));
      return cv;
    }
    ADD_FAILURE() << "no sub " << name;
    return nullptr;
  }

  static std::vector<SV *> Call(const char *name, const std::vector<SV *> &args) {
    CV *cv = SubOf(name);
    SV **sp = QN_stack_sp;
    PUSHMARK(sp);
    EXTEND(sp, (SSize_t)args.size());
    for (SV *arg : args) *++sp = arg;
    QN_stack_sp = sp;
    SV **base = QN_stack_sp - args.size();
    // Kept as an offset, not a pointer, because the sub may grow the stack and move it. With the
    // stack pointer at index 10 and two arguments at 11 and 12, before is 10 and results are read
    // from 11 upwards.
    const SSize_t before = base - QN_stack_base;
    CvXSUB(cv)(cv);
    // Copies bare pointers and takes no reference, then drops the results by putting the stack
    // pointer back where it stood before the arguments.
    std::vector<SV *> out(QN_stack_base + before + 1, QN_stack_sp + 1);
    QN_stack_sp = QN_stack_base + before;
    return out;
  }

  static std::string Croaked(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    const std::string err = testing::internal::GetCapturedStderr();
    // Output is reported only when fn was left abnormally, so an empty string means that it
    // returned, even if it printed a warning.
    return code ? err : "";
  }

  static std::string Str(SV *sv) {
    STRLEN len;
    const char *s = SvPV(sv, len);
    // The explicit length keeps NUL bytes inside the value.
    return std::string(s, len);
  }

  static std::vector<std::string> Strs(const std::vector<SV *> &svs) {
    std::vector<std::string> out;
    // The marker lets a test tell an undefined value from an empty string.
    for (SV *sv : svs) out.push_back(SvOK(sv) ? Str(sv) : "<undef>");
    return out;
  }
};

TEST_F(UniversalTest, Utf8StateOfValues) {
  SV *bytes = Quon_newSVpvn("a\xe9z", 3);
  // Results are compared by address: the sub must return the shared yes or no value itself, not a
  // copy of it.
  EXPECT_EQ(Call("utf8::is_utf8", {bytes})[0], &QN_sv_no);
  EXPECT_EQ(Call("utf8::valid", {bytes})[0], &QN_sv_yes);  // bytes are always valid
  std::vector<SV *> up = Call("utf8::upgrade", {bytes});
  ASSERT_EQ(up.size(), 1u);
  // The result is the new length in bytes: 0xE9 becomes two bytes, so 1 + 2 + 1 = 4.
  EXPECT_EQ(SvIV(up[0]), 4);
  EXPECT_EQ(Call("utf8::is_utf8", {bytes})[0], &QN_sv_yes);
  EXPECT_EQ(Call("utf8::downgrade", {bytes})[0], &QN_sv_yes);
  EXPECT_EQ(SvCUR(bytes), 3u);

  SV *bad = Quon_newSVpvn("\xe9", 1);
  // Forcing the flag on makes the lone byte count as UTF-8, where 0xE9 opens a three-byte sequence
  // that never comes. Without the flag the same byte would be valid.
  SvUTF8_on(bad);
  EXPECT_EQ(Call("utf8::valid", {bad})[0], &QN_sv_no);
  EXPECT_EQ(SvUV(Call("utf8::native_to_unicode", {Quon_newSViv(233)})[0]), 233u);

  // Calling rfind with position 0 can match only at the start, so the check covers the prefix and
  // ignores what follows the usage text.
  EXPECT_EQ(Croaked([] { Call("utf8::is_utf8", {}); }).rfind("Usage: utf8::is_utf8(sv)", 0), 0u);
  EXPECT_EQ(Croaked([&] { Call("utf8::downgrade", {bytes, bytes, bytes}); })
                .rfind("Usage: utf8::downgrade(sv, failok=0)", 0),
            0u);
}

TEST_F(UniversalTest, InternalsFlagsAndCounts) {
  SV *var = Quon_newSViv(1);
  SV *ref = Quon_newRV(var);
  EXPECT_EQ(SvIV(Call("Internals::SvREFCNT", {ref})[0]), 1);
  EXPECT_EQ(SvIV(Call("Internals::SvREFCNT", {ref, Quon_newSViv(5)})[0]), 5);
  EXPECT_EQ(SvREFCNT(var), 5u);
  // The setter wrote 5 straight into the count, with no owners behind it; 2 stands for var and the
  // reference to it.
  SvREFCNT(var) = 2;

  EXPECT_EQ(Call("Internals::SvREADONLY", {ref})[0], &QN_sv_no);
  EXPECT_EQ(Call("Internals::SvREADONLY", {ref, Quon_newSViv(1)})[0], &QN_sv_yes);
  EXPECT_TRUE(SvREADONLY(var));
  // The second argument is judged by its truth: the string "0" is defined but false, so the flag
  // is cleared.
  EXPECT_EQ(Call("Internals::SvREADONLY", {ref, Quon_newSVpvn("0", 1)})[0], &QN_sv_no);
  EXPECT_FALSE(SvREADONLY(var));
  // A surplus argument gives undef here, not a usage croak.
  EXPECT_FALSE(SvOK(Call("Internals::SvREADONLY", {ref, ref, ref})[0]));

  SV *href = Quon_newRV_noinc((SV *)Quon_newHV());
  EXPECT_EQ(Call("Internals::HvREHASH", {href})[0], &QN_sv_no);
  EXPECT_EQ(Croaked([&] { Call("Internals::HvREHASH", {ref}); }).rfind("Internals::HvREHASH $hashref", 0), 0u);
  EXPECT_EQ(SvUV(Call("Internals::hash_seed", {})[0]), (UV)QN_hash_seed);
}

TEST_F(UniversalTest, LayersListedBottomFirst) {
  GV *gv = Quon_gv_fetchpv("LAYERS", GVFETCH_ADD, SVt_PVIO);
  IO *io = GvIOn(gv);
  // Both directions share one handle, so it is closed once at the end and both slots are then
  // nulled to leave no stale pointer.
  IoIFP(io) = IoOFP(io) = QuonIO_fdopen(open("/dev/null", O_WRONLY), "w");
  ASSERT_NE(IoOFP(io), nullptr);
  SV *glob = (SV *)gv;
  SV *output = Quon_newSVpvn("output", 6);

  // Options follow the handle as name and value pairs, which is why passing "output" without a
  // value croaks with the usage text further down.
  const std::vector<std::string> plain = Strs(Call("QuonIO::get_layers", {glob, output, Quon_newSViv(1)}));
  ASSERT_GE(plain.size(), 1u);
  EXPECT_EQ(plain[0], "unix");

  ASSERT_TRUE(QuonIO_binmode(IoOFP(io), '>', O_WRONLY, ":utf8"));
  const std::vector<std::string> utf8 = Strs(Call("QuonIO::get_layers", {glob, output, Quon_newSViv(1)}));
  EXPECT_EQ(utf8.back(), "utf8");
  // Switching on utf8 adds one entry at the top of the list and leaves those below in place.
  EXPECT_EQ(utf8.size(), plain.size() + 1);

  SV *details = Quon_newSVpvn("details", 7);
  // With details each layer yields three entries in place of one.
  EXPECT_EQ(Call("QuonIO::get_layers", {glob, details, Quon_newSViv(1)}).size() % 3, 0u);
  EXPECT_EQ(Croaked([&] { Call("QuonIO::get_layers", {glob, Quon_newSVpvn("inputs", 6), Quon_newSViv(1)}); })
                .rfind("get_layers: unknown argument 'inputs'", 0),
            0u);
  EXPECT_EQ(Croaked([&] { Call("QuonIO::get_layers", {glob, output}); })
                .rfind("Usage: QuonIO::get_layers(filehandle[,args])", 0),
            0u);
  EXPECT_TRUE(Call("QuonIO::get_layers", {Quon_newSVpvn("NO_SUCH_HANDLE", 14)}).empty());
  Quon_QuonIO_close(IoOFP(io));
  IoIFP(io) = IoOFP(io) = nullptr;
}

TEST_F(UniversalTest, PatternTextAndModifiersByContext) {
  SV *src = Quon_newSVpvn("a b", 3);
  REGEXP *rx = Quon_re_compile(src, RXf_PMf_FOLD | RXf_PMf_EXTENDED);
  ASSERT_NE(rx, nullptr);
  SV *qr = Quon_newRV((SV *)rx);
  OP call;
  memset(&call, 0, sizeof call);
  // The sub reads its calling context from the current op. With op_flags 3 it answers with a list
  // of pattern and modifiers, with 2 it gives a single string.
  QN_op = &call;

  call.op_flags = 3;
  EXPECT_EQ(Strs(Call("re::regexp_pattern", {qr})), (std::vector<std::string>{"a b", "ix"}));
  EXPECT_EQ(Strs(Call("re::regexp_pattern", {src})), (std::vector<std::string>{"<undef>"}));
  call.op_flags = 2;
  const std::vector<SV *> scalar = Call("re::regexp_pattern", {qr});
  ASSERT_EQ(scalar.size(), 1u);
  EXPECT_EQ(Str(scalar[0]), std::string(SvPVX(rx), SvCUR(rx)));
  EXPECT_EQ(Call("re::regexp_pattern", {src})[0], &QN_sv_no);
  EXPECT_EQ(Call("re::is_regexp", {qr})[0], &QN_sv_yes);
  EXPECT_EQ(Call("re::is_regexp", {src})[0], &QN_sv_no);
}

TEST_F(UniversalTest, NamedCapturesWithoutAMatch) {
  // The object is a reference to a flag number; 0x100 is the first of the two values that the
  // flags sub returns below.
  SV *self = Quon_newRV_noinc(Quon_newSVuv(0x100));
  SV *key = Quon_newSVpvn("k", 1);
  EXPECT_FALSE(SvOK(Call("Tie::Hash::NamedCapture::FETCH", {self, key})[0]));
  EXPECT_EQ(Croaked([&] { Call("Tie::Hash::NamedCapture::STORE", {self, key, key}); })
                .rfind("Modification of a read-only value attempted", 0),
            0u);
  // While this is set, the store that just croaked returns quietly.
  QN_localizing = 1;
  EXPECT_EQ(Croaked([&] { Call("Tie::Hash::NamedCapture::STORE", {self, key, key}); }), "");
  QN_localizing = 0;
  const std::vector<SV *> flags = Call("Tie::Hash::NamedCapture::flags", {});
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(SvUV(flags[0]), 256u);
  EXPECT_EQ(SvUV(flags[1]), 512u);
  EXPECT_FALSE(SvOK(Call("re::regname", {key})[0]));
}

// A linearisation that, unlike the built-in one, leaves the ancestor hash
// for the class checks to build: Kid is Kid, then Parent.
AV *S_resolve_flat(HV *stash, U32 level);
// The resolver is declared ahead of this table because each needs the other: the table holds the
// function, and the function uses the table's address as the key for its stored result.
const struct mro_alg flat_alg = {S_resolve_flat, "flat", 4, 0, 0};

AV *S_resolve_flat(HV *stash, U32) {
  struct mro_meta *meta = HvMROMETA(stash);
  // A later call returns the stored array. The list always ends in Parent whatever the stash, so
  // it is right only for Kid.
  if (SV *have = Quon_mro_get_private_data(meta, &flat_alg)) return (AV *)have;
  AV *out = Quon_newAV();
  Quon_av_push(out, Quon_newSVpv(HvNAME_get(stash), 0));
  Quon_av_push(out, Quon_newSVpv("Parent", 0));
  return (AV *)Quon_mro_set_private_data(meta, &flat_alg, (SV *)out);
}

TEST_F(UniversalTest, ClassChecksBuildTheAncestorHashWhenTheOrderDoesNot) {
  // Order matters: the two tables must exist before the built-in order boots, and "flat" must be
  // registered before it can be selected by name.
  QN_isarev = Quon_newHV();
  QN_registered_mros = Quon_newHV();
  Quon_boot_core_mro();
  Quon_mro_register(&flat_alg);
  HV *kid = Quon_gv_stashpv("Kid", GVFETCH_ADD);
  Quon_gv_stashpv("Parent", GVFETCH_ADD);
  Quon_mro_set_mro(HvMROMETA(kid), Quon_sv_2mortal(Quon_newSVpv("flat", 0)));
  // If the hash already existed here, the class checks below would read it and their building path
  // would go untested.
  ASSERT_EQ(MRO_ISA(HvMROMETA(kid)), nullptr);

  // An alias of the parent's package counts as the parent.
  GV *alias = Quon_gv_fetchpv("Alias::", GVFETCH_ADD, SVt_PVHV);
  // The alias glob holds its own reference to the stash, hence the extra count.
  GvHV(alias) = (HV *)SvREFCNT_inc((SV *)Quon_gv_stashpv("Parent", 0));

  SV *name = Quon_sv_2mortal(Quon_newSVpv("Kid", 0));
  SV *object = Quon_sv_2mortal(Quon_newRV_noinc((SV *)Quon_newHV()));
  Quon_sv_bless(object, kid);
  for (const char *cls : {"Kid", "Parent", "UNIVERSAL", "Alias"}) {
    EXPECT_TRUE(Quon_sv_derived_from(name, cls)) << cls;
    EXPECT_TRUE(Quon_sv_derived_from(object, cls)) << cls;
  }
  // HASH is the type of the referent, not a class, so the object matches and the plain class name
  // does not.
  EXPECT_TRUE(Quon_sv_derived_from(object, "HASH"));
  EXPECT_FALSE(Quon_sv_derived_from(name, "HASH"));
  EXPECT_FALSE(Quon_sv_derived_from(name, "Other"));
  // No package of this name exists, so it does not derive even from UNIVERSAL.
  EXPECT_FALSE(Quon_sv_derived_from(Quon_sv_2mortal(Quon_newSVpv("Nowhere", 0)), "UNIVERSAL"));
  HV *isa = MRO_ISA(HvMROMETA(kid));
  ASSERT_NE(isa, nullptr);
  EXPECT_TRUE(SvREADONLY(isa));
  // Three keys: the lookups that failed left nothing behind.
  EXPECT_EQ(HvUSEDKEYS(isa), 3u);
  QN_isarev = QN_registered_mros = nullptr;
}

}  // namespace
