// The per-thread heap: reuse of freed blocks, reallocation, destroy-all and wrong-heap frees.
#include "platform/heap/ThreadHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ThreadHeap, BlocksKeepTheirContentsAndAreReused) {
  win::ThreadHeap* heap = win::ThreadHeap::Create();
  ASSERT_NE(heap, nullptr);
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  // Sizes across every class boundary, the large path included.
  for (size_t size : {0, 1, 15, 16, 17, 511, 512, 513, 1024, 1025, 32768, 32769, 200000}) {
    auto* p = static_cast<unsigned char*>(heap->Allocate(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_GE(heap->BlockSize(p), size);
    std::memset(p, static_cast<int>(size & 0xFF), size);
    blocks.emplace_back(p, size);
  }
  for (auto& [p, size] : blocks)
    for (size_t i = 0; i < size; ++i)
      ASSERT_EQ(p[i], static_cast<unsigned char>(size & 0xFF)) << size;
  // Freed blocks return to their class.
  void* small = heap->Allocate(40);
  heap->Free(small);
  void* again = heap->Allocate(48);
#ifndef TSL_HEAP_SEPARATE_BLOCKS
  EXPECT_EQ(again, small);
#endif
  heap->Free(again);
  heap->Free(nullptr);

  auto* grown = static_cast<char*>(heap->Allocate(10));
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): ten bytes of a ten-byte block.
  std::memcpy(grown, "0123456789", 10);
  grown = static_cast<char*>(heap->Reallocate(grown, 5000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
  grown = static_cast<char*>(heap->Reallocate(grown, 4));
  EXPECT_EQ(std::memcmp(grown, "0123", 4), 0);
  EXPECT_NE(heap->Reallocate(nullptr, 8), nullptr);
  // Everything still allocated goes with the heap (LeakSanitizer checks this in sanitizer
  // builds).
  win::ThreadHeap::Destroy(heap);
}

// A large block grown among other large blocks keeps its bytes and its place in the heap's
// list: freeing its neighbours and destroying the heap touch no stale link (ASan and LSan
// check this in sanitizer builds).
TEST(ThreadHeap, LargeBlocksGrowInPlaceOfTheirLinks) {
  win::ThreadHeap* heap = win::ThreadHeap::Create();
  ASSERT_NE(heap, nullptr);
  void* first = heap->Allocate(100000);
  auto* grown = static_cast<unsigned char*>(heap->Allocate(100000));
  void* last = heap->Allocate(100000);
  std::memset(grown, 0x5A, 100000);
  for (size_t size : {size_t{1} << 20, size_t{8} << 20, size_t{64} << 20}) {
    grown = static_cast<unsigned char*>(heap->Reallocate(grown, size));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(heap->BlockSize(grown), size);
    EXPECT_EQ(grown[0], 0x5A);
    EXPECT_EQ(grown[99999], 0x5A);
    grown[size - 1] = 1;
  }
  heap->Free(first);
  heap->Free(last);
  void* kept = heap->Allocate(200000);
  ASSERT_NE(kept, nullptr);
  win::ThreadHeap::Destroy(heap);
}

TEST(ThreadHeap, HeapsOfManyThreads) {
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      win::ThreadHeap* heap = win::ThreadHeap::Create();
      std::vector<void*> live;
      for (int i = 0; i < 20000; ++i) {
        void* p = heap->Allocate(static_cast<size_t>((i * 37 + t) % 700));
        ASSERT_NE(p, nullptr);
        if (i % 3 == 0)
          heap->Free(p);
        else
          live.push_back(p);
      }
      win::ThreadHeap::Destroy(heap);
    });
  }
  for (auto& thread : threads)
    thread.join();
}

TEST(ThreadHeapDeathTest, WrongHeapAndDoubleFreeAreCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        win::ThreadHeap* a = win::ThreadHeap::Create();
        win::ThreadHeap* b = win::ThreadHeap::Create();
        b->Free(a->Allocate(32));
      },
      "wrong heap");
  EXPECT_DEATH(
      {
        win::ThreadHeap* a = win::ThreadHeap::Create();
        void* p = a->Allocate(32);
        a->Free(p);
        a->Free(p);
      },
      // With separate blocks under sanitizers, AddressSanitizer reports it first.
      "freed twice|use-after-free");
}

}  // namespace
