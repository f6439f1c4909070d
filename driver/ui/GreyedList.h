// A drop-down list whose entries can be greyed out: item data bit 0x10000 marks an entry that
// is shown in the grey-text colour and cannot be chosen. Subclasses a template combo box and
// its drop-down list window: clicks on a greyed entry are swallowed, and a greyed entry chosen
// otherwise (keyboard, CB_SETCURSEL) gives way to the first entry.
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

 private:
  // The combo box's drop-down list: swallows clicks while the entry under the mouse (the one
  // drawn highlighted last) is greyed.
  class ListPart : public Prn::Window {
   public:
    explicit ListPart(GreyedList* owner) : owner_(owner) {}
    bool HandleMessage(HWND window,
                       UINT message,
                       WPARAM wparam,
                       LPARAM lparam,
                       LRESULT* result) override;

   private:
    GreyedList* owner_;
  };

  void AttachList();
  bool IsGreyedEntry(int index);

  ListPart list_{this};
  int hot_ = -1;  // the entry of the open list drawn highlighted most recently
};

}  // namespace ui
