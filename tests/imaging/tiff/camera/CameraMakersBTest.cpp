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
  uint64_t checksum;               // of the developed image (bilinear, as shot), recorded
};

const Case kCases[] = {
    {"nikon_d200", kMakerNikon, 12, 0, {2, 1, 1, 1}, 0x5d15a5697bfbc8c3ull},
    {"nikon_d100", kMakerNikon, 12, 0, {}, 0xbec22b7922a05cd3ull},
    {"nikon_e5700", kMakerNikon, 12, 0, {1, 1, 1, 1}, 0x1c58a763e7f24dc1ull},
    {"leaf", kMakerLeaf, 16, 0, {2, 4, 1, 4}, 0x3870bcf7a571919full},
    {"phaseone_plain", kMakerPhaseOne, 16, 0, {2, 1, 1.5f, 1}, 0xb0e764f7f0fc9180ull},
    {"phaseone_compressed", kMakerPhaseOne, 16, 0, {2, 1, 1.5f, 1}, 0xd31c9d9447289b58ull},
    {"minolta_a1", kMakerMinolta, 12, 0, {2, 1, 1.5f, 1}, 0xba9688bc0f55957aull},
    {"olympus_e3", kMakerOlympus, 12, 0, {2, 1, 1.5f, 1}, 0xd148067436b7c132ull},
    {"olympus_e300", kMakerOlympus, 12, 100, {}, 0x4dff674fc94d9f7full},
    {"olympus_c5050z", kMakerOlympus, 12, 0, {}, 0x7bda9e6527c08fc9ull},
    {"fuji_s9500", kMakerFujifilm, 14, 0, {2, 1, 1.5f, 1}, 0x282a2a309422afa9ull},
    {"panasonic_fz30", kMakerPanasonic, 16, 0, {2, 1, 1.5f, 1}, 0xf1de31022578cee9ull},
    {"samsung_gx1s", kMakerSamsung, 12, 13, {1, 1, 1, 1}, 0xffb58c05c4c790c5ull},
    {"mamiya_zd", kMakerMamiya, 12, 0, {1, 1, 1, 1}, 0x2662ee7da049488bull},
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
    EXPECT_EQ(tsl::testing::BitmapChecksum(d.bitmap), c.checksum);
  }
}

using tsl::testing::RawFile;
using tsl::testing::RawPage;

// A packed 12-bit CFA file of one flat value: dir 0 a small RGB preview holding Make and Model,
// dir 1 the raw image with a 2 x 2 RGGB pattern.
std::vector<uint8_t> FlatP12File(const char* make, const char* model, int width, int height) {
  RawFile f;
  RawPage preview;
  preview.tags = f.Base(2, 2, 8, 3, 2);
  preview.tags.push_back(f.Long(254, {1}));
  preview.tags.push_back(f.Ascii(271, make));
  preview.tags.push_back(f.Ascii(272, model));
  preview.strips.emplace_back(12, 0);
  RawPage raw;
  raw.tags = f.Base(width, height, 12, 1, 32803);
  raw.tags.push_back(f.Long(254, {0}));
  raw.tags.push_back(f.Short(33421, {2, 2}));
  raw.tags.push_back(f.Byte(33422, {0, 1, 1, 2}));
  raw.strips.push_back(
      tsl::testing::PackP12(std::vector<uint16_t>(size_t(width) * height, 2048), width, height));
  return f.Build({preview, raw});
}

TEST(CameraMakersB, NeutralInputDevelopsToGrey) {
  // Makers without a matrix row or camera balance: a flat raw image stays grey.
  for (const char* model : {"MAMIYA ZD", "GX-1L"}) {
    const bool mamiya = model[0] == 'M';
    CameraDecoded d;
    DecodeCamera(&d, FlatP12File(mamiya ? "Mamiya-OP Co.,Ltd." : "SAMSUNG", model, 8, 6));
    ASSERT_EQ(d.rc, kRCOK) << model << ": " << d.message;
    const auto& h = d.bitmap.header;
    ASSERT_EQ(h.format, EFormat::kRgb48);
    const uint64_t stride = h.GetRowBytes();
    for (int y = 0; y < h.height; ++y) {
      const auto* row = reinterpret_cast<const uint16_t*>(h.pixels + stride * uint64_t(y));
      for (int x = 0; x < h.width; ++x) {
        EXPECT_EQ(row[ptrdiff_t{3} * x], row[3 * x + 1]) << model << " " << x << "," << y;
        EXPECT_EQ(row[3 * x + 1], row[3 * x + 2]) << model << " " << x << "," << y;
        EXPECT_GT(row[ptrdiff_t{3} * x], 0);
      }
    }
  }
}

TEST(CameraMakersB, NikonD1xRowsAreDoubled) {
  for (bool stream : {false, true}) {
    CameraOptions options;
    options.stream = stream;
    CameraDecoded d;
    DecodeCamera(&d, FlatP12File("NIKON CORPORATION", "NIKON D1X", 8, 4), options);
    ASSERT_EQ(d.rc, kRCOK) << d.message;
    EXPECT_EQ(d.bitmap.header.width, 8);
    EXPECT_EQ(d.bitmap.header.height, 8);
    if (stream) {
      EXPECT_EQ(d.stream.size(), size_t{8} * 8 * 6);
    }
  }
}

TEST(CameraMakersB, PhaseOneRecordOutsideItsRawRowsIsRefused) {
  // The record's entries sit at 28 (8 past the block's directory header); entry 5 is the
  // image width (0x10C) and entry 4 the top margin (0x10B); their values are the last word.
  struct Case {
    size_t entry;
    uint32_t value;
  } cases[] = {{5, 1000}, {5, 0}, {4, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Fixture("phaseone_plain.tif");
    const size_t at = 28 + 16 * c.entry + 12;
    for (int k = 0; k < 4; ++k)
      file[at + k] = static_cast<uint8_t>(c.value >> (8 * k));
    CameraDecoded d;
    DecodeCamera(&d, file);
    EXPECT_EQ(d.rc, kBADI) << c.entry << " " << c.value;
    EXPECT_FALSE(d.raw.called);
  }
}

TEST(CameraMakersB, ThumbnailRequestsAreRefusedExceptMinolta) {
  for (const char* name : {"nikon_d200", "leaf", "olympus_e3", "panasonic_fz30"}) {
    CameraOptions options;
    options.box = 16;
    options.any_version = true;
    CameraDecoded d;
    DecodeCamera(&d, Fixture(std::string(name) + ".tif"), options);
    EXPECT_EQ(d.rc, kUNSF) << name;
  }
  // Minolta decodes its raw directory in full for a thumbnail request.
  CameraOptions options;
  options.box = 16;
  options.base = BaseOf("minolta_a1");
  CameraDecoded d;
  DecodeCamera(&d, Fixture("minolta_a1.tif"), options);
  EXPECT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_TRUE(d.raw.called);
}

TEST(CameraMakersB, MinoltaPreviewThumbnailIsItsJpeg) {
  // The preview the set-up makes of the maker note's thumbnail: a Compression 1 strip of a
  // JPEG stream whose first byte is not 0xFF. A thumbnail request decodes it as JPEG.
  const std::string jpeg =
      tsl::testing::ReadFile(tsl::testing::TestDataPath("tiff/decode/rgb.jpg"));
  std::vector<uint8_t> strip(jpeg.begin(), jpeg.end());
  strip[0] = 0;
  RawFile f;
  RawPage page;
  page.tags = f.Base(24, 16, 8, 3, 32803);
  page.tags.push_back(f.Ascii(271, "Minolta Co., Ltd."));
  page.tags.push_back(f.Ascii(272, "DiMAGE A1"));
  page.strips.push_back(strip);
  CameraOptions options;
  options.box = 16;
  CameraDecoded d;
  DecodeCamera(&d, f.Build({page}), options);
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_FALSE(d.raw.called);
  EXPECT_EQ(d.bitmap.header.format, EFormat::kRgba32);
  EXPECT_EQ(d.bitmap.header.width, 24);
  EXPECT_EQ(d.bitmap.header.height, 16);
  // A strip that is no JPEG at all is a bad file, not a crash.
  page.strips[0].assign(64, 0x11);
  CameraDecoded bad;
  DecodeCamera(&bad, f.Build({page}), options);
  EXPECT_EQ(bad.rc, kBADI);
}

}  // namespace
}  // namespace glib::Libtiff
