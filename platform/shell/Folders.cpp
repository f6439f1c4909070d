// Special folders and temporary files.
#include "platform/shell/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/shell/Environment.h"
#include "platform/shell/Path.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : fallback;
}

// Reads XDG_<key>_DIR from user-dirs.dirs: lines of the form XDG_DESKTOP_DIR="$HOME/Desktop".
std::string UserDir(const std::string& home,
                    const std::string& config,
                    const char* key,
                    const char* fallback) {
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string prefix = std::string("XDG_") + key + "_DIR=\"";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
      continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.starts_with("$HOME"))
      return home + value.substr(5);
    if (value.starts_with("/"))
      return value;
  }
  return home + "/" + fallback;
}

bool MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/')
      continue;
    if (mkdir(path.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

std::string FolderPath(int csidl) {
  std::string home = win::HomeFolder();
  std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  switch (csidl) {
    case CSIDL_APPDATA:
      return config;
    case CSIDL_LOCAL_APPDATA:
      return EnvOr("XDG_DATA_HOME", home + "/.local/share");
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return UserDir(home, config, "DESKTOP", "Desktop");
    case CSIDL_PERSONAL:
      return UserDir(home, config, "DOCUMENTS", "Documents");
    case CSIDL_MYPICTURES:
      return UserDir(home, config, "PICTURES", "Pictures");
    case CSIDL_PROFILE:
      return home;
    case CSIDL_WINDOWS:
    case CSIDL_SYSTEM:
    case CSIDL_COMMON_APPDATA: {
      std::string root = win::MachineRoot();
      if (root.empty())
        return {};
      return root + (csidl == CSIDL_WINDOWS  ? "/windows"
                     : csidl == CSIDL_SYSTEM ? "/system"
                                             : "/programdata");
    }
    default:
      return {};
  }
}

std::string TempFolder() {
  std::string folder = EnvOr("TMPDIR", "/tmp");
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

}  // namespace

namespace win {

std::string TempFolderPath() {
  return TempFolder();
}

}  // namespace win

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path)
    return E_INVALIDARG;
  path[0] = 0;
  std::string folder = FolderPath(csidl & ~CSIDL_FLAG_MASK);
  if (folder.empty())
    return E_INVALIDARG;
  if ((csidl & CSIDL_FLAG_CREATE) && !MakeFolders(folder))
    return HRESULT_FROM_WIN32(win::Win32FromErrno(errno));
  std::u16string wide = win::WidePath(folder);
  if (wide.size() >= MAX_PATH)
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  win::CopyToBuffer(wide, path, MAX_PATH);
  return S_OK;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  const std::string folder = FolderPath(CSIDL_SYSTEM);
  if (folder.empty())
    return 0;
  return win::CopyToBuffer(win::WidePath(folder), buffer, size);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::string folder = TempFolder();
  if (folder != "/")
    folder += "/";
  return win::CopyToBuffer(win::WidePath(folder), buffer, size);
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
  if (!folder || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string base = win::NativePath(std::u16string_view(folder));
  if (!base.empty() && base.back() != '/')
    base += "/";
  std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
  base += win::Utf16ToUtf8(pre);
  auto make_name = [&](UINT number) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%X.TMP", number & 0xFFFF);
    return base + hex;
  };
  UINT number = unique & 0xFFFF;
  std::string path;
  if (unique != 0) {
    path = make_name(number);
  } else {
    // Start at a number that differs between processes; step through all 65535 names once.
    UINT start =
        static_cast<UINT>((getpid() * 7919u + static_cast<UINT>(time(nullptr))) % 0xFFFF) + 1;
    for (UINT i = 0; i < 0xFFFF; ++i) {
      number = (start + i - 1) % 0xFFFF + 1;
      path = make_name(number);
      int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        close(fd);
        break;
      }
      if (errno != EEXIST) {
        win::FailWithErrno(errno == ENOENT ? ENOTDIR : errno);
        return 0;
      }
      if (i + 1 == 0xFFFF) {
        SetLastError(ERROR_FILE_EXISTS);
        return 0;
      }
    }
  }
  std::u16string wide = win::WidePath(path);
  if (wide.size() >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  win::CopyToBuffer(wide, name, MAX_PATH);
  return number;
}
