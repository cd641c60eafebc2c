// The glob engine over a made-up file system given through the directory
// functions: results that depend on what a directory holds, errors while
// reading, and the size limits.
#include <gtest/gtest.h>
#include <sys/param.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../bsd_glob.h"

namespace {

// Paths of the made-up tree; a name ending in "/" is a directory.
std::set<std::string> g_tree;
std::set<std::string> g_unreadable;  // directories whose opendir fails with EIO
std::vector<std::string> g_errors;   // what the error callback was given

struct FakeDir {
  std::vector<std::string> names;
  size_t next = 0;
  struct dirent entry;
};

std::string dir_key(const char *path) {
  std::string p = path;
  if (p == ".") return "";
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

void *fake_opendir(const char *path) {
  const std::string key = dir_key(path);
  if (g_unreadable.count(key)) {
    errno = EIO;
    return nullptr;
  }
  if (!key.empty() && !g_tree.count(key)) {
    errno = ENOENT;
    return nullptr;
  }
  auto *d = new FakeDir;
  d->names = {".", ".."};
  for (const std::string &p : g_tree) {
    if (p.size() <= key.size() || p.compare(0, key.size(), key) != 0) continue;
    std::string rest = p.substr(key.size());
    if (rest.back() == '/') rest.pop_back();
    if (rest.find('/') == std::string::npos) d->names.push_back(rest);
  }
  return d;
}

struct dirent *fake_readdir(void *dir) {
  auto *d = static_cast<FakeDir *>(dir);
  if (d->next == d->names.size()) return nullptr;
  strncpy(d->entry.d_name, d->names[d->next++].c_str(), sizeof d->entry.d_name - 1);
  d->entry.d_name[sizeof d->entry.d_name - 1] = '\0';
  return &d->entry;
}

void fake_closedir(void *dir) { delete static_cast<FakeDir *>(dir); }

int fake_stat(const char *path, struct stat *st) {
  std::string p = path;
  memset(st, 0, sizeof *st);
  if (p.empty()) return -1;
  if (p.back() == '/') p.pop_back();
  if (p == "." || p == ".." || g_tree.count(p + "/")) {
    st->st_mode = S_IFDIR;
    return 0;
  }
  if (g_tree.count(p)) {
    st->st_mode = S_IFREG;
    return 0;
  }
  errno = ENOENT;
  return -1;
}

int record_error(const char *path, int err) {
  g_errors.push_back(std::string(path) + ":" + std::to_string(err));
  return 0;
}

struct Expansion {
  int result;
  std::vector<std::string> paths;
  int matched;
};

Expansion expand(const std::string &pattern, int flags, int (*errfunc)(const char *, int) = record_error) {
  glob_result g;
  memset(&g, 0, sizeof g);
  g.gl_opendir = fake_opendir;
  g.gl_readdir = fake_readdir;
  g.gl_closedir = fake_closedir;
  g.gl_lstat = fake_stat;
  g.gl_stat = fake_stat;
  Expansion e;
  e.result = bsd_glob(pattern.data(), pattern.size(), flags | GLOB_ALTDIRFUNC, errfunc, &g);
  for (int i = 0; i < g.gl_pathc; ++i) e.paths.push_back(g.gl_pathv[i]);
  if (g.gl_pathv) {
    EXPECT_EQ(g.gl_pathv[g.gl_pathc], nullptr);
  }
  e.matched = g.gl_matchc;
  bsd_globfree(&g);
  EXPECT_EQ(g.gl_pathv, nullptr);
  return e;
}

using Names = std::vector<std::string>;

class GlobEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tree = {"a.txt", "b.txt", "B.txt", ".x.txt", "M", "l", "n", "dir/", "dir/one", "dir/two.c", "dir/sub/",
              "dir/sub/deep.c", "]x", "-", "abf", "acdf", "acef", "\xe9t\xe9"};
    g_unreadable.clear();
    g_errors.clear();
  }
};

TEST_F(GlobEngine, WildcardsSetsAndSegments) {
  const struct {
    const char *pattern;
    Names want;
  } cases[] = {
      {"*.txt", {"B.txt", "a.txt", "b.txt"}},
      {".*", {".", "..", ".x.txt"}},
      {"?.txt", {"B.txt", "a.txt", "b.txt"}},
      {"[ab].txt", {"a.txt", "b.txt"}},
      {"[!a-b].txt", {"B.txt"}},
      {"[]]x", {"]x"}},
      {"[a-]", {"-"}},
      {"[a-", {}},
      {"dir/*", {"dir/one", "dir/sub", "dir/two.c"}},
      {"*/*.c", {"dir/two.c"}},
      {"d*/s*/d*", {"dir/sub/deep.c"}},
      {"dir/[!o]*", {"dir/sub", "dir/two.c"}},
      {"a*c*d*f", {"acdf"}},
      {"*****f", {"abf", "acdf", "acef"}},
      {"nothere/*", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(expand(c.pattern, 0).paths, c.want) << c.pattern;
}

// One any-run after another must not cost a try of every split of the name.
TEST_F(GlobEngine, ManyStarsStayFast) {
  const std::string name(200, 'a');
  g_tree.insert(name);
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "a*";
  EXPECT_EQ(expand(pattern + "b", 0).paths, Names{});
  EXPECT_EQ(expand(pattern, 0).paths, Names{name});
}

TEST_F(GlobEngine, SortOrders) {
  EXPECT_EQ(expand("[lMn]", 0).paths, (Names{"M", "l", "n"}));
  EXPECT_EQ(expand("[lMn]", GLOB_ALPHASORT).paths, (Names{"l", "M", "n"}));
  EXPECT_EQ(expand("[aBb].txt", GLOB_NOCASE).paths, (Names{"a.txt", "B.txt", "b.txt"}));
  // Bytes from 0x80 up sort before ASCII when case is ignored, after it
  // otherwise.
  EXPECT_EQ(expand("[\xe9n]*", 0).paths, (Names{"n", "\xe9t\xe9"}));
  EXPECT_EQ(expand("[\xe9n]*", GLOB_ALPHASORT).paths, (Names{"\xe9t\xe9", "n"}));
  EXPECT_EQ(expand("{b,a}.txt", GLOB_BRACE).paths, (Names{"b.txt", "a.txt"}));
  const Names unsorted = expand("*.txt", GLOB_NOSORT).paths;
  EXPECT_EQ(std::set<std::string>(unsorted.begin(), unsorted.end()), (std::set<std::string>{"B.txt", "a.txt", "b.txt"}));
}

TEST_F(GlobEngine, MarkAndMatchCount) {
  const Expansion e = expand("d*", GLOB_MARK);
  EXPECT_EQ(e.paths, Names{"dir/"});
  EXPECT_EQ(e.matched, 1);
  const Expansion none = expand("zz*", GLOB_NOCHECK);
  EXPECT_EQ(none.paths, Names{"zz*"});
  EXPECT_EQ(none.matched, 0);
}

TEST_F(GlobEngine, UnreadableDirectories) {
  g_unreadable = {"dir/"};
  // Not there: the callback hears of it and the search goes on.
  EXPECT_EQ(expand("nothere/*", 0).result, 0);
  EXPECT_EQ(g_errors, Names{"nothere/:" + std::to_string(ENOENT)});
  // Under GLOB_ERR any failure aborts, keeping what was found before.
  const Expansion err = expand("{a.txt,nothere/*,b.txt}", GLOB_BRACE | GLOB_ERR);
  EXPECT_EQ(err.result, GLOB_ABEND);
  EXPECT_EQ(err.paths, Names{"a.txt"});
  // A callback that asks to stop aborts too.
  const Expansion stop = expand("dir/*", 0, [](const char *, int err) { return err == EIO ? 1 : 0; });
  EXPECT_EQ(stop.result, GLOB_ABEND);
  EXPECT_EQ(expand("dir/*", 0).result, 0);
}

TEST_F(GlobEngine, TooLong) {
  // A name read from a directory that no longer fits in the path buffer.
  const std::string longdir(MAXPATHLEN - 100, 'p');
  g_tree.insert(longdir + "/");
  g_tree.insert(longdir + "/" + std::string(200, 'q'));
  EXPECT_EQ(expand(longdir + "/*", 0).result, GLOB_TOOLONG);
  // A pattern beyond the buffer is cut: the cut pattern is what comes back.
  const Expansion cut = expand(std::string(MAXPATHLEN + 10, 'x'), GLOB_NOCHECK);
  ASSERT_EQ(cut.paths.size(), 1u);
  EXPECT_EQ(cut.paths[0], std::string(MAXPATHLEN - 1, 'x'));
}

TEST_F(GlobEngine, LimitStopsWithNoSpace) {
  // Enough names of 200 bytes to pass the argument-size limit.
  const long argmax = sysconf(_SC_ARG_MAX);
  if (argmax <= 0 || argmax > 64L * 1024 * 1024) GTEST_SKIP() << "no usable argument-size limit";
  const size_t count = (size_t)argmax / 200 + 10;
  for (size_t i = 0; i < count; ++i) g_tree.insert(std::string("f").append(std::to_string(i)).append(190, 'z'));
  errno = EINVAL;
  const Expansion e = expand("f*", GLOB_LIMIT);
  EXPECT_EQ(e.result, GLOB_NOSPACE);
  EXPECT_EQ(errno, 0);
  EXPECT_GT(e.paths.size(), 0u);
  EXPECT_LT(e.paths.size(), count);
  EXPECT_EQ(expand("f*", 0).paths.size(), count);
}

}  // namespace
