// imgtool and pdftool over a corpus of mutated files (scripts/make-mutated-corpus: bit flips
// and cuts of valid BMP, GIF, PNG, JPEG, TIFF, PCX, DCX, TGA, EMF, WMF and PDF files): every
// run ends by itself within a time bound, without a crash or a sanitizer report, within 1 GiB
// resident, and a run that fails says why on standard error. Files run four at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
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

const bool kSanitized = tsl::testing::Sanitized();
// Runs take well under a second on an idle machine; the bound leaves room for a machine busy
// with other tests, and the sanitizer build is several times slower.
const double kSecondsPerFile = kSanitized ? 20.0 : 4.0;

constexpr long kMaxResidentKb = 1024L * 1024;  // 1 GiB
constexpr size_t kWorkers = 4;

std::string Tool(const char* name) {
  const char* bin = std::getenv("TSL_BINARY_DIR");
  return std::string(bin != nullptr ? bin : "build/default") + "/bin/" + name;
}

struct ToolRun {
  std::vector<std::string> argv;
  std::string input;
  std::string output;
  std::string log;  // the child's stderr
  pid_t pid = -1;
  Clock::time_point start;
  bool killed = false;
};

pid_t Spawn(const ToolRun& run) {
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
    const rlimit as{rlim_t{4} << 30, rlim_t{4} << 30};
    setrlimit(RLIMIT_AS, &as);
  }
  std::vector<char*> args;
  for (const std::string& a : run.argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

bool HasText(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") != std::string::npos;
}

TEST(MutatedCorpus, EveryRunEndsQuicklyCleanlyAndSaysWhyItFailed) {
  const char* source = std::getenv("TSL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string imgtool = Tool("imgtool");
  const std::string pdftool = Tool("pdftool");
  ASSERT_EQ(access(imgtool.c_str(), X_OK), 0) << imgtool;
  ASSERT_EQ(access(pdftool.c_str(), X_OK), 0) << pdftool;

  tsl::testing::TempDir dir;
  setenv("IMGTOOL", imgtool.c_str(), 1);
  // The sanitizer build runs each file several times slower: it takes half the mutations.
  const tsl::testing::ProgramResult made = tsl::testing::RunProgram(
      {std::string(source) + "/scripts/make-mutated-corpus", dir.path(), kSanitized ? "20" : "40"});
  unsetenv("IMGTOOL");
  ASSERT_EQ(made.exit_code, 0) << made.err;

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.File("mutated")))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), kSanitized ? 800u : 1500u) << made.out;
  // Every kind of seed is there.
  for (const char* ext :
       {".bmp", ".gif", ".png", ".jpg", ".tif", ".pcx", ".dcx", ".tga", ".emf", ".wmf", ".pdf"})
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return f.ends_with(ext);
    })) << ext;
  const std::string page = dir.File("seeds/rgb24.bmp");

  std::vector<ToolRun> running;
  size_t next = 0;
  size_t finished = 0;
  size_t failed_runs = 0;
  while (next < files.size() || !running.empty()) {
    while (next < files.size() && running.size() < kWorkers) {
      ToolRun run;
      run.input = files[next];
      const std::string out = dir.File("out" + std::to_string(next));
      if (run.input.ends_with(".pdf")) {
        run.output = out + ".png";
        run.argv = {pdftool, "render", run.input, run.output, "--dpi", "72", "--count", "2"};
      } else if (run.input.ends_with(".emf") || run.input.ends_with(".wmf")) {
        run.output = out + ".bmp";
        run.argv = {imgtool, "watermark", page, run.output, "--picture", run.input};
      } else {
        run.output = out + ".png";
        run.argv = {imgtool, "convert", run.input, run.output};
      }
      run.log = dir.File(std::to_string(next) + ".log");
      run.start = Clock::now();
      run.pid = Spawn(run);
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
      if (WIFEXITED(status)) {
        EXPECT_LT(WEXITSTATUS(status), 126) << it->input << " could not run";
        if (WEXITSTATUS(status) != 0 && !it->killed) {
          ++failed_runs;
          EXPECT_TRUE(HasText(log)) << it->input << " failed with no message";
        }
      }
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
  // The mutations reach the readers' error paths: many runs fail, and many succeed.
  EXPECT_GT(failed_runs, files.size() / 10);
  EXPECT_LT(failed_runs, files.size());
}

}  // namespace
