// Interface icons by descriptor (image strip << 16 | icon width << 8 | icon index). Until the
// image strips are drawn and decoded, an icon is drawn as a small framed tile whose colour
// tells strip and index apart.
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"

namespace ui {

constexpr uint32_t IconDescriptor(uint32_t strip, uint32_t width, uint32_t index) {
  return (strip << 16) | (width << 8) | index;
}
inline int IconWidth(uint32_t descriptor) {
  return static_cast<int>((descriptor >> 8) & 0xFF);
}
void DrawIcon(uint32_t descriptor, HDC dc, int x, int y, bool disabled);

}  // namespace ui
