// Resource sets of read pages and forms: ExtGStates and dash patterns, forms with their
// prepared content and nesting, the font list seam, and first definitions winning.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "pdf/core/content/Dash.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "tests/pdf/core/TextTable.h"

namespace pdf {
namespace {

using pdftest::TextTable;

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override {
    RegisterFontBuilder(nullptr);
    GeneralTerminate();
  }
  // Loads `text` as a Resources dictionary; the error code, or -1.
  int Load(TPageResources* set, const std::string& text) {
    SPDFObject* dict = table_.Parse(text);
    int code = -1;
    try {
      set->Load(dict);
    } catch (const TException& e) {
      code = e.code();
    }
    ReleaseObject(dict);
    return code;
  }
  static std::string Content(const TXForm& form) {
    return std::string(reinterpret_cast<const char*>(form.content()), form.content_length());
  }
  TextTable table_;
};

TEST_F(ResourcesTest, ExtGStatesAndDashes) {
  TPageResources set(nullptr, &table_);
  ASSERT_EQ(Load(&set,
                 "<< /ExtGState << /G1 << /LW 2 /LJ 1 /CA 0.5 /LWX 9 /D [[3 1.5] 2] >> "
                 "/G1 << /LW 7 >> /G2 << /SA true /D [[0 4] 0] >> /G3 << /D [[0 0] 1] >> >> >>"),
            -1);
  ASSERT_EQ(set.ext_gstate_count(), 3u);
  const SExtGState* g1 = set.FindExtGState("G1", 2);
  ASSERT_NE(g1, nullptr);
  EXPECT_EQ(g1->set, SExtGState::kLineWidth | SExtGState::kLineJoin | SExtGState::kStrokeAlpha |
                         SExtGState::kDash);
  EXPECT_EQ(g1->line_width, 2);  // the first G1 wins
  EXPECT_EQ(g1->stroke_alpha, 0.5f);
  ASSERT_EQ(g1->dash.count, 2);
  EXPECT_EQ(g1->dash.values[0], 60);
  EXPECT_EQ(g1->dash.values[1], 30);
  EXPECT_EQ(g1->dash.phase, 2);
  const SExtGState* g2 = set.FindExtGState("G2", 2);
  EXPECT_TRUE(g2->stroke_adjust);
  // Zero-length dashes stay (the caps draw them as dots); zeros alone are a solid line.
  ASSERT_EQ(g2->dash.count, 2);
  EXPECT_EQ(g2->dash.values[0], 0);
  EXPECT_EQ(g2->dash.values[1], 80);
  EXPECT_EQ(set.FindExtGState("G3", 2)->dash.count, 0);
  SDashRec copy;
  copy.Assign(g1->dash);
  EXPECT_EQ(copy.values[1], 30);
  EXPECT_NE(copy.values, g1->dash.values);
  for (const char* bad :
       {"<< /ExtGState << /G << /SA /yes >> >> >>", "<< /ExtGState << /G << /LW (x) >> >> >>",
        "<< /ExtGState << /G << /D [3 1] >> >> >>"}) {
    TPageResources other(nullptr, &table_);
    EXPECT_EQ(Load(&other, bad), 25) << bad;
  }
}

TEST_F(ResourcesTest, FormsPrepareTheirContent) {
  table_.AddStream(5, "<< /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 10 20] >>",
                   {'0', ' ', 'g'});
  table_.AddStream(6, "<< /Subtype /Form /BBox [0 0 10 10] >>", {});
  TPageResources set(nullptr, &table_);
  ASSERT_EQ(Load(&set, "<< /XObject << /Fm1 5 0 R /Fm2 6 0 R >> >>"), -1);
  const TXForm* form = set.FindForm("Fm1", 3);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Content(*form),
            "q 1.00000000 0.00000000 0.00000000  1.000000 10.00000000 20.00000000 cm 0 g Q ");
  // No Matrix: the identity, not six zeros; no Resources: the caller's set.
  const TXForm* plain = set.FindForm("Fm2", 3);
  EXPECT_EQ(Content(*plain),
            "q 1.00000000 0.00000000 0.00000000  1.000000 0.00000000 0.00000000 cm  Q ");
  EXPECT_EQ(plain->resources(), &set);
  // The form's content reads as a page.
  TInstruction instruction;
  std::string ops;
  while (form->page()->ReadInstruction(&instruction))
    ops += std::string(instruction.entry->text) + " ";
  EXPECT_EQ(ops, "q cm g Q ");
}

TEST_F(ResourcesTest, FormsThatNameThemselvesStayEmpty) {
  // A form whose resources name itself, and two forms naming each other.
  table_.AddStream(7, "<< /Subtype /Form /Resources << /XObject << /Me 7 0 R >> >> >>", {'n'});
  table_.AddStream(8, "<< /Subtype /Form /Resources << /XObject << /B 9 0 R >> >> >>", {'n'});
  table_.AddStream(9, "<< /Subtype /Form /Resources << /XObject << /A 8 0 R >> >> >>", {'n'});
  TPageResources set(nullptr, &table_);
  ASSERT_EQ(Load(&set, "<< /XObject << /Me 7 0 R /A 8 0 R >> >>"), -1);
  const TXForm* me = set.FindForm("Me", 2);
  ASSERT_FALSE(me->empty());
  const TXForm* inner = me->resources()->FindForm("Me", 2);
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->empty());
  const TXForm* b = set.FindForm("A", 1)->resources()->FindForm("B", 1);
  EXPECT_TRUE(b->resources()->FindForm("A", 1)->empty());
}

TEST_F(ResourcesTest, DeepFormChainsStop) {
  for (int i = 10; i < 80; ++i)
    table_.AddStream(
        i,
        "<< /Subtype /Form /Resources << /XObject << /F " + std::to_string(i + 1) + " 0 R >> >> >>",
        {});
  table_.AddStream(80, "<< /Subtype /Form >>", {});
  TPageResources set(nullptr, &table_);
  ASSERT_EQ(Load(&set, "<< /XObject << /F 10 0 R >> >>"), -1);
  int depth = 0;
  for (const TXForm* f = set.FindForm("F", 1); f != nullptr && !f->empty();
       f = f->resources()->FindForm("F", 1))
    ++depth;
  EXPECT_EQ(depth, kMaxFormDepth + 1);
}

TPDFBase* BuildRecorded(TPDFDoc*, const char* name, size_t length, SDictObj*) {
  // A font object that only tells its name was built.
  struct Named : TPDFBase {
    std::string name;
  };
  auto* font = new Named();
  font->name.assign(name, length);
  return font;
}

TEST_F(ResourcesTest, FontListSeam) {
  table_.Add(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  {
    TPageResources set(nullptr, &table_);
    ASSERT_EQ(Load(&set, "<< /Font << /F2 11 0 R /F1 << /Subtype /TrueType >> /F2 5 >> >>"), -1);
    TFontList* fonts = set.fonts();
    ASSERT_EQ(fonts->count(), 2u);
    EXPECT_STREQ(fonts->at(0)->name, "F1");
    EXPECT_STREQ(fonts->at(1)->name, "F2");
    // Without a builder the entry keeps its dictionary and has no font.
    const SFontEntry* f2 = set.FindFont("F2", 2);
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(f2->font, nullptr);
    EXPECT_EQ(f2->dict->number, 11);
    EXPECT_EQ(set.FindFont("F3", 2), nullptr);
  }
  RegisterFontBuilder(&BuildRecorded);
  TPageResources set(nullptr, &table_);
  ASSERT_EQ(Load(&set, "<< /Font << /B << >> /A << >> >> >>"), -1);
  ASSERT_NE(set.FindFont("A", 1)->font, nullptr);
  TFontList copy(nullptr);
  copy.CloneFrom(*set.fonts(), nullptr);
  ASSERT_EQ(copy.count(), 2u);
  EXPECT_EQ(copy.at(0)->font, nullptr);
  EXPECT_EQ(copy.Find("B", 1)->dict, set.FindFont("B", 1)->dict);
}

TEST_F(ResourcesTest, FirstImageDefinitionWins) {
  table_.AddStream(12, "<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 >>", {7});
  table_.AddStream(13, "<< /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 >>", {7, 8});
  TPageResources set(nullptr, &table_);
  ASSERT_EQ(Load(&set, "<< /XObject << /Im 12 0 R /Im 13 0 R /P 5 >> >>"), -1);
  ASSERT_EQ(set.image_count(), 1u);
  EXPECT_EQ(set.FindImage("Im", 2)->width(), 1);
}

}  // namespace
}  // namespace pdf
