// The page set-up page: typed lengths in each unit, resolution presets and typed resolutions,
// forms that are not favourites, restricted sheets and unit bytes outside the known three.
#include "driver/ui/PageSetupPage.h"
#include "driver/ui/SettingsTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/driver/ui/SheetFixture.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

using ui_testing::RunSheet;

class PageSetupPageTest : public ui_testing::SheetTest {
 protected:
  void Load(bool restricted = false) {
    ui::SettingsRequest request{&holder_, u"Tessaline", restricted};
    ASSERT_TRUE(model_.Load(request));
  }
  HWND Page() { return dialog_.page(0)->window(); }
  void Type(int id, const char16_t* text) {
    HWND edit = GetDlgItem(Page(), id);
    SetWindowTextW(edit, text);
    SendMessageW(Page(), WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
  }
  void Choose(int id, int index) {
    HWND combo = GetDlgItem(Page(), id);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(Page(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
  }
  std::u16string Shown(int id) {
    char16_t text[64] = {};
    GetWindowTextW(GetDlgItem(Page(), id), text, 64);
    return text;
  }
  LRESULT Selected(int id) { return SendMessageW(GetDlgItem(Page(), id), CB_GETCURSEL, 0, 0); }
  PaperSettings& Paper() { return model_.profile.paper; }
};

TEST_F(PageSetupPageTest, TypedLengthsInEachUnit) {
  Load();
  RunSheet(&dialog_, [&](HWND) {
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(Shown(1001), u"210");  // A4 in mm
    // Inches keep two decimals: 8.005 is 8.00 in, 2032 tenths of a millimetre, shown as 8.0.
    Choose(1015, 1);
    EXPECT_EQ(Paper().unit, 0);
    Type(1001, u"8.005");
    EXPECT_EQ(Paper().x.length, 2032u);
    EXPECT_EQ(Shown(1001), u"8.0");
    EXPECT_EQ(Paper().form_id, kCustomFormId);
    // Typed digits saturate, then the paper limit holds: the longest paper.
    Choose(1015, 0);
    Type(1002, u"99999999999999999999");
    EXPECT_EQ(Paper().y.length, 32767u);
    EXPECT_EQ(Shown(1002), u"3276");
    // Text that is no number keeps the stored length and shows it again.
    Type(1002, u"12a");
    EXPECT_EQ(Paper().y.length, 32767u);
    EXPECT_EQ(Shown(1002), u"3276");
  });
  Done();
}

TEST_F(PageSetupPageTest, PixelWidthSurvivesAResolutionChange) {
  Load();
  RunSheet(&dialog_, [&](HWND) {
    Choose(1014, 0);  // the first favourite: a known form
    ASSERT_NE(Paper().form_id, kCustomFormId);
    Choose(1015, 2);  // pixels
    const int pixels = Paper().x.Get(2);
    Type(1003, u"300");
    EXPECT_EQ(Paper().x.dpi, 300u);
    EXPECT_EQ(Paper().x.Get(2), pixels);
    EXPECT_EQ(Shown(1001), ui::FormatLength(pixels, 0, 1));
    EXPECT_EQ(Paper().form_id, kCustomFormId);
    EXPECT_EQ(Selected(1014), SendMessageW(GetDlgItem(Page(), 1014), CB_GETCOUNT, 0, 0) - 1);
    EXPECT_EQ(Selected(1005), 5);
    // Not a number: the resolution limit gives 6000.
    Type(1004, u"fast");
    EXPECT_EQ(Paper().y.dpi, 6000u);
  });
  Done();
}

TEST_F(PageSetupPageTest, PresetsAndCustomResolution) {
  Load();
  RunSheet(&dialog_, [&](HWND) {
    // The list shows "Custom resolution..." whenever the page opens.
    EXPECT_EQ(Selected(1005), 5);
    Choose(1005, 2);  // Fax Draft
    EXPECT_EQ(Paper().x.dpi, 296u);
    EXPECT_EQ(Paper().y.dpi, 192u);
    EXPECT_EQ(Shown(1003), u"296");
    EXPECT_EQ(Shown(1004), u"192");
    Choose(1005, 5);
    EXPECT_EQ(Paper().x.dpi, 296u);
    EXPECT_EQ(Paper().y.dpi, 192u);
    // Landscape swaps the resolutions.
    SendMessageW(GetDlgItem(Page(), 1017), BM_CLICK, 0, 0);
    EXPECT_EQ(Paper().orientation, 0);
    EXPECT_EQ(Paper().x.dpi, 192u);
  });
  Done();
}

TEST_F(PageSetupPageTest, FormOutsideTheFavouritesBecomesCustom) {
  Load();
  Paper().form_id = 250;  // no favourite, no form
  RunSheet(&dialog_, [&](HWND) {
    const LRESULT count = SendMessageW(GetDlgItem(Page(), 1014), CB_GETCOUNT, 0, 0);
    EXPECT_EQ(Selected(1014), count - 1);
    EXPECT_EQ(Paper().form_id, kCustomFormId);
  });
  Done();
}

TEST_F(PageSetupPageTest, UnitByteOutsideTheRulesShowsNothingAndStays) {
  Load();
  Paper().unit = 7;
  RunSheet(&dialog_, [&](HWND) {
    EXPECT_EQ(Shown(1001), u"");
    EXPECT_EQ(Selected(1015), -1);
    Type(1001, u"100");
    EXPECT_EQ(Paper().unit, 7);
    EXPECT_EQ(model_.profile.paper.x.length, holder_.x_length().length);
  });
  Done();
}

TEST_F(PageSetupPageTest, RestrictedSheetGreysThePaperControls) {
  Load(true);
  RunSheet(&dialog_, [&](HWND) {
    for (int id : {1014, 1001, 1002, 1016, 1017, 1015, 139})
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Page(), id))) << id;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Page(), 1005)));
  });
  Done();
}

}  // namespace
