// Input and output helpers of the strip decoders: a byte reader that never passes the end of
// the strip, the read of a whole strip into memory, and the output of one strip into a buffer
// or a stream that never takes more than the expected size.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"

namespace glib::Libtiff {

// The bytes of a strip that a decoder may read from the input's position: the strip's byte
// count, or the rest of the stream when the count is 0 (files without StripByteCounts), never
// more than the stream holds.
uint64_t StripInputLength(VStream* input, uint64_t byte_count);

// Reads a strip's bytes through a small buffer; stops at the strip's end.
class StripInput {
 public:
  StripInput(VStream* input, uint64_t length) : input_(input), left_(length) {}

  // The next byte, or -1 at the strip's end (or where the stream ends early).
  int Next() {
    if (cursor_ == end_ && !Refill()) {
      return -1;
    }
    return *cursor_++;
  }
  // Up to n bytes into out; returns how many were read.
  uint64_t Take(uint8_t* out, uint64_t n);
  // Points at the bytes buffered next (refilling when empty); 0 at the end.
  uint64_t Peek(const uint8_t** data);
  // Consumes n bytes of what Peek showed.
  void Skip(uint64_t n) { cursor_ += n; }

 private:
  bool Refill();

  static constexpr uint32_t kChunk = 65536;
  VStream* input_;
  uint64_t left_;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* cursor_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// A whole strip in memory. "OMEM" when it cannot be held (or passes the decoder limit), "BADI"
// when the stream gives fewer bytes than its size says.
struct StripBytes {
  ERetcode Read(VStream* input, uint64_t byte_count);

  std::unique_ptr<uint8_t[]> data;
  uint64_t size = 0;
};

// Where one decoded strip goes: the caller's buffer or an output stream. Writes past the
// expected size are dropped, so a decoder cannot overrun the strip whatever the data say.
class StripOutput {
 public:
  StripOutput(uint8_t* buffer, uint64_t expected);
  // Stream output goes through a buffer of its own; "OMEM" from ok() when it cannot be had.
  StripOutput(VStream* stream, uint64_t expected);
  ~StripOutput();
  StripOutput(const StripOutput&) = delete;
  StripOutput& operator=(const StripOutput&) = delete;

  bool ok() const { return ok_; }
  bool is_stream() const { return stream_ != nullptr; }
  uint64_t written() const { return written_; }
  uint64_t remaining() const { return expected_ - written_; }
  bool full() const { return written_ == expected_; }

  // Appends up to n bytes (clipped at the expected size). False when the stream refused a
  // write.
  bool Write(const uint8_t* data, uint64_t n);
  bool Fill(uint8_t value, uint64_t n);
  // A writable window of up to `wanted` bytes at the current position (at least 1 unless the
  // output is full); Commit(n) then takes its first n bytes.
  uint8_t* Window(uint64_t wanted, uint64_t* size);
  bool Commit(uint64_t n);
  // Sends pending stream bytes on. False when the stream refused them.
  bool Flush();

 private:
  static constexpr uint32_t kChunk = 65536;
  uint8_t* buffer_ = nullptr;
  VStream* stream_ = nullptr;
  std::unique_ptr<uint8_t[]> pending_;
  uint64_t pending_count_ = 0;
  uint64_t expected_;
  uint64_t written_ = 0;
  bool ok_ = true;
};

}  // namespace glib::Libtiff
