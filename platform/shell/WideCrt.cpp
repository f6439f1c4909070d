// The wide C runtime on top of the file opening of Files.cpp.
#include "platform/shell/WideCrt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/shell/Files.h"
#include "platform/shell/Path.h"
#include "platform/win/Status.h"

namespace {

struct Mode {
  DWORD access = 0;
  DWORD disposition = 0;
  bool append = false;
  bool delete_on_close = false;
  const char* stdio = nullptr;  // the mode fdopen gets; it never truncates
};

bool ParseMode(std::u16string_view text, Mode* mode) {
  if (text.empty())
    return false;
  bool plus = text.find(u'+') != std::u16string_view::npos;
  switch (text[0]) {
    case u'r':
      mode->access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      mode->disposition = OPEN_EXISTING;
      mode->stdio = plus ? "r+" : "r";
      break;
    case u'w':
      mode->access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      mode->disposition = CREATE_ALWAYS;
      mode->stdio = plus ? "r+" : "w";
      break;
    case u'a':
      mode->access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      mode->disposition = OPEN_ALWAYS;
      mode->append = true;
      mode->stdio = plus ? "a+" : "a";
      break;
    default:
      return false;
  }
  for (char16_t c : text.substr(1)) {
    switch (c) {
      case u'+':
      case u'b':
      case u't':
      case u'T':  // short-lived: a caching hint only
      case u'N':
      case u'S':
      case u'R':
      case u'c':
      case u'n':
        break;
      case u'D':
        mode->delete_on_close = true;
        break;
      default:
        return false;  // "ccs=" encodings and unknown letters
    }
  }
  return true;
}

DWORD ShareFromFlag(int share_flag, bool* ok) {
  *ok = true;
  switch (share_flag) {
    case _SH_DENYRW:
      return 0;
    case _SH_DENYWR:
      return FILE_SHARE_READ;
    case _SH_DENYRD:
      return FILE_SHARE_WRITE;
    case _SH_DENYNO:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default:
      *ok = false;
      return 0;
  }
}

int ErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EINVAL;
  }
}

// A stream whose file is deleted when it is closed ("D"). Such a stream is a cookie stream,
// which has no descriptor of its own, so _fileno finds its file's descriptor in this table.
struct DeletingStream {
  int fd;
  std::string path;
  FILE* stream = nullptr;
};

std::mutex& DeletingLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<FILE*, int>& DeletingFds() {
  static auto* fds = new std::map<FILE*, int>;
  return *fds;
}

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
  return read(static_cast<DeletingStream*>(cookie)->fd, buffer, size);
}
ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
  ssize_t n = write(static_cast<DeletingStream*>(cookie)->fd, buffer, size);
  return n < 0 ? 0 : n;
}
int StreamSeek(void* cookie, off64_t* offset, int whence) {
  off_t result = lseek(static_cast<DeletingStream*>(cookie)->fd, *offset, whence);
  if (result < 0)
    return -1;
  *offset = result;
  return 0;
}
int StreamClose(void* cookie) {
  auto* stream = static_cast<DeletingStream*>(cookie);
  {
    std::lock_guard<std::mutex> guard(DeletingLock());
    DeletingFds().erase(stream->stream);
  }
  unlink(stream->path.c_str());
  int result = close(stream->fd);
  delete stream;
  return result;
}

}  // namespace

FILE* _wfsopen(const char16_t* path, const char16_t* mode_text, int share_flag) {
  Mode mode;
  bool share_ok = false;
  DWORD share = ShareFromFlag(share_flag, &share_ok);
  if (!path || !mode_text || !share_ok || !ParseMode(mode_text, &mode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    errno = EINVAL;
    return nullptr;
  }
  if (mode.delete_on_close)
    share |= FILE_SHARE_DELETE;
  std::string native = win::NativePath(std::u16string_view(path));
  bool existed = false;
  int fd = win::OpenFileDescriptor(native, mode.access, share, mode.disposition, 0, &existed);
  if (fd < 0) {
    errno = ErrnoFromLastError();
    return nullptr;
  }
  if (mode.append)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
  FILE* stream = nullptr;
  if (mode.delete_on_close) {
    auto* cookie = new DeletingStream{fd, native};
    stream = fopencookie(cookie, mode.stdio,
                         cookie_io_functions_t{StreamRead, StreamWrite, StreamSeek, StreamClose});
    if (!stream) {
      delete cookie;
      unlink(native.c_str());
    } else {
      cookie->stream = stream;
      std::lock_guard<std::mutex> guard(DeletingLock());
      DeletingFds()[stream] = fd;
    }
  } else {
    stream = fdopen(fd, mode.stdio);
  }
  if (!stream) {
    int error = errno;
    close(fd);
    win::FailWithErrno(error);
    errno = error;
  }
  return stream;
}

FILE* _wfopen(const char16_t* path, const char16_t* mode) {
  return _wfsopen(path, mode, _SH_DENYNO);
}

int _fseeki64(FILE* stream, int64_t offset, int origin) {
  return fseeko(stream, static_cast<off_t>(offset), origin);
}

int64_t _ftelli64(FILE* stream) {
  return ftello(stream);
}

int _fileno(FILE* stream) {
  {
    std::lock_guard<std::mutex> guard(DeletingLock());
    auto found = DeletingFds().find(stream);
    if (found != DeletingFds().end())
      return found->second;
  }
  return fileno(stream);
}

int _chsize_s(int fd, int64_t size) {
  if (size < 0)
    return EINVAL;
  DWORD error = win::ResizeFile(fd, size);
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    default:
      return EINVAL;
  }
}

int _wremove(const char16_t* path) {
  if (!path)
    return errno = EINVAL, -1;
  return remove(win::NativePath(std::u16string_view(path)).c_str());
}

int _wrename(const char16_t* from, const char16_t* to) {
  if (!from || !to)
    return errno = EINVAL, -1;
  return rename(win::NativePath(std::u16string_view(from)).c_str(),
                win::NativePath(std::u16string_view(to)).c_str());
}
