// Repair of the TEMP and TMP variables in the registry's environment keys, and the base port
// of the status link.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "hotfolder/shared/CommonProcs.h"
#include "platform/shell/Environment.h"
#include "platform/shell/Folders.h"
#include "platform/shell/Path.h"
#include "platform/user/User.h"
#include "platform/vcl/Registry.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

// Folders the shell knows by these numbers on other systems; here they are not found, and the
// local application data folder serves.
constexpr int kInternetCacheFolder = 0x0020;
constexpr int kHistoryFolder = 0x0022;

constexpr char16_t kSystemEnvironmentKey[] =
    u"\\System\\CurrentControlSet\\Control\\Session Manager\\Environment";

bool MakeFolder(const String& folder) {
  std::string path = win::NativePath(folder);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

String ShellFolder(int csidl) {
  for (DWORD type : {SHGFP_TYPE_CURRENT, SHGFP_TYPE_DEFAULT}) {
    char16_t path[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, type, path)) && path[0] != 0)
      return String(path);
  }
  return String();
}

String ParentFolder(const String& folder) {
  String f = folder;
  while (f.size() > 1 && (f.back() == u'/' || f.back() == u'\\'))
    f.pop_back();
  size_t slash = f.find_last_of(u"\\/");
  if (slash == String::npos)
    return f;
  return slash == 0 ? f.substr(0, 1) : f.substr(0, slash);
}

String EnvironmentValue(const char16_t* name) {
  std::u16string value;
  if (!win::LookupEnvironment(name, &value))
    return String();
  return vcl::Trim(value);
}

}  // namespace

bool RepairTempVariable(vcl::TRegistry& reg, TempRepair& repair, std::u16string_view name) {
  std::vector<String> candidates;
  if (!repair.base.empty())
    candidates.push_back(repair.base);
  for (const char16_t* variable : {u"APPDATA", u"USERPROFILE", u"Systemdrive"}) {
    String value = EnvironmentValue(variable);
    if (!value.empty())
      candidates.push_back(value);
  }
  for (const String& candidate : candidates) {
    String folder = candidate + u"/TEMP";
    if (!MakeFolder(folder))
      continue;
    try {
      if (reg.GetDataType(name) == vcl::TRegDataType::rdExpandString)
        reg.WriteExpandString(name, folder);
      else
        reg.WriteString(name, folder);
    } catch (const vcl::Exception& e) {
      repair.report += u"->" + folder + u" => " + e.Message();
      continue;
    }
    String n(name);
    SetEnvironmentVariableW(n.c_str(), folder.c_str());
    repair.changed = true;
    return true;
  }
  return false;
}

bool CheckTempVariable(vcl::TRegistry& reg, TempRepair& repair, std::u16string_view name) {
  String value;
  try {
    value = vcl::Trim(reg.ReadString(name));
  } catch (const vcl::Exception&) {
  }
  bool ok = !value.empty() && MakeFolder(value);
  if (!ok && !value.empty()) {
    ok = RepairTempVariable(reg, repair, name);
    if (ok)
      value = vcl::Trim(reg.ReadString(name));
  }
  repair.report += String(name) + u"=" + value + u" | ";
  return ok;
}

bool RepairTempEnvironment(String* report, bool* changed) {
  TempRepair repair;
  repair.report = u"Environment: ";
  for (int csidl : {kInternetCacheFolder, CSIDL_LOCAL_APPDATA, kHistoryFolder}) {
    String folder = ShellFolder(csidl);
    if (folder.empty())
      continue;
    repair.base = ParentFolder(folder);
    repair.report += folder + u"->" + repair.base + u"/Temp";
    break;
  }
  bool ok = true;
  {
    vcl::TRegistry reg;
    reg.SetLazyWrite(false);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(kSystemEnvironmentKey, true)) {
      ok = CheckTempVariable(reg, repair, u"TEMP") && CheckTempVariable(reg, repair, u"TMP");
      reg.CloseKey();
      repair.system_changed = repair.changed;
    } else {
      repair.report += u"Can't open System Environment key.";
    }
  }
  {
    vcl::TRegistry reg;
    reg.SetLazyWrite(false);
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (reg.OpenKey(u"\\Environment", true)) {
      ok = ok && CheckTempVariable(reg, repair, u"TEMP") && CheckTempVariable(reg, repair, u"TMP");
      reg.CloseKey();
    } else {
      for (const char16_t* variable : {u"TEMP", u"TMP"}) {
        String value = EnvironmentValue(variable);
        if (!value.empty())
          MakeFolder(value);
      }
    }
  }
  if (repair.system_changed)
    repair.report += u" system ";
  if (repair.changed) {
    repair.report += u"variable(s) was changed.";
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(u"Environment"), SMTO_ABORTIFHUNG, 5000, &result);
  }
  *report = repair.report;
  *changed = repair.changed;
  return ok;
}

uint16_t StatusUdpBase() {
  const char* text = std::getenv("TSL_SG_UDP_BASE");
  if (text != nullptr && *text != 0) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Four ports from the base must fit.
    if (*end == 0 && value > 0 && value <= 65535 - 3)
      return static_cast<uint16_t>(value);
  }
  return 4444;
}

}  // namespace sg
