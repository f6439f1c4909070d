// Installing port monitors, drivers and printers on the spooler a test started: the calls
// each print test makes before it prints. Inline, so that only the tests that print link the
// spooler client.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"

namespace tsl::testing {

// Copies the built monitor module `module` into the system folder of the machine root `root`
// as `file`, readable by all and writable by its owner alone as the spooler wants, and adds it
// as the port monitor `name`.
inline ::testing::AssertionResult AddTestMonitor(const std::string& root,
                                                 const std::string& module,
                                                 const char16_t* name,
                                                 const char16_t* file) {
  const std::string system = root + "/system/" + win::Utf16ToUtf8(file);
  std::filesystem::create_directories(root + "/system");
  std::filesystem::copy_file(module, system);
  chmod(system.c_str(), 0644);
  MONITOR_INFO_2W monitor{const_cast<LPWSTR>(name), nullptr, const_cast<LPWSTR>(file)};
  if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)))
    return ::testing::AssertionFailure() << "AddMonitor: " << GetLastError();
  return ::testing::AssertionSuccess();
}

// Adds the built driver module `module` as the version-3 driver `name`, its files copied.
inline ::testing::AssertionResult AddTestDriver(const char16_t* name, const std::string& module) {
  std::u16string driver_path = win::Utf8ToUtf16(module);
  DRIVER_INFO_3W driver{};
  driver.cVersion = 3;
  driver.pName = const_cast<LPWSTR>(name);
  driver.pDriverPath = driver_path.data();
  if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver), APD_COPY_ALL_FILES))
    return ::testing::AssertionFailure() << "AddPrinterDriverEx: " << GetLastError();
  return ::testing::AssertionSuccess();
}

// Adds the printer `name` on `port` and `driver`, with `devmode` as its default when given.
// The handle AddPrinter gives is closed, or left open in `*handle` when that is given.
inline ::testing::AssertionResult AddTestPrinter(const std::u16string& name,
                                                 const char16_t* port,
                                                 const char16_t* driver,
                                                 const std::vector<uint8_t>& devmode = {},
                                                 HANDLE* handle = nullptr) {
  std::u16string printer_name = name;
  std::vector<uint8_t> dm = devmode;
  PRINTER_INFO_2W info{};
  info.pPrinterName = printer_name.data();
  info.pPortName = const_cast<LPWSTR>(port);
  info.pDriverName = const_cast<LPWSTR>(driver);
  if (!dm.empty())
    info.pDevMode = reinterpret_cast<LPDEVMODEW>(dm.data());
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (printer == nullptr)
    return ::testing::AssertionFailure() << "AddPrinter: " << GetLastError();
  if (handle)
    *handle = printer;
  else
    ClosePrinter(printer);
  return ::testing::AssertionSuccess();
}

// A device mode of the public fields alone (220 bytes) that says only portrait.
inline std::vector<uint8_t> PortraitDevMode() {
  std::vector<uint8_t> dm(220);
  const uint16_t size = 220, portrait = 1;
  std::memcpy(dm.data() + 68, &size, 2);
  std::memcpy(dm.data() + 76, &portrait, 2);
  return dm;
}

}  // namespace tsl::testing
