#include "platform/spooler/Module.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/kernel/Module.h"
#include "platform/win/CodePage.h"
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

void* LoadPlugin(const std::string& folder, const std::string& path) {
  if (!IsTrustedPluginFile(folder, path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Through the module loader, so that a plug-in's DllMain runs at load and unload.
  std::string resolved = Resolve(path);
  HMODULE module = LoadLibraryW(win::Utf8ToUtf16(resolved).c_str());
  if (module == nullptr)
    SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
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
