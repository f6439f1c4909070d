// Where a saver takes the rows it writes: the pixels of a page in memory or the row stream of
// a pixmap save, top-down and in order.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/VStream.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next row, or null when it cannot be read.
  virtual const uint8_t* Next() = 0;
};

class MemoryRowSource final : public RowSource {
 public:
  explicit MemoryRowSource(const CoreBitmap& h) : h_(h), stride_(h.GetRowBytes()) {}
  const uint8_t* Next() override { return h_.pixels + stride_ * uint64_t(y_++); }

 private:
  const CoreBitmap& h_;
  uint64_t stride_;
  int32_t y_ = 0;
};

class StreamRowSource final : public RowSource {
 public:
  StreamRowSource(VStream* in, uint64_t row_bytes) : in_(in), row_(row_bytes) {}
  const uint8_t* Next() override {
    return in_->Read(row_.data(), 1, row_.size()) == row_.size() ? row_.data() : nullptr;
  }

 private:
  VStream* in_;
  std::vector<uint8_t> row_;
};

}  // namespace glib
