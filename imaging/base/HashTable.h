// glib::HashTable: a chained hash table whose cells come from a glib::ChunkPool. Each bucket's
// list is kept in ascending hash order and, among equal hashes, in the compare callback's
// order, so a lookup stops early and an equal key is found next to its place. The table
// doubles its buckets (splitting the lists) when growing is allowed and the key count reaches
// the bucket count. The colour counter of the watermark and the TIFF writer's tag table use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glib {

// One cell of a table: the link, the key's hash, the key and its value.
struct HashCell {
  HashCell* next;
  uint32_t hash;
  uintptr_t key;
  uintptr_t value;
};

// Blocks of cells chained through their first word; the free cells are chained through their
// next links. The bucket array lives with the pool and is released with it.
class ChunkPool {
 public:
  ChunkPool() = default;
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  ~ChunkPool() { Free(); }

  // Allocates one block of n cells, links it in front of the block chain and makes its cells
  // (chained in order, the last one ending the list) the free list. False when n is 0 or the
  // block cannot be allocated.
  bool AddBlock(uint32_t n);
  // Releases every block of the chain, then the bucket array.
  void Free();

  HashCell* TakeFree();
  void GiveBack(HashCell* cell);

  void* blocks = nullptr;
  HashCell** buckets = nullptr;
  HashCell* free_list = nullptr;
};

class HashTable {
 public:
  using HashFn = uint32_t (*)(uintptr_t key);
  using CompareFn = int (*)(uintptr_t a, uintptr_t b);
  using ReleaseFn = void (*)(uintptr_t key, uintptr_t value);

  // bucket_count is rounded up to a power of two (at least 1); capacity is the number of cells
  // each pool block adds (at least 1).
  HashTable(uint32_t bucket_count,
            uint32_t capacity,
            HashFn hash,
            CompareFn compare,
            ReleaseFn release = nullptr,
            bool grow = true);
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  ~HashTable();

  // Adds the key with its value. False without change when an equal key is held, or when no
  // cell or bucket array can be had.
  bool Insert(uintptr_t key, uintptr_t value);
  // The value's cell of an equal key, or null.
  const HashCell* Find(uintptr_t key) const;
  // Unlinks an equal key (its cell goes back to the pool; the release callback is not
  // called). When shrinking is allowed and fewer keys than buckets / 2.25 are left, the bucket
  // array halves, repeatedly while fewer keys than half the buckets are left, never below the
  // initial count. False when no equal key is held.
  bool Remove(uintptr_t key);
  // Drops every key (their cells go back to the pool, which keeps its blocks) and returns to
  // the initial bucket count.
  void Clear();
  uint32_t Count() const { return count_; }
  uint32_t BucketCount() const { return bucket_count_; }

 private:
  bool Grow();
  bool Shrink();
  bool AllocateBuckets(uint32_t n);

  uint32_t capacity_;
  uint32_t count_ = 0;
  ChunkPool pool_;
  uint32_t bucket_count_ = 0;
  uint32_t mask_ = 0;
  uint32_t initial_buckets_ = 1;
  bool grow_;
  bool shrink_ = true;
  HashFn hash_;
  CompareFn compare_;
  ReleaseFn release_;
};

}  // namespace glib
