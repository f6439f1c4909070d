// The per-thread context, the allocation families and the keyword table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/core/runtime/Utility.h"

namespace pdf {
namespace {

struct ScopedInit {
  ScopedInit() { GeneralInit(); }
  ~ScopedInit() { GeneralTerminate(); }
};

TEST(KeywordTableTest, SortedWithIdsEqualToRanks) {
  for (int i = 0; i < kKeywordCount; ++i) {
    const SKeyword& row = kKeywordTable[i];
    EXPECT_EQ(row.id, static_cast<uint32_t>(i));
    EXPECT_EQ(row.length, std::strlen(row.text));
    EXPECT_LE(row.length, 25u) << row.text;
    if (i > 0) {
      EXPECT_LT(std::strcmp(kKeywordTable[i - 1].text, row.text), 0) << row.text;
    }
  }
  // Lower-case structural words sort after every upper-case key.
  EXPECT_STREQ(kKeywordTable[kKwEndobj].text, "endobj");
  EXPECT_EQ(kKeywordTable[kKwEndobj - 1].text[0], 'Z');
}

TEST(KeywordTableTest, LookupThroughTheThreadList) {
  EXPECT_EQ(LookupKeyword("Type", 4), kNoKeyword);  // no context yet
  ScopedInit init;
  struct Case {
    const char* text;
    int id;
  } cases[] = {{"Type", 207},   {"type", -3},   {"Pages", 164},  {"Page", 163},
               {"endobj", 225}, {"Filter", 87}, {"Filters", -3}, {"%EOF", 0},
               {"xref", 232},   {"", -3},       {"zzz", -3},     {"A", -3}};
  for (const Case& c : cases)
    EXPECT_EQ(LookupKeyword(c.text, 0), c.id) << c.text;
  for (int i = 0; i < kKeywordCount; ++i)
    ASSERT_EQ(LookupKeyword(kKeywordTable[i].text, 0), i);
  EXPECT_STREQ(KeywordList()->GetName(), "gpKeyWordLst");
}

TEST(ThreadContextTest, LifeCycle) {
  EXPECT_EQ(CurrentContext(), nullptr);
  GeneralTerminate();  // nothing to do
  GeneralInit();
  ThreadContext* first = CurrentContext();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->heap, nullptr);
  EXPECT_NE(first->image_buffers, nullptr);
  EXPECT_EQ(KeywordList()->GetCount(), static_cast<uint32_t>(kKeywordCount));
  // A second init releases the first context (LeakSanitizer watches) and builds a new one.
  GeneralInit();
  EXPECT_NE(CurrentContext(), nullptr);
  GeneralTerminate();
  EXPECT_EQ(CurrentContext(), nullptr);
  EXPECT_EQ(KeywordList(), nullptr);
}

TEST(ThreadContextTest, ReservedSlotsAreReleasedInOrder) {
  static std::string order;
  order.clear();
  {
    ScopedInit init;
    ThreadContext* context = CurrentContext();
    auto make = [](char c) {
      char* p = static_cast<char*>(PDFAlloc(1));
      *p = c;
      return p;
    };
    auto release = [](void* object) {
      order += *static_cast<char*>(object);
      PDFFree(object);
    };
    context->device_gray = {make('g'), release};
    context->device_rgb = {make('r'), release};
    context->device_cmyk = {make('c'), release};
    context->font_resources = {make('f'), release};
    context->font_mapper = {make('m'), release};
  }
  EXPECT_EQ(order, "fcrgm");
}

TEST(ThreadContextTest, ImageBuffersAreReleasedAtTerminate) {
  ScopedInit init;
  static char block[16];
  RegisterImageBuffer(12, 0, block);
  auto* entry = static_cast<ImageBufferEntry*>(PDFAlloc(sizeof(ImageBufferEntry)));
  SetImageBufferEntry(entry, nullptr, -1, -1);
  CurrentContext()->image_buffers->Append(entry);
  ASSERT_EQ(CurrentContext()->image_buffers->GetCount(), 2u);
  auto* first = static_cast<ImageBufferEntry*>(CurrentContext()->image_buffers->GetItem(0));
  EXPECT_EQ(first->object_number, 12);
  EXPECT_EQ(first->buffer, block);
  EXPECT_EQ(entry->object_number, -1);
  // The entry records go at terminate; the buffers they name stay with their owners.
}

TEST(MemoryTest, BlocksCrossFamiliesAndHeaps) {
  // Before init: the standard heap; after: the thread heap. Either is released correctly.
  void* early = PDFAlloc(40);
  auto* early_list = new TList(4, kNoMax, nullptr, 0, 0);
  early_list->Append(TLibAlloc(8));
  ScopedInit init;
  void* late = TLibAlloc(24);
  late = TLibRealloc(late, 4000);
  std::memset(late, 1, 4000);
  PDFFree(late);
  TLibFree(early);
  delete early_list;
  void* moved = TLibRealloc(nullptr, 10);
  PDFFree(moved);
  PDFFree(nullptr);
  TLibFree(nullptr);
  EXPECT_THROW(PDFAlloc(SIZE_MAX - 4), TException);
  EXPECT_THROW(TLibRealloc(PDFAlloc(1), SIZE_MAX - 4), TException);
}

// Lists kept in a process-wide cache are built in a standard-heap scope: they outlive the
// context of the thread that built them, and any thread may release them.
TEST(MemoryTest, StandardHeapScopeOutlivesTheContext) {
  GeneralInit();
  TList* shared;
  {
    TStandardHeapScope scope;
    EXPECT_EQ(CurrentThreadHeap(), nullptr);
    shared = new TList(2, kNoMax, nullptr, 0, 0);
    for (int i = 0; i < 5; ++i)
      shared->Append(TLibAlloc(16));
  }
  EXPECT_NE(CurrentThreadHeap(), nullptr);
  GeneralTerminate();
  std::thread other([shared] {
    ScopedInit init;
    EXPECT_EQ(shared->GetCount(), 5u);
    std::memset(shared->GetItem(0), 1, 16);
    delete shared;
  });
  other.join();
}

TEST(ProgramFolderTest, ComputedOnceAndReplaceable) {
  std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  SetProgramFolderForTesting("/tmp/x");
  EXPECT_EQ(ProgramFilePath("RGB.icm"), "/tmp/x/RGB.icm");
  SetProgramFolderForTesting("");
  EXPECT_EQ(ProgramFolder(), folder);
}

}  // namespace
}  // namespace pdf
