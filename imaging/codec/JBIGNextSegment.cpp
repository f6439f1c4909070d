// T.82 marker segment scanner: skips one stripe coded data run or one marker segment.
#include "imaging/codec/JBIGNextSegment.h"

#include <cstring>

namespace glib {
namespace {

// T.82 marker bytes.
constexpr uint8_t kEscape = 0xFF;
constexpr uint8_t kStuff = 0x00;
constexpr uint8_t kSdnorm = 0x02;
constexpr uint8_t kSdrst = 0x03;
constexpr uint8_t kAbort = 0x04;
constexpr uint8_t kNewlen = 0x05;
constexpr uint8_t kAtmove = 0x06;
constexpr uint8_t kComment = 0x07;

}  // namespace

const uint8_t* JBIGNextSegment(const uint8_t* position, uint32_t length) {
  if (length < 2) {
    return nullptr;
  }
  if (position[0] == kEscape && position[1] != kStuff) {
    switch (position[1]) {
      case kSdnorm:
      case kSdrst:
      case kAbort:
        return position + 2;
      case kNewlen:
        return length < 6 ? nullptr : position + 6;
      case kAtmove:
        return length < 8 ? nullptr : position + 8;
      case kComment: {
        if (length < 6) {
          return nullptr;
        }
        const uint32_t size = (uint32_t{position[2]} << 24) | (uint32_t{position[3]} << 16) |
                              (uint32_t{position[4]} << 8) | position[5];
        if (length - 6 < size) {
          return nullptr;
        }
        return position + 6 + size;
      }
      default:
        return nullptr;
    }
  }
  // Stripe coded data: runs until an escape byte that is not followed by a stuffing byte.
  for (;;) {
    while (position[0] == kEscape && position[1] == kStuff) {
      position += 2;
      length -= 2;
      if (length < 2) {
        return nullptr;
      }
    }
    const void* found = std::memchr(position, kEscape, length - 1);
    if (found == nullptr) {
      return nullptr;
    }
    const auto* escape = static_cast<const uint8_t*>(found);
    if (escape[1] != kStuff) {
      return escape;
    }
    length -= static_cast<uint32_t>(escape - position);
    position = escape;
  }
}

}  // namespace glib
