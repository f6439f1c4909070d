// Sessions: the session of this process (TSL_SESSION_ID, else the login session), of other
// processes, and of the processes this one started.
#include "platform/security/Security.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/security/AccountCache.h"
#include "platform/security/Internal.h"
#include "platform/win/Status.h"

namespace win {
namespace {

// Reads the NUL-separated entries of another process's environment. The first TSL_SESSION_ID entry
// decides, even when its value does not parse; a file that cannot be opened gives nothing, and the
// caller falls back to the login session.
std::optional<DWORD> SessionFromEnviron(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.rfind("TSL_SESSION_ID=", 0) == 0)
      return ParseDword(entry.substr(15));
  }
  return std::nullopt;
}

std::optional<DWORD> LoginSession(const std::string& proc_dir) {
  std::optional<DWORD> session = ParseDword(internal::ReadFirstLine(proc_dir + "/sessionid"));
  // The kernel reports 4294967295 for a process without a login session, which equals kNoSession.
  // Turning it into an empty result leaves the fallback to the caller.
  if (session && *session == kNoSession)
    return std::nullopt;
  return session;
}

// Records by pid of the processes started here. Hold the lock for every access to the map.
struct StartedSessions {
  std::mutex lock;
  std::map<pid_t, DWORD> by_pid;
};

// Initialisation of the local static is thread-safe, so the first calls may come from several
// threads at once.
StartedSessions& GetStartedSessions() {
  static StartedSessions* sessions = new StartedSessions;  // outlives late process handles
  return *sessions;
}

std::optional<DWORD> StartedProcessSession(pid_t pid) {
  StartedSessions& sessions = GetStartedSessions();
  std::lock_guard<std::mutex> guard(sessions.lock);
  auto found = sessions.by_pid.find(pid);
  if (found == sessions.by_pid.end())
    return std::nullopt;
  return found->second;
}

}  // namespace

// An empty or unparsable TSL_SESSION_ID counts as unset, and the login session answers instead.
DWORD CurrentSessionId() {
  if (const char* env = std::getenv("TSL_SESSION_ID"); env && *env) {
    if (std::optional<DWORD> session = ParseDword(env))
      return *session;
  }
  return LoginSession("/proc/self").value_or(kNoSession);
}

DWORD SessionOfEnvironment(const std::vector<std::string>& environment) {
  // The first entry counts, as getenv and SessionFromEnviron read it.
  for (const std::string& entry : environment) {
    if (entry.rfind("TSL_SESSION_ID=", 0) == 0) {
      if (std::optional<DWORD> session = ParseDword(entry.substr(15)))
        return *session;
      // A malformed first entry ends the search, so a later duplicate is not used:
      // "TSL_SESSION_ID=x" followed by "TSL_SESSION_ID=5" gives the login session, not 5.
      break;
    }
  }
  return LoginSession("/proc/self").value_or(kNoSession);
}

void RememberStartedProcessSession(pid_t pid, DWORD session) {
  StartedSessions& sessions = GetStartedSessions();
  std::lock_guard<std::mutex> guard(sessions.lock);
  // Assignment replaces an older record, which matters when the system reuses a pid.
  sessions.by_pid[pid] = session;
}

void ForgetStartedProcessSession(pid_t pid) {
  StartedSessions& sessions = GetStartedSessions();
  std::lock_guard<std::mutex> guard(sessions.lock);
  sessions.by_pid.erase(pid);
}

bool IsInteractiveSession() {
  // A non-empty variable wins over the session, and only the exact text "0" means not interactive.
  if (const char* env = std::getenv("TSL_INTERACTIVE"); env && *env)
    return std::strcmp(env, "0") != 0;
  return CurrentSessionId() != kNoSession;
}

void ProcessSession(pid_t pid, DWORD* session, bool* interactive) {
  // This process may have changed its variables since it started, and /proc would still show the
  // old ones, so its own values come from getenv.
  if (pid == getpid()) {
    *session = CurrentSessionId();
    *interactive = IsInteractiveSession();
    return;
  }
  std::optional<DWORD> from_environ;
  std::optional<bool> flag;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (in && std::getline(in, entry, '\0')) {
    // The offsets 15 and 16 are the lengths of the two prefixes. An empty TSL_INTERACTIVE is
    // ignored, as in IsInteractiveSession.
    if (entry.rfind("TSL_SESSION_ID=", 0) == 0)
      from_environ = ParseDword(entry.substr(15));
    else if (entry.rfind("TSL_INTERACTIVE=", 0) == 0 && entry.size() > 16)
      flag = entry.substr(16) != "0";
  }
  *session = from_environ ? *from_environ
                          : LoginSession("/proc/" + std::to_string(pid)).value_or(kNoSession);
  *interactive = flag ? *flag : *session != kNoSession;
}

}  // namespace win

BOOL ProcessIdToSessionId(DWORD pid, DWORD* session) {
  if (!session) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (static_cast<pid_t>(pid) == getpid()) {
    *session = win::CurrentSessionId();
    return TRUE;
  }
  // A process we started answers from its record, also after it ended.
  if (std::optional<DWORD> started = win::StartedProcessSession(static_cast<pid_t>(pid))) {
    *session = *started;
    return TRUE;
  }
  std::string dir = "/proc/" + std::to_string(pid);
  // Tells a process that does not exist, which is an error, from one that has no session, which
  // succeeds with kNoSession. The record is consulted before this test because an ended process
  // would fail it.
  if (pid == 0 || access(dir.c_str(), F_OK) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (std::optional<DWORD> value = win::SessionFromEnviron(static_cast<pid_t>(pid))) {
    *session = *value;
    return TRUE;
  }
  *session = win::LoginSession(dir).value_or(win::kNoSession);
  return TRUE;
}

// There is no separate console session: the answer is the caller's own session, which can be
// kNoSession.
DWORD WTSGetActiveConsoleSessionId() {
  return win::CurrentSessionId();
}
