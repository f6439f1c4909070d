// A spooler of one printer and one job, scripted in time, for the programs' wait on a job: any
// printer name opens the one printer, the job's record as GetJobW shows it and the change
// notifications of its status, delivered a set delay after each change. Time passes only by Sleep,
// so a script of minutes runs at once.
#pragma once

#include <string>
#include <vector>

#include "platform/spooler/WinSpool.h"

namespace fake_spooler {

// At `at_ms` the job's status becomes `status`, with the spooler's `text` on it. A status with
// JOB_STATUS_DELETED takes the job out of the queue.
struct Change {
  DWORD at_ms;
  DWORD status;
  std::u16string text;
};

inline constexpr DWORD kJob = 7;

// Starts a script: the clock at 0, job kJob queued with no status until the first change,
// each change's notification delivered `delivery_ms` after it; `notifications` false gives a
// spooler without change notifications.
void Play(std::vector<Change> changes, DWORD delivery_ms, bool notifications = true);

// The printer handle the fake answers to.
HANDLE Printer();

// The time the script has run, in milliseconds.
DWORD Now();

}  // namespace fake_spooler
