#include "platform/kernel/HeldProcess.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/win/Handle.h"

namespace win {

namespace {

// The file's bytes up to its end or the first failed read: a process that ends while its
// /proc files are read fails the read (ESRCH), which ends what is read there.
std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

std::string ResolvedPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string out = real;
  free(real);
  return out;
}

std::string ProgramOfProcess(pid_t pid) {
  return ResolvedPath("/proc/" + std::to_string(pid) + "/exe");
}

bool ReadProcessStat(pid_t pid, ProcessStat* stat) {
  if (pid <= 0)
    return false;
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string text = ReadAll(base + "/stat");
  // The command name in parentheses may hold anything: the fields follow its last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  ProcessStat out;
  // Field 3 is the state, 4 the parent, 22 the start time.
  int index = 3;
  for (; index <= 22 && fields >> field; ++index) {
    if (index == 3)
      out.state = field.empty() ? '?' : field[0];
    else if (index == 4)
      out.parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    else if (index == 22)
      out.start_time = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (index <= 22 || out.start_time == 0)
    return false;
  // "Uid:" lists the real, effective, saved and file-system uids.
  std::istringstream status(ReadAll(base + "/status"));
  bool uid_seen = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream uids(line.substr(4));
      unsigned long real = 0, effective = 0;
      uid_seen = static_cast<bool>(uids >> real >> effective);
      out.uid = static_cast<uid_t>(effective);
      break;
    }
  }
  if (!uid_seen)
    return false;
  *stat = out;
  return true;
}

std::optional<HeldProcess> HeldProcess::Open(pid_t pid) {
  if (pid <= 0 || pid == getpid())
    return std::nullopt;
  HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE,
                              static_cast<DWORD>(pid));
  if (!handle)
    return std::nullopt;
  return HeldProcess(pid, handle);
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept : pid_(other.pid_), handle_(other.handle_) {
  other.handle_ = nullptr;
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  if (this != &other) {
    if (handle_)
      CloseHandle(handle_);
    pid_ = other.pid_;
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

HeldProcess::~HeldProcess() {
  if (handle_)
    CloseHandle(handle_);
}

bool HeldProcess::Signal(int signal) const {
  std::shared_ptr<KernelObject> object = handle_ ? LookupHandle(handle_) : nullptr;
  if (!object || object->Type() != ObjectType::kProcess || object->NativeFd() < 0)
    return false;
  return syscall(SYS_pidfd_send_signal, object->NativeFd(), signal, nullptr, 0) == 0;
}

bool HeldProcess::Running() const {
  return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

bool HeldProcess::Read(std::string* program, ProcessStat* stat) const {
  ProcessStat read;
  if (!ReadProcessStat(pid_, &read))
    return false;
  std::string path = ProgramOfProcess(pid_);
  // Until the held process is reaped its number is given to no other: while it still runs
  // after the reads, they were its own.
  if (!Running() || read.state == 'Z' || read.state == 'X')
    return false;
  *stat = read;
  *program = std::move(path);
  return true;
}

int EndProcesses(const std::vector<HeldProcess>& processes, int bound_ms) {
  for (const HeldProcess& p : processes)
    p.Signal(SIGTERM);
  auto wait_all = [&processes](int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (const HeldProcess& p : processes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      WaitForSingleObject(p.handle(), static_cast<DWORD>(std::max<int64_t>(left, 0)));
    }
  };
  wait_all(bound_ms);
  int killed = 0;
  for (const HeldProcess& p : processes) {
    if (p.Running()) {
      TerminateProcess(p.handle(), 1);
      ++killed;
    }
  }
  if (killed > 0)
    wait_all(bound_ms);
  return killed;
}

}  // namespace win
