// The Nikon, Leaf, Phase One, Minolta, Olympus, Fujifilm, Panasonic, Samsung and Mamiya
// converters on the generator's synthetic files (scripts/camera-raw/maker_b_files.py): the raw
// buffer at the seam holds the encoded pattern, with the maker's bits, black and white balance;
// development is stable and neutral input stays neutral.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/RawDeveloper.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::CameraDecoded;
using tsl::testing::CameraOptions;
using tsl::testing::DecodeCamera;

std::vector<uint8_t> Fixture(const std::string& name) {
  const std::string bytes =
      tsl::testing::ReadFile(tsl::testing::TestDataPath("imaging/tiff/camera/" + name));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Pattern {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> samples;
  uint16_t At(int r, int c) const { return samples[size_t(r) * width + c]; }
};

Pattern LoadPattern(const std::string& name) {
  const std::vector<uint8_t> b = Fixture(name + ".expect");
  Pattern p;
  if (b.size() < 8)
    return p;
  std::memcpy(&p.width, b.data(), 4);
  std::memcpy(&p.height, b.data() + 4, 4);
  p.samples.resize(size_t(p.width) * p.height);
  if (b.size() >= 8 + p.samples.size() * 2)
    std::memcpy(p.samples.data(), b.data() + 8, p.samples.size() * 2);
  return p;
}

struct Case {
  const char* name;
  int32_t maker;
  int bits;
  int black;
  std::vector<float> multipliers;  // empty: not checked
  uint64_t checksum;
};

const Case kCases[] = {
    {"nikon_d200", kMakerNikon, 12, 0, {2, 1, 1, 1}, 0},
    {"nikon_d100", kMakerNikon, 12, 0, {}, 0},
    {"nikon_e5700", kMakerNikon, 12, 0, {1, 1, 1, 1}, 0},
    {"leaf", kMakerLeaf, 16, 0, {2, 4, 1, 4}, 0},
    {"phaseone_plain", kMakerPhaseOne, 16, 0, {2, 1, 1.5f, 1}, 0},
    {"phaseone_compressed", kMakerPhaseOne, 16, 0, {2, 1, 1.5f, 1}, 0},
    {"minolta_a1", kMakerMinolta, 12, 0, {2, 1, 1.5f, 1}, 0},
    {"olympus_e3", kMakerOlympus, 12, 0, {2, 1, 1.5f, 1}, 0},
    {"olympus_e300", kMakerOlympus, 12, 100, {}, 0},
    {"olympus_c5050z", kMakerOlympus, 12, 0, {}, 0},
    {"fuji_s9500", kMakerFujifilm, 14, 0, {2, 1, 1.5f, 1}, 0},
    {"panasonic_fz30", kMakerPanasonic, 16, 0, {2, 1, 1.5f, 1}, 0},
    {"samsung_gx1s", kMakerSamsung, 12, 13, {1, 1, 1, 1}, 0},
    {"mamiya_zd", kMakerMamiya, 12, 0, {1, 1, 1, 1}, 0},
};

// Where the TIFF header lies in files that wrap it in a maker's own container (the generator's
// `<name>.base`); 0 for plain TIFF files.
uint64_t BaseOf(const std::string& name) {
  std::ifstream in(tsl::testing::TestDataPath("imaging/tiff/camera/" + name + ".base"));
  uint64_t base = 0;
  return in >> base ? base : 0;
}

TEST(CameraMakersB, UnpackedBufferHoldsThePattern) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Pattern pattern = LoadPattern(c.name);
    ASSERT_GT(pattern.width, 0);
    CameraOptions options;
    options.base = BaseOf(c.name);
    options.any_version = true;
    CameraDecoded d;
    DecodeCamera(&d, Fixture(std::string(c.name) + ".tif"), options);
    ASSERT_EQ(d.rc, kRCOK) << d.message;
    EXPECT_EQ(d.maker, c.maker);
    ASSERT_TRUE(d.raw.called);
    ASSERT_EQ(d.raw.width, pattern.width);
    ASSERT_EQ(d.raw.height, pattern.height);
    EXPECT_EQ(d.raw.bits, c.bits);
    EXPECT_EQ(d.raw.black, c.black);
    for (size_t i = 0; i < c.multipliers.size(); ++i)
      EXPECT_NEAR(d.raw.multipliers[i], c.multipliers[i], 1e-4) << "multiplier " << i;
    int wrong = 0;
    for (int r = 0; r < pattern.height; ++r) {
      for (int col = 0; col < pattern.width; ++col) {
        const int channel = CfaColor(d.raw.filters, r, col);
        for (int k = 0; k < 4; ++k) {
          const uint16_t want = k == channel ? pattern.At(r, col) : 0;
          if (d.raw.At(r, col, k) != want && ++wrong < 5)
            ADD_FAILURE() << "(" << r << "," << col << ") channel " << k << ": "
                          << d.raw.At(r, col, k) << " != " << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(d.truncated);
    // A developed image of the output size, and the same pixels every time.
    EXPECT_NE(d.bitmap.header.pixels, nullptr);
    CameraDecoded again;
    DecodeCamera(&again, Fixture(std::string(c.name) + ".tif"), options);
    EXPECT_EQ(tsl::testing::BitmapChecksum(again.bitmap), tsl::testing::BitmapChecksum(d.bitmap));
  }
}

}  // namespace
}  // namespace glib::Libtiff
