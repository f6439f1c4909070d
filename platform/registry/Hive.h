// One registry hive: a SQLite database of keys and values, shared by many processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Types.h"

struct sqlite3;

namespace win::reg {

// The form in which names compare and sort: every unit upper-cased, as big-endian bytes so that
// a byte comparison orders by UTF-16 unit.
std::string FoldName(std::u16string_view name);

struct ValueRecord {
  std::u16string name;
  DWORD type = 0;
  std::string data;
};

struct KeyInfo {
  DWORD sub_keys = 0;
  DWORD max_sub_key_len = 0;
  DWORD max_class_len = 0;
  DWORD values = 0;
  DWORD max_value_name_len = 0;
  DWORD max_value_len = 0;
  int64_t last_write = 0;  // FILETIME units
  std::u16string class_name;
};

class Hive {
 public:
  static constexpr int64_t kRootId = 1;

  // Opens (and caches per process) the hive at `path`, creating it with `mode` when it is
  // missing and its folder is writable. A hive that this process may not write is opened
  // read-only. `owner` is the uid that must own the file (root may own any hive). Returns null
  // with *status set on failure.
  static std::shared_ptr<Hive> Open(const std::string& path,
                                    mode_t mode,
                                    uid_t owner,
                                    LONG* status);

  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }

  // All calls return a Win32 status. A key id that no longer exists gives ERROR_KEY_DELETED.
  LONG CheckKey(int64_t id);
  // Walks `parts` below `from`; ERROR_FILE_NOT_FOUND when a part is missing.
  LONG Lookup(int64_t from, const std::vector<std::u16string>& parts, int64_t* id);
  // Walks and creates missing parts; *created tells whether the last part was made.
  LONG Create(int64_t from,
              const std::vector<std::u16string>& parts,
              const std::u16string& class_name,
              int64_t* id,
              bool* created);
  LONG GetValue(int64_t id, std::u16string_view name, ValueRecord* out);
  LONG SetValue(int64_t id, std::u16string_view name, DWORD type, const std::string& data);
  LONG DeleteValue(int64_t id, std::u16string_view name);
  // Deletes the key `parts` below `from`. Without `tree`, a key with subkeys is refused with
  // ERROR_ACCESS_DENIED.
  LONG DeleteKey(int64_t from, const std::vector<std::u16string>& parts, bool tree);
  // Deletes every subkey and value of a key, keeping the key.
  LONG ClearKey(int64_t id);
  // Sorted names of the subkeys and sorted values of a key.
  LONG SubKeys(int64_t id, std::vector<std::u16string>* names);
  LONG SubKeyAt(int64_t id, DWORD index, std::u16string* name, std::u16string* class_name);
  LONG Values(int64_t id, std::vector<ValueRecord>* values);
  LONG ValueAt(int64_t id, DWORD index, ValueRecord* out);
  LONG Info(int64_t id, KeyInfo* info);

 private:
  Hive(std::string path, sqlite3* db, bool writable);
  LONG Init();
  LONG Find(int64_t parent, std::u16string_view name, int64_t* id);
  // What the database looked like in the open transaction: another connection's commit or a
  // change through this one makes a new stamp.
  struct Stamp {
    int64_t key = 0;
    int64_t data_version = -1;
    int64_t own_changes = -1;
    bool operator==(const Stamp&) const = default;
  };
  Stamp StampFor(int64_t key);
  // Enumerating by index reads the whole sorted listing once and answers the next indexes from
  // it while nothing changed: an OFFSET query per index makes walking a key quadratic.
  struct SubKeyListing {
    Stamp stamp;
    std::vector<std::pair<std::u16string, std::u16string>> keys;  // name, class
  };
  struct ValueListing {
    Stamp stamp;
    std::vector<std::string> folds;
  };

  std::mutex mutex_;
  SubKeyListing sub_key_listing_;
  ValueListing value_listing_;
  std::string path_;
  sqlite3* db_;
  bool writable_;
};

}  // namespace win::reg
