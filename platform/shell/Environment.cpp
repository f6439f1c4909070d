// Environment variables and their Windows defaults.
#include "platform/shell/Environment.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/security/Security.h"
#include "platform/shell/Path.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

extern char** environ;

namespace {

// setenv and getenv are not safe against each other; every access here takes this lock.
std::mutex& EnvLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    c = win::ToUpperUnit(c);
  return text;
}

// A name from one of the account calls (GetUserNameW, GetComputerNameW): asks for the size,
// then for the text. The caller's last error is left as it was.
std::string AccountCallText(BOOL (*call)(LPWSTR, DWORD*)) {
  const DWORD saved_error = GetLastError();
  DWORD size = 0;
  call(nullptr, &size);
  std::u16string text(size, u'\0');
  const bool ok = size > 0 && call(text.data(), &size);
  SetLastError(saved_error);
  if (!ok)
    return {};
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return win::Utf16ToUtf8(text);
}

// "<machine> Family <f> Model <m> Stepping <s>, <vendor>" from /proc/cpuinfo, as the system
// variable reads; the machine name alone where the file says nothing.
std::string ProcessorIdentifier() {
  struct utsname names {};
  uname(&names);
  std::string family, model, stepping, vendor;
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  auto value_of = [](const std::string& l) {
    size_t colon = l.find(':');
    size_t start =
        colon == std::string::npos ? std::string::npos : l.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : l.substr(start);
  };
  while (std::getline(info, line) && !line.empty()) {
    if (line.rfind("cpu family", 0) == 0)
      family = value_of(line);
    else if (line.rfind("model\t", 0) == 0)
      model = value_of(line);
    else if (line.rfind("stepping", 0) == 0)
      stepping = value_of(line);
    else if (line.rfind("vendor_id", 0) == 0)
      vendor = value_of(line);
  }
  std::string text = names.machine;
  if (!family.empty())
    text += " Family " + family + " Model " + model + " Stepping " + stepping;
  if (!vendor.empty())
    text += ", " + vendor;
  return text;
}

bool DefaultValue(const std::u16string& upper, std::string* value) {
  if (upper == u"TEMP" || upper == u"TMP")
    *value = win::TempFolderPath();
  else if (upper == u"SYSTEMDRIVE")
    *value = "/";
  else if (upper == u"SYSTEMROOT")
    *value = win::MachineRoot();
  else if (upper == u"USERPROFILE")
    *value = win::HomeFolder();
  else if (upper == u"USERNAME")
    *value = AccountCallText(GetUserNameW);
  else if (upper == u"COMPUTERNAME")
    *value = AccountCallText(GetComputerNameW);
  else if (upper == u"NUMBER_OF_PROCESSORS")
    *value = std::to_string(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  else if (upper == u"PROCESSOR_IDENTIFIER")
    *value = ProcessorIdentifier();
  else
    return false;
  return !value->empty();
}

}  // namespace

namespace win {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return "/";
}

bool LookupEnvironment(const std::u16string& name, std::u16string* value) {
  if (name.empty() || name.find(u'=') != std::u16string::npos)
    return false;
  const std::string narrow = Utf16ToUtf8(name);
  const std::u16string upper = Upper(name);
  {
    std::lock_guard<std::mutex> guard(EnvLock());
    if (const char* exact = std::getenv(narrow.c_str())) {
      *value = Utf8ToUtf16(exact);
      return true;
    }
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view line(*entry);
      size_t eq = line.find('=');
      if (eq != std::string_view::npos && Upper(Utf8ToUtf16(line.substr(0, eq))) == upper) {
        *value = Utf8ToUtf16(line.substr(eq + 1));
        return true;
      }
    }
  }
  std::string fallback;
  if (!DefaultValue(upper, &fallback))
    return false;
  *value = Utf8ToUtf16(fallback);
  return true;
}

}  // namespace win

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string value;
  if (!win::LookupEnvironment(name, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return win::CopyToBuffer(value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name || std::u16string_view(name).find(u'=') != std::u16string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string narrow = win::Utf16ToUtf8(name);
  std::lock_guard<std::mutex> guard(EnvLock());
  int result =
      value ? setenv(narrow.c_str(), win::Utf16ToUtf8(value).c_str(), 1) : unsetenv(narrow.c_str());
  if (result != 0)
    return win::FailWithErrno(errno);
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view text(source);
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    std::u16string value;
    if (close > open + 1 &&
        win::LookupEnvironment(std::u16string(text.substr(open + 1, close - open - 1)), &value)) {
      out += value;
      i = close + 1;
    } else {
      // Unknown names stay; the closing '%' may open the next reference.
      out.append(text.substr(open, close - open));
      i = close;
    }
  }
  const DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (destination && size >= needed) {
    out.copy(destination, out.size());
    destination[out.size()] = 0;
  } else if (destination && size > 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  return needed;
}
