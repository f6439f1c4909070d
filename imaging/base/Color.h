// Colours of three and four unsigned 16-bit channels, passed by value. Which colour each
// channel holds is stated by each operation that takes one; 8-bit code uses the high bytes.
#pragma once

#include <cstdint>

struct Color64 {
  uint16_t c[4] = {0, 0, 0, 0};

  // Each channel becomes its byte x 257, so 255 becomes 65535.
  static Color64 FromRGBA8(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3) {
    return Color64{{static_cast<uint16_t>(c0 * 257), static_cast<uint16_t>(c1 * 257),
                    static_cast<uint16_t>(c2 * 257), static_cast<uint16_t>(c3 * 257)}};
  }
};

struct Color48 {
  uint16_t c[3] = {0, 0, 0};

  static Color48 FromRGB8(uint8_t c0, uint8_t c1, uint8_t c2) {
    return Color48{{static_cast<uint16_t>(c0 * 257), static_cast<uint16_t>(c1 * 257),
                    static_cast<uint16_t>(c2 * 257)}};
  }
  // The three high bytes in bytes 0, 1, 2 of a 32-bit colour; byte 3 is 0.
  uint32_t ToRGB8() const {
    return uint32_t{static_cast<uint8_t>(c[0] >> 8)} |
           (uint32_t{static_cast<uint8_t>(c[1] >> 8)} << 8) |
           (uint32_t{static_cast<uint8_t>(c[2] >> 8)} << 16);
  }
  Color64 ToRGBA16() const { return Color64{{c[0], c[1], c[2], 0}}; }
  // Channels 0 and 1 from the low and high halves of the first word, channel 2 from the
  // second.
  void Set(uint32_t channels01, uint32_t channel2) {
    c[0] = static_cast<uint16_t>(channels01 & 0xFFFF);
    c[1] = static_cast<uint16_t>(channels01 >> 16);
    c[2] = static_cast<uint16_t>(channel2);
  }
  void Assign(const Color48& other) { *this = other; }
};

namespace glib {

// 0xAARRGGBB from the four samples.
constexpr uint32_t PackRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

}  // namespace glib
