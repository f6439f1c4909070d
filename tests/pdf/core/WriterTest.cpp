// The writer's records, numbering and texts, checked on memory output.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/content/OperatorTable.h"
#include "pdf/core/document/DocInfo.h"
#include "pdf/core/filters/CodingEncode.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "tests/pdf/core/WriterSupport.h"
#include "tests/support/Testing.h"

namespace pdf::testing {
namespace {

// Checks the writer from its parts up to whole files: rectangles, the operator table, dates and
// identifiers, predictor and LZW coding, then documents written to memory. The document tests pass
// pages to SaveNew, or call the flat functions in sequence from PDFInit to PDFTerminate, and look
// for exact texts in the result. They share the DocumentWriter fixture, whose fixed clock makes
// the dates predictable, and Object, which ties an expected text to an object number.
TEST(Geometry, BoxOperations) {
  SPDFRect r;
  r.SetOrdered(0, 0, 612, 792);
  r.Rotate(90, false);
  // Rotation does not put the corners back in order, so x1 exceeds x2. Sizes count both edges: the
  // height is 612 - 0 + 1 = 613, and 0 - 792 + 1 = -791 is expected as its magnitude.
  EXPECT_EQ(r.x1, 792);
  EXPECT_EQ(r.y1, 0);
  EXPECT_EQ(r.x2, 0);
  EXPECT_EQ(r.y2, 612);
  EXPECT_EQ(r.width, 791);
  EXPECT_EQ(r.height, 613);
  r.SetOrdered(0, 0, 10, 20);
  r.Rotate(45, false);
  EXPECT_EQ(r.width, 11);
  EXPECT_EQ(r.x2, 10);
  // Coordinates within a small tolerance of zero count as zero whatever their sign: -0.0009
  // passes, 0.002 does not.
  r = SPDFRect{0.0005f, 0, 0, -0.0009f};
  EXPECT_TRUE(r.IsZero());
  r = SPDFRect{0, 0, 0, 0.002f};
  EXPECT_FALSE(r.IsZero());
  SPDFRect crop;
  crop.SetOrdered(-10, -10, 700, 900);
  SPDFRect media;
  media.SetOrdered(0, 0, 612, 792);
  crop.ClipTo(media);
  EXPECT_EQ(crop.x1, 0);
  EXPECT_EQ(crop.y2, 792);
  EXPECT_EQ(crop.width, 613);
  EXPECT_EQ(crop.height, 793);
  r.SetOrderedExact(30, 40, 10, 20);
  EXPECT_EQ(r.x1, 10);
  EXPECT_EQ(r.y1, 20);
  EXPECT_EQ(r.width, -20);  // from the arguments as given
}

TEST(OperatorTable, KeyOrderAndLookup) {
  const SOperator* table = GetOperatorTable();
  // Strict order also rules out two entries with the same key. The key is not plain text order: cm
  // at 60 precedes Do at 61 although 'c' sorts after 'D' in ASCII, so an entry must be placed by
  // OperatorKey.
  for (int i = 1; i < kOperatorCount; ++i)
    EXPECT_LT(OperatorKey(table[i - 1].text, int(std::strlen(table[i - 1].text))),
              OperatorKey(table[i].text, int(std::strlen(table[i].text))))
        << table[i].text;
  EXPECT_EQ(OperatorIndex(FindOperator("q", 1)), 23);
  EXPECT_EQ(OperatorIndex(FindOperator("cm", 2)), 60);
  EXPECT_EQ(OperatorIndex(FindOperator("Do", 2)), 61);
  EXPECT_EQ(OperatorIndex(FindOperator("Q", 1)), 8);
  EXPECT_STREQ(table[0].text, "\"");
  EXPECT_STREQ(table[kOperatorCount - 1].text, "scn");
  ASSERT_NE(FindOperator("Tj", 2), nullptr);
  EXPECT_EQ(FindOperator("TJX", 3), nullptr);
  EXPECT_EQ(FindOperator("TJXY", 4), nullptr);
  const SOperator* tj = FindOperator("TJ", 2);
  for (int n : {0, 1, 5})
    EXPECT_TRUE(AcceptsOperandCount(*tj, n));
  EXPECT_TRUE(AcceptsOperandCount(*FindOperator("re", 2), 4));
  EXPECT_FALSE(AcceptsOperandCount(*FindOperator("re", 2), 3));
  EXPECT_NE(FindOperator("ET", 2), nullptr);
  EXPECT_NE(FindOperator("EMC", 3), nullptr);
}

// One clock reading is formatted under four offsets and parsed back, so formatter and parser must
// agree. Offsets are in seconds: 19800 = 5 * 3600 + 30 * 60 gives +05'30'. Zero is written with a
// minus sign.
TEST(DocInfo, DatesAndIdentifiers) {
  SClock c;
  c.year = 2024;
  c.month = 1;
  c.day = 31;
  c.hour = 8;
  c.minute = 30;
  c.second = 5;
  c.millisecond = 250;
  c.weekday = 3;
  struct Zone {
    int64_t offset;
    const char* pdf;
    const char* xmp;
  } zones[] = {{3600, "D:20240131083005+01'00'", "2024-01-31T08:30:05+01:00"},
               {int64_t{-5} * 3600, "D:20240131083005-05'00'", "2024-01-31T08:30:05-05:00"},
               {0, "D:20240131083005-00'00'", "2024-01-31T08:30:05-00:00"},
               {19800, "D:20240131083005+05'30'", "2024-01-31T08:30:05+05:30"}};
  for (const Zone& z : zones) {
    c.gmt_offset = z.offset;
    SPdfDate d;
    MakeNowDate(c, &d);
    EXPECT_EQ(FormatPDFDate(d), z.pdf);
    EXPECT_EQ(FormatXMPDate(d), z.xmp);
    SPdfDate back;
    const std::string text = z.pdf;
    ASSERT_TRUE(ParsePDFDate(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &back));
    EXPECT_EQ(FormatPDFDate(back), z.pdf);
  }
  // Short texts: missing fields take PDF's defaults and no sign means no zone.
  struct Short {
    const char* text;
    const char* formatted;
  } shorts[] = {{"D:2023", "D:20230101000000"},
                {"D:202305", "D:20230501000000"},
                {"D:20230517093", "D:20230517090000"},
                {"D:20230517093011Z", "D:20230517093011-00'00'"}};
  // A field needs both its digits: in D:20230517093 the hour is 09 and the lone 3 is dropped,
  // leaving minute 00. A Z comes back as -00'00'.
  for (const Short& s : shorts) {
    SPdfDate d;
    ASSERT_TRUE(ParsePDFDate(reinterpret_cast<const uint8_t*>(s.text), std::strlen(s.text), &d));
    EXPECT_EQ(FormatPDFDate(d), s.formatted) << s.text;
  }
  SPdfDate d;
  EXPECT_FALSE(ParsePDFDate(reinterpret_cast<const uint8_t*>("2023"), 4, &d));

  // "a.pdf" wide: 12 bytes, three little-endian words.
  const char16_t name[] = u"a.pdf";
  uint8_t id[16];
  MakeFileID(c, reinterpret_cast<const uint8_t*>(name), 12, id);
  // The last four bytes hold the sum of the words, low byte first: 0x002E0061 + 0x00640070 + 0x66
  // = 0x00920137. The third word is the letter f and the terminating zero, which is why the length
  // is 12 and not 10.
  const uint32_t sum = (0x61u | 0x2Eu << 16) + (0x70u | 0x64u << 16) + 0x66u;
  EXPECT_EQ(id[12] | id[13] << 8 | id[14] << 16 | uint32_t(id[15]) << 24, sum);
  // Year plus weekday (2027) and month plus day (32) share 16-bit values; the milliseconds stand
  // alone in bytes 10 and 11.
  EXPECT_EQ(id[0] | id[1] << 8, 2024 + 3);
  EXPECT_EQ(id[2] | id[3] << 8, 1 + 31);
  EXPECT_EQ(id[10] | id[11] << 8, 250);
}

TEST(DocInfo, ModifyDateIsReplacedWhole) {
  std::string packet = "<x xap:ModifyDate='2024-01-31T08:30:05+01:00'/><y a='b'/>";
  ASSERT_TRUE(ReplaceModifyDate(&packet, "2025-02-01T10:00:00-00:00"));
  EXPECT_EQ(packet, "<x xap:ModifyDate='2025-02-01T10:00:00-00:00'/><y a='b'/>");
  // A shorter value keeps its closing quote and what follows.
  packet = "<x xap:ModifyDate='2024-01-31T08:30:05+01:00'/><y/>";
  ASSERT_TRUE(ReplaceModifyDate(&packet, "2025-02-01T10:00:05Z"));
  EXPECT_EQ(packet, "<x xap:ModifyDate='2025-02-01T10:00:05Z'/><y/>");
  // With no closing quote, no attribute or no opening quote the call fails, and the packet must
  // come back unchanged.
  for (const char* bad : {"<x xap:ModifyDate='2024", "<x/>", "<x xap:ModifyDate="}) {
    std::string p = bad;
    EXPECT_FALSE(ReplaceModifyDate(&p, "2025")) << bad;
    EXPECT_EQ(p, bad);
  }
}

TEST(CodingEncode, PredictorsRoundTrip) {
  // Encoded rows decode to the input through the decoder's predictor.
  std::string rows;
  // The 210 bytes split into whole rows for the settings below: 3 colours * 10 columns * 8 bits is
  // 30 bytes, giving 7 rows; 56 bits at 1 or 4 bits per component is 7 bytes, giving 30 rows.
  for (int i = 0; i < 7 * 30; ++i)
    rows += char(i * i / 3 + i % 11);
  for (int predictor : {2, 10, 11, 12, 13, 14, 15}) {
    for (int bpc : {1, 4, 8}) {
      SPredictorParms p;
      p.predictor = predictor;
      p.colors = bpc == 8 ? 3 : 1;
      p.bits_per_component = bpc;
      p.columns = bpc == 8 ? 10 : 56 / bpc;
      SByteSink coded;
      EncodePredictor(p, reinterpret_cast<const uint8_t*>(rows.data()), rows.size(), &coded);
      SByteSink back;
      back.Put(coded.data(), coded.size());
      ApplyPredictor(p, &back);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), back.size()), rows)
          << predictor << " " << bpc;
    }
  }
  // EarlyChange 0 through our LZW decoder, long enough to pass every code width.
  std::string text;
  uint32_t x = 1;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    text += char('a' + (x >> 16) % 7);
  }
  // EarlyChange decides whether the code width grows one code sooner, so encoder and decoder must
  // be given the same value; a mismatch would garble the text from a width change on.
  for (int early : {0, 1}) {
    SByteSink coded;
    ASSERT_TRUE(
        EncodeLZWEarly(reinterpret_cast<const uint8_t*>(text.data()), text.size(), early, &coded));
    SByteSink back;
    ASSERT_TRUE(DecodeLZW(coded.data(), coded.size(), early, &back));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), back.size()), text) << early;
  }
}

class DocumentWriter : public ::testing::Test {
 protected:
  static void FixedClock(SClock* c) {
    *c = SClock();
    c->year = 2024;
    c->month = 1;
    c->day = 31;
    c->hour = 8;
    c->minute = 30;
    c->second = 5;
    c->gmt_offset = 3600;
  }
  void SetUp() override { SetClockForTesting(&FixedClock); }
  void TearDown() override { SetClockForTesting(nullptr); }
};

std::string Object(const std::string& file, int number) {
  // The leading line break keeps a search for object 1 from stopping inside "11 0 obj". The result
  // runs from the number up to endobj; a missing object gives an empty text, so a search in it
  // fails.
  const std::string head = "\n" + std::to_string(number) + " 0 obj\r\n";
  const size_t at = file.find(head);
  if (at == std::string::npos)
    return "";
  return file.substr(at + 1, file.find("endobj", at) - at - 1);
}

TEST_F(DocumentWriter, NumberingOfNewFiles) {
  const TestPage a = MakePage(24, 30, 20);
  SaveOptions o;
  o.memory = true;
  // The same page passed twice still gives two image objects. After the information, catalog and
  // page tree, a page takes three numbers, for itself, its image and its content, so the pages are
  // 4 and 7.
  SaveResult r = SaveNew("", {&a, &a}, o);
  ASSERT_EQ(r.err, 0) << r.msg;
  const std::string& f = r.memory;
  EXPECT_EQ(f.substr(0, 10), "%PDF-1.5\r\n");
  EXPECT_EQ(f.substr(10, 7), "%\xE2\xE3\xCF\xD3\r\n");
  EXPECT_NE(Object(f, 1).find("/Producer (Norvane PDF producer)"), std::string::npos);
  EXPECT_NE(Object(f, 1).find("/CreationDate (D:20240131083005+01'00')"), std::string::npos);
  EXPECT_NE(Object(f, 2).find("/Type /Catalog"), std::string::npos);
  EXPECT_NE(Object(f, 3).find("/Type /Pages"), std::string::npos);
  EXPECT_NE(Object(f, 3).find("/Count 2"), std::string::npos);
  for (int page : {4, 7}) {
    EXPECT_NE(Object(f, page).find("/Type /Page\r\n"), std::string::npos);
    EXPECT_NE(Object(f, page + 1).find("/Subtype /Image"), std::string::npos);
    // At the default 72 dpi a pixel is one point; the matrix adds 0.01 to both sides, so 30 x 20
    // pixels become 30.01 x 20.01.
    EXPECT_NE(Object(f, page + 2)
                  .find("q\r\nq\r\n30.010000 0 0 20.010000 0 0 cm\r\n/Im0 Do\r\n"
                        "Q\r\nQ\r\n"),
              std::string::npos)
        << Object(f, page + 2);
  }
  // Nine objects and the free entry 0 make ten rows; Size is one more than the highest number.
  EXPECT_NE(f.find("xref\r\n0 10\r\n0000000000 65535 f\r\n"), std::string::npos);
  EXPECT_NE(f.find("/Size 10"), std::string::npos);
  EXPECT_EQ(f.substr(f.size() - 7), "%%EOF\r\n");

  o.password = "pw";
  r = SaveNew("", {&a, &a}, o);
  ASSERT_EQ(r.err, 0) << r.msg;
  EXPECT_NE(Object(r.memory, 10).find("/Filter /Standard"), std::string::npos);
  EXPECT_NE(Object(r.memory, 10).find("/P -4"), std::string::npos);
  EXPECT_NE(r.memory.find("/Encrypt 10 0 R"), std::string::npos);
  // Encryption alone names no filter.
  EXPECT_NE(Object(r.memory, 5).find("/Filter []"), std::string::npos) << Object(r.memory, 5);

  // PDF/A puts the output intent, its profile and the metadata at 4 to 6, which moves the first
  // page to 7.
  o.password.clear();
  o.pdf_a = true;
  r = SaveNew("", {&a}, o);
  ASSERT_EQ(r.err, 0) << r.msg;
  EXPECT_NE(Object(r.memory, 4).find("/S /GTS_PDFA1"), std::string::npos);
  EXPECT_NE(Object(r.memory, 5).find("/N 3"), std::string::npos);
  EXPECT_NE(Object(r.memory, 6).find("/Type /Metadata"), std::string::npos);
  EXPECT_NE(Object(r.memory, 6).find("xap:CreateDate='2024-01-31T08:30:05+01:00'"),
            std::string::npos);
  EXPECT_NE(Object(r.memory, 7).find("/Type /Page\r\n"), std::string::npos);
}

TEST_F(DocumentWriter, FailuresOfTheCallOrder) {
  PDFInit();
  int err = 5;
  char msg[520] = "x";
  // Without a document the size is 0 and err goes from 5 to 0, so a size of 0 can come without an
  // error code.
  EXPECT_EQ(PDFSaveDocument(nullptr, &err, msg), 0u);
  EXPECT_EQ(err, 0);
  // Bits per pixel 2 fails when the page is added; filter kind 6 when the writer is made.
  SWriterOptions options;
  options.page_count = 1;
  options.bits_per_pixel = 2;
  options.intent_colour = 1;
  options.intent_components = 3;
  TRawFile* w = PDFCreateWriter(options, &err);
  ASSERT_NE(w, nullptr);
  const TestPage a = MakePage(8, 10, 10);
  err = 0;
  EXPECT_EQ(PDFWriterAddPage(w, &err, &a.bitmap, -1, -1, 72, 72), 0);
  EXPECT_EQ(err, 62);
  PDFFreeWriter(w);
  SFilterDesc unsupported{kFilterUnsupported};
  SFilterDesc* list[] = {&unsupported};
  err = 0;
  options.filters = list;
  options.filter_count = 1;
  options.bits_per_pixel = 8;
  EXPECT_EQ(PDFCreateWriter(options, &err), nullptr);
  EXPECT_EQ(err, 28);
  PDFTerminate();
}

TEST_F(DocumentWriter, EstimatesAndMemoryTargets) {
  PDFInit();
  SFilterDescCoding flate;
  SFilterDesc* list[] = {reinterpret_cast<SFilterDesc*>(&flate)};
  int err = 0;
  SWriterOptions options;
  options.page_count = 1;
  options.filters = list;
  options.filter_count = 1;
  options.bits_per_pixel = 8;
  options.intent_colour = 1;
  options.intent_components = 3;
  TRawFile* w = PDFCreateWriter(options, &err);
  ASSERT_NE(w, nullptr);
  const TestPage a = MakePage(8, 100, 100);
  ASSERT_EQ(PDFWriterAddPage(w, &err, &a.bitmap, 10, -1, 72, 72), 1);
  // zlib's bound for 10000 bytes, the filter, palette and page allowances.
  const uint64_t image = 10000 + 10000 / 1000 + 64 + (10000 >> 12) + (10000 >> 14) + 13;
  EXPECT_EQ(PDFWriterPrepare(w), 1024 + 2030 + image + 20 + 1024 + 500);
  // A buffer too small for the file fails with 86 and is not written past its end.
  std::string buffer(100, '#');
  // The writer is told of 50 of the 100 bytes; the # marks in the other half reveal a write past
  // the limit. The target is set before the document is built and saved.
  PDFWriterSetOutputBuffer(w, buffer.data(), 50);
  TPDFDoc* doc = PDFWriterBuildDocument(w, &err);
  ASSERT_NE(doc, nullptr);
  char msg[520];
  EXPECT_EQ(PDFSaveDocument(doc, &err, msg), 0u);
  EXPECT_EQ(err, 86);
  EXPECT_EQ(buffer.substr(50), std::string(50, '#'));
  PDFCloseDocument(doc);
  PDFFreeWriter(w);
  PDFTerminate();
}

TEST_F(DocumentWriter, NumbersIgnoreTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // setlocale returns a pointer whose text a later call may overwrite, so the name is copied
  // before the locale changes.
  const std::string saved = previous != nullptr ? previous : "C";
  // A German locale, compiled for the test when the system has none installed.
  tsl::testing::TempDir dir;
  std::unique_ptr<tsl::testing::ScopedEnv> locpath;
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    tsl::testing::RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.File("de_DE.UTF-8")});
    // Declared after dir, this object is destroyed first, so LOCPATH is put back while the folder
    // still exists.
    locpath = std::make_unique<tsl::testing::ScopedEnv>("LOCPATH", dir.path().c_str());
  }
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char text[16];
  std::snprintf(text, sizeof(text), "%.1f", 0.5);
  // Proves that the comma locale is active; otherwise the test could pass without testing
  // anything.
  ASSERT_STREQ(text, "0,5");
  const TestPage a = MakePage(24, 30, 20);
  SaveOptions o;
  o.memory = true;
  SaveResult r = SaveNew("", {&a}, o);
  // Restored before the checks below, since a failing ASSERT leaves the test at once and the
  // locale belongs to the whole process.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(r.err, 0);
  EXPECT_NE(r.memory.find("30.010000 0 0 20.010000 0 0 cm"), std::string::npos);
}

}  // namespace
}  // namespace pdf::testing
