/*
 * Connects the format, colour and smoothing controls to the profile in the shared model, and hosts
 * one child dialog per output format. Choosing a format writes it to the profile, notifies the
 * model's listeners and marks everything as pending; Update then swaps the sub-page, refills the
 * colour list and sets the smoothing box. Sub-page objects are made when the page opens, but their
 * windows only when first shown, so created_ has to be checked before a sub-page is used. Exchange
 * passes transfers on to the sub-pages that have windows.
 */
#include "driver/ui/FormatPage.h"

#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/SettingsDialog.h"
#include "driver/ui/SettingsTexts.h"

namespace ui {

namespace {

constexpr int kFormatList = 1134, kColourList = 1135, kSmoothingCheck = 1136;

// The row in the format list equals the index in the table below. PositionOf turns a format code
// into a row, and OnCommand reads the code back from the same index, so the list must stay in
// table order.
struct FormatEntry {
  uint32_t text;
  BYTE format;
};
// The format list in its display order.
constexpr FormatEntry kFormats[8] = {{37, kFormatBmp},  {42, kFormatDcx}, {38, kFormatGif},
                                     {39, kFormatJpeg}, {41, kFormatPcx}, {43, kFormatPng},
                                     {40, kFormatTiff}, {44, kFormatPdf}};

int PositionOf(BYTE format) {
  for (int i = 0; i < 8; ++i) {
    if (kFormats[i].format == format)
      return i;
  }
  // As a combo box position, -1 means no selection, which is what an unknown format code shows.
  return -1;
}

}  // namespace

FormatPage::FormatPage(SettingsDialog* owner) : SettingsPage(kFormatPageTemplate, owner) {}

// The windows go first, while the sub-page objects that handle their messages still exist. The
// IsWindow test covers children already destroyed together with their parent.
FormatPage::~FormatPage() {
  for (size_t i = 0; i < subs_.size(); ++i) {
    if (created_[i] && subs_[i] && subs_[i]->window() && IsWindow(subs_[i]->window()))
      DestroyWindow(subs_[i]->window());
  }
}

FormatSubPage* FormatPage::sub_page(int format) const {
  return format >= 0 && format < 8 ? subs_[static_cast<size_t>(format)].get() : nullptr;
}

bool FormatPage::sub_page_created(int format) const {
  return format >= 0 && format < 8 && created_[static_cast<size_t>(format)];
}

void FormatPage::OnInitDialog() {
  FitHeadings(1184, 1186);
  for (int format = 0; format < 8; ++format)
    subs_[static_cast<size_t>(format)] = MakeFormatSubPage(format, this);
  shown_ = -1;
  // Set before the base class runs, because Localize selects this row after filling the list.
  position_ = PositionOf(model_->profile.image.format);
  pending_ = ~0u;
  SettingsPage::OnInitDialog();
}

void FormatPage::Localize() {
  HWND list = GetDlgItem(window_, kFormatList);
  // Emptying the list also drops its selection, so position_ is selected again once the texts are
  // in.
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const FormatEntry& entry : kFormats) {
    const std::u16string text = TextOf(entry.text);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(position_), 0);
  Prn::TranslateDialog(window_, kFormatPageTemplate);
}

void FormatPage::ShowSubPage() {
  const BYTE format = model_->profile.image.format;
  // The old sub-page is hidden before the new format is checked, so an unknown format leaves the
  // area empty.
  if (shown_ >= 0 && shown_ != format) {
    if (HWND old = subs_[static_cast<size_t>(shown_)]->window())
      ShowWindow(old, SW_HIDE);
    shown_ = -1;
  }
  // A format byte outside the table (from a device mode or a profile) shows no sub-page.
  if (format >= 8)
    return;
  auto& sub = subs_[format];
  if (!created_[format])
    created_[format] = sub->Create(window_);
  if (created_[format]) {
    ShowWindow(sub->window(), SW_SHOW);
    shown_ = format;
  }
}

void FormatPage::FillColours() {
  HWND list = GetDlgItem(window_, kColourList);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  const BYTE format = model_->profile.image.format;
  const FormatHeader* header = ChosenFormat(model_->profile.image);
  if (!header || format >= 8)
    return;
  FormatSubPage* sub = subs_[format].get();
  LRESULT chosen = -1;
  for (int i = 0; i < kColourOptionCount; ++i) {
    const ColourOption& option = kColourOptions[i];
    if (!sub->SupportsColour(option, i))
      continue;
    const std::u16string text = TextOf(option.text);
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The item data is the index in kColourOptions, as formats offer different subsets. JPEG
    // accepts only options 3 and 5, so its second row carries 5.
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), i);
    // Depth and greyness must both match: 8 bits with the grey flag picks option 3, without it
    // option 4. The first match wins.
    if (chosen < 0 && option.bits_per_pixel == header->bpp &&
        option.grey == ((header->flags & kFormatGrey) != 0))
      chosen = at;
  }
  // A stored depth that no offered option matches shows the first one; the depth stays.
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(chosen < 0 ? 0 : chosen), 0);
}

void FormatPage::Update() {
  if (!window_)
    return;
  const uint32_t bits = pending_;
  pending_ = 0;
  FormatHeader* header = ChosenFormat(model_->profile.image);
  // The parts run in this order because the smoothing part can clear the dither flag that the
  // checkbox part then shows.
  if (bits & kSubPage) {
    ShowSubPage();
    FillColours();
  }
  if (bits & kSmoothing) {
    bool allowed = false;
    if (header) {
      // Grey counts as one extra bit, so smoothing is allowed for 8-bit colour (8) and 4-bit grey
      // (5), but not for 8-bit grey (9) or 24-bit colour. The flag is cleared as well, so a hidden
      // setting cannot stay on.
      allowed = header->bpp + ((header->flags & kFormatGrey) ? 1 : 0) < 9;
      if (!allowed)
        header->flags &= ~kFormatDither;
    }
    EnableWindow(GetDlgItem(window_, kSmoothingCheck), allowed ? TRUE : FALSE);
  }
  if (bits & (kSmoothing | 0x1)) {
    const bool dither = header && (header->flags & kFormatDither);
    CheckDlgButton(window_, kSmoothingCheck, dither ? BST_CHECKED : BST_UNCHECKED);
  }
  if (bits & kFormatSelection) {
    position_ = PositionOf(model_->profile.image.format);
    SendMessageW(GetDlgItem(window_, kFormatList), CB_SETCURSEL, static_cast<WPARAM>(position_), 0);
  }
}

LRESULT FormatPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  FormatHeader* header = ChosenFormat(model_->profile.image);
  if (id == kSmoothingCheck && code == BN_CLICKED) {
    *handled = true;
    if (header) {
      if (IsDlgButtonChecked(window_, kSmoothingCheck) == BST_CHECKED)
        header->flags |= kFormatDither;
      else
        header->flags &= ~kFormatDither;
    }
    model_->Notify(kChangeFormat);
  } else if (id == kFormatList && code == CBN_SELCHANGE) {
    *handled = true;
    const LRESULT at = SendMessageW(GetDlgItem(window_, kFormatList), CB_GETCURSEL, 0, 0);
    if (at >= 0 && at < 8) {
      position_ = static_cast<int>(at);
      model_->profile.image.format = kFormats[at].format;
      model_->Notify(kChangeFormat | kChangeComposition);
    }
    // Sub-page, colours and smoothing all depend on the format, so all of them are refreshed.
    pending_ = ~0u;
  } else if (id == kColourList && code == CBN_SELCHANGE) {
    *handled = true;
    HWND list = GetDlgItem(window_, kColourList);
    const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    const LRESULT option =
        at >= 0 ? SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0) : -1;
    if (header && option >= 0 && option < kColourOptionCount) {
      const ColourOption& chosen = kColourOptions[option];
      header->bpp = chosen.bits_per_pixel;
      // Both colour flags are cleared before the new ones are set; other flags, such as the dither
      // flag, survive.
      header->flags = (header->flags & ~(kFormatGrey | kFormatCmyk)) |
                      (chosen.grey ? kFormatGrey : 0) | (chosen.four_channel ? kFormatCmyk : 0);
      // The new depth may no longer allow smoothing, which the next Update works out.
      pending_ |= kSmoothing;
      model_->Notify(kChangeFormat);
    }
  }
  return Prn::kNoResult;
}

void FormatPage::Exchange(int direction) {
  for (size_t i = 0; i < subs_.size(); ++i) {
    if (!created_[i])
      continue;
    subs_[i]->Exchange(direction);
    // The sub-page shows its composition again as well, since the model may hold another value
    // after a reload.
    if (direction == 0)
      subs_[i]->RefreshComposition();
  }
  if (direction == 0) {
    position_ = PositionOf(model_->profile.image.format);
    Invalidate();
    Update();
  }
}

}  // namespace ui
