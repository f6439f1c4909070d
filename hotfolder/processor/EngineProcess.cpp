#include "hotfolder/processor/EngineProcess.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"
#include "platform/win/Guid.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string out = real;
  free(real);
  return out;
}

// The parent's pid from /proc/<pid>/stat; the command name in parentheses may hold blanks.
pid_t ParentOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// Waits until `pid` has ended, at most `bound_ms`: true when it did.
bool WaitGone(pid_t pid, int bound_ms) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, bound_ms)) < 0 && errno == EINTR) {
  }
  close(fd);
  return ready > 0;
}

}  // namespace

std::string EngineProgram() {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(u"TSL.APIWrapper", &clsid)))
    return std::string();
  const std::u16string key = u"CLSID\\" + win::FormatGuidW(clsid) + u"\\LocalServer32";
  char16_t path[1024] = {};
  DWORD size = sizeof path - sizeof(char16_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) !=
      ERROR_SUCCESS) {
    return std::string();
  }
  std::u16string text = path;
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
    text = text.substr(1, text.size() - 2);
  return win::NativePath(std::u16string_view(text));
}

std::vector<pid_t> ChildrenRunning(const std::string& program) {
  std::vector<pid_t> found;
  const std::string wanted = RealPath(program);
  if (wanted.empty())
    return found;
  DIR* proc = opendir("/proc");
  if (!proc)
    return found;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos || ParentOf(name) != self)
      continue;
    if (RealPath("/proc/" + name + "/exe") == wanted)
      found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  closedir(proc);
  return found;
}

int EndChildren(const std::vector<pid_t>& pids, int bound_ms) {
  int killed = 0;
  for (pid_t pid : pids) {
    kill(pid, SIGTERM);
    if (!WaitGone(pid, bound_ms)) {
      kill(pid, SIGKILL);
      ++killed;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return killed;
}

}  // namespace sg
