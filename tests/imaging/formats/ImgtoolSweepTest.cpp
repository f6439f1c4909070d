// imgtool convert over the known-bad images of public test suites (Debian's gdk-pixbuf-tests
// and checkit-tiff): every file must end, by itself, within a time bound, without a crash or a
// sanitizer report, and without more than 1 GiB resident. Files run two at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whether the programs under test carry the address sanitizer: its runtime is linked into the
// test binary too (the test bodies themselves are compiled without it).
const bool kSanitized = tsl::testing::Sanitized();

const double kSecondsPerFile = kSanitized ? 10.0 : 2.0;
constexpr long kMaxResidentKb = 1024L * 1024;  // 1 GiB
constexpr int kWorkers = 2;

const char* const kFolders[] = {
    "/usr/libexec/installed-tests/gdk-pixbuf/test-images/fail",
    "/usr/libexec/installed-tests/gdk-pixbuf/test-images/randomly-modified",
    "/usr/share/checkit_tiff/tiffs_should_fail",
};

std::string Imgtool() {
  const char* bin = std::getenv("TSL_BINARY_DIR");
  return std::string(bin != nullptr ? bin : "build/default") + "/bin/imgtool";
}

struct Child {
  std::string input;
  std::string output;
  std::string log;  // the child's stderr
  pid_t pid = -1;
  Clock::time_point start;
  bool killed = false;
};

pid_t Spawn(const std::string& tool, const Child& run) {
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  const int err = open(run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_RDWR);
  if (err < 0 || null < 0)
    _exit(126);
  dup2(null, 0);
  dup2(null, 1);
  dup2(err, 2);
  unsetenv("TSL_DECODER_LIMIT_MB");  // the default limit is the one under test
  if (!kSanitized) {
    // A runaway stops at 4 GiB of address space instead of taking the machine's memory.
    const rlimit as{rlim_t{4} << 30, rlim_t{4} << 30};
    setrlimit(RLIMIT_AS, &as);
  }
  execl(tool.c_str(), tool.c_str(), "convert", run.input.c_str(), run.output.c_str(),
        static_cast<char*>(nullptr));
  _exit(127);
}

TEST(ImgtoolSweep, KnownBadImagesEndQuicklyAndCleanly) {
  std::vector<std::string> files;
  for (const char* folder : kFolders) {
    std::error_code ec;
    ASSERT_TRUE(fs::is_directory(folder, ec))
        << folder << " is missing (gdk-pixbuf-tests and checkit-tiff, scripts/packages.txt)";
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
      if (entry.is_regular_file())
        files.push_back(entry.path().string());
  }
  ASSERT_GT(files.size(), 50u) << "too few known-bad images found";
  std::sort(files.begin(), files.end());

  const std::string tool = Imgtool();
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
  tsl::testing::TempDir dir;
  std::vector<Child> running;
  size_t next = 0;
  size_t finished = 0;
  while (next < files.size() || !running.empty()) {
    while (next < files.size() && running.size() < kWorkers) {
      Child run;
      run.input = files[next];
      run.output = dir.File(std::to_string(next) + ".png");
      run.log = dir.File(std::to_string(next) + ".log");
      run.start = Clock::now();
      run.pid = Spawn(tool, run);
      ASSERT_GT(run.pid, 0);
      running.push_back(run);
      ++next;
    }
    bool reaped = false;
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      rusage usage{};
      const pid_t done = wait4(it->pid, &status, WNOHANG, &usage);
      const double seconds = std::chrono::duration<double>(Clock::now() - it->start).count();
      if (done == 0) {
        if (seconds > kSecondsPerFile && !it->killed) {
          kill(it->pid, SIGKILL);
          it->killed = true;
        }
        ++it;
        continue;
      }
      ASSERT_EQ(done, it->pid);
      const std::string log = tsl::testing::ReadFile(it->log);
      EXPECT_FALSE(it->killed) << it->input << " ran past " << kSecondsPerFile << " s";
      EXPECT_FALSE(WIFSIGNALED(status) && !it->killed)
          << it->input << " died of signal " << WTERMSIG(status) << "\n"
          << log;
      EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) < 126)
          << it->input << " could not run: " << WEXITSTATUS(status);
      EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << it->input << "\n" << log;
      EXPECT_EQ(log.find("runtime error:"), std::string::npos) << it->input << "\n" << log;
      EXPECT_LE(usage.ru_maxrss, kMaxResidentKb)
          << it->input << " took " << usage.ru_maxrss / 1024 << " MB resident";
      std::error_code ec;
      fs::remove(it->output, ec);
      ++finished;
      reaped = true;
      it = running.erase(it);
    }
    if (!reaped)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(finished, files.size());
}

}  // namespace
