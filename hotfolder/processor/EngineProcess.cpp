#include "hotfolder/processor/EngineProcess.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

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
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return found;
  const auto self = static_cast<DWORD>(getpid());
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const std::string pid = std::to_string(entry.th32ProcessID);
    if (entry.th32ParentProcessID == self && RealPath("/proc/" + pid + "/exe") == wanted)
      found.push_back(static_cast<pid_t>(entry.th32ProcessID));
  }
  CloseHandle(snapshot);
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
