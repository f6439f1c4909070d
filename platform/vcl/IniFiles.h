// TIniFile: one INI file through the platform's profile-string calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vcl/SysUtils.h"

namespace vcl {

class TStringList;

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile {
 public:
  explicit TIniFile(std::u16string_view file_name) : file_name_(file_name) {}

  const String& FileName() const { return file_name_; }

  String ReadString(std::u16string_view section,
                    std::u16string_view key,
                    std::u16string_view fallback);
  // A value that does not parse as a number gives the fallback.
  int32_t ReadInteger(std::u16string_view section, std::u16string_view key, int32_t fallback);
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool fallback);
  bool SectionExists(std::u16string_view section);
  bool ValueExists(std::u16string_view section, std::u16string_view key);
  void ReadSection(std::u16string_view section, TStringList* keys);

  // Failed writes raise EIniFileException.
  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  void WriteInteger(std::u16string_view section, std::u16string_view key, int32_t value);
  void WriteBool(std::u16string_view section, std::u16string_view key, bool value);
  void EraseSection(std::u16string_view section);
  // Writes are committed when they return; kept for the callers that flush.
  void UpdateFile() {}

 private:
  String file_name_;
};

}  // namespace vcl
