// What the printer-interface half needs from the print-road half of the driver: merging one
// device mode into another by parts, sending a job's context to the port monitor, and the
// engine calls of the per-user set-up and of a new printer connection. The driver binds the
// real functions at attach; until then each call fails (returns FALSE), and tests bind doubles.
#pragma once

#include "driver/shared/DevMode.h"
#include "platform/win/Types.h"

// Merge parts: public fields always; the private settings body; the job-context block.
inline constexpr int kMergePublic = 1;
inline constexpr int kMergeBody = 2;
inline constexpr int kMergeJob = 4;
inline constexpr int kMergeSettings = kMergePublic | kMergeBody;
inline constexpr int kMergeAll = kMergePublic | kMergeBody | kMergeJob;

struct DriverLink {
  // Merges `source` into `target` (the caller holds the target's write lock); the result of
  // the public-field merge.
  BOOL (*merge)(DevModeHolder* target, DevModeHolder* source, int parts) = nullptr;
  // Sends the application side's job context of `job_id` to the printer's port monitor.
  BOOL (*send_job_context)(HANDLE printer, DWORD job_id) = nullptr;
  // Asks the user's engine to install the default profiles for the printer.
  BOOL (*setup_user_at_engine)(const char16_t* printer_name) = nullptr;
  // Starts the user's engine when needed and registers the printer connection with it.
  BOOL (*add_connection_at_engine)(const char16_t* printer_name) = nullptr;
  // The process id of the engine the driver is bound to, 0 when none.
  DWORD (*engine_process_id)() = nullptr;
};

// Binds the link (copied); a default-constructed one unbinds everything.
void SetDriverLink(const DriverLink& link);
const DriverLink& GetDriverLink();

// The calls through the link; FALSE (0) when the function is not bound.
BOOL MergeDevMode(DevModeHolder* target, DevModeHolder* source, int parts);
