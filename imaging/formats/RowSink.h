// Where a reader puts its decoded rows: the pixels of a page in memory (rows DWORD-aligned)
// or the row stream of a pixmap load (packed rows at their position). Readers hand rows by
// their place in the image, so bottom-up files need no second pass.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/base/VStream.h"

namespace glib {

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Stores row y (0 = top) of row_bytes bytes; false when it cannot be written.
  virtual bool Put(int32_t y, const uint8_t* row) = 0;
  // Stores row y as all zeros; `zeros` holds a row of them.
  virtual bool PutBlank(int32_t y, const uint8_t* zeros) { return Put(y, zeros); }
};

class MemoryRowSink final : public RowSink {
 public:
  MemoryRowSink(uint8_t* pixels, uint64_t stride, uint64_t row_bytes, int32_t height)
      : pixels_(pixels), stride_(stride), row_bytes_(row_bytes), height_(height) {}
  bool Put(int32_t y, const uint8_t* row) override {
    if (y < 0 || y >= height_)
      return false;
    std::memcpy(pixels_ + stride_ * static_cast<uint64_t>(y), row, row_bytes_);
    return true;
  }
  bool PutBlank(int32_t y, const uint8_t* zeros) override {
    if (zeroed_)
      return y >= 0 && y < height_;
    return Put(y, zeros);
  }
  // The pixels are known to start as zeros (fresh pages): blank rows need no store, and the
  // pages of rows that no data reaches are never touched.
  void SetZeroed() { zeroed_ = true; }

 private:
  uint8_t* pixels_;
  uint64_t stride_;
  uint64_t row_bytes_;
  int32_t height_;
  bool zeroed_ = false;
};

class StreamRowSink final : public RowSink {
 public:
  StreamRowSink(VStream* stream, uint64_t row_bytes, int32_t height)
      : stream_(stream), row_bytes_(row_bytes), height_(height) {}
  bool Put(int32_t y, const uint8_t* row) override {
    if (y < 0 || y >= height_)
      return false;
    const uint64_t at = row_bytes_ * static_cast<uint64_t>(y);
    if (at != next_ && !stream_->SetPos(at))
      return false;
    next_ = at + row_bytes_;
    return stream_->Write(row, 1, row_bytes_) == row_bytes_;
  }
  bool PutBlank(int32_t y, const uint8_t* zeros) override {
    if (zeroed_)
      return y >= 0 && y < height_;
    return Put(y, zeros);
  }
  // The stream is known to read as zeros where nothing was written (a spool file sized
  // from empty): blank rows are not written.
  void SetZeroed() { zeroed_ = true; }

 private:
  VStream* stream_;
  uint64_t row_bytes_;
  int32_t height_;
  bool zeroed_ = false;
  // Where the stream stands after the last write; the first write always seeks, since the
  // caller may have left the stream anywhere (sizing a spool file moves it to the end).
  uint64_t next_ = UINT64_MAX;
};

}  // namespace glib
