// File mappings on memfds and file descriptors, and handle duplication.
#include "platform/kernel/Mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "platform/kernel/NamedObject.h"
#include "platform/kernel/Thread.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace win {
namespace {

class Mapping : public KernelObject {
 public:
  Mapping(int fd, bool writable, std::shared_ptr<void> anchor = {})
      : fd_(fd), writable_(writable), anchor_(std::move(anchor)) {}
  ~Mapping() override { close(fd_); }
  ObjectType Type() const override { return ObjectType::kMapping; }
  int NativeFd() const override { return fd_; }
  bool writable() const { return writable_; }

 private:
  int fd_;
  bool writable_;
  std::shared_ptr<void> anchor_;  // a named section's object, alive while the handle is
};

struct Views {
  std::mutex lock;
  std::map<uintptr_t, size_t> sizes;
};
Views& GetViews() {
  static auto* views = new Views;
  return *views;
}

bool FdWritable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

std::optional<uint64_t> FdSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

HANDLE NewMapping(int fd, bool writable, std::shared_ptr<void> anchor = {}) {
  HANDLE handle = InsertHandle(std::make_shared<Mapping>(fd, writable, std::move(anchor)),
                               writable ? SECTION_ALL_ACCESS : SECTION_MAP_READ | SECTION_QUERY);
  return handle;
}

bool IsCurrentProcess(HANDLE process) {
  return process == GetCurrentProcess();
}

}  // namespace

HANDLE OpenMappingFromFd(int fd) {
  // Only a memfd sealed against shrinking: any other file (a regular file, an unsealed memfd)
  // can be truncated by whoever else holds it, and a view of the lost pages raises SIGBUS.
  // A file that cannot carry seals answers EINVAL here.
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return NewMapping(fd, FdWritable(fd));
}

uint64_t MappingSize(HANDLE mapping) {
  auto object = LookupHandleAs<Mapping>(mapping, ObjectType::kMapping);
  if (!object)
    return 0;
  return FdSize(object->NativeFd()).value_or(0);
}

}  // namespace win

HANDLE CreateFileMappingW(HANDLE file,
                          LPSECURITY_ATTRIBUTES attributes,
                          DWORD protect,
                          DWORD size_high,
                          DWORD size_low,
                          LPCWSTR name) {
  DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool writable = page == PAGE_READWRITE;
  uint64_t size = (uint64_t{size_high} << 32) | size_low;
  if (name && *name) {
    // Named sections are backed by the named object's own data file; a file-backed section
    // is shared by passing its handle, never by name.
    if (file != INVALID_HANDLE_VALUE) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    if (size == 0 || size > (uint64_t{1} << 40)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    bool existed = false;
    std::shared_ptr<void> anchor;
    int fd = win::OpenNamedSectionData(name, true, size, attributes, &existed, &anchor);
    if (fd < 0)
      return nullptr;
    HANDLE handle = win::NewMapping(fd, writable, std::move(anchor));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (size == 0 || size > (uint64_t{1} << 40)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    int fd = memfd_create("tsl-section", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
      win::FailWithErrno(errno);
      return nullptr;
    }
    // Sealed to its size before anyone else sees it: a view of it can never lose its pages,
    // whoever holds the descriptor, and the section never grows past what was asked.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
      int error = errno;
      close(fd);
      win::FailWithErrno(error);
      return nullptr;
    }
    HANDLE handle = win::NewMapping(fd, true);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  std::shared_ptr<win::KernelObject> object = win::LookupHandle(file);
  if (!object)
    return nullptr;
  if (object->NativeFd() < 0) {
    win::SetInvalidHandleError();
    return nullptr;
  }
  int fd = fcntl(object->NativeFd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    win::FailWithErrno(errno);
    return nullptr;
  }
  bool fd_writable = win::FdWritable(fd);
  if (writable && !fd_writable) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::optional<uint64_t> file_size = win::FdSize(fd);
  if (!file_size) {
    int error = errno;
    close(fd);
    win::FailWithErrno(error);
    return nullptr;
  }
  if (size == 0 && *file_size == 0) {
    close(fd);
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (size > *file_size) {
    // A writable section grows its file, as on Windows; a read-only one cannot.
    if (!writable) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != 0) {
      close(fd);
      SetLastError(error == ENOSPC ? ERROR_DISK_FULL : win::Win32FromErrno(error));
      return nullptr;
    }
  }
  HANDLE handle = win::NewMapping(fd, writable);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

LPVOID MapViewOfFile(HANDLE mapping,
                     DWORD access,
                     DWORD offset_high,
                     DWORD offset_low,
                     SIZE_T bytes) {
  auto object = win::LookupHandleAs<win::Mapping>(mapping, win::ObjectType::kMapping);
  DWORD handle_access = 0;
  if (!object || !win::LookupHandleAccess(mapping, &handle_access))
    return nullptr;
  bool write = (access & FILE_MAP_WRITE) != 0;
  // FILE_MAP_COPY shares its bit with SECTION_QUERY, which FILE_MAP_ALL_ACCESS includes: a view
  // asked for with write access is the shared view, and only a view without it is a private
  // copy.
  bool copy = !write && (access & FILE_MAP_COPY) != 0;
  if (write && (!object->writable() || !(handle_access & SECTION_MAP_WRITE))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!(handle_access & SECTION_MAP_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (uint64_t{offset_high} << 32) | offset_low;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // The object's size now, not as it was recorded: a view never reaches past the end.
  std::optional<uint64_t> size = win::FdSize(object->NativeFd());
  if (!size) {
    win::FailWithErrno(errno);
    return nullptr;
  }
  if (offset >= *size || bytes > *size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (bytes == 0)
    bytes = static_cast<SIZE_T>(*size - offset);
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* view = mmap(nullptr, bytes, prot, copy ? MAP_PRIVATE : MAP_SHARED, object->NativeFd(),
                    static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : win::Win32FromErrno(errno));
    return nullptr;
  }
  win::Views& views = win::GetViews();
  std::lock_guard<std::mutex> guard(views.lock);
  views.sizes[reinterpret_cast<uintptr_t>(view)] = bytes;
  return view;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  win::Views& views = win::GetViews();
  std::lock_guard<std::mutex> guard(views.lock);
  auto it = views.sizes.find(reinterpret_cast<uintptr_t>(base));
  if (it == views.sizes.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  munmap(const_cast<void*>(base), it->second);
  views.sizes.erase(it);
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes) {
  win::Views& views = win::GetViews();
  std::lock_guard<std::mutex> guard(views.lock);
  auto it = views.sizes.upper_bound(reinterpret_cast<uintptr_t>(base));
  if (it == views.sizes.begin()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  --it;
  uintptr_t start = reinterpret_cast<uintptr_t>(base);
  if (start >= it->first + it->second) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  uintptr_t page_start = start & ~uintptr_t{4095};
  size_t length = bytes ? bytes : it->first + it->second - start;
  length = std::min<size_t>(length, it->first + it->second - start) + (start - page_start);
  if (msync(reinterpret_cast<void*>(page_start), length, MS_SYNC) != 0)
    return win::FailWithErrno(errno);
  return TRUE;
}

BOOL DuplicateHandle(HANDLE source_process,
                     HANDLE source,
                     HANDLE target_process,
                     PHANDLE target,
                     DWORD access,
                     BOOL,
                     DWORD options) {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Handles reach another process only as descriptors over RPC.
  if (!win::IsCurrentProcess(source_process) || !win::IsCurrentProcess(target_process)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (source == GetCurrentThread()) {
    *target = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    return *target != nullptr;
  }
  std::shared_ptr<win::KernelObject> object = win::LookupHandle(source);
  DWORD source_access = 0;
  if (!object || !win::LookupHandleAccess(source, &source_access))
    return FALSE;
  DWORD new_access = (options & DUPLICATE_SAME_ACCESS) ? source_access : access;
  if ((new_access & ~source_access) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (object->Type() == win::ObjectType::kMapping && !(new_access & SECTION_MAP_WRITE) &&
      win::FdWritable(object->NativeFd())) {
    // A read-only section gets a read-only descriptor of its own, so that neither this
    // process nor one it hands the descriptor to can map it for writing.
    std::string path = "/proc/self/fd/" + std::to_string(object->NativeFd());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return win::FailWithErrno(errno);
    object = std::make_shared<win::Mapping>(fd, false);
  }
  HANDLE handle = win::InsertHandle(object, new_access);
  if (!handle)
    return FALSE;
  if (options & DUPLICATE_CLOSE_SOURCE)
    CloseHandle(source);
  *target = handle;
  return TRUE;
}

HANDLE OpenFileMappingW(DWORD access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  std::shared_ptr<void> anchor;
  int fd = win::OpenNamedSectionData(name, false, 0, nullptr, &existed, &anchor);
  if (fd < 0)
    return nullptr;
  return win::NewMapping(fd, (access & FILE_MAP_WRITE) != 0, std::move(anchor));
}
