// Simple font objects read from font dictionaries: entries, descriptor, ToUnicode with
// widths, BaseFont analysis, encoding and widths.
#include "pdf/render/fonts/Font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fonts/EncodingTables.h"

namespace pdf {
namespace {

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override { GeneralTerminate(); }

  static void Add(SDictObj* dict, const char* key, SPDFObject* value) {
    dict->AddEntry(key, std::strlen(key), LookupKeyword(key, 0), value);
  }
  static SPDFObject* Name(const char* text) {
    return new SStringObj(kObjName, text, std::strlen(text), -1, -1, nullptr);
  }
  static SPDFObject* Int(int32_t v) { return new SIntObj(v, -1, -1, nullptr); }
  static SStreamObj* Stream(const std::string& data) {
    return new SStreamObj(reinterpret_cast<const uint8_t*>(data.data()), data.size(), -1, -1,
                          nullptr, true, true);
  }
  static int ErrorOf(SDictObj* dict) {
    try {
      FLookForSubType(dict);
    } catch (const TException& e) {
      return e.code();
    }
    return 0;
  }
};

TEST_F(FontTest, SubtypeKinds) {
  auto* dict = new SDictObj(-1, -1, nullptr);
  EXPECT_EQ(ErrorOf(dict), 34);
  Add(dict, "Subtype", Name("CIDFont"));
  EXPECT_EQ(FLookForSubType(dict), kFontCIDFont);
  ReleaseObject(dict);
  dict = new SDictObj(-1, -1, nullptr);
  Add(dict, "Subtype", Name("Type42"));
  EXPECT_EQ(ErrorOf(dict), 35);
  ReleaseObject(dict);
  dict = new SDictObj(-1, -1, nullptr);
  Add(dict, "Subtype", Int(1));
  EXPECT_EQ(ErrorOf(dict), 25);
  ReleaseObject(dict);
}

TEST_F(FontTest, SimpleFontFromItsDictionary) {
  auto* descriptor = new SDictObj(7, 0, nullptr);
  Add(descriptor, "Flags", Int((1 << 18) | 4));
  Add(descriptor, "Ascent", Int(718));
  Add(descriptor, "CharSet", new SStringObj(kObjString, "/a/b /c", 7, -1, -1, nullptr));
  Add(descriptor, "FontFile2", Stream("program"));
  auto* widths = new SArrayObj(-1, -1, nullptr);
  for (int w : {250, 333, 408})
    widths->Append(Int(w));
  auto* dict = new SDictObj(-1, -1, nullptr);
  Add(dict, "Subtype", Name("TrueType"));
  Add(dict, "BaseFont", Name("ABCDEF+Arial-BoldItalic"));
  Add(dict, "FirstChar", Int(32));
  Add(dict, "LastChar", Int(34));
  Add(dict, "Widths", widths);
  Add(dict, "Encoding", new SKeyWordObj(kKwWinAnsiEncoding));
  Add(dict, "FontDescriptor", descriptor);
  Add(dict, "ToUnicode", Stream("2 beginbfchar <20> <0041> <21> <0042> endbfchar"));

  const TFontEncoding standard = TFontEncoding::Builtin(kStandardEncoding, "test");
  auto* font = new TFont(FLookForSubType(dict), "F1", 2);
  font->ReadSimple(dict, standard);
  EXPECT_EQ(font->kind, kFontTrueType);
  EXPECT_EQ(font->info.subset_tag, "ABCDEF");
  EXPECT_EQ(font->info.full_name, "F1+ABCDEF+Arial-BoldItalic");
  EXPECT_EQ(font->style_flags, 3);
  EXPECT_EQ(font->encoding.id, kWinAnsiEncoding);
  EXPECT_EQ(font->widths.first, 32);
  EXPECT_EQ(font->widths.Get(34), 408);
  ASSERT_NE(font->descriptor, nullptr);
  EXPECT_EQ(font->descriptor->flags, 0x404);
  EXPECT_EQ(font->descriptor->ascent, 718);
  EXPECT_EQ(font->descriptor->number, 7);
  EXPECT_EQ(font->descriptor->char_set, (std::vector<std::string>{".notdef", "a", "b", "c"}));
  ASSERT_NE(font->descriptor->font_file[1], nullptr);
  EXPECT_EQ(font->descriptor->font_file[1]->data_length, 7u);
  // TrueType: the codes with widths map to themselves beside the ToUnicode entry.
  const TCharInfoList* list = font->GetToUnicodeList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetItemOrNull(32)->Unicode, 0x41);
  EXPECT_TRUE(list->HasUnicode(32, 32));
  EXPECT_EQ(list->GetItemOrNull(33)->Unicode, 0x42);
  EXPECT_EQ(list->GetItemOrNull(34)->Unicode, 34);
  EXPECT_EQ(list->GetItemOrNull(34)->W, 408);
  EXPECT_EQ(font->ComputeFlags(), 0x423);
  EXPECT_EQ(font->charset, 2);
  // The font keeps the program stream after the dictionary is gone.
  ReleaseObject(dict);
  EXPECT_EQ(font->descriptor->font_file[1]->data_length, 7u);
  delete font;
}

TEST_F(FontTest, BadEntriesRaise) {
  const TFontEncoding standard = TFontEncoding::Builtin(kStandardEncoding, "test");
  const struct {
    const char* key;
    int code;
  } cases[] = {{"Widths", 25}, {"FontDescriptor", 25}};
  for (const auto& c : cases) {
    auto* dict = new SDictObj(-1, -1, nullptr);
    Add(dict, c.key, Int(3));
    TFont font(kFontType1, "F1", 2);
    try {
      font.ReadSimple(dict, standard);
      ADD_FAILURE() << c.key;
    } catch (const TException& e) {
      EXPECT_EQ(e.code(), c.code) << c.key;
    }
    ReleaseObject(dict);
  }
  auto* descriptor = new SDictObj(-1, -1, nullptr);
  Add(descriptor, "FontFile", Int(1));
  TFontDescriptor d;
  EXPECT_THROW(ReadFontDescriptor(descriptor, &d), TException);
  ReleaseObject(descriptor);
  // Symbol fonts start from the Symbol encoding; a font without ToUnicode has no list.
  auto* symbol = new SDictObj(-1, -1, nullptr);
  Add(symbol, "BaseFont", Name("Symbol"));
  TFont font(kFontType1, "F2", 2);
  font.ReadSimple(symbol, standard);
  EXPECT_EQ(font.encoding.id, kSymbolEncoding);
  EXPECT_NE(font.info.standard, nullptr);
  EXPECT_EQ(font.GetToUnicodeList(), nullptr);
  EXPECT_EQ(font.ComputeFlags(), 0x30);
  ReleaseObject(symbol);
}

}  // namespace
}  // namespace pdf
