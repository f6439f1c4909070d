// The memory stream: typed reads and writes are plain memory copies; a growable block grows
// by at least its grow step at a time.
#include "imaging/base/VMemStream.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/base/system/Memory.h"

VMemStream::VMemStream(void* data, uint64_t length)
    : buffer_(static_cast<uint8_t*>(data)),
      size_(data == nullptr ? 0 : length),
      capacity_(data == nullptr ? 0 : length),
      fixed_(true) {}

VMemStream::VMemStream(AllocFn alloc,
                       FreeFn release,
                       ReallocFn reallocate,
                       uint64_t initial_capacity,
                       uint64_t grow_step)
    : grow_step_(grow_step == 0 ? kDefaultStep : grow_step) {
  if (alloc == nullptr) {
    alloc_ = glib::MemAlloc;
    release_ = glib::MemFree;
    realloc_ = glib::MemRealloc;
  } else {
    alloc_ = alloc;
    release_ = release;
    realloc_ = reallocate;
  }
  const uint64_t initial = initial_capacity == 0 ? kDefaultStep : initial_capacity;
  buffer_ = initial > SIZE_MAX ? nullptr : static_cast<uint8_t*>(alloc_(initial));
  if (buffer_ == nullptr) {
    error_ = true;
  } else {
    capacity_ = initial;
  }
}

VMemStream::~VMemStream() {
  Close();
}

VMemStream* VMemStream::Create() {
  return new (std::nothrow) VMemStream(nullptr, nullptr, nullptr, kDefaultStep, kDefaultStep);
}

bool VMemStream::Seek(int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(position_);
      break;
    case 2:
      base = static_cast<int64_t>(size_);
      break;
    default:
      return false;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
      static_cast<uint64_t>(target) > size_) {
    return false;
  }
  position_ = static_cast<uint64_t>(target);
  end_ = false;
  return true;
}

bool VMemStream::SetPos(uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  return Seek(static_cast<int64_t>(position), 0);
}

bool VMemStream::SetSize(uint64_t size) {
  if (fixed_ || size == 0) {
    return false;
  }
  if (size == size_) {
    return true;
  }
  if (size != capacity_) {
    if (size > SIZE_MAX) {
      return false;
    }
    uint8_t* block;
    if (realloc_ != nullptr) {
      block = static_cast<uint8_t*>(realloc_(buffer_, size));
    } else {
      block = static_cast<uint8_t*>(alloc_(size));
      if (block != nullptr) {
        if (buffer_ != nullptr) {
          std::memcpy(block, buffer_, size_ < size ? size_ : size);
          release_(buffer_);
        }
      }
    }
    if (block == nullptr) {
      return false;
    }
    buffer_ = block;
    capacity_ = size;
  }
  size_ = size;
  if (position_ >= size_) {
    position_ = 0;
  }
  return true;
}

int VMemStream::GetByte() {
  if (position_ >= size_) {
    end_ = true;
    return 0;
  }
  return buffer_[position_++];
}

uint16_t VMemStream::ReadU16() {
  if (position_ >= size_ || size_ - position_ < 2) {
    end_ = true;
    return 0;
  }
  uint16_t v;
  std::memcpy(&v, buffer_ + position_, 2);
  position_ += 2;
  return Order(v);
}

uint32_t VMemStream::ReadU32() {
  if (position_ >= size_ || size_ - position_ < 4) {
    end_ = true;
    return 0;
  }
  uint32_t v;
  std::memcpy(&v, buffer_ + position_, 4);
  position_ += 4;
  return Order(v);
}

uint64_t VMemStream::ReadU64() {
  if (position_ >= size_ || size_ - position_ < 8) {
    end_ = true;
    return 0;
  }
  uint64_t v;
  std::memcpy(&v, buffer_ + position_, 8);
  position_ += 8;
  return Order(v);
}

float VMemStream::ReadFloat() {
  return BitsFloat(ReadU32());
}

double VMemStream::ReadDouble() {
  return BitsDouble(ReadU64());
}

size_t VMemStream::Read(void* buffer, size_t size, size_t count) {
  if (buffer == nullptr || size == 0 || count == 0) {
    return 0;
  }
  const uint64_t remaining = position_ < size_ ? size_ - position_ : 0;
  uint64_t n;
  if (__builtin_mul_overflow(uint64_t{size}, uint64_t{count}, &n) || n > remaining) {
    end_ = true;
    n = remaining;
  }
  if (n != 0) {
    std::memcpy(buffer, buffer_ + position_, n);
    position_ += n;
  }
  return static_cast<size_t>(n / size);
}

char* VMemStream::ReadLine(char* buffer, int buffer_size) {
  if (end_ || buffer == nullptr || buffer_size < 1) {
    return nullptr;
  }
  int stored = 0;
  if (position_ >= size_) {
    // A call made exactly at the end gives an empty text and sets the end flag.
    end_ = true;
    buffer[0] = 0;
    stored = buffer_size > 1 ? 1 : 0;
  }
  while (stored < buffer_size - 1 && position_ < size_) {
    const uint8_t c = buffer_[position_++];
    buffer[stored++] = static_cast<char>(c);
    if (c == 13 || c == 10) {
      // CR LF, LF CR, CR CR and LF LF each end one line; a line end at the very end of the
      // data is dropped.
      if (position_ >= size_) {
        end_ = true;
        --stored;
      } else if (buffer_[position_] == 13 || buffer_[position_] == 10) {
        ++position_;
      }
      break;
    }
  }
  if (stored == 0) {
    return nullptr;
  }
  buffer[stored] = 0;
  return buffer;
}

int VMemStream::PutByte(int byte) {
  const auto b = static_cast<uint8_t>(byte);
  if (!fixed_) {
    return static_cast<int>(Write(&b, 1, 1));
  }
  if (position_ < size_) {
    buffer_[position_++] = b;
    return 1;
  }
  return 0;
}

int VMemStream::WriteU16(uint16_t value) {
  value = Order(value);
  return static_cast<int>(Write(&value, 2, 1));
}

int VMemStream::WriteU32(uint32_t value) {
  value = Order(value);
  return static_cast<int>(Write(&value, 4, 1));
}

int VMemStream::WriteU64(uint64_t value) {
  value = Order(value);
  return static_cast<int>(Write(&value, 8, 1));
}

int VMemStream::WriteFloat(float value) {
  return WriteU32(FloatBits(value));
}

int VMemStream::WriteDouble(double value) {
  return WriteU64(DoubleBits(value));
}

bool VMemStream::Grow(uint64_t needed) {
  // At least the grow step, and at least half the current capacity: a stream filled by many
  // small writes is copied a bounded number of times per byte, not once per step.
  // Where the larger block cannot be had, the step alone is tried.
  const uint64_t step = grow_step_ > needed ? grow_step_ : needed;
  if (step < capacity_ / 2 && GrowBy(capacity_ / 2)) {
    return true;
  }
  return GrowBy(step);
}

bool VMemStream::GrowBy(uint64_t step) {
  uint64_t capacity;
  if (__builtin_add_overflow(capacity_, step, &capacity) || capacity > SIZE_MAX) {
    return false;
  }
  uint8_t* block;
  if (realloc_ != nullptr) {
    block = static_cast<uint8_t*>(realloc_(buffer_, capacity));
  } else {
    block = static_cast<uint8_t*>(alloc_(capacity));
    if (block != nullptr && buffer_ != nullptr) {
      std::memcpy(block, buffer_, size_);
      release_(buffer_);
    }
  }
  if (block == nullptr) {
    return false;
  }
  buffer_ = block;
  capacity_ = capacity;
  return true;
}

size_t VMemStream::Write(const void* buffer, size_t size, size_t count) {
  if (error_ || size == 0 || count == 0 || buffer == nullptr) {
    return 0;
  }
  uint64_t n;
  if (__builtin_mul_overflow(uint64_t{size}, uint64_t{count}, &n) || n > SIZE_MAX) {
    error_ = true;
    return 0;
  }
  const auto* source = static_cast<const uint8_t*>(buffer);
  if (fixed_) {
    const uint64_t room = position_ < size_ ? size_ - position_ : 0;
    const uint64_t w = n < room ? n : room;
    if (w != 0) {
      std::memcpy(buffer_ + position_, source, w);
      position_ += w;
    }
    return static_cast<size_t>(w / size);
  }
  uint64_t written = 0;
  if (capacity_ > position_) {
    const uint64_t room = capacity_ - position_;
    const uint64_t w = n < room ? n : room;
    std::memcpy(buffer_ + position_, source, w);
    position_ += w;
    written = w;
    n -= w;
    if (position_ > size_) {
      size_ = position_;
    }
  }
  if (n != 0) {
    size_ = position_ = capacity_;
    if (!Grow(n)) {
      error_ = true;
      return 0;
    }
    std::memcpy(buffer_ + position_, source + written, n);
    position_ += n;
    size_ = position_;
    written += n;
  }
  return static_cast<size_t>(written / size);
}

int VMemStream::WriteString(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  return static_cast<int>(Write(text, 1, std::strlen(text)));
}

int VMemStream::VPrintf(const char* format, va_list args) {
  char text[1024];
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  if (n <= 0) {
    return 0;
  }
  // Longer texts are cut to what the buffer holds, and the count says what was written.
  const size_t length =
      static_cast<size_t>(n) < sizeof(text) ? static_cast<size_t>(n) : sizeof(text) - 1;
  return static_cast<int>(Write(text, 1, length));
}

void VMemStream::Close() {
  if (fixed_) {
    return;
  }
  if (buffer_ != nullptr) {
    release_(buffer_);
  }
  buffer_ = nullptr;
  size_ = position_ = capacity_ = 0;
  end_ = false;
  error_ = false;
}

uint8_t* VMemStream::Detach() {
  if (fixed_) {
    return nullptr;
  }
  uint8_t* block = buffer_;
  buffer_ = nullptr;
  size_ = position_ = capacity_ = 0;
  end_ = false;
  return block;
}
