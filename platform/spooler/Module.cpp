#include "platform/spooler/Module.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/kernel/Module.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

std::string Resolve(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr)
    return {};
  return buffer;
}

bool NotWritableByOthers(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool IsTrustedPluginFile(const std::string& folder, const std::string& path) {
  std::string dir = Resolve(folder);
  std::string file = Resolve(path);
  if (dir.empty() || file.empty() || file.size() <= dir.size() + 1 ||
      file.compare(0, dir.size(), dir) != 0 || file[dir.size()] != '/')
    return false;
  // The file and every folder from it up to the spooler folder.
  for (std::string p = file; p.size() >= dir.size(); p = p.substr(0, p.rfind('/'))) {
    if (!NotWritableByOthers(p))
      return false;
    if (p.size() == dir.size())
      break;
  }
  return true;
}

// Plug-ins go through the kernel's module loader, so they share its reference counts and get
// their DllMain calls like any other module of the process.
void* LoadPlugin(const std::string& folder, const std::string& path) {
  if (!IsTrustedPluginFile(folder, path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::u16string resolved = win::Utf8ToUtf16(Resolve(path));
  HMODULE module = LoadLibraryW(resolved.c_str());
  if (module == nullptr && GetLastError() == ERROR_SUCCESS)
    SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

std::string DriversFolder() {
  return win::MachineRoot() + "/spool/drivers";
}

void* PluginSymbol(void* module, const char* name) {
  return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name))
                : nullptr;
}

void FreePlugin(void* module) {
  if (module)
    FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace spooler
