// A stream over a C runtime file, opened by Windows-style path, with 64-bit positions.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "imaging/base/VStream.h"

class VStdioFileStream : public VStream {
 public:
  VStdioFileStream() = default;
  ~VStdioFileStream() override;

  // Opens the file (Windows path and mode letters; "D" deletes it when closed). The handle
  // replaces a previous one without closing it, so a stream is opened once.
  bool Open(const char16_t* path, const char16_t* mode) override;
  bool Open(const char* path, const char* mode) override;
  bool Seek(int64_t offset, int origin) override;
  bool IsEof() override;
  bool IsClosed() override;
  bool HasError() override;
  uint64_t Tell() override;
  bool SetPos(uint64_t position) override;
  uint64_t GetSize() override;
  int64_t GetTime() override;
  // Truncates or extends the file to size and leaves the position at the new end. Growth
  // reserves the disk blocks, so a full disk or a file-size limit makes it fail, and the file
  // then keeps its old size.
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
  size_t Write(const void* buffer, size_t size, size_t count) override;
  int WriteString(const char* text) override;
  int VPrintf(const char* format, va_list args) override;
  int Flush() override;
  void Close() override;

  FILE* file() const { return file_; }

 protected:
  FILE* file_ = nullptr;
};

namespace glib {

// A C runtime file handle that the raster session writes directly.
class StdioFile {
 public:
  StdioFile() = default;
  explicit StdioFile(FILE* file) : file_(file) {}
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  ~StdioFile() { Close(); }

  void Close() {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  FILE* get() const { return file_; }
  void reset(FILE* file) {
    Close();
    file_ = file;
  }

 private:
  FILE* file_ = nullptr;
};

}  // namespace glib

// Gives `file` a stdio buffer of `size` bytes of its own (the C library ignores a size given
// with a null buffer and then works a file page at a time), mapped in one step, as the buffer
// fills from end to end. Call it before the first read or write; the buffer must outlive the
// file. Null when no buffer could be had: the file then keeps the C library's.
std::unique_ptr<char[]> GiveFileBuffer(FILE* file, size_t size);
