#include "imaging/base/HashTable.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace glib {

namespace {

// A block starts with the link to the next block, padded so that the cells are aligned.
struct BlockHead {
  void* next;
  alignas(HashCell) unsigned char cells[1];
};

constexpr size_t kCellsOffset = offsetof(BlockHead, cells);

// Inserts cell into the sorted list at *head: ascending hash, then compare order. False when
// an equal key is already there.
bool LinkSorted(HashCell** head, HashCell* cell, HashTable::CompareFn compare) {
  HashCell** at = head;
  while (*at != nullptr) {
    HashCell* c = *at;
    if (c->hash > cell->hash) {
      break;
    }
    if (c->hash == cell->hash) {
      const int order = compare(c->key, cell->key);
      if (order == 0) {
        return false;
      }
      if (order > 0) {
        break;
      }
    }
    at = &c->next;
  }
  cell->next = *at;
  *at = cell;
  return true;
}

}  // namespace

bool ChunkPool::AddBlock(uint32_t n) {
  if (n == 0 || uint64_t{n} > (SIZE_MAX - kCellsOffset) / sizeof(HashCell)) {
    return false;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(kCellsOffset + sizeof(HashCell) * n));
  if (block == nullptr) {
    return false;
  }
  *reinterpret_cast<void**>(block) = blocks;
  blocks = block;
  auto* cells = reinterpret_cast<HashCell*>(block + kCellsOffset);
  for (uint32_t i = 0; i < n; ++i) {
    cells[i].next = i + 1 < n ? &cells[i + 1] : free_list;
  }
  free_list = cells;
  return true;
}

void ChunkPool::Free() {
  while (blocks != nullptr) {
    void* next = *static_cast<void**>(blocks);
    std::free(blocks);
    blocks = next;
  }
  free_list = nullptr;
  std::free(buckets);
  buckets = nullptr;
}

HashCell* ChunkPool::TakeFree() {
  HashCell* cell = free_list;
  if (cell != nullptr) {
    free_list = cell->next;
  }
  return cell;
}

void ChunkPool::GiveBack(HashCell* cell) {
  cell->next = free_list;
  free_list = cell;
}

HashTable::HashTable(uint32_t bucket_count,
                     uint32_t capacity,
                     HashFn hash,
                     CompareFn compare,
                     ReleaseFn release,
                     bool grow)
    : capacity_(capacity == 0 ? 1 : capacity),
      grow_(grow),
      hash_(hash),
      compare_(compare),
      release_(release) {
  uint32_t n = 1;
  while (n < bucket_count && n < (1u << 30)) {
    n <<= 1;
  }
  initial_buckets_ = n;
  AllocateBuckets(n);
}

bool HashTable::AllocateBuckets(uint32_t n) {
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the buckets are pointers.
  pool_.buckets = static_cast<HashCell**>(std::calloc(n, sizeof(HashCell*)));
  if (pool_.buckets == nullptr) {
    bucket_count_ = 0;
    mask_ = 0;
    return false;
  }
  bucket_count_ = n;
  mask_ = n - 1;
  return true;
}

HashTable::~HashTable() {
  if (release_ != nullptr && pool_.buckets != nullptr) {
    for (uint32_t b = 0; b < bucket_count_; ++b) {
      for (HashCell* c = pool_.buckets[b]; c != nullptr; c = c->next) {
        release_(c->key, c->value);
      }
    }
  }
  pool_.Free();
}

bool HashTable::Grow() {
  if (bucket_count_ >= (1u << 30)) {
    return false;
  }
  const uint32_t n = bucket_count_ * 2;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the buckets are pointers.
  auto* fresh = static_cast<HashCell**>(std::calloc(n, sizeof(HashCell*)));
  if (fresh == nullptr) {
    return false;
  }
  // Each old list splits into two lists that stay sorted: walking in order and appending at
  // the tails keeps the order.
  HashCell** tails[2] = {nullptr, nullptr};
  for (uint32_t b = 0; b < bucket_count_; ++b) {
    tails[0] = &fresh[b];
    tails[1] = &fresh[b + bucket_count_];
    HashCell* c = pool_.buckets[b];
    while (c != nullptr) {
      HashCell* next = c->next;
      const int half = (c->hash & bucket_count_) != 0 ? 1 : 0;
      c->next = nullptr;
      *tails[half] = c;
      tails[half] = &c->next;
      c = next;
    }
  }
  std::free(pool_.buckets);
  pool_.buckets = fresh;
  bucket_count_ = n;
  mask_ = n - 1;
  return true;
}

bool HashTable::Insert(uintptr_t key, uintptr_t value) {
  if (pool_.buckets == nullptr) {
    return false;
  }
  if (pool_.free_list == nullptr && !pool_.AddBlock(capacity_)) {
    return false;
  }
  if (grow_ && count_ >= bucket_count_) {
    Grow();  // a table that cannot grow keeps working with longer lists
  }
  HashCell* cell = pool_.TakeFree();
  cell->hash = hash_(key);
  cell->key = key;
  cell->value = value;
  if (!LinkSorted(&pool_.buckets[cell->hash & mask_], cell, compare_)) {
    pool_.GiveBack(cell);
    return false;
  }
  ++count_;
  return true;
}

bool HashTable::Shrink() {
  if (bucket_count_ <= initial_buckets_) {
    return false;
  }
  const uint32_t n = bucket_count_ / 2;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the buckets are pointers.
  auto* fresh = static_cast<HashCell**>(std::calloc(n, sizeof(HashCell*)));
  if (fresh == nullptr) {
    return false;
  }
  // Buckets b and b + n merge into b: a sorted merge of two sorted lists.
  for (uint32_t b = 0; b < n; ++b) {
    HashCell* lists[2] = {pool_.buckets[b], pool_.buckets[b + n]};
    HashCell** tail = &fresh[b];
    while (lists[0] != nullptr || lists[1] != nullptr) {
      int pick = 0;
      if (lists[0] == nullptr) {
        pick = 1;
      } else if (lists[1] != nullptr) {
        const HashCell* a = lists[0];
        const HashCell* c = lists[1];
        if (c->hash < a->hash || (c->hash == a->hash && compare_(c->key, a->key) < 0)) {
          pick = 1;
        }
      }
      HashCell* cell = lists[pick];
      lists[pick] = cell->next;
      cell->next = nullptr;
      *tail = cell;
      tail = &cell->next;
    }
  }
  std::free(pool_.buckets);
  pool_.buckets = fresh;
  bucket_count_ = n;
  mask_ = n - 1;
  return true;
}

bool HashTable::Remove(uintptr_t key) {
  if (pool_.buckets == nullptr) {
    return false;
  }
  const uint32_t h = hash_(key);
  for (HashCell** at = &pool_.buckets[h & mask_]; *at != nullptr && (*at)->hash <= h;
       at = &(*at)->next) {
    HashCell* c = *at;
    if (c->hash == h && compare_(c->key, key) == 0) {
      *at = c->next;
      pool_.GiveBack(c);
      --count_;
      if (shrink_ && count_ * 2.25 < bucket_count_) {
        while (Shrink() && count_ * 2 < bucket_count_) {
        }
      }
      return true;
    }
  }
  return false;
}

void HashTable::Clear() {
  count_ = 0;
  if (pool_.buckets == nullptr) {
    AllocateBuckets(initial_buckets_);
    return;
  }
  // The cells go back to the pool, whose blocks stay for the next keys: a table cleared for
  // each of many pages (the TIFF writer's) would otherwise allocate its pool again each time.
  for (uint32_t b = 0; b < bucket_count_; ++b) {
    for (HashCell* c = pool_.buckets[b]; c != nullptr;) {
      HashCell* next = c->next;
      if (release_ != nullptr) {
        release_(c->key, c->value);
      }
      pool_.GiveBack(c);
      c = next;
    }
  }
  if (bucket_count_ == initial_buckets_) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the buckets are pointers.
    std::memset(pool_.buckets, 0, size_t{bucket_count_} * sizeof(HashCell*));
    return;
  }
  std::free(pool_.buckets);
  pool_.buckets = nullptr;
  AllocateBuckets(initial_buckets_);
}

const HashCell* HashTable::Find(uintptr_t key) const {
  if (pool_.buckets == nullptr) {
    return nullptr;
  }
  const uint32_t h = hash_(key);
  for (const HashCell* c = pool_.buckets[h & mask_]; c != nullptr && c->hash <= h; c = c->next) {
    if (c->hash == h && compare_(c->key, key) == 0) {
      return c;
    }
  }
  return nullptr;
}

}  // namespace glib
