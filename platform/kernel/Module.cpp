// Module loading: dlopen with reference counts and DllMain, module handles as base addresses.
#include "platform/kernel/Module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/Resource.h"
#include "platform/kernel/Thread.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace win {
namespace {

struct LoadedModule {
  void* dl = nullptr;
  std::string path;  // real path
  int references = 0;
  bool pinned = false;
};

// The loader lock. Recursive, because DllMain may load or free other modules.
std::recursive_mutex& LoaderLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}
std::map<HMODULE, LoadedModule>& Modules() {
  static auto* modules = new std::map<HMODULE, LoadedModule>;
  return *modules;
}

// The base address of the object that contains `address`, or null.
HMODULE BaseOf(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase)
    return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE BaseOfHandle(void* dl) {
  link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map)
    return nullptr;
  return BaseOf(map->l_ld);
}

HMODULE MainModule() {
  static HMODULE main = [] {
    void* self = dlopen(nullptr, RTLD_NOW);
    return self ? BaseOfHandle(self) : nullptr;
  }();
  return main;
}

std::string ExePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         Lower(text.substr(text.size() - suffix.size())) == Lower(suffix);
}

// The file names that may serve a module name, in order of preference, lower case.
std::vector<std::string> Candidates(const std::string& base) {
  std::string stem = base;
  if (EndsWithNoCase(base, ".dll"))
    stem = base.substr(0, base.size() - 4);
  else if (base.find('.') != std::string::npos)
    return {Lower(base)};
  return {Lower(stem + ".so"), Lower("lib" + stem + ".so"), Lower(base)};
}

// A Windows-style path in native form: "\" becomes "/" and a drive prefix is dropped.
std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    path = path.substr(2);
  return path;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for a candidate in `folder`, first as written, then ignoring case.
std::string FindInFolder(const std::string& folder, const std::vector<std::string>& names) {
  const auto in_folder = [&folder](const std::string& name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
  };
  for (const std::string& name : names) {
    std::string path = in_folder(name);
    if (IsRegularFile(path))
      return path;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return {};
  std::vector<std::string> entries;
  while (dirent* entry = readdir(dir))
    entries.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    for (const std::string& entry : entries) {
      if (Lower(entry) != name)
        continue;
      std::string path = in_folder(entry);
      if (IsRegularFile(path))
        return path;
    }
  }
  return {};
}

// The folders a bare module name is looked up in.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders{Folder(ExePath())};
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) != 0 && info.dli_fname) {
    char* real = realpath(info.dli_fname, nullptr);
    if (real) {
      std::string folder = Folder(real);
      free(real);
      if (folder != folders[0])
        folders.push_back(folder);
    }
  }
  return folders;
}

std::string ResolveModule(const std::string& name) {
  std::string path = NativePath(name);
  size_t slash = path.rfind('/');
  std::vector<std::string> folders =
      slash == std::string::npos ? SearchFolders() : std::vector<std::string>{Folder(path)};
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty())
    return {};
  std::vector<std::string> names = Candidates(base);
  for (const std::string& folder : folders) {
    std::string found = FindInFolder(folder.empty() ? "/" : folder, names);
    if (!found.empty()) {
      char* real = realpath(found.c_str(), nullptr);
      if (!real)
        return {};
      std::string out = real;
      free(real);
      return out;
    }
  }
  return {};
}

DLLMAIN EntryPoint(void* dl) {
  return reinterpret_cast<DLLMAIN>(dlsym(dl, "DllMain"));
}

// Unloads modules whose last reference was dropped by FreeLibraryAndExitThread, once the
// thread's frames inside them have been unwound.
struct DeferredUnloads {
  std::vector<void*> handles;
  ~DeferredUnloads() {
    for (void* dl : handles)
      dlclose(dl);
  }
};
thread_local DeferredUnloads t_deferred;

// Drops one reference. Called with the loader lock held. Returns false when `module` is not
// a module at all.
bool Release(HMODULE module, bool defer_unload) {
  auto it = Modules().find(module);
  if (it == Modules().end())
    return BaseOf(module) == module;
  if (it->second.pinned || --it->second.references > 0)
    return true;
  void* dl = it->second.dl;
  if (DLLMAIN main = EntryPoint(dl))
    main(module, DLL_PROCESS_DETACH, nullptr);
  UnregisterResources(module);
  Modules().erase(module);
  if (defer_unload)
    t_deferred.handles.push_back(dl);
  else
    dlclose(dl);
  return true;
}

HMODULE FindLoadedByName(const std::string& name) {
  std::string native = NativePath(name);
  size_t slash = native.rfind('/');
  std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  std::vector<std::string> names = Candidates(base);
  auto matches = [&](const std::string& path) {
    std::string file = Lower(path.substr(path.rfind('/') + 1));
    return std::find(names.begin(), names.end(), file) != names.end();
  };
  std::string exe = ExePath();
  std::string exe_base = Lower(exe.substr(exe.rfind('/') + 1));
  // The program answers to its name with or without ".exe".
  if (!exe.empty() && (Lower(base) == exe_base || Lower(base) == exe_base + ".exe"))
    return MainModule();
  for (auto& [module, loaded] : Modules()) {
    if (matches(loaded.path))
      return module;
  }
  // Other loaded objects: the platform libraries and what they pulled in.
  struct Search {
    decltype(matches)* match;
    HMODULE found;
  } search{&matches, nullptr};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name || !(*s->match)(info->dlpi_name))
          return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            s->found =
                BaseOf(reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.found;
}

DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() >= size) {
    std::copy(text.begin(), text.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

std::string ModulePath(HMODULE module) {
  if (!module || module == MainModule())
    return ExePath();
  {
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    auto it = Modules().find(module);
    if (it != Modules().end())
      return it->second.path;
  }
  Dl_info info{};
  if (dladdr(module, &info) == 0 || info.dli_fbase != module || !info.dli_fname)
    return {};
  char* real = realpath(info.dli_fname, nullptr);
  if (!real)
    return info.dli_fname;
  std::string out = real;
  free(real);
  return out;
}

int ModuleReferenceCount(HMODULE module) {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  auto it = Modules().find(module);
  return it == Modules().end() ? 0 : it->second.references;
}

}  // namespace win

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = win::ResolveModule(win::Utf16ToUtf8(name));
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(win::LoaderLock());
  for (auto& [module, loaded] : win::Modules()) {
    if (loaded.path == path) {
      if (!loaded.pinned)
        ++loaded.references;
      SetLastError(ERROR_SUCCESS);
      return module;
    }
  }
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  HMODULE module = win::BaseOfHandle(dl);
  if (!module) {
    dlclose(dl);
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  if (module == win::MainModule() || win::Modules().count(module)) {
    // The program itself, or the same object under another path: nothing to attach.
    dlclose(dl);
    if (auto it = win::Modules().find(module); it != win::Modules().end() && !it->second.pinned)
      ++it->second.references;
    return module;
  }
  win::Modules()[module] = win::LoadedModule{dl, path, 1, false};
  if (DLLMAIN main = win::EntryPoint(dl)) {
    if (!main(module, DLL_PROCESS_ATTACH, nullptr)) {
      // A failed attach is followed by a detach, as the module may have set up part of itself.
      main(module, DLL_PROCESS_DETACH, nullptr);
      win::UnregisterResources(module);
      win::Modules().erase(module);
      dlclose(dl);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return module;
}

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wide = win::Utf8ToUtf16(name);
  return LoadLibraryW(wide.c_str());
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD) {
  if (file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryW(name);
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> guard(win::LoaderLock());
  if (!module || !win::Release(module, false)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

void FreeLibraryAndExitThread(HMODULE module, DWORD exit_code) {
  {
    std::lock_guard<std::recursive_mutex> guard(win::LoaderLock());
    if (module)
      win::Release(module, true);
  }
  ExitThread(exit_code);
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
  // Thread attach and detach notifications are never sent.
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!name || IS_INTRESOURCE(name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* dl = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(win::LoaderLock());
    auto it = win::Modules().find(module);
    if (it != win::Modules().end())
      dl = it->second.dl;
  }
  bool borrowed = false;
  if (!dl) {
    // The program or another loaded object: open it without loading anything new.
    std::string path = win::ModulePath(module);
    if (path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    dl = !module || module == win::MainModule() ? dlopen(nullptr, RTLD_NOW)
                                                : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    borrowed = true;
  }
  void* symbol = dlsym(dl, name);
  if (borrowed)
    dlclose(dl);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, &module))
    return nullptr;
  return module;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name)
    return GetModuleHandleW(nullptr);
  std::u16string wide = win::Utf8ToUtf16(name);
  return GetModuleHandleW(wide.c_str());
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* out) {
  if (!out ||
      (flags & ~(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                 GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) ||
      ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
       (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
    if (out)
      *out = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = nullptr;
  if (!name && !(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    // The program: never unloaded, and found without the loader lock, so that code holding
    // other locks may ask for it.
    *out = win::MainModule();
    SetLastError(*out ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);
    return *out ? TRUE : FALSE;
  }
  std::lock_guard<std::recursive_mutex> guard(win::LoaderLock());
  HMODULE module = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
    module = win::BaseOf(name);
  else if (!name)
    module = win::MainModule();
  else
    module = win::FindLoadedByName(win::Utf16ToUtf8(name));
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  auto it = win::Modules().find(module);
  if (it != win::Modules().end()) {
    if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN)
      it->second.pinned = true;
    else if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !it->second.pinned)
      ++it->second.references;
  }
  *out = module;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path = win::ModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return win::CopyOut(win::Utf8ToUtf16(path), buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path = win::ModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    // Cut on a character boundary, so the result stays valid UTF-8.
    size_t n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80)
      --n;
    std::memcpy(buffer, path.data(), n);
    buffer[n] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
