// The adjustments page (tolerance, crop and resize enabling, colour lists) and the watermark
// page's mode list.
#include "driver/ui/AdjustPage.h"
#include "driver/ui/ColorCombo.h"
#include "driver/ui/WatermarkPage.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/driver/ui/SheetFixture.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

using ui_testing::RunSheet;

// The settings records are packed: their fields are compared as copies (unary +), never bound
// to references.
class AdjustPageTest : public ui_testing::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    LoadRecording();
  }
  // Activates the page before asking for its window. Callers assert the result is not null first,
  // because every later lookup of a control goes through it.
  HWND Show(uint8_t page) {
    model_.SetActivePage(page);
    return dialog_.page(page)->window();
  }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
  // Reads at most 31 characters plus the terminator. The buffer starts zeroed, so a missing
  // control gives an empty string instead of stray characters.
  static std::u16string Text(HWND dialog, int id) {
    char16_t text[32] = {};
    GetWindowTextW(GetDlgItem(dialog, id), text, 32);
    return text;
  }
  // A reference into the live model: tests write through it before the sheet runs to set the
  // starting state, and read through it to see what the page stored.
  AdjustSettings& Adjust() { return model_.profile.adjust; }
};

TEST_F(AdjustPageTest, ToleranceIsLimitedAndLettersAreIgnored) {
  // An ASSERT inside this lambda returns from the lambda only, so Done() below still runs after a
  // failure.
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageAdjust);
    ASSERT_NE(page, nullptr);
    Command(page, 1116, BN_CLICKED);
    EXPECT_EQ(+Adjust().crop_mode, 2u);
    SetWindowTextW(GetDlgItem(page, 1147), u"150");
    // Cleared just before the notification, so that the bits tested below come from this edit and
    // not from the click on 1116.
    masks_ = 0;
    Command(page, 1147, CBN_EDITCHANGE);
    EXPECT_EQ(+Adjust().crop_tolerance, 100u);
    EXPECT_EQ(Text(page, 1147), u"100");
    // Both bits, 0x20000 and 0x8, must be set; other bits may be set too.
    EXPECT_EQ(masks_ & 0x20008u, 0x20008u);
    SetWindowTextW(GetDlgItem(page, 1147), u"abc");
    Command(page, 1147, CBN_EDITCHANGE);
    // Letters leave the last valid value, 100, in place rather than turning it into 0. The 35 that
    // follows shows that the field still takes input after a rejected one.
    EXPECT_EQ(+Adjust().crop_tolerance, 100u);
    SetWindowTextW(GetDlgItem(page, 1147), u"35");
    Command(page, 1147, CBN_EDITCHANGE);
    EXPECT_EQ(+Adjust().crop_tolerance, 35u);
  });
  Done();
}

TEST_F(AdjustPageTest, CropAndResizeEnabling) {
  // Set before the sheet runs, so the page has to take its first enabled state from the model and
  // not from a click.
  Adjust().crop_mode = 2;
  Adjust().crop_color = 0x00FFFF;
  Adjust().crop_tolerance = 20;
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageAdjust);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Enabled(page, 1144));
    EXPECT_TRUE(Enabled(page, 1147));
    // Away from mode 2 the colour and tolerance grey out and keep their values.
    Command(page, 1115, BN_CLICKED);
    EXPECT_FALSE(Enabled(page, 1144));
    EXPECT_FALSE(Enabled(page, 1147));
    EXPECT_EQ(+Adjust().crop_color, 0x00FFFFu);
    EXPECT_EQ(+Adjust().crop_tolerance, 20u);
    Command(page, 1118, BN_CLICKED);  // resize on
    struct Case {
      LRESULT position;
      bool width, height, background;
    };
    // Position 0 opens the width only, 1 the height only, 2 both, and 3 both plus the background
    // colour. The order also checks that a field greyed by one choice comes back with a later one.
    for (const Case& c : {Case{0, true, false, false}, Case{1, false, true, false},
                          Case{2, true, true, false}, Case{3, true, true, true}}) {
      Choose(page, 1146, c.position);
      EXPECT_EQ(Enabled(page, 1126), c.width) << c.position;
      EXPECT_EQ(Enabled(page, 1127), c.height) << c.position;
      EXPECT_EQ(Enabled(page, 1145), c.background) << c.position;
    }
    // The loop ended on position 3, and the expected value is 1 | 14 = 15. The list position is
    // not stored as it is: 3 << 1 with the low bit would give 7.
    EXPECT_EQ(+Adjust().zoom, 1u | (7u << 1));
    SetWindowTextW(GetDlgItem(page, 1126), u"640");
    // The page takes the typed width when the field loses focus, so the test sends that
    // notification itself after setting the text.
    Command(page, 1126, EN_KILLFOCUS);
    EXPECT_EQ(+Adjust().zoom_width, 640);
    Command(page, 1117, BN_CLICKED);  // resize off: the whole group greys out
    EXPECT_FALSE(Enabled(page, 1146));
    EXPECT_FALSE(Enabled(page, 1126));
    EXPECT_FALSE(Enabled(page, 1145));
  });
  Done();
}

TEST_F(AdjustPageTest, ColourListsShowOtherColoursAsCustom) {
  // A COLORREF holds red in its lowest byte, so this is 0x030201, which has no list entry of its
  // own. The list then selects entry 0, whose item data carries the actual colour.
  Adjust().zoom_bkcolor = RGB(1, 2, 3);
  // By the same byte order 0x800000 is blue 128 with no red or green, and 0x00FFFF further down is
  // red plus green, hence yellow.
  Adjust().crop_color = 0x800000;  // navy
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageAdjust);
    ASSERT_NE(page, nullptr);
    HWND background = GetDlgItem(page, 1145);
    EXPECT_EQ(SendMessageW(background, CB_GETCURSEL, 0, 0), 0);  // "Custom..."
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(background, CB_GETITEMDATA, 0, 0)), RGB(1, 2, 3));
    HWND crop = GetDlgItem(page, 1144);
    EXPECT_EQ(SendMessageW(crop, CB_GETCURSEL, 0, 0), 5);  // Navy
  });
  Done();
  // Light swatches get a black outline, dark ones a white one.
  EXPECT_EQ(ui::ColorCombo::OutlineFor(0x00FFFF), RGB(0, 0, 0));            // yellow
  EXPECT_EQ(ui::ColorCombo::OutlineFor(0xFFFFFF), RGB(0, 0, 0));            // white
  EXPECT_EQ(ui::ColorCombo::OutlineFor(0x800000), RGB(255, 255, 255));      // navy
  EXPECT_EQ(ui::ColorCombo::OutlineFor(0x000000), RGB(255, 255, 255));      // black
  // Equal channels give luma 128 whatever the weights, so this pins the boundary: 128 itself still
  // counts as light.
  EXPECT_EQ(ui::ColorCombo::OutlineFor(RGB(128, 128, 128)), RGB(0, 0, 0));  // luma 128
}

// The colour list draws each swatch with the outline its luma asks for: read back from the
// pixels the control drew.
TEST_F(AdjustPageTest, SwatchOutlinesOnDrawnPixels) {
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageAdjust);
    ASSERT_NE(page, nullptr);
    HWND combo = GetDlgItem(page, 1144);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, so row 0 is the top row, and 32 bits per
    // pixel let GetPixel return the exact colours compared below.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 120, -15, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A new memory DC holds only a 1 x 1 monochrome bitmap, so nothing useful could be drawn
    // before this. The old bitmap is kept to be put back at the end.
    HGDIOBJ old = SelectObject(dc, bitmap);
    struct Case {
      UINT item;  // list position
      COLORREF swatch, outline;
    };
    for (const Case& c :
         {Case{12, 0x00FFFF, RGB(0, 0, 0)}, Case{16, 0xFFFFFF, RGB(0, 0, 0)},
          Case{5, 0x800000, RGB(255, 255, 255)}, Case{1, 0x000000, RGB(255, 255, 255)}}) {
      // Built by hand as the system would for an owner-drawn list entry. The rectangle covers the
      // whole 120 x 15 bitmap, and the item data comes from the control itself, so the colour
      // drawn is the one the list holds.
      DRAWITEMSTRUCT item{ODT_COMBOBOX,
                          1144,
                          c.item,
                          ODA_DRAWENTIRE,
                          0,
                          combo,
                          dc,
                          RECT{0, 0, 120, 15},
                          static_cast<ULONG_PTR>(SendMessageW(combo, CB_GETITEMDATA, c.item, 0))};
      // Sent to the page, not to the combo, because owner-draw requests go to the control's
      // parent.
      SendMessageW(page, WM_DRAWITEM, 1144, reinterpret_cast<LPARAM>(&item));
      EXPECT_EQ(GetPixel(dc, 1, 1), c.outline) << c.item;  // the swatch's frame
      EXPECT_EQ(GetPixel(dc, 6, 7), c.swatch) << c.item;   // its inside
    }
    // The bitmap has to leave the DC before it is deleted; GDI does not delete one that is still
    // selected.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  });
  Done();
}

TEST_F(AdjustPageTest, WatermarkModeList) {
  model_.profile.watermark.mode = 5;
  RunSheet(&dialog_, [&](HWND) {
    HWND page = Show(ui::kPageWatermark);
    ASSERT_NE(page, nullptr);
    // A mode outside 0-2 shows "Do not apply watermark" and stays until a mode is picked.
    EXPECT_EQ(SendMessageW(GetDlgItem(page, 1144), CB_GETCURSEL, 0, 0), 0);
    // Merely showing the page must not write the fallback entry back into the profile.
    EXPECT_EQ(+model_.profile.watermark.mode, 5);
    masks_ = 0;
    Choose(page, 1144, 2);
    EXPECT_EQ(+model_.profile.watermark.mode, 2);
    EXPECT_NE(masks_ & ui::kChangeWatermark, 0u);
    Choose(page, 1144, 1);
    EXPECT_EQ(+model_.profile.watermark.mode, 1);
    // The cast is unchecked and relies on this page index holding a WatermarkPage.
    auto* watermark = static_cast<ui::WatermarkPage*>(dialog_.page(ui::kPageWatermark));
    // Mode 0 has no sub-page. Modes 1 and 2 were both picked above, so the last check also shows
    // that switching from 2 to 1 keeps the sub-page of mode 2.
    EXPECT_EQ(watermark->sub_page(0), nullptr);
    EXPECT_NE(watermark->sub_page(1), nullptr);
    EXPECT_NE(watermark->sub_page(2), nullptr);
  });
  Done();
}

}  // namespace
