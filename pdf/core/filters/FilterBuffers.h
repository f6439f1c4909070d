// TFilterBufList: the parser's pool of large work buffers for stream coding. A buffer handed
// out stays in the pool; giving it back marks it free for the next request it fits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/List.h"

namespace pdf {

struct FilterBuffer {
  uint8_t* buffer = nullptr;
  size_t capacity = 0;  // size + 1: the byte after the data area is NUL
  size_t size = 0;      // usable bytes
  uint8_t* read = nullptr;
  uint8_t* end = nullptr;
  int32_t mark = -1;
  int32_t free = 0;
  int32_t attached = 0;  // the block belongs to someone else and is never freed here
  int32_t flags = 0;
  uint8_t* read2 = nullptr;
  int32_t counter = 0;
  uint8_t* start_copy = nullptr;
  size_t size_copy = 0;

  // Frees the record's own block and points it at the caller's `size` bytes (the last of
  // which is the NUL after the data area).
  void Attach(uint8_t* data, size_t size);
  // Gives the buffer back to the pool.
  void Release();
};

class TFilterBufList : public TList {
 public:
  TFilterBufList();
  ~TFilterBufList() override;

  // A free buffer of at least `size` bytes (0 means 0xFFFFF), or a new one.
  FilterBuffer* Acquire(size_t size);
  // Marks every buffer free.
  void ReleaseAll();
  // Frees the blocks that are not attached and every record; the list is empty after.
  void Clear();
  FilterBuffer* Buffer(int index) const { return static_cast<FilterBuffer*>(GetItem(index)); }
};

}  // namespace pdf
