/*
 * Finds the engine's processes, keeps a record of them on disk and ends them. The registry gives
 * the engine's program, and a process counts as an engine when its real executable is that
 * program. Since process ids are reused, the record pairs the ids of an engine and its owner with
 * their start times, so that a later run can tell an orphan from an engine still in use. Changes
 * to the record read the whole file, edit the lines in memory and write it back when the set of
 * lines changed.
 */
#include "hotfolder/processor/EngineProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "hotfolder/processor/DocJournal.h"

#include "platform/com/Com.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/Guid.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

// Empty when the path cannot be resolved. Two failures would compare equal, so callers test one
// side for empty before they compare.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string out = real;
  free(real);
  return out;
}

// The state letter and start time of /proc/<pid>/stat; false when the process is gone.
bool ReadStat(pid_t pid, char* state, uint64_t* start) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold anything: the fields follow its last ')'.
  const size_t close = text.rfind(')');
  // The file of a process that is gone cannot be opened, so the text is empty and the function
  // ends here.
  if (close == std::string::npos)
    return false;
  // For "42 (a) b) S 1 ..." the rest is " S 1 ...", which is why the count starts at field 3.
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Field 3 is the state; field 22 the start time.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 3)
      *state = field.empty() ? '?' : field[0];
    // A start time of 0 counts as failure, which leaves 0 free to mean "not running" in
    // ProcessStartTime.
    if (index == 22)
      return (*start = std::strtoull(field.c_str(), nullptr, 10)) != 0;
  }
  return false;
}

// Whether `pid` is this process's child, or a child's child and so on.
bool DescendsFromSelf(pid_t pid) {
  const pid_t self = getpid();
  // A bound on the walk: a chain of parents is short, and a loop in a changing table ends.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
      return false;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long long parent = 0;
    if (!(fields >> state >> parent))
      return false;
    // The parent is compared, not `pid` itself, so this process is not its own descendant.
    if (parent == self)
      return true;
    pid = static_cast<pid_t>(parent);
  }
  return false;
}

// Whether `pid` is the process that started at `start` and has not ended.
bool StillRuns(pid_t pid, uint64_t start) {
  char state = '?';
  uint64_t now = 0;
  // An ended child that is not yet reaped keeps its entry and start time, so the state must be
  // checked as well: 'Z' is a zombie, 'X' is dead.
  return pid > 0 && ReadStat(pid, &state, &now) && now == start && state != 'Z' && state != 'X';
}

}  // namespace

// In clock ticks since boot; 0 when the process is gone or has ended.
uint64_t ProcessStartTime(pid_t pid) {
  char state = '?';
  uint64_t start = 0;
  return ReadStat(pid, &state, &start) && state != 'Z' && state != 'X' ? start : 0;
}

std::string TEngineRecord::DefaultFile() {
  return (std::filesystem::path(TDocJournal::DefaultFile()).parent_path() / "engines").string();
}

// A record that is absent, is no regular file or belongs to another account reads as empty.
std::vector<TEngineRecord::Line> TEngineRecord::Read() const {
  std::vector<Line> lines;
  std::string name;
  win::UniqueFd folder = win::OpenParentNoFollow(file_, &name);
  if (!folder.Valid())
    return lines;
  // Without O_NONBLOCK, opening a FIFO of that name would wait for a writer. The checks below use
  // the descriptor, so they hold for the very file that is read.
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
  // A line such as "812 99000 640 98000" is engine 812 with its start time, then owner 640 with
  // its own. Parsing stops at the first text that is no number and keeps the lines before it.
  while (in >> engine >> line.engine_start >> owner >> line.owner_start) {
    line.engine = static_cast<pid_t>(engine);
    line.owner = static_cast<pid_t>(owner);
    // kill() takes 0 and negative ids as process groups, so such ids must not leave this function.
    if (engine > 0 && owner > 0)
      lines.push_back(line);
  }
  return lines;
}

// Writes a temporary file in the same folder and renames it over the record, so a reader finds
// either the old lines or the new ones, whole.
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
  // A short write counts as a failure: the temporary file is removed and the old record stays.
  const bool written =
      write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written || renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0)
    unlinkat(folder.Get(), temporary.c_str(), 0);
}

void TEngineRecord::Add(const std::vector<pid_t>& engines, pid_t owner) {
  std::vector<Line> lines = Read();
  const uint64_t owner_start = ProcessStartTime(owner);
  bool added = false;
  for (pid_t engine : engines) {
    const uint64_t start = ProcessStartTime(engine);
    bool known = false;
    for (const Line& l : lines)
      known = known || (l.engine == engine && l.engine_start == start);
    // With an owner start time of 0 the owner would look ended, and TakeOrphans would hand out the
    // engine at once.
    if (start == 0 || owner_start == 0 || known)
      continue;
    lines.push_back({engine, start, owner, owner_start});
    added = true;
  }
  if (added)
    Write(lines);
}

// Lines of ended engines are dropped, those with a running owner are kept, and the rest leave the
// record as orphans. An orphan is therefore returned once, and the caller has to deal with it
// then.
std::vector<pid_t> TEngineRecord::TakeOrphans(const std::string& program) {
  std::vector<pid_t> orphans;
  std::vector<Line> kept;
  const std::vector<Line> lines = Read();
  const std::string wanted = RealPath(program);
  for (const Line& l : lines) {
    if (!StillRuns(l.engine, l.engine_start))
      continue;
    if (StillRuns(l.owner, l.owner_start)) {
      kept.push_back(l);
      continue;
    }
    if (!wanted.empty() && RealPath("/proc/" + std::to_string(l.engine) + "/exe") == wanted)
      orphans.push_back(l.engine);
  }
  // Lines are only left out, not altered, so comparing the counts is enough to see a change.
  if (kept.size() != lines.size())
    Write(kept);
  return orphans;
}

// Matches by id alone, whatever the start time.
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
  // The size is in bytes and leaves out the last character, so the zeroed array stays terminated:
  // 2046 of 2048 bytes.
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
// process entry).
template <typename Accept>
std::vector<pid_t> ProcessesRunning(const std::string& program, Accept wanted) {
  std::vector<pid_t> found;
  const std::string real = RealPath(program);
  if (real.empty())
    return found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return found;
  const auto self = static_cast<DWORD>(getpid());
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const DWORD pid = entry.th32ProcessID;
    // The path is compared first, so `wanted`, which may open a token, is asked only about
    // processes of this program.
    if (pid != self && RealPath("/proc/" + std::to_string(pid) + "/exe") == real && wanted(entry))
      found.push_back(static_cast<pid_t>(pid));
  }
  CloseHandle(snapshot);
  return found;
}

// Whether `pid` runs as this process's account and not interactively, as its token tells:
// what the spooler chose the engine's instance by.
bool UnattendedOfThisAccount(DWORD pid) {
  // Stays false when the process or its token cannot be opened, so an engine that cannot be
  // identified is not picked.
  bool unattended = false;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  HANDLE token = nullptr;
  if (process && OpenProcessToken(process, TOKEN_QUERY, &token)) {
    const std::optional<win::Identity> identity = win::TokenIdentity(token);
    unattended = identity && identity->uid == geteuid() && !identity->interactive;
    CloseHandle(token);
  }
  if (process)
    CloseHandle(process);
  return unattended;
}

}  // namespace

std::vector<pid_t> ChildrenRunning(const std::string& program) {
  const auto self = static_cast<DWORD>(getpid());
  return ProcessesRunning(
      program, [self](const PROCESSENTRY32W& entry) { return entry.th32ParentProcessID == self; });
}

// Leaves out engines anywhere below this process, not just its direct children.
std::vector<pid_t> UnattendedEngines(const std::string& program) {
  return ProcessesRunning(program, [](const PROCESSENTRY32W& entry) {
    const DWORD pid = entry.th32ProcessID;
    return !DescendsFromSelf(static_cast<pid_t>(pid)) && UnattendedOfThisAccount(pid);
  });
}

// Takes the processes one after another, with up to two waits each: three ids and a bound of 5000
// ms may take 30 seconds.
int EndChildren(const std::vector<pid_t>& pids, int bound_ms) {
  int killed = 0;
  for (pid_t pid : pids) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
      continue;  // gone already
    // SIGTERM lets the engine shut down by itself; it is killed only when the wait runs out.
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
