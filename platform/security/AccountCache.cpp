// Cached readings of small files and passwd entries, checked against the files' stamps.
#include "platform/security/AccountCache.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace win::internal {
namespace {

// What identifies one version of a file. A missing file has a stamp too, so that its absence
// is cached as well.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  stamp.ctime = st.st_ctim;
  return stamp;
}

// File times advance in clock ticks, so a file rewritten twice within one tick keeps its
// stamp. A reading of a file changed in the last two seconds is therefore not trusted later.
bool Settled(const FileStamp& stamp) {
  if (!stamp.exists)
    return true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - stamp.ctime.tv_sec > 2 && now.tv_sec - stamp.mtime.tv_sec > 2;
}

struct FileEntry {
  FileStamp stamp;
  std::string line;
};

// Few files are read through here (the machine id and one computer-name file per machine
// root), but tests make a root each; the table is emptied when it grows past this.
constexpr size_t kMaxCachedFiles = 64;

std::mutex& FileLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::string, FileEntry>& Files() {
  static auto* files = new std::map<std::string, FileEntry>;
  return *files;
}

using SteadyClock = std::chrono::steady_clock;
constexpr auto kPasswdLifetime = std::chrono::seconds(2);
constexpr const char kPasswdFile[] = "/etc/passwd";

struct PasswdCache {
  std::mutex lock;
  FileStamp stamp;
  bool trusted = false;
  // Counts the emptyings, so that an answer asked for before one is not stored after it.
  uint64_t generation = 0;
  SteadyClock::time_point loaded;
  std::map<uid_t, std::optional<PasswdEntry>> by_uid;
  std::map<std::string, std::optional<uid_t>> by_name;
};
PasswdCache& Passwd() {
  static auto* cache = new PasswdCache;
  return *cache;
}

// Empties the cache when its answers may be stale; called with its lock held.
void Refresh(PasswdCache& cache) {
  FileStamp stamp = StampOf(kPasswdFile);
  SteadyClock::time_point now = SteadyClock::now();
  if (cache.trusted && stamp == cache.stamp && now - cache.loaded < kPasswdLifetime)
    return;
  cache.by_uid.clear();
  cache.by_name.clear();
  cache.stamp = stamp;
  cache.trusted = Settled(stamp);
  cache.loaded = now;
  ++cache.generation;
}

// Neither table grows without bound: a scan meets few accounts, but names come from callers.
constexpr size_t kMaxPasswdEntries = 256;

}  // namespace

std::string CachedFirstLine(const std::string& path) {
  FileStamp stamp = StampOf(path);
  {
    std::lock_guard<std::mutex> guard(FileLock());
    auto it = Files().find(path);
    if (it != Files().end() && it->second.stamp == stamp)
      return it->second.line;
  }
  std::string line = stamp.exists ? ReadFirstLine(path) : std::string();
  // The stamp is taken again: a file that changed while it was read is not kept.
  if (Settled(stamp) && StampOf(path) == stamp) {
    std::lock_guard<std::mutex> guard(FileLock());
    if (Files().size() >= kMaxCachedFiles)
      Files().clear();
    Files()[path] = {stamp, line};
  }
  return line;
}

namespace {

// The answer for `key` in the passwd cache's table `map`. One not cached yet is asked of the
// system with `call` (a reentrant passwd look-up, made outside the lock), read from its entry
// with `take`, and kept when the cache is trusted and was not emptied meanwhile.
template <class Key, class Value, class Call, class Take>
std::optional<Value> CachedLookUp(std::map<Key, std::optional<Value>> PasswdCache::*map,
                                  const Key& key,
                                  Call call,
                                  Take take) {
  PasswdCache& cache = Passwd();
  auto& table = cache.*map;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    Refresh(cache);
    if (auto it = table.find(key); it != table.end())
      return it->second;
    generation = cache.generation;
  }
  std::optional<Value> value;
  passwd pw;
  passwd* result = nullptr;
  std::vector<char> buffer(4096);
  if (call(&pw, buffer.data(), buffer.size(), &result) == 0 && result)
    value = take(pw);
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.trusted && cache.generation == generation && table.size() < kMaxPasswdEntries)
    table[key] = value;
  return value;
}

}  // namespace

std::optional<PasswdEntry> CachedPasswdByUid(uid_t uid) {
  return CachedLookUp(
      &PasswdCache::by_uid, uid,
      [uid](passwd* pw, char* buffer, size_t size, passwd** result) {
        return getpwuid_r(uid, pw, buffer, size, result);
      },
      [](const passwd& pw) {
        return PasswdEntry{pw.pw_name, pw.pw_gid};
      });
}

std::optional<uid_t> CachedPasswdUidByName(const std::string& name) {
  return CachedLookUp(
      &PasswdCache::by_name, name,
      [&name](passwd* pw, char* buffer, size_t size, passwd** result) {
        return getpwnam_r(name.c_str(), pw, buffer, size, result);
      },
      [](const passwd& pw) { return pw.pw_uid; });
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
    line.pop_back();
  return line;
}

}  // namespace win::internal
