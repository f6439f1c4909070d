#include "tests/support/BoundedRuns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace tsl::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  const BoundedRun* run = nullptr;
  std::string log;
  pid_t pid = -1;
  Clock::time_point start;
  bool killed = false;
};

pid_t Spawn(const BoundedRun& run, const std::string& log) {
  // Everything the child needs is made before the fork.
  std::vector<char*> args;
  for (const std::string& a : run.argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const bool limit_space = !Sanitized();
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_RDWR);
  if (err < 0 || null < 0)
    _exit(126);
  dup2(null, 0);
  dup2(null, 1);
  dup2(err, 2);
  unsetenv("TSL_DECODER_LIMIT_MB");
  if (limit_space) {
    // A runaway stops at 4 GiB of address space instead of taking the machine's memory.
    const rlimit as{rlim_t{4} << 30, rlim_t{4} << 30};
    setrlimit(RLIMIT_AS, &as);
  }
  execv(args[0], args.data());
  _exit(127);
}

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

size_t RunBounded(const std::vector<BoundedRun>& runs,
                  const BoundedLimits& limits,
                  const std::string& log_dir,
                  const std::function<void(const BoundedRun&, const BoundedResult&)>& more) {
  std::vector<Running> running;
  size_t next = 0;
  size_t finished = 0;
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && running.size() < limits.workers) {
      Running r;
      r.run = &runs[next];
      r.log = log_dir + "/" + std::to_string(next) + ".log";
      r.start = Clock::now();
      r.pid = Spawn(*r.run, r.log);
      if (r.pid < 0) {
        ADD_FAILURE() << "fork failed for " << r.run->input;
        return finished;
      }
      running.push_back(r);
      ++next;
    }
    bool reaped = false;
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      rusage usage{};
      const pid_t done = wait4(it->pid, &status, WNOHANG, &usage);
      if (done == 0) {
        const double seconds = std::chrono::duration<double>(Clock::now() - it->start).count();
        if (seconds > limits.wall_seconds && !it->killed) {
          kill(it->pid, SIGKILL);
          it->killed = true;
        }
        ++it;
        continue;
      }
      if (done != it->pid) {
        ADD_FAILURE() << "wait4 for " << it->run->input << " returned " << done;
        return finished;
      }
      BoundedResult result;
      result.status = status;
      result.hung = it->killed;
      result.cpu_seconds = CpuSeconds(usage);
      result.max_resident_kb = usage.ru_maxrss;
      result.log = ReadFile(it->log);
      ExpectCleanRun(*it->run, result, limits);
      if (more)
        more(*it->run, result);
      std::error_code ec;
      std::filesystem::remove(it->run->output, ec);
      std::filesystem::remove(it->log, ec);
      ++finished;
      reaped = true;
      it = running.erase(it);
    }
    if (!reaped)
      // Poll pause while no run has ended; each run's own time limit is the bound.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return finished;
}

void ExpectCleanRun(const BoundedRun& run,
                    const BoundedResult& result,
                    const BoundedLimits& limits) {
  EXPECT_FALSE(result.hung) << run.input << " hung: still running after " << limits.wall_seconds
                            << " s";
  EXPECT_LE(result.cpu_seconds, limits.cpu_seconds)
      << run.input << " took " << result.cpu_seconds << " s of processor time";
  EXPECT_FALSE(WIFSIGNALED(result.status) && !result.hung)
      << run.input << " died of signal " << WTERMSIG(result.status) << "\n"
      << result.log;
  EXPECT_TRUE(WIFSIGNALED(result.status) || WEXITSTATUS(result.status) < 126)
      << run.input << " could not run: " << WEXITSTATUS(result.status);
  EXPECT_EQ(result.log.find("Sanitizer"), std::string::npos) << run.input << "\n" << result.log;
  EXPECT_EQ(result.log.find("runtime error:"), std::string::npos) << run.input << "\n"
                                                                  << result.log;
  EXPECT_LE(result.max_resident_kb, limits.max_resident_kb)
      << run.input << " took " << result.max_resident_kb / 1024 << " MB resident";
}

}  // namespace tsl::testing
