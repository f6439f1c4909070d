// Closing the product's windows, ending the engine's processes of this machine root and
// purging the printer before its files are replaced or it is deleted.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "imaging/base/system/OSVersion.h"
#include "platform/kernel/Process.h"
#include "platform/user/User.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/WideText.h"
#include "setup/Installer.h"
#include "setup/ProductFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kWindowList[] = {
    u"About",
    u"Add Profile Association",
    u"Import Profile",
    u"Export Profile",
    u"Tessaline Help",
    u"Additional Drivers",
    u"Printer Ports",
    u"Lockate File",
    u"Edit Profile...",
    u"Browse For Folder",
    u"Add Print Driver Wizard",
    u"Separator Page",
    u"Installing Port Monitor",
    u"Save Profile As",
    u"Profile Manager",
    u"Print Processor",
    u"Separator Page",
    u"Select Users or Groups",
    u"Advanced Security Settings for Tessaline",
    u"Tessaline Printing Preferences",
    u"Tessaline Properties",
};

bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

}  // namespace

namespace setup {

void CloseProductWindows() {
  for (const char16_t* entry : kWindowList) {
    for (HWND window : {FindWindowW(entry, nullptr), FindWindowW(nullptr, entry)})
      if (window && IsWindow(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

bool EndProcessesByName(const std::string& name) {
  const std::string root = win::MachineRoot();
  const uid_t me = geteuid();
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc)
    return false;
  bool ok = true;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end || pid == self)
      continue;
    // Only this user's processes, of this machine root, with the very image name.
    struct stat st;
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me)
      continue;
    std::error_code ec;
    std::string exe = fs::read_symlink(dir + "/exe", ec).string();
    const std::string deleted = " (deleted)";  // a program replaced while it runs
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (ec || !win::EqualsIgnoreCase(win::ImageName(exe), name))
      continue;
    if (!SameFolder(win::ProcessMachineRoot(static_cast<pid_t>(pid)), root))
      continue;
    if (kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
      ok = false;
      break;
    }
    usleep(100 * 1000);
  }
  closedir(proc);
  return ok;
}

void PurgeAndEndEngine(const std::string& driverName) {
  if (HANDLE printer = OpenPrinterByDriver(driverName)) {
    AbortPrinter(printer);
    SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PURGE);
    ClosePrinter(printer);
    EndProcessesByName(kEngineImage);
  }
}

}  // namespace setup
