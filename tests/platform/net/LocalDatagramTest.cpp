/*
 * Exercises Unix datagram sockets and the folder checks that go with them, on real files in a
 * temporary directory. A socket is bound to a path, a listener callback gets each datagram
 * together with the sender's path and account, and closing the socket removes its file. The
 * callback shares its results with the test through a mutex and a condition variable. The folder
 * tests compare owner and mode bits after each call, and the last one must run as root because it
 * gives entries to another account.
 */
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

#include "platform/security/Security.h"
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
  // The explicit length keeps the zero byte inside the text: 4 + 1 + 2 = 7 bytes. Without it the
  // string would end after "stat".
  const std::string payload("stat\0us", 7);
  ASSERT_TRUE(client.SendTo(server.Path(), payload));
  // An unbound sender is named by the kernel too, without a socket to answer.
  const int unbound = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the copied path stays terminated.
  std::strncpy(to.sun_path, server.Path().c_str(), sizeof to.sun_path - 1);
  ASSERT_EQ(sendto(unbound, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
  close(unbound);
  std::unique_lock lock(mutex);
  // The wait releases the mutex so that the callback can store its results. Both datagrams must be
  // in before the checks, which rely on the order of sending: the bound client first, the unbound
  // socket second.
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].first, payload);
  EXPECT_EQ(got[0].second.path, dir.File("client"));
  EXPECT_EQ(got[0].second.uid, getuid());
  EXPECT_EQ(got[0].second.pid, getpid());
  // An empty path marks a sender that cannot be answered; its account is still known.
  EXPECT_EQ(got[1].second.path, "");
  EXPECT_EQ(got[1].second.uid, getuid());
  // The callback takes the same mutex, so it is released before Close to let a callback in
  // progress finish.
  lock.unlock();
  // Closing here, not in the destructor, matters: the server was declared first and would outlive
  // the mutex and the list its callback uses.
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
  // Closing a bound Unix socket does not delete its file, so this leaves a name that nobody
  // listens on.
  close(stale);
  EXPECT_TRUE(second.Bind(dir.File("stale")));
  // Anything but a socket is left alone.
  tsl::testing::WriteFile(dir.File("file"), "data");
  LocalDatagramSocket third;
  EXPECT_FALSE(third.Bind(dir.File("file")));
  EXPECT_EQ(errno, EEXIST);
  // A path of 200 characters does not fit sun_path, which holds 108 bytes on Linux; it must fail,
  // not be cut to another name.
  EXPECT_FALSE(third.Bind(std::string(200, 'x')));
}

TEST(LocalDatagram, PrivateAndSharedFoldersAreChecked) {
  tsl::testing::TempDir dir;
  std::string error;
  const std::string made = dir.File("made");
  ASSERT_TRUE(EnsurePrivateFolder(made, geteuid(), &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits as well, so a stray one would fail
  // the check.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(EnsurePrivateFolder(made, geteuid(), &error)) << "an existing one is kept";

  const std::string open = dir.File("open");
  std::filesystem::create_directory(open);
  // The mode is set separately because the umask applies to the one create_directory uses.
  chmod(open.c_str(), 0770);
  EXPECT_FALSE(EnsurePrivateFolder(open, geteuid(), &error));
  EXPECT_NE(error.find("others may write"), std::string::npos) << error;
  const std::string link = dir.File("link");
  // The link leads to a folder that passes the check by itself, so the refusal must come from the
  // link.
  std::filesystem::create_directory_symlink(made, link);
  EXPECT_FALSE(EnsurePrivateFolder(link, geteuid(), &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  // Asking for a different owner must fail, and the message names the account that really holds
  // the folder.
  EXPECT_FALSE(EnsurePrivateFolder(made, geteuid() + 1, &error));
  EXPECT_EQ(error, made + " is held by the account " + win::AccountNameOfUid(geteuid()));

  const std::string shared = dir.File("shared");
  ASSERT_TRUE(EnsureSharedFolder(shared, &error)) << error;
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_FALSE(EnsureSharedFolder(open, &error)) << "writable by the group, not sticky";
}

// Another account (65534) makes root's places in the shared folder before root runs: the
// shared folder itself, root's own folder, or a link in its place. Root sets each aside
// untouched and makes its own; what the other account made stays, renamed, with its content.
TEST(LocalDatagram, RootTakesBackAPlaceAnotherAccountMadeFirstAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test hands entries to a second account (uid 65534)";
  constexpr uid_t kOther = 65534;
  tsl::testing::TempDir dir;
  std::string error;
  const std::string shared = dir.File("shared");
  std::filesystem::create_directory(shared);
  // The mode is already the wanted one, so the wrong owner is the only reason left to replace the
  // folder.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chown(shared.c_str(), kOther, kOther), 0);
  ASSERT_TRUE(EnsureSharedFolder(shared, &error)) << error;
  struct stat st;
  ASSERT_EQ(lstat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  // Each name is also the uid that must own the finished folder: "1000" has to end up owned by
  // 1000, not by root.
  struct Squat {
    const char* name;
    bool link;
  } squats[] = {{"0", false}, {"1000", false}, {"7", true}};
  for (const Squat& squat : squats) {
    const std::string place = shared + "/" + squat.name;
    if (squat.link) {
      ASSERT_EQ(symlink(dir.path().c_str(), place.c_str()), 0);
      // lchown changes the link itself; chown would follow it and give away the temporary
      // directory.
      ASSERT_EQ(lchown(place.c_str(), kOther, kOther), 0);
    } else {
      std::filesystem::create_directory(place);
      tsl::testing::WriteFile(place + "/mine", "the other account's");
      ASSERT_EQ(chown(place.c_str(), kOther, kOther), 0);
    }
    const uid_t owner = static_cast<uid_t>(std::stoul(squat.name));
    ASSERT_TRUE(EnsurePrivateFolder(place, owner, &error)) << squat.name << ": " << error;
    // lstat does not follow links, so a link still in place would fail the directory check below.
    ASSERT_EQ(lstat(place.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << squat.name;
    EXPECT_EQ(st.st_uid, owner) << squat.name;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << squat.name;
    // Being empty proves this is a new folder, not the old one with its owner changed.
    EXPECT_TRUE(std::filesystem::is_empty(place)) << squat.name;
  }
  // Each squat is kept beside, as it was.
  int aside = 0;
  // The new folders lie here too, so entries set aside are picked out by the ".foreign-" in their
  // names. Three are expected, one for each squat; the link among them has no file to compare.
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    if (entry.path().filename().string().find(".foreign-") == std::string::npos)
      continue;
    ++aside;
    if (!entry.is_symlink()) {
      EXPECT_EQ(tsl::testing::ReadFile(entry.path().string() + "/mine"), "the other account's");
    }
  }
  EXPECT_EQ(aside, 3);
}

}  // namespace
}  // namespace net
