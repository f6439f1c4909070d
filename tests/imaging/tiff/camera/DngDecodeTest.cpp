// The DNG converter: depths and unpackers, the linearisation curve, black level with deltas,
// white level, colour matrices, calibration and neutral, default crop, LinearRaw, JPEG tiles,
// the row-stream path and the regression checksum of a developed neutral image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/tiff/camera/CameraColor.h"
#include "imaging/tiff/camera/RawDeveloper.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::CameraDecoded;
using tsl::testing::CameraOptions;
using tsl::testing::DecodeCamera;
using tsl::testing::RawFile;
using tsl::testing::RawPage;
using tsl::testing::RawTag;

// Each test assembles a small 8 x 6 DNG in memory, runs it through DecodeCamera and compares the
// CameraDecoded result with values worked out here. Pattern supplies the samples, CfaDng packs
// them into a single strip with the CFA tags, and ExpectRawEquals reads them back from the raw
// buffer plane by plane. LinearRaw, tiled and refused layouts build their RawPage by hand, because
// CfaDng writes only one-strip CFA files. Expected colour matrices go through the same
// CamXyzToRgbCam as production code, so those tests check the matrix handed to it and not its
// arithmetic.
constexpr int kW = 8;
constexpr int kH = 6;
// RGGB with the second green marked as colour 3.
constexpr uint32_t kRggb = 0xB4B4B4B4;

// Steps by 37 modulo 2^bits: at 8 bits sample 6 is 233 and sample 7 wraps from 270 to 14. The step
// is odd, so all 48 samples differ and a swapped or shifted pixel shows. The largest unwrapped
// value is 47 * 37 + 11 = 1750, so from 12 bits up nothing wraps.
std::vector<uint16_t> Pattern(int bits) {
  std::vector<uint16_t> s(static_cast<size_t>(kW) * kH);
  const int top = (1 << bits) - 1;
  for (int i = 0; i < kW * kH; ++i)
    s[i] = static_cast<uint16_t>((i * 37 + 11) % (top + 1));
  return s;
}

// A one-directory CFA DNG (RGGB) with the samples packed for `bits`, plus extra tags.
std::vector<uint8_t> CfaDng(const std::vector<uint16_t>& samples,
                            int bits,
                            const std::vector<RawTag>& extra = {},
                            bool big_endian = false) {
  RawFile f(big_endian);
  RawPage page;
  page.tags = f.Base(kW, kH, bits, 1, 32803);
  page.tags.push_back(f.Byte(50706, {1, 4, 0, 0}));
  page.tags.push_back(f.Short(33421, {2, 2}));
  // Both greens are stored as 1 here; the decoder is expected to tell them apart and report the
  // second as colour 3, which is how kRggb differs from the tag.
  page.tags.push_back(f.Byte(33422, {0, 1, 1, 2}));
  for (auto& t : extra)
    page.tags.push_back(t);
  std::vector<uint8_t> strip;
  if (bits == 8) {
    for (uint16_t s : samples)
      strip.push_back(uint8_t(s));
  } else if (bits == 16) {
    for (uint16_t s : samples) {
      // Only 16-bit samples follow the file's byte order; the packed depths below come out the
      // same for either order.
      const auto word = f.U16(s);
      strip.insert(strip.end(), word.begin(), word.end());
    }
  } else {
    // Any depth, most significant bit first, rows starting on a byte.
    const size_t row_bytes = (kW * bits + 7) / 8;
    // The bits are ORed in below, so the strip has to start as zeros.
    strip.assign(row_bytes * kH, 0);
    for (int r = 0; r < kH; ++r) {
      for (int c = 0; c < kW; ++c) {
        for (int b = 0; b < bits; ++b) {
          // Position of the bit within its row. At 12 bits, pixel 1 starts at bit 12, which is
          // byte 1 with mask 0x08, so it shares that byte with the last four bits of pixel 0.
          const size_t bit = static_cast<size_t>(c) * bits + b;
          if (samples[r * kW + c] >> (bits - 1 - b) & 1)
            strip[r * row_bytes + bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
      }
    }
  }
  page.strips.push_back(strip);
  return f.Build({page});
}

// Samples are row-major, kW x kH; a curve, when given, is indexed by the stored sample and must
// reach the largest one. The ASSERTs leave only this helper, so a calling test carries on after a
// failure.
void ExpectRawEquals(const CameraDecoded& d,
                     const std::vector<uint16_t>& samples,
                     const std::vector<uint16_t>* curve = nullptr) {
  ASSERT_TRUE(d.raw.called) << d.message;
  ASSERT_EQ(d.raw.width, kW);
  ASSERT_EQ(d.raw.height, kH);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) {
      const int color = CfaColor(d.raw.filters, r, c);
      const uint16_t want = curve ? (*curve)[samples[r * kW + c]] : samples[r * kW + c];
      ASSERT_EQ(d.raw.At(r, c, color), want) << r << "," << c;
      // The three other planes must stay 0; otherwise a second green written to plane 1 as well as
      // plane 3 would go unnoticed.
      for (int k = 0; k < 4; ++k) {
        if (k != color) {
          ASSERT_EQ(d.raw.At(r, c, k), 0);
        }
      }
    }
  }
}

// Both byte orders are tried at each depth. For 16 bits the order changes the sample words; for
// the other depths the strip is identical, so a failure in just one order points at the tags.
TEST(DngDecode, EveryDepthUnpacksToTheSamples) {
  for (int bits : {8, 10, 12, 14, 16}) {
    for (bool big : {false, true}) {
      const auto samples = Pattern(bits);
      CameraDecoded d;
      DecodeCamera(&d, CfaDng(samples, bits, {}, big));
      ASSERT_EQ(d.rc, kRCOK) << bits << " " << d.message;
      EXPECT_EQ(d.maker, 0);
      EXPECT_EQ(d.raw.filters, kRggb);
      EXPECT_EQ(d.raw.bits, 16) << "no WhiteLevel: 16 significant bits";
      EXPECT_EQ(d.raw.black, 0);
      ExpectRawEquals(d, samples);
      EXPECT_EQ(d.bitmap.header.width, kW);
      EXPECT_EQ(d.bitmap.header.format, bits > 8 ? EFormat::kRgb48 : EFormat::kRgb24);
    }
  }
}

// The raw buffer must hold the curve's output with black still in it: black is reported beside the
// samples and not subtracted from them.
TEST(DngDecode, LinearizationBlackAndWhiteLevel) {
  RawFile f;
  const auto samples = Pattern(8);
  // A 200-entry table: positions past it repeat its last value.
  std::vector<uint64_t> table;
  table.reserve(200);
  // Covers the whole 16-bit range with the clamp already applied: sample 11 gives 58, while 233
  // lies past the last entry, 199, and gives 998.
  std::vector<uint16_t> curve(65536);
  for (int i = 0; i < 200; ++i)
    table.push_back(static_cast<uint64_t>(i * 5 + 3));
  for (int i = 0; i < 65536; ++i)
    curve[i] = static_cast<uint16_t>(std::min(i, 199) * 5 + 3);
  CameraDecoded d;
  DecodeCamera(&d, CfaDng(samples, 8,
                          {f.Short(50712, table), f.Short(50714, {100, 102, 98, 101}),
                           f.Rational(50715, {1.5, 2.5}), f.Rational(50716, {-1, -1}, true),
                           f.Long(50717, {4095})}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  ExpectRawEquals(d, samples, &curve);
  // Means rounded to nearest: 100 (100.25), 2, -1.
  EXPECT_EQ(d.raw.black, 101);
  // The depth follows the white level, 4095 = 2^12 - 1, and not the 8 bits stored per sample.
  EXPECT_EQ(d.raw.bits, 12);
}

TEST(DngDecode, ColorMatrixTwoWinsAndNeutralSetsMultipliers) {
  RawFile f;
  // An identity matrix, far from m2, so a decoder that picked the first matrix would miss the
  // expected rgbCam clearly.
  const std::vector<double> m1 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<double> m2 = {0.6722, -0.0635, -0.0963, -0.4287, 1.2460,
                                  0.2028, -0.0908, 0.2162,  0.5668};
  CameraDecoded d;
  DecodeCamera(&d, CfaDng(Pattern(16), 16,
                          {f.Rational(50721, m1, true), f.Rational(50722, m2, true),
                           f.Rational(50728, {0.5, 1.0, 0.8})}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  double cam_xyz[3][3];
  for (int i = 0; i < 9; ++i)
    cam_xyz[i / 3][i % 3] = m2[i];
  // Filled by the call but not compared: the file's neutral replaces the matrix's own multipliers.
  float multipliers[4];
  float rgb_cam[3][4];
  CamXyzToRgbCam(cam_xyz, 3, multipliers, rgb_cam);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(d.raw.color.rgbCam[i][j], rgb_cam[i][j], 1e-4);
  // Each multiplier is the reciprocal of its neutral: 1 / 0.5 = 2, 1 / 1 = 1 and 1 / 0.8 = 1.25.
  // The fourth, for the second green, repeats the first green's.
  EXPECT_FLOAT_EQ(d.raw.multipliers[0], 2.0f);
  EXPECT_FLOAT_EQ(d.raw.multipliers[1], 1.0f);
  EXPECT_FLOAT_EQ(d.raw.multipliers[2], 1.25f);
  EXPECT_FLOAT_EQ(d.raw.multipliers[3], 1.0f);
}

// There is no neutral here, only a white point given as x and y, so the multipliers must come out
// of the combined matrix and are compared too.
TEST(DngDecode, CalibrationAnalogBalanceAndWhiteXY) {
  RawFile f;
  const std::vector<double> m = {0.8, -0.1, -0.1, -0.3, 1.2, 0.1, -0.05, 0.2, 0.6};
  const std::vector<double> cal = {1.1, 0, 0, 0, 1, 0, 0, 0, 0.9};
  CameraDecoded d;
  DecodeCamera(&d, CfaDng(Pattern(16), 16,
                          {f.Rational(50721, m, true), f.Rational(50723, cal, true),
                           f.Rational(50727, {1.0, 2.0, 1.0}), f.Rational(50729, {0.3, 0.35})}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  const double balance[3] = {1, 2, 1};
  // The third value is 1 - x - y = 1 - 0.3 - 0.35; the white is used as x, y, z without scaling y
  // to 1.
  const double white[3] = {0.3, 0.35, 0.35};
  double cam_xyz[3][3] = {};
  // Calibration times colour matrix, with each row scaled by the analog balance and each column by
  // the white. The calibration is diagonal, so only k = i adds anything: element 0,0 is 1.1 * 1 *
  // 0.8 * 0.3 = 0.264.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        cam_xyz[i][j] += cal[i * 3 + k] * balance[i] * m[k * 3 + j] * white[j];
  float multipliers[4];
  float rgb_cam[3][4];
  CamXyzToRgbCam(cam_xyz, 3, multipliers, rgb_cam);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(d.raw.multipliers[i], multipliers[i], 1e-4);
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(d.raw.color.rgbCam[i][j], rgb_cam[i][j], 1e-4);
  }
}

// With no colour matrix to absorb it, the calibration diagonal divides the multipliers directly.
// Red is 1 / 0.5 = 2, then 2 / 2 = 1; blue is 1 / 0.25 = 4, then 4 / 4 = 1. Leaving the
// calibration out would give 2 and 4.
TEST(DngDecode, WithoutMatrixNeutralIsDividedByCalibration) {
  RawFile f;
  CameraDecoded d;
  DecodeCamera(&d, CfaDng(Pattern(16), 16,
                          {f.Rational(50723, {2, 0, 0, 0, 1, 0, 0, 0, 4}, true),
                           f.Rational(50728, {0.5, 1.0, 0.25})}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_FLOAT_EQ(d.raw.multipliers[0], 1.0f);
  EXPECT_FLOAT_EQ(d.raw.multipliers[1], 1.0f);
  EXPECT_FLOAT_EQ(d.raw.multipliers[2], 1.0f);
  EXPECT_FLOAT_EQ(d.raw.multipliers[3], 1.0f);
  EXPECT_FLOAT_EQ(d.raw.color.rgbCam[0][0], 1.0f);
}

TEST(DngDecode, DefaultCropSizesTheBitmapAndRefusesACropPastTheImage) {
  RawFile f;
  CameraDecoded d;
  // Origin 2,1 and size 5 x 4 end at column 7 and row 5, inside the 8 x 6 image.
  DecodeCamera(&d, CfaDng(Pattern(16), 16, {f.Short(50719, {2, 1}), f.Short(50720, {5, 4})}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_EQ(d.bitmap.header.width, 5);
  EXPECT_EQ(d.bitmap.header.height, 4);
  EXPECT_EQ(d.raw.out_left, 2);
  EXPECT_EQ(d.raw.out_top, 1);
  CameraDecoded past;
  // Moving the origin to column 4 puts the right edge at 4 + 5 = 9, past the width of 8.
  DecodeCamera(&past, CfaDng(Pattern(16), 16, {f.Short(50719, {4, 1}), f.Short(50720, {5, 4})}));
  EXPECT_EQ(past.rc, kBADA);
  // A crop tag with another count is not a crop.
  CameraDecoded ignored;
  DecodeCamera(&ignored,
               CfaDng(Pattern(16), 16, {f.Short(50719, {0, 0, 0}), f.Short(50720, {5, 4})}));
  ASSERT_EQ(ignored.rc, kRCOK);
  EXPECT_EQ(ignored.bitmap.header.width, kW);
}

// Layouts the converter does not handle answer kUNSF, unlike the crop past the image, which is
// kBADA.
TEST(DngDecode, RefusedLayouts) {
  RawFile f;
  struct Case {
    uint32_t bits;
    uint32_t samples;
    uint32_t photometric;
  } cases[] = {{8, 3, 32803}, {16, 1, 34892}, {4, 1, 32803}, {32, 1, 32803}};
  for (const Case& c : cases) {
    RawPage page;
    page.tags = f.Base(kW, kH, c.bits, c.samples, c.photometric);
    page.tags.push_back(f.Byte(50706, {1, 4, 0, 0}));
    page.tags.push_back(f.Short(33421, {2, 2}));
    page.tags.push_back(f.Byte(33422, {0, 1, 1, 2}));
    // Twelve bytes per pixel is more than any of the cases needs, so a refusal cannot come from a
    // short strip.
    page.strips.emplace_back(static_cast<size_t>(kW) * kH * 12, 1);
    CameraDecoded d;
    DecodeCamera(&d, f.Build({page}));
    EXPECT_EQ(d.rc, kUNSF) << c.bits << " " << c.samples;
  }
  // No CFA pattern: the pattern's own answer.
  RawPage page;
  page.tags = f.Base(kW, kH, 8, 1, 32803);
  page.tags.push_back(f.Byte(50706, {1, 4, 0, 0}));
  page.strips.emplace_back(static_cast<size_t>(kW) * kH, 1);
  CameraDecoded d;
  DecodeCamera(&d, f.Build({page}));
  EXPECT_EQ(d.rc, kUNSF);
  // A thumbnail request.
  CameraDecoded thumb;
  CameraOptions options;
  options.box = 4;
  DecodeCamera(&thumb, CfaDng(Pattern(8), 8), options);
  EXPECT_EQ(thumb.rc, kUNSF);
}

TEST(DngDecode, LinearRawFillsThreeChannelsAndSkipsDemosaicing) {
  RawFile f;
  for (int bits : {8, 16}) {
    RawPage page;
    page.tags = f.Base(kW, kH, bits, 3, 34892);
    page.tags.push_back(f.Byte(50706, {1, 4, 0, 0}));
    std::vector<uint16_t> samples(static_cast<size_t>(kW) * kH * 3);
    // Only the 8-bit samples wrap: the largest value before the modulo is 143 * 53 + 7 = 7586.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<uint16_t>((i * 53 + 7) % (bits == 8 ? 256 : 65536));
    std::vector<uint8_t> strip;
    for (uint16_t s : samples) {
      if (bits == 16) {
        const auto word = f.U16(s);
        strip.insert(strip.end(), word.begin(), word.end());
      } else {
        strip.push_back(uint8_t(s));
      }
    }
    page.strips.push_back(strip);
    CameraDecoded d;
    DecodeCamera(&d, f.Build({page}));
    ASSERT_EQ(d.rc, kRCOK) << d.message;
    // Each pixel already has its three colours, so there is no filter pattern and the samples go
    // to planes 0 to 2 in stored order.
    EXPECT_EQ(d.raw.linear, 1);
    EXPECT_EQ(d.raw.filters, 0u);
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(d.raw.At(r, c, k), samples[(r * kW + c) * 3 + k]);
  }
}

TEST(DngDecode, LosslessJpegTilesUnpackLikeStrips) {
  // Two 4 x 6 tiles, each a 2-component lossless JPEG of 2 x 6 (columns interleaved).
  RawFile f;
  const auto samples = Pattern(16);
  RawPage page;
  page.tags = f.Base(kW, kH, 16, 1, 32803, 7);
  page.tags.push_back(f.Byte(50706, {1, 4, 0, 0}));
  page.tags.push_back(f.Short(33421, {2, 2}));
  page.tags.push_back(f.Byte(33422, {0, 1, 1, 2}));
  // Tiles 4 wide and as tall as the image give one row of two tiles, stored left to right; the
  // second starts at column 4.
  page.tags.push_back(f.Long(322, {4}));
  page.tags.push_back(f.Long(323, {kH}));
  page.tiled = true;
  for (int tile = 0; tile < 2; ++tile) {
    std::vector<uint16_t> part;
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < 4; ++c)
        part.push_back(samples[r * kW + tile * 4 + c]);
    page.strips.push_back(tsl::testing::LosslessJpeg(part, 2, kH, 2, 16));
  }
  CameraDecoded d;
  DecodeCamera(&d, f.Build({page}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  ExpectRawEquals(d, samples);
}

// A flat field without matrix or neutral has to stay grey whichever demosaic method runs. Only
// equality of the three channels is required, not a particular level.
TEST(DngDecode, NeutralPatternDevelopsGreyAndStreamMatchesMemory) {
  RawFile f;
  std::vector<uint16_t> flat(static_cast<size_t>(kW) * kH, 30000);
  const auto file = CfaDng(flat, 16, {f.Long(50717, {65535})});
  for (int method = 0; method <= 4; ++method) {
    CameraOptions options;
    options.demosaic = method;
    CameraDecoded d;
    DecodeCamera(&d, file, options);
    ASSERT_EQ(d.rc, kRCOK) << method << " " << d.message;
    const uint8_t* p = d.bitmap.header.pixels;
    const uint64_t stride = d.bitmap.header.GetRowBytes();
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const auto* px =
            reinterpret_cast<const uint16_t*>(p + y * stride + static_cast<ptrdiff_t>(x) * 6);
        EXPECT_EQ(px[0], px[1]) << method;
        EXPECT_EQ(px[1], px[2]) << method;
      }
    }
    // The same options are decoded again, now as a row stream, so both runs use the same method.
    options.stream = true;
    CameraDecoded s;
    DecodeCamera(&s, file, options);
    ASSERT_EQ(s.rc, kRCOK) << s.message;
    EXPECT_EQ(s.bitmap.header.width, kW);
    ASSERT_EQ(s.stream.size(), static_cast<size_t>(kW * 6 * kH));
    // Compared row by row because streamed rows are packed at 8 * 6 = 48 bytes, while bitmap rows
    // are stride bytes apart.
    for (int y = 0; y < kH; ++y)
      EXPECT_EQ(0, std::memcmp(s.stream.data() + static_cast<ptrdiff_t>(y) * kW * 6, p + y * stride,
                               static_cast<size_t>(kW) * 6));
  }
}

// Takes packed 12-bit samples through black, white, matrix and neutral with the default options.
// The first two samples, 11 and 48, lie below the black of 64, so the result also depends on how
// such values are treated.
TEST(DngDecode, DevelopedChecksumIsStable) {
  RawFile f;
  const auto file = CfaDng(
      Pattern(12), 12,
      {f.Long(50717, {4095}), f.Short(50714, {64}),
       f.Rational(50722,
                  {0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668},
                  true),
       f.Rational(50728, {0.5, 1.0, 0.7})});
  CameraDecoded d;
  DecodeCamera(&d, file);
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  // Pinned: a change here is a change of the decoder's or the developer's output.
  EXPECT_EQ(tsl::testing::BitmapChecksum(d.bitmap), 2123334667863700960ull);
}

}  // namespace
}  // namespace glib::Libtiff
