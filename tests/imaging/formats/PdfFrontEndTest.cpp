// The PDF front end in process: a page's own thumbnail, the progress of page loading as the
// caller's callback receives it, and the first page's size in inches.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/formats/ImageData.h"
#include "imaging/formats/pdf/Pdf.h"
#include "imaging/options/ImageSave.h"
#include "tests/support/RawPdf.h"

namespace glib {
namespace {

using tsl::testing::RawPdf;

// Two Letter pages; the first has a 2 x 1 thumbnail, red then blue.
const std::string kFile = RawPdf({
    {1, "<< /Type /Catalog /Pages 2 0 R >>"},
    {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>"},
    {3, "<< /Type /Page /Parent 2 0 R /Thumb 5 0 R >>"},
    {4, "<< /Type /Page /Parent 2 0 R >>"},
    {5,
     "<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length 6 >>\n"
     "stream\n" +
         std::string("\xFF\x00\x00\x00\x00\xFF", 6) + "\nendstream"},
});

// Gathers the page-loading reports in arrival order, so a test can compare the whole sequence at
// once.
struct Calls {
  std::vector<std::pair<std::string, int>> pages;
  // Static, so it fits a plain callback pointer; the Calls object comes back through user_data,
  // which must therefore hold the address given as progressUser.
  static bool Record(ProgressInfo* info) {
    const std::string caption = info->caption.c_str();
    // Reports with other captions are dropped, so the exact comparison covers page loading alone.
    if (caption.find("is being loaded") != std::string::npos)
      static_cast<Calls*>(info->user_data)->pages.emplace_back(caption, info->current);
    return true;
  }
};

// Lends the string's bytes without copying them, so the string must outlive the exchange. The cast
// only drops const: writing through memData into kFile would be undefined.
void FromMemory(ImageDataExchange* data, const std::string& file) {
  data->memData = const_cast<char*>(file.data());
  data->memSize = static_cast<uint32_t>(file.size());
}

TEST(PdfPageLoading, ThumbnailIsThePagesOwnImageAndLoadingIsReported) {
  ImageDataExchange data;
  FromMemory(&data, kFile);
  Calls calls;
  data.progress = &Calls::Record;
  data.progressUser = &calls;
  ASSERT_EQ(LoadPDFImageThumbnail(nullptr, &data, nullptr), kRCOK);
  ASSERT_EQ(data.pages.Count(), 1u);
  MemoryBitmap& page = data.pages.At(0)->bitmap;
  // The size is asserted first because the six bytes read below are 2 pixels of 3 bytes in 1 row.
  ASSERT_EQ(page.header.width, 2);
  ASSERT_EQ(page.header.height, 1);
  const auto* px = page.header.pixels;
  // Stored blue first.
  EXPECT_EQ(std::vector<int>(px, px + 6), (std::vector<int>{0, 0, 255, 255, 0, 0}));
  // One start and one end for page 1 of 2; a report for page 2 would fail the comparison.
  const std::vector<std::pair<std::string, int>> expected = {
      {"Page 1/2 is being loaded...", kProgressStart},
      {"Page 1/2 is being loaded...", kProgressEnd}};
  EXPECT_EQ(calls.pages, expected);
}

TEST(PdfPageLoading, FileInformationGivesTheFirstPageInInches) {
  ImageDataExchange data;
  FromMemory(&data, kFile);
  ImageInfo* info = nullptr;
  ASSERT_EQ(GetPDFFileInfo(nullptr, &data, &info), kRCOK);
  // Frees the returned ImageInfo even when a check below fails.
  std::unique_ptr<ImageInfo> owned(info);
  EXPECT_EQ(info->pageCount, 2u);
  // The page inherits its MediaBox from the Pages node: 612 / 72 = 8.5 and 792 / 72 = 11.
  EXPECT_FLOAT_EQ(info->pageWidth, 8.5f);
  EXPECT_FLOAT_EQ(info->pageHeight, 11.0f);
}

}  // namespace
}  // namespace glib
