// Printer change notifications in the client: a thread per notification long-polls the
// spooler's change list and signals an event that the kernel's waits see; FindNext hands over
// what has gathered since the last call.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/Sync.h"
#include "platform/spooler/ClientInternal.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

// How long one wait for changes is asked to last. The poller looks at stop only between waits, so
// this also affects how long closing a notification takes.
constexpr uint32_t kPollMs = 500;
constexpr size_t kMaxPending = 1024;

// State shared by one poller thread and the callers of FindNext. lock guards flags, jobs and
// discarded, and also covers setting and resetting the event. The handles, filter and job_fields
// are filled in before the thread starts and not changed while it runs; after then belongs to the
// poller alone.
struct Notification {
  HANDLE event = nullptr;
  HANDLE printer = nullptr;  // its own handle, so that the caller's may close first
  DWORD filter = 0;
  std::vector<WORD> job_fields;
  std::mutex lock;
  DWORD flags = 0;
  // The job's record at each change, in order, so that no state a job went through is lost
  // between two FindNext calls; at most kMaxPending, then the oldest are discarded.
  std::vector<JobRecord> jobs;
  bool discarded = false;
  std::atomic<bool> stop{false};
  std::thread poller;
  uint32_t after = 0;

  // Runs on the poller thread until stop is set or a wait fails. The wait itself is made without
  // the lock, so FindNext can collect results meanwhile.
  void Poll() {
    while (!stop) {
      std::vector<ChangeRecord> changes;
      uint32_t sequence = after;
      if (!WaitForChanges(printer, after, kPollMs, &sequence, &changes)) {
        // The spooler went away or the printer was deleted: report it once and stop.
        std::lock_guard<std::mutex> guard(lock);
        flags |= filter & PRINTER_CHANGE_PRINTER;
        SetEvent(event);
        return;
      }
      after = sequence;
      bool any = false;
      std::lock_guard<std::mutex> guard(lock);
      for (ChangeRecord& c : changes) {
        // A change counts only if it shares a bit with the filter, and only the shared bits are
        // reported.
        if (!(c.flags & filter))
          continue;
        flags |= c.flags & filter;
        // Changes without a job id add their flags but no record. With 1024 records waiting, the
        // next one pushes out the oldest and sets discarded, which FindNext passes on as
        // PRINTER_NOTIFY_INFO_DISCARDED.
        if (c.job.id) {
          if (jobs.size() >= kMaxPending) {
            jobs.erase(jobs.begin());
            discarded = true;
          }
          jobs.push_back(c.job);
        }
        any = true;
      }
      // Signalled while the lock is still held: FindNext empties the state and resets the event
      // under the same lock, so a reset cannot wipe out the signal for changes it has not taken.
      if (any)
        SetEvent(event);
    }
  }
};

// The mutex and the table are allocated once and never destroyed, so they stay usable while the
// process runs its static destructors.
std::mutex& TableLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<HANDLE, std::shared_ptr<Notification>>& Table() {
  static auto* table = new std::map<HANDLE, std::shared_ptr<Notification>>;
  return *table;
}

// Returns a shared reference, so the notification's memory stays valid for the caller even if
// another thread closes it meanwhile.
std::shared_ptr<Notification> Find(HANDLE handle) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = Table().find(handle);
  return it == Table().end() ? nullptr : it->second;
}

// Adds to both vectors together, because texts[i] must belong to data[i] when the block is laid
// out.
void AddText(std::vector<PRINTER_NOTIFY_INFO_DATA>* data,
             std::vector<std::u16string>* texts,
             const PRINTER_NOTIFY_INFO_DATA& head,
             const std::u16string& text) {
  data->push_back(head);
  texts->push_back(text);
}

}  // namespace

}  // namespace spooler

// The handle returned is the notification's own event, which is also its key in the table. The
// caller can therefore wait on it directly and pass it to the other two calls.
HANDLE FindFirstPrinterChangeNotification(HANDLE printer,
                                          DWORD filter,
                                          DWORD,
                                          LPVOID notify_options) {
  using namespace spooler;
  std::u16string name;
  if (!PrinterName(printer, &name))
    return INVALID_HANDLE_VALUE;
  if ((filter & (PRINTER_CHANGE_PRINTER | PRINTER_CHANGE_JOB)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto n = std::make_shared<Notification>();
  n->filter = filter;
  if (auto* options = static_cast<PRINTER_NOTIFY_OPTIONS*>(notify_options)) {
    if (options->Count > 16 || (options->Count && !options->pTypes)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    for (DWORD i = 0; i < options->Count; ++i) {
      const PRINTER_NOTIFY_OPTIONS_TYPE& type = options->pTypes[i];
      // Entries for other types, or with unusable field lists, are skipped without an error. If
      // several job entries are usable, the last one replaces the earlier fields.
      if (type.Type != JOB_NOTIFY_TYPE || type.Count > 64 || (type.Count && !type.pFields))
        continue;
      n->job_fields.assign(type.pFields, type.pFields + type.Count);
    }
  }
  if (!OpenPrinterW(name.c_str(), &n->printer, nullptr))
    return INVALID_HANDLE_VALUE;
  // Start after the changes already made.
  std::vector<ChangeRecord> none;
  if (!WaitForChanges(n->printer, UINT32_MAX, 0, &n->after, &none)) {
    ClosePrinter(n->printer);
    return INVALID_HANDLE_VALUE;
  }
  // Manual reset, initially unsignalled: once set, it stays signalled for all waiters until
  // FindNext resets it.
  n->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!n->event) {
    ClosePrinter(n->printer);
    return INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard<std::mutex> guard(TableLock());
    Table()[n->event] = n;
  }
  // Started last, when every field Poll reads is set. The lambda holds its own reference, which
  // keeps the notification alive while the thread runs.
  n->poller = std::thread([n] { n->Poll(); });
  return n->event;
}

BOOL FindNextPrinterChangeNotification(HANDLE notification, PDWORD change, LPVOID, LPVOID* info) {
  using namespace spooler;
  std::shared_ptr<Notification> n = Find(notification);
  if (!n) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<JobRecord> jobs;
  bool discarded = false;
  {
    // Takes the gathered state and clears it in one step. Swapping the records out keeps the lock
    // short, as the block is built after it is released.
    std::lock_guard<std::mutex> guard(n->lock);
    if (change)
      *change = n->flags;
    n->flags = 0;
    jobs.swap(n->jobs);
    discarded = n->discarded;
    n->discarded = false;
    ResetEvent(n->event);
  }
  if (!info)
    return TRUE;
  *info = nullptr;
  // The records first, then the texts and times they point to, in one block.
  std::vector<PRINTER_NOTIFY_INFO_DATA> data;
  std::vector<std::u16string> texts;  // one per record; empty for number fields
  std::vector<SYSTEMTIME> times;
  // Makes one record per job and requested field: 3 jobs with 2 supported fields give 6 records.
  // Unsupported fields add none.
  for (const JobRecord& job : jobs) {
    const uint32_t id = job.id;
    for (WORD field : n->job_fields) {
      PRINTER_NOTIFY_INFO_DATA head{};
      head.Type = JOB_NOTIFY_TYPE;
      head.Field = field;
      head.Id = id;
      switch (field) {
        case JOB_NOTIFY_FIELD_MACHINE_NAME:
          AddText(&data, &texts, head, job.machine);
          break;
        case JOB_NOTIFY_FIELD_USER_NAME:
          AddText(&data, &texts, head, job.user);
          break;
        case JOB_NOTIFY_FIELD_DOCUMENT:
          AddText(&data, &texts, head, job.document);
          break;
        case JOB_NOTIFY_FIELD_STATUS_STRING:
          AddText(&data, &texts, head, job.status_text);
          break;
        case JOB_NOTIFY_FIELD_SUBMITTED: {
          SYSTEMTIME t;
          std::memcpy(&t, job.submitted.data(), sizeof(t));
          // The block does not exist yet, so Reserved holds the index into times for now; the copy
          // loop below turns it into a pointer and clears it.
          head.Reserved = static_cast<DWORD>(times.size());
          times.push_back(t);
          head.NotifyData.Data.cbBuf = sizeof(SYSTEMTIME);
          data.push_back(head);
          texts.emplace_back();
          break;
        }
        case JOB_NOTIFY_FIELD_STATUS:
        case JOB_NOTIFY_FIELD_TOTAL_PAGES:
        case JOB_NOTIFY_FIELD_PAGES_PRINTED:
        case JOB_NOTIFY_FIELD_TOTAL_BYTES:
        case JOB_NOTIFY_FIELD_BYTES_PRINTED:
          head.NotifyData.adwData[0] = field == JOB_NOTIFY_FIELD_STATUS          ? job.status
                                       : field == JOB_NOTIFY_FIELD_TOTAL_PAGES   ? job.total_pages
                                       : field == JOB_NOTIFY_FIELD_PAGES_PRINTED ? job.pages_printed
                                       : field == JOB_NOTIFY_FIELD_TOTAL_BYTES   ? job.size
                                                                               : job.bytes_printed;
          data.push_back(head);
          texts.emplace_back();
          break;
        default:
          break;
      }
    }
  }
  // Block layout: header and records, then times, then texts. Room for at least one record is kept
  // even when there are none. A text "ab" takes (2 + 1) * 2 = 6 bytes with its terminator; an
  // empty one takes none.
  size_t fixed = offsetof(PRINTER_NOTIFY_INFO, aData) +
                 std::max<size_t>(data.size(), 1) * sizeof(PRINTER_NOTIFY_INFO_DATA);
  size_t total = fixed + times.size() * sizeof(SYSTEMTIME);
  for (const std::u16string& t : texts)
    total += t.empty() ? 0 : (t.size() + 1) * 2;
  auto* block = static_cast<uint8_t*>(std::calloc(1, total));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* out = reinterpret_cast<PRINTER_NOTIFY_INFO*>(block);
  out->Version = 2;
  out->Flags = discarded ? PRINTER_NOTIFY_INFO_DISCARDED : 0;
  out->Count = static_cast<DWORD>(data.size());
  size_t at = fixed;
  auto* time_base = block + at;
  at += times.size() * sizeof(SYSTEMTIME);
  if (!times.empty())
    std::memcpy(time_base, times.data(), times.size() * sizeof(SYSTEMTIME));
  for (size_t i = 0; i < data.size(); ++i) {
    // Number fields and empty texts match neither branch and are copied as they are, so an empty
    // text arrives with a null pointer and size 0.
    PRINTER_NOTIFY_INFO_DATA d = data[i];
    if (d.Field == JOB_NOTIFY_FIELD_SUBMITTED) {
      d.NotifyData.Data.pBuf = time_base + d.Reserved * sizeof(SYSTEMTIME);
      d.Reserved = 0;
    } else if (!texts[i].empty()) {
      size_t bytes = (texts[i].size() + 1) * 2;
      std::memcpy(block + at, texts[i].c_str(), bytes);
      d.NotifyData.Data.cbBuf = static_cast<DWORD>(bytes);
      d.NotifyData.Data.pBuf = block + at;
      at += bytes;
    }
    std::memcpy(&out->aData[i], &d, sizeof(d));
  }
  *info = out;
  return TRUE;
}

// One free is enough, as the records, times and texts share a single calloc block; pointers taken
// from the records end with it. Null is accepted.
BOOL FreePrinterNotifyInfo(PRINTER_NOTIFY_INFO* info) {
  std::free(info);
  return TRUE;
}

// Removing the entry under the table lock lets only one caller close a notification; a second gets
// ERROR_INVALID_HANDLE. The lock is released before the join, so calls for other notifications are
// not held up.
BOOL FindClosePrinterChangeNotification(HANDLE notification) {
  using namespace spooler;
  std::shared_ptr<Notification> n;
  {
    std::lock_guard<std::mutex> guard(TableLock());
    auto it = Table().find(notification);
    if (it == Table().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    n = it->second;
    Table().erase(it);
  }
  n->stop = true;
  // The poller uses both handles, so it must have ended before they are closed.
  if (n->poller.joinable())
    n->poller.join();
  ClosePrinter(n->printer);
  CloseHandle(n->event);
  return TRUE;
}
