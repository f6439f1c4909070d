// The Kodak converter on directories in their set-up form: DC25 bytes with its fixed colour,
// DC120 rotated rows resampled to 1280 x 960, DCS Pro words (stored and through the 65000
// codec) with the Kodak curve, DCS460D and DCS660C through the response curve, RADC refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/tiff/camera/RawDeveloper.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::CameraDecoded;
using tsl::testing::DecodeCamera;
using tsl::testing::RawFile;
using tsl::testing::RawPage;
using tsl::testing::RawTag;

std::vector<uint8_t> KodakFile(const std::string& model,
                               std::vector<RawTag> raw_tags,
                               std::vector<uint8_t> strip,
                               const std::vector<RawTag>& first_extra = {}) {
  RawFile f;
  RawPage first;
  first.tags = f.Base(2, 2, 8, 3, 2);
  first.tags.push_back(f.Ascii(271, "Eastman Kodak Company"));
  first.tags.push_back(f.Ascii(272, model));
  for (auto& t : first_extra)
    first.tags.push_back(t);
  first.strips.emplace_back(12, 0);
  RawPage raw;
  raw.tags = std::move(raw_tags);
  raw.strips.push_back(std::move(strip));
  return f.Build({first, raw});
}

void ExpectSamples(const CameraDecoded& d,
                   int width,
                   int height,
                   const std::vector<uint16_t>& want) {
  ASSERT_TRUE(d.raw.called) << d.message;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      ASSERT_EQ(d.raw.At(r, c, CfaColor(d.raw.filters, r, c)), want[r * width + c])
          << r << "," << c;
}

TEST(KodakDecode, Dc25TakesTheFirst501BytesWithItsFixedColour) {
  // As the camera stores it: the description's 'H' asks for 512-byte rows, and the rows begin
  // one row width plus one byte after the stored strip offset.
  RawFile f;
  constexpr int kRows = 242;
  std::vector<uint8_t> strip(513 + 512 * kRows);
  std::vector<uint16_t> want(size_t{501} * kRows);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 512; ++c) {
      strip[513 + r * 512 + c] = uint8_t(r * 31 + c);
      if (c < 501)
        want[r * 501 + c] = uint8_t(r * 31 + c);
    }
  CameraDecoded d;
  DecodeCamera(&d, KodakFile("KODAK DC25", f.Base(512, kRows, 8, 1, 32803), strip,
                             {f.Ascii(270, "DC25  H")}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_EQ(d.raw.width, 501);
  EXPECT_EQ(d.raw.filters, 0x8D8D8D8Du);
  ExpectSamples(d, 501, kRows, want);
  EXPECT_FLOAT_EQ(d.raw.multipliers[1], 1.179f);
  EXPECT_FLOAT_EQ(d.raw.color.rgbCam[2][3], 2.25f);
  EXPECT_EQ(d.bitmap.header.width, 501);
}

TEST(KodakDecode, Dc120RowsAreRotatedAndTheImageResampled) {
  RawFile f;
  std::vector<uint8_t> strip(size_t{848} * 976);
  for (size_t i = 0; i < strip.size(); ++i)
    strip[i] = uint8_t((i * 7) % 251);
  CameraDecoded d;
  DecodeCamera(&d, KodakFile("KODAK DC120", f.Base(848, 976, 8, 1, 32803), strip));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  static constexpr int kMul[4] = {162, 192, 187, 92};
  static constexpr int kAdd[4] = {0, 636, 424, 212};
  for (int r : {0, 1, 2, 3, 500, 975}) {
    for (int c : {0, 1, 400, 847}) {
      const int want = strip[r * 848 + (c + r * kMul[r & 3] + kAdd[r & 3]) % 848];
      EXPECT_EQ(d.raw.At(r, c, CfaColor(d.raw.filters, r, c)), want) << r << "," << c;
    }
  }
  EXPECT_EQ(d.bitmap.header.width, 1280);
  EXPECT_EQ(d.bitmap.header.height, 960);
  EXPECT_EQ(d.bitmap.header.format, EFormat::kRgb24);
}

// One group of Kodak's JPEG-style code: the category of each of `slots` values as a nibble
// (slots past the values have none), then the values least significant bit first, handed out
// as 32-bit pieces of two big-endian words (the low one first), after a 16-bit preload when
// `slots` is 4 modulo 8.
void PutKodakGroup(const std::vector<int32_t>& values, int slots, std::vector<uint8_t>* out) {
  std::vector<int> sizes(static_cast<size_t>(slots), 0);
  for (size_t i = 0; i < values.size(); ++i)
    for (uint32_t m = uint32_t(std::abs(values[i])); m != 0; m >>= 1)
      ++sizes[i];
  for (int i = 0; i < slots; i += 2)
    out->push_back(uint8_t(sizes[i] | (i + 1 < slots ? sizes[i + 1] << 4 : 0)));
  std::vector<uint8_t> bits;
  for (size_t i = 0; i < values.size(); ++i) {
    const int l = sizes[i];
    const uint32_t code = uint32_t(values[i] >= 0 ? values[i] : values[i] + (1 << l) - 1);
    for (int b = 0; b < l; ++b)
      bits.push_back(uint8_t(code >> b & 1));
  }
  size_t at = 0;
  auto take = [&](int count) {
    uint32_t v = 0;
    for (int b = 0; b < count; ++b, ++at)
      v |= uint32_t(at < bits.size() ? bits[at] : 0) << b;
    return v;
  };
  if (slots % 8 == 4) {
    const uint32_t first = take(16);
    out->push_back(uint8_t(first >> 8));
    out->push_back(uint8_t(first));
  }
  while (at < bits.size()) {
    const uint32_t low = take(16);
    const uint32_t high = take(16);
    out->push_back(uint8_t(low >> 8));
    out->push_back(uint8_t(low));
    out->push_back(uint8_t(high >> 8));
    out->push_back(uint8_t(high));
  }
}

// The Kodak 65000 code of rows: groups of up to 256 pixels, each pixel's difference from the
// last one of its colour.
std::vector<uint8_t> Kodak65000(const std::vector<uint16_t>& values, int width, int height) {
  std::vector<uint8_t> out;
  for (int r = 0; r < height; ++r) {
    for (int col = 0; col < width; col += 256) {
      const int length = std::min(256, width - col);
      std::vector<int32_t> diffs(length);
      int32_t predictor[2] = {0, 0};
      for (int i = 0; i < length; ++i) {
        const int32_t v = values[r * width + col + i];
        diffs[i] = v - predictor[i & 1];
        predictor[i & 1] = v;
      }
      PutKodakGroup(diffs, length, &out);
    }
  }
  return out;
}

TEST(KodakDecode, DcsProWordsStoredOrCodedPassTheKodakCurve) {
  RawFile f;
  const int w = 12;
  const int h = 4;
  std::vector<uint16_t> values(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i)
    values[i] = uint16_t(2000 + ((i * 53) % 1500));
  std::vector<uint64_t> curve(4096);
  for (int i = 0; i < 4096; ++i)
    curve[i] = uint64_t(i / 2);
  std::vector<uint16_t> want(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    want[i] = uint16_t(values[i] / 2);
  // The Kodak directory (33424 in directory 0) holds the curve as item 2317.
  RawFile k;
  std::vector<uint8_t> stored;
  for (uint16_t v : values) {
    const auto word = f.U16(v);
    stored.insert(stored.end(), word.begin(), word.end());
  }
  for (uint32_t compression : {1u, 65000u}) {
    auto raw_tags = f.Base(w, h, 16, 1, 32803, compression);
    raw_tags.push_back(f.Short(33421, {2, 2}));
    raw_tags.push_back(f.Byte(33422, {0, 1, 1, 2}));
    const auto strip = compression == 1 ? stored : Kodak65000(values, w, h);
    // Built twice: the second time the Kodak directory's offset is known.
    auto bytes = KodakFile("DCS Pro 14N", raw_tags, strip, {f.Long(33424, {0})});
    const uint64_t at = bytes.size() + (bytes.size() & 1);
    bytes = KodakFile("DCS Pro 14N", raw_tags, strip, {f.Long(33424, {at})});
    bytes.resize(at, 0);
    // A one-entry directory at `at`: 2317 SHORT x 4096, values right after it.
    auto put16 = [&](uint64_t v) {
      bytes.push_back(uint8_t(v));
      bytes.push_back(uint8_t(v >> 8));
    };
    put16(1);
    put16(2317);
    put16(3);
    put16(4096);
    put16(0);
    put16((at + 18) & 0xFFFF);
    put16((at + 18) >> 16);
    put16(0);
    put16(0);
    for (uint64_t v : curve)
      put16(v);
    CameraDecoded d;
    DecodeCamera(&d, bytes);
    ASSERT_EQ(d.rc, kRCOK) << compression << " " << d.message;
    ExpectSamples(d, w, h, want);
  }
}

TEST(KodakDecode, ResponseCurveModelsAndDcs660cBlack) {
  RawFile f;
  const int w = 8;
  const int h = 4;
  std::vector<uint64_t> curve(256);
  for (int i = 0; i < 256; ++i)
    curve[i] = uint64_t(i) * 30;
  // DCS460D: bytes through item 291, 13 significant bits.
  std::vector<uint8_t> bytes8(static_cast<size_t>(w) * h);
  std::vector<uint16_t> want8(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) {
    bytes8[i] = uint8_t(10 + i * 7);
    want8[i] = uint16_t((10 + i * 7) * 30);
  }
  auto tags8 = f.Base(w, h, 8, 1, 32803);
  tags8.push_back(f.Short(291, curve));
  CameraDecoded d460;
  DecodeCamera(&d460, KodakFile("DCS460D", tags8, bytes8));
  ASSERT_EQ(d460.rc, kRCOK) << d460.message;
  EXPECT_EQ(d460.raw.bits, 13);
  ExpectSamples(d460, w, h, want8);
  // DCS660C: words above 4095 keep 12 bits; black is the smallest stored value.
  std::vector<uint8_t> words;
  std::vector<uint16_t> want16(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) {
    const uint16_t v = uint16_t(i == 5 ? 4096 + 20 : 40 + i);
    const auto word = f.U16(v);
    words.insert(words.end(), word.begin(), word.end());
    const uint16_t kept = v > 4095 ? v & 4095 : v;
    want16[i] = kept < 256 ? uint16_t(kept * 30) : kept;
  }
  auto tags16 = f.Base(w, h, 16, 1, 32803);
  tags16.push_back(f.Short(291, curve));
  CameraDecoded d660;
  DecodeCamera(&d660, KodakFile("DCS660C", tags16, words));
  ASSERT_EQ(d660.rc, kRCOK) << d660.message;
  ExpectSamples(d660, w, h, want16);
  EXPECT_EQ(d660.raw.black, 20 * 30);
}

// Kodak YCbCr-coded row pairs: per 2 x 2 group six JPEG-style values (four luma steps, the
// two colour sums), one coded group per row pair.
std::vector<uint8_t> YCbCrCoded(const std::vector<int32_t>& y,   // width x height luma
                                const std::vector<int32_t>& cb,  // per group
                                const std::vector<int32_t>& cr,
                                int width,
                                int height) {
  std::vector<uint8_t> out;
  for (int row = 0; row < height; row += 2) {
    const int n = std::min(384, ((width - 0) * 3 + 3) & ~3);
    std::vector<int32_t> values;
    int32_t left[2] = {0, 0};
    int32_t sums[2] = {0, 0};
    for (int c = 0; c < width; c += 2) {
      const int g = (row / 2) * (width / 2) + c / 2;
      const int32_t y00 = y[row * width + c], y01 = y[row * width + c + 1];
      const int32_t y10 = y[(row + 1) * width + c], y11 = y[(row + 1) * width + c + 1];
      values.push_back(y00 - left[0]);
      values.push_back(y01 - y00);
      values.push_back(y10 - left[1]);
      values.push_back(y11 - y10);
      values.push_back(cb[g] - sums[0]);
      values.push_back(cr[g] - sums[1]);
      left[0] = y01;
      left[1] = y11;
      sums[0] = cb[g];
      sums[1] = cr[g];
    }
    PutKodakGroup(values, n, &out);
  }
  return out;
}

TEST(KodakDecode, YCbCrCodedBlocksGiveRgbAndDecodeForThumbnailsToo) {
  RawFile f(true);
  const int w = 8;
  const int h = 4;
  std::vector<int32_t> y(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i)
    y[i] = 100 + (i % 5) * 3 + i / 8;
  std::vector<int32_t> cb = {5, 6, 4, 7, 2, 3, 1, 0};
  std::vector<int32_t> cr = {-3, -200, 2, 4, 6, 1, 0, 3};  // -200: red 0 at group 1
  auto strip = YCbCrCoded(y, cb, cr, w, h);
  ASSERT_LE(strip.size(), static_cast<size_t>(w * h * 2));
  strip.resize(static_cast<size_t>(w) * h * 2, 0);
  auto tags = f.Base(w, h, 16, 1, 32803);
  tags.push_back(f.Short(0xFFFF, {1}));
  RawPage first;
  first.tags = f.Base(2, 2, 8, 3, 2);
  first.tags.push_back(f.Ascii(271, "Eastman Kodak Company"));
  first.tags.push_back(f.Ascii(272, "DCS Pro SLR"));
  first.strips.emplace_back(12, 0);
  RawPage raw;
  raw.tags = tags;
  raw.strips.push_back(strip);
  const auto file = f.Build({first, raw});
  for (int box : {-1, 8}) {
    tsl::testing::CameraOptions options;
    options.box = box;
    CameraDecoded d;
    DecodeCamera(&d, file, options);
    ASSERT_EQ(d.rc, kRCOK) << d.message;
    EXPECT_EQ(d.raw.linear, 1);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const int g = (r / 2) * (w / 2) + c / 2;
        const int32_t luma = y[r * w + c];
        const int32_t want[3] = {std::max(luma + cr[g], 0), luma, std::max(luma + cb[g], 0)};
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(d.raw.At(r, c, k), want[k]) << r << "," << c << " " << k;
      }
    }
  }
}

TEST(KodakDecode, RadcModelsAreUnsupported) {
  RawFile f;
  CameraDecoded d;
  DecodeCamera(&d, KodakFile("KODAK Digital Science DC50", f.Base(8, 4, 8, 1, 32803),
                             std::vector<uint8_t>(32, 1)));
  EXPECT_EQ(d.rc, kUNSF);
}

}  // namespace
}  // namespace glib::Libtiff
