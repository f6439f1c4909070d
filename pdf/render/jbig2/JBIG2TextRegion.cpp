#include "pdf/render/jbig2/JBIG2TextRegion.h"

#include "pdf/render/jbig2/JBIG2GenericRegion.h"

namespace pdf {

bool Jbig2SizeFits(int64_t width, int64_t height, uint64_t limit) {
  if (width < 0 || height < 0 || width > INT32_MAX - 8 || height > INT32_MAX)
    return false;
  return uint64_t((width + 7) / 8) * uint64_t(height) <= limit;
}

std::unique_ptr<JBIG2Bitmap> DecodeTextRegionArith(SJbig2ArithState* s, const SJbig2TextParams& p) {
  if (!Jbig2SizeFits(p.width, p.height, p.limit))
    return nullptr;
  auto region = std::make_unique<JBIG2Bitmap>(0, p.width, p.height);
  if (p.def_pixel)
    region->Fill(1);
  JBIG2ArithDecoder* d = &s->dec;
  const std::vector<const JBIG2Bitmap*>& symbols = *p.symbols;
  const int64_t strips = int64_t(1) << p.log_strips;
  int32_t v;
  if (!s->iadt.Decode(d, &v))
    return nullptr;
  int64_t strip_t = -int64_t(v) * strips;
  int64_t first_s = 0;
  uint32_t done = 0;
  while (done < p.instances) {
    if (!s->iadt.Decode(d, &v))
      return nullptr;
    strip_t += int64_t(v) * strips;
    bool first = true;
    int64_t cur_s = 0;
    while (done < p.instances) {
      if (first) {
        if (!s->iafs.Decode(d, &v))
          return nullptr;
        first_s += v;
        cur_s = first_s;
        first = false;
      } else {
        if (!s->iads.Decode(d, &v))
          break;  // the end of the strip
        cur_s += int64_t(v) + p.ds_offset;
      }
      int64_t cur_t = 0;
      if (strips != 1) {
        if (!s->iait.Decode(d, &v))
          return nullptr;
        cur_t = v;
      }
      const int64_t t = strip_t + cur_t;
      const uint32_t id = s->iaid.Decode(d);
      if (id >= symbols.size())
        return nullptr;
      const JBIG2Bitmap* symbol = symbols[id];
      std::unique_ptr<JBIG2Bitmap> refined;
      int32_t ri = 0;
      if (p.refine && !s->iari.Decode(d, &ri))
        return nullptr;
      if (ri) {
        int32_t rdw, rdh, rdx, rdy;
        if (!s->iardw.Decode(d, &rdw) || !s->iardh.Decode(d, &rdh) || !s->iardx.Decode(d, &rdx) ||
            !s->iardy.Decode(d, &rdy))
          return nullptr;
        const int64_t w = int64_t(symbol->width()) + rdw, h = int64_t(symbol->height()) + rdh;
        if (!Jbig2SizeFits(w, h, p.limit))
          return nullptr;
        SJbig2RefineParams rp;
        rp.width = int32_t(w);
        rp.height = int32_t(h);
        rp.templ = p.rtemplate;
        rp.reference = symbol;
        // Floor division: the offsets may be negative.
        rp.dx = int32_t((rdw >= 0 ? rdw / 2 : -((-int64_t(rdw) + 1) / 2)) + int64_t(rdx));
        rp.dy = int32_t((rdh >= 0 ? rdh / 2 : -((-int64_t(rdh) + 1) / 2)) + int64_t(rdy));
        for (int i = 0; i < 4; ++i)
          rp.at[i] = p.rat[i];
        refined = DecodeRefinement(d, s->gr.data(), rp);
        symbol = refined.get();
      }
      const int64_t wi = symbol->width(), hi = symbol->height();
      const bool right = p.ref_corner == kCornerTopRight || p.ref_corner == kCornerBottomRight;
      const bool bottom = p.ref_corner == kCornerBottomLeft || p.ref_corner == kCornerBottomRight;
      if (!p.transposed && right)
        cur_s += wi - 1;
      else if (p.transposed && bottom)
        cur_s += hi - 1;
      int64_t x, y;
      if (!p.transposed) {
        x = right ? cur_s - wi + 1 : cur_s;
        y = bottom ? t - hi + 1 : t;
      } else {
        x = right ? t - wi + 1 : t;
        y = bottom ? cur_s - hi + 1 : cur_s;
      }
      if (x > INT32_MIN && x < INT32_MAX && y > INT32_MIN && y < INT32_MAX)
        region->Combine(*symbol, int32_t(x), int32_t(y), p.comb_op);
      if (!p.transposed && !right)
        cur_s += wi - 1;
      else if (p.transposed && !bottom)
        cur_s += hi - 1;
      // Coordinates from hostile data stay far from overflow.
      if (cur_s > INT32_MAX || cur_s < INT32_MIN || strip_t > INT32_MAX || strip_t < INT32_MIN)
        return nullptr;
      ++done;
      if (d->overrun() > 8)
        return nullptr;
    }
  }
  return region;
}

}  // namespace pdf
