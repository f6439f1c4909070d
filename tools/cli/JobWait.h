// Waiting for a printed job to leave the spooler's queue, for the programs that print and wait.
// Inline, so that only the programs that print link the spooler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Progress.h"

namespace cli {

// The end a job reached, as the spooler's change notifications report it. Opened before the
// job can end (before EndDoc), it sees every state the job goes through from then on, so that
// a job that leaves the queue between two looks (a failed job the spooler removes once its
// lifetime is over) is still known to have failed.
class JobEndWatch {
 public:
  JobEndWatch() = default;
  JobEndWatch(const JobEndWatch&) = delete;
  JobEndWatch& operator=(const JobEndWatch&) = delete;
  ~JobEndWatch() {
    if (notification_ != INVALID_HANDLE_VALUE)
      FindClosePrinterChangeNotification(notification_);
  }

  // Starts watching the printer's jobs; false when the spooler gives no notification.
  bool Open(HANDLE printer) {
    WORD fields[] = {JOB_NOTIFY_FIELD_STATUS};
    PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 1, fields};
    PRINTER_NOTIFY_OPTIONS options{2, 0, 1, &type};
    notification_ = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, &options);
    return notification_ != INVALID_HANDLE_VALUE;
  }

  // True when the last state seen of job `job` is an error it stopped with (not a restart
  // nor a printed job after it). The spooler delivers the changes within a poll of its own,
  // so the reports are awaited up to `settle_ms` for the job's removal to arrive.
  bool Failed(DWORD job, DWORD settle_ms) {
    if (notification_ == INVALID_HANDLE_VALUE)
      return false;
    for (DWORD waited = 0;; waited += 50) {
      Collect(job);
      if (removed_ || waited >= settle_ms)
        break;
      Sleep(50);
    }
    return (last_status_ & (JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ)) != 0 &&
           (last_status_ & JOB_STATUS_PRINTED) == 0;
  }

 private:
  void Collect(DWORD job) {
    PRINTER_NOTIFY_INFO* info = nullptr;
    DWORD change = 0;
    if (!FindNextPrinterChangeNotification(notification_, &change, nullptr,
                                           reinterpret_cast<LPVOID*>(&info)) ||
        info == nullptr)
      return;
    for (DWORD i = 0; i < info->Count; ++i) {
      const PRINTER_NOTIFY_INFO_DATA& d = info->aData[i];
      if (d.Type != JOB_NOTIFY_TYPE || d.Field != JOB_NOTIFY_FIELD_STATUS || d.Id != job)
        continue;
      last_status_ = d.NotifyData.adwData[0];
      removed_ = removed_ || (last_status_ & JOB_STATUS_DELETED) != 0;
    }
    FreePrinterNotifyInfo(info);
  }

  HANDLE notification_ = INVALID_HANDLE_VALUE;
  DWORD last_status_ = 0;
  bool removed_ = false;
};

// Polls job `job` of the open `printer` every 100 ms, for up to `timeout_ms`, until it has
// left the queue. `progress`, when given, shows the pages written so far of the job's total as
// the spooler counts them. False, with *error set, when the job stops with an error, the
// spooler cannot be asked about it, or the wait runs out. With `watch` (opened before the
// job could end), a job gone from the queue whose last state was an error is a failure too.
inline bool WaitForJobToLeave(HANDLE printer,
                              DWORD job,
                              DWORD timeout_ms,
                              Progress* progress,
                              std::string* error,
                              JobEndWatch* watch = nullptr) {
  DWORD total = 0;
  std::vector<uint8_t> info(1024);
  for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
    DWORD needed = 0;
    if (!GetJobW(printer, job, 1, info.data(), static_cast<DWORD>(info.size()), &needed)) {
      // A record larger than the buffer (long names): ask again with the size it needs.
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        info.resize(std::max<size_t>(needed, info.size() * 2));
        continue;
      }
      // The spooler answers a job it no longer holds so: every page is written.
      const DWORD failure = GetLastError();
      if (failure == ERROR_INVALID_PARAMETER) {
        if (watch != nullptr && watch->Failed(job, 5000)) {
          *error = "the job stopped with an error";
          return false;
        }
        if (progress && total > 0)
          progress->Show(total, total);
        return true;
      }
      // Any other failure (a closed handle, a spooler that went away, no right to look) says
      // nothing about the job: it is not reported as printed.
      *error = "the job could not be followed: " + SystemText(failure);
      return false;
    }
    const auto* record = reinterpret_cast<const JOB_INFO_1W*>(info.data());
    if (progress && record->TotalPages > 0) {
      total = record->TotalPages;
      progress->Show(record->PagesPrinted, total);
    }
    if (record->Status & (JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ)) {
      *error = "the job stopped with an error" +
               (record->pStatus ? ": " + win::Utf16ToUtf8(record->pStatus) : std::string());
      return false;
    }
    Sleep(100);
  }
  *error = "the job did not leave the queue";
  return false;
}

}  // namespace cli
