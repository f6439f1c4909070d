// Type 1 charstrings rewritten as Type 2: outlines, subroutines, flex, seac and bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fontfile/CffTable.h"
#include "pdf/render/fontfile/Type1CharString.h"
#include "pdf/render/fontfile/Type1Program.h"
#include "tests/support/Testing.h"

namespace {

// Assembles a charstring from words: integers (-1131..1131), "f:V" for a Type 2 16.16 fixed
// number, or operator names (Type 1 and Type 2 share these codes).
std::string Assemble(const std::string& text) {
  static const std::map<std::string, std::vector<int>> kOps = {{"hstem", {1}},
                                                               {"vstem", {3}},
                                                               {"vmoveto", {4}},
                                                               {"rlineto", {5}},
                                                               {"hlineto", {6}},
                                                               {"vlineto", {7}},
                                                               {"rrcurveto", {8}},
                                                               {"closepath", {9}},
                                                               {"callsubr", {10}},
                                                               {"return", {11}},
                                                               {"hsbw", {13}},
                                                               {"endchar", {14}},
                                                               {"rmoveto", {21}},
                                                               {"hmoveto", {22}},
                                                               {"vhcurveto", {30}},
                                                               {"hvcurveto", {31}},
                                                               {"dotsection", {12, 0}},
                                                               {"seac", {12, 6}},
                                                               {"sbw", {12, 7}},
                                                               {"div", {12, 12}},
                                                               {"callothersubr", {12, 16}},
                                                               {"pop", {12, 17}},
                                                               {"setcurrentpoint", {12, 33}},
                                                               {"bad", {2}}};
  std::string out;
  std::istringstream words(text);
  std::string w;
  while (words >> w) {
    const auto op = kOps.find(w);
    if (op != kOps.end()) {
      for (int b : op->second)
        out.push_back(static_cast<char>(b));
    } else if (w.rfind("f:", 0) == 0) {
      const auto fixed =
          static_cast<uint32_t>(static_cast<int32_t>(std::stod(w.substr(2)) * 65536));
      out.push_back(static_cast<char>(255));
      for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<char>((fixed >> s) & 0xFF));
    } else {
      const int v = std::stoi(w);
      if (v >= -107 && v <= 107) {
        out.push_back(static_cast<char>(v + 139));
      } else if (v > 0) {
        out.push_back(static_cast<char>((v - 108) / 256 + 247));
        out.push_back(static_cast<char>((v - 108) % 256));
      } else {
        out.push_back(static_cast<char>((-v - 108) / 256 + 251));
        out.push_back(static_cast<char>((-v - 108) % 256));
      }
    }
  }
  return out;
}

using Subrs = std::vector<std::optional<std::string>>;

TEST(Type1CharString, RewritesOutlinesAsType2) {
  // Flex in a subroutine as Type 1 programs write it, and hint replacement through subr 4.
  const Subrs subrs = {Assemble("3 0 callothersubr pop pop setcurrentpoint return"),
                       Assemble("0 1 callothersubr return"), Assemble("0 2 callothersubr return"),
                       std::nullopt, Assemble("10 20 hstem return")};
  struct Case {
    const char* name;
    const char* type1;
    const char* type2;
    double width;
  } cases[] = {
      // The side bearing moves the start; closepath keeps the current point and
      // leaves the next move to close the path.
      {"lines",
       "50 500 hsbw 10 20 rmoveto 30 hlineto 40 vlineto closepath 5 vmoveto -30 0 rlineto endchar",
       "500 60 20 rmoveto 30 0 rlineto 0 40 rlineto 0 5 rmoveto -30 0 rlineto endchar", 500},
      {"curves",
       "0 300 hsbw 0 0 rmoveto 1 2 3 4 5 6 rrcurveto 10 20 30 40 vhcurveto 5 6 7 8 hvcurveto "
       "endchar",
       "300 0 0 rmoveto 1 2 3 4 5 6 rrcurveto 0 10 20 30 40 0 rrcurveto 5 0 6 7 0 8 rrcurveto "
       "endchar",
       300},
      // Stems, dotsection and hint replacement leave no trace.
      {"hints", "0 0 hsbw 1 2 vstem dotsection 4 1 3 callothersubr pop callsubr 7 hmoveto endchar",
       "7 0 rmoveto endchar", 0},
      {"div and sbw", "0 0 400 0 sbw 7 2 div 0 rmoveto endchar", "400 f:3.5 0 rmoveto endchar",
       400},
      // The reference point is dropped; the six others make two curves; the end point is set.
      {"flex",
       "0 100 hsbw 0 0 rmoveto 1 callsubr 10 0 rmoveto 2 callsubr 10 5 rmoveto 2 callsubr "
       "10 5 rmoveto 2 callsubr 10 0 rmoveto 2 callsubr 10 -5 rmoveto 2 callsubr "
       "10 -5 rmoveto 2 callsubr 10 0 rmoveto 2 callsubr 50 70 0 0 callsubr 5 0 rlineto endchar",
       "100 0 0 rmoveto 20 5 10 5 10 0 rrcurveto 10 -5 10 -5 10 0 rrcurveto 5 0 rlineto endchar",
       100},
      // The accent's offset counts from the composite's side bearing, less the accent's own.
      {"seac", "30 600 hsbw 12 100 200 65 194 seac", "600 118 200 65 194 endchar", 600},
      {"no endchar", "0 0 hsbw", "endchar", 0},
  };
  for (const Case& c : cases) {
    const pdf::cff::SType2Glyph g = pdf::cff::ConvertType1CharString(Assemble(c.type1), subrs);
    EXPECT_EQ(g.charstring, Assemble(c.type2)) << c.name;
    EXPECT_EQ(g.width, c.width) << c.name;
  }
}

TEST(Type1CharString, RefusesMalformedCharstrings) {
  const Subrs subrs = {Assemble("0 callsubr return"), std::nullopt};
  for (const char* bad :
       {"0 0 hsbw 1 callsubr endchar", "0 0 hsbw 9 callsubr endchar",
        "0 0 hsbw -1 callsubr endchar", "0 0 hsbw 0 callsubr endchar", "0 0 hsbw 1 0 div endchar",
        "0 0 hsbw bad endchar", "0 hsbw endchar", "0 0 hsbw 50 1 2 3 0 callothersubr endchar",
        "0 0 hsbw 5 0 callothersubr"}) {
    EXPECT_THROW(pdf::cff::ConvertType1CharString(Assemble(bad), subrs), pdf::TException) << bad;
  }
  // A number cut short at the end of the charstring.
  EXPECT_THROW(pdf::cff::ConvertType1CharString(std::string("\xF8", 1), subrs), pdf::TException);
}

TEST(Type1CharString, OwnEncodingGlyphsKeepTheirCodesAndWidths) {
  // A program with its own encoding, a ToUnicode list far shorter than its codes and PDF
  // widths for two codes: glyphs are mapped under their codes, advance by the PDF widths
  // where given and by the program's own elsewhere.
  const std::string source =
      tsl::testing::ReadFile("/usr/share/fonts/type1/urw-base35/D050000L.t1");
  ASSERT_FALSE(source.empty());
  pdf::SType1Program program;
  pdf::ReadType1Program(reinterpret_cast<const uint8_t*>(source.data()), source.size(), &program);
  ASSERT_FALSE(program.standard_encoding);
  pdf::TCharInfoList own, to_unicode, charset;
  std::map<int, std::string> names;
  for (const auto& [code, glyph] : program.encoding) {
    auto r = std::make_unique<pdf::SCharInfo>();
    r->name = glyph;
    r->Unicode = code;
    own.AddAlternate(code, std::move(r));
    names.emplace(code, glyph);
  }
  auto first = std::make_unique<pdf::SCharInfo>();
  first->Unicode = 0x2701;
  to_unicode.AddAlternate(0, std::move(first));
  pdf::SBuilderData parent;
  parent.program_encoding = &own;
  parent.code_list = &to_unicode;
  parent.charset_list = &charset;
  parent.widths.first = 0x61;
  parent.widths.last = 0x62;
  parent.widths.widths = {777, 0};
  pdf::cff::TCFF_table table(&parent);
  table.ConvertType1(program);
  std::map<int, const pdf::SCharString*> by_unicode;
  for (int i = 0; i < table.CharStrings().GetCount(); ++i)
    by_unicode[table.CharStrings().GetItem(i).Unicode] = &table.CharStrings().GetItem(i);
  ASSERT_TRUE(by_unicode.count(0x61) && by_unicode.count(0x62));
  EXPECT_EQ(by_unicode[0x61]->name, names[0x61]);
  EXPECT_EQ(by_unicode[0x61]->W, 777);
  EXPECT_EQ(by_unicode[0x62]->name, names[0x62]);
  EXPECT_GT(by_unicode[0x62]->W, 0);  // the program's own advance
  EXPECT_EQ(table.LocalSubrs().count, 0);
}

}  // namespace

// A program's /Encoding as fonts write it: StandardEncoding by name, or an array filled by a
// loop with or without `dup` lines after it. An array's codes hold .notdef unless a loop or a
// line names a glyph, and a loop-filled array is no StandardEncoding.
TEST(Type1Program, EncodingArraysFilledByALoop) {
  const std::string source =
      tsl::testing::ReadFile("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  const std::string own = "/Encoding StandardEncoding def";
  const size_t at = source.find(own);
  ASSERT_NE(at, std::string::npos);
  using Entries = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* encoding;
    bool standard;
    Entries entries;
  } cases[] = {
      {"/Encoding StandardEncoding def", true, {}},
      {"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\nreadonly def", false, {}},
      {"/Encoding 256 array 0 1 255{1 index exch/.notdef put}for dup 65 /A put readonly def",
       false,
       {{65, "A"}}},
      // A loop that names a glyph, and `dup` lines that override it.
      {"/Encoding 256 array\n250 2 255 {1 index exch /bullet put} for\ndup 252 /A put\n"
       "readonly def",
       false,
       {{250, "bullet"}, {252, "bullet"}, {254, "bullet"}, {252, "A"}}},
      {"/Encoding 256 array\n-3 -1 -9 {1 index exch /bullet put} for\nreadonly def", false, {}},
      // An array built in a way not read here keeps the program's glyphs by StandardEncoding.
      {"/Encoding 256 array\nFillEncoding\nreadonly def", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    std::string program = source;
    program.replace(at, own.size(), c.encoding);
    pdf::SType1Program read;
    pdf::ReadType1Program(reinterpret_cast<const uint8_t*>(program.data()), program.size(), &read);
    EXPECT_EQ(read.standard_encoding, c.standard);
    EXPECT_EQ(read.encoding, c.entries);
  }
}
