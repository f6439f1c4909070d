#include "hotfolder/processor/StatusServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "tests/hotfolder/FreeUdpBase.h"

namespace sg {
namespace {

std::vector<std::string> Items(const std::string& reply) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(reply);
  while (std::getline(in, item, '\x02'))
    items.push_back(item);
  if (!reply.empty() && reply.back() == '\x02')
    items.emplace_back();
  return items;
}

// Four free loopback ports in a row, searched from this program's own range.
uint16_t FreeBase() {
  return testing::FreeUdpBaseFrom(static_cast<uint16_t>(20000 + getpid() % 20000));
}

// A server in window mode with a reply catcher on its reply port and a sender socket.
struct Link {
  Link() {
    TSGStatusServer::Options options;
    options.base = FreeBase();
    options.snapshot = [this] {
      StatusSnapshot s;
      s.computer = u"Myhost";
      s.cycle_counter = 5;
      s.jobs_processed = 3;
      s.docs_in_queue = 2;
      s.total_errors = 1;
      s.rule = u"New Rule";
      s.file = u"a \"b\".pdf";
      s.waiting_for_queue = waiting;
      return s;
    };
    options.terminate = [this] { ++terminates; };
    server = std::make_unique<TSGStatusServer>(options);
    EXPECT_TRUE(server->Activate());
    EXPECT_TRUE(catcher.Bind("127.0.0.1", server->ReplyPort()));
    catcher.Listen([this](const std::string& bytes, const net::UdpSource&) {
      std::lock_guard lock(mutex);
      replies.push_back(bytes);
      arrived.notify_all();
    });
    EXPECT_TRUE(sender.Bind("127.0.0.1", 0));
  }
  // Sends, then waits up to 2 s until `total` replies arrived in all; when that many are here
  // already, waits 300 ms for one that should not come. The replies' count.
  size_t Send(const std::string& bytes, size_t total) {
    std::unique_lock lock(mutex);
    const size_t before = replies.size();
    lock.unlock();
    sender.SendTo("127.0.0.1", server->ListenPort(), bytes);
    lock.lock();
    if (total > before)
      arrived.wait_for(lock, std::chrono::seconds(2), [&] { return replies.size() >= total; });
    else
      arrived.wait_for(lock, std::chrono::milliseconds(300),
                       [&] { return replies.size() > before; });
    return replies.size();
  }

  std::unique_ptr<TSGStatusServer> server;
  net::UdpSocket catcher, sender;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> replies;
  std::atomic<int> terminates{0};
  bool waiting = true;
};

TEST(StatusServer, APollGetsTwelveItems) {
  Link link;
  ASSERT_EQ(link.Send("Sluicegate", 1), 1u);
  std::vector<std::string> items = Items(link.replies[0]);
  ASSERT_EQ(items.size(), 12u) << link.replies[0];
  EXPECT_EQ(items[0], "Sluicegate");
  EXPECT_EQ(items[1], "Myhost");
  EXPECT_EQ(items[2], "5");
  EXPECT_EQ(items[3], "3");
  EXPECT_EQ(items[4], "2");
  EXPECT_EQ(items[5], "1");
  EXPECT_EQ(items[7], "WND");
  EXPECT_EQ(items[8], "\"New Rule\"");
  EXPECT_EQ(items[9], "\"a \"\"b\"\".pdf\"");
  EXPECT_EQ(items[10], "Queue");
  EXPECT_EQ(items[11], "Queue");
  // The marker followed by more characters is a poll too; in lower case it is not.
  EXPECT_EQ(link.Send("Sluicegate and more", 2), 2u);
  EXPECT_EQ(link.Send("sluicegate", 2), 2u);
  EXPECT_EQ(link.terminates, 0);
}

TEST(StatusServer, ItListensOnLoopbackOnly) {
  Link link;
  std::ifstream in("/proc/net/udp");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char entry[32];
  std::snprintf(entry, sizeof entry, "0100007F:%04X", link.server->ListenPort());
  EXPECT_NE(text.find(entry), std::string::npos) << text;
  std::snprintf(entry, sizeof entry, "00000000:%04X", link.server->ListenPort());
  EXPECT_EQ(text.find(entry), std::string::npos);
  // A datagram from outside the loopback network is dropped: no reply, no terminate.
  net::UdpSource outside;
  outside.address.sin_family = AF_INET;
  outside.address.sin_port = htons(link.server->ReplyPort());
  inet_pton(AF_INET, "10.1.2.3", &outside.address.sin_addr);
  EXPECT_FALSE(link.server->HandleDatagram("Sluicegate Terminate", outside));
  EXPECT_EQ(link.terminates, 0);
}

// Runs `body` in a child under the uid of nobody; its exit code (3 when the uid change failed).
int AsNobody(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(3);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// Sends `bytes` to 127.0.0.1:`to` from a socket bound to `from_address`:`from_port`; 0 when
// sent. The socket stays open a while, so that the server can look it up.
int SendFrom(const char* from_address, uint16_t from_port, uint16_t to, const char* bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(from_port);
  inet_pton(AF_INET, from_address, &from.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
    return 5;
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(to);
  inet_pton(AF_INET, "127.0.0.1", &dest.sin_addr);
  if (sendto(fd, bytes, strlen(bytes), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
    return 6;
  usleep(300000);
  return 0;
}

TEST(StatusServer, TerminateNeedsTheMarkerAndOurUid) {
  Link link;
  link.Send("xxxxxxxxxx Terminate", 0);
  EXPECT_EQ(link.terminates, 0) << "no marker";
  EXPECT_EQ(link.Send("Sluicegate Terminate", 1), 1u);
  // The request is obeyed right after the reply is sent.
  for (int i = 0; i < 100 && link.terminates == 0; ++i)
    usleep(10000);
  EXPECT_EQ(link.terminates, 1);
}

TEST(StatusServer, AnotherAccountCanNeitherStopNorReadIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as a second account";
  Link link;
  const uint16_t listen = link.server->ListenPort();
  const uint16_t ours = link.sender.BoundPort();
  // From 127.0.0.2 on the very port our own socket holds on 127.0.0.1, from 127.0.0.1 on a port
  // of its own, and from every address: none is obeyed or answered.
  EXPECT_EQ(AsNobody([&] { return SendFrom("127.0.0.2", ours, listen, "Sluicegate Terminate"); }),
            0);
  EXPECT_EQ(AsNobody([&] { return SendFrom("127.0.0.1", 0, listen, "Sluicegate Terminate"); }), 0);
  EXPECT_EQ(AsNobody([&] { return SendFrom("0.0.0.0", 0, listen, "Sluicegate"); }), 0);
  usleep(200000);
  EXPECT_EQ(link.terminates, 0);
  {
    std::lock_guard lock(link.mutex);
    EXPECT_TRUE(link.replies.empty());
  }

  // Another account holding the reply port gets no status, even when we ask.
  link.catcher.Close();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(3);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(link.server->ReplyPort());
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      _exit(5);
    (void)!write(pipe_fds[1], "b", 1);
    timeval wait{1, 500000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[512];
    _exit(recv(fd, buffer, sizeof buffer, 0) > 0 ? 7 : 0);
  }
  close(pipe_fds[1]);
  char bound = 0;
  ASSERT_EQ(read(pipe_fds[0], &bound, 1), 1);
  close(pipe_fds[0]);
  link.sender.SendTo("127.0.0.1", listen, "Sluicegate");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "7: the other account read the status reply";
}

TEST(StatusServer, ItemsAreQuotedWhereNeeded) {
  EXPECT_EQ(QuoteStatusItem(""), "");
  EXPECT_EQ(QuoteStatusItem("plain"), "plain");
  EXPECT_EQ(QuoteStatusItem("a\x02z"), "\"a\x02z\"");
  EXPECT_EQ(QuoteStatusItem("tab\there"), "\"tab\there\"");
  StatusSnapshot s;
  s.file = u"\u00fcber.pdf";
  EXPECT_EQ(Items(StatusReplyText(s, "1.2.3.4", true))[9], "?ber.pdf");
  EXPECT_EQ(Items(StatusReplyText(s, "1.2.3.4", true))[7], "SVC");
  EXPECT_EQ(Items(StatusReplyText(s, "1.2.3.4", true))[10], "");
}

}  // namespace
}  // namespace sg
