// The spooler's database, "<root>/spool/spooler.db": printers with their level-8 device mode,
// the per-user level-9 device modes, printer data, drivers, monitors, the users' printer
// connections and the queued jobs. The daemon saves its whole configuration after each change
// (changes are rare and small), the job list whenever a job is queued, changed or removed, and
// loads both at start.
// Ports belong to their monitors, which report them again when they are loaded. Internal to
// platform/spooler.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/spooler/Protocol.h"

namespace spooler {

struct StoredPrinter {
  PrinterRecord rec;
  std::map<uint32_t, std::vector<uint8_t>> user_devmodes;
  // (key, value) -> (type, data)
  std::map<std::pair<std::u16string, std::u16string>, std::pair<uint32_t, std::vector<uint8_t>>>
      data;
};

// A job whose spool file is complete. Its spool file is "<id>.spl" in the spool folder; the
// path is never stored.
struct StoredJob {
  JobRecord rec;
  uint32_t owner_uid = 0;
};

// One user's connection to a printer of another computer: the printer's record as that
// computer reported it, named "\\S\P" with server "\\S".
struct StoredConnection {
  uint32_t uid = 0;
  PrinterRecord rec;
};

struct StoredConfiguration {
  std::vector<StoredPrinter> printers;
  std::vector<DriverRecord> drivers;
  std::vector<MonitorRecord> monitors;
  std::vector<StoredConnection> connections;
  std::vector<StoredJob> jobs;  // loaded only; saved by SaveJobs
  // The id the next job gets, so that no id is given twice across restarts; loaded only (0 when
  // none was kept), saved by SaveJobs.
  uint32_t next_job_id = 0;
};

// Writes the configuration in one transaction, replacing what was stored. The file is created
// with mode 0600. Returns a Win32 status.
DWORD SaveConfiguration(const std::string& path, const StoredConfiguration& config);

// Replaces the stored jobs and the next job id with these in one transaction. Returns a Win32
// status.
DWORD SaveJobs(const std::string& path, const std::vector<StoredJob>& jobs, uint32_t next_job_id);

// Replaces the stored next job id only, leaving the stored jobs as they are. Returns a Win32
// status.
DWORD SaveNextJobId(const std::string& path, uint32_t next_job_id);

// Reads the configuration and the jobs; a missing file gives an empty one. Rows that do not decode
// are skipped, so a damaged row never stops the spooler from starting.
DWORD LoadConfiguration(const std::string& path, StoredConfiguration* config);

}  // namespace spooler
