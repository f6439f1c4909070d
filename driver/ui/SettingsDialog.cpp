#include "driver/ui/SettingsDialog.h"

#include <atomic>
#include <string>

#include "driver/shared/Localizer.h"
#include "driver/shared/ProductSettings.h"
#include "driver/shared/StringTable.h"
#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/AboutPage.h"
#include "driver/ui/AdjustPage.h"
#include "driver/ui/AdvancedPage.h"
#include "driver/ui/FormatPage.h"
#include "driver/ui/Icons.h"
#include "driver/ui/OutputLocationPage.h"
#include "driver/ui/PageSetupPage.h"
#include "driver/ui/PostPrintPage.h"
#include "driver/ui/PreviewPanel.h"
#include "driver/ui/WatermarkPage.h"
#include "platform/gdi/UserDraw.h"
#include "platform/shell/ShellExecute.h"
#include "platform/user/CommDlg.h"
#include "platform/win/Status.h"

namespace ui {

namespace {

constexpr uint32_t kPendingShow = 0x1;
constexpr uint32_t kPendingMark = 0x2;
constexpr WORD kPageTemplates[kPageCount] = {101, 102, 103, 104, 105, 106, 107, 180};

std::unique_ptr<SettingsPage> PlainPages(int slot, SettingsDialog* owner) {
  if (slot == kPageSetup)
    return std::make_unique<PageSetupPage>(owner);
  if (slot == kPageFormat)
    return std::make_unique<FormatPage>(owner);
  if (slot == kPageAdjust)
    return std::make_unique<AdjustPage>(owner);
  if (slot == kPageWatermark)
    return std::make_unique<WatermarkPage>(owner);
  if (slot == kPageOutput)
    return std::make_unique<OutputLocationPage>(owner);
  if (slot == kPagePostPrint)
    return std::make_unique<PostPrintPage>(owner);
  if (slot == kPageAdvanced)
    return std::make_unique<AdvancedPage>(owner);
  if (slot == kPageAbout)
    return std::make_unique<AboutPage>(owner);
  return std::make_unique<SettingsPage>(PageTemplate(slot), owner);
}

std::atomic<PageFactory> g_factory{nullptr};
// Open settings dialogs: the last one to close releases the image strips and GDI+.
std::atomic<int> g_open{0};

RECT ChildRect(HWND dialog, int id) {
  RECT rect{};
  HWND child = GetDlgItem(dialog, id);
  if (!child)
    return rect;
  GetWindowRect(child, &rect);
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  MapWindowPoints(nullptr, dialog, corners, 2);
  return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

}  // namespace

WORD PageTemplate(int slot) {
  return slot >= 0 && slot < kPageCount ? kPageTemplates[slot] : 0;
}

void SettingsDialog::SetPageFactory(PageFactory factory) {
  g_factory.store(factory);
}

SettingsDialog::SettingsDialog(SettingsModel* model)
    : TSL::Dialog(kSettingsTemplate), title_(GetString(10)), model_(model) {
  ++g_open;
}

SettingsDialog::~SettingsDialog() {
  for (Slot& slot : pages_) {
    if (slot.created && slot.page && slot.page->window() && IsWindow(slot.page->window()))
      DestroyWindow(slot.page->window());
  }
  if (header_font_)
    DeleteObject(header_font_);
  if (--g_open == 0)
    ShutdownGdiplus();
}

void SettingsDialog::OnInitDialog() {
  SetForegroundWindow(window_);
  PageFactory factory = g_factory.load();
  if (!factory)
    factory = PlainPages;
  for (int i = 0; i < kPageCount; ++i) {
    Slot& slot = pages_[static_cast<size_t>(i)];
    slot.page = factory(i, this);
    if (!slot.page)
      slot.page = PlainPages(i, this);
    slot.page->Attach();
    slot.page->OnAttached();
  }
  const RECT list = ChildRect(window_, kPageListId);
  const RECT frame = ChildRect(window_, kFrameId);
  header_ = {frame.left, list.top, frame.right - 1, frame.top};

  const auto& entries = PageEntries(model_->restricted());
  selector_.Attach(GetDlgItem(window_, kPageListId), entries);
  bool listed = false;
  for (const PageListEntry& entry : entries)
    listed = listed || (entry.kind == 2 && entry.Command() == model_->active_page());
  if (!listed)
    model_->SetActivePage(entries.front().Command());

  preview_ = std::make_unique<PreviewPanel>(model_);
  preview_->Attach(GetDlgItem(window_, kPreviewId));
  header_font_ = CreateFontW(-13, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
  model_->AddListener(this, OnModelChange, 0xFFFFFFFF);
  shown_ = -1;
  pending_ = ~0u;
  Localize();
}

void SettingsDialog::Update() {
  if (pending_ & kPendingShow) {
    const int active = model_->active_page();
    if (shown_ >= 0 && shown_ != active) {
      if (HWND old = pages_[static_cast<size_t>(shown_)].page->window())
        ShowWindow(old, SW_HIDE);
      shown_ = -1;
    }
    if (active >= 0 && active < kPageCount && shown_ != active) {
      Slot& slot = pages_[static_cast<size_t>(active)];
      if (!slot.created) {
        CreateDialogParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(slot.page->template_id()),
                           window_, Prn::Dialog::DialogProc,
                           reinterpret_cast<LPARAM>(slot.page.get()));
        slot.created = slot.page->window() != nullptr;
        pages_made_ += slot.created ? 1 : 0;
      }
      if (slot.created) {
        ++slot.page->updating;
        slot.page->Invalidate();
        slot.page->Update();
        --slot.page->updating;
        ShowWindow(slot.page->window(), SW_SHOW);
        shown_ = active;
        InvalidateRect(window_, &header_, FALSE);
      }
    }
  }
  if (pending_ & kPendingMark)
    selector_.SelectCommand(model_->active_page());
  pending_ = 0;
}

LRESULT SettingsDialog::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  if (id < 1 || id > 10)
    return 0;
  *handled = true;
  if (id <= 8)
    model_->SetActivePage(static_cast<uint8_t>(id - 1));
  else if (id == 9)
    LoadSettings();
  else
    SaveSettings();
  return Prn::kNoResult;
}

bool SettingsDialog::ChooseProfileFile(bool save, char16_t* path) {
  const char16_t* name = GetString(119);
  std::u16string filter = std::u16string(name ? name : u"") + u" (*.xml)";
  filter.push_back(u'\0');
  filter += u"*.xml";
  filter.push_back(u'\0');
  filter.push_back(u'\0');
  char16_t folder[260] = {};
  const bool has_folder = ReadProductSetting(u"ProfilePath", folder, sizeof(folder) - 2) > 0;
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = window_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = has_folder ? folder : nullptr;
  ofn.lpstrDefExt = u"xml";
  ofn.Flags = OFN_LONGNAMES | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  return save ? GetSaveFileNameW(&ofn) != FALSE : GetOpenFileNameW(&ofn) != FALSE;
}

void SettingsDialog::LoadSettings() {
  char16_t path[260] = {};
  if (!ChooseProfileFile(false, path))
    return;
  if (!model_->profile.LoadXml(path))
    return;
  ExchangeAll(0);
  pending_ = ~0u;
  model_->Notify(kChangeReload | kChangeModified);
}

void SettingsDialog::SaveSettings() {
  ExchangeAll(1);
  char16_t path[260] = {};
  if (!ChooseProfileFile(true, path))
    return;
  if (model_->profile.SaveXml(path))
    return;
  // A failed write is reported with its error code rather than passed over.
  const DWORD error = GetLastError();
  char16_t* text = nullptr;
  const win::FormatArg args[] = {win::FormatArg(static_cast<int32_t>(error))};
  FormatText(&text, 126, args, 1, ResolveText);
  MessageBoxW(window_, text ? text : u"", title_, MB_ICONERROR | MB_OK);
  LocalText::Free(text);
}

LRESULT SettingsDialog::OnNotify(int, NMHDR* header, bool* handled) {
  if (!header)
    return 0;
  if (header->code == PSN_HELP) {
    char16_t folder[260] = {};
    GetModuleDirectory(folder, 260);
    std::u16string help = std::u16string(folder) + u"\\TSLHELP.html";
    ShellExecuteW(window_, u"open", help.c_str(), nullptr, nullptr, SW_SHOW);
    *handled = true;
    return 0;
  }
  if (header->code == PSN_APPLY) {
    HWND sheet = GetParent(window_);
    SetFocus(sheet);
    if (ExchangeAll(1)) {
      if (SheetOwner* owner = model_->owner())
        owner->ReportApplied();
      SendMessageW(sheet, PSM_UNCHANGED, reinterpret_cast<WPARAM>(window_), 0);
    }
    *handled = true;
    return 0;
  }
  return 0;
}

LRESULT SettingsDialog::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
  if (message == WM_PAINT) {
    PaintHeader();
    *handled = true;
    return 0;
  }
  return TSL::Dialog::OnMessage(message, wparam, lparam, handled);
}

void SettingsDialog::PaintHeader() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  if (!dc)
    return;
  HBRUSH band = CreateSolidBrush(RGB(128, 128, 128));
  FillRect(dc, &header_, band);
  DeleteObject(band);
  const uint8_t active = model_->active_page();
  const PageListEntry* current = nullptr;
  for (const PageListEntry& entry : PageEntries(model_->restricted())) {
    if (entry.kind == 2 && entry.Command() == active)
      current = &entry;
  }
  if (current) {
    const char16_t* caption = GetString(current->text);
    RECT text = header_;
    text.left += 10;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    HGDIOBJ old = header_font_ ? SelectObject(dc, header_font_) : nullptr;
    DrawTextW(dc, caption ? caption : u"", -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (old)
      SelectObject(dc, old);
    const uint32_t icon = IconDescriptor(10, 16, active <= 5 ? active : active + 2);
    const int height = header_.bottom - header_.top;
    const int x = header_.right - (IconWidth(icon) + height) / 2 - 1;
    const int y = header_.top + (height - IconWidth(icon)) / 2 + 1;
    DrawIcon(icon, dc, x, y, false);
  }
  EndPaint(window_, &paint);
}

void SettingsDialog::Localize() {
  pending_ = ~0u;
  Prn::TranslateDialog(window_, kSettingsTemplate);
}

bool SettingsDialog::ExchangeAll(int direction) {
  for (Slot& slot : pages_) {
    if (slot.created && slot.page)
      slot.page->Exchange(direction);
  }
  return true;
}

void SettingsDialog::MarkModified() {
  SendMessageW(GetParent(window_), PSM_CHANGED, reinterpret_cast<WPARAM>(window_), 0);
}

void SettingsDialog::OnModelChange(void* context, DWORD mask) {
  auto* self = static_cast<SettingsDialog*>(context);
  if (mask & kChangePage) {
    self->pending_ |= kPendingShow | kPendingMark;
    self->Update();
  }
  if (mask & 0x2FFFF)
    self->MarkModified();
}

}  // namespace ui
