/*
 * Lets the user choose a watermark mode from a list and shows the sub-page that belongs to it.
 * Both sub-pages are created with the page and live as long as it does; switching only shows one
 * and hides the other. A choice goes into the shared model and sets a pending bit, and Update
 * later turns pending bits into control changes. Loading and storing are passed on to the
 * sub-pages.
 */
#include "driver/ui/WatermarkPage.h"

#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/SettingsTexts.h"

namespace ui {

namespace {

constexpr int kModeList = 1144;

struct ModeEntry {
  uint32_t text;
  BYTE mode;
};
constexpr ModeEntry kModes[3] = {{72, 0}, {73, 1}, {74, 2}};

}  // namespace

// The sub-page windows may already have gone with their parent, so only those still alive are
// destroyed, before the objects behind them are freed.
WatermarkPage::~WatermarkPage() {
  for (auto& sub : subs_) {
    if (sub && sub->window() && IsWindow(sub->window()))
      DestroyWindow(sub->window());
  }
}

WatermarkSubPage* WatermarkPage::sub_page(int mode) const {
  return mode >= 1 && mode <= 2 ? subs_[static_cast<size_t>(mode)].get() : nullptr;
}

void WatermarkPage::OnInitDialog() {
  subs_[1] = std::make_unique<TextWatermarkPage>(this, model_);
  subs_[2] = std::make_unique<PictureWatermarkPage>(this, model_);
  // Both exist from the start, so switching the mode shows them at once.
  for (size_t mode = 1; mode <= 2; ++mode)
    subs_[mode]->Create(window_);
  Invalidate();
  SettingsPage::OnInitDialog();
}

void WatermarkPage::Localize() {
  HWND list = GetDlgItem(window_, kModeList);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const ModeEntry& entry : kModes) {
    const LRESULT at =
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextOf(entry.text).c_str()));
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), entry.mode);
  }
  // Refilling the list dropped its selection, so the next Update must set it again.
  pending_ |= kSelectMode;
  Prn::TranslateDialog(window_, kWatermarkPageTemplate);
}

void WatermarkPage::Update() {
  if (!window_ || !model_)
    return;
  const uint32_t bits = pending_;
  pending_ = 0;
  const BYTE mode = model_->profile.watermark.mode;
  if (bits & kSelectMode) {
    int position = 0;  // a mode outside 0-2 shows "Do not apply watermark"
    for (int i = 0; i < 3; ++i)
      position = kModes[i].mode == mode ? i : position;
    SendMessageW(GetDlgItem(window_, kModeList), CB_SETCURSEL, static_cast<WPARAM>(position), 0);
  }
  if (bits & kShowMode) {
    // Mode 0 matches neither slot, so both sub-pages are hidden.
    for (size_t slot = 1; slot <= 2; ++slot) {
      HWND sub = subs_[slot] ? subs_[slot]->window() : nullptr;
      if (sub)
        ShowWindow(sub, slot == mode ? SW_SHOW : SW_HIDE);
    }
  }
}

LRESULT WatermarkPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  if (id == kModeList && HIWORD(static_cast<DWORD>(wparam)) == CBN_SELCHANGE) {
    *handled = true;
    HWND list = GetDlgItem(window_, kModeList);
    const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 without a selection. The position indexes kModes directly, so the list
    // must keep the table's order.
    if (at >= 0 && at < 3) {
      model_->profile.watermark.mode = kModes[at].mode;
      pending_ |= kShowMode;
      model_->Notify(kChangeWatermark);
    }
  }
  return Prn::kNoResult;
}

void WatermarkPage::Exchange(int direction) {
  // The hidden sub-page is exchanged too, so its settings survive a change of mode.
  for (auto& sub : subs_) {
    if (sub && sub->window())
      sub->Exchange(direction);
  }
  if (direction == 0) {
    Invalidate();
    Update();
  }
}

}  // namespace ui
