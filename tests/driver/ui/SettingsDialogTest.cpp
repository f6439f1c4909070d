// The settings dialog host: page list layout and choice, page switching, the header band,
// apply and modified marks, and saving profiles.
#include "driver/ui/SettingsDialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/shared/ProductSettings.h"
#include "tests/driver/ui/SheetFixture.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

using ui_testing::RunSheet;

// Checks the page list arithmetic for a 100 x 400 list. With H = 400, four groups and n buttons,
// the full list gives 384 / 10.375 = 37.01, cut to 37, and the restricted one 384 / 9.375 = 40.96,
// cut to 40.
TEST(PageListTest, LayoutFormulaForBothLists) {
  struct Case {
    bool restricted;
    int buttons;
    int height;
    // A group is its buttons plus 4 pixels. With ten buttons of 37 that makes 6 * 37 + 4 = 226, 2
    // * 37 + 4 = 78 and twice 41, together 386; the 14 spare pixels become gaps of 4, 5 and 5.
    // With nine buttons of 40 the groups sum to 376 and each gap is 8.
    std::vector<std::pair<int, int>> groups;  // top, height
  };
  // h = trunc((H - 4g) / (0.125 (g - 1) + n)); the spare pixels go between the groups.
  const Case kCases[] = {
      {false, 10, 37, {{0, 226}, {230, 78}, {313, 41}, {359, 41}}},
      {true, 9, 40, {{0, 204}, {212, 84}, {304, 44}, {356, 44}}},
  };
  for (const Case& c : kCases) {
    const auto& entries = ui::PageEntries(c.restricted);
    ASSERT_EQ(static_cast<int>(entries.size()), c.buttons);
    ui::PageListLayout layout = ui::LayoutPageList(entries, 100, 400);
    EXPECT_EQ(layout.button_height, c.height);
    // Must stop the test on a mismatch, because the loop below indexes the layout's groups by the
    // expected count.
    ASSERT_EQ(layout.groups.size(), c.groups.size());
    for (size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(layout.groups[i].top, c.groups[i].first) << i;
      EXPECT_EQ(layout.groups[i].height, c.groups[i].second) << i;
    }
    // The last group ends at the bottom; the first button sits 2 pixels into its group.
    EXPECT_EQ(layout.groups.back().top + layout.groups.back().height, 400);
    EXPECT_EQ(layout.buttons[0].top, 2);
    EXPECT_EQ(layout.buttons[0].left, 2);
    EXPECT_EQ(layout.buttons[0].right, 98);
  }
  // The restricted list lacks "Output Location" only.
  for (const auto& entry : ui::PageEntries(true))
    EXPECT_NE(entry.text, 4u);
}

class SettingsDialogTest : public ui_testing::SheetTest {
 protected:
  // Every test calls this before RunSheet, so the dialog opens over a loaded model. The request
  // only points at holder_, which the fixture keeps alive.
  void Load(bool restricted) {
    ui::SettingsRequest request{&holder_, u"Tessaline", restricted};
    ASSERT_TRUE(model_.Load(request));
  }
  // Presses a page list button the way the button itself would, by sending its click to the list,
  // its parent. `entry` is the control id and counts from 1, while selector().button() counts from
  // 0, so Click(sheet, 2) checks button(1).
  void Click(HWND sheet, int entry) {
    HWND list = GetDlgItem(dialog_.window(), ui::kPageListId);
    HWND button = GetDlgItem(list, entry);
    ASSERT_NE(button, nullptr) << entry;
    SendMessageW(list, WM_COMMAND, MAKEWPARAM(entry, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    (void)sheet;
  }
};

// The stored page is one the restricted list does not offer. The model still takes it over on
// loading; the dialog is what moves to the setup page once the sheet is up.
TEST_F(SettingsDialogTest, RestrictedSheetFallsBackFromOutputLocation) {
  // Written before Load, which is when the model reads the stored page.
  DWORD page = ui::kPageOutput;
  ASSERT_TRUE(WriteProductSetting(u"ActivePage", &page, sizeof(page), false));
  Load(true);
  EXPECT_EQ(model_.active_page(), ui::kPageOutput);
  // Starts at 0 so that the check for nine buttons after the sheet also fails if the callback
  // never ran.
  size_t buttons = 0;
  RunSheet(&dialog_, [&](HWND) {
    buttons = dialog_.selector().size();
    EXPECT_EQ(model_.active_page(), ui::kPageSetup);
    EXPECT_EQ(dialog_.shown(), ui::kPageSetup);
  });
  EXPECT_EQ(buttons, 9u);
  Done();
}

// A page window is created on the first visit and hidden, not destroyed, when another page is
// shown. Visiting page 0, the format page and page 0 again therefore makes two pages, and page 0
// keeps its window handle.
TEST_F(SettingsDialogTest, SwitchingBackReusesThePageWindow) {
  Load(false);
  RunSheet(&dialog_, [&](HWND sheet) {
    ASSERT_EQ(dialog_.shown(), 0);
    HWND first = dialog_.page(0)->window();
    Click(sheet, 2);  // "File Format"
    EXPECT_EQ(model_.active_page(), ui::kPageFormat);
    EXPECT_EQ(dialog_.shown(), ui::kPageFormat);
    EXPECT_FALSE(IsWindowVisible(first));
    EXPECT_TRUE(dialog_.selector().button(1)->checked());
    EXPECT_FALSE(dialog_.selector().button(0)->checked());
    Click(sheet, 1);
    EXPECT_EQ(dialog_.page(0)->window(), first);
    EXPECT_TRUE(IsWindowVisible(first));
    EXPECT_EQ(dialog_.pages_made(), 2);
    // "Advanced" is the ninth entry and opens page 6.
    Click(sheet, 9);
    EXPECT_EQ(model_.active_page(), ui::kPageAdvanced);
  });
  Done();
}

// Only a mask carrying kChangeModified enables Apply. The button goes grey again after the owner
// has applied, and the next modified notification must enable it once more.
TEST_F(SettingsDialogTest, ApplyClearsTheModifiedMarkAndAChangeSetsItAgain) {
  Load(false);
  RunSheet(&dialog_, [&](HWND sheet) {
    HWND apply = GetDlgItem(sheet, IDC_APPLY_NOW);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(IsWindowEnabled(apply));
    // A page switch alone does not mark the sheet modified.
    model_.SetActivePage(ui::kPageAdjust);
    EXPECT_FALSE(IsWindowEnabled(apply));
    model_.Notify(ui::kChangeAdjust | ui::kChangeModified);
    EXPECT_TRUE(IsWindowEnabled(apply));
    // SendMessageW returns after the click has been handled, so the owner's count and the button
    // state can be checked at once.
    SendMessageW(apply, BM_CLICK, 0, 0);
    EXPECT_EQ(owner_.applied, 1);
    EXPECT_FALSE(IsWindowEnabled(apply));
    model_.Notify(ui::kChangeModified);
    EXPECT_TRUE(IsWindowEnabled(apply));
  });
  Done();
}

// Drives the save entry of the page list to a failure: the Save As window is answered with a path
// that cannot be created, and the message box that follows must carry an error code.
TEST_F(SettingsDialogTest, FailedSaveIsReportedWithItsErrorCode) {
  Load(false);
  // The chosen name leads into a folder that does not exist: the file cannot be created.
  const std::string target = root_.path() + "/blocked.xml";
  // The link itself lies in an existing folder, but creating a file through it follows it into the
  // missing one, so the open fails whatever rights the test runs with.
  std::filesystem::create_symlink(root_.path() + "/missing/profile.xml", target);
  // Both answers are queued before the sheet runs, because the click on entry 8 brings up the two
  // windows in turn while the callback is still inside it. The path is widened byte by byte, which
  // is right for ASCII paths only.
  user::Script(
      user::Expect().Title(u"Save As").PickFile(std::u16string(target.begin(), target.end())));
  user::Script(user::Expect().TextContains(u"cannot save the profile").Answer(IDOK));
  RunSheet(&dialog_, [&](HWND sheet) { Click(sheet, 8); });
  Done();
  // The scripted answer matched on the message's wording alone, so the log is searched separately
  // for the error part. The number is not fixed here.
  bool reported = false;
  for (const auto& box : user::MessageBoxLog())
    reported = reported || box.text.find(u"(Error ") != std::u16string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(SettingsDialogTest, HeaderBandAndPreviewAreaInTheSnapshot) {
  Load(false);
  const std::string png = root_.path() + "/sheet.png";
  // Filled in while the sheet is up and used after RunSheet, when the saved picture is examined.
  RECT header{}, preview{}, sheet_rect{};
  POINT origin{};
  RunSheet(&dialog_, [&](HWND sheet) {
    ASSERT_TRUE(user::SnapshotWindow(sheet, png));
    // header_rect() is relative to the dialog's client area, whereas GetWindowRect gives screen
    // coordinates for the preview and the sheet. The client origin is fetched below to bring the
    // header to screen coordinates too.
    header = dialog_.header_rect();
    HWND panel = GetDlgItem(dialog_.window(), ui::kPreviewId);
    GetWindowRect(panel, &preview);
    GetWindowRect(sheet, &sheet_rect);
    POINT top_left{0, 0};
    ClientToScreen(dialog_.window(), &top_left);
    origin = top_left;
  });
  // Pillow reads the pixels: the header band is RGB(128,128,128) and the picture area white.
  const int hx = origin.x - sheet_rect.left + header.left + 4;
  const int hy = origin.y - sheet_rect.top + header.top + 2;
  const int px = preview.left - sheet_rect.left + 6;
  const int py = preview.top - sheet_rect.top + 6;
  // Prints the picture size and the two pixels as one line of eight numbers. Converting to RGB
  // first drops any alpha channel, so each pixel gives exactly three of them.
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
      "print(im.size[0], im.size[1], *im.getpixel((int(sys.argv[2]), int(sys.argv[3]))),"
      " *im.getpixel((int(sys.argv[4]), int(sys.argv[5]))))\n";
  // With -c, Python puts the first argument after the script in sys.argv[1]: the picture is 1, the
  // header point 2 and 3, the preview point 4 and 5.
  auto result =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, png, std::to_string(hx),
                                std::to_string(hy), std::to_string(px), std::to_string(py)});
  // A point outside the picture makes getpixel raise, which ends the script with a nonzero code
  // and the reason in err.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The size must equal the sheet's whole window rectangle, frame included; the offsets above rely
  // on that. The final newline comes from print.
  const std::string expected = std::to_string(sheet_rect.right - sheet_rect.left) + " " +
                               std::to_string(sheet_rect.bottom - sheet_rect.top) +
                               " 128 128 128 255 255 255\n";
  EXPECT_EQ(result.out, expected);
}

}  // namespace
