// JBIG front end: round trips through our encoder and decoder, our BIEs judged by the
// reference decoder, plane merging, truncation and cancellation.
#include "imaging/tiff/JBIGRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "tests/imaging/tiff/JbigTestUtil.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::TempDir;

uint8_t* Allocate(uint32_t width, uint32_t height, uint32_t bits, bool aligned) {
  uint64_t row = (uint64_t{width} * bits + 7) / 8;
  if (aligned) {
    row = (row + 3) & ~uint64_t{3};
  }
  // Poisoned, so that rows the decoder does not write show up.
  auto* p = static_cast<uint8_t*>(std::malloc(row * height));
  std::memset(p, 0xA5, row * height);
  return p;
}
void Release(uint8_t* pixels) {
  std::free(pixels);
}

std::string EncodeImage(uint32_t width,
                        uint32_t height,
                        const std::vector<uint8_t>& pixels,
                        uint32_t bits,
                        const uint32_t* palette,
                        bool aligned) {
  VMemStream* out = VMemStream::Create();
  glib::JBIGEncodeRequest request;
  request.SetStream(out);
  EXPECT_TRUE(request.JBIGEncodeImage(width, height, pixels.data(), bits, palette, aligned));
  std::string bie(reinterpret_cast<const char*>(out->GetBuffer()), out->GetSize());
  delete out;
  return bie;
}

struct Image {
  glib::ERetcode result;
  std::vector<uint8_t> pixels;
  glib::JBIGDecodeRequest request;
};

void DecodeImage(const std::string& bie,
                 bool keep_depth,
                 bool aligned,
                 Image* image,
                 glib::ProgressCallback progress = nullptr) {
  std::string copy = bie;
  VMemStream in(copy.data(), copy.size());
  image->request.Init(&in, Allocate, Release, aligned, nullptr, progress, nullptr);
  image->result = image->request.JBIGDecodeImage(keep_depth);
  if (image->request.pixels != nullptr) {
    uint64_t row = (uint64_t{image->request.width} * image->request.bits_per_pixel + 7) / 8;
    if (aligned) {
      row = (row + 3) & ~uint64_t{3};
    }
    image->pixels.assign(image->request.pixels,
                         image->request.pixels + row * image->request.height);
  }
  image->request.FreePixels();
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    // Runs of equal bytes keep the entity interesting for typical prediction.
    b = (rng() % 4 == 0) ? static_cast<uint8_t>(rng()) : 0;
  }
  return v;
}

TEST(JBIGCodec, RoundTripsEveryDepth) {
  struct Case {
    uint32_t width, height, bits;
    bool aligned;
  };
  const Case cases[] = {{37, 21, 1, false}, {37, 21, 1, true},  {13, 9, 4, false},
                        {13, 9, 4, true},   {29, 17, 8, false}, {11, 7, 24, false},
                        {11, 7, 24, true},  {9, 6, 32, false}};
  for (const Case& c : cases) {
    uint64_t row = (uint64_t{c.width} * c.bits + 7) / 8;
    if (c.aligned) {
      row = (row + 3) & ~uint64_t{3};
    }
    std::vector<uint8_t> pixels = RandomBytes(row * c.height, c.width * 31 + c.bits);
    // Padding bits and bytes are not part of the image: keep them 0 to compare whole rows.
    const uint64_t packed = (uint64_t{c.width} * c.bits + 7) / 8;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint64_t i = packed; i < row; ++i) {
        pixels[y * row + i] = 0;
      }
      if ((c.width * c.bits) % 8 != 0) {
        pixels[y * row + packed - 1] &= static_cast<uint8_t>(0xFF << (8 - (c.width * c.bits) % 8));
      }
    }
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) {
      palette[i] = 0x00010203u * i + 0x10;
    }
    palette[0] = 0xFFFFFFFF;  // white, black: rows used as they are
    palette[1] = 0xFF000000;
    const std::string bie = EncodeImage(c.width, c.height, pixels, c.bits, palette, c.aligned);
    Image image;
    DecodeImage(bie, true, c.aligned, &image);
    ASSERT_TRUE(image.result.ok()) << c.bits;
    EXPECT_FALSE(image.request.truncated);
    EXPECT_EQ(image.request.bits_per_pixel, c.bits);
    EXPECT_EQ(image.pixels, pixels) << "bits " << c.bits << " aligned " << c.aligned;
    if (c.bits == 4 || c.bits == 8) {
      for (uint32_t i = 0; i < (1u << c.bits); ++i) {
        EXPECT_EQ(image.request.palette[i], palette[i] | 0xFF000000u) << i;
      }
    }
  }
}

TEST(JBIGCodec, OneBitImagesCodeTheDarkerEntryAsOne) {
  const std::vector<uint8_t> rows = {0xF0, 0x0F, 0xAA};
  const uint32_t white_black[2] = {0xFFFFFFFF, 0xFF000000};
  const uint32_t black_white[2] = {0xFF000000, 0xFFFFFFFF};
  Image a;
  DecodeImage(EncodeImage(8, 3, rows, 1, white_black, false), false, false, &a);
  ASSERT_TRUE(a.result.ok());
  EXPECT_EQ(a.pixels, rows);
  EXPECT_EQ(a.request.palette[0], 0xFFFFFFFFu);
  EXPECT_EQ(a.request.palette[1], 0xFF000000u);
  Image b;
  DecodeImage(EncodeImage(8, 3, rows, 1, black_white, false), false, false, &b);
  ASSERT_TRUE(b.result.ok());
  EXPECT_EQ(b.pixels, (std::vector<uint8_t>{0x0F, 0xF0, 0x55}));
}

TEST(JBIGCodec, UnsupportedDepthsAreRefused) {
  VMemStream* out = VMemStream::Create();
  glib::JBIGEncodeRequest request;
  request.SetStream(out);
  const uint8_t pixels[16] = {};
  EXPECT_FALSE(request.JBIGEncodeImage(2, 2, pixels, 2, nullptr, false));
  EXPECT_FALSE(request.JBIGEncodeImage(2, 2, pixels, 16, nullptr, false));
  delete out;
}

TEST(JBIGCodecOracle, OurEntitiesDecodeWithTheReferenceDecoder) {
  TempDir dir;
  const std::string page = jbig_test::MakePage(dir, "page.pbm", "203x300");
  int w, h, maxval;
  const std::string raster = jbig_test::PnmRaster(tsl::testing::ReadFile(page), &w, &h, &maxval);
  const uint32_t white_black[2] = {0xFFFFFFFF, 0xFF000000};
  const std::string bie =
      EncodeImage(w, h, std::vector<uint8_t>(raster.begin(), raster.end()), 1, white_black, false);
  const std::string path = dir.File("ours.jbg");
  tsl::testing::WriteFile(path, bie);
  const auto info = tsl::testing::RunProgram({"jbgtopbm", "-d", path});
  EXPECT_NE(info.out.find("DL = 0"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("D  = 0"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("L0 = 8\n"), std::string::npos) << info.out;  // 300 / 35
  EXPECT_NE(info.out.find("MX = 8\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("order   = 3"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("options = 28"), std::string::npos) << info.out;
  EXPECT_TRUE(jbig_test::ReferencePlane(dir, bie, 0) == raster);

  // An 8-bit image: the reference decoder sees plane k as bit k.
  std::vector<uint8_t> grey = RandomBytes(size_t{19} * 11, 7);
  uint32_t palette[256] = {};
  const std::string bie8 = EncodeImage(19, 11, grey, 8, palette, false);
  for (int k : {0, 7}) {
    const std::string plane = jbig_test::ReferencePlane(dir, bie8, k);
    for (uint32_t y = 0; y < 11; ++y) {
      for (uint32_t x = 0; x < 19; ++x) {
        const int expected = (grey[y * 19 + x] >> k) & 1;
        const int got = (static_cast<uint8_t>(plane[y * 3 + x / 8]) >> (7 - x % 8)) & 1;
        ASSERT_EQ(got, expected) << k << " " << x << "," << y;
      }
    }
  }
}

TEST(JBIGCodecOracle, SixteenPlanesGiveThreeBytePixels) {
  TempDir dir;
  const std::string pgm = dir.File("deep.pgm");
  ASSERT_EQ(tsl::testing::RunProgram({tsl::testing::OracleTool("convert"), "-size", "23x9",
                                      "plasma:fractal", "-colorspace", "gray", "-depth", "16", pgm})
                .exit_code,
            0);
  int w, h, maxval;
  const std::string raster = jbig_test::PnmRaster(tsl::testing::ReadFile(pgm), &w, &h, &maxval);
  const std::string bie = jbig_test::Encode(dir, pgm, {"-q", "-b"});
  for (bool keep_depth : {true, false}) {
    Image image;
    DecodeImage(bie, keep_depth, true, &image);
    ASSERT_TRUE(image.result.ok());
    EXPECT_EQ(image.request.planes, 16u);
    ASSERT_EQ(image.request.bits_per_pixel, 24u);
    const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    ASSERT_EQ(image.pixels.size(), row * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The reference encoder puts the sample's most significant bit in plane 0, so our
        // plane k holds bit 15 - k of the big-endian sample.
        const size_t at = (static_cast<size_t>(y) * w + x) * 2;
        const uint32_t sample = (uint32_t{static_cast<uint8_t>(raster[at])} << 8) |
                                static_cast<uint8_t>(raster[at + 1]);
        uint32_t value = 0;  // bit k = our plane k
        for (int k = 0; k < 16; ++k) {
          value |= ((sample >> (15 - k)) & 1u) << k;
        }
        const uint8_t* px = image.pixels.data() + y * row + static_cast<ptrdiff_t>(x) * 3;
        ASSERT_EQ(px[0], ((value & 0x1F) << 3) | 7);
        ASSERT_EQ(px[1], (((value >> 5) & 0x3F) << 2) | 3);
        ASSERT_EQ(px[2], (((value >> 11) & 0x1F) << 3) | 7);
      }
    }
  }
}

TEST(JBIGCodec, DepthWideningSpreadsThePalette) {
  // Three planes from the reference encoder: 4-bit output, each value followed by a 1 bit.
  TempDir dir;
  const std::string pgm = dir.File("eight.pgm");
  tsl::testing::WriteFile(pgm, std::string("P5\n3 1\n7\n\x00\x03\x07", 12));
  const std::string bie = jbig_test::Encode(dir, pgm, {"-q", "-b"});
  Image image;
  DecodeImage(bie, false, false, &image);
  ASSERT_TRUE(image.result.ok());
  EXPECT_EQ(image.request.bits_per_pixel, 4u);
  // Plane order reversed (reference plane 0 = most significant bit), so value v becomes the
  // bit-reversed v; 0 -> 0, 3 (011) -> 6 (110), 7 -> 7; then a 1 bit each.
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0x1D, 0xF0}));
  // An ascending grey ramp of 8 entries, each spread over two entries.
  EXPECT_EQ(image.request.palette[0], image.request.palette[1]);
  EXPECT_EQ(image.request.palette[14], 0xFFFFFFFFu);
  EXPECT_EQ(image.request.palette[2] & 0xFF, 255u / 7);
}

TEST(JBIGCodec, TruncatedEntityKeepsTheRowsDecoded) {
  std::vector<uint8_t> rows = RandomBytes(size_t{5} * 200, 3);
  const uint32_t white_black[2] = {0xFFFFFFFF, 0xFF000000};
  const std::string bie = EncodeImage(40, 200, rows, 1, white_black, false);  // L0 5
  // Cut right after the third SDNORM.
  size_t markers = 0, cut = 0;
  for (size_t i = 20; i + 1 < bie.size(); ++i) {
    if (static_cast<uint8_t>(bie[i]) == 0xFF && bie[i + 1] == 0x02 && ++markers == 3) {
      cut = i + 2;
      break;
    }
  }
  ASSERT_NE(cut, 0u);
  Image image;
  DecodeImage(bie.substr(0, cut), false, false, &image);
  ASSERT_TRUE(image.result.ok());
  EXPECT_TRUE(image.request.truncated);
  EXPECT_EQ(image.request.rows_decoded, 15);
  EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + ptrdiff_t{15} * 5, image.pixels.begin()));
  EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin() + ptrdiff_t{15} * 5, image.pixels.end()),
            std::vector<uint8_t>(size_t{185} * 5, 0));
}

TEST(JBIGCodec, ProgressCanCancel) {
  const uint32_t width = 2000, height = 1000;
  std::vector<uint8_t> rows(static_cast<size_t>(width / 8) * height, 0);
  const std::string bie = EncodeImage(width, height, rows, 1, nullptr, false);
  Image image;
  DecodeImage(bie, false, false, &image, [](glib::ProgressInfo* info) {
    return info->current < 0;  // the start call passes, the first row call cancels
  });
  EXPECT_EQ(image.result, glib::kUSRA);
}

}  // namespace
