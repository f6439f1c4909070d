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

// True when the datagram came from the loopback network (127.0.0.0/8).
bool IsLoopbackSource(const UdpSource& source);

// The uid owning the UDP socket on `port` that can send from loopback (bound to 127.0.0.1 or
// to every address, IPv4 or IPv6), from /proc/net/udp and udp6; -1 when there is none. Lets a
// receiver check that a datagram's sender belongs to the account it trusts.
int64_t LoopbackUdpOwner(uint16_t port);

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
