#include "platform/vcl/IniFiles.h"

#include <vector>

#include "platform/registry/Profile.h"
#include "platform/vcl/Classes.h"

namespace vcl {

namespace {
// Every value the programs keep fits; longer ones are cut by the profile call.
constexpr DWORD kValueBuffer = 4096;
// A sentinel default that no stored value equals, to tell a missing key from an empty one.
constexpr char16_t kMissing[] = u"\x1\x2\x3missing\x3\x2\x1";
}  // namespace

String TIniFile::ReadString(std::u16string_view section,
                            std::u16string_view key,
                            std::u16string_view fallback) {
  String s(section), k(key), d(fallback);
  std::vector<char16_t> buffer(kValueBuffer);
  DWORD n = GetPrivateProfileStringW(s.c_str(), k.c_str(), d.c_str(), buffer.data(), kValueBuffer,
                                     file_name_.c_str());
  return String(buffer.data(), n);
}

int32_t TIniFile::ReadInteger(std::u16string_view section,
                              std::u16string_view key,
                              int32_t fallback) {
  String text = ReadString(section, key, u"");
  if (text.empty())
    return fallback;
  return StrToIntDef(text, fallback);
}

bool TIniFile::ReadBool(std::u16string_view section, std::u16string_view key, bool fallback) {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(std::u16string_view section) {
  TStringList keys;
  ReadSection(section, &keys);
  return keys.Count() > 0;
}

bool TIniFile::ValueExists(std::u16string_view section, std::u16string_view key) {
  return ReadString(section, key, kMissing) != kMissing;
}

void TIniFile::ReadSection(std::u16string_view section, TStringList* keys) {
  keys->Clear();
  String s(section);
  std::vector<char16_t> buffer(1 << 16);
  DWORD n = GetPrivateProfileStringW(s.c_str(), nullptr, u"", buffer.data(),
                                     static_cast<DWORD>(buffer.size()), file_name_.c_str());
  size_t i = 0;
  while (i < n && buffer[i] != u'\0') {
    String key(buffer.data() + i);
    keys->Add(key);
    i += key.size() + 1;
  }
}

void TIniFile::WriteString(std::u16string_view section,
                           std::u16string_view key,
                           std::u16string_view value) {
  String s(section), k(key), v(value);
  if (!WritePrivateProfileStringW(s.c_str(), k.c_str(), v.c_str(), file_name_.c_str())) {
    throw EIniFileException(u"Unable to write to " + file_name_);
  }
}

void TIniFile::WriteInteger(std::u16string_view section, std::u16string_view key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(std::u16string_view section, std::u16string_view key, bool value) {
  WriteString(section, key, value ? u"1" : u"0");
}

void TIniFile::EraseSection(std::u16string_view section) {
  String s(section);
  if (!WritePrivateProfileStringW(s.c_str(), nullptr, nullptr, file_name_.c_str())) {
    throw EIniFileException(u"Unable to write to " + file_name_);
  }
}

}  // namespace vcl
