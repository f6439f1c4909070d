// Page 6 of the settings dialog: progress window and messages, the folder for temporary files,
// the log file, and the office applications' toolbar.
#pragma once

#include "driver/ui/FlatButton.h"
#include "driver/ui/SettingsPage.h"

namespace ui {

inline constexpr WORD kAdvancedTemplate = 107;

class AdvancedPage : public SettingsPage {
 public:
  explicit AdvancedPage(SettingsDialog* owner) : SettingsPage(kAdvancedTemplate, owner) {}

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Exchange(int direction) override;

  // Pending bits.
  static constexpr uint32_t kTempText = 0x1, kChecks = 0x2;

 private:
  bool ChooseTempFolder();
  FlatButton browse_button_;
};

}  // namespace ui
