// The progress window and the local progress sink that drives it from job threads through the
// engine's main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/progress/Sinks.h"
#include "engine/server/EngineServer.h"
#include "engine/ui/ProgressDialog.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/Testing.h"
#include "tests/support/Testing.h"

namespace {

using namespace engine;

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
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rects[i].right, 1000);
    EXPECT_EQ(rects[i].top, 700 - (i + 1) * height);
  }
  IProgress* p = windows[0];
  p->SetRange(1000);
  p->SetPosition(500);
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
  for (IProgress* w : windows) {
    w->Destroy();
    EXPECT_TRUE(DestroyProgressDialog(w));
  }
  EXPECT_FALSE(DestroyProgressDialog(nullptr));
}

TEST_F(ProgressTest, LocalSinkDrivesTheWindowOnTheMainThread) {
  std::atomic<bool> stop{false};
  std::thread main_thread([&] { EngineServer::Instance().RunUntil(stop); });
  {
    LocalJobProgress sink;
    sink.SetState(u"Tessaline", ST_READY);
    sink.Show(1);
    sink.Begin(2);
    sink.SetText(0, 1, u"Rendering image...");
    sink.SetStripeRange(1, 4);
    sink.AdvanceStripes(2);  // a quarter of the page's two steps
    EXPECT_FALSE(sink.IsCancelled());
    HWND window = nullptr;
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
    EXPECT_EQ(PrinterStatus::Get(u"Tessaline").progress(), 25);
  }
  stop = true;
  EngineServer::Instance().Wake();
  main_thread.join();
}

}  // namespace
