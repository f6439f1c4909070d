// A process held by a pidfd from the moment it is found. What is read of it under /proc and
// every signal it is sent reach that very process: a number the system has given to another
// process after it ended is never described or signalled in its place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace win {

// What /proc/<pid>/stat and status tell of a process.
struct ProcessStat {
  char state = '?';  // 'Z' a zombie, 'X' dead
  pid_t parent = 0;
  uint64_t start_time = 0;  // clock ticks since boot
  uid_t uid = 0;            // effective
};
// By number alone: for callers that compare the start time with one recorded before (a
// number given again comes with another start time). False when no such process is shown.
bool ReadProcessStat(pid_t pid, ProcessStat* stat);

// `path` with every link resolved, and the program process `pid` runs; empty when it cannot
// be told.
std::string ResolvedPath(const std::string& path);
std::string ProgramOfProcess(pid_t pid);

class HeldProcess {
 public:
  // Holds the process `pid`; nullopt when it does not run (or may not be held).
  static std::optional<HeldProcess> Open(pid_t pid);
  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess();

  pid_t pid() const { return pid_; }
  // A process handle (for waits and OpenProcessToken), valid while this object lives.
  HANDLE handle() const { return handle_; }

  // Its program's real path and its stat, read by number and then confirmed: the pidfd shows
  // the held process still there, so the number still named it while they were read. False
  // once it has ended.
  bool Read(std::string* program, ProcessStat* stat) const;
  // Whether the held process has not ended (a zombie has ended).
  bool Running() const;
  // Sends `signal` through the pidfd; false when the process has ended or may not be signalled.
  bool Signal(int signal) const;

 private:
  HeldProcess(pid_t pid, HANDLE handle) : pid_(pid), handle_(handle) {}
  pid_t pid_ = 0;
  HANDLE handle_ = nullptr;
};

// Asks each process to end (SIGTERM), waits for all of them together at most `bound_ms`,
// then kills those left and waits for them as long again. Returns how many had to be killed.
int EndProcesses(const std::vector<HeldProcess>& processes, int bound_ms);

}  // namespace win
