// Replays every file of the given folders through a fuzz target's entry point, so the
// corpus and the test fixtures run under the sanitizers in CI without libFuzzer. A folder
// that is missing or holds no file fails the run: a replay over nothing proves nothing.
// Each input may take at most kInputCpuSeconds of processor time: the corpus keeps inputs
// that once cost minutes, and a replay that only waited for them would not notice their
// cost coming back. Processor time, not wall clock, so that a loaded machine does not fail it.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Five times the fuzz campaign's bound of 2 s per input, which holds in the slower coverage
// build: room for a loaded machine, and the slowest input of the corpus takes about 2.4 s.
constexpr double kInputCpuSeconds = 10.0;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s corpus-folder-or-file...\n", argv[0]);
    return 2;
  }
  size_t count = 0;
  double slowest = 0;
  std::filesystem::path slowest_file;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path root(argv[i]);
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) {
      std::fprintf(stderr, "%s: no such corpus: %s\n", argv[0], argv[i]);
      return 1;
    }
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_regular_file(root)) {
      files.push_back(root);
    } else {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
          files.push_back(entry.path());
    }
    if (files.empty()) {
      std::fprintf(stderr, "%s: no input in %s\n", argv[0], argv[i]);
      return 1;
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
        return 1;
      }
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      const double start = ProcessCpuSeconds();
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      const double spent = ProcessCpuSeconds() - start;
      if (spent > kInputCpuSeconds) {
        std::fprintf(stderr, "%s: %s took %.1f s of processor time, over the bound of %.0f s\n",
                     argv[0], file.c_str(), spent, kInputCpuSeconds);
        return 1;
      }
      if (spent > slowest) {
        slowest = spent;
        slowest_file = file;
      }
      ++count;
    }
  }
  std::printf("replayed %zu input(s); the slowest took %.2f s: %s\n", count, slowest,
              slowest_file.c_str());
  return 0;
}
