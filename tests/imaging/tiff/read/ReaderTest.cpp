// The TIFF reader: base-tag normalisation and its messages, the strip and tile walk with
// predictors and byte order, the size checks, and the grey, palette, RGB and CMYK converters,
// into memory and into a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/tiff/read/Predictors.h"
#include "imaging/tiff/read/Samples.h"
#include "tests/imaging/tiff/read/ReaderTestUtil.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::BaseTags;
using tsl::testing::Decoded;
using tsl::testing::DecodeInto;
using tsl::testing::MakeTiff;
using tsl::testing::Page;
using tsl::testing::PixelAt;
using tsl::testing::Tag;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v)
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::vector<uint8_t> Single(const std::vector<Tag>& tags,
                            const std::vector<uint8_t>& strip,
                            bool big_endian = false) {
  Page p;
  p.tags = tags;
  p.strips = {strip};
  return MakeTiff({p}, big_endian);
}

TEST(ReaderTest, BaseTagFailuresCarryTheirMessages) {
  struct Case {
    std::vector<Tag> tags;
    ERetcode rc;
    const char* message;
  };
  auto rgb = BaseTags(1, 1, 8, 3, 2);
  rgb[5] = {258, 3, {8, 8, 16}};
  auto float12 = BaseTags(1, 1, 12, 1, 1);
  float12.push_back({339, 3, {3}});
  auto compression = BaseTags(1, 1, 8, 1, 1, 50000);
  auto photometric = BaseTags(1, 1, 8, 3, 7);
  auto empty = BaseTags(1, 0, 8, 1, 1);
  const Case cases[] = {
      {rgb, kUNSF, "BitsPerSample 8, 16"},
      {float12, kUNSF, "Sample format IEEEFP, bitsPerSample=12"},
      {compression, kUNSF, "Unsupported compression type #50000"},
      {photometric, kUNSF, "Unsupported photometric type #7"},
      {empty, kBADI, nullptr},
  };
  for (const Case& c : cases) {
    Decoded d;
    DecodeInto(&d, Single(c.tags, {0, 0, 0, 0}));
    EXPECT_EQ(d.rc, c.rc) << d.message;
    if (c.message != nullptr) {
      EXPECT_EQ(d.message, c.message);
    }
  }
}

TEST(ReaderTest, NormalisesInconsistentTags) {
  // One sample with Photometric 2 is grey; 8-bit floats are integers afterwards.
  auto tags = BaseTags(2, 1, 8, 1, 2);
  tags.push_back({339, 3, {3}});
  const auto file = Single(tags, {10, 200});
  Decoded d;
  DecodeInto(&d, file);
  ASSERT_EQ(d.rc, kRCOK);
  EXPECT_EQ(d.bitmap.header.format, EFormat::kIndexed8);
  EXPECT_EQ(PixelAt(d.bitmap, 1, 0)[0], 200);

  std::vector<uint8_t> copy = file;
  VMemStream in(copy.data(), copy.size());
  Reader reader(&in, nullptr, nullptr);
  ASSERT_TRUE(reader.ReadAll());
  MemoryBitmap bitmap;
  ASSERT_EQ(reader.DecodeImage(&bitmap, -1, -1), kRCOK);
  uint32_t format = 0;
  EXPECT_TRUE(reader.GetCurItemU32(339, &format, 1, 0));
  EXPECT_EQ(format, 1u);
  float white[2] = {0, 0};
  EXPECT_FALSE(reader.GetCurItemFloatOrDefault(318, white, 2, 0));
  EXPECT_FLOAT_EQ(white[0], 0.3457f);
  EXPECT_FLOAT_EQ(white[1], 0.3585f);
}

TEST(ReaderTest, RowsPerStripDefaults) {
  // RowsPerStrip -1 with one strip; three strips without RowsPerStrip hold 34 rows each.
  {
    auto tags = BaseTags(1, 4, 8, 1, 1);
    tags.push_back({278, 4, {0xFFFFFFFF}});
    Decoded d;
    DecodeInto(&d, Single(tags, {1, 2, 3, 4}));
    ASSERT_EQ(d.rc, kRCOK);
    EXPECT_EQ(PixelAt(d.bitmap, 0, 3)[0], 4);
    EXPECT_FALSE(d.truncated);
  }
  Page p;
  p.tags = BaseTags(1, 100, 8, 1, 1);
  for (int s = 0; s < 3; ++s)
    p.strips.emplace_back(s < 2 ? 34 : 32, static_cast<uint8_t>(s + 1));
  Decoded d;
  DecodeInto(&d, MakeTiff({p}));
  ASSERT_EQ(d.rc, kRCOK);
  EXPECT_FALSE(d.truncated);
  EXPECT_EQ(PixelAt(d.bitmap, 0, 33)[0], 1);
  EXPECT_EQ(PixelAt(d.bitmap, 0, 34)[0], 2);
  EXPECT_EQ(PixelAt(d.bitmap, 0, 99)[0], 3);
}

TEST(ReaderTest, TilesListedAsStripsMoveToTheTileTags) {
  // 20 x 2 grey image in two 16 x 16 tiles listed under StripOffsets.
  Page p;
  p.tags = BaseTags(20, 2, 8, 1, 1);
  p.tags.push_back({322, 3, {16}});
  p.tags.push_back({323, 3, {16}});
  std::vector<uint8_t> left(256, 7);
  std::vector<uint8_t> right(256, 9);
  p.strips = {left, right};
  std::vector<uint8_t> file = MakeTiff({p});
  VMemStream in(file.data(), file.size());
  Reader reader(&in, nullptr, nullptr);
  ASSERT_TRUE(reader.ReadAll());
  MemoryBitmap bitmap;
  ASSERT_EQ(reader.DecodeImage(&bitmap, -1, -1), kRCOK);
  EXPECT_EQ(PixelAt(bitmap, 15, 1)[0], 7);
  EXPECT_EQ(PixelAt(bitmap, 16, 1)[0], 9);
  EXPECT_NE(reader.directory(0)->Find(324), nullptr);
  EXPECT_EQ(reader.directory(0)->Find(273), nullptr);
}

TEST(ReaderTest, RefusesStripsAndTilesLargerThanTheImageNeedsBeforeAllocating) {
  // 2^20 x 2^16 pixels of four 64-bit samples in one strip: 32 TiB.
  auto huge = BaseTags(1u << 20, 1u << 16, 64, 4, 2);
  Decoded strip;
  DecodeInto(&strip, Single(huge, {0}));
  EXPECT_EQ(strip.rc, kBADI);
  // A 4 x 4 image that claims 60000 x 60000 tiles.
  Page p;
  p.tags = BaseTags(4, 4, 8, 1, 1);
  p.tags.push_back({322, 3, {60000}});
  p.tags.push_back({323, 3, {60000}});
  p.strips = {std::vector<uint8_t>(16, 1)};
  p.offsets_tag = 324;
  p.counts_tag = 325;
  Decoded tile;
  DecodeInto(&tile, MakeTiff({p}));
  EXPECT_EQ(tile.rc, kBADI);
}

TEST(ReaderTest, FillOrder2WithoutByteCountsFails) {
  auto tags = BaseTags(8, 1, 1, 1, 1);
  tags.push_back({266, 3, {2}});
  Page p;
  p.tags = tags;
  p.strips = {{0x01}};
  p.counts = false;
  Decoded d;
  DecodeInto(&d, MakeTiff({p}));
  EXPECT_EQ(d.rc, kBADI);
  // With the counts the bits come reversed: 0x01 reads as 0x80.
  p.counts = true;
  DecodeInto(&d, MakeTiff({p}));
  ASSERT_EQ(d.rc, kRCOK);
  EXPECT_EQ(d.bitmap.header.format, EFormat::kGray1);
  EXPECT_EQ(PixelAt(d.bitmap, 0, 0)[0], 0x80);
}

// Horizontal differencing with LZW is only possible through the decoders; uncompressed
// data take no predictor, so these go through Deflate strips made with zlib.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data);

TEST(ReaderTest, HorizontalPredictorAtEverySampleWidth) {
  struct Case {
    uint32_t bits;
    bool big_endian;
  };
  for (Case c : {Case{8, false}, Case{16, false}, Case{16, true}, Case{32, false}, Case{32, true},
                 Case{64, false}, Case{64, true}}) {
    // Two grey pixels: first 1, second a difference of 2 (wrapping past the sample's top).
    const uint32_t n = c.bits / 8;
    std::vector<uint8_t> row(size_t{2} * n, 0);
    auto put = [&](uint32_t at, uint64_t v) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t shift = c.big_endian ? (n - 1 - i) * 8 : i * 8;
        row[at * n + i] = static_cast<uint8_t>(v >> shift);
      }
    };
    put(0, 0x01);
    put(1, 0x02);
    auto tags = BaseTags(2, 1, c.bits, 1, 1, 8);
    tags.push_back({317, 3, {2}});
    Decoded d;
    DecodeInto(&d, Single(tags, Deflate(row), c.big_endian), 0, nullptr, 0);
    ASSERT_EQ(d.rc, kRCOK) << c.bits << " " << d.message;
    // The second sample is 3: its most significant byte is 0 except for 8 bits.
    if (c.bits == 8) {
      EXPECT_EQ(PixelAt(d.bitmap, 1, 0)[0], 3);
    } else {
      uint16_t v;
      std::memcpy(&v, PixelAt(d.bitmap, 1, 0), 2);
      EXPECT_EQ(v, c.bits == 16 ? 3 : 0) << c.bits;
    }
  }
  auto tags = BaseTags(2, 1, 24, 1, 1, 8);
  tags.push_back({317, 3, {2}});
  Decoded d;
  DecodeInto(&d, Single(tags, Deflate(std::vector<uint8_t>(6, 0))));
  EXPECT_EQ(d.rc, kUNSF);
}

// Byte differencing keeps per-stride running sums; rows that end inside a pixel and rows no
// longer than one pixel must come out as the plain sample-by-sample sum gives.
TEST(ReaderTest, ByteDifferencingAtEveryStrideAndRowEnd) {
  for (uint32_t stride = 1; stride <= 6; ++stride) {
    for (uint32_t length : {0u, 1u, stride, stride + 1, 7 * stride - 1, 7 * stride, 61u}) {
      std::vector<uint8_t> row(length);
      for (uint32_t i = 0; i < length; ++i)
        row[i] = static_cast<uint8_t>(i * 37 + stride * 101);
      std::vector<uint8_t> expected = row;
      for (uint32_t i = stride; i < length; ++i)
        expected[i] = static_cast<uint8_t>(expected[i] + expected[i - stride]);
      UndoHorizontal8(row.data(), length, 1, stride);
      EXPECT_EQ(row, expected) << stride << " " << length;
    }
  }
}

TEST(ReaderTest, Predictor2At32BitsKeepsTheCarry) {
  // 0x00FFFFFF + 1 = 0x01000000: the carry crosses into the top byte, which a 16-bit
  // differencing would lose.
  std::vector<uint8_t> row = Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00});
  auto tags = BaseTags(2, 1, 32, 1, 1, 8);
  tags.push_back({317, 3, {2}});
  Decoded d;
  DecodeInto(&d, Single(tags, Deflate(row)), 0, nullptr, 2);
  ASSERT_EQ(d.rc, kRCOK);
  EXPECT_EQ(PixelAt(d.bitmap, 0, 0)[0], 0x00);
  EXPECT_EQ(PixelAt(d.bitmap, 1, 0)[0], 0x01);
}

// Float grey samples of 24 and 32 bits count as 0..1, as float colour samples do (a float32
// grey picture of 0.5 is mid grey, not black); the half and double samples as levels.
TEST(ReaderTest, FloatGreyAtEveryWidthStaysInTheRow) {
  struct Case {
    uint32_t bits;
    std::vector<uint8_t> samples;  // little-endian file: 12.5 and 300.0, or 0.5 and 1.5
    uint8_t first;
    uint8_t second;
  };
  auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto f64 = [](double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // Half: 12.5 = 0x4A40, 300 = 0x5CB0.
      {16, Bytes({0x40, 0x4A, 0xB0, 0x5C}), 12, 255},
      // 24-bit: 0.5 = 1.0 x 2^-1: exponent 62; 1.5 = 1.5 x 2^0: exponent 63, fraction 0x8000.
      {24, Bytes({0x00, 0x00, 0x3E, 0x00, 0x80, 0x3F}), 128, 255},
      {32, join(f32(0.5f), f32(1.5f)), 128, 255},
      {64, join(f64(12.5), f64(300.0)), 12, 255},
  };
  for (const Case& c : cases) {
    auto tags = BaseTags(2, 1, c.bits, 1, 1);
    tags.push_back({339, 3, {3}});
    Decoded d;
    DecodeInto(&d, Single(tags, c.samples));
    ASSERT_EQ(d.rc, kRCOK) << c.bits;
    EXPECT_EQ(d.bitmap.header.format, EFormat::kIndexed8);
    EXPECT_EQ(PixelAt(d.bitmap, 0, 0)[0], c.first) << c.bits;
    EXPECT_EQ(PixelAt(d.bitmap, 1, 0)[0], c.second) << c.bits;
  }
}

TEST(ReaderTest, Float24UsesItsOwnExponentRange) {
  EXPECT_FLOAT_EQ(Float24ToFloat(0x3F0000), 1.0f);
  // Exponent 31 is an ordinary exponent: 2^(31 - 63).
  EXPECT_FLOAT_EQ(Float24ToFloat(0x1F0000), std::ldexp(1.0f, -32));
  EXPECT_TRUE(std::isinf(Float24ToFloat(0x7F0000)));
  EXPECT_TRUE(std::isnan(Float24ToFloat(0x7F0001)));
  // The smallest denormal: a 16-bit fraction below exponent 1.
  EXPECT_FLOAT_EQ(Float24ToFloat(0x000001), std::ldexp(1.0f, -78));
  EXPECT_FLOAT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_FLOAT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
}

TEST(ReaderTest, GreyScalingPalettesAndAlpha) {
  {  // 1-bit WhiteIsZero: palette white, black.
    Decoded d;
    DecodeInto(&d, Single(BaseTags(8, 1, 1, 1, 0), {0xF0}));
    ASSERT_EQ(d.rc, kRCOK);
    EXPECT_EQ(d.bitmap.header.format, EFormat::kGray1);
    EXPECT_EQ(d.bitmap.header.palette[0], 0xFFFFFFFFu);
    EXPECT_EQ(d.bitmap.header.palette[1], 0xFF000000u);
  }
  {  // 4-bit grey: 0xA becomes index 0xAA of a 256-entry ramp.
    Decoded d;
    DecodeInto(&d, Single(BaseTags(2, 1, 4, 1, 1), {0xA5}));
    ASSERT_EQ(d.rc, kRCOK);
    EXPECT_EQ(d.bitmap.header.format, EFormat::kIndexed8);
    EXPECT_EQ(PixelAt(d.bitmap, 0, 0)[0], 0xAA);
    EXPECT_EQ(PixelAt(d.bitmap, 1, 0)[0], 0x55);
    EXPECT_EQ(d.bitmap.header.palette[0xAA], 0xFFAAAAAAu);
  }
  // 16-bit WhiteIsZero sample 0: white in every mode.
  for (int32_t mode : {0, 1, 2}) {
    Decoded d;
    DecodeInto(&d, Single(BaseTags(1, 1, 16, 1, 0), {0, 0}), 0, nullptr, mode);
    ASSERT_EQ(d.rc, kRCOK);
    if (mode == 0) {
      EXPECT_EQ(d.bitmap.header.format, EFormat::kRgb48);
      uint16_t v[3];
      std::memcpy(v, PixelAt(d.bitmap, 0, 0), 6);
      EXPECT_EQ(v[0], 65535);
      EXPECT_EQ(v[2], 65535);
    } else {
      EXPECT_EQ(d.bitmap.header.format, EFormat::kIndexed8);
      EXPECT_EQ(PixelAt(d.bitmap, 0, 0)[0], 0);
      EXPECT_EQ(d.bitmap.header.palette[0], 0xFFFFFFFFu);
    }
  }
  // Grey with associated or unassociated alpha: alpha as read (0 transparent), so an opaque
  // pixel stays opaque.
  for (uint32_t extra : {1u, 2u}) {
    auto tags = BaseTags(1, 1, 8, 2, 1);
    tags.push_back({338, 3, {extra}});
    Decoded d;
    DecodeInto(&d, Single(tags, {100, 255}));
    ASSERT_EQ(d.rc, kRCOK);
    EXPECT_EQ(d.bitmap.header.format, EFormat::kRgba32);
    const uint8_t* px = PixelAt(d.bitmap, 0, 0);
    EXPECT_EQ(px[0], 100);
    EXPECT_EQ(px[3], 255) << "ExtraSamples " << extra;
  }
  {  // ExtraSamples with a single sample: plain grey, no second sample read.
    auto tags = BaseTags(2, 1, 8, 1, 1);
    tags.push_back({338, 3, {2}});
    Decoded d;
    DecodeInto(&d, Single(tags, {100, 55}));
    ASSERT_EQ(d.rc, kRCOK);
    EXPECT_EQ(d.bitmap.header.format, EFormat::kIndexed8);
    EXPECT_EQ(PixelAt(d.bitmap, 1, 0)[0], 55);
  }
}

TEST(ReaderTest, PaletteImages) {
  {  // 4-bit with a 768-value ColorMap: entries from values 0..15, 256..271, 512..527.
    auto tags = BaseTags(2, 1, 4, 1, 3);
    std::vector<uint64_t> map(768, 0);
    map[1] = 0x1100;
    map[256 + 1] = 0x2200;
    map[512 + 1] = 0x3300;
    tags.push_back({320, 3, map});
    Decoded d;
    DecodeInto(&d, Single(tags, {0x10}));
    ASSERT_EQ(d.rc, kRCOK);
    EXPECT_EQ(d.bitmap.header.format, EFormat::kIndexed4);
    EXPECT_EQ(d.bitmap.header.palette[1], 0xFF112233u);
  }
  {  // 16-bit indices through a 65536-entry table into RGB.
    auto tags = BaseTags(1, 1, 16, 1, 3);
    std::vector<uint64_t> map(size_t{3} * 65536, 0);
    map[0x1234] = 0xAB00;
    map[65536 + 0x1234] = 0xCD00;
    map[2 * 65536 + 0x1234] = 0xEF00;
    tags.push_back({320, 3, map});
    Decoded d;
    DecodeInto(&d, Single(tags, {0x34, 0x12}));
    ASSERT_EQ(d.rc, kRCOK);
    EXPECT_EQ(d.bitmap.header.format, EFormat::kRgb24);
    const uint8_t* px = PixelAt(d.bitmap, 0, 0);
    EXPECT_EQ(px[0], 0xEF);
    EXPECT_EQ(px[1], 0xCD);
    EXPECT_EQ(px[2], 0xAB);
  }
}

TEST(ReaderTest, RgbAndSeparatedPixels) {
  struct Case {
    std::vector<Tag> tags;
    std::vector<uint8_t> data;
    EFormat format;
    std::vector<uint8_t> pixel;  // first pixel's output bytes
  };
  auto planar = [](std::vector<Tag> t) {
    t.push_back({284, 3, {2}});
    return t;
  };
  auto alpha = BaseTags(1, 1, 8, 4, 2);
  alpha.push_back({338, 3, {2}});
  const Case cases[] = {
      {BaseTags(1, 1, 8, 3, 2), {10, 20, 30}, EFormat::kRgb24, {30, 20, 10}},
      // Unassociated alpha as read: 255 is opaque.
      {alpha, {10, 20, 30, 255}, EFormat::kRgba32, {30, 20, 10, 255}},
      {alpha, {10, 20, 30, 0}, EFormat::kRgba32, {30, 20, 10, 0}},
      {BaseTags(1, 1, 8, 4, 5), {0, 255, 255, 0}, EFormat::kRgb24, {0, 0, 255}},
      {BaseTags(1, 1, 8, 4, 5), {0, 0, 0, 255}, EFormat::kRgb24, {0, 0, 0}},
      {BaseTags(1, 1, 8, 4, 5), {0, 0, 0, 128}, EFormat::kRgb24, {127, 127, 127}},
      {BaseTags(1, 1, 8, 3, 5), {255, 0, 0}, EFormat::kRgb24, {255, 255, 0}},
      // Planar CMY is converted at its third plane.
      {planar(BaseTags(1, 1, 8, 3, 5)), {255, 0, 0}, EFormat::kRgba32, {255, 255, 0, 255}},
      {planar(BaseTags(1, 1, 8, 4, 5)), {0, 255, 255, 0}, EFormat::kRgba32, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    Page p;
    p.tags = c.tags;
    bool is_planar = false;
    for (const Tag& t : c.tags)
      is_planar |= t.tag == 284;
    if (is_planar) {
      for (uint8_t v : c.data)
        p.strips.push_back({v});
    } else {
      p.strips = {c.data};
    }
    Decoded d;
    DecodeInto(&d, MakeTiff({p}));
    ASSERT_EQ(d.rc, kRCOK) << d.message;
    EXPECT_EQ(d.bitmap.header.format, c.format);
    EXPECT_EQ(
        std::vector<uint8_t>(PixelAt(d.bitmap, 0, 0), PixelAt(d.bitmap, 0, 0) + c.pixel.size()),
        c.pixel);
  }
}

TEST(ReaderTest, FloatRgbScalesContiguousAsUnitRange) {
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.begin(), b.size());
    return b;
  };
  auto tags = BaseTags(1, 1, 32, 3, 2);
  tags.push_back({339, 3, {3}});
  Decoded d;
  DecodeInto(&d, Single(tags, f32({1.0f, 0.5f, 0.0f})));
  ASSERT_EQ(d.rc, kRCOK);
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(d.bitmap, 0, 0), PixelAt(d.bitmap, 0, 0) + 3),
            Bytes({0, 128, 255}));
  Page p;
  p.tags = tags;
  p.tags.push_back({284, 3, {2}});
  p.strips = {f32({1.0f}), f32({0.5f}), f32({0.0f})};
  DecodeInto(&d, MakeTiff({p}));
  ASSERT_EQ(d.rc, kRCOK);
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(d.bitmap, 0, 0), PixelAt(d.bitmap, 0, 0) + 3),
            Bytes({0, 0, 1}));
}

TEST(ReaderTest, SixteenBitSamplesByModeAndByteOrder) {
  // One RGB pixel 0x1234, 0x5678, 0x9ABC in either byte order.
  for (bool big : {false, true}) {
    std::vector<uint8_t> data = big ? Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})
                                    : Bytes({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
    Decoded wide;
    DecodeInto(&wide, Single(BaseTags(1, 1, 16, 3, 2), data, big), 0, nullptr, 0);
    ASSERT_EQ(wide.rc, kRCOK);
    EXPECT_EQ(wide.bitmap.header.format, EFormat::kRgb48);
    uint16_t v[3];
    std::memcpy(v, PixelAt(wide.bitmap, 0, 0), 6);
    EXPECT_EQ(v[0], 0x9ABC);
    EXPECT_EQ(v[2], 0x1234);
    Decoded narrow;
    DecodeInto(&narrow, Single(BaseTags(1, 1, 16, 3, 2), data, big), 0, nullptr, 2);
    ASSERT_EQ(narrow.rc, kRCOK);
    EXPECT_EQ(narrow.bitmap.header.format, EFormat::kRgb24);
    EXPECT_EQ(std::vector<uint8_t>(PixelAt(narrow.bitmap, 0, 0), PixelAt(narrow.bitmap, 0, 0) + 3),
              Bytes({0x9A, 0x56, 0x12}));
  }
}

TEST(ReaderTest, StreamPathWritesPackedRowsOfTiles) {
  // 20 x 3 RGB in 16 x 16 tiles (two tiles across), decoded into a stream.
  Page p;
  p.tags = BaseTags(20, 3, 8, 3, 2);
  p.tags.push_back({322, 3, {16}});
  p.tags.push_back({323, 3, {16}});
  p.tags.push_back({284, 3, {2}});
  p.offsets_tag = 324;
  p.counts_tag = 325;
  for (int plane = 0; plane < 3; ++plane) {
    for (int tile = 0; tile < 2; ++tile)
      p.strips.emplace_back(256, static_cast<uint8_t>(plane * 10 + tile));
  }
  const auto file = MakeTiff({p});
  VMemStream rows(nullptr, nullptr, nullptr, 0, 0);
  Decoded streamed;
  DecodeInto(&streamed, file, 0, &rows);
  ASSERT_EQ(streamed.rc, kRCOK) << streamed.message;
  EXPECT_EQ(streamed.bitmap.header.bytes_per_line, 0);
  ASSERT_EQ(rows.GetSize(), 20u * 3 * 3);
  Decoded memory;
  DecodeInto(&memory, file);
  ASSERT_EQ(memory.rc, kRCOK);
  std::vector<uint8_t> packed(rows.GetSize());
  rows.SetPos(0);
  rows.Read(packed.data(), 1, packed.size());
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(0, std::memcmp(packed.data() + static_cast<ptrdiff_t>(y) * 60,
                             PixelAt(memory.bitmap, 0, y), 60))
        << y;
  }
  EXPECT_EQ(std::vector<uint8_t>(packed.begin() + ptrdiff_t{16} * 3,
                                 packed.begin() + ptrdiff_t{16} * 3 + 3),
            Bytes({21, 11, 1}));
}

TEST(ReaderTest, ReducedLoadTakesNearestRows) {
  // 8-bit grey, 4 x 16, rows valued by their index, reduced to a quarter of the height.
  std::vector<uint8_t> data;
  for (int y = 0; y < 16; ++y)
    data.insert(data.end(), 4, static_cast<uint8_t>(y * 16));
  Decoded d;
  DecodeInto(&d, Single(BaseTags(4, 16, 8, 1, 1), data), 0, nullptr, 0, false, 1, 4);
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_EQ(d.bitmap.header.format, EFormat::kRgba32);
  ASSERT_EQ(d.bitmap.header.height, 4);
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(PixelAt(d.bitmap, 0, y)[0], y * 64) << y;
}

TEST(ReaderTest, ColourTransformFormatWords) {
  struct Case {
    std::vector<Tag> tags;
    uint32_t word;
  };
  auto rgba = BaseTags(1, 1, 8, 4, 2);
  rgba.push_back({338, 3, {2}});
  const Case cases[] = {
      {BaseTags(1, 1, 8, 1, 0), 1 | 1 << 3 | 1 << 13 | 3 << 16},
      {BaseTags(1, 1, 16, 3, 2), 2 | 3 << 3 | 1 << 11 | 4 << 16},
      {rgba, 1 | 3 << 3 | 1 << 7 | 4 << 16},
      {BaseTags(1, 1, 8, 4, 5), 1 | 4 << 3 | 6 << 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Single(c.tags, {0, 0, 0, 0, 0, 0});
    VMemStream in(file.data(), file.size());
    Reader reader(&in, nullptr, nullptr);
    ASSERT_TRUE(reader.ReadAll());
    uint32_t word = 0;
    ASSERT_EQ(reader.GetColorTransformFormat(&word), kRCOK);
    EXPECT_EQ(word, c.word);
  }
}

}  // namespace
}  // namespace glib::Libtiff

#include <zlib.h>

namespace glib::Libtiff {
namespace {

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

}  // namespace
}  // namespace glib::Libtiff
