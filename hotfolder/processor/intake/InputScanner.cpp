#include "hotfolder/processor/intake/InputScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/kernel/FolderLock.h"
#include "platform/shell/Files.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"

namespace sg {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

enum class Lease { kFree, kWritten, kUnknown };

// The signal a lease break sends to its holder. The default, SIGIO, ends the process: any
// account that opens the file for writing while the lease is held would end the service.
// SIGURG is discarded by default, so a break sent as SIGURG does nothing; should something
// in the process handle SIGURG, no lease is taken at all.
bool LeaseBreakIsHarmless(int fd) {
  struct sigaction current {};
  if (sigaction(SIGURG, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
      (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
    return false;
  return fcntl(fd, F_SETSIG, SIGURG) == 0;
}

// Linux writers take no share locks: a read lease is granted only while nobody has the file
// open for writing. It is given back at once.
Lease LeaseState(int fd) {
  if (!LeaseBreakIsHarmless(fd))
    return Lease::kUnknown;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return Lease::kFree;
  }
  return errno == EAGAIN || errno == EBUSY ? Lease::kWritten : Lease::kUnknown;
}

}  // namespace

bool TInputIdentity::Matches(const struct stat& st) const {
  if (static_cast<uint64_t>(st.st_dev) != device || static_cast<uint64_t>(st.st_ino) != inode)
    return false;
  return size < 0 || (st.st_size == size && Ns(st.st_mtim) == mtime_ns);
}

TOpenInput::~TOpenInput() {
  if (fd >= 0)
    close(fd);
}

TInputScanner::~TInputScanner() {
  RemoveWorkFolder();
}

TInputScanner::Verdict TInputScanner::Vet(int folder_fd,
                                          const std::string& folder,
                                          const std::string& name,
                                          TOpenInput* input) {
  const std::string path = Join(folder, name);
  struct stat st {};
  if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
    seen_.erase(path);
    return Verdict::kSkip;
  }
  // Links, FIFOs, sockets and devices are never opened for reading: a link could hand over a
  // file its dropper cannot read.
  if (!S_ISREG(st.st_mode))
    return Verdict::kNotRegular;
  int fd =
      openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP)
      return Verdict::kNotRegular;  // swapped for a link since the look
    return errno == ENOENT ? Verdict::kSkip : Verdict::kWait;
  }
  TOpenInput opened;
  opened.fd = fd;
  // From here on only the descriptor counts: whatever the name holds now is not looked at.
  if (fstat(fd, &st) != 0)
    return Verdict::kWait;
  if (!S_ISREG(st.st_mode))
    return Verdict::kNotRegular;
  // A second name lets the file stand for one its dropper cannot move or read.
  if (st.st_nlink != 1)
    return Verdict::kLinked;
  // Root reads what its owner may not: converting it would hand its content to whoever reads
  // the output.
  if (!(st.st_mode & S_IRUSR))
    return Verdict::kUnreadable;
  Seen now;
  now.size = st.st_size;
  now.mtime_ns = Ns(st.st_mtim);
  now.ctime_ns = Ns(st.st_ctim);
  now.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_size), now.mtime_ns};
  now.since_ms = NowMs();
  now.looked_at = true;

  Lease lease = LeaseState(fd);
  // Another handle of our platform, which may share nothing, is asked of the same descriptor:
  // the name may stand for a FIFO by now, and opening that would block.
  if (lease == Lease::kWritten || win::HeldByAnyHandle(fd)) {
    seen_[path] = now;
    return Verdict::kWait;
  }
  // A writer that opens, writes and closes in several steps holds the file open only now and
  // then: the file must also have stayed the same for the settle time.
  int64_t settle = settle_ms_;
  if (lease == Lease::kUnknown && settle < 2000)
    settle = 2000;
  auto known = seen_.find(path);
  const bool same = known != seen_.end() && known->second.size == now.size &&
                    known->second.mtime_ns == now.mtime_ns &&
                    known->second.ctime_ns == now.ctime_ns &&
                    known->second.identity.inode == now.identity.inode &&
                    known->second.identity.device == now.identity.device;
  if (settle > 0) {
    if (!same) {
      seen_[path] = now;
      return Verdict::kWait;
    }
    known->second.looked_at = true;
    // Scans come one settle time apart, give or take the timer's slack.
    if (now.since_ms - known->second.since_ms < settle * 3 / 4)
      return Verdict::kWait;
  }
  seen_.erase(path);
  opened.name = name;
  opened.identity = now.identity;
  opened.size = now.size;
  opened.mtime_ns = now.mtime_ns;
  input->fd = opened.fd;
  opened.fd = -1;
  input->name = opened.name;
  input->identity = opened.identity;
  input->access = {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
  input->size = opened.size;
  input->mtime_ns = opened.mtime_ns;
  return Verdict::kTake;
}

void TInputScanner::ForgetOthers(const std::string& folder) {
  const std::string prefix = Join(folder, "");
  for (auto it = seen_.begin(); it != seen_.end();) {
    if (it->first.compare(0, prefix.size(), prefix) == 0 && !it->second.looked_at) {
      it = seen_.erase(it);
      continue;
    }
    if (it->first.compare(0, prefix.size(), prefix) == 0)
      it->second.looked_at = false;
    ++it;
  }
}

std::string TInputScanner::WorkBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp == '/' ? tmp : "/tmp";
}

int TInputScanner::RemoveStaleWorkFolders(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (!dir)
    return 0;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(kWorkPrefix, 0) != 0)
      continue;
    const std::string path = Join(base, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    // A running processor holds its folder locked until it ends, however it ends.
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && win::TryLockFolder(fd)) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      removed += ec ? 0 : 1;
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

bool TInputScanner::CreateWorkFolder(std::string* error, int* stale_removed) {
  if (!work_.empty())
    return true;
  const std::string base = WorkBase();
  const int stale = RemoveStaleWorkFolders(base);
  if (stale_removed)
    *stale_removed = stale;
  // The folder is made and locked under a name the sweep above passes over, and renamed to
  // its working name only once it is locked: another processor starting at the same time
  // never takes it for a dead one's.
  std::string pattern = Join(base, "sluicegate-new-XXXXXX");
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  if (mkdtemp(text.data()) == nullptr) {
    *error = "cannot make a work folder in " + base + ": " + std::strerror(errno);
    return false;
  }
  const std::string made = text.data();
  int fd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || !win::TryLockFolder(fd)) {
    *error = "cannot lock the work folder " + made + ": " + std::strerror(errno);
    if (fd >= 0)
      close(fd);
    rmdir(made.c_str());
    return false;
  }
  const std::string suffix = made.substr(made.size() - 6);
  for (int attempt = 0;; ++attempt) {
    std::string name = Join(base, kWorkPrefix + suffix);
    if (attempt > 0)
      name += "-" + std::to_string(attempt);
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      work_ = name;
      work_lock_ = fd;
      return true;
    }
    if (errno != EEXIST || attempt >= 100) {
      *error = "cannot name the work folder " + name + ": " + std::strerror(errno);
      close(fd);
      rmdir(made.c_str());
      return false;
    }
  }
}

void TInputScanner::RemoveWorkFolder() {
  if (work_.empty())
    return;
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
  work_.clear();
  if (work_lock_ >= 0)
    close(work_lock_);
  work_lock_ = -1;
}

bool TInputScanner::CopyToWork(const TOpenInput& input,
                               std::string* copy,
                               std::string* error,
                               bool* changed) {
  *changed = false;
  // The copy is written by this account, past quotas that bind the dropper: a size limit
  // keeps one dropped file from filling the disk.
  struct stat now {};
  if (max_input_size_ > 0 && fstat(input.fd, &now) == 0 && now.st_size > max_input_size_) {
    *error = "the file has " + std::to_string(now.st_size) + " bytes, more than the limit of " +
             std::to_string(max_input_size_) + " bytes";
    return false;
  }
  if (work_.empty() && !CreateWorkFolder(error))
    return false;
  const std::string folder = Join(work_, std::to_string(++copies_));
  if (mkdir(folder.c_str(), 0700) != 0) {
    *error = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string target = Join(folder, input.name);
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    *error = "cannot make " + target + ": " + std::strerror(errno);
    rmdir(folder.c_str());
    return false;
  }
  off_t offset = 0;
  bool ok = win::CopyFileData(input.fd, out, &offset);
  if (!ok)
    *error = "cannot copy the input to " + target + ": " + std::strerror(errno);
  if (close(out) != 0 && ok) {
    *error = "cannot write " + target + ": " + std::strerror(errno);
    ok = false;
  }
  // A file that changed while it was read is taken again once it has settled.
  struct stat st {};
  if (ok && (fstat(input.fd, &st) != 0 || st.st_size != input.size ||
             Ns(st.st_mtim) != input.mtime_ns || offset != input.size)) {
    *error = "the input changed while it was read";
    *changed = true;
    ok = false;
  }
  if (!ok) {
    unlink(target.c_str());
    rmdir(folder.c_str());
    return false;
  }
  *copy = target;
  return true;
}

void TInputScanner::RemoveWorkCopy(const std::string& copy) {
  if (copy.empty() || work_.empty() || copy.compare(0, work_.size(), work_) != 0)
    return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ec);
}

bool TInputScanner::SameEntry(const std::string& path, const TInputIdentity& identity) {
  struct stat st {};
  return win::StatNoFollow(path, &st) && S_ISREG(st.st_mode) && identity.Matches(st);
}

bool TInputScanner::NoWriter(const std::string& path) {
  std::string name;
  win::UniqueFd folder = win::OpenParentNoFollow(path, &name);
  struct stat st {};
  // Only what is a regular file at a look is opened: opening a device can act on it.
  if (!folder.Valid() || fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  win::UniqueFd file(openat(folder.Get(), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return file.Valid() && fstat(file.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
         LeaseState(file.Get()) != Lease::kWritten && !win::HeldByAnyHandle(file.Get());
}

}  // namespace sg
