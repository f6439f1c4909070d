#include "engine/naming/OutputName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/shell/Files.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace engine {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool Exists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether a file (or folder) holds `path`; *error is set for a failure other than "not there".
bool FileExists(const std::u16string& path, DWORD* error) {
  *error = 0;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD last = GetLastError();
  if (last != ERROR_FILE_NOT_FOUND) {
    *error = last != 0 ? last : ERROR_ACCESS_DENIED;
  }
  return false;
}

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A part is held by an exclusive lock on one byte far beyond any data, which the file-sharing
// markers do not use; it vanishes with the descriptor, and so with a killed engine.
constexpr off_t kHoldByte = (off_t{1} << 62) + 4096;

bool Hold(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kHoldByte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether `path` still names the file open as `fd`.
bool StillNamed(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_nlink > 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Deletes a part that no job holds (its engine was killed). False when a running job holds it.
bool RemoveStalePart(const std::string& part) {
  const int fd = open(part.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return errno == ENOENT;  // gone meanwhile
  }
  const bool removed = Hold(fd) && StillNamed(fd, part) && unlink(part.c_str()) == 0;
  close(fd);
  return removed;
}

// Creates the part and holds it, taking over a stale one. The part is made and held under a
// name of its own first and then linked to its name, so that no other job ever finds it
// unheld. -1 with *error ERROR_FILE_EXISTS when a running job holds it, or the error that kept
// it from being made.
int TakePart(const std::string& part, DWORD* error) {
  static std::atomic<unsigned> serial{0};
  const std::string own = part + "." + std::to_string(getpid()) + "." + std::to_string(++serial);
  const int fd = open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *error = win::Win32FromErrno(errno);
    return -1;
  }
  *error = Hold(fd) ? ERROR_FILE_EXISTS : win::Win32FromErrno(errno);
  for (int attempt = 0; attempt < 2 && *error == ERROR_FILE_EXISTS; ++attempt) {
    if (link(own.c_str(), part.c_str()) == 0) {
      *error = 0;
    } else if (errno != EEXIST) {
      *error = win::Win32FromErrno(errno);
    } else if (!RemoveStalePart(part)) {
      break;
    }
  }
  unlink(own.c_str());
  if (*error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Copies the bytes of `from` into the held part (an existing output the job appends to); 0 or
// the error.
DWORD CopyInto(const std::u16string& from, int to) {
  const int source = open(win::NativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    return win::Win32FromErrno(errno);
  }
  std::vector<char> buffer(1 << 16);
  DWORD error = 0;
  for (;;) {
    const ssize_t got = read(source, buffer.data(), buffer.size());
    if (got <= 0) {
      error = got < 0 ? win::Win32FromErrno(errno) : 0;
      break;
    }
    if (write(to, buffer.data(), static_cast<size_t>(got)) != got) {
      error = errno != 0 ? win::Win32FromErrno(errno) : ERROR_WRITE_FAULT;
      break;
    }
  }
  close(source);
  return error;
}

// A rename is durable once the folder that holds the name is synced.
void SyncFolderOf(const std::string& native) {
  const size_t slash = native.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

bool CreateFolderPath(const std::u16string& path, bool probe, std::u16string* deepest) {
  size_t slash = path.size();
  while (slash > 0 && !IsSeparator(path[slash - 1])) {
    --slash;
  }
  if (slash == 0) {
    return false;
  }
  std::u16string folder = path.substr(0, slash - 1);
  size_t i = folder.size();
  while (i > 0 && !Exists(folder.substr(0, i))) {
    while (i > 0 && IsSeparator(folder[i - 1])) {
      --i;
    }
    while (i > 0 && !IsSeparator(folder[i - 1])) {
      --i;
    }
    if (i == 0) {
      return false;
    }
    --i;  // the separator itself is not part of the folder
    if (i == 0) {
      return false;
    }
  }
  if (i == 0) {
    return false;
  }
  if (probe) {
    if (deepest != nullptr) {
      *deepest = folder.substr(0, i);
    }
    return true;
  }
  while (i < folder.size()) {
    size_t next = i + 1;
    while (next < folder.size() && !IsSeparator(folder[next])) {
      ++next;
    }
    std::u16string level = folder.substr(0, next);
    if (!CreateDirectoryW(level.c_str(), nullptr) && !Exists(level)) {
      return false;
    }
    i = next;
  }
  return true;
}

void UseNativeSeparators(std::u16string* path) {
  if (path->find(u'/') == std::u16string::npos)
    return;
  for (char16_t& c : *path) {
    if (c == u'\\')
      c = u'/';
  }
}

bool ReplaceReservedCharacters(std::u16string* path) {
  static constexpr std::u16string_view kReserved = u"<>:\"|?*\u00AE\u00A9\u2122";
  bool replaced = false;
  for (size_t i = 2; i < path->size(); ++i) {
    if (kReserved.find((*path)[i]) != std::u16string_view::npos) {
      (*path)[i] = u'_';
      replaced = true;
    }
  }
  return replaced;
}

std::u16string PartNameOf(const std::u16string& path) {
  size_t name_start = path.size();
  while (name_start > 0 && !IsSeparator(path[name_start - 1])) {
    --name_start;
  }
  return path.substr(0, name_start) + u"." + path.substr(name_start) + u".part";
}

OutputPart::OutputPart(std::u16string final_name, std::u16string part_name, int hold)
    : final_(std::move(final_name)), part_(std::move(part_name)), hold_(hold) {}

OutputPart::~OutputPart() {
  Discard();
}

void OutputPart::Discard() {
  if (hold_ < 0) {
    return;
  }
  // Held: no other job can have taken the name while this one lived.
  unlink(win::NativePath(part_).c_str());
  close(hold_);
  hold_ = -1;
}

DWORD OutputPart::Commit() {
  if (hold_ < 0) {
    return ERROR_INVALID_HANDLE;
  }
  const std::string part = win::NativePath(part_);
  const std::string final_name = win::NativePath(final_);
  // The pages were saved through descriptors of their own; the sync goes through the name.
  const int sync = open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (sync < 0) {
    return win::Win32FromErrno(errno);
  }
  const bool synced = fsync(sync) == 0;
  const int sync_error = errno;
  close(sync);
  if (!synced) {
    return win::Win32FromErrno(sync_error);
  }
  if (rename(part.c_str(), final_name.c_str()) != 0) {
    return win::Win32FromErrno(errno);
  }
  SyncFolderOf(final_name);
  close(hold_);
  hold_ = -1;
  return 0;
}

ProbeResult ReserveOutputName(const std::u16string& path, bool overwrite, bool append) {
  ProbeResult result;
  size_t name_start = path.size();
  while (name_start > 0 && !IsSeparator(path[name_start - 1])) {
    --name_start;
  }
  size_t dot = path.rfind(u'.');
  std::u16string base = path, extension;
  bool has_dot = dot != std::u16string::npos && dot >= name_start;
  if (has_dot) {
    base = path.substr(0, dot);
    extension = path.substr(dot + 1);
  }
  result.name = path;
  // The counter is bounded so that a folder full of numbered files cannot hold the job forever.
  for (unsigned counter = 1; counter < 100000;) {
    const std::u16string part = PartNameOf(result.name);
    DWORD error = 0;
    const int hold = TakePart(win::NativePath(part), &error);
    if (hold < 0 && error != ERROR_FILE_EXISTS) {
      result.error = error;
      return result;
    }
    if (hold >= 0) {
      // The part is ours: the name is free unless a file already holds it.
      const bool exists = FileExists(result.name, &error);
      if (exists && (overwrite || append) && IsFolder(result.name)) {
        error = ERROR_ACCESS_DENIED;  // a folder is never replaced nor appended to
      }
      if (error == 0 && (!exists || overwrite || append)) {
        result.append = exists && append;
        error = result.append ? CopyInto(result.name, hold) : 0;
        if (error == 0) {
          result.part.reset(new OutputPart(result.name, part, hold));
          return result;
        }
      }
      unlink(win::NativePath(part).c_str());
      close(hold);
      if (error != 0) {
        result.error = error;
        return result;
      }
    }
    // A running job writes this name, or a file holds it: the next number.
    std::u16string number = win::Utf8ToUtf16(std::to_string(counter++));
    result.name = base;
    result.name.append(u"(").append(number).append(u")");
    if (has_dot)
      result.name.append(u".").append(extension);
  }
  result.error = ERROR_FILE_EXISTS;
  return result;
}

}  // namespace engine
