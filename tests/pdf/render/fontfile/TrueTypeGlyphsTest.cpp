// Finding a simple font's glyphs in its TrueType program: the cmap subtables by the symbolic
// flag, the encoding's names and the post names, and cmap data that lies about its sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fontfile/TrueTypeGlyphs.h"

namespace {

using pdf::SFontEncoding;
using pdf::TTrueTypeGlyphs;

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v >> 8));
  s->push_back(static_cast<char>(v));
}

void Put32(std::string* s, uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}

// A format 0 subtable mapping code c to glyphs[c].
std::string Format0(const std::vector<uint8_t>& glyphs) {
  std::string s;
  Put16(&s, 0);
  Put16(&s, 262);
  Put16(&s, 0);
  for (int c = 0; c < 256; ++c)
    s.push_back(static_cast<char>(c < static_cast<int>(glyphs.size()) ? glyphs[size_t(c)] : 0));
  return s;
}

// A format 4 subtable of single-code segments {code, glyph} (ascending codes).
std::string Format4(const std::vector<std::pair<int, int>>& map) {
  const size_t segs = map.size() + 1;
  std::string s;
  Put16(&s, 4);
  Put16(&s, static_cast<uint32_t>(16 + 8 * segs));
  Put16(&s, 0);
  Put16(&s, static_cast<uint32_t>(2 * segs));
  Put16(&s, 0);
  Put16(&s, 0);
  Put16(&s, 0);
  for (const auto& [code, glyph] : map)
    Put16(&s, static_cast<uint32_t>(code));
  Put16(&s, 0xFFFF);
  Put16(&s, 0);
  for (const auto& [code, glyph] : map)
    Put16(&s, static_cast<uint32_t>(code));
  Put16(&s, 0xFFFF);
  for (const auto& [code, glyph] : map)
    Put16(&s, static_cast<uint32_t>((glyph - code) & 0xFFFF));
  Put16(&s, 1);
  for (size_t i = 0; i < segs; ++i)
    Put16(&s, 0);
  return s;
}

struct Sub {
  int platform, encoding;
  std::string bytes;
};

std::string Cmap(const std::vector<Sub>& subs) {
  std::string s;
  Put16(&s, 0);
  Put16(&s, static_cast<uint32_t>(subs.size()));
  size_t at = 4 + 8 * subs.size();
  for (const Sub& sub : subs) {
    Put16(&s, static_cast<uint32_t>(sub.platform));
    Put16(&s, static_cast<uint32_t>(sub.encoding));
    Put32(&s, static_cast<uint32_t>(at));
    at += sub.bytes.size();
  }
  for (const Sub& sub : subs)
    s += sub.bytes;
  return s;
}

// post format 2 for `count` glyphs: glyph 1 "A" (standard index 36), glyph 2 "zorkglyph".
std::string Post2(int count) {
  std::string s;
  Put32(&s, 0x00020000);
  s.append(28, '\0');
  Put16(&s, static_cast<uint32_t>(count));
  for (int g = 0; g < count; ++g)
    Put16(&s, g == 1 ? 36 : g == 2 ? 258 : 0);
  s.push_back(9);
  s += "zorkglyph";
  return s;
}

SFontEncoding Names(std::initializer_list<std::pair<int, const char*>> entries) {
  SFontEncoding e;
  for (const auto& [code, name] : entries)
    e.names[size_t(code)] = name;
  return e;
}

TEST(TrueTypeGlyphs, CodesReachGlyphsTheWayTheFontKindAsks) {
  // LibreOffice's subsets: (1,0) keyed by code, symbolic, no encoding names.
  const std::string mac = Cmap({{1, 0, Format0({0, 1, 2, 3})}});
  // A symbol font: (3,0) at 0xF000 + code.
  const std::string symbol = Cmap({{3, 0, Format4({{0xF041, 5}, {0xF042, 6}})}});
  // A text font: (3,1) by Unicode, and (1,0) with other glyphs for the same codes.
  const std::string text = Cmap(
      {{1, 0, Format0(std::vector<uint8_t>(256, 7))}, {3, 1, Format4({{0x41, 3}, {0xE9, 4}})}});
  const SFontEncoding ae = Names({{0x41, "A"}, {0x42, "eacute"}, {0x43, "zorkglyph"}});

  struct Case {
    const char* name;
    std::string cmap;
    bool symbolic;
    int code, glyph;
  };
  const Case cases[] = {
      {"mac by code", mac, true, 2, 2},
      {"mac by code, non-symbolic without names", mac, false, 3, 3},
      {"symbol at F000", symbol, true, 0x41, 5},
      {"symbol code falls back on the post name", symbol, true, 0x43, 2},
      {"symbol code without glyph or name", symbol, true, 0x44, 0},
      {"unicode by name", text, false, 0x41, 3},
      {"unicode by renamed code", text, false, 0x42, 4},
      {"post name when no cmap has it", text, false, 0x43, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTrueTypeGlyphs glyphs(c.cmap, Post2(10), 10);
    EXPECT_EQ(glyphs.ResolveCodes(&ae, c.symbolic)[size_t(c.code)], c.glyph);
  }
  // Without any cmap the codes are the glyph indexes, below the glyph count only.
  const auto bare = TTrueTypeGlyphs("", "", 5).ResolveCodes(nullptr, true);
  EXPECT_EQ(bare[4], 4);
  EXPECT_EQ(bare[5], 0);
}

TEST(TrueTypeGlyphs, LyingCmapsGiveNoGlyphAndReadNothingOutside) {
  std::vector<std::string> hostile;
  // A subtable offset past the table.
  std::string far = Cmap({{1, 0, Format0({0, 1})}});
  far[11] = static_cast<char>(0xF0);
  hostile.push_back(far);
  // A format 4 segment count far beyond its length.
  std::string segs = Cmap({{3, 1, Format4({{0x41, 3}})}});
  segs[12 + 6] = static_cast<char>(0xFF);
  hostile.push_back(segs);
  // A format 12 claiming a million groups, and a glyph beyond the glyph count.
  std::string f12;
  Put16(&f12, 12);
  Put16(&f12, 0);
  Put32(&f12, 28);
  Put32(&f12, 0);
  Put32(&f12, 1000000);
  Put32(&f12, 0x41);
  Put32(&f12, 0x41);
  Put32(&f12, 60000);
  hostile.push_back(Cmap({{3, 1, f12}}));
  // A table cut inside its subtable records.
  hostile.push_back(Cmap({{1, 0, Format0({0, 1})}}).substr(0, 9));
  const SFontEncoding a = Names({{0x41, "A"}});
  for (const std::string& cmap : hostile) {
    const TTrueTypeGlyphs glyphs(cmap, Post2(1000).substr(0, 40), 10);
    const auto resolved = glyphs.ResolveCodes(&a, false);
    EXPECT_EQ(resolved[0x41], 0);
  }
}

}  // namespace
