// Page 1 of the settings dialog: output format, colour depth and smoothing, with the chosen
// format's sub-page below them.
#pragma once

#include <array>
#include <memory>

#include "driver/ui/FormatSubPages.h"
#include "driver/ui/SettingsPage.h"

namespace ui {

inline constexpr WORD kFormatPageTemplate = 102;

class FormatPage : public SettingsPage {
 public:
  explicit FormatPage(SettingsDialog* owner);
  ~FormatPage() override;

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Localize() override;
  void Exchange(int direction) override;

  // The sub-page of a format id and whether its window exists.
  FormatSubPage* sub_page(int format) const;
  bool sub_page_created(int format) const;
  int shown_format() const { return shown_; }

  static constexpr uint32_t kSubPage = 0x2, kSmoothing = 0x4, kFormatSelection = 0x8;

 private:
  void ShowSubPage();
  void FillColours();
  std::array<std::unique_ptr<FormatSubPage>, 8> subs_;
  std::array<bool, 8> created_{};
  int shown_ = -1;
  int position_ = -1;
};

}  // namespace ui
