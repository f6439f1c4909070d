#include "tools/tslsetup/Stop.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm/Services.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"

namespace fs = std::filesystem;

namespace {

// The programs that run for a root while their files stay in the build's program folder.
constexpr const char* kRootDaemons[] = {"spoolsv",  "services", "splwow64",
                                        "sgworker", "tslcore",  "tslhelp"};

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

bool IsUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The machine root a process works on, found from its environment as the process itself finds
// it (TSL_ROOT, else the data folder); empty when its environment cannot be read.
std::string RootOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry, tsl_root, xdg, home;
  while (std::getline(in, entry, '\0')) {
    if (entry.compare(0, 9, "TSL_ROOT=") == 0)
      tsl_root = entry.substr(9);
    else if (entry.compare(0, 14, "XDG_DATA_HOME=") == 0)
      xdg = entry.substr(14);
    else if (entry.compare(0, 5, "HOME=") == 0)
      home = entry.substr(5);
  }
  if (!tsl_root.empty())
    return tsl_root;
  if (!xdg.empty())
    return xdg + "/tessaline";
  if (!home.empty())
    return home + "/.local/share/tessaline";
  return {};
}

// The processes of this user that belong to the root: a program under the root's folder (the
// engines and the desktop helper the driver installed there), or one of the product's daemons
// whose environment names the root.
std::vector<pid_t> RootProcesses(const std::string& root) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc)
    return found;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self)
      continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ec);
    if (ec)
      continue;  // another user's process, or one that has just ended
    bool ours = IsUnder(exe.string(), root);
    if (!ours) {
      const std::string name = exe.filename().string();
      for (const char* daemon : kRootDaemons)
        ours = ours || name == daemon;
      if (ours) {
        const std::string its_root = RootOf(static_cast<pid_t>(pid));
        ours = !its_root.empty() && Canonical(its_root) == root;
      }
    }
    if (ours)
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

bool Alive(pid_t pid) {
  if (kill(pid, 0) != 0)
    return false;
  // A child of ours that has ended is a zombie until reaped; it no longer runs.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Waits up to `ms` for the processes to end; those still running.
std::vector<pid_t> WaitGone(std::vector<pid_t> pids, int ms) {
  for (int waited = 0;; waited += 50) {
    std::vector<pid_t> left;
    for (pid_t pid : pids)
      if (Alive(pid))
        left.push_back(pid);
    if (left.empty() || waited >= ms)
      return left;
    pids = left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The class-object records (<root>/run/com/{CLSID}.UID.SESSION.PID.N) this user's servers left
// when they were ended without revoking them: their process no longer runs. Root, which ends
// every account's servers of the root, removes every account's; a record counts only when its
// owner is the account its name gives.
void RemoveEndedComRecords(const std::string& root) {
  const std::string folder = root + "/run/com";
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return;
  const bool every_account = geteuid() == 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t close = name.find('}');
    if (name.empty() || name[0] != '{' || close == std::string::npos || close + 2 >= name.size() ||
        name[close + 1] != '.' || !std::isdigit(static_cast<unsigned char>(name[close + 2])))
      continue;
    // UID.SESSION.PID.N after the brace.
    char* end = nullptr;
    const unsigned long owner = std::strtoul(name.c_str() + close + 2, &end, 10);
    if (*end != '.' || (!every_account && owner != geteuid()))
      continue;
    const char* session_end = std::strchr(end + 1, '.');
    if (!session_end)
      continue;
    const long pid = std::strtol(session_end + 1, &end, 10);
    if (pid <= 0 || *end != '.')
      continue;
    std::string path = folder;
    path += '/';
    path += name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner)
      continue;
    // A zombie has ended too: its parent, ended with it, has not reaped it yet.
    if (!Alive(static_cast<pid_t>(pid)))
      unlink(path.c_str());
  }
  closedir(dir);
}

}  // namespace

void RemoveEmptyDriverFolders() {
  const std::string drivers = Canonical(win::MachineRoot()) + "/spool/drivers";
  // rmdir takes only empty folders: a driver file left by another product keeps its folder.
  for (const char* environment : {"/x64", "/W32X86"}) {
    rmdir((drivers + environment + "/3").c_str());
    rmdir((drivers + environment).c_str());
  }
  rmdir(drivers.c_str());
}

int StopRoot() {
  const std::string root = Canonical(win::MachineRoot());
  bool failed = false;
  // The supervisor first: it stops its services (the spooler among them) with their own stop
  // control, and ends.
  if (!scm::ShutdownSupervisor()) {
    cli::FailSystem("stopping the services", GetLastError());
    failed = true;
  }
  // A spooler started outside the supervisor is asked to end as a shutdown call does.
  uint32_t uid = 0;
  if (spooler::SpoolerUid(&uid) && !spooler::ShutdownSpooler()) {
    cli::FailSystem("stopping the spooler", GetLastError());
    failed = true;
  }
  // The engines have no stop call: an idle engine stays for its session's next job. What is
  // left of the root is ended, with SIGKILL after a grace time.
  std::vector<pid_t> left = RootProcesses(root);
  for (pid_t pid : left)
    kill(pid, SIGTERM);
  left = WaitGone(left, 10000);
  for (pid_t pid : left)
    kill(pid, SIGKILL);
  left = WaitGone(left, 5000);
  for (pid_t pid : left) {
    cli::FailText("process " + std::to_string(pid), "did not end");
    failed = true;
  }
  RemoveEndedComRecords(root);
  if (failed)
    return cli::kFailed;
  if (!cli::Quiet())
    std::printf("stopped everything of %s\n", root.c_str());
  return cli::kDone;
}
