#include "platform/vcl/Classes.h"

#include <gtest/gtest.h>

#include <vector>

namespace vcl {
namespace {

std::vector<String> Items(const TStringList& list) {
  std::vector<String> out;
  out.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i)
    out.push_back(list[i]);
  return out;
}

TEST(StringList, DelimitedTextSplitsOnBlanksAndCommasWithQuotedGroups) {
  struct Case {
    const char16_t* text;
    std::vector<String> items;
  } cases[] = {
      {u"pdf,doc", {u"pdf", u"doc"}},
      {u"pdf, doc  txt", {u"pdf", u"doc", u"txt"}},
      {u"\"my ext\",b", {u"my ext", u"b"}},
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"  ", {}},
      {u"\"unterminated", {u"unterminated"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetDelimitedText(c.text);
    EXPECT_EQ(Items(list), c.items) << std::string(c.text, c.text + 0);
  }
}

TEST(StringList, DelimitedTextRoundTrips) {
  TStringList list;
  list.Add(u"plain");
  list.Add(u"with blank");
  list.Add(u"quo\"te");
  TStringList back;
  back.SetDelimitedText(list.DelimitedText());
  EXPECT_EQ(Items(back), Items(list));
}

TEST(StringList, SortedIgnoresDuplicatesAndCase) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupIgnore);
  list.Add(u"b");
  list.Add(u"A");
  list.Add(u"B");
  list.Add(u"c");
  EXPECT_EQ(Items(list), (std::vector<String>{u"A", u"b", u"c"}));
  EXPECT_EQ(list.IndexOf(u"C"), 2);
  EXPECT_EQ(list.IndexOf(u"d"), -1);
  list.Delete(0);
  EXPECT_EQ(list.IndexOf(u"a"), -1);
}

TEST(StringList, DupErrorRaises) {
  TStringList list;
  list.SetDuplicates(TDuplicates::dupError);
  list.Add(u"x");
  EXPECT_THROW(list.Add(u"X"), Exception);
  EXPECT_EQ(list.Count(), 1);
}

struct Counted : TObject {
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  int* alive_;
};

TEST(StringList, OwnedObjectsDieWithTheirItems) {
  int alive = 0;
  {
    TStringList list(true);
    list.AddObject(u"a", new Counted(&alive));
    list.AddObject(u"b", new Counted(&alive));
    EXPECT_EQ(alive, 2);
    list.Delete(0);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace vcl
