#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/com/Com.h"
#include "platform/com/Remote.h"
#include "platform/kernel/Module.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

extern char** environ;

namespace com::internal {
namespace {

constexpr int kStartTimeoutMs = 30000;

struct ClassEntry {
  CLSID clsid;
  IUnknown* factory;
  std::shared_ptr<Apartment> apartment;
  std::string record;  // the record file, empty for a class object of this process only
};

std::mutex g_lock;
std::map<DWORD, ClassEntry>& Classes() {
  static auto* map = new std::map<DWORD, ClassEntry>();
  return *map;
}
DWORD g_next_cookie = 1;

// <root>/run/com: sticky and world-writable like the RPC run folders, since every user's servers
// leave their records there; each record is owner-only.
std::string RecordFolder(bool create) {
  std::string root = win::MachineRoot();
  if (root.empty())
    return {};
  std::string run = root + "/run";
  std::string folder = run + "/com";
  if (create) {
    mkdir(run.c_str(), 0755);
    if (mkdir(folder.c_str(), 01777) == 0)
      chmod(folder.c_str(), 01777);
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != geteuid()))
    return {};
  return folder;
}

std::string RecordPrefix(REFCLSID clsid) {
  return win::FormatGuid(clsid) + "." + std::to_string(geteuid()) + "." +
         std::to_string(win::CurrentSessionId()) + ".";
}

struct Record {
  std::string path;
  pid_t pid = 0;
  int64_t stamp = 0;
};

// The live records of the caller's uid and session for `clsid`, oldest first. Records owned by
// someone else, of another mode, or links are ignored.
std::vector<Record> FindRecords(REFCLSID clsid) {
  std::vector<Record> out;
  std::string folder = RecordFolder(false);
  if (folder.empty())
    return out;
  std::string prefix = RecordPrefix(clsid);
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return out;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::string rest = name.substr(prefix.size());
    size_t dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 10)
      continue;
    const std::string digits = rest.substr(0, dot);
    char* end = nullptr;
    long pid = std::strtol(digits.c_str(), &end, 10);
    if (pid <= 0 || *end)
      continue;
    Record r;
    r.path = folder;
    r.path += '/';
    r.path += name;
    r.pid = static_cast<pid_t>(pid);
    struct stat st {};
    if (lstat(r.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
      continue;
    if (kill(r.pid, 0) != 0 && errno == ESRCH)
      continue;
    r.stamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.push_back(r);
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.pid < b.pid;
  });
  return out;
}

bool ReadRecord(const std::string& path, std::u16string* endpoint) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[300];
  ssize_t n = read(fd, buffer, sizeof(buffer));
  close(fd);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer)))
    return false;
  std::string text(buffer, static_cast<size_t>(n));
  *endpoint = std::u16string(text.begin(), text.end());
  return wire::IsEndpointName(*endpoint);
}

HRESULT TryRecords(REFCLSID clsid, IUnknown** object) {
  for (const Record& r : FindRecords(clsid)) {
    std::u16string endpoint;
    if (!ReadRecord(r.path, &endpoint))
      continue;
    if (SUCCEEDED(RemoteCreateInstance(endpoint, clsid, object)))
      return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

bool ReadDefault(HKEY root, const std::u16string& path, std::u16string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  WCHAR buffer[1024];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  LSTATUS st =
      RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), size / sizeof(char16_t));
  while (!text.empty() && text.back() == 0)
    text.pop_back();
  *value = text;
  return true;
}

// The registered path below CLSID\{clsid}\`server` (quotes around it dropped); empty when
// there is none.
std::u16string ServerPath(REFCLSID clsid, const char16_t* server) {
  std::u16string path;
  if (!ReadDefault(HKEY_CLASSES_ROOT, u"CLSID\\" + win::FormatGuidW(clsid) + u"\\" + server, &path))
    return {};
  if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
    path = path.substr(1, path.size() - 2);
  return path;
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// In-process server modules, loaded once and pinned until the process ends: objects they made
// may live anywhere in the process, so their code is never unloaded under them.
std::mutex g_modules_lock;
std::map<std::u16string, GetClassObjectFn>& Modules() {
  static auto* map = new std::map<std::u16string, GetClassObjectFn>();
  return *map;
}

// The class object of an in-process server: its module's DllGetClassObject.
HRESULT InprocClassObject(REFCLSID clsid, REFIID iid, void** object) {
  const std::u16string path = ServerPath(clsid, u"InprocServer32");
  if (path.empty())
    return REGDB_E_CLASSNOTREG;
  GetClassObjectFn get = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_modules_lock);
    auto it = Modules().find(path);
    if (it != Modules().end()) {
      get = it->second;
    } else {
      HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
      if (!module)
        return CO_E_DLLNOTFOUND;
      get = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
      if (!get) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
      }
      // Pinned: a caller's FreeLibrary of the module's handle must not pull the code away.
      HMODULE pinned = nullptr;
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, reinterpret_cast<LPCWSTR>(path.c_str()),
                         &pinned);
      Modules()[path] = get;
    }
  }
  return get(clsid, iid, object);
}

// Starts the local server with [path, "-Embedding"] and waits for its record.
HRESULT StartServer(REFCLSID clsid, IUnknown** object) {
  // The value is the program's path alone (no command line): a quoted path loses its quotes.
  std::u16string server = ServerPath(clsid, u"LocalServer32");
  if (server.empty())
    return REGDB_E_CLASSNOTREG;
  std::string path = win::NativePath(std::u16string_view(server));
  std::string embedding = "-Embedding";
  char* argv[] = {path.data(), embedding.data(), nullptr};
  // The server outlives its first client: it gets none of the client's standard streams nor
  // any other descriptor, so that nobody waiting for the client's output waits for the server
  // too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return CO_E_SERVER_EXEC_FAILURE;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (SUCCEEDED(TryRecords(clsid, object)))
      return S_OK;
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD))
      return CO_E_SERVER_EXEC_FAILURE;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace

bool FindClassObject(REFCLSID clsid, IUnknown** factory, std::shared_ptr<Apartment>* apartment) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto& [cookie, entry] : Classes()) {
    if (entry.clsid == clsid) {
      entry.factory->AddRef();
      *factory = entry.factory;
      *apartment = entry.apartment;
      return true;
    }
  }
  return false;
}

}  // namespace com::internal

using namespace com::internal;

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid)
    return E_INVALIDARG;
  std::u16string name = progid;
  for (int hop = 0; hop < 2; ++hop) {
    std::u16string text;
    if (ReadDefault(HKEY_CLASSES_ROOT, name + u"\\CLSID", &text))
      return win::ParseGuid(std::u16string_view(text), clsid) ? S_OK : REGDB_E_CLASSNOTREG;
    if (!ReadDefault(HKEY_CLASSES_ROOT, name + u"\\CurVer", &text) || text.empty())
      break;
    name = text;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoRegisterClassObject(REFCLSID clsid,
                              IUnknown* factory,
                              DWORD context,
                              DWORD,
                              DWORD* cookie) {
  if (!factory || !cookie)
    return E_INVALIDARG;
  *cookie = 0;
  if (!CurrentThreadJoined())
    return CO_E_NOTINITIALIZED;
  ClassEntry entry{clsid, factory, CurrentApartment(), {}};
  DWORD id;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    id = g_next_cookie++;
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    std::u16string endpoint = EnsureServing();
    std::string folder = RecordFolder(true);
    if (endpoint.empty() || folder.empty())
      return E_FAIL;
    entry.record =
        folder + "/" + RecordPrefix(clsid) + std::to_string(getpid()) + "." + std::to_string(id);
    int fd = open(entry.record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return E_FAIL;
    std::string text(endpoint.begin(), endpoint.end());
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) {
      unlink(entry.record.c_str());
      return E_FAIL;
    }
  }
  factory->AddRef();
  std::lock_guard<std::mutex> lock(g_lock);
  Classes()[id] = entry;
  *cookie = id;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  ClassEntry entry;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Classes().find(cookie);
    if (it == Classes().end())
      return E_INVALIDARG;
    entry = it->second;
    Classes().erase(it);
  }
  if (!entry.record.empty())
    unlink(entry.record.c_str());
  entry.factory->Release();
  return S_OK;
}

namespace {

// An instance of a class of this process's class objects, of an in-process server module, or
// of a local server (running, else started), as `context` allows.
HRESULT CreateInstanceOf(REFCLSID clsid, DWORD context, IUnknown** instance) {
  *instance = nullptr;
  IUnknown* factory = nullptr;
  std::shared_ptr<Apartment> apartment;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  void* f = nullptr;
  if (FindClassObject(clsid, &factory, &apartment)) {
    hr = factory->QueryInterface(IID_IClassFactory, &f);
    factory->Release();
  } else if (context & CLSCTX_INPROC_SERVER) {
    hr = InprocClassObject(clsid, IID_IClassFactory, &f);
  }
  if (SUCCEEDED(hr) && f) {
    void* o = nullptr;
    hr = static_cast<IClassFactory*>(f)->CreateInstance(nullptr, IID_IUnknown, &o);
    *instance = static_cast<IUnknown*>(o);
    static_cast<IClassFactory*>(f)->Release();
    return hr;
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    HRESULT local = TryRecords(clsid, instance);
    if (FAILED(local))
      local = StartServer(clsid, instance);
    // A class with no local server keeps the in-process server's failure.
    if (SUCCEEDED(local) || hr == REGDB_E_CLASSNOTREG || local != REGDB_E_CLASSNOTREG)
      hr = local;
  }
  return hr;
}

// The class object of a local server: each instance comes from a running server of the class,
// else from one started for it.
class LocalServerFactory final : public win::RefCounted<IClassFactory, IID_IClassFactory> {
 public:
  explicit LocalServerFactory(REFCLSID clsid) : RefCounted(1), clsid_(clsid) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return CoCreateInstance(clsid_, outer, CLSCTX_LOCAL_SERVER, iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~LocalServerFactory() override = default;
  CLSID clsid_;
};

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  IUnknown* factory = nullptr;
  std::shared_ptr<Apartment> apartment;
  if (FindClassObject(clsid, &factory, &apartment)) {
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (context & CLSCTX_INPROC_SERVER) {
    hr = InprocClassObject(clsid, iid, object);
    if (SUCCEEDED(hr))
      return hr;
  }
  if ((context & CLSCTX_LOCAL_SERVER) &&
      (!FindRecords(clsid).empty() || !ServerPath(clsid, u"LocalServer32").empty())) {
    auto* local = new (std::nothrow) LocalServerFactory(clsid);
    if (!local)
      return E_OUTOFMEMORY;
    hr = local->QueryInterface(iid, object);
    local->Release();
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid,
                         IUnknown* outer,
                         DWORD context,
                         REFIID iid,
                         void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (outer)
    return CLASS_E_NOAGGREGATION;
  IUnknown* instance = nullptr;
  HRESULT hr = CreateInstanceOf(clsid, context, &instance);
  if (FAILED(hr))
    return hr;
  if (!instance)
    return E_FAIL;
  hr = instance->QueryInterface(iid, object);
  instance->Release();
  return hr;
}
