#include "hotfolder/processor/engine/EngineProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "hotfolder/processor/journal/DocJournal.h"

#include "platform/com/Com.h"
#include "platform/kernel/Process.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/Guid.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

// Whether `pid` is this process's child, or a child's child and so on.
bool DescendsFromSelf(pid_t pid) {
  const pid_t self = getpid();
  // A bound on the walk: a chain of parents is short, and a loop in a changing table ends.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    win::ProcessStat stat;
    if (!win::ReadProcessStat(pid, &stat))
      return false;
    if (stat.parent == self)
      return true;
    pid = stat.parent;
  }
  return false;
}

// Whether `pid` is the process that started at `start` and has not ended.
bool StillRuns(pid_t pid, uint64_t start) {
  win::ProcessStat stat;
  return win::ReadProcessStat(pid, &stat) && stat.start_time == start && stat.state != 'Z' &&
         stat.state != 'X';
}

}  // namespace

uint64_t ProcessStartTime(pid_t pid) {
  win::ProcessStat stat;
  return win::ReadProcessStat(pid, &stat) && stat.state != 'Z' && stat.state != 'X'
             ? stat.start_time
             : 0;
}

std::vector<pid_t> PidsOf(const std::vector<win::HeldProcess>& processes) {
  std::vector<pid_t> pids;
  pids.reserve(processes.size());
  for (const win::HeldProcess& p : processes)
    pids.push_back(p.pid());
  return pids;
}

std::string TEngineRecord::DefaultFile() {
  return (std::filesystem::path(TDocJournal::DefaultFile()).parent_path() / "engines").string();
}

std::vector<TEngineRecord::Line> TEngineRecord::Read() const {
  std::vector<Line> lines;
  std::string name;
  win::UniqueFd folder = win::OpenParentNoFollow(file_, &name);
  if (!folder.Valid())
    return lines;
  win::UniqueFd fd(
      openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return lines;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd.Get(), buffer, sizeof buffer)) > 0 && text.size() < (1 << 20);)
    text.append(buffer, static_cast<size_t>(n));
  std::istringstream in(text);
  Line line;
  long long engine = 0, owner = 0;
  while (in >> engine >> line.engine_start >> owner >> line.owner_start) {
    line.engine = static_cast<pid_t>(engine);
    line.owner = static_cast<pid_t>(owner);
    if (engine > 0 && owner > 0)
      lines.push_back(line);
  }
  return lines;
}

void TEngineRecord::Write(const std::vector<Line>& lines) const {
  std::string text;
  for (const Line& l : lines) {
    text += std::to_string(l.engine) + " " + std::to_string(l.engine_start) + " " +
            std::to_string(l.owner) + " " + std::to_string(l.owner_start) + "\n";
  }
  const std::filesystem::path path(file_);
  win::UniqueFd folder = win::MakeFolderNoFollow(path.parent_path().string(), 0700);
  if (!folder.Valid())
    return;
  const std::string name = path.filename().string();
  const std::string temporary = "." + name + "." + std::to_string(getpid());
  win::UniqueFd fd(openat(folder.Get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid())
    return;
  const bool written =
      write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written || renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0)
    unlinkat(folder.Get(), temporary.c_str(), 0);
}

void TEngineRecord::Add(const std::vector<win::HeldProcess>& engines, pid_t owner) {
  std::vector<Line> lines = Read();
  const uint64_t owner_start = ProcessStartTime(owner);
  bool added = false;
  for (const win::HeldProcess& engine : engines) {
    std::string program;
    win::ProcessStat stat;
    if (owner_start == 0 || !engine.Read(&program, &stat))
      continue;
    bool known = false;
    for (const Line& l : lines)
      known = known || (l.engine == engine.pid() && l.engine_start == stat.start_time);
    if (known)
      continue;
    lines.push_back({engine.pid(), stat.start_time, owner, owner_start});
    added = true;
  }
  if (added)
    Write(lines);
}

std::vector<win::HeldProcess> TEngineRecord::TakeOrphans(const std::string& program) {
  std::vector<win::HeldProcess> orphans;
  std::vector<Line> kept;
  const std::vector<Line> lines = Read();
  const std::string wanted = win::ResolvedPath(program);
  for (const Line& l : lines) {
    // The recorded number is held first; only then are its program and start time read, so
    // that what is ended is the process those name.
    std::optional<win::HeldProcess> engine = win::HeldProcess::Open(l.engine);
    std::string running;
    win::ProcessStat stat;
    if (!engine || !engine->Read(&running, &stat) || stat.start_time != l.engine_start)
      continue;
    if (StillRuns(l.owner, l.owner_start)) {
      kept.push_back(l);
      continue;
    }
    if (!wanted.empty() && running == wanted)
      orphans.push_back(std::move(*engine));
  }
  if (kept.size() != lines.size())
    Write(kept);
  return orphans;
}

void TEngineRecord::Forget(const std::vector<pid_t>& engines) {
  std::vector<Line> lines = Read(), kept;
  for (const Line& l : lines) {
    if (std::find(engines.begin(), engines.end(), l.engine) == engines.end())
      kept.push_back(l);
  }
  if (kept.size() != lines.size())
    Write(kept);
}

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

namespace {

// The processes other than this one that run `program` and that `wanted` accepts (given the
// process held, its snapshot entry and its stat), each held from before it is looked at.
template <typename Accept>
std::vector<win::HeldProcess> ProcessesRunning(const std::string& program, Accept wanted) {
  std::vector<win::HeldProcess> found;
  const std::string real = win::ResolvedPath(program);
  if (real.empty())
    return found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    // Only a process that seems to run the program is held (holding one is not free: a
    // child's handle shares its record); what is read through the hold decides.
    const auto pid = static_cast<pid_t>(entry.th32ProcessID);
    if (win::ProgramOfProcess(pid) != real)
      continue;
    std::optional<win::HeldProcess> process = win::HeldProcess::Open(pid);
    std::string running;
    win::ProcessStat stat;
    if (process && process->Read(&running, &stat) && running == real && wanted(*process, stat))
      found.push_back(std::move(*process));
  }
  CloseHandle(snapshot);
  return found;
}

// Whether the held process runs as this process's account and not interactively, as its token
// tells: what the spooler chose the engine's instance by.
bool UnattendedOfThisAccount(const win::HeldProcess& process, const win::ProcessStat& stat) {
  if (stat.uid != geteuid())
    return false;
  bool unattended = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(process.handle(), TOKEN_QUERY, &token)) {
    const std::optional<win::Identity> identity = win::TokenIdentity(token);
    unattended = identity && identity->uid == geteuid() && !identity->interactive;
    CloseHandle(token);
  }
  // The token was read by number: it was the held process's only if that still runs.
  return unattended && process.Running();
}

}  // namespace

std::vector<win::HeldProcess> ChildrenRunning(const std::string& program) {
  const pid_t self = getpid();
  return ProcessesRunning(program, [self](const win::HeldProcess&, const win::ProcessStat& stat) {
    return stat.parent == self;
  });
}

std::vector<win::HeldProcess> UnattendedEngines(const std::string& program) {
  return ProcessesRunning(
      program, [](const win::HeldProcess& process, const win::ProcessStat& stat) {
        return !DescendsFromSelf(process.pid()) && UnattendedOfThisAccount(process, stat);
      });
}

int EndChildren(const std::vector<win::HeldProcess>& processes, int bound_ms) {
  return win::EndProcesses(processes, bound_ms);
}

}  // namespace sg
