// The stream library: handle table, dispatch, descriptor counts, layer
// specifications, the unix, buffering and pending layers and the
// handle-level calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quonio_fixture.h"

namespace {

// Tests look at the library through its handles and also from outside, through the file or the far
// end of a pipe, so that bytes still held in a buffer can be told from bytes already written.
class QuonIOTest : public QuonIOFixture {
 protected:
  // Takes what the pipe holds now without waiting. With O_NONBLOCK a read on an empty pipe whose
  // write end is open fails, which ends the loop, and the old flags are then put back. An empty
  // result means that nothing has been written yet.
  static std::string Drain(int fd) {
    std::string out;
    char buf[8192];
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    fcntl(fd, F_SETFL, flags);
    return out;
  }
};

// A layer with only Pushed: the entry points fall back or fail as they must.
static const QuonIO_layer_vtable S_bare_layer = {
    .fsize = sizeof(QuonIO_layer_vtable), .name = "bare", .size = sizeof(QuonIO_layer), .kind = 0,
    .Pushed = QuonIOBase_pushed, .Popped = nullptr, .Open = nullptr, .Binmode = nullptr, .Getarg = nullptr,
    .Fileno = nullptr, .Dup = nullptr, .Read = nullptr, .Unread = nullptr, .Write = nullptr, .Seek = nullptr,
    .Tell = nullptr, .Close = nullptr, .Flush = nullptr, .Fill = nullptr, .Eof = nullptr, .Error = nullptr,
    .Clearerr = nullptr, .Setlinebuf = nullptr, .Get_base = nullptr, .Get_bufsiz = nullptr, .Get_ptr = nullptr,
    .Get_cnt = nullptr, .Set_ptrcnt = nullptr};

// ---- Handle table ----

TEST_F(QuonIOTest, HandleTableGrowsByBlocksAndReusesTheLowestFreeSlot) {
  std::vector<QuonIO *> handles;
  // Slot 0 of a block is no handle, so a block of 64 slots gives 63 handles, from slot 1 to slot
  // 63.
  for (int i = 0; i < 63; i++) {
    QuonIO *f = QuonIO_allocate();
    ASSERT_EQ(f, &QN_quonio[i + 1]);
    // A slot is free while its layer pointer is null, so a layer has to go on before the next
    // allocation can move on to another slot.
    ASSERT_NE(QuonIO_push(f, &S_bare_layer, "r", nullptr), nullptr);
    handles.push_back(f);
  }
  QuonIO *second = QuonIO_allocate();
  EXPECT_NE(second, &QN_quonio[1]);
  QuonIO *next_block;
  // Slot 0 holds the address of the next block instead of a layer pointer, so its bytes are copied
  // out as a block address. The 64th handle is slot 1 of that block.
  memcpy(&next_block, &QN_quonio[0], sizeof next_block);
  EXPECT_EQ(second - 1, next_block);
  ASSERT_NE(QuonIO_push(second, &S_bare_layer, "r", nullptr), nullptr);
  // This is slot 11 of the first block. Closing sets it to null, and the next allocation takes it
  // in preference to the free slots of the second block.
  EXPECT_EQ(Quon_QuonIO_close(handles[10]), 0);
  EXPECT_EQ(*handles[10], nullptr);
  EXPECT_EQ(QuonIO_allocate(), handles[10]);
}

TEST_F(QuonIOTest, StandardHandlesTakeSlotsOneToThreeAndErrorIsUnbuffered) {
  // The error handle is asked for first and still sits in slot 3, so the order of requests does
  // not decide the slots.
  QuonIO *err = Quon_QuonIO_stderr();
  EXPECT_EQ(Quon_QuonIO_stdin(), &QN_quonio[1]);
  EXPECT_EQ(Quon_QuonIO_stdout(), &QN_quonio[2]);
  EXPECT_EQ(err, &QN_quonio[3]);
  EXPECT_EQ(Quon_QuonIO_fileno(Quon_QuonIO_stdin()), 0);
  EXPECT_EQ(Quon_QuonIO_fileno(err), 2);
  EXPECT_EQ(LayerNames(err), (std::vector<std::string>{"quonio", "unix"}));
  EXPECT_TRUE((*err)->flags & LAYERF_UNBUF);
  EXPECT_FALSE((*Quon_QuonIO_stdout())->flags & LAYERF_UNBUF);
  EXPECT_TRUE((*Quon_QuonIO_stdin())->flags & LAYERF_CANREAD);
  EXPECT_TRUE((*err)->flags & LAYERF_CANWRITE);
}

TEST_F(QuonIOTest, CleanupClosesEveryHandleButKeepsTheStandardDescriptors) {
  // Asking for one standard handle makes sure that the cleanup has open standard handles to close.
  Quon_QuonIO_stdout();
  QuonIO_cleanup();
  EXPECT_EQ(QN_quonio, nullptr);
  EXPECT_EQ(QN_known_layers, nullptr);
  EXPECT_EQ(QN_def_layerlist, nullptr);
  for (int fd = 0; fd < 3; fd++) {
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
    // The counts can still be read here because the cleanup leaves their array in place. They are
    // 0 although descriptors 0 to 2 are still open, so the standard ones are not closed with their
    // last count.
    EXPECT_EQ(QN_quonio_fd_refcnt[fd], 0);
  }
  QuonIO_teardown();
  EXPECT_EQ(QN_quonio_fd_refcnt, nullptr);
  EXPECT_EQ(QN_quonio_fd_refcnt_size, 0);
}

// ---- Dispatch ----

TEST_F(QuonIOTest, ClosedHandlesGiveEbadfAndTheirClosedResults) {
  // A closed handle is a valid pointer to a null layer pointer. A null handle pointer, as in the
  // write below, fails in the same way.
  QuonIO closed = nullptr;
  char c;
  errno = 0;
  EXPECT_EQ(Quon_QuonIO_read(&closed, &c, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Quon_QuonIO_write(nullptr, &c, 1), -1);
  EXPECT_EQ(Quon_QuonIO_flush(&closed), -1);
  EXPECT_EQ(Quon_QuonIO_tell(&closed), -1);
  EXPECT_EQ(Quon_QuonIO_get_ptr(&closed), nullptr);
  EXPECT_EQ(QuonIO_isutf8(&closed), -1);
  EXPECT_EQ(QuonIO_fast_gets(&closed), 0);
  // The clearerr call returns nothing, so errno is the one sign of its failure and has to be reset
  // first.
  errno = 0;
  Quon_QuonIO_clearerr(&closed);
  EXPECT_EQ(errno, EBADF);
  // Flush is the exception for a null handle: it returns 0, while a handle that is closed gives -1
  // above.
  EXPECT_EQ(Quon_QuonIO_flush(nullptr), 0);
}

TEST_F(QuonIOTest, MissingSlotsFallBackOrFailWithEinval) {
  QuonIO *f = QuonIO_allocate();
  ASSERT_NE(QuonIO_push(f, &S_bare_layer, "r", nullptr), nullptr);
  // A layer without a Flush slot has nothing to write out, so the call succeeds, whereas a missing
  // Write or Seek is an error.
  EXPECT_EQ(Quon_QuonIO_flush(f), 0);
  errno = 0;
  EXPECT_EQ(Quon_QuonIO_write(f, "x", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Quon_QuonIO_seek(f, 0, SEEK_SET), -1);
  EXPECT_EQ(Quon_QuonIO_fileno(f), -1);
  // With no Eof slot the answer comes from the layer's flags, which is why setting LAYERF_EOF by
  // hand changes the result from 0 to 1 below. Error and clearerr work on the flags in the same
  // way.
  EXPECT_EQ(Quon_QuonIO_eof(f), 0);
  (*f)->flags |= LAYERF_EOF | LAYERF_ERROR;
  EXPECT_EQ(Quon_QuonIO_eof(f), 1);
  EXPECT_EQ(Quon_QuonIO_error(f), 1);
  Quon_QuonIO_clearerr(f);
  EXPECT_EQ((*f)->flags & (LAYERF_EOF | LAYERF_ERROR), 0u);
  Quon_QuonIO_setlinebuf(f);
  EXPECT_TRUE((*f)->flags & LAYERF_LINEBUF);
  EXPECT_FALSE((*f)->flags & LAYERF_FASTGETS);
  // The layer has no Close slot either, yet the handle still closes: its layer is popped and the
  // slot becomes null.
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_EQ(*f, nullptr);
}

TEST_F(QuonIOTest, ATableOfAnotherShapeIsRefused) {
  QuonIO_layer_vtable wrong = S_bare_layer;
  // The push compares this size with that of its own table type, so a value 8 bytes smaller stands
  // for a table with another layout.
  wrong.fsize = sizeof(QuonIO_layer_vtable) - 8;
  Quon_QuonIO_stderr();
  QuonIO *f = QuonIO_allocate();
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([&] { QuonIO_push(f, &wrong, "r", nullptr); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Layer does not match this quon.\n");
  QuonIO_layer_vtable small = S_bare_layer;
  // Four bytes cannot hold even the pointers of a layer record, so a record of this size is
  // refused as well.
  small.size = 4;
  EXPECT_NE(RunCatching([&] { QuonIO_push(f, &small, "r", nullptr); }), 0);
  // Both refusals come before a layer is attached, so the handle is still free.
  EXPECT_EQ(*f, nullptr);
}

// ---- Descriptor counts ----

TEST_F(QuonIOTest, CountArrayGrowsToTheNextMultipleOfSixteen) {
  // Descriptor n needs n + 1 entries, rounded up to a multiple of 16: 0 needs 1 and gets 16, 16
  // needs 17 and gets 32, 40 needs 41 and gets 48.
  QuonIOUnix_refcnt_inc(0);
  EXPECT_EQ(QN_quonio_fd_refcnt_size, 16);
  QuonIOUnix_refcnt_inc(16);
  EXPECT_EQ(QN_quonio_fd_refcnt_size, 32);
  QuonIOUnix_refcnt_inc(40);
  EXPECT_EQ(QN_quonio_fd_refcnt_size, 48);
  // Entries added by growth start at 0, although descriptor 39 was never counted.
  EXPECT_EQ(QN_quonio_fd_refcnt[39], 0);
  EXPECT_EQ(QuonIOUnix_refcnt_dec(40), 0);
  EXPECT_EQ(QuonIOUnix_refcnt_dec(16), 0);
  EXPECT_EQ(QuonIOUnix_refcnt_dec(0), 0);
}

TEST_F(QuonIOTest, CountMisuseIsFatal) {
  // One count on descriptor 3 makes a 16-entry array, so 3 is in range below and 100 lies past the
  // end.
  QuonIOUnix_refcnt_inc(3);
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([] { QuonIOUnix_refcnt_inc(-1); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "refcnt_inc: fd -1 < 0\n");
  EXPECT_NE(RunCatching([] { QuonIOUnix_refcnt_dec(-1); }), 0);
  EXPECT_NE(RunCatching([] { QuonIOUnix_refcnt_dec(100); }), 0);
  EXPECT_EQ(QuonIOUnix_refcnt_dec(3), 0);
  testing::internal::CaptureStderr();
  // The count of 3 is back at 0, and one decrement too many stops with an error instead of going
  // negative.
  EXPECT_NE(RunCatching([] { QuonIOUnix_refcnt_dec(3); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "refcnt_dec: fd 3: 0 <= 0\n");
}

// ---- Modes ----

TEST_F(QuonIOTest, ModeStringsToOpenFlags) {
  const struct {
    const char *mode;
    int flags;
  } cases[] = {
      {"r", O_RDONLY},
      {"r+", O_RDWR},
      {"w", O_WRONLY | O_CREAT | O_TRUNC},
      {"w+", O_RDWR | O_CREAT | O_TRUNC},
      {"a", O_WRONLY | O_APPEND | O_CREAT},
      {"a+b", O_RDWR | O_APPEND | O_CREAT},
      {"Ir", O_RDONLY},
      {"#w", O_WRONLY | O_CREAT | O_TRUNC},
      {"rb", O_RDONLY},
      {"rb+", -1},
      {"b", -1},
      {"rx", -1},
      {"", -1},
  };
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(QuonIOUnix_oflags(c.mode), c.flags) << c.mode;
    if (c.flags == -1) {
      EXPECT_EQ(errno, EINVAL) << c.mode;
    }
  }
}

TEST_F(QuonIOTest, PushedTurnsModesIntoFlags) {
  const struct {
    const char *mode;
    int result;
    U32 set;
  } cases[] = {
      {"r", 0, LAYERF_CANREAD},
      {"r+b", 0, LAYERF_CANREAD | LAYERF_CANWRITE},
      {"w+t", 0, LAYERF_CANREAD | LAYERF_CANWRITE | LAYERF_TRUNCATE | LAYERF_CRLF},
      {"a", 0, LAYERF_CANWRITE | LAYERF_APPEND},
      {"Iw", 0, LAYERF_CANWRITE | LAYERF_TRUNCATE},
      {"x", -1, 0},
      {"rx", -1, LAYERF_CANREAD},
  };
  for (const auto &c : cases) {
    // A record on the stack lets the Pushed function be called directly, without a handle slot or
    // a real push.
    QuonIO_layer layer = {nullptr, &S_bare_layer, 0};
    QuonIO f = &layer;
    errno = 0;
    EXPECT_EQ(QuonIOBase_pushed(&f, c.mode, nullptr, &S_bare_layer), c.result) << c.mode;
    // Flags are set as the mode is scanned, so "rx" has already gained LAYERF_CANREAD when the x
    // makes it fail, while "x" fails with none set.
    EXPECT_EQ(layer.flags, c.set) << c.mode;
    if (c.result) {
      EXPECT_EQ(errno, EINVAL);
    }
  }
}

TEST_F(QuonIOTest, ModeStringsFromFlags) {
  // Room for the longest result, two characters such as "r+", and the closing NUL.
  char buf[3];
  const struct {
    int raw;
    char type;
    const char *mode;
    int writing;
  } cases[] = {
      {O_RDONLY, '<', "r", 0},
      {O_WRONLY, '>', "w", 1},
      {O_WRONLY | O_APPEND, '>', "a", 1},
      {O_RDWR, '+', "r+", 1},
      {O_RDWR | O_APPEND, '+', "a+", 1},
      {O_WRONLY | O_RDWR, '+', "r+", 1},
  };
  for (const auto &c : cases) {
    // Starting from a value that is neither 0 nor 1 shows that the call stores its answer in both
    // cases.
    int writing = -1;
    EXPECT_EQ(QuonIO_intmode2str(c.raw, buf, &writing), c.type);
    EXPECT_STREQ(buf, c.mode);
    EXPECT_EQ(writing, c.writing);
  }
  QuonIO closed = nullptr;
  EXPECT_STREQ(QuonIO_modestr(&closed, buf), "");
  // The "a+" open also creates the file, which the "r+" open below relies on.
  QuonIO *f = OpenPath(Path("m"), "a+");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(QuonIO_modestr(f, buf), "a+");
  Quon_QuonIO_close(f);
  f = OpenPath(Path("m"), "r+");
  EXPECT_STREQ(QuonIO_modestr(f, buf), "r+");
  Quon_QuonIO_close(f);
}

// ---- Layer lists and specifications ----

TEST_F(QuonIOTest, DefaultStackIsUnixThenQuonio) {
  QuonIO_layer_list *def = QuonIO_default_layers();
  ASSERT_EQ(def->cur, 2);
  EXPECT_EQ(def->array[0].funcs, &QuonIO_unix);
  EXPECT_EQ(def->array[1].funcs, &QuonIO_quonio);
  // A negative index counts from the end, so -1 is entry 1 of the two. Index 5 lies past the end
  // and gives the stdio layer instead.
  EXPECT_EQ(QuonIO_default_layer(-1), &QuonIO_quonio);
  EXPECT_EQ(QuonIO_default_layer(5), &QuonIO_stdio);
  const char *order[] = {"unix", "raw", "quonio", "stdio", "crlf", "mmap", "utf8", "pop", "bytes"};
  ASSERT_EQ(QN_known_layers->cur, 9);
  for (int i = 0; i < 9; i++) EXPECT_STREQ(QN_known_layers->array[i].funcs->name, order[i]);
  // The pending layer is for the library's own use and is not registered, so a specification
  // cannot name it.
  EXPECT_EQ(QuonIO_find_layer("pending", 0, 0), nullptr);
  // The length argument decides how much of the name counts, here "unix" out of "unixx". The match
  // must cover the whole layer name, so "uni" finds nothing.
  EXPECT_EQ(QuonIO_find_layer("unixx", 4, 0), &QuonIO_unix);
  EXPECT_EQ(QuonIO_find_layer("uni", 3, 0), nullptr);
}

TEST_F(QuonIOTest, QuonioVariableChoosesTheDefaultStack) {
  const struct {
    const char *value;
    const QuonIO_layer_vtable *second;
  } cases[] = {{":unix", &QuonIO_unix}, {":nosuch", &QuonIO_quonio}, {"", &QuonIO_quonio}, {":stdio", &QuonIO_stdio}};
  for (const auto &c : cases) {
    // The variable names what goes above the unix layer, which stays at the bottom. An unknown
    // name is passed over and leaves the usual quonio layer.
    setenv("QUONIO", c.value, 1);
    QuonIO_layer_list *def = QuonIO_default_layers();
    ASSERT_EQ(def->cur, 2) << c.value;
    EXPECT_EQ(def->array[1].funcs, c.second) << c.value;
    // The default list is kept once built, so it has to be dropped before the next value can take
    // effect.
    QuonIO_cleanup();
  }
}

TEST_F(QuonIOTest, SpecificationsParseAlike) {
  // Building the default list also registers the known layers. Without it the parser could not
  // find raw or crlf.
  QuonIO_default_layers();
  // Colons and white space both separate layers, and a run of them, or one at either end, adds no
  // entry.
  for (const char *spec : {":raw:crlf", "raw crlf", "  :raw::crlf: ", "raw\t\n\r\fcrlf"}) {
    QuonIO_layer_list *list = QuonIO_list_alloc();
    EXPECT_EQ(QuonIO_parse_layers(list, spec), 0) << spec;
    ASSERT_EQ(list->cur, 2) << spec;
    EXPECT_EQ(list->array[0].funcs, &QuonIO_raw);
    EXPECT_EQ(list->array[1].funcs, &QuonIO_crlf);
    // A layer written without parentheses carries the shared undefined value as its argument, not
    // a null pointer.
    EXPECT_EQ(list->array[0].arg, &QN_sv_undef);
    QuonIO_list_free(list);
  }
  QuonIO_layer_list *list = QuonIO_list_alloc();
  EXPECT_EQ(QuonIO_parse_layers(list, nullptr), 0);
  EXPECT_EQ(QuonIO_parse_layers(list, ""), 0);
  EXPECT_EQ(list->cur, 0);
  QuonIO_list_free(list);
}

TEST_F(QuonIOTest, BadSpecificationsFailWithTheirWarnings) {
  QuonIO_default_layers();
  // Turns on the warnings that are captured below; TearDown sets the variable back to 0.
  QN_dowarn = 1;
  // Layers parsed before the error stay on the list: "crlf,raw" keeps crlf, while a fault in the
  // first layer keeps none. In "x(a\)" the backslash stops the parenthesis from closing the
  // argument. An err of 0 means that errno is not checked.
  const struct {
    const char *spec;
    const char *warning;
    int kept;
    int err;
  } cases[] = {
      {"crlf,raw", "Invalid separator character ',' in QuonIO layer specification ,raw", 1, EINVAL},
      {"raw'x", "Invalid separator character \"'\" in QuonIO layer specification 'x", 1, EINVAL},
      {"encoding(UTF-8", "Argument list not closed for QuonIO layer \"encoding(UTF-8\"", 0, 0},
      {"raw x(a\\)", "Argument list not closed for QuonIO layer \"x(a\\)\"", 1, 0},
      {"raw:nosuch", "Unknown QuonIO layer \"nosuch\"", 1, 0},
  };
  for (const auto &c : cases) {
    QuonIO_layer_list *list = QuonIO_list_alloc();
    errno = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QuonIO_parse_layers(list, c.spec), -1) << c.spec;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    EXPECT_EQ(list->cur, c.kept) << c.spec;
    if (c.err) {
      EXPECT_EQ(errno, c.err);
    }
    QuonIO_list_free(list);
  }
}

TEST_F(QuonIOTest, ListsCountTheirOwnersAndGrowByEight) {
  QuonIO_layer_list *list = QuonIO_list_alloc();
  SV *arg = PV("x");
  // Each entry takes its own reference to the argument: 1 from its creation and 9 from the pushes
  // make 10. The ninth entry does not fit in 8 and grows the list to 16.
  for (int i = 0; i < 9; i++) QuonIO_list_push(list, &QuonIO_unix, arg);
  EXPECT_EQ(list->len, 16);
  EXPECT_EQ(SvREFCNT(arg), 10u);
  QuonIO_layer_list *copy = QuonIO_clone_list(list, nullptr);
  // The copy holds 9 more references, 10 + 9 = 19. Freeing the first list gives back its 9 and
  // leaves the copy whole.
  EXPECT_EQ(SvREFCNT(arg), 19u);
  QuonIO_list_free(list);
  EXPECT_EQ(SvREFCNT(arg), 10u);
  EXPECT_EQ(QuonIO_layer_fetch(copy, 8, nullptr), &QuonIO_unix);
  // The last entry is 8, so index 9 gives the fallback passed in. A negative index is taken as
  // corruption and stops with an error.
  EXPECT_EQ(QuonIO_layer_fetch(copy, 9, &QuonIO_raw), &QuonIO_raw);
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([&] { QuonIO_layer_fetch(copy, -1, nullptr); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "panic: QuonIO layer array corrupt.\n");
  QuonIO_list_free(copy);
  EXPECT_EQ(SvREFCNT(arg), 1u);
  SvREFCNT_dec(arg);
  EXPECT_EQ(QuonIO_clone_list(nullptr, nullptr), nullptr);
}

// ---- The unix and buffering layers ----

TEST_F(QuonIOTest, HiThroughTheBufferToAPipeAndAFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  QuonIO *p = QuonIO_fdopen(fds[1], "w");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LayerNames(p), (std::vector<std::string>{"quonio", "unix"}));
  EXPECT_EQ(QuonIO_puts(p, "hi\n"), 3);
  // The newline does not push the text out, because a pipe is fully buffered unless told
  // otherwise. The close sends it.
  EXPECT_EQ(Drain(fds[0]), "");
  EXPECT_EQ(Quon_QuonIO_close(p), 0);
  EXPECT_EQ(Drain(fds[0]), "hi\n");
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  close(fds[0]);

  QuonIO *f = OpenPath(Path("hi"), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Quon_QuonIO_write(f, "hi\n", 3), 3);
  EXPECT_EQ(ReadFile(Path("hi")), "");
  // The position counts the three bytes that wait in the buffer, although the file is still empty.
  EXPECT_EQ(Quon_QuonIO_tell(f), 3);
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_EQ(ReadFile(Path("hi")), "hi\n");
}

TEST_F(QuonIOTest, EveryOpenModeOnFiles) {
  WriteFile(Path("f"), "abc");
  QuonIO *f = OpenPath(Path("f"), "a");
  QuonIO_puts(f, "d");
  // Three bytes were in the file and one waits in the buffer, which makes 4.
  EXPECT_EQ(Quon_QuonIO_tell(f), 4);
  Quon_QuonIO_close(f);
  EXPECT_EQ(ReadFile(Path("f")), "abcd");

  f = OpenPath(Path("f"), "r+");
  char buf[8] = {};
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 2), 2);
  // The read has taken the whole file into the buffer, so the write must first go back to the
  // logical position 2. The two bytes then replace "cd" instead of landing at the end.
  EXPECT_EQ(QuonIO_puts(f, "XY"), 2);
  Quon_QuonIO_close(f);
  EXPECT_EQ(ReadFile(Path("f")), "abXY");

  f = OpenPath(Path("f"), "w+");
  QuonIO_puts(f, "new");
  // The seek has to write out "new" before it moves, or the read that follows would find an empty
  // file.
  EXPECT_EQ(Quon_QuonIO_seek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), "new");
  Quon_QuonIO_close(f);

  f = OpenPath(Path("f"), "a+");
  QuonIO_puts(f, "er");
  QuonIO_rewind(f);
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "newer");
  Quon_QuonIO_close(f);

  errno = 0;
  EXPECT_EQ(OpenPath(Path("absent"), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenPath(Path("f"), "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // Neither failed open touched the file, which still holds the text of the append.
  EXPECT_EQ(ReadFile(Path("f")), "newer");
}

TEST_F(QuonIOTest, NumericModesUseTheGivenFlags) {
  SV *name = PV(Path("num"));
  // The # prefix makes the open use the numeric flags and permissions passed after the descriptor.
  // The letter w alone would not give O_EXCL, on which the second open fails.
  QuonIO *f = QuonIO_openn(nullptr, "#w", -1, O_WRONLY | O_CREAT | O_EXCL, 0600, nullptr, 1, &name);
  ASSERT_NE(f, nullptr);
  QuonIO_puts(f, "n");
  Quon_QuonIO_close(f);
  struct stat st;
  ASSERT_EQ(stat(Path("num").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(QuonIO_openn(nullptr, "#w", -1, O_WRONLY | O_CREAT | O_EXCL, 0600, nullptr, 1, &name), nullptr);
  EXPECT_EQ(errno, EEXIST);
  SvREFCNT_dec(name);
}

TEST_F(QuonIOTest, ShortFileReadsThenEndOfFile) {
  WriteFile(Path("short"), "abc");
  QuonIO *f = OpenPath(Path("short"), "r");
  char buf[10];
  // A short count is a success. The end of the file is remembered, so the next read gives 0, and
  // the seek clears that state again.
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 10), 3);
  EXPECT_EQ(Quon_QuonIO_eof(f), 1);
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 10), 0);
  EXPECT_EQ(Quon_QuonIO_seek(f, 1, SEEK_SET), 0);
  EXPECT_EQ(Quon_QuonIO_eof(f), 0);
  EXPECT_EQ(Quon_QuonIO_tell(f), 1);
  EXPECT_EQ(QuonIO_getc(f), 'b');
  // The buffer already holds the file to its end, so the position has to leave out the unread
  // byte: 3 - 1 = 2.
  EXPECT_EQ(Quon_QuonIO_tell(f), 2);
  Quon_QuonIO_close(f);

  // The unix layer alone: a read after end of file returns 0 again.
  f = OpenPath(Path("short"), "r", ":raw");
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"unix"}));
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 10), 3);
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 10), 0);
  // Without a buffer above it the unix layer records the end of file itself, and clearerr takes
  // the mark away.
  EXPECT_EQ(Quon_QuonIO_eof(f), 1);
  Quon_QuonIO_clearerr(f);
  EXPECT_EQ(Quon_QuonIO_eof(f), 0);
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, LineBufferedWritesUpToTheLastNewline) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  QuonIO *p = QuonIO_fdopen(fds[1], "w");
  Quon_QuonIO_setlinebuf(p);
  EXPECT_EQ(Quon_QuonIO_write(p, "a\nb", 3), 3);
  // Text goes out up to and including the last newline; the b after it stays in the buffer and
  // leads the next output.
  EXPECT_EQ(Drain(fds[0]), "a\n");
  EXPECT_EQ(Quon_QuonIO_write(p, "c\nd\ne", 5), 5);
  EXPECT_EQ(Drain(fds[0]), "bc\nd\n");
  const std::string big(5000, 'x');
  EXPECT_EQ(Quon_QuonIO_write(p, big.data(), big.size()), 5000);
  // The e left over and 5000 new bytes make 5001. One full buffer of 4096 goes out and 905 bytes
  // wait for the flush, as no newline follows.
  EXPECT_EQ(Drain(fds[0]).size(), 4096u);
  EXPECT_EQ(Quon_QuonIO_flush(p), 0);
  EXPECT_EQ(Drain(fds[0]).size(), 5001u - 4096u);
  Quon_QuonIO_close(p);
  close(fds[0]);
}

TEST_F(QuonIOTest, UnbufferedAndFullyBufferedWrites) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  QuonIO *p = QuonIO_fdopen(fds[1], "w");
  (*p)->flags |= LAYERF_UNBUF;
  QuonIO_puts(p, "no newline");
  EXPECT_EQ(Drain(fds[0]), "no newline");
  (*p)->flags &= ~(U32)LAYERF_UNBUF;
  // This is 4 bytes more than the buffer holds: the first 4096 go out when it fills and the rest
  // with the close.
  const std::string big(4100, 'y');
  Quon_QuonIO_write(p, big.data(), big.size());
  EXPECT_EQ(Drain(fds[0]).size(), 4096u);
  Quon_QuonIO_close(p);
  EXPECT_EQ(Drain(fds[0]).size(), 4u);
  close(fds[0]);
}

// A bottom layer that accepts writes but never takes a byte.
static SSize_t S_take_nothing(QuonIO *, const void *, Size_t) { return 0; }
static const QuonIO_layer_vtable S_stuck_layer = {
    .fsize = sizeof(QuonIO_layer_vtable), .name = "stuck", .size = sizeof(QuonIO_layer), .kind = 0,
    .Pushed = QuonIOBase_pushed, .Popped = nullptr, .Open = nullptr, .Binmode = nullptr, .Getarg = nullptr,
    .Fileno = nullptr, .Dup = nullptr, .Read = nullptr, .Unread = nullptr, .Write = S_take_nothing,
    .Seek = nullptr, .Tell = nullptr, .Close = nullptr, .Flush = nullptr, .Fill = nullptr, .Eof = nullptr,
    .Error = nullptr, .Clearerr = nullptr, .Setlinebuf = nullptr, .Get_base = nullptr, .Get_bufsiz = nullptr,
    .Get_ptr = nullptr, .Get_cnt = nullptr, .Set_ptrcnt = nullptr};

TEST_F(QuonIOTest, ALayerBelowThatTakesNothingFailsTheWriteInsteadOfSpinning) {
  QuonIO *f = QuonIO_allocate();
  ASSERT_NE(QuonIO_push(f, &S_stuck_layer, "w", nullptr), nullptr);
  ASSERT_NE(QuonIO_push(f, &QuonIO_quonio, "w", nullptr), nullptr);
  // More than a buffer: the full buffer cannot be written out.
  const std::string big(3 * 4096, 'z');
  // Room for the rest can be made only by writing out the full buffer, and the layer below returns
  // 0 for that. Retrying on such a count would never end, so the write has to give up and mark the
  // error. Its return value is left unchecked.
  Quon_QuonIO_write(f, big.data(), big.size());
  EXPECT_NE(Quon_QuonIO_error(f), 0);
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, FlushGivesBackReadAhead) {
  WriteFile(Path("ra"), std::string(10000, 'z'));
  QuonIO *f = OpenPath(Path("ra"), "r");
  EXPECT_EQ(QuonIO_getc(f), 'z');
  const int fd = Quon_QuonIO_fileno(f);
  // Reading one byte filled the whole 4096-byte buffer, so the descriptor is far ahead of the
  // handle's position of 1.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4096);
  EXPECT_EQ(Quon_QuonIO_flush(f), 0);
  // The flush moves the descriptor back over the 4095 unread bytes, so another user of it would go
  // on where this handle stopped.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1);
  EXPECT_EQ(Quon_QuonIO_tell(f), 1);
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, FlushOnAPipeKeepsReadAhead) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "hello", 5), 5);
  QuonIO *r = QuonIO_fdopen(fds[0], "r");
  EXPECT_EQ(QuonIO_getc(r), 'h');
  // A pipe cannot seek, so the unread bytes cannot be given back. The flush must succeed and keep
  // them, or "ello" would be lost.
  EXPECT_EQ(Quon_QuonIO_flush(r), 0);
  char buf[8];
  EXPECT_EQ(Quon_QuonIO_read(r, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  Quon_QuonIO_close(r);
  close(fds[1]);
}

TEST_F(QuonIOTest, TellInAppendModeReportsTheEndOfTheFile) {
  WriteFile(Path("app"), "12345");
  QuonIO *f = OpenPath(Path("app"), "a");
  EXPECT_EQ(Quon_QuonIO_tell(f), 5);
  // These two bytes are still buffered when the other descriptor appends its three, so they land
  // after them in the file.
  QuonIO_puts(f, "67");
  WriteFile(Path("other"), "");
  const int other = open(Path("app").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(other, "abc", 3), 3);
  close(other);
  // In append mode the position is where the data ends up, not the old position plus the buffer,
  // which would be 7. The buffered bytes are written first: 5 + 3 + 2 = 10.
  EXPECT_EQ(Quon_QuonIO_tell(f), 10);
  Quon_QuonIO_close(f);
  EXPECT_EQ(ReadFile(Path("app")), "12345abc67");
}

// ---- Push-back ----

TEST_F(QuonIOTest, UnreadingWhatWasJustReadStaysInTheBuffer) {
  WriteFile(Path("u"), "abcdef");
  QuonIO *f = OpenPath(Path("u"), "r");
  EXPECT_EQ(QuonIO_getc(f), 'a');
  // The byte matches the one just before the read pointer, so stepping back is enough and no
  // pending layer is needed.
  EXPECT_EQ(QuonIO_ungetc(f, 'a'), 'a');
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  // An end-of-file value pushes nothing back, and the position stays at 0.
  EXPECT_EQ(QuonIO_ungetc(f, -1), -1);
  EXPECT_EQ(Quon_QuonIO_tell(f), 0);
  char buf[8];
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, UnreadingMoreThanABufferPushesAPendingLayer) {
  WriteFile(Path("u"), "tail");
  QuonIO *f = OpenPath(Path("u"), "r");
  std::string data(5000, '.');
  // A repeating pattern of 26 letters, which does not divide 4096, lets the comparison notice if
  // the two parts come back in the wrong order.
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)('a' + i % 26);
  // The push-back works from the end of the data: the last 4096 bytes fill the empty buffer and
  // the first 904 go to a pending layer above it.
  EXPECT_EQ(Quon_QuonIO_unread(f, data.data(), data.size()), 5000);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"pending", "quonio", "unix"}));
  EXPECT_EQ(Quon_QuonIO_get_cnt(f), 904);
  std::string got(6000, '\0');
  // A single read takes 904 bytes from the pending layer, 4096 from the buffer and 4 from the
  // file. The pending layer leaves the stack once it is empty.
  EXPECT_EQ(Quon_QuonIO_read(f, got.data(), got.size()), 5004);
  got.resize(5004);
  EXPECT_EQ(got, data + "tail");
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, UngetcOnTheUnixLayerUsesAPendingLayer) {
  WriteFile(Path("u"), "xyz");
  QuonIO *f = OpenPath(Path("u"), "r", ":raw");
  EXPECT_EQ(QuonIO_getc(f), 'x');
  EXPECT_EQ(QuonIO_ungetc(f, 'Q'), 'Q');
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"pending", "unix"}));
  // The descriptor stands at 1 and one byte is pushed back, so the position is 1 - 1 = 0.
  EXPECT_EQ(Quon_QuonIO_tell(f), 0);
  char buf[8];
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), "Qyz");
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"unix"}));
  // A pending layer is also left by seek, with relative offsets kept right.
  EXPECT_EQ(Quon_QuonIO_seek(f, 1, SEEK_SET), 0);
  EXPECT_EQ(QuonIO_ungetc(f, 'P'), 'P');
  // The pushed-back P puts the logical position at 0, so one step forward leads to 1 and the next
  // byte is y. Counting from the descriptor's 1 would lead to z.
  EXPECT_EQ(Quon_QuonIO_seek(f, 1, SEEK_CUR), 0);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"unix"}));
  EXPECT_EQ(QuonIO_getc(f), 'y');
  Quon_QuonIO_close(f);
}

// ---- Sharing descriptors ----

TEST_F(QuonIOTest, ClosingOneOfTwoHandlesThatShareADescriptor) {
  WriteFile(Path("s"), "shared");
  QuonIO *a = OpenPath(Path("s"), "r");
  const int fd = Quon_QuonIO_fileno(a);
  // With no flags the copy has its own layers but shares the descriptor, whose count becomes 2.
  // Closing the first handle lowers it to 1, and the descriptor closes with the second.
  QuonIO *b = QuonIO_fdupopen(a, nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Quon_QuonIO_fileno(b), fd);
  EXPECT_EQ(LayerNames(b), (std::vector<std::string>{"quonio", "unix"}));
  EXPECT_EQ(QN_quonio_fd_refcnt[fd], 2);
  EXPECT_EQ(Quon_QuonIO_close(a), 0);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  char buf[8];
  EXPECT_EQ(Quon_QuonIO_read(b, buf, 6), 6);
  EXPECT_EQ(Quon_QuonIO_close(b), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);

  QuonIO *c = OpenPath(Path("s"), "r");
  // With QUONIO_DUP_FD the copy gets a descriptor of its own, so the two handles close
  // independently.
  QuonIO *d = QuonIO_fdupopen(c, nullptr, QUONIO_DUP_FD);
  EXPECT_NE(Quon_QuonIO_fileno(d), Quon_QuonIO_fileno(c));
  errno = 0;
  QuonIO closed = nullptr;
  EXPECT_EQ(QuonIO_fdupopen(&closed, nullptr, 0), nullptr);
  EXPECT_EQ(errno, EBADF);
  Quon_QuonIO_close(c);
  Quon_QuonIO_close(d);
}

// ---- Pseudo-layers and binmode ----

TEST_F(QuonIOTest, PseudoLayersChangeFlagsOrPop) {
  WriteFile(Path("p"), "");
  QuonIO *f = OpenPath(Path("p"), "r");
  // The utf8 and bytes names add no layer: they set and clear a flag on the top one, which is why
  // the stack looks the same afterwards.
  EXPECT_EQ(QuonIO_apply_layers(f, nullptr, ":utf8"), 0);
  EXPECT_EQ(QuonIO_isutf8(f), 1);
  EXPECT_EQ(QuonIO_apply_layers(f, nullptr, ":bytes"), 0);
  EXPECT_EQ(QuonIO_isutf8(f), 0);
  EXPECT_EQ(QuonIO_apply_layers(f, nullptr, ":utf8"), 0);
  // Without a specification binmode clears the utf8 flag and leaves the buffering layer where it
  // is.
  EXPECT_TRUE(QuonIO_binmode(f, '<', O_RDONLY, nullptr));
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  EXPECT_EQ(QuonIO_isutf8(f), 0);
  EXPECT_TRUE(QuonIO_binmode(f, '<', O_RDONLY, ":pop"));
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"unix"}));
  EXPECT_TRUE(QuonIO_binmode(f, '<', O_RDONLY, ":quonio"));
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  // A layer pushed by binmode must take over the read access of the handle, or reads through it
  // would be refused.
  EXPECT_TRUE((*f)->flags & LAYERF_CANREAD);
  EXPECT_TRUE((*f)->flags & LAYERF_FASTGETS);
  EXPECT_FALSE(QuonIO_binmode(f, '<', O_RDONLY, ":nosuch"));
  QuonIO closed = nullptr;
  EXPECT_FALSE(QuonIO_binmode(&closed, '<', O_RDONLY, nullptr));
  Quon_QuonIO_close(f);
}

// The length of an mmap layer's current mapping.
static Size_t S_mmap_len(QuonIO *f) { return QuonIOSelf(f, QuonIOMmap)->map_len; }

// ---- The crlf layer ----

// Everything a handle yields through the generic reader, in small reads so
// that consumption crosses the shown LFs one by one.
static std::string ReadAll(QuonIO *f, Size_t chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  SSize_t n;
  while ((n = Quon_QuonIO_read(f, buf.data(), chunk)) > 0) out.append(buf.data(), (size_t)n);
  return out;
}

TEST_F(QuonIOTest, CrlfReadsPairsAsNewlines) {
  // The CR becomes byte 4096, the last of the first buffer, and the LF the first of the next. The
  // layer has to join them across the refill.
  std::string boundary(4095, 'a');
  boundary += "\r\nz";  // the pair straddles the 4096-byte buffer
  // A CR stays a CR unless an LF follows directly. In "\r\r\n\r" the second CR and the LF make one
  // newline, while the first CR and the last one pass through.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x\r\ny\r\n", "x\ny\n"},
      {"x\ry", "x\ry"},
      {"\r\r\n\r", "\r\n\r"},
      {boundary, std::string(4095, 'a') + "\nz"},
  };
  for (const Case &c : cases) {
    for (Size_t chunk : {(Size_t)1, (Size_t)3, (Size_t)8192}) {
      WriteFile(Path("in"), c.in);
      QuonIO *f = OpenPath(Path("in"), "r", ":crlf");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"crlf", "quonio", "unix"}));
      EXPECT_EQ(ReadAll(f, chunk), c.out) << chunk;
      Quon_QuonIO_close(f);
    }
  }
}

TEST_F(QuonIOTest, CrlfTellCountsFileBytesAndUnreadStoresPairs) {
  WriteFile(Path("t"), "a\r\nb");
  QuonIO *f = OpenPath(Path("t"), "r", ":crlf");
  char buf[2];
  ASSERT_EQ(Quon_QuonIO_read(f, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "a\n");
  // Two characters were read, but they stand for three bytes in the file: a, CR and LF.
  EXPECT_EQ(Quon_QuonIO_tell(f), 3);
  EXPECT_EQ(Quon_QuonIO_unread(f, "\n", 1), 1);
  EXPECT_EQ(Quon_QuonIO_get_cnt(f), 1);  // the stored pair, shown as one LF
  EXPECT_EQ(ReadAll(f, 10), "\nb");
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, CrlfWritesNewlinesAsPairs) {
  QuonIO *f = OpenPath(Path("w"), "w", ":crlf");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Quon_QuonIO_write(f, "a\nb", 3), 3);
  // These newlines become 10000 bytes, more than two buffers, so pairs have to survive the flushes
  // in between. The result still counts the caller's 5000 bytes, not those stored.
  const std::string big(5000, '\n');
  EXPECT_EQ(Quon_QuonIO_write(f, big.data(), big.size()), (SSize_t)big.size());
  Quon_QuonIO_close(f);
  std::string want = "a\r\nb";
  for (int i = 0; i < 5000; i++) want += "\r\n";
  EXPECT_EQ(ReadFile(Path("w")), want);

  // Line buffered: every LF goes out at once.
  f = OpenPath(Path("l"), "w", ":crlf");
  Quon_QuonIO_setlinebuf(f);
  EXPECT_EQ(Quon_QuonIO_write(f, "p\nq", 3), 3);
  // The line goes out as its pair while the q stays in the buffer until the close.
  EXPECT_EQ(ReadFile(Path("l")), "p\r\n");
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, CrlfIsPushedOnceAndBinmodeRemovesIt) {
  WriteFile(Path("b"), "1\r\n2\r\n");
  QuonIO *f = OpenPath(Path("b"), "r", ":crlf");
  // A second crlf layer would translate the data twice, so the request succeeds without adding
  // one.
  ASSERT_EQ(QuonIO_apply_layers(f, nullptr, ":crlf"), 0);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"crlf", "quonio", "unix"}));
  char c;
  ASSERT_EQ(Quon_QuonIO_read(f, &c, 1), 1);
  // The layer is removed after one byte has been read. Its read-ahead must go back to the layer
  // below, so the next read starts with the untranslated pair after the 1.
  EXPECT_EQ(QuonIO_apply_layers(f, nullptr, ":raw"), 0);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  EXPECT_EQ(ReadAll(f, 10), "\r\n2\r\n");
  Quon_QuonIO_close(f);
}

// ---- The mmap layer ----

TEST_F(QuonIOTest, MmapReadsLikeTheBufferAndTellsTheSamePositions) {
  std::string data;
  for (int i = 0; i < 10000; i++) data += (char)('a' + i % 26);
  WriteFile(Path("m"), data);
  QuonIO *plain = OpenPath(Path("m"), "r", ":quonio");
  QuonIO *mapped = OpenPath(Path("m"), "r", ":mmap");
  ASSERT_NE(mapped, nullptr);
  EXPECT_STREQ((*mapped)->tab->name, "mmap");
  // A chunk of 777 bytes does not divide 4096, so reads cross the plain handle's buffer ends at
  // changing places.
  char a[777], b[777];
  for (;;) {
    const SSize_t na = Quon_QuonIO_read(plain, a, sizeof a);
    const SSize_t nb = Quon_QuonIO_read(mapped, b, sizeof b);
    ASSERT_EQ(na, nb);
    if (na <= 0) break;
    ASSERT_EQ(memcmp(a, b, (size_t)na), 0);
    // Compared after each chunk, because the mapped handle holds much more data ahead and must
    // still report the logical position.
    ASSERT_EQ(Quon_QuonIO_tell(plain), Quon_QuonIO_tell(mapped));
  }
  EXPECT_TRUE(Quon_QuonIO_eof(mapped));
  Quon_QuonIO_close(plain);
  Quon_QuonIO_close(mapped);

  // In-place readers see the mapped rest of the file, not a 4096-byte copy.
  mapped = OpenPath(Path("m"), "r", ":mmap");
  ASSERT_EQ(Quon_QuonIO_seek(mapped, 5000, SEEK_SET), 0);
  ASSERT_EQ(QuonIO_getc(mapped), data[5000]);
  // The count of 4999 is more than a 4096-byte buffer can hold, so the bytes must come from the
  // mapping.
  EXPECT_EQ(Quon_QuonIO_get_cnt(mapped), 10000 - 5001);
  EXPECT_GT(S_mmap_len(mapped), 0u);
  Quon_QuonIO_close(mapped);

  WriteFile(Path("empty"), "");
  QuonIO *e = OpenPath(Path("empty"), "r", ":mmap");
  // A mapping of length 0 is not possible, so the layer has to report the end of an empty file
  // without one.
  EXPECT_EQ(QuonIO_getc(e), -1);
  EXPECT_TRUE(Quon_QuonIO_eof(e));
  Quon_QuonIO_close(e);
}

TEST_F(QuonIOTest, MmapOverAPipeIsAnOrdinaryBuffer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "pipe data", 9), 9);
  // With the write end closed the read can meet the end of the data after 9 bytes instead of
  // waiting for more.
  close(fds[1]);
  QuonIO *f = QuonIO_fdopen(fds[0], "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(QuonIO_apply_layers(f, nullptr, ":mmap"), 0);
  char buf[32];
  EXPECT_EQ(Quon_QuonIO_read(f, buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf, 9), "pipe data");
  // A pipe cannot be mapped. The zero length shows that the layer read into an ordinary buffer.
  EXPECT_EQ(S_mmap_len(f), 0u);
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, MmapUnreadAndWriteLeaveTheMappingAsNeeded) {
  WriteFile(Path("u"), "abcdef");
  QuonIO *f = OpenPath(Path("u"), "r+", ":mmap");
  ASSERT_EQ(QuonIO_getc(f), 'a');
  ASSERT_EQ(QuonIO_getc(f), 'b');
  EXPECT_EQ(Quon_QuonIO_unread(f, "b", 1), 1);  // the same byte: only the pointer moves
  EXPECT_GT(S_mmap_len(f), 0u);
  EXPECT_EQ(QuonIO_getc(f), 'b');
  EXPECT_EQ(Quon_QuonIO_unread(f, "X", 1), 1);  // other bytes: a heap buffer
  // The mapped page must not be changed by the push-back, so the layer moves to a buffer of its
  // own and drops the mapping.
  EXPECT_EQ(S_mmap_len(f), 0u);
  EXPECT_EQ(QuonIO_getc(f), 'X');
  EXPECT_EQ(QuonIO_getc(f), 'c');
  // A write after reading lands at the logical position.
  EXPECT_EQ(Quon_QuonIO_write(f, "ZZ", 2), 2);
  Quon_QuonIO_close(f);
  // Reads and push-backs end at position 3, after the c, so ZZ replaces "de". The X that was
  // pushed back does not reach the file.
  EXPECT_EQ(ReadFile(Path("u")), "abcZZf");

  // A pop without a close unmaps instead of freeing the mapping.
  f = OpenPath(Path("u"), "r", ":mmap");
  ASSERT_EQ(QuonIO_getc(f), 'a');
  ASSERT_GT(S_mmap_len(f), 0u);
  QuonIO_pop(f);
  EXPECT_STRNE((*f)->tab->name, "mmap");
  Quon_QuonIO_close(f);
}

// A layer that must leave before interpreter objects are destroyed.
static const QuonIO_layer_vtable S_destruct_layer = [] {
  QuonIO_layer_vtable tab = QuonIO_quonio;
  // The new name lets the test see in the layer list that this layer, otherwise a copy of quonio,
  // has gone.
  tab.name = "late";
  tab.kind |= LAYERK_DESTRUCT;
  return tab;
}();

TEST_F(QuonIOTest, DestructPopsDestructLayersAtAnyDepth) {
  WriteFile(Path("d"), "");
  QuonIO *f = OpenPath(Path("d"), "w");
  ASSERT_NE(QuonIO_push(f, &S_destruct_layer, "w", nullptr), nullptr);
  // An ordinary buffer on top puts the marked layer in the middle of the stack, where popping only
  // the top would miss it.
  ASSERT_NE(QuonIO_push(f, &QuonIO_quonio, "w", nullptr), nullptr);
  QuonIO_puts(f, "kept");
  QuonIO_destruct();
  // The marked layer is gone and the two ordinary buffers remain. The text written before the
  // destruct must still reach the file at the close.
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "quonio", "unix"}));
  Quon_QuonIO_close(f);
  EXPECT_EQ(ReadFile(Path("d")), "kept");
}

// ---- Handle-level calls ----

TEST_F(QuonIOTest, TemporaryFilesFallBackToTmp) {
  // A directory that does not exist makes the first attempt fail, so the open has to fall back.
  setenv("TMPDIR", "/nonexistent/dir", 1);
  QuonIO *f = QuonIO_tmpfile();
  unsetenv("TMPDIR");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE((*f)->flags & LAYERF_TEMP);
  QuonIO_puts(f, "temp");
  QuonIO_rewind(f);
  char buf[8];
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 8), 4);
  struct stat st;
  ASSERT_EQ(fstat(Quon_QuonIO_fileno(f), &st), 0);
  // The name is already removed while the file is open, so the system frees it at the close and
  // nothing is left to delete.
  EXPECT_EQ(st.st_nlink, 0u);
  Quon_QuonIO_close(f);

  // An undefined value in place of a path asks for a temporary file too.
  SV *undef = &QN_sv_undef;
  f = QuonIO_openn(nullptr, "w+", -1, 0, 0, nullptr, 1, &undef);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE((*f)->flags & LAYERF_TEMP);
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, SetposRefusesValuesOfTheWrongLength) {
  QuonIO *f = QuonIO_tmpfile();
  // A saved position is the raw bytes of an Off_t, 8 in number. Seven bytes cannot be one and are
  // refused before the handle moves.
  SV *seven = PV("1234567");
  errno = 0;
  EXPECT_EQ(QuonIO_setpos(f, seven), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(QuonIO_setpos(f, &QN_sv_undef), -1);
  Off_t three = 3;
  // The string is built with an explicit length, because the number 3 contains zero bytes that
  // would end a C string early.
  SV *pos = PV(std::string((const char *)&three, sizeof three));
  QuonIO_puts(f, "abcdef");
  EXPECT_EQ(QuonIO_setpos(f, pos), 0);
  EXPECT_EQ(Quon_QuonIO_tell(f), 3);
  SvREFCNT_dec(seven);
  SvREFCNT_dec(pos);
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, LayersAfterTheOpeningOneGoOnTop) {
  WriteFile(Path("x"), "");
  SV *name = PV(Path("x"));
  // The utf8 name cannot open a file, so the default stack does that and utf8 is applied to it
  // afterwards.
  QuonIO *f = QuonIO_openn(":utf8", "r", -1, 0, 0, nullptr, 1, &name);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  EXPECT_EQ(QuonIO_isutf8(f), 1);
  Quon_QuonIO_close(f);
  // An open takes one name. Passing two is a fatal error that unwinds to the caller, not a null
  // result.
  EXPECT_NE(RunCatching([&] {
              SV *two[2] = {name, name};
              QuonIO_openn(nullptr, "r", -1, 0, 0, nullptr, 2, two);
            }),
            0);
  SvREFCNT_dec(name);
  EXPECT_NE(RunCatching([] { QuonIO_getname(nullptr, nullptr); }), 0);
}

TEST_F(QuonIOTest, ReopeningKeepsTheHandleAndItsLayers) {
  WriteFile(Path("one"), "first");
  WriteFile(Path("two"), "second");
  QuonIO *f = OpenPath(Path("one"), "r");
  // This fills the buffer with the rest of "first", which the reopen has to discard before
  // "second" can be read.
  EXPECT_EQ(QuonIO_getc(f), 'f');
  SV *name = PV(Path("two"));
  EXPECT_EQ(QuonIO_openn(nullptr, "r", -1, 0, 0, f, 1, &name), f);
  SvREFCNT_dec(name);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  char buf[8];
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "second");
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, TraceStaysOffUnderTaintChecks) {
  // With 0 the next trace call has to decide whether to open the trace file. Under taint checks it
  // settles on -1 without opening it, so the file does not exist afterwards.
  QN_quonio_debug_fd = 0;
  QN_tainting = 1;
  setenv("QUONIO_DEBUG", Path("trace").c_str(), 1);
  QuonIO_debug("nothing %d\n", 1);
  unsetenv("QUONIO_DEBUG");
  EXPECT_EQ(QN_quonio_debug_fd, -1);
  EXPECT_EQ(ReadFile(Path("trace")), "<missing>");
}

}  // namespace

namespace {

// A buffering layer registered under another name, to see arguments.
static const QuonIO_layer_vtable S_named_layer = [] {
  QuonIO_layer_vtable tab = QuonIO_quonio;
  tab.name = "x";
  return tab;
}();

static std::string StringOf(SV *sv) { return std::string(SvPVX(sv), SvCUR(sv)); }

TEST_F(QuonIOTest, LayerArgumentsKeepTheirTextBetweenTheParentheses) {
  QuonIO_default_layers();
  QuonIO_define_layer(&S_named_layer);
  // Colons inside the parentheses belong to the argument. Inner parentheses are balanced, so
  // "a(b)c" is whole, and an escaped one does not close the argument but keeps its backslash in
  // the text.
  const struct {
    const char *spec;
    const char *arg;
  } cases[] = {{"x(UTF-8)", "UTF-8"}, {"x(My::Class)", "My::Class"}, {"x(a(b)c)", "a(b)c"}, {"x(a\\)b)", "a\\)b"},
               {":x():raw", ""}};
  for (const auto &c : cases) {
    QuonIO_layer_list *list = QuonIO_list_alloc();
    ASSERT_EQ(QuonIO_parse_layers(list, c.spec), 0) << c.spec;
    EXPECT_EQ(list->array[0].funcs, &S_named_layer);
    EXPECT_EQ(StringOf(list->array[0].arg), c.arg) << c.spec;
    // The list is the argument's sole owner, so freeing the list frees the text as well.
    EXPECT_EQ(SvREFCNT(list->array[0].arg), 1u);
    QuonIO_list_free(list);
  }
}

TEST_F(QuonIOTest, TheEarliestDefinitionOfANameWins) {
  QuonIO_default_layers();
  QuonIO_layer_vtable second = QuonIO_quonio;
  second.name = "crlf";
  // The name is registered already, so the lookup finds the library's own table first and this one
  // has no effect.
  QuonIO_define_layer(&second);
  EXPECT_EQ(QuonIO_find_layer("crlf", 4, 0), &QuonIO_crlf);
}

TEST_F(QuonIOTest, OpenByPathAndPositionsRoundTrip) {
  WriteFile(Path("pos"), "0123456789");
  QuonIO *f = QuonIO_open(Path("pos").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[4];
  EXPECT_EQ(Quon_QuonIO_read(f, buf, 4), 4);
  SV *pos = Quon_newSV(0);
  EXPECT_EQ(QuonIO_getpos(f, pos), 0);
  EXPECT_EQ(SvCUR(pos), 8u);
  // Reading moves the handle to 5. Restoring the saved position 4 must make the same byte come
  // again.
  EXPECT_EQ(QuonIO_getc(f), '4');
  EXPECT_EQ(QuonIO_setpos(f, pos), 0);
  EXPECT_EQ(QuonIO_getc(f), '4');
  SvREFCNT_dec(pos);
  EXPECT_EQ(QuonIO_reopen(Path("pos").c_str(), "r", f), f);
  EXPECT_EQ(QuonIO_getc(f), '0');
  Quon_QuonIO_close(f);
  EXPECT_EQ(QuonIO_open(Path("absent").c_str(), "r"), nullptr);
}

TEST_F(QuonIOTest, PrintfFormatsWithTheInterpretersEngine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  QuonIO *p = QuonIO_fdopen(fds[1], "w");
  // The value 2.25 lies exactly between two results and rounds to the even digit, 2.2, which is
  // padded to five places as 002.2. With the newline that makes 2 + 1 + 2 + 1 + 5 + 1 = 12 bytes.
  EXPECT_EQ(QuonIO_printf(p, "%s-%d-%05.1f\n", "hi", 42, 2.25), 12);
  SV *value = Quon_newSVpvn("val", 3);
  // The interpreter's formatter takes %-p as a value and prints its string, not its address: three
  // bytes and the two brackets make 5.
  EXPECT_EQ(QuonIO_printf(p, "<%-p>", (void *)value), 5);
  SvREFCNT_dec(value);
  // The result is the number of bytes written, not the character as in the C library.
  EXPECT_EQ(QuonIO_putc(p, '!'), 1);
  Quon_QuonIO_flush(p);
  EXPECT_EQ(Drain(fds[0]), "hi-42-002.2\n<val>!");
  Quon_QuonIO_close(p);
  close(fds[0]);
  QuonIO closed = nullptr;
  EXPECT_EQ(QuonIO_printf(&closed, "x"), -1);
  char small[8];
  EXPECT_EQ(QuonIO_sprintf(small, sizeof small, "%d", 1234), 4);
  EXPECT_STREQ(small, "1234");
}

TEST_F(QuonIOTest, ContextLayersNeedTheStatementsHintBit) {
  // With no current statement there are no hints to look at, so the answer is null. A zeroed
  // statement has the hint bit clear and gives the same.
  EXPECT_EQ(Quon_QuonIO_context_layers("r"), nullptr);
  COP cop = {};
  QN_curcop = &cop;
  EXPECT_EQ(Quon_QuonIO_context_layers("r"), nullptr);
  EXPECT_EQ(Quon_QuonIO_context_layers("w"), nullptr);
  // The statement is a local variable, so the global pointer must be reset before the function
  // returns.
  QN_curcop = nullptr;
}

}  // namespace

namespace {

TEST_F(QuonIOTest, TraceLinesGoToTheNamedFile) {
  // Makes the library look at QUONIO_DEBUG again; SetUp had switched tracing off with -1.
  QN_quonio_debug_fd = 0;
  setenv("QUONIO_DEBUG", Path("trace").c_str(), 1);
  WriteFile(Path("t"), "");
  QuonIO *f = OpenPath(Path("t"), "r");
  Quon_QuonIO_close(f);
  QuonIO closed = nullptr;
  Quon_QuonIO_flush(&closed);
  unsetenv("QUONIO_DEBUG");
  const int fd = QN_quonio_debug_fd;
  // The first trace line opened the file and stored its descriptor in place of the 0.
  ASSERT_GT(fd, 0);
  const std::string trace = ReadFile(Path("trace"));
  EXPECT_NE(trace.find("(none):0 define unix "), std::string::npos) << trace;
  EXPECT_NE(trace.find("(none):0 Pushing quonio\n"), std::string::npos);
  EXPECT_NE(trace.find("openn(quonio,'(Null)','r',-1,0,0,0,1,"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" unix r "), std::string::npos);
  EXPECT_NE(trace.find("(none):0 Cannot flush f="), std::string::npos);
  // The test closes the trace's descriptor itself; TearDown then sets the variable back to 0.
  close(fd);
}

}  // namespace

namespace {

TEST_F(QuonIOTest, ABufferOverABufferCopiesFromTheLowerBuffer) {
  std::string data(10000, '\0');
  // The pattern repeats every 23 bytes, which does not divide 4096, so a buffer copied twice or
  // left out would spoil the comparison.
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)('A' + i % 23);
  WriteFile(Path("bb"), data);
  QuonIO *f = OpenPath(Path("bb"), "r");
  ASSERT_TRUE(QuonIO_binmode(f, '<', O_RDONLY, ":quonio"));
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "quonio", "unix"}));
  std::string got(12000, '\0');
  EXPECT_EQ(Quon_QuonIO_read(f, got.data(), 5000), 5000);
  // Both buffers may hold data read ahead, and the position must count just the 5000 bytes given
  // to the caller.
  EXPECT_EQ(Quon_QuonIO_tell(f), 5000);
  // More is asked for than the 5000 bytes left, so the read ends short. That sets the end-of-file
  // state but must not count as an error.
  EXPECT_EQ(Quon_QuonIO_read(f, got.data() + 5000, 7000), 5000);
  got.resize(10000);
  EXPECT_EQ(got, data);
  EXPECT_EQ(Quon_QuonIO_eof(f), 1);
  EXPECT_EQ(Quon_QuonIO_error(f), 0);
  Quon_QuonIO_close(f);
}

TEST_F(QuonIOTest, TerminalsAreLineBuffered) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  QuonIO *t = QuonIO_fdopen(slave, "w");
  EXPECT_EQ((*t)->flags & (LAYERF_LINEBUF | LAYERF_TTY), (U32)(LAYERF_LINEBUF | LAYERF_TTY));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  QuonIO *p = QuonIO_fdopen(fds[1], "w");
  // A pipe gets neither flag, so the line buffering above comes from the descriptor being a
  // terminal and not from the open mode.
  EXPECT_FALSE((*p)->flags & (LAYERF_LINEBUF | LAYERF_TTY));
  Quon_QuonIO_close(t);
  Quon_QuonIO_close(p);
  close(fds[0]);
  close(master);
}

}  // namespace
