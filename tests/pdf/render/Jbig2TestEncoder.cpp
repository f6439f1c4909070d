/*
 * Builds JBIG2 segment data from small bitmaps in its arithmetic-coded forms, and the segment,
 * page and region headers around it. Each data builder writes its fixed fields big-endian, runs
 * one MQEncoder over its integers and bitmaps, and appends what Finish returns. The adaptive state
 * sits in context tables outside the coder, so a table passed to several calls keeps learning
 * across them, as the decoder's does. The order of Encode calls is therefore part of the format: a
 * decoder must ask for the same decisions in the same contexts. Pixel writes and symbol lookups
 * are unchecked, so callers must pass consistent sizes and ids.
 */
#include "tests/pdf/render/Jbig2TestEncoder.h"

#include <cstdio>
#include <map>

#include "pdf/render/jbig2/JBIG2QeTable.h"

namespace jbig2test {

// Rows are padded to whole bytes with 0 bits, and the leftmost pixel is the top bit. With w = 10
// the stride is 2, and pixel x = 9 lands in byte 1 as 0x80 >> 1 = 0x40.
Bytes Image::Packed() const {
  const size_t stride = (size_t(w) + 7) / 8;
  Bytes out(stride * size_t(h), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (at(x, y))
        out[size_t(y) * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x & 7));
  return out;
}

// Equal arguments give an equal picture, so a failing test can be repeated. The loops stop early
// enough that each 4 by 6 blob stays inside, since set does not check bounds; the lines at the end
// need at least one row and one column.
Image MakePicture(int32_t w, int32_t h, uint32_t seed) {
  Image img(w, h);
  // The xorshift step below maps 0 to 0, so the + 1 keeps seed 0 from yielding nothing but zeros.
  uint32_t r = seed * 2654435761u + 1;
  auto next = [&]() {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
  };
  // Blobs of a few pixels on lines, like text, and a frame.
  for (int32_t y = 2; y + 6 < h; y += 9)
    for (int32_t x = 2; x + 5 < w; x += 6 + int32_t(next() % 3)) {
      const uint32_t shape = next();
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 4; ++i)
          if ((shape >> ((j * 4 + i) % 31)) & 1)
            img.set(x + i, y + j, 1);
    }
  for (int32_t x = 0; x < w; ++x)
    img.set(x, h - 1, 1);
  for (int32_t y = 0; y < h; ++y)
    img.set(0, y, 1);
  return img;
}

// The extra first byte gives the first ByteOut a previous byte to look at; Finish drops it. ct_
// counts the shifts left until the next byte is due.
MQEncoder::MQEncoder() : buf_(1, 0), a_(0x8000), c_(0), ct_(12) {}

// Moves the top bits of c_ into the buffer. Bit 27 of c_ is a carry that belongs to the byte
// already written. After a 0xFF only 7 new bits are taken, which leaves the next byte's top bit
// free for a carry, so a carry never has to run back through a 0xFF. The reference b must not be
// used after push_back, which may move the buffer.
void MQEncoder::ByteOut() {
  uint8_t& b = buf_.back();
  if (b == 0xFF) {
    buf_.push_back(uint8_t(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
  } else if (c_ < 0x8000000) {
    buf_.push_back(uint8_t(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
  } else {
    // Adds the carry to the previous byte. With b = 0x12 and c_ = 0x8080000, b becomes 0x13 and
    // the new byte is 0x101 cut to 0x01, so the carry bit falls away in the cast.
    ++b;
    if (b == 0xFF) {
      // The carry has just been added to b, so it is cleared here; the shift by 20 would otherwise
      // put it into the new byte a second time.
      c_ &= 0x7FFFFFF;
      buf_.push_back(uint8_t(c_ >> 20));
      c_ &= 0xFFFFF;
      ct_ = 7;
    } else {
      buf_.push_back(uint8_t(c_ >> 19));
      c_ &= 0x7FFFF;
      ct_ = 8;
    }
  }
}

// Doubles the interval until bit 15 of a_ is set again, at least once. a_ and c_ must shift
// together, and ByteOut has to run at the exact shift where ct_ reaches 0.
void MQEncoder::Renorm() {
  do {
    a_ <<= 1;
    c_ <<= 1;
    if (--ct_ == 0)
      ByteOut();
  } while ((a_ & 0x8000) == 0);
}

// Codes decision d in context cx and moves that context to its next state. The interval a_ splits
// into a lower part of size qe and an upper part of size a_ - qe; choosing the upper part adds qe
// to c_. The likely symbol normally takes the upper part.
void MQEncoder::Encode(std::vector<uint8_t>* table, size_t cx, int d) {
  uint8_t& state = (*table)[cx];
  int index = state >> 1, mps = state & 1;
  const pdf::SQe& q = pdf::kJbig2Qe[index];
  if (d == mps) {
    a_ -= q.qe;
    if ((a_ & 0x8000) == 0) {
      // When the upper part has become the smaller one, the two symbols swap parts, so the likely
      // symbol keeps the larger. With a_ = 0x8000 and qe = 0x5601 the rest is 0x29FF, so the
      // likely symbol gets the lower part of 0x5601.
      if (a_ < q.qe)
        a_ = q.qe;
      else
        c_ += q.qe;
      index = q.nmps;
      Renorm();
    } else {
      // The interval is still at least 0x8000, so there is no renormalization and the state stays
      // as it was.
      c_ += q.qe;
    }
  } else {
    a_ -= q.qe;
    // The mirror image of the exchange above: the unlikely symbol takes whichever part is smaller,
    // and it renormalizes in either case.
    if (a_ < q.qe)
      c_ += q.qe;
    else
      a_ = q.qe;
    if (q.swtch)
      mps = 1 - mps;
    index = q.nlps;
    Renorm();
  }
  state = uint8_t(index << 1 | mps);
}

// Ends the stream; the coder is not meant to be used afterwards. It picks a value inside the final
// interval with as many low 1 bits as possible, pushes it out in two bytes and closes with the
// marker 0xFF 0xAC.
Bytes MQEncoder::Finish() {
  const uint32_t temp = c_ + a_;
  c_ |= 0xFFFF;
  // Setting the low 16 bits may reach or pass the end of the interval; stepping back by 0x8000
  // brings the value inside again.
  if (c_ >= temp)
    c_ -= 0x8000;
  c_ <<= ct_;
  ByteOut();
  c_ <<= ct_;
  ByteOut();
  Bytes out(buf_.begin() + 1, buf_.end());
  // The marker brings its own 0xFF, so a final 0xFF of the data would only be doubled.
  if (!out.empty() && out.back() == 0xFF)
    out.pop_back();
  out.push_back(0xFF);
  out.push_back(0xAC);
  return out;
}

namespace {

// Codes the low n bits of v, highest first, each in a context made of the bits coded before it.
// prev starts at 1 as a leading marker. Once it reaches 256 it keeps the last 8 bits under a fixed
// bit 8, so it stays below 512, the size of the table in IntEncoder.
void EncodeBits(MQEncoder* e, std::vector<uint8_t>* cx, uint32_t* prev, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const int b = int((v >> i) & 1);
    e->Encode(cx, *prev, b);
    *prev = *prev < 256 ? (*prev << 1) | uint32_t(b) : (((*prev << 1) | uint32_t(b)) & 511) | 256;
  }
}

}  // namespace

// Codes a sign bit, a prefix that names a magnitude range, then the offset in that range. For v =
// -25 the sign is 1, m = 25 falls in 20..83, the prefix is 110 and the offset 5 goes out in 6
// bits.
void IntEncoder::Encode(MQEncoder* e, int32_t v) {
  uint32_t prev = 1;
  const uint32_t s = v < 0 ? 1 : 0;
  // Negating in 64 bits keeps the smallest int32_t from overflowing.
  const uint32_t m = v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v);
  EncodeBits(e, &cx, &prev, s, 1);
  if (m < 4) {
    EncodeBits(e, &cx, &prev, 0, 1), EncodeBits(e, &cx, &prev, m, 2);
  } else if (m < 20) {
    EncodeBits(e, &cx, &prev, 2, 2), EncodeBits(e, &cx, &prev, m - 4, 4);
  } else if (m < 84) {
    EncodeBits(e, &cx, &prev, 6, 3), EncodeBits(e, &cx, &prev, m - 20, 6);
  } else if (m < 340) {
    EncodeBits(e, &cx, &prev, 14, 4), EncodeBits(e, &cx, &prev, m - 84, 8);
  } else if (m < 4436) {
    EncodeBits(e, &cx, &prev, 30, 5), EncodeBits(e, &cx, &prev, m - 340, 12);
  } else {
    EncodeBits(e, &cx, &prev, 31, 5), EncodeBits(e, &cx, &prev, m - 4436, 32);
  }
}

// Out-of-band is coded as minus zero: sign 1, then magnitude 0. Encode gives 0 the sign 0, so no
// number collides with it.
void IntEncoder::EncodeOOB(MQEncoder* e) {
  uint32_t prev = 1;
  EncodeBits(e, &cx, &prev, 1, 1);
  EncodeBits(e, &cx, &prev, 0, 1);
  EncodeBits(e, &cx, &prev, 0, 2);
}

namespace {

// Packs the neighbours already coded into one number, with the left neighbour in bit 0. Template 0
// gives 16 bits, template 1 gives 13, the others 10. The at array holds dx, dy pairs for the
// adaptive pixels; only template 0 reads all four pairs. Neighbours outside the image count as 0.
// The bit order has to agree with kTypical, which is used in the same table.
uint32_t GenericContext(const Image& b, int templ, const int32_t* at, int32_t x, int32_t y) {
  auto p = [&](int dx, int dy) { return uint32_t(b.at(x + dx, y + dy)); };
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

// The context, by template, for the row flag of typical prediction. It indexes the pixel contexts'
// table, so the flag and pixels with that neighbourhood adapt the same entry.
const uint32_t kTypical[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

}  // namespace

// Codes the rows from top to bottom. A pixel set in o.skip is not coded but still counts in its
// neighbours' contexts, so the image should hold there what the decoder assumes, as
// HalftoneRegionData ensures by using 0.
void EncodeGeneric(MQEncoder* e,
                   std::vector<uint8_t>* cx,
                   const Image& img,
                   const GenericOptions& o) {
  int ltp = 0;
  for (int32_t y = 0; y < img.h; ++y) {
    if (o.tpgdon) {
      bool same = true;
      for (int32_t x = 0; x < img.w && same; ++x)
        same = img.at(x, y) == img.at(x, y - 1);
      // The coded bit says whether the flag changed since the last row. Row flags 0, 1, 1, 0 go
      // out as 0, 1, 0, 1. Row 0 is compared with a blank row, since at returns 0 above the image.
      e->Encode(cx, kTypical[o.templ], int(same) ^ ltp);
      ltp = same;
      if (same)
        continue;
    }
    for (int32_t x = 0; x < img.w; ++x)
      if (o.skip == nullptr || !o.skip->at(x, y))
        e->Encode(cx, GenericContext(img, o.templ, o.at, x, y), img.at(x, y));
  }
}

// Codes img with help from ref, where pixel (x, y) of img lies over (x - dx, y - dy) of ref.
// Contexts mix pixels of img already coded with reference pixels on all sides, 13 bits for
// template 0 and 10 for the other.
void EncodeRefinement(MQEncoder* e,
                      std::vector<uint8_t>* cx,
                      const Image& img,
                      const Image& ref,
                      const RefineOptions& o) {
  int ltp = 0;
  for (int32_t y = 0; y < img.h; ++y) {
    bool typical = false;
    if (o.tpgron) {
      // A row is typical when every pixel with a uniform reference neighbourhood matches it.
      typical = true;
      for (int32_t x = 0; x < img.w && typical; ++x) {
        const int32_t rx = x - o.dx, ry = y - o.dy;
        const int v = ref.at(rx, ry);
        bool uniform = true;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            uniform = uniform && ref.at(rx + i, ry + j) == v;
        // One pixel that departs from a uniform neighbourhood makes the whole row untypical,
        // because the decoder would fill it in from ref without reading a bit.
        if (uniform && img.at(x, y) != v)
          typical = false;
      }
      e->Encode(cx, o.templ == 0 ? 0x0010 : 0x0008, int(typical) ^ ltp);
      ltp = typical;
    }
    for (int32_t x = 0; x < img.w; ++x) {
      const int32_t rx = x - o.dx, ry = y - o.dy;
      if (typical) {
        // This must be the same test as in the flag loop: the pixels left out here are exactly
        // those the flag promised to match.
        const int v = ref.at(rx, ry);
        bool uniform = true;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            uniform = uniform && ref.at(rx + i, ry + j) == v;
        if (uniform)
          continue;
      }
      auto c = [&](int dx, int dy) { return uint32_t(img.at(x + dx, y + dy)); };
      auto f = [&](int dx, int dy) { return uint32_t(ref.at(rx + dx, ry + dy)); };
      uint32_t ctx;
      if (o.templ == 0)
        ctx = f(1, 1) | f(0, 1) << 1 | f(-1, 1) << 2 | f(1, 0) << 3 | f(0, 0) << 4 | f(-1, 0) << 5 |
              f(1, -1) << 6 | f(0, -1) << 7 | f(o.at[2], o.at[3]) << 8 | c(-1, 0) << 9 |
              c(1, -1) << 10 | c(0, -1) << 11 | c(o.at[0], o.at[1]) << 12;
      else
        ctx = f(1, 1) | f(0, 1) << 1 | f(0, 0) << 2 | f(1, 0) << 3 | f(-1, 0) << 4 | f(0, -1) << 5 |
              c(-1, 0) << 6 | c(1, -1) << 7 | c(0, -1) << 8 | c(-1, -1) << 9;
      e->Encode(cx, ctx, img.at(x, y));
    }
  }
}

void PutU32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b->push_back(uint8_t(v >> s));
}

void PutU16(Bytes* b, uint32_t v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}

// Writes a segment header followed by its data. The reference count uses the short form in the top
// bits of one byte, so refs may hold at most four numbers; the low bits, the retain flags, stay 0.
Bytes Segment(uint32_t number,
              int type,
              const std::vector<uint32_t>& refs,
              uint32_t page,
              const Bytes& data) {
  Bytes b;
  PutU32(&b, number);
  // Bit 0x40 announces a four-byte page number and must agree with the test on page further down.
  b.push_back(uint8_t(type | (page > 255 ? 0x40 : 0)));
  b.push_back(uint8_t(refs.size() << 5));
  for (uint32_t r : refs) {
    // The width of a reference follows from this segment's own number, since references point to
    // lower numbers: segment 256 can only refer to 0..255, which fit in one byte.
    if (number <= 256)
      b.push_back(uint8_t(r));
    else if (number <= 65536)
      PutU16(&b, r);
    else
      PutU32(&b, r);
  }
  if (page > 255)
    PutU32(&b, page);
  else
    b.push_back(uint8_t(page));
  PutU32(&b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The two zero words are the horizontal and vertical resolution, where 0 means unknown.
Bytes PageInfo(uint32_t w, uint32_t h, int default_pixel, int default_op, uint16_t striping) {
  Bytes b;
  PutU32(&b, w);
  PutU32(&b, h);
  PutU32(&b, 0);
  PutU32(&b, 0);
  b.push_back(uint8_t(default_pixel << 2 | default_op << 3));
  PutU16(&b, striping);
  return b;
}

// Takes 17 bytes; each region builder here starts with it, and its own flags follow.
Bytes RegionInfo(uint32_t w, uint32_t h, uint32_t x, uint32_t y, int op) {
  Bytes b;
  PutU32(&b, w);
  PutU32(&b, h);
  PutU32(&b, x);
  PutU32(&b, y);
  b.push_back(uint8_t(op));
  return b;
}

// The adaptive offsets are cut to signed bytes, so -3 becomes 0xFD, and must lie in -128..127 to
// match what EncodeGeneric uses. The context table has 65536 entries for the 16 bits of template
// 0.
Bytes GenericRegionData(const Image& img, uint32_t x, uint32_t y, int op, const GenericOptions& o) {
  Bytes b = RegionInfo(uint32_t(img.w), uint32_t(img.h), x, y, op);
  b.push_back(uint8_t(o.templ << 1 | (o.tpgdon ? 8 : 0)));
  for (int i = 0; i < (o.templ == 0 ? 8 : 2); ++i)
    b.push_back(uint8_t(o.at[i]));
  MQEncoder e;
  std::vector<uint8_t> cx(size_t(1) << 16);
  EncodeGeneric(&e, &cx, img, o);
  const Bytes coded = e.Finish();
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// o.dx and o.dy shift the reference while coding but are not written, so the decoder has to arrive
// at the same shift by itself.
Bytes RefinementRegionData(const Image& img,
                           const Image& ref,
                           uint32_t x,
                           uint32_t y,
                           int op,
                           const RefineOptions& o) {
  Bytes b = RegionInfo(uint32_t(img.w), uint32_t(img.h), x, y, op);
  b.push_back(uint8_t(o.templ | (o.tpgron ? 2 : 0)));
  if (o.templ == 0)
    for (int i = 0; i < 4; ++i)
      b.push_back(uint8_t(o.at[i]));
  MQEncoder e;
  std::vector<uint8_t> cx(size_t(1) << 13);
  EncodeRefinement(&e, &cx, img, ref, o);
  const Bytes coded = e.Finish();
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// Gives 2 for n = 4, 3 for n = 5, and 0 for n = 0 or 1, in which case an id takes no bits at all.
int CodeLength(size_t n) {
  int l = 0;
  while ((size_t(1) << l) < n)
    ++l;
  return l;
}

namespace {

// The leading 1 in prev keeps ids of different bit depth apart, so the contexts run from 1 to
// 2^len - 1 and the table needs 2^len entries.
void EncodeId(MQEncoder* e, std::vector<uint8_t>* cx, uint32_t id, int len) {
  uint32_t prev = 1;
  for (int i = len - 1; i >= 0; --i) {
    const int b = int((id >> i) & 1);
    e->Encode(cx, prev, b);
    prev = (prev << 1) | uint32_t(b);
  }
}

}  // namespace

// Groups neighbouring symbols of equal height into one class. Heights 8, 8, 10 with widths 5, 7, 6
// code as height 8, widths 5 and 2, out-of-band, then height 2, width 6, out-of-band. All bitmaps
// share one coder and one context table.
Bytes SymbolDictData(const std::vector<Image>& symbols, int templ) {
  Bytes b;
  PutU16(&b, uint32_t(templ << 10));
  const int8_t at0[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  const int8_t at1[2] = {3, -1};
  const int8_t at2[2] = {2, -1};
  GenericOptions o;
  o.templ = templ;
  const int8_t* at = templ == 0 ? at0 : templ == 1 ? at1 : at2;
  for (int i = 0; i < (templ == 0 ? 8 : 2); ++i) {
    b.push_back(uint8_t(at[i]));
    o.at[i] = at[i];  // NOLINT(bugprone-signed-char-misuse): the offsets are signed bytes.
  }
  PutU32(&b, uint32_t(symbols.size()));
  PutU32(&b, uint32_t(symbols.size()));
  MQEncoder e;
  std::vector<uint8_t> gb(size_t(1) << 16);
  IntEncoder dh, dw, ex;
  int32_t height = 0;
  size_t i = 0;
  while (i < symbols.size()) {
    dh.Encode(&e, symbols[i].h - height);
    height = symbols[i].h;
    int32_t width = 0;
    for (; i < symbols.size() && symbols[i].h == height; ++i) {
      dw.Encode(&e, symbols[i].w - width);
      width = symbols[i].w;
      EncodeGeneric(&e, &gb, symbols[i], o);
    }
    dw.EncodeOOB(&e);
  }
  // The export flags are run lengths that begin with symbols not exported: a run of 0, then a run
  // of all the new ones. This assumes a dictionary without input symbols.
  ex.Encode(&e, 0);
  ex.Encode(&e, int32_t(symbols.size()));
  const Bytes coded = e.Finish();
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

Bytes TextRegionData(uint32_t w,
                     uint32_t h,
                     uint32_t x,
                     uint32_t y,
                     int op,
                     const std::vector<Image>& symbols,
                     const std::vector<Instance>& instances,
                     const TextOptions& o) {
  Bytes b = RegionInfo(w, h, x, y, op);
  // The offset is a signed 5-bit field, so -2 is stored as 30; it must lie in -16..15.
  const int ds = o.ds_offset & 0x1F;
  PutU16(&b, uint32_t(o.log_strips << 2 | o.ref_corner << 4 | (o.transposed ? 1 : 0) << 6 |
                      o.comb_op << 7 | ds << 10));
  PutU32(&b, uint32_t(instances.size()));
  MQEncoder e;
  IntEncoder dt, fs, dsd, it;
  std::vector<uint8_t> id_cx(size_t(1) << CodeLength(symbols.size()) | 1);
  const int len = CodeLength(symbols.size());
  const int32_t strips = 1 << o.log_strips;
  // The starting T is 0, so the first strip's delta below is its distance from 0 in strips.
  dt.Encode(&e, 0);
  int32_t strip_t = 0, first_s = 0;
  size_t i = 0;
  while (i < instances.size()) {
    // The strip of this instance: T rounded down to a multiple of the strip size.
    const int32_t base = instances[i].t >= 0 ? instances[i].t / strips * strips
                                             : -((-instances[i].t + strips - 1) / strips) * strips;
    dt.Encode(&e, (base - strip_t) / strips);
    strip_t = base;
    bool first = true;
    int32_t cur_s = 0;
    for (; i < instances.size(); ++i) {
      const Instance& in = instances[i];
      // Rounds down for negative T too: with strips of 4, T = -3 gives -((3 + 3) / 4) * 4 = -4,
      // and the offset inside the strip is 1. Plain division would give 0 and a negative offset.
      const int32_t ib =
          in.t >= 0 ? in.t / strips * strips : -((-in.t + strips - 1) / strips) * strips;
      if (ib != base)
        break;
      if (first) {
        // The first S of a strip is relative to the first S of the strip before it, not to where
        // that strip ended.
        fs.Encode(&e, in.s - first_s);
        first_s = in.s;
        first = false;
      } else {
        dsd.Encode(&e, in.s - cur_s - o.ds_offset);
      }
      cur_s = in.s;
      if (strips != 1)
        it.Encode(&e, in.t - strip_t);
      EncodeId(&e, &id_cx, in.id, len);
      const Image& sym = symbols[in.id];
      // S now stands on the last pixel of the symbol. A symbol 10 wide at S = 20 leaves 29, so a
      // next one at 31 codes 2, less the offset.
      cur_s += (o.transposed ? sym.h : sym.w) - 1;
    }
    dsd.EncodeOOB(&e);
  }
  const Bytes coded = e.Finish();
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// Lays the patterns side by side in one bitmap and codes that. There must be at least one pattern,
// and width and height must fit in a byte. The header stores the highest index, not the count.
Bytes PatternDictData(const std::vector<Image>& patterns, int templ) {
  const int32_t pw = patterns[0].w, ph = patterns[0].h;
  Bytes b;
  b.push_back(uint8_t(templ << 1));
  b.push_back(uint8_t(pw));
  b.push_back(uint8_t(ph));
  PutU32(&b, uint32_t(patterns.size() - 1));
  Image all(pw * int32_t(patterns.size()), ph);
  for (size_t i = 0; i < patterns.size(); ++i)
    for (int32_t y = 0; y < ph; ++y)
      for (int32_t x = 0; x < pw; ++x)
        all.set(int32_t(i) * pw + x, y, patterns[i].at(x, y));
  GenericOptions o;
  o.templ = templ;
  // The first adaptive pixel looks one pattern width to the left, at the same spot in the previous
  // pattern. These offsets are fixed by the format and so are not written.
  const int32_t at[8] = {-pw, 0, -3, -1, 2, -2, -2, -2};
  for (int i = 0; i < 8; ++i)
    o.at[i] = at[i];
  MQEncoder e;
  std::vector<uint8_t> cx(size_t(1) << 16);
  EncodeGeneric(&e, &cx, all, o);
  const Bytes coded = e.Finish();
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

Bytes HalftoneRegionData(uint32_t w,
                         uint32_t h,
                         uint32_t x,
                         uint32_t y,
                         int op,
                         uint32_t gw,
                         uint32_t gh,
                         const std::vector<uint32_t>& gray,
                         int32_t pw,
                         int32_t ph,
                         uint32_t n,
                         const HalftoneOptions& o) {
  Bytes b = RegionInfo(w, h, x, y, op);
  b.push_back(uint8_t(o.templ << 1 | (o.skip ? 8 : 0) | o.comb_op << 4 | o.def_pixel << 7));
  PutU32(&b, gw);
  PutU32(&b, gh);
  PutU32(&b, uint32_t(o.gx));
  PutU32(&b, uint32_t(o.gy));
  PutU16(&b, o.rx);
  PutU16(&b, o.ry);
  // The skip mask itself is not stored. The decoder computes it from the grid, so the arithmetic
  // must give the same cells.
  Image skip{int32_t(gw), int32_t(gh)};
  if (o.skip)
    for (uint32_t m = 0; m < gh; ++m)
      for (uint32_t k = 0; k < gw; ++k) {
        // Grid positions are in 1/256 pixel and the shift rounds down. With gx = 0, rx = 2048 and
        // ry = 0, cell k = 3 starts at 6144 >> 8 = 24, so a region 24 wide skips it.
        const int64_t cx = (int64_t(o.gx) + int64_t(m) * o.ry + int64_t(k) * o.rx) >> 8;
        const int64_t cy = (int64_t(o.gy) + int64_t(m) * o.rx - int64_t(k) * o.ry) >> 8;
        if (cx + pw <= 0 || cx >= int64_t(w) || cy + ph <= 0 || cy >= int64_t(h))
          skip.set(int32_t(k), int32_t(m), 1);
      }
  // 16 patterns need 4 planes and 17 need 5. A single pattern needs none, so no plane is coded.
  // Gray values must be below n.
  int bpp = 0;
  while ((1u << bpp) < n)
    ++bpp;
  GenericOptions go;
  go.templ = o.templ;
  const int32_t at[8] = {o.templ <= 1 ? 3 : 2, -1, -3, -1, 2, -2, -2, -2};
  for (int i = 0; i < 8; ++i)
    go.at[i] = at[i];
  go.skip = o.skip ? &skip : nullptr;
  MQEncoder e;
  std::vector<uint8_t> cx(size_t(1) << 16);
  // The top plane goes first, because undoing the Gray code needs the bit above. For v = 5 the
  // code is 101 ^ 010 = 111, so the cell is 1 in all three planes. The planes share the coder and
  // the contexts.
  for (int j = bpp - 1; j >= 0; --j) {
    // Gray code: each plane holds its bit XOR the bit above it.
    Image plane{int32_t(gw), int32_t(gh)};
    for (uint32_t m = 0; m < gh; ++m)
      for (uint32_t k = 0; k < gw; ++k) {
        const uint32_t v = o.skip && skip.at(int32_t(k), int32_t(m)) ? 0 : gray[m * gw + k];
        plane.set(int32_t(k), int32_t(m), int(((v ^ (v >> 1)) >> j) & 1));
      }
    EncodeGeneric(&e, &cx, plane, go);
  }
  const Bytes coded = e.Finish();
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

bool WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closing flushes buffered bytes and can fail by itself, so its result counts. It stands before
  // ok so that the file is closed after a short write too.
  return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened and an empty file both give an empty result. c is an int so that
// EOF differs from the byte 0xFF.
Bytes ReadFile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return out;
  int c;
  while ((c = std::fgetc(f)) != EOF)
    out.push_back(uint8_t(c));
  std::fclose(f);
  return out;
}

// Reads only the first directory and takes the strip offset and length straight from their
// entries, which works only when there is a single strip.
Bytes TiffStrip(const Bytes& t) {
  if (t.size() < 8)
    return {};
  const bool le = t[0] == 'I';
  auto u16 = [&](size_t o) {
    return le ? uint32_t(t[o] | t[o + 1] << 8) : uint32_t(t[o] << 8 | t[o + 1]);
  };
  auto u32 = [&](size_t o) {
    return le ? uint32_t(t[o]) | uint32_t(t[o + 1]) << 8 | uint32_t(t[o + 2]) << 16 |
                    uint32_t(t[o + 3]) << 24
              : uint32_t(t[o]) << 24 | uint32_t(t[o + 1]) << 16 | uint32_t(t[o + 2]) << 8 |
                    uint32_t(t[o + 3]);
  };
  const size_t ifd = u32(4);
  if (ifd + 2 > t.size())
    return {};
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + size_t{i} * 12;
    if (e + 12 > t.size())
      return {};
    // Type 3 is a 16-bit value stored in the first two bytes of the field. In a big-endian file
    // 500 is 01 F4 00 00, which as 32 bits would read 32768000.
    const uint32_t value = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
    if (u16(e) == 273)
      offset = value;
    if (u16(e) == 279)
      count = value;
  }
  // The offset is checked first so that the subtraction cannot wrap; adding offset and count
  // instead could overflow 32 bits.
  if (count == 0 || offset > t.size() || count > t.size() - offset)
    return {};
  return Bytes(t.begin() + offset, t.begin() + offset + count);
}

}  // namespace jbig2test
