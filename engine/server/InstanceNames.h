// The names of an engine instance: the ready event that its starter waits for and the RPC
// endpoint it serves, both made from the account and session, so that one engine serves one
// user in one logon session.
#pragma once

#include <string>

#include "platform/win/Types.h"

namespace engine {

inline constexpr char16_t kReadyEventPrefix[] = u"TSLCORE_SE_1_";
inline constexpr char16_t kGlobalPrefix[] = u"Global\\";
inline constexpr char16_t kEndpointPrefix[] = u"TSL1_1_";
inline constexpr DWORD kNonInteractiveSession = 0xFFFFFFFF;

// "TSLCORE_SE_1_<account>_<session>" (with "Global\" in front when `global`), the account cut
// to 36 characters and every blank and backslash of the formatted part made "_".
std::u16string FormatReadyEventName(const std::u16string& account, DWORD session, bool global);
// "TSL1_1_<account>_<session>" with the same rules; at most 52 characters.
std::u16string FormatEndpointName(const std::u16string& account, DWORD session);

// Whether the process token belongs to the INTERACTIVE group.
bool IsInteractiveProcess();

// The session number of this instance's names: the session of the identity, or ffffffff for
// a process that is not interactive.
DWORD InstanceSessionId();

// Creates or opens the named ready event (manual reset, not signalled), private to its owner.
// An existing event is accepted only when this process's uid or the spooler's owns it; anything
// else answers null with ERROR_ACCESS_DENIED. The last error is ERROR_ALREADY_EXISTS when it
// existed.
HANDLE CreateReadyEvent(const std::u16string& name);

}  // namespace engine
