#include "engine/settings/Settings.h"

#include <cstring>

#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/security/Security.h"
#include "platform/shell/Path.h"
#include "platform/win/Handle.h"

namespace engine {

const SessionIdentity& GetSessionIdentity() {
  return GetProcessIdentity();
}

DWORD ReadSetting(const char16_t* name, void* buffer, DWORD size) {
  DWORD read = ReadProductSetting(name, buffer, size);
  return read <= size ? read : 0;  // a value larger than the buffer is not read
}

bool WriteSetting(const char16_t* name, const void* data, DWORD size, bool machine) {
  return WriteProductSetting(name, data, size, machine) != FALSE;
}

bool ReadProductValue(bool machine, DWORD kind_and_index, void* buffer, DWORD* size) {
  if (size == nullptr) {
    return false;
  }
  return ReadSettingByCode(machine, kind_and_index, buffer, *size) != FALSE;
}

bool IsNonInteractive() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  return ReadProductValue(false, kSettingNonInteractive, &value, &size) && value != 0;
}

std::u16string UserName() {
  char16_t buffer[129] = {};
  DWORD size = 129;
  if (!GetUserNameW(buffer, &size)) {
    return {};
  }
  return std::u16string(buffer, std::char_traits<char16_t>::length(buffer));
}

std::u16string ComputerName() {
  char16_t buffer[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!GetComputerNameW(buffer, &size)) {
    return {};
  }
  return std::u16string(buffer, std::char_traits<char16_t>::length(buffer));
}

DWORD GetOfficePluginSetting() {
  DWORD value = 0;
  return ReadSetting(u"MSOfficePlugin", &value, sizeof(value)) == sizeof(value) ? value : 0;
}

bool SetOfficePluginSetting(DWORD flag) {
  if (!RegisterOfficeAddins(flag != 0 ? 1 : 2, nullptr)) {
    return false;
  }
  return WriteSetting(u"MSOfficePlugin", &flag, sizeof(flag), false);
}

DWORD GetDriverVersionFolder(char16_t* buffer, DWORD size) {
  DWORD with_terminator = GetEngineDirectory(buffer, size);
  return with_terminator == 0 ? 0 : with_terminator - 1;
}

bool RunProgramAndWait(const std::u16string& command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::u16string line = command_line;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  bool ended = WaitForSingleObject(info.hProcess, 10000) == WAIT_OBJECT_0;
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return ended;
}

bool RegisterOfficeAddins(int mode, const char16_t* target) {
  static const char16_t* const kAddins[] = {u"TSLOfficeAddin2000.dll", u"TSLOfficeAddin2007.dll",
                                            u"TSLOfficeAddin2010x64.dll"};
  const char16_t* switches = mode == 1   ? u"/n /i"
                             : mode == 2 ? u"/n /u /i"
                             : mode == 3 ? u"/u"
                                         : u"";
  char16_t folder[MAX_PATH];
  if (GetDriverVersionFolder(folder, MAX_PATH) == 0) {
    return false;
  }
  std::u16string base = u"regsvr32 /s " + std::u16string(switches);
  if (target != nullptr) {
    base += u":" + std::u16string(target);
  }
  bool last = false;
  for (const char16_t* addin : kAddins) {
    // The module path is one argument even when the folder holds blanks.
    std::u16string line = base + u" \"" + folder + addin + u"\"";
    if (line.size() >= MAX_PATH) {
      last = false;
      continue;
    }
    last = RunProgramAndWait(line);
  }
  return last;
}

}  // namespace engine
