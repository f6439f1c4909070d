// Waiting for a printed job to leave the spooler's queue, for the programs that print and wait.
// Inline, so that only the programs that print link the spooler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Progress.h"

namespace cli {

// How long the end of a job gone from the queue is awaited among the spooler's notifications.
// The removal arrives within the spooler's own poll; the bound holds for a machine too loaded
// to deliver it sooner.
inline constexpr DWORD kEndSettleMs = 30000;

// The end a job reached, as the spooler's change notifications report it. Opened before the
// job can end (before EndDoc), it sees every state the job goes through from then on, so that
// a job that leaves the queue between two looks (a failed job the spooler removes once its
// lifetime is over, a job deleted unprinted) is not taken for printed: only a job seen printed
// is.
class JobEndWatch {
 public:
  enum class End { kPrinted, kFailed, kNotPrinted };

  JobEndWatch() = default;
  JobEndWatch(const JobEndWatch&) = delete;
  JobEndWatch& operator=(const JobEndWatch&) = delete;
  ~JobEndWatch() {
    if (notification_ != INVALID_HANDLE_VALUE)
      FindClosePrinterChangeNotification(notification_);
  }

  // Starts watching the printer's jobs; false when the spooler gives no notification.
  bool Open(HANDLE printer) {
    WORD fields[] = {JOB_NOTIFY_FIELD_STATUS, JOB_NOTIFY_FIELD_STATUS_STRING};
    PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 2, fields};
    PRINTER_NOTIFY_OPTIONS options{2, 0, 1, &type};
    notification_ = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, &options);
    return notification_ != INVALID_HANDLE_VALUE;
  }

  // How job `job`, gone from the queue, ended: printed only when its last state seen says so;
  // failed when that state is an error it stopped with (not one a restart and a print
  // followed). The spooler delivers the changes within a poll of its own, so they are awaited
  // until the job's removal arrives, up to `settle_ms`.
  End Ended(DWORD job, DWORD settle_ms) {
    for (DWORD waited = 0;; waited += 50) {
      Collect(job);
      if (removed_ || waited >= settle_ms)
        break;
      Sleep(50);
    }
    if (last_status_ & JOB_STATUS_PRINTED)
      return End::kPrinted;
    if (last_status_ & (JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ))
      return End::kFailed;
    return End::kNotPrinted;
  }

  // What the spooler said last of the job's state (why it failed), or "".
  const std::u16string& status_text() const { return status_text_; }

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
      if (d.Type != JOB_NOTIFY_TYPE || d.Id != job)
        continue;
      if (d.Field == JOB_NOTIFY_FIELD_STATUS) {
        last_status_ = d.NotifyData.adwData[0];
        removed_ = removed_ || (last_status_ & JOB_STATUS_DELETED) != 0;
      } else if (d.Field == JOB_NOTIFY_FIELD_STATUS_STRING) {
        const auto* text = static_cast<const char16_t*>(d.NotifyData.Data.pBuf);
        const size_t units = d.NotifyData.Data.cbBuf / sizeof(char16_t);
        status_text_ = text == nullptr ? std::u16string()
                                       : std::u16string(text, std::find(text, text + units, 0));
      }
    }
    FreePrinterNotifyInfo(info);
  }

  HANDLE notification_ = INVALID_HANDLE_VALUE;
  DWORD last_status_ = 0;
  bool removed_ = false;
  std::u16string status_text_;
};

// The failure text of a job that stopped with an error, with the spooler's reason when it gave
// one.
inline std::string JobErrorText(const std::u16string& reason) {
  return "the job stopped with an error" +
         (reason.empty() ? std::string() : ": " + win::Utf16ToUtf8(reason));
}

// Polls job `job` of the open `printer` every 100 ms, for up to `timeout_ms`, until it has
// left the queue. `progress`, when given, shows the pages written so far of the job's total as
// the spooler counts them. False, with *error set, when the job stops with an error, the
// spooler cannot be asked about it, or the wait runs out. With `watch` (opened before the
// job could end), a job gone from the queue is printed only when the watch saw it printed.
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
        if (watch != nullptr) {
          switch (watch->Ended(job, kEndSettleMs)) {
            case JobEndWatch::End::kPrinted:
              break;
            case JobEndWatch::End::kFailed:
              *error = JobErrorText(watch->status_text());
              return false;
            case JobEndWatch::End::kNotPrinted:
              *error = "the job left the queue without being printed";
              return false;
          }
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
      *error = JobErrorText(record->pStatus ? std::u16string(record->pStatus) : std::u16string());
      return false;
    }
    Sleep(100);
  }
  *error = "the job did not leave the queue";
  return false;
}

// The printer a program that prints and waits opens before it ends its job, with the watch on
// how the printer's jobs end: a job that leaves the queue before the wait's first look is then
// not taken for printed unless it was seen printed.
class JobFollower {
 public:
  JobFollower() = default;
  JobFollower(const JobFollower&) = delete;
  JobFollower& operator=(const JobFollower&) = delete;
  ~JobFollower() {
    watch_.reset();
    if (handle_ != nullptr)
      ClosePrinter(handle_);
  }

  // Opens `printer` and starts watching its jobs; false, with the last error set, when the
  // printer cannot be opened.
  bool Open(const std::u16string& printer) {
    if (!OpenPrinterW(printer.c_str(), &handle_, nullptr)) {
      handle_ = nullptr;
      return false;
    }
    watch_ = std::make_unique<JobEndWatch>();
    if (!watch_->Open(handle_))
      watch_.reset();  // a spooler without notifications is only polled
    return true;
  }

  // WaitForJobToLeave on the printer opened, with the watch.
  bool Wait(DWORD job, DWORD timeout_ms, Progress* progress, std::string* error) {
    return WaitForJobToLeave(handle_, job, timeout_ms, progress, error, watch_.get());
  }

 private:
  HANDLE handle_ = nullptr;
  std::unique_ptr<JobEndWatch> watch_;
};

}  // namespace cli
