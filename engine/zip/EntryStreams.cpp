#include "engine/zip/EntryStreams.h"

#include <unistd.h>

#include <cerrno>

#include "imaging/base/system/Crc32.h"

namespace Zlib {

PkwareKeys::PkwareKeys(std::string_view password) : keys_{0x12345678, 0x23456789, 0x34567890} {
  for (const char c : password) {
    Update(static_cast<uint8_t>(c));
  }
}

void PkwareKeys::Update(uint8_t plain) {
  keys_[0] = Crc32Byte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = Crc32Byte(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t PkwareKeys::Decrypt(uint8_t byte) {
  const uint32_t temp = (keys_[2] | 2) & 0xFFFF;
  const auto plain = static_cast<uint8_t>(byte ^ ((temp * (temp ^ 1)) >> 8));
  Update(plain);
  return plain;
}

size_t EntryReader::Read(void* buffer, size_t size, size_t count) {
  if (size == 0) {
    return 0;
  }
  const uint64_t whole = left_ / size;
  const size_t take = static_cast<size_t>(count < whole ? count : whole);
  const size_t got = archive_->Read(buffer, size, take);
  left_ -= uint64_t{got} * size;
  if (keys_ != nullptr) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < got * size; ++i) {
      bytes[i] = keys_->Decrypt(bytes[i]);
    }
  }
  return got;
}

int EntryReader::GetByte() {
  uint8_t byte = 0;
  return Read(&byte, 1, 1) == 1 ? byte : -1;
}

size_t EntryWriter::Write(const void* buffer, size_t size, size_t count) {
  const uint64_t bytes = uint64_t{size} * count;
  if (bytes > limit_ - written_) {
    overflow_ = true;
    return 0;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t left = static_cast<size_t>(bytes);
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      failed_ = true;
      return 0;
    }
    crc_ = Crc32Update(crc_, p, static_cast<size_t>(n));
    p += n;
    left -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return count;
}

int EntryWriter::PutByte(int byte) {
  const auto b = static_cast<uint8_t>(byte);
  return Write(&b, 1, 1) == 1 ? b : -1;
}

}  // namespace Zlib
