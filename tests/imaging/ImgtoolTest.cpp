// imgtool end to end, judged by ImageMagick and Pillow: raw page rows into files, the fast
// reducing save and rectangle copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::OracleTool;
using tsl::testing::RunProgram;

class Imgtool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tsl::testing::HasOracle("compare"));
    // A 97 x 61 page of random pixels in storage order (blue, green, red).
    const auto r = RunProgram({tsl::testing::OraclePython(), "-c",
                               "import random,sys; random.seed(7); "
                               "sys.stdout.buffer.write(bytes(random.randrange(256) "
                               "for _ in range(97*61*3)))"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    tsl::testing::WriteFile(raw_, r.out);
  }
  std::string Ae(const std::string& a, const std::string& b) {
    const auto r = RunProgram({OracleTool("compare"), "-metric", "AE", a, b, "null:"});
    return r.err;
  }
  tsl::testing::TempDir dir_;
  std::string raw_ = dir_.File("page.raw");
  std::string ref_ = "bgr:" + raw_;
};

TEST_F(Imgtool, RawRowsBecomeAnIdenticalBmp) {
  const std::string out = dir_.File("out.bmp");
  auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "raw2img", "--width", "97", "--height",
                       "61", "--format", "0x03010308", raw_, out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({OracleTool("compare"), "-metric", "AE", "-size", "97x61", "-depth", "8", ref_,
                  out, "null:"});
  EXPECT_EQ(r.err, "0");
  const char* const same_rows =
      "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "raw = open(sys.argv[2], 'rb').read(); "
      "bgr = bytes(b for i in range(0, len(raw), 3) for b in raw[i:i+3][::-1]); "
      "print(im.size == (97, 61) and im.tobytes() == bgr)";
  r = RunProgram({tsl::testing::OraclePython(), "-c", same_rows, out, raw_});
  EXPECT_EQ(r.out, "True\n") << r.err;
}

TEST_F(Imgtool, FastSaveReducesToTheRequestedColours) {
  for (const char* bits : {"8", "1"}) {
    const std::string out = dir_.File(std::string("fast") + bits + ".bmp");
    auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "raw2img", "--width", "97", "--height",
                         "61", "--format", "24", "--fast", "--bits", bits, raw_, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = RunProgram({OracleTool("identify"), "-format", "%k", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const int colours = std::atoi(r.out.c_str());
    if (std::string(bits) == "8") {
      EXPECT_LE(colours, 256);
      EXPECT_GT(colours, 16);
    } else {
      EXPECT_EQ(colours, 2);
    }
  }
}

TEST_F(Imgtool, CopiedRectangleEqualsACrop) {
  const std::string out = dir_.File("crop.bmp");
  const std::string ref = dir_.File("crop.png");
  auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "raw2img", "--width", "97", "--height",
                       "61", "--format", "24", "--rect", "10,5,-1,-1", raw_, out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({OracleTool("convert"), "-size", "97x61", "-depth", "8", ref_, "-crop",
                  "87x56+10+5", "+repage", ref});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Ae(ref, out), "0");
}

TEST_F(Imgtool, DetectNamesTheFormatAndConvertRoundTrips) {
  const std::string bmp = dir_.File("rose.bmp");
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-type", "TrueColor", bmp}).exit_code, 0);
  const std::string upper = dir_.File("upper.gif");
  tsl::testing::WriteFile(upper, "GIF89A......");
  const std::string pdf = dir_.File("page.pdf");
  ASSERT_EQ(RunProgram({tsl::testing::BuiltFile("imgtool"), "convert", bmp, pdf}).exit_code, 0);
  // Recognised files show their format alone; an unrecognised one fails the run.
  auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "detect", bmp, pdf});
  EXPECT_EQ(r.out, bmp + ": BMP\n" + pdf + ": PDF\n");
  EXPECT_EQ(r.exit_code, 0);
  r = RunProgram({tsl::testing::BuiltFile("imgtool"), "detect", bmp, upper});
  EXPECT_EQ(r.out, bmp + ": BMP\n" + upper + ": - NSUP\n");
  EXPECT_EQ(r.exit_code, 1);
  const std::string copy = dir_.File("copy.bmp");
  ASSERT_EQ(RunProgram({tsl::testing::BuiltFile("imgtool"), "convert", bmp, copy}).exit_code, 0);
  EXPECT_EQ(Ae(bmp, copy), "0");
}

}  // namespace

// Rotation, mirroring and conversion through imgtool, judged by ImageMagick.
class ImgtoolOperations : public Imgtool {
 protected:
  void SetUp() override {
    Imgtool::SetUp();
    const std::string convert = OracleTool("convert");
    auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "raw2img", "--width", "97", "--height",
                         "61", "--format", "24", raw_, rgb_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = RunProgram({convert, rgb_, "-colors", "200", "-type", "Palette", "-compress", "none",
                    "BMP3:" + palette_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = RunProgram({convert, rgb_, "-monochrome", "-compress", "none", "BMP3:" + mono_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 32-bit rows: the 97 x 61 x 3 random bytes read as 4-byte pixels of fewer rows.
    r = RunProgram({tsl::testing::BuiltFile("imgtool"), "raw2img", "--width", "97", "--height",
                    "45", "--format", "32", raw_, rgba_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string rgb_ = dir_.File("rgb.bmp");
  std::string palette_ = dir_.File("palette.bmp");
  std::string mono_ = dir_.File("mono.bmp");
  std::string rgba_ = dir_.File("rgba.bmp");
};

TEST_F(ImgtoolOperations, RightAngleRotationsEqualImageMagick) {
  for (const std::string& in : {rgb_, palette_, mono_, rgba_}) {
    for (const char* degrees : {"90", "180", "270"}) {
      const std::string out = dir_.File("turned.bmp");
      const std::string ref = dir_.File("ref.bmp");
      auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "rotate", in, out, degrees});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      r = RunProgram({OracleTool("convert"), in, "-rotate", degrees, ref});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(Ae(out, ref), "0") << in << " " << degrees;
    }
  }
}

TEST_F(ImgtoolOperations, MirrorsEqualFlopAndFlip) {
  for (const std::string& in : {rgb_, palette_, mono_}) {
    for (const auto& [flag, im] : {std::pair{"--h", "-flop"}, std::pair{"--v", "-flip"}}) {
      const std::string out = dir_.File("mirrored.bmp");
      const std::string ref = dir_.File("ref.bmp");
      auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "mirror", in, out, flag});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      r = RunProgram({OracleTool("convert"), in, im, ref});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(Ae(out, ref), "0") << in << " " << flag;
    }
  }
}

TEST_F(ImgtoolOperations, FreeRotationGrowsTheImage) {
  const std::string out = dir_.File("free.bmp");
  auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "rotate", rgb_, out, "30", "--smooth",
                       "--fill", "ff0000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({OracleTool("identify"), "-format", "%wx%h %[pixel:p{0,0}]", out});
  // 97 x 61 at 30 degrees: 97 cos 30 + 61 sin 30 by 97 sin 30 + 61 cos 30.
  EXPECT_EQ(r.out, "115x101 srgb(255,0,0)");
}

TEST_F(ImgtoolOperations, ColourSpaceConversionsReduceColours) {
  struct Case {
    std::vector<std::string> args;
    int max_colours;
  };
  const Case cases[] = {
      {{"--format", "0x02010108", "--colors", "16"}, 16}, {{"--format", "0x02010104"}, 16},
      {{"--format", "0x01010101", "--dither", "0"}, 2},   {{"--format", "0x01010101"}, 2},
      {{"--format", "0x01010104", "--dither", "0"}, 16},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.File("reduced.bmp");
    std::vector<std::string> argv = {tsl::testing::BuiltFile("imgtool"), "colorspace", rgb_, out};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = RunProgram({OracleTool("identify"), "-format", "%k %z", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int colours = 0;
    int depth = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &colours, &depth), 2) << r.out;
    EXPECT_LE(colours, c.max_colours) << c.args[1];
    EXPECT_GE(colours, 2) << c.args[1];
  }
}
