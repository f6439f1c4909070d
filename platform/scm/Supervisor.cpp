// The supervisor daemon: runs the declared services as children of its own, each in a session
// of its own, and follows their states.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/UserHive.h"
#include "platform/rpc/Marshal.h"
#include "platform/rpc/Runtime.h"
#include "platform/scm/Config.h"
#include "platform/scm/Protocol.h"
#include "platform/scm/Services.h"
#include "platform/scm/WaitReadable.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

// Runs the declared services of one machine root as child processes and answers remote calls that
// query, start, control, create, change and delete them. RunSupervisor publishes a shared State,
// begins listening, launches the auto-start services and then waits until listening ends. The
// Do... handlers decode a request, take State::lock and write a status into the reply; Launch
// forks a program and hands its pid to a detached Follow thread, which waits for its end and
// records it. State::lock is not recursive and State::changed announces ended runs and shutdown,
// so code that waits for a service to end depends on Follow getting the lock. Detached threads
// hold their own shared_ptr to State, because they can outlive RunSupervisor.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// SendStop waits this long between SIGTERM and SIGKILL; StopAll derives its own longer wait from
// it.
constexpr auto kStopGrace = 30s;
// Limits how long Follow listens for the ready line; the service itself is not ended when the time
// runs out.
constexpr auto kReadyWait = 20s;
// A supervisor that runs no service and got no call for this long ends; the next call starts
// it again, so nothing lingers after the last service of a root has stopped. TSL_SCM_IDLE_MS
// shortens it for tests.
std::chrono::milliseconds IdleEnd() {
  const char* text = getenv("TSL_SCM_IDLE_MS");
  const long ms = text ? std::strtol(text, nullptr, 10) : 0;
  // Unset, non-numeric, zero and negative values all come out as the 10 s default; "1500" gives
  // 1500 ms.
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(10s);
}

// The run state of one service, kept in memory only; the declaration is read through the scm
// config functions when needed. While a program runs, pid is above 0 and state is not
// SERVICE_STOPPED; Follow sets both back together under the lock.
struct Service {
  DWORD state = SERVICE_STOPPED;
  pid_t pid = 0;
  DWORD exit_code = ERROR_SUCCESS;
  // The program's exit status, or 128 plus the signal number when a signal ended it.
  DWORD specific_code = 0;
  // Set by DoDelete on a service that is still running; Follow then removes the declaration when
  // the program ends.
  bool delete_pending = false;
};

// Shared by the call handlers, the watcher and the detached threads. Apart from root and owner,
// which are set before any other thread starts and not changed later, the fields are used with
// lock held.
struct State {
  std::mutex lock;
  std::condition_variable changed;
  // An entry appears on first use, so a declared service without an entry counts as stopped.
  std::map<std::u16string, Service> services;  // by upper-cased name
  // When each service was last restarted after a failure, and how often in a row.
  std::map<std::u16string, std::pair<std::chrono::steady_clock::time_point, int>> restarts;
  // Restart threads still sleeping out their delay. Idle counts them as activity, otherwise the
  // supervisor could end before a promised restart.
  int restarts_pending = 0;
  std::string root;
  uid_t owner = 0;
  // Once true it stays true: DoStart refuses, waiting restarts give up and the watcher returns.
  bool stopping = false;
  // Starts at the creation time, so a new supervisor gets a full idle period before its first
  // call.
  std::chrono::steady_clock::time_point last_call = std::chrono::steady_clock::now();
  std::chrono::milliseconds idle_end = IdleEnd();
};
// The handlers receive only a reader and a writer, so they reach the state through this pointer.
// It must be set before listening begins, because they use it without a null check.
std::shared_ptr<State> g_state;

// Upper-cases ASCII letters only: "Spooler" becomes "SPOOLER", while an accented letter stays as
// it is. Keys of both maps in State must pass through here, or one service would get two entries.
std::u16string Fold(std::u16string name) {
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
  return name;
}

// Tells whether a spooler that this supervisor did not start is serving the root. The endpoint is
// probed last, so only for a stopped "Spooler" entry; a spooler run from here is thus not mistaken
// for an outside one.
bool SpoolerOutside(const std::u16string& name, const Service& service) {
  return Fold(name) == u"SPOOLER" && service.state == SERVICE_STOPPED &&
         scm::EndpointAnswers(u"spoolss");
}

// Writes nine values in the field order of SERVICE_STATUS_PROCESS, so the order and count must
// stay in step with what the client reads. An outside spooler is reported as running with process
// id 0, since its pid is not known here.
void WriteStatus(rpc::Writer& out, const std::u16string& name, const Service& service) {
  const bool outside = SpoolerOutside(name, service);
  const DWORD state = outside ? SERVICE_RUNNING : service.state;
  out.U32(SERVICE_WIN32_OWN_PROCESS);
  out.U32(state);
  // Pending and stopped states announce no accepted controls, although DoControl does take a stop
  // during SERVICE_START_PENDING.
  out.U32(state == SERVICE_RUNNING || state == SERVICE_PAUSED
              ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE
              : 0);
  out.U32(service.exit_code);
  out.U32(service.specific_code);
  out.U32(0);  // check point
  // The wait hint in milliseconds, given only while a start or stop is under way.
  out.U32(state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 2000 : 0);
  out.U32(outside ? 0 : static_cast<uint32_t>(service.pid));
  out.U32(0);
}

// Control needs the machine root's owner or root.
bool CallerMayControl(const State& state) {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  // A call without a caller identity is refused.
  return caller && (caller->uid == 0 || caller->uid == state.owner);
}

// Declared ahead because RestartAfterFailure and Launch lead to each other: Launch starts Follow,
// and Follow may ask for a restart.
DWORD Launch(const std::shared_ptr<State>& state,
             const std::u16string& key,
             const scm::ServiceConfig& config,
             const std::vector<std::string>& extra);

// A service that failed on its own and asks for it is started again after its delay; five
// failures in a row, each within a minute of the last restart, end the restarts.
void RestartAfterFailure(const std::shared_ptr<State>& state, const std::u16string& key) {
  scm::ServiceConfig config;
  // A delay of 0 means that the service does not want to be restarted.
  if (scm::ReadConfig(key, &config) != ERROR_SUCCESS || config.restart_delay_ms == 0)
    return;
  const auto now = std::chrono::steady_clock::now();
  auto& [last, count] = state->restarts[key];
  // Failures at 0 s, 10 s and 20 s count 1, 2 and 3; one at 95 s is more than a minute after the
  // last and counts 1 again. The time kept is that of the failure, before the restart delay.
  count = now - last < std::chrono::minutes(1) ? count + 1 : 1;
  last = now;
  // Counts 1 to 5 each schedule a restart; the sixth failure in a row returns here and the service
  // stays stopped.
  if (count > 5)
    return;
  ++state->restarts_pending;
  // The caller holds the lock, so the delay must run on another thread; sleeping here would block
  // every call. The key and delay are copied because the caller's objects may be gone by then.
  std::thread([state, key, delay = config.restart_delay_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> guard(state->lock);
    // Taken back before the checks below, so that each way out releases the idle count.
    --state->restarts_pending;
    auto it = state->services.find(key);
    // The declaration is read again because it may have been changed during the delay, for example
    // to SERVICE_DISABLED.
    scm::ServiceConfig now_config;
    // Started, stopped for good or deleted meanwhile: nothing to do.
    if (state->stopping || it == state->services.end() || it->second.state != SERVICE_STOPPED ||
        it->second.delete_pending || scm::ReadConfig(key, &now_config) != ERROR_SUCCESS ||
        now_config.restart_delay_ms == 0 || now_config.start == SERVICE_DISABLED)
      return;
    Launch(state, key, now_config, {});
    state->changed.notify_all();
  }).detach();
}

// Follows one started service: its ready line (when it reports one), then its end.
// The thread keeps its own copy of `key` for the whole run.
void Follow(std::shared_ptr<State> state, const std::u16string& key, pid_t pid, int ready_fd) {
  if (ready_fd >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
    // Collects the pieces, so that "ready" is found even when it arrives as "re" and "ady" in two
    // reads.
    std::string got;
    while (scm::WaitReadable(ready_fd, deadline)) {
      char buffer[32];
      const ssize_t r = read(ready_fd, buffer, sizeof(buffer));
      // End of file means that the program closed its end or exited without reporting; the wait
      // below then learns which.
      if (r <= 0)
        break;
      got.append(buffer, static_cast<size_t>(r));
      if (got.find("ready") != std::string::npos) {
        std::lock_guard<std::mutex> guard(state->lock);
        Service& service = state->services[key];
        // A stop may have been sent while the service was starting. Setting SERVICE_RUNNING then
        // would hide SERVICE_STOP_PENDING and make the coming end look like a failure.
        if (service.pid == pid && service.state == SERVICE_START_PENDING)
          service.state = SERVICE_RUNNING;
        state->changed.notify_all();
        break;
      }
    }
    close(ready_fd);
  }
  int status = 0;
  // Waits without the lock, since this can last as long as the service runs. A signal that
  // interrupts the wait does not end it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(state->lock);
  Service& service = state->services[key];
  // The entry must still describe this run; otherwise its state belongs to another process and is
  // left alone.
  if (service.pid != pid)
    return;
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Read before the state is overwritten below. An end that was asked for reports ERROR_SUCCESS
  // and causes no restart, whatever the exit status.
  const bool stopped = service.state == SERVICE_STOP_PENDING;
  service.state = SERVICE_STOPPED;
  service.pid = 0;
  service.exit_code = clean || stopped ? ERROR_SUCCESS : ERROR_SERVICE_SPECIFIC_ERROR;
  // Exit status 3 gives 3; an end by SIGKILL gives 128 + 9 = 137.
  service.specific_code = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? static_cast<DWORD>(128 + WTERMSIG(status))
                                                : 0;
  // A pending deletion goes before a restart. After the erase the reference `service` is dangling,
  // so nothing below may use it.
  if (service.delete_pending) {
    scm::DeleteConfig(key);
    state->services.erase(key);
  } else if (!clean && !stopped) {
    RestartAfterFailure(state, key);
  }
  // Wakes the kill timer of SendStop and the wait in StopAll, both of which look at the pid
  // changed above.
  state->changed.notify_all();
}

// Runs the service's program; called with the lock held.
DWORD Launch(const std::shared_ptr<State>& state,
             const std::u16string& key,
             const scm::ServiceConfig& config,
             const std::vector<std::string>& extra) {
  // Everything the child needs is built before the fork. Other threads may hold the allocator's
  // lock at that moment, so the child must not allocate memory.
  std::vector<std::string> args = scm::SplitCommandLine(config.image_path);
  if (args.empty())
    return ERROR_FILE_NOT_FOUND;
  // A program whose ImagePath ends in --ready-fd reports ready itself on that descriptor.
  int ready[2] = {-1, -1};
  // Looks at the declared command line only, before the caller's arguments are added. "spoolsv
  // --ready-fd" started with "x" runs as "spoolsv --ready-fd 3 x".
  const bool reports_ready = args.back() == "--ready-fd";
  if (reports_ready && pipe2(ready, O_CLOEXEC) != 0)
    return win::Win32FromErrno(errno);
  // Carries the errno of a failed exec back to the parent. Both ends close on exec, so a
  // successful exec shows up as end of file.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    if (reports_ready) {
      close(ready[0]);
      close(ready[1]);
    }
    return win::Win32FromErrno(errno);
  }
  // The ready end is given the number 3 in the child.
  if (reports_ready)
    args.emplace_back("3");
  args.insert(args.end(), extra.begin(), extra.end());
  // The pointers refer into the strings of args, which must not be changed from here until the
  // exec.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The supervisor's own values of these two variables are left out of the copy below, so that
  // each name occurs once. The lengths 16 and 15 include the equals sign, which keeps longer names
  // from matching.
  std::vector<std::string> env_text = {"TSL_INTERACTIVE=0", "TSL_SESSION_ID=0"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TSL_INTERACTIVE=", 16) != 0 &&
        std::strncmp(*e, "TSL_SESSION_ID=", 15) != 0)
      env_text.emplace_back(*e);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (std::string& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    const DWORD error = win::Win32FromErrno(errno);
    // Without a ready pipe its two entries are -1 and are skipped.
    for (int fd : {ready[0], ready[1], exec_pipe[0], exec_pipe[1]})
      if (fd >= 0)
        close(fd);
    return error;
  }
  if (pid == 0) {
    // Makes the child leader of a new session and process group whose id is its pid, which is what
    // lets SendStop signal the group with -pid.
    setsid();
    // The signal mask and ignored signals survive an exec, so both are put back to defaults for
    // the service.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    int error_fd = exec_pipe[1];
    if (reports_ready && error_fd == 3)
      error_fd = fcntl(3, F_DUPFD_CLOEXEC, 4);  // keep it from being replaced below
    if (reports_ready) {
      // dup2 onto the same number does nothing and would leave close-on-exec set, so in that case
      // the flag is cleared by hand.
      if (ready[1] == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(ready[1], 3);  // dup2 clears close-on-exec
    }
    execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    (void)!write(error_fd, &error, sizeof(error));
    // Leaves without running exit handlers or flushing stdio buffers copied from the supervisor.
    _exit(127);
  }
  // The parent must give up its write end, or the read below would never see end of file after a
  // successful exec.
  close(exec_pipe[1]);
  if (reports_ready)
    close(ready[1]);
  int child_errno = 0;
  ssize_t n;
  while ((n = read(exec_pipe[0], &child_errno, sizeof(child_errno))) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);
  // Bytes arrived, so the exec failed and they hold its errno. The child is reaped here because no
  // Follow thread exists for it, and the service's entry is left untouched.
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (reports_ready)
      close(ready[0]);
    return child_errno == ENOENT ? ERROR_FILE_NOT_FOUND : win::Win32FromErrno(child_errno);
  }
  Service& service = state->services[key];
  // Clears the exit codes left by the previous run.
  service = Service{};
  service.pid = pid;
  service.state = reports_ready ? SERVICE_START_PENDING : SERVICE_RUNNING;
  // Follow takes over the read end of the ready pipe and the duty to reap the child. The caller
  // still holds the lock, so Follow cannot change the entry before the caller releases it.
  std::thread(Follow, state, key, pid, reports_ready ? ready[0] : -1).detach();
  return ERROR_SUCCESS;
}

// Sends the stop control; SIGKILL to the service's session after the grace time.
void SendStop(const std::shared_ptr<State>& state, const std::u16string& key, Service& service) {
  // The timer thread keeps the pid by value, since the entry may be erased or reused by a later
  // run before the grace time is over.
  const pid_t pid = service.pid;
  // A stopped process would not act on SIGTERM until it is continued.
  if (service.state == SERVICE_PAUSED)
    kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  // Tells Follow that the coming end was asked for.
  service.state = SERVICE_STOP_PENDING;
  std::thread([state, key, pid] {
    std::unique_lock<std::mutex> guard(state->lock);
    // The wait releases the lock, so Follow can record the end. A missing entry or another pid,
    // including 0, means that this run is over.
    const bool ended = state->changed.wait_for(guard, kStopGrace, [&] {
      auto it = state->services.find(key);
      return it == state->services.end() || it->second.pid != pid;
    });
    // The negative pid addresses the whole process group, so children that stayed in it end too.
    if (!ended)
      kill(-pid, SIGKILL);
  }).detach();
}

// Takes the lock itself, so a handler must call it, directly or through ReadName, before locking;
// locking twice on one thread would hang.
void Touch() {
  std::lock_guard<std::mutex> guard(g_state->lock);
  g_state->last_call = std::chrono::steady_clock::now();
}

// Called with the lock held. A paused service still has a pid and so keeps the supervisor alive.
bool Idle(const State& state) {
  for (const auto& [key, service] : state.services)
    if (service.pid > 0)
      return false;
  if (state.restarts_pending > 0)
    return false;
  return std::chrono::steady_clock::now() - state.last_call >= state.idle_end;
}

// The auto-start services start once per boot of the computer, not each time the supervisor
// starts again after an idle end: the boot id is kept in the run folder.
bool FirstStartThisBoot() {
  // Stays empty when the boot id cannot be read; the start then counts as the first of the boot.
  std::string boot;
  if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, f))
      boot = buffer;
    std::fclose(f);
  }
  const std::string marker = win::MachinePath("run/services.boot");
  std::string seen;
  if (FILE* f = std::fopen(marker.c_str(), "r")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, f))
      seen = buffer;
    std::fclose(f);
  }
  // Both strings come from fgets and keep their newline, so they can be compared directly.
  if (!boot.empty() && seen == boot)
    return false;
  // Recorded before the services are launched, so one that fails to start is not tried again by a
  // later supervisor of the same boot.
  if (FILE* f = std::fopen(marker.c_str(), "w")) {
    std::fputs(boot.c_str(), f);
    std::fclose(f);
  }
  return true;
}

// Counts the call as activity even when its name turns out to be unreadable. Several handlers
// ignore the result and leave the rejection to in.Finish().
DWORD ReadName(rpc::Reader& in, std::u16string* name) {
  Touch();
  if (!in.RefString(name))
    return RPC_X_BAD_STUB_DATA;
  return ERROR_SUCCESS;
}

DWORD DoQuery(rpc::Reader& in, rpc::Writer& out) {
  std::u16string name;
  if (ReadName(in, &name) != ERROR_SUCCESS || in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  State& state = *g_state;
  std::lock_guard<std::mutex> guard(state.lock);
  // Checked before the map is used, so that a query for an undeclared name adds no entry.
  if (!scm::ConfigExists(name)) {
    out.U32(ERROR_SERVICE_DOES_NOT_EXIST);
    return RPC_S_OK;
  }
  out.U32(ERROR_SUCCESS);
  WriteStatus(out, name, state.services[Fold(name)]);
  return RPC_S_OK;
}

// Checks run from the caller's rights through the declaration to the run state, and the first that
// fails gives the status. The empty branch after ReadConfig is deliberate: the assignment in its
// condition already holds the error. The lock stays held through Launch, so two calls cannot start
// the same service twice.
DWORD DoStart(rpc::Reader& in, rpc::Writer& out) {
  std::u16string name;
  uint32_t count = 0;
  ReadName(in, &name);
  in.Count(&count, 5);
  std::vector<std::string> extra;
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    std::u16string arg;
    in.RefString(&arg);
    extra.push_back(win::Utf16ToUtf8(arg));
  }
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  std::shared_ptr<State> state = g_state;
  std::lock_guard<std::mutex> guard(state->lock);
  scm::ServiceConfig config;
  DWORD status = ERROR_SUCCESS;
  if (!CallerMayControl(*state))
    status = ERROR_ACCESS_DENIED;
  else if ((status = scm::ReadConfig(name, &config)) != ERROR_SUCCESS) {
  } else if (state->stopping)
    status = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  else if (config.start == SERVICE_DISABLED)
    status = ERROR_SERVICE_DISABLED;
  else if (Service& service = state->services[Fold(name)];
           service.state != SERVICE_STOPPED || SpoolerOutside(name, service))
    status =
        service.delete_pending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_ALREADY_RUNNING;
  else
    status = Launch(state, Fold(name), config, extra);
  out.U32(status);
  return RPC_S_OK;
}

DWORD DoControl(rpc::Reader& in, rpc::Writer& out) {
  std::u16string name;
  uint32_t control = 0;
  ReadName(in, &name);
  in.U32(&control);
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  std::shared_ptr<State> state = g_state;
  std::lock_guard<std::mutex> guard(state->lock);
  if (!scm::ConfigExists(name)) {
    out.U32(ERROR_SERVICE_DOES_NOT_EXIST);
    return RPC_S_OK;
  }
  const std::u16string key = Fold(name);
  Service& service = state->services[key];
  DWORD status = ERROR_SUCCESS;
  // Interrogate only reads the state, so it is open to callers who may not control the service.
  if (control != SERVICE_CONTROL_INTERROGATE && !CallerMayControl(*state)) {
    status = ERROR_ACCESS_DENIED;
  } else if (control == SERVICE_CONTROL_INTERROGATE) {
    status = service.state == SERVICE_STOPPED && !SpoolerOutside(name, service)
                 ? ERROR_SERVICE_NOT_ACTIVE
                 : ERROR_SUCCESS;
  } else if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_PAUSE &&
             control != SERVICE_CONTROL_CONTINUE) {
    status = ERROR_INVALID_SERVICE_CONTROL;
  } else if (service.state == SERVICE_STOPPED) {
    status =
        SpoolerOutside(name, service) ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_SERVICE_NOT_ACTIVE;
  } else if (service.state == SERVICE_STOP_PENDING ||
             (service.state == SERVICE_START_PENDING && control != SERVICE_CONTROL_STOP)) {
    // A stop is taken while the service starts; the other controls wait for it to run.
    status = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  } else if (control == SERVICE_CONTROL_STOP) {
    // Does not wait for the end: the reply shows SERVICE_STOP_PENDING and the client has to query
    // until the service has stopped.
    SendStop(state, key, service);
  } else if (control == SERVICE_CONTROL_PAUSE) {
    // The state changes only when the signal was delivered. Pausing a paused service or continuing
    // a running one changes nothing and reports success.
    if (service.state == SERVICE_RUNNING && kill(service.pid, SIGSTOP) == 0)
      service.state = SERVICE_PAUSED;
  } else if (service.state == SERVICE_PAUSED && kill(service.pid, SIGCONT) == 0) {
    service.state = SERVICE_RUNNING;
  }
  out.U32(status);
  // Follows every status written here, errors included, but not the early reply for an undeclared
  // service, which holds the status alone.
  WriteStatus(out, name, service);
  return RPC_S_OK;
}

DWORD DoCreate(rpc::Reader& in, rpc::Writer& out) {
  std::u16string name, display, path;
  bool has_display = false;
  scm::ServiceConfig config;
  ReadName(in, &name);
  in.String(&display, &has_display);
  in.U32(&config.type);
  in.U32(&config.start);
  in.U32(&config.error_control);
  in.RefString(&path);
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  State& state = *g_state;
  std::lock_guard<std::mutex> guard(state.lock);
  DWORD status = ERROR_SUCCESS;
  if (!CallerMayControl(state))
    status = ERROR_ACCESS_DENIED;
  else if (!scm::ValidServiceName(name))
    status = ERROR_INVALID_NAME;
  else if (config.start < SERVICE_AUTO_START || config.start > SERVICE_DISABLED || path.empty())
    status = ERROR_INVALID_PARAMETER;
  else if (scm::ConfigExists(name))
    status = ERROR_SERVICE_EXISTS;
  else {
    config.image_path = path;
    // A service created without a display name shows its own name.
    config.display_name = has_display ? display : name;
    status = scm::WriteConfig(name, config);
  }
  out.U32(status);
  return RPC_S_OK;
}

DWORD DoDelete(rpc::Reader& in, rpc::Writer& out) {
  std::u16string name;
  ReadName(in, &name);
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  State& state = *g_state;
  std::lock_guard<std::mutex> guard(state.lock);
  DWORD status = ERROR_SUCCESS;
  Service& service = state.services[Fold(name)];
  if (!CallerMayControl(state))
    status = ERROR_ACCESS_DENIED;
  else if (!scm::ConfigExists(name))
    status = ERROR_SERVICE_DOES_NOT_EXIST;
  else if (service.delete_pending)
    status = ERROR_SERVICE_MARKED_FOR_DELETE;
  else if (service.state != SERVICE_STOPPED)
    service.delete_pending = true;  // removed when it ends
  else
    status = scm::DeleteConfig(name);
  out.U32(status);
  return RPC_S_OK;
}

// Reads the stored declaration, replaces the given fields and writes it back whole, all under the
// lock so that two changes cannot overwrite each other. An absent path is kept, but a path that is
// given and empty is refused.
DWORD DoChange(rpc::Reader& in, rpc::Writer& out) {
  std::u16string name, path, display;
  bool has_path = false, has_display = false;
  uint32_t type = 0, start = 0, error_control = 0;
  ReadName(in, &name);
  in.U32(&type);
  in.U32(&start);
  in.U32(&error_control);
  in.String(&path, &has_path);
  in.String(&display, &has_display);
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  State& state = *g_state;
  std::lock_guard<std::mutex> guard(state.lock);
  scm::ServiceConfig config;
  DWORD status = ERROR_SUCCESS;
  if (!CallerMayControl(state))
    status = ERROR_ACCESS_DENIED;
  else if ((status = scm::ReadConfig(name, &config)) != ERROR_SUCCESS) {
  } else if ((start != SERVICE_NO_CHANGE &&
              (start < SERVICE_AUTO_START || start > SERVICE_DISABLED)) ||
             (has_path && path.empty())) {
    status = ERROR_INVALID_PARAMETER;
  } else {
    if (type != SERVICE_NO_CHANGE)
      config.type = type;
    if (start != SERVICE_NO_CHANGE)
      config.start = start;
    if (error_control != SERVICE_NO_CHANGE)
      config.error_control = error_control;
    if (has_path)
      config.image_path = path;
    if (has_display)
      config.display_name = display;
    status = scm::WriteConfig(name, config);
  }
  out.U32(status);
  return RPC_S_OK;
}

// Works from the stored declaration alone, so it takes no lock beyond the one in Touch. The
// configuration fields follow the status only on success.
DWORD DoConfig(rpc::Reader& in, rpc::Writer& out) {
  std::u16string name;
  ReadName(in, &name);
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  scm::ServiceConfig config;
  const DWORD status = scm::ReadConfig(name, &config);
  out.U32(status);
  if (status == ERROR_SUCCESS) {
    out.U32(config.type);
    out.U32(config.start);
    out.U32(config.error_control);
    out.String(config.image_path);
    out.String(config.display_name);
  }
  return RPC_S_OK;
}

// Stops every service (SIGKILL after the grace time), then stops serving.
void StopAll(std::shared_ptr<State> state) {
  std::unique_lock<std::mutex> guard(state->lock);
  // Set first, so that no call or waiting restart launches a service after the loop below has
  // passed.
  state->stopping = true;
  for (auto& [key, service] : state->services)
    if (service.pid > 0 && service.state != SERVICE_STOP_PENDING)
      SendStop(state, key, service);
  // Two seconds longer than the grace time, so that Follow can still record the services that
  // SendStop kills after 30 s. The wait releases the lock, which Follow needs for that.
  state->changed.wait_for(guard, kStopGrace + 2s, [&] {
    for (auto& [key, service] : state->services)
      if (service.pid > 0)
        return false;
    return true;
  });
  guard.unlock();
  RpcMgmtStopServerListening(nullptr);
}

DWORD DoShutdown(rpc::Reader& in, rpc::Writer& out) {
  Touch();
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  std::shared_ptr<State> state = g_state;
  bool allowed;
  {
    // The lock is confined to this block.
    std::lock_guard<std::mutex> guard(state->lock);
    allowed = CallerMayControl(*state);
  }
  if (allowed)
    std::thread(StopAll, state).detach();
  out.U32(allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  return RPC_S_OK;
}

// The position in this table is the operation number, so the order must match the numbers the
// clients send.
constexpr rpc::Routine kRoutines[scm::kOpCount] = {DoQuery,  DoStart,  DoControl, DoCreate,
                                                   DoDelete, DoChange, DoConfig,  DoShutdown};
// The table has static storage because it stays registered while the server runs.
const RPC_SERVER_INTERFACE kServer = {scm::kInterfaceId, 1, 0, kRoutines, scm::kOpCount, nullptr};
// Accounts ask this endpoint for their registry hive, which the supervisor makes as root.
static_assert(std::u16string_view(scm::kEndpoint) == win::reg::kUserHiveEndpoint);

// Declares the platform's own print spooler when the root has no "Spooler".
void DeclareSpooler() {
  if (scm::ConfigExists(u"Spooler"))
    return;
  scm::ServiceConfig config;
  config.start = SERVICE_DEMAND_START;
  // The quotes keep a program folder with spaces in one argument. The trailing --ready-fd makes
  // Launch hold the service in SERVICE_START_PENDING until it reports.
  config.image_path = u"\"" + win::Utf8ToUtf16(scm::ProgramFolder()) + u"/spoolsv\" --ready-fd";
  config.display_name = u"Print Spooler";
  scm::WriteConfig(u"Spooler", config);
}

}  // namespace

namespace scm {

// Returns 2 when the root is missing, 4 when this process has the wrong user, 3 when serving
// cannot begin and 0 after a normal end.
int RunSupervisor(int ready_fd) {
  auto state = std::make_shared<State>();
  state->root = win::MachineRoot();
  struct stat info {};
  if (state->root.empty() || stat(state->root.c_str(), &info) != 0)
    return 2;
  state->owner = info.st_uid;
  // The services run with the supervisor's rights, so only the root's owner (or root) runs it.
  if (geteuid() != 0 && geteuid() != state->owner)
    return 4;
  // Must come before listening, since a call may arrive at once.
  g_state = state;
  DeclareSpooler();
  std::u16string protseq = u"ncalrpc", endpoint = kEndpoint;
  // The TRUE for RpcServerListen makes it return immediately; the wait comes at
  // RpcMgmtWaitServerListen further down.
  if (RpcServerUseProtseqEpW(protseq.data(), kRpcMaxCallsPerEndpoint, endpoint.data(),
                             rpc::kWorldAccess) != RPC_S_OK ||
      RpcServerRegisterIf(&kServer, nullptr, nullptr) != RPC_S_OK ||
      RpcServerRegisterIf(&win::reg::UserHiveInterface(), nullptr, nullptr) != RPC_S_OK ||
      RpcServerListen(1, kRpcMaxCallsPerEndpoint, TRUE) != RPC_S_OK) {
    rpc::ServerShutdown();
    return 3;
  }
  // Asked only once this process serves, so a supervisor that failed to get the endpoint does not
  // use up the first start of the boot.
  if (FirstStartThisBoot()) {
    std::lock_guard<std::mutex> guard(state->lock);
    for (const std::u16string& name : DeclaredServices()) {
      ServiceConfig config;
      if (ReadConfig(name, &config) == ERROR_SUCCESS && config.start == SERVICE_AUTO_START)
        Launch(state, Fold(name), config, {});
    }
  }
  // Says that calls are answered; auto-start services may still be in SERVICE_START_PENDING.
  if (ready_fd >= 0) {
    (void)!write(ready_fd, "ready\n", 6);
    close(ready_fd);
  }
  // A supervisor whose machine root went away stops its services and ends; an idle one ends.
  std::thread watcher([state] {
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(state->lock);
        // Sleeps up to 500 ms between checks but returns early when stopping is set and announced.
        if (state->changed.wait_for(guard, 500ms, [&] { return state->stopping; }))
          return;
        if (Idle(*state)) {
          // Set under the same lock as the idle check, so no start can slip in between the
          // decision and the end.
          state->stopping = true;
          RpcMgmtStopServerListening(nullptr);
          return;
        }
      }
      struct stat now {};
      // Done outside the lock, because StopAll takes it itself.
      if (stat(state->root.c_str(), &now) != 0) {
        StopAll(state);
        return;
      }
    }
  });
  RpcMgmtWaitServerListen();
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // Listening can also end through DoShutdown; setting the flag here releases the watcher in
    // each case. The lock must be free again before the join, since the watcher needs it to
    // return.
    state->stopping = true;
    state->changed.notify_all();
  }
  watcher.join();
  rpc::ServerShutdown();
  return 0;
}

}  // namespace scm
