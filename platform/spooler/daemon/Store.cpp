/*
 * Stores the spooler's configuration, jobs and next job id in one SQLite file and reads them back.
 * Each save opens the database anew and, inside a single transaction, empties the tables it is
 * responsible for and inserts the current state, so a failure midway leaves the earlier rows in
 * place. Most rows pair key columns with a record encoded through the rpc writer; loading decodes
 * them and skips a row that does not decode or is out of range. Statements borrow the connection
 * of a Database and have to be finalized before it closes, which the inner scopes ensure.
 */
#include "platform/spooler/daemon/Store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

// Run on each writable open: tables that exist keep their rows, and an older file gains the tables
// it lacks.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS printers(name TEXT PRIMARY KEY, record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS user_devmodes(printer TEXT, uid INTEGER, devmode BLOB NOT NULL,"
    " PRIMARY KEY(printer, uid));"
    "CREATE TABLE IF NOT EXISTS printer_data(printer TEXT, key TEXT, value TEXT, type INTEGER,"
    " data BLOB, PRIMARY KEY(printer, key, value));"
    "CREATE TABLE IF NOT EXISTS drivers(environment TEXT, name TEXT, record BLOB NOT NULL,"
    " PRIMARY KEY(environment, name));"
    "CREATE TABLE IF NOT EXISTS monitors(name TEXT PRIMARY KEY, record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS jobs(id INTEGER PRIMARY KEY, owner INTEGER, record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS connections(uid INTEGER, name TEXT, record BLOB NOT NULL,"
    " PRIMARY KEY(uid, name));"
    "CREATE TABLE IF NOT EXISTS job_ids(next INTEGER NOT NULL);";

class Database {
 public:
  ~Database() {
    // SQLite can hand back a handle even when opening fails, so the handle is closed whenever it
    // is set, whatever Open returned.
    if (db_)
      sqlite3_close(db_);
  }
  bool Open(const std::string& path, bool create) {
    if (create) {
      // Created private before SQLite opens it.
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0)
        return false;
      // The mode given to open applies only to a file it creates, so a database that already
      // existed is narrowed to its owner here.
      fchmod(fd, 0600);
      close(fd);
    }
    int flags = create ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
      return false;
    // Waits up to 5000 ms for another connection's lock before a statement gives up as busy.
    sqlite3_busy_timeout(db_, 5000);
    // A read-only connection cannot create tables, so a reader takes the file as it is.
    return create ? Exec(kSchema) : true;
  }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, reusable for many rows. Parameters count from 1 and columns from 0. If
// preparing fails, for instance because a table is absent, stmt_ stays null and ok(), Run() and
// Next() report false.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return stmt_ != nullptr; }
  // Texts are stored as the bytes they stand for: a document named after a file whose name is
  // not UTF-8 keeps that name's bytes (BytesToUtf16), and well-formed text is plain UTF-8.
  Statement& Text(int i, const std::u16string& s) {
    std::string utf8 = win::Utf16ToBytes(s);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when this
    // method returns.
    sqlite3_bind_text(stmt_, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Blob(int i, const std::vector<uint8_t>& b) {
    sqlite3_bind_blob(stmt_, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Runs a statement that returns no rows.
  bool Run() {
    // The reset readies the statement for the next row but keeps the old bindings, so callers bind
    // each parameter again before every Run.
    bool done = stmt_ && sqlite3_step(stmt_) == SQLITE_DONE;
    if (stmt_)
      sqlite3_reset(stmt_);
    return done;
  }
  // The end of the rows, an error and a statement that failed to prepare all give false, so a loop
  // over a missing table simply does not run.
  bool Next() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
  std::u16string ColumnText(int i) {
    // The text is fetched before its length, since fetching may convert the value and change the
    // byte count. Using the count keeps embedded zero bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return text ? win::BytesToUtf16(std::string(text, sqlite3_column_bytes(stmt_, i)))
                : std::u16string();
  }
  int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }
  std::vector<uint8_t> ColumnBlob(int i) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    // SQLite returns a null pointer for a blob of length zero as well as for NULL; both become an
    // empty vector.
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, i)) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

template <class T>
std::vector<uint8_t> Encode(T record) {
  rpc::Writer w;
  Put(w, record);
  return w.bytes();
}

template <class T>
bool Decode(const std::vector<uint8_t>& bytes, T* record) {
  rpc::Reader r(bytes.data(), bytes.size());
  return Get(r, record) && r.Finish() == 0;
}

}  // namespace

// Replaces the whole stored configuration: whatever is missing from `config` is gone after the
// commit. The jobs and job_ids tables are left alone, and config.jobs and config.next_job_id are
// not written here.
DWORD SaveConfiguration(const std::string& path, const StoredConfiguration& config) {
  Database db;
  // BEGIN IMMEDIATE takes the write lock at once, so waiting for another writer happens here and
  // not halfway through the inserts.
  if (!db.Open(path, true) || !db.Exec("BEGIN IMMEDIATE"))
    return ERROR_CANTWRITE;
  bool ok = db.Exec(
      "DELETE FROM printers; DELETE FROM user_devmodes; DELETE FROM printer_data;"
      "DELETE FROM drivers; DELETE FROM monitors; DELETE FROM connections;");
  {
    // The scope finalizes the statements before the transaction ends.
    Statement printer(db.get(), "INSERT INTO printers VALUES(?1, ?2)");
    Statement devmode(db.get(), "INSERT INTO user_devmodes VALUES(?1, ?2, ?3)");
    Statement data(db.get(), "INSERT INTO printer_data VALUES(?1, ?2, ?3, ?4, ?5)");
    Statement driver(db.get(), "INSERT INTO drivers VALUES(?1, ?2, ?3)");
    Statement monitor(db.get(), "INSERT INTO monitors VALUES(?1, ?2)");
    Statement connection(db.get(), "INSERT INTO connections VALUES(?1, ?2, ?3)");
    ok = ok && printer.ok() && devmode.ok() && data.ok() && driver.ok() && monitor.ok() &&
         connection.ok();
    // Once `ok` is false the && skips all further inserts, and the rollback below restores the
    // deleted rows. A repeated printer name breaks the primary key and so fails the entire save.
    for (const StoredPrinter& p : config.printers) {
      ok = ok && printer.Text(1, p.rec.name).Blob(2, Encode(p.rec)).Run();
      for (const auto& [uid, dm] : p.user_devmodes)
        ok = ok && devmode.Text(1, p.rec.name).Int(2, uid).Blob(3, dm).Run();
      // The map's key is the pair (key, value name), and its mapped pair is (type, bytes).
      for (const auto& [name, value] : p.data)
        ok = ok && data.Text(1, p.rec.name)
                       .Text(2, name.first)
                       .Text(3, name.second)
                       .Int(4, value.first)
                       .Blob(5, value.second)
                       .Run();
    }
    for (const DriverRecord& d : config.drivers)
      ok = ok && driver.Text(1, d.environment).Text(2, d.name).Blob(3, Encode(d)).Run();
    for (const MonitorRecord& m : config.monitors)
      ok = ok && monitor.Text(1, m.name).Blob(2, Encode(m)).Run();
    for (const StoredConnection& c : config.connections)
      ok = ok && connection.Int(1, c.uid).Text(2, c.rec.name).Blob(3, Encode(c.rec)).Run();
  }
  if (!ok) {
    db.Exec("ROLLBACK");
    return ERROR_CANTWRITE;
  }
  return db.Exec("COMMIT") ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Jobs and the next id are replaced in one transaction, so the file never holds a job list with
// the counter of a different save.
DWORD SaveJobs(const std::string& path, const std::vector<StoredJob>& jobs, uint32_t next_job_id) {
  Database db;
  if (!db.Open(path, true) || !db.Exec("BEGIN IMMEDIATE"))
    return ERROR_CANTWRITE;
  bool ok = db.Exec("DELETE FROM jobs;") && db.Exec("DELETE FROM job_ids;");
  {
    Statement job(db.get(), "INSERT INTO jobs VALUES(?1, ?2, ?3)");
    ok = ok && job.ok();
    for (const StoredJob& j : jobs)
      ok = ok && job.Int(1, j.rec.id).Int(2, j.owner_uid).Blob(3, Encode(j.rec)).Run();
    Statement next(db.get(), "INSERT INTO job_ids VALUES(?1)");
    ok = ok && next.ok() && next.Int(1, next_job_id).Run();
  }
  if (!ok) {
    db.Exec("ROLLBACK");
    return ERROR_CANTWRITE;
  }
  return db.Exec("COMMIT") ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Rewrites just the one counter row, leaving the stored jobs untouched.
DWORD SaveNextJobId(const std::string& path, uint32_t next_job_id) {
  Database db;
  if (!db.Open(path, true) || !db.Exec("BEGIN IMMEDIATE"))
    return ERROR_CANTWRITE;
  bool ok = db.Exec("DELETE FROM job_ids;");
  {
    Statement next(db.get(), "INSERT INTO job_ids VALUES(?1)");
    ok = ok && next.ok() && next.Int(1, next_job_id).Run();
  }
  if (!ok) {
    db.Exec("ROLLBACK");
    return ERROR_CANTWRITE;
  }
  return db.Exec("COMMIT") ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// The result is reset first, so on an early return it holds defaults. A missing file counts as
// success, while one that cannot be examined or opened gives ERROR_CANTREAD.
DWORD LoadConfiguration(const std::string& path, StoredConfiguration* config) {
  *config = StoredConfiguration();
  struct stat st;
  // lstat looks at the path itself, so a symbolic link fails the regular-file test below.
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
  Database db;
  if (!S_ISREG(st.st_mode) || !db.Open(path, false))
    return ERROR_CANTREAD;
  // Maps a printer's name to its position in config->printers. Positions stay valid while the
  // vector grows, where pointers would not.
  std::map<std::u16string, size_t> index;
  {
    Statement s(db.get(), "SELECT record FROM printers ORDER BY name");
    while (s.Next()) {
      StoredPrinter p;
      // A printer skipped here gets no index entry, so its device modes and data rows are dropped
      // below too.
      if (!Decode(s.ColumnBlob(0), &p.rec) || p.rec.name.empty())
        continue;
      index[p.rec.name] = config->printers.size();
      config->printers.push_back(std::move(p));
    }
  }
  {
    Statement s(db.get(), "SELECT printer, uid, devmode FROM user_devmodes");
    while (s.Next()) {
      auto it = index.find(s.ColumnText(0));
      int64_t uid = s.ColumnInt(1);
      std::vector<uint8_t> dm = s.ColumnBlob(2);
      // The range is checked before narrowing: a stored uid of 4294967296 would otherwise become 0
      // and hand the device mode to root.
      if (it != index.end() && uid >= 0 && uid <= UINT32_MAX && dm.size() <= kMaxDevMode)
        config->printers[it->second].user_devmodes[static_cast<uint32_t>(uid)] = std::move(dm);
    }
  }
  {
    Statement s(db.get(), "SELECT printer, key, value, type, data FROM printer_data");
    while (s.Next()) {
      auto it = index.find(s.ColumnText(0));
      int64_t type = s.ColumnInt(3);
      std::vector<uint8_t> data = s.ColumnBlob(4);
      if (it != index.end() && type >= 0 && type <= UINT32_MAX && data.size() <= kMaxDataValue)
        config->printers[it->second].data[{s.ColumnText(1), s.ColumnText(2)}] = {
            static_cast<uint32_t>(type), std::move(data)};
    }
  }
  {
    Statement s(db.get(), "SELECT record FROM drivers");
    while (s.Next()) {
      DriverRecord d;
      if (Decode(s.ColumnBlob(0), &d))
        config->drivers.push_back(std::move(d));
    }
  }
  {
    Statement s(db.get(), "SELECT record FROM monitors");
    while (s.Next()) {
      MonitorRecord m;
      if (Decode(s.ColumnBlob(0), &m))
        config->monitors.push_back(std::move(m));
    }
  }
  {
    // Absent in a database written before connections were kept: no rows then.
    Statement s(db.get(), "SELECT uid, record FROM connections ORDER BY uid, name");
    while (s.Next()) {
      StoredConnection c;
      const int64_t uid = s.ColumnInt(0);
      if (Decode(s.ColumnBlob(1), &c.rec) && uid >= 0 && uid <= UINT32_MAX) {
        c.uid = static_cast<uint32_t>(uid);
        config->connections.push_back(std::move(c));
      }
    }
  }
  {
    // Absent in a database written before jobs were kept: no rows then.
    Statement s(db.get(), "SELECT id, owner, record FROM jobs ORDER BY id");
    while (s.Next()) {
      StoredJob j;
      const int64_t id = s.ColumnInt(0);
      const int64_t owner = s.ColumnInt(1);
      // The id is stored both as a column and inside the record; a row where the two disagree is
      // dropped, as is id 0.
      if (Decode(s.ColumnBlob(2), &j.rec) && id > 0 && id <= UINT32_MAX && j.rec.id == id &&
          owner >= 0 && owner <= UINT32_MAX) {
        j.owner_uid = static_cast<uint32_t>(owner);
        config->jobs.push_back(std::move(j));
      }
    }
  }
  {
    // Absent in a database written before job ids were kept: ids start after the kept jobs.
    Statement s(db.get(), "SELECT next FROM job_ids");
    if (s.Next()) {
      const int64_t next = s.ColumnInt(0);
      // A value outside 1 to UINT32_MAX leaves next_job_id at the default set by the reset above.
      if (next > 0 && next <= UINT32_MAX)
        config->next_job_id = static_cast<uint32_t>(next);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace spooler
