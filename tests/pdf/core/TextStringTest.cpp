// TextString copies, byte-order-mark detection, widening and comparison.
#include "pdf/core/runtime/TextString.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pdf {
namespace {

TEST(TextStringOps, CopyKeepsWidthAndSpare) {
  TextString a;
  a.Set(3, "abc");
  a.spare = 7;
  TextString b;
  b.Copy(&a);
  EXPECT_EQ(b.length, 3);
  EXPECT_EQ(b.spare, 7);
  EXPECT_EQ(b.owned, 1);
  EXPECT_NE(b.data, a.data);
  EXPECT_TRUE(b.Equals(a));
  b.Copy(&b);
  b.Copy(nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data), "abc");
  a.ToWide();
  b.Copy(&a);
  EXPECT_EQ(b.wide, 1);
  EXPECT_EQ(std::memcmp(b.data, a.data, 8), 0);
  TextString empty;
  b.Copy(&empty);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.data, nullptr);
}

TEST(TextStringOps, CheckUnicodeAndToWide) {
  TextString s;
  s.Set(4, "\xFE\xFF\x00\x41");
  s.CheckUnicode();
  EXPECT_EQ(s.wide, 1);
  s.Set(1, "\xFE");
  s.CheckUnicode();
  EXPECT_EQ(s.wide, 0);
  s.Set(6, "a\xC3\xA9\xE2\x82\xAC");  // "aé€" in the ANSI code page (UTF-8 here)
  s.ToWide();
  ASSERT_EQ(s.length, 3);
  const auto* units = reinterpret_cast<const char16_t*>(s.data);
  EXPECT_EQ(units[0], u'a');
  EXPECT_EQ(units[1], 0xE9);
  EXPECT_EQ(units[2], 0x20AC);
  EXPECT_EQ(units[3], 0);
  TextString empty;
  empty.ToWide();
  EXPECT_EQ(empty.wide, 0);
}

// Texts with bytes after a zero differ when those bytes do (CFF objects hold zero bytes).
TEST(TextStringOps, EqualsComparesTheWholeText) {
  TextString a, b;
  a.Set(3, "a\0b");
  b.Set(3, "a\0c");
  EXPECT_FALSE(a.Equals(b));
  b.Set(3, "a\0b");
  EXPECT_TRUE(a.Equals(b));
  b.Set(2, "a\0");
  EXPECT_FALSE(a.Equals(b));
  TextString none;
  EXPECT_FALSE(a.Equals(none));
  EXPECT_TRUE(none.Equals(TextString()));
}

}  // namespace
}  // namespace pdf
