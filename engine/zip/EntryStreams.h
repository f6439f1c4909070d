// The two streams an entry's decoder works between: a reader that takes at most the entry's
// compressed size from the archive and decrypts it when a password is set, and a writer into
// the output file that keeps the CRC-32 and count of what it wrote and refuses to pass the
// entry's declared size.
#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/base/VStream.h"

namespace Zlib {

// The traditional PKWARE encryption keys.
class PkwareKeys {
 public:
  explicit PkwareKeys(std::string_view password);
  // Decrypts one byte and moves the keys on by the plain byte.
  uint8_t Decrypt(uint8_t byte);

 private:
  void Update(uint8_t plain);
  uint32_t keys_[3];
};

class EntryReader final : public VStream {
 public:
  // Reads `length` bytes from the archive's position; `keys` (optional) decrypts them.
  EntryReader(VStream* archive, uint64_t length, PkwareKeys* keys)
      : archive_(archive), left_(length), keys_(keys) {}

  size_t Read(void* buffer, size_t size, size_t count) override;
  int GetByte() override;
  bool IsEof() override { return left_ == 0; }
  uint64_t left() const { return left_; }

 private:
  VStream* archive_;
  uint64_t left_;
  PkwareKeys* keys_;
};

class EntryWriter final : public VStream {
 public:
  // Writes to the open file descriptor, at most `limit` bytes.
  EntryWriter(int fd, uint64_t limit) : fd_(fd), limit_(limit) {}

  size_t Write(const void* buffer, size_t size, size_t count) override;
  int PutByte(int byte) override;

  uint32_t crc32() const { return crc_; }
  uint64_t written() const { return written_; }
  // A write would have passed the limit (nothing of it was written).
  bool overflow() const { return overflow_; }
  // A write to the file failed.
  bool failed() const { return failed_; }

 private:
  int fd_;
  uint64_t limit_;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
  bool overflow_ = false;
  bool failed_ = false;
};

}  // namespace Zlib
