// A one-bit bitmap: rows of (width + 7) / 8 bytes, most significant bit first, 1 = black.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2Segment.h"

namespace pdf {

// The combination operators of a region or a symbol instance.
enum EJbig2Combine : int {
  kJbig2Or = 0,
  kJbig2And = 1,
  kJbig2Xor = 2,
  kJbig2Xnor = 3,
  kJbig2Replace = 4
};

class JBIG2Bitmap : public JBIG2Segment {
 public:
  // A width x height bitmap of 0 pixels; the caller has checked the size.
  JBIG2Bitmap(uint32_t number, int32_t width, int32_t height);
  int GetType() const override { return 0; }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t row_bytes() const { return row_bytes_; }
  uint8_t* row(int32_t y) { return data_.data() + size_t(y) * size_t(row_bytes_); }
  const uint8_t* row(int32_t y) const { return data_.data() + size_t(y) * size_t(row_bytes_); }
  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  // Bytes of the rows (without the spare byte).
  size_t size() const { return size_t(height_) * size_t(row_bytes_); }

  int GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || x >= width_ || y < 0 || y >= height_)
      return 0;
    return (row(y)[x >> 3] >> (7 - (x & 7))) & 1;
  }
  void SetPixel(int32_t x, int32_t y) { row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
  void ClearPixel(int32_t x, int32_t y) { row(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7))); }
  void Fill(int value);
  // A copy of the rectangle at (x, y), w x h; pixels outside this bitmap are 0.
  std::unique_ptr<JBIG2Bitmap> Extract(int32_t x, int32_t y, int32_t w, int32_t h) const;
  // Grows (or keeps) the height; new rows are all `value`.
  void Grow(int32_t new_height, int value);
  // Keeps the first `rows` rows (all of them when it has no more) and frees the rest.
  void Shrink(int32_t rows);
  // Merges `src` at (x, y) with the operator, clipped to this bitmap; pixels of this bitmap
  // outside the source rectangle stay as they are.
  void Combine(const JBIG2Bitmap& src, int32_t x, int32_t y, int op);
  // Combines a white rectangle of w x h at (x, y) with the operator, clipped to this bitmap.
  void CombineWhite(int64_t x, int64_t y, int64_t w, int64_t h, int op);

 private:
  // Combine at any 64-bit placement (Extract places the source at minus its corner).
  void CombineAt(const JBIG2Bitmap& src, int64_t x, int64_t y, int op);

  int32_t width_;
  int32_t height_;
  int32_t row_bytes_;
  std::vector<uint8_t> data_;  // rows plus one spare byte that stays 0
};

}  // namespace pdf
