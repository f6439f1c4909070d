#include "platform/vcl/SysUtils.h"

#include <gtest/gtest.h>

namespace vcl {
namespace {

TEST(SysUtils, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(u"  abc  "), u"abc");
  EXPECT_EQ(Trim(u"\t\r\nabc d\x01"), u"abc d");
  EXPECT_EQ(Trim(u"   "), u"");
  EXPECT_EQ(TrimLeft(u"  a "), u"a ");
  EXPECT_EQ(TrimRight(u"  a "), u"  a");
}

TEST(SysUtils, NumbersParseOrFallBack) {
  struct Case {
    const char16_t* text;
    int32_t expected;
  } cases[] = {{u"42", 42},         {u" -7 ", -7},
               {u"$1F", 31},        {u"0x10", 16},
               {u"abc", -1},        {u"", -1},
               {u"12a", -1},        {u"2147483647", 2147483647},
               {u"2147483648", -1}, {u"-2147483648", INT32_MIN}};
  for (const auto& c : cases)
    EXPECT_EQ(StrToIntDef(c.text, -1), c.expected);
}

TEST(SysUtils, FormatDateTimeIsLocaleFree) {
  TDateTime t = EncodeDateTime(2026, 3, 7, 14, 5, 9, 42);
  EXPECT_EQ(FormatDateTime(u"yyyy.mm.dd hh:nn:ss.zzz", t), u"2026.03.07 14:05:09.042");
  // "mm" right after an hour is minutes.
  EXPECT_EQ(FormatDateTime(u"hh:mm", t), u"14:05");
  EXPECT_EQ(FormatDateTime(u"d/m/yy h:n:s", t), u"7/3/26 14:5:9");
  EXPECT_EQ(FormatDateTime(u"dd mmm yyyy \"at\" hh", t), u"07 Mar 2026 at 14");
  EXPECT_EQ(FormatDateTime(u"h am/pm", t), u"2 pm");
  // The date half survives a round trip through the day count.
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), &y, &mo, &d, &h, &mi, &s, &ms);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 18991230);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 12, 0, 0, 0), 0.5);
}

TEST(SysUtils, CaseHelpers) {
  EXPECT_EQ(UpperCase(u"abcÿé"), u"ABCŸÉ");
  EXPECT_EQ(LowerCase(u"ÀBCЖ"), u"àbcж");
  EXPECT_TRUE(SameText(u"Hello", u"hELLO"));
  EXPECT_FALSE(SameText(u"Hello", u"Hell"));
}

}  // namespace
}  // namespace vcl
