// Named events, mutexes, semaphores and sections across processes: creation, signals,
// lifetime, abandonment and owner-only access.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/kernel/Mapping.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ScopedMachineRoot;

// A forked child whose exit code is the body's result; killed if a failed test leaves it.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) : pid_(fork()) {
    if (pid_ == 0)
      _exit(body());
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  friend int ExitCode(Child& child);
  pid_t pid_;
};

int ExitCode(Child& child) {
  int status = 0;
  waitpid(child.pid_, &status, 0);
  child.pid_ = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename Body>
Child Fork(Body body) {
  return Child(body);
}

constexpr const char16_t* kEngineEvent = u"Global\\TSLCORE_SE_1_TEST";
// A name that belongs to an account: the ready event of uid 65534's engine in session 7.
constexpr const char16_t* kAccountsEvent = u"Global\\TSLCORE_SE_1_VM_uid65534_00000007";

TEST(NamedEvent, SharedBetweenProcessesAndDiesWithHolders) {
  ScopedMachineRoot root;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kEngineEvent);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Child child = Fork([] {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kEngineEvent);
    if (!event || GetLastError() != ERROR_ALREADY_EXISTS)
      return 1;
    return SetEvent(event) ? 0 : 2;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ExitCode(child), 0);
  // Opening and mixing with an in-process event works too.
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, kEngineEvent);
  ASSERT_NE(opened, nullptr);
  HANDLE mixed[] = {local, opened};
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_OBJECT_0 + 1);
  // A handle opened for waiting only cannot signal.
  EXPECT_FALSE(ResetEvent(opened));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(opened);
  CloseHandle(local);
  CloseHandle(ready);
  // Every holder has gone: the name is free again.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, kEngineEvent), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, kEngineEvent);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  CloseHandle(again);
}

TEST(NamedEvent, KilledHolderDoesNotKeepItAlive) {
  ScopedMachineRoot root;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Child child = Fork([&] {
    CreateEventW(nullptr, TRUE, TRUE, u"Local\\stale");
    char byte = 1;
    (void)!write(pipe_fds[1], &byte, 1);
    pause();
    return 0;
  });
  char byte;
  ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
  kill(child.pid(), SIGKILL);
  ExitCode(child);
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"stale");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(NamedMutex, HandshakeHeldReleasedAndKilled) {
  ScopedMachineRoot root;
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  Child child = Fork([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\TSLHELP_TEST");
    char byte = 1;
    (void)!write(to_parent[1], &byte, 1);  // held
    (void)!read(to_child[0], &byte, 1);
    ReleaseMutex(mutex);
    (void)!write(to_parent[1], &byte, 1);  // released
    (void)!read(to_child[0], &byte, 1);
    WaitForSingleObject(mutex, INFINITE);
    (void)!write(to_parent[1], &byte, 1);  // held again, then killed
    pause();
    return 0;
  });
  char byte = 0;
  ASSERT_EQ(read(to_parent[0], &byte, 1), 1);
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\TSLHELP_TEST");
  ASSERT_NE(mutex, nullptr) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(mutex, 20), WAIT_TIMEOUT);
  (void)!write(to_child[1], &byte, 1);
  ASSERT_EQ(read(to_parent[0], &byte, 1), 1);
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  (void)!write(to_child[1], &byte, 1);
  ASSERT_EQ(read(to_parent[0], &byte, 1), 1);
  kill(child.pid(), SIGKILL);
  ExitCode(child);
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]})
    close(fd);
}

TEST(NamedSemaphore, CountIsSharedBetweenProcesses) {
  ScopedMachineRoot root;
  HANDLE sem = CreateSemaphoreW(nullptr, 0, 2, u"Global\\TSL_SEM_TEST");
  ASSERT_NE(sem, nullptr) << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Child child = Fork([] {
    // The existing object keeps its own count and maximum.
    HANDLE s = CreateSemaphoreW(nullptr, 5, 9, u"Global\\TSL_SEM_TEST");
    if (!s || GetLastError() != ERROR_ALREADY_EXISTS)
      return 1;
    LONG previous = -1;
    if (!ReleaseSemaphore(s, 2, &previous) || previous != 0)
      return 2;
    if (ReleaseSemaphore(s, 1, nullptr) || GetLastError() != ERROR_TOO_MANY_POSTS)
      return 3;
    return 0;
  });
  EXPECT_EQ(ExitCode(child), 0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  HANDLE opened = OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\TSL_SEM_TEST");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  // A handle opened for waiting only cannot release.
  EXPECT_FALSE(ReleaseSemaphore(opened, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\TSL_SEM_TEST"), nullptr);
  CloseHandle(opened);
  CloseHandle(sem);
  EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\TSL_SEM_TEST"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedSection, SharedMemoryBetweenProcessesDiesWithHolders) {
  ScopedMachineRoot root;
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, u"TSL_SECTION");
  ASSERT_NE(section, nullptr) << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "from parent");
  struct stat st;
  ASSERT_EQ(stat((win::NamedObjectPath(u"TSL_SECTION") + ".data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Child child = Fork([] {
    HANDLE s =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"TSL_SECTION");
    if (!s || GetLastError() != ERROR_ALREADY_EXISTS)
      return 1;
    auto* v = static_cast<char*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 8192));
    if (!v || std::strcmp(v, "from parent") != 0)
      return 2;
    std::strcpy(v + 4096, "from child");
    HANDLE read_only = OpenFileMappingW(FILE_MAP_READ, FALSE, u"TSL_SECTION");
    if (!read_only || MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 0) != nullptr)
      return 3;
    return 0;
  });
  EXPECT_EQ(ExitCode(child), 0);
  EXPECT_STREQ(view + 4096, "from child");
  // Views stay within the object.
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 8193), nullptr);
  UnmapViewOfFile(view);
  CloseHandle(section);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"TSL_SECTION"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(stat((win::NamedObjectPath(u"TSL_SECTION") + ".data").c_str(), &st), 0);
  // A new object under the name starts empty.
  HANDLE again =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"TSL_SECTION");
  ASSERT_NE(again, nullptr);
  auto* fresh = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[0], 0);
  UnmapViewOfFile(fresh);
  CloseHandle(again);
  HANDLE file_backed = CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 4096, u"TSL_FILE");
  EXPECT_EQ(file_backed, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(NamedObject, OwnerOnlyAndSquatsOfRootsNamesTakenOverAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run a child as another account (CI runs as root)";
  ScopedMachineRoot root;
  chmod(root.path().c_str(), 0755);
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, u"Global\\owned");
  ASSERT_NE(mine, nullptr);
  std::string path = win::NamedObjectPath(u"Global\\owned");
  tsl::testing::ProgramResult stat_result = tsl::testing::RunProgram({"stat", "-c", "%a %U", path});
  EXPECT_EQ(stat_result.out, "600 root\n");
  chmod((root.path() + "/run").c_str(), 0755);
  // A child running as nobody can neither open ours nor keep us from making one under a name
  // it took first. The squatter says when its object is made, and holds it until the test
  // closes the pipe: its end of file.
  int release[2], made[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(made), 0);
  Child child = Fork([&release, &made] {
    close(release[1]);
    close(made[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0)
      return 10;
    if (OpenEventW(SYNCHRONIZE, FALSE, u"Global\\owned") != nullptr)
      return 11;
    if (GetLastError() != ERROR_ACCESS_DENIED)
      return 100 + static_cast<int>(GetLastError() % 100);
    HANDLE squat = CreateEventW(nullptr, TRUE, TRUE, u"Global\\squatted");
    if (!squat)
      return 13;
    (void)!write(made[1], "1", 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    return 0;
  });
  close(release[0]);
  close(made[1]);
  char byte = 0;
  ASSERT_EQ(read(made[0], &byte, 1), 1) << "the squatter made no object";
  close(made[0]);
  std::string squatted = win::NamedObjectPath(u"Global\\squatted");
  // Root's own object replaces the squatter's: new (not the squatter's signalled one),
  // root's and private.
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, u"Global\\squatted");
  ASSERT_NE(taken, nullptr) << GetLastError();
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(taken, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  struct stat st;
  ASSERT_EQ(stat(squatted.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(release[1]);
  EXPECT_EQ(ExitCode(child), 0);
  CloseHandle(taken);
  CloseHandle(mine);
}

// A squatter that also holds its file's lock keeps root waiting neither when root creates the
// name (the squat is removed) nor when root opens it (refused as busy within a bound).
TEST(NamedObject, SquattersLockHoldsRootForNoTimeAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run a child as another account (CI runs as root)";
  ScopedMachineRoot root;
  chmod(root.path().c_str(), 0755);
  HANDLE warm = CreateEventW(nullptr, TRUE, FALSE, u"Global\\warm");  // makes the folders
  ASSERT_NE(warm, nullptr);
  chmod((root.path() + "/run").c_str(), 0755);
  int release[2], made[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(made), 0);
  Child squatter = Fork([&release, &made] {
    close(release[1]);
    close(made[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0)
      return 10;
    for (const char16_t* name : {u"Global\\locked", u"Global\\opened"}) {
      if (!CreateEventW(nullptr, TRUE, TRUE, name))
        return 11;
      int fd = open(win::NamedObjectPath(name).c_str(), O_RDWR);
      if (fd < 0 || flock(fd, LOCK_EX) != 0)
        return 12;
    }
    (void)!write(made[1], "1", 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    return 0;
  });
  close(release[0]);
  close(made[1]);
  char byte = 0;
  ASSERT_EQ(read(made[0], &byte, 1), 1) << "the squatter made no object";
  close(made[0]);
  // Root's calls run in a child that an alarm ends, so that a hang fails the test.
  Child rooted = Fork([] {
    alarm(20);
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, u"Global\\locked");
    if (!taken || GetLastError() == ERROR_ALREADY_EXISTS)
      return 1;
    struct stat st;
    if (stat(win::NamedObjectPath(u"Global\\locked").c_str(), &st) != 0 || st.st_uid != 0)
      return 2;
    if (OpenEventW(SYNCHRONIZE, FALSE, u"Global\\opened") || GetLastError() != ERROR_BUSY)
      return 3;
    return 0;
  });
  EXPECT_EQ(ExitCode(rooted), 0);
  close(release[1]);
  EXPECT_EQ(ExitCode(squatter), 0);
  CloseHandle(warm);
}

TEST(NamedObject, RootCreatesForAnotherOwnerAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to create an object for another owner (CI runs as root)";
  ScopedMachineRoot root;
  std::u16string form = win::Utf8ToUtf16("O:" + win::SidStringForUid(65534) + "D:(A;;GA;;;" +
                                         win::SidStringForUid(65534) + ")");
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(form.c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE event = CreateEventW(&sa, TRUE, FALSE, u"Global\\PortReady");
  ASSERT_NE(event, nullptr);
  struct stat st;
  ASSERT_EQ(stat(win::NamedObjectPath(u"Global\\PortReady").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Root may still open it.
  HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\PortReady");
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  CloseHandle(event);
  LocalFree(sd);
}

// A name that root creates for an account (its descriptor names the owner) is taken back from
// another account that made and locked an object under it first: the new object is the owner's.
TEST(NamedObject, RootTakesAnAccountsNameBackFromASquatterAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run a child as another account (CI runs as root)";
  ScopedMachineRoot root;
  chmod(root.path().c_str(), 0755);
  HANDLE warm = CreateEventW(nullptr, TRUE, FALSE, u"Global\\warm");  // makes the folders
  ASSERT_NE(warm, nullptr);
  chmod((root.path() + "/run").c_str(), 0755);
  int release[2], made[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(made), 0);
  Child squatter = Fork([&release, &made] {
    close(release[1]);
    close(made[0]);
    if (setgid(1) != 0 || setuid(1) != 0)
      return 10;
    if (!CreateEventW(nullptr, TRUE, TRUE, kAccountsEvent))
      return 11;
    int fd = open(win::NamedObjectPath(kAccountsEvent).c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
      return 12;
    (void)!write(made[1], "1", 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    return 0;
  });
  close(release[0]);
  close(made[1]);
  char byte = 0;
  ASSERT_EQ(read(made[0], &byte, 1), 1) << "the squatter made no object";
  close(made[0]);
  std::u16string form = win::Utf8ToUtf16("O:" + win::SidStringForUid(65534) + "D:(A;;GA;;;" +
                                         win::SidStringForUid(65534) + ")");
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(form.c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE event = CreateEventW(&sa, TRUE, FALSE, kAccountsEvent);
  ASSERT_NE(event, nullptr) << GetLastError();
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  struct stat st;
  ASSERT_EQ(stat(win::NamedObjectPath(kAccountsEvent).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(release[1]);
  EXPECT_EQ(ExitCode(squatter), 0);
  CloseHandle(event);
  CloseHandle(warm);
  LocalFree(sd);
}

TEST(NamedObject, BadNamesAndKindMismatch) {
  ScopedMachineRoot root;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Global\\kind");
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\a\\b"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // Names cannot leave their folder.
  HANDLE dots = CreateEventW(nullptr, FALSE, FALSE, u"../../x");
  ASSERT_NE(dots, nullptr);
  EXPECT_EQ(win::NamedObjectPath(u"../../x").find("/../"), std::string::npos);
  CloseHandle(dots);
  CloseHandle(event);
}

}  // namespace
