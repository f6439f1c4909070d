#include "tools/cli/StagedInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/cli/Cli.h"

namespace cli {

namespace {

// Copies everything `from` gives into `to`; false with errno set on a failure.
bool CopyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0)
      return true;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

StagedInput::~StagedInput() {
  if (!temporary_.empty())
    ::unlink(temporary_.c_str());
}

bool StagedInput::Prepare(const std::string& name) {
  path_ = name;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode))
    return true;
  if (S_ISDIR(st.st_mode)) {
    FailText(name, "is a folder, not a file");
    return false;
  }
  // A pipe, FIFO, socket or device: read once, to its end.
  const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    FailText(name, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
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
  const bool copied = CopyAll(in, out);
  const int error = errno;
  ::close(in);
  if (::close(out) != 0 || !copied) {
    FailText(name, std::string("cannot be read to its end: ") + std::strerror(error));
    return false;
  }
  path_ = temporary_;
  ShowPathAs(temporary_, name);
  return true;
}

}  // namespace cli
