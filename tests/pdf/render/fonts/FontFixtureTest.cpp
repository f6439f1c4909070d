// Fonts of PDF files that mutool, ghostscript and pikepdf wrote, loaded through page loading
// with the font list's builders: kind, program, subset tag and ToUnicode as pdffonts sees
// them; standard fonts registered and selected by their LOGFONT; other fonts drawn by a
// registered program or a mapped face; Type 3 procedures compiled; Type 0 widths by CID.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/render/BindRenderServices.h"
#include "pdf/render/fonts/CompositeFont.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontMapper.h"
#include "pdf/render/fonts/FontResources.h"
#include "pdf/render/fonts/Type3Font.h"
#include "platform/gdi/Gdi.h"
#include "platform/win/CodePage.h"
#include "tests/pdf/render/FixtureScript.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

struct PdfFontsRow {
  std::string type, emb, sub, uni;
};

// pdffonts' rows of page 1 by object number. Its columns are fixed-width: the type starts at
// 37 and the encoding at 55; the last five fields are split at blanks.
std::map<int, PdfFontsRow> PdfFonts(const std::string& path) {
  const tsl::testing::ProgramResult r =
      tsl::testing::RunProgram({tsl::testing::OracleTool("pdffonts"), "-f", "1", "-l", "1", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<int, PdfFontsRow> rows;
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    if (++n <= 2 || line.size() < 60)
      continue;
    PdfFontsRow row;
    row.type = line.substr(37, 17);
    row.type.erase(row.type.find_last_not_of(' ') + 1);
    std::istringstream tail(line.substr(55));
    std::string encoding;
    int object = 0, generation = 0;
    tail >> encoding >> row.emb >> row.sub >> row.uni >> object >> generation;
    rows[object] = row;
  }
  return rows;
}

// The type pdffonts prints for one of our font objects.
std::string TypeOf(const TFont& font) {
  const TFontDescriptor* d = font.descriptor.get();
  const bool cff = d != nullptr && d->font_file[2] != nullptr;
  if (font.kind == kFontType3)
    return "Type 3";
  if (font.composite != nullptr) {
    if (font.composite->descendant_subtype == kCIDFontType2Id)
      return "CID TrueType";
    return cff ? "CID Type 0C" : "CID Type 0";
  }
  if (font.kind == kFontTrueType)
    return "TrueType";
  if (cff)
    return "Type 1C";  // "(OT)" follows for an OpenType program
  return "Type 1";
}

bool Embedded(const TFont& font) {
  const TFontDescriptor* d = font.descriptor.get();
  return font.kind == kFontType3 ||
         (d != nullptr && (d->font_file[0] || d->font_file[1] || d->font_file[2]));
}

class FontFixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tsl::testing::TempDir();
    ASSERT_NO_FATAL_FAILURE(rendertest::RunFixtureScript("make-pdf-font-fixtures", {dir_->path()}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    BindRenderServices();
    ASSERT_NE(PDFInit(), 0);
  }
  void TearDown() override {
    Close();
    PDFTerminate();
  }

  // Opens a fixture and loads its first page; its font entries.
  const TFontList* Load(const std::string& name) {
    Close();
    const std::u16string path = win::Utf8ToUtf16(dir_->File(name));
    int pages = 0;
    unsigned err = 0;
    char msg[520] = {};
    float unused = -1;
    doc_ = PDFOpenDocument(path.c_str(), 0, 0, &pages, &err, msg, nullptr, 0, 0, &unused, &unused,
                           nullptr, 0);
    EXPECT_NE(doc_, nullptr) << msg;
    if (doc_ == nullptr)
      return nullptr;
    int load_err = 0;
    EXPECT_NE(PDFLoadPage(doc_, 1, &load_err, msg, 0, 0), 0) << name << ": " << msg;
    TPage* page = doc_->LoadedPage(1);
    if (page == nullptr || page->resources() == nullptr)
      return nullptr;
    return page->resources()->fonts();
  }
  void Close() {
    if (doc_ != nullptr) {
      int err = 0;
      char msg[520] = {};
      PDFUnloadPage(doc_, 1, &err, msg);
      PDFCloseDocument(doc_);
      doc_ = nullptr;
    }
  }

  static tsl::testing::TempDir* dir_;
  TPDFDoc* doc_ = nullptr;
};

tsl::testing::TempDir* FontFixtureTest::dir_ = nullptr;

TEST_F(FontFixtureTest, FontsAgreeWithPdffontsAndAreDrawable) {
  int compared = 0, standard = 0;
  for (const char* file : {"mutool.pdf", "gs.pdf", "pikepdf.pdf"}) {
    const std::map<int, PdfFontsRow> rows = PdfFonts(dir_->File(file));
    const TFontList* fonts = Load(file);
    ASSERT_NE(fonts, nullptr) << file;
    EXPECT_EQ(fonts->count(), rows.size()) << file;
    for (uint32_t i = 0; i < fonts->count(); ++i) {
      const SFontEntry* e = fonts->at(i);
      SCOPED_TRACE(std::string(file) + " " + e->name);
      auto row = rows.find(e->dict->number);
      ASSERT_NE(row, rows.end());
      const auto* font = static_cast<const TFont*>(e->font);
      if (font == nullptr) {
        // Only the Type 0 font whose descendant is no CIDFont.
        EXPECT_EQ(row->second.type, "unknown");
        continue;
      }
      ++compared;
      const std::string type = TypeOf(*font);
      EXPECT_EQ(row->second.type.substr(0, type.size()), type);
      EXPECT_EQ(row->second.emb, Embedded(*font) ? "yes" : "no");
      EXPECT_EQ(row->second.sub, font->has_info && !font->info.subset_tag.empty() ? "yes" : "no");
      EXPECT_EQ(row->second.uni, font->to_unicode_given ? "yes" : "no");
      if (font->kind == kFontType3)
        continue;
      // Every other font is drawn: a registered program, or an installed face.
      const bool registered = font->resource != nullptr && font->resource->handle != nullptr;
      EXPECT_TRUE(registered || font->mapped_font != nullptr);
      if (font->has_info && font->info.standard != nullptr) {
        ++standard;
        EXPECT_TRUE(registered);
        EXPECT_EQ(font->resource->standard, 1);
        // The LOGFONT selects the substitute face with the font's weight and slant.
        LOGFONTA lf;
        font->FillLogFont(-40, &lf);
        HDC dc = CreateCompatibleDC(nullptr);
        HFONT f = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(dc, f);
        char face[64] = {};
        GetTextFaceA(dc, sizeof(face), face);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        EXPECT_STREQ(face, font->info.standard->face_name);
        EXPECT_EQ(tm.tmWeight, font->info.standard->weight);
        EXPECT_EQ(tm.tmItalic != 0, font->info.standard->italic);
        SelectObject(dc, old);
        DeleteObject(f);
        DeleteDC(dc);
        // Widths are the substitute's AFM widths under the font's encoding.
        EXPECT_EQ(font->widths.first, 0);
        EXPECT_EQ(font->widths.widths.size(), 256u);
      }
    }
  }
  EXPECT_GE(compared, 25);
  EXPECT_EQ(standard, 16);  // the 14 standard fonts, Helvetica with ToUnicode, mutool's F4
}

TEST_F(FontFixtureTest, RegistrationReuseType3PagesAndType0Widths) {
  const TFontList* fonts = Load("mutool.pdf");
  ASSERT_NE(fonts, nullptr);
  const auto* type1 = static_cast<const TFont*>(fonts->Find("F1", 2)->font);
  const auto* truetype = static_cast<const TFont*>(fonts->Find("F3", 2)->font);
  ASSERT_NE(type1, nullptr);
  ASSERT_NE(truetype, nullptr);
  ASSERT_NE(type1->resource, nullptr);
  EXPECT_NE(type1->resource->handle, nullptr);
  EXPECT_NE(truetype->resource->handle, nullptr);
  EXPECT_TRUE(truetype->resource->glyphs.filled || truetype->resource->glyphs.Count() > 0);
  // The private font is selected by a face name of its own that ends in its full name.
  LOGFONTA lf;
  type1->FillLogFont(-40, &lf);
  const std::string own = type1->resource->face;
  EXPECT_EQ(lf.lfFaceName, own);
  EXPECT_EQ(own.substr(own.find('+') + 1), "F1+D050000L");
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT f = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(dc, f);
  char face[64] = {};
  GetTextFaceA(dc, sizeof(face), face);
  EXPECT_EQ(face, own);
  SelectObject(dc, old);
  DeleteObject(f);
  DeleteDC(dc);
  // The same fonts read again reuse their registrations.
  const size_t before = FontResourceCount();
  ASSERT_NE(Load("mutool.pdf"), nullptr);
  EXPECT_EQ(FontResourceCount(), before);

  // Type 3: a page per glyph procedure.
  fonts = Load("pikepdf.pdf");
  ASSERT_NE(fonts, nullptr);
  const auto* t3 = dynamic_cast<const TFont_Type3*>(fonts->Find("T3", 2)->font);
  ASSERT_NE(t3, nullptr);
  ASSERT_EQ(t3->char_procs.size(), 2u);
  for (const auto& p : t3->char_procs) {
    EXPECT_NE(p->page, nullptr) << p->name;
    // The matrix is applied although the dictionary gives it after CharProcs.
    EXPECT_EQ(p->text.rfind(
                  " q  0.00100000 0.00000000 0.00000000  0.001000 0.00000000 0.00000000 cm ", 0),
              0u)
        << p->text;
  }
  // Differences name code 0 in a Type 3 font: "sq" at 0 takes Widths[0].
  EXPECT_EQ(t3->FindCharProc("sq")->width, 900);
  EXPECT_EQ(t3->FindCharProc("tr")->width, 700);
  EXPECT_EQ(t3->FindCharProc("nothing"), nullptr);
  // gs writes its Type 3 font too.
  const TFontList* gs = Load("gs.pdf");
  ASSERT_NE(gs, nullptr);
  int type3 = 0;
  for (uint32_t i = 0; i < gs->count(); ++i) {
    if (const auto* f = dynamic_cast<const TFont_Type3*>(gs->at(i)->font)) {
      ++type3;
      EXPECT_EQ(f->char_procs.size(), 2u);  // sq, tr
    }
  }
  EXPECT_EQ(type3, 1);

  // Type 0: the drawing font with the descendant's widths by CID.
  fonts = Load("pikepdf.pdf");
  ASSERT_NE(fonts, nullptr);
  const auto* t0 = static_cast<const TFont*>(fonts->Find("T0", 2)->font);
  ASSERT_NE(t0, nullptr);
  ASSERT_NE(t0->composite, nullptr);
  EXPECT_EQ(t0->kind, kFontTrueType);
  EXPECT_EQ(t0->composite->dw, 800);
  EXPECT_EQ(t0->composite->ordering, "Identity");
  // W [1 [500 600] 10 12 700].
  const std::vector<int32_t> expected = {0, 500, 600, 0, 0, 0, 0, 0, 0, 0, 700, 700, 700};
  EXPECT_EQ(t0->cid_widths.widths, expected);
  // The CIDSet A0 00 01 marks CIDs 0, 2 and 23: its glyph list is the font's code list (the
  // builder gave each record the program's own width when it registered the font).
  const TCharInfoList* list = t0->GetToUnicodeList();
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->GetItemOrNull(0), nullptr);
  EXPECT_EQ(list->GetItemOrNull(1), nullptr);
  EXPECT_NE(list->GetItemOrNull(2), nullptr);
  EXPECT_NE(list->GetItemOrNull(23), nullptr);
  EXPECT_TRUE(t0->to_unicode_given);
  EXPECT_EQ(t0->FullName(), "T0+ABCDEF+DejaVuSans");
  EXPECT_NE(t0->resource, nullptr);
}

}  // namespace
}  // namespace pdf
