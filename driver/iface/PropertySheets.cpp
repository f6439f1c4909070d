// Printing preferences (DocumentProperties) and printer properties.
//
// The preferences sheet holds the settings dialog over a settings model loaded from a working
// copy of the device mode; when the sheet's result is taken, the model is applied to the working
// copy, which is merged into the cached device mode with the active page and the copies. The
// printer sheet shows the About box, titled with text 9.
#include "driver/iface/PropertySheets.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/iface/CallerScope.h"
#include "driver/iface/Capabilities.h"
#include "driver/iface/DevModeCache.h"
#include "driver/iface/DriverLink.h"
#include "driver/iface/Events.h"
#include "driver/shared/JobContext.h"
#include "driver/shared/ProductSettings.h"
#include "driver/shared/Runtime.h"
#include "driver/shared/StringTable.h"
#include "driver/ui/AboutPage.h"
#include "driver/ui/MacroEngine.h"
#include "driver/ui/Resources.h"
#include "driver/ui/SettingsDialog.h"
#include "driver/ui/SettingsModel.h"
#include "platform/registry/Registry.h"
#include "platform/user/User.h"

namespace iface {

namespace {

constexpr DWORD kModeBroadcast = 0x10;
constexpr DWORD kModeNoPermission = 0x100;
constexpr DWORD kModeRestricted = 0x80;
constexpr WORD kSettingsTemplate = 115;

std::atomic<LONG> g_live_pages{0};
std::mutex g_apps_mutex;
std::set<std::u16string>* g_apps = nullptr;

// The working copy of the device mode that the settings model edits.
struct DialogState {
  DevModeHolder working{nullptr, 0, 0};
  bool accepted = false;
};

struct Sheet;

bool SetResult(Sheet* sheet);

// The sheet object: owner of the settings model. The model (and its macro evaluator) lives
// until the sheet is destroyed.
struct Sheet : ui::SheetOwner {
  HANDLE com_sheet = nullptr;
  PFNCOMPROPSHEET callback = nullptr;
  HPROPSHEETPAGE page_handle = nullptr;
  std::unique_ptr<DialogState> state;
  std::unique_ptr<ui::SettingsModel> model;
  std::unique_ptr<ui::SettingsDialog> dialog;
  std::unique_ptr<ui::AboutBox> about;
  std::u16string title;

  void ReportApplied() override {
    if (state)
      state->accepted = true;
    SetResult(this);
  }
  bool IsOfficePluginEnabled() override { return iface::IsOfficePluginEnabled(); }
  void SetOfficePluginEnabled(bool on) override { iface::SetOfficePluginEnabled(on); }
};

// Reports OK to the common sheet, which then calls the driver with
// PROPSHEETUI_REASON_SET_RESULT.
bool SetResult(Sheet* sheet) {
  if (!sheet || !sheet->callback)
    return false;
  return sheet->callback(sheet->com_sheet, CPSFUNC_SET_RESULT,
                         reinterpret_cast<LPARAM>(sheet->page_handle), CPSUI_OK) != 0;
}

// The About box as the printer sheet's page: OK reports the result, so that the sheet tells
// the other programs about the printer's settings.
class SheetAboutBox : public ui::AboutBox {
 public:
  explicit SheetAboutBox(Sheet* sheet) : sheet_(sheet) {}
  LRESULT OnNotify(int control_id, NMHDR* header, bool* handled) override {
    const LRESULT result = ui::AboutBox::OnNotify(control_id, header, handled);
    if (header && header->code == PSN_APPLY)
      SetResult(sheet_);
    return result;
  }

 private:
  Sheet* sheet_;
};

// Makes the page of the driver module's dialog template `template_id`, titled `title` and
// driven by `dialog`, and hands it to the sheet; null when it cannot be made or handed over.
HPROPSHEETPAGE AddPage(Sheet* sheet, WORD template_id, const char16_t* title, TSL::Dialog* dialog) {
  HINSTANCE module = GetHostFacts().module;
  ui::RegisterSettingsResources(module);
  PROPSHEETPAGEW sheet_page{};
  sheet_page.dwSize = sizeof(sheet_page);
  sheet_page.dwFlags = PSP_USETITLE | PSP_HASHELP;
  sheet_page.hInstance = module;
  sheet_page.pszTemplate = MAKEINTRESOURCEW(template_id);
  sheet_page.pszTitle = title;
  sheet_page.pfnDlgProc = dialog->GetDialogProc();
  sheet_page.lParam = reinterpret_cast<LPARAM>(dialog);
  HPROPSHEETPAGE handle = CreatePropertySheetPageW(&sheet_page);
  if (!handle || !sheet->callback)
    return nullptr;
  sheet->callback(sheet->com_sheet, CPSFUNC_ADD_HPROPSHEETPAGE, reinterpret_cast<LPARAM>(handle),
                  0);
  return handle;
}

// Adds the About box (template 153 of the driver module) under text 9.
HPROPSHEETPAGE AddAboutBox(Sheet* sheet) {
  const char16_t* title = GetString(9);
  sheet->title = title ? title : u"";
  return AddPage(sheet, ui::kAboutBoxTemplate, sheet->title.c_str(), sheet->about.get());
}

// Adds the settings dialog (template 115 of the driver module) under text 10.
HPROPSHEETPAGE AddSettingsDialog(Sheet* sheet) {
  const char16_t* title = sheet->dialog->title();
  return AddPage(sheet, kSettingsTemplate, title ? title : u"", sheet->dialog.get());
}

void DestroySheet(Sheet* sheet) {
  if (!sheet)
    return;
  if (sheet->dialog || sheet->about)
    g_live_pages.fetch_sub(1);
  sheet->about.reset();
  // The dialog goes before the model it listens to; the model stops its evaluator.
  sheet->dialog.reset();
  sheet->model.reset();
  delete sheet;
}

// Notes the calling application; the first time one is seen, registers the Office add-ins for
// it when the user has them on.
void NoteApplication() {
  std::u16string name = CallerApplicationName();
  if (name.empty())
    name = GetHostFacts().executable;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(g_apps_mutex);
    if (!g_apps)
      g_apps = new std::set<std::u16string>;
    first = g_apps->insert(name).second;
  }
  if (first && IsOfficePluginEnabled())
    RegisterOfficeAddins(1, u"OnPrinterAccess");
}

std::u16string PrinterName(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 4, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_4W))
    return {};
  std::vector<uint8_t> buffer(needed);
  if (!GetPrinterW(printer, 4, buffer.data(), needed, &needed))
    return {};
  auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buffer.data());
  return info->pPrinterName ? info->pPrinterName : u"";
}

// A remote printer's jobs are converted on the server: no output prompt, no post-print modes
// that open files on the server's desktop.
void MakeRemoteSafe(DevModeHolder* holder) {
  PrivateDevMode* part = holder->private_part();
  if (!part)
    return;
  part->output.flags &= ~kOutputPrompt;
  if (part->post_print.mode == 1 || part->post_print.mode == 2)
    part->post_print.mode = 0;
}

DevModeCacheEntry* LookupEntry(HANDLE printer, const std::u16string& name, bool remote) {
  bool in_spooler = GetHostFacts().in_spooler;
  if (DevModeCacheEntry* entry = DevModeCache::Find(name.c_str())) {
    if (!DeferredWritePending().load()) {
      CachedDevMode fresh(false);
      if (ReadPrinterDevMode(&fresh, printer, false) && !fresh.holder.Equals(entry->saved.holder)) {
        WriteLock lock(&DevModeCache::Lock());
        MergeDevMode(&entry->saved.holder, &fresh.holder, kMergeSettings);
        MergeDevMode(&entry->current.holder, &entry->saved.holder, kMergeSettings);
        entry->saved.holder.Invalidate();
        entry->current.holder.Invalidate();
      }
    }
    return entry;
  }
  auto entry = std::make_unique<DevModeCacheEntry>();
  if (!DeferredWritePending().load() && !ReadPrinterDevMode(&entry->current, printer, false)) {
    if (ReadPrinterDevMode(&entry->current, printer, true) && !in_spooler)
      WritePrinterDevMode(&entry->current, printer, false);
  }
  if (remote) {
    MakeRemoteSafe(&entry->current.holder);
    if (!in_spooler)
      WritePrinterDevMode(&entry->current, printer, false);
  }
  MergeDevMode(&entry->saved.holder, &entry->current.holder, kMergeSettings);
  return DevModeCache::Insert(name.c_str(), std::move(entry));
}

void PutResolutionBack(DevModeHolder* holder) {
  PrivateDevMode* part = holder->private_part();
  if (!part || !part->resolution.valid)
    return;
  DEVMODEW* dm = holder->devmode();
  dm->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
  dm->dmPrintQuality = part->resolution.x;
  dm->dmYResolution = part->resolution.y;
  holder->Invalidate();
}

void StoreResolution(DevModeHolder* holder) {
  PrivateDevMode* part = holder->private_part();
  if (!part)
    return;
  holder->ReadPaperFields();
  part->resolution.x = holder->x_resolution();
  part->resolution.y = holder->y_resolution();
  part->resolution.valid = holder->x_resolution() != -1 && holder->y_resolution() != -1;
}

void WriteNow(DevModeCacheEntry* entry, HANDLE printer, const std::u16string& name, DWORD mode) {
  bool written = false;
  if (!GetHostFacts().in_spooler)
    written = WritePrinterDevMode(&entry->current, printer, false);
  if (!written && (mode & kModeBroadcast))
    written = WritePrinterDevMode(&entry->current, printer, true);
  // The saved copy catches up at the next call, which reads the written device mode back.
  if (!written)
    return;
  bool broadcast = (mode & kModeBroadcast) != 0;
  if (broadcast)
    BroadcastInProgress().store(true);
  BroadcastDevModeChange(name.c_str(), 0);
  if (broadcast)
    BroadcastInProgress().store(false);
}

LONG ApplyResult(PROPSHEETUI_INFO* info,
                 DOCUMENTPROPERTYHEADER* header,
                 DevModeCacheEntry* entry,
                 const std::u16string& name,
                 bool remote,
                 DWORD mode) {
  bool in_spooler = GetHostFacts().in_spooler;
  auto* sheet = info ? reinterpret_cast<Sheet*>(info->UserData) : nullptr;
  if ((mode & DM_IN_PROMPT) && sheet && sheet->state) {
    DialogState* state = sheet->state.get();
    if (state->accepted && sheet->model) {
      sheet->model->profile.ApplyToDevMode(&state->working);
      state->working.Invalidate();
      WriteLock lock(&DevModeCache::Lock());
      MergeDevMode(&entry->current.holder, &state->working, kMergeSettings);
      entry->current.holder.Invalidate();
      DWORD page = sheet->model->active_page();
      if (HKEY key = OpenProductKey(false, KEY_ALL_ACCESS)) {
        RegSetValueExW(key, u"ActivePage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&page),
                       sizeof(page));
        RegCloseKey(key);
      }
      DEVMODEW* dm = entry->current.holder.devmode();
      dm->dmFields |= DM_COPIES;
      dm->dmCopies = static_cast<SHORT>(sheet->model->copies());
      StoreResolution(&entry->current.holder);
      entry->current.dirty = true;
      mode |= DM_UPDATE;
    }
  }
  if ((mode & DM_UPDATE) && !entry->current.holder.Equals(entry->saved.holder)) {
    if ((mode & kModeBroadcast) || !GetHostFacts().in_print_host) {
      WriteNow(entry, header->hPrinter, name, mode);
    } else {
      ReadLock lock(entry->current.lock.get());
      ScheduleDevModeWrite(entry->current.holder.devmode(), entry->current.holder.length(),
                           name.c_str());
    }
  }
  if ((mode & DM_OUT_BUFFER) && header->pdmOut &&
      (header->cbOut == 0 || header->cbOut >= kDriverDevModeSize)) {
    DevModeHolder& current = entry->current.holder;
    if (!in_spooler) {
      StampJobContext(current.private_part());
      current.StorePrivatePaperSize();
      if (remote)
        MakeRemoteSafe(&current);
    }
    std::memcpy(header->pdmOut, current.devmode(),
                std::min<size_t>(kDriverDevModeSize, current.length()));
  }
  return 1;
}

// DocumentPropertySheets for the printer named `as`, else the name the printer reports.
LONG DocumentSheets(PROPSHEETUI_INFO* info, LPARAM lparam, const std::u16string* as) {
  CallerScope caller;
  auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info ? info->lParamInit : lparam);
  WORD reason = info ? info->Reason : PROPSHEETUI_REASON_BEFORE_INIT;
  if (!header)
    return ERR_CPSUI_GETLASTERROR;
  if (header->fMode == 0)
    return static_cast<LONG>(kDriverDevModeSize);
  if (reason == PROPSHEETUI_REASON_DESTROY && info) {
    DestroySheet(reinterpret_cast<Sheet*>(info->UserData));
    info->UserData = 0;
    return 1;
  }
  NoteApplication();
  std::u16string name = as ? *as : PrinterName(header->hPrinter);
  if (name.empty())
    return ERR_CPSUI_GETLASTERROR;
  bool remote = name[0] == u'\\';
  bool in_spooler = GetHostFacts().in_spooler;
  if (!(header->fMode & kModeNoPermission) && !in_spooler && !DevModeCache::Find(name.c_str()))
    PerUserSetup(name.c_str());
  DevModeCacheEntry* entry = LookupEntry(header->hPrinter, name, remote);
  if (!entry)
    return ERR_CPSUI_GETLASTERROR;
  DWORD mode = header->fMode & 0xFF;
  if (BroadcastInProgress().load())
    mode &= ~DM_IN_BUFFER;
  DWORD full_mode = header->fMode;

  switch (reason) {
    case PROPSHEETUI_REASON_INIT: {
      auto sheet = std::make_unique<Sheet>();
      sheet->com_sheet = info->hComPropSheet;
      sheet->callback = info->pfnComPropSheet;
      sheet->state = std::make_unique<DialogState>();
      DialogState* state = sheet->state.get();
      {
        ReadLock lock(&DevModeCache::Lock());
        MergeDevMode(&state->working, &entry->current.holder, kMergeSettings);
      }
      if ((mode & DM_IN_PROMPT) && header->pdmIn) {
        DevModeHolder in(header->pdmIn, DevModeLength(header->pdmIn), 0);
        MergeDevMode(&state->working, &in,
                     (full_mode & kModeBroadcast) ? kMergeSettings : kMergePublic);
      }
      state->working.Invalidate();
      // The sheet previews macros with the driver's own evaluator.
      ui::SetMacroExpanderFactory(ui::MacroEngine::Start);
      sheet->model = std::make_unique<ui::SettingsModel>(sheet.get());
      ui::SettingsRequest request{&state->working, name.c_str(),
                                  (full_mode & kModeRestricted) != 0};
      // A model that cannot load (its macro evaluator did not start) gets no page.
      if (sheet->model->Load(request)) {
        g_live_pages.fetch_add(1);
        sheet->dialog = std::make_unique<ui::SettingsDialog>(sheet->model.get());
        sheet->page_handle = AddSettingsDialog(sheet.get());
      }
      info->UserData = reinterpret_cast<ULONG_PTR>(sheet.release());
      return 1;
    }
    case PROPSHEETUI_REASON_BEFORE_INIT: {
      if ((mode & DM_IN_BUFFER) && header->pdmIn) {
        DevModeHolder in(header->pdmIn, DevModeLength(header->pdmIn), 0);
        WriteLock lock(&DevModeCache::Lock());
        MergeDevMode(&entry->current.holder, &in,
                     (in_spooler || (full_mode & kModeBroadcast)) ? kMergeAll : kMergePublic);
        entry->current.holder.Invalidate();
        PutResolutionBack(&entry->current.holder);
      }
      ReadLock lock(&DevModeCache::Lock());
      return ApplyResult(info, header, entry, name, remote, mode | (full_mode & kModeBroadcast));
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      ReadLock lock(&DevModeCache::Lock());
      return ApplyResult(info, header, entry, name, remote, mode | (full_mode & kModeBroadcast));
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* sheet = info ? reinterpret_cast<Sheet*>(info->UserData) : nullptr;
      auto* info_header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lparam);
      if (sheet && info_header) {
        sheet->title = name + u" Printing Preferences";
        info_header->pTitle = sheet->title.data();
      }
      return 1;
    }
    default:
      return 1;
  }
}

}  // namespace

LONG DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam) {
  return DocumentSheets(info, lparam, nullptr);
}

LONG DocumentPropertySheetsAs(PROPSHEETUI_INFO* info, LPARAM lparam, const std::u16string& name) {
  return DocumentSheets(info, lparam, &name);
}

LONG DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam) {
  if (!info)
    return ERR_CPSUI_GETLASTERROR;
  auto* header = reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit);
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      auto sheet = std::make_unique<Sheet>();
      sheet->com_sheet = info->hComPropSheet;
      sheet->callback = info->pfnComPropSheet;
      sheet->about = std::make_unique<SheetAboutBox>(sheet.get());
      g_live_pages.fetch_add(1);
      sheet->page_handle = AddAboutBox(sheet.get());
      info->UserData = reinterpret_cast<ULONG_PTR>(sheet.release());
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      if (auto* info_header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lparam)) {
        info_header->Flags |= PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
        info_header->pTitle = header ? header->pszPrinterName : nullptr;
        info_header->hInst = nullptr;
        info_header->IconID = 0;
      }
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      DestroySheet(reinterpret_cast<Sheet*>(info->UserData));
      info->UserData = 0;
      return -1;
    case PROPSHEETUI_REASON_SET_RESULT: {
      if (!header || !header->hPrinter)
        return 1;
      CachedDevMode fresh(false);
      if (ReadPrinterDevMode(&fresh, header->hPrinter, false) && !GetHostFacts().in_spooler)
        WritePrinterDevMode(&fresh, header->hPrinter, false);
      DWORD_PTR result = 0;
      SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0,
                          reinterpret_cast<LPARAM>(header->pszPrinterName), SMTO_NORMAL, 1000,
                          &result);
      return 1;
    }
    default:
      return 1;
  }
}

void ReleaseSheetState() {
  std::lock_guard<std::mutex> lock(g_apps_mutex);
  delete g_apps;
  g_apps = nullptr;
}

}  // namespace iface
