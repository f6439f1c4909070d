#include "hotfolder/processor/PrintPrograms.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace sg {

pid_t TPrintPrograms::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  std::lock_guard lock(mutex_);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // A killed processor leaves no print program behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0)
    return -1;
  // Both sides set the group, so it exists whichever runs first.
  setpgid(pid, pid);
  running_.insert(pid);
  return pid;
}

bool TPrintPrograms::Ended(pid_t pid, int* exit_code) {
  int status = 0;
  pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == 0)
    return false;
  if (done == pid)
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  else
    *exit_code = -1;
  std::lock_guard lock(mutex_);
  running_.erase(pid);
  return true;
}

void TPrintPrograms::End(pid_t pid) {
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::lock_guard lock(mutex_);
  running_.erase(pid);
}

bool TPrintPrograms::EndAll() {
  std::set<pid_t> groups;
  {
    std::lock_guard lock(mutex_);
    groups.swap(running_);
  }
  for (pid_t pid : groups) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return !groups.empty();
}

bool TPrintPrograms::AnyRunning() {
  std::lock_guard lock(mutex_);
  return !running_.empty();
}

}  // namespace sg
