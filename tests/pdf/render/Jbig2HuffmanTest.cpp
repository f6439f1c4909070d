// Huffman coding in the decoder: the standard tables as codes, tables segments (and hostile
// ones), refinement inside Huffman text regions and refinement/aggregate dictionaries, which
// the reference decoder cannot judge, against the bitmaps the tests' encoder meant.
#include <gtest/gtest.h>

#include "pdf/render/jbig2/JBIG2HuffmanTable.h"
#include "pdf/render/jbig2/JBIG2Stream.h"
#include "pdf/render/jbig2/JBIG2SymbolDict.h"
#include "pdf/render/jbig2/JBIG2TextRegion.h"
#include "tests/pdf/render/Jbig2Oracle.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"
#include "tests/pdf/render/Jbig2TestHuffman.h"

namespace pdf {
namespace {

using jbig2test::BitWriter;
using jbig2test::Bytes;
using jbig2test::Concat;
using jbig2test::CustomTable;
using jbig2test::HuffCoder;
using jbig2test::HuffInstance;
using jbig2test::Image;
using jbig2test::Segment;

// Every standard table is a complete prefix code: its codes fill the code space exactly.
TEST(Jbig2Huffman, StandardTablesAreCompleteCodes) {
  for (int n = 1; n <= 15; ++n) {
    double sum = 0;
    for (const SJbig2HuffLine& l : Jbig2StandardLines(n))
      if (l.preflen != 0)
        sum += 1.0 / double(uint64_t(1) << l.preflen);
    EXPECT_DOUBLE_EQ(sum, 1.0) << "table B." << n;
  }
}

// Values coded by the tests' encoder come back, lower and upper ranges and out-of-band
// included, through a table read from a tables segment without trailing bytes.
TEST(Jbig2Huffman, CustomTableRoundTrip) {
  CustomTable t;
  t.low = -12, t.high = 40;
  t.prefix_bits = 3, t.range_bits = 3;
  t.ranges = {{0, 1}, {4, 3}, {4, 1}, {2, 0}, {3, 1}, {3, 3}, {4, 5}};
  t.lower_preflen = 5, t.upper_preflen = 5, t.oob_preflen = 4;
  const Bytes data = t.SegmentData();
  auto table = DecodeCodeTable(7, data.data(), data.size());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetType(), 3);
  EXPECT_TRUE(table->table.has_oob());
  const HuffCoder coder(t.Lines());
  const std::vector<int32_t> values = {-13, -100000, -10, -3, -2, -1, 0,  1,
                                       2,   3,       10,  11, 42, 43, 40, INT32_MAX - 40};
  BitWriter w;
  for (int32_t v : values)
    coder.Put(&w, v);
  coder.PutOob(&w);
  const Bytes bits = w.Take();
  JBIG2BitReader r(bits.data(), bits.size());
  for (int32_t v : values) {
    int32_t got = 0;
    ASSERT_EQ(table->table.Decode(&r, &got), kJbig2HuffValue) << v;
    EXPECT_EQ(got, v);
  }
  int32_t got;
  EXPECT_EQ(table->table.Decode(&r, &got), kJbig2HuffOob);
  // Past the data: a failure, not a value.
  JBIG2BitReader empty(bits.data(), 0);
  EXPECT_EQ(table->table.Decode(&empty, &got), kJbig2HuffFail);
}

// Tables segments that would need more lines than their data holds, or prefix and range
// lengths past 32, are refused at once.
TEST(Jbig2Huffman, HostileTablesSegments) {
  auto head = [](uint8_t flags, int32_t low, int32_t high) {
    Bytes b = {flags};
    jbig2test::PutU32(&b, uint32_t(low));
    jbig2test::PutU32(&b, uint32_t(high));
    return b;
  };
  // Four billion lines of range length 0 promised by eight bytes.
  Bytes huge = head(0, INT32_MIN, INT32_MAX);
  huge.resize(huge.size() + 8, 0x55);
  EXPECT_EQ(DecodeCodeTable(1, huge.data(), huge.size()), nullptr);
  // A prefix length of 40 (eight-bit prefix lengths).
  Bytes long_prefix = head(uint8_t(7 << 1), 0, 1);
  long_prefix.insert(long_prefix.end(), {40, 0x00, 0x01, 0x01});
  EXPECT_EQ(DecodeCodeTable(1, long_prefix.data(), long_prefix.size()), nullptr);
  // A range length of 33 (eight-bit range lengths).
  Bytes long_range = head(uint8_t(7 << 4), 0, 1);
  long_range.insert(long_range.end(), {0x10, 0x80, 0x00});  // 0, then 33
  EXPECT_EQ(DecodeCodeTable(1, long_range.data(), long_range.size()), nullptr);
  // Lowest above highest, and a header cut short.
  Bytes inverted = head(0, 5, 4);
  inverted.push_back(0);
  EXPECT_EQ(DecodeCodeTable(1, inverted.data(), inverted.size()), nullptr);
  EXPECT_EQ(DecodeCodeTable(1, huge.data(), 6), nullptr);
}

// A code that no line has, and symbol id tables whose runs go wrong.
TEST(Jbig2Huffman, MalformedCodes) {
  JBIG2HuffmanTable t;
  SJbig2HuffLine l;
  l.preflen = 2;
  ASSERT_TRUE(t.Build({l}));  // only code 00
  const uint8_t ones[] = {0xFF};
  JBIG2BitReader r(ones, 1);
  int32_t v;
  EXPECT_EQ(t.Decode(&r, &v), kJbig2HuffFail);
  // Run codes: 0 to 31 of length 6, 32 to 34 of length 5, like the tests' encoder writes.
  auto id_table = [](uint32_t first_run, uint32_t extra, int extra_bits) {
    BitWriter w;
    for (int i = 0; i < 35; ++i)
      w.Put(i < 32 ? 6 : 5, 4);
    std::vector<jbig2test::HuffLine> runs;
    runs.reserve(35);
    for (int i = 0; i < 35; ++i)
      runs.push_back({i, i < 32 ? 6 : 5, 0, 0});
    HuffCoder(runs).Put(&w, int32_t(first_run));
    w.Put(extra, extra_bits);
    return w.Take();
  };
  JBIG2HuffmanTable ids;
  // A repeat of the previous length with no previous length.
  Bytes b = id_table(32, 0, 2);
  JBIG2BitReader r1(b.data(), b.size());
  EXPECT_FALSE(ReadJbig2SymbolIdTable(&r1, 4, &ids));
  // 11 zeros for 4 symbols.
  b = id_table(34, 0, 7);
  JBIG2BitReader r2(b.data(), b.size());
  EXPECT_FALSE(ReadJbig2SymbolIdTable(&r2, 4, &ids));
  // Lengths for 3 symbols (3 zeros) fit.
  b = id_table(33, 0, 3);
  JBIG2BitReader r3(b.data(), b.size());
  EXPECT_TRUE(ReadJbig2SymbolIdTable(&r3, 3, &ids));
}

// The page a text region of top-left-corner instances draws: region w x h at (x, y).
Image ExpectedPage(int32_t pw,
                   int32_t ph,
                   int32_t rx,
                   int32_t ry,
                   int32_t rw,
                   int32_t rh,
                   const std::vector<Image>& symbols,
                   const std::vector<HuffInstance>& instances) {
  Image page(pw, ph);
  for (const HuffInstance& in : instances) {
    const Image& b = in.refine ? in.target : symbols[in.id];
    for (int32_t y = 0; y < b.h; ++y)
      for (int32_t x = 0; x < b.w; ++x) {
        const int32_t u = in.s + x, v = in.t + y;
        if (b.at(x, y) && u >= 0 && v >= 0 && u < rw && v < rh && rx + u < pw && ry + v < ph)
          page.set(rx + u, ry + v, 1);
      }
  }
  return page;
}

void ExpectPage(const JBIG2Stream& s, const Image& want, const std::string& what) {
  ASSERT_NE(s.page(), nullptr) << what;
  ASSERT_EQ(s.page()->width(), want.w);
  ASSERT_EQ(s.page()->height(), want.h);
  int black = 0, wrong = 0;
  for (int32_t y = 0; y < want.h; ++y)
    for (int32_t x = 0; x < want.w; ++x) {
      black += want.at(x, y);
      wrong += s.page()->GetPixel(x, y) != want.at(x, y);
    }
  EXPECT_GT(black, 50) << what;
  EXPECT_EQ(wrong, 0) << what;
}

// Refined instances of Huffman text regions: both templates, the refinement fields in every
// table that codes them, sizes padded onto later lines of B.1 and in a user table.
TEST(Jbig2Huffman, RefinedTextInstances) {
  std::vector<Image> symbols;
  symbols.reserve(6);
  for (int i = 0; i < 6; ++i)
    symbols.push_back(jbig2test::MakePicture(9 + i % 3, 10 + i / 3, uint32_t(90 + i)));
  CustomTable sizes;  // refinement sizes from 1 up, with an upper range
  sizes.low = 1, sizes.high = 300;
  sizes.prefix_bits = 3, sizes.range_bits = 4;
  sizes.ranges = {{2, 3}, {2, 8}, {2, 8}};
  sizes.lower_preflen = 4, sizes.upper_preflen = 4;
  struct Case {
    int rtemplate, rd;  // rd: 0 B.14, 1 B.15
    bool user_sizes;
  };
  for (const Case& c : {Case{0, 0, false}, Case{1, 1, false}, Case{0, 1, true}}) {
    jbig2test::HuffTextOptions o;
    o.refine = true;
    o.rtemplate = c.rtemplate;
    o.rdw = o.rdh = o.rdx = o.rdy = c.rd;
    if (c.user_sizes) {
      o.rsize = 1;
      o.user = {HuffCoder(sizes.Lines())};
    }
    const std::vector<int32_t> deltas =
        c.rd == 0 ? std::vector<int32_t>{-2, -1, 0, 1, 2} : std::vector<int32_t>{-30, -7, 0, 3, 26};
    std::vector<HuffInstance> inst;
    int k = 0;
    for (int32_t t : {1, 15, 30})
      for (int32_t s = 2; s < 56; s += 13, ++k) {
        HuffInstance in;
        in.id = uint32_t(k % 6);
        in.s = s, in.t = t;
        if (k % 2 == 1) {
          in.refine = true;
          in.rdw = k % 3 - 1;
          in.rdh = (k / 2) % 3 - 1;
          in.rdx = deltas[size_t(k) % deltas.size()];
          in.rdy = deltas[size_t(k + 2) % deltas.size()];
          in.target = jbig2test::MakePicture(symbols[in.id].w + in.rdw, symbols[in.id].h + in.rdh,
                                             uint32_t(k));
          in.pad = uint32_t(k % 5 == 3 ? 280 : 0);
        }
        inst.push_back(in);
      }
    Bytes globals = Segment(0, 0, {}, 0, jbig2test::SymbolDictData(symbols, 0));
    std::vector<uint32_t> refs = {0};
    if (c.user_sizes) {
      globals = Concat({globals, Segment(1, 53, {}, 0, sizes.SegmentData())});
      refs.push_back(1);
    }
    const Bytes page = Concat(
        {jbig2test::Page(64, 50),
         Segment(2, 6, refs, 1, jbig2test::HuffTextRegionData(60, 46, 2, 3, 0, symbols, inst, o))});
    JBIG2Stream s(page.data(), page.size(), globals.data(), globals.size());
    ExpectPage(s, ExpectedPage(64, 50, 2, 3, 60, 46, symbols, inst),
               "template " + std::to_string(c.rtemplate) + " table " + std::to_string(c.rd));
  }
}

// A Huffman dictionary of refined symbols: one refinement of an input symbol, one of a new
// symbol, and aggregates of several instances (one of them refined) in one strip.
TEST(Jbig2Huffman, RefinementAggregateDictionary) {
  std::vector<Image> inputs;
  inputs.reserve(4);
  for (int i = 0; i < 4; ++i)
    inputs.push_back(jbig2test::MakePicture(7 + i, 9, uint32_t(120 + i)));
  for (int rtemplate : {0, 1}) {
    std::vector<jbig2test::AggSymbol> symbols(4);
    symbols[0].bitmap = jbig2test::MakePicture(8, 9, 7);
    symbols[0].parts = {HuffInstance{}};
    symbols[0].parts[0].id = 1;
    symbols[0].parts[0].rdx = 1;
    symbols[1].bitmap = Image(26, 12);  // aggregate: its parts ORed, one strip each
    symbols[1].parts.resize(3);
    symbols[1].parts[0].id = 0;
    symbols[1].parts[1].id = 3, symbols[1].parts[1].s = 15, symbols[1].parts[1].t = 1;
    symbols[1].parts[1].refine = true;
    symbols[1].parts[1].rdw = 1;
    symbols[1].parts[1].rdy = -1;
    symbols[1].parts[1].target = jbig2test::MakePicture(11, 9, 99);
    symbols[1].parts[2].id = 2, symbols[1].parts[2].s = 8, symbols[1].parts[2].t = 2;
    symbols[2].bitmap = jbig2test::MakePicture(27, 12, 8);
    symbols[2].parts = {HuffInstance{}};
    symbols[2].parts[0].id = 4;  // the first new symbol
    symbols[2].parts[0].rdx = -1;
    symbols[2].parts[0].rdy = 2;
    symbols[3].bitmap = Image(28, 12);
    symbols[3].parts.resize(2);
    symbols[3].parts[0].id = 5;  // the aggregate above
    symbols[3].parts[1].id = 1, symbols[3].parts[1].s = 12, symbols[3].parts[1].t = 3;
    std::vector<Image> made;
    const Bytes globals = Segment(0, 0, {}, 0, jbig2test::SymbolDictData(inputs, 0));
    const Bytes page =
        Concat({jbig2test::Page(40, 20),
                Segment(2, 0, {0}, 1,
                        jbig2test::HuffRefAggDictData(4, inputs, symbols, rtemplate, &made))});
    JBIG2Stream s(page.data(), page.size(), globals.data(), globals.size());
    const auto* dict = static_cast<const JBIG2SymbolDict*>(s.FindSegment(2));
    ASSERT_NE(dict, nullptr) << "template " << rtemplate;
    ASSERT_EQ(dict->symbols.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
      const JBIG2Bitmap& b = *dict->symbols[i];
      ASSERT_EQ(b.width(), made[i].w) << i;
      ASSERT_EQ(b.height(), made[i].h) << i;
      int wrong = 0, black = 0;
      for (int32_t y = 0; y < b.height(); ++y)
        for (int32_t x = 0; x < b.width(); ++x) {
          wrong += b.GetPixel(x, y) != made[i].at(x, y);
          black += made[i].at(x, y);
        }
      EXPECT_EQ(wrong, 0) << "template " << rtemplate << " symbol " << i;
      EXPECT_GT(black, 5) << i;
    }
  }
}

// Hostile counts in Huffman segments end them quickly: a text region promising four billion
// instances over a few bytes, a dictionary promising a million symbols.
TEST(Jbig2Huffman, HostileCounts) {
  std::vector<Image> symbols = {jbig2test::MakePicture(5, 7, 1), jbig2test::MakePicture(6, 7, 2)};
  jbig2test::HuffTextOptions o;
  HuffInstance one;
  one.s = one.t = 1;
  Bytes text = jbig2test::HuffTextRegionData(30, 20, 0, 0, 0, symbols, {one}, o);
  // The instance count follows the region information, the flags and the Huffman flags.
  text[21] = text[22] = text[23] = text[24] = 0xFF;
  const Bytes globals = Segment(0, 0, {}, 0, jbig2test::SymbolDictData(symbols, 0));
  const Bytes page = Concat({jbig2test::Page(30, 20), Segment(2, 6, {0}, 1, text)});
  JBIG2Stream s(page.data(), page.size(), globals.data(), globals.size());
  ASSERT_NE(s.page(), nullptr);
  // A dictionary of one class of two symbols claiming 2^20 new ones.
  jbig2test::HuffClass cls;
  cls.height = 7;
  cls.symbols = symbols;
  Bytes dict = jbig2test::HuffSymbolDictData({cls}, {});
  dict[6] = 0x00, dict[7] = 0x10, dict[8] = 0x00, dict[9] = 0x00;  // new symbols
  EXPECT_EQ(DecodeSymbolDict(3, dict.data(), dict.size(), {}, {}, uint64_t(1) << 30), nullptr);
  // A user table asked for and not referred to.
  jbig2test::HuffDictOptions user;
  user.dh = 3;
  user.user = {HuffCoder::Standard(4)};
  const Bytes wants_table = jbig2test::HuffSymbolDictData({cls}, user);
  EXPECT_EQ(DecodeSymbolDict(3, wants_table.data(), wants_table.size(), {}, {}, 1 << 20), nullptr);
  const std::vector<const JBIG2HuffmanTable*> tables = {&Jbig2StandardTable(4)};
  EXPECT_NE(DecodeSymbolDict(3, wants_table.data(), wants_table.size(), {}, tables, 1 << 20),
            nullptr);
}

}  // namespace
}  // namespace pdf
