// imgtool watermark: failures name what failed on standard error, and the watermarked page
// saves in every output format with the same pixels.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::OracleTool;
using tsl::testing::RunProgram;

class ImgtoolWatermark : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tsl::testing::HasOracle("convert"));
    const auto r =
        RunProgram({OracleTool("convert"), "-size", "160x90", "xc:white", "-fill", "#3060C0",
                    "-draw", "rectangle 10,10 70,60", "-type", "TrueColor", "BMP3:" + page_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  tsl::testing::TempDir dir_;
  std::string page_ = dir_.File("page.bmp");
};

TEST_F(ImgtoolWatermark, DamagedPicturesFailWithAMessage) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  // A metafile header cut short, and a file that is no picture at all.
  const Case cases[] = {
      {"cut.emf", std::string("\x01\0\0\0\x6C\0\0\0", 8), "could not be read"},
      {"cut.wmf", std::string("\xD7\xCD\xC6\x9A\0\0", 6), "could not be read"},
      {"text.png", "this is not an image", "could not be read"},
  };
  for (const Case& c : cases) {
    const std::string picture = dir_.File(c.name);
    tsl::testing::WriteFile(picture, c.bytes);
    const auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "watermark", page_,
                               dir_.File("out.bmp"), "--picture", picture});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.name), std::string::npos) << c.name << ": " << r.err;
  }
  const auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "watermark", page_,
                             dir_.File("out.bmp"), "--picture", dir_.File("none.emf")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

TEST_F(ImgtoolWatermark, EveryLosslessFormatHoldsTheSamePage) {
  const std::string picture = dir_.File("mark.bmp");
  auto r = RunProgram({OracleTool("convert"), "-size", "40x20", "xc:#C02020", "-type", "TrueColor",
                       "BMP3:" + picture});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string reference = dir_.File("out.bmp");
  r = RunProgram(
      {tsl::testing::BuiltFile("imgtool"), "watermark", page_, reference, "--picture", picture});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* ext : {"png", "tif", "tga", "pcx"}) {
    const std::string out = dir_.File(std::string("out.") + ext);
    r = RunProgram(
        {tsl::testing::BuiltFile("imgtool"), "watermark", page_, out, "--picture", picture});
    ASSERT_EQ(r.exit_code, 0) << ext << ": " << r.err;
    r = RunProgram({OracleTool("compare"), "-metric", "AE", reference, out, "null:"});
    EXPECT_EQ(r.err, "0") << ext;
  }
  // The red mark is on the page: the output differs from the page it started from.
  r = RunProgram({OracleTool("compare"), "-metric", "AE", page_, reference, "null:"});
  EXPECT_NE(r.err, "0");
}

}  // namespace
