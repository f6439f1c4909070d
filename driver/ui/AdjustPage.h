// Page 2 of the settings dialog: cropping borders from each page image and resizing it, on the
// model's adjustment settings.
#pragma once

#include "driver/ui/ColorCombo.h"
#include "driver/ui/SettingsPage.h"

namespace ui {

inline constexpr WORD kAdjustPageTemplate = 103;

class AdjustPage : public SettingsPage {
 public:
  explicit AdjustPage(SettingsDialog* owner) : SettingsPage(kAdjustPageTemplate, owner) {}

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Localize() override;

  static constexpr uint32_t kCropEnabling = 0x2, kResizeEnabling = 0x4, kTolerance = 0x8,
                            kValues = 0x10;

 private:
  void FillModes();
  ColorCombo crop_colour_;
  ColorCombo background_;
};

}  // namespace ui
