// The base of every sfnt table the builders write: tag, checksum, offset and length, with
// its size and its big-endian writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdf {

class TSfntTable {
 public:
  explicit TSfntTable(const char* tag_text);
  virtual ~TSfntTable() = default;
  TSfntTable(const TSfntTable&) = delete;
  TSfntTable& operator=(const TSfntTable&) = delete;

  // Length of the table in bytes, without the fill up to a multiple of 4.
  virtual size_t GetSize() = 0;
  // Writes the table at `out` followed by zero bytes up to the next multiple of 4; gives the
  // end.
  virtual uint8_t* Write(uint8_t* out) = 0;
  virtual void SetDefaults() {}

  char tag[4];
  uint32_t checksum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

inline size_t Pad4(size_t n) {
  return (n + 3) & ~static_cast<size_t>(3);
}

// The sfnt checksum of `length` bytes (rounded up to 4, the fill read as zeros).
uint32_t TableChecksum(const uint8_t* data, size_t length);

// Big-endian writers that advance the cursor.
inline void Put16(uint8_t** out, uint32_t v) {
  (*out)[0] = static_cast<uint8_t>(v >> 8);
  (*out)[1] = static_cast<uint8_t>(v);
  *out += 2;
}
inline void Put32(uint8_t** out, uint32_t v) {
  (*out)[0] = static_cast<uint8_t>(v >> 24);
  (*out)[1] = static_cast<uint8_t>(v >> 16);
  (*out)[2] = static_cast<uint8_t>(v >> 8);
  (*out)[3] = static_cast<uint8_t>(v);
  *out += 4;
}
// Zero bytes from `start + written` up to the next multiple of 4 of `written`.
uint8_t* PadTo4(uint8_t* start, uint8_t* end);

// Checked big-endian reads from raw table bytes; a read past the end raises an internal
// failure naming `what`.
struct SRawTable {
  const uint8_t* data = nullptr;
  size_t length = 0;
  uint32_t U16(size_t at, const char* what) const;
  uint32_t U32(size_t at, const char* what) const;
  int32_t S16(size_t at, const char* what) const { return static_cast<int16_t>(U16(at, what)); }
  void Need(size_t at, size_t n, const char* what) const;
};

}  // namespace pdf
