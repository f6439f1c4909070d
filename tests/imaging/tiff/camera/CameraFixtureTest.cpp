// The generator's synthetic files (scripts/camera-raw): each unpacked raw buffer equals the
// pattern the generator encoded, and the values gathered from the maker notes are the ones it
// wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/tiff/camera/RawDeveloper.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::CameraDecoded;
using tsl::testing::DecodeCamera;

struct Expected {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> samples;
};

Expected ReadExpected(const std::string& name) {
  const std::string bytes =
      tsl::testing::ReadFile(tsl::testing::TestDataPath("imaging/tiff/camera/" + name + ".expect"));
  Expected e;
  if (bytes.size() < 8)
    return e;
  std::memcpy(&e.width, bytes.data(), 4);
  std::memcpy(&e.height, bytes.data() + 4, 4);
  e.samples.resize(static_cast<size_t>(e.width) * e.height);
  if (bytes.size() == 8 + e.samples.size() * 2)
    std::memcpy(e.samples.data(), bytes.data() + 8, e.samples.size() * 2);
  return e;
}

std::vector<uint8_t> ReadTiff(const std::string& name) {
  const std::string bytes =
      tsl::testing::ReadFile(tsl::testing::TestDataPath("imaging/tiff/camera/" + name + ".tif"));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Every expected position holds its sample in its colour's channel; positions past the
// expected block stay 0.
void ExpectPattern(const CameraDecoded& d, const Expected& e, const std::string& name) {
  ASSERT_TRUE(d.raw.called) << name << ": " << d.message;
  ASSERT_GE(d.raw.width, e.width) << name;
  ASSERT_GE(d.raw.height, e.height) << name;
  int wrong = 0;
  for (int r = 0; r < d.raw.height && wrong < 5; ++r) {
    for (int c = 0; c < d.raw.width && wrong < 5; ++c) {
      const int color = CfaColor(d.raw.filters, r, c);
      const uint16_t want =
          r < e.height && c < e.width ? e.samples[static_cast<size_t>(r) * e.width + c] : 0;
      if (d.raw.At(r, c, color) != want) {
        ADD_FAILURE() << name << " at " << r << "," << c << ": " << d.raw.At(r, c, color)
                      << " want " << want;
        ++wrong;
      }
    }
  }
}

struct Fixture {
  const char* name;
  int bits;
  int black;
  float multipliers[4];  // 0: not checked
};

class CameraFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(CameraFixture, RawBufferEqualsThePatternAndDevelops) {
  const Fixture& f = GetParam();
  CameraDecoded d;
  DecodeCamera(&d, ReadTiff(f.name));
  ASSERT_EQ(d.rc, kRCOK) << f.name << ": " << d.message;
  ExpectPattern(d, ReadExpected(f.name), f.name);
  EXPECT_EQ(d.raw.bits, f.bits) << f.name;
  EXPECT_EQ(d.raw.black, f.black) << f.name;
  if (f.multipliers[0] != 0) {
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(d.raw.multipliers[i], f.multipliers[i], 1e-4) << f.name << " " << i;
  }
  EXPECT_NE(d.bitmap.header.pixels, nullptr);
  EXPECT_FALSE(d.truncated) << f.name;
}

TEST_P(CameraFixture, AThumbnailRequestIsUnsupported) {
  tsl::testing::CameraOptions options;
  options.box = 8;
  CameraDecoded d;
  DecodeCamera(&d, ReadTiff(GetParam().name), options);
  EXPECT_EQ(d.rc, kUNSF) << GetParam().name;
  EXPECT_FALSE(d.raw.called);
}

INSTANTIATE_TEST_SUITE_P(
    Generated,
    CameraFixture,
    ::testing::Values(
        // Pentax maker note: black (64 + 66 + 62 + 64) / 4; R 400, G 256, B 300, G2 260.
        Fixture{"pentax_ist_d", 12, 64, {400 / 256.f, 1, 300 / 256.f, 260 / 256.f}},
        Fixture{"pentax_ist_ds", 12, 64, {400 / 256.f, 1, 300 / 256.f, 260 / 256.f}},
        Fixture{"pentax_k10d", 12, 64, {400 / 256.f, 1, 300 / 256.f, 260 / 256.f}},
        // Fixed white balance, no matrix.
        Fixture{"hasselblad_500", 16, 0, {2.2f, 1.0f, 1.16f, 1.0f}},
        // Sony: no matrix rows here, so the daylight multipliers are 1.
        Fixture{"sony_dsc_r1", 14, 512, {1, 1, 1, 1}},
        // Dark columns 9..58 hold 1000 + row: black is their mean over all rows.
        Fixture{"sony_dsc_v3", 14, 1001, {1, 1, 1, 1}},
        Fixture{"sony_a200", 14, 0, {1, 1, 1, 1}},
        // The SR2 block (G 512, R 1024, B 768) replaces the private block's balance.
        Fixture{"sony_a700", 14, 254, {2, 1, 1.5f, 1}},
        // DNG: 16 significant bits without WhiteLevel; 12-bit black: 64 + mean(1.5, 2.5).
        Fixture{"dng_cfa8", 16, 0, {2, 1, 1 / 0.7f, 1}},
        Fixture{"dng_cfa12", 12, 66, {2, 1, 1 / 0.7f, 1}},
        Fixture{"dng_cfa16", 16, 0, {2, 1, 1 / 0.7f, 1}},
        Fixture{"dng_jpeg_tiles", 16, 0, {0, 0, 0, 0}},
        // Canon: dark means 200 and 210 give black 200 (odd columns lose 10); the multipliers
        // are the daylight ones of the model's matrix row (not checked here).
        Fixture{"canon_eos20d", 12, 200, {0, 0, 0, 0}},
        Fixture{"kodak_dc25", 8, 0, {1.0f, 1.179f, 1.209f, 1.036f}},
        Fixture{"kodak_dcs_pro_slr", 12, 0, {1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glib::Libtiff
