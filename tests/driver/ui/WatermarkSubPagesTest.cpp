// The watermark page's text and picture sub-pages: loading and saving through the model, the
// transparency and size limits, the placement lists' fallbacks, the style buttons, the macro
// button, the picture file field and the picture chooser of a print server's printer.
#include "driver/ui/WatermarkSubPages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/ui/Choosers.h"
#include "driver/ui/WatermarkPage.h"
#include "platform/win/CodePage.h"
#include "tests/driver/ui/SheetFixture.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

using ui_testing::RunSheet;

constexpr int kText = 1126, kMacro = 1145, kFace = 1144, kSize = 1146, kColour = 1150,
              kTransparency = 1178, kBackgroundTransparency = 1179, kMethod = 1155, kStretch = 1161,
              kPosX = 1152, kPosY = 1153, kRotation = 1154, kMarginX = 1172, kPictureFile = 1159,
              kBrowse = 1160;

void SetField(WCHAR* field, size_t capacity, const std::u16string& text) {
  std::u16string padded = text.substr(0, capacity - 1);
  padded.resize(capacity, u'\0');
  std::memcpy(field, padded.data(), capacity * sizeof(char16_t));
}

std::u16string Field(const WCHAR* field, size_t capacity) {
  std::u16string text(capacity, u'\0');
  std::memcpy(text.data(), field, capacity * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

// The settings records are packed: their fields are compared as copies (unary +).
class WatermarkSubPageTest : public ui_testing::SheetTest {
 protected:
  ui::WatermarkPage* Page() {
    model_.SetActivePage(ui::kPageWatermark);
    return static_cast<ui::WatermarkPage*>(dialog_.page(ui::kPageWatermark));
  }
  // The sub-page of a mode, shown.
  HWND Sub(int mode) {
    ui::WatermarkPage* page = Page();
    HWND list = GetDlgItem(page->window(), 1144);
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(mode), 0);
    Command(page->window(), 1144, CBN_SELCHANGE);
    return page->sub_page(mode) ? page->sub_page(mode)->window() : nullptr;
  }
  static LRESULT Selected(HWND dialog, int id) {
    return SendMessageW(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0);
  }
  static std::u16string Text(HWND dialog, int id) {
    char16_t text[300] = {};
    GetWindowTextW(GetDlgItem(dialog, id), text, 300);
    return text;
  }
  WatermarkText& TextMark() { return model_.profile.watermark.text; }
  WatermarkPicture& Picture() { return model_.profile.watermark.picture; }
};

// What the model holds is shown, and saving without touching anything stores it unchanged;
// edited controls are stored on saving.
TEST_F(WatermarkSubPageTest, TextPageShowsAndSavesTheModel) {
  LoadRecording();
  model_.profile.watermark.mode = 1;
  SetField(TextMark().text, 128, u"DRAFT &[Page]");
  TextMark().size = 48;
  TextMark().style = 0x5;  // bold, underlined
  TextMark().color = 0x0000FF;
  TextMark().transparency = 30;
  TextMark().bk_color = 0xFFFFFF;
  TextMark().bk_transparency = 100;
  TextMark().layout = 2;
  TextMark().stretch = 1;
  TextMark().pos_x = 1;
  TextMark().pos_y = 0;
  TextMark().angle = -45;
  TextMark().margin_x = 12;
  TextMark().margin_y = 7;
  const WatermarkText before = TextMark();
  RunSheet(&dialog_, [&](HWND) {
    HWND sub = Sub(1);
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(IsWindowVisible(sub));
    EXPECT_EQ(Text(sub, kText), u"DRAFT &[Page]");
    EXPECT_EQ(Text(sub, kSize), u"48");
    EXPECT_EQ(Text(sub, kTransparency), u"30");
    EXPECT_EQ(Text(sub, kBackgroundTransparency), u"100");
    EXPECT_EQ(Text(sub, kMethod), u"Background");
    EXPECT_EQ(Text(sub, kPosX), u"Right");
    EXPECT_EQ(Text(sub, kPosY), u"Center");
    EXPECT_EQ(Text(sub, kRotation), u"-45°");
    EXPECT_EQ(Text(sub, kMarginX), u"12");
    EXPECT_EQ(IsDlgButtonChecked(sub, kStretch), BST_CHECKED);
    EXPECT_EQ(Selected(sub, kColour), 10);  // Red
    Page()->Exchange(1);
    EXPECT_EQ(std::memcmp(&before, &TextMark(), sizeof(before)), 0);

    SetWindowTextW(GetDlgItem(sub, kText), u"COPY");
    SetWindowTextW(GetDlgItem(sub, kSize), u"24");
    Choose(sub, kColour, 11);  // Lime
    Choose(sub, kPosY, 2);     // Bottom
    Choose(sub, kRotation, 4);
    SetWindowTextW(GetDlgItem(sub, kMarginX), u"40");
    SendMessageW(GetDlgItem(sub, kStretch), BM_SETCHECK, BST_UNCHECKED, 0);
    Page()->Exchange(1);
  });
  Done();
  EXPECT_EQ(Field(TextMark().text, 128), u"COPY");
  EXPECT_EQ(+TextMark().size, 24);
  EXPECT_EQ(+TextMark().color, 0x00FF00u);
  EXPECT_EQ(+TextMark().pos_y, 1);
  EXPECT_EQ(+TextMark().angle, 90);
  EXPECT_EQ(+TextMark().margin_x, 40);
  EXPECT_EQ(+TextMark().stretch, 0u);
  EXPECT_EQ(+TextMark().transparency, 30u);  // kept: transparencies are stored as they are left
}

TEST_F(WatermarkSubPageTest, TransparencyAndSizeLimits) {
  LoadRecording();
  TextMark().transparency = 20;
  RunSheet(&dialog_, [&](HWND) {
    HWND sub = Sub(1);
    ASSERT_NE(sub, nullptr);
    struct Case {
      const char16_t* typed;
      DWORD stored;
      const char16_t* shown;
    };
    for (const Case& c : {Case{u"150", 100, u"100"}, Case{u"abc", 100, u"100"},
                          Case{u" 35 ", 35, u" 35 "}, Case{u"", 35, u"35"}}) {
      SetWindowTextW(GetDlgItem(sub, kTransparency), c.typed);
      masks_ = 0;
      Command(sub, kTransparency, CBN_KILLFOCUS);
      EXPECT_EQ(+TextMark().transparency, c.stored) << win::Utf16ToUtf8(c.typed);
      EXPECT_EQ(Text(sub, kTransparency), c.shown) << win::Utf16ToUtf8(c.typed);
      EXPECT_EQ(masks_ & ui::kChangeModified, ui::kChangeModified) << win::Utf16ToUtf8(c.typed);
    }
    // A chosen entry counts at once: the eighth is 70.
    Choose(sub, kBackgroundTransparency, 7);
    EXPECT_EQ(+TextMark().bk_transparency, 70u);

    struct Size {
      const char16_t* typed;
      WORD stored;
    };
    for (const Size& c : {Size{u"0", 1}, Size{u"2000", 1024}, Size{u"1024", 1024},
                          Size{u"abc", 1024}, Size{u"12", 12}}) {
      SetWindowTextW(GetDlgItem(sub, kSize), c.typed);
      masks_ = 0;
      Command(sub, kSize, CBN_EDITCHANGE);
      EXPECT_EQ(masks_ & ui::kChangeModified, ui::kChangeModified) << win::Utf16ToUtf8(c.typed);
      Page()->Exchange(1);
      EXPECT_EQ(+TextMark().size, c.stored) << win::Utf16ToUtf8(c.typed);
    }
  });
  Done();
}

// Stored values that no list entry has show the first entry, and saving stores its value.
TEST_F(WatermarkSubPageTest, PlacementFallsBackToTheFirstEntry) {
  LoadRecording();
  TextMark().angle = 30;
  TextMark().pos_x = 5;
  TextMark().pos_y = -7;
  TextMark().layout = 9;
  Picture().angle = 45;
  Picture().pos_x = 0;
  RunSheet(&dialog_, [&](HWND) {
    HWND text = Sub(1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Text(text, kRotation), u"-90°");
    EXPECT_EQ(Text(text, kPosX), u"Left");
    EXPECT_EQ(Text(text, kPosY), u"Top");
    EXPECT_EQ(Text(text, kMethod), u"Stamp");
    HWND picture = Sub(2);
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(IsWindowVisible(text));
    EXPECT_EQ(Text(picture, kRotation), u"45°");
    EXPECT_EQ(Text(picture, kPosX), u"Center");
    masks_ = 0;
    Choose(picture, kMethod, 1);
    EXPECT_EQ(masks_ & ui::kChangeModified, ui::kChangeModified);
    Page()->Exchange(1);
  });
  Done();
  EXPECT_EQ(+TextMark().angle, -90);
  EXPECT_EQ(+TextMark().pos_x, -1);
  EXPECT_EQ(+TextMark().pos_y, -1);
  EXPECT_EQ(+TextMark().layout, 0);
  EXPECT_EQ(+Picture().layout, 1);  // each sub-page keeps its own placement
  EXPECT_EQ(+Picture().angle, 45);
}

// Each style button flips its bit and shows it, F included, and every click announces a change.
// Switching the mode away and back keeps what the text page holds.
TEST_F(WatermarkSubPageTest, StyleButtonsAndModeSwitching) {
  LoadRecording();
  TextMark().style = 0x2;
  RunSheet(&dialog_, [&](HWND) {
    HWND sub = Sub(1);
    ASSERT_NE(sub, nullptr);
    for (int id : {1147, 1156, 1148}) {
      masks_ = 0;
      Command(sub, id, BN_CLICKED);
      EXPECT_EQ(masks_ & ui::kChangeModified, ui::kChangeModified) << id;
    }
    EXPECT_EQ(+TextMark().style, 0x9);
    SetWindowTextW(GetDlgItem(sub, kText), u"kept");
    Sub(0);
    EXPECT_FALSE(IsWindowVisible(sub));
    EXPECT_EQ(Sub(1), sub);
    EXPECT_TRUE(IsWindowVisible(sub));
    EXPECT_EQ(Text(sub, kText), u"kept");
    Page()->Exchange(1);
  });
  Done();
  EXPECT_EQ(+TextMark().style, 0x9);
  EXPECT_EQ(Field(TextMark().text, 128), u"kept");
}

// The face list holds regular faces only; a stored face is found by its beginning, and a face
// the system lacks shows no selection and survives saving.
TEST_F(WatermarkSubPageTest, FaceListAndMissingFace) {
  LoadRecording();
  SetField(TextMark().face, 32, u"No Such Face");
  std::u16string first;
  RunSheet(&dialog_, [&](HWND) {
    HWND sub = Sub(1);
    ASSERT_NE(sub, nullptr);
    HWND faces = GetDlgItem(sub, kFace);
    const LRESULT count = SendMessageW(faces, CB_GETCOUNT, 0, 0);
    ASSERT_GT(count, 0);
    for (LRESULT i = 0; i < count; ++i) {
      char16_t name[64] = {};
      SendMessageW(faces, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
      const std::u16string face = name;
      EXPECT_EQ(face.find(u"Bold"), std::u16string::npos) << i;
      EXPECT_EQ(face.find(u"Italic"), std::u16string::npos) << i;
      if (i == 0)
        first = face;
    }
    EXPECT_EQ(Selected(sub, kFace), CB_ERR);
    Page()->Exchange(1);
    EXPECT_EQ(Field(TextMark().face, 32), u"No Such Face");
    // The beginning of a face's name selects it.
    SetField(TextMark().face, 32, first.substr(0, 3));
    Page()->Exchange(0);
    EXPECT_GE(Selected(sub, kFace), 0);
    Page()->Exchange(1);
  });
  Done();
  EXPECT_EQ(Field(TextMark().face, 32).substr(0, 3), first.substr(0, 3));
}

// The macro button's menu puts the chosen macro at the caret of the text field.
TEST_F(WatermarkSubPageTest, MacroButtonInsertsAtTheCaret) {
  LoadRecording();
  SetField(TextMark().text, 128, u"AB");
  RunSheet(&dialog_, [&](HWND) {
    HWND sub = Sub(1);
    ASSERT_NE(sub, nullptr);
    HWND edit = GetDlgItem(sub, kText);
    SendMessageW(edit, EM_SETSEL, 1, 1);
    // Ids in menu order: "Document name" 1 with its rows 2-4, then "Page" 5 with "Number" 6.
    user::Script(user::Expect().Class(u"#32768").ChooseMenu(6));
    masks_ = 0;
    Command(sub, kMacro, BN_CLICKED);
    EXPECT_EQ(Text(sub, kText), u"A&[Page(0)]B");
    EXPECT_EQ(masks_ & ui::kChangeModified, ui::kChangeModified);
  });
  Done();
}

TEST_F(WatermarkSubPageTest, PictureFileFieldIsTrimmedAsItChanges) {
  LoadRecording();
  SetField(Picture().filename, 260, u"/old/logo.png");
  RunSheet(&dialog_, [&](HWND) {
    HWND sub = Sub(2);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Text(sub, kPictureFile), u"/old/logo.png");
    // Translating the page again writes the template's empty text into the field first: that
    // is no edit, and the path stays.
    masks_ = 0;
    SendMessageW(sub, TSL::kLocalizeMessage, 0, 0);
    EXPECT_EQ(Text(sub, kPictureFile), u"/old/logo.png");
    EXPECT_EQ(Field(Picture().filename, 260), u"/old/logo.png");
    EXPECT_EQ(masks_, 0u);
    SetWindowTextW(GetDlgItem(sub, kPictureFile), u"  /pics/mark.bmp  ");
    EXPECT_EQ(Field(Picture().filename, 260), u"/pics/mark.bmp");
    EXPECT_EQ(masks_ & ui::kChangeModified, ui::kChangeModified);
    // A path longer than the field is cut to 259 characters.
    SetWindowTextW(GetDlgItem(sub, kPictureFile), std::u16string(400, u'x').c_str());
    EXPECT_EQ(Field(Picture().filename, 260).size(), 259u);
  });
  Done();
}

// On a print server's printer Browse asks the server's chooser, with the server, the printer's
// name and the image extensions; the chosen path goes into the field.
struct ChooserCall {
  std::u16string server, printer, filter;
  int calls = 0;
};
ChooserCall g_chooser;
int FakeServerChooser(HWND,
                      const ui::ChooserTarget& target,
                      const char16_t* filter,
                      char16_t* path) {
  ++g_chooser.calls;
  g_chooser.server = target.server ? target.server : u"";
  g_chooser.printer = target.printer ? target.printer : u"";
  g_chooser.filter = filter ? filter : u"";
  std::u16string chosen = u"D:\\marks\\logo.png";
  std::memcpy(path, chosen.c_str(), (chosen.size() + 1) * sizeof(char16_t));
  return 1;
}

TEST_F(WatermarkSubPageTest, BrowseOnAServerPrinterUsesTheServersTree) {
  LoadRecording(u"\\\\srv\\prn");
  g_chooser = ChooserCall{};
  ui::SetServerChooser(FakeServerChooser);
  RunSheet(&dialog_, [&](HWND) {
    HWND sub = Sub(2);
    ASSERT_NE(sub, nullptr);
    masks_ = 0;
    Command(sub, kBrowse, BN_CLICKED);
    EXPECT_EQ(Text(sub, kPictureFile), u"D:\\marks\\logo.png");
    EXPECT_EQ(masks_ & ui::kChangeModified, ui::kChangeModified);
  });
  Done();
  ui::SetServerChooser(nullptr);
  EXPECT_EQ(g_chooser.calls, 1);
  EXPECT_EQ(g_chooser.server, u"\\\\srv");
  EXPECT_EQ(g_chooser.printer, u"prn");
  EXPECT_EQ(g_chooser.filter, u"BMP:GIF:JPG:JPEG:TIF:TIFF:PCX:DCX:PNG:TGA:WMF:EMF");
  EXPECT_EQ(Field(Picture().filename, 260), u"D:\\marks\\logo.png");
  EXPECT_EQ(std::u16string(model_.printer_name()), u"\\\\srv\\prn");
}

}  // namespace
