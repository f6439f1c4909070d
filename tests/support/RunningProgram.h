// The processes that run a given program, for tests that end what a program under test left
// running (the engines a driver started, say).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tsl::testing {

// The ids of the processes whose executable is `program` (links resolved); none when the
// program does not exist.
inline std::vector<int> ProcessesRunning(const std::string& program) {
  namespace fs = std::filesystem;
  std::vector<int> pids;
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec)
    return pids;
  // Processes come and go during the walk: a step that fails ends it with what was found
  // rather than throwing, and a process that ended before its link was read is skipped.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const int pid = std::atoi(it->path().filename().c_str());
    std::error_code link_error;
    if (pid <= 0 || fs::read_symlink(it->path() / "exe", link_error) != real || link_error)
      continue;
    pids.push_back(pid);
  }
  return pids;
}

}  // namespace tsl::testing
