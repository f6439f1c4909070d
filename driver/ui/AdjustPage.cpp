/*
 * Shows the profile's crop and resize settings and writes the user's changes back to them.
 * OnCommand stores a change in the model at once, marks in pending_ the groups of controls that no
 * longer match, and notifies the model; Update redraws just the marked groups. `updating` is
 * raised while Update sets the controls, so that commands caused by its own changes do not notify
 * the model again.
 */
#include "driver/ui/AdjustPage.h"

#include <algorithm>

#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/SettingsDialog.h"
#include "driver/ui/SettingsTexts.h"

namespace ui {

namespace {

constexpr int kNoCrop = 1114, kAutoCrop = 1115, kColourCrop = 1116, kKeepSize = 1117,
              kResize = 1118, kCropColour = 1144, kBackground = 1145, kModeList = 1146,
              kToleranceBox = 1147, kWidth = 1126, kHeight = 1127;
// The crop mode is its radio button's offset from kNoCrop.
static_assert(kAutoCrop == kNoCrop + 1 && kColourCrop == kNoCrop + 2);
// A command code of our own: the tolerance list's edit field read after the list updated it.
constexpr WORD kEditChange = CBN_EDITCHANGE;

struct ResizeMode {
  uint32_t text;
  DWORD value;  // bit 0 width counts, bit 1 height counts, bit 2 background used
};
// adjust.zoom keeps the value above its lowest bit, which is the keep-or-resize choice: value 7
// with resizing on is stored as (7 << 1) | 1 = 15. The order here is the order of the list's
// entries, since a position in the list is used as an index into this array.
constexpr ResizeMode kModes[4] = {{84, 1}, {85, 2}, {83, 3}, {86, 7}};

}  // namespace

void AdjustPage::OnInitDialog() {
  FitHeadings(1184, 1185);
  crop_colour_.Setup(GetDlgItem(window_, kCropColour));
  background_.Setup(GetDlgItem(window_, kBackground));
  HWND tolerance = GetDlgItem(window_, kToleranceBox);
  // Entry n stands for n * 5 percent, from 0 to 100; OnCommand counts on this step when it works
  // from the position.
  for (DWORD percent = 0; percent <= 100; percent += 5)
    SendMessageW(tolerance, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(UnsignedText(percent).c_str()));
  // Marks every group, so that the next Update fills the whole page.
  pending_ = ~0u;
  SettingsPage::OnInitDialog();
}

void AdjustPage::FillModes() {
  HWND modes = GetDlgItem(window_, kModeList);
  SendMessageW(modes, CB_RESETCONTENT, 0, 0);
  for (const ResizeMode& mode : kModes)
    SendMessageW(modes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextOf(mode.text).c_str()));
}

void AdjustPage::Localize() {
  FillModes();
  crop_colour_.Setup(GetDlgItem(window_, kCropColour));
  background_.Setup(GetDlgItem(window_, kBackground));
  // Refilling the mode list dropped its selection, so the values have to be set again.
  pending_ |= kValues;
  Prn::TranslateDialog(window_, kAdjustPageTemplate);
}

void AdjustPage::Update() {
  if (!window_ || !model_)
    return;
  AdjustSettings& adjust = model_->profile.adjust;
  // Taken and cleared before any control is touched: a bit set by a command during this pass then
  // survives for the next one.
  const uint32_t bits = pending_;
  pending_ = 0;
  ++updating;
  if (bits & kValues) {
    // A stored mode above 2 has no button: the id 0 matches none of the three and leaves them all
    // clear.
    CheckRadioButton(window_, kNoCrop, kColourCrop,
                     adjust.crop_mode <= 2 ? kNoCrop + static_cast<int>(adjust.crop_mode) : 0);
    CheckRadioButton(window_, kKeepSize, kResize, kKeepSize + static_cast<int>(adjust.zoom & 1));
    // Stays -1, which clears the selection, when the stored bits match no entry: a zoom of 9 gives
    // 9 >> 1 = 4, which is not in kModes.
    int position = -1;
    for (int i = 0; i < 4; ++i)
      position = kModes[i].value == ((adjust.zoom >> 1) & 0x7F) ? i : position;
    SendMessageW(GetDlgItem(window_, kModeList), CB_SETCURSEL, static_cast<WPARAM>(position), 0);
    SetWindowTextW(GetDlgItem(window_, kWidth),
                   UnsignedText(static_cast<DWORD>(adjust.zoom_width)).c_str());
    SetWindowTextW(GetDlgItem(window_, kHeight),
                   UnsignedText(static_cast<DWORD>(adjust.zoom_height)).c_str());
    crop_colour_.SetColour(adjust.crop_color);
    background_.SetColour(adjust.zoom_bkcolor);
  }
  if (bits & kCropEnabling) {
    // Colour and tolerance matter to the colour crop alone, which is mode 2.
    const BOOL on = adjust.crop_mode == 2 ? TRUE : FALSE;
    EnableWindow(GetDlgItem(window_, kCropColour), on);
    EnableWindow(GetDlgItem(window_, kToleranceBox), on);
  }
  if (bits & kTolerance) {
    // The limit applies to what is shown; the stored value is left as it is.
    SetWindowTextW(GetDlgItem(window_, kToleranceBox),
                   UnsignedText(std::min<DWORD>(DWORD{adjust.crop_tolerance}, 100)).c_str());
  }
  if (bits & kResizeEnabling) {
    const bool on = (adjust.zoom & 1) != 0;
    // For example, a zoom of 5 has bit 0 set and 5 >> 1 = 2, so the list and the height are
    // enabled while width and background are not.
    const DWORD mode = (adjust.zoom >> 1) & 0x7F;
    EnableWindow(GetDlgItem(window_, kModeList), on ? TRUE : FALSE);
    EnableWindow(GetDlgItem(window_, kWidth), on && (mode & 1) ? TRUE : FALSE);
    EnableWindow(GetDlgItem(window_, kHeight), on && (mode & 2) ? TRUE : FALSE);
    EnableWindow(GetDlgItem(window_, kBackground), on && (mode & 4) ? TRUE : FALSE);
  }
  --updating;
}

LRESULT AdjustPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  AdjustSettings& adjust = model_->profile.adjust;
  *handled = true;
  if (id >= kNoCrop && id <= kColourCrop && code == BN_CLICKED) {
    adjust.crop_mode = static_cast<DWORD>(id - kNoCrop);
    pending_ |= kCropEnabling;
  } else if ((id == kKeepSize || id == kResize) && code == BN_CLICKED) {
    // Changes the lowest bit only, so the chosen mode survives a switch to keeping the size and
    // back.
    adjust.zoom = id == kResize ? (adjust.zoom | 1) : (adjust.zoom & ~1u);
    pending_ |= kResizeEnabling;
  } else if (id == kCropColour && code == CBN_SELCHANGE) {
    adjust.crop_color = crop_colour_.Selection(true);
  } else if (id == kBackground && code == CBN_SELCHANGE) {
    adjust.zoom_bkcolor = background_.Selection(true);
  } else if (id == kModeList && code == CBN_SELCHANGE) {
    const LRESULT at = SendMessageW(GetDlgItem(window_, kModeList), CB_GETCURSEL, 0, 0);
    // With nothing selected the position is negative and the stored mode stays.
    if (at >= 0 && at < 4)
      adjust.zoom = (adjust.zoom & 1) | (kModes[at].value << 1);
    pending_ |= kResizeEnabling;
  } else if (id == kToleranceBox && code == CBN_SELCHANGE) {
    // The edit field shows the chosen entry only after this notification: read it next turn.
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(kToleranceBox, kEditChange),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, kToleranceBox)));
    // Nothing is stored yet, so this leaves before the model is notified.
    return Prn::kNoResult;
  } else if (id == kToleranceBox && code == kEditChange) {
    // Reached by the message posted above and also by plain typing, because kEditChange equals
    // CBN_EDITCHANGE.
    DWORD typed = 0;
    HWND box = GetDlgItem(window_, kToleranceBox);
    std::u16string text = ControlText(window_, kToleranceBox, 16);
    const LRESULT at = SendMessageW(box, CB_GETCURSEL, 0, 0);
    // An empty field falls back on the selected entry: position 3 gives 15.
    if (text.empty() && at >= 0)
      text = UnsignedText(static_cast<DWORD>(at) * 5);
    if (!ParseUnsigned(text, &typed))
      return Prn::kNoResult;  // not a number: the tolerance stays
    adjust.crop_tolerance = std::min<DWORD>(typed, 100);
    // A typed 150 is stored as 100 and the field is marked to show that. A number within the limit
    // clears the mark, so that Update does not rewrite the field under the user's typing.
    if (typed != adjust.crop_tolerance)
      pending_ |= kTolerance;
    else
      pending_ &= ~kTolerance;
  } else if ((id == kWidth || id == kHeight) && code == EN_KILLFOCUS) {
    DWORD typed = 0;
    // Text that is not a number leaves the stored size alone.
    if (ParseUnsigned(ControlText(window_, id, 16), &typed)) {
      // The field is signed: a typed 3000000000 is limited to 2147483647 instead of turning
      // negative.
      const INT value = static_cast<INT>(std::min<DWORD>(typed, INT32_MAX));
      // The records are packed: each field is written by name, not through a reference.
      if (id == kWidth)
        adjust.zoom_width = value;
      else
        adjust.zoom_height = value;
    }
  } else {
    *handled = false;
    return Prn::kNoResult;
  }
  if (!updating)
    model_->Notify(kChangeAdjust | kChangeModified);
  return Prn::kNoResult;
}

}  // namespace ui
