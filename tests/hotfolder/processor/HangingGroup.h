// A print program that hangs with two helpers, and what its time-out must leave: the helper in
// the program's own process group ends with it, the one in a group of its own (as a program the
// user started would be) lives on.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "tests/support/Testing.h"

namespace sg::testing {

// The program's shell text: both helpers sleep, writing their pids to the files `ours` and
// `theirs`; the program waits for them.
inline std::string HangingGroupScript(const std::string& ours, const std::string& theirs) {
  return "sleep 30 &\necho $! > \"" + ours + "\"\nsetsid sleep 30 &\n" + "echo $! > \"" + theirs +
         "\"\nwait\n";
}

// After the time-out: the helper of the program's group is gone (a zombie of init at most), the
// other one lives; it is killed here.
inline void ExpectOnlyTheGroupEnded(const std::string& ours_file, const std::string& theirs_file) {
  const pid_t ours = std::stoi(tsl::testing::ReadFile(ours_file));
  const pid_t theirs = std::stoi(tsl::testing::ReadFile(theirs_file));
  // Polls for the group's end; 1 s is the bound on one that never ends.
  for (int i = 0; i < 50 && kill(ours, 0) == 0; ++i)
    usleep(20000);
  std::string state;
  std::ifstream(std::string("/proc/") + std::to_string(ours) + "/stat") >> state >> state >> state;
  EXPECT_TRUE(kill(ours, 0) != 0 || state == "Z") << state;
  EXPECT_EQ(kill(theirs, 0), 0);
  kill(theirs, SIGKILL);
}

}  // namespace sg::testing
