/*
 * Checks what the processor's main form shows, which exit codes it returns, and how the splash
 * treats the cursor. The form tests start a processor from a saved fixture, build the form on it
 * and call its timer or refresh methods directly. The session test also queues scripted input and
 * lets Run go on until that input clicks Exit. The screen cursor is state shared by the tests, so
 * they set it themselves where it matters.
 */
#include "hotfolder/processor/forms/ProcMainForm.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "hotfolder/processor/forms/Splash.h"
#include "platform/user/Testing.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using testing::ProcessorFixture;

// The message handler keeps the raw pointer, so the vector must outlive the form; the tests
// declare it first. The service flag is copied into its handler.
TSG_ProcMainForm::Options Quiet(std::vector<String>* shown, bool service_runs = false) {
  TSG_ProcMainForm::Options options;
  options.udp_base = testing::StatusBase();
  options.service_running = [service_runs] { return service_runs; };
  options.show_message = [shown](const String& text) { shown->push_back(text); };
  return options;
}

TEST(ProcMainForm, IdlePicturesAndLabels) {
  ProcessorFixture f;
  f.Save();
  auto p = f.Start();
  std::vector<String> shown;
  TSG_ProcMainForm form(*p, Quiet(&shown));
  std::string pictures;
  // Eighteen ticks cover two rounds of nine: picture 1 for seven ticks, then picture 2 for two.
  for (int tick = 0; tick < 18; ++tick) {
    form.TimerRefreshTimer();
    pictures += static_cast<char>('0' + form.StatusPicture());
  }
  EXPECT_EQ(pictures, "111111122111111122");
  EXPECT_EQ(form.StatusText(), u"Waiting for documents...");
  // Waiting for the queue replaces the waiting-for-documents text, and four queued documents leave
  // the jobs count at 0.
  p->SetDocsInQueue(4);
  p->SetWaitingForQueue(true);
  form.RefreshStatusLabels();
  EXPECT_EQ(form.QueueLabel(), u"4");
  EXPECT_EQ(form.StatusText(), u"Waiting for queue...");
  EXPECT_EQ(form.JobsLabel(), u"0");
}

TEST(ProcMainForm, ExitCodes) {
  ProcessorFixture f;
  f.Save();
  auto p = f.Start();
  std::vector<String> shown;
  {
    TSG_ProcMainForm form(*p, Quiet(&shown, true));
    EXPECT_EQ(form.FormCreate(), TSG_ProcMainForm::kExitServiceRunning);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"\"Sluicegate Service\" is running!\n\rApplication to be terminated.");
  }
  {
    // The service itself ignores a running service (itself) and shows nothing.
    TSG_ProcMainForm::Options options = Quiet(&shown, true);
    options.service_mode = true;
    TSG_ProcMainForm form(*p, options);
    EXPECT_EQ(form.FormCreate(), TSG_ProcMainForm::kExitOk);
    EXPECT_EQ(form.Caption(), u"Sluicegate Processor (Service mode)");
    EXPECT_EQ(form.TimerMainProcTimer(), -1) << "a cycle ran, the form goes on";
    // Terminate comes first so that Run returns; no scripted click ends its loop here.
    form.Terminate();
    EXPECT_EQ(form.Run(), TSG_ProcMainForm::kExitOk);
  }
  {
    // Settings that cannot be read end the program with 160 at the next tick.
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    // Done in the last block because the settings are gone afterwards. FormCreate still returns
    // kExitOk; the failure shows only at the main timer's tick.
    ASSERT_TRUE(reg.DeleteKey(kProductKey));
    TSG_ProcMainForm form(*p, Quiet(&shown));
    EXPECT_EQ(form.FormCreate(), TSG_ProcMainForm::kExitOk);
    EXPECT_EQ(form.TimerMainProcTimer(), TSG_ProcMainForm::kExitSettings);
  }
}

// The cast gives null both for an absent component and for one that is not a control, so a wrong
// name shows up as a "missing" text in the failed comparison, not as a crash.
String CaptionOf(vcl::TForm* window, const char16_t* name) {
  auto* control = dynamic_cast<vcl::TControl*>(window->FindComponent(name));
  return control ? control->Caption() : u"<missing " + String(name) + u">";
}

// The window as a person sees it: the form's components by name, labels that follow the
// counters, a snapshot like the reference, and Exit that ends the loop with 0 and the
// processor's stop line.
TEST(ProcMainForm, WindowInAScriptedSession) {
  ProcessorFixture f;
  f.Save();
  auto p = f.Start();
  std::vector<String> shown;
  TSG_ProcMainForm form(*p, Quiet(&shown));
  ASSERT_EQ(form.FormCreate(), TSG_ProcMainForm::kExitOk);
  vcl::TForm* window = form.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Caption(), u"Sluicegate Processor (Window mode)");
  for (const char16_t* name :
       {u"paPicture", u"paText", u"topPanel", u"paProductName", u"Panel1", u"imStatus", u"lbStatus",
        u"Label10", u"Label2", u"Label6", u"btControlPanel", u"ExitBtn", u"TimerMainProc",
        u"TimerRefresh", u"ilStatusBar"}) {
    EXPECT_NE(window->FindComponent(name), nullptr) << win::Utf16ToUtf8(name);
  }
  EXPECT_EQ(form.StatusPictures()->Count(), 6);
  EXPECT_EQ(CaptionOf(window, u"lbStatus"), u"Inactive");

  tsl::testing::TempDir dir;
  const std::string png = dir.File("window.png");
  String queue_label, status_label;
  // The script must be in place before Run, which blocks until the click on ExitBtn.
  user::ResetScript();
  user::Script(user::Expect()
                   .Class(u"TSG_ProcMainForm")
                   .Wait(300)
                   .Call([&](HWND hwnd) {
                     // The captions and the snapshot are taken after the refresh and before the
                     // click hides the window, so the picture compared below shows three queued
                     // documents.
                     p->SetDocsInQueue(3);
                     form.RefreshStatusLabels();
                     queue_label = CaptionOf(window, u"Label10");
                     status_label = CaptionOf(window, u"lbStatus");
                     user::SnapshotWindow(hwnd, png);
                   })
                   .Click(user::Named(u"ExitBtn")));
  EXPECT_EQ(form.Run(), TSG_ProcMainForm::kExitOk);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  EXPECT_EQ(queue_label, u"3");
  EXPECT_EQ(status_label, u"Waiting for documents...");
  EXPECT_FALSE(window->Visible());
  // An error escaping a handler is logged and shown with the application's handler's text.
  vcl::Application().HandleException(nullptr, vcl::Exception(u"boom"));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), u"Error:  Message - boom");
  EXPECT_NE(f.ErrorLog().find("Error:  Message - boom"), std::string::npos) << f.ErrorLog();
  EXPECT_EQ(vcl::Screen().Cursor(), vcl::crHourGlass) << "Exit shows the hourglass";
  // The cursor belongs to the screen, not to the form, so the hourglass would carry over into
  // later tests.
  vcl::Screen().SetCursor(vcl::crDefault);
  p->StopProcessor();
  EXPECT_NE(f.MainLog().find("Sluicegate is stopping."), std::string::npos) << f.MainLog();

  const std::string reference = tsl::testing::TestDataPath("hotfolder/processor-window.png");
  // AE counts differing pixels, the fuzz lets colours within 2% pass as equal, and null: discards
  // the difference image. An exit code of 0 means the images count as similar.
  auto result = tsl::testing::RunProgram({tsl::testing::OracleTool("compare"), "-metric", "AE",
                                          "-fuzz", "2%", reference, png, "null:"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  auto check = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), png});
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

// The splash: borderless 165 × 210 with the hourglass while it exists.
TEST(ProcMainForm, SplashKeepsTheCursorWhileItLives) {
  // Starting from a known cursor lets the last check show that the splash put it back when
  // destroyed.
  vcl::Screen().SetCursor(vcl::crDefault);
  {
    Tform_Splash splash(nullptr);
    EXPECT_EQ(splash.Width(), 165);
    EXPECT_EQ(splash.Height(), 210);
    EXPECT_EQ(splash.ClientWidth(), 165) << "no frame";
    EXPECT_EQ(vcl::Screen().Cursor(), vcl::crHourGlass);
  }
  EXPECT_EQ(vcl::Screen().Cursor(), vcl::crDefault);
}

}  // namespace
}  // namespace sg
