// W and W2 arrays, Widths completion of ToUnicode maps and CIDSet maps.
#include "pdf/render/fonts/CodeWidths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/VerticalMetrics.h"
#include "tests/pdf/render/fonts/HeldArraysTest.h"

namespace pdf {
namespace {

class CodeWidthsTest : public pdftest::HeldArraysTest {
 protected:
  // An array from words: integers, reals ("7.5"), "[" and "]".
  SArrayObj* Array(const std::string& text) {
    size_t pos = 0;
    return Hold(Parse(text, &pos));
  }
  static SArrayObj* Parse(const std::string& text, size_t* pos) {
    auto* a = new SArrayObj(-1, -1, nullptr);
    while (*pos < text.size()) {
      size_t end = text.find(' ', *pos);
      if (end == std::string::npos)
        end = text.size();
      const std::string word = text.substr(*pos, end - *pos);
      *pos = end + 1;
      if (word == "[")
        a->Append(Parse(text, pos));
      else if (word == "]")
        break;
      else if (word.find('.') != std::string::npos)
        a->Append(new SRealObj(std::stof(word), -1, -1, nullptr));
      else if (std::stoll(word) > INT32_MAX)
        a->Append(new SInt64Obj(std::stoll(word), -1, -1, nullptr));
      else
        a->Append(new SIntObj(std::stoi(word), -1, -1, nullptr));
    }
    return a;
  }
};

TEST_F(CodeWidthsTest, ReadWGroups) {
  SCodeWidths w;
  ASSERT_TRUE(w.ReadW(Array("1 [ 500 600 ] 10 12 700")));
  EXPECT_EQ(w.widths(), (std::vector<int32_t>{0, 500, 600, 0, 0, 0, 0, 0, 0, 0, 700, 700, 700}));
  // Read once: a second request leaves the list as it is.
  EXPECT_TRUE(w.ReadW(Array("0 0 9")));
  EXPECT_EQ(w.widths()[0], 0);

  // A width of 0 is a width (a combining mark's); a CID the array leaves out takes DW.
  EXPECT_EQ(w.WidthOr(1, 1000), 500);
  EXPECT_EQ(w.WidthOr(0, 1000), 1000);
  EXPECT_EQ(w.WidthOr(13, 1000), 1000);
  SCodeWidths marks;
  marks.ReadW(Array("254 [ 0 0 ] 262 262 0"));
  EXPECT_EQ(marks.WidthOr(255, 500), 0);
  EXPECT_EQ(marks.WidthOr(262, 500), 0);
  EXPECT_EQ(marks.WidthOr(256, 500), 500);

  SCodeWidths real;
  real.ReadW(Array("5 7.5 300"));
  EXPECT_TRUE(real.widths().empty());
  SCodeWidths none;
  EXPECT_FALSE(none.ReadW(nullptr));
}

TEST_F(CodeWidthsTest, HostileRangesAreCut) {
  SCodeWidths w;
  w.ReadW(Array("0 4294967295 500 -5 -1 9 -3 [ 1 2 3 4 ] 65534 [ 7 8 9 ]"));
  ASSERT_EQ(w.widths().size(), static_cast<size_t>(kMaxCID) + 1);
  EXPECT_EQ(w.widths()[0], 4);  // the negative group reaches CID 0 with its last item
  EXPECT_EQ(w.widths()[1], 500);
  EXPECT_EQ(w.widths()[65534], 7);
  EXPECT_EQ(w.widths()[65535], 8);
  SCodeWidths simple;
  simple.FillFromWidths(250, Array("1 2 3 4 5 6 7 8"));
  EXPECT_EQ(simple.widths().size(), 256u);
  SCodeWidths bad;
  EXPECT_THROW(bad.ReadW(Array("0 [ [ 1 ] ]")), TException);
}

// W2: list groups take three values per CID, range groups one triple for the range; later
// groups win; values past the highest CID and incomplete groups are dropped.
TEST_F(CodeWidthsTest, ReadW2Groups) {
  SVerticalMetrics m;
  m.ReadW2(
      Array("5 [ -1000 250 880 -900 300.5 800 7 ] 10 12 -1100 500 900 "
            "11 11 -700 0 0 -2 1 -500 1 1 65535 [ -1 2 3 4 5 6 ] 20"));
  struct Case {
    uint32_t cid;
    bool present;
    float w1y, vx, vy;
  };
  const Case cases[] = {
      {5, true, -1000, 250, 880},  {6, true, -900, 300.5f, 800}, {7, false, 0, 0, 0},
      {10, true, -1100, 500, 900}, {11, true, -700, 0, 0},       {12, true, -1100, 500, 900},
      {0, true, -500, 1, 1},       {1, true, -500, 1, 1},        {65535, true, -1, 2, 3},
      {65536, false, 0, 0, 0},     {20, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cid);
    const SVerticalMetric* got = m.Find(c.cid);
    ASSERT_EQ(got != nullptr, c.present);
    if (got != nullptr) {
      EXPECT_FLOAT_EQ(got->w1y, c.w1y);
      EXPECT_FLOAT_EQ(got->vx, c.vx);
      EXPECT_FLOAT_EQ(got->vy, c.vy);
    }
  }
  SVerticalMetrics bad;
  EXPECT_THROW(bad.ReadW2(Array("1 [ [ ] 2 3 ]")), TException);

  // Thousands of whole-range groups: each CID is filled once (the last group's).
  std::string many;
  for (int i = 0; i < 4000; ++i)
    many += "0 65535 -" + std::to_string(i) + " 1 2 ";
  SVerticalMetrics wide;
  wide.ReadW2(Array(many.substr(0, many.size() - 1)));
  ASSERT_NE(wide.Find(65535), nullptr);
  EXPECT_FLOAT_EQ(wide.Find(65535)->w1y, -3999);
  EXPECT_FLOAT_EQ(wide.Find(0)->w1y, -3999);
}

TEST_F(CodeWidthsTest, InterpolatedAndIdentityMaps) {
  SCodeWidths w;
  w.FillFromWidths(60, Array("1 1 1 1 1 1 1 1 1 1 1"));
  TCMap map;
  const std::string text = "2 beginbfchar <41> <0041> <7F> <0021> endbfchar";
  map.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  w.MapInterpolated(&map.glyphs());
  for (int code = 60; code <= 70; ++code) {
    const SCharInfo* r = map.glyphs().GetItemOrNull(code);
    ASSERT_NE(r, nullptr) << code;
    EXPECT_EQ(r->Unicode, code < 65 ? code : 0x41 + code - 65) << code;
    EXPECT_EQ(r->SrcCodeLen, code < 65 ? 0 : 1) << code;
  }
  TCharInfoList identity;
  w.MapIdentity(&identity);
  ASSERT_NE(identity.GetItemOrNull(62), nullptr);
  EXPECT_EQ(identity.GetItemOrNull(62)->Unicode, 62);
  EXPECT_EQ(identity.GetItemOrNull(62)->W, 1);
}

TEST_F(CodeWidthsTest, CIDSetMaps) {
  SCodeWidths w;
  w.ReadW(Array("23 [ 640 ]"));
  const uint8_t set[] = {0xA0, 0x00, 0x01};
  TCMap map;
  w.MapCIDSet(set, sizeof set, 1000, &map);
  const auto& g = map.glyphs();
  ASSERT_NE(g.GetItemOrNull(0), nullptr);
  EXPECT_EQ(g.GetItemOrNull(0)->W, 0);
  EXPECT_EQ(g.GetItemOrNull(2)->W, 1000);
  EXPECT_EQ(g.GetItemOrNull(2)->Unicode, 2);
  EXPECT_EQ(g.GetItemOrNull(23)->W, 640);
  EXPECT_EQ(g.GetItemOrNull(1), nullptr);

  // The walk ends at the first CID past the widths, which stays without width.
  SCodeWidths short_w;
  short_w.ReadW(Array("0 [ 1 2 ]"));
  const uint8_t beyond[] = {0x00, 0xC0};
  TCMap cut;
  short_w.MapCIDSet(beyond, sizeof beyond, 1000, &cut);
  ASSERT_NE(cut.glyphs().GetItemOrNull(8), nullptr);
  EXPECT_EQ(cut.glyphs().GetItemOrNull(8)->W, 0);
  EXPECT_EQ(cut.glyphs().GetItemOrNull(9), nullptr);
}

}  // namespace
}  // namespace pdf
