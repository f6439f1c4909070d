#include "pdf/render/jbig2/JBIG2Segment.h"

namespace pdf {

bool JBIG2Reader::ReadU8(uint32_t* v) {
  if (left() < 1)
    return false;
  *v = data_[pos_++];
  return true;
}

bool JBIG2Reader::ReadU16(uint32_t* v) {
  if (left() < 2)
    return false;
  *v = uint32_t(data_[pos_]) << 8 | data_[pos_ + 1];
  pos_ += 2;
  return true;
}

bool JBIG2Reader::ReadU32(uint32_t* v) {
  if (left() < 4)
    return false;
  *v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
       uint32_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
  pos_ += 4;
  return true;
}

bool JBIG2Reader::ReadS8(int32_t* v) {
  uint32_t u;
  if (!ReadU8(&u))
    return false;
  // A two's complement byte: 0x80..0xFF are -128..-1.
  *v = u < 0x80 ? static_cast<int32_t>(u) : static_cast<int32_t>(u) - 0x100;
  return true;
}

bool JBIG2Reader::ReadS16(int32_t* v) {
  uint32_t u;
  if (!ReadU16(&u))
    return false;
  *v = static_cast<int16_t>(u);
  return true;
}

bool JBIG2Reader::ReadS32(int32_t* v) {
  uint32_t u;
  if (!ReadU32(&u))
    return false;
  *v = static_cast<int32_t>(u);
  return true;
}

bool JBIG2Reader::Skip(size_t n) {
  if (left() < n)
    return false;
  pos_ += n;
  return true;
}

}  // namespace pdf
