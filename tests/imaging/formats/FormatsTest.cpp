// Hand-made files for the cases the oracles do not write: RLE deltas, bit-field masks, DXT
// blocks, hostile headers, truncation; and the TGA run-length packets.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/formats/bmp/Bmp.h"
#include "imaging/formats/tga/Tga.h"
#include "imaging/options/ImageSave.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

void P32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>(v >> (8 * i)));
}
void P16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}

// A BMP with a 40-byte header (plus masks for compression 3), table and data.
std::string Bmp(int32_t w,
                int32_t h,
                uint32_t bits,
                uint32_t compression,
                const std::vector<uint32_t>& table,
                const std::string& pixels,
                const std::vector<uint32_t>& masks = {}) {
  std::string s = "BM";
  const uint32_t offset = static_cast<uint32_t>(54 + table.size() * 4 + masks.size() * 4);
  P32(s, static_cast<uint32_t>(offset + pixels.size()));
  P32(s, 0);
  P32(s, offset);
  P32(s, 40);
  P32(s, static_cast<uint32_t>(w));
  P32(s, static_cast<uint32_t>(h));
  P16(s, 1);
  P16(s, bits);
  P32(s, compression);
  P32(s, static_cast<uint32_t>(pixels.size()));
  P32(s, 2835);
  P32(s, 0);
  P32(s, static_cast<uint32_t>(table.size()));
  P32(s, 0);
  for (uint32_t m : masks)
    P32(s, m);
  for (uint32_t t : table)
    P32(s, t);
  return s + pixels;
}

Rgba LoadBytes(LoadFn fn, const std::string& bytes, glib::ImageLoad* load = nullptr) {
  const std::string path = TempDir() + "/unit.bin";
  WriteFile(path, bytes);
  return LoadRgba(fn, path, load);
}

std::string Px(std::initializer_list<uint32_t> rgba) {  // 0xRRGGBBAA each
  std::string s;
  for (uint32_t v : rgba) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
  }
  return s;
}

TEST(BmpReader, Rle8DeltaEndOfLineAndUnreachedPixels) {
  // 4 x 3, bottom-up: row 2 (bottom) "1 1", delta (1, 1) to row 1 x 3, "2", end of bitmap.
  const std::string rle = std::string("\x02\x01\x00\x02\x01\x01\x01\x02\x00\x01", 10);
  const Rgba r =
      LoadBytes(glib::LoadBMPImageData, Bmp(4, 3, 8, 1, {0x000000, 0xFF0000, 0x00FF00}, rle));
  ASSERT_TRUE(r.rc.ok());
  const uint32_t k = 0x000000FF, red = 0xFF0000FF, green = 0x00FF00FF;
  EXPECT_EQ(r.bytes, Px({k, k, k, k, k, k, k, green, red, red, k, k}));
}

TEST(BmpReader, RleDeltaLeavingThePictureIsDamage) {
  const std::string rle = std::string("\x02\x01\x00\x02\x05\x00", 6);
  const std::string file = Bmp(4, 2, 8, 1, {0, 0xFF0000}, rle);
  glib::BMPLoad tolerant;
  EXPECT_TRUE(LoadBytes(glib::LoadBMPImageData, file, &tolerant).rc.ok());
  EXPECT_EQ(tolerant.damaged, 1);
  glib::BMPLoad strict;
  strict.strict = 1;
  EXPECT_EQ(LoadBytes(glib::LoadBMPImageData, file, &strict).rc, glib::kBADI);
}

TEST(BmpReader, Rle4RunsAlternateNibblesAndStopAtRowEnd) {
  const std::string rle = std::string("\x07\x12\x00\x01", 4);  // 7 pixels into a 3-wide row
  const Rgba r = LoadBytes(glib::LoadBMPImageData, Bmp(3, 1, 4, 2, {0, 0xFF0000, 0x0000FF}, rle));
  ASSERT_TRUE(r.rc.ok());
  EXPECT_EQ(r.bytes, Px({0xFF0000FF, 0x0000FFFF, 0xFF0000FF}));
}

TEST(BmpReader, BitFieldsZeroMasksAnd555Default) {
  // 16-bit compression 3 with a zero green mask: green 0; 16-bit compression 0 is 5-5-5.
  std::string px;
  P16(px, 0x7FFF);
  P16(px, 0);
  Rgba r = LoadBytes(glib::LoadBMPImageData, Bmp(1, 1, 16, 3, {}, px, {0x7C00, 0, 0x001F}));
  ASSERT_TRUE(r.rc.ok());
  EXPECT_EQ(r.bytes, Px({0xFF00FFFF}));
  r = LoadBytes(glib::LoadBMPImageData, Bmp(1, 1, 16, 0, {}, px));
  EXPECT_EQ(r.bytes, Px({0xFFFFFFFF}));
  // 32-bit standard masks without an alpha mask: alpha 255.
  std::string px32;
  P32(px32, 0x10203040);
  r = LoadBytes(glib::LoadBMPImageData, Bmp(1, 1, 32, 3, {}, px32, {0xFF0000, 0xFF00, 0xFF}));
  EXPECT_EQ(r.bytes, Px({0x203040FF}));
}

// 32-bit masks other than 8-8-8 scale each channel to 8 bits: 10-10-10 keeps the top eight
// bits of each, 5-6-5 repeats them downwards as in 16-bit pixels.
TEST(BmpReader, WideAndNarrowMasksIn32BitsScaleTo8Bits) {
  struct Case {
    uint32_t pixel;
    std::vector<uint32_t> masks;
    uint32_t rgba;
  };
  const Case cases[] = {
      // Red 0x3FF, green 0x200, blue 0x0FF.
      {0x3FF << 20 | 0x200 << 10 | 0x0FF, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0xFF803FFF},
      {0xF800 | 0x0400, {0xF800, 0x07E0, 0x001F}, 0xFF8200FF},
  };
  for (const Case& c : cases) {
    std::string px;
    P32(px, c.pixel);
    const Rgba r = LoadBytes(glib::LoadBMPImageData, Bmp(1, 1, 32, 3, {}, px, c.masks));
    ASSERT_TRUE(r.rc.ok());
    EXPECT_EQ(r.bytes, Px({c.rgba})) << std::hex << c.pixel;
  }
}

TEST(BmpReader, Dxt1TransparentBlackAndDxt5Alphas) {
  // DXT1: c0 (white) <= c1 (white): index 3 is transparent black.
  std::string block;
  P16(block, 0xFFFF);
  P16(block, 0xFFFF);
  P32(block, 0xFFFFFFFC);  // pixel 0 index 0, the rest index 3
  Rgba r = LoadBytes(glib::LoadBMPImageData, Bmp(2, -1, 16, 0x31545844, {}, block));
  ASSERT_TRUE(r.rc.ok());
  EXPECT_EQ(r.bytes, Px({0xFFFFFFFF, 0x00000000}));
  // DXT5: a0 = 200 > a1 = 100: index 2 is (6 x 200 + 100 + 3) / 7 = 186.
  std::string b5 = std::string("\xC8\x64", 2);
  b5 += std::string("\x02\x00\x00\x00\x00\x00", 6);
  P16(b5, 0xF800);
  P16(b5, 0xF800);
  P32(b5, 0);
  r = LoadBytes(glib::LoadBMPImageData, Bmp(1, -1, 16, 0x35545844, {}, b5));
  ASSERT_TRUE(r.rc.ok());
  EXPECT_EQ(r.bytes, Px({0xFF0000BA}));
}

TEST(BmpReader, HostileHeadersAreRefused) {
  struct Case {
    int32_t w, h;
    uint32_t bits, compression;
    glib::ERetcode rc;
  };
  glib::SetDecoderByteLimit(uint64_t{1} << 30);
  for (const Case& c : {Case{0, 1, 24, 0, glib::kBADI}, Case{-5, 1, 24, 0, glib::kBADI},
                        Case{1, 0, 24, 0, glib::kBADI}, Case{1, INT_MIN, 24, 0, glib::kBADI},
                        Case{0x7FFFFFFF, 0x7FFFFFFF, 24, 0, glib::kBADI},
                        Case{1, 1, 7, 0, glib::kBADI}, Case{1, 1, 24, 9, glib::kUNSF},
                        Case{1, 1, 24, 5, glib::kUNSF}, Case{1, 1, 0, 4, glib::kBADI}}) {
    EXPECT_EQ(
        LoadBytes(glib::LoadBMPImageData, Bmp(c.w, c.h, c.bits, c.compression, {}, "xxxx")).rc,
        c.rc)
        << c.w << "x" << c.h << " " << c.bits << " " << c.compression;
  }
  glib::SetDecoderByteLimit(0);  // back to the default
}

// Where the first row of a run-length BMP ends: the end of the first end-of-line code after
// the pixel data's offset (file header bytes 10-13).
size_t FirstRleRowEnd(const std::string& bmp) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bmp[i]); };
  size_t at = byte(10) | byte(11) << 8 | byte(12) << 16 | size_t{byte(13)} << 24;
  while (at + 1 < bmp.size()) {
    const uint8_t count = byte(at), code = byte(at + 1);
    at += 2;
    // A run; the end of a line; the end of the bitmap; a delta, or a literal run padded to a
    // word.
    if (count > 0)
      continue;
    if (code == 0)
      return at;
    if (code == 1)
      break;
    at += code == 2 ? 2 : code + (code & 1);
  }
  return std::string::npos;
}

// A cut file gives BADI until its first row is complete (header, colour table and the first
// line's codes), and from then on the whole picture with the rows it holds.
TEST(BmpReader, TruncationSweepGivesBadImageOrThePartialPicture) {
  const std::string path = TempDir() + "/sweep_src.bmp";
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-type", "Palette", "-compress", "RLE",
                        "bmp3:" + path})
                .exit_code,
            0);
  const std::string whole = ReadFile(path);
  const size_t first_row_end = FirstRleRowEnd(whole);
  ASSERT_LT(first_row_end, whole.size());
  const Rgba full = LoadBytes(glib::LoadBMPImageData, whole);
  ASSERT_TRUE(full.rc.ok());
  // The picture is stored bottom-up: the first row in the file is the last one shown.
  const size_t row = size_t(full.width) * 4;
  const std::string last_row = full.bytes.substr(full.bytes.size() - row);
  for (size_t n = 0; n < whole.size(); n += 37) {
    const Rgba r = LoadBytes(glib::LoadBMPImageData, whole.substr(0, n));
    if (n < first_row_end) {
      EXPECT_EQ(r.rc, glib::kBADI) << n;
      continue;
    }
    ASSERT_TRUE(r.rc.ok()) << n;
    ASSERT_EQ(r.bytes.size(), full.bytes.size()) << n;
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - row), last_row) << n;
  }
}

TEST(TgaWriter, RunPacketsOf128AndRemainder) {
  std::vector<uint8_t> px(size_t{129} * 3, 7);
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(glib::TgaWriteRle(&out, px.data(), 129, 3));
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetSize());
  EXPECT_EQ(bytes, std::string("\xFF\x07\x07\x07\x00\x07\x07\x07", 8));
}

TEST(TgaReader, BottomUpRightToLeftAndInterleavedRows) {
  // 2 x 4 gray, raw, bottom-up, right-to-left, two-way interleave.
  std::string f(18, '\0');
  f[2] = 3;
  f[12] = 2;
  f[14] = 4;
  f[16] = 8;
  f[17] = static_cast<char>(0x10 | 0x40);
  // Stored rows: pass 0 covers lines 0, 2; pass 1 lines 1, 3 (lines counted from the bottom).
  f += std::string("\x01\x02\x05\x06\x03\x04\x07\x08", 8);
  const Rgba r = LoadBytes(glib::LoadTGAImageData, f);
  ASSERT_TRUE(r.rc.ok());
  std::string first_column;
  for (int y = 0; y < 4; ++y)
    first_column.push_back(r.bytes[static_cast<size_t>(y) * 8]);
  EXPECT_EQ(first_column, std::string("\x08\x06\x04\x02", 4));
}

// An interleaved picture above the blank-fill size whose data end early keeps the lines its
// stored rows are placed on (by the declared height), not the declared height.
TEST(TgaReader, InterleavedRowsCutShortKeepTheLinesTheyReach) {
  constexpr uint32_t kWidth = 8192, kHeight = 4096;  // 32M pixels, above kBlankFillPixels
  static_assert(uint64_t{kWidth} * kHeight > glib::kBlankFillPixels);
  std::string f(12, '\0');
  f[2] = 3;
  P16(f, kWidth);
  P16(f, kHeight);
  f += std::string("\x08\x40", 2);         // 8-bit grey, bottom-up, two-way interleave
  for (char v : {'\x0A', '\x14', '\x1E'})  // three stored rows: lines 0, 2 and 4
    f += std::string(kWidth, v);
  const Rgba r = LoadBytes(glib::LoadTGAImageData, f);
  ASSERT_TRUE(r.rc.ok());
  ASSERT_EQ(r.width, static_cast<int32_t>(kWidth));
  ASSERT_EQ(r.height, 5);
  std::string first_column;
  for (int y = 0; y < 5; ++y)
    first_column.push_back(r.bytes[size_t{4} * kWidth * static_cast<size_t>(y)]);
  EXPECT_EQ(first_column, std::string("\x1E\x00\x14\x00\x0A", 5));
}

TEST(TgaReader, BadHeadersAndTruncation) {
  std::string f(18, '\0');
  f[2] = 12;
  f[12] = 1;
  f[14] = 1;
  f[16] = 24;
  EXPECT_EQ(LoadBytes(glib::LoadTGAImageData, f).rc, glib::kBADI);
  f[2] = 2;
  f[16] = 13;
  EXPECT_EQ(LoadBytes(glib::LoadTGAImageData, f).rc, glib::kBADI);
  f[16] = 24;
  f[12] = 4;
  const Rgba r = LoadBytes(glib::LoadTGAImageData, f + "\x01\x02\x03");  // one pixel of four
  EXPECT_TRUE(r.rc.ok());
}

// A 15-bit image whose descriptor claims attribute bits is RGB24 all the same: its pixels come
// out opaque, with nothing written past the row (the sanitizer build catches an overflow).
TEST(TgaReader, FifteenBitPixelsIgnoreAttributeBits) {
  std::string f(18, '\0');
  f[2] = 2;
  f[12] = 3;
  f[14] = 1;
  f[16] = 15;
  f[17] = 0x0F | 0x20;
  f += std::string("\x1F\x00\xE0\x03\x00\xFC", 6);  // blue, green, red (bit 15 set)
  const Rgba r = LoadBytes(glib::LoadTGAImageData, f);
  ASSERT_TRUE(r.rc.ok());
  EXPECT_EQ(r.bytes, Px({0x0000FFFF, 0x00FF00FF, 0xFF0000FF}));
}

// A 16-bit pixel's top bit is alpha only when the descriptor declares one attribute bit; with
// none declared (as some encoders write rgb555) the bit is unused and the picture is opaque.
TEST(TgaReader, SixteenBitAlphaOnlyWithOneAttributeBit) {
  struct Case {
    char descriptor;
    uint32_t blue, red;  // 0xRRGGBBAA
  };
  const Case cases[] = {
      {'\x20', 0x0000FFFF, 0xFF0000FF},  // no attribute bits: opaque whatever bit 15 says
      {'\x21', 0x0000FF00, 0xFF0000FF},  // one: bit 15 clear is transparent, set opaque
  };
  for (const Case& c : cases) {
    std::string f(18, '\0');
    f[2] = 2;
    f[12] = 2;
    f[14] = 1;
    f[16] = 16;
    f[17] = c.descriptor;
    f += std::string("\x1F\x00\x00\xFC", 4);  // blue with bit 15 clear, red with it set
    const Rgba r = LoadBytes(glib::LoadTGAImageData, f);
    ASSERT_TRUE(r.rc.ok());
    EXPECT_EQ(r.bytes, Px({c.blue, c.red})) << int{c.descriptor};
  }
}

TEST(TgaReader, PostageStampServesSmallerThumbnails) {
  // 4 x 4 gray image of 0x10, then a 2 x 2 stamp of 0x80, the extension area and the footer.
  std::string f(18, '\0');
  f[2] = 2;
  f[12] = 4;
  f[14] = 4;
  f[16] = 24;
  f[17] = 0x20;
  f += std::string(size_t{4} * 4 * 3, '\x10');
  const auto stamp_at = static_cast<uint32_t>(f.size());
  f += std::string("\x02\x02", 2) + std::string(size_t{2} * 2 * 3, '\x80');
  const auto area_at = static_cast<uint32_t>(f.size());
  std::string area(495, '\0');
  area[0] = static_cast<char>(495 & 0xFF);
  area[1] = static_cast<char>(495 >> 8);
  for (int i = 0; i < 4; ++i)
    area[486 + i] = static_cast<char>(stamp_at >> (8 * i));
  f += area;
  P32(f, area_at);
  P32(f, 0);
  f += std::string("TRUEVISION-XFILE.\0", 18);
  const std::string path = TempDir() + "/stamp.tga";
  WriteFile(path, f);
  struct Case {
    int32_t box;
    uint8_t fallback;
    glib::ERetcode rc;
    int32_t side;
    uint8_t value;
  };
  for (const Case& c : {Case{2, 0, glib::kRCOK, 2, 0x80}, Case{3, 0, glib::kTMIS, 0, 0},
                        Case{3, 1, glib::kRCOK, 3, 0x10}}) {
    glib::ImageDataExchange data;
    data.thumbWidth = data.thumbHeight = c.box;
    data.thumbnailFallback = c.fallback;
    EXPECT_EQ(glib::LoadTGAImageThumbnail(path.c_str(), &data, nullptr), c.rc) << c.box;
    if (!c.rc.ok())
      continue;
    ASSERT_EQ(data.pages.Count(), 1u);
    glib::MemoryBitmap& bm = data.pages.At(0)->bitmap;
    bm.owns = 1;
    EXPECT_EQ(bm.header.width, c.side);
    EXPECT_EQ(bm.header.pixels[0], c.value);
  }
}

}  // namespace
