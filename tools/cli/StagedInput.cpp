#include "tools/cli/StagedInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/base/DecoderLimits.h"
#include "tools/cli/Cli.h"

namespace cli {

namespace {

// A stream holds at most this much: more than any picture or document the tools read from a
// pipe, far less than an endless device such as /dev/zero would fill the temporary folder with.
// A lower decoder limit lowers it too.
constexpr uint64_t kMostStagedBytes = uint64_t{256} << 20;

enum class Copy { kDone, kFailed, kTooLarge };

// Copies everything `from` gives into `to`, up to `most` bytes; kFailed with errno set.
Copy CopyAll(int from, int to, uint64_t most) {
  char buffer[65536];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0)
      return Copy::kDone;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Copy::kFailed;
    }
    total += static_cast<uint64_t>(n);
    if (total > most)
      return Copy::kTooLarge;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR)
          continue;
        return Copy::kFailed;
      }
      done += w;
    }
  }
}

// The temporary file of the run, removed when a signal ends the run while it exists. The
// handler may only use what is safe in a signal: the name sits in a fixed buffer.
char g_staged_name[4096];
volatile sig_atomic_t g_staged = 0;
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kEndingSignals)];

void RemoveStagedAndEnd(int signal) {
  if (g_staged != 0)
    ::unlink(g_staged_name);
  // The default action ends the run as the signal would have.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Removes the file when a signal ends the run; a signal the caller ignores or handles keeps
// its handling.
void RemoveOnSignal(const std::string& name) {
  if (name.size() >= sizeof g_staged_name)
    return;
  std::memcpy(g_staged_name, name.c_str(), name.size() + 1);
  g_staged = 1;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction ours {};
    ours.sa_handler = RemoveStagedAndEnd;
    sigemptyset(&ours.sa_mask);
    if (::sigaction(kEndingSignals[i], nullptr, &g_previous[i]) == 0 &&
        g_previous[i].sa_handler == SIG_DFL)
      ::sigaction(kEndingSignals[i], &ours, nullptr);
  }
}

void StopRemovingOnSignal() {
  if (g_staged == 0)
    return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (g_previous[i].sa_handler == SIG_DFL)
      ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  g_staged = 0;
}

}  // namespace

StagedInput::~StagedInput() {
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    StopRemovingOnSignal();
  }
}

bool StagedInput::Prepare(const std::string& name) {
  path_ = name;
  // Opened first and judged by what was opened: the name may be replaced in between.
  const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0) {
    // A name that does not exist, or a file that cannot be opened, is left to the caller.
    const int error = errno;
    if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode))
      return true;
    FailText(name, std::string("cannot be read: ") + std::strerror(error));
    return false;
  }
  if (::fstat(in, &st) != 0 || S_ISREG(st.st_mode)) {
    ::close(in);
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(in);
    FailText(name, "is a folder, not a file");
    return false;
  }
  // A pipe, FIFO, socket or device: read once, to its end.
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/" +
                        Name() + "-input-XXXXXX";
  const int out = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    FailText(name, std::string("cannot be held in a temporary file: ") + std::strerror(error));
    return false;
  }
  temporary_ = pattern;
  RemoveOnSignal(temporary_);
  const uint64_t most = std::min(kMostStagedBytes, glib::DecoderByteLimit());
  const Copy copied = CopyAll(in, out, most);
  const int error = errno;
  ::close(in);
  if (::close(out) != 0 || copied == Copy::kFailed) {
    FailText(name, std::string("cannot be read to its end: ") + std::strerror(error));
    return false;
  }
  if (copied == Copy::kTooLarge) {
    FailText(name, "holds more than the " + std::to_string(most >> 20) +
                       " MB that an input read from a stream may hold");
    return false;
  }
  path_ = temporary_;
  ShowPathAs(temporary_, name);
  return true;
}

}  // namespace cli
