// The installation library's INI store: a whole file read into sections, keys and typed value
// lists (text, decimal and hexadecimal integers, reals), changed in memory and written back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IniFile {
 public:
  struct _INI_Value {
    enum Type : uint32_t { kText = 0, kDecimal = 1, kHex = 2, kReal = 3 };
    uint32_t type = kText;
    std::string text;
    int32_t integer = 0;
    double real = 0;
  };
  struct _INI_Item {
    std::string name;
    std::vector<_INI_Value> values;
  };
  struct _INI_Section {
    std::string name;
    std::vector<_INI_Item> items;
  };

  // Files larger than this are refused as a whole.
  static constexpr size_t kMaxFileSize = 1 << 20;

  // The file's path in the user's temporary folder; empty for a name that holds a separator or
  // is "." or "..", or when the folder cannot be had.
  static std::string PathOf(std::string_view file_name);

  // Reads the file (no links followed, owned by this user, at most kMaxFileSize); false and an
  // empty store otherwise.
  bool Load(const std::string& path);
  // Writes every section through a temporary file renamed over the path; nothing when the
  // store is empty or the path is a link or another user's file.
  bool Save(const std::string& path) const;
  // Creates the file, or empties it.
  static bool Clear(const std::string& path);

  // The text form of the store and the reading of it (what Load and Save do with a file).
  void Parse(std::string_view text);
  std::string Serialize() const;

  _INI_Item* FindItem(std::string_view section, std::string_view key);
  _INI_Value* FirstValue(std::string_view section, std::string_view key);
  std::string ReadStr(std::string_view section, std::string_view key);
  void AddItem(std::string_view section, std::string_view key, _INI_Value value);
  void WriteStr(std::string_view section, std::string_view key, const char* text);
  void WriteInt(std::string_view section, std::string_view key, int32_t value);

  const std::vector<_INI_Section>& sections() const { return sections_; }

 private:
  std::vector<_INI_Section> sections_;
};
