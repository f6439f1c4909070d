// Page 3 of the settings dialog: the watermark mode, with the text or picture sub-page below.
#pragma once

#include <array>
#include <memory>

#include "driver/ui/SettingsPage.h"
#include "driver/ui/WatermarkSubPages.h"

namespace ui {

inline constexpr WORD kWatermarkPageTemplate = 104;

class WatermarkPage : public SettingsPage {
 public:
  explicit WatermarkPage(SettingsDialog* owner) : SettingsPage(kWatermarkPageTemplate, owner) {}
  ~WatermarkPage() override;

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Localize() override;
  void Exchange(int direction) override;
  void Invalidate() override { pending_ = kShowMode | kSelectMode; }

  // The sub-page of a mode (1 text, 2 picture); null for 0 and others.
  WatermarkSubPage* sub_page(int mode) const;

  static constexpr uint32_t kShowMode = 0x1, kSelectMode = 0x2;

 private:
  // Slot 0 stays empty: mode 0 shows no sub-page.
  std::array<std::unique_ptr<WatermarkSubPage>, 3> subs_;
};

}  // namespace ui
