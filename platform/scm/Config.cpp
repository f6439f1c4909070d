/*
 * Keeps service declarations in the registry, one key per service below kServicesKey, and splits
 * image paths into argument words. The functions that take a service name run ValidServiceName
 * before KeyOf, so a refused name never becomes part of a key path. Nothing is kept in memory
 * between calls: a read returns what the registry holds at that moment. Missing numbers get
 * defaults on reading, while a write stores the full set of six values.
 */
#include "platform/scm/Config.h"

#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace scm {
namespace {

const std::u16string kServicesKey = u"System\\CurrentControlSet\\Services";

std::u16string KeyOf(const std::u16string& name) {
  return kServicesKey + u"\\" + name;
}

// RRF_RT_REG_DWORD makes a value of another type fail just like a missing one, so both give the
// fallback.
DWORD ReadDword(HKEY key, const char16_t* value, DWORD fallback) {
  DWORD data = 0, size = sizeof(data);
  return RegGetValueW(key, nullptr, value, RRF_RT_REG_DWORD, nullptr, &data, &size) == ERROR_SUCCESS
             ? data
             : fallback;
}

// Asks for the size first, then for the text. A missing value, one of another type or a failed
// read gives an empty string.
std::u16string ReadString(HKEY key, const char16_t* value) {
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(char16_t))
    return {};
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS)
    return {};
  // The size is in bytes and includes the terminator, which must not stay in the string: "ab"
  // arrives as 6 bytes, makes 3 units and is trimmed to 2.
  text.resize(size / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0')
    text.pop_back();
  return text;
}

LSTATUS WriteDword(HKEY key, const char16_t* value, DWORD data) {
  return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                        sizeof(data));
}

LSTATUS WriteString(HKEY key, const char16_t* value, const std::u16string& text) {
  // REG_SZ data is stored with its terminator and measured in bytes: "ab" is written as (2 + 1) *
  // 2 = 6.
  return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace

bool ValidServiceName(const std::u16string& name) {
  if (name.empty() || name.size() > 256)
    return false;
  // A backslash would make KeyOf point at a nested key, and an embedded null would cut the path
  // short at c_str().
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c < 0x20)
      return false;
  return true;
}

bool ConfigExists(const std::u16string& name) {
  HKEY key = nullptr;
  if (!ValidServiceName(name) ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

DWORD ReadConfig(const std::u16string& name, ServiceConfig* config) {
  HKEY key = nullptr;
  if (!ValidServiceName(name) ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  // These defaults equal the member initializers of ServiceConfig, so a key without values reads
  // like a default-constructed one.
  config->type = ReadDword(key, u"Type", 0x10);
  config->start = ReadDword(key, u"Start", 3);
  config->error_control = ReadDword(key, u"ErrorControl", 1);
  config->image_path = ReadString(key, u"ImagePath");
  config->display_name = ReadString(key, u"DisplayName");
  config->restart_delay_ms = ReadDword(key, u"FailureRestartDelay", 0);
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

DWORD WriteConfig(const std::u16string& name, const ServiceConfig& config) {
  if (!ValidServiceName(name))
    return ERROR_INVALID_NAME;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    return static_cast<DWORD>(status);
  // The six writes run while the list is built, before the loop looks at a result, so one failure
  // does not hold back the others. The loop keeps the first error, and values already written
  // stay.
  for (LSTATUS s : {WriteDword(key, u"Type", config.type), WriteDword(key, u"Start", config.start),
                    WriteDword(key, u"ErrorControl", config.error_control),
                    WriteString(key, u"ImagePath", config.image_path),
                    WriteString(key, u"DisplayName", config.display_name),
                    WriteDword(key, u"FailureRestartDelay", config.restart_delay_ms)})
    if (s != ERROR_SUCCESS && status == ERROR_SUCCESS)
      status = s;
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

DWORD DeleteConfig(const std::u16string& name) {
  if (!ValidServiceName(name))
    return ERROR_SERVICE_DOES_NOT_EXIST;
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(status);
}

std::vector<std::u16string> DeclaredServices() {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD index = 0;; ++index) {
    char16_t buffer[257];
    // In and out: room for 256 characters and the terminator going in, the name's length without
    // it coming back, so it is set anew for each key.
    DWORD size = 257;
    const LSTATUS status =
        RegEnumKeyExW(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS)
      break;
    if (status == ERROR_SUCCESS)
      names.emplace_back(buffer, size);
  }
  RegCloseKey(key);
  return names;
}

// in_word is kept apart from the word's text so that an empty quoted word still counts: a "b c" ""
// gives three words, a, b c and an empty one.
std::vector<std::string> SplitCommandLine(const std::u16string& line) {
  std::vector<std::string> words;
  std::u16string word;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    // Tested before the plain quote, so \" never opens or closes a group, inside quotes or out. A
    // backslash before another character is kept as it is.
    if (c == u'\\' && i + 1 < line.size() && line[i + 1] == u'"') {
      word.push_back(u'"');
      in_word = true;
      ++i;
    } else if (c == u'"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (in_word)
        words.push_back(win::Utf16ToUtf8(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  // The last word has no blank after it to end it; an unclosed quote also ends here.
  if (in_word)
    words.push_back(win::Utf16ToUtf8(word));
  return words;
}

}  // namespace scm
