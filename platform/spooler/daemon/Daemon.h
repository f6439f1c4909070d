// The spooler daemon: its state (printers, drivers, monitors and ports, jobs), its RPC
// routines and the job runner. Used by the spoolsv program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spooler/Protocol.h"
#include "platform/spooler/SpoolFile.h"
#include "platform/spooler/WinSpool.h"

namespace spooler {

// Serves the spooler interface for the machine root until a Shutdown call (from an
// administrator) or StopDaemon. Returns the exit code.
int RunDaemon(int ready_fd);
void StopDaemon();

// What the job runner needs of a job, and what it reports back.
struct RunRequest {
  uint32_t job_id = 0;
  std::u16string printer;
  std::u16string port;
  std::u16string document;
  std::u16string datatype;
  std::string spool_path;
  std::string driver_path;
  std::vector<uint8_t> printer_devmode;
  const MONITOR2* monitor = nullptr;
  HANDLE monitor_handle = nullptr;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual bool Cancelled() = 0;
  virtual void PagePrinted(uint32_t pages, uint32_t bytes) = 0;
  // The driver's DevQueryPrintEx refused the job, with its reason.
  virtual void Held(const std::u16string& reason) { (void)reason; }
  // The driver says why the job fails: the job's status text once it has failed.
  virtual void FailureReason(const std::u16string& reason) { (void)reason; }
};

// Why the job whose spool file is at `path` cannot print from it, in words (the file is missing,
// unreadable, or not a regular file of the spooler's own); empty when it can.
std::u16string SpoolFileProblem(const std::string& path);

// Runs one job: the driver's DevQueryPrintEx (a refusal holds the job: ERROR_INVALID_PRINTER_STATE
// after RunObserver::Held), then the monitor's port and, for EMF jobs, the driver's hooks.
// Returns ERROR_SUCCESS, ERROR_PRINT_CANCELLED, or the failure.
DWORD RunJob(const RunRequest& request, RunObserver* observer);

}  // namespace spooler
