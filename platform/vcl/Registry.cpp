#include "platform/vcl/Registry.h"

#include <cstring>

#include "platform/vcl/Classes.h"

namespace vcl {

namespace {

std::u16string StripSlashes(std::u16string_view key) {
  size_t begin = 0, end = key.size();
  while (begin < end && key[begin] == u'\\')
    ++begin;
  while (end > begin && key[end - 1] == u'\\')
    --end;
  return std::u16string(key.substr(begin, end - begin));
}

String ValueMessage(const char16_t* what, std::u16string_view name) {
  String text = what;
  text += u" \"";
  text += name;
  text += u"\"";
  return text;
}

}  // namespace

TRegistry::TRegistry(REGSAM access) : access_(access) {}

TRegistry::~TRegistry() {
  CloseKey();
}

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  root_ = root;
}

String TRegistry::Joined(std::u16string_view key) const {
  if (!key.empty() && key.front() == u'\\')
    return StripSlashes(key);
  if (current_path_.empty())
    return StripSlashes(key);
  String joined = current_path_;
  String rest = StripSlashes(key);
  if (!rest.empty())
    joined += u"\\" + rest;
  return joined;
}

HKEY TRegistry::BaseFor(std::u16string_view key, String* relative) const {
  bool absolute = !key.empty() && key.front() == u'\\';
  *relative = StripSlashes(key);
  if (!absolute && current_)
    return current_;
  return root_;
}

bool TRegistry::OpenKey(std::u16string_view key, bool can_create) {
  String relative;
  HKEY base = BaseFor(key, &relative);
  String full = Joined(key);
  HKEY opened = nullptr;
  LSTATUS status;
  if (can_create) {
    status = RegCreateKeyExW(base, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_,
                             nullptr, &opened, nullptr);
  } else {
    status = RegOpenKeyExW(base, relative.c_str(), 0, access_, &opened);
  }
  if (status != ERROR_SUCCESS)
    return false;
  CloseKey();
  current_ = opened;
  current_path_ = full;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::u16string_view key) {
  String relative;
  HKEY base = BaseFor(key, &relative);
  String full = Joined(key);
  HKEY opened = nullptr;
  if (RegOpenKeyExW(base, relative.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return false;
  CloseKey();
  current_ = opened;
  current_path_ = full;
  return true;
}

void TRegistry::CloseKey() {
  if (current_) {
    // Every write is already committed; lazy writing changes nothing but is kept as a flag.
    if (!lazy_write_)
      RegFlushKey(current_);
    RegCloseKey(current_);
  }
  current_ = nullptr;
  current_path_.clear();
}

bool TRegistry::KeyExists(std::u16string_view key) {
  String relative;
  HKEY base = BaseFor(key, &relative);
  HKEY opened = nullptr;
  if (RegOpenKeyExW(base, relative.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return false;
  RegCloseKey(opened);
  return true;
}

bool TRegistry::CreateKey(std::u16string_view key) {
  String relative;
  HKEY base = BaseFor(key, &relative);
  HKEY opened = nullptr;
  if (RegCreateKeyExW(base, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr,
                      &opened, nullptr) != ERROR_SUCCESS) {
    throw ERegistryException(ValueMessage(u"Failed to create key", key));
  }
  RegCloseKey(opened);
  return true;
}

bool TRegistry::DeleteKey(std::u16string_view key) {
  String relative;
  HKEY base = BaseFor(key, &relative);
  return RegDeleteTreeW(base, relative.c_str()) == ERROR_SUCCESS;
}

void TRegistry::RequireOpen() const {
  if (!current_)
    throw ERegistryException(u"No key is open");
}

bool TRegistry::HasSubKeys() {
  RequireOpen();
  DWORD count = 0;
  if (RegQueryInfoKeyW(current_, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return count > 0;
}

void TRegistry::GetKeyNames(TStringList* names) {
  names->Clear();
  if (!current_)
    return;
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD size = 256;
    LSTATUS status =
        RegEnumKeyExW(current_, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
      break;
    names->Add(std::u16string_view(name, size));
  }
}

void TRegistry::GetValueNames(TStringList* names) {
  names->Clear();
  if (!current_)
    return;
  std::vector<char16_t> name(16384);
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(name.size());
    LSTATUS status =
        RegEnumValueW(current_, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
      break;
    names->Add(std::u16string_view(name.data(), size));
  }
}

bool TRegistry::QueryValue(std::u16string_view name, DWORD* type, std::vector<uint8_t>* data) {
  if (!current_)
    return false;
  String value_name(name);
  DWORD size = 0;
  if (RegQueryValueExW(current_, value_name.c_str(), nullptr, type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  data->assign(size, 0);
  if (size == 0)
    return true;
  if (RegQueryValueExW(current_, value_name.c_str(), nullptr, type, data->data(), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  data->resize(size);
  return true;
}

bool TRegistry::ValueExists(std::u16string_view name) {
  DWORD type;
  std::vector<uint8_t> data;
  return QueryValue(name, &type, &data);
}

bool TRegistry::DeleteValue(std::u16string_view name) {
  if (!current_)
    return false;
  String value_name(name);
  return RegDeleteValueW(current_, value_name.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::GetDataInfo(std::u16string_view name, TRegDataInfo* info) {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  *info = TRegDataInfo{};
  if (!QueryValue(name, &type, &data))
    return false;
  switch (type) {
    case REG_SZ:
      info->RegData = TRegDataType::rdString;
      break;
    case REG_EXPAND_SZ:
      info->RegData = TRegDataType::rdExpandString;
      break;
    case REG_DWORD:
      info->RegData = TRegDataType::rdInteger;
      break;
    case REG_BINARY:
      info->RegData = TRegDataType::rdBinary;
      break;
    default:
      info->RegData = TRegDataType::rdUnknown;
      break;
  }
  info->DataSize = static_cast<int>(data.size());
  return true;
}

int TRegistry::GetDataSize(std::u16string_view name) {
  TRegDataInfo info;
  return GetDataInfo(name, &info) ? info.DataSize : -1;
}

TRegDataType TRegistry::GetDataType(std::u16string_view name) {
  TRegDataInfo info;
  GetDataInfo(name, &info);
  return info.RegData;
}

String TRegistry::ReadString(std::u16string_view name) {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  if (!QueryValue(name, &type, &data))
    return String();
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    throw ERegistryException(ValueMessage(u"Invalid data type for", name));
  }
  String text(data.size() / 2, u'\0');
  if (!text.empty())
    std::memcpy(text.data(), data.data(), text.size() * 2);
  size_t zero = text.find(u'\0');
  if (zero != String::npos)
    text.resize(zero);
  return text;
}

int32_t TRegistry::ReadInteger(std::u16string_view name) {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  if (!QueryValue(name, &type, &data) || type != REG_DWORD || data.size() != 4) {
    throw ERegistryException(ValueMessage(u"Invalid data type for", name));
  }
  int32_t value;
  std::memcpy(&value, data.data(), 4);
  return value;
}

int TRegistry::ReadBinaryData(std::u16string_view name, void* buffer, int size) {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  if (!QueryValue(name, &type, &data)) {
    throw ERegistryException(ValueMessage(u"Failed to get data for", name));
  }
  if (size < 0 || data.size() > static_cast<size_t>(size)) {
    throw ERegistryException(ValueMessage(u"Invalid data size for", name));
  }
  if (!data.empty())
    std::memcpy(buffer, data.data(), data.size());
  return static_cast<int>(data.size());
}

void TRegistry::SetValue(std::u16string_view name, DWORD type, const void* data, size_t size) {
  RequireOpen();
  String value_name(name);
  if (RegSetValueExW(current_, value_name.c_str(), 0, type, static_cast<const BYTE*>(data),
                     static_cast<DWORD>(size)) != ERROR_SUCCESS) {
    throw ERegistryException(ValueMessage(u"Failed to set data for", name));
  }
}

void TRegistry::WriteString(std::u16string_view name, std::u16string_view value) {
  String text(value);
  SetValue(name, REG_SZ, text.c_str(), (text.size() + 1) * 2);
}

void TRegistry::WriteExpandString(std::u16string_view name, std::u16string_view value) {
  String text(value);
  SetValue(name, REG_EXPAND_SZ, text.c_str(), (text.size() + 1) * 2);
}

void TRegistry::WriteInteger(std::u16string_view name, int32_t value) {
  SetValue(name, REG_DWORD, &value, 4);
}

void TRegistry::WriteBinaryData(std::u16string_view name, const void* buffer, int size) {
  SetValue(name, REG_BINARY, buffer, size < 0 ? 0 : static_cast<size_t>(size));
}

}  // namespace vcl
