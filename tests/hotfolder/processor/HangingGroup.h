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
#include <utility>

namespace sg::testing {

// The MaxPrintTime of a hanging print: it also bounds the work before the print (a conversion,
// the start of the program and its helpers), which takes seconds on a loaded machine.
constexpr int kHangingPrintTime = 10;
// How long the helpers sleep: far beyond the time-out, and a bound on helpers a failed test
// leaves behind.
constexpr int kHangSeconds = 600;

class HangingGroup {
 public:
  // The helpers write their pids to the files `ours` and `theirs`.
  HangingGroup(std::string ours, std::string theirs)
      : ours_(std::move(ours)), theirs_(std::move(theirs)) {}
  // Ends a helper the test left running, whichever way it ended.
  ~HangingGroup() {
    for (const std::string* file : {&ours_, &theirs_})
      if (pid_t pid = SleepingHelper(*file); pid > 0)
        kill(pid, SIGKILL);
  }
  HangingGroup(const HangingGroup&) = delete;
  HangingGroup& operator=(const HangingGroup&) = delete;

  // The program's shell text: both helpers sleep, writing their pids; the program waits for
  // them.
  std::string Script() const {
    const std::string sleep = "sleep " + std::to_string(kHangSeconds);
    return sleep + " &\necho $! > \"" + ours_ + "\"\nsetsid " + sleep + " &\necho $! > \"" +
           theirs_ + "\"\nwait\n";
  }

  // After the time-out: the helper of the program's group is gone (a zombie of init at most),
  // the other one lives; it is killed here.
  void ExpectOnlyTheGroupEnded() const {
    const pid_t ours = Pid(ours_), theirs = Pid(theirs_);
    ASSERT_GT(ours, 0) << "the print program did not start its helper in its own group";
    ASSERT_GT(theirs, 0) << "the print program did not start its helper in another group";
    // Polls for the group's end; 60 s is the bound on one that never ends.
    for (int i = 0; i < 3000 && kill(ours, 0) == 0 && State(ours) != "Z"; ++i)
      usleep(20000);
    const std::string state = State(ours);
    EXPECT_TRUE(kill(ours, 0) != 0 || state == "Z") << state;
    EXPECT_EQ(kill(theirs, 0), 0);
    kill(theirs, SIGKILL);
  }

 private:
  // The pid a helper wrote; 0 when it wrote none.
  static pid_t Pid(const std::string& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
  }
  // The process state letter from /proc; empty when there is no such process.
  static std::string State(pid_t pid) {
    std::string state;
    std::ifstream(std::string("/proc/") + std::to_string(pid) + "/stat") >> state >> state >> state;
    return state;
  }
  // The helper's pid while it still sleeps; 0 when it is gone (or the pid went to another
  // program).
  static pid_t SleepingHelper(const std::string& file) {
    const pid_t pid = Pid(file);
    if (pid <= 0)
      return 0;
    std::string name;
    std::ifstream(std::string("/proc/") + std::to_string(pid) + "/comm") >> name;
    return name == "sleep" && State(pid) != "Z" ? pid : 0;
  }

  std::string ours_, theirs_;
};

}  // namespace sg::testing
