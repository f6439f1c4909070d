// Heap, local, global and page memory.
#include "platform/win/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win/Status.h"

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

constexpr uint64_t kRegionMagic = 0x4E4F494745524C56;  // "VLREGION"

struct RegionHeader {
  uint64_t magic;
  size_t mapping_size;  // the whole mapping, header page included
};

struct Regions {
  std::mutex lock;
  std::map<uintptr_t, size_t> blocks;  // block address -> usable size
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

// The region [address, address + size) lies inside one block; returns the block's address.
uintptr_t FindBlock(uintptr_t address, size_t size, size_t* block_size = nullptr) {
  Regions& regions = GetRegions();
  std::lock_guard<std::mutex> guard(regions.lock);
  auto it = regions.blocks.upper_bound(address);
  if (it == regions.blocks.begin())
    return 0;
  --it;
  if (address - it->first > it->second || size > it->second - (address - it->first))
    return 0;
  if (block_size)
    *block_size = it->second;
  return it->first;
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
  const bool huge = usable >= kHugeBlock && usable <= SIZE_MAX - 3 * kHugePage;
  // The block and the rest of its last huge page; room to move the block to a boundary.
  const size_t extent = huge ? (usable + kHugePage - 1) & ~(kHugePage - 1) : usable;
  size_t mapping_size = page + extent + (huge ? kHugePage : 0);
  char* base = static_cast<char*>(
      mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  char* block = base + page;
  if (huge) {
    // The block moves up to the next huge-page boundary, its header page just below it, and
    // the unused ends of the mapping are given back.
    block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + kHugePage - 1) &
                                    ~(kHugePage - 1));
    char* const end = block + extent;
    if (block - page > base)
      munmap(base, static_cast<size_t>(block - page - base));
    if (base + mapping_size > end)
      munmap(end, static_cast<size_t>(base + mapping_size - end));
    base = block - page;
    mapping_size = page + extent;
    madvise(block, extent, MADV_HUGEPAGE);  // only a hint
  }
  auto* header = reinterpret_cast<RegionHeader*>(base);
  header->magic = kRegionMagic;
  header->mapping_size = mapping_size;
  if (prot != (PROT_READ | PROT_WRITE))
    mprotect(block, usable, prot);
  Regions& regions = GetRegions();
  std::lock_guard<std::mutex> guard(regions.lock);
  regions.blocks[reinterpret_cast<uintptr_t>(block)] = usable;
  return block;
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
    {
      std::lock_guard<std::mutex> guard(regions.lock);
      if (regions.blocks.erase(value) == 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
      }
    }
    auto* header = reinterpret_cast<RegionHeader*>(value - page);
    munmap(header, header->mapping_size);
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
  return TRUE;
}
