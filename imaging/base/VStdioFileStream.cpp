// The C runtime file stream. Streams belong to one thread, so the unlocked character calls
// keep byte-at-a-time reads and writes cheap.
#include "imaging/base/VStdioFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "imaging/base/system/Memory.h"
#include "imaging/base/system/PlatformSeam.h"
#include "platform/shell/WideCrt.h"

std::unique_ptr<char[]> GiveFileBuffer(FILE* file, size_t size) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (buffer == nullptr || file == nullptr || std::setvbuf(file, buffer.get(), _IOFBF, size) != 0)
    return nullptr;
  glib::PrefaultForWrite(buffer.get(), size);
  return buffer;
}

VStdioFileStream::~VStdioFileStream() {
  Close();
}

bool VStdioFileStream::Open(const char16_t* path, const char16_t* mode) {
  file_ = glib::seam::OpenFileUtf16(path, mode);
  return file_ != nullptr;
}

bool VStdioFileStream::Open(const char* path, const char* mode) {
  file_ = glib::seam::OpenFileUtf8(path, mode);
  return file_ != nullptr;
}

bool VStdioFileStream::Seek(int64_t offset, int origin) {
  static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    return false;
  }
  return fseeko(file_, static_cast<off_t>(offset), kWhence[origin]) == 0;
}

bool VStdioFileStream::IsEof() {
  return std::feof(file_) != 0;
}

bool VStdioFileStream::IsClosed() {
  return file_ == nullptr;
}

bool VStdioFileStream::HasError() {
  return std::ferror(file_) != 0;
}

uint64_t VStdioFileStream::Tell() {
  const off_t position = ftello(file_);
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

bool VStdioFileStream::SetPos(uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

uint64_t VStdioFileStream::GetSize() {
  // The descriptor's size, and the end of the bytes still in the write buffer (they end at
  // the position): seeking to the end and back would drop the buffer and cost four calls.
  const off_t position = ftello(file_);
  if (position < 0) {
    return 0;
  }
  struct stat info;
  if (::fstat(_fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) {
    // Devices know their size only by seeking.
    if (fseeko(file_, 0, SEEK_END) != 0) {
      return 0;
    }
    const off_t end = ftello(file_);
    fseeko(file_, position, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  if (__fpending(file_) == 0) {
    return size;
  }
  return std::max(size, static_cast<uint64_t>(position));
}

int64_t VStdioFileStream::GetTime() {
  struct stat info;
  if (file_ == nullptr || ::fstat(_fileno(file_), &info) != 0) {
    return 0;
  }
  return static_cast<int64_t>(info.st_mtime);
}

bool VStdioFileStream::SetSize(uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX) || std::fflush(file_) != 0) {
    return false;
  }
  const int fd = _fileno(file_);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  const auto old_size = static_cast<uint64_t>(info.st_size);
  const auto new_size = static_cast<off_t>(size);
  if (size > old_size) {
    // ftruncate would extend sparsely and never report a full disk; reserving the blocks
    // fails now instead of at a later write.
    const int error =
        ::posix_fallocate(fd, static_cast<off_t>(old_size), static_cast<off_t>(size - old_size));
    if (error != 0) {
      // The emulated reservation may have written part of the range before failing.
      (void)::ftruncate(fd, static_cast<off_t>(old_size));
      errno = error;
      return false;
    }
  } else if (size < old_size && ::ftruncate(fd, new_size) != 0) {
    return false;
  }
  return fseeko(file_, new_size, SEEK_SET) == 0;
}

int VStdioFileStream::GetByte() {
  return getc_unlocked(file_);
}

uint16_t VStdioFileStream::ReadU16() {
  uint16_t v = 0;
  if (std::fread(&v, 2, 1, file_) != 1) {
    return 0;
  }
  return Order(v);
}

uint32_t VStdioFileStream::ReadU32() {
  uint32_t v = 0;
  if (std::fread(&v, 4, 1, file_) != 1) {
    return 0;
  }
  return Order(v);
}

uint64_t VStdioFileStream::ReadU64() {
  uint64_t v = 0;
  if (std::fread(&v, 8, 1, file_) != 1) {
    return 0;
  }
  return Order(v);
}

float VStdioFileStream::ReadFloat() {
  return BitsFloat(ReadU32());
}

double VStdioFileStream::ReadDouble() {
  return BitsDouble(ReadU64());
}

size_t VStdioFileStream::Read(void* buffer, size_t size, size_t count) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  return std::fread(buffer, size, count, file_);
}

char* VStdioFileStream::ReadLine(char* buffer, int buffer_size) {
  return std::fgets(buffer, buffer_size, file_);
}

int VStdioFileStream::PutByte(int byte) {
  return putc_unlocked(byte, file_);
}

int VStdioFileStream::WriteU16(uint16_t value) {
  value = Order(value);
  return static_cast<int>(std::fwrite(&value, 2, 1, file_));
}

int VStdioFileStream::WriteU32(uint32_t value) {
  value = Order(value);
  return static_cast<int>(std::fwrite(&value, 4, 1, file_));
}

int VStdioFileStream::WriteU64(uint64_t value) {
  value = Order(value);
  return static_cast<int>(std::fwrite(&value, 8, 1, file_));
}

int VStdioFileStream::WriteFloat(float value) {
  return WriteU32(FloatBits(value));
}

int VStdioFileStream::WriteDouble(double value) {
  return WriteU64(DoubleBits(value));
}

size_t VStdioFileStream::Write(const void* buffer, size_t size, size_t count) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  return std::fwrite(buffer, size, count, file_);
}

int VStdioFileStream::WriteString(const char* text) {
  return text == nullptr ? 0 : std::fputs(text, file_);
}

int VStdioFileStream::VPrintf(const char* format, va_list args) {
  return std::vfprintf(file_, format, args);
}

int VStdioFileStream::Flush() {
  return std::fflush(file_);
}

void VStdioFileStream::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}
