// The Reg* calls: key handles, the predefined roots, access checks, the HKEY_USERS and
// HKEY_CLASSES_ROOT views, and the A forms' conversions.
#include "platform/registry/Registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/registry/Hive.h"
#include "platform/registry/RegistryKeys.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

using win::reg::FoldName;
using win::reg::Hive;
using win::reg::ValueRecord;

using namespace win::reg::impl;

namespace {

DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}

// --- the calls, on converted names ------------------------------------------------------------

// Opens, or with `create` creates, `sub_key` below the key `key` names, with the access `sam`.
LONG OpenPath(HKEY key,
              LPCWSTR sub_key,
              bool create,
              REGSAM sam,
              const std::u16string& class_name,
              KeyPtr* out,
              DWORD* disposition) {
  KeyPtr parent;
  if (LONG s = Resolve(key, &parent); s != ERROR_SUCCESS)
    return s;
  std::vector<std::u16string> parts;
  if (LONG s = SplitPath(sub_key, create, &parts); s != ERROR_SUCCESS)
    return s;
  return OpenOrCreate(parent, parts, create, sam, class_name, out, disposition);
}

LONG CreateKey(HKEY key,
               LPCWSTR sub_key,
               const std::u16string& class_name,
               REGSAM sam,
               PHKEY result,
               LPDWORD disposition) {
  if (!result)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyPtr obj;
  DWORD disp = REG_OPENED_EXISTING_KEY;
  if (LONG s = OpenPath(key, sub_key, true, sam, class_name, &obj, &disp); s != ERROR_SUCCESS)
    return s;
  *result = Insert(obj);
  if (disposition)
    *disposition = disp;
  return ERROR_SUCCESS;
}

LONG OpenKey(HKEY key, LPCWSTR sub_key, REGSAM sam, PHKEY result) {
  if (!result)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyPtr obj;
  if (LONG s = OpenPath(key, sub_key, false, sam, u"", &obj, nullptr); s != ERROR_SUCCESS)
    return s;
  *result = Insert(obj);
  return ERROR_SUCCESS;
}

// Resolves `key` and, when given, its subkey, with the access a call needs.
LONG ResolveSub(HKEY key, LPCWSTR sub_key, REGSAM sam, KeyPtr* out) {
  if (!sub_key || !*sub_key)
    return Resolve(key, out);
  return OpenPath(key, sub_key, false, sam, u"", out, nullptr);
}

LONG QueryValue(HKEY key,
                std::u16string_view name,
                bool ansi,
                LPDWORD type,
                LPBYTE data,
                LPDWORD size) {
  KeyPtr obj;
  if (LONG s = Resolve(key, &obj); s != ERROR_SUCCESS)
    return s;
  if (data && !size)
    return ERROR_INVALID_PARAMETER;
  ValueRecord v;
  if (LONG s = GetValue(obj, name, &v); s != ERROR_SUCCESS)
    return s;
  if (type)
    *type = v.type;
  if (ansi && IsStringType(v.type))
    v.data = StoredToAnsi(v.data);
  return CopyOut(v.data, data, size);
}

LONG GetValueFlags(HKEY key,
                   LPCWSTR sub_key,
                   std::u16string_view name,
                   DWORD flags,
                   bool ansi,
                   LPDWORD type,
                   PVOID data,
                   LPDWORD size) {
  LONG status = [&]() -> LONG {
    if ((flags & RRF_RT_ANY) == 0 || (data && !size))
      return ERROR_INVALID_PARAMETER;
    // Asking for expandable strings only makes sense unexpanded; RRF_RT_ANY takes them
    // expanded like any other string.
    DWORD restrict = flags & RRF_RT_ANY;
    if ((restrict & RRF_RT_REG_EXPAND_SZ)&& restrict != RRF_RT_ANY && !(flags & RRF_NOEXPAND))
      return ERROR_INVALID_PARAMETER;
    KeyPtr obj;
    if (LONG s = ResolveSub(key, sub_key, KEY_QUERY_VALUE, &obj); s != ERROR_SUCCESS)
      return s;
    ValueRecord v;
    if (LONG s = GetValue(obj, name, &v); s != ERROR_SUCCESS)
      return s;
    if (v.type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
      std::u16string text = win::DecodeUtf16(reinterpret_cast<const uint8_t*>(v.data.data()),
                                             v.data.size() & ~size_t{1}, false);
      text = text.substr(0, text.find(u'\0'));
      v.data = win::EncodeUtf16(win::Utf8ToUtf16(ExpandEnvironment(text)), false);
      v.type = REG_SZ;
    }
    if (!(flags & TypeFlag(v.type)))
      return ERROR_UNSUPPORTED_TYPE;
    if (v.type == REG_BINARY && ((restrict == RRF_RT_DWORD && v.data.size() != 4) ||
                                 (restrict == RRF_RT_QWORD && v.data.size() != 8)))
      return ERROR_DATATYPE_MISMATCH;
    if (IsStringType(v.type)) {
      // Strings come back terminated (lists with their final empty string).
      if (v.data.size() % 2)
        v.data.push_back('\0');
      auto ends_with_nul = [&](size_t units) {
        if (v.data.size() < units * 2)
          return false;
        return v.data.find_first_not_of('\0', v.data.size() - units * 2) == std::string::npos;
      };
      if (!ends_with_nul(1))
        v.data.append(2, '\0');
      if (v.type == REG_MULTI_SZ && !ends_with_nul(2))
        v.data.append(2, '\0');
      if (ansi)
        v.data = StoredToAnsi(v.data);
    }
    if (type)
      *type = v.type;
    return CopyOut(v.data, static_cast<LPBYTE>(data), size);
  }();
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA && type)
    *type = REG_NONE;
  if (status != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data && size)
    std::memset(data, 0, *size);
  return status;
}

LONG SetValueBytes(HKEY key,
                   std::u16string_view name,
                   DWORD type,
                   const BYTE* data,
                   DWORD size,
                   bool ansi) {
  KeyPtr obj;
  if (LONG s = Resolve(key, &obj); s != ERROR_SUCCESS)
    return s;
  if (!data && size)
    return ERROR_NOACCESS;
  std::string bytes = size ? std::string(reinterpret_cast<const char*>(data), size) : "";
  if (ansi && IsStringType(type))
    bytes = AnsiToStored(data, size);
  return SetValue(obj, name, type, bytes);
}

LONG DeleteValue(HKEY key, std::u16string_view name) {
  KeyPtr obj;
  if (LONG s = Resolve(key, &obj); s != ERROR_SUCCESS)
    return s;
  if (!(obj->access & KEY_SET_VALUE))
    return ERROR_ACCESS_DENIED;
  switch (obj->kind) {
    case Kind::kUsers:
      return ERROR_ACCESS_DENIED;
    case Kind::kClasses: {
      std::shared_ptr<Hive> hive;
      int64_t id;
      LONG s = ClassesKey(false, obj->path, &hive, &id);
      if (s != ERROR_SUCCESS)
        return ClassesExists(obj->path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
      if (!hive->writable())
        return ERROR_ACCESS_DENIED;
      return hive->DeleteValue(id, name);
    }
    case Kind::kHive:
      break;
  }
  if (!obj->hive->writable())
    return ERROR_ACCESS_DENIED;
  return obj->hive->DeleteValue(obj->id, name);
}

enum class DeleteMode { kLeaf, kTree, kBelow };

LONG DeleteKeyImpl(HKEY key, LPCWSTR sub_key, DeleteMode mode) {
  KeyPtr parent;
  if (LONG s = Resolve(key, &parent); s != ERROR_SUCCESS)
    return s;
  std::vector<std::u16string> parts;
  if (LONG s = SplitPath(sub_key, false, &parts); s != ERROR_SUCCESS)
    return s;
  if (mode != DeleteMode::kBelow && parts.empty())
    return ERROR_INVALID_PARAMETER;
  // Deletes go to the hive that holds the key: below HKEY_USERS into the named hive, through
  // the classes view into the machine's classes.
  std::shared_ptr<Hive> hive;
  int64_t from = Hive::kRootId;
  switch (parent->kind) {
    case Kind::kUsers: {
      if (parts.empty())
        return ERROR_ACCESS_DENIED;
      LONG status;
      hive = UsersChildHive(parts.front(), &status);
      if (!hive)
        return status;
      parts.erase(parts.begin());
      if (parts.empty() && mode != DeleteMode::kBelow)
        return ERROR_ACCESS_DENIED;  // a hive's root is not deleted
      break;
    }
    case Kind::kClasses: {
      LONG status = ERROR_SUCCESS;
      hive = MachineHive(&status);
      if (!hive)
        return status;
      parts = Join(Join(ClassesBase(), parent->path), parts);
      break;
    }
    case Kind::kHive:
      hive = parent->hive;
      from = parent->id;
      break;
  }
  if (!hive->writable())
    return ERROR_ACCESS_DENIED;
  if (mode == DeleteMode::kBelow) {
    int64_t id;
    if (LONG s = hive->Lookup(from, parts, &id); s != ERROR_SUCCESS)
      return s;
    return hive->ClearKey(id);
  }
  return hive->DeleteKey(from, parts, mode == DeleteMode::kTree);
}

template <typename Char>
LONG EnumKey(HKEY key,
             DWORD index,
             Char* name,
             LPDWORD name_size,
             Char* class_name,
             LPDWORD class_size,
             PFILETIME last_write) {
  KeyPtr obj;
  if (LONG s = Resolve(key, &obj); s != ERROR_SUCCESS)
    return s;
  if (!name || !name_size)
    return ERROR_INVALID_PARAMETER;
  std::u16string found;
  std::u16string found_class;
  if (obj->kind == Kind::kHive) {
    if (!(obj->access & KEY_ENUMERATE_SUB_KEYS))
      return ERROR_ACCESS_DENIED;
    if (LONG s = obj->hive->SubKeyAt(obj->id, index, &found, &found_class); s != ERROR_SUCCESS)
      return s;
  } else {
    std::vector<std::u16string> names;
    if (LONG s = ListSubKeys(obj, &names); s != ERROR_SUCCESS)
      return s;
    if (index >= names.size())
      return ERROR_NO_MORE_ITEMS;
    found = names[index];
  }
  if (last_write)
    *last_write = FILETIME{0, 0};
  if constexpr (sizeof(Char) == 1) {
    if (LONG s = CopyName(win::Utf16ToUtf8(found), name, name_size); s != ERROR_SUCCESS)
      return s;
    if (class_name && class_size)
      return CopyName(win::Utf16ToUtf8(found_class), class_name, class_size);
  } else {
    if (LONG s = CopyName(found, name, name_size); s != ERROR_SUCCESS)
      return s;
    if (class_name && class_size)
      return CopyName(found_class, class_name, class_size);
  }
  return ERROR_SUCCESS;
}

template <typename Char>
LONG EnumValue(HKEY key,
               DWORD index,
               Char* name,
               LPDWORD name_size,
               LPDWORD type,
               LPBYTE data,
               LPDWORD data_size) {
  KeyPtr obj;
  if (LONG s = Resolve(key, &obj); s != ERROR_SUCCESS)
    return s;
  if (!name || !name_size || (data && !data_size))
    return ERROR_INVALID_PARAMETER;
  ValueRecord v;
  if (obj->kind == Kind::kHive) {
    if (!(obj->access & KEY_QUERY_VALUE))
      return ERROR_ACCESS_DENIED;
    if (LONG s = obj->hive->ValueAt(obj->id, index, &v); s != ERROR_SUCCESS)
      return s;
  } else {
    std::vector<ValueRecord> values;
    if (LONG s = ListValues(obj, &values); s != ERROR_SUCCESS)
      return s;
    if (index >= values.size())
      return ERROR_NO_MORE_ITEMS;
    v = values[index];
  }
  if constexpr (sizeof(Char) == 1) {
    if (LONG s = CopyName(win::Utf16ToUtf8(v.name), name, name_size); s != ERROR_SUCCESS)
      return s;
    if (IsStringType(v.type))
      v.data = StoredToAnsi(v.data);
  } else {
    if (LONG s = CopyName(v.name, name, name_size); s != ERROR_SUCCESS)
      return s;
  }
  if (type)
    *type = v.type;
  return CopyOut(v.data, data, data_size);
}

template <typename Char>
LONG QueryInfo(HKEY key,
               Char* class_name,
               LPDWORD class_size,
               LPDWORD sub_keys,
               LPDWORD max_sub_key_len,
               LPDWORD max_class_len,
               LPDWORD values,
               LPDWORD max_value_name_len,
               LPDWORD max_value_len,
               LPDWORD sd_size,
               PFILETIME last_write) {
  KeyPtr obj;
  if (LONG s = Resolve(key, &obj); s != ERROR_SUCCESS)
    return s;
  if (!(obj->access & KEY_QUERY_VALUE))
    return ERROR_ACCESS_DENIED;
  auto length = [](const std::u16string& s) -> DWORD {
    if constexpr (sizeof(Char) == 1)
      return static_cast<DWORD>(win::Utf16ToUtf8(s).size());
    return static_cast<DWORD>(s.size());
  };
  win::reg::KeyInfo info;
  if (obj->kind == Kind::kHive) {
    if (LONG s = obj->hive->Info(obj->id, &info); s != ERROR_SUCCESS)
      return s;
  }
  std::vector<std::u16string> names;
  std::vector<ValueRecord> vals;
  KeyPtr lister = std::make_shared<KeyObject>(*obj);
  lister->access |= KEY_READ;
  if (LONG s = ListSubKeys(lister, &names); s != ERROR_SUCCESS)
    return s;
  if (LONG s = ListValues(lister, &vals); s != ERROR_SUCCESS)
    return s;
  DWORD max_name = 0, max_vname = 0, max_data = 0;
  for (const auto& n : names)
    max_name = std::max(max_name, length(n));
  for (auto& v : vals) {
    max_vname = std::max(max_vname, length(v.name));
    size_t bytes =
        sizeof(Char) == 1 && IsStringType(v.type) ? StoredToAnsi(v.data).size() : v.data.size();
    max_data = std::max(max_data, static_cast<DWORD>(bytes));
  }
  if (class_name && class_size) {
    std::basic_string<Char> text;
    if constexpr (sizeof(Char) == 1)
      text = win::Utf16ToUtf8(info.class_name);
    else
      text = info.class_name;
    if (LONG s = CopyName(text, class_name, class_size); s != ERROR_SUCCESS)
      return s;
  }
  if (sub_keys)
    *sub_keys = static_cast<DWORD>(names.size());
  if (max_sub_key_len)
    *max_sub_key_len = max_name;
  if (max_class_len)
    *max_class_len = info.max_class_len;
  if (values)
    *values = static_cast<DWORD>(vals.size());
  if (max_value_name_len)
    *max_value_name_len = max_vname;
  if (max_value_len)
    *max_value_len = max_data;
  if (sd_size)
    *sd_size = 0;
  if (last_write) {
    last_write->dwLowDateTime = static_cast<DWORD>(info.last_write & 0xFFFFFFFF);
    last_write->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(info.last_write) >> 32);
  }
  return ERROR_SUCCESS;
}

// Narrow names to wide ones; a null pointer stays null.
struct Wide {
  explicit Wide(LPCSTR s) : null(s == nullptr), text(s ? win::Utf8ToUtf16(s) : u"") {}
  LPCWSTR get() const { return null ? nullptr : text.c_str(); }
  bool null;
  std::u16string text;
};

std::u16string_view NameOf(LPCWSTR name) {
  return name ? std::u16string_view(name) : std::u16string_view();
}

}  // namespace

// --- exported calls ---------------------------------------------------------------------------

LSTATUS RegCreateKeyExW(HKEY key,
                        LPCWSTR sub_key,
                        DWORD,
                        LPWSTR class_name,
                        DWORD,
                        REGSAM sam,
                        const void*,
                        PHKEY result,
                        LPDWORD disposition) {
  return CreateKey(key, sub_key, class_name ? class_name : u"", sam, result, disposition);
}

LSTATUS RegCreateKeyExA(HKEY key,
                        LPCSTR sub_key,
                        DWORD,
                        LPSTR class_name,
                        DWORD,
                        REGSAM sam,
                        const void*,
                        PHKEY result,
                        LPDWORD disposition) {
  Wide wide(sub_key);
  return CreateKey(key, wide.get(), class_name ? win::Utf8ToUtf16(class_name) : u"", sam, result,
                   disposition);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
  return OpenKey(key, sub_key, sam, result);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
  Wide wide(sub_key);
  return OpenKey(key, wide.get(), sam, result);
}

LSTATUS RegCloseKey(HKEY key) {
  uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value >= 0x80000000u && value <= 0x80000006u)
    return ERROR_SUCCESS;
  KeyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.keys.erase(value) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValue(key, NameOf(name), false, type, data, size);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  Wide wide(name);
  return QueryValue(key, wide.text, true, type, data, size);
}

LSTATUS RegGetValueW(HKEY key,
                     LPCWSTR sub_key,
                     LPCWSTR name,
                     DWORD flags,
                     LPDWORD type,
                     PVOID data,
                     LPDWORD size) {
  return GetValueFlags(key, sub_key, NameOf(name), flags, false, type, data, size);
}

LSTATUS RegGetValueA(HKEY key,
                     LPCSTR sub_key,
                     LPCSTR name,
                     DWORD flags,
                     LPDWORD type,
                     PVOID data,
                     LPDWORD size) {
  Wide wide_key(sub_key);
  Wide wide_name(name);
  return GetValueFlags(key, wide_key.get(), wide_name.text, flags, true, type, data, size);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return SetValueBytes(key, NameOf(name), type, data, size, false);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  Wide wide(name);
  return SetValueBytes(key, wide.text, type, data, size, true);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  return DeleteValue(key, NameOf(name));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) {
  Wide wide(name);
  return DeleteValue(key, wide.text);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  return DeleteKeyImpl(key, sub_key, DeleteMode::kLeaf);
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  Wide wide(sub_key);
  return DeleteKeyImpl(key, wide.get(), DeleteMode::kLeaf);
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM, DWORD) {
  return DeleteKeyImpl(key, sub_key, DeleteMode::kLeaf);
}

LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR sub_key, REGSAM, DWORD) {
  Wide wide(sub_key);
  return DeleteKeyImpl(key, wide.get(), DeleteMode::kLeaf);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
  return DeleteKeyImpl(key, sub_key, sub_key && *sub_key ? DeleteMode::kTree : DeleteMode::kBelow);
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key) {
  Wide wide(sub_key);
  return RegDeleteTreeW(key, wide.get());
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  return DeleteKeyImpl(key, sub_key, DeleteMode::kTree);
}

LSTATUS SHDeleteKeyA(HKEY key, LPCSTR sub_key) {
  Wide wide(sub_key);
  return DeleteKeyImpl(key, wide.get(), DeleteMode::kTree);
}

LSTATUS RegEnumKeyExW(HKEY key,
                      DWORD index,
                      LPWSTR name,
                      LPDWORD name_size,
                      LPDWORD,
                      LPWSTR class_name,
                      LPDWORD class_size,
                      PFILETIME last_write) {
  return EnumKey<char16_t>(key, index, name, name_size, class_name, class_size, last_write);
}

LSTATUS RegEnumKeyExA(HKEY key,
                      DWORD index,
                      LPSTR name,
                      LPDWORD name_size,
                      LPDWORD,
                      LPSTR class_name,
                      LPDWORD class_size,
                      PFILETIME last_write) {
  return EnumKey<char>(key, index, name, name_size, class_name, class_size, last_write);
}

LSTATUS RegEnumValueW(HKEY key,
                      DWORD index,
                      LPWSTR name,
                      LPDWORD name_size,
                      LPDWORD,
                      LPDWORD type,
                      LPBYTE data,
                      LPDWORD data_size) {
  return EnumValue<char16_t>(key, index, name, name_size, type, data, data_size);
}

LSTATUS RegEnumValueA(HKEY key,
                      DWORD index,
                      LPSTR name,
                      LPDWORD name_size,
                      LPDWORD,
                      LPDWORD type,
                      LPBYTE data,
                      LPDWORD data_size) {
  return EnumValue<char>(key, index, name, name_size, type, data, data_size);
}

LSTATUS RegQueryInfoKeyW(HKEY key,
                         LPWSTR class_name,
                         LPDWORD class_size,
                         LPDWORD,
                         LPDWORD sub_keys,
                         LPDWORD max_sub_key_len,
                         LPDWORD max_class_len,
                         LPDWORD values,
                         LPDWORD max_value_name_len,
                         LPDWORD max_value_len,
                         LPDWORD sd_size,
                         PFILETIME last_write) {
  return QueryInfo<char16_t>(key, class_name, class_size, sub_keys, max_sub_key_len, max_class_len,
                             values, max_value_name_len, max_value_len, sd_size, last_write);
}

LSTATUS RegQueryInfoKeyA(HKEY key,
                         LPSTR class_name,
                         LPDWORD class_size,
                         LPDWORD,
                         LPDWORD sub_keys,
                         LPDWORD max_sub_key_len,
                         LPDWORD max_class_len,
                         LPDWORD values,
                         LPDWORD max_value_name_len,
                         LPDWORD max_value_len,
                         LPDWORD sd_size,
                         PFILETIME last_write) {
  return QueryInfo<char>(key, class_name, class_size, sub_keys, max_sub_key_len, max_class_len,
                         values, max_value_name_len, max_value_len, sd_size, last_write);
}

LSTATUS RegFlushKey(HKEY key) {
  KeyPtr obj;
  if (LONG s = Resolve(key, &obj); s != ERROR_SUCCESS)
    return s;
  if (obj->kind == Kind::kHive)
    return obj->hive->CheckKey(obj->id);
  return ERROR_SUCCESS;
}

namespace win {

std::string RegistryHivePath(HKEY key) {
  KeyPtr obj;
  if (Resolve(key, &obj) != ERROR_SUCCESS || obj->kind != Kind::kHive)
    return {};
  return obj->hive->path();
}

std::string RegistryUserSid(uint32_t uid) {
  return SidStringForUid(static_cast<uid_t>(uid));
}

}  // namespace win
