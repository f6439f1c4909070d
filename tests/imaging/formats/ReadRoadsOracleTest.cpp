// Valid files of the common variants of every format, made at test time by other encoders,
// read on both roads of imgtool convert (the whole file, and page by page with --page) and
// judged against Pillow, libtiff's tiff2rgba or ImageMagick. read_roads.py holds the table of
// variants; each format is a suite of its own, so that the groups run as separate tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/Testing.h"

namespace {

void ExpectEveryVariantRead(const std::string& group) {
  const tsl::testing::ProgramResult r = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(),
       std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/formats/read_roads.py",
       tsl::testing::BuiltFile("imgtool"), group});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(ReadRoadsPng, EveryVariantShowsItsPicture) {
  ExpectEveryVariantRead("png");
}

TEST(ReadRoadsBmp, EveryVariantShowsItsPicture) {
  ExpectEveryVariantRead("bmp");
}

TEST(ReadRoadsTga, EveryVariantShowsItsPicture) {
  ExpectEveryVariantRead("tga");
}

TEST(ReadRoadsPcx, EveryVariantShowsItsPicture) {
  ExpectEveryVariantRead("pcx");
}

TEST(ReadRoadsGif, EveryVariantShowsItsPicture) {
  ExpectEveryVariantRead("gif");
}

TEST(ReadRoadsTiff, EveryVariantShowsItsPicture) {
  ExpectEveryVariantRead("tiff");
}

TEST(ReadRoadsJpeg, EveryVariantShowsItsPicture) {
  ExpectEveryVariantRead("jpeg");
}

}  // namespace
