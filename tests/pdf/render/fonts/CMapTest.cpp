// ToUnicode maps: bfchar and bfrange sections, ligature destinations, the one-value rule,
// errors for broken sections and the bounds on hostile codes and ranges.
#include "pdf/render/fonts/CMap.h"

#include <gtest/gtest.h>

#include <ostream>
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
  EXPECT_EQ(ErrorOf("1 beginbfchar <41"), 19);
  EXPECT_EQ(ErrorOf("1 beginbfrange <41> <42> [<0041>"), 19);
  TCMap map;
  EXPECT_THROW(Parse(&map, "2 beginbfchar <41> <0061> <42>"), TException);
  EXPECT_EQ(Values(map), (Pairs{{0x41, 0x61}}));
}

// A damaged entry costs that entry: the entries after it are read in step.
TEST_F(CMapTest, DamagedEntriesMapNothingAndTheRestStands) {
  const struct {
    const char* text;
    Pairs expected;
  } cases[] = {
      {"3 beginbfchar <4G> <0041> <42> <0062> <43> <0063> endbfchar", {{0x42, 0x62}, {0x43, 0x63}}},
      {"3 beginbfchar <41> [<0041>] <42> <0062> <43> <0063> endbfchar",
       {{0x42, 0x62}, {0x43, 0x63}}},
      {"3 beginbfrange <41> <42> foo <43> <44> [/A] <45> <45> <0065> endbfrange "
       "1 beginbfchar <46> <0066> endbfchar",
       {{0x45, 0x65}, {0x46, 0x66}}},
      // An array shorter than its range maps the codes it has.
      {"2 beginbfrange <41> <43> [<0061> <0062>] <50> <50> <0070> endbfrange",
       {{0x41, 0x61}, {0x42, 0x62}, {0x50, 0x70}}},
      // A count larger than the entries ends at the section's end keyword.
      {"5 beginbfchar <41> <0061> <42> <0062> endbfchar 1 beginbfrange <43> <44> <0063> "
       "endbfrange",
       {{0x41, 0x61}, {0x42, 0x62}, {0x43, 0x63}, {0x44, 0x64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TCMap map;
    EXPECT_NO_THROW(Parse(&map, c.text));
    EXPECT_EQ(Values(map), c.expected);
  }
  // Damaged encoding entries: a code that is no hex string, a CID that is no number.
  TCMap encoding;
  Parse(&encoding,
        "1 begincodespacerange <0000> <FFFF> endcodespacerange "
        "3 begincidchar <00G0> 5 <0010> x <0011> 6 endcidchar "
        "2 begincidrange <0020> <002Z> 1 <0030> <0031> 9 endcidrange");
  EXPECT_EQ(encoding.LookupCID(0x11, 2), 6u);
  EXPECT_EQ(encoding.LookupCID(0x10, 2), 0u);
  EXPECT_EQ(encoding.LookupCID(0x31, 2), 10u);
  EXPECT_EQ(encoding.LookupCID(0x20, 2), 0u);
}

// Comments are white space wherever they stand, also inside a section and right after a
// token.
TEST_F(CMapTest, CommentsAreWhiteSpace) {
  TCMap map;
  Parse(&map,
        "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n"
        "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
        "3 beginbfchar\n% alpha\n<41> <03B1>\n<42>% beta\r<03B2>%\n"
        "<43> <03B3> % gamma <44> <0000>\nendbfchar\n"
        "1 beginbfrange % lower case\n<61> <62> % a, b\n[<0061> % a\n<0062>] endbfrange\n"
        "endcmap");
  EXPECT_EQ(Values(map),
            (Pairs{{0x41, 0x3B1}, {0x42, 0x3B2}, {0x43, 0x3B3}, {0x61, 0x61}, {0x62, 0x62}}));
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

// Encoding maps: a mixed one- and two-byte codespace, CID ranges and chars, notdef ranges.
const char kMixedCMap[] =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Mixed def\n"
    "/WMode 1 def\n"
    "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
    "1 begincidrange <20> <7E> 1 endcidrange\n"
    "2 begincidchar <8140> 633 <9FFC> 7000 endcidchar\n"
    "1 begincidrange <8141> <817E> 634 endcidrange\n"
    "1 beginnotdefrange <00> <1F> 9 endnotdefrange\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end\n";

struct SSplit {
  uint32_t code;
  int bytes;
  bool valid;
  uint32_t cid;
};

std::vector<SSplit> Split(const TCMap& map, const std::vector<uint8_t>& text) {
  std::vector<SSplit> out;
  for (size_t at = 0; at < text.size();) {
    SSplit s{};
    s.bytes = map.NextCode(text.data() + at, text.size() - at, &s.code, &s.valid);
    if (s.bytes <= 0)
      break;
    s.cid = s.valid ? map.LookupCID(s.code, s.bytes) : 0;
    out.push_back(s);
    at += size_t(s.bytes);
  }
  return out;
}

bool operator==(const SSplit& a, const SSplit& b) {
  return a.code == b.code && a.bytes == b.bytes && a.valid == b.valid && a.cid == b.cid;
}

void PrintTo(const SSplit& s, std::ostream* os) {
  *os << "{" << s.code << "," << s.bytes << "," << s.valid << "," << s.cid << "}";
}

TEST_F(CMapTest, CodespaceSplitsCodesAndRangesGiveCIDs) {
  TCMap map;
  Parse(&map, kMixedCMap);
  EXPECT_EQ(map.wmode(), 1);
  const struct {
    std::vector<uint8_t> text;
    std::vector<SSplit> expected;
  } cases[] = {
      // One-byte codes, a two-byte code, a code inside a range after a char.
      {{0x20, 0x41, 0x81, 0x40, 0x81, 0x42},
       {{0x20, 1, true, 1}, {0x41, 1, true, 0x22}, {0x8140, 2, true, 633}, {0x8142, 2, true, 635}}},
      // Codespace but no mapping: the notdef range, else CID 0.
      {{0x05, 0x9F, 0xFC, 0x7F}, {{0x05, 1, true, 9}, {0x9FFC, 2, true, 7000}, {0x7F, 1, true, 0}}},
      // Outside every range: 0x81 0x20 matches the two-byte range's first byte only, so it
      // takes two bytes; 0xF0 matches no first byte and takes the shortest length, one.
      {{0x81, 0x20, 0xF0, 0x41},
       {{0x8120, 2, false, 0}, {0xF0, 1, false, 0}, {0x41, 1, true, 0x22}}},
      // A string ending inside a two-byte code gives the byte left as an invalid code.
      {{0x41, 0x81}, {{0x41, 1, true, 0x22}, {0x81, 1, false, 0}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Split(map, c.text), c.expected);
}

TEST_F(CMapTest, UseCMapAndPredefinedMaps) {
  const auto identity = FindPredefinedCMap("Identity-V");
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->wmode(), 1);
  EXPECT_EQ(Split(*identity, {0x12, 0x34, 0xFF}),
            (std::vector<SSplit>{{0x1234, 2, true, 0x1234}, {0xFF, 1, false, 0}}));
  // Own mappings come before the base's; the base's codespace splits the text.
  TCMap over;
  const std::string text = "/Identity-H usecmap 1 begincidchar <0041> 7 endcidchar";
  over.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &FindPredefinedCMap);
  EXPECT_EQ(over.wmode(), 0);
  EXPECT_EQ(Split(over, {0x00, 0x41, 0x00, 0x42}),
            (std::vector<SSplit>{{0x41, 2, true, 7}, {0x42, 2, true, 0x42}}));
  // Names reach the file system only as plain file names.
  for (const char* bad : {"../../etc/passwd", "", ".hidden", "a/b", "NoSuchCMap-H"}) {
    SCOPED_TRACE(bad);
    try {
      FindPredefinedCMap(bad);
      ADD_FAILURE() << "no error";
    } catch (const TException& e) {
      EXPECT_EQ(e.code(), 67);
    }
  }
  ASSERT_FALSE(PredefinedCMapFolder().empty()) << "poppler-data's CMap files";
  // An installed map: 90ms-RKSJ-H (Shift-JIS, one- and two-byte codes) over its base.
  const auto sjis = FindPredefinedCMap("90ms-RKSJ-H");
  EXPECT_EQ(Split(*sjis, {0x41, 0x82, 0xA0, 0xB1}),
            (std::vector<SSplit>{
                {0x41, 1, true, 231 + 0x21}, {0x82A0, 2, true, 843}, {0xB1, 1, true, 326 + 0x11}}));
}

TEST_F(CMapTest, HostileEncodingSectionsAreBounded) {
  // Codes longer than four bytes, reversed ranges and CIDs past 16 bits map nothing; a
  // section without its end keyword raises 19 and keeps the entries read before.
  TCMap map;
  EXPECT_THROW(Parse(&map,
                     "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                     "4 begincidrange <0000000000> <00000000FF> 1 <0010> <0001> 5 "
                     "<0100> <01FF> 70000 <0020> <0021> 3 endcidrange "
                     "1 begincidchar <0030> 4"),
               TException);
  EXPECT_EQ(map.LookupCID(0x20, 2), 3u);
  EXPECT_EQ(map.LookupCID(0x10, 2), 0u);
  EXPECT_EQ(map.LookupCID(0x100, 2), 0u);
  EXPECT_EQ(map.LookupCID(0x30, 2), 4u);
  // A CID near the top of a range stays within 16 bits.
  TCMap top;
  Parse(&top, "1 begincidrange <0000> <FFFF> 65000 endcidrange");
  EXPECT_EQ(top.LookupCID(0x10, 2), 65016u);
  EXPECT_EQ(top.LookupCID(0x1000, 2), 0u);
}

}  // namespace
}  // namespace pdf
