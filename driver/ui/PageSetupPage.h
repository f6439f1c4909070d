// Page 0 of the settings dialog: paper form, width and height in a unit, orientation and
// resolution, on the model's paper settings.
#pragma once

#include "driver/ui/FlatButton.h"
#include "driver/ui/SettingsPage.h"
#include "driver/ui/Statics.h"

namespace ui {

inline constexpr WORD kPageSetupTemplate = 101;

class PageSetupPage : public SettingsPage {
 public:
  explicit PageSetupPage(SettingsDialog* owner) : SettingsPage(kPageSetupTemplate, owner) {}

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Localize() override;
  void Exchange(int direction) override;
  void Invalidate() override { pending_ = ~1u; }

  int resolution_position() const { return resolution_position_; }

  // Pending bits.
  static constexpr uint32_t kAnnounce = 0x001, kPaperSelection = 0x002, kWidth = 0x004,
                            kHeight = 0x008, kOrientation = 0x010, kUnit = 0x020, kXDpi = 0x040,
                            kYDpi = 0x080, kResolution = 0x100, kPaperList = 0x200;

 private:
  void FillLists();
  void ShowLength(int id, const PaperLength& length);
  void TakeLength(int id, PaperLength* length, uint32_t bits);
  void TakeDpi(int id, PaperLength* length, PaperLength* other_axis_unused, uint32_t bits);
  PaperSettings* paper_ = nullptr;
  int resolution_position_ = 5;
  FlatButton forms_button_;
  ImageStatic portrait_picture_, landscape_picture_;
};

}  // namespace ui
