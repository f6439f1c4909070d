// The file-format page and its sub-pages: colour lists per format, smoothing, the TIFF and PDF
// compression lists with greyed entries, the GIF delay, the PDF password and format bytes
// outside the table.
#include "driver/ui/FormatPage.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/driver/ui/SheetFixture.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

using ui_testing::RunSheet;

// The settings records are packed: their fields are compared as copies (unary +), never bound
// to references.
class FormatPageTest : public ui_testing::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    LoadRecording();
  }
  // Shows the page inside a running sheet.
  HWND Page() {
    model_.SetActivePage(ui::kPageFormat);
    return dialog_.page(ui::kPageFormat)->window();
  }
  ui::FormatPage* Format() { return static_cast<ui::FormatPage*>(dialog_.page(ui::kPageFormat)); }
  HWND Sub(int format) {
    ui::FormatSubPage* sub = Format()->sub_page(format);
    return sub ? sub->window() : nullptr;
  }
  static std::u16string ItemText(HWND dialog, int id, LRESULT index) {
    char16_t text[128] = {};
    SendMessageW(GetDlgItem(dialog, id), CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text));
    return text;
  }
  static std::u16string Selection(HWND dialog, int id) {
    return ItemText(dialog, id, SendMessageW(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
  }
  static LRESULT Count(HWND dialog, int id) {
    return SendMessageW(GetDlgItem(dialog, id), CB_GETCOUNT, 0, 0);
  }
  // Picks a format by its position in the format list.
  void PickFormat(const char16_t* text) {
    HWND list = GetDlgItem(Page(), 1134);
    const LRESULT at = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(text));
    ASSERT_GE(at, 0) << "no format entry";
    Choose(Page(), 1134, at);
  }
  void PickColour(const char16_t* text) {
    HWND list = GetDlgItem(Page(), 1135);
    const LRESULT at = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(text));
    ASSERT_GE(at, 0) << "no colour entry";
    Choose(Page(), 1135, at);
  }
  ImageSettings& Image() { return model_.profile.image; }
};

TEST_F(FormatPageTest, TiffG4BecomesDefaultAt24BitsWithCcittGreyed) {
  RunSheet(&dialog_, [&](HWND) {
    ASSERT_NE(Page(), nullptr);
    PickFormat(u"TIFF image");
    ASSERT_NE(Sub(kFormatTiff), nullptr);
    EXPECT_TRUE(IsWindowVisible(Sub(kFormatTiff)));
    PickColour(u"Black & White (1 bit)");
    EXPECT_EQ(+Image().tiff.header.bpp, 1u);
    HWND tiff = Sub(kFormatTiff);
    Choose(tiff, 1136, 3);  // CCITT Group 4
    EXPECT_EQ(+Image().tiff.compression, 3);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(tiff, 1138)));  // fill order with CCITT
    PickColour(u"True Color (24 bit)");
    EXPECT_EQ(+Image().tiff.compression, 0xFF);
    EXPECT_EQ(Selection(tiff, 1136), u"- Default -");
    EXPECT_EQ(ItemText(tiff, 1136, 2), u"CCITT Group 3 (only for Black & White)");
    EXPECT_EQ(ItemText(tiff, 1136, 3), u"CCITT Group 4 (only for Black & White)");
    EXPECT_NE(SendMessageW(GetDlgItem(tiff, 1136), CB_GETITEMDATA, 3, 0) & ui::kGreyedEntry, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(tiff, 1138)));
    // A greyed entry cannot be chosen: the list falls back to its first entry.
    Choose(tiff, 1136, 4);  // LZW
    EXPECT_EQ(+Image().tiff.compression, 4);
    Choose(tiff, 1136, 2);
    EXPECT_EQ(SendMessageW(GetDlgItem(tiff, 1136), CB_GETCURSEL, 0, 0), 0);
    EXPECT_NE(+Image().tiff.compression, 2);
    // In the open list: a click on a greyed entry is swallowed and keeps the choice, and the
    // keyboard moving onto one gives the first entry.
    HWND compressions = GetDlgItem(tiff, 1136);
    ASSERT_TRUE(user::ChooseComboItemForTesting(compressions, 4));  // LZW
    EXPECT_EQ(+Image().tiff.compression, 4);
    EXPECT_FALSE(user::ChooseComboItemForTesting(compressions, 2));  // CCITT Group 3
    EXPECT_EQ(SendMessageW(compressions, CB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(+Image().tiff.compression, 4);
    ASSERT_TRUE(user::ChooseComboItemForTesting(compressions, 1));
    SendMessageW(compressions, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageW(compressions, CB_GETCURSEL, 0, 0), 0);
  });
  Done();
}

TEST_F(FormatPageTest, ColourListsPerFormatAndSmoothing) {
  Image().jpeg.header.bpp = 1;
  Image().jpeg.header.flags = 0;
  RunSheet(&dialog_, [&](HWND) {
    ASSERT_NE(Page(), nullptr);
    PickFormat(u"JPEG image");
    EXPECT_EQ(Count(Page(), 1135), 2);
    // No offered option matches 1 bit: the first is shown, the depth stays.
    EXPECT_EQ(Selection(Page(), 1135), u"256 Grayscale (8 bit)");
    EXPECT_EQ(+Image().jpeg.header.bpp, 1u);
    PickFormat(u"GIF image");
    EXPECT_EQ(Count(Page(), 1135), 5);
    PickFormat(u"BMP image");
    EXPECT_EQ(Count(Page(), 1135), 6);
    struct Case {
      const char16_t* colour;
      bool smoothing;
    };
    for (const Case& c : {Case{u"Black & White (1 bit)", true}, Case{u"16 Grayscale (4 bit)", true},
                          Case{u"256 Colors (8 bit)", true}, Case{u"256 Grayscale (8 bit)", false},
                          Case{u"True Color (24 bit)", false}}) {
      Image().bmp.flags |= kFormatDither;
      PickColour(c.colour);
      SendMessageW(Page(), WM_COMMAND, MAKEWPARAM(1136, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(Page(), 1136)));
      EXPECT_EQ(IsWindowEnabled(GetDlgItem(Page(), 1136)) != FALSE, c.smoothing)
          << std::string(c.colour, c.colour + 5);
      if (!c.smoothing) {
        EXPECT_EQ(+Image().bmp.flags & kFormatDither, 0u);
        EXPECT_EQ(IsDlgButtonChecked(Page(), 1136), BST_UNCHECKED);
      }
    }
  });
  Done();
}

TEST_F(FormatPageTest, GifDelayAndCompositionAnnounce) {
  RunSheet(&dialog_, [&](HWND) {
    ASSERT_NE(Page(), nullptr);
    PickFormat(u"GIF image");
    HWND gif = Sub(kFormatGif);
    ASSERT_NE(gif, nullptr);
    SetWindowTextW(GetDlgItem(gif, 1126), u"1.25");
    dialog_.ExchangeAll(1);
    EXPECT_EQ(+Image().gif.frame_delay, 12u);
    dialog_.ExchangeAll(0);
    char16_t shown[16] = {};
    GetWindowTextW(GetDlgItem(gif, 1126), shown, 16);
    EXPECT_EQ(std::u16string(shown), u"1.2");
    // Only seven characters count: a long row of digits cannot wrap to a small delay.
    SetWindowTextW(GetDlgItem(gif, 1126), u"99999999999999999999");
    dialog_.ExchangeAll(1);
    EXPECT_EQ(+Image().gif.frame_delay, 99999990u);
    // Single-page files: composition 0 with mask 0x4.
    masks_ = 0;
    Choose(gif, 1135, 0);
    EXPECT_EQ(+Image().gif.header.composition & 3, 0);
    EXPECT_NE(masks_ & ui::kChangeComposition, 0u);
  });
  Done();
}

TEST_F(FormatPageTest, PdfPasswordTakes63AndIsGreyedUnlessProtected) {
  RunSheet(&dialog_, [&](HWND) {
    ASSERT_NE(Page(), nullptr);
    PickFormat(u"PDF document");
    HWND pdf = Sub(kFormatPdf);
    ASSERT_NE(pdf, nullptr);
    Choose(pdf, 1138, 2);  // Password protected
    EXPECT_EQ(+Image().pdf.standard, 2);
    HWND password = GetDlgItem(pdf, 1126);
    EXPECT_TRUE(IsWindowEnabled(password));
    // Typed, 64 characters arrive as 63: what the profile file keeps.
    SetFocus(password);
    const std::u16string typed(64, u'k');
    SendMessageW(password, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(typed.c_str()));
    dialog_.ExchangeAll(1);
    EXPECT_EQ(std::u16string(Image().pdf.password), std::u16string(63, u'k'));
    for (int standard : {0, 1}) {
      Choose(pdf, 1138, standard);
      EXPECT_FALSE(IsWindowEnabled(password));
      char16_t text[70] = {};
      GetWindowTextW(password, text, 70);
      EXPECT_EQ(std::u16string(text).size(), 63u);
    }
    // No LZW for PDF.
    EXPECT_EQ(Count(pdf, 1136), 6);
  });
  Done();
}

TEST_F(FormatPageTest, FormatByteOutsideTheTableShowsNothingAndStays) {
  Image().format = 9;
  RunSheet(&dialog_, [&](HWND) {
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(Format()->shown_format(), -1);
    EXPECT_EQ(SendMessageW(GetDlgItem(Page(), 1134), CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(Count(Page(), 1135), 0);
    dialog_.ExchangeAll(1);
    EXPECT_EQ(+Image().format, 9);
    PickFormat(u"PNG image");
    EXPECT_EQ(+Image().format, kFormatPng);
    EXPECT_EQ(Format()->shown_format(), kFormatPng);
  });
  Done();
}

}  // namespace
