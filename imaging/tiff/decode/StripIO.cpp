// Bounded strip input and clipped strip output of the TIFF decoders.
#include "imaging/tiff/decode/StripIO.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/base/DecoderLimits.h"

namespace glib::Libtiff {

uint64_t StripInputLength(VStream* input, uint64_t byte_count) {
  const uint64_t size = input->GetSize();
  const uint64_t position = input->Tell();
  // A position past the end gives 0 here, where the unsigned subtraction alone would wrap to a
  // huge length.
  const uint64_t available = size > position ? size - position : 0;
  if (byte_count == 0) {
    return available;
  }
  return std::min(byte_count, available);
}

// Call this only when cursor_ has reached end_, since it overwrites the buffer. The buffer is
// allocated on the first call, and a failed allocation looks to the reader like the end of the
// strip.
bool StripInput::Refill() {
  if (left_ == 0) {
    return false;
  }
  if (buffer_ == nullptr) {
    buffer_.reset(new (std::nothrow) uint8_t[kChunk]);
    if (buffer_ == nullptr) {
      return false;
    }
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kChunk));
  const size_t got = input_->Read(buffer_.get(), 1, want);
  if (got == 0) {
    // Clearing left_ makes the early end final: later calls stop at the first check and do not
    // read the stream again.
    left_ = 0;
    return false;
  }
  left_ -= got;
  cursor_ = buffer_.get();
  end_ = cursor_ + got;
  return true;
}

uint64_t StripInput::Take(uint8_t* out, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (cursor_ == end_ && !Refill()) {
      break;
    }
    // Each step is limited to what is buffered. On a fresh reader, taking 100000 bytes copies
    // 65536, refills, then copies 34464.
    const uint64_t step = std::min<uint64_t>(n - done, static_cast<uint64_t>(end_ - cursor_));
    std::memcpy(out + done, cursor_, step);
    cursor_ += step;
    done += step;
  }
  return done;
}

uint64_t StripInput::Peek(const uint8_t** data) {
  if (cursor_ == end_ && !Refill()) {
    return 0;
  }
  *data = cursor_;
  return static_cast<uint64_t>(end_ - cursor_);
}

ERetcode StripBytes::Read(VStream* input, uint64_t byte_count) {
  const uint64_t length = StripInputLength(input, byte_count);
  if (!WithinDecoderLimit(length) || length > SIZE_MAX) {
    return kOMEM;
  }
  // At least one byte is allocated, so an empty strip succeeds with non-null data and size 0.
  data.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(length, 1)]);
  if (data == nullptr) {
    return kOMEM;
  }
  size = input->Read(data.get(), 1, static_cast<size_t>(length));
  return size == length ? kRCOK : kBADI;
}

StripOutput::StripOutput(uint8_t* buffer, uint64_t expected)
    : buffer_(buffer), expected_(expected) {}

StripOutput::StripOutput(VStream* stream, uint64_t expected)
    : stream_(stream), expected_(expected) {
  pending_.reset(new (std::nothrow) uint8_t[kChunk]);
  // A constructor has no return code, so the caller must check ok() before the first write.
  ok_ = pending_ != nullptr;
}

StripOutput::~StripOutput() = default;

uint8_t* StripOutput::Window(uint64_t wanted, uint64_t* size) {
  const uint64_t room = std::min(wanted, remaining());
  if (!is_stream()) {
    *size = room;
    return buffer_ + written_;
  }
  // Sending a full buffer first leaves room for at least one byte, so a stream window has size 0
  // only when the output is full, nothing was wanted or the stream refused the write.
  if (pending_count_ == kChunk && !Flush()) {
    *size = 0;
    return nullptr;
  }
  *size = std::min<uint64_t>(room, kChunk - pending_count_);
  return pending_.get() + pending_count_;
}

bool StripOutput::Commit(uint64_t n) {
  // This clip keeps written_ at or below expected_, without which remaining() would wrap.
  n = std::min(n, remaining());
  written_ += n;
  if (is_stream()) {
    pending_count_ += n;
    if (pending_count_ == kChunk) {
      return Flush();
    }
  }
  return true;
}

namespace {

// Hands n bytes to the output window by window: put(window, room) fills each window.
template <typename Put>
bool PutInWindows(StripOutput& out, uint64_t n, Put&& put) {
  while (n > 0) {
    uint64_t room = 0;
    uint8_t* window = out.Window(n, &room);
    // Callers clip n to remaining(), so an empty window here means failure, and returning also
    // keeps the loop from spinning.
    if (window == nullptr || room == 0) {
      return false;
    }
    put(window, room);
    if (!out.Commit(room)) {
      return false;
    }
    n -= room;
  }
  return true;
}

}  // namespace

bool StripOutput::Write(const uint8_t* data, uint64_t n) {
  return PutInWindows(*this, std::min(n, remaining()), [&](uint8_t* window, uint64_t room) {
    std::memcpy(window, data, room);
    // The lambda holds data by reference, so the next window continues where this one ended.
    data += room;
  });
}

bool StripOutput::Fill(uint8_t value, uint64_t n) {
  return PutInWindows(*this, std::min(n, remaining()),
                      [&](uint8_t* window, uint64_t room) { std::memset(window, value, room); });
}

bool StripOutput::Flush() {
  if (!is_stream() || pending_count_ == 0) {
    return true;
  }
  const size_t count = static_cast<size_t>(pending_count_);
  // The count is cleared before the write, so bytes the stream refuses are dropped and a later
  // Flush does not send them again.
  pending_count_ = 0;
  return stream_->Write(pending_.get(), 1, count) == count;
}

}  // namespace glib::Libtiff
