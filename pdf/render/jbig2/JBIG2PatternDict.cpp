#include "pdf/render/jbig2/JBIG2PatternDict.h"

#include <unordered_map>

#include "pdf/render/jbig2/JBIG2ArithDecoder.h"
#include "pdf/render/jbig2/JBIG2GenericRegion.h"
#include "pdf/render/jbig2/JBIG2TextRegion.h"

namespace pdf {

std::unique_ptr<JBIG2PatternDict> DecodePatternDict(uint32_t number,
                                                    const uint8_t* data,
                                                    size_t length,
                                                    uint64_t limit) {
  JBIG2Reader r(data, length);
  uint32_t flags, pw, ph, gray_max;
  if (!r.ReadU8(&flags) || !r.ReadU8(&pw) || !r.ReadU8(&ph) || !r.ReadU32(&gray_max))
    return nullptr;
  const bool mmr = flags & 1;
  const int templ = int((flags >> 1) & 3);
  const uint64_t count = uint64_t(gray_max) + 1;
  if (pw == 0 || ph == 0 || !Jbig2SizeFits(int64_t(count) * pw, ph, limit) ||
      count * ((pw + 7) / 8 * ph + 1) > limit)
    return nullptr;
  SJbig2GenericParams p;
  p.width = int32_t(count * pw);
  p.height = int32_t(ph);
  p.templ = templ;
  // The fixed adaptive pixels of the collective bitmap: the first one a pattern to the left.
  const int32_t at[8] = {-int32_t(pw), 0, -3, -1, 2, -2, -2, -2};
  for (int i = 0; i < 8; ++i)
    p.at[i] = at[i];
  std::unique_ptr<JBIG2Bitmap> all;
  if (mmr) {
    size_t consumed;
    all = DecodeGenericMMR(r.here(), r.left(), p.width, p.height, false, &consumed);
  } else {
    std::vector<SJbig2Context> cx(GenericContextCount(templ));
    JBIG2ArithDecoder d;
    d.Start(r.here(), r.left());
    all = DecodeGenericArith(&d, cx.data(), p);
  }
  if (all == nullptr)
    return nullptr;
  auto dict = std::make_unique<JBIG2PatternDict>(number);
  dict->all = std::move(all);
  dict->width = int32_t(pw);
  dict->height = int32_t(ph);
  dict->count = count;
  return dict;
}

std::unique_ptr<JBIG2Bitmap> DecodeHalftoneRegion(const uint8_t* data,
                                                  size_t length,
                                                  int32_t width,
                                                  int32_t height,
                                                  const JBIG2PatternDict& dict,
                                                  uint64_t limit) {
  JBIG2Reader r(data, length);
  uint32_t flags, gw, gh, rx, ry;
  int32_t gx, gy;
  if (!r.ReadU8(&flags) || !r.ReadU32(&gw) || !r.ReadU32(&gh) || !r.ReadS32(&gx) ||
      !r.ReadS32(&gy) || !r.ReadU16(&rx) || !r.ReadU16(&ry))
    return nullptr;
  const bool mmr = flags & 1;
  const int templ = int((flags >> 1) & 3);
  const bool enable_skip = (flags >> 3) & 1;
  const int op = int((flags >> 4) & 7);
  const int def_pixel = int((flags >> 7) & 1);
  const uint64_t npats = dict.count;
  if (npats == 0 || !Jbig2SizeFits(gw, gh, limit) || uint64_t(gw) * gh * 4 > limit)
    return nullptr;
  auto region = std::make_unique<JBIG2Bitmap>(0, width, height);
  if (def_pixel)
    region->Fill(1);
  const int32_t pw = dict.width, ph = dict.height;
  // Grid cell positions in 1/256 pixel, far from overflow in 64 bits.
  auto cell_x = [&](int64_t m, int64_t n) { return (int64_t(gx) + m * ry + n * rx) >> 8; };
  auto cell_y = [&](int64_t m, int64_t n) { return (int64_t(gy) + m * rx - n * int64_t(ry)) >> 8; };
  std::unique_ptr<JBIG2Bitmap> skip;
  if (enable_skip) {
    skip = std::make_unique<JBIG2Bitmap>(0, int32_t(gw), int32_t(gh));
    for (uint32_t m = 0; m < gh; ++m)
      for (uint32_t n = 0; n < gw; ++n) {
        const int64_t x = cell_x(m, n), y = cell_y(m, n);
        if (x + pw <= 0 || x >= width || y + ph <= 0 || y >= height)
          skip->SetPixel(int32_t(n), int32_t(m));
      }
  }
  int bpp = 0;
  while ((uint64_t(1) << bpp) < npats)
    ++bpp;
  std::vector<uint32_t> gray(size_t(gw) * gh, 0);
  SJbig2GenericParams p;
  p.width = int32_t(gw);
  p.height = int32_t(gh);
  p.templ = templ;
  p.skip = skip.get();
  const int32_t at[8] = {templ <= 1 ? 3 : 2, -1, -3, -1, 2, -2, -2, -2};
  for (int i = 0; i < 8; ++i)
    p.at[i] = at[i];
  std::vector<SJbig2Context> cx(GenericContextCount(templ));
  JBIG2ArithDecoder d;
  if (!mmr)
    d.Start(r.here(), r.left());
  size_t pos = r.pos();
  std::unique_ptr<JBIG2Bitmap> above;
  // Planes from the most significant; each one is Gray-coded against the one above it.
  for (int j = bpp - 1; j >= 0; --j) {
    std::unique_ptr<JBIG2Bitmap> plane;
    if (mmr) {
      size_t consumed = 0;
      plane = DecodeGenericMMR(data + pos, length - pos, p.width, p.height, true, &consumed);
      pos += consumed;
    } else {
      plane = DecodeGenericArith(&d, cx.data(), p);
    }
    if (plane == nullptr)
      return nullptr;
    if (above != nullptr)
      for (size_t i = 0; i < plane->size(); ++i)
        plane->data()[i] ^= above->data()[i];
    for (uint32_t m = 0; m < gh; ++m)
      for (uint32_t n = 0; n < gw; ++n)
        gray[size_t(m) * gw + n] |= uint32_t(plane->GetPixel(int32_t(n), int32_t(m))) << j;
    above = std::move(plane);
  }
  // The patterns the cells use, each copied once.
  std::unordered_map<uint64_t, std::unique_ptr<JBIG2Bitmap>> patterns;
  for (uint32_t m = 0; m < gh; ++m)
    for (uint32_t n = 0; n < gw; ++n) {
      if (skip != nullptr && skip->GetPixel(int32_t(n), int32_t(m)))
        continue;
      uint64_t g = gray[size_t(m) * gw + n];
      if (g >= npats)
        g = npats - 1;
      const int64_t x = cell_x(m, n), y = cell_y(m, n);
      if (x <= -pw || x >= width || y <= -ph || y >= height)
        continue;
      auto& pattern = patterns[g];
      if (pattern == nullptr)
        pattern = dict.Pattern(g);
      region->Combine(*pattern, int32_t(x), int32_t(y), op);
    }
  return region;
}

}  // namespace pdf
