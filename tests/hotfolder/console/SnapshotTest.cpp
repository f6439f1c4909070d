// Snapshots of the control panel's dialogs, compared with their references and checked by
// pngcheck.
#include <gtest/gtest.h>

#include "hotfolder/console/MainForm.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

// Builds the main form once, fills the rule editor and the settings dialog with fixed data, then
// shows five dialogs in turn. Each is saved as a PNG from inside its modal loop and cancelled, and
// the picture is checked for validity before it is compared with its reference.
TEST(ConsoleSnapshots, DialogsMatchTheirReferences) {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::TempDir dir;
  user::ResetScript();
  TConsoleHooks hooks = DefaultHooks();
  // A fixed status keeps the form independent of whether a service runs on the test machine. It is
  // set before the form receives the hooks.
  hooks.service_status = [](const TStatusState&, const TStatusTexts& texts) {
    return TServiceView{texts[0]};
  };
  TSluicegate_fmMain form(nullptr, hooks);
  TSettings settings;
  settings.FirstStart = false;
  // Literal paths, since a temp directory's changing name would alter the pictures.
  settings.LogFileName = u"/var/log/sluicegate/Sluicegate.log";
  TLocalSettings rule;
  rule.SetRuleName(u"Invoices");
  rule.SetInputFolder(u"/srv/in/");
  rule.SetOutputFolder(u"/srv/out/");
  rule.FirstStart = false;
  form.RuleEditor()->Bind(rule);
  form.SettingsDialog()->Fill(settings, false, u"/nonexistent/");

  struct Case {
    const char* name;
    vcl::TForm* dialog;
  };
  // The name serves as both the output and the reference file name.
  const Case cases[] = {{"rule-editor", form.RuleEditor()},
                        {"general-settings", form.SettingsDialog()},
                        {"email-settings", form.EMailDialog()},
                        {"log-viewer", form.LogViewer()},
                        {"about", form.AboutBox()}};
  for (const Case& c : cases) {
    const std::string png = dir.File(std::string(c.name) + ".png");
    user::Script(user::Expect().Call([&](HWND hwnd) { user::SnapshotWindow(hwnd, png); }).Cancel());
    c.dialog->ShowModal();
    auto check = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), png});
    EXPECT_EQ(check.exit_code, 0) << c.name << ": " << check.out;
    const std::string reference =
        tsl::testing::TestDataPath("hotfolder/console/" + std::string(c.name) + ".png");
    // AE counts differing pixels, and the fuzz lets small colour differences pass. The count goes
    // to standard error, hence result.err in the message; "null:" discards the difference image.
    auto result = tsl::testing::RunProgram({tsl::testing::OracleTool("compare"), "-metric", "AE",
                                            "-fuzz", "2%", reference, png, "null:"});
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
  }
}

}  // namespace
}  // namespace sg
