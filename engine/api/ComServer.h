// The engine's automation server: its thread (command-line switches, class registration, the
// alertable message loop that also delivers printer events), the module lock that keeps the
// engine alive while automation objects exist, and the registration of the server.
#pragma once

#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace engine {

// The command-line items the thread parses (set before the thread starts).
void SetComServerArguments(std::vector<std::u16string> items);

// The manual-reset start event: signalled once the thread has decided the run flag, and
// again when it ends.
HANDLE ComStartEvent();
// True between a normal start and the end of the thread's message loop.
bool ComServerRunning();

// Thread routine. A registration switch ("RegServer", "UnregServer", "RegServerPerUser",
// "UnregServerPerUser" after "-" or "/", any letter case; the first one found) is handled and
// the thread ends without the run flag; otherwise it serves: the run flag is set, the class
// object of the root is registered, and the loop runs until WM_QUIT. Returns 0, or 1 when a
// registration switch failed.
DWORD ComServerThread(LPVOID parameter);
// The exit code of the last registration switch handled: 0, or 1 when it failed.
DWORD RegistrationResult();

// The thread that printer events are queued to (the automation thread while it serves), or
// null.
HANDLE EventThread();

// The automation module's lock count. Reaching 0 posts WM_QUIT to the automation thread.
class CTSLModule {
 public:
  static CTSLModule& Get();
  long Lock();
  long Unlock();
  long lock_count() const;
};

// True when the module holds fewer than two locks (only the serving engine's own).
bool IsComServerIdle();

// Whether `item` is one of the registration switches.
bool IsRegistrationSwitch(const std::u16string& item);

// Writes (or removes) the server's registration: the AppID, the ProgIDs, the class with
// LocalServer32 = `program`, and the type library beside the program. `per_user` writes
// below HKEY_CURRENT_USER\Software\Classes. False when a step failed.
bool RegisterServer(const std::u16string& program, bool per_user);
bool UnregisterServer(bool per_user);

}  // namespace engine
