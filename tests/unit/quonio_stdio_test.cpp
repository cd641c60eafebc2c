// The stdio layer and the FILE bridge: streams of the C library under
// handles, and the descriptor counts they share with the unix layer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quonio_fixture.h"

namespace {

// Checks streams from both sides: the layer names and counts as the library sees them, and the
// descriptor's real state as the system reports it.
class StdioLayerTest : public QuonIOFixture {
 protected:
  static std::string ReadSome(QuonIO *f, Size_t n) {
    std::string buf(n, '\0');
    const SSize_t got = Quon_QuonIO_read(f, buf.data(), n);
    // An error and end of file both give an empty string, so tests that must tell them apart ask
    // for the eof state as well.
    buf.resize(got > 0 ? (size_t)got : 0);
    return buf;
  }

  // The count array grows on demand, so a descriptor beyond its end has no holders and counts as 0
  // instead of being read out of range.
  static int Count(int fd) { return fd < QN_quonio_fd_refcnt_size ? QN_quonio_fd_refcnt[fd] : 0; }
  static bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
};

TEST_F(StdioLayerTest, OpenedWithStdioTheStreamIsTheBottomLayerAndASecondIsDropped) {
  WriteFile(Path("a"), "abc\ndef\n");
  QuonIO *f = OpenPath(Path("a"), "r", ":stdio");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"stdio"}));
  // Applying stdio to a handle whose bottom layer is already stdio reports success but adds
  // nothing.
  EXPECT_EQ(QuonIO_apply_layers(f, "r", ":stdio"), 0);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"stdio"}));
  EXPECT_EQ(ReadSome(f, 1), "a");
  EXPECT_EQ(ReadSome(f, 3), "bc\n");
  // Four of the file's eight bytes have been read, so after the fill the stream's buffer shows the
  // other four, "def\n".
  EXPECT_EQ(Quon_QuonIO_fill(f), 0);
  EXPECT_EQ(Quon_QuonIO_get_cnt(f), 4);
  EXPECT_EQ(std::string(Quon_QuonIO_get_ptr(f), 4), "def\n");
  // The newline lands in the stream's buffer where it came from; the X
  // does not, and goes to a pending layer above.
  EXPECT_EQ(Quon_QuonIO_unread(f, "X\n", 2), 2);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"pending", "stdio"}));
  // One read crosses both layers: the X comes from the pending layer and the five bytes after it
  // from the stream.
  EXPECT_EQ(ReadSome(f, 10), "X\ndef\n");
  EXPECT_EQ(ReadSome(f, 10), "");
  EXPECT_NE(Quon_QuonIO_eof(f), 0);
  const int fd = Quon_QuonIO_fileno(f);
  EXPECT_EQ(Count(fd), 1);
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(Count(fd), 0);
}

TEST_F(StdioLayerTest, StandardStreamsAreTheLibrarysOwn) {
  QuonIO *f = QuonIOStdio_open(&QuonIO_stdio, nullptr, -1, "Iw", 2, 0, 0, nullptr, 0, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(QuonIOSelf(f, QuonIOStdio)->stdio, stderr);
  EXPECT_EQ(QuonIOStdio_open(&QuonIO_stdio, nullptr, -1, "Iw", 7, 0, 0, nullptr, 0, nullptr), nullptr);
  // stderr is still held by the standard handle's count, so it stays.
  QuonIOUnix_refcnt_inc(2);
  Quon_QuonIO_close(f);
  EXPECT_TRUE(IsOpen(2));
  // Takes back the extra count that kept descriptor 2 open across the close.
  QuonIOUnix_refcnt_dec(2);
}

TEST_F(StdioLayerTest, ImportProbesTheAccessOfTheStream) {
  WriteFile(Path("r"), "data");
  FILE *s = fopen(Path("r").c_str(), "r");
  ASSERT_NE(s, nullptr);
  const int fd = fileno(s);
  // No mode is passed, so the import has to find out the access from the stream itself. The file
  // was opened for reading, hence "r" below.
  QuonIO *f = QuonIO_importFILE(s, nullptr);
  ASSERT_NE(f, nullptr);
  char mode[8];
  EXPECT_STREQ(QuonIO_modestr(f, mode), "r");
  EXPECT_EQ(Count(fd), 1);
  // The top layer already wraps a FILE, so the same stream comes back and no second layer is
  // pushed.
  EXPECT_EQ(QuonIO_findFILE(f), s);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"stdio"}));
  EXPECT_EQ(ReadSome(f, 4), "data");
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(QuonIO_importFILE(nullptr, "r"), nullptr);
}

TEST_F(StdioLayerTest, ExportedHandlesCloseTheirDescriptorOnce) {
  WriteFile(Path("e"), "");
  QuonIO *f = OpenPath(Path("e"), "w");
  const int fd = Quon_QuonIO_fileno(f);
  // These four bytes still sit in the handle's buffer when the stream is exported. They must reach
  // the file before the stream's own text for the result to read "one two".
  Quon_QuonIO_write(f, "one ", 4);
  FILE *s = QuonIO_exportFILE(f, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(fileno(s), fd);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"stdio", "quonio", "unix"}));
  // The unix layer and the new stdio layer hold one count each on the same descriptor.
  EXPECT_EQ(Count(fd), 2);
  fputs("two", s);
  // Closing the handle takes down the whole stack: the stream's "two" is written, both counts go,
  // and the descriptor closes when the last one does.
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(Count(fd), 0);
  QuonIO *r = OpenPath(Path("e"), "r");
  EXPECT_EQ(ReadSome(r, 20), "one two");
  Quon_QuonIO_close(r);
  QuonIO closed = nullptr;
  EXPECT_EQ(QuonIO_exportFILE(&closed, nullptr), nullptr);
}

// The protocol of extensions: find, use, release, then fclose.
TEST_F(StdioLayerTest, AFoundStreamIsReleasedThenClosedByItsUser) {
  WriteFile(Path("f"), "");
  QuonIO *f = OpenPath(Path("f"), "w");
  const int fd = Quon_QuonIO_fileno(f);
  FILE *s = QuonIO_findFILE(f);
  ASSERT_NE(s, nullptr);
  // A handle without a stdio layer gets one over a descriptor of its own, unlike an export, which
  // shares the handle's. The user's later fclose therefore cannot close fd.
  EXPECT_NE(fileno(s), fd);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"stdio", "quonio", "unix"}));
  fputs("from the library ", s);
  QuonIO_releaseFILE(f, s);
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  const int sfd = fileno(s);
  // The release removes the layer and its count but leaves the stream open, which is why the user
  // still has to call fclose.
  EXPECT_EQ(Count(sfd), 0);
  // The fclose comes before the handle's own write so that text still held by the stream reaches
  // the file first.
  fclose(s);
  EXPECT_EQ(Count(fd), 1);
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(Quon_QuonIO_write(f, "and the handle", 14), 14);
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_FALSE(IsOpen(fd));
  QuonIO *r = OpenPath(Path("f"), "r");
  EXPECT_EQ(ReadSome(r, 64), "from the library and the handle");
  Quon_QuonIO_close(r);
}

// An exported stream shares the handle's descriptor; released and closed
// by its user, it leaves that descriptor to the handle.
TEST_F(StdioLayerTest, AnExportedStreamFoundAndReleasedLeavesTheHandleItsDescriptor) {
  WriteFile(Path("x"), "");
  QuonIO *f = OpenPath(Path("x"), "w");
  const int fd = Quon_QuonIO_fileno(f);
  FILE *s = QuonIO_exportFILE(f, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(QuonIO_findFILE(f), s);
  fputs("exported ", s);
  QuonIO_releaseFILE(f, s);
  EXPECT_EQ(Count(fd), 1);
  // The stream shared fd until now. The release moves it to another descriptor, so the fclose
  // closes that one and fd stays with the handle.
  EXPECT_NE(fileno(s), fd);
  fclose(s);
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(Quon_QuonIO_write(f, "then the handle", 15), 15);
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_FALSE(IsOpen(fd));
  QuonIO *r = OpenPath(Path("x"), "r");
  EXPECT_EQ(ReadSome(r, 64), "exported then the handle");
  Quon_QuonIO_close(r);
}

TEST_F(StdioLayerTest, BinmodeTakesTheAccessOfTheLayersBelowAndPopBalancesTheCount) {
  WriteFile(Path("b"), "xyz");
  QuonIO *f = OpenPath(Path("b"), "r");
  const int fd = Quon_QuonIO_fileno(f);
  EXPECT_TRUE(QuonIO_binmode(f, '<', O_RDONLY, ":stdio"));
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"stdio", "quonio", "unix"}));
  EXPECT_TRUE((*f)->flags & LAYERF_CANREAD);
  EXPECT_FALSE((*f)->flags & LAYERF_CANWRITE);
  // The pushed layer adds its own count to that of the unix layer, and the pop below takes exactly
  // that one away again.
  EXPECT_EQ(Count(fd), 2);
  EXPECT_EQ(ReadSome(f, 1), "x");
  EXPECT_TRUE(QuonIO_binmode(f, '<', O_RDONLY, ":pop"));
  EXPECT_EQ(LayerNames(f), (std::vector<std::string>{"quonio", "unix"}));
  EXPECT_EQ(Count(fd), 1);
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(Quon_QuonIO_close(f), 0);
  EXPECT_FALSE(IsOpen(fd));
}

TEST_F(StdioLayerTest, ReopenAndFailedPushLeaveSharedDescriptorsAlone) {
  WriteFile(Path("one"), "first");
  WriteFile(Path("two"), "second");
  QuonIO *a = OpenPath(Path("one"), "r", ":stdio");
  const int fd = Quon_QuonIO_fileno(a);
  // Without QUONIO_DUP_FD the copy uses the same descriptor and raises its count to 2.
  QuonIO *b = QuonIO_fdupopen(a, nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Quon_QuonIO_fileno(b), fd);
  EXPECT_EQ(Count(fd), 2);
  SV *name = PV(Path("two"));
  // Passing a as the handle reopens it in place. Its share of the old descriptor is given up, so
  // the count falls to 1 and b can still read "first".
  EXPECT_EQ(QuonIOStdio_open(&QuonIO_stdio, nullptr, -1, "r", -1, 0, 0, a, 1, &name), a);
  SvREFCNT_dec(name);
  EXPECT_EQ(ReadSome(a, 10), "second");
  EXPECT_EQ(ReadSome(b, 10), "first");
  EXPECT_EQ(Count(fd), 1);
  Quon_QuonIO_close(a);
  Quon_QuonIO_close(b);
  EXPECT_FALSE(IsOpen(fd));

  // A descriptor handed in is not closed when the layer cannot be pushed.
  const int given = open(Path("one").c_str(), O_RDONLY);
  // The q makes the mode invalid, so the push fails after the descriptor has been handed in. The
  // caller still owns it and closes it.
  EXPECT_EQ(QuonIOStdio_open(&QuonIO_stdio, nullptr, -1, "rq", given, 0, 0, nullptr, 0, nullptr), nullptr);
  EXPECT_TRUE(IsOpen(given));
  close(given);
}

TEST_F(StdioLayerTest, ClosedRecordsGiveEbadf) {
  QuonIO f = nullptr;
  QuonIO *h = &f;
  // Pushing the layer without opening anything gives a record that has no stream, the state in
  // which fileno and close must fail with EBADF.
  ASSERT_NE(QuonIO_push(h, &QuonIO_stdio, "r", nullptr), nullptr);
  errno = 0;
  EXPECT_EQ(QuonIOStdio_fileno(h), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(QuonIOStdio_close(h), -1);
  EXPECT_EQ(errno, EBADF);
  // The failed close leaves the layer on the handle, so the pop removes it.
  QuonIO_pop(h);
}

}  // namespace
