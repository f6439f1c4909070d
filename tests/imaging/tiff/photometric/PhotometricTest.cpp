#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/tiff/photometric/Lab.h"
#include "imaging/tiff/photometric/SGILog.h"
#include "imaging/tiff/photometric/YCbCr.h"
#include "tests/imaging/tiff/read/ReaderTestUtil.h"

namespace glib::Libtiff {
namespace {

YCbCrTables DefaultTables(uint32_t h, uint32_t v) {
  YCbCrTables t;
  t.Init(0.299f, 0.587f, 0.114f, h, v);
  return t;
}

TEST(YCbCr, DefaultCoefficientsGiveTheKnownPixels) {
  const YCbCrTables t = DefaultTables(1, 1);
  EXPECT_EQ(t.factor(0), 91881);
  EXPECT_EQ(t.factor(1), 116130);
  EXPECT_EQ(t.factor(2), 46802);
  EXPECT_EQ(t.factor(3), 22553);
  struct Case {
    uint8_t y, cb, cr;
    std::array<uint8_t, 3> bgr;
  };
  const Case cases[] = {
      {128, 128, 128, {128, 128, 128}}, {76, 85, 255, {0, 0, 254}}, {30, 200, 60, {158, 54, 0}}};
  for (const Case& c : cases) {
    std::array<uint8_t, 3> bgr{};
    t.Pixel(c.y, c.cb, c.cr, bgr.data());
    EXPECT_EQ(bgr, c.bgr) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
  }
}

TEST(YCbCr, EdgeUnitsWriteOnlyTheirInsidePixels) {
  // 5 x 3 pixels in 2 x 2 units: three units across, two unit rows; the last column comes
  // from the left half of each unit and the last row from the top half.
  const YCbCrTables t = DefaultTables(2, 2);
  std::vector<uint8_t> src;
  for (int u = 0; u < 6; ++u) {
    const uint8_t base = static_cast<uint8_t>(10 + u * 40);
    src.insert(src.end(), {base, static_cast<uint8_t>(base + 1), static_cast<uint8_t>(base + 2),
                           static_cast<uint8_t>(base + 3), 128, 128});
  }
  const size_t stride = 5 * 3 + 1;
  std::vector<uint8_t> out(stride * 3, 0xEE);
  ASSERT_TRUE(t.ConvertPiece(src.data(), src.size(), 5, 3, out.data(), stride));
  EXPECT_EQ(out[size_t{4} * 3], 10 + 2 * 40);               // row 0, column 4: unit 2, luma 0
  EXPECT_EQ(out[stride + size_t{4} * 3], 10 + 2 * 40 + 2);  // row 1, column 4: unit 2, luma 2
  EXPECT_EQ(out[2 * stride + size_t{4} * 3], 10 + 5 * 40);  // row 2, column 4: unit 5, luma 0
  EXPECT_EQ(out[2 * stride + size_t{3} * 3], 10 + 4 * 40 + 1);
  EXPECT_EQ(out[stride - 1], 0xEE);  // nothing written past the row
  // One byte short of the units the piece needs: refused, nothing read past the data.
  EXPECT_FALSE(t.ConvertPiece(src.data(), src.size() - 1, 5, 3, out.data(), stride));
}

TEST(YCbCr, LayoutsTheRoutinesCannotReadAreRefused) {
  char message[64] = {};
  EXPECT_EQ(CheckYCbCrLayout(8, 1, 2, 2, message, sizeof(message)), kRCOK);
  EXPECT_EQ(CheckYCbCrLayout(8, 1, 3, 1, message, sizeof(message)), kUNSF);
  EXPECT_STREQ(message, "YCbCr: subsampling=31");
  EXPECT_EQ(CheckYCbCrLayout(16, 1, 2, 2, message, sizeof(message)), kUNSF);
  EXPECT_EQ(CheckYCbCrLayout(8, 2, 2, 2, message, sizeof(message)), kUNSF);
  EXPECT_EQ(CheckYCbCrLayout(4, 1, 1, 1, nullptr, 0), kUNSF);
}

TEST(SGILog, LogLCodes) {
  EXPECT_EQ(LogLToByte(0x4000), 255);  // Y just above 1
  EXPECT_NEAR(LogLToY(0x3F00), 0.5007, 1e-4);
  EXPECT_EQ(LogLToByte(0x3F00), 181);
  EXPECT_EQ(LogLToByte(0x0000), 0);
  EXPECT_EQ(LogLToByte(0xBF00), 0);  // negative luminance
  const uint16_t codes[3] = {0x4000, 0x3F00, 0};
  uint8_t out[3];
  LogLRow(codes, 3, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 181);
  EXPECT_EQ(out[2], 0);
}

TEST(SGILog, CellTableRows) {
  // The published first rows and last row of the encoding's table.
  struct Row {
    float u;
    uint16_t count, before;
  };
  const Row given[] = {{0.247663f, 4, 0}, {0.243779f, 6, 4}, {0.241684f, 7, 10}};
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(kLogLuvCellRows[r].u_start, given[r].u, 0.0011) << r;
    EXPECT_EQ(kLogLuvCellRows[r].count, given[r].count) << r;
    EXPECT_EQ(kLogLuvCellRows[r].before, given[r].before) << r;
  }
  EXPECT_NEAR(kLogLuvCellRows[kLogLuvRows - 1].u_start, 0.023659f, 0.0011);
  EXPECT_EQ(kLogLuvCellRows[kLogLuvRows - 1].count, 21);
  uint32_t total = 0;
  for (const LogLuvCellRow& row : kLogLuvCellRows) {
    EXPECT_EQ(row.before, total);
    total += row.count;
  }
  EXPECT_EQ(total, kLogLuvCells);
  EXPECT_LE(kLogLuvCells, kLogLuvMaxCell + 1);
  // The derived gamut is a little narrower than the published one (see the generator).
  EXPECT_GT(kLogLuvCells, 16100u);
}

TEST(SGILog, LogLuvPixels) {
  uint8_t bgr[3];
  // A cell number past the table decodes with the neutral chromaticity: grey.
  const uint32_t le = 768;  // luminance 2^(768.5 / 64 - 12), just above 1 / 200
  LogLuv24ToBGR((le << 14) | 16300, bgr);
  EXPECT_EQ(bgr[0], bgr[1]);
  EXPECT_EQ(bgr[1], bgr[2]);
  EXPECT_GT(bgr[0], 0);
  double u, v;
  EXPECT_FALSE(LogLuvCellToUV(16300, &u, &v));
  EXPECT_TRUE(LogLuvCellToUV(0, &u, &v));
  EXPECT_NEAR(v, 0.01694 + 0.5 * 0.0035, 1e-9);
  // Luminance 0 is black whatever the colour.
  LogLuv24ToBGR(1234, bgr);
  EXPECT_EQ(bgr[0] | bgr[1] | bgr[2], 0);
  // 32-bit code of the neutral point at Y 0.5: grey 181.
  const uint32_t neutral32 = (0x3F00u << 16) | (86u << 8) | 194u;
  LogLuv32ToBGR(neutral32, bgr);
  EXPECT_NEAR(bgr[0], 181, 2);
  EXPECT_NEAR(bgr[1], 181, 2);
  EXPECT_NEAR(bgr[2], 181, 2);
}

TEST(SGILog, RefusedLayoutsAndTheirMessages) {
  char m[96];
  EXPECT_EQ(CheckSGILog(false, 34677, 1, 32845, m, sizeof(m)), kRCOK);
  struct Case {
    bool tiled;
    uint32_t compression, planar, photometric;
    const char* text;
  } cases[] = {
      {true, 34676, 1, 32845, "SGILOG: tile not supported"},
      {false, 5, 1, 32845, "SGILog: compression=5"},
      {false, 34676, 2, 32845, "SGILog compression cannot handle non-contiguous data"},
      {false, 34676, 1, 2, "Inappropriate photometric interpretation 2 for SGILog compression"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSGILog(c.tiled, c.compression, c.planar, c.photometric, m, sizeof(m)), kUNSF);
    EXPECT_STREQ(m, c.text);
  }
}

TEST(Lab, RowsOfEightAndSixteenBits) {
  LabToRGBConverter c8;
  ASSERT_EQ(c8.InitFromWhitePoint(nullptr, 8, LabToRGBConverter::kCIE, nullptr), kRCOK);
  const uint8_t row8[6] = {255, 0, 0, 128, 0, 0};
  uint8_t out[6];
  LabRowToBGR8(c8, row8, 2, 1, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6),
            (std::vector<uint8_t>{222, 252, 255, 107, 123, 133}));

  // 16-bit samples, most significant byte first, to 48-bit and to the high bytes.
  LabToRGBConverter c16;
  ASSERT_EQ(c16.InitFromWhitePoint(nullptr, 16, LabToRGBConverter::kCIE, nullptr), kRCOK);
  const uint8_t row16[6] = {0xFF, 0xFF, 0, 0, 0, 0};
  uint16_t wide[3];
  LabRowToBGR16(c16, row16, 1, wide);
  EXPECT_EQ(wide[2], 65535);
  EXPECT_NEAR(wide[0] >> 8, 222, 1);
  LabRowToBGR8(c16, row16, 1, 2, out);
  EXPECT_EQ(out[2], 255);
  EXPECT_NEAR(out[0], 222, 1);
}

// Planar CIE and ICC L*a*b* images decode to the pixels of their contiguous form, into memory
// and into a stream, for 8- and 16-bit samples and both output depths.
TEST(Lab, PlanarImagesMatchTheirContiguousForm) {
  using tsl::testing::BaseTags;
  using tsl::testing::Decoded;
  using tsl::testing::DecodeInto;
  using tsl::testing::MakeTiff;
  using tsl::testing::Page;
  constexpr uint32_t kWidth = 5, kHeight = 4;
  for (const uint32_t photometric : {8u, 9u}) {
    for (const uint32_t bits : {8u, 16u}) {
      const uint32_t bytes = bits / 8;
      // Sample s of pixel i, in the file's (little-endian) order.
      auto sample = [&](uint32_t i, uint32_t s) {
        return static_cast<uint16_t>((i * 7919u + s * 104729u + 12345u) * 2654435761u >> 16);
      };
      std::vector<uint8_t> contiguous;
      std::vector<std::vector<uint8_t>> planes(3);
      for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        for (uint32_t s = 0; s < 3; ++s) {
          const uint16_t v = sample(i, s);
          for (uint32_t b = 0; b < bytes; ++b) {
            const uint8_t byte = static_cast<uint8_t>(b == 1 ? v >> 8 : v);
            contiguous.push_back(byte);
            planes[s].push_back(byte);
          }
        }
      }
      Page chunky{BaseTags(kWidth, kHeight, bits, 3, photometric), {contiguous}};
      // Planar 16-bit samples to 24-bit output use their high bytes only.
      std::vector<uint8_t> high = contiguous;
      for (size_t k = 0; bytes == 2 && k < high.size(); k += 2) {
        high[k] = 0;
      }
      Page chunky_high{BaseTags(kWidth, kHeight, bits, 3, photometric), {high}};
      Page planar{BaseTags(kWidth, kHeight, bits, 3, photometric), {}};
      planar.tags.push_back({284, 3, {2}});
      planar.tags.push_back({278, 3, {2}});  // two strips a plane
      const size_t half = planes[0].size() / 2;
      for (const auto& plane : planes) {
        planar.strips.emplace_back(plane.begin(), plane.begin() + half);
        planar.strips.emplace_back(plane.begin() + half, plane.end());
      }
      for (const int32_t mode : {0, 2}) {
        const std::string name =
            std::to_string(photometric) + "/" + std::to_string(bits) + "/" + std::to_string(mode);
        Decoded a, b;
        DecodeInto(&a, MakeTiff({bits == 16 && mode != 0 ? chunky_high : chunky}), 0, nullptr,
                   mode);
        DecodeInto(&b, MakeTiff({planar}), 0, nullptr, mode);
        ASSERT_EQ(a.rc, kRCOK) << name << a.message;
        ASSERT_EQ(b.rc, kRCOK) << name << b.message;
        ASSERT_EQ(a.bitmap.header.format, b.bitmap.header.format) << name;
        const uint32_t row = kWidth * BitsPerPixel(a.bitmap.header.format) / 8;
        for (uint32_t y = 0; y < kHeight; ++y) {
          const uint8_t* pa = tsl::testing::PixelAt(a.bitmap, 0, static_cast<int32_t>(y));
          const uint8_t* pb = tsl::testing::PixelAt(b.bitmap, 0, static_cast<int32_t>(y));
          EXPECT_EQ(0, std::memcmp(pa, pb, row)) << name << " row " << y;
        }
        VMemStream rows(nullptr, nullptr, nullptr, 0, 0);
        Decoded streamed;
        DecodeInto(&streamed, MakeTiff({planar}), 0, &rows, mode);
        ASSERT_EQ(streamed.rc, kRCOK) << name << streamed.message;
        std::vector<uint8_t> packed(rows.GetSize());
        ASSERT_EQ(packed.size(), size_t{row} * kHeight) << name;
        rows.SetPos(0);
        rows.Read(packed.data(), 1, packed.size());
        for (uint32_t y = 0; y < kHeight; ++y) {
          EXPECT_EQ(0,
                    std::memcmp(packed.data() + static_cast<size_t>(y) * row,
                                tsl::testing::PixelAt(a.bitmap, 0, static_cast<int32_t>(y)), row))
              << name << " streamed row " << y;
        }
      }
    }
  }
}

TEST(Lab, ItuPaletteUsesHighBytesAndBlackForMissingEntries) {
  T43Preamble pre;
  pre.seen[0] = pre.seen[3] = true;
  pre.palette_entry_size = 1;  // 16-bit entries
  pre.palette_count = 2;
  // Entry 0: L full (high byte 255, low byte 0), a 128, b 96: the white of kind 2.
  pre.palette[0][0] = 0xFF00;
  pre.palette[0][1] = 0x8000;
  pre.palette[0][2] = 0x6000;
  pre.palette[1][0] = 0x0011;  // high byte 0: black, whatever the low byte
  pre.palette[1][1] = 0x80FF;
  pre.palette[1][2] = 0x60FF;
  pre.palette[2][0] = 0xFFFF;  // beyond the count: must not be used
  LabToRGBConverter c;
  ASSERT_EQ(InitITULab(c, pre, nullptr), kRCOK);
  uint8_t pal[256][4];
  ASSERT_EQ(BuildITULabPalette(c, pre, pal), kRCOK);
  EXPECT_EQ(pal[0][2], 255);
  EXPECT_EQ(pal[1][0] | pal[1][1] | pal[1][2], 0);
  EXPECT_EQ(pal[2][0] | pal[2][1] | pal[2][2], 0);
  EXPECT_EQ(pal[255][3], 255);

  // D65 illuminant segment: a whiter white than D50's.
  pre.seen[2] = true;
  std::memcpy(pre.illuminant, "\0D65", 4);
  ASSERT_EQ(InitITULab(c, pre, nullptr), kRCOK);
  ASSERT_EQ(BuildITULabPalette(c, pre, pal), kRCOK);
  EXPECT_GE(pal[0][0], 250);

  T43Preamble without_palette;
  without_palette.seen[0] = true;
  EXPECT_EQ(BuildITULabPalette(c, without_palette, pal), kUNSF);
}

TEST(Lab, BitReversal) {
  uint8_t bytes[3] = {0x01, 0xF0, 0xA5};
  ReverseBitsInPlace(bytes, 3);
  EXPECT_EQ(bytes[0], 0x80);
  EXPECT_EQ(bytes[1], 0x0F);
  EXPECT_EQ(bytes[2], 0xA5);
}

}  // namespace
}  // namespace glib::Libtiff
