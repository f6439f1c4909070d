// The object cache of a read document: an object is read once while it is held, a tint
// transform is built once per function object, and unloading the pages that held them
// releases both.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "tests/support/RawPdf.h"

namespace pdf {
namespace {

using tsl::testing::RawPdf;

// Two pages sharing one Resources dictionary (5) whose Separation space names a function (6).
const std::map<int, std::string> kShared = {
    {1, "<< /Type /Catalog /Pages 2 0 R >>"},
    {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>"},
    {3, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>"},
    {4, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>"},
    {5, "<< /ColorSpace << /CS0 [/Separation /Spot /DeviceRGB 6 0 R] >> >>"},
    {6, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>"},
};

// Opens a file held in memory, which the caller keeps while the document is open; null with
// the error number in *err when it fails.
TPDFDoc* OpenInMemory(const std::string& file, unsigned* err, int* pages = nullptr) {
  int counted = 0;
  return PDFOpenDocument(file.data(), file.size(), 0, pages != nullptr ? pages : &counted, err,
                         nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, 0);
}

class ObjectCache : public ::testing::Test {
 protected:
  void SetUp() override {
    PDFInit();
    file_ = RawPdf(kShared);
    int pages = 0;
    unsigned err = 0;
    doc_ = OpenInMemory(file_, &err, &pages);
    ASSERT_NE(doc_, nullptr) << err;
    ASSERT_EQ(pages, 2);
  }
  void TearDown() override {
    if (doc_ != nullptr)
      PDFCloseDocument(doc_);
    PDFTerminate();
  }
  const TCS_Separation* Spot(int page) const {
    const TPage* loaded = doc_->LoadedPage(page);
    const TColorSpace* space = loaded->resources()->color_spaces()->Find("CS0", 3);
    EXPECT_NE(space, nullptr);
    return static_cast<const TCS_Separation*>(space);
  }
  std::string file_;
  TPDFDoc* doc_ = nullptr;
};

TEST_F(ObjectCache, AnObjectIsReadOnceWhileHeld) {
  SPDFObject* first = doc_->LoadObject(6, 0);
  SPDFObject* second = doc_->LoadObject(6, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->ref_count, 2);
  EXPECT_EQ(doc_->entry(6)->object, first);
  ReleaseObject(second);
  EXPECT_EQ(doc_->entry(6)->object, first);
  ReleaseObject(first);
  EXPECT_EQ(doc_->entry(6)->object, nullptr);
  // Read again after the last release, and a wrong generation still fails.
  SPDFObject* again = doc_->LoadObject(6, 0);
  EXPECT_EQ(again->ref_count, 1);
  EXPECT_EQ(doc_->entry(6)->object, again);
  EXPECT_THROW(doc_->LoadObject(6, 1), TException);
  ReleaseObject(again);
}

TEST_F(ObjectCache, PagesShareObjectsAndFunctionsUntilUnloaded) {
  doc_->LoadPage(1);
  doc_->LoadPage(2);
  const SPDFObject* resources = doc_->entry(5)->object;
  ASSERT_NE(resources, nullptr);
  const TCS_Separation* one = Spot(1);
  const TCS_Separation* two = Spot(2);
  ASSERT_NE(one->tint_transform(), nullptr);
  // One function for both pages, kept with its object's entry.
  EXPECT_EQ(one->tint_transform(), two->tint_transform());
  EXPECT_EQ(doc_->entry(6)->function, one->tint_transform());

  // Page 2 still holds them after page 1 is unloaded.
  doc_->UnloadPage(1);
  EXPECT_EQ(doc_->entry(5)->object, resources);
  EXPECT_EQ(doc_->entry(6)->function, two->tint_transform());
  doc_->UnloadPage(2);
  for (int n : {5, 6}) {
    EXPECT_EQ(doc_->entry(n)->object, nullptr) << n;
    EXPECT_EQ(doc_->entry(n)->function, nullptr) << n;
  }
  // A page loaded again reads them afresh.
  doc_->LoadPage(2);
  EXPECT_NE(doc_->entry(6)->function, nullptr);
  EXPECT_EQ(doc_->entry(6)->function, Spot(2)->tint_transform());
}

// A colour space object (7, with its lookup in 8) named differently by the resources of two
// pages is built once: both pages borrow the space kept with the object's entry, which goes
// when the last page that holds the object is unloaded.
TEST(ObjectCacheColourSpaces, BuiltOncePerObject) {
  PDFInit();
  std::map<int, std::string> objects = kShared;
  objects[5] = "<< /ColorSpace << /CS0 7 0 R >> >>";
  objects[4] = "<< /Type /Page /Parent 2 0 R /Resources << /ColorSpace << /Other 7 0 R >> >> >>";
  objects[7] = "[/Indexed /DeviceRGB 1 8 0 R]";
  objects[8] = "<< /Length 6 >>\nstream\n\x10\x20\x30\xFF\x80\x40\nendstream";
  const std::string file = RawPdf(objects);
  unsigned err = 0;
  TPDFDoc* doc = OpenInMemory(file, &err);
  ASSERT_NE(doc, nullptr) << err;
  const TColorSpace* one = doc->LoadPage(1)->resources()->color_spaces()->Find("CS0", 3);
  const TColorSpace* two = doc->LoadPage(2)->resources()->color_spaces()->Find("Other", 5);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one, two);
  EXPECT_EQ(doc->entry(7)->color_space, one);
  EXPECT_EQ(doc->LoadedPage(2)->resources()->color_spaces()->Find("CS0", 3), nullptr);
  // Page 2 converts through the shared space after page 1 is gone.
  doc->UnloadPage(1);
  ASSERT_EQ(doc->entry(7)->color_space, two);
  const uint8_t indices[2] = {0, 1};
  uint8_t bgr[6 + 8] = {};
  ConvertToBGR(*two, indices, bgr, 2, 2, 8);
  EXPECT_EQ(bgr[3], 0x40);
  EXPECT_EQ(bgr[5], 0xFF);
  doc->UnloadPage(2);
  for (int n : {7, 8})
    EXPECT_EQ(doc->entry(n)->object, nullptr) << n;
  EXPECT_EQ(doc->entry(7)->color_space, nullptr);
  EXPECT_EQ(doc->entry(7)->color_space_owner, nullptr);
  // Loaded again, it is built afresh.
  EXPECT_NE(doc->LoadPage(2)->resources()->color_spaces()->Find("Other", 5), nullptr);
  EXPECT_NE(doc->entry(7)->color_space, nullptr);
  PDFCloseDocument(doc);
  PDFTerminate();
}

// Catalog (1) and page tree root (2) in object stream 3, the page (5) in the file.
std::string ObjectStreamPdf() {
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string pages = "<< /Type /Pages /Kids [5 0 R] /Count 1 >>";
  std::string header = "1 0 2 " + std::to_string(catalog.size() + 1);
  header.resize(16, ' ');
  const std::string data = header + catalog + " " + pages;
  std::string file = "%PDF-1.5\n";
  const size_t objstm = file.size();
  file += "3 0 obj\n<< /Type /ObjStm /N 2 /First 16 /Length " + std::to_string(data.size()) +
          " >>\nstream\n" + data + "\nendstream\nendobj\n";
  const size_t page = file.size();
  file += "5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 60] >>\nendobj\n";
  const size_t xref = file.size();
  auto row = [](int type, size_t f2, int f3) {
    return std::string{char(type), char((f2 >> 8) & 0xFF), char(f2 & 0xFF), char(f3)};
  };
  const std::string rows = row(0, 0, 255) + row(2, 3, 0) + row(2, 3, 1) + row(1, objstm, 0) +
                           row(1, xref, 0) + row(1, page, 0);
  file += "4 0 obj\n<< /Type /XRef /W [1 2 1] /Size 6 /Root 1 0 R /Length " +
          std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  file += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return file;
}

// An object stream is decoded once and kept by the document, within the size limit.
TEST(ObjectStreams, KeptWhileTheDocumentIsOpen) {
  PDFInit();
  const std::string file = ObjectStreamPdf();
  const uint64_t limit = DefaultUpdateLimits().max_kept_object_stream_bytes;
  for (const uint64_t kept : {limit, uint64_t(0)}) {
    DefaultUpdateLimits().max_kept_object_stream_bytes = kept;
    int pages = 0;
    unsigned err = 0;
    TPDFDoc* doc = OpenInMemory(file, &err, &pages);
    ASSERT_NE(doc, nullptr) << err;
    EXPECT_EQ(pages, 1);
    const SPDFObject* stream = doc->entry(3)->object;
    EXPECT_EQ(stream != nullptr, kept != 0);
    ReleaseObject(doc->LoadObject(2, 0));
    EXPECT_EQ(doc->entry(3)->object, stream);
    PDFCloseDocument(doc);
  }
  DefaultUpdateLimits().max_kept_object_stream_bytes = limit;
  PDFTerminate();
}

// A shared object that names itself is handed out again from the cache: the nesting limits,
// not fresh reads, end the recursion, and the page fails alone with an error number.
TEST(ObjectCacheHostile, ResourcesThatNameThemselves) {
  PDFInit();
  std::map<int, std::string> objects = kShared;
  objects[5] = "<< /ColorSpace 5 0 R /XObject 5 0 R /ExtGState 5 0 R >>";
  objects[4] = "<< /Type /Page /Parent 2 0 R >>";
  const std::string file = RawPdf(objects);
  unsigned err = 0;
  TPDFDoc* doc = OpenInMemory(file, &err);
  ASSERT_NE(doc, nullptr) << err;
  int code = 0;
  EXPECT_EQ(PDFLoadPage(doc, 1, &code, nullptr, 0, 0), 0);
  EXPECT_NE(code, 0);
  EXPECT_EQ(doc->entry(5)->object, nullptr);
  EXPECT_EQ(PDFLoadPage(doc, 2, &code, nullptr, 0, 0), 1) << code;
  PDFCloseDocument(doc);
  PDFTerminate();
}

}  // namespace
}  // namespace pdf
