// The names of one engine instance: its ready event and its RPC endpoint, built from the
// user's account name and the session value.
#pragma once

#include <string>

#include "platform/win/Types.h"

// At most 36 characters of the account name are used.
inline constexpr size_t kInstanceUserChars = 36;

// "Global\TSLCORE_SE_1_%.36s_%08x" with blanks and backslashes of the formatted part as "_".
std::u16string ReadyEventName(const std::u16string& user, DWORD session);
// "TSL1_1_%.36s_%08x", the same replacements; at most 52 characters.
std::u16string EngineEndpointName(const std::u16string& user, DWORD session);
