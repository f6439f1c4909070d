// The path converter shared by every area that opens files or starts programs.
#include "platform/win/NativePath.h"

#include <gtest/gtest.h>

#include <string>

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

// File names are bytes: each byte that is no part of well-formed UTF-8 comes back as itself,
// while the well-formed characters beside it convert as text.
TEST(NativePath, NamesThatAreNotUtf8KeepEveryByte) {
  struct Case {
    std::string native;
    std::u16string wide;
  };
  const Case cases[] = {
      {"/tmp/bad\xff.png", u"/tmp/bad\xdcff.png"},
      {"\xc3", u"\xdcc3"},                                        // a lead byte at the end
      {"a\xe2\x82z", u"a\xdce2\xdc82z"},                          // a sequence cut short
      {"\xed\xb2\x80", u"\xdced\xdcb2\xdc80"},                    // an encoded surrogate
      {"\xc0\xaf", u"\xdcc0\xdcaf"},                              // an overlong "/"
      {"\x80\xc3\xa9", u"\xdc80\u00e9"},                          // a stray byte, then "é"
      {"\xf0\x9f\x98\x80\x80", u"\U0001F600\xdc80"},              // a character, then a stray byte
      {"caf\xe9 \xc3\xa9t\xc3\xa9", u"caf\xdce9 \u00e9t\u00e9"},  // Latin-1 beside UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    EXPECT_EQ(win::WidePath(c.native), c.wide);
    EXPECT_EQ(win::NativePath(std::u16string_view(win::WidePath(c.native))), c.native);
  }
  // Lone surrogates other than the escaped bytes are text that cannot be written: U+FFFD.
  EXPECT_EQ(win::NativePath(std::u16string_view(u"a\xd800"
                                                u"b\xdc7f")),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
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
