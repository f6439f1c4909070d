// Size-class free lists over bump-allocated chunks, or separate mallocs under sanitizers.
#include "platform/heap/ThreadHeap.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace win {
namespace {

constexpr uint32_t kLiveMagic = 0x4B4C4248;   // "HBLK"
constexpr uint32_t kFreeMagic = 0x45455246;   // "FREE"
constexpr uint32_t kLargeClass = 0xFFFFFFFF;  // a block with its own malloc

// 16-byte classes up to 512 bytes cover the object model's records; powers of two up to
// 32 KiB cover strings and small buffers; larger blocks are mallocs of their own.
constexpr size_t kSmallStep = 16;
constexpr size_t kSmallLimit = 512;
constexpr size_t kSmallClasses = kSmallLimit / kSmallStep;  // 32
constexpr size_t kLargestPooled = size_t{32} * 1024;
constexpr size_t kClassCount = kSmallClasses + 6;  // + 1K, 2K, 4K, 8K, 16K, 32K
// A chunk holds many blocks; 256 KiB keeps the number of mallocs small without holding much
// memory per idle thread.
constexpr size_t kChunkSize = size_t{256} * 1024;

struct alignas(16) Header {
  ThreadHeap* heap;
  uint32_t size_class;
  uint32_t magic;
};
static_assert(sizeof(Header) == 16);

// Blocks that are separate mallocs are linked so that destroy-all finds them.
struct alignas(16) LargeLink {
  LargeLink* prev;
  LargeLink* next;
  size_t size;
  size_t pad;
};

struct FreeBlock {
  FreeBlock* next;
};

struct Chunk {
  Chunk* next;
  size_t pad;
};
static_assert(sizeof(Chunk) == 16);

#ifdef TSL_HEAP_SEPARATE_BLOCKS
constexpr bool kSeparateBlocks = true;
#else
constexpr bool kSeparateBlocks = false;
#endif

size_t ClassOf(size_t size) {
  if (size <= kSmallLimit)
    return size == 0 ? 0 : (size - 1) / kSmallStep;
  size_t cls = kSmallClasses;
  for (size_t limit = 1024; limit < size; limit *= 2)
    ++cls;
  return cls;
}

size_t ClassSize(size_t cls) {
  return cls < kSmallClasses ? (cls + 1) * kSmallStep : size_t{1024} << (cls - kSmallClasses);
}

[[noreturn]] void Fatal(const char* what, const void* block, const void* heap, const void* owner) {
  std::fprintf(stderr, "thread heap: %s: block %p, heap %p, owner %p\n", what, block, heap, owner);
  std::abort();
}

class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct Guard {
  explicit Guard(SpinLock& lock) : lock_(lock) { lock_.lock(); }
  ~Guard() { lock_.unlock(); }
  SpinLock& lock_;
};

// Chunks of destroyed heaps wait here for the next heap: a thread's heap lives for one document,
// and handing its chunks straight back to the system would make every new heap fault its
// pages in again. The cache is bounded so that a burst does not pin memory for good.
constexpr size_t kCachedChunksMax = 256;  // 64 MiB

struct ChunkCache {
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  Chunk* chunks = nullptr;
  size_t count = 0;
};

ChunkCache& GetChunkCache() {
  static ChunkCache* cache = new ChunkCache;  // lives as long as the process
  return *cache;
}

Chunk* TakeChunk() {
  ChunkCache& cache = GetChunkCache();
  while (cache.lock.test_and_set(std::memory_order_acquire)) {
  }
  Chunk* chunk = cache.chunks;
  if (chunk) {
    cache.chunks = chunk->next;
    --cache.count;
  }
  cache.lock.clear(std::memory_order_release);
  return chunk ? chunk : static_cast<Chunk*>(std::malloc(kChunkSize));
}

void ReturnChunks(Chunk* chunks) {
  ChunkCache& cache = GetChunkCache();
  while (chunks) {
    Chunk* next = chunks->next;
    while (cache.lock.test_and_set(std::memory_order_acquire)) {
    }
    const bool keep = cache.count < kCachedChunksMax;
    if (keep) {
      chunks->next = cache.chunks;
      cache.chunks = chunks;
      ++cache.count;
    }
    cache.lock.clear(std::memory_order_release);
    if (!keep)
      std::free(chunks);
    chunks = next;
  }
}

}  // namespace

struct ThreadHeap::State {
  SpinLock lock;
  FreeBlock* free_lists[kClassCount] = {};
  Chunk* chunks = nullptr;
  char* bump = nullptr;
  char* bump_end = nullptr;
  LargeLink* large = nullptr;
};

ThreadHeap::ThreadHeap() : state_(new State) {}

ThreadHeap::~ThreadHeap() {
  for (LargeLink* link = state_->large; link;) {
    LargeLink* next = link->next;
    std::free(link);
    link = next;
  }
  ReturnChunks(state_->chunks);
  delete state_;
}

ThreadHeap* ThreadHeap::Create() {
  return new (std::nothrow) ThreadHeap;
}

void ThreadHeap::Destroy(ThreadHeap* heap) {
  delete heap;
}

void* ThreadHeap::Allocate(size_t size) {
  if (kSeparateBlocks || size > kLargestPooled) {
    if (size > SIZE_MAX - sizeof(LargeLink) - sizeof(Header))
      return nullptr;
    auto* link = static_cast<LargeLink*>(std::malloc(sizeof(LargeLink) + sizeof(Header) + size));
    if (!link)
      return nullptr;
    link->size = size;
    link->prev = nullptr;
    auto* header = reinterpret_cast<Header*>(link + 1);
    header->heap = this;
    header->size_class = kLargeClass;
    header->magic = kLiveMagic;
    Guard guard(state_->lock);
    link->next = state_->large;
    if (state_->large)
      state_->large->prev = link;
    state_->large = link;
    return header + 1;
  }
  const size_t cls = ClassOf(size);
  Guard guard(state_->lock);
  Header* header;
  if (FreeBlock* block = state_->free_lists[cls]) {
    state_->free_lists[cls] = block->next;
    header = reinterpret_cast<Header*>(block) - 1;
  } else {
    const size_t need = sizeof(Header) + ClassSize(cls);
    if (static_cast<size_t>(state_->bump_end - state_->bump) < need) {
      Chunk* chunk = TakeChunk();
      if (!chunk)
        return nullptr;
      chunk->next = state_->chunks;
      state_->chunks = chunk;
      state_->bump = reinterpret_cast<char*>(chunk + 1);
      state_->bump_end = reinterpret_cast<char*>(chunk) + kChunkSize;
    }
    header = reinterpret_cast<Header*>(state_->bump);
    state_->bump += need;
    header->heap = this;
    header->size_class = static_cast<uint32_t>(cls);
  }
  header->magic = kLiveMagic;
  return header + 1;
}

void ThreadHeap::Free(void* block) {
  if (!block)
    return;
  Header* header = static_cast<Header*>(block) - 1;
  if (header->heap != this)
    Fatal("block freed through the wrong heap", block, this, header->heap);
  if (header->magic != kLiveMagic)
    Fatal(header->magic == kFreeMagic ? "block freed twice" : "not a block of this heap", block,
          this, header->heap);
  header->magic = kFreeMagic;
  Guard guard(state_->lock);
  if (header->size_class == kLargeClass) {
    LargeLink* link = reinterpret_cast<LargeLink*>(header) - 1;
    if (link->prev)
      link->prev->next = link->next;
    else
      state_->large = link->next;
    if (link->next)
      link->next->prev = link->prev;
    std::free(link);
    return;
  }
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = state_->free_lists[header->size_class];
  state_->free_lists[header->size_class] = free_block;
}

size_t ThreadHeap::BlockSize(const void* block) const {
  const Header* header = static_cast<const Header*>(block) - 1;
  if (header->heap != this || header->magic != kLiveMagic)
    Fatal("size asked of a foreign block", block, this, header->heap);
  if (header->size_class == kLargeClass)
    return (reinterpret_cast<const LargeLink*>(header) - 1)->size;
  return ClassSize(header->size_class);
}

void* ThreadHeap::Reallocate(void* block, size_t size) {
  if (!block)
    return Allocate(size);
  const size_t old_size = BlockSize(block);
  const Header* header = static_cast<const Header*>(block) - 1;
  if (header->size_class != kLargeClass && size <= old_size)
    return block;
  // A separate block stays one: the C heap grows it in place or moves its pages (mremap for
  // large ones) instead of copying, so a buffer grown by doubling up to hundreds of megabytes
  // is not copied over and over.
  if (header->size_class == kLargeClass && (kSeparateBlocks || size > kLargestPooled)) {
    if (size > SIZE_MAX - sizeof(LargeLink) - sizeof(Header))
      return nullptr;
    LargeLink* link = reinterpret_cast<LargeLink*>(const_cast<Header*>(header)) - 1;
    Guard guard(state_->lock);
    auto* grown =
        static_cast<LargeLink*>(std::realloc(link, sizeof(LargeLink) + sizeof(Header) + size));
    if (!grown)
      return nullptr;
    grown->size = size;
    if (grown->prev)
      grown->prev->next = grown;
    else
      state_->large = grown;
    if (grown->next)
      grown->next->prev = grown;
    return reinterpret_cast<Header*>(grown + 1) + 1;
  }
  void* moved = Allocate(size);
  if (!moved)
    return nullptr;
  std::memcpy(moved, block, old_size < size ? old_size : size);
  Free(block);
  return moved;
}

}  // namespace win
