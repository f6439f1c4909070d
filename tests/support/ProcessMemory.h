// This process's resident memory as /proc/self/status reports it, for tests that bound what a
// load or a writer keeps in memory.
#pragma once

namespace tsl::testing {

// A field of /proc/self/status given with its colon ("VmRSS:", "VmHWM:"), in kB; -1 when the
// field is not there.
long ProcStatusKb(const char* field);

// Resets the peak resident size (VmHWM) to the current resident size, so that the peak read
// afterwards shows what ran since.
void ResetPeakResident();

}  // namespace tsl::testing
