#include "pdf/render/jbig2/JBIG2GenericRegion.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXDecoder.h"

namespace pdf {

size_t GenericContextCount(int templ) {
  return templ == 0 ? 1u << 16 : templ == 1 ? 1u << 13 : 1u << 10;
}

size_t RefinementContextCount(int templ) {
  return templ == 0 ? 1u << 13 : 1u << 10;
}

namespace {

// The context that codes "this row is like the one above" under typical prediction.
constexpr uint32_t kTypicalContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

}  // namespace

namespace {

// Where a template's fixed pixels sit in its context. The pixels of a row above form a run
// from x + lead (bit 0 of the run) leftwards; the nominal adaptive pixels fall inside these
// runs, so a context is three masked shifts of the rows' bits.
struct STemplateShape {
  uint32_t cur_mask;      // the pixels left of x in the current row, x - 1 in bit 0
  int lead1, bits1, at1;  // the row above: first pixel x + lead1, width, place in the context
  int lead2, bits2, at2;  // two rows above (bits2 0: none)
  int32_t nominal[8];     // the adaptive pixels that the runs already hold
  uint32_t at_bits[4];    // the context bits of the adaptive pixels
  int at_count;
};

constexpr STemplateShape kShapes[4] = {
    {0xF,
     3,
     7,
     4,
     2,
     5,
     11,
     {3, -1, -3, -1, 2, -2, -2, -2},
     {1u << 4, 1u << 10, 1u << 11, 1u << 15},
     4},
    {0x7, 3, 6, 3, 2, 4, 9, {3, -1}, {1u << 3}, 1},
    {0x3, 2, 5, 2, 1, 3, 7, {2, -1}, {1u << 2}, 1},
    {0xF, 2, 6, 4, 0, 0, 0, {2, -1}, {1u << 4}, 1},
};

// Bytes of padding past the end of its data after which a region stops decoding: the coder
// reads a few past a proper end, far fewer than these.
constexpr uint32_t kOverrunBytes = 16;
// The bytes of the rows a bitmap of the rows reached starts with.
constexpr int64_t kFirstRowsBytes = int64_t{1} << 16;

// A bitmap of the rows reached grows by doubling, up to the region's height, before row `y`
// is decoded; it starts with a few rows, fewer of wide ones, so that its first rows cost what
// one row does.
void GrowToRow(JBIG2Bitmap* b, int32_t y, int32_t height) {
  if (y < b->height())
    return;
  const int64_t first = std::clamp<int64_t>(kFirstRowsBytes / (int64_t{b->row_bytes()} + 1), 1, 64);
  b->Grow(int32_t(std::min<int64_t>(height, std::max<int64_t>(int64_t{2} * y, first))), 0);
}

// Decodes the rows of a generic region. `kExact` handles moved adaptive pixels and skipped
// pixels: the runs give the fixed pixels, and each adaptive pixel is read from the bitmap,
// which then gets every pixel as soon as it is decoded. Returns the rows decoded.
template <int kTempl, bool kExact>
int32_t DecodeGenericRows(JBIG2ArithDecoder* d,
                          SJbig2Context* cx,
                          const SJbig2GenericParams& p,
                          JBIG2Bitmap* bitmap) {
  JBIG2Bitmap& b = *bitmap;
  constexpr STemplateShape shape = kShapes[kTempl];
  constexpr uint32_t mask1 = (1u << shape.bits1) - 1, mask2 = (1u << shape.bits2) - 1;
  uint32_t at_mask = 0;
  for (int i = 0; i < shape.at_count; ++i)
    at_mask |= shape.at_bits[i];
  const int32_t width = p.width, row_bytes = b.row_bytes();
  int ltp = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    // Data that ran out long ago decode only the padding: the rows below stay white, as the
    // rows of other pictures whose data end early do, instead of costing their whole area.
    if (d->overrun() > kOverrunBytes)
      return y;
    GrowToRow(&b, y, p.height);
    if (p.tpgdon) {
      ltp ^= d->Decode(&cx[kTypicalContext[kTempl]]);
      if (ltp) {
        if (y > 0)
          std::memcpy(b.row(y), b.row(y - 1), size_t(row_bytes));
        continue;
      }
    }
    // Rows above the region are white; so are the bytes past the end of a row.
    const uint8_t* up1 = y >= 1 ? b.row(y - 1) : nullptr;
    const uint8_t* up2 = y >= 2 ? b.row(y - 2) : nullptr;
    auto above = [&](const uint8_t* r, int32_t i) -> uint32_t {
      return r != nullptr && i < row_bytes ? r[i] : 0;
    };
    uint8_t* out = b.row(y);
    uint32_t cur = 0;
    // The rows above as 24 bits: the bytes before, at and after the current one.
    uint32_t w1 = above(up1, 0), w2 = above(up2, 0);
    for (int32_t i = 0; i < row_bytes; ++i) {
      // A row of millions of pixels may outlast the data by itself: it stops there too, the
      // rest of it white.
      if (d->overrun() > kOverrunBytes)
        return y + 1;
      w1 = (w1 << 8 & 0xFFFF00) | above(up1, i + 1);
      w2 = (w2 << 8 & 0xFFFF00) | above(up2, i + 1);
      const int32_t x0 = i * 8;
      const int n = width - x0 < 8 ? int(width - x0) : 8;
      uint32_t byte = 0;
      auto pixel = [&](int k) {
        const int32_t x = x0 + k;
        uint32_t bit = 0;
        if (!kExact || p.skip == nullptr || !p.skip->GetPixel(x, y)) {
          uint32_t context = (cur & shape.cur_mask) |
                             (((w1 >> (15 - k - shape.lead1)) & mask1) << shape.at1) |
                             (((w2 >> (15 - k - shape.lead2)) & mask2) << shape.at2);
          if (kExact) {
            context &= ~at_mask;
            for (size_t a = 0; a < size_t(shape.at_count); ++a) {
              // In 64 bits: an offset from the data may take a pixel past the int range.
              const int64_t ax = int64_t(x) + p.at[2 * a], ay = int64_t(y) + p.at[2 * a + 1];
              if (ax >= 0 && ax < width && ay >= 0 && ay < b.height() &&
                  b.GetPixel(int32_t(ax), int32_t(ay)))
                context |= shape.at_bits[a];
            }
          }
          bit = uint32_t(d->Decode(&cx[context]));
          if (kExact && bit)
            b.SetPixel(x, y);
        }
        cur = cur << 1 | bit;
        byte |= bit << (7 - k);
      };
      // A whole byte unrolled: its shifts become constants.
      if (n == 8) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
          pixel(k);
      } else {
        for (int k = 0; k < n; ++k)
          pixel(k);
      }
      out[i] = uint8_t(byte);
    }
  }
  return p.height;
}

}  // namespace

std::unique_ptr<JBIG2Bitmap> DecodeGenericArith(JBIG2ArithDecoder* d,
                                                SJbig2Context* cx,
                                                const SJbig2GenericParams& p) {
  auto out = std::make_unique<JBIG2Bitmap>(0, p.width, p.reached_rows_only ? 0 : p.height);
  const STemplateShape& shape = kShapes[p.templ & 3];
  bool nominal = p.skip == nullptr;
  for (int i = 0; i < 2 * shape.at_count; ++i)
    nominal = nominal && p.at[i] == shape.nominal[i];
  using Rows =
      int32_t (*)(JBIG2ArithDecoder*, SJbig2Context*, const SJbig2GenericParams&, JBIG2Bitmap*);
  static constexpr Rows kRows[2][4] = {{DecodeGenericRows<0, true>, DecodeGenericRows<1, true>,
                                        DecodeGenericRows<2, true>, DecodeGenericRows<3, true>},
                                       {DecodeGenericRows<0, false>, DecodeGenericRows<1, false>,
                                        DecodeGenericRows<2, false>, DecodeGenericRows<3, false>}};
  const int32_t rows = kRows[nominal ? 1 : 0][p.templ & 3](d, cx, p, out.get());
  if (p.reached_rows_only)
    out->Shrink(rows);
  return out;
}

std::unique_ptr<JBIG2Bitmap> DecodeGenericMMR(const uint8_t* data,
                                              size_t length,
                                              int32_t width,
                                              int32_t height,
                                              bool read_eofb,
                                              size_t* consumed) {
  auto out = std::make_unique<JBIG2Bitmap>(0, width, height);
  *consumed = 0;
  if (width <= 0 || height <= 0)
    return out;
  glib::FAXDecoder fax;
  if (!fax.Init(glib::FAXDecoder::kTwoDimensional, width))
    return nullptr;
  VMemStream stream(const_cast<uint8_t*>(data), length);
  fax.Begin(&stream);
  for (int32_t y = 0; y < height; ++y)
    if (!fax.DecodeRow(out->row(y)))
      return nullptr;
  if (read_eofb)
    fax.SkipBits(24);
  *consumed = size_t(fax.BytesConsumed());
  if (*consumed > length)
    *consumed = length;
  return out;
}

namespace {

// A reference pixel at coordinates that any offset of the data may give.
inline int ReferencePixel(const JBIG2Bitmap& r, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= r.width() || y >= r.height())
    return 0;
  return r.GetPixel(int32_t(x), int32_t(y));
}

inline uint32_t RefineContext(const JBIG2Bitmap& b,
                              const JBIG2Bitmap& r,
                              int templ,
                              const int8_t* at,
                              int32_t x,
                              int32_t y,
                              int64_t rx,
                              int64_t ry) {
  auto c = [&](int32_t dx, int32_t dy) { return uint32_t(b.GetPixel(x + dx, y + dy)); };
  auto f = [&](int32_t dx, int32_t dy) { return uint32_t(ReferencePixel(r, rx + dx, ry + dy)); };
  if (templ == 0)
    return f(1, 1) | f(0, 1) << 1 | f(-1, 1) << 2 | f(1, 0) << 3 | f(0, 0) << 4 | f(-1, 0) << 5 |
           f(1, -1) << 6 | f(0, -1) << 7 | f(at[2], at[3]) << 8 | c(-1, 0) << 9 | c(1, -1) << 10 |
           c(0, -1) << 11 | c(at[0], at[1]) << 12;
  return f(1, 1) | f(0, 1) << 1 | f(0, 0) << 2 | f(1, 0) << 3 | f(-1, 0) << 4 | f(0, -1) << 5 |
         c(-1, 0) << 6 | c(1, -1) << 7 | c(0, -1) << 8 | c(-1, -1) << 9;
}

// The value of the reference's 3 x 3 neighbourhood when all nine pixels agree, else -1.
inline int Uniform(const JBIG2Bitmap& r, int64_t rx, int64_t ry) {
  const int v = ReferencePixel(r, rx, ry);
  for (int32_t j = -1; j <= 1; ++j)
    for (int32_t i = -1; i <= 1; ++i)
      if (ReferencePixel(r, rx + i, ry + j) != v)
        return -1;
  return v;
}

}  // namespace

std::unique_ptr<JBIG2Bitmap> DecodeRefinement(JBIG2ArithDecoder* d,
                                              SJbig2Context* cx,
                                              const SJbig2RefineParams& p) {
  auto out = std::make_unique<JBIG2Bitmap>(0, p.width, p.reached_rows_only ? 0 : p.height);
  JBIG2Bitmap& b = *out;
  const JBIG2Bitmap& r = *p.reference;
  const uint32_t typical = p.templ == 0 ? 0x0010 : 0x0008;
  // Under typical prediction, pixels whose reference neighbourhood lies wholly outside the
  // reference are white without a decision: only the columns next to the reference cost
  // work, so that a huge region over a small reference costs what the reference does.
  const int64_t near_first = std::max<int64_t>(0, p.dx - 1);
  const int64_t near_end = std::min<int64_t>(p.width, int64_t{r.width()} + p.dx + 1);
  int ltp = 0;
  int32_t y = 0;
  for (; y < p.height; ++y) {
    if (d->overrun() > kOverrunBytes)
      break;
    if (p.reached_rows_only)
      GrowToRow(&b, y, p.height);
    if (p.tpgron)
      ltp ^= d->Decode(&cx[typical]);
    const int64_t ry = int64_t(y) - p.dy;
    int64_t x = 0, end = p.width;
    if (ltp) {
      if (ry + 1 < 0 || ry - 1 >= r.height())
        continue;
      x = near_first;
      end = near_end;
    }
    for (; x < end; ++x) {
      // A row of millions of pixels may outlast the data by itself.
      if ((x & 63) == 0 && d->overrun() > kOverrunBytes)
        break;
      const int64_t rx = x - p.dx;
      if (ltp) {
        const int v = Uniform(r, rx, ry);
        if (v >= 0) {
          if (v)
            b.SetPixel(int32_t(x), y);
          continue;
        }
      }
      if (d->Decode(&cx[RefineContext(b, r, p.templ, p.at, int32_t(x), y, rx, ry)]))
        b.SetPixel(int32_t(x), y);
    }
  }
  if (p.reached_rows_only)
    out->Shrink(y);
  return out;
}

}  // namespace pdf
