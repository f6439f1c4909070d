// Sweeps of a product program over many hostile inputs: each input runs as its own process,
// a few at a time, and each run is judged as it ends. The time bound is on processor time,
// which follows from the input whatever else the machine runs; a far larger wall-clock bound
// ends a run that hangs without computing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tsl::testing {

struct BoundedRun {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string input;              // named in failure messages
  std::string output;             // removed once the run has ended
};

struct BoundedLimits {
  size_t workers = 2;
  double cpu_seconds = 2;    // user plus system time of one run
  double wall_seconds = 40;  // a run still going after this is killed as hung
  long max_resident_kb = 1024L * 1024;
};

struct BoundedResult {
  int status = 0;  // as from waitpid
  bool hung = false;
  double cpu_seconds = 0;
  long max_resident_kb = 0;
  std::string log;  // the run's standard error
};

// Runs every entry of `runs`, `limits.workers` at a time, standard input and output on
// /dev/null and standard error into a file of `log_dir`, TSL_DECODER_LIMIT_MB unset (the default
// decoder limit is the one under test) and, without the address sanitizer, 4 GiB of address
// space at most. ExpectCleanRun judges each run as it ends; `more` (when given) adds the
// caller's own checks. Returns how many runs ended.
size_t RunBounded(const std::vector<BoundedRun>& runs,
                  const BoundedLimits& limits,
                  const std::string& log_dir,
                  const std::function<void(const BoundedRun&, const BoundedResult&)>& more = {});

// The checks every run of a sweep must pass: it ended by itself, within its processor time and
// resident memory, not by a signal, its program could start, and no sanitizer report.
void ExpectCleanRun(const BoundedRun& run,
                    const BoundedResult& result,
                    const BoundedLimits& limits);

}  // namespace tsl::testing
