// Files and folders on the native file system, with share modes as advisory locks.
#include "platform/shell/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/security/Security.h"
#include "platform/shell/NoFollow.h"
#include "platform/shell/Path.h"
#include "platform/win/CodePage.h"
#include "platform/win/Descriptor.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace {

// ---- share modes -----------------------------------------------------------------------------
//
// Each open handle holds shared (read) open-file-description locks on marker bytes far beyond
// any real file data: one for each access it has, one for each sharing it denies, one that every
// handle holds, and one for exclusive handles. A new handle tests the markers it would conflict
// with; the test and the taking run under an exclusive flock so that two openers cannot both
// pass. The locks belong to the descriptor and vanish when it is closed or its process dies.

constexpr off_t kMarkerBase = off_t{1} << 62;
enum Marker : int {
  kHasRead,
  kHasWrite,
  kHasDelete,
  kDeniesRead,
  kDeniesWrite,
  kDeniesDelete,
  kAnyHandle,
  kExclusive,
};

bool MarkerHeld(int fd, Marker marker) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
    return false;
  return lock.l_type != F_UNLCK;
}

bool HoldMarker(int fd, Marker marker) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

struct Rights {
  bool read;
  bool write;
  bool del;
};

Rights RightsOf(DWORD access) {
  return Rights{(access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA)) != 0,
                (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0,
                (access & (GENERIC_ALL | DELETE)) != 0};
}

// Takes the share locks for a new handle; false with ERROR_SHARING_VIOLATION on a conflict.
bool AcquireShare(int fd, DWORD access, DWORD share) {
  const Rights rights = RightsOf(access);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR)
      return true;  // no flock on this file system: share modes cannot be enforced
  }
  bool conflict = MarkerHeld(fd, kExclusive) || (share == 0 && MarkerHeld(fd, kAnyHandle)) ||
                  (rights.read && MarkerHeld(fd, kDeniesRead)) ||
                  (rights.write && MarkerHeld(fd, kDeniesWrite)) ||
                  (rights.del && MarkerHeld(fd, kDeniesDelete)) ||
                  (!(share & FILE_SHARE_READ) && MarkerHeld(fd, kHasRead)) ||
                  (!(share & FILE_SHARE_WRITE) && MarkerHeld(fd, kHasWrite)) ||
                  (!(share & FILE_SHARE_DELETE) && MarkerHeld(fd, kHasDelete));
  if (!conflict) {
    HoldMarker(fd, kAnyHandle);
    if (share == 0)
      HoldMarker(fd, kExclusive);
    if (rights.read)
      HoldMarker(fd, kHasRead);
    if (rights.write)
      HoldMarker(fd, kHasWrite);
    if (rights.del)
      HoldMarker(fd, kHasDelete);
    if (!(share & FILE_SHARE_READ))
      HoldMarker(fd, kDeniesRead);
    if (!(share & FILE_SHARE_WRITE))
      HoldMarker(fd, kDeniesWrite);
    if (!(share & FILE_SHARE_DELETE))
      HoldMarker(fd, kDeniesDelete);
  }
  flock(fd, LOCK_UN);
  if (conflict) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  return true;
}

// ---- errors ----------------------------------------------------------------------------------

bool ParentExists(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0)
    return true;
  struct stat st;
  return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets the last error for a failed call on a path; ENOENT becomes ERROR_PATH_NOT_FOUND when the
// folder is missing, as Windows tells the two apart.
BOOL FailOnPath(int error, const std::string& path) {
  if (error == ENOENT && !ParentExists(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return win::FailWithErrno(error);
}

// ---- file objects ----------------------------------------------------------------------------

class FileObject : public win::KernelObject {
 public:
  FileObject(int fd, std::string path, bool delete_on_close)
      : fd_(fd), path_(std::move(path)), delete_on_close_(delete_on_close) {}
  ~FileObject() override {
    if (delete_on_close_)
      unlink(path_.c_str());
    close(fd_);
  }
  win::ObjectType Type() const override { return win::ObjectType::kFile; }
  int NativeFd() const override { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
  bool delete_on_close_;
};

std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
  return win::LookupHandleAs<FileObject>(handle, win::ObjectType::kFile);
}

DWORD AttributesOf(const std::string& path, const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR))
    attributes |= FILE_ATTRIBUTE_READONLY;
  size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 1 && base[0] == '.' && base != "..")
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

void SplitSize(uint64_t size, DWORD* high, DWORD* low) {
  *high = static_cast<DWORD>(size >> 32);
  *low = static_cast<DWORD>(size & 0xFFFFFFFFu);
}

// The attributes and times that a handle's information, an attribute query and a search entry
// all report, in their records' shared field names. Linux keeps no creation time that every
// file system reports; the change time stands in.
template <typename Info>
void FillAttributesAndTimes(const std::string& path, const struct stat& st, Info* info) {
  info->dwFileAttributes = AttributesOf(path, st);
  info->ftCreationTime = win::FileTimeFromTimespec(st.st_ctim);
  info->ftLastAccessTime = win::FileTimeFromTimespec(st.st_atim);
  info->ftLastWriteTime = win::FileTimeFromTimespec(st.st_mtim);
}

// Moves `count` bytes with `io`, one read or write on a descriptor given the bytes moved so far,
// going on after a signal interrupts it and after a partial transfer. A call that moves nothing
// stops it early: for a read, the end of the file; for a write, a file that takes no more, which
// the caller reports with EIO. Returns 0, or the errno that stopped it; *done holds the bytes
// moved either way.
template <typename Io>
int TransferAll(size_t count, size_t* done, Io&& io) {
  *done = 0;
  while (*done < count) {
    const ssize_t n = io(*done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      break;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

// The file of a ReadFile or WriteFile call, whose byte count is cleared first; null, with the
// last error set, for a handle that is no file, an overlapped call or a missing buffer.
std::shared_ptr<FileObject> TransferTarget(HANDLE handle,
                                           const void* buffer,
                                           DWORD count,
                                           LPDWORD done,
                                           OVERLAPPED* overlapped) {
  if (done)
    *done = 0;
  auto file = LookupFile(handle);
  if (!file)
    return nullptr;
  if (overlapped || (!buffer && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return file;
}

std::mutex& RebootLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<win::RebootMove>& RebootMoves() {
  static auto* moves = new std::vector<win::RebootMove>;
  return *moves;
}

}  // namespace

namespace win {

bool HeldByAnyHandle(int fd) {
  return MarkerHeld(fd, kAnyHandle) || MarkerHeld(fd, kExclusive);
}

}  // namespace win

namespace win {

int OpenFileDescriptor(const std::string& path,
                       DWORD access,
                       DWORD share,
                       DWORD disposition,
                       DWORD flags,
                       bool* existed) {
  *existed = false;
  if (path.empty() || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return -1;
  }
  const Rights rights = RightsOf(access);
  if (disposition == TRUNCATE_EXISTING && !rights.write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const int base = O_CLOEXEC | ((flags & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0);
  const mode_t create_mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  const bool backup = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  const bool may_create =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // Opens with one access mode; O_EXCL first tells whether the file was there before.
  auto open_with = [&](int mode) -> int {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (may_create) {
        int fd = open(path.c_str(), base | mode | O_CREAT | O_EXCL, create_mode);
        if (fd >= 0 || errno != EEXIST) {
          *existed = false;
          return fd;
        }
        if (disposition == CREATE_NEW)
          return -1;
      }
      *existed = true;
      int fd = open(path.c_str(), base | mode);
      if (fd >= 0 || errno != ENOENT || !may_create)
        return fd;
      // Deleted between the two opens: try again.
    }
    return -1;
  };
  // Share-mode locks need a readable descriptor, so writers open read-write when they may.
  int fd = open_with(rights.write ? O_RDWR : O_RDONLY);
  if (fd < 0 && errno == EACCES && rights.write && !(rights.read))
    fd = open_with(O_WRONLY);
  if (fd < 0 && errno == EISDIR && backup)
    fd = open(path.c_str(), base | O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST && disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return -1;
    }
    if (error == EISDIR)
      error = EACCES;
    FailOnPath(error, path);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!backup) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
    return fd;  // folders carry no share modes
  }
  const bool readable = (fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY;
  if (readable && !AcquireShare(fd, access, share)) {
    close(fd);
    return -1;
  }
  // Truncating only now, with the locks held, leaves another handle's live file untouched.
  if (*existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
      ftruncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    FailWithErrno(error);
    return -1;
  }
  return fd;
}

DWORD ResizeFile(int fd, int64_t size) {
  if (size < 0)
    return ERROR_NEGATIVE_SEEK;
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Win32FromErrno(errno);
  if (size > st.st_size) {
    // posix_fallocate reserves the blocks, so a full disk shows here and not as a file that
    // later fails to be written; ftruncate alone would make a sparse file and report success.
    int error = posix_fallocate(fd, st.st_size, size - st.st_size);
    if (error == 0)
      return ERROR_SUCCESS;
    if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL)
      return Win32FromErrno(error);
  }
  if (ftruncate(fd, size) != 0)
    return Win32FromErrno(errno);
  return ERROR_SUCCESS;
}

std::vector<RebootMove> PendingRebootMoves() {
  std::lock_guard<std::mutex> guard(RebootLock());
  return RebootMoves();
}

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*" || pattern == u"*")
    return true;
  // Iterative matching with one backtrack point for the last '*'.
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == u'?' || ToUpperUnit(pattern[p]) == ToUpperUnit(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  // "name.*" also matches "name" without an extension.
  if (p + 2 == pattern.size() && pattern[p] == u'.' && pattern[p + 1] == u'*')
    return true;
  return p == pattern.size();
}

}  // namespace win

HANDLE CreateFileW(LPCWSTR name,
                   DWORD access,
                   DWORD share,
                   SECURITY_ATTRIBUTES* security,
                   DWORD disposition,
                   DWORD flags,
                   HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = win::NativePath(std::u16string_view(name));
  bool existed = false;
  int fd = win::OpenFileDescriptor(path, access, share, disposition, flags, &existed);
  if (fd < 0)
    return INVALID_HANDLE_VALUE;
  // A descriptor that allows nobody else (a null DACL) makes a file this call creates or
  // overwrites private to its owner.
  win::DescriptorInfo info;
  const bool writes_anew = !existed || disposition == CREATE_ALWAYS;
  if (writes_anew && security && security->lpSecurityDescriptor &&
      win::ReadDescriptor(security->lpSecurityDescriptor, &info) && info.allowed.empty()) {
    fchmod(fd, 0600);
  }
  HANDLE handle = win::InsertHandle(
      std::make_shared<FileObject>(fd, path, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0));
  const bool reports_existing = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(reports_existing && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileA(LPCSTR name,
                   DWORD access,
                   DWORD share,
                   SECURITY_ATTRIBUTES* security,
                   DWORD disposition,
                   DWORD flags,
                   HANDLE template_file) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The name's bytes, whether or not they are UTF-8: CreateFileW gives them back unchanged.
  const std::u16string wide = win::WidePath(name);
  return CreateFileW(wide.c_str(), access, share, security, disposition, flags, template_file);
}

BOOL ReadFile(HANDLE handle,
              LPVOID buffer,
              DWORD to_read,
              LPDWORD read_count,
              OVERLAPPED* overlapped) {
  auto file = TransferTarget(handle, buffer, to_read, read_count, overlapped);
  if (!file)
    return FALSE;
  size_t done = 0;
  const int error = TransferAll(to_read, &done, [&](size_t at) {
    return read(file->NativeFd(), static_cast<char*>(buffer) + at, to_read - at);
  });
  if (error != 0)
    return win::FailWithErrno(error == EBADF ? EACCES : error);
  if (read_count)
    *read_count = static_cast<DWORD>(done);
  return TRUE;
}

BOOL WriteFile(HANDLE handle,
               LPCVOID buffer,
               DWORD to_write,
               LPDWORD written,
               OVERLAPPED* overlapped) {
  auto file = TransferTarget(handle, buffer, to_write, written, overlapped);
  if (!file)
    return FALSE;
  size_t done = 0;
  int error = TransferAll(to_write, &done, [&](size_t at) {
    return write(file->NativeFd(), static_cast<const char*>(buffer) + at, to_write - at);
  });
  if (error == 0 && done < to_write)
    error = EIO;
  if (written)
    *written = static_cast<DWORD>(done);
  if (error != 0)
    return win::FailWithErrno(error == EBADF ? EACCES : error);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle,
                      LARGE_INTEGER distance,
                      PLARGE_INTEGER new_position,
                      DWORD method) {
  auto file = LookupFile(handle);
  if (!file)
    return FALSE;
  if (method > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t current = lseek(file->NativeFd(), 0, SEEK_CUR);
  off_t base = whence == SEEK_SET ? 0 : current;
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(file->NativeFd(), &st) != 0)
      return win::FailWithErrno(errno);
    base = st.st_size;
  }
  if ((distance.QuadPart < 0 && base + distance.QuadPart < 0)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  off_t result = lseek(file->NativeFd(), distance.QuadPart, whence);
  if (result < 0)
    return win::FailWithErrno(errno);
  if (new_position)
    new_position->QuadPart = result;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distance_high, DWORD method) {
  LARGE_INTEGER move;
  move.QuadPart = distance_high
                      ? static_cast<LONGLONG>(
                            (static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                            static_cast<uint32_t>(distance))
                      : distance;
  LARGE_INTEGER result;
  if (!SetFilePointerEx(handle, move, &result, method))
    return INVALID_SET_FILE_POINTER;
  if (distance_high)
    *distance_high = result.u.HighPart;
  SetLastError(ERROR_SUCCESS);  // callers tell a real 0xFFFFFFFF position by the last error
  return result.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  auto file = LookupFile(handle);
  if (!file)
    return FALSE;
  struct stat st;
  if (fstat(file->NativeFd(), &st) != 0)
    return win::FailWithErrno(errno);
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD size_high) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size))
    return INVALID_FILE_SIZE;
  if (size_high)
    *size_high = static_cast<DWORD>(size.u.HighPart);
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = LookupFile(handle);
  if (!file)
    return FALSE;
  off_t position = lseek(file->NativeFd(), 0, SEEK_CUR);
  if (position < 0)
    return win::FailWithErrno(errno);
  DWORD error = win::ResizeFile(file->NativeFd(), position);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = LookupFile(handle);
  if (!file)
    return FALSE;
  if (fsync(file->NativeFd()) != 0 && errno != EINVAL)
    return win::FailWithErrno(errno);
  return TRUE;
}

DWORD GetFileType(HANDLE handle) {
  return LookupFile(handle) ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  auto file = LookupFile(handle);
  if (!file)
    return FALSE;
  struct stat st;
  if (!info || fstat(file->NativeFd(), &st) != 0)
    return win::FailWithErrno(info ? errno : EINVAL);
  FillAttributesAndTimes(file->path(), st, info);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  SplitSize(static_cast<uint64_t>(st.st_size), &info->nFileSizeHigh, &info->nFileSizeLow);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  SplitSize(st.st_ino, &info->nFileIndexHigh, &info->nFileIndexLow);
  return TRUE;
}

BOOL GetFileTime(HANDLE handle,
                 LPFILETIME creation,
                 LPFILETIME last_access,
                 LPFILETIME last_write) {
  auto file = LookupFile(handle);
  if (!file)
    return FALSE;
  struct stat st;
  if (fstat(file->NativeFd(), &st) != 0)
    return win::FailWithErrno(errno);
  // Linux keeps no creation time that every file system reports; the change time stands in.
  if (creation)
    *creation = win::FileTimeFromTimespec(st.st_ctim);
  if (last_access)
    *last_access = win::FileTimeFromTimespec(st.st_atim);
  if (last_write)
    *last_write = win::FileTimeFromTimespec(st.st_mtim);
  return TRUE;
}

BOOL SetFileTime(HANDLE handle,
                 const FILETIME*,
                 const FILETIME* last_access,
                 const FILETIME* last_write) {
  auto file = LookupFile(handle);
  if (!file)
    return FALSE;
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (last_access)
    times[0] = win::TimespecFromFileTime(*last_access);
  if (last_write)
    times[1] = win::TimespecFromFileTime(*last_write);
  if (futimens(file->NativeFd(), times) != 0)
    return win::FailWithErrno(errno);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win::NativePath(std::u16string_view(name));
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return FailOnPath(errno, path);
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (S_ISREG(st.st_mode)) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      bool denied = MarkerHeld(fd, kDeniesDelete);
      close(fd);
      if (denied) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
      }
    }
  }
  if (unlink(path.c_str()) != 0)
    return FailOnPath(errno, path);
  return TRUE;
}

namespace {

bool CopyContents(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return win::FailWithErrno(errno);
    if (n == 0)
      return true;
    if (!win::WriteAll(to, std::string_view(buffer, static_cast<size_t>(n))))
      return win::FailWithErrno(errno);
  }
}

BOOL CopyNative(const std::string& from, const std::string& to, bool fail_if_exists) {
  bool existed = false;
  int in = win::OpenFileDescriptor(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, &existed);
  if (in < 0)
    return FALSE;
  struct stat st;
  fstat(in, &st);
  int out = win::OpenFileDescriptor(to, GENERIC_WRITE, 0,
                                    fail_if_exists ? CREATE_NEW : CREATE_ALWAYS, 0, &existed);
  if (out < 0) {
    close(in);
    return FALSE;
  }
  bool ok = CopyContents(in, out);
  if (ok) {
    timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    fchmod(out, st.st_mode & 07777);
  }
  close(in);
  close(out);
  if (!ok)
    unlink(to.c_str());
  return ok ? TRUE : FALSE;
}

}  // namespace

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  if (!existing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = win::NativePath(std::u16string_view(existing));
  std::string to = target ? win::NativePath(std::u16string_view(target)) : std::string();
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // There is no reboot to run it at; the request is kept so that tests can see it.
    std::lock_guard<std::mutex> guard(RebootLock());
    RebootMoves().push_back({from, to});
    return TRUE;
  }
  if (to.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  int result = replace ? rename(from.c_str(), to.c_str())
                       : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !replace && errno == EINVAL) {
    // File systems without RENAME_NOREPLACE: check, then rename.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    result = rename(from.c_str(), to.c_str());
  }
  if (result == 0)
    return TRUE;
  if (errno == EXDEV) {
    if (!(flags & MOVEFILE_COPY_ALLOWED)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    if (!CopyNative(from, to, !replace))
      return FALSE;
    unlink(from.c_str());
    return TRUE;
  }
  return FailOnPath(errno, errno == ENOENT ? from : to);
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
  return MoveFileExW(existing, target, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists) {
  if (!existing || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CopyNative(win::NativePath(std::u16string_view(existing)),
                    win::NativePath(std::u16string_view(target)), fail_if_exists != FALSE);
}

BOOL CreateDirectoryW(LPCWSTR name, SECURITY_ATTRIBUTES*) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win::NativePath(std::u16string_view(name));
  if (mkdir(path.c_str(), 0777) != 0)
    return FailOnPath(errno == ENOENT ? ENOTDIR : errno, path);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win::NativePath(std::u16string_view(name));
  if (rmdir(path.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
      return FALSE;
    }
    if (errno == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    return FailOnPath(errno, path);
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name, GetFileExInfoStandard, &data))
    return INVALID_FILE_ATTRIBUTES;
  return data.dwFileAttributes;
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (!name || !info || level != GetFileExInfoStandard) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win::NativePath(std::u16string_view(name));
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return FailOnPath(errno, path);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  FillAttributesAndTimes(path, st, data);
  SplitSize(S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size), &data->nFileSizeHigh,
            &data->nFileSizeLow);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win::NativePath(std::u16string_view(name));
  // The entry itself is held, found without following a link anywhere, and changed through
  // that hold: a name swapped for a link meanwhile changes nothing elsewhere.
  std::string entry;
  win::UniqueFd folder = win::OpenParentNoFollow(path, &entry);
  if (!folder.Valid())
    return FailOnPath(errno, path);
  win::UniqueFd held(openat(folder.Get(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!held.Valid() || fstat(held.Get(), &st) != 0)
    return FailOnPath(errno, path);
  if (S_ISLNK(st.st_mode))
    return win::FailWithErrno(ELOOP);
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else if (!(mode & S_IWUSR))
    mode |= S_IWUSR;
  const std::string self = "/proc/self/fd/" + std::to_string(held.Get());
  if (mode != (st.st_mode & 07777) && chmod(self.c_str(), mode) != 0)
    return win::FailWithErrno(errno);
  return TRUE;
}

// ---- searches --------------------------------------------------------------------------------

namespace {

class FindObject : public win::KernelObject {
 public:
  win::ObjectType Type() const override { return win::ObjectType::kFind; }

  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

bool FillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATAW* data) {
  std::string path = folder + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
    return false;
  *data = WIN32_FIND_DATAW{};
  FillAttributesAndTimes(name, st, data);
  SplitSize(S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size), &data->nFileSizeHigh,
            &data->nFileSizeLow);
  // A name that is not UTF-8 keeps its bytes, so that the name opens this entry again.
  std::u16string wide = win::BytesToUtf16(name);
  wide.copy(data->cFileName, std::min<size_t>(wide.size(), MAX_PATH - 1));
  return true;
}

// Hands out the next entry that still exists; false at the end.
bool NextEntry(FindObject& find, WIN32_FIND_DATAW* data) {
  while (find.next < find.names.size()) {
    if (FillFindData(find.folder, find.names[find.next++], data))
      return true;
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = win::NativePath(std::u16string_view(pattern));
  size_t slash = path.rfind('/');
  auto find = std::make_shared<FindObject>();
  find->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::u16string name_pattern =
      win::BytesToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name_pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(find->folder.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : win::Win32FromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  while (dirent* entry = readdir(dir)) {
    if (win::MatchesWildcard(name_pattern, win::BytesToUtf16(entry->d_name)))
      find->names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(find->names.begin(), find->names.end());
  if (!NextEntry(*find, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return win::InsertHandle(find);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  auto find = win::LookupHandleAs<FindObject>(handle, win::ObjectType::kFind);
  if (!find)
    return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!NextEntry(*find, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  if (!win::LookupHandleAs<FindObject>(handle, win::ObjectType::kFind))
    return FALSE;
  return win::RemoveHandle(handle) ? TRUE : FALSE;
}
