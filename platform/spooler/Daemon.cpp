// The spooler daemon's state and RPC routines. One mutex guards the state; the job runners
// work outside it on copies of what they need.
#include "platform/spooler/Daemon.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/rpc/Runtime.h"
#include "platform/spooler/Module.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/Store.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

namespace fs = std::filesystem;
using rpc::Reader;
using rpc::Writer;

constexpr uint32_t kMaxChanges = 256;
constexpr uint32_t kMaxWaitMs = 10000;

struct Job {
  JobRecord rec;
  uint32_t owner_uid = 0;
  std::string spool_path;
  int fd = -1;  // open while spooling
  bool queued = false;
  bool cancel = false;
  bool running = false;
};

struct Printer {
  PrinterRecord rec;
  std::map<uint32_t, std::vector<uint8_t>> user_devmodes;
  std::map<std::pair<std::u16string, std::u16string>, std::pair<uint32_t, std::vector<uint8_t>>>
      data;
  std::deque<uint32_t> jobs;  // ids in submission order
  std::thread runner;
  bool stopping = false;
};

struct Monitor {
  MonitorRecord rec;
  void* module = nullptr;
  MONITOR2* table = nullptr;
  HANDLE handle = nullptr;
  MONITORINIT init{};
  std::u16string server;
};

struct Handle {
  enum Kind { kServer, kPrinter, kXcv } kind = kServer;
  std::u16string printer;
  bool named_with_server = false;  // opened as "\\S\P": records then carry that name too
  DWORD access = 0;
  uint32_t doc_job = 0;
  Monitor* monitor = nullptr;
  HANDLE xcv = nullptr;
};

struct State {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::u16string, std::unique_ptr<Printer>> printers;                // by upper-case name
  std::map<std::pair<std::u16string, std::u16string>, DriverRecord> drivers;  // (env, NAME)
  std::map<std::u16string, std::unique_ptr<Monitor>> monitors;
  std::map<std::u16string, PortRecord> ports;
  // (uid, upper-case "\\S\P") -> the printer's record as its computer reported it
  std::map<std::pair<uint32_t, std::u16string>, PrinterRecord> connections;
  std::map<uint32_t, Job> jobs;
  uint32_t next_job = 1;
  uint32_t sequence = 0;
  // Each change with the uid of the job's owner, who alone sees the job's private settings.
  std::deque<std::pair<ChangeRecord, uint32_t>> changes;
  bool stopping = false;
  std::string root;
};

State* g_state = nullptr;
std::atomic<bool> g_stop{false};

std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
  return s;
}

std::string Narrow(const std::u16string& s) {
  return win::Utf16ToUtf8(s);
}

uint32_t CallerUid() {
  const rpc::CallerIdentity* id = rpc::CurrentCallIdentity();
  return id ? id->uid : getuid();
}

bool CallerIsAdmin() {
  uint32_t uid = CallerUid();
  return uid == 0 || uid == getuid();
}

std::u16string UserName(uint32_t uid) {
  struct passwd pw, *result = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &pw, buffer, sizeof(buffer), &result) == 0 && result)
    return win::Utf8ToUtf16(result->pw_name);
  return win::Utf8ToUtf16(std::to_string(uid));
}

// The caller's computer as the connection showed it (never as the caller says); empty for a
// named-pipe client whose computer could not be told.
std::u16string CallerMachine() {
  const rpc::CallerIdentity* id = rpc::CurrentCallIdentity();
  if (id && id->computer.empty() && id->remote)
    return {};
  std::u16string computer = id && !id->computer.empty() ? id->computer : rpc::LocalComputerName();
  return u"\\\\" + computer;
}

// The caller's own thread identity for the length of a routine.
struct Impersonation {
  Impersonation() { RpcImpersonateClient(nullptr); }
  ~Impersonation() { RpcRevertToSelf(); }
};

bool ValidName(const std::u16string& name) {
  if (name.empty() || name.size() > 220)
    return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u',' || c == u'\\' || c == u'/')
      return false;
  return true;
}

// Each environment's driver folder, where the drivers' own programs look for their files.
std::string DriverFolder(const std::u16string& environment) {
  return DriversFolder() + (environment == kEnvironmentX86 ? "/W32X86" : "/x64");
}
std::string MonitorFolder() {
  return g_state->root + "/system";
}

void Notify(uint32_t flags, const JobRecord* job) {
  ChangeRecord change;
  change.sequence = ++g_state->sequence;
  change.flags = flags;
  uint32_t owner = 0;
  if (job) {
    change.job = *job;
    if (auto it = g_state->jobs.find(job->id); it != g_state->jobs.end())
      owner = it->second.owner_uid;
  }
  g_state->changes.emplace_back(std::move(change), owner);
  while (g_state->changes.size() > kMaxChanges)
    g_state->changes.pop_front();
  g_state->changed.notify_all();
}

constexpr uint32_t kChangeAddJob = 0x100, kChangeSetJob = 0x200, kChangeDeleteJob = 0x400,
                   kChangeWriteJob = 0x800, kChangePrinter = 0xFF;

Printer* FindPrinter(const std::u16string& name) {
  auto it = g_state->printers.find(Upper(name));
  return it == g_state->printers.end() ? nullptr : it->second.get();
}

void FillPrinterCounts(Printer* p) {
  p->rec.jobs = static_cast<uint32_t>(p->jobs.size());
  p->rec.server = u"\\\\" + rpc::LocalComputerName();
}

// The record as seen through a name with the server: "\\S\P" on server "\\S".
void NameWithServer(PrinterRecord* rec) {
  rec->server = u"\\\\" + rpc::LocalComputerName();
  rec->name = rec->server + u"\\" + rec->name;
}

// A connection as the enumeration lists it: a network printer, its state as last reported.
PrinterRecord ConnectionView(const PrinterRecord& stored) {
  PrinterRecord rec = stored;
  rec.attributes = (rec.attributes & ~PRINTER_ATTRIBUTE_LOCAL) | PRINTER_ATTRIBUTE_NETWORK;
  rec.status = 0;
  rec.jobs = 0;
  return rec;
}

void RefreshPositions(Printer* p) {
  uint32_t pos = 1;
  for (uint32_t id : p->jobs) {
    auto it = g_state->jobs.find(id);
    if (it != g_state->jobs.end())
      it->second.rec.position = pos++;
  }
}

// ---- job runner ----

class Observer : public RunObserver {
 public:
  explicit Observer(uint32_t id) : id_(id) {}
  bool Cancelled() override {
    std::lock_guard<std::mutex> guard(g_state->lock);
    auto it = g_state->jobs.find(id_);
    return it == g_state->jobs.end() || it->second.cancel;
  }
  void Held(const std::u16string& reason) override {
    std::lock_guard<std::mutex> guard(g_state->lock);
    auto it = g_state->jobs.find(id_);
    if (it == g_state->jobs.end())
      return;
    it->second.rec.status |= JOB_STATUS_BLOCKED_DEVQ;
    it->second.rec.status_text = reason;
  }
  void PagePrinted(uint32_t pages, uint32_t bytes) override {
    std::lock_guard<std::mutex> guard(g_state->lock);
    auto it = g_state->jobs.find(id_);
    if (it == g_state->jobs.end())
      return;
    it->second.rec.pages_printed = pages;
    it->second.rec.bytes_printed = bytes;
    Notify(kChangeSetJob, &it->second.rec);
  }

 private:
  uint32_t id_;
};

DWORD PersistJobs();

void RemoveJobLocked(Printer* p, uint32_t id) {
  rpc::ServerFileRights self;  // the spool file is the spooler's own
  auto it = g_state->jobs.find(id);
  if (it == g_state->jobs.end())
    return;
  const bool was_kept = it->second.queued;
  if (it->second.fd >= 0)
    close(it->second.fd);
  unlink(it->second.spool_path.c_str());
  it->second.rec.status |= JOB_STATUS_DELETED;
  Notify(kChangeDeleteJob, &it->second.rec);
  g_state->jobs.erase(it);
  if (p) {
    p->jobs.erase(std::remove(p->jobs.begin(), p->jobs.end(), id), p->jobs.end());
    RefreshPositions(p);
  }
  // Nobody waits for this answer; a row left behind by a failed save names a spool file that
  // is gone, and such rows are dropped at the next start.
  if (was_kept)
    (void)PersistJobs();
}

void RunnerLoop(Printer* p) {
  std::unique_lock<std::mutex> guard(g_state->lock);
  while (!p->stopping) {
    Job* next = nullptr;
    for (uint32_t id : p->jobs) {
      Job& job = g_state->jobs[id];
      if (job.queued && !job.running &&
          !(job.rec.status & (JOB_STATUS_PAUSED | JOB_STATUS_ERROR))) {
        next = &job;
        break;
      }
    }
    if (next == nullptr || (p->rec.status & PRINTER_STATUS_PAUSED)) {
      g_state->changed.wait(guard);
      continue;
    }
    if (next->cancel) {
      RemoveJobLocked(p, next->rec.id);
      continue;
    }
    RunRequest request;
    request.job_id = next->rec.id;
    request.printer = p->rec.name;
    request.port = p->rec.port;
    request.document = next->rec.document;
    request.datatype = next->rec.datatype;
    request.spool_path = next->spool_path;
    request.printer_devmode = next->rec.devmode.empty() ? p->rec.devmode : next->rec.devmode;
    auto port = g_state->ports.find(Upper(p->rec.port));
    if (port != g_state->ports.end()) {
      auto mon = g_state->monitors.find(Upper(port->second.monitor));
      if (mon != g_state->monitors.end()) {
        request.monitor = mon->second->table;
        request.monitor_handle = mon->second->handle;
      }
    }
    auto drv = g_state->drivers.find({Upper(kEnvironmentX64), Upper(p->rec.driver)});
    if (drv != g_state->drivers.end())
      request.driver_path = DriverFolder(kEnvironmentX64) + "/3/" + Narrow(drv->second.driver_path);
    next->running = true;
    next->rec.status = (next->rec.status & ~JOB_STATUS_SPOOLING) | JOB_STATUS_PRINTING;
    p->rec.status |= PRINTER_STATUS_PRINTING;
    Notify(kChangeSetJob, &next->rec);
    uint32_t id = next->rec.id;
    guard.unlock();
    Observer observer(id);
    DWORD result = request.monitor ? RunJob(request, &observer) : ERROR_UNKNOWN_PORT;
    guard.lock();
    p->rec.status &= ~PRINTER_STATUS_PRINTING;
    auto it = g_state->jobs.find(id);
    if (it == g_state->jobs.end())
      continue;
    it->second.running = false;
    it->second.rec.status &= ~JOB_STATUS_PRINTING;
    if (result == ERROR_SUCCESS) {
      it->second.rec.status |= JOB_STATUS_PRINTED;
      Notify(kChangeSetJob, &it->second.rec);
      RemoveJobLocked(p, id);
    } else if (result == ERROR_PRINT_CANCELLED || it->second.cancel) {
      RemoveJobLocked(p, id);
    } else {
      it->second.rec.status |= JOB_STATUS_ERROR;
      if (!(it->second.rec.status & JOB_STATUS_BLOCKED_DEVQ))
        it->second.rec.status_text = win::Utf8ToUtf16(win::StatusName(result));
      Notify(kChangeSetJob, &it->second.rec);
      (void)PersistJobs();  // as in RemoveJobLocked: no caller to answer
    }
  }
}

void StartRunner(Printer* p) {
  p->runner = std::thread(RunnerLoop, p);
}

void StopRunner(Printer* p, std::unique_lock<std::mutex>& guard) {
  p->stopping = true;
  g_state->changed.notify_all();
  if (p->runner.joinable()) {
    guard.unlock();
    p->runner.join();
    guard.lock();
  }
}

// ---- monitors ----

void ReadPorts(Monitor* m) {
  if (!m->table || !m->table->pfnEnumPorts)
    return;
  DWORD needed = 0, returned = 0;
  m->table->pfnEnumPorts(m->handle, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0 || needed > (1u << 20))
    return;
  std::vector<uint8_t> buffer(needed);
  if (!m->table->pfnEnumPorts(m->handle, nullptr, 2, buffer.data(), needed, &needed, &returned))
    return;
  if (returned > needed / sizeof(PORT_INFO_2W))
    return;
  auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    if (!ports[i].pPortName)
      continue;
    PortRecord rec;
    rec.name = ports[i].pPortName;
    rec.monitor = m->rec.name;
    if (ports[i].pDescription)
      rec.description = ports[i].pDescription;
    g_state->ports[Upper(rec.name)] = rec;
  }
}

DWORD LoadMonitor(Monitor* m) {
  std::string path = MonitorFolder() + "/" + Narrow(m->rec.dll);
  if (m->rec.dll.find(u'/') != std::u16string::npos)
    return ERROR_INVALID_PARAMETER;
  m->module = LoadPlugin(MonitorFolder(), path);
  if (!m->module)
    return GetLastError();
  auto init = reinterpret_cast<PFN_InitializePrintMonitor2>(
      PluginSymbol(m->module, "InitializePrintMonitor2"));
  if (!init) {
    FreePlugin(m->module);
    m->module = nullptr;
    return ERROR_INVALID_PRINT_MONITOR;
  }
  m->server = rpc::LocalComputerName();
  m->init.cbSize = sizeof(MONITORINIT);
  m->init.bLocal = TRUE;
  m->init.pszServerName = nullptr;
  m->table = init(&m->init, &m->handle);
  if (!m->table || m->table->cbSize < offsetof(MONITOR2, pfnShutdown) + sizeof(void*) ||
      !m->table->pfnOpenPort || !m->table->pfnStartDocPort || !m->table->pfnWritePort ||
      !m->table->pfnEndDocPort || !m->table->pfnClosePort) {
    m->table = nullptr;
    FreePlugin(m->module);
    m->module = nullptr;
    return ERROR_INVALID_PRINT_MONITOR;
  }
  ReadPorts(m);
  return ERROR_SUCCESS;
}

void UnloadMonitor(Monitor* m) {
  if (m->table && m->table->pfnShutdown)
    m->table->pfnShutdown(m->handle);
  m->table = nullptr;
  FreePlugin(m->module);
  m->module = nullptr;
  for (auto it = g_state->ports.begin(); it != g_state->ports.end();)
    it = Upper(it->second.monitor) == Upper(m->rec.name) ? g_state->ports.erase(it) : ++it;
}

// ---- the database ----

std::string DatabasePath() {
  return g_state->root + "/spool/spooler.db";
}

// Saves the configuration after a change; called with the state locked.
DWORD Persist() {
  rpc::ServerFileRights self;  // the database is the spooler's own, whoever asked
  StoredConfiguration config;
  for (auto& [key, p] : g_state->printers) {
    StoredPrinter stored{p->rec, p->user_devmodes, p->data};
    stored.rec.status = 0;
    stored.rec.jobs = 0;
    config.printers.push_back(std::move(stored));
  }
  for (auto& [key, d] : g_state->drivers)
    config.drivers.push_back(d);
  for (auto& [key, m] : g_state->monitors)
    config.monitors.push_back(m->rec);
  for (auto& [key, rec] : g_state->connections)
    config.connections.push_back({key.first, rec});
  return SaveConfiguration(DatabasePath(), config);
}

// Saves the jobs whose spool files are complete; called with the state locked.
DWORD PersistJobs() {
  rpc::ServerFileRights self;
  std::vector<StoredJob> kept;
  for (auto& [id, job] : g_state->jobs)
    if (job.queued)
      kept.push_back({job.rec, job.owner_uid});
  return SaveJobs(DatabasePath(), kept);
}

// ---- driver events ----

// Calls an export of a driver's interface half in the spooler's process. Called without the
// state lock: a driver may call back into the spooler.
template <class F>
void CallDriverExport(const DriverRecord& driver, const char* name, F call) {
  std::string path = DriverFolder(driver.environment) + "/3/" + Narrow(driver.driver_path);
  void* module = LoadPlugin(DriversFolder(), path);
  if (!module)
    return;
  if (void* fn = PluginSymbol(module, name))
    call(fn);
  FreePlugin(module);
}

void DriverEvent(const DriverRecord& driver, DWORD event) {
  // The spooler runs driver code of its own environment only: a driver of another environment
  // is kept for the clients of that environment and never loaded here, so its events (which
  // would run before the native driver's files are in place) are not sent.
  if (Upper(driver.environment) != Upper(kEnvironmentX64))
    return;
  CallDriverExport(driver, "DrvDriverEvent", [&](void* fn) {
    DriverRecord copy = driver;
    std::string folder = DriverFolder(driver.environment) + "/3/";
    std::u16string path = win::Utf8ToUtf16(folder + Narrow(copy.driver_path));
    std::u16string data =
        copy.data_file.empty() ? u"" : win::Utf8ToUtf16(folder + Narrow(copy.data_file));
    std::u16string config =
        copy.config_file.empty() ? u"" : win::Utf8ToUtf16(folder + Narrow(copy.config_file));
    DRIVER_INFO_3W info{};
    info.cVersion = copy.version;
    info.pName = copy.name.data();
    info.pEnvironment = copy.environment.data();
    info.pDriverPath = path.data();
    info.pDataFile = data.empty() ? nullptr : data.data();
    info.pConfigFile = config.empty() ? nullptr : config.data();
    info.pDefaultDataType = copy.default_datatype.data();
    reinterpret_cast<PFN_DrvDriverEvent>(fn)(event, 3, reinterpret_cast<LPBYTE>(&info), 0);
  });
}

void PrinterEvent(const DriverRecord& driver, const std::u16string& printer, int event) {
  CallDriverExport(driver, "DrvPrinterEvent", [&](void* fn) {
    std::u16string name = printer;
    reinterpret_cast<PFN_DrvPrinterEvent>(fn)(name.data(), event, 0, 0);
  });
}

void UpgradePrinter(const DriverRecord& driver, const std::u16string& printer) {
  CallDriverExport(driver, "DrvUpgradePrinter", [&](void* fn) {
    std::u16string name = printer;
    std::u16string folder = win::Utf8ToUtf16(DriverFolder(driver.environment) + "/3");
    DRIVER_UPGRADE_INFO_1 info{name.data(), folder.data()};
    reinterpret_cast<PFN_DrvUpgradePrinter>(fn)(1, reinterpret_cast<LPBYTE>(&info));
  });
}

// ---- routines ----

#define DECODE(in)                         \
  do {                                     \
    if (DWORD st = (in).Finish(); st != 0) \
      return st;                           \
  } while (0)

DWORD Reply(Writer& out, DWORD status) {
  out.U32(status);
  return RPC_S_OK;
}

DWORD LookupHandle(const rpc::ContextId& id, Handle** handle) {
  void* object = nullptr;
  DWORD st = rpc::LookupContext(id, &object);
  *handle = static_cast<Handle*>(object);
  return st;
}

void RundownHandle(void* object) {
  Handle* h = static_cast<Handle*>(object);
  if (g_state) {
    std::lock_guard<std::mutex> guard(g_state->lock);
    if (h->doc_job) {
      auto it = g_state->jobs.find(h->doc_job);
      if (it != g_state->jobs.end() && !it->second.queued)
        RemoveJobLocked(FindPrinter(h->printer), h->doc_job);
    }
    if (h->xcv && h->monitor && h->monitor->table && h->monitor->table->pfnXcvClosePort)
      h->monitor->table->pfnXcvClosePort(h->xcv);
  }
  delete h;
}

// "P", "\\S\P", "\\S", ",XcvPort X", ",XcvMonitor M", "\\S\,XcvPort X".
DWORD ParseName(const std::u16string& full, Handle* h, std::u16string* xcv_object) {
  std::u16string name = full;
  if (name.rfind(u"\\\\", 0) == 0) {
    size_t slash = name.find(u'\\', 2);
    std::u16string server = name.substr(2, slash == std::u16string::npos ? slash : slash - 2);
    if (Upper(server) != Upper(rpc::LocalComputerName()))
      return ERROR_INVALID_PRINTER_NAME;
    name = slash == std::u16string::npos ? u"" : name.substr(slash + 1);
    h->named_with_server = true;
  }
  if (name.empty()) {
    h->kind = Handle::kServer;
    return ERROR_SUCCESS;
  }
  if (name[0] == u',') {
    h->kind = Handle::kXcv;
    *xcv_object = name.substr(1);
    return ERROR_SUCCESS;
  }
  h->kind = Handle::kPrinter;
  h->printer = name;
  return ERROR_SUCCESS;
}

DWORD SOpenPrinter(Reader& in, Writer& out) {
  std::u16string name;
  bool present = false;
  uint32_t access = 0;
  in.String(&name, &present);
  in.U32(&access);
  DECODE(in);
  Impersonation imp;
  auto h = std::make_unique<Handle>();
  std::u16string xcv_object;
  if (name.size() > kMaxText)
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  if (DWORD st = ParseName(name, h.get(), &xcv_object); st != ERROR_SUCCESS)
    return Reply(out, st);
  bool admin = CallerIsAdmin();
  const DWORD admin_rights = PRINTER_ACCESS_ADMINISTER | SERVER_ACCESS_ADMINISTER | 0x000F0000;
  if (access == 0)
    access = h->kind == Handle::kServer ? SERVER_ACCESS_ENUMERATE : PRINTER_ACCESS_USE;
  if ((access & admin_rights) && !admin)
    return Reply(out, ERROR_ACCESS_DENIED);
  h->access = access;
  std::lock_guard<std::mutex> guard(g_state->lock);
  if (h->kind == Handle::kPrinter) {
    Printer* p = FindPrinter(h->printer);
    if (!p)
      return Reply(out, ERROR_INVALID_PRINTER_NAME);
    h->printer = p->rec.name;
  } else if (h->kind == Handle::kXcv) {
    Monitor* monitor = nullptr;
    if (xcv_object.rfind(u"XcvPort ", 0) == 0) {
      auto port = g_state->ports.find(Upper(xcv_object.substr(8)));
      if (port != g_state->ports.end()) {
        auto m = g_state->monitors.find(Upper(port->second.monitor));
        if (m != g_state->monitors.end())
          monitor = m->second.get();
      }
    } else if (xcv_object.rfind(u"XcvMonitor ", 0) == 0) {
      auto m = g_state->monitors.find(Upper(xcv_object.substr(11)));
      if (m != g_state->monitors.end())
        monitor = m->second.get();
    }
    if (!monitor || !monitor->table || !monitor->table->pfnXcvOpenPort)
      return Reply(out, ERROR_INVALID_PRINTER_NAME);
    std::u16string object = xcv_object.substr(xcv_object.find(u' ') + 1);
    HANDLE xcv = nullptr;
    if (!monitor->table->pfnXcvOpenPort(monitor->handle, object.c_str(), access, &xcv))
      return Reply(out, GetLastError() ? GetLastError() : ERROR_INVALID_PRINTER_NAME);
    h->monitor = monitor;
    h->xcv = xcv;
  }
  rpc::ContextId id;
  Handle* raw = h.release();
  if (DWORD st = rpc::NewContext(raw, RundownHandle, &id); st != RPC_S_OK) {
    delete raw;
    return st;
  }
  out.U32(ERROR_SUCCESS);
  out.Context(id);
  return RPC_S_OK;
}

DWORD SClosePrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  in.Context(&id);
  DECODE(in);
  void* object = nullptr;
  if (DWORD st = rpc::DestroyContext(id, &object); st != RPC_S_OK)
    return Reply(out, ERROR_INVALID_HANDLE);
  Impersonation imp;
  RundownHandle(object);
  return Reply(out, ERROR_SUCCESS);
}

// Reads a context and finds its printer under the lock.
struct PrinterCall {
  Handle* handle = nullptr;
  Printer* printer = nullptr;
  DWORD status = ERROR_SUCCESS;
};

PrinterCall ResolvePrinter(const rpc::ContextId& id) {
  PrinterCall call;
  if (LookupHandle(id, &call.handle) != RPC_S_OK) {
    call.status = ERROR_INVALID_HANDLE;
    return call;
  }
  if (call.handle->kind != Handle::kPrinter) {
    call.status = ERROR_INVALID_HANDLE;
    return call;
  }
  call.printer = FindPrinter(call.handle->printer);
  if (!call.printer)
    call.status = ERROR_PRINTER_DELETED;
  return call;
}

DWORD SGetPrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  uint32_t level = 0;
  in.Context(&id);
  in.U32(&level);
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  if (level != 2 && level != 4 && level != 5 && level != 8 && level != 9)
    return Reply(out, ERROR_INVALID_LEVEL);
  FillPrinterCounts(call.printer);
  PrinterRecord rec = call.printer->rec;
  if (call.handle->named_with_server)
    NameWithServer(&rec);
  if (level == 9) {
    auto it = call.printer->user_devmodes.find(CallerUid());
    rec.devmode = it == call.printer->user_devmodes.end() ? std::vector<uint8_t>() : it->second;
  }
  out.U32(ERROR_SUCCESS);
  Put(out, rec);
  return RPC_S_OK;
}

bool ValidDevMode(const std::vector<uint8_t>& devmode) {
  return devmode.empty() || DevModeTotalSize(devmode.data(), devmode.size()) == devmode.size();
}

DWORD SSetPrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  uint32_t level = 0, command = 0;
  PrinterRecord rec;
  in.Context(&id);
  in.U32(&level);
  in.U32(&command);
  Get(in, &rec);
  DECODE(in);
  Impersonation imp;
  std::unique_lock<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  Printer* p = call.printer;
  bool admin = CallerIsAdmin();
  if (!ValidDevMode(rec.devmode))
    return Reply(out, ERROR_INVALID_PARAMETER);
  switch (level) {
    case 0:
      if (!admin)
        return Reply(out, ERROR_ACCESS_DENIED);
      if (command == PRINTER_CONTROL_PURGE) {
        std::vector<uint32_t> ids(p->jobs.begin(), p->jobs.end());
        for (uint32_t job : ids) {
          Job& j = g_state->jobs[job];
          if (j.running)
            j.cancel = true;
          else
            RemoveJobLocked(p, job);
        }
      } else if (command == PRINTER_CONTROL_PAUSE) {
        p->rec.status |= PRINTER_STATUS_PAUSED;
      } else if (command == PRINTER_CONTROL_RESUME) {
        p->rec.status &= ~PRINTER_STATUS_PAUSED;
      } else {
        return Reply(out, ERROR_INVALID_PRINTER_COMMAND);
      }
      break;
    case 2:
      if (!admin)
        return Reply(out, ERROR_ACCESS_DENIED);
      if (!rec.port.empty() && !g_state->ports.count(Upper(rec.port)))
        return Reply(out, ERROR_UNKNOWN_PORT);
      if (!rec.driver.empty() &&
          !g_state->drivers.count({Upper(kEnvironmentX64), Upper(rec.driver)}))
        return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
      if (!rec.port.empty())
        p->rec.port = rec.port;
      if (!rec.driver.empty())
        p->rec.driver = rec.driver;
      p->rec.share = rec.share;
      p->rec.comment = rec.comment;
      p->rec.location = rec.location;
      p->rec.sep_file = rec.sep_file;
      p->rec.parameters = rec.parameters;
      p->rec.attributes = rec.attributes;
      p->rec.priority = rec.priority;
      p->rec.default_priority = rec.default_priority;
      if (!rec.devmode.empty())
        p->rec.devmode = rec.devmode;
      break;
    case 8:
      if (!admin)
        return Reply(out, ERROR_ACCESS_DENIED);
      p->rec.devmode = rec.devmode;
      break;
    case 9:
      if (rec.devmode.empty())
        p->user_devmodes.erase(CallerUid());
      else
        p->user_devmodes[CallerUid()] = rec.devmode;
      break;
    default:
      return Reply(out, ERROR_INVALID_LEVEL);
  }
  Notify(kChangePrinter, nullptr);
  return Reply(out, Persist());
}

DWORD SEnumPrinters(Reader& in, Writer& out) {
  uint32_t flags = 0;
  in.U32(&flags);
  DECODE(in);
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  const bool remote = caller && caller->remote;
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<PrinterRecord> list;
  if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME | PRINTER_ENUM_DEFAULT)) {
    for (auto& [key, p] : g_state->printers) {
      FillPrinterCounts(p.get());
      list.push_back(p->rec);
      // Another computer sees the names it can open.
      if (remote)
        NameWithServer(&list.back());
    }
  }
  // Connections belong to this computer's users; another computer has its own.
  if ((flags & PRINTER_ENUM_CONNECTIONS) && !remote) {
    const uint32_t uid = CallerUid();
    for (auto& [key, rec] : g_state->connections)
      if (key.first == uid)
        list.push_back(ConnectionView(rec));
  }
  out.U32(ERROR_SUCCESS);
  PutList(out, list);
  return RPC_S_OK;
}

DWORD SAddPrinter(Reader& in, Writer& out) {
  PrinterRecord rec;
  Get(in, &rec);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (!ValidName(rec.name))
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  if (!ValidDevMode(rec.devmode))
    return Reply(out, ERROR_INVALID_PARAMETER);
  std::unique_lock<std::mutex> guard(g_state->lock);
  if (FindPrinter(rec.name))
    return Reply(out, ERROR_PRINTER_ALREADY_EXISTS);
  if (!g_state->ports.count(Upper(rec.port)))
    return Reply(out, ERROR_UNKNOWN_PORT);
  if (!g_state->drivers.count({Upper(kEnvironmentX64), Upper(rec.driver)}))
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  if (rec.processor.empty())
    rec.processor = u"WINPRINT";
  if (Upper(rec.processor) != u"WINPRINT")
    return Reply(out, ERROR_UNKNOWN_PRINTPROCESSOR);
  if (rec.datatype.empty())
    rec.datatype = kDatatypeEmf;
  if (rec.datatype != kDatatypeEmf && rec.datatype != kDatatypeRaw)
    return Reply(out, ERROR_INVALID_DATATYPE);
  // The descriptor a caller may pass is ignored: printers follow the spooler's own rules.
  rec.status = 0;
  rec.jobs = 0;
  rec.attributes |= PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
  auto p = std::make_unique<Printer>();
  p->rec = rec;
  Printer* raw = p.get();
  g_state->printers[Upper(rec.name)] = std::move(p);
  if (DWORD st = Persist(); st != ERROR_SUCCESS) {
    g_state->printers.erase(Upper(rec.name));
    return Reply(out, st);
  }
  StartRunner(raw);
  auto h = new Handle;
  h->kind = Handle::kPrinter;
  h->printer = rec.name;
  h->access = PRINTER_ALL_ACCESS;
  rpc::ContextId id;
  if (DWORD st = rpc::NewContext(h, RundownHandle, &id); st != RPC_S_OK) {
    delete h;
    return st;
  }
  Notify(kChangePrinter, nullptr);
  out.U32(ERROR_SUCCESS);
  out.Context(id);
  DriverRecord driver = g_state->drivers[{Upper(kEnvironmentX64), Upper(rec.driver)}];
  guard.unlock();
  PrinterEvent(driver, rec.name, PRINTER_EVENT_INITIALIZE);
  return RPC_S_OK;
}

DWORD SDeletePrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  in.Context(&id);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  std::unique_lock<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  Printer* p = call.printer;
  for (uint32_t job : std::vector<uint32_t>(p->jobs.begin(), p->jobs.end()))
    g_state->jobs[job].cancel = true;
  StopRunner(p, guard);
  for (uint32_t job : std::vector<uint32_t>(p->jobs.begin(), p->jobs.end()))
    RemoveJobLocked(p, job);
  g_state->printers.erase(Upper(p->rec.name));
  Notify(kChangePrinter, nullptr);
  return Reply(out, Persist());
}

// Owner or administrator.
bool MayControl(const Job& job) {
  return CallerIsAdmin() || job.owner_uid == CallerUid();
}

// A job's record as the caller may see it. The driver's private part of the device mode (the
// bytes after the public DEVMODEW) holds the PDF password, the output path and the post-print
// command line: only the job's owner or an administrator gets it; for anyone else it is zeroed,
// its length kept so that the record stays well-formed.
JobRecord RecordForCaller(const JobRecord& rec, uint32_t owner_uid) {
  JobRecord copy = rec;
  if (copy.devmode.size() >= kDevModeSizeOffset + 4 &&
      !(CallerIsAdmin() || owner_uid == CallerUid())) {
    const size_t public_size =
        copy.devmode[kDevModeSizeOffset] | (copy.devmode[kDevModeSizeOffset + 1] << 8);
    if (public_size < copy.devmode.size())
      std::fill(copy.devmode.begin() + static_cast<std::ptrdiff_t>(public_size), copy.devmode.end(),
                uint8_t{0});
  }
  return copy;
}

DWORD SAbortPrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  in.Context(&id);
  DECODE(in);
  Impersonation imp;
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  if (!call.handle->doc_job)
    return Reply(out, ERROR_SPL_NO_STARTDOC);
  RemoveJobLocked(call.printer, call.handle->doc_job);
  call.handle->doc_job = 0;
  return Reply(out, ERROR_SUCCESS);
}

void StampNow(JobRecord* rec) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  const WORD* parts = reinterpret_cast<const WORD*>(&now);
  for (int i = 0; i < 8; ++i)
    rec->submitted[i] = parts[i];
}

DWORD SStartDocPrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::u16string document, output, datatype;
  std::vector<uint8_t> devmode;
  bool present = false;
  in.Context(&id);
  in.String(&document, &present);
  in.String(&output, &present);
  in.String(&datatype, &present);
  in.Block(&devmode, kMaxDevMode);
  DECODE(in);
  Impersonation imp;
  if (document.size() > kMaxText || datatype.size() > kMaxText || !ValidDevMode(devmode))
    return Reply(out, ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  if (call.handle->doc_job)
    return Reply(out, ERROR_INVALID_PRINTER_STATE);
  Printer* p = call.printer;
  if (datatype.empty())
    datatype = p->rec.datatype;
  if (datatype != kDatatypeEmf && datatype != kDatatypeRaw)
    return Reply(out, ERROR_INVALID_DATATYPE);
  Job job;
  job.rec.id = g_state->next_job++;
  job.rec.printer = p->rec.name;
  // Owner and computer come from the connection, never from the caller's arguments.
  job.owner_uid = CallerUid();
  job.rec.user = UserName(job.owner_uid);
  job.rec.machine = CallerMachine();
  job.rec.document = document;
  job.rec.notify = job.rec.user;
  job.rec.datatype = datatype;
  job.rec.processor = u"WINPRINT";
  job.rec.driver = p->rec.driver;
  job.rec.devmode = devmode;
  job.rec.status = JOB_STATUS_SPOOLING;
  StampNow(&job.rec);
  {
    rpc::ServerFileRights self;  // the spool file is the spooler's, private to it
    std::string folder = g_state->root + "/spool/PRINTERS";
    fs::create_directories(folder);
    job.spool_path = folder + "/" + std::to_string(job.rec.id) + ".spl";
    job.fd =
        open(job.spool_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (job.fd < 0)
      return Reply(out, win::Win32FromErrno(errno));
    fchmod(job.fd, 0600);
  }
  uint32_t job_id = job.rec.id;
  g_state->jobs[job_id] = std::move(job);
  p->jobs.push_back(job_id);
  RefreshPositions(p);
  call.handle->doc_job = job_id;
  Notify(kChangeAddJob, &g_state->jobs[job_id].rec);
  out.U32(ERROR_SUCCESS);
  out.U32(job_id);
  return RPC_S_OK;
}

DWORD SWritePrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  in.Context(&id);
  in.BlockView(&data, &size, kMaxWrite);
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  auto it = g_state->jobs.find(call.handle->doc_job);
  if (!call.handle->doc_job || it == g_state->jobs.end())
    return Reply(out, ERROR_SPL_NO_STARTDOC);
  Job& job = it->second;
  if (job.cancel)
    return Reply(out, ERROR_PRINT_CANCELLED);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(job.fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Reply(out, win::Win32FromErrno(errno));
    }
    done += static_cast<size_t>(n);
  }
  job.rec.size += size;
  Notify(kChangeWriteJob, &job.rec);
  out.U32(ERROR_SUCCESS);
  out.U32(size);
  return RPC_S_OK;
}

DWORD SEndDocPrinter(Reader& in, Writer& out) {
  rpc::ContextId id;
  uint32_t pages = 0;
  in.Context(&id);
  in.U32(&pages);
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  auto it = g_state->jobs.find(call.handle->doc_job);
  if (!call.handle->doc_job || it == g_state->jobs.end())
    return Reply(out, ERROR_SPL_NO_STARTDOC);
  Job& job = it->second;
  close(job.fd);
  job.fd = -1;
  job.queued = true;
  job.rec.total_pages = pages;
  call.handle->doc_job = 0;
  Notify(kChangeSetJob, &job.rec);
  // The job prints either way; a failed save only means it would not survive a restart.
  return Reply(out, PersistJobs());
}

DWORD SGetJob(Reader& in, Writer& out) {
  rpc::ContextId id;
  uint32_t job_id = 0;
  in.Context(&id);
  in.U32(&job_id);
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  auto it = g_state->jobs.find(job_id);
  if (it == g_state->jobs.end() || Upper(it->second.rec.printer) != Upper(call.printer->rec.name))
    return Reply(out, ERROR_INVALID_PARAMETER);
  out.U32(ERROR_SUCCESS);
  JobRecord rec = RecordForCaller(it->second.rec, it->second.owner_uid);
  Put(out, rec);
  return RPC_S_OK;
}

DWORD SSetJob(Reader& in, Writer& out) {
  rpc::ContextId id;
  uint32_t job_id = 0, command = 0;
  in.Context(&id);
  in.U32(&job_id);
  in.U32(&command);
  DECODE(in);
  Impersonation imp;
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  auto it = g_state->jobs.find(job_id);
  if (it == g_state->jobs.end() || Upper(it->second.rec.printer) != Upper(call.printer->rec.name))
    return Reply(out, ERROR_INVALID_PARAMETER);
  Job& job = it->second;
  if (!MayControl(job))
    return Reply(out, ERROR_ACCESS_DENIED);
  switch (command) {
    case 0:
      break;
    case JOB_CONTROL_PAUSE:
      job.rec.status |= JOB_STATUS_PAUSED;
      break;
    case JOB_CONTROL_RESUME:
      job.rec.status &= ~JOB_STATUS_PAUSED;
      break;
    case JOB_CONTROL_RESTART:
      job.rec.status &= ~(JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ);
      break;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      if (job.running || job.fd >= 0) {
        job.cancel = true;
        job.rec.status |= JOB_STATUS_DELETING;
      } else {
        RemoveJobLocked(call.printer, job_id);
        return Reply(out, ERROR_SUCCESS);
      }
      break;
    case JOB_CONTROL_SENT_TO_PRINTER:
      job.rec.status |= JOB_STATUS_PRINTED;
      break;
    default:
      return Reply(out, ERROR_INVALID_PARAMETER);
  }
  Notify(kChangeSetJob, &job.rec);
  return Reply(out, job.queued ? PersistJobs() : ERROR_SUCCESS);
}

DWORD SEnumJobs(Reader& in, Writer& out) {
  rpc::ContextId id;
  uint32_t first = 0, count = 0;
  in.Context(&id);
  in.U32(&first);
  in.U32(&count);
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  std::vector<JobRecord> list;
  uint32_t index = 0;
  for (uint32_t job : call.printer->jobs) {
    if (index++ < first)
      continue;
    if (list.size() >= count)
      break;
    const Job& entry = g_state->jobs[job];
    list.push_back(RecordForCaller(entry.rec, entry.owner_uid));
  }
  out.U32(ERROR_SUCCESS);
  PutList(out, list);
  return RPC_S_OK;
}

DWORD SGetPrinterData(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::u16string key, value;
  in.Context(&id);
  in.RefString(&key);
  in.RefString(&value);
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  auto it = call.printer->data.find({Upper(key), Upper(value)});
  if (it == call.printer->data.end())
    return Reply(out, ERROR_FILE_NOT_FOUND);
  out.U32(ERROR_SUCCESS);
  out.U32(it->second.first);
  out.Block(it->second.second.data(), it->second.second.size());
  return RPC_S_OK;
}

DWORD SSetPrinterData(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::u16string key, value;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  in.Context(&id);
  in.RefString(&key);
  in.RefString(&value);
  in.U32(&type);
  in.Block(&data, kMaxDataValue);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (key.empty() || key.size() > kMaxText || value.size() > kMaxText)
    return Reply(out, ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  call.printer->data[{Upper(key), Upper(value)}] = {type, std::move(data)};
  return Reply(out, Persist());
}

DWORD SDeletePrinterData(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::u16string key, value;
  in.Context(&id);
  in.RefString(&key);
  in.RefString(&value);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  if (call.printer->data.erase({Upper(key), Upper(value)}) == 0)
    return Reply(out, ERROR_FILE_NOT_FOUND);
  return Reply(out, Persist());
}

DWORD SXcvData(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::u16string name;
  std::vector<uint8_t> input;
  uint32_t out_max = 0;
  in.Context(&id);
  in.RefString(&name);
  in.Block(&input, kMaxDataValue);
  in.OutMax(&out_max);
  DECODE(in);
  if (out_max > kMaxDataValue)
    return Reply(out, ERROR_INVALID_PARAMETER);
  Handle* h = nullptr;
  if (LookupHandle(id, &h) != RPC_S_OK || h->kind != Handle::kXcv || !h->monitor->table)
    return Reply(out, ERROR_INVALID_HANDLE);
  auto xcv_data = h->monitor->table->pfnXcvDataPort;
  if (!xcv_data)
    return Reply(out, ERROR_INVALID_FUNCTION);
  std::vector<uint8_t> output(out_max);
  DWORD needed = 0;
  DWORD status;
  {
    // The monitor runs as the calling client, so it can check who asks.
    Impersonation imp;
    status = xcv_data(h->xcv, name.c_str(), input.empty() ? nullptr : input.data(),
                      static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                      out_max, &needed);
  }
  out.U32(ERROR_SUCCESS);
  out.U32(status);
  out.U32(needed);
  // Monitors report success in their own terms (TRUE/FALSE commands return 1 with output), so
  // the output goes back whatever the status, unless the monitor said it did not fit.
  uint32_t returned = status == ERROR_INSUFFICIENT_BUFFER || status == ERROR_MORE_DATA
                          ? 0
                          : std::min<uint32_t>(needed, out_max);
  out.Block(output.data(), returned);
  return RPC_S_OK;
}

DWORD SEnumPorts(Reader& in, Writer& out) {
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<PortRecord> list;
  for (auto& [key, port] : g_state->ports)
    list.push_back(port);
  out.U32(ERROR_SUCCESS);
  PutList(out, list);
  return RPC_S_OK;
}

DWORD SEnumMonitors(Reader& in, Writer& out) {
  DECODE(in);
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<MonitorRecord> list;
  for (auto& [key, m] : g_state->monitors)
    list.push_back(m->rec);
  out.U32(ERROR_SUCCESS);
  PutList(out, list);
  return RPC_S_OK;
}

DWORD SAddMonitor(Reader& in, Writer& out) {
  MonitorRecord rec;
  Get(in, &rec);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (!ValidName(rec.name) || rec.dll.empty() || rec.dll.find(u'/') != std::u16string::npos ||
      rec.dll.find(u'\\') != std::u16string::npos)
    return Reply(out, ERROR_INVALID_PARAMETER);
  if (rec.environment.empty())
    rec.environment = kEnvironmentX64;
  if (rec.environment != kEnvironmentX64)
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  std::lock_guard<std::mutex> guard(g_state->lock);
  if (g_state->monitors.count(Upper(rec.name)))
    return Reply(out, ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
  auto m = std::make_unique<Monitor>();
  m->rec = rec;
  {
    // The monitor starts as the spooler, not as whoever added it.
    RpcRevertToSelf();
    DWORD st = LoadMonitor(m.get());
    RpcImpersonateClient(nullptr);
    if (st != ERROR_SUCCESS)
      return Reply(out, st);
  }
  g_state->monitors[Upper(rec.name)] = std::move(m);
  return Reply(out, Persist());
}

DWORD SDeleteMonitor(Reader& in, Writer& out) {
  std::u16string name;
  in.RefString(&name);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(g_state->lock);
  auto it = g_state->monitors.find(Upper(name));
  if (it == g_state->monitors.end())
    return Reply(out, ERROR_UNKNOWN_PRINT_MONITOR);
  for (auto& [key, p] : g_state->printers) {
    auto port = g_state->ports.find(Upper(p->rec.port));
    if (port != g_state->ports.end() && Upper(port->second.monitor) == Upper(name))
      return Reply(out, ERROR_PRINT_MONITOR_IN_USE);
  }
  UnloadMonitor(it->second.get());
  g_state->monitors.erase(it);
  return Reply(out, Persist());
}

bool KnownEnvironment(const std::u16string& env) {
  return env == kEnvironmentX64 || env == kEnvironmentX86;
}

DWORD SGetDriverDirectory(Reader& in, Writer& out) {
  std::u16string env;
  bool present = false;
  in.String(&env, &present);
  DECODE(in);
  if (env.empty())
    env = kEnvironmentX64;
  if (!KnownEnvironment(env))
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  out.U32(ERROR_SUCCESS);
  out.String(win::Utf8ToUtf16(DriverFolder(env)));
  return RPC_S_OK;
}

std::string BaseName(const std::u16string& path) {
  std::string p = Narrow(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Copies a driver file (named by the caller, read with the caller's rights) into the
// spooler's driver folder with mode 0644, or 0755 for a program.
DWORD CopyDriverFile(const std::u16string& source, const std::string& folder) {
  if (source.empty())
    return ERROR_SUCCESS;
  std::string name = BaseName(source);
  if (name.empty() || name == "." || name == "..")
    return ERROR_INVALID_PARAMETER;
  // Opened as the caller (the thread has the caller's file rights): a client cannot have the
  // spooler copy what it may not read.
  int in_fd = open(Narrow(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0)
    return win::Win32FromErrno(errno);
  mode_t mode = 0644;
  {
    const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
    struct stat st;
    if (fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (caller && caller->uid != 0 && st.st_uid != caller->uid && !(st.st_mode & S_IROTH))) {
      close(in_fd);
      return ERROR_ACCESS_DENIED;
    }
    // Programs among the driver's files (its engine) stay programs.
    if (st.st_mode & S_IXUSR)
      mode = 0755;
  }
  // The copy in the driver folder is the spooler's.
  rpc::ServerFileRights self;
  std::string target = folder + "/" + name;
  std::string temp = target + ".tmp";
  int out_fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out_fd < 0) {
    close(in_fd);
    return win::Win32FromErrno(errno);
  }
  fchmod(out_fd, mode);
  char buffer[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in_fd, buffer, sizeof(buffer))) > 0)
    ok = ok && write(out_fd, buffer, static_cast<size_t>(n)) == n;
  ok = ok && n == 0;
  close(in_fd);
  close(out_fd);
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

// The plain file names of a driver's dependent files (names that could leave the folder are
// skipped).
std::vector<std::string> DependentNames(const DriverRecord& rec) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < rec.dependent_files.size()) {
    size_t end = rec.dependent_files.find(u'\0', start);
    if (end == std::u16string::npos)
      end = rec.dependent_files.size();
    std::string name = BaseName(rec.dependent_files.substr(start, end - start));
    if (!name.empty() && name != "." && name != "..")
      names.push_back(name);
    start = end + 1;
  }
  return names;
}

DWORD SAddPrinterDriver(Reader& in, Writer& out) {
  DriverRecord rec;
  uint32_t flags = 0;
  Get(in, &rec);
  in.U32(&flags);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (rec.environment.empty())
    rec.environment = kEnvironmentX64;
  if (!KnownEnvironment(rec.environment))
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  if (!ValidName(rec.name) || rec.driver_path.empty())
    return Reply(out, ERROR_INVALID_PARAMETER);
  std::string folder = DriverFolder(rec.environment) + "/3";
  std::error_code ec;
  {
    rpc::ServerFileRights self;
    fs::create_directories(folder, ec);
  }
  if (flags & (APD_COPY_ALL_FILES | APD_COPY_NEW_FILES)) {
    std::vector<std::u16string> files = {rec.driver_path, rec.data_file, rec.config_file,
                                         rec.help_file};
    size_t start = 0;
    while (start < rec.dependent_files.size()) {
      size_t end = rec.dependent_files.find(u'\0', start);
      if (end == std::u16string::npos)
        end = rec.dependent_files.size();
      if (end > start)
        files.push_back(rec.dependent_files.substr(start, end - start));
      start = end + 1;
    }
    // A name without a folder is one the installer staged in the environment's driver folder.
    const std::u16string staging = win::Utf8ToUtf16(DriverFolder(rec.environment) + "/");
    for (const std::u16string& file : files) {
      const bool bare = file.find(u'/') == std::u16string::npos;
      if (DWORD st = CopyDriverFile(bare && !file.empty() ? staging + file : file, folder);
          st != ERROR_SUCCESS)
        return Reply(out, st);
    }
  }
  // The record keeps file names; the files themselves live in the driver folder.
  for (std::u16string* f : {&rec.driver_path, &rec.data_file, &rec.config_file, &rec.help_file})
    if (!f->empty())
      *f = win::Utf8ToUtf16(BaseName(*f));
  if (!fs::exists(folder + "/" + Narrow(rec.driver_path)))
    return Reply(out, ERROR_FILE_NOT_FOUND);
  rec.version = 3;
  if (rec.default_datatype.empty())
    rec.default_datatype = kDatatypeEmf;
  std::unique_lock<std::mutex> guard(g_state->lock);
  const bool upgrade = g_state->drivers.count({Upper(rec.environment), Upper(rec.name)}) != 0;
  g_state->drivers[{Upper(rec.environment), Upper(rec.name)}] = rec;
  DWORD status = Persist();
  std::vector<std::u16string> printers;
  if (upgrade && rec.environment == kEnvironmentX64)
    for (auto& [key, p] : g_state->printers)
      if (Upper(p->rec.driver) == Upper(rec.name))
        printers.push_back(p->rec.name);
  guard.unlock();
  DriverEvent(rec, DRIVER_EVENT_INITIALIZE);
  for (const std::u16string& printer : printers)
    UpgradePrinter(rec, printer);
  return Reply(out, status);
}

DWORD SGetPrinterDriver(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::u16string env;
  bool present = false;
  in.Context(&id);
  in.String(&env, &present);
  DECODE(in);
  if (env.empty())
    env = kEnvironmentX64;
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  auto it = g_state->drivers.find({Upper(env), Upper(call.printer->rec.driver)});
  if (it == g_state->drivers.end())
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  DriverRecord rec = it->second;
  std::u16string folder = win::Utf8ToUtf16(DriverFolder(rec.environment) + "/3/");
  for (std::u16string* f : {&rec.driver_path, &rec.data_file, &rec.config_file, &rec.help_file})
    if (!f->empty())
      *f = folder + *f;
  out.U32(ERROR_SUCCESS);
  Put(out, rec);
  return RPC_S_OK;
}

DWORD SEnumPrinterDrivers(Reader& in, Writer& out) {
  std::u16string env;
  bool present = false;
  in.String(&env, &present);
  DECODE(in);
  if (env.empty())
    env = kEnvironmentX64;
  if (env != kEnvironmentAll && !KnownEnvironment(env))
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<DriverRecord> list;
  for (auto& [key, rec] : g_state->drivers)
    if (env == kEnvironmentAll || key.first == Upper(env))
      list.push_back(rec);
  out.U32(ERROR_SUCCESS);
  PutList(out, list);
  return RPC_S_OK;
}

DWORD SDeletePrinterDriver(Reader& in, Writer& out) {
  std::u16string env, name;
  uint32_t flags = 0;
  bool present = false;
  in.String(&env, &present);
  in.RefString(&name);
  in.U32(&flags);
  DECODE(in);
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (env.empty())
    env = kEnvironmentX64;
  std::unique_lock<std::mutex> guard(g_state->lock);
  auto it = g_state->drivers.find({Upper(env), Upper(name)});
  if (it == g_state->drivers.end())
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  for (auto& [key, p] : g_state->printers)
    if (Upper(p->rec.driver) == Upper(name) && env == kEnvironmentX64)
      return Reply(out, ERROR_PRINTER_DRIVER_IN_USE);
  // The driver hears of its deletion first; the state is looked at again afterwards.
  DriverRecord driver = it->second;
  guard.unlock();
  DriverEvent(driver, DRIVER_EVENT_DELETE);
  guard.lock();
  it = g_state->drivers.find({Upper(env), Upper(name)});
  if (it == g_state->drivers.end())
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  for (auto& [key, p] : g_state->printers)
    if (Upper(p->rec.driver) == Upper(name) && env == kEnvironmentX64)
      return Reply(out, ERROR_PRINTER_DRIVER_IN_USE);
  if (flags & DPD_DELETE_ALL_FILES) {
    rpc::ServerFileRights self;
    std::string folder = DriverFolder(env) + "/3/";
    for (const std::u16string& f : {it->second.driver_path, it->second.data_file,
                                    it->second.config_file, it->second.help_file})
      if (!f.empty())
        unlink((folder + Narrow(f)).c_str());
    // Dependent files go too, unless another driver of the environment lists them.
    for (const std::string& name : DependentNames(it->second)) {
      bool shared = false;
      for (auto& [key, other] : g_state->drivers)
        if (key != it->first && key.first == it->first.first)
          for (const std::string& other_name : DependentNames(other))
            shared = shared || Upper(win::Utf8ToUtf16(other_name)) == Upper(win::Utf8ToUtf16(name));
      if (!shared)
        unlink((folder + name).c_str());
    }
  }
  g_state->drivers.erase(it);
  return Reply(out, Persist());
}

// Waits for changes after `after`, at most `timeout` ms (bounded), and returns those of the
// printer the handle names.
DWORD SWaitForChange(Reader& in, Writer& out) {
  rpc::ContextId id;
  uint32_t after = 0, timeout = 0;
  in.Context(&id);
  in.U32(&after);
  in.U32(&timeout);
  DECODE(in);
  timeout = std::min(timeout, kMaxWaitMs);
  std::unique_lock<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS && call.status != ERROR_PRINTER_DELETED)
    return Reply(out, call.status);
  std::u16string printer = Upper(call.handle->printer);
  auto pending = [&] {
    for (const auto& [c, owner] : g_state->changes)
      if (c.sequence > after && (c.job.printer.empty() || Upper(c.job.printer) == printer))
        return true;
    return g_state->stopping;
  };
  g_state->changed.wait_for(guard, std::chrono::milliseconds(timeout), pending);
  std::vector<ChangeRecord> list;
  for (const auto& [c, owner] : g_state->changes) {
    if (c.sequence > after && (c.job.printer.empty() || Upper(c.job.printer) == printer)) {
      list.push_back(c);
      list.back().job = RecordForCaller(c.job, owner);
    }
  }
  out.U32(ERROR_SUCCESS);
  out.U32(g_state->sequence);
  PutList(out, list);
  return RPC_S_OK;
}

// ---- printer connections ----

// Splits "\\S\P" into a computer name of another computer and a printer name; false for
// anything else.
bool SplitConnectionName(const std::u16string& name,
                         std::u16string* server,
                         std::u16string* printer) {
  if (name.rfind(u"\\\\", 0) != 0)
    return false;
  size_t slash = name.find(u'\\', 2);
  if (slash == std::u16string::npos)
    return false;
  *server = name.substr(2, slash - 2);
  *printer = name.substr(slash + 1);
  if (server->empty() || server->size() > 15 || !ValidName(*printer))
    return false;
  for (char16_t c : *server)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
          c == u'-' || c == u'_'))
      return false;
  return Upper(*server) != Upper(rpc::LocalComputerName());
}

// Keeps the caller's connection to a printer of another computer, with the record the client
// read from that computer (it concerns this user alone). Replies whether it is new.
DWORD SAddPrinterConnection(Reader& in, Writer& out) {
  PrinterRecord rec;
  Get(in, &rec);
  DECODE(in);
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  if (caller && caller->remote)
    return Reply(out, ERROR_NOT_SUPPORTED);
  std::u16string server, printer;
  if (!SplitConnectionName(rec.name, &server, &printer))
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  if (!ValidDevMode(rec.devmode))
    return Reply(out, ERROR_INVALID_PARAMETER);
  rec.server = u"\\\\" + server;
  std::lock_guard<std::mutex> guard(g_state->lock);
  // Jobs are recorded here with this computer's copy of the driver.
  if (!g_state->drivers.count({Upper(kEnvironmentX64), Upper(rec.driver)}))
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  const std::pair<uint32_t, std::u16string> key{CallerUid(), Upper(rec.name)};
  auto it = g_state->connections.find(key);
  const bool added = it == g_state->connections.end();
  PrinterRecord previous = added ? PrinterRecord() : it->second;
  g_state->connections[key] = rec;
  if (DWORD st = Persist(); st != ERROR_SUCCESS) {
    if (added)
      g_state->connections.erase(key);
    else
      g_state->connections[key] = previous;
    return Reply(out, st);
  }
  out.U32(ERROR_SUCCESS);
  out.U32(added ? 1 : 0);
  return RPC_S_OK;
}

DWORD SDeletePrinterConnection(Reader& in, Writer& out) {
  std::u16string name;
  in.RefString(&name);
  DECODE(in);
  if (name.size() > kMaxText)
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  std::lock_guard<std::mutex> guard(g_state->lock);
  const std::pair<uint32_t, std::u16string> key{CallerUid(), Upper(name)};
  auto it = g_state->connections.find(key);
  if (it == g_state->connections.end())
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  PrinterRecord removed = std::move(it->second);
  g_state->connections.erase(it);
  if (DWORD st = Persist(); st != ERROR_SUCCESS) {
    g_state->connections[key] = std::move(removed);
    return Reply(out, st);
  }
  return Reply(out, ERROR_SUCCESS);
}

DWORD SShutdown(Reader& in, Writer& out) {
  DECODE(in);
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  StopDaemon();
  return Reply(out, ERROR_SUCCESS);
}

// Queues the kept jobs again, in their order, each with its complete spool file; a job whose
// printer or spool file is gone, or that was being deleted, is dropped. A job that was printing
// when the spooler stopped starts again from its first page. Spool files that no kept job
// names (a job still being spooled) are removed.
void RestoreJobs(std::vector<StoredJob>& stored) {
  const std::string folder = g_state->root + "/spool/PRINTERS";
  std::set<std::string> kept;
  for (StoredJob& sj : stored) {
    auto printer = g_state->printers.find(Upper(sj.rec.printer));
    const std::string path = folder + "/" + std::to_string(sj.rec.id) + ".spl";
    struct stat st;
    if (printer == g_state->printers.end() || g_state->jobs.count(sj.rec.id) ||
        (sj.rec.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) ||
        lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    Job job;
    job.rec = sj.rec;
    job.rec.status &= ~(JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING);
    job.owner_uid = sj.owner_uid;
    job.spool_path = path;
    job.queued = true;
    g_state->next_job = std::max(g_state->next_job, sj.rec.id + 1);
    g_state->jobs[sj.rec.id] = std::move(job);
    printer->second->jobs.push_back(sj.rec.id);
    kept.insert(path);
  }
  for (auto& [name, p] : g_state->printers)
    RefreshPositions(p.get());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() == ".spl" && !kept.count(path))
      fs::remove(entry.path(), ec);
  }
  g_state->changed.notify_all();
}

// Loads the saved configuration at start: monitors first (they report their ports), then
// drivers and printers, whose runners start.
DWORD Restore() {
  StoredConfiguration config;
  if (DWORD st = LoadConfiguration(DatabasePath(), &config); st != ERROR_SUCCESS)
    return st;
  for (MonitorRecord& rec : config.monitors) {
    if (!ValidName(rec.name) || rec.dll.find(u'/') != std::u16string::npos)
      continue;
    auto m = std::make_unique<Monitor>();
    m->rec = rec;
    // A monitor that no longer loads stays registered, so that it can be deleted.
    LoadMonitor(m.get());
    g_state->monitors[Upper(rec.name)] = std::move(m);
  }
  for (DriverRecord& d : config.drivers)
    if (ValidName(d.name) && KnownEnvironment(d.environment))
      g_state->drivers[{Upper(d.environment), Upper(d.name)}] = d;
  for (StoredPrinter& stored : config.printers) {
    if (!ValidName(stored.rec.name) || !ValidDevMode(stored.rec.devmode) ||
        g_state->printers.count(Upper(stored.rec.name)))
      continue;
    auto p = std::make_unique<Printer>();
    p->rec = stored.rec;
    p->user_devmodes = std::move(stored.user_devmodes);
    p->data = std::move(stored.data);
    Printer* raw = p.get();
    g_state->printers[Upper(raw->rec.name)] = std::move(p);
    StartRunner(raw);
  }
  for (StoredConnection& c : config.connections) {
    std::u16string server, printer;
    if (SplitConnectionName(c.rec.name, &server, &printer) && c.rec.server == u"\\\\" + server &&
        ValidDevMode(c.rec.devmode))
      g_state->connections[{c.uid, Upper(c.rec.name)}] = std::move(c.rec);
  }
  RestoreJobs(config.jobs);
  return ERROR_SUCCESS;
}

const rpc::Routine kRoutines[kOpCount] = {
    SOpenPrinter,
    SClosePrinter,
    SGetPrinter,
    SSetPrinter,
    SEnumPrinters,
    SAddPrinter,
    SDeletePrinter,
    SAbortPrinter,
    SStartDocPrinter,
    SWritePrinter,
    SEndDocPrinter,
    SGetJob,
    SSetJob,
    SEnumJobs,
    SGetPrinterData,
    SSetPrinterData,
    SDeletePrinterData,
    SXcvData,
    SEnumPorts,
    SEnumMonitors,
    SAddMonitor,
    SDeleteMonitor,
    SGetDriverDirectory,
    SAddPrinterDriver,
    SGetPrinterDriver,
    SEnumPrinterDrivers,
    SDeletePrinterDriver,
    SWaitForChange,
    SShutdown,
    SAddPrinterConnection,
    SDeletePrinterConnection,
};

const RPC_SERVER_INTERFACE kServer = {kInterfaceId, 1, 0, kRoutines, kOpCount, nullptr};

}  // namespace

void StopDaemon() {
  g_stop = true;
  RpcMgmtStopServerListening(nullptr);
}

int RunDaemon(int ready_fd) {
  State state;
  state.root = win::MachineRoot();
  if (state.root.empty())
    return 2;
  for (const char* folder :
       {"/spool/PRINTERS", "/system", "/spool/drivers/x64/3", "/spool/drivers/W32X86/3"}) {
    std::error_code ec;
    fs::create_directories(state.root + folder, ec);
  }
  g_state = &state;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (Restore() != ERROR_SUCCESS) {
      g_state = nullptr;
      return 4;
    }
  }
  std::u16string protseq_l = u"ncalrpc", protseq_n = u"ncacn_np";
  std::u16string ep_l = kLocalEndpoint, ep_n = kPipeEndpoint;
  if (RpcServerUseProtseqEpW(protseq_l.data(), kRpcMaxCallsPerEndpoint, ep_l.data(),
                             rpc::kWorldAccess) != RPC_S_OK ||
      RpcServerUseProtseqEpW(protseq_n.data(), kRpcMaxCallsPerEndpoint, ep_n.data(),
                             rpc::kWorldAccess) != RPC_S_OK ||
      RpcServerRegisterIf(&kServer, nullptr, nullptr) != RPC_S_OK ||
      RpcServerListen(1, kRpcMaxCallsPerEndpoint, TRUE) != RPC_S_OK) {
    g_state = nullptr;
    return 3;
  }
  if (ready_fd >= 0) {
    (void)!write(ready_fd, "ready\n", 6);
    close(ready_fd);
  }
  RpcMgmtWaitServerListen();
  rpc::ServerShutdown();
  std::unique_lock<std::mutex> guard(state.lock);
  state.stopping = true;
  for (auto& [key, p] : state.printers) {
    for (uint32_t job : p->jobs)
      state.jobs[job].cancel = true;
    StopRunner(p.get(), guard);
  }
  for (auto& [key, m] : state.monitors)
    UnloadMonitor(m.get());
  for (auto& [id, job] : state.jobs)
    if (job.fd >= 0)
      close(job.fd);
  guard.unlock();
  g_state = nullptr;
  return 0;
}

}  // namespace spooler
