// The step exports: each builds one installer object, runs one step and destroys it.
#include "setup/Exports.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/kernel/Module.h"
#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "setup/Installer.h"
#include "setup/ProductFiles.h"

namespace setup {

// Copies a text cut to the caller's buffer and returns its full length.
uint32_t CopyOut(const std::string& text, char* out, uint32_t size) {
  // With size 4, "abcdef" is stored as "abc" and its terminator while 6 is returned, so a result
  // of `size` or more tells the caller the text was cut. A null buffer or zero size only asks for
  // the length.
  if (out && size > 0) {
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return static_cast<uint32_t>(text.size());
}

}  // namespace setup

namespace {

// Callers of the exports may pass null, which std::string cannot be built from; it becomes an
// empty text.
std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

// Looks up the print processor and its data type that a driver and a printer are added with;
// says which is missing when one is.
bool FindProcessorAndDataType(CInstallPrinter& installer) {
  // Both results stay in the installer, so the same object must go on to AddDriver or AddPrinter.
  // The processor is looked up first, and a failure there skips the data type.
  if (!installer.FindPrintProcessor()) {
    setup::ShowError("No print processors are found in your system.\nInstallation is aborted.");
    return false;
  }
  if (!installer.FindDataType()) {
    setup::ShowError("No print processors data types are found.\nInstallation is aborted.");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

uint8_t tslInstallFiles(const char* sourceFolder) {
  CInstallPrinter installer;
  const uint32_t native = installer.nativePlatform, other = installer.OtherPlatform();
  // Earlier staged files are removed before the new ones are copied in.
  installer.RemoveFiles(native);
  if (installer.bothPlatforms)
    installer.RemoveFiles(other);
  const std::string source = Text(sourceFolder);
  // Only the native platform decides the result. The other platform's files are still tried when
  // this fails, and their own failure is not reported.
  const bool result = installer.InstallFile(source, native);
  if (installer.bothPlatforms)
    installer.InstallFile(source, other);
  // The source's product files go only after a complete staging, and only from a source
  // inside the machine root: a source elsewhere (a medium, the build) is never touched.
  const std::string root = setup::WithSlash(source);
  // An empty root is excluded because the names would otherwise be appended to nothing and become
  // relative paths.
  if (result && !root.empty() && setup::InsideMachineRoot(root)) {
    for (const std::string& name : installer.productFiles)
      setup::DeleteLater(root + name);
  }
  return result;
}

uint8_t tslRemoveTSLFiles() {
  CInstallPrinter installer;
  installer.RemoveFiles(installer.nativePlatform);
  if (installer.bothPlatforms)
    installer.RemoveFiles(installer.OtherPlatform());
  return true;
}

uint8_t tslFindInstalledFiles() {
  CInstallPrinter installer;
  std::vector<std::string> found;
  // Both passes fill the same list, so a file found by either one is enough.
  installer.FindProductFiles(1, &found);
  installer.FindProductFiles(0, &found);
  return !found.empty();
}

uint8_t tslCopyFile(const char* fileName, const char* pathInSource, const char* target) {
  // Unlike the exports that turn null into an empty text, this one refuses it before anything is
  // copied.
  if (!fileName || !pathInSource || !target)
    return false;
  return setup::CopyFileTo(fileName, pathInSource, target);
}

uint8_t tslInstallPortMonitor(const char* sourceFolder,
                              const char* monitorFile,
                              const char* monitorName) {
  CInstallPrinter installer;
  return installer.InstallPortMonitor(Text(sourceFolder), Text(monitorFile), Text(monitorName));
}

uint8_t tslRemovePortMonitor(const char* monitorFile, const char* monitorName) {
  CInstallPrinter installer;
  return installer.RemovePortMonitor(Text(monitorFile), Text(monitorName));
}

uint8_t tslIsMonitorInstalled(const char* monitorName) {
  CInstallPrinter installer;
  return setup::IsMonitorInstalled(Text(monitorName));
}

uint8_t tslInstallPrintDriver(const char* monitorName) {
  CInstallPrinter installer;
  // The handle only proves that a printer with this driver exists, so it is closed before the
  // message is shown. All checks come before the first AddDriver, so a refused installation has
  // added no driver.
  if (HANDLE printer = setup::OpenPrinterByDriver(installer.productName)) {
    ClosePrinter(printer);
    setup::ShowError("Printer with this name is already installed.\nInstallation is aborted.");
    return false;
  }
  if (!setup::IsMonitorInstalled(Text(monitorName))) {
    setup::ShowError("Port Monitor is not installed.\nInstallation is aborted.");
    return false;
  }
  if (!FindProcessorAndDataType(installer))
    return false;
  if (installer.bothPlatforms)
    installer.AddDriver(installer.OtherPlatform());
  // The native driver alone decides the result; the other platform's was tried just before and its
  // outcome is dropped.
  const bool result = installer.AddDriver(installer.nativePlatform);
  // The staged files go whether or not the drivers were added, but only after both attempts.
  installer.DeleteStagedFiles(installer.nativePlatform);
  if (installer.bothPlatforms)
    installer.DeleteStagedFiles(installer.OtherPlatform());
  return result;
}

uint8_t tslAddPrintToSystem(const char* portName) {
  CInstallPrinter installer;
  if (!FindProcessorAndDataType(installer))
    return false;
  return installer.AddPrinter(Text(portName));
}

uint8_t tslSetAsDefaultPrinter(const char* driverName) {
  CInstallPrinter installer;
  // The default is set by printer name, so the driver name is first turned into the name of a
  // printer that uses it. The function pointer may be null, which counts as failure.
  const std::string printer = setup::FindPrinterByDriver(Text(driverName));
  if (printer.empty() || !installer.setDefaultPrinter)
    return false;
  const std::u16string name = win::Utf8ToUtf16(printer);
  return installer.setDefaultPrinter(name.c_str()) != FALSE;
}

uint8_t tslFindPrinterByDriverName(const char* driverName) {
  CInstallPrinter installer;
  HANDLE printer = setup::OpenPrinterByDriver(Text(driverName));
  if (!printer)
    return false;
  ClosePrinter(printer);
  return true;
}

uint8_t tslFindDriver(const char* driverName) {
  CInstallPrinter installer;
  return setup::FindDriver(Text(driverName));
}

uint32_t tslGetPrnBinariesDir(char* out, uint32_t platform, uint32_t size) {
  CInstallPrinter installer;
  // Any platform value other than 1 selects the x86 environment. When the driver directory is
  // unknown the text is just "3", and as with CopyOut the result is the full length, even if the
  // buffer was too small.
  const std::string folder =
      setup::DriverDirectory(platform == 1 ? kEnvironmentX64 : kEnvironmentX86);
  return setup::CopyOut(folder.empty() ? std::string("3") : setup::WithSlash(folder) + "3", out,
                        size);
}

uint8_t tslRemovePrinter(const char* driverName) {
  CInstallPrinter installer;
  setup::CloseProductWindows();
  return installer.RemovePrinterAndDriver(Text(driverName));
}

uint8_t tslRemoveOldVersion(const char* driverName,
                            const char* monitorName,
                            const char* monitorFile) {
  if (!driverName || !monitorName || !monitorFile)
    return false;
  CInstallPrinter installer;
  setup::CloseProductWindows();
  setup::PurgeAndEndEngine(driverName);
  // A printer that outlives its accepted deletion (pending jobs) ends the repetition.
  for (int round = 0; round < 16 && installer.RemovePrinterAndDriver(driverName); ++round) {
    // A new round needs both a successful removal and another printer still using the driver. The
    // handle only tests for that printer and is closed before the next removal.
    HANDLE printer = setup::OpenPrinterByDriver(driverName);
    if (!printer)
      break;
    ClosePrinter(printer);
  }
  // The monitor goes after the printers, whose ports may depend on it. Its result is not reported:
  // with all three names given, this export returns true.
  installer.RemovePortMonitor(monitorFile, monitorName);
  return true;
}

uint8_t tslClearCustomPrinterData() {
  CInstallPrinter installer;
  const std::u16string key = u"Software\\Norvane\\" + win::Utf8ToUtf16(installer.productName);
  HKEY handle = nullptr;
  // A key that cannot be opened, such as one that does not exist, counts as nothing to clear.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &handle) !=
      ERROR_SUCCESS)
    return true;
  std::u16string previous;
  for (;;) {
    char16_t name[16384];
    // The call overwrites the length with that of the name found, so it is set to the full buffer
    // again on each pass.
    DWORD length = 16384;
    // The index stays 0 because each deletion moves the remaining values down. Counting upwards
    // would skip every second value.
    if (RegEnumValueW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    const std::u16string current(name, length);
    // A value that survives its deletion would be found again without end.
    if (RegDeleteValueW(handle, current.c_str()) != ERROR_SUCCESS || current == previous)
      break;
    previous = current;
  }
  RegCloseKey(handle);
  return true;
}

uint32_t tslGetOldCOMServerFilePath(char* out, uint32_t size) {
  // The old automation server's class, served by the module "TSLWrapper.dll".
  // {9C576EA7-E354-4694-BB80-4FD75B8E86F6}
  static constexpr CLSID kOldServer = {
      0x9C576EA7, 0xE354, 0x4694, {0xBB, 0x80, 0x4F, 0xD7, 0x5B, 0x8E, 0x86, 0xF6}};
  // Only a thread that joins COM here asks: one that had joined before may not be disturbed.
  HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE means the thread had already joined, and that successful call still has to be
  // balanced. A failed call must not be.
  if (joined != S_OK) {
    if (SUCCEEDED(joined))
      CoUninitialize();
    return 0;
  }
  void* object = nullptr;
  if (FAILED(CoCreateInstance(kOldServer, nullptr, CLSCTX_ALL, IID_IUnknown, &object))) {
    CoUninitialize();
    return 0;
  }
  std::string name;
  // The module is found only if the class was loaded into this process; a server in another
  // process leaves the name empty and the result 0. The path is read while the object is still
  // held, which keeps its server loaded.
  HMODULE module = GetModuleHandleW(u"TSLWrapper.dll");
  if (module) {
    char buffer[4096];
    DWORD n = GetModuleFileNameA(module, buffer, sizeof(buffer));
    // A path that does not fit fills the buffer and returns its full size, so a cut path is
    // dropped.
    if (n > 0 && n < sizeof(buffer))
      name.assign(buffer, n);
  }
  static_cast<IUnknown*>(object)->Release();
  if (module)
    FreeLibrary(module);
  CoUninitialize();
  if (name.empty() || !out || size == 0)
    return 0;
  setup::CopyOut(name, out, size);
  // Returns the characters written, not the full length CopyOut gives: a 30-character path in a
  // buffer of 10 yields 9.
  return static_cast<uint32_t>(std::min<size_t>(name.size(), size - 1));
}

}  // extern "C"
