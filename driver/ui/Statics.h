// Controls that subclass template statics: a picture (one icon, centred), an auto-fitting
// heading on a separator line, and a hyperlink.
#pragma once

#include <cstdint>
#include <string>

#include "driver/shared/dialog/Window.h"
#include "platform/gdi/Gdi.h"

namespace ui {

// Draws its icon centred in its client area (the template static is owner-drawn).
class ImageStatic : public Prn::Window {
 public:
  bool Attach(HWND control, uint32_t icon);
  void SetIcon(uint32_t icon);
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;
  uint32_t icon() const { return icon_; }

 private:
  uint32_t icon_ = 0;
};

// A heading on the separator line before it in z-order: as wide as its text plus its height,
// 18 units into the line and centred on it; every new text fits it again.
class RubberStatic : public Prn::Window {
 public:
  bool Attach(HWND control);
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;

 private:
  void Fit();
};

// A link: underlined blue text (purple once visited) that opens its address.
class Hyperlink : public Prn::Window {
 public:
  // Subclasses a static; an empty label takes the window's text, an empty address the label.
  bool Init(HWND control);
  // Copies at most 259 characters; an address with an at sign that does not begin with "m"
  // gets "mailto:" in front.
  void SetAddress(const char16_t* address);
  void SetLabel(const char16_t* label);
  // Opens the address (ShellExecute "open"); true and visited on success.
  virtual bool Activate();
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;
  void OnWindowGone(HWND) override;

  const std::u16string& address() const { return address_; }
  bool visited() const { return visited_; }

 protected:
  virtual bool Open();

 private:
  void Measure();
  void Paint(HDC dc);
  bool OverText(LPARAM lparam) const;
  std::u16string label_;
  std::u16string address_;
  HFONT font_ = nullptr;
  bool visited_ = false;
  RECT text_{};
};

}  // namespace ui
