// Dialogs from templates in both layouts, driven by the scripted user; property sheets, the
// printer-driver host, message boxes, menus and template decoding.
#include <gtest/gtest.h>

#include <vector>

#include "platform/user/CommCtrl.h"
#include "platform/user/DialogTemplate.h"
#include "platform/user/Testing.h"
#include "platform/win/Format.h"
#include "platform/win/Status.h"
#include "tests/platform/user/TemplateBuilder.h"
#include "tests/support/Testing.h"

namespace {

struct Recorder {
  std::vector<WPARAM> commands;
  std::vector<UINT> notify_codes;
  int measure_calls = 0;
};
Recorder* g_rec = nullptr;

INT_PTR DemoProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(dlg, 1134, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"A4"));
      SendDlgItemMessageW(dlg, 1134, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Letter"));
      SendDlgItemMessageW(dlg, 1134, CB_SETCURSEL, 0, 0);
      SendDlgItemMessageW(dlg, 1140, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
      SendDlgItemMessageW(dlg, 1140, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"two"));
      SendDlgItemMessageW(dlg, 1150, PBM_SETRANGE32, 0, 100);
      return TRUE;
    case WM_COMMAND:
      g_rec->commands.push_back(wparam);
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)
        EndDialog(dlg, LOWORD(wparam));
      return TRUE;
    case WM_NOTIFY:
      g_rec->notify_codes.push_back(reinterpret_cast<NMHDR*>(lparam)->code);
      return TRUE;
    case WM_MEASUREITEM:
      ++g_rec->measure_calls;
      reinterpret_cast<MEASUREITEMSTRUCT*>(lparam)->itemHeight = 15;
      return TRUE;
    default:
      return FALSE;
  }
}

std::vector<BYTE> DemoTemplate(bool extended) {
  TemplateBuilder b(extended, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 220, 140, u"Demo");
  b.Item(1126, 0x81, u"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 100, 12, u"")
      .Item(1127, 0x81, u"", WS_TABSTOP | ES_PASSWORD, 10, 26, 100, 12, u"")
      .Item(1134, 0x85, u"", WS_TABSTOP | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
            120, 10, 90, 60, u"")
      .Item(1135, 0x80, u"", WS_TABSTOP | BS_AUTOCHECKBOX, 10, 44, 80, 10, u"&Check")
      .Item(1136, 0x80, u"", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 10, 58, 50, 10, u"One")
      .Item(1137, 0x80, u"", BS_AUTORADIOBUTTON, 60, 58, 50, 10, u"Two")
      .Item(1138, 0x80, u"", WS_GROUP | BS_GROUPBOX, 120, 40, 90, 40, u"Group")
      .Item(1139, 0x82, u"", SS_NOTIFY, 125, 55, 60, 8, u"Static")
      .Item(1140, 0x83, u"", WS_TABSTOP | LBS_NOTIFY | WS_BORDER, 10, 72, 100, 30, u"")
      .Item(1150, 0, u"msctls_progress32", PBS_SMOOTH, 120, 84, 90, 8, u"")
      .Item(1151, 0x81, u"", ES_NUMBER, 120, 96, 40, 12, u"5")
      .Item(1152, 0, u"msctls_updown32", UDS_SETBUDDYINT | UDS_AUTOBUDDY, 160, 96, 10, 12, u"")
      .Item(IDOK, 0x80, u"", WS_TABSTOP | BS_DEFPUSHBUTTON, 100, 118, 50, 14, u"OK")
      .Item(IDCANCEL, 0x80, u"", WS_TABSTOP, 160, 118, 50, 14, u"Cancel");
  return b.bytes();
}

class DialogTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    user::ResetScript();
    g_rec = &rec_;
  }
  void TearDown() override { g_rec = nullptr; }
  Recorder rec_;
};

TEST_P(DialogTest, ScriptedSessionSendsRealCodesAndLeavesControlStates) {
  std::vector<BYTE> bytes = DemoTemplate(GetParam());
  HWND seen = nullptr;
  UINT check = 0, radio1 = 0, radio2 = 0;
  LRESULT combo_sel = -1, list_sel = -1, progress = -1;
  std::u16string edit_text, password;
  user::Script(user::Expect()
                   .Title(u"Demo")
                   .HasControl(1126)
                   .SetText(1126, u"hello")
                   .Select(1134, 1)
                   .Check(1135, BST_CHECKED)
                   .Click(1137)
                   .Select(1140, 1)
                   .SetText(1127, u"secret")
                   .Call([&](HWND dlg) {
                     seen = dlg;
                     SendDlgItemMessageW(dlg, 1150, PBM_SETPOS, 40, 0);
                     check = IsDlgButtonChecked(dlg, 1135);
                     radio1 = IsDlgButtonChecked(dlg, 1136);
                     radio2 = IsDlgButtonChecked(dlg, 1137);
                     combo_sel = SendDlgItemMessageW(dlg, 1134, CB_GETCURSEL, 0, 0);
                     list_sel = SendDlgItemMessageW(dlg, 1140, LB_GETCURSEL, 0, 0);
                     progress = SendDlgItemMessageW(dlg, 1150, PBM_GETPOS, 0, 0);
                     WCHAR buf[64];
                     GetDlgItemTextW(dlg, 1126, buf, 64);
                     edit_text = buf;
                     GetDlgItemTextW(dlg, 1127, buf, 64);
                     password = buf;
                   })
                   .Ok());
  INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                      nullptr, DemoProc, 0);
  EXPECT_EQ(r, IDOK);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(IsWindow(seen));
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;

  auto has = [&](WPARAM w) {
    return std::find(rec_.commands.begin(), rec_.commands.end(), w) != rec_.commands.end();
  };
  EXPECT_TRUE(has(0x3000466)) << "EN_CHANGE of 1126";
  EXPECT_TRUE(has(0x2000466)) << "EN_KILLFOCUS of 1126";
  EXPECT_TRUE(has(0x1046E)) << "CBN_SELCHANGE of 1134";
  EXPECT_TRUE(has(0x7046E)) << "CBN_DROPDOWN";
  EXPECT_TRUE(has(0x8046E)) << "CBN_CLOSEUP";
  EXPECT_TRUE(has(0x4046E)) << "CBN_KILLFOCUS";
  EXPECT_TRUE(has(0x046F)) << "BN_CLICKED of 1135";
  EXPECT_TRUE(has(0x10474)) << "LBN_SELCHANGE of 1140";
  // Focus moves from the edit to the combo box: its kill-focus comes before the selection.
  auto pos = [&](WPARAM w) { return std::find(rec_.commands.begin(), rec_.commands.end(), w); };
  EXPECT_LT(pos(0x2000466), pos(0x1046E));
  EXPECT_EQ(rec_.commands.back(), static_cast<WPARAM>(IDOK));
  EXPECT_EQ(rec_.measure_calls, 1);

  EXPECT_EQ(check, BST_CHECKED);
  EXPECT_EQ(radio1, BST_UNCHECKED);
  EXPECT_EQ(radio2, BST_CHECKED);
  EXPECT_EQ(combo_sel, 1);
  EXPECT_EQ(list_sel, 1);
  EXPECT_EQ(progress, 40);
  EXPECT_EQ(edit_text, u"hello");
  EXPECT_EQ(password, u"secret");
}

TEST_P(DialogTest, SnapshotOfTheDemoDialog) {
  std::vector<BYTE> bytes = DemoTemplate(GetParam());
  HWND dlg = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                        nullptr, DemoProc, 0);
  ASSERT_NE(dlg, nullptr);
  SendDlgItemMessageW(dlg, 1150, PBM_SETPOS, 60, 0);
  CheckDlgButton(dlg, 1135, BST_CHECKED);
  SetDlgItemTextW(dlg, 1126, u"Text");
  tsl::testing::TempDir dir;
  std::string png = dir.File("demo.png");
  ASSERT_TRUE(user::SnapshotWindow(dlg, png));
  ASSERT_TRUE(tsl::testing::HasOracle("pngcheck"));
  auto result = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), png});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  DestroyWindow(dlg);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, DialogTest, ::testing::Values(false, true));

// The progress window's template: controls placed by the dialog font's units; a bar at 32768
// of 65535 is shown as 50 percent.
TEST(ProgressTemplate, PlacesControlsAndShowsHalfway) {
  TemplateBuilder b(
      false, WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_FIXEDSYS | DS_3DLOOK | DS_SETFOREGROUND,
      WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 191, 62, u"Tessaline");
  b.Item(static_cast<DWORD>(-1) & 0xFFFF, 0x82, u"", SS_BITMAP, 5, 5, 21, 20, u"")
      .Item(5001, 0x82, u"", SS_LEFT, 33, 5, 55, 8, u"")
      .Item(5003, 0x82, u"", SS_RIGHT, 119, 5, 22, 8, u"0")
      .Item(4000, 0x82, u"", SS_LEFT, 143, 5, 8, 8, u"%")
      .Item(4001, 0x82, u"", SS_RIGHT, 156, 5, 30, 8, u"finished")
      .Item(5002, 0x82, u"", SS_LEFT, 34, 16, 150, 8, u"")
      .Item(5000, 0, u"msctls_progress32", PBS_SMOOTH, 5, 30, 181, 8, u"")
      .Item(IDCANCEL, 0x80, u"", WS_TABSTOP, 136, 43, 50, 14, u"Cancel");
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x500000);
  user::RegisterDialogResource(module, 500, b.bytes());
  HWND dlg = CreateDialogParamW(
      module, MAKEINTRESOURCEW(500), nullptr,
      [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; }, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_FALSE(IsWindowVisible(dlg));
  EXPECT_EQ(GetWindowLongW(dlg, GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW),
            static_cast<LONG>(WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
  // Every control sits where its dialog units map to.
  struct Case {
    int id;
    RECT units;
  } cases[] = {{5001, {33, 5, 88, 13}}, {5000, {5, 30, 186, 38}}, {IDCANCEL, {136, 43, 186, 57}}};
  for (const Case& c : cases) {
    RECT expect = c.units;
    MapDialogRect(dlg, &expect);
    RECT got;
    GetWindowRect(GetDlgItem(dlg, c.id), &got);
    POINT origin{0, 0};
    ClientToScreen(dlg, &origin);
    EXPECT_EQ(got.left - origin.x, expect.left) << c.id;
    EXPECT_EQ(got.top - origin.y, expect.top) << c.id;
    EXPECT_EQ(got.right - got.left, expect.right - expect.left) << c.id;
  }
  SendDlgItemMessageW(dlg, 5000, PBM_SETRANGE32, 0, 65535);
  int bar = MulDiv(500, 65535, 1000);
  EXPECT_EQ(bar, 32768);
  SendDlgItemMessageW(dlg, 5000, PBM_SETPOS, static_cast<WPARAM>(bar), 0);
  SetDlgItemInt(dlg, 5003, static_cast<UINT>(MulDiv(bar, 100, 65535)), FALSE);
  WCHAR text[16];
  GetDlgItemTextW(dlg, 5003, text, 16);
  EXPECT_EQ(std::u16string(text), u"50");
  EXPECT_EQ(SendDlgItemMessageW(dlg, 5000, PBM_GETPOS, 0, 0), 32768);
  DestroyWindow(dlg);
  EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(501), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(DialogTemplateDecoder, RefusesEveryTruncation) {
  std::vector<BYTE> bytes = DemoTemplate(true);
  user::DialogTemplateInfo info;
  std::string error;
  ASSERT_TRUE(user::ParseDialogTemplate(bytes.data(), bytes.size(), &info, &error)) << error;
  EXPECT_TRUE(info.extended);
  EXPECT_EQ(info.items.size(), 14u);
  EXPECT_EQ(info.font, u"MS Shell Dlg");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(user::ParseDialogTemplate(bytes.data(), n, &info, &error)) << n;
  // An item count far beyond the data is refused before anything is reserved.
  std::vector<BYTE> huge = DemoTemplate(false);
  huge[8] = 0xFF;
  huge[9] = 0xFF;
  EXPECT_FALSE(user::ParseDialogTemplate(huge.data(), huge.size(), &info, &error));
  EXPECT_NE(error.find("item count"), std::string::npos);
}

TEST(MessageBoxes, UnscriptedAnswerDefaultAndScriptedAnswerLogged) {
  user::ResetScript();
  EXPECT_EQ(MessageBoxW(nullptr, u"Replace?", u"Tessaline", MB_YESNO | MB_DEFBUTTON2), IDNO);
  user::Script(user::Expect().TextContains(u"Delete").Answer(IDYES));
  EXPECT_EQ(MessageBoxW(nullptr, u"Delete it?", u"Tessaline", MB_YESNO | MB_SYSTEMMODAL), IDYES);
  EXPECT_EQ(MessageBoxW(nullptr, u"Done", u"Tessaline", MB_OK), IDOK);
  auto log = user::MessageBoxLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].answer, IDNO);
  EXPECT_FALSE(log[0].scripted);
  EXPECT_EQ(log[1].answer, IDYES);
  EXPECT_TRUE(log[1].scripted);
  EXPECT_EQ(log[1].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
}

// A process started by a test takes its script from TSL_USER_SCRIPT and writes what it shows
// to TSL_USER_LOG, one line each, texts on one line.
TEST(MessageBoxes, ProcessScriptAnswersAndProcessLogRecords) {
  user::ResetScript();
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("script"), "answer 7 Keep the\nclick Nothing 2 0\n");
  tsl::testing::ScopedEnv script("TSL_USER_SCRIPT", dir.File("script").c_str());
  tsl::testing::ScopedEnv log("TSL_USER_LOG", dir.File("log").c_str());
  EXPECT_EQ(MessageBoxW(nullptr, u"Keep the\nold file?", u"Save", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Other", u"Save", MB_OKCANCEL), IDOK);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_VISIBLE, 0, 0, 100, 10, nullptr, nullptr,
                             nullptr, nullptr);
  SendMessageW(bar, PBM_SETPOS, 40, 0);
  SetWindowTextW(bar, u"Page 2");
  DestroyWindow(bar);
  const std::string text = tsl::testing::ReadFile(dir.File("log"));
  EXPECT_NE(text.find("messagebox 7 scripted Save | Keep the\\nold file?\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("messagebox 1 default Save | Other\n"), std::string::npos) << text;
  EXPECT_NE(text.find("progress 40 100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("text 0 Page 2\n"), std::string::npos) << text;
  user::ResetScript();
}

TEST(Menus, TrackPopupMenuReturnsTheScriptedEnabledCommand) {
  user::ResetScript();
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 101, u"Open");
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 102, u"Disabled");
  MENUITEMINFOW mii{};
  mii.cbSize = sizeof mii;
  mii.fMask = MIIM_ID | MIIM_STRING | MIIM_DATA;
  mii.wID = 103;
  mii.dwItemData = 77;
  mii.dwTypeData = const_cast<LPWSTR>(u"Data");
  ASSERT_TRUE(InsertMenuItemW(menu, 0, TRUE, &mii));
  user::Script(user::Expect().ChooseMenu(103));
  EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 0, nullptr, nullptr), 103);
  user::Script(user::Expect().ChooseMenu(102));
  EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 0, nullptr, nullptr), 0);
  MENUITEMINFOW out{};
  out.cbSize = sizeof out;
  out.fMask = MIIM_DATA | MIIM_ID;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &out));
  EXPECT_EQ(out.dwItemData, 77u);
  EXPECT_EQ(CheckMenuItem(menu, 101, MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(GetMenuState(menu, 101, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_TRUE(DestroyMenu(menu));
}

// Property sheets.

struct PageLog {
  std::vector<std::pair<int, UINT>> events;  // page number, code
  HWND first_page = nullptr;
  bool reject_kill = false;
};
PageLog* g_pages = nullptr;

INT_PTR PageProc(HWND page, UINT msg, WPARAM, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lparam);
    SetWindowLongPtrW(page, DWLP_USER, psp->lParam);
    if (psp->lParam == 1)
      g_pages->first_page = page;
    return TRUE;
  }
  if (msg == WM_NOTIFY) {
    int n = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
    UINT code = reinterpret_cast<NMHDR*>(lparam)->code;
    g_pages->events.emplace_back(n, code);
    if (code == PSN_KILLACTIVE && g_pages->reject_kill) {
      SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
    return TRUE;
  }
  return FALSE;
}

std::vector<BYTE> PageTemplate() {
  TemplateBuilder b(false, WS_CHILD, 0, 200, 100, u"");
  b.Item(1200, 0x81, u"", WS_TABSTOP, 10, 10, 100, 12, u"");
  return b.bytes();
}

HPROPSHEETPAGE MakePage(const std::vector<BYTE>& bytes, int number, const char16_t* title) {
  PROPSHEETPAGEW psp{};
  psp.dwSize = 96;
  psp.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | PSP_HASHELP;
  psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data());
  psp.pszTitle = title;
  psp.pfnDlgProc = PageProc;
  psp.lParam = number;
  return CreatePropertySheetPageW(&psp);
}

class PropertySheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    g_pages = &log_;
  }
  void TearDown() override { g_pages = nullptr; }
  bool Has(int page, UINT code) {
    return std::find(log_.events.begin(), log_.events.end(), std::make_pair(page, code)) !=
           log_.events.end();
  }
  PageLog log_;
  std::vector<BYTE> bytes_ = PageTemplate();
};

TEST_F(PropertySheetTest, SwitchChangeApplyAndOk) {
  HPROPSHEETPAGE pages[2] = {MakePage(bytes_, 1, u"General"), MakePage(bytes_, 2, u"About")};
  bool apply_enabled_after_change = false, apply_enabled_after_apply = true;
  user::Script(user::Expect()
                   .Title(u"Settings")
                   .Call([&](HWND sheet) {
                     SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
                     HWND page =
                         reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
                     SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
                     apply_enabled_after_change = IsWindowEnabled(GetDlgItem(sheet, 0x3021));
                   })
                   .Click(0x3021)
                   .Call([&](HWND sheet) {
                     apply_enabled_after_apply = IsWindowEnabled(GetDlgItem(sheet, 0x3021));
                   })
                   .Click(IDHELP)
                   .Ok());
  PROPSHEETHEADERW psh{};
  psh.dwSize = sizeof psh;
  psh.dwFlags = PSH_HASHELP;
  psh.pszCaption = u"Settings";
  psh.nPages = 2;
  psh.phpage = pages;
  EXPECT_EQ(PropertySheetW(&psh), 1);
  EXPECT_TRUE(apply_enabled_after_change);
  EXPECT_FALSE(apply_enabled_after_apply);
  EXPECT_TRUE(Has(1, PSN_SETACTIVE));
  EXPECT_TRUE(Has(1, PSN_KILLACTIVE));
  EXPECT_TRUE(Has(2, PSN_SETACTIVE));
  EXPECT_TRUE(Has(2, PSN_APPLY));
  EXPECT_TRUE(Has(1, PSN_APPLY));
  EXPECT_TRUE(Has(2, PSN_HELP));
  EXPECT_FALSE(Has(1, PSN_RESET));
  DestroyPropertySheetPage(pages[0]);
  DestroyPropertySheetPage(pages[1]);
}

TEST_F(PropertySheetTest, CancelResetsAndAPageCanRefuseToBeLeft) {
  HPROPSHEETPAGE pages[2] = {MakePage(bytes_, 1, u"General"), MakePage(bytes_, 2, u"About")};
  LRESULT switched = -1;
  user::Script(user::Expect()
                   .Call([&](HWND sheet) {
                     log_.reject_kill = true;
                     switched = SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
                     log_.reject_kill = false;
                   })
                   .Cancel());
  PROPSHEETHEADERW psh{};
  psh.dwSize = sizeof psh;
  psh.pszCaption = u"Settings";
  psh.nPages = 2;
  psh.phpage = pages;
  EXPECT_EQ(PropertySheetW(&psh), 0);
  EXPECT_EQ(switched, FALSE);
  EXPECT_FALSE(Has(2, PSN_SETACTIVE));
  EXPECT_TRUE(Has(1, PSN_RESET));
  EXPECT_FALSE(Has(1, PSN_APPLY));
  DestroyPropertySheetPage(pages[0]);
  DestroyPropertySheetPage(pages[1]);
}

// The printer-driver host.
struct DriverLog {
  std::vector<WORD> reasons;
  LRESULT set_result = -1;
  std::vector<BYTE> bytes = PageTemplate();
  HPROPSHEETPAGE page = nullptr;
  int released = 0;
};
DriverLog* g_driver = nullptr;

UINT PageCallback(HWND, UINT msg, PROPSHEETPAGEW*) {
  if (msg == PSPCB_RELEASE)
    ++g_driver->released;
  return 1;
}

INT_PTR DriverPageProc(HWND page, UINT msg, WPARAM, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<PROPSHEETPAGEW*>(lparam)->lParam);
    return TRUE;
  }
  if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lparam)->code == PSN_APPLY) {
    auto* info = reinterpret_cast<PROPSHEETUI_INFO*>(GetWindowLongPtrW(page, DWLP_USER));
    info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_SET_RESULT,
                          reinterpret_cast<LPARAM>(g_driver->page), CPSUI_OK);
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
    return TRUE;
  }
  return FALSE;
}

LONG DriverSheets(PROPSHEETUI_INFO* info, LPARAM lparam) {
  g_driver->reasons.push_back(info->Reason);
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      PROPSHEETPAGEW psp{};
      psp.dwSize = 96;
      psp.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | PSP_HASHELP | PSP_USECALLBACK;
      psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(g_driver->bytes.data());
      psp.pszTitle = u"Settings";
      psp.pfnDlgProc = DriverPageProc;
      psp.pfnCallback = PageCallback;
      psp.lParam = reinterpret_cast<LPARAM>(info);
      HPROPSHEETPAGE page = CreatePropertySheetPageW(&psp);
      g_driver->page = reinterpret_cast<HPROPSHEETPAGE>(info->pfnComPropSheet(
          info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE, reinterpret_cast<LPARAM>(page), 0));
      return g_driver->page ? 1 : -1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lparam);
      header->Flags |= PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
      header->pTitle = const_cast<LPWSTR>(u"Tessaline Printer");
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT:
      g_driver->set_result = reinterpret_cast<SETRESULT_INFO*>(lparam)->Result;
      return 1;
    default:
      return 1;
  }
}

TEST(PrinterDriverHost, InitAddsThePageSetResultReportsOkDestroyFreesIt) {
  user::ResetScript();
  DriverLog log;
  g_driver = &log;
  user::Script(user::Expect().Title(u"Properties for Tessaline Printer").HasControl(1200).Ok());
  DWORD result = 99;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, DriverSheets, 0, &result), 1);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_OK));
  EXPECT_EQ(log.set_result, CPSUI_OK);
  std::vector<WORD> expected = {PROPSHEETUI_REASON_INIT, PROPSHEETUI_REASON_GET_INFO_HEADER,
                                PROPSHEETUI_REASON_SET_RESULT, PROPSHEETUI_REASON_DESTROY};
  EXPECT_EQ(log.reasons, expected);
  EXPECT_EQ(log.released, 1);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  g_driver = nullptr;
}

}  // namespace

// The template files of both layouts (the progress window's and a demo with every control
// kind) look as their reference pictures, within a small tolerance for font rasterisation.
TEST(Snapshots, TemplatesMatchTheirReferences) {
  ASSERT_TRUE(tsl::testing::HasOracle("compare"));
  tsl::testing::TempDir dir;
  for (const char* name : {"progress500", "demo_ex"}) {
    std::string bytes = tsl::testing::ReadFile(
        tsl::testing::TestDataPath(std::string("platform/user/") + name + ".dlg"));
    ASSERT_FALSE(bytes.empty()) << name;
    std::vector<BYTE> aligned(bytes.begin(), bytes.end());
    HWND dlg = CreateDialogIndirectParamW(
        nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()), nullptr,
        [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; }, 0);
    ASSERT_NE(dlg, nullptr) << name;
    std::string png = dir.File(std::string(name) + ".png");
    ASSERT_TRUE(user::SnapshotWindow(dlg, png)) << name;
    DestroyWindow(dlg);
    std::string reference =
        tsl::testing::TestDataPath(std::string("platform/user/") + name + ".png");
    auto result = tsl::testing::RunProgram({tsl::testing::OracleTool("compare"), "-metric", "AE",
                                            "-fuzz", "2%", reference, png, "null:"});
    EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
    ASSERT_TRUE(tsl::testing::HasOracle("pngcheck"));
    auto check = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), png});
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
}
