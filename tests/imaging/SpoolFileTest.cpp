// Spool files: numbered creation shared between processes, the disk-full event, hand-over
// and adoption.
#include "imaging/spool/SpoolFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/system/PlatformSeam.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

std::u16string Wide(const std::string& s) {
  return win::Utf8ToUtf16(s);
}
std::string Narrow(const gen::basic_string<char16_t>& s) {
  return win::Utf16ToUtf8(s.c_str());
}
// False means that stat failed for whatever reason, and a link is followed to its target.
bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Shared between a test and OnDiskFull, which gets it through user_data: the test sets give_up_at
// beforehand and reads the other fields after Create returns.
struct DiskFullLog {
  int calls = 0;
  int give_up_at = 0;
  uint64_t size = 0;
  std::string path;
};

bool OnDiskFull(ProgressInfo* info) {
  auto* log = static_cast<DiskFullLog*>(info->user_data);
  EXPECT_EQ(info->current, kProgressEvent);
  EXPECT_EQ(info->event_tag, kProgressEventDiskFull);
  // The event data is a packed pair: eight bytes of requested size, then eight bytes holding the
  // address of a UTF-16 path. Copying with memcpy avoids assuming that the buffer is aligned for a
  // 64-bit read.
  std::memcpy(&log->size, info->event_data, 8);
  uint64_t address;
  std::memcpy(&address, info->event_data + 8, 8);
  log->path = win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(address));
  // False asks for another try and true gives up. With give_up_at 3, calls one and two return
  // false and the third returns true; with the default 0 the first call already gives up.
  return ++log->calls >= log->give_up_at;
}

// More than any file system here can hold, so that reserving it fails at once.
constexpr uint64_t kImpossibleSize = uint64_t{1} << 62;

TEST(SpoolFile, NumbersAreTakenInOrderAndHeldNumbersSkipped) {
  tsl::testing::TempDir dir;
  const std::u16string folder = Wide(dir.path());
  SpoolFile a(nullptr, nullptr, folder.c_str());
  SpoolFile b(nullptr, nullptr, folder.c_str());
  ASSERT_EQ(a.Create(10), kRCOK);
  ASSERT_EQ(b.Create(0), kRCOK);
  EXPECT_EQ(Narrow(a.path()), dir.path() + "/_fsf/tmp1.spool");
  EXPECT_EQ(Narrow(b.path()), dir.path() + "/_fsf/tmp2.spool");
  EXPECT_EQ(a.Size(), 10u);
  struct stat info;
  ASSERT_EQ(::stat((dir.path() + "/_fsf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The name is copied before the file is closed, because the steps below need it to look for the
  // file and to plant a stale one.
  const std::string path = Narrow(a.path());
  a.CloseAndDelete();
  EXPECT_FALSE(Exists(path));
  // A number left on disk but held by nobody is reused.
  tsl::testing::WriteFile(path, "stale");
  // Number 1 is free again although a file of that name exists: what counts is whether somebody
  // holds the file, not whether it is on disk. b still holds number 2 meanwhile.
  SpoolFile c(nullptr, nullptr, folder.c_str());
  ASSERT_EQ(c.Create(0), kRCOK);
  EXPECT_EQ(Narrow(c.path()), path);
}

TEST(SpoolFile, TwoProcessesNeverShareAFile) {
  tsl::testing::TempDir dir;
  const std::u16string folder = Wide(dir.path());
  // Two pipes set the order: a byte on ready says that the child holds its files, and a byte on
  // release lets it exit. Without them the parent could create its file too early, or after the
  // child's files were given up.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so neither the destructors nor the exit handlers of the forked
  // copy run. The temporary folder therefore stays in place for the parent.
  if (child == 0) {
    std::vector<std::unique_ptr<SpoolFile>> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<SpoolFile>(nullptr, nullptr, folder.c_str()));
      // The flush matters: the parent reads the file by name and would not see bytes still sitting
      // in the child's stream buffer.
      if (!held.back()->Create(4).ok() || !held.back()->stream().SetPos(0) ||
          held.back()->stream().Write("data", 1, 4) != 4 || held.back()->stream().Flush() != 0) {
        ::_exit(2);
      }
    }
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  SpoolFile mine(nullptr, nullptr, folder.c_str());
  ASSERT_EQ(mine.Create(0), kRCOK);
  // The child holds 1 to 3, so the search has to pass them and stop at 4.
  EXPECT_EQ(Narrow(mine.path()), dir.path() + "/_fsf/tmp4.spool");
  // The other process's live files were not truncated.
  EXPECT_EQ(tsl::testing::ReadFile(dir.path() + "/_fsf/tmp1.spool"), "data");
  (void)!::write(release[1], &byte, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Status 0 also confirms that the three creations and writes in the child succeeded, since a
  // failure there exits with 2.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SpoolFile, AllNumbersHeldGivesWriteErrorWithoutCallback) {
  rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Copied before anything is raised, so that the old limits can be put back at the end.
  const rlimit saved = limit;
  // Root may raise the hard limit; anyone else needs a hard limit that is high enough.
  if (limit.rlim_max < kSpoolFileNumbers + 64)
    limit.rlim_max = kSpoolFileNumbers + 64;
  // The soft limit is the one enforced on open files, so it is lifted to the hard limit. The 64
  // above the number count leave room for descriptors the process has open besides the held files.
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0)
      << "needs " << kSpoolFileNumbers + 64 << " open files (root may raise the limit)";
  {
    tsl::testing::TempDir dir;
    const std::u16string folder = Wide(dir.path());
    // Held the way another engine holds them, without a quadratic search here.
    ASSERT_TRUE(seam::CreatePrivateFolder(dir.path() + "/_fsf"));
    std::vector<FILE*> held;
    // Numbering starts at 1 and includes the last number, so after this loop no name is left to
    // take.
    for (int i = 1; i <= kSpoolFileNumbers; ++i) {
      held.push_back(
          seam::OpenExclusiveWorkFile(dir.path() + "/_fsf/tmp" + std::to_string(i) + ".spool"));
      ASSERT_NE(held.back(), nullptr);
    }
    DiskFullLog log;
    SpoolFile last(OnDiskFull, &log, folder.c_str());
    EXPECT_EQ(last.Create(1), kWERR);
    // Running out of numbers is not a full disk: no event is sent, because a retry prompted by the
    // callback would not free a number.
    EXPECT_EQ(log.calls, 0);
    EXPECT_FALSE(last.IsOpen());
    // The vector holds bare pointers and closes nothing itself. The files are closed here, before
    // the old limit returns.
    for (FILE* f : held) {
      std::fclose(f);
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(SpoolFile, DiskFullRetriesUntilTheCallbackGivesUp) {
  tsl::testing::TempDir dir;
  const std::u16string folder = Wide(dir.path());
  DiskFullLog log;
  log.give_up_at = 3;
  SpoolFile spool(OnDiskFull, &log, folder.c_str());
  // Each failed reservation calls OnDiskFull, which asks for a retry twice and gives up on the
  // third call. The failed file must then be closed and removed, and the callback cleared.
  EXPECT_EQ(spool.Create(kImpossibleSize), kWERR);
  EXPECT_EQ(log.calls, 3);
  EXPECT_EQ(log.size, kImpossibleSize);
  EXPECT_EQ(log.path, dir.path() + "/_fsf/tmp1.spool");
  EXPECT_FALSE(spool.IsOpen());
  EXPECT_FALSE(Exists(log.path));
  EXPECT_EQ(spool.callback(), nullptr);

  // Without a callback there is nobody to ask, so the first failure ends Create instead of
  // looping.
  SpoolFile silent(nullptr, nullptr, folder.c_str());
  EXPECT_EQ(silent.Create(kImpossibleSize), kWERR);
  EXPECT_FALSE(silent.IsOpen());
}

TEST(SpoolFile, EmptyFolderMeansTheTemporaryFolder) {
  tsl::testing::TempDir dir;
  tsl::testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  SpoolFile spool(nullptr, nullptr, u"");
  ASSERT_EQ(spool.Create(0), kRCOK);
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
  // number is left open.
  EXPECT_EQ(Narrow(spool.path()).rfind(dir.path() + "/_fsf/tmp", 0), 0u);
}

// In a folder every account writes into (like /tmp), each account has a spool folder of its
// own name: another account's "_fsf" blocks nobody, and a folder under this account's name
// that someone else made first is never used.
TEST(SpoolFile, EachAccountHasItsOwnFolderInASharedFolderAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as another account (CI runs as root)";
  tsl::testing::TempDir dir;
  const std::string shared = dir.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // mkdir filters its mode through the umask, so chmod sets the exact bits. The sticky bit lets
  // everyone create entries while keeping ordinary accounts from renaming or removing those of
  // others.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The other account needs search permission on the parent folder to reach the shared one.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because after giving up user id 0 the process may no longer
    // change it. The folder made next then belongs to account 65534.
    const bool made = setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0 &&
                      ::mkdir((shared + "/_fsf").c_str(), 0700) == 0;
    _exit(made ? 0 : 1);
  }
  ASSERT_EQ(tsl::testing::WaitOrKill(pid, 30), 0);

  const std::u16string folder = Wide(shared);
  SpoolFile mine(nullptr, nullptr, folder.c_str());
  ASSERT_EQ(mine.Create(0), kRCOK);
  // The plain name is taken by the other account, so the user id is appended, which is 0 for root.
  EXPECT_EQ(Narrow(mine.path()), shared + "/_fsf.0/tmp1.spool");
  struct stat info;
  ASSERT_EQ(::stat((shared + "/_fsf.0").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A squatter's folder under root's name is refused, and nothing is written into it.
  mine.CloseAndDelete();
  // rmdir removes only an empty folder, so this also shows that CloseAndDelete left nothing
  // behind.
  ASSERT_EQ(::rmdir((shared + "/_fsf.0").c_str()), 0);
  // Renaming keeps the owner: the folder now has root's name but still belongs to 65534. Root
  // could write into it regardless of its mode, so the refusal has to come from checking the
  // owner.
  ASSERT_EQ(::rename((shared + "/_fsf").c_str(), (shared + "/_fsf.0").c_str()), 0);
  SpoolFile refused(nullptr, nullptr, folder.c_str());
  EXPECT_EQ(refused.Create(0), kWERR);
  EXPECT_FALSE(Exists(shared + "/_fsf.0/tmp1.spool"));
}

TEST(SpoolFile, RefusesAFolderThatIsALink) {
  tsl::testing::TempDir dir;
  tsl::testing::TempDir elsewhere;
  // The link leads to a folder that exists, so the refusal cannot be blamed on a dangling target.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir.path() + "/_fsf").c_str()), 0);
  const std::u16string folder = Wide(dir.path());
  SpoolFile spool(nullptr, nullptr, folder.c_str());
  EXPECT_EQ(spool.Create(0), kWERR);
}

TEST(SpoolFile, TakeOverMovesTheFileAndAdoptionNeverDeletes) {
  tsl::testing::TempDir dir;
  const std::u16string folder = Wide(dir.path());
  std::string path;
  {
    // Built without a folder, so the one it reports later must have come with TakeOver.
    SpoolFile owner(nullptr, nullptr, nullptr);
    {
      SpoolFile source(nullptr, nullptr, folder.c_str());
      ASSERT_EQ(source.Create(3), kRCOK);
      path = Narrow(source.path());
      // Ownership moves with the file. When source is destroyed at the end of the inner block the
      // file must survive, and only the end of owner deletes it.
      owner.TakeOver(source);
      EXPECT_FALSE(source.IsOpen());
    }
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(Narrow(owner.folder()), dir.path());
  }
  EXPECT_FALSE(Exists(path));

  const std::string mine = dir.File("page.raw");
  FILE* file = std::fopen(mine.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  {
    SpoolFile adopter(nullptr, nullptr, folder.c_str());
    // An adopted stream comes without a name, so path stays empty and the destructor leaves the
    // file on disk.
    ASSERT_EQ(adopter.AdoptFile(file), kRCOK);
    EXPECT_TRUE(adopter.path().IsEmpty());
  }
  EXPECT_TRUE(Exists(mine));
  SpoolFile empty;
  EXPECT_EQ(empty.AdoptFile(nullptr), kWERR);
}

}  // namespace
}  // namespace glib
