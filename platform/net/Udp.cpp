#include "platform/net/Udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace net {

std::string UdpSource::Host() const {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

uint16_t UdpSource::Port() const {
  return ntohs(address.sin_port);
}

bool IsLoopbackSource(const UdpSource& source) {
  return source.address.sin_family == AF_INET &&
         ntohl(source.address.sin_addr.s_addr) == INADDR_LOOPBACK;
}

namespace {
bool MakeAddress(const std::string& host, uint16_t port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}
}  // namespace

UdpSocket::~UdpSocket() {
  Close();
}

bool UdpSocket::Bind(const std::string& address, uint16_t port) {
  Close();
  sockaddr_in addr;
  if (!MakeAddress(address, port, &addr)) {
    errno = EINVAL;
    return false;
  }
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return false;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    close(fd_);
    fd_ = -1;
    errno = saved;
    return false;
  }
  return true;
}

uint16_t UdpSocket::BoundPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

bool UdpSocket::SendTo(const std::string& address, uint16_t port, const std::string& bytes) {
  sockaddr_in addr;
  if (fd_ < 0 || !MakeAddress(address, port, &addr))
    return false;
  ssize_t n =
      sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return n == static_cast<ssize_t>(bytes.size());
}

bool UdpSocket::Listen(Receiver receiver) {
  if (fd_ < 0 || listener_.joinable())
    return false;
  if (pipe2(wake_, O_CLOEXEC) != 0)
    return false;
  receiver_ = std::move(receiver);
  stopping_ = false;
  listener_ = std::thread([this] { ListenLoop(); });
  return true;
}

void UdpSocket::ListenLoop() {
  std::vector<char> buffer(65536);
  while (!stopping_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    UdpSource source;
    socklen_t len = sizeof source.address;
    ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&source.address), &len);
    if (n < 0)
      continue;
    receiver_(std::string(buffer.data(), static_cast<size_t>(n)), source);
  }
}

void UdpSocket::Close() {
  if (listener_.joinable()) {
    stopping_ = true;
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    listener_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

}  // namespace net
