// Finding a user's token and starting that user's engine instance: the process scan, the
// ready event, the hidden desktop and the start of tslcore with the user's token.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/Types.h"

// Finds or makes a primary token for the user (given by token or by name) and starts or finds
// the engine. Non-zero when an instance is ready and `endpoint` (length characters) is filled.
long FindUserToken(HANDLE token,
                   const char16_t* user,
                   DWORD session,
                   char16_t* endpoint,
                   uint32_t length);
// The token of a running process of `user`, ranked: the engine program +2, the wanted session
// +4. *session receives the found process's session (0xFFFFFFFF when none was found).
HANDLE FindProcessTokenOfUser(const std::u16string& user, DWORD* session);
// A new token of `user` (an account name) in `session`, for a job whose account has no process
// left there; null when the account is unknown or this process may not act as it.
HANDLE MadeTokenOfAccount(const std::u16string& user, DWORD session);
// Starts the engine for `token` unless its ready event exists, then waits up to 10 s for it.
BOOL StartEngineForToken(HANDLE token, char16_t* endpoint, uint32_t length);
// Prepares the hidden desktop through tslhelp; waits at most 30 s for it.
BOOL StartDesktopHelper();
// Loads the token user's profile once and keeps its handle in the cache.
BOOL LoadProfileForToken(HANDLE token);
void FreeProfileCacheEntries();
