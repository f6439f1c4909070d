#include "platform/shell/FileOperation.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shell/NoFollow.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace win {

std::string CollisionName(const std::string& file_name, int n) {
  size_t dot = file_name.rfind('.');
  if (dot == 0 || dot == std::string::npos)
    dot = file_name.size();
  return file_name.substr(0, dot) + " (" + std::to_string(n) + ")" + file_name.substr(dot);
}

}  // namespace win

namespace {

std::vector<std::u16string> SplitList(LPCWSTR list) {
  std::vector<std::u16string> out;
  if (!list)
    return out;
  while (*list) {
    std::u16string item(list);
    list += item.size() + 1;
    out.push_back(std::move(item));
  }
  return out;
}

// A file named within a folder that is held open: the folder was reached without following
// links, and nothing below it is looked up by path again.
struct Place {
  win::UniqueFd folder;
  std::string name;
};

// Renames without replacing an existing file; EEXIST when the name is taken.
int RenameNoReplace(const Place& from, int to_folder, const std::string& to) {
  if (syscall(SYS_renameat2, from.folder.Get(), from.name.c_str(), to_folder, to.c_str(),
              RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (linkat(from.folder.Get(), from.name.c_str(), to_folder, to.c_str(), 0) != 0)
    return errno;
  unlinkat(from.folder.Get(), from.name.c_str(), 0);
  return 0;
}

std::string RandomSuffix() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (unsigned char& b : bytes)
      b = static_cast<unsigned char>(rand());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Copies `source` to a hidden temporary file in `folder`, synced; gives its name.
int CopyToTemp(const Place& source, int folder, std::string* temp) {
  int in = openat(source.folder.Get(), source.name.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (in < 0)
    return errno;
  win::UniqueFd input(in);
  struct stat st {};
  if (fstat(in, &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return EACCES;
  std::string name;
  int out = -1;
  for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
    name = ".tsl-part-" + RandomSuffix();
    out = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST)
      return errno;
  }
  if (out < 0)
    return EEXIST;
  int error = 0;
  off_t copied = 0;
  if (!win::CopyFileData(in, out, &copied))
    error = errno ? errno : EIO;
  if (!error)
    fchmod(out, st.st_mode & 0777);
  if (!error && fsync(out) != 0)
    error = errno;
  if (close(out) != 0 && !error)
    error = errno;
  if (error) {
    unlinkat(folder, name.c_str(), 0);
    return error;
  }
  *temp = name;
  return 0;
}

// Puts `from` (a file of the target's file system) under the target name, or under the next
// free collision name.
int PlaceFile(const Place& from, const Place& target, bool rename_on_collision) {
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? target.name : win::CollisionName(target.name, n);
    int error = RenameNoReplace(from, target.folder.Get(), candidate);
    if (error != EEXIST)
      return error;
    if (!rename_on_collision)
      return EEXIST;
  }
  return EEXIST;
}

// The place a move or copy of `source` to `to` ends in: into the folder `to` when it is one,
// else under the name `to`. A link anywhere on the way fails with ELOOP.
int TargetOf(const std::string& to,
             const std::string& source_name,
             bool into_folder,
             Place* target) {
  if (into_folder) {
    target->folder = win::OpenFolderNoFollow(to);
    if (target->folder.Valid()) {
      target->name = source_name;
      return 0;
    }
    if (errno != ENOENT && errno != ENOTDIR)
      return errno;
  }
  target->folder = win::OpenParentNoFollow(to, &target->name);
  return target->folder.Valid() ? 0 : errno;
}

int TransferOne(const std::string& source,
                const std::string& to,
                unsigned func,
                bool rename_on_collision) {
  Place from;
  from.folder = win::OpenParentNoFollow(source, &from.name);
  if (!from.folder.Valid())
    return errno;
  struct stat st {};
  if (fstatat(from.folder.Get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  if (S_ISDIR(st.st_mode))
    return EACCES;
  Place target;
  if (int error = TargetOf(to, from.name, func != FO_RENAME, &target))
    return error;
  const bool move = func != FO_COPY;
  if (move) {
    // Same file system: one rename, atomic.
    int error = PlaceFile(from, target, rename_on_collision);
    if (error != EXDEV)
      return error;
  }
  Place temp;
  if (int error = CopyToTemp(from, target.folder.Get(), &temp.name))
    return error;
  temp.folder = win::UniqueFd(dup(target.folder.Get()));
  if (int error = PlaceFile(temp, target, rename_on_collision)) {
    unlinkat(target.folder.Get(), temp.name.c_str(), 0);
    return error;
  }
  fsync(target.folder.Get());
  if (move && unlinkat(from.folder.Get(), from.name.c_str(), 0) != 0)
    return errno;
  return 0;
}

int DeleteOne(const std::string& source) {
  Place place;
  place.folder = win::OpenParentNoFollow(source, &place.name);
  if (!place.folder.Valid())
    return errno;
  // Without AT_REMOVEDIR a folder is refused; a link is removed, never followed.
  return unlinkat(place.folder.Get(), place.name.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  if (!op)
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  op->fAnyOperationsAborted = FALSE;
  std::vector<std::u16string> sources = SplitList(op->pFrom);
  std::vector<std::u16string> targets = SplitList(op->pTo);
  if (sources.empty())
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  bool rename = (op->fFlags & FOF_RENAMEONCOLLISION) != 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string source = win::NativePath(sources[i]);
    int error = 0;
    if (op->wFunc == FO_DELETE) {
      error = DeleteOne(source);
    } else if (op->wFunc == FO_MOVE || op->wFunc == FO_COPY || op->wFunc == FO_RENAME) {
      if (targets.empty())
        return static_cast<int>(ERROR_INVALID_PARAMETER);
      std::string to = win::NativePath(
          (op->fFlags & FOF_MULTIDESTFILES) && i < targets.size() ? targets[i] : targets[0]);
      while (to.size() > 1 && to.back() == '/')
        to.pop_back();
      error = TransferOne(source, to, op->wFunc, rename);
    } else {
      return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    if (error) {
      op->fAnyOperationsAborted = TRUE;
      return static_cast<int>(win::Win32FromErrno(error));
    }
  }
  return 0;
}
