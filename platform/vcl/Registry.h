// TRegistry: one open key at a time below a root key, the class library's registry accessor.
// Paths that begin with a backslash start at the root; others continue from the open key.
// Reads of a missing or mistyped value and failed writes raise ERegistryException.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
  TRegDataType RegData = TRegDataType::rdUnknown;
  int DataSize = 0;
};

class TStringList;

class TRegistry {
 public:
  explicit TRegistry(REGSAM access = KEY_ALL_ACCESS);
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;
  ~TRegistry();

  HKEY RootKey() const { return root_; }
  // Closes the open key.
  void SetRootKey(HKEY root);
  bool LazyWrite() const { return lazy_write_; }
  void SetLazyWrite(bool value) { lazy_write_ = value; }
  HKEY CurrentKey() const { return current_; }
  const String& CurrentPath() const { return current_path_; }

  // Opens (and with can_create creates) the key for the accessor's access; false on failure.
  bool OpenKey(std::u16string_view key, bool can_create);
  bool OpenKeyReadOnly(std::u16string_view key);
  void CloseKey();
  bool KeyExists(std::u16string_view key);
  bool CreateKey(std::u16string_view key);
  bool DeleteKey(std::u16string_view key);
  bool HasSubKeys();
  void GetKeyNames(TStringList* names);
  void GetValueNames(TStringList* names);

  bool ValueExists(std::u16string_view name);
  bool DeleteValue(std::u16string_view name);
  bool GetDataInfo(std::u16string_view name, TRegDataInfo* info);
  // -1 when the value does not exist.
  int GetDataSize(std::u16string_view name);
  TRegDataType GetDataType(std::u16string_view name);

  // REG_SZ or REG_EXPAND_SZ; a missing value reads as empty.
  String ReadString(std::u16string_view name);
  // REG_DWORD only.
  int32_t ReadInteger(std::u16string_view name);
  bool ReadBool(std::u16string_view name) { return ReadInteger(name) != 0; }
  // Copies at most `size` bytes of a value of any type; returns the bytes copied. Raises when
  // the value is missing or larger than the buffer.
  int ReadBinaryData(std::u16string_view name, void* buffer, int size);

  void WriteString(std::u16string_view name, std::u16string_view value);
  void WriteExpandString(std::u16string_view name, std::u16string_view value);
  void WriteInteger(std::u16string_view name, int32_t value);
  void WriteBool(std::u16string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }
  void WriteBinaryData(std::u16string_view name, const void* buffer, int size);

 private:
  // The base key and the relative path of a key argument.
  HKEY BaseFor(std::u16string_view key, String* relative) const;
  String Joined(std::u16string_view key) const;
  bool QueryValue(std::u16string_view name, DWORD* type, std::vector<uint8_t>* data);
  void SetValue(std::u16string_view name, DWORD type, const void* data, size_t size);
  void RequireOpen() const;

  HKEY root_ = HKEY_CURRENT_USER;
  HKEY current_ = nullptr;
  String current_path_;
  REGSAM access_;
  bool lazy_write_ = true;
};

}  // namespace vcl
