/*
 * Keeps the set of started process groups under one mutex, as a print and its termination may come
 * from different threads; a pid leaves the set once its program has ended or been ended.
 */
#include "hotfolder/processor/backends/PrintPrograms.h"

#include "platform/kernel/ProcessGroup.h"

namespace sg {

pid_t TPrintPrograms::Start(const std::vector<std::string>& argv) {
  // Held across the start, so EndAll cannot slip in between the start and the insertion and miss
  // the new program.
  std::lock_guard lock(mutex_);
  pid_t pid = win::StartInOwnGroup(argv);
  if (pid > 0)
    running_.insert(pid);
  return pid;
}

bool TPrintPrograms::Ended(pid_t pid, int* exit_code) {
  if (!win::GroupLeaderEnded(pid, exit_code))
    return false;
  std::lock_guard lock(mutex_);
  running_.erase(pid);
  return true;
}

void TPrintPrograms::End(pid_t pid) {
  win::EndGroup(pid);
  std::lock_guard lock(mutex_);
  running_.erase(pid);
}

bool TPrintPrograms::EndAll() {
  std::set<pid_t> groups;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole set under the lock lets the groups be ended without holding it.
    groups.swap(running_);
  }
  for (pid_t pid : groups)
    win::EndGroup(pid);
  return !groups.empty();
}

bool TPrintPrograms::AnyRunning() {
  std::lock_guard lock(mutex_);
  return !running_.empty();
}

}  // namespace sg
