#include "platform/win/Descriptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace win {

bool WriteAll(int fd, std::string_view bytes) {
  bool socket = true;
  while (!bytes.empty()) {
    // send() is the only write that can refuse SIGPIPE; a descriptor that is no socket says so
    // once and takes plain writes from then on.
    ssize_t n = -1;
    if (socket) {
      n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      socket = n >= 0 || errno != ENOTSOCK;
    }
    if (!socket)
      n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace win
