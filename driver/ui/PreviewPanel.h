// The right-hand panel of the settings dialog: a small picture of the output page and six
// summary lines (paper, format, adjustments, watermark, output file, post-processing). It
// redraws on every model change; a click on a line opens the page that edits it.
#pragma once

#include <array>
#include <string>

#include "driver/shared/dialog/Window.h"
#include "driver/ui/SettingsModel.h"

namespace ui {

class PreviewPanel : public Prn::Window {
 public:
  explicit PreviewPanel(SettingsModel* model);
  ~PreviewPanel() override;

  bool Attach(HWND place);
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;

  // The text of a summary line (empty: not shown).
  std::u16string LineText(int line) const;
  const RECT& picture_area() const { return picture_; }
  int hot_line() const { return hot_; }
  // The picture's base image for a colour class, grayscale and dither; the 24-bit picture for a
  // depth outside the four classes.
  static int BaseImage(int colour_class, bool grey, bool dither);

 private:
  static void OnModelChange(void* context, DWORD mask);
  void Paint(HDC dc);
  void PaintPage(HDC dc);

  SettingsModel* model_;
  HFONT font_ = nullptr;
  HFONT hot_font_ = nullptr;
  RECT picture_{};
  RECT text_{};
  std::array<RECT, 6> lines_{};
  std::array<bool, 6> shown_{};
  int hot_ = 6;
};

}  // namespace ui
