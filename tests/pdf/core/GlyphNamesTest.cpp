// The glyph-name table and its lookup, judged by fontTools' copy of the glyph list.
#include "pdf/core/runtime/GlyphNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

int32_t Lookup(const char* name) {
  return GlyphNameToUnicode(name, std::strlen(name));
}

TEST(GlyphNames, NamesRulesAndFallbacks) {
  const std::pair<const char*, int32_t> cases[] = {
      {"A", 0x41},     {"Euro", 0x20AC}, {"fi", 0xFB01},      {"quoteright", 0x2019},
      {".notdef", 0},  {".null", 0},     {"nosuchglyph", 32}, {"uni20AC", 0x20AC},
      {"uni20ac", 32}, {"uniD800", 32},  {"uni20AC20AC", 32}, {"u1F600", 0x1F600},
      {"u110000", 32}, {"u41", 32},      {"a", 0x61},         {"aa", 32}};
  for (const auto& [name, value] : cases)
    EXPECT_EQ(Lookup(name), value) << name;
  EXPECT_EQ(GlyphNameToUnicode(nullptr, 0), 32);
}

TEST(GlyphNames, TableIsSortedAndCountsHold) {
  std::map<int32_t, int> values;
  const SGlyphUnicode* table = GlyphNameTable();
  for (uint32_t i = 0; i < kGlyphNameCount; ++i) {
    ++values[table[i].code];
    ASSERT_EQ(table[i].length, std::strlen(table[i].name));
    if (i > 0) {
      ASSERT_LT(CompareGlyphNames(&table[i - 1], &table[i], nullptr), 0) << i;
    }
  }
  EXPECT_EQ(values.size(), kGlyphCodeCount);
}

TEST(GlyphNames, ThreadListsCoverTheTable) {
  GeneralInit();
  ThreadContext* context = CurrentContext();
  ASSERT_NE(context, nullptr);
  ASSERT_NE(UnicodeSortList(context), nullptr);
  EXPECT_EQ(UnicodeSortList(context)->GetCount(), kGlyphNameCount);
  EXPECT_EQ(UnicodeSortListByCode(context)->GetCount(), kGlyphCodeCount);
  // For a value with several names the code-ordered list keeps the first name.
  SGlyphUnicode key{0x2206, nullptr, 0};  // "Delta" and "increment"
  const int at = UnicodeSortListByCode(context)->Find(&key);
  ASSERT_GE(at, 0);
  EXPECT_STREQ(static_cast<SGlyphUnicode*>(UnicodeSortListByCode(context)->GetItem(at))->name,
               "Delta");
  GeneralTerminate();
}

// Every entry of fontTools' list of glyph names for new fonts maps the same here.
TEST(GlyphNames, AgreesWithFontTools) {
  FILE* pipe = popen(
      "/usr/bin/python3 -c \"from fontTools.agl import AGL2UV\n"
      "for n, v in sorted(AGL2UV.items()):\n  print(n, v)\"",
      "r");
  ASSERT_NE(pipe, nullptr);
  char name[128];
  long value = 0;
  uint32_t seen = 0;
  while (std::fscanf(pipe, "%127s %ld", name, &value) == 2) {
    ++seen;
    EXPECT_EQ(FindGlyphName(name, std::strlen(name)), value) << name;
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_GT(seen, 500u);
}

}  // namespace
}  // namespace pdf
