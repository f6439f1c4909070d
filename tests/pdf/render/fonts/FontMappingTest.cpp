// System font mapping over the machine's installed faces: the three stages, alias groups,
// the symbol charset, the weighted average width and the mapped face's LOGFONT.
#include "pdf/render/fonts/FontMapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/CollectionFonts.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "tests/pdf/render/FixtureScript.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

class FontMappingTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override { GeneralTerminate(); }

  struct Result {
    std::string face;
    int32_t charset = -1;
    int32_t found = 0;
    int32_t stage = 0;
    LONG weight = 0;
    BYTE italic = 0;
  };
  static Result Map(const char* name,
                    int32_t flags,
                    int32_t ascent,
                    int32_t descent,
                    int32_t width,
                    int32_t charset) {
    TFontMapper* mapper = ThreadFontMapper();
    Result r;
    std::unique_ptr<TMappedFont> f =
        mapper->Map(name, flags, ascent, descent, width, charset, &r.found);
    r.stage = mapper->last_stage();
    if (f != nullptr) {
      LOGFONTA lf;
      f->FillLogFont(-200, 0, &lf, flags);
      r.face = lf.lfFaceName;
      r.charset = lf.lfCharSet;
      r.weight = lf.lfWeight;
      r.italic = lf.lfItalic;
    }
    return r;
  }
};

TEST(FontMapping, WeightedAverageWidth) {
  const std::vector<int32_t> all500(95, 500);
  EXPECT_EQ(WeightedAverageWidth(0, nullptr, 321), 321);  // no widths: no division by zero
  EXPECT_EQ(WeightedAverageWidth(95, all500.data(), 0), 500);
  std::vector<int32_t> zeros(95, 0);
  EXPECT_EQ(WeightedAverageWidth(95, zeros.data(), 600), 600);  // zero entries take the default
  // Only the space (weight 23) and "!" (0.01): (23 * 250 + 0.01 * 1000) / 23.01 = 250.3.
  const int32_t two[] = {250, 1000};
  EXPECT_EQ(WeightedAverageWidth(2, two, 0), 250);
  // 256 widths read only the first 95.
  std::vector<int32_t> many(256, 500);
  many[200] = 9999;
  EXPECT_EQ(WeightedAverageWidth(256, many.data(), 0), 500);
}

TEST(FontMapping, AliasGroups) {
  const SAliasGroup* arial = FindAliasGroup("Arial");
  ASSERT_NE(arial, nullptr);
  EXPECT_EQ(arial->flags, 2);
  EXPECT_EQ(arial->count, 3);
  EXPECT_STREQ(arial->names[0], "Helvetica");
  const SAliasGroup* symbol = FindAliasGroup("ZapfDingbats");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(symbol->flags, 1);
  const SAliasGroup* plymouth = FindAliasGroup("Plymouth");
  ASSERT_NE(plymouth, nullptr);
  EXPECT_EQ(plymouth->count, 3);
  EXPECT_STREQ(plymouth->names[0], "Abbey-Medium");
  const SAliasGroup* single = FindAliasGroup("Aardvark");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->count, 1);
  EXPECT_EQ(FindAliasGroup("arial"), nullptr);  // names compare byte by byte
  EXPECT_EQ(FindAliasGroup("Nimbus Sans"), nullptr);
}

TEST_F(FontMappingTest, StagesOverInstalledFaces) {
  // By name through the alias group (charset 238) and CreateFont's stand-in for "Arial".
  Result r = Map("Arial", 0x20 | 0x80, 718, -207, 0, 238);
  EXPECT_EQ(r.face, "Nimbus Sans");
  EXPECT_EQ(r.stage, 1);
  EXPECT_EQ(r.found, 1);  // no average width
  EXPECT_EQ(r.charset, 238);
  EXPECT_EQ(r.weight, FW_NORMAL);
  r = Map("Arial", 0x20 | 0x80 | 1, 718, -207, 500, 0);
  EXPECT_EQ(r.found, 2);
  EXPECT_EQ(r.charset, 238);  // the group's charset wins
  // TimesNewRomanPS is no face: its group reaches "Times New Roman", whose stand-in is
  // Nimbus Roman; bold is asked of Windows since the regular face is not bold.
  r = Map("TimesNewRomanPS", 0x10 | 0x80 | 1, 683, -217, 0, 238);
  EXPECT_EQ(r.face, "Nimbus Roman");
  EXPECT_EQ(r.weight, FW_BOLD);
  // A symbolic font: the group of "ZapfDingbats" searches with the symbol charset.
  r = Map("ZapfDingbats", 0x400, 0, 0, 0, 2);
  EXPECT_EQ(r.face, "Standard Symbols PS");
  EXPECT_EQ(r.charset, SYMBOL_CHARSET);
  // No name, no metrics: the fallback list's first face for the charset.
  r = Map("NoSuchFamily", 0x30, 0, 0, 0, 0);
  EXPECT_EQ(r.stage, 3);
  EXPECT_EQ(r.face, "Nimbus Mono PS");
  // Metrics select among faces of the font's class.
  r = Map("NoSuchFamily", 0x10 | 0x80, 700, -200, 500, 0);
  EXPECT_EQ(r.stage, 2);
  EXPECT_FALSE(r.face.empty());
  // Thai is a charset no face may be mapped for: nothing at all.
  r = Map("NoSuchFamily", 0x30, 0, 0, 0, 222);
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.stage, 0);
}

TEST_F(FontMappingTest, TableLeavesOutVerticalAndFarEastFaces) {
  for (const auto& f : ThreadFontMapper()->faces()) {
    EXPECT_NE(f->face_name.substr(0, 1), "@");
    for (int32_t set : f->charsets)
      EXPECT_TRUE(set != 222 && set != 128 && set != 134) << f->face_name;
  }
  EXPECT_GT(ThreadFontMapper()->faces().size(), 10u);
}

// CID fonts without programs take a face of their collection's character set (the CJK faces
// of scripts/packages.txt), of the class their name asks for; a set no face has gives none.
TEST_F(FontMappingTest, CollectionFacesByCharsetAndClass) {
  struct Case {
    int32_t charset;
    bool sans;
    const char* face;
  };
  for (const Case& c :
       {Case{128, false, "IPAPMincho"}, Case{128, true, "IPAPGothic"},
        Case{134, false, "AR PL SungtiL GB"}, Case{136, true, "AR PL Mingti2L Big5"}}) {
    std::unique_ptr<TMappedFont> f = ThreadFontMapper()->MapCollection(c.charset, c.sans, 0);
    ASSERT_NE(f, nullptr) << c.face;
    EXPECT_EQ(f->family_name, c.face);
    EXPECT_EQ(f->charset, c.charset);
  }
  EXPECT_EQ(ThreadFontMapper()->MapCollection(222, false, 0), nullptr);
  EXPECT_EQ(CollectionCharset("Adobe", "Japan1"), 128);
  EXPECT_EQ(CollectionCharset("Adobe", "Identity"), 0);
  EXPECT_EQ(CollectionCharset("Other", "GB1"), 0);
  struct Named {
    const char* name;
    bool sans_flag, sans;
  };
  for (const Named& n : {Named{"Ryumin-Light", true, false}, Named{"GothicBBB-Medium", false, true},
                         Named{"HeiseiMin-W3", true, false}, Named{"HeiseiKakuGo-W5", false, true},
                         Named{"SimHei", false, true}, Named{"STSong-Light", true, false},
                         Named{"MSung-Light", true, false}, Named{"HYGoThic-Medium", false, true},
                         Named{"Unknown-CJK", true, true}, Named{"Unknown-CJK", false, false}})
    EXPECT_EQ(CollectionFontIsSans(n.name, n.sans_flag), n.sans) << n.name;
  // The collections' Unicode tables (poppler-data): CID 2 is "!" in each.
  for (const char* ordering : {"Japan1", "GB1", "CNS1", "Korea1"}) {
    std::shared_ptr<const std::vector<uint16_t>> table = CollectionUnicode(ordering);
    ASSERT_NE(table, nullptr) << ordering;
    ASSERT_GT(table->size(), 10000u) << ordering;
    EXPECT_EQ((*table)[2], 0x21) << ordering;
  }
}

// Renamed copies of DejaVu Sans that fontTools makes (scripts/make-font-map-faces): a
// Thai-only face, a vertical "@" face, a symbol face and a script face.
class FixtureFacesTest : public FontMappingTest {
 protected:
  static void SetUpTestSuite() {
    faces_ = new tsl::testing::TempDir();
    ASSERT_NO_FATAL_FAILURE(rendertest::RunFixtureScript("make-font-map-faces", {faces_->path()}));
    gdi::AddFontFolderForTesting(faces_->path());
  }
  static void TearDownTestSuite() {
    delete faces_;
    faces_ = nullptr;
  }
  static tsl::testing::TempDir* faces_;
};

tsl::testing::TempDir* FixtureFacesTest::faces_ = nullptr;

TEST_F(FixtureFacesTest, NamesClassesAndExcludedFaces) {
  // The fixture faces are seen: a symbol face by name with the symbol charset, a script face.
  Result r = Map("Symbolish", 0x400, 0, 0, 0, 2);
  EXPECT_EQ(r.face, "Symbolish");
  EXPECT_EQ(r.charset, SYMBOL_CHARSET);
  r = Map("Scripty", 0x100, 0, 0, 0, 238);
  EXPECT_EQ(r.face, "Scripty");
  EXPECT_EQ(Map("Symbolish", 0x20, 0, 0, 0, 238).stage, 3);  // no symbol face for Latin text
  // A symbolic font without a name of its own: only faces with the symbol character set.
  r = Map("Wingdings", 0x404, 900, -200, 1000, 2);
  EXPECT_EQ(r.charset, SYMBOL_CHARSET);
  EXPECT_TRUE(r.face == "Standard Symbols PS" || r.face == "D050000L" || r.face == "Symbolish")
      << r.face;
  // Thai-only and "@" faces: not by name, not by metrics (their metrics are DejaVu Sans's).
  for (const char* name : {"Thaionly Sans", "@Vertical Sans"}) {
    for (int32_t charset : {0, 238, 222}) {
      r = Map(name, 0x20 | 0x80, 760, -240, 520, charset);
      EXPECT_NE(r.face, name) << charset;
      EXPECT_NE(r.stage, 1) << name << " " << charset;
    }
  }
  for (const auto& f : ThreadFontMapper()->faces()) {
    EXPECT_NE(f->face_name, "Thaionly Sans");
    EXPECT_NE(f->face_name, "@Vertical Sans");
  }
}

}  // namespace
}  // namespace pdf
