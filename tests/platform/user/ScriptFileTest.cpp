// The scripted user's file language: window blocks with scoped control ids, failures that name
// their line, and the process log keeping password texts out.
#include "platform/user/ScriptFile.h"

#include <gtest/gtest.h>

#include "platform/user/Testing.h"
#include "tests/platform/user/TemplateBuilder.h"
#include "tests/support/Testing.h"

namespace {

constexpr int kInner = 500;

struct Seen {
  std::vector<std::pair<int, HWND>> commands;
  std::u16string nested;  // the nested edit's text when OK was pressed
};

INT_PTR RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    // An edit with id 1 inside the group 500: the same id as the dialog's OK.
    CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 2, 2, 60, 14,
                    GetDlgItem(window, kInner), reinterpret_cast<HMENU>(1), nullptr, nullptr);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(window, DWLP_USER));
    if (seen)
      seen->commands.push_back(
          {LOWORD(static_cast<DWORD>(wparam)), reinterpret_cast<HWND>(lparam)});
    if (LOWORD(static_cast<DWORD>(wparam)) == IDOK) {
      char16_t text[32] = {};
      GetWindowTextW(GetDlgItem(GetDlgItem(window, kInner), 1), text, 32);
      if (seen)
        seen->nested = text;
      EndDialog(window, IDOK);
    }
    return TRUE;
  }
  return FALSE;
}

class ScriptFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    user::ClearScriptFileFailures();
    // OK (id 1) on the dialog, and a group box 500 holding a second control with id 1.
    TemplateBuilder builder(true, WS_POPUP | WS_CAPTION, 0, 200, 120, u"Scripted");
    builder.Item(IDOK, 0x80, u"", BS_PUSHBUTTON, 140, 100, 50, 14, u"OK");
    builder.Item(kInner, 0x82, u"", SS_LEFT, 5, 5, 100, 80, u"");
    builder.Item(600, 0x81, u"", ES_AUTOHSCROLL, 5, 90, 60, 12, u"");
    bytes_ = builder.bytes();
  }
  INT_PTR Run() {
    return DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data()),
                                   nullptr, RecordingProc, reinterpret_cast<LPARAM>(&seen_));
  }
  tsl::testing::TempDir dir_;
  std::vector<BYTE> bytes_;
  Seen seen_;
};

TEST_F(ScriptFileTest, ScopedIdReachesTheNestedControlAndOkTheDialogs) {
  tsl::testing::WriteFile(dir_.File("s"),
                          "# a comment\nwindow Scripted\n  set 500/1 nested\n  snapshot shot\n"
                          "  set 600 hello\n  call-check\n  ok\nend\n");
  std::string error;
  // "call-check" is no step: the file is refused whole, naming the line.
  EXPECT_FALSE(user::LoadScriptFile(dir_.File("s"), dir_.path(), &error));
  EXPECT_NE(error.find(":6:"), std::string::npos) << error;
  tsl::testing::WriteFile(dir_.File("s"),
                          "# a comment\nwindow Scripted\n  set 500/1 nested\n  snapshot shot\n"
                          "  set 600 hello\n  ok\nend\n");
  ASSERT_TRUE(user::LoadScriptFile(dir_.File("s"), dir_.path(), &error)) << error;
  EXPECT_EQ(Run(), IDOK);
  std::string done;
  EXPECT_TRUE(user::ScriptDone(1000, &done)) << done;
  EXPECT_TRUE(user::ScriptFileFailures().empty());
  // OK pressed the dialog's own button, not the nested id-1 control.
  ASSERT_FALSE(seen_.commands.empty());
  EXPECT_EQ(seen_.commands.back().first, IDOK);
  EXPECT_EQ(seen_.nested, u"nested");
  EXPECT_FALSE(tsl::testing::ReadFile(dir_.File("shot.png")).empty());
}

TEST_F(ScriptFileTest, StepWithoutControlFailsNamingItsLine) {
  tsl::testing::WriteFile(dir_.File("s"),
                          "window Scripted\n  select 1136 TIFF\n  check 777 1\n  ok\nend\n");
  std::string error;
  ASSERT_TRUE(user::LoadScriptFile(dir_.File("s"), "", &error)) << error;
  EXPECT_EQ(Run(), IDOK);
  const auto failures = user::ScriptFileFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find(":2: no visible control 1136 for select"), std::string::npos)
      << failures[0];
  EXPECT_NE(failures[1].find(":3:"), std::string::npos) << failures[1];
}

TEST_F(ScriptFileTest, MalformedFilesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"window X\n  frobnicate 1\nend\n", ":2: unknown or incomplete step"},
      {"window X\n  click 1\n", "has no \"end\""},
      {"click 1\n", ":1: expected \"window\""},
      {"window X\n  check 5 2\nend\n", ":2:"},
  };
  for (const Case& c : kCases) {
    tsl::testing::WriteFile(dir_.File("bad"), c.text);
    std::string error;
    EXPECT_FALSE(user::LoadScriptFile(dir_.File("bad"), "", &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(user::LoadScriptFile(dir_.File("missing"), "", &error));
}

TEST(ProcessLogTest, PasswordEditTextIsNotLogged) {
  tsl::testing::TempDir dir;
  tsl::testing::ScopedEnv log("TSL_USER_LOG", dir.File("log").c_str());
  HWND secret = CreateWindowExW(0, u"Edit", u"", WS_POPUP | ES_PASSWORD, 0, 0, 50, 12, nullptr,
                                nullptr, nullptr, nullptr);
  HWND plain =
      CreateWindowExW(0, u"Edit", u"", WS_POPUP, 0, 0, 50, 12, nullptr, nullptr, nullptr, nullptr);
  SetWindowTextW(secret, u"hunter2");
  SetWindowTextW(plain, u"visible");
  DestroyWindow(secret);
  DestroyWindow(plain);
  const std::string text = tsl::testing::ReadFile(dir.File("log"));
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("text 0 ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("text 0 visible\n"), std::string::npos) << text;
}

}  // namespace
