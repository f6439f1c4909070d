// The port monitor, driver and printer steps, and the spooler questions they share.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"
#include "setup/Installer.h"
#include "setup/ProductFiles.h"

namespace {

std::u16string W(const std::string& s) {
  return win::Utf8ToUtf16(s);
}
std::string N(LPCWSTR s) {
  return s ? win::Utf16ToUtf8(s) : std::string();
}

// Reads an enumeration: the size first, then the records into a buffer of that size.
template <typename Call>
std::vector<BYTE> Enumerate(Call call, DWORD* returned) {
  DWORD needed = 0;
  *returned = 0;
  if (call(nullptr, 0, &needed, returned) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0)
    return {};
  std::vector<BYTE> buffer(needed);
  if (!call(buffer.data(), needed, &needed, returned)) {
    *returned = 0;
    return {};
  }
  return buffer;
}

}  // namespace

namespace setup {

bool IsMonitorInstalled(const std::string& name) {
  DWORD count = 0;
  std::vector<BYTE> buffer =
      Enumerate([](LPBYTE b, DWORD cb, LPDWORD needed,
                   LPDWORD returned) { return EnumMonitorsW(nullptr, 1, b, cb, needed, returned); },
                &count);
  const std::u16string wanted = W(name);
  auto* info = reinterpret_cast<MONITOR_INFO_1W*>(buffer.data());
  for (DWORD i = count; i-- > 0;)
    if (info[i].pName && wanted == info[i].pName)
      return true;
  return false;
}

bool AddMonitor(const std::string& name, const std::string& file) {
  if (IsMonitorInstalled(name))
    return true;
  std::u16string wname = W(name), wfile = W(file), env = kEnvironmentX64;
  MONITOR_INFO_2W info{wname.data(), env.data(), wfile.data()};
  if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
    const DWORD code = GetLastError();
    ShowError("Error in AddMonitor().\n" + SystemErrorText(code) + "\nInstallation is aborted.");
    return false;
  }
  return true;
}

std::string FindPrinterByDriver(const std::string& driverName) {
  if (driverName.empty())
    return {};
  DWORD count = 0;
  std::vector<BYTE> buffer = Enumerate(
      [](LPBYTE b, DWORD cb, LPDWORD needed, LPDWORD returned) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, b, cb,
                             needed, returned);
      },
      &count);
  const std::u16string wanted = W(driverName);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = count; i-- > 0;)
    if (info[i].pDriverName && win::EqualsIgnoreCase(info[i].pDriverName, wanted))
      return N(info[i].pPrinterName);
  return {};
}

HANDLE OpenPrinterByDriver(const std::string& driverName) {
  const std::string name = FindPrinterByDriver(driverName);
  if (name.empty())
    return nullptr;
  const std::u16string wname = W(name);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (OpenPrinterW(wname.c_str(), &printer, &all))
    return printer;
  PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (OpenPrinterW(wname.c_str(), &printer, &use))
    return printer;
  return nullptr;
}

bool IsLocalPrinter(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 4, nullptr, 0, &needed);
  if (needed == 0)
    return false;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, 4, buffer.data(), needed, &needed))
    return false;
  auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buffer.data());
  return (!info->pServerName || !*info->pServerName) &&
         (info->Attributes & PRINTER_ATTRIBUTE_LOCAL);
}

bool FindDriver(const std::string& driverName) {
  DWORD count = 0;
  std::vector<BYTE> buffer = Enumerate(
      [](LPBYTE b, DWORD cb, LPDWORD needed, LPDWORD returned) {
        return EnumPrinterDriversW(nullptr, kEnvironmentAll, 1, b, cb, needed, returned);
      },
      &count);
  const std::u16string wanted = W(driverName);
  auto* info = reinterpret_cast<DRIVER_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    if (info[i].pName && win::EqualsIgnoreCase(info[i].pName, wanted))
      return true;
  return false;
}

}  // namespace setup

bool CInstallPrinter::InstallPortMonitor(const std::string& sourceFolder,
                                         const std::string& monitorFile,
                                         const std::string& monitorName) {
  {
    CServices services;
    if (!services.StartSpooler()) {
      setup::ShowMessage("tslsetup.so",
                         "Error in CInstallPrinter::InstallPortMonitor(...): unable to run print "
                         "spooler service.\n\nPlease try open control panel and run print spooler "
                         "service manualy.",
                         MB_OK | MB_ICONWARNING);
      return false;
    }
  }
  // The monitor's file lands in the system folder under its own name: no other folder.
  if (!setup::IsPlainFileName(monitorFile))
    return false;
  if (setup::IsMonitorInstalled(monitorName))
    return false;
  const std::string folder = setup::SystemFolder();
  const std::string target = setup::WithSlash(folder) + monitorFile;
  const std::string source =
      setup::WithSlash(sourceFolder) + platforms[nativePlatform].sourceFolder + monitorFile;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The libraries the monitor loads go beside it first.
  for (const std::string& library : setup::LibraryFileList())
    if (!setup::InstallFileStep(eInstCopy, setup::WithSlash(sourceFolder) + library,
                                setup::WithSlash(folder) + library))
      return false;
  if (!setup::InstallFileStep(eInstCopy, source, target))
    return false;
  return setup::AddMonitor(monitorName, monitorFile);
}

bool CInstallPrinter::RemovePortMonitor(const std::string& monitorFile,
                                        const std::string& monitorName) {
  bool result = true;
  if (setup::IsMonitorInstalled(monitorName)) {
    const std::u16string name = W(monitorName);
    result = DeleteMonitorW(nullptr, kEnvironmentX64, name.c_str()) != FALSE;
  }
  const std::string folder = setup::WithSlash(setup::SystemFolder());
  if (setup::IsPlainFileName(monitorFile))
    setup::DeleteLater(folder + monitorFile);
  for (const std::string& library : setup::LibraryFileList())
    if (!folder.empty())
      setup::DeleteLater(folder + library);
  return result;
}

bool CInstallPrinter::FindPrintProcessor() {
  DWORD count = 0;
  std::vector<BYTE> buffer = Enumerate(
      [](LPBYTE b, DWORD cb, LPDWORD needed, LPDWORD returned) {
        return EnumPrintProcessorsW(nullptr, nullptr, 1, b, cb, needed, returned);
      },
      &count);
  if (count == 0)
    return false;
  std::vector<std::u16string> names;
  auto* info = reinterpret_cast<PRINTPROCESSOR_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    names.emplace_back(info[i].pName ? info[i].pName : u"");
  std::stable_partition(names.begin(), names.end(), [](const std::u16string& n) {
    return win::StartsWithIgnoreCase(n, u"WinPrint");
  });
  printProcessor = win::Utf16ToUtf8(names.front());
  return !printProcessor.empty();
}

bool CInstallPrinter::FindDataType() {
  const std::u16string processor = W(printProcessor);
  DWORD count = 0;
  std::vector<BYTE> buffer = Enumerate(
      [&](LPBYTE b, DWORD cb, LPDWORD needed, LPDWORD returned) {
        return EnumPrintProcessorDatatypesW(nullptr, processor.c_str(), 1, b, cb, needed, returned);
      },
      &count);
  if (count == 0)
    return false;
  auto* info = reinterpret_cast<DATATYPES_INFO_1W*>(buffer.data());
  for (const char16_t* mark : {u"EMF", u"RAW"})
    for (DWORD i = 0; i < count; ++i)
      if (info[i].pName && win::ContainsIgnoreCase(info[i].pName, mark)) {
        dataType = N(info[i].pName);
        return true;
      }
  return false;
}

bool CInstallPrinter::AddDriver(uint32_t p) {
  const InstallPlatform& platform = platforms[p];
  std::u16string dependent;
  for (const auto* list : {&productFiles, &supportFiles})
    for (const std::string& name : *list)
      dependent += W(name) + u'\0';
  dependent += u'\0';
  std::u16string name = W(productName), env = platform.environment;
  std::u16string driver = W(platform.driverDirectory + driverFile);
  std::u16string data = W(platform.driverDirectory + dataFile);
  std::u16string config = W(platform.driverDirectory + configFile);
  std::u16string help =
      helpFile.empty() ? std::u16string() : W(platform.driverDirectory + helpFile);
  std::u16string type = W(dataType);
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = name.data();
  info.pEnvironment = p == nativePlatform ? nullptr : env.data();
  info.pDriverPath = driver.data();
  info.pDataFile = data.data();
  info.pConfigFile = config.data();
  info.pHelpFile = help.empty() ? nullptr : help.data();
  info.pDependentFiles = dependent.data();
  info.pDefaultDataType = type.empty() ? nullptr : type.data();
  SetLastError(ERROR_SUCCESS);
  const BOOL ok =
      addPrinterDriverEx
          ? addPrinterDriverEx(nullptr, 3, reinterpret_cast<LPBYTE>(&info), APD_COPY_ALL_FILES)
          : AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info));
  if (!ok) {
    const DWORD code = GetLastError();
    setup::ShowError(std::string(addPrinterDriverEx ? "Error in AddPrinterDriverEx()\n"
                                                    : "Error in AddPrinterDriver()\n") +
                     setup::SystemErrorText(code) + "\nInstallation is aborted.\n");
    return false;
  }
  return true;
}

bool CInstallPrinter::AddPrinter(const std::string& portName) {
  std::u16string name = W(productName), share = u"TSL", port = W(portName);
  std::u16string comment = u"www.norvane.example", location = u"TSL Output Files";
  std::u16string processor = W(printProcessor), type = W(dataType);
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pShareName = share.data();
  info.pPortName = port.data();
  info.pDriverName = name.data();
  info.pComment = comment.data();
  info.pLocation = location.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = type.data();
  info.pSecurityDescriptor = nullptr;  // the spooler's default security
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer) {
    const DWORD code = GetLastError();
    setup::ShowError("Error in AddPrinter().\n" + setup::SystemErrorText(code) +
                     "\nInstallation is aborted.");
    return false;
  }
  ClosePrinter(printer);
  return true;
}

int CInstallPrinter::DeleteDriver(const std::string& driverName) {
  const std::u16string name = W(driverName);
  int deleted = 0;
  if (bothPlatforms) {
    for (const char16_t* env : {kEnvironmentX86, kEnvironmentX64})
      deleted +=
          DeletePrinterDriverExW(nullptr, env, name.c_str(), DPD_DELETE_ALL_FILES, 0) ? 1 : 0;
  } else {
    deleted += DeletePrinterDriverExW(nullptr, platforms[nativePlatform].environment.c_str(),
                                      name.c_str(), DPD_DELETE_ALL_FILES, 0)
                   ? 1
                   : 0;
  }
  return deleted;
}

bool CInstallPrinter::RemovePrinterAndDriver(const std::string& driverName) {
  int deleted = 0;
  if (HANDLE printer = setup::OpenPrinterByDriver(driverName)) {
    if (setup::IsLocalPrinter(printer)) {
      deleted += DeletePrinter(printer) ? 1 : 0;
      ClosePrinter(printer);
    } else {
      ClosePrinter(printer);
      std::u16string name = W(setup::FindPrinterByDriver(driverName));
      deleted += DeletePrinterConnectionW(name.data()) ? 1 : 0;
    }
  }
  deleted += DeleteDriver(driverName);
  if (setup::FindDriver(driverName)) {
    setup::EndProcessesByName(setup::kPrintHostImage);
    deleted += DeleteDriver(driverName);
  }
  return deleted > 0;
}
