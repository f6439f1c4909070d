/*
 * Implements the child dialogs with the options of each output format and the tables they share
 * with the format page. Create finds the format's settings block in the profile, registers for
 * format changes and opens the window; header_ then points straight into the profile, so edits are
 * made in place. Update shows stored values according to the bits in pending_, OnCommand stores
 * choices and notifies the model, and Exchange(1) collects the fields that are read late. Formats
 * with a choice of compression share a list in which unusable entries are greyed.
 */
#include "driver/ui/FormatSubPages.h"

#include <algorithm>
#include <string>

#include "driver/shared/StringTable.h"
#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/FormatPage.h"
#include "driver/ui/SettingsDialog.h"
#include "driver/ui/SettingsTexts.h"

namespace ui {

// The index of a row matters: the colour list stores it as item data, and JpegSubPage picks its
// options by position. Rows must not be reordered without changing both.
const ColourOption kColourOptions[kColourOptionCount] = {
    {46, 1, false, false}, {48, 4, true, false},  {47, 4, false, false},
    {50, 8, true, false},  {49, 8, false, false}, {51, 24, false, false}};

// The list refers to these rows by index. The 0xFF row must stay first and be listed, because
// FillCompressions falls back to row 0 together with that value.
const CompressionEntry kCompressions[kCompressionCount] = {
    {57, 0xFF, 0}, {58, 0, 0}, {59, 2, 63}, {60, 3, 63}, {61, 4, 0}, {62, 7, 0}, {135, 6, 0}};

const char16_t* FormatName(int format) {
  static const char16_t* const kNames[8] = {u"BMP", u"GIF", u"JPG", u"TIF",
                                            u"PCX", u"DCX", u"PNG", u"PDF"};
  return format >= 0 && format < 8 ? kNames[format] : u"";
}

namespace {

constexpr int kCompositionList = 1135, kNoOptionsText = 1190;
// Indexed by format code, but read only for formats without a class of their own. The other
// classes pass their template number to the constructor themselves, so a changed number has to be
// changed in both places.
constexpr WORD kSubPageTemplates[8] = {126, 127, 128, 129, 130, 131, 136, 132};

void SetText(HWND dialog, int id, const std::u16string& text) {
  SetWindowTextW(GetDlgItem(dialog, id), text.c_str());
}

LRESULT AddItem(HWND list, const std::u16string& text, LPARAM data) {
  // The data is attached at the position the list reports, so it reaches the right row even if the
  // list sorts its entries.
  const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (at >= 0)
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
  return at;
}

// Selects the entry whose item data equals `data`; none: no selection.
void SelectData(HWND list, LPARAM data) {
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    if (SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) {
      SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return;
    }
  }
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

LPARAM SelectedData(HWND list) {
  const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
  return at < 0 ? CB_ERR : SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
}

// A byte field shown as -1 when it holds 0xFF.
LPARAM ByteData(BYTE value) {
  return value == 0xFF ? -1 : value;
}

template <typename Block>
Block* BlockOf(FormatHeader* header) {
  // Each format block starts with its header.
  return reinterpret_cast<Block*>(header);
}

class GifSubPage : public FormatSubPage {
 public:
  GifSubPage(FormatPage* page) : FormatSubPage(127, kFormatGif, page) {}
  // GIF images have a palette of at most 256 colours, so depths above 8 bits are not offered.
  bool SupportsColour(const ColourOption& option, int) override {
    return option.bits_per_pixel <= 8 && !option.four_channel;
  }
  void OnInitDialog() override {
    SendMessageW(GetDlgItem(window_, kDelay), EM_LIMITTEXT, 7, 0);
    FormatSubPage::OnInitDialog();
  }
  void Update() override {
    // The bits are copied first because the base class clears pending_. The other sub-pages follow
    // the same order; without it their own values would never be shown.
    const uint32_t bits = pending_;
    FormatSubPage::Update();
    // The stored delay is capped at the largest int before the conversion, as a bigger DWORD would
    // turn negative. A delay of 25 is shown as 2.5.
    if (bits & kValues)
      SetText(window_, kDelay,
              FormatLength(static_cast<int>(std::min<DWORD>(DWORD{Gif()->frame_delay}, 0x7FFFFFFF)),
                           1, 10));
  }
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override {
    // Typing only reports a modification. The text is parsed in TakeControls, when the page is
    // asked to hand over its values.
    if (LOWORD(static_cast<DWORD>(wparam)) == kDelay &&
        HIWORD(static_cast<DWORD>(wparam)) == EN_CHANGE) {
      *handled = true;
      if (!updating)
        model_->Notify(kChangeModified);
      return Prn::kNoResult;
    }
    return FormatSubPage::OnCommand(wparam, control, handled);
  }
  // Text that cannot be parsed, or a negative number, leaves the stored delay as it was.
  void TakeControls() override {
    int value = 0;
    // Tenths of a second, one decimal read; digits saturate rather than wrap.
    if (ParseLength(ControlText(window_, kDelay, 8), 1, 10, &value) && value >= 0)
      Gif()->frame_delay = static_cast<DWORD>(value);
  }

 private:
  static constexpr int kDelay = 1126;
  GifSettings* Gif() { return BlockOf<GifSettings>(header_); }
};

class JpegSubPage : public FormatSubPage {
 public:
  JpegSubPage(FormatPage* page) : FormatSubPage(128, kFormatJpeg, page) {}
  bool SupportsColour(const ColourOption&, int position) override {
    // Positions 3 and 5 of kColourOptions are 8-bit grey and 24-bit colour.
    return position == 3 || position == 5;
  }
  void OnInitDialog() override {
    SendMessageW(GetDlgItem(window_, kUpDown), UDM_SETRANGE32, 0, 100);
    FormatSubPage::OnInitDialog();
  }
  void Update() override {
    const uint32_t bits = pending_;
    FormatSubPage::Update();
    if (bits & kValues) {
      // Setting the text makes the edit control send EN_CHANGE at once. While updating is above
      // zero OnCommand ignores it, so showing a value does not count as an edit by the user.
      ++updating;
      SetText(window_, kQuality, UnsignedText(Jpeg()->quality));
      CheckDlgButton(window_, kProgressive, (Jpeg()->options & 1) ? BST_CHECKED : BST_UNCHECKED);
      --updating;
    }
  }
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override {
    const int id = LOWORD(static_cast<DWORD>(wparam));
    const WORD code = HIWORD(static_cast<DWORD>(wparam));
    if (id == kQuality && code == EN_CHANGE) {
      *handled = true;
      // The model hears of a change only when the text was a number; an emptied field keeps the
      // old quality and stays silent.
      if (!updating && TakeQuality())
        model_->Notify(kChangeModified);
      return Prn::kNoResult;
    }
    if (id == kProgressive && code == BN_CLICKED) {
      *handled = true;
      TakeProgressive();
      model_->Notify(kChangeModified);
      return Prn::kNoResult;
    }
    return FormatSubPage::OnCommand(wparam, control, handled);
  }
  void TakeControls() override {
    TakeQuality();
    TakeProgressive();
  }

 private:
  static constexpr int kQuality = 1127, kUpDown = 1126, kProgressive = 1113;
  JpegSettings* Jpeg() { return BlockOf<JpegSettings>(header_); }
  bool TakeQuality() {
    DWORD value = 0;
    // Text that is no number keeps the stored quality.
    if (!ParseUnsigned(ControlText(window_, kQuality), &value))
      return false;
    // A typed 250 is stored as 100; the edit field keeps its text until the values are shown
    // again.
    Jpeg()->quality = std::min<DWORD>(value, 100);
    return true;
  }
  // Only bit 0 of the options belongs to this checkbox; the others are left as they are.
  void TakeProgressive() {
    if (IsDlgButtonChecked(window_, kProgressive) == BST_CHECKED)
      Jpeg()->options |= 1;
    else
      Jpeg()->options &= ~1u;
  }
};

class TiffSubPage : public CompressionSubPage {
 public:
  TiffSubPage(FormatPage* page) : CompressionSubPage(129, kFormatTiff, page) {}
  void Localize() override {
    HWND segmentation = GetDlgItem(window_, kSegmentation);
    SendMessageW(segmentation, CB_RESETCONTENT, 0, 0);
    AddItem(segmentation, TextOf(64), -1);
    AddItem(segmentation, TextOf(65), 0);
    AddItem(segmentation, TextOf(66), 1);
    AddItem(segmentation, TextOf(67), 2);
    HWND fill = GetDlgItem(window_, kFillOrder);
    SendMessageW(fill, CB_RESETCONTENT, 0, 0);
    AddItem(fill, TextOf(125), -1);
    AddItem(fill, ResolveText(reinterpret_cast<uintptr_t>(u"MSB2LSB")), 1);
    AddItem(fill, ResolveText(reinterpret_cast<uintptr_t>(u"LSB2MSB")), 0);
    // Refilling the lists dropped their selections, so the stored values have to be selected
    // again.
    pending_ |= kValues;
    FormatSubPage::Localize();
  }
  void Update() override {
    const uint32_t bits = pending_;
    FormatSubPage::Update();
    if (bits & kValues) {
      // This may replace the stored compression by 0xFF when the depth no longer allows it, so the
      // value is read again below before the fill order is enabled or disabled.
      FillCompressions(&Tiff()->compression);
      SelectData(GetDlgItem(window_, kSegmentation), ByteData(Tiff()->segmentation));
      SelectData(GetDlgItem(window_, kFillOrder), ByteData(Tiff()->fill_order));
    }
    const BYTE compression = Tiff()->compression;
    // Fill order applies to the two CCITT codings, and to the 0xFF entry only at one bit per
    // pixel. With 0xFF and 24 bits, the list is disabled.
    const bool fill =
        compression == 2 || compression == 3 || (compression == 0xFF && header_->bpp == 1);
    EnableWindow(GetDlgItem(window_, kFillOrder), fill ? TRUE : FALSE);
  }
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override {
    const int id = LOWORD(static_cast<DWORD>(wparam));
    const WORD code = HIWORD(static_cast<DWORD>(wparam));
    if (code == CBN_SELCHANGE &&
        (id == kCompressionList || id == kSegmentation || id == kFillOrder)) {
      *handled = true;
      if (id == kCompressionList) {
        BYTE value = 0;
        // A greyed entry is not accepted: the stored value stays and the list is filled again to
        // show it.
        if (SelectedCompression(&value))
          Tiff()->compression = value;
        else
          pending_ |= kValues;
      } else {
        TakeLists();
      }
      model_->Notify(kChangeFormat);
      return Prn::kNoResult;
    }
    return CompressionSubPage::OnCommand(wparam, control, handled);
  }
  void TakeControls() override { TakeLists(); }

 private:
  static constexpr int kCompressionList = 1136, kSegmentation = 1137, kFillOrder = 1138;
  TiffSettings* Tiff() { return BlockOf<TiffSettings>(header_); }
  void TakeLists() {
    const LPARAM segmentation = SelectedData(GetDlgItem(window_, kSegmentation));
    if (segmentation != CB_ERR)
      Tiff()->segmentation = static_cast<BYTE>(segmentation);
    const LPARAM fill = SelectedData(GetDlgItem(window_, kFillOrder));
    if (fill != CB_ERR)
      Tiff()->fill_order = static_cast<BYTE>(fill);
  }
};

class PngSubPage : public FormatSubPage {
 public:
  PngSubPage(FormatPage* page) : FormatSubPage(136, kFormatPng, page) {}
  void OnInitDialog() override {
    SendMessageW(GetDlgItem(window_, kUpDown), UDM_SETRANGE32, 1, 9);
    FormatSubPage::OnInitDialog();
  }
  void Update() override {
    const uint32_t bits = pending_;
    FormatSubPage::Update();
    if (bits & kValues) {
      ++updating;
      SetText(window_, kLevel, UnsignedText(Png()->compression));
      --updating;
    }
  }
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override {
    if (LOWORD(static_cast<DWORD>(wparam)) == kLevel &&
        HIWORD(static_cast<DWORD>(wparam)) == EN_CHANGE) {
      *handled = true;
      DWORD typed = 0;
      // The level is stored while the user types, so there is nothing to collect later. A typed 0
      // becomes 1 and 42 becomes 9; the field is rewritten only in such a case, so that normal
      // typing is not disturbed.
      if (!updating && ParseUnsigned(ControlText(window_, kLevel), &typed)) {
        Png()->compression = std::clamp<DWORD>(typed, 1, 9);
        if (Png()->compression != typed)
          pending_ |= kValues;
        model_->Notify(kChangeModified);
      }
      return Prn::kNoResult;
    }
    return FormatSubPage::OnCommand(wparam, control, handled);
  }

 private:
  static constexpr int kLevel = 1137, kUpDown = 1136;
  PngSettings* Png() { return BlockOf<PngSettings>(header_); }
};

class PdfSubPage : public CompressionSubPage {
 public:
  PdfSubPage(FormatPage* page) : CompressionSubPage(132, kFormatPdf, page) {}
  void CompressionAvailability(bool* listed, bool* usable, BYTE value) override {
    FormatSubPage::CompressionAvailability(listed, usable, value);
    // Removes this one compression from the PDF list, where other formats still offer it.
    if (value == 4)
      *listed = false;
  }
  void OnInitDialog() override {
    // 63 characters: the profile file keeps no more, so a reloaded profile encrypts with the
    // same password.
    SendMessageW(GetDlgItem(window_, kPassword), EM_LIMITTEXT, 63, 0);
    CompressionSubPage::OnInitDialog();
  }
  void Localize() override {
    HWND standard = GetDlgItem(window_, kStandard);
    SendMessageW(standard, CB_RESETCONTENT, 0, 0);
    // The item data is the value stored in the profile; Update enables the password field for
    // value 2 only.
    AddItem(standard, TextOf(132), 0);
    AddItem(standard, TextOf(133), 1);
    AddItem(standard, TextOf(134), 2);
    HWND data = GetDlgItem(window_, kDataFormat);
    SendMessageW(data, CB_RESETCONTENT, 0, 0);
    AddItem(data, TextOf(68), 0);
    pending_ |= kValues;
    FormatSubPage::Localize();
  }
  void Update() override {
    const uint32_t bits = pending_;
    FormatSubPage::Update();
    if (bits & kValues) {
      ++updating;
      FillCompressions(&Pdf()->compression);
      SelectData(GetDlgItem(window_, kStandard), Pdf()->standard);
      // The list has a single entry, for value 0. Any other stored value shows no selection, and
      // TakeControls then leaves it alone.
      SendMessageW(GetDlgItem(window_, kDataFormat), CB_SETCURSEL,
                   Pdf()->data_format == 0 ? 0 : static_cast<WPARAM>(-1), 0);
      char16_t password[64] = {};
      // Copying 63 of 64 characters leaves the last one zero, so the text ends even if the stored
      // field is full.
      std::copy(Pdf()->password, Pdf()->password + 63, password);
      SetWindowTextW(GetDlgItem(window_, kPassword), password);
      --updating;
    }
    // Done on each call, not just for kValues, because choosing another standard stores it without
    // setting a pending bit.
    const BOOL protect = Pdf()->standard == 2 ? TRUE : FALSE;
    EnableWindow(GetDlgItem(window_, kPassword), protect);
    EnableWindow(GetDlgItem(window_, kPasswordLabel), protect);
  }
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override {
    const int id = LOWORD(static_cast<DWORD>(wparam));
    const WORD code = HIWORD(static_cast<DWORD>(wparam));
    if (id == kCompressionList && code == CBN_SELCHANGE) {
      *handled = true;
      BYTE value = 0;
      if (SelectedCompression(&value))
        Pdf()->compression = value;
      else
        pending_ |= kValues;
      model_->Notify(kChangeModified);
      return Prn::kNoResult;
    }
    if (id == kStandard && code == CBN_SELCHANGE) {
      *handled = true;
      const LPARAM value = SelectedData(GetDlgItem(window_, kStandard));
      // No selection gives a negative value, which this range test also rejects.
      if (value >= 0 && value <= 2)
        Pdf()->standard = static_cast<BYTE>(value);
      model_->Notify(kChangeModified);
      return Prn::kNoResult;
    }
    if (id == kPassword && code == EN_CHANGE) {
      *handled = true;
      // The password is not stored on each keystroke; TakeControls reads the whole field later.
      if (!updating)
        model_->Notify(kChangeModified);
      return Prn::kNoResult;
    }
    return CompressionSubPage::OnCommand(wparam, control, handled);
  }
  void TakeControls() override {
    Pdf()->data_format = SendMessageW(GetDlgItem(window_, kDataFormat), CB_GETCURSEL, 0, 0) == 0
                             ? 0
                             : Pdf()->data_format;
    // The buffer starts as zeros and is copied whole, so a shorter password also overwrites the
    // end of a longer earlier one.
    char16_t password[64] = {};
    GetWindowTextW(GetDlgItem(window_, kPassword), password, 64);
    std::copy(password, password + 64, Pdf()->password);
  }

 private:
  static constexpr int kCompressionList = 1136, kDataFormat = 1137, kStandard = 1138,
                       kPassword = 1126, kPasswordLabel = 1195;
  PdfSettings* Pdf() { return BlockOf<PdfSettings>(header_); }
};

}  // namespace

FormatSubPage::FormatSubPage(WORD template_id, int format, FormatPage* page)
    : SettingsPage(template_id, page ? page->owner() : nullptr), page_(page), format_(format) {}

std::unique_ptr<FormatSubPage> MakeFormatSubPage(int format, FormatPage* page) {
  switch (format) {
    case kFormatGif:
      return std::make_unique<GifSubPage>(page);
    case kFormatJpeg:
      return std::make_unique<JpegSubPage>(page);
    case kFormatTiff:
      return std::make_unique<TiffSubPage>(page);
    case kFormatPng:
      return std::make_unique<PngSubPage>(page);
    case kFormatPdf:
      return std::make_unique<PdfSubPage>(page);
    default:
      // The mask keeps the index inside the eight-entry table for any number: 8 would use entry 0.
      return std::make_unique<FormatSubPage>(kSubPageTemplates[static_cast<size_t>(format) & 7],
                                             format, page);
  }
}

bool FormatSubPage::Create(HWND parent) {
  // The order matters: the model is needed to find the header, and the header must be set before
  // the window is created, because CreateDialogParamW runs the initialisation before it returns.
  // The result is judged by window_, not by the handle returned.
  Attach();
  if (!model_)
    return false;
  header_ = FormatHeaderOf(model_->profile.image, format_);
  if (!header_)
    return false;
  model_->AddListener(this, Listener, kChangeFormat);
  CreateDialogParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(template_id_), parent,
                     Prn::Dialog::DialogProc, reinterpret_cast<LPARAM>(this));
  return window_ != nullptr;
}

// The model keeps a plain function and a context pointer; this turns the pair back into a call on
// the object that registered itself in Create.
void FormatSubPage::Listener(void* context, DWORD mask) {
  static_cast<FormatSubPage*>(context)->OnFormatChange(mask);
}

void FormatSubPage::OnFormatChange(DWORD) {}

void FormatSubPage::Exchange(int direction) {
  // Direction 1 means from the controls to the profile. Without a window there is nothing to read,
  // and the call goes to the base class.
  if (direction == 1 && window_) {
    TakeControls();
    return;
  }
  SettingsPage::Exchange(direction);
}

void FormatSubPage::OnInitDialog() {
  pending_ = ~0u;
  SettingsPage::OnInitDialog();
}

void FormatSubPage::FillComposition() {
  HWND list = GetDlgItem(window_, kCompositionList);
  // Not each template has to contain this list; without it there is nothing to fill.
  if (!list)
    return;
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  const uint32_t texts[3] = {54, 55, 56};
  // These are values of the low two bits of the composition byte. There is no entry for 1, so a
  // stored 1 shows no selection.
  const LPARAM values[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i)
    AddItem(list, TextWith(texts[i], FormatName(format_)), values[i]);
}

void FormatSubPage::Localize() {
  FillComposition();
  // The selection went with the old entries, so Update has to restore it.
  pending_ |= kComposition;
  Prn::TranslateDialog(window_, template_id_);
  if (HWND text = GetDlgItem(window_, kNoOptionsText))
    SetWindowTextW(text, TextWith(45, FormatName(format_)).c_str());
}

void FormatSubPage::RefreshComposition() {
  // The bit is set even without a window, while the controls are touched only when there is one.
  pending_ |= kComposition;
  if (window_)
    Update();
}

void FormatSubPage::Update() {
  if (!window_ || !header_)
    return;
  const uint32_t bits = pending_;
  pending_ = 0;
  if (bits & kComposition)
    SelectData(GetDlgItem(window_, kCompositionList), header_->composition & 3);
}

LRESULT FormatSubPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  if (id == kCompositionList && HIWORD(static_cast<DWORD>(wparam)) == CBN_SELCHANGE) {
    *handled = true;
    const LPARAM value = SelectedData(GetDlgItem(window_, kCompositionList));
    if (value >= 0 && value <= 3 && value != (header_->composition & 3)) {
      // Only the low two bits are replaced: 0x16 with the choice 3 becomes 0x17. Choosing the
      // current value again changes nothing and sends no notification.
      header_->composition = static_cast<BYTE>((header_->composition & ~3) | value);
      model_->Notify(kChangeComposition);
    }
  }
  return Prn::kNoResult;
}

void FormatSubPage::CompressionAvailability(bool* listed, bool* usable, BYTE value) {
  *listed = true;
  // The CCITT codings hold one bit per pixel only.
  *usable = !(value == 2 || value == 3) || header_->bpp == 1;
}

bool FormatSubPage::SupportsColour(const ColourOption& option, int) {
  return !option.four_channel;
}

void CompressionSubPage::OnInitDialog() {
  // Attached before the base class runs, because FillCompressions takes the list window from
  // compressions_ and does nothing without it.
  compressions_.AttachToWindow(GetDlgItem(window_, 1136));
  FormatSubPage::OnInitDialog();
}

void CompressionSubPage::OnFormatChange(DWORD mask) {
  FormatSubPage::OnFormatChange(mask);
  // A new colour depth can make compressions usable or unusable, so the list is rebuilt at once if
  // the window exists.
  pending_ |= kValues;
  if (window_)
    Update();
}

// Rebuilds the list for the current depth and selects the stored compression. The result tells
// whether the stored byte had to be changed.
bool CompressionSubPage::FillCompressions(BYTE* compression) {
  HWND list = compressions_.window();
  if (!list)
    return false;
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  int chosen = -1;
  for (int i = 0; i < kCompressionCount; ++i) {
    const CompressionEntry& entry = kCompressions[i];
    bool listed = false, usable = false;
    CompressionAvailability(&listed, &usable, entry.value);
    if (!listed)
      continue;
    std::u16string text = TextOf(entry.text);
    if (!usable && entry.suffix) {
      const std::u16string suffix = TextOf(entry.suffix);
      // A space is added only if the translated suffix does not start with one, so the two texts
      // are separated by at least one space.
      if (suffix.empty() || suffix[0] != u' ')
        text += u' ';
      text += suffix;
    }
    // The table index goes along as item data, because hidden entries shift the rows: PDF leaves
    // out index 4, so its row 4 stands for index 5.
    compressions_.Add(text.c_str(), i, !usable);
    if (usable && entry.value == *compression)
      chosen = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0)) - 1;
  }
  const BYTE before = *compression;
  // The stored compression is not listed or not usable, for example a CCITT coding after a change
  // to 24 bits, so the first row is selected and 0xFF stored.
  if (chosen < 0) {
    chosen = 0;
    *compression = 0xFF;
  }
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  return before != *compression;
}

bool CompressionSubPage::SelectedCompression(BYTE* value) {
  const LPARAM data = SelectedData(compressions_.window());
  // A greyed entry can still be picked in the list, so it is refused here; the callers then show
  // the stored value again.
  if (data == CB_ERR || GreyedList::IsGreyed(data))
    return false;
  if (data < 0 || data >= kCompressionCount)
    return false;  // positions past the table keep the old value
  *value = kCompressions[data].value;
  return true;
}

}  // namespace ui
