/*
 * Moves a block of TIFF directories to a new file position by rewriting its offsets in place.
 * Stored offsets count as if the block began at file offset 8, so offset 108 means block byte 100
 * and becomes 1100 when the block goes to 1000. From the directory at byte 0 the walk follows next
 * links and recurses into sub-directories, sharing one set of visited directories.
 */
#include "imaging/tiff/write/BlockRelocation.h"

#include <set>
#include <vector>

#include "imaging/base/IFDItem.h"

namespace glib::Libtiff {

namespace {

class Relocator {
 public:
  Relocator(uint8_t* block, size_t size, uint64_t position, bool big_endian)
      : block_(block), size_(size), delta_(position - 8), big_(big_endian) {}

  // Walks the chain that starts at the block's offset `at`.
  void Chain(uint64_t at) {
    // The visited set ends cycles and keeps a directory reached twice from having its entries
    // shifted twice.
    while (at + 2 <= size_ && visited_.insert(at).second) {
      const uint64_t n = Get(at, 2);
      const uint64_t entries = at + 2;
      if (entries + 12 * n + 4 > size_) {
        return;
      }
      for (uint64_t i = 0; i < n; ++i) {
        Entry(entries + 12 * i);
      }
      const uint64_t link = entries + 12 * n;
      const uint64_t next = Get(link, 4);
      // Zero ends the chain; a link outside the block is left unchanged.
      if (next <= 7 || next - 8 >= size_) {
        return;
      }
      Set(link, next + delta_);
      at = next - 8;
    }
  }

 private:
  void Entry(uint64_t at) {
    const uint32_t tag = static_cast<uint32_t>(Get(at, 2));
    const uint16_t type = static_cast<uint16_t>(Get(at + 2, 2));
    const uint64_t count = Get(at + 4, 4);
    const uint64_t value = Get(at + 8, 4);
    const uint64_t bytes = count * IFDItem::ElementSize(type);
    const bool pointers = tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
    if (bytes > 4) {
      // Values over 4 bytes are stored elsewhere, so the field is an offset. The old value, read
      // beforehand, still locates the data inside the block.
      Set(at + 8, value + delta_);
      if (pointers && IFDItem::ElementSize(type) == 4 && value >= 8 && value - 8 < size_ &&
          value - 8 + bytes <= size_) {
        for (uint64_t i = 0; i < count; ++i) {
          SubDirectory(value - 8 + 4 * i);
        }
      }
    } else if (pointers && count == 1 && IFDItem::ElementSize(type) == 4) {
      // A single 4-byte pointer sits in the value field itself.
      SubDirectory(at + 8);
    }
  }

  // The pointer stored at the block's offset `at`.
  void SubDirectory(uint64_t at) {
    const uint64_t target = Get(at, 4);
    if (target <= 7 || target - 8 >= size_) {
      return;
    }
    // Rewritten even if the target was already visited, since each pointer to it needs the shift.
    Set(at, target + delta_);
    Chain(target - 8);
  }

  uint64_t Get(uint64_t at, uint32_t n) const {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
      v |= uint64_t{block_[at + i]} << (8 * (big_ ? n - 1 - i : i));
    }
    return v;
  }
  void Set(uint64_t at, uint64_t v) {
    for (uint32_t i = 0; i < 4; ++i) {
      block_[at + i] = static_cast<uint8_t>(v >> (8 * (big_ ? 3 - i : i)));
    }
  }

  uint8_t* block_;
  uint64_t size_;
  uint64_t delta_;
  bool big_;
  std::set<uint64_t> visited_;
};

}  // namespace

void RelocateBlock(uint8_t* block, size_t size, uint64_t position, bool big_endian) {
  if (block == nullptr || size < 2) {
    return;
  }
  Relocator(block, size, position, big_endian).Chain(0);
}

}  // namespace glib::Libtiff
