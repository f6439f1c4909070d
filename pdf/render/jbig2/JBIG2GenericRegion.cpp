#include "pdf/render/jbig2/JBIG2GenericRegion.h"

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

// The context of pixel (x, y) of a template, adaptive pixels included.
inline uint32_t GenericContext(const JBIG2Bitmap& b,
                               int templ,
                               const int32_t* at,
                               int32_t x,
                               int32_t y) {
  auto p = [&](int32_t dx, int32_t dy) { return uint32_t(b.GetPixel(x + dx, y + dy)); };
  switch (templ) {
    case 0:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 |
             p(2, -1) << 5 | p(1, -1) << 6 | p(0, -1) << 7 | p(-1, -1) << 8 | p(-2, -1) << 9 |
             p(at[2], at[3]) << 10 | p(at[4], at[5]) << 11 | p(1, -2) << 12 | p(0, -2) << 13 |
             p(-1, -2) << 14 | p(at[6], at[7]) << 15;
    case 1:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(at[0], at[1]) << 3 | p(2, -1) << 4 |
             p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(2, -2) << 9 |
             p(1, -2) << 10 | p(0, -2) << 11 | p(-1, -2) << 12;
    case 2:
      return p(-1, 0) | p(-2, 0) << 1 | p(at[0], at[1]) << 2 | p(1, -1) << 3 | p(0, -1) << 4 |
             p(-1, -1) << 5 | p(-2, -1) << 6 | p(1, -2) << 7 | p(0, -2) << 8 | p(-1, -2) << 9;
    default:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 |
             p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(-3, -1) << 9;
  }
}

// The context that codes "this row is like the one above" under typical prediction.
constexpr uint32_t kTypicalContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

}  // namespace

std::unique_ptr<JBIG2Bitmap> DecodeGenericArith(JBIG2ArithDecoder* d,
                                                SJbig2Context* cx,
                                                const SJbig2GenericParams& p) {
  auto out = std::make_unique<JBIG2Bitmap>(0, p.width, p.height);
  JBIG2Bitmap& b = *out;
  int ltp = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    if (p.tpgdon) {
      ltp ^= d->Decode(&cx[kTypicalContext[p.templ & 3]]);
      if (ltp) {
        if (y > 0)
          std::memcpy(b.row(y), b.row(y - 1), size_t(b.row_bytes()));
        continue;
      }
    }
    for (int32_t x = 0; x < p.width; ++x) {
      if (p.skip != nullptr && p.skip->GetPixel(x, y))
        continue;
      if (d->Decode(&cx[GenericContext(b, p.templ, p.at, x, y)]))
        b.SetPixel(x, y);
    }
  }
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
  auto out = std::make_unique<JBIG2Bitmap>(0, p.width, p.height);
  JBIG2Bitmap& b = *out;
  const JBIG2Bitmap& r = *p.reference;
  const uint32_t typical = p.templ == 0 ? 0x0010 : 0x0008;
  int ltp = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    if (p.tpgron)
      ltp ^= d->Decode(&cx[typical]);
    for (int32_t x = 0; x < p.width; ++x) {
      const int64_t rx = int64_t(x) - p.dx, ry = int64_t(y) - p.dy;
      if (ltp) {
        const int v = Uniform(r, rx, ry);
        if (v >= 0) {
          if (v)
            b.SetPixel(x, y);
          continue;
        }
      }
      if (d->Decode(&cx[RefineContext(b, r, p.templ, p.at, x, y, rx, ry)]))
        b.SetPixel(x, y);
    }
  }
  return out;
}

}  // namespace pdf
