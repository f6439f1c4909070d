#include "pdf/render/jbig2/JBIG2ArithDecoder.h"

#include <algorithm>

namespace pdf {

void JBIG2ArithDecoder::Start(const uint8_t* data, size_t length) {
  data_ = data;
  length_ = length;
  pos_ = 0;
  overrun_ = 0;
  at_marker_ = false;
  // The code register holds the complement of the code bits.
  c_ = uint32_t(ByteAt(0) ^ 0xFF) << 16;
  ByteIn();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x8000;
}

void JBIG2ArithDecoder::ByteInSlow() {
  const bool past_end = pos_ + 1 >= length_;
  if (past_end)
    ++overrun_;
  if (ByteAt(pos_) == 0xFF) {
    if (ByteAt(pos_ + 1) > 0x8F) {
      // A marker (or the end of the data): feed 1 bits without advancing. A marker inside
      // the data ends the coded data as the end does, so its padding after the first feed
      // counts alike: a region that outlasts it would otherwise decode padding for ever.
      if (!past_end && at_marker_)
        ++overrun_;
      at_marker_ = true;
      c_ += 0xFF00;
      ct_ = 8;
    } else {
      ++pos_;
      c_ += 0xFE00 - (uint32_t(ByteAt(pos_)) << 9);
      ct_ = 7;
    }
  } else {
    ++pos_;
    c_ += 0xFF00 - (uint32_t(ByteAt(pos_)) << 8);
    ct_ = 8;
  }
}

void JBIG2IntDecoder::Reset() {
  std::fill(cx_.begin(), cx_.end(), SJbig2Context{});
}

bool JBIG2IntDecoder::Decode(JBIG2ArithDecoder* d, int32_t* value) {
  uint32_t prev = 1;
  auto bit = [&]() {
    const int b = d->Decode(&cx_[prev]);
    prev = prev < 256 ? (prev << 1) | uint32_t(b) : (((prev << 1) | uint32_t(b)) & 511) | 256;
    return b;
  };
  const int s = bit();
  int bits;
  uint32_t offset;
  if (!bit()) {
    bits = 2, offset = 0;
  } else if (!bit()) {
    bits = 4, offset = 4;
  } else if (!bit()) {
    bits = 6, offset = 20;
  } else if (!bit()) {
    bits = 8, offset = 84;
  } else if (!bit()) {
    bits = 12, offset = 340;
  } else {
    bits = 32, offset = 4436;
  }
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i)
    v = (v << 1) | uint32_t(bit());
  // Values beyond the 32-bit range are kept in range; they only appear in hostile data.
  const uint64_t full = uint64_t(v) + offset;
  const int64_t signed_value = s ? -int64_t(full) : int64_t(full);
  if (s && full == 0)
    return false;
  *value = int32_t(std::clamp<int64_t>(signed_value, INT32_MIN, INT32_MAX));
  return true;
}

void JBIG2IdDecoder::Reset(int code_length) {
  length_ = code_length;
  cx_.assign(size_t(1) << code_length, SJbig2Context{});
}

uint32_t JBIG2IdDecoder::Decode(JBIG2ArithDecoder* d) {
  uint32_t prev = 1;
  for (int i = 0; i < length_; ++i)
    prev = (prev << 1) | uint32_t(d->Decode(&cx_[prev]));
  return prev - (uint32_t(1) << length_);
}

}  // namespace pdf
