// A UDP socket bound to an address the caller gives (every caller here gives 127.0.0.1), with
// an optional listener thread that hands each datagram and its source to a callback.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace net {

struct UdpSource {
  sockaddr_in address{};
  std::string Host() const;
  uint16_t Port() const;
};

// True when the datagram came from 127.0.0.1 itself. Other 127/8 addresses are refused: any
// account may bind 127.0.0.2 on the port a trusted socket holds on 127.0.0.1.
bool IsLoopbackSource(const UdpSource& source);

class UdpSocket {
 public:
  using Receiver = std::function<void(const std::string& bytes, const UdpSource& source)>;

  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // Binds to the IPv4 address (dotted text) and port; port 0 takes a free one. False with
  // errno kept on failure.
  bool Bind(const std::string& address, uint16_t port);
  uint16_t BoundPort() const;
  bool SendTo(const std::string& address, uint16_t port, const std::string& bytes);
  // Starts the listener thread; datagrams up to 64 KiB.
  bool Listen(Receiver receiver);
  // Stops the listener and closes the socket.
  void Close();

 private:
  void ListenLoop();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  Receiver receiver_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
};

}  // namespace net
