#include "platform/shell/FileOperation.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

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

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Renames without replacing an existing file; EEXIST when the name is taken.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (link(from.c_str(), to.c_str()) != 0)
    return errno;
  unlink(from.c_str());
  return 0;
}

// Copies `source` to a hidden temporary file in `folder`, synced; returns its path.
int CopyToTemp(const std::string& source, const std::string& folder, std::string* temp) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0)
    return errno;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno ? errno : EACCES;
    close(in);
    return e;
  }
  std::string pattern = folder + "/.tsl-part-XXXXXX";
  int out = mkostemp(pattern.data(), O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    close(in);
    return e;
  }
  int error = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error = errno;
      break;
    }
    if (n == 0)
      break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR)
          continue;
        error = errno;
        break;
      }
      done += w;
    }
    if (error)
      break;
  }
  if (!error)
    fchmod(out, st.st_mode & 0777);
  if (!error && fsync(out) != 0)
    error = errno;
  close(in);
  if (close(out) != 0 && !error)
    error = errno;
  if (error) {
    unlink(pattern.c_str());
    return error;
  }
  *temp = pattern;
  return 0;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Puts `from` (a file of the target's file system) under the target name, or under the next
// free collision name.
int PlaceFile(const std::string& from, const std::string& target, bool rename_on_collision) {
  std::string folder = Folder(target);
  std::string name = BaseName(target);
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? target : folder + "/" + win::CollisionName(name, n);
    int error = RenameNoReplace(from, candidate);
    if (error != EEXIST)
      return error;
    if (!rename_on_collision)
      return EEXIST;
  }
  return EEXIST;
}

int TransferOne(const std::string& source,
                const std::string& target,
                bool move,
                bool rename_on_collision) {
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0)
    return errno;
  if (S_ISDIR(st.st_mode))
    return EACCES;
  if (move) {
    // Same file system: one rename, atomic.
    int error = PlaceFile(source, target, rename_on_collision);
    if (error != EXDEV)
      return error;
  }
  std::string temp;
  int error = CopyToTemp(source, Folder(target), &temp);
  if (error)
    return error;
  error = PlaceFile(temp, target, rename_on_collision);
  if (error) {
    unlink(temp.c_str());
    return error;
  }
  SyncFolder(Folder(target));
  if (move && unlink(source.c_str()) != 0)
    return errno;
  return 0;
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
      if (unlink(source.c_str()) != 0)
        error = errno;
    } else if (op->wFunc == FO_MOVE || op->wFunc == FO_COPY || op->wFunc == FO_RENAME) {
      if (targets.empty())
        return static_cast<int>(ERROR_INVALID_PARAMETER);
      std::string to = win::NativePath(
          (op->fFlags & FOF_MULTIDESTFILES) && i < targets.size() ? targets[i] : targets[0]);
      while (to.size() > 1 && to.back() == '/')
        to.pop_back();
      if (op->wFunc != FO_RENAME && IsFolder(to))
        to += "/" + BaseName(source);
      error = TransferOne(source, to, op->wFunc != FO_COPY, rename);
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
