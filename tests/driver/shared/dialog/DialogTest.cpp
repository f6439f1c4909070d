// Dialog dispatch and reflection on recorded messages.
#include "driver/shared/dialog/Dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/shared/dialog/Window.h"
#include "tests/platform/user/TemplateBuilder.h"

namespace {

constexpr int kButton = 1001;
constexpr int kList = 1002;

// Records the virtual calls in order and answers with programmable results.
class RecordingDialog : public TSL::Dialog {
 public:
  RecordingDialog() : TSL::Dialog(0) {}
  void OnInitDialog() override { calls.emplace_back("init"); }
  void Update() override { calls.emplace_back("update"); }
  LRESULT OnCommand(WPARAM wparam, HWND, bool* handled) override {
    calls.push_back("command " + std::to_string(wparam));
    *handled = handle_commands;
    return command_result;
  }
  LRESULT OnNotify(int id, NMHDR*, bool* handled) override {
    calls.push_back("notify " + std::to_string(id));
    *handled = false;
    return 0;
  }
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) override {
    calls.push_back("message " + std::to_string(message));
    return TSL::Dialog::OnMessage(message, wparam, lparam, handled);
  }
  void Localize() override { calls.emplace_back("localize"); }

  std::vector<std::string> calls;
  bool handle_commands = true;
  LRESULT command_result = 0;
};

// A child that records what is reflected to it.
class ReflectTarget : public Prn::Window {
 public:
  bool HandleMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT* result) override {
    if (message < Prn::kReflectBase)
      return false;
    received.push_back(message);
    *result = answer;
    return true;
  }
  std::vector<UINT> received;
  LRESULT answer = 1;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TemplateBuilder builder(true, WS_POPUP, 0, 200, 100, u"Test");
    builder.Item(kButton, 0x80, u"", BS_PUSHBUTTON, 5, 5, 50, 14, u"Button");
    builder.Item(kList, 0x83, u"", LBS_OWNERDRAWFIXED, 5, 25, 50, 40, u"");
    bytes_ = builder.bytes();
    window_ = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data()),
                                         nullptr, Prn::Dialog::DialogProc,
                                         reinterpret_cast<LPARAM>(&dialog_));
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_)
      DestroyWindow(window_);
  }
  // The procedure's own answer (SendMessage would return the stored dialog result instead).
  INT_PTR Proc(UINT message, WPARAM wparam, LPARAM lparam) {
    return Prn::Dialog::DialogProc(window_, message, wparam, lparam);
  }
  LONG_PTR StoredResult() { return GetWindowLongPtrW(window_, DWLP_MSGRESULT); }

  std::vector<BYTE> bytes_;
  RecordingDialog dialog_;
  HWND window_ = nullptr;
};

TEST_F(DialogTest, InitDialogCallsSlotsInOrderAndReportsTrue) {
  // Slot 2, slot 6 with WM_INITDIALOG, then one Update.
  ASSERT_GE(dialog_.calls.size(), 3u);
  EXPECT_EQ(dialog_.calls[0], "init");
  EXPECT_EQ(dialog_.calls[1], "message " + std::to_string(WM_INITDIALOG));
  EXPECT_EQ(dialog_.calls[2], "update");
  EXPECT_EQ(dialog_.window(), window_);
  EXPECT_EQ(dialog_.nesting(), 0);
  dialog_.calls.clear();
  EXPECT_EQ(Prn::Dialog::DialogProc(window_, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&dialog_)),
            TRUE);
  EXPECT_EQ(std::count(dialog_.calls.begin(), dialog_.calls.end(), "update"), 1);
}

TEST_F(DialogTest, NoResultMarkerLeavesStoredResultAlone) {
  SetWindowLongPtrW(window_, DWLP_MSGRESULT, 77);
  dialog_.command_result = Prn::kNoResult;
  EXPECT_EQ(Proc(WM_COMMAND, 5, 0), TRUE);
  EXPECT_EQ(StoredResult(), 77);
  // Zero is a result like any other.
  dialog_.command_result = 0;
  SendMessageW(window_, WM_COMMAND, 5, 0);
  EXPECT_EQ(StoredResult(), 0);
  // Only the zero-extended marker counts: the sign-extended value is stored.
  dialog_.command_result = static_cast<LRESULT>(static_cast<int32_t>(0xDEADBEEF));
  SendMessageW(window_, WM_COMMAND, 5, 0);
  EXPECT_EQ(StoredResult(), static_cast<LONG_PTR>(static_cast<int32_t>(0xDEADBEEF)));
}

TEST_F(DialogTest, HandledCommandRunsUpdateUnhandledIsReflected) {
  ReflectTarget target;
  HWND button = GetDlgItem(window_, kButton);
  ASSERT_TRUE(target.AttachToWindow(button));
  dialog_.calls.clear();
  dialog_.handle_commands = false;
  WPARAM wparam = MAKEWPARAM(kButton, BN_CLICKED);
  EXPECT_EQ(Proc(WM_COMMAND, wparam, reinterpret_cast<LPARAM>(button)), TRUE);
  ASSERT_EQ(target.received.size(), 1u);
  EXPECT_EQ(target.received[0], WM_COMMAND + 0x9C00u);
  EXPECT_EQ(StoredResult(), 1);
  EXPECT_EQ(std::count(dialog_.calls.begin(), dialog_.calls.end(), "update"), 0);

  // A menu or accelerator command (lParam 0) is not reflected and stays unhandled.
  target.received.clear();
  EXPECT_EQ(Proc(WM_COMMAND, 40001, 0), FALSE);
  EXPECT_TRUE(target.received.empty());

  // A child answering 0 leaves the message unhandled.
  target.answer = 0;
  EXPECT_EQ(Proc(WM_COMMAND, wparam, reinterpret_cast<LPARAM>(button)), FALSE);

  dialog_.handle_commands = true;
  dialog_.calls.clear();
  target.received.clear();
  SendMessageW(window_, WM_COMMAND, wparam, reinterpret_cast<LPARAM>(button));
  EXPECT_TRUE(target.received.empty());
  EXPECT_EQ(dialog_.calls.back(), "update");
}

TEST_F(DialogTest, ReflectionTable) {
  ReflectTarget list;
  HWND list_window = GetDlgItem(window_, kList);
  ASSERT_TRUE(list.AttachToWindow(list_window));

  DRAWITEMSTRUCT draw{};
  draw.CtlType = ODT_LISTBOX;
  draw.CtlID = kList;
  draw.hwndItem = list_window;
  SendMessageW(window_, WM_DRAWITEM, kList, reinterpret_cast<LPARAM>(&draw));
  // A menu's WM_DRAWITEM (wParam 0) is not reflected.
  SendMessageW(window_, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));

  MEASUREITEMSTRUCT measure{};
  measure.CtlType = ODT_LISTBOX;
  measure.CtlID = kList;
  measure.itemHeight = 3;
  // A list box's measure request is left to the system by the procedure itself.
  EXPECT_EQ(Proc(WM_MEASUREITEM, kList, reinterpret_cast<LPARAM>(&measure)), FALSE);
  EXPECT_EQ(measure.itemHeight, 3u);
  measure.CtlType = ODT_COMBOBOX;
  EXPECT_EQ(Proc(WM_MEASUREITEM, kList, reinterpret_cast<LPARAM>(&measure)), TRUE);
  EXPECT_EQ(measure.itemHeight, 15u);

  NMHDR header{list_window, static_cast<UINT_PTR>(kList), 123};
  SendMessageW(window_, WM_NOTIFY, kList, reinterpret_cast<LPARAM>(&header));
  SendMessageW(window_, WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(list_window));
  SendMessageW(window_, WM_VSCROLL, 0, reinterpret_cast<LPARAM>(list_window));
  SendMessageW(window_, WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, kList), 0);
  SendMessageW(window_, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 0),
               reinterpret_cast<LPARAM>(list_window));
  const std::vector<UINT> expected = {WM_DRAWITEM + 0x9C00u,       WM_NOTIFY + 0x9C00u,
                                      WM_CTLCOLORSTATIC + 0x9C00u, WM_VSCROLL + 0x9C00u,
                                      WM_PARENTNOTIFY + 0x9C00u,   WM_PARENTNOTIFY + 0x9C00u};
  EXPECT_EQ(list.received, expected);
  EXPECT_EQ(WM_DRAWITEM + Prn::kReflectBase, 0x9C2Bu);
}

TEST_F(DialogTest, LocalizeMessageIsHandled) {
  dialog_.calls.clear();
  EXPECT_EQ(Proc(0x404, 0, 0), TRUE);
  EXPECT_EQ(dialog_.calls[1], "localize");
  EXPECT_EQ(dialog_.calls.back(), "update");
  // Any other private message stays unhandled.
  EXPECT_EQ(Proc(0x405, 0, 0), FALSE);
}

TEST(DialogProcTest, MessagesBeforeBindingAreIgnored) {
  TemplateBuilder builder(true, WS_POPUP, 0, 100, 50, u"Unbound");
  std::vector<BYTE> bytes = builder.bytes();
  HWND window = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                           nullptr, Prn::Dialog::DialogProc, 0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(window, DWLP_USER), 0);
  EXPECT_EQ(Prn::Dialog::DialogProc(window, WM_COMMAND, 1, 0), FALSE);
  DestroyWindow(window);
}

}  // namespace
