#include "pdf/render/jbig2/JBIG2ArithDecoder.h"

#include <algorithm>

namespace pdf {

namespace {

// The probability estimation table: Qe, next index after an MPS, after an LPS, and whether an
// LPS switches the sense of the more probable symbol.
struct SQe {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t swtch;
};

constexpr SQe kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

}  // namespace

void JBIG2ArithDecoder::Start(const uint8_t* data, size_t length) {
  data_ = data;
  length_ = length;
  pos_ = 0;
  overrun_ = 0;
  // The code register holds the complement of the code bits.
  c_ = uint32_t(ByteAt(0) ^ 0xFF) << 16;
  ByteIn();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x8000;
}

void JBIG2ArithDecoder::ByteIn() {
  if (pos_ + 1 >= length_)
    ++overrun_;
  if (ByteAt(pos_) == 0xFF) {
    if (ByteAt(pos_ + 1) > 0x8F) {
      // A marker (or the end of the data): feed 1 bits without advancing.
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

int JBIG2ArithDecoder::Decode(SJbig2Context* cx) {
  const SQe& q = kQe[cx->index];
  int d;
  a_ -= q.qe;
  if ((c_ >> 16) < a_) {
    if (a_ & 0x8000)
      return cx->mps;
    // MPS exchange
    if (a_ < q.qe) {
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
    if (a_ < q.qe) {
      a_ = q.qe;
      d = cx->mps;
      cx->index = q.nmps;
    } else {
      a_ = q.qe;
      d = 1 - cx->mps;
      if (q.swtch)
        cx->mps = uint8_t(1 - cx->mps);
      cx->index = q.nlps;
    }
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
