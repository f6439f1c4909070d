// The store side of the Reg* calls: the handle table, the predefined roots and hives, the
// HKEY_USERS and HKEY_CLASSES_ROOT views, key paths, values, and the A forms' conversions.
#include "platform/registry/RegistryKeys.h"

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
#include "platform/registry/UserHive.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

using win::reg::FoldName;
using win::reg::Hive;
using win::reg::ValueRecord;
namespace win::reg::impl {

// Windows limits: 255 characters for a key name, 16383 for a value name.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// A handle that asks for one of these is refused on a hive that cannot be written. OpenOrCreate
// tests the mask after NormaliseAccess, which has by then turned GENERIC_WRITE and GENERIC_ALL
// into specific rights such as KEY_SET_VALUE.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The table is made on first use and not destroyed, so a Reg* call from a static destructor at
// exit still finds it.
KeyTable& Table() {
  static KeyTable* table = new KeyTable;
  return *table;
}

// Takes the value and advances the counter under one lock, so two threads cannot get the same
// handle. The first key gets 0x10000, the next 0x10004.
HKEY Insert(KeyPtr key) {
  KeyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.keys[value] = std::move(key);
  return reinterpret_cast<HKEY>(value);
}

// --- hives ------------------------------------------------------------------------------------

std::string RegistryFolder(bool users) {
  std::string root = win::MachineRoot();
  if (root.empty())
    return {};
  // Readable by every user: machine hives are world-readable, user hives protect themselves
  // with their own mode.
  std::string dir = root + "/registry";
  // The result is ignored because the folder normally exists already; the path is returned either
  // way.
  mkdir(dir.c_str(), 0755);
  if (users) {
    dir += "/users";
    mkdir(dir.c_str(), 0755);
  }
  return dir;
}

// Returns null with the reason in `status`. The hive belongs to no single user, so -1 goes where a
// user hive passes its uid.
std::shared_ptr<Hive> MachineHive(LONG* status) {
  std::string dir = RegistryFolder(false);
  if (dir.empty()) {
    *status = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  return Hive::Open(dir + "/machine.db", 0644, static_cast<uid_t>(-1), status);
}

std::shared_ptr<Hive> DefaultHive(LONG* status) {
  std::string dir = RegistryFolder(false);
  if (dir.empty()) {
    *status = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  return Hive::Open(dir + "/default.db", 0644, static_cast<uid_t>(-1), status);
}

// Has a side effect: asking for the path also tries to create the registry and users folders. Uid
// 1000 gives <root>/registry/users/1000.db.
std::string UserHivePath(uid_t uid) {
  std::string dir = RegistryFolder(true);
  return dir.empty() ? std::string() : dir + "/" + std::to_string(uid) + ".db";
}

std::shared_ptr<Hive> OpenUserHive(uid_t uid, LONG* status) {
  const std::string path = UserHivePath(uid);
  if (path.empty()) {
    *status = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  return Hive::Open(path, 0600, uid, status);
}

// Retries at most once, and only for the caller's own non-root account after a missing file or a
// refused access. If the supervisor does not help, the status of the first open stands; after a
// retry it is that of the second.
std::shared_ptr<Hive> UserHive(uid_t uid, LONG* status) {
  std::shared_ptr<Hive> hive = OpenUserHive(uid, status);
  // An account that may not make its own hive in the users folder asks the service supervisor
  // for it.
  if (!hive && uid == geteuid() && uid != 0 &&
      (*status == ERROR_FILE_NOT_FOUND || *status == ERROR_ACCESS_DENIED) &&
      AskForUserHive() == ERROR_SUCCESS)
    hive = OpenUserHive(uid, status);
  return hive;
}

// The uid behind a user SID of this machine (the identity area's account SIDs).
bool UidFromSid(const std::u16string& sid, uid_t* uid) {
  // On failure `uid` is left unset, so callers must test the result before reading it.
  std::optional<uid_t> found = win::UidForSidString(win::Utf16ToUtf8(sid));
  if (!found)
    return false;
  *uid = *found;
  return true;
}

// The hive behind the first part of a path below HKEY_USERS.
std::shared_ptr<Hive> UsersChildHive(const std::u16string& name, LONG* status) {
  // Folding makes ".default" work as well. Any other name must be an account SID; the rest end as
  // ERROR_FILE_NOT_FOUND, which OpenOrCreate turns into ERROR_ACCESS_DENIED when it was asked to
  // create.
  if (FoldName(name) == FoldName(u".DEFAULT"))
    return DefaultHive(status);
  uid_t uid;
  if (UidFromSid(name, &uid))
    return UserHive(uid, status);
  *status = ERROR_FILE_NOT_FOUND;
  return nullptr;
}

std::vector<std::u16string> UsersChildren() {
  std::vector<std::u16string> names = {u".DEFAULT"};
  // The caller's own uid goes in first, so its SID is listed even before its hive file exists or
  // when the folder cannot be read.
  std::vector<uid_t> uids = {geteuid()};
  std::string dir = RegistryFolder(true);
  if (DIR* d = dir.empty() ? nullptr : opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Accepts only digits followed by ".db": "1000.db" passes, while "1000.db-wal" and ".db" do
      // not. The limit of 13 characters leaves at most ten digits, which keeps the number within
      // what stoul can return on a 64-bit system.
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0 &&
          n.find_first_not_of("0123456789") == n.size() - 3 && n.size() <= 13) {
        uid_t uid = static_cast<uid_t>(std::stoul(n.substr(0, n.size() - 3)));
        // Skips the caller's own file, whose uid is already in the list.
        if (std::find(uids.begin(), uids.end(), uid) == uids.end())
          uids.push_back(uid);
      }
    }
    closedir(d);
  }
  for (uid_t uid : uids)
    names.push_back(win::Utf8ToUtf16(win::RegistryUserSid(uid)));
  // readdir gives no useful order, and callers enumerate by index, so the names are sorted by the
  // same folding that compares them.
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return FoldName(a) < FoldName(b); });
  return names;
}

// --- paths and access -------------------------------------------------------------------------

LONG SplitPath(LPCWSTR sub_key, bool create, std::vector<std::u16string>* parts) {
  // Null, empty and backslash-only paths that get through give no parts, which means the key
  // itself. Empty parts are dropped, so "a\\b\" with a doubled separator gives a and b. On an
  // error `parts` may hold the names found so far and must not be used.
  parts->clear();
  if (!sub_key)
    return ERROR_SUCCESS;
  std::u16string_view s(sub_key);
  // Only creation refuses a leading backslash; an open drops it as an empty part.
  if (create && !s.empty() && s.front() == u'\\')
    return ERROR_BAD_PATHNAME;
  size_t start = 0;
  // For "Software\Classes", 16 characters long, the first part ends at 8 and the second starts at
  // 9 and ends at 16; start then becomes 17 and the loop stops. A trailing backslash leaves start
  // equal to the size, and that pass adds nothing.
  while (start <= s.size()) {
    size_t end = s.find(u'\\', start);
    if (end == std::u16string_view::npos)
      end = s.size();
    if (end > start) {
      if (end - start > kMaxKeyName)
        return ERROR_INVALID_PARAMETER;
      parts->emplace_back(s.substr(start, end - start));
    }
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// Turns requested rights into the specific ones that later checks test. The WOW64 flags are
// dropped, so both select the same keys. MAXIMUM_ALLOWED depends on `writable`: on a read-only
// hive it becomes KEY_READ, so the open succeeds where KEY_ALL_ACCESS would be refused.
REGSAM NormaliseAccess(REGSAM sam, bool writable) {
  REGSAM out = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY | MAXIMUM_ALLOWED | GENERIC_READ |
                       GENERIC_WRITE | GENERIC_ALL | SYNCHRONIZE);
  if (sam & GENERIC_READ)
    out |= KEY_READ;
  if (sam & GENERIC_WRITE)
    out |= KEY_WRITE;
  if (sam & GENERIC_ALL)
    out |= KEY_ALL_ACCESS;
  if (sam & MAXIMUM_ALLOWED)
    out |= writable ? KEY_ALL_ACCESS : KEY_READ;
  return out;
}

// The prefix put before a classes path in either hive, so an empty path means Software\Classes
// itself.
const std::vector<std::u16string>& ClassesBase() {
  static const std::vector<std::u16string> base = {u"Software", u"Classes"};
  return base;
}

std::vector<std::u16string> Join(const std::vector<std::u16string>& a,
                                 const std::vector<std::u16string>& b) {
  std::vector<std::u16string> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Resolves a handle (predefined or opened) to its key object.
LONG Resolve(HKEY key, KeyPtr* out) {
  uintptr_t value = reinterpret_cast<uintptr_t>(key);
  LONG status = ERROR_SUCCESS;
  // Predefined roots are not in the handle table; each call builds a fresh key object for them,
  // which starts at the hive's root id.
  auto obj = std::make_shared<KeyObject>();
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    obj->hive = key == HKEY_LOCAL_MACHINE ? MachineHive(&status) : UserHive(geteuid(), &status);
    if (!obj->hive)
      return status;
    obj->access = obj->hive->writable() ? KEY_ALL_ACCESS : KEY_READ;
    *out = obj;
    return ERROR_SUCCESS;
  }
  if (key == HKEY_USERS || key == HKEY_CLASSES_ROOT) {
    obj->kind = key == HKEY_USERS ? Kind::kUsers : Kind::kClasses;
    // The view roots grant every right here; what can really be written is decided later, by the
    // kind of key and the hive the write reaches.
    obj->access = KEY_ALL_ACCESS;
    *out = obj;
    return ERROR_SUCCESS;
  }
  KeyTable& t = Table();
  // The shared pointer is copied under the lock, so the key object stays alive for this call even
  // if another thread closes the handle meanwhile.
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.keys.find(value);
  if (it == t.keys.end())
    return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// The key of a classes path in one of the two hives; ERROR_FILE_NOT_FOUND when missing there.
LONG ClassesKey(bool user,
                const std::vector<std::u16string>& path,
                std::shared_ptr<Hive>* hive,
                int64_t* id) {
  // A hive that cannot be opened counts as one without the key, so the merged view still works
  // from the other. Its own status is dropped.
  LONG status = ERROR_SUCCESS;
  *hive = user ? UserHive(geteuid(), &status) : MachineHive(&status);
  if (!*hive)
    return ERROR_FILE_NOT_FOUND;
  return (*hive)->Lookup(Hive::kRootId, Join(ClassesBase(), path), id);
}

// Being in one hive is enough; the machine hive is tried only when the user's does not have the
// key.
bool ClassesExists(const std::vector<std::u16string>& path) {
  std::shared_ptr<Hive> hive;
  int64_t id;
  return ClassesKey(true, path, &hive, &id) == ERROR_SUCCESS ||
         ClassesKey(false, path, &hive, &id) == ERROR_SUCCESS;
}

// Opens or creates `parts` below `parent`. For kHive keys a new key object is made; for the
// views the path is followed into the hive that holds it.
LONG OpenOrCreate(const KeyPtr& parent,
                  std::vector<std::u16string> parts,
                  bool create,
                  REGSAM sam,
                  const std::u16string& class_name,
                  KeyPtr* out,
                  DWORD* disposition) {
  // `out` is set only on success. The disposition starts as "opened existing" and changes only
  // when a hive reports a new key.
  auto obj = std::make_shared<KeyObject>();
  if (disposition)
    *disposition = REG_OPENED_EXISTING_KEY;
  switch (parent->kind) {
    case Kind::kUsers: {
      if (parts.empty()) {
        obj->kind = Kind::kUsers;
        obj->access = NormaliseAccess(sam, true);
        *out = obj;
        return ERROR_SUCCESS;
      }
      LONG status;
      auto hive = UsersChildHive(parts.front(), &status);
      // The children of HKEY_USERS are whole hives, so creating an unknown one is denied rather
      // than reported as missing.
      if (!hive)
        return create && status == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : status;
      parts.erase(parts.begin());
      // The rest of the path is followed from a temporary root of the chosen hive. For
      // ".DEFAULT\Software\X" the call below gets Software and X in default.db; since this root is
      // a kHive key, the recursion goes one level deep.
      auto root = std::make_shared<KeyObject>();
      root->hive = hive;
      root->access = hive->writable() ? KEY_ALL_ACCESS : KEY_READ;
      return OpenOrCreate(root, parts, create, sam, class_name, out, disposition);
    }
    case Kind::kClasses: {
      obj->kind = Kind::kClasses;
      obj->path = Join(parent->path, parts);
      LONG status = ERROR_SUCCESS;
      auto machine = MachineHive(&status);
      // Writes through this view go to the machine hive, so its state alone decides the rights,
      // even for a key that only the user's hive holds.
      bool writable = machine && machine->writable();
      obj->access = NormaliseAccess(sam, writable);
      if ((obj->access & kWriteRights) && !writable)
        return ERROR_ACCESS_DENIED;
      if (!ClassesExists(obj->path)) {
        if (!create)
          return ERROR_FILE_NOT_FOUND;
        if (!machine)
          return status;
        int64_t id;
        bool created = false;
        status = machine->Create(Hive::kRootId, Join(ClassesBase(), obj->path), class_name, &id,
                                 &created);
        if (status != ERROR_SUCCESS)
          return status;
        if (disposition && created)
          *disposition = REG_CREATED_NEW_KEY;
      }
      *out = obj;
      // The object keeps only the path, no hive or id. Each later operation looks it up again in
      // both hives, and so notices a key that has since been deleted.
      return ERROR_SUCCESS;
    }
    case Kind::kHive:
      break;
  }
  obj->hive = parent->hive;
  obj->access = NormaliseAccess(sam, parent->hive->writable());
  // Refuses write rights when the key is opened, so the caller learns of a read-only hive before
  // its first write.
  if ((obj->access & kWriteRights) && !parent->hive->writable())
    return ERROR_ACCESS_DENIED;
  LONG status = parent->hive->Lookup(parent->id, parts, &obj->id);
  if (status == ERROR_FILE_NOT_FOUND && create) {
    // The parent needs KEY_CREATE_SUB_KEY only when the key is missing; a create call on an
    // existing key succeeds as a plain open.
    if (!(parent->access & KEY_CREATE_SUB_KEY) || !parent->hive->writable())
      return ERROR_ACCESS_DENIED;
    bool created = false;
    status = parent->hive->Create(parent->id, parts, class_name, &obj->id, &created);
    if (status == ERROR_SUCCESS && disposition && created)
      *disposition = REG_CREATED_NEW_KEY;
  }
  if (status != ERROR_SUCCESS)
    return status;
  *out = obj;
  return ERROR_SUCCESS;
}

// --- values -----------------------------------------------------------------------------------

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

LONG GetValue(const KeyPtr& key, std::u16string_view name, ValueRecord* out) {
  if (!(key->access & KEY_QUERY_VALUE))
    return ERROR_ACCESS_DENIED;
  switch (key->kind) {
    case Kind::kUsers:
      return ERROR_FILE_NOT_FOUND;
    case Kind::kClasses: {
      bool any = false;
      // The user's hive comes first, so its value hides the machine's. Only a missing value moves
      // on to the next hive; another error ends the search.
      for (bool user : {true, false}) {
        std::shared_ptr<Hive> hive;
        int64_t id;
        if (ClassesKey(user, key->path, &hive, &id) != ERROR_SUCCESS)
          continue;
        any = true;
        LONG s = hive->GetValue(id, name, out);
        if (s != ERROR_FILE_NOT_FOUND)
          return s;
      }
      // When neither hive had the key, the path behind this handle is gone, which is told apart
      // from a missing value.
      return any ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    }
    case Kind::kHive:
      break;
  }
  return key->hive->GetValue(key->id, name, out);
}

LONG ListSubKeys(const KeyPtr& key, std::vector<std::u16string>* names) {
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS))
    return ERROR_ACCESS_DENIED;
  switch (key->kind) {
    case Kind::kUsers:
      *names = UsersChildren();
      return ERROR_SUCCESS;
    case Kind::kClasses: {
      // Keyed by folded name, the map both sorts and removes duplicates. As emplace keeps the
      // first entry, user "TxtFile" and machine "txtfile" give one name, spelled "TxtFile".
      std::map<std::string, std::u16string> merged;
      bool any = false;
      for (bool user : {true, false}) {
        std::shared_ptr<Hive> hive;
        int64_t id;
        std::vector<std::u16string> part;
        // A hive that lacks the key or cannot list it is skipped; the call fails only when both
        // are.
        if (ClassesKey(user, key->path, &hive, &id) != ERROR_SUCCESS ||
            hive->SubKeys(id, &part) != ERROR_SUCCESS)
          continue;
        any = true;
        for (auto& n : part)
          merged.emplace(FoldName(n), std::move(n));
      }
      if (!any)
        return ERROR_KEY_DELETED;
      names->clear();
      for (auto& [_, n] : merged)
        names->push_back(std::move(n));
      return ERROR_SUCCESS;
    }
    case Kind::kHive:
      break;
  }
  return key->hive->SubKeys(key->id, names);
}

LONG ListValues(const KeyPtr& key, std::vector<ValueRecord>* values) {
  if (!(key->access & KEY_QUERY_VALUE))
    return ERROR_ACCESS_DENIED;
  switch (key->kind) {
    case Kind::kUsers:
      values->clear();
      return ERROR_SUCCESS;
    case Kind::kClasses: {
      // Merged as in ListSubKeys, so an index refers to the same sorted order with each name
      // appearing once.
      std::map<std::string, ValueRecord> merged;
      bool any = false;
      for (bool user : {true, false}) {
        std::shared_ptr<Hive> hive;
        int64_t id;
        std::vector<ValueRecord> part;
        if (ClassesKey(user, key->path, &hive, &id) != ERROR_SUCCESS ||
            hive->Values(id, &part) != ERROR_SUCCESS)
          continue;
        any = true;
        for (auto& v : part)
          merged.emplace(FoldName(v.name), std::move(v));  // the user's value wins
      }
      if (!any)
        return ERROR_KEY_DELETED;
      values->clear();
      for (auto& [_, v] : merged)
        values->push_back(std::move(v));
      return ERROR_SUCCESS;
    }
    case Kind::kHive:
      break;
  }
  return key->hive->Values(key->id, values);
}

// The machine key that writes through a classes view land in, created when missing.
LONG ClassesWriteKey(const KeyPtr& key, std::shared_ptr<Hive>* hive, int64_t* id) {
  LONG status = ERROR_SUCCESS;
  *hive = MachineHive(&status);
  if (!*hive)
    return status;
  // Without this test the Create below would bring a deleted key back to life.
  if (!ClassesExists(key->path))
    return ERROR_KEY_DELETED;
  bool created;
  // A key found only in the user's hive gets a machine counterpart here, and `id` refers to that
  // one. GetValue still prefers a user value of the same name.
  return (*hive)->Create(Hive::kRootId, Join(ClassesBase(), key->path), u"", id, &created);
}

LONG SetValue(const KeyPtr& key, std::u16string_view name, DWORD type, const std::string& data) {
  if (!(key->access & KEY_SET_VALUE))
    return ERROR_ACCESS_DENIED;
  // Counts UTF-16 units, so a character outside the basic plane counts as two.
  if (name.size() > kMaxValueName)
    return ERROR_INVALID_PARAMETER;
  switch (key->kind) {
    case Kind::kUsers:
      return ERROR_ACCESS_DENIED;
    case Kind::kClasses: {
      std::shared_ptr<Hive> hive;
      int64_t id;
      if (LONG s = ClassesWriteKey(key, &hive, &id); s != ERROR_SUCCESS)
        return s;
      return hive->SetValue(id, name, type, data);
    }
    case Kind::kHive:
      break;
  }
  if (!key->hive->writable())
    return ERROR_ACCESS_DENIED;
  return key->hive->SetValue(key->id, name, type, data);
}

// Copies bytes to a caller's buffer under the size rules of the Reg* calls.
LONG CopyOut(const std::string& bytes, LPBYTE data, LPDWORD size) {
  if (bytes.size() > 0xFFFFFFFFu)
    return ERROR_ARITHMETIC_OVERFLOW;
  DWORD n = static_cast<DWORD>(bytes.size());
  // Without a size, a null buffer only asks whether the value exists; a buffer of unknown length
  // is an error.
  if (!size)
    return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *size = n;
    return ERROR_SUCCESS;
  }
  // Nothing is copied in part: 10 bytes for a 4-byte buffer leave it untouched, set the size to 10
  // and return ERROR_MORE_DATA, so the caller can retry.
  if (*size < n) {
    *size = n;
    return ERROR_MORE_DATA;
  }
  if (n)
    std::copy(bytes.begin(), bytes.end(), data);
  *size = n;
  return ERROR_SUCCESS;
}

// String data as stored (UTF-16LE) to UTF-8 bytes, for the A calls.
std::string StoredToAnsi(const std::string& bytes) {
  std::u16string wide =
      win::DecodeUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
  return win::Utf16ToUtf8(wide);
}

// The size, not a terminator, sets the length, so the nulls inside a REG_MULTI_SZ are converted
// too. "abc" with its terminator, 4 bytes, becomes 8.
std::string AnsiToStored(const BYTE* data, DWORD size) {
  return win::EncodeUtf16(
      win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)), false);
}

// Replaces %NAME% from the process environment and returns UTF-8. Inserted values are not scanned
// again, so a variable that names itself cannot loop.
std::string ExpandEnvironment(const std::u16string& text) {
  std::string in = win::Utf16ToUtf8(text);
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t open = in.find('%', pos);
    // With no opening '%', `close` becomes npos too, so one test below covers both a missing and
    // an unpaired '%' and copies the rest as it is.
    size_t close = open == std::string::npos ? open : in.find('%', open + 1);
    if (close == std::string::npos) {
      out += in.substr(pos);
      break;
    }
    out += in.substr(pos, open - pos);
    std::string name = in.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      pos = close + 1;
    } else {
      // An unknown variable stays as written; its closing '%' may open the next one.
      out += in.substr(open, close - open);
      // Since `close` lies past `open`, the loop still advances. In "%X %HOME%" the first pair
      // encloses "X ", which is unknown; "%X " is copied and the second '%' then opens %HOME%.
      // "%%" stays "%%".
      pos = close;
    }
  }
  return out;
}

}  // namespace win::reg::impl
