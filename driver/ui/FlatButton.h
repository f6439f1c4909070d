// A flat toolbar-like button with an icon: push, toggle or selection kind. Drawn classically
// (no visual styles here): pressed as a flat pushed frame with a sunken edge, hot as a raised
// edge.
#pragma once

#include <cstdint>

#include "driver/shared/dialog/Window.h"

namespace ui {

class FlatButton : public Prn::Window {
 public:
  enum Kind { kPush = 0, kToggle = 1, kSelection = 2 };
  explicit FlatButton(Kind kind = kPush) : kind_(kind) {}

  Prn::ClassRecord* GetClassRecord() override;
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;

  // Icon descriptors (strip << 16 | width << 8 | index); -1 for the disabled one means the same.
  void SetImages(uint32_t normal, uint32_t disabled);
  void SetChecked(bool checked);
  bool checked() const { return checked_; }
  bool hot() const { return hot_; }
  uint32_t image() const { return normal_; }

  void Draw(const DRAWITEMSTRUCT& item);

 private:
  Kind kind_;
  uint32_t normal_ = 0;
  uint32_t disabled_ = 0;
  bool checked_ = false;
  bool hot_ = false;
};

}  // namespace ui
