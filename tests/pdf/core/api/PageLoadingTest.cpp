// The flat reading functions around page loading: the progress a caller's record receives,
// pages drawn from their own thumbnail images, and the first page's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/document/Document.h"
#include "platform/gdi/Gdi.h"
#include "tests/support/RawPdf.h"

namespace pdf {
namespace {

using tsl::testing::RawPdf;

// Runs the flat reading functions on small PDFs built in memory and checks page loading, its
// progress reports and drawing from thumbnail images. ThreePages supplies the objects, RawPdf
// turns them into a file, and the fixture's Open keeps the bytes and the handle together in
// opened_. A test that opens more than once closes the document and clears the handle first,
// because Open overwrites both. DrawThumbnail loads a page, reads its boxes and renders it, in
// that order, and returns what the calls gave.
std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Three Letter pages; the first carries a thumbnail (object 10).
std::map<int, std::string> ThreePages(const std::string& thumb) {
  // The thumbnail is the one object that varies between tests. The pages carry no box of their own
  // and take 612 x 792 from the page tree.
  return {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Thumb 10 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>"},
      {5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>"},
      {6, Stream("", "0 0 1 rg 10 10 100 100 re f")},
      {10, thumb},
  };
}

// A 3 x 2 RGB thumbnail: red, green, blue over white, grey, black.
const std::string kRgbPixels(
    "\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF\x80\x80\x80\x00\x00\x00",
    18);
// The pixels contain zero bytes, so their length, 3 * 2 * 3 = 18, is given explicitly above; a
// plain literal would end at the first zero.
const std::string kRgbThumb =
    Stream("/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", kRgbPixels);

struct Opened {
  std::string file;
  TPDFDoc* doc = nullptr;
  int pages = 0;
  unsigned err = 0;
};

class PageLoading : public ::testing::Test {
 protected:
  void SetUp() override { PDFInit(); }
  // doc is null here when a test has already closed it, which keeps a document from being closed
  // twice.
  void TearDown() override {
    PDFCloseDocument(opened_.doc);
    PDFTerminate();
  }
  TPDFDoc* Open(const std::map<int, std::string>& objects,
                glib::ProgressInfo* progress = nullptr,
                float* width = nullptr,
                float* height = nullptr) {
    opened_.file = RawPdf(objects);
    opened_.doc = PDFOpenDocument(opened_.file.data(), opened_.file.size(), 0, &opened_.pages,
                                  &opened_.err, nullptr, progress, 1, 0, width, height, nullptr, 0);
    EXPECT_NE(opened_.doc, nullptr) << opened_.err;
    return opened_.doc;
  }
  Opened opened_;
};

// What a callback saw: the caption and position of every call.
struct Calls {
  std::vector<std::pair<std::string, int>> seen;
  static bool Record(glib::ProgressInfo* info) {
    auto* calls = static_cast<Calls*>(info->user_data);
    calls->seen.emplace_back(info->caption.c_str(), info->current);
    return true;
  }
  // Keeps the reports of page loads apart from other captions a record may receive. rfind with
  // position 0 tests just the start of the text.
  std::vector<std::pair<std::string, int>> PageCalls() const {
    std::vector<std::pair<std::string, int>> pages;
    for (const auto& call : seen)
      if (call.first.rfind("Page ", 0) == 0 && call.first.find("loaded") != std::string::npos)
        pages.push_back(call);
    return pages;
  }
};

TEST_F(PageLoading, EachPageLoadIsReportedInOrder) {
  Calls calls;
  glib::ProgressInfo record(0, &calls, "loading...", nullptr);
  // The callback travels as an integer in reserved; a record without it calls nothing, as checked
  // further down.
  record.reserved = reinterpret_cast<uintptr_t>(&Calls::Record);
  TPDFDoc* doc = Open(ThreePages(kRgbThumb), &record);
  ASSERT_NE(doc, nullptr);
  int err = 0;
  // A load reports the same caption twice, with position -1 and then -2. Page 4 of 3 reports both
  // as well although it fails, so the callback does not tell success; err holds the result of that
  // last load.
  for (const int page : {1, 2, 3, 4}) {
    PDFLoadPage(doc, page, &err, nullptr, 0, 0);
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"Page 1/3 is being loaded...", -1}, {"Page 1/3 is being loaded...", -2},
      {"Page 2/3 is being loaded...", -1}, {"Page 2/3 is being loaded...", -2},
      {"Page 3/3 is being loaded...", -1}, {"Page 3/3 is being loaded...", -2},
      {"Page 4/3 is being loaded...", -1}, {"Page 4/3 is being loaded...", -2}};
  EXPECT_EQ(calls.PageCalls(), expected);
  EXPECT_EQ(err, 84);  // past the last page

  // Without a callback in the record, and when only the count is read, nothing is called.
  PDFCloseDocument(opened_.doc);
  opened_.doc = nullptr;
  calls.seen.clear();
  glib::ProgressInfo empty(0, &calls, "loading...", nullptr);
  doc = Open(ThreePages(kRgbThumb), &empty);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(PDFLoadPage(doc, 1, &err, nullptr, 0, 0), 1);
  PDFCloseDocument(opened_.doc);
  opened_.doc = nullptr;
  // This record does have its callback, so the silence comes from the count-only open. The handle
  // is local and is closed here, outside the fixture.
  const std::string file = RawPdf(ThreePages(kRgbThumb));
  int pages = 0;
  unsigned open_err = 0;
  TPDFDoc* counted = PDFOpenDocument(file.data(), file.size(), 0, &pages, &open_err, nullptr,
                                     &record, 1, 1, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(counted, nullptr);
  PDFCloseDocument(counted);
  EXPECT_TRUE(calls.seen.empty());
}

TEST_F(PageLoading, FirstPageSizeIsTheBoxInPoints) {
  float width = 0, height = 0;
  ASSERT_NE(Open(ThreePages(kRgbThumb), nullptr, &width, &height), nullptr);
  EXPECT_FLOAT_EQ(width, 612);
  EXPECT_FLOAT_EQ(height, 792);
}

// Draws page `page` in thumbnail mode; the pixels as packed RGB triples.
struct Drawn {
  int load = 0, load_err = 0, boxes = 0, ret = 0, result = 0;
  int media[4] = {}, size[2] = {};
  std::string rgb;
};

Drawn DrawThumbnail(TPDFDoc* doc, int page) {
  Drawn d;
  d.load = PDFLoadPage(doc, page, &d.load_err, nullptr, 1, 0);
  if (d.load == 0)
    return d;
  int crop[4] = {};
  d.boxes = PDFGetPageBoxes(doc, page, d.media, crop, 1);
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  int bits_size = 0;
  d.ret = PDFRenderPage(doc, page, dc, 1, nullptr, &bits, &bits_size, d.size, nullptr, 96, 96,
                        &d.result);
  // The bitmap that owns the pixels is fetched while it is still selected into dc, since it must
  // be released separately below.
  HGDIOBJ bitmap = bits != nullptr ? GetCurrentObject(dc, OBJ_BITMAP) : nullptr;
  if (bits != nullptr) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes, rounded up to 12, so two
    // rows make a bits_size of 24.
    const size_t row = (size_t(d.size[0]) * 3 + 3) & ~size_t(3);
    const auto* p = static_cast<const unsigned char*>(bits);
    for (int y = 0; y < d.size[1]; ++y)
      for (int x = 0; x < d.size[0]; ++x) {
        const unsigned char* px = p + row * size_t(y) + size_t(x) * 3;
        d.rgb += {char(px[2]), char(px[1]), char(px[0])};  // stored blue first
      }
    EXPECT_EQ(bits_size, int(row) * d.size[1]);
  }
  // The DC goes first, because GDI does not delete a bitmap that is still selected into one. The
  // pixels are already copied to d.rgb, as bits must not be read once the bitmap is gone.
  DeleteDC(dc);
  if (bitmap != nullptr)
    DeleteObject(bitmap);
  return d;
}

TEST_F(PageLoading, APageWithAThumbnailIsDrawnAsThatImage) {
  const std::string gray_pixels("\x00\x40\x80\xC0\xFF\x10", 6);
  struct Case {
    const char* name;
    std::string thumb;
    std::string expected_rgb;
  } cases[] = {
      {"rgb", kRgbThumb, kRgbPixels},
      {"gray",
       Stream("/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", gray_pixels),
       std::string("\x00\x00\x00\x40\x40\x40\x80\x80\x80\xC0\xC0\xC0\xFF\xFF\xFF\x10\x10\x10", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPDFDoc* doc = Open(ThreePages(c.thumb));
    ASSERT_NE(doc, nullptr);
    const Drawn d = DrawThumbnail(doc, 1);
    ASSERT_EQ(d.load, 1) << d.load_err;
    // The thumbnail stands in for the page: its content is not read.
    EXPECT_EQ(doc->LoadedPage(1), nullptr);
    EXPECT_EQ(d.boxes, 0);
    // The box is the image's size in pixels, not the page's 612 x 792, and the 96 dpi given to the
    // renderer does not scale the drawing.
    EXPECT_EQ(std::vector<int>(d.media, d.media + 4), (std::vector<int>{0, 0, 3, 2}));
    EXPECT_EQ(d.ret, -2);
    EXPECT_EQ(d.result, 0x52434F4B);  // "RCOK"
    EXPECT_EQ(d.size[0], 3);
    EXPECT_EQ(d.size[1], 2);
    EXPECT_EQ(d.rgb, c.expected_rgb);
    PDFCloseDocument(opened_.doc);
    opened_.doc = nullptr;
  }
}

TEST_F(PageLoading, APageWithoutAThumbnailLoadsAsItself) {
  TPDFDoc* doc = Open(ThreePages(kRgbThumb));
  ASSERT_NE(doc, nullptr);
  int err = 0;
  // Thumbnail mode is asked for, yet page 2 has no thumbnail, so its content is loaded and the box
  // is the page's own.
  ASSERT_EQ(PDFLoadPage(doc, 2, &err, nullptr, 1, 0), 1) << err;
  EXPECT_NE(doc->LoadedPage(2), nullptr);
  int media[4] = {}, crop[4] = {};
  ASSERT_EQ(PDFGetPageBoxes(doc, 2, media, crop, 1), 0);
  EXPECT_EQ(media[2] - media[0], 612);
}

TEST_F(PageLoading, ABadThumbnailFailsThePageWithItsError) {
  const struct {
    const char* name;
    std::string thumb;
    int error;
  } cases[] = {
      {"not a stream", "<< /Width 3 /Height 2 >>", 25},
      {"no size", Stream("/ColorSpace /DeviceRGB /BitsPerComponent 8", kRgbPixels), 25},
      {"too wide", Stream("/Width 5000 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1", ""),
       25},
      {"beyond the decode limit",
       Stream("/Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 8", ""), 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPDFDoc* doc = Open(ThreePages(c.thumb));
    ASSERT_NE(doc, nullptr);
    char msg[520] = {};
    int err = 0;
    // An unusable thumbnail does not fall back to the page's content: the load fails. 100000 *
    // 100000 one-byte pixels would need 10000000000 bytes, which is reported as 75, while the
    // other cases give 25.
    EXPECT_EQ(PDFLoadPage(doc, 1, &err, msg, 1, 0), 0);
    EXPECT_EQ(err, c.error) << msg;
    // The page itself still loads for drawing.
    EXPECT_EQ(PDFLoadPage(doc, 1, &err, msg, 0, 0), 1) << err;
    PDFCloseDocument(opened_.doc);
    opened_.doc = nullptr;
  }
}

}  // namespace
}  // namespace pdf
