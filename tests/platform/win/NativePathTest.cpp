// The path converter shared by every area that opens files or starts programs.
#include "platform/win/NativePath.h"

#include <gtest/gtest.h>

namespace {

TEST(NativePath, ConvertsWindowsPaths) {
  struct Case {
    const char16_t* in;
    const char* out;
  };
  const Case cases[] = {
      {u"C:\\Users\\a\\file.txt", "/Users/a/file.txt"},
      {u"\\\\?\\D:\\spool\\x.spl", "/spool/x.spl"},
      {u"c:/mixed\\seps/", "/mixed/seps/"},
      {u"C:", "/"},
      {u"relative\\name", "relative/name"},
      {u"/already/native", "/already/native"},
      {u"\\tmp\\\u00e9t\u00e9", "/tmp/\xc3\xa9t\xc3\xa9"},
      {u"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win::NativePath(std::u16string_view(c.in)), c.out);
}

TEST(NativePath, WidePathRoundTrips) {
  EXPECT_EQ(win::WidePath("/tmp/\xc3\xa9t\xc3\xa9"), u"/tmp/\u00e9t\u00e9");
}

}  // namespace

TEST(NativePath, FileNameOfSplitsAtTheSeparatorsOfEachKind) {
  EXPECT_EQ(win::FileNameOf(u"C:\\in/sub\\a b.pdf"), u"a b.pdf");
  EXPECT_EQ(win::FileNameOf(u"name.pdf"), u"name.pdf");
  EXPECT_EQ(win::FileNameOf(u"C:\\in\\"), u"");
  // A native path keeps "\" as part of the name.
  EXPECT_EQ(win::FileNameOf("/tmp/a\\b.pdf"), "a\\b.pdf");
  EXPECT_EQ(win::FileNameOf("tslcore"), "tslcore");
}
