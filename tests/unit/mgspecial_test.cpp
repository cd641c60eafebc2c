// Special variables read and written through their magic, @- and @+, and
// ${^OPEN}.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "regex/internal.h"
#include "support.h"

namespace {

// Drives the handlers behind the punctuation and control-character variables directly, without
// running a script. A test fetches a variable's scalar through Var, then either calls Quon_mg_get
// to refresh it from interpreter state or stores a value and fires set magic, and compares the
// result with globals such as errno, QN_dowarn or QN_compiling. Those globals outlive a test, so
// the fixture zeroes QN_compiling beforehand and resets it and a few switches afterwards; whatever
// else a test changes it has to put back itself.
class SpecialVarTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
    saved_compiling_ = QN_compiling;
    memset(&QN_compiling, 0, sizeof QN_compiling);
  }
  void TearDown() override {
    // Runs even when an ASSERT ends a test early, so state that a test left half changed does not
    // reach the next one.
    QN_curpm = nullptr;
    QN_compiling = saved_compiling_;
    QN_hints = 0;
    QN_dowarn = 0;
    QN_localizing = 0;
    TearDownMainStash();
    InterpTest::TearDown();
  }

  // The scalar of the named special variable, magic attached.
  static SV *Var(const char *name) { return GvSVn(Quon_gv_fetchpv(name, GVFETCH_ADD, SVt_PV)); }

  static std::string Str(SV *sv) {
    STRLEN len;
    const char *s = SvPV(sv, len);
    // Built from the length, not up to the first NUL, because some values here contain NUL bytes.
    return std::string(s, len);
  }

  // The message of the fatal error fn raises, or "" when it returns.
  static std::string Croaked(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    const std::string err = testing::internal::GetCapturedStderr();
    // Output of a call that returned normally is dropped. Callers test for a message with
    // rfind(text, 0) == 0, a prefix match, which an empty result fails.
    return code ? err : "";
  }

  static void Assign(SV *sv, const char *text) {
    Quon_sv_setpv(sv, text);
    // Storing the text changes only the scalar; this second step runs the set handler that carries
    // the value into the interpreter.
    SvSETMAGIC(sv);
  }
  static void AssignIV(SV *sv, IV i) {
    Quon_sv_setiv(sv, i);
    SvSETMAGIC(sv);
  }

  COP saved_compiling_;
};

TEST_F(SpecialVarTest, ErrnoReadsAsNumberAndMessageAndIsKept) {
  SV *bang = Var("!");
  errno = ENOENT;
  Quon_mg_get(bang);
  // Checked straight after the get, before another library call can change errno: reading the
  // variable must not disturb the error it reports.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(SvIV(bang), ENOENT);
  EXPECT_EQ(Str(bang), strerror(ENOENT));
  // Number and message are held side by side, so neither conversion above was derived from the
  // other.
  EXPECT_TRUE(SvNOKp(bang) && SvPOKp(bang));

  errno = 0;
  Quon_mg_get(bang);
  EXPECT_EQ(Str(bang), "");

  const struct {
    const char *text;  // NULL: undef
    int errno_after;
  } cases[] = {{"7 things", 7}, {"13", 13}, {nullptr, 0}};
  for (const auto &c : cases) {
    // A value that no case expects, so a handler that did nothing would fail every row, including
    // undef, which must store 0.
    errno = 99;
    if (c.text) {
      Assign(bang, c.text);
    } else {
      Quon_sv_setsv_flags(bang, &QN_sv_undef, 0);
      SvSETMAGIC(bang);
    }
    EXPECT_EQ(errno, c.errno_after) << (c.text ? c.text : "undef");
  }
}

TEST_F(SpecialVarTest, GroupVariablesListTheSupplementaryGroups) {
  QN_gid = getgid();
  SV *gid = Var("(");
  Quon_mg_get(gid);
  EXPECT_EQ(SvIV(gid), (IV)QN_gid);
  std::string expect = std::to_string(QN_gid);
  // The first getgroups call, with size 0, only returns the count; the second fills the vector.
  // With gid 100 and groups 100 and 27 the expected text is "100 100 27": the gid comes first and
  // may be repeated.
  std::vector<gid_t> groups((size_t)getgroups(0, nullptr));
  getgroups((int)groups.size(), groups.data());
  for (gid_t g : groups) {
    expect += ' ';
    expect += std::to_string(g);
  }
  EXPECT_EQ(Str(gid), expect);
}

TEST_F(SpecialVarTest, ProgramNameRewritesTheArgumentArea) {
  char area[20];
  // Two arguments of 10 bytes lying back to back, so that the 20 bytes of QN_origalen span both.
  char *argv[3] = {area, area + 10, nullptr};
  char **saved_argv = QN_origargv;
  const int saved_argc = QN_origargc;
  const I32 saved_alen = QN_origalen;
  QN_origargv = argv;
  QN_origargc = 2;
  QN_origalen = 20;
  SV *zero = Var("0");

  Assign(zero, "x");
  // 1 byte of name, its NUL, 17 spaces and a final NUL make 20: the rest of the area is blanked,
  // so no old argument text remains.
  EXPECT_EQ(std::string(area, 20), std::string("x\0", 2) + std::string(17, ' ') + std::string("\0", 1));
  EXPECT_EQ(argv[1], nullptr);

  Assign(zero, "a name longer than the area");
  // Only 19 bytes fit before the final NUL, so the name is cut after "than ".
  EXPECT_EQ(std::string(area, 20), std::string("a name longer than ") + std::string("\0", 1));

  // The globals point at arrays on this stack frame and TearDown does not reset them.
  QN_origargv = saved_argv;
  QN_origargc = saved_argc;
  QN_origalen = saved_alen;
}

TEST_F(SpecialVarTest, WarningSwitchIgnoredUnderMinusWAndMinusX) {
  SV *w = Var("\x17");
  for (U8 dowarn : {(U8)0, (U8)2, (U8)4}) {
    QN_dowarn = dowarn;
    AssignIV(w, 1);
    // Starting from 0 the assignment sets bit 1; with 2 or 4 already there it is ignored and the
    // bit stays clear.
    EXPECT_EQ(QN_dowarn & 1, dowarn ? 0 : 1) << (int)dowarn;
  }
  QN_dowarn = 1;
  Quon_mg_get(w);
  EXPECT_EQ(SvIV(w), 1);
}

TEST_F(SpecialVarTest, WarningBitsChooseMarkersOrAField) {
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the A
  // would become part of the number.
  SV *bits = Var("\x17" "ARNING_BITS");
  Quon_sv_setpvn(bits, std::string(12, '\x55').data(), 12);
  SvSETMAGIC(bits);
  // Twelve bytes of 0x55 are not stored as a field but replaced by the marker.
  EXPECT_EQ(QN_compiling.cop_warnings, WARNBITS_ALL);
  EXPECT_TRUE(QN_dowarn & 8);

  std::string fatal(12, '\x55');
  fatal[2] = '\x75';  // one fatal bit
  Quon_sv_setpvn(bits, fatal.data(), 12);
  SvSETMAGIC(bits);
  ASSERT_FALSE(WARNBITS_IS_MARKER(QN_compiling.cop_warnings));
  // The bytes of a stored field start one element past the pointer, hence the + 1.
  EXPECT_EQ(std::string((const char *)(QN_compiling.cop_warnings + 1), 12), fatal);
  Quon_mg_get(bits);
  EXPECT_EQ(Str(bits), fatal);

  Quon_sv_setpvn(bits, "", 0);
  SvSETMAGIC(bits);
  EXPECT_EQ(QN_compiling.cop_warnings, WARNBITS_NONE);
  Quon_mg_get(bits);
  // The marker for no warnings reads back as a full field of 12 zero bytes, not as the empty
  // string that was assigned.
  EXPECT_EQ(Str(bits), std::string(12, '\0'));
}

TEST_F(SpecialVarTest, CapturesWithoutAMatchAreUndefAndReadOnly) {
  SV *one = Var("1");
  Quon_mg_get(one);
  EXPECT_FALSE(SvOK(one));
  // While QN_localizing is set the store is let through silently; the same store croaks once it is
  // 0.
  QN_localizing = 1;
  EXPECT_EQ(Croaked([&] { AssignIV(one, 5); }), "");
  QN_localizing = 0;
  EXPECT_EQ(Croaked([&] { AssignIV(one, 5); }).rfind("Modification of a read-only value attempted", 0), 0u);
}

TEST_F(SpecialVarTest, CapturesAndOffsetsOfTheLastMatch) {
  SV *pat = Quon_newSVpvn("(a)(x)?(b+)", 11);
  REGEXP *rx = Quon_re_compile(pat, 0);
  SV *subject = Quon_newSVpvn("zzabbbq", 7);
  char *s = SvPVX(subject);
  // The match covers offsets 2 to 6 of "zzabbbq": $1 is 2 to 3, $3 is 3 to 6, and $2 takes no
  // part.
  ASSERT_TRUE(Quon_regexec_flags(rx, s, s + 7, s, 0, subject, nullptr, EXEC_COPY_SUBJECT));
  PMOP pm;
  memset(&pm, 0, sizeof pm);
  pm.op_pmregexp = rx;
  // Capture variables find the last match through QN_curpm. It points at a local here, so it is
  // cleared before the test returns.
  QN_curpm = &pm;

  const struct {
    const char *name;
    const char *value;  // NULL: undef
  } cases[] = {{"&", "abbb"}, {"1", "a"}, {"2", nullptr}, {"3", "bbb"}, {"`", "zz"},
               {"'", "q"},    {"+", "bbb"}, {"\x0E", "bbb"}};
  for (const auto &c : cases) {
    SV *sv = Var(c.name);
    Quon_mg_get(sv);
    if (c.value)
      EXPECT_EQ(Str(sv), c.value) << c.name;
    else
      EXPECT_FALSE(SvOK(sv)) << c.name;
  }
  EXPECT_EQ(Quon_mg_length(Var("3")), 3);
  EXPECT_EQ(Quon_mg_length(Var("`")), 2);

  AV *plus = GvAVn(Quon_gv_fetchpv("+", GVFETCH_ADD, SVt_PVAV));
  AV *minus = GvAVn(Quon_gv_fetchpv("-", GVFETCH_ADD, SVt_PVAV));
  EXPECT_EQ(Quon_mg_size((SV *)plus), 3);   // $#+: the number of groups
  EXPECT_EQ(Quon_mg_size((SV *)minus), 3);  // $#-: the last group that took part
  SV *elem = Quon_newSV(0);
  MAGIC *mg = Quon_sv_magicext(elem, (SV *)plus, QUON_MAGIC_regdatum, &QN_vtbl_regdatum, nullptr, 1);
  Quon_magic_regdatum_get(elem, mg);
  EXPECT_EQ(SvIV(elem), 3);  // end of $1
  // A null mg_obj selects match starts, a set one match ends, and mg_len is the group number. Both
  // reads give 3, because $3 begins where $1 stops.
  mg->mg_obj = nullptr;
  mg->mg_len = 3;
  Quon_magic_regdatum_get(elem, mg);
  EXPECT_EQ(SvIV(elem), 3);  // start of $3
  EXPECT_EQ(Croaked([&] { Quon_magic_regdatum_set(elem, mg); }).rfind("Modification of a read-only", 0), 0u);
  QN_curpm = nullptr;
}

TEST_F(SpecialVarTest, SeparatorsAndFlush) {
  SV *ors = Var("\\");
  Assign(ors, "\n");
  ASSERT_NE(QN_ors_sv, nullptr);
  EXPECT_EQ(Str(QN_ors_sv), "\n");
  Quon_sv_setsv_flags(ors, &QN_sv_undef, 0);
  SvSETMAGIC(ors);
  EXPECT_EQ(QN_ors_sv, nullptr);

  SV *rs = Var("/");
  Assign(rs, "::");
  EXPECT_EQ(Str(QN_rs), "::");

  GV *out = Quon_gv_fetchpv("OUT", GVFETCH_ADD, SVt_PVIO);
  GvIOn(out);
  GV *saved = QN_defoutgv;
  // The variables below act on the selected output handle, so OUT is selected for the rest of the
  // test.
  QN_defoutgv = out;
  SV *bar = Var("|");
  AssignIV(bar, 1);
  EXPECT_TRUE(IoFLAGS(GvIOp(out)) & 4);
  Quon_mg_get(bar);
  EXPECT_EQ(SvIV(bar), 1);
  AssignIV(bar, 0);
  EXPECT_FALSE(IoFLAGS(GvIOp(out)) & 4);

  SV *lines_left = Var("-");
  AssignIV(lines_left, -5);
  EXPECT_EQ(IoLINES_LEFT(GvIOp(out)), 0);
  SV *top = Var("^");
  Quon_mg_get(top);
  // With no top-of-form name stored yet, the value is made from the handle's name plus "_TOP".
  EXPECT_EQ(Str(top), "OUT_TOP");
  Assign(top, "HEADER");
  EXPECT_STREQ(IoTOP_NAME(GvIOp(out)), "HEADER");
  Quon_mg_get(top);
  EXPECT_EQ(Str(top), "HEADER");
  QN_defoutgv = saved;
}

TEST_F(SpecialVarTest, StatusAndChildStatusAreSeparate) {
  SV *status = Var("?");
  AssignIV(status, 0x12345);
  // Only the low 16 bits are kept, so 0x12345 becomes 0x2345, yet -1 stays -1 and does not turn
  // into 0xFFFF.
  EXPECT_EQ(QN_statusvalue, 0x2345);
  AssignIV(status, -1);
  EXPECT_EQ(QN_statusvalue, -1);

  QN_minus_c = 0;
  AssignIV(Var("\x03HILD_ERROR_NATIVE"), 7);
  // The long name begins with the same control byte as the short variable tied to QN_minus_c, and
  // must not be taken for it.
  EXPECT_EQ(QN_minus_c, 0);
}

TEST_F(SpecialVarTest, EvalStateFollowsTheCompilerAndEval) {
  SV *s = Var("\x13");
  Quon_mg_get(s);
  EXPECT_EQ(SvIV(s), 0);
  QN_in_eval = EVAL_INEVAL | EVAL_INREQUIRE;
  Quon_mg_get(s);
  EXPECT_EQ(SvIV(s), 1);
  QN_in_eval = 0;
}

TEST_F(SpecialVarTest, OpenLayersRoundTripThroughTheHints) {
  QN_hintgv = Quon_gv_fetchpv("\x08", GVFETCH_ADD, SVt_PV);
  SV *open = Var("\x0FPEN");
  Quon_sv_setpvn(open, ":raw\0:crlf", 10);
  SvSETMAGIC(open);
  EXPECT_TRUE(QN_hints & 0x40000);
  SV *back = Quon_newSV(0);
  // Rebuilt from QN_compiling into a fresh scalar, so the comparison does not merely see the
  // assigned value again.
  Quon_emulate_cop_io(&QN_compiling, back);
  EXPECT_EQ(Str(back), std::string(":raw\0:crlf", 10));

  COP plain;
  memset(&plain, 0, sizeof plain);
  Quon_emulate_cop_io(&plain, back);
  // The scalar still held the layers from above, so a COP without them must actively reset it to
  // undef.
  EXPECT_FALSE(SvOK(back));
  QN_hintgv = nullptr;
}

TEST_F(SpecialVarTest, ArrayBaseEntersTheHintsOnlyWhenSet) {
  QN_hintgv = Quon_gv_fetchpv("\x08", GVFETCH_ADD, SVt_PV);
  SV *base = Var("[");
  AssignIV(base, 0);
  EXPECT_FALSE(QN_compiling.cop_hints & 0x10);
  AssignIV(base, 1);
  EXPECT_TRUE(QN_compiling.cop_hints & 0x10);
  SV *value = Quon_refcounted_he_fetch(QN_compiling.cop_hints_hash, nullptr, "$[", 2, 0, 0);
  // A key missing from the chain is reported as the placeholder, not as a null pointer.
  ASSERT_NE(value, &QN_sv_placeholder);
  EXPECT_EQ(SvIV(value), 1);
  QN_hintgv = nullptr;
}

}  // namespace
