#include "pdf/render/jbig2/JBIG2Bitmap.h"

#include <algorithm>
#include <cstring>

namespace pdf {

JBIG2Bitmap::JBIG2Bitmap(uint32_t number, int32_t width, int32_t height)
    : JBIG2Segment(number),
      width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      row_bytes_((width_ + 7) / 8),
      data_(size_t(height_) * size_t(row_bytes_) + 1, 0) {}

void JBIG2Bitmap::Fill(int value) {
  std::memset(data_.data(), value ? 0xFF : 0, size());
}

std::unique_ptr<JBIG2Bitmap> JBIG2Bitmap::Extract(int32_t x,
                                                  int32_t y,
                                                  int32_t w,
                                                  int32_t h) const {
  auto out = std::make_unique<JBIG2Bitmap>(0, w, h);
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i)
      if (GetPixel(x + i, y + j))
        out->SetPixel(i, j);
  return out;
}

void JBIG2Bitmap::Grow(int32_t new_height, int value) {
  if (new_height <= height_)
    return;
  const size_t old = size();
  height_ = new_height;
  data_.resize(size() + 1, 0);
  std::memset(data_.data() + old, value ? 0xFF : 0, size() - old);
  data_[size()] = 0;
}

namespace {

// Eight source bits starting at bit `bit` of the row (0 outside it).
inline uint8_t SourceByte(const uint8_t* row, int32_t row_bytes, int64_t bit) {
  const int64_t index = bit >> 3;  // floor for negatives
  const int shift = int(bit & 7);
  const uint32_t hi = index >= 0 && index < row_bytes ? row[index] : 0;
  if (shift == 0)
    return uint8_t(hi);
  const uint32_t lo = index + 1 >= 0 && index + 1 < row_bytes ? row[index + 1] : 0;
  return uint8_t((hi << shift) | (lo >> (8 - shift)));
}

}  // namespace

void JBIG2Bitmap::Combine(const JBIG2Bitmap& src, int32_t x, int32_t y, int op) {
  // Clip in 64 bits: placements come from the data and may be far outside.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + src.width_, width_);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + src.height_, height_);
  if (x0 >= x1 || y0 >= y1)
    return;
  const int64_t first = x0 >> 3, last = (x1 - 1) >> 3;
  for (int64_t dy = y0; dy < y1; ++dy) {
    const uint8_t* s = src.row(int32_t(dy - y));
    uint8_t* d = row(int32_t(dy));
    for (int64_t b = first; b <= last; ++b) {
      uint8_t mask = 0xFF;
      if (b == first)
        mask &= uint8_t(0xFF >> (x0 & 7));
      if (b == last)
        mask &= uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
      const uint8_t v = SourceByte(s, src.row_bytes_, b * 8 - x);
      uint8_t r;
      switch (op) {
        case kJbig2Or:
          r = d[b] | v;
          break;
        case kJbig2And:
          r = d[b] & v;
          break;
        case kJbig2Xor:
          r = d[b] ^ v;
          break;
        case kJbig2Xnor:
          r = uint8_t(~(d[b] ^ v));
          break;
        default:
          r = v;
          break;
      }
      d[b] = uint8_t((d[b] & ~mask) | (r & mask));
    }
  }
}

}  // namespace pdf
