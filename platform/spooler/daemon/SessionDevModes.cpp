/*
 * Keeps the device modes that sessions hold of their own on a printer. A request for a new one
 * first sweeps the entries of every printer, comparing their accounts and sessions with the
 * processes listed in /proc, and only then counts what the account still holds on this printer.
 * That order lets an ended session make room for a new one.
 */
#include "platform/spooler/daemon/SessionDevModes.h"

#include <dirent.h>

#include <cstdlib>
#include <set>

#include "platform/kernel/HeldProcess.h"
#include "platform/security/Security.h"

namespace spooler::daemon {

namespace {

// The sessions in which a process of one of `accounts` runs now.
std::set<SessionKey> RunningSessions(const std::set<uint32_t>& accounts) {
  std::set<SessionKey> running;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return running;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // A process directory is a wholly numeric name: "self" parses to 0 and "12a" stops at the
    // letter, so both are skipped.
    if (pid <= 0 || *end != '\0')
      continue;
    win::ProcessStat stat;
    // A process may exit between the listing and this read, which then fails. Zombie and dead
    // processes do not keep a session alive.
    if (!win::ReadProcessStat(static_cast<pid_t>(pid), &stat) || stat.state == 'Z' ||
        stat.state == 'X' || !accounts.count(stat.uid))
      continue;
    DWORD session = win::kNoSession;
    bool interactive = false;
    win::ProcessSession(static_cast<pid_t>(pid), &session, &interactive);
    running.insert({stat.uid, session});
  }
  closedir(proc);
  return running;
}

// Frees the sessions' own device modes, on every printer, of sessions no process runs in.
void FreeEndedSessionDevModes() {
  // Only accounts that hold an entry matter, so with none the walk through /proc is spared.
  std::set<uint32_t> accounts;
  for (const auto& [name, printer] : g_state->printers)
    for (const auto& [key, devmode] : printer->session_devmodes)
      accounts.insert(key.first);
  if (accounts.empty())
    return;
  const std::set<SessionKey> running = RunningSessions(accounts);
  for (const auto& [name, printer] : g_state->printers)
    std::erase_if(printer->session_devmodes,
                  [&running](const auto& entry) { return !running.count(entry.first); });
}

size_t SessionDevModesOf(const Printer* p, uint32_t uid) {
  size_t count = 0;
  for (const auto& [key, devmode] : p->session_devmodes)
    count += key.first == uid ? 1 : 0;
  return count;
}

}  // namespace

DWORD TakeSessionDevMode(Printer* p, const SessionKey& session) {
  // A session that already has an entry keeps it unchanged, without a sweep or a check of the
  // bound.
  if (p->session_devmodes.count(session))
    return ERROR_SUCCESS;
  FreeEndedSessionDevModes();
  if (!CallerIsAdmin() && SessionDevModesOf(p, session.first) >= kMaxSessionDevModesPerAccount)
    return ERROR_NOT_ENOUGH_QUOTA;
  auto user = p->user_devmodes.find(session.first);
  p->session_devmodes[session] =
      user != p->user_devmodes.end() ? user->second : std::vector<uint8_t>();
  return ERROR_SUCCESS;
}

}  // namespace spooler::daemon
