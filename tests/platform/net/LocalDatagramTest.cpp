#include "platform/net/LocalDatagram.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "tests/support/Testing.h"

namespace net {
namespace {

TEST(LocalDatagram, ListenerGetsBytesWithTheSendersAccountAndSocket) {
  tsl::testing::TempDir dir;
  LocalDatagramSocket server, client;
  ASSERT_TRUE(server.Bind(dir.File("server")));
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, LocalSource>> got;
  ASSERT_TRUE(server.Listen([&](const std::string& bytes, const LocalSource& source) {
    std::lock_guard lock(mutex);
    got.emplace_back(bytes, source);
    arrived.notify_all();
  }));
  ASSERT_TRUE(client.Bind(dir.File("client")));
  const std::string payload("stat\0us", 7);
  ASSERT_TRUE(client.SendTo(server.Path(), payload));
  // An unbound sender is named by the kernel too, without a socket to answer.
  const int unbound = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strncpy(to.sun_path, server.Path().c_str(), sizeof to.sun_path - 1);
  ASSERT_EQ(sendto(unbound, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
  close(unbound);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].first, payload);
  EXPECT_EQ(got[0].second.path, dir.File("client"));
  EXPECT_EQ(got[0].second.uid, getuid());
  EXPECT_EQ(got[0].second.pid, getpid());
  EXPECT_EQ(got[1].second.path, "");
  EXPECT_EQ(got[1].second.uid, getuid());
  lock.unlock();
  server.Close();
  EXPECT_FALSE(std::filesystem::exists(dir.File("server")));
}

TEST(LocalDatagram, BindKeepsLiveSocketsAndReplacesStaleOnes) {
  tsl::testing::TempDir dir;
  LocalDatagramSocket first, second;
  ASSERT_TRUE(first.Bind(dir.File("link")));
  EXPECT_FALSE(second.Bind(dir.File("link")));
  EXPECT_EQ(errno, EADDRINUSE);
  // A socket file whose program has gone is replaced.
  const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strncpy(at.sun_path, dir.File("stale").c_str(), sizeof at.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  close(stale);
  EXPECT_TRUE(second.Bind(dir.File("stale")));
  // Anything but a socket is left alone.
  tsl::testing::WriteFile(dir.File("file"), "data");
  LocalDatagramSocket third;
  EXPECT_FALSE(third.Bind(dir.File("file")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(third.Bind(std::string(200, 'x')));
}

TEST(LocalDatagram, PrivateAndSharedFoldersAreChecked) {
  tsl::testing::TempDir dir;
  std::string error;
  const std::string made = dir.File("made");
  ASSERT_TRUE(EnsurePrivateFolder(made, geteuid(), &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(EnsurePrivateFolder(made, geteuid(), &error)) << "an existing one is kept";

  const std::string open = dir.File("open");
  std::filesystem::create_directory(open);
  chmod(open.c_str(), 0770);
  EXPECT_FALSE(EnsurePrivateFolder(open, geteuid(), &error));
  EXPECT_NE(error.find("others may write"), std::string::npos) << error;
  const std::string link = dir.File("link");
  std::filesystem::create_directory_symlink(made, link);
  EXPECT_FALSE(EnsurePrivateFolder(link, geteuid(), &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  EXPECT_FALSE(EnsurePrivateFolder(made, geteuid() + 1, &error));
  EXPECT_NE(error.find("owned by uid"), std::string::npos) << error;

  const std::string shared = dir.File("shared");
  ASSERT_TRUE(EnsureSharedFolder(shared, &error)) << error;
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_FALSE(EnsureSharedFolder(open, &error)) << "writable by the group, not sticky";
}

}  // namespace
}  // namespace net
