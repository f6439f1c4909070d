#include "platform/scm/Services.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rpc/Rpc.h"
#include "platform/win/Status.h"

struct SC_HANDLE__ {
  uint32_t magic;
  bool manager;
  std::u16string endpoint;  // the service's endpoint on ncalrpc
  std::string program;      // its program, in the platform's folder
};

namespace {

constexpr uint32_t kMagic = 0x53434D48;  // "SCMH"
constexpr int kStartTimeoutMs = 20000;

struct ServiceEntry {
  const char16_t* name;
  const char16_t* endpoint;
  const char* program;
};
// The services of the platform itself.
constexpr ServiceEntry kServices[] = {{u"Spooler", u"spoolss", "spoolsv"}};

char16_t Fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}
bool SameName(const char16_t* a, const char16_t* b) {
  for (; *a && *b; ++a, ++b)
    if (Fold(*a) != Fold(*b))
      return false;
  return *a == *b;
}

SC_HANDLE Resolve(SC_HANDLE handle, bool manager) {
  if (!handle || handle->magic != kMagic || handle->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

// True when the service answers on its endpoint of this machine root.
bool Answers(const std::u16string& endpoint) {
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  std::u16string protseq = u"ncalrpc", ep = endpoint;
  if (RpcStringBindingComposeW(nullptr, protseq.data(), nullptr, ep.data(), nullptr, &text) !=
      RPC_S_OK)
    return false;
  RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  if (!binding)
    return false;
  const bool ok = RpcMgmtIsServerListening(binding) == RPC_S_OK;
  RpcBindingFree(&binding);
  return ok;
}

// Runs the program detached (its own session, not our child) with --ready-fd and waits until it
// writes its ready line, ends, or the time is up.
DWORD RunDetached(const std::string& program) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return win::Win32FromErrno(errno);
  const pid_t first = fork();
  if (first < 0) {
    close(fds[0]);
    close(fds[1]);
    return win::Win32FromErrno(errno);
  }
  if (first == 0) {
    setsid();
    const pid_t second = fork();
    if (second != 0)
      _exit(second < 0 ? 1 : 0);
    const int ready = dup(fds[1]);  // without close-on-exec
    const std::string fd_text = std::to_string(ready);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(program.c_str(), program.c_str(), "--ready-fd", fd_text.c_str(), "--detach",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      break;
    pollfd p{fds[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    char buffer[32];
    const ssize_t r = read(fds[0], buffer, sizeof(buffer));
    if (r <= 0)
      break;  // the program ended (or closed the descriptor) without being ready
    got.append(buffer, static_cast<size_t>(r));
    if (got.find("ready") != std::string::npos) {
      close(fds[0]);
      return ERROR_SUCCESS;
    }
  }
  close(fds[0]);
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

}  // namespace

namespace scm {
std::string ProgramFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&OpenSCManagerW), &info) || !info.dli_fname)
    return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
}  // namespace scm

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
  if ((machine && *machine) || (database && *database)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return new SC_HANDLE__{kMagic, true, {}, {}};
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
  if (!Resolve(manager, true))
    return nullptr;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (const ServiceEntry& entry : kServices)
    if (SameName(name, entry.name))
      return new SC_HANDLE__{kMagic, false, entry.endpoint,
                             scm::ProgramFolder() + "/" + entry.program};
  SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return nullptr;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!Resolve(service, false))
    return FALSE;
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *status = SERVICE_STATUS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = Answers(service->endpoint) ? SERVICE_RUNNING : SERVICE_STOPPED;
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  if (!Resolve(service, false))
    return FALSE;
  if (Answers(service->endpoint)) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  if (access(service->program.c_str(), X_OK) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const DWORD status = RunDetached(service->program);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (!handle || handle->magic != kMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  handle->magic = 0;
  delete handle;
  return TRUE;
}
