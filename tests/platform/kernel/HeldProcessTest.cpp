// Processes held by a pidfd: a number given again to another process is never read or
// signalled as the held one, and those asked to end are waited for together.
#include "platform/kernel/HeldProcess.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// A child that runs `sleep 600`, ignoring SIGTERM when `stubborn`; returned once it runs the
// program (its end of a close-on-exec pipe closes at the exec), so that what is read of it is
// the program's, not the forked test's.
pid_t StartSleep(bool stubborn = false) {
  int execed[2];
  if (pipe2(execed, O_CLOEXEC) != 0)
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(execed[0]);
    if (stubborn)
      signal(SIGTERM, SIG_IGN);  // kept across exec
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(execed[1]);
  char byte;
  while (read(execed[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(execed[0]);
  return pid;
}

// A child that runs `sleep 600` under the number `wanted` (root chooses it with clone3).
pid_t StartSleepNumbered(pid_t wanted) {
  struct {
    uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
        set_tid_size;
  } args{};
  pid_t number = wanted;
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<uintptr_t>(&number);
  args.set_tid_size = 1;
  const long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  return static_cast<pid_t>(pid);
}

// Ends and reaps the child however the test ends: a sleeping child would hold the test's
// output open.
struct Reaped {
  pid_t pid;
  ~Reaped() {
    if (pid > 0 && kill(pid, SIGKILL) == 0)
      waitpid(pid, nullptr, 0);
  }
};

TEST(HeldProcess, ANumberGivenAgainIsNeitherReadNorSignalledAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to choose the next process number";
  const pid_t first = StartSleep();
  ASSERT_GT(first, 0);
  Reaped first_reaped{first};
  std::optional<win::HeldProcess> held = win::HeldProcess::Open(first);
  ASSERT_TRUE(held.has_value());
  std::string program;
  win::ProcessStat stat;
  ASSERT_TRUE(held->Read(&program, &stat));
  EXPECT_EQ(program, std::filesystem::canonical("/bin/sleep").string());
  EXPECT_EQ(stat.parent, getpid());
  EXPECT_EQ(stat.uid, 0u);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_EQ(waitpid(first, nullptr, 0), first);
  first_reaped.pid = 0;

  // Another process is given the ended one's number.
  const pid_t second = StartSleepNumbered(first);
  Reaped second_reaped{second};
  ASSERT_EQ(second, first) << std::strerror(errno);

  EXPECT_FALSE(held->Running());
  EXPECT_FALSE(held->Read(&program, &stat));
  EXPECT_FALSE(held->Signal(SIGKILL));
  std::vector<win::HeldProcess> processes;
  processes.push_back(std::move(*held));
  EXPECT_EQ(win::EndProcesses(processes, 200), 0);
  usleep(100000);  // a signal sent by number would have landed by now
  EXPECT_NE(waitpid(second, nullptr, WNOHANG), second)
      << "the process that was given the number was ended";
}

// Three ignore the request to end and one does not: all are gone within about one bound,
// not one bound for each in turn.
TEST(HeldProcess, ThoseAskedToEndAreWaitedForTogether) {
  std::vector<pid_t> pids = {StartSleep(true), StartSleep(true), StartSleep(true), StartSleep()};
  std::vector<win::HeldProcess> processes;
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    std::optional<win::HeldProcess> held = win::HeldProcess::Open(pid);
    ASSERT_TRUE(held.has_value());
    processes.push_back(std::move(*held));
  }
  // Each child has set its signal disposition once it runs the program.
  for (pid_t pid : pids) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sleep")
        break;
      usleep(10000);  // poll pause; the count is the bound
    }
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(win::EndProcesses(processes, 1000), 3);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  for (const win::HeldProcess& p : processes)
    EXPECT_FALSE(p.Running()) << p.pid();
  for (pid_t pid : pids)
    waitpid(pid, nullptr, 0);
}

}  // namespace
