// Classes and subclassing, the window tree, messages across threads, time-outs, broadcasts,
// and window timers inside a modal loop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
// Included beside User.h on purpose: both use the show commands, which must not clash.
#include "platform/shell/ShellExecute.h"
#include "platform/user/Testing.h"
#include "platform/user/User.h"
#include "platform/win/Status.h"
#include "tests/platform/user/TemplateBuilder.h"

namespace {

// Exercises windows, messages and modal loops, mostly with windows whose procedure gives
// predictable answers: WM_USER + 1 returns wparam plus one, and WM_USER + 2 returns the id of the
// thread it runs on. With those two replies a test can tell whether a message arrived and which
// thread handled it. A helper thread owns a window and either pumps messages or sits idle, which
// covers sends that succeed and sends that time out. The later tests use the scripted user, whose
// state is global and therefore reset around them.
LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_USER + 1)
    return static_cast<LRESULT>(wparam) + 1;
  if (msg == WM_USER + 2)
    return static_cast<LRESULT>(GetCurrentThreadId());
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Kept global because a window procedure has no parameter for such context; it is set when the
// button is subclassed.
WNDPROC g_old_button = nullptr;
// Answers the text length itself and forwards the rest to the button's former procedure, so the
// button otherwise behaves as before.
LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_GETTEXTLENGTH)
    return 42;
  return CallWindowProcW(g_old_button, hwnd, msg, wparam, lparam);
}

// Registers the class and creates a popup of it. The registration result is not checked: when the
// class already exists, creation uses the existing one.
HWND MakeWindow(const char16_t* cls, const char16_t* title) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = CountingProc;
  // Room for two pointer-sized values, at offsets 0 and 8.
  wc.cbWndExtra = 16;
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, cls, title, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                         nullptr);
}

TEST(Windows, ClassesTreeLongsAndSubclassing) {
  HWND top = MakeWindow(u"TslTestTop", u"Top");
  ASSERT_NE(top, nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = u"TslTestTop";
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  WNDCLASSEXW info{};
  ASSERT_TRUE(GetClassInfoExW(nullptr, u"button", &info));
  HWND button = CreateWindowExW(0, u"BUTTON", u"Go", WS_CHILD | WS_VISIBLE, 5, 6, 50, 20, top,
                                reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(GetParent(button), top);
  EXPECT_EQ(GetDlgCtrlID(button), 7);
  EXPECT_EQ(GetDlgItem(top, 7), button);
  EXPECT_EQ(FindWindowExW(top, nullptr, u"Button", u"Go"), button);
  EXPECT_EQ(FindWindowW(u"TslTestTop", u"Top"), top);
  WCHAR name[32];
  // The button was created as "BUTTON", yet the name comes back as registered, "Button", with its
  // 6 characters.
  EXPECT_EQ(GetClassNameW(button, name, 32), 6);
  EXPECT_EQ(std::u16string(name), u"Button");
  // Window extra bytes are bounds-checked.
  SetWindowLongPtrW(top, 8, 1234);
  // Offset 8 plus 8 bytes just fits into the 16 extra bytes; offset 9 would end at 17 and is
  // refused.
  EXPECT_EQ(GetWindowLongPtrW(top, 8), 1234);
  EXPECT_EQ(GetWindowLongPtrW(top, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // Subclassing through GWLP_WNDPROC.
  g_old_button = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
  EXPECT_EQ(GetWindowTextLengthW(button), 42);
  WCHAR text[8];
  // The text message is not intercepted, so the real "Go" arrives even though the length was given
  // as 42.
  EXPECT_EQ(GetWindowTextW(button, text, 8), 2);
  // Placement: topmost, client/screen mapping.
  SetWindowPos(top, HWND_TOPMOST, 100, 200, 0, 0, SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_TOPMOST);
  POINT p{0, 0};
  ClientToScreen(button, &p);
  // The popup has no frame, so its client area starts at (100, 200); the button's offset (5, 6)
  // gives (105, 206).
  EXPECT_EQ(p.x, 105);
  EXPECT_EQ(p.y, 206);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  int seen = 0;
  EnumChildWindows(
      top, [](HWND, LPARAM n) -> BOOL { return ++*reinterpret_cast<int*>(n), TRUE; },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(button));
  // A live window would answer 2 here; the destroyed one gives 0.
  EXPECT_EQ(SendMessageW(top, WM_USER + 1, 1, 0), 0);
}

// A thread that owns a window and pumps until told to stop.
class PumpThread {
 public:
  // Returns once the window exists. Without pump the thread waits on stop_ and handles no
  // messages, so a send to its window cannot complete.
  explicit PumpThread(bool pump) {
    thread_ = std::thread([this, pump] {
      hwnd_ = MakeWindow(u"TslTestPump", u"Pump");
      tid_ = GetCurrentThreadId();
      // Set after hwnd_ and tid_ are written, so the constructor's wait guarantees that the
      // accessors see their final values.
      ready_.store(true);
      ready_.notify_all();
      if (pump) {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
          DispatchMessageW(&msg);
      } else {
        stop_.wait(false);
      }
      // A window can be destroyed only by the thread that created it, so this cannot move to the
      // destructor.
      DestroyWindow(hwnd_);
    });
    ready_.wait(false);
  }
  ~PumpThread() {
    // Both ways of stopping are used whatever the mode: WM_QUIT ends the message loop, and stop_
    // releases the idle wait.
    PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    stop_.store(true);
    stop_.notify_all();
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  DWORD tid() const { return tid_; }

 private:
  // Started in the constructor's body, when the members below are already initialised, and joined
  // before they are destroyed.
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  HWND hwnd_ = nullptr;
  DWORD tid_ = 0;
};

TEST(Messages, CrossThreadSendRunsOnTheOwnerThread) {
  PumpThread other(true);
  EXPECT_EQ(SendMessageW(other.hwnd(), WM_USER + 1, 41, 0), 42);
  EXPECT_EQ(static_cast<DWORD>(SendMessageW(other.hwnd(), WM_USER + 2, 0, 0)), other.tid());
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutW(other.hwnd(), WM_USER + 1, 1, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                1000, &result),
            1);
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(GetWindowThreadProcessId(other.hwnd(), nullptr), other.tid());
}

TEST(Messages, SendMessageTimeoutToAThreadThatDoesNotPump) {
  PumpThread idle(false);
  // A marker value: still finding 77 afterwards shows that the time-out left the result untouched.
  DWORD_PTR result = 77;
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(idle.hwnd(), WM_USER + 1, 1, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 77u);
}

TEST(Messages, BroadcastReachesThisProcessAndSkipsForeignWindows) {
  // Clears the broadcast log, so that the two broadcasts below are its only entries.
  user::ResetUserStateForTesting();
  HWND mine = MakeWindow(u"TslTestBroadcast", u"Mine");
  HWND foreign = user::CreateForeignWindowForTesting(4242, u"Other", u"Other");
  DWORD pid = 0;
  GetWindowThreadProcessId(foreign, &pid);
  EXPECT_EQ(pid, 4242u);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0,
                      reinterpret_cast<LPARAM>(u"Tessaline Printer"), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                      1000, &result);
  SendNotifyMessageW(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(u"windows"));
  auto log = user::BroadcastLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, WM_DEVMODECHANGE);
  EXPECT_EQ(log[0].text, u"Tessaline Printer");
  EXPECT_NE(std::find(log[0].reached.begin(), log[0].reached.end(), mine), log[0].reached.end());
  // Compares the whole list, so the foreign window must be the one window skipped.
  EXPECT_EQ(log[0].skipped, std::vector<HWND>{foreign});
  EXPECT_EQ(log[1].how, "notify");
  DestroyWindow(mine);
  DestroyWindow(foreign);
}

int g_ticks = 0;
// Ends with 77 on the third tick of timer 5. The count is compared for equality, so a dialog
// started with g_ticks already at 3 is not ended by its timer.
INT_PTR TimerDialogProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    SetTimer(dlg, 5, 10, nullptr);
    return TRUE;
  }
  if (msg == WM_TIMER && wparam == 5 && ++g_ticks == 3) {
    KillTimer(dlg, 5);
    EndDialog(dlg, 77);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

TEST(ModalLoop, WindowTimerRunsInsideTheDialogLoop) {
  user::ResetScript();
  TemplateBuilder b(true, WS_POPUP | WS_CAPTION, 0, 100, 50, u"Timer");
  b.Item(IDCANCEL, 0x80, u"", WS_TABSTOP, 10, 10, 50, 14, u"Cancel");
  // The script merely waits, so the timer has to end the dialog while the wait is running.
  user::Script(user::Expect().Title(u"Timer").Wait(5000));
  g_ticks = 0;
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(b.bytes().data()),
                                    nullptr, TimerDialogProc, 0),
            77);
  EXPECT_EQ(g_ticks, 3);
  // An unscripted dialog is cancelled at once rather than left waiting.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(b.bytes().data()),
                                    nullptr, TimerDialogProc, 0),
            IDCANCEL);
}

TEST(ScriptedUser, ReportsAWindowThatNeverAppeared) {
  user::ResetScript();
  user::Script(user::Expect().Title(u"Never"));
  std::string error;
  EXPECT_FALSE(user::ScriptDone(20, &error));
  EXPECT_NE(error.find("Never"), std::string::npos);
  // Drops the unmet expectation, which would otherwise still be queued for the next test.
  user::ResetScript();
}

// The report gives the expected title as UTF-8; a surrogate without its partner becomes U+FFFD
// and the unit after it stays.
TEST(ScriptedUser, ReportsTheTitleAsUtf8) {
  struct Case {
    std::u16string title;
    std::string utf8;
  };
  // A lone 0xD800 or 0xDC00 becomes the bytes EF BF BD. In the last case the expected text is
  // split in two, because "A" is a hex digit and would be read as part of the \xBD escape.
  const Case cases[] = {
      {u"Caf\u00E9 \U0001F600", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::u16string{u'a', char16_t{0xD800}}, "a\xEF\xBF\xBD"},
      {std::u16string{char16_t{0xDC00}, u'z'}, "\xEF\xBF\xBDz"},
      {std::u16string{char16_t{0xD800}, u'A'},
       "\xEF\xBF\xBD"
       "A"},
  };
  for (const Case& c : cases) {
    user::ResetScript();
    user::Script(user::Expect().Title(c.title));
    std::string error;
    EXPECT_FALSE(user::ScriptDone(20, &error));
    EXPECT_NE(error.find("title \"" + c.utf8 + "\""), std::string::npos) << error;
  }
  user::ResetScript();
}

}  // namespace
