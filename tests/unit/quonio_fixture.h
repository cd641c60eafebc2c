// The fixture of the stream library's tests: a scratch directory, files
// written and read around the library, and handles opened by path.
#ifndef QUON_QUONIO_FIXTURE_H
#define QUON_QUONIO_FIXTURE_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

// Gives each test its own directory under /tmp and puts the library's globals back afterwards,
// because handles, layer lists and descriptor counts would otherwise carry over into the next
// test.
class QuonIOFixture : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // Here -1 means that tracing is off, while 0 makes the library look at QUONIO_DEBUG on its
    // next trace call.
    QN_quonio_debug_fd = -1;
    char tmpl[] = "/tmp/quonio_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The handles must close before the teardown, which frees the descriptor counts that closing
    // them lowers.
    QuonIO_cleanup();
    QuonIO_teardown();
    QN_quonio_debug_fd = 0;
    QN_dowarn = 0;
    QN_tainting = 0;
    unsetenv("QUONIO");
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
    InterpTest::TearDown();
  }

  std::string Path(const char *name) const { return dir_ + "/" + name; }

  static void WriteFile(const std::string &path, const std::string &data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
  }

  static std::string ReadFile(const std::string &path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY);
    // A marker instead of an empty string lets a test tell an absent file from an empty one.
    if (fd < 0) return "<missing>";
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fd);
    return out;
  }

  // A string value made without the conversion routines.
  static SV *PV(const std::string &s) {
    SV *sv = Quon_newSV(s.size() + 1);
    memcpy(SvPVX(sv), s.data(), s.size());
    SvPVX(sv)[s.size()] = '\0';
    SvCUR_set(sv, s.size());
    SvFLAGS(sv) |= SVf_POK | SVp_POK;
    return sv;
  }

  static QuonIO *OpenPath(const std::string &path, const char *mode, const char *layers = nullptr) {
    SV *name = PV(path);
    QuonIO *f = QuonIO_openn(layers, mode, -1, 0, 0, nullptr, 1, &name);
    SvREFCNT_dec(name);
    return f;
  }

  static std::vector<std::string> LayerNames(QuonIO *f) {
    // The walk starts at the handle and goes down, so the top layer comes first and the one that
    // owns the descriptor last.
    std::vector<std::string> names;
    for (QuonIO *h = f; QuonIOValid(h); h = QuonIONext(h)) names.push_back((*h)->tab->name);
    return names;
  }

  std::string dir_;
};

#endif
