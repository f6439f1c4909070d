/*
 * Turns the uid behind the current call into names and decides rights by that uid alone.
 * CurrentMonitorCaller picks the identity, FromUid looks up its names, and the checks take the
 * resulting record.
 */
#include "portmon/Caller.h"

#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/WideText.h"

namespace {

MonitorCaller FromUid(uint32_t uid) {
  win::Identity identity = win::IdentityForUid(uid);
  MonitorCaller caller;
  caller.uid = uid;
  caller.user = win::Utf8ToUtf16(identity.user);
  caller.account = win::Utf8ToUtf16(identity.account);
  caller.computer = rpc::LocalComputerName();
  return caller;
}

}  // namespace

MonitorCaller CurrentMonitorCaller() {
  const rpc::CallerIdentity* id = rpc::CurrentCaller();
  if (!id)
    id = rpc::CurrentCallIdentity();
  if (!id)
    return FromUid(win::CurrentIdentity().uid);
  MonitorCaller caller = FromUid(id->uid);
  caller.remote = id->remote;
  // FromUid has already filled in this computer's name, which stands when the connection gives
  // none.
  if (!id->computer.empty())
    caller.computer = id->computer;
  return caller;
}

bool IsSpoolerIdentity(const MonitorCaller& caller) {
  // The process token, not the thread's: the thread may be impersonating the caller.
  std::optional<win::Identity> self = win::TokenIdentity(GetCurrentProcessToken());
  // If the process token cannot be read, no caller counts as the spooler.
  return self && caller.uid == self->uid;
}

bool IsAdministrator(const MonitorCaller& caller) {
  return caller.uid == 0;
}

std::u16string LocalComputerWithSlashes() {
  return u"\\\\" + rpc::LocalComputerName();
}

bool SameName(const std::u16string& a, const std::u16string& b) {
  // Folds Latin, Greek and Cyrillic letters, not only ASCII.
  return win::EqualsIgnoreCase(a, b);
}
