// Huffman-coded segments against jbig2dec: every standard table with each of its lines (the
// lower and upper ranges and the out-of-band line included), custom tables, symbol id tables
// coded with every run code, collective bitmaps and refinement/aggregate dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/pdf/render/Jbig2Oracle.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"
#include "tests/pdf/render/Jbig2TestHuffman.h"

namespace {

using jbig2test::Bytes;
using jbig2test::Concat;
using jbig2test::CustomTable;
using jbig2test::ExpectSameAsReference;
using jbig2test::HuffCoder;
using jbig2test::HuffInstance;
using jbig2test::Image;
using jbig2test::Page;
using jbig2test::Segment;

// Values that reach every coded line of a table: both ends of each range, and two values of
// the lower and upper ranges (offset 0 and `far`). Values below `min` are left out.
std::vector<int32_t> LineValues(const HuffCoder& c, int32_t min, int32_t far) {
  std::vector<int32_t> out;
  for (const jbig2test::HuffLine& l : c.lines()) {
    if (l.preflen == 0 || l.kind == 3)
      continue;
    if (l.kind == 0) {
      out.push_back(l.low);
      out.push_back(int32_t(int64_t(l.low) + (int64_t(1) << l.rangelen) - 1));
    } else if (l.kind == 1) {
      out.push_back(l.low);
      out.push_back(l.low - far);
    } else {
      out.push_back(l.low);
      out.push_back(l.low + far);
    }
  }
  out.erase(std::remove_if(out.begin(), out.end(), [&](int32_t v) { return v < min; }), out.end());
  return out;
}

// Symbols for the text regions: 26 of a few sizes, heights ascending.
std::vector<Image> TextSymbols() {
  std::vector<Image> symbols;
  symbols.reserve(26);
  for (int i = 0; i < 26; ++i)
    symbols.push_back(jbig2test::MakePicture(5 + i % 3, 7 + (i / 9) * 2, uint32_t(60 + i)));
  return symbols;
}

struct STextCase {
  std::string name;
  jbig2test::HuffTextOptions o;
  // Tables whose every line the instances walk (the ones the selections name).
  HuffCoder fs, ds, dt, rdxy;
  std::vector<int32_t> rdwh;   // size deltas of refined instances
  std::vector<uint32_t> pads;  // refinement paddings, one per refined instance in turn
  bool refine_visible = true;  // false: only the instances outside the region are refined
};

// Instances that walk every line of the case's FS, DS and DT tables in strips far above the
// region, then come back to draw three strips of symbols inside it, refined ones among them
// when the case refines.
std::vector<HuffInstance> WalkInstances(const STextCase& c,
                                        const std::vector<Image>& symbols,
                                        const std::vector<uint32_t>& ids,
                                        jbig2test::HuffTextOptions* o) {
  const int32_t strips = 1 << o->text.log_strips;
  const std::vector<int32_t> fs = LineValues(c.fs, INT32_MIN, 37);
  const std::vector<int32_t> ds = LineValues(c.ds, INT32_MIN, 37);
  const std::vector<int32_t> rd = LineValues(c.rdxy, INT32_MIN, 37);
  std::vector<int32_t> dt = LineValues(c.dt, 1, 37);
  const size_t walk = std::max({fs.size(), dt.size(), size_t(1)});
  dt.resize(walk, 1);
  int64_t dt_sum = 0;
  for (int32_t v : dt)
    dt_sum += v;
  // The walk's strips end at T = 0.
  o->first_dt = int32_t(dt_sum);
  std::vector<HuffInstance> out;
  size_t next_id = 0, refined = 0;
  auto add = [&](int32_t s, int32_t t, bool visible) {
    HuffInstance in;
    in.id = ids[next_id++ % ids.size()];
    in.s = s;
    in.t = t;
    if (o->refine && (!visible || (c.refine_visible && out.size() % 3 == 1))) {
      const Image& sym = symbols[in.id];
      in.refine = true;
      in.rdw = c.rdwh[refined % c.rdwh.size()];
      in.rdh = c.rdwh[(refined + 1) % c.rdwh.size()];
      in.rdx = visible ? (refined % 2 == 0 ? 1 : -1) : rd[refined % rd.size()];
      in.rdy = visible ? 0 : rd[(refined + 3) % rd.size()];
      in.target = jbig2test::MakePicture(sym.w + in.rdw, sym.h + in.rdh, uint32_t(refined + 5));
      in.pad = c.pads.empty() ? 0 : c.pads[refined % c.pads.size()];
      ++refined;
    }
    out.push_back(in);
    const Image& placed = in.refine ? in.target : symbols[in.id];
    return in.s + placed.w - 1;  // the S after the instance
  };
  int64_t t = -int64_t(o->first_dt) * strips;
  int64_t first_s = 0;
  for (size_t k = 0; k < walk; ++k) {
    t += int64_t(dt[k]) * strips;
    first_s += k < fs.size() ? fs[k] : 0;
    int32_t cur = add(int32_t(first_s), int32_t(t), false);
    if (k == 0)
      for (int32_t v : ds)
        cur = add(cur + v + o->text.ds_offset, int32_t(t), false);
    else if (k <= rd.size() && o->refine)
      add(cur + 3 + o->text.ds_offset, int32_t(t), false);
  }
  // Back to S = 2 and three strips inside the region.
  first_s = 2;
  for (int line = 0; line < 3; ++line) {
    t += int64_t(12 + line) / strips * strips + strips;
    int32_t cur = add(int32_t(first_s), int32_t(t + (line % strips)), true);
    for (int k = 0; k < 5; ++k)
      cur = add(cur + 2 + k % 2 + o->text.ds_offset, int32_t(t + ((k + line) % strips)), true);
  }
  return out;
}

// The region walks the case's tables; `globals` holds the tables segments its user tables
// come from (numbers 10 on, one per user table).
void RunTextCase(const STextCase& c, bool custom_id_lengths, const Bytes& tables = {}) {
  const std::vector<Image> symbols = TextSymbols();
  jbig2test::HuffTextOptions o = c.o;
  std::vector<uint32_t> ids;
  if (custom_id_lengths) {
    // Literal lengths, a repeat (32) and both runs of zeros (33, 34).
    o.id_lengths = {2, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 0, 0, 0, 0, 5, 5};
    for (uint32_t i = 0; i < o.id_lengths.size(); ++i)
      if (o.id_lengths[i] != 0)
        ids.push_back(i);
  } else {
    for (uint32_t i = 0; i < symbols.size(); ++i)
      ids.push_back((i * 7) % 26);
  }
  const std::vector<HuffInstance> inst = WalkInstances(c, symbols, ids, &o);
  const Bytes dict = Segment(0, 0, {}, 0, jbig2test::SymbolDictData(symbols, 0));
  std::vector<uint32_t> refs = {0};
  for (size_t i = 0; i < c.o.user.size(); ++i)
    refs.push_back(uint32_t(10 + i));
  const Bytes page = Concat(
      {Page(72, 64),
       Segment(20, 6, refs, 1, jbig2test::HuffTextRegionData(64, 60, 3, 2, 0, symbols, inst, o))});
  Bytes reference;
  ExpectSameAsReference(page, Concat({dict, tables}), c.name, &reference);
  EXPECT_GT(jbig2test::BlackPixels(reference), 100u) << c.name << ": too little was drawn";
}

// Refined instances lie outside the region: jbig2dec reads the refinement fields and skips
// the refinement data by its size, but does not decode that data where it lies (from the
// next byte), nor the adaptive pixels of template 0 in a Huffman region. The unit tests check
// the refined bitmaps.
TEST(Jbig2HuffmanOracle, TextRegionsWithEveryStandardTable) {
  std::vector<STextCase> cases;
  {
    STextCase c;
    c.name = "B.6 B.8 B.11, run-coded ids";
    c.o.fs = 0, c.o.ds = 0, c.o.dt = 0;
    cases.push_back(c);
  }
  {
    STextCase c;
    c.name = "B.7 B.9 B.12 in strips of 2";
    c.o.fs = 1, c.o.ds = 1, c.o.dt = 1;
    c.o.text.log_strips = 1;
    c.o.text.ds_offset = -2;
    cases.push_back(c);
  }
  {
    STextCase c;
    c.name = "B.6 B.10 B.13 in strips of 4";
    c.o.fs = 0, c.o.ds = 2, c.o.dt = 2;
    c.o.text.log_strips = 2;
    c.o.text.ds_offset = 3;
    cases.push_back(c);
  }
  {
    STextCase c;
    c.name = "refinement fields in B.14, sizes in B.1";
    c.o.refine = true;
    c.o.rtemplate = 1;
    c.rdwh = {-2, -1, 0, 1, 2};
    c.refine_visible = false;
    cases.push_back(c);
  }
  {
    STextCase c;
    c.name = "refinement fields in B.15, sizes in B.1";
    c.o.refine = true;
    c.o.rtemplate = 1;
    c.o.rdw = c.o.rdh = c.o.rdx = c.o.rdy = 1;
    c.rdwh = {-3, 0, 4, 2};
    c.pads = {0, 200, 300};
    c.refine_visible = false;
    cases.push_back(c);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    STextCase& c = cases[i];
    c.fs = HuffCoder::Standard(c.o.fs == 0 ? 6 : 7);
    c.ds = HuffCoder::Standard(8 + c.o.ds);
    c.dt = HuffCoder::Standard(11 + c.o.dt);
    c.rdxy = HuffCoder::Standard(c.o.rdx == 0 ? 14 : 15);
    RunTextCase(c, i == 0);
  }
}

// A page showing every symbol of the dictionary `dict` (segment 20 of the page stream), in one
// strip left to right.
Bytes ShowSymbols(const Bytes& dict,
                  const std::vector<uint32_t>& dict_refs,
                  const std::vector<Image>& exported) {
  std::vector<jbig2test::Instance> inst;
  int32_t s = 1, w = 0, h = 0;
  for (uint32_t i = 0; i < exported.size(); ++i) {
    inst.push_back({i, s, 0});
    s += exported[i].w + 1;
    h = std::max(h, exported[i].h);
  }
  w = s + 1;
  return Concat({Page(uint32_t(w), uint32_t(h + 2)), Segment(20, 0, dict_refs, 1, dict),
                 Segment(21, 6, {20}, 1,
                         jbig2test::TextRegionData(uint32_t(w), uint32_t(h + 1), 0, 1, 0, exported,
                                                   inst, {}))});
}

struct SDictCase {
  std::string name;
  jbig2test::HuffDictOptions o;
  std::vector<int32_t> dh;  // height class deltas
  std::vector<int32_t> dw;  // width deltas of the class `walk_class`
  size_t walk_class = 0;
  std::vector<std::pair<size_t, uint32_t>> mmr;  // classes coded with MMR, and their padding
};

// Builds the classes: the walk class takes the width walk, every other class one or two
// symbols of a few pixels.
std::vector<jbig2test::HuffClass> DictClasses(const SDictCase& c, std::vector<Image>* all) {
  std::vector<jbig2test::HuffClass> classes;
  int32_t height = 0;
  for (size_t k = 0; k < c.dh.size(); ++k) {
    height += c.dh[k];
    jbig2test::HuffClass cls;
    cls.height = height;
    if (k == c.walk_class) {
      int32_t width = 0;
      for (int32_t d : c.dw) {
        width += d;
        cls.symbols.push_back(jbig2test::MakePicture(width, height, uint32_t(width + k)));
      }
    } else {
      for (size_t i = 0; i <= k % 2; ++i)
        cls.symbols.push_back(
            jbig2test::MakePicture(3 + int32_t(k % 4 + i), height, uint32_t(k * 3 + i)));
    }
    for (const auto& [index, pad] : c.mmr)
      if (index == k) {
        cls.mmr = true;
        cls.pad = pad;
      }
    for (const Image& s : cls.symbols)
      all->push_back(s);
    classes.push_back(cls);
  }
  return classes;
}

void RunDictCase(const SDictCase& c, const Bytes& globals, const std::vector<uint32_t>& refs) {
  std::vector<Image> all;
  const std::vector<jbig2test::HuffClass> classes = DictClasses(c, &all);
  std::vector<Image> exported;
  if (c.o.export_runs.empty()) {
    exported = all;
  } else {
    size_t at = 0;
    for (size_t i = 0; i < c.o.export_runs.size(); ++i) {
      for (int32_t k = 0; k < c.o.export_runs[i]; ++k, ++at)
        if (i % 2 == 1)
          exported.push_back(all[at]);
    }
  }
  const Bytes page = ShowSymbols(jbig2test::HuffSymbolDictData(classes, c.o), refs, exported);
  Bytes reference;
  ExpectSameAsReference(page, globals, c.name, &reference);
  EXPECT_GT(jbig2test::BlackPixels(reference), 200u) << c.name << ": too little was drawn";
}

// Height class deltas and widths that reach every line of B.2 to B.5; collective bitmaps
// uncompressed and MMR-coded, with sizes on every line of B.1; some symbols not exported.
TEST(Jbig2HuffmanOracle, SymbolDictionariesWithEveryStandardTable) {
  {
    SDictCase c;
    c.name = "B.4 heights, B.2 widths";
    c.dh = {4, 1, 2, 3, 11, 12, 75, 76, 113};
    c.dw = {1, 0, 2, 3, 10, 11, 74, 75, 112};
    c.mmr = {{0, 0}, {3, 300}, {5, 0}};
    c.o.export_runs = {0, 5, 2, 7, 1, 0};
    int32_t n = 0;
    std::vector<Image> all;
    DictClasses(c, &all);
    n = int32_t(all.size());
    c.o.export_runs.back() = n - 15;
    RunDictCase(c, {}, {});
  }
  {
    SDictCase c;
    c.name = "B.5 heights, B.3 widths";
    c.o.dh = 1, c.o.dw = 1;
    c.dh = {300, -290, 0, 1, 2, 3, 4, 11, 12, 75, 76, -180};
    c.dw = {300, -290, 0, 1, 2, 3, 10, 11, 74, 75, 80, -256, -1};
    c.walk_class = 1;
    c.mmr = {{1, 0}, {4, 65900}};
    RunDictCase(c, {}, {});
  }
}

// Tables segments in the globals: user tables for a dictionary's heights, widths and bitmap
// sizes, and for a text region's first S, subsequent S and strip T.
TEST(Jbig2HuffmanOracle, CustomTables) {
  CustomTable with_oob;  // a line without a code among them
  with_oob.low = -12, with_oob.high = 40;
  with_oob.prefix_bits = 3, with_oob.range_bits = 3;
  with_oob.ranges = {{0, 1}, {4, 3}, {4, 1}, {2, 0}, {3, 1}, {3, 3}, {4, 5}};
  with_oob.lower_preflen = 5, with_oob.upper_preflen = 5, with_oob.oob_preflen = 4;
  // jbig2dec takes a byte past a table's last line: give it one.
  with_oob.trailing_bytes = 1;
  CustomTable plain;
  plain.trailing_bytes = 1;
  plain.low = 1, plain.high = 100;
  plain.ranges = {{1, 0}, {3, 2}, {3, 4}, {4, 6}, {4, 4}};
  plain.lower_preflen = 5, plain.upper_preflen = 5;
  const HuffCoder c_oob(with_oob.Lines()), c_plain(plain.Lines());
  const Bytes tables = Concat({Segment(10, 53, {}, 0, with_oob.SegmentData()),
                               Segment(11, 53, {}, 0, with_oob.SegmentData()),
                               Segment(12, 53, {}, 0, plain.SegmentData()),
                               Segment(13, 53, {}, 0, plain.SegmentData())});
  {
    SDictCase c;
    c.name = "custom heights, widths and bitmap sizes";
    c.o.dh = 3, c.o.dw = 3, c.o.bmsize = 1;
    c.o.user = {c_plain, c_oob, c_plain};
    c.dh = {2, 1, 0, 6, 22, 86, 102};
    c.dw = {45, -13, -10, -3, -2, -1, 0, 1, 2, 3, 10, 11, 42};
    c.walk_class = 1;
    c.mmr = {{1, 0}, {3, 0}};
    RunDictCase(c, tables, {12, 11, 13});
  }
  {
    STextCase c;
    c.name = "custom first S, subsequent S and strip T";
    c.o.fs = 3, c.o.ds = 3, c.o.dt = 3;
    c.o.user = {c_oob, c_oob, c_plain};
    c.fs = c_oob, c.ds = c_oob, c.dt = c_plain;
    c.rdxy = HuffCoder::Standard(14);
    RunTextCase(c, false, tables);
  }
}
}  // namespace
