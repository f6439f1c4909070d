// The registry shared between processes: concurrent writers with a reader that must never see
// a torn value, and a user without rights on a machine hive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

// Each of the four writers owns twenty value names and rewrites them in three rounds, so a reader
// can meet a value while it is being replaced.
constexpr int kWriters = 4;
constexpr int kValuesPerWriter = 20;
constexpr int kRounds = 3;
// Long enough that a partly replaced value would show as a mix of two fill bytes or as a wrong
// size.
constexpr size_t kValueSize = 512;

// ValueName(2, 7) gives u"w2_7". Copying char by char is enough because the text is plain ASCII.
// The writer number in the name keeps writers off each other's values.
std::u16string ValueName(int writer, int n) {
  std::string s = "w" + std::to_string(writer) + "_" + std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// A child writes its values several times over; every write fills the value with one byte.
int Writer(int writer) {
  // The child opens its own handle after the fork instead of using the parent's. The return value
  // becomes its exit code: 2 for a failed open, 3 for a failed write, 0 for success.
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Shared", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 2;
  for (int round = 0; round < kRounds; ++round) {
    for (int n = 0; n < kValuesPerWriter; ++n) {
      // The fill byte differs for each writer and round: writer 1 in round 2 uses 'A' + 8 + 2 =
      // 'K'. The step of 8 must stay at least kRounds, or neighbouring writers would share bytes.
      std::string data(kValueSize, static_cast<char>('A' + writer * 8 + round));
      if (RegSetValueExW(key, ValueName(writer, n).c_str(), 0, REG_BINARY,
                         reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
        return 3;
    }
  }
  RegCloseKey(key);
  return 0;
}

// Blocks until the child ends and folds the result into one number: its exit code, 128 plus the
// signal number if it was killed (SIGKILL gives 137), or -1 if the wait itself failed.
int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RegistryProcesses, WritersAndAReaderShareAHive) {
  tsl::testing::ScopedMachineRoot root;
  HKEY key;
  // The parent creates the key before forking, so it can enumerate at once, even if no writer has
  // run yet.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Shared", 0, nullptr, 0,
                            KEY_READ, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running the parent's destructors, such as that of root, or
    // going on with the rest of the test.
    if (pid == 0)
      _exit(Writer(w));
    children.push_back(pid);
  }
  // The reader enumerates while the writers run: every value it sees is whole.
  int torn = 0;
  int passes = 0;
  // -1 marks a child not yet reaped. It cannot clash with a stored result, which is an exit code
  // from 0 to 255, or 128 for a death by signal.
  std::vector<int> exit_codes(children.size(), -1);
  size_t finished = 0;
  while (finished < children.size()) {
    for (size_t c = 0; c < children.size(); ++c) {
      int status = 0;
      // WNOHANG makes waitpid return 0 for a child still running, so the reader goes on
      // enumerating. A reaped child is skipped, since waiting for it again would fail.
      if (exit_codes[c] == -1 && waitpid(children[c], &status, WNOHANG) == children[c]) {
        exit_codes[c] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        ++finished;
      }
    }
    // The enumeration comes after the reaping, so the last pass runs once every writer has ended
    // and sees the final values.
    ++passes;
    for (DWORD i = 0;; ++i) {
      char16_t name[32];
      // Both len and size are in-out: the call overwrites them with the actual lengths, so they
      // must be set to the full capacity again for each index.
      DWORD len = 32;
      BYTE data[kValueSize + 16];
      DWORD size = sizeof data;
      LONG s = RegEnumValueW(key, i, name, &len, nullptr, nullptr, data, &size);
      if (s == ERROR_NO_MORE_ITEMS)
        break;
      ASSERT_EQ(s, ERROR_SUCCESS);
      // A whole value has the exact size and repeats its first byte throughout. The 16 spare bytes
      // in the buffer let a slightly too long value be counted as torn instead of failing the
      // call.
      if (size != kValueSize || std::string(reinterpret_cast<char*>(data), size) !=
                                    std::string(kValueSize, static_cast<char>(data[0])))
        ++torn;
    }
  }
  EXPECT_EQ(exit_codes, std::vector<int>(children.size(), 0));
  EXPECT_EQ(torn, 0);
  EXPECT_GT(passes, 0);

  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Later rounds replace values under the same names, so the count is 4 * 20 = 80, not 240.
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kValuesPerWriter));
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kValuesPerWriter; ++n) {
      // A one-byte buffer is enough to prove that the value exists: a missing name would give
      // another status, while a 512-byte value gives ERROR_MORE_DATA.
      BYTE first = 0;
      DWORD size = 1;
      EXPECT_EQ(RegQueryValueExW(key, ValueName(w, n).c_str(), nullptr, nullptr, &first, &size),
                ERROR_MORE_DATA);
    }
  }
  RegCloseKey(key);

  ASSERT_TRUE(tsl::testing::HasOracle("sqlite3"));
  // The hive is an SQLite database, so the sqlite3 program can check its structure independently
  // of the registry code. It prints a single "ok" when it finds no damage.
  auto check = tsl::testing::RunProgram({tsl::testing::OracleTool("sqlite3"),
                                         win::RegistryHivePath(HKEY_LOCAL_MACHINE),
                                         "pragma integrity_check"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
}

TEST(RegistryProcesses, UnprivilegedUserReadsButCannotWriteDefaultHiveAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to drop to another user (CI runs as root)";
  tsl::testing::ScopedMachineRoot root;
  // A machine-wide root: other users may enter it. Root's own hive exists too.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  HKEY key;
  // Creates the hive that the child's last check tries to open, so that the refusal there is about
  // rights and not about a missing hive.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, u".DEFAULT\\Software\\Norvane\\Sluicegate", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD period = 7;
  ASSERT_EQ(RegSetValueExW(key, u"Period", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&period),
                           sizeof period),
            ERROR_SUCCESS);
  RegCloseKey(key);
  struct stat st;
  ASSERT_EQ(stat((root.path() + "/registry/default.db").c_str(), &st), 0);
  // Others may read the file but not write it, which is what the child's checks below rely on.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group must change first: once the user id is dropped, the process may no longer change
    // its group. Each check in the child has its own exit code from 10 to 15, so a failure in the
    // parent names the step.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    HKEY k;
    if (RegOpenKeyExW(HKEY_USERS, u".DEFAULT\\Software\\Norvane\\Sluicegate", 0, KEY_ALL_ACCESS,
                      &k) != ERROR_ACCESS_DENIED)
      _exit(11);
    if (RegOpenKeyExW(HKEY_USERS, u".DEFAULT\\Software\\Norvane\\Sluicegate", 0, KEY_READ, &k) !=
        ERROR_SUCCESS)
      _exit(12);
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(k, u"Period", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        value != 7)
      _exit(13);
    // A handle opened for reading must refuse the write as well, not just the open with full
    // access.
    if (RegSetValueExW(k, u"Period", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value) != ERROR_ACCESS_DENIED)
      _exit(14);
    // Another user's hive stays closed.
    if (RegOpenKeyExW(HKEY_USERS,
                      (win::Utf8ToUtf16(win::RegistryUserSid(0)) + u"\\Software").c_str(), 0,
                      KEY_READ, &k) != ERROR_ACCESS_DENIED)
      _exit(15);
    _exit(0);
  }
  EXPECT_EQ(WaitFor(pid), 0);
}

}  // namespace

namespace {

// Returns the subkey's name, or the status in angle brackets, such as u"<259>", so one comparison
// covers both a name and an expected error.
std::u16string SubKeyAt(HKEY key, DWORD index) {
  char16_t name[64];
  DWORD len = 64;
  LONG s = RegEnumKeyExW(key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
  return s == ERROR_SUCCESS ? std::u16string(name, len)
                            : u"<" + win::Utf8ToUtf16(std::to_string(s)) + u">";
}

// Returns "name=data" with each data byte widened to one character, so the byte 'x' under b reads
// as u"b=x". A failure gives the status in brackets, as in SubKeyAt.
std::u16string ValueAt(HKEY key, DWORD index) {
  char16_t name[64];
  DWORD len = 64;
  BYTE data[16] = {};
  DWORD size = sizeof data;
  LONG s = RegEnumValueW(key, index, name, &len, nullptr, nullptr, data, &size);
  if (s != ERROR_SUCCESS)
    return u"<" + win::Utf8ToUtf16(std::to_string(s)) + u">";
  return std::u16string(name, len) + u"=" + std::u16string(data, data + size);
}

}  // namespace

// Walking a key by index answers from one listing while nothing changes; a change between two
// calls, through this process or another, is seen by the next call.
TEST(RegistryProcesses, EnumerationSeesChangesBetweenItsCalls) {
  tsl::testing::ScopedMachineRoot root;
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Walk", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // ASSERT_EQ needs a function returning void, and its failure leaves just this lambda. The set
  // lambda returns the status instead, so its callers do the asserting.
  auto add_key = [](HKEY parent, const char16_t* name) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
  };
  auto set = [](HKEY k, const char16_t* name, char c) {
    BYTE b = static_cast<BYTE>(c);
    return RegSetValueExW(k, name, 0, REG_BINARY, &b, 1);
  };
  for (const char16_t* name : {u"b", u"d", u"f"})
    add_key(key, name);
  ASSERT_EQ(set(key, u"b", 'x'), ERROR_SUCCESS);
  ASSERT_EQ(set(key, u"d", 'x'), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyAt(key, 0), u"b");
  EXPECT_EQ(ValueAt(key, 0), u"b=x");

  // This process: a new key before the next index, a changed value, a deleted key.
  add_key(key, u"c");
  // The new key sorts between b and d. A listing kept from the previous call would still answer d
  // at index 1.
  EXPECT_EQ(SubKeyAt(key, 1), u"c");
  ASSERT_EQ(set(key, u"d", 'y'), ERROR_SUCCESS);
  EXPECT_EQ(ValueAt(key, 1), u"d=y");
  ASSERT_EQ(RegDeleteKeyW(key, u"f"), ERROR_SUCCESS);
  // The keys left are b, c and d, so index 3 is past the end. A stale listing would still give f
  // there.
  EXPECT_EQ(SubKeyAt(key, 3), u"<259>");  // ERROR_NO_MORE_ITEMS

  // Another process: its commit reaches this one's next call.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child works through a handle of its own, and its exit codes 2 to 4 tell which step
    // failed.
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Walk", 0, KEY_ALL_ACCESS, &k) !=
        ERROR_SUCCESS)
      _exit(2);
    HKEY a;
    if (RegCreateKeyExW(k, u"a", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &a, nullptr) !=
        ERROR_SUCCESS)
      _exit(3);
    BYTE z = 'z';
    _exit(RegSetValueExW(k, u"b", 0, REG_BINARY, &z, 1) == ERROR_SUCCESS ? 0 : 4);
  }
  // Waiting first guarantees that the child's changes were made before the parent looks again.
  ASSERT_EQ(WaitFor(pid), 0);
  EXPECT_EQ(SubKeyAt(key, 0), u"a");
  // The new key a moves the others up by one: a, b, c, d. Index 3, which was past the end before,
  // now holds d.
  EXPECT_EQ(SubKeyAt(key, 3), u"d");
  EXPECT_EQ(ValueAt(key, 0), u"b=z");
  RegCloseKey(key);
}
