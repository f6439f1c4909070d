// Events, mutexes and semaphores: in-process objects under the shared sync lock, and named
// objects in shared memory under the machine root's run folder.
#include "platform/kernel/Sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/kernel/NamedObject.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/Wait.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"

namespace win {
namespace {

class EventBase : public Waitable {
 public:
  ObjectType Type() const override { return ObjectType::kEvent; }
  virtual void Set(bool signaled) = 0;
};

class MutexBase : public Waitable {
 public:
  ObjectType Type() const override { return ObjectType::kMutex; }
  // False when the caller does not own the mutex.
  virtual bool Release(DWORD tid) = 0;
};

class Event : public EventBase {
 public:
  Event(bool manual, bool signaled) : manual_(manual), signaled_(signaled) {}
  bool IsSignaled(DWORD) override { return signaled_; }
  bool Acquire(DWORD) override {
    if (!manual_)
      signaled_ = false;
    return false;
  }
  void Set(bool signaled) override {
    {
      std::lock_guard<std::mutex> guard(SyncLock());
      signaled_ = signaled;
    }
    NotifyWaiters();
  }

 private:
  bool manual_;
  bool signaled_;
};

class Mutex : public MutexBase, public std::enable_shared_from_this<Mutex> {
 public:
  bool IsSignaled(DWORD tid) override { return owner_ == 0 || owner_ == tid; }
  bool Acquire(DWORD tid) override {
    if (owner_ != tid)
      NoteOwnership(shared_from_this());
    owner_ = tid;
    ++recursion_;
    bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
  }
  bool Release(DWORD tid) override {
    {
      std::lock_guard<std::mutex> guard(SyncLock());
      if (owner_ != tid || recursion_ == 0)
        return false;
      if (--recursion_ == 0)
        owner_ = 0;
    }
    NotifyWaiters();
    return true;
  }
  void OnOwnerThreadExit(DWORD tid) override {
    if (owner_ == tid) {
      owner_ = 0;
      recursion_ = 0;
      abandoned_ = true;
    }
  }

 private:
  DWORD owner_ = 0;
  DWORD recursion_ = 0;
  bool abandoned_ = false;
};

class SemaphoreBase : public Waitable {
 public:
  ObjectType Type() const override { return ObjectType::kSemaphore; }
  virtual bool Release(LONG count, LONG* previous) = 0;
};

class Semaphore : public SemaphoreBase {
 public:
  Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool IsSignaled(DWORD) override { return count_ > 0; }
  bool Acquire(DWORD) override {
    --count_;
    return false;
  }
  bool Release(LONG count, LONG* previous) override {
    {
      std::lock_guard<std::mutex> guard(SyncLock());
      if (count <= 0 || count > maximum_ - count_) {
        SetLastError(count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return false;
      }
      if (previous)
        *previous = count_;
      count_ += count;
    }
    NotifyWaiters();
    return true;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// ---- Named objects ----

enum class Kind : uint32_t {
  kEvent = 1,
  kMutex = 2,
  kWindowStation = 3,
  kDesktop = 4,
  kSemaphore = 5,
  kSection = 6,
};

constexpr uint32_t kMagic = 0x4F4C5354;  // "TSLO"
constexpr uint32_t kMaxHolders = 256;

struct Holder {
  int32_t pid;
  uint32_t count;
  uint64_t start;  // the process's start time, so a reused pid is not taken for the holder
};

// The shared record of one named object. Each field is guarded by `lock`, except the holder
// table, which is guarded by an exclusive flock on the file.
struct SharedRecord {
  uint32_t magic;
  Kind kind;
  uint32_t manual_reset;
  uint32_t signaled;
  pthread_mutex_t lock;  // robust and process-shared
  int32_t owner_pid;
  int32_t owner_tid;
  uint64_t owner_start;
  uint32_t recursion;
  uint32_t abandoned;
  Holder holders[kMaxHolders];
  int32_t count;  // a semaphore's count and maximum
  int32_t maximum;
};
static_assert(sizeof(Holder) == 16);
static_assert(offsetof(SharedRecord, lock) == 16);

// Start time (clock ticks since boot) of a live process, or 0 when it is gone or a zombie.
uint64_t ProcessStart(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size())
    return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  uint64_t start = 0;
  for (int i = 0; fields >> field; ++i) {
    if (i == 0 && (field == "Z" || field == "X" || field == "x"))
      return 0;
    if (i == 19) {
      start = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  return start;
}

// This process's start time; looked up again in a forked child.
uint64_t OwnStart() {
  static std::atomic<pid_t> cached_pid{0};
  static std::atomic<uint64_t> cached_start{0};
  pid_t pid = getpid();
  if (cached_pid.load() != pid) {
    cached_start = ProcessStart(pid);
    cached_pid = pid;
  }
  return cached_start.load();
}

bool HolderAlive(int32_t pid, uint64_t start) {
  if (pid == getpid())
    return start == OwnStart();
  if (kill(pid, 0) != 0 && errno == ESRCH)
    return false;
  uint64_t actual = ProcessStart(pid);
  return actual != 0 && actual == start;
}

// Builds the file name of an object name: letters, digits, '_' and '-' stay; everything else
// becomes %XX of its UTF-8 bytes, so names never reach outside their folder.
std::string EncodeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The folder of a namespace, made on first use. The folders are shared by every account
// (sticky and world-writable, like /tmp): objects are protected by their own owner and mode.
bool EnsureFolder(const std::string& path) {
  if (mkdir(path.c_str(), 01777) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  // mkdir applies the umask; the creator sets the full mode once.
  if ((st.st_mode & 07777) != 01777 && st.st_uid == geteuid())
    return chmod(path.c_str(), 01777) == 0;
  return true;
}

std::string ObjectPath(const std::u16string& wide_name, DWORD session) {
  std::string name = Utf16ToUtf8(wide_name);
  std::string space;
  if (name.rfind("Global\\", 0) == 0) {
    space = "Global";
    name = name.substr(7);
  } else {
    if (name.rfind("Local\\", 0) == 0)
      name = name.substr(6);
    space = "Session" + std::to_string(session);
  }
  if (name.empty() || name.find('\\') != std::string::npos)
    return {};
  std::string file = EncodeName(name);
  // NAME_MAX less room for the encoding of a long name.
  if (file.size() > 240)
    return {};
  std::string run = MachinePath("run/x");
  if (run.empty())
    return {};
  run.replace(run.size() - 1, 1, "objects");
  if (!EnsureFolder(run) || !EnsureFolder(run + "/" + space))
    return {};
  return run + "/" + space + "/" + file;
}

// Takes the exclusive lock of an object file's holder table. Only this process's own account
// is waited for: another account could hold its file's lock for ever, so its lock is tried for
// a bounded time and the caller gives up.
bool LockHolders(int fd, uid_t owner) {
  if (owner == geteuid())
    return flock(fd, LOCK_EX) == 0;
  constexpr int kTries = 200;  // 2 s: holders keep the lock for a few stores only
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      return true;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return false;
    usleep(10000);
  }
  return false;
}

// An object file's folder and name: names are removed through the folder's descriptor, so
// that a folder swapped for a link on the way cannot send the removal elsewhere.
struct ObjectName {
  std::string folder;
  std::string file;
};
ObjectName SplitObjectPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Removes `path` (and the data file beside it, when `data`) when the name still refers to the
// file `st` describes; a file that another process put under the name meanwhile stays.
void RemoveObjectFile(const std::string& path, const struct stat& st, bool data) {
  ObjectName name = SplitObjectPath(path);
  int folder = open(name.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0)
    return;
  struct stat now;
  if (fstatat(folder, name.file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
    unlinkat(folder, name.file.c_str(), 0);
    if (data)
      unlinkat(folder, (name.file + ".data").c_str(), 0);
  }
  close(folder);
}

class NamedSegment;
std::map<std::string, std::weak_ptr<NamedSegment>>& OpenSegments() {
  static auto* segments = new std::map<std::string, std::weak_ptr<NamedSegment>>;
  return *segments;
}
std::mutex& SegmentsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// One named object's file, mapped once per process and shared by every handle to it.
class NamedSegment {
 public:
  NamedSegment(std::string path, int fd, SharedRecord* record, uid_t owner)
      : path_(std::move(path)), fd_(fd), record_(record), owner_(owner) {}
  ~NamedSegment() {
    // Leave the holder table; the last holder removes the file. When another account keeps the
    // table locked, this process's entry stays and counts as gone once the process has ended.
    if (LockHolders(fd_, owner_)) {
      bool others = false;
      for (Holder& holder : record_->holders) {
        if (holder.pid == getpid())
          holder = Holder{};
        else if (holder.pid && HolderAlive(holder.pid, holder.start))
          others = true;
      }
      struct stat st;
      if (!others && fstat(fd_, &st) == 0)
        RemoveObjectFile(path_, st, record_->kind == Kind::kSection);
      flock(fd_, LOCK_UN);
    }
    munmap(record_, sizeof(SharedRecord));
    close(fd_);
  }
  SharedRecord* record() { return record_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  uid_t owner() const { return owner_; }
  void Lock() {
    int error = pthread_mutex_lock(&record_->lock);
    // A holder died inside the lock: the record is still consistent, as every update under
    // it is a few plain stores.
    if (error == EOWNERDEAD)
      pthread_mutex_consistent(&record_->lock);
  }
  void Unlock() { pthread_mutex_unlock(&record_->lock); }

 private:
  std::string path_;
  int fd_;
  SharedRecord* record_;
  uid_t owner_;
};

void InitRecord(SharedRecord* record, Kind kind, bool manual, bool signaled) {
  std::memset(record, 0, sizeof *record);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&record->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  record->kind = kind;
  record->manual_reset = manual;
  record->signaled = signaled;
  record->magic = kMagic;
}

struct OpenRequest {
  Kind kind;
  bool create;
  bool manual = false;
  bool signaled = false;
  std::optional<uid_t> owner;   // from the descriptor; root only
  LONG count = 0, maximum = 0;  // a new semaphore's
};

// Opens or creates a named object's segment. Sets *existed when an existing object was
// opened. Null with the last error set on failure.
std::shared_ptr<NamedSegment> OpenSegment(const std::u16string& name,
                                          const OpenRequest& request,
                                          bool* existed) {
  Identity identity = CurrentIdentity();
  std::string path = ObjectPath(name, identity.session);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  uid_t euid = geteuid();
  // The owner the object must have: the descriptor's (root may create for another account),
  // else the identity the thread acts as.
  uid_t expected = request.owner && euid == 0 ? *request.owner : identity.uid;
  std::lock_guard<std::mutex> guard(SegmentsLock());
  if (auto it = OpenSegments().find(path); it != OpenSegments().end()) {
    if (std::shared_ptr<NamedSegment> segment = it->second.lock()) {
      // The same owner rule as for a first open: the thread may act as another account.
      if (segment->owner() != expected && (request.create || euid != 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      if (segment->record()->kind != request.kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      *existed = true;
      return segment;
    }
  }
  const ObjectName object = SplitObjectPath(path);
  const int folder = open(object.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  struct FolderCloser {
    int fd;
    ~FolderCloser() { close(fd); }
  } folder_closer{folder};
  const char* file = object.file.c_str();
  for (int attempt = 0; attempt < 16; ++attempt) {
    bool created = false;
    int fd = -1;
    if (request.create) {
      fd = openat(folder, file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      created = fd >= 0;
      if (fd < 0 && errno != EEXIST) {
        FailWithErrno(errno);
        return nullptr;
      }
    }
    if (fd < 0) {
      fd = openat(folder, file, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT && request.create)
          continue;  // removed by its last holder meanwhile
        SetLastError(errno == ENOENT  ? ERROR_FILE_NOT_FOUND
                     : errno == ELOOP ? ERROR_ACCESS_DENIED
                                      : Win32FromErrno(errno));
        return nullptr;
      }
    }
    auto fail = [&](DWORD code) -> std::shared_ptr<NamedSegment> {
      if (created)
        unlinkat(folder, file, 0);
      close(fd);
      SetLastError(code);
      return nullptr;
    };
    // The owner is checked on the descriptor before anything waits on the file: someone
    // else's object under this name is refused, so that nobody can pre-create, signal or
    // hold another account's objects. Root may open what exists, but does not adopt an object
    // pre-created by another account when it creates one. An object that another account made
    // under a name root creates, for itself or for the account its descriptor names, is a
    // squat that would keep that account's process from starting: root removes that name from
    // the folder and makes the owner's own (the squatter keeps only its orphaned copy).
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return fail(ERROR_ACCESS_DENIED);
    const bool mine = created || st.st_uid == expected;
    if (!mine && request.create && euid == 0 && (expected == 0 || request.owner)) {
      struct stat now;
      if (fstatat(folder, file, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
          now.st_ino == st.st_ino)
        unlinkat(folder, file, 0);
      close(fd);
      continue;
    }
    if (!mine && (request.create || euid != 0))
      return fail(ERROR_ACCESS_DENIED);
    if (!LockHolders(fd, st.st_uid))
      return fail(ERROR_BUSY);
    if (fstat(fd, &st) != 0)
      return fail(Win32FromErrno(errno));
    if (st.st_nlink == 0) {  // unlinked by its last holder before we locked it
      close(fd);
      continue;
    }
    if (created) {
      if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(SharedRecord)) != 0)
        return fail(Win32FromErrno(errno));
      if (expected != euid && fchown(fd, expected, static_cast<gid_t>(-1)) != 0)
        return fail(Win32FromErrno(errno));
    } else {
      if (st.st_uid != expected && (request.create || euid != 0))
        return fail(ERROR_ACCESS_DENIED);
      if ((st.st_mode & 077) != 0)
        return fail(ERROR_ACCESS_DENIED);
      if (st.st_size != static_cast<off_t>(sizeof(SharedRecord)) && !(st.st_size == 0 && mine)) {
        return fail(ERROR_INVALID_HANDLE);
      }
      if (st.st_size == 0 && ftruncate(fd, sizeof(SharedRecord)) != 0)
        return fail(Win32FromErrno(errno));
    }
    void* map = mmap(nullptr, sizeof(SharedRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
      return fail(Win32FromErrno(errno));
    auto* record = static_cast<SharedRecord*>(map);
    bool live = false;
    if (!created && record->magic == kMagic) {
      for (Holder& holder : record->holders) {
        if (holder.pid && !HolderAlive(holder.pid, holder.start))
          holder = Holder{};
        live = live || holder.pid != 0;
      }
    }
    if (!live) {
      // New, or left behind by holders that all died: it starts over.
      if (!request.create) {
        munmap(map, sizeof(SharedRecord));
        unlinkat(folder, file, 0);
        if (request.kind == Kind::kSection)
          unlinkat(folder, (object.file + ".data").c_str(), 0);
        return fail(ERROR_FILE_NOT_FOUND);
      }
      if (request.kind == Kind::kSection)
        unlinkat(folder, (object.file + ".data").c_str(), 0);
      InitRecord(record, request.kind, request.manual, request.signaled);
      record->count = request.count;
      record->maximum = request.maximum;
    } else if (record->kind != request.kind) {
      munmap(map, sizeof(SharedRecord));
      return fail(ERROR_INVALID_HANDLE);
    }
    Holder* slot = nullptr;
    for (Holder& holder : record->holders) {
      if (holder.pid == 0 && !slot)
        slot = &holder;
    }
    if (!slot) {
      munmap(map, sizeof(SharedRecord));
      return fail(ERROR_NO_SYSTEM_RESOURCES);
    }
    *slot = Holder{getpid(), 1, OwnStart()};
    flock(fd, LOCK_UN);
    auto segment = std::make_shared<NamedSegment>(path, fd, record, created ? expected : st.st_uid);
    OpenSegments()[path] = segment;
    *existed = live;
    return segment;
  }
  SetLastError(ERROR_BUSY);
  return nullptr;
}

class NamedEvent : public EventBase {
 public:
  explicit NamedEvent(std::shared_ptr<NamedSegment> segment) : segment_(std::move(segment)) {}
  bool IsSignaled(DWORD) override { return segment_->record()->signaled != 0; }
  bool Acquire(DWORD) override {
    if (!segment_->record()->manual_reset)
      segment_->record()->signaled = 0;
    return false;
  }
  bool NeedsPolling() const override { return true; }
  std::string SharedKey() const override { return segment_->path(); }
  void Lock() override { segment_->Lock(); }
  void Unlock() override { segment_->Unlock(); }
  void Set(bool signaled) override {
    segment_->Lock();
    segment_->record()->signaled = signaled;
    segment_->Unlock();
    NotifyWaiters();
  }

 private:
  std::shared_ptr<NamedSegment> segment_;
};

class NamedMutex : public MutexBase, public std::enable_shared_from_this<NamedMutex> {
 public:
  explicit NamedMutex(std::shared_ptr<NamedSegment> segment) : segment_(std::move(segment)) {}
  bool IsSignaled(DWORD tid) override {
    SharedRecord* r = segment_->record();
    if (r->owner_pid == 0 || (r->owner_pid == getpid() && static_cast<DWORD>(r->owner_tid) == tid))
      return true;
    return !OwnerAlive(r);
  }
  bool Acquire(DWORD tid) override {
    SharedRecord* r = segment_->record();
    bool abandoned = r->abandoned != 0;
    if (r->owner_pid != 0 &&
        !(r->owner_pid == getpid() && static_cast<DWORD>(r->owner_tid) == tid) && !OwnerAlive(r)) {
      abandoned = true;
      r->owner_pid = 0;
      r->recursion = 0;
    }
    if (r->owner_pid == 0) {
      r->owner_pid = getpid();
      r->owner_tid = static_cast<int32_t>(tid);
      r->owner_start = OwnStart();
      NoteOwnership(shared_from_this());
    }
    ++r->recursion;
    r->abandoned = 0;
    return abandoned;
  }
  bool NeedsPolling() const override { return true; }
  std::string SharedKey() const override { return segment_->path(); }
  void Lock() override { segment_->Lock(); }
  void Unlock() override { segment_->Unlock(); }
  bool Release(DWORD tid) override {
    segment_->Lock();
    SharedRecord* r = segment_->record();
    bool owned =
        r->owner_pid == getpid() && static_cast<DWORD>(r->owner_tid) == tid && r->recursion > 0;
    if (owned && --r->recursion == 0)
      r->owner_pid = r->owner_tid = 0;
    segment_->Unlock();
    NotifyWaiters();
    return owned;
  }
  void OnOwnerThreadExit(DWORD tid) override {
    segment_->Lock();
    SharedRecord* r = segment_->record();
    if (r->owner_pid == getpid() && static_cast<DWORD>(r->owner_tid) == tid) {
      r->owner_pid = r->owner_tid = 0;
      r->recursion = 0;
      r->abandoned = 1;
    }
    segment_->Unlock();
  }

 private:
  static bool OwnerAlive(const SharedRecord* r) {
    if (r->owner_pid == getpid())
      return syscall(SYS_tgkill, getpid(), r->owner_tid, 0) == 0;
    return HolderAlive(r->owner_pid, r->owner_start);
  }
  std::shared_ptr<NamedSegment> segment_;
};

class NamedSemaphore : public SemaphoreBase {
 public:
  explicit NamedSemaphore(std::shared_ptr<NamedSegment> segment) : segment_(std::move(segment)) {}
  bool IsSignaled(DWORD) override { return segment_->record()->count > 0; }
  bool Acquire(DWORD) override {
    --segment_->record()->count;
    return false;
  }
  bool NeedsPolling() const override { return true; }
  std::string SharedKey() const override { return segment_->path(); }
  void Lock() override { segment_->Lock(); }
  void Unlock() override { segment_->Unlock(); }
  bool Release(LONG count, LONG* previous) override {
    segment_->Lock();
    SharedRecord* r = segment_->record();
    bool ok = count > 0 && count <= r->maximum - r->count;
    if (ok) {
      if (previous)
        *previous = r->count;
      r->count += count;
    }
    segment_->Unlock();
    if (!ok) {
      SetLastError(count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
      return false;
    }
    NotifyWaiters();
    return true;
  }

 private:
  std::shared_ptr<NamedSegment> segment_;
};

std::shared_ptr<Waitable> NamedObject(Kind kind, std::shared_ptr<NamedSegment> segment) {
  if (kind == Kind::kEvent)
    return std::make_shared<NamedEvent>(std::move(segment));
  if (kind == Kind::kSemaphore)
    return std::make_shared<NamedSemaphore>(std::move(segment));
  return std::make_shared<NamedMutex>(std::move(segment));
}

// The owner a descriptor names, for named objects.
bool DescriptorOwner(LPSECURITY_ATTRIBUTES attributes, std::optional<uid_t>* owner) {
  if (!attributes || !attributes->lpSecurityDescriptor)
    return true;
  DescriptorInfo info;
  if (!ReadDescriptor(attributes->lpSecurityDescriptor, &info))
    return false;
  *owner = info.owner;
  return true;
}

HANDLE CreateNamed(LPSECURITY_ATTRIBUTES attributes,
                   const std::u16string& name,
                   Kind kind,
                   bool manual,
                   bool initial,
                   DWORD access) {
  OpenRequest request{kind, true, manual, initial, std::nullopt};
  if (!DescriptorOwner(attributes, &request.owner))
    return nullptr;
  if (kind == Kind::kMutex)
    CurrentThreadState();
  bool existed = false;
  std::shared_ptr<NamedSegment> segment = OpenSegment(name, request, &existed);
  if (!segment)
    return nullptr;
  std::shared_ptr<Waitable> object;
  if (kind != Kind::kMutex) {
    object = NamedObject(kind, segment);
  } else {
    auto mutex = std::make_shared<NamedMutex>(segment);
    if (initial) {
      std::lock_guard<std::mutex> guard(SyncLock());
      mutex->Lock();
      if (mutex->IsSignaled(CurrentThreadId()))
        mutex->Acquire(CurrentThreadId());
      mutex->Unlock();
    }
    object = mutex;
  }
  HANDLE handle = InsertHandle(object, access);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenNamed(const std::u16string& name, Kind kind, DWORD access) {
  bool existed = false;
  std::shared_ptr<NamedSegment> segment =
      OpenSegment(name, {kind, false, false, false, std::nullopt}, &existed);
  if (!segment)
    return nullptr;
  return InsertHandle(NamedObject(kind, segment), access);
}

HANDLE CreateNamedSemaphore(LPSECURITY_ATTRIBUTES attributes,
                            const std::u16string& name,
                            LONG initial,
                            LONG maximum) {
  OpenRequest request{Kind::kSemaphore, true, false, false, std::nullopt};
  request.count = initial;
  request.maximum = maximum;
  if (!DescriptorOwner(attributes, &request.owner))
    return nullptr;
  bool existed = false;
  std::shared_ptr<NamedSegment> segment = OpenSegment(name, request, &existed);
  if (!segment)
    return nullptr;
  HANDLE handle = InsertHandle(NamedObject(Kind::kSemaphore, segment), SEMAPHORE_ALL_ACCESS);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

bool CheckAccess(HANDLE handle, DWORD needed) {
  DWORD access = 0;
  if (!LookupHandleAccess(handle, &access))
    return false;
  if ((access & needed) != needed && access != kAllAccess) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<void> OpenNamedPlaceholder(const std::u16string& name,
                                           bool desktop,
                                           bool create,
                                           LPSECURITY_ATTRIBUTES attributes,
                                           bool* existed) {
  OpenRequest request{desktop ? Kind::kDesktop : Kind::kWindowStation, create, false, false,
                      std::nullopt};
  if (!DescriptorOwner(attributes, &request.owner))
    return nullptr;
  bool found = false;
  std::shared_ptr<NamedSegment> segment = OpenSegment(name, request, &found);
  if (existed)
    *existed = found;
  return segment;
}

int OpenNamedSectionData(const std::u16string& name,
                         bool create,
                         uint64_t size,
                         LPSECURITY_ATTRIBUTES attributes,
                         bool* existed,
                         std::shared_ptr<void>* anchor) {
  OpenRequest request{Kind::kSection, create, false, false, std::nullopt};
  if (!DescriptorOwner(attributes, &request.owner))
    return -1;
  bool found = false;
  std::shared_ptr<NamedSegment> segment = OpenSegment(name, request, &found);
  if (!segment)
    return -1;
  // The data file is made and checked under the object's lock, so that two creators agree.
  std::string data = segment->path() + ".data";
  if (!LockHolders(segment->fd(), segment->owner())) {
    SetLastError(ERROR_BUSY);
    return -1;
  }
  int fd = open(data.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  DWORD error =
      fd < 0 ? (errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32FromErrno(errno)) : ERROR_SUCCESS;
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
                  (st.st_uid != segment->owner() && st.st_uid != geteuid())))
    error = ERROR_ACCESS_DENIED;
  if (error == ERROR_SUCCESS && st.st_size == 0) {
    if (!create || size == 0)
      error = ERROR_FILE_NOT_FOUND;
    else if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
             (st.st_uid != segment->owner() &&
              fchown(fd, segment->owner(), static_cast<gid_t>(-1)) != 0))
      error = Win32FromErrno(errno);
  }
  flock(segment->fd(), LOCK_UN);
  if (error != ERROR_SUCCESS) {
    if (fd >= 0)
      close(fd);
    SetLastError(error);
    return -1;
  }
  *existed = found;
  *anchor = segment;
  return fd;
}

std::string NamedObjectPath(const std::u16string& name) {
  return ObjectPath(name, CurrentIdentity().session);
}

}  // namespace win

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes,
                    BOOL manual_reset,
                    BOOL initial_state,
                    LPCWSTR name) {
  if (name && *name)
    return win::CreateNamed(attributes, name, win::Kind::kEvent, manual_reset, initial_state,
                            EVENT_ALL_ACCESS);
  HANDLE handle = win::InsertHandle(std::make_shared<win::Event>(manual_reset, initial_state),
                                    EVENT_ALL_ACCESS);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes,
                    BOOL manual_reset,
                    BOOL initial_state,
                    LPCSTR name) {
  std::u16string wide = name ? win::Utf8ToUtf16(name) : std::u16string();
  return CreateEventW(attributes, manual_reset, initial_state, name ? wide.c_str() : nullptr);
}

HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD) {
  return CreateEventW(attributes, (flags & CREATE_EVENT_MANUAL_RESET) != 0,
                      (flags & CREATE_EVENT_INITIAL_SET) != 0, name);
}

HANDLE OpenEventW(DWORD access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win::OpenNamed(name, win::Kind::kEvent, access | SYNCHRONIZE);
}

BOOL SetEvent(HANDLE event) {
  auto object = win::LookupHandleAs<win::EventBase>(event, win::ObjectType::kEvent);
  if (!object || !win::CheckAccess(event, EVENT_MODIFY_STATE))
    return FALSE;
  object->Set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = win::LookupHandleAs<win::EventBase>(event, win::ObjectType::kEvent);
  if (!object || !win::CheckAccess(event, EVENT_MODIFY_STATE))
    return FALSE;
  object->Set(false);
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name) {
  if (name && *name)
    return win::CreateNamed(attributes, name, win::Kind::kMutex, false, initial_owner,
                            MUTEX_ALL_ACCESS);
  auto mutex = std::make_shared<win::Mutex>();
  if (initial_owner) {
    win::CurrentThreadState();
    std::lock_guard<std::mutex> guard(win::SyncLock());
    mutex->Acquire(win::CurrentThreadId());
  }
  HANDLE handle = win::InsertHandle(mutex, MUTEX_ALL_ACCESS);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name) {
  std::u16string wide = name ? win::Utf8ToUtf16(name) : std::u16string();
  return CreateMutexW(attributes, initial_owner, name ? wide.c_str() : nullptr);
}

HANDLE OpenMutexW(DWORD access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win::OpenNamed(name, win::Kind::kMutex, access | SYNCHRONIZE);
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = win::LookupHandleAs<win::MutexBase>(mutex, win::ObjectType::kMutex);
  if (!object)
    return FALSE;
  if (!object->Release(win::CurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes,
                        LONG initial,
                        LONG maximum,
                        LPCWSTR name) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name && *name)
    return win::CreateNamedSemaphore(attributes, name, initial, maximum);
  HANDLE handle =
      win::InsertHandle(std::make_shared<win::Semaphore>(initial, maximum), SEMAPHORE_ALL_ACCESS);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous) {
  if (!win::CheckAccess(semaphore, SEMAPHORE_MODIFY_STATE))
    return FALSE;
  auto object = win::LookupHandleAs<win::SemaphoreBase>(semaphore, win::ObjectType::kSemaphore);
  if (!object)
    return FALSE;
  return object->Release(count, previous) ? TRUE : FALSE;
}

HANDLE OpenSemaphoreW(DWORD access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win::OpenNamed(name, win::Kind::kSemaphore, access | SYNCHRONIZE);
}
