// The installer object's construction, the spooler service and the helpers every step shares.
#include "setup/Installer.h"

#include <filesystem>
#include <system_error>

#include "imaging/base/system/OSVersion.h"
#include "imaging/base/system/PlatformSeam.h"
#include "platform/kernel/Clock.h"
#include "platform/scm/Services.h"
#include "platform/shell/Folders.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "setup/ProductFiles.h"

namespace fs = std::filesystem;

namespace {

const glib::seam::OsVersionSource* g_version_source = nullptr;
struct ClientSeam {
  bool loaded = true;
  bool add_driver_ex = true;
  bool set_default = true;
} g_client;

BOOL CallSetDefaultPrinter(LPCWSTR name) {
  return SetDefaultPrinterW(name);
}

}  // namespace

namespace setup {

void SetVersionSourceForTesting(const glib::seam::OsVersionSource* source) {
  g_version_source = source;
}

void SetClientForTesting(bool loaded, bool add_driver_ex, bool set_default) {
  g_client = {loaded, add_driver_ex, set_default};
}

std::string SystemFolder() {
  char16_t buffer[1024];
  const UINT length = GetSystemDirectoryW(buffer, 1024);
  if (length == 0 || length >= 1024)
    return {};
  return win::NativePath(std::u16string_view(buffer, length));
}

bool InsideMachineRoot(const std::string& path) {
  const std::string root = win::MachineRoot();
  if (root.empty() || path.empty())
    return false;
  std::error_code ec;
  const fs::path r = fs::weakly_canonical(root, ec);
  if (ec)
    return false;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec)
    return false;
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi)
    if (pi == p.end() || *ri != *pi)
      return false;
  return pi != p.end();  // strictly below the root
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

std::string NativeFolder(const std::string& folder) {
  return folder.empty() ? std::string() : win::NativePath(std::string_view(folder));
}

std::string WithSlash(const std::string& folder) {
  std::string f = NativeFolder(folder);
  if (!f.empty() && f.back() != '/')
    f += '/';
  return f;
}

void ShowMessage(const std::string& title, const std::string& text, unsigned type) {
  const std::u16string wtitle = win::Utf8ToUtf16(title), wtext = win::Utf8ToUtf16(text);
  MessageBoxW(nullptr, wtext.c_str(), wtitle.c_str(), type);
}

void ShowError(const std::string& text) {
  ShowMessage("TSL Installation Error", text, MB_OK | MB_ICONERROR);
}

std::string SystemErrorText(DWORD code) {
  return "\nGetLastError() returned code = " + std::to_string(static_cast<int>(code)) +
         "\n\nText interpretation of the error code:\n[" + win::StatusText(code) + "]\n";
}

std::string DriverDirectory(const std::u16string& environment) {
  BYTE buffer[520 * sizeof(char16_t)] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, environment.c_str(), 1, buffer, sizeof(buffer), &needed))
    return {};
  return win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(buffer));
}

}  // namespace setup

CServices::CServices() : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}

CServices::~CServices() {
  if (manager_)
    CloseServiceHandle(static_cast<SC_HANDLE>(manager_));
}

bool CServices::StartSpooler() {
  if (!manager_)
    return false;
  SC_HANDLE service =
      OpenServiceW(static_cast<SC_HANDLE>(manager_), u"Spooler", SERVICE_ALL_ACCESS);
  if (!service)
    return false;
  SERVICE_STATUS status{};
  bool running = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
  // A start that another caller won meanwhile counts as accepted.
  if (!running &&
      (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)) {
    // The start returns once the spooler is ready; the status is polled as a service's would be.
    for (DWORD waited = 0;; waited += 500) {
      if (!QueryServiceStatus(service, &status))
        break;
      running = status.dwCurrentState == SERVICE_RUNNING;
      if (running || waited >= 20000)
        break;
      Sleep(500);
    }
  }
  CloseServiceHandle(service);
  return running;
}

CInstallPrinter::CInstallPrinter() : productName("Tessaline") {
  {
    CServices services;
    services.StartSpooler();
  }
  if (!g_client.loaded)
    return;
  winspool = true;
  addPrinterDriverEx = g_client.add_driver_ex ? &AddPrinterDriverExW : nullptr;
  setDefaultPrinter = g_client.set_default ? &CallSetDefaultPrinter : nullptr;
  helpFile.clear();  // no help file ships with this system
  driverFile = dataFile = configFile = setup::kDriverFile;
  localeFile = setup::kLocaleFile;
  productFiles = setup::ProductFileList();
  supportFiles = setup::SupportFileList();
  obsoleteFiles = setup::ObsoleteFileList();
  const std::u16string environments[2] = {kEnvironmentX86, kEnvironmentX64};
  const char* folders[2] = {"i386/", "AMD64/"};
  for (int p = 0; p < 2; ++p) {
    platforms[p].driverDirectory = setup::WithSlash(setup::DriverDirectory(environments[p]));
    platforms[p].sourceFolder = folders[p];
    platforms[p].environment = environments[p];
  }
  COSVersion version;
  if (g_version_source)
    version.Detect(*g_version_source);
  if (version.Is64Bit()) {
    nativePlatform = 1;
    bothPlatforms = true;
  } else {
    nativePlatform = 0;
    bothPlatforms = version.IsNewerSystem();
  }
}

CInstallPrinter::~CInstallPrinter() = default;
