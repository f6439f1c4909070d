// Each account's own hive on a machine-wide root: made for the account by the service
// supervisor (running as root) on first use, owned by the account and private to it, and never
// made or opened for anyone else.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using namespace std::chrono_literals;

std::u16string HiveOf(uid_t uid, const char16_t* below) {
  return win::Utf8ToUtf16(win::RegistryUserSid(uid)) + below;
}

// Runs `body` in a child as uid and gid `uid`; its exit code (10 when it could not change).
template <typename Body>
int As(uid_t uid, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(10);
    _exit(body());
  }
  return tsl::testing::WaitOrKill(pid, 60);
}

// Writes a value under HKCU and reads it back; 0 when both worked.
int WriteOwnSetting(DWORD value) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Norvane\\Tessaline", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 1;
  DWORD read = 0, size = sizeof read;
  const bool ok = RegSetValueExW(key, u"Probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value) == ERROR_SUCCESS &&
                  RegQueryValueExW(key, u"Probe", nullptr, nullptr, reinterpret_cast<BYTE*>(&read),
                                   &size) == ERROR_SUCCESS &&
                  read == value;
  RegCloseKey(key);
  return ok ? 0 : 2;
}

TEST(RegistryUserHives, EachAccountGetsAPrivateHiveOfItsOwnAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as other accounts (CI runs as root)";
  tsl::testing::ScopedMachineRoot root;
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);  // a machine-wide root others may enter
  const std::string users = root.path() + "/registry/users/";
  // Root writes a setting for an account that has no hive yet, as an administrator may: the
  // hive it makes belongs to that account.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, HiveOf(65532, u"\\Software\\Norvane").c_str(), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Without the supervisor nobody can make 65534's hive, and it cannot either.
  EXPECT_EQ(As(65534, [] { return WriteOwnSetting(1); }), 1);
  struct stat st;
  EXPECT_NE(lstat((users + "65534.db").c_str(), &st), 0);

  tsl::testing::ChildProcess supervisor({tsl::testing::BuiltFile("services")});
  ASSERT_TRUE(tsl::testing::WaitUntil(
      [&] {
        return lstat((root.path() + "/run/rpc/lrpc/svcctl").c_str(), &st) == 0 &&
               S_ISSOCK(st.st_mode);
      },
      30s));

  for (uid_t uid : {65534u, 65533u, 65532u})
    EXPECT_EQ(As(uid, [uid] { return WriteOwnSetting(uid); }), 0) << "uid " << uid;
  for (uid_t uid : {65534u, 65533u, 65532u}) {
    for (const char* suffix : {".db", ".db-wal", ".db-shm"}) {
      const std::string path = users + std::to_string(uid) + suffix;
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_uid, uid) << path;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
  }

  // An account reads and makes no other account's hive, and the supervisor makes only the
  // caller's: 65533 cannot reach 65534's settings nor conjure a hive for 65531.
  EXPECT_EQ(As(65533,
               [] {
                 HKEY k;
                 if (RegOpenKeyExW(HKEY_USERS, HiveOf(65534, u"\\Software").c_str(), 0, KEY_READ,
                                   &k) != ERROR_ACCESS_DENIED)
                   return 1;
                 if (RegCreateKeyExW(HKEY_USERS, HiveOf(65531, u"\\Software").c_str(), 0, nullptr,
                                     0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS)
                   return 2;
                 return 0;
               }),
            0);
  EXPECT_NE(lstat((users + "65531.db").c_str(), &st), 0);
  supervisor.Kill();
}

}  // namespace
