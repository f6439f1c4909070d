#include "imaging/tiff/camera/RawDeveloper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/spool/CoreBitmap.h"

namespace glib::Libtiff {
namespace {

constexpr uint32_t kRggb = 0x94949494;  // rows R G / G B

// A raw buffer holding `value(row, col, colour)` in the colour of each pixel's CFA cell.
template <typename F>
std::vector<uint16_t> Mosaic(int w, int h, uint32_t filters, F value) {
  std::vector<uint16_t> buf(static_cast<size_t>(w) * h * 4, 0);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const int f = CfaColor(filters, r, c);
      buf[(static_cast<size_t>(r) * w + c) * 4 + f] = value(r, c, f);
    }
  }
  return buf;
}

DevelopRequest Request(std::vector<uint16_t>& buf, int w, int h, int method) {
  DevelopRequest r;
  r.buffer = buf.data();
  r.width = w;
  r.height = h;
  r.filters = kRggb;
  r.method = method;
  return r;
}

TEST(RawDeveloper, ScalingByDepthBlackAndMultipliers) {
  RawDeveloper dev(nullptr, nullptr);
  // 12-bit samples without multipliers or black: shifted left by 4, nothing else.
  std::vector<uint16_t> buf = {4095, 1, 0, 0x800};
  DevelopRequest r = Request(buf, 1, 1, 0);
  r.bits = 12;
  r.linear = 1;
  ASSERT_EQ(dev.Develop(r), kRCOK);
  EXPECT_EQ(buf, (std::vector<uint16_t>{65520, 16, 0, 0x8000}));

  // Black 256 with multipliers 1: 256 becomes 0 and the ceiling is 65279.
  std::vector<uint16_t> buf2 = {256, 65535, 1000, 100};
  float m[4] = {1, 1, 1, 1};
  DevelopRequest r2 = Request(buf2, 1, 1, 0);
  r2.black = 256;
  r2.multipliers = m;
  r2.linear = 1;
  ASSERT_EQ(dev.Develop(r2), kRCOK);
  EXPECT_EQ(buf2, (std::vector<uint16_t>{0, 65279, 744, 0}));

  // 14 bits: the multipliers are doubled twice in the caller's array.
  std::vector<uint16_t> buf3 = {1000, 1000, 1000, 0};
  float m3[4] = {2, 1, 1.5f, 1};
  DevelopRequest r3 = Request(buf3, 1, 1, 0);
  r3.bits = 14;
  r3.multipliers = m3;
  r3.linear = 1;
  ASSERT_EQ(dev.Develop(r3), kRCOK);
  EXPECT_FLOAT_EQ(m3[0], 8.0f);
  EXPECT_EQ(buf3[0], 8000);
  EXPECT_EQ(buf3[2], 6000);
}

TEST(RawDeveloper, AutomaticWhiteBalanceReachesTheSamples) {
  // Red twice as bright as green and blue on average: automatic balance lifts the others to
  // red's level (the smallest multiplier is 1).
  std::vector<uint16_t> buf =
      Mosaic(8, 8, kRggb, [](int, int, int f) -> uint16_t { return f == 0 ? 2000 : 1000; });
  RawDeveloper dev(nullptr, nullptr);
  DevelopRequest r = Request(buf, 8, 8, 0);
  float m[4] = {1, 1, 1, 1};
  r.multipliers = m;
  r.whiteBalance = 2;
  r.linear = 1;
  ASSERT_EQ(dev.Develop(r), kRCOK);
  EXPECT_EQ(buf[0], 2000);          // red (0, 0)
  EXPECT_EQ(buf[4 + 1], 2000);      // green (0, 1)
  EXPECT_EQ(buf[9 * 4 + 2], 2000);  // blue (1, 1)
  EXPECT_FLOAT_EQ(m[1], 2.0f);
}

TEST(RawDeveloper, RequestsThatAreRefused) {
  RawDeveloper dev(nullptr, nullptr);
  std::vector<uint16_t> buf(size_t{4} * 16, 0);
  DevelopRequest r = Request(buf, 4, 4, 5);
  EXPECT_EQ(dev.Develop(r), kUNSF);
  r.method = 0;
  r.width = 0;
  EXPECT_EQ(dev.Develop(r), kBADA);
  r.width = 4;
  r.buffer = nullptr;
  EXPECT_EQ(dev.Develop(r), kBADA);

  MemoryBitmap bitmap;
  std::vector<uint8_t> pixels(size_t{4} * 4 * 4);
  bitmap.header.pixels = pixels.data();
  bitmap.header.width = 4;
  bitmap.header.height = 4;
  bitmap.header.bytes_per_line = 16;
  bitmap.header.format = EFormat::kRgba32;
  EXPECT_EQ(dev.Output(&bitmap, buf.data(), 0, 0, 4, 4, nullptr), kBADA);
  bitmap.header.format = EFormat::kRgb24;
  EXPECT_EQ(dev.Output(&bitmap, buf.data(), 1, 0, 4, 4, nullptr), kBADA);  // past the buffer
  EXPECT_EQ(dev.Output(&bitmap, buf.data(), 0, 0, 4, 4, nullptr), kRCOK);
  bitmap.header.pixels = nullptr;
}

TEST(RawDeveloper, OutputCurveAndWhitePoint) {
  RawDeveloper dev(nullptr, nullptr);
  // Nearly black: white 32 x 8 = 256, so a value of 256 is full output.
  std::vector<uint16_t> buf(size_t{4} * 4 * 4, 10);
  buf[0] = buf[1] = buf[2] = 256;
  CameraColor color;
  MemoryBitmap bitmap;
  std::vector<uint8_t> pixels(size_t{4} * 12);
  bitmap.header.pixels = pixels.data();
  bitmap.header.width = 4;
  bitmap.header.height = 4;
  bitmap.header.bytes_per_line = 12;
  bitmap.header.format = EFormat::kRgb24;
  ASSERT_EQ(dev.Output(&bitmap, buf.data(), 0, 0, 4, 4, &color), kRCOK);
  EXPECT_EQ(pixels[0], 255);
  // 10 / 256 through the BT.709 curve.
  const double r = 10.0 / 256.0;
  EXPECT_EQ(pixels[3], static_cast<int>((1.099 * std::pow(r, 0.45) - 0.099) * 256));
  // Without a colour record: high bytes, blue first, from the crop.
  std::vector<uint16_t> raw(size_t{4} * 4 * 4, 0);
  raw[(1 * 4 + 1) * 4 + 0] = 0x1234;
  raw[(1 * 4 + 1) * 4 + 2] = 0xAB00;
  bitmap.header.width = 2;
  bitmap.header.height = 2;
  ASSERT_EQ(dev.Output(&bitmap, raw.data(), 1, 1, 4, 4, nullptr), kRCOK);
  EXPECT_EQ(pixels[0], 0xAB);
  EXPECT_EQ(pixels[2], 0x12);
  bitmap.header.pixels = nullptr;
}

TEST(Demosaic, FlatFieldsStayFlatAndEdgesStayPut) {
  const int w = 24, h = 20;
  for (int method = 0; method <= 4; ++method) {
    std::vector<uint16_t> flat =
        Mosaic(w, h, kRggb, [](int, int, int) -> uint16_t { return 3000; });
    RawDeveloper dev(nullptr, nullptr);
    ASSERT_EQ(dev.Develop(Request(flat, w, h, method)), kRCOK);
    for (size_t p = 0; p < flat.size() / 4; ++p) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(flat[p * 4 + c], 3000) << method << " pixel " << p << " channel " << c;
      }
    }
    // A vertical grey edge between columns 11 and 12: far from it, every channel keeps the
    // level of its side.
    std::vector<uint16_t> edge =
        Mosaic(w, h, kRggb, [](int, int c, int) -> uint16_t { return c < 12 ? 1000 : 9000; });
    ASSERT_EQ(dev.Develop(Request(edge, w, h, method)), kRCOK);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        if (c >= 9 && c <= 14) {
          continue;
        }
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(edge[(static_cast<size_t>(r) * w + c) * 4 + ch], c < 12 ? 1000 : 9000)
              << method << " " << r << "," << c << " ch " << ch;
        }
      }
    }
  }
}

TEST(Demosaic, FourColoursUseVng) {
  const int w = 12, h = 12;
  auto value = [](int r, int c, int f) -> uint16_t {
    return static_cast<uint16_t>(100 * r + 7 * c + 300 * f);
  };
  std::vector<uint16_t> a = Mosaic(w, h, 0xB4B4B4B4, value);
  std::vector<uint16_t> b = a;
  RawDeveloper dev(nullptr, nullptr);
  DevelopRequest ra = Request(a, w, h, 3);
  ra.filters = 0xB4B4B4B4;
  ra.colors = 4;
  DevelopRequest rb = ra;
  rb.buffer = b.data();
  rb.method = 1;
  ASSERT_EQ(dev.Develop(ra), kRCOK);
  ASSERT_EQ(dev.Develop(rb), kRCOK);
  EXPECT_EQ(a, b);
}

TEST(Demosaic, MarkedSecondGreenIsMergedAndUnmarked) {
  uint32_t filters = 0x94949494;
  // Marked: the second green of each cell reads as colour 3.
  filters |= 0x20202020;  // marking: each nibble 9 gets bit 1 (0xB4B4B4B4)
  std::vector<uint16_t> buf(size_t{4} * 4 * 4, 0);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      buf[(r * 4 + c) * 4 + CfaColor(filters, r, c)] = 500;
    }
  }
  RawDeveloper dev(nullptr, nullptr);
  ASSERT_EQ(dev.MergeSecondGreen(buf.data(), 4, 4, &filters, 3), kRCOK);
  EXPECT_EQ(filters, 0x94949494u);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (CfaColor(filters, r, c) == 1) {
        EXPECT_EQ(buf[(r * 4 + c) * 4 + 1], 500) << r << "," << c;
      }
    }
  }
}

TEST(Demosaic, ColourMissingFromTheNeighboursKeepsItsChannel) {
  // Every cell red: green and blue have no neighbours to interpolate from.
  const int w = 8, h = 8;
  std::vector<uint16_t> buf = Mosaic(w, h, 0, [](int, int, int) -> uint16_t { return 700; });
  for (size_t p = 0; p < buf.size() / 4; ++p) {
    buf[p * 4 + 1] = 11;
  }
  RawDeveloper dev(nullptr, nullptr);
  DevelopRequest r = Request(buf, w, h, 0);
  r.filters = 0;
  ASSERT_EQ(dev.Develop(r), kRCOK);
  EXPECT_EQ(buf[(3 * w + 3) * 4 + 0], 700);
  EXPECT_EQ(buf[(3 * w + 3) * 4 + 1], 11);
}

TEST(Demosaic, SmallImagesAreOnlyBorderFilled) {
  std::vector<uint16_t> buf =
      Mosaic(4, 4, kRggb, [](int, int, int f) -> uint16_t { return 100 * (f + 1); });
  RawDeveloper dev(nullptr, nullptr);
  for (int method = 1; method <= 4; ++method) {
    std::vector<uint16_t> copy = buf;
    ASSERT_EQ(dev.Develop(Request(copy, 4, 4, method)), kRCOK) << method;
    EXPECT_EQ(copy[(1 * 4 + 1) * 4 + 0], 100)
        << method;  // blue pixel (1,1) gets red from its neighbours
  }
}

bool CancelAtFirstRow(ProgressInfo* info) {
  return info->current < 0;
}

TEST(Demosaic, CancellationIsReported) {
  const int w = 700, h = 700;  // enough work for progress calls
  std::vector<uint16_t> buf = Mosaic(
      w, h, kRggb, [](int r, int c, int) -> uint16_t { return static_cast<uint16_t>(r + c); });
  RawDeveloper dev(CancelAtFirstRow, nullptr);
  EXPECT_EQ(dev.Develop(Request(buf, w, h, 1)), kUSRA);
}

}  // namespace
}  // namespace glib::Libtiff
