// The platform calls of the imaging base.
#include "imaging/base/system/PlatformSeam.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/Thread.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Folders.h"
#include "platform/shell/WideCrt.h"
#include "platform/win/CodePage.h"
#include "platform/win/Debug.h"
#include "platform/win/Memory.h"
#include "platform/win/NativePath.h"
#include "platform/win/Version.h"

namespace glib::seam {
namespace {

std::atomic<DebugSink> g_debug_sink{nullptr};

// The text of a string value under HKCU or HKLM "Software\Norvane"; false when absent.
bool ReadNorvaneText(HKEY root, const char16_t* name, std::string* text) {
  char16_t buffer[256];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  if (RegGetValueW(root, u"Software\\Norvane", name, RRF_RT_REG_SZ, &type, buffer, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  *text = win::Utf16ToUtf8(std::u16string_view(buffer));
  return true;
}

}  // namespace

std::string ToHostPath(std::string_view path) {
  return win::NativePath(path);
}

FILE* OpenFileUtf16(const char16_t* path, const char16_t* mode) {
  if (path == nullptr || mode == nullptr || path[0] == 0) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(path, mode);
}

FILE* OpenFileUtf8(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // The name's bytes, kept whether or not they are UTF-8.
  const std::u16string wide_path = win::WidePath(path);
  const std::u16string wide_mode = win::Utf8ToUtf16(mode);
  return OpenFileUtf16(wide_path.c_str(), wide_mode.c_str());
}

void* AllocatePages(uint64_t size) {
  if (size == 0 || size > SIZE_MAX) {
    return nullptr;
  }
  return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void PrefaultPages(void* block, size_t size) {
  ::PrefaultPages(block, static_cast<SIZE_T>(size));
}

void FreePages(void* block) {
  if (block != nullptr) {
    VirtualFree(block, 0, MEM_RELEASE);
  }
}

void DebugOutput(const char* text) {
  if (text == nullptr) {
    return;
  }
  OutputDebugStringW(win::Utf8ToUtf16(text).c_str());
  if (DebugSink sink = g_debug_sink.load()) {
    sink(text);
  }
}

DebugSink SetDebugSink(DebugSink sink) {
  return g_debug_sink.exchange(sink);
}

bool ReadCpuLevelOverride(std::string* text) {
  return ReadNorvaneText(HKEY_CURRENT_USER, u"CPU instruction set", text) ||
         ReadNorvaneText(HKEY_LOCAL_MACHINE, u"CPU instruction set", text);
}

bool QueryOsVersion(OsVersionSource* source) {
  *source = OsVersionSource{};
  source->version = GetVersion();
  BOOL wow64 = FALSE;
  source->wow64 = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
  OSVERSIONINFOEXW extended = {};
  extended.dwOSVersionInfoSize = sizeof(extended);
  OSVERSIONINFOW short_info = {};
  short_info.dwOSVersionInfoSize = sizeof(short_info);
  source->have_extended = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)) != FALSE;
  source->have_short = GetVersionExW(&short_info) != FALSE;
  if (!source->have_extended && !source->have_short) {
    return false;
  }
  const OSVERSIONINFOW& base =
      source->have_extended ? *reinterpret_cast<const OSVERSIONINFOW*>(&extended) : short_info;
  source->major = base.dwMajorVersion;
  source->minor = base.dwMinorVersion;
  source->build = base.dwBuildNumber;
  source->platform_id = base.dwPlatformId;
  const std::string csd = win::Utf16ToUtf8(std::u16string_view(base.szCSDVersion));
  std::strncpy(source->service_pack_text, csd.c_str(), sizeof(source->service_pack_text) - 1);
  if (source->have_extended) {
    source->service_pack_major = extended.wServicePackMajor;
    source->service_pack_minor = extended.wServicePackMinor;
    source->suite_mask = extended.wSuiteMask;
    source->product_type = extended.wProductType;
  }
  return true;
}

namespace {

std::mutex module_path_lock;
std::string module_path_override;

}  // namespace

void SetModulePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> guard(module_path_lock);
  module_path_override = path;
}

bool ModulePath(std::string* path) {
  {
    std::lock_guard<std::mutex> guard(module_path_lock);
    if (!module_path_override.empty()) {
      *path = module_path_override;
      return true;
    }
  }
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) {
    return false;
  }
  path->assign(buffer, static_cast<size_t>(n));
  return true;
}

std::string TempFolder() {
  std::u16string buffer(4096, u'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  std::string folder = length == 0 || length >= buffer.size()
                           ? std::string("/tmp/")
                           : win::NativePath(std::u16string_view(buffer.data(), length));
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

std::string PrivateFolderName(const std::string& folder, const std::string& name) {
  struct stat info;
  const bool shared = ::stat(folder.c_str(), &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH));
  return shared ? name + "." + std::to_string(::geteuid()) : name;
}

bool CreatePrivateFolder(const std::string& host_path) {
  if (::mkdir(host_path.c_str(), 0700) == 0) {
    return true;
  }
  if (errno != EEXIST) {
    return false;
  }
  struct stat info;
  if (::lstat(host_path.c_str(), &info) != 0) {
    return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

FILE* OpenExclusiveWorkFile(const std::string& host_path) {
  const std::u16string wide = win::Utf8ToUtf16(host_path);
  return _wfsopen(wide.c_str(), u"w+b", _SH_DENYRW);
}

}  // namespace glib::seam
