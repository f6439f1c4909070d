// The hash table's removal, shrinking and clearing as the TIFF writer's tag table uses them,
// and the zlib deflate wrapper's round trip through zlib's own inflate.
#include "imaging/base/HashTable.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/ZlibDeflate.h"

namespace {

uint32_t Hash(uintptr_t key) {
  return static_cast<uint32_t>(key);
}
int Compare(uintptr_t a, uintptr_t b) {
  return static_cast<int>(static_cast<int64_t>(a) - static_cast<int64_t>(b));
}

TEST(HashTableRemoval, ShrinksToTheInitialSizeAndClears) {
  glib::HashTable table(512, 512, Hash, Compare);
  for (uintptr_t k = 1; k <= 3000; ++k)
    ASSERT_TRUE(table.Insert(k, k * 2));
  EXPECT_EQ(table.BucketCount(), 4096u);
  EXPECT_FALSE(table.Remove(5000));
  for (uintptr_t k = 1; k <= 2990; ++k)
    ASSERT_TRUE(table.Remove(k)) << k;
  EXPECT_EQ(table.Count(), 10u);
  EXPECT_EQ(table.BucketCount(), 512u);  // never below the initial count
  for (uintptr_t k = 2991; k <= 3000; ++k) {
    const glib::HashCell* cell = table.Find(k);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->value, k * 2);
  }
  EXPECT_EQ(table.Find(100), nullptr);
  // Halving happens once the keys fall below buckets / 2.25.
  for (uintptr_t k = 1; k <= 1000; ++k)
    ASSERT_TRUE(table.Insert(k, k));
  EXPECT_EQ(table.BucketCount(), 1024u);
  for (uintptr_t k = 1; k <= 540; ++k)
    ASSERT_TRUE(table.Remove(k));
  EXPECT_EQ(table.BucketCount(), 1024u);  // 470 keys: not below 1024 / 2.25
  for (uintptr_t k = 541; k <= 554; ++k)
    ASSERT_TRUE(table.Remove(k));
  EXPECT_EQ(table.BucketCount(), 1024u);  // 456 keys
  ASSERT_TRUE(table.Remove(555));
  EXPECT_EQ(table.BucketCount(), 512u);  // 455 keys
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.BucketCount(), 512u);
  EXPECT_TRUE(table.Insert(7, 7));
}

int g_released = 0;
void CountRelease(uintptr_t, uintptr_t) {
  ++g_released;
}

TEST(HashTableRemoval, ClearReleasesEveryKeyAndTheTableServesAgain) {
  // Cleared many times over (the TIFF writer clears its tag table for each page): every key is
  // released and gone, grown buckets return to the initial count, and the cells serve again.
  glib::HashTable table(16, 64, Hash, Compare, CountRelease);
  g_released = 0;
  for (int round = 0; round < 50; ++round) {
    const uintptr_t keys = round % 2 == 0 ? 40 : 300;
    for (uintptr_t k = 1; k <= keys; ++k)
      ASSERT_TRUE(table.Insert(k, k + round));
    EXPECT_EQ(table.Find(keys)->value, keys + round);
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.BucketCount(), 16u);
    EXPECT_EQ(table.Find(1), nullptr);
  }
  EXPECT_EQ(g_released, 25 * 40 + 25 * 300);
}

TEST(ZlibDeflate, RoundTripsThroughInflateAtEveryLevelRule) {
  std::string input;
  for (int i = 0; i < 100000; ++i)
    input += static_cast<char>((i * 7) % 251 + (i / 1000));
  for (int level : {1, 5, 9, 0, 75, -1}) {
    VMemStream in(input.data(), input.size());
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(glib::DeflateStream(&in, &out, level));
    std::vector<uint8_t> back(input.size());
    uLongf size = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &size, out.GetBuffer(), static_cast<uLong>(out.GetSize())),
              Z_OK);
    EXPECT_EQ(std::string(back.begin(), back.begin() + size), input);
    // The zlib header's level bits: 0 for level 1, 1 for levels 2 to 5 (5 stands in for any
    // other value), 3 for 9.
    const int flevel = out.GetBuffer()[1] >> 6;
    EXPECT_EQ(flevel, level == 1 ? 0 : level == 9 ? 3 : 1) << level;
  }
}

}  // namespace
