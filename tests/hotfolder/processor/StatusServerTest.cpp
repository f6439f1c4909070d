#include "hotfolder/processor/StatusServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>

#include "hotfolder/shared/StatusLinkPaths.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/SecondAccount.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kBase = 4444;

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

// A window-mode server in a machine root of its own, and a panel socket in our own link
// folder that sends polls and collects the replies.
struct Link {
  explicit Link(bool activate = true) {
    TSGStatusServer::Options options;
    options.base = kBase;
    options.retry_ms = 20;
    options.snapshot = [] {
      StatusSnapshot s;
      s.computer = u"Myhost";
      s.cycle_counter = 5;
      s.jobs_processed = 3;
      s.docs_in_queue = 2;
      s.total_errors = 1;
      s.rule = u"New Rule";
      s.file = u"a \"b\".pdf";
      s.waiting_for_queue = true;
      return s;
    };
    options.terminate = [this] {
      std::lock_guard lock(mutex);
      ++terminates;
      arrived.notify_all();
    };
    options.error = [this](const String& text) {
      std::lock_guard lock(mutex);
      errors.push_back(win::Utf16ToUtf8(text));
    };
    server = std::make_unique<TSGStatusServer>(options);
    if (activate) {
      EXPECT_TRUE(server->Activate());
      OpenPanel();
    }
  }
  void OpenPanel() {
    EXPECT_TRUE(panel.Bind(StatusPanelPath(kBase)));
    panel.Listen([this](const std::string& bytes, const net::LocalSource&) {
      std::lock_guard lock(mutex);
      replies.push_back(bytes);
      arrived.notify_all();
    });
  }
  // Sends and waits up to 10 s for the reply; the reply, or "" when none came. The server
  // handles datagrams in order, so once this reply is here every earlier datagram was handled.
  std::string Poll(const std::string& bytes = "Sluicegate") {
    std::unique_lock lock(mutex);
    const size_t before = replies.size();
    lock.unlock();
    panel.SendTo(server->ListenPath(), bytes);
    lock.lock();
    arrived.wait_for(lock, 10s, [&] { return replies.size() > before; });
    return replies.size() > before ? replies.back() : std::string();
  }
  int Terminates() {
    std::lock_guard lock(mutex);
    return terminates;
  }
  // A terminate request is obeyed right after its reply goes out, on the server's thread: the
  // count once it reaches `count`, or after 10 s (a bound on a hang) whatever it is.
  int TerminatesOnceAt(int count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, 10s, [&] { return terminates >= count; });
    return terminates;
  }

  tsl::testing::ScopedMachineRoot root;
  std::unique_ptr<TSGStatusServer> server;
  net::LocalDatagramSocket panel;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> replies;
  std::vector<std::string> errors;
  int terminates = 0;
};

TEST(StatusServer, APollGetsTwelveItems) {
  Link link;
  std::vector<std::string> items = Items(link.Poll());
  ASSERT_EQ(items.size(), 12u);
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
  // The marker followed by more characters is a poll too.
  EXPECT_FALSE(link.Poll("Sluicegate and more").empty());
  EXPECT_EQ(link.Terminates(), 0);
}

TEST(StatusServer, ItListensInAFolderOnlyItsAccountMayWrite) {
  Link link;
  struct stat folder, socket;
  ASSERT_EQ(lstat(StatusLinkFolder(geteuid()).c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_uid, geteuid());
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(link.server->ListenPath().c_str(), &socket), 0);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(link.server->ListenPath(), StatusLinkFolder(geteuid()) + "/status-4446");
  // A second processor of the same link does not take the socket from the first.
  TSGStatusServer::Options options;
  options.base = kBase;
  options.retry_ms = 60000;
  std::vector<std::string> errors;
  options.error = [&](const String& text) { errors.push_back(win::Utf16ToUtf8(text)); };
  TSGStatusServer second(options);
  EXPECT_FALSE(second.Activate());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Address already in use"), std::string::npos) << errors[0];
  EXPECT_FALSE(link.Poll().empty()) << "the first still answers";
  second.Deactivate();
  link.server->Deactivate();
  EXPECT_FALSE(std::filesystem::exists(StatusLinkPath(geteuid(), kBase + 2)));
}

TEST(StatusServer, TerminateNeedsTheMarkerAndOurUid) {
  Link link;
  link.panel.SendTo(link.server->ListenPath(), "xxxxxxxxxx Terminate");
  EXPECT_FALSE(link.Poll().empty());  // handled after the one without the marker
  EXPECT_EQ(link.Terminates(), 0) << "no marker";
  EXPECT_FALSE(link.Poll("Sluicegate Terminate").empty());
  EXPECT_EQ(link.TerminatesOnceAt(1), 1) << "obeyed right after the reply";
  // Root's socket is answered, but only our own account may stop us.
  net::LocalSource root;
  root.uid = 0;
  if (geteuid() != 0) {
    EXPECT_FALSE(link.server->HandleDatagram("Sluicegate Terminate", root));
    EXPECT_EQ(link.Terminates(), 1);
  }
  net::LocalSource stranger;
  stranger.uid = 65534;
  stranger.path = link.panel.Path();
  EXPECT_FALSE(link.server->HandleDatagram("Sluicegate Terminate", stranger));
  EXPECT_EQ(link.Terminates(), 1);
}

// Another account can neither stop the processor nor read its status: the link folder keeps
// it out, and where a careless administrator opened the folder up, the kernel still names the
// sender and the processor ignores it.
TEST(StatusServer, AnotherAccountCanNeitherStopNorReadItAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as a second account (CI runs as root)";
  Link link;
  chmod(link.root.path().c_str(), 0755);
  chmod((link.root.path() + "/run").c_str(), 0755);
  const std::string listen = link.server->ListenPath();
  EXPECT_EQ(
      testing::AsNobody([&] { return testing::SendDatagram(listen, "Sluicegate Terminate"); }),
      EACCES);

  // Opened up: a socket of its own, even one named like ours, is heard but not obeyed, and
  // gets no reply.
  tsl::testing::TempDir theirs;
  ASSERT_EQ(chown(theirs.path().c_str(), 65534, 65534), 0);
  chmod(StatusLinkFolder(0).c_str(), 0755);
  chmod(listen.c_str(), 0777);
  const std::string from = theirs.File("panel-4444");  // made before the fork: no allocation after
  int go[2], result[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(result), 0);
  pid_t child = fork();
  if (child == 0) {
    if (!testing::BecomeNobody())
      _exit(3);
    const int fd = testing::BoundDatagramSocket(from);
    if (fd < 0)
      _exit(5);
    for (const char* bytes : {"Sluicegate Terminate", "Sluicegate"}) {
      if (testing::SendDatagram(listen, bytes, fd) != 0)
        _exit(6);
    }
    (void)!write(result[1], "s", 1);
    char byte;
    if (read(go[0], &byte, 1) != 1)
      _exit(8);
    _exit(recv(fd, &byte, 1, MSG_DONTWAIT) >= 0 ? 7 : 0);
  }
  char sent = 0;
  ASSERT_EQ(read(result[0], &sent, 1), 1);
  ASSERT_FALSE(link.Poll().empty());  // handled after theirs
  EXPECT_EQ(link.Terminates(), 0);
  (void)!write(go[1], "g", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "7: the other account read the status reply";
  for (int fd : {go[0], go[1], result[0], result[1]})
    close(fd);
}

// Another account makes the service's link folder before the service runs: the service, as
// root, sets that folder aside untouched and opens its link in a folder of its own at once.
TEST(StatusServer, ASquattedLinkFolderIsTakenBackAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as a second account (CI runs as root)";
  Link link(false);
  chmod(link.root.path().c_str(), 0755);
  const std::string shared = link.root.path() + "/run/sluicegate";
  std::filesystem::create_directories(shared);
  chmod((link.root.path() + "/run").c_str(), 0755);
  chmod(shared.c_str(), 01777);
  const std::string squat = StatusLinkFolder(0);
  ASSERT_EQ(testing::AsNobody([&] { return mkdir(squat.c_str(), 0777) == 0 ? 0 : errno; }), 0);

  EXPECT_TRUE(link.server->Activate());
  EXPECT_TRUE(link.server->Active());
  struct stat st {};
  ASSERT_EQ(lstat(squat.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(shared))
    aside += entry.path().filename().string().rfind("0.foreign-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(aside, 1);
  link.OpenPanel();
  EXPECT_FALSE(link.Poll().empty());
  std::lock_guard lock(link.mutex);
  EXPECT_TRUE(link.errors.empty()) << link.errors[0];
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
