// The memory-mapped file.
#include "pdf/core/runtime/MMFile64.h"

#include <algorithm>
#include <cstring>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "platform/kernel/Mapping.h"
#include "platform/shell/Files.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace pdf {
namespace {

thread_local bool t_force_windowed = false;

// The message index for a range that runs past the file's end.
constexpr int kLibReadPastLength = 20;

size_t NameBytes(const void* name, int wide) {
  if (wide) {
    const char16_t* text = static_cast<const char16_t*>(name);
    size_t n = 0;
    while (text[n])
      ++n;
    return (n + 1) * sizeof(char16_t);
  }
  return std::strlen(static_cast<const char*>(name)) + 1;
}

}  // namespace

void TMMFile64::ForceWindowedForTesting(bool on) {
  t_force_windowed = on;
}

TMMFile64::TMMFile64() = default;

TMMFile64::TMMFile64(const void* name,
                     int read_only,
                     DWORD disposition,
                     DWORD attributes,
                     uint32_t max_size,
                     DWORD share,
                     int wide) {
  flags_ = read_only ? kMmfRaiseAtEnd : kMmfRaiseAtEnd | kMmfReadWrite;
  wide_ = wide;
  try {
    SetName(name);
    mapped_size_ = max_size;
    if (read_only)
      OpenRead(disposition, attributes);
    else
      OpenWrite(disposition, attributes, share);
  } catch (...) {
    Abandon();
    throw;
  }
  flags_ |= kMmfOpen;
}

TMMFile64::TMMFile64(WindowedTag,
                     const void* name,
                     int read_only,
                     DWORD disposition,
                     DWORD attributes,
                     uint64_t max_size,
                     DWORD,
                     int wide) {
  flags_ = read_only ? kMmfRaiseAtEnd : kMmfRaiseAtEnd | kMmfReadWrite;
  wide_ = wide;
  try {
    SetName(name);
    max_size_ = max_size;
    if (!read_only)
      RaiseWinApiError(ERROR_NOT_SUPPORTED);
    OpenRead64(disposition, attributes);
  } catch (...) {
    Abandon();
    throw;
  }
  flags_ |= kMmfOpen;
}

TMMFile64::~TMMFile64() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; what is left is released below.
  }
  Abandon();
}

void TMMFile64::InitMemory(void* block, uint32_t size) {
  size_ = mapped_size_ = size;
  position32_ = 0;
  name_ = nullptr;
  file_ = INVALID_HANDLE_VALUE;
  view_ = static_cast<uint8_t*>(block);
  extent_ = size;
  flags_ = kMmfMemory;
}

void TMMFile64::InitMemory64(void* block, uint64_t size) {
  InitMemory(block, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
  length_ = max_size_ = extent_ = size;
  position_ = window_offset_ = origin_ = 0;
  window_size_ = window_flags_ = 0;
}

void TMMFile64::SetMemory(void* block, uint64_t size) {
  view_ = static_cast<uint8_t*>(block);
  length_ = max_size_ = extent_ = size;
  position_ = origin_ = 0;
}

void TMMFile64::SetName(const void* name) {
  flags_ &= ~kMmfNameOnStdHeap;
  ReleaseName();
  if (name == nullptr)
    return;
  size_t bytes = NameBytes(name, wide_);
  if (CurrentThreadHeap() == nullptr)
    flags_ |= kMmfNameOnStdHeap;
  name_ = PDFAlloc(bytes);
  std::memcpy(name_, name, bytes);
  name_length_ = static_cast<uint32_t>(bytes);
}

void TMMFile64::ReleaseName() {
  PDFFree(name_);
  name_ = nullptr;
  name_length_ = 0;
}

void TMMFile64::Reopen(const void* name, DWORD disposition, DWORD attributes, int wide) {
  wide_ = wide;
  if (flags_ & kMmfMemory)
    return;
  if (flags_ & kMmfOpen)
    RaiseListError(kLibFileAlreadyOpen);
  SetName(name);
  try {
    OpenRead64(disposition, attributes);
  } catch (...) {
    CloseFileHandle();
    CloseMappingHandle();
    throw;
  }
  flags_ |= kMmfOpen;
}

int TMMFile64::SetMustMapWhole(int on) {
  int old = (flags_ & kMmfMustMapWhole) != 0;
  if (on)
    flags_ |= kMmfMustMapWhole;
  else
    flags_ &= ~kMmfMustMapWhole;
  return old;
}

void TMMFile64::OpenHandle(DWORD access, DWORD share, DWORD disposition, DWORD attributes) {
  if (name_ == nullptr)
    RaiseListError(kLibCreateFileError);
  HANDLE file = wide_ ? CreateFileW(static_cast<LPCWSTR>(name_), access, share, nullptr,
                                    disposition, attributes, nullptr)
                      : CreateFileA(static_cast<LPCSTR>(name_), access, share, nullptr, disposition,
                                    attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr)
    RaiseListError(kLibCreateFileError);
  file_ = file;
}

void TMMFile64::CreateMapping(DWORD protect, DWORD size_high, DWORD size_low) {
  mapping_ = CreateFileMappingW(file_, nullptr, protect, size_high, size_low, nullptr);
  if (mapping_ == nullptr) {
    DWORD error = GetLastError();
    CloseFileHandle();
    RaiseWinApiError(error);
  }
}

uint64_t TMMFile64::QueryFileSize() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_, &size)) {
    DWORD error = GetLastError();
    CloseFileHandle();
    SetLastError(error);
    RaiseListError(kLibWinApiError);
  }
  return static_cast<uint64_t>(size.QuadPart);
}

void TMMFile64::MapWholeView(DWORD access, size_t bytes) {
  void* view = MapViewOfFile(mapping_, access, 0, 0, bytes);
  if (view == nullptr) {
    DWORD error = GetLastError();
    CloseMappingHandle();
    RaiseWinApiError(error);
  }
  view_ = static_cast<uint8_t*>(view);
  extent_ = bytes;
  // The view keeps the section alive.
  CloseMappingHandle();
}

void TMMFile64::OpenRead(DWORD disposition, DWORD attributes) {
  OpenHandle(GENERIC_READ, FILE_SHARE_READ, disposition, attributes);
  uint64_t size = QueryFileSize();
  if (size > UINT32_MAX) {
    // The whole-file mode counts in 32 bits; a larger file would be mapped cut short.
    CloseFileHandle();
    RaiseWinApiError(ERROR_FILE_TOO_LARGE);
  }
  size_ = mapped_size_ = static_cast<uint32_t>(size);
  CreateMapping(PAGE_READONLY, 0, 0);
  CloseFileHandle();
  MapWholeView(FILE_MAP_READ, size_);
  flags_ &= ~kMmfReadWrite;
}

void TMMFile64::OpenWrite(DWORD disposition, DWORD attributes, DWORD share) {
  OpenHandle(GENERIC_READ | GENERIC_WRITE, share, disposition, attributes);
  uint64_t size = QueryFileSize();
  if (size > UINT32_MAX) {
    CloseFileHandle();
    RaiseWinApiError(ERROR_FILE_TOO_LARGE);
  }
  size_ = static_cast<uint32_t>(size);
  mapped_size_ = std::max(mapped_size_, size_);
  CreateMapping(PAGE_READWRITE, 0, mapped_size_);
  MapWholeView(FILE_MAP_ALL_ACCESS, mapped_size_);
  flags_ |= kMmfReadWrite;
}

void TMMFile64::OpenRead64(DWORD disposition, DWORD attributes) {
  OpenHandle(GENERIC_READ, FILE_SHARE_READ, disposition, attributes);
  length_ = max_size_ = QueryFileSize();
  origin_ = 0;
  CreateMapping(PAGE_READONLY, 0, 0);
  try {
    MapWhole64(FILE_MAP_READ, 0);
  } catch (...) {
    CloseFileHandle();
    throw;
  }
  CloseFileHandle();
  flags_ &= ~kMmfReadWrite;
}

void TMMFile64::MapWhole64(DWORD access, size_t bytes) {
  void* view = t_force_windowed ? nullptr : MapViewOfFile(mapping_, access, 0, 0, bytes);
  if (view) {
    view_ = static_cast<uint8_t*>(view);
    extent_ = bytes ? bytes : max_size_;
    window_offset_ = 0;
    window_flags_ &= ~kMmfWindowed;
    CloseMappingHandle();
    return;
  }
  DWORD error = GetLastError();
  bool read_only = (access & FILE_MAP_WRITE) == 0;
  if (!read_only || (flags_ & kMmfMustMapWhole)) {
    CloseMappingHandle();
    RaiseWinApiError(error);
  }
  // The mapping handle stays for later windows.
  window_flags_ |= kMmfWindowed;
  MapWindow(0);
}

void TMMFile64::MapWindow(uint64_t file_offset) {
  uint64_t offset = file_offset & ~(kMmfWindowStep - 1);
  uint64_t end = origin_ + max_size_;
  uint32_t size =
      static_cast<uint32_t>(std::min<uint64_t>(kMmfWindowSize, end > offset ? end - offset : 0));
  MapWindowAt(offset, size);
  window_offset_ = offset;
  window_size_ = size;
}

void TMMFile64::MapWindowAt(uint64_t file_offset, uint32_t size) {
  Unmap();
  void* view = mapping_
                   ? MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(file_offset >> 32),
                                   static_cast<DWORD>(file_offset), size)
                   : nullptr;
  if (view == nullptr) {
    DWORD error = mapping_ ? GetLastError() : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    CloseMappingHandle();
    RaiseWinApiError(error);
  }
  view_ = static_cast<uint8_t*>(view);
  extent_ = size;
}

void TMMFile64::RequireOpen() const {
  if (!(flags_ & (kMmfOpen | kMmfMemory)))
    RaiseListError(kLibFileNotOpen);
}

uint8_t* TMMFile64::GetView() const {
  RequireOpen();
  return view_ + position32_;
}

uint32_t TMMFile64::GetSize() const {
  RequireOpen();
  return mapped_size_;
}

const void* TMMFile64::GetName(uint32_t* length, int* wide) const {
  if (length)
    *length = name_length_;
  if (wide)
    *wide = wide_;
  return name_;
}

int TMMFile64::GetFileInformation(BY_HANDLE_FILE_INFORMATION* information) {
  if (information == nullptr)
    return 0;
  if (file_ != INVALID_HANDLE_VALUE)
    return GetFileInformationByHandle(file_, information);
  HANDLE file =
      name_ == nullptr ? INVALID_HANDLE_VALUE
      : wide_
          ? CreateFileW(static_cast<LPCWSTR>(name_), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr)
          : CreateFileA(static_cast<LPCSTR>(name_), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    RaiseListError(kLibWinApiError);
  int result = GetFileInformationByHandle(file, information);
  CloseHandle(file);
  return result;
}

uint64_t TMMFile64::GetLength64() const {
  RequireOpen();
  return length_;
}

uint64_t TMMFile64::GetMaxSize64() const {
  RequireOpen();
  return max_size_;
}

uint64_t TMMFile64::GetPosition64() const {
  RequireOpen();
  return position_;
}

void TMMFile64::CheckMove(uint64_t current, uint64_t next) {
  auto cur = static_cast<int64_t>(current);
  auto nxt = static_cast<int64_t>(next);
  auto max = static_cast<int64_t>(max_size_);
  if (nxt < max) {
    flags_ &= ~kMmfAtEnd;
  } else {
    flags_ |= kMmfAtEnd;
    if (flags_ & kMmfRaiseAtEnd)
      RaiseListError(kLibEndOfFile);
  }
  if (cur >= max && nxt >= max)
    RaiseListError(kLibOutOfFileMax);
}

int TMMFile64::EnsureWindow(uint64_t position, uint64_t need) {
  if (position >= max_size_)
    return 0;
  if (!(window_flags_ & kMmfWindowed))
    return 1;
  if (window_size_ < need)
    RaiseListError(kLibSegmentTooLong);
  uint64_t file_offset = origin_ + position;
  if (window_offset_ <= file_offset && window_offset_ + window_size_ >= file_offset + need)
    return 1;
  MapWindow(file_offset);
  return 1;
}

uint64_t TMMFile64::Seek64(uint64_t position) {
  RequireOpen();
  uint64_t old = position_;
  CheckMove(old, position);
  if (position >= length_)
    length_ = position + 1;
  position_ = position;
  EnsureWindow(position, 1);
  return old;
}

uint64_t TMMFile64::Advance64(int64_t delta) {
  return Seek64(position_ + static_cast<uint64_t>(delta));
}

uint8_t* TMMFile64::GetPointer64() {
  RequireOpen();
  EnsureWindow(position_, 1);
  // At or past the max size this addresses no byte of the file; callers test the at-end
  // state before reading.
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(view_) +
                                    (origin_ + position_ - window_offset_));
}

void TMMFile64::CopyOut(void* destination, const uint8_t* source, size_t count) {
  RequireOpen();
  if (count == 0)
    return;
  uint64_t file_offset =
      window_offset_ + (reinterpret_cast<uintptr_t>(source) - reinterpret_cast<uintptr_t>(view_));
  // A length read from the file must not take the copy past the file's end.
  uint64_t file_end = (flags_ & kMmfMemory) ? extent_ : origin_ + max_size_;
  if (file_offset < origin_ || file_offset > file_end || count > file_end - file_offset)
    RaiseListError(kLibReadPastLength);
  if (window_flags_ & kMmfWindowed) {
    if (file_offset + count > window_offset_ + window_size_) {
      if (count > kMmfWindowSize - (file_offset & (kMmfWindowStep - 1)))
        RaiseListError(kLibSegmentTooLong);
      MapWindow(file_offset);
      if (file_offset + count > window_offset_ + window_size_)
        RaiseListError(kLibSegmentTooLong);
    }
  } else if (file_offset + count > extent_) {
    RaiseListError(kLibReadPastLength);
  }
  std::memcpy(destination, view_ + (file_offset - window_offset_), count);
}

void TMMFile64::Rebase(uint64_t delta) {
  RequireOpen();
  delta = std::min(delta, max_size_);
  origin_ += delta;
  length_ = length_ > delta ? length_ - delta : 0;
  max_size_ -= delta;
  position_ = position_ > delta ? position_ - delta : 0;
  EnsureWindow(position_, 1);
}

void TMMFile64::SaveState(SMMFileState* record) const {
  *record = {length_, max_size_,     position_, window_offset_, window_size_,
             flags_,  window_flags_, view_,     origin_};
}

uint8_t* TMMFile64::RestoreState(const SMMFileState* record) {
  length_ = record->length;
  max_size_ = record->max_size;
  position_ = record->position;
  flags_ = record->flags;
  window_flags_ = record->window_flags;
  origin_ = record->origin;
  if (window_flags_ & kMmfWindowed) {
    MapWindowAt(record->window_offset, record->window_size);
    window_offset_ = record->window_offset;
    window_size_ = record->window_size;
  } else {
    window_offset_ = record->window_offset;
    window_size_ = record->window_size;
    view_ = record->view;
  }
  return view_;
}

void TMMFile64::Unmap() {
  if (view_ && !(flags_ & kMmfMemory))
    UnmapViewOfFile(view_);
  view_ = nullptr;
  extent_ = 0;
}

void TMMFile64::CloseMappingHandle() {
  if (mapping_)
    CloseHandle(mapping_);
  mapping_ = nullptr;
}

void TMMFile64::CloseFileHandle() {
  if (file_ != INVALID_HANDLE_VALUE && file_ != nullptr)
    CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

void TMMFile64::Truncate(uint32_t length) {
  if (flags_ & kMmfMemory)
    return;
  if (!(flags_ & kMmfOpen))
    RaiseListError(kLibFileNotOpen);
  if (length != 0xFFFFFFFFu)
    size_ = length;
  CloseWrite();
}

void TMMFile64::CloseWrite() {
  if (!(flags_ & kMmfReadWrite))
    RaiseListError(kLibNotReadWrite);
  Unmap();
  if (size_ > mapped_size_)
    RaiseListError(kLibOutOfFileMax);
  LONG high = 0;  // with a high word the low word counts unsigned
  SetFilePointer(file_, static_cast<LONG>(size_), &high, FILE_BEGIN);
  SetEndOfFile(file_);
  CloseFileHandle();
  flags_ &= ~kMmfOpen;
}

void TMMFile64::CloseRead() {
  if (flags_ & kMmfReadWrite)
    RaiseListError(kLibNotReadOnly);
  Unmap();
  CloseMappingHandle();
  flags_ &= ~kMmfOpen;
}

void TMMFile64::CloseReadOnly() {
  if (flags_ & kMmfMemory)
    return;
  if (!(flags_ & kMmfOpen))
    RaiseListError(kLibFileNotOpen);
  CloseRead();
}

void TMMFile64::Close() {
  if (!(flags_ & kMmfMemory) && (flags_ & kMmfOpen)) {
    if (flags_ & kMmfReadWrite)
      CloseWrite();
    else
      CloseRead();
  }
  Abandon();
}

void TMMFile64::Abandon() {
  Unmap();
  CloseMappingHandle();
  CloseFileHandle();
  ReleaseName();
  size_ = mapped_size_ = position32_ = 0;
  wide_ = 0;
  flags_ = 0;
  length_ = max_size_ = position_ = window_offset_ = origin_ = 0;
  window_size_ = window_flags_ = 0;
}

}  // namespace pdf
