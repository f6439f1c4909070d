// The system service exports (registry, RunOnce, restart, the search path repair, window
// queries) and the INI exports. None of them builds the installer object or shows a message.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imaging/base/system/OSVersion.h"
#include "platform/kernel/Module.h"
#include "platform/registry/Registry.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"
#include "setup/Exports.h"
#include "setup/IniFile.h"
#include "setup/Installer.h"

namespace {

std::atomic<int> g_reboot_requests{0};

std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

// Deletes root\parent\child with everything below it; the descent stops at a sub-key that
// survives its own removal, so a key that cannot be deleted ends the loop.
bool DeleteKeyTree(HKEY root, const std::string& parent, const std::string& child) {
  const std::string path = parent.empty() ? child : parent + "\\" + child;
  std::string previous;
  for (;;) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      break;
    char name[261];
    DWORD length = sizeof(name);
    const LSTATUS status = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
      break;
    const std::string sub(name, length);
    if (sub == previous)
      break;
    previous = sub;
    DeleteKeyTree(root, path, sub);
  }
  HKEY parent_key = nullptr;
  if (RegOpenKeyExA(root, parent.c_str(), 0, KEY_WRITE, &parent_key) != ERROR_SUCCESS)
    return false;
  const bool ok = RegDeleteKeyA(parent_key, child.c_str()) == ERROR_SUCCESS;
  RegCloseKey(parent_key);
  return ok;
}

// Appends `folder;` to the machine's search path; false when it cannot be written.
bool AddToSearchPath(const std::string& folder) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                    "System\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  std::string value;
  if (RegQueryValueExA(key, "PATH", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    type = REG_EXPAND_SZ;
  } else {
    std::vector<BYTE> data(size + 1);
    if (RegQueryValueExA(key, "PATH", nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
      value.assign(reinterpret_cast<const char*>(data.data()),
                   strnlen(reinterpret_cast<const char*>(data.data()), size));
    if (!value.empty() && value.back() != ';')
      value += ';';
  }
  value += folder + ";";
  const bool ok = RegSetValueExA(key, "PATH", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool LoadsAndFrees(const std::u16string& name) {
  HMODULE module = LoadLibraryW(name.c_str());
  if (!module)
    return false;
  FreeLibrary(module);
  return true;
}

struct WindowQuery {
  std::u16string class_name;
  std::u16string title;
  bool by_class = false;
  bool by_title = false;
  HWND found = nullptr;
};

std::u16string WithoutAmpersands(std::u16string text) {
  std::erase(text, u'&');
  return text;
}

BOOL VisitWindow(HWND window, LPARAM param) {
  auto* query = reinterpret_cast<WindowQuery*>(param);
  bool match = false;
  if (query->by_title) {
    const int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
    match = win::EqualsIgnoreCase(WithoutAmpersands(text), query->title);
  } else if (query->by_class) {
    char16_t name[1024] = {};
    const int n = GetClassNameW(window, name, 1024);
    match = win::EqualsIgnoreCase(std::u16string_view(name, static_cast<size_t>(n > 0 ? n : 0)),
                                  query->class_name);
  }
  if (match)
    query->found = window;
  return TRUE;
}

}  // namespace

namespace setup {
int RebootRequests() {
  return g_reboot_requests.load();
}
}  // namespace setup

extern "C" {

uint8_t tslRemoveRegKey(HKEY__* root, const char* key, const char* subKey, uint8_t alsoKey) {
  DeleteKeyTree(root, Text(key), Text(subKey));
  if (alsoKey)
    RegDeleteKeyA(root, Text(key).c_str());
  return true;
}

uint8_t tslRemoveRegValue(HKEY__* root, const char* key, const char* value) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(root, Text(key).c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &handle) !=
      ERROR_SUCCESS)
    return false;
  const std::string wanted = Text(value);
  bool ok = true;
  for (DWORD index = 0;; ++index) {
    char name[2048] = {};
    DWORD length = sizeof(name);
    if (RegEnumValueA(handle, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    if (win::EqualsIgnoreCase(name, wanted)) {
      ok = RegDeleteValueA(handle, wanted.c_str()) == ERROR_SUCCESS;
      break;
    }
  }
  RegCloseKey(handle);
  return ok;
}

uint8_t tslQueryDWordRegValue(HKEY__* root, const char* key, const char* value, int32_t* out) {
  if (out)
    *out = -1;
  HKEY handle = nullptr;
  if (RegOpenKeyExA(root, Text(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &handle) !=
      ERROR_SUCCESS)
    return false;
  DWORD data = 0, size = sizeof(data), type = 0;
  const bool ok = RegQueryValueExA(handle, Text(value).c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS;
  RegCloseKey(handle);
  if (ok && out)
    *out = static_cast<int32_t>(data);
  return ok;
}

uint8_t tslAddToRunOnce(const char* program, const char* arguments, const char* valueName) {
  // No short names here: the full path, in quotes when it holds a blank, and only for a program
  // that exists.
  const std::string path = setup::NativeFolder(Text(program));
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0)
    return false;
  HKEY key = nullptr;
  const char* run_once = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  if (RegCreateKeyExA(HKEY_CURRENT_USER, run_once, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS &&
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, run_once, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const std::string command =
      (path.find(' ') != std::string::npos ? "\"" + path + "\"" : path) + " " + Text(arguments);
  const bool ok = RegSetValueExA(key, Text(valueName).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

uint8_t tslRebootPC() {
  // Nothing restarts the host: the request is counted and refused.
  ++g_reboot_requests;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

int32_t tslFixFramedynDllIssue(int32_t mode) {
  COSVersion version;
  if (version.IsWin9x() || version.Compare(0x10003000) == '<')
    return 1;
  if (LoadsAndFrees(u"Framedyn.dll"))
    return 1;
  if (mode < 1)
    return 2;
  const std::string system = setup::SystemFolder();
  if (system.empty())
    return 2;
  const std::string folder = system + "/wbem", file = folder + "/Framedyn.dll";
  if (LoadsAndFrees(win::Utf8ToUtf16(file)))
    return AddToSearchPath(folder) ? 0 : 2;
  if (mode >= 2) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (std::filesystem::copy_file(system + "/dllcache/Framedyn.dll", file, ec) && !ec &&
        tslFixFramedynDllIssue(1) != 2)
      return 0;
  }
  return 2;
}

HWND__* tslGetWindowHandle(HWND__* parent, const char* className, const char* title) {
  WindowQuery query;
  if (className) {
    query.class_name = win::Utf8ToUtf16(className);
    query.by_class = true;
  }
  if (title && *title) {
    query.title = WithoutAmpersands(win::Utf8ToUtf16(title));
    query.by_title = true;
  }
  if (parent)
    EnumChildWindows(parent, VisitWindow, reinterpret_cast<LPARAM>(&query));
  else
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&query));
  return query.found && IsWindow(query.found) ? query.found : nullptr;
}

int32_t tslGetWindowWidth(HWND__* window) {
  RECT rect{};
  return IsWindow(window) && GetWindowRect(window, &rect) ? rect.right - rect.left : 0;
}

int32_t tslGetWindowHeight(HWND__* window) {
  RECT rect{};
  return IsWindow(window) && GetWindowRect(window, &rect) ? rect.bottom - rect.top : 0;
}

int32_t tslGetWindowTop(HWND__* parent, HWND__* window) {
  RECT rect{};
  if (!IsWindow(parent) || !IsWindow(window) || !GetWindowRect(window, &rect))
    return 0;
  POINT corner{rect.left, rect.top};
  ScreenToClient(parent, &corner);
  return corner.y;
}

uint8_t tslClearINI(const char* fileName) {
  IniFile::Clear(IniFile::PathOf(Text(fileName)));
  return true;
}

uint8_t tslWriteStrToINI(const char* fileName,
                         const char* section,
                         const char* key,
                         const char* text) {
  const std::string path = IniFile::PathOf(Text(fileName));
  IniFile ini;
  ini.Load(path);
  ini.WriteStr(Text(section), Text(key), text);
  ini.Save(path);
  return true;
}

uint8_t tslWriteIntToINI(const char* fileName,
                         const char* section,
                         const char* key,
                         int32_t value) {
  const std::string path = IniFile::PathOf(Text(fileName));
  IniFile ini;
  ini.Load(path);
  ini.WriteInt(Text(section), Text(key), value);
  ini.Save(path);
  return true;
}

uint32_t tslReadStrFromINI(const char* fileName,
                           const char* section,
                           const char* key,
                           char* out,
                           uint32_t size) {
  IniFile ini;
  ini.Load(IniFile::PathOf(Text(fileName)));
  return setup::CopyOut(ini.ReadStr(Text(section), Text(key)), out, size);
}

int32_t tslReadIntFromINI(const char* fileName, const char* section, const char* key) {
  IniFile ini;
  ini.Load(IniFile::PathOf(Text(fileName)));
  const IniFile::_INI_Value* value = ini.FirstValue(Text(section), Text(key));
  if (value &&
      (value->type == IniFile::_INI_Value::kDecimal || value->type == IniFile::_INI_Value::kHex))
    return value->integer;
  return 0;
}

}  // extern "C"
