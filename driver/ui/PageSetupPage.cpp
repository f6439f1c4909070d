#include "driver/ui/PageSetupPage.h"

#include <string>

#include "driver/shared/Forms.h"
#include "driver/shared/Localizer.h"
#include "driver/shared/StringTable.h"
#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/FormManager.h"
#include "driver/ui/Icons.h"
#include "driver/ui/SettingsDialog.h"
#include "driver/ui/SettingsTexts.h"

namespace ui {

namespace {

constexpr int kPaperCombo = 1014, kFormsButton = 139, kWidthEdit = 1001, kHeightEdit = 1002,
              kUnits = 1015, kPortrait = 1016, kLandscape = 1017, kResolutionList = 1005,
              kXDpiEdit = 1003, kYDpiEdit = 1004, kPortraitPicture = 1193, kLandscapePicture = 1194;
constexpr WORD kCustomCommand = 4;

struct Preset {
  uint32_t text;
  int x, y;
};
constexpr Preset kPresets[5] = {{31, 96, 96},
                                {32, 150, 150},
                                {33, 296, 192},
                                {34, 300, 300},
                                {35, 600, 600}};
// Units list positions and their unit codes.
constexpr uint8_t kUnitOfPosition[3] = {1, 0, 2};

}  // namespace

void PageSetupPage::OnInitDialog() {
  FitHeadings(1184, 1143);
  paper_ = &model_->profile.paper;
  if (HWND button = GetDlgItem(window_, kFormsButton)) {
    forms_button_.AttachToWindow(button);
    forms_button_.SetImages(IconDescriptor(0, 16, 4), 0xFFFFFFFFu);
  }
  portrait_picture_.Attach(GetDlgItem(window_, kPortraitPicture), IconDescriptor(11, 22, 0));
  landscape_picture_.Attach(GetDlgItem(window_, kLandscapePicture), IconDescriptor(11, 22, 1));
  if (model_->restricted()) {
    for (int id :
         {kPaperCombo, kWidthEdit, kHeightEdit, kPortrait, kLandscape, kUnits, kFormsButton})
      EnableWindow(GetDlgItem(window_, id), FALSE);
  }
  resolution_position_ = 5;
  pending_ = ~1u;
  SettingsPage::OnInitDialog();
}

void PageSetupPage::FillLists() {
  HWND units = GetDlgItem(window_, kUnits);
  SendMessageW(units, CB_RESETCONTENT, 0, 0);
  for (uint32_t text : {28u, 29u, 30u})
    SendMessageW(units, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextOf(text).c_str()));
  HWND presets = GetDlgItem(window_, kResolutionList);
  SendMessageW(presets, CB_RESETCONTENT, 0, 0);
  for (const Preset& preset : kPresets) {
    char16_t* text = nullptr;
    const std::u16string name = TextOf(preset.text);
    if (preset.x == preset.y) {
      const win::FormatArg args[] = {win::FormatArg(name.c_str()),
                                     win::FormatArg(static_cast<int32_t>(preset.x))};
      FormatText(&text, reinterpret_cast<uintptr_t>(u"%1!s! (%2!d! dpi)"), args, 2, ResolveText);
    } else {
      const win::FormatArg args[] = {win::FormatArg(name.c_str()),
                                     win::FormatArg(static_cast<int32_t>(preset.x)),
                                     win::FormatArg(static_cast<int32_t>(preset.y))};
      FormatText(&text, reinterpret_cast<uintptr_t>(u"%1!s! (%2!d!x%3!d! dpi)"), args, 3,
                 ResolveText);
    }
    SendMessageW(presets, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : u""));
    LocalText::Free(text);
  }
  SendMessageW(presets, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextOf(36).c_str()));
}

void PageSetupPage::Localize() {
  FillLists();
  pending_ |= kUnit | kResolution;
  Prn::TranslateDialog(window_, kPageSetupTemplate);
}

void PageSetupPage::ShowLength(int id, const PaperLength& length) {
  int decimals = 0, divisor = 1;
  std::u16string text;
  // A unit byte outside the three shows nothing rather than indexing past the rules.
  if (UnitDisplay(paper_->unit, &decimals, &divisor))
    text = FormatLength(length.Get(paper_->unit), decimals, divisor);
  SetWindowTextW(GetDlgItem(window_, id), text.c_str());
}

void PageSetupPage::Update() {
  if (!paper_ || !window_)
    return;
  const uint32_t bits = pending_;
  pending_ = 0;
  if (bits & kPaperList) {
    HWND list = GetDlgItem(window_, kPaperCombo);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    FormDatabase& forms = FormDatabase::Instance();
    for (uint16_t id : forms.Favorites()) {
      FormDatabase::Form form = forms.FindById(id);
      if (!form)
        continue;
      LRESULT at =
          SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(form->name.c_str()));
      SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), id);
    }
    LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Custom size"));
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), kCustomFormId);
  }
  if (bits & kPaperSelection) {
    HWND list = GetDlgItem(window_, kPaperCombo);
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    LRESULT chosen = -1;
    for (LRESULT i = 0; i + 1 < count && chosen < 0; ++i) {
      if (SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == paper_->form_id)
        chosen = i;
    }
    if (chosen < 0) {
      paper_->form_id = kCustomFormId;
      chosen = count - 1;
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  }
  if (bits & kOrientation) {
    CheckDlgButton(window_, kPortrait, paper_->orientation == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window_, kLandscape, paper_->orientation == 1 ? BST_UNCHECKED : BST_CHECKED);
  }
  if (bits & kWidth)
    ShowLength(kWidthEdit, paper_->x);
  if (bits & kHeight)
    ShowLength(kHeightEdit, paper_->y);
  if (bits & kUnit) {
    int position = -1;
    for (int i = 0; i < 3; ++i)
      position = kUnitOfPosition[i] == paper_->unit ? i : position;
    SendMessageW(GetDlgItem(window_, kUnits), CB_SETCURSEL, static_cast<WPARAM>(position), 0);
  }
  if (bits & kXDpi)
    SetWindowTextW(GetDlgItem(window_, kXDpiEdit), UnsignedText(paper_->x.dpi).c_str());
  if (bits & kYDpi)
    SetWindowTextW(GetDlgItem(window_, kYDpiEdit), UnsignedText(paper_->y.dpi).c_str());
  if (bits & kResolution)
    SendMessageW(GetDlgItem(window_, kResolutionList), CB_SETCURSEL,
                 static_cast<WPARAM>(resolution_position_), 0);
  if ((bits & kAnnounce) && !updating)
    model_->Notify(kChangePaper | kChangeModified);
}

void PageSetupPage::TakeLength(int id, PaperLength* length, uint32_t bits) {
  int decimals = 0, divisor = 1;
  if (!UnitDisplay(paper_->unit, &decimals, &divisor)) {
    pending_ |= bits;
    return;
  }
  const std::u16string typed = ControlText(window_, id);
  int value = 0;
  const DWORD before = length->length;
  if (ParseLength(typed, decimals, divisor, &value)) {
    length->Set(paper_->unit, value);
    // Shown back the same and unchanged: the paper stays the chosen form.
    if (length->length == before && length->Get(paper_->unit) == value) {
      pending_ |= bits;
      return;
    }
  }
  paper_->form_id = kCustomFormId;
  pending_ |= bits | kPaperSelection;
}

void PageSetupPage::TakeDpi(int id, PaperLength* length, PaperLength*, uint32_t bits) {
  const std::u16string typed = ControlText(window_, id);
  int value = 0;
  // Not a number: -1, which the resolution limit turns into 6000.
  if (typed.empty() || !ParseLength(typed, 0, 1, &value))
    value = -1;
  const DWORD before = length->length;
  length->SetDpi(paper_->unit, value);
  if (length->length != before) {
    paper_->form_id = kCustomFormId;
    pending_ |= kPaperSelection;
  }
  resolution_position_ = 5;
  pending_ |= bits;
}

LRESULT PageSetupPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  *handled = true;
  if (id == kFormsButton && code == BN_CLICKED) {
    if (FormDatabase::Instance().CanSave()) {
      RunFormManager(window_);
      pending_ = ~0u;
    } else {
      MessageBoxW(window_,
                  u"You cannot access the form manager due to security restrictions of the "
                  u"printing application.",
                  nullptr, MB_ICONERROR | MB_OK);
      pending_ = ~0u;
    }
  } else if (id == kPortrait && code == BN_CLICKED) {
    paper_->SetOrientation(1);
    pending_ |= 0x11;
  } else if (id == kLandscape && code == BN_CLICKED) {
    paper_->SetOrientation(0);
    pending_ |= 0x11;
  } else if ((id == kXDpiEdit || id == kYDpiEdit) && code == 1) {
    // Taken on the next turn of the loop, as its own command.
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, kCustomCommand),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, id)));
    pending_ = 0;
  } else if (id == kResolutionList && code == CBN_SELCHANGE) {
    const LRESULT position = SendMessageW(GetDlgItem(window_, kResolutionList), CB_GETCURSEL, 0, 0);
    if (position >= 0 && position < 5) {
      paper_->x.SetDpi(paper_->unit, kPresets[position].x);
      paper_->y.SetDpi(paper_->unit, kPresets[position].y);
      resolution_position_ = static_cast<int>(position);
    }
    pending_ |= 0xC1;
  } else if (id == kPaperCombo && code == CBN_SELCHANGE) {
    HWND list = GetDlgItem(window_, kPaperCombo);
    const LRESULT position = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (position >= 0) {
      paper_->form_id = static_cast<uint16_t>(
          SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(position), 0));
      if (FormDatabase::Form form = FormDatabase::Instance().FindById(paper_->form_id)) {
        paper_->unit = form->unit;
        paper_->x.Set(form->unit, form->width);
        paper_->y.Set(form->unit, form->height);
        pending_ |= 0x2D;
      }
    }
  } else if (id == kUnits && code == CBN_SELCHANGE) {
    const LRESULT position = SendMessageW(GetDlgItem(window_, kUnits), CB_GETCURSEL, 0, 0);
    if (position >= 0 && position < 3)
      paper_->unit = kUnitOfPosition[position];
    pending_ |= 0x0D;
  } else if (id == kXDpiEdit && (code == kCustomCommand || code == EN_KILLFOCUS)) {
    TakeDpi(kXDpiEdit, &paper_->x, &paper_->y, 0x141);
  } else if (id == kYDpiEdit && (code == kCustomCommand || code == EN_KILLFOCUS)) {
    TakeDpi(kYDpiEdit, &paper_->y, &paper_->x, 0x181);
  } else if (id == kWidthEdit && code == EN_KILLFOCUS) {
    TakeLength(kWidthEdit, &paper_->x, 0x07);
  } else if (id == kHeightEdit && code == EN_KILLFOCUS) {
    TakeLength(kHeightEdit, &paper_->y, 0x0B);
  } else {
    *handled = false;
  }
  return Prn::kNoResult;
}

void PageSetupPage::Exchange(int direction) {
  if (direction == 1 && window_) {
    paper_->SetOrientation(IsDlgButtonChecked(window_, kPortrait) == BST_CHECKED ? 1 : 0);
    return;
  }
  SettingsPage::Exchange(direction);
}

}  // namespace ui
