#include "engine/naming/OutputFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/win/Status.h"

namespace engine {

DWORD OutputFolder::OpenParentOf(const std::string& path, std::string* name) {
  // Held to work in by name only: a folder the job's account may write to and search but not
  // list (mode -wx) takes outputs as well.
  fd_ = win::OpenParentNoFollow(path, name, win::FolderUse::kSearch);
  return fd_.Valid() ? 0 : win::Win32FromErrno(errno);
}

bool OutputFolder::Stat(const std::string& name, struct stat* st) const {
  return fstatat(fd_.Get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

int OutputFolder::OpenEntry(const std::string& name, int flags, mode_t mode) const {
  return openat(fd_.Get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool OutputFolder::MayWrite(const std::string& name) const {
  struct stat st {};
  // Root may write any file: the read-only mark still keeps it, as it keeps every account.
  return Stat(name, &st) && (st.st_mode & S_IWUSR) != 0 &&
         faccessat(fd_.Get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

bool OutputFolder::Names(const std::string& name, int fd) const {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 && Stat(name, &named) && held.st_nlink > 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool OutputFolder::LinkAs(int fd, const std::string& name) const {
  // Through the descriptor, not through a name that could have been swapped meanwhile.
  return linkat(AT_FDCWD, PathOf(fd).c_str(), fd_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool OutputFolder::Rename(const std::string& from, const std::string& to) const {
  return renameat(fd_.Get(), from.c_str(), fd_.Get(), to.c_str()) == 0;
}

bool OutputFolder::RenameNoReplace(const std::string& from, const std::string& to) const {
  return renameat2(fd_.Get(), from.c_str(), fd_.Get(), to.c_str(), RENAME_NOREPLACE) == 0;
}

bool OutputFolder::Remove(const std::string& name) const {
  return unlinkat(fd_.Get(), name.c_str(), 0) == 0;
}

bool OutputFolder::Sync() const {
  // Syncing needs the folder open for reading, which a folder that may only be searched does
  // not allow: its names are then left to the file system's own flushing.
  const win::UniqueFd folder(openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    return errno == EACCES;
  }
  return fsync(folder.Get()) == 0;
}

std::string OutputFolder::PathOf(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace engine
