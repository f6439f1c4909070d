// The Huffman half of the tests' JBIG2 encoder: a bit writer, prefix codes assigned from
// table lines, tables segments, Huffman-coded symbol dictionaries and text regions.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/pdf/render/Jbig2TestEncoder.h"

namespace jbig2test {

// Most significant bit first; Align pads the byte with 0 bits.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  void Align();
  void PutBytes(const Bytes& b);  // aligns first
  const Bytes& bytes() const { return out_; }
  Bytes Take();  // aligned

 private:
  Bytes out_;
  int used_ = 0;  // bits of the last byte in use (0: none)
};

// A table line: kind 0 a range, 1 the lower range (values <= low), 2 the upper range
// (values >= low), 3 out of band.
struct HuffLine {
  int32_t low = 0;
  int preflen = 0;
  int rangelen = 0;
  int kind = 0;
};

class HuffCoder {
 public:
  HuffCoder() = default;
  explicit HuffCoder(std::vector<HuffLine> lines);
  // The standard table B.n.
  static HuffCoder Standard(int n);
  // Writes v with the first range line that holds it, else the lower or upper range line;
  // aborts the test program when the table cannot code v.
  void Put(BitWriter* w, int32_t v) const;
  void PutOob(BitWriter* w) const;
  const std::vector<HuffLine>& lines() const { return lines_; }

 private:
  void PutLine(BitWriter* w, size_t i) const;
  std::vector<HuffLine> lines_;
  std::vector<uint32_t> codes_;
};

// A custom table: range lines from `low` (each prefix and range length), up to `high`, then
// the lower, upper and (when oob_preflen >= 0) out-of-band prefix lengths.
struct CustomTable {
  int32_t low = 0, high = 0;
  int prefix_bits = 4, range_bits = 4;      // sizes of the fields in the segment
  std::vector<std::pair<int, int>> ranges;  // (prefix length, range length)
  int lower_preflen = 0, upper_preflen = 0, oob_preflen = -1;
  uint32_t trailing_bytes = 0;  // zero bytes after the last line
  std::vector<HuffLine> Lines() const;
  Bytes SegmentData() const;  // a tables segment's data
};

struct HuffInstance {
  uint32_t id = 0;
  int32_t s = 0, t = 0;  // in strip terms, like Instance
  // A refined instance: the size and offset deltas and the bitmap it becomes.
  bool refine = false;
  int32_t rdw = 0, rdh = 0, rdx = 0, rdy = 0;
  Image target;
  uint32_t pad = 0;  // zero bytes after the refinement data (counted in its size)
};

struct HuffTextOptions {
  TextOptions text;
  bool refine = false;
  int rtemplate = 1;
  // Selections: fs 0-1, ds 0-2, dt 0-2, rd* 0-1, rsize 0; 3 (rsize: 1) takes the next of `user`.
  int fs = 0, ds = 0, dt = 0, rdw = 0, rdh = 0, rdx = 0, rdy = 0, rsize = 0;
  std::vector<HuffCoder> user;
  // The symbol id code lengths (0: the symbol has no code); empty: all of the fixed length.
  std::vector<int> id_lengths;
  int32_t first_dt = 1;  // the initial strip T is -first_dt times the strip size
};

// A Huffman text region over `symbols`; instances sorted by strip, then s.
Bytes HuffTextRegionData(uint32_t w,
                         uint32_t h,
                         uint32_t x,
                         uint32_t y,
                         int op,
                         const std::vector<Image>& symbols,
                         const std::vector<HuffInstance>& instances,
                         const HuffTextOptions& o);

// A symbol of a Huffman dictionary: new symbols come in height classes, in order.
struct HuffClass {
  int32_t height = 0;
  std::vector<Image> symbols;  // all of that height
  bool mmr = false;            // the collective bitmap MMR-coded, else uncompressed
  uint32_t pad = 0;            // zero bytes after MMR data (counted in its size)
};
struct HuffDictOptions {
  int dh = 0, dw = 0, bmsize = 0, agginst = 0;  // 0-1 (dh, dw), 0 (bmsize, agginst); 3/1 user
  std::vector<HuffCoder> user;
  // Runs of the export flags, starting with "not exported"; empty: export all.
  std::vector<int32_t> export_runs;
  uint32_t num_inputs = 0;  // symbols of the referred-to dictionaries
};
Bytes HuffSymbolDictData(const std::vector<HuffClass>& classes, const HuffDictOptions& o);

// A refinement/aggregate Huffman dictionary whose new symbols are each one refined input
// symbol (instances == 1) or an aggregate of instances placed on one strip.
struct AggSymbol {
  Image bitmap;                     // what the symbol becomes
  std::vector<HuffInstance> parts;  // one part: a refinement of parts[0].id by rdx, rdy
};
// `made` receives the new symbols as a decoder must make them.
Bytes HuffRefAggDictData(uint32_t num_inputs,
                         const std::vector<Image>& inputs,
                         const std::vector<AggSymbol>& symbols,
                         int rtemplate,
                         std::vector<Image>* made = nullptr);

}  // namespace jbig2test
