/*
 * Builds the Huffman-coded counterparts: text regions, symbol dictionaries and custom code tables.
 * A HuffCoder turns table lines into prefix codes and writes values through a BitWriter, which
 * gathers bits and inserts byte-aligned blocks. Text regions and aggregate symbols both go through
 * PutTextInstances, which embeds arithmetic-coded refinement bitmaps in the Huffman bits. The
 * refinement contexts are shared by all the bitmaps of one segment, while each bitmap gets a fresh
 * MQEncoder. A value that its table cannot express aborts the program, so tables and inputs must
 * be chosen to fit.
 */
#include "tests/pdf/render/Jbig2TestHuffman.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXEncoder.h"
#include "pdf/render/jbig2/JBIG2HuffmanTable.h"

namespace jbig2test {

// Writes the highest bit first. used_ counts the bits taken in the last byte, and 0 means that the
// next bit opens a new one. Putting 5 in 3 bits gives 0xA0, and then 1 in 2 bits makes it 0xA8.
// Zero bits write nothing.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (used_ == 0)
      out_.push_back(0);
    if ((value >> i) & 1)
      out_.back() |= uint8_t(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
}

// The rest of the last byte is already 0, so nothing is appended, and calling it twice does no
// harm.
void BitWriter::Align() {
  used_ = 0;
}

void BitWriter::PutBytes(const Bytes& b) {
  Align();
  out_.insert(out_.end(), b.begin(), b.end());
}

// Leaves the writer empty and aligned, ready for new data.
Bytes BitWriter::Take() {
  Align();
  Bytes out;
  out.swap(out_);
  return out;
}

// Only the code lengths are stored in a stream, so the decoder has to derive the same codes by the
// same rule. Lengths 1, 2, 3, 3 give 0, 10, 110, 111. A line of length 0 has no code and is passed
// over by Put.
HuffCoder::HuffCoder(std::vector<HuffLine> lines) : lines_(std::move(lines)) {
  // Canonical codes: by prefix length, in line order within a length.
  codes_.assign(lines_.size(), 0);
  uint32_t code = 0;
  for (int len = 1; len <= 32; ++len) {
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].preflen == len)
        codes_[i] = code++;
    code <<= 1;
  }
}

HuffCoder HuffCoder::Standard(int n) {
  std::vector<HuffLine> lines;
  for (const pdf::SJbig2HuffLine& l : pdf::Jbig2StandardLines(n))
    lines.push_back({l.rangelow, l.preflen, l.rangelen, l.kind});
  return HuffCoder(std::move(lines));
}

void HuffCoder::PutLine(BitWriter* w, size_t i) const {
  w->Put(codes_[i], lines_[i].preflen);
}

// Finds a line that holds v and writes its prefix, then the distance from the line's start. In a
// line from 16 with 4 range bits, 21 is the prefix followed by 0101. Plain ranges (kind 0) are
// tried before the open lower (1) and upper (2) ones, whose distance takes 32 bits.
void HuffCoder::Put(BitWriter* w, int32_t v) const {
  for (int kind : {0, 1, 2})
    for (size_t i = 0; i < lines_.size(); ++i) {
      const HuffLine& l = lines_[i];
      if (l.kind != kind || l.preflen == 0)
        continue;
      const int64_t low = l.low;
      if (kind == 0 && v >= low && v < low + (int64_t(1) << l.rangelen)) {
        PutLine(w, i);
        w->Put(uint32_t(v - low), l.rangelen);
        return;
      }
      // The lower range runs downwards, so its distance is low - v: from -6, the value -10 is
      // written as 4.
      if (kind == 1 && v <= low) {
        PutLine(w, i);
        w->Put(uint32_t(low - v), 32);
        return;
      }
      if (kind == 2 && v >= low) {
        PutLine(w, i);
        w->Put(uint32_t(v - low), 32);
        return;
      }
    }
  std::fprintf(stderr, "test encoder: the table cannot code %d\n", v);
  std::abort();
}

// Kind 3 marks the out-of-band line; it has a prefix and no value bits.
void HuffCoder::PutOob(BitWriter* w) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == 3) {
      PutLine(w, i);
      return;
    }
  std::fprintf(stderr, "test encoder: the table has no out-of-band line\n");
  std::abort();
}

// The ranges follow each other without gaps from low: range lengths 3 and 4 from 0 cover 0..7 and
// 8..23, so high should be 24. The order of lines matters, as it decides the codes among equal
// lengths.
std::vector<HuffLine> CustomTable::Lines() const {
  std::vector<HuffLine> lines;
  int64_t cur = low;
  for (const auto& [pl, rl] : ranges) {
    lines.push_back({int32_t(cur), pl, rl, 0});
    cur += int64_t(1) << rl;
  }
  lines.push_back({low - 1, lower_preflen, 32, 1});
  lines.push_back({high, upper_preflen, 32, 2});
  if (oob_preflen >= 0)
    lines.push_back({0, oob_preflen, 0, 3});
  return lines;
}

// Writes the same lines as Lines, in the same order. The number of ranges is not stored; the
// decoder stops once they reach high. Each length must fit in prefix_bits or range_bits.
Bytes CustomTable::SegmentData() const {
  Bytes b;
  // Both field widths are stored minus one. With an out-of-band line, 4 prefix bits and 3 range
  // bits this is 1 | 6 | 32 = 0x27.
  b.push_back(uint8_t((oob_preflen >= 0 ? 1 : 0) | (prefix_bits - 1) << 1 | (range_bits - 1) << 4));
  PutU32(&b, uint32_t(low));
  PutU32(&b, uint32_t(high));
  BitWriter w;
  for (const auto& [pl, rl] : ranges) {
    w.Put(uint32_t(pl), prefix_bits);
    w.Put(uint32_t(rl), range_bits);
  }
  w.Put(uint32_t(lower_preflen), prefix_bits);
  w.Put(uint32_t(upper_preflen), prefix_bits);
  if (oob_preflen >= 0)
    w.Put(uint32_t(oob_preflen), prefix_bits);
  const Bytes bits = w.Take();
  b.insert(b.end(), bits.begin(), bits.end());
  b.resize(b.size() + trailing_bytes, 0);
  return b;
}

namespace {

// Rounds down to a multiple of strips for negative t as well, so t minus the base lies in
// 0..strips - 1 and fits in log_strips bits.
int32_t StripBase(int32_t t, int32_t strips) {
  return t >= 0 ? t / strips * strips : -((-t + strips - 1) / strips) * strips;
}

// The symbol id table: 35 run code lengths, then the symbols' code lengths in run codes.
void PutIdTable(BitWriter* w, const std::vector<int>& lengths) {
  std::vector<HuffLine> run_lines;
  run_lines.reserve(35);
  // Codes 32 to 34 get 5 bits and the rest 6. That leaves some codes unused but still prefix-free.
  // With a range length of 0 each line stands for exactly one value.
  for (int i = 0; i < 35; ++i)
    run_lines.push_back({i, i < 32 ? 6 : 5, 0, 0});
  for (const HuffLine& l : run_lines)
    w->Put(uint32_t(l.preflen), 4);
  const HuffCoder runs(run_lines);
  size_t i = 0;
  while (i < lengths.size()) {
    size_t same = 1;
    while (i + same < lengths.size() && lengths[i + same] == lengths[i])
      ++same;
    // Code 34 stands for 11 to 138 zeros and code 33 for 3 to 10; longer runs are split, so 200
    // zeros become 138 and 62.
    if (lengths[i] == 0 && same >= 11) {
      const size_t n = std::min<size_t>(same, 138);
      runs.Put(w, 34);
      w->Put(uint32_t(n - 11), 7);
      i += n;
    } else if (lengths[i] == 0 && same >= 3) {
      const size_t n = std::min<size_t>(same, 10);
      runs.Put(w, 33);
      w->Put(uint32_t(n - 3), 3);
      // Code 32, tried next, repeats the previous length 3 to 6 times, so the first of a run is
      // written out. Seven lengths of 3 become a plain 3, then code 32 with 6 - 3 = 3.
      i += n;
    } else if (i > 0 && lengths[i] == lengths[i - 1] && same >= 3) {
      const size_t n = std::min<size_t>(same, 6);
      runs.Put(w, 32);
      w->Put(uint32_t(n - 3), 2);
      i += n;
    } else {
      runs.Put(w, lengths[i]);
      ++i;
    }
  }
  // The instances begin on a byte boundary.
  w->Align();
}

// One table for each kind of value in a text region. ds also closes the strips and so needs an
// out-of-band line.
struct STextTables {
  HuffCoder fs, ds, dt, rdw, rdh, rdx, rdy, rsize;
};

// The instances of a Huffman text region, strip by strip (the trailing out-of-band S of every
// strip included). `gr` holds the refinement contexts shared by the instances.
void PutTextInstances(BitWriter* w,
                      const STextTables& t,
                      const HuffCoder* ids,
                      int id_bits,
                      const std::vector<Image>& symbols,
                      const std::vector<HuffInstance>& instances,
                      const TextOptions& o,
                      bool refine,
                      int rtemplate,
                      int32_t first_dt,
                      std::vector<uint8_t>* gr) {
  // With ids null the symbol ids are written as plain id_bits numbers, as in aggregate symbols.
  // The instances must be sorted by strip, since a strip ends where the base changes.
  const int32_t strips = 1 << o.log_strips;
  t.dt.Put(w, first_dt);
  // The decoder negates the first value, so the start lies first_dt strips above 0 and the first
  // delta makes up for it. With first_dt = 1 a strip at 0 codes a delta of 1, which suits the
  // standard tables for dt, as they start at 1.
  int32_t strip_t = -first_dt * strips, first_s = 0;
  size_t i = 0;
  while (i < instances.size()) {
    const int32_t base = StripBase(instances[i].t, strips);
    t.dt.Put(w, (base - strip_t) / strips);
    strip_t = base;
    bool first = true;
    int32_t cur_s = 0;
    for (; i < instances.size() && StripBase(instances[i].t, strips) == base; ++i) {
      const HuffInstance& in = instances[i];
      if (first) {
        t.fs.Put(w, in.s - first_s);
        first_s = in.s;
        first = false;
      } else {
        t.ds.Put(w, in.s - cur_s - o.ds_offset);
      }
      cur_s = in.s;
      if (strips != 1)
        w->Put(uint32_t(in.t - strip_t), o.log_strips);
      if (ids != nullptr)
        ids->Put(w, int32_t(in.id));
      else
        w->Put(in.id, id_bits);
      const Image* placed = &symbols[in.id];
      if (refine) {
        w->Put(in.refine ? 1 : 0, 1);
        if (in.refine) {
          t.rdw.Put(w, in.rdw);
          t.rdh.Put(w, in.rdh);
          t.rdx.Put(w, in.rdx);
          t.rdy.Put(w, in.rdy);
          RefineOptions ro;
          ro.templ = rtemplate;
          // Half of the size change, rounded down, centres the refined bitmap on the old one: rdw
          // = 3 gives 1 and rdw = -3 gives -2. Plain division would give -1 for the latter.
          ro.dx = (in.rdw >= 0 ? in.rdw / 2 : -((-in.rdw + 1) / 2)) + in.rdx;
          ro.dy = (in.rdh >= 0 ? in.rdh / 2 : -((-in.rdh + 1) / 2)) + in.rdy;
          MQEncoder e;
          EncodeRefinement(&e, gr, in.target, symbols[in.id], ro);
          Bytes data = e.Finish();
          // The padding is counted in the size written next, so a decoder must step over it by
          // that size and not by where the arithmetic data ends.
          data.resize(data.size() + in.pad, 0);
          t.rsize.Put(w, int32_t(data.size()));
          w->PutBytes(data);
          // The pen moves on by the size of the refined bitmap, not of the symbol it came from.
          placed = &in.target;
        }
      }
      cur_s += (o.transposed ? placed->h : placed->w) - 1;
    }
    t.ds.PutOob(w);
  }
}

// Codes the bitmap as T.6 fax data from packed rows in which 1 is black. The bytes are copied
// before the stream that holds them is destroyed.
Bytes EncodeMmr(const Image& img) {
  std::unique_ptr<VMemStream> out(VMemStream::Create());
  glib::FAXEncoder enc(out.get());
  if (!enc.Begin(glib::FAXEncoder::kT6, img.w, img.h, false, false, 0))
    std::abort();
  const Bytes rows = img.Packed();
  const size_t stride = (size_t(img.w) + 7) / 8;
  for (int32_t y = 0; y < img.h; ++y)
    enc.EncodeRow(rows.data() + size_t(y) * stride);
  enc.Finish();
  const uint8_t* p = out->GetBuffer();
  return Bytes(p, p + out->GetSize());
}

}  // namespace

Bytes HuffTextRegionData(uint32_t w,
                         uint32_t h,
                         uint32_t x,
                         uint32_t y,
                         int op,
                         const std::vector<Image>& symbols,
                         const std::vector<HuffInstance>& instances,
                         const HuffTextOptions& o) {
  const TextOptions& to = o.text;
  Bytes b = RegionInfo(w, h, x, y, op);
  const int ds = to.ds_offset & 0x1F;
  PutU16(&b,
         uint32_t(1 | (o.refine ? 2 : 0) | to.log_strips << 2 | to.ref_corner << 4 |
                  (to.transposed ? 1 : 0) << 6 | to.comb_op << 7 | ds << 10 | o.rtemplate << 15));
  // The selectors take two bits each, except rsize with one bit. A value of 3, or 1 for rsize,
  // means a user table.
  PutU16(&b, uint32_t(o.fs | o.ds << 2 | o.dt << 4 | o.rdw << 6 | o.rdh << 8 | o.rdx << 10 |
                      o.rdy << 12 | o.rsize << 14));
  // These bytes are the two adaptive pixels at (-1, -1). They must equal the defaults in
  // RefineOptions, which PutTextInstances leaves as they are.
  if (o.refine && o.rtemplate == 0)
    for (int i = 0; i < 4; ++i)
      b.push_back(uint8_t(-1));
  PutU32(&b, uint32_t(instances.size()));
  size_t next = 0;
  // User tables are used up in the order of the calls below, which has to be the order in which
  // the segment refers to them; reordering the calls would swap tables. A missing table throws
  // from at. A standard selector must lie within its list.
  auto pick = [&](int sel, std::initializer_list<int> standard, bool user) {
    return user ? o.user.at(next++) : HuffCoder::Standard(standard.begin()[sel]);
  };
  STextTables t;
  t.fs = pick(o.fs, {6, 7}, o.fs == 3);
  t.ds = pick(o.ds, {8, 9, 10}, o.ds == 3);
  t.dt = pick(o.dt, {11, 12, 13}, o.dt == 3);
  t.rdw = pick(o.rdw, {14, 15}, o.rdw == 3);
  t.rdh = pick(o.rdh, {14, 15}, o.rdh == 3);
  t.rdx = pick(o.rdx, {14, 15}, o.rdx == 3);
  t.rdy = pick(o.rdy, {14, 15}, o.rdy == 3);
  t.rsize = pick(0, {1}, o.rsize == 1);
  BitWriter bw;
  std::vector<int> lengths = o.id_lengths;
  // A single symbol would get length 0, a line that Put passes over, so it is raised to 1 bit.
  // Five symbols get 3 bits each.
  if (lengths.empty())
    lengths.assign(symbols.size(), std::max(1, CodeLength(symbols.size())));
  PutIdTable(&bw, lengths);
  std::vector<HuffLine> id_lines;
  for (size_t i = 0; i < lengths.size(); ++i)
    id_lines.push_back({int32_t(i), lengths[i], 0, 0});
  const HuffCoder ids(id_lines);
  std::vector<uint8_t> gr(size_t(1) << 13);
  PutTextInstances(&bw, t, &ids, 0, symbols, instances, to, o.refine, o.rtemplate, o.first_dt, &gr);
  const Bytes bits = bw.Take();
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

Bytes HuffSymbolDictData(const std::vector<HuffClass>& classes, const HuffDictOptions& o) {
  Bytes b;
  PutU16(&b, uint32_t(1 | o.dh << 2 | o.dw << 4 | o.bmsize << 6 | o.agginst << 7));
  uint32_t num_new = 0;
  for (const HuffClass& c : classes)
    num_new += uint32_t(c.symbols.size());
  // Runs alternate between symbols left out and symbols exported, inputs first. The exported count
  // is thus the sum of the entries at odd positions: with 2 inputs and 3 new symbols the default
  // is 2, 3 and the count is 3.
  std::vector<int32_t> runs = o.export_runs;
  if (runs.empty())
    runs = {int32_t(o.num_inputs), int32_t(num_new)};
  uint32_t exported = 0;
  for (size_t i = 1; i < runs.size(); i += 2)
    exported += uint32_t(runs[i]);
  PutU32(&b, exported);
  PutU32(&b, num_new);
  size_t next = 0;
  const HuffCoder dh = o.dh == 3 ? o.user.at(next++) : HuffCoder::Standard(o.dh == 0 ? 4 : 5);
  const HuffCoder dw = o.dw == 3 ? o.user.at(next++) : HuffCoder::Standard(o.dw == 0 ? 2 : 3);
  const HuffCoder bmsize = o.bmsize == 1 ? o.user.at(next++) : HuffCoder::Standard(1);
  BitWriter w;
  int32_t height = 0;
  for (const HuffClass& c : classes) {
    dh.Put(&w, c.height - height);
    height = c.height;
    int32_t width = 0, total = 0;
    for (const Image& s : c.symbols) {
      dw.Put(&w, s.w - width);
      width = s.w;
      total += s.w;
    }
    dw.PutOob(&w);
    // One bitmap holds all the symbols of the class side by side, and the decoder cuts it up by
    // the widths just written. No symbol may be taller than the class, since set is unchecked.
    Image all(total, c.height);
    int32_t x0 = 0;
    for (const Image& s : c.symbols) {
      for (int32_t yy = 0; yy < s.h; ++yy)
        for (int32_t xx = 0; xx < s.w; ++xx)
          all.set(x0 + xx, yy, s.at(xx, yy));
      x0 += s.w;
    }
    if (c.mmr) {
      Bytes data = EncodeMmr(all);
      data.resize(data.size() + c.pad, 0);
      bmsize.Put(&w, int32_t(data.size()));
      w.PutBytes(data);
    } else {
      // Size 0 tells the decoder that plain packed rows follow, whose length it knows from the
      // total width and the height.
      bmsize.Put(&w, 0);
      w.PutBytes(all.Packed());
    }
  }
  const HuffCoder ex = HuffCoder::Standard(1);
  for (int32_t r : runs)
    ex.Put(&w, r);
  const Bytes bits = w.Take();
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

// Makes each new symbol by refining one earlier symbol or by combining several parts. Ids count
// the inputs first and then the new symbols, so num_inputs must equal the size of inputs, and a
// part may only name a symbol already in the table.
Bytes HuffRefAggDictData(uint32_t num_inputs,
                         const std::vector<Image>& inputs,
                         const std::vector<AggSymbol>& symbols,
                         int rtemplate,
                         std::vector<Image>* made_out) {
  Bytes b;
  PutU16(&b, uint32_t(1 | 2 | rtemplate << 12));
  if (rtemplate == 0)
    for (int i = 0; i < 4; ++i)
      b.push_back(uint8_t(-1));
  PutU32(&b, uint32_t(symbols.size()));
  PutU32(&b, uint32_t(symbols.size()));
  const int code_length = CodeLength(num_inputs + symbols.size());
  const HuffCoder dh = HuffCoder::Standard(4), dw = HuffCoder::Standard(2),
                  agg = HuffCoder::Standard(1), b15 = HuffCoder::Standard(15),
                  b1 = HuffCoder::Standard(1);
  STextTables t;
  t.fs = HuffCoder::Standard(6);
  t.ds = HuffCoder::Standard(8);
  t.dt = HuffCoder::Standard(11);
  t.rdw = t.rdh = t.rdx = t.rdy = b15;
  t.rsize = b1;
  std::vector<Image> table = inputs;
  std::vector<uint8_t> gr(size_t(1) << 13);
  BitWriter w;
  int32_t height = 0, width = 0;
  for (size_t k = 0; k < symbols.size(); ++k) {
    const AggSymbol& s = symbols[k];
    // A change of height closes the class before it and restarts the widths; the last class is
    // closed after the loop.
    if (k == 0 || s.bitmap.h != height) {
      if (k != 0)
        dw.PutOob(&w);
      dh.Put(&w, s.bitmap.h - height);
      height = s.bitmap.h;
      width = 0;
    }
    dw.Put(&w, s.bitmap.w - width);
    width = s.bitmap.w;
    agg.Put(&w, int32_t(s.parts.size()));
    Image made = s.bitmap;
    if (s.parts.size() == 1) {
      const HuffInstance& p = s.parts[0];
      // A single part has a short form: a plain id, the two offsets and the data size. No size
      // change is written, as the symbol's size is already known from its class.
      w.Put(p.id, code_length);
      b15.Put(&w, p.rdx);
      b15.Put(&w, p.rdy);
      RefineOptions ro;
      ro.templ = rtemplate;
      ro.dx = p.rdx;
      ro.dy = p.rdy;
      MQEncoder e;
      EncodeRefinement(&e, &gr, s.bitmap, table[p.id], ro);
      Bytes data = e.Finish();
      b1.Put(&w, int32_t(data.size()));
      w.PutBytes(data);
    } else {
      // The aggregate: its parts ORed together at their top left corners, one strip.
      made = Image(s.bitmap.w, s.bitmap.h);
      for (const HuffInstance& p : s.parts) {
        const Image& src = p.refine ? p.target : table[p.id];
        for (int32_t yy = 0; yy < src.h; ++yy)
          for (int32_t xx = 0; xx < src.w; ++xx) {
            const int32_t px = p.s + xx, py = p.t + yy;
            // Parts may stick out of the symbol; what lies outside is dropped, since set does not
            // check bounds.
            if (src.at(xx, yy) && px >= 0 && py >= 0 && px < made.w && py < made.h)
              made.set(px, py, 1);
          }
      }
      TextOptions to;
      // Uses the default top left corner and strips of one row, so the parts must be in order of
      // t. The refinement contexts carry on from the symbols before.
      PutTextInstances(&w, t, nullptr, code_length, table, s.parts, to, true, rtemplate, 1, &gr);
    }
    // Adds the bitmap the decoder will have, so that later symbols refine the same pixels. For an
    // aggregate this is the combined picture, and s.bitmap gave only its size.
    table.push_back(made);
  }
  dw.PutOob(&w);
  if (made_out != nullptr)
    made_out->assign(table.begin() + inputs.size(), table.end());
  // Export the new symbols only.
  b1.Put(&w, int32_t(num_inputs));
  b1.Put(&w, int32_t(symbols.size()));
  const Bytes bits = w.Take();
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

}  // namespace jbig2test
