/*
 * Copies a file into a folder in two steps: the data goes to a hidden file there, which is synced
 * and then renamed to the first free name. Both steps use one folder descriptor, so swapping the
 * folder's path in between changes nothing. Failures travel as errno, which the cleanup must keep.
 */
#include "hotfolder/processor/handover/PassThroughCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/shell/FileOperation.h"
#include "platform/shell/NoFollow.h"

namespace sg {

namespace {

// Writes the copy under a hidden name of its own, owned and moded as the input, synced; the
// name, or empty with errno set.
std::string WriteHidden(int folder, int in, const TInputAccess& access) {
  static std::atomic<unsigned> serial{0};
  std::string hidden = ".tsl-pass-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  win::UniqueFd out(
      openat(folder, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid())
    return std::string();
  off_t copied = 0;
  bool ok = win::CopyFileData(in, out.Get(), &copied);
  // With unknown access the copy stays this account's with mode 0600. The mask drops the set-id
  // and sticky bits, which the scanner's access may carry.
  if (ok && access.Known()) {
    // The mode first: the copy is never open to more while it changes hands.
    ok = fchmod(out.Get(), access.mode & 0777) == 0;
    if (ok && fchown(out.Get(), access.owner, access.group) != 0 && errno != EPERM)
      ok = false;
  }
  ok = ok && fsync(out.Get()) == 0;
  if (!ok) {
    // The unlink may overwrite errno, which the caller returns.
    const int error = errno;
    unlinkat(folder, hidden.c_str(), 0);
    errno = error;
    return std::string();
  }
  return hidden;
}

}  // namespace

int CopyPassThrough(const std::string& work_copy,
                    const std::string& output_folder,
                    const std::string& name,
                    const TInputAccess& access) {
  win::UniqueFd folder = win::OpenFolderNoFollow(output_folder, win::FolderUse::kSearch);
  if (!folder.Valid())
    return errno;
  // O_NONBLOCK keeps the open from hanging on a FIFO; the check below then refuses whatever is not
  // regular.
  win::UniqueFd in(open(work_copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in.Valid())
    return errno;
  if (fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return EACCES;
  const std::string hidden = WriteHidden(folder.Get(), in.Get(), access);
  if (hidden.empty())
    return errno;
  // The rename tests and takes a name in one step, so a file that appears meanwhile is not
  // replaced. Only EEXIST leads to the next name; after 9999 taken names EEXIST is returned.
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate = n == 1 ? name : win::CollisionName(name, n);
    if (renameat2(folder.Get(), hidden.c_str(), folder.Get(), candidate.c_str(),
                  RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EEXIST)
      break;
  }
  const int error = errno;
  unlinkat(folder.Get(), hidden.c_str(), 0);
  return error;
}

}  // namespace sg
