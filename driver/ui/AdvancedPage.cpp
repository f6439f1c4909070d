#include "driver/ui/AdvancedPage.h"

#include <string>

#include "driver/shared/StringTable.h"
#include "driver/ui/Choosers.h"
#include "driver/ui/Icons.h"
#include "driver/ui/MacroMenu.h"
#include "driver/ui/SettingsDialog.h"
#include "platform/shell/Path.h"

namespace ui {

namespace {

constexpr int kProgress = 1154, kMessages = 1115, kTempEdit = 1126, kBrowse = 1158, kLog = 1114,
              kOffice = 1113;
constexpr DWORD kFlagProgress = 0x1, kFlagMessages = 0x2, kFlagLog = 0x4;

}  // namespace

void AdvancedPage::OnInitDialog() {
  if (HWND control = GetDlgItem(window_, kBrowse)) {
    browse_button_.AttachToWindow(control);
    browse_button_.SetImages(IconDescriptor(0, 16, 0), IconDescriptor(0, 16, 1));
    SendMessageW(control, WM_SETFONT, SendMessageW(window_, WM_GETFONT, 0, 0), 0);
  }
  if (model_->remote())
    EnableWindow(GetDlgItem(window_, kOffice), FALSE);
  pending_ = ~0u;
  SettingsPage::OnInitDialog();
}

void AdvancedPage::Update() {
  const OptionsSettings& options = model_->profile.options;
  const uint32_t pending = pending_;
  pending_ = 0;
  if (pending & kChecks) {
    CheckDlgButton(window_, kProgress, (options.flags & kFlagProgress) ? BST_CHECKED : 0);
    CheckDlgButton(window_, kMessages, (options.flags & kFlagMessages) ? BST_CHECKED : 0);
    CheckDlgButton(window_, kLog, (options.flags & kFlagLog) ? BST_CHECKED : 0);
    SheetOwner* owner = model_->owner();
    CheckDlgButton(window_, kOffice,
                   owner && owner->IsOfficePluginEnabled() ? BST_CHECKED : BST_UNCHECKED);
  }
  if (pending & kTempText)
    SetDlgItemTextW(window_, kTempEdit, options.temp_path);
}

bool AdvancedPage::ChooseTempFolder() {
  return ChooseFolderOrMacro(
      window_, GetDlgItem(window_, kBrowse), model_->remote() ? model_->printer_name() : nullptr,
      model_->expander(), kTempFolderMenu, model_->profile.options.temp_path);
}

LRESULT AdvancedPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  OptionsSettings& options = model_->profile.options;
  *handled = true;
  auto set_flag = [&](DWORD flag) {
    if (IsDlgButtonChecked(window_, id) == BST_CHECKED)
      options.flags |= flag;
    else
      options.flags &= ~flag;
  };
  if (id == kOffice && code == BN_CLICKED) {
    // Takes effect at once: the add-ins are registered or removed now, and Cancel keeps it.
    if (SheetOwner* owner = model_->owner())
      owner->SetOfficePluginEnabled(IsDlgButtonChecked(window_, kOffice) == BST_CHECKED);
  } else if (id == kLog && code == BN_CLICKED) {
    set_flag(kFlagLog);
  } else if (id == kMessages && code == BN_CLICKED) {
    set_flag(kFlagMessages);
  } else if (id == kProgress && code == BN_CLICKED) {
    set_flag(kFlagProgress);
  } else if (id == kBrowse && code == BN_CLICKED) {
    if (ChooseTempFolder())
      pending_ |= kTempText;
  } else if (id == kTempEdit && code == EN_KILLFOCUS) {
    GetDlgItemTextW(window_, kTempEdit, options.temp_path, MAX_PATH);
    PathRemoveBlanksW(options.temp_path);
  } else {
    *handled = false;
    return 0;
  }
  if (updating == 0)
    model_->Notify(kChangeModified | kChangeAdvanced);
  return Prn::kNoResult;
}

void AdvancedPage::Exchange(int direction) {
  if (direction == 0)
    SettingsPage::Exchange(direction);
}

}  // namespace ui
