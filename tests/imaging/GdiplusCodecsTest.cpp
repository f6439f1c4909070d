// GDI+ images loaded and saved through the format registry once GdiPlusInit has started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

TEST(GdiplusCodecsTest, ImagesRoundTripThroughTheRegistry) {
  glib::BindImageFormats();
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  tsl::testing::TempDir dir;
  // A 3 x 2 opaque bitmap saved with the BMP encoder, then loaded back.
  std::vector<uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                  0xFF102030, 0xFFFFFFFF, 0xFF000000};
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, 12, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &bitmap),
            Ok);
  const std::u16string path = win::Utf8ToUtf16(dir.File("a.bmp"));
  ASSERT_EQ(GdipSaveImageToFile(reinterpret_cast<GpImage*>(bitmap), path.c_str(), &kBmpEncoderClsid,
                                nullptr),
            Ok);
  GpBitmap* loaded = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(path.c_str(), &loaded), Ok);
  UINT w = 0, h = 0;
  GdipGetImageWidth(reinterpret_cast<GpImage*>(loaded), &w);
  GdipGetImageHeight(reinterpret_cast<GpImage*>(loaded), &h);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  for (int i = 0; i < 6; ++i) {
    ARGB px = 0;
    GdipBitmapGetPixel(loaded, i % 3, i / 3, &px);
    EXPECT_EQ(px, pixels[i]) << i;
  }
  // A file no format reads, and an encoder no format serves.
  tsl::testing::WriteFile(dir.File("junk.bin"), "neither image nor metafile");
  GpBitmap* junk = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromFile(win::Utf8ToUtf16(dir.File("junk.bin")).c_str(), &junk),
            UnknownImageFormat);
  const CLSID unknown{};
  EXPECT_EQ(
      GdipSaveImageToFile(reinterpret_cast<GpImage*>(bitmap), path.c_str(), &unknown, nullptr),
      UnknownImageFormat);
  GdipDisposeImage(reinterpret_cast<GpImage*>(loaded));
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

TEST(GdiplusCodecsTest, EveryPageOfATiffIsAFrame) {
  glib::BindImageFormats();
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  tsl::testing::TempDir dir;
  // Three pages of different sizes and colours (Pillow writes them), and a one-page PNG.
  const std::string tif = dir.File("three.tif"), png = dir.File("one.png");
  const char* const script =
      "import sys\nfrom PIL import Image\n"
      "p = [Image.new('RGB', (10 + n, 5 + n), (80 * n, 0, 255 - 80 * n)) for n in range(3)]\n"
      "p[0].save(sys.argv[1], save_all=True, append_images=p[1:])\n"
      "p[2].save(sys.argv[2])\n";
  auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, tif, png});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const auto& [file, frames] : {std::pair<std::string, UINT>{tif, 3}, {png, 1}}) {
    SCOPED_TRACE(file);
    GpImage* image = nullptr;
    ASSERT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(file).c_str(), &image), Ok);
    GUID dimension{};
    UINT count = 0;
    ASSERT_EQ(GdipImageGetFrameDimensionsList(image, &dimension, 1), Ok);
    ASSERT_EQ(GdipImageGetFrameCount(image, &dimension, &count), Ok);
    EXPECT_EQ(count, frames);
    for (UINT frame = 0; frame < count; ++frame) {
      ASSERT_EQ(GdipImageSelectActiveFrame(image, &dimension, frame), Ok);
      const UINT n = frames == 1 ? 2 : frame;
      UINT w = 0, h = 0;
      GdipGetImageWidth(image, &w);
      GdipGetImageHeight(image, &h);
      EXPECT_EQ(w, 10 + n);
      EXPECT_EQ(h, 5 + n);
      ARGB px = 0;
      GdipBitmapGetPixel(reinterpret_cast<GpBitmap*>(image), 1, 1, &px);
      EXPECT_EQ(px, 0xFF000000u | (80 * n) << 16 | (255 - 80 * n)) << frame;
    }
    GdipDisposeImage(image);
  }
}

// An animated GIF's frames are frames of the time dimension, each composed onto the logical
// screen: a later frame that covers only part of it keeps the earlier pixels elsewhere.
TEST(GdiplusCodecsTest, EveryFrameOfAGifIsAFrameInTime) {
  glib::BindImageFormats();
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  tsl::testing::TempDir dir;
  const std::string gif = dir.File("anim.gif");
  auto made = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys\nfrom PIL import Image\n"
       "p = [Image.new('RGB', (12, 8), c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]\n"
       "p[0].save(sys.argv[1], save_all=True, append_images=p[1:], duration=50, loop=0)\n",
       gif});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(gif).c_str(), &image), Ok);
  GUID dimension{};
  ASSERT_EQ(GdipImageGetFrameDimensionsList(image, &dimension, 1), Ok);
  EXPECT_EQ(dimension, FrameDimensionTime);
  UINT count = 0;
  ASSERT_EQ(GdipImageGetFrameCount(image, &FrameDimensionTime, &count), Ok);
  ASSERT_EQ(count, 3u);
  const ARGB colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (UINT frame = 0; frame < count; ++frame) {
    ASSERT_EQ(GdipImageSelectActiveFrame(image, &FrameDimensionTime, frame), Ok);
    UINT w = 0, h = 0;
    GdipGetImageWidth(image, &w);
    GdipGetImageHeight(image, &h);
    EXPECT_EQ(w * 100 + h, 1208u);
    ARGB px = 0;
    GdipBitmapGetPixel(reinterpret_cast<GpBitmap*>(image), 5, 5, &px);
    EXPECT_EQ(px, colours[frame]) << frame;
  }
  GdipDisposeImage(image);
}

// An icon loads as its largest image: from a PNG entry (as Pillow writes them) and from a DIB
// entry, whose AND mask makes pixels transparent. A cut directory is no image.
TEST(GdiplusCodecsTest, IconsLoadTheirLargestImage) {
  glib::BindImageFormats();
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  tsl::testing::TempDir dir;
  const std::string png_ico = dir.File("png.ico");
  auto made = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys\nfrom PIL import Image\n"
       "Image.new('RGBA', (32, 32), (255, 0, 0, 255)).save(sys.argv[1], sizes=[(16, 16), (32, "
       "32)])\n",
       png_ico});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // 2 x 2 pixels at 24 bits: bottom row blue, green (masked); top row red, white.
  std::string dib = std::string("\0\0\1\0\1\0", 6) + std::string("\2\2\0\0\1\0\x18\0", 8) +
                    std::string("\x40\0\0\0", 4) + std::string("\x16\0\0\0", 4);
  std::string header(40, '\0');
  header[0] = 40;
  header[4] = 2;
  header[8] = 4;  // twice the height
  header[12] = 1;
  header[14] = 24;
  dib += header;
  dib += std::string("\xFF\0\0\0\xFF\0\0\0", 8);      // blue, green (+2 bytes padding)
  dib += std::string("\0\0\xFF\xFF\xFF\xFF\0\0", 8);  // red, white
  dib += std::string("\x40\0\0\0\0\0\0\0", 8);        // AND mask: bottom row's second pixel
  tsl::testing::WriteFile(dir.File("dib.ico"), dib);
  tsl::testing::WriteFile(dir.File("cut.ico"), dib.substr(0, 30));

  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(png_ico).c_str(), &image), Ok);
  UINT w = 0, h = 0;
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &h);
  EXPECT_EQ(w * 100 + h, 3232u);
  ARGB px = 0;
  GdipBitmapGetPixel(reinterpret_cast<GpBitmap*>(image), 5, 5, &px);
  EXPECT_EQ(px, 0xFFFF0000u);
  GdipDisposeImage(image);

  ASSERT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(dir.File("dib.ico")).c_str(), &image), Ok);
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &h);
  EXPECT_EQ(w * 100 + h, 202u);
  const ARGB expected[4] = {0xFFFF0000u, 0xFFFFFFFFu, 0xFF0000FFu, 0u};
  for (int i = 0; i < 4; ++i) {
    GdipBitmapGetPixel(reinterpret_cast<GpBitmap*>(image), i % 2, i / 2, &px);
    EXPECT_EQ(px, expected[i]) << i;
  }
  GdipDisposeImage(image);
  image = nullptr;
  EXPECT_NE(GdipLoadImageFromFile(win::Utf8ToUtf16(dir.File("cut.ico")).c_str(), &image), Ok);
}

// A file named .ico whose directory does not fit is read by its content: here (as the fuzz
// target found it) a TGA with the footer, 4096 x 16912 pixels of 16 bits in two-way interleave,
// whose data end after 11 pixels. It loads as the one row they reach, in a bounded time, not as
// 69M blank pixels.
TEST(GdiplusCodecsTest, ACutInterleavedTgaUnderAnIconNameCostsWhatItsDataHold) {
  glib::BindImageFormats();
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  tsl::testing::TempDir dir;
  const std::string tga =
      std::string("\0\0\1\0", 4) +  // an icon directory's start; a TGA of type 1
      std::string("\x02\x03\x0b\x01\x10\x10\x10\x10\x00\x10\x10\x42\x10\x7e", 14) +
      std::string("\x00\x00\x00\xcd", 4) + std::string("TRUEVISION-XFILE.\0", 18);
  ASSERT_EQ(tga.size(), 40u);
  const std::string path = dir.File("cut.ico");
  tsl::testing::WriteFile(path, tga);
  const std::clock_t start = std::clock();
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(path).c_str(), &image), Ok);
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 2.0)
      << "seconds of processor time";
  UINT w = 0, h = 0;
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &h);
  EXPECT_EQ(w, 4096u);
  EXPECT_EQ(h, 1u);
  GdipDisposeImage(image);
}

// The print road (tslimgprint, the hot folder's image rule) decodes through these codecs. The
// variants it read wrong (subsampled YCbCr TIFF, four- and eight-colour PCX, a 16-bit TGA with
// an alpha bit and no footer, which only its name identifies, one without attribute bits, one
// whose pixels hold a JPEG marker, every page of a DCX file, GIF frames on their logical
// screen, float grey, 10-10-10 bit fields) and others with alpha, bilevel and several pages
// show every frame as the oracles decode it; read_roads.py makes the files and judges each
// frame (saved with its alpha as PNG) by its table, as it judges imgtool's roads. A resolution
// without a unit (tifffile's, exiftool's, a PNG pHYs of unit 0) is 96 dpi keeping the ratio.
TEST(GdiplusCodecsTest, ThePrintRoadReadsVariantsAsTheOraclesDo) {
  glib::BindImageFormats();
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  const std::string script =
      std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/formats/read_roads.py";
  struct Group {
    const char* name;
    std::vector<std::pair<std::string, UINT>> files;  // name and frame count
  };
  const Group groups[] = {
      {"tiff",
       {{"ycbcr-2x2.tif", 1},
        {"ycbcr-2x1.tif", 1},
        {"rgba-assoc.tif", 1},
        {"bw-g4-lsb.tif", 1},
        {"pages.tif", 3},
        {"float32-gray.tif", 1},
        {"unitless-tifffile.tif", 1}}},
      {"pcx",
       {{"c4-packed.pcx", 1}, {"c4-2planes.pcx", 1}, {"c8-3planes.pcx", 1}, {"pages.dcx", 3}}},
      {"tga",
       {{"argb1555.tga", 1}, {"rgb24.tga", 1}, {"rgb555-ffmpeg.tga", 1}, {"jpeg-marker.tga", 1}}},
      {"png", {{"pal-trns.png", 1}, {"ga16.png", 1}, {"aspect-phys.png", 1}}},
      {"bmp", {{"rgba-v5.bmp", 1}, {"bitfields-101010.bmp", 1}}},
      {"gif", {{"anim-screen.gif", 2}, {"anim-transparent.gif", 2}}},
      {"jpeg", {{"exif-unitless.jpg", 1}}},
  };
  // Files whose resolution has no unit: 96 dpi, the higher density keeping the ratio.
  const std::map<std::string, std::pair<REAL, REAL>> unitless = {
      {"float32-gray.tif", {96, 96}},
      {"unitless-tifffile.tif", {96, 96}},
      {"exif-unitless.jpg", {96, 96}},
      {"aspect-phys.png", {96, 192}}};
  for (const Group& group : groups) {
    tsl::testing::TempDir dir;
    const auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), script, "-",
                                                group.name, "--keep", dir.path(), "--make-only"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    for (const auto& [name, frames] : group.files) {
      SCOPED_TRACE(name);
      GpImage* image = nullptr;
      ASSERT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(dir.File(name)).c_str(), &image), Ok);
      GUID dimension{};
      UINT count = 0;
      ASSERT_EQ(GdipImageGetFrameDimensionsList(image, &dimension, 1), Ok);
      ASSERT_EQ(GdipImageGetFrameCount(image, &dimension, &count), Ok);
      EXPECT_EQ(count, frames);
      for (UINT frame = 0; frame < count; ++frame) {
        ASSERT_EQ(GdipImageSelectActiveFrame(image, &dimension, frame), Ok);
        if (const auto dpi = unitless.find(name); dpi != unitless.end()) {
          REAL dpi_x = 0, dpi_y = 0;
          GdipGetImageHorizontalResolution(image, &dpi_x);
          GdipGetImageVerticalResolution(image, &dpi_y);
          EXPECT_EQ(dpi_x, dpi->second.first);
          EXPECT_EQ(dpi_y, dpi->second.second);
        }
        const std::string png = dir.File("printed-" + std::to_string(frame) + ".png");
        ASSERT_EQ(
            GdipSaveImageToFile(image, win::Utf8ToUtf16(png).c_str(), &kPngEncoderClsid, nullptr),
            Ok);
        const auto judged = tsl::testing::RunProgram({tsl::testing::OraclePython(), script, "-",
                                                      group.name, "--keep", dir.path(), "--judge",
                                                      name, std::to_string(frame + 1), png});
        EXPECT_EQ(judged.exit_code, 0) << judged.out << judged.err;
      }
      GdipDisposeImage(image);
    }
  }
}

}  // namespace
}  // namespace glib
