// The TIFF loaders: which directories become pages, the page range, resolution, orientation,
// thumbnails and the streamed pixmap load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/formats/tiff/TiffInfo.h"
#include "imaging/formats/tiff/TiffLoader.h"
#include "imaging/spool/SpoolFile.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/imaging/formats/SpooledRows.h"
#include "tests/imaging/tiff/read/ReaderTestUtil.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

using tsl::testing::BaseTags;
using tsl::testing::MakeTiff;
using tsl::testing::Page;
using tsl::testing::SpoolPixmapLoad;
using tsl::testing::Tag;

// The pages of a load from memory; their pixels are page memory.
struct Loaded {
  ImageDataExchange data;
  gen::basic_string<char> text;
  std::vector<uint8_t> file;
  ERetcode rc;

  explicit Loaded(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
    data.memData = file.data();
    data.memSize = static_cast<uint32_t>(file.size());
    data.errorText = &text;
  }
  ~Loaded() {
    for (uint32_t i = 0; i < data.pages.Count(); ++i)
      FreePages(data.pages.At(i)->bitmap.header.pixels);
  }
  ERetcode Load(ImageLoad* load) { return rc = LoadTIFImageData(nullptr, &data, load); }
  ERetcode Thumbnail(ImageLoad* load) { return rc = LoadTIFImageThumbnail(nullptr, &data, load); }
};

Page GreyPage(uint32_t width, uint32_t height, std::vector<Tag> extra = {}) {
  Page p;
  p.tags = BaseTags(width, height, 8, 1, 1);
  p.tags.insert(p.tags.end(), extra.begin(), extra.end());
  std::vector<uint8_t> data(size_t{width} * height);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i);
  p.strips = {data};
  return p;
}

TEST(TiffLoaderTest, PagesAreTheMainImages) {
  const auto file = MakeTiff({GreyPage(2, 2), GreyPage(1, 1, {{254, 4, {1}}}), GreyPage(3, 3)});
  {
    Loaded l(file);
    ASSERT_EQ(l.Load(nullptr), kRCOK);
    ASSERT_EQ(l.data.pages.Count(), 2u);
    EXPECT_EQ(l.data.pages.At(1)->bitmap.header.width, 3);
  }
  {
    Loaded l(file);
    ImageLoad load;
    load.allDirectories = 1;
    ASSERT_EQ(l.Load(&load), kRCOK);
    EXPECT_EQ(l.data.pages.Count(), 3u);
  }
  {  // Only a reduced image: it is loaded all the same.
    Loaded l(MakeTiff({GreyPage(1, 1, {{254, 4, {1}}})}));
    ASSERT_EQ(l.Load(nullptr), kRCOK);
    EXPECT_EQ(l.data.pages.Count(), 1u);
  }
  {
    Loaded l(MakeTiff({GreyPage(2, 2), GreyPage(3, 3)}));
    ImageLoad load;
    load.firstPage = 2;
    EXPECT_EQ(l.Load(&load), kBADA);
    EXPECT_STREQ(l.text.c_str(), "Given page #3 must be in range [1..2]");
  }
  {  // LZW refused by the caller.
    Page p = GreyPage(1, 1);
    p.tags[2] = {259, 3, {5}};
    Loaded l(MakeTiff({p}));
    l.data.lzwForbidden = 1;
    EXPECT_EQ(l.Load(nullptr), kLZWD);
  }
}

TEST(TiffLoaderTest, ResolutionAndOrientation) {
  {
    Loaded l(MakeTiff(
        {GreyPage(4, 4, {{282, 5, {11811, 100}}, {283, 5, {11811, 100}}, {296, 3, {3}}})}));
    ASSERT_EQ(l.Load(nullptr), kRCOK);
    EXPECT_NEAR(l.data.pages.At(0)->xDpi, 300.0f, 0.01f);
  }
  // Orientation 6 turns a 100 x 50 page at 200 x 100 dpi into 50 x 100 at 100 x 200 dpi; the
  // first row's first pixel (0) ends in the top right corner.
  const auto file = MakeTiff(
      {GreyPage(100, 50, {{274, 3, {6}}, {282, 5, {200, 1}}, {283, 5, {100, 1}}, {296, 3, {2}}})});
  Loaded l(file);
  ASSERT_EQ(l.Load(nullptr), kRCOK);
  const IDEPage* page = l.data.pages.At(0);
  EXPECT_EQ(page->bitmap.header.width, 50);
  EXPECT_EQ(page->bitmap.header.height, 100);
  EXPECT_FLOAT_EQ(page->xDpi, 100.0f);
  EXPECT_FLOAT_EQ(page->yDpi, 200.0f);
  const uint8_t* top = page->bitmap.header.pixels;
  EXPECT_EQ(top[49], 0);
  Loaded kept(file);
  ImageLoad load;
  load.keepOrientation = 1;
  ASSERT_EQ(kept.Load(&load), kRCOK);
  EXPECT_EQ(kept.data.pages.At(0)->bitmap.header.width, 100);
}

TEST(TiffLoaderTest, Thumbnails) {
  {  // No reduced directory: "TMIS", or the image reduced into the box.
    const auto file = MakeTiff({GreyPage(1000, 800)});
    Loaded none(file);
    EXPECT_EQ(none.Thumbnail(nullptr), kTMIS);
    Loaded fallback(file);
    fallback.data.thumbnailFallback = 1;
    fallback.data.thumbWidth = 160;
    fallback.data.thumbHeight = 120;
    ASSERT_EQ(fallback.Thumbnail(nullptr), kRCOK);
    EXPECT_EQ(fallback.data.pages.At(0)->bitmap.header.width, 150);
    EXPECT_EQ(fallback.data.pages.At(0)->bitmap.header.height, 120);
  }
  // A 100 x 80 reduced directory smaller than the box is decoded at full size.
  Loaded l(MakeTiff({GreyPage(300, 300), GreyPage(100, 80, {{254, 4, {1}}})}));
  l.data.thumbWidth = 160;
  l.data.thumbHeight = 120;
  ASSERT_EQ(l.Thumbnail(nullptr), kRCOK);
  EXPECT_EQ(l.data.pages.At(0)->bitmap.header.width, 100);
  EXPECT_EQ(l.data.pages.At(0)->bitmap.header.height, 80);
}

TEST(TiffLoaderTest, PixmapLoadStreamsThePageAndTurnsIt) {
  const auto file = MakeTiff({GreyPage(3, 2, {{274, 3, {3}}}), GreyPage(2, 1)});
  std::vector<uint8_t> copy = file;
  VMemStream in(copy.data(), copy.size());
  SpoolFile spool;
  PixmapLoadContext context;
  ASSERT_EQ(SpoolPixmapLoad(&in, &spool, &context), kRCOK);
  ASSERT_EQ(LoadTIFPixmapData(&context), kRCOK);
  EXPECT_EQ(context.bitmap.width, 3);
  EXPECT_EQ(context.bitmap.height, 2);
  EXPECT_EQ(context.bitmap.format, EFormat::kIndexed8);
  uint8_t rows[6] = {};
  ASSERT_TRUE(spool.stream().SetPos(0));
  ASSERT_EQ(spool.stream().Read(rows, 1, 6), 6u);
  // Orientation 3: turned by 180 degrees.
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 6), (std::vector<uint8_t>{5, 4, 3, 2, 1, 0}));
  context.page = 2;
  in.SetPos(0);
  gen::basic_string<char> text;
  context.errorText = &text;
  EXPECT_EQ(LoadTIFPixmapData(&context), kBADA);
  EXPECT_STREQ(text.c_str(), "Given page #3 must be in range [1..2]");
}

TEST(TiffLoaderTest, DamagedDataIsReportedOrRefused) {
  Page p = GreyPage(4, 4);
  p.strips[0].resize(6);  // 6 of 16 bytes
  const auto file = MakeTiff({p});
  Loaded tolerant(file);
  ImageLoad load;
  ASSERT_EQ(tolerant.Load(&load), kRCOK);
  EXPECT_EQ(load.damaged, 1);
  Loaded strict(file);
  ImageLoad strict_load;
  strict_load.strict = 1;
  EXPECT_EQ(strict.Load(&strict_load), kBADI);
}

// A picture larger than kBlankFillPixels whose strips or tiles end early keeps only the rows
// their data reach, in memory and streamed, with the same pixels and a word on how many rows
// it holds; a strict load refuses it. A smaller one keeps its declared height (blank rows).
TEST(TiffLoaderTest, HugePicturesWhoseDataEndEarlyKeepTheRowsTheyReach) {
  constexpr uint32_t kWidth = 8192;
  constexpr uint32_t kHeight = 4096;  // 32M pixels, above kBlankFillPixels
  auto row = [](uint32_t width, uint8_t value) { return std::vector<uint8_t>(width, value); };
  // Three strips of one row listed of 4096.
  Page strips;
  strips.tags = BaseTags(kWidth, kHeight, 8, 1, 1);
  strips.tags.push_back({278, 4, {1}});
  strips.strips = {row(kWidth, 10), row(kWidth, 20), row(kWidth, 30)};
  // Two 256 x 256 tiles listed, the first two across the top.
  Page tiles;
  tiles.tags = BaseTags(kWidth, kHeight, 8, 1, 1);
  tiles.tags.push_back({322, 4, {256}});
  tiles.tags.push_back({323, 4, {256}});
  tiles.offsets_tag = 324;
  tiles.counts_tag = 325;
  tiles.strips = {row(256 * 256, 40), row(256 * 256, 50)};
  // One strip of the whole picture whose data hold two rows: it keeps them and the few rows
  // its decoder pads after them (four times the data).
  Page one_strip;
  one_strip.tags = BaseTags(kWidth, kHeight, 8, 1, 1);
  one_strip.strips = {row(2 * kWidth, 60)};
  // At kBlankFillPixels the picture keeps its height.
  Page small = strips;
  small.tags = BaseTags(4096, 4096, 8, 1, 1);
  small.tags.push_back({278, 4, {1}});
  small.strips = {row(4096, 70)};
  struct Case {
    const char* name;
    Page page;
    uint32_t rows;
    // A pixel of the kept picture and its value.
    uint32_t x, y;
    uint8_t value;
    const char* text;
  };
  const Case cases[] = {
      {"strips", strips, 3, 5, 2, 30,
       "data ends after row 3 of 4096; the picture keeps the rows it holds"},
      {"tiles", tiles, 256, 300, 255, 50,
       "data ends after row 256 of 4096; the picture keeps the rows it holds"},
      {"one strip", one_strip, 8, 8191, 1, 60,
       "data ends after row 8 of 4096; the picture keeps the rows it holds"},
      {"small", small, 4096, 7, 0, 70, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = MakeTiff({c.page});
    const uint32_t width = c.page.tags[0].values[0];
    {
      Loaded l(file);
      ImageLoad load;
      ASSERT_EQ(l.Load(&load), kRCOK) << l.text.c_str();
      ASSERT_EQ(l.data.pages.Count(), 1u);
      const CoreBitmap& page = l.data.pages.At(0)->bitmap.header;
      EXPECT_EQ(page.width, static_cast<int32_t>(width));
      EXPECT_EQ(page.height, static_cast<int32_t>(c.rows));
      EXPECT_EQ(page.pixels[c.y * page.GetRowBytes() + c.x], c.value);
      EXPECT_STREQ(l.text.c_str(), c.text);
      EXPECT_EQ(load.damaged, *c.text != 0 ? 1 : 0);
    }
    {
      std::vector<uint8_t> copy = file;
      VMemStream in(copy.data(), copy.size());
      SpoolFile spool;
      PixmapLoadContext context;
      gen::basic_string<char> text;
      ImageLoad load;
      context.errorText = &text;
      context.load = &load;
      ASSERT_EQ(tsl::testing::SpoolPixmapLoad(&in, &spool, &context), kRCOK);
      ASSERT_EQ(LoadTIFPixmapData(&context), kRCOK) << text.c_str();
      EXPECT_EQ(context.bitmap.height, static_cast<int32_t>(c.rows));
      EXPECT_EQ(spool.stream().GetSize(), uint64_t{width} * c.rows);
      const std::vector<uint8_t> rows = tsl::testing::SpooledRows(&spool, context.bitmap);
      EXPECT_EQ(rows[uint64_t{c.y} * width + c.x], c.value);
      EXPECT_STREQ(text.c_str(), c.text);
      EXPECT_EQ(load.damaged, *c.text != 0 ? 1 : 0);
    }
    if (*c.text != 0) {
      Loaded strict(file);
      ImageLoad load;
      load.strict = 1;
      EXPECT_EQ(strict.Load(&load), kBADI);
      EXPECT_EQ(strict.data.pages.Count(), 0u);
    }
  }
  // Every page of a file keeps its own rows.
  Loaded pages(MakeTiff({strips, GreyPage(3, 2), tiles}));
  ImageLoad load;
  ASSERT_EQ(pages.Load(&load), kRCOK);
  ASSERT_EQ(pages.data.pages.Count(), 3u);
  EXPECT_EQ(pages.data.pages.At(0)->bitmap.header.height, 3);
  EXPECT_EQ(pages.data.pages.At(1)->bitmap.header.height, 2);
  EXPECT_EQ(pages.data.pages.At(2)->bitmap.header.height, 256);
  EXPECT_EQ(load.damaged, 1);
}

// A picture of kBlankFillPixels keeps its declared height when its data end early, streamed
// as in memory; the rows past the data are blank and cost nothing each: 8,000,000 rows of two
// pixels holding three rows of data, uncompressed and in PackBits.
TEST(TiffLoaderTest, BlankRowsPastTheDataCostNothing) {
  constexpr uint32_t kWidth = 2;
  constexpr uint32_t kHeight = 8000000;  // 16M pixels, kBlankFillPixels
  const struct {
    const char* name;
    uint32_t compression;
    std::vector<uint8_t> strip;
  } cases[] = {
      {"uncompressed", 1, {10, 11, 20, 21, 30, 31}},
      {"packbits", 32773, {5, 10, 11, 20, 21, 30, 31}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.tags = BaseTags(kWidth, kHeight, 8, 1, 1, c.compression);
    page.strips = {c.strip};
    std::vector<uint8_t> file = MakeTiff({page});
    VMemStream in(file.data(), file.size());
    SpoolFile spool;
    PixmapLoadContext context;
    gen::basic_string<char> text;
    ImageLoad load;
    context.errorText = &text;
    context.load = &load;
    ASSERT_EQ(tsl::testing::SpoolPixmapLoad(&in, &spool, &context), kRCOK);
    const std::clock_t start = std::clock();
    ASSERT_EQ(LoadTIFPixmapData(&context), kRCOK) << text.c_str();
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_EQ(context.bitmap.height, static_cast<int32_t>(kHeight));
    EXPECT_EQ(load.damaged, 1);
    ASSERT_EQ(spool.stream().GetSize(), uint64_t{kWidth} * kHeight);
    const std::vector<uint8_t> rows = tsl::testing::SpooledRows(&spool, context.bitmap);
    EXPECT_EQ(rows[5], 31);
    EXPECT_EQ(rows[uint64_t{kWidth} * kHeight / 2], 0);
    EXPECT_EQ(rows.back(), 0);
    // The whole picture's rows, each converted, took seconds under the sanitizers.
    EXPECT_LT(seconds, 0.5);
  }
}

// BitsPerSample of a type without a size holds no bytes whatever its count: a count of
// 4,294,967,295 loads as a count of three does, without a walk over the count.
TEST(TiffLoaderTest, HugeCountsOfSizelessValuesCostNothing) {
  ERetcode outcomes[2] = {};
  double seconds[2] = {};
  for (int huge = 0; huge < 2; ++huge) {
    tsl::testing::TiffBuilder b(false, false);
    const uint64_t pixels = b.Append({1, 2, 3, 4});
    b.SetFirst(b.AddIfd({{256, 3, 1, b.U16({2})},
                         {257, 3, 1, b.U16({2})},
                         {258, 0, huge != 0 ? 0xFFFFFFFFu : 3u, {}, true, 8},
                         {259, 3, 1, b.U16({1})},
                         {262, 3, 1, b.U16({1})},
                         {273, 4, 1, b.U32({pixels})},
                         {277, 3, 1, b.U16({1})},
                         {278, 3, 1, b.U16({2})},
                         {279, 4, 1, b.U32({4})}}));
    Loaded l(b.bytes);
    const std::clock_t start = std::clock();
    outcomes[huge] = l.Load(nullptr);
    seconds[huge] = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }
  EXPECT_EQ(outcomes[1], outcomes[0]);
  EXPECT_LT(seconds[1], 0.5);
}

// Minolta and Fujifilm raw files wrap their TIFF in the maker's own container: the caller names
// where the TIFF header lies, and the camera image is developed into the page.
// The longest chain of directories a file may give, each of 6 bytes without entries (a 384 KB
// file): listing the pages, searching the thumbnail and describing the file cost a little per
// directory, in memory and in time. No directory holds an image, so the loads refuse it.
TEST(TiffLoaderTest, LongChainsOfEmptyDirectoriesCostWhatTheFileHolds) {
  constexpr uint32_t kDirectories = 65536;
  std::vector<uint8_t> chain = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (uint32_t i = 0; i < kDirectories; ++i) {
    const uint32_t next = i + 1 < kDirectories ? 8 + 6 * (i + 1) : 0;
    chain.insert(chain.end(), {0, 0, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                               static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)});
  }
  tsl::testing::ResetPeakResident();
  const long before = tsl::testing::ProcStatusKb("VmHWM:");
  const std::clock_t start = std::clock();
  {
    Loaded pages(chain);
    EXPECT_EQ(pages.Load(nullptr), kBADI);
    Loaded thumb(chain);
    thumb.data.thumbnailFallback = 1;
    EXPECT_EQ(thumb.Thumbnail(nullptr), kBADI);
    Loaded described(chain);
    ImageInfo* raw = nullptr;
    EXPECT_EQ(GetTIFFileInfo(nullptr, &described.data, &raw), kRCOK);
    std::unique_ptr<ImageInfo> info(raw);
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  const long grown_kb = tsl::testing::ProcStatusKb("VmHWM:") - before;
  EXPECT_LT(grown_kb, 192 * 1024);
  EXPECT_LT(seconds, 3.0);
}

TEST(TiffLoaderTest, CameraFilesInsideTheirMakersContainerLoadAtTheirTiffBase) {
  struct Case {
    const char* name;
    int32_t width, height;
  };
  // The Fujifilm sensor (10 x 9, SuperCCD width 4) is turned upright into 4 x 8.
  for (const Case& c : {Case{"minolta_a1", 14, 6}, Case{"fuji_s9500", 4, 8}}) {
    SCOPED_TRACE(c.name);
    const std::string prefix =
        tsl::testing::TestDataPath(std::string("imaging/tiff/camera/") + c.name);
    const std::string bytes = tsl::testing::ReadFile(prefix + ".tif");
    uint32_t base = 0;
    std::ifstream(prefix + ".base") >> base;
    ASSERT_GT(base, 0u);
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    Loaded at_zero(file);
    EXPECT_NE(at_zero.Load(nullptr), kRCOK);
    Loaded l(file);
    l.data.tiffBase = base;
    TIFLoad load;
    ASSERT_EQ(l.Load(&load), kRCOK) << l.text.c_str();
    ASSERT_EQ(l.data.pages.Count(), 1u);
    const IDEPage* page = l.data.pages.At(0);
    EXPECT_EQ(page->bitmap.header.width, c.width);
    EXPECT_EQ(page->bitmap.header.height, c.height);
    EXPECT_NE(page->bitmap.header.pixels, nullptr);
  }
}

// Bits per sample and samples per pixel whose product passes 32 bits (a fuzzed file):
// reported as unknown, never as a wrapped number.
TEST(TiffInfo, HugeBitsPerSampleGiveUnknownDepth) {
  const std::string path =
      tsl::testing::TestDataPath("imaging/tiff/damaged/tiff-info-overflow.tif");
  ImageDataExchange data;
  ImageInfo* raw = nullptr;
  ASSERT_EQ(GetTIFFileInfo(path.c_str(), &data, &raw), kRCOK);
  std::unique_ptr<ImageInfo> info(raw);
  EXPECT_EQ(static_cast<TIFInfo*>(raw)->samplesPerPixel, 12);
  EXPECT_EQ(info->bitsPerPixel, 0);
  for (uint32_t i = 0; i < info->pages.Count(); ++i)
    EXPECT_GE(info->pages.At(i)->bitsPerPixel, 0);
}

}  // namespace
}  // namespace glib
