#include "engine/server/InstanceNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/settings/Settings.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Format.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace engine {
namespace {

std::u16string Suffix(const std::u16string& account, DWORD session) {
  std::u16string text = account.substr(0, 36);
  char16_t digits[9];
  static const char16_t kHex[] = u"0123456789abcdef";
  for (int i = 0; i < 8; ++i)
    digits[i] = kHex[(session >> (28 - 4 * i)) & 15];
  digits[8] = 0;
  text += u'_';
  text += digits;
  for (char16_t& c : text) {
    if (c == u' ' || c == u'\\')
      c = u'_';
  }
  return text;
}

}  // namespace

std::u16string FormatReadyEventName(const std::u16string& account, DWORD session, bool global) {
  std::u16string name = global ? kGlobalPrefix : u"";
  name += kReadyEventPrefix + Suffix(account, session);
  return name.substr(0, 127);
}

std::u16string FormatEndpointName(const std::u16string& account, DWORD session) {
  return (kEndpointPrefix + Suffix(account, session)).substr(0, 52);
}

bool IsInteractiveProcess() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token))
    return false;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  BOOL member = FALSE;
  bool result = false;
  if (CreateWellKnownSid(WinInteractiveSid, nullptr, sid, &size)) {
    if (CheckTokenMembership(token, sid, &member)) {
      result = member != FALSE;
    } else {
      HANDLE duplicate = nullptr;
      if (DuplicateToken(token, SecurityImpersonation, &duplicate)) {
        result = CheckTokenMembership(duplicate, sid, &member) && member;
        CloseHandle(duplicate);
      }
    }
  }
  CloseHandle(token);
  return result;
}

DWORD InstanceSessionId() {
  return IsInteractiveProcess() ? GetSessionIdentity().session_id : kNonInteractiveSession;
}

HANDLE CreateReadyEvent(const std::u16string& name) {
  // No descriptor: the event is private to its owner, so nobody else can signal, reset or hold
  // it. The starter (the driver in the spooler, or the user) may have made it already.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (!event)
    return nullptr;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    struct stat st;
    const std::string path = win::NamedObjectPath(name);
    uint32_t spooler = 0;
    bool trusted =
        !path.empty() && stat(path.c_str(), &st) == 0 &&
        (st.st_uid == geteuid() || (spooler::SpoolerUid(&spooler) && st.st_uid == spooler));
    if (!trusted) {
      CloseHandle(event);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  SetLastError(error);
  return event;
}

}  // namespace engine
