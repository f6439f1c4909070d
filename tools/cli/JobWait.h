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

// Polls job `job` of the open `printer` every 100 ms, for up to `timeout_ms`, until it has
// left the queue. `progress`, when given, shows the pages written so far of the job's total as
// the spooler counts them. False, with *error set, when the job stops with an error, the
// spooler cannot be asked about it, or the wait runs out.
inline bool WaitForJobToLeave(HANDLE printer,
                              DWORD job,
                              DWORD timeout_ms,
                              Progress* progress,
                              std::string* error) {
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
