// The parallel side of the PNG writer: a block of rows is filtered and deflated on one worker
// thread, primed with the last 32 KiB of filtered data before it and ended on a byte boundary
// (sync flush), so that the blocks, written in order, join into one zlib stream.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace glib {

// A block's byte array. The one the writing thread copies rows into is mapped whole when it
// is allocated: a page fault for each fresh page there cost as much as a fifth of an A4
// page's encode on that one thread.
class PngBuffer {
 public:
  PngBuffer() = default;
  ~PngBuffer();
  PngBuffer(const PngBuffer&) = delete;
  PngBuffer& operator=(const PngBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  // Makes room for `size` bytes, keeping the first `keep`; false without memory.
  bool Reserve(size_t size, size_t keep, bool prefault = false);

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

struct PngBlockFormat {
  uint32_t rowBytes = 0;
  uint32_t bitsPerPixel = 0;
  uint8_t filter = 0;
  int level = 6;
};

// One block of rows and its deflated bytes. The writer fills the input and reuses the object
// (and its buffers) for a later block.
struct PngBlock {
  // Rows as the stream holds them, each a filter type byte and the row: the context rows,
  // then the block's own rows. The writer puts them in unfiltered, DeflatePngBlock filters them
  // in place. The context rows are the rows just before the block, enough of them to give
  // the 32 KiB dictionary once filtered.
  PngBuffer raw;
  size_t rawSize = 0;
  uint32_t contextRows = 0;
  // True when the first context row is there only as the previous row of the second (false
  // when the context starts at the image's first row, whose previous row is all zeros).
  bool contextHasPrior = false;
  bool last = false;  // finishes the zlib stream

  // Set by DeflatePngBlock.
  PngBuffer out;
  size_t outSize = 0;
  size_t filteredLength = 0;  // the block's own filtered bytes
  uint32_t adler = 1;         // Adler-32 of those bytes
  uint32_t crc = 0;           // CRC-32 of the deflated bytes
  bool ok = false;

  bool done = false;  // guarded by the pool
};

// Filters the block's rows and deflates them on the calling thread; block->ok tells whether
// it worked (it fails only without memory).
void DeflatePngBlock(const PngBlockFormat& format, PngBlock* block);

// Worker threads that deflate submitted blocks, oldest first.
class PngDeflatePool {
 public:
  // Starts up to `threads` workers (fewer when the system refuses a thread; with none,
  // Submit does the work itself).
  PngDeflatePool(const PngBlockFormat& format, unsigned threads);
  // Stops the workers once their current block is done; blocks still queued are dropped.
  ~PngDeflatePool();
  PngDeflatePool(const PngDeflatePool&) = delete;
  PngDeflatePool& operator=(const PngDeflatePool&) = delete;

  void Submit(PngBlock* block);
  // Returns once the block is deflated.
  void Wait(PngBlock* block);

 private:
  void Work();

  PngBlockFormat format_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<PngBlock*> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace glib
