// The spooler daemon's settings, read once at start from the values of
// HKLM\SYSTEM\CurrentControlSet\Control\Print. A value that is missing, of another type or out of
// its range gives the default. Internal to platform/spooler.
#pragma once

#include <chrono>
#include <cstdint>

namespace spooler::daemon {

inline constexpr char16_t kSettingsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print";
// The most one job may spool, in MB (1..4095: a job's size is counted in 32 bits).
inline constexpr char16_t kMaxJobSizeValue[] = u"MaxJobSizeMB";
inline constexpr uint32_t kDefaultMaxJobSizeMb = 512;
// How long a failed job stays queued with its spool file, in seconds (at least 1).
inline constexpr char16_t kFailedJobLifetimeValue[] = u"FailedJobLifetime";
inline constexpr uint32_t kDefaultFailedJobLifetimeS = 3600;

// What one account other than root and the administrators may hold in the spool folder at once:
// bytes of all its jobs, in MB (1..1048576), and jobs (1..100000).
inline constexpr char16_t kMaxAccountSpoolValue[] = u"MaxSpoolPerAccountMB";
inline constexpr uint32_t kDefaultMaxAccountSpoolMb = 2048;
inline constexpr char16_t kMaxAccountJobsValue[] = u"MaxJobsPerAccount";
inline constexpr uint32_t kDefaultMaxAccountJobs = 100;

struct DaemonSettings {
  uint64_t max_job_bytes = uint64_t{kDefaultMaxJobSizeMb} << 20;
  uint64_t max_account_bytes = uint64_t{kDefaultMaxAccountSpoolMb} << 20;
  uint32_t max_account_jobs = kDefaultMaxAccountJobs;
  std::chrono::seconds failed_job_lifetime{kDefaultFailedJobLifetimeS};
};

DaemonSettings ReadDaemonSettings();

}  // namespace spooler::daemon
