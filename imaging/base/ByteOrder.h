// Byte-order reversal of single values and of arrays of 16-, 32- and 64-bit elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t SwapBytes16(uint16_t value) {
  return __builtin_bswap16(value);
}
inline uint32_t SwapBytes32(uint32_t value) {
  return __builtin_bswap32(value);
}
inline uint64_t SwapBytes64(uint64_t value) {
  return __builtin_bswap64(value);
}
// A 64-bit value stored most significant byte first, at any alignment.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}
inline void SwapBytes32InPlace(uint32_t* value) {
  *value = __builtin_bswap32(*value);
}
inline void SwapBytes64InPlace(uint64_t* value) {
  *value = __builtin_bswap64(*value);
}

// Reverse the bytes of each element of an array in place. The arrays need no alignment.
void SwapBytes16Array(void* values, size_t count);
void SwapBytes32Array(void* values, size_t count);
void SwapBytes64Array(void* values, size_t count);
