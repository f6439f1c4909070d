// A stream over memory: either a fixed buffer of the caller (never grown or freed) or a
// growable block with pluggable allocation functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/VStream.h"

class VMemStream final : public VStream {
 public:
  using AllocFn = void* (*)(size_t size);
  using FreeFn = void (*)(void* block);
  using ReallocFn = void* (*)(void* block, size_t size);

  static constexpr uint64_t kDefaultStep = 0xFFFF;

  // Wraps the caller's buffer: reads and writes stay inside it and the size never changes.
  VMemStream(void* data, uint64_t length);
  // A growable stream. A grow step or initial capacity of 0 means 0xFFFF; without an
  // allocation function all three are the C runtime's. The initial capacity is allocated at
  // once; when that fails the error flag is set.
  VMemStream(AllocFn alloc,
             FreeFn release,
             ReallocFn reallocate,
             uint64_t initial_capacity,
             uint64_t grow_step);
  ~VMemStream() override;

  // A new growable stream with the runtime's functions and 0xFFFF capacity and step; null
  // when the object cannot be allocated, the stream with its error flag set when only its
  // buffer could not.
  static VMemStream* Create();

  // Fails outside [0, size]; a success clears the end flag.
  bool Seek(int64_t offset, int origin) override;
  bool IsEof() override { return end_; }
  bool IsClosed() override { return size_ == 0; }
  bool HasError() override { return error_; }
  uint64_t Tell() override { return position_; }
  bool SetPos(uint64_t position) override;
  uint64_t GetSize() override { return size_; }
  int64_t GetTime() override { return 0; }
  // Reallocates a growable block to exactly size bytes (not for fixed buffers or size 0).
  bool SetSize(uint64_t size) override;
  int GetByte() override;
  uint16_t ReadU16() override;
  uint32_t ReadU32() override;
  uint64_t ReadU64() override;
  float ReadFloat() override;
  double ReadDouble() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  char* ReadLine(char* buffer, int buffer_size) override;
  int PutByte(int byte) override;
  int WriteU16(uint16_t value) override;
  int WriteU32(uint32_t value) override;
  int WriteU64(uint64_t value) override;
  int WriteFloat(float value) override;
  int WriteDouble(double value) override;
  // Writes size x count bytes; a fixed buffer takes what fits. A product that does not fit
  // in memory, or a failed growth, sets the error flag and returns 0.
  size_t Write(const void* buffer, size_t size, size_t count) override;
  int WriteString(const char* text) override;
  // Formats at most 1023 characters and writes them; returns the count written.
  int VPrintf(const char* format, va_list args) override;
  int Flush() override { return 0; }
  // Releases a growable block and resets the stream; a fixed stream is left alone.
  void Close() override;

  uint8_t* GetBuffer() const { return buffer_; }
  uint64_t GetCapacity() const { return capacity_; }
  bool IsFixed() const { return fixed_; }
  // True when the stream releases its block (a growable stream holding one).
  bool OwnsBuffer() const { return !fixed_ && buffer_ != nullptr; }
  // Hands a growable stream's block to the caller, who releases it with the stream's release
  // function (glib::MemFree by default); the stream is left empty. Null for a fixed stream.
  uint8_t* Detach();
  FreeFn release_function() const { return release_; }

 private:
  bool Grow(uint64_t needed);
  bool GrowBy(uint64_t step);

  uint8_t* buffer_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  uint64_t grow_step_ = kDefaultStep;
  uint64_t capacity_ = 0;
  bool fixed_ = false;
  bool end_ = false;
  bool error_ = false;
  AllocFn alloc_ = nullptr;
  FreeFn release_ = nullptr;
  ReallocFn realloc_ = nullptr;
};
