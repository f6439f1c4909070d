#include "platform/kernel/ProcessGroup.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace win {

namespace {

// The group's leader: it runs the program as its child and waits for it. When the starter
// dies (the parent-death signal) it kills the whole group, so that descendants the program
// forked itself, which a parent-death signal does not reach, die too. It ends as the program
// ended, so that the starter sees the program's exit code. Runs in a forked child: system
// calls only.
[[noreturn]] void RunGroupLeader(pid_t starter, char* const* args) {
  sigset_t watched, previous;
  sigemptyset(&watched);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGCHLD);
  sigprocmask(SIG_BLOCK, &watched, &previous);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The starter may have died before the signal was armed.
  if (getppid() != starter)
    _exit(127);
  const pid_t leader = getpid();
  const pid_t program = fork();
  if (program < 0)
    _exit(127);
  if (program == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != leader)
      _exit(127);
    execv(args[0], args);
    _exit(127);
  }
  // The leader keeps none of the starter's files, sockets or locks open.
  close_range(3, ~0U, 0);
  prctl(PR_SET_NAME, "tsl-group");
  for (;;) {
    const int sig = sigwaitinfo(&watched, nullptr);
    if (sig == SIGTERM)
      kill(0, SIGKILL);  // the whole group, this process included
    if (sig != SIGCHLD)
      continue;
    int status = 0;
    const pid_t done = waitpid(program, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR))
      continue;
    if (done == program && WIFEXITED(status))
      _exit(WEXITSTATUS(status));
    if (done == program && WIFSIGNALED(status)) {
      const int end = WTERMSIG(status);
      signal(end, SIG_DFL);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, end);
      sigprocmask(SIG_UNBLOCK, &only, nullptr);
      raise(end);
    }
    _exit(127);
  }
}

}  // namespace

pid_t StartInOwnGroup(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    RunGroupLeader(parent, args.data());
  }
  if (pid > 0)
    setpgid(pid, pid);  // both sides set it, so it exists whichever runs first
  return pid;
}

bool GroupLeaderEnded(pid_t leader, int* exit_code) {
  int status = 0;
  pid_t done = waitpid(leader, &status, WNOHANG);
  if (done == 0)
    return false;
  *exit_code = done == leader && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

void EndGroup(pid_t leader) {
  if (leader <= 0)
    return;
  kill(-leader, SIGKILL);
  waitpid(leader, nullptr, 0);
}

}  // namespace win
