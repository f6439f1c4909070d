// The spooler daemon's document and job routines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>

#include "platform/kernel/Process.h"
#include "platform/spooler/JobCreationMask.h"
#include "platform/spooler/daemon/DaemonState.h"
#include "platform/win/CodePage.h"
#include "platform/win/Descriptor.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace spooler::daemon {

namespace fs = std::filesystem;

// Owner or administrator.
bool MayControl(const Job& job) {
  return CallerIsAdmin() || job.owner_uid == CallerUid();
}

// The driver's private part of a device mode (the bytes after the public DEVMODEW) holds the
// PDF password, the output path and the post-print command line. Zeroed, its length kept, the
// record stays well-formed and the driver reads it as having no private part.
void HidePrivatePart(std::vector<uint8_t>* devmode) {
  if (devmode->size() < kDevModeSizeOffset + 4)
    return;
  const size_t public_size =
      (*devmode)[kDevModeSizeOffset] | ((*devmode)[kDevModeSizeOffset + 1] << 8);
  if (public_size < devmode->size())
    std::fill(devmode->begin() + static_cast<std::ptrdiff_t>(public_size), devmode->end(),
              uint8_t{0});
}

// A job's record as the caller may see it: the private part only for the job's owner or an
// administrator.
JobRecord RecordForCaller(const JobRecord& rec, uint32_t owner_uid) {
  JobRecord copy = rec;
  if (!(CallerIsAdmin() || owner_uid == CallerUid()))
    HidePrivatePart(&copy.devmode);
  return copy;
}

DWORD SAbortPrinter(Writer& out, const rpc::ContextId& id) {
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

namespace {
// What one account holds in the spool folder: its jobs and their bytes. Called with the state's
// lock held.
struct AccountSpool {
  uint32_t jobs = 0;
  uint64_t bytes = 0;
};
AccountSpool SpoolOfAccount(uint32_t uid) {
  AccountSpool spool;
  for (const auto& [id, job] : g_state->jobs) {
    if (job.owner_uid != uid)
      continue;
    ++spool.jobs;
    spool.bytes += job.rec.size;
  }
  return spool;
}
}  // namespace

DWORD SStartDocPrinter(Writer& out,
                       const rpc::ContextId& id,
                       std::u16string& document,
                       std::u16string& /*output*/,
                       std::u16string& datatype,
                       std::vector<uint8_t>& devmode) {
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
  // Every account's jobs share the spool folder: an account at its bound of jobs starts no
  // other until one of its jobs ends. Root and the administrators are not bounded.
  if (!CallerIsAdmin() && SpoolOfAccount(CallerUid()).jobs >= g_state->settings.max_account_jobs)
    return Reply(out, ERROR_NOT_ENOUGH_QUOTA);
  Job job;
  job.rec.id = TakeJobId();
  job.rec.printer = p->rec.name;
  // Owner and computer come from the connection, never from the caller's arguments.
  job.owner_uid = CallerUid();
  // The submitting process's file-creation mask goes with the job, to its driver and into the
  // database.
  std::optional<uint32_t> mask;
  if (const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
      caller && !caller->remote && caller->pid)
    mask = win::ProcessUmask(static_cast<pid_t>(caller->pid));
  job.rec.parameters = CreationMaskParameters(mask.value_or(kUnknownCreationMask));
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

namespace {
// The job that the document started through the handle of `call` writes into; null for a
// handle that did not resolve or has no document started, with call->status saying which.
// Called with the state's lock held.
Job* DocumentJob(PrinterCall* call) {
  if (call->status != ERROR_SUCCESS)
    return nullptr;
  Job* job = call->handle->doc_job ? FindJob(call->handle->doc_job) : nullptr;
  if (!job)
    call->status = ERROR_SPL_NO_STARTDOC;
  return job;
}

// The job `job_id` when it is queued on the printer that `call` resolved; null otherwise.
// Called with the state's lock held.
Job* PrinterJob(const PrinterCall& call, uint32_t job_id) {
  Job* job = FindJob(job_id);
  if (!job || Upper(job->rec.printer) != Upper(call.printer->rec.name))
    return nullptr;
  return job;
}
}  // namespace

DWORD SWritePrinter(Writer& out, const rpc::ContextId& id, const proc::WriteData::Value& block) {
  const uint8_t* data = block.data;
  uint32_t size = block.size;
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  Job* found = DocumentJob(&call);
  if (!found)
    return Reply(out, call.status);
  Job& job = *found;
  if (job.cancel)
    return Reply(out, ERROR_PRINT_CANCELLED);
  // A job past the size limit ends here, its spool file removed, so that one account cannot
  // fill the spool folder that every account's jobs share.
  // The same for the bytes of all the account's jobs, root and the administrators excepted.
  const bool past_account_bound = !CallerIsAdmin() && SpoolOfAccount(job.owner_uid).bytes + size >
                                                          g_state->settings.max_account_bytes;
  if (uint64_t{job.rec.size} + size > g_state->settings.max_job_bytes || past_account_bound) {
    RemoveJobLocked(call.printer, job.rec.id);
    call.handle->doc_job = 0;
    return Reply(out, ERROR_NOT_ENOUGH_QUOTA);
  }
  if (!win::WriteAll(job.fd, std::string_view(reinterpret_cast<const char*>(data), size)))
    return Reply(out, win::Win32FromErrno(errno));
  job.rec.size += size;
  Notify(kChangeWriteJob, &job.rec);
  out.U32(ERROR_SUCCESS);
  out.U32(size);
  return RPC_S_OK;
}

DWORD SEndDocPrinter(Writer& out, const rpc::ContextId& id, uint32_t pages) {
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  Job* found = DocumentJob(&call);
  if (!found)
    return Reply(out, call.status);
  Job& job = *found;
  close(job.fd);
  job.fd = -1;
  job.queued = true;
  job.rec.total_pages = pages;
  call.handle->doc_job = 0;
  Notify(kChangeSetJob, &job.rec);
  // The job prints either way; a failed save only means it would not survive a restart.
  return Reply(out, PersistJobs());
}

DWORD SGetJob(Writer& out, const rpc::ContextId& id, uint32_t job_id) {
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  const Job* job = PrinterJob(call, job_id);
  if (!job)
    return Reply(out, ERROR_INVALID_PARAMETER);
  out.U32(ERROR_SUCCESS);
  JobRecord rec = RecordForCaller(job->rec, job->owner_uid);
  Put(out, rec);
  return RPC_S_OK;
}

DWORD SSetJob(Writer& out, const rpc::ContextId& id, uint32_t job_id, uint32_t command) {
  Impersonation imp;
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  Job* found = PrinterJob(call, job_id);
  if (!found)
    return Reply(out, ERROR_INVALID_PARAMETER);
  Job& job = *found;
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
      job.failure_reason.clear();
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

DWORD SSetJobStatus(Writer& out, const rpc::ContextId& id, uint32_t job_id, std::u16string& text) {
  Impersonation imp;
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  Job* job = PrinterJob(call, job_id);
  if (!job)
    return Reply(out, ERROR_INVALID_PARAMETER);
  if (!MayControl(*job))
    return Reply(out, ERROR_ACCESS_DENIED);
  job->failure_reason = text;
  return Reply(out, ERROR_SUCCESS);
}

DWORD SEnumJobs(Writer& out, const rpc::ContextId& id, uint32_t first, uint32_t count) {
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
  return ReplyList(out, list);
}

}  // namespace spooler::daemon
