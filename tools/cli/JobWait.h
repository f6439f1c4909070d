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
#include "tools/cli/Progress.h"

namespace cli {

// Polls job `job` of the open `printer` every 100 ms, for up to `timeout_ms`, until it has
// left the queue. `progress`, when given, shows the pages written so far of the job's total as
// the spooler counts them. False, with *error set, when the job stops with an error or the
// wait runs out.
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
      // No such job any more: every page is written.
      if (progress && total > 0)
        progress->Show(total, total);
      return true;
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
