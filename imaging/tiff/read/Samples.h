// Sample unpacking shared by the photometric converters: n-bit samples (most significant bit
// first; multi-byte integers most significant byte first) scaled to 8 or 16 bits by keeping
// the high bits or repeating the bit pattern, and floating-point samples of 16, 24, 32 and 64
// bits (host byte order) widened to float.
#pragma once

#include <cstdint>

namespace glib::Libtiff {

// Scales an n-bit value to `target` bits (8 or 16): high bits kept, or the pattern repeated.
uint32_t ScaleSample(uint32_t value, uint32_t bits, uint32_t target);

// Unpacks `count` samples of `bits` bits from a row, scaled to 8 bits.
void UnpackRow8(const uint8_t* row, uint32_t count, uint32_t bits, uint8_t* out);
// Unpacks `count` samples unscaled (at most 32 bits each).
void UnpackRaw(const uint8_t* row, uint32_t count, uint32_t bits, uint32_t* out);
// The same scaled to 16 bits.
void UnpackRow16(const uint8_t* row, uint32_t count, uint32_t bits, uint16_t* out);
// `count` floating-point samples of 16 (half), 24, 32 or 64 bits. False for another width.
bool UnpackFloats(const uint8_t* row, uint32_t count, uint32_t bits, float* out);

// Half precision and the 24-bit format (7-bit exponent of bias 63, 16-bit fraction) widened.
float HalfToFloat(uint16_t half);
float Float24ToFloat(uint32_t value);

// A float truncated to an integer and clamped to 0..255; with `unit` the value counts as 0..1
// and is scaled (v x 255 + 0.5) first.
uint8_t FloatTo8(float value, bool unit);

// Whether floating-point samples of `bits` bits count as 0..1 (FloatTo8's `unit`): the 24-
// and 32-bit samples of chunky rows, grey or colour, do; the others are levels of 0..255.
bool UnitFloats(uint32_t bits, bool planar);

}  // namespace glib::Libtiff
