// Heap, local, global and page memory.
#include "platform/win/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/Status.h"

#if defined(__SANITIZE_ADDRESS__)
#define TSL_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSL_MEMORY_ASAN 1
#endif
#endif

#ifdef TSL_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint32_t kBlockMagic = 0x4B4C4254;  // "TBLK"
constexpr uint32_t kHeapMagic = 0x50414548;   // "HEAP"

struct HeapObject;

// Every heap, local and global block starts with this header. Blocks of private heaps are
// linked into their heap so that HeapDestroy releases them all.
struct alignas(16) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  size_t size;
  HeapObject* heap;
  uint32_t magic;
};

struct HeapObject {
  uint32_t magic = kHeapMagic;
  std::mutex lock;
  BlockHeader* blocks = nullptr;
};

HeapObject* ProcessHeap() {
  static HeapObject* heap = new HeapObject;  // lives as long as the process
  return heap;
}

BlockHeader* HeaderOf(const void* memory) {
  if (!memory)
    return nullptr;
  auto* header = const_cast<BlockHeader*>(static_cast<const BlockHeader*>(memory) - 1);
  return header->magic == kBlockMagic ? header : nullptr;
}

void Link(HeapObject* heap, BlockHeader* block) {
  block->heap = heap;
  block->prev = nullptr;
  block->next = nullptr;
  if (heap == ProcessHeap() || heap == nullptr)
    return;
  std::lock_guard<std::mutex> guard(heap->lock);
  block->next = heap->blocks;
  if (heap->blocks)
    heap->blocks->prev = block;
  heap->blocks = block;
}

void Unlink(BlockHeader* block) {
  HeapObject* heap = block->heap;
  if (heap == ProcessHeap() || heap == nullptr)
    return;
  std::lock_guard<std::mutex> guard(heap->lock);
  if (block->prev)
    block->prev->next = block->next;
  else
    heap->blocks = block->next;
  if (block->next)
    block->next->prev = block->prev;
}

void* NewBlock(HeapObject* heap, size_t bytes, bool zero) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* raw =
      zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  header->magic = kBlockMagic;
  Link(heap, header);
  return header + 1;
}

void FreeBlock(BlockHeader* header) {
  Unlink(header);
  header->magic = 0;
  std::free(header);
}

void* ResizeBlock(BlockHeader* header, size_t bytes, bool zero) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HeapObject* heap = header->heap;
  size_t old_size = header->size;
  Unlink(header);
  auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + bytes));
  if (!moved) {
    Link(heap, header);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  moved->size = bytes;
  Link(heap, moved);
  if (zero && bytes > old_size)
    std::memset(reinterpret_cast<char*>(moved + 1) + old_size, 0, bytes - old_size);
  return moved + 1;
}

HeapObject* HeapFromHandle(HANDLE heap) {
  auto* object = static_cast<HeapObject*>(heap);
  if (!object || object->magic != kHeapMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace

HANDLE GetProcessHeap() {
  return ProcessHeap();
}

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) {
  return new HeapObject;
}

BOOL HeapDestroy(HANDLE handle) {
  HeapObject* heap = HeapFromHandle(handle);
  if (!heap || heap == ProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (BlockHeader* block = heap->blocks; block;) {
    BlockHeader* next = block->next;
    block->magic = 0;
    std::free(block);
    block = next;
  }
  heap->magic = 0;
  delete heap;
  return TRUE;
}

LPVOID HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  HeapObject* heap = HeapFromHandle(handle);
  if (!heap)
    return nullptr;
  return NewBlock(heap, bytes, (flags & HEAP_ZERO_MEMORY) != 0);
}

LPVOID HeapReAlloc(HANDLE handle, DWORD flags, LPVOID memory, SIZE_T bytes) {
  BlockHeader* header = HeaderOf(memory);
  if (!HeapFromHandle(handle) || !header || header->heap != handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((flags & HEAP_REALLOC_IN_PLACE_ONLY) && bytes > header->size) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ResizeBlock(header, bytes, (flags & HEAP_ZERO_MEMORY) != 0);
}

BOOL HeapFree(HANDLE handle, DWORD, LPVOID memory) {
  if (!memory)
    return TRUE;
  BlockHeader* header = HeaderOf(memory);
  if (!HeapFromHandle(handle) || !header || header->heap != handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FreeBlock(header);
  return TRUE;
}

SIZE_T HeapSize(HANDLE handle, DWORD, LPCVOID memory) {
  BlockHeader* header = HeaderOf(memory);
  if (!HeapFromHandle(handle) || !header || header->heap != handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return header->size;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  return NewBlock(nullptr, bytes, (flags & LMEM_ZEROINIT) != 0);
}

HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags) {
  BlockHeader* header = HeaderOf(memory);
  if (!header || header->heap != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return ResizeBlock(header, bytes, (flags & LMEM_ZEROINIT) != 0);
}

HLOCAL LocalFree(HLOCAL memory) {
  if (!memory)
    return nullptr;
  BlockHeader* header = HeaderOf(memory);
  if (!header || header->heap != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  FreeBlock(header);
  return nullptr;
}

SIZE_T LocalSize(HLOCAL memory) {
  BlockHeader* header = HeaderOf(memory);
  if (!header || header->heap != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return header->size;
}

LPVOID LocalLock(HLOCAL memory) {
  if (!HeaderOf(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return memory;
}

BOOL LocalUnlock(HLOCAL memory) {
  if (!HeaderOf(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Windows answers FALSE with NO_ERROR once the lock count reaches zero; blocks here are
  // never locked, so every unlock is the last.
  SetLastError(NO_ERROR);
  return FALSE;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  return LocalAlloc(flags, bytes);
}
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  return LocalReAlloc(memory, bytes, flags);
}
HGLOBAL GlobalFree(HGLOBAL memory) {
  return LocalFree(memory);
}
SIZE_T GlobalSize(HGLOBAL memory) {
  return LocalSize(memory);
}
LPVOID GlobalLock(HGLOBAL memory) {
  return LocalLock(memory);
}
BOOL GlobalUnlock(HGLOBAL memory) {
  return LocalUnlock(memory);
}

namespace {

struct Block {
  size_t size;        // usable bytes, whole pages
  uintptr_t mapping;  // what VirtualFree unmaps
  size_t mapping_size;
  bool reprotected;  // its protection was set to other than read-write
  bool idle;         // released, kept for reuse
};

struct Regions {
  std::mutex lock;
  std::map<uintptr_t, Block> blocks;      // block address -> block
  std::multimap<size_t, uintptr_t> idle;  // released small blocks: usable size -> address
  size_t idle_bytes = 0;
  uintptr_t arena = 0;  // the unused rest of the mapping small blocks are cut from
  size_t arena_left = 0;
  std::vector<std::pair<uintptr_t, size_t>> dropped;  // released small blocks not yet unmapped
  size_t dropped_bytes = 0;
};

Regions& GetRegions() {
  static Regions* regions = new Regions;
  return *regions;
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

int ProtectionBits(DWORD protect) {
  switch (protect & 0xFF) {
    case PAGE_NOACCESS:
      return PROT_NONE;
    case PAGE_READONLY:
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
      return PROT_READ;
    case PAGE_READWRITE:
    case PAGE_EXECUTE_READWRITE:
      return PROT_READ | PROT_WRITE;
    default:
      return -1;
  }
}

constexpr size_t kHugePage = size_t{2} << 20;
// Blocks of this size and more (page rasters, spool and band buffers) are written whole. They
// start on a huge-page boundary and their mapping reaches whole huge pages, so that the
// system can back them with huge pages: a first touch of 2 MB in 4 KB pages is 512 faults,
// which under virtualisation cost some 10-20 us each, against one fault for a huge page. A
// block of 1 MB or more wastes less than half of what it maps.
constexpr size_t kHugeBlock = size_t{1} << 20;
// Released small blocks past the idle ones are unmapped together once they reach this size,
// neighbours in one call: each call costs a TLB flush on every processor the process ran on.
constexpr size_t kDropBytes = size_t{4} << 20;
// Blocks up to kIdleBlock are cut from shared mappings of this size, one after the other: a
// mapping of their own would cost a system call and a fault for its first page each.
constexpr size_t kArenaBytes = size_t{4} << 20;
// Released blocks up to this size are kept, up to kIdleBytes in all, for the next request of
// the same size instead of being unmapped: a loop that takes and frees a small block for each
// of many pages would otherwise pay a mapping, a first-touch fault and an unmapping (a TLB
// flush on every processor the process ran on) each time. A kept block is zeroed and made
// read-write again when handed out.
constexpr size_t kIdleBlock = size_t{256} << 10;
constexpr size_t kIdleBytes = size_t{16} << 20;

// A kept block is poisoned for the address sanitizer while idle or waiting to be unmapped: a use
// after its release is still reported, as the unmapped block's fault reported it.
void PoisonIdle(uintptr_t block, size_t size) {
#ifdef TSL_MEMORY_ASAN
  __asan_poison_memory_region(reinterpret_cast<void*>(block), size);
#else
  (void)block;
  (void)size;
#endif
}

void UnpoisonIdle(uintptr_t block, size_t size) {
#ifdef TSL_MEMORY_ASAN
  __asan_unpoison_memory_region(reinterpret_cast<void*>(block), size);
#else
  (void)block;
  (void)size;
#endif
}

// An idle block of `size` usable bytes, taken off the idle list, zeroed and read-write; 0
// when none is kept.
uintptr_t ReuseIdle(size_t size) {
  uintptr_t block = 0;
  bool reprotected = false;
  {
    Regions& regions = GetRegions();
    std::lock_guard<std::mutex> guard(regions.lock);
    auto it = regions.idle.find(size);
    if (it == regions.idle.end())
      return 0;
    block = it->second;
    regions.idle.erase(it);
    regions.idle_bytes -= size;
    Block& entry = regions.blocks[block];
    reprotected = entry.reprotected;
    entry.reprotected = false;
    entry.idle = false;
  }
  if (reprotected)
    mprotect(reinterpret_cast<void*>(block), size, PROT_READ | PROT_WRITE);
  UnpoisonIdle(block, size);
  std::memset(reinterpret_cast<void*>(block), 0, size);
  return block;
}

// The region [address, address + size) lies inside one block; returns the block's address.
uintptr_t FindBlock(uintptr_t address, size_t size, size_t* block_size = nullptr) {
  Regions& regions = GetRegions();
  std::lock_guard<std::mutex> guard(regions.lock);
  auto it = regions.blocks.upper_bound(address);
  if (it == regions.blocks.begin())
    return 0;
  --it;
  if (it->second.idle || address - it->first > it->second.size ||
      size > it->second.size - (address - it->first))
    return 0;
  if (block_size)
    *block_size = it->second.size;
  return it->first;
}

// Notes that the block at `block` is no longer read-write.
void MarkReprotected(uintptr_t block) {
  Regions& regions = GetRegions();
  std::lock_guard<std::mutex> guard(regions.lock);
  auto it = regions.blocks.find(block);
  if (it != regions.blocks.end())
    it->second.reprotected = true;
}

// A small block of entry->size bytes cut from the shared mapping (a new one when the rest is
// too short; the old rest is given back); 0 when no memory is left.
uintptr_t CutSmall(Block* entry) {
  Regions& regions = GetRegions();
  std::lock_guard<std::mutex> guard(regions.lock);
  if (regions.arena_left < entry->size) {
    void* arena =
        mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (arena == MAP_FAILED)
      return 0;
    if (regions.arena_left != 0)
      munmap(reinterpret_cast<void*>(regions.arena), regions.arena_left);
    regions.arena = reinterpret_cast<uintptr_t>(arena);
    regions.arena_left = kArenaBytes;
  }
  const uintptr_t block = regions.arena;
  regions.arena += entry->size;
  regions.arena_left -= entry->size;
  entry->mapping = block;
  entry->mapping_size = entry->size;
  return block;
}

// A block of entry->size bytes in a mapping of its own; 0 when no memory is left.
uintptr_t MapLarge(Block* entry) {
  const size_t usable = entry->size;
  const bool huge = usable >= kHugeBlock && usable <= SIZE_MAX - 3 * kHugePage;
  // The block and the rest of its last huge page; room to move the block to a boundary.
  const size_t extent = huge ? (usable + kHugePage - 1) & ~(kHugePage - 1) : usable;
  const size_t mapping_size = extent + (huge ? kHugePage : 0);
  char* base = static_cast<char*>(
      mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED)
    return 0;
  char* block = base;
  if (huge) {
    // The block moves up to the next huge-page boundary, and the unused ends of the mapping
    // are given back.
    block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) &
                                    ~(kHugePage - 1));
    char* const end = block + extent;
    if (block > base)
      munmap(base, static_cast<size_t>(block - base));
    if (base + mapping_size > end)
      munmap(end, static_cast<size_t>(base + mapping_size - end));
    madvise(block, extent, MADV_HUGEPAGE);  // only a hint
  }
  entry->mapping = reinterpret_cast<uintptr_t>(block);
  entry->mapping_size = extent;
  return entry->mapping;
}

// Unmaps the small block at `mapping` with others released before it (the caller holds the
// lock): runs of neighbours in one call each.
void DropSmall(Regions* regions, uintptr_t mapping, size_t size) {
  regions->dropped.emplace_back(mapping, size);
  regions->dropped_bytes += size;
  PoisonIdle(mapping, size);
  if (regions->dropped_bytes < kDropBytes)
    return;
  std::sort(regions->dropped.begin(), regions->dropped.end());
  for (size_t i = 0; i < regions->dropped.size();) {
    const uintptr_t start = regions->dropped[i].first;
    uintptr_t end = start + regions->dropped[i].second;
    for (++i; i < regions->dropped.size() && regions->dropped[i].first == end; ++i)
      end += regions->dropped[i].second;
    // The addresses may be mapped again for other use.
    UnpoisonIdle(start, end - start);
    munmap(reinterpret_cast<void*>(start), end - start);
  }
  regions->dropped.clear();
  regions->dropped_bytes = 0;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect) {
  int prot = ProtectionBits(protect);
  if (size == 0 || prot < 0 || (allocation_type & (MEM_COMMIT | MEM_RESERVE | MEM_RESET)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t page = PageSize();
  if (address) {
    // Committing (or resetting) pages of an earlier reservation: they are mapped already.
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    if (!FindBlock(start, size)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    return reinterpret_cast<void*>(start);
  }
  if (size > SIZE_MAX - 2 * page) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t usable = (size + page - 1) & ~(page - 1);
  if (usable <= kIdleBlock) {
    if (const uintptr_t reused = ReuseIdle(usable)) {
      if (prot != (PROT_READ | PROT_WRITE)) {
        mprotect(reinterpret_cast<void*>(reused), usable, prot);
        MarkReprotected(reused);
      }
      return reinterpret_cast<void*>(reused);
    }
  }
  Block entry{usable, 0, 0, prot != (PROT_READ | PROT_WRITE), false};
  const uintptr_t block = usable <= kIdleBlock ? CutSmall(&entry) : MapLarge(&entry);
  if (block == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (entry.reprotected)
    mprotect(reinterpret_cast<void*>(block), usable, prot);
  Regions& regions = GetRegions();
  std::lock_guard<std::mutex> guard(regions.lock);
  regions.blocks[block] = entry;
  return reinterpret_cast<void*>(block);
}

void PrefaultPages(LPVOID address, SIZE_T size) {
#ifdef MADV_POPULATE_WRITE
  const size_t page = PageSize();
  if (address == nullptr || size < 16 * page)
    return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~(page - 1);
  if (end > start)
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)size;
#endif
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(address);
  const size_t page = PageSize();
  if (free_type == MEM_RELEASE) {
    if (size != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Regions& regions = GetRegions();
    uintptr_t mapping = 0;
    size_t mapping_size = 0;
    {
      std::lock_guard<std::mutex> guard(regions.lock);
      auto it = regions.blocks.find(value);
      // An idle block was released already.
      if (it == regions.blocks.end() || it->second.idle) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
      }
      const size_t usable = it->second.size;
      if (usable <= kIdleBlock && regions.idle_bytes + usable <= kIdleBytes) {
        regions.idle.emplace(usable, value);
        regions.idle_bytes += usable;
        it->second.idle = true;
        PoisonIdle(value, usable);
        return TRUE;
      }
      mapping = it->second.mapping;
      mapping_size = it->second.mapping_size;
      regions.blocks.erase(it);
      if (usable <= kIdleBlock) {
        DropSmall(&regions, mapping, mapping_size);
        return TRUE;
      }
    }
    munmap(reinterpret_cast<void*>(mapping), mapping_size);
    return TRUE;
  }
  if (free_type == MEM_DECOMMIT) {
    uintptr_t start = value & ~(page - 1);
    size_t block_size = 0;
    uintptr_t block = FindBlock(start, size, &block_size);
    if (!block) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    size_t length = size == 0 ? block_size - (start - block)
                              : ((value + size + page - 1) & ~(page - 1)) - start;
    // Decommitted pages read as zero when committed again, as on Windows.
    madvise(reinterpret_cast<void*>(start), length, MADV_DONTNEED);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect, DWORD* old_protect) {
  int prot = ProtectionBits(new_protect);
  const size_t page = PageSize();
  uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  if (prot < 0 || size == 0 || !FindBlock(start, size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (old_protect)
    *old_protect = PAGE_READWRITE;
  size_t length = ((reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1)) - start;
  if (mprotect(reinterpret_cast<void*>(start), length, prot) != 0)
    return win::FailWithErrno(errno);
  if (prot != (PROT_READ | PROT_WRITE))
    MarkReprotected(FindBlock(start, size));
  return TRUE;
}
