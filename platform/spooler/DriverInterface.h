// A printer's driver loaded into the calling application's process, with its printer-interface
// exports and its DrvEnableDriver table. Internal to platform/spooler.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/Ddi.h"
#include "platform/spooler/PrinterInterface.h"

namespace spooler {

class DriverInterface {
 public:
  // Loads the driver of `printer` (an open handle) from the spooler's driver folder; a printer
  // named "\\S\P" uses this computer's copy of the driver of that name. Null with the last
  // error set when the printer has no loadable driver.
  static std::unique_ptr<DriverInterface> Load(HANDLE printer);
  // Loads this computer's copy of the driver named `driver_name`.
  static std::unique_ptr<DriverInterface> LoadInstalled(std::u16string_view driver_name);
  ~DriverInterface();

  PFN_DrvDocumentEvent document_event = nullptr;
  PFN_DrvDocumentPropertySheets document_sheets = nullptr;
  PFN_DrvDevicePropertySheets device_sheets = nullptr;
  PFN_DrvDeviceCapabilities device_capabilities = nullptr;
  PFN_DrvPrinterEvent printer_event = nullptr;

  // The graphics half: DrvEnableDriver once, then the hooks by index (null when absent).
  bool EnableGraphics();
  PFN Hook(ULONG index) const { return index < kHooks ? hooks_[index] : nullptr; }

  // The loaded module (an HMODULE of the kernel's loader).
  void* module() const { return module_; }

  // Calls DrvDocumentEvent; DOCUMENTEVENT_UNSUPPORTED when the driver has none.
  int DocumentEvent(HANDLE printer, HDC dc, int event, ULONG cb_in, LPVOID in);

 private:
  static std::unique_ptr<DriverInterface> FromFile(const std::string& path);
  static constexpr ULONG kHooks = 128;
  void* module_ = nullptr;
  bool graphics_ = false;
  PFN hooks_[kHooks] = {};
};

// The device mode `printer` prints with for this user: the user's own (level 9), else the
// printer's (level 2). Empty when it has none.
std::vector<uint8_t> PrinterDevMode(HANDLE printer);

// A copy of a caller's device mode, its size taken from its own fields; empty for null.
std::vector<uint8_t> CopyDevMode(const void* devmode);

}  // namespace spooler
