// The sfnt table base: checksums, fill bytes and checked raw reads.
#include "pdf/render/fontfile/SfntTable.h"

#include <cstring>
#include <string>

#include "pdf/core/runtime/Exception.h"

namespace pdf {

TSfntTable::TSfntTable(const char* tag_text) {
  std::memcpy(tag, tag_text, 4);
}

uint32_t TableChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4)
    sum += (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) |
           (uint32_t{data[i + 2]} << 8) | data[i + 3];
  if (i < length) {
    uint8_t last[4] = {};
    std::memcpy(last, data + i, length - i);
    sum +=
        (uint32_t{last[0]} << 24) | (uint32_t{last[1]} << 16) | (uint32_t{last[2]} << 8) | last[3];
  }
  return sum;
}

uint8_t* PadTo4(uint8_t* start, uint8_t* end) {
  while (((end - start) & 3) != 0)
    *end++ = 0;
  return end;
}

void SRawTable::Need(size_t at, size_t n, const char* what) const {
  if (data == nullptr || at > length || n > length - at) {
    const std::string text = std::string("font table ") + what + " ends early";
    throw TException(0, text.c_str());
  }
}

uint32_t SRawTable::U16(size_t at, const char* what) const {
  Need(at, 2, what);
  return (uint32_t{data[at]} << 8) | data[at + 1];
}

uint32_t SRawTable::U32(size_t at, const char* what) const {
  Need(at, 4, what);
  return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
         (uint32_t{data[at + 2]} << 8) | data[at + 3];
}

}  // namespace pdf
