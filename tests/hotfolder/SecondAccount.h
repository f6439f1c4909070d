// For tests that attack the status link as a second account (nobody, 65534) from a forked
// child. Nothing here allocates, so the helpers are safe in a child of a threaded test.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace sg::testing {

// Takes nobody's gid and uid; false when either change failed.
inline bool BecomeNobody() {
  return setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

// Runs `body` in a child under nobody; its exit code (3 when the uid change failed, 4 when it
// did not exit). `body` must not allocate: the test process has threads.
inline int AsNobody(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (!BecomeNobody())
      _exit(3);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// The Unix datagram address of `path`; false when the path does not fit.
inline bool DatagramAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path)
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A datagram socket bound to `path`; -1 when it could not be made or bound.
inline int BoundDatagramSocket(const std::string& path) {
  sockaddr_un address;
  if (!DatagramAddress(path, &address))
    return -1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` to the socket at `to` from `from`, or from a fresh unbound socket when `from`
// is -1; 0 when sent, else the errno.
inline int SendDatagram(const std::string& to, const char* bytes, int from = -1) {
  sockaddr_un address;
  if (!DatagramAddress(to, &address))
    return ENAMETOOLONG;
  const int fd = from >= 0 ? from : socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0)
    return errno;
  int error = 0;
  if (sendto(fd, bytes, std::strlen(bytes), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address) < 0)
    error = errno;
  if (from < 0)
    close(fd);
  return error;
}

}  // namespace sg::testing
