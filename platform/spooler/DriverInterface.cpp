/*
 * Loads a printer driver's module into the process, collects its entry points, and fetches the
 * device mode a printer prints with. Load asks the spooler for the driver of an open printer and
 * then takes either the reported file or, for a server-qualified printer name, this computer's
 * copy through LoadInstalled. Both ways end in FromFile, which resolves the printer-interface
 * exports. The graphics hooks are filled separately by EnableGraphics, which has to succeed before
 * Hook is relied on. The object holds the module, so pointers taken from it must not be used once
 * it is destroyed.
 */
#include "platform/spooler/DriverInterface.h"

#include <algorithm>
#include <cstring>

#include "platform/spooler/ClientInternal.h"
#include "platform/spooler/Module.h"
#include "platform/spooler/Protocol.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace spooler {

namespace {

// Asks twice: the first call, without a buffer, is expected to fail with ERROR_INSUFFICIENT_BUFFER
// and give the size; the second fills a buffer of that size. Any other outcome gives an empty
// vector. Pointers in the returned structure lead into this buffer, so it must outlive them.
std::vector<uint8_t> GetLevel(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  if (GetPrinterW(printer, level, nullptr, 0, &needed) || needed == 0 ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {};
  std::vector<uint8_t> buffer(needed);
  if (!GetPrinterW(printer, level, buffer.data(), needed, &needed))
    return {};
  return buffer;
}

// The file of this computer's copy of driver `name` in its spooler's driver folder; empty with
// ERROR_UNKNOWN_PRINTER_DRIVER when this computer does not have it.
std::string InstalledDriverFile(std::u16string_view name) {
  DWORD needed = 0, returned = 0;
  std::vector<uint8_t> list;
  if (!EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &returned) && needed > 0) {
    list.resize(needed);
    if (!EnumPrinterDriversW(nullptr, nullptr, 2, list.data(), needed, &needed, &returned))
      returned = 0;
  }
  std::u16string file;
  // Stops at the first driver whose name matches without regard to case. A failed second
  // enumeration has set returned to 0, so its list is not read.
  for (DWORD i = 0; i < returned && file.empty(); ++i) {
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(list.data()) + i;
    if (info->pName && info->pDriverPath && win::EqualsIgnoreCase(info->pName, name))
      file = info->pDriverPath;
  }
  char16_t folder[1024];
  if (file.empty() ||
      !GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder),
                                  sizeof(folder), &needed)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return {};
  }
  // Folder F and file x.so give F/3/x.so.
  return win::Utf16ToUtf8(folder) + "/3/" + win::Utf16ToUtf8(file);
}

}  // namespace

std::vector<uint8_t> CopyDevMode(const void* devmode) {
  // A size of 0 or above kMaxDevMode gives an empty vector; a mode is never cut short to fit.
  size_t size = DevModeTotalSize(devmode, kMaxDevMode);
  if (size == 0 || size > kMaxDevMode)
    return {};
  const uint8_t* p = static_cast<const uint8_t*>(devmode);
  return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> PrinterDevMode(HANDLE printer) {
  std::vector<uint8_t> nine = GetLevel(printer, 9);
  if (nine.size() >= sizeof(PRINTER_INFO_9W)) {
    auto* info = reinterpret_cast<PRINTER_INFO_9W*>(nine.data());
    // The mode is copied while the buffer that holds it is still alive. Level 2 is asked only when
    // level 9 gives no mode pointer.
    if (info->pDevMode)
      return CopyDevMode(info->pDevMode);
  }
  std::vector<uint8_t> two = GetLevel(printer, 2);
  if (two.size() >= sizeof(PRINTER_INFO_2W)) {
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(two.data());
    if (info->pDevMode)
      return CopyDevMode(info->pDevMode);
  }
  return {};
}

std::unique_ptr<DriverInterface> DriverInterface::Load(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  // The sizing call is expected to fail for want of a buffer. If it gave no usable size either,
  // that error would mislead the caller and is replaced; other errors pass through.
  if (needed < sizeof(DRIVER_INFO_2W)) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
      SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  std::vector<uint8_t> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed))
    return nullptr;
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data());
  if (!info->pDriverPath || !info->pName) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  // A printer named with its server ("\\S\P", usually another computer's) is printed to
  // through this computer's copy of its driver: the server's path means nothing here.
  std::u16string name;
  if (PrinterName(printer, &name) && name.rfind(u"\\\\", 0) == 0)
    return LoadInstalled(info->pName);
  return FromFile(win::Utf16ToUtf8(info->pDriverPath));
}

std::unique_ptr<DriverInterface> DriverInterface::LoadInstalled(std::u16string_view driver_name) {
  std::string file = InstalledDriverFile(driver_name);
  return file.empty() ? nullptr : FromFile(file);
}

std::unique_ptr<DriverInterface> DriverInterface::FromFile(const std::string& path) {
  auto driver = std::make_unique<DriverInterface>();
  // Only files the spooler installed into its own driver folder are loaded.
  driver->module_ = LoadPlugin(DriversFolder(), path);
  if (!driver->module_)
    return nullptr;
  auto symbol = [&](const char* name) { return PluginSymbol(driver->module_, name); };
  // Each export is optional: a missing one leaves its pointer null, so callers must test it first,
  // as DocumentEvent does.
  driver->document_event = reinterpret_cast<PFN_DrvDocumentEvent>(symbol("DrvDocumentEvent"));
  driver->document_sheets =
      reinterpret_cast<PFN_DrvDocumentPropertySheets>(symbol("DrvDocumentPropertySheets"));
  driver->device_sheets =
      reinterpret_cast<PFN_DrvDevicePropertySheets>(symbol("DrvDevicePropertySheets"));
  driver->device_capabilities =
      reinterpret_cast<PFN_DrvDeviceCapabilities>(symbol("DrvDeviceCapabilities"));
  driver->printer_event = reinterpret_cast<PFN_DrvPrinterEvent>(symbol("DrvPrinterEvent"));
  return driver;
}

DriverInterface::~DriverInterface() {
  FreePlugin(module_);
}

// Copies the driver's function table into hooks_ by index. graphics_ is set only at the very end,
// so later calls return at once after a success but ask the driver again after a failure.
bool DriverInterface::EnableGraphics() {
  if (graphics_)
    return true;
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(PluginSymbol(module_, "DrvEnableDriver"));
  DRVENABLEDATA data;
  std::memset(&data, 0, sizeof(data));
  // Versions from 0x00020000 to 0x00030100 pass, with at most 1000 entries; a null table passes
  // only with a count of 0.
  if (!enable || !enable(DDI_DRIVER_VERSION_NT5_01, sizeof(data), &data) ||
      data.iDriverVersion < DDI_DRIVER_VERSION_NT4 ||
      data.iDriverVersion > DDI_DRIVER_VERSION_NT5_01 || data.c > 1000 ||
      (data.c && !data.pdrvfn)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return false;
  }
  // Indices of 128 and above would fall outside hooks_ and are skipped. If an index occurs twice,
  // the later entry wins.
  for (ULONG i = 0; i < data.c; ++i)
    if (data.pdrvfn[i].iFunc < kHooks)
      hooks_[data.pdrvfn[i].iFunc] = data.pdrvfn[i].pfn;
  if (!hooks_[INDEX_DrvEnablePDEV] || !hooks_[INDEX_DrvDisablePDEV]) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return false;
  }
  graphics_ = true;
  return true;
}

int DriverInterface::DocumentEvent(HANDLE printer, HDC dc, int event, ULONG cb_in, LPVOID in) {
  if (!document_event)
    return DOCUMENTEVENT_UNSUPPORTED;
  return document_event(printer, dc, event, cb_in, in, 0, nullptr);
}

}  // namespace spooler
