// Small holders of heap blocks: a conditionally owned scratch buffer, a list of C runtime
// blocks freed together, and the 6-byte frame-header read of the JPEG metadata code.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "imaging/base/Array.h"
#include "imaging/base/VStream.h"

namespace glib {

// A heap block (from new[]) that is deleted only when owned.
class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  OwnedBuffer(uint8_t* block, bool owns) : owns_(owns), block_(block) {}
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { Reset(); }

  // Deletes the block when owned; clears the pointer in all cases.
  void Reset() {
    if (owns_) {
      delete[] block_;
    }
    block_ = nullptr;
    owns_ = false;
  }
  void Set(uint8_t* block, bool owns) {
    Reset();
    block_ = block;
    owns_ = owns;
  }
  uint8_t* get() const { return block_; }
  bool owns() const { return owns_; }

 private:
  bool owns_ = false;
  uint8_t* block_ = nullptr;
};

// Blocks allocated with the C runtime (malloc), released together by Free or at destruction.
class StringList {
 public:
  StringList() = default;
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;
  ~StringList() { ReleaseBlocks(); }

  // Takes the block; it is released with free.
  void Push(void* block) { blocks_.Push(block); }
  uint32_t Count() const { return blocks_.Count(); }
  void* At(uint32_t index) const { return blocks_.At(index); }
  // Releases every block and empties the list.
  void Free() {
    ReleaseBlocks();
    blocks_.SetCount(0);
  }

 private:
  // Releases the blocks without emptying the list: nothing here throws, so the destructor can
  // use it.
  void ReleaseBlocks() noexcept {
    for (void* block : blocks_) {
      std::free(block);
    }
  }

  gen::array<void*> blocks_{8, 8};
};

}  // namespace glib

// A JPEG frame header: precision, height, width, component count (ITU-T T.81 B.2.2).
struct PackedHeader6 {
  uint8_t precision;
  uint16_t height;
  uint16_t width;
  uint8_t components;
};

// Reads the 6 bytes through the stream's block read; false on a short read. The two 16-bit
// fields are big-endian in the file.
bool ReadPackedHeader6(VStream* stream, PackedHeader6* header);
