// Internal to the Reg* calls: the table of open key handles, the key objects behind them, and
// the hive, path and value helpers the calls are made of.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"

namespace win::reg::impl {

enum class Kind { kHive, kUsers, kClasses };

struct KeyObject {
  Kind kind = Kind::kHive;
  std::shared_ptr<Hive> hive;        // kHive
  int64_t id = Hive::kRootId;        // kHive
  std::vector<std::u16string> path;  // kClasses: below Software\Classes
  REGSAM access = 0;
};
using KeyPtr = std::shared_ptr<KeyObject>;

struct KeyTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, KeyPtr> keys;
  // Handle values grow and are not reused, so a closed handle cannot reach a newer key.
  uintptr_t next = 0x10000;
};

KeyTable& Table();
HKEY Insert(KeyPtr key);
std::shared_ptr<Hive> MachineHive(LONG* status);
// <root>/registry/users/<uid>.db, or "" without a machine root.
std::string UserHivePath(uid_t uid);
// The hive of `uid` as it stands, made when this process may make it.
std::shared_ptr<Hive> OpenUserHive(uid_t uid, LONG* status);
// The same, and for this process's own account one that the service supervisor makes.
std::shared_ptr<Hive> UserHive(uid_t uid, LONG* status);
std::shared_ptr<Hive> UsersChildHive(const std::u16string& name, LONG* status);
LONG SplitPath(LPCWSTR sub_key, bool create, std::vector<std::u16string>* parts);
const std::vector<std::u16string>& ClassesBase();
std::vector<std::u16string> Join(const std::vector<std::u16string>& a,
                                 const std::vector<std::u16string>& b);
LONG Resolve(HKEY key, KeyPtr* out);
LONG ClassesKey(bool user,
                const std::vector<std::u16string>& path,
                std::shared_ptr<Hive>* hive,
                int64_t* id);
bool ClassesExists(const std::vector<std::u16string>& path);
LONG OpenOrCreate(const KeyPtr& parent,
                  std::vector<std::u16string> parts,
                  bool create,
                  REGSAM sam,
                  const std::u16string& class_name,
                  KeyPtr* out,
                  DWORD* disposition);
bool IsStringType(DWORD type);
LONG GetValue(const KeyPtr& key, std::u16string_view name, ValueRecord* out);
LONG ListSubKeys(const KeyPtr& key, std::vector<std::u16string>* names);
LONG ListValues(const KeyPtr& key, std::vector<ValueRecord>* values);
LONG SetValue(const KeyPtr& key, std::u16string_view name, DWORD type, const std::string& data);
LONG CopyOut(const std::string& bytes, LPBYTE data, LPDWORD size);
std::string StoredToAnsi(const std::string& bytes);
std::string AnsiToStored(const BYTE* data, DWORD size);
std::string ExpandEnvironment(const std::u16string& text);

// Copies a name to a caller's buffer in characters; the size includes the terminator on
// input and excludes it on output.
template <typename Char>
LONG CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD size) {
  if (!buffer || !size)
    return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *size)
    return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace win::reg::impl
