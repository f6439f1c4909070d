// imgtool save and info: files pass through the exported image-data functions and open in
// ImageMagick with the source's pixels.
#include <gtest/gtest.h>

#include <string>

#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

TEST(formats_bmp_tga_pcx_imgtool, SaveAndInfoThroughTheExports) {
  const std::string dir = TempDir();
  const std::string src = dir + "/tool_src.bmp";
  // "rose:" is a picture built into ImageMagick, 70 x 46 pixels, which is where the sizes expected
  // below come from.
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "bmp3:" + src}).exit_code, 0);
  struct Case {
    std::string out;
    std::vector<std::string> options;
    // False where the lower bit depth cannot hold the source's colours; only the size is checked
    // then.
    bool keeps_colours;
  };
  const Case cases[] = {
      {dir + "/tool.tga", {"--rle"}, true},
      {dir + "/tool_td.bmp", {"--topdown"}, true},
      {dir + "/tool.pcx", {}, true},
      {dir + "/tool8.pcx", {"--bpp", "8"}, false},
      {dir + "/tool565.bmp", {"--bpp", "16"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {tsl::testing::BuiltFile("imgtool"), "save", src, c.out};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto r = RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << c.out << r.err;
    EXPECT_EQ(RunProgram({OracleTool("identify"), "-format", "%w %h", c.out}).out, "70 46");
    if (c.keeps_colours) {
      // ImageMagick's compare prints its metric on the error stream. AE counts the differing
      // pixels, so "0" means that the pictures are equal.
      EXPECT_EQ(RunProgram({OracleTool("compare"), "-metric", "AE", src, c.out, "null:"}).err, "0")
          << c.out;
    }
  }
  const std::string dcx = dir + "/tool.dcx";
  // Appending to a file left by an earlier run would raise the page count above 2. The result is
  // ignored because the file is normally absent.
  std::remove(dcx.c_str());
  // The first pass has no file to append to and must create it; the second adds the other page.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(
        RunProgram({tsl::testing::BuiltFile("imgtool"), "save", src, dcx, "--append"}).exit_code,
        0);
  const auto info = RunProgram({tsl::testing::BuiltFile("imgtool"), "info", dcx});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("pages 2\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("width 70\n"), std::string::npos) << info.out;
  // Pages count from 0, so "1" is the second and last page, and "2" below is the first number out
  // of range.
  const auto page = RunProgram(
      {tsl::testing::BuiltFile("imgtool"), "save", dcx, dir + "/page2.bmp", "--page", "1"});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  const auto bad = RunProgram(
      {tsl::testing::BuiltFile("imgtool"), "save", dcx, dir + "/page3.bmp", "--page", "2"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("BADA"), std::string::npos) << bad.err;
}

// imgtool thumb: a JFXX thumbnail written by imgtool save comes back as stored; a file
// without one gives "TMIS" unless the decoded fallback is asked for, which fits the box.
TEST(formats_bmp_tga_pcx_imgtool, ThumbnailThroughTheExports) {
  const std::string dir = TempDir();
  const std::string src = dir + "/thumb_src.bmp";
  // Widening the 70 x 46 picture to 400 gives a height of 263, since 46 * 400 / 70 is 262.9.
  ASSERT_EQ(
      RunProgram({OracleTool("convert"), "rose:", "-resize", "400x", "bmp3:" + src}).exit_code, 0);
  const std::string with = dir + "/with_thumb.jpg";
  const std::string without = dir + "/without_thumb.jpg";
  ASSERT_EQ(
      RunProgram({tsl::testing::BuiltFile("imgtool"), "save", src, with, "--thumbnail", "132x100"})
          .exit_code,
      0);
  ASSERT_EQ(RunProgram({tsl::testing::BuiltFile("imgtool"), "save", src, without}).exit_code, 0);
  const std::string out = dir + "/thumb.png";

  const auto stored = RunProgram({tsl::testing::BuiltFile("imgtool"), "thumb", with, out});
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  // The width limits the fit in the 132 x 100 box: 263 * 132 / 400 is 86.8, rounded to 87.
  EXPECT_EQ(stored.out, "RCOK 132 x 87\n");
  EXPECT_EQ(RunProgram({OracleTool("identify"), "-format", "%w %h", out}).out, "132 87");

  // The same source saved without a thumbnail must be reported as lacking one, not quietly
  // decoded.
  const auto missing = RunProgram({tsl::testing::BuiltFile("imgtool"), "thumb", without, out});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("TMIS"), std::string::npos) << missing.err;

  const auto decoded = RunProgram(
      {tsl::testing::BuiltFile("imgtool"), "thumb", without, out, "--fallback", "--box", "64x64"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  // 263 * 64 / 400 is 42.1, so the picture fits the box as 64 x 42. This size also tells the new
  // output from the 132 x 87 picture written to the same path earlier.
  EXPECT_EQ(RunProgram({OracleTool("identify"), "-format", "%w %h", out}).out, "64 42");
}

}  // namespace

// A bilevel page stays bilevel with --bpp 1 --gray: a 1-bit TIFF with the source's pixels.
TEST(formats_bmp_tga_pcx_imgtool, BilevelSaveKeepsOneBit) {
  // The using-directive in the unnamed namespace above still applies here, because the enclosing
  // scope implicitly uses that namespace.
  const std::string dir = TempDir();
  const std::string g4 = dir + "/bilevel_g4.tif";
  const std::string out = dir + "/bilevel_out.tif";
  // Group 4 coding exists only for bilevel pictures, so the source is sure to have one bit per
  // pixel.
  ASSERT_EQ(RunProgram({OracleTool("convert"), "-size", "96x64", "pattern:checkerboard",
                        "-monochrome", "-compress", "Group4", g4})
                .exit_code,
            0);
  // In TIFF, compression 1 means uncompressed data, so the output differs from its source in
  // coding but not in pixels.
  const auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "save", g4, out, "--bpp", "1",
                             "--gray", "--tiff", "compression=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The depth needs its own check: an 8-bit file with the same black and white pixels would pass
  // the comparison below.
  EXPECT_EQ(RunProgram({OracleTool("identify"), "-format", "%z", out}).out, "1");
  EXPECT_EQ(RunProgram({OracleTool("compare"), "-metric", "AE", g4, out, "null:"}).err, "0");
}
