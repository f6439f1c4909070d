// imgtool convert on small hostile or damaged files that cost far more than their data: each
// run ends within a bound of processor time (uninstrumented 2 s) and 1 GiB resident, and says
// what the file lacked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/support/BoundedRuns.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace {

TEST(BoundedCost, SmallFilesEndWithinTheirBoundAndSaySo) {
  struct Case {
    const char* name;   // under imaging/
    const char* ext;    // of the output
    const char* words;  // in the run's messages; empty: none asked for
  };
  const Case cases[] = {
      // Page 2's BitsPerSample values lie past the end: every page was loaded on its own,
      // each load parsing all 500 directories again.
      {"hostile/tiff-500-pages-bad-entry.tif", ".tif",
       "page 2: the values of 1 directory entries (the first of tag 258) cannot be read"},
      // A generic region 64M pixels wide on a 64 x 40 page was decoded whole.
      {"hostile/pdf-jbig2-generic-wider-than-page.pdf", ".png", ""},
      // The only directory names itself as the next one.
      {"damaged/tiff-directory-loop.tif", ".png", "the chain of pages loops"},
      // Three frames, cut after the second without the trailer.
      {"damaged/gif-animation-cut.gif", ".tif",
       "file ends after frame 2 without its trailer; what followed it is lost"},
  };
  const std::string tool = tsl::testing::BuiltFile("imgtool");
  tsl::testing::TempDir dir;
  std::vector<tsl::testing::BoundedRun> runs;
  for (const Case& c : cases) {
    const std::string out = dir.File(std::to_string(runs.size()) + c.ext);
    runs.push_back(
        {{tool, "convert", tsl::testing::TestDataPath(std::string("imaging/") + c.name), out},
         c.name,
         out});
  }
  tsl::testing::BoundedLimits limits;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 20 : 2;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << run.input << ": " << result.log;
        for (const Case& c : cases) {
          if (run.input == c.name) {
            EXPECT_NE(result.log.find(c.words), std::string::npos)
                << run.input << ": " << result.log;
          }
        }
      });
  EXPECT_EQ(finished, runs.size());
}

// One strip of `width` x `height` samples of `bits` (8 or 1), every byte `fill`.
std::vector<uint8_t> FilledStrip(uint32_t width, uint32_t height, uint16_t bits, uint8_t fill) {
  return std::vector<uint8_t>(size_t{(width * bits + 7) / 8} * height, fill);
}

// A TIFF of `pages` uncompressed grey (or bilevel) pages, page k filled with byte k * 37.
std::string ManyPageTiff(uint32_t pages, uint32_t width, uint32_t height, uint16_t bits) {
  tsl::testing::TiffBuilder b(false, false);
  for (uint32_t k = 0; k < pages; ++k) {
    const std::vector<uint8_t> strip =
        FilledStrip(width, height, bits, static_cast<uint8_t>(k * 37));
    const uint64_t at = b.Append(strip);
    b.ChainIfd({{256, 4, 1, b.U32({width})},
                {257, 4, 1, b.U32({height})},
                {258, 3, 1, b.U16({bits})},
                {259, 3, 1, b.U16({1})},
                {262, 3, 1, b.U16({1})},
                {273, 4, 1, b.U32({at})},
                {277, 3, 1, b.U16({1})},
                {278, 4, 1, b.U32({height})},
                {279, 4, 1, b.U32({strip.size()})}});
  }
  return std::string(b.bytes.begin(), b.bytes.end());
}

// Many small pages cost what their data hold: every page of a TIFF of 10,000 pages is converted
// within the bound (a page's memory and the list of loaded pages once cost a mapping of its
// own and a move of the pages behind it: 6 s of processor time, most of it in the system), and
// the output holds every page, the last one as it came.
TEST(BoundedCost, ManyPageTiffsConvertWithinTheirBound) {
  struct Case {
    uint32_t pages;
    uint32_t width;
    uint32_t height;
    uint16_t bits;
  };
  const Case cases[] = {{10000, 4, 4, 8}, {10000, 16, 2, 1}, {3000, 40, 30, 8}};
  const std::string tool = tsl::testing::BuiltFile("imgtool");
  tsl::testing::TempDir dir;
  std::vector<tsl::testing::BoundedRun> runs;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.pages) + "-pages-" + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + "x" + std::to_string(c.bits);
    const std::string in = dir.File(name + ".tif");
    tsl::testing::WriteFile(in, ManyPageTiff(c.pages, c.width, c.height, c.bits));
    runs.push_back({{tool, "--quiet", "convert", in, dir.File(name + "-out.tif")}, name, ""});
  }
  tsl::testing::BoundedLimits limits;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 20 : 2;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << run.input << ": " << result.log;
      });
  EXPECT_EQ(finished, runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    const std::string out = runs[i].argv[3];
    const tsl::testing::ProgramResult info = tsl::testing::RunProgram({tool, "info", out});
    EXPECT_NE(info.out.find("\npages " + std::to_string(c.pages) + "\n"), std::string::npos)
        << runs[i].input;
    // The last page against the same page alone.
    const std::string alone = dir.File("alone.tif");
    const std::vector<uint8_t> strip = tsl::testing::WrapStrip(
        FilledStrip(c.width, c.height, c.bits, static_cast<uint8_t>((c.pages - 1) * 37)), c.width,
        c.height, c.bits, 1, 1, 1);
    tsl::testing::WriteFile(alone, std::string(strip.begin(), strip.end()));
    const std::string expected = dir.File("expected.bmp");
    const std::string last = dir.File("last.bmp");
    ASSERT_EQ(tsl::testing::RunProgram({tool, "convert", alone, expected}).exit_code, 0);
    const tsl::testing::ProgramResult drawn =
        tsl::testing::RunProgram({tool, "convert", out, last, "--page", std::to_string(c.pages)});
    ASSERT_EQ(drawn.exit_code, 0) << runs[i].input << ": " << drawn.err;
    EXPECT_EQ(tsl::testing::ReadFile(last), tsl::testing::ReadFile(expected)) << runs[i].input;
  }
}

}  // namespace
