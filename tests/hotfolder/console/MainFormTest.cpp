// The control panel's main window in scripted sessions: its components by name, the rule
// commands through the toolbar with a fake rule editor, sorting by a column click, the
// application handler's text for a dialog that is not built, and a snapshot.
#include "hotfolder/console/MainForm.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "hotfolder/console/RuleList.h"
#include "hotfolder/shared/StatusLinkPaths.h"
#include "platform/net/LocalDatagram.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/SecondAccount.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using namespace std::chrono_literals;

class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest() : udp_base_("TSL_SG_UDP_BASE", std::to_string(testing::StatusBase()).c_str()) {}
  void SetUp() override {
    user::ResetScript();
    reg_.SetRootKey(HKEY_USERS);
    TSettings settings;
    settings.SaveToRegistry(reg_, kProductKey);
  }
  void AddRule(const String& key, const String& name, int format) {
    TLocalSettings rule;
    rule.SetRuleName(name);
    rule.ImageFileFormat = format;
    rule.SetInputFolder(u"/srv/in/" + key);
    rule.SetOutputFolder(u"/srv/out/" + key);
    rule.SaveToRegistry(reg_, String(kRulesKey) + u"\\" + key);
  }
  // A rule editor that records what it was given and saves the rule when `save` is set.
  TConsoleHooks FakeEditor() {
    TConsoleHooks hooks = DefaultHooks();
    // The language files of the tests' own program folder: the shipped English one.
    tsl::testing::WriteFile(program_dir_.File("English.lng"),
                            tsl::testing::ReadFile(std::string(std::getenv("TSL_SOURCE_DIR")) +
                                                   "/hotfolder/console/English.lng"));
    hooks.program_folder = win::Utf8ToUtf16(program_dir_.path() + "/");
    hooks.service_status = [](const TStatusState&, const TStatusTexts& texts) {
      return TServiceView{texts[0]};
    };
    hooks.edit_rule = [this](TRuleEditRequest& request) {
      requests_.push_back(request);
      rules_.push_back(*request.rule);
      if (save_)
        request.rule->SaveToRegistry(reg_, request.rule->KeyPath);
    };
    return hooks;
  }
  static String Caption(vcl::TForm& form, const char16_t* name) {
    auto* control = dynamic_cast<vcl::TControl*>(form.FindComponent(name));
    return control ? control->Caption() : u"<missing>";
  }

  void ReadOnlyChild(const TConsoleHooks& hooks);

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::ScopedEnv udp_base_;
  tsl::testing::TempDir program_dir_;
  vcl::TRegistry reg_;
  std::vector<TRuleEditRequest> requests_;
  std::vector<TLocalSettings> rules_;
  bool save_ = true;
};

TEST_F(MainFormTest, RuleCommandsInAScriptedSession) {
  AddRule(u"Rule1", u"Invoices", 7);
  AddRule(u"Rule3", u"faxes", 3);
  TSluicegate_fmMain form(nullptr, FakeEditor());
  ASSERT_TRUE(form.FormCreate());
  EXPECT_EQ(form.Caption(), kConsoleTitle);
  for (const char16_t* name :
       {u"lbStatus", u"tbStartService", u"tbStopService", u"tbLogs", u"tbMainSettings", u"tbAbout",
        u"paLocalSettings", u"tbEdit", u"lvProfiles", u"StatusBarMain", u"PopupMenu_Rules",
        u"ShowTimer", u"LinkTimer", u"ApplicationEvents1"}) {
    EXPECT_NE(form.FindComponent(name), nullptr) << win::Utf16ToUtf8(name);
  }
  auto* rule_actions = form.FindComponent(u"ActionList_Rules");
  ASSERT_NE(rule_actions, nullptr);
  for (const char16_t* name : {u"acNewRules", u"acEditRules", u"acCopyRules", u"acDeleteRules",
                               u"acExportRules", u"acImportRules"}) {
    EXPECT_NE(rule_actions->FindComponent(name), nullptr) << win::Utf16ToUtf8(name);
  }
  vcl::TListView& list = *form.RuleList();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(0)->Caption, u"faxes") << "sorted by name, ignoring case";
  // Without a focused row only New and Import are offered.
  EXPECT_TRUE(Caption(form, u"tbNew") == u"New rule");
  auto* copy = dynamic_cast<vcl::TControl*>(form.FindComponent(u"tbCopy"));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->Enabled());

  tsl::testing::TempDir dir;
  const std::string png = dir.File("main.png");
  String after_new, after_second_new;
  user::Script(user::Expect()
                   .Class(u"TSluicegate_fmMain")
                   .Click(user::Named(u"tbNew"))
                   .Call([&](HWND) { after_new = rules_.back().KeyPath; })
                   .Click(user::Named(u"tbNew"))
                   .Call([&](HWND hwnd) {
                     after_second_new = rules_.back().KeyPath;
                     // Copy of Invoices, cancelled: no key is left.
                     save_ = false;
                     list.SetItemIndex(list.FindCaption(u"Invoices")->Index());
                     form.UpdateRuleActions();
                     user::SnapshotWindow(hwnd, png);
                   })
                   .Click(user::Named(u"tbCopy"))
                   .Call([&](HWND) {
                     // The Format column sorts, twice the same.
                     SendMessageW(list.Handle(), WM_LBUTTONDOWN, 0, MAKELPARAM(160, 5));
                     SendMessageW(list.Handle(), WM_LBUTTONDOWN, 0, MAKELPARAM(160, 5));
                     form.Close();
                   }));
  vcl::Application().Run(&form);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;

  for (const auto& box : user::MessageBoxLog())
    EXPECT_EQ(box.text.find(u"not found"), String::npos) << "the English file loads";
  EXPECT_EQ(after_new, String(kRulesKey) + u"\\Rule2");
  EXPECT_EQ(after_second_new, String(kRulesKey) + u"\\Rule4");
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_TRUE(requests_[0].modified) << "New marks the editor modified";
  EXPECT_EQ(requests_[0].edit_index, -1);
  EXPECT_EQ(rules_[2].RuleName, u"Invoices_copy");
  EXPECT_EQ(rules_[2].KeyPath, String(kRulesKey) + u"\\Rule5");
  EXPECT_FALSE(reg_.KeyExists(String(kRulesKey) + u"\\Rule5")) << "a cancelled copy leaves no key";
  EXPECT_EQ(form.SortColumn(), 1);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Item(0)->SubItems[0], u"PDF");
  EXPECT_EQ(list.Item(3)->SubItems[0], u"TIFF");

  auto check = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), png});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const std::string reference = tsl::testing::TestDataPath("hotfolder/console/main-window.png");
  auto result = tsl::testing::RunProgram({tsl::testing::OracleTool("compare"), "-metric", "AE",
                                          "-fuzz", "2%", reference, png, "null:"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

// A right click on a row selects it and offers the rule commands; Edit from the menu edits
// that row.
TEST_F(MainFormTest, RightClickOnARowOffersTheRuleCommands) {
  AddRule(u"Rule1", u"Invoices", 7);
  AddRule(u"Rule2", u"faxes", 3);
  TSluicegate_fmMain form(nullptr, FakeEditor());
  ASSERT_TRUE(form.FormCreate());
  auto* popup = dynamic_cast<vcl::TPopupMenu*>(form.FindComponent(u"PopupMenu_Rules"));
  ASSERT_NE(popup, nullptr);
  vcl::TMenuItem* edit = nullptr;
  for (vcl::TMenuItem* item : popup->Items()) {
    if (item->Name() == u"miEdit")
      edit = item;
  }
  ASSERT_NE(edit, nullptr);
  user::Script(user::Expect().Class(u"#32768").ChooseMenu(edit->Command()));
  vcl::TListView& list = *form.RuleList();
  // The second row ("Invoices", after "faxes"), below the header.
  SendMessageW(list.Handle(), WM_RBUTTONUP, 0, MAKELPARAM(40, 2 * vcl::TListView::kRowHeight + 5));
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].edit_index, 1);
  EXPECT_EQ(rules_[0].RuleName, u"Invoices");
}

// Edit hands the row's rule and its index to the editor; an error in a dialog shows the
// application handler's warning.
TEST_F(MainFormTest, EditBindsTheRowAndErrorsReachTheHandler) {
  AddRule(u"Rule1", u"Invoices", 7);
  TSluicegate_fmMain form(nullptr, FakeEditor());
  ASSERT_TRUE(form.FormCreate());
  form.RuleList()->SetItemIndex(0);
  form.UpdateRuleActions();
  form.lvProfilesDblClick();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(rules_[0].RuleName, u"Invoices");
  EXPECT_EQ(requests_[0].edit_index, 0);
  EXPECT_TRUE(requests_[0].ok_enabled);
  EXPECT_FALSE(requests_[0].modified);

  // An error escaping a dialog reaches the application's handler as a warning, and the
  // dialog's button is released.
  TConsoleHooks hooks = FakeEditor();
  hooks.about = [] { throw vcl::Exception(u"The About box failed."); };
  TSluicegate_fmMain standin(nullptr, hooks);
  ASSERT_TRUE(standin.FormCreate());
  user::Script(user::Expect().TextContains(u"Unexpected error!").Answer(IDOK));
  auto* about = dynamic_cast<vcl::TToolButton*>(standin.FindComponent(u"tbAbout"));
  ASSERT_NE(about, nullptr);
  SendMessageW(about->Handle(), WM_LBUTTONUP, 0, 0);
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text, u"Unexpected error!\n\rThe About box failed.");
  EXPECT_FALSE(about->Down()) << "the button is released after the dialog";
}

// Export writes the focused rule to an INI file; Import reads it back into the rule editor as
// "<name>_import" under the next free key, which saves it with the same settings.
TEST_F(MainFormTest, ExportThenImportRoundTrips) {
  tsl::testing::TempDir dir;
  std::filesystem::create_directories(dir.File("in"));
  std::filesystem::create_directories(dir.File("out"));
  TLocalSettings invoices;
  invoices.SetRuleName(u"Invoices");
  invoices.SetInputFolder(win::Utf8ToUtf16(dir.File("in/")));
  invoices.SetOutputFolder(win::Utf8ToUtf16(dir.File("out/")));
  invoices.ImageFileFormat = 3;
  invoices.ImageFileColorDepth = 0;
  invoices.PrintQualityX = invoices.PrintQualityY = 150;
  invoices.CropImageMargins = 1;
  invoices.SetExStrings(u"pdf,txt");
  invoices.SaveToRegistry(reg_, String(kRulesKey) + u"\\Rule1");
  TConsoleHooks hooks = FakeEditor();
  hooks.edit_rule = nullptr;  // the rule editor itself
  TSluicegate_fmMain form(nullptr, hooks);
  ASSERT_TRUE(form.FormCreate());
  form.RuleList()->SetItemIndex(0);
  form.UpdateRuleActions();

  const String ini = win::Utf8ToUtf16(dir.File("Invoices.ini"));
  String proposed;
  user::Script(user::Expect()
                   .Title(u"Save As")
                   .Call([&](HWND) { proposed = form.SaveDialog()->FileName; })
                   .PickFile(ini));
  form.tbExportClick();
  EXPECT_EQ(proposed, u"Invoices.ini");
  ASSERT_TRUE(std::filesystem::exists(dir.File("Invoices.ini")));

  String name;
  user::Script(user::Expect().Title(u"Open").PickFile(ini));
  user::Script(
      user::Expect()
          .Class(u"TfmLocalSettings")
          .Call([&](HWND) {
            name =
                dynamic_cast<vcl::TEdit*>(form.RuleEditor()->FindComponent(u"edRuleName"))->Text();
          })
          .Click(user::Named(u"OKBtn")));
  // The import uses the same folders as Invoices: the warning, answered OK.
  user::Script(user::Expect().TextContains(u"the same as for Rule \"Invoices\"").Ok());
  form.tbImportClick();
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  EXPECT_EQ(name, u"Invoices_import");
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_NE(user::MessageBoxLog().back().text.find(u"is the same as for Rule \"Invoices\""),
            String::npos);
  TLocalSettings imported;
  imported.LoadFromRegistry(reg_, String(kRulesKey) + u"\\Rule2");
  EXPECT_EQ(imported.RuleName, u"Invoices_import");
  EXPECT_EQ(imported.InputFolder, invoices.InputFolder);
  EXPECT_EQ(imported.ImageFileFormat, 3);
  EXPECT_EQ(imported.PrintQualityY, 150);
  EXPECT_EQ(imported.CropImageMargins, 1);
  EXPECT_EQ(imported.ExStrings1, u"pdf,txt");
  EXPECT_EQ(form.RuleList()->Count(), 2);
}

// "Settings": corrections collected in one note, a refused field keeping the dialog open, a
// missing folder created on request, a log name without a folder refused, and the save with
// the start type applied only on OK.
TEST_F(MainFormTest, GeneralSettingsCorrectAndSave) {
  tsl::testing::TempDir dir;
  TConsoleHooks hooks = FakeEditor();
  std::vector<int32_t> start_types;
  hooks.start_type = [&](int32_t type) { start_types.push_back(type); };
  hooks.program_folder = win::Utf8ToUtf16(dir.path() + "/");
  tsl::testing::WriteFile(dir.File("German.lng"), "fmSettings=Einstellungen\n");
  tsl::testing::WriteFile(dir.File("ENGLISH.LNG"), "\n");
  TSluicegate_fmMain form(nullptr, hooks);
  ASSERT_TRUE(form.FormCreate());
  auto* languages =
      dynamic_cast<vcl::TComboBox*>(form.SettingsDialog()->FindComponent(u"cbLanguage"));
  ASSERT_NE(languages, nullptr);

  // Unchanged: closes with Cancel and nothing is applied.
  user::Script(user::Expect().Class(u"TfmSettings").Click(user::Named(u"OKBtn")));
  form.acMainSettingsExecute();
  EXPECT_TRUE(start_types.empty());
  EXPECT_EQ(languages->ItemCount(), 2);
  EXPECT_EQ(languages->Item(0), u"English");
  EXPECT_EQ(languages->Item(1), u"German");

  const String failed = win::Utf8ToUtf16(dir.File("failed/deep"));
  String period_after_refusal;
  user::Script(user::Expect()
                   .Class(u"TfmSettings")
                   .SetText(user::Named(u"edPeriod"), u"")
                   .Click(user::Named(u"OKBtn"))
                   .Call([&](HWND) {
                     period_after_refusal = dynamic_cast<vcl::TEdit*>(
                                                form.SettingsDialog()->FindComponent(u"edPeriod"))
                                                ->Text();
                   })
                   .SetText(user::Named(u"edNonCorverted"), failed)
                   .SetText(user::Named(u"edLogFile"), u"plain.log")
                   .Click(user::Named(u"OKBtn"))
                   .SetText(user::Named(u"edLogFile"), u"")
                   .SetText(user::Named(u"edPeriod"), u"0")
                   .SetText(user::Named(u"edMaxPrintTime"), u"9")
                   .SetText(user::Named(u"edMaxLogSize"), u"5")
                   .Select(user::Named(u"cbStartType"), 1)
                   .Click(user::Named(u"OKBtn")));
  user::Script(user::Expect()
                   .TextContains(u"\"Rescan period (s)\" field must contain positive value.")
                   .Ok());
  user::Script(user::Expect().TextContains(u"Create this folder?").Ok());
  // A log name without a folder asks about a folder with an empty name.
  user::Script(user::Expect().TextContains(u"Folder  not found!").Ok());
  user::Script(user::Expect().TextContains(u"Error in parameters!").Ok());
  user::Script(user::Expect().TextContains(u"set to 512").Ok());
  form.acMainSettingsExecute();
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  EXPECT_EQ(period_after_refusal, u"2");
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text,
            u"\"Rescan period (s)\" set to 2\n\r\"Max print time (s)\" set to 120\n\r"
            u"\"Max log size (kB)\" set to 512");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("failed/deep")));
  EXPECT_EQ(start_types, std::vector<int32_t>{1});
  TSettings saved;
  bool read_only = false;
  ASSERT_TRUE(saved.LoadFromRegistry(reg_, kProductKey, &read_only));
  EXPECT_EQ(saved.Period, 2);
  EXPECT_EQ(saved.MaxPrintTime, 120);
  EXPECT_EQ(saved.MaxLogFileSize, 512);
  EXPECT_EQ(saved.ServiceStartType, 1);
}

// First start: the settings dialog comes with Cancel disabled and is saved however it closes;
// the first rule's editor follows with its Cancel disabled, and first-start mode then ends.
TEST_F(MainFormTest, FirstStartSavesSettingsAndOpensTheFirstRule) {
  AddRule(u"Rule1", u"Invoices", 7);
  ASSERT_TRUE(reg_.OpenKey(kProductKey, false));
  reg_.WriteInteger(u"FirstStart", 1);
  reg_.CloseKey();
  TConsoleHooks hooks = FakeEditor();
  int start_type_calls = 0;
  hooks.start_type = [&](int32_t) { ++start_type_calls; };
  TSluicegate_fmMain form(nullptr, hooks);
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.Settings().FirstStart);
  bool cancel_enabled = true;
  user::Script(user::Expect().Class(u"TfmSettings").Call([&](HWND hwnd) {
    cancel_enabled =
        dynamic_cast<vcl::TControl*>(form.SettingsDialog()->FindComponent(u"CancelBtn"))->Enabled();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }));
  form.LinkTimerTimer();
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  EXPECT_FALSE(cancel_enabled);
  EXPECT_EQ(start_type_calls, 1);
  TSettings saved;
  bool read_only = false;
  ASSERT_TRUE(saved.LoadFromRegistry(reg_, kProductKey, &read_only));
  EXPECT_FALSE(saved.FirstStart);
  ASSERT_EQ(requests_.size(), 1u) << "the first rule's editor";
  EXPECT_FALSE(requests_[0].cancel_enabled);
  EXPECT_TRUE(requests_[0].first_start);
  EXPECT_FALSE(form.FirstStartMode());
}

// The status link against a fake window-mode processor on "status-<base+2>": the poll arrives,
// the reply to the panel's socket shows "Window mode" in bold green with both service buttons off;
// four silent ticks fall back to "Inactive" and "-"; "Terminate" closes the window only from our
// own user.
TEST_F(MainFormTest, StatusLinkAgainstAFakeProcessor) {
  TConsoleHooks hooks = DefaultHooks();
  int service_asked = 0;
  hooks.service_status = [&](const TStatusState& state, const TStatusTexts& texts) {
    if (state.mode != u"WND")
      ++service_asked;
    return state.mode == u"WND" ? CheckServiceStatus(state, texts) : TServiceView{texts[8]};
  };
  TSluicegate_fmMain form(nullptr, hooks);
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.LinkActive());
  const uint16_t base = form.UdpBase();

  std::atomic<int> polls{0};
  std::atomic<bool> answer{true};
  net::LocalDatagramSocket processor;
  ASSERT_TRUE(processor.Bind(StatusLinkPath(geteuid(), static_cast<uint16_t>(base + 2))));
  const std::string reply =
      "Sluicegate\x02HOST\x02"
      "7\x02"
      "12\x02"
      "3\x02"
      "1\x02"
      "127.0.0.1\x02WND\x02R\x02in.png\x02Queue\x02";
  processor.Listen([&](const std::string& bytes, const net::LocalSource& source) {
    if (bytes != "Sluicegate")
      return;
    ++polls;
    if (answer)
      processor.SendTo(source.path, reply);
  });
  auto pump_until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      vcl::Application().ProcessMessages();
      // Poll pause between message rounds; the count of rounds is the bound.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  form.LinkTimerTimer();
  ASSERT_TRUE(pump_until([&] { return form.Status().reply_seen; })) << "polls: " << polls;
  answer = false;
  form.LinkTimerTimer();
  auto* label = dynamic_cast<vcl::TLabel*>(form.FindComponent(u"lbStatus"));
  auto* start = dynamic_cast<vcl::TControl*>(form.FindComponent(u"tbStartService"));
  auto* stop = dynamic_cast<vcl::TControl*>(form.FindComponent(u"tbStopService"));
  ASSERT_TRUE(label && start && stop);
  EXPECT_EQ(label->Caption(), u"Window mode");
  EXPECT_EQ(label->Font().Style, unsigned{vcl::fsBold});
  EXPECT_EQ(label->Font().Color, vcl::clGreen);
  EXPECT_FALSE(start->Enabled());
  EXPECT_FALSE(stop->Enabled());
  EXPECT_EQ(form.StatusBar()->Panels[0].Text, u"Rule R - waiting for queue...");
  EXPECT_EQ(form.StatusBar()->Panels[2].Text, u" Jobs processed: 12");

  // Silence: four ticks later the panel is back to "Inactive".
  for (int tick = 0; tick < 4; ++tick)
    form.LinkTimerTimer();
  EXPECT_EQ(form.StatusBar()->Panels[0].Text, u"Inactive");
  EXPECT_EQ(form.StatusBar()->Panels[1].Text, u" Docs in queue: -");
  EXPECT_EQ(label->Caption(), u"Service stopped") << "the service is asked again";
  EXPECT_GT(service_asked, 0);

  // "Terminate": ignored from another user's socket, honoured from ours.
  form.IdUDPServer1UDPRead("Sluicegate\x02Terminate\x02", false);
  EXPECT_FALSE(form.Closed());
  processor.SendTo(StatusPanelPath(base), "Sluicegate\x02Terminate\x02");
  EXPECT_TRUE(pump_until([&] { return form.Closed(); }));
  processor.Close();
}

constexpr char kForged[] =
    "Sluicegate\x02HOST\x02"
    "1\x02"
    "2\x02"
    "3\x02"
    "4\x02"
    "127.0.0.1\x02SVC\x02evil rule\x02evil.pdf\x02\x02";

// Another account cannot feed the panel forged status: the link folder keeps it out, and where
// the folder was opened up, the kernel names the sender and the panel drops its datagram.
TEST_F(MainFormTest, ForgedStatusFromAnotherAccountIsNotHeardAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as a second account (CI runs as root)";
  TSluicegate_fmMain form(nullptr, FakeEditor());
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.LinkActive());
  chmod(root_.path().c_str(), 0755);
  chmod((root_.path() + "/run").c_str(), 0755);
  const std::string panel = StatusPanelPath(form.UdpBase());
  EXPECT_EQ(testing::AsNobody([&] { return testing::SendDatagram(panel, kForged); }), EACCES);

  chmod(StatusLinkFolder(geteuid()).c_str(), 0755);
  chmod(panel.c_str(), 0777);
  EXPECT_EQ(testing::AsNobody([&] { return testing::SendDatagram(panel, kForged); }), 0);
  ASSERT_TRUE(tsl::testing::WaitUntil([&] { return form.RefusedDatagrams() == 1; }, 10s));
  vcl::Application().ProcessMessages();
  EXPECT_TRUE(form.Status().no_processor);
  EXPECT_NE(form.Status().rule, u"evil rule");
}

// A panel whose link folder another account took before it started keeps its link off: it
// neither polls the squatter's sockets nor listens there, and says "Inactive".
TEST_F(MainFormTest, ASquatterOnTheLinkFolderCannotFeedThePanelAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as a second account (CI runs as root)";
  const std::string shared = root_.path() + "/run/sluicegate";
  std::filesystem::create_directories(shared);
  chmod(root_.path().c_str(), 0755);
  chmod((root_.path() + "/run").c_str(), 0755);
  chmod(shared.c_str(), 01777);
  const std::string folder = StatusLinkFolder(geteuid());
  const uint16_t base = static_cast<uint16_t>(std::stoi(std::getenv("TSL_SG_UDP_BASE")));
  const std::string service = StatusLinkPath(kServiceUid, base);
  const std::string panel = StatusPanelPath(base);
  // The squatter makes our folder, its service socket and a panel socket of its own there.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    if (!testing::BecomeNobody() || mkdir(folder.c_str(), 0777) != 0)
      _exit(3);
    const int fd = testing::BoundDatagramSocket(service);
    if (fd < 0)
      _exit(5);
    (void)!write(ready[1], "r", 1);
    char byte;
    if (read(done[0], &byte, 1) != 1)
      _exit(8);
    // A poll that reached the squatter is answered with forged status.
    char poll[64];
    if (recv(fd, poll, sizeof poll, MSG_DONTWAIT) < 0)
      _exit(0);
    _exit(testing::SendDatagram(panel, kForged) == 0 ? 7 : 6);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  TSluicegate_fmMain form(nullptr, FakeEditor());
  ASSERT_TRUE(form.FormCreate());
  // Root sets the squatter's folder aside and opens its link in a folder of its own.
  EXPECT_TRUE(form.LinkActive());
  form.LinkTimerTimer();  // sends its polls, if any, before it returns
  (void)!write(done[1], "d", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "7: the squatter was polled and answered";
  vcl::Application().ProcessMessages();
  EXPECT_TRUE(form.Status().no_processor);
  EXPECT_NE(form.Status().rule, u"evil rule");
  for (int fd : {ready[0], ready[1], done[0], done[1]})
    close(fd);
  std::filesystem::remove_all(folder);
}

// Shown: the language's tool buttons of the left column span their toolbars, one above the
// other, while the rule toolbar keeps its own widths; the window keeps at least 727 pixels of
// width and the height that shows the command column and the status bar whole; F1 on the
// window or on a dialog hands the help file to the shell.
TEST_F(MainFormTest, LayoutLimitsAndHelp) {
  AddRule(u"Rule1", u"Invoices", 7);
  TConsoleHooks hooks = FakeEditor();
  std::vector<String> opened;
  hooks.shell_open = [&](const String& file, const String&) { opened.push_back(file); };
  TSluicegate_fmMain form(nullptr, hooks);
  ASSERT_TRUE(form.FormCreate());
  form.ShowForm();
  for (const char16_t* bar_name : {u"tbCommands", u"tbService"}) {
    auto* bar = dynamic_cast<vcl::TToolBar*>(form.FindComponent(bar_name));
    ASSERT_NE(bar, nullptr);
    int top = -1;
    for (vcl::TToolButton* button : bar->Buttons()) {
      SCOPED_TRACE(win::Utf16ToUtf8(button->Name()));
      EXPECT_LE(button->Width(), bar->Width());
      EXPECT_GT(button->Width(), bar->Width() - 8) << "fitted to the toolbar";
      EXPECT_GT(button->Top(), top) << "one above the other";
      EXPECT_LE(button->Top() + button->Height(), bar->Height()) << "inside the toolbar";
      top = button->Top();
    }
  }
  auto* new_rule = dynamic_cast<vcl::TToolButton*>(form.FindComponent(u"tbNew"));
  auto* edit_rule = dynamic_cast<vcl::TToolButton*>(form.FindComponent(u"tbEditRule"));
  ASSERT_TRUE(new_rule && edit_rule);
  EXPECT_LT(new_rule->Width(), 120) << "the rule toolbar is not fitted";
  EXPECT_EQ(new_rule->Top(), edit_rule->Top());

  // The smallest size a resize may give.
  SetWindowPos(form.Handle(), nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
  RECT window{};
  GetWindowRect(form.Handle(), &window);
  EXPECT_EQ(window.right - window.left, 727);
  EXPECT_EQ(window.bottom - window.top, form.Constraints.MinHeight);
  auto* commands = dynamic_cast<vcl::TToolBar*>(form.FindComponent(u"tbCommands"));
  ASSERT_NE(commands, nullptr);
  RECT last{}, bar{};
  GetWindowRect(commands->Buttons().back()->Handle(), &last);
  GetWindowRect(form.StatusBar()->Handle(), &bar);
  EXPECT_LE(last.bottom, bar.top) << "the last command stays above the status bar";
  EXPECT_LE(bar.bottom, window.bottom);

  // F1 on the rule list, then on a field of the general settings dialog.
  SendMessageW(form.RuleList()->Handle(), WM_KEYDOWN, VK_F1, 0);
  user::Script(user::Expect().Class(u"TfmSettings").Call([&](HWND) {
    auto* period = dynamic_cast<vcl::TEdit*>(form.SettingsDialog()->FindComponent(u"edPeriod"));
    SendMessageW(period->Handle(), WM_KEYDOWN, VK_F1, 0);
  }));
  form.acMainSettingsExecute();
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  const String manual = win::Utf8ToUtf16(
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/UserManual.chm");
  EXPECT_EQ(opened, (std::vector<String>{manual, manual}));
  form.Close();
}

// Read-only mode, as a user who may read the product key but not write it: New, Copy, Delete
// and Import are off, Edit and Export stay, and the rule editor opens with OK disabled.
TEST_F(MainFormTest, ReadOnlyModeForAnotherUserAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to drop to another user (CI runs as root)";
  AddRule(u"Rule1", u"Invoices", 7);
  TConsoleHooks hooks = FakeEditor();
  hooks.edit_rule = nullptr;  // the rule editor itself
  // The root is machine-wide: other users may enter it and read the default hive.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child reports by its exit code only: nothing may return into the test runner.
    try {
      ReadOnlyChild(hooks);
    } catch (...) {
      _exit(17);
    }
    _exit(18);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10 no other user, 11 settings unread, 12 not read-only, 13 New or Import on, "
         "14 row commands wrong, 15 script, 16 the editor's OK on, 17 an exception";
}

// The read-only session, as user nobody; ends the process with its verdict.
void MainFormTest::ReadOnlyChild(const TConsoleHooks& hooks) {
  {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    user::ResetScript();
    TSluicegate_fmMain form(nullptr, hooks);
    user::Script(user::Expect().TextContains(u"Your rights allow Read-Only Mode!").Ok());
    bool ok_enabled = true;
    user::Script(user::Expect().Class(u"TfmLocalSettings").Call([&](HWND) {
      ok_enabled =
          dynamic_cast<vcl::TControl*>(form.RuleEditor()->FindComponent(u"OKBtn"))->Enabled();
    }));
    if (!form.FormCreate())
      _exit(11);
    if (!form.ReadOnly())
      _exit(12);
    auto enabled = [&](const char16_t* name) {
      return dynamic_cast<vcl::TControl*>(form.FindComponent(name))->Enabled();
    };
    if (enabled(u"tbNew") || enabled(u"tbImport"))
      _exit(13);
    form.RuleList()->SetItemIndex(0);
    form.UpdateRuleActions();
    if (enabled(u"tbCopy") || enabled(u"tbDelProfile") || !enabled(u"tbEditRule") ||
        !enabled(u"tbExport"))
      _exit(14);
    form.lvProfilesDblClick();
    std::string error;
    if (!user::ScriptDone(0, &error))
      _exit(15);
    _exit(ok_enabled ? 16 : 0);
  }
}

}  // namespace
}  // namespace sg
