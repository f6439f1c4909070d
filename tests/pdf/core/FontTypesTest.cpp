// The document's font-type list: name order, kinds, whole-name lookups and its line format.
#include "pdf/core/fonts/FontTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

class FontTypesTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override { GeneralTerminate(); }
};

TEST_F(FontTypesTest, ListHoldsTheEightSubtypesInNameOrder) {
  std::unique_ptr<TSortedList> list(NewFontTypeList());
  ASSERT_EQ(list->GetCount(), 8u);
  std::string lines;
  char line[64];
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    FormatFontTypeEntry(line, sizeof line, list->GetItem(static_cast<int>(i)), static_cast<int>(i));
    lines += line;
  }
  EXPECT_EQ(lines,
            "0\tCIDFont\t5\n1\tCIDFontType0\t6\n2\tCIDFontType2\t7\n3\tMMType1\t2\n"
            "4\tTrueType\t4\n5\tType0\t0\n6\tType1\t1\n7\tType3\t3\n");
  FormatFontTypeEntry(line, sizeof line, nullptr, 0);
  EXPECT_STREQ(line, "<NULL>\n");
}

// A list dump takes the answer as the length of what the buffer holds.
TEST_F(FontTypesTest, LineIsCutToTheBufferAndNeedsOne) {
  std::unique_ptr<TSortedList> list(NewFontTypeList());
  char line[8];
  EXPECT_EQ(FormatFontTypeEntry(line, sizeof line, list->GetItem(0), 0), 7);
  EXPECT_STREQ(line, "0\tCIDFo");
  EXPECT_EQ(FormatFontTypeEntry(nullptr, 64, list->GetItem(0), 0), 0);
  EXPECT_EQ(FormatFontTypeEntry(line, 0, nullptr, 0), 0);
}

TEST_F(FontTypesTest, LookupsTakeWholeNamesOnly) {
  std::unique_ptr<TSortedList> list(NewFontTypeList());
  const struct {
    const char* name;
    int32_t kind;
  } cases[] = {{"Type0", 0},    {"Type1", 1},        {"MMType1", 2},      {"Type3", 3},
               {"TrueType", 4}, {"CIDFont", 5},      {"CIDFontType0", 6}, {"CIDFontType2", 7},
               {"Type", -1},    {"CIDFontType", -1}, {"Type1C", -1},      {"CIDFontType2X", -1},
               {"", -1},        {"type1", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookupFontType(list.get(), c.name, std::strlen(c.name)), c.kind);
    EXPECT_EQ(LookupFontType(nullptr, c.name, std::strlen(c.name)), c.kind);
  }
  // A key longer than an item is compared over the item's bytes only.
  const SFontTypeEntry shorter{"CIDFont", 7, 5}, longer{"CIDFontType0", 12, 6};
  EXPECT_EQ(CompareKeyPrefix(&shorter, &longer, nullptr), -1);
  EXPECT_EQ(CompareKeyPrefix(&longer, &shorter, nullptr), 0);
  EXPECT_EQ(CompareFontTypeNames(&longer, &shorter, nullptr), 1);
  EXPECT_EQ(CompareKeyPrefix(nullptr, &shorter, nullptr), -2);
}

}  // namespace
}  // namespace pdf
