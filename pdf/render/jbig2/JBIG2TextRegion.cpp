#include "pdf/render/jbig2/JBIG2TextRegion.h"

#include "pdf/render/jbig2/JBIG2GenericRegion.h"

namespace pdf {

uint64_t Jbig2BitmapCost(int64_t width, int64_t height) {
  // A row costs at least a byte: its decoding loop runs even when it holds no pixel.
  const uint64_t row = width > 0 ? uint64_t((width + 7) / 8) : 1;
  return row * uint64_t(height);
}

bool Jbig2SizeFits(int64_t width, int64_t height, uint64_t limit) {
  if (width < 0 || height < 0 || width > INT32_MAX - 8 || height > INT32_MAX)
    return false;
  return Jbig2BitmapCost(width, height) <= limit;
}

std::unique_ptr<JBIG2Bitmap> DecodeTextRegion(JBIG2TextCoder* c, const SJbig2TextParams& p) {
  if (!Jbig2SizeFits(p.width, p.height, p.limit))
    return nullptr;
  auto region = std::make_unique<JBIG2Bitmap>(0, p.width, p.height);
  if (p.def_pixel)
    region->Fill(1);
  const std::vector<const JBIG2Bitmap*>& symbols = *p.symbols;
  const int64_t strips = int64_t(1) << p.log_strips;
  int32_t v;
  if (c->Value(JBIG2TextCoder::kDT, &v) != kJbig2HuffValue)
    return nullptr;
  int64_t strip_t = -int64_t(v) * strips;
  int64_t first_s = 0;
  uint32_t done = 0;
  while (done < p.instances) {
    if (c->Value(JBIG2TextCoder::kDT, &v) != kJbig2HuffValue)
      return nullptr;
    strip_t += int64_t(v) * strips;
    bool first = true;
    int64_t cur_s = 0;
    while (done < p.instances) {
      if (first) {
        if (c->Value(JBIG2TextCoder::kFS, &v) != kJbig2HuffValue)
          return nullptr;
        first_s += v;
        cur_s = first_s;
        first = false;
      } else {
        const int got = c->Value(JBIG2TextCoder::kDS, &v);
        if (got == kJbig2HuffFail)
          return nullptr;
        if (got == kJbig2HuffOob)
          break;  // the end of the strip
        cur_s += int64_t(v) + p.ds_offset;
      }
      int64_t cur_t = 0;
      if (strips != 1) {
        if (c->Value(JBIG2TextCoder::kIT, &v) != kJbig2HuffValue)
          return nullptr;
        cur_t = v;
      }
      const int64_t t = strip_t + cur_t;
      uint32_t id;
      if (!c->Id(&id) || id >= symbols.size())
        return nullptr;
      const JBIG2Bitmap* symbol = symbols[id];
      std::unique_ptr<JBIG2Bitmap> refined;
      int32_t ri = 0;
      if (p.refine && c->Value(JBIG2TextCoder::kRI, &ri) != kJbig2HuffValue)
        return nullptr;
      if (ri) {
        int32_t rdw, rdh, rdx, rdy;
        if (c->Value(JBIG2TextCoder::kRDW, &rdw) != kJbig2HuffValue ||
            c->Value(JBIG2TextCoder::kRDH, &rdh) != kJbig2HuffValue ||
            c->Value(JBIG2TextCoder::kRDX, &rdx) != kJbig2HuffValue ||
            c->Value(JBIG2TextCoder::kRDY, &rdy) != kJbig2HuffValue)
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
        refined = c->Refine(rp);
        if (refined == nullptr)
          return nullptr;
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
      if (c->Exhausted())
        return nullptr;
    }
  }
  // The last strip ends with its out-of-band S like every other; reading it puts the data
  // where a dictionary's next field starts. Its value changes nothing here.
  if (p.instances != 0)
    c->Value(JBIG2TextCoder::kDS, &v);
  return region;
}

std::unique_ptr<JBIG2Bitmap> DecodeTextRegionArith(SJbig2ArithState* s, const SJbig2TextParams& p) {
  JBIG2ArithTextCoder coder(s);
  return DecodeTextRegion(&coder, p);
}

int JBIG2ArithTextCoder::Value(EValue what, int32_t* v) {
  JBIG2IntDecoder* const kinds[] = {&s_->iadt,  &s_->iafs,  &s_->iads,  &s_->iait, &s_->iari,
                                    &s_->iardw, &s_->iardh, &s_->iardx, &s_->iardy};
  return kinds[what]->Decode(&s_->dec, v) ? kJbig2HuffValue : kJbig2HuffOob;
}

bool JBIG2ArithTextCoder::Id(uint32_t* id) {
  *id = s_->iaid.Decode(&s_->dec);
  return true;
}

std::unique_ptr<JBIG2Bitmap> JBIG2ArithTextCoder::Refine(const SJbig2RefineParams& p) {
  return DecodeRefinement(&s_->dec, s_->gr.data(), p);
}

int JBIG2HuffTextCoder::Value(EValue what, int32_t* v) {
  uint32_t bits;
  switch (what) {
    case kIT:  // the instance's T within its strip, in plain bits
      if (!r_->ReadBits(log_strips_, &bits))
        return kJbig2HuffFail;
      *v = int32_t(bits);
      return kJbig2HuffValue;
    case kRI:
      if (!r_->ReadBit(&bits))
        return kJbig2HuffFail;
      *v = int32_t(bits);
      return kJbig2HuffValue;
    default:
      break;
  }
  const JBIG2HuffmanTable* const tables[] = {t_.dt,  t_.fs,  t_.ds,  nullptr, nullptr,
                                             t_.rdw, t_.rdh, t_.rdx, t_.rdy};
  const JBIG2HuffmanTable* t = tables[what];
  if (t == nullptr)
    return kJbig2HuffFail;
  const int got = t->Decode(r_, v);
  // Only the subsequent S may be out of band: it ends the strip.
  if (got == kJbig2HuffOob && what != kDS)
    return kJbig2HuffFail;
  return got;
}

bool JBIG2HuffTextCoder::Id(uint32_t* id) {
  if (t_.ids == nullptr)
    return r_->ReadBits(t_.id_bits, id);
  int32_t v;
  if (t_.ids->Decode(r_, &v) != kJbig2HuffValue || v < 0)
    return false;
  *id = uint32_t(v);
  return true;
}

std::unique_ptr<JBIG2Bitmap> JBIG2HuffTextCoder::Refine(const SJbig2RefineParams& p) {
  // The refinement's size in bytes, then its arithmetic-coded data from the next byte.
  int32_t size;
  if (t_.rsize == nullptr || t_.rsize->Decode(r_, &size) != kJbig2HuffValue || size < 0)
    return nullptr;
  r_->Align();
  if (uint64_t(size) > r_->left())
    return nullptr;
  JBIG2ArithDecoder d;
  d.Start(r_->here(), size_t(size));
  auto out = DecodeRefinement(&d, gr_->data(), p);
  r_->Skip(size_t(size));
  return out;
}

bool ReadJbig2SymbolIdTable(JBIG2BitReader* r, uint64_t count, JBIG2HuffmanTable* table) {
  // The run codes: 35 prefix lengths of four bits.
  std::vector<SJbig2HuffLine> run_lines(35);
  for (int i = 0; i < 35; ++i) {
    uint32_t len;
    if (!r->ReadBits(4, &len))
      return false;
    run_lines[size_t(i)].preflen = uint8_t(len);
    run_lines[size_t(i)].rangelow = i;
  }
  JBIG2HuffmanTable runs;
  if (!runs.Build(std::move(run_lines)))
    return false;
  // The symbols' code lengths: 0 to 31 as they are, 32 repeats the last length 3 to 6 times,
  // 33 gives 3 to 10 zeros, 34 gives 11 to 138 zeros.
  std::vector<SJbig2HuffLine> lines;
  lines.reserve(size_t(count));
  while (lines.size() < count) {
    int32_t rc;
    if (runs.Decode(r, &rc) != kJbig2HuffValue)
      return false;
    uint32_t extra = 0;
    uint32_t repeat = 1, len = 0;
    if (rc < 32) {
      len = uint32_t(rc);
    } else if (rc == 32) {
      if (lines.empty() || !r->ReadBits(2, &extra))
        return false;
      repeat = 3 + extra;
      len = lines.back().preflen;
    } else if (rc == 33) {
      if (!r->ReadBits(3, &extra))
        return false;
      repeat = 3 + extra;
    } else {
      if (!r->ReadBits(7, &extra))
        return false;
      repeat = 11 + extra;
    }
    if (repeat > count - lines.size())
      return false;
    for (uint32_t i = 0; i < repeat; ++i) {
      SJbig2HuffLine l;
      l.rangelow = int32_t(lines.size());
      l.preflen = uint8_t(len);
      lines.push_back(l);
    }
  }
  r->Align();
  return table->Build(std::move(lines));
}

}  // namespace pdf
