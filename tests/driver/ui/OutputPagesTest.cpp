// The second half of the settings sheet: macro menus with their previews, the output location,
// post-processing and advanced pages, and the choosers' identity handling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/ui/AdvancedPage.h"
#include "driver/ui/Choosers.h"
#include "driver/ui/MacroEngine.h"
#include "driver/ui/MacroMenu.h"
#include "driver/ui/OutputLocationPage.h"
#include "driver/ui/PostPrintPage.h"
#include "driver/ui/SettingsTexts.h"
#include "platform/kernel/Thread.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "tests/driver/ui/SheetFixture.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using ui_testing::RunSheet;

// Expands "&[X]" and "&[X(n)]" to "<X>": tells a preview from the macro text.
class AngleExpander : public ui::MacroExpander {
 public:
  // Copies ordinary characters as they are and turns each macro into its bare name in angle
  // brackets, so a label shows at once that it went through the expander. `text` must be
  // null-terminated, and `capacity` counts the terminator, so it must be at least 1. A result that
  // is too long is cut and still reported as true.
  bool Expand(const char16_t* text, char16_t* out, size_t capacity) override {
    std::u16string result;
    std::u16string_view in(text);
    for (size_t i = 0; i < in.size();) {
      if (in.substr(i, 2) == u"&[") {
        size_t close = in.find(u']', i);
        // For "&[Page(3)]" at i = 0 the bracket closes at 9, so 9 - 0 - 2 = 7 characters are
        // taken, "Page(3)", and the next step cuts that at the parenthesis to "Page". A name
        // without a parenthesis is kept whole, because find then returns npos.
        std::u16string name(in.substr(i + 2, close - i - 2));
        name = name.substr(0, name.find(u'('));
        result += u"<" + name + u">";
        i = close + 1;
      } else {
        result += in[i++];
      }
    }
    // Leaves one place for the terminator, which copy does not write.
    result = result.substr(0, capacity - 1);
    result.copy(out, result.size());
    out[result.size()] = 0;
    return true;
  }
};

// One menu row in a form that tests can compare after the menu itself is gone.
struct Item {
  std::u16string label;
  bool submenu;
  bool separator;
};

// Reads one level only, by position; popups below it are reached through Submenu.
std::vector<Item> Items(HMENU menu) {
  std::vector<Item> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    char16_t text[ui::kMenuLabelCapacity] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    // MIIM_FTYPE is what fills fType, and without it the separator test below would see only zero.
    info.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = ui::kMenuLabelCapacity;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    items.push_back({text, info.hSubMenu != nullptr, (info.fType & MFT_SEPARATOR) != 0});
  }
  return items;
}

// Returns null for a row that opens no popup, since `info` starts zeroed. Separators count as
// positions.
HMENU Submenu(HMENU menu, int position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_SUBMENU;
  GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
  return info.hSubMenu;
}

// The command id of the item reached by `path` (labels up to " / ") in `table`'s menu.
UINT IdOf(const ui::MacroMenuEntry* table, int first_id, std::vector<std::u16string> path) {
  // This menu is destroyed on return, so the id is of use only because a second Build from the
  // same table and first id numbers its rows alike. Without an expander the labels carry no
  // preview, which lets the path be matched by exact text.
  ui::MacroMenu menu;
  HMENU level = menu.Build(nullptr, table, nullptr, first_id);
  for (size_t depth = 0; level && depth < path.size(); ++depth) {
    HMENU next = nullptr;
    for (int i = 0; i < GetMenuItemCount(level); ++i) {
      char16_t text[ui::kMenuLabelCapacity] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_ID;
      info.dwTypeData = text;
      info.cch = ui::kMenuLabelCapacity;
      GetMenuItemInfoW(level, static_cast<UINT>(i), TRUE, &info);
      if (std::u16string(text) != path[depth])
        continue;
      // Only the last label of the path yields an id; the earlier ones just lead into the next
      // popup.
      if (depth + 1 == path.size())
        return info.wID;
      next = info.hSubMenu;
    }
    // Stays null when no label matched or the matching row has no popup. That ends the outer loop,
    // and the caller gets 0.
    level = next;
  }
  return 0;
}

// Writes separators as "-" so that one list comparison checks both the texts and where the groups
// divide.
std::vector<std::u16string> Labels(HMENU menu) {
  std::vector<std::u16string> labels;
  for (const Item& item : Items(menu))
    labels.push_back(item.separator ? u"-" : item.label);
  return labels;
}

// Checks the whole tree through positions, so a row added to the table moves the numbers used
// here.
TEST(MacroMenuTest, WatermarkMenuHoldsNameAndPageThenTheDateAndTime) {
  AngleExpander expander;
  ui::MacroMenu menu;
  HMENU root = menu.Build(&expander, ui::kWatermarkMacroMenu, nullptr, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Labels(root),
            (std::vector<std::u16string>{u"Document name", u"Page", u"-", u"Year", u"Month",
                                         u"Day of Month", u"Day of Week", u"Date", u"Time"}));
  // "Time" is at 8, not 7, because the separator takes position 2.
  HMENU time = Submenu(root, 8);
  EXPECT_EQ(Labels(time),
            (std::vector<std::u16string>{u"Hour", u"Minute / <Min>", u"Second / <Sec>",
                                         u"Timestamp1", u"Timestamp2"}));
  // Inline rows end where their level ends: the rows after "Hour" stay in "Time".
  EXPECT_EQ(Labels(Submenu(time, 0)),
            (std::vector<std::u16string>{u"24H / <Hour>", u"12H / <Hour>", u"AM/PM / <Hour>"}));
  EXPECT_EQ(Labels(Submenu(time, 4)).back(), u"12H / <Time>");
}

// Follows a row both ways: from its place in the menu to its command id, and from that id back to
// the table entry whose macro is inserted.
TEST(MacroMenuTest, FileNameRowsShowValuesAndChosenIdsMapToTheirRows) {
  AngleExpander expander;
  ui::MacroMenu menu;
  HMENU root = menu.Build(&expander, ui::kFileNameMacroMenu, nullptr, 1);
  const std::vector<std::u16string> labels = Labels(root);
  // Stops the test before the fixed indexes below could read past a short list.
  ASSERT_GE(labels.size(), 6u);
  EXPECT_EQ(labels[3], u"Image type / <ImageType>");
  EXPECT_EQ(labels[4], u"Color depth / <ColorDepth>");
  EXPECT_EQ(labels[5], u"-");
  HMENU page = Submenu(root, 1);
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_ID;
  ASSERT_TRUE(GetMenuItemInfoW(page, 2, TRUE, &info));
  const ui::MacroMenuEntry* row = menu.FindEntry(info.wID);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::u16string(row->macro), u"&[Page(3)]");
  // Ids start at 1 here, so 0 lies before the first row, and next_id() is the first number after
  // those given out. Neither may find an entry.
  EXPECT_EQ(menu.FindEntry(0), nullptr);
  EXPECT_EQ(menu.FindEntry(static_cast<UINT>(menu.next_id())), nullptr);
}

// Build can also append to a menu the caller already filled. The caller's item has id 1, so the
// builder has to start at 2 to keep the two apart.
TEST(MacroMenuTest, ParameterRowsHaveNoPreviewAndCallerRootsSurvive) {
  AngleExpander expander;
  HMENU root = CreatePopupMenu();
  AppendMenuW(root, MF_STRING, 1, u"Browse...");
  {
    // The inner scope makes the builder go away while `root` is still there to be counted.
    ui::MacroMenu menu;
    menu.Build(&expander, ui::kParameterMacroMenu, root, 2);
    EXPECT_EQ(Labels(root),
              (std::vector<std::u16string>{u"Browse...", u"Output file path",
                                           u"Output file path (8.3)", u"Number of copies"}));
  }
  // The builder's destruction leaves the caller's root menu alone.
  EXPECT_EQ(GetMenuItemCount(root), 4);
  // The menu was never attached to a window, so nothing else would free it.
  DestroyMenu(root);
}

// The pages on a sheet with the real macro engine over the shipped script.
class OutputPagesTest : public ui_testing::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    const std::string driver_dir = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(driver_dir);
    fs::copy_file(TSL_MACRO_SCRIPT, driver_dir + "/tsl.us");
    ui::SetMacroExpanderFactory(ui::MacroEngine::Start);
  }
  // The factory outlives the fixture, so it is cleared to keep later tests from starting the
  // engine.
  void TearDown() override { ui::SetMacroExpanderFactory(nullptr); }
  void Load(const char16_t* printer = u"Tessaline") {
    ui::SettingsRequest request{&holder_, printer, false};
    ASSERT_TRUE(model_.Load(request));
  }
  // Shows page `slot` inside the running sheet.
  HWND Show(int slot) {
    // The page is read back only after it has been made active and the sheet updated, so call this
    // inside RunSheet.
    model_.SetActivePage(static_cast<uint8_t>(slot));
    dialog_.Update();
    return dialog_.page(slot)->window();
  }
  static std::u16string Text(HWND page, int id) {
    char16_t text[400] = {};
    GetWindowTextW(GetDlgItem(page, id), text, 400);
    return text;
  }
  // Sends the change notification itself, so the page's handler has run by the time this returns
  // and the model can be checked on the next line.
  static void Type(HWND page, int id, const char16_t* text) {
    SetWindowTextW(GetDlgItem(page, id), text);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
  }
  // The click is handled before this returns, including a popup menu it opens; any answer for that
  // menu must be scripted beforehand.
  static void Click(HWND page, int id) { SendMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0); }
  static bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != 0; }
};

// Runs one template from typed text through the model to the example line, then adds a macro to it
// from the menu.
TEST_F(OutputPagesTest, ExampleFollowsTypingAndTheMacroMenu) {
  Load();
  // Prompting greys both template fields and the macro button, so it is switched off before the
  // page is shown.
  model_.profile.output.prompt = 0;
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageOutput);
    ASSERT_NE(page, nullptr);
    // The outer spaces are dropped, while the macro is stored unexpanded; only the example shows
    // its value.
    Type(page, 1007, u"  /out/&[USERNAME]  ");
    EXPECT_EQ(std::u16string(model_.profile.output.folder), u"/out/&[USERNAME]");
    Type(page, 1024, u"doc-");
    const std::u16string user = model_.expanded_folder();
    EXPECT_EQ(user.find(u"&["), std::u16string::npos);
    EXPECT_EQ(Text(page, 1032), user + u"/doc-");
    // The menu's "Page / 3-digit number" goes in at the caret; the log shows the menu's rows in
    // table order with their values.
    const std::string log = root_.path() + "/user.log";
    // Has to be set before the click, because the rows are logged when the menu opens.
    tsl::testing::ScopedEnv user_log("TSL_USER_LOG", log.c_str());
    // Position 4 is the end of "doc-". Equal start and end mean an empty selection, so the macro
    // is inserted and replaces nothing.
    SendMessageW(GetDlgItem(page, 1024), EM_SETSEL, 4, 4);
    const UINT id = IdOf(ui::kFileNameMacroMenu, 1, {u"Page", u"3-digit number"});
    ASSERT_NE(id, 0u);
    // Queued before the click: the menu waits for its choice inside Click, so a later script would
    // come too late.
    user::Script(user::Expect().Class(u"#32768").ChooseMenu(id));
    Click(page, 1009);
    EXPECT_EQ(std::u16string(model_.profile.output.file_name), u"doc-&[Page(3)]");
    // &[Page(3)] previews the first page padded to three digits, hence "doc-" and "001".
    EXPECT_EQ(Text(page, 1032), user + u"/doc-001");
    const std::string shown = tsl::testing::ReadFile(log);
    EXPECT_NE(shown.find("menu Document name\nmenu   Normal / _\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("menu   3-digit number / 001\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("menu Image type / bmp\nmenu Color depth / 24\nmenu -\nmenu Year\n"),
              std::string::npos)
        << shown;
  });
}

TEST_F(OutputPagesTest, PromptGreysTheTemplatesAndAppendGreysOverwrite) {
  Load();
  model_.profile.output.prompt = 0;
  model_.profile.output.overwrite = 1;
  const std::u16string name = u"&[DocName(0)].&[ImageType]";
  name.copy(model_.profile.output.file_name, name.size());
  // copy writes no terminator, so one is added here.
  model_.profile.output.file_name[name.size()] = 0;
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageOutput);
    EXPECT_TRUE(Enabled(page, 1007));
    EXPECT_EQ(IsDlgButtonChecked(page, 1113), BST_CHECKED);
    Click(page, 1030);
    for (int id : {1007, 1024, 1032, 1009, 1010, 1113})
      EXPECT_FALSE(Enabled(page, id)) << id;
    // Prompting does more than grey the box: it also clears the stored overwrite setting.
    EXPECT_EQ(model_.profile.output.overwrite, 0u);
    Click(page, 1031);
    EXPECT_TRUE(Enabled(page, 1024));
    // Appending to an existing file: overwrite is cleared and greyed.
    model_.profile.output.overwrite = 1;
    // The composition is changed behind the pages' backs, so Notify with its mask is what makes
    // them take it in.
    ui::ChosenFormat(model_.profile.image)->composition = 3;
    model_.Notify(ui::kChangeComposition);
    dialog_.page(ui::kPageOutput)->Update();
    EXPECT_EQ(model_.profile.output.overwrite, 0u);
    EXPECT_FALSE(Enabled(page, 1113));
    // One file per page: the file name gets its page number.
    ui::ChosenFormat(model_.profile.image)->composition = 0;
    model_.Notify(ui::kChangeComposition);
    // The number goes in before the extension, not at the end, and the edit field must show the
    // same text as the model.
    EXPECT_EQ(std::u16string(model_.profile.output.file_name),
              u"&[DocName(0)]-&[PageNo].&[ImageType]");
    EXPECT_EQ(Text(page, 1024), u"&[DocName(0)]-&[PageNo].&[ImageType]");
  });
}

// The leading \\SRV makes the printer a remote one; the model is otherwise as loaded.
TEST_F(OutputPagesTest, RemotePrinterGreysPromptOpeningAndOffice) {
  Load(u"\\\\SRV\\Tessaline");
  RunSheet(&dialog_, [&](HWND) {
    EXPECT_FALSE(Enabled(Show(ui::kPageOutput), 1030));
    HWND post = Show(ui::kPagePostPrint);
    EXPECT_FALSE(Enabled(post, 1116));
    EXPECT_FALSE(Enabled(post, 1117));
    EXPECT_TRUE(Enabled(post, 1118));
    // Control ids are per page: 1113 here is not the overwrite box that has the same number on the
    // output page.
    EXPECT_FALSE(Enabled(Show(ui::kPageAdvanced), 1113));
  });
}

// Bit 0x4 of the option flags is shown by check box 1114, and one click clears it in the model.
TEST_F(OutputPagesTest, AdvancedTempMenuAndLogFlag) {
  Load();
  model_.profile.options.flags = 0x4;
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageAdvanced);
    EXPECT_EQ(IsDlgButtonChecked(page, 1114), BST_CHECKED);
    Click(page, 1114);
    EXPECT_EQ(model_.profile.options.flags & 0x4, 0u);
    // "%TEMP%" is the second command (after "Browse...").
    user::Script(user::Expect().Class(u"#32768").ChooseMenu(2));
    Click(page, 1158);
    // The menu label reads %TEMP%, but the macro form is what gets stored and shown.
    EXPECT_EQ(std::u16string(model_.profile.options.temp_path), u"&[TEMP]");
    EXPECT_EQ(Text(page, 1126), u"&[TEMP]");
  });
}

TEST_F(OutputPagesTest, ApplicationThatCannotBeFoundIsNotChosen) {
  Load();
  model_.profile.post_print.mode = 3;
  const std::u16string missing = u"/no/such/program";
  missing.copy(model_.profile.post_print.app_path, missing.size());
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPagePostPrint);
    EXPECT_EQ(Text(page, 1142), u"Custom application not chosen");
    // Null, not an empty string, stands for "no program" in the preview.
    EXPECT_EQ(model_.post_print_preview, nullptr);
    EXPECT_TRUE(Enabled(page, 1021));
    // A program that exists is described by its file name and shown in the preview.
    Type(page, 1021, u"/bin/sh");
    model_.Notify(ui::kChangeOutput);
    EXPECT_EQ(Text(page, 1142), u"sh");
    ASSERT_NE(model_.post_print_preview, nullptr);
    EXPECT_EQ(std::u16string(model_.post_print_preview), u"sh");
    // Picking another action greys the path field and takes the preview away, although the typed
    // path names an existing program.
    Click(page, 1115);
    EXPECT_FALSE(Enabled(page, 1021));
    EXPECT_EQ(model_.post_print_preview, nullptr);
  });
}

// The viewer of the output file follows the format: PNG has a viewer here, TIFF none.
TEST_F(OutputPagesTest, ViewerFollowsTheOutputFormat) {
  // Builds a private desktop configuration: both types are known by extension, but only PNG is
  // given an application, and that one points at a program that exists.
  const std::string data = root_.path() + "/xdg/data", config = root_.path() + "/xdg/config";
  fs::create_directories(data + "/mime");
  fs::create_directories(data + "/applications");
  fs::create_directories(config);
  std::ofstream(data + "/mime/globs2") << "50:image/png:*.png\n50:image/tiff:*.tif\n";
  std::ofstream(config + "/mimeapps.list") << "[Default Applications]\nimage/png=v.desktop\n";
  std::ofstream(data + "/applications/v.desktop") << "[Desktop Entry]\nExec=/bin/sh %f\n";
  tsl::testing::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  // Points at a directory without applications, so viewers installed on the host cannot change the
  // result.
  tsl::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", config.c_str());
  tsl::testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
  tsl::testing::ScopedEnv config_dirs("XDG_CONFIG_DIRS", config.c_str());
  Load();
  model_.profile.post_print.mode = 2;
  model_.profile.image.format = kFormatPng;
  const std::u16string name = u"out.&[ImageType]";
  name.copy(model_.profile.output.file_name, name.size());
  model_.profile.output.file_name[name.size()] = 0;
  // Name and format were edited after Load, so the output path has to be rebuilt before the page
  // looks for a viewer.
  model_.BuildOutputPath();
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPagePostPrint);
    EXPECT_EQ(Text(page, 1141), u"sh");
    ASSERT_NE(model_.post_print_preview, nullptr);
    EXPECT_EQ(std::u16string(model_.post_print_preview), u"sh");
    EXPECT_NE(SendMessageW(GetDlgItem(page, 1179), STM_GETICON, 0, 0), 0);
    model_.profile.image.format = kFormatTiff;
    // Without the notification the page would keep showing the PNG viewer.
    model_.Notify(ui::kChangeFormat);
    EXPECT_EQ(Text(page, 1141), u"Custom application not chosen");
    EXPECT_EQ(model_.post_print_preview, nullptr);
  });
}

// Starts with a thread that already impersonates and cancels the dialog, so the token must survive
// the path on which nothing is chosen.
TEST(ChoosersTest, ImpersonatingThreadGetsItsTokenBack) {
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  user::ResetScript();
  user::Script(user::Expect().Cancel());
  char16_t path[MAX_PATH] = {};
  std::u16string server;
  EXPECT_EQ(ui::PickFile(nullptr, ui::ChooserTargetOf(u"Tessaline", &server), u"All\0*.*\0", u"exe",
                         path),
            0);
  // Opening the thread token fails when the thread has none, so success shows that it is still
  // impersonating.
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  if (token)
    CloseHandle(token);
  // Ends the impersonation so that later tests on this thread run under the process identity.
  RevertToSelf();
}

TEST(ChoosersTest, ServerTargetComesFromThePrinterName) {
  std::u16string server;
  ui::ChooserTarget target = ui::ChooserTargetOf(u"\\\\srv\\prn", &server);
  // Must stop the test on null, since the next line builds a string from the pointer.
  ASSERT_NE(target.server, nullptr);
  EXPECT_EQ(std::u16string(target.server), u"\\\\srv");
  EXPECT_EQ(std::u16string(target.printer), u"prn");
  // A name without a leading \\server part is local and gives no server.
  EXPECT_EQ(ui::ChooserTargetOf(u"Tessaline", &server).server, nullptr);
  // Without the folder tree installed, a server's chooser fails rather than pretend.
  char16_t path[MAX_PATH] = {};
  EXPECT_EQ(ui::PickFolder(nullptr, target, u"t", path), 0);
}

}  // namespace
