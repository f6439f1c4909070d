// The spooler daemon: its shared helpers, the job runner, monitors, the database and restore at
// start, the routine table and the serving loop. The routines are in DaemonPrinters.cpp,
// DaemonJobs.cpp and DaemonDrivers.cpp; the state they share is in DaemonState.h.
#include "platform/spooler/daemon/Daemon.h"

#include <fcntl.h>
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
#include "platform/security/Security.h"
#include "platform/spooler/JobCreationMask.h"
#include "platform/spooler/Module.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/daemon/DaemonState.h"
#include "platform/spooler/daemon/Store.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace spooler {

namespace daemon {

namespace fs = std::filesystem;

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
  return win::Utf8ToUtf16(win::AccountNameOfUid(uid));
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
    if (const Job* known = FindJob(job->id))
      owner = known->owner_uid;
  }
  g_state->changes.emplace_back(std::move(change), owner);
  while (g_state->changes.size() > kMaxChanges)
    g_state->changes.pop_front();
  g_state->changed.notify_all();
}

Printer* FindPrinter(const std::u16string& name) {
  auto it = g_state->printers.find(Upper(name));
  return it == g_state->printers.end() ? nullptr : it->second.get();
}

Job* FindJob(uint32_t id) {
  auto it = g_state->jobs.find(id);
  return it == g_state->jobs.end() ? nullptr : &it->second;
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
    if (Job* job = FindJob(id))
      job->rec.position = pos++;
  }
}

// ---- job runner ----

class Observer : public RunObserver {
 public:
  explicit Observer(uint32_t id) : id_(id) {}
  // A job ends early when it is cancelled, and when the spooler stops (it then prints again
  // after the restart).
  bool Cancelled() override {
    std::lock_guard<std::mutex> guard(g_state->lock);
    const Job* job = FindJob(id_);
    return !job || job->cancel || g_state->stopping;
  }
  void Held(const std::u16string& reason) override {
    std::lock_guard<std::mutex> guard(g_state->lock);
    Job* job = FindJob(id_);
    if (!job)
      return;
    job->rec.status |= JOB_STATUS_BLOCKED_DEVQ;
    job->rec.status_text = reason;
  }
  void FailureReason(const std::u16string& reason) override {
    std::lock_guard<std::mutex> guard(g_state->lock);
    if (Job* job = FindJob(id_))
      job->failure_reason = reason;
  }
  void PagePrinted(uint32_t pages, uint32_t bytes) override {
    std::lock_guard<std::mutex> guard(g_state->lock);
    Job* job = FindJob(id_);
    if (!job)
      return;
    job->rec.pages_printed = pages;
    job->rec.bytes_printed = bytes;
    Notify(kChangeSetJob, &job->rec);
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
  // is gone: the next start lists that job failed for it, and it goes with the failed-job
  // lifetime.
  if (was_kept)
    (void)PersistJobs();
}

// Removes the printer's jobs that have been in error for longer than the failed-job lifetime,
// with their spool files; returns when the next of those left expires (max() for none). Called
// with the state's lock held.
std::chrono::steady_clock::time_point RemoveExpiredFailedJobs(Printer* p) {
  const auto now = std::chrono::steady_clock::now();
  auto next = std::chrono::steady_clock::time_point::max();
  std::vector<uint32_t> expired;
  for (uint32_t id : p->jobs) {
    Job* job = FindJob(id);
    if (!job)
      continue;
    if (!(job->rec.status & JOB_STATUS_ERROR) || job->running || !job->queued) {
      job->failed_since.reset();
      continue;
    }
    if (!job->failed_since)
      job->failed_since = now;
    const auto expiry = *job->failed_since + g_state->settings.failed_job_lifetime;
    if (expiry <= now)
      expired.push_back(id);
    else
      next = std::min(next, expiry);
  }
  for (uint32_t id : expired)
    RemoveJobLocked(p, id);
  return next;
}

// Whether the owner of a job is an administrator of the printers: root or the spooler's own
// account.
bool AdministratorOwner(uint32_t uid) {
  return uid == 0 || uid == getuid();
}

// The first job that may print now: queued, neither paused nor failed, and of an owner who
// has no job printing on this printer (each owner's jobs print in their order); an ordinary
// owner's only while fewer than kRunnersForAccounts ordinary owners print. Called with the
// state's lock held.
Job* NextRunnableJob(Printer* p) {
  const size_t ordinary =
      static_cast<size_t>(std::count_if(p->printing_owners.begin(), p->printing_owners.end(),
                                        [](uint32_t owner) { return !AdministratorOwner(owner); }));
  for (uint32_t id : p->jobs) {
    Job* job = FindJob(id);
    if (job && job->queued && !job->running &&
        !(job->rec.status & (JOB_STATUS_PAUSED | JOB_STATUS_ERROR)) &&
        !p->printing_owners.count(job->owner_uid) &&
        (AdministratorOwner(job->owner_uid) || ordinary < kRunnersForAccounts))
      return job;
  }
  return nullptr;
}

// What the job runner needs of `job` on `p`, copied so that it runs without the lock.
RunRequest RequestFor(const Printer* p, const Job& job) {
  RunRequest request;
  request.job_id = job.rec.id;
  request.printer = p->rec.name;
  request.port = p->rec.port;
  request.document = job.rec.document;
  request.datatype = job.rec.datatype;
  request.spool_path = job.spool_path;
  request.printer_devmode = job.rec.devmode.empty() ? p->rec.devmode : job.rec.devmode;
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
  return request;
}

// Records how job `id` of `owner` ended. Called with the state's lock held.
void FinishJob(Printer* p, uint32_t id, uint32_t owner, DWORD result) {
  p->printing_owners.erase(owner);
  if (p->printing_owners.empty())
    p->rec.status &= ~PRINTER_STATUS_PRINTING;
  // The owner's next job may start, in this runner or another.
  g_state->changed.notify_all();
  Job* job = FindJob(id);
  if (!job)
    return;
  job->running = false;
  job->rec.status &= ~JOB_STATUS_PRINTING;
  if (result == ERROR_SUCCESS) {
    job->rec.status |= JOB_STATUS_PRINTED;
    Notify(kChangeSetJob, &job->rec);
    RemoveJobLocked(p, id);
  } else if (g_state->stopping && !job->cancel) {
    // Cut off by the spooler's stop: the job stays queued with its spool file and prints again
    // from its first page after the restart (its engine replaces the pages it wrote).
    job->rec.pages_printed = 0;
    job->rec.bytes_printed = 0;
    job->failure_reason.clear();
    Notify(kChangeSetJob, &job->rec);
    (void)PersistJobs();
  } else if (result == ERROR_PRINT_CANCELLED || job->cancel) {
    RemoveJobLocked(p, id);
  } else {
    job->rec.status |= JOB_STATUS_ERROR;
    if (!job->failure_reason.empty())
      job->rec.status_text = job->failure_reason;
    else if (!(job->rec.status & JOB_STATUS_BLOCKED_DEVQ))
      job->rec.status_text = win::Utf8ToUtf16(win::StatusName(result));
    Notify(kChangeSetJob, &job->rec);
    (void)PersistJobs();  // as in RemoveJobLocked: no caller to answer
  }
}

// One of the printer's runners: prints one job at a time, a job of an owner no other runner
// of the printer is printing for.
void RunnerLoop(Printer* p) {
  std::unique_lock<std::mutex> guard(g_state->lock);
  while (!p->stopping && !g_state->stopping) {
    const auto next_expiry = RemoveExpiredFailedJobs(p);
    Job* next = NextRunnableJob(p);
    if (next == nullptr || (p->rec.status & PRINTER_STATUS_PAUSED)) {
      if (next_expiry == std::chrono::steady_clock::time_point::max())
        g_state->changed.wait(guard);
      else
        g_state->changed.wait_until(guard, next_expiry);
      continue;
    }
    if (next->cancel) {
      RemoveJobLocked(p, next->rec.id);
      continue;
    }
    const RunRequest request = RequestFor(p, *next);
    const uint32_t id = next->rec.id, owner = next->owner_uid;
    next->running = true;
    // A failure reason stays until the job is restarted: its owner may give it before the run.
    next->rec.status = (next->rec.status & ~JOB_STATUS_SPOOLING) | JOB_STATUS_PRINTING;
    p->printing_owners.insert(owner);
    p->rec.status |= PRINTER_STATUS_PRINTING;
    Notify(kChangeSetJob, &next->rec);
    guard.unlock();
    Observer observer(id);
    DWORD result = request.monitor ? RunJob(request, &observer) : ERROR_UNKNOWN_PORT;
    guard.lock();
    FinishJob(p, id, owner, result);
  }
}

void StartRunner(Printer* p) {
  for (size_t i = 0; i < kRunnersPerPrinter; ++i)
    p->runners.emplace_back(RunnerLoop, p);
}

// Stops the printer's runners, each after the job it is printing.
void StopRunner(Printer* p, std::unique_lock<std::mutex>& guard) {
  p->stopping = true;
  g_state->changed.notify_all();
  guard.unlock();
  for (std::thread& runner : p->runners)
    if (runner.joinable())
      runner.join();
  guard.lock();
  p->runners.clear();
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
  return SaveJobs(DatabasePath(), kept, std::max(g_state->next_job, g_state->job_ids_kept));
}

// Keeps the ids up to a block past the next one taken in the database. Called with the state
// locked, or at start.
void KeepJobIdsTaken() {
  constexpr uint32_t kJobIdBlock = 64;
  g_state->job_ids_kept =
      g_state->next_job < UINT32_MAX - kJobIdBlock ? g_state->next_job + kJobIdBlock : UINT32_MAX;
  rpc::ServerFileRights self;
  // A failed save only means that a restart may give these ids again.
  (void)SaveNextJobId(DatabasePath(), g_state->job_ids_kept);
}

uint32_t TakeJobId() {
  const uint32_t id = g_state->next_job++;
  if (g_state->next_job > g_state->job_ids_kept)
    KeepJobIdsTaken();
  return id;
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
      const Job* job = FindJob(h->doc_job);
      if (job && !job->queued)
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

// Reads a context and finds its printer under the lock.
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
bool ValidDevMode(const std::vector<uint8_t>& devmode) {
  return devmode.empty() || DevModeTotalSize(devmode.data(), devmode.size()) == devmode.size();
}
bool KnownEnvironment(const std::u16string& env) {
  return env == kEnvironmentX64 || env == kEnvironmentX86;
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

DWORD SShutdown(Writer& out) {
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  StopDaemon();
  return Reply(out, ERROR_SUCCESS);
}

// Queues the kept jobs again, in their order, each with its complete spool file; a job whose
// printer is gone, or that was being deleted, is dropped. A job whose spool file is missing or
// cannot be read stays listed, failed with the reason, so that its owner learns of it; it does
// not print. A job that was printing when the spooler stopped starts again from its first
// page. Spool files that no kept job names (a job still being spooled) are removed.
void RestoreJobs(std::vector<StoredJob>& stored) {
  const std::string folder = g_state->root + "/spool/PRINTERS";
  std::set<std::string> kept;
  for (StoredJob& sj : stored) {
    auto printer = g_state->printers.find(Upper(sj.rec.printer));
    if (printer == g_state->printers.end() || g_state->jobs.count(sj.rec.id) ||
        (sj.rec.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)))
      continue;
    Job job;
    job.rec = sj.rec;
    job.rec.status &= ~(JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING);
    // A job kept by a spooler that did not keep its submitter's mask gets the private one.
    if (!CreationMaskOfParameters(job.rec.parameters))
      job.rec.parameters = CreationMaskParameters(kUnknownCreationMask);
    job.owner_uid = sj.owner_uid;
    job.spool_path = folder + "/" + std::to_string(sj.rec.id) + ".spl";
    job.queued = true;
    if (std::u16string why = SpoolFileProblem(job.spool_path); !why.empty()) {
      job.rec.status |= JOB_STATUS_ERROR;
      job.rec.status_text = std::move(why);
    } else {
      kept.insert(job.spool_path);
    }
    g_state->next_job = std::max(g_state->next_job, sj.rec.id + 1);
    g_state->jobs[sj.rec.id] = std::move(job);
    printer->second->jobs.push_back(sj.rec.id);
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
  g_state->next_job = std::max(g_state->next_job, config.next_job_id);
  RestoreJobs(config.jobs);
  // Taken now, so that the first jobs' starts write nothing.
  KeepJobIdsTaken();
  return ERROR_SUCCESS;
}

// The dispatch table, generated from the interface's description.
#define TSL_ROUTINE(Name, opnum, ...) {opnum, rpc::Dispatch<proc::Name, S##Name>},
constexpr rpc::RoutineEntry kEntries[] = {TSL_SPOOLER_PROCEDURES(TSL_ROUTINE)};
#undef TSL_ROUTINE
constexpr auto kRoutines = rpc::RoutineTable<kOpCount>(kEntries);

const RPC_SERVER_INTERFACE kServer = {kInterfaceId, 1, 0, kRoutines.data(), kOpCount, nullptr};
}  // namespace daemon

namespace fs = std::filesystem;
using daemon::g_state;
using daemon::g_stop;
using daemon::kServer;
using daemon::Restore;
using daemon::State;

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
  state.settings = daemon::ReadDaemonSettings();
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
  // The jobs printing now end early and stay queued; no other starts.
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopping = true;
    state.changed.notify_all();
  }
  // Jobs stop with the spooler: a call to an engine that does not answer (a stopped process)
  // must not hold the runners, and with them the stop.
  rpc::AbandonClientCalls();
  rpc::ServerShutdown();
  std::unique_lock<std::mutex> guard(state.lock);
  for (auto& [key, p] : state.printers)
    StopRunner(p.get(), guard);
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
