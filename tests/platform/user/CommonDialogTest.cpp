// The common dialogs driven by the scripted user: file names with hooks, prompts and checks,
// colours, and the folder browser with its item-id lists.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/user/CommDlg.h"
#include "platform/user/Testing.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

void Touch(const std::string& path) {
  std::ofstream(path) << "x";
}

struct HookLog {
  std::vector<std::string> events;
  HWND frame = nullptr;
  OPENFILENAMEW* ofn_seen = nullptr;
  bool refuse_once = false;
};
HookLog* g_hook = nullptr;

UINT_PTR SaveHook(HWND hook, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    g_hook->events.emplace_back("init");
    g_hook->ofn_seen = reinterpret_cast<OPENFILENAMEW*>(lparam);
    // The frame is the first popup up the parent chain; it is made topmost.
    HWND frame = hook;
    while (frame && !(GetWindowLongW(frame, GWL_STYLE) & static_cast<LONG>(WS_POPUP)))
      frame = GetParent(frame);
    g_hook->frame = frame;
    SetWindowPos(frame, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE);
    SetForegroundWindow(frame);
  } else if (message == WM_NOTIFY) {
    auto* notify = reinterpret_cast<OFNOTIFYW*>(lparam);
    if (notify->hdr.code == CDN_INITDONE) {
      g_hook->events.emplace_back("initdone");
      SetWindowPos(GetParent(hook), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else if (notify->hdr.code == CDN_FILEOK) {
      g_hook->events.push_back(
          "fileok:" +
          std::string(notify->pszFile,
                      notify->pszFile + std::char_traits<char16_t>::length(notify->pszFile)));
      if (g_hook->refuse_once) {
        g_hook->refuse_once = false;
        SetWindowLongPtrW(hook, DWLP_MSGRESULT, 1);
        return 1;
      }
    }
  }
  return 0;
}

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    g_hook = &log_;
  }
  void TearDown() override { g_hook = nullptr; }

  OPENFILENAMEW Record(DWORD flags) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetDesktopWindow();
    ofn.lpstrFile = file_;
    ofn.nMaxFile = 260;
    ofn.lpstrFilter = u"TIFF Images (*.tif)\0*.tif\0All files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrDefExt = u"tif";
    ofn.Flags = flags;
    initial_dir_ = Wide(dir_.path());
    ofn.lpstrInitialDir = initial_dir_.c_str();
    return ofn;
  }

  tsl::testing::TempDir dir_;
  std::u16string initial_dir_;
  WCHAR file_[260] = {};
  HookLog log_;
};

TEST_F(FileDialogTest, SaveWithHookPromptsBeforeOverwritingAndAddsTheExtension) {
  Touch(dir_.File("out.tif"));
  OPENFILENAMEW ofn = Record(OFN_LONGNAMES | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK |
                             OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
  ofn.lpfnHook = SaveHook;
  ofn.lpstrTitle = u"Save output";
  log_.refuse_once = true;
  user::Script(user::Expect()
                   .Class(u"#32770")
                   .Title(u"Save output")
                   .PickFile(u"out")  // refused by the hook once
                   .PickFile(u"out"));
  user::Script(user::Expect().TextContains(u"already exists").Answer(IDYES));
  user::Script(user::Expect().TextContains(u"already exists").Answer(IDYES));
  ASSERT_TRUE(GetSaveFileNameW(&ofn)) << CommDlgExtendedError();
  std::u16string expect = Wide(dir_.File("out.tif"));
  EXPECT_EQ(std::u16string(file_), expect);
  EXPECT_EQ(ofn.nFileOffset, expect.rfind(u'/') + 1);
  EXPECT_EQ(ofn.nFileExtension, expect.size() - 3);
  EXPECT_FALSE(ofn.Flags & OFN_EXTENSIONDIFFERENT);
  std::string fileok = "fileok:" + dir_.File("out.tif");
  EXPECT_EQ(log_.events, (std::vector<std::string>{"init", "initdone", fileok, fileok}));
  EXPECT_EQ(log_.ofn_seen, &ofn);
  ASSERT_NE(log_.frame, nullptr);
  auto shown = user::ShownWindows();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().kind, "save");
  EXPECT_EQ(shown.front().hwnd, log_.frame);
  EXPECT_EQ(user::MessageBoxLog().size(), 2u);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
}

TEST_F(FileDialogTest, UnattendedOverwritePromptKeepsTheFileAndCancels) {
  Touch(dir_.File("out.tif"));
  OPENFILENAMEW ofn = Record(OFN_EXPLORER | OFN_OVERWRITEPROMPT);
  user::Script(user::Expect().Title(u"Save As").PickFile(u"out.tif"));
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  auto boxes = user::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].answer, IDNO);
  EXPECT_FALSE(boxes[0].scripted);
}

TEST_F(FileDialogTest, OpenChecksTheNameAndReportsErrors) {
  Touch(dir_.File("in.xml"));
  // A missing file is refused with a message; the script's next pick is taken.
  OPENFILENAMEW ofn = Record(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  ofn.lpstrFilter = u"Profiles (*.xml)\0*.xml\0";
  ofn.lpstrDefExt = u"xml";
  user::Script(user::Expect().Title(u"Open").PickFile(u"missing").PickFile(u"in"));
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file_), Wide(dir_.File("in.xml")));
  ASSERT_EQ(user::MessageBoxLog().size(), 1u);
  EXPECT_NE(user::MessageBoxLog()[0].text.find(u"File not found"), std::u16string::npos);

  // Unscripted: cancelled at once, no error.
  user::ResetScript();
  file_[0] = 0;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(user::ShownWindows().back().kind, "open");

  struct Case {
    const char* what;
    DWORD size;
    const char16_t* initial;
    DWORD max;
    DWORD error;
  } cases[] = {
      {"record size", 88, u"", 260, CDERR_STRUCTSIZE},
      {"invalid initial name", sizeof(OPENFILENAMEW), u"a|b", 260, FNERR_INVALIDFILENAME},
      {"no buffer room", sizeof(OPENFILENAMEW), u"", 0, CDERR_INITIALIZATION},
  };
  for (const Case& c : cases) {
    OPENFILENAMEW bad = Record(OFN_EXPLORER);
    bad.lStructSize = c.size;
    std::char_traits<char16_t>::copy(file_, c.initial,
                                     std::char_traits<char16_t>::length(c.initial) + 1);
    bad.nMaxFile = c.max;
    EXPECT_FALSE(GetOpenFileNameW(&bad)) << c.what;
    EXPECT_EQ(CommDlgExtendedError(), c.error) << c.what;
  }

  // A name longer than the buffer: the size needed is reported in the buffer.
  Touch(dir_.File("a-rather-long-name.xml"));
  OPENFILENAMEW small = Record(OFN_EXPLORER);
  small.nMaxFile = 8;
  file_[0] = 0;
  user::Script(user::Expect().PickFile(u"a-rather-long-name.xml"));
  EXPECT_FALSE(GetOpenFileNameW(&small));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  EXPECT_EQ(static_cast<size_t>(file_[0]), dir_.File("a-rather-long-name.xml").size() + 1);
}

TEST(ColorDialog, PicksAColourKeepsCustomColoursAndCancelsUnattended) {
  user::ResetScript();
  COLORREF custom[16] = {};
  custom[3] = RGB(1, 2, 3);
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.rgbResult = RGB(10, 20, 30);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT;
  UINT shown_red = 0;
  user::Script(user::Expect()
                   .Title(u"Color")
                   .Call([&](HWND dlg) { shown_red = GetDlgItemInt(dlg, COLOR_RED, nullptr, 0); })
                   .PickColor(RGB(200, 100, 50)));
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(shown_red, 10u);
  EXPECT_EQ(cc.rgbResult, RGB(200, 100, 50));
  EXPECT_EQ(custom[3], RGB(1, 2, 3));
  // Typed components are clamped to a byte.
  user::Script(user::Expect()
                   .SetText(COLOR_RED, u"300")
                   .SetText(COLOR_GREEN, u"0")
                   .SetText(COLOR_BLUE, u"7")
                   .Ok());
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(255, 0, 7));
  COLORREF before = cc.rgbResult;
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, before);
  cc.lpCustColors = nullptr;
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
}

struct BrowseLog {
  std::vector<UINT> reasons;
  std::u16string initial;
};

int BrowseCallback(HWND dialog, UINT reason, LPARAM, LPARAM data) {
  auto* log = reinterpret_cast<BrowseLog*>(data);
  log->reasons.push_back(reason);
  if (reason == BFFM_INITIALIZED)
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(log->initial.c_str()));
  return 0;
}

TEST(FolderBrowser, CallbackSelectsTheGivenFolderFirst) {
  user::ResetScript();
  tsl::testing::TempDir dir;
  BrowseLog log;
  log.initial = Wide(dir.path());
  WCHAR display[260] = {};
  BROWSEINFOW info{};
  info.lpszTitle = u"Choose a folder";
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&log);
  info.pszDisplayName = display;
  user::Script(user::Expect().Title(u"Browse For Folder").Ok());
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  ASSERT_NE(list, nullptr);
  WCHAR path[260];
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_EQ(std::u16string(path), log.initial);
  EXPECT_EQ(log.reasons, (std::vector<UINT>{BFFM_INITIALIZED, BFFM_SELCHANGED}));
  EXPECT_EQ(std::u16string(display), log.initial.substr(log.initial.rfind(u'/') + 1));
  CoTaskMemFree(list);

  // A scripted pick of a folder that does not exist is no choice; the browser is cancelled.
  user::Script(user::Expect().PickFolder(Wide(dir.File("none"))));
  EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
  user::Script(user::Expect().PickFolder(u"/"));
  list = SHBrowseForFolderW(&info);
  ASSERT_TRUE(list && SHGetPathFromIDListW(list, path));
  EXPECT_EQ(std::u16string(path), u"/");
  ILFree(list);
  // The desktop's empty list has no file-system path.
  const BYTE empty[2] = {0, 0};
  EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(empty), path));
}

}  // namespace
