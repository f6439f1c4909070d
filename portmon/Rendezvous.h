// The port monitor's RPC server, where drivers find (or have started) the engine of a user
// and listening engines wait for jobs of their user: EngineLocator, ListenerNotify and
// MonitorListener on "tslport" and "\pipe\tslport".
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/Types.h"

// Sets the server up once (XcvData "6"); true when it listens.
bool StartRendezvousServer();
// Unregisters the interfaces, waiting for their calls (at unload).
void StopRendezvousServer();

// The server routines, callable directly by tests.
long LocateEngineForCaller(const char16_t* user,
                           DWORD session,
                           char16_t* endpoint,
                           uint32_t length);
long NotifyListenersForCaller(const std::u16string& computer,
                              const std::u16string& user,
                              const std::u16string& endpoint);
long ListenForEngineForCaller(uint64_t cookie,
                              const std::u16string& computer,
                              const std::u16string& user);

// The built-in guest account (relative id 501).
bool IsGuestUid(uint32_t uid);
// Frees the profile cache (at unload).
void FreeProfileCache();
