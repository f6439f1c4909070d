// The photometric conversions against libtiff's tiff2rgba and Little CMS's tificc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/tiff/photometric/Lab.h"
#include "imaging/tiff/photometric/SGILog.h"
#include "imaging/tiff/photometric/YCbCr.h"
#include "imaging/tiff/read/Reader.h"
#include "tests/imaging/codec/StripReader.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::OraclePython;
using tsl::testing::OracleTool;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;
using tsl::testing::TiffBuilder;

// RGB bytes of an image as Pillow reads it.
std::string PillowRgb(const std::string& path) {
  // Python gets the path as an argument and writes raw pixels to standard output, so the result is
  // three bytes a pixel, red first, with no header or row padding. A failed run shows its error
  // text in the test log.
  const auto r = RunProgram({OraclePython(), "-c",
                             "import sys\nfrom PIL import Image\n"
                             "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB')"
                             ".tobytes())",
                             path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The file names are fixed, so each call overwrites the files of the one before and the result has
// to be taken as a string. The -n option drops the alpha channel from the output.
std::string Tiff2Rgba(const TempDir& dir, const std::vector<uint8_t>& file) {
  const std::string in = dir.File("in.tif");
  const std::string out = dir.File("out.tif");
  tsl::testing::WriteFile(in, std::string(file.begin(), file.end()));
  const auto r = RunProgram({OracleTool("tiff2rgba"), "-n", in, out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return PillowRgb(out);
}

// Our reader's pixels of a file as RGB bytes (blue-first 24-bit or index rows with palette).
std::string ReadThroughReader(std::vector<uint8_t> file, ERetcode* rc) {
  VMemStream in(file.data(), file.size());
  Reader reader(&in, nullptr, nullptr);
  // The directories have to be read before an image can be decoded from them.
  EXPECT_TRUE(reader.ReadAll());
  MemoryBitmap bitmap;
  *rc = reader.DecodeImage(&bitmap, -1, -1);
  std::string rgb;
  // A failed decode gives an empty string and leaves the code in rc. Callers test rc, or compare
  // against a non-empty string, where the differing sizes already fail.
  if (!rc->ok()) {
    return rgb;
  }
  // Rows are reached through the stride from the header and not through width times three, since
  // bitmap rows may carry padding that must not end up in the compared bytes.
  const uint64_t stride = bitmap.header.GetRowBytes();
  for (int32_t y = 0; y < bitmap.header.height; ++y) {
    const uint8_t* row = bitmap.header.pixels + stride * y;
    for (int32_t x = 0; x < bitmap.header.width; ++x) {
      if (bitmap.header.format == EFormat::kIndexed8) {
        // A palette entry holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so
        // 0x102030 is pushed as 10, 20, 30.
        const uint32_t entry = bitmap.header.palette[row[x]];
        rgb.push_back(static_cast<char>(entry >> 16));
        rgb.push_back(static_cast<char>(entry >> 8));
        rgb.push_back(static_cast<char>(entry));
      } else {
        // The 24-bit rows are stored blue first, so reading offsets 2, 1, 0 turns them into the
        // red-first order of the other tools.
        rgb.push_back(static_cast<char>(row[x * 3 + 2]));
        rgb.push_back(static_cast<char>(row[x * 3 + 1]));
        rgb.push_back(static_cast<char>(row[static_cast<ptrdiff_t>(x) * 3]));
      }
    }
  }
  return rgb;
}

// Two bytes differ by 255 at most, so 256 for strings of unequal length fails every tolerance used
// here, even when the part they share is equal.
int WorstDifference(const std::string& a, const std::string& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  }
  return worst;
}

// Wraps raw strip data into a file with a single directory. Callers pass the tags that describe
// the pixel format; size, strip position, rows per strip and byte count are added here, so they
// must not be passed as well.
std::vector<uint8_t> OneStrip(const std::vector<uint8_t>& data,
                              uint32_t width,
                              uint32_t height,
                              std::vector<TiffBuilder::Entry> entries) {
  TiffBuilder b(false, false);
  const uint64_t at = b.Append(data);
  entries.push_back({256, 4, 1, b.U32({width})});
  entries.push_back({257, 4, 1, b.U32({height})});
  entries.push_back({273, 4, 1, b.U32({at})});
  entries.push_back({278, 4, 1, b.U32({height})});
  entries.push_back({279, 4, 1, b.U32({data.size()})});
  // TIFF wants directory entries in ascending tag order, and the ones added here have been put
  // behind the caller's whatever their numbers.
  std::sort(entries.begin(), entries.end(),
            [](const TiffBuilder::Entry& a, const TiffBuilder::Entry& c) { return a.tag < c.tag; });
  b.SetFirst(b.AddIfd(entries));
  return b.bytes;
}

// Every subsampling is tried on sizes that do not divide evenly, so units at the right and bottom
// edges are only partly used. The converter is tested directly and then again through the whole
// reader, both against the same output of tiff2rgba.
TEST(PhotometricOracle, YCbCrSubsamplingsMatchTiff2rgba) {
  TempDir dir;
  const uint32_t keys[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}, {4, 4}};
  const uint32_t sizes[][2] = {{7, 9}, {13, 5}};
  uint32_t seed = 12345;
  for (const auto& key : keys) {
    for (const auto& size : sizes) {
      const uint32_t h = key[0], v = key[1], w = size[0], ht = size[1];
      // Both divisions round up, so partly covered units count in full. A 7 by 9 image with 4 by 2
      // units needs 2 * 5 = 10 of them, each with 8 luma and 2 chroma bytes, 100 bytes in all.
      const size_t units = static_cast<size_t>((w + h - 1) / h) * ((ht + v - 1) / v);
      std::vector<uint8_t> data(units * (h * v + 2));
      for (size_t i = 0; i < data.size(); ++i) {
        // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same data
        // on each run, so a failure can be repeated.
        seed = seed * 1103515245 + 12345;
        // Chroma kept near neutral so that both sides seldom clip.
        const bool chroma = i % (h * v + 2) >= static_cast<size_t>(h) * v;
        // Chroma falls in 88 to 167 and luma in 16 to 235. The two chroma bytes come last in each
        // unit, which is what the remainder test above picks out.
        data[i] = static_cast<uint8_t>(chroma ? 88 + (seed >> 16) % 80 : 16 + (seed >> 16) % 220);
      }
      // This builder just encodes entry values. It takes the same arguments as the one in
      // OneStrip, so that the value bytes agree with the file they are placed in.
      TiffBuilder t(false, false);
      const auto file = OneStrip(data, w, ht,
                                 {{258, 3, 3, t.U16({8, 8, 8})},
                                  {259, 3, 1, t.U16({1})},
                                  {262, 3, 1, t.U16({6})},
                                  {277, 3, 1, t.U16({3})},
                                  {284, 3, 1, t.U16({1})},
                                  {530, 3, 2, t.U16({h, v})}});
      const std::string rgb = Tiff2Rgba(dir, file);
      ASSERT_EQ(rgb.size(), size_t{w} * ht * 3);
      YCbCrTables tables;
      tables.Init(0.299f, 0.587f, 0.114f, h, v);
      std::vector<uint8_t> ours(size_t{w} * ht * 3);
      ASSERT_TRUE(tables.ConvertPiece(data.data(), data.size(), w, ht, ours.data(),
                                      static_cast<size_t>(w) * 3));
      int worst = 0;
      for (size_t p = 0; p < size_t{w} * ht; ++p) {
        for (int c = 0; c < 3; ++c) {
          const int theirs = static_cast<uint8_t>(rgb[p * 3 + c]);
          // Our rows are blue first and theirs red first, so channel c is compared with offset 2 -
          // c: red at 0 against 2, green at 1 against 1.
          worst = std::max(worst, std::abs(theirs - ours[p * 3 + 2 - c]));
        }
      }
      EXPECT_LE(worst, 2) << h << "x" << v << " " << w << "x" << ht;
      // The same file through the reader's converter table.
      ERetcode rc;
      const std::string through = ReadThroughReader(file, &rc);
      ASSERT_EQ(rc, kRCOK) << h << "x" << v;
      EXPECT_LE(WorstDifference(through, rgb), 2) << h << "x" << v << " reader";
    }
  }
}

// Literal runs of SGI Log RLE data: each byte plane of a row, most significant first, in
// chunks of at most 127 bytes after their count.
std::vector<uint8_t> LogRleRow(const std::vector<uint32_t>& codes, int planes) {
  std::vector<uint8_t> out;
  // A code of 0x3A14 with two planes puts 0x3A into the first plane and 0x14 into the second, and
  // each plane covers the whole row before the next begins. The count stays at 127 or below
  // because a byte with its top bit set would announce a repeated run.
  for (int plane = planes - 1; plane >= 0; --plane) {
    for (size_t i = 0; i < codes.size(); i += 127) {
      const size_t n = std::min<size_t>(127, codes.size() - i);
      out.push_back(static_cast<uint8_t>(n));
      for (size_t k = 0; k < n; ++k) {
        out.push_back(static_cast<uint8_t>(codes[i + k] >> (8 * plane)));
      }
    }
  }
  return out;
}

// A single-channel row is compared with all three channels of the other side, which are expected
// to be equal for grey. Nothing checks the lengths here, so callers first assert that the other
// side has three bytes for each pixel.
double MeanDifference(const std::string& theirs,
                      const std::vector<uint8_t>& ours_bgr,
                      size_t pixels,
                      int channels_ours) {
  double total = 0;
  for (size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      const int mine = channels_ours == 1 ? ours_bgr[p] : ours_bgr[p * 3 + 2 - c];
      total += std::abs(static_cast<uint8_t>(theirs[p * 3 + c]) - mine);
    }
  }
  return total / (pixels * 3);
}

// Luminance, chromaticity, the colour matrix and the square-root curve against libtiff's
// 8-bit LogLuv and LogL output (which agree exactly on these codes).
TEST(PhotometricOracle, SgiLogFromCraftedFilesFollowsTiff2rgba) {
  TempDir dir;
  const uint32_t width = 96;
  std::vector<uint32_t> luv, logl;
  for (uint32_t i = 0; i < width; ++i) {
    // Luminance from 0.02 to 0.5 and (u', v') across the sRGB triangle around white.
    const uint32_t le = 256 * 58 + i * 20;
    // The steps of 7 and 11 spread the chromaticity over 70 to 109 and 175 to 204 instead of
    // letting it rise together with the luminance. Both ranges fit the eight bits they are given
    // below.
    const uint32_t ue = 70 + (i * 7) % 40;
    const uint32_t ve = 175 + (i * 11) % 30;
    // Luminance takes the upper 16 bits, then one byte each for u' and v'. The first pixel has
    // 0x3A00, 0x46 and 0xAF and becomes 0x3A0046AF.
    luv.push_back((le << 16) | (ue << 8) | ve);
    logl.push_back(le);
  }
  TiffBuilder t(false, false);
  std::vector<uint8_t> luv_rgb(static_cast<size_t>(width) * 3);
  // The flag is false for these 32-bit codes; the test of the 24-bit codes further down passes
  // true.
  LogLuvRow(luv.data(), width, false, luv_rgb.data());
  const auto luv_file = OneStrip(LogRleRow(luv, 4), width, 1,
                                 {{258, 3, 3, t.U16({16, 16, 16})},
                                  {259, 3, 1, t.U16({34676})},
                                  {262, 3, 1, t.U16({32845})},
                                  {277, 3, 1, t.U16({3})},
                                  {284, 3, 1, t.U16({1})}});
  const std::string luv_theirs = Tiff2Rgba(dir, luv_file);
  ASSERT_EQ(luv_theirs.size(), width * 3);
  EXPECT_LT(MeanDifference(luv_theirs, luv_rgb, width, 3), 1.0);

  std::vector<uint16_t> logl16(logl.begin(), logl.end());
  std::vector<uint8_t> grey(width);
  LogLRow(logl16.data(), width, grey.data());
  // The grey file stores the luminance half of the same codes, so it has two byte planes a row
  // where the colour file has four.
  const auto logl_file = OneStrip(LogRleRow(logl, 2), width, 1,
                                  {{258, 3, 1, t.U16({16})},
                                   {259, 3, 1, t.U16({34676})},
                                   {262, 3, 1, t.U16({32844})},
                                   {277, 3, 1, t.U16({1})},
                                   {284, 3, 1, t.U16({1})}});
  const std::string logl_theirs = Tiff2Rgba(dir, logl_file);
  ASSERT_EQ(logl_theirs.size(), width * 3);
  EXPECT_LT(MeanDifference(logl_theirs, grey, width, 1), 1.0);

  // Both files through the reader (the SGI Log strip decoder and the converter table).
  ERetcode rc;
  // The code is overwritten by the next call, so it is checked after each one. The bound here is
  // the worst single byte, stricter than the mean used for the direct conversions above.
  EXPECT_LE(WorstDifference(ReadThroughReader(luv_file, &rc), luv_theirs), 1);
  EXPECT_EQ(rc, kRCOK);
  EXPECT_LE(WorstDifference(ReadThroughReader(logl_file, &rc), logl_theirs), 1);
  EXPECT_EQ(rc, kRCOK);
}

// tiffcp's SGI Log encoder on 16-bit RGB and grey sources, decoded by our reader against
// tiff2rgba: libtiff's own encoding of the same pixels.
TEST(PhotometricOracle, TiffcpSgiLogFilesDecodeLikeTiff2rgba) {
  TempDir dir;
  TiffBuilder t(false, false);
  const uint32_t w = 24, h = 8;
  std::vector<uint8_t> rgb16, grey16;
  for (uint32_t i = 0; i < w * h; ++i) {
    // With i up to 191, red climbs to 30650 and green to 26190 while blue falls to 10900, so no
    // value wraps in 16 bits and the colours pass through quite different mixtures.
    const uint16_t r = static_cast<uint16_t>(2000 + i * 150),
                   g = static_cast<uint16_t>(9000 + i * 90),
                   b = static_cast<uint16_t>(30000 - i * 100);
    for (uint16_t v : {r, g, b}) {
      rgb16.push_back(static_cast<uint8_t>(v));
      rgb16.push_back(static_cast<uint8_t>(v >> 8));
    }
    // The grey source reuses the green ramp, low byte first like the colour samples.
    grey16.push_back(static_cast<uint8_t>(g));
    grey16.push_back(static_cast<uint8_t>(g >> 8));
  }
  struct Source {
    std::vector<uint8_t> data;
    uint16_t samples, photometric;
  };
  for (const Source& s : {Source{rgb16, 3, 2}, Source{grey16, 1, 1}}) {
    std::vector<TiffBuilder::Entry> e = {{259, 3, 1, t.U16({1})},
                                         {262, 3, 1, t.U16({s.photometric})},
                                         {277, 3, 1, t.U16({s.samples})},
                                         {284, 3, 1, t.U16({1})}};
    // Bits per sample needs one value for each channel, so its count has to follow the number of
    // samples.
    e.push_back(s.samples == 3 ? TiffBuilder::Entry{258, 3, 3, t.U16({16, 16, 16})}
                               : TiffBuilder::Entry{258, 3, 1, t.U16({16})});
    const auto file = OneStrip(s.data, w, h, e);
    const std::string src = dir.File("src.tif");
    const std::string log = dir.File("log.tif");
    tsl::testing::WriteFile(src, std::string(file.begin(), file.end()));
    const auto r = RunProgram({OracleTool("tiffcp"), "-c", "sgilog", src, log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string log_bytes = tsl::testing::ReadFile(log);
    const std::vector<uint8_t> log_file(log_bytes.begin(), log_bytes.end());
    const std::string theirs = Tiff2Rgba(dir, log_file);
    ERetcode rc;
    // Both sides decode the very same encoded file and neither is compared with the source pixels.
    // What the encoder loses therefore does not count, and a bound of 1 is enough.
    const std::string ours = ReadThroughReader(log_file, &rc);
    ASSERT_EQ(rc, kRCOK) << s.samples;
    EXPECT_LE(WorstDifference(ours, theirs), 1) << s.samples;
  }
}

// The 24-bit cells of the table's first rows, whose layout the derived table shares with the
// published one (the rows further up differ slightly, see the table's generator).
TEST(PhotometricOracle, LogLuv24FirstRowsFollowTiff2rgba) {
  TempDir dir;
  std::vector<uint32_t> codes;
  std::vector<uint8_t> data;
  for (uint32_t cell = 0; cell < 17; ++cell) {
    // The luminance code sits above a 14-bit cell number. It is held at 560 while the cell runs
    // from 0 to 16, so differences between the pixels come from the chromaticity table alone.
    const uint32_t code = (560u << 14) | cell;
    codes.push_back(code);
    // Each code is stored in three bytes, most significant first: cell 5 gives 0x8C0005 and the
    // bytes 8C, 00, 05.
    data.insert(data.end(), {static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 8),
                             static_cast<uint8_t>(code)});
  }
  const uint32_t width = static_cast<uint32_t>(codes.size());
  TiffBuilder t(false, false);
  const auto file = OneStrip(data, width, 1,
                             {{258, 3, 1, t.U16({8})},
                              {259, 3, 1, t.U16({34677})},
                              {262, 3, 1, t.U16({32845})},
                              {277, 3, 1, t.U16({3})},
                              {284, 3, 1, t.U16({1})}});
  const std::string theirs = Tiff2Rgba(dir, file);
  ASSERT_EQ(theirs.size(), width * 3);
  std::vector<uint8_t> ours(static_cast<size_t>(width) * 3);
  LogLuvRow(codes.data(), width, true, ours.data());
  EXPECT_LT(MeanDifference(theirs, ours, width, 3), 2.0);
}

// CIE L*a*b* written by tificc from an sRGB image, converted by us, against tificc's own way
// back to sRGB. Little CMS adapts the D50 white to D65 where our converter puts the XYZ
// through the sRGB matrix as they are, so whites lean to yellow (33 less blue) and saturated
// blues move most: the documented bound is 80 per channel and a mean below 18.
TEST(PhotometricOracle, CieLabFromTificcNearItsWayBack) {
  TempDir dir;
  const uint32_t w = 16, h = 16;
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Red follows x and green follows y, both from 0 to 240, while blue mixes the two and stays
      // between 128 and 248. This gives 256 different colours without any overflow of a byte.
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16),
                             static_cast<uint8_t>(128 + (x ^ y) * 8)});
    }
  }
  TiffBuilder t(false, false);
  const auto file = OneStrip(rgb, w, h,
                             {{258, 3, 3, t.U16({8, 8, 8})},
                              {259, 3, 1, t.U16({1})},
                              {262, 3, 1, t.U16({2})},
                              {277, 3, 1, t.U16({3})},
                              {284, 3, 1, t.U16({1})}});
  const std::string src = dir.File("srgb.tif");
  const std::string lab = dir.File("lab.tif");
  const std::string back = dir.File("back.tif");
  tsl::testing::WriteFile(src, std::string(file.begin(), file.end()));
  // The Lab file made by the first run is the input of the second and also of our converter, so
  // both ways back to RGB start from the same Lab values.
  ASSERT_EQ(RunProgram({OracleTool("tificc"), "-o*Lab", src, lab}).exit_code, 0);
  ASSERT_EQ(RunProgram({OracleTool("tificc"), "-i*Lab", lab, back}).exit_code, 0);
  const std::string lab_bytes = tsl::testing::ReadFile(lab);
  const auto strip = tsl::testing::ReadFirstStrip(lab_bytes);
  ASSERT_TRUE(strip.ok);
  // The strip bytes go to the converter as they are, so they must not be compressed.
  ASSERT_EQ(strip.compression, 1u);
  ASSERT_GE(strip.data.size(), size_t{w} * 3);
  const std::string theirs = PillowRgb(back);
  LabToRGBConverter conv;
  ASSERT_EQ(conv.InitFromWhitePoint(nullptr, 8, LabToRGBConverter::kCIE, nullptr), kRCOK);
  // The writer chooses how many rows go into a strip, so the number of pixels comes from the data
  // and may cover just the top of the image. The other side starts at the same top left pixel, so
  // equal indexes still match.
  const size_t pixels = strip.data.size() / 3;
  std::vector<uint8_t> ours(pixels * 3);
  LabRowToBGR8(conv, strip.data.data(), pixels, 1, ours.data());
  double total = 0;
  for (size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(static_cast<uint8_t>(theirs[p * 3 + c]) - ours[p * 3 + 2 - c]);
      // The limit for single channels allows a few colours to move far, and the mean checked after
      // the loop catches a smaller shift of the whole image that would pass here.
      EXPECT_LE(d, 80) << p << " " << c;
      total += d;
    }
  }
  EXPECT_LT(total / (pixels * 3), 18.0);
}

}  // namespace
}  // namespace glib::Libtiff
