// The fuzz target of tavo: each input is an awk program, translated by the
// tavo program in a child process (tavo keeps its state in globals and ends
// with exit on the first error, so it cannot run in this process). Any
// outcome but a translation or an error message with status 1 (a signal,
// a sanitizer report, another status) is a finding, reported by abort.
// Coverage comes from the child, which the engine does not see: this target
// mutates blindly around its corpus.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef TAVO_PATH
#error "TAVO_PATH names the tavo program"
#endif

namespace {

// A sanitizer report in the child exits with this status.
const int kSanitizerStatus = 86;

std::string g_program;

bool S_write_program(const uint8_t *data, size_t size) {
  FILE *f = fopen(g_program.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_program = "/tmp/quonfuzz-tavo-" + std::to_string(getpid()) + ".awk";
  setenv("ASAN_OPTIONS", "detect_leaks=0:exitcode=86", 1);
  setenv("UBSAN_OPTIONS", "halt_on_error=1:exitcode=86", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192 || !S_write_program(data, size)) return 0;
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(TAVO_PATH, "tavo", g_program.c_str(), (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  unlink(g_program.c_str());
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 1)) {
    fprintf(stderr, "fuzz: tavo ended with %s %d\n", WIFSIGNALED(status) ? "signal" : "status",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    abort();
  }
  return 0;
}
