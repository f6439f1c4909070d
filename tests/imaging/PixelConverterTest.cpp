// The pixel converter's kernels, options and refusals, and the pixel-access helpers.
#include "imaging/convert/PixelConverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/convert/OrientRaster.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {
namespace {

const uint32_t kGrayPalette2[2] = {0xFF000000u, 0xFFFFFFFFu};

struct Case {
  const char* name;
  EFormat from;
  EFormat to;
  bool gray;
  bool swap;
  std::vector<uint8_t> in;
  std::vector<uint8_t> want;
};

TEST(PixelConverter, KernelsProduceTheTableResults) {
  uint32_t palette[256] = {};
  palette[0] = 0xFF0000FFu;  // red in storage order: bytes FF 00 00
  palette[1] = 0x80102030u;
  const Case cases[] = {
      {"rgb24 to gray8 is luma: red (byte 2) weighs 77",
       EFormat::kRgb24,
       EFormat::kGray8,
       true,
       false,
       {0, 0, 255},
       {76}},
      {"rgb24 to gray8 with the swap is the same luma",
       EFormat::kRgb24,
       EFormat::kGray8,
       true,
       true,
       {255, 0, 0},
       {28}},
      {"rgb24 to gray rgb24 with the swap grays before the exchange",
       EFormat::kRgb24,
       EFormat::kRgb24,
       true,
       true,
       {0, 0, 255},
       {76, 76, 76}},
      {"rgb24 to rgb48 widens by 257",
       EFormat::kRgb24,
       EFormat::kRgb48,
       false,
       false,
       {255, 0, 1},
       {255, 255, 0, 0, 1, 1}},
      {"gray8 to gray16 shifts", EFormat::kGray8, EFormat::kGray16, false, false, {255}, {0, 255}},
      {"gray8 to gray12 times 16",
       EFormat::kGray8,
       EFormat::kGray12,
       false,
       false,
       {255},
       {0xF0, 0x0F}},
      {"rgb24 swap", EFormat::kRgb24, EFormat::kRgb24, false, true, {1, 2, 3}, {3, 2, 1}},
      {"rgba32 to rgb24 drops alpha",
       EFormat::kRgba32,
       EFormat::kRgb24,
       false,
       true,
       {1, 2, 3, 4},
       {3, 2, 1}},
      {"rgb48 to rgb24 high bytes",
       EFormat::kRgb48,
       EFormat::kRgb24,
       false,
       false,
       {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC},
       {0xAA, 0xBB, 0xCC}},
      {"palette8 to rgba32 keeps entry alpha and swaps as true colour does",
       EFormat::kIndexed8,
       EFormat::kRgba32,
       false,
       true,
       {1},
       {0x10, 0x20, 0x30, 0x80}},
      {"palette8 to rgb24 swaps as true colour does",
       EFormat::kIndexed8,
       EFormat::kRgb24,
       false,
       true,
       {0},
       {0, 0, 0xFF}},
      {"palette8 to rgb24 without swap keeps the entry's order",
       EFormat::kIndexed8,
       EFormat::kRgb24,
       false,
       false,
       {0},
       {0xFF, 0, 0}},
      {"rgba32 to gray+alpha 16 widens alpha by 257",
       EFormat::kRgba32,
       EFormat::kGrayAlpha32,
       false,
       false,
       {255, 255, 255, 0x80},
       {0x00, 0xFF, 0x80, 0x80}},
      {"rgb24 to 565", EFormat::kRgb24, EFormat::kRgb565, false, false, {0xFF, 0, 0}, {0x1F, 0x00}},
      {"rgb24 to 5551 sets the alpha bit",
       EFormat::kRgb24,
       EFormat::kRgba5551,
       false,
       false,
       {0, 0, 0},
       {0x00, 0x80}},
      {"rgb24 to 555 leaves the unused bit",
       EFormat::kRgb24,
       EFormat::kRgb555,
       false,
       false,
       {0, 0, 0},
       {0x00, 0x00}},
      {"rgba32 to cmyk32 clears the fourth byte",
       EFormat::kRgba32,
       EFormat::kCmyk32,
       false,
       false,
       {1, 2, 3, 4},
       {1, 2, 3, 0}},
      {"palette4 to palette8 unpacks",
       EFormat::kIndexed4,
       EFormat::kIndexed8,
       false,
       false,
       {0x3A},
       {3, 10}},
      {"rgb24 to rgb36 divides by 16",
       EFormat::kRgb24,
       EFormat::kRgb36,
       false,
       false,
       {255, 0, 0},
       {0xFF, 0x0F, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PixelConverter converter;
    converter.swap = c.swap;
    const uint32_t width = 1 + (c.from == EFormat::kIndexed4 ? 1 : 0);
    ASSERT_EQ(converter.Setup(nullptr, width, 1, 0, c.from, palette, c.to, 0, c.gray), kRCOK);
    std::vector<uint8_t> out(c.want.size() + 8, 0xEE);
    ASSERT_NE(converter.Convert(c.in.data(), out.data()), nullptr);
    out.resize(c.want.size());
    EXPECT_EQ(out, c.want);
  }
}

TEST(PixelConverter, FloatToBytesRoundsAndClamps) {
  uint32_t palette[1] = {};
  const float in[3] = {1.0f, 0.5f, -0.1f};
  uint8_t out[3];
  PixelConverter converter;
  ASSERT_EQ(
      converter.Setup(nullptr, 1, 1, 0, EFormat::kRgb96Float, palette, EFormat::kRgb24, 0, false),
      kRCOK);
  converter.Convert(reinterpret_cast<const uint8_t*>(in), out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 0);
}

TEST(PixelConverter, SetupRefusesAsSpecified) {
  uint32_t palette[256] = {};
  struct Refusal {
    EFormat from;
    EFormat to;
    const uint32_t* palette;
    bool gray;
    ERetcode want;
  };
  const Refusal refusals[] = {
      {EFormat::kRgb24, EFormat::kGray8, palette, false, kBADA},     // a reduction
      {EFormat::kIndexed4, EFormat::kRgb24, nullptr, false, kBADA},  // palette missing
      {EFormat::kGray8, EFormat::kGray8, nullptr, false, kRCOK},     // plain copy
      {EFormat::kGray8, EFormat::kRgb24, palette, false, kUNSF},
      {EFormat::kRgba32, EFormat::kRgba48, palette, false, kUNSF},
      {static_cast<EFormat>(0x04010308), EFormat::kRgb24, palette, false, kUNSF},  // CMY
  };
  for (const Refusal& r : refusals) {
    PixelConverter converter;
    EXPECT_EQ(converter.Setup(nullptr, 4, 1, 0, r.from, r.palette, r.to, 0, r.gray), r.want)
        << std::hex << FormatValue(r.from) << " -> " << FormatValue(r.to);
    if (!(r.want == kRCOK)) {
      uint8_t row[64] = {};
      EXPECT_EQ(converter.Convert(row, row), nullptr);
    }
  }
}

TEST(PixelConverter, Gray1ToPalette1InvertsWhenPolarityDiffers) {
  const uint32_t white_first[2] = {0xFFFFFFFFu, 0xFF000000u};
  const uint8_t in[2] = {0xF0, 0x0F};
  uint8_t out[2];
  PixelConverter converter;
  ASSERT_EQ(converter.Setup(nullptr, 16, 1, 0, EFormat::kGray1, white_first, EFormat::kIndexed1, 0,
                            false),
            kRCOK);
  converter.Convert(in, out);
  EXPECT_EQ(out[0], 0x0F);
  EXPECT_EQ(out[1], 0xF0);
  ASSERT_EQ(converter.Setup(nullptr, 16, 1, 0, EFormat::kGray1, kGrayPalette2, EFormat::kIndexed1,
                            0, false),
            kRCOK);
  converter.Convert(in, out);
  EXPECT_EQ(out[0], 0xF0);
}

TEST(PixelConverter, AlphaFillAndRowAccess) {
  uint32_t palette[256] = {};
  const uint8_t pixels[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  PixelConverter converter;
  converter.alpha_fill = true;
  converter.alpha_value = 0x8000;
  ASSERT_EQ(
      converter.Setup(&pixels[0][0], 2, 2, 0, EFormat::kRgb24, palette, EFormat::kRgba32, 0, false),
      kRCOK);
  const uint8_t* row = converter.ConvertRow(1, nullptr);
  ASSERT_NE(row, nullptr);
  const uint8_t want[8] = {7, 8, 9, 128, 10, 11, 12, 128};
  EXPECT_EQ(std::memcmp(row, want, 8), 0);
  EXPECT_EQ(converter.ConvertRow(2, nullptr), nullptr);
  EXPECT_EQ(converter.ConvertRow(-1, nullptr), nullptr);
}

TEST(PixelAccess, GetAndSetPixelAtEveryDepth) {
  for (uint32_t bits : {1u, 2u, 4u, 8u, 16u, 24u, 32u, 48u, 64u}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> image(RowBytes64(5, bits, true) * 3, 0);
    const uint64_t value =
        bits >= 64 ? 0x0123456789ABCDEFull : ((1ull << bits) - 1) & 0x5A5A5A5A5A5Aull;
    SetPixel(image.data(), 5, 3, bits, true, 3, 2, value);
    EXPECT_EQ(GetPixel(image.data(), 5, 3, bits, true, 3, 2), value);
    EXPECT_EQ(GetPixel(image.data(), 5, 3, bits, true, 2, 2), 0u);
    EXPECT_EQ(GetPixel(image.data(), 5, 3, bits, true, 5, 0), 0u);
    SetPixel(image.data(), 5, 3, bits, true, -1, 0, value);  // ignored
  }
}

TEST(PixelAccess, BlendOverColorTruncates) {
  uint8_t row[8] = {0, 100, 200, 0, 0, 100, 200, 128};
  BlendOverColor32(row, 2, 0x00FFFFFF);
  EXPECT_EQ(row[0], 255);  // transparent becomes the colour
  EXPECT_EQ(row[4], 255 + (0 - 255) * 128 / 255);
  EXPECT_EQ(row[6], 255 + (200 - 255) * 128 / 255);
  uint16_t wide[4] = {0, 0, 0, 32768};
  BlendOverColor64(reinterpret_cast<uint8_t*>(wide), 1, 0xFFFFFFFF, 0xFFFF);
  EXPECT_EQ(wide[0], 65535 - 65535 * 32768 / 65535);
}

TEST(OrientRaster, BothFlagsTurnByHalfAndSixteenBitRowsMirrorToo) {
  uint8_t pixels[3][12] = {};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 9; ++x) {
      pixels[y][x] = static_cast<uint8_t>(y * 9 + x);
    }
  }
  CoreBitmap header;
  header.pixels = &pixels[0][0];
  header.width = 3;
  header.height = 3;
  header.bytes_per_line = -1;
  header.format = EFormat::kRgb24;
  ASSERT_EQ(OrientRaster(header, true, true, nullptr, nullptr, nullptr), kRCOK);
  EXPECT_EQ(pixels[0][0], 2 * 9 + 6);
  EXPECT_EQ(pixels[2][8], 2);
  EXPECT_EQ(OrientRaster(header, false, false, nullptr, nullptr, nullptr), kBADA);

  uint16_t words[3] = {1, 2, 3};
  header.pixels = reinterpret_cast<uint8_t*>(words);
  header.height = 1;
  header.bytes_per_line = 0;
  header.format = EFormat::kRgb565;
  ASSERT_EQ(OrientRaster(header, true, false, nullptr, nullptr, nullptr), kRCOK);
  EXPECT_EQ(words[0], 3);
  EXPECT_EQ(words[2], 1);

  uint8_t bits[1] = {0xC0};  // 1-bit: pixels 0 and 1 set
  header.pixels = bits;
  header.width = 3;
  header.format = EFormat::kGray1;
  ASSERT_EQ(OrientRaster(header, true, false, nullptr, nullptr, nullptr), kRCOK);
  EXPECT_EQ(bits[0], 0x60);
}

}  // namespace
}  // namespace glib
