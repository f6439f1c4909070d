// The spooler daemon's state, shared by its routine files: one mutex guards the state; the job
// runners work outside it on copies of what they need. Internal to platform/spooler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rpc/Runtime.h"
#include "platform/spooler/Module.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/Procedures.h"
#include "platform/spooler/daemon/Daemon.h"
#include "platform/spooler/daemon/DaemonSettings.h"
#include "platform/spooler/daemon/Store.h"

namespace spooler::daemon {

using rpc::Reader;
using rpc::Writer;

constexpr uint32_t kMaxChanges = 256;
constexpr uint32_t kMaxWaitMs = 10000;
// Jobs of this many ordinary owners print side by side on one printer, each owner's one at a
// time in their order: a job waiting for its owner's conversion engine holds only that owner's
// jobs.
constexpr size_t kRunnersForAccounts = 4;
// Each printer has this many runner threads: one more than the ordinary owners may fill, kept
// for the administrators (root and the spooler's own account), so that no number of stalled
// jobs of other accounts stops theirs.
constexpr size_t kRunnersPerPrinter = kRunnersForAccounts + 1;

struct Job {
  JobRecord rec;
  uint32_t owner_uid = 0;
  std::string spool_path;
  int fd = -1;  // open while spooling
  bool queued = false;
  bool cancel = false;
  bool running = false;
  // Why the job failed, in words its driver (or its owner's engine, through SetJob at level 1)
  // gave while it ran: the status text of a job that ends in error, in place of the code's name,
  // until it runs again or is restarted.
  std::u16string failure_reason;
  // When the runner first saw the job in error; it is removed once that is older than the
  // failed-job lifetime.
  std::optional<std::chrono::steady_clock::time_point> failed_since;
};

struct Printer {
  PrinterRecord rec;
  std::map<uint32_t, std::vector<uint8_t>> user_devmodes;
  // The device modes sessions took of their own, by uid and session (empty: none yet, the
  // printer's defaults serve). Kept in memory only: a session that needs one asks again before
  // each change it makes. Bounded per account and freed with their sessions
  // (SessionDevModes.h).
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> session_devmodes;
  std::map<std::pair<std::u16string, std::u16string>, std::pair<uint32_t, std::vector<uint8_t>>>
      data;
  std::deque<uint32_t> jobs;  // ids in submission order
  std::vector<std::thread> runners;
  // The owners whose job is printing now, one job each; the printer is printing while any is.
  std::set<uint32_t> printing_owners;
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
  // The database keeps the ids below this one taken (TakeJobId).
  uint32_t job_ids_kept = 0;
  uint32_t sequence = 0;
  // Each change with the uid of the job's owner, who alone sees the job's private settings.
  std::deque<std::pair<ChangeRecord, uint32_t>> changes;
  bool stopping = false;
  std::string root;
  DaemonSettings settings;
};

extern State* g_state;
extern std::atomic<bool> g_stop;

constexpr uint32_t kChangeAddJob = 0x100, kChangeSetJob = 0x200, kChangeDeleteJob = 0x400,
                   kChangeWriteJob = 0x800, kChangePrinter = 0xFF;

// The caller's own thread identity for the length of a routine.
struct Impersonation {
  Impersonation() { RpcImpersonateClient(nullptr); }
  ~Impersonation() { RpcRevertToSelf(); }
};

// A context read and its printer found under the lock.
struct PrinterCall {
  Handle* handle = nullptr;
  Printer* printer = nullptr;
  DWORD status = ERROR_SUCCESS;
};

// Shared helpers (Daemon.cpp).
std::u16string Upper(std::u16string s);
std::string Narrow(const std::u16string& s);
uint32_t CallerUid();
bool CallerIsAdmin();
std::u16string UserName(uint32_t uid);
std::u16string CallerMachine();
bool ValidName(const std::u16string& name);
bool ValidDevMode(const std::vector<uint8_t>& devmode);
bool KnownEnvironment(const std::u16string& env);
std::string DriverFolder(const std::u16string& environment);
std::string MonitorFolder();
void Notify(uint32_t flags, const JobRecord* job);
Printer* FindPrinter(const std::u16string& name);
// The job numbered `id`; null when there is none. Called with the state's lock held.
Job* FindJob(uint32_t id);
void FillPrinterCounts(Printer* p);
void NameWithServer(PrinterRecord* rec);
PrinterRecord ConnectionView(const PrinterRecord& stored);
void RefreshPositions(Printer* p);
void RemoveJobLocked(Printer* p, uint32_t id);
void StartRunner(Printer* p);
void StopRunner(Printer* p, std::unique_lock<std::mutex>& guard);
DWORD LoadMonitor(Monitor* m);
void UnloadMonitor(Monitor* m);
DWORD Persist();
DWORD PersistJobs();
// The id of a new job. The database keeps ids taken a block at a time, so that a restart never
// gives one again while most jobs' starts write nothing (each write is a synced transaction).
uint32_t TakeJobId();
void DriverEvent(const DriverRecord& driver, DWORD event);
void PrinterEvent(const DriverRecord& driver, const std::u16string& printer, int event);
void UpgradePrinter(const DriverRecord& driver, const std::u16string& printer);
DWORD Reply(Writer& out, DWORD status);
// A successful answer that carries `list`.
template <class T>
DWORD ReplyList(Writer& out, std::vector<T>& list) {
  out.U32(ERROR_SUCCESS);
  PutList(out, list);
  return RPC_S_OK;
}
DWORD LookupHandle(const rpc::ContextId& id, Handle** handle);
void RundownHandle(void* object);
DWORD ParseName(const std::u16string& full, Handle* h, std::u16string* xcv_object);
PrinterCall ResolvePrinter(const rpc::ContextId& id);
bool SplitConnectionName(const std::u16string& name,
                         std::u16string* server,
                         std::u16string* printer);
bool MayControl(const Job& job);
void HidePrivatePart(std::vector<uint8_t>* devmode);
JobRecord RecordForCaller(const JobRecord& rec, uint32_t owner_uid);

// The routines, in the order of their procedure numbers (the table is in Daemon.cpp).
// Printers, their data, changes and connections (DaemonPrinters.cpp).
DWORD SOpenPrinter(Writer& out, std::u16string& name, uint32_t access);
DWORD SClosePrinter(Writer& out, const rpc::ContextId& id);
DWORD SGetPrinter(Writer& out, const rpc::ContextId& id, uint32_t level);
DWORD SSetPrinter(Writer& out,
                  const rpc::ContextId& id,
                  uint32_t level,
                  uint32_t command,
                  PrinterRecord& rec);
DWORD SEnumPrinters(Writer& out, uint32_t flags);
DWORD SAddPrinter(Writer& out, PrinterRecord& rec);
DWORD SDeletePrinter(Writer& out, const rpc::ContextId& id);
DWORD SGetPrinterData(Writer& out,
                      const rpc::ContextId& id,
                      std::u16string& key,
                      std::u16string& value);
DWORD SSetPrinterData(Writer& out,
                      const rpc::ContextId& id,
                      std::u16string& key,
                      std::u16string& value,
                      uint32_t type,
                      std::vector<uint8_t>& data);
DWORD SDeletePrinterData(Writer& out,
                         const rpc::ContextId& id,
                         std::u16string& key,
                         std::u16string& value);
DWORD SWaitForChange(Writer& out, const rpc::ContextId& id, uint32_t after, uint32_t timeout);
DWORD SAddPrinterConnection(Writer& out, PrinterRecord& rec);
DWORD SDeletePrinterConnection(Writer& out, std::u16string& name);
// Documents and jobs (DaemonJobs.cpp).
DWORD SAbortPrinter(Writer& out, const rpc::ContextId& id);
DWORD SStartDocPrinter(Writer& out,
                       const rpc::ContextId& id,
                       std::u16string& document,
                       std::u16string& output,
                       std::u16string& datatype,
                       std::vector<uint8_t>& devmode);
DWORD SWritePrinter(Writer& out, const rpc::ContextId& id, const proc::WriteData::Value& block);
DWORD SEndDocPrinter(Writer& out, const rpc::ContextId& id, uint32_t pages);
DWORD SGetJob(Writer& out, const rpc::ContextId& id, uint32_t job_id);
DWORD SSetJob(Writer& out, const rpc::ContextId& id, uint32_t job_id, uint32_t command);
// SetJob at level 1: the status text that says why the job fails, set by its owner (the engine
// that converts it) or an administrator.
DWORD SSetJobStatus(Writer& out, const rpc::ContextId& id, uint32_t job_id, std::u16string& text);
DWORD SEnumJobs(Writer& out, const rpc::ContextId& id, uint32_t first, uint32_t count);
// Ports, monitors and drivers (DaemonDrivers.cpp).
DWORD SXcvData(Writer& out,
               const rpc::ContextId& id,
               const std::u16string& name,
               std::vector<uint8_t>& input,
               uint32_t out_max);
DWORD SEnumPorts(Writer& out);
DWORD SEnumMonitors(Writer& out);
DWORD SAddMonitor(Writer& out, MonitorRecord& rec);
DWORD SDeleteMonitor(Writer& out, std::u16string& name);
DWORD SGetDriverDirectory(Writer& out, std::u16string& env);
DWORD SAddPrinterDriver(Writer& out, DriverRecord& rec, uint32_t flags);
DWORD SGetPrinterDriver(Writer& out, const rpc::ContextId& id, std::u16string& env);
DWORD SEnumPrinterDrivers(Writer& out, std::u16string& env);
DWORD SDeletePrinterDriver(Writer& out, std::u16string& env, std::u16string& name, uint32_t flags);

}  // namespace spooler::daemon
