#include "driver/ui/SettingsPage.h"

#include "driver/ui/SettingsDialog.h"

namespace ui {

SettingsPage::SettingsPage(WORD template_id, SettingsDialog* owner)
    : TSL::Dialog(template_id), owner_(owner) {}

void SettingsPage::OnInitDialog() {
  Localize();
}

void SettingsPage::Exchange(int direction) {
  if (direction == 0) {
    Invalidate();
    Update();
  }
}

void SettingsPage::FitHeadings(int first, int second) {
  headings_[0].Attach(GetDlgItem(window_, first));
  headings_[1].Attach(GetDlgItem(window_, second));
}

void SettingsPage::Attach() {
  model_ = owner_ ? owner_->model() : nullptr;
}

}  // namespace ui
