// Our decoder (through pdftool jbig2) against jbig2dec: the two PBM files must be equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/pdf/render/Jbig2Oracle.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"
#include "tests/support/Testing.h"

namespace {

using jbig2test::Bytes;
using jbig2test::Concat;
using jbig2test::ExpectSameAsReference;
using jbig2test::Image;
using jbig2test::Page;
using jbig2test::Segment;

TEST(Jbig2Oracle, PdfStandardExample) {
  const Bytes globals =
      jbig2test::ReadFile(tsl::testing::TestDataPath("pdf/jbig2/example.globals.jb2"));
  const Bytes page = jbig2test::ReadFile(tsl::testing::TestDataPath("pdf/jbig2/example.page.jb2"));
  ASSERT_FALSE(globals.empty());
  ExpectSameAsReference(page, globals, "example");
}

// Every template with and without typical prediction, nominal and moved adaptive pixels,
// widths that end inside a byte.
TEST(Jbig2Oracle, GenericRegions) {
  for (int templ = 0; templ < 4; ++templ)
    for (bool tpgdon : {false, true})
      for (bool moved : {false, true}) {
        jbig2test::GenericOptions o;
        o.templ = templ;
        o.tpgdon = tpgdon;
        if (templ != 0) {
          o.at[0] = templ == 1 ? 3 : 2;
          o.at[1] = -1;
        }
        if (moved) {
          o.at[0] = -2, o.at[1] = 0;
          o.at[2] = 5, o.at[3] = -2;
          o.at[4] = -6, o.at[5] = -1;
          o.at[6] = 0, o.at[7] = -3;
        }
        const Image img = jbig2test::MakePicture(61 - templ * 8, 40, uint32_t(templ + 1));
        const Bytes page = Concat(
            {Page(70, 50), Segment(2, 38, {}, 1, jbig2test::GenericRegionData(img, 5, 3, 0, o))});
        ExpectSameAsReference(page, {},
                              "template " + std::to_string(templ) + (tpgdon ? " tpgdon" : "") +
                                  (moved ? " moved" : ""));
      }
}

// The operators on a page of default pixel 1, regions overlapping at bit offsets.
TEST(Jbig2Oracle, CombinationOperators) {
  for (int op = 0; op <= 4; ++op) {
    const Image a = jbig2test::MakePicture(27, 19, 11);
    const Image b = jbig2test::MakePicture(23, 21, 12);
    const Bytes page =
        Concat({Page(50, 40, op == 1 ? 1 : 0, 0),
                Segment(2, 38, {}, 1, jbig2test::GenericRegionData(a, 3, 2, 0, {})),
                Segment(3, 39, {}, 1, jbig2test::GenericRegionData(b, 13, 9, op, {}))});
    ExpectSameAsReference(page, {}, "operator " + std::to_string(op));
  }
}

// Refinements of the page's pixels under the region. jbig2dec decodes no intermediate
// regions, and it takes another reference than the page rectangle for a region placed away
// from the origin, so these regions sit at the origin (the unit tests cover the rest).
TEST(Jbig2Oracle, RefinementRegions) {
  const Image a = jbig2test::MakePicture(33, 20, 21);
  const Image b = jbig2test::MakePicture(33, 20, 22);
  for (int templ = 0; templ < 2; ++templ)
    for (bool tpgron : {false, true})
      for (int op : {0, 2, 4}) {
        jbig2test::RefineOptions o;
        o.templ = templ;
        o.tpgron = tpgron;
        if (templ == 0)
          o.at[0] = -2, o.at[1] = -1, o.at[2] = 1, o.at[3] = 1;
        const Bytes page = Concat(
            {Page(40, 30), Segment(2, 38, {}, 1, jbig2test::GenericRegionData(a, 0, 0, 0, {})),
             Segment(3, 42, {}, 1, jbig2test::RefinementRegionData(b, a, 0, 0, op, o))});
        ExpectSameAsReference(page, {},
                              "refine template " + std::to_string(templ) +
                                  (tpgron ? " tpgron" : "") + " operator " + std::to_string(op));
      }
}

TEST(Jbig2Oracle, UnknownHeightPage) {
  const Image a = jbig2test::MakePicture(20, 10, 9);
  const Bytes page =
      Concat({Segment(1, 48, {}, 1, jbig2test::PageInfo(24, 0xFFFFFFFF, 0, 0, 0x8000 | 16)),
              Segment(2, 38, {}, 1, jbig2test::GenericRegionData(a, 2, 0, 0, {})),
              Segment(3, 50, {}, 1, Bytes{0, 0, 0, 16}),
              Segment(4, 38, {}, 1, jbig2test::GenericRegionData(a, 2, 16, 0, {})),
              Segment(5, 50, {}, 1, Bytes{0, 0, 0, 32}), Segment(6, 49, {}, 1, {})});
  ExpectSameAsReference(page, {}, "unknown height");
}

// Symbols in the globals and in the page, placed with every reference corner, transposed or
// not, in strips.
TEST(Jbig2Oracle, SymbolDictionaryAndTextRegion) {
  std::vector<Image> symbols;
  symbols.reserve(7);
  for (int i = 0; i < 7; ++i)
    symbols.push_back(jbig2test::MakePicture(5 + i % 3, 7 + (i / 3) * 2, uint32_t(40 + i)));
  // Heights must come in classes of increasing order.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const Image& a, const Image& b) { return a.h < b.h; });
  const Bytes dict = Segment(0, 0, {}, 0, jbig2test::SymbolDictData(symbols, 0));
  for (int corner = 0; corner < 4; ++corner)
    for (bool transposed : {false, true})
      for (int log_strips : {0, 2}) {
        jbig2test::TextOptions o;
        o.ref_corner = corner;
        o.transposed = transposed;
        o.log_strips = log_strips;
        o.ds_offset = log_strips == 2 ? -3 : 2;
        o.comb_op = corner == 2 ? 2 : 0;
        std::vector<jbig2test::Instance> inst;
        for (int line = 0; line < 4; ++line)
          for (int k = 0; k < 5; ++k)
            inst.push_back({uint32_t((line * 5 + k) % 7), int32_t(2 + k * 9 + line),
                            int32_t(8 + line * 12 + (k % 2))});
        const Bytes page = Concat(
            {Page(70, 64),
             Segment(2, 6, {0}, 1, jbig2test::TextRegionData(64, 60, 3, 2, 0, symbols, inst, o))});
        ExpectSameAsReference(page, dict,
                              "corner " + std::to_string(corner) +
                                  (transposed ? " transposed" : "") + " strips " +
                                  std::to_string(log_strips));
      }
  // The same dictionary in the page stream, templates 1 to 3.
  for (int templ = 1; templ < 4; ++templ) {
    std::vector<jbig2test::Instance> inst = {{0, 1, 9}, {3, 12, 9}, {6, 30, 9}};
    const Bytes page = Concat(
        {Page(60, 30), Segment(2, 0, {}, 1, jbig2test::SymbolDictData(symbols, templ)),
         Segment(3, 6, {2}, 1, jbig2test::TextRegionData(50, 20, 0, 0, 0, symbols, inst, {}))});
    ExpectSameAsReference(page, {}, "dictionary template " + std::to_string(templ));
  }
}

// Pattern dictionaries and halftone regions: templates, a rotated grid with skipping and the
// operators. (jbig2dec draws a region of default pixel 1 otherwise than filling it with 1
// before the patterns are drawn, so the default pixel stays 0 here.)
TEST(Jbig2Oracle, PatternDictionaryAndHalftone) {
  std::vector<Image> patterns;
  for (int i = 0; i < 6; ++i) {
    Image p(4, 4);
    for (int k = 0; k < i * 3 && k < 16; ++k)
      p.set((k * 5) % 4, (k * 3 + k / 4) % 4, 1);
    patterns.push_back(p);
  }
  for (int templ = 0; templ < 4; ++templ)
    for (bool rotated : {false, true}) {
      jbig2test::HalftoneOptions o;
      o.templ = templ;
      o.comb_op = rotated ? 2 : 0;
      if (rotated) {
        o.skip = true;
        o.gx = -3 * 256, o.gy = 2 * 256;
        o.rx = 4 * 256 - 60, o.ry = 90;
      } else {
        o.rx = 4 * 256;
      }
      const uint32_t gw = 12, gh = 9;
      std::vector<uint32_t> gray;
      for (uint32_t m = 0; m < gh; ++m)
        for (uint32_t n = 0; n < gw; ++n)
          gray.push_back((m * 3 + n * 7 + uint32_t(templ)) % 6);
      const Bytes page = Concat(
          {Page(50, 40), Segment(2, 16, {}, 1, jbig2test::PatternDictData(patterns, templ)),
           Segment(3, 22, {2}, 1,
                   jbig2test::HalftoneRegionData(45, 34, 2, 3, 0, gw, gh, gray, 4, 4, 6, o))});
      ExpectSameAsReference(
          page, {}, "halftone template " + std::to_string(templ) + (rotated ? " rotated" : ""));
    }
}

// MMR regions from tiffcp's G4 coder, with a region after each so that a wrong end position
// shows; widths that end inside a byte.
TEST(Jbig2Oracle, MmrGenericRegions) {
  ASSERT_TRUE(tsl::testing::HasOracle("pnmtotiff"));
  ASSERT_TRUE(tsl::testing::HasOracle("tiffcp"));
  for (int32_t w : {37, 64, 203}) {
    tsl::testing::TempDir dir;
    const Image img = jbig2test::MakePicture(w, 45, uint32_t(w));
    const Bytes packed = img.Packed();
    std::string pbm = "P4\n" + std::to_string(w) + " 45\n";
    pbm.append(packed.begin(), packed.end());
    tsl::testing::WriteFile(dir.File("a.pbm"), pbm);
    const tsl::testing::ProgramResult t =
        tsl::testing::RunProgram({"pnmtotiff", dir.File("a.pbm")});
    ASSERT_EQ(t.exit_code, 0) << t.err;
    tsl::testing::WriteFile(dir.File("a.tif"), t.out);
    const tsl::testing::ProgramResult c = tsl::testing::RunProgram(
        {"tiffcp", "-c", "g4", "-r", "10000", dir.File("a.tif"), dir.File("b.tif")});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    const Bytes strip = jbig2test::TiffStrip(jbig2test::ReadFile(dir.File("b.tif")));
    ASSERT_FALSE(strip.empty());
    Bytes data = jbig2test::RegionInfo(uint32_t(w), 45, 2, 1, 0);
    data.push_back(1);  // MMR
    data.insert(data.end(), strip.begin(), strip.end());
    const Image after = jbig2test::MakePicture(20, 9, 77);
    const Bytes page =
        Concat({Page(uint32_t(w) + 4, 60), Segment(2, 38, {}, 1, data),
                Segment(3, 38, {}, 1, jbig2test::GenericRegionData(after, 1, 50, 2, {}))});
    ExpectSameAsReference(page, {}, "mmr width " + std::to_string(w));
  }
}

}  // namespace

namespace {

// An immediate generic region whose data length is unknown (0xFFFFFFFF): its data ends at
// the end marker, then the row count gives its height. A region after it must be found, and
// a region height of 0xFFFFFFFF in the header is replaced by the row count.
TEST(Jbig2Oracle, GenericRegionOfUnknownLength) {
  const Image a = jbig2test::MakePicture(29, 21, 31);
  const Image after = jbig2test::MakePicture(12, 8, 32);
  for (bool unknown_height : {false, true})
    for (uint32_t rows : {21u, 15u}) {
      Bytes data = jbig2test::GenericRegionData(a, 2, 1, 0, {});
      if (unknown_height)
        data[4] = data[5] = data[6] = data[7] = 0xFF;
      jbig2test::PutU32(&data, rows);
      Bytes region = Segment(2, 38, {}, 1, data);
      region[7] = region[8] = region[9] = region[10] = 0xFF;  // the data length
      const Bytes page =
          Concat({Page(40, 36), region,
                  Segment(3, 38, {}, 1, jbig2test::GenericRegionData(after, 20, 25, 2, {}))});
      ExpectSameAsReference(page, {},
                            std::string("unknown length") +
                                (unknown_height ? ", unknown height" : "") + ", rows " +
                                std::to_string(rows));
    }
}

}  // namespace
