// The glyph lists as lists of the library's family: character records with alternates, the
// sorted output glyphs and the hashed glyph table, with their callbacks and dumps.
#include "pdf/render/fontfile/GlyphLists.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

class GlyphListsTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override { GeneralTerminate(); }
};

std::string DumpOf(TList* list) {
  char path[] = "/tmp/tsl-glyph-lists-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return {};
  close(fd);
  list->DumpToFile(path, 1 << 20, 512, 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

std::unique_ptr<SCharInfo> Record(const char* name, int unicode, int width) {
  auto r = std::make_unique<SCharInfo>();
  r->name = name;
  r->Unicode = unicode;
  r->W = width;
  return r;
}

TEST_F(GlyphListsTest, CharInfoListMapsCodesIntoRecordsAndAlternates) {
  TCharInfoList list;
  list.EnsureCount(2);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetItemOrNull(2), nullptr);
  EXPECT_EQ(list.MapCode(2, 0x41, 1, false), 1);
  EXPECT_EQ(list.MapCode(2, 0x41, 1, false), 0);  // present: nothing added
  EXPECT_EQ(list.MapCode(2, 0x61, 1, true), 0);   // exclusive: refused
  EXPECT_EQ(list.MapCode(2, 0x61, 1, false), 1);  // an alternate
  EXPECT_EQ(list.MapCode(2, 0x62, 2, false), 1);
  list.SetWidth(2, 500);
  const SCharInfo* r = list.GetItemOrNull(2);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->alternates.size(), 2u);
  EXPECT_EQ(r->alternates[1]->W, 500);
  EXPECT_TRUE(list.HasUnicode(2, 0x62));
  list.GetItemOrNull(2)->name = "A";
  // The list's formatter: an empty index, then one main line with the alternates in braces.
  const std::string dump = DumpOf(&list);
  EXPECT_EQ(dump,
            "0(0000): NULL\n"
            "1(0x0001): NULL\n"
            "2(0x0002): Unicode=65(0x0041),[A(SID=0)],W=500,Lsb=0,SrcCodeLen=1\n"
            "{\n"
            "[2(0x0002): Unicode=97(0x0061),[A(SID=0)],W=500,Lsb=0,SCL=1]\n"
            "[2(0x0002): Unicode=98(0x0062),[A(SID=0)],W=500,Lsb=0,SCL=2]\n"
            "}\n");

  // Deep copies: a change to the copy leaves the source alone; a moved list keeps its records.
  TCharInfoList copy;
  copy.Assign(list);
  copy.GetItemOrNull(2)->alternates[0]->Unicode = 0x7A;
  EXPECT_EQ(list.GetItemOrNull(2)->alternates[0]->Unicode, 0x61);
  TCharInfoList moved(std::move(copy));
  // NOLINTNEXTLINE(bugprone-use-after-move): a moved list is left empty.
  EXPECT_EQ(copy.GetCount(), 0);
  ASSERT_EQ(moved.GetCount(), 3);
  EXPECT_EQ(moved.GetItemOrNull(2)->alternates[0]->Unicode, 0x7A);
  // Merge keeps a record's own width and gives its alternates that width.
  TCharInfoList target;
  target.AddAlternate(2, Record("x", 0x78, 300));
  target.Merge(list);
  EXPECT_EQ(target.GetItemOrNull(2)->name, "A");
  EXPECT_EQ(target.GetItemOrNull(2)->W, 300);
  EXPECT_EQ(target.GetItemOrNull(2)->alternates[1]->W, 300);
  int index = 0;
  EXPECT_EQ(target.FindByName("A", &index), target.GetItemOrNull(2));
  EXPECT_EQ(index, 2);
  target.Clear();
  EXPECT_EQ(target.GetCount(), 0);
}

TEST_F(GlyphListsTest, CharStringsListKeepsTheFirstGlyphOfAValue) {
  TCharStringsList list;
  for (auto [name, unicode] : {std::pair{"b", 0x62}, {"a", 0x61}, {"b2", 0x62}, {"n", 0}}) {
    SCharString g;
    g.name = name;
    g.Unicode = unicode;
    list.Add(g);
  }
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetItem(0).name, "n");
  EXPECT_EQ(list.GetItem(1).name, "a");
  EXPECT_EQ(list.GetItem(2).name, "b");
  EXPECT_EQ(list.CheckSorted(), 1);
  list.keep_source_indexes = 1;
  TCharStringsList copy;
  copy.CopyFrom(list);
  ASSERT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(copy.GetItem(2).name, "b");
  EXPECT_EQ(copy.keep_source_indexes, 1);
}

TEST_F(GlyphListsTest, GlyphTableHashesByValue) {
  EXPECT_EQ(HashCodeKey(reinterpret_cast<const void*>(intptr_t{0x12345})), 0x45 + 0x23);
  TGlyphTable table;
  // 0x0102 and 0x0201 share a bucket; a value's first record is the one found.
  table.Add(*Record("first", 0x0102, 1));
  table.Add(*Record("other", 0x0201, 2));
  table.Add(*Record("second", 0x0102, 3));
  EXPECT_EQ(HashGlyphCode(Record("", 0x0102, 0).get()), 3);
  EXPECT_EQ(table.Count(), 3);
  ASSERT_NE(table.Find(0x0102), nullptr);
  EXPECT_EQ(table.Find(0x0102)->name, "first");
  EXPECT_EQ(table.Find(0x0201)->W, 2);
  EXPECT_EQ(table.Find(0x41), nullptr);
  EXPECT_EQ(table.Dump(),
            "0(0000): Unicode=258(0x0102),[first(SID=0)],W=1,Lsb=0,SrcCodeLen=0\n"
            "1(0x0001): Unicode=258(0x0102),[second(SID=0)],W=3,Lsb=0,SrcCodeLen=0\n"
            "2(0x0002): Unicode=513(0x0201),[other(SID=0)],W=2,Lsb=0,SrcCodeLen=0\n");
  const std::string dump = DumpOf(&table);
  EXPECT_NE(dump.find("Item 3:\n0(0000): Unicode=258(0x0102),[first(SID=0)]"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("Max items=3 in item index=3\n"), std::string::npos);

  // Publishing with the PDF widths: a code below FirstChar keeps its own width.
  TCharInfoList list;
  list.AddAlternate(31, Record("below", 31, 111));
  list.AddAlternate(33, Record("inside", 33, 222));
  SPdfWidths widths;
  widths.first = 32;
  widths.last = 33;
  widths.widths = {600, 700};
  TGlyphTable published;
  PublishCharInfoList(list, widths, true, &published);
  EXPECT_TRUE(published.filled);
  EXPECT_EQ(published.Find(31)->W, 111);
  EXPECT_EQ(published.Find(33)->W, 1400);
}

}  // namespace
}  // namespace pdf
