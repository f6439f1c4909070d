// The fixture of the sheet pages' tests: a private machine root, a settings model over a default
// device mode with its owner, the settings dialog over the model, and the change masks the model
// reported once a test asks for them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace ui_testing {

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestModule();
    user::ResetScript();
  }
  // Loads the model for `printer`; from then on every change mask it reports is added to masks_.
  void LoadRecording(const char16_t* printer = u"Tessaline") {
    ui::SettingsRequest request{&holder_, printer, false};
    ASSERT_TRUE(model_.Load(request));
    model_.AddListener(this, &SheetTest::Record, 0xFFFFFFFF);
  }
  // The command `code` of control `id`, as the control sends it to its dialog.
  static void Command(HWND dialog, int id, WORD code) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }
  // Selects entry `index` of combo box `id` and tells the dialog, as a user's choice would.
  static void Choose(HWND dialog, int id, LRESULT index) {
    SendMessageW(GetDlgItem(dialog, id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Command(dialog, id, CBN_SELCHANGE);
  }
  // Every window the script expected came and was handled.
  static void Done() {
    std::string error;
    EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  }

  tsl::testing::ScopedMachineRoot root_;
  CountingOwner owner_;
  DevModeHolder holder_{nullptr, 0, 0};
  ui::SettingsModel model_{&owner_};
  ui::SettingsDialog dialog_{&model_};
  DWORD masks_ = 0;

 private:
  static void Record(void* context, DWORD mask) {
    static_cast<SheetTest*>(context)->masks_ |= mask;
  }
};

}  // namespace ui_testing
