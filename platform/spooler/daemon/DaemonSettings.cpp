/*
 * Reads the daemon's limits from the registry, each through one bounded read that falls back to
 * its default, so a bad value cannot stop the start. Sizes are then turned from MB into bytes.
 */
#include "platform/spooler/daemon/DaemonSettings.h"

#include "platform/registry/Registry.h"

namespace spooler::daemon {

namespace {

// The DWORD `name` under the settings key when it lies in [low, high]; `fallback` otherwise.
uint32_t ReadBounded(const char16_t* name, uint32_t low, uint32_t high, uint32_t fallback) {
  DWORD data = 0, size = sizeof(data);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &data,
                   &size) != ERROR_SUCCESS ||
      data < low || data > high)
    return fallback;
  return data;
}

}  // namespace

DaemonSettings ReadDaemonSettings() {
  DaemonSettings settings;
  // Widened before the shift: 4095 MB gives 4293918720 bytes, just under 2^32, while the account
  // limit can reach 2^40.
  settings.max_job_bytes = uint64_t{ReadBounded(kMaxJobSizeValue, 1, 4095, kDefaultMaxJobSizeMb)}
                           << 20;
  settings.max_account_bytes =
      uint64_t{ReadBounded(kMaxAccountSpoolValue, 1, 1u << 20, kDefaultMaxAccountSpoolMb)} << 20;
  settings.max_account_jobs = ReadBounded(kMaxAccountJobsValue, 1, 100000, kDefaultMaxAccountJobs);
  // Zero is out of range and gives the default.
  settings.failed_job_lifetime = std::chrono::seconds(
      ReadBounded(kFailedJobLifetimeValue, 1, UINT32_MAX, kDefaultFailedJobLifetimeS));
  return settings;
}

}  // namespace spooler::daemon
