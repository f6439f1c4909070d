// Every file of the read corpus (scripts/make-tiff-read-corpus: libtiff's tiffcp and tiffset
// over tifffile, ImageMagick, netpbm and hand-packed sources) decodes, into memory and into a
// stream, to the pixels the generator derived from tifffile's samples of the uncompressed
// twin (checked there against tiff2rgba where the rules agree).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/base/VStdioFileStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/formats/tiff/TiffLoader.h"
#include "imaging/spool/SpoolFile.h"
#include "tests/imaging/formats/SpooledRows.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

using namespace tsl::testing;

// The pixels of a decoded raster as 8-bit RGBA.
std::vector<uint8_t> ToRgba(const CoreBitmap& h, const uint8_t* pixels, uint64_t stride) {
  std::vector<uint8_t> out;
  // Three layouts are told apart here: up to 8 bits per pixel goes through the palette, 16-bit
  // samples keep their high byte, and the rest is read as 8-bit samples. Alpha stays 255 unless
  // the format stores its own.
  const uint32_t bpp = BitsPerPixel(h.format);
  for (int32_t y = 0; y < h.height; ++y) {
    // The stride comes from the caller because the two sources differ: pages in memory use
    // GetRowBytes, spooled rows are packed without padding.
    const uint8_t* row = pixels + y * stride;
    for (int32_t x = 0; x < h.width; ++x) {
      uint8_t r, g, b, a = 255;
      if (bpp <= 8) {
        const uint32_t bit = static_cast<uint32_t>(x) * bpp;
        // Pixels are packed from the high bit down. At 4 bits per pixel, x = 3 starts at bit 12,
        // so row[1] is shifted by 8 - 4 - 4 = 0 and the mask 15 takes the low nibble; at 1 bit, x
        // = 10 reads row[1] >> 5.
        const uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        const uint32_t c = h.palette[index];
        r = static_cast<uint8_t>(c >> 16);
        g = static_cast<uint8_t>(c >> 8);
        b = static_cast<uint8_t>(c);
      } else if (BitsPerSample(h.format) == 16) {
        // Samples are little-endian in the order B, G, R, A, so the odd offsets hold the high
        // bytes. The low bytes are dropped without rounding.
        const uint8_t* p = row + size_t(x) * bpp / 8;
        b = p[1];
        g = p[3];
        r = p[5];
        if (bpp == 64)
          a = p[7];
      } else {
        const uint8_t* p = row + size_t(x) * bpp / 8;
        b = p[0];
        g = p[1];
        r = p[2];
        if (bpp == 32)
          a = p[3];
      }
      out.insert(out.end(), {r, g, b, a});
    }
  }
  return out;
}

// Largest difference of two RGBA rasters; 256 when the sizes differ.
int Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 256 is above the largest difference two bytes can have (255), so a raster of the wrong size,
  // or an empty one from a failed load, exceeds the tolerance instead of being compared in part.
  if (a.size() != b.size())
    return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error; callers notice it by the
  // size.
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class TiffReadCorpus : public ::testing::Test {
 protected:
  // The corpus is generated once for the whole suite, since it takes an external Python run; the
  // tests only read from the shared directory.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const char* source = std::getenv("TSL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const ProgramResult r = RunProgram(
        {OraclePython(), std::string(source) + "/scripts/make-tiff-read-corpus", dir_->path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The generator lists what it could not produce or confirm in problems.txt, so any content
    // there fails the setup.
    EXPECT_EQ(ReadAll(dir_->File("problems.txt")).size(), 0u) << r.out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};

TempDir* TiffReadCorpus::dir_ = nullptr;

TEST_F(TiffReadCorpus, EveryFileDecodesToItsPixelsInMemoryAndAsAStream) {
  // Both temporaries live until the end of this full expression, so the pointer from data() is
  // still valid while the string is built from it.
  std::istringstream manifest(
      std::string(reinterpret_cast<const char*>(ReadAll(dir_->File("manifest.txt")).data()),
                  ReadAll(dir_->File("manifest.txt")).size()));
  std::string name, expect;
  int width = 0, height = 0, tolerance = 0;
  // Every file of the corpus is read, JPEG-compressed ones too: none is known unsupported.
  int entries = 0, files = 0;
  // Each entry is five fields separated by white space. Reading stops at the first entry that does
  // not parse, so file names must not contain spaces.
  while (manifest >> name >> expect >> width >> height >> tolerance) {
    ++entries;
    SCOPED_TRACE(name);
    const std::string path = dir_->File(name);
    const std::vector<uint8_t> wanted = ReadAll(dir_->File(expect));
    // The expected file is raw RGBA, four bytes per pixel and no header. A wrong size here ends
    // the whole test, while a failed load below only moves on to the next entry.
    ASSERT_EQ(wanted.size(), size_t(width) * height * 4);
    ImageDataExchange data;
    gen::basic_string<char> text;
    data.errorText = &text;
    const ERetcode rc = LoadTIFImageData(path.c_str(), &data, nullptr);
    EXPECT_EQ(rc, kRCOK) << text.c_str();
    // A page count other than 1 raises no failure at this point; the skipped entry is missing from
    // files and shows up in the final comparison with entries.
    if (rc != kRCOK || data.pages.Count() != 1)
      continue;
    MemoryBitmap& page = data.pages.At(0)->bitmap;
    ASSERT_EQ(page.header.width, width);
    ASSERT_EQ(page.header.height, height);
    EXPECT_LE(
        Difference(ToRgba(page.header, page.header.pixels, page.header.GetRowBytes()), wanted),
        tolerance);
    // The pixels are page memory that the test releases itself, once per corpus file; clearing the
    // pointer leaves no stale address in the page.
    FreePages(page.header.pixels);
    page.header.pixels = nullptr;

    // Second pass: the same file read through a stream, with the rows going to a spool.
    // SpoolPixmapLoad has to prepare the context before the loader runs on it.
    VStdioFileStream in;
    ASSERT_TRUE(in.Open(path.c_str(), "rb"));
    SpoolFile spool;
    PixmapLoadContext context;
    ASSERT_EQ(SpoolPixmapLoad(&in, &spool, &context), kRCOK);
    const ERetcode streamed = LoadTIFPixmapData(&context);
    EXPECT_EQ(streamed, kRCOK);
    if (streamed != kRCOK)
      continue;
    // Spooled rows are rounded up to whole bytes only: 10 pixels at 1 bit take (10 + 7) / 8 = 2
    // bytes.
    const uint64_t row =
        (uint64_t(context.bitmap.width) * BitsPerPixel(context.bitmap.format) + 7) / 8;
    std::vector<uint8_t> rows(row * context.bitmap.height);
    ASSERT_TRUE(spool.stream().SetPos(0));
    ASSERT_EQ(spool.stream().Read(rows.data(), 1, rows.size()), rows.size());
    EXPECT_LE(Difference(ToRgba(context.bitmap, rows.data(), row), wanted), tolerance);
    ++files;
  }
  // The lower bound keeps a manifest that is empty or cut short from passing, as the loop would
  // then compare few files or none.
  EXPECT_GT(entries, 150);
  EXPECT_EQ(files, entries);
}

}  // namespace
}  // namespace glib

namespace glib {
namespace {

using namespace tsl::testing;

constexpr const char kCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Loads page 0 with the profile mode; RGBA of the page, empty on failure.
std::vector<uint8_t> LoadWithProfile(const std::string& path, uint32_t mode, EFormat* format) {
  ImageDataExchange data;
  ImageLoad load;
  load.profileMode = mode;
  // On failure format is left untouched, so a caller must look at the returned vector before
  // relying on it.
  if (LoadTIFImageData(path.c_str(), &data, &load) != kRCOK || data.pages.Count() == 0)
    return {};
  MemoryBitmap& page = data.pages.At(0)->bitmap;
  *format = page.header.format;
  std::vector<uint8_t> rgba = ToRgba(page.header, page.header.pixels, page.header.GetRowBytes());
  FreePages(page.header.pixels);
  page.header.pixels = nullptr;
  return rgba;
}

// A random RGB image is converted to CMYK with the profile embedded, then back to RGB by tificc.
// Loading the CMYK file with its profile applied must give nearly the same pixels as the file
// tificc converted back.
TEST(TiffReadProfile, EmbeddedCmykProfileConvertsAsTificcDoes) {
  TempDir dir;
  const std::string rgb = dir.File("rgb.tif");
  const std::string cmyk = dir.File("cmyk.tif");
  const std::string back = dir.File("back.tif");
  const std::string srgb = dir.File("srgb.tif");
  // The fixed seed makes the same picture on each run. The array shape is rows first: 30 rows of
  // 40 pixels.
  ProgramResult r = RunProgram({OraclePython(), "-c",
                                "import sys, numpy, tifffile\n"
                                "rng = numpy.random.default_rng(3)\n"
                                "tifffile.imwrite(sys.argv[1], rng.integers(0, 256, (30, 40, 3), "
                                "dtype=numpy.uint8), photometric='rgb')\n",
                                rgb});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // -e embeds the output profile, which the loader needs in order to convert. Both directions use
  // intent 0 (perceptual), so the reference is made with the same intent throughout.
  r = RunProgram({OracleTool("tificc"), "-t0", "-e", std::string("-o") + kCmykProfile, rgb, cmyk});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({OracleTool("tificc"), "-t0", std::string("-i") + kCmykProfile, cmyk, back});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // This file carries an embedded RGB profile and serves only the mode 3 check at the end.
  r = RunProgram({OracleTool("tificc"), "-e", "-o*sRGB", rgb, srgb});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  EFormat format = EFormat::kUnknown;
  const std::vector<uint8_t> theirs = LoadWithProfile(back, 0, &format);
  ASSERT_FALSE(theirs.empty());
  // Both modes must convert a CMYK page to 24-bit RGB. A difference of 2 per channel leaves room
  // for rounding between the two conversions.
  for (uint32_t mode : {1u, 3u}) {
    const std::vector<uint8_t> ours = LoadWithProfile(cmyk, mode, &format);
    EXPECT_EQ(format, EFormat::kRgb24) << mode;
    EXPECT_LE(Difference(ours, theirs), 2) << mode;
  }
  // The streamed page takes the same conversion.
  VStdioFileStream in;
  ASSERT_TRUE(in.Open(cmyk.c_str(), "rb"));
  SpoolFile spool;
  PixmapLoadContext context;
  ASSERT_EQ(SpoolPixmapLoad(&in, &spool, &context), kRCOK);
  ImageLoad load;
  load.profileMode = 1;
  context.load = &load;
  ASSERT_EQ(LoadTIFPixmapData(&context), kRCOK);
  EXPECT_EQ(context.bitmap.format, EFormat::kRgb24);
  // 40 pixels of 3 bytes make rows of 120 bytes without padding, the stride given to ToRgba below.
  std::vector<uint8_t> rows(size_t{40} * 3 * 30);
  ASSERT_TRUE(spool.stream().SetPos(0));
  ASSERT_EQ(spool.stream().Read(rows.data(), 1, rows.size()), rows.size());
  EXPECT_LE(Difference(ToRgba(context.bitmap, rows.data(), 120), theirs), 2);

  // Mode 3 leaves pages with an "RGB " profile as the converters deliver them.
  const std::vector<uint8_t> plain = LoadWithProfile(srgb, 0, &format);
  const std::vector<uint8_t> kept = LoadWithProfile(srgb, 3, &format);
  // Two failed loads would both give empty vectors and compare equal, so the result is checked for
  // content first.
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept, plain);
}

}  // namespace
}  // namespace glib
