#include "hotfolder/processor/EngineProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "platform/com/Com.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/registry/Registry.h"
#include "platform/win/Guid.h"
#include "platform/win/Handle.h"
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
// Read with read(2): a process that ends meanwhile fails the read, which means no parent, where
// a stream buffer would throw out of the walk.
pid_t ParentOf(const std::string& pid) {
  const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0)
    return -1;
  const std::string stat(buffer, static_cast<size_t>(n));
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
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
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
      continue;  // gone already
    kill(pid, SIGTERM);
    if (WaitForSingleObject(process, static_cast<DWORD>(bound_ms)) != WAIT_OBJECT_0) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, static_cast<DWORD>(bound_ms));
      ++killed;
    }
    CloseHandle(process);
  }
  return killed;
}

}  // namespace sg
