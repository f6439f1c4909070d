// The engine process that COM started for this processor: a local server is started as a child
// of the process that asked for it, so the engines among this process's children are the ones
// started for it. An engine that was already running, started for someone else, is no child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/HeldProcess.h"

namespace sg {

// The program registered as the engine's local server ("TSL.APIWrapper"); empty when none is.
std::string EngineProgram();
// This process's children that run `program`, each held from the moment it is found.
std::vector<win::HeldProcess> ChildrenRunning(const std::string& program);
// The processes other than this one and those it started that run `program` as this process's
// account and not interactively: the engines of the account's unattended printing, whoever started
// them (COM for a processor, the spooler for a job whose engine had gone, an engine for itself).
// Never another account's process nor one of an interactive session.
std::vector<win::HeldProcess> UnattendedEngines(const std::string& program);
// Asks each of `processes` to end and waits until they are gone, at most `bound_ms` for all of
// them together before those left are killed. Returns how many had to be killed. (An ended
// child is reaped in the background.)
int EndChildren(const std::vector<win::HeldProcess>& processes, int bound_ms);
std::vector<pid_t> PidsOf(const std::vector<win::HeldProcess>& processes);

// A record of the engines started for this account's processors, each with the processor it
// was started for. A processor that is killed leaves its engine running with no parent; the
// next processor to start or stop finds it here and ends it. Each process is recorded with its
// start time, so that a number the system has given to a new process is never taken for it.
class TEngineRecord {
 public:
  explicit TEngineRecord(std::string file) : file_(std::move(file)) {}
  // The record of this account: next to the processor's journal.
  static std::string DefaultFile();

  // Records `engines` as started for the process `owner`.
  void Add(const std::vector<win::HeldProcess>& engines, pid_t owner);
  // The recorded engines that still run `program` while the processor they were started for
  // is gone, held; the record keeps only the engines still running for a living processor.
  std::vector<win::HeldProcess> TakeOrphans(const std::string& program);
  // Drops `engines` from the record.
  void Forget(const std::vector<pid_t>& engines);

 private:
  struct Line {
    pid_t engine = 0;
    uint64_t engine_start = 0;
    pid_t owner = 0;
    uint64_t owner_start = 0;
  };
  std::vector<Line> Read() const;
  void Write(const std::vector<Line>& lines) const;

  std::string file_;
};

// When the process `pid` started (in clock ticks since boot); 0 when it does not run.
uint64_t ProcessStartTime(pid_t pid);

}  // namespace sg
