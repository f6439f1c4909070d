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
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || fs::read_symlink(entry.path() / "exe", ec) != real || ec)
      continue;
    pids.push_back(pid);
  }
  return pids;
}

}  // namespace tsl::testing
