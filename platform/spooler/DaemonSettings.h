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

struct DaemonSettings {
  uint64_t max_job_bytes = uint64_t{kDefaultMaxJobSizeMb} << 20;
  std::chrono::seconds failed_job_lifetime{kDefaultFailedJobLifetimeS};
};

DaemonSettings ReadDaemonSettings();

}  // namespace spooler::daemon
