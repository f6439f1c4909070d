// BaseFont analysis, standard-font recognition, descriptor flags and widths tables.
#include "pdf/render/fonts/FontInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/FontMetrics.h"
#include "tests/pdf/render/fonts/HeldArraysTest.h"

namespace pdf {
namespace {

TEST(FontInfo, BaseFontAnalysis) {
  const struct {
    const char* base_font;
    const char* tag;
    const char* family;
    const char* name;
    int32_t weight, width_class, angle;
    bool bold, italic;
  } cases[] = {
      {"ABCDEF+Arial-BoldItalic", "ABCDEF", "Arial", "ABCDEF+Arial", 700, 0, -12, true, true},
      {"Times,SemiBold", "", "Times", "Times", 600, 0, 0, true, false},
      {"Times,ExtraLight", "", "Times", "Times", 400, 0, 0, false, false},
      {"Arial,Narrow", "", "Arial", "Arial", 400, -1, 0, false, false},
      {"Arial-Black", "", "Arial", "Arial", 900, 0, 0, true, false},
      {"Arial-Oblique", "", "Arial", "Arial", 400, 0, -12, false, true},
      {"Futura-CursiveBd", "", "Futura", "Futura", 700, 0, -8, true, true},
      {"Arial-BoldItalicMT", "", "Arial", "Arial", 700, 0, -12, true, true},
      {"Garamond-BdCnIt", "", "Garamond", "Garamond", 700, -1, -12, true, true},
      {"-Bold", "", "-Bold", "-Bold", 400, 0, 0, false, false},
      {"ABCDE+Foo-Bold", "", "ABCDE+Foo", "ABCDE+Foo", 700, 0, 0, true, false},
  };
  for (const auto& c : cases) {
    TFontInfo info;
    info.Parse(c.base_font);
    EXPECT_EQ(info.subset_tag, c.tag) << c.base_font;
    EXPECT_EQ(info.family, c.family) << c.base_font;
    EXPECT_EQ(info.name, c.name) << c.base_font;
    EXPECT_EQ(info.full_name, c.base_font);
    EXPECT_EQ(info.weight, c.weight) << c.base_font;
    EXPECT_EQ(info.width_class, c.width_class) << c.base_font;
    EXPECT_EQ(info.italic_angle, c.angle) << c.base_font;
    EXPECT_EQ((info.flags & TFontInfo::kBold) != 0, c.bold) << c.base_font;
    EXPECT_EQ((info.flags & TFontInfo::kItalic) != 0, c.italic) << c.base_font;
    EXPECT_EQ(info.standard, nullptr) << c.base_font;
  }
}

TEST(FontInfo, LongStyleWordsMatchNothing) {
  TFontInfo info;
  info.Parse("Foo-B" + std::string(100, 'o') + "ld");
  EXPECT_EQ(info.weight, 400);
  info.Parse("Foo-" + std::string(100000, 'A') + "Bold");
  EXPECT_EQ(info.weight, 400);
}

TEST(FontInfo, StandardFontsAndResourcePrefix) {
  TFontInfo info;
  info.Parse("Helvetica-Bold");
  ASSERT_NE(info.standard, nullptr);
  EXPECT_STREQ(info.standard->substitute, "NimbusSanL-Bold");
  EXPECT_STREQ(info.standard->file_name, "NimbusSans-Bold");
  info.AddResourcePrefix("F1");
  EXPECT_EQ(info.full_name, "F1+Helvetica-Bold");
  info.Parse("ABCDEF+Helvetica");
  EXPECT_EQ(info.standard, nullptr);
  info.Parse("Helvetica-Narrow");  // one of the 35 names, but without a substitute
  EXPECT_EQ(info.standard, nullptr);
  int found = 0;
  for (const char* name :
       {"Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique", "Helvetica",
        "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Italic", "Times-Bold",
        "Times-BoldItalic", "Symbol", "ZapfDingbats"})
    found += FindStandardFont(name) != nullptr;
  EXPECT_EQ(found, 13);
}

TEST(FontMetrics, DescriptorAndMappingFlags) {
  // ForceBold, Nonsymbolic and Serif; bit 4 (value 16) and others are dropped.
  EXPECT_EQ(ReduceDescriptorFlags((1 << 18) | (1 << 5) | (1 << 1) | (1 << 4) | (1 << 30)), 0x422);
  EXPECT_EQ(ComputeMappingFlags(3, false, 0), 0x33);
  EXPECT_EQ(ComputeMappingFlags(1, true, 2 | 1), 0x51);
  EXPECT_EQ(ComputeMappingFlags(0, true, 4 | 8 | 0x20), 0x5A0);
}

class WidthsTest : public pdftest::HeldArraysTest {
 protected:
  SArrayObj* Array(const std::vector<int32_t>& values) {
    auto* a = new SArrayObj(-1, -1, nullptr);
    for (int32_t v : values)
      a->Append(new SIntObj(v, -1, -1, nullptr));
    return Hold(a);
  }
};

TEST_F(WidthsTest, TablesAreBoundedToOneByteCodes) {
  SPdfWidths w = BuildWidths(32, 34, Array({250, 333, 408}));
  EXPECT_EQ(w.first, 32);
  EXPECT_EQ(w.widths, (std::vector<int>{250, 333, 408}));
  EXPECT_EQ(w.Get(33), 333);
  // A LastChar of 2^31 - 1 and a negative FirstChar stay within codes 0..255.
  w = BuildWidths(-2, INT32_MAX, Array({1, 2, 3, 4}));
  EXPECT_EQ(w.first, 0);
  EXPECT_EQ(w.last, 255);
  ASSERT_EQ(w.widths.size(), 256u);
  EXPECT_EQ(w.widths[0], 3);
  EXPECT_EQ(w.widths[1], 4);
  EXPECT_EQ(w.widths[2], 0);
  EXPECT_TRUE(BuildWidths(40, 30, Array({1})).empty());
  EXPECT_TRUE(BuildWidths(INT32_MIN, -1, Array({1})).empty());
  SIntObj number(5, -1, -1, nullptr);
  EXPECT_THROW(BuildWidths(0, 1, &number), TException);
  auto* mixed = Array({1});
  mixed->Append(new SStringObj(kObjName, "x", 1, -1, -1, nullptr));
  EXPECT_THROW(BuildWidths(0, 1, mixed), TException);
}

}  // namespace
}  // namespace pdf
