// Waiting for a started program's ready pipe. Internal to platform/scm.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace scm {

// Waits until `fd` has something to read (or its writer has gone), up to `deadline`, again
// after a signal interrupts the wait. False when the deadline passes or the wait fails.
inline bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR)
      continue;
    return n > 0;
  }
}

}  // namespace scm
