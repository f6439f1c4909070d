#include "driver/ui/Icons.h"

#include "platform/gdi/UserDraw.h"

namespace ui {

void DrawIcon(uint32_t descriptor, HDC dc, int x, int y, bool disabled) {
  const int size = IconWidth(descriptor);
  if (size <= 0)
    return;
  const uint32_t strip = (descriptor >> 16) & 0xFF;
  const uint32_t index = descriptor & 0xFF;
  // A hue per icon, kept mid-bright so the tile reads on grey and white.
  COLORREF color = RGB(static_cast<BYTE>(60 + (index * 53) % 160),
                       static_cast<BYTE>(60 + (strip * 71 + index * 29) % 160),
                       static_cast<BYTE>(200 - (index * 37) % 120));
  if (disabled)
    color = RGB(160, 160, 160);
  RECT tile{x + 2, y + 2, x + size - 2, y + size - 2};
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &tile, brush);
  DeleteObject(brush);
  DrawEdge(dc, &tile, BDR_SUNKENOUTER, BF_RECT);
}

}  // namespace ui
