// Shared set-up of the sheet tests: the templates registered for a test module, a model over a
// default device mode and a settings dialog shown in a property sheet.
#pragma once

#include <functional>
#include <memory>

#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/Resources.h"
#include "driver/ui/SettingsDialog.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/Testing.h"

namespace ui_testing {

inline HINSTANCE TestModule() {
  static const HINSTANCE module = [] {
    auto m = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7E570000));
    ui::RegisterSettingsResources(m);
    Prn::SetResourceModule(m);
    return m;
  }();
  return module;
}

struct CountingOwner : ui::SheetOwner {
  void ReportApplied() override { ++applied; }
  bool IsOfficePluginEnabled() override { return false; }
  void SetOfficePluginEnabled(bool) override {}
  int applied = 0;
};

// Shows the dialog of `model` in a one-page property sheet; `during` runs once the sheet is up,
// then the sheet is closed with `close_id` (IDOK or IDCANCEL). The sheet's result.
inline INT_PTR RunSheet(ui::SettingsDialog* dialog,
                        std::function<void(HWND sheet)> during,
                        int close_id = IDOK) {
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof(page);
  page.hInstance = TestModule();
  page.pszTemplate = MAKEINTRESOURCEW(ui::kSettingsTemplate);
  page.pfnDlgProc = dialog->GetDialogProc();
  page.lParam = reinterpret_cast<LPARAM>(dialog);
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_PROPSHEETPAGE;
  header.hInstance = TestModule();
  header.pszCaption = u"Tessaline Printing Preferences";
  header.nPages = 1;
  header.ppsp = &page;
  user::Script(
      user::Expect().Title(u"Tessaline Printing Preferences").Call(during).Click(close_id));
  return PropertySheetW(&header);
}

}  // namespace ui_testing
