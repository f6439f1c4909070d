// The JPEG front end: round trips through the image-data and pixmap functions, density
// rounding, thumbnails (JFXX, Exif handed to the embedded loader, decoded fallback) and the
// failures of every entry point.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/codec/Parser.h"
#include "imaging/formats/jpeg/Jpg.h"
#include "imaging/options/ImageSave.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

// A smooth RGB24 picture (blue, green, red bytes), rows padded to 4 bytes, in page memory.
uint8_t* Gradient(int32_t w, int32_t h) {
  const uint64_t stride = (uint64_t(w) * 3 + 3) & ~uint64_t{3};
  auto* p = static_cast<uint8_t*>(glib::AllocPages(stride * uint64_t(h)));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = p + stride * uint64_t(y) + 3 * uint64_t(x);
      px[0] = static_cast<uint8_t>(x * 255 / w);
      px[1] = static_cast<uint8_t>(y * 255 / h);
      px[2] = 128;
    }
  return p;
}

// Writes one w x h page at the resolution through SaveJPGImageData.
glib::ERetcode SavePage(const std::string& path,
                        int32_t w,
                        int32_t h,
                        glib::JPGSave& options,
                        float xdpi = 96.0f,
                        float ydpi = 96.0f) {
  glib::ImageDataExchange data;
  uint8_t* pixels = Gradient(w, h);
  data.pages.Push(
      new glib::IDEPage(w, h, pixels, nullptr, glib::EFormat::kRgb24, xdpi, ydpi, true));
  const glib::ERetcode rc = glib::SaveJPGImageData(path.c_str(), &data, &options);
  glib::FreePages(pixels);
  return rc;
}

std::unique_ptr<glib::JPGInfo> Info(const std::string& path, glib::ERetcode* rc) {
  glib::ImageDataExchange data;
  glib::ImageInfo* info = nullptr;
  *rc = glib::GetJPGFileInfo(path.c_str(), &data, &info);
  return std::unique_ptr<glib::JPGInfo>(dynamic_cast<glib::JPGInfo*>(info));
}

struct Thumb {
  glib::ERetcode rc;
  int32_t width = 0;
  int32_t height = 0;
  glib::EFormat format = glib::EFormat::kUnknown;
  float dpi = 0;
};

Thumb LoadThumb(const std::string& path,
                bool fallback,
                int32_t box_w = 0,
                int32_t box_h = 0,
                glib::EmbedLoader* embed = nullptr) {
  glib::ImageDataExchange data;
  data.thumbnailFallback = fallback ? 1 : 0;
  data.thumbWidth = box_w;
  data.thumbHeight = box_h;
  data.embedLoader = embed;
  Thumb t;
  t.rc = glib::LoadJPGImageThumbnail(path.c_str(), &data, nullptr);
  if (data.pages.Count() != 0) {
    glib::IDEPage* page = data.pages.At(0);
    page->bitmap.owns = 1;
    t.width = page->bitmap.header.width;
    t.height = page->bitmap.header.height;
    t.format = page->bitmap.header.format;
    t.dpi = page->xDpi;
  }
  return t;
}

TEST(JpgFrontEnd, SaveLoadAndInfoAgree) {
  const std::string path = TempDir() + "/page.jpg";
  glib::JPGSave options;
  options.quality = 95;
  ASSERT_EQ(SavePage(path, 64, 48, options, 299.6f, 300.4f), glib::kRCOK);

  glib::ERetcode rc;
  auto info = Info(path, &rc);
  ASSERT_EQ(rc, glib::kRCOK);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->width, 64);
  EXPECT_EQ(info->height, 48);
  EXPECT_EQ(info->bitsPerPixel, 24);
  EXPECT_EQ(info->components, 3);
  EXPECT_EQ(info->bitsPerSample, 8);
  EXPECT_EQ(info->sofMarker, 0xC0);
  EXPECT_EQ(info->colorModel, 6);
  EXPECT_EQ(info->compression, 8u);
  EXPECT_EQ(info->interleaved, 1);
  EXPECT_EQ(info->xDpi, 300.0f);  // 299.6 and 300.4 both round to 300
  EXPECT_EQ(info->yDpi, 300.0f);
  EXPECT_STREQ(info->description, "Joint Photographic Experts Group");

  glib::ImageLoad load;
  const Rgba ours = LoadRgba(glib::LoadJPGImageData, path, &load);
  ASSERT_EQ(ours.rc, glib::kRCOK);
  EXPECT_EQ(ours.width, 64);
  EXPECT_EQ(ours.height, 48);
  EXPECT_EQ(load.damaged, 0);
  // The gradient survives quality 95 closely.
  std::string expected(size_t{64} * 48 * 4, '\0');
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      char* px = &expected[static_cast<size_t>(y * 64 + x) * 4];
      px[0] = static_cast<char>(128);
      px[1] = static_cast<char>(y * 255 / 48);
      px[2] = static_cast<char>(x * 255 / 64);
      px[3] = static_cast<char>(255);
    }
  EXPECT_EQ(CountDiffering(ours.bytes, expected, 8), 0u);
}

TEST(JpgFrontEnd, ResolutionWithCentimetreUnitsAndInfoFields) {
  const std::string path = TempDir() + "/prog.jpg";
  glib::JPGSave options;
  options.sof_marker = 0xC2;
  options.restart_interval = 2;
  ASSERT_EQ(SavePage(path, 40, 30, options, 72.4f, 150.5f), glib::kRCOK);
  glib::ERetcode rc;
  auto info = Info(path, &rc);
  ASSERT_EQ(rc, glib::kRCOK);
  EXPECT_EQ(info->sofMarker, 0xC2);
  EXPECT_EQ(info->xDpi, 72.0f);
  EXPECT_EQ(info->yDpi, 151.0f);
  // A progressive file starts with the DC scan.
  EXPECT_EQ(info->spectralStart, 0);
  EXPECT_EQ(info->spectralEnd, 0);
}

TEST(JpgFrontEnd, ThumbnailBoxIsCappedAndOnlySmallThumbnailsAreWritten) {
  struct Case {
    int32_t box_w, box_h;
    glib::ERetcode rc;
    int32_t w, h;
  };
  // A 512 x 256 page: a box of 300 x 300 becomes 256 x 256, the fit 256 x 128 has a side of
  // 256 and no JFXX segment is written.
  const Case cases[] = {
      {300, 300, glib::kTMIS, 0, 0},
      {200, 200, glib::kRCOK, 200, 100},
      {0, 64, glib::kRCOK, 128, 64},
      // A derived side stays within 256 as well: 0 x 200 on a 2:1 page fits 256 x 128.
      {0, 200, glib::kTMIS, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = TempDir() + "/thumb.jpg";
    glib::JPGSave options;
    options.thumbnail = 1;
    options.thumbnail_width = c.box_w;
    options.thumbnail_height = c.box_h;
    ASSERT_EQ(SavePage(path, 512, 256, options), glib::kRCOK);
    const Thumb t = LoadThumb(path, false);
    EXPECT_EQ(t.rc, c.rc) << c.box_w << "x" << c.box_h;
    EXPECT_EQ(t.width, c.w);
    EXPECT_EQ(t.height, c.h);
  }
}

TEST(JpgFrontEnd, ThumbnailFallbackFitsTheDefaultBox) {
  const std::string path = TempDir() + "/nothumb.jpg";
  glib::JPGSave options;
  ASSERT_EQ(SavePage(path, 600, 300, options), glib::kRCOK);
  EXPECT_EQ(LoadThumb(path, false).rc, glib::kTMIS);
  const Thumb t = LoadThumb(path, true, 0, 0);
  ASSERT_EQ(t.rc, glib::kRCOK);
  EXPECT_EQ(t.width, 256);
  EXPECT_EQ(t.height, 128);
  EXPECT_EQ(t.format, glib::EFormat::kRgba32);
  EXPECT_EQ(t.dpi, 96.0f);
}

class RecordingEmbedLoader : public glib::EmbedLoader {
 public:
  glib::ERetcode LoadEmbedded(const uint8_t* data,
                              uint32_t size,
                              uint32_t format_id,
                              int32_t /*reserved*/) override {
    bytes.assign(reinterpret_cast<const char*>(data), size);
    format = format_id;
    return answer;
  }
  std::string bytes;
  uint32_t format = 0;
  glib::ERetcode answer = glib::kRCOK;
};

TEST(JpgFrontEnd, ExifBlockIsWrittenAndHandedToTheEmbeddedLoader) {
  // Not a TIFF structure: written unchanged.
  const std::string block = "not a tiff structure, just bytes";
  const std::string path = TempDir() + "/exif.jpg";
  glib::JPGSave options;
  options.block1 = reinterpret_cast<const uint8_t*>(block.data());
  options.block1_size = static_cast<uint32_t>(block.size());
  ASSERT_EQ(SavePage(path, 32, 32, options), glib::kRCOK);

  glib::ERetcode rc;
  auto info = Info(path, &rc);
  ASSERT_EQ(rc, glib::kRCOK);
  ASSERT_EQ(info->exifSize, block.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->exifData), info->exifSize), block);

  RecordingEmbedLoader embed;
  EXPECT_EQ(LoadThumb(path, false, 0, 0, &embed).rc, glib::kOKAF);
  EXPECT_EQ(embed.bytes, block);
  EXPECT_EQ(embed.format, glib::kFormatTIF);
  // A refusing embedded loader leaves the decoded fallback, or none.
  embed.answer = glib::kBADI;
  EXPECT_EQ(LoadThumb(path, false, 0, 0, &embed).rc, glib::kTMIS);
  EXPECT_EQ(LoadThumb(path, true, 16, 16, &embed).rc, glib::kRCOK);
}

// A TIFF-structured Exif block of 72 dpi in centimetres (unit 3) comes out carrying the
// page's density in inches: XResolution and YResolution rational, ResolutionUnit a SHORT 2;
// the file information then reads the Exif resolution.
TEST(JpgFrontEnd, ExifResolutionIsRewrittenToThePageDensity) {
  // Little-endian header, one directory of three entries, the two rationals after it.
  std::vector<uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
  auto u16 = [&](uint16_t v) {
    block.push_back(static_cast<uint8_t>(v));
    block.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  };
  const uint32_t values = 10 + 3 * 12 + 4;
  u16(282), u16(5), u32(1), u32(values);
  u16(283), u16(5), u32(1), u32(values + 8);
  u16(296), u16(3), u32(1), u32(3);
  u32(0);
  u32(72), u32(1), u32(72), u32(1);

  const std::string path = TempDir() + "/exif-density.jpg";
  glib::JPGSave options;
  options.block1 = block.data();
  options.block1_size = static_cast<uint32_t>(block.size());
  ASSERT_EQ(SavePage(path, 32, 32, options, 299.6f, 150.2f), glib::kRCOK);

  glib::ERetcode rc;
  auto info = Info(path, &rc);
  ASSERT_EQ(rc, glib::kRCOK);
  EXPECT_FLOAT_EQ(info->xDpi, 300.0f);
  EXPECT_FLOAT_EQ(info->yDpi, 150.0f);
  ASSERT_NE(info->exifData, nullptr);
  VMemStream stream(info->exifData, info->exifSize);
  glib::Libtiff::Parser parser(&stream);
  ASSERT_TRUE(parser.ReadAll());
  const glib::Libtiff::IFDItem* unit = parser.directory(0)->Find(296);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->type, 3);
  uint32_t value = 0;
  ASSERT_TRUE(parser.GetItemU32(0, 296, &value, 1, 0));
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(parser.directory(0)->Find(282)->type, 5);
}

TEST(JpgFrontEnd, Failures) {
  const std::string missing = TempDir() + "/does-not-exist.jpg";
  const std::string not_jpeg = TempDir() + "/not.jpg";
  {
    FILE* f = std::fopen(not_jpeg.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text(5000, 'x');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  for (const std::string* path : {&missing, &not_jpeg}) {
    const glib::ERetcode want = path == &missing ? glib::kMISS : glib::kBADI;
    glib::ImageDataExchange data;
    data.thumbnailFallback = 1;
    EXPECT_EQ(glib::LoadJPGImageData(path->c_str(), &data, nullptr), want);
    EXPECT_EQ(glib::LoadJPGImageThumbnail(path->c_str(), &data, nullptr), want);
    glib::ImageInfo* info = nullptr;
    EXPECT_EQ(glib::GetJPGFileInfo(path->c_str(), &data, &info), want);
    EXPECT_NE(info, nullptr);  // stored before the source was opened
    delete info;
  }

  const std::string out = TempDir() + "/out.jpg";
  glib::ImageDataExchange empty;
  glib::JPGSave jpg;
  glib::BMPSave bmp;
  EXPECT_EQ(glib::SaveJPGImageData(out.c_str(), &empty, &jpg), glib::kBADA);  // no page
  EXPECT_EQ(glib::SaveJPGImageData(out.c_str(), &empty, &bmp), glib::kBADA);
  glib::PixmapSaveContext save;
  save.save = &bmp;
  EXPECT_EQ(glib::SaveJPGPixmapData(&save), glib::kBADA);
  glib::PixmapLoadContext load;
  EXPECT_EQ(glib::LoadJPGPixmapData(&load), glib::kBADA);
}

TEST(JpgFrontEnd, PixmapSaveAndLoadThroughStreams) {
  constexpr int32_t w = 300;
  constexpr int32_t h = 200;
  std::vector<uint8_t> rows(uint64_t(w) * h * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = &rows[(uint64_t(y) * w + x) * 3];
      px[0] = 30;                                 // blue
      px[1] = static_cast<uint8_t>(y);            // green
      px[2] = static_cast<uint8_t>(x * 255 / w);  // red
    }
  VMemStream in(rows.data(), rows.size());
  VMemStream out(nullptr, nullptr, nullptr, 65536, 65536);
  glib::JPGSave options;
  options.thumbnail = 1;
  glib::PixmapSaveContext save;
  save.bitmap.width = w;
  save.bitmap.height = h;
  save.bitmap.format = glib::EFormat::kRgb24;
  save.rows = &in;
  save.output = &out;
  save.save = &options;
  save.xDpi = 199.5f;
  save.yDpi = 200.4f;
  ASSERT_EQ(glib::SaveJPGPixmapData(&save), glib::kRCOK);

  // The file holds a JFXX thumbnail of the default box, 132 x 88.
  const std::string path = TempDir() + "/pixmap.jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(out.GetBuffer(), 1, out.GetSize(), f);
  std::fclose(f);
  const Thumb t = LoadThumb(path, false);
  ASSERT_EQ(t.rc, glib::kRCOK);
  EXPECT_EQ(t.width, 132);
  EXPECT_EQ(t.height, 88);

  out.SetPos(0);
  VMemStream decoded(nullptr, nullptr, nullptr, 65536, 65536);
  glib::ImageLoad load_options;
  glib::PixmapLoadContext load;
  load.input = &out;
  load.rows = &decoded;
  load.load = &load_options;
  load.outputMode = 2;
  ASSERT_EQ(glib::LoadJPGPixmapData(&load), glib::kRCOK);
  EXPECT_EQ(load.bitmap.width, w);
  EXPECT_EQ(load.bitmap.height, h);
  EXPECT_EQ(load.bitmap.format, glib::EFormat::kRgb24);
  EXPECT_EQ(load.xDpi, 200.0f);
  EXPECT_EQ(load.yDpi, 200.0f);
  ASSERT_EQ(decoded.GetSize(), rows.size());
  int worst = 0;
  for (size_t i = 0; i < rows.size(); ++i)
    worst = std::max(worst, std::abs(int(decoded.GetBuffer()[i]) - int(rows[i])));
  EXPECT_LE(worst, 12);
}

}  // namespace
