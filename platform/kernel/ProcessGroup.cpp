#include "platform/kernel/ProcessGroup.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace win {

pid_t StartInOwnGroup(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the signal was armed.
    if (getppid() != parent)
      _exit(127);
    execv(args[0], args.data());
    _exit(127);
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
