// Byte arrays.
#include "pdf/core/runtime/Array.h"

#include <algorithm>
#include <cstring>

#include "pdf/core/runtime/ArrayLimits.h"
#include "pdf/core/runtime/Exception.h"

namespace pdf {
namespace {

// The first `value` among `count` bytes, or -1.
template <typename T>
int64_t FindByte(const T* bytes, uint32_t count, T value) {
  if (bytes == nullptr || count == 0)
    return -1;
  const void* hit = std::memchr(bytes, static_cast<unsigned char>(value), count);
  return hit ? static_cast<const T*>(hit) - bytes : -1;
}

// Granularity 0 means the default; anything else must be a power of two.
uint32_t CheckedGranularity(uint32_t granularity) {
  if (granularity == 0)
    return kArrayDefaultGranularity;
  if ((granularity & (granularity - 1)) != 0)
    RaiseListError(kLibInvalidParameter);
  return granularity;
}

}  // namespace

// ---- TArray ----

template <typename T>
TArray<T>::TArray() = default;

template <typename T>
TArray<T>::TArray(const T* text, uint32_t count, uint32_t max_size) {
  if (text != nullptr && count == 0) {
    int64_t end = FindByte(text, max_size, T{0});
    // No terminator within the max size: the text cannot fit.
    if (end < 0)
      RaiseListError(kLibArrayMaxSize);
    count = static_cast<uint32_t>(end);
  }
  Init(count, text, count, max_size, kArrayDefaultGranularity, true, 0);
}

template <typename T>
TArray<T>::TArray(uint32_t size,
                  const T* data,
                  uint32_t count,
                  uint32_t max_size,
                  uint32_t granularity,
                  bool terminated,
                  T terminator) {
  Init(size, data, count, max_size, granularity, terminated, terminator);
}

template <typename T>
TArray<T>::~TArray() {
  ReleaseBuffer();
  TLibFree(name_);
}

template <typename T>
void TArray<T>::Reset() {
  length_ = capacity_ = max_size_ = 0;
  terminator_ = 0;
  granularity_ = shift_ = allocated_ = 0;
  name_ = nullptr;
  flags_ = 0;
  buffer_ = nullptr;
}

template <typename T>
void TArray<T>::ReleaseBuffer() {
  if (!IsExternal())
    TLibFree(buffer_);
  buffer_ = nullptr;
}

template <typename T>
void TArray<T>::WriteTerminator() {
  if (IsTerminated() && buffer_ != nullptr && length_ < capacity_)
    buffer_[length_] = terminator_;
}

template <typename T>
uint32_t TArray<T>::RoundSize(uint32_t n) const {
  uint64_t size = uint64_t{n} + (IsTerminated() ? 1 : 0);
  uint64_t g = granularity_ ? granularity_ : 1;
  size = (size + g - 1) & ~(g - 1);
  if (size > kNoMax)
    RaiseListError(kLibArrayMaxSize);
  return static_cast<uint32_t>(size);
}

template <typename T>
T* TArray<T>::Resize(uint32_t n) {
  if (n > max_size_)
    RaiseListError(kLibArrayMaxSize);
  if (n < length_)
    RaiseListError(kLibArrayInvalidLength);
  uint32_t size = RoundSize(n);
  if (size == 0) {
    ReleaseBuffer();
    flags_ &= ~kArrayExternal;
  } else if (buffer_ == nullptr || IsExternal()) {
    // A buffer that belongs to someone else is never reallocated: the content moves into an
    // own buffer, which the array owns from then on.
    T* own = static_cast<T*>(TLibAlloc(size));
    if (length_)
      std::memcpy(own, buffer_, length_);
    buffer_ = own;
    flags_ &= ~kArrayExternal;
  } else {
    buffer_ = static_cast<T*>(TLibRealloc(buffer_, size));
  }
  allocated_ = capacity_ = size;
  WriteTerminator();
  return buffer_;
}

template <typename T>
void TArray<T>::FreeBuffer() {
  ReleaseBuffer();
  length_ = capacity_ = allocated_ = 0;
}

template <typename T>
uint32_t TArray<T>::GetRoundedSize() const {
  uint32_t g = granularity_ ? granularity_ : 1;
  return allocated_ & ~(g - 1);
}

template <typename T>
int64_t TArray<T>::FindTerminator(const T* bytes, uint32_t count) const {
  if (bytes != nullptr)
    return FindByte(bytes, count, terminator_);
  if (!IsTerminated())
    return length_;
  return FindByte(buffer_, capacity_, terminator_);
}

template <typename T>
uint32_t TArray<T>::CountOf(const T* data, uint32_t count) const {
  if (count != 0 || data == nullptr)
    return count;
  int64_t end = FindByte(data, max_size_, terminator_);
  return end < 0 ? max_size_ : static_cast<uint32_t>(end);
}

template <typename T>
void TArray<T>::Init(uint32_t size,
                     const T* data,
                     uint32_t count,
                     uint32_t max_size,
                     uint32_t granularity,
                     bool terminated,
                     T terminator) {
  granularity = CheckedGranularity(granularity);
  ReleaseBuffer();
  TLibFree(name_);
  Reset();
  flags_ = terminated ? kArrayTerminated : 0;
  terminator_ = terminator;
  max_size_ = max_size;
  granularity_ = granularity;
  shift_ = static_cast<uint32_t>(__builtin_ctz(granularity));
  Resize(size);
  if (data != nullptr) {
    uint32_t n = std::min(CountOf(data, count), GetCapacity());
    n = std::min(n, size);
    if (n)
      std::memcpy(buffer_, data, n);
    length_ = n;
    WriteTerminator();
  }
}

template <typename T>
void TArray<T>::Assign(const TArray& other) {
  if (&other == this)
    return;
  // Everything is allocated before anything is released, so a failure leaves this intact.
  T* copy = other.capacity_ ? static_cast<T*>(TLibAlloc(other.capacity_)) : nullptr;
  if (other.length_)
    std::memcpy(copy, other.buffer_, other.length_);
  char* name = nullptr;
  if (other.name_ != nullptr) {
    size_t n = std::strlen(other.name_);
    name = static_cast<char*>(TLibAlloc(n + 1));
    std::memcpy(name, other.name_, n + 1);
  }
  ReleaseBuffer();
  TLibFree(name_);
  length_ = other.length_;
  capacity_ = other.capacity_;
  max_size_ = other.max_size_;
  terminator_ = other.terminator_;
  granularity_ = other.granularity_;
  shift_ = other.shift_;
  allocated_ = other.capacity_;
  name_ = name;
  // The copy owns its buffer, whoever owns the other one's; the lock stays this array's.
  flags_ = (other.flags_ & ~(kArrayLocked | kArrayExternal)) | (flags_ & kArrayLocked);
  buffer_ = copy;
  WriteTerminator();
}

template <typename T>
uint32_t TArray<T>::SetLength(uint32_t n) {
  uint32_t old = length_;
  length_ = std::min(n, GetCapacity());
  WriteTerminator();
  return old;
}

template <typename T>
int64_t TArray<T>::StrLength() const {
  return IsTerminated() ? FindTerminator(nullptr, 0) : length_;
}

template <typename T>
uint32_t TArray<T>::GetCapacity() const {
  return IsTerminated() && capacity_ > 0 ? capacity_ - 1 : capacity_;
}

template <typename T>
uint32_t TArray<T>::Reserve(uint32_t n) {
  uint32_t old = GetCapacity();
  Resize(n);
  return old;
}

template <typename T>
uint32_t TArray<T>::SetMaxSize(uint32_t max_size) {
  uint32_t old = max_size_;
  if (max_size < GetCapacity()) {
    if (max_size < length_)
      RaiseListError(kLibArrayInvalidLength);
    max_size_ = max_size;
    Resize(max_size);
  }
  max_size_ = max_size;
  return old;
}

template <typename T>
T TArray<T>::SetTerminator(T terminator) {
  if (!IsTerminated())
    RaiseListError(kLibArrayNotTerminated);
  T old = terminator_;
  terminator_ = terminator;
  WriteTerminator();
  return old;
}

template <typename T>
bool TArray<T>::SetTerminated(bool on) {
  bool old = IsTerminated();
  if (on && !old) {
    flags_ |= kArrayTerminated;
    // The terminator needs a byte behind the content.
    if (capacity_ <= length_) {
      try {
        Resize(length_);
      } catch (...) {
        flags_ &= ~kArrayTerminated;
        throw;
      }
    }
    WriteTerminator();
  } else if (!on) {
    flags_ &= ~kArrayTerminated;
  }
  return old;
}

template <typename T>
bool TArray<T>::Lock(bool on) {
  bool old = IsLocked();
  if (on && old)
    RaiseListError(kLibArrayAlreadyLocked);
  if (!on && !old)
    RaiseListError(kLibArrayNotLocked);
  SetFlag(kArrayLocked, on);
  return old;
}

template <typename T>
bool TArray<T>::SetFlag(uint32_t flag, bool on) {
  bool old = (flags_ & flag) != 0;
  flags_ = on ? flags_ | flag : flags_ & ~flag;
  return old;
}

template <typename T>
uint32_t TArray<T>::SetGranularity(uint32_t granularity) {
  granularity = CheckedGranularity(granularity);
  uint32_t old = granularity_;
  granularity_ = granularity;
  shift_ = static_cast<uint32_t>(__builtin_ctz(granularity));
  uint32_t n = std::max(std::min(GetCapacity(), max_size_), length_);
  Resize(n);
  return old;
}

template <typename T>
void TArray<T>::SetName(const char* text, uint32_t length) {
  if (text == nullptr)
    return;
  size_t n = length ? length : std::strlen(text);
  char* copy = static_cast<char*>(TLibAlloc(n + 1));
  std::memcpy(copy, text, n);
  copy[n] = 0;
  TLibFree(name_);
  name_ = copy;
}

template <typename T>
uint32_t TArray<T>::EnsureSize(uint32_t n) {
  if (GetCapacity() < n && IsAutoGrow())
    Reserve(std::max(std::min(n, max_size_), length_));
  return GetCapacity();
}

template <typename T>
void TArray<T>::CopyFrom(const T* data, uint32_t count) {
  count = CountOf(data, count);
  if (count != 0 && data == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  // A shorter copy keeps the room; a longer one needs more (the length is below it).
  if (GetCapacity() < count)
    Reserve(count);
  if (count)
    std::memmove(buffer_, data, count);
  length_ = count;
  WriteTerminator();
}

template <typename T>
void TArray<T>::Attach(T* data, uint32_t count, uint32_t allocated) {
  count = CountOf(data, count);
  if (data == nullptr && (count != 0 || allocated != 0))
    RaiseListError(kLibArrayInvalidBuffer);
  uint32_t usable = IsTerminated() && allocated > 0 ? allocated - 1 : allocated;
  if (count > usable)
    RaiseListError(kLibArrayInvalidLength);
  ReleaseBuffer();
  flags_ &= ~kArrayExternal;
  buffer_ = data;
  length_ = count;
  capacity_ = allocated_ = allocated;
  WriteTerminator();
}

template <typename T>
uint32_t TArray<T>::Append(const T* data, uint32_t count) {
  count = CountOf(data, count);
  if (count == 0)
    return 0;
  if (data == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  EnsureSize(ClampToU32(uint64_t{length_} + count));
  if (buffer_ == nullptr)
    return 0;
  uint32_t n = std::min(count, GetCapacity() - length_);
  if (n)
    std::memcpy(buffer_ + length_, data, n);
  length_ += n;
  WriteTerminator();
  return n;
}

template <typename T>
uint32_t TArray<T>::InsertAt(const T* data, uint32_t position, uint32_t count) {
  position = std::min(position, length_);
  count = CountOf(data, count);
  if (count == 0)
    return 0;
  if (data == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  EnsureSize(ClampToU32(uint64_t{length_} + count));
  uint32_t room = GetCapacity() - length_;
  if (room < count)
    return room;
  if (length_ > position)
    std::memmove(buffer_ + position + count, buffer_ + position, length_ - position);
  std::memcpy(buffer_ + position, data, count);
  length_ += count;
  WriteTerminator();
  return count;
}

template <typename T>
uint32_t TArray<T>::DeleteRange(uint32_t position, uint32_t count) {
  position = std::min(position, length_);
  uint32_t end = ClampToU32(std::min<uint64_t>(uint64_t{position} + count, length_));
  uint32_t tail = length_ - end;
  if (tail && end > position)
    std::memmove(buffer_ + position, buffer_ + end, tail);
  length_ -= end - position;
  WriteTerminator();
  return tail;
}

template <typename T>
uint32_t TArray<T>::CopyOut(uint32_t position,
                            uint32_t count,
                            T* destination,
                            bool terminate) const {
  if (destination == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  position = std::min(position, length_);
  uint32_t n = std::min(count, length_ - position);
  if (n)
    std::memcpy(destination, buffer_ + position, n);
  if (terminate && IsTerminated())
    destination[n] = terminator_;
  return n;
}

template class TArray<char>;
template class TArray<unsigned char>;

}  // namespace pdf
