/*
 * Edits the text and picture watermark settings on two dialog pages that share a placement group.
 * The shared base works on a neutral placement value, and each page supplies the two accessors
 * that copy it from and to its own record in the model. Loading sets pending bits and Update
 * writes the marked fields into the controls. Storing reads the controls back, except for values
 * that were already kept when they changed. Two counters guard this cycle: one silences change
 * notifications while code writes to controls, the other holds back Update during translation.
 */
#include "driver/ui/WatermarkSubPages.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/Choosers.h"
#include "driver/ui/Icons.h"
#include "driver/ui/MacroMenu.h"
#include "driver/ui/SettingsTexts.h"
#include "platform/gdi/Gdi.h"
#include "platform/shell/Path.h"

namespace ui {

namespace {

// The placement group (both templates).
constexpr int kMethod = 1155, kStretch = 1161, kPosX = 1152, kPosY = 1153, kRotation = 1154,
              kMarginX = 1172, kMarginY = 1173;
// The text template.
constexpr int kText = 1126, kMacro = 1145, kFace = 1144, kSize = 1146, kColour = 1150,
              kTransparency = 1178, kBackground = 1157, kBackgroundTransparency = 1179;
constexpr int kStyleButtons[4] = {1147, 1148, 1149, 1156};  // B, I, U, F: style bits 0-3
// The picture template.
constexpr int kPictureFile = 1159, kBrowse = 1160;

// One entry of a translated list: the id of its text and the setting it stands for, kept as item
// data so that no setting depends on the wording.
struct ListEntry {
  uint32_t text;
  INT value;
};
constexpr ListEntry kMethods[3] = {{75, 0}, {76, 1}, {77, 2}};
constexpr ListEntry kHorizontal[3] = {{78, -1}, {82, 0}, {80, 1}};
constexpr ListEntry kVertical[3] = {{79, -1}, {82, 0}, {81, 1}};
constexpr INT kRotations[5] = {-90, -45, 0, 45, 90};
constexpr WORD kFontSizes[7] = {6, 8, 10, 12, 24, 32, 48};

constexpr char16_t kServerPictureFilter[] = u"BMP:GIF:JPG:JPEG:TIF:TIFF:PCX:DCX:PNG:TGA:WMF:EMF";
// Pairs of description and pattern, each ended by a null. The literal's own terminator adds the
// second null that closes the whole list.
constexpr char16_t kLocalPictureFilter[] =
    u"Images (*.BMP;*.GIF;*.JPG;*.JPEG;*.TIF;*.TIFF;*.PCX;*.DCX;*.PNG;*.TGA;*.WMF;*.EMF)\0"
    u"*.BMP;*.GIF;*.JPG;*.JPEG;*.TIF;*.TIFF;*.PCX;*.DCX;*.PNG;*.TGA;*.WMF;*.EMF\0";

void FillList(HWND list, const ListEntry* entries, size_t count) {
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < count; ++i) {
    // The value is attached at the index the list returns, so the pairing holds wherever the entry
    // was inserted.
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>(TextOf(entries[i].text).c_str()));
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at),
                 static_cast<LPARAM>(entries[i].value));
  }
}

// Selects the first entry whose value equals `value`, or the first entry when none does.
void SelectValue(HWND list, INT value) {
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  LRESULT position = 0;
  for (LRESULT i = 0; i < count; ++i) {
    // Some entries hold -1, which is also the value of CB_ERR, so the loop is bounded by the count
    // and not by the returned value. The cast brings the pointer-sized item data back to a signed
    // value such as -90.
    if (static_cast<INT>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == value) {
      position = i;
      break;
    }
  }
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
}

// The value of the selection, or of the first entry when nothing valid is selected.
INT SelectedValue(HWND list) {
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 without a selection; the first entry then stands in, and an empty list
  // yields 0.
  if (at < 0 || at >= count)
    at = 0;
  return count > 0
             ? static_cast<INT>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0))
             : 0;
}

// The two records are different types with the same placement field names, so one template serves
// both. A field added here also belongs in StorePlacementIn, or it would be shown but not stored.
template <class Record>
WatermarkPlacement PlacementOf(const Record& r) {
  WatermarkPlacement p;
  p.method = r.layout;
  p.stretch = r.stretch;
  p.x = r.pos_x;
  p.y = r.pos_y;
  p.angle = r.angle;
  p.margin_x = r.margin_x;
  p.margin_y = r.margin_y;
  return p;
}

template <class Record>
void StorePlacementIn(Record* r, const WatermarkPlacement& p) {
  r->layout = p.method;
  r->stretch = p.stretch;
  r->pos_x = p.x;
  r->pos_y = p.y;
  r->angle = p.angle;
  r->margin_x = p.margin_x;
  r->margin_y = p.margin_y;
}

// Copies `text` into a fixed field of `capacity` units, cut and zero-filled. The fields lie in
// packed records, possibly at odd addresses: they are reached through byte copies only.
void CopyField(const std::u16string& text, void* field, size_t capacity) {
  // "Arial" in a field of 32 becomes 5 characters and 27 zeros, so nothing of a longer earlier
  // text remains. At most 31 characters fit, which keeps a terminator; the capacity must be at
  // least 1.
  std::u16string out = text.substr(0, capacity - 1);
  out.resize(capacity, u'\0');
  std::memcpy(field, out.data(), capacity * sizeof(char16_t));
}

std::u16string FieldText(const void* field, size_t capacity) {
  std::u16string text(capacity, u'\0');
  std::memcpy(text.data(), field, capacity * sizeof(char16_t));
  // A field filled to its end without a terminator is taken whole, since substr then gets npos as
  // its length.
  return text.substr(0, text.find(u'\0'));
}

// Collects the full names of the regular TrueType faces (weight 400, upright, not underlined).
int AddFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM param) {
  // EnumFontFamiliesExW passes the extended structure behind the LOGFONTW pointer, which is where
  // the full name comes from.
  const auto* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  if ((type & TRUETYPE_FONTTYPE) && font->lfWeight == 400 && !font->lfItalic &&
      !font->lfUnderline) {
    HWND list = reinterpret_cast<HWND>(param);
    const auto* name = reinterpret_cast<const char16_t*>(full->elfFullName);
    // One entry per face: the enumeration reports a face once per character set.
    if (SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(name)) < 0)
      SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  // A nonzero result continues the enumeration, also after a face that was skipped.
  return 1;
}

}  // namespace

// The shared part.

void WatermarkSubPage::Exchange(int direction) {
  // Direction 0 loads the model into the controls by marking everything as pending; any other
  // value stores the placement.
  if (direction == 0) {
    pending_ = ~0u;
    placement_pending_ = kPlacementPending;
    if (window_)
      Update();
  } else if (window_) {
    StorePlacement();
  }
}

// The object travels as the creation parameter. Success is judged by window_ being set, not by the
// returned handle.
bool WatermarkSubPage::Create(HWND parent) {
  CreateDialogParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(template_id_), parent, GetDialogProc(),
                     reinterpret_cast<LPARAM>(this));
  return window_ != nullptr;
}

// Refilling a list loses its selection, hence the full set of pending bits. The rotation list is
// left alone because its texts are numbers that need no translation.
void WatermarkSubPage::Localize() {
  // A counter rather than a flag, so that nested sections do not end the silence too early.
  ++updating_;
  FillList(GetDlgItem(window_, kMethod), kMethods, 3);
  FillList(GetDlgItem(window_, kPosX), kHorizontal, 3);
  FillList(GetDlgItem(window_, kPosY), kVertical, 3);
  --updating_;
  // Translating writes the template's texts into the fields too, and their change
  // notifications would refresh the page halfway through: the page is refreshed after it.
  pending_ = ~0u;
  placement_pending_ = kPlacementPending;
  ++translating_;
  ++updating_;
  Prn::TranslateDialog(window_, template_id_);
  --updating_;
  --translating_;
}

void WatermarkSubPage::FillRotations() {
  HWND list = GetDlgItem(window_, kRotation);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (INT angle : kRotations) {
    // UnsignedText takes no negative numbers, so -45 is built from "-", "45" and the degree sign.
    // The signed angle itself is kept as item data.
    const std::u16string text = (angle < 0 ? u"-" + UnsignedText(static_cast<DWORD>(-angle))
                                           : UnsignedText(static_cast<DWORD>(angle))) +
                                u"°";
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(angle));
  }
}

void WatermarkSubPage::UpdatePlacement() {
  if (!(placement_pending_ & kPlacementPending))
    return;
  // Cleared before the controls are written, so a request that arrives during the writing is kept
  // for the next Update. The placement is a copy, so those writes cannot alter the values still to
  // be shown.
  placement_pending_ = 0;
  const WatermarkPlacement p = placement();
  ++updating_;
  SelectValue(GetDlgItem(window_, kRotation), p.angle);
  SelectValue(GetDlgItem(window_, kMethod), p.method);
  SelectValue(GetDlgItem(window_, kPosX), p.x);
  SelectValue(GetDlgItem(window_, kPosY), p.y);
  CheckDlgButton(window_, kStretch, p.stretch ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextW(window_, kMarginX, UnsignedText(static_cast<DWORD>(p.margin_x)).c_str());
  SetDlgItemTextW(window_, kMarginY, UnsignedText(static_cast<DWORD>(p.margin_y)).c_str());
  --updating_;
}

void WatermarkSubPage::StorePlacement() {
  // Starts from the stored placement, so whatever is not read below keeps its value.
  WatermarkPlacement p = placement();
  p.method = static_cast<BYTE>(SelectedValue(GetDlgItem(window_, kMethod)));
  p.x = SelectedValue(GetDlgItem(window_, kPosX));
  p.y = SelectedValue(GetDlgItem(window_, kPosY));
  p.angle = SelectedValue(GetDlgItem(window_, kRotation));
  p.stretch = IsDlgButtonChecked(window_, kStretch) == BST_CHECKED ? 1 : 0;
  // A margin field that holds no number keeps the stored margin.
  DWORD margin = 0;
  // Limited before the cast, because the margin is signed: a parsed 3000000000 is stored as
  // 2147483647 and not as a negative number.
  if (ParseUnsigned(ControlText(window_, kMarginX, 16), &margin))
    p.margin_x = static_cast<INT>(std::min<DWORD>(margin, INT32_MAX));
  if (ParseUnsigned(ControlText(window_, kMarginY, 16), &margin))
    p.margin_y = static_cast<INT>(std::min<DWORD>(margin, INT32_MAX));
  set_placement(p);
}

// Returns whether the control belongs to the placement group, whatever the notification code, so
// the caller can tell foreign commands apart. A change is only announced here; the values are read
// in StorePlacement.
bool WatermarkSubPage::PlacementCommand(int id, WORD code) {
  if (id == kStretch) {
    if (code == BN_CLICKED)
      Changed();
    return true;
  }
  // Relies on the ids of the two positions, the rotation and the method being consecutive, 1152 to
  // 1155. Renumbering one of them, or putting another control in between, breaks this test.
  if (id >= kPosX && id <= kMethod) {
    if (code == CBN_SELCHANGE)
      Changed();
    return true;
  }
  if (id == kMarginX || id == kMarginY) {
    if (code == EN_CHANGE)
      Changed();
    return true;
  }
  return false;
}

void WatermarkSubPage::Changed() {
  // Writing to an edit field raises EN_CHANGE just as typing does; the counter keeps such writes
  // from marking the settings as modified.
  if (!updating_ && model_)
    model_->Notify(kChangeModified);
}

// The text page.

TextWatermarkPage::TextWatermarkPage(WatermarkPage* owner, SettingsModel* model)
    : WatermarkSubPage(kTextWatermarkTemplate, owner, model),
      styles_{FlatButton(FlatButton::kToggle), FlatButton(FlatButton::kToggle),
              FlatButton(FlatButton::kToggle), FlatButton(FlatButton::kToggle)} {}

WORD TextWatermarkPage::ClampSize(DWORD size) {
  // Clamped before it is narrowed: 65537 becomes 1024, whereas cutting it to 16 bits first would
  // give 1. A size of 0 becomes 1.
  return static_cast<WORD>(std::clamp<DWORD>(size, 1, 1024));
}

// This and set_placement tie the shared placement code to the text record; the picture page has
// the same pair for its own record.
WatermarkPlacement TextWatermarkPage::placement() const {
  return PlacementOf(model_->profile.watermark.text);
}

void TextWatermarkPage::set_placement(const WatermarkPlacement& placement) {
  StorePlacementIn(&model_->profile.watermark.text, placement);
}

void TextWatermarkPage::FillFonts() {
  HWND list = GetDlgItem(window_, kFace);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  HDC screen = GetDC(nullptr);
  LOGFONTW filter{};
  filter.lfCharSet = ANSI_CHARSET;
  filter.lfPitchAndFamily = DEFAULT_PITCH;
  // The list handle goes along as the callback parameter, and AddFace adds the matching faces to
  // it.
  EnumFontFamiliesExW(screen, &filter, AddFace, reinterpret_cast<LPARAM>(list), 0);
  ReleaseDC(nullptr, screen);
}

void TextWatermarkPage::OnInitDialog() {
  colour_.Setup(GetDlgItem(window_, kColour));
  background_.Setup(GetDlgItem(window_, kBackground));
  if (HWND control = GetDlgItem(window_, kMacro)) {
    macro_button_.AttachToWindow(control);
    macro_button_.SetImages(IconDescriptor(0, 16, 0), IconDescriptor(0, 16, 1));
  }
  for (size_t i = 0; i < 4; ++i) {
    // A button missing from the template is skipped; its index still stands for the same style
    // bit.
    if (HWND control = GetDlgItem(window_, kStyleButtons[i])) {
      styles_[i].AttachToWindow(control);
      styles_[i].SetImages(IconDescriptor(2, 16, static_cast<uint32_t>(i)), 0xFFFFFFFFu);
    }
  }
  FillFonts();
  HWND sizes = GetDlgItem(window_, kSize);
  for (WORD size : kFontSizes)
    SendMessageW(sizes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(UnsignedText(size).c_str()));
  for (int id : {kTransparency, kBackgroundTransparency}) {
    HWND list = GetDlgItem(window_, id);
    // Gives eleven entries, 0 to 100. OnCommand computes the percentage as position times ten, so
    // a change of step or order must be made there too.
    for (DWORD percent = 0; percent <= 100; percent += 10)
      SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(UnsignedText(percent).c_str()));
  }
  // The lists must be filled before values can be selected in them, so this comes before the first
  // refresh.
  FillRotations();
  pending_ = ~0u;
  placement_pending_ = kPlacementPending;
  Localize();
}

void TextWatermarkPage::RefreshText() {
  const uint32_t bits = pending_;
  // Taken and cleared first, so that bits set while the controls are written wait for the next
  // round.
  pending_ = 0;
  if (!bits)
    return;
  const WatermarkText& text = model_->profile.watermark.text;
  ++updating_;
  if (bits & kTransparencies) {
    SetDlgItemTextW(window_, kTransparency, UnsignedText(text.transparency).c_str());
    SetDlgItemTextW(window_, kBackgroundTransparency, UnsignedText(text.bk_transparency).c_str());
  }
  // When only the transparencies are pending, the other controls stay untouched, so correcting a
  // percentage does not rewrite the text field. With all bits set, both blocks run.
  if (bits != kTransparencies) {
    const BYTE style = text.style;
    // Style 5 has bits 0 and 2 set and so checks the B and U buttons.
    for (size_t i = 0; i < 4; ++i)
      styles_[i].SetChecked((style >> i) & 1);
    SetDlgItemTextW(window_, kText, FieldText(text.text, 128).c_str());
    SetDlgItemTextW(window_, kSize, UnsignedText(text.size).c_str());
    colour_.SetColour(text.color);
    background_.SetColour(text.bk_color);
    // The first face that begins with the stored name; none selected when the system lacks it.
    const std::u16string face = FieldText(text.face, 32);
    HWND faces = GetDlgItem(window_, kFace);
    const LRESULT at = face.empty() ? CB_ERR
                                    : SendMessageW(faces, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                                   reinterpret_cast<LPARAM>(face.c_str()));
    // CB_ERR is -1, which clears the selection. Exchange recognises that state and keeps the
    // stored face.
    SendMessageW(faces, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
  --updating_;
}

void TextWatermarkPage::Update() {
  // During translation the pending bits are left as they are, so the refresh is put off and not
  // lost.
  if (!window_ || !model_ || translating_)
    return;
  RefreshText();
  UpdatePlacement();
}

void TextWatermarkPage::SetStyle(int bit, bool on) {
  WatermarkText& text = model_->profile.watermark.text;
  const BYTE mask = static_cast<BYTE>(1u << bit);
  // Only the given bit changes: with bit 1, style 5 becomes 7 when switched on and returns to 5
  // when switched off.
  text.style = static_cast<BYTE>(on ? (text.style | mask) : (text.style & ~mask));
  styles_[bit].SetChecked(on);
}

void TextWatermarkPage::ReadTransparency(int id) {
  WatermarkText& text = model_->profile.watermark.text;
  DWORD typed = 0;
  if (!ParseUnsigned(ControlText(window_, id, 16), &typed)) {
    pending_ |= kTransparencies;  // not a number: the setting stays and the field shows it
  } else {
    // A typed 250 is stored as 100, and the pending bit makes the next Update correct the field. A
    // typed 40 is stored as it is and the field is left alone.
    const DWORD value = std::min<DWORD>(typed, 100);
    if (value != typed)
      pending_ |= kTransparencies;
    if (id == kTransparency)
      text.transparency = value;
    else
      text.bk_transparency = value;
  }
  Changed();
}

LRESULT TextWatermarkPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  // The command is assumed to be handled; only the last branch, when the placement group does not
  // know the control either, takes that back.
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  *handled = true;
  if (!model_)
    return Prn::kNoResult;
  if (id == kMacro && code == BN_CLICKED) {
    HWND edit = GetDlgItem(window_, kText);
    SetFocus(edit);
    if (InsertMacroFromMenu(GetDlgItem(window_, kMacro), edit, model_->expander(),
                            kWatermarkMacroMenu))
      Changed();
    return Prn::kNoResult;
  }
  for (int bit = 0; bit < 4; ++bit) {
    if (id == kStyleButtons[bit]) {
      // The bit follows the click; the button shows the bit (a mouse press may have flipped
      // the button's own state already).
      if (code == BN_CLICKED) {
        SetStyle(bit, !((model_->profile.watermark.text.style >> bit) & 1));
        Changed();
      }
      return Prn::kNoResult;
    }
  }
  // A new face is only announced here; its name is read from the list when the page is stored.
  if ((id == kFace || id == kColour || id == kBackground) && code == CBN_SELCHANGE) {
    WatermarkText& text = model_->profile.watermark.text;
    // A colour is kept at once: choosing "Custom..." asks for the colour now, not at saving.
    if (id == kColour)
      text.color = colour_.Selection(true);
    else if (id == kBackground)
      text.bk_color = background_.Selection(true);
    Changed();
  } else if ((id == kText && code == EN_CHANGE) ||
             (id == kSize && (code == CBN_EDITCHANGE || code == CBN_SELCHANGE))) {
    Changed();
  } else if ((id == kTransparency || id == kBackgroundTransparency) && code == CBN_SELCHANGE) {
    // A chosen entry is a valid percentage: 0, 10, ... 100 by position.
    const LRESULT at = SendMessageW(GetDlgItem(window_, id), CB_GETCURSEL, 0, 0);
    // Position 3 means 30 percent. The position is used because the edit part of a combo box does
    // not yet hold the new text when CBN_SELCHANGE arrives.
    if (at >= 0 && at <= 10) {
      WatermarkText& text = model_->profile.watermark.text;
      const DWORD value = static_cast<DWORD>(at) * 10;
      if (id == kTransparency)
        text.transparency = value;
      else
        text.bk_transparency = value;
      Changed();
    }
  } else if ((id == kTransparency || id == kBackgroundTransparency) && code == CBN_KILLFOCUS) {
    // Typed values are read when the field loses the focus, so a half-typed number is neither
    // limited nor replaced.
    ReadTransparency(id);
  } else if (!PlacementCommand(id, code)) {
    *handled = false;
  }
  return Prn::kNoResult;
}

void TextWatermarkPage::Exchange(int direction) {
  // Without a window there are no controls to read, and the model stays as it is.
  if (!window_)
    return;
  if (direction == 0) {
    WatermarkSubPage::Exchange(0);
    return;
  }
  WatermarkText& text = model_->profile.watermark.text;
  // Without a selection (the system lacks the stored face) the stored face stays: saving the
  // page must not erase it.
  if (SendMessageW(GetDlgItem(window_, kFace), CB_GETCURSEL, 0, 0) >= 0)
    CopyField(ControlText(window_, kFace, 32), text.face, 32);
  DWORD size = 0;
  // A size field without a number keeps the stored size.
  if (ParseUnsigned(ControlText(window_, kSize, 16), &size))
    text.size = ClampSize(size);
  // Rebuilt from the buttons alone: B and F checked give 1 + 8 = 9, and the four upper bits end up
  // zero.
  BYTE style = 0;
  for (size_t i = 0; i < 4; ++i)
    style = static_cast<BYTE>(style | (styles_[i].checked() ? 1u << i : 0u));
  text.style = style;
  text.color = colour_.Selection(false);
  text.bk_color = background_.Selection(false);
  // At most 127 characters are kept, as the field of 128 needs its terminator.
  CopyField(ControlText(window_, kText, 128), text.text, 128);
  // The transparencies are not read here, because OnCommand and ReadTransparency already stored
  // them when they changed.
  StorePlacement();
}

// The picture page.

WatermarkPlacement PictureWatermarkPage::placement() const {
  return PlacementOf(model_->profile.watermark.picture);
}

void PictureWatermarkPage::set_placement(const WatermarkPlacement& placement) {
  StorePlacementIn(&model_->profile.watermark.picture, placement);
}

void PictureWatermarkPage::OnInitDialog() {
  if (HWND control = GetDlgItem(window_, kBrowse)) {
    browse_.AttachToWindow(control);
    browse_.SetImages(IconDescriptor(0, 16, 2), IconDescriptor(0, 16, 3));
  }
  pending_ = ~0u;
  placement_pending_ = kPlacementPending;
  // The rotation entries must exist before the first UpdatePlacement, which looks up the stored
  // angle among them.
  FillRotations();
  Localize();
}

void PictureWatermarkPage::Update() {
  if (!window_ || !model_ || translating_)
    return;
  // Taken first: writing the field sends EN_CHANGE, and the framework updates after it.
  const uint32_t bits = pending_;
  pending_ = 0;
  if (bits & kFileField) {
    // Silences the EN_CHANGE of this write; OnCommand would otherwise take it for typing and store
    // the text back into the record.
    ++updating_;
    SetDlgItemTextW(window_, kPictureFile,
                    FieldText(model_->profile.watermark.picture.filename, MAX_PATH).c_str());
    --updating_;
  }
  UpdatePlacement();
}

void PictureWatermarkPage::Browse() {
  WatermarkPicture& picture = model_->profile.watermark.picture;
  std::u16string server;
  const ChooserTarget target = ChooserTargetOf(model_->printer_name(), &server);
  char16_t path[MAX_PATH] = {};
  // The chooser gets a copy of the stored name to start from, so the record changes only when a
  // file was picked.
  CopyField(FieldText(picture.filename, MAX_PATH), path, MAX_PATH);
  if (PickFile(window_, target, target.server ? kServerPictureFilter : kLocalPictureFilter, u"",
               path)) {
    CopyField(path, picture.filename, MAX_PATH);
    // The field is not written here; the pending bit lets the next Update show the new name.
    pending_ |= kFileField;
  }
  Changed();
}

LRESULT PictureWatermarkPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  *handled = true;
  if (!model_)
    return Prn::kNoResult;
  if (id == kBrowse) {
    if (code == BN_CLICKED)
      Browse();
  } else if (id == kPictureFile) {
    if (code == EN_CHANGE && !updating_) {
      char16_t path[MAX_PATH] = {};
      GetDlgItemTextW(window_, kPictureFile, path, MAX_PATH);
      // Blanks at both ends are removed from the stored copy only. The field keeps what was typed,
      // so the caret does not jump.
      PathRemoveBlanksW(path);
      CopyField(path, model_->profile.watermark.picture.filename, MAX_PATH);
      Changed();
    }
  } else if (!PlacementCommand(id, code)) {
    *handled = false;
  }
  return Prn::kNoResult;
}

void PictureWatermarkPage::Exchange(int direction) {
  if (!window_)
    return;
  if (direction == 0) {
    pending_ |= kFileField;
    WatermarkSubPage::Exchange(0);
    return;
  }
  // The file field is stored as it changes: only the placement remains.
  StorePlacement();
}

}  // namespace ui
