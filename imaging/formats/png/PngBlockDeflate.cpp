/*
 * Turns runs of PNG rows into deflated pieces, on worker threads where there are some. Submit
 * queues a block, a worker filters its rows in place and deflates them with the rows before them
 * as dictionary, and Wait returns once the block's done flag is set. The mutex guards the queue,
 * the stop flag and that done flag, not the block's buffers, so a block must be left alone between
 * Submit and the return of Wait.
 */
#include "imaging/formats/png/PngBlockDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "imaging/base/system/Memory.h"
#include "imaging/formats/png/PngRows.h"

namespace glib {

namespace {

constexpr size_t kWindow = 32768;

// Raw deflate of `input` primed with `dictionary` into block->out, ending on a byte boundary
// or, for the last block, with the final deflate block.
bool DeflateInto(const uint8_t* input,
                 size_t length,
                 const uint8_t* dictionary,
                 size_t dictionary_length,
                 int level,
                 bool last,
                 PngBlock* block) {
  // Negative window bits give raw deflate with no zlib header or trailer, so that the blocks'
  // outputs can follow one another in one stream.
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  bool ok = dictionary_length == 0 ||
            deflateSetDictionary(&zs, dictionary, static_cast<uInt>(dictionary_length)) == Z_OK;
  // The bound leaves out the sync flush's empty stored block: 64 bytes cover it.
  ok = ok && block->out.Reserve(deflateBound(&zs, static_cast<uLong>(length)) + 64, 0);
  zs.next_in = const_cast<Bytef*>(input);
  zs.avail_in = static_cast<uInt>(length);
  size_t produced = 0;
  while (ok) {
    zs.next_out = block->out.data() + produced;
    zs.avail_out = static_cast<uInt>(block->out.capacity() - produced);
    const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = block->out.capacity() - zs.avail_out;
    if (rc == Z_STREAM_ERROR) {
      // A full output buffer may mean that flushed bytes are still pending, so a sync flush counts
      // as finished only with all input taken and space left over.
      ok = false;
    } else if (last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) {
      break;
    } else {
      // Reserve moves the buffer and keeps the bytes produced so far, which is why next_out is
      // worked out afresh on each turn.
      ok = block->out.Reserve(block->out.capacity() * 2, produced);
    }
  }
  deflateEnd(&zs);
  block->outSize = produced;
  return ok;
}

}  // namespace

PngBuffer::~PngBuffer() {
  Release();
}

void PngBuffer::Release() {
  if (mapped_) {
    VirtualFreeIfSet(data_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

bool PngBuffer::Reserve(size_t size, size_t keep, bool prefault) {
  if (capacity_ >= size) {
    return true;
  }
  const bool mapped = prefault && size >= (size_t{256} << 10);
  auto* grown =
      static_cast<uint8_t*>(mapped ? VirtualAllocBlock(size) : new (std::nothrow) uint8_t[size]);
  if (grown == nullptr) {
    return false;
  }
  if (mapped) {
    PrefaultForWrite(grown, size);
  }
  // The old bytes are copied before Release frees them, and a failed allocation has already
  // returned with the old buffer intact. `keep` must not exceed the old capacity.
  if (keep > 0) {
    std::memcpy(grown, data_, keep);
  }
  Release();
  data_ = grown;
  capacity_ = size;
  mapped_ = mapped;
  return true;
}

void DeflatePngBlock(const PngBlockFormat& format, PngBlock* block) {
  block->ok = false;
  block->outSize = 0;
  const size_t row_bytes = format.rowBytes;
  const size_t stride = row_bytes + 1;
  const size_t rows = block->rawSize / stride;
  const size_t first = block->contextHasPrior ? 1 : 0;
  // The block needs at least one row of its own, and its context must include the prior row when
  // there is one.
  if (rows < block->contextRows + 1 || block->contextRows < first) {
    return;
  }
  // The image's first row is filtered against a row of zeros.
  std::unique_ptr<uint8_t[]> zeros;
  if (first == 0) {
    zeros.reset(new (std::nothrow) uint8_t[row_bytes]());
    if (!zeros) {
      return;
    }
  }
  // Last row first, so that each row's previous row is still unfiltered.
  uint8_t* raw = block->raw.data();
  for (size_t r = rows; r-- > first;) {
    const uint8_t* previous = r > 0 ? raw + (r - 1) * stride + 1 : zeros.get();
    PngFilterRow(raw + r * stride + 1, previous, row_bytes, format.bitsPerPixel, format.filter);
  }
  // The prior row stays unfiltered, so it is kept out of the dictionary. With a stride of 1000, 34
  // context rows and a prior row, 33000 bytes qualify and the last 32768 are used.
  const size_t context = (block->contextRows - first) * stride;
  const size_t dictionary = std::min(context, kWindow);
  const uint8_t* input = raw + block->contextRows * stride;
  block->filteredLength = (rows - block->contextRows) * stride;
  block->adler = static_cast<uint32_t>(adler32(1, input, static_cast<uInt>(block->filteredLength)));
  if (!DeflateInto(input, block->filteredLength, input - dictionary, dictionary, format.level,
                   block->last, block)) {
    return;
  }
  block->crc =
      static_cast<uint32_t>(crc32(0, block->out.data(), static_cast<uInt>(block->outSize)));
  block->ok = true;
}

PngDeflatePool::PngDeflatePool(const PngBlockFormat& format, unsigned threads) : format_(format) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      // A worker can run before the constructor returns, so workers_ has to stay the last member
      // declared, after the mutex, conditions and queue it uses.
      workers_.emplace_back(&PngDeflatePool::Work, this);
    } catch (const std::system_error&) {
      break;  // the workers started so far do the work
    }
  }
}

PngDeflatePool::~PngDeflatePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

void PngDeflatePool::Submit(PngBlock* block) {
  if (workers_.empty()) {
    DeflatePngBlock(format_, block);
    block->done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the block is queued, or Wait on a reused block would return at once on the
    // old flag.
    block->done = false;
    queue_.push_back(block);
  }
  wake_.notify_one();
}

void PngDeflatePool::Wait(PngBlock* block) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [block] { return block->done; });
}

void PngDeflatePool::Work() {
  for (;;) {
    PngBlock* block = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Stopping comes before the queue, so a Wait on a block still queued would not return.
      if (stop_) {
        return;
      }
      block = queue_.front();
      queue_.pop_front();
    }
    // The lock is not held here, which lets workers deflate at the same time.
    DeflatePngBlock(format_, block);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block->done = true;
    }
    // Waiters for different blocks share this condition, so all are woken and each tests its own
    // block.
    done_.notify_all();
  }
}

}  // namespace glib
