// Registry hives in SQLite: WAL journal so that readers never wait for a writer and never see
// half a write, one IMMEDIATE transaction per write, and a busy timeout for writers that meet.
#include "platform/registry/Hive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "platform/security/Security.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace win::reg {
namespace {

// Writers of other processes hold the write lock only for one small transaction; a few
// seconds cover a busy machine without hanging a caller forever.
constexpr int kBusyTimeoutMs = 5000;
// WAL frames (pages of 4 KB) after which a commit checkpoints the hive.
constexpr int kCheckpointFrames = 32;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " class BLOB NOT NULL DEFAULT x'',"
    " written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, x'', x'');";

LONG StatusFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return ERROR_CANTWRITE;
  }
}

int64_t NowFileTime() {
  // 100 ns units between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDelta = 116444736000000000;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return kEpochDelta + std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

std::string Bytes(std::u16string_view text) {
  return win::EncodeUtf16(text, false);
}

std::u16string Text(const std::string& bytes) {
  return win::DecodeUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
}

// Prepared statements kept per connection and reused: parsing the same few statements for
// every registry call cost more than running them. A statement in use is taken off its list,
// so nested uses of one text get their own.
class StatementCache {
 public:
  sqlite3_stmt* Take(sqlite3* db, const char* sql, int* rc) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = free_.find({db, sql});
      if (it != free_.end() && !it->second.empty()) {
        sqlite3_stmt* stmt = it->second.back();
        it->second.pop_back();
        *rc = SQLITE_OK;
        return stmt;
      }
    }
    sqlite3_stmt* stmt = nullptr;
    *rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (*rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return stmt;
  }
  void Give(sqlite3* db, const char* sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::lock_guard<std::mutex> lock(mutex_);
    free_[{db, sql}].push_back(stmt);
  }
  // Before the connection closes.
  void Forget(sqlite3* db) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = free_.begin(); it != free_.end();) {
      if (it->first.first == db) {
        for (sqlite3_stmt* stmt : it->second)
          sqlite3_finalize(stmt);
        it = free_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<sqlite3*, const char*>, std::vector<sqlite3_stmt*>> free_;
};

StatementCache& Statements() {
  static StatementCache* cache = new StatementCache;
  return *cache;
}

// A prepared statement from the connection's cache, given back (reset) at the end of its scope.
class Stmt {
 public:
  // `sql` is a string constant: the cache keys statements by its address.
  Stmt(sqlite3* db, const char* sql) : db_(db), sql_(sql) {
    stmt_ = Statements().Take(db, sql, &rc_);
  }
  ~Stmt() {
    if (stmt_ != nullptr)
      Statements().Give(db_, sql_, stmt_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& blob) {
    // A null pointer would bind SQL NULL; an empty blob must stay a blob.
    static const char kEmpty = 0;
    sqlite3_bind_blob(stmt_, i, blob.empty() ? &kEmpty : blob.data(), static_cast<int>(blob.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (rc_ != SQLITE_OK)
      return rc_;
    return sqlite3_step(stmt_);
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Blob(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3* db_;
  const char* sql_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Runs one statement without results through the cache.
int Exec(sqlite3* db, const char* sql) {
  Stmt st(db, sql);
  int rc = st.Step();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// One transaction; rolled back unless committed.
class Tx {
 public:
  Tx(sqlite3* db, bool write) : db_(db) { rc_ = Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Tx() {
    if (rc_ == SQLITE_OK && !done_)
      Exec(db_, "ROLLBACK");
  }
  LONG status() const { return StatusFromSqlite(rc_); }
  LONG Commit() {
    done_ = true;
    return StatusFromSqlite(Exec(db_, "COMMIT"));
  }

 private:
  sqlite3* db_;
  int rc_;
  bool done_ = false;
};

// A key handle outlives its key when another handle deletes it.
LONG KeyAlive(sqlite3* db, int64_t id) {
  Stmt st(db, "SELECT 1 FROM keys WHERE id = ?1");
  int rc = st.Bind(1, id).Step();
  if (rc == SQLITE_ROW)
    return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : StatusFromSqlite(rc);
}

// Every operation on a key runs in a transaction that first sees the key still there.
LONG OpenOnKey(const Tx& tx, sqlite3* db, int64_t id) {
  if (tx.status() != ERROR_SUCCESS)
    return tx.status();
  return KeyAlive(db, id);
}

LONG Touch(sqlite3* db, int64_t id) {
  Stmt st(db, "UPDATE keys SET written = ?2 WHERE id = ?1");
  return StatusFromSqlite(st.Bind(1, id).Bind(2, NowFileTime()).Step());
}

struct Cache {
  std::mutex mutex;
  pid_t pid = 0;
  std::map<std::string, std::shared_ptr<Hive>> hives;
  std::vector<std::shared_ptr<Hive>> inherited;  // a parent's, kept but never used
};

Cache& GetCache() {
  static Cache* cache = new Cache;
  return *cache;
}

}  // namespace

std::string FoldName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    char16_t u = win::ToUpperUnit(c);
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

namespace {

// A hive is opened by nearly every process, most of them only to read a value or two. By
// default SQLite carves each connection's page cache a 20-page block and links its slots up,
// touching every page of it, which costs more than such reads themselves; with no initial
// block it allocates cache pages as they are needed. The setting must be made before SQLite
// starts and while no other thread uses it: this library's copy of SQLite serves only its
// hives, so before the first hive opens (under the cache's lock), not in every process that
// loads the library.
void SetUpSqliteMemory() {
  static bool done = false;
  if (!done) {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    done = true;
  }
}

}  // namespace

std::shared_ptr<Hive> Hive::Open(const std::string& path, mode_t mode, uid_t owner, LONG* status) {
  Cache& cache = GetCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  // A forked child must not use its parent's connections: SQLite's locks belong to the
  // process that took them. The parent's objects are left alone (not closed) in the child.
  if (cache.pid != getpid()) {
    for (auto& [_, hive] : cache.hives)
      cache.inherited.push_back(std::move(hive));
    cache.hives.clear();
    cache.pid = getpid();
  }
  if (auto it = cache.hives.find(path); it != cache.hives.end())
    return it->second;

  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *status = static_cast<LONG>(win::Win32FromErrno(errno));
      return nullptr;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      *status = errno == EACCES || errno == EROFS ? ERROR_FILE_NOT_FOUND
                                                  : static_cast<LONG>(win::Win32FromErrno(errno));
      return nullptr;
    }
    if (fd >= 0) {
      fchmod(fd, mode);  // exact mode whatever the umask
      // Root makes a user's hive for that user, as a logon would: owned by the account, so that
      // its own processes can open it (SQLite gives the journal files the same owner).
      if (geteuid() == 0 && owner != static_cast<uid_t>(-1) && owner != 0 &&
          fchown(fd, owner, win::IdentityForUid(owner).gid) != 0) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        *status = static_cast<LONG>(win::Win32FromErrno(error));
        return nullptr;
      }
      close(fd);
    }
    if (lstat(path.c_str(), &st) != 0) {
      *status = static_cast<LONG>(win::Win32FromErrno(errno));
      return nullptr;
    }
  }
  // A hive must be a plain file, and a user's hive must belong to that user (or to root), so
  // that nobody can plant a hive for someone else.
  if (!S_ISREG(st.st_mode) ||
      (owner != static_cast<uid_t>(-1) && st.st_uid != owner && st.st_uid != 0)) {
    *status = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    *status = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  bool writable = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  SetUpSqliteMemory();
  sqlite3* db = nullptr;
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    *status = StatusFromSqlite(rc);
    return nullptr;
  }
  std::shared_ptr<Hive> hive(new Hive(path, db, writable));
  if (LONG s = hive->Init(); s != ERROR_SUCCESS) {
    *status = s;
    return nullptr;
  }
  cache.hives[path] = hive;
  *status = ERROR_SUCCESS;
  return hive;
}

Hive::Hive(std::string path, sqlite3* db, bool writable)
    : path_(std::move(path)), db_(db), writable_(writable) {}

Hive::~Hive() {
  Statements().Forget(db_);
  sqlite3_close_v2(db_);
}

LONG Hive::Init() {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (writable_) {
    // Keep the -wal and -shm files after the last writer closes: a reader that may not create
    // files in the folder (another user of a machine hive) needs them to exist.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Connections stay open until their process ends, so the last one never checkpoints on
    // close, and SQLite's own checkpoint comes only at 1,000 frames: every process that then
    // opens the hive first rebuilds its index from a WAL of up to 4 MB. A checkpoint after a
    // commit that brings the WAL to kCheckpointFrames keeps that rebuild short.
    sqlite3_wal_autocheckpoint(db_, kCheckpointFrames);
    int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr,
                          nullptr, nullptr);
    if (rc != SQLITE_OK)
      return StatusFromSqlite(rc);
    // A hive whose root key exists has its schema: most opens only read, and skipping the
    // write transaction spares them the write lock and SQLite's statement parsing.
    if (Stmt root(db_, "SELECT id FROM keys WHERE id = 1"); root.ok() && root.Step() == SQLITE_ROW)
      return ERROR_SUCCESS;
    Tx tx(db_, true);
    if (tx.status() != ERROR_SUCCESS)
      return tx.status();
    rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
      return StatusFromSqlite(rc);
    return tx.Commit();
  }
  Stmt st(db_, "SELECT id FROM keys WHERE id = 1");
  int rc = st.Step();
  if (rc == SQLITE_ROW)
    return ERROR_SUCCESS;
  // A hive that a writer has not yet filled reads as empty; anything else is damage.
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND
                           : (st.ok() ? StatusFromSqlite(rc) : ERROR_FILE_NOT_FOUND);
}

LONG Hive::Find(int64_t parent, std::u16string_view name, int64_t* id) {
  Stmt st(db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  int rc = st.Bind(1, parent).Bind(2, FoldName(name)).Step();
  if (rc == SQLITE_ROW) {
    *id = st.Int(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : StatusFromSqlite(rc);
}

LONG Hive::CheckKey(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return KeyAlive(db_, id);
}

LONG Hive::Lookup(int64_t from, const std::vector<std::u16string>& parts, int64_t* id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, false);
  if (LONG s = OpenOnKey(tx, db_, from); s != ERROR_SUCCESS)
    return s;
  int64_t cur = from;
  for (const auto& part : parts) {
    if (LONG s = Find(cur, part, &cur); s != ERROR_SUCCESS)
      return s;
  }
  *id = cur;
  return ERROR_SUCCESS;
}

LONG Hive::Create(int64_t from,
                  const std::vector<std::u16string>& parts,
                  const std::u16string& class_name,
                  int64_t* id,
                  bool* created) {
  std::lock_guard<std::mutex> lock(mutex_);
  *created = false;
  Tx tx(db_, true);
  if (LONG s = OpenOnKey(tx, db_, from); s != ERROR_SUCCESS)
    return s;
  int rc = SQLITE_OK;
  int64_t cur = from;
  for (size_t i = 0; i < parts.size(); ++i) {
    int64_t next = 0;
    LONG s = Find(cur, parts[i], &next);
    if (s == ERROR_FILE_NOT_FOUND) {
      Stmt ins(db_, "INSERT INTO keys(parent, name, fold, class, written) VALUES(?1,?2,?3,?4,?5)");
      rc = ins.Bind(1, cur)
               .Bind(2, Bytes(parts[i]))
               .Bind(3, FoldName(parts[i]))
               .Bind(4, i + 1 == parts.size() ? Bytes(class_name) : std::string())
               .Bind(5, NowFileTime())
               .Step();
      if (rc != SQLITE_DONE)
        return StatusFromSqlite(rc);
      next = sqlite3_last_insert_rowid(db_);
      if (LONG t = Touch(db_, cur); t != ERROR_SUCCESS)
        return t;
      *created = i + 1 == parts.size();
    } else if (s != ERROR_SUCCESS) {
      return s;
    }
    cur = next;
  }
  *id = cur;
  return tx.Commit();
}

LONG Hive::GetValue(int64_t id, std::u16string_view name, ValueRecord* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, false);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  Stmt st(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  int rc = st.Bind(1, id).Bind(2, FoldName(name)).Step();
  if (rc == SQLITE_DONE)
    return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW)
    return StatusFromSqlite(rc);
  out->name = Text(st.Blob(0));
  out->type = static_cast<DWORD>(st.Int(1));
  out->data = st.Blob(2);
  return ERROR_SUCCESS;
}

LONG Hive::SetValue(int64_t id, std::u16string_view name, DWORD type, const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, true);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  // An existing value keeps the case of its name.
  Stmt up(db_, "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2");
  int rc = up.Bind(1, id).Bind(2, FoldName(name)).Bind(3, type).Bind(4, data).Step();
  if (rc != SQLITE_DONE)
    return StatusFromSqlite(rc);
  if (sqlite3_changes(db_) == 0) {
    Stmt ins(db_, "INSERT INTO vals(key, name, fold, type, data) VALUES(?1,?2,?3,?4,?5)");
    rc = ins.Bind(1, id)
             .Bind(2, Bytes(name))
             .Bind(3, FoldName(name))
             .Bind(4, type)
             .Bind(5, data)
             .Step();
    if (rc != SQLITE_DONE)
      return StatusFromSqlite(rc);
  }
  if (LONG s = Touch(db_, id); s != ERROR_SUCCESS)
    return s;
  return tx.Commit();
}

LONG Hive::DeleteValue(int64_t id, std::u16string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, true);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  Stmt del(db_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  int rc = del.Bind(1, id).Bind(2, FoldName(name)).Step();
  if (rc != SQLITE_DONE)
    return StatusFromSqlite(rc);
  if (sqlite3_changes(db_) == 0)
    return ERROR_FILE_NOT_FOUND;
  if (LONG s = Touch(db_, id); s != ERROR_SUCCESS)
    return s;
  return tx.Commit();
}

namespace {

// Deletes the subkeys (and their values) of `id`, and the values of `id` itself; with
// `self` also the key.
LONG DeleteBelow(sqlite3* db, int64_t id, bool self) {
  // Statement texts are fixed: the statement cache knows a text by its address.
#define TSL_REG_SUBTREE                             \
  "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL " \
  " SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
  static constexpr char kVals[] =
      TSL_REG_SUBTREE "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
  static constexpr char kKeysWithSelf[] =
      TSL_REG_SUBTREE "DELETE FROM keys WHERE id IN (SELECT id FROM sub)";
  static constexpr char kKeysBelow[] =
      TSL_REG_SUBTREE "DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND id != ?1";
#undef TSL_REG_SUBTREE
  Stmt v(db, kVals);
  int rc = v.Bind(1, id).Step();
  if (rc != SQLITE_DONE)
    return StatusFromSqlite(rc);
  Stmt k(db, self ? kKeysWithSelf : kKeysBelow);
  rc = k.Bind(1, id).Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : StatusFromSqlite(rc);
}

}  // namespace

LONG Hive::DeleteKey(int64_t from, const std::vector<std::u16string>& parts, bool tree) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, true);
  if (LONG s = OpenOnKey(tx, db_, from); s != ERROR_SUCCESS)
    return s;
  int rc = SQLITE_OK;
  int64_t parent = from;
  int64_t cur = from;
  for (const auto& part : parts) {
    parent = cur;
    if (LONG s = Find(cur, part, &cur); s != ERROR_SUCCESS)
      return s;
  }
  // The root of a hive is not deleted.
  if (cur == kRootId)
    return ERROR_ACCESS_DENIED;
  if (!tree) {
    Stmt kids(db_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    rc = kids.Bind(1, cur).Step();
    if (rc == SQLITE_ROW)
      return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE)
      return StatusFromSqlite(rc);
  }
  if (LONG s = DeleteBelow(db_, cur, true); s != ERROR_SUCCESS)
    return s;
  if (LONG s = Touch(db_, parent); s != ERROR_SUCCESS)
    return s;
  return tx.Commit();
}

LONG Hive::ClearKey(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, true);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  if (LONG s = DeleteBelow(db_, id, false); s != ERROR_SUCCESS)
    return s;
  if (LONG s = Touch(db_, id); s != ERROR_SUCCESS)
    return s;
  return tx.Commit();
}

LONG Hive::SubKeys(int64_t id, std::vector<std::u16string>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, false);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  int rc = SQLITE_OK;
  Stmt st(db_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
  st.Bind(1, id);
  names->clear();
  while ((rc = st.Step()) == SQLITE_ROW)
    names->push_back(Text(st.Blob(0)));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : StatusFromSqlite(rc);
}

Hive::Stamp Hive::StampFor(int64_t key) {
  Stamp stamp;
  stamp.key = key;
  stamp.own_changes = sqlite3_total_changes64(db_);
  Stmt st(db_, "PRAGMA data_version");
  if (st.Step() == SQLITE_ROW)
    stamp.data_version = st.Int(0);
  return stamp;
}

LONG Hive::SubKeyAt(int64_t id, DWORD index, std::u16string* name, std::u16string* class_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, false);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  Stamp stamp = StampFor(id);
  if (stamp.data_version < 0 || !(stamp == sub_key_listing_.stamp)) {
    sub_key_listing_ = {};
    Stmt st(db_, "SELECT name, class FROM keys WHERE parent = ?1 ORDER BY fold");
    st.Bind(1, id);
    int rc = SQLITE_OK;
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    while ((rc = st.Step()) == SQLITE_ROW)
      keys.emplace_back(Text(st.Blob(0)), Text(st.Blob(1)));
    if (rc != SQLITE_DONE)
      return StatusFromSqlite(rc);
    sub_key_listing_.keys = std::move(keys);
    if (stamp.data_version >= 0)
      sub_key_listing_.stamp = stamp;
  }
  if (index >= sub_key_listing_.keys.size())
    return ERROR_NO_MORE_ITEMS;
  *name = sub_key_listing_.keys[index].first;
  *class_name = sub_key_listing_.keys[index].second;
  return ERROR_SUCCESS;
}

LONG Hive::Values(int64_t id, std::vector<ValueRecord>* values) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, false);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  int rc = SQLITE_OK;
  Stmt st(db_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold");
  st.Bind(1, id);
  values->clear();
  while ((rc = st.Step()) == SQLITE_ROW)
    values->push_back({Text(st.Blob(0)), static_cast<DWORD>(st.Int(1)), st.Blob(2)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : StatusFromSqlite(rc);
}

LONG Hive::ValueAt(int64_t id, DWORD index, ValueRecord* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, false);
  if (LONG s = OpenOnKey(tx, db_, id); s != ERROR_SUCCESS)
    return s;
  Stamp stamp = StampFor(id);
  if (stamp.data_version < 0 || !(stamp == value_listing_.stamp)) {
    value_listing_ = {};
    Stmt st(db_, "SELECT fold FROM vals WHERE key = ?1 ORDER BY fold");
    st.Bind(1, id);
    int rc = SQLITE_OK;
    std::vector<std::string> folds;
    while ((rc = st.Step()) == SQLITE_ROW)
      folds.push_back(st.Blob(0));
    if (rc != SQLITE_DONE)
      return StatusFromSqlite(rc);
    value_listing_.folds = std::move(folds);
    if (stamp.data_version >= 0)
      value_listing_.stamp = stamp;
  }
  if (index >= value_listing_.folds.size())
    return ERROR_NO_MORE_ITEMS;
  Stmt st(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  int rc = st.Bind(1, id).Bind(2, value_listing_.folds[index]).Step();
  if (rc != SQLITE_ROW)
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : StatusFromSqlite(rc);
  out->name = Text(st.Blob(0));
  out->type = static_cast<DWORD>(st.Int(1));
  out->data = st.Blob(2);
  return ERROR_SUCCESS;
}

LONG Hive::Info(int64_t id, KeyInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tx tx(db_, false);
  if (tx.status() != ERROR_SUCCESS)
    return tx.status();
  Stmt self(db_, "SELECT class, written FROM keys WHERE id = ?1");
  int rc = self.Bind(1, id).Step();
  if (rc != SQLITE_ROW)
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : StatusFromSqlite(rc);
  info->class_name = Text(self.Blob(0));
  info->last_write = self.Int(1);
  Stmt keys(db_,
            "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(class)), 0) "
            "FROM keys WHERE parent = ?1");
  if ((rc = keys.Bind(1, id).Step()) != SQLITE_ROW)
    return StatusFromSqlite(rc);
  info->sub_keys = static_cast<DWORD>(keys.Int(0));
  info->max_sub_key_len = static_cast<DWORD>(keys.Int(1) / 2);
  info->max_class_len = static_cast<DWORD>(keys.Int(2) / 2);
  Stmt vals(db_,
            "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) "
            "FROM vals WHERE key = ?1");
  if ((rc = vals.Bind(1, id).Step()) != SQLITE_ROW)
    return StatusFromSqlite(rc);
  info->values = static_cast<DWORD>(vals.Int(0));
  info->max_value_name_len = static_cast<DWORD>(vals.Int(1) / 2);
  info->max_value_len = static_cast<DWORD>(vals.Int(2));
  return ERROR_SUCCESS;
}

}  // namespace win::reg
