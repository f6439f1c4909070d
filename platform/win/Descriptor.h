// Helpers for native file descriptors (files, pipes and sockets) that the layers above share.
#pragma once

#include <string_view>

namespace win {

// Writes every byte of `bytes` to `fd`, going on after a signal interrupts the call and after a
// partial write. On a socket whose peer has gone the write fails instead of raising SIGPIPE.
// False, with errno set, when a write fails or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace win
