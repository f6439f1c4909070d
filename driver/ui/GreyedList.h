// A drop-down list whose entries can be greyed out: item data bit 0x10000 marks an entry that
// is shown in the grey-text colour and cannot be chosen. Subclasses a template combo box.
#pragma once

#include <cstdint>

#include "driver/shared/dialog/Window.h"

namespace ui {

inline constexpr LPARAM kGreyedEntry = 0x10000;

class GreyedList : public Prn::Window {
 public:
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;
  // Appends an entry with its item data; `greyed` adds the disabled mark.
  void Add(const char16_t* text, LPARAM data, bool greyed);
  void Draw(const DRAWITEMSTRUCT& item);
  static bool IsGreyed(LPARAM data) { return (data & kGreyedEntry) != 0; }
};

}  // namespace ui
