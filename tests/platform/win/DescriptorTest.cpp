#include "platform/win/Descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<size_t>(n));
  return got;
}

// Far more than a pipe or socket buffer holds, so the writes come back partial.
constexpr size_t kLarge = size_t{3} << 20;

TEST(Descriptor, WriteAllDeliversEveryByteThroughPipesSocketsAndFiles) {
  const std::string bytes = Pattern(kLarge);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int socket_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket_fds), 0);
  for (const auto& [reader, writer] :
       {std::pair{pipe_fds[0], pipe_fds[1]}, std::pair{socket_fds[0], socket_fds[1]}}) {
    std::string got;
    std::thread drain([&got, reader = reader] { got = ReadToEnd(reader); });
    EXPECT_TRUE(win::WriteAll(writer, bytes));
    close(writer);
    drain.join();
    close(reader);
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
  }

  char name[] = "/tmp/tsl-descriptor-XXXXXX";
  const int file = mkstemp(name);
  ASSERT_GE(file, 0);
  EXPECT_TRUE(win::WriteAll(file, bytes));
  EXPECT_TRUE(win::WriteAll(file, ""));
  ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
  EXPECT_TRUE(ReadToEnd(file) == bytes);
  close(file);
  std::remove(name);
}

TEST(Descriptor, WriteAllFailsWithoutSigpipeWhenThePeerHasGone) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[0]);
  errno = 0;
  // Without MSG_NOSIGNAL this kills the test process.
  EXPECT_FALSE(win::WriteAll(fds[1], "lost"));
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  errno = 0;
  EXPECT_FALSE(win::WriteAll(fds[1], "closed"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
