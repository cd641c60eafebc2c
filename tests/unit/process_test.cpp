// The environment, piped children, waits, signal installation, the -S
// script search and the current directory.
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support.h"

extern char **environ;

namespace {

class ProcessTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    saved_environ_ = environ;
    saved_safe_ = QN_use_safe_putenv;
  }
  void TearDown() override {
    environ = saved_environ_;
    QN_use_safe_putenv = saved_safe_;
    InterpTest::TearDown();
  }

  static int Entries(const char *name) {
    const size_t len = strlen(name);
    int n = 0;
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, name, len) == 0 && (*e)[len] == '=') ++n;
    return n;
  }

  static std::string Croaked(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    const std::string err = testing::internal::GetCapturedStderr();
    return code ? err : "";
  }

  char **saved_environ_ = nullptr;
  U8 saved_safe_ = 0;
};

TEST_F(ProcessTest, EnvironmentEditsKeepOneEntryPerName) {
  QN_use_safe_putenv = 0;
  char **before = environ;
  Quon_my_setenv("QUON_TEST_ABSENT", nullptr);
  EXPECT_NE(environ, before);  // the first edit works on a copy
  EXPECT_EQ(Entries("QUON_TEST_ABSENT"), 0);

  Quon_my_setenv("QUON_TEST_VAR", "one");
  Quon_my_setenv("QUON_TEST_VAR", "two");
  EXPECT_EQ(Entries("QUON_TEST_VAR"), 1);
  EXPECT_STREQ(getenv("QUON_TEST_VAR"), "two");
  STRLEN len = 0;
  EXPECT_STREQ(Quon_getenv_len("QUON_TEST_VAR", &len), "two");
  EXPECT_EQ(len, 3u);

  Quon_my_setenv("QUON_TEST_VAR", nullptr);
  EXPECT_EQ(getenv("QUON_TEST_VAR"), nullptr);

  Quon_my_setenv("QUON_TEST_VAR", "x");
  Quon_my_clearenv();
  EXPECT_EQ(environ[0], nullptr);
  Quon_my_setenv("QUON_TEST_VAR", "y");  // a cleared environment grows again
  EXPECT_STREQ(getenv("QUON_TEST_VAR"), "y");
}

TEST_F(ProcessTest, SafePutenvDeletionLeavesAnEmptyValue) {
  QN_use_safe_putenv = 1;
  Quon_my_setenv("QUON_TEST_SAFE", "v");
  EXPECT_STREQ(getenv("QUON_TEST_SAFE"), "v");
  Quon_my_setenv("QUON_TEST_SAFE", nullptr);
  EXPECT_STREQ(getenv("QUON_TEST_SAFE"), "");
  unsetenv("QUON_TEST_SAFE");
}

TEST_F(ProcessTest, ForkOpenGivesTheChildNoHandleAndItsOwnPid) {
  SetUpMainStash();
  QuonIO *h = Quon_my_popen("-", "r");
  if (!h) {
    // The child: its standard output is the pipe to the parent.
    SV *pid = GvSV(Quon_gv_fetchpv("$", 0, SVt_PV));
    const bool ok = QN_forkprocess == 0 && pid && SvIV(pid) == (IV)getpid() && SvREADONLY(pid);
    const char *msg = ok ? "child ok" : "child bad";
    if (write(1, msg, strlen(msg)) < 0) _exit(2);
    _exit(0);
  }
  char buf[32] = {};
  SSize_t got = 0, n;
  while ((n = Quon_QuonIO_read(h, buf + got, sizeof buf - 1 - got)) > 0) got += n;
  EXPECT_STREQ(buf, "child ok");
  EXPECT_GT(QN_forkprocess, 0);
  EXPECT_EQ(Quon_my_pclose(h), 0);
  EXPECT_EQ(waitpid(QN_forkprocess, nullptr, WNOHANG), -1);  // reaped: no zombie
  TearDownMainStash();
}

TEST_F(ProcessTest, WaitForNoProcessReturnsAtOnce) {
  int status = 0;
  EXPECT_EQ(Quon_wait4pid(0, &status, 0), -1);
}

TEST_F(ProcessTest, SignalInstallationReturnsThePreviousHandler) {
  static int caught;
  Sighandler_t mine = [](int) { ++caught; };
  Sighandler_t old = Quon_rsignal(SIGUSR1, mine);
  EXPECT_NE(old, SIG_ERR);
  EXPECT_EQ(Quon_rsignal_state(SIGUSR1), mine);
  raise(SIGUSR1);
  EXPECT_EQ(caught, 1);

  Sigsave_t saved;
  EXPECT_EQ(Quon_rsignal_save(SIGUSR1, SIG_IGN, &saved), 0);
  EXPECT_EQ(Quon_rsignal_state(SIGUSR1), SIG_IGN);
  EXPECT_EQ(Quon_rsignal_restore(SIGUSR1, &saved), 0);
  EXPECT_EQ(Quon_rsignal_state(SIGUSR1), mine);
  Quon_rsignal(SIGUSR1, old);
  EXPECT_EQ(Quon_rsignal(-1, SIG_IGN), SIG_ERR);
}

TEST_F(ProcessTest, ScriptSearch) {
  char *copy = Quon_find_script("dir/script", true, nullptr, 1);
  EXPECT_STREQ(copy, "dir/script");
  Safefree(copy);
  copy = Quon_find_script("script", false, nullptr, 1);
  EXPECT_STREQ(copy, "script");
  Safefree(copy);

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char dir[] = "/tmp/quon_find_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  const char *old_path = getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  setenv("PATH", "/nonexistent-quon-dir", 1);

  EXPECT_EQ(Quon_find_script("qscript", true, nullptr, 0), nullptr);
  const std::string absent = Croaked([] { Quon_find_script("qscript", true, nullptr, 1); });
  EXPECT_EQ(absent.rfind("Can't find qscript on PATH", 0), 0u) << absent;
  EXPECT_EQ(absent.find("not in PATH"), std::string::npos) << absent;
  FILE *f = fopen("qscript", "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The script is here but "." is not searched: the message says so.
  EXPECT_EQ(Croaked([] { Quon_find_script("qscript", true, nullptr, 1); })
                .rfind("Can't find qscript on PATH, '.' not in PATH", 0),
            0u);

  unlink("qscript");
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir);
}

TEST_F(ProcessTest, CurrentDirectory) {
  SV *sv = Quon_newSV(0);
  EXPECT_TRUE(Quon_getcwd_sv(sv));
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(SvPV_nolen(sv), cwd);
  EXPECT_EQ(Quon_my_dirfd(nullptr), -1);
}

}  // namespace
