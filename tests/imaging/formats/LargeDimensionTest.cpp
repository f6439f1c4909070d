// Every reader at the default decoder limit, on tiny files that declare large pictures: each
// ends within a second, touches little memory beyond what its data fills, and either refuses
// the file or gives the picture at its declared size (the rows the data has, the rest blank);
// BMP, TGA, PCX, PNG and TIFF files give only the rows their data holds or their codes reach
// (a TIFF strip: up to the few blank rows its decoder pads after the data).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/ZlibDeflate.h"
#include "imaging/codec/LZWWriter.h"
#include "imaging/formats/ImageData.h"
#include "imaging/formats/bmp/Bmp.h"
#include "imaging/formats/gif/Gif.h"
#include "imaging/formats/jpeg/Jpg.h"
#include "imaging/formats/pcx/Pcx.h"
#include "imaging/formats/png/Png.h"
#include "imaging/formats/tga/Tga.h"
#include "imaging/formats/tiff/TiffLoader.h"
#include "tests/support/ProcessMemory.h"

namespace glib {
namespace {

using Bytes = std::vector<uint8_t>;
using tsl::testing::ProcStatusKb;
using tsl::testing::ResetPeakResident;
using LoadFn = ERetcode (*)(const void*, ImageDataExchange*, ImageLoad*);

constexpr uint32_t kSide = 16000;  // 16000 x 16000 x 32 bits stays below 1 GiB

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put16Be(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// An 8-bit BMP with a grey table; `data` follows the table.
Bytes Bmp(uint32_t compression, const Bytes& data) {
  Bytes b = {'B', 'M'};
  Put32(b, static_cast<uint32_t>(54 + 1024 + data.size()));
  Put32(b, 0);
  Put32(b, 54 + 1024);
  Put32(b, 40);
  Put32(b, kSide);
  Put32(b, kSide);
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, compression);
  Put32(b, static_cast<uint32_t>(data.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 256);
  Put32(b, 0);
  for (uint32_t i = 0; i < 256; ++i)
    Put32(b, i * 0x010101u);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// `interleave` is the descriptor's interleave field (0x40 two-way, 0x80 four-way).
Bytes Tga(uint8_t type, uint8_t depth, const Bytes& data, uint8_t interleave = 0) {
  Bytes b = {0, 0, type, 0, 0, 0, 0, 0};
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, kSide);
  Put16(b, kSide);
  b.push_back(depth);
  b.push_back(static_cast<uint8_t>((depth == 32 ? 0x28 : 0x20) | interleave));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Pcx(const Bytes& data) {
  Bytes b = {10, 5, 1, 8};
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, kSide - 1);
  Put16(b, kSide - 1);
  Put16(b, 300);
  Put16(b, 300);
  b.resize(65, 0);
  b.push_back(1);  // planes
  Put16(b, kSide);
  Put16(b, 1);
  b.resize(128, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Gif() {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, kSide);
  Put16(b, kSide);
  b.insert(b.end(), {0x80, 0, 0});  // a global table of two colours
  b.insert(b.end(), {0, 0, 0, 255, 255, 255});
  b.push_back(0x2C);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, kSide);
  Put16(b, kSide);
  b.push_back(0);
  b.push_back(2);                               // minimum code size
  b.insert(b.end(), {3, 0x8C, 0x2D, 0x99, 0});  // a few codes
  b.push_back(0x3B);
  return b;
}

void Put32Be(Bytes& b, uint32_t v) {
  Put16Be(b, v >> 16);
  Put16Be(b, v & 0xFFFF);
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void PngChunk(Bytes& b, const char* type, const Bytes& data) {
  Put32Be(b, static_cast<uint32_t>(data.size()));
  const size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  Put32Be(b, Crc32(b.data() + start, b.size() - start));
}

// An 8-bit grey (or RGB, colour type 2) PNG whose zlib stream holds one row (a stored
// deflate block) and then ends.
Bytes Png(uint8_t colour_type = 0) {
  const uint32_t row = kSide * (colour_type == 2 ? 3 : 1);
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put32Be(header, kSide);
  Put32Be(header, kSide);
  header.insert(header.end(), {8, colour_type, 0, 0, 0});
  PngChunk(b, "IHDR", header);
  Bytes z = {0x78, 0x01, 0x00};  // zlib header, a stored block that is not the last
  Put16(z, row + 1);
  Put16(z, ~(row + 1) & 0xFFFF);
  z.push_back(0);  // filter type none
  z.insert(z.end(), row, 7);
  PngChunk(b, "IDAT", z);
  PngChunk(b, "IEND", {});
  return b;
}

// A baseline grey JPEG whose scan ends after a few blocks.
Bytes Jpeg() {
  Bytes b = {0xFF, 0xD8};
  b.insert(b.end(), {0xFF, 0xDB, 0, 67, 0});
  b.insert(b.end(), 64, 1);
  b.insert(b.end(), {0xFF, 0xC0, 0, 11, 8});
  Put16Be(b, kSide);
  Put16Be(b, kSide);
  b.insert(b.end(), {1, 1, 0x11, 0});
  // DC and AC tables, each with one code of length 1 for symbol 0.
  for (uint8_t table : {0x00, 0x10}) {
    b.insert(b.end(), {0xFF, 0xC4, 0, 20, table, 1});
    b.insert(b.end(), 15, 0);
    b.push_back(0);
  }
  b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
  b.insert(b.end(), 16, 0);  // 64 blocks of DC 0 and EOB
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// An 8-bit grey TIFF of one strip whose byte count declares the whole picture, followed by
// `data` (a row or so).
Bytes Tiff(uint16_t compression, const Bytes& data, uint16_t samples = 1) {
  Bytes b = {'I', 'I', 42, 0};
  Put32(b, 8);
  const uint16_t count = 9;
  const uint32_t strip = 8 + 2 + count * 12 + 4;
  Put16(b, count);
  auto entry = [&b](uint16_t tag, uint16_t type, uint32_t value) {
    Put16(b, tag);
    Put16(b, type);
    Put32(b, 1);
    Put32(b, value);
  };
  entry(256, 4, kSide);
  entry(257, 4, kSide);
  entry(258, 3, 8);
  entry(259, 3, compression);
  entry(262, 3, samples == 3 ? 2 : 1);
  entry(273, 4, strip);
  entry(277, 3, samples);
  entry(278, 4, kSide);
  entry(279, 4, kSide * kSide * samples);
  Put32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// `data` as one zlib stream.
Bytes Deflated(const Bytes& data) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  ZlibDeflate deflate;
  if (!deflate.Begin(&out, 6) || !deflate.Write(data.data(), data.size()) || !deflate.Finish())
    return {};
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

// `data` as one TIFF LZW code stream.
Bytes LzwCoded(const Bytes& data) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  LZWWriter writer(&out);
  bool error = false;
  writer.Encode(data.data(), data.size(), &error);
  writer.Finish(&error);
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

struct Case {
  const char* name;
  LoadFn load;
  Bytes file;
  int32_t rows = kSide;     // the height given
  int32_t columns = kSide;  // the width given
};

TEST(LargeDimensions, TinyFilesCostWhatTheirDataFills) {
  SetDecoderByteLimit(0);  // the default
  ASSERT_EQ(DecoderByteLimit(), kDefaultDecoderByteLimit);
  Bytes one_row(kSide, 7);
  Bytes pcx_row;  // one run-length row of 9s
  for (uint32_t left = kSide; left > 0;) {
    const uint32_t n = left < 63 ? left : 63;
    pcx_row.insert(pcx_row.end(), {static_cast<uint8_t>(0xC0 | n), 9});
    left -= n;
  }
  Bytes tga_rle_rows;  // three run-length rows of 9s
  for (uint32_t i = 0; i < kSide * 3 / 128; ++i)
    tga_rle_rows.insert(tga_rle_rows.end(), {0xFF, 9});
  Bytes packbits_row;  // one PackBits row of 7s, in runs of 128
  for (uint32_t i = 0; i < kSide / 128; ++i)
    packbits_row.insert(packbits_row.end(), {0x81, 7});
  const Bytes rgb_row(size_t{kSide} * 3, 7);
  Bytes packbits_rgb_row;
  for (uint32_t i = 0; i < kSide * 3 / 128; ++i)
    packbits_rgb_row.insert(packbits_rgb_row.end(), {0x81, 7});
  const Case cases[] = {
      {"bmp plain, one row", LoadBMPImageData, Bmp(0, one_row), 1},
      {"bmp rle8, end of bitmap", LoadBMPImageData, Bmp(1, {4, 9, 0, 0, 0, 1}), 1, 4},
      {"bmp rle8, data ends", LoadBMPImageData, Bmp(1, {4, 9, 0, 0, 4, 9}), 2, 4},
      {"tga raw", LoadTGAImageData, Tga(3, 8, Bytes(100, 9)), 1},
      {"tga rle", LoadTGAImageData, Tga(10, 32, {0xFF, 1, 2, 3, 4, 0xFF, 5, 6, 7, 8}), 1},
      // Three stored rows, placed by the declared height on every second (fourth) line.
      {"tga rle, two-way interleave", LoadTGAImageData, Tga(11, 8, tga_rle_rows, 0x40), 5},
      {"tga rle, four-way interleave", LoadTGAImageData, Tga(11, 8, tga_rle_rows, 0x80), 9},
      {"pcx", LoadPCXImageData, Pcx({0xFF, 9, 0xFF, 9, 0xC1, 3})},
      {"pcx, one row", LoadPCXImageData, Pcx(pcx_row), 1},
      {"png, one row", LoadPNGImageData, Png(), 1},
      {"png rgb, one row", LoadPNGImageData, Png(2), 1},
      // A strip is padded to four times what its data filled (see BaseDecoder::PadEnd).
      {"tiff plain, one row", LoadTIFImageData, Tiff(1, one_row), 4},
      {"tiff packbits, one row", LoadTIFImageData, Tiff(32773, packbits_row), 4},
      {"tiff plain rgb, one row", LoadTIFImageData, Tiff(1, rgb_row, 3), 4},
      {"tiff packbits rgb, one row", LoadTIFImageData, Tiff(32773, packbits_rgb_row, 3), 4},
      {"tiff deflate, one row", LoadTIFImageData, Tiff(8, Deflated(one_row)), 4},
      {"tiff lzw, one row", LoadTIFImageData, Tiff(5, LzwCoded(one_row)), 4},

      {"gif", LoadGIFImageData, Gif(), 1},
      {"jpeg", LoadJPGImageData, Jpeg()},
  };
  for (const Case& c : cases) {
    for (int strict = 0; strict < 2; ++strict) {
      SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ""));
      Bytes file = c.file;
      ImageDataExchange data;
      data.memData = file.data();
      data.memSize = static_cast<uint32_t>(file.size());
      ImageLoad load;
      load.strict = static_cast<uint8_t>(strict);
      ResetPeakResident();  // VmHWM shows this load alone
      const long before = ProcStatusKb("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      const ERetcode rc = c.load(nullptr, &data, &load);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long peak = ProcStatusKb("VmHWM:");
      EXPECT_LT(seconds, 1.0);
      EXPECT_LT(peak - before, 160 * 1024) << "KB resident beyond the start";
      const bool tiff = std::string(c.name).rfind("tiff", 0) == 0;
      if (tiff) {
        EXPECT_EQ(rc, strict ? kBADI : kRCOK);  // a strip cut short: refused or padded
      }
      // A BMP, TGA, PCX, PNG, GIF or TIFF gives the rows its data holds or its codes reach (BMP
      // RLE: and the columns), marked damaged (refused when strict; a strict TIFF load is refused
      // by the strip's decoder, before there is a picture to mark).
      if (c.rows != static_cast<int32_t>(kSide)) {
        EXPECT_EQ(rc, strict ? kBADI : kRCOK);
        if (!(tiff && strict)) {
          EXPECT_EQ(load.damaged, 1);
        }
      }
      if (rc.ok()) {
        ASSERT_EQ(data.pages.Count(), 1u);
        EXPECT_EQ(data.pages.At(0)->bitmap.header.width, c.columns);
        EXPECT_EQ(data.pages.At(0)->bitmap.header.height, c.rows);
      } else {
        EXPECT_EQ(data.pages.Count(), 0u);
      }
      for (uint32_t i = 0; i < data.pages.Count(); ++i)
        data.pages.At(i)->bitmap.owns = 1;
    }
  }
}

// Uncompressed rows are checked against the data before a page is allocated: a header alone
// that declares a row longer than the whole file is refused.
TEST(LargeDimensions, PlainRowsLongerThanTheFileAreRefused) {
  SetDecoderByteLimit(0);
  Bytes file = Bmp(0, Bytes(kSide - 1, 7));
  ImageDataExchange data;
  data.memData = file.data();
  data.memSize = static_cast<uint32_t>(file.size());
  ImageLoad load;
  EXPECT_EQ(LoadBMPImageData(nullptr, &data, &load), kBADI);
  EXPECT_EQ(data.pages.Count(), 0u);
}

}  // namespace
}  // namespace glib
