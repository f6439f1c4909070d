// Row converters, gray helpers, palette search, byte order and the small records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/base/Buffers.h"
#include "imaging/base/ByteOrder.h"
#include "imaging/base/Color.h"
#include "imaging/base/IFDItem.h"
#include "imaging/base/RowConvert.h"
#include "imaging/base/VMemStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RowHelpers, SizesAndGray) {
  EXPECT_EQ(glib::RowPadding(3, 24, true), 3u);
  EXPECT_EQ(glib::RowPadding(3, 24, false), 0u);
  EXPECT_EQ(glib::RowPadding(4, 8, true), 0u);
  EXPECT_EQ(glib::BitLength(0), 1u);
  EXPECT_EQ(glib::BitLength(1), 1u);
  EXPECT_EQ(glib::BitLength(0x80000000u), 32u);
  EXPECT_EQ(glib::BitLength(255), 8u);

  uint32_t palette[4];
  glib::MakeGrayPalette(palette, 4, true);
  EXPECT_EQ(palette[0], 0xFF000000u);
  EXPECT_EQ(palette[1], 0xFF555555u);
  EXPECT_EQ(palette[2], 0xFFAAAAAAu);
  EXPECT_EQ(palette[3], 0xFFFFFFFFu);
  glib::MakeGrayPalette(palette, 4, false);
  EXPECT_EQ(palette[0], 0xFFFFFFFFu);
  EXPECT_EQ(palette[3], 0xFF000000u);

  // Luma: the weight 77 falls on byte 2 (red in storage order), 29 on byte 0 (blue).
  Bytes row32 = {255, 0, 0, 9, 0, 0, 255, 8};
  glib::GrayscaleRgb32(row32.data(), 2);
  EXPECT_EQ(row32, (Bytes{28, 28, 28, 9, 76, 76, 76, 8}));
  Bytes row24 = {10, 20, 30};
  glib::GrayscaleRgb24(row24.data(), 1);
  EXPECT_EQ(row24[0], (29 * 10 + 150 * 20 + 77 * 30) >> 8);
  const uint8_t px[3] = {10, 20, 31};
  EXPECT_EQ(glib::GrayOfRgb(px), 20);
}

TEST(RowHelpers, NearestPaletteIndexFirstOfEqualsWins) {
  const uint32_t palette[] = {0x000000, 0x0000FF, 0x0000FF, 0xFFFFFF, 0x000080};
  // Colour bytes 0, 1, 2 compare with entry bytes 0, 1, 2 (the low byte first).
  const uint8_t near_blue[3] = {250, 0, 0};
  EXPECT_EQ(glib::NearestPaletteIndex(near_blue, palette, 5), 1u);  // 1 and 2 tie: 1 wins
  const uint8_t exact[3] = {0x80, 0, 0};
  EXPECT_EQ(glib::NearestPaletteIndex(exact, palette, 5), 4u);
  const uint8_t halfway[3] = {0x40, 0, 0};  // as near to entry 0 as to entry 4
  EXPECT_EQ(glib::NearestPaletteIndex(halfway, palette, 5), 0u);
  EXPECT_EQ(glib::NearestPaletteIndex(exact, palette, 1), 0u);
  const uint32_t tie[] = {0x000010, 0x000030};
  const uint8_t between[3] = {0x20, 0, 0};
  EXPECT_EQ(glib::NearestPaletteIndex(between, tie, 2), 0u);
}

TEST(RowConverters, Layouts) {
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes out(8);
  glib::SwapRedBlue32Copy(out.data(), rgba.data(), 2);
  EXPECT_EQ(out, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
  out.assign(6, 0);
  glib::Rgb32ToRgb24(out.data(), rgba.data(), 2);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 5, 6, 7}));
  glib::Rgb32ToBgr24(out.data(), rgba.data(), 2);
  EXPECT_EQ(out, (Bytes{3, 2, 1, 7, 6, 5}));
  out.assign(8, 0);
  glib::Rgb24ToRgb32(out.data(), Bytes{1, 2, 3, 4, 5, 6}.data(), 2, 0xEE);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}));
  glib::CopySetAlpha32(out.data(), rgba.data(), 2, 0x11);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 0x11, 5, 6, 7, 0x11}));

  // 16-bit samples: the high byte is byte 1 of each little-endian sample.
  const Bytes rgb48 = {0x01, 0xA1, 0x02, 0xA2, 0x03, 0xA3};
  const Bytes rgb64 = {0x01, 0xB1, 0x02, 0xB2, 0x03, 0xB3, 0x04, 0xB4};
  out.assign(3, 0);
  glib::Rgb48ToRgb24(out.data(), rgb48.data(), 1);
  EXPECT_EQ(out, (Bytes{0xA1, 0xA2, 0xA3}));
  glib::Rgb64ToRgb24(out.data(), rgb64.data(), 1);
  EXPECT_EQ(out, (Bytes{0xB1, 0xB2, 0xB3}));
  glib::Rgb64ToBgr24(out.data(), rgb64.data(), 1);
  EXPECT_EQ(out, (Bytes{0xB3, 0xB2, 0xB1}));
  out.assign(4, 0);
  glib::Rgb48ToRgb32(out.data(), rgb48.data(), 1, 7);
  EXPECT_EQ(out, (Bytes{0xA1, 0xA2, 0xA3, 7}));
  glib::Rgb64ToRgb32(out.data(), rgb64.data(), 1, 7);
  EXPECT_EQ(out, (Bytes{0xB1, 0xB2, 0xB3, 7}));
  glib::Rgb64ToBgr32(out.data(), rgb64.data(), 1, 7);
  EXPECT_EQ(out, (Bytes{0xB3, 0xB2, 0xB1, 7}));

  Bytes in_place = {1, 2, 3, 4, 5, 6};
  glib::SwapRedBlue24(in_place.data(), 2);
  EXPECT_EQ(in_place, (Bytes{3, 2, 1, 6, 5, 4}));
  Bytes p32 = rgba;
  glib::SwapRedBlue32(p32.data(), 2);
  EXPECT_EQ(p32, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
  Bytes p48 = rgb48;
  glib::SwapRedBlue48(p48.data(), 1);
  EXPECT_EQ(p48, (Bytes{0x03, 0xA3, 0x02, 0xA2, 0x01, 0xA1}));
  Bytes p64 = rgb64;
  glib::SwapRedBlue64(p64.data(), 1);
  EXPECT_EQ(p64, (Bytes{0x03, 0xB3, 0x02, 0xB2, 0x01, 0xB1, 0x04, 0xB4}));

  uint32_t words[3];
  glib::FillDwords(words, 0xDEADBEEF, 3);
  EXPECT_EQ(words[2], 0xDEADBEEFu);
}

TEST(RowConverters, Expanders) {
  uint32_t out32[8];
  const uint8_t one_bit = 0xA0;
  glib::ExpandToRgb32(reinterpret_cast<uint8_t*>(out32), &one_bit, 8, nullptr, 1);
  const uint32_t w = 0xFFFFFFFF;
  const uint32_t k = 0xFF000000;
  EXPECT_EQ(std::vector<uint32_t>(out32, out32 + 8),
            (std::vector<uint32_t>{w, k, w, k, k, k, k, k}));
  uint8_t out24[24];
  glib::ExpandToRgb24(out24, &one_bit, 2, nullptr, 1);
  EXPECT_EQ(Bytes(out24, out24 + 6), (Bytes{255, 255, 255, 0, 0, 0}));

  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) {
    palette[i] = 0xFF000000u | (i << 16) | (i << 8) | (i ^ 0x55);
  }
  const struct {
    uint32_t bits;
    Bytes row;
    std::vector<uint32_t> indices;
  } cases[] = {
      {2, {0x1B}, {0, 1, 2, 3}},    {4, {0x5C, 0x30}, {5, 12, 3}}, {8, {9, 200}, {9, 200}},
      {16, {7, 99, 8, 99}, {7, 8}}, {160, {99, 4, 5}, {4, 5}},
  };
  for (const auto& c : cases) {
    const size_t n = c.indices.size();
    glib::ExpandToRgb32(reinterpret_cast<uint8_t*>(out32), c.row.data(), n, palette, c.bits);
    glib::ExpandToRgb24(out24, c.row.data(), n, palette, c.bits);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(out32[i], palette[c.indices[i]]) << c.bits << " pixel " << i;
      EXPECT_EQ(out24[3 * i], static_cast<uint8_t>(palette[c.indices[i]])) << c.bits;
      EXPECT_EQ(out24[3 * i + 2], static_cast<uint8_t>(palette[c.indices[i]] >> 16)) << c.bits;
    }
  }
  // Unknown depths and deep rows without a palette leave the destination alone.
  out32[0] = 1;
  glib::ExpandToRgb32(reinterpret_cast<uint8_t*>(out32), &one_bit, 1, palette, 3);
  glib::ExpandToRgb32(reinterpret_cast<uint8_t*>(out32), &one_bit, 1, nullptr, 8);
  EXPECT_EQ(out32[0], 1u);
}

TEST(ByteOrder, Arrays) {
  uint8_t data[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  SwapBytes16Array(data + 1, 2);  // unaligned
  EXPECT_EQ(Bytes(data + 1, data + 5), (Bytes{2, 1, 4, 3}));
  SwapBytes32Array(data + 1, 1);
  EXPECT_EQ(Bytes(data + 1, data + 5), (Bytes{3, 4, 1, 2}));
  SwapBytes64Array(data + 9, 1);
  EXPECT_EQ(Bytes(data + 9, data + 17), (Bytes{16, 15, 14, 13, 12, 11, 10, 9}));
  EXPECT_EQ(SwapBytes32(0x01020304), 0x04030201u);
  uint64_t v = 0x0102030405060708ull;
  SwapBytes64InPlace(&v);
  EXPECT_EQ(v, 0x0807060504030201ull);
}

TEST(Records, ColorsIfdItemAndFrameHeader) {
  const Color48 c = Color48::FromRGB8(255, 1, 0x80);
  EXPECT_EQ(c.c[0], 65535);
  EXPECT_EQ(c.c[1], 257);
  EXPECT_EQ(c.ToRGB8(), 0x8001FFu);
  EXPECT_EQ(c.ToRGBA16().c[3], 0);
  Color48 s;
  s.Set(0x00020001, 3);
  EXPECT_EQ(s.c[0], 1);
  EXPECT_EQ(s.c[1], 2);
  EXPECT_EQ(s.c[2], 3);
  EXPECT_EQ(Color64::FromRGBA8(0, 0, 0, 255).c[3], 65535);

  EXPECT_EQ(glib::Libtiff::IFDItem::ElementSize(15), 0u);
  EXPECT_EQ(glib::Libtiff::IFDItem::ElementSize(16), 8u);
  EXPECT_EQ(glib::Libtiff::IFDItem::ElementSize(19), 0u);
  glib::Libtiff::IFDItem shorts(256, 3, 3, 0x0000000300020001ull);
  EXPECT_EQ(shorts.GetUInt(0), 1u);
  EXPECT_EQ(shorts.GetUInt(2), 3u);
  EXPECT_EQ(shorts.GetUInt(3), 0u);
  glib::Libtiff::IFDItem rational(282, 5, 1, 0x0000000000000001ull);  // 1/0
  EXPECT_EQ(rational.GetReal(0), 1.0f);
  glib::Libtiff::IFDItem srational(282, 10, 1, 0);
  const int32_t pair[2] = {-3, 2};
  std::memcpy(srational.inline_values, pair, 8);
  EXPECT_EQ(srational.GetReal(0), -1.5f);
  EXPECT_EQ(srational.GetReal(1), 0.0f);

  uint8_t header_bytes[6] = {8, 0x01, 0x02, 0x03, 0x04, 3};
  VMemStream stream(header_bytes, 6);
  PackedHeader6 header;
  ASSERT_TRUE(ReadPackedHeader6(&stream, &header));
  EXPECT_EQ(header.precision, 8);
  EXPECT_EQ(header.height, 0x0102);
  EXPECT_EQ(header.width, 0x0304);
  EXPECT_EQ(header.components, 3);
  VMemStream short_stream(header_bytes, 5);
  EXPECT_FALSE(ReadPackedHeader6(&short_stream, &header));

  glib::StringList list;
  list.Push(std::malloc(10));
  list.Push(std::malloc(20));
  EXPECT_EQ(list.Count(), 2u);
  list.Free();
  EXPECT_EQ(list.Count(), 0u);
  glib::OwnedBuffer owned(new uint8_t[4], true);
  owned.Reset();
  EXPECT_EQ(owned.get(), nullptr);
}

}  // namespace
