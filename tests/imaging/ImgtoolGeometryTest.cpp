// imgtool scale, crop and autocrop judged by ImageMagick.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::OracleTool;
using tsl::testing::RunProgram;

class ImgtoolGeometry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tsl::testing::HasOracle("compare")); }
  // A BMP of random pixels (24-bit) made by ImageMagick.
  std::string Noise(int w, int h) {
    std::string out = dir_.File("noise" + std::to_string(w) + "x" + std::to_string(h) + ".bmp");
    const auto r = RunProgram({OracleTool("convert"), "-seed", "5", "-size",
                               std::to_string(w) + "x" + std::to_string(h), "xc:", "+noise",
                               "Random", "-type", "TrueColor", "BMP3:" + out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
  }
  std::string Size(const std::string& file) {
    return RunProgram({OracleTool("identify"), "-format", "%wx%h", file}).out;
  }
  std::string Ae(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {OracleTool("compare"), "-metric", "AE"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back("null:");
    return RunProgram(argv).err;
  }
  tsl::testing::TempDir dir_;
};

TEST_F(ImgtoolGeometry, ScaleGivesExactSizes) {
  struct Case {
    int w, h;
    std::string box;
    bool fit;
    std::string mode;
    std::string size;
    std::string ext = "bmp";
  };
  const Case cases[] = {
      {300, 200, "256x256", true, "1", "256x171"},   // thumbnail
      {600, 2, "256x256", true, "1", "256x1"},       // height below one raised to 1
      {300, 200, "600x1000", true, "1", "600x400"},  // fit width
      {300, 200, "2000x400", true, "0", "600x400"},  // fit height
      {300, 200, "123x77", false, "1", "123x77"},    // rectangle
      // Every format saves with its own options (PNG and TIFF refused generic ones).
      {300, 200, "123x77", false, "1", "123x77", "png"},
      {300, 200, "123x77", false, "1", "123x77", "tif"},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.File("scaled." + c.ext);
    std::vector<std::string> argv = {
        tsl::testing::BuiltFile("imgtool"), "scale", Noise(c.w, c.h), out, c.box, "--mode", c.mode};
    if (c.fit) {
      argv.emplace_back("--fit");
    }
    const auto r = RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "RCOK " + c.size + "\n");
    EXPECT_EQ(Size(out), c.size);
  }
}

TEST_F(ImgtoolGeometry, CropEqualsConvertAndPadsWithTheFill) {
  const std::string in = Noise(97, 61);
  const std::string out = dir_.File("crop.bmp");
  const std::string ref = dir_.File("ref.bmp");
  auto r =
      RunProgram({tsl::testing::BuiltFile("imgtool"), "crop", in, out, "10", "20", "50", "30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({OracleTool("convert"), in, "-crop", "50x30+10+20", "+repage", "-type",
                  "TrueColor", "BMP3:" + ref});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Ae({out, ref}), "0");
  // Padding: the image lies at (10, 5) on a 120 x 80 sheet of the fill colour.
  r = RunProgram({tsl::testing::BuiltFile("imgtool"), "crop", in, out, "-10", "-5", "120", "80",
                  "--fill", "336699"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "RCOK 120x80\n");
  r = RunProgram({OracleTool("convert"), "-size", "120x80", "xc:#336699", in, "-geometry", "+10+5",
                  "-composite", "-type", "TrueColor", "BMP3:" + ref});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Ae({out, ref}), "0");
}

TEST_F(ImgtoolGeometry, AutocropAgreesWithTheTrimBox) {
  const std::string page = dir_.File("page.bmp");
  auto r = RunProgram({OracleTool("convert"), "-size", "200x150", "xc:white", "-fill", "black",
                       "-draw", "rectangle 20,20 179,129", "-fill", "white", "-draw",
                       "rectangle 40,40 100,100", "-type", "TrueColor", "BMP3:" + page});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string out = dir_.File("trim.bmp");
  r = RunProgram({tsl::testing::BuiltFile("imgtool"), "autocrop", page, out, "--color", "FFFFFF",
                  "--tol", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "RCOK 160x110\n");
  r = RunProgram({OracleTool("convert"), page, "-format", "%@", "info:"});
  EXPECT_EQ(r.out, "160x110+20+20");
  const std::string ref = dir_.File("trimref.bmp");
  r = RunProgram({OracleTool("convert"), page, "-crop", "160x110+20+20", "+repage", "-type",
                  "TrueColor", "BMP3:" + ref});
  EXPECT_EQ(Ae({out, ref}), "0");
}

}  // namespace
