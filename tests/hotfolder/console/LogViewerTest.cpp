// The log viewer and the About box. The log viewer on a UTF-16 log as the processor writes it, a
// missing error log, and Clear; the status bar's double clicks that open it and the printers
// folder.
#include "hotfolder/console/LogViewer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hotfolder/console/MainForm.h"
#include "platform/user/Testing.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

TEST(LogViewer, ShowsSwitchesAndClears) {
  user::ResetScript();
  tsl::testing::TempDir dir;
  TSettings settings;
  settings.LogFileName = win::Utf8ToUtf16(dir.File("Sluicegate.log"));
  settings.ErrLogFileName = win::Utf8ToUtf16(dir.File("SluicegateErr.log"));
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("2026.12.14 10:00:00.000 Started\r\nJob \x01 done\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  tsl::testing::WriteFile(dir.File("Sluicegate.log"), utf16);
  TfmLogFiles viewer(nullptr, &settings);
  auto* clear = dynamic_cast<vcl::TControl*>(viewer.FindComponent(u"tbClear"));
  ASSERT_NE(clear, nullptr);

  viewer.tbCommonLogClick();
  ASSERT_GE(viewer.Text().size(), 2u);
  EXPECT_EQ(viewer.Text()[0], u"2026.12.14 10:00:00.000 Started");
  EXPECT_TRUE(clear->Enabled());
  viewer.tbErrorLogClick();
  EXPECT_EQ(viewer.Text(), std::vector<String>{u"Error Log file not found (empty)."});
  EXPECT_FALSE(clear->Enabled());

  viewer.tbCommonLogClick();
  user::Script(user::Expect().TextContains(u"Do you want to clear main log file?").Answer(IDNO));
  viewer.tbClearClick();
  EXPECT_TRUE(std::filesystem::exists(dir.File("Sluicegate.log")));
  user::Script(user::Expect().TextContains(u"Do you want to clear main log file?").Answer(IDYES));
  viewer.tbClearClick();
  EXPECT_FALSE(std::filesystem::exists(dir.File("Sluicegate.log")));
  EXPECT_EQ(viewer.Text(), std::vector<String>{u"Log file not found (empty)."});
}

// Panel 1 opens the printers folder through the shell, panels 2 and 3 the two logs, panel 0
// nothing.
TEST(LogViewer, StatusBarDoubleClicks) {
  tsl::testing::ScopedMachineRoot root;
  user::ResetScript();
  TConsoleHooks hooks = DefaultHooks();
  std::vector<String> opened;
  hooks.shell_open = [&](const String& file, const String& parameters) {
    opened.push_back(file + u" " + parameters);
  };
  std::vector<bool> logs;
  hooks.log_viewer = [&](bool error_log) { logs.push_back(error_log); };
  TSluicegate_fmMain form(nullptr, hooks);
  for (int panel : {0, 1, 2, 3}) {
    form.SetMousePanel(panel);
    form.StatusBarMainDblClick();
  }
  EXPECT_EQ(opened,
            std::vector<String>{u"rundll32.exe shell32,SHHelpShortcuts_RunDLL PrintersFolder"});
  EXPECT_EQ(logs, (std::vector<bool>{false, true}));
}

// About: the links go to the product key's web site (or the built-in one) through the shell,
// the double click shows the module text, and a program without a product version keeps the
// product name as it is.
TEST(AboutBox, LinksAndModuleText) {
  tsl::testing::ScopedMachineRoot root;
  user::ResetScript();
  std::vector<String> opened;
  const String program = ProgramPath();
  TfmAbout about(
      nullptr, [&](const String& address) { opened.push_back(address); }, program);
  auto* name = dynamic_cast<vcl::TLabel*>(about.FindComponent(u"lbProductName"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Caption(), u"Sluicegate") << "the test program has no product version";
  about.lbWebSiteClick();
  about.btSupportClick();
  EXPECT_EQ(opened, (std::vector<String>{u"https://www.norvane.example/sluicegate/",
                                         u"https://www.norvane.example/sluicegate/support/"}));
  about.lbProductNameDblClick();
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text, u"Module: tsl_hotfolder_console_tests");

  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  TSettings().SaveToRegistry(reg, kProductKey);
  ASSERT_TRUE(reg.OpenKey(kProductKey, false));
  reg.WriteString(u"WebSite", u"https://example.org/sg");
  reg.CloseKey();
  EXPECT_EQ(ProductWebSite(), u"https://example.org/sg/");
}

}  // namespace
}  // namespace sg
