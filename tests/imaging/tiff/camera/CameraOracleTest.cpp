// Camera identification of DNG files written by tifffile: DNGVersion makes maker 0 whatever the
// Make says, and the CFA tags give the pattern word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

// Writes an 8 x 8 16-bit CFA image with DNG tags: DNGVersion 1.4, the 2 x 2 pattern, a
// ColorMatrix1 and a Make, in the given byte order.
constexpr const char* kWriter = R"(
import sys, numpy, tifffile
path, order, pattern = sys.argv[1], sys.argv[2], [int(v) for v in sys.argv[3].split(',')]
matrix = (7000, 10000, -2000, 10000, -500, 10000, -4000, 10000, 12000, 10000, 1500, 10000,
          -800, 10000, 1900, 10000, 6000, 10000)
tags = [(50706, 'B', 4, (1, 4, 0, 0), True), (33421, 'H', 2, (2, 2), True),
        (33422, 'B', 4, tuple(pattern), True), (50721, '2i', 9, matrix, True),
        (271, 's', 0, 'NIKON CORPORATION', True), (272, 's', 0, 'NIKON D100', True)]
tifffile.imwrite(path, numpy.zeros((8, 8), numpy.uint16), photometric='cfa', byteorder=order,
                 extratags=tags)
)";

TEST(CameraOracle, TifffileDngsIdentifyWithTheirPatternWord) {
  struct Case {
    const char* name;
    const char* pattern;
    uint32_t named;  // the pattern word before the second greens are marked
    const char* order;
  };
  const Case cases[] = {
      {"RGGB", "0,1,1,2", 0x94949494, "<"},
      {"GRBG", "1,0,2,1", 0x61616161, "<"},
      {"BGGR", "2,1,1,0", 0x16161616, ">"},
      {"GBRG", "1,2,0,1", 0x49494949, ">"},
  };
  tsl::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".dng");
    const auto r = tsl::testing::RunProgram(
        {tsl::testing::OraclePython(), "-c", kWriter, path, c.order, c.pattern});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string bytes = tsl::testing::ReadFile(path);
    VMemStream stream(bytes.data(), bytes.size());
    Parser parser(&stream);
    ASSERT_TRUE(parser.ReadAll()) << c.name;
    EXPECT_EQ(parser.big_endian(), c.order[0] == '>');
    CameraFields fields;
    SetupCameraRaw(parser, &fields);
    EXPECT_EQ(fields.maker, kMakerDng) << c.name;  // though the Make and Model are listed
    EXPECT_EQ(fields.model, 0xFFFF) << c.name;
    EXPECT_EQ(parser.FindItem(0, 254), nullptr) << c.name;  // nothing rewritten
    uint32_t filters = 0;
    int32_t colors[4] = {};
    char error[64] = {};
    ASSERT_EQ(ReadCfaPattern(parser, &filters, colors, error, sizeof(error)), kRCOK) << c.name;
    EXPECT_EQ(colors[0], 3) << c.name;
    // Each second green reads as colour 3; taking the marks away gives the named word.
    uint32_t unmarked = filters;
    for (int shift = 0; shift < 32; shift += 2) {
      if (((filters >> shift) & 3) == 3) {
        unmarked &= ~(2u << shift);
      }
    }
    EXPECT_EQ(unmarked, c.named) << c.name << std::hex << " " << filters;
    EXPECT_NE(filters, c.named) << c.name;
    const IFDItem* matrix = parser.FindItem(0, 50721);
    ASSERT_NE(matrix, nullptr) << c.name;
    EXPECT_EQ(matrix->count, 9u);
    EXPECT_FLOAT_EQ(matrix->GetReal(2), -0.05f) << c.name;
  }
}

}  // namespace
}  // namespace glib::Libtiff
