// Runs a fuzz target over saved inputs, without a fuzzing engine: each
// argument is an input file or a directory of them. The test suite replays
// every target's corpus this way, so an input that once crashed stays a
// regression test in every build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void S_collect(const std::filesystem::path &path, std::vector<std::filesystem::path> &out) {
  if (std::filesystem::is_directory(path)) {
    for (const auto &entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) out.push_back(entry.path());
  } else {
    out.push_back(path);
  }
}

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) S_collect(argv[i], inputs);
  std::sort(inputs.begin(), inputs.end());
  LLVMFuzzerInitialize(&argc, &argv);
  // QUON_REPLAY_TRACE names each input before it runs, to find the one a
  // failure comes from when it needs the state the inputs before it left.
  const bool trace = getenv("QUON_REPLAY_TRACE") != nullptr;
  for (const auto &path : inputs) {
    if (trace) fprintf(stderr, "replay: %s\n", path.c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 1;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
  }
  fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return 0;
}
