// Whole files as bytes.
#include "platform/gdi/FileBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/Descriptor.h"
#include "platform/win/Status.h"

namespace gdi {

// Moves whole files between disk and strings through POSIX calls, closing the descriptor on every
// path and reporting failure through the last error.
bool ReadFileBytes(const std::string& path, size_t max_bytes, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return win::FailWithErrno(errno);
  out->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // A signal can interrupt read before data arrives; the read is then repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // errno is saved because close may overwrite it.
      const int e = errno;
      close(fd);
      return win::FailWithErrno(e);
    }
    if (n == 0)
      break;
    out->append(buffer, static_cast<size_t>(n));
    // Exactly `max_bytes` still passes; one byte more fails.
    if (out->size() > max_bytes) {
      close(fd);
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
  }
  close(fd);
  return true;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return win::FailWithErrno(errno);
  if (!win::WriteAll(fd, bytes)) {
    const int e = errno;
    close(fd);
    return win::FailWithErrno(e);
  }
  // Some write errors surface only at close, so its result counts.
  return close(fd) == 0 ? true : win::FailWithErrno(errno);
}

}  // namespace gdi
