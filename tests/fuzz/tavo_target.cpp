// The fuzz target of tavo: each input is an awk program, translated by
// tavo's own code in a forked child (tavo keeps its state in globals and
// ends with exit on the first error, so each translation needs a fresh
// process). Any outcome but a translation or an error message with status 1
// (a signal, a sanitizer report, another status) is a finding, reported by
// abort.
//
// The child's coverage counters are its own copy of the parent's: on its
// way out the child copies them into memory shared with the parent, which
// adds them to its own, so that the engine sees the paths the translation
// took and keeps the inputs that reach new ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int tavo_main(int argc, char **argv);

// The counters of the instrumented code, placed between these symbols by the
// linker; absent (null) in a build without coverage.
extern "C" uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern "C" uint8_t __stop___sancov_cntrs[] __attribute__((weak));

namespace {

std::string g_program;
uint8_t *g_shared = nullptr;
size_t g_counters = 0;

bool S_write_program(const uint8_t *data, size_t size) {
  FILE *f = fopen(g_program.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// Runs first among the child's exit handlers and ends it there with the
// translation's status: the engine's own handler would call an exit from
// inside an input a failure.
void S_child_exit(int status, void *) {
  if (g_shared) memcpy(g_shared, __start___sancov_cntrs, g_counters);
  _exit(status);
}

// Adds what the child reached to the parent's counters (saturating, as the
// counters themselves do).
void S_take_counters() {
  if (!g_shared) return;
  for (size_t i = 0; i < g_counters; ++i) {
    if (!g_shared[i]) continue;
    const unsigned sum = __start___sancov_cntrs[i] + g_shared[i];
    __start___sancov_cntrs[i] = sum > 255 ? 255 : static_cast<uint8_t>(sum);
    g_shared[i] = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_program = "/tmp/quonfuzz-tavo-" + std::to_string(getpid()) + ".awk";
  const uintptr_t start = reinterpret_cast<uintptr_t>(__start___sancov_cntrs);
  const uintptr_t stop = reinterpret_cast<uintptr_t>(__stop___sancov_cntrs);
  if (start && stop > start) {
    g_counters = stop - start;
    void *p = mmap(nullptr, g_counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) g_shared = static_cast<uint8_t *>(p);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192 || !S_write_program(data, size)) return 0;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    // A child whose parent is gone (a timeout ends the parent) ends too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // The child starts from the parent's counts: only its own are sent back.
    if (g_shared) memset(__start___sancov_cntrs, 0, g_counters);
    on_exit(S_child_exit, nullptr);
    char name[] = "tavo";
    char *argv[] = {name, g_program.data(), nullptr};
    exit(tavo_main(2, argv));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  S_take_counters();
  unlink(g_program.c_str());
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 1)) {
    fprintf(stderr, "fuzz: tavo ended with %s %d\n", WIFSIGNALED(status) ? "signal" : "status",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    abort();
  }
  return 0;
}
