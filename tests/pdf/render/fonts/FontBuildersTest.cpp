// The font list's builders over dictionaries made in memory: which Subtypes give a font
// object, standard fonts with and without their substitute files, AFM widths, Type 3 errors
// and the recursion guard of glyph procedures, and many threads mapping and registering.
#include "pdf/render/fonts/FontListBuilders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fonts/BuiltFontCache.h"
#include "pdf/render/fonts/EncodingTables.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontMapper.h"
#include "pdf/render/fonts/FontResources.h"
#include "pdf/render/fonts/StandardFonts.h"
#include "pdf/render/fonts/Type3Font.h"
#include "platform/gdi/Gdi.h"
#include "tests/platform/gdi/GdiTestUtil.h"

namespace pdf {
namespace {

void Add(SDictObj* dict, const char* key, SPDFObject* value) {
  dict->AddEntry(key, std::strlen(key), LookupKeyword(key, 0), value);
}
SPDFObject* Name(const char* text) {
  return new SStringObj(kObjName, text, std::strlen(text), -1, -1, nullptr);
}
SPDFObject* Int(int32_t v) {
  return new SIntObj(v, -1, -1, nullptr);
}
SStreamObj* Stream(const std::string& data) {
  return new SStreamObj(reinterpret_cast<const uint8_t*>(data.data()), data.size(), -1, -1, nullptr,
                        true, true);
}
SDictObj* FontDict(const char* subtype, const char* base_font) {
  auto* dict = new SDictObj(-1, -1, nullptr);
  Add(dict, "Subtype", Name(subtype));
  if (base_font != nullptr)
    Add(dict, "BaseFont", Name(base_font));
  return dict;
}

// The font object a dictionary gives (null: none); the dictionary is released.
std::unique_ptr<TPDFBase> Build(SDictObj* dict, const char* name = "F1") {
  std::unique_ptr<TPDFBase> font;
  try {
    font.reset(FTreatFontDict(nullptr, name, std::strlen(name), dict));
  } catch (...) {
    ReleaseObject(dict);
    throw;
  }
  ReleaseObject(dict);
  return font;
}

int ErrorOf(SDictObj* dict) {
  try {
    Build(dict);
  } catch (const TException& e) {
    return e.code();
  }
  return 0;
}

class FontBuildersTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override {
    GeneralTerminate();
    SetStandardFontFoldersForTesting("", "");
  }
};

TEST_F(FontBuildersTest, SubtypesThatGiveNoFontOrRaise) {
  EXPECT_EQ(Build(FontDict("CIDFontType2", "Foo")), nullptr);
  EXPECT_EQ(Build(FontDict("CIDFontType0", "Foo")), nullptr);
  EXPECT_EQ(ErrorOf(FontDict("CIDFont", "Foo")), 35);
  EXPECT_EQ(ErrorOf(FontDict("Type42", "Foo")), 35);
  // A Type 0 font whose descendant is no CIDFont, or that has none.
  SDictObj* t0 = FontDict("Type0", "Foo");
  auto* kids = new SArrayObj(-1, -1, nullptr);
  kids->Append(FontDict("Type1", "Helvetica"));
  Add(t0, "DescendantFonts", kids);
  EXPECT_EQ(Build(t0), nullptr);
  EXPECT_EQ(Build(FontDict("Type0", "Foo")), nullptr);
}

TEST_F(FontBuildersTest, StandardFontsRegisterTheirSubstituteOrAreMapped) {
  std::unique_ptr<TPDFBase> base = Build(FontDict("Type1", "Helvetica-Bold"));
  auto* font = static_cast<TFont*>(base.get());
  ASSERT_NE(font, nullptr);
  ASSERT_NE(font->resource, nullptr);
  EXPECT_NE(font->resource->handle, nullptr);
  EXPECT_EQ(font->mapped_font, nullptr);
  // AFM widths under StandardEncoding: A 722 in the bold face, code 0 none.
  EXPECT_EQ(font->widths.Get('A'), 722);
  EXPECT_EQ(font->widths.Get(0), 0);
  {
    // Widths the file gives are the ones the glyphs advance by (metrics of another face).
    SDictObj* dict = FontDict("Type1", "Helvetica-Bold");
    Add(dict, "FirstChar", Int(65));
    Add(dict, "LastChar", Int(66));
    auto* widths = new SArrayObj(-1, -1, nullptr);
    widths->Append(Int(600));
    widths->Append(Int(0));
    Add(dict, "Widths", widths);
    std::unique_ptr<TPDFBase> given = Build(dict, "F3");
    auto* own = static_cast<TFont*>(given.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->widths.Get('A'), 600);
    EXPECT_EQ(own->widths.Get('B'), 0);
  }
  LOGFONTA lf;
  font->FillLogFont(-100, &lf);
  EXPECT_STREQ(lf.lfFaceName, "Nimbus Sans");
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfPitchAndFamily, 0x22);
  EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);

  // Without the substitute's files the font is mapped to an installed face instead.
  SetStandardFontFoldersForTesting("/nonexistent", "/nonexistent");
  base = Build(FontDict("Type1", "Times-Italic"), "F2");
  font = static_cast<TFont*>(base.get());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->resource, nullptr);
  ASSERT_NE(font->mapped_font, nullptr);
  EXPECT_EQ(font->GetFlags() & kMapMapped, kMapMapped);
}

TEST_F(FontBuildersTest, UnusableProgramsAreMappedAndFailuresRemembered) {
  // A FontFile2 the builder refuses: the resource stays listed without a handle, the font
  // is mapped, and a later font of the same full name is mapped without building again.
  // A directory with one table that fits its data, but no glyph tables: the builder is made
  // and then refuses to build.
  const std::string sfnt = std::string("\x00\x01\x00\x00\x00\x01\x00\x10\x00\x00\x00\x00", 12) +
                           std::string("name\x00\x00\x00\x00\x00\x00\x00\x1c\x00\x00\x00\x04", 16) +
                           std::string(4, '\0');
  auto make = [&sfnt] {
    auto* descriptor = new SDictObj(-1, -1, nullptr);
    Add(descriptor, "FontFile2", Stream(sfnt));
    SDictObj* dict = FontDict("TrueType", "ABCDEF+Broken");
    Add(dict, "FontDescriptor", descriptor);
    return dict;
  };
  std::unique_ptr<TPDFBase> first = Build(make());
  auto* font = static_cast<TFont*>(first.get());
  ASSERT_NE(font, nullptr);
  ASSERT_NE(font->resource, nullptr);
  EXPECT_EQ(font->resource->handle, nullptr);
  EXPECT_NE(font->mapped_font, nullptr);
  const size_t count = FontResourceCount();
  std::unique_ptr<TPDFBase> second = Build(make());
  EXPECT_EQ(FontResourceCount(), count);
  EXPECT_EQ(static_cast<TFont*>(second.get())->resource, font->resource);
  EXPECT_NE(static_cast<TFont*>(second.get())->mapped_font, nullptr);

  // An empty FontFile3 and a FontFile3 holding an OpenType font are not read.
  for (const char* subtype : {"Type1C", "OpenType"}) {
    auto* descriptor = new SDictObj(-1, -1, nullptr);
    SStreamObj* program = Stream(std::string(subtype) == "Type1C" ? "" : "OTTO....");
    Add(program, "Subtype", Name(subtype));
    Add(descriptor, "FontFile3", program);
    SDictObj* dict = FontDict("Type1", "QWERTY+Cff");
    Add(dict, "FontDescriptor", descriptor);
    std::unique_ptr<TPDFBase> cff = Build(dict, subtype);
    EXPECT_EQ(static_cast<TFont*>(cff.get())->resource, nullptr) << subtype;
    EXPECT_NE(static_cast<TFont*>(cff.get())->mapped_font, nullptr) << subtype;
  }
}

TEST(StandardFonts, AfmWidthsUnderAnEncoding) {
  const std::map<std::string, int> widths = ParseAfmWidths(
      "StartCharMetrics 3\nC 65 ; WX 667 ; N A ; B 0 0 1 1 ;\r\nC -1 ; WX 556 ; N Euro ; B 0 0 "
      "1 1 ;\nC 66 ; N B ;\nComment C 67 ; WX 1 ; N C ;\n");
  EXPECT_EQ(widths.size(), 2u);  // a line without WX and a comment give nothing
  EXPECT_EQ(widths.at("Euro"), 556);
  SStdFontData data;
  data.widths = widths;
  const SPdfWidths w = StandardFontWidths(data, TFontEncoding::Builtin(kWinAnsiEncoding, "test"));
  EXPECT_EQ(w.first, 0);
  EXPECT_EQ(w.last, 255);
  EXPECT_EQ(w.Get('A'), 667);
  EXPECT_EQ(w.Get(128), 556);  // WinAnsi has Euro at 128
  EXPECT_EQ(w.Get('B'), 0);
}

TEST_F(FontBuildersTest, Type3ErrorsAndTheDrawingGuard) {
  SDictObj* bad = FontDict("Type3", nullptr);
  Add(bad, "CharProcs", Int(1));
  EXPECT_EQ(ErrorOf(bad), 25);
  bad = FontDict("Type3", nullptr);
  Add(bad, "FontMatrix", Int(1));
  EXPECT_EQ(ErrorOf(bad), 25);

  SDictObj* dict = FontDict("Type3", nullptr);
  auto* procs = new SDictObj(-1, -1, nullptr);
  procs->AddEntry("a", 1, -1, Stream("0 0 m 1 1 l S"));
  procs->AddEntry("b", 1, -1, Int(3));  // no stream: a record without a page
  Add(dict, "CharProcs", procs);
  std::unique_ptr<TPDFBase> base = Build(dict);
  auto* t3 = dynamic_cast<TFont_Type3*>(base.get());
  ASSERT_NE(t3, nullptr);
  ASSERT_EQ(t3->char_procs.size(), 2u);
  // Without FontMatrix the identity wraps the procedure.
  EXPECT_EQ(t3->FindCharProc("a")->text,
            " q  1.00000000 0.00000000 0.00000000  1.000000 0.00000000 0.00000000 cm 0 0 m 1 1 "
            "l S Q ");
  EXPECT_EQ(t3->FindCharProc("b")->page, nullptr);
  // A procedure that draws while it is drawing (text in its own font) draws nothing: the
  // nested call returns before it would run the page with no interpreter at all.
  SCharProc* a = t3->FindCharProc("a");
  a->drawing = true;
  a->Draw(nullptr);
  EXPECT_TRUE(a->drawing);
  t3->FindCharProc("b")->Draw(nullptr);  // no page: nothing
}

// The family GDI selects for a face name.
std::string FaceOf(const char* name) {
  LOGFONTA lf{};
  lf.lfHeight = -20;
  std::strncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT f = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(dc, f);
  char face[64] = {};
  GetTextFaceA(dc, sizeof(face), face);
  SelectObject(dc, old);
  DeleteObject(f);
  DeleteDC(dc);
  return face;
}

// The pixels `text` draws in a registered embedded font.
std::vector<uint32_t> TextPixels(const TFont& font, const char* text) {
  Canvas canvas(120, 120);
  LOGFONTA lf;
  font.FillLogFont(-80, &lf);
  HFONT f = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(canvas.dc, f);
  TextOutA(canvas.dc, 10, 10, text, static_cast<int>(std::strlen(text)));
  SelectObject(canvas.dc, old);
  DeleteObject(f);
  return canvas.Pixels();
}

// A symbolic Type 1 program whose own encoding is all .notdef, under an Encoding with
// Differences and no BaseEncoding: the Differences names reach the program's glyphs by name,
// also where a name is StandardEncoding's; the other codes keep the program's .notdef, also
// where the array is only filled by a loop (no `dup` line).
TEST_F(FontBuildersTest, DifferencesNameGlyphsOfAProgramWithoutAnEncoding) {
  std::ifstream in("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", std::ios::binary);
  const std::string standard((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const std::string own = "/Encoding StandardEncoding def";
  const size_t at = standard.find(own);
  ASSERT_NE(at, std::string::npos);
  const std::string loop = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
  std::string notdef = standard, loop_only = standard;
  notdef.replace(at, own.size(), loop + "dup 0 /.notdef put\nreadonly def");
  loop_only.replace(at, own.size(), loop + "readonly def");
  auto load = [](const std::string& program, int flags, const char* base, SDictObj* encoding) {
    auto* descriptor = new SDictObj(-1, -1, nullptr);
    Add(descriptor, "FontFile", Stream(program));
    Add(descriptor, "Flags", Int(flags));
    SDictObj* dict = FontDict("Type1", base);
    Add(dict, "FontDescriptor", descriptor);
    if (encoding != nullptr)
      Add(dict, "Encoding", encoding);
    return Build(dict, base);
  };
  // The program with StandardEncoding, non-symbolic and without an Encoding: what a and b
  // look like.
  std::unique_ptr<TPDFBase> plain = load(standard, 32, "ZZPLAN+Plain", nullptr);
  ASSERT_NE(plain, nullptr);
  const auto& reference = *static_cast<const TFont*>(plain.get());
  ASSERT_NE(reference.resource, nullptr);
  ASSERT_NE(reference.resource->handle, nullptr);
  const std::vector<uint32_t> blank = TextPixels(reference, "");
  const std::vector<uint32_t> a = TextPixels(reference, "a");
  const std::vector<uint32_t> b = TextPixels(reference, "b");
  ASSERT_NE(a, blank);
  ASSERT_NE(a, b);
  struct Case {
    const char* name;
    const std::string& program;
  } cases[] = {{"ZZSYMB+Symbolic", notdef}, {"ZZLOOP+LoopOnly", loop_only}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* differences = new SArrayObj(-1, -1, nullptr);
    for (SPDFObject* item : {Int(97), Name("a"), Int(120), Name("b")})
      differences->Append(item);
    auto* encoding = new SDictObj(-1, -1, nullptr);
    Add(encoding, "Differences", differences);
    std::unique_ptr<TPDFBase> symbolic = load(c.program, 4, c.name, encoding);
    ASSERT_NE(symbolic, nullptr);
    const auto& ours = *static_cast<const TFont*>(symbolic.get());
    ASSERT_NE(ours.resource, nullptr);
    ASSERT_NE(ours.resource->handle, nullptr);
    EXPECT_EQ(TextPixels(ours, "a"), a);  // a name StandardEncoding also gives code 97
    EXPECT_EQ(TextPixels(ours, "x"), b);  // a name StandardEncoding gives another code
    EXPECT_NE(TextPixels(ours, "b"), b);  // no Differences name: the program's .notdef
  }
}

// A Type 1 program rebuilt in one library session is registered again as it stands in the
// next (the same face name, nothing built anew), and is private to the session that
// registered it; the same program under another encoding is built anew and draws that
// encoding's glyphs.
TEST_F(FontBuildersTest, RebuiltType1IsReusedAcrossSessionsForTheSameInputsOnly) {
  std::ifstream in("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(program.empty());
  ClearBuiltFonts();
  // Code 97 draws /b under the Differences, /a without.
  auto load = [&](bool differences) {
    auto* descriptor = new SDictObj(-1, -1, nullptr);
    Add(descriptor, "FontFile", Stream(program));
    Add(descriptor, "Flags", Int(32));
    SDictObj* dict = FontDict("Type1", "ZZCACH+Sans");
    Add(dict, "FontDescriptor", descriptor);
    if (differences) {
      auto* array = new SArrayObj(-1, -1, nullptr);
      for (SPDFObject* item : {Int(97), Name("b")})
        array->Append(item);
      auto* encoding = new SDictObj(-1, -1, nullptr);
      Add(encoding, "Differences", array);
      Add(dict, "Encoding", encoding);
    }
    return Build(dict);
  };
  struct Drawn {
    std::string face;
    std::vector<uint32_t> a, b;
  };
  auto session = [&](bool differences) {
    GeneralTerminate();
    GeneralInit();
    Drawn d;
    std::unique_ptr<TPDFBase> base = load(differences);
    const auto* font = static_cast<const TFont*>(base.get());
    if (font == nullptr || font->resource == nullptr || font->resource->handle == nullptr)
      return d;
    d.face = font->resource->face;
    d.a = TextPixels(*font, "a");
    d.b = TextPixels(*font, "b");
    return d;
  };
  const Drawn first = session(false);
  ASSERT_FALSE(first.face.empty());
  ASSERT_NE(first.a, first.b);
  const Drawn again = session(false);
  EXPECT_EQ(again.face, first.face);
  EXPECT_EQ(again.a, first.a);
  EXPECT_EQ(again.b, first.b);
  EXPECT_EQ(BuiltFontCount(), 1u);
  const Drawn other = session(true);
  EXPECT_NE(other.face, first.face);
  EXPECT_EQ(other.a, first.b);
  EXPECT_EQ(BuiltFontCount(), 2u);
  // The session that registered the face has ended: the name no longer selects it.
  GeneralTerminate();
  GeneralInit();
  EXPECT_NE(FaceOf(first.face.c_str()), first.face);
  ClearBuiltFonts();
  EXPECT_EQ(BuiltFontCount(), 0u);
}

// Eight threads each set up the library's context, map and register fonts and tear the
// context down again, many times; every private font they registered is removed.
TEST(FontThreads, MapRegisterAndReleaseOnEightThreads) {
  std::ifstream in("/usr/share/fonts/type1/urw-base35/D050000L.t1", std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(program.empty());
  std::atomic<int> failures{0};
  std::string while_registered, own_face;
  auto run = [&](int id) {
    for (int round = 0; round < 2; ++round) {
      GeneralInit();
      try {
        auto* descriptor = new SDictObj(-1, -1, nullptr);
        Add(descriptor, "FontFile", Stream(program));
        Add(descriptor, "Flags", Int(4));
        SDictObj* dict = FontDict("Type1", "ZZTEST+Dingbats");
        Add(dict, "FontDescriptor", descriptor);
        const std::string name = "T" + std::to_string(id);
        std::unique_ptr<TPDFBase> base = Build(dict, name.c_str());
        auto* font = static_cast<TFont*>(base.get());
        if (font == nullptr || font->resource == nullptr || font->resource->handle == nullptr)
          ++failures;
        std::unique_ptr<TPDFBase> mapped = Build(FontDict("TrueType", "Arial,Bold"), "M1");
        if (mapped == nullptr || static_cast<TFont*>(mapped.get())->mapped_font == nullptr)
          ++failures;
        if (id == 0 && round == 0 && font != nullptr && font->resource != nullptr) {
          own_face = font->resource->face;
          while_registered = FaceOf(own_face.c_str());
        }
      } catch (...) {
        ++failures;
      }
      GeneralTerminate();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(run, i);
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  // No thread's private font is left: its own face name selected it while it was
  // registered, and selects another face now.
  ASSERT_FALSE(own_face.empty());
  EXPECT_EQ(while_registered, own_face);
  EXPECT_NE(FaceOf(own_face.c_str()), own_face);
}

}  // namespace
}  // namespace pdf
