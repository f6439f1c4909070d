#include "pdf/render/jbig2/JBIG2Bitmap.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/ByteOrder.h"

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
  out->CombineAt(*this, -int64_t(x), -int64_t(y), kJbig2Replace);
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

void JBIG2Bitmap::Shrink(int32_t rows) {
  if (rows < 0 || rows >= height_)
    return;
  height_ = rows;
  data_.resize(size() + 1);
  data_[size()] = 0;
  data_.shrink_to_fit();
}

namespace {

template <int kOp, typename T>
inline T Apply(T d, T v) {
  switch (kOp) {
    case kJbig2Or:
      return T(d | v);
    case kJbig2And:
      return T(d & v);
    case kJbig2Xor:
      return T(d ^ v);
    case kJbig2Xnor:
      return T(~(d ^ v));
    default:
      return v;
  }
}

// Merges the source's rows into bytes [first, last] of rows [y0, y1) of the destination. The
// source bits of destination byte b start in source byte b + off, `shift` bits in. Only the
// two edge bytes can ask for source bytes just outside a row (they read as 0) and take part
// of a byte; the bytes between take whole source bytes, eight at a time.
template <int kOp>
void CombineRows(JBIG2Bitmap* dst,
                 const JBIG2Bitmap& src,
                 int64_t y,
                 int64_t y0,
                 int64_t y1,
                 int64_t first,
                 int64_t last,
                 int64_t off,
                 int shift,
                 uint8_t first_mask,
                 uint8_t last_mask) {
  const uint64_t src_bytes = uint64_t(src.row_bytes());
  for (int64_t dy = y0; dy < y1; ++dy) {
    const uint8_t* s = src.row(int32_t(dy - y));
    uint8_t* d = dst->row(int32_t(dy));
    auto at = [&](int64_t i) -> uint32_t { return uint64_t(i) < src_bytes ? s[i] : 0; };
    auto edge = [&](int64_t b, uint8_t mask) {
      const uint8_t v = uint8_t((((at(b + off) << 8) | at(b + off + 1)) << shift) >> 8);
      d[b] = uint8_t((d[b] & ~mask) | (Apply<kOp, uint8_t>(d[b], v) & mask));
    };
    if (first == last) {
      edge(first, uint8_t(first_mask & last_mask));
      continue;
    }
    edge(first, first_mask);
    int64_t b = first + 1;
    if (shift == 0) {
      for (; b + 8 <= last; b += 8)
        StoreBigEndian64(
            d + b, Apply<kOp, uint64_t>(LoadBigEndian64(d + b), LoadBigEndian64(s + (b + off))));
      for (; b < last; ++b)
        d[b] = Apply<kOp, uint8_t>(d[b], s[b + off]);
    } else {
      for (; b + 8 <= last; b += 8) {
        const uint64_t v =
            (LoadBigEndian64(s + (b + off)) << shift) | (s[b + off + 8] >> (8 - shift));
        StoreBigEndian64(d + b, Apply<kOp, uint64_t>(LoadBigEndian64(d + b), v));
      }
      for (; b < last; ++b)
        d[b] = Apply<kOp, uint8_t>(
            d[b], uint8_t((s[b + off] << shift) | (s[b + off + 1] >> (8 - shift))));
    }
    edge(last, last_mask);
  }
}

}  // namespace

void JBIG2Bitmap::Combine(const JBIG2Bitmap& src, int32_t x, int32_t y, int op) {
  CombineAt(src, x, y, op);
}

void JBIG2Bitmap::CombineWhite(int64_t x, int64_t y, int64_t w, int64_t h, int op) {
  // White leaves a pixel under OR and XOR, clears it under AND and REPLACE, inverts it under
  // XNOR.
  if (op == kJbig2Or || op == kJbig2Xor)
    return;
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(x + w, width_);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(y + h, height_);
  if (x0 >= x1 || y0 >= y1)
    return;
  const int64_t first = x0 >> 3, last = (x1 - 1) >> 3;
  for (int64_t r = y0; r < y1; ++r) {
    uint8_t* d = row(int32_t(r));
    for (int64_t b = first; b <= last; ++b) {
      uint8_t mask = 0xFF;
      if (b == first)
        mask &= uint8_t(0xFF >> (x0 & 7));
      if (b == last)
        mask &= uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
      d[b] = op == kJbig2Xnor ? uint8_t(d[b] ^ mask) : uint8_t(d[b] & ~mask);
    }
  }
}

void JBIG2Bitmap::CombineAt(const JBIG2Bitmap& src, int64_t x, int64_t y, int op) {
  // Clip in 64 bits: placements come from the data and may be far outside.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(x + src.width_, width_);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(y + src.height_, height_);
  if (x0 >= x1 || y0 >= y1)
    return;
  const int64_t first = x0 >> 3, last = (x1 - 1) >> 3;
  // Destination byte b takes source bits from b * 8 - x on.
  const int64_t off = (-x) >> 3;  // floor
  const int shift = int((-x) & 7);
  const uint8_t first_mask = uint8_t(0xFF >> (x0 & 7));
  const uint8_t last_mask = uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
  using Rows = void (*)(JBIG2Bitmap*, const JBIG2Bitmap&, int64_t, int64_t, int64_t, int64_t,
                        int64_t, int64_t, int, uint8_t, uint8_t);
  static constexpr Rows kRows[5] = {CombineRows<kJbig2Or>, CombineRows<kJbig2And>,
                                    CombineRows<kJbig2Xor>, CombineRows<kJbig2Xnor>,
                                    CombineRows<kJbig2Replace>};
  kRows[op >= 0 && op < 4 ? op : 4](this, src, y, y0, y1, first, last, off, shift, first_mask,
                                    last_mask);
}

}  // namespace pdf
