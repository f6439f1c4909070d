// Processes: spawn with an argument vector, pidfd handles, exit codes, enumeration from /proc.
#include "platform/kernel/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/kernel/AccountEnvironment.h"
#include "platform/kernel/ChildReaper.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/Wait.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Memory.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

// Starts, opens, ends and lists processes for the Win32 process calls, on top of fork, execve,
// pidfds and /proc. The CreateProcess variants fill a SpawnRequest, and Spawn resolves the
// program, prepares arguments and environment, forks, and learns over a pipe whether the exec
// worked. Handles lead to a ProcessObject; for a child of ours its exit code comes from a
// ChildRecord shared with the reaper. Listing walks /proc and leaves out processes whose
// environment names another machine root. A mutex-guarded recorder can log the starts.
extern char** environ;

namespace win {
namespace {

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A process. Signalled when it has ended. A child of ours shares its record with every other
// handle to it and with the reaper; another process's end is seen on its pidfd, and its exit
// code is not known here.
class ProcessObject : public Waitable {
 public:
  // Takes ownership of `pidfd`, which the destructor closes. `child` is null for a process that is
  // not ours, and that null selects the pidfd branch in Poll, ExitCode and Terminate.
  ProcessObject(pid_t pid, int pidfd, std::shared_ptr<ChildRecord> child)
      : pid_(pid), pidfd_(pidfd), child_(std::move(child)) {}
  ~ProcessObject() override {
    // Only the object that called KeepSession forgets the session. Objects that OpenProcess makes
    // for the same pid can go earlier without taking it away.
    if (keeps_session_)
      ForgetStartedProcessSession(pid_);
    close(pidfd_);
  }
  // Records the session of a child this object was made for at its start, so that the child
  // answers it until this object goes, also after it has ended.
  void KeepSession(DWORD session) {
    RememberStartedProcessSession(pid_, session);
    keeps_session_ = true;
  }
  ObjectType Type() const override { return ObjectType::kProcess; }
  int NativeFd() const override { return pidfd_; }
  // The pidfd alone does not settle the state of a child: it counts as ended only when ReapIfEnded
  // says so, which happens in Poll.
  bool NeedsPolling() const override { return true; }
  bool IsSignaled(DWORD) override { return Poll(); }

  // Whether the process has ended; a child counts as ended once it is reaped, so that its
  // exit code is ready for whoever was woken.
  bool Poll() {
    if (child_)
      return ReapIfEnded(child_);
    // Guards ended_ and terminate_code_, which are used only for processes that are not our
    // children; a child's state lives in its record.
    std::lock_guard<std::mutex> guard(lock_);
    if (ended_)
      return true;
    // A pidfd becomes readable when its process ends. The zero timeout makes this a mere check,
    // and an error from poll counts as still running.
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
      return false;
    // The end is remembered, so later calls skip the system call and Terminate stops recording
    // codes.
    ended_ = true;
    return true;
  }
  DWORD ExitCode() {
    // Poll must run before lock_ is taken below: it takes the same mutex, which is not recursive.
    // For a child it also does the reaping that makes the code available.
    if (!Poll())
      return STILL_ACTIVE;
    if (child_)
      return child_->ExitCode().value_or(0);
    std::lock_guard<std::mutex> guard(lock_);
    // For a process that is not our child this is the code given to Terminate on this very object,
    // or 0 when it ended in another way.
    return terminate_code_;
  }
  // Ends the process with SIGKILL. The code is stored before the signal goes out, so whoever sees
  // the end already finds it. A process that has ended already counts as success and keeps its
  // earlier code.
  bool Terminate(UINT code) {
    if (child_) {
      if (!child_->SetTerminateCode(code))
        return true;
    } else {
      std::lock_guard<std::mutex> guard(lock_);
      if (ended_)
        return true;
      terminate_code_ = code;
    }
    // Signalling through the pidfd cannot hit a later process that reuses the pid. ESRCH means
    // that the process went first, which is the wanted result; on another failure errno is left
    // for the caller.
    return syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0 || errno == ESRCH;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  int pidfd_;
  std::shared_ptr<ChildRecord> child_;
  bool keeps_session_ = false;
  std::mutex lock_;
  bool ended_ = false;
  DWORD terminate_code_ = 0;
};

// The main thread of a started child: its handle waits like the process.
class ChildThread : public Waitable {
 public:
  explicit ChildThread(std::shared_ptr<ProcessObject> process) : process_(std::move(process)) {}
  ObjectType Type() const override { return ObjectType::kThread; }
  bool NeedsPolling() const override { return true; }
  bool IsSignaled(DWORD tid) override { return process_->IsSignaled(tid); }

 private:
  // Shares ownership, so the process object and its pidfd stay while the thread handle is open,
  // even after the process handle is closed.
  std::shared_ptr<ProcessObject> process_;
};

// The log of starts for RecordProcessStarts. `lock` guards both other fields, and Spawn adds to
// `starts` only while `on` is set.
struct Recorder {
  std::mutex lock;
  bool on = false;
  std::vector<ProcessStart> starts;
};
Recorder& GetRecorder() {
  // Allocated once and never deleted, so it can still be locked while static objects are being
  // destroyed at exit.
  static auto* recorder = new Recorder;
  return *recorder;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// The regular-file test is needed because a folder passes the X_OK check too. stat follows
// symbolic links, so a link to a program is accepted.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Finds `name` in `folder`: as written, else ignoring case, with or without ".exe".
std::string FindInFolder(const std::string& folder, const std::string& name) {
  return FindFileIgnoringCase(folder, name, IsExecutableFile);
}

// Turns a program name into a path. A name with a slash is looked up in that folder only; a bare
// name is tried in the folder of the running program first, then along PATH. Empty means that
// nothing executable was found.
std::string ResolveProgram(const std::string& program) {
  if (program.empty())
    return {};
  size_t slash = program.rfind('/');
  if (slash != std::string::npos)
    return FindInFolder(program.substr(0, slash), program.substr(slash + 1));
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string own(self, static_cast<size_t>(length));
    std::string found = FindInFolder(own.substr(0, own.rfind('/')), program);
    if (!found.empty())
      return found;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound includes the end of the string so that a trailing colon is handled: "/bin:" gives
  // "/bin", then an empty folder at position 5, which is skipped before the loop ends.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    // Empty and relative PATH entries are skipped, so the current folder is not searched through
    // PATH.
    if (!folder.empty() && folder[0] == '/') {
      std::string found = FindInFolder(folder, program);
      if (!found.empty())
        return found;
    }
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return {};
}

// Reads an environment block: UTF-16 or UTF-8 strings, each NUL-terminated, ending with an
// empty one. Entries that start with '=' (per-drive folders on Windows) are dropped.
std::vector<std::string> ReadEnvironment(const void* block, bool unicode) {
  std::vector<std::string> entries;
  if (unicode) {
    // An empty string ends the block, so entry[0] below exists. A block "A=1", "=C:=x", "" gives
    // just "A=1": the pointer moves 4 units past the first string and 6 past the second, and then
    // meets the terminator.
    for (auto* p = static_cast<const char16_t*>(block); *p;) {
      std::u16string entry(p);
      p += entry.size() + 1;
      if (entry[0] != u'=')
        entries.push_back(Utf16ToUtf8(entry));
    }
  } else {
    for (auto* p = static_cast<const char*>(block); *p;) {
      std::string entry(p);
      p += entry.size() + 1;
      if (entry[0] != '=')
        entries.push_back(entry);
    }
  }
  return entries;
}

void SetEntry(std::vector<std::string>* env, const std::string& name, const std::string& value) {
  // The "=" is part of the match, so setting HOME leaves HOMEPAGE alone. Duplicates of the name
  // all go, which leaves a single value for the child to find.
  std::erase_if(*env, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
  env->push_back(name + "=" + value);
}

// Standard input, output and error of a forked child become /dev/null. Async-signal-safe.
bool PointStandardStreamsAtNull() {
  int null = open("/dev/null", O_RDWR);
  if (null < 0)
    return false;
  for (int fd = 0; fd <= 2; ++fd) {
    // When a standard stream was closed, open may return its number; that descriptor is already
    // right and must not be closed afterwards, hence the two checks against `null`.
    if (null != fd && dup2(null, fd) < 0)
      return false;
  }
  if (null > 2)
    close(null);
  return true;
}

// What Spawn needs, whichever call it came from. Texts are copied, but `environment` is only
// borrowed and must stay valid until Spawn has read it. `show` counts only with show_window, and
// an empty `identity` means our own account and session.
struct SpawnRequest {
  std::u16string application;
  std::u16string command_line;
  DWORD flags = 0;
  const void* environment = nullptr;
  std::u16string directory;
  std::u16string desktop;
  bool show_window = false;
  WORD show = 0;
  std::optional<Identity> identity;  // another account, for CreateProcessAsUserW
};

// Runs in three stages: prepare all data, fork and set up the child, then wait for the child's
// report and build the handles. `info` is filled only on success; each failure returns FALSE with
// the last error set.
BOOL Spawn(const SpawnRequest& request, LPPROCESS_INFORMATION info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::u16string> args = SplitCommandLine(request.command_line);
  std::u16string program_text = request.application.empty()
                                    ? (args.empty() ? std::u16string() : args[0])
                                    : request.application;
  if (args.empty())
    args.push_back(program_text);
  // An explicit application name decides which file runs, while argv still comes from the command
  // line, so argv[0] may differ from the program.
  std::string program = ResolveProgram(NativePath(program_text));
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> argv;
  argv.reserve(args.size());
  for (const std::u16string& arg : args)
    argv.push_back(Utf16ToUtf8(arg));
  std::vector<std::string> env;
  if (request.environment) {
    // The flag, not the W or A form of the call, tells whether the block is UTF-16.
    env = ReadEnvironment(request.environment, request.flags & CREATE_UNICODE_ENVIRONMENT);
  } else {
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
  }
  // A child that runs as another account gets that account's environment, not ours; a block
  // the caller built keeps its entries, less the loader's.
  if (request.identity && request.identity->uid != geteuid()) {
    if (request.environment)
      DropLoaderVariables(&env);
    else
      env = AccountEnvironment(*request.identity, env);
  }
  // These entries are set after the environment has been chosen, so they also reach a child that
  // gets another account's environment or a block from the caller.
  if (!request.desktop.empty())
    SetEntry(&env, "TSL_DESKTOP", Utf16ToUtf8(request.desktop));
  if (request.show_window)
    SetEntry(&env, "TSL_SHOW_WINDOW", std::to_string(request.show));
  uid_t uid = geteuid();
  gid_t gid = getegid();
  std::vector<gid_t> groups;
  DWORD session = CurrentSessionId();
  bool switch_user = false;
  if (request.identity) {
    session = request.identity->session;
    if (session != kNoSession)
      SetEntry(&env, "TSL_SESSION_ID", std::to_string(session));
    if (request.identity->uid != uid) {
      // Only root may change to another account. Refusing here gives a precise error before a
      // process is forked.
      if (geteuid() != 0) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
      }
      switch_user = true;
      uid = request.identity->uid;
      gid = request.identity->gid;
      // getgrouplist fails when the list is too short and stores the needed size in `count`. For
      // 70 groups the first call fails with 64 slots and sets 70, and the second call fits. This
      // must happen before fork, since it reads the account database.
      int count = 64;
      groups.resize(static_cast<size_t>(count));
      if (getgrouplist(request.identity->user.c_str(), gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        getgrouplist(request.identity->user.c_str(), gid, groups.data(), &count);
      }
      groups.resize(static_cast<size_t>(std::max(count, 0)));
      // setgroups below replaces our supplementary groups with this list, so the account gets at
      // least its primary group.
      if (groups.empty())
        groups.push_back(gid);
    }
  }
  std::string directory = request.directory.empty() ? std::string() : NativePath(request.directory);
  {
    Recorder& recorder = GetRecorder();
    std::lock_guard<std::mutex> guard(recorder.lock);
    // Recorded before fork, so a start that fails in fork or exec is in the list as well. One
    // refused earlier, for an unknown program or a missing privilege, is not.
    if (recorder.on) {
      recorder.starts.push_back(
          {program, argv, directory, Utf16ToUtf8(request.desktop), uid, session});
    }
  }
  // Everything the child needs is prepared before fork: after it, only async-signal-safe
  // calls run.
  std::vector<char*> argv_ptrs, env_ptrs;
  // The pointers refer to the buffers inside argv and env, so neither vector may change from here
  // until the child has called execve.
  for (std::string& arg : argv)
    argv_ptrs.push_back(arg.data());
  argv_ptrs.push_back(nullptr);
  for (std::string& entry : env)
    env_ptrs.push_back(entry.data());
  env_ptrs.push_back(nullptr);
  int report[2];
  // Close-on-exec makes the pipe the success signal: a working execve closes the child's write end
  // and the parent reads end of file, while a failure sends the errno.
  if (pipe2(report, O_CLOEXEC) != 0)
    return FailWithErrno(errno);
  bool detached = (request.flags & DETACHED_PROCESS) != 0;
  // A child without a console of ours gets none of our standard streams: it often outlives us,
  // and whoever reads our output waits for the last holder of it.
  bool no_console =
      (request.flags & (DETACHED_PROCESS | CREATE_NEW_CONSOLE | CREATE_NO_WINDOW)) != 0;
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return FailWithErrno(error);
  }
  if (pid == 0) {
    // From here to _exit this is the child. Each step runs only if the earlier ones worked, and
    // the first error is the one reported.
    close(report[0]);
    int error = 0;
    // A detached child leaves our session and controlling terminal. setsid cannot fail for being a
    // group leader here, because a freshly forked child is not one.
    if (detached && setsid() < 0)
      error = errno;
    // Handles of this layer are not descriptors, so none is inherited: no descriptor of ours
    // above the standard three reaches the child (the report pipe closes at exec as well).
    if (!error && close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      error = errno;
    if (!error && no_console && !PointStandardStreamsAtNull())
      error = errno;
    // The order matters: setuid comes last because it gives up the root rights that setgroups and
    // setgid need.
    if (!error && switch_user &&
        (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      error = errno;
    // Done after the account switch, so the folder must be reachable for the account that the
    // child runs as.
    if (!error && !directory.empty() && chdir(directory.c_str()) != 0)
      error = errno;
    if (!error) {
      execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
      error = errno;
    }
    // Reached only on failure. An int is far below the size up to which pipe writes are atomic, so
    // the parent sees the whole value or nothing.
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  // The parent must close its own write end first; otherwise the read below would never see end of
  // file after a successful exec.
  close(report[1]);
  int child_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // A complete int means that the child failed before its program ran; no bytes mean that exec
  // succeeded. The failed child is reaped here because it was never handed to the reaper.
  if (got == sizeof child_error) {
    waitpid(pid, nullptr, 0);
    SetLastError(child_error == ENOENT    ? ERROR_FILE_NOT_FOUND
                 : child_error == ENOEXEC ? ERROR_BAD_FORMAT
                                          : Win32FromErrno(child_error));
    return FALSE;
  }
  // A child that has ended by now remains a zombie until it is reaped, so its pid still refers to
  // it.
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    // Without a handle nobody could wait for or end the child: it does not run on unseen.
    int error = errno;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return FailWithErrno(error);
  }
  auto process = std::make_shared<ProcessObject>(pid, pidfd, WatchChild(pid, pidfd));
  // Read from the finished environment, so a session id set above or supplied in the caller's
  // block is taken into account.
  process->KeepSession(SessionOfEnvironment(env));
  info->hProcess = InsertHandle(process, PROCESS_ALL_ACCESS);
  // Both handles lead to the same process object, so waiting on either waits for the end of the
  // process.
  info->hThread = InsertHandle(std::make_shared<ChildThread>(process), THREAD_ALL_ACCESS);
  info->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the id of the main thread equals the process id.
  info->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Copies the texts out of the caller's arguments. Null pointers become empty strings, which Spawn
// treats as not given; `environment` stays a plain pointer.
SpawnRequest MakeRequest(LPCWSTR application,
                         LPWSTR command_line,
                         DWORD flags,
                         LPVOID environment,
                         LPCWSTR directory,
                         LPSTARTUPINFOW startup) {
  SpawnRequest request;
  if (application)
    request.application = application;
  if (command_line)
    request.command_line = command_line;
  request.flags = flags;
  request.environment = environment;
  if (directory)
    request.directory = directory;
  if (startup) {
    if (startup->lpDesktop)
      request.desktop = startup->lpDesktop;
    request.show_window = (startup->dwFlags & STARTF_USESHOWWINDOW) != 0;
    request.show = startup->wShowWindow;
  }
  return request;
}

std::shared_ptr<ProcessObject> LookupProcess(HANDLE handle) {
  return LookupHandleAs<ProcessObject>(handle, ObjectType::kProcess);
}

// Falls back step by step: the exe link, which may be unreadable for other accounts and is missing
// for kernel threads, then the first argument, then the short command name. Empty when the process
// is gone.
std::string ProcessImagePath(pid_t pid) {
  std::string base = "/proc/" + std::to_string(pid);
  char target[4096];
  ssize_t length = readlink((base + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string path(target, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    // The kernel adds this suffix when the program file was removed or replaced. "/opt/app
    // (deleted)" has 18 characters and is cut by 10 to "/opt/app".
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return path;
  }
  std::ifstream cmdline(base + "/cmdline", std::ios::binary);
  std::string first;
  if (std::getline(cmdline, first, '\0') && !first.empty())
    return first;
  std::ifstream comm(base + "/comm");
  std::getline(comm, first);
  return first;
}

// A process list fixed at the time of the snapshot. `next` is the reading position; it belongs to
// the object, so Process32FirstW and Process32NextW share it.
class Snapshot : public KernelObject {
 public:
  ObjectType Type() const override { return ObjectType::kOther; }
  std::vector<PROCESSENTRY32W> entries;
  size_t next = 0;
};

bool SameFolderAs(const std::string& folder, const struct stat& target) {
  struct stat st {};
  // Compares device and inode, so different spellings of a path and symbolic links to the same
  // folder match. A folder that cannot be examined does not match.
  return !folder.empty() && stat(folder.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
         st.st_ino == target.st_ino;
}

// The processes of this machine root (EnumProcesses and process snapshots list no other).
std::vector<DWORD> ListProcesses() {
  std::vector<DWORD> pids;
  struct stat root {};
  const std::string machine = MachineRoot();
  const bool known_root = !machine.empty() && stat(machine.c_str(), &root) == 0;
  DIR* dir = opendir("/proc");
  if (!dir)
    return pids;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    // Keeps only names that are entirely a number: "self" yields no digits and "12x" leaves a
    // rest, so both are skipped.
    if (end == entry->d_name || *end != '\0' || pid == 0)
      continue;
    // This process's root is the one it works on now, which its recorded environment may
    // not show.
    const std::string other = static_cast<pid_t>(pid) == getpid()
                                  ? std::string()
                                  : ProcessMachineRoot(static_cast<pid_t>(pid));
    // A process is left out only when both roots are known and differ. If our root cannot be
    // examined, or the other's environment cannot be read, the process is listed.
    if (known_root && !other.empty() && !SameFolderAs(other, root))
      continue;
    pids.push_back(static_cast<DWORD>(pid));
  }
  closedir(dir);
  return pids;
}

}  // namespace

// Works out the root from the environment the process was started with; changes made later by
// setenv do not show. TSL_ROOT wins, then XDG_DATA_HOME, then HOME: with only HOME=/home/x the
// result is /home/x/.local/share/tessaline. Empty when unreadable or none is set.
std::string ProcessMachineRoot(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in)
    return {};
  std::map<std::string, std::string> values;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    const size_t equals = entry.find('=');
    // Splits at the first "=", so a value may contain more of them. emplace keeps the first of two
    // equal names.
    if (equals != std::string::npos)
      values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  if (!values["TSL_ROOT"].empty())
    return values["TSL_ROOT"];
  if (!values["XDG_DATA_HOME"].empty())
    return values["XDG_DATA_HOME"] + "/tessaline";
  if (!values["HOME"].empty())
    return values["HOME"] + "/.local/share/tessaline";
  return {};
}

std::optional<mode_t> ProcessUmask(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) != 0)
      continue;
    // Position 6 is just past "Umask:". A line "Umask:", a tab and "0022" gives the digits "0022",
    // read in base 8 as 18, which is the mode 022.
    const size_t start = line.find_first_not_of(" \t", 6);
    const std::string digits = start == std::string::npos ? std::string() : line.substr(start);
    // Checked in full before std::stoul, which throws on text that is not a number. At most four
    // octal digits cannot overflow.
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("01234567") != std::string::npos)
      return std::nullopt;
    return static_cast<mode_t>(std::stoul(digits, nullptr, 8) & 0777);
  }
  return std::nullopt;
}

// Uses the rule of ListProcesses: a process counts as foreign only when both roots are known and
// they are different folders.
bool IsProcessOfThisMachine(pid_t pid) {
  if (pid == getpid())
    return true;
  struct stat root {};
  const std::string machine = MachineRoot();
  const std::string other = ProcessMachineRoot(pid);
  return machine.empty() || other.empty() || stat(machine.c_str(), &root) != 0 ||
         SameFolderAs(other, root);
}

// The last path component, with ".exe" added only when it has no dot: "/usr/bin/tool" gives
// "tool.exe", while "/opt/run.sh" stays "run.sh".
std::string ImageName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.find('.') == std::string::npos)
    name += ".exe";
  return name;
}

// Splits a line by the Windows rules. The first element is the program name and is present even
// for an empty line, then as an empty string. A quote that is never closed runs to the end of the
// line.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  // The program name: quoted up to the next quote, else up to the first blank. Backslashes
  // have no special meaning in it.
  std::u16string program;
  if (i < line.size() && line[i] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"')
      program += line[i++];
    if (i < line.size())
      ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i]))
      program += line[i++];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && IsBlank(line[i]))
      ++i;
    if (i >= line.size())
      break;
    std::u16string arg;
    bool quoted = false;
    // Blanks end an argument only outside quotes. Since the argument is added whatever its length,
    // a bare pair of quotes yields an empty argument.
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t slashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          // 2n backslashes and a quote: n backslashes, and the quote toggles quoting;
          // 2n+1: n backslashes and a literal quote.
          arg.append(slashes / 2, u'\\');
          // With an even count the quote is left in place and the next round handles it as a
          // toggle. Three backslashes and a quote give one backslash and a literal quote; two give
          // one backslash and then toggle quoting.
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
      } else if (line[i] == u'"') {
        // For "a""b c" the doubled quote adds a literal quote and ends quoting, so the blank after
        // b splits: the arguments are a"b and c.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          // A doubled quote inside quotes is a literal quote and ends the quoted part.
          arg += u'"';
          i += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// Switching either way empties the list, so RecordedProcessStarts must be called before recording
// is turned off.
void RecordProcessStarts(bool on) {
  Recorder& recorder = GetRecorder();
  std::lock_guard<std::mutex> guard(recorder.lock);
  recorder.on = on;
  recorder.starts.clear();
}

std::vector<ProcessStart> RecordedProcessStarts() {
  Recorder& recorder = GetRecorder();
  std::lock_guard<std::mutex> guard(recorder.lock);
  return recorder.starts;
}

}  // namespace win

LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (!command_line || !*command_line) {
    // An empty command line names the running program.
    char self[4096];
    // When the link cannot be read, the single argument is an empty string.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    args.push_back(
        win::Utf8ToUtf16(std::string(self, length > 0 ? static_cast<size_t>(length) : 0)));
  } else {
    args = win::SplitCommandLine(command_line);
  }
  // One block: the pointer array, then the strings.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  // With 8-byte pointers, the arguments "a" and "bc" need 3 pointers, 24 bytes, plus 5 UTF-16
  // units, 10 bytes: 34 in all. The pointers come first so that they stay aligned.
  for (const std::u16string& arg : args)
    bytes += (arg.size() + 1) * sizeof(char16_t);
  // The strings live in the same block, so the caller frees everything with one LocalFree on the
  // returned pointer.
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* text = reinterpret_cast<char16_t*>(block + args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    block[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(char16_t));
    text += args[i].size() + 1;
  }
  block[args.size()] = nullptr;
  *count = static_cast<int>(args.size());
  return block;
}

// The security attributes and the inherit flag are ignored: no handle is inherited in either case.
BOOL CreateProcessW(LPCWSTR application,
                    LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES,
                    BOOL,
                    DWORD flags,
                    LPVOID environment,
                    LPCWSTR current_directory,
                    LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info) {
  return win::Spawn(
      win::MakeRequest(application, command_line, flags, environment, current_directory, startup),
      info);
}

// Converts the texts from UTF-8 and goes on as CreateProcessW does. The environment passes through
// untouched, since its encoding depends on CREATE_UNICODE_ENVIRONMENT and not on this variant.
BOOL CreateProcessA(LPCSTR application,
                    LPSTR command_line,
                    LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES,
                    BOOL,
                    DWORD flags,
                    LPVOID environment,
                    LPCSTR current_directory,
                    LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info) {
  std::u16string app = application ? win::Utf8ToUtf16(application) : std::u16string();
  std::u16string line = command_line ? win::Utf8ToUtf16(command_line) : std::u16string();
  std::u16string dir = current_directory ? win::Utf8ToUtf16(current_directory) : std::u16string();
  std::u16string desktop =
      startup && startup->lpDesktop ? win::Utf8ToUtf16(startup->lpDesktop) : std::u16string();
  STARTUPINFOW wide{};
  if (startup) {
    wide.dwFlags = startup->dwFlags;
    wide.wShowWindow = startup->wShowWindow;
    wide.lpDesktop = startup->lpDesktop ? desktop.data() : nullptr;
  }
  return win::Spawn(
      win::MakeRequest(application ? app.c_str() : nullptr, command_line ? line.data() : nullptr,
                       flags, environment, current_directory ? dir.c_str() : nullptr,
                       startup ? &wide : nullptr),
      info);
}

BOOL CreateProcessAsUserW(HANDLE token,
                          LPCWSTR application,
                          LPWSTR command_line,
                          LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES,
                          BOOL,
                          DWORD flags,
                          LPVOID environment,
                          LPCWSTR current_directory,
                          LPSTARTUPINFOW startup,
                          LPPROCESS_INFORMATION info) {
  std::optional<win::Identity> identity = win::TokenIdentity(token);
  if (!identity)
    return FALSE;
  win::SpawnRequest request =
      win::MakeRequest(application, command_line, flags, environment, current_directory, startup);
  // Even when the token names our own account, setting the identity matters: Spawn then takes the
  // session from the token instead of ours.
  request.identity = identity;
  return win::Spawn(request, info);
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD pid) {
  // The new object takes over this descriptor. It stays tied to this one process even if the pid
  // is reused later.
  int pidfd = win::PidfdOpen(static_cast<pid_t>(pid));
  if (pid == 0 || pidfd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A child of ours shares its record, so that its exit code and a termination code reach
  // every handle.
  return win::InsertHandle(
      std::make_shared<win::ProcessObject>(static_cast<pid_t>(pid), pidfd,
                                           win::FindChild(static_cast<pid_t>(pid))),
      access);
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  // Ends at once without exit handlers, unlike ExitProcess. Linux passes only the low 8 bits of
  // the status to the parent, so 256 arrives as 0.
  if (process == GetCurrentProcess())
    _exit(static_cast<int>(exit_code));
  auto object = win::LookupProcess(process);
  if (!object)
    return FALSE;
  DWORD access = 0;
  win::LookupHandleAccess(process, &access);
  // A handle opened without PROCESS_TERMINATE can be used for waiting or queries, but not to end
  // the process.
  if (!(access & PROCESS_TERMINATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!object->Terminate(exit_code))
    return win::FailWithErrno(errno);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
  if (!code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller is running, so its own code cannot be known yet.
  if (process == GetCurrentProcess()) {
    *code = STILL_ACTIVE;
    return TRUE;
  }
  auto object = win::LookupProcess(process);
  if (!object)
    return FALSE;
  *code = object->ExitCode();
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess())
    return static_cast<DWORD>(getpid());
  auto object = win::LookupProcess(process);
  return object ? static_cast<DWORD>(object->pid()) : 0;
}

void ExitProcess(UINT exit_code) {
  std::exit(static_cast<int>(exit_code));
}

BOOL EnumProcesses(DWORD* pids, DWORD bytes, DWORD* bytes_returned) {
  if (!pids || !bytes_returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<DWORD> list = win::ListProcesses();
  // Only whole ids are stored: 10 bytes hold two, and 8 is returned. A result that fills the
  // buffer may have been cut short, so callers should retry with a larger one.
  size_t count = std::min<size_t>(list.size(), bytes / sizeof(DWORD));
  std::memcpy(pids, list.data(), count * sizeof(DWORD));
  *bytes_returned = static_cast<DWORD>(count * sizeof(DWORD));
  return TRUE;
}

DWORD GetModuleBaseNameW(HANDLE process, HANDLE module, LPWSTR name, DWORD size) {
  if (module || !name || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD pid = GetProcessId(process);
  if (pid == 0)
    return 0;
  std::u16string image =
      win::Utf8ToUtf16(win::ImageName(win::ProcessImagePath(static_cast<pid_t>(pid))));
  // One unit is kept for the terminator. With size 4, "app.exe" becomes "app" and 3 is returned;
  // cutting is not reported as an error.
  size_t count = std::min<size_t>(image.size(), size - 1);
  std::memcpy(name, image.data(), count * sizeof(char16_t));
  name[count] = 0;
  return static_cast<DWORD>(count);
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<win::Snapshot>();
  for (DWORD pid : win::ListProcesses()) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = pid;
    // If the process ends after it was listed, this file does not open and the entry stays with a
    // parent id and thread count of 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0)
        entry.th32ParentProcessID = static_cast<DWORD>(std::atoi(line.c_str() + 5));
      else if (line.rfind("Threads:", 0) == 0)
        entry.cntThreads = static_cast<DWORD>(std::atoi(line.c_str() + 8));
    }
    std::u16string image =
        win::Utf8ToUtf16(win::ImageName(win::ProcessImagePath(static_cast<pid_t>(pid))));
    // The entry was zeroed, so stopping after 259 units leaves the name terminated.
    size_t count = std::min<size_t>(image.size(), 259);
    std::memcpy(entry.szExeFile, image.data(), count * sizeof(char16_t));
    snapshot->entries.push_back(entry);
  }
  return win::InsertHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  auto object = win::LookupHandleAs<win::Snapshot>(snapshot, win::ObjectType::kOther);
  if (!object || !entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
    // A failed lookup keeps the error it left; the parameter error is only for a valid snapshot
    // with a missing or undersized entry.
    if (object)
      SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Rewinds, so one snapshot can be read again from the start.
  object->next = 0;
  return Process32NextW(snapshot, entry);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  auto object = win::LookupHandleAs<win::Snapshot>(snapshot, win::ObjectType::kOther);
  if (!object || !entry)
    return FALSE;
  if (object->next >= object->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = object->entries[object->next++];
  return TRUE;
}

// Builds a UTF-16 block for the token's account, or for our own when `token` is null. It must be
// passed on with CREATE_UNICODE_ENVIRONMENT, or Spawn would read it as narrow strings.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  if (!environment) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win::Identity identity = win::CurrentIdentity();
  if (token) {
    std::optional<win::Identity> from_token = win::TokenIdentity(token);
    if (!from_token)
      return FALSE;
    identity = *from_token;
  }
  std::vector<std::string> env;
  if (inherit) {
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
  }
  if (identity.uid != geteuid()) {
    // Another account's block is built from its own account, never from ours.
    env = win::AccountEnvironment(identity, env);
  } else {
    passwd pw;
    passwd* result = nullptr;
    char buffer[4096];
    // The account database overrides inherited values. If the lookup fails, these four entries
    // stay as inherited, or are absent.
    if (getpwuid_r(identity.uid, &pw, buffer, sizeof buffer, &result) == 0 && result) {
      win::SetEntry(&env, "HOME", pw.pw_dir);
      win::SetEntry(&env, "USER", pw.pw_name);
      win::SetEntry(&env, "LOGNAME", pw.pw_name);
      win::SetEntry(&env, "SHELL", pw.pw_shell);
    }
    if (!inherit)
      win::SetEntry(&env, "PATH", "/usr/local/bin:/usr/bin:/bin");
    if (identity.session != win::kNoSession)
      win::SetEntry(&env, "TSL_SESSION_ID", std::to_string(identity.session));
  }
  std::u16string block;
  for (const std::string& entry : env) {
    block += win::Utf8ToUtf16(entry);
    block += u'\0';
  }
  block += u'\0';
  // Each entry has its own terminator and the block one more, so "A=1" alone is 5 units, and the
  // extra unit here makes 6. Even an empty list thus ends in two NULs. DestroyEnvironmentBlock
  // releases the memory with free, so it must come from malloc.
  auto* out = static_cast<char16_t*>(std::malloc((block.size() + 1) * sizeof(char16_t)));
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(out, block.data(), block.size() * sizeof(char16_t));
  out[block.size()] = 0;
  *environment = out;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  std::free(environment);
  return TRUE;
}

// Loads nothing and reports success. The null hProfile may be handed to UnloadUserProfile, which
// ignores its arguments.
BOOL LoadUserProfileW(HANDLE, PROFILEINFOW* profile) {
  if (profile)
    profile->hProfile = nullptr;
  return TRUE;
}

BOOL UnloadUserProfile(HANDLE, HANDLE) {
  return TRUE;
}
