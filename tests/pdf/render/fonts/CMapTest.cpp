// ToUnicode maps: bfchar and bfrange sections, ligature destinations, the one-value rule,
// errors for broken sections and the bounds on hostile codes and ranges.
#include "pdf/render/fonts/CMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

class CMapTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override { GeneralTerminate(); }

  static void Parse(TCMap* map, const std::string& text) {
    map->Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // The main value of each code that has one.
  static std::vector<std::pair<int, int>> Values(const TCMap& map) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < map.glyphs().GetCount(); ++i) {
      if (const SCharInfo* r = map.glyphs().GetItemOrNull(i))
        out.emplace_back(i, r->Unicode);
    }
    return out;
  }
  static int ErrorOf(const std::string& text) {
    TCMap map;
    try {
      Parse(&map, text);
    } catch (const TException& e) {
      return e.code();
    }
    return 0;
  }
};

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(CMapTest, SectionsMapCodes) {
  const struct {
    const char* text;
    Pairs expected;
  } cases[] = {
      {"2 beginbfchar <0041> <0066006C> <0042> <0062> endbfchar", {{0x41, 0xFB02}, {0x42, 0x62}}},
      {"2 beginbfchar <01> <0042> <02> /Euro endbfchar", {{1, 0x42}, {2, 0x20AC}}},
      {"1 beginbfrange <0020> <0022> <0041> endbfrange", {{32, 65}, {33, 66}, {34, 67}}},
      {"1 beginbfrange <0020> <0021> [<0041> <0042>] endbfrange", {{32, 65}, {33, 66}}},
      {"1 beginbfrange <0005> <0003> <0041> endbfrange", {}},
      {"1 beginbfchar <012345> <0041> endbfchar", {}},
      {"1 beginbfchar <0001> <00410042> endbfchar", {{1, 0}}},
      {"2 beginbfchar <0003> <003120440032> <04> <0054> endbfchar", {{3, 0xBD}, {4, 0x54}}},
      // A single mapping falls under the one-value rule: the code stands for itself.
      {"1 beginbfchar <0041> <0066006C> endbfchar", {{0x41, 0x41}}},
      // Codespace ranges, cid sections and other operators are passed over.
      {"/CIDInit /ProcSet findresource begin 1 begincodespacerange <00> <FF> endcodespacerange "
       "1 begincidrange <00> <FF> 1 endcidrange 2 beginbfchar <20> <0061> <21> <0062> endbfchar "
       "end",
       {{32, 0x61}, {33, 0x62}}},
  };
  for (const auto& c : cases) {
    TCMap map;
    Parse(&map, c.text);
    EXPECT_EQ(Values(map), c.expected) << c.text;
  }
}

TEST_F(CMapTest, SourceLengthAndAlternates) {
  TCMap map;
  Parse(&map, "2 beginbfchar <0041> <0061> <0041> <0062> endbfchar");
  const SCharInfo* r = map.glyphs().GetItemOrNull(0x41);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->SrcCodeLen, 2);
  ASSERT_EQ(r->alternates.size(), 1u);
  EXPECT_EQ(r->alternates[0]->Unicode, 0x62);
}

TEST_F(CMapTest, OneValueForAllCodesMapsCodesToThemselves) {
  TCMap map;
  Parse(&map, "2 beginbfchar <41> <0020> <42> <0020> endbfchar");
  EXPECT_EQ(Values(map), (Pairs{{0x41, 0x41}, {0x42, 0x42}}));
}

TEST_F(CMapTest, BrokenSectionsRaiseAndKeepEarlierMappings) {
  EXPECT_EQ(ErrorOf("beginbfchar <41> <0041> endbfchar"), 19);
  EXPECT_EQ(ErrorOf("2 beginbfchar <41> <0041>"), 19);
  EXPECT_EQ(ErrorOf("1 beginbfchar <4G> <0041> endbfchar"), 20);
  EXPECT_EQ(ErrorOf("1 beginbfchar <41"), 20);
  EXPECT_EQ(ErrorOf("1 beginbfchar <41> [<0041>] endbfchar"), 130);
  EXPECT_EQ(ErrorOf("1 beginbfrange <41> <42> foo endbfrange"), 130);
  EXPECT_EQ(ErrorOf("1 beginbfrange <41> <42> [/A] endbfrange"), 130);
  EXPECT_EQ(ErrorOf("1 beginbfrange <41> <42> [<0041>"), 19);
  EXPECT_NE(ErrorOf("1 beginbfrange <41> <43> [<0041> <0042>] endbfrange"), 0);
  TCMap map;
  EXPECT_THROW(Parse(&map, "2 beginbfchar <41> <0061> <42> ]"), TException);
  EXPECT_EQ(Values(map), (Pairs{{0x41, 0x61}}));
}

TEST_F(CMapTest, HostileCodesAreBounded) {
  // Ranges reaching past two bytes are cut; codes past them and negative values map nothing.
  TCMap wide;
  Parse(&wide, "1 beginbfrange <FFFE> <FFFFFFFF> <0041> endbfrange");
  EXPECT_EQ(wide.glyphs().GetCount(), 0x10000);
  EXPECT_EQ(Values(wide), (Pairs{{0xFFFE, 0x41}, {0xFFFF, 0x42}}));
  TCMap decimal;
  Parse(&decimal,
        "1 beginbfchar 99999999999999999999999 <0041> endbfchar "
        "1 beginbfrange 0 4294967295 1 endbfrange");
  EXPECT_EQ(decimal.glyphs().GetCount(), 0x10000);
  // Many overlapping full ranges stop at the mapping budget instead of growing without end.
  std::string many = "400 beginbfrange";
  for (int i = 0; i < 400; ++i)
    many += " <0000> <FFFF> <" + std::to_string(1000 + i) + ">";
  TCMap overlapping;
  Parse(&overlapping, many + " endbfrange");
  size_t records = 0;
  for (int i = 0; i < overlapping.glyphs().GetCount(); ++i) {
    if (const SCharInfo* r = overlapping.glyphs().GetItemOrNull(i))
      records += 1 + r->alternates.size();
  }
  EXPECT_LE(records, static_cast<size_t>(kMaxCMapMappings));
  EXPECT_GT(records, 0x10000u);
  // A name beyond the name buffer gives the space.
  TCMap name;
  Parse(&name, "1 beginbfchar <01> /" + std::string(2000, 'A') + " endbfchar");
  EXPECT_EQ(Values(name), (Pairs{{1, 1}}));
}

}  // namespace
}  // namespace pdf
