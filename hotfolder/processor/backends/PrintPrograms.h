// The print programs the processor starts: each runs in a process group of its own and dies
// with the processor, so ending a print ends only what this processor started, never a
// program of the same name that the user runs.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

class TPrintPrograms {
 public:
  // Starts argv[0] with the arguments in a new process group; its pid, or -1 with errno.
  pid_t Start(const std::vector<std::string>& argv);
  // Whether the program has ended; its exit code (-1 when killed by a signal).
  bool Ended(pid_t pid, int* exit_code);
  // Ends the group of one program and reaps it.
  void End(pid_t pid);
  // Ends every group still running; true when there was one.
  bool EndAll();
  bool AnyRunning();

 private:
  std::mutex mutex_;
  std::set<pid_t> running_;
};

}  // namespace sg
