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
  explicit RowSink(int32_t height) : height_(height) {}
  virtual ~RowSink() = default;
  // Stores row y (0 = top) of row_bytes bytes; false when it cannot be written.
  virtual bool Put(int32_t y, const uint8_t* row) = 0;
  // Stores row y as all zeros; `zeros` holds a row of them. Once the target is known to read
  // as zeros (SetZeroed), a blank row in the image needs no store.
  bool PutBlank(int32_t y, const uint8_t* zeros) {
    if (zeroed_)
      return InImage(y);
    return Put(y, zeros);
  }
  // The target is known to read as zeros where nothing was written.
  void SetZeroed() { zeroed_ = true; }

 protected:
  bool InImage(int32_t y) const { return y >= 0 && y < height_; }

 private:
  int32_t height_;
  bool zeroed_ = false;
};

class MemoryRowSink final : public RowSink {
 public:
  MemoryRowSink(uint8_t* pixels, uint64_t stride, uint64_t row_bytes, int32_t height)
      : RowSink(height), pixels_(pixels), stride_(stride), row_bytes_(row_bytes) {}
  bool Put(int32_t y, const uint8_t* row) override {
    if (!InImage(y))
      return false;
    std::memcpy(pixels_ + stride_ * static_cast<uint64_t>(y), row, row_bytes_);
    return true;
  }
  // SetZeroed when the pixels start as zeros (fresh pages): the pages of rows that no data
  // reaches are then never touched.

 private:
  uint8_t* pixels_;
  uint64_t stride_;
  uint64_t row_bytes_;
};

class StreamRowSink final : public RowSink {
 public:
  StreamRowSink(VStream* stream, uint64_t row_bytes, int32_t height)
      : RowSink(height), stream_(stream), row_bytes_(row_bytes) {}
  bool Put(int32_t y, const uint8_t* row) override {
    if (!InImage(y))
      return false;
    const uint64_t at = row_bytes_ * static_cast<uint64_t>(y);
    if (at != next_ && !stream_->SetPos(at))
      return false;
    next_ = at + row_bytes_;
    return stream_->Write(row, 1, row_bytes_) == row_bytes_;
  }
  // SetZeroed when the stream reads as zeros where nothing was written (a spool file sized
  // from empty): blank rows are then not written.

 private:
  VStream* stream_;
  uint64_t row_bytes_;
  // Where the stream stands after the last write; the first write always seeks, since the
  // caller may have left the stream anywhere (sizing a spool file moves it to the end).
  uint64_t next_ = UINT64_MAX;
};

}  // namespace glib
