// The parser's pool of coding buffers and the library's owned text string.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pdf/core/filters/FilterBuffers.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/TextString.h"

namespace pdf {
namespace {

TEST(FilterBuffers, AcquireReusesFreeBuffersThatFit) {
  TParser parser;
  TFilterBufList* pool = parser.FilterBuffers();
  EXPECT_EQ(parser.FilterBuffers(), pool);
  FilterBuffer* a = pool->Acquire(0);
  EXPECT_EQ(a->size, 0xFFFFFu);
  EXPECT_EQ(a->capacity, 0x100000u);
  EXPECT_EQ(a->buffer[a->size], 0);
  EXPECT_EQ(a->read, a->buffer);
  // A busy buffer is not handed out twice.
  FilterBuffer* b = pool->Acquire(100);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->size, 100u);
  a->end = a->buffer + 10;
  a->read = a->buffer + 5;
  a->Release();
  EXPECT_EQ(a->read, a->buffer);
  EXPECT_EQ(a->end, nullptr);
  // The first free buffer that is large enough, in pool order.
  EXPECT_EQ(pool->Acquire(50), a);
  FilterBuffer* large = pool->Acquire(0x200000);
  EXPECT_EQ(pool->GetCount(), 3u);
  pool->ReleaseAll();
  EXPECT_EQ(pool->Acquire(0x100000), large);
  EXPECT_EQ(pool->Acquire(10), a);
  EXPECT_EQ(pool->Acquire(10), b);
  pool->Clear();
  EXPECT_EQ(pool->GetCount(), 0u);
}

TEST(FilterBuffers, AttachedBlocksStayTheOwners) {
  std::vector<uint8_t> own(65, 7);
  {
    TFilterBufList pool;
    FilterBuffer* f = pool.Acquire(16);
    f->Attach(own.data(), own.size());
    EXPECT_EQ(f->size, 64u);
    EXPECT_EQ(f->buffer, own.data());
    // Clearing (or destroying) the pool leaves the caller's block alone.
    pool.Clear();
    f = pool.Acquire(16);
    f->Attach(own.data(), own.size());
    // Given back, the record forgets the block: never handed out again, never freed.
    f->Release();
    EXPECT_EQ(f->buffer, nullptr);
    FilterBuffer* g = pool.Acquire(16);
    EXPECT_NE(g->buffer, own.data());
    try {
      g->Attach(own.data(), 0);
      FAIL();
    } catch (const TException& e) {
      EXPECT_EQ(e.code(), 34);
    }
  }
  EXPECT_EQ(own[0], 7);
}

TEST(TextString, OwnedTextIsFreedWithTheRecord) {
  auto* s = new TextString();
  s->Set(3, "abc");
  EXPECT_EQ(s->length, 3);
  EXPECT_EQ(s->owned, 1);
  EXPECT_EQ(s->wide, 0);
  EXPECT_EQ(std::memcmp(s->data, "abc", 4), 0);
  s->Set(0, nullptr);
  EXPECT_EQ(s->data[0], 0);
  delete s;  // the text and the record (the leak checker sees either left behind)

  // Borrowed text is the caller's.
  uint8_t wide[] = {0xFE, 0xFF, 0, 'A', 0, 0};
  {
    TextString t;
    t.Borrow(2, wide, true);
    EXPECT_EQ(t.wide, 1);
    EXPECT_EQ(t.owned, 0);
  }
  EXPECT_EQ(wide[3], 'A');
  TextString u;
  u.Set(2, "xy");
  u.Free();
  EXPECT_EQ(u.data, nullptr);
  EXPECT_EQ(u.length, 0);
  EXPECT_EQ(u.owned, 0);
}

}  // namespace
}  // namespace pdf
