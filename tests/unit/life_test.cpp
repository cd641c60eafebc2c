// Switches, QUON5OPT, the module search path, start-up symbols and
// collation keys.
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

#include "life/internal.h"
#include "support.h"

namespace {

// A missing value, or one without the public string flag, reads as "<undef>". Otherwise all SvCUR
// bytes are taken, so strings with embedded NULs compare in full.
std::string Text(SV *sv) { return sv && SvPOK(sv) ? std::string(SvPVX(sv), SvCUR(sv)) : std::string("<undef>"); }

std::vector<std::string> IncList(void) {
  std::vector<std::string> out;
  AV *av = GvAV(QN_incgv);
  // AvFILLp is the last index, not the count: with two entries it is 1, hence the <=. An unset
  // array gives an empty list.
  for (SSize_t i = 0; av && i <= AvFILLp(av); ++i) out.push_back(Text(AvARRAY(av)[i]));
  return out;
}

class LifeTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
    QN_incgv = Quon_gv_fetchpv("INC", GVFETCH_ADD, SVt_PVAV);
    (void)GvAVn(QN_incgv);
    QN_rs = newSVpvs("\n");
    // A QUON5OPT in the developer's own environment must not add switches to a test.
    unsetenv("QUON5OPT");
  }
  // The switch code writes interpreter globals that would carry over into the next test, so they
  // go back to their starting values here. The pointers are just cleared, not released. A test
  // that makes the code set another global needs a line here or its own reset.
  void TearDown() override {
    QN_rs = QN_ors_sv = nullptr;
    QN_preambleav = nullptr;
    QN_e_script = nullptr;
    QN_incgv = nullptr;
    QN_minus_a = QN_minus_c = QN_minus_E = QN_minus_F = QN_minus_l = 0;
    QN_minus_n = QN_minus_p = QN_doextract = false;
    QN_doswitches = QN_do_undump = QN_unsafe = QN_taint_warn = QN_tainting = 0;
    QN_dowarn = 0;
    QN_unicode = 0;
    QN_utf8cache = 1;
    QN_splitstr = (char *)" ";
    QN_inplace = nullptr;
    QN_compiling.cop_warnings = WARNBITS_STD;
    unsetenv("QUON5OPT");
    TearDownMainStash();
    InterpTest::TearDown();
  }
  // Runs fn under a catch point; returns what it wrote on standard error.
  static std::string Stderr(const std::function<void()> &fn, int *code = nullptr) {
    // The capture opens before the catch point and is read after it, so the text is still
    // collected when fn leaves by a fatal error instead of returning.
    testing::internal::CaptureStderr();
    const int c = RunCatching(fn);
    if (code) *code = c;
    return testing::internal::GetCapturedStderr();
  }
  // The command-line loop over "quon" followed by args; the strings live as
  // long as the test, since the scan may point into them.
  int Loop(std::vector<std::string> words, SwitchScan *scan, std::string *err = nullptr) {
    // Word 0 is the program name, so the index the loop returns counts from "quon": for {"-w",
    // "--", "-x"}, the word "-x" is index 3.
    words.insert(words.begin(), "quon");
    // Growing a std::list does not move its elements, so pointers from an earlier Loop call stay
    // good after a later one. The words must not be changed once argv points into them.
    std::vector<std::string> &args = kept_.emplace_back(std::move(words));
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // The closing null follows the convention of main's argv; args.size() leaves it out of the
    // count.
    argv.push_back(nullptr);
    // This stays -1 when a fatal error or an exit jumps out of the loop, because the assignment in
    // the lambda is then never reached.
    int result = -1;
    const std::string text = Stderr([&] { result = Quon_switch_loop((int)args.size(), argv.data(), scan); });
    if (err) *err = text;
    return result;
  }
  std::list<std::vector<std::string>> kept_;
  // Looks the separator up by its symbol name, so a test can check that the variable and QN_rs
  // agree.
  static std::string Rs(void) { return Text(GvSV(Quon_gv_fetchpv("/", GVFETCH_ADD, SVt_PV))); }
};

// The argument is the text after the dash, and the return value is where the scan goes on. Digits
// after 0 are octal: "0101n" reads 0101 = 65, which is "A", and leaves "n". "00" gives the empty
// string and "0777" the undefined value. "0x" takes a hex code point, so 0x1F600 becomes its four
// UTF-8 bytes with the UTF-8 flag on. "0xZZ" has no hex digit, so the value is 0 and the scan goes
// on at the "x".
TEST_F(LifeTest, RecordSeparatorSwitches) {
  struct Case {
    const char *arg;
    std::string rs;
    bool utf8;
    const char *rest;
  } cases[] = {
      {"0", std::string("\0", 1), false, ""},
      {"00", "", false, ""},
      {"0777", "<undef>", false, ""},
      {"012", "\n", false, ""},
      {"0101n", "A", false, "n"},
      {"0x1F600", "\xF0\x9F\x98\x80", true, ""},
      {"0xZZ", std::string("\0", 1), true, "xZZ"},
  };
  for (const Case &c : cases) {
    const char *rest = Quon_moreswitches(c.arg);
    EXPECT_EQ(Rs(), c.rs) << c.arg;
    EXPECT_EQ(Text(QN_rs), c.rs) << c.arg;
    EXPECT_EQ(SvUTF8(QN_rs) != 0, c.utf8) << c.arg;
    EXPECT_STREQ(rest, c.rest) << c.arg;
  }
}

// Without digits, -l copies the current input separator, and an empty one becomes two newlines.
// With digits it takes an octal character code: "l101" is 65, so "A", and "l0" is a single NUL
// byte.
TEST_F(LifeTest, LineEndingSwitch) {
  struct Case {
    const char *rs;  // NULL: paragraph mode
    const char *arg;
    std::string ors;
  } cases[] = {
      {"\n", "l", "\n"}, {"", "l", "\n\n"}, {"\n", "l0", std::string("\0", 1)}, {"\n", "l101", "A"}, {"x", "l", "x"},
  };
  for (const Case &c : cases) {
    sv_setpvs(QN_rs, "");
    Quon_sv_setpv(QN_rs, c.rs);
    Quon_moreswitches(c.arg);
    EXPECT_EQ(QN_minus_l, 1);
    EXPECT_EQ(Text(QN_ors_sv), c.ors) << c.arg;
  }
}

// Lower-case -m adds "()" after the name, which asks for no imports, and a "-" before the name
// turns "use" into "no". Text after "=" becomes a split on commas. Its quoting delimiter is a NUL
// byte, so the expected string needs its explicit length of 28.
TEST_F(LifeTest, ModuleSwitchesBuildThePreamble) {
  struct Case {
    const char *arg;
    std::string line;
  } cases[] = {
      {"Mstrict=a,b", std::string("use strict split(/,/,q\0a,b\0)", 28)},
      {"mFoo", "use Foo ()"},
      {"mFoo::Bar", "use Foo::Bar ()"},
      {"m-Foo", " no Foo ()"},
      {"MFoo qw(x)", "use Foo qw(x)"},
  };
  for (const Case &c : cases) {
    // A null return means the module switch took the whole rest of the word, so no further
    // switches are bundled after it.
    EXPECT_EQ(Quon_moreswitches(c.arg), nullptr);
    ASSERT_NE(QN_preambleav, nullptr);
    // The preamble grows by one entry per switch and is not emptied between cases, so the newest
    // entry is the one to compare.
    EXPECT_EQ(Text(AvARRAY(QN_preambleav)[AvFILLp(QN_preambleav)]), c.line) << c.arg;
  }
}

// A long switch such as "--foo" is reported whole. In "-wq" the w is accepted first, so the
// message names just the q.
TEST_F(LifeTest, SwitchErrors) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-MFoo:Bar"}, "Invalid module name Foo: with -M option: contains single ':'"},
      {{"-M"}, "Missing argument to -M"},
      {{"-m="}, "Module name required with -m option"},
      {{"-mFoo,x"}, "Can't use ',' after -mname"},
      {{"-e"}, "No code specified for -e"},
      {{"-I"}, "No directory specified for -I"},
      {{"--foo"}, "Unrecognized switch: --foo  (-h will show valid options)"},
      {{"-wq"}, "Unrecognized switch: -q  (-h will show valid options)"},
  };
  for (const Case &c : cases) {
    // The loop writes its findings into the scan record, so each case starts from a zeroed one.
    SwitchScan scan = {};
    std::string err;
    Loop(c.args, &scan, &err);
    // rfind at position 0 tests for a prefix, so whatever follows the message, such as a location,
    // does not matter.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
  }
  std::string err;
  Stderr([] { Quon_moreswitches("e"); });
  // -T and -S are accepted by the command-line loop, as the next test shows, but handed straight
  // to Quon_moreswitches, the path of a #! line, they are errors.
  err = Stderr([] { Quon_moreswitches("T"); });
  EXPECT_EQ(err.rfind("\"-T\" is on the #! line, it must also be used on the command line", 0), 0u) << err;
  err = Stderr([] { Quon_moreswitches("S"); });
  EXPECT_EQ(err.rfind("Can't emulate -S on #! line", 0), 0u) << err;
}

TEST_F(LifeTest, CommandLineLoop) {
  SwitchScan scan = {};
  // The words are quon, -le, "print 1", -e, x and arg, so the first one that is not a switch or
  // its argument has index 5. Each -e takes the next word even when it ends a bundle, and its text
  // gets a newline.
  EXPECT_EQ(Loop({"-le", "print 1", "-e", "x", "arg"}, &scan), 5);
  EXPECT_EQ(Text(QN_e_script), "print 1\nx\n");
  EXPECT_EQ(QN_minus_l, 1);
  EXPECT_EQ(Text(QN_ors_sv), "\n");

  scan = {};
  // "--" is consumed and ends the switches, so the result points at "-x", which is left unread.
  EXPECT_EQ(Loop({"-w", "--", "-x"}, &scan), 3);
  EXPECT_EQ(QN_dowarn, G_WARN_ON);
  scan = {};
  // The first plain word ends the scan. The "-n" after it belongs to the program, which is why
  // QN_minus_n must stay off.
  EXPECT_EQ(Loop({"-Xw", "prog", "-n"}, &scan), 2);
  EXPECT_EQ(QN_dowarn, G_WARN_ALL_OFF) << "-w after -X changes nothing";
  EXPECT_EQ(QN_compiling.cop_warnings, WARNBITS_NONE);
  EXPECT_FALSE(QN_minus_n);
  scan = {};
  EXPECT_EQ(Loop({"-", "x"}, &scan), 1) << "a lone - is the program";
  scan = {};
  // S is read first and the scan goes on in the same word; x then takes all that is left, "dir",
  // as its directory.
  EXPECT_EQ(Loop({"-Sxdir", "p"}, &scan), 2);
  EXPECT_TRUE(scan.dosearch);
  EXPECT_TRUE(QN_doextract);
  EXPECT_STREQ(scan.cddir, "dir");
  scan = {};
  EXPECT_EQ(Loop({"-V:osname"}, &scan), 2);
  // The whole program is in the preamble, so an empty script file stands in for a program name.
  EXPECT_STREQ(scan.scriptname, "/dev/null");
  // The variable name sits between NUL bytes as quoting delimiters; the explicit length of 43
  // keeps them in the comparison.
  EXPECT_EQ(Text(AvARRAY(QN_preambleav)[0]), std::string("use Config; Config::config_vars(qw\0osname\0)", 43));
  scan = {};
  // In "-tT" the later T wins: checks stay on, but the warn-only mode that t chose is switched off
  // again.
  Loop({"-tT", "-i.bak", "-F:", "-anpcsuU", "-C7"}, &scan);
  EXPECT_EQ(QN_tainting, 1);
  EXPECT_EQ(QN_taint_warn, 0);
  EXPECT_STREQ(QN_inplace, ".bak");
  EXPECT_STREQ(QN_splitstr, ":");
  EXPECT_TRUE(QN_minus_a && QN_minus_n && QN_minus_p && QN_minus_c && QN_doswitches && QN_do_undump && QN_unsafe);
  // The number after -C is stored as it is given, 7 here.
  EXPECT_EQ(QN_unicode, 7u);
}

TEST_F(LifeTest, HelpPrintsTheUsageAndExits) {
  testing::internal::CaptureStdout();
  SwitchScan scan = {};
  Loop({"-h"}, &scan);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\nUsage: ", 0), 0u);
  size_t items = 0;
  // An item is a line that starts with two spaces. The search resumes one character further on,
  // and the blank line checked below counts as one of the 29.
  for (size_t at = out.find("\n  "); at != std::string::npos; at = out.find("\n  ", at + 1)) ++items;
  EXPECT_EQ(items, 29u);
  EXPECT_EQ(out.substr(out.size() - 4), "\n  \n");
  EXPECT_EQ(QN_statusvalue, 0);
}

// Several words may be set at once, with blanks in front. The globals are cleared between the
// settings so that each check proves what the latest value did.
TEST_F(LifeTest, Quon5opt) {
  setenv("QUON5OPT", "  -w -Mstrict", 1);
  Quon_switches_from_env();
  EXPECT_EQ(QN_dowarn, G_WARN_ON);
  EXPECT_EQ(Text(AvARRAY(QN_preambleav)[0]), "use strict");
  QN_dowarn = 0;
  // The lone "-" in the middle is passed over without an error, and the "-t" behind it still takes
  // effect: checks on, in warn-only mode.
  setenv("QUON5OPT", "-wl - -t", 1);
  Quon_switches_from_env();
  EXPECT_EQ(QN_dowarn, G_WARN_ON);
  EXPECT_EQ(QN_minus_l, 0) << "only the first switch of a word";
  EXPECT_EQ(QN_tainting, 1);
  EXPECT_EQ(QN_taint_warn, 1);
  QN_tainting = QN_taint_warn = 0;
  // -T ends the reading of the variable, so the -x after it must raise no error. After -w, further
  // down, the same -x is refused as illegal.
  setenv("QUON5OPT", "-T -x", 1);
  Quon_switches_from_env();
  EXPECT_EQ(QN_tainting, 1);
  EXPECT_EQ(QN_taint_warn, 0);
  setenv("QUON5OPT", "-w -x", 1);
  const std::string err = Stderr([] { Quon_switches_from_env(); });
  EXPECT_EQ(err.rfind("Illegal switch in QUON5OPT: -x", 0), 0u) << err;
}

TEST_F(LifeTest, DebuggerSwitchSetsItsEnvironment) {
  // Both variables are cleared first, so a value found later must have come from the switch.
  unsetenv("QUON5DB");
  unsetenv("QUON5DB_THREADED");
  QN_debstash = GvHV(Quon_gv_fetchpv("DB::", GVFETCH_ADDMULTI, SVt_PVHV));
  // Quon_my_setenv belongs to the environment code; without it the switch
  // stops at its first write.
  const std::string err = Stderr([] { Quon_moreswitches("dt:Foo=1,2"); });
  if (err.find("not implemented") != std::string::npos) GTEST_SKIP() << err;
  EXPECT_STREQ(getenv("QUON5DB_THREADED"), "1");
  EXPECT_STREQ(getenv("QUON5DB"), "use Devel::Foo split(/,/,q{1,2});");
  EXPECT_EQ(QN_quondb, 0x73fu);
  EXPECT_NE(QN_DBsingle, nullptr);
  EXPECT_EQ(SvIV(QN_DBsingle), 0);
  EXPECT_NE(QN_dbargs, nullptr);
  // The argument array must not be a counting one: it borrows its elements and holds no references
  // of its own.
  EXPECT_FALSE(AvREAL(QN_dbargs));
  QN_quondb = 0;
  QN_debstash = nullptr;
}

// A scratch directory with the given subdirectories.
struct ScratchDir {
  std::string path;
  explicit ScratchDir(std::initializer_list<const char *> subdirs) {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quon-inc-XXXXXX";
    path = mkdtemp(tmpl);
    // mkdir makes one level at a time, so a parent must be listed before its child: "5.12.3"
    // before "5.12.3/x86_64-linux".
    for (const char *sub : subdirs) mkdir((path + "/" + sub).c_str(), 0700);
  }
  ~ScratchDir() {
    // rmdir removes just empty directories, so the child comes before its parent. Names this
    // instance never made fail without harm. A new subdirectory used by a test must be added here,
    // or the scratch directory stays behind.
    for (const char *sub : {"5.12.3/x86_64-linux", "5.12.3", "5.6.1", "x86_64-linux"}) rmdir((path + "/" + sub).c_str());
    rmdir(path.c_str());
  }
};

TEST_F(LifeTest, IncpushAddsExistingSubdirectoriesFirst) {
  ScratchDir d({"5.12.3", "5.12.3/x86_64-linux", "5.6.1", "x86_64-linux"});
  ScratchDir bare({});
  // This directory has none of the subdirectories, so nothing but the directory itself is added.
  Quon_incpush(bare.path.c_str(), 0, 2 | 4 | 8);
  Quon_incpush(d.path.c_str(), 0, 2 | 4 | 8);
  const std::string p = d.path;
  // From the most specific to the least: version with architecture, version, older version,
  // architecture alone, then the base directory.
  EXPECT_EQ(IncList(), (std::vector<std::string>{bare.path, p + "/5.12.3/x86_64-linux", p + "/5.12.3", p + "/5.6.1",
                                                  p + "/x86_64-linux", p}));
  // Unshifting puts a group in front of the list but keeps the order inside it. Bit 8 adds the
  // architecture directory followed by the base. The next call's bit 2 finds 5.6.1 and, without
  // the base directory, puts that single entry in front.
  Quon_incpush(d.path.c_str(), 0, INCPUSH_UNSHIFT | 8);
  Quon_incpush(d.path.c_str(), 0, INCPUSH_UNSHIFT | INCPUSH_NOT_BASEDIR | 2);
  EXPECT_EQ(IncList().at(0), p + "/5.6.1");
  EXPECT_EQ(IncList().at(1), p + "/x86_64-linux");
  EXPECT_EQ(IncList().at(2), p);
  EXPECT_EQ(IncList().at(3), bare.path);
}

// Empty pieces between or after separators are dropped, so "a::b:" gives two entries.
TEST_F(LifeTest, IncpushSeparatorsAndRelocation) {
  Quon_incpush_use_sep("a::b:", 0, 0);
  EXPECT_EQ(IncList(), (std::vector<std::string>{"a", "b"}));
  Quon_av_clear(GvAV(QN_incgv));
  // The variable named by control-X (octal 030) holds the path of the running program, and a
  // leading "..." is replaced by its directory. ".../lib" therefore becomes /opt/q/bin/lib. The
  // three ".." of the next path strip bin, q and opt in turn, which leaves /lib. Without the
  // relocate flag the dots stay as plain text.
  Quon_sv_setpv(GvSVn(Quon_gv_fetchpv("\030", GVFETCH_ADD, SVt_PV)), "/opt/q/bin/quon");
  Quon_incpush(".../lib", 0, INCPUSH_CAN_RELOCATE);
  Quon_incpush(".../../../../lib", 0, INCPUSH_CAN_RELOCATE);
  Quon_incpush(".../lib", 0, 0);
  EXPECT_EQ(IncList(), (std::vector<std::string>{"/opt/q/bin/lib", "/lib", ".../lib"}));
}

TEST_F(LifeTest, DefaultSearchPath) {
  // Library paths from the developer's environment would come in ahead of the entries checked
  // here.
  unsetenv("QUON5LIB");
  unsetenv("QUONLIB");
  Quon_init_quonlib();
  std::vector<std::string> inc = IncList();
  ASSERT_FALSE(inc.empty());
  EXPECT_EQ(inc.front(), QUON_BUILD_LIB) << "the build tree's library comes first";
  EXPECT_EQ(inc.back(), ".");
  EXPECT_EQ(inc[inc.size() - 2], QUON_INSTALL_LIB "/site_quon");
  EXPECT_EQ(inc[1], QUON_INSTALL_LIB "/site_quon/5.12.3/x86_64-linux");

  Quon_av_clear(GvAV(QN_incgv));
  setenv("QUON5LIB", "/nonexistent-a::/nonexistent-b", 1);
  Quon_init_quonlib();
  inc = IncList();
  // The base directories are listed even though they do not exist, and they come before the build
  // tree's library.
  EXPECT_EQ(inc.at(0), "/nonexistent-a");
  EXPECT_EQ(inc.at(1), "/nonexistent-b");

  Quon_av_clear(GvAV(QN_incgv));
  // QUON5LIB is still set from the step above, so its absence from the list shows that taint
  // checks ignore it.
  QN_tainting = 1;
  Quon_init_quonlib();
  inc = IncList();
  EXPECT_EQ(inc.front(), QUON_BUILD_LIB);
  EXPECT_EQ(inc.back(), QUON_INSTALL_LIB "/site_quon") << "no \".\" and no QUON5LIB under taint checks";
  unsetenv("QUON5LIB");
}

// The program name in word 0 is skipped. "-x=1" stores the text after "=", and a bare switch
// stores 1. Only the first dash is removed, so "-a-b" sets the variable "a-b". "--" is dropped and
// ends the switches, so "-z" stays an ordinary argument.
TEST_F(LifeTest, SwitchVariablesAndArgv) {
  QN_doswitches = 1;
  std::vector<std::string> args = {"prog", "-x=1", "-y", "-a-b", "--", "-z", "w"};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  Quon_init_argv_symbols((int)argv.size(), argv.data());
  EXPECT_EQ(Text(GvSV(Quon_gv_fetchpv("main::x", 0, SVt_PV))), "1");
  EXPECT_EQ(SvIV(GvSV(Quon_gv_fetchpv("main::y", 0, SVt_PV))), 1);
  EXPECT_EQ(SvIV(GvSV(Quon_gv_fetchpv("main::a-b", 0, SVt_PV))), 1);
  AV *av = GvAV(QN_argvgv);
  // This is the last index, so two words are left.
  ASSERT_EQ(AvFILLp(av), 1);
  EXPECT_EQ(Text(AvARRAY(av)[0]), "-z");
  EXPECT_EQ(Text(AvARRAY(av)[1]), "w");
  QN_argvgv = nullptr;
}

TEST_F(LifeTest, SetIdChecks) {
  // Differing real and effective user ids are what marks a setuid run.
  QN_uid = 1;
  QN_euid = 2;
  std::string err = Stderr([] { Quon_forbid_setid('e', false); });
  EXPECT_EQ(err.rfind("No -e allowed while running setuid", 0), 0u) << err;
  // The user ids match again, so the differing group id decides the message. Switch 0 stands for a
  // program read from standard input.
  QN_euid = 1;
  QN_egid = 3;
  err = Stderr([] { Quon_forbid_setid(0, false); });
  EXPECT_EQ(err.rfind("No program input from stdin allowed while running setgid", 0), 0u) << err;
  // With both pairs equal, the second argument alone causes the refusal.
  QN_egid = QN_gid;
  err = Stderr([] { Quon_forbid_setid('I', true); });
  EXPECT_EQ(err.rfind("No -I allowed with (suid) fdscript", 0), 0u) << err;
  QN_uid = QN_euid = 0;
}

// Each call appends text up to and including the next newline to the buffer and takes it out of
// QN_e_script. The last line, "bc", has no newline and is handed over as it is, which leaves the
// source empty.
TEST_F(LifeTest, ExecuteTextFeedsOneLineAtATime) {
  QN_e_script = newSVpvs("a\nbc");
  SV *buf = newSVpvs("");
  EXPECT_EQ(Quon_read_e_script(0, buf, 0), 1);
  EXPECT_EQ(Text(buf), "a\n");
  EXPECT_EQ(Quon_read_e_script(0, buf, 0), 1);
  EXPECT_EQ(Text(buf), "a\nbc");
  EXPECT_EQ(SvCUR(QN_e_script), 0u);
}

TEST_F(LifeTest, CollationKeys) {
  STRLEN len = 0;
  // strxfrm stops at a NUL, so the text is transformed in pieces and the results are joined: the
  // key for "a\0b" is the key of "a" followed by the key of "b".
  char *key = Quon_mem_collxfrm("a\0b", 3, &len);
  ASSERT_NE(key, nullptr);
  char a[16], b[16];
  const size_t la = strxfrm(a, "a", sizeof a);
  const size_t lb = strxfrm(b, "b", sizeof b);
  EXPECT_EQ(len, la + lb);
  // The first four bytes hold the collation index, which len does not count; the transformed text
  // starts after them.
  EXPECT_EQ(std::string(key + 4, len), std::string(a, la) + std::string(b, lb));
  EXPECT_EQ(key[4 + len], '\0');
  U32 ix;
  memcpy(&ix, key, 4);
  Safefree(key);
  Quon_new_collate("POSIX");
  key = Quon_mem_collxfrm("x", 1, &len);
  U32 ix2;
  memcpy(&ix2, key, 4);
  // Changing the collation changes the index, so a key made under the earlier one can be told
  // apart as stale.
  EXPECT_NE(ix, ix2);
  Safefree(key);
  Quon_new_collate(nullptr);
}

}  // namespace

namespace {

TEST_F(LifeTest, LocaleFailureWarnsAndFallsBack) {
  const char *saved_lang = getenv("LANG");
  // The values are copied because a pointer from getenv may no longer hold once the environment is
  // changed.
  const std::string lang = saved_lang ? saved_lang : "";
  const char *saved_all = getenv("LC_ALL");
  const std::string all = saved_all ? saved_all : "";
  // LC_ALL takes precedence over LANG, so it must be gone for the bad LANG to be used.
  unsetenv("LC_ALL");
  setenv("LANG", "xx_YY.NoSuchCharset", 1);
  unsetenv("QUON_BADLANG");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Quon_init_i18nl10n(1), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("quon: warning: Setting locale failed.\n"
                      "quon: warning: Please check that your locale settings:\n"
                      "\tLC_ALL = (unset),\n",
                      0),
            0u)
      << err;
  // The start and the end of the message are checked apart, since the lines between them depend on
  // which other locale variables are set.
  EXPECT_NE(err.find("\tLANG = \"xx_YY.NoSuchCharset\"\n    are supported and installed on your system.\n"
                     "quon: warning: Falling back to the standard locale (\"C\").\n"),
            std::string::npos)
      << err;

  // A value of "0" silences the warning, but the fallback and its result of 0 stay the same.
  setenv("QUON_BADLANG", "0", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Quon_init_i18nl10n(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("QUON_BADLANG");

  // LC_ALL was removed above, so it needs putting back only when it was set before.
  if (saved_lang) setenv("LANG", lang.c_str(), 1); else unsetenv("LANG");
  if (saved_all) setenv("LC_ALL", all.c_str(), 1);
  // The locale belongs to the whole process and would affect later tests.
  setlocale(LC_ALL, "C");
  QN_unicode = 0;
}

TEST_F(LifeTest, NumericLocaleNames) {
  Quon_new_numeric("C");
  EXPECT_EQ(QN_numeric_standard, 1);
  EXPECT_EQ(QN_numeric_radix_sv, nullptr);
  // A composite name is cut to the text after "=", newline included.
  Quon_new_numeric("LC_NUMERIC=C.UTF-8\n");
  EXPECT_STREQ(QN_numeric_name, "C.UTF-8\n");
  EXPECT_EQ(QN_numeric_standard, 0);
  // This name has an "=" but no newline to end it, and it is refused with a fatal error instead of
  // being cut.
  const std::string err = Stderr([] { Quon_new_numeric("LC_NUMERIC=C"); });
  EXPECT_EQ(err.rfind("Can't fix broken locale name \"LC_NUMERIC=C\"", 0), 0u) << err;
  // A null name drops the stored one and turns on both the standard and the local flag.
  Quon_new_numeric(nullptr);
  EXPECT_EQ(QN_numeric_name, nullptr);
  EXPECT_EQ(QN_numeric_standard, 1);
  EXPECT_EQ(QN_numeric_local, 1);
}

}  // namespace
