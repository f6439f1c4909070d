// The progress window and the local progress sink that drives it from job threads through the
// engine's main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "driver/shared/Localizer.h"
#include "engine/messages/Texts.h"
#include "engine/progress/Sinks.h"
#include "engine/server/EngineServer.h"
#include "engine/ui/ProgressDialog.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

using namespace engine;

// The script of the user-interface double is global to the process, so it is reset before each
// test; otherwise windows and messages from an earlier test could turn up in the next one.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { user::ResetScript(); }
  tsl::testing::ScopedMachineRoot root_;
};

TEST_F(ProgressTest, WindowShowsPagePercentAndStacks) {
  RECT work{0, 0, 1000, 700};
  user::SetDesktopForTesting(1000, 740, work);
  IProgress* windows[3] = {};
  RECT rects[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(CreateProgressDialog(&windows[i]));
    ASSERT_TRUE(windows[i]->Create(i));
    GetWindowRect(windows[i]->GetWindow(), &rects[i]);
  }
  const int height = rects[0].bottom - rects[0].top;
  // The windows stack upwards from the bottom right corner of the work area, not of the 740-row
  // desktop. With height h, window 0 has its top at 700 - h and window 2 at 700 - 3h.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rects[i].right, 1000);
    EXPECT_EQ(rects[i].top, 700 - (i + 1) * height);
  }
  IProgress* p = windows[0];
  p->SetRange(1000);
  p->SetPosition(500);
  // The bar does not use the caller's range: 500 of 1000 is half, which it holds as 32768 of
  // 65536, while the percent field shows 50.
  EXPECT_EQ(SendDlgItemMessageW(p->GetWindow(), kProgressBar, PBM_GETPOS, 0, 0), 32768);
  EXPECT_EQ(GetDlgItemInt(p->GetWindow(), kProgressPercent, nullptr, FALSE), 50u);
  p->SetText(3, u"Rendering image...");
  char16_t text[64] = {};
  GetDlgItemTextW(p->GetWindow(), kProgressPage, text, 64);
  EXPECT_EQ(std::u16string(text), u"Page 3");
  GetDlgItemTextW(p->GetWindow(), kProgressStatus, text, 64);
  EXPECT_EQ(std::u16string(text), u"Rendering image...");
  EXPECT_FALSE(p->IsCancelled());
  SendMessageW(p->GetWindow(), WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(p->IsCancelled());
  EXPECT_TRUE(IsWindow(p->GetWindow()));  // Cancel only asks
  // Destroy takes down the window and DestroyProgressDialog then gives up the object, so w must
  // not be used after the second call.
  for (IProgress* w : windows) {
    w->Destroy();
    EXPECT_TRUE(DestroyProgressDialog(w));
  }
  EXPECT_FALSE(DestroyProgressDialog(nullptr));
}

TEST_F(ProgressTest, LocalSinkDrivesTheWindowOnTheMainThread) {
  std::atomic<bool> stop{false};
  // The sink's calls are carried out by this loop, so it has to be running before the first of
  // them. The thread holds stop by reference and is joined before stop goes out of scope.
  std::thread main_thread([&] { EngineServer::Instance().RunUntil(stop); });
  {
    // The inner block ends the sink's life while the main loop still runs, so whatever its
    // destructor asks of that thread can still be served.
    LocalJobProgress sink;
    sink.SetState(u"Tessaline", ST_READY);
    sink.Show(1);
    sink.Begin(2);
    sink.SetText(0, 1, u"Rendering image...");
    sink.SetStripeRange(1, 4);
    sink.AdvanceStripes(2);  // a quarter of the page's two steps
    EXPECT_FALSE(sink.IsCancelled());
    HWND window = nullptr;
    // The lambda runs on the main thread but writes the local window by reference, so the call
    // must have completed before the assertion below reads it.
    MainThreadCall().Invoke(
        [&] {
          for (const auto& shown : user::ShownWindows()) {
            if (shown.title == u"Tessaline" && IsWindow(shown.hwnd)) {
              window = shown.hwnd;
            }
          }
        },
        true);
    ASSERT_NE(window, nullptr);
    MainThreadCall().Invoke([&] { SendMessageW(window, WM_COMMAND, IDCANCEL, 0); }, true);
    EXPECT_TRUE(sink.IsCancelled());
    // Two of four stripes are half a step, and with Begin(2) one step is half the page: 0.5 * 0.5
    // gives 25 percent.
    EXPECT_EQ(PrinterStatus::Get(u"Tessaline").progress(), 25);
  }
  // The flag goes up before the wake, so the woken loop finds it set; in the other order the loop
  // could look too early and go back to waiting.
  stop = true;
  EngineServer::Instance().Wake();
  main_thread.join();
}

}  // namespace

namespace {

struct PlainLocalizee : engine::Localizee {
  HWND LocalizedWindow() override { return nullptr; }
};

// 256 slots: the window made when they are full gets index 256 and stays out of the table; a
// freed slot is the next one taken.
TEST(LocalizeeTest, TableOf256Slots) {
  // The table is shared by the whole process, so slots that other objects already hold are counted
  // first and only the rest are filled.
  const size_t before = engine::Localizee::Registered().size();
  std::vector<std::unique_ptr<PlainLocalizee>> made;
  while (engine::Localizee::Registered().size() < engine::Localizee::kLocalizeeSlots)
    made.push_back(std::make_unique<PlainLocalizee>());
  ASSERT_EQ(made.size(), engine::Localizee::kLocalizeeSlots - before);
  auto extra = std::make_unique<PlainLocalizee>();
  EXPECT_EQ(extra->slot(), engine::Localizee::kLocalizeeSlots);
  extra.reset();
  EXPECT_EQ(engine::Localizee::Registered().size(), engine::Localizee::kLocalizeeSlots);
  // The table is full here, so the slot freed from the middle is the single free one and the next
  // object has to land in it.
  const int freed = made[made.size() / 2]->slot();
  made.erase(made.begin() + static_cast<long>(made.size() / 2));
  auto again = std::make_unique<PlainLocalizee>();
  EXPECT_EQ(again->slot(), freed);
}

// Relocalize re-applies template 500's texts from the language now selected; what the job wrote
// (page, percentage) stays.
TEST_F(ProgressTest, RelocalizeAppliesTheLanguageFile) {
  Localizer::Instance().Reset();
  IProgress* p = nullptr;
  ASSERT_TRUE(CreateProgressDialog(&p));
  ASSERT_TRUE(p->Create(0));
  HWND window = p->GetWindow();
  char16_t text[64] = {};
  GetWindowTextW(window, text, 64);
  EXPECT_EQ(std::u16string(text), u"Tessaline");
  p->SetRange(1000);
  p->SetPosition(500);
  // A null status text goes with page 3 here; the page field is checked again after the language
  // change.
  p->SetText(3, nullptr);

  tsl::testing::TempDir folder;
  // Dialog 500 carries the window title and its controls are matched by id: 4001 is the label
  // after the percentage, and 2 is IDCANCEL.
  tsl::testing::WriteFile(
      folder.path() + "/tslloc.xml",
      "<?xml version=\"1.0\"?>\n<lang>\n"
      " <Product id=\"TESSALINE\" version=\"1\" productVersion=\"5.0\"/>\n"
      " <language eName=\"German\" lName=\"Deutsch\" prefFont=\"Arial\" lcid=\"0x407\"/>\n"
      " <module name=\"Engine\"><dialogs><d id=\"500\" text=\"Fortschritt\">"
      "<c id=\"4001\" text=\"fertig\" tooltip=\"\"/><c id=\"2\" text=\"Abbrechen\" tooltip=\"\"/>"
      "</d></dialogs></module>\n</lang>\n");
  // The loader is given the folder, not the file, and reports success as 0.
  ASSERT_EQ(LoadLanguageFile(win::Utf8ToUtf16(folder.path()).c_str()), 0u);
  // This is a cast across to a sibling base: the dialog object implements both interfaces, though
  // IProgress does not expose Localizee.
  auto* localizee = dynamic_cast<Localizee*>(p);
  ASSERT_NE(localizee, nullptr);
  localizee->Relocalize();
  MSG msg;
  // Any messages that Relocalize has posted are dispatched here, before the texts are read back.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&msg);
  GetWindowTextW(window, text, 64);
  EXPECT_EQ(std::u16string(text), u"Fortschritt");
  GetDlgItemTextW(window, 4001, text, 64);
  EXPECT_EQ(std::u16string(text), u"fertig");
  GetDlgItemTextW(window, IDCANCEL, text, 64);
  EXPECT_EQ(std::u16string(text), u"Abbrechen");
  EXPECT_EQ(GetDlgItemInt(window, kProgressPercent, nullptr, FALSE), 50u);
  GetDlgItemTextW(window, kProgressPage, text, 64);
  EXPECT_EQ(std::u16string(text), u"Page 3");
  // The close box hides the window and ends nothing.
  ShowWindow(window, SW_SHOW);
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(p->IsCancelled());
  p->Destroy();
  EXPECT_TRUE(DestroyProgressDialog(p));
  // The German texts live in a singleton and would otherwise carry over into later tests.
  Localizer::Instance().Reset();
}

}  // namespace
