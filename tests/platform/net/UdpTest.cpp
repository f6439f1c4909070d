/*
 * Sends UDP datagrams between two sockets on the loopback address and checks the bytes and the
 * source that the listener callback receives. The callback hands its results over under a mutex,
 * and the test waits on a condition variable. Address checks and failing calls are tested without
 * traffic.
 */
#include "platform/net/Udp.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace net {
namespace {

TEST(Udp, ListenerHandsDatagramsAndSourcesToTheCallback) {
  UdpSocket server;
  // Port 0 lets the system choose a free port; BoundPort gives the real one for sending.
  ASSERT_TRUE(server.Bind("127.0.0.1", 0));
  std::mutex mutex;
  std::condition_variable arrived;
  std::string got;
  UdpSource from;
  ASSERT_TRUE(server.Listen([&](const std::string& bytes, const UdpSource& source) {
    std::lock_guard lock(mutex);
    got = bytes;
    from = source;
    arrived.notify_all();
  }));

  UdpSocket client;
  ASSERT_TRUE(client.Bind("127.0.0.1", 0));
  std::string payload("stat\0us", 7);
  ASSERT_TRUE(client.SendTo("127.0.0.1", server.BoundPort(), payload));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got, payload);
  // The source carries the client's own bound port, so a reply could be sent back to it.
  EXPECT_EQ(from.Port(), client.BoundPort());
  EXPECT_EQ(from.Host(), "127.0.0.1");
  EXPECT_TRUE(IsLoopbackSource(from));
  lock.unlock();
  server.Close();  // stops the listener without a datagram to wake it
}

TEST(Udp, LoopbackTestAndBadAddresses) {
  UdpSource outside;
  outside.address.sin_family = AF_INET;
  outside.address.sin_addr.s_addr = htonl(0x0A000001);  // 10.0.0.1
  EXPECT_FALSE(IsLoopbackSource(outside));
  UdpSource other;
  other.address.sin_family = AF_INET;
  other.address.sin_addr.s_addr = htonl(0x7F000105);  // 127.0.1.5: any account may bind it
  EXPECT_FALSE(IsLoopbackSource(other));

  UdpSocket socket;
  // The failed bind leaves the socket unbound, so the send after it must fail too.
  EXPECT_FALSE(socket.Bind("not an address", 0));
  EXPECT_FALSE(socket.SendTo("127.0.0.1", 1, "x"));  // not bound
}

}  // namespace
}  // namespace net
