// Glob handles: the open forms, closing, ARGV iteration and in-place
// editing, end of file, printing values, and the print, readline, eof,
// fileno and select run functions driven through hand-made ops.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sv_testutil.h"

namespace {

// Gives every test an interpreter with a main stash, a private temporary directory, a zeroed op as
// the current one and an open scope. Tests drive the I/O functions directly through Open, Write
// and Line, or run an operator with StartStack, then PUSHMARK where the op takes a mark, then Push
// and Run.
class DoioTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The cop is cleared before the stash setup receives it, and its warning bits are set
    // afterwards. WarningsOn later changes the same cop in place, so the new bits take effect at
    // once.
    memset(&cop_, 0, sizeof cop_);
    SetUpMainStash(&cop_);
    cop_.cop_warnings = WARNBITS_STD;
    QN_dowarn = 0;
    QN_quonio_debug_fd = -1;
    QN_rs = Quon_newSVpvn("\n", 1);
    // mkdtemp replaces the X characters in the buffer itself, so the template must be a writable
    // array and not a literal.
    char tmpl[] = "/tmp/doio_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    memset(&op_, 0, sizeof op_);
    QN_op = &op_;
    // This scope is closed by the LEAVE in TearDown, so whatever a test puts on the save stack is
    // undone before the interpreter goes.
    ENTER;
  }
  // The scope and the mortals are released while the interpreter is still whole, then the handle
  // layer is shut down, and the base fixture takes the interpreter down last.
  void TearDown() override {
    LEAVE;
    FREETMPS;
    QuonIO_cleanup();
    QuonIO_teardown();
    // SetUp created the record separator, so its count is dropped here. The output record
    // separator is merely cleared, because the tests lend it a mortal that FREETMPS has already
    // released.
    SvREFCNT_dec(QN_rs);
    QN_rs = nullptr;
    QN_ors_sv = nullptr;
    QN_ofsgv = nullptr;
    QN_defoutgv = nullptr;
    QN_argvgv = nullptr;
    QN_argvoutgv = nullptr;
    QN_argvout_stack = nullptr;
    QN_last_in_gv = nullptr;
    QN_inplace = nullptr;
    // The limit returns to 2, so a test that raised it and stopped early cannot turn a later
    // test's descriptors into system ones.
    QN_maxsysfd = 2;
    QN_quonio_debug_fd = 0;
    QN_op = nullptr;
    QN_dowarn = 0;
    TearDownMainStash();
    ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0);
    InterpTest::TearDown();
  }

  // The file's path, after an optional mode prefix.
  std::string Path(const std::string &name, const char *prefix = "") const {
    std::string path(prefix);
    path += dir_;
    path += '/';
    path += name;
    return path;
  }

  void WriteFile(const std::string &name, const std::string &data, mode_t mode = 0644) {
    // The stream is a temporary that is closed at the end of this statement, so the data is on
    // disk before the mode changes. chmod sets the exact mode, which the umask would otherwise
    // narrow.
    std::ofstream(Path(name), std::ios::binary) << data;
    chmod(Path(name).c_str(), mode);
  }

  // A file that is absent gives the same empty string as a file without data.
  std::string ReadFile(const std::string &name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A name that already exists yields the same glob again, so a loop that asks for "FH" in each
  // round keeps reopening one handle.
  static GV *Glob(const char *name) { return Quon_gv_fetchpv(name, GVFETCH_ADD, SVt_PVIO); }

  // open(gv, spec, args...) as the operator calls it.
  static bool Open(GV *gv, const std::string &spec, const std::vector<std::string> &args = {}) {
    std::vector<SV *> svs;
    // The mortals stay alive until TearDown frees them, well after the open has used them.
    for (const auto &a : args) svs.push_back(sv_2mortal(Quon_newSVpvn(a.data(), a.size())));
    // Without arguments a null list is passed instead of an empty one, which selects the form
    // where mode and name share one string.
    return Quon_do_openn(gv, spec.data(), (I32)spec.size(), 0, 0, 0, nullptr, svs.empty() ? nullptr : svs.data(),
                         (I32)svs.size());
  }

  static void Write(GV *gv, const std::string &text) {
    ASSERT_TRUE(Quon_do_print(sv_2mortal(Quon_newSVpvn(text.data(), text.size())), IoOFP(GvIOp(gv))));
  }

  static std::string Line(GV *gv) {
    SV *sv = sv_2mortal(Quon_newSV(0));
    // A null return from sv_gets means nothing was read. The marker keeps that apart from a line
    // of text.
    return Quon_sv_gets(sv, IoIFP(GvIOp(gv)), 0) ? PvOf(sv) : "<eof>";
  }

  // Runs a run function under the hand-made op; returns the values it left
  // above the stack position it started from.
  std::vector<SV *> Run(OP *(*pp)(void)) {
    // The position is kept as an offset, because the stack may be moved when the operator extends
    // it and a saved pointer would then be stale.
    const SSize_t before = base_;
    pp();
    // The results lie from one above the start position up to and including the stack pointer.
    // Only the pointers are collected, so the caller must read the values before the mortals are
    // freed. Resetting the stack pointer afterwards lets the next run start from the same place.
    std::vector<SV *> out(QN_stack_base + before + 1, QN_stack_sp + 1);
    QN_stack_sp = QN_stack_base + before;
    return out;
  }

  // Must be called before the mark and the operands are pushed, since Run takes everything above
  // this position as result.
  void StartStack(void) { base_ = QN_stack_sp - QN_stack_base; }

  void Push(SV *sv) {
    // XPUSHs works on a local named sp and may move the stack while growing it, so the updated
    // pointer has to be stored back.
    SV **sp = QN_stack_sp;
    XPUSHs(sv);
    QN_stack_sp = sp;
  }

  // SetUp leaves just the default warnings on. Tests that expect an optional warning call this
  // first.
  void WarningsOn(void) { cop_.cop_warnings = WARNBITS_ALL; }

  COP cop_;
  OP op_;
  SSize_t base_ = 0;
  std::string dir_;
};

struct OpenCase {
  std::string spec;
  std::vector<std::string> args;
  // The type character expected in the handle after opening, such as '<' for reading or 'a' for
  // appending.
  char type;
  std::string first_line;  // read back, or "" for a handle opened to write
};

TEST_F(DoioTest, OpenFormsSetTypeAndStream) {
  WriteFile("data.txt", "hello\n");
  // The spaces are part of this file's name. The row that passes the name as a separate argument
  // must keep them, while the first row, with mode and name in one string, must have the spaces
  // around its name stripped.
  WriteFile(" blank ", "blank\n");
  const std::string data = Path("data.txt");
  const std::vector<OpenCase> cases = {
      {"  <  " + data + "  ", {}, '<', "hello\n"},
      {data, {}, '<', "hello\n"},
      {"<", {Path(" blank ")}, '<', "blank\n"},
      {"+<" + data, {}, '+', "hello\n"},
      {"<:raw", {data}, '<', "hello\n"},
      {"<:crlf", {data}, '<', "hello\n"},
      {Path("out", ">"), {}, '>', ""},
      {">", {Path("out3")}, '>', ""},
      {Path("log", ">>"), {}, 'a', ""},
      {Path("log2", "+>>"), {}, 'a', ""},
  };
  for (const auto &c : cases) {
    GV *gv = Glob("FH");
    ASSERT_TRUE(Open(gv, c.spec, c.args)) << c.spec;
    IO *io = GvIOp(gv);
    EXPECT_EQ(IoTYPE(io), c.type) << c.spec;
    if (!c.first_line.empty()) {
      EXPECT_EQ(Line(gv), c.first_line) << c.spec;
    }
    // A handle opened with "+<" has type '+', so it counts as writing here and is also read back.
    // For these plain files one stream serves both directions, hence the equality check.
    const bool writes = c.type != '<';
    EXPECT_EQ(IoOFP(io) != nullptr, writes) << c.spec;
    if (writes) {
      EXPECT_EQ(IoOFP(io), IoIFP(io)) << c.spec;
    }
    EXPECT_TRUE(Quon_do_close(gv, true)) << c.spec;
    // A closed handle keeps its IO object. The blank type and the null stream are what mark it as
    // closed.
    EXPECT_EQ(IoTYPE(io), ' ');
    EXPECT_EQ(IoIFP(io), nullptr);
  }
}

// Appending to "a" gives "a" and "b". Reopening the same name with ">" empties the file first, so
// "c" stands alone.
TEST_F(DoioTest, WritingModesTruncateOrAppend) {
  WriteFile("log", "a\n");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("log", ">>")));
  Write(gv, "b\n");
  ASSERT_TRUE(Quon_do_close(gv, true));
  EXPECT_EQ(ReadFile("log"), "a\nb\n");
  ASSERT_TRUE(Open(gv, ">", {Path("log")}));
  Write(gv, "c\n");
  ASSERT_TRUE(Quon_do_close(gv, true));
  EXPECT_EQ(ReadFile("log"), "c\n");
}

TEST_F(DoioTest, RawLayerLeavesOnlyTheUnixLayer) {
  WriteFile("data.txt", "x");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, "<:raw", {Path("data.txt")}));
  AV *layers = (AV *)sv_2mortal((SV *)QuonIO_get_layers(IoIFP(GvIOp(gv))));
  // AvFILLp is the highest index, so 2 means three entries. They describe a single layer, with its
  // name in the first one.
  ASSERT_EQ(AvFILLp(layers), 2);
  EXPECT_EQ(PvOf(AvARRAY(layers)[0]), "unix");
}

TEST_F(DoioTest, StandardStreamsAreDetachedNotClosed) {
  struct {
    const char *spec;
    QuonIO *(*stream)(void);
  } cases[] = {{"-", Quon_QuonIO_stdin}, {"<-", Quon_QuonIO_stdin}, {">-", Quon_QuonIO_stdout}};
  for (const auto &c : cases) {
    GV *gv = Glob("FH");
    ASSERT_TRUE(Open(gv, c.spec)) << c.spec;
    EXPECT_EQ(IoTYPE(GvIOp(gv)), '-') << c.spec;
    EXPECT_EQ(IoIFP(GvIOp(gv)), c.stream()) << c.spec;
    EXPECT_TRUE(Quon_do_close(gv, true));
    // The stream table slot must still hold a layer after the close. The glob merely lets go of
    // the stream, so later cases and the rest of the process can go on using it.
    EXPECT_NE(*c.stream(), nullptr) << "the standard stream stays open";
    EXPECT_NE(fcntl(0, F_GETFD), -1);
  }
}

TEST_F(DoioTest, FailuresLeaveTheHandleClosed) {
  GV *gv = Glob("FH");
  EXPECT_FALSE(Open(gv, Path("missing")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(IoTYPE(GvIOp(gv)), ' ');
  EXPECT_EQ(IoIFP(GvIOp(gv)), nullptr);
  // errno is cleared so that ENOENT from the failed open above cannot pass for the result of this
  // one. Duplicating a handle that was never opened is reported as EINVAL.
  errno = 0;
  EXPECT_FALSE(Open(gv, "<&NOSUCH"));
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(DoioTest, OpenWarnings) {
  WarningsOn();
  GV *gv = Glob("FH");
  std::string err = StderrOf([&] { EXPECT_FALSE(Open(gv, Path("no\nsuch", "<"))); });
  EXPECT_TRUE(StartsWith(err, "Unsuccessful open on filename containing newline")) << err;
  errno = 0;
  // Once the blanks after the bar are skipped no command is left, so the open is refused before
  // anything is started, with EPIPE in errno.
  err = StderrOf([&] { EXPECT_FALSE(Open(gv, "|  ")); });
  EXPECT_TRUE(StartsWith(err, "Missing command in piped open")) << err;
  EXPECT_EQ(errno, EPIPE);
}

// The rows with two arguments use modes that accept one at most. The last row asks for the raw
// form, which takes its file name from the spec and cannot have an argument list, so it panics.
TEST_F(DoioTest, BadModesDie) {
  struct {
    std::string spec;
    int nargs;
    bool raw;
    const char *message;
  } cases[] = {
      {"+|", 1, false, "Unknown open() mode '+|'"},
      {">!", 1, false, "Unknown open() mode '>!'"},
      {"|x", 1, false, "Unknown open() mode '|x'"},
      {"<&", 2, false, "More than one argument to '<&' open"},
      {">-", 2, false, "More than one argument to '>-' open"},
      {"<-", 2, false, "More than one argument to '<-' open"},
      {"name", 1, true, "panic: sysopen with multiple args"},
  };
  for (const auto &c : cases) {
    GV *gv = Glob("FH");
    std::vector<SV *> svs;
    for (int i = 0; i < c.nargs; ++i) svs.push_back(sv_2mortal(Quon_newSVpvn("x", 1)));
    const std::string err = DiesWith([&] {
      Quon_do_openn(gv, c.spec.data(), (I32)c.spec.size(), c.raw, O_RDONLY, 0, nullptr, svs.data(), (I32)svs.size());
    });
    EXPECT_TRUE(StartsWith(err, c.message)) << err;
  }
}

TEST_F(DoioTest, UnknownLayerOnlyFails) {
  WarningsOn();
  // A layer that cannot be found makes the open return false with a warning naming it. It does not
  // die, unlike an unknown mode.
  const std::string err = StderrOf([&] { EXPECT_FALSE(Open(Glob("FH"), ">:nosuch", {Path("out")})); });
  EXPECT_NE(err.find("nosuch"), std::string::npos) << err;
}

TEST_F(DoioTest, SysopenUsesTheFlags) {
  GV *gv = Glob("FH");
  const std::string name = Path("made");
  // The 1 selects the raw form, where the flags and the permission decide how the file is opened
  // and the name is taken as it stands. The handle type '>' is derived from O_WRONLY.
  ASSERT_TRUE(Quon_do_openn(gv, name.data(), (I32)name.size(), 1, O_WRONLY | O_CREAT | O_EXCL, 0600, nullptr,
                            nullptr, 0));
  EXPECT_EQ(IoTYPE(GvIOp(gv)), '>');
  Write(gv, "z");
  ASSERT_TRUE(Quon_do_close(gv, true));
  EXPECT_EQ(ReadFile("made"), "z");
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and put straight back. With a mask of
  // 022 the expected mode is 0600 & ~022, which is still 0600.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);
  // O_EXCL demands a new file. The first open made it, so the same call now has to fail.
  EXPECT_FALSE(Quon_do_openn(gv, name.data(), (I32)name.size(), 1, O_WRONLY | O_CREAT | O_EXCL, 0600, nullptr,
                             nullptr, 0));
  EXPECT_EQ(errno, EEXIST);
}

// The form with "&=" reuses the descriptor number, while the plain "&" form gets a new one from
// the system. The named form looks up the glob and duplicates its descriptor in the same way.
TEST_F(DoioTest, DupSharesOrDuplicatesTheDescriptor) {
  WriteFile("data.txt", "one\ntwo\n");
  GV *src = Glob("SRC");
  ASSERT_TRUE(Open(src, Path("data.txt", "<")));
  const int fd = Quon_QuonIO_fileno(IoIFP(GvIOp(src)));
  GV *shared = Glob("SHARED");
  ASSERT_TRUE(Open(shared, "<&=" + std::to_string(fd)));
  EXPECT_EQ(Quon_QuonIO_fileno(IoIFP(GvIOp(shared))), fd);
  ASSERT_TRUE(Quon_do_close(shared, true));
  // Two handles sit on one descriptor, so closing the first may only give up its share. Closing
  // the descriptor outright would break SRC, which is duplicated from again below.
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the other handle still holds it";
  GV *copy = Glob("COPY");
  ASSERT_TRUE(Open(copy, "<&" + std::to_string(fd)));
  EXPECT_NE(Quon_QuonIO_fileno(IoIFP(GvIOp(copy))), fd);
  GV *byname = Glob("BYNAME");
  ASSERT_TRUE(Open(byname, "<&SRC"));
  EXPECT_EQ(IoTYPE(GvIOp(byname)), '<');
  EXPECT_NE(Quon_QuonIO_fileno(IoIFP(GvIOp(byname))), fd);
  EXPECT_EQ(Line(byname), "one\n");
}

TEST_F(DoioTest, DupOfStandardOutputIsWriteOnly) {
  GV *out = Glob("STDOUT");
  // The glob is wired to the standard output stream by hand, since the fixture opens no standard
  // handles of its own.
  IoIFP(GvIOn(out)) = IoOFP(GvIOp(out)) = Quon_QuonIO_stdout();
  IoTYPE(GvIOp(out)) = '>';
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, ">&STDOUT"));
  EXPECT_EQ(IoTYPE(GvIOp(gv)), '>');
  EXPECT_NE(Quon_QuonIO_fileno(IoIFP(GvIOp(gv))), 1);
  EXPECT_TRUE(Quon_do_close(gv, true));
}

// A glob on a descriptor up to $^F keeps its descriptor and its handle
// object when reopened; a failed reopen leaves the old stream in place.
TEST_F(DoioTest, ReopenKeepsASystemDescriptor) {
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("first", ">")));
  QuonIO *const handle = IoIFP(GvIOp(gv));
  const int fd = Quon_QuonIO_fileno(handle);
  // Raising the limit to this very descriptor makes it count as a system descriptor for the next
  // open.
  QN_maxsysfd = fd;
  ASSERT_TRUE(Open(gv, Path("second", ">")));
  // The new file is moved under the old descriptor and handle object. Whoever holds either of
  // them, including a program started later, then writes to the new file.
  EXPECT_EQ(IoIFP(GvIOp(gv)), handle);
  EXPECT_EQ(Quon_QuonIO_fileno(handle), fd);
  Write(gv, "moved");
  // The handle stays open, so the text is still in its buffer until it is flushed.
  Quon_QuonIO_flush(handle);
  EXPECT_EQ(ReadFile("second"), "moved");
  EXPECT_EQ(ReadFile("first"), "");
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "system descriptors stay open across exec";
  // The new file is opened before the old stream is given up, so a name that cannot be opened
  // costs the handle nothing.
  EXPECT_FALSE(Open(gv, Path("missing", "<")));
  EXPECT_EQ(IoIFP(GvIOp(gv)), handle);
  EXPECT_EQ(IoTYPE(GvIOp(gv)), '>');
  QN_maxsysfd = 2;
  EXPECT_TRUE(Quon_do_close(gv, true));
}

TEST_F(DoioTest, SuppliedHandleIsTakenOver) {
  // The temporary stream is opened outside the glob and passed in. The mode string supplies just
  // the type, and both directions must end up on this same stream instead of a copy.
  QuonIO *tmp = QuonIO_tmpfile();
  ASSERT_NE(tmp, nullptr);
  GV *gv = Glob("FH");
  ASSERT_TRUE(Quon_do_openn(gv, "+>&", 3, 0, 0, 0, tmp, nullptr, 0));
  EXPECT_EQ(IoIFP(GvIOp(gv)), tmp);
  EXPECT_EQ(IoOFP(GvIOp(gv)), tmp);
  EXPECT_EQ(IoTYPE(GvIOp(gv)), '+');
}

TEST_F(DoioTest, ReopenReportsAFailedClose) {
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("out", ">")));
  const int fd = Quon_QuonIO_fileno(IoIFP(GvIOp(gv)));
  const std::string err = StderrOf([&] {
    // The descriptor is closed behind the handle's back, so the close that the reopen does first
    // gets an error. That produces a warning even though WarningsOn was not called, and the new
    // file is opened all the same.
    close(fd);  // the close underneath fails
    EXPECT_TRUE(Open(gv, Path("out2", ">")));
  });
  EXPECT_EQ(err, "Warning: unable to close filehandle FH properly.\n");
  Write(gv, "still opens");
  ASSERT_TRUE(Quon_do_close(gv, true));
  EXPECT_EQ(ReadFile("out2"), "still opens");
}

TEST_F(DoioTest, CloseReportsUnopenedHandles) {
  WarningsOn();
  // The op type supplies the word "close()" in the message.
  op_.op_type = OP_CLOSE;
  GV *never = Quon_gv_fetchpv("NEVER", GVFETCH_ADD, SVt_PV);
  std::string err = StderrOf([&] { EXPECT_FALSE(Quon_do_close(never, true)); });
  EXPECT_TRUE(StartsWith(err, "close() on unopened filehandle NEVER")) << err;
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  // The second argument tells whether the close was asked for by the program. With false, the same
  // unopened handle gives neither a warning nor a change to errno.
  err = StderrOf([&] { EXPECT_FALSE(Quon_do_close(never, false)); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(errno, 0);
  GV *closed = Glob("CLOSED");
  // This glob has an IO object but no stream, unlike NEVER, and ends with the same EBADF.
  GvIOn(closed);
  EXPECT_FALSE(Quon_do_close(closed, true));
  EXPECT_EQ(errno, EBADF);
}

TEST_F(DoioTest, PrintValues) {
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("out", ">")));
  QuonIO *fp = IoOFP(GvIOp(gv));
  SV *neg = sv_2mortal(Quon_newSViv(-5));
  SV *big = sv_2mortal(Quon_newSVuv(~(UV)0));
  SV *min = sv_2mortal(Quon_newSViv(INT64_MIN));
  // This character fits in one byte, so on a handle without a UTF-8 layer it is written as the
  // single byte e9.
  SV *latin = sv_2mortal(Quon_newSVpvn("\xc3\xa9", 2));
  SvUTF8_on(latin);
  EXPECT_TRUE(Quon_do_print(neg, fp));
  // A null value prints nothing and still counts as success.
  EXPECT_TRUE(Quon_do_print(nullptr, fp));
  EXPECT_TRUE(Quon_do_print(big, fp));
  EXPECT_TRUE(Quon_do_print(min, fp));
  EXPECT_TRUE(Quon_do_print(latin, fp));
  // U+0100 does not fit in a byte. Its two UTF-8 bytes are written as they are, with a warning.
  SV *wide = sv_2mortal(Quon_newSVpvn("\xc4\x80", 2));
  SvUTF8_on(wide);
  const std::string err = StderrOf([&] { EXPECT_TRUE(Quon_do_print(wide, fp)); });
  EXPECT_TRUE(StartsWith(err, "Wide character in print")) << err;
  ASSERT_TRUE(Quon_do_close(gv, true));
  // The pieces follow each other without separators: -5, the largest unsigned number, the smallest
  // signed one, the byte e9 and the bytes c4 80.
  EXPECT_EQ(ReadFile("out"), "-518446744073709551615-9223372036854775808\xe9\xc4\x80");
}

TEST_F(DoioTest, PrintToUtf8HandleUpgradesBytes) {
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, ">:utf8", {Path("out")}));
  // The value is not marked as UTF-8, so its byte stands for U+00E9 and must be encoded as c3 a9
  // on the way out.
  EXPECT_TRUE(Quon_do_print(sv_2mortal(Quon_newSVpvn("\xe9", 1)), IoOFP(GvIOp(gv))));
  ASSERT_TRUE(Quon_do_close(gv, true));
  EXPECT_EQ(ReadFile("out"), "\xc3\xa9");
}

TEST_F(DoioTest, EofLooksAheadWithoutConsuming) {
  WriteFile("data.txt", "ab");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("data.txt")));
  EXPECT_FALSE(Quon_do_eof(gv));
  // The check before this had to read ahead to know there was data. Getting the full "ab" shows
  // that what it read was put back.
  EXPECT_EQ(Line(gv), "ab");
  EXPECT_TRUE(Quon_do_eof(gv));
  EXPECT_TRUE(Quon_do_eof(nullptr));
  EXPECT_TRUE(Quon_do_eof(Glob("NOTOPEN")));
}

TEST_F(DoioTest, PositionsOfTheInputStream) {
  WriteFile("data.txt", "0123456789");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("data.txt")));
  EXPECT_TRUE(Quon_do_seek(gv, 4, SEEK_SET));
  EXPECT_EQ(Quon_do_tell(gv), 4);
  // Reading one character fills the buffer with the rest of this short file, which the next step
  // depends on.
  EXPECT_EQ(QuonIO_getc(IoIFP(GvIOp(gv))), '4');
  // sysseek moves the descriptor without touching the buffer
  EXPECT_EQ(Quon_do_sysseek(gv, 1, SEEK_SET), 1);
  // The descriptor now stands at 1, yet the next character is still '5', since it comes from the
  // buffer filled earlier. Mixing the two kinds of positioning gives such results by design of the
  // call.
  EXPECT_EQ(QuonIO_getc(IoIFP(GvIOp(gv))), '5');
  GV *closed = Glob("CLOSED");
  errno = 0;
  EXPECT_EQ(Quon_do_tell(closed), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(Quon_do_seek(closed, 0, SEEK_SET));
  EXPECT_EQ(Quon_do_sysseek(closed, 0, SEEK_SET), -1);
}

// ---- ARGV ----

class ArgvTest : public DoioTest {
 protected:
  void SetUp() override {
    DoioTest::SetUp();
    QN_argvgv = Quon_gv_fetchpv("ARGV", GVFETCH_ADD, SVt_PVAV);
    // The first flag marks the handle as the one that walks the argument list, the second that the
    // walk has not begun.
    IoFLAGS(GvIOn(QN_argvgv)) |= IOFLAG_ARGV | IOFLAG_ARGV_START;
    GV *out = Glob("STDOUT");
    IoIFP(GvIOn(out)) = IoOFP(GvIOp(out)) = Quon_QuonIO_stdout();
    // In-place editing switches the selected output and later switches it back, so there has to be
    // one to return to.
    Quon_setdefout(out);
  }
  // The array takes over the new value's count, so it is not made mortal.
  void AddArg(const std::string &name) { Quon_av_push(GvAVn(QN_argvgv), Quon_newSVpvn(name.data(), name.size())); }

  // <> in list context.
  std::vector<std::string> ReadAll(void) {
    op_.op_type = OP_READLINE;
    op_.op_flags = OPf_WANT_LIST;
    QN_last_in_gv = QN_argvgv;
    StartStack();
    std::vector<std::string> out;
    for (SV *sv : Run(Quon_do_readline)) out.push_back(PvOf(sv));
    return out;
  }
};

TEST_F(ArgvTest, ReadsEveryFileInTurn) {
  WriteFile("a", "a1\na2\n");
  WriteFile("b", "b1\n");
  AddArg(Path("a"));
  AddArg(Path("missing"));
  AddArg(Path("b"));
  std::vector<std::string> lines;
  const std::string err = StderrOf([&] { lines = ReadAll(); });
  // The missing file costs a warning and the walk goes on with the next name. List context gathers
  // the lines of both readable files in one call.
  EXPECT_EQ(lines, (std::vector<std::string>{"a1\n", "a2\n", "b1\n"}));
  EXPECT_TRUE(StartsWith(err, Path("missing", "Can't open ") + ": No such file or directory")) << err;
  IO *io = GvIOp(QN_argvgv);
  // The line counter runs on from one file to the next: two lines from the first and one from the
  // second make 3.
  EXPECT_EQ(IoLINES(io), 3);
  EXPECT_EQ(PvOf(GvSV(QN_argvgv)), Path("b"));
  EXPECT_TRUE(IoFLAGS(io) & IOFLAG_ARGV_START) << "restarts after the last file";
  EXPECT_EQ(IoIFP(io), nullptr);
  // The names were shifted off as they were opened. With none left, nextargv returns null instead
  // of starting on standard input.
  EXPECT_EQ(Quon_nextargv(QN_argvgv), nullptr);
}

TEST_F(ArgvTest, EmptyArgvReadsStandardInput) {
  WriteFile("in", "from stdin\n");
  // Descriptor 0 is swapped for the file while the read runs and put back before the checks, so a
  // failing check leaves standard input as it was.
  const int saved = dup(0);
  const int fd = open(Path("in").c_str(), O_RDONLY);
  ASSERT_GE(dup2(fd, 0), 0);
  close(fd);
  const std::vector<std::string> lines = ReadAll();
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(lines, (std::vector<std::string>{"from stdin\n"}));
  // An empty list is treated as if it held the one name "-", and the ARGV scalar shows it.
  EXPECT_EQ(PvOf(GvSV(QN_argvgv)), "-");
}

TEST_F(ArgvTest, EofWithParenthesesAdvances) {
  WriteFile("empty", "");
  WriteFile("b", "b1\n");
  AddArg(Path("empty"));
  AddArg(Path("b"));
  op_.op_type = OP_EOF;
  // The special flag marks the form with empty parentheses, which looks past the current file to
  // the whole argument list. The handle is still pushed as one operand, hence the private count of
  // 1.
  op_.op_flags = OPf_SPECIAL | OPf_WANT_SCALAR;
  op_.op_private = 1;
  StartStack();
  Push((SV *)QN_argvgv);
  std::vector<SV *> res = Run(Quon_pp_eof);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0], &QN_sv_no) << "eof() moves past the empty file";
  EXPECT_EQ(PvOf(GvSV(QN_argvgv)), Path("b"));
  EXPECT_EQ(QN_last_in_gv, QN_argvgv);
}

TEST_F(ArgvTest, InplaceEditKeepsABackup) {
  WriteFile("a.txt", "old\n", 0640);
  char suffix[] = ".bak";
  QN_inplace = suffix;
  AddArg(Path("a.txt"));
  // Nextargv switches the selected output to the file being written, so the earlier choice is
  // remembered here for the comparison after the last file.
  GV *before = QN_defoutgv;
  // This one call moves the old file to its backup name, keeps it open for reading and opens a new
  // file under the old name for writing.
  ASSERT_NE(Quon_nextargv(QN_argvgv), nullptr);
  EXPECT_EQ(QN_defoutgv, QN_argvoutgv);
  EXPECT_EQ(Line(QN_argvgv), "old\n");
  Write(QN_argvoutgv, "new\n");
  // The second call finds no further name. It finishes the output file, so the checks below can
  // read the new text from disk.
  EXPECT_EQ(Quon_nextargv(QN_argvgv), nullptr);
  EXPECT_EQ(QN_defoutgv, before) << "the output selected before editing comes back";
  EXPECT_EQ(ReadFile("a.txt"), "new\n");
  EXPECT_EQ(ReadFile("a.txt.bak"), "old\n");
  struct stat st;
  ASSERT_EQ(stat(Path("a.txt").c_str(), &st), 0);
  // The new file takes over the permissions of the old one, 0640, instead of the default for new
  // files.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ArgvTest, InplaceBackupNamesAndSkips) {
  WriteFile("a.txt", "old\n");
  mkdir(Path("sub").c_str(), 0755);
  // Each star stands for the file name, so "*.orig" turns a.txt into a.txt.orig. A suffix without
  // a star, as in the test above, is appended.
  char suffix[] = "*.orig";
  QN_inplace = suffix;
  AddArg(Path("sub"));
  AddArg(Path("a.txt"));
  // The first name is a directory. It is reported and passed over within the same call, so the
  // stream returned belongs to a.txt.
  const std::string err = StderrOf([&] { ASSERT_NE(Quon_nextargv(QN_argvgv), nullptr); });
  EXPECT_TRUE(StartsWith(err, Path("sub", "Can't do inplace edit: ") + " is not a regular file")) << err;
  Write(QN_argvoutgv, "new\n");
  EXPECT_EQ(Quon_nextargv(QN_argvgv), nullptr);
  EXPECT_EQ(ReadFile("a.txt.orig"), "old\n");
  EXPECT_EQ(ReadFile("a.txt"), "new\n");
}

TEST_F(ArgvTest, InplaceDashReadsStandardInputToStandardOutput) {
  char suffix[] = ".bak";
  QN_inplace = suffix;
  AddArg("-");
  GV *out = QN_defoutgv;
  // A handle other than STDOUT is selected first, so that both the switch to STDOUT and the return
  // to this one can be seen.
  Quon_setdefout(Glob("OTHER"));
  EXPECT_EQ(Quon_nextargv(QN_argvgv), Quon_QuonIO_stdin());
  EXPECT_EQ(QN_defoutgv, out);
  EXPECT_EQ(IoTYPE(GvIOp(QN_argvgv)), '-');
  EXPECT_EQ(Quon_nextargv(QN_argvgv), nullptr);
  EXPECT_EQ(QN_defoutgv, Glob("OTHER")) << "the output selected before editing comes back";
}

TEST_F(ArgvTest, InplaceWithoutSuffixRemovesTheFile) {
  WriteFile("a.txt", "old\n");
  char suffix[] = "";
  QN_inplace = suffix;
  AddArg(Path("a.txt"));
  ASSERT_NE(Quon_nextargv(QN_argvgv), nullptr);
  Write(QN_argvoutgv, "new\n");
  EXPECT_EQ(Quon_nextargv(QN_argvgv), nullptr);
  EXPECT_EQ(ReadFile("a.txt"), "new\n");
  // Exactly one directory entry may remain, which is the rewritten a.txt with no backup beside it.
  EXPECT_EQ(system(("test $(ls " + dir_ + " | wc -l) -eq 1").c_str()), 0);
}

// ---- print and readline through ops ----

class PrintTest : public DoioTest {
 protected:
  void SetUp() override {
    DoioTest::SetUp();
    fh_ = Glob("FH");
    ASSERT_TRUE(Open(fh_, Path("out", ">")));
  }
  // print or say to FH with the items; returns the op's result.
  SV *Print(int type, const std::vector<SV *> &items, GV *gv = nullptr) {
    op_.op_type = type;
    // The stacked flag tells print that the first item above the mark is the handle and not
    // something to print.
    op_.op_flags = OPf_STACKED | OPf_WANT_SCALAR;
    StartStack();
    PUSHMARK(QN_stack_sp);
    Push((SV *)(gv ? gv : fh_));
    for (SV *sv : items) Push(sv);
    std::vector<SV *> res = Run(Quon_pp_print);
    EXPECT_EQ(res.size(), 1u);
    return res.empty() ? nullptr : res[0];
  }
  std::string Output(void) {
    // The handle is still open, so its buffer has to be written out before the file shows the
    // text.
    Quon_QuonIO_flush(IoOFP(GvIOp(fh_)));
    return ReadFile("out");
  }
  static std::vector<SV *> OneTwoThree(void) {
    return {sv_2mortal(Quon_newSViv(1)), sv_2mortal(Quon_newSVpvn("2", 1)), sv_2mortal(Quon_newSViv(3))};
  }
  GV *fh_ = nullptr;
};

TEST_F(PrintTest, SeparatorsAndTerminators) {
  QN_ofsgv = Quon_gv_fetchpv(",", GVFETCH_ADD, SVt_PV);
  Quon_sv_setpvn(GvSVn(QN_ofsgv), "-", 1);
  SV *ors = sv_2mortal(Quon_newSVpvn("!\n", 2));
  QN_ors_sv = ors;
  EXPECT_EQ(Print(OP_PRINT, OneTwoThree()), &QN_sv_yes);
  // Say ends with a newline in place of the configured terminator. Its line therefore reads
  // "1-2-3" without the exclamation mark that the print before it received.
  EXPECT_EQ(Print(OP_SAY, OneTwoThree()), &QN_sv_yes);
  QN_ors_sv = nullptr;
  // The separator is made undefined while its glob stays set, so the items run together as "123".
  Quon_sv_setsv_flags(GvSV(QN_ofsgv), &QN_sv_undef, 0);
  EXPECT_EQ(Print(OP_PRINT, OneTwoThree()), &QN_sv_yes);
  EXPECT_EQ(Output(), "1-2-3!\n1-2-3\n123");
}

TEST_F(PrintTest, DefaultOutputHandle) {
  Quon_setdefout(fh_);
  op_.op_type = OP_PRINT;
  // Without the stacked flag there is no handle among the operands, and print uses the selected
  // one.
  op_.op_flags = OPf_WANT_SCALAR;
  StartStack();
  PUSHMARK(QN_stack_sp);
  Push(sv_2mortal(Quon_newSVpvn("dflt", 4)));
  std::vector<SV *> res = Run(Quon_pp_print);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0], &QN_sv_yes);
  EXPECT_EQ(Output(), "dflt");
}

TEST_F(PrintTest, AutoflushWritesAtOnce) {
  IoFLAGS(GvIOp(fh_)) |= IOFLAG_FLUSH;
  Print(OP_PRINT, {sv_2mortal(Quon_newSVpvn("now", 3))});
  // The file is read directly, without the flush that Output does, so the text can be there only
  // if print flushed it.
  EXPECT_EQ(ReadFile("out"), "now");
}

TEST_F(PrintTest, UnusableHandles) {
  WarningsOn();
  WriteFile("in", "x");
  GV *in = Glob("IN");
  ASSERT_TRUE(Open(in, Path("in")));
  GV *closed = Glob("CLOSED");
  ASSERT_TRUE(Open(closed, Path("c", ">")));
  ASSERT_TRUE(Quon_do_close(closed, true));
  // Fetching with a plain scalar type asks for no IO object, which separates a handle that was
  // never opened from CLOSED, which was opened once.
  GV *never = Quon_gv_fetchpv("NEVER", GVFETCH_ADD, SVt_PV);
  struct {
    GV *gv;
    const char *warning;
  } cases[] = {
      {in, "Filehandle IN opened only for input"},
      {closed, "print() on closed filehandle CLOSED"},
      {never, "print() on unopened filehandle NEVER"},
  };
  for (const auto &c : cases) {
    errno = 0;
    SV *res = nullptr;
    const std::string err = StderrOf([&] { res = Print(OP_PRINT, {sv_2mortal(Quon_newSViv(1))}, c.gv); });
    EXPECT_EQ(res, &QN_sv_undef);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(StartsWith(err, c.warning)) << err;
  }
}

class ReadlineTest : public DoioTest {
 protected:
  // <FH> in the given context, with a fresh target in scalar context.
  std::vector<SV *> ReadLine(GV *gv, U8 want, int type = OP_READLINE) {
    op_.op_type = type;
    op_.op_flags = want;
    // Readline finds its handle in this global and not on the stack, so no operand is pushed.
    QN_last_in_gv = gv;
    StartStack();
    return Run(Quon_do_readline);
  }
  static std::vector<std::string> Texts(const std::vector<SV *> &svs) {
    std::vector<std::string> out;
    // An undefined value gets its own marker, because end of file and an empty record must not
    // look alike.
    for (SV *sv : svs) out.push_back(SvOK(sv) ? PvOf(sv) : "<undef>");
    return out;
  }
};

TEST_F(ReadlineTest, ScalarAndListContext) {
  WriteFile("data", "l1\nl2\nl3\n");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("data")));
  EXPECT_EQ(Texts(ReadLine(gv, OPf_WANT_SCALAR)), (std::vector<std::string>{"l1\n"}));
  // List context takes whatever the scalar read left over. At the end of the file scalar context
  // yields one undefined value, while list context yields nothing at all.
  EXPECT_EQ(Texts(ReadLine(gv, OPf_WANT_LIST)), (std::vector<std::string>{"l2\n", "l3\n"}));
  EXPECT_EQ(IoLINES(GvIOp(gv)), 3);
  EXPECT_EQ(Texts(ReadLine(gv, OPf_WANT_SCALAR)), (std::vector<std::string>{"<undef>"}));
  EXPECT_TRUE(ReadLine(gv, OPf_WANT_LIST).empty());
}

TEST_F(ReadlineTest, SlurpOfAnEmptyFileYieldsOneEmptyString) {
  WriteFile("empty", "");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("empty")));
  // An undefined separator means reading the whole file as one record. An empty file then gives
  // one empty string before the undefined value, so a slurp can tell "empty" from "already read".
  // Opening the file again resets this.
  Quon_sv_setsv_flags(QN_rs, &QN_sv_undef, 0);
  EXPECT_EQ(Texts(ReadLine(gv, OPf_WANT_SCALAR)), (std::vector<std::string>{""}));
  EXPECT_EQ(Texts(ReadLine(gv, OPf_WANT_SCALAR)), (std::vector<std::string>{"<undef>"}));
  ASSERT_TRUE(Open(gv, Path("empty")));
  EXPECT_EQ(Texts(ReadLine(gv, OPf_WANT_SCALAR)), (std::vector<std::string>{""})) << "a new open starts afresh";
}

TEST_F(ReadlineTest, AppendFormKeepsTheTextAtTheEnd) {
  WriteFile("data", "more\n");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("data")));
  SV *var = sv_2mortal(Quon_newSVpvn("have:", 5));
  StartStack();
  Push(var);
  // This op type appends the line to the variable on the stack instead of replacing its text.
  op_.op_type = OP_RCATLINE;
  op_.op_flags = OPf_STACKED | OPf_WANT_SCALAR;
  QN_last_in_gv = gv;
  Run(Quon_do_readline);
  EXPECT_EQ(PvOf(var), "have:more\n");
  StartStack();
  Push(var);
  Run(Quon_do_readline);
  // At end of file nothing is appended, and the text already there must not be cleared.
  EXPECT_EQ(PvOf(var), "have:more\n");
}

TEST_F(ReadlineTest, UnusableHandles) {
  WarningsOn();
  GV *out = Glob("OUT");
  ASSERT_TRUE(Open(out, Path("w", ">")));
  std::vector<SV *> res;
  std::string err = StderrOf([&] { res = ReadLine(out, OPf_WANT_SCALAR); });
  EXPECT_TRUE(StartsWith(err, "Filehandle OUT opened only for output")) << err;
  EXPECT_EQ(Texts(res), (std::vector<std::string>{"<undef>"}));
  GV *never = Quon_gv_fetchpv("NEVER", GVFETCH_ADD, SVt_PV);
  // The IO object is created without a stream, so the handle exists but has never been opened.
  GvIOn(never);
  err = StderrOf([&] { res = ReadLine(never, OPf_WANT_LIST); });
  EXPECT_TRUE(StartsWith(err, "readline() on unopened filehandle NEVER")) << err;
  // A failed read follows its context: one undefined value for a scalar, an empty list otherwise.
  EXPECT_TRUE(res.empty());
}

TEST_F(ReadlineTest, MalformedUtf8Warns) {
  WarningsOn();
  WriteFile("bad", "ok\xff\n");
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, "<:utf8", {Path("bad")}));
  std::vector<SV *> res;
  const std::string err = StderrOf([&] { res = ReadLine(gv, OPf_WANT_SCALAR); });
  EXPECT_TRUE(StartsWith(err, "utf8 \"\\xFF\" does not map to Unicode")) << err;
  // The bad byte is reported, but the line is delivered with its bytes unchanged.
  EXPECT_EQ(Texts(res), (std::vector<std::string>{"ok\xff\n"}));
}

// ---- open, close and binmode through ops ----

TEST_F(DoioTest, OpenOperatorResults) {
  WriteFile("data", "d\n");
  GV *gv = Glob("FH");
  op_.op_type = OP_OPEN;
  struct {
    std::vector<std::string> operands;
    bool ok;
  } cases[] = {
      {{"<", Path("data")}, true},
      {{Path("data", "<")}, true},
      {{"<", Path("missing")}, false},
  };
  for (const auto &c : cases) {
    StartStack();
    PUSHMARK(QN_stack_sp);
    Push((SV *)gv);
    for (const auto &o : c.operands) Push(sv_2mortal(Quon_newSVpvn(o.data(), o.size())));
    // Open takes its operands from the mark upwards, so the count on the stack decides between the
    // form with a separate mode and the one that keeps mode and name together.
    std::vector<SV *> res = Run(Quon_pp_open);
    ASSERT_EQ(res.size(), 1u);
    if (c.ok) {
      EXPECT_EQ(SvIV(res[0]), 1) << c.operands[0];
    } else {
      EXPECT_EQ(res[0], &QN_sv_undef) << c.operands[0];
    }
  }
  // with no mode the glob's own scalar names the file
  Quon_sv_setpv(GvSVn(gv), Path("data").c_str());
  StartStack();
  PUSHMARK(QN_stack_sp);
  Push((SV *)gv);
  std::vector<SV *> res = Run(Quon_pp_open);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(SvIV(res[0]), 1);
  EXPECT_EQ(Line(gv), "d\n");
  // anything but a glob dies
  StartStack();
  PUSHMARK(QN_stack_sp);
  Push(sv_2mortal(Quon_newSVpvn("x", 1)));
  // Called directly and not through Run, as a die leaves no results to collect.
  const std::string err = DiesWith([&] { Quon_pp_open(); });
  EXPECT_TRUE(StartsWith(err, "Can't use an undefined value as filehandle reference")) << err;
}

TEST_F(DoioTest, CloseAndBinmodeOperators) {
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("out", ">")));
  op_.op_type = OP_BINMODE;
  // The private field holds the operand count: handle and layer here, the handle alone in the
  // later call.
  op_.op_private = 2;
  StartStack();
  Push((SV *)gv);
  Push(sv_2mortal(Quon_newSVpvn(":utf8", 5)));
  std::vector<SV *> res = Run(Quon_pp_binmode);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0], &QN_sv_yes);
  EXPECT_EQ(QuonIO_isutf8(IoOFP(GvIOp(gv))), 1);
  op_.op_type = OP_CLOSE;
  op_.op_private = 1;
  // The second round closes a handle that the first one has already closed, so the answer changes
  // from yes to no.
  for (SV *want : {&QN_sv_yes, &QN_sv_no}) {
    StartStack();
    Push((SV *)gv);
    res = Run(Quon_pp_close);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0], want);
  }
  op_.op_type = OP_BINMODE;
  op_.op_private = 1;
  errno = 0;
  StartStack();
  Push((SV *)gv);
  res = Run(Quon_pp_binmode);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0], &QN_sv_undef);
  EXPECT_EQ(errno, EBADF);
}

// ---- fileno and select ----

TEST_F(DoioTest, FilenoOfOpenAndClosedHandles) {
  GV *gv = Glob("FH");
  ASSERT_TRUE(Open(gv, Path("out", ">")));
  op_.op_type = OP_FILENO;
  op_.op_private = 1;
  StartStack();
  Push((SV *)gv);
  std::vector<SV *> res = Run(Quon_pp_fileno);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(SvIV(res[0]), Quon_QuonIO_fileno(IoIFP(GvIOp(gv))));
  ASSERT_TRUE(Quon_do_close(gv, true));
  StartStack();
  Push((SV *)gv);
  res = Run(Quon_pp_fileno);
  ASSERT_EQ(res.size(), 1u);
  // Undefined and not a number, since descriptor 0 is a valid answer for an open handle.
  EXPECT_EQ(res[0], &QN_sv_undef);
}

TEST_F(DoioTest, SelectReturnsThePreviousHandle) {
  GV *out = Glob("STDOUT");
  Quon_setdefout(out);
  GV *fh = Glob("FH");
  op_.op_type = OP_SELECT;
  op_.op_private = 1;
  StartStack();
  Push((SV *)fh);
  std::vector<SV *> res = Run(Quon_pp_select);
  ASSERT_EQ(res.size(), 1u);
  // Select returns the name of the handle that was selected before, and then makes the new one
  // current.
  EXPECT_EQ(PvOf(res[0]), "main::STDOUT");
  EXPECT_EQ(QN_defoutgv, fh);
  EXPECT_NE(GvIOp(fh), nullptr);
  // With no operand select just reports, so FH is named and stays selected.
  op_.op_private = 0;
  StartStack();
  res = Run(Quon_pp_select);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(PvOf(res[0]), "main::FH");
  EXPECT_EQ(QN_defoutgv, fh);
}


// ---- send and recv ----

// send writes the whole buffer; recv fills the buffer and returns as many
// bytes of the sender's address as the system reported.
TEST_F(DoioTest, SendAndRecvOnASocketPair) {
  int fds[2];
  // Datagram sockets keep each message separate, which the cut-off read below relies on.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  GV *a = Glob("SA");
  GV *b = Glob("SB");
  // The handles adopt the descriptors themselves instead of copies. The open notices that they are
  // sockets and sets the type to 's'.
  ASSERT_TRUE(Open(a, "+<&=" + std::to_string(fds[0])));
  ASSERT_TRUE(Open(b, "+<&=" + std::to_string(fds[1])));
  EXPECT_EQ(IoTYPE(GvIOp(a)), 's');
  op_.op_type = OP_SEND;
  StartStack();
  PUSHMARK(QN_stack_sp);
  Push((SV *)a);
  Push(sv_2mortal(Quon_newSVpvn("hello", 5)));
  Push(sv_2mortal(Quon_newSViv(0)));
  std::vector<SV *> res = Run(Quon_pp_send);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(SvIV(res[0]), 5);

  op_.op_type = OP_RECV;
  // The buffer starts with longer text, so the final "hel" also shows that nothing of the old
  // contents remains.
  SV *buf = sv_2mortal(Quon_newSVpvn("old contents", 12));
  StartStack();
  PUSHMARK(QN_stack_sp);
  Push((SV *)b);
  Push(buf);
  // Three bytes are asked for while the message has five.
  Push(sv_2mortal(Quon_newSViv(3)));
  Push(sv_2mortal(Quon_newSViv(0)));
  res = Run(Quon_pp_sysread);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(PvOf(buf), "hel");  // a datagram longer than asked for is cut
  // the sender of a socket pair has no name: the system reports none
  EXPECT_EQ(PvOf(res[0]), "");

  Quon_do_close(b, true);
  StartStack();
  PUSHMARK(QN_stack_sp);
  Push((SV *)b);
  Push(buf);
  Push(sv_2mortal(Quon_newSViv(3)));
  Push(sv_2mortal(Quon_newSViv(0)));
  errno = 0;
  res = Run(Quon_pp_sysread);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0], &QN_sv_undef);
  EXPECT_EQ(errno, EBADF);
  Quon_do_close(a, true);
}

// ---- Tied handles ----

// What the tie class's methods were called with, as NAME(args) entries;
// the tie object itself reads "obj".
std::string g_tie_log;

// The order of the tests matters. An object reference is recognised before anything tries to read
// it as a plain value, and numbers come before strings. Strings are quoted so that '3' and 3
// differ in the log, and a floating number such as 7.0 is logged as 7.
std::string TieArg(SV *sv) {
  if (SvROK(sv) && SvOBJECT(SvRV(sv))) return "obj";
  if (!SvOK(sv)) return "undef";
  if (SvIOK(sv)) return std::to_string(SvIVX(sv));
  if (SvNOK(sv)) return std::to_string((IV)SvNVX(sv));
  STRLEN len;
  const char *pv = SvPV_const(sv, len);
  return "'" + std::string(pv, len) + "'";
}

// Every method of the tie class: logs the call and returns "NAME result".
void XS_tie_method(CV *cv) {
  dSP;
  SV **mark = QN_stack_base + POPMARK;
  // One function serves all the methods, so the name is taken from the glob of the sub being
  // called.
  const std::string name = GvNAME(CvGV(cv));
  std::string entry = name + "(";
  // The arguments lie from just above the mark to the top of the stack, with the tie object first.
  for (SV **p = mark + 1; p <= sp; ++p) {
    if (p > mark + 1) entry += ',';
    entry += TieArg(*p);
  }
  g_tie_log += entry + ")";
  // Dropping the arguments before pushing the result leaves the caller exactly one value above the
  // mark.
  sp = mark;
  const std::string result = name + " result";
  XPUSHs(sv_2mortal(Quon_newSVpvn(result.data(), result.size())));
  PUTBACK;
}

class TiedHandleTest : public DoioTest {
 protected:
  void SetUp() override {
    DoioTest::SetUp();
    // The operators call real subs here, so the interpreter needs a run loop, which the plain
    // fixture does not set.
    QN_runops = Quon_runops_standard;
    static const char *const methods[] = {"OPEN", "CLOSE", "FILENO", "BINMODE", "GETC", "EOF",
                                          "TELL", "SEEK", "READ", "WRITE", "PRINTF", "PRINT"};
    for (const char *m : methods) Quon_newXS(("TieProbe::" + std::string(m)).c_str(), XS_tie_method, "doio_test");
    // The reference takes over the hash's one count, so freeing the mortal reference lets go of
    // the hash as well.
    SV *obj = sv_2mortal(Quon_newRV_noinc((SV *)Quon_newHV()));
    Quon_sv_bless(obj, Quon_gv_stashpv("TieProbe", GVFETCH_ADD));
    gv_ = Glob("TIED");
    // The tie is attached to the IO object and not to the glob, because that is where the
    // operators look for it.
    Quon_sv_magic((SV *)GvIOn(gv_), obj, QUON_MAGIC_tiedscalar, nullptr, 0);
    g_tie_log.clear();
    pad_[0] = nullptr;
    // Slot 1 is the target for the op, matching the op_targ of 1 that Call sets.
    pad_[1] = Quon_newSV(0);
    QN_curpad = pad_;
  }
  void TearDown() override {
    // The pad pointer is cleared before its target is released, so nothing in the base teardown
    // can reach a freed value through it.
    QN_curpad = nullptr;
    SvREFCNT_dec(pad_[1]);
    DoioTest::TearDown();
  }
  // Runs pp with the operands (a mark first when the op takes one); returns
  // the results as text, joined with "|".
  std::string Call(OP *(*pp)(void), int type, U8 argcount, U8 flags, const std::vector<SV *> &operands,
                   bool mark) {
    op_.op_type = type;
    // Operators without a mark learn from this count whether a handle was pushed. Some methods
    // also receive different arguments because of it.
    op_.op_private = argcount;
    op_.op_flags = flags;
    op_.op_targ = 1;
    StartStack();
    if (mark) PUSHMARK(QN_stack_sp);
    for (SV *sv : operands) Push(sv);
    std::string out;
    for (SV *sv : Run(pp)) {
      if (!out.empty()) out += '|';
      out += TieArg(sv);
    }
    return out;
  }
  static SV *Str(const char *s) { return sv_2mortal(Quon_newSVpv(s, 0)); }
  static SV *Int(IV i) { return sv_2mortal(Quon_newSViv(i)); }
  GV *gv_ = nullptr;
  SV *pad_[2] = {};
};

TEST_F(TiedHandleTest, OperatorsCallTheTieObject) {
  SV *const gv = (SV *)gv_;
  const U8 scalar = OPf_WANT_SCALAR;
  struct Case {
    OP *(*pp)(void);
    int type;
    U8 argcount;
    U8 flags;
    std::vector<SV *> operands;
    bool mark;
    const char *log;
  } cases[] = {
      {Quon_pp_open, OP_OPEN, 0, scalar, {gv, Str("<"), Str("f")}, true, "OPEN(obj,'<','f')"},
      {Quon_pp_close, OP_CLOSE, 1, scalar, {gv}, false, "CLOSE(obj)"},
      {Quon_pp_fileno, OP_FILENO, 1, scalar, {gv}, false, "FILENO(obj)"},
      {Quon_pp_binmode, OP_BINMODE, 2, scalar, {gv, Str(":raw")}, false, "BINMODE(obj,':raw')"},
      {Quon_pp_binmode, OP_BINMODE, 1, scalar, {gv}, false, "BINMODE(obj)"},
      {Quon_pp_getc, OP_GETC, 1, scalar, {gv}, false, "GETC(obj)"},
      {Quon_pp_eof, OP_EOF, 1, scalar, {gv}, false, "EOF(obj,1)"},
      {Quon_pp_tell, OP_TELL, 1, scalar, {gv}, false, "TELL(obj)"},
      {Quon_pp_sysseek, OP_SEEK, 3, scalar, {gv, Str("7"), Int(1)}, false, "SEEK(obj,7,1)"},
      {Quon_pp_sysseek, OP_SYSSEEK, 3, scalar, {gv, Int(7), Int(2)}, false, "SEEK(obj,7,2)"},
      {Quon_pp_sysread, OP_READ, 4, scalar, {gv, Str("buf"), Int(3), Int(1)}, true, "READ(obj,'buf',3,1)"},
      {Quon_pp_sysread, OP_SYSREAD, 3, scalar, {gv, Str("buf"), Int(3)}, true, "READ(obj,'buf',3)"},
      {Quon_pp_send, OP_SYSWRITE, 2, scalar, {gv, Str("data")}, true, "WRITE(obj,'data',4)"},
      {Quon_pp_send, OP_SYSWRITE, 4, scalar, {gv, Str("data"), Int(2), Int(1)}, true, "WRITE(obj,'data',2,1)"},
      {Quon_pp_prtf, OP_PRTF, 0, scalar | OPf_STACKED, {gv, Str("%s"), Str("x")}, true, "PRINTF(obj,'%s','x')"},
      {Quon_pp_print, OP_PRINT, 0, scalar | OPf_STACKED, {gv, Str("a"), Str("b")}, true, "PRINT(obj,'a','b')"},
  };
  // The rows check how operands are translated. Eof with a handle passes 1, the seek position '7'
  // arrives as a number, and syswrite without a length passes the length of the data, 4.
  for (const Case &c : cases) {
    g_tie_log.clear();
    std::string result;
    const std::string err = StderrOf([&] { result = Call(c.pp, c.type, c.argcount, c.flags, c.operands, c.mark); });
    EXPECT_EQ(g_tie_log, c.log) << err;
    // The method's name is the part of the expected log before the parenthesis, and the operator
    // must return that method's result unchanged.
    const std::string name(c.log, strchr(c.log, '(') - c.log);
    EXPECT_EQ(result, "'" + name + " result'") << c.log;
  }
}

// Without a handle operand the operators find the tied handle themselves
// and make room for the tie object.
TEST_F(TiedHandleTest, DefaultHandlesAreDispatchedToo) {
  const U8 scalar = OPf_WANT_SCALAR;
  // Both globals are set because the table mixes operators that write to the selected handle with
  // ones that ask about the last one read.
  Quon_setdefout(gv_);
  QN_last_in_gv = gv_;
  struct Case {
    OP *(*pp)(void);
    int type;
    U8 flags;
    std::vector<SV *> operands;
    bool mark;
    const char *log;
  } cases[] = {
      {Quon_pp_close, OP_CLOSE, scalar, {}, false, "CLOSE(obj)"},
      {Quon_pp_eof, OP_EOF, scalar, {}, false, "EOF(obj,0)"},
      {Quon_pp_tell, OP_TELL, scalar, {}, false, "TELL(obj)"},
      {Quon_pp_prtf, OP_PRTF, scalar, {Str("%d"), Int(5)}, true, "PRINTF(obj,'%d',5)"},
      {Quon_pp_print, OP_PRINT, scalar, {Str("p")}, true, "PRINT(obj,'p')"},
  };
  for (const Case &c : cases) {
    g_tie_log.clear();
    std::string result;
    // The operand count is 0 in each row. That is why eof passes 0 to its method here, where the
    // explicit handle gave 1.
    const std::string err = StderrOf([&] { result = Call(c.pp, c.type, 0, c.flags, c.operands, c.mark); });
    EXPECT_EQ(g_tie_log, c.log) << err;
    EXPECT_EQ(result.substr(0, 1), "'") << c.log << " " << result;
  }
}

// Operators that never dispatch to the tie object work on the handle.
TEST_F(TiedHandleTest, OtherOperatorsIgnoreTheTie) {
  // The tied IO object has no real stream behind it, so working on the handle itself must fail.
  // Flock answers 0 with EBADF, truncate gives an undefined value, and the empty log shows that no
  // method ran.
  EXPECT_EQ(Call(Quon_pp_flock, OP_FLOCK, 2, OPf_WANT_SCALAR, {(SV *)gv_, Int(2)}, false), "0");
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Call(Quon_pp_truncate, OP_TRUNCATE, 2, OPf_WANT_SCALAR, {(SV *)gv_, Int(0)}, false), "undef");
  EXPECT_EQ(g_tie_log, "");
}

}  // namespace
