// The MQ arithmetic decoder with its adaptive contexts, and the integer and symbol-id decoding
// procedures built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/render/jbig2/JBIG2QeTable.h"

namespace pdf {

// One context: the index into the probability table and the more probable symbol.
struct SJbig2Context {
  uint8_t index = 0;
  uint8_t mps = 0;
};

class JBIG2ArithDecoder {
 public:
  // Starts decoding at data[0..length); bytes past the end read as 0xFF.
  void Start(const uint8_t* data, size_t length);
  // Inline: it runs once for every pixel of a region.
  inline int Decode(SJbig2Context* cx);
  // Bytes taken from the data so far (for positioning after a region).
  size_t consumed() const { return pos_ < length_ ? pos_ : length_; }
  // Bytes fed from past the end of the data or at a marker: hostile data that never ends a
  // loop runs out.
  uint32_t overrun() const { return overrun_; }

 private:
  uint8_t ByteAt(size_t i) const { return i < length_ ? data_[i] : 0xFF; }
  // Inline for the common byte; markers and the end of the data take ByteInSlow.
  void ByteIn() {
    if (pos_ + 1 < length_ && data_[pos_] != 0xFF) {
      ++pos_;
      c_ += 0xFF00 - (uint32_t(data_[pos_]) << 8);
      ct_ = 8;
      return;
    }
    ByteInSlow();
  }
  void ByteInSlow();

  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t pos_ = 0;
  uint32_t c_ = 0;
  uint32_t a_ = 0;
  int ct_ = 0;
  uint32_t overrun_ = 0;
  // The decoder stands at a marker inside the data and has fed 1 bits there.
  bool at_marker_ = false;
};

int JBIG2ArithDecoder::Decode(SJbig2Context* cx) {
  const SQe& q = kJbig2Qe[cx->index];
  const uint32_t qe = q.qe;
  int d;
  a_ -= qe;
  if ((c_ >> 16) < a_) {
    if (a_ & 0x8000)
      return cx->mps;
    // MPS exchange
    if (a_ < qe) {
      d = 1 - cx->mps;
      if (q.swtch)
        cx->mps = uint8_t(1 - cx->mps);
      cx->index = q.nlps;
    } else {
      d = cx->mps;
      cx->index = q.nmps;
    }
  } else {
    c_ -= a_ << 16;
    // LPS exchange
    if (a_ < qe) {
      d = cx->mps;
      cx->index = q.nmps;
    } else {
      d = 1 - cx->mps;
      if (q.swtch)
        cx->mps = uint8_t(1 - cx->mps);
      cx->index = q.nlps;
    }
    a_ = qe;
  }
  do {
    if (ct_ == 0)
      ByteIn();
    a_ <<= 1;
    c_ <<= 1;
    --ct_;
  } while ((a_ & 0x8000) == 0);
  return d;
}

// The integer decoding procedure: 512 contexts per kind of value.
class JBIG2IntDecoder {
 public:
  JBIG2IntDecoder() : cx_(512) {}
  void Reset();
  // False for the out-of-band value.
  bool Decode(JBIG2ArithDecoder* d, int32_t* value);

 private:
  std::vector<SJbig2Context> cx_;
};

// The symbol-id decoding procedure over code_length bits (at most 30).
class JBIG2IdDecoder {
 public:
  void Reset(int code_length);
  uint32_t Decode(JBIG2ArithDecoder* d);

 private:
  int length_ = 0;
  std::vector<SJbig2Context> cx_;
};

}  // namespace pdf
