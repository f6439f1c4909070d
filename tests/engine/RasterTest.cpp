// The raster session and the end-of-page pipeline on the main road: bands in, page files out,
// judged by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/log/ByteSize.h"
#include "engine/log/SessionLog.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/raster/RZSession.h"
#include "engine/raster/WatermarkMarker.h"
#include "engine/settings/Settings.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/registry/FilterManager.h"
#include "platform/shell/Path.h"
#include "tests/engine/FakeDriver.h"

namespace {

using namespace engine;
using tsl::testing::FakeDriver;
namespace fs = std::filesystem;

// An image as Pillow sees it. In mode "P" bytes holds one palette index per pixel, whatever the
// depth in the file, and palette holds RGB triplets; in other modes palette stays empty.
struct Decoded {
  std::string mode;
  int width = 0;
  int height = 0;
  std::string bytes;  // Pillow's tobytes(): RGB order, or palette indices
  std::string palette;
};

// Decodes the image in a separate Python process, so the engine's own reader cannot hide a mistake
// of its writer. Pixels and palette come back through two temporary files because they are binary;
// standard output carries just the mode and size. On failure the test is marked failed and an
// empty Decoded with size 0 by 0 is returned.
Decoded ReadWithPillow(const std::string& path) {
  tsl::testing::TempDir dir;
  const std::string raw = dir.File("raw");
  const std::string pal = dir.File("pal");
  const char* const script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "open(sys.argv[2], 'wb').write(im.tobytes())\n"
      "open(sys.argv[3], 'wb').write(bytes(im.getpalette() or []) if im.mode == 'P' else b'')\n"
      "print(im.mode, im.size[0], im.size[1])\n";
  auto result =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, path, raw, pal});
  Decoded decoded;
  if (result.exit_code != 0) {
    ADD_FAILURE() << result.err;
    return decoded;
  }
  std::istringstream(result.out) >> decoded.mode >> decoded.width >> decoded.height;
  decoded.bytes = tsl::testing::ReadFile(raw);
  decoded.palette = tsl::testing::ReadFile(pal);
  return decoded;
}

// The weights add up to 77 + 150 + 29 = 256, so the shift by 8 divides by their sum and three
// samples of 255 give exactly 255. They go by byte position in the pixel passed in, and the
// fraction is cut off, not rounded.
int Luma(const uint8_t* p) {
  return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
}

// Format savers, macro evaluator and session log are process-wide, so they are put back around
// each test. Binding the image formats in SetUp also removes a saver double that an earlier test
// may have left bound.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMacroEvaluatorForTesting();
    glib::BindImageFormats();
    SessionLog::Instance().ResetForTesting();
  }
  void TearDown() override {
    SessionLog::Instance().ResetForTesting();
    ResetMacroEvaluatorForTesting();
  }
  std::string Out(const std::string& name) { return dir_.path() + "/out/" + name; }
  // Prints one page and returns its outcome; the job is finished.
  tsl::testing::PageOutcome Print(FakeDriver& driver,
                                  int w,
                                  int h,
                                  const tsl::testing::PixelFn& pixel) {
    EXPECT_TRUE(driver.Create());
    auto outcome = driver.PrintPage(w, h, pixel);
    // The result is copied out before Finish, because the tests look at it after the job is over
    // and some of them let the driver go out of scope first.
    result_ = driver.job()->result().code;
    detail_ = driver.job()->result().detail;
    // A page that did not end must have left an error code; a silent stop counts as a failure even
    // in tests that expect the page to fail.
    EXPECT_TRUE(outcome.ended || result_ != 0) << std::hex << result_;
    driver.Finish();
    return outcome;
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  DWORD result_ = 0;
  std::u16string detail_;
};

TEST_F(RasterTest, Rgb24PageEqualsItsBands) {
  FakeDriver driver(dir_.path());
  // 151 rows make four bands of 37 and a last one of 3. The odd width matters too: 203 pixels are
  // 609 bytes, which a BMP row pads to 612, so a stride mistake would shift the rows.
  driver.band_rows = 37;  // the last band is short
  ASSERT_TRUE(Print(driver, 203, 151, tsl::testing::Gradient).ended);
  ASSERT_EQ(result_, 0u) << std::string(detail_.begin(), detail_.end());
  auto expected = FakeDriver::Render(203, 151, tsl::testing::Gradient);
  Decoded decoded = ReadWithPillow(Out("page.bmp"));
  ASSERT_EQ(decoded.mode, "RGB");
  ASSERT_EQ(decoded.width, 203);
  ASSERT_EQ(decoded.height, 151);
  size_t differences = 0;
  for (size_t i = 0; i < expected.size(); i += 3) {
    const auto* got = reinterpret_cast<const uint8_t*>(decoded.bytes.data() + i);
    // Pillow delivers red first while the bands are blue first, so samples 0 and 2 are compared
    // crosswise.
    differences += got[0] != expected[i + 2] || got[1] != expected[i + 1] || got[2] != expected[i];
  }
  EXPECT_EQ(differences, 0u);
  // ImageMagick agrees: no pixel differs from the rendered bands.
  std::string raw = dir_.File("bands.bgr");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the other program opens it.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(expected.data()),
             static_cast<std::streamsize>(expected.size()));
  auto compare = tsl::testing::RunProgram({tsl::testing::OracleTool("compare-im6.q16"), "-metric",
                                           "AE", "-size", "203x151", "-depth", "8", "bgr:" + raw,
                                           Out("page.bmp"), "null:"});
  // The compare tool prints its metric on the error stream, here the number of differing pixels. A
  // count other than zero cannot begin with the digit 0.
  EXPECT_EQ(compare.err.substr(0, 1), "0") << compare.err;
}

TEST_F(RasterTest, GrayRowsFollowTheLuminance) {
  auto expected = FakeDriver::Render(61, 40, tsl::testing::Gradient);
  // At 8 bits the stored value is the luminance itself. At 4 bits it is the upper half of it, and
  // the palette spreads 0..15 over 0..255 in steps of 17: luminance 200 becomes index 12, shown as
  // 204. The width of 61 leaves half a byte unused at the end of a 4-bit row.
  for (DWORD bits : {8u, 4u}) {
    SCOPED_TRACE(bits);
    FakeDriver driver(dir_.path());
    driver.SetFormat(kFormatBmp, bits, kFormatGrey);
    driver.SetOutput(win::WidePath(Out("gray" + std::to_string(bits) + ".bmp")));
    ASSERT_TRUE(Print(driver, 61, 40, tsl::testing::Gradient).ended);
    ASSERT_EQ(result_, 0u);
    Decoded decoded = ReadWithPillow(Out("gray" + std::to_string(bits) + ".bmp"));
    ASSERT_EQ(decoded.width, 61);
    // Pillow unpacks 4-bit rows to a byte per pixel, so the same size holds for both depths.
    ASSERT_EQ(decoded.bytes.size(), size_t{61} * 40);
    size_t wrong = 0;
    for (size_t i = 0; i < decoded.bytes.size(); ++i) {
      const int index = static_cast<uint8_t>(decoded.bytes[i]);
      const int y = Luma(&expected[3 * i]);
      wrong += index != (bits == 8 ? y : (y >> 4));
      // The palette shows the level the index stands for.
      if (decoded.mode == "P") {
        const int level = static_cast<uint8_t>(decoded.palette[3 * static_cast<size_t>(index)]);
        wrong += level != (bits == 8 ? index : 17 * index);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// What the page hands the format's saver: header and rows, captured by a saver double.
struct Captured {
  glib::CoreBitmap header;
  std::string rows;
};
// It has to be a global because the saver is bound as a plain function that receives nothing but
// its context.
Captured captured;

// Stands in for a file format: it copies the header and pulls the whole page through the row
// reader in one call, so no file encoding comes between the pipeline and the test. Fewer bytes
// than height times row size is reported as a read error, which would fail the page.
glib::ERetcode CaptureRows(glib::PixmapSaveContext* context) {
  captured.header.Assign(context->bitmap);
  const size_t row = static_cast<size_t>(context->bitmap.GetRowBytes());
  captured.rows.assign(row * static_cast<size_t>(context->bitmap.height), '\0');
  if (context->rows->Read(captured.rows.data(), 1, captured.rows.size()) != captured.rows.size()) {
    return glib::kRERR;
  }
  return glib::kRCOK;
}

TEST_F(RasterTest, OneBitWithoutDitherIsTheOrderedPattern) {
  glib::FormatFunctions capture;
  capture.save_pixmap_data = CaptureRows;
  glib::BindFormat(glib::kFormatBMP, capture);
  FakeDriver driver(dir_.path());
  driver.SetFormat(kFormatBmp, 1);
  auto page = Print(driver, 45, 70, tsl::testing::Gradient);
  // The real savers return before the first assertion, since a failing ASSERT leaves the function
  // at once and would skip a later restore.
  glib::BindImageFormats();
  ASSERT_TRUE(page.ended);
  ASSERT_EQ(result_, 0u);
  EXPECT_EQ(captured.header.format, glib::EFormat::kIndexed1);
  // The mask drops the top byte of the palette entry, so just the colour is compared.
  EXPECT_EQ(captured.header.palette[0] & 0xFFFFFF, 0xFFFFFFu);  // 0 white
  EXPECT_EQ(captured.header.palette[1] & 0xFFFFFF, 0u);         // 1 black
  // The script computes the gradient's samples itself and takes 6 bytes per row, as 45 pixels at
  // one bit need. At pixel (1,0) the samples add up to 7 + 0 + 1 = 8, below the threshold 576, so
  // the bit must be 1. The highest threshold is 720, so pure white with sum 765 never turns black.
  const std::string raw = dir_.File("rows.bin");
  std::ofstream(raw, std::ios::binary)
      .write(captured.rows.data(), static_cast<std::streamsize>(captured.rows.size()));
  // The rule written down independently in Python: black (bit 1, first pixel in the top bit)
  // where the Bayer x 48 threshold is at least the sum of the three samples.
  auto result = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys\n"
       "b = [[0,576,144,720],[384,192,528,336],[96,672,48,624],[480,288,432,240]]\n"
       "d = open(sys.argv[1], 'rb').read()\nbad = 0\n"
       "for y in range(70):\n"
       "  for x in range(45):\n"
       "    s = ((x*7+y)&255) + ((y*3)&255) + ((x^y)&255)\n"
       "    bit = (d[y*6 + x//8] >> (7 - x%8)) & 1\n"
       "    bad += bit != (1 if b[y%4][x%4] >= s else 0)\n"
       "print(bad)\n",
       raw});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "0\n");
}

TEST_F(RasterTest, EightBitColourHasAPaletteOfAtMost256) {
  for (bool dither : {false, true}) {
    FakeDriver driver(dir_.path());
    driver.SetFormat(kFormatBmp, 8, dither ? kFormatDither : 0);
    driver.SetOutput(win::WidePath(Out(dither ? "d8.bmp" : "p8.bmp")));
    ASSERT_TRUE(Print(driver, 120, 90, tsl::testing::Gradient).ended);
    ASSERT_EQ(result_, 0u);
    // %k counts the distinct colours really used by pixels, not the entries in the palette. More
    // than 16 shows that the page was not reduced to a 4-bit palette, with or without dithering.
    auto identify =
        tsl::testing::RunProgram({tsl::testing::OracleTool("identify-im6.q16"), "-format",
                                  "%k %w %h", Out(dither ? "d8.bmp" : "p8.bmp")});
    int colours = 0, w = 0, h = 0;
    std::istringstream(identify.out) >> colours >> w >> h;
    EXPECT_GT(colours, 16);
    EXPECT_LE(colours, 256);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 90);
  }
}

TEST_F(RasterTest, ThumbnailIsExactlyTheTargetSize) {
  struct Case {
    int w, h, box_w, box_h;
  };
  // The first case is limited by its width and leaves bars above and below: 300x200 fits 64x64 as
  // about 64x43. The second is limited by its height and leaves bars at the sides. The third has a
  // box larger than the page.
  for (const Case& c : {Case{300, 200, 64, 64}, Case{100, 400, 50, 30}, Case{80, 60, 200, 100}}) {
    FakeDriver driver(dir_.path());
    // The mode number sits above the low bit of zoom. With mode 7 the output takes the size of the
    // box itself, while mode 3, used in the next test, yields the fitted size.
    driver.settings.adjust.zoom = 1 | (7 << 1);
    driver.settings.adjust.zoom_width = c.box_w;
    driver.settings.adjust.zoom_height = c.box_h;
    // The colour keeps red in its low byte, whereas the decoded pixel starts with red; hence FF 00
    // 00 is expected below.
    driver.settings.adjust.zoom_bkcolor = 0x0000FF;  // red
    const std::string name = "thumb" + std::to_string(c.w) + ".bmp";
    driver.SetOutput(win::WidePath(Out(name)));
    ASSERT_TRUE(Print(driver, c.w, c.h, tsl::testing::TextOnWhite).ended);
    ASSERT_EQ(result_, 0u) << std::string(detail_.begin(), detail_.end());
    Decoded decoded = ReadWithPillow(Out(name));
    EXPECT_EQ(decoded.width, c.box_w);
    EXPECT_EQ(decoded.height, c.box_h);
    // The corner is padding in the background colour whenever the aspect differs.
    if (c.w * c.box_h != c.h * c.box_w) {
      // The length is given because the literal contains zero bytes, at which the string would
      // otherwise end.
      EXPECT_EQ(decoded.bytes.substr(0, 3), std::string("\xFF\0\0", 3));
    }
  }
}

TEST_F(RasterTest, ZoomWithinBandsGivesTheFittedSize) {
  FakeDriver driver(dir_.path());
  driver.settings.adjust.zoom = 1 | (3 << 1);
  driver.settings.adjust.zoom_width = 100;
  driver.settings.adjust.zoom_height = 100;
  ASSERT_TRUE(Print(driver, 300, 351, tsl::testing::Gradient).ended);
  ASSERT_EQ(result_, 0u) << std::string(detail_.begin(), detail_.end());
  Decoded decoded = ReadWithPillow(Out("page.bmp"));
  // The height is the tighter side: 100 / 351 scales the width of 300 to 85.47, which is cut to
  // 85.
  EXPECT_EQ(decoded.width, 85);
  EXPECT_EQ(decoded.height, 100);
}

// A zoom box from the settings block sizes the row file: a box whose rows would need more than
// the size limit fails as out of memory before any file is reserved, whatever the product.
TEST_F(RasterTest, OversizedZoomBoxFailsAsOutOfMemory) {
  // The larger box overflows 32 bits in a single row, as 0x7FFFFFFF * 3 is more than 6 * 10^9
  // bytes. The smaller one has harmless rows, but a square page fitted to 2^20 pixels of width is
  // just as high, about 3 * 2^40 bytes in total.
  for (int32_t box : {0x7FFFFFFF, 1 << 20}) {
    FakeDriver driver(dir_.path());
    driver.settings.adjust.zoom = 1 | (1 << 1);  // fit to the box's width
    driver.settings.adjust.zoom_width = box;
    driver.settings.adjust.zoom_height = 100;
    Print(driver, 100, 100, tsl::testing::Gradient);
    EXPECT_EQ(result_, 0xE1010007u) << std::hex << result_ << " for " << std::dec << box;
  }
}

TEST_F(RasterTest, ContentBoxCropsToTheInk) {
  FakeDriver driver(dir_.path());
  driver.settings.adjust.crop_mode = 1;
  ASSERT_TRUE(Print(driver, 240, 180, tsl::testing::TextOnWhite).ended);
  ASSERT_EQ(result_, 0u);
  // Ink lies in x 21..199, y 15..149 (the first and last strokes of the pattern).
  int left = 240, top = 180, right = -1, bottom = -1;
  // The expected box is found by asking the pattern for each pixel. The start values are inverted
  // so that the first ink pixel sets all four edges. Both ends are inclusive, hence the + 1 below:
  // x 21..199 is 179 wide and y 15..149 is 135 high.
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 240; ++x) {
      uint8_t p[3];
      tsl::testing::TextOnWhite(x, y, p);
      if (p[0] == 0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  }
  Decoded decoded = ReadWithPillow(Out("page.bmp"));
  EXPECT_EQ(decoded.width, right - left + 1);
  EXPECT_EQ(decoded.height, bottom - top + 1);
}

TEST_F(RasterTest, AllBackgroundPageIsSavedUncropped) {
  FakeDriver driver(dir_.path());
  driver.settings.adjust.crop_mode = 1;
  // With 255 in each sample there is no ink to put a box around, and the page must keep its full
  // size instead of shrinking to nothing.
  ASSERT_TRUE(Print(driver, 50, 40, [](int, int, uint8_t* p) { std::memset(p, 255, 3); }).ended);
  ASSERT_EQ(result_, 0u);
  Decoded decoded = ReadWithPillow(Out("page.bmp"));
  EXPECT_EQ(decoded.width, 50);
  EXPECT_EQ(decoded.height, 40);
}

TEST_F(RasterTest, FormatCheckRefusesBadCombinations) {
  struct Case {
    BYTE format;
    DWORD bits;
    BYTE tiff_compression;
    const char16_t* text;
  };
  // These cases share one result code, so the detail text is what tells them apart. In the last
  // two the depth of 8 is fine for TIFF by itself; it is the compression value, 2 for Group3 or 3
  // for Group4, that requires black and white.
  const Case cases[] = {
      {kFormatBmp, 32, 0, u"Invalid color depth (32 bit) for BMP format selected."},
      {kFormatJpeg, 32, 0, u"Invalid color depth (32 bit) for JPEG format selected."},
      {kFormatTiff, 32, 0, u"Invalid color depth (32 bit) for TIFF format selected."},
      {kFormatJpeg, 4, 0, u"Invalid color depth (4 bit) for JPEG format selected."},
      {kFormatGif, 24, 0, u"Invalid color depth (24 bit) for GIF format selected."},
      {kFormatTiff, 8, 2,
       u"Invalid combination of TIFF format settings. Please change colorspace "
       u"to \"Black and white\" to use CCITT Group3 compression."},
      {kFormatTiff, 8, 3,
       u"Invalid combination of TIFF format settings. Please change colorspace "
       u"to \"Black and white\" to use CCITT Group4 compression."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + 20));
    FakeDriver driver(dir_.path());
    driver.SetFormat(c.format, c.bits);
    driver.settings.format_block[10] = c.tiff_compression;
    auto page = Print(driver, 16, 8, tsl::testing::Gradient);
    // The refusal comes when the page is started, before any band is taken.
    EXPECT_FALSE(page.started);
    EXPECT_EQ(result_, 0xE1010005u);
    EXPECT_EQ(detail_, c.text);
  }
}

TEST_F(RasterTest, TargetFormatByDepthAndOutput) {
  struct Case {
    int bits;
    bool gray_in;
    BYTE format;
    glib::EFormat target;
    bool gray_out;
  };
  using glib::EFormat;
  // The grey flag goes in and comes out. At 8 bits TIFF follows it, giving kGray8 or kIndexed8,
  // while JPEG becomes grey even when it was off. At 1 bit BMP turns it on and stays indexed, and
  // at 32 bits it is cleared. A depth outside the known ones, such as 7, yields kUnknown.
  const Case cases[] = {
      {1, false, kFormatBmp, EFormat::kIndexed1, true},
      {1, false, kFormatTiff, EFormat::kGray1, false},
      {8, false, kFormatJpeg, EFormat::kGray8, true},
      {8, true, kFormatTiff, EFormat::kGray8, true},
      {8, false, kFormatTiff, EFormat::kIndexed8, false},
      {24, false, kFormatJpeg, EFormat::kYCbCr24, false},
      {32, true, kFormatTiff, EFormat::kCmyk32, false},
      {32, true, kFormatJpeg, EFormat::kYCbCrK32, false},
      {7, false, kFormatPng, EFormat::kUnknown, false},
  };
  for (const Case& c : cases) {
    // The call writes to this flag, so each case works on its own copy.
    bool gray = c.gray_in;
    glib::TIFSave tiff;
    EXPECT_EQ(SelectTargetFormat(c.bits, &gray, c.format, &tiff), c.target) << c.bits;
    EXPECT_EQ(gray, c.gray_out) << c.bits;
  }
}

TEST_F(RasterTest, MissingTemporaryFolderGivesText76) {
  FakeDriver driver(dir_.path());
  // A plain file stands where a parent folder would be, so the folder below it neither exists nor
  // can be created, whatever rights the test runs with.
  std::ofstream(dir_.File("file")) << "x";
  driver.SetTemp(win::WidePath(dir_.File("file")) + u"/sub");
  auto page = Print(driver, 16, 8, tsl::testing::Gradient);
  EXPECT_FALSE(page.started);
  EXPECT_EQ(result_, 0xE1010004u);
  EXPECT_NE(detail_.find(u"doesn't exist"), std::u16string::npos);
}

TEST_F(RasterTest, FullDiskGivesText69) {
  // The page's row file is reserved in full when the page starts: a file-size limit below it
  // is a full disk.
  struct sigaction ignore {
  }, previous{};
  // Going over the file-size limit raises SIGXFSZ, which ends the process by default. Once it is
  // ignored, the write or reservation fails with an error that the engine can report.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  FakeDriver driver(dir_.path());
  // The job is created before the limit is lowered, so that the page's row file is what runs into
  // it. This is why the test does not go through Print.
  ASSERT_TRUE(driver.Create());
  rlimit small = old;
  // Just the soft limit is lowered; the hard limit stays, so the old value can be set again
  // without special rights.
  small.rlim_cur = rlim_t{128} * 1024;  // room for the band surface, not for the page
  setrlimit(RLIMIT_FSIZE, &small);
  auto page = driver.PrintPage(400, 300, tsl::testing::Gradient);
  // Limit and signal handling are restored before anything is checked, because they apply to the
  // whole test process and to the files it writes later.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(page.started);
  EXPECT_EQ(driver.job()->result().code, 0xE1010004u);
  std::u16string text = driver.job()->result().detail;
  // A page of 400 by 300 pixels at 3 bytes needs 360000 bytes, which is 351.6 Kb and is shown
  // rounded as 352.
  EXPECT_EQ(text.substr(0, 36), u"Disk overflow. You need 352 Kb free ")
      << std::string(text.begin(), text.end());
}

// A saver double under the PCX id that never gets its file: the pipeline retries appends.
glib::ERetcode AlwaysBusy(glib::PixmapSaveContext*) {
  return glib::kWERR;
}

// The log serves as the record of the attempts: an append makes one attempt and 15 numbered
// repeats, sixteen in total, while a new file is given up after the first.
TEST_F(RasterTest, BusyAppendIsTriedSixteenTimes) {
  glib::FormatFunctions busy;
  busy.save_pixmap_data = AlwaysBusy;
  glib::BindFormat(glib::kFormatPCX, busy);
  DWORD on = 1;
  ASSERT_TRUE(WriteSetting(u"Log", &on, sizeof(on), false));
  std::u16string log_folder = win::WidePath(dir_.path() + "/log");
  // The size is in bytes and includes the terminating zero: two bytes for each of the size() + 1
  // characters.
  ASSERT_TRUE(WriteSetting(u"TempPath", log_folder.c_str(),
                           static_cast<DWORD>((log_folder.size() + 1) * 2), false));
  // The page to be appended to is written by the test itself, before the engine runs, so its
  // folder has to exist already.
  fs::create_directories(dir_.path() + "/out");
  for (BYTE composition : {BYTE{3}, BYTE{0}}) {
    SCOPED_TRACE(composition);
    const std::string name = composition == 3 ? "busy.pcx" : "new.pcx";
    if (composition == 3) {
      std::ofstream(Out(name)) << "an existing page";
    }
    FakeDriver driver(dir_.path());
    driver.SetFormat(kFormatPcx, 24, 0, composition);
    driver.SetOutput(win::WidePath(Out(name)));
    auto start = std::chrono::steady_clock::now();
    auto page = Print(driver, 16, 8, tsl::testing::Gradient);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(page.ended);
    EXPECT_EQ(result_, 0xE1010004u);
    if (composition == 3) {
      // The repeats are spaced at least 33 ms apart, so fifteen of them take 495 ms or more. Only
      // a lower bound is checked, as the time also covers the rest of the job.
      EXPECT_GE(elapsed, std::chrono::milliseconds(15 * 33));
    }
  }
  std::u16string path = SessionLog::Instance().path();
  ASSERT_FALSE(path.empty());
  std::string bytes = tsl::testing::ReadFile(win::NativePath(path));
  // The log is UTF-16 and its first two bytes are skipped as the byte order mark, leaving (size -
  // 2) / 2 characters.
  std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  for (int i = 1; i <= 15; ++i) {
    std::string marker = "!REP#" + std::to_string(i) + ",";
    EXPECT_NE(text.find(std::u16string(marker.begin(), marker.end())), std::u16string::npos) << i;
  }
  // The closing number tells the two passes apart: (1) ends the append after repeat 15, and (0)
  // below belongs to the new file, which has no repeat marker in front.
  EXPECT_NE(text.find(u"!REP#15,OE6-STF1,OE7,savetof=rcWriteError!!!(1)"), std::u16string::npos);
  EXPECT_EQ(text.find(u"!REP#16,"), std::u16string::npos);
  EXPECT_NE(text.find(u"OE6-STF1,OE7,savetof=rcWriteError!!!(0)OE8,"), std::u16string::npos);
  glib::BindImageFormats();
}

// A watermark renderer double: it inverts rows 2 to 5 in the bands, or only marks the finished
// page with the given result.
class MarkerDouble : public PageMarker {
 public:
  MarkerDouble(bool in_bands, DWORD apply_result)
      : in_bands_(in_bands), apply_result_(apply_result) {}
  DWORD Prepare(int32_t width, int32_t, float, float, const BYTE*, bool place) override {
    // Refusing to work in the bands is not an error of the job: the page is then marked as a whole
    // through Apply, and it is Apply's result that the job reports.
    if (place && !in_bands_) {
      return 0xE1010005;
    }
    // Prepare has to come first: it sizes the buffer to one row of 3-byte pixels, and BlendRow
    // takes its loop limit from that size. It also sets the inclusive range of covered rows, 2 to
    // 5.
    buffer_.resize(static_cast<size_t>(width) * 3);
    first_ = 2;
    last_ = 5;
    return 0;
  }
  // The source row is left alone. The caller gets a pointer into the marker's own buffer, which
  // the next call overwrites, so the row has to be used before then.
  DWORD BlendRow(const uint8_t* row, const uint8_t** out, int32_t) override {
    for (size_t i = 0; i < buffer_.size(); ++i) {
      buffer_[i] = static_cast<uint8_t>(255 - row[i]);
    }
    *out = buffer_.data();
    return 0;
  }
  DWORD Apply(glib::Lmcore::Image*) override { return apply_result_; }
  int32_t first_row() const override { return first_; }
  int32_t last_row() const override { return last_; }
  void SetProgress(glib::ProgressCallback, void*) override {}

 private:
  bool in_bands_;
  DWORD apply_result_;
  std::vector<uint8_t> buffer_;
  int32_t first_ = 0;
  // Together with first_ = 0 this is an empty range, so no row counts as covered until Prepare has
  // run.
  int32_t last_ = -1;
};

TEST_F(RasterTest, WatermarkIsBlendedIntoTheBandRowsItCovers) {
  SetPageMarkerFactory([] { return std::make_unique<MarkerDouble>(true, 0); });
  FakeDriver driver(dir_.path());
  // The bands hold rows 0-2, 3-5 and 6-8. The covered range 2..5 therefore starts on the last row
  // of one band and fills the next, which checks that rows are counted over the page and not
  // within a band.
  driver.band_rows = 3;
  driver.settings.watermark_mode = 1;
  driver.settings.watermark_part[26] = u'W';
  auto page = Print(driver, 20, 9, tsl::testing::Gradient);
  SetPageMarkerFactory(nullptr);
  ASSERT_TRUE(page.ended);
  ASSERT_EQ(result_, 0u);
  auto bands = FakeDriver::Render(20, 9, tsl::testing::Gradient);
  Decoded decoded = ReadWithPillow(Out("page.bmp"));
  ASSERT_EQ(decoded.bytes.size(), bands.size());
  for (int y = 0; y < 9; ++y) {
    const bool inverted = y >= 2 && y <= 5;
    const size_t i = static_cast<size_t>(y) * 60;
    // A row is 20 * 3 = 60 bytes. Blue is the third byte in Pillow's order and the first one in
    // the bands.
    const uint8_t blue = static_cast<uint8_t>(decoded.bytes[i + 2]);
    EXPECT_EQ(blue, inverted ? 255 - bands[i] : bands[i]) << y;
  }
}

TEST_F(RasterTest, FailedWatermarkStillSavesThePageAndReportsIt) {
  SetPageMarkerFactory([] { return std::make_unique<MarkerDouble>(false, 0xE1010001); });
  FakeDriver driver(dir_.path());
  driver.settings.watermark_mode = 1;
  driver.settings.watermark_part[26] = u'W';
  auto page = Print(driver, 20, 9, tsl::testing::Gradient);
  SetPageMarkerFactory(nullptr);
  // The marker's error makes the page count as not ended and becomes the job's code, yet the file
  // has been written at full width without the mark.
  EXPECT_FALSE(page.ended);
  EXPECT_EQ(result_, 0xE1010001u);
  EXPECT_EQ(ReadWithPillow(Out("page.bmp")).width, 20);
}

// The engine program's marker: a red text watermark drawn by PageWatermark reaches the page.
TEST_F(RasterTest, InstalledWatermarkDrawsTheJobsText) {
  InstallPageWatermark();
  FakeDriver driver(dir_.path());
  driver.settings.watermark_mode = 1;
  // The block starts zeroed, so both strings stay terminated although just their characters are
  // copied in.
  WatermarkText text{};
  const std::u16string label = u"WWW", face = u"Arial";
  std::memcpy(text.text, label.data(), label.size() * 2);
  std::memcpy(text.face, face.data(), face.size() * 2);
  text.size = 24;
  text.color = 0x0000FF;
  text.bk_color = 0xFFFFFF;
  text.bk_transparency = 100;
  std::memcpy(driver.settings.watermark_part, &text, sizeof(text));
  auto page =
      Print(driver, 200, 120, [](int, int, uint8_t* bgr) { bgr[0] = bgr[1] = bgr[2] = 255; });
  // Installing the marker set the process-wide factory, so it is cleared here before the checks
  // can leave the test.
  SetPageMarkerFactory(nullptr);
  ASSERT_EQ(result_, 0u);
  ASSERT_TRUE(page.ended);
  Decoded decoded = ReadWithPillow(Out("page.bmp"));
  ASSERT_EQ(decoded.width, 200);
  int red = 0, other = 0;
  for (size_t i = 0; i + 2 < decoded.bytes.size(); i += 3) {
    const auto r = static_cast<uint8_t>(decoded.bytes[i]),
               g = static_cast<uint8_t>(decoded.bytes[i + 1]),
               b = static_cast<uint8_t>(decoded.bytes[i + 2]);
    if (r == 255 && g == 255 && b == 255)
      continue;
    (r > g && r > b ? red : other)++;
  }
  EXPECT_GT(red, 50);
  EXPECT_EQ(other, 0);
}

// The writer each page gets, and that every writer's page comes out whole at its size.
TEST_F(RasterTest, WriterChoiceAndItsPages) {
  struct Case {
    DWORD bits;
    DWORD flags;
    bool zoom;
    bool crop;
    bool mark;
    const char* writer;
    int width;
    int height;
  };
  constexpr DWORD G = kFormatGrey, D = kFormatDither;
  // The writer follows from depth, grey and dither flags, zoom, crop and mark together. The sizes
  // come from the 90x70 page: the zoom box of 45x45 gives 45x35, and the crop keeps x 20..62 and y
  // 10..47, which is 43x38. Dither selects the dithering writer for 4-bit grey, plain or zoomed,
  // but not when zoom and mark are combined.
  const Case cases[] = {
      {24, 0, false, false, false, "StripePlain", 90, 70},
      {8, 0, false, false, false, "StripeCollect", 90, 70},
      {4, 0, false, false, false, "StripeCollect", 90, 70},
      {1, D, false, false, false, "StripeDither", 90, 70},
      {8, G, false, false, false, "StripeGray8", 90, 70},
      {4, G, false, false, false, "StripeGray4", 90, 70},
      {4, G | D, false, false, false, "StripeDither", 90, 70},
      {24, 0, false, true, false, "StripeCropBox", 43, 38},
      {8, G, false, true, false, "StripeCropBoxGray8", 43, 38},
      {24, 0, true, false, false, "StripeZoom", 45, 35},
      {8, 0, true, false, false, "StripeZoomCollect", 45, 35},
      {1, 0, true, false, false, "StripeZoomDither", 45, 35},
      {4, G, true, false, false, "StripeZoomGray4", 45, 35},
      {4, G | D, true, false, false, "StripeZoomDither", 45, 35},
      {8, G, true, false, false, "StripeZoomGray8", 45, 35},
      {24, 0, false, false, true, "StripeMark", 90, 70},
      {8, 0, false, false, true, "StripeMarkCollect", 90, 70},
      {1, 0, false, false, true, "StripeMarkDither", 90, 70},
      {4, G, false, false, true, "StripeMarkGray4", 90, 70},
      {8, G, false, false, true, "StripeMarkGray8", 90, 70},
      {24, 0, true, false, true, "StripeZoomMark", 45, 35},
      {8, 0, true, false, true, "StripeZoomMarkCollect", 45, 35},
      {1, 0, true, false, true, "StripeZoomMarkDither", 45, 35},
      {4, G | D, true, false, true, "StripeZoomMarkGray4", 45, 35},
      {8, G, true, false, true, "StripeZoomMarkGray8", 45, 35},
  };
  // Content in x 20..62, y 10..47 on white.
  auto pixel = [](int x, int y, uint8_t* p) {
    // Ink never equals the background: x * 3 stays within 60..186, y * 5 within 50..235, and the
    // third sample is 40. The crop box is therefore exactly the inked rectangle.
    const bool ink = x >= 20 && x <= 62 && y >= 10 && y <= 47;
    p[0] = ink ? static_cast<uint8_t>(x * 3) : 255;
    p[1] = ink ? static_cast<uint8_t>(y * 5) : 255;
    p[2] = ink ? 40 : 255;
  };
  // The factory is in place for the whole table, but only the cases with mark set ask for a
  // watermark.
  SetPageMarkerFactory([] { return std::make_unique<MarkerDouble>(true, 0); });
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    FakeDriver driver(dir_.path());
    // 70 rows make four bands of 16 and a last one of 6, so each writer also meets a short band.
    driver.band_rows = 16;
    driver.SetFormat(kFormatBmp, c.bits, c.flags);
    if (c.zoom) {
      driver.settings.adjust.zoom = 1 | (3 << 1);
      driver.settings.adjust.zoom_width = 45;
      driver.settings.adjust.zoom_height = 45;
    }
    driver.settings.adjust.crop_mode = c.crop ? 1 : 0;
    if (c.mark) {
      driver.settings.watermark_mode = 1;
      driver.settings.watermark_part[26] = u'W';
    }
    const std::string name = "w" + std::to_string(n++) + ".bmp";
    driver.SetOutput(win::WidePath(Out(name)));
    ASSERT_TRUE(driver.Create());
    auto page = driver.PrintPage(90, 70, pixel);
    // The writer is read from the live session, before Finish, which is why this test calls
    // PrintPage directly and not the fixture's Print.
    EXPECT_STREQ(WriterName(driver.job()->rz().session()->writer()), c.writer);
    EXPECT_TRUE(page.ended);
    EXPECT_EQ(driver.job()->result().code, 0u);
    driver.Finish();
    // The size from the BMP header (the pixels are judged by the tests above).
    std::string bytes = tsl::testing::ReadFile(Out(name));
    ASSERT_GE(bytes.size(), 26u);
    int32_t width = 0, height = 0;
    // Width and height follow the 14-byte file header and the 4-byte size field, at offsets 18 and
    // 22, hence the 26 bytes required above. They are copied out because offset 18 is not aligned
    // for a 32-bit read. A negative height marks rows stored from the top, so its absolute value
    // is compared.
    std::memcpy(&width, bytes.data() + 18, 4);
    std::memcpy(&height, bytes.data() + 22, 4);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(std::abs(height), c.height);
  }
  SetPageMarkerFactory(nullptr);
}

TEST(ByteSize, RangesAndUnits) {
  struct Case {
    uint64_t bytes;
    const char16_t* text;
  };
  // Kb are rounded to whole numbers, so 1535 bytes show as 1 and 1536, exactly one and a half, as
  // 2. Kb start at 1024 itself, but the larger units start just above their limit: 1048576 is
  // still 1024 Kb and one byte more is 1.00 Mb. The same holds at 2^30 and 2^50.
  for (const Case& c :
       {Case{0, u"0 bytes"}, Case{1023, u"1023 bytes"}, Case{1024, u"1 Kb"}, Case{1535, u"1 Kb"},
        Case{1536, u"2 Kb"}, Case{1048576, u"1024 Kb"}, Case{1048577, u"1.00 Mb"},
        Case{uint64_t{1} << 30, u"1024.00 Mb"}, Case{uint64_t{3} << 30, u"3.00 Gb"},
        Case{uint64_t{1} << 50, u"1024.00 Tb"}, Case{uint64_t{5} << 50, u"5.00 Pb"}}) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
