/*
 * Turns packed TIFF sample rows into arrays of 8-bit, 16-bit, raw 32-bit or float samples, and
 * single floats into 8-bit levels. In the 8- and 16-bit unpackers, whole-byte widths that need no
 * widening are copied by byte; other widths go through a bit cursor, then a right shift or
 * ScaleSample. Nothing is kept between calls and no row length is passed, so the caller must
 * supply rows that hold count x bits bits.
 */
#include "imaging/tiff/read/Samples.h"

#include <cmath>
#include <cstring>

namespace glib::Libtiff {
namespace {

// Most-significant-bit-first reader over a row.
class BitCursor {
 public:
  explicit BitCursor(const uint8_t* row) : row_(row) {}
  // Takes at most the rest of one byte per turn, so a sample may straddle bytes: Take(12) on AB CD
  // gives 0xABC and leaves the position at the low half of CD.
  uint64_t Take(uint32_t bits) {
    uint64_t v = 0;
    while (bits > 0) {
      const uint32_t in_byte = 8 - (position_ & 7);
      const uint32_t n = bits < in_byte ? bits : in_byte;
      const uint32_t byte = row_[position_ >> 3];
      v = (v << n) | ((byte >> (in_byte - n)) & ((1u << n) - 1));
      position_ += n;
      bits -= n;
    }
    return v;
  }

 private:
  const uint8_t* row_;
  uint64_t position_ = 0;
};

}  // namespace

uint32_t ScaleSample(uint32_t value, uint32_t bits, uint32_t target) {
  if (bits == target)
    return value;
  if (bits > target)
    return value >> (bits - target);
  uint32_t result = value << (target - bits);
  // Repeats the pattern downwards so that full scale stays full scale: 3-bit 101 to 8 bits is
  // 10100000, then 101 << 2, then 101 >> 1, together 10110110. The cast makes the wrapped unsigned
  // difference negative when 2 x bits exceeds target.
  for (int shift = static_cast<int>(target - 2 * bits); shift > -static_cast<int>(bits);
       shift -= static_cast<int>(bits)) {
    result |= shift >= 0 ? value << shift : value >> -shift;
  }
  return result & ((1u << target) - 1);
}

void UnpackRow8(const uint8_t* row, uint32_t count, uint32_t bits, uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, row, count);
    return;
  }
  if (bits % 8 == 0) {
    // The most significant byte comes first, so the first byte of each sample is already its high
    // 8 bits.
    const uint32_t step = bits / 8;
    for (uint32_t i = 0; i < count; ++i)
      out[i] = row[size_t{i} * step];
    return;
  }
  BitCursor cursor(row);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t v = cursor.Take(bits);
    out[i] = static_cast<uint8_t>(bits > 8 ? v >> (bits - 8) : ScaleSample(uint32_t(v), bits, 8));
  }
}

void UnpackRaw(const uint8_t* row, uint32_t count, uint32_t bits, uint32_t* out) {
  BitCursor cursor(row);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t v = cursor.Take(bits);
    // Samples wider than 32 bits keep their top 32.
    out[i] = static_cast<uint32_t>(bits > 32 ? v >> (bits - 32) : v);
  }
}

void UnpackRow16(const uint8_t* row, uint32_t count, uint32_t bits, uint16_t* out) {
  // 8-bit samples take the cursor path below, where ScaleSample widens 0xAB to 0xABAB.
  if (bits % 8 == 0 && bits >= 16) {
    const uint32_t step = bits / 8;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* s = row + size_t{i} * step;
      out[i] = static_cast<uint16_t>(s[0] << 8 | s[1]);
    }
    return;
  }
  BitCursor cursor(row);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t v = cursor.Take(bits);
    out[i] =
        static_cast<uint16_t>(bits > 16 ? v >> (bits - 16) : ScaleSample(uint32_t(v), bits, 16));
  }
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = (half >> 15) & 1;
  int32_t exponent = (half >> 10) & 0x1F;
  uint32_t fraction = half & 0x3FF;
  uint32_t bits;
  if (exponent == 0) {
    if (fraction == 0) {
      bits = sign << 31;
    } else {
      // A subnormal half is a normal float: the fraction moves up until its leading one reaches
      // bit 10, where it becomes implicit. For 0x0200 one shift and the increment leave exponent
      // 0, so the float exponent is 112 and the value 2^-15.
      while ((fraction & 0x400) == 0) {
        fraction <<= 1;
        --exponent;
      }
      ++exponent;
      fraction &= 0x3FF;
      bits = sign << 31 | uint32_t(exponent + 127 - 15) << 23 | fraction << 13;
    }
  } else if (exponent == 31) {
    // Infinity and NaN stay distinct because the fraction is carried over.
    bits = sign << 31 | 0xFFu << 23 | fraction << 13;
  } else {
    bits = sign << 31 | uint32_t(exponent + 127 - 15) << 23 | fraction << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

float Float24ToFloat(uint32_t value) {
  const uint32_t sign = (value >> 23) & 1;
  int32_t exponent = (value >> 16) & 0x7F;
  uint32_t fraction = value & 0xFFFF;
  uint32_t bits;
  if (exponent == 0) {
    if (fraction == 0) {
      bits = sign << 31;
    } else {
      // Same normalising as in HalfToFloat, with the implicit one at bit 16.
      while ((fraction & 0x10000) == 0) {
        fraction <<= 1;
        --exponent;
      }
      ++exponent;
      fraction &= 0xFFFF;
      bits = sign << 31 | uint32_t(exponent + 127 - 63) << 23 | fraction << 7;
    }
  } else if (exponent == 127) {
    bits = sign << 31 | 0xFFu << 23 | fraction << 7;
  } else {
    bits = sign << 31 | uint32_t(exponent + 127 - 63) << 23 | fraction << 7;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool UnpackFloats(const uint8_t* row, uint32_t count, uint32_t bits, float* out) {
  for (uint32_t i = 0; i < count; ++i) {
    switch (bits) {
      case 16: {
        uint16_t v;
        // Copied because a row need not be aligned for the sample type.
        std::memcpy(&v, row + size_t{i} * 2, 2);
        out[i] = HalfToFloat(v);
        break;
      }
      case 24: {
        const uint8_t* s = row + size_t{i} * 3;
        out[i] = Float24ToFloat(uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16);
        break;
      }
      case 32:
        std::memcpy(&out[i], row + size_t{i} * 4, 4);
        break;
      case 64: {
        double d;
        std::memcpy(&d, row + size_t{i} * 8, 8);
        out[i] = static_cast<float>(d);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

uint8_t FloatTo8(float value, bool unit) {
  double v = value;
  if (unit)
    v = v * 255.0 + 0.5;
  // Both range checks must precede the cast, which is undefined for values a uint8_t cannot hold.
  if (!(v >= 0.0))  // negative and NaN
    return 0;
  if (v >= 255.0)
    return 255;
  return static_cast<uint8_t>(v);
}

bool UnitFloats(uint32_t bits, bool planar) {
  return !planar && (bits == 24 || bits == 32);
}

}  // namespace glib::Libtiff
