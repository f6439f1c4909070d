// An owner-drawn colour list: "Custom..." and the 16 named colours, each item drawn with a
// swatch of its colour. Choosing "Custom..." opens the colour dialog. Subclasses a template
// combo box.
#pragma once

#include <cstdint>

#include "driver/shared/dialog/Window.h"
#include "platform/gdi/Gdi.h"

namespace ui {

class ColorCombo : public Prn::Window {
 public:
  // Subclasses `combo` and fills it with the 17 items.
  bool Setup(HWND combo);
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;
  // Selects the last of the 17 whose value equals `colour`; none: "Custom..." takes it.
  void SetColour(COLORREF colour);
  // The colour of the selection; when "Custom..." is selected and `ask` is set, the colour
  // dialog opens first and a colour chosen there becomes the custom value.
  COLORREF Selection(bool ask);
  COLORREF custom() const { return custom_; }
  void Draw(const DRAWITEMSTRUCT& item);

  // The outline of a swatch: black on light colours, white on dark ones.
  static COLORREF OutlineFor(COLORREF colour);

 private:
  COLORREF custom_ = 0;
};

}  // namespace ui
