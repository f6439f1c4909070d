// The control panel and the processor end to end, on an empty root with the printer
// installed: a scripted session saves the general and e-mail settings (first start), creates
// a rule and starts the service "sgservice"; a PNG dropped into the rule's input folder comes
// out as a PDF, and the panel's status bar then counts one job processed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hotfolder/console/MainForm.h"
#include "hotfolder/shared/Msg2Send.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/WideText.h"
#include "tests/hotfolder/RoadSetup.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::Bin;
using testing::FilesIn;
using tsl::testing::OracleTool;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

class ConsoleRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    for (const char* folder : {"in", "out", "failed", "logs", "tmp", "program"})
      fs::create_directories(dir_.File(folder));
    // The program folder of the panel: the shipped language file.
    tsl::testing::WriteFile(dir_.File("program/English.lng"),
                            tsl::testing::ReadFile(std::string(std::getenv("TSL_SOURCE_DIR")) +
                                                   "/hotfolder/console/English.lng"));
    started_ = true;
    ASSERT_NO_FATAL_FAILURE(testing::InstallPrinter());
    // The installation declares the service; the panel only starts and stops it.
    ProgramResult r = RunProgram({Bin("tslsvc"), "create", "sgservice", "--display",
                                  "Sluicegate Processor", Bin("sgworker"), "--service"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  void TearDown() override {
    if (started_)
      RunProgram({Bin("tslsvc"), "shutdown"});
    testing::EndEngines();
  }

  String Wide(const std::string& name) const { return win::Utf8ToUtf16(dir_.File(name)); }

  // The processor's error log (UTF-16 with its mark), for the failure messages.
  std::string ErrorLog() const {
    std::string bytes;
    try {
      bytes = tsl::testing::ReadFile(dir_.File("logs/error.log"));
    } catch (const std::exception&) {
      return "(no error log)";
    }
    const size_t skip = bytes.rfind("\xFF\xFE", 0) == 0 ? 2 : 0;
    return win::Utf16ToUtf8(win::DecodeUtf16(reinterpret_cast<const uint8_t*>(bytes.data()) + skip,
                                             bytes.size() - skip, false));
  }

  static vcl::TToolButton* Button(vcl::TForm& form, const char16_t* name) {
    return dynamic_cast<vcl::TToolButton*>(form.FindComponent(name));
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  tsl::testing::ScopedEnv home_{"HOME", dir_.path().c_str()};
  // The supervisor and the service it starts inherit these: the status ports and the
  // private temporary folders are this test's.
  tsl::testing::ScopedEnv udp_{"TSL_SG_UDP_BASE", std::to_string(testing::StatusBase()).c_str()};
  tsl::testing::ScopedEnv tmp_{"TMPDIR", dir_.File("tmp").c_str()};
  bool started_ = false;
};

TEST_F(ConsoleRoadTest, APngDroppedInARuleMadeInThePanelBecomesAPdf) {
  ProgramResult made = RunProgram({tsl::testing::OraclePython(), "-c",
                                   "import sys\nfrom PIL import Image\n"
                                   "im = Image.new('RGB', (200, 100), (250, 250, 250))\n"
                                   "im.paste((30, 60, 200), (20, 20, 120, 80))\n"
                                   "im.save(sys.argv[1], dpi=(100, 100))\n",
                                   dir_.File("photo.png")});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  TConsoleHooks hooks = DefaultHooks();
  hooks.program_folder = Wide("program/");
  TSluicegate_fmMain form(nullptr, hooks);
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.Settings().FirstStart) << "an empty root starts with the settings";

  // First start: the general settings, with the e-mail settings opened from them.
  user::Script(user::Expect()
                   .Class(u"TfmSettings")
                   .SetText(user::Named(u"edPeriod"), u"1")
                   .SetText(user::Named(u"edMaxPrintTime"), u"120")
                   .SetText(user::Named(u"edNonCorverted"), Wide("failed/"))
                   .SetText(user::Named(u"edLogFile"), Wide("logs/main.log"))
                   .SetText(user::Named(u"edErrLogFile"), Wide("logs/error.log"))
                   .Click(user::Named(u"sbSMTPSettings"))
                   .Click(user::Named(u"OKBtn")));
  user::Script(user::Expect()
                   .Class(u"TfmEMailSettings")
                   .SetText(user::Named(u"edSMTPServer"), u"127.0.0.1")
                   .SetText(user::Named(u"edPort"), u"2525")
                   .Select(user::Named(u"cbAuthType"), 1)
                   .SetText(user::Named(u"edUser"), u"alerts")
                   .SetText(user::Named(u"edPWD"), u"Panel-secret-9")
                   .SetText(user::Named(u"edFrom"), u"sg@example.test")
                   .SetText(user::Named(u"edTo"), u"ops@example.test")
                   .Click(user::Named(u"OKBtn")));
  form.LinkTimerTimer();
  std::string error;
  ASSERT_TRUE(user::ScriptDone(0, &error)) << error;

  // A new rule; first-start mode then opens it again for a look, confirmed unchanged.
  user::Script(user::Expect()
                   .Class(u"TfmLocalSettings")
                   .SetText(user::Named(u"edRuleName"), u"Photos")
                   .SetText(user::Named(u"edInputFolder"), Wide("in/"))
                   .SetText(user::Named(u"edOutputFolder"), Wide("out/"))
                   .Select(user::Named(u"cbFileFormat"), 7)
                   .Click(user::Named(u"OKBtn")));
  user::Script(user::Expect().Class(u"TfmLocalSettings").Click(user::Named(u"OKBtn")));
  auto* new_rule = Button(form, u"tbNew");
  ASSERT_NE(new_rule, nullptr);
  SendMessageW(new_rule->Handle(), WM_LBUTTONUP, 0, 0);
  ASSERT_TRUE(user::ScriptDone(0, &error)) << error;
  ASSERT_EQ(form.RuleList()->Count(), 1);
  EXPECT_EQ(form.RuleList()->Item(0)->SubItems[0], u"PDF");

  // What the panel stored is what the processor reads.
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  TSettings saved;
  bool read_only = true;
  ASSERT_TRUE(saved.LoadFromRegistry(reg, kProductKey, &read_only));
  EXPECT_FALSE(read_only);
  EXPECT_EQ(saved.Period, 1);
  EXPECT_EQ(saved.MaxPrintTime, 120);
  EXPECT_FALSE(saved.FirstStart);
  TMsg2Send mail;
  ASSERT_TRUE(mail.LoadFromRegistryKey(reg, kProductKey));
  EXPECT_EQ(mail.Host(), u"127.0.0.1");
  EXPECT_EQ(mail.GetPort(), 2525);
  EXPECT_EQ(mail.GetPassword(), "Panel-secret-9");

  // Start the service from the panel, then drop the image.
  auto* start = Button(form, u"tbStartService");
  ASSERT_NE(start, nullptr);
  form.CheckServiceStatus();
  ASSERT_TRUE(start->Enabled());
  SendMessageW(start->Handle(), WM_LBUTTONUP, 0, 0);
  fs::copy_file(dir_.File("photo.png"), dir_.File("tmp/photo.png"));
  fs::rename(dir_.File("tmp/photo.png"), dir_.File("in/photo.png"));

  // The panel's ticks poll the service until it reports the job.
  const String done = u" Jobs processed: 1";
  // A document is decided 3 s after the engine's last event of its job; a sanitized engine on
  // a loaded machine may take a minute or more to print it, hence the print time above.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (form.StatusBar()->Panels[2].Text != done && std::chrono::steady_clock::now() < end) {
    form.LinkTimerTimer();
    vcl::Application().ProcessMessages();
    usleep(150000);  // the panel timer's pace; the deadline is the bound
  }
  const std::string errors = ErrorLog();
  EXPECT_EQ(form.StatusBar()->Panels[2].Text, done) << errors;
  auto* label = dynamic_cast<vcl::TLabel*>(form.FindComponent(u"lbStatus"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Caption(), u"Service is running");

  EXPECT_EQ(FilesIn(dir_.File("in")), std::vector<std::string>{}) << errors;
  EXPECT_EQ(FilesIn(dir_.File("out/Processed")), std::vector<std::string>{"photo.png"}) << errors;
  const std::vector<std::string> outputs = FilesIn(dir_.File("out"));
  ASSERT_EQ(outputs.size(), 1u) << errors;
  EXPECT_EQ(fs::path(outputs[0]).extension(), ".pdf");
  ProgramResult check = RunProgram({OracleTool("qpdf"), "--check", dir_.File("out/" + outputs[0])});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  form.FormDestroy();
}

}  // namespace
}  // namespace sg
