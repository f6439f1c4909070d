// Memory helpers of the imaging library: page allocation for large pixel buffers, no-throw
// allocations whose failure callers turn into "OMEM", the C runtime allocation functions that
// memory streams use by default, and two size helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace glib {

// Zeroed read-write pages; null when size is 0, does not fit in 32 bits (the callers' sizes
// are 32-bit and answer "OMEM" beyond), or the allocation fails. Release with PageBuffer.
void* AllocPages(uint64_t size);
// Releases a block of AllocPages (null is ignored).
void FreePages(void* block);

// Zero-filled committed pages of any size (no 32-bit cap; callers check their own limits), for
// the large blocks of the PNG decoder; null when size is 0 or the allocation fails. The
// signatures fit VMemStream's allocation functions.
void* VirtualAllocBlock(size_t size);
// Releases a block of VirtualAllocBlock; null is ignored.
void VirtualFreeIfSet(void* block);
// Maps the whole pages of a fresh block that is about to be written from end to end in one
// call: a page fault for each page costs several times more, most of all under
// virtualisation. Only a hint; small blocks and kernels without it are left alone.
void PrefaultForWrite(void* block, uint64_t size);

// Holds one block of AllocPages and releases it in Free or at destruction.
class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(void* block) : block_(block) {}
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
      Free();
      block_ = other.block_;
      other.block_ = nullptr;
    }
    return *this;
  }
  ~PageBuffer() { Free(); }

  // Allocates size bytes (releasing a previous block); false on failure.
  bool Allocate(uint64_t size) {
    Free();
    block_ = AllocPages(size);
    return block_ != nullptr;
  }
  void Free() {
    if (block_ != nullptr) {
      FreePages(block_);
      block_ = nullptr;
    }
  }
  void* get() const { return block_; }
  // Gives the block up without releasing it.
  void* Release() {
    void* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  void* block_ = nullptr;
};

// operator new that answers null instead of throwing; release with MemDelete.
inline void* MemNew(size_t size) {
  return ::operator new(size, std::nothrow);
}
inline void MemDelete(void* block) {
  ::operator delete(block);
}

// No-throw arrays of 16- and 32-bit values (uninitialised); release with delete[]. NewArray32
// also answers null for n >= 2^30, whose byte size passes 32 bits.
uint16_t* NewArray16(size_t n);
uint32_t* NewArray32(size_t n);
// count zeroed 32-bit values; null on failure or when count x 4 overflows. Release with
// delete[].
uint32_t* NewZeroArray32(size_t count);

// The C runtime's allocation functions; MemFree ignores null. Default allocators of memory
// streams.
inline void* MemAlloc(size_t size) {
  return std::malloc(size);
}
inline void* MemRealloc(void* block, size_t size) {
  return std::realloc(block, size);
}
inline void MemFree(void* block) {
  std::free(block);
}

// The smaller of a and b as 32 bits.
inline uint32_t MinSize(uint32_t a, uint64_t b) {
  return b < a ? static_cast<uint32_t>(b) : a;
}

// Fits a source size into the box (box_width, box_height), keeping the aspect ratio and
// scaling up as well as down; each side is rounded and at least 1. False (box unchanged) when
// the source width or height is 0.
bool FitSize(uint32_t* box_width,
             uint32_t* box_height,
             uint32_t source_width,
             uint32_t source_height);

}  // namespace glib
