// The decoder's own behaviour: segments kept and dropped, the page, the byte interface and
// hostile data.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/render/jbig2/JBIG2Stream.h"
#include "pdf/render/jbig2/JBIG2SymbolDict.h"
#include "pdf/render/jbig2/JBIG2TextRegion.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"
#include "tests/support/BoundedRuns.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using jbig2test::Bytes;
using jbig2test::Segment;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Fixture(const char* name) {
  return jbig2test::ReadFile(tsl::testing::TestDataPath(std::string("pdf/jbig2/") + name));
}

int BlackPixels(const JBIG2Bitmap& b) {
  int n = 0;
  for (int32_t y = 0; y < b.height(); ++y)
    for (int32_t x = 0; x < b.width(); ++x)
      n += b.GetPixel(x, y);
  return n;
}

// The last byte of the data is read: a stream that ends in the page information's last
// field still has its page.
TEST(Jbig2Stream, ReadsTheLastByte) {
  const Bytes data = Segment(1, 48, {}, 1, jbig2test::PageInfo(9, 4, 1));
  JBIG2Stream s(data.data(), data.size());
  ASSERT_NE(s.page(), nullptr);
  EXPECT_EQ(s.page()->width(), 9);
  EXPECT_EQ(s.page()->height(), 4);
  EXPECT_EQ(s.page()->GetPixel(8, 3), 1);  // default pixel 1
}

TEST(Jbig2Stream, GetByteInvertsAndEnds) {
  jbig2test::Image img(16, 2);
  img.set(0, 0, 1);
  img.set(15, 1, 1);
  const Bytes data =
      Concat({Segment(1, 48, {}, 1, jbig2test::PageInfo(16, 2)),
              Segment(2, 38, {}, 1, jbig2test::GenericRegionData(img, 0, 0, 0, {}))});
  JBIG2Stream s(data.data(), data.size());
  EXPECT_EQ(s.GetByte(), -1);  // empty until Reset
  s.Reset();
  const int expected[] = {0x7F, 0xFF, 0xFF, 0xFE};
  for (int e : expected) {
    EXPECT_EQ(s.LookByte(), e);
    EXPECT_EQ(s.GetByte(), e);
  }
  EXPECT_EQ(s.GetByte(), -1);
  EXPECT_EQ(s.LookByte(), -1);
}

TEST(Jbig2Stream, NoPageInformationGivesNoPage) {
  const Bytes example = Fixture("example.page.jb2");
  // Only the text region: the page information segment (30 bytes) is cut off.
  JBIG2Stream s(example.data() + 30, example.size() - 30);
  EXPECT_EQ(s.page(), nullptr);
  EXPECT_FALSE(s.over_limit());
}

// The globals are decoded first; without them the text region has no symbols.
TEST(Jbig2Stream, GlobalsSupplyTheSymbols) {
  const Bytes globals = Fixture("example.globals.jb2");
  const Bytes page = Fixture("example.page.jb2");
  JBIG2Stream with(page.data(), page.size(), globals.data(), globals.size());
  ASSERT_NE(with.page(), nullptr);
  EXPECT_EQ(BlackPixels(*with.page()), 234);
  const JBIG2Segment* dict = with.FindSegment(0);
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->GetType(), 1);
  JBIG2Stream without(page.data(), page.size());
  ASSERT_NE(without.page(), nullptr);
  EXPECT_EQ(BlackPixels(*without.page()), 0);
}

TEST(Jbig2Stream, PageBeyondTheLimit) {
  const Bytes data = Segment(1, 48, {}, 1, jbig2test::PageInfo(100000, 100000));
  JBIG2Stream s(data.data(), data.size(), nullptr, 0, 1 << 20);
  EXPECT_EQ(s.page(), nullptr);
  EXPECT_TRUE(s.over_limit());
}

// An intermediate region refined by an immediate refinement is drawn and then forgotten.
TEST(Jbig2Stream, IntermediateRegionRefinedThenRemoved) {
  const jbig2test::Image a = jbig2test::MakePicture(21, 12, 5);
  const jbig2test::Image b = jbig2test::MakePicture(21, 12, 6);
  jbig2test::RefineOptions ro;
  const Bytes data =
      Concat({Segment(1, 48, {}, 1, jbig2test::PageInfo(40, 30)),
              Segment(2, 36, {}, 1, jbig2test::GenericRegionData(a, 3, 4, 0, {})),
              Segment(3, 42, {2}, 1, jbig2test::RefinementRegionData(b, a, 3, 4, 0, ro))});
  JBIG2Stream s(data.data(), data.size());
  ASSERT_NE(s.page(), nullptr);
  EXPECT_EQ(s.FindSegment(2), nullptr);
  for (int32_t y = 0; y < b.h; ++y)
    for (int32_t x = 0; x < b.w; ++x)
      ASSERT_EQ(s.page()->GetPixel(x + 3, y + 4), b.at(x, y)) << x << "," << y;
  // Two referred-to segments: the refinement is ignored and the intermediate region stays.
  const Bytes two =
      Concat({Segment(1, 48, {}, 1, jbig2test::PageInfo(40, 30)),
              Segment(2, 36, {}, 1, jbig2test::GenericRegionData(a, 3, 4, 0, {})),
              Segment(3, 42, {2, 2}, 1, jbig2test::RefinementRegionData(b, a, 3, 4, 0, ro))});
  JBIG2Stream t(two.data(), two.size());
  EXPECT_NE(t.FindSegment(2), nullptr);
  EXPECT_EQ(BlackPixels(*t.page()), 0);
}

TEST(Jbig2Stream, UnknownHeightPageGrows) {
  const jbig2test::Image a = jbig2test::MakePicture(20, 10, 9);
  const Bytes data =
      Concat({Segment(1, 48, {}, 1, jbig2test::PageInfo(24, 0xFFFFFFFF, 0, 0, 0x8000 | 8)),
              Segment(2, 38, {}, 1, jbig2test::GenericRegionData(a, 2, 0, 0, {})),
              Segment(3, 38, {}, 1, jbig2test::GenericRegionData(a, 2, 25, 0, {}))});
  JBIG2Stream s(data.data(), data.size());
  ASSERT_NE(s.page(), nullptr);
  EXPECT_EQ(s.page()->height(), 35);
  EXPECT_EQ(s.page()->GetPixel(2, 34), a.at(0, 9));
}

// A stream of its own whose page is larger than a picture completed with blank rows keeps the
// rows its regions reach (a 41-byte stream declaring 65,535 x 131,000 pixels wrote a 1 GB
// page), and says how many it declared; a smaller page, or one inside an image of that size,
// keeps its declared rows.
TEST(Jbig2Stream, PageOfItsOwnKeepsTheRowsItsRegionsReach) {
  const jbig2test::Image a = jbig2test::MakePicture(20, 10, 9);
  struct Case {
    uint32_t width, height;
    int default_pixel;
    bool region;         // a 20 x 10 region at (2, 100)
    uint32_t max_width;  // of the image around the stream; 0 for none
    int32_t rows;        // the page's rows
    uint32_t declared;   // declared_rows()
  };
  const Case cases[] = {
      {65535, 131000, 0, false, 0, 1, 131000}, {8192, 4096, 0, true, 0, 110, 4096},
      {8192, 4096, 1, true, 0, 110, 4096},     {4000, 4000, 0, true, 0, 4000, 0},
      {8192, 4096, 0, true, 8192, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " max " +
                 std::to_string(c.max_width));
    Bytes data = Segment(1, 48, {}, 1, jbig2test::PageInfo(c.width, c.height, c.default_pixel));
    if (c.region)
      data = Concat({data, Segment(2, 38, {}, 1, jbig2test::GenericRegionData(a, 2, 100, 0, {}))});
    JBIG2Stream s(data.data(), data.size(), nullptr, 0, uint64_t{1} << 30, c.max_width,
                  c.max_width != 0 ? c.height : 0);
    ASSERT_NE(s.page(), nullptr);
    EXPECT_EQ(s.page()->width(), int32_t(c.width));
    EXPECT_EQ(s.page()->height(), c.rows);
    EXPECT_EQ(s.declared_rows(), c.declared);
    EXPECT_FALSE(s.truncated());
    if (c.region) {
      EXPECT_EQ(s.page()->GetPixel(2, 109), a.at(0, 9));
      EXPECT_EQ(s.page()->GetPixel(2, 50), c.default_pixel);
    }
  }
}

// pdftool jbig2 on streams of a few bytes whose page (and region) declare far more: a 41-byte
// stream declaring a page of 65,535 x 131,000 pixels (18.7 s to write the 1 GB page), and a
// 120-byte one with a region of 65,535 x 65,535 on a page of that size, whose data run out in
// its first row. The page is the rows its regions reach, with words on the rows declared, in
// little time (a generous bound: the sanitizer build on a loaded machine).
TEST(Jbig2Stream, PdftoolWritesTheRowsAPageOfItsOwnReaches) {
  struct Case {
    const char* name;
    const char* words;
  };
  const Case cases[] = {
      {"jbig2-page-65535x131000.jb2", "the page declares 131000 rows; it keeps the 1 its regions"},
      {"jbig2-region-65535.jb2", "the page declares 65535 rows; it keeps the 1 its regions"},
  };
  tsl::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string in = tsl::testing::TestDataPath(std::string("pdf/jbig2/") + c.name);
    const std::string out = dir.File("page.pbm");
    const auto start = std::chrono::steady_clock::now();
    const tsl::testing::ProgramResult r = tsl::testing::RunProgram(
        {"timeout", "-s", "KILL", "120", tsl::testing::BuiltFile("pdftool"), "jbig2", in, out});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_LT(took.count(), 15.0) << c.name;
    EXPECT_NE(r.err.find(in + ": " + c.words), std::string::npos) << c.name << ": " << r.err;
    const std::string header = "P4\n65535 1\n";
    const Bytes page = jbig2test::ReadFile(out);
    ASSERT_EQ(page.size(), header.size() + 8192) << c.name;
    EXPECT_EQ(std::string(page.begin(), page.begin() + static_cast<ptrdiff_t>(header.size())),
              header)
        << c.name;
  }
}

// pdftool jbig2 on mutated streams whose regions outlast their data: a generic region
// 67,108,864 pixels wide over a page of 80 x 52 (its data end at a marker the decoder stood
// at for ever, past 20 s), a pattern dictionary of 67,108,865 patterns (a bitmap each, over
// 5 GB), and a text region over a symbol dictionary in the globals (past 90 s). Each region
// stops where its data end, the page keeps what they drew, in seconds and well under a
// gigabyte (the bounds of the mutated corpus).
TEST(Jbig2Stream, RegionsBeyondTheirDataEndWithTheData) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  auto data = [](const char* name) {
    return tsl::testing::TestDataPath(std::string("pdf/jbig2/") + name);
  };
  tsl::testing::TempDir dir;
  std::vector<tsl::testing::BoundedRun> runs;
  for (const char* name : {"jbig2-generic-width-64m.jb2", "jbig2-patterns-graymax-64m.jb2",
                           "jbig2-refinement-50000-square.jb2", "jbig2-unknown-height-grows.jb2"})
    runs.push_back({{pdftool, "jbig2", data(name), dir.File(std::string(name) + ".pbm")},
                    name,
                    dir.File(std::string(name) + ".pbm")});
  runs.push_back({{pdftool, "jbig2", data("jbig2-text-page-for-globals.jb2p"), dir.File("text.pbm"),
                   "--globals", data("jbig2-symbols-globals.jb2g")},
                  "jbig2-text-page-for-globals.jb2p",
                  dir.File("text.pbm")});
  tsl::testing::BoundedLimits limits;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 20 : 2;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir.path(),
      [](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << run.input << ": " << result.log;
      });
  EXPECT_EQ(finished, runs.size());
}

// Regions that declare far more than the page holds draw what a stream without them draws:
// a refinement of the page 50,000 pixels square kept for a refinement that never comes (it
// ran for more than 39 s), and on a striped page of unknown height a region 80M rows below
// the stripe being coded (the page grew to 671 MB).
TEST(Jbig2Stream, RegionsBeyondThePageDrawNothingThere) {
  struct Case {
    const char* name;
    size_t cut_from, cut_to;  // the bytes of the segment without which the page is the same
    int32_t height;
  };
  for (const Case& c : {Case{"jbig2-refinement-50000-square.jb2", 88, 141, 40},
                        Case{"jbig2-unknown-height-grows.jb2", 30, 124, 40}}) {
    const Bytes whole = Fixture(c.name);
    ASSERT_GE(whole.size(), c.cut_to) << c.name;
    Bytes without(whole.begin(), whole.begin() + std::ptrdiff_t(c.cut_from));
    without.insert(without.end(), whole.begin() + std::ptrdiff_t(c.cut_to), whole.end());
    JBIG2Stream a(whole.data(), whole.size());
    JBIG2Stream b(without.data(), without.size());
    ASSERT_NE(a.page(), nullptr) << c.name;
    ASSERT_NE(b.page(), nullptr) << c.name;
    EXPECT_EQ(a.page()->width(), 64) << c.name;
    EXPECT_EQ(a.page()->height(), c.height) << c.name;
    EXPECT_GT(BlackPixels(*a.page()), 0) << c.name;
    ASSERT_EQ(a.page()->size(), b.page()->size()) << c.name;
    EXPECT_EQ(std::memcmp(a.page()->data(), b.page()->data(), a.page()->size()), 0) << c.name;
  }
}

// A halftone region draws only over a pattern dictionary; over a symbol dictionary it draws
// nothing.
TEST(Jbig2Stream, HalftoneOverSymbolDictionaryDrawsNothing) {
  std::vector<jbig2test::Image> patterns(2, jbig2test::Image(4, 4));
  for (int i = 0; i < 4; ++i)
    patterns[1].set(i, i, 1);
  const std::vector<uint32_t> gray(6, 1);
  jbig2test::HalftoneOptions o;
  o.rx = 4 * 256;
  const Bytes region = jbig2test::HalftoneRegionData(12, 8, 0, 0, 0, 3, 2, gray, 4, 4, 2, o);
  const Bytes drawn = Concat({Segment(1, 48, {}, 1, jbig2test::PageInfo(12, 8)),
                              Segment(2, 16, {}, 1, jbig2test::PatternDictData(patterns, 0)),
                              Segment(3, 22, {2}, 1, region)});
  JBIG2Stream a(drawn.data(), drawn.size());
  ASSERT_NE(a.page(), nullptr);
  EXPECT_EQ(BlackPixels(*a.page()), 24);
  const Bytes wrong = Concat({Segment(1, 48, {}, 1, jbig2test::PageInfo(12, 8)),
                              Segment(2, 0, {}, 1, jbig2test::SymbolDictData(patterns, 0)),
                              Segment(3, 22, {2}, 1, region)});
  JBIG2Stream b(wrong.data(), wrong.size());
  ASSERT_NE(b.page(), nullptr);
  EXPECT_EQ(BlackPixels(*b.page()), 0);
}

// Every prefix and a run of single-byte changes of real streams decode without harm.
TEST(Jbig2Stream, DamagedStreamsAreSafe) {
  const Bytes globals = Fixture("example.globals.jb2");
  const Bytes page = Fixture("example.page.jb2");
  for (size_t n = 0; n <= page.size(); ++n)
    JBIG2Stream(page.data(), n, globals.data(), globals.size());
  for (size_t n = 0; n <= globals.size(); ++n)
    JBIG2Stream(page.data(), page.size(), globals.data(), n);
  for (size_t i = 0; i < globals.size(); ++i)
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
      Bytes g = globals;
      g[i] = v;
      JBIG2Stream s(page.data(), page.size(), g.data(), g.size(), 1 << 16);
    }
}

// A bitmap without columns still has rows to decode: a symbol of width 0 and a height of
// millions counts against the limit like a byte a row, so it cannot keep the decoder busy.
TEST(Jbig2Stream, RowsWithoutColumnsCountAgainstTheLimit) {
  EXPECT_TRUE(Jbig2SizeFits(0, 100, 1 << 16));
  EXPECT_FALSE(Jbig2SizeFits(0, 1 << 20, 1 << 16));
  EXPECT_FALSE(Jbig2SizeFits(0, INT32_MAX, uint64_t(1) << 30));
  EXPECT_EQ(Jbig2BitmapCost(0, 7), 7u);
  EXPECT_EQ(Jbig2BitmapCost(9, 7), 14u);
}

}  // namespace
}  // namespace pdf
